// The sample track "rabbithill": its ground. A 513 x 513 height field of
// 2 ft cells holding the starter course of tools/kwgen/track_layout.h
// (gen_course.cpp shapes it): a hardpack start pad, dirt elsewhere on the
// course, grass round it; the tile kinds with generated noise textures,
// the shading by the game's own formula, the lighting with generated sky
// textures, and a few decals. Everything is written with the game's own
// writers (terrain_save, the decal record writer) or the generator's PNG
// encoder, from integer hashing only, so the bytes are the same on every
// run.

#include <math.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/stream.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/ground_shapes.h"
#include "tools/kwgen/track_layout.h"
#include "tools/kwgen/writers_image.h"
#include "world/decals.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

const TrackLayout &L = rabbithill_layout;



// ---------------------------------------------------------------- noise

uint32_t hash3(int x, int y, uint32_t seed)
{
    uint32_t h = seed * 0x9e3779b9u;
    h ^= (uint32_t)x * 0x85ebca6bu;
    h = (h << 13) | (h >> 19);
    h ^= (uint32_t)y * 0xc2b2ae35u;
    h *= 0x27d4eb2fu;
    h ^= h >> 15;
    h *= 0x165667b1u;
    h ^= h >> 13;
    return h;
}

float hash01(int x, int y, uint32_t seed)
{
    return (float)(hash3(x, y, seed) >> 8) / 16777216.0f;
}

// Value noise in [0, 1) with lattice spacing 1, repeating every period
// lattice cells (period 0: no repeat).
float value_noise(float x, float y, int period, uint32_t seed)
{
    int ix = (int)floorf(x), iy = (int)floorf(y);
    float fx = smooth(x - (float)ix), fy = smooth(y - (float)iy);
    auto at = [&](int i, int j) {
        if (period > 0) {
            i = ((i % period) + period) % period;
            j = ((j % period) + period) % period;
        }
        return hash01(i, j, seed);
    };
    float a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Octaves of value noise, 0..1, repeating over a texture of `size` texels.
float texture_noise(int x, int y, int size, int cells, int octaves, uint32_t seed)
{
    float sum = 0.0f, weight = 0.0f, amp = 1.0f;
    for (int o = 0; o < octaves; o++) {
        int n = cells << o;
        sum += amp * value_noise((float)x * (float)n / (float)size, (float)y * (float)n / (float)size,
                                 n, seed + (uint32_t)o * 101u);
        weight += amp;
        amp *= 0.5f;
    }
    return sum / weight;
}

unsigned char to_byte(float v)
{
    return (unsigned char)(int)clampf(v + 0.5f, 0.0f, 255.0f);
}

// ---------------------------------------------------------------- images

struct Image {
    int width, height, channels;
    std::vector<unsigned char> px;
    Image(int w, int h, int c) : width(w), height(h), channels(c), px((size_t)w * h * c, 0) {}
    unsigned char *at(int x, int y) { return &px[((size_t)y * width + x) * channels]; }
};

int write_png(const std::string &path, const Image &img)
{
    KwgenPng png;
    memset(&png, 0, sizeof png);
    png.width = img.width;
    png.height = img.height;
    png.colour_type = img.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png.bit_depth = 8;
    png.rows = img.px.data();
    std::string bytes = kwgen_encode_png(&png);
    if (bytes.empty())
        return 0;
    return gen_write_file(path, GenBytes(bytes.begin(), bytes.end()));
}

// A ground texture: a base colour varied by noise, with flecks.
Image ground_texture(const float base[3], float variation, float fleck_rate, const float fleck[3],
                     uint32_t seed)
{
    const int size = 128;
    Image img(size, size, 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            float n = texture_noise(x, y, size, 4, 4, seed) - 0.5f;
            float fine = hash01(x, y, seed + 7u) - 0.5f;
            bool is_fleck = hash01(x, y, seed + 13u) < fleck_rate;
            unsigned char *p = img.at(x, y);
            for (int k = 0; k < 3; k++) {
                float v = base[k] * (1.0f + variation * (2.0f * n + 0.4f * fine));
                if (is_fleck)
                    v = fleck[k] * (1.0f + 0.3f * fine);
                p[k] = to_byte(v);
            }
        }
    }
    return img;
}

