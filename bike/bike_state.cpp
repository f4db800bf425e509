// The packed bike state record: packing a simulated bike, posing an
// outside-driven bike from a record, and the rotation helpers.

#include "bike/bike_state.h"

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_pose.h"
#include "bike/crash.h"
#include "bike/phys_world.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

constexpr double MAX8 = 255.0;
constexpr double MAX16 = 65535.0;
constexpr double MAX24 = 16777215.0;
constexpr double RPM_PER_RAD_S = 9.549296;   // as packed
constexpr double RPM_FULL_SCALE = 32768.0;
constexpr double RIDER_REACH = 16.0;         // rider offset range, each way

// NaN reads as 0, then the value is clamped (the rule of phys_clamp, in
// double so that 24-bit positions keep their resolution).
double clampd(double x, double lo, double hi)
{
    if (x != x)
        x = 0.0;
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

// A value that the decoding below put at a step (raw / (2^k - 1), then
// scaled, offset and held in the physics library or a float) comes back a
// hair under it; so that a decoded record packs to the same bytes, a value
// within this share of a step below the next one counts as that step.
constexpr double STEP_SLACK = 1.0 / 64;

// floor(f (2^k - 1)) for a fraction clamped into 0..1, with the slack.
uint32_t encode(double fraction, double max)
{
    double f = clampd(fraction, 0.0, 1.0);
    double steps = std::floor(f * max + STEP_SLACK);
    return (uint32_t)(steps > max ? max : steps);
}

double safe_ratio(double num, double den)
{
    return den > 0.0 ? num / den : 0.0;
}

void put16(uint8_t *out, uint32_t v)
{
    out[0] = (uint8_t)(v & 0xff);
    out[1] = (uint8_t)((v >> 8) & 0xff);
}

void put24(uint8_t *out, uint32_t v)
{
    out[0] = (uint8_t)(v & 0xff);
    out[1] = (uint8_t)((v >> 8) & 0xff);
    out[2] = (uint8_t)((v >> 16) & 0xff);
}

uint32_t get16(const uint8_t *in)
{
    return (uint32_t)in[0] | (uint32_t)in[1] << 8;
}

uint32_t get24(const uint8_t *in)
{
    return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16;
}

// Never all zero: each component is at least 1/65535 away from 0, so the
// physics library can always normalise the result.
void get_quaternion(const uint8_t *in, dQuaternion q)
{
    for (int k = 0; k < 4; k++)
        q[k] = (dReal)get16(in + 2 * k) * 2 / MAX16 - 1;
}

// Whether the components decode to q once normalised (as the physics
// library normalises a quaternion it is given).
bool decodes_to(const uint32_t raw[4], const dReal *q)
{
    double d[4], sum = 0;
    for (int k = 0; k < 4; k++) {
        d[k] = raw[k] * 2 / MAX16 - 1;
        sum += d[k] * d[k];
    }
    if (!(sum > 0))
        return false;
    double scale = 1 / std::sqrt(sum);
    for (int k = 0; k < 4; k++)
        if (std::fabs(d[k] * scale - q[k]) > 1e-12)
            return false;
    return true;
}

// The record components whose normalised decode is q, when q was set from
// a record: they decode to S q for the record's length S (within 2e-4 of
// 1), so every component is an integer at the same S. Tried for each step
// of the largest component in that range. False when q came from no record.
bool recorded_quaternion(const dReal *q, uint32_t raw[4])
{
    int m = 0;
    for (int k = 1; k < 4; k++)
        if (std::fabs(q[k]) > std::fabs(q[m]))
            m = k;
    if (!(std::fabs(q[m]) > 0.4))
        return false;
    double lo = (q[m] * (q[m] > 0 ? 1 - 2e-4 : 1 + 2e-4) + 1) * MAX16 / 2;
    double hi = (q[m] * (q[m] > 0 ? 1 + 2e-4 : 1 - 2e-4) + 1) * MAX16 / 2;
    for (double r = std::floor(lo); r <= std::ceil(hi); r++) {
        if (r < 0 || r > MAX16)
            continue;
        double length = (r * 2 / MAX16 - 1) / q[m];
        uint32_t c[4];
        bool whole = true;
        for (int k = 0; k < 4 && whole; k++) {
            double x = (q[k] * length + 1) * MAX16 / 2;
            double n = std::nearbyint(x);
            whole = std::fabs(x - n) < 1e-6 && n >= 0 && n <= MAX16;
            c[k] = (uint32_t)n;
        }
        c[m] = (uint32_t)r;
        if (whole && decodes_to(c, q)) {
            memcpy(raw, c, sizeof c);
            return true;
        }
    }
    return false;
}

// Each component (clamp(q, -1, 1) + 1) / 2 in 16 bits; a quaternion the
// unpack set from a record gives that record's components back.
void put_quaternion(uint8_t *out, const dReal *q)
{
    uint32_t raw[4];
    for (int k = 0; k < 4; k++)
        raw[k] = encode((clampd(q[k], -1, 1) + 1) * 0.5, MAX16);
    uint32_t recorded[4];
    if (!decodes_to(raw, q) && recorded_quaternion(q, recorded))
        memcpy(raw, recorded, sizeof raw);
    for (int k = 0; k < 4; k++)
        put16(out + 2 * k, raw[k]);
}

struct Extent {
    double size;     // E, 0 without a terrain
    double lowest;   // Hmin
};

Extent terrain_extent(void)
{
    Extent e = {0.0, 0.0};
    const Terrain *t = track_world.active_terrain;
    if (t && std::isfinite(t->extent) && t->extent > 0 && std::isfinite(t->lowest)) {
        e.size = t->extent;
        e.lowest = t->lowest;
    }
    return e;
}

uint8_t pack_state_byte(const BikeObject *bike)
{
    if (bike->crash_timer > 0) {
        // (15 t - 15) div 127, counting in the 14/15 of a tick that the
        // unpack's t = n x 127 div 15 + 1 may fall short of n x 127 / 15 + 1.
        long long t = (15LL * bike->crash_timer - 15 + 14) / 127;
        if (t > 15)
            t = 15;
        return (uint8_t)(BIKE_STATE_CRASHED | (int)t << 4);
    }
    int gear = bike->gear < 0 ? 0 : bike->gear > 6 ? 6 : bike->gear;
    int dab = bike->dab_amount > 0 ? 8 : 0;
    int throttle = (int)(phys_clamp(bike->throttle, 0, 1) * 15.0f);
    if (throttle > 15)
        throttle = 15;
    return (uint8_t)(gear | dab | throttle << 4);
}

// The swingarm and fork bytes keep bit 0 free.
uint8_t travel_byte(double value, double travel)
{
    double f = safe_ratio(clampd(value, -travel, 0) + travel, travel);
    return (uint8_t)(encode(f, MAX8) & ~1u);
}

// A wheel's angle about its axle. The top of the range is a full turn from
// its bottom, the same pose, and the physics library reads a wheel posed
// half a turn round as either; both pack as the bottom step, so that a
// decoded record packs to the same bytes whichever it reads.
uint8_t axle_byte(double angle)
{
    uint32_t step = encode((clampd(angle, -M_PI, M_PI) + M_PI) / (2 * M_PI), MAX8);
    return (uint8_t)(step >= (uint32_t)MAX8 ? 0 : step);
}

double axle_angle(uint8_t byte)
{
    return byte / MAX8 * 2 * M_PI - M_PI;
}

void set_pose(dBodyID body, const dReal p[3], const dQuaternion q)
{
    dBodySetPosition(body, p[0], p[1], p[2]);
    dBodySetQuaternion(body, q);
}

// A point given relative to a body's rest position, in world coordinates.
void rel_point(dBodyID body, const double rel[3], dVector3 out)
{
    dBodyGetRelPointPos(body, rel[0], rel[1], rel[2], out);
}

void copy_quaternion(dQuaternion out, const dReal *q)
{
    for (int k = 0; k < 4; k++)
        out[k] = q[k];
}

// q x rotation(axis, angle).
void turn(dQuaternion out, const dReal *q, double ax, double ay, double az, double angle)
{
    dQuaternion r;
    dQFromAxisAndAngle(r, ax, ay, az, angle);
    dQMultiply0(out, q, r);
}

void unit(const double in[3], double out[3])
{
    double len = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    for (int k = 0; k < 3; k++)
        out[k] = len > 0 ? in[k] / len : 0.0;
}

void diff(const float a[3], const float b[3], double out[3])
{
    for (int k = 0; k < 3; k++)
        out[k] = (double)a[k] - b[k];
}

// Puts the feet where the foot model starts a crash, moving with the
// rider's body.
void start_crash_feet(BikeObject *bike)
{
    float left[3], right[3];
    phys_feet_targets(bike, left, nullptr, right, nullptr);
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    dVector3 v;
    dBodyGetPointVel(rider, left[0], left[1], left[2], v);
    memcpy(bike->left_foot, left, sizeof left);
    phys_vec_to_float(bike->left_foot_velocity, v);
    dBodyGetPointVel(rider, right[0], right[1], right[2], v);
    memcpy(bike->right_foot, right, sizeof right);
    phys_vec_to_float(bike->right_foot_velocity, v);
}

// Closes the rider joint with the rider momentarily on his seat, so that
// the joint's rest pose is the seated one, then puts the rider back.
void reattach_rider(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    dReal pos[3];
    dQuaternion q;
    const dReal *p = dBodyGetPosition(rider);
    pos[0] = p[0];
    pos[1] = p[1];
    pos[2] = p[2];
    copy_quaternion(q, dBodyGetQuaternion(rider));

    double seat_rel[3];
    diff(info->rider_centre, info->frame_centre, seat_rel);
    dVector3 seat;
    rel_point(frame, seat_rel, seat);
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetQuaternion(rider, dBodyGetQuaternion(frame));
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], rider, frame);

    set_pose(rider, pos, q);
}

}  // namespace

