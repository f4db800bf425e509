// The full-size sample track "ridgeway": its ground. A 2049 x 2049 field of
// 2 ft cells (4096 ft across) with a 60 ft wide dirt loop of 4205 ft
// (tools/kwgen/track_layout.h): a long start straight from a hardpack
// start pad over a tabletop and a rhythm section of five jumps into the
// first turn, bermed; a back straight with a double jump and a stretch of
// whoops into the bermed last turn. Grass around it over rolling ground
// that rises toward the edges of the field; three tile kinds with generated
// textures, the shading by the game's own formula and a lighting file that
// shares Rabbit Hill's sky. Written with the game's own terrain saver, from
// integer hashing only, so the bytes are the same on every run.

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/ground_shapes.h"
#include "tools/kwgen/track_layout.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

const TrackLayout &L = ridgeway_layout;
const float BASE = 40.0f;  // height of the loop
enum { GRASS = 0, DIRT = 1, HARDPACK = 2 };

// Smooth value noise in [0, 1) on a lattice of spacing 1.
float value_noise(float x, float y, uint32_t seed)
{
    int ix = (int)floorf(x), iy = (int)floorf(y);
    float fx = smooth(x - (float)ix), fy = smooth(y - (float)iy);
    auto at = [&](int i, int j) {
        return (float)(mix((uint32_t)i, (uint32_t)j, seed) >> 8) / 16777216.0f;
    };
    float a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
    float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

// Where a map point lies relative to the loop: distance s along the lap,
// the signed offset from the centre line (positive outward), and which
// turn (0 on a straight) with the share of it done.
struct Place {
    float s, offset;
    int turn;
    float turn_t;
};

Place place_of(float x, float z)
{
    float straight = L.straight_x1 - L.straight_x0, turn = PI * L.turn_radius;
    Place p = {0, 0, 0, 0};
    if (x > L.straight_x1 || x < L.straight_x0) {
        bool far = x > L.straight_x1;
        float cx = far ? L.straight_x1 : L.straight_x0;
        float dx = x - cx, dz = z - L.mid_z;
        p.offset = sqrtf(dx * dx + dz * dz) - L.turn_radius;
        float a = far ? atan2f(dx, -dz) : atan2f(-dx, dz);
        p.turn = far ? 1 : 2;
        p.turn_t = clampf(a / PI, 0.0f, 1.0f);
        p.s = far ? straight + turn * p.turn_t : 2.0f * straight + turn + turn * p.turn_t;
    } else if (z < L.mid_z) {
        p.offset = (L.mid_z - L.turn_radius) - z;
        p.s = x - L.straight_x0;
    } else {
        p.offset = z - (L.mid_z + L.turn_radius);
        p.s = straight + turn + (L.straight_x1 - x);
    }
    return p;
}

const float TABLE_S = 420.0f;      // the tabletop, before the finish line
const float RHYTHM_S = 900.0f;     // five jumps, 70 ft apart
const float DOUBLE_S = 250.0f;     // from the start of the back straight
const float WHOOPS_S = 700.0f;     // ...and the whoops, 400 ft of them
const float WHOOPS_LEN = 400.0f;

float loop_height(const Place &p)
{
    float straight = L.straight_x1 - L.straight_x0, turn = PI * L.turn_radius;
    float back = straight + turn;
    float h = BASE;
    h += tabletop(p.s, TABLE_S, 40.0f, 50.0f, 4.0f);
    for (int k = 0; k < 5; k++)
        h += bump(p.s, RHYTHM_S + 70.0f * (float)k, 40.0f, k % 2 ? 3.5f : 3.0f);
    h += bump(p.s, back + DOUBLE_S, 40.0f, 4.0f);
    h += bump(p.s, back + DOUBLE_S + 60.0f, 40.0f, 4.0f);
    float w = p.s - (back + WHOOPS_S);
    if (w > 0.0f && w < WHOOPS_LEN)
        h += bump(fmodf(w, 20.0f), 0.0f, 20.0f, 0.6f);
    if (p.turn) {
        // The berm: banked up to 8 ft at the outer edge, eased in and out
        // over the ends of the turn.
        float ease = smooth(clampf(p.turn_t / 0.15f, 0.0f, 1.0f)) *
                     smooth(clampf((1.0f - p.turn_t) / 0.15f, 0.0f, 1.0f));
        float half = 0.5f * L.width;
        float across = clampf((p.offset + half) / (2.0f * half), 0.0f, 1.3f);
        h += 8.0f * ease * across * across;
    }
    return h;
}

// The ground away from the loop: rolling, rising toward the edges.
float field_height(float x, float z)
{
    float extent = layout_extent(&L);
    float dx = fabsf(x - extent / 2.0f), dz = fabsf(z - extent / 2.0f);
    float r = sqrtf(sqrtf(dx * dx * dx * dx + dz * dz * dz * dz));
    float rise = 60.0f * smooth(clampf((r - 1300.0f) / 500.0f, 0.0f, 1.0f));
    float roll = 8.0f * (value_noise(x / 300.0f, z / 300.0f, 41u) - 0.5f) +
                 2.0f * (value_noise(x / 60.0f, z / 60.0f, 43u) - 0.5f) +
                 0.5f * (value_noise(x / 16.0f, z / 16.0f, 47u) - 0.5f);
    return BASE + rise + roll;
}

float ground_height(float x, float z)
{
    Place p = place_of(x, z);
    float d = fabsf(p.offset);
    float loop = loop_height(p);
    // Past the edge the loop's surface runs out into the field over 30 ft.
    float t = smooth(clampf((d - 0.5f * L.width) / 30.0f, 0.0f, 1.0f));
    return loop + (field_height(x, z) - loop) * t;
}

int tile_kind(float x, float z)
{
    Place p = place_of(x, z);
    if (fabsf(p.offset) > 0.5f * L.width + 2.0f)
        return GRASS;
    if (p.turn == 0 && p.s >= L.pad_s0 && p.s <= L.pad_s1)
        return HARDPACK;
    return DIRT;
}

const char LIGHTING_LIGHT[] =
    "sun_vector [ 0.35 0.75 -0.55 ]\n"
    "sun_color [ 1.0 0.94 0.82 ]\n"
    "ambient [ 0.44 0.46 0.52 ]\n"
    "global_ambient [ 0.2 0.2 0.22 ]\n";

const char LIGHTING_REST[] =
    "fog [ 0.8 0.84 0.89 ] 0.0004\n"
    "sky_n @rabbithill/sky_n.png\n"
    "sky_e @rabbithill/sky_e.png\n"
    "sky_s @rabbithill/sky_s.png\n"
    "sky_w @rabbithill/sky_w.png\n"
    "sky_u @rabbithill/sky_u.png\n"
    "sky_env @rabbithill/sky_env.png\n"
    "flare_element [ 0 1 ] [ 1 0.95 0.8 ] 0.08 @roost.png\n"
    "flare_vector [ 0.35 0.75 -0.55 ]\n"
    "near_plane 0.25\n"
    "far_plane 6000\n";

const char TILEINFO[] =
    "texture @ridgeway/grass.png\n"
    "friction 0.7 2\n"
    "friction 0.6 40\n"
    "roll_resist 9 22 1\n"
    "erode_depth 0.5\n"
    "addtile\n"
    "texture @ridgeway/dirt.png\n"
    "friction 1.0 2\n"
    "friction 0.9 30\n"
    "friction 0.8 80\n"
    "roll_resist 5 15 1\n"
    "roost count=12 size=0.3 grow=3 texture=@rabbithill/roost.png r=140 g=110 b=80 "
    "fade_a=-300\n"
    "addtile\n"
    "texture @ridgeway/hardpack.png\n"
    "friction 1.1 2\n"
    "friction 1.0 60\n"
    "roll_resist 4 12 1\n"
    "erode_depth 0.25\n"
    "addtile\n";

}  // namespace

