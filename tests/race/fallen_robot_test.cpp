// A robot on the sample track whose bike is laid on its side, stopped,
// with the rider on: the robot stands it up within a second and a half,
// with no crash, and rides on; a robot riding its lap upright never counts
// a tick on its side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/bike_dynamics.h"
#include "bike/phys_world.h"
#include "race/ai_drive.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/test_support.h"
#include "tools/kwgen/gen_headless.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

class FallenRobot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string home = test_temp_dir("fallen_robot") + "/xdg/";
        std::filesystem::create_directories(home + "Kestrow");
        const char *g = getenv("KW_GAME_DIR");
        gen_race_open(g ? g : "", home, "rabbithill");
    }
    void TearDown() override { gen_race_close(); }

    // One robot on the gate, a lap to race.
    void start()
    {
        int lineup[RACE_SLOTS] = {LINEUP_ROBOT};
        phys_race.tick = 0;
        race_start(lineup, 0, 0, 0, 1, 2);
        bike = race_bikes[0];
        ASSERT_NE(bike, nullptr);
    }

    float up() const { return (float)dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5]; }
    void frame_at(double out[3]) const
    {
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        for (int k = 0; k < 3; k++)
            out[k] = p[k];
    }
    void tick_until(int tick)
    {
        while (phys_race.tick < tick)
            race_tick();
    }

    // The bike stopped where it is and laid on its side (angle about its
    // own length, through the ground under the frame; positive onto its
    // left), the rider on it.
    void lay_down(double angle)
    {
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            dBodySetLinearVel(bike->bodies[i], 0, 0, 0);
            dBodySetAngularVel(bike->bodies[i], 0, 0, 0);
        }
        for (int s = 0; s < 4; s++)
            for (int k = 0; k < 3; k++)
                bike->rider_velocity_history[s][k] = 0;
        const dReal *r = dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]);
        double fx = -r[2], fz = -r[10], len = std::hypot(fx, fz);
        dReal axis[3] = {(dReal)(-fx / len), 0, (dReal)(-fz / len)};   // backward
        double p[3];
        frame_at(p);
        dReal pivot[3] = {(dReal)p[0],
                          terrain_height_at(track_world.active_terrain, (float)p[0], (float)p[2]),
                          (dReal)p[2]};
        static const int all[] = {0, 1, 2, 3, 4, 5, 6};
        turn_bodies(bike, all, 7, pivot, axis, angle);
        phys_bike_translate(bike, 0, 0.3f, 0);
    }

    BikeObject *bike = nullptr;
};

TEST_F(FallenRobot, IsStoodUpWithoutACrashAndRidesOn)
{
    for (double angle : {1.45, -1.45}) {
        SCOPED_TRACE(angle > 0 ? "on its left" : "on its right");
        start();
        // Well into its launch, riding its line.
        tick_until(phys_race.start_tick + 4 * 128);
        ASSERT_EQ(bike->crash_timer, 0);
        lay_down(angle);
        race_tick();
        ASSERT_LT(up(), 0.3f) << "laid on its side";
        double lay[3];
        frame_at(lay);
        int from = phys_race.tick, up_at = -1, upright_at = -1, down_again = 0, crashed = 0;
        while (phys_race.tick < from + 10 * 128) {
            race_tick();
            crashed |= bike->crash_timer > 0;
            if (up_at < 0 && up() >= 0.3f)
                up_at = phys_race.tick;
            if (upright_at < 0 && up() > 0.95f)
                upright_at = phys_race.tick;
            down_again |= up_at >= 0 && up() < 0.3f;
        }
        EXPECT_EQ(crashed, 0) << "lying still with the rider on is no crash";
        ASSERT_GE(up_at, 0) << "never stood up";
        EXPECT_LE(up_at - from, 192) << "on its side for " << (up_at - from) / 128.0 << " s";
        EXPECT_GE(upright_at, 0);
        EXPECT_LE(upright_at - from, 3 * 128)
            << "upright after " << (upright_at - from) / 128.0 << " s";
        EXPECT_EQ(down_again, 0);
        double now[3];
        frame_at(now);
        EXPECT_GT(std::hypot(now[0] - lay[0], now[2] - lay[2]), 60.0) << "rode on";
    }
}

TEST_F(FallenRobot, AnUprightRideNeverCountsATickOnItsSide)
{
    start();
    int most = 0, crashed = 0, ticks = 0;
    while (!race_state.finished && ticks < 128 * 120) {
        race_tick();
        ticks++;
        most = std::max(most, bike->side_ticks);
        crashed |= bike->crash_timer > 0;
    }
    ASSERT_TRUE(race_state.finished) << "the lap took over 2 minutes";
    EXPECT_EQ(crashed, 0);
    EXPECT_EQ(most, 0);
}

}  // namespace