// Sky colour by elevation (radians): haze at the horizon, deep blue above,
// a dull ground colour below.
void sky_colour(float elevation, unsigned char out[3])
{
    static const float haze[3] = {206, 214, 226}, zenith[3] = {82, 132, 206},
                       ground[3] = {128, 132, 118};
    float c[3];
    if (elevation < 0.0f) {
        float t = clampf(-elevation / 0.2f, 0.0f, 1.0f);
        for (int k = 0; k < 3; k++)
            c[k] = haze[k] + (ground[k] - haze[k]) * t;
    } else {
        float t = sqrtf(clampf(elevation / (PI / 2.0f), 0.0f, 1.0f));
        for (int k = 0; k < 3; k++)
            c[k] = haze[k] + (zenith[k] - haze[k]) * t;
    }
    for (int k = 0; k < 3; k++)
        out[k] = to_byte(c[k]);
}

// A side face of the sky box (rows top to bottom: top row looks up at 45
// degrees) or the face straight up.
Image sky_face(bool up)
{
    const int size = 128;
    Image img(size, size, 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            float u = ((float)x + 0.5f) / size * 2.0f - 1.0f;
            float v = 1.0f - ((float)y + 0.5f) / size * 2.0f;
            float elevation = up ? atan2f(1.0f, sqrtf(u * u + v * v)) : atan2f(v, sqrtf(u * u + 1.0f));
            sky_colour(elevation, img.at(x, y));
        }
    }
    return img;
}

// The environment map for reflections: elevation from top (up) to bottom.
Image sky_env(void)
{
    const int size = 64;
    Image img(size, size, 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            sky_colour(PI / 2.0f - ((float)y + 0.5f) / size * PI, img.at(x, y));
    return img;
}

// A puff of dust for the dirt roost: soft round, alpha falling outwards.
Image roost_sprite(void)
{
    const int size = 32;
    Image img(size, size, 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            float dx = ((float)x + 0.5f) / size * 2.0f - 1.0f;
            float dy = ((float)y + 0.5f) / size * 2.0f - 1.0f;
            float r = sqrtf(dx * dx + dy * dy);
            float n = texture_noise(x, y, size, 4, 2, 77u);
            float a = clampf(1.0f - r, 0.0f, 1.0f) * (0.6f + 0.4f * n);
            unsigned char *p = img.at(x, y);
            p[0] = to_byte(150.0f + 60.0f * n);
            p[1] = to_byte(120.0f + 50.0f * n);
            p[2] = to_byte(90.0f + 40.0f * n);
            p[3] = to_byte(255.0f * smooth(a));
        }
    }
    return img;
}

// The start line: a white band (across the width of the image), worn at
// its edges.
Image start_line(void)
{
    Image img(32, 256, 4);
    for (int y = 0; y < img.height; y++) {
        for (int x = 0; x < img.width; x++) {
            float edge = fabsf(((float)x + 0.5f) / img.width * 2.0f - 1.0f);
            float wear = hash01(x, y, 31u);
            unsigned char *p = img.at(x, y);
            p[0] = p[1] = p[2] = 240;
            float a = edge < 0.6f ? 0.9f : edge < 0.9f ? 0.9f * (0.9f - edge) / 0.3f : 0.0f;
            p[3] = to_byte(255.0f * a * (0.75f + 0.25f * wear));
        }
    }
    return img;
}

// An arrow pointing along +u (the decal's width axis).
Image arrow(void)
{
    const int size = 64;
    Image img(size, size, 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            float u = ((float)x + 0.5f) / size, v = ((float)y + 0.5f) / size - 0.5f;
            bool shaft = u >= 0.1f && u < 0.6f && fabsf(v) < 0.1f;
            bool head = u >= 0.55f && u < 0.9f && fabsf(v) < (0.9f - u) * 1.2f;
            unsigned char *p = img.at(x, y);
            p[0] = 250;
            p[1] = 220;
            p[2] = 60;
            p[3] = (shaft || head) ? 220 : 0;
        }
    }
    return img;
}

