// The font images: "font.png" (the 94 characters '!' to '~') drawn from
// the dot glyph table below, and the two digit fonts for number plates,
// "numbers.png" and "numbers-condensed.png", drawn as solid strokes on
// opaque cells. Cells are marked for the game's font cutter: pixel (0, 0)
// gives the marker colour, each band's top row marks where its cells start
// and column 0 marks where each band starts.

#include <png.h>
#include <string.h>

#include <string>
#include <vector>

#include "bike/bike_assets.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/gen_assets.h"
#include "tools/kwgen/writers_image.h"

namespace {

// Glyphs of 5 x 9 dots: rows top to bottom separated by blanks, rows 0-6
// above the base line, 7 and 8 for descenders; rows left out are empty.
const char *const GLYPHS[94] = {
    /* ! */ "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",
    /* " */ ".#.#. .#.#.",
    /* # */ ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",
    /* $ */ "..#.. .#### #.#.. .###. ..#.# ####. ..#..",
    /* % */ "##... ##..# ...#. ..#.. .#... #..## ...##",
    /* & */ ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",
    /* ' */ "..#.. ..#..",
    /* ( */ "...#. ..#.. .#... .#... .#... ..#.. ...#.",
    /* ) */ ".#... ..#.. ...#. ...#. ...#. ..#.. .#...",
    /* * */ "..... ..#.. #.#.# .###. #.#.# ..#..",
    /* + */ "..... ..#.. ..#.. ##### ..#.. ..#..",
    /* , */ "..... ..... ..... ..... ..... ..#.. ..#.. .#...",
    /* - */ "..... ..... ..... #####",
    /* . */ "..... ..... ..... ..... ..... ..... ..#..",
    /* / */ "....# ....# ...#. ..#.. .#... #.... #....",
    /* 0 */ ".###. #...# #..## #.#.# ##..# #...# .###.",
    /* 1 */ "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",
    /* 2 */ ".###. #...# ....# ...#. ..#.. .#... #####",
    /* 3 */ "##### ...#. ..#.. ...#. ....# #...# .###.",
    /* 4 */ "...#. ..##. .#.#. #..#. ##### ...#. ...#.",
    /* 5 */ "##### #.... ####. ....# ....# #...# .###.",
    /* 6 */ "..##. .#... #.... ####. #...# #...# .###.",
    /* 7 */ "##### ....# ...#. ..#.. .#... .#... .#...",
    /* 8 */ ".###. #...# #...# .###. #...# #...# .###.",
    /* 9 */ ".###. #...# #...# .#### ....# ...#. .##..",
    /* : */ "..... ..... ..#.. ..... ..... ..#..",
    /* ; */ "..... ..... ..#.. ..... ..... ..#.. ..#.. .#...",
    /* < */ "...#. ..#.. .#... #.... .#... ..#.. ...#.",
    /* = */ "..... ..... ##### ..... #####",
    /* > */ ".#... ..#.. ...#. ....# ...#. ..#.. .#...",
    /* ? */ ".###. #...# ....# ...#. ..#.. ..... ..#..",
    /* @ */ ".###. #...# ....# .##.# #.#.# #.#.# .###.",
    /* A */ ".###. #...# #...# ##### #...# #...# #...#",
    /* B */ "####. #...# #...# ####. #...# #...# ####.",
    /* C */ ".###. #...# #.... #.... #.... #...# .###.",
    /* D */ "###.. #..#. #...# #...# #...# #..#. ###..",
    /* E */ "##### #.... #.... ####. #.... #.... #####",
    /* F */ "##### #.... #.... ####. #.... #.... #....",
    /* G */ ".###. #...# #.... #.### #...# #...# .####",
    /* H */ "#...# #...# #...# ##### #...# #...# #...#",
    /* I */ ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",
    /* J */ "..### ...#. ...#. ...#. ...#. #..#. .##..",
    /* K */ "#...# #..#. #.#.. ##... #.#.. #..#. #...#",
    /* L */ "#.... #.... #.... #.... #.... #.... #####",
    /* M */ "#...# ##.## #.#.# #.#.# #...# #...# #...#",
    /* N */ "#...# #...# ##..# #.#.# #..## #...# #...#",
    /* O */ ".###. #...# #...# #...# #...# #...# .###.",
    /* P */ "####. #...# #...# ####. #.... #.... #....",
    /* Q */ ".###. #...# #...# #...# #.#.# #..#. .##.#",
    /* R */ "####. #...# #...# ####. #.#.. #..#. #...#",
    /* S */ ".#### #.... #.... .###. ....# ....# ####.",
    /* T */ "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    /* U */ "#...# #...# #...# #...# #...# #...# .###.",
    /* V */ "#...# #...# #...# #...# #...# .#.#. ..#..",
    /* W */ "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",
    /* X */ "#...# #...# .#.#. ..#.. .#.#. #...# #...#",
    /* Y */ "#...# #...# #...# .#.#. ..#.. ..#.. ..#..",
    /* Z */ "##### ....# ...#. ..#.. .#... #.... #####",
    /* [ */ ".###. .#... .#... .#... .#... .#... .###.",
    /* \ */ "#.... #.... .#... ..#.. ...#. ....# ....#",
    /* ] */ ".###. ...#. ...#. ...#. ...#. ...#. .###.",
    /* ^ */ "..#.. .#.#. #...#",
    /* _ */ "..... ..... ..... ..... ..... ..... ..... #####",
    /* ` */ ".#... ..#..",
    /* a */ "..... ..... .###. ....# .#### #...# .####",
    /* b */ "#.... #.... #.##. ##..# #...# #...# ####.",
    /* c */ "..... ..... .###. #.... #.... #...# .###.",
    /* d */ "....# ....# .##.# #..## #...# #...# .####",
    /* e */ "..... ..... .###. #...# ##### #.... .###.",
    /* f */ "..##. .#..# .#... ###.. .#... .#... .#...",
    /* g */ "..... ..... .#### #...# #...# #...# .#### ....# .###.",
    /* h */ "#.... #.... #.##. ##..# #...# #...# #...#",
    /* i */ "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",
    /* j */ "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##..",
    /* k */ "#.... #.... #..#. #.#.. ##... #.#.. #..#.",
    /* l */ ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",
    /* m */ "..... ..... ##.#. #.#.# #.#.# #...# #...#",
    /* n */ "..... ..... #.##. ##..# #...# #...# #...#",
    /* o */ "..... ..... .###. #...# #...# #...# .###.",
    /* p */ "..... ..... ####. #...# #...# #...# ####. #.... #....",
    /* q */ "..... ..... .#### #...# #...# #...# .#### ....# ....#",
    /* r */ "..... ..... #.##. ##..# #.... #.... #....",
    /* s */ "..... ..... .#### #.... .###. ....# ####.",
    /* t */ ".#... .#... ###.. .#... .#... .#..# ..##.",
    /* u */ "..... ..... #...# #...# #...# #..## .##.#",
    /* v */ "..... ..... #...# #...# #...# .#.#. ..#..",
    /* w */ "..... ..... #...# #...# #.#.# #.#.# .#.#.",
    /* x */ "..... ..... #...# .#.#. ..#.. .#.#. #...#",
    /* y */ "..... ..... #...# #...# #...# #...# .#### ....# .###.",
    /* z */ "..... ..... ##### ...#. ..#.. .#... #####",
    /* { */ "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.",
    /* | */ "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    /* } */ ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#...",
    /* ~ */ "..... ..... .#... #.#.# ...#.",
};

enum { GLYPH_COLS = 5, GLYPH_ROWS = 9 };

bool glyph_dot(const char *glyph, int col, int row)
{
    const char *p = glyph;
    for (int r = 0; r < row; r++) {
        p = strchr(p, ' ');
        if (!p)
            return false;
        p++;
    }
    return col < GLYPH_COLS && p[col] == '#';
}

// The glyph's inked columns (first, count); a blank glyph keeps all five.
void ink_columns(const char *glyph, int *first, int *count)
{
    int lo = GLYPH_COLS, hi = -1;
    for (int c = 0; c < GLYPH_COLS; c++)
        for (int r = 0; r < GLYPH_ROWS; r++)
            if (glyph_dot(glyph, c, r)) {
                lo = c < lo ? c : lo;
                hi = c > hi ? c : hi;
            }
    if (hi < 0) {
        *first = 0;
        *count = GLYPH_COLS;
    } else {
        *first = lo;
        *count = hi - lo + 1;
    }
}

// How the text font is laid out. Every band is band_height rows of an
// image image_width wide; a cell is its marker column, pad_left, the
// glyph's inked columns of dots of dot_w x dot_h pixels, then pad_right.
struct FontLayout {
    int image_width;
    int band_height;
    int pad_top;
    int pad_left, pad_right;
    int dot_w, dot_h;
};

struct Rgba {
    unsigned char r, g, b, a;
};

const Rgba MARKER = {255, 0, 255, 255};
const Rgba CLEAR = {255, 255, 255, 0};
const Rgba INK = {255, 255, 255, 255};

struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgba> px;
    void put(int x, int y, Rgba c)
    {
        if (x >= 0 && x < width && y >= 0 && y < height)
            px[(size_t)y * width + x] = c;
    }
};

