// A track's "lighting" file; a second part is the image "t/sky.ppm" that
// sky and flare entries may name.
#include "fuzz_support.h"
#include "world/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    std::string name = fuzz_put("t/lighting", parts[0]);
    if (parts.size() > 1)
        fuzz_put("t/sky.ppm", parts[1]);
    track_lighting_reset();
    track_read_lighting(name.c_str());
    track_flares_free();
    fuzz_collect();
    fuzz_clear();
    return 0;
}
