// The display's rules: race-length and time texts, gaps and their sign,
// the lapping warning's limits, gear cells, the lean colour, the needle,
// the message ring's slots and the guarded divisions.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/msg.h"
#include "frontend/hud.h"
#include "race/race_fixture.h"
#include "world/track_state.h"

namespace {

std::string length_text(int ticks, int laps)
{
    char out[64];
    hud_format_race_length(out, sizeof out, ticks, laps);
    return out;
}

TEST(HudText, RaceLengthAndTimes)
{
    const struct {
        int ticks, laps;
        const char *text;
    } lengths[] = {
        {0, 3, "3 laps"},
        {128 * 600, 0, "10 minutes"},
        {128 * 90, 2, "2 minutes + 2 laps"},      // 1.5 minutes round up
        {128 * 89, 0, "1 minutes"},
        {1, 0, "0 minutes"},
    };
    for (const auto &c : lengths)
        EXPECT_EQ(length_text(c.ticks, c.laps), c.text) << c.ticks << " " << c.laps;

    const struct {
        float seconds;
        const char *full, *tenths;
    } times[] = {
        {83.0625f, "1:23.062", "1:23.0"},   // truncated, never rounded
        {59.99975f, "0:59.999", "0:59.9"},
        {0.0f, "0:00.000", "0:00.0"},
        {-4.0f, "0:00.000", "0:00.0"},
        {3600.5f, "60:00.500", "60:00.5"},
    };
    for (const auto &c : times) {
        char out[32];
        hud_format_time(out, sizeof out, c.seconds);
        EXPECT_STREQ(out, c.full) << c.seconds;
        hud_format_time_tenths(out, sizeof out, c.seconds);
        EXPECT_STREQ(out, c.tenths) << c.seconds;
    }
}

TEST(HudRules, GearCellsNeedleLeanAndTitle)
{
    const float third = 1.0f / 3.0f;
    const struct {
        int gear;
        float u, v;
    } cells[] = {{0, 0, 0}, {1, third, 0}, {4, third, third}, {5, 2 * third, third},
                 {8, 2 * third, 2 * third}, {9, 0, 0}};
    for (const auto &c : cells) {
        float uv[4];
        hud_gear_cell(c.gear, uv);
        EXPECT_FLOAT_EQ(uv[0], c.u) << c.gear;
        EXPECT_FLOAT_EQ(uv[1], c.v) << c.gear;
        EXPECT_FLOAT_EQ(uv[2] - uv[0], third);
        EXPECT_FLOAT_EQ(uv[3] - uv[1], third);
    }

    EXPECT_FLOAT_EQ(hud_needle_degrees(0.0f), -135.0f);
    EXPECT_FLOAT_EQ(hud_needle_degrees(8000.0f), 0.0f);
    EXPECT_FLOAT_EQ(hud_needle_degrees(16000.0f), 135.0f);

    const float limit = 3.14159265358979323846f / 5.0f;   // 36 degrees
    EXPECT_FALSE(hud_lean_is_red(limit));
    EXPECT_FALSE(hud_lean_is_red(-limit));
    EXPECT_TRUE(hud_lean_is_red(std::nextafter(limit, 1.0f)));
    EXPECT_TRUE(hud_lean_is_red(-std::nextafter(limit, 1.0f)));

    // Full for two seconds, gone at three; a time trial's clock starts at
    // 300 s and never shows it.
    EXPECT_FLOAT_EQ(hud_title_alpha(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(hud_title_alpha(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(hud_title_alpha(2.5f), 0.5f);
    EXPECT_FLOAT_EQ(hud_title_alpha(3.0f), 0.0f);
    EXPECT_FLOAT_EQ(hud_title_alpha(300.0f), 0.0f);
}

TEST(HudRules, MessageRingSlotsAndCountsStayInTheRing)
{
    // (next - j) taken as a true modulo: never a negative slot.
    EXPECT_EQ(hud_message_slot(5, 1), 4);
    EXPECT_EQ(hud_message_slot(0, 1), 999);
    EXPECT_EQ(hud_message_slot(3, 5), 998);
    EXPECT_EQ(hud_message_slot(0, 1000), 0);

    MessageRing saved_ring = message_ring;
    int saved_lines = message_lines;
    const struct {
        int lines, shown, count;
    } counts[] = {{5, 3, 3}, {5, 9, 5}, {5000, 4000, 1000}, {-3, 4, 0}, {5, -2, 0}};
    for (const auto &c : counts) {
        message_lines = c.lines;
        message_ring.msg_shown_lines = c.shown;
        EXPECT_EQ(hud_message_count(), c.count) << c.lines << " " << c.shown;
    }
    message_ring = saved_ring;
    message_lines = saved_lines;

    // The first frame has no frame time yet.
    EXPECT_EQ(hud_frames_per_second(0.0), 0);
    EXPECT_EQ(hud_frames_per_second(1.0 / 32.0), 32);
    EXPECT_EQ(hud_frames_per_second(0.125), 8);
}

class HudRace : public RaceCourseTest {
protected:
    void entry(int i, int slot, int gates, int last_tick)
    {
        standings[i] = StandingEntry{slot, gates, last_tick};
        if (i + 1 > standings_count)
            standings_count = i + 1;
    }
};

TEST_F(HudRace, GapsAreNegativeBehindAndTheLeadersLeadPositive)
{
    rider_with(0, {100, 500, 900, 1300});
    rider_with(1, {110, 520, 964, 1364});
    rider_with(2, {120, 560, 1000});
    entry(0, 0, 4, 1300);
    entry(1, 1, 4, 1364);
    entry(2, 2, 3, 1000);
    // One rider alone: no gap.
    EXPECT_EQ(hud_gap_ticks(standings, 1, 0, 1), 0);
    // Same gate count: the last ticks.
    EXPECT_EQ(hud_gap_ticks(standings, 3, 1, 0), -64);
    EXPECT_EQ(hud_gap_ticks(standings, 3, 0, 1), 64);
    // Fewer gates: both at the behind rider's last gate (passage 2).
    EXPECT_EQ(hud_gap_ticks(standings, 3, 2, 1), 964 - 1000);
    // A missing tick gives no gap.
    race_bike_set_gate_tick(race_bikes[1], 2, 0);
    EXPECT_EQ(hud_gap_ticks(standings, 3, 2, 1), 0);
    // Out of the table.
    EXPECT_EQ(hud_gap_ticks(standings, 3, 3, 2), 0);
}

TEST_F(HudRace, BestLapLeavesOutTheFirst)
{
    // Gate drop at 1700; laps end at passages 3, 7, 11, 15 (ticks below).
    const struct {
        std::vector<int> ticks;
        int lap;
        float seconds;
    } cases[] = {
        {{1800, 1850, 1900, 1950}, 0, 0.0f},                       // one lap: none
        {{1800, 1850, 1900, 1950, 2000, 2100, 2200, 2464}, 2, 514 / 128.0f},
        // The first lap is the fastest, lap 3 the fastest after it.
        {{1710, 1720, 1730, 1740, 2000, 2200, 2400, 2640, 2700, 2800, 2900, 3000, 3100, 3200,
          3300, 3500},
         3, 360 / 128.0f},
        // Laps ending or starting at a missing passage do not count.
        {{1710, 1720, 1730, 1740, 2000, 2200, 2400, -1, 2700, 2800, 2900, 3000, 3100, 3200,
          3300, 3400},
         4, 400 / 128.0f},
    };
    for (const auto &c : cases) {
        BikeObject *b = rider_with(0, c.ticks);
        int lap = -1;
        float seconds = hud_best_lap_seconds(b, &lap);
        EXPECT_EQ(lap, c.lap) << c.ticks.size();
        EXPECT_FLOAT_EQ(seconds, c.seconds) << c.ticks.size();
        race_rider_reset(b);
        free(b);
        race_bikes[0] = nullptr;
    }
}

TEST_F(HudRace, LappingWarningLimits)
{
    // The viewed rider (entry 1) passed gate 4 at tick T = 2000 and has 5
    // passages; the leader has 9, so gate 4 is where it laps him: it
    // passed its passage 8 at 'ahead'.
    const int T = 2000;
    const struct {
        int ahead, behind, leader_gates, viewed_gates;
        bool warned;
        const char *why;
    } cases[] = {
        {T + 384, T + 10, 9, 5, true, "3 s after the viewed rider"},
        {T + 385, T + 10, 9, 5, false, "more than 3 s"},
        {T, T, 9, 5, true, "at the same tick"},
        {T - 1, T, 9, 5, false, "the leader's tick before T"},
        {T + 100, T + 15 * 128, 9, 5, true, "viewed rider 15 s after T"},
        {T + 100, T + 15 * 128 + 1, 9, 5, false, "viewed rider more than 15 s after T"},
        {T + 100, T + 10, 5, 5, false, "no more gates than the viewed rider"},
        {T + 100, T + 10, 9, 3, false, "viewed rider still on the first lap"},
    };
    for (const auto &c : cases) {
        rider_with(0, std::vector<int>((size_t)c.leader_gates, 100));
        std::vector<int> viewed((size_t)c.viewed_gates, 50);
        if (c.viewed_gates > 4)
            viewed[4] = T;
        rider_with(1, viewed);
        entry(0, 0, c.leader_gates, c.ahead);
        entry(1, 1, c.viewed_gates, c.behind);
        float t = -1.0f;
        EXPECT_EQ(hud_lapping(0, 1, &t) != 0, c.warned) << c.why;
        if (c.warned) {
            EXPECT_FLOAT_EQ(t, (float)(c.ahead - T) / 128.0f) << c.why;
        }
        for (int s : {0, 1}) {
            race_rider_reset(race_bikes[s]);
            free(race_bikes[s]);
            race_bikes[s] = nullptr;
        }
    }
}

TEST_F(HudRace, LapTextsWithoutTimingNeverDivideByZero)
{
    EXPECT_EQ(hud_row_lap(3), 0);
    EXPECT_EQ(hud_row_lap(4), 1);
    EXPECT_EQ(hud_row_lap(11), 2);
    EXPECT_EQ(hud_row_lap(12), 3);

    rider_with(0, std::vector<int>(9, 100));
    rider_with(1, std::vector<int>(5, 50));
    entry(0, 0, 9, 200);
    entry(1, 1, 5, 60);
    track_world.track_timing.normal_lap_length = 0;
    EXPECT_EQ(hud_row_lap(12), 1);
    float t;
    EXPECT_EQ(hud_lapping(0, 1, &t), 0);

    EXPECT_EQ(hud_position(1), 1);
    EXPECT_EQ(hud_position(7), 2);
}

}  // namespace
