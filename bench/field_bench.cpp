// A full field on each sample track, headless: 40 expert robots from the
// gate race 3 laps, and one line a track gives how many are down 5, 10 and
// 15 s after the drop, how many finish, the longest time any robot went
// without passing a gate, the median lap, the crashes a lap and the
// deepest overlap of two bikes' collision spheres seen in the race; a
// second line the time the slowest robot took from the drop to the first
// checkpoint and the wheel holds of the race; a third line the finish:
// how many riders still racing touched a finished rider's bike (their
// spheres overlapping: the bikes no longer meet) and the longest time one
// of them stayed in touch, and how many times riders fell after their own
// finish, watched until 20 s after the last rider finished; a fourth
// line the riders on their side: for riders not yet finished, the spans of
// 1 s or more in which the frame's up axis has a world y below 0.3 while
// no crash runs (crash timer 0), how many riders had one and the longest
// such span, and the time (summed over the riders) and longest single span
// with the up axis below 0.3, crash or not. Then the edge of the world:
// from every checkpoint, in 8 headings, a rider who only holds the
// throttle (steering straight, the bike's own assists on) rides 40 s; one
// line a track counts the rides that left the height field (each ride
// that left is listed: where it began and where it left).
//
//   field_bench [--why] [track ...]     (default: rabbithill burrow ridgeway)
//
// With --why, every gate gap over 30 s and every crash of the field race is
// listed too, with where on the lap it happened and what the robot was
// doing, and a count of them by cause, and the bikes and parts of the
// race's deepest overlap and when it was, and every span of 1 s or more a
// rider lay on his side with no crash (when and where it began) and how
// the race's time on their side splits between crashes and riding, so
// that the tracks' faults can be aimed at. Each gap gives the shares of its
// time the robot spent in each kind of trouble, among them, while riding
// in recovery, with a take-off within 8 samples of its place on the line
// (which holds the recovery on) and at full throttle at a standstill
// against another bike. For a closer
// look: KW_TRACE=slot (with KW_TRACE_FROM and KW_TRACE_TO, race seconds)
// prints that robot's state every half second, or every KW_TRACE_EVERY
// ticks (its drive too: clutch, engine, rear wheel spin, ground contact,
// its place on the line and the take-off ahead), with the nearest bike's
// place and heading in its body axes (and, with KW_TRACE_SPHERES, every
// pair of their spheres that touch; with KW_TRACE_CONTACTS, every contact
// the collision pass made between the traced bike and another bike that
// tick, and which bodies are enabled),
// KW_SNAPSHOT=t1,t2,... the whole field at those race seconds;
// KW_TRACE may name several slots (comma-separated); KW_FIELD_SECONDS ends
// the field race that many seconds after the drop; KW_FIELD_LINES (with
// --why) lists the first segment's lines: where each begins, where it is
// 3 s on and where it ends;
// KW_FIELD_ROBOTS and KW_FIELD_SEED change the field's size and draws, and
// KW_FIELD_NO_EDGE leaves the edge rides out.
//
// A wheel holds another bike while a sphere of any of that bike's parts
// has its centre inside the wheel's ring: closer to the axle than the
// ring's radius and within the tube's radius of the wheel's plane (the
// test --why names "threaded"). One hold is a span of consecutive ticks
// of one wheel holding one other bike that lasts at least 1 s; the start
// line gives how many holds the race had and the longest of them.
//
// Reads the game folder of its build unless KW_HOME is set and keeps its
// home folder in the build unless XDG_DATA_HOME is set.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "core/shape.h"
#include "core/util.h"
#include "race/lineup.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "tools/kwgen/gen_headless.h"
#include "tools/kwgen/track_layout.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track_state.h"

namespace {

const int ROBOTS = 40;
const int LAPS = 3;
const float CAP_SECONDS = 600.0f;    // after the drop
const int HEADINGS = 8;
const float RIDE_SECONDS = 40.0f;

int ticks_of(float seconds)
{
    return (int)(seconds / TICK_SECONDS + 0.5f);
}

// The spheres of one body's shape where the body is now.
void world_spheres(const BikeObject *bike, int body, const ShapeInstance *shape,
                   std::vector<CollisionSphere> *out)
{
    if (!shape || !shape->shape_template)
        return;
    const dReal *p = dBodyGetPosition(bike->bodies[body]);
    const dReal *r = dBodyGetRotation(bike->bodies[body]);  // 3 x 4, rows
    const ShapeTemplate *t = shape->shape_template;
    for (int i = 0; i < t->sphere_count; i++) {
        CollisionSphere s = t->spheres[i];
        float lx = s.x, ly = s.y, lz = s.z;
        s.x = (float)(p[0] + r[0] * lx + r[1] * ly + r[2] * lz);
        s.y = (float)(p[1] + r[4] * lx + r[5] * ly + r[6] * lz);
        s.z = (float)(p[2] + r[8] * lx + r[9] * ly + r[10] * lz);
        out->push_back(s);
    }
}

const ShapeInstance *part_shape(const BikeObject *b, int body)
{
    switch (body) {
    case BIKE_BODY_FRAME: return b->frame_shape;
    case BIKE_BODY_FRONT_WHEEL: return b->front_wheel_shape;
    case BIKE_BODY_REAR_WHEEL: return b->rear_wheel_shape;
    case BIKE_BODY_FORK_UPPER: return b->fork_upper_shape;
    case BIKE_BODY_FORK_LOWER: return b->fork_lower_shape;
    case BIKE_BODY_SWINGARM: return b->swingarm_shape;
    case BIKE_BODY_RIDER: return b->rider_shape;
    }
    return nullptr;
}

const int PART_BODIES[] = {BIKE_BODY_FRAME, BIKE_BODY_FRONT_WHEEL, BIKE_BODY_REAR_WHEEL,
                           BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER, BIKE_BODY_SWINGARM,
                           BIKE_BODY_RIDER};
const char *const PART_NAMES[] = {"frame", "front wheel", "rear wheel", "fork upper",
                                  "fork lower", "swingarm", "rider"};

// With KW_TRACE_CONTACTS, every contact made in the tick between a traced
// bike and another bike, as the collision pass hands it to the library.
struct BikeContact {
    int slot1, part1, slot2, part2;  // slot -1: not a bike (the world)
    CollContactNote note;
};
std::vector<BikeContact> tick_contacts;
std::vector<int> traced_slots;

// Whether a sphere centre of part k (index into PART_BODIES) of bike b lies
// inside the ring of wheel w (0 front, 1 rear) of bike a: closer to its
// axle than the ring, within the tube's reach of the wheel's plane.
bool part_inside_ring(const BikeObject *a, int w, const BikeObject *b, int k)
{
    const WheelContact &wc = w ? a->rear_contact : a->front_contact;
    dBodyID wb = a->bodies[w ? BIKE_BODY_REAR_WHEEL : BIKE_BODY_FRONT_WHEEL];
    const dReal *o = dBodyGetPosition(wb);
    dVector3 axle;
    dBodyVectorToWorld(wb, 1, 0, 0, axle);
    std::vector<CollisionSphere> sp;
    world_spheres(b, PART_BODIES[k], part_shape(b, PART_BODIES[k]), &sp);
    for (const CollisionSphere &c : sp) {
        double d[3] = {c.x - o[0], c.y - o[1], c.z - o[2]};
        double ax = d[0] * axle[0] + d[1] * axle[1] + d[2] * axle[2];
        double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - ax * ax;
        if (std::fabs(ax) < wc.tube_radius && r2 < wc.ring_radius * wc.ring_radius)
            return true;
    }
    return false;
}

// The first part (index into PART_BODIES) of bike b inside the ring of
// wheel w of bike a, or -1.
int part_in_ring(const BikeObject *a, int w, const BikeObject *b)
{
    for (int k = 0; k < 7; k++)
        if (part_inside_ring(a, w, b, k))
            return k;
    return -1;
}

// A finished rider's bike meets no other bike.
bool finished(const BikeObject *b)
{
    return race_rider(b)->bike_finished != 0;
}

// Wheel holds: open spans by (holding slot, wheel, held slot), finished
// holds of at least 1 s.
struct HoldWatch {
    struct Span {
        int from, last, part;
    };
    std::map<std::tuple<int, int, int>, Span> open;
    int holds = 0;
    int longest = 0;  // ticks
    std::vector<std::string> lines;
};

void hold_end(HoldWatch *h, const std::tuple<int, int, int> &key, const HoldWatch::Span &sp)
{
    int ticks = sp.last - sp.from + 1;
    if (ticks < ticks_of(1.0f))
        return;
    h->holds++;
    h->longest = std::max(h->longest, ticks);
    char buf[200];
    snprintf(buf, sizeof buf, "  hold   slot %2d %s wheel holds slot %2d's %s %6.1f-%6.1f s (%5.1f s)",
             std::get<0>(key), std::get<1>(key) ? "rear" : "front", std::get<2>(key),
             PART_NAMES[sp.part], (sp.from - phys_race.start_tick) * TICK_SECONDS,
             (sp.last - phys_race.start_tick) * TICK_SECONDS, ticks * TICK_SECONDS);
    h->lines.push_back(buf);
}

// This tick's holds: spans go on, begin or end.
void hold_tick(HoldWatch *h)
{
    int tick = phys_race.tick;
    std::vector<int> slots;
    std::vector<CollBikeBounds> bounds;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s]) {
            slots.push_back(s);
            CollBikeBounds b;
            phys_bike_bounds(race_bikes[s], &b);
            bounds.push_back(b);
        }
    for (size_t i = 0; i < slots.size(); i++)
        for (size_t j = 0; j < slots.size(); j++) {
            if (i == j || finished(race_bikes[slots[i]]) || finished(race_bikes[slots[j]]) ||
                !phys_bounds_meet(&bounds[i], &bounds[j]))
                continue;
            for (int w = 0; w < 2; w++) {
                int part = part_in_ring(race_bikes[slots[i]], w, race_bikes[slots[j]]);
                if (part < 0)
                    continue;
                auto key = std::make_tuple(slots[i], w, slots[j]);
                auto it = h->open.find(key);
                if (it == h->open.end())
                    h->open[key] = {tick, tick, part};
                else
                    it->second.last = tick;
            }
        }
    for (auto it = h->open.begin(); it != h->open.end();) {
        if (it->second.last == tick) {
            ++it;
            continue;
        }
        hold_end(h, it->first, it->second);
        it = h->open.erase(it);
    }
}

