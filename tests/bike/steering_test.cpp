// Steering and roll control: the lean measure, the servos, the steering
// lock, the steering torque's signs and its roll terms, arcade control.

#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/steering.h"
#include "bike_dynamics.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

const double PI = M_PI;

class SteeringTest : public BikeDynamicsTest {};

dBodyID posed_body(const dReal axis[3], double angle, const dReal axis2[3] = nullptr,
                   double angle2 = 0)
{
    dBodyID b = dBodyCreate(phys_world);
    dMatrix3 r1, r2, r;
    dRFromAxisAndAngle(r1, axis[0], axis[1], axis[2], angle);
    if (axis2) {
        dRFromAxisAndAngle(r2, axis2[0], axis2[1], axis2[2], angle2);
        dMultiply0_333(r, r2, r1);
        dBodySetRotation(b, r);
    } else {
        dBodySetRotation(b, r1);
    }
    return b;
}

TEST_F(SteeringTest, LeanAngleOfPosedBodies)
{
    const dReal back[3] = {0, 0, 1}, up[3] = {0, 1, 0}, right[3] = {1, 0, 0};
    struct Case {
        const char *what;
        const dReal *axis;
        double angle;
        const dReal *axis2;
        double angle2;
        double want;
    } cases[] = {
        {"upright", up, 0, nullptr, 0, 0},
        {"30 deg right", back, -PI / 6, nullptr, 0, -0.5235988},
        {"30 deg left", back, PI / 6, nullptr, 0, 0.5235988},
        {"right, heading +x", back, -PI / 6, up, -PI / 2, -0.5235988},
        {"left, heading +z", back, PI / 4, up, PI, PI / 4},
        {"left, nose up 30 deg", back, PI / 5, right, PI / 6, -1},   // checked below
        {"lying on its left side", back, PI / 2, nullptr, 0, PI / 2},
        {"nose straight up", right, PI / 2, nullptr, 0, 0},
        {"nose straight down, rolled", back, 0.7, right, -PI / 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dBodyID b = posed_body(c.axis, c.angle, c.axis2, c.angle2);
        float lean = phys_lean_angle(b);
        EXPECT_TRUE(std::isfinite(lean));
        if (c.want != -1)
            EXPECT_NEAR(lean, c.want, 1e-5);
        else
            EXPECT_GT(lean, 0.3);   // a pitched bike still reads its roll side
        dBodyDestroy(b);
    }
}

TEST_F(SteeringTest, LeanLimitForTheSpeed)
{
    const float limit = (float)PI / 4;
    struct Case {
        float speed, w;
        int exponent;
        float want;
    } cases[] = {
        {0, 30, 4, 0},
        {10, 30, 4, 0.2951f},    // (1 - (8/9)^4) x pi/4
        {15, 30, 4, 0.5369f},    // (1 - 0.75^4) x pi/4
        {20, 30, 4, 2.2108f},    // pi/4 + (2 pi - pi/4) x 175/675
        {30, 30, 4, 2 * (float)PI},
        {40, 30, 4, 2 * (float)PI},
        {10, 30, 32, 0.7673f},   // (1 - (8/9)^32) x pi/4
        {12, 10, 4, 2 * (float)PI},   // above a low full-lean speed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speed << " ft/s, w " << c.w << ", exp "
                                          << c.exponent);
        EXPECT_NEAR(phys_speed_lean_limit(c.speed * c.speed, c.w, limit, c.exponent), c.want,
                    1e-3);
    }
}

