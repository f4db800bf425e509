// Engine, drivetrain and brakes.

#include "bike/engine.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/vec3.h"

static const float RAD_TO_RPM = 9.549296f;

// Into -pi..pi by whole turns; a value that is not finite (no turn count
// could wrap it) becomes 0.
static float wrap_angle(float a)
{
    if (!std::isfinite(a))
        return 0;
    if (std::fabs(a) > 64 * PI)
        a = std::remainder(a, 2 * PI);
    while (a > PI)
        a -= 2 * PI;
    while (a < -PI)
        a += 2 * PI;
    return a;
}

// The overall reduction from the crankshaft to the rear wheel in gear g.
static float reduction(const BikeObject *bike, int g)
{
    const BikeInfo *info = &bike->info;
    return info->primary_ratio * info->gear_ratios[g] * bike->final_drive;
}

static float squared(const float v[3])
{
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// On the ground with its contact point sliding faster than 2 ft/s.
static bool wheel_sliding(const WheelContact *wheel)
{
    return wheel->depth > 0 && squared(wheel->point_vel) > 4;
}

float phys_engine_rpm(const BikeObject *bike)
{
    return bike->engine_speed * 9.549296586f;
}

float phys_engine_torque(const BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    float f = phys_clamp(bike->engine_speed * RAD_TO_RPM * 0.002f, 0, BIKE_TORQUE_ENTRIES - 1);
    int i = (int)std::floor(f);
    float q = f - (float)i;
    int i0 = i;
    int i1 = i + 1 < BIKE_TORQUE_ENTRIES ? i + 1 : BIKE_TORQUE_ENTRIES - 1;
    float closed = info->torque_closed[i0] + (info->torque_closed[i1] - info->torque_closed[i0]) * q;
    float full = info->torque_full[i0] + (info->torque_full[i1] - info->torque_full[i0]) * q;
    float torque = closed + (full - closed) * bike->throttle;

    // Stop wheelies: no drive while only the rear wheel touches and the
    // nose is not already coming down.
    if ((bike->flags & BIKE_FLAG_STOP_WHEELIES_REAR) && bike->front_contact.depth <= 0 &&
        bike->rear_contact.depth > 0 && torque > 0) {
        dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
        const dReal *w = dBodyGetAngularVel(frame);
        dVector3 local;
        dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
        if (local[0] > -1.0 / 32)
            torque = 0;
    }
    return torque;
}

static void auto_shift(BikeObject *bike, float axle_rate)
{
    if (!(bike->flags & BIKE_FLAG_AUTO_SHIFT))
        return;
    if (!(dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]) < -0.01))
        return;
    if ((unsigned)phys_race.tick % 32 != 0)
        return;
    const WheelContact *rear = &bike->rear_contact;
    if (rear->depth > 0 && squared(rear->point_vel) > 4)
        return;
    const BikeInfo *info = &bike->info;
    float rpm = reduction(bike, bike->gear) * axle_rate * RAD_TO_RPM;
    int g = bike->gear;
    if (rpm < info->downshift_rpm)
        g = g - 1 < 0 ? 0 : g - 1;
    else if (rpm > info->upshift_rpm)
        g = g + 1 > BIKE_GEAR_COUNT - 1 ? BIKE_GEAR_COUNT - 1 : g + 1;
    else
        return;
    while (g > 0 && info->gear_ratios[g] <= 0)
        g--;
    bike->gear = g;
}

void phys_drivetrain(BikeObject *bike)
{
    dJointID rear_axle = bike->joints[BIKE_JOINT_REAR_AXLE];
    float axle_rate = (float)dJointGetHingeAngleRate(rear_axle);

    auto_shift(bike, axle_rate);
    float engine = phys_engine_torque(bike);
    float n = reduction(bike, bike->gear);

    float theta = (float)dJointGetHingeAngle(rear_axle);
    float windup = bike->engine_angle - theta;
    if (windup > PI)
        windup -= 2 * PI;
    else if (windup < -PI)
        windup += 2 * PI;

    // The automatic clutch slips the engine in over 2000 rpm above its
    // setting.
    float rpm = bike->engine_speed * RAD_TO_RPM;
    float cl = bike->clutch;
    if (rpm <= bike->auto_clutch_rpm + 2000) {
        float a = phys_clamp((rpm - bike->auto_clutch_rpm) / 2000, 0, 1);
        cl = a < bike->clutch ? a : bike->clutch;
    }

    const BikeInfo *info = &bike->info;
    float coupling = info->driveline_stiffness * windup +
                     phys_clamp(info->driveline_damping * (bike->engine_speed - n * axle_rate),
                                -500, 500);
    if (coupling < 0)
        cl = bike->clutch;   // the automatic clutch stays closed under engine braking
    coupling = phys_clamp(coupling, -1000000, 1000000);

    // A slipping clutch holds at most cl x pi/4 of wind-up.
    float slip = cl * PI / 4;
    if (windup > slip)
        bike->engine_angle = theta + slip;
    else if (windup < -slip)
        bike->engine_angle = theta - slip;

    float t = cl * cl * coupling;
    dBodyAddRelTorque(bike->bodies[BIKE_BODY_REAR_WHEEL], -t, 0, 0);
    dBodyAddRelTorque(bike->bodies[BIKE_BODY_FRAME], t, 0, 0);

    bike->engine_speed += TICK_SECONDS * (engine - t / n) / bike->engine_inertia;
    bike->engine_angle = wrap_angle(bike->engine_angle + TICK_SECONDS * bike->engine_speed / n);

    // Brakes: axle motors that hold the wheel with at most the brake torque.
    const WheelContact *front = &bike->front_contact;
    const WheelContact *rear = &bike->rear_contact;
    float bf = bike->front_brake_torque * bike->front_brake;
    if ((bike->flags & BIKE_FLAG_FRONT_ANTILOCK) && wheel_sliding(front))
        bf = 0;
    if ((bike->flags & BIKE_FLAG_STOP_WHEELIES_FRONT) && front->depth > 0 && rear->depth <= 0)
        bf = 0;
    dJointID front_axle = bike->joints[BIKE_JOINT_FRONT_AXLE];
    dJointSetHingeParam(front_axle, dParamVel, 0);
    dJointSetHingeParam(front_axle, dParamFMax, bf);

    float br = bike->rear_brake_torque * bike->rear_brake;
    if ((bike->flags & BIKE_FLAG_REAR_ANTILOCK) && wheel_sliding(rear))
        br = 0;
    dJointSetHingeParam(rear_axle, dParamVel, 0);
    dJointSetHingeParam(rear_axle, dParamFMax, br);
}