void hold_finish(HoldWatch *h)
{
    for (const auto &o : h->open)
        hold_end(h, o.first, o.second);
    h->open.clear();
}

// The spheres of every part of a bike where it is now, with the part of
// each (index into PART_BODIES).
void bike_spheres(const BikeObject *b, std::vector<CollisionSphere> *sp, std::vector<int> *part)
{
    for (int k = 0; k < 7; k++) {
        world_spheres(b, PART_BODIES[k], part_shape(b, PART_BODIES[k]), sp);
        part->resize(sp->size(), k);
    }
}

// The deepest overlap of a sphere of bike a with one of bike b (0 when
// none overlap); the parts of the deepest pair go to *pa and *pb.
double pair_overlap(const BikeObject *a, const BikeObject *b, int *pa, int *pb)
{
    std::vector<CollisionSphere> sa, sb;
    std::vector<int> ka, kb;
    bike_spheres(a, &sa, &ka);
    bike_spheres(b, &sb, &kb);
    double deepest = 0.0;
    for (size_t m = 0; m < sa.size(); m++)
        for (size_t n = 0; n < sb.size(); n++) {
            const CollisionSphere &p = sa[m], &q = sb[n];
            double d = std::sqrt((double)(p.x - q.x) * (p.x - q.x) + (double)(p.y - q.y) * (p.y - q.y) +
                                 (double)(p.z - q.z) * (p.z - q.z));
            double o = (double)p.radius + q.radius - d;
            if (o > deepest) {
                deepest = o;
                *pa = ka[m];
                *pb = kb[n];
            }
        }
    return deepest;
}

// The deepest overlap of a sphere of one bike with a sphere of another,
// over every pair of bikes that meet now (a finished rider's bike meets
// none); where names the two bikes' slots and parts.
double deepest_overlap(std::string *where)
{
    std::vector<const BikeObject *> bikes;
    std::vector<CollBikeBounds> bounds;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s]) {
            bikes.push_back(race_bikes[s]);
            CollBikeBounds b;
            phys_bike_bounds(race_bikes[s], &b);
            bounds.push_back(b);
        }
    double deepest = 0.0;
    for (size_t i = 0; i < bikes.size(); i++)
        for (size_t j = i + 1; j < bikes.size(); j++) {
            if (finished(bikes[i]) || finished(bikes[j]) ||
                !phys_bounds_meet(&bounds[i], &bounds[j]))
                continue;
            int pa = 0, pb = 0;
            double o = pair_overlap(bikes[i], bikes[j], &pa, &pb);
            if (o > deepest) {
                deepest = o;
                *where = "slot " + std::to_string(bikes[i]->slot) + " " + PART_NAMES[pa] +
                         " in slot " + std::to_string(bikes[j]->slot) + " " + PART_NAMES[pb];
            }
        }
    return deepest;
}

// The finish: riders still racing in touch with a finished rider's bike
// (spans of consecutive ticks, by racing slot), and falls after a rider's
// own finish.
struct FinishWatch {
    std::vector<int> touch_from = std::vector<int>(RACE_SLOTS, -1);  // open span's first tick
    std::vector<bool> touched = std::vector<bool>(RACE_SLOTS, false);
    std::vector<bool> was_down = std::vector<bool>(RACE_SLOTS, false);
    int longest = 0;   // ticks
    int falls = 0;
};

void finish_tick(FinishWatch *w)
{
    int tick = phys_race.tick;
    std::vector<CollBikeBounds> bounds(RACE_SLOTS);
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s])
            phys_bike_bounds(race_bikes[s], &bounds[(size_t)s]);
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *b = race_bikes[s];
        if (!b)
            continue;
        if (finished(b)) {
            bool down = b->crash_timer > 0;
            if (down && !w->was_down[(size_t)s])
                w->falls++;
            w->was_down[(size_t)s] = down;
            w->touch_from[(size_t)s] = -1;
            continue;
        }
        // A fall before the finish is not one after it.
        w->was_down[(size_t)s] = b->crash_timer > 0;
        bool touching = false;
        for (int o = 0; o < RACE_SLOTS && !touching; o++) {
            const BikeObject *f = race_bikes[o];
            if (!f || !finished(f) || !phys_bounds_meet(&bounds[(size_t)s], &bounds[(size_t)o]))
                continue;
            int pa = 0, pb = 0;
            touching = pair_overlap(b, f, &pa, &pb) > 0.0;
        }
        int &from = w->touch_from[(size_t)s];
        if (!touching) {
            from = -1;
            continue;
        }
        if (from < 0)
            from = tick;
        w->touched[(size_t)s] = true;
        w->longest = std::max(w->longest, tick - from + 1);
    }
}

std::string where(const TrackLayout *l, float x, float z);

