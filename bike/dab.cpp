// Dab assists and the track target.

#include "bike/dab.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "bike/steering.h"
#include "core/vec3.h"
#include "world/line_slot.h"
#include "world/terrain.h"
#include "world/timing.h"


static bool track_has_checkpoints(const TrackTiming *timing)
{
    return timing && timing->checkpoint_count > 0 && timing->checkpoints &&
           timing->lap_sequence;
}

static float frame_speed2(const BikeObject *bike)
{
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    return (float)dCalcVectorLengthSquare3(v);
}

float phys_dab_speed(const BikeObject *bike)
{
    float w = bike->max_dab_speed;
    if (bike->knock_timer <= -512 && w < 75)
        w = 75;
    return w;
}

void phys_dab_when_stopped(BikeObject *bike)
{
    if (!(bike->flags & BIKE_FLAG_DAB_WHEN_STOPPED))
        return;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float q = frame_speed2(bike);
    float v = std::sqrt(q);
    float w = phys_dab_speed(bike);
    if (q > w * w)
        return;
    bool driving = bike->throttle != 0 && bike->clutch != 0;
    if (driving && q >= 25 && std::fabs(phys_lean_angle(frame)) <= PI / 16)
        return;   // riding on

    float f = phys_clamp(1 - v / w, 0, 1);
    if (bike->sit_dab > f)
        f = bike->sit_dab;
    if (bike->crash_timer > 0)
        f = 0;
    bike->sit_dab = f;

    if (q < 25 && !driving && bike->front_contact.depth > 0 && bike->rear_contact.depth > 0) {
        bike->front_brake = 1;
        bike->rear_brake = 1;
        static const float still[3] = {0, 0, 0};
        phys_velocity_servo(frame, 1000, still);
    }
}

// The rider is near enough the ground to dab with the front wheel off it.
static bool rider_near_ground(const BikeObject *bike)
{
    const Terrain *terrain = phys_race.terrain;
    if (!terrain || !terrain->heights)
        return false;
    float centre[3], point[3], normal[3], depth;
    phys_vec_to_float(centre, dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]));
    return coll_sphere_terrain_deepest(terrain, centre, bike->info.rider_centre[1] + 1, point,
                                       normal, &depth) != 0;
}

// The turn on the spot toward the track. Returns true when the bike is
// turned hard this tick (the upright push is then left out).
static bool turn_toward_track(BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float target[3];
    phys_track_target_point(bike, target, 0);
    const dReal *p = dBodyGetPosition(frame);
    float dx = target[0] - (float)p[0];
    float dz = target[2] - (float)p[2];
    const dReal *r = dBodyGetRotation(frame);
    float zx = (float)r[2], zz = (float)r[10];
    float h2 = zx * zx + zz * zz;
    if (!(h2 > 1.0f / 1024))
        return false;   // pointing (nearly) straight up or down: no heading to turn
    float len = std::sqrt(h2);
    float a = zx / len, b = zz / len;
    float ahead = dx * a + dz * b;      // negative when the target is ahead
    float side = dx * b - dz * a;
    float rate = bike->knock_timer < 0 ? PI : PI / 2;
    if (side >= 0)
        rate = -rate;
    static const dReal up[3] = {0, 1, 0};
    float m = bike->total_mass;
    if (ahead >= 0 || std::fabs(side) >= -ahead / 4) {
        phys_body_motor(frame, up, rate, 320 * m);
        const WheelContact *wheels[2] = {&bike->front_contact, &bike->rear_contact};
        for (const WheelContact *w : wheels)
            if (w->depth > 0)
                dBodyAddForce(w->body, 0, 32 * m, 0);
        return true;
    }
    phys_body_motor(frame, up, rate, std::fabs(side / (ahead / 4)) * 320 * m);
    return false;
}

