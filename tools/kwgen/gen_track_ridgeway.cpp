// The full-size sample track "ridgeway": its ground. A 2049 x 2049 field
// of 2 ft cells (4096 ft across) holding the long course of
// tools/kwgen/track_layout.h (gen_course.cpp shapes it): a long start
// straight from a hardpack start pad into a wide first turn, tabletops,
// doubles and step-ups with their drops, a rhythm lane of five jumps and a
// stretch of whoops, every turn bermed. Grass round it over rolling ground
// that rises into banks; three tile kinds with generated textures, the
// shading by the game's own formula and a lighting file that shares Rabbit
// Hill's sky. Written with the game's own terrain saver, from integer
// hashing only, so the bytes are the same on every run.

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/track_layout.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

const TrackLayout &L = ridgeway_layout;

float ground_height(float x, float z)
{
    return gen_course_height(&L, x, z);
}

int tile_kind(float x, float z)
{
    return gen_course_tile(&L, x, z, 1);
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
