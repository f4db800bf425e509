// The robots' line pool: the lines files, the statistics of each line, the
// submission of human riders' paths, the robots' run accounting, the
// thinning of crowded first-lap segments and the best-line tables.

#include "race/ai_lines.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "bike/steering.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/ai_drive.h"
#include "world/track.h"
#include "world/track_state.h"

// Keeps a pool of riding lines for each track segment, loads and saves it as text, and ranks the
// lines for the robots. Human riders' samples gather in two alternating buffers, and at a switch
// point the path of the segment before last is offered to the pool, while robots passing there
// update the run, failure and tick totals of the lines they used. Those totals feed the eviction
// score and the pick cost, from which chains of compatible lines give the best-line tables. Lines
// are found by id, 0 meaning none, because a slot may get a new line at any time.
const char *const lines_file_names[AI_LINES_SKILLS] = {"lines_novice", "lines_amateur",
                                                        "lines_expert"};
// While this is 0, ai_write_lines leaves the files untouched, although the pool in memory still
// changes during a race.
int learn_lines = 0;

namespace {

constexpr int SLOTS = LINE_SLOTS_PER_SEGMENT;

bool verbose()
{
    return runtime_settings.verbose >= 1;
}

bool pool_present()
{
    return track_world.track_timing.line_pool && ai_segment_count() > 0;
}

int first_segments()
{
    return track_world.track_timing.first_lap_switch_points;
}

int normal_segments()
{
    return track_world.track_timing.normal_lap_switch_points;
}

// Lap-sequence entry of passage i (flag included), -1 when there is none.
int passage_entry(int i)
{
    const TrackTiming *t = &track_world.track_timing;
    int F = t->first_lap_length, N = t->normal_lap_length;
    if (i < 0 || !t->lap_sequence || F <= 0 || N <= 0)
        return -1;
    int pos = i < F ? i : F + (i - F) % N;
    return t->lap_sequence[pos];
}

// The plain entries, below the flag value, are the ones that count as switch points; a missing
// entry (-1) does not.
bool is_switch_point(int i)
{
    int e = passage_entry(i);
    return e >= 0 && e < AI_SWITCH_POINT_FLAG;
}

// The switch-point passage before passage g (walking back over the others;
// below 0 once the start is passed).
int previous_switch_point(int g)
{
    int k = g - 1;
    while (k >= 0 && !is_switch_point(k))
        k--;
    // Starting from g <= 0 gives a negative result too, so calls can be chained; passage_tick
    // reads every negative passage as tick 0.
    return k;
}

// Tick of passage k: -1 when skipped or not reached, 0 before the first.
int passage_tick(const BikeObject *bike, int k)
{
    if (k < 0)
        return 0;
    const DynArray *a = &race_rider(bike)->gate_ticks;
    if (!a->data || k >= a->count)
        return -1;
    return ((const int *)a->data)[k];
}

// Both ends are included and negative passages count as present. One skipped passage in the range
// is enough to make its times unusable.
bool ticks_present(const BikeObject *bike, int from, int to)
{
    for (int k = from < 0 ? 0 : from; k <= to; k++)
        if (passage_tick(bike, k) == -1)
            return false;
    return true;
}

int add_capped(int a, int b)
{
    // The sum is formed in 64 bits, so a total that has grown large stays at INT_MAX instead of
    // overflowing to a negative number.
    long long s = (long long)a + b;
    return s > INT_MAX ? INT_MAX : (int)s;
}

bool slot_used(const LineSlot *slot)
{
    return slot->points && slot->point_count > 0;
}

LineSlot *slot_with_id(int segment, int id)
{
    // Reset slots carry id 0, so without this test a cleared ring entry would match an empty slot.
    if (id == 0)
        return nullptr;
    LineSlot *slots = ai_segment_slots(segment);
    if (!slots)
        return nullptr;
    for (int k = 0; k < SLOTS; k++)
        if (slots[k].id == id)
            return &slots[k];
    // The line was replaced or removed since the robot took it; callers then drop the statistic.
    return nullptr;
}

// One failure for the line the robot used in race segment s; its ring
// entry is cleared.
void charge_failure(BikeObject *bike, int s)
{
    if (s < 0)
        return;
    int *ids = ai_rider(bike)->line_ids;
    LineSlot *slot = slot_with_id(s, ids[s & 3]);
    if (slot)
        slot->failures = add_capped(slot->failures, 1);
    // With the entry cleared, a second charge for the same segment finds no line, so one use of a
    // line cannot fail twice.
    ids[s & 3] = 0;
}

float ground_distance2(float ax, float az, float bx, float bz)
{
    float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz;
}

}  // namespace

// The pool holds the first lap's segments followed by those of one normal lap; later laps share
// the latter.
int ai_segment_count(void)
{
    if (!track_world.track_timing.line_pool)
        return 0;
    int s = first_segments() + normal_segments();
    return s > 0 ? s : 0;
}

// Turns a race segment, which keeps counting over the laps, into a pool segment, or -1 when there
// is none. With s1 = 5 and sN = 4, race segment 11 maps to 5 + 6 % 4 = 7.
int ai_map_segment(int s)
{
    int s1 = first_segments(), sN = normal_segments();
    if (s < 0 || !track_world.track_timing.line_pool || s1 + sN <= 0)
        return -1;
    if (s < s1)
        return s;
    if (sN <= 0)
        return -1;
    return s1 + (s - s1) % sN;
}

LineSlot *ai_segment_slots(int s)
{
    int m = ai_map_segment(s);
    if (m < 0)
        return nullptr;
    // The pool is one flat array with SLOTS consecutive slots for each segment.
    return track_world.track_timing.line_pool + (size_t)m * SLOTS;
}

int ai_passage_segment(int i)
{
    return track_switch_points_passed(i);
}

