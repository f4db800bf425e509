// A whole race on the sample track: one local rider driven by a script
// from the gate drop to the finish of a one-lap race, its gate passages,
// the "results.txt" it leaves in the home folder, and the same race again
// giving the same result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_catalogue.h"
#include "bike/phys_world.h"
#include "core/files.h"
#include "core/util.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/standings.h"
#include "support/race_harness.h"
#include "support/test_support.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

// Two minutes after the drop is far more than a lap takes.
constexpr int TICK_CAP = 1920 + 128 * 120;

struct Outcome {
    RaceRun run;
    int start_tick;
    int first_lap;                   // passages of the track's first lap
    std::vector<int> ticks;          // the rider's passages
    std::string results;             // "results.txt", date masked
    std::vector<uint8_t> states;     // every bike at the end
};

class RaceE2E : public testing::Test {
protected:
    void SetUp() override
    {
        const char *old = getenv("XDG_DATA_HOME");
        saved_home = old ? old : "";
        home = test_temp_dir("race-e2e") + "/xdg";
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        fs_reset();
        results_path = home + "/Kestrow/results.txt";
    }
    void TearDown() override
    {
        setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
        fs_reset();
    }

    Outcome one_race()
    {
        Outcome o;
        std::filesystem::remove(results_path);
        EXPECT_TRUE(race_harness_open("rabbithill"));
        int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
        race_harness_start(lineup, 0, 1);
        o.start_tick = phys_race.start_tick;
        o.run = race_harness_run(TICK_CAP, race_harness_gate_pilot, nullptr);
        if (race_bikes[0])
            for (int i = 0; i < race_bike_gate_count(race_bikes[0]); i++)
                o.ticks.push_back(race_bike_gate_tick(race_bikes[0], i));
        o.states = race_harness_states();
        o.first_lap = track_world.track_timing.first_lap_length;
        race_harness_close();
        if (std::filesystem::exists(results_path))
            o.results = std::regex_replace(test_read_file(results_path),
                                           std::regex("Date=[0-9]+"), "Date=#");
        return o;
    }

    std::string saved_home, home, results_path;
};

TEST_F(RaceE2E, ScriptedRiderRidesALapToTheResults)
{
    Outcome a = one_race();
    EXPECT_TRUE(a.run.finite);
    ASSERT_TRUE(a.run.finished) << "passages made: " << a.ticks.size();

    // Every gate of the first lap passed in order after the drop.
    int F = a.first_lap;
    ASSERT_GT(F, 0);
    ASSERT_EQ((int)a.ticks.size(), F);
    int before = a.start_tick;
    for (int t : a.ticks) {
        EXPECT_GT(t, before);
        before = t;
    }

    // The results: one finisher with one lap (so no best lap), and its
    // eight passage times on one line.
    std::vector<std::string> lines;
    std::stringstream in(a.results);
    for (std::string line; std::getline(in, line, '\n');) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r') << line;
        line.pop_back();
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 6u) << a.results;
    EXPECT_EQ(lines[0], "Time=0.00|Laps=1|Track=rabbithill|Date=#");
    EXPECT_EQ(lines[1], " No. |         Bike | Laps | Total Time | BLap |  Best Time");
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%4s | %12s | %4d | ", "999", bike_catalogue[0]->name, 1);
    EXPECT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
    int total_ms = (int)((float)(a.ticks.back() - a.start_tick) * TICK_SECONDS * 1000.0f);
    char total[64];
    snprintf(total, sizeof total, "%3d:%02d.%03d |    0 |   0:00.000", total_ms / 60000,
             total_ms / 1000 % 60, total_ms % 1000);
    EXPECT_EQ(lines[2].substr(strlen(prefix)), total);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "8");
    std::string times;
    for (int i = 0; i < F; i++) {
        char t[32];
        snprintf(t, sizeof t, "%8.3f", (double)((float)(a.ticks[i] - a.start_tick) * TICK_SECONDS));
        times += (i ? " " : "") + std::string(t);
    }
    EXPECT_EQ(lines[5], times);

    // The same race again: the same numbers.
    Outcome b = one_race();
    EXPECT_EQ(b.start_tick, a.start_tick);
    EXPECT_EQ(b.ticks, a.ticks);
    EXPECT_EQ(b.results, a.results);
    EXPECT_EQ(b.states, a.states);
}

