// Races N robots on a sample track with its generated lines and prints
// how fast the race tick runs. Three forms:
//
//   race_bench [SECONDS]
//     N = 1, 10, 40, 160 on "rabbithill", on one thread and on the
//     default thread count (or the one given): the race ticks per second,
//     the ratio to real time (128 ticks a second), the shares of the
//     tick's parts (and of our own code, everything but the world step)
//     and what the world step alone would run at. A run starts at the race
//     start and goes on for SECONDS simulated seconds after the start-gate
//     drop (default 20).
//
//   race_bench --racing [ROBOTS ...]
//     The field at racing speed on "ridgeway" (160 and 40 robots unless
//     given): the race runs until 60 s after the drop, when the field has
//     spread round the lap, and the next 30 s are timed, on one thread, on
//     8 and on the default count (only on the count given with
//     --threads). One line per count:
//       racing TRACK N robots T threads: X x real time, world step alone
//       Y x, own code Z %
//     then the split of the tick and how the field rode the window. The
//     runs of one field time the same 30 s (every count races the same
//     race): the lead-in runs on the most threads.
//
//   race_bench --fingerprint ROBOTS TICKS
//     Races ROBOTS robots for TICKS ticks after the drop and prints one
//     hash of every bike's packed state and body state (position,
//     orientation, velocities, force and torque) after every tick: two
//     builds or thread counts that print the same hash raced the same race.
//
// Any form may start with --threads N (the race tick's threads) and
// --track NAME (the track folder; any track with start gates will do).
// Under callgrind only the timed ticks are counted when the run starts
// with --instr-atstart=no.
//
// Needs a display for the track's textures (run it under xvfb-run -a when
// there is none). Reads the game folder of its build unless KW_HOME is set
// and keeps its log in a folder of the build unless XDG_DATA_HOME is set.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif
#endif
#ifndef CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "core/gl_probe.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "frontend/game.h"
#include "platform/qwil_pool.h"
#include "platform/qwil_window.h"
#include "race/lineup.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "world/track.h"
#include "world/track_state.h"

static void start_robots(int count)
{
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < count && s < RACE_SLOTS; s++)
        lineup[s] = LINEUP_ROBOT;
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 100, 2);
}

// Sets the race tick's threads in the middle of a race (the race start
// sets them from the same setting).
static void set_threads(int threads)
{
    runtime_settings.race_threads = threads;
    race_tick_start_threads();
}

// FNV-1a over bytes.
static uint64_t hash_bytes(uint64_t h, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

static uint64_t hash_race(uint64_t h)
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *bike = race_bikes[s];
        if (!bike)
            continue;
        uint8_t packed[BIKE_STATE_BYTES];
        phys_state_pack(bike, packed);
        h = hash_bytes(h, packed, sizeof packed);
        for (int b = 0; b < BIKE_BODY_COUNT; b++) {
            dBodyID body = bike->bodies[b];
            h = hash_bytes(h, dBodyGetPosition(body), 3 * sizeof(dReal));
            h = hash_bytes(h, dBodyGetQuaternion(body), 4 * sizeof(dReal));
            h = hash_bytes(h, dBodyGetLinearVel(body), 3 * sizeof(dReal));
            h = hash_bytes(h, dBodyGetAngularVel(body), 3 * sizeof(dReal));
            h = hash_bytes(h, dBodyGetForce(body), 3 * sizeof(dReal));
            h = hash_bytes(h, dBodyGetTorque(body), 3 * sizeof(dReal));
        }
    }
    return h;
}

static void fingerprint(int count, int ticks_after_drop)
{
    start_robots(count);
    int ticks = phys_race.start_tick + ticks_after_drop;
    uint64_t h = 14695981039346656037ull;
    for (int t = 0; t < ticks; t++) {
        race_tick();
        h = hash_race(h);
    }
    printf("fingerprint %d robots, %d ticks after the drop: %016llx\n", count, ticks_after_drop,
           (unsigned long long)h);
}

// Runs the ticks with the tick's parts timed; the wall-clock seconds.
static double timed_ticks(int ticks)
{
    memset(&race_tick_times, 0, sizeof race_tick_times);
    race_tick_timing = 1;
    CALLGRIND_START_INSTRUMENTATION;
    auto begin = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; t++)
        race_tick();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    CALLGRIND_STOP_INSTRUMENTATION;
    race_tick_timing = 0;
    return seconds;
}

// How the robots ride: gate passages, riders down (crashing or fallen
// still), and the mean speed of the frames.
struct FieldState {
    int robots, gates, crashed;
    double mean_speed;
};

