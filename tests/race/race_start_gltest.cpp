// Race start on the sample track: the clock and format, the working
// line-up on the start gates, the time trial, keeping the track loaded,
// and the start-gate drop of the race tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "core/texture.h"
#include "core/util.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "race/standings.h"
#include "support/gl_harness.h"
#include "support/race_harness.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

std::vector<std::string> shown;
int shown_width, shown_height;

class RaceStart : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(race_harness_open("rabbithill")); }
    void TearDown() override { race_harness_close(); }

    static void frame_xz(int slot, float out[2])
    {
        const dReal *p = dBodyGetPosition(race_bikes[slot]->bodies[BIKE_BODY_FRAME]);
        out[0] = (float)p[0];
        out[1] = (float)p[2];
    }
    static TrackObject *gate_object(int g)
    {
        return (TrackObject *)util_array_at(&track_world.track_objects,
                                            track_world.start_gates.object[g]);
    }
    static bool same_matrix(const float a[3][3], const float b[3][3])
    {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                if (std::fabs(a[r][c] - b[r][c]) > 1e-6f)
                    return false;
        return true;
    }
    static bool gate_at(int g, float drop)
    {
        TrackObject *o = gate_object(g);
        float want[3][3];
        race_start_gate_matrix(want, o->x, o->z, o->angle, drop);
        return same_matrix(o->rotation, want);
    }
};

TEST_F(RaceStart, ClockAndFormat)
{
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    for (int seed : {0, 1, 2, 77, 1919, 38400, 123456}) {
        phys_race.tick = seed;
        race_start(lineup, 0, 0, 0, 3, 1);
        SCOPED_TRACE(seed);
        EXPECT_EQ(phys_race.tick, 0);
        EXPECT_GE(phys_race.start_tick, 1664);
        EXPECT_LE(phys_race.start_tick, 1919);
        EXPECT_EQ(race_state.start_sequence_tick, 640);
        EXPECT_EQ(race_state.halfway_lap, 2);
        EXPECT_EQ(race_state.final_lap, 3);
        EXPECT_FALSE(race_state.finished);
        EXPECT_FALSE(race_state.time_trial);
    }
    race_start(lineup, 0, 0, 12800, 1, 1);
    EXPECT_EQ(race_state.halfway_lap, RACE_NOT_FIXED);
    EXPECT_EQ(race_state.final_lap, RACE_NOT_FIXED);
    EXPECT_EQ(race_state.length_ticks, 12800);
    for (int g = 0; g < track_world.start_gates.count; g++)
        EXPECT_EQ(track_world.start_gates.drop[g], 1.0f);
}

TEST_F(RaceStart, TheSameTrackStaysLoaded)
{
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    race_harness_start(lineup, 0, 1);
    ASSERT_STREQ(track_world.track_folder, "rabbithill");
    int generation = tex_generation;
    race_harness_start(lineup, 0, 1);
    EXPECT_EQ(tex_generation, generation);
    track_reload_pending = 1;
    race_harness_start(lineup, 0, 1);
    EXPECT_EQ(tex_generation, generation + 1);
    EXPECT_EQ(track_reload_pending, 0);
    EXPECT_STREQ(track_world.track_folder, "rabbithill");
}

