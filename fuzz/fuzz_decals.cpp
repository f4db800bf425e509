// The "decals" file of a track on a small flat field; a second part is the
// image "t/d.ppm" that decals may name.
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
    static Terrain terrain;
    fuzz_flat_terrain(&terrain, 0.0f);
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