// Riders on their side: spans of consecutive ticks in which a rider not
// yet finished has his frame's up axis below 0.3 in world y, by slot; one
// kind counts only the ticks with no crash running (the crash timer at 0),
// the other every tick. With a layout (--why) each span of the first kind
// of 1 s or more is listed, with where it began.
struct SideWatch {
    const TrackLayout *layout = nullptr;
    std::vector<int> riding_from = std::vector<int>(RACE_SLOTS, -1);  // no crash
    std::vector<int> any_from = std::vector<int>(RACE_SLOTS, -1);
    std::vector<std::string> riding_where = std::vector<std::string>(RACE_SLOTS);
    std::vector<bool> rider = std::vector<bool>(RACE_SLOTS, false);  // had a riding span of 1 s
    int spans = 0;           // riding spans of at least 1 s
    int longest_riding = 0;  // ticks
    long any_ticks = 0;
    long crash_ticks = 0;    // of any_ticks, with a crash running
    int longest_any = 0;     // ticks
    std::vector<std::string> lines;
};

void side_span_end(SideWatch *w, int slot, int tick, bool riding)
{
    int &from = riding ? w->riding_from[(size_t)slot] : w->any_from[(size_t)slot];
    if (from < 0)
        return;
    int ticks = tick - from;
    int began = from;
    from = -1;
    if (!riding) {
        w->longest_any = std::max(w->longest_any, ticks);
        return;
    }
    w->longest_riding = std::max(w->longest_riding, ticks);
    if (ticks >= ticks_of(1.0f)) {
        w->spans++;
        w->rider[(size_t)slot] = true;
        if (w->layout) {
            char buf[400];
            snprintf(buf, sizeof buf,
                     "  side   slot %2d %6.1f-%6.1f s (%5.1f s) on its side, no crash, from %s", slot,
                     (began - phys_race.start_tick) * TICK_SECONDS,
                     (tick - phys_race.start_tick) * TICK_SECONDS, ticks * TICK_SECONDS,
                     w->riding_where[(size_t)slot].c_str());
            w->lines.push_back(buf);
        }
    }
}

void side_tick(SideWatch *w)
{
    int tick = phys_race.tick;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *b = race_bikes[s];
        bool side = b && !finished(b) && dBodyGetRotation(b->bodies[BIKE_BODY_FRAME])[5] < 0.3;
        bool riding = side && b->crash_timer == 0;
        if (side) {
            w->any_ticks++;
            w->crash_ticks += b->crash_timer > 0;
            if (w->any_from[(size_t)s] < 0)
                w->any_from[(size_t)s] = tick;
        } else {
            side_span_end(w, s, tick, false);
        }
        if (riding) {
            if (w->riding_from[(size_t)s] < 0) {
                w->riding_from[(size_t)s] = tick;
                if (w->layout) {
                    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
                    w->riding_where[(size_t)s] = where(w->layout, (float)p[0], (float)p[2]);
                }
            }
        } else {
            side_span_end(w, s, tick, true);
        }
    }
}

void side_finish(SideWatch *w)
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        side_span_end(w, s, phys_race.tick + 1, false);
        side_span_end(w, s, phys_race.tick + 1, true);
    }
}

// ---------------------------------------------------------------- --why

const TrackLayout *layout_of(const char *track)
{
    for (const TrackLayout *l : {&rabbithill_layout, &burrow_layout, &ridgeway_layout})
        if (track && strcmp(l->folder, track) == 0)
            return l;
    return nullptr;
}

const char *feature_name(int kind)
{
    switch (kind) {
    case COURSE_TABLETOP: return "tabletop";
    case COURSE_DOUBLE: return "double";
    case COURSE_PLATEAU: return "step-up";
    case COURSE_RHYTHM: return "rhythm";
    case COURSE_WHOOPS: return "whoops";
    }
    return "?";
}

// Where a point lies on the lap, in words: the distance along it, the
// offset from the centre line against half the surface's width, and the
// jump or turn there.
std::string where(const TrackLayout *l, float x, float z)
{
    char buf[160];
    LayoutPlace p = layout_place(l, x, z);
    if (!p.piece)
        return "far from the course";
    std::string what;
    for (int k = 0; k < l->feature_count; k++) {
        const CourseFeature &f = l->features[k];
        float into = layout_wrap(l, p.s - f.s);
        if (into < f.length + 25.0f || into > layout_length(l) - 10.0f) {
            snprintf(buf, sizeof buf, " %s@%.0f%+.0f", feature_name(f.kind), f.s,
                     into > layout_length(l) - 10.0f ? into - layout_length(l) : into);
            what += buf;
        }
    }
    if (p.piece->turn != 0.0f) {
        float outside = p.piece->turn > 0.0f ? p.offset : -p.offset;
        snprintf(buf, sizeof buf, " turn R%.0f (%s)", p.piece->radius,
                 outside > 0.0f ? "berm side" : "inside");
        what += buf;
    }
    float into_gates = p.s - l->gate_s;
    if (into_gates > -30.0f && into_gates < l->funnel_length)
        what += " start straight";
    snprintf(buf, sizeof buf, "s %4.0f off %+5.1f/%.0f", p.s, p.offset, layout_half_width(l, p.s));
    return buf + what;
}

struct Tally {
    int ticks = 0, crashed = 0, recovery = 0, walking = 0, slow = 0, bikes = 0, objects = 0,
        off_course = 0, steep = 0, holding = 0, threaded = 0, takeoff = 0, pushing = 0;
    bool troubled = false;
    std::string trouble;  // the first moment it went wrong, and where
};

struct SlotWatch {
    int air_since = -1;          // tick both wheels left the ground, -1 on the ground
    int landed = -1000000;       // tick of the last landing after a flight
    float flight = 0.0f;         // seconds of that flight
    float old_rider_vel[3] = {0, 0, 0};
    bool was_down = false;
    int gates = 0, last_gate = 0;
    Tally tally;
};

struct Why {
    const TrackLayout *layout = nullptr;
    std::vector<SlotWatch> w = std::vector<SlotWatch>(RACE_SLOTS);
    std::vector<std::string> lines;
    std::map<std::string, int> gap_causes, crash_causes;
    std::vector<int> touched;  // objects with a contact this tick
    std::map<std::string, int> threads;  // ticks a part spent threaded through a wheel
    std::vector<float> line_error;              // of robots driving normally, every 16 ticks
    std::map<int, std::vector<float>> error_by_place;  // by 100 ft of the lap
};

// Ground distance from the frame to the robot's own line near the sample
// it heads for.
float line_error(const BikeObject *b, float *at_x = nullptr, float *at_z = nullptr)
{
    const RobotRider *rr = ai_rider(b);
    const LineSample *line = (const LineSample *)rr->robot_line.data;
    int n = rr->robot_line.count;
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    float best = 1e9f;
    for (int i = rr->robot_line_index - 10; i <= rr->robot_line_index; i++) {
        if (i < 1 || i >= n)
            continue;
        float ax = line[i - 1].x, az = line[i - 1].z, bx = line[i].x, bz = line[i].z;
        float dx = bx - ax, dz = bz - az, px = (float)p[0] - ax, pz = (float)p[2] - az;
        float l2 = dx * dx + dz * dz;
        float t = l2 > 0.0f ? std::fmax(0.0f, std::fmin(1.0f, (px * dx + pz * dz) / l2)) : 0.0f;
        float ex = px - t * dx, ez = pz - t * dz;
        float e = std::sqrt(ex * ex + ez * ez);
        if (e < best) {
            best = e;
            if (at_x)
                *at_x = ax + t * dx, *at_z = az + t * dz;
        }
    }
    return best;
}

bool steep_under(const BikeObject *b)
{
    const Terrain *t = track_world.active_terrain;
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    float n[3];
    terrain_triangle_normal(t, (float)p[0], (float)p[2], n);
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return len > 0.0f && n[1] / len < 0.8f;
}

