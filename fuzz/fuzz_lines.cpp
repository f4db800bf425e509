// Robot lines files: the first part is the track's "timing_gates" (it
// sizes the line pool), the second the lines file.
#include "fuzz_support.h"
#include "race/ai_lines.h"
#include "world/timing.h"
#include "world/track_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    std::string gates = fuzz_put("t/timing_gates", parts[0]);
    std::string lines = fuzz_put("t/lines", parts.size() > 1 ? parts[1] : std::string());
    track_read_timing_gates(gates.c_str());
    if (ai_read_lines_file(lines.c_str())) {
        ai_prepare_lines();
        ai_reset_pool();
    }
    track_timing_free();
    track_objects_free();
    track_grid_free();
    fuzz_collect();
    fuzz_clear();
    return 0;
}
