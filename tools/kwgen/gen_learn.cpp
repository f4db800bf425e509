// The robots' lines files of the sample tracks ("lines_novice",
// "lines_amateur", "lines_expert"), learned the way the game learns them.
// For each skill of each track, headless races with learning on (in a
// child process of its own, side by side with the others):
//   - teaching: scripted riders of our own start from the first row's
//     gates, each riding a plan along the offset of its gate from the
//     loop's centre line: the speed the path's curvature, the tyres' grip
//     and a berm's banking allow (a share of it by skill), flat out on the
//     straights, braking in time, slower over the crests of the jumps and
//     over the fallen start gates. The robots' own driving carries them
//     along their plans, while the race counts them as human riders, so
//     its path sampling and switch-point submission fill the line pool.
//     Further teaching races give every other start gate a rider for the
//     first lap, so a robot finds a line from whichever gate it starts (a
//     gate whose rider fell is taught again on its own);
//   - practice: robots of the practice personality ride every line, and
//     their run accounting gives the lines their times and failures.
// The game's lines writer writes the pool at the end of each race (into a
// scratch home folder beside the game folder); the result is copied into
// the game folder. Fixed seeds and no shared state between the races, so
// the bytes are the same on every run.

#include "tools/kwgen/gen_headless.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "bike/steering.h"
#include "core/files.h"
#include "core/stream.h"
#include "core/util.h"
#include "platform/qwil_pool.h"
#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "race/lineup.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/track_layout.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

const float G = 32.0f;  // ft/s^2

// One scripted rider's plan: a closed loop of points 1 ft apart with the
// speed to ride at each.
struct Plan {
    std::vector<float> x, z, v;
    std::vector<float> lean;  // positive to the left, as the bike's lean
};

const float MU = 0.85f;         // the grip the plans count on in the turns
const float VMAX = 95.0f;       // ft/s, flat out
const int BANK_SPAN = 2;        // ft either side of the path over which a berm's slope is taken
const float MAX_BANK = 0.5f;    // the steepest slope a plan counts on
const float GATE_SPEED = 45.0f;       // ft/s over the start pad
const float FUNNEL_SPEED = 75.0f;     // ft/s at most down the start straight on the first lap,
const float FILE_GAP = 1.0f;          // and each rider in a lane reaches its end this much later
                                      // than the one ahead (s)
const float FRAME_HEIGHT = 2.0f;      // frame above the ground
const float SAMPLE_SECONDS = 0.25f;   // a rider's path is sampled every 32 ticks
// The scripted riders are driven by the robots' driving with this
// personality (its picking never runs: the plan covers the whole race).
const int SCRIPTED_PERSONALITY = 1;
// Speed of the plans by skill, as a share of the grip limit.
const float SKILL_SCALE[AI_LINES_SKILLS] = {0.75f, 0.85f, 0.95f};

struct LearnTrack {
    const TrackLayout *layout;
    int riders;      // scripted riders, each from its own start gate
    int laps;        // laps they ride
    int robots;      // practising robots of the second race
    int robot_laps;
    float teach_seconds, practise_seconds;  // race time after the drop, at most
    float pace;      // of the skill's share of the grip limit (a field of 40
                     // on the long track's jumps rides cleaner a little slower)
    int start_groups; // the other start gates' teachers ride their first lap in
                      // this many races, gates spread across the row in each
    float decel;     // braking the plans allow, ft/s^2
    float bank;      // share of a berm's slope the plans count on in the turns
    float crest;     // over a crest of curvature k: crest x sqrt(g / k)
    float file_wait; // share of the funnel over which a lane's riders fall back one behind
                     // the other (the rest they ride at one speed)
};

float ground(const LearnTrack &t, float x, float z)
{
    return gen_course_height(t.layout, x, z);
}