int cell_width(const FontLayout &l, const char *glyph)
{
    int first, count;
    ink_columns(glyph, &first, &count);
    return 1 + l.pad_left + count * l.dot_w + l.pad_right;
}

int next_power_of_two(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Where the cells of one image go: the left edge and band of each, left
// to right, band by band.
struct CellPlan {
    std::vector<int> x, band, width;
};

// Places cells of the given widths into a clear canvas and marks them.
// image_width 0 makes the image exactly as wide as its cells (one band, as
// tall as the band); otherwise bands follow each other down an image of
// that width, its height the next power of two.
CellPlan place_cells(const std::vector<int> &widths, int image_width, int band_height,
                     Canvas *c)
{
    // Every cell ends at a marker inside the image (the cutter never uses
    // a cell that reaches the image's right edge), so a band's cells leave
    // at least one column free after them.
    int width = image_width;
    if (!width) {
        for (int w : widths)
            width += w;
        width++;
    }
    CellPlan plan;
    int x = 0, band = 0;
    for (int w : widths) {
        if (x + w >= width) {
            x = 0;
            band++;
        }
        plan.x.push_back(x);
        plan.band.push_back(band);
        plan.width.push_back(w);
        x += w;
    }
    int bands = band + 1;

    c->width = width;
    c->height = image_width ? next_power_of_two(bands * band_height) : bands * band_height;
    c->px.assign((size_t)c->width * c->height, CLEAR);
    c->put(0, 0, MARKER);
    for (int b = 1; b <= bands; b++)
        c->put(0, b * band_height, MARKER);  // the bottom of band b - 1
    for (size_t i = 0; i < plan.x.size(); i++) {
        int top = plan.band[i] * band_height;
        if (plan.x[i] > 0)
            c->put(plan.x[i], top, MARKER);
        bool last_in_band = i + 1 == plan.x.size() || plan.band[i + 1] != plan.band[i];
        if (last_in_band)
            c->put(plan.x[i] + plan.width[i], top, MARKER);
    }
    return plan;
}

// The text font: the glyphs of the characters (indices into GLYPHS) as
// white dots on clear cells.
Canvas draw_font(const FontLayout &l, const std::vector<int> &glyphs)
{
    std::vector<int> widths;
    for (int g : glyphs)
        widths.push_back(cell_width(l, GLYPHS[g]));
    Canvas c;
    CellPlan plan = place_cells(widths, l.image_width, l.band_height, &c);
    for (size_t i = 0; i < glyphs.size(); i++) {
        const char *glyph = GLYPHS[glyphs[i]];
        int top = plan.band[i] * l.band_height;
        int first, count;
        ink_columns(glyph, &first, &count);
        for (int row = 0; row < GLYPH_ROWS; row++)
            for (int col = first; col < GLYPH_COLS; col++)
                if (glyph_dot(glyph, col, row))
                    for (int dy = 0; dy < l.dot_h; dy++)
                        for (int dx = 0; dx < l.dot_w; dx++)
                            c.put(plan.x[i] + 1 + l.pad_left + (col - first) * l.dot_w + dx,
                                  top + l.pad_top + row * l.dot_h + dy, INK);
    }
    return c;
}

// The plate digits. A plate's painted text is the plate itself: each
// digit's cell is opaque black below its marker row, the paper that the
// label turns into the plate colour, and the digit is a solid white stroke
// on it (grey where the stroke's edge crosses a pixel), which becomes the
// number's colour. Nothing of a digit is clear, so no level of the plate's
// mip chain loses part of it to the alpha test.
//
// Strokes run along lines between named points of the digit's box: x
// 'a' left, 'b' a chamfer in from the left, 'c' the middle, 'd' a chamfer
// in from the right, 'e' right; y '0' top, '1' a chamfer down, '2' a
// chamfer above the middle, '3' the middle (a little above half way), '4'
// a chamfer below it, '5' the bar of the 4, '6' a chamfer above the
// bottom, '7' bottom. A '|' starts a new line.
const char *const DIGIT_PATHS[10] = {
    /* 0 */ "b0 d0 e1 e6 d7 b7 a6 a1 b0",
    /* 1 */ "b1 c0 c7",
    /* 2 */ "a1 b0 d0 e1 e2 a7 e7",
    /* 3 */ "a1 b0 d0 e1 e2 d3 c3 | d3 e4 e6 d7 b7 a6",
    /* 4 */ "d7 d0 a5 e5",
    /* 5 */ "e0 a0 a3 d3 e4 e6 d7 b7 a6",
    /* 6 */ "d0 b0 a1 a6 b7 d7 e6 e4 d3 a3",
    /* 7 */ "a0 e0 e1 b7",
    /* 8 */ "b0 d0 e1 e2 d3 b3 a2 a1 b0 | b3 d3 e4 e6 d7 b7 a6 a4 b3",
    /* 9 */ "b7 d7 e6 e1 d0 b0 a1 a2 b3 e3",
};

// Sizes in pixels of a cell; the digit's box inside it is measured from
// the cell's marker column and marker row. Strokes and chamfers are in
// eighths of a pixel.
struct DigitLayout {
    int cell_w, cell_h;
    int left, right, top, bottom;
    int stroke8, chamfer8;
};

// Number plates (128 x 128 labels): three digits of 40 x 100 fill the
// plate; numbers too wide for it take the condensed digits, of which
// seven still fit.
constexpr DigitLayout PLATE_DIGITS = {40, 100, 4, 36, 12, 88, 64, 64};
constexpr DigitLayout PLATE_DIGITS_CONDENSED = {17, 100, 2, 15, 12, 88, 36, 24};
// The plain paper above the digits (gen_plate_plain_uv) is the same in both.
static_assert(PLATE_DIGITS_CONDENSED.cell_h == PLATE_DIGITS.cell_h &&
              PLATE_DIGITS_CONDENSED.top == PLATE_DIGITS.top);

// Positions in eighths of a pixel inside the cell.
struct DigitPoint {
    int x, y;
};

DigitPoint digit_point(const DigitLayout &l, char xc, char yc)
{
    const int r = l.stroke8 / 2, k = l.chamfer8;
    const int x0 = l.left * 8 + r, x1 = l.right * 8 - r;
    const int y0 = l.top * 8 + r, y1 = l.bottom * 8 - r;
    const int mid = y0 + (y1 - y0) * 15 / 32;
    const int xs[5] = {x0, x0 + k, (x0 + x1) / 2, x1 - k, x1};
    const int ys[8] = {y0, y0 + k, mid - k, mid, mid + k, y0 + (y1 - y0) * 2 / 3, y1 - k, y1};
    return {xs[xc - 'a'], ys[yc - '0']};
}

struct DigitStroke {
    DigitPoint a, b;
};

std::vector<DigitStroke> digit_strokes(const DigitLayout &l, const char *path)
{
    std::vector<DigitStroke> strokes;
    bool have = false;
    DigitPoint last = {0, 0};
    for (const char *p = path; *p; p++) {
        if (*p == '|') {
            have = false;
        } else if (*p >= 'a' && *p <= 'e' && p[1] >= '0' && p[1] <= '7') {
            DigitPoint next = digit_point(l, p[0], p[1]);
            if (have)
                strokes.push_back({last, next});
            last = next;
            have = true;
            p++;
        }
    }
    return strokes;
}

// Whether the point lies within half the stroke width of the line a-b
// (in whole eighths, so every run draws the same pixels).
bool on_stroke(const DigitStroke &s, int px, int py, int half)
{
    const long long dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    const long long ax = px - s.a.x, ay = py - s.a.y;
    const long long r2 = (long long)half * half;
    const long long length2 = dx * dx + dy * dy;
    const long long t = ax * dx + ay * dy;
    if (length2 == 0 || t <= 0)
        return ax * ax + ay * ay <= r2;
    if (t >= length2) {
        const long long bx = px - s.b.x, by = py - s.b.y;
        return bx * bx + by * by <= r2;
    }
    // The squared distance from the line, times length2.
    return (ax * ax + ay * ay) * length2 - t * t <= r2 * length2;
}

Canvas draw_plate_digits(const DigitLayout &l)
{
    std::vector<int> widths(10, l.cell_w);
    Canvas c;
    CellPlan plan = place_cells(widths, 0, l.cell_h, &c);
    const Rgba PAPER = {0, 0, 0, 255};
    for (int d = 0; d < 10; d++) {
        std::vector<DigitStroke> strokes = digit_strokes(l, DIGIT_PATHS[d]);
        for (int y = 1; y < l.cell_h; y++)
            for (int x = 0; x < l.cell_w; x++) {
                // Four by four samples in the pixel.
                int covered = 0;
                for (int sy = 0; sy < 4; sy++)
                    for (int sx = 0; sx < 4; sx++)
                        for (const DigitStroke &s : strokes)
                            if (on_stroke(s, x * 8 + 2 * sx + 1, y * 8 + 2 * sy + 1,
                                          l.stroke8 / 2)) {
                                covered++;
                                break;
                            }
                unsigned char v = (unsigned char)((covered * 255 + 8) / 16);
                Rgba p = PAPER;
                p.r = p.g = p.b = v;
                c.put(plan.x[d] + x, y, p);
            }
    }
    return c;
}

GenBytes png_of(const Canvas &c)
{
    std::vector<unsigned char> rows((size_t)c.width * c.height * 4);
    for (size_t i = 0; i < c.px.size(); i++) {
        rows[i * 4] = c.px[i].r;
        rows[i * 4 + 1] = c.px[i].g;
        rows[i * 4 + 2] = c.px[i].b;
        rows[i * 4 + 3] = c.px[i].a;
    }
    KwgenPng p;
    memset(&p, 0, sizeof p);
    p.width = c.width;
    p.height = c.height;
    p.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    p.bit_depth = 8;
    p.rows = rows.data();
    std::string bytes = kwgen_encode_png(&p);
    return GenBytes(bytes.begin(), bytes.end());
}

}  // namespace

