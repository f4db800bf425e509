// The object tools in the program itself: on a copy of a sample track in
// the test's own home folder, an event script enters the editor, moves a
// timing gate, duplicates a statue, places a billboard and a decal, paints
// the tile map, exports "track.pov" and saves; the saved track then loads
// with the changes and a race with robots still finishes on it.

#include <gtest/gtest.h>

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
// over the 512 ft sample track (1.875 pixels a foot around its middle).
constexpr int MODE_X = 40;
int mode_y(int m)
{
    return (int)((1.0f + 1.125f * (float)m) * 480.0f / 64.0f);
}
int map_px(float x)
{
    return (int)(320.0f + (x - 256.0f) * 1.875f + 0.5f);
}
int map_py(float z)
{
    return (int)(240.0f + (z - 256.0f) * 1.875f + 0.5f);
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

    GameScript s;
    s.frame = 6;
    s.key_pace = 3;
    s.key("Escape");  // the menu over the race
    s.frame = 16;
    s.key("Tab");     // the editor's top view
    s.frame += 4;
    s.line("capture " + dir + "/editor.ppm");
    s.frame++;
    // Statues: pick the first hay bale, duplicate it at the cursor.
    s.click(MODE_X, mode_y(13));
    s.click(map_px(406.4f), map_py(157.1f));
    s.move(500, 150);
    s.type("d");
    // Billboards: pick the first tree, place one more on open ground.
    s.click(MODE_X, mode_y(12));
    s.click(map_px(358.76f), map_py(301.38f));
    s.click(500, 400);
    // Decals: pick the start line, add one toward the cursor.
    s.click(MODE_X, mode_y(15));
    s.click(map_px(201.0f), map_py(166.0f));
    s.move(300, 120);
    s.type("d");
    // Timing Gate: drag the first gate 4 ft along z.
    s.type("9");
    s.move(map_px(341.0f), map_py(166.0f));
    s.line("button 1 down");
    s.frame += 2;
    s.move(map_px(341.0f), map_py(170.0f));
    s.frame += 2;
    s.line("button 1 up");
    s.frame += 2;
    // Tilemap Edit: paint grass over the track beside the first gate.
    s.click(MODE_X, mode_y(14));
    s.click(map_px(330.0f), map_py(166.0f), 6);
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
    EXPECT_EQ(gates.find("[341.000000 0.000000 166.000000]"), std::string::npos) << gates;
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
    EXPECT_NEAR(track_world.track_timing.checkpoints[0].x, 341.0f, 0.5f);
    EXPECT_NEAR(track_world.track_timing.checkpoints[0].z, 170.0f, 0.5f);
    RaceRun race = race_harness_run(1920 + 128 * 180, race_harness_gate_pilot, nullptr);
    race_harness_close();
    setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
    fs_reset();
    EXPECT_TRUE(race.finished);
    EXPECT_TRUE(race.finite);
}
