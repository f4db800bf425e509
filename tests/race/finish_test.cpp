// Past the finish on the sample track: a finished rider's bike meets no
// other bike, so a rider riding into one standing on the course rides on
// through it, where he would run into a racing rider's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "race/ai_drive.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/test_support.h"
#include "tools/kwgen/gen_headless.h"
#include "world/timing.h"
#include "world/track_state.h"

namespace {

class Finish : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string home = test_temp_dir("finish") + "/xdg/";
        std::filesystem::create_directories(home + "Kestrow");
        const char *g = getenv("KW_GAME_DIR");
        gen_race_open(g ? g : "", home, "rabbithill");
    }
    void TearDown() override { gen_race_close(); }
};

double frame_along(const BikeObject *bike, double x0, double z0, double fx, double fz)
{
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    return ((double)p[0] - x0) * fx + ((double)p[2] - z0) * fz;
}

// The rider in slot 0 rides at full throttle from 40 ft behind a bike
// standing on the start straight, long after the drop; that bike's robot
// does not drive. Finished, it is ridden through where it stands, the
// rider on his wheels and far beyond it; racing, the rider runs into it
// and shoves it on.
TEST_F(Finish, AFinishedRidersBikeIsRiddenThrough)
{
    for (int finished : {1, 0}) {
        SCOPED_TRACE(finished ? "the standing bike's rider finished" : "its rider racing");
        int lineup[RACE_SLOTS] = {LINEUP_HUMAN, LINEUP_ROBOT};
        phys_race.tick = 0;
        race_start(lineup, 0, 0, 0, 1, 2);
        BikeObject *rider = race_bikes[0], *standing = race_bikes[1];
        ASSERT_NE(rider, nullptr);
        ASSERT_NE(standing, nullptr);
        ai_set_personality_row(standing, 0);   // left alone
        // Forward from the gate, ahead of the plates.
        float a = track_world.start_gates.angle[0];
        double fx = -std::sin(a), fz = -std::cos(a);
        double x0 = track_world.start_gates.x[0] + 20 * fx, z0 = track_world.start_gates.z[0] + 20 * fz;
        race_drop_bike(rider, (float)x0, (float)z0, a);
        race_drop_bike(standing, (float)(x0 + 40 * fx), (float)(z0 + 40 * fz), a);
        race_rider(standing)->bike_finished = finished;
        double stood = frame_along(standing, x0, z0, fx, fz);
        phys_race.tick = phys_race.start_tick + 128 * 60;
        InputState input = {};
        input.throttle = 1.0f;
        int crashed = 0;
        for (int t = 0; t < 128 * 5; t++) {
            phys_apply_controls(rider, &input);
            race_tick();
            crashed |= rider->crash_timer > 0;
        }
        double ahead = frame_along(rider, x0, z0, fx, fz);
        double pushed = frame_along(standing, x0, z0, fx, fz) - stood;
        if (finished) {
            EXPECT_GT(ahead, 120.0);
            EXPECT_EQ(crashed, 0);
            EXPECT_LT(std::fabs(pushed), 0.5);
        } else {
            EXPECT_GT(pushed, 10.0);
        }
    }
}

}  // namespace
