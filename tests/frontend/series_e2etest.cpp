// The points series and the console end to end: the program on the sample
// content under an event script enters the sample series' first event from
// the menus, lets its robots race it, and stores it by starting the next
// race; the series screen then shows the event done and the "_standings"
// file holds its finishing order. The console opens on the chat key, and
// "/fov 90" typed into it changes the view and the saved setting.
//
// The sample's first event is three laps of "rabbithill", several minutes
// of race time at the fixed frame rate, and the player's bike here stands
// at the gate, so that race never reaches its final results: the event is
// stored the way an unfinished one is, at the next race start, with the
// live standings and the player unplaced.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/game_run.h"
#include "support/test_support.h"

namespace {

using Frame = GameFrame;

// Columns x0..x1, rows y0..y1.
double difference_in(const Frame &a, const Frame &b, int x0, int x1, int y0, int y1)
{
    return game_frame_difference(a, b, x0, y0, x1, y1);
}

// From the main menu to the sample series' event screen.
void open_series(GameScript &s)
{
    s.key("Down", 2);  // Points Series
    s.key("Return");
    s.key("Down");  // the first series (Prev Page is hidden)
    s.key("Return");
}

}  // namespace

TEST(SeriesGame, FirstEventStoredAndShownThenTheConsoleSetsTheFieldOfView)
{
    std::string dir = test_temp_dir("series-game");
    GameScript s;
    open_series(s);
    s.key("Down");       // Enter Next Event
    s.key("Return");
    s.frame += 300;      // 30 s of race: the gate drops and the robots ride
    s.key("Escape");
    open_series(s);
    s.key("Down", 2);    // Practice Next Event: the next race start stores the event
    s.key("Return");
    s.frame += 30;
    s.key("Escape");
    open_series(s);
    s.line("capture " + dir + "/standings.ppm", 2);
    s.key("Escape");     // riding
    s.key("T");          // the chat key opens the console; the race stands still
    s.frame += 4;
    s.line("capture " + dir + "/console_before.ppm", 2);
    s.line("text /fov 90", 2);
    s.key("Return");
    s.frame += 4;
    s.line("capture " + dir + "/console_after.ppm", 2);
    s.key("Escape");
    s.key("Escape");     // the main menu
    s.key("Down", 8);    // Quit
    s.key("Return");
    s.key("A");

    GameLaunch launch = game_window_launch(dir, dir + "/xdg", s.text);
    launch.args = {"--lock-fps", "10", "--nosound"};
    launch.frame_seconds = 0.1;
    GameRunResult run = game_run(launch);
    EXPECT_EQ(run.status, 0) << run.err;

    std::string home = launch.xdg + "/Kestrow/";
    // One event done: nine 1-based positions, the eight robots placed
    // 1..8 in some order and the player (last) unplaced at 9.
    std::string standings = test_read_file(home + "rabbit_cup.series_standings");
    std::istringstream in(standings);
    std::vector<int> positions;
    for (int p; in >> p;)
        positions.push_back(p);
    ASSERT_EQ(positions.size(), 9u) << standings;
    EXPECT_EQ(positions[8], 9);
    std::vector<int> robots(positions.begin(), positions.begin() + 8);
    std::sort(robots.begin(), robots.end());
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(robots[(size_t)i], i + 1);
    EXPECT_EQ(std::count(standings.begin(), standings.end(), '\n'), 1);

    Frame table = game_read_frame(dir + "/standings.ppm");
    EXPECT_GT(table.width, 0);

    std::string log = test_read_file(home + "lastlog.txt");
    EXPECT_NE(log.find("fov set"), std::string::npos);
    EXPECT_NE(test_read_file(home + "config").find("fov=90.000000"), std::string::npos);
    // Behind the console the frozen race is drawn with the new field of
    // view: the right third, clear of the message lines, changes.
    Frame before = game_read_frame(dir + "/console_before.ppm"), after = game_read_frame(dir + "/console_after.ppm");
    ASSERT_GT(before.width, 0);
    double changed = difference_in(before, after, before.width * 2 / 3, before.width,
                                   before.height / 10, before.height * 8 / 10);
    EXPECT_GT(changed, 0.5) << changed;
}
