// Races N robots (N = 1, 10, 40, 160) on the sample track with its
// generated lines, on one thread and on the default thread count (or the
// one given), and prints the race ticks per second, the ratio to real time
// (128 ticks a second), the shares of the tick's parts (and of our own
// code, everything but the world step) and what the world step alone
// would run at. Each run is a whole race tick: the
// robots' driving, the collision pass, the world step, the force steps,
// the gate progress and the standings. A run starts at the race start and
// goes on for the given simulated seconds after the start-gate drop.
//
//   race_bench [simulated seconds after the drop, default 20]
//   race_bench --fingerprint ROBOTS TICKS
//   (either form may start with --threads N: the race tick's threads)
//
// The second form races ROBOTS robots for TICKS ticks after the drop and
// prints one hash of every bike's packed state and body state (position,
// orientation, velocities, force and torque) after every tick: two builds
// or thread counts that print the same hash raced the same race.
//
// Needs a display for the track's textures (run it under xvfb-run -a when
// there is none). Reads the game folder of its build unless KW_HOME is set
// and keeps its log in a folder of the build unless XDG_DATA_HOME is set.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

static void run(int count, double sim_seconds, int threads)
{
    runtime_settings.race_threads = threads;
    start_robots(count);
    int ticks = phys_race.start_tick + (int)(sim_seconds * 128);

    memset(&race_tick_times, 0, sizeof race_tick_times);
    race_tick_timing = 1;
    auto begin = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; t++)
        race_tick();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    race_tick_timing = 0;

    int gates = 0, crashed = 0, robots = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || race_slot_kind(s) != SLOT_ROBOT)
            continue;
        robots++;
        gates += bike->gates_passed;
        crashed += bike->crash_timer > 0;
    }
    const RaceTickTimes &t = race_tick_times;
    double rate = ticks / seconds;
    double whole = t.total > 0 ? t.total : seconds;
    double other = whole - t.ground - t.pairs - t.world_step - t.robots - t.force;
    auto share = [&](double part) { return 100.0 * part / whole; };
    double step_rate = t.world_step > 0 ? ticks / t.world_step : 0.0;
    // Threads asked and used: fields smaller than the tick's threshold for
    // waking the workers run on one thread whatever is asked.
    printf("%4d robots %d/%d threads: %8.1f ticks/s %6.2f x real time | pairs %4.1f%% "
           "terrain %4.1f%% force %4.1f%% robots %4.1f%% world step %4.1f%% other %4.1f%% "
           "(own code %4.1f%%) | world step alone %8.1f ticks/s %6.2f x | %d ticks in %.2f s, "
           "%.1f gates a robot, %d down\n",
           robots, threads, qwil_pool_threads(), rate, rate / 128.0, share(t.pairs),
           share(t.ground), share(t.force), share(t.robots), share(t.world_step), share(other),
           100.0 - share(t.world_step), step_rate, step_rate / 128.0, ticks, seconds,
           robots ? (double)gates / robots : 0.0, crashed);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    int fingerprint_robots = 0, fingerprint_ticks = 0;
    double sim_seconds = 20;
    if (argc > 2 && strcmp(argv[1], "--threads") == 0) {
        runtime_settings.race_threads = atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc > 3 && strcmp(argv[1], "--fingerprint") == 0) {
        fingerprint_robots = atoi(argv[2]);
        fingerprint_ticks = atoi(argv[3]);
        if (fingerprint_robots < 1 || fingerprint_robots > RACE_SLOTS || fingerprint_ticks < 0) {
            fprintf(stderr, "race_bench: --fingerprint needs 1..160 robots and ticks >= 0\n");
            return 1;
        }
    } else if (argc > 1) {
        sim_seconds = atof(argv[1]);
        if (!(sim_seconds > 0))
            sim_seconds = 20;
    }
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
    static char folder[] = "rabbithill";
    static char *dirs[] = {folder};
    track_run.track_dirs = dirs;
    track_run.track_names = dirs;
    track_run.track_count = 1;
    race_setup.track_choice = 0;

    if (fingerprint_robots) {
        fingerprint(fingerprint_robots, fingerprint_ticks);
    } else {
        printf("sample track rabbithill, robots' lines \"lines_expert\", %.0f simulated seconds "
               "after the drop per run\n",
               sim_seconds);
        int many = runtime_settings.race_threads;
        if (many <= 0) {
            runtime_settings.race_threads = 0;
            many = race_tick_threads_wanted();
        }
        for (int n : {1, 10, 40, 160})
            for (int threads : {1, many})
                if (threads == 1 || many > 1)
                    run(n, sim_seconds, threads);
    }

    race_shutdown();
    track_run.track_dirs = nullptr;
    track_run.track_names = nullptr;
    track_run.track_count = 0;
    phys_library_close();
    qwil_gl_close(window);
    return 0;
}