// The track's emblem: a rabbit's head, two long ears, in white.
Image rabbit(void)
{
    const int size = 128;
    Image img(size, size, 4);
    auto ellipse = [](float x, float y, float cx, float cy, float rx, float ry, float tilt) {
        float c = cosf(tilt), s = sinf(tilt);
        float dx = x - cx, dy = y - cy;
        float a = (dx * c + dy * s) / rx, b = (-dx * s + dy * c) / ry;
        return a * a + b * b;
    };
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            float u = ((float)x + 0.5f) / size, v = ((float)y + 0.5f) / size;
            float d = ellipse(u, v, 0.5f, 0.68f, 0.24f, 0.2f, 0.0f);
            float ear1 = ellipse(u, v, 0.38f, 0.3f, 0.07f, 0.24f, -0.25f);
            float ear2 = ellipse(u, v, 0.62f, 0.3f, 0.07f, 0.24f, 0.25f);
            float eye1 = ellipse(u, v, 0.42f, 0.64f, 0.035f, 0.035f, 0.0f);
            float eye2 = ellipse(u, v, 0.58f, 0.64f, 0.035f, 0.035f, 0.0f);
            float m = fminf(d, fminf(ear1, ear2));
            bool eye = eye1 < 1.0f || eye2 < 1.0f;
            unsigned char *p = img.at(x, y);
            p[0] = p[1] = p[2] = eye ? 40 : 245;
            p[3] = m < 1.0f ? (unsigned char)(m < 0.8f ? 210 : 210.0f * (1.0f - m) / 0.2f) : 0;
        }
    }
    return img;
}

// ---------------------------------------------------------------- layout

float ground_height(float x, float z)
{
    return gen_course_height(&L, x, z);
}

int tile_kind(float x, float z)
{
    return gen_course_tile(&L, x, z, 1);
}

// ---------------------------------------------------------------- files

const char LIGHTING_LIGHT[] =
    "sun_vector [ 0.45 0.8 0.4 ]\n"
    "sun_color [ 1.0 0.95 0.84 ]\n"
    "ambient [ 0.42 0.45 0.52 ]\n"
    "global_ambient [ 0.2 0.2 0.22 ]\n";

const char LIGHTING_REST[] =
    "fog [ 0.8 0.84 0.89 ] 0.0012\n"
    "sky_n @rabbithill/sky_n.png\n"
    "sky_e @rabbithill/sky_e.png\n"
    "sky_s @rabbithill/sky_s.png\n"
    "sky_w @rabbithill/sky_w.png\n"
    "sky_u @rabbithill/sky_u.png\n"
    "sky_env @rabbithill/sky_env.png\n"
    "near_plane 0.25\n"
    "far_plane 3000\n";

const char TILEINFO[] =
    "texture @rabbithill/grass.png\n"
    "friction 0.7 2\n"
    "friction 0.6 40\n"
    "roll_resist 9 22 1\n"
    "erode_depth 0.5\n"
    "addtile\n"
    "texture @rabbithill/dirt.png\n"
    "friction 1.0 2\n"
    "friction 0.9 30\n"
    "friction 0.8 80\n"
    "roll_resist 5 15 1\n"
    "roost count=12 size=0.3 grow=3 texture=@rabbithill/roost.png r=140 g=110 b=80 "
    "fade_a=-300\n"
    "addtile\n"
    "texture @rabbithill/hardpack.png\n"
    "friction 1.1 2\n"
    "friction 1.0 60\n"
    "roll_resist 4 12 1\n"
    "erode_depth 0.25\n"
    "addtile\n";

struct DecalPlace {
    float s, offset;  // on the loop; the decal's width axis points along the riding direction
    float size, aspect;
    const char *name;
};

