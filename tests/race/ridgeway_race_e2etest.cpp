// A whole robot race on the full-size sample track, headless: four expert
// robots ride one lap on the generated lines and every robot
// finishes (lines_bench prints how long they go without a gate).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/test_support.h"
#include "tools/kwgen/gen_headless.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

const int ROBOTS = 4;

TEST(RidgewayRace, AFieldOfRobotsFinishesALap)
{
    const char *g = getenv("KW_GAME_DIR");
    std::string home = test_temp_dir("ridgeway_race") + "/xdg/";
    std::filesystem::create_directories(home + "Kestrow");
    gen_race_open(g ? g : "", home, "ridgeway");
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < ROBOTS; s++)
        lineup[s] = LINEUP_ROBOT;
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 1, 2);
    ASSERT_NE(track_world.track_folder, nullptr);

    int cap = phys_race.start_tick + (int)(300.0f / TICK_SECONDS);
    while (!race_state.finished && phys_race.tick < cap)
        race_tick();
    EXPECT_TRUE(race_state.finished);
    for (int s = 0; s < ROBOTS; s++)
        EXPECT_TRUE(race_bikes[s] && race_rider(race_bikes[s])->bike_finished) << "robot " << s;
    gen_race_close();
}

}  // namespace