bool touching_object(const Why &why, const BikeObject *b, const char **name)
{
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    for (int k : why.touched) {
        const TrackObject &o = ((const TrackObject *)track_world.track_objects.data)[k];
        float r = o.shape ? coll_shape_radius(o.shape) : 0.0f;
        double dx = p[0] - o.x, dz = p[2] - o.z;
        if (dx * dx + dz * dz < (r + 6.0) * (r + 6.0)) {
            if (name)
                *name = k < track_world.track_first_statue ? "start gate"
                        : o.shape_name && strstr(o.shape_name, "haybale") ? "hay bale"
                                                                          : "object";
            return true;
        }
    }
    return false;
}

bool off_course(const Why &why, const BikeObject *b)
{
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    LayoutPlace pl = layout_place(why.layout, (float)p[0], (float)p[2]);
    return !pl.piece || pl.distance > layout_half_width(why.layout, pl.s) + 3.0f;
}

void why_before_tick(Why *why)
{
    tick_contacts.clear();
    for (int s = 0; s < RACE_SLOTS; s++)
        if (const BikeObject *b = race_bikes[s])
            for (int k = 0; k < 3; k++)
                why->w[(size_t)s].old_rider_vel[k] =
                    b->rider_velocity_history[(unsigned)phys_race.tick % 4][k];
}

// The crash that began this tick: which test started it and what was
// going on.
void why_crash(Why *why, int slot, const BikeObject *b)
{
    SlotWatch &sw = why->w[(size_t)slot];
    const RobotRider *rr = ai_rider(b);
    int tick = phys_race.tick - 1;  // the tick the crash began in
    dBodyID rider = b->bodies[BIKE_BODY_RIDER], frame = b->bodies[BIKE_BODY_FRAME];
    const dReal *rp = dBodyGetPosition(rider), *vr = dBodyGetLinearVel(rider);
    const dReal *fp = dBodyGetPosition(frame), *fv = dBodyGetLinearVel(frame);
    dVector3 vf;
    dBodyGetPointVel(frame, rp[0], rp[1], rp[2], vf);
    double sep = 0.0, jolt = 0.0;
    for (int k = 0; k < 3; k++) {
        sep += (vr[k] - vf[k]) * (vr[k] - vf[k]);
        double a = (vr[k] - sw.old_rider_vel[k]) * 0.25 / TICK_SECONDS + (k == 1 ? 32.0 : 0.0);
        jolt += a * a;
    }
    const dReal *rot = dBodyGetRotation(rider);
    const char *object = nullptr;
    bool hit_object = touching_object(*why, b, &object);
    const char *test = hit_object                  ? "object hit"
                       : rot[5] < 0.0              ? "rider upside down on the ground"
                       : sep > 961.0               ? "separation"
                       : jolt > 1893376.0          ? "jolt"
                                                   : "?";
    bool bike_contact = b->last_bike_contact_tick >= tick - 64;
    float since_landing = (float)(tick - sw.landed) * TICK_SECONDS;
    bool in_air = sw.air_since >= 0;
    bool landing = in_air || (since_landing < 1.0f && sw.flight > 0.3f);
    bool steep = steep_under(b);
    LayoutPlace pl = layout_place(why->layout, (float)fp[0], (float)fp[2]);
    double v = std::sqrt(fv[0] * fv[0] + fv[1] * fv[1] + fv[2] * fv[2]);
    std::string cause = bike_contact       ? "another bike"
                        : hit_object       ? object
                        : landing          ? "jump landing"
                        : rr->robot_recovery ? "in recovery riding"
                        : steep && off_course(*why, b) ? "bank"
                        : pl.piece && pl.piece->turn != 0.0f ? "in a turn"
                                                             : "other";
    why->crash_causes[cause]++;
    std::string other;
    {
        int near = -1;
        double nd = 1e9;
        for (int k = 0; k < RACE_SLOTS; k++)
            if (race_bikes[k] && race_bikes[k] != b) {
                const dReal *q = dBodyGetPosition(race_bikes[k]->bodies[BIKE_BODY_FRAME]);
                double d = std::hypot(q[0] - fp[0], q[2] - fp[2]);
                if (d < nd)
                    nd = d, near = k;
            }
        if (near >= 0 && nd < 8.0) {
            const BikeObject *o = race_bikes[near];
            const dReal *q = dBodyGetPosition(o->bodies[BIKE_BODY_FRAME]);
            const dReal *qv = dBodyGetLinearVel(o->bodies[BIKE_BODY_FRAME]);
            const dReal *r = dBodyGetRotation(frame);
            double fx = -r[2], fz = -r[10], fl = std::hypot(fx, fz);
            fx /= fl, fz /= fl;
            double dx = q[0] - fp[0], dz = q[2] - fp[2];
            double ahead = dx * fx + dz * fz, right = -(dx * -fz + dz * fx);
            double closing = (fv[0] - qv[0]) * fx + (fv[2] - qv[2]) * fz;
            float lx = 0, lz = 0, ox = 0, oz = 0;
            line_error(b, &lx, &lz);
            line_error(o, &ox, &oz);
            char ob[200];
            snprintf(ob, sizeof ob,
                     "; slot %d %.1f ft ahead %+.1f right, closing %.1f ft/s, lanes %+.0f/%+.0f%s",
                     near, ahead, right, closing, layout_place(why->layout, lx, lz).offset,
                     layout_place(why->layout, ox, oz).offset, o->crash_timer ? " (down)" : "");
            other = ob;
        }
    }
    char buf[768];
    snprintf(buf, sizeof buf,
             "  crash  slot %2d at %6.1f s  %s; %.0f ft/s, %s; %s%s%s recovery %d%s -> %s",
             slot, (tick - phys_race.start_tick) * TICK_SECONDS,
             where(why->layout, (float)fp[0], (float)fp[2]).c_str(), v, test,
             in_air ? "in the air, " : "",
             !in_air && since_landing < 2.0f
                 ? (std::string("landed ") + std::to_string((int)(since_landing * 100)) +
                    "/100 s after " + std::to_string((int)(sw.flight * 100)) + "/100 s aloft, ")
                       .c_str()
                 : "",
             bike_contact ? "bike contact, " : "", rr->robot_recovery, steep ? ", steep ground" : "",
             cause.c_str());
    why->lines.push_back(std::string(buf) + other);
}

void why_gap_end(Why *why, int slot, int end_tick)
{
    SlotWatch &sw = why->w[(size_t)slot];
    float gap = (float)(end_tick - sw.last_gate) * TICK_SECONDS;
    if (gap > 30.0f) {
        const Tally &t = sw.tally;
        auto pc = [&](int n) { return t.ticks ? 100 * n / t.ticks : 0; };
        char buf[768];
        snprintf(buf, sizeof buf,
                 "  gap    slot %2d %6.1f-%6.1f s (%5.1f s) after gate %d: %s | crashed %d%%, "
                 "recovery %d%% (walking %d%%), slower than 3 ft/s %d%%, touching bikes %d%%, "
                 "objects %d%%, off the course %d%%, steep ground %d%%, holding %d%%, "
                 "threaded through a wheel %d%%, take-off in reach %d%%, pushing at a standstill %d%%",
                 slot, (sw.last_gate - phys_race.start_tick) * TICK_SECONDS,
                 (end_tick - phys_race.start_tick) * TICK_SECONDS, gap, sw.gates,
                 t.trouble.c_str(), pc(t.crashed), pc(t.recovery), pc(t.walking), pc(t.slow),
                 pc(t.bikes), pc(t.objects), pc(t.off_course), pc(t.steep), pc(t.holding), pc(t.threaded),
                 pc(t.takeoff), pc(t.pushing));
        why->lines.push_back(buf);
        size_t cut = t.trouble.find(" -> ");
        why->gap_causes[cut == std::string::npos ? "?" : t.trouble.substr(cut + 4)]++;
    }
    sw.tally = Tally();
    sw.last_gate = end_tick;
}