TEST_F(RaceStart, WorkingLineupOnTheGates)
{
    int empty[RACE_SLOTS] = {};
    race_state.viewed_slot = 5;
    race_harness_start(empty, 0, 1);
    ASSERT_GT(track_world.start_gates.count, 0);
    EXPECT_NE(race_bikes[0], nullptr);
    EXPECT_EQ(slot_kinds[0], SLOT_ROBOT);
    EXPECT_EQ(standings_count, 1);
    EXPECT_EQ(race_state.viewed_slot, 0);   // slot 5 has no bike: the leader is viewed

    int two_humans[RACE_SLOTS] = {LINEUP_ROBOT, LINEUP_HUMAN, 0, LINEUP_HUMAN};
    race_harness_start(two_humans, 0, 1);
    EXPECT_EQ(slot_kinds[1], SLOT_LOCAL);
    EXPECT_EQ(race_bikes[3], nullptr);
    EXPECT_EQ(slot_kinds[3], SLOT_EXTERNAL);
    EXPECT_EQ(race_state.viewed_slot, 1);
    EXPECT_EQ(standings_count, 2);

    // One rider more than there are gates: the last one stands on the
    // first gate's second row, 10 ft behind along the gate's heading.
    int G = track_world.start_gates.count;
    int field[RACE_SLOTS] = {LINEUP_HUMAN};
    for (int s = 1; s <= G; s++)
        field[s] = LINEUP_ROBOT;
    race_harness_start(field, 0, 1);
    ASSERT_NE(race_bikes[G], nullptr);
    float first[2], last[2];
    frame_xz(0, first);
    frame_xz(G, last);
    float a = track_world.start_gates.angle[0];
    EXPECT_NEAR(last[0] - first[0], sinf(a) * 10.0f, 1e-3);
    EXPECT_NEAR(last[1] - first[1], cosf(a) * 10.0f, 1e-3);
    EXPECT_EQ(race_bikes[G + 1], nullptr);
    // Every robot has its own identity.
    for (int s = 1; s <= G; s++)
        for (int t = s + 1; t <= G; t++)
            EXPECT_STRNE(race_bikes[s]->number, race_bikes[t]->number);
}

TEST_F(RaceStart, BikesAreDroppedClearOfTheGround)
{
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN, LINEUP_ROBOT, LINEUP_ROBOT};
    race_harness_start(lineup, 0, 1);
    for (int s = 0; s < 3; s++) {
        SCOPED_TRACE(s);
        BikeObject *bike = race_bikes[s];
        ASSERT_NE(bike, nullptr);
        EXPECT_EQ(phys_collide_terrain(bike), 0);
        // One step lower it would touch: it stands within 0.25 ft of the ground.
        phys_bike_translate(bike, 0.0f, -0.25f, 0.0f);
        EXPECT_NE(phys_collide_terrain(bike), 0);
    }
    dJointGroupEmpty(phys_contact_group);

    // A start position that is not a number still ends the drop.
    race_drop_bike(race_bikes[1], NAN, NAN, 0.0f);
    race_drop_bike(race_bikes[2], 300.0f, 200.0f, NAN);
    dJointGroupEmpty(phys_contact_group);

    // Dropped from far below the ground the bike touches all the way up:
    // the drop gives up after its steps.
    Terrain *t = track_world.active_terrain;
    int i = (int)(300.0f / t->cell_size), j = (int)(200.0f / t->cell_size);
    float &h = t->heights[i + t->grid_size * j];
    float kept = h;
    h = -5000.0f;
    race_drop_bike(race_bikes[2], 300.0f, 200.0f, 0.0f);
    h = kept;
    dJointGroupEmpty(phys_contact_group);
    const dReal *p = dBodyGetPosition(race_bikes[2]->bodies[BIKE_BODY_FRAME]);
    EXPECT_NEAR(p[1], -5000.0 + 0.25 * (int)RACE_DROP_STEPS, 5.0);
}

TEST_F(RaceStart, TimeTrialStartsPastTheDrop)
{
    race_start(nullptr, 0, 0, 0, 1000, 1);
    EXPECT_TRUE(race_state.time_trial);
    EXPECT_EQ(phys_race.tick, 38400);
    ASSERT_NE(race_bikes[0], nullptr);
    EXPECT_EQ(slot_kinds[0], SLOT_LOCAL);
    ASSERT_TRUE(race_track_timed());
    int F = track_world.track_timing.first_lap_length;
    EXPECT_EQ(race_bike_gate_count(race_bikes[0]), F - 2 > 0 ? F - 2 : 0);
    EXPECT_EQ(race_state.best_lap_ticks, 0);
    EXPECT_EQ(race_state.last_lap_ticks, 0);
    for (int s = 1; s < RACE_SLOTS; s++)
        EXPECT_EQ(race_bikes[s], nullptr);
}

