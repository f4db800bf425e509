// Robot driving: line following and picking, the start phase, normal
// driving (look-ahead, lean and grip, speed, giving way), standing a
// fallen bike up, and the recovery when a robot stops making progress.

#include "race/ai_drive.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "bike/steering.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "core/vec3.h"
#include "race/ai_lines.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/terrain.h"
#include "world/track_state.h"

AiRobots ai_robots = {{}, {}, -1, 0};

const Personality robot_personalities[AI_PERSONALITY_COUNT] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"jorn", 0, 0, 1.0f, 0.2f, 0.4f},
    {"wendle", 2, 1, 10.0f, 0.2f, 0.4f},
    {"tarvo", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

namespace {

constexpr int SLOTS = LINE_SLOTS_PER_SEGMENT;
// A circle this far to the side is a straight line.
constexpr double STRAIGHT_OFFSET = 1e7;

float now_seconds()
{
    return (float)phys_race.tick * TICK_SECONDS;
}

const LineSample *line_data(const RobotRider *r)
{
    return (const LineSample *)r->robot_line.data;
}

// Sample i of a line, the index clamped into it (count > 0).
const LineSample &sample_at(const LineSample *line, int count, int i)
{
    return line[i < 0 ? 0 : (i >= count ? count - 1 : i)];
}

// The line point at fractional q.
void line_point(const LineSample *line, int count, float q, float out[3])
{
    int i = (int)q;
    float f = q - (float)i;
    const LineSample &a = sample_at(line, count, i), &b = sample_at(line, count, i + 1);
    out[0] = a.x + (b.x - a.x) * f;
    out[1] = a.y + (b.y - a.y) * f;
    out[2] = a.z + (b.z - a.z) * f;
}

float dist3(const float a[3], float x, float y, float z)
{
    float dx = a[0] - x, dy = a[1] - y, dz = a[2] - z;
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

bool airborne(float speed)
{
    return signbit(speed);
}

// Roll rate (z) and pitch rate (x) of the frame in its own axes.
void body_rates(dBodyID frame, float *roll, float *pitch)
{
    const dReal *w = dBodyGetAngularVel(frame);
    dVector3 b;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], b);
    *roll = (float)b[2];
    *pitch = (float)b[0];
}

// The controls go through the bike's setters, as a human's do: they clamp
// them and cut throttle and sit/dab while a crash runs (a robot that stops
// at the end of its line or creeps back to it holds its rider low through
// a crash as well).
void hold_at_gate(BikeObject *bike, float throttle)
{
    phys_bike_set_dab(bike, 1.0f);
    phys_bike_set_auto_shift(bike, 0);
    phys_bike_set_clutch(bike, 0.0f);
    phys_bike_set_front_brake(bike, 1.0f);
    phys_bike_set_rear_brake(bike, 1.0f);
    phys_bike_set_steer(bike, 0.0f);
    phys_bike_set_gear(bike, 1);
    phys_bike_set_throttle(bike, throttle);
}

// The start phase; true when it has set this tick's controls.
bool start_phase(BikeObject *bike, RobotRider *r)
{
    float now = now_seconds();
    float drop = (float)phys_race.start_tick * TICK_SECONDS;
    float sequence = (float)race_state.start_sequence_tick * TICK_SECONDS;
    float T = r->robot_start_timer;
    if (T == 0.0f)
        T = ai_uniform(2.0f);

    if (now < sequence) {
        if (T >= 0.0f) {
            hold_at_gate(bike, 0.0f);
            if (now > T)
                T = -(now + 0.25f + ai_uniform(0.5f));
        } else {
            hold_at_gate(bike, 1.0f);
            if (now > -T) {
                T = now + 2.0f + ai_uniform(0.5f);
                if (T > sequence)
                    T = sequence;
            }
        }
        r->robot_start_timer = T;
        return true;
    }

    if (T <= sequence)
        T = sequence + 0.125f + ai_uniform(0.375f);
    if (T < drop) {
        if (now < T) {
            hold_at_gate(bike, 0.0f);
            r->robot_start_timer = T;
            return true;
        }
        const Personality *p = &robot_personalities[r->personality];
        T = drop + p->reaction_min + (p->reaction_max - p->reaction_min) * ai_uniform(1.0f);
    }
    r->robot_start_timer = T;
    if (now < T) {
        hold_at_gate(bike, 1.0f);
        return true;
    }
    if (now < T + 2.0f) {
        ai_launch(bike, now - T);
        return true;
    }
    return false;
}

// Step 2 of a tick: the index moves on to the next sample once the bike
// is near enough to the one it heads for.
void follow_line(RobotRider *r, const AiBikeView *view)
{
    DynArray *line = &r->robot_line;
    int n = line->count, idx = r->robot_line_index;
    if (idx < 0 || idx >= n || !line->data)
        return;
    const LineSample *pts = line_data(r);
    const LineSample &S = pts[idx];
    float dx = S.x - view->pos[0], dz = S.z - view->pos[2];
    float d2 = dx * dx + dz * dz;
    float reach = r->robot_recovery == 3 ? 30.0f : 60.0f;
    if (!(d2 < reach * reach))
        return;
    if (d2 > 16.0f && idx >= 1) {
        const LineSample &P = pts[idx - 1];
        float px = S.x - P.x, pz = S.z - P.z;
        if (px * px + pz * pz > 1.0f && px * view->forward[0] + pz * view->forward[2] < 0.0f)
            return;   // the line runs against the bike here: wait for it
    }
    r->robot_line_index = idx + 1;
    r->robot_advance_tick = phys_race.tick;
    if (r->robot_line_index >= n) {
        line->count = 0;
        r->robot_line_index = 0;
    }
    if (r->robot_recovery > 0)
        r->robot_recovery--;
}

bool segment_has_line(int s)
{
    const LineSlot *slots = ai_segment_slots(s);
    if (!slots)
        return false;
    for (int k = 0; k < SLOTS; k++)
        if (slots[k].points && slots[k].point_count > 0)
            return true;
    return false;
}

// Pick type of this robot for the next pick: near_mode while it leads by
// no more than its gap.
int pick_mode(const BikeObject *bike)
{
    const Personality *p = &robot_personalities[ai_rider(bike)->personality];
    int gap = 0;
    if (standings_count >= 2 && standings[0].slot == bike->slot) {
        const BikeObject *second = race_slot_bike(standings[1].slot);
        int g = standings[1].gates - 1;
        if (second && g >= 0) {
            int t1 = race_bike_gate_tick(bike, g);
            int t2 = race_bike_gate_tick(second, g);
            if (t1 >= 1 && t2 >= 1 && t2 > t1)
                gap = t2 - t1;
        }
    }
    return (float)gap * TICK_SECONDS <= p->gap_seconds ? p->near_mode : p->far_mode;
}

void view_forward_from_rotation(const dReal *r, float out[3])
{
    out[0] = (float)-r[2];
    out[1] = (float)-r[6];
    out[2] = (float)-r[10];
}

// The straight-line distance from the frame to sample p, over the speed:
// the time to the take-off i of a line.
float takeoff_time(const AiBikeView *view, const LineSample *line, int count, int p, int i)
{
    if (i < 0)
        return 1000000.0f;
    const LineSample &s = sample_at(line, count, p);
    float d = dist3(view->pos, s.x, s.y, s.z);
    float v = view->speed > 1e-3f ? view->speed : 1e-3f;
    return (float)(i - p) * 0.25f + d / v;
}

// A robot whose bike has lain on its side for SIDE_TICKS (1/2 s; the
// bike's count, crash.h) and now goes slower than SIDE_SPEED (ft/s; a bike
// sliding faster is left to slow or to throw its rider) stands it up,
// until it stands within UPRIGHT_LEAN of upright (rad; the recovery's lean
// limit at a walking pace) and rolls slower than UPRIGHT_RATE (rad/s), or,
// held leaning (against another bike, say), once it has tried for
// RIGHTING_TICKS (2 s) and no longer lies on its side.
constexpr int SIDE_TICKS = 64;
constexpr float SIDE_SPEED = 15.0f;
constexpr float UPRIGHT_LEAN = 1.0f / 6.0f;
constexpr float UPRIGHT_RATE = PI / 8.0f;
constexpr int RIGHTING_TICKS = 256;

// Whether the robot stands its fallen bike up this tick. Riding does not
// stand a bike lying on its side: the normal driving keeps the rider's
// foot up (no dab push) and below 7.5 ft/s steers for an upright bike, at
// full lock, with the line's speed asking full throttle, while the bike
// circles near its line and the index goes on moving; the recovery's ride
// puts the foot down but its throttle holds the bike down, and the walk
// after 19 s lifts the bike at its centre, which turns it up only with
// the dab push's help, and a knocked bike gets none. So once the bike has
// lain on its side long enough with the rider on (a crash's end leaves it
// as it lies, and the count goes on through the crash), the robot stands
// it up and then rides on in the recovery.
bool righting(const BikeObject *bike, RobotRider *rr, const AiBikeView *view)
{
    if (bike->crash_timer > 0)
        return false;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    if (!rr->righting && bike->side_ticks >= SIDE_TICKS && view->speed < SIDE_SPEED)
        rr->robot_recovery = 3;
    else if (!rr->righting)
        return false;
    if (rr->righting < RIGHTING_TICKS)
        rr->righting++;
    float roll, pitch;
    body_rates(frame, &roll, &pitch);
    bool stands = fabsf(phys_lean_angle(frame)) < UPRIGHT_LEAN && fabsf(roll) < UPRIGHT_RATE;
    if (stands || (rr->righting >= RIGHTING_TICKS && bike->side_ticks == 0)) {
        rr->righting = 0;
        return false;
    }
    return true;
}

// A rider on foot beside his bike: the bars held straight, the foot down,
// throttle, clutch and brakes off.
void walking_controls(BikeObject *bike)
{
    dJointID steering = bike->joints[BIKE_JOINT_STEERING];
    float a = (float)dJointGetHingeAngle(steering), r = (float)dJointGetHingeAngleRate(steering);
    phys_bike_set_steer(bike, -(a + r) / 4.0f);
    phys_bike_set_dab(bike, 1.0f);
    phys_bike_set_throttle(bike, 0.0f);
    phys_bike_set_clutch(bike, 0.0f);
    phys_bike_set_front_brake(bike, 0.0f);
    phys_bike_set_rear_brake(bike, 0.0f);
}

// The rider stands his fallen bike up where it lies: the front wheel held
// still, half the bike's weight lifted at the frame's point 4 ft up its own
// y axis (above the bike when it stands, to its side when it lies, so the
// lift turns the bike up whichever way it lies and only holds a standing
// one), the bars held straight, the foot down, throttle, clutch and brakes
// off.
void stand_up(BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    static const float still[3] = {0.0f, 0.0f, 0.0f};
    phys_velocity_servo(bike->bodies[BIKE_BODY_FRONT_WHEEL], 2000.0f, still);
    dBodyAddForceAtRelPos(frame, 0, 16.0 * bike->total_mass, 0, 0, 4, 0);
    walking_controls(bike);
}

void recovery_drive(BikeObject *bike, RobotRider *rr, const AiBikeView *view)
{
    int tick = phys_race.tick;
    DynArray *line = &rr->robot_line;
    int n = line->count;
    if ((float)(tick - rr->robot_advance_tick) * TICK_SECONDS > 40.0f) {
        rr->robot_recovery = 3;
        rr->robot_line_index = tick % n;
        rr->robot_advance_tick = tick;
    }
    const LineSample *pts = line_data(rr);
    const LineSample &S = sample_at(pts, n, rr->robot_line_index);
    int p = (int)ai_path_progress(bike);
    int i = ai_takeoff_ahead(pts, n, p);
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float v = view->speed;

    if ((float)(tick - rr->robot_advance_tick) * TICK_SECONDS <= 19.0f) {
        float dab = 0.0f;
        dVector3 rel;
        dBodyGetPosRelPoint(frame, S.x, S.y, S.z, rel);
        float x = (float)rel[0], z = (float)rel[2];
        float lean = phys_lean_angle(frame);
        float h, target;
        if (v < 10.0f) {
            h = 1.0f / 6.0f;
            dab = 1.0f;
            target = fabsf(lean) > 1.0f / 6.0f ? 5.0f : 15.0f;
        } else if (v < 20.0f) {
            h = ((v - 10.0f) / 15.0f + 1.0f / 3.0f) / 2.0f;
            target = 15.0f;
        } else {
            h = 0.5f;
            target = 15.0f;
        }
        phys_bike_hold_dab(bike, dab);
        float lean_target;
        if (fabsf(x) <= -z)
            lean_target = z != 0.0f ? phys_clamp(0.5f * x / z, -h, h) : 0.0f;
        else
            lean_target = x >= 0.0f ? -h : h;
        if (-z < 4.0f * fabsf(x) || (i >= 0 && p <= i && i <= p + 8))
            rr->robot_recovery = 3;
        float roll, pitch;
        body_rates(frame, &roll, &pitch);
        float c = phys_clamp((lean_target - lean) * 4.0f, -4.0f, 4.0f);
        phys_bike_set_steer(bike, 2.0f * (roll - c));
        ai_speed_control(bike, v, target);
        return;
    }

    // Walking the bike to the sample: only with the rider on it. Thrown off,
    // he has no hold of it, and a bike pushed along while he lies tethered
    // to it drags him, so that he never comes to rest and the crash never
    // counts down.
    if (bike->crash_timer == 0) {
        dBodyID front = bike->bodies[BIKE_BODY_FRONT_WHEEL];
        const dReal *fp = dBodyGetPosition(front);
        float dx = S.x - (float)fp[0], dz = S.z - (float)fp[2];
        float len = sqrtf(dx * dx + dz * dz);
        float walk[3] = {0.0f, 0.0f, 0.0f};
        if (len > 0.0f) {
            walk[0] = 5.0f * dx / len;
            walk[2] = 5.0f * dz / len;
        }
        phys_velocity_servo(front, 2000.0f, walk);
        dBodyAddForce(frame, 0, 16.0 * bike->total_mass, 0);
    }
    walking_controls(bike);
}

}  // namespace