// The robot's place on its own line (as its driving takes it).
int line_place(const BikeObject *b)
{
    const RobotRider *rr = ai_rider(b);
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    const dReal *r = dBodyGetRotation(b->bodies[BIKE_BODY_FRAME]);
    float pos[3] = {(float)p[0], (float)p[1], (float)p[2]};
    float forward[3] = {(float)-r[2], (float)-r[6], (float)-r[10]};
    return (int)ai_path_progress_at((const LineSample *)rr->robot_line.data, rr->robot_line.count,
                                    rr->robot_line_index, pos, forward);
}

std::string threaded(const BikeObject *a, const BikeObject *b);
void trace_one(Why *why, int slot);

// Which bike and part a body is: slot and index into PART_BODIES, or -1.
void body_owner(dBodyID body, int *slot, int *part)
{
    *slot = *part = -1;
    if (!body)
        return;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (const BikeObject *b = race_bikes[s])
            for (int k = 0; k < 7; k++)
                if (b->bodies[PART_BODIES[k]] == body) {
                    *slot = s;
                    *part = k;
                    return;
                }
}

void contact_note(const CollContactNote *note)
{
    // Ground and object contacts have no second bike body: they end here,
    // before the longer search for the first body's owner.
    int s1, p1, s2, p2;
    body_owner(note->body2, &s2, &p2);
    if (s2 < 0)
        return;
    body_owner(note->body1, &s1, &p1);
    if (s1 < 0 || s1 == s2)
        return;
    bool traced = false;
    for (int s : traced_slots)
        traced = traced || s == s1 || s == s2;
    if (traced)
        tick_contacts.push_back({s1, p1, s2, p2, *note});
}

void trace_slot(Why *why)
{
    // KW_TRACE names one slot or several, separated by commas.
    static std::vector<int> slots = [] {
        std::vector<int> v;
        for (const char *e = getenv("KW_TRACE"); e && *e;) {
            int k = atoi(e);
            if (k >= 0 && k < RACE_SLOTS)
                v.push_back(k);
            e = strchr(e, ',');
            if (e)
                e++;
        }
        return v;
    }();
    traced_slots = slots;
    for (int slot : slots)
        trace_one(why, slot);
}

// The traced bike's contacts with other bikes this tick: parts, joint
// (friction) or penalty (frictionless), depth, spring, damper, soft ERP
// and CFM, the normal, and the push the spring gives at that depth; then
// whether each of the bike's bodies is enabled.
void trace_contacts(int slot)
{
    const char *names[] = {"frame", "fwheel", "rwheel", "forkup", "forklo", "swing", "rider"};
    for (const BikeContact &c : tick_contacts) {
        if (c.slot1 != slot && c.slot2 != slot)
            continue;
        const CollContactNote &n = c.note;
        printf("      contact %d.%s <- %d.%s %s depth %.3f k %.0f c %.0f mu %.2f erp %.3f cfm %.2e "
               "n (%+.2f %+.2f %+.2f) at y %.2f spring push %.0f\n",
               c.slot1, names[c.part1], c.slot2, names[c.part2], n.mu > 0.0f ? "joint" : "penalty",
               n.depth, n.spring, n.damper, n.mu, (double)n.erp, (double)n.cfm, n.normal[0],
               n.normal[1], n.normal[2], n.position[1], n.depth * n.spring);
    }
    const BikeObject *b = race_bikes[slot];
    printf("      enabled:");
    for (int k = 0; k < 7; k++)
        printf(" %s %d", names[k], dBodyIsEnabled(b->bodies[PART_BODIES[k]]));
    printf("\n");
}

void trace_one(Why *why, int slot)
{
    static float from = getenv("KW_TRACE_FROM") ? (float)atof(getenv("KW_TRACE_FROM")) : 0.0f;
    static float to = getenv("KW_TRACE_TO") ? (float)atof(getenv("KW_TRACE_TO")) : 1e9f;
    static int every = getenv("KW_TRACE_EVERY") ? std::max(1, atoi(getenv("KW_TRACE_EVERY"))) : 64;
    float t = (phys_race.tick - phys_race.start_tick) * TICK_SECONDS;
    if (!race_bikes[slot] || t < from || t > to || (phys_race.tick - phys_race.start_tick) % every)
        return;
    const BikeObject *b = race_bikes[slot];
    const RobotRider *rr = ai_rider(b);
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    const dReal *r = dBodyGetRotation(b->bodies[BIKE_BODY_FRAME]);
    int near = -1;
    double nd = 1e9;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s] && s != slot) {
            const dReal *q = dBodyGetPosition(race_bikes[s]->bodies[BIKE_BODY_FRAME]);
            double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                 (p[2] - q[2]) * (p[2] - q[2]));
            if (d < nd)
                nd = d, near = s;
        }
    const LineSample *line = (const LineSample *)rr->robot_line.data;
    int n = rr->robot_line.count, i = rr->robot_line_index;
    double td = -1;
    if (line && i < n)
        td = std::sqrt((line[i].x - p[0]) * (line[i].x - p[0]) + (line[i].z - p[2]) * (line[i].z - p[2]));
    printf("trace %5.1f s slot %d %s v %5.1f up %.2f fwd (%.2f %.2f) rec %d adv %.1f s ago idx %d/%d target %.1f ft "
           "crash %d thr %.2f br %.2f steer %+.2f gear %d near %d at %.1f ft (crash %d) contact %d ticks ago\n",
           t, slot, where(why->layout, (float)p[0], (float)p[2]).c_str(),
           std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), r[5], -r[2], -r[10], rr->robot_recovery,
           (phys_race.tick - rr->robot_advance_tick) * TICK_SECONDS, i, n, td, b->crash_timer,
           b->throttle, b->front_brake, b->steer, b->gear, near, nd,
           near >= 0 ? race_bikes[near]->crash_timer : 0, phys_race.tick - b->last_bike_contact_tick);
    if (getenv("KW_TRACE_CONTACTS"))
        trace_contacts(slot);
    {
        // The drive: clutch, engine, the rear wheel's spin and both wheels' ground contact.
        const dReal *rw = dBodyGetAngularVel(b->bodies[BIKE_BODY_REAR_WHEEL]);
        double spin = std::sqrt(rw[0] * rw[0] + rw[1] * rw[1] + rw[2] * rw[2]);
        // Where the robot is on its line and the take-off ahead that keeps a
        // recovery going (samples from its place on, -1 for none).
        int place = line_place(b);
        int takeoff = ai_takeoff_ahead(line, n, place);
        printf("      drive: clutch %.2f rpm %.0f rear spin %.1f rad/s dab %.2f feet %.2f knock %.2f "
               "depth front %.2f rear %.2f; on the line at %d, take-off %+d\n",
               b->clutch, b->engine_speed * 9.549296f, spin, b->sit_dab, b->dab_amount, b->knock_timer,
               b->front_contact.depth, b->rear_contact.depth, place,
               takeoff >= 0 ? takeoff - place : -1);
    }
    if (near >= 0 && nd < 6.0) {
        // Where the nearest bike is, in this bike's body axes (x right, y
        // up, z back), which way it faces and how upright it is there.
        const dReal *q = dBodyGetPosition(race_bikes[near]->bodies[BIKE_BODY_FRAME]);
        const dReal *qr = dBodyGetRotation(race_bikes[near]->bodies[BIKE_BODY_FRAME]);
        dVector3 rel, qf;
        dBodyGetPosRelPoint(b->bodies[BIKE_BODY_FRAME], q[0], q[1], q[2], rel);
        dBodyVectorFromWorld(b->bodies[BIKE_BODY_FRAME], -qr[2], -qr[6], -qr[10], qf);
        printf("      near at (%+.2f %+.2f %+.2f) facing (%+.2f %+.2f %+.2f) up %.2f\n", rel[0], rel[1],
               rel[2], qf[0], qf[1], qf[2], qr[5]);
        printf("      threaded:%s /%s\n", threaded(b, race_bikes[near]).c_str(),
               threaded(race_bikes[near], b).c_str());
        const char *names[] = {"frame", "fwheel", "rwheel", "forkup", "forklo", "swing", "rider"};
        auto parts = [](const BikeObject *x, std::vector<CollisionSphere> *sp, std::vector<int> *part) {
            const ShapeInstance *shapes[] = {x->frame_shape, x->front_wheel_shape, x->rear_wheel_shape,
                                             x->fork_upper_shape, x->fork_lower_shape, x->swingarm_shape,
                                             x->rider_shape};
            const int bodies[] = {BIKE_BODY_FRAME, BIKE_BODY_FRONT_WHEEL, BIKE_BODY_REAR_WHEEL,
                                  BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER, BIKE_BODY_SWINGARM,
                                  BIKE_BODY_RIDER};
            for (int k = 0; k < 7; k++) {
                size_t before = sp->size();
                world_spheres(x, bodies[k], shapes[k], sp);
                part->resize(sp->size(), k);
                (void)before;
            }
        };
        std::vector<CollisionSphere> sa, sb;
        std::vector<int> pa, pb;
        parts(b, &sa, &pa);
        parts(race_bikes[near], &sb, &pb);
        printf("      overlaps:");
        std::vector<std::pair<size_t, size_t>> touching;
        for (size_t i = 0; i < sa.size(); i++)
            for (size_t j = 0; j < sb.size(); j++) {
                double d = std::sqrt((double)(sa[i].x - sb[j].x) * (sa[i].x - sb[j].x) +
                                     (double)(sa[i].y - sb[j].y) * (sa[i].y - sb[j].y) +
                                     (double)(sa[i].z - sb[j].z) * (sa[i].z - sb[j].z));
                double depth = sa[i].radius + sb[j].radius - d;
                if (depth > 0.0) {
                    printf(" %s/%s %.2f", names[pa[i]], names[pb[j]], depth);
                    touching.push_back({i, j});
                }
            }
        printf("\n");
        // With KW_TRACE_SPHERES, each touching pair with both centres in
        // this bike's body axes.
        if (getenv("KW_TRACE_SPHERES"))
            for (auto [i, j] : touching) {
                dVector3 ca, cb;
                dBodyGetPosRelPoint(b->bodies[BIKE_BODY_FRAME], sa[i].x, sa[i].y, sa[i].z, ca);
                dBodyGetPosRelPoint(b->bodies[BIKE_BODY_FRAME], sb[j].x, sb[j].y, sb[j].z, cb);
                printf("        %s (%+.2f %+.2f %+.2f) r %.2f / %s (%+.2f %+.2f %+.2f) r %.2f\n",
                       names[pa[i]], ca[0], ca[1], ca[2], sa[i].radius, names[pb[j]], cb[0], cb[1],
                       cb[2], sb[j].radius);
            }
    }
}

