// The generated sample content as the race reads it, in headless races:
// every track's three lines files read by the game's reader give lines in
// every segment that chain round the normal lap and lead into it from the
// first lap; a full field at the gate takes the lines taught from its own
// gates; a bike's side holds no crosswise part of another bike below its
// seat; the sample demo plays to its end, the same race every time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "core/shape.h"
#include "core/stream.h"
#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "race/demo.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/test_support.h"
#include "tools/kwgen/gen_headless.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

std::string game_dir(void)
{
    const char *g = getenv("KW_GAME_DIR");
    return g ? g : "";
}

std::string read_all(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    std::string out;
    if (!f)
        return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    fclose(f);
    return out;
}

int lines_in(int segment)
{
    int n = 0;
    for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++)
        n += ai_segment_slots(segment)[k].point_count > 0;
    return n;
}

// Some chain of lines closes the normal lap, and some first-lap chain
// leads into that chain's first line (pick type 3 prices every line).
bool laps_close(void)
{
    int s1 = track_world.track_timing.first_lap_switch_points,
        sN = track_world.track_timing.normal_lap_switch_points;
    std::vector<int64_t> totals(LINE_SLOTS_PER_SEGMENT * LINE_SLOTS_PER_SEGMENT);
    ai_analyze_segments(nullptr, totals.data(), s1, sN, 3);
    for (int b = 0; b < LINE_SLOTS_PER_SEGMENT; b++) {
        if (totals[(size_t)(b * LINE_SLOTS_PER_SEGMENT + b)] >= 100000000)
            continue;
        std::vector<int64_t> first(totals.size());
        ai_analyze_segments(nullptr, first.data(), 0, s1, 3);
        for (int m = 0; m < LINE_SLOTS_PER_SEGMENT; m++)
            if (first[(size_t)(m * LINE_SLOTS_PER_SEGMENT + b)] < 100000000)
                return true;
    }
    return false;
}

class SampleContent : public ::testing::Test {
protected:
    std::string home;
    void SetUp() override
    {
        home = test_temp_dir("sample_content") + "/xdg/";
        std::filesystem::create_directories(home + "Kestrow");
    }
    void TearDown() override { gen_race_close(); }
};

TEST_F(SampleContent, EveryTracksLinesReadAndCloseTheirLaps)
{
    for (const char *track : {"rabbithill", "burrow", "ridgeway"}) {
        gen_race_open(game_dir(), home, track);
        for (int skill = 0; skill < AI_LINES_SKILLS; skill++) {
            SCOPED_TRACE(std::string(track) + " " + lines_file_names[skill]);
            int lineup[RACE_SLOTS] = {LINEUP_ROBOT};
            phys_race.tick = 0;
            race_start(lineup, 0, 0, 0, 1, skill);
            ASSERT_NE(track_world.track_folder, nullptr);
            ASSERT_GT(ai_segment_count(), 0);
            EXPECT_EQ(ai_robots.lines_file_loaded, skill);
            for (int seg = 0; seg < ai_segment_count(); seg++)
                EXPECT_GT(lines_in(seg), 0) << "segment " << seg;
            EXPECT_TRUE(laps_close());
        }
        gen_race_close();
    }
}

// A full field of robots at the gate: the first line each one takes is the
// one taught from its own gate (it begins within 4 ft of the robot), the
// same for every skill of every track, whichever lines the robots before
// it in the line-up took.
TEST_F(SampleContent, EveryRobotAtTheGateTakesTheLineTaughtFromItsGate)
{
    for (const char *track : {"rabbithill", "burrow", "ridgeway"}) {
        gen_race_open(game_dir(), home, track);
        for (int skill = 0; skill < AI_LINES_SKILLS; skill++) {
            SCOPED_TRACE(std::string(track) + " " + lines_file_names[skill]);
            const int robots = 40;  // one a gate
            int lineup[RACE_SLOTS] = {};
            for (int s = 0; s < robots; s++)
                lineup[s] = LINEUP_ROBOT;
            phys_race.tick = 0;
            race_start(lineup, 0, 0, 0, 1, skill);
            ASSERT_NE(track_world.track_folder, nullptr);
            ASSERT_EQ(track_world.start_gates.count, robots);
            std::vector<std::array<double, 3>> at((size_t)robots);
            for (int s = 0; s < robots; s++) {
                ASSERT_NE(race_bikes[s], nullptr);
                const dReal *p = dBodyGetPosition(race_bikes[s]->bodies[BIKE_BODY_FRAME]);
                at[(size_t)s] = {p[0], p[1], p[2]};
            }
            race_tick();
            for (int s = 0; s < robots; s++) {
                const LineSlot *taken = nullptr;
                for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++)
                    if (ai_segment_slots(0)[k].point_count > 0 &&
                        ai_segment_slots(0)[k].id == ai_rider(race_bikes[s])->line_ids[0])
                        taken = &ai_segment_slots(0)[k];
                ASSERT_NE(taken, nullptr) << "slot " << s;
                const LineSample &f = taken->points[0];
                double dx = f.x - at[(size_t)s][0], dy = f.y - at[(size_t)s][1],
                       dz = f.z - at[(size_t)s][2];
                double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                EXPECT_LT(d, 4.0) << "slot " << s << " took a line beginning " << d << " ft away";
            }
        }
        gen_race_close();
    }
}

