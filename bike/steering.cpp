// Steering and roll control.

#include "bike/steering.h"

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/vec3.h"
#include "world/terrain.h"


// Below this squared horizontal length the forward axis counts as
// vertical and the roll is undefined.
static const float LEAN_MIN_HORIZONTAL2 = 1e-6f;

// Dead zone without a step: inside ±amount the result is 0, and beyond it the value starts again
// from 0. With amount 1/32, 0.1 becomes 0.06875.
static float toward_zero(float x, float amount)
{
    if (x > amount)
        return x - amount;
    if (x < -amount)
        return x + amount;
    return 0;
}

// Column c of the body's rotation: its x, y or z axis in world axes.
static void body_axis(dBodyID body, int c, dReal out[3])
{
    // ODE stores the rotation as three rows of four values, so going down a column means steps of
    // 4.
    const dReal *r = dBodyGetRotation(body);
    out[0] = r[c];
    out[1] = r[4 + c];
    out[2] = r[8 + c];
}

// s is the part of the body's up axis that points to its horizontal right, so the result is minus
// its arcsine and stays within ±pi/2. A roll past a quarter turn reads smaller again, and an
// upside-down bike reads 0.
float phys_lean_angle(dBodyID body)
{
    const dReal *r = dBodyGetRotation(body);
    float ux = (float)r[1], uz = (float)r[9];
    float fx = (float)-r[2], fz = (float)-r[10];
    float h2 = fx * fx + fz * fz;
    if (!(h2 >= LEAN_MIN_HORIZONTAL2))
        return 0;
    // Rounding can push s slightly past ±1, where acos would give NaN, hence the clamp.
    float s = (uz * fx - ux * fz) / std::sqrt(h2);
    return std::acos(phys_clamp(s, -1, 1)) - PI / 2;
}

void phys_velocity_servo(dBodyID body, float gain, const float target[3])
{
    const dReal *v = dBodyGetLinearVel(body);
    dReal dv[3] = {v[0] - target[0], v[1] - target[1], v[2] - target[2]};
    dReal m2 = dCalcVectorLengthSquare3(dv);
    // The negated test also returns on NaN, and it keeps m at 0.25 or more for the division below.
    if (!(m2 >= 0.0625))
        return;
    dReal m = std::sqrt(m2);
    // A difference of 1 ft/s gives (1 - 0.25) * 0.8 = 0.6 of the gain. The vertical difference
    // counts in m although no vertical force is applied, so it weakens the horizontal push.
    dReal g = phys_clamp((float)((m - 0.25) * 0.8), 0, 1);
    dReal s = -(gain * g / m);
    dBodyAddForce(body, s * dv[0], 0, s * dv[2]);
}

// Unit steering axis in the frame's body axes (from the record).
static void steer_axis_local(const BikeObject *bike, dReal out[3])
{
    const BikeInfo *info = &bike->info;
    for (int i = 0; i < 3; i++)
        out[i] = (dReal)info->fork_top[i] - info->fork_bottom[i];
    // The axis points from the fork's bottom to its top. If both points coincide it stays zero,
    // and phys_steer_torque then applies nothing.
    dReal len = dCalcVectorLength3(out);
    if (len > 0)
        dScaleVector3(out, 1 / len);
}

float phys_front_slip_angle(const BikeObject *bike)
{
    dReal a[3];
    steer_axis_local(bike, a);
    const dReal *wv = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRONT_WHEEL]);
    dVector3 v;
    dBodyVectorFromWorld(bike->bodies[BIKE_BODY_FORK_UPPER], wv[0], wv[1], wv[2], v);
    float lateral = (float)v[0];
    // This is the velocity along the cross product of the x axis and the steering axis, which
    // points backward for an upright axis. Straight travel therefore gives an angle of 0, and
    // drifting to the left a positive one.
    float back = (float)(v[1] * -a[2] + v[2] * a[1]);
    if (lateral * lateral + back * back > 1)
        return -std::atan2(lateral, -back);
    return 0;
}