TEST_F(SteeringTest, SteeringLockForTheRollingSpeed)
{
    BikeObject *bike = make_bike();
    float deg = (float)PI / 180;
    struct Case {
        float speed, want_deg;
    } cases[] = {{0, 45}, {0.5f, 45}, {10, 45}, {20, 20}, {50, 5}, {200, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_NEAR(phys_steering_lock(bike, c.speed), c.want_deg * deg, 1e-4);
    }
    bike_free(bike);
}

TEST_F(SteeringTest, VelocityServoFadesInOverTheDifference)
{
    dBodyID b = dBodyCreate(phys_world);
    const float target[3] = {1, 0, 0};
    struct Case {
        float vx, vy, vz;
        float want_fx, want_fz;
    } cases[] = {
        {1.25f, 0, 0, 0, 0},          // 0.25 ft/s off: nothing
        {1, 0, 1.5f, 0, -100},        // 1.5 ft/s off: the full gain
        {1, 0, -0.875f, 0, 50},       // 0.875: half of it
        {4, 0, 0, -100, 0},
        {1, 3, 0, 0, 0},              // the vertical part counts, but is not pushed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.vx << " " << c.vy << " " << c.vz);
        dBodySetForce(b, 0, 0, 0);
        dBodySetLinearVel(b, c.vx, c.vy, c.vz);
        phys_velocity_servo(b, 100, target);
        const dReal *f = dBodyGetForce(b);
        EXPECT_NEAR(f[0], c.want_fx, 1e-3);
        EXPECT_EQ(f[1], 0);
        EXPECT_NEAR(f[2], c.want_fz, 1e-3);
    }
    dBodyDestroy(b);
}

// Turns the handlebar (both fork bodies and the front wheel) about the
// steering axis by angle.
void steer_bars(BikeObject *bike, double angle)
{
    static const int parts[] = {BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER, BIKE_BODY_FRONT_WHEEL};
    const BikeInfo *info = &bike->info;
    dReal top[3] = {info->fork_top[0], info->fork_top[1], info->fork_top[2]};
    dReal axis[3];
    for (int i = 0; i < 3; i++)
        axis[i] = (dReal)info->fork_top[i] - info->fork_bottom[i];
    turn_bodies(bike, parts, 3, top, axis, angle);
}

// The unit steering axis in world axes.
void steering_axis(const BikeObject *bike, dReal out[3])
{
    dJointGetHingeAxis(bike->joints[BIKE_JOINT_STEERING], out);
}

// The torque about the steering axis put on the front wheel this tick.
double steer_torque_applied(const BikeObject *bike)
{
    dReal a[3];
    steering_axis(bike, a);
    const dReal *t = dBodyGetTorque(bike->bodies[BIKE_BODY_FRONT_WHEEL]);
    return a[0] * t[0] + a[1] * t[1] + a[2] * t[2];
}

void clear_forces(BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodySetForce(bike->bodies[i], 0, 0, 0);
        dBodySetTorque(bike->bodies[i], 0, 0, 0);
    }
}

TEST_F(SteeringTest, ServoAndTorqueSigns)
{
    BikeObject *bike = make_bike();
    steer_bars(bike, 0.1);
    EXPECT_NEAR(dJointGetHingeAngle(bike->joints[BIKE_JOINT_STEERING]), 0.1, 1e-6);
    struct Case {
        float target, want;
    } cases[] = {
        {0.5f, 2.0f / 3},         // far left of the bars: the command's limit
        {0.2f, 0.2748f},          // (0.1 - 1/32) x 8 / 2, less 1/4800
        {0.11f, 0},               // within 1/32: nothing
        {-0.05f, -0.4748f},
        {-1, -2.0f / 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_NEAR(phys_steer_servo(bike, c.target), c.want, 1e-3);
    }
    // Only the rate damping inside the dead band.
    dReal a[3];
    steering_axis(bike, a);
    dBodySetAngularVel(bike->bodies[BIKE_BODY_FORK_UPPER], a[0], a[1], a[2]);
    EXPECT_NEAR(phys_steer_servo(bike, 0.1f), -0.5f + 0.5f / 2400, 1e-5);
    bike_free(bike);

    // A positive steering torque turns the bars to the left (the front of
    // the wheel toward -x), and the frame takes the reaction.
    bike = make_bike();
    hold_frame(bike);
    for (int t = 0; t < 16; t++) {
        phys_steer_torque(bike, 20);
        EXPECT_NEAR(steer_torque_applied(bike), 20, 1e-4);
        const dReal *tf = dBodyGetTorque(bike->bodies[BIKE_BODY_FRAME]);
        const dReal *tw = dBodyGetTorque(bike->bodies[BIKE_BODY_FRONT_WHEEL]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(tf[k], -tw[k], 1e-9);
        dWorldStep(phys_world, TICK_SECONDS);
    }
    EXPECT_GT(dJointGetHingeAngle(bike->joints[BIKE_JOINT_STEERING]), 0.05);
    EXPECT_LT(dBodyGetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL])[0], -0.01);
    bike_free(bike);
}

