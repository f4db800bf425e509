// A full field on each sample track, headless: 40 expert robots from the
// gate race 3 laps, and one line a track gives how many are down 5, 10 and
// 15 s after the drop, how many finish, the longest time any robot went
// without passing a gate, the median lap, the crashes a lap and the
// deepest overlap of two bikes' collision spheres seen in the race. Then
// the edge of the world: from every checkpoint, in 8 headings, a rider
// who only holds the throttle (steering straight, the bike's own assists
// on) rides 40 s; one line a track counts the rides that left the height
// field.
//
//   field_bench [track ...]     (default: rabbithill burrow ridgeway)
//
// Reads the game folder of its build unless KW_HOME is set and keeps its
// home folder in the build unless XDG_DATA_HOME is set.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "core/shape.h"
#include "core/util.h"
#include "race/lineup.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "tools/kwgen/gen_headless.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track_state.h"

namespace {

const int ROBOTS = 40;
const int LAPS = 3;
const float CAP_SECONDS = 600.0f;    // after the drop
const int HEADINGS = 8;
const float RIDE_SECONDS = 40.0f;

int ticks_of(float seconds)
{
    return (int)(seconds / TICK_SECONDS + 0.5f);
}

// The spheres of one body's shape where the body is now.
void world_spheres(const BikeObject *bike, int body, const ShapeInstance *shape,
                   std::vector<CollisionSphere> *out)
{
    if (!shape || !shape->shape_template)
        return;
    const dReal *p = dBodyGetPosition(bike->bodies[body]);
    const dReal *r = dBodyGetRotation(bike->bodies[body]);  // 3 x 4, rows
    const ShapeTemplate *t = shape->shape_template;
    for (int i = 0; i < t->sphere_count; i++) {
        CollisionSphere s = t->spheres[i];
        float lx = s.x, ly = s.y, lz = s.z;
        s.x = (float)(p[0] + r[0] * lx + r[1] * ly + r[2] * lz);
        s.y = (float)(p[1] + r[4] * lx + r[5] * ly + r[6] * lz);
        s.z = (float)(p[2] + r[8] * lx + r[9] * ly + r[10] * lz);
        out->push_back(s);
    }
}

std::vector<CollisionSphere> bike_spheres(const BikeObject *b)
{
    std::vector<CollisionSphere> s;
    world_spheres(b, BIKE_BODY_FRAME, b->frame_shape, &s);
    world_spheres(b, BIKE_BODY_FRONT_WHEEL, b->front_wheel_shape, &s);
    world_spheres(b, BIKE_BODY_REAR_WHEEL, b->rear_wheel_shape, &s);
    world_spheres(b, BIKE_BODY_FORK_UPPER, b->fork_upper_shape, &s);
    world_spheres(b, BIKE_BODY_FORK_LOWER, b->fork_lower_shape, &s);
    world_spheres(b, BIKE_BODY_SWINGARM, b->swingarm_shape, &s);
    world_spheres(b, BIKE_BODY_RIDER, b->rider_shape, &s);
    return s;
}

// The deepest overlap of a sphere of one bike with a sphere of another,
// over every pair of bikes now.
double deepest_overlap(void)
{
    std::vector<const BikeObject *> bikes;
    std::vector<CollBikeBounds> bounds;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s]) {
            bikes.push_back(race_bikes[s]);
            CollBikeBounds b;
            phys_bike_bounds(race_bikes[s], &b);
            bounds.push_back(b);
        }
    double deepest = 0.0;
    for (size_t i = 0; i < bikes.size(); i++)
        for (size_t j = i + 1; j < bikes.size(); j++) {
            if (!phys_bounds_meet(&bounds[i], &bounds[j]))
                continue;
            std::vector<CollisionSphere> a = bike_spheres(bikes[i]), b = bike_spheres(bikes[j]);
            for (const CollisionSphere &p : a)
                for (const CollisionSphere &q : b) {
                    double d = std::sqrt((double)(p.x - q.x) * (p.x - q.x) +
                                         (double)(p.y - q.y) * (p.y - q.y) +
                                         (double)(p.z - q.z) * (p.z - q.z));
                    deepest = std::max(deepest, (double)p.radius + q.radius - d);
                }
        }
    return deepest;
}

struct FieldFigures {
    int down[3] = {0, 0, 0};
    int finished = 0, robots = 0;
    double longest_gap = 0.0, median_lap = 0.0, crashes_per_lap = 0.0, overlap = 0.0;
};