// The slot owns its points, so they must come from the heap. last_picked keeps its value here;
// ai_reset_picks is what resets it.
void ai_reset_slot(LineSlot *slot)
{
    free(slot->points);
    slot->points = nullptr;
    slot->point_count = 0;
    slot->recorded_ticks = LINE_NO_TIME;
    slot->recorded_span_ticks = LINE_NO_TIME;
    slot->min_ticks = LINE_NO_TIME;
    slot->min_span_ticks = LINE_NO_TIME;
    slot->runs = 0;
    slot->failures = 0;
    slot->total_ticks = 0;
    slot->total_span_ticks = 0;
    slot->id = 0;
}

void ai_reset_pool(void)
{
    int n = ai_segment_count() * SLOTS;
    for (int i = 0; i < n; i++)
        ai_reset_slot(&track_world.track_timing.line_pool[i]);
}

// Forgets only when the lines were last picked; the lines and their statistics stay.
void ai_reset_picks(void)
{
    int n = ai_segment_count() * SLOTS;
    for (int i = 0; i < n; i++)
        track_world.track_timing.line_pool[i].last_picked = LINE_NEVER_PICKED;
}

// Estimates how slow a line is, in ticks over its span, so a higher score means a worse line. It
// serves both to choose the slot to evict and to decide whether a new path may replace it.
int ai_slot_score(const LineSlot *slot)
{
    long long t;
    if (slot->runs > 0) {
        // Mean span plus five seconds weighted by the share of failed tries: 3 runs totalling 3000
        // ticks and 1 failure give 1000 plus a quarter of AI_FIVE_SECONDS.
        t = (long long)slot->total_span_ticks / slot->runs +
            (long long)AI_FIVE_SECONDS * slot->failures /
                ((long long)slot->runs + slot->failures);
    } else {
        // An untested line is rated a quarter slower than it was recorded, 800 ticks counting as
        // 1000, so it has to be clearly faster than a tested one to score better.
        t = 5LL * slot->recorded_span_ticks / 4;
        if (slot->failures > 0)
            t += AI_FIVE_SECONDS;
    }
    if (t > INT_MAX)
        return INT_MAX;
    if (t < INT_MIN)
        return INT_MIN;
    return (int)t;
}

// Returns the used slot with the highest score, the first one on a tie, or -1 when no slot may go.
int ai_pick_evict_slot(const LineSlot *slots)
{
    int score[SLOTS];
    int proven = 0;
    for (int k = 0; k < SLOTS; k++) {
        score[k] = ai_slot_score(&slots[k]);
        // A line is proven when it has succeeded more often than it has failed; empty slots, at 0
        // and 0, do not count.
        if (slots[k].failures < slots[k].runs)
            proven++;
    }
    // A line with no other line starting within 2 units of its first point has its score cut to
    // three quarters. It is then evicted later, which keeps different ways into the segment in the
    // pool.
    for (int k = 0; k < SLOTS; k++) {
        if (!slot_used(&slots[k]))
            continue;
        const LineSample *a = &slots[k].points[0];
        bool lonely = true;
        for (int j = 0; j < SLOTS && lonely; j++) {
            if (j == k || !slot_used(&slots[j]))
                continue;
            const LineSample *b = &slots[j].points[0];
            float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
            if (dx * dx + dy * dy + dz * dz < 4.0f)
                lonely = false;
        }
        if (lonely)
            score[k] = (int)((long long)score[k] * 3 / 4);
    }
    int best = -1;
    for (int k = 0; k < SLOTS; k++) {
        if (!slot_used(&slots[k]))
            continue;
        // While fewer than 23 lines are proven, those are protected and only unproven ones can go.
        // If every used line is proven, the result is -1, which callers must handle.
        if (proven < 23 && slots[k].failures < slots[k].runs)
            continue;
        if (best < 0 || score[k] > score[best])
            best = k;
    }
    return best;
}

// Statistics of a line read from a file brought into range.
static void normalise_stats(LineSlot *slot)
{
    int *fields[] = {&slot->recorded_ticks, &slot->recorded_span_ticks, &slot->runs,
                     &slot->min_ticks,      &slot->min_span_ticks,      &slot->total_ticks,
                     &slot->total_span_ticks, &slot->failures};
    for (int *f : fields)
        if (*f < 0)
            *f = 0;
    // Halves runs and failures together until they fit, keeping the mean times: 10 runs totalling
    // 1005 ticks become 5 runs totalling 1005 / 10 * 5 = 500. The round limit bounds the work for
    // extreme file values.
    for (int n = 0; n < 16 && (slot->total_span_ticks > AI_STAT_TICKS_CAP ||
                               slot->runs > AI_STAT_COUNT_CAP ||
                               slot->failures > AI_STAT_COUNT_CAP);
         n++) {
        int h = slot->runs / 2;
        // A single run cannot be halved, so its totals stay as they are here and are cut by the
        // clamps below.
        if (h > 0) {
            slot->total_ticks = slot->total_ticks / slot->runs * h;
            slot->total_span_ticks = slot->total_span_ticks / slot->runs * h;
            slot->runs = h;
        }
        slot->failures /= 2;
    }
    if (slot->total_ticks > AI_STAT_TICKS_CAP)
        slot->total_ticks = AI_STAT_TICKS_CAP;
    if (slot->total_span_ticks > AI_STAT_TICKS_CAP)
        slot->total_span_ticks = AI_STAT_TICKS_CAP;
    if (slot->runs > AI_STAT_COUNT_CAP)
        slot->runs = AI_STAT_COUNT_CAP;
    if (slot->failures > AI_STAT_COUNT_CAP)
        slot->failures = AI_STAT_COUNT_CAP;
}

static int read_sample(Stream *stream, LineSample *out)
{
    LineSample s;
    if (fs_scanf(stream, " [ %f %f %f ] %f %f ", &s.x, &s.y, &s.z, &s.speed, &s.lean) != 5)
        return 0;
    *out = s;
    return 1;
}

static bool sample_finite(const LineSample *s)
{
    return isfinite(s->x) && isfinite(s->y) && isfinite(s->z) && isfinite(s->speed) &&
           isfinite(s->lean);
}

