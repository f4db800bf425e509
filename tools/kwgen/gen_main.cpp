// kwgen: writes the game's sample content into the folder given on the
// command line (the build's game folder). Each kind of content has its own
// writer in a gen_*.cpp file; a new writer goes into the table below, and
// the files it writes into KWGEN_OUTPUTS in tools/CMakeLists.txt.

#include <cstdio>
#include <string>

#include "tools/kwgen/gen.h"

struct GenWriter {
    const char *what;
    int (*write)(const std::string &dir);
};

static const GenWriter writers[] = {
    {"the base archive", gen_archive},
    {"the sample track's ground (rabbithill)", gen_track_rabbithill},
    {"the bike, rider and start-gate assets", gen_assets},
    {"the small track's ground (burrow)", gen_track_burrow},
    {"the full-size track's ground (ridgeway)", gen_track_ridgeway},
    {"the track objects and timing gates", gen_track_objects},
    {"the fonts", gen_fonts},
    {"the heads-up display's images", gen_hud},
    {"the engine sounds", gen_sounds},
    {"the points series", gen_series},
    {"the robots' learned lines", gen_learn_lines},
    {"the sample demo", gen_demo},
};

int main(int argc, char **argv)
{
    if (argc != 2 || !argv[1][0]) {
        fprintf(stderr, "usage: kwgen <game folder>\n");
        return 2;
    }
    std::string dir = argv[1];
    if (dir.back() != '/')
        dir += '/';
    // A line as each writer starts, flushed at once so that the build shows
    // it then (the robots' lines take minutes and tell their own runs).
    const size_t count = sizeof writers / sizeof writers[0];
    for (size_t i = 0; i < count; i++) {
        const GenWriter &w = writers[i];
        printf("kwgen: [%zu/%zu] writing %s ...\n", i + 1, count, w.what);
        fflush(stdout);
        if (!w.write(dir)) {
            fprintf(stderr, "kwgen: could not write %s in %s\n", w.what, dir.c_str());
            return 1;
        }
    }
    return 0;
}
