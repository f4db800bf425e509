// How the robots ride the sample tracks on their generated lines: headless
// races of expert robots (no display needed), printing per race the median
// lap, the share of riding time in second gear or higher, the crashes a
// lap, the longest time any robot went without passing a gate and whether
// every robot finished; and the time the full-size track takes to load.
//
//   lines_bench [robots on rabbithill, default 10] [on ridgeway, default 40]
//
// A count of 0 leaves that race out (lines_bench 0 0: the load alone).
//
// Reads the game folder of its build unless KW_HOME is set and keeps its
// home folder in the build unless XDG_DATA_HOME is set.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/util.h"
#include "race/lineup.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "tools/kwgen/gen_headless.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

struct Figures {
    double median_lap = 0, first_lap = 0;
    double high_gear_share = 0;
    double crashes_per_lap = 0;
    double longest_without_gate = 0;
    int longest_slot = -1, longest_gate = 0;  // who, and the gates he had passed
    double longest_until = 0;                 // race seconds at its end
    int finished = 0, robots = 0, laps = 0;
    double race_seconds = 0;
};

int gate_tick(const BikeObject *bike, int i)
{
    return race_bike_gate_tick(bike, i);
}

Figures race(int robots, int laps)
{
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < robots && s < RACE_SLOTS; s++)
        lineup[s] = LINEUP_ROBOT;
    util_rand_seed(1);
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, laps, 2);

    Figures f;
    std::vector<int> last_gate(RACE_SLOTS, phys_race.start_tick), gates(RACE_SLOTS, 0);
    std::vector<bool> was_down(RACE_SLOTS, false);
    long riding = 0, high = 0, crashes = 0;
    int longest = 0;
    int cap = phys_race.start_tick + (int)(600.0f * (float)laps / TICK_SECONDS / 2.0f);
    while (!race_state.finished && phys_race.tick < cap) {
        race_tick();
        if (phys_race.tick <= phys_race.start_tick)
            continue;
        for (int s = 0; s < RACE_SLOTS; s++) {
            const BikeObject *b = race_bikes[s];
            if (!b || race_rider(b)->bike_finished)
                continue;
            if (b->gates_passed != gates[(size_t)s]) {
                gates[(size_t)s] = b->gates_passed;
                last_gate[(size_t)s] = phys_race.tick;
            }
            if (phys_race.tick - last_gate[(size_t)s] > longest) {
                longest = phys_race.tick - last_gate[(size_t)s];
                f.longest_slot = s;
                f.longest_gate = b->gates_passed;
                f.longest_until = (phys_race.tick - phys_race.start_tick) * TICK_SECONDS;
            }
            bool down = b->crash_timer > 0;
            if (down && !was_down[(size_t)s])
                crashes++;
            was_down[(size_t)s] = down;
            riding++;
            high += b->gear >= 1;
        }
    }
    int F = track_world.track_timing.first_lap_length,
        N = track_world.track_timing.normal_lap_length;
    std::vector<double> normal, first;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *b = race_bikes[s];
        if (!b)
            continue;
        f.robots++;
        f.finished += race_rider(b)->bike_finished != 0;
        int prev = phys_race.start_tick;
        for (int lap = 0; lap < laps; lap++) {
            int t = gate_tick(b, F - 1 + lap * N);
            if (t < 0)
                break;
            f.laps++;
            (lap == 0 ? first : normal).push_back((t - prev) * TICK_SECONDS);
            prev = t;
        }
    }
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    f.median_lap = median(normal);
    f.first_lap = median(first);
    f.high_gear_share = riding ? (double)high / (double)riding : 0;
    f.crashes_per_lap = f.laps ? (double)crashes / (double)f.laps : 0;
    f.longest_without_gate = longest * TICK_SECONDS;
    f.race_seconds = (phys_race.tick - phys_race.start_tick) * TICK_SECONDS;
    return f;
}

void print(const char *track, int robots, int laps, const Figures &f)
{
    printf("%s, %d expert robots, %d laps: %d of %d finished in %.1f s; median lap %.2f s "
           "(first lap %.2f s); second gear or higher %.1f%% of the riding time; %.3f crashes "
           "a lap; longest without a gate %.1f s (slot %d after %d gates, until %.1f s)\n",
           track, robots, laps, f.finished, f.robots, f.race_seconds, f.median_lap, f.first_lap,
           100.0 * f.high_gear_share, f.crashes_per_lap, f.longest_without_gate, f.longest_slot,
           f.longest_gate, f.longest_until);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    int small = argc > 1 ? atoi(argv[1]) : 10, big = argc > 2 ? atoi(argv[2]) : 40;
    std::string game = getenv("KW_HOME") ? getenv("KW_HOME") : KW_BENCH_GAME_DIR;
    std::string home = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : KW_BENCH_HOME_DIR;

    if (small > 0) {
        gen_race_open(game, home, "rabbithill");
        print("rabbithill", small, 5, race(small, 5));
        gen_race_close();
    }

    // The load alone: the terrain, gates, objects and grid (no textures);
    // the median of five loads, and the slowest.
    gen_race_open(game, home, "ridgeway");
    std::vector<double> loads;
    int loaded = 1, grid = 0;
    for (int k = 0; k < 5 && loaded; k++) {
        track_world.track_folder = "ridgeway";
        auto begin = std::chrono::steady_clock::now();
        loaded = track_load();
        loads.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        grid = track_world.active_terrain ? track_world.active_terrain->grid_size : 0;
        if (loaded)
            track_unload();
    }
    std::sort(loads.begin(), loads.end());
    printf("ridgeway: track load %.3f s (median of %zu, slowest %.3f s; %s, %d x %d samples)\n",
           loads[loads.size() / 2], loads.size(), loads.back(), loaded ? "loaded" : "FAILED", grid,
           grid);
    track_world.track_folder = nullptr;
    if (big > 0)
        print("ridgeway", big, 3, race(big, 3));
    gen_race_close();
    return 0;
}