// Reads one line into the slot, or past it when the slot is null or the count is out of range.
// Returns 0 only when the text does not parse; a dropped line gives 1, since the stream then
// stands at the next line.
int ai_read_line(Stream *stream, LineSlot *slot)
{
    int v[9];
    if (fs_scanf(stream, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4],
                 &v[5], &v[6], &v[7], &v[8]) != 9)
        return 0;
    int count = v[0];
    if (!slot || count <= 0 || count > AI_LINE_MAX_POINTS) {
        // Dropped: the samples (if any) are read past.
        LineSample s;
        for (int i = 0; i < count; i++)
            if (!read_sample(stream, &s))
                return 0;
        return 1;
    }

    // Frees the slot's old line first, as the pointer is overwritten below.
    if (slot->points)
        ai_reset_slot(slot);
    LineSample *points = (LineSample *)util_xmalloc(sizeof(LineSample) * (size_t)count);
    bool finite = true;
    for (int i = 0; i < count; i++) {
        if (!read_sample(stream, &points[i])) {
            free(points);
            slot->points = nullptr;
            slot->point_count = 0;
            return 0;
        }
        // Reading goes on after a value that is not finite, so the stream still ends up behind
        // this line.
        finite = finite && sample_finite(&points[i]);
    }
    if (!finite) {
        free(points);   // a line through infinity cannot be ridden
        return 1;
    }
    slot->points = points;
    slot->point_count = count;
    // The numbers come in the order in which ai_write_lines_to prints them; both must change
    // together.
    slot->recorded_ticks = v[1];
    slot->recorded_span_ticks = v[2];
    slot->runs = v[3];
    slot->min_ticks = v[4];
    slot->min_span_ticks = v[5];
    slot->total_ticks = v[6];
    slot->total_span_ticks = v[7];
    slot->failures = v[8];
    // Ids are not stored in the file. A fresh one for each load keeps ids still held by robots
    // from matching a different line.
    slot->id = ++ai_robots.next_line_id;
    normalise_stats(slot);
    return 1;
}

// Fills the pool from the named file. Returns 0 with the pool untouched when the file is missing
// or its header does not fit; damage further on ends the reading, keeps the lines read so far and
// still returns 1.
int ai_read_lines_file(const char *name)
{
    int S = ai_segment_count();
    if (S <= 0 || !name)
        return 0;
    Stream *s = fs_open(name, "rb");
    if (!s)
        return 0;
    fs_limit(s, FS_LIST_MAX_BYTES);
    int n = 0;
    // A file made for another number of segments is refused whole, since its lines would land in
    // the wrong segments.
    if (fs_scanf(s, " ct03 %d ", &n) != 1 || n != S) {
        fs_close(s);
        return 0;
    }
    for (int seg = 0; seg < S; seg++) {
        int c;
        if (fs_scanf(s, " %d ", &c) != 1)
            break;
        if (verbose())
            qwil_log("%d: %d\n", seg, c);
        LineSlot *slots = track_world.track_timing.line_pool + (size_t)seg * SLOTS;
        bool ok = true;
        // Lines beyond the slots are still parsed, with a null slot, so that the next segment's
        // count is read from the right place.
        for (int k = 0; k < c && ok; k++)
            ok = ai_read_line(s, k < SLOTS ? &slots[k] : nullptr) != 0;
        if (!ok)
            break;
    }
    fs_close(s);
    return 1;
}

static std::string lines_file_path(int skill)
{
    return std::string("@") + track_world.track_folder + "/" + lines_file_names[skill];
}

void ai_read_lines(int skill)
{
    // Noted before the checks and whether or not the file opens, so a learning run without a file
    // can still write one for this skill.
    ai_robots.lines_file_loaded = skill;
    if (skill < 0 || skill >= AI_LINES_SKILLS || !track_world.track_folder || !pool_present())
        return;
    ai_read_lines_file(lines_file_path(skill).c_str());
}

// Writes the tag and segment count, then for each segment the number of used slots and their
// lines. Empty slots are left out, so a line may come back in a different slot.
void ai_write_lines_to(Stream *s)
{
    int S = ai_segment_count();
    fs_printf(s, "ct03 %d\n", S);
    for (int seg = 0; seg < S; seg++) {
        const LineSlot *slots = track_world.track_timing.line_pool + (size_t)seg * SLOTS;
        // The count precedes the lines in the file, hence a first pass with the same test as the
        // second.
        int used = 0;
        for (int k = 0; k < SLOTS; k++)
            if (slot_used(&slots[k]))
                used++;
        fs_printf(s, "%d\n", used);
        for (int k = 0; k < SLOTS; k++) {
            const LineSlot *l = &slots[k];
            if (!slot_used(l))
                continue;
            fs_printf(s, "%d %d %d %d %d %d %d %d %d\n", l->point_count, l->recorded_ticks,
                      l->recorded_span_ticks, l->runs, l->min_ticks, l->min_span_ticks,
                      l->total_ticks, l->total_span_ticks, l->failures);
            for (int i = 0; i < l->point_count; i++) {
                const LineSample *p = &l->points[i];
                fs_printf(s, "[%f %f %f] %f %f\n", p->x, p->y, p->z, p->speed, p->lean);
            }
        }
    }
}

int ai_write_lines(void)
{
    int skill = ai_robots.lines_file_loaded;
    // The range test also guards the index into lines_file_names, as ai_read_lines stores the
    // skill unchecked.
    if (!learn_lines || skill < 0 || skill >= AI_LINES_SKILLS || !track_world.track_folder || !pool_present())
        return 0;
    std::string name = lines_file_path(skill);
    Stream *s = fs_open(name.c_str(), "wb");
    if (!s) {
        qwil_log("Can't write '%.900s'\n", name.c_str());
        return 0;
    }
    ai_write_lines_to(s);
    fs_close(s);
    return 1;
}

// The writing has to come first, because the reset frees the points of every line.
void ai_save_and_reset_lines(void)
{
    if (ai_robots.lines_file_loaded != -1)
        ai_write_lines();
    ai_reset_pool();
}

