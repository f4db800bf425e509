#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "race/ai_drive.h"
#include "race/race_fixture.h"
#include "world/track_state.h"

namespace {

// Step k of a ride happens at tick 100 + 10 k, at checkpoint gate (AWAY =
// nowhere near a gate).
constexpr int AWAY = -1;
int step_tick(int k)
{
    return 100 + 10 * k;
}

struct RideCase {
    const char *name;
    std::vector<int> gates;          // checkpoint per step
    int gates_passed;
    std::vector<int> tick_steps;     // per passage: the step that set it, -1 skipped
};

class ProgressTest : public RaceCourseTest {
protected:
    void ride(BikeObject *b, const std::vector<int> &gates)
    {
        for (int k = 0; k < (int)gates.size(); k++) {
            phys_race.tick = step_tick(k);
            if (gates[k] == AWAY)
                away(b);
            else
                at_gate(b, gates[k]);
        }
    }
    static std::vector<int> ticks_of(const BikeObject *b)
    {
        std::vector<int> out;
        for (int i = 0; i < race_rider(b)->gate_ticks.count; i++)
            out.push_back(race_bike_gate_tick(b, i));
        return out;
    }
};

TEST_F(ProgressTest, GateSearchCases)
{
    const RideCase cases[] = {
        {"in order", {0, 1, 2, 3}, 4, {0, 1, 2, 3}},
        {"riding between gates counts nothing", {0, AWAY, 1, AWAY}, 2, {0, 2}},
        {"a missed gate lets the next one count", {0, 2}, 3, {0, -1, 1}},
        {"and the one after it", {0, 2, 3}, 4, {0, -1, 1, 2}},
        {"two missed gates: the third counts", {0, 3}, 4, {0, -1, -1, 1}},
        {"three gates ahead never count", {3, AWAY}, 0, {}},
        {"standing in a gate counts it once", {0, 0, 0}, 1, {0}},
        {"also right after a skipped gate", {0, 2, 2, 2}, 3, {0, -1, 1}},
        {"recrossing counted gates counts nothing", {0, 1, 2, 1, 2, 0}, 3, {0, 1, 2}},
        {"lap end is a barrier", {0, 1, 2, 0, 1}, 3, {0, 1, 2}},
        {"the lap end opens the next lap", {0, 1, 2, 0, 3, 0, 1}, 6, {0, 1, 2, 4, 5, 6}},
        {"second lap end is a barrier too", {0, 1, 2, 3, 0, 1, 2, 0, 1}, 7, {0, 1, 2, 3, 4, 5, 6}},
        {"going back over a skipped gate counts it", {0, 2, 1}, 2, {0, 2, 1}},
        {"and the gate after it counts again", {0, 2, 1, 2}, 3, {0, 2, 3}},
    };
    for (const RideCase &c : cases) {
        SCOPED_TRACE(c.name);
        BikeObject *b = rider(0);
        ride(b, c.gates);
        EXPECT_EQ(race_bike_gate_count(b), c.gates_passed);
        std::vector<int> want;
        for (int k : c.tick_steps)
            want.push_back(k < 0 ? -1 : step_tick(k));
        EXPECT_EQ(ticks_of(b), want);
        TearDown();
        SetUp();
    }
}

TEST_F(ProgressTest, LapTimesStartAtTheGateDrop)
{
    BikeObject *b = rider_with(0, {1800, 1900, 2000, 2100, 2200, 2300, 2400, 2612});
    EXPECT_EQ(race_bike_laps_done(b), 2);
    EXPECT_FLOAT_EQ(race_bike_lap_time(b, 1), (2100 - 1700) / 128.0f);
    EXPECT_FLOAT_EQ(race_bike_lap_time(b, 2), (2612 - 2100) / 128.0f);
    EXPECT_FLOAT_EQ(race_bike_lap_time(b, -1), (2612 - 2100) / 128.0f);
    EXPECT_EQ(race_bike_lap_time(b, 0), 0.0f);
    EXPECT_EQ(race_bike_lap_time(b, 3), 0.0f);

    BikeObject *gap = rider_with(1, {1800, 1900, 2000, 2100, 2200, 2300, 2400, -1});
    gap->gates_passed = 8;
    EXPECT_EQ(race_bike_lap_time(gap, 2), 0.0f);   // a missing tick: no time

    memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
    EXPECT_EQ(race_bike_laps_done(b), 0);
    EXPECT_EQ(race_bike_lap_time(b, 1), 0.0f);
}

TEST_F(ProgressTest, EveryoneFinishesOnTheLapAfterTheLeader)
{
    // Two laps: the leader finishes at passage 7; the others finish at the
    // next lap end they reach, whichever lap they are on.
    BikeObject *leader = rider(0);
    BikeObject *second = rider(1);
    BikeObject *lapped = rider(2);
    auto cross = [&](BikeObject *b, int gate, int tick) {
        phys_race.tick = tick;
        at_gate(b, gate);
    };
    int t = 2000;
    for (int i = 0; i < 6; i++) {
        cross(leader, i % 4, t += 10);
        cross(second, i % 4, t += 10);
    }
    cross(lapped, 0, t += 10);
    cross(lapped, 1, t += 10);
    cross(leader, 2, t += 10);
    cross(leader, 3, t += 10);
    EXPECT_TRUE(race_rider(leader)->bike_finished);
    EXPECT_EQ(standings[0].slot, 0);
    EXPECT_FALSE(race_bike_check_finished(second));
    EXPECT_FALSE(race_bike_check_finished(lapped));

    cross(lapped, 2, t += 10);
    EXPECT_FALSE(race_rider(lapped)->bike_finished);
    cross(lapped, 3, t += 10);   // ends its first lap after the leader's finish
    EXPECT_TRUE(race_rider(lapped)->bike_finished);
    EXPECT_EQ(race_bike_laps_done(lapped), 1);

    cross(second, 2, t += 10);
    EXPECT_FALSE(race_rider(second)->bike_finished);
    cross(second, 3, t += 10);
    EXPECT_TRUE(race_rider(second)->bike_finished);
    EXPECT_TRUE(race_state.finished);   // everyone done: the final results exist

    // A finished rider counts nothing more.
    cross(second, 0, t += 10);
    EXPECT_EQ(race_bike_gate_count(second), 8);
}

TEST_F(ProgressTest, CheckFinishedComparesWithTheLeadersFinishTick)
{
    race_rider(rider_with(0, {1800, 1900, 2000, 2100, 2200, 2300, 2400, 2500}))->bike_finished = 1;
    race_update_standings();
    ASSERT_EQ(standings[0].slot, 0);
    struct {
        std::vector<int> ticks;
        bool finished;
    } cases[] = {
        {{1810, 1910, 2010, 2110, 2210, 2310, 2410}, false},   // lap 2 not done
        {{1810, 1910, 2010, 2110, 2210}, false},               // lap 1 ended before 2500
        {{1810, 1910, 2010, 2600}, true},                      // lap 1 ended after 2500
        {{2500}, true},                                        // passage 0 at the finish tick
        {{}, false},
    };
    int slot = 1;
    for (auto &c : cases) {
        BikeObject *b = rider_with(slot++, c.ticks);
        EXPECT_EQ(race_bike_check_finished(b) != 0, c.finished) << "slot " << b->slot;
        EXPECT_EQ(race_rider(b)->bike_finished != 0, c.finished);
    }
}

TEST_F(ProgressTest, GateTicksFromOutsideStayInRange)
{
    BikeObject *b = rider(0);
    // Two laps: the final passage is 7; two laps of margin allow up to 15.
    struct {
        int index;
        int stored;
    } cases[] = {{-1, 0}, {INT_MIN, 0}, {0, 1}, {15, 1}, {16, 0}, {INT_MAX, 0}};
    for (auto &c : cases)
        EXPECT_EQ(race_bike_set_gate_tick(b, c.index, 500), c.stored) << c.index;
    EXPECT_EQ(race_rider(b)->gate_ticks.count, 16);
    EXPECT_EQ(race_bike_gate_tick(b, 15), 500);
    EXPECT_EQ(race_bike_gate_tick(b, 7), -1);

    // A timed race before its final lap is fixed still has a ceiling.
    race_state.final_lap = RACE_NOT_FIXED;
    long long limit = 3 + 4LL * (RACE_GATE_TICK_LAP_CAP + 1);
    EXPECT_EQ(race_bike_set_gate_tick(b, (int)limit + 1, 1), 0);
    EXPECT_EQ(race_bike_set_gate_tick(b, 1000, 1), 1);

    memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
    EXPECT_EQ(race_bike_set_gate_tick(b, 0, 1), 0);   // no timing: nothing to store
}

TEST_F(ProgressTest, SetGateCountCutsTicksAndClearsTheFinish)
{
    BikeObject *b = rider_with(0, {1800, 1900, 2000, 2100, 2200});
    race_rider(b)->bike_finished = 1;
    b->down_mark = 1;
    race_bike_set_gate_count(b, 5);
    EXPECT_TRUE(race_rider(b)->bike_finished);   // not going back
    EXPECT_EQ(b->down_mark, 0);
    race_bike_set_gate_count(b, 2);
    EXPECT_FALSE(race_rider(b)->bike_finished);
    EXPECT_EQ(race_rider(b)->gate_ticks.count, 2);
    EXPECT_EQ(race_bike_gate_tick(b, 2), -1);
    race_bike_set_gate_count(b, -4);
    EXPECT_EQ(race_bike_gate_count(b), 0);
}

// The line-pool bookkeeping of a human rider's passages: a switch point
// starts the next segment's path afresh; a passage counted while the bike
// is marked stopped spoils the present one.
TEST_F(ProgressTest, LinePoolBookkeepingSeesSwitchPointsAndFalls)
{
    BikeObject *b = rider(0, "1", "kx125", SLOT_LOCAL);
    RobotRider *r = ai_rider(b);
    const LineSample sample = {1, 2, 3, 4, 5};
    auto fill = [&] {
        for (DynArray &path : r->path_samples) {
            path.count = 0;
            util_array_append(&path, &sample);
        }
        r->path_spoiled = 0;
    };
    phys_race.tick = 10;
    fill();
    at_gate(b, 0);     // switch point 0: segment 1's path (buffer 1) starts
    EXPECT_EQ(r->path_samples[0].count, 1);
    EXPECT_EQ(r->path_samples[1].count, 0);

    fill();
    b->down_mark = 1;
    at_gate(b, 2);     // passage 1 (not a switch point) missed, passage 2 while stopped
    EXPECT_EQ(r->path_spoiled, 2);   // segment 1 spoiled; segment 2's buffer (0) starts
    EXPECT_EQ(r->path_samples[0].count, 0);
    EXPECT_EQ(r->path_samples[1].count, 1);
    EXPECT_EQ(b->down_mark, 0);

    fill();
    at_gate(b, 1);     // the skipped passage 1 taken back: no switch point
    EXPECT_EQ(r->path_samples[0].count, 1);
    EXPECT_EQ(r->path_samples[1].count, 1);
    at_gate(b, 2);     // passage 2 again, at offset 0
    EXPECT_EQ(r->path_samples[0].count, 0);
    EXPECT_EQ(r->path_spoiled, 0);
}

}  // namespace