int write_decals(const std::string &folder)
{
    std::string path = folder + "decals";
    std::string temp = path + ".part";
    Stream s;
    if (!fs_open_path(&s, temp.c_str(), "wb"))
        return 0;
    // The start line across the start area, and arrows before two turns.
    const DecalPlace on_loop[] = {
        {L.gate_s + 4.0f, 0.0f, L.start_width - 6.0f, 0.125f * 30.0f / (L.start_width - 6.0f),
         "@rabbithill/startline.png"},
        {L.finish_s - 10.0f, 0.0f, 8.0f, 1.0f, "@rabbithill/arrow.png"},
        {1280.0f, 0.0f, 8.0f, 1.0f, "@rabbithill/arrow.png"},
    };
    int ok = 1;
    for (const DecalPlace &d : on_loop) {
        LayoutPoint at, dir;
        layout_at(&L, d.s, &at, &dir);
        LayoutPoint out = layout_outward(&L, d.s);
        ok = ok && terrain_write_decal(&s, at.x + out.x * d.offset, at.z + out.z * d.offset,
                                       atan2f(-dir.z, dir.x), d.size, d.aspect, d.name);
    }
    // The emblem in the infield, beside the start straight.
    LayoutPoint at, along;
    layout_at(&L, L.gate_s + 200.0f, &at, &along);
    LayoutPoint out = layout_outward(&L, L.gate_s + 200.0f);
    ok = ok && terrain_write_decal(&s, at.x - out.x * 110.0f, at.z - out.z * 110.0f, 0.0f, 40.0f,
                                   1.0f, "@rabbithill/rabbit.png");
    ok = fs_flush(&s) && ok;
    fs_close_stream(&s);
    if (!ok || !fs_rename(temp.c_str(), path.c_str())) {
        remove(temp.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

GenBytes gen_ground_png(const float base[3], float variation, float fleck_rate,
                        const float fleck[3], uint32_t seed)
{
    Image img = ground_texture(base, variation, fleck_rate, fleck, seed);
    KwgenPng png;
    memset(&png, 0, sizeof png);
    png.width = img.width;
    png.height = img.height;
    png.colour_type = PNG_COLOR_TYPE_RGB;
    png.bit_depth = 8;
    png.rows = img.px.data();
    std::string bytes = kwgen_encode_png(&png);
    return GenBytes(bytes.begin(), bytes.end());
}

int gen_track_rabbithill(const std::string &root)
{
    std::string dir = root + L.folder + "/";
    static const float grass[3] = {72, 112, 46}, grass_fleck[3] = {52, 84, 34};
    static const float dirt[3] = {128, 94, 64}, dirt_fleck[3] = {96, 84, 74};
    static const float hard[3] = {156, 132, 102}, hard_fleck[3] = {120, 110, 98};
    struct Named {
        const char *name;
        Image image;
    } images[] = {
        {"grass.png", ground_texture(grass, 0.18f, 0.06f, grass_fleck, 11u)},
        {"dirt.png", ground_texture(dirt, 0.14f, 0.03f, dirt_fleck, 23u)},
        {"hardpack.png", ground_texture(hard, 0.07f, 0.015f, hard_fleck, 37u)},
        {"sky_n.png", sky_face(false)},
        {"sky_e.png", sky_face(false)},
        {"sky_s.png", sky_face(false)},
        {"sky_w.png", sky_face(false)},
        {"sky_u.png", sky_face(true)},
        {"sky_env.png", sky_env()},
        {"roost.png", roost_sprite()},
        {"startline.png", start_line()},
        {"arrow.png", arrow()},
        {"rabbit.png", rabbit()},
    };
    fs_make_folders(dir.c_str());
    for (const Named &n : images)
        if (!write_png(dir + n.name, n.image))
            return 0;
    if (!gen_write_file(dir + "tileinfo", gen_text(TILEINFO)))
        return 0;
    if (!gen_write_file(dir + "lighting", gen_text(std::string(LIGHTING_LIGHT) + LIGHTING_REST)))
        return 0;
    if (!write_decals(dir))
        return 0;

    const GenGround ground = {L.size_exp, L.cell_size, 3, ground_height, tile_kind, LIGHTING_LIGHT};
    return gen_write_ground(root + L.folder, ground);
}
