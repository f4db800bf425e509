// Textures of the generated assets: small power-of-two images of four
// quarters (the layouts in gen_uv), the start gate's PPM, plain white, and
// flat normal and specular maps.

#include <math.h>
#include <png.h>
#include <string.h>

#include <vector>

#include "tools/kwgen/gen_assets.h"
#include "tools/kwgen/writers_image.h"
#include "tools/kwgen/writers_texture.h"

namespace {

struct Rgb {
    unsigned char r, g, b;
};

struct GenImage {
    int width, height;
    std::vector<unsigned char> rgb;  // rows top to bottom
};

GenImage image(int side, Rgb fill)
{
    GenImage im{side, side, std::vector<unsigned char>((size_t)side * side * 3)};
    for (size_t i = 0; i < im.rgb.size(); i += 3) {
        im.rgb[i] = fill.r;
        im.rgb[i + 1] = fill.g;
        im.rgb[i + 2] = fill.b;
    }
    return im;
}

void put(GenImage *im, int x, int y, Rgb c)
{
    unsigned char *p = &im->rgb[((size_t)y * im->width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// Quarter q: 0 top left, 1 top right, 2 bottom left, 3 bottom right (as
// the image is seen; texture v grows upwards, so the top quarters are the
// gen_uv rectangles with v above one half). pattern(x, y) gives the colour
// at a position inside the quarter.
template <typename Pattern>
void paint_quarter(GenImage *im, int q, Pattern pattern)
{
    int w = im->width / 2, h = im->height / 2;
    int x0 = q % 2 ? w : 0, y0 = q / 2 ? h : 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            put(im, x0 + x, y0 + y, pattern(x, y));
}

void fill_quarter(GenImage *im, int q, Rgb c)
{
    paint_quarter(im, q, [c](int, int) { return c; });
}

std::string png_of(const GenImage &im)
{
    KwgenPng p;
    memset(&p, 0, sizeof p);
    p.width = im.width;
    p.height = im.height;
    p.colour_type = PNG_COLOR_TYPE_RGB;
    p.bit_depth = 8;
    p.rows = im.rgb.data();
    return kwgen_encode_png(&p);
}

Rgb shade(Rgb c, int percent)
{
    auto f = [percent](int v) {
        int x = v * percent / 100;
        return (unsigned char)(x > 255 ? 255 : x);
    };
    return Rgb{f(c.r), f(c.g), f(c.b)};
}

// The bodywork colour and trim of a graphics stem, from its maker prefix.
void stem_colours(const char *stem, Rgb *body, Rgb *trim)
{
    *trim = Rgb{235, 235, 235};
    if (strstr(stem, "sx"))
        *body = Rgb{240, 110, 10};
    else if (!strncmp(stem, "cr", 2))
        *body = Rgb{205, 25, 25};
    else if (!strncmp(stem, "kx", 2))
        *body = Rgb{110, 200, 30};
    else if (!strncmp(stem, "rm", 2)) {
        *body = Rgb{245, 205, 20};
        *trim = Rgb{30, 60, 170};
    } else if (strstr(stem, "_se")) {
        *body = Rgb{30, 30, 120};
    } else if (!strncmp(stem, "yz", 2))
        *body = Rgb{25, 65, 190};
    else
        *body = Rgb{150, 150, 150};
}

unsigned stem_hash(const char *stem)
{
    unsigned h = 2166136261u;
    for (const char *p = stem; *p; p++)
        h = (h ^ (unsigned char)*p) * 16777619u;
    return h;
}

// Skin variant n (0 = the original) of an image: variants 1 and 2 turn
// the colour channels round, so each variant keeps the layout and the
// shading and only the colours change.
void apply_variant(GenImage *im, int n)
{
    if (n <= 0)
        return;
    for (size_t i = 0; i < im->rgb.size(); i += 3) {
        unsigned char r = im->rgb[i], g = im->rgb[i + 1], b = im->rgb[i + 2];
        if (n % 2 == 1) {
            im->rgb[i] = g;
            im->rgb[i + 1] = b;
            im->rgb[i + 2] = r;
        } else {
            im->rgb[i] = b;
            im->rgb[i + 1] = r;
            im->rgb[i + 2] = g;
        }
        if (n >= 3)
            for (int k = 0; k < 3; k++)
                im->rgb[i + k] = (unsigned char)(255 - im->rgb[i + k]);
    }
}

const Rgb BLACK_RUBBER = {28, 28, 28};
const Rgb METAL_GREY = {150, 150, 158};

}  // namespace

std::string gen_bike_texture(const char *stem, int variant)
{
    Rgb body, trim;
    stem_colours(stem, &body, &trim);
    // Each stem gets its own stripe, so model years differ.
    unsigned h = stem_hash(stem);
    int stripe_at = 4 + (int)(h % 17), stripe_width = 3 + (int)((h >> 8) % 4);
    Rgb stripe = h & 0x10000 ? trim : shade(body, 55);
    GenImage im = image(64, body);
    paint_quarter(&im, 0, [&](int x, int y) {
        int d = (x + y) % 32;
        return d >= stripe_at && d < stripe_at + stripe_width ? stripe : body;
    });
    fill_quarter(&im, 1, trim);
    paint_quarter(&im, 2, [](int x, int y) { return (x ^ y) & 4 ? METAL_GREY : shade(METAL_GREY, 85); });
    fill_quarter(&im, 3, BLACK_RUBBER);
    apply_variant(&im, variant);
    return png_of(im);
}

std::string gen_wheel_texture(int variant)
{
    GenImage im = image(64, BLACK_RUBBER);
    paint_quarter(&im, 0, [](int, int y) { return y % 4 < 2 ? BLACK_RUBBER : Rgb{55, 55, 55}; });
    fill_quarter(&im, 1, Rgb{205, 205, 212});
    fill_quarter(&im, 2, Rgb{120, 120, 128});
    fill_quarter(&im, 3, Rgb{185, 185, 190});
    apply_variant(&im, variant);
    return png_of(im);
}

std::string gen_gear_texture(int variant)
{
    const Rgb jersey = {40, 90, 200}, band = {240, 240, 240};
    GenImage im = image(64, jersey);
    paint_quarter(&im, 0, [&](int, int y) { return y >= 10 && y < 16 ? band : jersey; });
    paint_quarter(&im, 1, [](int x, int) { return x >= 26 && x < 29 ? Rgb{200, 200, 200} : Rgb{40, 40, 60}; });
    fill_quarter(&im, 2, BLACK_RUBBER);
    fill_quarter(&im, 3, band);
    apply_variant(&im, variant);
    return png_of(im);
}

std::string gen_helmet_texture(int variant)
{
    const Rgb shell = {232, 232, 238}, stripe = {200, 30, 30};
    GenImage im = image(64, shell);
    paint_quarter(&im, 0, [&](int x, int) { return x >= 14 && x < 18 ? stripe : shell; });
    fill_quarter(&im, 1, Rgb{20, 20, 30});
    fill_quarter(&im, 2, Rgb{60, 60, 70});
    fill_quarter(&im, 3, stripe);
    apply_variant(&im, variant);
    return png_of(im);
}

std::string gen_white_texture(void)
{
    return png_of(image(8, Rgb{255, 255, 255}));
}

std::string gen_start_gate_texture(void)
{
    GenImage im = image(64, METAL_GREY);
    const Rgb yellow = {240, 200, 20}, black = {20, 20, 20};
    paint_quarter(&im, 0, [&](int x, int y) { return (x + y) % 16 < 8 ? yellow : black; });
    paint_quarter(&im, 2, [](int x, int) { return x % 8 < 4 ? METAL_GREY : shade(METAL_GREY, 80); });
    return kwgen_encode_ppm(im.rgb.data(), im.width, im.height);
}

std::string gen_normal_map_png(void)
{
    return png_of(image(16, Rgb{128, 128, 255}));
}

std::string gen_normal_map_seq(void)
{
    std::vector<unsigned char> rgba(16 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 128;
        rgba[i + 1] = 128;
        rgba[i + 2] = 255;
        rgba[i + 3] = 255;
    }
    std::vector<KwgenAnimImage> images = {{rgba.data(), 16, 16, nullptr}};
    return kwgen_encode_anim(128, 1, {0}, images);
}

std::string gen_specular_map_png(int shine)
{
    unsigned char v = (unsigned char)(shine < 0 ? 0 : shine > 255 ? 255 : shine);
    return png_of(image(16, Rgb{v, v, v}));
}

// 5 x 7 letters of the title, one bit a pixel, top row first.
static const unsigned char title_letters[7][7] = {
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},   // K
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f},   // E
    {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e},   // S
    {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},   // T
    {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11},   // R
    {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e},   // O
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x1b, 0x11},   // W
};