float phys_steer_servo(const BikeObject *bike, float target)
{
    dJointID j = bike->joints[BIKE_JOINT_STEERING];
    float angle = (float)dJointGetHingeAngle(j);
    float rate = (float)dJointGetHingeAngleRate(j);
    // For an error of 0.1 at rest, e is 0.06875, u about 0.55 and the result about 0.275. The
    // clamp on the error bounds 8 * e to 1.75, and the measured rate is subtracted as damping.
    float e = toward_zero(phys_clamp(target - angle, -0.25f, 0.25f), 1.0f / 32);
    float u = toward_zero(8 * e - rate, 1.0f / 2400);
    return phys_clamp(u * 0.5f, -2.0f / 3, 2.0f / 3);
}

void phys_steer_torque(BikeObject *bike, float tau)
{
    dReal a[3];
    steer_axis_local(bike, a);
    dVector3 w;
    dBodyVectorToWorld(bike->bodies[BIKE_BODY_FRAME], a[0], a[1], a[2], w);
    // The two torques are equal and opposite, so steering adds no net torque to the bike as a
    // whole.
    dBodyAddTorque(bike->bodies[BIKE_BODY_FRONT_WHEEL], w[0] * tau, w[1] * tau, w[2] * tau);
    dBodyAddTorque(bike->bodies[BIKE_BODY_FRAME], -w[0] * tau, -w[1] * tau, -w[2] * tau);
}

void phys_steer_damping(dBodyID wheel, dBodyID frame, float gain)
{
    const dReal *w = dBodyGetAngularVel(wheel);
    dReal a[3];
    body_axis(wheel, 0, a);
    dReal spin = dCalcVectorDot3(a, w);
    dReal t[3];
    // Removing the part along the wheel's x axis leaves the spin undamped. The rate is the wheel's
    // own in world axes, not relative to the frame, which just takes the reaction.
    for (int i = 0; i < 3; i++)
        t[i] = gain * (spin * a[i] - w[i]);
    dBodyAddTorque(wheel, t[0], t[1], t[2]);
    dBodyAddTorque(frame, -t[0], -t[1], -t[2]);
}

void phys_cancel_joint_drift(BikeObject *bike)
{
    // The feedback comes from an earlier world step, so the first ticks have nothing usable to
    // cancel.
    if (phys_race.tick <= 1 || bike->crash_timer >= 1)
        return;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *pf = dBodyGetPosition(frame);
    dReal force[3] = {0, 0, 0}, torque[3] = {0, 0, 0};
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) {
        dBodyID b1 = dJointGetBody(bike->joints[i], 0);
        dBodyID b2 = dJointGetBody(bike->joints[i], 1);
        // A joint with a missing body ends the whole correction. Forces are applied only after the
        // loop, so no partial sum reaches the frame.
        if (!b1 || !b2)
            return;
        const dJointFeedback *fb = &bike->joint_feedback[i];
        const dReal *p1 = dBodyGetPosition(b1);
        const dReal *p2 = dBodyGetPosition(b2);
        dReal r1[3], r2[3], m1[3], m2[3];
        dSubtractVectors3(r1, p1, pf);
        dSubtractVectors3(r2, p2, pf);
        // Each force acts at its own body's centre, so its moment about the frame's centre has to
        // be added to the torques.
        dCalcVectorCross3(m1, r1, fb->f1);
        dCalcVectorCross3(m2, r2, fb->f2);
        for (int k = 0; k < 3; k++) {
            force[k] += fb->f1[k] + fb->f2[k];
            torque[k] += fb->t1[k] + fb->t2[k] + m1[k] + m2[k];
        }
    }
    dBodyAddForce(frame, -force[0], -force[1], -force[2]);
    dBodyAddTorque(frame, -torque[0], -torque[1], -torque[2]);
}

float phys_speed_lean_limit(float q, float w, float roll_limit, int exponent)
{
    float w2 = w * w;
    if (q <= 0)
        return 0;
    // Testing this first keeps both divisions below valid: there w2 is greater than q, and past
    // 225 also greater than 225. A limit of 2 pi is beyond any lean that phys_lean_angle can
    // return.
    if (q >= w2)
        return 2 * PI;
    if (q <= 225) {
        // With w = 20, q = 100 and exponent 4, rest is 0.75 and the result is about 0.68 of the
        // roll limit.
        float rest = 1 - phys_clamp(q / w2, 0, 1);
        return (1 - std::pow(rest, (float)exponent)) * roll_limit;
    }
    return roll_limit + (2 * PI - roll_limit) * phys_clamp((q - 225) / (w2 - 225), 0, 1);
}