// Tells whether b1 and b2 lie on different sides of the endless line through a1 and a2, seen from
// above; a point exactly on it counts as the non-negative side. Two pieces really cross only if
// the test holds both ways round, as ai_polylines_cross asks.
int ai_segments_cross(const LineSample *a1, const LineSample *a2, const LineSample *b1,
                      const LineSample *b2)
{
    float dx = a2->x - a1->x, dz = a2->z - a1->z;
    float s1 = dx * (b1->z - a1->z) - dz * (b1->x - a1->x);
    float s2 = dx * (b2->z - a1->z) - dz * (b2->x - a1->x);
    return (s1 < 0.0f) != (s2 < 0.0f);
}

// Compares every piece of one line with every piece of the other, ignoring height. A line of a
// single point has no pieces and crosses nothing.
int ai_polylines_cross(const LineSlot *a, const LineSlot *b)
{
    if (!a->points || !b->points)
        return 0;
    for (int i = 0; i + 1 < a->point_count; i++) {
        const LineSample *a1 = &a->points[i], *a2 = &a->points[i + 1];
        for (int j = 0; j + 1 < b->point_count; j++) {
            const LineSample *b1 = &b->points[j], *b2 = &b->points[j + 1];
            if (ai_segments_cross(a1, a2, b1, b2) && ai_segments_cross(b1, b2, a1, a2))
                return 1;
        }
    }
    return 0;
}

// Finds the centre, in the ground plane, of the circle through three samples; the height is simply
// that of p0.
void ai_circle_center(const LineSample *p0, const LineSample *p1, const LineSample *p2,
                      float out[3])
{
    // Relative to the middle point: |X|^2 = 2 X . (p - p1) for both ends.
    double ax = (double)p0->x - p1->x, az = (double)p0->z - p1->z;
    double bx = (double)p2->x - p1->x, bz = (double)p2->z - p1->z;
    double det = ax * bz - az * bx;
    // The three points are nearly in a row or coincide, so dividing by det would blow up. A centre
    // a million units away stands for a straight line.
    if (fabs(det) <= 1e-6) {
        double tx = (double)p2->x - p0->x, tz = (double)p2->z - p0->z;
        double len = sqrt(tx * tx + tz * tz);
        // First and last point coincide and give no direction, so the x axis is taken to avoid
        // dividing by zero.
        if (len <= 0.0) {
            tx = 1.0;
            tz = 0.0;
            len = 1.0;
        }
        // Across the direction of travel, to its right.
        out[0] = (float)(p1->x + (-tz / len) * 1e6);
        out[1] = p0->y;
        out[2] = (float)(p1->z + (tx / len) * 1e6);
        return;
    }
    // Solves the two equations by determinants. With (x, z) points (-1, 1), (0, 0) and (1, 1), det
    // is -2 and ra = rb = 1, which gives cx = 0 and cz = 1: the centre (0, 1), at distance 1 from
    // all three.
    double ra = 0.5 * (ax * ax + az * az), rb = 0.5 * (bx * bx + bz * bz);
    double cx = (ra * bz - az * rb) / det;
    double cz = (ax * rb - ra * bx) / det;
    out[0] = (float)(p1->x + cx);
    out[1] = p0->y;
    out[2] = (float)(p1->z + cz);
}

// The later slot l replaces the chosen one c among lines crossing equally
// many others.
static bool prune_prefers(const LineSlot *l, const LineSlot *c)
{
    if (l->runs > 0 && c->runs > 0)
        return l->total_span_ticks / l->runs < c->total_span_ticks / c->runs;
    if (l->runs == 0 && c->runs == 0)
        return l->recorded_span_ticks < c->recorded_span_ticks;
    return l->runs > 0;
}

// Thins each first-lap segment holding more than 43 lines by up to two: the line that crosses the
// most others, then the one the eviction rule picks.
void ai_prune_first_lap(void)
{
    if (!pool_present())
        return;
    for (int seg = 0; seg < first_segments(); seg++) {
        LineSlot *slots = track_world.track_timing.line_pool + (size_t)seg * SLOTS;
        int u = 0;
        for (int k = 0; k < SLOTS; k++)
            if (slots[k].point_count > 0)
                u++;
        while (u > 43) {
            int chosen = -1, chosen_m = 0;
            for (int l = 0; l < SLOTS; l++) {
                if (slots[l].point_count < 2 || !slots[l].points)
                    continue;
                int m = 0;
                for (int o = 0; o < SLOTS; o++)
                    if (o != l && slots[o].point_count >= 2 &&
                        ai_polylines_cross(&slots[l], &slots[o]))
                        m++;
                if (m <= 0)
                    continue;
                if (chosen < 0 || m > chosen_m ||
                    (m == chosen_m && prune_prefers(&slots[l], &slots[chosen]))) {
                    chosen = l;
                    chosen_m = m;
                }
            }
            if (chosen >= 0)
                ai_reset_slot(&slots[chosen]);
            // Asked after the first removal, so the same slot cannot be chosen twice and the
            // scores reflect the remaining lines.
            int evict = ai_pick_evict_slot(slots);
            if (evict >= 0)
                ai_reset_slot(&slots[evict]);
            // Lowered by two even if fewer lines went, because either choice may find nothing;
            // this is what guarantees that the loop ends.
            u -= 2;
        }
    }
}

// Bit length of v > 0.
static int bit_length(long long v)
{
    int n = 0;
    while (v > 0) {
        n++;
        v >>= 1;
    }
    return n;
}