// The parts of bike b inside the ring of a wheel of bike a.
std::string threaded(const BikeObject *a, const BikeObject *b)
{
    std::string out;
    for (int w = 0; w < 2; w++)
        for (int k = 0; k < 7; k++)
            if (part_inside_ring(a, w, b, k))
                out += std::string(" ") + PART_NAMES[k] + " in " + (w ? "rear" : "front") + " wheel";
    return out;
}

void snapshot(Why *why)
{
    static std::vector<int> at = [] {
        std::vector<int> v;
        const char *e = getenv("KW_SNAPSHOT");
        while (e && *e) {
            v.push_back((int)(atof(e) / TICK_SECONDS + 0.5));
            e = strchr(e, ',');
            if (e)
                e++;
        }
        return v;
    }();
    int since = phys_race.tick - phys_race.start_tick;
    if (std::find(at.begin(), at.end(), since) == at.end())
        return;
    struct Row {
        float s;
        std::string text;
    };
    std::vector<Row> rows;
    for (int k = 0; k < RACE_SLOTS; k++) {
        const BikeObject *b = race_bikes[k];
        if (!b)
            continue;
        const RobotRider *rr = ai_rider(b);
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
        LayoutPlace pl = layout_place(why->layout, (float)p[0], (float)p[2]);
        const LineSample *line = (const LineSample *)rr->robot_line.data;
        float line_off = 0.0f, line_v = 0.0f;
        if (line && rr->robot_line_index < rr->robot_line.count) {
            const LineSample &t = line[rr->robot_line_index];
            line_off = layout_place(why->layout, t.x, t.z).offset;
            line_v = std::fabs(t.speed);
        }
        char buf[256];
        snprintf(buf, sizeof buf,
                 "    slot %2d s %6.1f off %+6.1f v %5.1f (line %+6.1f, %4.1f ft/s) rec %d crash %3d "
                 "contact %s",
                 k, pl.s, pl.offset, std::sqrt(v[0] * v[0] + v[2] * v[2]), line_off, line_v,
                 rr->robot_recovery, b->crash_timer,
                 b->last_bike_contact_tick >= phys_race.tick - 4 ? "yes" : "");
        rows.push_back({pl.s, buf});
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.s > b.s; });
    printf("snapshot at %.1f s:\n", since * TICK_SECONDS);
    for (const Row &r : rows)
        printf("%s\n", r.text.c_str());
}

