// The menu framework and the race screens without a window: focus
// movement and its clamps, hover, the New Race line-up and its rotation,
// the Playback Race rows, and the names of the start-up lists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/msg.h"
#include "core/ui.h"
#include "frontend/game_lists.h"
#include "frontend/menu.h"
#include "frontend/menu_race.h"
#include "frontend/settings.h"
#include "race/demo.h"
#include "race/lineup.h"

namespace {

const int KEY_UP = 0x1148, KEY_DOWN = 0x1150, KEY_ENTER = 0x101c;

class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_reset();
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        menu_keys.enter = KEY_ENTER;
        menu_race_init();
        menu_state.key_latch = 0;
        menu_state.focus = 0;
    }
    void TearDown() override
    {
        menu_keys = MenuKeyCodes{};
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
    }
    void press(int key, int times)
    {
        for (int i = 0; i < times; i++)
            menu_key(key, 0);
    }
};

TEST_F(Menus, FocusStopsAtTheFirstAndLastItems)
{
    struct Case {
        int screen, items;
    } cases[] = {{SCREEN_MAIN, 9}, {SCREEN_NEW_RACE, 47}, {SCREEN_TIME_TRIAL, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        menu_state.screen = c.screen;
        menu_state.focus = 0;
        EXPECT_EQ(menu_item_count(screen_hit_lists[c.screen]), c.items);
        press(KEY_UP, 1);
        EXPECT_EQ(menu_state.focus, 0);
        press(KEY_DOWN, c.items + 5);
        EXPECT_EQ(menu_state.focus, c.items - 1);
        press(KEY_UP, 2);
        EXPECT_EQ(menu_state.focus, c.items - 3);
    }
}

TEST_F(Menus, TheLatchSwallowsKeysAndQuitSetsIt)
{
    menu_state.screen = SCREEN_MAIN;
    menu_state.key_latch = 1;
    press(KEY_DOWN, 3);
    EXPECT_EQ(menu_state.focus, 0);
    menu_state.key_latch = 0;
    press(KEY_DOWN, 8);
    press(KEY_ENTER, 1);
    EXPECT_EQ(menu_state.screen, SCREEN_EXIT);
    EXPECT_EQ(menu_state.key_latch, 1);
    // On the quit screen any key quits.
    menu_state.key_latch = 0;
    press('a', 1);
    EXPECT_EQ(menu_state.quit_requested, 1);
    menu_state.quit_requested = 0;
}

TEST_F(Menus, HoverFocusesTheItemUnderThePointer)
{
    menu_state.screen = SCREEN_MAIN;
    WidgetRect *third = const_cast<WidgetRect *>(screen_hit_lists[SCREEN_MAIN][2]);
    *third = {10, 100, 200, 130};
    mouse_x = 50;
    mouse_y = 110;
    menu_hover_select();
    EXPECT_EQ(menu_state.focus, 2);
    // A keyboard move wins until the pointer moves again.
    press(KEY_DOWN, 1);
    menu_hover_select();
    EXPECT_EQ(menu_state.focus, 3);
    mouse_x = 51;
    menu_hover_select();
    EXPECT_EQ(menu_state.focus, 2);
    // No hover while an axis is captured.
    press(KEY_DOWN, 1);
    menu_state.pot_capture = (ControlBinding *)1;
    mouse_x = 52;
    menu_hover_select();
    EXPECT_EQ(menu_state.focus, 3);
    menu_state.pot_capture = nullptr;
    *third = {-1, -1, -1, -1};
}

TEST_F(Menus, LineupRotationIsATrueModulo)
{
    struct Case {
        int by;
        std::vector<int> first;   // slots 0..4 after rotating 0, 1, 2, 3, 4, 0...
        int slot159;
    } cases[] = {
        {0, {0, 1, 2, 3, 4}, 159},
        {1, {159, 0, 1, 2, 3}, 158},
        {-1, {1, 2, 3, 4, 5}, 0},
        {161, {159, 0, 1, 2, 3}, 158},
        {-161, {1, 2, 3, 4, 5}, 0},
    };
    for (const Case &c : cases) {
        int lineup[160];
        for (int i = 0; i < 160; i++)
            lineup[i] = i;
        menu_rotate_lineup(lineup, c.by);
        EXPECT_EQ(std::vector<int>(lineup, lineup + 5), c.first) << c.by;
        EXPECT_EQ(lineup[159], c.slot159) << c.by;
    }
}

TEST_F(Menus, NewRaceLineupComesFromTheGates)
{
    for (int g = 0; g < MENU_GATES; g++)
        race_settings.gate_choices[g].current = LINEUP_EMPTY;
    race_settings.gate_choices[0].current = LINEUP_HUMAN;
    race_settings.gate_choices[1].current = LINEUP_ROBOT_2STROKE;
    race_settings.gate_choices[39].current = LINEUP_ROBOT;
    int lineup[160];
    for (int &v : lineup)
        v = 77;
    menu_gate_lineup(lineup);
    EXPECT_EQ(lineup[0], LINEUP_HUMAN);
    EXPECT_EQ(lineup[1], LINEUP_ROBOT_2STROKE);
    EXPECT_EQ(lineup[39], LINEUP_ROBOT);
    for (int k = 40; k < 160; k++)
        ASSERT_EQ(lineup[k], LINEUP_EMPTY) << k;
    // Rotated by one the gates move down; Gate 40's setting goes to slot
    // 40, past the gates; rotated back the first gate wraps from slot 159.
    menu_rotate_lineup(lineup, 1);
    EXPECT_EQ(lineup[0], LINEUP_EMPTY);
    EXPECT_EQ(lineup[1], LINEUP_HUMAN);
    EXPECT_EQ(lineup[40], LINEUP_ROBOT);
    menu_rotate_lineup(lineup, -2);
    EXPECT_EQ(lineup[0], LINEUP_ROBOT_2STROKE);
    EXPECT_EQ(lineup[159], LINEUP_HUMAN);
}

TEST_F(Menus, NewRaceStartMovesTheGatesOnByTheRotation)
{
    // No track: the race start gives up at once, the line-up still moves.
    struct Case {
        int rotate;
        int gate1, gate2, gate40;
    } cases[] = {
        {0, LINEUP_HUMAN, LINEUP_ROBOT, LINEUP_ROBOT_4STROKE},
        {1, LINEUP_EMPTY, LINEUP_HUMAN, LINEUP_EMPTY},
        {-1, LINEUP_ROBOT, LINEUP_EMPTY, LINEUP_EMPTY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotate);
        for (int g = 0; g < MENU_GATES; g++)
            race_settings.gate_choices[g].current = LINEUP_EMPTY;
        race_settings.gate_choices[0].current = LINEUP_HUMAN;
        race_settings.gate_choices[1].current = LINEUP_ROBOT;
        race_settings.gate_choices[39].current = LINEUP_ROBOT_4STROKE;
        rotate_lineup = c.rotate;
        menu_state.screen = SCREEN_NEW_RACE;
        menu_start_new_race();
        // No track loads here, so the menu stays; the line-up moves on all
        // the same.
        EXPECT_EQ(menu_state.screen, SCREEN_NEW_RACE);
        EXPECT_EQ(race_settings.gate_choices[0].current, c.gate1);
        EXPECT_EQ(race_settings.gate_choices[1].current, c.gate2);
        EXPECT_EQ(race_settings.gate_choices[39].current, c.gate40);
        // Slots past the gates: Gate 40's robot moved into slot 40 with
        // rotate 1 and is dropped from the gates.
        EXPECT_EQ(menu_screens.new_race_lineup[40],
                  c.rotate == 1 ? LINEUP_ROBOT_4STROKE : LINEUP_EMPTY);
        EXPECT_EQ(menu_screens.new_race_lineup[159], c.rotate == -1 ? LINEUP_HUMAN : LINEUP_EMPTY);
    }
    rotate_lineup = 0;
}

TEST_F(Menus, PlaybackFocusPassesOverEmptyRows)
{
    char *files[2] = {strdup("demos/a.kwdemo"), strdup("demos/b.kwdemo")};
    char *titles[2] = {strdup("a"), strdup("b")};
    for (int count : {0, 2}) {
        SCOPED_TRACE(count);
        demo_list.demo_files = files;
        demo_list.demo_titles = titles;
        demo_list.demo_count = count;
        demo_list.demo_page = 0;
        menu_playback_page(0);
        menu_state.screen = SCREEN_PLAYBACK;
        menu_state.focus = 2;   // Prev Page
        press(KEY_DOWN, 1);
        EXPECT_EQ(menu_state.focus, count == 0 ? 23 : 3);
        menu_state.focus = 23;  // Next Page
        press(KEY_UP, 1);
        EXPECT_EQ(menu_state.focus, count == 0 ? 2 : 4);
        // Paging stays on the one page there is.
        menu_playback_page(5);
        EXPECT_EQ(demo_list.demo_page, 0);
    }
    demo_list.demo_files = nullptr;
    demo_list.demo_titles = nullptr;
    demo_list.demo_count = 0;
    for (int i = 0; i < 2; i++) {
        free(files[i]);
        free(titles[i]);
    }
}

TEST_F(Menus, RaceAgainstTheDefaultDemoDoesNotRecordOverIt)
{
    // The list holds plain names; the start adds the file layer's "@" once,
    // so the default demo is recognised.
    char *files[1] = {strdup("demos/default.kwdemo")};
    char *titles[1] = {strdup("default")};
    demo_list.demo_files = files;
    demo_list.demo_titles = titles;
    demo_list.demo_count = 1;
    menu_playback_page(0);
    race_settings.playback_mode.current = 1;  // Race Against
    race_settings.record.current = 1;
    msg_clear();
    menu_state.screen = SCREEN_PLAYBACK;
    menu_state.focus = 3;               // the first row
    press(KEY_ENTER, 1);
    EXPECT_EQ(menu_state.screen, SCREEN_PLAYBACK);  // no track loads here
    EXPECT_EQ(demo_state.play_file, nullptr);
    int said = 0;
    for (const auto &line : message_ring.msg_ring)
        if (strstr(line, "Can't record and play from same file - recording disabled"))
            said++;
    EXPECT_EQ(said, 1);
    demo_list.demo_files = nullptr;
    demo_list.demo_titles = nullptr;
    demo_list.demo_count = 0;
    free(files[0]);
    free(titles[0]);
}

TEST(GameLists, DemoTitlesAndNameOrder)
{
    struct Title {
        const char *name, *title;
    } titles[] = {
        {"demos/first race.kwdemo", "first race"},
        {"demos/a.b.kwdemo", "a.b"},
        {"demos/noext", "noext"},
        {"demos/.kwdemo", ""},
    };
    for (const Title &t : titles) {
        char *got = game_demo_title(t.name);
        EXPECT_STREQ(got, t.title);
        free(got);
    }
    EXPECT_LT(game_compare_names("", "Burrow"), 0);
    EXPECT_LT(game_compare_names("Rabbit", "rabbit hill"), 0);   // a prefix first
    EXPECT_EQ(game_compare_names("RABBIT", "rabbit"), 0);
    EXPECT_GT(game_compare_names("rabbit hill", "Burrow"), 0);
}

}  // namespace
