// Dab assists: the dab amount, dab-when-stopped, the upright push and
// where the feet go down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/crash.h"
#include "bike/dab.h"
#include "bike/steering.h"
#include "bike_dynamics.h"
#include "support/test_terrain.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

class DabTest : public BikeDynamicsTest {
protected:
    void SetUp() override
    {
        BikeDynamicsTest::SetUp();
        field = test_field(4, 4, [](int, int) { return 0.0f; });
        phys_race.terrain = field.get();
    }
    TestField field;
};

// Both wheels on the ground as the collision pass would report it.
void on_the_ground(BikeObject *bike)
{
    bike->front_contact.depth = 0.05f;
    bike->rear_contact.depth = 0.05f;
}

TEST_F(DabTest, DabAmountRisesAndFallsIn32Ticks)
{
    BikeObject *bike = make_bike();
    on_the_ground(bike);
    bike->sit_dab = 1;
    // Each tick of dabbing raises the amount by 8 h and the feet let it
    // fall by 4 h: 1/32 a tick up to its top, where the feet leave 31/32.
    for (int t = 1; t <= 40; t++) {
        phys_dab_assist(bike);
        if (t >= 32) {
            EXPECT_EQ(bike->dab_amount, 1);
        }
        phys_feet_step(bike);
        EXPECT_FLOAT_EQ(bike->dab_amount, (float)std::min(t, 31) / 32) << t;
    }
    bike->sit_dab = 0;
    int ticks = 0;
    while (bike->dab_amount > 0 && ticks < 100) {
        phys_dab_assist(bike);
        phys_feet_step(bike);
        ticks++;
    }
    EXPECT_EQ(ticks, 31);

    // No dab faster than 15 ft/s upright, nor with the front wheel in the
    // air high above the ground.
    struct Case {
        const char *what;
        float speed, front_depth, lift;
        bool dabs;
    } cases[] = {
        {"14 ft/s", 14, 0.05f, 0, true},
        {"16 ft/s", 16, 0.05f, 0, false},
        {"front wheel up, rider near the ground", 0, 0, 0, true},
        {"front wheel up, high in the air", 0, 0, 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *b = make_bike();
        phys_bike_translate(b, 0, c.lift, 0);
        on_the_ground(b);
        b->front_contact.depth = c.front_depth;
        dBodySetLinearVel(b->bodies[BIKE_BODY_FRAME], 0, 0, -c.speed);
        b->sit_dab = 1;
        phys_dab_assist(b);
        EXPECT_EQ(b->dab_amount > 0, c.dabs);
        bike_free(b);
    }
    bike_free(bike);
}

TEST_F(DabTest, DabWhenStoppedPutsTheFootDownAndHoldsTheBike)
{
    BikeObject *bike = make_bike();
    phys_bike_set_max_dab_speed(bike, 20 * 1.4666667f);   // 20 mph
    on_the_ground(bike);
    struct Case {
        const char *what;
        int assist;
        float speed, throttle, clutch, sit_dab;
        float want_dab;
        bool holds;
    } cases[] = {
        {"assist off", 0, 0, 0, 1, 0, 0, false},
        {"stopped", 1, 0, 0, 1, 0, 1, true},
        {"10 ft/s", 1, 10, 0, 1, 0, 0.659f, false},
        {"10 ft/s, dab held", 1, 10, 0, 1, 0.9f, 0.9f, false},
        {"riding on at 10 ft/s", 1, 10, 0.5f, 1, 0, 0, false},
        {"throttle in neutral", 1, 3, 0.5f, 0, 0, 0.898f, true},
        {"above the dab speed", 1, 30, 0, 1, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        phys_bike_set_dab_when_stopped(bike, c.assist);
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, -c.speed);
        dBodySetForce(bike->bodies[BIKE_BODY_FRAME], 0, 0, 0);
        bike->throttle = c.throttle;
        bike->clutch = c.clutch;
        bike->sit_dab = c.sit_dab;
        bike->front_brake = 0;
        bike->rear_brake = 0;
        phys_dab_when_stopped(bike);
        EXPECT_NEAR(bike->sit_dab, c.want_dab, 1e-3);
        EXPECT_EQ(bike->front_brake, c.holds ? 1 : 0);
        EXPECT_EQ(bike->rear_brake, c.holds ? 1 : 0);
        if (c.holds && c.speed > 0.25f) {
            EXPECT_GT(dBodyGetForce(bike->bodies[BIKE_BODY_FRAME])[2], 0);   // against the motion
        }
    }
    bike_free(bike);
}

TEST_F(DabTest, TheForceStepRestoresTheOverriddenControls)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    phys_bike_set_dab_when_stopped(bike, 1);
    bike->clutch = 1;
    for (int t = 0; t < 40; t++) {
        on_the_ground(bike);
        tick_bike(bike);
        // The brakes acted this tick (the axle motors hold the wheels)...
        EXPECT_EQ(dJointGetHingeParam(bike->joints[BIKE_JOINT_FRONT_AXLE], dParamFMax),
                  bike->front_brake_torque);
        // ...but the rider's own controls are left as they were.
        EXPECT_EQ(bike->front_brake, 0);
        EXPECT_EQ(bike->rear_brake, 0);
        EXPECT_EQ(bike->sit_dab, 0);
    }
    // Feet down when stopped: both on the ground beside the bike.
    EXPECT_FLOAT_EQ(bike->dab_amount, 31.0f / 32);
    float left[3], right[3], wl, wr;
    phys_feet_targets(bike, left, &wl, right, &wr);
    EXPECT_FLOAT_EQ(wl, 31.0f / 32);
    EXPECT_FLOAT_EQ(wr, 31.0f / 32);
    EXPECT_LT(left[1], 0.2);
    EXPECT_LT(right[1], 0.2);
    EXPECT_LT(left[0], -0.3);
    EXPECT_GT(right[0], 0.3);
    bike_free(bike);
}