float ai_uniform(float a)
{
    return (float)((double)(util_rand() & 0x7fffffffu) * (1.0 / 2147483648.0) * a);
}

RobotRider *ai_rider(const BikeObject *bike)
{
    int s = bike->slot;
    return s >= 0 && s < RACE_SLOTS ? &ai_robots.rider[s] : &ai_robots.spare;
}

void ai_rider_reset(BikeObject *bike)
{
    RobotRider *r = ai_rider(bike);
    if (!r->robot_line.element_size) {
        util_array_init(&r->robot_line, (int)sizeof(LineSample));
        util_array_init(&r->path_samples[0], (int)sizeof(LineSample));
        util_array_init(&r->path_samples[1], (int)sizeof(LineSample));
    }
    r->robot_line.count = 0;
    r->robot_line_index = 0;
    r->personality = 0;
    r->robot_next_segment = 0;
    r->robot_advance_tick = 0;
    r->robot_recovery = 0;
    r->robot_start_timer = 0;
    r->robot_throttle = 0;
    r->robot_grip_tick = -1000000;
    r->righting = 0;
    memset(r->line_ids, 0, sizeof r->line_ids);
    r->path_samples[0].count = 0;
    r->path_samples[1].count = 0;
    r->path_spoiled = 0;
    bike->own_line = nullptr;
    bike->own_line_index = nullptr;
}

