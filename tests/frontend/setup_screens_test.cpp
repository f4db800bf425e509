// The settings screens without a window: the skin lists, the bike choice
// and its graphics, the list chooser's pages and focus, the stability
// slider and its presets, changes without a bike to apply them to, the
// graphics presets' names and the video-mode switch's bounds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bike/bike_controls.h"
#include "core/runtime_settings.h"
#include "core/ui.h"
#include "frontend/menu.h"
#include "frontend/menu_graphics.h"
#include "frontend/menu_race.h"
#include "frontend/menu_setup.h"
#include "race/net_client.h"
#include "frontend/settings.h"
#include "frontend/skin_lists.h"
#include "race/race.h"

namespace {

// Drives the menus by key codes alone, without drawing, and reads what the keys did to the
// settings, the bike block and the run-time values. SetUp resets the settings, maps these codes
// into menu_keys and runs the menu init functions; a test then places the screen and focus in
// menu_state and sends keys through menu_key. Choosing from a long list goes through the chooser
// screen, which returns to the screen it was opened from and hands the index to a callback. Slot 0
// is local but has no bike, so changes must work with only the stored settings.
const int KEY_UP = 0x1148, KEY_DOWN = 0x1150, KEY_LEFT = 0x114b, KEY_RIGHT = 0x114d,
          KEY_ENTER = 0x101c;

class SetupScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_reset();
        // The menu compares incoming codes with this table, so the tests work with whatever codes
        // are entered here, provided both sides use the same ones.
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        menu_keys.left = KEY_LEFT;
        menu_keys.right = KEY_RIGHT;
        menu_keys.enter = KEY_ENTER;
        menu_race_init();
        menu_setup_init();
        menu_graphics_init();
        menu_state.key_latch = 0;
        menu_state.focus = 0;
        // Cleared so that a test can tell whether its own action raised the flag.
        net_client.rider_info_changed = 0;
        race_state.viewed_slot = 0;
        slot_kinds[0] = SLOT_LOCAL;
        race_bikes[0] = nullptr;  // a track that failed to load: no bike
    }
    void TearDown() override
    {
        menu_keys = MenuKeyCodes{};
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
        settings_reset();
    }
    static void press(int key, int times = 1)
    {
        for (int i = 0; i < times; i++)
            menu_key(key, 0);
    }
    // Jumps straight to an item instead of walking there by keys. Items count from 0 in the order
    // of the screen's hit list.
    static void focus(int screen, int item)
    {
        menu_state.screen = screen;
        menu_state.focus = item;
    }
};

std::vector<std::string> names_of(const SkinList &list)
{
    std::vector<std::string> out;
    // The array is untyped, so the cast to char * elements must match what the list builder
    // stores.
    for (int i = 0; i < list.names.count; i++)
        out.push_back(((char **)list.names.data)[i]);
    return out;
}

TEST_F(SetupScreens, SkinListsTakeThePngsOfTheirPrefix)
{
    // The entries try one rule each: a folder in front does not hinder the match, _norm and _spec
    // companions and other extensions are left out, and the prefix must open the file name, which
    // rules out "xrider". A null pointer ends the list.
    const char *names[] = {"gear/rider_body-blue.png", "rider_body-blue_norm.png",
                           "rider_body-red.png",       "rider_body-red_spec.png",
                           "rider_body-x.jpg",         "rider_head-red.png",
                           "xrider_body-no.png",       nullptr};
    SkinList list{};
    menu_list_skins(&list, "rider_body-", names);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"default", "blue", "red"}));
    // Paths run parallel to names. Entry 0, "default", has no file and therefore a null path,
    // which users of the list must expect.
    const char *const *paths = (const char *const *)list.paths.data;
    EXPECT_EQ(paths[0], nullptr);
    EXPECT_STREQ(paths[1], "@gear/rider_body-blue.png");
    // Rebuilding empties the list first.
    menu_list_skins(&list, "rider_head-", names);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"default", "red"}));
    // The list is local to this test, so both of its arrays are released here.
    util_array_free(&list.paths);
    util_array_free(&list.names);
}

