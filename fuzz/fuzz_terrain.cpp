// A whole terrain load from a track folder. The input's parts are, in
// order: "terrain.hf", "terrain.png", "shadingx2.ppm", "shadows.pgm",
// "tileinfo", "texturelist", "tilemap" and "decals"; an empty part leaves
// that file out.
#include <string.h>

#include "fuzz_support.h"
#include "world/terrain.h"
#include "world/terrain_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const files[] = {"terrain.hf", "terrain.png", "shadingx2.ppm",
                                        "shadows.pgm", "tileinfo",   "texturelist",
                                        "tilemap",     "decals"};
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 8);
    for (size_t i = 0; i < parts.size(); i++)
        if (!parts[i].empty())
            fuzz_put(std::string("t/") + files[i], parts[i]);
    static Terrain terrain;
    if (terrain_load(&terrain, "@t", 1))
        terrain_free(&terrain);
    fuzz_collect();
    fuzz_clear();
    return 0;
}
