// Standings, final results with course-cutting penalties, "results.txt",
// the points-series finishing order and the overdue test.

#include "race/standings.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

// Ranks the riders while they race, decides when the race is over and produces the final order.
// race_update_standings is the driver: it rebuilds standings, fixes the halfway and final laps
// and, once each rider is done, computes final_results, writes the results file and calls
// race_series_store_event. Penalties for missed passages compare a rider with the field through
// race_avg_split_ticks, which reads standings, so that table must be current before final_results
// is made. After race_state.finished is set, standings stays as it was.
StandingEntry standings[160];
int standings_count = 0;
StandingEntry final_results[160];
int final_results_count = 0;
float off_course_scale = OFF_COURSE_SCALE_DEFAULT;
float off_course_bias = OFF_COURSE_BIAS_DEFAULT;

namespace {

constexpr int ONE_SECOND_TICKS = (int)(1.0f / TICK_SECONDS);
// Stands in for the average when no rider has a complete time over a stretch.
constexpr int DEFAULT_SPLIT_TICKS = (int)(60.0f / TICK_SECONDS);

// Tick of passage i, 0 for a negative index.
int tick_or_zero(const BikeObject *bike, int i)
{
    return i < 0 ? 0 : race_bike_gate_tick(bike, i);
}

// One entry per slot with a bike, in slot order, then sorted.
int build_entries(StandingEntry *out)
{
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *bike = race_bikes[s];
        if (!bike)
            continue;
        int g = bike->gates_passed;
        int t = g > 0 ? race_bike_gate_tick(bike, g - 1) : 0;
        out[n].slot = s;
        out[n].gates = g;
        // A rider without a passage, or whose last passage has no tick, is entered with tick 0.
        out[n].last_tick = t < 0 ? 0 : t;
        n++;
    }
    util_heapsort(out, n, (int)sizeof(StandingEntry), race_cmp_standing);
    return n;
}

bool spectating()
{
    // RACE_SLOTS lies one past the last slot index, so as an entry it names no slot.
    return race_net.online && race_net.race_entry == RACE_SLOTS;
}

// The local placeholder of a spectator, left out of the field's figures.
bool is_placeholder(int slot)
{
    return spectating() && race_slot_kind(slot) == SLOT_LOCAL;
}

bool silent_a_second(int slot)
{
    return (float)(phys_race.tick - race_net.last_state_tick[slot]) * TICK_SECONDS >= 1.0f;
}

// A rider's time over from..to, when every passage of it has a tick.
bool stretch_ticks(const BikeObject *bike, int from, int to, long long *out)
{
    // A tick of -1 marks a missed passage, and one at either end or in between rules the stretch
    // out. A from of -1 means the start, taken as tick 0.
    int a = tick_or_zero(bike, from);
    int b = tick_or_zero(bike, to);
    if (a == -1 || b == -1)
        return false;
    for (int i = from + 1; i < to; i++)
        if (tick_or_zero(bike, i) == -1)
            return false;
    if (b - a < 0)
        return false;
    *out = b - a;
    return true;
}

// A lap runs from the end passage of the lap before to its own, so lap must be at least 2. The 0
// for a missed end is read as "no time" by race_best_lap.
int lap_ticks(const BikeObject *bike, int lap)
{
    int a = race_bike_gate_tick(bike, race_lap_end_passage(lap - 1));
    int b = race_bike_gate_tick(bike, race_lap_end_passage(lap));
    if (a == -1 || b == -1)
        return 0;
    return b - a;
}

