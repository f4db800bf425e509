// The start gate on the sample track: a rider holding the throttle in first
// gear against the closed gate, set across it at several offsets, keeps his
// front tyre out of the plate as the gate's model draws it; a field waiting
// at the gates leaves every gate free to drop.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/test_support.h"
#include "tools/kwgen/gen_assets.h"
#include "tools/kwgen/gen_headless.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

std::string game_dir(void)
{
    const char *g = getenv("KW_GAME_DIR");
    return g ? g : "";
}

// How far the front tyre reaches into the gate's plate: of the points of
// the tyre's surface that lie over the plate's outline, the farthest past
// its face toward the bike (the underside of the raised plate, local y =
// 0), in feet; 0 or less keeps clear of it.
float tyre_in_plate(const BikeObject *bike, const TrackObject &gate)
{
    const WheelContact &w = bike->front_contact;
    dBodyID body = bike->bodies[BIKE_BODY_FRONT_WHEEL];
    const dReal *o = dBodyGetPosition(body);
    dVector3 axle, e1, e2;
    dBodyVectorToWorld(body, 1, 0, 0, axle);
    dBodyVectorToWorld(body, 0, 1, 0, e1);
    dBodyVectorToWorld(body, 0, 0, 1, e2);
    const float half = 0.5f * GEN_GATE_WIDTH;
    float deepest = -1e9f;
    const int RING = 96, TUBE = 24;
    for (int i = 0; i < RING; i++) {
        double a = 2.0 * M_PI * i / RING;
        for (int j = 0; j < TUBE; j++) {
            double b = 2.0 * M_PI * j / TUBE;
            double out = w.ring_radius + w.tube_radius * std::cos(b), side = w.tube_radius * std::sin(b);
            float d[3];
            for (int k = 0; k < 3; k++)
                d[k] = (float)(o[k] + out * (std::cos(a) * e1[k] + std::sin(a) * e2[k]) +
                               side * axle[k]) -
                       (k == 0 ? gate.x : k == 1 ? gate.y : gate.z);
            // Into the gate's own frame: world = rotation x local.
            float l[3];
            for (int k = 0; k < 3; k++)
                l[k] = gate.rotation[0][k] * d[0] + gate.rotation[1][k] * d[1] +
                       gate.rotation[2][k] * d[2];
            if (std::fabs(l[0]) <= half && l[2] >= 0.0f && l[2] <= GEN_GATE_LENGTH)
                deepest = std::fmax(deepest, l[1]);
        }
    }
    return deepest;
}

class StartGate : public ::testing::Test {
protected:
    std::string home;
    void SetUp() override
    {
        home = test_temp_dir("start_gate") + "/xdg/";
        std::filesystem::create_directories(home + "Kestrow");
        gen_race_open(game_dir(), home, "rabbithill");
    }
    void TearDown() override { gen_race_close(); }
};

class StartGatePush : public StartGate, public ::testing::WithParamInterface<float> {};

TEST_P(StartGatePush, APushingBikeKeepsItsFrontWheelOutOfThePlate)
{
    const float offset = GetParam();
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 1, 2);
    BikeObject *bike = race_bikes[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_GT(track_world.start_gates.count, 0);
    const TrackObject &gate =
        ((const TrackObject *)track_world.track_objects.data)[track_world.start_gates.object[0]];
    // Across the gate: its local x axis.
    float a = track_world.start_gates.angle[0];
    race_drop_bike(bike, track_world.start_gates.x[0] + std::sin(a) * 0.625f + std::cos(a) * offset,
                   track_world.start_gates.z[0] + std::cos(a) * 0.625f - std::sin(a) * offset, a);
    const dReal *start = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    const float x0 = (float)start[0], z0 = (float)start[2];

    // Four seconds of full throttle against the closed gate.
    InputState input = {};
    input.throttle = 1.0f;
    float deepest = -1e9f;
    int deepest_tick = 0;
    const int push_end = (int)(4.0f / TICK_SECONDS);
    ASSERT_LT(push_end, phys_race.start_tick);
    while (phys_race.tick < push_end) {
        phys_apply_controls(bike, &input);
        race_tick();
        float d = tyre_in_plate(bike, gate);
        if (d > deepest)
            deepest = d, deepest_tick = phys_race.tick;
    }
    EXPECT_LE(deepest, 0.0f) << "the tyre reaches " << deepest << " ft into the plate at tick "
                             << deepest_tick;
    // The gate held it: the bike is where it was put, and still upright.
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    EXPECT_LT(std::hypot((float)p[0] - x0, (float)p[2] - z0), 1.0f);
    EXPECT_EQ(bike->crash_timer, 0);

}

// Across the gate from its middle: on the centre line, between the
// middle and the sides, near the plate's edge.
INSTANTIATE_TEST_SUITE_P(Offsets, StartGatePush, ::testing::Values(0.0f, 0.55f, -0.55f, 1.2f));

// The field waiting at the gates does not touch them: every gate is down
// an eighth of a second after the drop, before the robots let go.
TEST_F(StartGate, EveryGateOfAFullFieldDrops)
{
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < 40; s++)
        lineup[s] = LINEUP_ROBOT;
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 1, 2);
    ASSERT_EQ(track_world.start_gates.count, 40);
    while (phys_race.tick <= phys_race.start_tick + (int)(0.125f / TICK_SECONDS) + 1)
        race_tick();
    for (int g = 0; g < track_world.start_gates.count; g++)
        EXPECT_EQ(track_world.start_gates.drop[g], 0.0f) << "gate " << g;
}

}  // namespace