// The price of riding a line when building chains; lower is better. Types 0 to 2 rate time and
// reliability with different strictness, while the others ignore time and favour lines with few
// tries.
int ai_line_cost(const LineSlot *slot, int pick_type)
{
    int runs = slot->runs, failures = slot->failures;
    float f = runs + failures > 0 ? (float)failures / (float)(runs + failures) : 0.0f;
    f = phys_clamp(f, 0.0f, 1.0f);
    switch (pick_type) {
    case 0:
    case 1:
        // Fewer than five runs are too few for a mean to count here.
        if (runs <= 4)
            return AI_COST_NONE;
        // Raises the failure share by a seventh, so type 1 shuns unreliable lines slightly more
        // than type 0.
        if (pick_type == 1)
            f = phys_clamp(f * 1.1428572f, 0.0f, 1.0f);
        return slot->total_ticks / runs + (int)((float)AI_FIVE_SECONDS * f);
    case 2:
        if (runs <= 0)
            return AI_COST_NONE;
        // Four times the share, capped at 1: a line failing one try in four already bears the full
        // five seconds.
        f = phys_clamp(f * 4.0f, 0.0f, 1.0f);
        return slot->total_ticks / runs + (int)((float)AI_FIVE_SECONDS * f);
    default: {
        // Cost grows with the logarithm of the tries, a failure weighing as four runs. An untried
        // line costs 0; 3 runs and 1 failure give v = 7, three bits, and so 1000 * (3 + 4) = 7000.
        if ((long long)runs + failures < 6 || (long long)failures <= 4LL * runs) {
            long long v = (long long)runs + 4LL * failures;
            return v <= 0 ? 0 : 1000 * (bit_length(v) + 4);
        }
        // At least six tries with over four failures to each run, such as 2 runs and 9 failures.
        return 100000;
    }
    }
}

namespace {

// Where a line ends: the centre of its final curve, its radius and the
// line's last speed.
struct LineEnd {
    // False for a line of fewer than three points, which has no final curve and therefore leads
    // into no other line.
    bool ok;
    float qx, qz;
    float radius;
    float speed;
};

LineEnd line_end(const LineSlot *a)
{
    LineEnd e{};
    if (!a->points || a->point_count < 3)
        return e;
    const LineSample *p = a->points + a->point_count - 3;
    float q[3];
    ai_circle_center(&p[0], &p[1], &p[2], q);
    e.ok = true;
    e.qx = q[0];
    e.qz = q[2];
    e.radius = sqrtf(ground_distance2(q[0], q[2], p[2].x, p[2].z));
    // The sign of a sample's speed only marks a bike in the air, so the magnitude is taken.
    e.speed = fabsf(p[2].speed);
    return e;
}

// Decides whether a bike leaving one line can go on into b, judging speed, place and direction
// against the circle of the final curve.
bool compatible_end(const LineEnd &e, const LineSlot *b)
{
    if (!e.ok || !b->points || b->point_count < 2)
        return false;
    const LineSample *b0 = &b->points[0], *b1 = &b->points[1];
    // The end may be at most 15 faster than the start of b; arriving slower is accepted.
    if (e.speed > fabsf(b0->speed) + 15.0f)
        return false;
    double dx = (double)b0->x - e.qx, dz = (double)b0->z - e.qz;
    double d1sq = dx * dx + dz * dz;
    // The start of b must lie within 2.5 units of the circle. The lower bound stops at 0, since
    // squaring a negative one would shut out points near the centre of a tight curve.
    double lo = e.radius - 2.5 > 0.0 ? e.radius - 2.5 : 0.0;
    double hi = e.radius + 2.5;
    if (d1sq < lo * lo || d1sq > hi * hi)
        return false;
    double ex = (double)b1->x - e.qx, ez = (double)b1->z - e.qz;
    double d1 = sqrt(d1sq), d2 = sqrt(ex * ex + ez * ez);
    // The first step of b may move at most 2 units towards or away from the centre, so b has to
    // set off roughly along the curve. For a radius of 50, a start at distance 51 passes above,
    // but a second point at 53.5 fails here.
    return fabs(d2 - d1) <= 2.0;
}

// compat[a * 45 + b]: line a of race segment k goes on into line b of k + 1.
void compat_table(bool *compat, int k)
{
    const LineSlot *as = ai_segment_slots(k), *bs = ai_segment_slots(k + 1);
    for (int a = 0; a < SLOTS; a++) {
        // Worked out once for each line a, as it is the same for every b. Without slots on either
        // side the table is all false.
        LineEnd e = as ? line_end(&as[a]) : LineEnd{};
        for (int b = 0; b < SLOTS; b++)
            compat[a * SLOTS + b] = bs && compatible_end(e, &bs[b]);
    }
}

}  // namespace

int ai_lines_compatible(const LineSlot *a, const LineSlot *b)
{
    return compatible_end(line_end(a), b);
}

namespace {

// One more segment for the chains that start with one line: row holds
// their totals by last line i, and a chain ending in line c of the next
// segment continues the chain whose row[i] + cost[i] is the smallest among
// the lines i that lead into c (the first such i on a tie). The lines are
// ordered by that sum once, so that each c takes the first of them that
// leads into it (into[c]: a bit for each line i that does). A chain whose
// sum reaches AI_TOTAL_NONE counts only where no other does, and then the
// last such i in line order continues: what the plain scan over every i
// for every c gives.
static_assert(SLOTS <= 64, "a line's successors fit one mask");
void extend_chains(const int64_t *row, const int *cost, const uint64_t *into, int64_t *out,
                   uint8_t *bp)
{
    int order[SLOTS], n = 0, last[SLOTS], m = 0;
    uint64_t ordered = 0, lasting = 0;
    int64_t sum[SLOTS];
    for (int i = 0; i < SLOTS; i++) {
        // No chain from this starting line reaches line i.
        if (row[i] >= AI_TOTAL_NONE)
            continue;
        sum[i] = row[i] + cost[i];
        if (sum[i] >= AI_TOTAL_NONE) {
            last[m++] = i;
            lasting |= 1ull << i;
            continue;
        }
        // Insertion by (sum, line): stable for equal sums.
        int j = n++;
        while (j > 0 && sum[order[j - 1]] > sum[i]) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = i;
        ordered |= 1ull << i;
    }
    for (int c = 0; c < SLOTS; c++) {
        int64_t best = AI_TOTAL_NONE;
        // Stays 0 when nothing leads into c; the total then says unreachable, which fill_chain
        // checks before it uses the lines.
        int best_i = 0;
        uint64_t from = into[c];
        if (from & ordered) {
            int k = 0;
            // Needs no bound, because the test above ensures that a listed line leads into c.
            while (!((from >> order[k]) & 1))
                k++;
            best_i = order[k];
            best = sum[best_i];
        } else if (from & lasting) {
            int k = m - 1;
            while (!((from >> last[k]) & 1))
                k--;
            best_i = last[k];
            best = sum[best_i];
        }
        // The cost of c itself is not included; it is added when the chain is extended beyond c.
        out[c] = best;
        if (bp)
            bp[c] = (uint8_t)best_i;
    }
}

}  // namespace

