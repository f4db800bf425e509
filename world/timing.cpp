// Timing gates and lap sequences: the "timing_gates" reader and writer, the
// start-gate table and its gate objects, and the robot line pool that the
// switch points of the lap sequences cut into segments.
#include "world/timing.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "core/util.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

// Reading first discards the old tables, then parses the text into locals and publishes them to
// track_world only once both laps prove usable, so a rejected file leaves the timing zeroed. Start
// gates are stored as they are read and survive such a rejection. The switch-point totals found
// while reading size the line pool, bound its release and let passed gates be turned into a
// segment number without walking whole laps. Saving writes the sections in the order the reader
// expects them.
static const float PI_F = 3.14159265358979f;

float track_timing_wrap_angle(float a)
{
    if (!isfinite(a))
        return 0.0f;
    // In-range angles return untouched, so exactly pi stays pi; the formula below would turn it
    // into -pi.
    if (a >= -PI_F && a <= PI_F)
        return a;
    // Counts turns from -pi and keeps the fraction: 3pi/2 gives t = 1.25, then 0.25 of a turn, so
    // -pi/2.
    float t = (a + PI_F) / (2.0f * PI_F);
    return (t - floorf(t)) * (2.0f * PI_F) - PI_F;
}

// An entry stays on its side of the flag, so switch points counted on raw entries still hold for
// the stored sequence. With 5 checkpoints, 100007 becomes 100004 and 7 becomes 4.
int track_timing_normalise_entry(int entry, int count)
{
    if (entry < 0)
        return 0;
    int flag = entry >= AI_SWITCH_POINT_FLAG ? AI_SWITCH_POINT_FLAG : 0;
    int index = entry % AI_SWITCH_POINT_FLAG;
    if (index > count - 1)
        index = count - 1;
    // Reached when count is 0 or less, where the clamp above gives a negative index.
    if (index < 0)
        index = 0;
    return flag + index;
}

void track_timing_free(void)
{
    // The slot count comes from the switch-point totals, so the samples must go before the pool
    // itself and before the memset clears those totals.
    if (track_world.track_timing.line_pool) {
        int slots = (track_world.track_timing.first_lap_switch_points +
                     track_world.track_timing.normal_lap_switch_points) *
                    LINE_SLOTS_PER_SEGMENT;
        for (int i = 0; i < slots; i++)
            free(track_world.track_timing.line_pool[i].points);
    }
    free(track_world.track_timing.checkpoints);
    free(track_world.track_timing.lap_sequence);
    free(track_world.track_timing.line_pool);
    // The pick tables share one block, and entry 0 points at its start.
    free(track_world.track_timing.line_pick_tables[0]);
    // Clears pointers and counts together, so a second call frees nothing twice and readers see a
    // track without timing.
    memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
}

// Reads whitespace-separated lap entries until one does not match; keeps
// the first TIMING_MAX_LAP_ENTRIES and drops the rest with a warning.
// Returns the number kept; *switch_points counts the entries below the flag.
static int read_lap(Stream *s, const char *file, const char *lap, int *entries, int *switch_points)
{
    int n = 0;
    int dropped = 0;
    *switch_points = 0;
    int v;
    while (fs_scanf(s, "%d", &v) == 1) {
        // Surplus entries are still consumed, so the scan stops at the next section's heading.
        // They add nothing to the switch points, which must match the entries kept.
        if (n >= TIMING_MAX_LAP_ENTRIES) {
            dropped++;
            continue;
        }
        entries[n++] = v;
        if (v < AI_SWITCH_POINT_FLAG)
            (*switch_points)++;
    }
    if (dropped)
        msg_print("Warning: %.900s: %s has more than %d entries; %d ignored\n", file, lap,
                  TIMING_MAX_LAP_ENTRIES, dropped);
    return n;
}

// Gives a newly allocated slot its unused state; the NULL points let track_timing_free pass over
// every slot, filled or not.
static void reset_line_slot(LineSlot *slot)
{
    slot->points = NULL;
    slot->point_count = 0;
    slot->recorded_ticks = LINE_NO_TIME;
    slot->recorded_span_ticks = LINE_NO_TIME;
    slot->runs = 0;
    slot->min_ticks = LINE_NO_TIME;
    slot->min_span_ticks = LINE_NO_TIME;
    slot->total_ticks = 0;
    slot->total_span_ticks = 0;
    slot->failures = 0;
    slot->last_picked = LINE_NEVER_PICKED;
    slot->id = 0;
}