void phys_state_pack(const BikeObject *bike, uint8_t out[BIKE_STATE_BYTES])
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    Extent e = terrain_extent();

    const dReal *p = dBodyGetPosition(frame);
    put24(out + 0, encode(safe_ratio(clampd(p[0], 0, e.size), e.size), MAX24));
    put24(out + 3, encode(safe_ratio(clampd(p[1], e.lowest, e.lowest + e.size) - e.lowest, e.size),
                          MAX24));
    put24(out + 6, encode(safe_ratio(clampd(p[2], 0, e.size), e.size), MAX24));
    put_quaternion(out + 9, dBodyGetQuaternion(frame));

    double steer = dJointGetHingeAngle(bike->joints[BIKE_JOINT_STEERING]);
    out[17] = (uint8_t)encode((clampd(steer, -M_PI / 4, M_PI / 4) + M_PI / 4) * 2 / M_PI, MAX8);
    out[18] = travel_byte(dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]),
                          info->swingarm_travel);
    out[19] = travel_byte(dJointGetSliderPosition(bike->joints[BIKE_JOINT_FORK]), info->fork_travel);

    const dReal *r = dBodyGetPosition(rider);
    for (int k = 0; k < 3; k++) {
        double d = clampd(r[k] - p[k], -RIDER_REACH, RIDER_REACH);
        put16(out + 20 + 2 * k, encode((d + RIDER_REACH) / (2 * RIDER_REACH), MAX16));
    }
    put_quaternion(out + 26, dBodyGetQuaternion(rider));

    out[34] = axle_byte(dJointGetHingeAngle(bike->joints[BIKE_JOINT_FRONT_AXLE]));
    out[35] = axle_byte(dJointGetHingeAngle(bike->joints[BIKE_JOINT_REAR_AXLE]));
    out[36] = pack_state_byte(bike);

    double rpm = (double)bike->engine_speed * RPM_PER_RAD_S;
    put16(out + 37, encode(clampd(rpm, 0, RPM_FULL_SCALE) / RPM_FULL_SCALE, MAX16));
}