TEST_F(SteeringTest, FrontSlipAngleAndSteeringDamping)
{
    BikeObject *bike = make_bike();
    dBodyID wheel = bike->bodies[BIKE_BODY_FRONT_WHEEL];
    dBodySetLinearVel(wheel, 0.5, 0, -0.5);
    EXPECT_EQ(phys_front_slip_angle(bike), 0);      // too slow to tell
    dBodySetLinearVel(wheel, 0, 0, -20);
    EXPECT_NEAR(phys_front_slip_angle(bike), 0, 1e-6);
    dBodySetLinearVel(wheel, 3, 0, -20);
    float right = phys_front_slip_angle(bike);
    dBodySetLinearVel(wheel, -3, 0, -20);
    float left = phys_front_slip_angle(bike);
    EXPECT_LT(right, -0.1);
    EXPECT_NEAR(left, -right, 1e-6);

    // Damping leaves the spin alone and works against every other rotation.
    dBodySetAngularVel(wheel, -30, 2, 0);
    phys_steer_damping(wheel, bike->bodies[BIKE_BODY_FRAME], 45);
    const dReal *tw = dBodyGetTorque(wheel);
    const dReal *tf = dBodyGetTorque(bike->bodies[BIKE_BODY_FRAME]);
    EXPECT_NEAR(tw[0], 0, 1e-9);
    EXPECT_NEAR(tw[1], -90, 1e-9);
    EXPECT_NEAR(tf[1], 90, 1e-9);
    bike_free(bike);
}

TEST_F(SteeringTest, AtRestTheBarsAreCentredAndAirSteeringPassesTheInput)
{
    BikeObject *bike = make_bike();
    steer_bars(bike, 0.1);
    struct Case {
        int air_steering;
        float steer;
        double want;
    } cases[] = {
        {0, 0, -7.5},       // 1.5 x -50 x 0.1
        {0, 1, -7.5},       // without air steering the input does nothing
        {0, -1, -7.5},
        {1, 0.5f, 48.75},   // 1.5 x (75 x 0.5 - 5)
        {1, -0.5f, -63.75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.air_steering << " " << c.steer);
        clear_forces(bike);
        phys_bike_set_flag_bit0(bike, c.air_steering);
        bike->steer = c.steer;
        bike->front_contact.depth = 0;
        phys_steer_control(bike);
        EXPECT_NEAR(steer_torque_applied(bike), c.want, 1e-3);
        EXPECT_EQ(bike->landing_factor, bike->landing_damping_factor);
    }
    bike_free(bike);
}

// A bike on a stand, its front wheel "rolling on the ground" at 10 rad/s
// as the collision pass would report it, leaned by lean.
BikeObject *rolling_bike(double lean)
{
    BikeObject *bike = bike_create("crf450(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const dReal back[3] = {0, 0, 1};
    turn_bike(bike, back, lean);
    spin_wheel(bike, BIKE_BODY_FRONT_WHEEL, 10);
    bike->front_contact.depth = 0.1f;
    bike->landing_factor = 1;
    return bike;
}

TEST_F(SteeringTest, RollingSteeringTermsAndTheirSigns)
{
    struct Case {
        const char *what;
        double lean;
        float steer, knock, leveling, direct, speed;
        double want;
    } cases[] = {
        {"upright, no input", 0, 0, 0, 20, 1, 0, 0},
        {"input right", 0, 0.5f, 0, 20, 1, 0, 56.25},       // 1.5 x 75 x 0.5
        {"input left", 0, -0.5f, 0, 20, 1, 0, -56.25},
        {"leaned left: steer into it", 0.3, 0, 0, 20, 1, 0, 9},   // 1.5 x 20 x 0.3
        {"leaned right", -0.3, 0, 0, 20, 1, 0, -9},
        {"knocked 256: roll help reversed", 0.3, 0, 256, 20, 1, 0, -9},
        {"knocked 224: half reversed", 0.3, 0, 224, 20, 1, 0, -4.5},
        {"knocked 160: roll help capped", 0.3, 0, 160, 200, 1, 0, 50},
        {"just knocked: none", 0.3, 0, 192, 200, 1, 0, 0},
        // Lean steering wants a right lean: the bars go left first.
        {"lean steering, input right", 0, 0.5f, 0, 0, 0, 20, 112.5},
        {"lean steering, at rest", 0, 0.5f, 0, 0, 0, 0, 0},
        {"lean steering, leaned to the target", -0.2685, 0.5f, 0, 0, 0, 15, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *bike = rolling_bike(c.lean);
        hold_frame(bike);
        bike->steer = c.steer;
        bike->knock_timer = c.knock;
        bike->leveling = c.leveling;
        bike->direct_steering = c.direct;
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, -c.speed);
        phys_steer_control(bike);
        EXPECT_NEAR(steer_torque_applied(bike), c.want, 0.05);
        bike_free(bike);
    }
}

TEST_F(SteeringTest, RollLimitStiffensDampingAndLandingFactorDecays)
{
    // Rolling further over at 0.2 rad/s beyond the roll limit.
    double taus[2];
    for (int i = 0; i < 2; i++) {
        BikeObject *bike = rolling_bike(i == 0 ? 0.5 : 1.0);
        bike->leveling = 0;
        dReal z[3];
        const dReal *r = dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]);
        z[0] = r[2];
        z[1] = r[6];
        z[2] = r[10];
        dBodySetAngularVel(bike->bodies[BIKE_BODY_FRAME], 0.2 * z[0], 0.2 * z[1], 0.2 * z[2]);
        phys_steer_control(bike);
        taus[i] = steer_torque_applied(bike);
        bike_free(bike);
    }
    EXPECT_NEAR(taus[0], 1.5 * 0.2 * 60, 0.05);   // inside the limit: plain damping
    EXPECT_NEAR(taus[1], taus[0] * ((1.0 - PI / 4) * 10 + 1), 0.1);

    // After a landing the roll damping is doubled and returns to normal
    // over 0.25 s of rolling.
    BikeObject *bike = rolling_bike(0);
    bike->front_contact.depth = 0;
    phys_steer_control(bike);
    EXPECT_EQ(bike->landing_factor, 2);
    bike->front_contact.depth = 0.1f;
    int ticks = 0;
    while (bike->landing_factor > 1 && ticks < 100) {
        phys_steer_control(bike);
        ticks++;
    }
    EXPECT_EQ(ticks, 32);
    EXPECT_EQ(bike->landing_factor, 1);
    bike_free(bike);
}