void ai_set_personality_row(BikeObject *bike, int row)
{
    RobotRider *r = ai_rider(bike);
    r->personality = row;
    bike->own_line = row != 0 ? &r->robot_line : nullptr;
    bike->own_line_index = row != 0 ? &r->robot_line_index : nullptr;
}

void ai_set_personality(BikeObject *bike, const char *name)
{
    for (int i = 1; i < AI_PERSONALITY_COUNT; i++)
        if (name && strcmp(name, robot_personalities[i].name) == 0) {
            ai_set_personality_row(bike, i);
            return;
        }
    qwil_log("auto pilot personality '%s' not found\n", name ? name : "(null)");
    ai_set_personality_row(bike, 1);
}

void ai_velocity_frame(const float vel[3], AiVelocityFrame *out)
{
    float v = sqrtf(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    memset(out, 0, sizeof *out);
    out->Y[1] = 1.0f;
    if (!(v > 0.0f)) {
        out->X[0] = 1.0f;
        out->Z[2] = 1.0f;
        return;
    }
    out->Z[0] = -vel[0] / v;
    out->Z[1] = -vel[1] / v;
    out->Z[2] = -vel[2] / v;
    out->X[0] = out->Z[2];
    out->X[1] = 0.0f;
    out->X[2] = -out->Z[0];
}

void ai_bike_view(const BikeObject *bike, AiBikeView *view)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    phys_vec_to_float(view->pos, dBodyGetPosition(frame));
    phys_vec_to_float(view->vel, dBodyGetLinearVel(frame));
    view_forward_from_rotation(dBodyGetRotation(frame), view->forward);
    view->speed = sqrtf(dot3(view->vel, view->vel));
    ai_velocity_frame(view->vel, &view->frame);
}

float ai_path_progress_at(const LineSample *line, int count, int index, const float pos[3],
                          const float forward[3])
{
    if (index > count)
        index = count;
    if (index <= 0 || !line)
        return 0.0f;
    auto D = [&](int j) {
        float d[3] = {line[j].x - pos[0], line[j].y - pos[1], line[j].z - pos[2]};
        return dot3(d, forward);
    };
    for (int j = index - 1; j >= 0; j--) {
        float dj = D(j);
        if (!(dj < 0.0f))
            continue;
        if (j == index - 1)
            return (float)(j + 1);
        float dn = D(j + 1);
        if (dn > 0.0f)
            return (float)(j + 1) + phys_clamp(-dj / (dn - dj), 0.0f, 1.0f);
        return (float)(j + 1);
    }
    if (index >= 2) {
        float d0 = D(0), d1 = D(1);
        if (d1 > 0.0f && d1 - d0 > 0.0f)
            return phys_clamp(-d0 / (d1 - d0), 0.0f, 1.0f);
    }
    return 0.0f;
}

float ai_path_progress(BikeObject *bike)
{
    AiBikeView view;
    ai_bike_view(bike, &view);
    const RobotRider *r = ai_rider(bike);
    return ai_path_progress_at(line_data(r), r->robot_line.count, r->robot_line_index, view.pos,
                               view.forward);
}

float ai_circle_offset(float v, float lean, float g)
{
    float t = tanf(lean);
    if (t == 0.0f || !isfinite(t))
        return t == 0.0f ? INFINITY : 0.0f;
    return -v * v / (32.0f * g * t);
}

float ai_turn_radius_at(const float pos[3], const float point[3], float a,
                        const AiVelocityFrame *frame)
{
    float d[3] = {point[0] - pos[0], point[1] - pos[1], point[2] - pos[2]};
    double x = dot3(d, frame->X), y = -dot3(d, frame->Z);
    if (!(y > 0.0))
        return x >= 0.0 ? 10.0f : -10.0f;
    double px, py;
    if (!isfinite(a) || fabs((double)a) >= STRAIGHT_OFFSET) {
        // The present path is straight ahead: its nearest point is (0, y).
        px = x + 2.0 * x;
        py = y;
    } else {
        double cx = a, ex = x - cx, ey = y;
        double len = sqrt(ex * ex + ey * ey);
        double qx = cx + fabs((double)a) * ex / len, qy = fabs((double)a) * ey / len;
        px = x + 2.0 * (x - qx);
        py = y + 2.0 * (y - qy);
    }
    if (fabs(px) < 1e-6)
        px = px < 0.0 ? -1e-6 : 1e-6;
    return (float)((px * px + py * py) / (2.0 * px));
}