namespace {

// What the phases of an unpack share: the bike's bodies, the record and
// the frame's pose once it is set.
struct Unpack {
    BikeObject *bike;
    const BikeInfo *info;
    dBodyID *bodies;
    const uint8_t *record;
    bool old_form;
    dReal pos[3];  // the frame's position
    dQuaternion frame_q;
};

// Frame.
void unpack_frame(Unpack *u)
{
    const uint8_t *record = u->record;
    dBodyID frame = u->bodies[BIKE_BODY_FRAME];
    Extent e = terrain_extent();
    dReal pos[3] = {e.size * get24(record + 0) / MAX24,
                    e.lowest + e.size * get24(record + 3) / MAX24,
                    e.size * get24(record + 6) / MAX24};
    dQuaternion q;
    get_quaternion(record + 9, q);
    set_pose(frame, pos, q);
    memcpy(u->pos, pos, sizeof pos);
    copy_quaternion(u->frame_q, dBodyGetQuaternion(frame));
}

// Upper fork, turned about the steering axis.
void unpack_fork_upper(Unpack *u)
{
    const BikeInfo *info = u->info;
    const uint8_t *record = u->record;
    double steer_axis[3];
    diff(info->fork_top, info->fork_bottom, steer_axis);
    double steer = record[17] / MAX8 * (M_PI / 2) - M_PI / 4;
    double rel[3];
    diff(info->fork_top, info->frame_centre, rel);
    dVector3 w;
    rel_point(u->bodies[BIKE_BODY_FRAME], rel, w);
    dQuaternion q;
    turn(q, u->frame_q, steer_axis[0], steer_axis[1], steer_axis[2], steer);
    set_pose(u->bodies[BIKE_BODY_FORK_UPPER], w, q);
}

// Swingarm, turned about its pivot.
void unpack_swingarm(Unpack *u)
{
    const BikeInfo *info = u->info;
    const uint8_t *record = u->record;
    double travel = info->swingarm_travel;
    double arm = travel * record[18] / MAX8 - travel;
    double c[3];
    diff(info->swingarm_centre, info->swingarm_pivot, c);
    double ca = std::cos(arm), sa = std::sin(arm);
    double turned[3] = {c[0], c[1] * ca - c[2] * sa, c[1] * sa + c[2] * ca};
    double rel[3];
    for (int k = 0; k < 3; k++)
        rel[k] = (double)info->swingarm_pivot[k] + turned[k] - info->frame_centre[k];
    dVector3 w;
    rel_point(u->bodies[BIKE_BODY_FRAME], rel, w);
    dQuaternion q;
    turn(q, u->frame_q, 1, 0, 0, arm);
    set_pose(u->bodies[BIKE_BODY_SWINGARM], w, q);
}

// Lower fork, slid along the fork.
void unpack_fork_lower(Unpack *u)
{
    const BikeInfo *info = u->info;
    const uint8_t *record = u->record;
    dBodyID fork_upper = u->bodies[BIKE_BODY_FORK_UPPER];
    double fork_travel = info->fork_travel;
    double slide = fork_travel * record[19] / MAX8 - fork_travel;
    double down[3], down_unit[3];
    diff(info->fork_bottom, info->fork_top, down);
    unit(down, down_unit);
    double rel[3];
    for (int k = 0; k < 3; k++)
        rel[k] = down[k] + slide * down_unit[k];
    dVector3 w;
    rel_point(fork_upper, rel, w);
    set_pose(u->bodies[BIKE_BODY_FORK_LOWER], w, dBodyGetQuaternion(fork_upper));
}

// Rider: slid along the frame's rider axis in the old form, else an offset
// from the frame with a rotation of its own.
void unpack_rider(Unpack *u)
{
    const BikeInfo *info = u->info;
    const uint8_t *record = u->record;
    dBodyID rider = u->bodies[BIKE_BODY_RIDER];
    if (u->old_form) {
        double s = info->rider_slide_range[0] +
                   ((double)info->rider_slide_range[1] - info->rider_slide_range[0]) * record[20] /
                       MAX8;
        double axis[3] = {info->rider_slide_axis[0], info->rider_slide_axis[1],
                          info->rider_slide_axis[2]};
        double axis_unit[3];
        unit(axis, axis_unit);
        double rel[3];
        for (int k = 0; k < 3; k++)
            rel[k] = (double)info->rider_centre[k] + s * axis_unit[k] - info->frame_centre[k];
        dVector3 w;
        rel_point(u->bodies[BIKE_BODY_FRAME], rel, w);
        set_pose(rider, w, u->frame_q);
    } else {
        dReal rp[3];
        for (int k = 0; k < 3; k++)
            rp[k] = u->pos[k] + get16(record + 20 + 2 * k) * (2 * RIDER_REACH) / MAX16 -
                    RIDER_REACH;
        dQuaternion q;
        get_quaternion(record + 26, q);
        set_pose(rider, rp, q);
    }
}

// Wheels, turned about their axles.
void unpack_wheels(Unpack *u)
{
    const BikeInfo *info = u->info;
    const uint8_t *record = u->record;
    dBodyID *bodies = u->bodies;
    dBodyID fork_lower = bodies[BIKE_BODY_FORK_LOWER];
    dBodyID swingarm = bodies[BIKE_BODY_SWINGARM];
    double rel[3];
    dVector3 w;
    dQuaternion q;
    double front = axle_angle(record[u->old_form ? 21 : 34]);
    diff(info->front_wheel.centre, info->fork_bottom, rel);
    rel_point(fork_lower, rel, w);
    turn(q, dBodyGetQuaternion(fork_lower), -1, 0, 0, front);
    set_pose(bodies[BIKE_BODY_FRONT_WHEEL], w, q);

    double rear = axle_angle(record[u->old_form ? 22 : 35]);
    diff(info->rear_wheel.centre, info->swingarm_centre, rel);
    rel_point(swingarm, rel, w);
    turn(q, dBodyGetQuaternion(swingarm), -1, 0, 0, rear);
    set_pose(bodies[BIKE_BODY_REAR_WHEEL], w, q);
}

// Crash, gear, throttle and dab, then the engine speed.
void unpack_controls(Unpack *u)
{
    BikeObject *bike = u->bike;
    const BikeInfo *info = u->info;
    const uint8_t *record = u->record;
    int state = record[u->old_form ? 23 : 36];
    bool dab;
    if ((state & 7) == BIKE_STATE_CRASHED) {
        if (bike->crash_timer == 0)
            start_crash_feet(bike);
        dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
        bike->throttle = 0;
        bike->crash_timer = (state >> 4) * 127 / 15 + 1;
        dab = true;
    } else {
        if (bike->crash_timer != 0)
            reattach_rider(bike);
        bike->crash_timer = 0;
        int gear = state & 7;
        if (gear > 5)
            gear = 5;
        while (gear > 0 && info->gear_ratios[gear] <= 0)
            gear--;
        bike->gear = gear;
        bike->throttle = phys_clamp((float)(state >> 4) / 15.0f, 0, 1);
        dab = (state & 8) != 0;
    }

    phys_feet_step(bike);
    if (dab) {
        bike->dab_amount += 8 * TICK_SECONDS;
        if (bike->dab_amount > 1)
            bike->dab_amount = 1;
    }

    uint32_t rpm_raw = get16(record + (u->old_form ? 24 : 37));
    bike->engine_speed = (float)(rpm_raw / MAX16 * RPM_FULL_SCALE * (M_PI / 30));
}

// Velocities from the poses moved over a gap of ticks (kept holds the
// rotations before the unpack), then the positions kept for the next one.
void unpack_velocities(Unpack *u, const dQuaternion kept[BIKE_BODY_COUNT], int gap)
{
    BikeObject *bike = u->bike;
    dBodyID *bodies = u->bodies;
    if (kept && gap > 0) {
        double dt = (double)gap * TICK_SECONDS;
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            const dReal *p = dBodyGetPosition(bodies[i]);
            const float *prev = bike->previous_positions[i];
            dBodySetLinearVel(bodies[i], (p[0] - prev[0]) / dt, (p[1] - prev[1]) / dt,
                              (p[2] - prev[2]) / dt);
            float spin[3];
            phys_angular_velocity(spin, kept[i], dBodyGetQuaternion(bodies[i]));
            dBodySetAngularVel(bodies[i], spin[0] / gap, spin[1] / gap, spin[2] / gap);
        }
    }
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        phys_vec_to_float(bike->previous_positions[i], dBodyGetPosition(bodies[i]));
}

}  // namespace

