// Demo headers and frames: the input is a demo file played against a
// track list of the two sample tracks, with no bikes in the race (every
// record is read and dropped).
#include "fuzz_support.h"
#include "race/demo.h"
#include "world/track.h"
#include "world/track_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char rabbithill[] = "rabbithill", burrow[] = "burrow";
    static char *dirs[] = {rabbithill, burrow};
    static char *names[] = {rabbithill, burrow};
    fuzz_init();
    track_run.track_dirs = dirs;
    track_run.track_names = names;
    track_run.track_count = 2;
    std::string name = fuzz_put("demos/f.kwdemo", data, size);
    demo_state.play_file = name.c_str();
    if (demo_play_open()) {
        for (int i = 0; i < 64; i++)
            demo_play_frame();
        demo_play_close();
    }
    demo_state.play_file = nullptr;
    fuzz_clear();
    return 0;
}