void compute_final_results()
{
    final_results_count = build_entries(final_results);
    int F = track_world.track_timing.first_lap_length,
        N = track_world.track_timing.normal_lap_length;
    for (int r = 0; r < final_results_count; r++) {
        StandingEntry *e = &final_results[r];
        const BikeObject *bike = race_bikes[e->slot];
        // The average behind the penalty comes from standings, not from the table being changed
        // here, so the order of the riders in this loop does not matter.
        int p = race_cut_penalty_ticks(bike);
        int L = 0;
        if (race_best_lap(bike, &L) && L < p) {
            // Whole laps come off first, never below the first lap.
            do {
                // With F = 10, N = 8, 34 gates, a best lap of 1000 ticks and a penalty of 2500,
                // two rounds leave 18 gates and 500 ticks, which are then added to last_tick. The
                // bike's own count is not touched.
                if (e->gates <= F || e->gates - N < F)
                    break;
                p -= L;
                e->gates -= N;
            } while (L < p);
        }
        e->last_tick += p;
    }
    // Sorted again because the penalties changed both gates and last_tick.
    util_heapsort(final_results, final_results_count, (int)sizeof(StandingEntry),
                  race_cmp_standing);
}

void print_time_ms(Stream *s, int ms)
{
    // 83456 ms prints as "  1:23.456", ten characters wide like the heading's time columns.
    fs_printf(s, "%3d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
}

}  // namespace

// More gates come first, then the earlier last passage. Slots are unique within a table, so no two
// entries compare equal and the result does not hang on the sort being stable.
int race_cmp_standing(const void *a, const void *b)
{
    const StandingEntry *x = (const StandingEntry *)a, *y = (const StandingEntry *)b;
    if (x->gates != y->gates)
        return y->gates - x->gates;
    if (x->last_tick != y->last_tick)
        return x->last_tick - y->last_tick;
    return x->slot - y->slot;
}