Plan make_plan(const LearnTrack &t, float offset, float scale)
{
    const TrackLayout *l = t.layout;
    Plan p;
    int n = (int)layout_length(l);
    for (int i = 0; i < n; i++) {
        LayoutPoint at, dir;
        layout_at(l, (float)i * layout_length(l) / (float)n, &at, &dir);
        LayoutPoint out = layout_outward(l, (float)i * layout_length(l) / (float)n);
        p.x.push_back(at.x + out.x * offset);
        p.z.push_back(at.z + out.z * offset);
    }
    p.v.resize((size_t)n);
    auto at = [&](int i) { return ((i % n) + n) % n; };
    for (int i = 0; i < n; i++) {
        // The turn radius through the points 6 ft either side.
        int a = at(i - 6), c = at(i + 6);
        float ax = p.x[(size_t)a], az = p.z[(size_t)a], bx = p.x[(size_t)i], bz = p.z[(size_t)i];
        float cx = p.x[(size_t)c], cz = p.z[(size_t)c];
        float cross = (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
        float ab = std::hypot(bx - ax, bz - az), bc = std::hypot(cx - bx, cz - bz);
        float ca = std::hypot(ax - cx, az - cz);
        float curvature = 2.0f * std::fabs(cross) / (ab * bc * ca + 1e-6f);
        float v = VMAX;
        // cross > 0: the path bends to the right (+x to +z).
        float bend = cross > 0.0f ? -1.0f : 1.0f;
        // The ground's rise toward the outside of the bend (a berm) holds
        // the bike as well as the grip: the banked-turn limit.
        float along_i = (float)i * layout_length(l) / (float)n;
        LayoutPoint out_i = layout_outward(l, along_i);
        float side = cross > 0.0f ? 1.0f : -1.0f;  // toward the outside of the bend
        float ox = out_i.x * side * (float)BANK_SPAN, oz = out_i.z * side * (float)BANK_SPAN;
        float bank = (ground(t, bx + ox, bz + oz) - ground(t, bx - ox, bz - oz)) /
                     (2.0f * (float)BANK_SPAN);
        bank = std::fmax(0.0f, std::fmin(bank * t.bank, MAX_BANK));
        float hold = (MU + bank) / (1.0f - MU * bank);
        if (curvature > 1e-5f)
            v = std::fmin(v, std::sqrt(hold * G / curvature));
        v *= scale;
        // Crests: the jumps are taken at speed, but not launched.
        const int d = 3;
        float h0 = ground(t, bx, bz);
        float hm = ground(t, p.x[(size_t)at(i - d)], p.z[(size_t)at(i - d)]);
        float hp = ground(t, p.x[(size_t)at(i + d)], p.z[(size_t)at(i + d)]);
        float crest = (2.0f * h0 - hm - hp) / (float)(d * d);
        if (crest > 0.01f)
            v = std::fmin(v, t.crest * std::sqrt(G / crest));
        // Over the fallen start gates at a steady speed.
        float along = (float)i * layout_length(l) / (float)n;
        if (along > l->gate_s - 30.0f && along < l->gate_s + 30.0f)
            v = std::fmin(v, GATE_SPEED);
        p.v[(size_t)i] = v;
        p.lean.push_back(bend * std::atan(v * v * curvature / G));
    }
    // Braking in time for what comes.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 2 * n - 1; i >= 0; i--) {
            float next = p.v[(size_t)at(i + 1)];
            float lim = std::sqrt(next * next + 2.0f * t.decel);
            float &here = p.v[(size_t)at(i)];
            if (here > lim)
                here = lim;
        }
    return p;
}


// Longest first, so the learning processes finish close together.
// A robot closing on a take-off no longer slows for the bike ahead, and
// every jump lies on a short straight between two turns: the teachers ride
// over the crests below the speed that would lift the bike (crest under 1),
// so that a field does not pile into the turn after a jump. Ridgeway's
// teachers ride them a little faster. On the longer funnels a lane's riders
// fall back over its wide first third (where the start's reactions sort
// them out side by side) and ride the rest at one speed; Rabbit Hill's
// short funnel leaves too little room to reach that speed before the first
// turn, and its riders fall back over more of it.
const LearnTrack LEARN_TRACKS[] = {
    {&ridgeway_layout, 6, 2, 12, 2, 300.0f, 260.0f, 0.84f, 8, 18.0f, 0.0f, 0.9f, 0.35f},
    {&burrow_layout, 5, 2, 10, 3, 200.0f, 220.0f, 1.0f, 8, 24.0f, 1.0f, 0.8f, 0.35f},
    {&rabbithill_layout, 5, 2, 10, 4, 150.0f, 180.0f, 0.92f, 8, 24.0f, 0.5f, 0.8f, 0.6f},
};

int ticks_of(float seconds)
{
    return (int)(seconds / TICK_SECONDS);
}