float phys_steering_lock(const BikeObject *bike, float rolling_speed)
{
    // The floor of 1 covers a stopped or backward-rolling wheel, and big_s stays above full so the
    // divisor cannot be zero. With speeds 10 and 30, rolling at 15 gives b = 0.5, halfway between
    // the two angles.
    float s = std::max(1.0f, rolling_speed);
    float full = bike->full_lock_speed;
    float big_s = std::max(full + 1, bike->restricted_lock_speed);
    float b = phys_clamp((1 / s - 1 / big_s) / (1 / full - 1 / big_s), 0, 1);
    float rla = bike->restricted_lock_angle;
    return rla + (PI / 4 - rla) * b;
}

// Height of the front tyre's lowest point above the ground under the
// wheel centre; far above when there is no ground.
static float front_clearance(const BikeObject *bike)
{
    if (!phys_race.terrain)
        return 1e6f;
    const dReal *c = dBodyGetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL]);
    const WheelSpec *w = &bike->info.front_wheel;
    return (float)c[1] - terrain_height_at(phys_race.terrain, (float)c[0], (float)c[2]) -
           w->ring_radius - w->tube_radius;
}

// Adds the rider's torque to a roll-stabilising torque, then bounds the sum by the front wheel's
// slip. Call it once per tick, since landing_factor decays by one tick per call.
void phys_steer_control(BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float max_force = bike->max_steer_force;
    float upper = max_force, lower = -max_force;
    float direct = bike->steering_strength * bike->steer * bike->direct_steering;

    const WheelSpec *fw = &bike->info.front_wheel;
    float axle_rate = (float)dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_FRONT_AXLE]);
    float sp = (fw->tube_radius + fw->ring_radius) * axle_rate;
    float slip = phys_front_slip_angle(bike);

    float lock = phys_steering_lock(bike, sp);

    if (sp > 1) {
        float g = front_clearance(bike);
        if (g < 0.5f) {
            // The allowed slip widens from the steering lock on the ground to pi/4 at a clearance
            // of 0.5.
            float limit = lock + (PI / 4 - lock) * phys_clamp(2 * g, 0, 1);
            float soft = 1.125f * limit + 0.015f;
            if (slip > limit) {
                // As slip goes from limit to soft, k falls from 1 to 0 and the lower bound moves
                // from -max_force to +0.25 max_force. Past k = 0.2 the bar is thus forced left,
                // toward the direction of travel. The other branch mirrors this.
                float k = phys_clamp((slip - soft) / (limit - soft), 0, 1);
                lower = (1.25f * k - 0.25f) * -max_force;
            } else if (slip < -limit) {
                float k = phys_clamp((slip + soft) / (soft - limit), 0, 1);
                upper = (1.25f * k - 0.25f) * max_force;
            }
        }
    }

    float roll;
    dJointID steering = bike->joints[BIKE_JOINT_STEERING];
    // With the front wheel off the ground or barely turning, the bar is sprung to the centre and
    // the landing damping is rearmed for the next contact.
    if (bike->front_contact.depth <= 0 || axle_rate <= PI / 4) {
        bike->landing_factor = bike->landing_damping_factor;
        roll = -50 * (float)dJointGetHingeAngle(steering);
        if (!(bike->flags & BIKE_FLAG_AIR_STEERING))
            direct = 0;
    } else {
        const dReal *av = dBodyGetAngularVel(frame);
        dVector3 local;
        dBodyVectorFromWorld(frame, av[0], av[1], av[2], local);
        float r = (float)local[2];
        // A positive r rolls the bike to its left, and positive torque steers left, so this term
        // steers into the fall. It uses landing_factor before the decay below, so the first tick
        // of contact gets the full factor.
        float rd = r * bike->roll_damping * bike->landing_factor;
        if (bike->landing_factor > 1) {
            if (bike->landing_damping_falloff == 0) {
                bike->landing_factor = 1;
            } else {
                // Linear decay to 1 over landing_damping_falloff seconds: from a factor of 3 with
                // a falloff of 0.5, it is 2 after 0.25 s.
                bike->landing_factor -= (bike->landing_damping_factor - 1) * TICK_SECONDS /
                                        bike->landing_damping_falloff;
                if (bike->landing_factor < 1)
                    bike->landing_factor = 1;
            }
        }

        const dReal *lv = dBodyGetLinearVel(frame);
        float v = (float)dCalcVectorLength3(lv);
        float lean = phys_lean_angle(frame);
        float level = bike->leveling * lean;

        if (v < bike->slow_damping_speed) {
            float f = bike->slow_damping_factor;
            // With f = 0.2, half the slow speed gives m = 0.6.
            float m = f + (1 - f) * phys_clamp(v / bike->slow_damping_speed, 0, 1);
            level *= m;
            rd *= m;
        }
        // The extra damping applies only while the bike leans past the limit and is still rolling
        // outward; righting it is not resisted more.
        if ((r >= 0) == (lean >= 0) && std::fabs(lean) > bike->roll_limit_angle)
            rd *= (std::fabs(lean) - bike->roll_limit_angle) * bike->roll_limit_factor + 1;
        roll = rd + level;

        if (bike->direct_steering < 1) {
            float m = phys_speed_lean_limit(v * v, bike->max_dab_speed, bike->roll_limit_angle, 4);
            float target = -bike->steer * m;
            float d = (target - lean) * 2.5f;
            // Rolling back to upright may be faster than leaning further over. The outward cap is
            // reached at a lean error of pi/2.
            bool to_upright = (d < 0 && lean >= 0) || (d >= 0 && lean < 0);
            float d_max = to_upright ? 9.817477f : 3.926991f;
            d = phys_clamp(d, -d_max, d_max);
            // The roll-rate error turns into opposite steering, since steering right makes the
            // bike lean left. An error of 0.25 gives y = -0.5, and 0.375 or more saturates it.
            float e = d - r;
            float y = 0;
            if (std::fabs(e) > 0.125f)
                y = phys_clamp(-4 * (e - phys_clamp(e, -0.125f, 0.125f)), -1, 1);
            float ls = bike->steering_strength * y;
            direct = direct * bike->direct_steering + ls * (1 - bike->direct_steering);
        }
    }

    // Right after a knock there is no roll help; a hard knock turns it
    // against the rider.
    float k = bike->knock_timer;
    if (k > 0 && k <= 192) {
        // At k = 96 the cap is 100; above 192 the sign flips, reaching half strength at 224 and
        // full at 256.
        float cap = 200 * phys_clamp((192 - k) / 192, 0, 1);
        roll = phys_clamp(roll, -cap, cap);
    } else if (k > 192) {
        roll = -phys_clamp((k - 192) / 64, 0, 1) * roll;
    }

    // The slip bounds come last, so they override both the rider and the roll help.
    float tau = phys_clamp((direct + roll) * 1.5f, lower, upper);
    phys_steer_torque(bike, tau);
}

