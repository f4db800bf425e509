// The sample tracks' objects and timing: start gates and checkpoints laid
// along each track's loop (tools/kwgen/track_layout.h), hay bales and a
// judges' tower with their models, textures and shapes, trees and crowd
// banners as billboards, the flaggers, the minimap and "desc"; and the
// assets the track loader asks for in the data folder itself (the start
// gate, the dirt particle, the sky box).

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

#include "core/files.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/track_layout.h"
#include "tools/kwgen/writers_image.h"
#include "tools/kwgen/writers_model.h"
#include "tools/kwgen/writers_shape.h"
#include "tools/kwgen/writers_texture.h"

namespace {

// ---------------------------------------------------------------- numbers

// A small deterministic generator (xorshift), the same on every machine.
struct GenRandom {
    uint32_t x;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    float unit() { return (float)(next() >> 8) / 16777216.0f; }  // [0, 1)
};

std::string fmt(const char *format, ...) KW_PRINTF(1, 2);
std::string fmt(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// ---------------------------------------------------------------- images

struct Image {
    int width, height;
    std::vector<unsigned char> rgba;  // rows top to bottom

    Image(int w, int h) : width(w), height(h), rgba((size_t)w * h * 4, 0) {}
    unsigned char *at(int x, int y) { return &rgba[((size_t)y * width + x) * 4]; }
    void set(int x, int y, int r, int g, int b, int a = 255)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        unsigned char *p = at(x, y);
        p[0] = (unsigned char)r, p[1] = (unsigned char)g, p[2] = (unsigned char)b;
        p[3] = (unsigned char)a;
    }
    void fill_rect(int x0, int y0, int x1, int y1, int r, int g, int b, int a = 255)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                set(x, y, r, g, b, a);
    }
    void fill_disc(float cx, float cy, float radius, int r, int g, int b, int a = 255)
    {
        for (int y = (int)(cy - radius); y <= (int)(cy + radius) + 1; y++)
            for (int x = (int)(cx - radius); x <= (int)(cx + radius) + 1; x++)
                if ((x + 0.5f - cx) * (x + 0.5f - cx) + (y + 0.5f - cy) * (y + 0.5f - cy) <=
                    radius * radius)
                    set(x, y, r, g, b, a);
    }
};

GenBytes png_bytes(const Image &image, bool alpha)
{
    std::vector<unsigned char> rows;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        rows.insert(rows.end(), &image.rgba[i], &image.rgba[i] + 3);
        if (alpha)
            rows.push_back(image.rgba[i + 3]);
    }
    KwgenPng p = {};
    p.width = image.width;
    p.height = image.height;
    p.colour_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    p.bit_depth = 8;
    p.rows = rows.data();
    std::string out = kwgen_encode_png(&p);
    return GenBytes(out.begin(), out.end());
}

GenBytes ppm_bytes(const Image &image)
{
    std::vector<unsigned char> rgb;
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        rgb.insert(rgb.end(), &image.rgba[i], &image.rgba[i] + 3);
    return gen_text(kwgen_encode_ppm(rgb.data(), image.width, image.height));
}

// Noise over a base colour, for surfaces such as straw and planks.
void speckle(Image *image, GenRandom *rnd, int r, int g, int b, int spread)
{
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++) {
            int d = (int)(rnd->unit() * (float)(2 * spread + 1)) - spread;
            auto c = [d](int v) { return v + d < 0 ? 0 : v + d > 255 ? 255 : v + d; };
            image->set(x, y, c(r), c(g), c(b));
        }
}

// ---------------------------------------------------------------- models