TEST_F(SetupScreens, ChoosingABikeKeepsOrResetsItsGraphics)
{
    skins_build_all();
    // Starts from a graphic other than "default" where the model has one; otherwise the later
    // return to 0 would show nothing.
    setup_settings.bike_texture.current = setup_settings.bike_texture.count > 1 ? 1 : 0;
    int kept = setup_settings.bike_texture.current;
    focus(SCREEN_BIKE_SETUP, 3);
    press(KEY_ENTER);
    ASSERT_EQ(menu_state.screen, SCREEN_LIST_CHOOSER);
    EXPECT_STREQ(menu_state.chooser_title, "Choose Bike");

    // Picking the bike already in use keeps its graphics and does not report a rider change.
    menu_bike_chosen_cb(setup_settings.bike.current);
    EXPECT_EQ(setup_settings.bike_texture.current, kept);
    EXPECT_EQ(net_client.rider_info_changed, 0);

    // The modulo wraps from the last bike to the first; with more than one bike the result always
    // differs from the current one.
    int other = (setup_settings.bike.current + 1) % setup_settings.bike.count;
    menu_bike_chosen_cb(other);
    EXPECT_EQ(setup_settings.bike.current, other);
    EXPECT_EQ(setup_settings.bike_texture.current, 0);
    EXPECT_EQ(net_client.rider_info_changed, 1);
    EXPECT_EQ(setup_settings.bike_texture.options[0], std::string("default"));
    // The list is the new model's: its graphics stem names the files.
    const char *prefix = bike_graphics_prefixes()[other];
    EXPECT_EQ(std::string(prefix), std::string(bike_catalogue[other]->asset_stem) + "-");
    // Starts at 1 because entry 0 is "default", whose path is null and must not be made into a
    // std::string. Calling rfind with position 0 and expecting 0 is a test for "starts with".
    for (int i = 1; i < setup_settings.bike_texture.count; i++)
        EXPECT_EQ(std::string(((const char *const *)skin_paths[SKIN_BIKE].paths.data)[i])
                      .rfind(std::string("@") + prefix, 0), 0u);
    // Needs the game's own graphics files for that model, not just the catalogue.
    EXPECT_GT(setup_settings.bike_texture.count, 1);
}

TEST_F(SetupScreens, FortyFiveBikesMakeThreeChooserPages)
{
    // With 20 rows to a page, 45 bikes fill pages 0 and 1 and leave five, indices 40 to 44, for
    // page 2.
    ASSERT_EQ(setup_settings.bike.count, 45);
    menu_state.screen = SCREEN_BIKE_SETUP;
    menu_open_chooser(&setup_settings.bike, "Choose Bike", menu_bike_chosen_cb);
    EXPECT_EQ(menu_item_count(screen_hit_lists[SCREEN_LIST_CHOOSER]), CHOOSER_ITEMS);
    menu_state.focus = 22;
    // Two page turns lead from the first page to the last, so four presses also show that the last
    // page holds and does not wrap to the first.
    press(KEY_ENTER, 4);
    EXPECT_EQ(menu_state.chooser_page, 2);
    EXPECT_STREQ(menu_state.chooser_rows[4], setup_settings.bike.options[44]);
    EXPECT_EQ(menu_state.chooser_rows[5], nullptr);

    // Down from the last filled row skips the empty ones; up comes back.
    menu_state.focus = 2 + 4;
    press(KEY_DOWN);
    EXPECT_EQ(menu_state.focus, 22);
    press(KEY_UP);
    EXPECT_EQ(menu_state.focus, 2 + 4);

    // A pick goes back and reaches the callback with page x 20 + row.
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_BIKE_SETUP);
    EXPECT_EQ(setup_settings.bike.current, 44);

    menu_open_chooser(&setup_settings.bike, "Choose Bike", menu_bike_chosen_cb);
    // Item 1 pages back and item 0 leaves the chooser without a pick, which is why the bike is
    // still 44 at the end.
    menu_state.focus = 1;
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.chooser_page, 0);
    menu_state.focus = 0;
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_BIKE_SETUP);
    EXPECT_EQ(setup_settings.bike.current, 44);
}

TEST_F(SetupScreens, TheTrackChoiceOpensItsChooser)
{
    char *tracks[] = {const_cast<char *>("One"), const_cast<char *>("Two")};
    race_settings.track.options = tracks;
    race_settings.track.count = 2;
    focus(SCREEN_NEW_RACE, 2);
    press(KEY_ENTER);
    ASSERT_EQ(menu_state.screen, SCREEN_LIST_CHOOSER);
    EXPECT_STREQ(menu_state.chooser_title, "Choose Track");
    // Item 3 is row 1, as two items come before the rows, so the pick is "Two".
    menu_state.focus = 3;
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_NEW_RACE);
    EXPECT_EQ(race_settings.track.current, 1);
    // The options point into a local array; left in place, they would dangle for the tests that
    // follow.
    race_settings.track.options = nullptr;
    race_settings.track.count = 0;
}

