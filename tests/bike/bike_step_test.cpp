// The force step's own pieces: the order of the per-tick work, the fall
// mark, the knock decay, external bikes, the rider coupling, fork and
// shock, the back-up walk and the rider velocity history.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_step.h"
#include "bike/crash.h"
#include "bike_dynamics.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

class BikeStepTest : public BikeDynamicsTest {};

TEST_F(BikeStepTest, KnockTimerDecaysTowardZero)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    struct Case {
        float before, after;
    } cases[] = {{3.5f, 2.5f}, {0.5f, 0}, {1, 0}, {1.5f, 0.5f}, {-600, -599},
                 {-1, 0}, {-1.25f, -0.25f}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        bike->knock_timer = c.before;
        phys_bike_step(bike, 1);
        EXPECT_FLOAT_EQ(bike->knock_timer, c.after);
        dJointGroupEmpty(phys_contact_group);
    }
    bike_free(bike);
}

TEST_F(BikeStepTest, FallMarkTwoSecondsAfterTheStart)
{
    BikeObject *bike = make_bike();
    phys_race.start_tick = 1700;
    struct Case {
        int tick;
        float speed;
        int want;
    } cases[] = {
        {1700 + 256, 0, 0},     // exactly 2 s after the start: not yet
        {1700 + 257, 0, 1},
        {1700 + 257, 5.5f, 0},  // still rolling
        {1700 + 257, 4.9f, 1},
        {100, 0, 0},            // before the start
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tick << " " << c.speed);
        bike->down_mark = 0;
        phys_race.tick = c.tick;
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, -c.speed);
        phys_bike_step(bike, 0);
        EXPECT_EQ(bike->down_mark, c.want);
    }
    bike->down_mark = 2;   // the race's own marks are left alone
    phys_bike_step(bike, 0);
    EXPECT_EQ(bike->down_mark, 2);
    bike_free(bike);
}

TEST_F(BikeStepTest, AnExternalBikeOnlyHasItsAccumulatorsCleared)
{
    BikeObject *bike = make_bike();
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyAddForce(bike->bodies[i], 1, 2, 3);
        dBodyAddTorque(bike->bodies[i], 4, 5, 6);
    }
    // Separating fast enough to crash a simulated rider.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 50, 0, 0);
    bike->knock_timer = 5;
    bike->dab_amount = 0.5f;
    phys_race.tick = 10;
    phys_bike_step(bike, 0);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *f = dBodyGetForce(bike->bodies[i]);
        const dReal *t = dBodyGetTorque(bike->bodies[i]);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(f[k], 0);
            EXPECT_EQ(t[k], 0);
        }
    }
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_EQ(bike->knock_timer, 5);
    EXPECT_EQ(bike->dab_amount, 0.5f);
    for (int s = 0; s < 4; s++)
        EXPECT_EQ(bike->rider_velocity_history[s][0], 0);
    bike_free(bike);
}

TEST_F(BikeStepTest, VelocityHistoryIsIndexedByTheTickAsUnsigned)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    // A server clock past 2^31 arrives as a negative int.
    struct Case {
        unsigned tick;
        int slot;
    } cases[] = {{5, 1}, {0x80000003u, 3}, {0xfffffffeu, 2}, {0xffffffffu, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tick);
        phys_race.tick = (int)c.tick;
        dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 0.5, -0.25, (double)c.slot);
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0.5, -0.25, (double)c.slot);
        phys_bike_step(bike, 1);
        dJointGroupEmpty(phys_contact_group);
        EXPECT_EQ(bike->rider_velocity_history[c.slot][2], (float)c.slot);
        EXPECT_EQ(bike->crash_timer, 0);
    }
    bike_free(bike);
}

// Seat point minus rider position, along the frame's z and y axes.
void rider_offset(const BikeObject *bike, float *fore, float *vert)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dVector3 seat;
    dBodyGetRelPointPos(frame, (dReal)info->rider_centre[0] - info->frame_centre[0],
                        (dReal)info->rider_centre[1] - info->frame_centre[1],
                        (dReal)info->rider_centre[2] - info->frame_centre[2], seat);
    const dReal *r = dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]);
    const dReal *rot = dBodyGetRotation(frame);
    dReal d[3] = {seat[0] - r[0], seat[1] - r[1], seat[2] - r[2]};
    *fore = (float)(d[0] * rot[2] + d[1] * rot[6] + d[2] * rot[10]);
    *vert = (float)(d[0] * rot[1] + d[1] * rot[5] + d[2] * rot[9]);
}