TEST_F(RaceE2E, TimeTrialTimesTheLapAfterTheFirstFinishCrossing)
{
    ASSERT_TRUE(race_harness_open("rabbithill"));
    race_start(nullptr, 0, 0, 0, 1000, 1);
    ASSERT_NE(race_bikes[0], nullptr);
    BikeObject *player = race_bikes[0];
    int F = track_world.track_timing.first_lap_length;
    ASSERT_EQ(race_bike_gate_count(player), F - 2);

    // Each finish crossing starts the next timed lap: the count goes back
    // to the first lap's end, and that passage is counted at once.
    std::vector<int> crossings;
    bool finite = true;
    for (int t = 0; t < TICK_CAP && crossings.size() < 2; t++) {
        int before = race_bike_gate_count(player);
        finite = finite && race_harness_run(1, race_harness_gate_pilot, nullptr).finite;
        if (before != F && race_bike_gate_count(player) == F) {
            int tick = phys_race.tick - 1;   // the tick just stepped
            crossings.push_back(tick);
            EXPECT_EQ(race_bike_gate_tick(player, F - 1), tick);
            std::string fast = home + "/Kestrow/rabbithill/fastlap.kwdemo";
            if (crossings.size() == 1) {
                EXPECT_EQ(race_state.best_lap_ticks, 0);   // no timed lap before it
                EXPECT_EQ(race_state.last_lap_ticks, 0);
                EXPECT_FALSE(std::filesystem::exists(fast));   // nothing recorded yet
                EXPECT_EQ(race_bikes[1], nullptr);
            } else {
                // The timed lap became the fast lap, raced as a ghost.
                EXPECT_TRUE(std::filesystem::exists(fast));
                ASSERT_NE(race_bikes[1], nullptr);
                EXPECT_EQ(slot_kinds[1], SLOT_EXTERNAL);
                EXPECT_EQ(race_bike_gate_count(race_bikes[1]), F - 1);
            }
        }
    }
    EXPECT_TRUE(finite);
    ASSERT_EQ(crossings.size(), 2u);
    EXPECT_EQ(race_state.best_lap_ticks, crossings[1] - crossings[0]);
    EXPECT_EQ(race_state.last_lap_ticks, race_state.best_lap_ticks);
    EXPECT_FALSE(race_state.finished);

    // The ghost replays the fast lap beside the rider.
    BikeObject *ghost = race_bikes[1];
    const dReal *g = dBodyGetPosition(ghost->bodies[BIKE_BODY_FRAME]);
    float from[3] = {(float)g[0], (float)g[1], (float)g[2]};
    race_harness_run(256, race_harness_gate_pilot, nullptr);
    ASSERT_EQ(race_bikes[1], ghost);
    g = dBodyGetPosition(ghost->bodies[BIKE_BODY_FRAME]);
    EXPECT_GT(std::hypot(g[0] - from[0], g[2] - from[2]), 20.0);
    race_harness_close();
}

TEST_F(RaceE2E, ARecordedRacePlaysBack)
{
    ASSERT_TRUE(race_harness_open("rabbithill"));
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    phys_race.tick = 0;
    race_start(lineup, 0, 1, 0, 1, 2);   // recorded
    int start = phys_race.start_tick;
    RaceRun run = race_harness_run(TICK_CAP, race_harness_gate_pilot, nullptr);
    ASSERT_TRUE(run.finished);
    std::vector<int> ridden;
    for (int i = 0; i < race_bike_gate_count(race_bikes[0]); i++)
        ridden.push_back(race_bike_gate_tick(race_bikes[0], i));

    // Played back: the demo's rider fills the empty slot 0 and rides the
    // same race from the file (its format too).
    int empty[RACE_SLOTS] = {};
    phys_race.tick = 0;
    race_start(empty, 1, 0, 0, 5, 2);
    ASSERT_NE(race_bikes[0], nullptr);
    EXPECT_EQ(slot_kinds[0], SLOT_EXTERNAL);
    EXPECT_EQ(race_state.laps, 1);
    EXPECT_EQ(phys_race.start_tick, start);
    for (int s = 1; s < RACE_SLOTS; s++)
        EXPECT_EQ(race_bikes[s], nullptr);
    run = race_harness_run(TICK_CAP, nullptr, nullptr);
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(race_bike_gate_count(race_bikes[0]), (int)ridden.size());
    for (size_t i = 0; i < ridden.size(); i++)
        EXPECT_NEAR(race_bike_gate_tick(race_bikes[0], (int)i), ridden[i], 2) << "passage " << i;
    race_harness_close();
}

TEST_F(RaceE2E, AFullFieldStartsAndRuns)
{
    // The local rider and a robot on every other start gate; the robots
    // have no driver here and stay where they are put.
    ASSERT_TRUE(race_harness_open("rabbithill"));
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    for (int s = 1; s < 14; s++)
        lineup[s] = LINEUP_ROBOT;
    race_harness_start(lineup, 0, 2);
    int start = phys_race.start_tick;
    RaceRun run = race_harness_run(start + 2 * 128, race_harness_gate_pilot, nullptr);
    EXPECT_TRUE(run.finite);
    EXPECT_EQ(phys_race.tick, start + 2 * 128);
    EXPECT_EQ(standings_count, 14);
    // Every gate fell, but for those the riders were leaning on.
    for (int g = 0; g < track_world.start_gates.count; g++) {
        const TrackObject *o = (const TrackObject *)util_array_at(
            &track_world.track_objects, track_world.start_gates.object[g]);
        EXPECT_TRUE(track_world.start_gates.drop[g] == 0.0f || o->last_contact_tick >= start)
            << "gate " << g;
    }
    const dReal *p = dBodyGetPosition(race_bikes[0]->bodies[BIKE_BODY_FRAME]);
    EXPECT_GT(std::hypot(p[0] - race_state.player_start[0], p[2] - race_state.player_start[2]), 5.0);
    race_harness_close();
}

}  // namespace