float ai_turn_radius(BikeObject *bike, const float point[3], float a,
                     const AiVelocityFrame *frame)
{
    float pos[3];
    phys_vec_to_float(pos, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
    return ai_turn_radius_at(pos, point, a, frame);
}

void ai_make_quad(float out[4][3], const float position[3], const AiVelocityFrame *frame,
                  float a, float b, float c, float d)
{
    const float o[4] = {a, a, c, c}, r[4] = {b, d, d, b};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            out[i][k] = position[k] + o[i] * frame->X[k] + r[i] * frame->Z[k];
}

// p and q on opposite sides (one below 0, the other not) of the line
// through a and b, in x and z.
static bool opposite_sides(const float a[3], const float b[3], const float p[3], const float q[3])
{
    float dx = b[0] - a[0], dz = b[2] - a[2];
    float s1 = dx * (p[2] - a[2]) - dz * (p[0] - a[0]);
    float s2 = dx * (q[2] - a[2]) - dz * (q[0] - a[0]);
    return (s1 < 0.0f) != (s2 < 0.0f);
}

int ai_quads_meet(const float a[4][3], const float b[4][3])
{
    for (int k = 0; k < 4; k++) {
        const float *a1 = a[k], *a2 = a[(k + 1) & 3], *b1 = b[k], *b2 = b[(k + 1) & 3];
        if (opposite_sides(a1, a2, b1, b2) && opposite_sides(b1, b2, a1, a2))
            return 1;
    }
    return 0;
}

float ai_avoid_at(const float pos[3], const float other_pos[3], const float other_vel[3],
                  float rc, const AiVelocityFrame *frame, float v, float vt, float now,
                  float drop, int *gave_way)
{
    *gave_way = 0;
    float t = now - drop;
    if (t > 100.0f)
        t = 100.0f;
    float k = phys_clamp((t - 3.0f) / 2.0f, 0.0f, 1.0f) * phys_clamp((120.0f - t) / 100.0f, 0.0f, 1.0f);
    float d[3] = {pos[0] - other_pos[0], pos[1] - other_pos[1], pos[2] - other_pos[2]};
    float dist = sqrtf(dot3(d, d));

    // The other's velocity less its part along the line from the centre of
    // this bike's present circle to it.
    float Vt[3] = {other_vel[0], other_vel[1], other_vel[2]};
    float W[3];
    bool straight = !isfinite(rc) || fabsf(rc) >= (float)STRAIGHT_OFFSET;
    if (straight) {
        W[0] = frame->X[0];
        W[1] = frame->X[1];
        W[2] = frame->X[2];
    } else {
        for (int i = 0; i < 3; i++)
            W[i] = other_pos[i] - (pos[i] + rc * frame->X[i]);
    }
    float w2 = dot3(W, W);
    if (w2 > 1e-12f) {
        float f = dot3(other_vel, W) / w2;
        for (int i = 0; i < 3; i++)
            Vt[i] -= W[i] * f;
    }
    float so = dot3(Vt, frame->Z) < 0.0f ? sqrtf(dot3(Vt, Vt)) : 0.0f;

    float reach = 12.0f + 8.0f * k;
    if (dist < reach) {
        float follow = (1.0f - k / 4.0f) * so;
        return vt < follow ? vt : follow;
    }
    if (so < vt) {
        float s = (v - so) / 5.0f;
        float overrun = (v * s - 2.5f * s * s) - (so * s + dist);
        if (overrun > -reach) {
            vt += (so - vt) * phys_clamp((overrun + reach) / 3.0f, 0.0f, 1.0f);
            *gave_way = 1;
        }
    }
    return vt;
}

float ai_avoid_bike(BikeObject *bike, float rc, const AiVelocityFrame *frame, float v, float vt,
                    BikeObject *other)
{
    float pos[3], opos[3], ovel[3];
    phys_vec_to_float(pos, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
    phys_vec_to_float(opos, dBodyGetPosition(other->bodies[BIKE_BODY_FRAME]));
    phys_vec_to_float(ovel, dBodyGetLinearVel(other->bodies[BIKE_BODY_FRAME]));
    int gave_way;
    float r = ai_avoid_at(pos, opos, ovel, rc, frame, v, vt, now_seconds(),
                          (float)phys_race.start_tick * TICK_SECONDS, &gave_way);
    if (gave_way) {
        RobotRider *rr = ai_rider(bike);
        memset(rr->line_ids, 0, sizeof rr->line_ids);   // this run counts for no line
    }
    return r;
}

int ai_takeoff_ahead(const LineSample *line, int count, int p)
{
    if (!line || count <= 0)
        return -1;
    int end = p + 20 < count ? p + 20 : count;
    for (int i = p < 0 ? 0 : p; i < end - 1; i++)
        if (airborne(line[i].speed) && airborne(line[i + 1].speed))
            return i;
    return -1;
}

void ai_speed_control(BikeObject *bike, float v, float vt)
{
    if (bike->rear_contact.depth <= 0.0f) {
        phys_bike_set_front_brake(bike, 0.0f);
        phys_bike_set_rear_brake(bike, 0.0f);
        float roll, pitch;
        body_rates(bike->bodies[BIKE_BODY_FRAME], &roll, &pitch);
        float fy = (float)dBodyGetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL])[1];
        float ry = (float)dBodyGetPosition(bike->bodies[BIKE_BODY_REAR_WHEEL])[1];
        if ((fy >= ry || pitch >= 0.0f) && pitch >= -PI / 4.0f) {
            phys_bike_set_throttle(bike, 0.0f);
            phys_bike_set_clutch(bike, 0.125f);
            if (fy > ry + 1.0f && pitch >= -PI / 8.0f) {
                phys_bike_set_clutch(bike, 0.0f);
                phys_bike_set_rear_brake(bike, 1.0f);
            }
        } else {
            phys_bike_set_throttle(bike, 1.0f);
            phys_bike_set_clutch(bike, 0.125f);
        }
        return;
    }

    float throttle, brake = 0.0f;
    if (v < vt - 1.0f) {
        throttle = 1.0f;
    } else if (v < vt) {
        throttle = vt - v;
    } else {
        throttle = 0.0f;
        brake = phys_clamp(v - vt, 0.0f, 1.0f);
    }
    if (throttle > 0.0f)
        brake = 0.0f;
    phys_bike_set_front_brake(bike, brake);
    phys_bike_set_rear_brake(bike, brake);
    phys_bike_set_throttle(bike, throttle);
    if (phys_bike_get_gear(bike) > 0) {
        phys_bike_set_clutch(bike, 1.0f);
    } else {
        float rpm = bike->engine_speed * 9.549296f;
        phys_bike_set_clutch(bike, (rpm - (bike->info.downshift_rpm - 1000.0f)) / 1000.0f);
    }
}

void ai_launch(BikeObject *bike, float s)
{
    float c = phys_clamp(4.0f * s, 0.0f, 1.0f);
    phys_bike_set_clutch(bike, c);
    if (c >= 0.75f) {
        phys_bike_set_auto_shift(bike, 1);
    } else {
        phys_bike_set_auto_shift(bike, 0);
        phys_bike_set_gear(bike, 1);
    }
    phys_bike_set_throttle(bike, 1.0f);
    phys_bike_set_dab(bike, 1.0f - c);
    phys_bike_set_front_brake(bike, 0.0f);
    phys_bike_set_rear_brake(bike, 0.0f);
    phys_bike_set_steer(bike, 0.0f);
}