// Finds the cheapest chains through count race segments. totals[r * SLOTS + c] is the cost of the
// best chain that starts with line r and leads into line c of the segment after the last. The
// optional backpointers hold, for each step and pair, the line ridden just before c.
void ai_analyze_segments(uint8_t *backpointers, int64_t *totals, int first, int count,
                         int pick_type)
{
    // Set before the early return, so callers then find every chain unreachable.
    for (int i = 0; i < SLOTS * SLOTS; i++)
        totals[i] = AI_TOTAL_NONE;
    if (count <= 0 || !pool_present() || first < 0)
        return;
    bool compat[SLOTS * SLOTS];
    int cost[SLOTS];
    int64_t next[SLOTS * SLOTS];

    const LineSlot *slots = ai_segment_slots(first);
    compat_table(compat, first);
    for (int r = 0; r < SLOTS; r++) {
        cost[r] = ai_line_cost(&slots[r], pick_type);
        for (int b = 0; b < SLOTS; b++)
            if (compat[r * SLOTS + b])
                totals[r * SLOTS + b] = cost[r];
    }
    // In the first step the line before any c is the starting line itself.
    if (backpointers)
        for (int r = 0; r < SLOTS; r++)
            memset(backpointers + (size_t)r * SLOTS, r, SLOTS);

    for (int k = 1; k < count; k++) {
        slots = ai_segment_slots(first + k);
        compat_table(compat, first + k);
        for (int i = 0; i < SLOTS; i++)
            cost[i] = ai_line_cost(&slots[i], pick_type);
        // Turns the table round into one mask for each successor, which is the same for all
        // starting lines and so is built once per segment.
        uint64_t into[SLOTS] = {};
        for (int i = 0; i < SLOTS; i++)
            for (int c = 0; c < SLOTS; c++)
                if (compat[i * SLOTS + c])
                    into[c] |= 1ull << i;
        uint8_t *bp = backpointers ? backpointers + (size_t)k * SLOTS * SLOTS : nullptr;
        for (int r = 0; r < SLOTS; r++)
            extend_chains(totals + r * SLOTS, cost, into, next + r * SLOTS,
                          bp ? bp + r * SLOTS : nullptr);
        // The new rows go through a second array, since every entry of a row depends on the whole
        // old row.
        memcpy(totals, next, sizeof next);
    }
}

// Table entries of count race segments from first along the chain that
// starts with slot r and reaches slot c after the last one.
static void fill_chain(int *table, const uint8_t *bp, const int64_t *totals, int first,
                       int count, int r, int c)
{
    bool reachable = totals[r * SLOTS + c] < AI_TOTAL_NONE;
    for (int k = count - 1; k >= 0; k--) {
        // Walks back from the end: each step looks up the line ridden before c, and that line
        // becomes the c of the step before.
        int i = k == 0 ? r : bp[((size_t)k * SLOTS + r) * SLOTS + c];
        int seg = ai_map_segment(first + k);
        const LineSlot *slot = ai_segment_slots(first + k);
        // A table entry of 0 means no line. Lines with fewer than five runs are left out even when
        // the chain passes through them.
        table[seg] = reachable && slot[i].runs >= 5 ? slot[i].id : 0;
        c = i;
    }
}

// Fills one id for each pool segment, the normal lap first: its closed chain fixes the line b that
// the first lap then has to lead into.
void ai_best_lap_lines(int *table, int pick_type)
{
    int s1 = first_segments(), sN = normal_segments();
    int S = ai_segment_count();
    if (!table || S <= 0)
        return;
    for (int i = 0; i < S; i++)
        table[i] = 0;
    int longest = s1 > sN ? s1 : sN;
    if (longest <= 0)
        return;
    // Sized for the longer lap, because both analyses use the same buffer one after the other.
    uint8_t *bp = (uint8_t *)util_xmalloc((size_t)longest * SLOTS * SLOTS);
    int64_t totals[SLOTS * SLOTS];

    int b = 0;
    int64_t normal_total = AI_TOTAL_NONE;
    if (sN > 0) {
        ai_analyze_segments(bp, totals, s1, sN, pick_type);
        // The segment after a normal lap is that lap's first one again, so only a chain that leads
        // back into its own starting line can be ridden lap after lap. Those chains are on the
        // diagonal.
        for (int k = 0; k < SLOTS; k++)
            if (totals[k * SLOTS + k] < normal_total) {
                normal_total = totals[k * SLOTS + k];
                b = k;
            }
        fill_chain(table, bp, totals, s1, sN, b, b);
    }
    int64_t first_total = AI_TOTAL_NONE;
    if (s1 > 0) {
        ai_analyze_segments(bp, totals, 0, s1, pick_type);
        int m = 0;
        // Only column b counts here, so that the first lap ends where the repeated lap begins.
        for (int k = 0; k < SLOTS; k++)
            if (totals[k * SLOTS + b] < first_total) {
                first_total = totals[k * SLOTS + b];
                m = k;
            }
        fill_chain(table, bp, totals, 0, s1, m, b);
    }
    free(bp);
    if (verbose()) {
        qwil_log("First lap: %f\n", (double)first_total * TICK_SECONDS);
        qwil_log("Normal lap: %f\n", (double)normal_total * TICK_SECONDS);
    }
}

