// The robots' lines files of the sample tracks ("lines_novice",
// "lines_amateur", "lines_expert"): for each skill, five riders go round
// the loop side by side (4.5 ft apart) from the start line at a speed the
// bike holds in the turns, faster on the straights and slower over the
// crests of the jumps, and their paths are sampled every quarter second
// and cut at the switch points of the track's timing gates, the way a
// human rider's path is recorded in a race. Each line gets ten clean robot
// runs at the rider's own times, so the best-line tables take it. The pool is written with the game's own lines writer, and
// the tables are worked out before writing: a loop that does not close on
// itself fails the generator.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bike/phys_world.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/ai_lines.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/track_layout.h"
#include "world/timing.h"

namespace {

const float PI_F = 3.14159265358979f;
const float SAMPLE_SECONDS = 0.25f;       // the path sampling interval (32 ticks)
const float FRAME_HEIGHT = 2.0f;          // frame above the ground
const float FRONT_AHEAD = 2.5f;           // front wheel ahead of the frame
const float WAIT_SECONDS = 14.0f;         // race start to the gate drop, roughly
const float ACCEL = 10.0f, DECEL = 14.0f; // ft/s^2
const float OFFSETS[] = {-9.0f, -4.5f, 0.0f, 4.5f, 9.0f};
const float SKILL_SCALE[AI_LINES_SKILLS] = {0.75f, 0.875f, 1.0f};
const int RUNS = 10;
// Over a crest of curvature k the wheels leave the ground above
// sqrt(g / k); the lines take it a little faster.
const float CREST_FACTOR = 1.3f;

struct SampleTrack {
    const TrackLayout *layout;
    float (*height)(float x, float z);
};

const SampleTrack TRACKS[] = {
    {&rabbithill_layout, gen_rabbithill_ground_height},
    {&burrow_layout, gen_burrow_ground_height},
};

struct Timing {
    std::vector<float> gate_x, gate_z;
    std::vector<int> first, normal;
};

bool read_text(const std::string &path, std::string *out)
{
    Stream s;
    if (!fs_open_path(&s, path.c_str(), "rb"))
        return false;
    char buf[4096];
    for (size_t n; (n = fs_read(&s, buf, sizeof buf)) > 0;)
        out->append(buf, n);
    fs_close_stream(&s);
    return true;
}

// The checkpoints and both laps of a "timing_gates" file.
bool parse_timing(const std::string &text, Timing *t)
{
    std::string clean = text;
    for (char &c : clean)
        if (c == '[' || c == ']')
            c = ' ';
    std::istringstream in(clean);
    std::string word;
    std::string section;
    std::vector<std::string> items;
    while (in >> word) {
        if (word.back() == ':') {
            section = word;
            continue;
        }
        if (section == "checkpoints:")
            items.push_back(word);
        else if (section == "firstlap:")
            t->first.push_back(atoi(word.c_str()));
        else if (section == "normallap:")
            t->normal.push_back(atoi(word.c_str()));
    }
    // radius, centre x y z, normal x y z
    for (size_t i = 0; i + 7 <= items.size(); i += 7) {
        t->gate_x.push_back(strtof(items[i + 1].c_str(), nullptr));
        t->gate_z.push_back(strtof(items[i + 3].c_str(), nullptr));
    }
    return !t->gate_x.empty() && !t->first.empty() && !t->normal.empty();
}

// Distance along the loop of the centre-line point nearest to (x, z).
float loop_s(const TrackLayout *l, float x, float z)
{
    float length = layout_length(l), best = 0.0f, best_d = 1e30f;
    for (float s = 0.0f; s < length; s += 0.05f) {
        LayoutPoint p, d;
        layout_at(l, s, &p, &d);
        float e = (p.x - x) * (p.x - x) + (p.z - z) * (p.z - z);
        if (e < best_d) {
            best_d = e;
            best = s;
        }
    }
    return best;
}

bool in_turn(const TrackLayout *l, float s)
{
    float straight = l->straight_x1 - l->straight_x0, turn = PI_F * l->turn_radius;
    s = std::fmod(s, layout_length(l));
    return (s >= straight && s < straight + turn) || s >= 2.0f * straight + turn;
}

// Height of the riding surface at distance s along the loop, offset o.
float surface_height(const SampleTrack &track, float s, float o)
{
    LayoutPoint p, d;
    layout_at(track.layout, s, &p, &d);
    LayoutPoint n = layout_outward(track.layout, s);
    return track.height(p.x + n.x * o, p.z + n.z * o);
}

// The speed profile of one lap on a 1 ft grid: the turn speed in the
// turns, the straight speed between, slower over crests (so the bike
// hops the jumps rather than flying them), braking and accelerating in
// time.
std::vector<float> lap_profile(const SampleTrack &track, float o, float turn_speed,
                               float straight_speed)
{
    const TrackLayout *l = track.layout;
    int n = (int)layout_length(l) + 1;
    std::vector<float> v((size_t)n);
    for (int i = 0; i < n; i++) {
        float s = (float)i;
        v[(size_t)i] = in_turn(l, s) ? turn_speed : straight_speed;
        const float d = 2.0f;
        float crest = (2.0f * surface_height(track, s, o) - surface_height(track, s - d, o) -
                       surface_height(track, s + d, o)) / (d * d);
        if (crest > 0.01f) {
            float lim = CREST_FACTOR * std::sqrt(32.0f / crest);
            if (v[(size_t)i] > lim)
                v[(size_t)i] = lim;
        }
    }
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 2 * n - 1; i >= 0; i--) {
            float next = v[(size_t)((i + 1) % n)];
            float lim = std::sqrt(next * next + 2.0f * DECEL);
            float &here = v[(size_t)(i % n)];
            if (here > lim)
                here = lim;
        }
        for (int i = 0; i < 2 * n; i++) {
            float prev = v[(size_t)(i % n)];
            float lim = std::sqrt(prev * prev + 2.0f * ACCEL);
            float &next = v[(size_t)((i + 1) % n)];
            if (next > lim)
                next = lim;
        }
    }
    return v;
}

