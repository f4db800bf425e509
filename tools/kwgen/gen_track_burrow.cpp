// The middle sample track "burrow": its ground. A 513 x 513 field of 2.5 ft
// cells holding the winding course of tools/kwgen/track_layout.h in a
// grassy bowl (gen_course.cpp shapes it); two tile kinds with generated
// textures, the shading by the game's own formula, and a lighting file
// that leaves the sky to the data folder's default images. Written with
// the game's own terrain saver, so the bytes are the same on every run.

#include <math.h>
#include <png.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/ground_shapes.h"
#include "tools/kwgen/track_layout.h"
#include "tools/kwgen/writers_image.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

const TrackLayout &L = burrow_layout;

// A 64 x 64 ground texture: the base colour with a fine grain.
GenBytes ground_png(const unsigned char base[3], int grain, uint32_t seed)
{
    const int side = 64;
    std::vector<unsigned char> rows((size_t)side * side * 3);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int d = (int)(mix((uint32_t)x, (uint32_t)y, seed) % (uint32_t)(2 * grain + 1)) - grain;
            for (int k = 0; k < 3; k++)
                rows[((size_t)y * side + x) * 3 + k] =
                    (unsigned char)clampf((float)(base[k] + d), 0.0f, 255.0f);
        }
    KwgenPng p;
    memset(&p, 0, sizeof p);
    p.width = p.height = side;
    p.colour_type = PNG_COLOR_TYPE_RGB;
    p.bit_depth = 8;
    p.rows = rows.data();
    std::string bytes = kwgen_encode_png(&p);
    return GenBytes(bytes.begin(), bytes.end());
}

float ground_height(float x, float z)
{
    return gen_course_height(&L, x, z);
}

// The lines that light the ground, then the rest of the lighting file.
const char LIGHTING_LIGHT[] =
    "sun_vector [ -0.3 0.9 0.45 ]\n"
    "sun_color [ 1.0 0.93 0.8 ]\n"
    "ambient [ 0.45 0.45 0.5 ]\n";
const char LIGHTING_REST[] =
    "flare_element [ 0 1 ] [ 1 0.95 0.8 ] 0.08 @roost.png\n"
    "flare_element [ 0 -0.5 ] [ 0.5 0.5 0.7 ] 0.04 @roost.png\n"
    "flare_vector [ -0.3 0.9 0.45 ]\n";

const char TILEINFO[] =
    "texture @burrow/grass.png\n"
    "friction 0.7 2\n"
    "friction 0.6 40\n"
    "roll_resist 9 22 1\n"
    "addtile\n"
    "texture @burrow/dirt.png\n"
    "friction 1.0 2\n"
    "friction 0.85 50\n"
    "roll_resist 5 15 1\n"
    "roost count=10 size=0.3 r=130 g=100 b=70\n"
    "addtile\n";

// The tile kinds: dirt on the course, grass elsewhere.
int tile_kind(float x, float z)
{
    return gen_course_tile(&L, x, z, 0);
}

}  // namespace

int gen_track_burrow(const std::string &root)
{
    std::string folder = root + L.folder;
    std::string dir = folder + "/";
    fs_make_folders(dir.c_str());
    static const unsigned char grass[3] = {80, 118, 52}, dirt[3] = {134, 100, 70};
    if (!gen_write_file(dir + "grass.png", ground_png(grass, 14, 3u)) ||
        !gen_write_file(dir + "dirt.png", ground_png(dirt, 10, 5u)) ||
        !gen_write_file(dir + "tileinfo", gen_text(TILEINFO)) ||
        !gen_write_file(dir + "lighting",
                        gen_text(std::string(LIGHTING_LIGHT) + LIGHTING_REST)))
        return 0;

    const GenGround ground = {L.size_exp, L.cell_size, 2, ground_height, tile_kind,
                              LIGHTING_LIGHT};
    return gen_write_ground(folder, ground);
}