TEST_F(SetupScreens, StabilityPresetsFollowTheWholeValueOnly)
{
    cfg_apply_stability(100);
    // A hand edit on top of the preset, to see which key presses overwrite it.
    setup_settings.roll_damping.value = 55;
    focus(SCREEN_BIKE_SETUP, 10);
    press(KEY_RIGHT);  // clamped at 100: the edit stays
    EXPECT_EQ(setup_settings.stability.value, 100.0);
    EXPECT_EQ(setup_settings.roll_damping.value, 55.0);
    // The whole value really moves here, from 100 to 99, so the presets are blended again and the
    // edit of 55 is lost.
    press(KEY_LEFT);
    EXPECT_EQ(setup_settings.stability.value, 99.0);
    // 99 lies 95% of the way from column 80 to column 100, whose roll dampings are 75 and 80: 75 +
    // 0.95 x 5 = 79.75. Compared as float to allow for rounding in the blend.
    EXPECT_FLOAT_EQ((float)setup_settings.roll_damping.value, 79.75f);
    // "*" opens the advanced screen instead of moving the slider.
    press('*');
    EXPECT_EQ(menu_state.screen, SCREEN_STABILITY);
    EXPECT_EQ(setup_settings.stability.value, 99.0);
}

TEST_F(SetupScreens, ChangesWithoutABikeAreStoredOnly)
{
    // The viewed slot is the local rider's, but no bike exists.
    focus(SCREEN_SUSPENSION, 3);
    press(KEY_RIGHT);
    // One step goes from 50 to 51, in the widget and in the stored bike block alike.
    EXPECT_EQ(setup_settings.fork_spring_rate_adjustment.value, 51.0);
    EXPECT_EQ(bike_settings.fork_spring_rate_adjustment, 51.0);
    focus(SCREEN_STABILITY, 3);
    press(KEY_RIGHT);
    EXPECT_EQ(setup_settings.roll_limit_angle.value, 36.0);
    focus(SCREEN_BIKE_SETUP, 15);
    press(KEY_RIGHT);
    EXPECT_EQ(setup_settings.arcade.current, 0);
    EXPECT_EQ(bike_settings.arcade, 0);
    // Null is the answer when there is no bike, so a caller has to test it before applying a
    // setting.
    EXPECT_EQ(menu_setup_bike(), nullptr);
}

TEST_F(SetupScreens, PresetButtonsNameThePresetUntilAChange)
{
    // In the order of the preset numbers, which is also the order of the buttons from item 2 on.
    const char *expected[GRAPHICS_PRESET_COUNT] = {
        "Current Settings: Compatibility", "Current Settings: High FPS",
        "Current Settings: Normal", "Current Settings: High Detail"};
    for (int p = 0; p < GRAPHICS_PRESET_COUNT; p++) {
        SCOPED_TRACE(p);
        focus(SCREEN_GRAPHICS, 2 + p);
        press(KEY_ENTER);
        EXPECT_STREQ(menu_current_settings_text(), expected[p]);
    }
    // A single step on one detail value is enough for the text to leave the preset's name.
    focus(SCREEN_ADVANCED_GRAPHICS, 1);
    press(KEY_RIGHT);
    EXPECT_STREQ(menu_current_settings_text(), "Current Settings: Custom");
}

TEST_F(SetupScreens, RoostAndReflectionsTakeEffectAtOnce)
{
    focus(SCREEN_ADVANCED_GRAPHICS, 10);
    detail_settings.roost_density.value = 500;
    // One step is 10, so 500 becomes 490. The test calls no derive function itself: the key press
    // alone must carry the value into runtime_settings.
    press(KEY_LEFT);
    EXPECT_EQ(runtime_settings.roost_frequency, 490);
    focus(SCREEN_ADVANCED_GRAPHICS, 12);
    detail_settings.reflections.current = 1;
    press(KEY_LEFT);
    EXPECT_EQ(runtime_settings.reflections, 0);
}

TEST_F(SetupScreens, AVideoModeOutsideTheListIsNotSwitchedTo)
{
    // Without display modes the list holds only the two fixed options.
    ASSERT_GE(graphics_settings.video_mode.count, 2);
    int in_use = video_mode_in_use;
    // An index equal to count is one past the last option, the nearest value that has to be
    // refused; 0 reports that no switch was made.
    EXPECT_EQ(menu_switch_video_mode(graphics_settings.video_mode.count), 0);
    EXPECT_EQ(menu_switch_video_mode(-1), 0);
    EXPECT_EQ(video_mode_in_use, in_use);
}

}  // namespace