TEST_F(RaceStart, GatesStandThenFallHeldOnlyBriefly)
{
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    race_harness_start(lineup, 0, 1);
    ASSERT_GE(track_world.start_gates.count, 3);
    int start = phys_race.start_tick;
    const float step = 8.0f * TICK_SECONDS;

    // Before the drop: closed, the matrix rebuilt with the gate up.
    phys_race.tick = start - 3;
    gate_object(0)->rotation[0][0] = 5.0f;
    for (int i = 0; i < 3; i++)
        race_tick();
    EXPECT_EQ(track_world.start_gates.drop[0], 1.0f);
    EXPECT_TRUE(gate_at(0, 1.0f));
    ASSERT_EQ(phys_race.tick, start);

    // From the drop on: 1/8 s to fall, a closed gate touched in a tick
    // keeps its state for that tick.
    for (int i = 0; i < 16; i++) {
        gate_object(1)->last_contact_tick = phys_race.tick;
        race_tick();
        if (i == 0) {
            EXPECT_FLOAT_EQ(track_world.start_gates.drop[0], 1.0f - step);
        }
    }
    EXPECT_EQ(track_world.start_gates.drop[0], 0.0f);
    EXPECT_TRUE(gate_at(0, 0.0f));
    EXPECT_EQ(track_world.start_gates.drop[1], 1.0f);
    EXPECT_EQ(track_world.start_gates.drop[2], 0.0f);

    // Held closed, it stands for a quarter of a second past the drop; then
    // it falls though the bike still presses it, and a tyre resting on it
    // does not stop it.
    while (phys_race.tick < start + 32) {
        gate_object(1)->last_contact_tick = phys_race.tick;
        race_tick();
    }
    EXPECT_EQ(track_world.start_gates.drop[1], 1.0f);
    EXPECT_TRUE(gate_at(1, 1.0f));
    gate_object(1)->last_contact_tick = phys_race.tick;
    race_tick();
    EXPECT_FLOAT_EQ(track_world.start_gates.drop[1], 1.0f - step);
    EXPECT_TRUE(gate_at(1, 1.0f - step));
    for (int i = 0; i < 15; i++) {
        gate_object(1)->last_contact_tick = phys_race.tick;
        race_tick();
    }
    EXPECT_EQ(track_world.start_gates.drop[1], 0.0f);
    EXPECT_TRUE(gate_at(1, 0.0f));
    // A gate let go within the hold falls at once.
    phys_race.tick = start + 5;
    track_world.start_gates.drop[2] = 1.0f;
    gate_object(2)->last_contact_tick = phys_race.tick;
    race_tick();
    EXPECT_EQ(track_world.start_gates.drop[2], 1.0f);
    race_tick();
    EXPECT_FLOAT_EQ(track_world.start_gates.drop[2], 1.0f - step);
    // Down, a gate is left as it is.
    gate_object(0)->rotation[0][0] = 5.0f;
    race_tick();
    EXPECT_EQ(gate_object(0)->rotation[0][0], 5.0f);
}

TEST_F(RaceStart, LoadingStepsShowOnlyWithAFrame)
{
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    race_harness_start(lineup, 0, 1);
    shown.clear();
    TrackHooks hooks = {};
    hooks.loading_screen = [](int w, int h, const char *text) {
        shown.push_back(text);
        shown_width = w;
        shown_height = h;
    };
    track_install_hooks(&hooks);
    util_set_main_window(nullptr);
    race_show_loading("no window");
    EXPECT_TRUE(shown.empty());

    util_set_main_window(gl_harness_window());
    race_harness_start(lineup, 0, 1);   // the same track: no loading of its own
    util_set_main_window(nullptr);
    track_install_hooks(nullptr);
    std::vector<std::string> want = {"Resetting...", "Remembering lines...", "Cleaning up...",
                                     "Analyzing lines...", "Loading bikes..."};
    EXPECT_EQ(shown, want);
    EXPECT_EQ(shown_width, GL_HARNESS_WIDTH);
    EXPECT_EQ(shown_height, GL_HARNESS_HEIGHT);
}

}  // namespace