struct Ride {
    std::vector<std::vector<LineSample>> segments;  // by race segment
    std::vector<int> end_ticks;                     // tick of each segment's last passage
};

// One rider round the loop at lateral offset o until segments race
// segments are done (and the one after, for the span of the last).
Ride ride(const SampleTrack &track, const Timing &timing, float o, float scale, int segments)
{
    const TrackLayout *l = track.layout;
    float length = layout_length(l);
    float r = l->turn_radius;
    float vt = scale * std::sqrt(0.35f * 32.0f * r);
    std::vector<float> profile = lap_profile(track, o, vt, 1.3f * vt);
    int F = (int)timing.first.size(), N = (int)timing.normal.size();

    std::vector<float> gate_s;
    for (size_t g = 0; g < timing.gate_x.size(); g++)
        gate_s.push_back(loop_s(l, timing.gate_x[g], timing.gate_z[g]));

    Ride out;
    out.segments.resize((size_t)segments + 1);
    float s = l->start_line_s, start = s;
    int tick = 0, passage = 0, segment = 0;
    float last_passage_s = start;
    int wait = (int)(WAIT_SECONDS / TICK_SECONDS);
    while (segment <= segments) {
        // The next gate along the loop.
        int entry = passage < F ? timing.first[(size_t)passage]
                                : timing.normal[(size_t)((passage - F) % N)];
        int gate = entry % AI_SWITCH_POINT_FLAG;
        float target = gate_s[(size_t)gate];
        while (target <= last_passage_s)
            target += length;

        if (tick % 32 == 0 && segment < segments) {
            LayoutPoint p, d;
            layout_at(l, s, &p, &d);
            LayoutPoint n = layout_outward(l, s);
            float x = p.x + n.x * o, z = p.z + n.z * o;
            float v = std::fmin(profile[(size_t)std::fmod(s, length)],
                                std::sqrt(9.0f + 2.0f * ACCEL * (s - start)));
            out.segments[(size_t)segment].push_back(
                {x, track.height(x, z) + FRAME_HEIGHT, z, v, 0.0f});
        }

        float v = std::fmin(profile[(size_t)std::fmod(s, length)],
                            std::sqrt(9.0f + 2.0f * ACCEL * (s - start)));
        float k = in_turn(l, s) ? (r + o) / r : 1.0f;
        s += v * TICK_SECONDS / k;
        tick++;
        if (s + FRONT_AHEAD >= target) {
            last_passage_s = target;
            if (entry < AI_SWITCH_POINT_FLAG) {
                out.end_ticks.push_back(wait + tick);
                segment++;
            }
            passage++;
        }
    }
    return out;
}

