// Fonts without a window: cutting an image into cells, measuring text,
// the colour escapes and layout of drawn text, and painting plate digits.

#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/font.h"
#include "support/test_support.h"
#include "tools/kwgen/writers_image.h"

namespace {

std::string game_file(const char *name)
{
    const char *dir = getenv("KW_GAME_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

std::string main_characters()
{
    std::string s;
    for (int c = '!'; c <= '~'; c++)
        s += (char)c;
    return s;
}

// The generated fonts, loaded from the game folder by path.
class Font : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(font_load(&font_main, game_file("font.png").c_str(), main_characters().c_str()), 1);
        ASSERT_EQ(font_load(&font_digits, game_file("numbers.png").c_str(), "0123456789"), 1);
        ASSERT_EQ(font_load(&font_digits_condensed, game_file("numbers-condensed.png").c_str(),
                            "0123456789"),
                  1);
    }
    void TearDown() override
    {
        font_free(&font_main);
        font_free(&font_digits);
        font_free(&font_digits_condensed);
    }
    static float w(unsigned char c) { return font_main.glyph_width[c]; }
    static float space() { return font_main.glyph_width[(unsigned char)' ']; }
};

struct Rgba {
    unsigned char r, g, b, a;
};

void write_rgba_png(const std::string &path, int width, int height, const std::vector<Rgba> &px)
{
    std::vector<unsigned char> rows(px.size() * 4);
    memcpy(rows.data(), px.data(), rows.size());
    KwgenPng p;
    memset(&p, 0, sizeof p);
    p.width = width;
    p.height = height;
    p.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    p.bit_depth = 8;
    p.rows = rows.data();
    test_write_file(path, kwgen_encode_png(&p));
}

TEST(FontLoad, CutsCellsByTheMarkerPixels)
{
    // 12 x 8: band 0 is rows 0-3 (column 0 marks row 4) with markers at
    // x = 3, 7 and 10; band 1 has one at x = 5. A cell that would reach the
    // image width is not used: after the third cell band 1 begins, after
    // its first cell the bands start again from the top.
    const int W = 12, H = 8;
    const Rgba marker = {255, 0, 0, 255}, blank = {0, 0, 0, 0};
    std::vector<Rgba> px(W * H, blank);
    auto at = [&](int x, int y) -> Rgba & { return px[y * W + x]; };
    for (int x : {0, 3, 7, 10})
        at(x, 0) = marker;
    at(0, 4) = marker;
    at(5, 4) = marker;
    at(4, 0) = {9, 9, 9, 255};      // row 0 between markers: glyph pixel
    at(0, 2) = {0, 0, 255, 255};    // column 0 is never glyph
    at(1, 2) = {255, 255, 255, 255};
    at(8, 5) = {0, 255, 0, 128};
    std::string path = test_temp_dir("font_cells") + "/cells.png";
    write_rgba_png(path, W, H, px);

    FontRecord f;
    memset(&f, 0, sizeof f);
    ASSERT_EQ(font_load(&f, path.c_str(), "AB-DEF"), 1);
    EXPECT_EQ(f.width, W);
    EXPECT_EQ(f.height, H);
    struct Cell {
        unsigned char c;
        int x0, y0, x1, y1;
    };
    const Cell cells[] = {
        {'A', 0, 0, 3, 4}, {'B', 3, 0, 7, 4}, {'-', 7, 0, 10, 4},
        {'D', 0, 4, 5, 8}, {'E', 0, 0, 3, 4}, {'F', 3, 0, 7, 4},
    };
    for (const Cell &c : cells) {
        const float *r = f.glyph_rect[c.c];
        EXPECT_FLOAT_EQ(r[0], c.x0 / (float)W) << c.c;
        EXPECT_FLOAT_EQ(r[1], c.y0 / (float)H) << c.c;
        EXPECT_FLOAT_EQ(r[2], c.x1 / (float)W) << c.c;
        EXPECT_FLOAT_EQ(r[3], c.y1 / (float)H) << c.c;
        EXPECT_FLOAT_EQ(f.glyph_width[c.c], (c.x1 - c.x0) / (float)(c.y1 - c.y0)) << c.c;
    }
    EXPECT_FLOAT_EQ(f.glyph_width[(unsigned char)' '], 0.75f);  // as wide as '-'
    EXPECT_FLOAT_EQ(f.glyph_width[(unsigned char)'Z'], 2.0f / 3.0f);
    for (float v : f.glyph_rect[(unsigned char)'Z'])
        EXPECT_EQ(v, 0.0f);

    auto pixel = [&](int x, int y) {
        const unsigned char *p = f.pixels + (y * W + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const std::vector<int> clear = {255, 255, 255, 0};
    const std::pair<int, int> cleared[] = {{0, 0}, {3, 0}, {7, 0}, {10, 0},
                                           {0, 4}, {5, 4}, {0, 2}, {0, 7}};
    for (auto xy : cleared)
        EXPECT_EQ(pixel(xy.first, xy.second), clear) << xy.first << "," << xy.second;
    EXPECT_EQ(pixel(4, 0), (std::vector<int>{9, 9, 9, 255}));
    EXPECT_EQ(pixel(1, 2), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(8, 5), (std::vector<int>{0, 255, 0, 128}));
    font_free(&f);
    EXPECT_EQ(f.pixels, nullptr);
}

TEST(FontLoad, AMissingImageLeavesTheRecordEmpty)
{
    FontRecord f;
    memset(&f, 0x7f, sizeof f);
    f.pixels = nullptr;
    f.texture = 0;
    EXPECT_EQ(font_load(&f, "/no/such/font.png", "0123456789"), 0);
    EXPECT_EQ(f.pixels, nullptr);
    EXPECT_EQ(f.texture, 0u);
    for (int c = 0; c < 256; c++) {
        EXPECT_FLOAT_EQ(f.glyph_width[c], 2.0f / 3.0f);
        EXPECT_EQ(f.glyph_rect[c][2], 0.0f);
    }
}

TEST_F(Font, GeneratedFontWidths)
{
    // Cells of the generated font: marker column, the ink in 2-pixel dots,
    // two pixels of gap, in 24-pixel bands.
    EXPECT_FLOAT_EQ(w('A'), 13.0f / 24.0f);
    EXPECT_FLOAT_EQ(w('!'), 5.0f / 24.0f);
    EXPECT_FLOAT_EQ(w('i'), 9.0f / 24.0f);
    EXPECT_FLOAT_EQ(space(), w('-'));
    for (int c = '!'; c <= '~'; c++) {
        EXPECT_GT(w((unsigned char)c), 0.1f) << (char)c;
        EXPECT_LT(font_main.glyph_rect[c][0], font_main.glyph_rect[c][2]) << (char)c;
        EXPECT_FLOAT_EQ((font_main.glyph_rect[c][3] - font_main.glyph_rect[c][1]) * font_main.height,
                        24.0f)
            << (char)c;
    }
    EXPECT_FLOAT_EQ(w(0x80), 2.0f / 3.0f);
    // Every character has a cell of its own (none wrapped onto another).
    for (int a = '!'; a <= '~'; a++)
        for (int b = a + 1; b <= '~'; b++)
            EXPECT_FALSE(font_main.glyph_rect[a][0] == font_main.glyph_rect[b][0] &&
                         font_main.glyph_rect[a][1] == font_main.glyph_rect[b][1])
                << (char)a << (char)b;
    // The digit fonts: ten cells side by side in one band, equal widths.
    for (const FontRecord *f : {&font_digits, &font_digits_condensed})
        for (int d = '1'; d <= '9'; d++) {
            EXPECT_FLOAT_EQ(f->glyph_rect[d][0], f->glyph_rect[d - 1][2]) << (char)d;
            EXPECT_FLOAT_EQ(f->glyph_rect[d][1], 0.0f) << (char)d;
            EXPECT_FLOAT_EQ(f->glyph_width[d], f->glyph_width[(unsigned char)'0']) << (char)d;
        }
}

TEST_F(Font, TextWidthTable)
{
    const float A = w('A'), B = w('B'), sp = space(), tab = 8 * sp;
    struct Case {
        std::string text;
        float width;
    };
    const Case cases[] = {
        {"", 0},
        {"A", A},
        {"AB", A + B},
        {"A B", A + sp + B},
        {"\x1b[31mA\x1b[0m", A},
        {"\x1b[1;32mAB", A + B},
        {"\x1b" "AB", B},           // ESC 'A': an escape without '['
        {"\x1b[12;3xB", B},         // escapes with other final bytes measure nothing too
        {"first line\nA", A},       // the last line counts
        {"AAAA\rB", B},
        {"\t", tab},
        {"A\t", tab},
        {"\t\t", 2 * tab},
        {"A\tB", tab + B},
        {std::string("\x01"), 2.0f / 3.0f},  // no cell
        {"A\x1b[", A},              // an escape cut short ends the text
    };
    for (const Case &c : cases)
        EXPECT_NEAR(font_text_width(c.text.c_str()), c.width, 1e-5f) << c.text;
    EXPECT_EQ(font_text_width(nullptr), 0.0f);
    EXPECT_NEAR(font_text_width_n("ABA", 2), A + B, 1e-5f);
    EXPECT_NEAR(font_text_width_n("A\x1b[31mB", 3), A, 1e-5f);
}

struct Laid {
    std::vector<FontGlyph> glyphs;
};

void collect(void *context, const FontGlyph *g)
{
    ((Laid *)context)->glyphs.push_back(*g);
}

Laid lay(const std::string &text, float r, float g, float b, float a, int flags)
{
    Laid out;
    font_layout_text(r, g, b, a, text.c_str(), flags, collect, &out);
    return out;
}

void expect_colour(const FontGlyph &g, float r, float gg, float b, float a, const std::string &what)
{
    EXPECT_NEAR(g.colour[0], r, 1e-6f) << what << " glyph " << g.c;
    EXPECT_NEAR(g.colour[1], gg, 1e-6f) << what << " glyph " << g.c;
    EXPECT_NEAR(g.colour[2], b, 1e-6f) << what << " glyph " << g.c;
    EXPECT_NEAR(g.colour[3], a, 1e-6f) << what << " glyph " << g.c;
}

TEST_F(Font, ColourEscapesPickPaletteColours)
{
    const std::string message = "\x1b[31mred\x1b[0mplain";
    Laid text = lay(message, 0.1f, 0.2f, 0.3f, 0.9f, FONT_GIVEN_COLOUR);
    ASSERT_EQ(text.glyphs.size(), 8u);
    for (int i = 0; i < 3; i++)
        expect_colour(text.glyphs[i], 0.75f, 0, 0, 0.9f, "red");
    for (int i = 3; i < 8; i++)
        expect_colour(text.glyphs[i], 0.1f, 0.2f, 0.3f, 0.9f, "plain");
    // The shadow pass ignores foreground colours: black throughout.
    Laid shadow = lay(message, 0, 0, 0, 0.45f, FONT_GIVEN_COLOUR | FONT_BACKGROUND);
    ASSERT_EQ(shadow.glyphs.size(), 8u);
    for (const FontGlyph &g : shadow.glyphs)
        expect_colour(g, 0, 0, 0, 0.45f, "shadow");

    struct Case {
        std::string text;
        int flags;
        float r, g, b;
    };
    const Case cases[] = {
        {"\x1b[1;32mA", FONT_GIVEN_COLOUR, 0, 1, 0},                  // bright green
        {"\x1b[32;1mA", FONT_GIVEN_COLOUR, 0, 1, 0},
        {"\x1b[1mA", FONT_GIVEN_COLOUR, 0.75f, 1, 0.45f},             // given colour, brightened
        {"\x1b[31;1;22mA", FONT_GIVEN_COLOUR, 0.75f, 0, 0},
        {"\x1b[36;1m\x1b[mA", FONT_GIVEN_COLOUR, 0.5f, 0.9f, 0.2f},   // no parameter: reset
        {"\x1b[41mA", FONT_GIVEN_COLOUR, 0.5f, 0.9f, 0.2f},           // 40-47 only as background
        {"\x1b[41mA", FONT_GIVEN_COLOUR | FONT_BACKGROUND, 0.75f, 0, 0},
        {"\x1b[1;44mA", FONT_GIVEN_COLOUR | FONT_BACKGROUND, 0, 0, 1},
        {"\x1b[31mA", FONT_GIVEN_COLOUR | FONT_IGNORE_ESCAPES, 0.5f, 0.9f, 0.2f},
        {"\x1b[31xA", FONT_GIVEN_COLOUR, 0.5f, 0.9f, 0.2f},           // not 'm': no effect
        {"\x1b" "31mA", FONT_GIVEN_COLOUR, 0.5f, 0.9f, 0.2f},         // no '[': ESC '3'.. skipped
        {"A", 3, 0.75f, 0.75f, 0},                                      // palette flags
        {"A", 3 | FONT_BRIGHT, 1, 1, 0},
        {"\x1b[0mA", 3, 0.5f, 0.9f, 0.2f},
        {"\x1b[35mA", FONT_BRIGHT, 1, 0, 1},                           // bright kept
    };
    for (const Case &c : cases) {
        Laid l = lay(c.text, 0.5f, 0.9f, 0.2f, 1.0f, c.flags);
        ASSERT_FALSE(l.glyphs.empty()) << c.text;
        const FontGlyph &last = l.glyphs.back();
        EXPECT_EQ(last.c, 'A') << c.text;
        expect_colour(last, c.r, c.g, c.b, 1.0f, c.text);
    }
    // "31mA" after an ESC without '[': '3' is not a final byte, '1' neither,
    // 'm' is; only 'A' is drawn.
    EXPECT_EQ(lay("\x1b" "31mA", 1, 1, 1, 1, FONT_GIVEN_COLOUR).glyphs.size(), 1u);
    // Far more parameters than are kept: nothing breaks.
    std::string many = "\x1b[";
    for (int i = 0; i < 200; i++)
        many += "99999999999;";
    many += "31mA";
    EXPECT_EQ(lay(many, 1, 1, 1, 1, FONT_GIVEN_COLOUR).glyphs.size(), 1u);
}

TEST_F(Font, LayoutPlacesGlyphsAlongLines)
{
    const float A = w('A'), B = w('B'), sp = space();
    Laid l = lay("  \n\tAB C\nD\tE\rF", 1, 1, 1, 1, FONT_GIVEN_COLOUR);
    struct Where {
        unsigned char c;
        float x, y;
    };
    const Where want[] = {
        {'A', 0, 0},          // leading white space is neither drawn nor moves the text
        {'B', A, 0},
        {'C', A + B + sp, 0},
        {'D', 0, -1},
        {'E', 8 * sp, -1},
        {'F', 0, -1},
    };
    ASSERT_EQ(l.glyphs.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        EXPECT_EQ(l.glyphs[i].c, want[i].c);
        EXPECT_NEAR(l.glyphs[i].x, want[i].x, 1e-5f) << want[i].c;
        EXPECT_NEAR(l.glyphs[i].y, want[i].y, 1e-5f) << want[i].c;
        EXPECT_NEAR(l.glyphs[i].width, w(want[i].c), 1e-6f) << want[i].c;
    }
    EXPECT_TRUE(lay(" \t\r\n ", 1, 1, 1, 1, 16).glyphs.empty());
    Laid odd = lay("\x01", 1, 1, 1, 1, 16);  // a byte without a cell: an invisible quad
    ASSERT_EQ(odd.glyphs.size(), 1u);
    EXPECT_NEAR(odd.glyphs[0].width, 2.0f / 3.0f, 1e-6f);
}

// A plate of transparent white as the texture manager makes it.
std::vector<unsigned char> plate(int width = 128, int height = 128)
{
    std::vector<unsigned char> px((size_t)width * height * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = px[i + 1] = px[i + 2] = 255;
        px[i + 3] = 0;
    }
    return px;
}

// Columns and rows holding any pixel with alpha: x0, y0, x1, y1 (exclusive);
// all 0 for none.
std::vector<int> ink_box(const std::vector<unsigned char> &px, int width = 128)
{
    int height = (int)(px.size() / 4) / width;
    int x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (px[((size_t)y * width + x) * 4 + 3]) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            }
    if (x1 == 0)
        return {0, 0, 0, 0};
    return {x0, y0, x1, y1};
}

TEST_F(Font, PlateDigitsAreCentredAndBlended)
{
    // The digits' cells are 40 x 100 (17 x 100 condensed), opaque but for
    // their marker row and, in the first cell (the 0), the image's column
    // 0; a number is centred on the plate and too wide a one (over 144
    // pixels) takes the condensed digits. Three digits fill most of the
    // plate, seven still fit on it.
    const struct {
        const char *text;
        int x0, x1;
    } cases[] = {
        {"1", 44, 84},        // from 64 - 20
        {"12", 24, 104},      // from 64 - 40
        {"07", 25, 104},      // the same, the 0's first column clear
        {"999", 4, 124},      // from 64 - 60
        {"1234", 30, 98},     // 160 normal: condensed, from 64 - 34
        {"1234567", 5, 124},  // condensed, from 64 - 59
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> px = plate();
        font_render_digits(px.data(), 128, 128, 1, 0, 0, 1, c.text);
        EXPECT_EQ(ink_box(px), (std::vector<int>{c.x0, 15, c.x1, 114})) << c.text;
        // The painted text is one opaque block, the glyph's white strokes
        // in the colour (red) on black: no holes for the alpha test.
        int stroke = 0, paper = 0;
        for (int y = 15; y < 114; y++)
            for (int x = c.x0; x < c.x1; x++) {
                const unsigned char *p = &px[((size_t)y * 128 + x) * 4];
                ASSERT_EQ(p[3], 255) << c.text << " at " << x << ", " << y;
                ASSERT_EQ(p[1], 0);
                ASSERT_EQ(p[2], 0);
                stroke += p[0] == 255;
                paper += p[0] == 0;
            }
        EXPECT_GT(stroke, 200) << c.text;
        EXPECT_GT(paper, stroke) << c.text;
    }

    // Partial coverage: f = 0.5 over (101, 101, 101, 200) with white
    // strokes on black cells: channel 101/255 x 0.5 + 0.5 (178) on a
    // stroke and 101/255 x 0.5 (51, give or take the rounding) on the
    // cell's black; alpha 0.25 + 200/255 x 0.5 (164) on both.
    std::vector<unsigned char> grey(128 * 128 * 4);
    for (size_t i = 0; i < grey.size(); i += 4)
        grey[i] = grey[i + 1] = grey[i + 2] = 101, grey[i + 3] = 200;
    font_render_digits(grey.data(), 128, 128, 1, 1, 1, 0.5f, "12");
    int strokes = 0, cells = 0;
    for (size_t i = 0; i < grey.size(); i += 4)
        if (grey[i + 3] != 200) {
            EXPECT_EQ(grey[i + 3], 164);
            EXPECT_GE(grey[i], 50);
            EXPECT_LE(grey[i], 178);
            strokes += grey[i] == 178;
            cells += grey[i] <= 51;
        } else {
            EXPECT_EQ(grey[i], 101);
        }
    EXPECT_GT(strokes, 200);
    EXPECT_GT(cells, strokes);

    // Escapes and characters without a cell take no room: "A1" paints
    // just the 1, centred as a 40-pixel text.
    std::vector<unsigned char> one = plate(), one_alone = plate();
    font_render_digits(one.data(), 128, 128, 1, 1, 1, 1, "\x1b[31mA1");
    font_render_digits(one_alone.data(), 128, 128, 1, 1, 1, 1, "1");
    EXPECT_EQ(one, one_alone);
    EXPECT_EQ(ink_box(one)[0], 44);
}

TEST_F(Font, LongPlateNumbersUseTheCondensedDigits)
{
    // Nine digits are 360 pixels of normal digits: exactly 9/8 of a
    // 320-pixel plate, not more, so they stay normal and are clipped at
    // its edges; on a plate one pixel narrower they are condensed (153
    // wide, from 159 - 76).
    std::vector<unsigned char> normal = plate(320, 128);
    font_render_digits(normal.data(), 320, 128, 1, 1, 1, 1, "123456789");
    std::vector<int> box = ink_box(normal, 320);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[2], 320);
    std::vector<unsigned char> condensed = plate(319, 128);
    font_render_digits(condensed.data(), 319, 128, 1, 1, 1, 1, "123456789");
    box = ink_box(condensed, 319);
    EXPECT_EQ(box[0], 83);
    EXPECT_EQ(box[2], 236);

    // Without the condensed font the normal digits are clipped at both edges.
    std::vector<unsigned char> with_condensed = plate();
    font_render_digits(with_condensed.data(), 128, 128, 1, 1, 1, 1, "12345");
    font_free(&font_digits_condensed);
    std::vector<unsigned char> clipped = plate();
    font_render_digits(clipped.data(), 128, 128, 1, 1, 1, 1, "12345");
    box = ink_box(clipped);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[2], 128);
    EXPECT_NE(clipped, with_condensed);

    // Without any digit font nothing is painted.
    font_free(&font_digits);
    std::vector<unsigned char> none = plate();
    font_render_digits(none.data(), 128, 128, 1, 1, 1, 1, "12");
    EXPECT_EQ(none, plate());
    // Bad arguments are refused quietly.
    font_render_digits(nullptr, 128, 128, 1, 1, 1, 1, "12");
    font_render_digits(none.data(), 0, -5, 1, 1, 1, 1, "12");
    font_render_digits(none.data(), 128, 128, 1, 1, 1, 1, nullptr);
}

}  // namespace