void phys_arcade_control(BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float t = phys_clamp((bike->roll_damping - 40) * 0.025f, 0, 1);
    float lean = phys_lean_angle(frame);
    float e = lean + (PI / 4) * bike->steer;
    // The roll rate is proportional to the error up to 0.0625 and constant beyond, at 1.5 for
    // roll_damping up to 40, falling to 1 at 80.
    float rate = std::min(std::fabs(e), 0.0625f) * 16 * (1.5f - 0.5f * t);
    if (e >= 0)
        rate = -rate;
    dReal z[3];
    body_axis(frame, 2, z);
    phys_body_motor(frame, z, rate, 1000);

    // Adding the slip angle makes the steer input relative to the direction of travel, so without
    // input the wheel follows the motion.
    float u = phys_steer_servo(bike, -0.5f * bike->steer + phys_front_slip_angle(bike));
    phys_steer_torque(bike, u * bike->steering_strength);

    // Drag at a point 20 units behind the frame works like a tail, swinging the bike into its
    // direction of travel as well as slowing it.
    dVector3 v;
    dBodyGetRelPointVel(frame, 0, 0, 20, v);
    dBodyAddForceAtRelPos(frame, -0.25 * v[0], -0.25 * v[1], -0.25 * v[2], 0, 0, 20);
}
