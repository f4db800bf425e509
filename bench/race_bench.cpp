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
//   race_bench --racing [ROBOTS ...] [--cores N]
//     The field at racing speed on "ridgeway" (160 and 40 robots unless
//     given): the race runs on after the drop until the field is racing
//     (at least 80 % of the robots above 20 ft/s and the median robot past
//     a quarter of the lap's checkpoints, looked at once a simulated
//     second; at the latest 180 s after the drop, which the line's
//     second row then says), and the next 30 s are timed, on 1, 4, 8 and
//     the default thread count (only on the counts given with --threads,
//     one or a list: --threads 4,8).
//     One line per count:
//       racing TRACK N robots T threads: X x real time, world step alone
//       Y x, own code Z %, median robot P checkpoints, S % above 20 ft/s
//     (P at the window's end, S the mean of the window's seconds), then
//     the split of the tick and how the field rode the window. The runs of
//     one field time the same 30 s (every count races the same race): the
//     lead-in runs on the most threads. With --cores N the process is
//     confined to N processors (the first N it may use) and the lines say
//     "T threads on N cores". T is the count asked: the race never runs
//     more threads than the processors it may use, and the second row
//     names the count used where that is fewer.
//
//   race_bench --load TRACK
//     Loads the track five times, as a race start loads it, the first
//     load of the process among them, and prints
//       load TRACK: median T s of 5
//     then the first, fastest and slowest load.
//
//   race_bench --fingerprint ROBOTS TICKS
//     Races ROBOTS robots for TICKS ticks after the drop and prints one
//     hash of every bike's packed state and body state (position,
//     orientation, velocities, force and torque) after every tick: two
//     builds or thread counts that print the same hash raced the same race.
//
// Any form may start with --threads N (the race tick's threads), --cores N
// (the processors the process may use) and --track NAME (the track folder;
// any track with start gates will do).
// Under callgrind only the timed ticks are counted when the run starts
// with --instr-atstart=no.
//
// Needs a display for the track's textures (run it under xvfb-run -a when
// there is none). Reads the game folder of its build unless KW_HOME is set
// and keeps its log in a folder of the build unless XDG_DATA_HOME is set.

#include <sched.h>

#include <algorithm>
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

// The lead-in races on until the field is racing: at least this share of
// the robots above RACING_SPEED and the median robot past a quarter of a
// lap's checkpoints; at the latest RACING_LEAD_IN_BOUND seconds after the
// drop, when the window starts anyway (and the line says so).
static const double RACING_SHARE = 0.8;
static const double RACING_SPEED = 20.0;   // ft/s
static const double RACING_LEAD_IN_BOUND = 180.0;
static const double RACING_TIMED_SECONDS = 30.0;

// How far the field has come: the median robot's checkpoints passed and
// the share of robots riding above RACING_SPEED.
struct FieldProgress {
    int median_gates;
    double fast_share;
};

static FieldProgress field_progress(void)
{
    std::vector<int> gates;
    int fast = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || race_slot_kind(s) != SLOT_ROBOT)
            continue;
        gates.push_back(bike->gates_passed);
        const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
        fast += std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) > RACING_SPEED;
    }
    FieldProgress p = {};
    if (gates.empty())
        return p;
    std::sort(gates.begin(), gates.end());
    p.median_gates = gates[gates.size() / 2];
    p.fast_share = (double)fast / (double)gates.size();
    return p;
}

static bool field_racing(const FieldProgress &p)
{
    int lap = track_world.track_timing.normal_lap_length;
    return p.fast_share >= RACING_SHARE && 4 * p.median_gates > lap;
}

// Races from the start until the field is racing, checked once a simulated
// second after the drop; the seconds after the drop it took, negative when
// the bound was reached first.
static double lead_in(void)
{
    for (int t = 0; t < phys_race.start_tick; t++)
        race_tick();
    for (int second = 1;; second++) {
        for (int t = 0; t < 128; t++)
            race_tick();
        if (field_racing(field_progress()))
            return second;
        if (second >= RACING_LEAD_IN_BOUND)
            return -second;
    }
}

