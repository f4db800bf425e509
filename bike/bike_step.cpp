// The per-tick force step: fall mark, knock decay, crash hooks, the
// back-up walk, the rider's coupling to the seat, fork and shock, then the
// drivetrain, steering, assists and feet in their order.

#include "bike/bike_step.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/crash.h"
#include "bike/dab.h"
#include "bike/engine.h"
#include "bike/phys_world.h"
#include "bike/steering.h"
#include "core/vec3.h"


// Column c of the body's rotation: its x, y or z axis in world axes.
static void body_axis(dBodyID body, int c, dReal out[3])
{
    const dReal *r = dBodyGetRotation(body);
    out[0] = r[c];
    out[1] = r[4 + c];
    out[2] = r[8 + c];
}

static void clear_accumulators(BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodySetForce(bike->bodies[i], 0, 0, 0);
        dBodySetTorque(bike->bodies[i], 0, 0, 0);
    }
}

// The rider walks the bike backwards in smooth one-second pulses; before
// the race start only one second in four pulses.
static void back_up_walk(BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    unsigned tick = (unsigned)phys_race.tick;
    float p = (1 - std::cos((float)(tick % 128) * 2 * PI / 127)) / 2;
    // Before the first multiple of 128 after the start tick.
    long long start = phys_race.start_tick;
    long long first_after_start = (start >= 0 ? start / 128 : -((-start + 127) / 128)) * 128 + 128;
    if ((long long)phys_race.tick < first_after_start && tick % 512 >= 128)
        p = 0;

    bike->sit_dab = bike->crash_timer > 0 ? 0.0f : 1.0f;

    dReal z[3];
    body_axis(frame, 2, z);
    float target[3] = {(float)(4 * p * z[0]), (float)(4 * p * z[1]), (float)(4 * p * z[2])};
    phys_velocity_servo(frame, 2000, target);

    static const dReal up[3] = {0, 1, 0};
    phys_body_motor(frame, up, -bike->steer * p * PI / 2, 2000);
}

void phys_rider_coupling(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    dReal mass_scale = (dReal)info->rider_mass / BIKE_REFERENCE_RIDER_MASS;

    dVector3 seat;
    dBodyGetRelPointPos(frame, (dReal)info->rider_centre[0] - info->frame_centre[0],
                        (dReal)info->rider_centre[1] - info->frame_centre[1],
                        (dReal)info->rider_centre[2] - info->frame_centre[2], seat);
    const dReal *rp = dBodyGetPosition(rider);
    dReal d[3];
    dSubtractVectors3(d, seat, rp);
    dReal y_axis[3], z_axis[3];
    body_axis(frame, 1, y_axis);
    body_axis(frame, 2, z_axis);
    float fore = (float)dCalcVectorDot3(d, z_axis);
    float vert = (float)dCalcVectorDot3(d, y_axis);
    dReal erp, cfm, normal[3];

    // Fore-aft: the rider leans back and forth about a target that follows
    // the lean input; hard stops 0.75 ft either side.
    float t = phys_clamp((0.5f + 0.5f * bike->sit_dab) * vert - bike->lean, -0.75f, 0.75f);
    float ef = fore - t;
    float k, c;
    if (fore < -0.75f || fore >= 0.75f) {
        k = 2500;
        c = 2500;
    } else {
        k = 100 * std::fabs(ef) + 600 * bike->rider_forward_spring;
        c = 0;
    }
    dReal ks = k * mass_scale, ds = c * mass_scale;
    if (ks > 0) {
        phys_spring_params(ks, ds, &erp, &cfm);
        dCopyScaledVector3(normal, z_axis, ef >= 0 ? 1 : -1);
        phys_spring_contact(rider, frame, rp, normal, std::fabs(ef), erp, cfm);
    }

    // Vertical: the rider sits 0.5 ft lower with sit/dab held.
    float ev = vert + 0.125f - 0.5f * bike->sit_dab;
    if (vert > 0.5f || vert < -0.75f) {
        k = 2500;
        c = 2500;
    } else {
        k = 400 * bike->rider_vertical_spring;
        c = 100 * bike->rider_vertical_damping;
    }
    ks = k * mass_scale;
    ds = c * mass_scale;
    if (ks + ds > 0) {
        phys_spring_params(ks, ds, &erp, &cfm);
        dCopyScaledVector3(normal, y_axis, ev >= 0 ? 1 : -1);
        phys_spring_contact(rider, frame, rp, normal, std::fabs(ev), erp, cfm);
    }

    // The rider joint's suspension: a pure damper.
    dJointID j = bike->joints[BIKE_JOINT_RIDER];
    dJointSetHinge2Param(j, dParamSuspensionERP, 0);
    dJointSetHinge2Param(j, dParamSuspensionCFM,
                         1 / ((30 * (dReal)bike->rider_forward_damping + 5) * mass_scale));
}