// Appends to the table, so the caller must zero its count first. A surplus gate gets neither an
// entry nor an object.
static void read_start_gates(Stream *s, const char *file)
{
    float x, y, z, a;
    int dropped = 0;
    track_hold_found_maps();
    while (fs_scanf(s, " [ %f %f %f ] %f ", &x, &y, &z, &a) == 4) {
        if (track_world.start_gates.count >= START_GATE_COUNT) {
            dropped++;
            continue;
        }
        a = track_timing_wrap_angle(a);
        int g = track_world.start_gates.count++;
        track_world.start_gates.x[g] = x;
        track_world.start_gates.y[g] = y;
        track_world.start_gates.z[g] = z;
        track_world.start_gates.angle[g] = a;
        track_world.start_gates.drop[g] = 0.0f;
        // The object stands 3 units ahead of the gate position, along the riders' facing (-sin,
        // -cos): at angle 0 it is at z - 3.
        track_world.start_gates.object[g] = track_add_statue(x - 3.0f * sinf(a), y,
                                                             z - 3.0f * cosf(a), a, "@startgate.qx",
                                                             "@startgate.ppm", "@startgate.shp");
    }
    track_release_found_maps();
    if (dropped)
        msg_print("Warning: %.900s: more than %d start gates; %d ignored\n", file,
                  START_GATE_COUNT, dropped);
}

void track_read_timing_gates(const char *name)
{
    // Must precede every early return, so that a missing or short file cannot leave the previous
    // track's timing in place.
    track_timing_free();
    track_world.start_gates.count = 0;

    Stream *s = fs_open(name, "rb");
    if (!s)
        return;
    fs_limit(s, FS_TEXT_MAX_BYTES);

    char token[81];
    if (fs_scanf(s, " %80s", token) != 1) {
        fs_close(s);
        return;
    }
    // This section is optional: without it the token already holds the next heading and goes
    // straight to the check below.
    if (strcmp(token, "startinggate:") == 0) {
        read_start_gates(s, name);
        if (fs_scanf(s, " %80s", token) != 1)
            token[0] = 0;
    }
    if (strcmp(token, "checkpoints:") != 0) {
        fs_close(s);
        return;
    }

    Checkpoint *gates = (Checkpoint *)util_xmalloc(sizeof(Checkpoint) * TIMING_MAX_CHECKPOINTS);
    int count = 0;
    int dropped = 0;
    Checkpoint c;
    memset(&c, 0, sizeof c);
    // A record counts only with all seven numbers; a partial one ends the list and is never copied
    // from c.
    while (fs_scanf(s, "%f [ %f %f %f ] [ %f %f %f ] ", &c.radius, &c.x, &c.y, &c.z, &c.nx,
                    &c.ny, &c.nz) == 7) {
        if (count >= TIMING_MAX_CHECKPOINTS) {
            dropped++;
            continue;
        }
        c.lit = 0;
        gates[count++] = c;
    }
    if (dropped)
        msg_print("Warning: %.900s: more than %d checkpoints; %d ignored\n", name,
                  TIMING_MAX_CHECKPOINTS, dropped);

    int first[TIMING_MAX_LAP_ENTRIES];
    int normal[TIMING_MAX_LAP_ENTRIES];
    int first_length = 0, normal_length = 0;
    int first_switch = 0, normal_switch = 0;
    if (fs_scanf(s, " %80s", token) != 1)
        token[0] = 0;
    if (strcmp(token, "firstlap:") == 0) {
        first_length = read_lap(s, name, "the first lap", first, &first_switch);
        if (fs_scanf(s, " %80s", token) != 1)
            token[0] = 0;
    }
    if (strcmp(token, "normallap:") == 0)
        normal_length = read_lap(s, name, "the normal lap", normal, &normal_switch);
    fs_close(s);

    // Both laps need an entry and a switch point: track_switch_points_passed divides by the normal
    // lap's length, and the pool is sized by the switch points.
    if (count < 1 || first_length < 1 || normal_length < 1 || first_switch < 1 ||
        normal_switch < 1) {
        free(gates);
        return;
    }

    // The normal lap starts at index first_length. Entries are normalised only here because the
    // clamp needs the final checkpoint count.
    int *sequence = (int *)util_xmalloc(sizeof(int) * (size_t)(first_length + normal_length));
    for (int i = 0; i < first_length; i++)
        sequence[i] = track_timing_normalise_entry(first[i], count);
    for (int i = 0; i < normal_length; i++)
        sequence[first_length + i] = track_timing_normalise_entry(normal[i], count);

    // One segment per switch point: 2 in the first lap and 3 in the normal lap make 5 segments, or
    // 225 slots.
    int segments = first_switch + normal_switch;
    LineSlot *pool =
        (LineSlot *)util_xmalloc(sizeof(LineSlot) * (size_t)segments * LINE_SLOTS_PER_SEGMENT);
    for (int i = 0; i < segments * LINE_SLOTS_PER_SEGMENT; i++)
        reset_line_slot(&pool[i]);
    int *tables = (int *)util_xmalloc(sizeof(int) * (size_t)segments * LINE_PICK_TYPES);
    memset(tables, 0, sizeof(int) * (size_t)segments * LINE_PICK_TYPES);

    track_world.track_timing.checkpoints = gates;
    track_world.track_timing.checkpoint_count = count;
    track_world.track_timing.lap_sequence = sequence;
    track_world.track_timing.line_pool = pool;
    // Table t begins t * segments ints into the block; with 5 segments they start at 0, 5 and 10.
    for (int t = 0; t < LINE_PICK_TYPES; t++)
        track_world.track_timing.line_pick_tables[t] = tables + (size_t)t * segments;
    track_world.track_timing.line_pool_state = 0;
    track_world.track_timing.first_lap_length = first_length;
    track_world.track_timing.normal_lap_length = normal_length;
    track_world.track_timing.first_lap_switch_points = first_switch;
    track_world.track_timing.normal_lap_switch_points = normal_switch;

    if (runtime_settings.verbose >= 1)
        qwil_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n", count,
                 first_length, normal_length);
}