TEST_F(SteeringTest, MirroredInputsGiveMirroredTorques)
{
    for (float steer : {0.25f, 0.7f, 1.0f}) {
        for (float direct : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(::testing::Message() << steer << " direct " << direct);
            double tau[2];
            for (int side = 0; side < 2; side++) {
                BikeObject *bike = rolling_bike(side == 0 ? 0.2 : -0.2);
                bike->direct_steering = direct;
                bike->steer = side == 0 ? steer : -steer;
                dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, -12);
                phys_steer_control(bike);
                tau[side] = steer_torque_applied(bike);
                bike_free(bike);
            }
            EXPECT_NEAR(tau[0], -tau[1], 1e-3);
        }
    }
}

TEST_F(SteeringTest, JointDriftIsCancelledOnTheFrame)
{
    BikeObject *bike = make_bike();
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) {
        dJointFeedback *fb = &bike->joint_feedback[i];
        fb->f1[0] = 1;
        fb->f2[0] = 0.5;
        fb->t1[2] = 0.25;
    }
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    phys_race.tick = 1;
    phys_cancel_joint_drift(bike);
    EXPECT_EQ(dBodyGetForce(frame)[0], 0);   // not on the first ticks
    phys_race.tick = 100;
    phys_cancel_joint_drift(bike);
    EXPECT_NEAR(dBodyGetForce(frame)[0], -9, 1e-9);
    // z torque: the t1 terms and the moments of the x forces about the frame.
    double moments = 0;
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) {
        dBodyID b1 = dJointGetBody(bike->joints[i], 0);
        dBodyID b2 = dJointGetBody(bike->joints[i], 1);
        double y1 = dBodyGetPosition(b1)[1] - dBodyGetPosition(frame)[1];
        double y2 = dBodyGetPosition(b2)[1] - dBodyGetPosition(frame)[1];
        moments += -y1 * 1 - y2 * 0.5;   // (r x f).z = -r.y f.x
    }
    EXPECT_NEAR(dBodyGetTorque(frame)[2], -(6 * 0.25 + moments), 1e-6);

    // A released joint (a crash) stops the cancellation altogether.
    dBodySetForce(frame, 0, 0, 0);
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    phys_cancel_joint_drift(bike);
    EXPECT_EQ(dBodyGetForce(frame)[0], 0);
    bike_free(bike);
}

TEST_F(SteeringTest, ArcadeRollFollowsTheSteerInput)
{
    for (float steer : {1.0f, -1.0f}) {
        SCOPED_TRACE(steer);
        phys_world_destroy();
        phys_world_create();
        BikeObject *bike = floating_bike();
        phys_bike_set_arcade(bike, 1);
        bike->steer = steer;
        for (int t = 0; t < 256; t++)
            tick_bike(bike);
        // The target lean is -steer x pi/4: to the right for a right input.
        EXPECT_NEAR(phys_lean_angle(bike->bodies[BIKE_BODY_FRAME]), -steer * PI / 4, 0.05);
        bike_free(bike);
    }
}

}  // namespace