void phys_fork_force(BikeObject *bike, float *force)
{
    dJointID j = bike->joints[BIKE_JOINT_FORK];
    float x = (float)dJointGetSliderPosition(j);
    float v = (float)dJointGetSliderPositionRate(j);
    float travel = bike->info.fork_travel;

    float damping = v * (v >= 0 ? bike->fork_rebound : bike->fork_compression);
    float u = phys_clamp(-x, 0, travel);
    float air = travel + bike->fork_oil_level;
    float air_force = 82.4616928f * (std::pow(air / (air - u), 1.4f) - 1);
    float f = air_force + (bike->fork_preload - x) * bike->fork_spring - damping;
    f *= phys_clamp(-32 * x / travel, 0, 1);   // no push at top-out

    dJointSetSliderParam(j, dParamVel, f >= 0 ? 100 : 0);
    dJointSetSliderParam(j, dParamFMax, std::fabs(f));
    if (force)
        *force = f;
}

void phys_shock_force(BikeObject *bike, float *torque)
{
    dJointID j = bike->joints[BIKE_JOINT_SWINGARM];
    const BikeInfo *info = &bike->info;
    float a = (float)dJointGetHingeAngle(j);
    float w = (float)dJointGetHingeAngleRate(j);
    float travel = info->swingarm_travel;
    float r0 = info->shock_arm[0], r1 = info->shock_arm[1];

    float s = -a / travel;
    float dl = (r1 - r0) * s / travel;
    float lever = r0 + dl;
    float y = r0 * s + 0.5f * s * dl;
    float damping = -w * (w >= 0 ? bike->shock_rebound : bike->shock_compression);
    float t = (damping * lever * lever + (y + bike->shock_preload) * bike->shock_spring * lever) *
              phys_clamp(-32 * a / travel, 0, 1);

    dJointSetHingeParam(j, dParamVel, t >= 0 ? 100 : 0);
    dJointSetHingeParam(j, dParamFMax, std::fabs(t));
    if (torque)
        *torque = t;
}

void phys_bike_fall_mark(BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float q = (float)dCalcVectorLengthSquare3(dBodyGetLinearVel(frame));
    // Stopped more than 2 s after the start.
    if (bike->down_mark == 0 &&
        (double)phys_race.tick * TICK_SECONDS > (double)phys_race.start_tick * TICK_SECONDS + 2 &&
        q < 25)
        bike->down_mark = 1;
}

int phys_bike_forces_ask_race(const BikeObject *bike, int simulated)
{
    if (!simulated)
        return 0;
    // The dab assist turns a slow bike leaning between pi/8 and 0.35 pi
    // toward the track unless the race has it finished; the frame's speed
    // and lean do not change within the step. Taken wider than the
    // assist's own test, so that rounding cannot tell them apart.
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *v = dBodyGetLinearVel(frame);
    double q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    float lean = std::fabs(phys_lean_angle(frame));
    // A value that is not a number counts as asking.
    bool slow = !(q >= 26.0);
    bool leaning = !(lean <= PI / 8 - 0.01f) && !(lean >= 0.35f * PI + 0.01f);
    return slow && leaning;
}

void phys_bike_step(BikeObject *bike, int simulated)
{
    phys_bike_fall_mark(bike);
    phys_bike_forces(bike, simulated);
}

void phys_bike_forces(BikeObject *bike, int simulated)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float q = (float)dCalcVectorLengthSquare3(dBodyGetLinearVel(frame));

    if (!simulated) {
        clear_accumulators(bike);
        return;
    }

    float k = bike->knock_timer;
    bike->knock_timer = k > 1 ? k - 1 : k < -1 ? k + 1 : 0;

    phys_side_count(bike);
    phys_crash_detect(bike);
    if (bike->crash_timer > 0)
        phys_crash_phase(bike);

    // Assists may override these for this tick only.
    float saved_dab = bike->sit_dab;
    float saved_front = bike->front_brake;
    float saved_rear = bike->rear_brake;

    if (bike->back_up > 0 && q < 25)
        back_up_walk(bike);
    else
        phys_dab_when_stopped(bike);

    phys_rider_coupling(bike);
    phys_fork_force(bike, nullptr);
    phys_shock_force(bike, nullptr);

    if (bike->crash_timer < 1) {
        if (bike->flags & BIKE_FLAG_ARCADE)
            phys_arcade_control(bike);
        else
            phys_steer_control(bike);
    }

    phys_drivetrain(bike);
    phys_steer_damping(bike->bodies[BIKE_BODY_FRONT_WHEEL], frame, bike->steering_damping);
    phys_cancel_joint_drift(bike);
    phys_dab_assist(bike);

    bike->sit_dab = saved_dab;
    bike->front_brake = saved_front;
    bike->rear_brake = saved_rear;

    phys_feet_step(bike);

    // Indexed by the tick as unsigned: the online clock may pass 2^31.
    float *slot = bike->rider_velocity_history[(unsigned)phys_race.tick % 4];
    phys_vec_to_float(slot, dBodyGetLinearVel(bike->bodies[BIKE_BODY_RIDER]));
}