// The plan as the line a robot follows: samples a quarter second of riding
// apart (as a rider's path is sampled), the frame above the ground, the
// lean that holds each turn, for laps laps from the point nearest the bike.
// The plan runs along its lane; from the gate the line keeps the gate's own
// share of the start area's width while the start area narrows into the
// course, and the riders that share a lane file into it a second apart:
// each falls back behind the one before while the start area is still wide
// enough for them to ride side by side (the gates' reactions differ, and
// the faster riders pass there), then all ride the rest of the funnel at
// one speed.
void give_plan(BikeObject *bike, const Plan &plan, const LearnTrack &t, int laps, float from_lane,
               int file_rank)
{
    const TrackLayout *l = t.layout;
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    int n = (int)plan.x.size(), start = 0;
    float best = 1e30f;
    for (int i = 0; i < n; i++) {
        float dx = plan.x[(size_t)i] - (float)p[0], dz = plan.z[(size_t)i] - (float)p[2];
        if (dx * dx + dz * dz < best) {
            best = dx * dx + dz * dz;
            start = i;
        }
    }
    RobotRider *robot = ai_rider(bike);
    robot->robot_line.count = 0;
    float s = (float)start, end = (float)start + (float)(laps * n);
    float step = layout_length(l) / (float)n;
    float wait = t.file_wait * l->funnel_length;
    float wait_speed = wait / (wait / FUNNEL_SPEED + FILE_GAP * (float)file_rank);
    while (s < end) {
        int i = (int)s % n;
        float along = (s - (float)start) * step;
        float course = 0.5f * l->width, wide = 0.5f * l->start_width;
        float share = along < l->funnel_length
                          ? (layout_half_width(l, l->gate_s + along) - course) / (wide - course)
                          : 0.0f;
        float shift = from_lane * share;
        LayoutPoint out = layout_outward(l, (float)i * step);
        LineSample sample;
        sample.x = plan.x[(size_t)i] + out.x * shift;
        sample.z = plan.z[(size_t)i] + out.z * shift;
        sample.y = ground(t, sample.x, sample.z) + FRAME_HEIGHT;
        sample.speed = plan.v[(size_t)i];
        if (along < l->funnel_length)
            sample.speed = std::fmin(sample.speed, along < wait ? wait_speed : FUNNEL_SPEED);
        sample.lean = plan.lean[(size_t)i];
        util_array_append(&robot->robot_line, &sample);
        s += std::fmax(4.0f, sample.speed * SAMPLE_SECONDS);
    }
    robot->robot_line_index = 1;
    robot->robot_next_segment = 1000000;  // no line is picked from the pool
    robot->robot_advance_tick = ticks_of(30.0f);
}

// The first segment's lines end where the path of each was sampled last
// before the switch point, anywhere in the quarter second of riding before
// it. A robot's first pick counts every line that ends within 3 ft of the
// one it takes as taken too, and a robot whose own gate's line is taken so
// takes a neighbour's line that is not (one 5.6 ft away scores more).
// Each line is cut at the same distance along the lap, on its own path
// between the two samples round it, so that the lines of one lane end
// together and the first robot of a lane to pick takes all its lines.
const float FIRST_LINE_END_BEFORE = 20.0f;  // ft before the first switch point

void end_first_line(const TrackLayout *layout, LineSlot *l)
{
    if (!l->points || l->point_count < 4)
        return;
    // The first lap's first switch point is its second timing gate.
    float cut = layout->finish_s + 2.0f * layout_length(layout) / (float)layout->checkpoint_count -
                FIRST_LINE_END_BEFORE;
    auto along = [&](const LineSample &p) { return layout_place(layout, p.x, p.z).s; };
    int n = l->point_count;
    if (along(l->points[n - 1]) < cut + 0.5f)
        return;  // cut already, or short of the place
    int i = 1;
    while (i < n && along(l->points[i]) < cut)
        i++;
    const LineSample a = l->points[i - 1], b = l->points[i];
    float sa = along(a), sb = along(b);
    float u = sb > sa ? (cut - sa) / (sb - sa) : 0.0f;
    LineSample end;
    end.x = a.x + (b.x - a.x) * u;
    end.y = a.y + (b.y - a.y) * u;
    end.z = a.z + (b.z - a.z) * u;
    end.speed = std::fabs(a.speed) + (std::fabs(b.speed) - std::fabs(a.speed)) * u;
    end.lean = a.lean + (b.lean - a.lean) * u;
    // The last step at least 3 ft long, so that the last three samples
    // still give the path's own curve.
    int keep = i;
    if (keep >= 2 && std::hypot(end.x - a.x, end.z - a.z) < 3.0f)
        keep--;
    if (keep < 3)
        return;
    l->points[keep] = end;
    l->point_count = keep + 1;
}

