// The object tools in the program itself: on a copy of a sample track in
// the test's own home folder, an event script enters the editor, moves a
// timing gate, duplicates a statue, places a billboard and a decal, paints
// the tile map, exports "track.pov" and saves; the saved track then loads
// with the changes and a race with robots still finishes on it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "race/lineup.h"
#include "race/race.h"
#include "support/game_run.h"
#include "support/race_harness.h"
#include "support/test_support.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace fsys = std::filesystem;

namespace {

int lines_of(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The 640 x 480 window: the panel's mode button m, and the map at zoom 1
// over the 1024 ft sample track (0.9375 pixels a foot around its middle).
constexpr int MODE_X = 40;
constexpr float FIELD = 1024.0f, PIXELS_A_FOOT = 480.0f / (FIELD / 2.0f);
int mode_y(int m)
{
    return (int)((1.0f + 1.125f * (float)m) * 480.0f / 64.0f);
}
int map_px(float x)
{
    return (int)(320.0f + (x - FIELD / 2.0f) * PIXELS_A_FOOT + 0.5f);
}
int map_py(float z)
{
    return (int)(240.0f + (z - FIELD / 2.0f) * PIXELS_A_FOOT + 0.5f);
}

// The ground position of the first record of a track file (one a line,
// starting "[x y z]", or "[x z]" for decals) that lies well inside the
// map's view; false when none does.
bool first_in_view(const std::string &text, bool flat, float *x, float *z)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        float a, b, c;
        int n = flat ? sscanf(line.c_str(), "[%f %f]", &a, &c) : sscanf(line.c_str(), "[%f %f %f]", &a, &b, &c);
        if (n != (flat ? 2 : 3))
            continue;
        if (std::fabs(map_px(a) - 320) < 280 && std::fabs(map_py(c) - 240) < 200) {
            *x = a;
            *z = c;
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(EditorObjectsE2E, EveryToolSavesReloadsAndRaces)
{
    std::string dir = test_temp_dir("editor-objects");
    std::string xdg = dir + "/xdg";
    std::string track = xdg + "/Kestrow/edcopy";
    std::string source = std::string(getenv("KW_GAME_DIR")) + "/rabbithill";
    fsys::create_directories(track);
    fsys::copy(source, track, fsys::copy_options::recursive);
    std::string statues0 = test_read_file(track + "/statues");
    std::string billboards0 = test_read_file(track + "/billboards");
    std::string decals0 = test_read_file(track + "/decals");
    std::string gates0 = test_read_file(track + "/timing_gates");
    std::string tiles0 = test_read_file(track + "/tilemap");
    float bale_x, bale_z, tree_x, tree_z, decal_x, decal_z;
    ASSERT_TRUE(first_in_view(statues0, false, &bale_x, &bale_z));
    ASSERT_TRUE(first_in_view(billboards0, false, &tree_x, &tree_z));
    ASSERT_TRUE(first_in_view(decals0, true, &decal_x, &decal_z));
    // The finish line, the first checkpoint.
    size_t cp = gates0.find("checkpoints:\n");
    ASSERT_NE(cp, std::string::npos);
    float radius, gate_x, gate_y, gate_z;
    ASSERT_EQ(sscanf(gates0.c_str() + cp + 13, "%f [%f %f %f]", &radius, &gate_x, &gate_y, &gate_z), 4);
    char gate_text[64];
    snprintf(gate_text, sizeof gate_text, "[%f %f %f]", gate_x, gate_y, gate_z);

    GameScript s;
    s.frame = 6;
    s.key_pace = 3;
    s.key("Escape");  // the menu over the race
    s.frame = 16;
    s.key("Tab");     // the editor's top view
    s.frame += 4;
    s.line("capture " + dir + "/editor.ppm");
    s.frame++;
    // Statues: pick a hay bale, duplicate it at the cursor.
    s.click(MODE_X, mode_y(13));
    s.click(map_px(bale_x), map_py(bale_z));
    s.move(500, 150);
    s.type("d");
    // Billboards: pick a tree, place one more on open ground.
    s.click(MODE_X, mode_y(12));
    s.click(map_px(tree_x), map_py(tree_z));
    s.click(500, 400);
    // Decals: pick the start line, add one toward the cursor.
    s.click(MODE_X, mode_y(15));
    s.click(map_px(decal_x), map_py(decal_z));
    s.move(300, 120);
    s.type("d");
    // Timing Gate: drag the first gate 15 pixels (16 ft) along z.
    s.type("9");
    s.move(map_px(gate_x), map_py(gate_z));
    s.line("button 1 down");
    s.frame += 2;
    s.move(map_px(gate_x), map_py(gate_z) + 15);
    s.frame += 2;
    s.line("button 1 up");
    s.frame += 2;
    // Tilemap Edit: paint grass over the track beside the first gate.
    s.click(MODE_X, mode_y(14));
    s.click(map_px(gate_x - 10.0f), map_py(gate_z), 6);
    s.type("p");
    s.type("s");
    s.frame += 4;
    s.line("capture " + dir + "/saved.ppm");
    s.frame++;
    s.line("close");

    GameLaunch launch = game_window_launch(dir, xdg, s.text);
    launch.args = {"--editor", "--track", "edcopy", "--lock-fps", "10", "--nosound"};
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;

    std::string statues = test_read_file(track + "/statues");
    std::string billboards = test_read_file(track + "/billboards");
    std::string decals = test_read_file(track + "/decals");
    std::string gates = test_read_file(track + "/timing_gates");
    EXPECT_EQ(lines_of(statues), lines_of(statues0) + 1) << statues;
    EXPECT_EQ(lines_of(billboards), lines_of(billboards0) + 1) << billboards;
    EXPECT_EQ(lines_of(decals), lines_of(decals0) + 1) << decals;
    EXPECT_EQ(gates.find(gate_text), std::string::npos) << gates;
    std::string tiles = test_read_file(track + "/tilemap");
    EXPECT_EQ(tiles.size(), tiles0.size());
    EXPECT_NE(tiles, tiles0);
    std::string pov = test_read_file(track + "/track.pov");
    EXPECT_NE(pov.find("#declare _haybale = mesh2 {"), std::string::npos);
    EXPECT_NE(pov.find("\t_tree()\n"), std::string::npos);
    EXPECT_NE(pov.find("#declare ground = height_field {"), std::string::npos);
    EXPECT_TRUE(fsys::exists(track + "/edinfo"));

    // The saved track loads with the changes and a race still finishes.
    const char *old = getenv("XDG_DATA_HOME");
    std::string saved_home = old ? old : "";
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    fs_reset();
    ASSERT_TRUE(race_harness_open("edcopy"));
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN, LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT};
    race_harness_start(lineup, 0, 1);
    EXPECT_EQ(track_world.track_objects.count - track_world.track_first_statue,
              lines_of(statues0) + 1);
    EXPECT_EQ(track_world.track_sprites.count - track_world.track_first_billboard,
              lines_of(billboards0) + 1);
    ASSERT_NE(track_world.active_terrain->decals.data, nullptr);
    EXPECT_EQ(track_world.active_terrain->decals.count, lines_of(decals0) + 1);
    EXPECT_NEAR(track_world.track_timing.checkpoints[0].x, gate_x, 0.5f);
    EXPECT_NEAR(track_world.track_timing.checkpoints[0].z, gate_z + 15.0f / PIXELS_A_FOOT, 0.5f);
    RaceRun race = race_harness_run(1920 + 128 * 180, race_harness_gate_pilot, nullptr);
    race_harness_close();
    setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
    fs_reset();
    EXPECT_TRUE(race.finished);
    EXPECT_TRUE(race.finite);
}