void phys_state_unpack(BikeObject *bike, const uint8_t *record, int version, int gap)
{
    Unpack u{};
    u.bike = bike;
    u.info = &bike->info;
    u.bodies = bike->bodies;
    u.record = record;
    u.old_form = version == BIKE_STATE_V4;
    const bool running = phys_race.tick > 0;

    dQuaternion kept[BIKE_BODY_COUNT];
    if (running)
        for (int i = 0; i < BIKE_BODY_COUNT; i++)
            copy_quaternion(kept[i], dBodyGetQuaternion(u.bodies[i]));

    unpack_frame(&u);
    unpack_fork_upper(&u);
    unpack_swingarm(&u);
    unpack_fork_lower(&u);
    unpack_rider(&u);
    unpack_wheels(&u);
    unpack_controls(&u);
    unpack_velocities(&u, running ? kept : nullptr, gap);
}

void phys_quat_to_matrix(float out[9], float w, float x, float y, float z)
{
    out[0] = 1 - 2 * (y * y + z * z);
    out[1] = 2 * (x * y - w * z);
    out[2] = 2 * (x * z + w * y);
    out[3] = 2 * (x * y + w * z);
    out[4] = 1 - 2 * (x * x + z * z);
    out[5] = 2 * (y * z - w * x);
    out[6] = 2 * (x * z - w * y);
    out[7] = 2 * (y * z + w * x);
    out[8] = 1 - 2 * (x * x + y * y);
}

float phys_plane_angle(const float axis[3], const float u[3], const float v[3])
{
    double n[3] = {axis[0], axis[1], axis[2]};
    double nn[3];
    unit(n, nn);
    double du = u[0] * nn[0] + u[1] * nn[1] + u[2] * nn[2];
    double dv = v[0] * nn[0] + v[1] * nn[1] + v[2] * nn[2];
    double pu[3], pv[3];
    for (int k = 0; k < 3; k++) {
        pu[k] = u[k] - du * nn[k];
        pv[k] = v[k] - dv * nn[k];
    }
    double lu = std::sqrt(pu[0] * pu[0] + pu[1] * pu[1] + pu[2] * pu[2]);
    double lv = std::sqrt(pv[0] * pv[0] + pv[1] * pv[1] + pv[2] * pv[2]);
    if (!(lu > 0) || !(lv > 0))
        return 0.0f;
    double c = (pu[0] * pv[0] + pu[1] * pv[1] + pu[2] * pv[2]) / (lu * lv);
    return (float)std::acos(clampd(c, -1, 1));
}
