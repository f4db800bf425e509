// The game played end to end: the program on the sample content, driven
// by an event script through its own window, its frames read back before
// they are shown.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/game_run.h"
#include "support/test_support.h"

namespace fsys = std::filesystem;

namespace {

using Capture = GameFrame;

// Mean absolute difference per channel over the rows from y0 down.
double difference_below(const Capture &a, const Capture &b, int y0)
{
    return game_frame_difference(a, b, 0, y0, a.width, a.height);
}

// Every frame 0.1 s of race on the loop's own clock (the fixed step), so
// the script's frame numbers are race times whatever the machine's load.
GameLaunch window_run(const std::string &dir, const std::string &script)
{
    GameLaunch launch = game_window_launch(dir, dir + "/xdg", script);
    launch.frame_seconds = 0.1;
    return launch;
}

}  // namespace

// From the main menu: New Race on "rabbithill" with robots; the player
// holds the throttle and the bike moves; then a race of robots alone over
// one lap runs to its results; Quit and a key on the exit screen end the
// program with status 0.
TEST(Game, RaceFromTheMenuToTheResultsAndQuit)
{
    std::string dir = test_temp_dir("game-race");
    GameScript s;
    s.key("Return");            // New Race
    s.key("Down");              // Start
    s.key("Return");
    s.ride_off(dir, "X");
    s.key("Escape");            // the main menu over the race
    s.key("Return");            // New Race
    s.key("Down", 6);           // Laps: 5 -> 1
    s.key("Left", 4);
    s.key("Down", 20);          // Gate 20: Human -> Empty
    s.key("Left");
    s.at(s.frame, "capture " + dir + "/new_race.ppm");
    s.key("Up", 25);            // Start
    s.key("Return");
    // One lap and the results: the script holds until they are written,
    // at most 300 s of race, room for a longer lap and a robot's crash.
    s.wait_for(dir + "/xdg/Kestrow/results.txt", 3000);
    s.frame += 10;              // a second of the results shown
    s.key("Escape");
    s.key("Down", 8);           // Quit
    s.key("Return");
    s.key("A");                 // any key on the exit screen

    GameLaunch launch = window_run(dir, s.text);
    launch.args = {"--lock-fps", "10", "--nosound"};
    launch.timeout_seconds = 280;
    // Some 1200 frames, each drawn by the software renderer: a small
    // window keeps them short. The checks (the ride-off's mean frame
    // differences, a frame taken) hold at any size.
    launch.screen = "320x240x24";
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;

    game_expect_rode_off(dir);
    EXPECT_GT(game_read_frame(dir + "/new_race.ppm").width, 0);

    std::string results = test_read_file(launch.xdg + "/Kestrow/results.txt");
    EXPECT_NE(results.find("|Laps=1|Track=rabbithill|"), std::string::npos) << results;
    std::string log = test_read_file(launch.xdg + "/Kestrow/lastlog.txt");
    EXPECT_NE(log.find("Window shutdown complete"), std::string::npos);
}

// "--track" starts the race at once: behind the main menu the track is
// loaded, and with the menu closed the race shows (the sky box above, not
// the loading screen's black).
TEST(Game, TrackOptionStartsTheRaceDirectly)
{
    std::string dir = test_temp_dir("game-track");
    GameScript s;
    s.at(5, "capture " + dir + "/menu.ppm");
    s.frame = 6;
    s.key("Escape");
    s.at(40, "capture " + dir + "/race.ppm");
    s.at(41, "close");
    GameLaunch launch = window_run(dir, s.text);
    launch.args = {"--track", "rabbithill", "--lock-fps", "10", "--nosound"};
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string log = test_read_file(launch.xdg + "/Kestrow/lastlog.txt");
    EXPECT_NE(log.find("Loading bikes..."), std::string::npos);

    Capture race = game_read_frame(dir + "/race.ppm");
    ASSERT_GT(race.width, 0);
    // The top row is the sky: bright and blue.
    const unsigned char *top = (const unsigned char *)race.rgb.data() + (race.width / 2) * 3;
    EXPECT_GT(top[2], 150);
    EXPECT_GT(top[2], top[0] + 40);
    // The menu was drawn over the race: the two frames differ.
    EXPECT_GT(difference_below(game_read_frame(dir + "/menu.ppm"), race, 0), 1.0);
}

