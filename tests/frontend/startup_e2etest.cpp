// The program's start-up: what it says and the exit status it ends with
// when it cannot start, and the orderly way out when the window is closed
// or the process is told to end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
        std::string message;
    } cases[] = {
        // The folder looked in, and how to name another.
        {"no base archive", broken, {},
         "Problem starting Kestrow: Can't find game data in '" + broken +
             "' (no zzzz.kaf there); set KW_HOME to the folder that holds it\n"},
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

// Without a display (and without a video driver asked for) the program
// says which display it could not use and ends with 1 at once, rather than
// running unseen on a made-up screen; asked for, it runs offscreen.
TEST(Startup, NoDisplayEndsAtOnceNamingIt)
{
    std::string dir = test_temp_dir("startup-no-display");
    int unused = 4093;  // a display number no server listens on
    while (fsys::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        unused++;
    std::string none = ":" + std::to_string(unused);
    struct Case {
        const char *what;
        std::vector<std::string> env;
        std::string message;
    } cases[] = {
        {"no DISPLAY", {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
         "No display: DISPLAY is not set (nor WAYLAND_DISPLAY); set SDL_VIDEODRIVER=offscreen "
         "to run without one\n"},
        {"an empty DISPLAY", {"DISPLAY=", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
         "No display: DISPLAY is not set"},
        {"a display nobody serves", {"DISPLAY=" + none, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
         "Can't open display '" + none + "' (DISPLAY): "},
        // Over TCP to this machine's port 6000 + N, which nobody serves
        // either; tried again for 0.7 s, as a server may be resetting.
        {"a remote display nobody serves",
         {"DISPLAY=127.0.0.1" + none, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
         "Can't open display '127.0.0.1" + none + "' (DISPLAY): "},
        {"a driver asked for that cannot start",
         {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=nosuchdriver"},
         "Can't start the video driver 'nosuchdriver' (SDL_VIDEODRIVER): "},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GameLaunch launch;
        launch.data = getenv("KW_GAME_DIR");
        launch.xdg = dir + "/xdg" + std::to_string(n++);
        launch.dir = dir;
        launch.args = {"--nosound"};
        launch.env = c.env;
        launch.timeout_seconds = 30;   // the old way it never ended
        auto start = std::chrono::steady_clock::now();
        GameRunResult run = game_run(launch);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("%s: exit %d after %.2f s\n", c.what, run.status, seconds);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Said once, though video is tried for the mode list and the window.
        EXPECT_EQ(run.err.find(c.message), run.err.rfind(c.message)) << run.err;
    }

    // Asked for, offscreen: the game runs (here until told to end).
    GameLaunch launch;
    launch.data = getenv("KW_GAME_DIR");
    launch.xdg = dir + "/xdg-offscreen";
    launch.dir = dir;
    launch.args = {"--nosound"};
    // The driver is unloaded with the window, as in every window run: no
    // leak check.
    launch.env = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen",
                  "ASAN_OPTIONS=detect_leaks=0"};
    launch.terminate_when_logged = "WM_SIZE";
    launch.timeout_seconds = 120;
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("display"), std::string::npos) << run.err;
}

// A home folder that cannot be written keeps nothing of the run: the
// player is told so at start, on standard error and in the message ring,
// and the race still runs.
TEST(Startup, HomeFolderThatCannotBeWrittenIsNamed)
{
    std::string dir = test_temp_dir("startup-home-unwritable");
    // The home folder's parent is a plain file: the folder can never be
    // made (a read-only folder would not stop a run as root).
    std::string xdg = dir + "/not-a-folder";
    test_write_file(xdg, "x");
    std::string home = xdg + "/Kestrow";
    GameScript script;
    script.at(150, "capture " + dir + "/racing.ppm");
    script.at(160, "close");
    GameLaunch launch = game_window_launch(dir, xdg, script.text);
    launch.args = {"--nosound", "--debug", "--track", "rabbithill"};
    launch.env = {"QWIL_LOGFILE=" + dir + "/log.txt"};
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string said = "Can't write to the home folder '" + home +
                       "': settings, bike setups, results and demos will not be kept\n";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    std::string log = test_read_file(dir + "/log.txt");
    EXPECT_NE(log.find("Can't write to the home folder '" + home + "'\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Settings, bike setups, results and demos will not be kept\n"),
              std::string::npos);
    // The race ran: it was drawn, with the track loaded.
    EXPECT_GT(game_read_frame(dir + "/racing.ppm").width, 0);
    EXPECT_NE(log.find("Loading '@rabbithill'"), std::string::npos) << log;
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

// Links to the files of a folder, in folders of their own.
static void link_tree(const fsys::path &from, const fsys::path &to)
{
    fsys::create_directories(to);
    for (const auto &entry : fsys::directory_iterator(from)) {
        fsys::path target = to / entry.path().filename();
        if (entry.is_directory()) {
            link_tree(entry.path(), target);
        } else {
            std::error_code ec;
            fsys::create_hard_link(entry.path(), target, ec);
            if (ec)
                fsys::copy_file(entry.path(), target);
        }
    }
}

// The game data folder as links to the build's, less one file and with the
// given files in place of the build's.
static std::string game_data_copy(const std::string &dir, const char *left_out,
                                  const std::vector<std::pair<const char *, std::string>> &own)
{
    link_tree(getenv("KW_GAME_DIR"), dir);
    if (left_out[0])
        fsys::remove(dir + "/" + left_out);
    for (const auto &f : own) {
        fsys::remove(dir + "/" + f.first);
        test_write_file(dir + "/" + f.first, f.second);
    }
    return dir;
}

// Start-up ends with the name of what it cannot use: a file the program
// cannot run without, a track folder named with --track that does not
// load; and a window larger than the screen is made to fit it, as the
// configuration's values the program cannot use are logged.
TEST(Startup, WhatCannotBeUsedIsNamed)
{
    std::string dir = test_temp_dir("startup-named");
    std::string title = test_read_file(std::string(getenv("KW_GAME_DIR")) + "/title.png");
    ASSERT_GT(title.size(), 64u);
    struct Case {
        const char *what;
        std::string data;
        bool window;
        std::vector<std::string> args;
        std::vector<std::pair<const char *, std::string>> home;  // files of the home folder
        int status;
        const char *err;     // on standard error, or null
        const char *logged;  // in the log, or null
    } cases[] = {
        {"no font", game_data_copy(dir + "/no-font", "font.png", {}), false, {}, {}, 1,
         "Problem starting Kestrow: Can't find game data: 'font.png' is missing", nullptr},
        {"no fixed shape", game_data_copy(dir + "/no-shape", "rear_wheel.shp", {}), false, {},
         {}, 1, "Can't find game data: 'rear_wheel.shp' is missing", nullptr},
        {"a truncated title", game_data_copy(dir + "/cut-title", "", {{"title.png",
                                                                        title.substr(0, 60)}}),
         true, {"--nosound"}, {}, 1, "Can't find game data: 'title.png' cannot be read", nullptr},
        {"a broken --track folder", getenv("KW_GAME_DIR"), true, {"--nosound", "--track", "aaa"},
         {{"aaa/terrain.hf", "\x01\x02 not a height field"}, {"aaa/desc", "Broken\n"}}, 1,
         "Track 'aaa' not loaded: 'terrain.hf' does not start with a height field header",
         "Track 'aaa' not loaded: 'terrain.hf' does not start with a height field header"},
        {"a window larger than the screen", getenv("KW_GAME_DIR"), true, {"--nosound"},
         {{"config", "video_mode=Windowed\nxres=16384\nyres=16384\ntrack=nowhere\n"}}, 0, nullptr,
         "Setting 'xres' = '16384', 'yres' = '16384' clamped to "},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string xdg = dir + "/xdg" + std::to_string(n++);
        for (const auto &f : c.home) {
            fsys::create_directories(fsys::path(xdg + "/Kestrow/" + f.first).parent_path());
            test_write_file(xdg + "/Kestrow/" + f.first, f.second);
        }
        GameLaunch launch = c.window ? game_window_launch(dir, xdg, "") : GameLaunch{};
        launch.data = c.data;
        launch.xdg = xdg;
        launch.dir = dir;
        launch.args = c.args;
        if (c.status == 0) {
            launch.terminate_when_logged = "the largest display mode";
            launch.share_display = true;
        }
        GameRunResult run = game_run(launch);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.err) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
        std::string log = test_read_file(xdg + "/Kestrow/lastlog.txt");
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        if (c.status == 0) {
            // The window was opened at the size of the screen's largest
            // mode, and the configuration keeps that size.
            int w = 0, h = 0;
            size_t at = log.find(c.logged);
            ASSERT_NE(at, std::string::npos);
            ASSERT_EQ(sscanf(log.c_str() + at + strlen(c.logged), "%dx%d, the largest", &w, &h), 2);
            EXPECT_LT(w, 16384);
            EXPECT_LT(h, 16384);
            std::string sizes =
                "\nxres=" + std::to_string(w) + "\nyres=" + std::to_string(h) + "\n";
            EXPECT_NE(("\n" + test_read_file(xdg + "/Kestrow/config")).find(sizes),
                      std::string::npos);
            // The configured track is not there either: said once, and the
            // default track is chosen and written back, not the bad name.
            EXPECT_NE(log.find("Setting 'track' = 'nowhere' not used: no such track\n"),
                      std::string::npos);
            EXPECT_NE(("\n" + test_read_file(xdg + "/Kestrow/config")).find("\ntrack=rabbithill\n"),
                      std::string::npos);
        }
    }
}
