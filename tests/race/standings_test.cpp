#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "race/race_fixture.h"
#include "support/test_support.h"
#include "world/track_state.h"

namespace {

class StandingsTest : public RaceCourseTest {
protected:
    std::vector<int> order(const StandingEntry *entries, int count)
    {
        std::vector<int> out;
        for (int i = 0; i < count; i++)
            out.push_back(entries[i].slot);
        return out;
    }
    // Passage ticks 0..n-1 of a rider who takes step ticks per passage
    // from first.
    static std::vector<int> even(int first, int step, int n)
    {
        std::vector<int> t;
        for (int i = 0; i < n; i++)
            t.push_back(first + step * i);
        return t;
    }
};

TEST_F(StandingsTest, MoreGatesThenEarlierTickThenLowerSlot)
{
    rider_with(3, {1000, 1100, 1200, 1300, 900});         // 5 gates, last 900
    rider_with(1, {1000, 1100, 1200, 1300, 900});       // the same: slot 1 first
    rider_with(0, {1000, 1100, 1200, 100});             // 4 gates
    rider_with(2, {1000, 1100, 1200, 1300, 1400, 2000});
    rider_with(4, {1000, 1100, 1200, 1300, 850});
    rider(5);                                           // no passage: last tick 0
    race_update_standings();
    EXPECT_EQ(order(standings, standings_count), (std::vector<int>{2, 4, 1, 3, 0, 5}));
    EXPECT_EQ(standings[0].gates, 6);
    EXPECT_EQ(standings[0].last_tick, 2000);
    EXPECT_EQ(standings[5].last_tick, 0);

    // A whole field level on gates and tick: slot order.
    TearDown();
    SetUp();
    for (int s : {17, 3, 120, 0, 44, 9, 159, 58, 31, 2, 76})
        rider_with(s, {1000, 1100});
    race_update_standings();
    EXPECT_EQ(order(standings, standings_count),
              (std::vector<int>{0, 2, 3, 9, 17, 31, 44, 58, 76, 120, 159}));
}

TEST_F(StandingsTest, CutPenaltyAgainstTheFieldsSplits)
{
    struct Case {
        const char *name;
        std::vector<std::vector<int>> field;   // clean riders
        std::vector<int> cutter;
        int penalty;
    } cases[] = {
        // The field took 200 ticks from passage 0 to 2; expected 200 + 128.
        {"fast cut", {{1800, 1900, 2000}}, {1800, -1, 1950}, 328 - 150},
        {"slow cut: no penalty", {{1800, 1900, 2000}}, {1800, -1, 2200}, 0},
        {"just under the allowance", {{1800, 1900, 2000}}, {1800, -1, 2127}, 1},
        {"field average", {{1800, 1900, 2000}, {1800, 1950, 2100}}, {1800, -1, 1950}, 378 - 150},
        {"first gate cut counts from tick 0", {{1800, 1900}}, {-1, 1900}, 1900 + 128 - 1900},
        {"no valid split: 60 s", {}, {1800, -1, 1950}, 7680 + 128 - 150},
        {"two runs of cuts", {{1800, 1900, 2000, 2100, 2200}}, {1800, -1, 1900, -1, 2000},
         (328 - 100) + (328 - 100)},
        // Normal-lap stretches average over every completed lap.
        {"normal lap", {{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1300, 1400}},
         {100, 200, 300, 400, 500, -1, 550}, (200 + 400) / 2 + 128 - 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int slot = 0;
        for (const auto &ticks : c.field)
            rider_with(slot++, ticks);
        BikeObject *cutter = rider_with(slot, c.cutter);
        race_update_standings();
        EXPECT_EQ(race_cut_penalty_ticks(cutter), c.penalty);
        TearDown();
        SetUp();
    }
}

TEST_F(StandingsTest, PenaltiesTakeWholeLapsThenAddTheRest)
{
    // Three laps (passage 11 ends the race). The reference rider takes 1000
    // ticks a passage, so a cut of passages 1 and 2 is allowed 3000 + 128
    // ticks; each cutter rides its later laps in 400 ticks (its best lap).
    race_state.laps = 3;
    race_state.final_lap = 3;
    race_rider(rider_with(0, even(2000, 1000, 12)))->bike_finished = 1;
    auto cutter = [&](int slot, int first, int cut_ticks) {
        std::vector<int> t = {first, -1, -1, first + cut_ticks};
        for (int i = 4; i < 12; i++)
            t.push_back(t[3] + 100 * (i - 3));
        race_rider(rider_with(slot, t))->bike_finished = 1;
        return t[11];
    };
    int slow = cutter(1, 1820, 3200);   // took longer than allowed: nothing
    int half = cutter(2, 1810, 2128);   // penalty 1000 = 2.5 laps: two laps off, 200 added
    int deep = cutter(3, 1830, 128);    // penalty 3000: down to the first lap, 2200 added
    race_update_standings();
    ASSERT_TRUE(race_state.finished);
    ASSERT_EQ(final_results_count, 4);

    struct {
        int slot, gates, last_tick;
    } want[] = {{1, 12, slow}, {0, 12, 13000}, {2, 4, half + 200}, {3, 4, deep + 2200}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(final_results[i].slot, want[i].slot);
        EXPECT_EQ(final_results[i].gates, want[i].gates);
        EXPECT_EQ(final_results[i].last_tick, want[i].last_tick);
    }
    // The live standings keep the riders' own counts.
    EXPECT_EQ(standings[0].gates, 12);
    EXPECT_EQ(standings_count, 4);
}

TEST_F(StandingsTest, BestLapSkipsTheFirstAndEmptyLaps)
{
    struct {
        std::vector<int> ticks;
        int best, best_ticks;
    } cases[] = {
        {{1800, 1900, 2000, 2100}, 0, 0},                                   // one lap
        {{100, 200, 300, 400, 500, 600, 700, 900, 1000, 1100, 1200, 1250}, 3, 350},
        {{100, 200, 300, 400, 500, 600, 700, -1, 1000, 1100, 1200, 1250}, 0, 0},  // no times
        {{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200}, 2, 400},  // tie: first
    };
    race_state.final_lap = 3;
    int slot = 0;
    for (auto &c : cases) {
        BikeObject *b = rider_with(slot++, c.ticks);
        int ticks = -5;
        EXPECT_EQ(race_best_lap(b, &ticks), c.best) << "slot " << b->slot;
        EXPECT_EQ(ticks, c.best_ticks) << "slot " << b->slot;
    }
}

TEST_F(StandingsTest, TimedRaceFixesHalfwayAndFinalLaps)
{
    race_state.length_ticks = 12800;   // 100 s
    race_state.laps = 1;
    race_state.halfway_lap = RACE_NOT_FIXED;
    race_state.final_lap = RACE_NOT_FIXED;
    BikeObject *leader = rider_with(0, even(1800, 700, 5));   // one lap done
    BikeObject *other = rider_with(1, even(1810, 700, 3));

    phys_race.tick = 6399;
    race_update_standings();
    EXPECT_EQ(race_state.halfway_lap, RACE_NOT_FIXED);
    phys_race.tick = 6400;
    race_update_standings();
    EXPECT_EQ(race_state.halfway_lap, 2);
    EXPECT_EQ(race_state.final_lap, RACE_NOT_FIXED);

    phys_race.tick = 12800;
    race_update_standings();
    EXPECT_EQ(race_state.final_lap, 3);   // the lap in progress, then one more
    EXPECT_EQ(race_state.halfway_lap, 2);

    // A lap that ended before the time ran out but is known only now (a
    // passage reported late): one more lap.
    for (int i = 3; i < 8; i++)
        race_bike_set_gate_tick(other, i, 12000 + 100 * i);
    race_bike_set_gate_tick(other, 7, 12790);
    race_bike_set_gate_count(other, 8);
    phys_race.tick = 12900;
    race_update_standings();
    EXPECT_EQ(race_state.final_lap, 4);
    race_update_standings();
    EXPECT_EQ(race_state.final_lap, 4);   // passage 11 has no such tick
    EXPECT_FALSE(race_state.finished);
    (void)leader;
}

TEST_F(StandingsTest, OverdueOnlyWellBehindTheField)
{
    // One rider alone is never overdue before it finishes.
    BikeObject *alone = rider_with(0, {2000});
    race_update_standings();
    phys_race.tick = 1000000;
    EXPECT_EQ(race_rider_overdue(alone), 0);
    race_rider(alone)->bike_finished = 1;
    EXPECT_EQ(race_rider_overdue(alone), 1);
    TearDown();
    SetUp();

    // The reference took 128 ticks (1 s) from passage 0 to 1: due at
    // 2000 / 128 + 1.5 + 10 s = tick 3472.
    rider_with(0, {2000, 2128, 2256});
    BikeObject *slow = rider_with(1, {2000});
    race_update_standings();
    struct {
        int tick, overdue;
    } cases[] = {{3000, 0}, {3471, 0}, {3472, 1}, {9000, 1}};
    for (auto &c : cases) {
        phys_race.tick = c.tick;
        EXPECT_EQ(race_rider_overdue(slow), c.overdue) << c.tick;
    }
    off_course_bias = 20.0f;
    phys_race.tick = 3472;
    EXPECT_EQ(race_rider_overdue(slow), 0);
    off_course_bias = OFF_COURSE_BIAS_DEFAULT;
}

TEST_F(StandingsTest, ResultsFileOfAFinishedRace)
{
    track_world.track_folder = "testtrack";
    race_rider(rider_with(0, {1800, 1890, 2000, 2110, 2200, 2310, 2400, 2510}, "20", "kx125"))
        ->bike_finished = 1;
    // Cut passage 5 (150 ticks off the field's 200 + 128): 148 added.
    rider_with(1, {1810, 1910, 2010, 2120, 2210, -1, 2390, 2530}, "999", "crf250(2008)");
    // Still on its first lap when the winner finished: one lap, no best lap.
    rider_with(2, {1850, 1990, 2150}, "55", "yz250f(2008)");
    race_update_standings();
    EXPECT_FALSE(race_state.finished);
    EXPECT_FALSE(std::filesystem::exists(folders->home + "results.txt"));

    phys_race.tick = 2600;
    at_gate(race_bikes[2], 3);
    ASSERT_TRUE(race_state.finished);
    std::string text = test_read_file(folders->home + "results.txt");
    text = std::regex_replace(text, std::regex("Date=[0-9]+"), "Date=#");
    const std::string golden =
        "Time=0.00|Laps=2|Track=testtrack|Date=#\r\n"
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "  20 |        kx125 |    2 |   0:06.328 |    2 |   0:03.125\r\n"
        " 999 | crf250(2008) |    2 |   0:07.640 |    2 |   0:03.203\r\n"
        "  55 | yz250f(2008) |    1 |   0:07.031 |    0 |   0:00.000\r\n"
        "\r\n8\r\n"
        "   0.781    1.484    2.344    3.203\r\n"
        "   3.906    4.766    5.469    6.328\r\n"
        "\r\n8\r\n"
        "   0.859    1.641    2.422    3.281\r\n"
        "   3.984       -1    5.391    6.484\r\n"
        "\r\n4\r\n"
        "   1.172    2.266    3.516    7.031\r\n";
    EXPECT_EQ(text, golden);
    track_world.track_folder = nullptr;
}

TEST_F(StandingsTest, UnfinishedWinnerWritesNoResults)
{
    // Online, a rider silent for a second counts as done, but a winner
    // who has not finished leaves no results file.
    race_net.online = 1;
    race_net.server_slot = 0;
    race_net.race_entry = 0;
    race_rider(rider_with(0, {1800}))->bike_finished = 1;
    rider_with(1, {1800, 1900, 2000});
    phys_race.tick = 5000;
    race_net.last_state_tick[1] = 5000 - 128;
    race_update_standings();
    EXPECT_TRUE(race_state.finished);
    EXPECT_FALSE(std::filesystem::exists(folders->home + "results.txt"));
    race_net = RaceNetState{};
}

TEST_F(StandingsTest, SeriesOrderFromStandingsOrResults)
{
    race_rider(rider_with(0, {1800, 1900}, "20"))->bike_finished = 0;
    BikeObject *human = rider_with(1, {1800, 1890, 2000}, "999");
    slot_kinds[1] = SLOT_LOCAL;
    race_update_standings();
    SeriesResult rows[SERIES_MAX_RIDERS];
    ASSERT_EQ(race_series_results(rows), 2);
    EXPECT_STREQ(rows[0].number, "999");
    EXPECT_TRUE(rows[0].human);
    EXPECT_FALSE(rows[0].human_counts);   // not finished
    EXPECT_FALSE(rows[1].human);
    race_rider(human)->bike_finished = 1;
    race_series_results(rows);
    EXPECT_TRUE(rows[0].human_counts);
}

}  // namespace