// The bike as created, seen from the side in its frame's axes: where a
// sphere of radius r of another bike's part lying crosswise (its centre in
// the bike's middle plane) is clear of every sphere of the bike, and which
// of those places are shut in, with no way out to the open along clear
// places. The insides of the wheel rings are left out (the wheels push a
// part there out along the axle).
int shut_in_places(const BikeObject *bike, float r, std::string *where)
{
    struct Sphere {
        double y, z, radius;
    };
    std::vector<Sphere> spheres;
    double seat = -1e9;
    const ShapeInstance *shapes[] = {bike->frame_shape,     bike->front_wheel_shape,
                                     bike->rear_wheel_shape, bike->fork_upper_shape,
                                     bike->fork_lower_shape, bike->swingarm_shape,
                                     bike->rider_shape};
    const int bodies[] = {BIKE_BODY_FRAME,      BIKE_BODY_FRONT_WHEEL, BIKE_BODY_REAR_WHEEL,
                          BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER,  BIKE_BODY_SWINGARM,
                          BIKE_BODY_RIDER};
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    for (int k = 0; k < 7; k++) {
        const ShapeTemplate *t = shapes[k] ? shapes[k]->shape_template : nullptr;
        for (int i = 0; t && i < t->sphere_count; i++) {
            const CollisionSphere &c = t->spheres[i];
            dVector3 w, f;
            dBodyGetRelPointPos(bike->bodies[bodies[k]], c.x, c.y, c.z, w);
            dBodyGetPosRelPoint(frame, w[0], w[1], w[2], f);
            // A sphere off the middle plane meets it in a smaller circle.
            double cut = (double)c.radius * c.radius - f[0] * f[0];
            if (cut > 0.0)
                spheres.push_back({f[1], f[2], std::sqrt(cut)});
            if (k == 0)
                seat = std::max(seat, (double)f[1]);
        }
    }
    struct Ring {
        double y, z, radius;
    } rings[2];
    const WheelContact *wheels[2] = {&bike->front_contact, &bike->rear_contact};
    for (int w = 0; w < 2; w++) {
        const dReal *c = dBodyGetPosition(wheels[w]->body);
        dVector3 f;
        dBodyGetPosRelPoint(frame, c[0], c[1], c[2], f);
        rings[w] = {f[1], f[2], wheels[w]->ring_radius};
    }
    const double step = 0.05, y0 = -2.5, z0 = -4.5;
    const int ny = 121, nz = 181;
    std::vector<char> clear((size_t)(ny * nz)), reached((size_t)(ny * nz), 0);
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nz; j++) {
            double y = y0 + i * step, z = z0 + j * step;
            bool c = true;
            for (const Sphere &s : spheres) {
                double d2 = (s.y - y) * (s.y - y) + (s.z - z) * (s.z - z);
                c = c && d2 >= (s.radius + r) * (s.radius + r);
            }
            clear[(size_t)(i * nz + j)] = c;
        }
    std::vector<int> open;
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nz; j++)
            if ((i == 0 || j == 0 || i == ny - 1 || j == nz - 1) && clear[(size_t)(i * nz + j)]) {
                reached[(size_t)(i * nz + j)] = 1;
                open.push_back(i * nz + j);
            }
    while (!open.empty()) {
        int at = open.back();
        open.pop_back();
        int i = at / nz, j = at % nz;
        const int di[] = {1, -1, 0, 0}, dj[] = {0, 0, 1, -1};
        for (int k = 0; k < 4; k++) {
            int a = i + di[k], b = j + dj[k];
            if (a < 0 || b < 0 || a >= ny || b >= nz)
                continue;
            size_t n = (size_t)(a * nz + b);
            if (clear[n] && !reached[n]) {
                reached[n] = 1;
                open.push_back((int)n);
            }
        }
    }
    int count = 0;
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nz; j++) {
            size_t n = (size_t)(i * nz + j);
            double y = y0 + i * step, z = z0 + j * step;
            bool in_ring = false;
            for (const Ring &g : rings)
                in_ring = in_ring || (g.y - y) * (g.y - y) + (g.z - z) * (g.z - z) < g.radius * g.radius;
            // Above the seat is the rider's place.
            if (!clear[n] || reached[n] || in_ring || y > seat)
                continue;
            if (count++ == 0)
                *where = "up " + std::to_string(y) + " back " + std::to_string(z);
        }
    return count;
}

// The side of a bike is closed where its parts are: a crosswise part of
// another bike (a frame's row, a fork, a stem) that gets between the seat
// and the swingarm, or anywhere else below the seat, has a way out and is
// not held there between the bike's parts.
TEST_F(SampleContent, NoCrosswisePartIsShutInBelowABikesSeat)
{
    gen_race_open(game_dir(), home, "rabbithill");
    int lineup[RACE_SLOTS] = {LINEUP_ROBOT};
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 1, 2);
    ASSERT_NE(race_bikes[0], nullptr);
    ASSERT_NE(race_bikes[0]->frame_shape, nullptr);
    // The radii of the rows of a bike's frame, fork stem and forks.
    for (float r : {0.25f, 0.3f, 0.35f}) {
        std::string where;
        EXPECT_EQ(shut_in_places(race_bikes[0], r, &where), 0)
            << "a part of radius " << r << " is shut in, first at " << where;
    }
    gen_race_close();
}