static FieldState field_state(void)
{
    FieldState f = {};
    double speed = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || race_slot_kind(s) != SLOT_ROBOT)
            continue;
        f.robots++;
        f.gates += bike->gates_passed;
        f.crashed += bike->crash_timer > 0;
        const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
        speed += std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    f.mean_speed = f.robots ? speed / f.robots : 0.0;
    return f;
}

// The figures of a timed run.
struct TickFigures {
    double rate;        // ticks per second
    double step_rate;   // ticks per second of the world step alone
    double own;         // our own code's share of the tick, per cent
};

static TickFigures tick_figures(int ticks, double seconds)
{
    const RaceTickTimes &t = race_tick_times;
    double whole = t.total > 0 ? t.total : seconds;
    TickFigures f;
    f.rate = ticks / seconds;
    f.step_rate = t.world_step > 0 ? ticks / t.world_step : 0.0;
    f.own = 100.0 - 100.0 * t.world_step / whole;
    return f;
}

// The split of the tick between its parts, per cent.
static void print_split(void)
{
    const RaceTickTimes &t = race_tick_times;
    double whole = t.total;
    if (!(whole > 0))
        return;
    double other = whole - t.ground - t.pairs - t.world_step - t.robots - t.force;
    auto share = [&](double part) { return 100.0 * part / whole; };
    printf("pairs %4.1f%% terrain %4.1f%% force %4.1f%% robots %4.1f%% world step %4.1f%% "
           "other %4.1f%%",
           share(t.pairs), share(t.ground), share(t.force), share(t.robots),
           share(t.world_step), share(other));
}

static void run(int count, double sim_seconds, int threads)
{
    runtime_settings.race_threads = threads;
    start_robots(count);
    int ticks = phys_race.start_tick + (int)(sim_seconds * 128);
    double seconds = timed_ticks(ticks);
    FieldState field = field_state();
    TickFigures f = tick_figures(ticks, seconds);
    // Threads asked and used: fields smaller than the tick's threshold for
    // waking the workers run on one thread whatever is asked.
    printf("%4d robots %d/%d threads: %8.1f ticks/s %6.2f x real time | ", field.robots,
           threads, qwil_pool_threads(), f.rate, f.rate / 128.0);
    print_split();
    printf(" (own code %4.1f%%) | world step alone %8.1f ticks/s %6.2f x | %d ticks in %.2f s, "
           "%.1f gates a robot, %d down\n",
           f.own, f.step_rate, f.step_rate / 128.0, ticks, seconds,
           field.robots ? (double)field.gates / field.robots : 0.0, field.crashed);
    fflush(stdout);
}

static const double RACING_LEAD_IN_SECONDS = 60.0;
static const double RACING_TIMED_SECONDS = 30.0;

// One field at racing speed: for each thread count the race is started,
// run to the window on the most threads, and the window is timed on the
// count.
static void racing(const char *track, int count, const std::vector<int> &counts)
{
    int most = 1;
    for (int c : counts)
        most = c > most ? c : most;
    for (int threads : counts) {
        runtime_settings.race_threads = most;
        start_robots(count);
        int lead_in = phys_race.start_tick + (int)(RACING_LEAD_IN_SECONDS * 128);
        for (int t = 0; t < lead_in; t++)
            race_tick();
        FieldState before = field_state();
        set_threads(threads);
        int ticks = (int)(RACING_TIMED_SECONDS * 128);
        double seconds = timed_ticks(ticks);
        FieldState after = field_state();
        TickFigures f = tick_figures(ticks, seconds);
        printf("racing %s %d robots %d threads: %.2f x real time, world step alone %.2f x, "
               "own code %.1f %%\n",
               track, after.robots, qwil_pool_threads(), f.rate / 128.0, f.step_rate / 128.0,
               f.own);
        printf("    ");
        print_split();
        printf(" | %.3f of the world step's rate | %d ticks in %.2f s | over the window: "
               "%.1f to %.1f gates a robot, %d to %d down, mean speed %.1f to %.1f ft/s\n",
               f.step_rate > 0 ? f.rate / f.step_rate : 0.0, ticks, seconds,
               before.robots ? (double)before.gates / before.robots : 0.0,
               after.robots ? (double)after.gates / after.robots : 0.0, before.crashed,
               after.crashed, before.mean_speed, after.mean_speed);
        fflush(stdout);
    }
}

static void usage(void)
{
    fprintf(stderr, "usage: race_bench [--threads N] [--track NAME] [SECONDS | --racing "
                    "[ROBOTS ...] | --fingerprint ROBOTS TICKS]\n");
}

