// The heads-up display's images: the tachometer dial "tach.png", the gear
// atlas "shifter.png" (3 x 3 cells, gear 1 top left, read row by row) and
// the pit board "pitboard.png". Drawn from simple shapes, RGBA, with the
// parts outside the dial and the board transparent.

#include <math.h>
#include <png.h>
#include <string.h>

#include <vector>

#include "tools/kwgen/gen.h"
#include "tools/kwgen/writers_image.h"

namespace {

struct Rgba {
    unsigned char r, g, b, a;
};

struct Canvas {
    int width, height;
    std::vector<unsigned char> px;  // RGBA rows top to bottom
};

Canvas canvas(int w, int h)
{
    return Canvas{w, h, std::vector<unsigned char>((size_t)w * h * 4, 0)};
}

void put(Canvas *c, int x, int y, Rgba v)
{
    if (x < 0 || y < 0 || x >= c->width || y >= c->height)
        return;
    unsigned char *p = &c->px[((size_t)y * c->width + x) * 4];
    p[0] = v.r;
    p[1] = v.g;
    p[2] = v.b;
    p[3] = v.a;
}

void fill_rect(Canvas *c, int x0, int y0, int x1, int y1, Rgba v)
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            put(c, x, y, v);
}

std::string png_of(const Canvas &c)
{
    KwgenPng p;
    memset(&p, 0, sizeof p);
    p.width = c.width;
    p.height = c.height;
    p.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    p.bit_depth = 8;
    p.rows = c.px.data();
    return kwgen_encode_png(&p);
}

// Digits 0-9 as 3 x 5 cells, top row first, bit 2 the left column.
const unsigned char digits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

void draw_digit(Canvas *c, int d, int x0, int y0, int cell, Rgba v)
{
    for (int row = 0; row < 5; row++)
        for (int col = 0; col < 3; col++)
            if (digits[d][row] & (4 >> col))
                fill_rect(c, x0 + col * cell, y0 + row * cell, x0 + (col + 1) * cell,
                          y0 + (row + 1) * cell, v);
}

std::string tachometer(void)
{
    const int side = 256;
    const double centre = 127.5, radius = 124.0;
    Canvas c = canvas(side, side);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            double dx = x - centre, dy = y - centre, r = sqrt(dx * dx + dy * dy);
            if (r > radius)
                continue;
            // Angle clockwise from straight up, degrees.
            double a = atan2(dx, -dy) * 180.0 / M_PI;
            Rgba v = r > radius - 6.0 ? Rgba{200, 200, 200, 255} : Rgba{30, 30, 34, 230};
            // Scale marks every 1000 rpm from 0 (-135 degrees) to 16000
            // (+135); the red zone from 12000.
            if (r > radius - 26.0 && r <= radius - 8.0 && a >= -136.0 && a <= 136.0) {
                double k = (a + 135.0) / 270.0 * 16.0;
                if (fabs(k - floor(k + 0.5)) * 16.875 < 1.2)
                    v = k > 11.9 ? Rgba{230, 40, 30, 255} : Rgba{240, 240, 240, 255};
                else if (k > 12.0 && r > radius - 14.0)
                    v = Rgba{170, 30, 25, 255};
            }
            put(&c, x, y, v);
        }
    return png_of(c);
}

std::string shifter(void)
{
    // 256 pixels wide (the texture manager wants powers of two), cells a
    // third of that each way.
    const int side = 256;
    Canvas c = canvas(side, side);
    for (int g = 0; g < 9; g++) {
        int x0 = (g % 3) * side / 3, y0 = (g / 3) * side / 3;
        int x1 = (g % 3 + 1) * side / 3, y1 = (g / 3 + 1) * side / 3;
        fill_rect(&c, x0 + 6, y0 + 6, x1 - 6, y1 - 6, Rgba{20, 20, 20, 255});
        draw_digit(&c, (g + 1) % 10, x0 + 18, y0 + 10, 13, Rgba{250, 210, 40, 255});
    }
    return png_of(c);
}

std::string pit_board(void)
{
    // The board fills texture rows 0.1875 .. 0.875 from the top.
    const int side = 256, top = 48, bottom = 224;
    Canvas c = canvas(side, side);
    fill_rect(&c, 0, top, side, bottom, Rgba{20, 20, 20, 255});
    fill_rect(&c, 6, top + 6, side - 6, bottom - 6, Rgba{235, 235, 225, 255});
    // The handle below the board.
    fill_rect(&c, 112, bottom, 144, side, Rgba{110, 80, 50, 255});
    return png_of(c);
}

int write_png(const std::string &path, const std::string &bytes)
{
    return !bytes.empty() && gen_write_file(path, GenBytes(bytes.begin(), bytes.end()));
}

}  // namespace

int gen_hud(const std::string &dir)
{
    return write_png(dir + "tach.png", tachometer()) &&
           write_png(dir + "shifter.png", shifter()) &&
           write_png(dir + "pitboard.png", pit_board());
}
