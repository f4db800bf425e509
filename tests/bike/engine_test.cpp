// Engine torque, automatic shifting, the clutch coupling and the brakes.

#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/engine.h"
#include "bike_dynamics.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

constexpr float RPM = 9.549296586f;   // rpm per rad/s

class EngineTest : public BikeDynamicsTest {};

TEST_F(EngineTest, TorqueInterpolatesTheCurvesAndBlendsByThrottle)
{
    BikeObject *bike = make_bike();
    const BikeInfo *info = &bike->info;
    struct Case {
        float rpm, throttle, want;
    } cases[] = {
        {0, 0, 2},                                   // closed curve's first entry
        {0, 1, 5},                                   // full curve's first entry
        {7000, 1, info->torque_full[14]},            // on an entry
        {7250, 1, 0.5f * (info->torque_full[14] + info->torque_full[15])},
        {1250, 0, 0.5f * (info->torque_closed[2] + info->torque_closed[3])},
        {6000, 0.5f, 0.5f * (info->torque_closed[12] + info->torque_full[12])},
        {6000, 0.25f, 0.75f * info->torque_closed[12] + 0.25f * info->torque_full[12]},
        {12000, 1, 0},                               // the full curve runs out at max_rpm
        {26000, 1, info->torque_full[49]},           // beyond the table: the last entry
        {30000, 0, info->torque_closed[49]},
        {-500, 1, info->torque_full[0]},             // turning backwards reads entry 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rpm << " rpm, throttle " << c.throttle);
        bike->engine_speed = c.rpm / RPM;
        bike->throttle = c.throttle;
        EXPECT_NEAR(phys_engine_torque(bike), c.want, 2e-3);
        EXPECT_NEAR(phys_engine_rpm(bike), c.rpm, 1e-2);
    }
    bike_free(bike);
}

TEST_F(EngineTest, WheelieStopCutsOnlyDriveWhileOnTheRearWheel)
{
    BikeObject *bike = make_bike();
    phys_bike_set_stop_wheelies(bike, 3);
    struct Case {
        float front_depth, rear_depth, pitch_rate, rpm, throttle;
        bool cut;
    } cases[] = {
        {0, 0.1f, 0, 7000, 1, true},        // wheelie: no drive
        {0, 0.1f, 1, 7000, 1, true},        // nose rising
        {0, 0.1f, -0.5f, 7000, 1, false},   // nose already coming down
        {0.1f, 0.1f, 0, 7000, 1, false},    // both wheels down
        {0, 0, 0, 7000, 1, false},          // in the air
        {0, 0.1f, 0, 8000, 0, false},       // engine braking stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.front_depth << " " << c.rear_depth << " "
                                          << c.pitch_rate << " " << c.throttle);
        bike->front_contact.depth = c.front_depth;
        bike->rear_contact.depth = c.rear_depth;
        dBodySetAngularVel(bike->bodies[BIKE_BODY_FRAME], c.pitch_rate, 0, 0);
        bike->engine_speed = c.rpm / RPM;
        bike->throttle = c.throttle;
        float t = phys_engine_torque(bike);
        if (c.cut)
            EXPECT_EQ(t, 0);
        else
            EXPECT_NE(t, 0);
    }
    phys_bike_set_stop_wheelies(bike, 2);   // front brake only: drive stays
    bike->front_contact.depth = 0;
    bike->rear_contact.depth = 0.1f;
    dBodySetAngularVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, 0);
    bike->throttle = 1;
    EXPECT_GT(phys_engine_torque(bike), 0);
    bike_free(bike);
}

// The rear-wheel axle rate at which the engine would turn at rpm in the
// current gear.
float axle_rate_for(const BikeObject *bike, float rpm)
{
    const BikeInfo *info = &bike->info;
    float n = info->primary_ratio * info->gear_ratios[bike->gear] * bike->final_drive;
    return rpm / (n * RPM);
}

