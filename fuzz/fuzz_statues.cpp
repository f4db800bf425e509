// A track's "statues" file; a second part is the model "t/s.qx" and a third
// the shape "t/s.shp" that statues may name.
#include "core/stream.h"
#include "fuzz_support.h"
#include "world/track_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 3);
    std::string name = fuzz_put("t/statues", parts[0]);
    if (parts.size() > 1)
        fuzz_put("t/s.qx", parts[1]);
    if (parts.size() > 2)
        fuzz_put("t/s.shp", parts[2]);
    if (Stream *s = fs_open(name.c_str(), "rb")) {
        track_read_statues(s);
        fs_close(s);
    }
    track_objects_free();
    track_grid_free();
    fuzz_collect();
    fuzz_clear();
    return 0;
}