// The window: RACING_TIMED_SECONDS timed a second at a time, the field's
// share above RACING_SPEED sampled between the seconds (untimed); the
// wall-clock seconds, with the timings of every tick summed.
static double timed_window(double *mean_fast_share)
{
    RaceTickTimes sum = {};
    double seconds = 0.0, share = 0.0;
    int parts = (int)RACING_TIMED_SECONDS;
    for (int k = 0; k < parts; k++) {
        seconds += timed_ticks(128);
        sum.ground += race_tick_times.ground;
        sum.pairs += race_tick_times.pairs;
        sum.world_step += race_tick_times.world_step;
        sum.robots += race_tick_times.robots;
        sum.force += race_tick_times.force;
        sum.total += race_tick_times.total;
        share += field_progress().fast_share;
    }
    race_tick_times = sum;
    *mean_fast_share = share / parts;
    return seconds;
}

// One field at racing speed: for each thread count the race is started,
// raced to the window on the most threads (every count races the same
// race, so each times the same window), and the window is timed on the
// count. cores > 0: the process is confined to that many processors.
static void racing(const char *track, int count, const std::vector<int> &counts, int cores)
{
    int most = 1;
    for (int c : counts)
        most = c > most ? c : most;
    for (int threads : counts) {
        set_threads(most);
        start_robots(count);
        double after_drop = lead_in();
        FieldState before = field_state();
        FieldProgress start = field_progress();
        set_threads(threads);
        double mean_fast = 0.0;
        double seconds = timed_window(&mean_fast);
        int ticks = (int)RACING_TIMED_SECONDS * 128;
        FieldState after = field_state();
        FieldProgress end = field_progress();
        TickFigures f = tick_figures(ticks, seconds);
        char on_cores[32] = "";
        if (cores > 0)
            snprintf(on_cores, sizeof on_cores, " on %d cores", cores);
        printf("racing %s %d robots %d threads%s: %.2f x real time, world step alone %.2f x, "
               "own code %.1f %%, median robot %d checkpoints, %.0f %% above 20 ft/s\n",
               track, after.robots, threads, on_cores, f.rate / 128.0,
               f.step_rate / 128.0, f.own, end.median_gates, 100.0 * mean_fast);
        printf("    ");
        if (qwil_pool_threads() != threads)
            printf("%d threads used (no more than the processors it may use) | ",
                   qwil_pool_threads());
        print_split();
        printf(" | %.3f of the world step's rate | %d ticks in %.2f s | window from %.0f s "
               "after the drop%s: median robot %d to %d checkpoints (%d a lap), %.0f to %.0f %% above "
               "20 ft/s, %d to %d down, mean speed %.1f to %.1f ft/s\n",
               f.step_rate > 0 ? f.rate / f.step_rate : 0.0, ticks, seconds,
               after_drop < 0 ? -after_drop : after_drop,
               after_drop < 0 ? " (NOT RACING: the lead-in's bound was reached)" : "",
               start.median_gates, end.median_gates, track_world.track_timing.normal_lap_length,
               100.0 * start.fast_share,
               100.0 * end.fast_share, before.crashed, after.crashed, before.mean_speed,
               after.mean_speed);
        fflush(stdout);
    }
}

// Confines the process (this thread and every thread it starts from now
// on) to the first cores processors it may run on; false when it has
// fewer or the system refuses.
static bool confine_to_cores(int cores)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cores; c++)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &chosen);
            taken++;
        }
    return taken == cores && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

// Loads the track five times as a race start does (the first load of the
// process among them) and prints the median.
static bool loads(const char *track)
{
    std::vector<double> seconds;
    for (int k = 0; k < 5; k++) {
        if (track_world.track_folder)
            track_unload();
        track_world.track_folder = track;
        auto begin = std::chrono::steady_clock::now();
        int loaded = track_load();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (!loaded) {
            track_world.track_folder = nullptr;
            return false;
        }
    }
    double first = seconds[0];
    std::sort(seconds.begin(), seconds.end());
    printf("load %s: median %.3f s of 5\n", track, seconds[2]);
    printf("    first %.3f s, fastest %.3f s, slowest %.3f s\n", first, seconds[0], seconds[4]);
    fflush(stdout);
    return true;
}

