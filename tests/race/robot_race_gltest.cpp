// A whole robot race on the sample track: four robots, two laps, under the
// real race start and race tick, with the generated lines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/files.h"
#include "race/ai_lines.h"
#include "race/lineup.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "race/standings.h"
#include "support/race_harness.h"
#include "support/test_support.h"
#include "world/timing.h"
#include "world/track_state.h"

namespace {

const int ROBOTS = 4;
const int TICK_CAP = 128 * 60 * 6;   // six minutes of race time for two laps

struct RaceOutcome {
    bool finished = false;
    bool finite = true;
    bool moved_early = false;
    int ticks = 0;
    int laps[ROBOTS] = {};
    int gates[ROBOTS] = {};
    bool bike_finished[ROBOTS] = {};
    std::vector<uint8_t> states;
    std::string results;
};

bool bike_finite(const BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        const dReal *v = dBodyGetLinearVel(bike->bodies[i]);
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(p[k]) || !std::isfinite(v[k]))
                return false;
    }
    return true;
}

class RobotRace : public ::testing::Test {
protected:
    std::string home;
    void SetUp() override
    {
        // A home folder of our own: "results.txt" lands there.
        home = test_temp_dir("robot_race") + "/xdg";
        std::filesystem::create_directories(home + "/Kestrow");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        fs_reset();
        ASSERT_TRUE(race_harness_open("rabbithill"));
    }
    void TearDown() override { race_harness_close(); }

    // Runs a race of four robots; with empty_pool the lines are taken
    // away right after the start.
    RaceOutcome race(bool empty_pool, int tick_cap)
    {
        std::filesystem::remove(home + "/Kestrow/results.txt");
        int lineup[RACE_SLOTS] = {};
        for (int s = 0; s < ROBOTS; s++)
            lineup[s] = LINEUP_ROBOT;
        race_harness_start(lineup, 0, 2);
        if (empty_pool)
            ai_reset_pool();
        RaceOutcome out;
        float start[ROBOTS][2];
        for (int s = 0; s < ROBOTS; s++) {
            EXPECT_EQ(race_slot_kind(s), SLOT_ROBOT);
            const dReal *p = dBodyGetPosition(race_bikes[s]->bodies[BIKE_BODY_FRAME]);
            start[s][0] = (float)p[0];
            start[s][1] = (float)p[2];
        }
        while (out.ticks < tick_cap && !race_state.finished) {
            race_tick();
            out.ticks++;
            for (int s = 0; s < ROBOTS; s++) {
                BikeObject *b = race_bikes[s];
                if (!bike_finite(b))
                    out.finite = false;
                if (phys_race.tick <= phys_race.start_tick || empty_pool) {
                    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
                    float dx = (float)p[0] - start[s][0], dz = (float)p[2] - start[s][1];
                    if (dx * dx + dz * dz > 1.0f)
                        out.moved_early = true;
                }
            }
            if (!out.finite)
                break;
        }
        out.finished = race_state.finished != 0;
        for (int s = 0; s < ROBOTS; s++) {
            out.laps[s] = race_bike_laps_done(race_bikes[s]);
            out.gates[s] = race_bikes[s]->gates_passed;
            out.bike_finished[s] = race_rider(race_bikes[s])->bike_finished != 0;
        }
        out.states = race_harness_states();
        out.results = test_read_file(home + "/Kestrow/results.txt");
        return out;
    }
};

// The finishers' total times ("m:ss.mmm" in the fourth column) in order.
std::vector<double> result_totals(const std::string &text)
{
    std::vector<double> totals;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ls(line);
        std::string c;
        while (std::getline(ls, c, '|'))
            cols.push_back(c);
        if (cols.size() != 6)
            continue;
        int m = 0, sec = 0, ms = 0;
        if (sscanf(cols[3].c_str(), " %d:%d.%d", &m, &sec, &ms) == 3)
            totals.push_back(m * 60.0 + sec + ms / 1000.0);
    }
    return totals;
}

TEST_F(RobotRace, FourRobotsRaceTwoLapsAndFinish)
{
    RaceOutcome a = race(false, TICK_CAP);
    ASSERT_GT(ai_segment_count(), 0) << "the sample track has robot-line segments";
    EXPECT_TRUE(a.finite) << "a body went non-finite at tick " << a.ticks;
    EXPECT_FALSE(a.moved_early) << "a robot left its place before the gate dropped";
    ASSERT_TRUE(a.finished) << "the race did not end within " << TICK_CAP << " ticks";
    for (int s = 0; s < ROBOTS; s++) {
        EXPECT_TRUE(a.bike_finished[s]) << "robot " << s;
        EXPECT_GE(a.laps[s], 2) << "robot " << s;
    }
    std::vector<double> totals = result_totals(a.results);
    ASSERT_EQ(totals.size(), (size_t)ROBOTS) << a.results;
    for (size_t i = 1; i < totals.size(); i++)
        EXPECT_LE(totals[i - 1], totals[i]);

    // The same race again: the same results and the same bikes.
    RaceOutcome b = race(false, TICK_CAP);
    EXPECT_EQ(a.ticks, b.ticks);
    EXPECT_EQ(a.states, b.states);
    // The header carries the wall-clock date; the rest must match.
    auto body = [](const std::string &r) { return r.substr(r.find('\n') + 1); };
    EXPECT_EQ(body(a.results), body(b.results));
}

// A scripted human rides two laps with learning on and the pool emptied:
// the path of every segment it rode cleanly is offered and stored, and the
// end of racing writes the pool into the home folder's copy of the track.
TEST_F(RobotRace, AHumanTeachesThePoolAndLearningWritesItBack)
{
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    race_harness_start(lineup, 0, 2);
    ai_reset_pool();
    learn_lines = 1;
    RaceRun run = race_harness_run(TICK_CAP, race_harness_gate_pilot, nullptr);
    EXPECT_TRUE(run.finite);
    ASSERT_TRUE(run.finished) << "the scripted rider did not finish";
    int S = ai_segment_count(), stored = 0;
    for (int seg = 0; seg < S; seg++)
        for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++) {
            const LineSlot *l = &track_world.track_timing
                                     .line_pool[seg * LINE_SLOTS_PER_SEGMENT + k];
            if (l->point_count <= 0)
                continue;
            stored++;
            EXPECT_GT(l->recorded_ticks, 0);
            EXPECT_GT(l->recorded_span_ticks, l->recorded_ticks);
            EXPECT_EQ(l->runs, 0);
            for (int i = 0; i < l->point_count; i++)
                ASSERT_TRUE(std::isfinite(l->points[i].x) && std::isfinite(l->points[i].speed));
        }
    // Two laps: every segment but the last ends before a later switch point.
    EXPECT_GE(stored, S - 1);

    race_harness_close();
    learn_lines = 0;
    std::string text = test_read_file(home + "/Kestrow/rabbithill/lines_expert");
    ASSERT_EQ(text.rfind("ct03 ", 0), 0u) << "the pool was not written back";
    ASSERT_TRUE(race_harness_open("rabbithill"));
}

TEST_F(RobotRace, WithAnEmptyPoolTheRobotsHoldAtTheGate)
{
    RaceOutcome r = race(true, 128 * 25);
    EXPECT_TRUE(r.finite);
    EXPECT_FALSE(r.moved_early);
    for (int s = 0; s < ROBOTS; s++)
        EXPECT_EQ(r.gates[s], 0);
}

}  // namespace