// The phases of a pick (ai_pick_line), in their order.
namespace {

// Preference: the cheapest chain of lines over the next 8 segments that
// starts with each slot, against the cheapest of all.
void pick_preferences(const LineSlot *slots, int s, int mode, float now, float pref[SLOTS])
{
    int64_t totals[SLOTS * SLOTS];
    ai_analyze_segments(nullptr, totals, s, 8, mode);
    int64_t m[SLOTS], M = -1;
    for (int r = 0; r < SLOTS; r++) {
        m[r] = totals[r * SLOTS];
        for (int c = 1; c < SLOTS; c++)
            if (totals[r * SLOTS + c] < m[r])
                m[r] = totals[r * SLOTS + c];
        if (M < 0 || m[r] < M)
            M = m[r];
    }
    for (int r = 0; r < SLOTS; r++)
        pref[r] = m[r] > 0 ? (float)((double)M / (double)m[r]) : 1.0f;
    if (mode >= 0 && mode < LINE_PICK_TYPES && track_world.track_timing.line_pick_tables[mode]) {
        int best_id = track_world.track_timing.line_pick_tables[mode][ai_map_segment(s)];
        float w = phys_clamp((now - 40.0f) * 0.05f, 0.0f, 1.0f);
        for (int r = 0; r < SLOTS && best_id != 0; r++)
            if (slots[r].id == best_id)
                pref[r] += (1.0f - pref[r]) * w;
    }
    if (s == 0)
        for (int r = 0; r < SLOTS; r++)
            pref[r] = 0.8f + 0.2f * pref[r];
}

// Match: how well each line carries on from what the robot drives now.
void pick_matches(const RobotRider *rr, const LineSlot *slots, const AiBikeView *view,
                  float match[SLOTS])
{
    const DynArray *line = &rr->robot_line;
    if (line->count < 3) {
        for (int k = 0; k < SLOTS; k++) {
            match[k] = 0.0f;
            if (!slots[k].points || slots[k].point_count <= 0)
                continue;
            const LineSample &f = slots[k].points[0];
            float d = dist3(view->pos, f.x, f.y, f.z);
            float u = phys_clamp((100.0f - d) / 96.0f, 0.0f, 1.0f);
            match[k] = 10.0f * u * u * u;
        }
        return;
    }
    const LineSample *pts = line_data(rr);
    int n = line->count;
    float q[3];
    ai_circle_center(&pts[n - 3], &pts[n - 2], &pts[n - 1], q);
    float lx = pts[n - 1].x - q[0], lz = pts[n - 1].z - q[2];
    float r0 = sqrtf(lx * lx + lz * lz);
    float ve = fabsf(pts[n - 1].speed);
    for (int k = 0; k < SLOTS; k++) {
        match[k] = 0.0f;
        if (!slots[k].points || slots[k].point_count < 2)
            continue;
        const LineSample &b0 = slots[k].points[0], &b1 = slots[k].points[1];
        float d1 = sqrtf((b0.x - q[0]) * (b0.x - q[0]) + (b0.z - q[2]) * (b0.z - q[2]));
        float d2 = sqrtf((b1.x - q[0]) * (b1.x - q[0]) + (b1.z - q[2]) * (b1.z - q[2]));
        float sk = fabsf(b0.speed);
        float a = phys_clamp((5.0f - fabsf(r0 - d1)) / 3.5f, 0.0f, 1.0f);
        float b = phys_clamp((3.0f - fabsf(d2 - d1)) / 2.0f, 0.0f, 1.0f);
        float c = phys_clamp((15.0f + sk - ve) / 5.0f, 0.0f, 1.0f);
        float ab = a * b;
        match[k] = c * ab * ab * ab;
    }
}

// The slot of the best score (preference while fresh, plus match).
int pick_best(const LineSlot *slots, const float pref[SLOTS], const float match[SLOTS], int tick)
{
    int best = 0;
    float best_score = 0.0f;
    for (int k = 0; k < SLOTS; k++) {
        float fresh = phys_clamp((float)(tick - slots[k].last_picked) * TICK_SECONDS / 3.0f, 0.0f,
                             1.0f);
        float score = pref[k] * fresh + match[k];
        if (score > best_score) {
            best_score = score;
            best = k;
        }
    }
    return best;
}

// Every line ending within 3 ft of the chosen one's end counts as picked
// now too.
void mark_picked_alike(LineSlot *slots, const LineSlot *chosen, int tick)
{
    const LineSample &end = chosen->points[chosen->point_count - 1];
    for (int k = 0; k < SLOTS; k++) {
        if (!slots[k].points || slots[k].point_count <= 0)
            continue;
        const LineSample &e = slots[k].points[slots[k].point_count - 1];
        float dx = e.x - end.x, dy = e.y - end.y, dz = e.z - end.z;
        if (dx * dx + dy * dy + dz * dz < 9.0f)
            slots[k].last_picked = tick;
    }
}

// Trim what lies more than 30 samples behind.
void trim_line(RobotRider *rr)
{
    DynArray *line = &rr->robot_line;
    if (rr->robot_line_index <= 30)
        return;
    int drop = rr->robot_line_index - 30;
    if (drop >= line->count) {
        line->count = 0;
    } else {
        memmove(line->data, (LineSample *)line->data + drop,
                sizeof(LineSample) * (size_t)(line->count - drop));
        line->count -= drop;
    }
    rr->robot_line_index = 30;
}

// Append, with five copies of the first sample in front of a first line.
// Gives the first sample of the junction (j0) and the first appended one
// (mcount).
void append_line(RobotRider *rr, const LineSlot *chosen, int *j0, int *mcount)
{
    DynArray *line = &rr->robot_line;
    if (line->count == 0)
        for (int k = 0; k < 5; k++)
            util_array_append(line, &chosen->points[0]);
    *mcount = line->count;
    *j0 = *mcount - 5 > rr->robot_line_index ? *mcount - 5 : rr->robot_line_index;
    for (int k = 0; k < chosen->point_count; k++)
        util_array_append(line, &chosen->points[k]);
}

// The junction: a cubic from the old line (or the bike) into the new.
void bend_junction(LineSample *pts, int n, int j0, int mcount, const AiBikeView *view)
{
    const LineSample P0 = sample_at(pts, n, j0), P1 = sample_at(pts, n, mcount);
    int L = mcount - j0;
    if (airborne(P0.speed) || airborne(P1.speed) || L <= 0)
        return;
    float A[3], T0[3], B[3] = {P1.x, P1.y, P1.z}, T1[3];
    if (j0 == 0) {
        for (int i = 0; i < 3; i++) {
            A[i] = view->pos[i];
            T0[i] = view->forward[i] * (float)mcount * 7.5f;
        }
    } else {
        const LineSample &prev = sample_at(pts, n, j0 - 1);
        A[0] = P0.x;
        A[1] = P0.y;
        A[2] = P0.z;
        T0[0] = (P0.x - prev.x) * (float)L;
        T0[1] = (P0.y - prev.y) * (float)L;
        T0[2] = (P0.z - prev.z) * (float)L;
    }
    const LineSample &after = sample_at(pts, n, mcount + 1);
    T1[0] = (after.x - P1.x) * (float)L;
    T1[1] = (after.y - P1.y) * (float)L;
    T1[2] = (after.z - P1.z) * (float)L;
    float c2[3], c3[3];
    for (int i = 0; i < 3; i++) {
        c2[i] = 3.0f * (B[i] - A[i]) - 2.0f * T0[i] - T1[i];
        c3[i] = 2.0f * (A[i] - B[i]) + T0[i] + T1[i];
    }
    for (int i = j0 + 1; i < mcount; i++) {
        float u = (float)(i - j0) / (float)L;
        float pos[3];
        for (int k = 0; k < 3; k++)
            pos[k] = A[k] + T0[k] * u + c2[k] * u * u + c3[k] * u * u * u;
        pts[i].x = pos[0];
        pts[i].y = pos[1];
        pts[i].z = pos[2];
        float blend = P0.speed + (P1.speed - P0.speed) * u;
        if (blend < pts[i].speed)
            pts[i].speed = blend;
        pts[i].lean = P0.lean + (P1.lean - P0.lean) * u;
    }
}

// The first line of the race: the robot heads for its first sample more
// than 10 ft from the start.
void start_on_first_line(RobotRider *rr)
{
    const LineSample *pts = line_data(rr);
    int n = rr->robot_line.count;
    int idx = n;
    for (int i = 1; i < n; i++)
        if (dist3(&pts[0].x, pts[i].x, pts[i].y, pts[i].z) > 10.0f) {
            idx = i;
            break;
        }
    rr->robot_line_index = idx;
    rr->robot_advance_tick = (int)(30.0f / TICK_SECONDS);
}

}  // namespace