bool fill_pool(const SampleTrack &track, const Timing &timing, int skill)
{
    int S = ai_segment_count();
    for (int k = 0; k < (int)(sizeof OFFSETS / sizeof OFFSETS[0]); k++) {
        Ride r = ride(track, timing, OFFSETS[k], SKILL_SCALE[skill], S);
        for (int seg = 0; seg < S; seg++) {
            const std::vector<LineSample> &pts = r.segments[(size_t)seg];
            if (pts.size() < 3)
                return false;
            int begin = seg > 0 ? r.end_ticks[(size_t)seg - 1] : 0;
            int A = r.end_ticks[(size_t)seg] - begin;
            int B = r.end_ticks[(size_t)seg + 1] - begin;
            // The normal lap's last segment is followed by its first.
            LineSlot *slot = &track_timing.line_pool[(size_t)seg * LINE_SLOTS_PER_SEGMENT + k];
            ai_reset_slot(slot);
            slot->points = (LineSample *)util_xmalloc(sizeof(LineSample) * pts.size());
            memcpy(slot->points, pts.data(), sizeof(LineSample) * pts.size());
            slot->point_count = (int)pts.size();
            slot->recorded_ticks = A;
            slot->recorded_span_ticks = B;
            slot->runs = RUNS;
            slot->min_ticks = A;
            slot->min_span_ticks = B;
            slot->total_ticks = RUNS * A;
            slot->total_span_ticks = RUNS * B;
            slot->failures = 0;
            slot->id = ++next_line_id;
        }
    }
    return true;
}

// The pool of the track's segments, as the timing-gate reader makes it.
void make_pool(const Timing &timing)
{
    track_timing_free();
    TrackTiming *t = &track_timing;
    int F = (int)timing.first.size(), N = (int)timing.normal.size();
    t->checkpoint_count = (int)timing.gate_x.size();
    t->checkpoints = (Checkpoint *)util_xmalloc(sizeof(Checkpoint) * (size_t)t->checkpoint_count);
    memset(t->checkpoints, 0, sizeof(Checkpoint) * (size_t)t->checkpoint_count);
    t->lap_sequence = (int *)util_xmalloc(sizeof(int) * (size_t)(F + N));
    for (int i = 0; i < F; i++)
        t->lap_sequence[i] = timing.first[(size_t)i];
    for (int i = 0; i < N; i++)
        t->lap_sequence[F + i] = timing.normal[(size_t)i];
    t->first_lap_length = F;
    t->normal_lap_length = N;
    for (int e : timing.first)
        t->first_lap_switch_points += e < AI_SWITCH_POINT_FLAG;
    for (int e : timing.normal)
        t->normal_lap_switch_points += e < AI_SWITCH_POINT_FLAG;
    int S = t->first_lap_switch_points + t->normal_lap_switch_points;
    t->line_pool = (LineSlot *)util_xmalloc(sizeof(LineSlot) * (size_t)S * LINE_SLOTS_PER_SEGMENT);
    for (int i = 0; i < S * LINE_SLOTS_PER_SEGMENT; i++) {
        t->line_pool[i].points = nullptr;
        ai_reset_slot(&t->line_pool[i]);
        t->line_pool[i].last_picked = LINE_NEVER_PICKED;
    }
    int *tables = (int *)util_xmalloc(sizeof(int) * (size_t)S * LINE_PICK_TYPES);
    memset(tables, 0, sizeof(int) * (size_t)S * LINE_PICK_TYPES);
    for (int k = 0; k < LINE_PICK_TYPES; k++)
        t->line_pick_tables[k] = tables + (size_t)k * S;
}

bool write_pool(const std::string &path)
{
    std::string temp = path + ".part";
    Stream s;
    if (!fs_open_path(&s, temp.c_str(), "wb"))
        return false;
    ai_write_lines_to(&s);
    bool ok = fs_flush(&s) != 0;
    fs_close_stream(&s);
    if (!ok || !fs_rename(temp.c_str(), path.c_str())) {
        remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int gen_lines(const std::string &dir)
{
    for (const SampleTrack &track : TRACKS) {
        std::string folder = dir + track.layout->folder + "/";
        std::string text;
        Timing timing;
        if (!read_text(folder + "timing_gates", &text) || !parse_timing(text, &timing)) {
            fprintf(stderr, "kwgen: no timing gates in %s\n", folder.c_str());
            return 0;
        }
        make_pool(timing);
        for (int skill = 0; skill < AI_LINES_SKILLS; skill++) {
            ai_reset_pool();
            if (!fill_pool(track, timing, skill)) {
                fprintf(stderr, "kwgen: %s: a segment too short for a line\n", folder.c_str());
                track_timing_free();
                return 0;
            }
            ai_analyze_lines();
            for (int seg = 0; seg < ai_segment_count(); seg++)
                if (track_timing.line_pick_tables[0][seg] == 0) {
                    fprintf(stderr, "kwgen: %s: the lines of segment %d do not join up\n",
                            folder.c_str(), seg);
                    track_timing_free();
                    return 0;
                }
            if (!write_pool(folder + lines_file_names[skill])) {
                track_timing_free();
                return 0;
            }
        }
        track_timing_free();
    }
    return 1;
}
