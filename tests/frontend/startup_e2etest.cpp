// The program's start-up: what it says and the exit status it ends with
// when it cannot start, and the orderly way out when the window is closed
// or the process is told to end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/game_run.h"
#include "support/test_support.h"

namespace fsys = std::filesystem;

TEST(Startup, ExitStatusAndMessageWhenItCannotStart)
{
    std::string dir = test_temp_dir("startup-e2e");
    std::string game = getenv("KW_GAME_DIR");
    std::string archive_only = dir + "/archive-only", broken = dir + "/broken",
                xdg = dir + "/xdg";
    fsys::create_directories(archive_only);
    fsys::create_directories(broken);
    std::string archive = test_read_file(game + "/zzzz.kaf");
    ASSERT_FALSE(archive.empty());
    test_write_file(archive_only + "/zzzz.kaf", archive);
    archive[archive.size() / 3] ^= 0x20;
    test_write_file(broken + "/zzzz.kaf", archive);

    struct Case {
        const char *what;
        std::string data;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"no base archive", broken, {}, "Problem starting Kestrow: Can't find game data"},
        {"no tracks", archive_only, {}, "No tracks found\n"},
        {"a bad option", game, {"--bogus"}, "bad option '--bogus'\n"},
        {"a flag with a value", game, {"--nosound=1"}, "bad option '--nosound=1'\n"},
        {"two files", game, {"a.kwdemo", "b.kwdemo"}, "Too many files!\n"},
        {"an unknown track", game, {"--track", "nowhere"}, "Unknown track 'nowhere'\n"},
        {"a frame rate below one", game, {"--lock-fps", "0.5"}, "Bad arg for --lock-fps\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GameLaunch launch;
        launch.data = c.data;
        launch.xdg = xdg;
        launch.dir = dir;
        launch.args = c.args;
        GameRunResult run = game_run(launch);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fsys::exists(xdg + "/Kestrow/lastlog.txt"));
}

TEST(Startup, ClosingTheWindowShutsDownInOrder)
{
    std::string dir = test_temp_dir("startup-close");
    GameLaunch launch = game_window_launch(dir, dir + "/xdg", "20 close\n");
    launch.args = {"--nosound"};
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string log = test_read_file(launch.xdg + "/Kestrow/lastlog.txt");
    EXPECT_NE(log.find("Window shutdown complete"), std::string::npos) << log;
}

TEST(Startup, SigtermShutsDownInOrder)
{
    std::string dir = test_temp_dir("startup-sigterm");
    GameLaunch launch = game_window_launch(dir, dir + "/xdg", "");
    launch.args = {"--nosound"};
    launch.share_display = true;
    launch.terminate_when_logged = "WM_SIZE";   // the window is up and running frames
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string log = test_read_file(launch.xdg + "/Kestrow/lastlog.txt");
    EXPECT_NE(log.find("Window shutdown complete"), std::string::npos) << log;
}