void ai_pick_line(BikeObject *bike)
{
    RobotRider *rr = ai_rider(bike);
    int s = rr->robot_next_segment;
    LineSlot *slots = ai_segment_slots(s);
    if (!slots)
        return;
    int tick = phys_race.tick;
    float now = now_seconds();
    int mode = pick_mode(bike);

    float pref[SLOTS];
    pick_preferences(slots, s, mode, now, pref);
    float match[SLOTS];
    AiBikeView view;
    ai_bike_view(bike, &view);
    pick_matches(rr, slots, &view, match);

    int best = pick_best(slots, pref, match, tick);
    LineSlot *chosen = &slots[best];
    if (runtime_settings.verbose >= 1)
        qwil_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", best,
                 (double)pref[best], (double)match[best],
                 (double)((float)(tick - chosen->last_picked) * TICK_SECONDS));
    chosen->last_picked = tick;
    if (!chosen->points || chosen->point_count <= 0)
        return;
    mark_picked_alike(slots, chosen, tick);

    rr->line_ids[rr->robot_next_segment & 3] = chosen->id;
    rr->robot_next_segment += 1;

    trim_line(rr);
    int j0, mcount;
    append_line(rr, chosen, &j0, &mcount);
    bend_junction((LineSample *)rr->robot_line.data, rr->robot_line.count, j0, mcount, &view);
    if (s == 0)
        start_on_first_line(rr);
}