int main(int argc, char **argv)
{
    int fingerprint_robots = 0, fingerprint_ticks = 0;
    bool racing_mode = false;
    std::vector<int> racing_fields;
    double sim_seconds = 20;
    const char *track = nullptr;
    int given_threads = 0;
    int a = 1;
    for (; a + 1 < argc; a += 2) {
        if (strcmp(argv[a], "--threads") == 0) {
            given_threads = atoi(argv[a + 1]);
            if (given_threads < 1 || given_threads > 64) {
                fprintf(stderr, "race_bench: --threads needs 1..64\n");
                return 1;
            }
        } else if (strcmp(argv[a], "--track") == 0) {
            track = argv[a + 1];
        } else {
            break;
        }
    }
    if (a < argc && strcmp(argv[a], "--fingerprint") == 0) {
        if (a + 2 >= argc) {
            usage();
            return 1;
        }
        fingerprint_robots = atoi(argv[a + 1]);
        fingerprint_ticks = atoi(argv[a + 2]);
        if (fingerprint_robots < 1 || fingerprint_robots > RACE_SLOTS || fingerprint_ticks < 0) {
            fprintf(stderr, "race_bench: --fingerprint needs 1..160 robots and ticks >= 0\n");
            return 1;
        }
    } else if (a < argc && strcmp(argv[a], "--racing") == 0) {
        racing_mode = true;
        for (int k = a + 1; k < argc; k++) {
            int n = atoi(argv[k]);
            if (n < 1 || n > RACE_SLOTS) {
                fprintf(stderr, "race_bench: --racing takes fields of 1..160 robots\n");
                return 1;
            }
            racing_fields.push_back(n);
        }
        if (racing_fields.empty())
            racing_fields = {160, 40};
    } else if (a < argc) {
        sim_seconds = atof(argv[a]);
        if (!(sim_seconds > 0)) {
            usage();
            return 1;
        }
    }
    if (!track)
        track = racing_mode ? "ridgeway" : "rabbithill";
    runtime_settings.race_threads = given_threads;
    if (!getenv("KW_HOME"))
        setenv("KW_HOME", KW_BENCH_GAME_DIR, 1);
    if (!getenv("XDG_DATA_HOME"))
        setenv("XDG_DATA_HOME", KW_BENCH_HOME_DIR, 1);

    QwilWindow *window = qwil_gl_open("Kestrow race benchmark", 320, 240, 24, 0, 16, 8, 0);
    if (!window) {
        fprintf(stderr, "race_bench: no window or OpenGL context (run under xvfb-run -a)\n");
        return 1;
    }
    gfx_init_extensions();
    util_set_main_window(nullptr);  // no loading screens
    phys_world_create();
    game_install_hooks();
    static char *dirs[1];
    dirs[0] = (char *)track;
    track_run.track_dirs = dirs;
    track_run.track_names = dirs;
    track_run.track_count = 1;
    race_setup.track_choice = 0;

    int status = 0;
    // The default thread count of this machine (or the one given).
    runtime_settings.race_threads = given_threads;
    int many = race_tick_threads_wanted();
    if (fingerprint_robots) {
        fingerprint(fingerprint_robots, fingerprint_ticks);
    } else if (racing_mode) {
        // 1, 8 and the default thread count, or only the one given.
        std::vector<int> counts = {1};
        for (int c : {8, many})
            if (c > 1 && (counts.size() < 2 || counts.back() != c))
                counts.push_back(c);
        if (given_threads)
            counts = {given_threads};
        printf("track %s, robots' lines \"lines_expert\", %.0f s after the drop timed after a "
               "lead-in of %.0f s; default thread count %d\n",
               track, RACING_TIMED_SECONDS, RACING_LEAD_IN_SECONDS, many);
        for (int n : racing_fields)
            racing(track, n, counts);
    } else {
        printf("sample track %s, robots' lines \"lines_expert\", %.0f simulated seconds "
               "after the drop per run\n",
               track, sim_seconds);
        for (int n : {1, 10, 40, 160})
            for (int threads : {1, many})
                if (threads == 1 || many > 1)
                    run(n, sim_seconds, threads);
    }
    if (!track_world.track_folder) {
        fprintf(stderr, "race_bench: the track \"%s\" did not load\n", track);
        status = 1;
    }

    race_shutdown();
    track_run.track_dirs = nullptr;
    track_run.track_names = nullptr;
    track_run.track_count = 0;
    phys_library_close();
    qwil_gl_close(window);
    return status;
}
