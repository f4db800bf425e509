// The "decals" file of a track on a small flat field; a second part is the
// image "t/d.ppm" that decals may name.
#include <string.h>

#include <vector>

#include "core/stream.h"
#include "fuzz_support.h"
#include "world/decals.h"
#include "world/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    std::string name = fuzz_put("t/decals", parts[0]);
    if (parts.size() > 1)
        fuzz_put("t/d.ppm", parts[1]);
    static std::vector<float> heights(129 * 129, 0.0f);
    static std::vector<unsigned char> tiles(64 * 64, 0);
    static Terrain terrain;
    memset(&terrain, 0, sizeof terrain);
    terrain.heights = heights.data();
    terrain.tilemap = tiles.data();
    terrain.size_exp = 6;
    terrain.grid_size = 129;
    terrain.cell_size = 2.0f;
    terrain.tile_world_size = 4.0f;
    terrain.extent = 256.0f;
    terrain.tile_count = 1;
    terrain.change_counter = 1;
    terrain_decals_init(&terrain);
    if (Stream *s = fs_open(name.c_str(), "rb")) {
        terrain_read_decals(&terrain, s);
        fs_close(s);
    }
    terrain_decals_free(&terrain);
    fuzz_collect();
    fuzz_clear();
    return 0;
}