TEST_F(BikeStepTest, RiderSettlesWhereTheSeatSpringsPutHim)
{
    // On a stand the rider's weight rests on the vertical spring: its
    // stiffness 400 x 0.5 (per reference mass) holds a third of the rider
    // mass 0.25 ft below the spring's rest point, which is 0.125 ft above
    // the seat point; the fore-aft spring follows the lean input.
    struct Case {
        float lean;
        float want_fore, want_vert;
    } cases[] = {
        {0, 0.0625f, 0.125f},    // target 0.5 x vert
        {1, -0.75f, 0.125f},     // leaning back: clamped 0.75 ft behind
        {-1, 0.75f, 0.125f},     // leaning forward: 0.75 ft ahead
        {0.5f, -0.4375f, 0.125f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lean);
        phys_world_destroy();
        phys_world_create();
        BikeObject *bike = make_bike();
        hold_frame(bike);
        for (int t = 0; t < 3 * 128; t++) {
            bike->lean = c.lean;
            tick_bike(bike);
        }
        float fore, vert;
        rider_offset(bike, &fore, &vert);
        EXPECT_NEAR(fore, c.want_fore, 0.02);
        EXPECT_NEAR(vert, c.want_vert, 0.02);
        EXPECT_EQ(bike->crash_timer, 0);
        const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_RIDER]);
        EXPECT_LT(std::fabs(v[1]) + std::fabs(v[2]), 0.05);
        bike_free(bike);
    }
}

// The fork's air spring and coil at compression u (no damping, no fade).
double fork_static_force(const BikeObject *bike, double u)
{
    double t = bike->info.fork_travel;
    double air = t + bike->fork_oil_level;
    return 82.4616928 * (std::pow(air / (air - u), 1.4) - 1) + (bike->fork_preload + u) * bike->fork_spring;
}

TEST_F(BikeStepTest, ForkAndShockForcesFadeInOffTheTopOut)
{
    BikeObject *bike = make_bike();
    float travel = bike->info.fork_travel;
    float f;
    phys_fork_force(bike, &f);
    EXPECT_EQ(f, 0);   // top-out: nothing
    dJointID fork = bike->joints[BIKE_JOINT_FORK];
    EXPECT_EQ(dJointGetSliderParam(fork, dParamFMax), 0);

    struct Case {
        double u, fade;
    } cases[] = {{travel / 64.0, 0.5}, {travel / 32.0, 1}, {travel / 2.0, 1}, {travel * 0.9, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.u);
        BikeObject *b = make_bike();
        compress_fork(b, c.u);
        ASSERT_NEAR(dJointGetSliderPosition(b->joints[BIKE_JOINT_FORK]), -c.u, 1e-6);
        phys_fork_force(b, &f);
        EXPECT_NEAR(f, c.fade * fork_static_force(b, c.u), 1e-3 * f);
        EXPECT_GT(f, 0);
        dJointID j = b->joints[BIKE_JOINT_FORK];
        EXPECT_EQ(dJointGetSliderParam(j, dParamVel), 100);   // pushes the fork out
        EXPECT_NEAR(dJointGetSliderParam(j, dParamFMax), f, 1e-3);
        bike_free(b);
    }

    // The shock: nothing at top-out, pushing the wheel down when
    // compressed, more so the further.
    float t0, t1, t2;
    phys_shock_force(bike, &t0);
    EXPECT_EQ(t0, 0);
    float a = bike->info.swingarm_travel;
    compress_swingarm(bike, a / 4);
    phys_shock_force(bike, &t1);
    compress_swingarm(bike, a / 4);
    phys_shock_force(bike, &t2);
    EXPECT_GT(t1, 0);
    EXPECT_GT(t2, t1);
    dJointID arm = bike->joints[BIKE_JOINT_SWINGARM];
    EXPECT_EQ(dJointGetHingeParam(arm, dParamVel), 100);
    EXPECT_NEAR(dJointGetHingeParam(arm, dParamFMax), t2, 1e-3);
    // Its spring law at half travel: lever r0 + D, displacement r0 s + s D / 2.
    const BikeInfo *info = &bike->info;
    double s = 0.5, r0 = info->shock_arm[0], r1 = info->shock_arm[1];
    double d = (r1 - r0) * s / a, lever = r0 + d, y = r0 * s + 0.5 * s * d;
    EXPECT_NEAR(t2, (y + bike->shock_preload) * bike->shock_spring * lever, 1e-3 * t2);
    bike_free(bike);
}