// An axis-aligned box from (x0, y0, z0) to (x1, y1, z1) in a part of its
// own, every face with the whole texture.
void add_box(KwgenMesh *mesh, const KwgenMaterial &material, float x0, float y0, float z0,
             float x1, float y1, float z1)
{
    kwgen_mesh_begin_part(mesh, material);
    kwgen_mesh_box(mesh, kwgen_frame_at((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2), x1 - x0,
                   y1 - y0, z1 - z0, KWGEN_UV_ALL);
}

GenBytes qx_bytes(const KwgenMesh &mesh)
{
    return gen_text(kwgen_encode_qx(&mesh));
}

GenBytes shape_bytes(const std::vector<CollisionSphere> &spheres)
{
    return gen_text(kwgen_encode_shape(spheres.data(), (int)spheres.size()));
}

CollisionSphere sphere(float x, float y, float z, float radius)
{
    return {x, y, z, radius, 0.6f, 20000.0f, 2000.0f};
}

// ---------------------------------------------------------------- output

struct Output {
    std::string dir;  // the game folder, ends in '/'
    bool ok = true;

    void write(const std::string &name, const GenBytes &bytes)
    {
        if (!ok)
            return;
        std::string path = dir + name;
        size_t slash = path.rfind('/');
        fs_make_folders(path.substr(0, slash + 1).c_str());
        if (bytes.empty() || !gen_write_file(path, bytes))
            ok = false;
    }
    void text(const std::string &name, const std::string &text) { write(name, gen_text(text)); }
};

// ---------------------------------------------------------------- shared assets

void write_statue_assets(Output *out)
{
    GenRandom rnd{0x6b617962u};

    // Hay bale: 4 ft long (local x), 2.5 ft high and deep.
    KwgenMesh bale;
    add_box(&bale, kwgen_material(4.0f, 1, 1, 1), -2.0f, 0.0f, -1.25f, 2.0f, 2.5f, 1.25f);
    out->write("objects/haybale.qx", qx_bytes(bale));
    Image straw(64, 64);
    speckle(&straw, &rnd, 205, 175, 90, 30);
    for (int y = 6; y < 64; y += 16)
        straw.fill_rect(0, y, 64, y + 2, 150, 110, 50);  // the strings
    out->write("objects/haybale.png", png_bytes(straw, false));
    out->write("objects/haybale.shp",
               shape_bytes({sphere(-1.25f, 1.25f, 0, 1.25f), sphere(0, 1.25f, 0, 1.25f),
                            sphere(1.25f, 1.25f, 0, 1.25f)}));

    // Judges' tower: a post, a cabin on top and its roof.
    KwgenMesh tower;
    add_box(&tower, kwgen_material(16.0f, 1, 1, 1), -1.5f, 0.0f, -1.5f, 1.5f, 14.0f, 1.5f);
    add_box(&tower, kwgen_material(16.0f, 1, 1, 1), -4.0f, 14.0f, -4.0f, 4.0f, 20.0f, 4.0f);
    add_box(&tower, kwgen_material(16.0f, 0.6f, 0.25f, 0.2f), -4.75f, 20.0f, -4.75f, 4.75f,
            20.75f, 4.75f);
    out->write("objects/tower.qx", qx_bytes(tower));
    Image planks(64, 64);
    speckle(&planks, &rnd, 150, 105, 60, 18);
    for (int x = 0; x < 64; x += 8)
        planks.fill_rect(x, 0, x + 1, 64, 90, 60, 30);
    planks.fill_rect(20, 10, 44, 30, 40, 60, 90);  // a window
    out->write("objects/tower.png", png_bytes(planks, false));
    out->write("objects/tower.shp",
               shape_bytes({sphere(0, 2.0f, 0, 2.0f), sphere(0, 6.0f, 0, 2.0f),
                            sphere(0, 10.0f, 0, 2.0f), sphere(0, 17.0f, 0, 5.0f)}));
}

// A figure standing on the bottom edge of a 32 x 64 sprite: body colour,
// and what it holds (0 nothing, 1 a board up, 2 a board down, 3 a flag).
Image figure(int r, int g, int b, int holds, int step)
{
    Image im(32, 64);
    im.fill_disc(16, 10, 5, 230, 190, 160);            // head
    im.fill_rect(11, 16, 21, 40, r, g, b);             // body
    int lean = step == 1 ? 3 : step == 2 ? -3 : 0;
    im.fill_rect(11 + lean, 40, 15 + lean, 64, 40, 40, 70);  // legs
    im.fill_rect(17 - lean, 40, 21 - lean, 64, 40, 40, 70);
    if (holds == 1) {
        im.fill_rect(20, 2, 22, 20, 90, 60, 30);
        im.fill_rect(20, 0, 32, 10, 250, 250, 250);
        im.fill_rect(23, 2, 30, 8, 20, 20, 20);
    } else if (holds == 2) {
        im.fill_rect(20, 24, 32, 34, 250, 250, 250);
    } else if (holds == 3) {
        im.fill_rect(21, 4, 22, 26, 90, 60, 30);
        im.fill_rect(22, 4, 32, 12, 255, 220, 0);
    }
    return im;
}

// A lap board: a post with a board, its face in a colour or a pattern.
Image board(int kind)
{
    Image im(32, 64);
    im.fill_rect(15, 28, 17, 64, 90, 60, 30);
    for (int y = 0; y < 28; y++)
        for (int x = 0; x < 32; x++) {
            bool check = ((x / 4) + (y / 4)) % 2 == 0;
            switch (kind) {
            case 0: im.set(x, y, 240, 240, 240); break;                   // lap count
            case 1: im.set(x, y, 40, 120, 220); break;                    // halfway
            case 2: im.set(x, y, 250, 250, 250); break;                   // last lap
            default: im.set(x, y, check ? 250 : 10, check ? 250 : 10, check ? 250 : 10);
            }
        }
    if (kind == 2)
        im.fill_rect(8, 8, 24, 20, 220, 20, 20);
    return im;
}

void write_sprite_assets(Output *out)
{
    GenRandom rnd{0x74726565u};

    // Tree: trunk and a round crown on a transparent background.
    Image tree(64, 128);
    tree.fill_rect(28, 80, 36, 128, 100, 70, 40);
    for (int k = 0; k < 40; k++) {
        float cx = 32 + (rnd.unit() - 0.5f) * 30, cy = 50 + (rnd.unit() - 0.5f) * 50;
        int shade = (int)(rnd.unit() * 50);
        tree.fill_disc(cx, cy, 10 + rnd.unit() * 8, 30 + shade, 100 + shade, 30 + shade / 2);
    }
    out->write("sprites/tree.png", png_bytes(tree, true));

    // Crowd: a row of heads and shirts behind a fence.
    Image crowd(128, 64);
    for (int k = 0; k < 24; k++) {
        float cx = 3 + k * 5.3f + rnd.unit() * 2, cy = 18 + rnd.unit() * 6;
        // One draw a statement: the order of a call's arguments is open.
        int r = (int)(rnd.unit() * 255);
        int g = (int)(rnd.unit() * 255);
        int b = (int)(rnd.unit() * 255);
        crowd.fill_rect((int)cx - 3, (int)cy + 4, (int)cx + 4, 52, r, g, b);
        crowd.fill_disc(cx, cy, 3.5f, 225, 185, 150);
    }
    crowd.fill_rect(0, 44, 128, 64, 200, 200, 200);
    for (int x = 0; x < 128; x += 16)
        crowd.fill_rect(x, 44, x + 2, 64, 120, 120, 120);
    out->write("sprites/crowd.png", png_bytes(crowd, true));

    // Banner: a cloth on two posts, the ground showing between them below
    // it; white, so that a colour prefix tints the cloth.
    Image banner(128, 64);
    banner.fill_rect(0, 0, 128, 36, 250, 250, 250);
    banner.fill_rect(6, 4, 122, 32, 200, 200, 200);
    banner.fill_rect(0, 34, 128, 36, 60, 60, 60);
    banner.fill_rect(2, 0, 6, 64, 90, 60, 30);
    banner.fill_rect(122, 0, 126, 64, 90, 60, 30);
    out->write("sprites/banner.png", png_bytes(banner, true));

    // The start flagger: waiting, board up, board held, walking, gone aside.
    out->write("sprites/flagger-wait.png", png_bytes(figure(200, 30, 30, 2, 0), true));
    out->write("sprites/flagger-up.png", png_bytes(figure(200, 30, 30, 1, 0), true));
    out->write("sprites/flagger-hold.png", png_bytes(figure(200, 30, 30, 1, 0), true));
    out->write("sprites/flagger-walk.png", png_bytes(figure(200, 30, 30, 2, 1), true));
    out->write("sprites/flagger-away.png", png_bytes(figure(200, 30, 30, 0, 2), true));
    // The lap board and the corner flaggers.
    out->write("sprites/lapboard.png", png_bytes(board(0), true));
    out->write("sprites/lapboard-half.png", png_bytes(board(1), true));
    out->write("sprites/lapboard-last.png", png_bytes(board(2), true));
    out->write("sprites/lapboard-finish.png", png_bytes(board(3), true));
    out->write("sprites/marshal.png", png_bytes(figure(250, 130, 0, 0, 0), true));
    out->write("sprites/marshal-wave.png", png_bytes(figure(250, 130, 0, 3, 0), true));
}

void write_root_assets(Output *out)
{
    // A soft clod of dirt for the particles.
    Image roost(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            float d = std::hypot(x + 0.5f - 16.0f, y + 0.5f - 16.0f) / 16.0f;
            int a = d >= 1.0f ? 0 : (int)(255.0f * (1.0f - d * d));
            roost.set(x, y, 120, 90, 60, a);
        }
    out->write("roost.png", png_bytes(roost, true));

    // The sky box: a blue gradient on the four sides, brightest at the
    // horizon (the bottom rows), a plain zenith and a pale reflection map.
    static const char *const sides[] = {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm"};
    for (int s = 0; s < 4; s++) {
        Image side(128, 128);
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) {
                float t = (float)y / 127.0f;
                side.set(x, y, (int)(70 + 130 * t), (int)(120 + 100 * t), (int)(200 + 50 * t));
            }
        // A band of distant hills along the bottom, a different one per side.
        for (int x = 0; x < 128; x++) {
            int h = 8 + (int)(6.0f * (1.0f + std::sin((float)x / 9.0f + (float)s * 1.7f)));
            side.fill_rect(x, 128 - h, x + 1, 128, 70, 110 - s * 5, 60);
        }
        out->write(sides[s], ppm_bytes(side));
    }
    Image up(64, 64);
    up.fill_rect(0, 0, 64, 64, 70, 120, 200);
    out->write("sky-u.ppm", ppm_bytes(up));
    Image env(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            env.set(x, y, 150 + y, 170 + y, 200 + y / 2);
    out->write("sky-env.ppm", ppm_bytes(env));
}

// ---------------------------------------------------------------- per track

// The banners stand this far behind the foot of the banks' line of hay
// bales, at least this far from the riding surface (past the ground's blend
// into the field).
const float BANNER_BEHIND = 5.0f, BANNER_CLEAR = 25.0f;

// Heading angle of a thing whose local x axis lies along (dx, dz).
float along(float dx, float dz)
{
    return std::atan2(-dz, dx);
}

struct TrackWriter {
    const TrackLayout *layout;
    float length;
    float extent;
    float half;  // half the course's width
    Output *out;
    std::string folder;

    TrackWriter(const TrackLayout *l, Output *o) : layout(l), out(o)
    {
        length = layout_length(l);
        extent = layout_extent(l);
        half = l->width * 0.5f;
        folder = std::string(l->folder) + "/";
    }

    // The point at s moved across the track by offset (along layout_outward).
    LayoutPoint place(float s, float offset, LayoutPoint *dir) const
    {
        LayoutPoint p;
        layout_at(layout, s, &p, dir);
        LayoutPoint n = layout_outward(layout, s);
        return {p.x + n.x * offset, p.z + n.z * offset};
    }
    // Clear of the riding surface by margin, wherever the course is nearest.
    bool clear_of_track(float x, float z, float margin) const
    {
        LayoutPlace p = layout_place(layout, x, z);
        return !p.piece || p.distance >= layout_half_width(layout, p.s) + margin;
    }
    bool on_field(float x, float z, float margin) const
    {
        return x >= margin && z >= margin && x <= extent - margin && z <= extent - margin;
    }
    // 1 or -1: the side of layout_outward that is the outside of the arc
    // at s; 0 on a straight.
    float outside_at(float s) const
    {
        const CoursePiece &p = layout_piece(layout, layout_wrap(layout, s));
        return p.turn > 0.0f ? 1.0f : p.turn < 0.0f ? -1.0f : 0.0f;
    }

    // The start gates: one row across the start area, the first gates in
    // the middle and the next ones alternately right and left of them. The
    // checkpoints: evenly spaced from the finish line, each facing the way
    // the riders go, wide enough for the riding surface there. Both laps
    // visit every checkpoint once and end at the finish line, with a switch
    // point at every other gate and at the finish.
    void timing_gates()
    {
        std::string t = "startinggate:\n";
        for (int k = 0; k < layout->gate_count; k++) {
            float offset = layout_gate_offset(layout, k);
            LayoutPoint d, p = place(layout->gate_s, offset, &d);
            float a = std::atan2(-d.x, -d.z);  // riders face (-sin a, -cos a) = d
            t += fmt("[%f %f %f] %f\n", p.x, 0.0, p.z, a);
        }
        t += "checkpoints:\n";
        int count = layout->checkpoint_count;
        for (int k = 0; k < count; k++) {
            float s = layout->finish_s + length * (float)k / (float)count;
            LayoutPoint d, c = place(s, 0, &d);
            float radius = layout_half_width(layout, s) + 12.0f;
            t += fmt("%f [%f %f %f] [%f %f %f]\n", radius, c.x, 0.0, c.z, d.x, 0.0, d.z);
        }
        std::string lap;
        for (int k = 1; k <= count; k++) {
            int gate = k % count;
            bool switch_point = gate == 0 || k % 2 == 0;
            lap += fmt("%d ", gate + (switch_point ? 0 : 100000));
        }
        t += "firstlap:\n" + lap + "\nnormallap:\n" + lap + "\n";
        out->text(folder + "timing_gates", t);
    }

    // Calls at(x, z, heading) for every place along a rectangle round the
    // field, margin short of the foot of the banks, step apart (a negative
    // margin lies on the banks).
    template <typename At> void round_the_field(float margin, float step, At at) const
    {
        const CoursePath &path = layout_path(layout);
        float m = gen_course_bank_margin(layout) - margin;
        const float x0 = path.min_x - m, x1 = path.max_x + m, z0 = path.min_z - m,
                    z1 = path.max_z + m;
        const LayoutPoint corners[] = {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
        for (int side = 0; side < 4; side++) {
            LayoutPoint a = corners[side], b = corners[(side + 1) % 4];
            float length = std::hypot(b.x - a.x, b.z - a.z);
            for (float u = 0.0f; u < length; u += step)
                at(a.x + (b.x - a.x) * u / length, a.z + (b.z - a.z) * u / length,
                   along(b.x - a.x, b.z - a.z));
        }
    }

    // Hay bales in a line along the foot of the banks all round the field,
    // a tower beside the start straight.
    void statues()
    {
        std::string t;
        round_the_field(4.0f, 20.0f, [&](float x, float z, float heading) {
            if (!on_field(x, z, 8.0f) || !clear_of_track(x, z, 10.0f))
                return;
            t += fmt("[%f %f %f] %f @objects/haybale.qx @objects/haybale.png "
                     "@objects/haybale.shp\n",
                     x, 0.0, z, heading);
        });
        float s = layout->gate_s + 40.0f;
        LayoutPoint d, p = place(s, -(layout_half_width(layout, s) + 24.0f), &d);
        t += fmt("[%f %f %f] %f @objects/tower.qx @objects/tower.png @objects/tower.shp\n", p.x,
                 0.0, p.z, along(d.x, d.z));
        out->text(folder + "statues", t);
    }

    // Trees all over the field away from the track and in lines along the
    // straights, tinted banners all round behind the hay bales and a crowd
    // on the grass beside the start straight.
    void billboards()
    {
        GenRandom rnd{0x62696c6cu ^ (uint32_t)layout->size_exp};
        std::string t;
        int trees = (int)(extent * extent / 4000.0f);
        for (int k = 0; k < trees; k++) {
            float x = rnd.unit() * extent, z = rnd.unit() * extent;
            float size = 18.0f + rnd.unit() * 16.0f;
            if (!clear_of_track(x, z, 22.0f) || !on_field(x, z, 10.0f))
                continue;
            t += fmt("[%f %f %f] %f %f @sprites/tree.png\n", x, -0.5, z, size, 0.5);
        }
        for (float s = 0.0f; s < length; s += 55.0f) {
            if (outside_at(s) != 0.0f)
                continue;
            for (float side : {-1.0f, 1.0f}) {
                float off = side * (layout_half_width(layout, s) + 30.0f + rnd.unit() * 12.0f);
                float size = 20.0f + rnd.unit() * 14.0f;
                LayoutPoint d, p = place(s, off, &d);
                if (!clear_of_track(p.x, p.z, 22.0f) || !on_field(p.x, p.z, 10.0f))
                    continue;
                t += fmt("[%f %f %f] %f %f @sprites/tree.png\n", p.x, -0.5, p.z, size, 0.5);
            }
        }
        // The banners stand on their posts behind the hay bales, at the foot
        // of the banks where no one rides, the posts a little into the
        // ground; the crowd stands well clear of the start straight.
        static const char *const tints[] = {"#e03020#", "#2060e0#", "#f0c020#", "#30a040#"};
        int k = 0;
        round_the_field(-BANNER_BEHIND, 40.0f, [&](float x, float z, float) {
            if (!on_field(x, z, 10.0f) || !clear_of_track(x, z, BANNER_CLEAR))
                return;
            t += fmt("[%f %f %f] %f %f %s@sprites/banner.png\n", x, -0.4, z, 5.0, 2.0,
                     tints[k++ % 4]);
        });
        for (float s = layout->gate_s + 20.0f; s < layout->gate_s + layout->funnel_length;
             s += 16.0f) {
            LayoutPoint d, c = place(s, -(layout_half_width(layout, s) + BANNER_CLEAR + 10.0f), &d);
            if (clear_of_track(c.x, c.z, BANNER_CLEAR) && on_field(c.x, c.z, 10.0f))
                t += fmt("[%f %f %f] %f %f @sprites/crowd.png\n", c.x, 0.0, c.z, 6.0, 2.0);
        }
        out->text(folder + "billboards", t);
    }

    // The start flagger stands in front of the gates and walks off to the
    // side; the lap board stands at the finish line; a marshal watches
    // every other gate.
    void flaggers()
    {
        LayoutPoint d;
        float s = layout->gate_s + 8.0f;
        LayoutPoint from = place(s, 0.0f, &d),
                    to = place(s, -(layout_half_width(layout, s) + 6.0f), &d);
        std::string t = fmt("[%f %f %f] [%f %f %f] %f %f %f\n", from.x, 0.0, from.z, to.x, 0.0,
                            to.z, 6.0, 0.5, 1.5);
        t += "@sprites/flagger-wait.png @sprites/flagger-up.png @sprites/flagger-hold.png "
             "@sprites/flagger-walk.png @sprites/flagger-away.png\n";
        LayoutPoint f = place(layout->finish_s, -(layout_half_width(layout, layout->finish_s) + 5.0f), &d);
        t += fmt("[%f %f %f] %f %f\n", f.x, 0.0, f.z, 7.0, 0.5);
        t += "@sprites/lapboard.png @sprites/lapboard-half.png @sprites/lapboard-last.png "
             "@sprites/lapboard-finish.png\n";
        int count = layout->checkpoint_count;
        for (int k = 1; k < count; k += 2) {
            // A little before gate k, watching it and the gate before, on
            // the inside of a turn.
            float at = layout->finish_s + length * (float)k / (float)count - 25.0f;
            float side = outside_at(at) != 0.0f ? -outside_at(at) : 1.0f;
            LayoutPoint q = place(at, side * (layout_half_width(layout, at) + 5.0f), &d);
            if (!clear_of_track(q.x, q.z, 2.0f))
                continue;
            t += fmt("[%f %f %f] %f %f %d %d -1 -1 @sprites/marshal.png "
                     "@sprites/marshal-wave.png\n",
                     q.x, 0.0, q.z, 6.0, 0.5, k, k - 1);
        }
        out->text(folder + "flaggers", t);
    }

    // The minimap: the loop in white on a transparent square, x to the
    // right and z downwards, 256 pixels for the field's side.
    void minimap()
    {
        const int side = 256;
        Image map(side, side);
        float scale = (float)side / extent;
        float r = std::max(1.5f, half * scale);
        LayoutPoint d;
        for (float s = 0; s < length; s += 1.0f) {
            LayoutPoint p = place(s, 0, &d);
            map.fill_disc(p.x * scale, p.z * scale, r + 1.0f, 30, 30, 30, 200);
        }
        for (float s = 0; s < length; s += 1.0f) {
            LayoutPoint p = place(s, 0, &d);
            map.fill_disc(p.x * scale, p.z * scale, r, 240, 240, 240, 230);
        }
        // The start area and the gates' line.
        for (float s = layout->gate_s - 20.0f; s < layout->gate_s + 40.0f; s += 1.0f) {
            float w = layout_half_width(layout, s);
            for (float o = -w; o <= w; o += 2.0f) {
                LayoutPoint p = place(s, o, &d);
                map.fill_disc(p.x * scale, p.z * scale, 0.8f, 240, 240, 240, 230);
            }
        }
        LayoutPoint f = place(layout->finish_s, 0, &d);
        map.fill_disc(f.x * scale, f.z * scale, r + 1.0f, 255, 40, 40, 255);
        out->write(folder + "map.png", png_bytes(map, true));
    }

    void write_all()
    {
        timing_gates();
        statues();
        billboards();
        flaggers();
        minimap();
        out->text(folder + "desc", std::string(layout->title) + "\n");
    }
};

}  // namespace

int gen_track_objects(const std::string &dir)
{
    Output out{dir};
    write_statue_assets(&out);
    write_sprite_assets(&out);
    write_root_assets(&out);
    for (const TrackLayout *layout : {&rabbithill_layout, &burrow_layout, &ridgeway_layout}) {
        TrackWriter w(layout, &out);
        w.write_all();
    }
    return out.ok ? 1 : 0;
}
