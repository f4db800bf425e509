// The editor in the running program: "--editor", Tab from the race into
// the top view, a Raise stroke at the middle of the map, save, Tab back to
// the race; then the saved ground is loaded again by a second run. The
// track is a copy in the test's own data folder, and the saves go to the
// test's home folder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/image.h"
#include "support/game_run.h"
#include "support/test_support.h"

namespace fsys = std::filesystem;

namespace {

using Capture = GameFrame;

double difference(const Capture &a, const Capture &b, int x0, int y0, int x1, int y1)
{
    return game_frame_difference(a, b, x0, y0, x1, y1);
}

struct Ground {
    int n = 0;
    float cell = 0, lowest = 0, highest = 0;
    int side = 0;
    uint16_t *samples = nullptr;
    ~Ground() { free(samples); }
    bool read(const std::string &folder)
    {
        std::string hf = test_read_file(folder + "/terrain.hf");
        if (sscanf(hf.c_str(), "%d %f %f %f", &n, &cell, &lowest, &highest) != 4)
            return false;
        int w = 0, h = 0;
        if (!img_read_png16((folder + "/terrain.png").c_str(), &samples, &w, &h) || w != h)
            return false;
        side = w;
        return true;
    }
    float height(int i, int j) const
    {
        return lowest + (highest - lowest) * (float)samples[i + (size_t)side * j] / 65535.0f;
    }
};

GameLaunch launch_in(const std::string &dir, const std::string &data, const std::string &name,
                     const std::string &script)
{
    GameLaunch launch = game_window_launch(dir + "/" + name, dir + "/xdg", script);
    launch.data = data;
    return launch;
}

}  // namespace

TEST(EditorGame, RaiseSaveAndRideTheChangedTrack)
{
    std::string dir = test_temp_dir("editor-raise");
    std::string data = dir + "/data";
    fsys::copy(getenv("KW_GAME_DIR"), data, fsys::copy_options::recursive);
    const std::string original = data + "/rabbithill";

    // Run 1: the race behind the menu, Tab into the editor, a held left
    // press at the window's middle (the map's centre), 's', Tab onwards.
    GameScript s;
    s.key_at(6, "Escape");
    s.key_at(14, "Tab");
    s.at(20, "move 320 240");
    s.at(22, "capture " + dir + "/before.ppm");
    s.at(24, "button 1 down");
    s.at(34, "button 1 up");
    s.at(36, "text s");
    s.at(40, "capture " + dir + "/after.ppm");
    s.key_at(42, "Tab");
    s.at(60, "capture " + dir + "/chase.ppm");
    s.at(61, "close");
    GameLaunch first = launch_in(dir, data, "first", s.text);
    first.args = {"--editor", "--track", "rabbithill", "--lock-fps", "10", "--nosound"};
    GameRunResult run = game_run(first);
    ASSERT_EQ(run.status, 0) << run.err;

    // The saved ground: 8 ft higher at the centre (Strength 3, inside the
    // focus), unchanged far from it; the copy of the track is untouched.
    const std::string saved = first.xdg + "/Kestrow/rabbithill";
    Ground before, after;
    ASSERT_TRUE(before.read(original));
    ASSERT_TRUE(after.read(saved)) << test_read_file(first.xdg + "/Kestrow/lastlog.txt");
    ASSERT_EQ(after.side, before.side);
    int mid = before.side / 2;
    float q = (after.highest - after.lowest) / 65535.0f + (before.highest - before.lowest) / 65535.0f;
    EXPECT_NEAR(after.height(mid, mid) - before.height(mid, mid), 8.0f, q);
    EXPECT_NEAR(after.height(3, 3), before.height(3, 3), q);
    EXPECT_NEAR(after.height(mid + 40, mid), before.height(mid + 40, mid), q);

    // The editor drew its top view; the raise changed the shading of its
    // slopes (the ring between the focus and the radius, 17 to 34 px from
    // the middle at zoom 1) and nothing far from it.
    Capture b = game_read_frame(dir + "/before.ppm"), a = game_read_frame(dir + "/after.ppm");
    ASSERT_GT(b.width, 0);
    EXPECT_GT(difference(b, a, 250, 170, 390, 310), 2.0);
    EXPECT_LT(difference(b, a, 160, 330, 640, 480), 0.5);
    EXPECT_GT(game_read_frame(dir + "/chase.ppm").width, 0);

    // Run 2: the same home folder, so the track loads the saved ground; a
    // robot's race goes on over it, seen in the editor's view of the map.
    GameScript r;
    r.key_at(6, "Escape");
    r.at(40, "capture " + dir + "/race2.ppm");
    r.key_at(42, "Tab");
    r.at(48, "move 320 240");
    r.at(52, "capture " + dir + "/again.ppm");
    r.key_at(54, "Tab");
    r.at(150, "capture " + dir + "/race3.ppm");
    r.at(151, "close");
    GameLaunch second = launch_in(dir, data, "second", r.text);
    second.args = {"--editor", "--track", "rabbithill", "--lock-fps", "10", "--nosound"};
    run = game_run(second);
    ASSERT_EQ(run.status, 0) << run.err;
    Capture again = game_read_frame(dir + "/again.ppm");
    ASSERT_GT(again.width, 0);
    // The reloaded ground shows the raise as the edited view did.
    EXPECT_LT(difference(a, again, 250, 170, 390, 310), difference(b, again, 250, 170, 390, 310));
    EXPECT_GT(difference(game_read_frame(dir + "/race2.ppm"), game_read_frame(dir + "/race3.ppm"), 0, 240, 640, 480), 1.0);
}