// A teaching race of a skill: scripted riders in the given start gates,
// each along the offset of its gate, until every one has ridden its laps
// and one switch point more (whose passage submits the last segment).
// The gates whose rider left no first line (a fall spoils its path) are
// added to unlined; attempt changes the race's draws.
bool teach(const LearnTrack &t, int skill, const std::vector<int> &gates, int laps,
           std::vector<int> *unlined, int attempt = 0)
{
    int lineup[RACE_SLOTS] = {};
    for (int s : gates)
        lineup[s] = LINEUP_ROBOT;
    race_setup.practice = 0;
    util_rand_seed(0x6c696e65u + (uint32_t)skill + 0x100u * (uint32_t)gates[0] +
                   0x10000u * (uint32_t)attempt);
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, laps + 1, skill);
    if (!track_world.track_folder)
        return false;
    const TrackLayout *l = t.layout;
    std::vector<Plan> plans((size_t)RACE_SLOTS);
    std::vector<float> from_lane((size_t)RACE_SLOTS, 0.0f);
    std::vector<int> file_rank((size_t)RACE_SLOTS, 0);
    // Every gate's offset across the start area; the row, from one side to
    // the other, is split into lanes of the course, and in each lane the
    // gate nearest the middle of the course leads.
    LayoutPoint at, dir;
    layout_at(l, l->gate_s, &at, &dir);
    LayoutPoint out = layout_outward(l, l->gate_s);
    const StartGateTable &sg = track_world.start_gates;
    std::vector<float> offsets((size_t)sg.count);
    std::vector<int> order((size_t)sg.count);
    for (int k = 0; k < sg.count; k++) {
        offsets[(size_t)k] = (sg.x[k] - at.x) * out.x + (sg.z[k] - at.z) * out.z;
        order[(size_t)k] = k;
    }
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return offsets[(size_t)a] < offsets[(size_t)b]; });
    int lanes = layout_start_lanes(l);
    std::vector<int> lane_of((size_t)sg.count);
    for (int k = 0; k < sg.count; k++)
        lane_of[(size_t)order[(size_t)k]] = k * lanes / sg.count;
    std::vector<float> gate_x((size_t)RACE_SLOTS), gate_z((size_t)RACE_SLOTS);
    for (int s : gates) {
        BikeObject *bike = race_bikes[s];
        if (!bike)
            return false;
        gate_x[(size_t)s] = (float)dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME])[0];
        gate_z[(size_t)s] = (float)dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME])[2];
        // Robot slots (a race has one human) that ride as humans do: their
        // paths are sampled and submitted, and robot driving leaves them be.
        ai_set_personality_row(bike, 0);
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        // The start gate's offset across the start area, its lane, and its
        // place in the file of its lane.
        float offset = ((float)p[0] - at.x) * out.x + ((float)p[2] - at.z) * out.z;
        int gate = 0;
        for (int k = 1; k < sg.count; k++)
            if (std::fabs(offsets[(size_t)k] - offset) < std::fabs(offsets[(size_t)gate] - offset))
                gate = k;
        int lane_index = lane_of[(size_t)gate];
        float lane = ((float)lane_index - 0.5f * (float)(lanes - 1)) * START_LANE_SPACING;
        for (int k = 0; k < sg.count; k++)
            file_rank[(size_t)s] += lane_of[(size_t)k] == lane_index &&
                                    std::fabs(offsets[(size_t)k]) < std::fabs(offsets[(size_t)gate]);
        from_lane[(size_t)s] = offset - lane;
        plans[(size_t)s] = make_plan(t, lane, SKILL_SCALE[skill] * t.pace);
    }
    int F = track_world.track_timing.first_lap_length, N = track_world.track_timing.normal_lap_length;
    int goal = F + N * (laps - 1) + 2;
    int cap = phys_race.start_tick + ticks_of(t.teach_seconds);
    for (int s : gates)
        give_plan(race_bikes[s], plans[(size_t)s], t, laps + 1, from_lane[(size_t)s],
                  file_rank[(size_t)s]);
    while (phys_race.tick < cap) {
        int done = 0;
        for (int s : gates) {
            BikeObject *bike = race_bikes[s];
            done += bike->gates_passed >= goal;
            // Driven along the plan as a robot drives, but counted as a
            // human rider by the race (whose tick leaves it alone).
            ai_set_personality_row(bike, SCRIPTED_PERSONALITY);
            ai_update(bike);
            ai_set_personality_row(bike, 0);
        }
        if (done == (int)gates.size())
            break;
        race_tick();
    }
    // The first segment's paths begin with the wait at the gate; a robot
    // taking such a line from another gate would hold there. The lines
    // start where their rider got going (their times still count from the
    // race start), and end at one place along the lap.
    for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++) {
        LineSlot *l = &ai_segment_slots(0)[k];
        int first = 0;
        while (first + 1 < l->point_count && std::fabs(l->points[first + 1].speed) < 2.0f)
            first++;
        if (first > 0 && l->point_count - first >= 3) {
            memmove(l->points, l->points + first, sizeof(LineSample) * (size_t)(l->point_count - first));
            l->point_count -= first;
        }
        end_first_line(t.layout, l);
    }
    // A robot takes the first line that begins nearest it: a gate needs a
    // line of its own (the practice race shows whether the pool closes
    // every lap).
    for (int s : gates) {
        bool lined = false;
        for (int k = 0; k < LINE_SLOTS_PER_SEGMENT && !lined; k++) {
            const LineSlot *l = &ai_segment_slots(0)[k];
            if (l->point_count < 1 || !l->points)
                continue;
            float dx = l->points[0].x - gate_x[(size_t)s], dz = l->points[0].z - gate_z[(size_t)s];
            lined = dx * dx + dz * dz < 16.0f;
        }
        if (!lined)
            unlined->push_back(s);
    }
    return true;
}