void why_after_tick(Why *why)
{
    trace_slot(why);
    snapshot(why);
    int tick = phys_race.tick - 1;
    why->touched.clear();
    const TrackObject *objects = (const TrackObject *)track_world.track_objects.data;
    for (int k = 0; k < track_world.track_objects.count; k++)
        if (objects[k].last_contact_tick == tick && phys_race.tick > phys_race.start_tick)
            why->touched.push_back(k);
    if (phys_race.tick <= phys_race.start_tick) {
        for (SlotWatch &sw : why->w)
            sw.last_gate = phys_race.start_tick;
        return;
    }
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *b = race_bikes[s];
        if (!b)
            continue;
        SlotWatch &sw = why->w[(size_t)s];
        const RobotRider *rr = ai_rider(b);
        bool air = b->front_contact.depth <= 0.0f && b->rear_contact.depth <= 0.0f;
        if (air && sw.air_since < 0)
            sw.air_since = tick;
        if (!air && sw.air_since >= 0) {
            sw.flight = (float)(tick - sw.air_since) * TICK_SECONDS;
            if (sw.flight > 0.1f)
                sw.landed = tick;
            sw.air_since = -1;
        }
        bool down = b->crash_timer > 0;
        if (down && !sw.was_down)
            why_crash(why, s, b);
        sw.was_down = down;
        if (race_rider(b)->bike_finished)
            continue;
        if (b->gates_passed != sw.gates) {
            why_gap_end(why, s, phys_race.tick);
            sw.gates = b->gates_passed;
        }
        if (!down && !rr->robot_recovery && (phys_race.tick & 15) == 0 &&
            phys_race.tick - phys_race.start_tick > ticks_of(5.0f)) {
            float e = line_error(b);
            if (e < 1e8f) {
                const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
                LayoutPlace pl = layout_place(why->layout, (float)p[0], (float)p[2]);
                why->line_error.push_back(e);
                why->error_by_place[(int)(pl.s / 100.0f)].push_back(e);
            }
        }
        Tally &t = sw.tally;
        const dReal *fv = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
        double v = std::sqrt(fv[0] * fv[0] + fv[1] * fv[1] + fv[2] * fv[2]);
        bool walking = rr->robot_recovery && (tick - rr->robot_advance_tick) * TICK_SECONDS > 19.0f;
        bool bikes = b->last_bike_contact_tick >= tick - 4;
        const char *object = nullptr;
        bool touching = touching_object(*why, b, &object);
        bool off = off_course(*why, b), steep = steep_under(b);
        bool holding = rr->robot_line_index >= rr->robot_line.count;
        t.ticks++;
        t.crashed += down;
        t.recovery += rr->robot_recovery != 0;
        t.walking += walking;
        t.slow += v < 3.0;
        t.bikes += bikes;
        t.objects += touching;
        t.off_course += off;
        t.steep += steep;
        t.holding += holding;
        // Riding in recovery (not walking): a take-off within 8 samples of
        // its place on the line keeps the recovery going; full throttle at a
        // standstill against another bike is two robots pushing each other.
        if (rr->robot_recovery && !walking && !down) {
            const LineSample *line = (const LineSample *)rr->robot_line.data;
            int n = rr->robot_line.count;
            int place = line_place(b);
            int takeoff = ai_takeoff_ahead(line, n, place);
            t.takeoff += takeoff >= 0 && takeoff <= place + 8;
            t.pushing += bikes && b->throttle > 0.5f && v < 1.0;
        }
        bool chained = false;
        if (bikes) {
            const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
            for (int o = 0; o < RACE_SLOTS && !chained; o++) {
                const BikeObject *ob = race_bikes[o];
                if (!ob || ob == b)
                    continue;
                const dReal *q = dBodyGetPosition(ob->bodies[BIKE_BODY_FRAME]);
                double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                if (dx * dx + dy * dy + dz * dz < 36.0) {
                    std::string t1 = threaded(b, ob), t2 = threaded(ob, b);
                    chained = !t1.empty() || !t2.empty();
                    if (!t1.empty())
                        why->threads[t1]++;
                    if (!t2.empty())
                        why->threads[t2]++;
                }
            }
        }
        t.threaded += chained;
        bool settled = phys_race.tick - phys_race.start_tick > ticks_of(3.0f);
        if (!t.troubled && settled && (down || rr->robot_recovery || v < 3.0 || holding)) {
            t.troubled = true;
            const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
            std::string what = down                ? "crashed"
                               : holding           ? "line ran out"
                               : rr->robot_recovery ? "stalled into recovery"
                                                    : "slowed down";
            std::string cause = chained           ? "locked into another bike's wheel"
                                : down && bikes   ? "crash in traffic"
                                : down            ? "crash"
                                : touching        ? std::string("stuck on a ") + object
                                : bikes           ? "jammed against bikes"
                                : off && steep    ? "stuck on the bank"
                                : off             ? "off the course"
                                : holding         ? "line ran out"
                                                  : "stalled on the course";
            t.trouble = what + " at " + where(why->layout, (float)p[0], (float)p[2]) +
                        (bikes ? ", bike contact" : "") + " -> " + cause;
        }
    }
}

void why_print(Why *why, const char *track)
{
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s] && !race_rider(race_bikes[s])->bike_finished)
            why_gap_end(why, s, phys_race.tick);
    printf("why %s:\n", track);
    for (const std::string &l : why->lines)
        printf("%s\n", l.c_str());
    printf("  gaps over 30 s by cause:");
    for (const auto &c : why->gap_causes)
        printf(" %s %d;", c.first.c_str(), c.second);
    printf("\n  crashes by cause:");
    for (const auto &c : why->crash_causes)
        printf(" %s %d;", c.first.c_str(), c.second);
    auto pct = [](std::vector<float> v, float q) {
        if (v.empty())
            return 0.0f;
        std::sort(v.begin(), v.end());
        return v[(size_t)(q * (float)(v.size() - 1))];
    };
    printf("\n  ticks threaded through a wheel:");
    for (const auto &c : why->threads)
        printf("%s %d;", c.first.c_str(), c.second);
    printf("\n  off their lines driving normally: median %.1f ft, 90%% %.1f ft, 99%% %.1f ft; 90%% by "
           "100 ft of the lap:",
           pct(why->line_error, 0.5f), pct(why->line_error, 0.9f), pct(why->line_error, 0.99f));
    for (const auto &e : why->error_by_place)
        printf(" %d:%.1f", e.first * 100, pct(e.second, 0.9f));
    printf("\n");
    fflush(stdout);
}

struct FieldFigures {
    int down[3] = {0, 0, 0};
    int finished = 0, robots = 0;
    double longest_gap = 0.0, median_lap = 0.0, crashes_per_lap = 0.0, overlap = 0.0;
    double slowest_start = 0.0;  // s from the drop to the first checkpoint, slowest robot
    std::string overlap_where;   // the bikes and parts of the deepest overlap, and when
    int never_started = 0;       // robots that never reached it
    HoldWatch holds;
    FinishWatch finish;
    SideWatch side;
};

FieldFigures field_race(Why *why)
{
    int lineup[RACE_SLOTS] = {};
    int robots = getenv("KW_FIELD_ROBOTS") ? atoi(getenv("KW_FIELD_ROBOTS")) : ROBOTS;
    for (int s = 0; s < robots && s < RACE_SLOTS; s++)
        lineup[s] = LINEUP_ROBOT;
    util_rand_seed(1);
    // The race start seeds the draws with the tick of the race before.
    phys_race.tick = getenv("KW_FIELD_SEED") ? 1000 * atoi(getenv("KW_FIELD_SEED")) : 0;
    race_start(lineup, 0, 0, 0, LAPS, 2);
    if (getenv("KW_TRACE_CONTACTS") && why)
        coll_set_contact_hook(contact_note);

    // KW_FIELD_LINES: the first segment's lines, where each begins, where
    // it is 3 s on and where it ends.
    if (getenv("KW_FIELD_LINES") && why)
        for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++) {
            const LineSlot &l = ai_segment_slots(0)[k];
            if (l.point_count < 1)
                continue;
            LayoutPlace a = layout_place(why->layout, l.points[0].x, l.points[0].z);
            int m = std::min(l.point_count - 1, 12);
            LayoutPlace b = layout_place(why->layout, l.points[m].x, l.points[m].z);
            printf("line %2d: %3d samples from s %5.1f off %+6.1f (%.1f ft/s), at 3 s s %5.1f off %+6.1f "
                   "%.1f ft/s, failures %d runs %d\n",
                   k, l.point_count, a.s, a.offset, std::fabs(l.points[0].speed), b.s, b.offset,
                   std::fabs(l.points[m].speed), l.failures, l.runs);
            LayoutPlace e = layout_place(why->layout, l.points[l.point_count - 1].x,
                                         l.points[l.point_count - 1].z);
            printf("         ends at s %6.1f off %+6.1f y %.1f\n", e.s, e.offset,
                   l.points[l.point_count - 1].y);
        }
    FieldFigures f;
    if (why)
        f.side.layout = why->layout;
    std::vector<int> last_gate(RACE_SLOTS, phys_race.start_tick), gates(RACE_SLOTS, 0);
    std::vector<bool> was_down(RACE_SLOTS, false);
    std::vector<int> first_checkpoint(RACE_SLOTS, -1);
    long crashes = 0;
    int longest = 0;
    // KW_FIELD_SECONDS, when set, ends the race that many seconds after the drop.
    float seconds = getenv("KW_FIELD_SECONDS") ? (float)atof(getenv("KW_FIELD_SECONDS")) : 0.0f;
    int cap = phys_race.start_tick + ticks_of(seconds > 0.0f ? seconds : CAP_SECONDS);
    // The finish is watched on after the race is over, until the last
    // riders to finish have come to a stop.
    int over = -1;
    while (phys_race.tick < cap && (over < 0 || phys_race.tick < over + ticks_of(20.0f))) {
        if (why && over < 0)
            why_before_tick(why);
        race_tick();
        if (why && over < 0)
            why_after_tick(why);
        int since = phys_race.tick - phys_race.start_tick;
        if (since <= 0)
            continue;
        finish_tick(&f.finish);
        if (over >= 0)
            continue;
        if (race_state.finished)
            over = phys_race.tick;
        for (int k = 0; k < 3; k++)
            if (since == ticks_of(5.0f * (float)(k + 1)))
                for (int s = 0; s < RACE_SLOTS; s++)
                    f.down[k] += race_bikes[s] && race_bikes[s]->crash_timer > 0;
        for (int s = 0; s < RACE_SLOTS; s++) {
            const BikeObject *b = race_bikes[s];
            if (b && b->gates_passed > 0 && first_checkpoint[(size_t)s] < 0)
                first_checkpoint[(size_t)s] = since;
            if (!b || race_rider(b)->bike_finished)
                continue;
            if (b->gates_passed != gates[(size_t)s]) {
                gates[(size_t)s] = b->gates_passed;
                last_gate[(size_t)s] = phys_race.tick;
            }
            longest = std::max(longest, phys_race.tick - last_gate[(size_t)s]);
            bool down = b->crash_timer > 0;
            if (down && !was_down[(size_t)s])
                crashes++;
            was_down[(size_t)s] = down;
        }
        {
            std::string where;
            double o = deepest_overlap(&where);
            if (o > f.overlap) {
                f.overlap = o;
                char at[64];
                snprintf(at, sizeof at, " at %.1f s", since * TICK_SECONDS);
                f.overlap_where = where + at;
            }
        }
        hold_tick(&f.holds);
        side_tick(&f.side);
    }
    hold_finish(&f.holds);
    side_finish(&f.side);
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s]) {
            if (first_checkpoint[(size_t)s] < 0)
                f.never_started++;
            else
                f.slowest_start = std::max(f.slowest_start,
                                           (double)(first_checkpoint[(size_t)s] * TICK_SECONDS));
        }
    int F = track_world.track_timing.first_lap_length,
        N = track_world.track_timing.normal_lap_length;
    std::vector<double> laps;
    int lap_count = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *b = race_bikes[s];
        if (!b)
            continue;
        f.robots++;
        f.finished += race_rider(b)->bike_finished != 0;
        int prev = phys_race.start_tick;
        for (int lap = 0; lap < LAPS; lap++) {
            int t = race_bike_gate_tick(b, F - 1 + lap * N);
            if (t < 0)
                break;
            lap_count++;
            if (lap > 0)
                laps.push_back((t - prev) * TICK_SECONDS);
            prev = t;
        }
    }
    std::sort(laps.begin(), laps.end());
    if (!laps.empty())
        f.median_lap = laps.size() % 2 ? laps[laps.size() / 2]
                                       : 0.5 * (laps[laps.size() / 2 - 1] + laps[laps.size() / 2]);
    f.crashes_per_lap = lap_count ? (double)crashes / (double)lap_count : 0.0;
    f.longest_gap = longest * TICK_SECONDS;
    return f;
}

