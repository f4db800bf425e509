// Tile kinds: a "tileinfo" file, or with a first byte of 't' a
// "texturelist" file (the rest of the input).
#include <string.h>

#include "core/stream.h"
#include "fuzz_support.h"
#include "world/terrain.h"
#include "world/terrain_files.h"
#include "world/tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fuzz_init();
    std::string name = fuzz_put("t/kinds", data + 1, size - 1);
    static Terrain terrain;
    memset(&terrain, 0, sizeof terrain);
    if (Stream *s = fs_open(name.c_str(), "rb")) {
        if (data[0] == 't')
            terrain_read_texturelist(&terrain, s);
        else
            terrain_read_tileinfo(&terrain, s);
        fs_close(s);
    }
    terrain_free(&terrain);
    fuzz_collect();
    fuzz_clear();
    return 0;
}
