// The font images: "font.png" (the 94 characters '!' to '~') and the two
// digit fonts for number plates, "numbers.png" and "numbers-condensed.png",
// drawn from the glyph table below. Cells are marked for the game's font
// cutter: pixel (0, 0) gives the marker colour, each band's top row marks
// where its cells start and column 0 marks where each band starts.

#include <png.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/kwgen/gen.h"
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

// How one font image is laid out. Every band is band_height rows; a cell
// is its marker column, pad_left, the glyph dots of dot_w x dot_h pixels,
// then pad_right.
struct FontLayout {
    int image_width;      // 0: exactly as wide as the cells of one band
    int band_height;
    int pad_top;
    int pad_left, pad_right;
    int dot_w, dot_h;
    int rows;             // glyph rows drawn (7 leaves out the descenders)
    bool proportional;    // cells as wide as the glyph's ink, else all five columns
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
    if (!l.proportional)
        count = GLYPH_COLS;
    return 1 + l.pad_left + count * l.dot_w + l.pad_right;
}

int next_power_of_two(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Draws the glyphs of the characters (indices into GLYPHS) into cells,
// band by band.
Canvas draw_font(const FontLayout &l, const std::vector<int> &glyphs)
{
    // Every cell ends at a marker inside the image (the cutter never uses
    // a cell that reaches the image's right edge), so a band's cells leave
    // at least one column free after them.
    int width = l.image_width;
    if (!width) {
        for (int g : glyphs)
            width += cell_width(l, GLYPHS[g]);
        width++;
    }
    // Place the cells first to know how many bands there are.
    struct Place {
        int glyph, x, band;
    };
    std::vector<Place> places;
    int x = 0, band = 0;
    for (int g : glyphs) {
        int w = cell_width(l, GLYPHS[g]);
        if (x + w >= width) {
            x = 0;
            band++;
        }
        places.push_back({g, x, band});
        x += w;
    }
    int bands = band + 1;

    Canvas c;
    c.width = width;
    c.height = l.image_width ? next_power_of_two(bands * l.band_height) : bands * l.band_height;
    c.px.assign((size_t)c.width * c.height, CLEAR);
    c.put(0, 0, MARKER);
    for (int b = 1; b <= bands; b++)
        c.put(0, b * l.band_height, MARKER);  // the bottom of band b - 1
    for (size_t i = 0; i < places.size(); i++) {
        const Place &p = places[i];
        const char *glyph = GLYPHS[p.glyph];
        int top = p.band * l.band_height;
        int w = cell_width(l, glyph);
        if (p.x > 0)
            c.put(p.x, top, MARKER);
        bool last_in_band = i + 1 == places.size() || places[i + 1].band != p.band;
        if (last_in_band)
            c.put(p.x + w, top, MARKER);
        int first, count;
        ink_columns(glyph, &first, &count);
        if (!l.proportional)
            first = 0;
        for (int row = 0; row < l.rows; row++)
            for (int col = first; col < GLYPH_COLS; col++)
                if (glyph_dot(glyph, col, row))
                    for (int dy = 0; dy < l.dot_h; dy++)
                        for (int dx = 0; dx < l.dot_w; dx++)
                            c.put(p.x + 1 + l.pad_left + (col - first) * l.dot_w + dx,
                                  top + l.pad_top + row * l.dot_h + dy, INK);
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
    const FontLayout text = {256, 24, 3, 0, 2, 2, 2, GLYPH_ROWS, true};
    // Number plates: large digits of equal width; the condensed ones are
    // two thirds as wide, for long numbers.
    const FontLayout digits = {0, 64, 7, 2, 3, 6, 7, 7, false};
    const FontLayout condensed = {0, 64, 7, 1, 2, 4, 7, 7, false};

    std::vector<int> all, numerals;
    for (int i = 0; i < 94; i++)
        all.push_back(i);
    for (int i = 0; i < 10; i++)
        numerals.push_back('0' - '!' + i);

    const struct {
        const char *name;
        const FontLayout *layout;
        const std::vector<int> *glyphs;
    } fonts[] = {
        {"font.png", &text, &all},
        {"numbers.png", &digits, &numerals},
        {"numbers-condensed.png", &condensed, &numerals},
    };
    for (const auto &f : fonts) {
        GenBytes bytes = png_of(draw_font(*f.layout, *f.glyphs));
        if (bytes.empty() || !gen_write_file(dir + f.name, bytes))
            return 0;
    }
    return 1;
}