TEST_F(EngineTest, AutomaticShiftingAtTheRecordsRpms)
{
    BikeObject *bike = make_bike();
    const BikeInfo *info = &bike->info;
    ASSERT_EQ(info->upshift_rpm, 10500);
    ASSERT_EQ(info->downshift_rpm, 6000);
    hold_frame(bike);
    phys_bike_set_auto_shift(bike, 1);
    compress_swingarm(bike, 0.05);
    ASSERT_LT(dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]), -0.04);

    struct Case {
        int gear;
        float rpm;
        int tick;
        float rear_depth, slide;
        int want;
    } cases[] = {
        {0, 10500 * 1.001f, 64, 0, 0, 1},     // above the upshift rpm: up
        {0, 10500 * 0.999f, 64, 0, 0, 0},     // just below: stays
        {0, 10500 * 1.001f, 65, 0, 0, 0},     // only every 32 ticks
        {0, 10500 * 1.001f, 96, 0.1f, 1.5f, 1},   // on the ground, rolling
        {0, 10500 * 1.001f, 96, 0.1f, 3, 0},  // on the ground, spinning: never
        {2, 6000 * 0.999f, 32, 0, 0, 1},      // below the downshift rpm: down
        {2, 6000 * 1.001f, 32, 0, 0, 2},
        {0, 3000, 32, 0, 0, 0},               // no gear below first
        {4, 12000, 32, 0, 0, 4},              // no sixth gear on this model
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "gear " << c.gear << " at " << c.rpm << " tick "
                                          << c.tick);
        bike->gear = c.gear;
        phys_race.tick = c.tick;
        bike->rear_contact.depth = c.rear_depth;
        bike->rear_contact.point_vel[0] = c.slide;
        spin_wheel(bike, BIKE_BODY_REAR_WHEEL, axle_rate_for(bike, c.rpm));
        phys_drivetrain(bike);
        EXPECT_EQ(bike->gear, c.want);
    }

    // The strict rule: exactly at the upshift rpm nothing changes. The
    // rate is searched for that reads 10500 rpm in the shift's own sums.
    bike->gear = 0;
    bike->rear_contact.depth = 0;
    float n = info->primary_ratio * info->gear_ratios[0] * bike->final_drive;
    float rate = axle_rate_for(bike, 10500);
    for (int i = 0; i < 64 && n * rate * 9.549296f != 10500.0f; i++)
        rate = std::nextafter(rate, n * rate * 9.549296f < 10500.0f ? 1e9f : 0.0f);
    ASSERT_EQ(n * rate * 9.549296f, 10500.0f);
    spin_wheel(bike, BIKE_BODY_REAR_WHEEL, rate);
    phys_race.tick = 128;
    phys_drivetrain(bike);
    EXPECT_EQ(bike->gear, 0);
    spin_wheel(bike, BIKE_BODY_REAR_WHEEL, std::nextafter(rate, 1e9f));
    phys_drivetrain(bike);
    EXPECT_EQ(bike->gear, 1);

    // Unloaded rear suspension or the assist off: no shifting.
    bike->gear = 0;
    spin_wheel(bike, BIKE_BODY_REAR_WHEEL, axle_rate_for(bike, 11500));
    phys_bike_set_auto_shift(bike, 0);
    phys_drivetrain(bike);
    EXPECT_EQ(bike->gear, 0);
    bike_free(bike);

    BikeObject *free_arm = make_bike();
    phys_bike_set_auto_shift(free_arm, 1);
    spin_wheel(free_arm, BIKE_BODY_REAR_WHEEL, axle_rate_for(free_arm, 11500));
    phys_race.tick = 0;
    phys_drivetrain(free_arm);
    EXPECT_EQ(free_arm->gear, 0);
    bike_free(free_arm);
}

