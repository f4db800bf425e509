// The program's start-up: what it says and the exit status it ends with
// when it cannot start, and the orderly way out when the window is closed
// or the process is told to end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

namespace {

// The shut-down's steps as the log shows them, in the order they must come:
// the race's bikes freed, sound closed (when it was open), the window and
// its GL context last; then the configuration is written and nothing more
// is logged.
void expect_shut_down_in_order(const std::string &home, bool sound)
{
    std::string log = test_read_file(home + "/lastlog.txt");
    std::vector<const char *> steps = {"Deallocating bikes\n", "Finished deallocating bikes\n"};
    if (sound) {
        steps.push_back("Closing audio\n");
        steps.push_back("Audio thread end\n");
    }
    for (const char *step : {"Deleting OpenGL context\n", "Closing input devices\n",
                             "Destroying window\n", "Window shutdown complete\n"})
        steps.push_back(step);
    size_t at = log.find("WM_SIZE");   // the window ran
    ASSERT_NE(at, std::string::npos) << log;
    for (const char *step : steps) {
        size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << step << log;
        at = next;
    }
    EXPECT_EQ(at + strlen(steps.back()), log.size()) << "logged after the window closed:\n"
                                                      << log.substr(at);
    // The configuration is written back on the way out.
    EXPECT_NE(test_read_file(home + "/config").find("\nyres="), std::string::npos);
}

}  // namespace

TEST(Startup, ClosingTheWindowShutsDownInOrder)
{
    std::string dir = test_temp_dir("startup-close");
    GameLaunch launch = game_window_launch(dir, dir + "/xdg", "20 close\n");
    // With sound: the waveOut driver (which logs its closing) on SDL's
    // dummy output.
    launch.args = {};
    launch.env = {"QWIL_OPTIONS=[dsnd:off]"};
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    expect_shut_down_in_order(launch.xdg + "/Kestrow", true);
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
    expect_shut_down_in_order(launch.xdg + "/Kestrow", false);
}