TEST_F(BikeStepTest, BackUpWalksInOneSecondPulses)
{
    BikeObject *bike = floating_bike();
    phys_race.start_tick = 1000;   // first lap tick 1024
    phys_race.tick = 128;
    float peak_quiet = 0, peak_pulse = 0, peak_race = 0;
    for (int t = 128; t < 1024 + 128; t++) {
        bike->back_up = 1;
        bike->sit_dab = 0;
        tick_bike(bike);
        EXPECT_EQ(bike->sit_dab, 0);   // set only for the tick
        // Backwards is +z for a bike facing -z.
        float vz = (float)dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME])[2];
        int tick = phys_race.tick - 1;
        if (tick < 512)
            peak_quiet = std::fmax(peak_quiet, std::fabs(vz));
        else if (tick < 640)
            peak_pulse = std::fmax(peak_pulse, vz);
        else if (tick >= 1024)
            peak_race = std::fmax(peak_race, vz);
        if (tick == 1023) {
            // Stop between the phases.
            for (int i = 0; i < BIKE_BODY_COUNT; i++)
                dBodySetLinearVel(bike->bodies[i], 0, 0, 0);
        }
    }
    EXPECT_LT(peak_quiet, 0.3);           // before the start: three quiet seconds in four
    EXPECT_GT(peak_pulse, 2);
    EXPECT_LT(peak_pulse, 4.2);
    EXPECT_GT(peak_race, 2);              // after the start every second
    EXPECT_LT(peak_race, 4.2);
    bike_free(bike);
}

// Every body's position, orientation and velocities after each tick.
std::vector<dReal> run_recorded(int ticks)
{
    std::vector<dReal> out;
    phys_world_destroy();
    phys_world_create();
    memset(&phys_race, 0, sizeof phys_race);
    BikeObject *bike = floating_bike();
    hold_frame(bike);
    bike->clutch = 1;
    bike->auto_clutch_rpm = 0;
    bike->engine_speed = 300;
    for (int t = 0; t < ticks; t++) {
        bike->throttle = (t / 32) % 2 ? 1.0f : 0.2f;
        bike->steer = (float)std::sin(t * 0.05);
        bike->lean = (float)std::cos(t * 0.03);
        bike->rear_brake = t > 200 ? 1.0f : 0.0f;
        if (t == 150)
            phys_crash_start(bike);
        tick_bike(bike);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            dBodyID b = bike->bodies[i];
            const dReal *parts[4] = {dBodyGetPosition(b), dBodyGetQuaternion(b),
                                     dBodyGetLinearVel(b), dBodyGetAngularVel(b)};
            for (int p = 0; p < 4; p++)
                out.insert(out.end(), parts[p], parts[p] + (p == 1 ? 4 : 3));
        }
        out.push_back(bike->engine_speed);
        out.push_back(bike->crash_timer);
    }
    bike_free(bike);
    return out;
}

TEST_F(BikeStepTest, TwoIdenticalRunsGiveIdenticalBodiesEveryTick)
{
    std::vector<dReal> a = run_recorded(400);
    std::vector<dReal> b = run_recorded(400);
    ASSERT_EQ(a.size(), b.size());
    size_t per_tick = a.size() / 400;
    for (size_t i = 0; i < a.size(); i++)
        ASSERT_EQ(a[i], b[i]) << "tick " << i / per_tick << " value " << i % per_tick;
}

}  // namespace