float race_frame_speed(const BikeObject *bike)
{
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    return sqrtf((float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// The elements are pointers to bikes, not entries, hence the extra indirection. Fastest first.
int race_cmp_speed_desc(const void *a, const void *b)
{
    float sa = race_frame_speed(*(BikeObject *const *)a);
    float sb = race_frame_speed(*(BikeObject *const *)b);
    if (sa < sb)
        return 1;
    if (sa > sb)
        return -1;
    return 0;
}

// Mean time of the field between two passages, each rider counting once. A stretch starting in the
// first lap exists once per rider; a later one recurs every N passages and is looked up in each
// normal lap.
int race_avg_split_ticks(int from, int to)
{
    int F = track_world.track_timing.first_lap_length,
        N = track_world.track_timing.normal_lap_length;
    long long sum = 0;
    int count = 0;
    for (int r = 0; r < standings_count; r++) {
        const BikeObject *bike = race_slot_bike(standings[r].slot);
        if (!bike || is_placeholder(standings[r].slot))
            continue;
        long long t;
        if (from < F) {
            if (stretch_ticks(bike, from, to, &t)) {
                sum += t;
                count++;
            }
        } else if (N > 0) {
            long long lap_sum = 0;
            int laps = 0;
            // With F = 10, N = 8, from 20 and to 22, start takes 12, 20, 28 and so on, as long as
            // the rider has reached the end of the stretch.
            for (int start = F + (from - F) % N; start + (to - from) < bike->gates_passed;
                 start += N) {
                if (stretch_ticks(bike, start, start + (to - from), &t)) {
                    lap_sum += t;
                    laps++;
                }
            }
            if (laps > 0) {
                // Averaged per rider first: laps of 100, 110 and 120 against one of 130 give (110
                // + 130) / 2 = 120, not 115.
                sum += lap_sum / laps;
                count++;
            }
        }
    }
    return count > 0 ? (int)(sum / count) : DEFAULT_SPLIT_TICKS;
}

// Ticks a rider gained by missing passages. Each gap is closed at the next passage with a tick,
// where the time taken is compared with the field's average plus one second. Missed passages with
// no timed one after them add nothing.
int race_cut_penalty_ticks(const BikeObject *bike)
{
    // t_last starts at 0 to match tick_or_zero, which gives the start as tick 0 when the very
    // first passages were missed.
    int p = 0, t_last = 0, skipped = 0;
    for (int i = 0; i < bike->gates_passed; i++) {
        int t = race_bike_gate_tick(bike, i);
        if (t == -1) {
            skipped++;
            continue;
        }
        if (skipped > 0) {
            // For ticks {100, -1, -1, 400} the gap closes at i = 3 with skipped = 2, so the
            // stretch is 0 to 3. If the field needs 900 ticks, the actual 300 cost 600 plus one
            // second.
            int expected = race_avg_split_ticks(i - skipped - 1, i) + ONE_SECOND_TICKS;
            int actual = t - t_last;
            if (actual < expected)
                p += expected - actual;
            skipped = 0;
        }
        t_last = t;
    }
    return p;
}

int race_best_lap(const BikeObject *bike, int *ticks)
{
    int best = 0, best_ticks = 0;
    int done = race_bike_laps_done(bike);
    // The first lap is left out. On equal times the earlier lap stays the best; a return of 0
    // means there is no timed lap.
    for (int n = 2; n <= done; n++) {
        int t = lap_ticks(bike, n);
        if (t > 0 && (best == 0 || t < best_ticks)) {
            best = n;
            best_ticks = t;
        }
    }
    if (ticks)
        *ticks = best_ticks;
    return best;
}

void race_write_results(Stream *s, long date)
{
    fs_printf(s, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n",
              (double)((float)race_state.length_ticks * TICK_SECONDS), race_state.laps,
              track_world.track_folder ? track_world.track_folder : "", date);
    fs_printf(s, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
              "BLap", "Best Time");
    for (int r = 0; r < final_results_count; r++) {
        const StandingEntry *e = &final_results[r];
        BikeObject *bike = race_bikes[e->slot];
        if (!bike || !race_bike_check_finished(bike))
            continue;
        // Uses the penalised last_tick, and the laps below the reduced gates, unlike the passage
        // lists further down.
        int total = (int)((float)(e->last_tick - phys_race.start_tick) * TICK_SECONDS * 1000.0f);
        fs_printf(s, "%4s | %12s | %4d | ", bike->number, bike->info.name ? bike->info.name : "",
                  race_laps_done_of(e->gates));
        print_time_ms(s, total);
        fs_printf(s, " | ");
        int best = race_best_lap(bike, nullptr);
        int best_ms = best ? (int)(race_bike_lap_time(bike, best) * 1000.0f) : 0;
        fs_printf(s, "%4d | ", best);
        print_time_ms(s, best_ms);
        fs_printf(s, "\r\n");
    }
    for (int r = 0; r < final_results_count; r++) {
        BikeObject *bike = race_bikes[final_results[r].slot];
        if (!bike || !race_bike_check_finished(bike))
            continue;
        // The bike's own count, so after a lap penalty more passages are listed than the lap
        // figure above suggests. The lists follow the order of the table rows.
        int g = bike->gates_passed;
        fs_printf(s, "\r\n%d\r\n", g);
        for (int i = 0; i < g; i++) {
            int t = race_bike_gate_tick(bike, i);
            if (t == -1)
                fs_printf(s, "%8d", -1);
            else
                fs_printf(s, "%8.3f", (double)((float)(t - phys_race.start_tick) * TICK_SECONDS));
            fs_printf(s, (i == g - 1 || race_passage_ends_lap(i)) ? "\r\n" : " ");
        }
    }
}

void race_update_standings(void)
{
    if (race_state.finished)
        return;
    standings_count = build_entries(standings);
    int n = standings_count;
    int tick = phys_race.tick;
    int leader_laps = n > 0 ? race_laps_done_of(standings[0].gates) : 0;

    if (race_state.halfway_lap == RACE_NOT_FIXED && tick >= race_state.length_ticks / 2)
        race_state.halfway_lap = leader_laps + 1;

    if (tick >= race_state.length_ticks) {
        if (race_state.final_lap == RACE_NOT_FIXED) {
            // The leader's current lap plus race_state.laps more: with 5 laps done and 2 to add,
            // the final lap is 8.
            race_state.final_lap = leader_laps + race_state.laps + 1;
        } else {
            // k is the lap that was taken to be running when time ran out. If a rider turns out to
            // have ended it before that, it was a lap too early, so the final lap moves on by one,
            // at most once per call.
            int k = race_state.final_lap - race_state.laps;
            int P = k <= 0 ? 0 : race_lap_end_passage(k);
            for (int r = 0; r < n; r++) {
                int t = race_bike_gate_tick(race_bikes[standings[r].slot], P);
                if (t > 0 && t < race_state.length_ticks) {
                    race_state.final_lap += 1;
                    break;
                }
            }
        }
    }

    for (int r = 0; r < n; r++) {
        int slot = standings[r].slot;
        bool done = race_bike_check_finished(race_bikes[slot]);
        if (!done && race_net.online) {
            // Online, a rider who has sent nothing for a second no longer holds up the finish; the
            // server's slot is exempt from this.
            if (slot != race_net.server_slot && silent_a_second(slot))
                done = true;
            if (is_placeholder(slot))
                done = true;
        }
        // One rider still racing ends the call, so the code below runs when the whole field is
        // done.
        if (!done)
            return;
    }

    compute_final_results();
    if (final_results_count > 0) {
        BikeObject *winner = race_bikes[final_results[0].slot];
        // Riders can pass the loop above by silence alone, so the winner is tested before a file
        // is written.
        if (winner && race_bike_check_finished(winner)) {
            Stream *s = fs_open("@results.txt", "wb");
            if (s) {
                race_write_results(s, (long)time(nullptr));
                fs_close(s);
            }
        }
    }
    // Must precede the store: race_series_results picks final_results by this flag. It also makes
    // the return at the top take every later call.
    race_state.finished = 1;
    race_series_store_event();
}

int race_series_results(SeriesResult rows[SERIES_MAX_RIDERS])
{
    // An event stored before the finish is scored from the running standings.
    const StandingEntry *src = race_state.finished ? final_results : standings;
    int count = race_state.finished ? final_results_count : standings_count;
    int n = 0;
    for (int r = 0; r < count && n < SERIES_MAX_RIDERS; r++) {
        BikeObject *bike = race_slot_bike(src[r].slot);
        if (!bike)
            continue;
        SeriesResult *row = &rows[n++];
        memcpy(row->number, bike->number, sizeof row->number);
        row->number[sizeof row->number - 1] = '\0';
        row->human = race_slot_kind(src[r].slot) == SLOT_LOCAL;
        // Before the finish the player is placed only if he has finished himself without a cutting
        // penalty, since the running standings contain no penalties.
        row->human_counts = race_state.finished ||
                            (race_bike_check_finished(bike) && race_cut_penalty_ticks(bike) == 0);
    }
    return n;
}

int race_rider_overdue(BikeObject *bike)
{
    int g = bike->gates_passed;
    int t_last = g == 0 ? phys_race.start_tick : race_bike_gate_tick(bike, g - 1);
    float now = (float)phys_race.tick * TICK_SECONDS;
    // Within off_course_bias seconds of the last passage nobody is overdue, not even a finished
    // rider.
    if (!((float)t_last * TICK_SECONDS + off_course_bias <= now))
        return 0;
    if (race_bike_check_finished(bike))
        return 1;
    if (standings_count < 2)
        return 0;
    for (int r = 0; r < standings_count; r++) {
        const BikeObject *ref = race_slot_bike(standings[r].slot);
        if (!ref)
            continue;
        // The table runs from most gates to fewest, so once a rider is no further on, there is no
        // reference left to find.
        if (ref->gates_passed <= g)
            return 0;
        int t0 = g == 0 ? phys_race.start_tick : race_bike_gate_tick(ref, g - 1);
        int t1 = race_bike_gate_tick(ref, g);
        if (t0 == -1 || t1 == -1)
            continue;
        // If the reference took 4 s to the next gate, then with a scale of 2, a bias of 3 and a
        // last passage at 50 s the rider is due at 61 s. The first reference with both ticks
        // decides alone.
        float due = (float)(t1 - t0) * TICK_SECONDS * off_course_scale + off_course_bias +
                    (float)t_last * TICK_SECONDS;
        return due <= now ? 1 : 0;
    }
    return 0;
}
