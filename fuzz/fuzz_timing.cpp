// A track's "timing_gates" file (checkpoints, lap sequences, start gates).
#include "fuzz_support.h"
#include "world/timing.h"
#include "world/track_objects.h"

// Parses the input as timing gates, then exercises the loaded track state before freeing it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::string name = fuzz_put("t/timing_gates", data, size);
    track_read_timing_gates(name.c_str());
    // Tries 43 counts, 0 to 294, while the parsed data still exists.
    for (int n = 0; n < 300; n += 7)
        track_switch_points_passed(n);
    track_timing_free();
    track_objects_free();
    track_grid_free();
    fuzz_collect();
    fuzz_clear();
    return 0;
}
