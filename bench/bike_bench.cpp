// Steps N bikes riding on the sample track (N = 1, 10, 40, 160) and prints
// the simulated ticks per second and the ratio to real time (128 ticks a
// second). Each tick is the simulation's share of a race tick: the
// collision pass of every bike (ground and track objects), the bike pairs,
// the world step and every bike's force step. The bikes start from the
// start gates (then rows behind them) at full throttle with automatic
// shifting.
//
// Then whole race ticks (race_tick: the collision pass with the pairs
// fastest first, dirt, the world step, ruts, the force steps, the gate
// progress and standings, particles and start gates) for a race of N
// riders started by race_start, from the gate drop on, every rider at
// full throttle.
//
//   bike_bench [simulated seconds per run, default 10]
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

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_pose.h"
#include "bike/bike_step.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "core/util.h"
#include "platform/qwil_window.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

static const char *const MODELS[] = {"crf450(2013)", "kx250f(2013)", "yz250(2012)", "cr125"};

// The start position of bike i: its gate, or for more bikes than gates a
// row further back behind the gates.
static void start_position(int i, float *x, float *z, float *angle)
{
    int gates = track_world.start_gates.count > 0 ? track_world.start_gates.count : 1;
    int g = i % gates, row = i / gates;
    float a = track_world.start_gates.count > 0 ? track_world.start_gates.angle[g] : 0;
    float gx = track_world.start_gates.count > 0 ? track_world.start_gates.x[g]
                                                 : track_world.active_terrain->extent / 2;
    float gz = track_world.start_gates.count > 0 ? track_world.start_gates.z[g]
                                                 : track_world.active_terrain->extent / 2;
    // Riders face (-sin a, -cos a): rows go the other way.
    *x = gx + std::sin(a) * 12.0f * (float)row;
    *z = gz + std::cos(a) * 12.0f * (float)row;
    *angle = a;
}

static double run(int count, int ticks)
{
    phys_world_create();
    memset(&phys_race, 0, sizeof phys_race);
    phys_race.terrain = track_world.active_terrain;
    phys_race.timing = &track_world.track_timing;
    phys_race.switch_points_passed = track_switch_points_passed;

    std::vector<BikeObject *> bikes;
    for (int i = 0; i < count; i++) {
        BikeObject *bike = bike_create(MODELS[i % 4], i, "1", nullptr, nullptr, nullptr, nullptr);
        float x, z, a;
        start_position(i, &x, &z, &a);
        phys_bike_rotate(bike, 0, 1, 0, a);
        phys_bike_translate(bike, x, terrain_height_at(track_world.active_terrain, x, z) + 0.25f,
                            z);
        phys_bike_set_auto_shift(bike, 1);
        bikes.push_back(bike);
    }

    using Clock = std::chrono::steady_clock;
    double phase[3] = {0, 0, 0};   // collisions, world step, force steps
    auto begin = Clock::now();
    for (int t = 0; t < ticks; t++) {
        phys_race.tick = t;
        auto t0 = Clock::now();
        for (BikeObject *bike : bikes) {
            phys_bike_set_throttle(bike, 1);
            phys_bike_set_clutch(bike, 1);
            track_collide_bike(bike);
        }
        for (int i = 0; i < count; i++)
            for (int j = i + 1; j < count; j++)
                phys_collide_bikes(bikes[i], bikes[j], 0);
        auto t1 = Clock::now();
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
        auto t2 = Clock::now();
        for (BikeObject *bike : bikes)
            phys_bike_step(bike, 1);
        auto t3 = Clock::now();
        phase[0] += std::chrono::duration<double>(t1 - t0).count();
        phase[1] += std::chrono::duration<double>(t2 - t1).count();
        phase[2] += std::chrono::duration<double>(t3 - t2).count();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    int crashed = 0;
    for (BikeObject *bike : bikes) {
        if (bike->crash_timer > 0)
            crashed++;
        bike_free(bike);
    }
    phys_world_destroy();
    double rate = ticks / seconds;
    printf("%4d bikes: %9.1f ticks/s  %7.2f x real time  (%d ticks in %.2f s: collisions "
           "%.0f%%, world step %.0f%%, force steps %.0f%%; %d crashed)\n",
           count, rate, rate / 128.0, ticks, seconds, 100 * phase[0] / seconds,
           100 * phase[1] / seconds, 100 * phase[2] / seconds, crashed);
    fflush(stdout);
    return rate;
}

// A race of count riders from the gate drop on, every rider at full
// throttle; race_start frees the previous run's bikes.
static double run_race(int count, int ticks)
{
    int lineup[RACE_SLOTS] = {};
    for (int i = 0; i < count; i++)
        lineup[i] = LINEUP_ROBOT;
    race_install_hooks();   // run() left phys_race without the race's hooks
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 1000, 2);
    phys_race.tick = phys_race.start_tick;
    for (BikeObject *bike : race_bikes)
        if (bike)
            phys_bike_set_auto_shift(bike, 1);

    using Clock = std::chrono::steady_clock;
    auto begin = Clock::now();
    for (int t = 0; t < ticks; t++) {
        for (BikeObject *bike : race_bikes) {
            if (!bike)
                continue;
            phys_bike_set_throttle(bike, 1);
            phys_bike_set_clutch(bike, 1);
        }
        race_tick();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    int passages = 0;
    for (BikeObject *bike : race_bikes)
        if (bike)
            passages += bike->gates_passed;
    double rate = ticks / seconds;
    printf("%4d riders: %9.1f race ticks/s  %7.2f x real time  (%d ticks in %.2f s; %d gate "
           "passages)\n",
           count, rate, rate / 128.0, ticks, seconds, passages);
    fflush(stdout);
    return rate;
}

int main(int argc, char **argv)
{
    double sim_seconds = argc > 1 ? atof(argv[1]) : 10;
    if (!(sim_seconds > 0))
        sim_seconds = 10;
    if (!getenv("KW_HOME"))
        setenv("KW_HOME", KW_BENCH_GAME_DIR, 1);
    if (!getenv("XDG_DATA_HOME"))
        setenv("XDG_DATA_HOME", KW_BENCH_HOME_DIR, 1);

    QwilWindow *window = qwil_gl_open("Kestrow bike benchmark", 320, 240, 24, 0, 16, 8, 0);
    if (!window) {
        fprintf(stderr, "bike_bench: no window or OpenGL context (run under xvfb-run -a)\n");
        return 1;
    }
    track_world.track_folder = util_intern("rabbithill");
    if (!track_load()) {
        fprintf(stderr, "bike_bench: the sample track \"rabbithill\" does not load\n");
        qwil_gl_close(window);
        return 1;
    }
    printf("sample track rabbithill, %d start gates, %.0f simulated seconds per run\n",
           track_world.start_gates.count, sim_seconds);
    int ticks = (int)(sim_seconds * 128);
    for (int n : {1, 10, 40, 160})
        run(n, ticks);

    // The race runs on the loaded track: it is the only track choice.
    static char folder[] = "rabbithill";
    static char *dirs[] = {folder};
    track_run.track_dirs = dirs;
    track_run.track_names = dirs;
    track_run.track_count = 1;
    phys_world_create();
    printf("race ticks on rabbithill from the gate drop\n");
    for (int n : {1, 10, 40, 160})
        run_race(n, ticks);
    race_shutdown();   // the bikes, the track and the physics world

    phys_library_close();
    qwil_gl_close(window);
    return 0;
}