void ai_analyze_lines(void)
{
    if (!pool_present())
        return;
    for (int t = 0; t < LINE_PICK_TYPES; t++)
        ai_best_lap_lines(track_world.track_timing.line_pick_tables[t], t);
}

// Pruning has to come first, or the tables could hold ids of lines that are then removed.
void ai_prepare_lines(void)
{
    ai_prune_first_lap();
    ai_analyze_lines();
}

// Records a human rider's path at regular ticks and, for any rider, handles a new fall, charging
// it to the lines a robot was using.
void ai_progress_sample(BikeObject *bike)
{
    int tick = phys_race.tick;
    RobotRider *r = ai_rider(bike);
    // The mask picks every AI_SAMPLE_TICKS-th tick, which holds only for a power of two.
    if (r->personality == 0 && (tick & (AI_SAMPLE_TICKS - 1)) == 0 && pool_present()) {
        dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
        const dReal *p = dBodyGetPosition(frame);
        const dReal *v = dBodyGetLinearVel(frame);
        LineSample s;
        s.x = (float)p[0];
        s.y = (float)p[1];
        s.z = (float)p[2];
        s.speed = (float)sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Neither wheel touches, so the speed is stored negative as the mark of an airborne
        // sample.
        if (bike->front_contact.depth <= 0.0f && bike->rear_contact.depth <= 0.0f)
            s.speed = copysignf(s.speed, -1.0f);
        s.lean = phys_lean_angle(frame);
        // Segments alternate between the two buffers, so the previous segment's path survives
        // until the next switch point, where it is submitted.
        DynArray *buffer = &r->path_samples[ai_passage_segment(bike->gates_passed) & 1];
        util_array_append(buffer, &s);
    }

    if (bike->down_mark == 1) {
        // Moves the mark on so that one fall is handled once, not on every tick.
        bike->down_mark = 2;
        if (r->personality != 0 && pool_present()) {
            int g = bike->gates_passed;
            charge_failure(bike, ai_passage_segment(g));
            if (g > 0) {
                int t = passage_tick(bike, g - 1);
                // A fall less than a second after the last passage may stem from the segment
                // before, so that line is charged too. If both passages belong to one segment, the
                // second charge finds its entry cleared and does nothing.
                if (t != -1 && (float)(tick - t) * TICK_SECONDS < 1.0f)
                    charge_failure(bike, ai_passage_segment(g - 1));
            }
            // The remaining lines are forgotten, so no later switch point credits a line from
            // before the fall.
            memset(r->line_ids, 0, sizeof r->line_ids);
        }
    }
}

// Marks the buffer now being filled; ai_submit_path then refuses the path, and ai_switch_point
// clears the mark when the buffer is used again.
void ai_spoil_path(BikeObject *bike)
{
    ai_rider(bike)->path_spoiled |= 1 << (ai_passage_segment(bike->gates_passed) & 1);
}

void ai_switch_point(BikeObject *bike, int passage, int offset)
{
    RobotRider *r = ai_rider(bike);
    if (r->personality == 0) {
        // The submission must precede the clearing below: when the segment number goes up by one,
        // the buffer to be cleared is the very one that ai_submit_path reads.
        if (offset == 0)
            ai_submit_path(bike, passage);
        int b = ai_passage_segment(passage + 1) & 1;
        r->path_samples[b].count = 0;
        r->path_spoiled &= ~(1 << b);
    } else {
        ai_count_robot_run(bike, passage);
    }
}

// Offers a human's path through segment s - 1 to the pool, one segment late, so that its time also
// covers how well the rider got through the segment that followed.
void ai_submit_path(BikeObject *bike, int passage)
{
    int s = ai_passage_segment(passage);
    if (s <= 0 || !pool_present())
        return;
    // The path runs from g0 to g1, and g2 is the switch point just passed. Ticks 1000, 1300 and
    // 1700 give A = 300 for the segment and B = 700 for the span.
    int g2 = passage, g1 = previous_switch_point(g2), g0 = previous_switch_point(g1);
    if (!ticks_present(bike, g0, g2))
        return;
    int A = passage_tick(bike, g1) - passage_tick(bike, g0);
    int B = passage_tick(bike, g2) - passage_tick(bike, g0);
    int b = (s - 1) & 1;
    const RobotRider *r = ai_rider(bike);
    const DynArray *path = &r->path_samples[b];
    int seg = ai_map_segment(s - 1);
    LineSlot *slots = ai_segment_slots(s - 1);
    const LineSample *samples = (const LineSample *)path->data;

    if (path->count <= 0 || !samples || (r->path_spoiled & (1 << b))) {
        if (verbose())
            qwil_log("auto pilot: %d canceled\n", seg);
        return;
    }
    for (int k = 0; k < SLOTS; k++) {
        const LineSlot *l = &slots[k];
        if (!slot_used(l) || l->point_count != path->count)
            continue;
        bool same = true;
        for (int i = 0; i < l->point_count && same; i++) {
            const LineSample *p = &l->points[i], *q = &samples[i];
            float dx = p->x - q->x, dy = p->y - q->y, dz = p->z - q->z;
            // Matching samples are at most 1/16 apart in speed and in distance, 0.00390625 being
            // 1/16 squared.
            same = fabsf(p->speed - q->speed) <= 0.0625f &&
                   dx * dx + dy * dy + dz * dz <= 0.00390625f;
        }
        if (same) {
            if (verbose())
                qwil_log("auto pilot: %d rejected (duplicate)\n", seg);
            return;
        }
    }
    int target = -1;
    for (int k = 0; k < SLOTS && target < 0; k++)
        if (!slot_used(&slots[k]))
            target = k;
    if (target < 0)
        target = ai_pick_evict_slot(slots);
    // The left side is the score the new path would get as an untested line; a span of 700 scores
    // 875. It must not be worse than the line it replaces, and an equal score is accepted.
    if (target < 0 || 5LL * B / 4 > ai_slot_score(&slots[target])) {
        if (verbose())
            qwil_log("auto pilot: %d rejected (too slow)\n", seg);
        return;
    }
    LineSlot *l = &slots[target];
    if (verbose()) {
        // Logged before the reset, which wipes the old line's statistics.
        double mean = l->runs > 0 ? (double)(l->total_ticks / l->runs) * TICK_SECONDS : 0.0;
        double span = l->runs > 0 ? (double)(l->total_span_ticks / l->runs) * TICK_SECONDS : 0.0;
        qwil_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f "
                 "%f)\n",
                 seg, (double)l->recorded_ticks * TICK_SECONDS,
                 (double)l->recorded_span_ticks * TICK_SECONDS, l->runs, l->failures, mean, span,
                 (double)A * TICK_SECONDS, (double)B * TICK_SECONDS);
    }
    // The slot needs its own copy, as the rider's buffer is soon refilled.
    LineSample *copy = (LineSample *)util_xmalloc(sizeof(LineSample) * (size_t)path->count);
    memcpy(copy, samples, sizeof(LineSample) * (size_t)path->count);
    ai_reset_slot(l);
    l->points = copy;
    l->point_count = path->count;
    l->recorded_ticks = A;
    l->recorded_span_ticks = B;
    // The new id cuts the tie to robots still riding the replaced line, whose results must not
    // count for this one.
    l->id = ++ai_robots.next_line_id;
}