// Empty sections are left out along with their headings. Lap entries are written with their flag,
// so a reload finds the same switch points.
int track_save_timing_gates(void)
{
    Stream *s = track_create_file("timing_gates");
    if (!s)
        return 0;
    if (track_world.start_gates.count > 0) {
        fs_printf(s, "startinggate:\n");
        for (int g = 0; g < track_world.start_gates.count && g < START_GATE_COUNT; g++) {
            fs_printf(s, "[%f %f %f]", track_world.start_gates.x[g], track_world.start_gates.y[g],
                      track_world.start_gates.z[g]);
            fs_printf(s, " %f\n", track_world.start_gates.angle[g]);
        }
    }
    const TrackTiming *t = &track_world.track_timing;
    if (t->checkpoint_count > 0) {
        fs_printf(s, "checkpoints:\n");
        for (int i = 0; i < t->checkpoint_count; i++) {
            const Checkpoint *c = &t->checkpoints[i];
            fs_printf(s, "%f ", c->radius);
            fs_printf(s, "[%f %f %f]", c->x, c->y, c->z);
            fs_printf(s, " ");
            fs_printf(s, "[%f %f %f]", c->nx, c->ny, c->nz);
            fs_printf(s, "\n");
        }
    }
    if (t->first_lap_length > 0) {
        fs_printf(s, "firstlap:\n");
        for (int i = 0; i < t->first_lap_length; i++)
            fs_printf(s, "%d ", t->lap_sequence[i]);
        fs_printf(s, "\n");
    }
    if (t->normal_lap_length > 0) {
        fs_printf(s, "normallap:\n");
        // The normal lap lies behind the first lap's entries in the shared array.
        for (int i = 0; i < t->normal_lap_length; i++)
            fs_printf(s, "%d ", t->lap_sequence[t->first_lap_length + i]);
        fs_printf(s, "\n");
    }
    fs_close(s);
    return 1;
}

// Switch points among the first n entries of the lap starting at entries.
static int switch_points_in(const int *entries, int n)
{
    int k = 0;
    for (int i = 0; i < n; i++)
        if (entries[i] < AI_SWITCH_POINT_FLAG)
            k++;
    return k;
}

// Adds the first lap's total, the whole normal laps and the part of the current one. With a first
// lap of 4 and a normal lap of 3, n = 11 leaves 7: two full laps and one further entry.
int track_switch_points_passed(int n)
{
    const TrackTiming *t = &track_world.track_timing;
    int f = t->first_lap_length;
    int laps = t->normal_lap_length;
    // The test on laps also keeps the division and remainder below from dividing by zero.
    if (n <= 0 || t->checkpoint_count <= 0 || !t->lap_sequence || laps <= 0)
        return 0;
    // At n == f the first lap is complete, and the formula below yields exactly its total.
    if (n < f)
        return switch_points_in(t->lap_sequence, n);
    int rest = n - f;
    return t->first_lap_switch_points + (rest / laps) * t->normal_lap_switch_points +
           switch_points_in(t->lap_sequence + f, rest % laps);
}
