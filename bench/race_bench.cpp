// Races N robots (N = 1, 10, 40, 160) on the sample track with its
// generated lines and prints the race ticks per second and the ratio to
// real time (128 ticks a second). Each run is a whole race tick: the
// robots' driving, the collision pass, the world step, the force steps,
// the gate progress and the standings. A run starts at the race start and
// goes on for the given simulated seconds after the start-gate drop.
//
//   race_bench [simulated seconds after the drop, default 20]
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
#include "bike/phys_world.h"
#include "core/gl_probe.h"
#include "core/util.h"
#include "frontend/game.h"
#include "platform/qwil_window.h"
#include "race/lineup.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "world/track.h"

static void run(int count, double sim_seconds)
{
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < count && s < RACE_SLOTS; s++)
        lineup[s] = LINEUP_ROBOT;
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 100, 2);
    int ticks = phys_race.start_tick + (int)(sim_seconds * 128);

    auto begin = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; t++)
        race_tick();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    int gates = 0, crashed = 0, robots = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || race_slot_kind(s) != SLOT_ROBOT)
            continue;
        robots++;
        gates += bike->gates_passed;
        crashed += bike->crash_timer > 0;
    }
    double rate = ticks / seconds;
    printf("%4d robots: %9.1f ticks/s  %7.2f x real time  (%d ticks in %.2f s; %.1f gates "
           "a robot, %d down at the end)\n",
           robots, rate, rate / 128.0, ticks, seconds, robots ? (double)gates / robots : 0.0,
           crashed);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    double sim_seconds = argc > 1 ? atof(argv[1]) : 20;
    if (!(sim_seconds > 0))
        sim_seconds = 20;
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
    main_window = nullptr;   // no loading screens
    phys_world_create();
    game_install_hooks();
    static char folder[] = "rabbithill";
    static char *dirs[] = {folder};
    track_dirs = dirs;
    track_names = dirs;
    track_count = 1;
    race_setup.track_choice = 0;

    printf("sample track rabbithill, robots' lines \"lines_expert\", %.0f simulated seconds "
           "after the drop per run\n",
           sim_seconds);
    for (int n : {1, 10, 40, 160})
        run(n, sim_seconds);

    race_shutdown();
    track_dirs = nullptr;
    track_names = nullptr;
    track_count = 0;
    phys_library_close();
    qwil_gl_close(window);
    return 0;
}