std::string gen_title_texture(void)
{
    // 2:1: a sky over rolling dirt hills, the name in block letters.
    const int w = 512, h = 256;
    GenImage im{w, h, std::vector<unsigned char>((size_t)w * h * 3)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double hill = 170.0 + 18.0 * sin(x * 0.021) + 9.0 * sin(x * 0.057 + 1.3);
            Rgb c;
            if (y < hill)
                c = Rgb{(unsigned char)(70 + y / 4), (unsigned char)(140 + y / 5), 230};
            else
                c = (x / 6 + y / 3) % 5 ? Rgb{150, 100, 55} : Rgb{125, 82, 45};
            put(&im, x, y, c);
        }
    const int cell = 10, letter_w = 6 * cell, x0 = (w - 7 * letter_w + cell) / 2, y0 = 50;
    for (int l = 0; l < 7; l++)
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++) {
                if (!(title_letters[l][row] & (0x10 >> col)))
                    continue;
                for (int dy = 0; dy < cell; dy++)
                    for (int dx = 0; dx < cell; dx++) {
                        int x = x0 + l * letter_w + col * cell + dx, y = y0 + row * cell + dy;
                        put(&im, x + 3, y + 3, Rgb{40, 30, 20});   // shadow
                        put(&im, x, y, Rgb{250, 200, 30});
                    }
            }
    return png_of(im);
}