int gen_fonts(const std::string &dir)
{
    // Text: dots of 2 x 2 pixels in bands of 24 rows, so a line of text is
    // 24 pixels high with capitals of 14.
    const FontLayout text = {256, 24, 3, 0, 2, 2, 2};
    std::vector<int> all;
    for (int i = 0; i < 94; i++)
        all.push_back(i);

    const struct {
        const char *name;
        Canvas canvas;
    } fonts[] = {
        {"font.png", draw_font(text, all)},
        {"numbers.png", draw_plate_digits(PLATE_DIGITS)},
        {"numbers-condensed.png", draw_plate_digits(PLATE_DIGITS_CONDENSED)},
    };
    for (const auto &f : fonts) {
        GenBytes bytes = png_of(f.canvas);
        if (bytes.empty() || !gen_write_file(dir + f.name, bytes))
            return 0;
    }
    return 1;
}

namespace {

// A rectangle of the plate label in pixels (rows top down, ends excluded)
// as texture coordinates.
KwgenUvRect plate_uv(int x0, int y0, int x1, int y1)
{
    const float s = (float)BIKE_PLATE_SIDE;
    return {(float)x0 / s, 1.0f - (float)y1 / s, (float)x1 / s, 1.0f - (float)y0 / s};
}

// The label's cells as font_render_digits centres them: the top row of
// a number's cells and the left edge of a number of n normal digits.
const int PLATE_TOP = BIKE_PLATE_SIDE / 2 - PLATE_DIGITS.cell_h / 2;
int plate_left(int n)
{
    return BIKE_PLATE_SIDE / 2 - n * PLATE_DIGITS.cell_w / 2;
}

}  // namespace

// Both keep one texel in from the paper's edges, so that filtering never
// reaches the clear texels round it. A cell's paper starts below its
// marker row; the first cell's (the 0's) starts right of the image's
// column 0, which the cutter clears.
KwgenUvRect gen_plate_paper_uv(void)
{
    const DigitLayout &l = PLATE_DIGITS;
    return plate_uv(plate_left(3) + 2, PLATE_TOP + 2, plate_left(3) + 3 * l.cell_w - 1,
                    PLATE_TOP + l.cell_h - 1);
}

KwgenUvRect gen_plate_plain_uv(void)
{
    const DigitLayout &l = PLATE_DIGITS;
    return plate_uv(plate_left(1) + 2, PLATE_TOP + 2, plate_left(1) + l.cell_w - 1,
                    PLATE_TOP + l.top - 1);
}