float gen_ridgeway_ground_height(float x, float z)
{
    return ground_height(x, z);
}

int gen_track_ridgeway(const std::string &root)
{
    std::string folder = root + L.folder;
    std::string dir = folder + "/";
    fs_make_folders(dir.c_str());
    static const float grass[3] = {76, 114, 50}, grass_fleck[3] = {56, 88, 36};
    static const float dirt[3] = {122, 90, 62}, dirt_fleck[3] = {92, 80, 70};
    static const float hard[3] = {150, 128, 100}, hard_fleck[3] = {116, 106, 96};
    if (!gen_write_file(dir + "grass.png", gen_ground_png(grass, 0.18f, 0.06f, grass_fleck, 51u)) ||
        !gen_write_file(dir + "dirt.png", gen_ground_png(dirt, 0.14f, 0.03f, dirt_fleck, 53u)) ||
        !gen_write_file(dir + "hardpack.png", gen_ground_png(hard, 0.07f, 0.015f, hard_fleck, 59u)) ||
        !gen_write_file(dir + "tileinfo", gen_text(TILEINFO)) ||
        !gen_write_file(dir + "lighting",
                        gen_text(std::string(LIGHTING_LIGHT) + LIGHTING_REST)))
        return 0;

    const GenGround ground = {L.size_exp, L.cell_size, 3, ground_height, tile_kind,
                              LIGHTING_LIGHT};
    return gen_write_ground(folder, ground);
}
