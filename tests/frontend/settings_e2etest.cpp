// Settings that survive a restart, end to end: the program under an event
// script changes the bike, its graphics, a suspension setting, the graphics
// preset and the throttle key, and quits; started again, the Bike Setup
// screen shows the changes, "config" holds them, and a race records the
// chosen bike and moves on the new key.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/game_run.h"
#include "support/test_support.h"

namespace fsys = std::filesystem;

namespace {

using Frame = GameFrame;

// Mean absolute difference per channel over the rows from y0 down.
double difference(const Frame &a, const Frame &b, int y0 = 0)
{
    return game_frame_difference(a, b, 0, y0, a.width, a.height);
}

GameRunResult run(const std::string &dir, const std::string &xdg, const GameScript &s,
                  const char *name)
{
    GameLaunch spec = game_window_launch(dir + "/" + name, xdg, s.text);
    spec.args = {"--lock-fps", "10", "--nosound"};
    spec.frame_seconds = 0.1;
    spec.timeout_seconds = 200;
    return game_run(spec);
}

std::string config_value(const std::string &config, const std::string &key)
{
    size_t at = config.find("\n" + key + "=");
    if (at == std::string::npos)
        return "<none>";
    at += key.size() + 2;
    return config.substr(at, config.find('\n', at) - at);
}

// Every demo file of the home folder, concatenated.
std::string demos(const std::string &home)
{
    std::string all;
    std::error_code ec;
    for (const auto &e : fsys::directory_iterator(home + "/demos", ec))
        all += test_read_file(e.path().string());
    return all;
}

}  // namespace

TEST(Settings, ChangesSurviveARestartAndReachTheRace)
{
    std::string dir = test_temp_dir("settings-restart");
    std::string xdg = dir + "/xdg", home = xdg + "/Kestrow";

    GameScript first;
    first.key("Down", 5);  // Bike Setup
    first.key("Return");
    first.capture(dir + "/setup_before.ppm");
    first.key("Down", 3);  // Bike: the next model
    first.key("Right");
    first.key("Down", 5);  // Bike Graphics: "alt1"
    first.key("Right");
    first.capture(dir + "/setup_after.ppm");
    first.key("Up", 7);    // Suspension and Gearing
    first.key("Return");
    first.key("Down", 3);  // Fork Spring Rate 50 -> 55
    first.key("Right", 5);
    first.key("Up", 3);
    first.key("Return");   // back to Bike Setup
    first.key("Return");   // back to the main menu
    first.key("Down", 6);  // Graphics/Sound Setup
    first.key("Return");
    first.key("Down", 5);  // Use High Detail Settings
    first.key("Return");
    first.key("Up", 5);
    first.key("Return");
    first.key("Down", 7);  // Customize Controls
    first.key("Return");
    first.key("Down");     // Throttle: capture, then Q
    first.key("Return");
    first.key("Q");
    first.key("Up");
    first.key("Return");
    first.key("Down", 8);  // Quit
    first.key("Return");
    first.key("A");
    GameRunResult one = run(dir, xdg, first, "first");
    ASSERT_EQ(one.status, 0) << one.err;

    std::string config = test_read_file(home + "/config");
    EXPECT_EQ(config_value(config, "bike_texture"), "alt1") << config;
    EXPECT_NE(config_value(config, "bike"), "450sxf(2013)");
    EXPECT_EQ(config_value(config, "fork_spring_rate_adjustment"), "55.000000");
    EXPECT_EQ(config_value(config, "ground_detail"), "90.000000");
    EXPECT_EQ(config_value(config, "render_texture"), "Shaders/Direct");
    EXPECT_EQ(config_value(config, "throttle_key"), "(k)Q");
    EXPECT_FALSE(fsys::exists(home + "/config.tmp"));
    std::string bike = config_value(config, "bike");

    GameScript second;
    second.key("Down", 5);  // Bike Setup shows the changes
    second.key("Return");
    second.key("Down", 8);  // the focus the first run ended on
    second.capture(dir + "/setup_again.ppm");
    second.key("Up", 8);
    second.key("Return");   // back to the main menu
    second.key("Return");   // New Race
    second.key("Down", 3);  // Record Demo: Yes
    second.key("Right");
    second.key("Up", 2);    // Start
    second.key("Return");
    second.ride_off(dir, "Q");  // Q is the throttle now
    second.key("Escape");
    second.key("Down", 8);  // Quit
    second.key("Return");
    second.key("A");
    GameRunResult two = run(dir, xdg, second, "second");
    ASSERT_EQ(two.status, 0) << two.err;

    Frame before = game_read_frame(dir + "/setup_before.ppm"), after = game_read_frame(dir + "/setup_after.ppm"),
          again = game_read_frame(dir + "/setup_again.ppm");
    ASSERT_GT(before.width, 0);
    EXPECT_GT(difference(before, after), 0.05);
    EXPECT_LT(difference(after, again), difference(before, after) / 4.0);

    // The race rides the chosen bike and graphics, and Q drives it.
    std::string recorded = demos(home);
    std::string rider = bike + "|";
    size_t at = recorded.find(rider);
    while (at != std::string::npos && recorded.compare(recorded.find('\n', at), 5, "\n999\n") != 0)
        at = recorded.find(rider, at + 1);
    ASSERT_NE(at, std::string::npos) << recorded.substr(0, 800);
    std::string line = recorded.substr(at, recorded.find('\n', at) - at);
    EXPECT_NE(line.find("-alt1.png"), std::string::npos) << line;

    game_expect_rode_off(dir);

    std::string again_config = test_read_file(home + "/config");
    EXPECT_EQ(config_value(again_config, "throttle_key"), "(k)Q");
    EXPECT_EQ(config_value(again_config, "record"), "Yes");
}