// The second race of a skill: practising robots try every line, and the
// run accounting gives them their times and failures.
bool practise(const LearnTrack &t, int skill)
{
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < t.robots; s++)
        lineup[s] = LINEUP_ROBOT;
    race_setup.practice = 1;
    util_rand_seed(0x72756e73u + (uint32_t)skill);
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, t.robot_laps, skill);
    race_setup.practice = 0;
    int cap = phys_race.start_tick + ticks_of(t.practise_seconds);
    while (phys_race.tick < cap && !race_state.finished)
        race_tick();
    // Every segment needs a line.
    ai_analyze_lines();
    for (int seg = 0; seg < ai_segment_count(); seg++) {
        int lines = 0;
        for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++)
            lines += ai_segment_slots(seg)[k].point_count > 0;
        if (lines == 0) {
            fprintf(stderr, "kwgen: %s: no %s line for segment %d\n", t.layout->folder,
                    lines_file_names[skill], seg);
            return false;
        }
    }
    return true;
}

// One skill of one track in a process of its own (its home folder its
// own too): the teaching race, then the practice race; race_shutdown
// writes the pool. 1 on success.
bool learn_skill(const std::string &dir, const std::string &home, const LearnTrack &t,
                 int skill)
{
    gen_race_open(dir, home, t.layout->folder);
    // The whole race from gates spread across the row (the row's gates go
    // from the middle outwards, alternately right and left); then every
    // other gate's first lap, in groups of gates spread across the row: a
    // line into the race from every gate.
    const int gates = t.layout->gate_count;
    std::vector<int> full;
    for (int k = 0; k < t.riders; k++)
        full.push_back(k * (gates / t.riders) + k % 2);
    std::vector<int> unlined;
    bool ok = teach(t, skill, full, t.laps, &unlined);
    for (int g = 0; ok && g < t.start_groups; g++) {
        std::vector<int> group;
        for (int k = g; k < gates; k += t.start_groups)
            if (std::find(full.begin(), full.end(), k) == full.end())
                group.push_back(k);
        if (!group.empty())
            ok = teach(t, skill, group, 1, &unlined);
    }
    // A gate whose rider fell is taught again on its own, with other draws.
    for (int attempt = 1; ok && attempt <= 3 && !unlined.empty(); attempt++) {
        std::vector<int> again;
        again.swap(unlined);
        for (int k : again)
            ok = ok && teach(t, skill, {k}, 1, &unlined, attempt);
    }
    ok = ok && practise(t, skill);
    gen_race_close();
    return ok;
}