// The phases of a tick of normal driving (ai_drive), in their order, on
// the working values they share.
namespace {

struct DriveTick {
    const LineSample *pts;
    int n;
    AiBikeView view;
    float q;            // the bike's fractional place on its line
    int p;              // its sample
    float v;            // speed
    float vt;           // target speed
    int takeoff;        // the next take-off sample, -1 = none
    float tj;           // seconds to it
    float w, pitch;     // roll and pitch rates
    float lean;
    float G;            // load on the wheels in g
    float Lr;           // roll-rate limit
    float rc;           // lateral offset of the present circle
    float K;            // roll gain
    float A[3];         // look-ahead point
    float R;            // turn radius through it
    float lt;           // target lean
    float e;            // throttle share the front grip allows
    float sf;           // front contact point speed
};

// Where the bike is on its line and the line's speed there; the take-off
// ahead; the frame's rates and lean.
void drive_place(BikeObject *bike, const RobotRider *rr, DriveTick *d)
{
    ai_bike_view(bike, &d->view);
    d->pts = line_data(rr);
    d->n = rr->robot_line.count;
    d->q = ai_path_progress_at(d->pts, d->n, rr->robot_line_index, d->view.pos, d->view.forward);
    d->p = (int)d->q;
    d->v = d->view.speed;

    float sp = fabsf(sample_at(d->pts, d->n, d->p).speed);
    float sp1 = fabsf(sample_at(d->pts, d->n, d->p + 1).speed);
    d->vt = sp + (sp1 - sp) * (d->q - (float)d->p);

    d->takeoff = ai_takeoff_ahead(d->pts, d->n, d->p);
    d->tj = takeoff_time(&d->view, d->pts, d->n, d->p, d->takeoff);

    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    body_rates(frame, &d->w, &d->pitch);
    d->lean = phys_lean_angle(frame);
}

// Load on the wheels in g; the circle the bike drives on now.
void drive_load(const BikeObject *bike, DriveTick *d)
{
    float N = bike->front_contact.feedback.f1[1] + bike->rear_contact.feedback.f1[1];
    float G = N / (32.0f * bike->total_mass) - 1.0f;
    if (!(G > 1.0f))
        G = 1.0f;
    d->G = G;
    d->Lr = PI / G;
    d->rc = ai_circle_offset(d->v, d->lean, G);
}

// The field's frames as ai_field_take copied them, by slot.
struct FieldFrame {
    double x, z;         // position, horizontal
    double v[3];         // linear velocity
};
struct FieldFrames {
    FieldFrame slot[RACE_SLOTS];
    int taken;
};
FieldFrames field_frames;

void copy_frame(int s, const BikeObject *bike)
{
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    FieldFrame *f = &field_frames.slot[s];
    f->x = p[0];
    f->z = p[2];
    f->v[0] = v[0];
    f->v[1] = v[1];
    f->v[2] = v[2];
}

// A bike's frame (ground position and velocity) as the robots see it this
// tick: the field's copy while one is taken, else its bodies.
void field_frame_of(int k, const BikeObject *o, double *x, double *z, const dReal **v)
{
    if (field_frames.taken) {
        const FieldFrame *f = &field_frames.slot[k];
        *x = f->x;
        *z = f->z;
        *v = f->v;
        return;
    }
    const dReal *p = dBodyGetPosition(o->bodies[BIKE_BODY_FRAME]);
    *x = p[0];
    *z = p[2];
    *v = dBodyGetLinearVel(o->bodies[BIKE_BODY_FRAME]);
}

// Give way to the nearest bike ahead whose next second's ground meets ours.
// A rider who has finished is out of the race and his bike meets no other:
// nobody gives way to it.
void drive_give_way(BikeObject *bike, DriveTick *d)
{
    const AiBikeView &view = d->view;
    const AiVelocityFrame &vf = view.frame;
    float v = d->v;
    float own[4][3];
    float ground[3] = {view.pos[0], 0.0f, view.pos[2]};
    ai_make_quad(own, ground, &vf, -2.0f, -(4.0f + v), 2.0f, 4.0f);
    BikeObject *ahead = nullptr;
    float ahead_d2 = 1000000.0f;
    for (int k = 0; k < RACE_SLOTS; k++) {
        BikeObject *o = race_bikes[k];
        if (!o || o == bike || race_rider(o)->bike_finished)
            continue;
        // Each footprint lies within 6 + speed of its bike: farther apart
        // they cannot meet.
        double ox, oz;
        const dReal *ov0;
        field_frame_of(k, o, &ox, &oz, &ov0);
        double gx = ox - view.pos[0], gz = oz - view.pos[2];
        double g2 = gx * gx + gz * gz;
        // Most bikes are far off: the speed's components summed are never
        // less than its length, so a bike beyond that reach (with room for
        // rounding) is beyond the reach below too, and its root is spared.
        if (v >= 0.0f) {
            double wide = 12.0 + v + (fabs(ov0[0]) + fabs(ov0[1]) + fabs(ov0[2]));
            if (g2 > wide * wide * 1.000001)
                continue;
        }
        double reach = 12.0 + v + sqrt(ov0[0] * ov0[0] + ov0[1] * ov0[1] + ov0[2] * ov0[2]);
        if (!(g2 <= reach * reach))
            continue;
        AiBikeView ov;
        ai_bike_view(o, &ov);
        float og[3] = {ov.pos[0], 0.0f, ov.pos[2]};
        float other[4][3];
        ai_make_quad(other, og, &ov.frame, -2.0f, -(4.0f + ov.speed), 2.0f, 4.0f);
        if (!ai_quads_meet(own, other))
            continue;
        float op[3] = {og[0] - ground[0], 0.0f, og[2] - ground[2]};
        float po[3] = {-op[0], 0.0f, -op[2]};
        if (!(dot3(op, vf.Z) < dot3(po, ov.frame.Z)))
            continue;
        float d2 = op[0] * op[0] + op[2] * op[2];
        if (d2 < ahead_d2) {
            ahead_d2 = d2;
            ahead = o;
        }
    }
    if (ahead)
        d->vt = ai_avoid_bike(bike, d->rc, &vf, v, d->vt, ahead);
}

// Look-ahead point and roll gain.
void drive_look_ahead(const BikeObject *bike, DriveTick *d)
{
    const LineSample *pts = d->pts;
    int n = d->n, p = d->p;
    const AiBikeView &view = d->view;
    const AiVelocityFrame &vf = view.frame;
    d->K = 4.0f;
    if (bike->gates_passed < 1) {
        line_point(pts, n, d->q + 4.0f, d->A);
        return;
    }
    int ahead_n = 0;
    int end = p + 7 < n ? p + 7 : n;
    for (int j = p + 1; j < end; j++) {
        float dv[3] = {pts[j].x - view.pos[0], 0.0f, pts[j].z - view.pos[2]};
        float dz = dot3(dv, vf.Z);
        if (!(dz < 0.0f && fabsf(dot3(dv, vf.X)) <= -dz / 8.0f))
            break;
        ahead_n++;
    }
    float f = phys_clamp((20.0f - (float)ahead_n) / 17.0f, 0.0f, 1.0f);
    d->K = 4.0f * f;
    d->Lr *= f;
    if (d->tj >= 2.0f) {
        line_point(pts, n, d->q + (ahead_n > 4 && fabsf(d->lean) < PI / 8.0f ? 3.0f : 2.0f), d->A);
    } else {
        float h = phys_clamp(4.0f - 2.0f * d->tj, 0.0f, 1.0f);
        const LineSample &a = sample_at(pts, n, p + 3), &b = sample_at(pts, n, d->takeoff + 3),
                         &c = sample_at(pts, n, d->takeoff);
        float av[3] = {a.x, a.y, a.z};
        float target[3] = {view.pos[0] + b.x - c.x, view.pos[1] + b.y - c.y,
                           view.pos[2] + b.z - c.z};
        for (int i = 0; i < 3; i++)
            d->A[i] = av[i] + h * (target[i] - av[i]);
    }
}

// atanf(mu), remembered for the last few friction values asked: a track
// has few tile kinds and the robots ask it six times a tick each.
float grip_angle(float mu)
{
    constexpr int KEPT = 16;
    static uint32_t kept_bits[KEPT];
    static float kept_angle[KEPT];
    static int kept_count, next;
    uint32_t bits;
    memcpy(&bits, &mu, sizeof bits);
    for (int k = 0; k < kept_count; k++)
        if (kept_bits[k] == bits)
            return kept_angle[k];
    float angle = atanf(mu);
    kept_bits[next] = bits;
    kept_angle[next] = angle;
    next = (next + 1) % KEPT;
    if (kept_count < KEPT)
        kept_count++;
    return angle;
}

// Grip: the lean the ground allows along the line ahead and under the
// front wheel a quarter second on; a narrowed lean caps the target speed.
void drive_grip(BikeObject *bike, RobotRider *rr, DriveTick *d)
{
    float l0 = d->lt;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const Terrain *terrain = track_world.active_terrain;
    if (terrain && terrain->heights) {
        float lean = d->lean;
        float &lt = d->lt;
        auto limit_at = [&](float x, float z) {
            float nw[3];
            terrain_triangle_normal(terrain, x, z, nw);
            dVector3 nb;
            dBodyVectorFromWorld(frame, nw[0], nw[1], nw[2], nb);
            float beta = atan2f((float)nb[0], (float)nb[1]);
            float mu = terrain->friction_mu[terrain_tile_at(terrain, x, z)][0];
            float phi = grip_angle(mu);
            if (phi > 1.1780972f)
                phi = 1.1780972f;
            lt = phys_clamp(lt, lean - beta - phi, lean - beta + phi);
        };
        for (int k = 4; k >= 0; k--) {
            const LineSample &s = sample_at(d->pts, d->n, d->p + k);
            limit_at(s.x, s.z);
        }
        dBodyID fw = bike->bodies[BIKE_BODY_FRONT_WHEEL];
        const dReal *fp = dBodyGetPosition(fw), *fv = dBodyGetLinearVel(fw);
        limit_at((float)(fp[0] + fv[0] * 0.25), (float)(fp[2] + fv[2] * 0.25));
    }
    if (d->lt != l0) {
        float al = fabsf(d->lt);
        if (al > 1.5f)
            al = 1.5f;
        float hold = sqrtf(32.0f * d->G * fabsf(d->R) * tanf(al));
        if (hold < d->vt)
            d->vt = hold;
        rr->robot_grip_tick = phys_race.tick;
    }
}

// The front grip's throttle share, the low-speed and take-off limits.
void drive_limits(const BikeObject *bike, DriveTick *d)
{
    float v = d->v;
    d->e = 1.0f;
    d->sf = 0.0f;
    if (!(bike->front_contact.depth < 0.0f)) {
        const float *pv = bike->front_contact.point_vel;
        d->sf = sqrtf(pv[0] * pv[0] + pv[1] * pv[1] + pv[2] * pv[2]);
        d->e = phys_clamp((16.0f - d->sf) / 16.0f, 0.0f, 1.0f);
    }
    if (v < 7.5f) {
        d->lt = 0.0f;
        d->e = 1.0f;
    } else if (v < 10.0f) {
        float g = (v - 7.5f) * 0.4f;
        d->lt *= g;
        d->e = 1.0f - (1.0f - d->e) * g;
    }
    if (d->tj < 3.0f) {
        float tj = d->tj;
        float sp = fabsf(sample_at(d->pts, d->n, d->p).speed);
        float j = phys_clamp((3.0f - tj) / 2.0f, 0.0f, 1.0f);
        d->e += (1.0f - d->e) * j;
        float floor_speed = v > sp + 2.0f ? v : sp + 2.0f;
        d->vt += (floor_speed - d->vt) * j;
        float lim = PI / 2.0f - 7.0f * PI / 16.0f * j;
        d->lt = phys_clamp(d->lt, -lim, lim);
        d->Lr += (PI / 8.0f - d->Lr) * phys_clamp((3.0f - tj) / 3.0f, 0.0f, 1.0f);
    }
}

// The steering: a roll rate toward the target lean, through the steering
// servo while the front wheel slides.
void drive_steer(BikeObject *bike, const DriveTick *d)
{
    float lean = d->lean;
    float c = (d->lt - lean) * d->K;
    float limit = ((lean >= 0.0f && c < 0.0f) || (lean < 0.0f && c >= 0.0f)) ? 2.0f * d->Lr : d->Lr;
    c = phys_clamp(c, -limit, limit);

    float er = c - d->w;
    float y = -4.0f * (er - phys_clamp(er, -0.125f, 0.125f));
    float sv = phys_steer_servo(bike, phys_front_slip_angle(bike));
    float steer = sv;
    if (bike->front_contact.depth > 0.0f)
        steer = sv + (y - sv) * phys_clamp((4.0f - d->sf) / 4.0f, 0.0f, 1.0f);
    phys_bike_set_steer(bike, steer);
}

// Speed, then the throttle eased by at most 1/32 a tick (only down while
// grip narrowed the lean in the last 1/8 s).
void drive_speed(BikeObject *bike, RobotRider *rr, const DriveTick *d)
{
    ai_speed_control(bike, d->v, d->vt);

    float t = d->e * phys_bike_get_throttle(bike);
    if ((float)rr->robot_grip_tick * TICK_SECONDS + 0.125f > now_seconds())
        t = phys_clamp(t, 0.0f, rr->robot_throttle + 1.0f / 32.0f);
    else
        t = phys_clamp(t, rr->robot_throttle - 1.0f / 32.0f, 1.0f);
    rr->robot_throttle = t;
    phys_bike_set_throttle(bike, t);
}

}  // namespace