void phys_dab_assist(BikeObject *bike)
{
    if (bike->crash_timer > 0) {
        bike->dab_amount = std::fmin(bike->dab_amount + 8 * TICK_SECONDS, 1.0f);
        return;
    }
    if (bike->sit_dab == 0)
        return;
    if (bike->front_contact.depth <= 0 && !rider_near_ground(bike))
        return;

    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float q = frame_speed2(bike);
    float w = phys_dab_speed(bike);
    if (q > w * w)
        return;
    float lean = phys_lean_angle(frame);
    float abs_lean = std::fabs(lean);
    bool both_down = bike->front_contact.depth > 0 && bike->rear_contact.depth > 0;
    if (!(q <= 225 || (both_down && abs_lean >= 3 * PI / 16)))
        return;

    bike->dab_amount = std::fmin(bike->dab_amount + 8 * TICK_SECONDS, 1.0f);
    if ((bike->flags & BIKE_FLAG_ARCADE) || bike->knock_timer > 0)
        return;

    bool dab_flag = (bike->flags & BIKE_FLAG_DAB_WHEN_STOPPED) != 0;
    const TrackTiming *timing = phys_race.timing;
    if (q < 25 && abs_lean > PI / 8 && abs_lean < 0.35f * PI && track_has_checkpoints(timing) &&
        bike->gates_passed > 0) {
        // The race's finish rule (true as well for a rider who finished
        // before): a finished rider is not turned back toward the track.
        bool finished = phys_race.bike_check_finished && phys_race.bike_check_finished(bike);
        if (!finished && dab_flag && bike->back_up <= 0.125f) {
            if (turn_toward_track(bike))
                return;
        }
    }

    // Upright push toward a gentle roll rate back to upright.
    const dReal *av = dBodyGetAngularVel(frame);
    dVector3 local;
    dBodyVectorFromWorld(frame, av[0], av[1], av[2], local);
    float r = (float)local[2];
    float f = lean >= 0 ? -PI / 8 : PI / 8;
    if (dab_flag && bike->knock_timer < 0)
        f *= 3;
    if (abs_lean < PI / 16)
        f *= abs_lean * 16 / PI;
    float g = 0;
    if (f > 0 && r < f)
        g = -400;
    else if (f < 0 && r > f)
        g = 400;
    if (abs_lean < PI / 32)
        g *= abs_lean * 32 / PI;

    // Only beyond 1.25 times the lean allowed at the speed, or when the
    // steer input against the lean asks for it.
    if (bike->back_up < 0.125f) {
        float m = phys_speed_lean_limit(q, bike->max_dab_speed, bike->roll_limit_angle, 32);
        float s = f >= 0 ? -bike->steer : bike->steer;
        float j = phys_clamp((s - 0.5f) * 2, 0, 1);
        float k = phys_clamp((abs_lean - 1.25f * m) * 4, 0, 1);
        g *= k + j * (1 - k);
    }

    if (g != 0) {
        const dReal *rot = dBodyGetRotation(frame);
        if (rot[5] >= 0.707) {
            dBodyAddForceAtRelPos(frame, 0, std::fabs(g) / 8, 0, 0, 4, 0);
            dBodyAddRelForceAtRelPos(frame, g, 0, 0, 0, 4, 0);
        } else {
            dBodyAddForceAtRelPos(frame, 0, std::fabs(g), 0, 0, 4, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Track target

// The centre of the next gate to pass (the frame's position without
// timing).
static void gate_target(const BikeObject *bike, float out[3])
{
    const TrackTiming *t = phys_race.timing;
    if (!track_has_checkpoints(t)) {
        phys_vec_to_float(out, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
        return;
    }
    int first = t->first_lap_length, lap = t->normal_lap_length;
    int g = bike->gates_passed < 0 ? 0 : bike->gates_passed;
    if (g >= first)
        g = lap > 0 ? first + (g - first) % lap : first - 1;
    if (g < 0)
        g = 0;
    int entry = t->lap_sequence[g];
    if (entry >= AI_SWITCH_POINT_FLAG)
        entry -= AI_SWITCH_POINT_FLAG;
    if (entry < 0)
        entry = 0;
    if (entry >= t->checkpoint_count)
        entry = t->checkpoint_count - 1;
    const Checkpoint *c = &t->checkpoints[entry];
    out[0] = c->x;
    out[1] = c->y;
    out[2] = c->z;
}

// Line segment s of the unending race mapped into the pool (-1 when the
// track has no segments).
static int wrap_segment(const TrackTiming *t, int s)
{
    int first = t->first_lap_switch_points, lap = t->normal_lap_switch_points;
    if (s < 0 || first + lap <= 0)
        return -1;
    if (s >= first) {
        if (lap <= 0)
            return -1;
        s = first + (s - first) % lap;
    }
    return s;
}

// The best learned line of a pool segment: the first slot with points and
// the smallest recorded time; null when no slot has points.
static const LineSlot *best_line(const TrackTiming *t, int segment)
{
    if (segment < 0 || !t->line_pool)
        return nullptr;
    const LineSlot *slots = t->line_pool + (size_t)segment * LINE_SLOTS_PER_SEGMENT;
    const LineSlot *best = nullptr;
    for (int j = 0; j < LINE_SLOTS_PER_SEGMENT; j++) {
        const LineSlot *slot = &slots[j];
        if (slot->point_count <= 0 || !slot->points)
            continue;
        if (!best || slot->recorded_ticks < best->recorded_ticks)
            best = slot;
    }
    return best;
}

static void sample_point(const LineSample *s, float out[3])
{
    out[0] = s->x;
    out[1] = s->y;
    out[2] = s->z;
}

void phys_track_target_point(BikeObject *bike, float out[3], int k)
{
    // A rider with a line of its own follows it while it lasts.
    if (bike->own_line) {
        const DynArray *line = bike->own_line;
        int i = bike->own_line_index ? *bike->own_line_index : 0;
        if (i >= line->count || line->count <= 0) {
            gate_target(bike, out);
            return;
        }
        if (i < 0)
            i = 0;
        sample_point((const LineSample *)line->data + i, out);
        return;
    }

    const TrackTiming *t = phys_race.timing;
    if (!track_has_checkpoints(t) || k > 1) {
        gate_target(bike, out);
        return;
    }
    int passed = phys_race.switch_points_passed ? phys_race.switch_points_passed(bike->gates_passed) : 0;
    int segment = wrap_segment(t, passed + k);
    const LineSlot *line = best_line(t, segment);
    if (!line || line->point_count < 2) {
        gate_target(bike, out);
        return;
    }

    float p[3];
    phys_vec_to_float(p, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
    int m = 0;
    float nearest = 0;
    for (int i = 0; i < line->point_count; i++) {
        const LineSample *s = &line->points[i];
        float dx = s->x - p[0], dy = s->y - p[1], dz = s->z - p[2];
        float d2 = dx * dx + dy * dy + dz * dz;
        if (i == 0 || d2 < nearest) {
            nearest = d2;
            m = i;
        }
    }
    if (m == line->point_count - 1) {
        phys_track_target_point(bike, out, k + 1);
        return;
    }
    int ahead = m + 4;
    if (ahead < line->point_count) {
        sample_point(&line->points[ahead], out);
        return;
    }
    // Past the end of this line: on into the next segment's best line.
    const LineSlot *next = best_line(t, wrap_segment(t, passed + k + 1));
    if (!next) {
        sample_point(&line->points[m], out);
        return;
    }
    int j = ahead - line->point_count;
    if (j > next->point_count - 1)
        j = next->point_count - 1;
    sample_point(&next->points[j], out);
}