// Judges a robot at a switch point. If it is still near its line, the line of segment s - 1 gets a
// run with its times; otherwise the line of segment s gets a failure.
void ai_count_robot_run(BikeObject *bike, int passage)
{
    int s = ai_passage_segment(passage);
    if (s <= 0 || !pool_present())
        return;
    RobotRider *r = ai_rider(bike);
    const DynArray *line = &r->robot_line;
    bool on_line = false;
    if (line->count > 0 && line->data) {
        const LineSample *pts = (const LineSample *)line->data;
        int n = line->count;
        int p = (int)ai_path_progress(bike);
        // Limits the index at both ends, as p - 1 is -1 at the start of the line.
        auto at = [&](int i) { return &pts[i < 0 ? 0 : (i >= n ? n - 1 : i)]; };
        const LineSample *a = at(p - 1), *b = at(p);
        dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
        const dReal *pos = dBodyGetPosition(frame);
        const dReal *vel = dBodyGetLinearVel(frame);
        float px = (float)pos[0], pz = (float)pos[2];
        float v = (float)sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
        float dx = b->x - a->x, dz = b->z - a->z;
        float len2 = dx * dx + dz * dz;
        float off2;
        if (len2 > 0.0f) {
            // The cross product squared over the squared length is the squared distance from the
            // line through a and b. With a at (0, 0), b at (0, 10) and the bike at (3, 5), it is
            // 900 / 100 = 9, within the limit of 16.
            float cross = (px - a->x) * dz - (pz - a->z) * dx;
            off2 = cross * cross / len2;
        } else {
            off2 = ground_distance2(px, pz, a->x, a->z);
        }
        // At most 4 units off the line and not much faster than it: at speed 32 one of the two
        // samples must show at least 30. Being slower does not matter here.
        on_line = off2 <= 16.0f &&
                  (0.9375f * v <= fabsf(a->speed) || 0.9375f * v <= fabsf(b->speed));
    }
    if (on_line) {
        int g2 = passage, g1 = previous_switch_point(g2), g0 = previous_switch_point(g1);
        bool gap = false;
        // A passage skipped after g0 and up to g1 means the robot cut part of the segment, which
        // is treated like leaving the line.
        for (int k = g0 + 1; k <= g1; k++)
            if (k >= 0 && passage_tick(bike, k) == -1)
                gap = true;
        if (!gap) {
            // If only a later tick or that of g0 is missing, the times are unknown, so the line
            // gets neither a run nor a failure.
            if (ticks_present(bike, g0, g2)) {
                int A = passage_tick(bike, g1) - passage_tick(bike, g0);
                int B = passage_tick(bike, g2) - passage_tick(bike, g0);
                LineSlot *l = slot_with_id(s - 1, r->line_ids[(s - 1) & 3]);
                if (l) {
                    l->runs = add_capped(l->runs, 1);
                    if (A < l->min_ticks)
                        l->min_ticks = A;
                    if (B < l->min_span_ticks)
                        l->min_span_ticks = B;
                    l->total_ticks = add_capped(l->total_ticks, A);
                    l->total_span_ticks = add_capped(l->total_span_ticks, B);
                }
            }
            return;
        }
    }
    LineSlot *l = slot_with_id(s, r->line_ids[s & 3]);
    if (l)
        l->failures = add_capped(l->failures, 1);
    // Off its line, the robot no longer shows what its other noted lines are worth, so they are
    // dropped uncharged.
    memset(r->line_ids, 0, sizeof r->line_ids);
}

// Slows a robot down after the finish by lowering the speeds in its own copy of the line; the
// pool's line is not changed.
void ai_finish_slowdown(BikeObject *bike)
{
    DynArray *line = &ai_rider(bike)->robot_line;
    int n = line->count;
    if (n <= 0 || !line->data)
        return;
    int p = (int)ai_path_progress(bike);
    if (p < 0)
        p = 0;
    LineSample *pts = (LineSample *)line->data;
    // The factor falls from 1 at p towards a quarter at the end. With n = 10 and p = 6, samples 6
    // to 9 get 1, 0.8125, 0.625 and 0.4375. If p has reached n, the loop does not run and nothing
    // is divided by zero.
    for (int i = p; i < n; i++)
        pts[i].speed *= 0.25f + 0.75f * (float)(n - i) / (float)(n - p);
}

// Clears the noted lines of every bike that touched another in this tick, so that a collision
// counts neither for nor against the lines being ridden.
void ai_void_contact_runs(void)
{
    int tick = phys_race.tick;
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (bike && bike->last_bike_contact_tick == tick) {
            RobotRider *r = ai_rider(bike);
            memset(r->line_ids, 0, sizeof r->line_ids);
        }
    }
}