namespace {

const unsigned char *pixel(const Capture &c, int x, int y)
{
    return (const unsigned char *)c.rgb.data() + ((size_t)y * (size_t)c.width + (size_t)x) * 3;
}

// Pixels of the box (fractions of the frame) whose channels all lie below
// 60: tyres, bars and plastics; neither the sky nor the sunlit ground.
int dark_pixels(const Capture &c, float x0, float y0, float x1, float y1)
{
    int n = 0;
    for (int y = (int)(y0 * (float)c.height); y < (int)(y1 * (float)c.height); y++)
        for (int x = (int)(x0 * (float)c.width); x < (int)(x1 * (float)c.width); x++) {
            const unsigned char *p = pixel(c, x, y);
            if (p[0] < 60 && p[1] < 60 && p[2] < 60)
                n++;
        }
    return n;
}

// The top row's middle is the sky (bright and blue), the bottom row's the
// ground (not blue).
void expect_sky_and_ground(const Capture &c, const char *view)
{
    const unsigned char *top = pixel(c, c.width / 2, 0);
    EXPECT_GT(top[2], 150) << view;
    EXPECT_GT(top[2], top[0] + 40) << view;
    const unsigned char *bottom = pixel(c, c.width / 8, c.height - 1);
    EXPECT_LT(bottom[2], bottom[0] + 10) << view;
}

}  // namespace

// A robot's race seen from every camera in turn: "--track" starts it with
// one robot, the viewed rider, so Tab goes from the on-bike camera to the
// chase camera, the free camera and back. Each frame shows the sky and the
// ground; the on-bike frame the front of the robot's bike below, the chase
// frame his bike in the middle; the throttle flies the free camera forward.
TEST(Game, EveryCameraShowsTheRace)
{
    std::string dir = test_temp_dir("game-cameras");
    GameScript s;
    s.frame = 6;
    s.key("Escape");
    s.at(15, "capture " + dir + "/onboard.ppm");
    s.frame = 16;
    s.key("Tab");
    s.at(22, "capture " + dir + "/chase.ppm");
    s.frame = 24;
    s.key("Tab");
    s.at(30, "capture " + dir + "/free.ppm");
    s.at(31, "key X down");
    s.at(51, "key X up");
    s.at(52, "capture " + dir + "/flown.ppm");
    s.frame = 54;
    s.key("Tab");
    s.at(60, "capture " + dir + "/back.ppm");
    s.at(61, "close");
    GameLaunch launch = window_run(dir, s.text);
    // The HUD stays hidden: the frames show what the cameras see.
    launch.args = {"--track", "rabbithill", "--lock-fps", "10", "--nosound", "--hidden-hud"};
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;

    Capture onboard = game_read_frame(dir + "/onboard.ppm"), chase = game_read_frame(dir + "/chase.ppm"),
            free = game_read_frame(dir + "/free.ppm"), flown = game_read_frame(dir + "/flown.ppm"),
            back = game_read_frame(dir + "/back.ppm");
    for (const Capture *c : {&onboard, &chase, &free, &flown, &back})
        ASSERT_GT(c->width, 0);
    expect_sky_and_ground(onboard, "on-bike");
    expect_sky_and_ground(chase, "chase");
    expect_sky_and_ground(free, "free");
    expect_sky_and_ground(back, "on-bike again");

    // The on-bike camera sits on the robot: his bars and number plate
    // across the bottom.
    EXPECT_GT(dark_pixels(onboard, 0.0f, 0.7f, 1.0f, 1.0f), 200);
    // The chase camera looks at the robot's bike from behind it.
    EXPECT_GT(dark_pixels(chase, 0.4f, 0.35f, 0.6f, 0.75f), 100);
    EXPECT_EQ(dark_pixels(chase, 0.0f, 0.0f, 1.0f, 0.3f), 0);
    // Each Tab changed the camera; the last one went back on the bike.
    int y0 = onboard.height / 2;
    EXPECT_GT(difference_below(onboard, chase, y0), 8.0);
    EXPECT_GT(difference_below(chase, free, y0), 8.0);
    EXPECT_GT(difference_below(free, flown, y0), 8.0);
    EXPECT_GT(dark_pixels(back, 0.0f, 0.7f, 1.0f, 1.0f), 200);
}