static void usage(void)
{
    fprintf(stderr, "usage: race_bench [--threads N] [--track NAME] [--cores N] [SECONDS | "
                    "--racing [ROBOTS ...] | --fingerprint ROBOTS TICKS | --load TRACK]\n");
}

int main(int argc, char **argv)
{
    int fingerprint_robots = 0, fingerprint_ticks = 0;
    bool racing_mode = false;
    std::vector<int> racing_fields;
    double sim_seconds = 20;
    const char *track = nullptr;
    int given_threads = 0, cores = 0;
    std::vector<int> given_counts;
    const char *load_track = nullptr;
    int a = 1;
    for (; a + 1 < argc; a += 2) {
        if (strcmp(argv[a], "--threads") == 0) {
            // A list (4,8) gives the racing form its counts; the other
            // forms take the first.
            given_counts.clear();
            for (const char *p = argv[a + 1]; *p;) {
                char *end;
                long n = strtol(p, &end, 10);
                if (end == p || n < 1 || n > 64 || (*end && *end != ',')) {
                    fprintf(stderr, "race_bench: --threads needs 1..64 (or a list: 4,8)\n");
                    return 1;
                }
                given_counts.push_back((int)n);
                p = *end ? end + 1 : end;
            }
            if (given_counts.empty()) {
                fprintf(stderr, "race_bench: --threads needs 1..64 (or a list: 4,8)\n");
                return 1;
            }
            given_threads = given_counts[0];
        } else if (strcmp(argv[a], "--track") == 0) {
            track = argv[a + 1];
        } else if (strcmp(argv[a], "--cores") == 0) {
            cores = atoi(argv[a + 1]);
            if (cores < 1 || cores > CPU_SETSIZE) {
                fprintf(stderr, "race_bench: --cores needs a count of processors\n");
                return 1;
            }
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
    } else if (a < argc && strcmp(argv[a], "--load") == 0) {
        if (a + 1 >= argc) {
            usage();
            return 1;
        }
        load_track = argv[a + 1];
    } else if (a < argc && strcmp(argv[a], "--racing") == 0) {
        racing_mode = true;
        for (int k = a + 1; k < argc; k++) {
            // --cores may also follow --racing.
            if (strcmp(argv[k], "--cores") == 0 && k + 1 < argc) {
                cores = atoi(argv[++k]);
                if (cores < 1 || cores > CPU_SETSIZE) {
                    fprintf(stderr, "race_bench: --cores needs a count of processors\n");
                    return 1;
                }
                continue;
            }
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
    if (cores > 0 && !confine_to_cores(cores)) {
        fprintf(stderr, "race_bench: cannot confine the process to %d cores\n", cores);
        return 1;
    }
    if (load_track)
        track = load_track;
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
    // The default thread count of this machine, and the count run beside
    // one thread (the first given, else the default).
    runtime_settings.race_threads = 0;
    int machine_default = race_tick_threads_wanted();
    runtime_settings.race_threads = given_threads;
    int many = race_tick_threads_wanted();
    if (load_track) {
        if (!loads(load_track)) {
            fprintf(stderr, "race_bench: the track \"%s\" did not load\n", load_track);
            status = 1;
        }
    } else if (fingerprint_robots) {
        fingerprint(fingerprint_robots, fingerprint_ticks);
    } else if (racing_mode) {
        // 1, 4, 8 and the default thread count, or only the one given.
        std::vector<int> counts;
        for (int c : {1, 4, 8, many})
            if (std::find(counts.begin(), counts.end(), c) == counts.end())
                counts.push_back(c);
        if (given_threads)
            counts = given_counts;
        printf("track %s, robots' lines \"lines_expert\", %.0f s timed once the field is "
               "racing (%.0f %% above %.0f ft/s, the median robot past a quarter of the lap's "
               "checkpoints; at the latest %.0f s after the drop); default thread count %d\n",
               track, RACING_TIMED_SECONDS, 100.0 * RACING_SHARE, RACING_SPEED,
               RACING_LEAD_IN_BOUND, machine_default);
        for (int n : racing_fields)
            racing(track, n, counts, cores);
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