TEST_F(EngineTest, ClutchHoldsAtMostItsShareOfAQuarterTurn)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    // A flywheel so heavy that its speed does not change in one tick: the
    // engine angle moves only by its own speed.
    bike->engine_inertia = 1e12f;
    const float pi = (float)M_PI;
    struct Case {
        float clutch, auto_rpm, rpm, windup, want_windup;
    } cases[] = {
        {1, 0, 4000, 2.0f, pi / 4},            // engaged: a quarter turn at most
        {0.5f, 0, 4000, 2.0f, pi / 8},         // half engaged: half of it
        {0.5f, 0, 4000, -2.0f, -pi / 8},       // engine braking: the same limit
        {1, 0, 4000, 0.3f, 0.3f},              // inside the limit: kept
        {0, 0, 4000, 1.0f, 0},                 // disengaged: none
        {1, 5000, 0, 1.0f, 0},                 // stalled, automatic clutch open
        {1, 5000, 0, -1.0f, -pi / 4},          // ...but closed when braking
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "clutch " << c.clutch << " windup " << c.windup);
        bike->clutch = c.clutch;
        bike->auto_clutch_rpm = c.auto_rpm;
        bike->engine_speed = c.rpm / RPM;
        bike->throttle = 0;
        dBodySetAngularVel(bike->bodies[BIKE_BODY_REAR_WHEEL], 0, 0, 0);
        float theta = (float)dJointGetHingeAngle(bike->joints[BIKE_JOINT_REAR_AXLE]);
        bike->engine_angle = theta + c.windup;
        phys_drivetrain(bike);
        const BikeInfo *info = &bike->info;
        float n = info->primary_ratio * info->gear_ratios[bike->gear] * bike->final_drive;
        float moved = bike->engine_speed * TICK_SECONDS / n;
        EXPECT_NEAR(bike->engine_angle - theta - moved, c.want_windup, 1e-4);
        if (c.want_windup == 0 && c.clutch == 0) {
            EXPECT_EQ(torque_x(bike->bodies[BIKE_BODY_REAR_WHEEL]), 0);
        }
        dBodySetTorque(bike->bodies[BIKE_BODY_REAR_WHEEL], 0, 0, 0);
        dBodySetTorque(bike->bodies[BIKE_BODY_FRAME], 0, 0, 0);
    }
    bike_free(bike);
}

TEST_F(EngineTest, AutomaticClutchSlipsTheEngineInAboveItsSetting)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    // The same small wind-up at 6000 rpm with the automatic clutch set to
    // 5000 (half engaged, a quarter of the torque) and set to 0 (fully).
    double torques[2];
    float settings[2] = {5000, 0};
    for (int i = 0; i < 2; i++) {
        bike->clutch = 1;
        bike->auto_clutch_rpm = settings[i];
        bike->engine_speed = 6000 / RPM;
        dBodySetTorque(bike->bodies[BIKE_BODY_REAR_WHEEL], 0, 0, 0);
        spin_wheel(bike, BIKE_BODY_REAR_WHEEL, axle_rate_for(bike, 6000));
        float theta = (float)dJointGetHingeAngle(bike->joints[BIKE_JOINT_REAR_AXLE]);
        bike->engine_angle = theta + 0.05f;
        phys_drivetrain(bike);
        torques[i] = -torque_x(bike->bodies[BIKE_BODY_REAR_WHEEL]);
    }
    EXPECT_GT(torques[1], 0);
    EXPECT_NEAR(torques[0] / torques[1], 0.25, 1e-3);
    bike_free(bike);
}

// Runs the drivetrain alone on a bike on a stand: the world steps, the
// wheels turn freely in the air.
void run_on_stand(BikeObject *bike, int ticks)
{
    for (int t = 0; t < ticks; t++) {
        phys_drivetrain(bike);
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
        phys_race.tick++;
    }
}

TEST_F(EngineTest, IdleAndFreeRevSettleWhereTheCurvesCrossZero)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    bike->clutch = 0;
    struct Case {
        float start_rpm, throttle, want_rpm;
    } cases[] = {
        {0, 0, 1500},        // the closed curve's zero: idle
        {5000, 0, 1500},
        {3000, 1, 12000},    // free rev: the full curve's zero, max_rpm
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start_rpm << " rpm, throttle " << c.throttle);
        bike->engine_speed = c.start_rpm / RPM;
        bike->throttle = c.throttle;
        run_on_stand(bike, 6 * 128);
        EXPECT_NEAR(phys_engine_rpm(bike), c.want_rpm, 30);
    }
    bike_free(bike);
}