namespace {

// The ground positions (x, z) of the rider numbered number in every frame
// of a recorded demo, decoded as the file gives them: the header's rider
// count and the riders' lines, then one 39-byte state a rider a tick, the
// frame's x and z as 24-bit fractions of the ground's extent.
std::vector<std::pair<double, double>> demo_track_of(const std::string &demo, const char *number,
                                                     double extent)
{
    std::vector<std::pair<double, double>> out;
    size_t at = 0;
    auto line = [&]() {
        size_t end = demo.find('\n', at);
        if (end == std::string::npos)
            return std::string();
        std::string l = demo.substr(at, end - at);
        at = end + 1;
        return l;
    };
    int version = 0, riders = 0;
    if (sscanf(line().c_str(), "KW%d %d", &version, &riders) != 2 || riders <= 0)
        return out;
    line();   // the track
    int mine = -1;
    for (int r = 0; r < riders; r++) {
        line();
        if (line() == number)
            mine = r;
    }
    if (mine < 0)
        return out;
    const size_t record = 39, frame = record * (size_t)riders;
    auto u24 = [](const unsigned char *p) { return (double)(p[0] | p[1] << 8 | p[2] << 16); };
    for (size_t f = at; f + frame <= demo.size(); f += frame) {
        const unsigned char *r = (const unsigned char *)demo.data() + f + record * (size_t)mine;
        out.push_back({u24(r) / 16777215.0 * extent, u24(r + 6) / 16777215.0 * extent});
    }
    return out;
}

}  // namespace

// A newcomer holds the throttle from before the drop and never lets go:
// the bike presses its gate through the drop, the gate falls a moment
// later all the same, and the bike leaves with the field (the race as the
// demo it records gives it).
TEST(Game, ABikeHeldAgainstItsGateLeavesWithTheField)
{
    std::string dir = test_temp_dir("game-held-gate");
    std::string xdg = dir + "/xdg";
    std::filesystem::create_directories(xdg + "/Kestrow");
    test_write_file(xdg + "/Kestrow/config", "record=Yes\n");
    GameScript s;
    s.key("Return");            // New Race
    s.key("Down");              // Start
    s.key("Return");
    int started = s.frame;      // the gate drops 13 to 15 s on
    s.at(started + 40, "key X down");
    s.at(started + 360, "key X up");
    s.at(started + 362, "close");
    GameLaunch launch = window_run(dir, s.text);
    launch.xdg = xdg;
    launch.args = {"--lock-fps", "10", "--nosound"};
    launch.screen = "320x240x24";
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;

    std::string hf = test_read_file(launch.data + "/rabbithill/terrain.hf");
    int n = 0;
    float cell = 0;
    ASSERT_EQ(sscanf(hf.c_str(), "%d %f", &n, &cell), 2);
    double extent = (double)cell * (double)(1 << (n + 1));
    std::string demo = test_read_file(xdg + "/Kestrow/demos/default.kwdemo");
    int version = 0, riders = 0, length = 0, laps = 0, drop = 0;
    ASSERT_EQ(sscanf(demo.c_str(), "KW%d %d %d %d %d", &version, &riders, &length, &laps, &drop), 5);
    ASSERT_GT(drop, 128 * 12);
    ASSERT_LT(drop, 128 * 16);
    // One state a tick from the race's first: its tick is its index.
    auto track = demo_track_of(demo, "999", extent);
    ASSERT_GT(track.size(), (size_t)(drop + 128 * 20));
    const auto &gate = track.front();
    auto from_gate = [&](int tick) {
        return std::hypot(track[(size_t)tick].first - gate.first,
                          track[(size_t)tick].second - gate.second);
    };
    // The throttle held from 4 s on: the gate keeps the bike in place
    // until it drops.
    EXPECT_LT(from_gate(drop - 1), 5.0);
    EXPECT_GT(from_gate(drop + 3 * 128), 20.0);
    EXPECT_GT(from_gate(drop + 10 * 128), 100.0);
}