void ai_drive(BikeObject *bike)
{
    RobotRider *rr = ai_rider(bike);
    if ((float)(phys_race.tick - rr->robot_advance_tick) * TICK_SECONDS > 3.0f) {
        rr->robot_recovery = 3;
        return;
    }
    phys_bike_set_dab(bike, 0.0f);
    DriveTick d;
    drive_place(bike, rr, &d);
    drive_load(bike, &d);
    drive_give_way(bike, &d);
    drive_look_ahead(bike, &d);

    d.R = ai_turn_radius(bike, d.A, d.rc, &d.view.frame);
    d.lt = atanf(-d.v * d.v / (32.0f * d.G * d.R));
    drive_grip(bike, rr, &d);
    drive_limits(bike, &d);
    drive_steer(bike, &d);
    drive_speed(bike, rr, &d);
}

void ai_field_take(void)
{
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s])
            copy_frame(s, race_bikes[s]);
    field_frames.taken = 1;
}

void ai_field_retake(const BikeObject *bike)
{
    if (!field_frames.taken)
        return;
    int s = bike->slot;
    if (s >= 0 && s < RACE_SLOTS && race_bikes[s] == bike)
        copy_frame(s, bike);
    else
        field_frames.taken = 0;   // not found by its slot: read the bodies
}

void ai_field_drop(void)
{
    field_frames.taken = 0;
}

// Past the line the finished robots come to rest one behind another, not
// all where their lines end: a finished robot brakes to a stop while
// another finished rider's bike stands, or goes slower than it, just ahead
// of it: within 3 ft to either side and its braking distance and a bike's
// length along its heading.
static bool finished_bike_stands_ahead(const BikeObject *bike, const AiBikeView &view)
{
    const float reach = 9.0f + view.speed * view.speed / 30.0f;
    float fx = view.forward[0], fz = view.forward[2];
    float flat = sqrtf(fx * fx + fz * fz);
    if (!(flat > 0.0f))
        return false;
    fx /= flat;
    fz /= flat;
    for (int k = 0; k < RACE_SLOTS; k++) {
        const BikeObject *o = race_bikes[k];
        if (!o || o == bike || !race_rider(o)->bike_finished)
            continue;
        double ox, oz;
        const dReal *ov;
        field_frame_of(k, o, &ox, &oz, &ov);
        // Standing, or slower than this bike: closing on it.
        double ov2 = ov[0] * ov[0] + ov[1] * ov[1] + ov[2] * ov[2];
        if (!(ov2 < 4.0 || ov2 < (double)view.speed * view.speed))
            continue;
        float dx = (float)(ox - view.pos[0]), dz = (float)(oz - view.pos[2]);
        float ahead = dx * fx + dz * fz, aside = dx * fz - dz * fx;
        if (ahead > 0.0f && ahead < reach && fabsf(aside) < 3.0f)
            return true;
    }
    return false;
}

void ai_update(BikeObject *bike)
{
    RobotRider *rr = ai_rider(bike);
    if (rr->personality <= 0 || rr->personality >= AI_PERSONALITY_COUNT)
        return;
    phys_bike_set_stop_wheelies(bike, 3);
    phys_bike_set_front_antilock(bike, 1);
    phys_bike_set_rear_antilock(bike, 1);
    phys_bike_set_auto_shift(bike, 1);

    AiBikeView view;
    ai_bike_view(bike, &view);
    follow_line(rr, &view);

    DynArray *line = &rr->robot_line;
    if (rr->robot_line_index >= line->count - 10 && ai_segment_count() > 0 &&
        !race_rider(bike)->bike_finished && segment_has_line(rr->robot_next_segment))
        ai_pick_line(bike);

    // At the end of its line the robot stops, and a finished one also where
    // it comes up behind another finished rider.
    if (rr->robot_line_index >= line->count ||
        (race_rider(bike)->bike_finished && finished_bike_stands_ahead(bike, view))) {
        phys_bike_set_throttle(bike, 0.0f);
        phys_bike_set_clutch(bike, 0.0f);
        phys_bike_set_front_brake(bike, 1.0f);
        phys_bike_set_rear_brake(bike, 1.0f);
        phys_bike_set_steer(bike, 0.0f);
        phys_bike_hold_dab(bike, 1.0f);
        return;
    }

    float drop = (float)phys_race.start_tick * TICK_SECONDS;
    if (now_seconds() < drop + 5.0f && start_phase(bike, rr))
        return;
    if (righting(bike, rr, &view))
        stand_up(bike);
    else if (rr->robot_recovery == 0)
        ai_drive(bike);
    else
        recovery_drive(bike, rr, &view);
}