TEST_F(EngineTest, EngagedEngineTurnsWithTheRearWheelThroughTheGearing)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    bike->clutch = 1;
    bike->auto_clutch_rpm = 0;
    const BikeInfo *info = &bike->info;
    for (int gear : {0, 2, 4}) {
        SCOPED_TRACE(gear);
        bike->gear = gear;
        bike->throttle = 0.3f;
        run_on_stand(bike, 3 * 128);
        float n = info->primary_ratio * info->gear_ratios[gear] * bike->final_drive;
        float axle = (float)dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_REAR_AXLE]);
        EXPECT_GT(axle, 1);
        EXPECT_NEAR(bike->engine_speed, n * axle, 0.01 * bike->engine_speed);
    }
    bike_free(bike);
}

TEST_F(EngineTest, BrakesAntilockAndTheStoppieStop)
{
    BikeObject *bike = make_bike();
    const BikeInfo *info = &bike->info;
    (void)info;
    struct Case {
        int flags;
        float front_depth, front_slide, rear_depth, rear_slide;
        float want_front, want_rear;
    } cases[] = {
        {0, 0.1f, 5, 0.1f, 5, 200, 100},                                   // plain brakes
        {BIKE_FLAG_FRONT_ANTILOCK, 0.1f, 5, 0.1f, 5, 0, 100},              // front slides: released
        {BIKE_FLAG_FRONT_ANTILOCK, 0.1f, 1.9f, 0.1f, 5, 200, 100},         // rolling: holds
        {BIKE_FLAG_FRONT_ANTILOCK, 0, 5, 0.1f, 5, 200, 100},               // in the air: holds
        {BIKE_FLAG_REAR_ANTILOCK, 0.1f, 5, 0.1f, 5, 200, 0},
        {BIKE_FLAG_REAR_ANTILOCK, 0.1f, 5, 0.1f, 1, 200, 100},
        {BIKE_FLAG_STOP_WHEELIES_FRONT, 0.1f, 0, 0, 0, 0, 100},            // stoppie: released
        {BIKE_FLAG_STOP_WHEELIES_FRONT, 0.1f, 0, 0.1f, 0, 200, 100},       // both down: holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.flags << " front " << c.front_depth
                                          << "/" << c.front_slide << " rear " << c.rear_depth
                                          << "/" << c.rear_slide);
        bike->flags = (uint8_t)c.flags;
        bike->front_brake_torque = 250;
        bike->rear_brake_torque = 200;
        bike->front_brake = 0.8f;
        bike->rear_brake = 0.5f;
        bike->front_contact.depth = c.front_depth;
        bike->front_contact.point_vel[2] = c.front_slide;
        bike->rear_contact.depth = c.rear_depth;
        bike->rear_contact.point_vel[2] = c.rear_slide;
        phys_drivetrain(bike);
        dJointID front = bike->joints[BIKE_JOINT_FRONT_AXLE];
        dJointID rear = bike->joints[BIKE_JOINT_REAR_AXLE];
        EXPECT_NEAR(dJointGetHingeParam(front, dParamFMax), c.want_front, 1e-3);
        EXPECT_NEAR(dJointGetHingeParam(rear, dParamFMax), c.want_rear, 1e-3);
        EXPECT_EQ(dJointGetHingeParam(front, dParamVel), 0);
        EXPECT_EQ(dJointGetHingeParam(rear, dParamVel), 0);
    }
    bike_free(bike);
}

TEST_F(EngineTest, BrakeOnAStandStopsASpinningWheel)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    bike->clutch = 0;
    spin_wheel(bike, BIKE_BODY_FRONT_WHEEL, 40);
    spin_wheel(bike, BIKE_BODY_REAR_WHEEL, 40);
    bike->front_brake = 1;
    run_on_stand(bike, 128);
    EXPECT_NEAR(dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_FRONT_AXLE]), 0, 1e-3);
    EXPECT_GT(dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_REAR_AXLE]), 35);
    bike_free(bike);
}

}  // namespace