FieldFigures field_race(void)
{
    int lineup[RACE_SLOTS] = {};
    for (int s = 0; s < ROBOTS; s++)
        lineup[s] = LINEUP_ROBOT;
    util_rand_seed(1);
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, LAPS, 2);

    FieldFigures f;
    std::vector<int> last_gate(RACE_SLOTS, phys_race.start_tick), gates(RACE_SLOTS, 0);
    std::vector<bool> was_down(RACE_SLOTS, false);
    long crashes = 0;
    int longest = 0;
    int cap = phys_race.start_tick + ticks_of(CAP_SECONDS);
    while (!race_state.finished && phys_race.tick < cap) {
        race_tick();
        int since = phys_race.tick - phys_race.start_tick;
        if (since <= 0)
            continue;
        for (int k = 0; k < 3; k++)
            if (since == ticks_of(5.0f * (float)(k + 1)))
                for (int s = 0; s < RACE_SLOTS; s++)
                    f.down[k] += race_bikes[s] && race_bikes[s]->crash_timer > 0;
        for (int s = 0; s < RACE_SLOTS; s++) {
            const BikeObject *b = race_bikes[s];
            if (!b || race_rider(b)->bike_finished)
                continue;
            if (b->gates_passed != gates[(size_t)s]) {
                gates[(size_t)s] = b->gates_passed;
                last_gate[(size_t)s] = phys_race.tick;
            }
            longest = std::max(longest, phys_race.tick - last_gate[(size_t)s]);
            bool down = b->crash_timer > 0;
            if (down && !was_down[(size_t)s])
                crashes++;
            was_down[(size_t)s] = down;
        }
        f.overlap = std::max(f.overlap, deepest_overlap());
    }
    int F = track_world.track_timing.first_lap_length,
        N = track_world.track_timing.normal_lap_length;
    std::vector<double> laps;
    int lap_count = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *b = race_bikes[s];
        if (!b)
            continue;
        f.robots++;
        f.finished += race_rider(b)->bike_finished != 0;
        int prev = phys_race.start_tick;
        for (int lap = 0; lap < LAPS; lap++) {
            int t = race_bike_gate_tick(b, F - 1 + lap * N);
            if (t < 0)
                break;
            lap_count++;
            if (lap > 0)
                laps.push_back((t - prev) * TICK_SECONDS);
            prev = t;
        }
    }
    std::sort(laps.begin(), laps.end());
    if (!laps.empty())
        f.median_lap = laps.size() % 2 ? laps[laps.size() / 2]
                                       : 0.5 * (laps[laps.size() / 2 - 1] + laps[laps.size() / 2]);
    f.crashes_per_lap = lap_count ? (double)crashes / (double)lap_count : 0.0;
    f.longest_gap = longest * TICK_SECONDS;
    return f;
}

// 1 when a ride of the bike, put down at (x, z) facing heading a, left
// the height field: throttle held, nothing else.
bool ride_leaves(BikeObject *bike, float x, float z, float a, float extent)
{
    race_drop_bike(bike, x, z, a);
    InputState input = {};
    input.throttle = 1.0f;
    int end = phys_race.tick + ticks_of(RIDE_SECONDS);
    while (phys_race.tick < end) {
        phys_apply_controls(bike, &input);
        race_tick();
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        if (!(p[0] >= 0.0 && p[2] >= 0.0 && p[0] <= extent && p[2] <= extent))
            return true;
    }
    return false;
}

void edge_rides(const char *track)
{
    int lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_HUMAN;
    util_rand_seed(2);
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 1000, 2);
    while (phys_race.tick <= phys_race.start_tick)
        race_tick();
    const Terrain *t = track_world.active_terrain;
    float extent = t ? t->cell_size * (float)(t->grid_size - 1) : 0.0f;
    BikeObject *bike = race_bikes[0];
    const TrackTiming &timing = track_world.track_timing;
    int left = 0, rides = 0;
    for (int c = 0; bike && c < timing.checkpoint_count; c++)
        for (int h = 0; h < HEADINGS; h++) {
            const Checkpoint &cp = timing.checkpoints[c];
            rides++;
            left += ride_leaves(bike, cp.x, cp.z, 2.0f * (float)M_PI * (float)h / HEADINGS, extent);
        }
    printf("edge %s: %d of %d straight rides left the height field\n", track, left, rides);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> tracks;
    for (int i = 1; i < argc; i++)
        tracks.push_back(argv[i]);
    if (tracks.empty())
        tracks = {"rabbithill", "burrow", "ridgeway"};
    std::string game = getenv("KW_HOME") ? getenv("KW_HOME") : KW_BENCH_GAME_DIR;
    std::string home = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : KW_BENCH_HOME_DIR;

    for (const std::string &track : tracks) {
        gen_race_open(game, home, track.c_str());
        FieldFigures f = field_race();
        printf("field %s: %d robots, %d laps: down at 5/10/15 s: %d/%d/%d, finished %d/%d, "
               "longest gate gap %.1f s, median lap %.1f s, crashes per lap %.2f, deepest bike "
               "overlap %.2f ft\n",
               track.c_str(), f.robots, LAPS, f.down[0], f.down[1], f.down[2], f.finished,
               f.robots, f.longest_gap, f.median_lap, f.crashes_per_lap, f.overlap);
        fflush(stdout);
        edge_rides(track.c_str());
        gen_race_close();
    }
    return 0;
}