TEST_F(DabTest, LeaningBikeDabsOnItsLowSide)
{
    struct Case {
        double lean;
        float want_left, want_right;
    } cases[] = {{0.3, 1, 0}, {-0.3, 0, 1}, {0, 1, 1}, {0.05, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lean);
        BikeObject *bike = make_bike();
        const dReal back[3] = {0, 0, 1};
        turn_bike(bike, back, c.lean);
        bike->dab_amount = 1;
        float left[3], right[3], wl, wr;
        phys_feet_targets(bike, left, &wl, right, &wr);
        EXPECT_EQ(wl, c.want_left);
        EXPECT_EQ(wr, c.want_right);
        if (c.want_left == 1) {
            EXPECT_NEAR(left[1], 0.125, 1e-4);
        }
        if (c.want_right == 1) {
            EXPECT_NEAR(right[1], 0.125, 1e-4);
        }
        bike_free(bike);
    }
}

// The frame's roll torque (about its own z axis) this tick.
double roll_torque(const BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *t = dBodyGetTorque(frame);
    const dReal *r = dBodyGetRotation(frame);
    return t[0] * r[2] + t[1] * r[6] + t[2] * r[10];
}

TEST_F(DabTest, UprightPushRightsAFallingBike)
{
    struct Case {
        const char *what;
        double lean;
        float steer;
        int sign;   // of the roll torque: negative rolls to the right
    } cases[] = {
        {"leaned left", 0.4, 0, -1},
        {"leaned right", -0.4, 0, 1},
        {"lying far over on its left", 1.2, 0, -1},
        {"nearly upright", 0.0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *bike = make_bike();
        const dReal back[3] = {0, 0, 1};
        turn_bike(bike, back, c.lean);
        on_the_ground(bike);
        bike->sit_dab = 1;
        bike->steer = c.steer;
        phys_dab_assist(bike);
        double t = roll_torque(bike);
        if (c.sign == 0)
            EXPECT_NEAR(t, 0, 1e-9);
        else
            EXPECT_GT(t * c.sign, 100);
        // Far over, the push is straight up.
        if (c.lean > 1) {
            const dReal *f = dBodyGetForce(bike->bodies[BIKE_BODY_FRAME]);
            EXPECT_NEAR(f[0], 0, 1e-9);
            EXPECT_NEAR(f[1], 400, 1e-6);
        }
        bike_free(bike);
    }
}

}  // namespace