// 1 when a ride of the bike, put down at (x, z) facing heading a, left
// the height field: throttle held, nothing else.
bool ride_leaves(BikeObject *bike, float x, float z, float a, float extent)
{
    race_drop_bike(bike, x, z, a);
    InputState input = {};
    input.throttle = 1.0f;
    int end = phys_race.tick + ticks_of(RIDE_SECONDS);
    while (phys_race.tick < end) {
        phys_apply_controls(bike, &input);
        race_tick();
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        if (!(p[0] >= 0.0 && p[2] >= 0.0 && p[0] <= extent && p[2] <= extent)) {
            printf("  edge ride from (%.0f, %.0f) heading %.0f degrees left at (%.0f, %.0f) after %.1f s\n",
                   x, z, a * 180.0 / M_PI, p[0], p[2],
                   (ticks_of(RIDE_SECONDS) - (end - phys_race.tick)) * TICK_SECONDS);
            return true;
        }
    }
    return false;
}

void edge_rides(const char *track)
{
    int lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_HUMAN;
    util_rand_seed(2);
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 1000, 2);
    while (phys_race.tick <= phys_race.start_tick)
        race_tick();
    const Terrain *t = track_world.active_terrain;
    float extent = t ? t->cell_size * (float)(t->grid_size - 1) : 0.0f;
    BikeObject *bike = race_bikes[0];
    const TrackTiming &timing = track_world.track_timing;
    int left = 0, rides = 0;
    for (int c = 0; bike && c < timing.checkpoint_count; c++)
        for (int h = 0; h < HEADINGS; h++) {
            const Checkpoint &cp = timing.checkpoints[c];
            rides++;
            left += ride_leaves(bike, cp.x, cp.z, 2.0f * (float)M_PI * (float)h / HEADINGS, extent);
        }
    printf("edge %s: %d of %d straight rides left the height field\n", track, left, rides);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> tracks;
    bool explain = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--why") == 0)
            explain = true;
        else
            tracks.push_back(argv[i]);
    }
    if (tracks.empty())
        tracks = {"rabbithill", "burrow", "ridgeway"};
    phys_library_handlers_install();
    std::string game = getenv("KW_HOME") ? getenv("KW_HOME") : KW_BENCH_GAME_DIR;
    std::string home = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : KW_BENCH_HOME_DIR;

    for (const std::string &track : tracks) {
        gen_race_open(game, home, track.c_str());
        Why why;
        why.layout = layout_of(track.c_str());
        FieldFigures f = field_race(explain && why.layout ? &why : nullptr);
        printf("field %s: %d robots, %d laps: down at 5/10/15 s: %d/%d/%d, finished %d/%d, "
               "longest gate gap %.1f s, median lap %.1f s, crashes per lap %.2f, deepest bike "
               "overlap %.2f ft\n",
               track.c_str(), f.robots, LAPS, f.down[0], f.down[1], f.down[2], f.finished,
               f.robots, f.longest_gap, f.median_lap, f.crashes_per_lap, f.overlap);
        printf("start %s: slowest robot to the first checkpoint %.1f s%s, wheel holds %d (longest "
               "%.1f s)\n",
               track.c_str(), f.slowest_start,
               f.never_started ? (" (" + std::to_string(f.never_started) + " never)").c_str() : "",
               f.holds.holds, f.holds.longest * TICK_SECONDS);
        printf("finish %s: racing riders touching finished bikes %d (longest %.1f s), finished "
               "riders down after the finish %d\n",
               track.c_str(), (int)std::count(f.finish.touched.begin(), f.finish.touched.end(), true),
               f.finish.longest * TICK_SECONDS, f.finish.falls);
        printf("side %s: riders on their side with no crash: spans of 1 s or more %d (riders %d), "
               "longest %.1f s; on their side at all %.1f s, longest at once %.1f s\n",
               track.c_str(), f.side.spans,
               (int)std::count(f.side.rider.begin(), f.side.rider.end(), true),
               f.side.longest_riding * TICK_SECONDS, f.side.any_ticks * TICK_SECONDS,
               f.side.longest_any * TICK_SECONDS);
        fflush(stdout);
        if (explain && why.layout) {
            why_print(&why, track.c_str());
            printf("  deepest bike overlap: %s\n", f.overlap_where.c_str());
            for (const std::string &l : f.holds.lines)
                printf("%s\n", l.c_str());
            for (const std::string &l : f.side.lines)
                printf("%s\n", l.c_str());
            printf("  on their side: %.1f s in crashes, %.1f s riding\n",
                   f.side.crash_ticks * TICK_SECONDS,
                   (f.side.any_ticks - f.side.crash_ticks) * TICK_SECONDS);
        }
        if (!getenv("KW_FIELD_NO_EDGE"))
            edge_rides(track.c_str());
        gen_race_close();
    }
    return 0;
}
