// The sample demo "demos/sample.kwdemo": a one-lap race of four expert
// robots on Rabbit Hill, recorded by the game's own demo recorder in a
// headless race (after the lines are learned: the robots ride them), so
// the Playback screen has a race to show on a fresh install. Fixed seeds,
// so the bytes are the same on every run.

#include <cstdio>
#include <string>

#include "bike/phys_world.h"
#include "core/files.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/gen_headless.h"

namespace {

const int ROBOTS = 4;
const int LAPS = 1;
const float CAP_SECONDS = 120.0f;  // after the gate drop

}  // namespace

int gen_demo(const std::string &dir)
{
    std::string home = dir + "../kwgen-home/";
    std::string recorded = home + "Kestrow/demos/default.kwdemo";
    remove(recorded.c_str());
    gen_race_open(dir, home, "rabbithill");
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < ROBOTS; s++)
        lineup[s] = LINEUP_ROBOT;
    util_rand_seed(0x64656d6fu);
    phys_race.tick = 0;
    race_start(lineup, 0, 1, 0, LAPS, 2);
    int cap = phys_race.start_tick + (int)(CAP_SECONDS / TICK_SECONDS);
    while (!race_state.finished && phys_race.tick < cap)
        race_tick();
    bool finished = race_state.finished != 0;
    gen_race_close();  // closes the recording
    if (!finished) {
        fprintf(stderr, "kwgen: the sample demo's race did not finish\n");
        return 0;
    }
    std::string folder = dir + "demos/";
    fs_make_folders(folder.c_str());
    return gen_copy_file(recorded, folder + "sample.kwdemo");
}
