// A track's "lighting" file (written as "lighting.gz" when it starts with
// the gzip magic); a second part is the image "t/sky.ppm" that sky and
// flare entries may name.
#include "fuzz_support.h"
#include "world/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    bool gz = parts[0].size() >= 2 && parts[0][0] == '\x1f' && parts[0][1] == '\x8b';
    std::string name = fuzz_put(gz ? "t/lighting.gz" : "t/lighting", parts[0]);
    if (gz)
        name.resize(name.size() - 3);
    if (parts.size() > 1)
        fuzz_put("t/sky.ppm", parts[1]);
    track_lighting_reset();
    track_read_lighting(name.c_str());
    track_flares_free();
    fuzz_collect();
    fuzz_clear();
    return 0;
}
