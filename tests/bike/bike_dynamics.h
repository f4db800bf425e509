// Fixtures for the per-tick dynamics tests: a world with the race context
// reset, bikes held on a stand or floating without gravity, and the tick
// loop of the race (world step, contact group emptied, force step).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_step.h"
#include "bike/phys_world.h"
#include "bike_test_world.h"

// Messages of the physics library (a failed constraint solve is one):
// counted, and a test that caused any fails.
inline int ode_message_count;
inline void count_ode_message(int num, const char *msg, va_list ap)
{
    ode_message_count++;
    if (ode_message_count <= 3) {
        fprintf(stderr, "ODE message %d: ", num);
        vfprintf(stderr, msg, ap);
        fprintf(stderr, "\n");
    }
}

class BikeDynamicsTest : public BikeWorldTest {
protected:
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        memset(&phys_race, 0, sizeof phys_race);
        ode_message_count = 0;
        dSetMessageHandler(count_ode_message);
    }
    void TearDown() override
    {
        EXPECT_EQ(ode_message_count, 0) << "the physics library reported problems";
        dSetMessageHandler(nullptr);
        memset(&phys_race, 0, sizeof phys_race);
        BikeWorldTest::TearDown();
    }

    static BikeObject *make_bike(const char *model = "crf450(2013)")
    {
        return bike_create(model, 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
};

inline void set_zero_gravity()
{
    dWorldSetGravity(phys_world, 0, 0, 0);
}

// Fixes the frame to the static world where it is (a bike on a stand).
// The joint lives with the world.
inline dJointID hold_frame(BikeObject *bike)
{
    dJointID j = dJointCreateFixed(phys_world, nullptr);
    dJointAttach(j, bike->bodies[BIKE_BODY_FRAME], nullptr);
    dJointSetFixed(j);
    return j;
}

// One tick as the race runs it after the collision pass: the world step,
// the contact group emptied, then the force step, and the clock advanced.
inline void tick_bike(BikeObject *bike)
{
    dWorldStep(phys_world, TICK_SECONDS);
    dJointGroupEmpty(phys_contact_group);
    phys_bike_step(bike, 1);
    phys_race.tick++;
}

// Turns a group of bodies rigidly about a world point and axis by angle.
inline void turn_bodies(BikeObject *bike, const int *bodies, int count, const dReal centre[3],
                        const dReal axis[3], dReal angle)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, axis[0], axis[1], axis[2], angle);
    for (int i = 0; i < count; i++) {
        dBodyID b = bike->bodies[bodies[i]];
        const dReal *p = dBodyGetPosition(b);
        dReal d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        dReal out[4];
        dMultiply0_331(out, r, d);
        dBodySetPosition(b, centre[0] + out[0], centre[1] + out[1], centre[2] + out[2]);
        dMatrix3 rot;
        dMultiply0_333(rot, r, dBodyGetRotation(b));
        dBodySetRotation(b, rot);
    }
}

// The whole bike turned about the frame's centre.
inline void turn_bike(BikeObject *bike, const dReal axis[3], dReal angle)
{
    static const int all[] = {0, 1, 2, 3, 4, 5, 6};
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    dReal centre[3] = {p[0], p[1], p[2]};
    turn_bodies(bike, all, 7, centre, axis, angle);
}

// The rear suspension compressed by angle (the swingarm and rear wheel
// turned up about the pivot).
inline void compress_swingarm(BikeObject *bike, dReal angle)
{
    static const int parts[] = {BIKE_BODY_SWINGARM, BIKE_BODY_REAR_WHEEL};
    const float *pivot = bike->info.swingarm_pivot;
    dReal centre[3] = {pivot[0], pivot[1], pivot[2]};
    static const dReal x_axis[3] = {1, 0, 0};
    turn_bodies(bike, parts, 2, centre, x_axis, -angle);
}

// Spins a wheel body so that its axle hinge reads rate (positive rolling
// forwards) with the bike at rest.
inline void spin_wheel(BikeObject *bike, int body, dReal rate)
{
    dBodySetAngularVel(bike->bodies[body], -rate, 0, 0);
}

// Slides the lower fork and front wheel up the fork axis by d (the fork
// then reads -d).
inline void compress_fork(BikeObject *bike, dReal d)
{
    const BikeInfo *info = &bike->info;
    dReal a[3];
    for (int i = 0; i < 3; i++)
        a[i] = (dReal)info->fork_top[i] - info->fork_bottom[i];
    dReal len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int body : {BIKE_BODY_FORK_LOWER, BIKE_BODY_FRONT_WHEEL}) {
        const dReal *p = dBodyGetPosition(bike->bodies[body]);
        dBodySetPosition(bike->bodies[body], p[0] + a[0] * d / len, p[1] + a[1] * d / len,
                         p[2] + a[2] * d / len);
    }
}

// A bike floating without gravity. The fork starts a little compressed:
// a fork resting exactly on its top-out stop with no load at all is a
// degenerate case the constraint solver cannot solve (every tick of it
// fails and leaves the bike without joint forces).
inline BikeObject *floating_bike(const char *model = "crf450(2013)")
{
    set_zero_gravity();
    BikeObject *bike = bike_create(model, 0, "1", nullptr, nullptr, nullptr, nullptr);
    compress_fork(bike, 0.01);
    return bike;
}

inline double torque_x(dBodyID body)
{
    return dBodyGetTorque(body)[0];
}
