// The tracks' ground, as the three track writers share it: the height field
// sampled from a track's height function and rounded to the heights the
// game reads back, the tile map from its tile function, the shading by the
// game's own formula under the track's sun, and the game's terrain saver.

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/kwgen/gen.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

// Applies lighting-file lines ("key value" a line) to the game's lighting
// record, so the shading uses exactly what the game reads.
void apply_light(const char *lines)
{
    track_lighting_reset();
    std::string text = lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        track_lighting_apply(line.substr(0, space).c_str(), line.c_str() + space + 1);
    }
    track_lighting_limit(&track_world.track_lighting);
}

}  // namespace

int gen_write_ground(const std::string &folder, const GenGround &g)
{
    const int n = g.size_exp, grid = (1 << (n + 1)) + 1, tiles = 1 << n;
    const float c = g.cell_size;
    std::vector<float> heights((size_t)grid * grid);
    for (int j = 0; j < grid; j++)
        for (int i = 0; i < grid; i++)
            heights[i + (size_t)grid * j] = g.height((float)i * c, (float)j * c);
    float lo = heights[0], hi = heights[0];
    for (float h : heights) {
        lo = fminf(lo, h);
        hi = fmaxf(hi, h);
    }
    // Shade the heights the game reads back from the 16-bit samples.
    for (float &h : heights)
        h = lo + (hi - lo) * (float)terrain_height_quantum(h, lo, hi) / 65535.0f;
    std::vector<unsigned char> shading((size_t)grid * grid * 3), shadows((size_t)grid * grid);
    std::vector<unsigned char> tilemap((size_t)tiles * tiles);
    for (int tz = 0; tz < tiles; tz++)
        for (int tx = 0; tx < tiles; tx++)
            tilemap[tx + (size_t)tiles * tz] = (unsigned char)g.tile(
                ((float)tx + 0.5f) * 2.0f * c, ((float)tz + 0.5f) * 2.0f * c);

    std::unique_ptr<Terrain> t(new Terrain());
    t->heights = heights.data();
    t->shading = shading.data();
    t->shadows = shadows.data();
    t->tilemap = tilemap.data();
    t->size_exp = n;
    t->grid_size = grid;
    t->cell_size = c;
    t->tile_world_size = 2.0f * c;
    t->extent = c * (float)(grid - 1);
    t->lowest = lo;
    t->highest = hi;
    t->tile_count = g.tile_count;
    apply_light(g.light);
    terrain_update_shading(t.get(), 0, 0, grid - 1, grid - 1);
    int ok = terrain_save(t.get(), folder.c_str());
    track_lighting_reset();
    return ok;
}
