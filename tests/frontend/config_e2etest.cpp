// The configuration across a run of the program: read at start-up and
// written back whichever way the run ends (the window's close button or
// SIGTERM), replacing the file whole.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/game_run.h"
#include "support/test_support.h"

namespace {

GameLaunch launch_in(const std::string &dir)
{
    GameLaunch launch = game_window_launch(dir, dir + "/xdg", "");
    launch.args = {"--nosound"};
    // An old file with a changed setting, a CR LF line and a stray key.
    std::filesystem::create_directories(launch.xdg + "/Kestrow");
    test_write_file(launch.xdg + "/Kestrow/config", "laps=7\r\nvolume=3\nnot_a_key=1\n");
    return launch;
}

void expect_written_back(const GameLaunch &launch, const GameRunResult &run)
{
    EXPECT_EQ(run.status, 0) << run.err;
    std::string config = test_read_file(launch.xdg + "/Kestrow/config");
    EXPECT_EQ(config.rfind("xres=", 0), 0u) << config;
    EXPECT_NE(config.find("\nlaps=7.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nvolume=3.000000\n"), std::string::npos);
    EXPECT_NE(config.find("\nscreenshot_key=(k)s\n"), std::string::npos);
    EXPECT_EQ(config.find("not_a_key"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(launch.xdg + "/Kestrow/config.tmp"));
}

}  // namespace

TEST(ConfigRun, ClosingTheWindowWritesTheConfiguration)
{
    std::string dir = test_temp_dir("config-close");
    GameLaunch launch = launch_in(dir);
    launch.script = dir + "/script.txt";
    test_write_file(launch.script, "20 close\n");
    expect_written_back(launch, game_run(launch));
}

TEST(ConfigRun, SigtermWritesTheConfiguration)
{
    std::string dir = test_temp_dir("config-sigterm");
    GameLaunch launch = launch_in(dir);
    launch.share_display = true;
    launch.terminate_when_logged = "WM_SIZE";
    expect_written_back(launch, game_run(launch));
}