// One playback of the sample demo: the packed states of the demo's riders
// after race start and after every tick, until the frames run out; and the
// frames as the file holds them.
std::vector<std::string> play_sample_demo(const std::string &home, size_t *frames_out,
                                          std::vector<std::string> *recorded = nullptr)
{
    std::vector<std::string> states;
    gen_race_open(game_dir(), home, "rabbithill");
    demo_state.play_file = "@demos/sample.kwdemo";
    int lineup[RACE_SLOTS] = {};
    phys_race.tick = 0;
    race_start(lineup, 1, 0, 0, 1, 2);
    demo_state.play_file = nullptr;
    if (!demo_state.play_stream || demo_state.play_rider_count <= 0) {
        gen_race_close();
        return states;
    }
    std::string bytes = read_all(game_dir() + "/demos/sample.kwdemo");
    size_t frame = (size_t)demo_state.play_rider_count * BIKE_STATE_BYTES;
    size_t frames = (bytes.size() - (size_t)demo_state.play_data_offset) / frame;
    *frames_out = frames;
    if (recorded)
        for (size_t f = 0; f < frames; f++)
            recorded->push_back(
                bytes.substr((size_t)demo_state.play_data_offset + f * frame, frame));
    for (size_t f = 0; f < frames; f++) {
        if (f > 0)
            race_tick();
        std::string shown;
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (!race_bikes[s] || race_slot_kind(s) != SLOT_EXTERNAL)
                continue;
            uint8_t record[BIKE_STATE_BYTES];
            phys_state_pack(race_bikes[s], record);
            shown.append((const char *)record, BIKE_STATE_BYTES);
        }
        states.push_back(shown);
    }
    // Every frame was read whole: the demo's riders moved to its end.
    if (demo_state.play_stream->pos != (long long)bytes.size())
        states.clear();
    gen_race_close();
    return states;
}

TEST_F(SampleContent, TheSampleDemoPlaysBackTheSameRaceEveryTime)
{
    size_t frames = 0, again_frames = 0;
    std::vector<std::string> first = play_sample_demo(home, &frames);
    ASSERT_FALSE(first.empty()) << "the sample demo did not play to its end";
    // A race of some length, with the riders recorded.
    EXPECT_GT(frames, (size_t)(128 * 30));
    EXPECT_EQ(first[0].size() % BIKE_STATE_BYTES, 0u);
    EXPECT_GE(first[0].size(), (size_t)BIKE_STATE_BYTES * 2);
    EXPECT_NE(first.front(), first.back());
    std::vector<std::string> again = play_sample_demo(home, &again_frames);
    ASSERT_EQ(again.size(), first.size());
    for (size_t f = 0; f < first.size(); f++)
        ASSERT_EQ(again[f], first[f]) << "frame " << f;
}

// What Playback shows is what was recorded: every rider's state, packed
// again after the tick that posed it, gives the recorded bytes. The one
// exception is the dab bit: a replayed rider's foot comes down on the ground
// over a quarter second (the dab amount decays at 4 a second), so the bit
// may stay set for up to 32 ticks after the recorded rider lifted his foot.
TEST_F(SampleContent, TheSampleDemoPlaysBackBitForBit)
{
    size_t frames = 0;
    std::vector<std::string> recorded;
    std::vector<std::string> shown = play_sample_demo(home, &frames, &recorded);
    ASSERT_FALSE(shown.empty()) << "the sample demo did not play to its end";
    ASSERT_EQ(shown.size(), recorded.size());
    const size_t riders = recorded[0].size() / BIKE_STATE_BYTES;
    std::vector<size_t> last_dab(riders, (size_t)-1);
    int differing = 0, lingering = 0;
    for (size_t f = 0; f < shown.size() && differing < 5; f++) {
        ASSERT_EQ(shown[f].size(), recorded[f].size());
        for (size_t i = 0; i < shown[f].size(); i++) {
            size_t rider = i / BIKE_STATE_BYTES, at = i % BIKE_STATE_BYTES;
            uint8_t played = (uint8_t)shown[f][i], was = (uint8_t)recorded[f][i];
            if (at == 36 && (was & 8))
                last_dab[rider] = f;
            if (at == 36 && played != was && played == (was | 8) && last_dab[rider] != (size_t)-1 &&
                f - last_dab[rider] <= 32) {
                lingering++;
                continue;
            }
            if (played != was) {
                ADD_FAILURE() << "frame " << f << " rider " << rider << " byte " << at
                              << ": played " << (int)played << ", recorded " << (int)was;
                differing++;
            }
        }
    }
    EXPECT_LT(lingering, (int)(frames * riders / 20));
}

}  // namespace