// How many learning processes run at a time: the build's job count.
//   - KWGEN_JOBS, when set to a number (1 or more), says it outright;
//   - under make (cmake --build -jN with the Makefile generator), the -jN
//     make puts into MAKEFLAGS; -j with no number sets no limit (the
//     processors this process may use), and a make without -j runs one
//     job at a time;
//   - else CMAKE_BUILD_PARALLEL_LEVEL, when set;
//   - else the processors this process may use, as the race's threads
//     count them (ninja keeps its -j to itself, and its default is about
//     the processors; under taskset or a container's share only those
//     count).
// The lines do not depend on it: every run is a process of its own.
size_t learn_job_count(void)
{
    auto number = [](const char *s) -> long {
        if (!s || *s < '0' || *s > '9')
            return 0;
        char *end = nullptr;
        long n = strtol(s, &end, 10);
        return *end == 0 || *end == ' ' ? n : 0;
    };
    const long processors = std::max(1, qwil_cpu_count());
    long n = number(getenv("KWGEN_JOBS"));
    if (n > 0)
        return (size_t)n;
    const char *make = getenv("MAKEFLAGS");
    if (make && *make) {
        n = 1;
        for (const char *w = make; *w;) {
            while (*w == ' ')
                w++;
            if (strncmp(w, "-j", 2) == 0)
                n = w[2] == 0 || w[2] == ' ' ? processors : std::max(1L, number(w + 2));
            while (*w && *w != ' ')
                w++;
        }
        return (size_t)n;
    }
    n = number(getenv("CMAKE_BUILD_PARALLEL_LEVEL"));
    return (size_t)(n > 0 ? n : processors);
}

double seconds_now(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

}  // namespace

int gen_learn_lines(const std::string &dir)
{
    // The skills of the tracks are learned side by side, each in a child
    // process (nothing they do depends on the others or on the order).
    struct Job {
        const LearnTrack *track;
        int skill;
        std::string home;
        pid_t pid;
        double began;
    };
    // KWGEN_LEARN, when set, names the runs to learn, "track/lines file"
    // separated by commas ("rabbithill/lines_expert"); the others' files are
    // then not written. For the generator's own test: a build learns all.
    const char *only = getenv("KWGEN_LEARN");
    auto chosen = [&](const std::string &run) {
        if (!only)
            return true;
        std::string list = std::string(",") + only + ",";
        return list.find("," + run + ",") != std::string::npos;
    };
    std::vector<Job> jobs;
    for (const LearnTrack &t : LEARN_TRACKS) {
        std::string folder = dir + t.layout->folder + "/";
        // Nothing from an earlier build may seed the pool.
        for (const char *name : lines_file_names)
            remove((folder + name).c_str());
        for (int skill = 0; skill < AI_LINES_SKILLS; skill++) {
            Job j{&t, skill, dir + "../kwgen-home/" + t.layout->folder + "-" +
                                 lines_file_names[skill] + "/", -1, 0.0};
            remove((j.home + "Kestrow/" + t.layout->folder + "/" + lines_file_names[skill]).c_str());
            if (chosen(std::string(t.layout->folder) + "/" + lines_file_names[skill]))
                jobs.push_back(j);
        }
    }
    const size_t at_once = std::min(learn_job_count(), jobs.size());
    // Each line is flushed at once: the build shows it as it comes (and a
    // child starts with nothing buffered to write twice).
    printf("kwgen: learning lines files: %zu, at most %zu at a time\n", jobs.size(), at_once);
    fflush(stdout);
    fflush(stderr);
    bool ok = true;
    size_t started = 0, running = 0, finished = 0;
    while (started < jobs.size() || running > 0) {
        if (started < jobs.size() && running < at_once) {
            Job &j = jobs[started++];
            printf("kwgen: generating %s: %s %zu/%zu ...\n", j.track->layout->folder,
                   lines_file_names[j.skill], started, jobs.size());
            fflush(stdout);
            j.began = seconds_now();
            j.pid = fork();
            if (j.pid == 0) {
                learn_lines = 1;
                _exit(learn_skill(dir, j.home, *j.track, j.skill) ? 0 : 1);
            }
            if (j.pid < 0)
                ok = false;
            else
                running++;
            continue;
        }
        int status = 0;
        pid_t done = wait(&status);
        if (done < 0)
            break;
        running--;
        finished++;
        bool good = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!good)
            ok = false;
        for (const Job &j : jobs)
            if (j.pid == done)
                printf("kwgen: %s %s: %s in %.0f s (%zu/%zu done)\n", j.track->layout->folder,
                       lines_file_names[j.skill], good ? "learned" : "FAILED",
                       seconds_now() - j.began, finished, jobs.size());
        fflush(stdout);
    }
    for (const Job &j : jobs) {
        if (!ok)
            break;
        std::string name = std::string(j.track->layout->folder) + "/" + lines_file_names[j.skill];
        ok = gen_copy_file(j.home + "Kestrow/" + name, dir + name) != 0;
    }
    return ok ? 1 : 0;
}
