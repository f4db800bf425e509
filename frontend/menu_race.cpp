// The main menu and the race screens: their layout, keys and race starts.

#include "frontend/menu_race.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "core/font.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/runtime_settings.h"
#include "core/ui.h"
#include "core/util.h"
#include "frontend/game_lists.h"
#include "frontend/menu.h"
#include "frontend/menu_setup.h"
#include "frontend/settings.h"
#include "race/demo.h"
#include "race/lineup.h"
#include "race/net_client.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "world/track_state.h"

namespace {

enum { MAIN_BUTTONS = 9 };
WidgetButton main_menu_buttons[MAIN_BUTTONS] = {
    {"New Race", {}},   {"Playback Race", {}},        {"Points Series", {}},
    {"Time Trial", {}}, {"Multiplayer", {}},          {"Bike Setup", {}},
    {"Graphics/Sound Setup", {}}, {"Customize Controls", {}}, {"Quit", {}},
};
// Runs parallel to main_menu_buttons: entry i is the screen button i opens, so index 3, "Time
// Trial", leads to SCREEN_TIME_TRIAL. Both tables must be changed together.
const int main_menu_targets[MAIN_BUTTONS] = {
    SCREEN_NEW_RACE,    SCREEN_PLAYBACK, SCREEN_SERIES_LIST, SCREEN_TIME_TRIAL,
    SCREEN_MULTIPLAYER, SCREEN_BIKE_SETUP, SCREEN_GRAPHICS, SCREEN_CONTROLS, SCREEN_EXIT,
};

// The buttons of the race screens, one set per screen so each keeps its
// own rectangles.
WidgetButton new_race_back = {"Back to Main Menu", {}};
WidgetLabel new_race_start = {"Start", {}};
WidgetButton time_trial_back = {"Back to Main Menu", {}};
WidgetLabel time_trial_start = {"Start", {}};
WidgetButton playback_back = {"Back to Main Menu", {}};
WidgetButton playback_prev = {"Prev Page", {}};
WidgetButton playback_next = {"Next Page", {}};
// One set of row widgets serves all pages; fill_playback_rows gives them the titles of the page
// shown.
WidgetButton playback_rows[MENU_DEMO_ROWS];

const WidgetRect *main_hits[MAIN_BUTTONS + 1];
// Seven fixed items, one per gate, and the closing null.
const WidgetRect *new_race_hits[7 + MENU_GATES + 1];
const WidgetRect *time_trial_hits[5 + 1];
const WidgetRect *playback_hits[4 + MENU_DEMO_ROWS + 1];

// The counts leave out the closing null, so each one serves both as the limit for the focus and as
// the index of the null in its hit list.
enum { NEW_RACE_ITEMS = 7 + MENU_GATES, TIME_TRIAL_ITEMS = 5, PLAYBACK_ITEMS = 4 + MENU_DEMO_ROWS };
// On the playback screen 0 is back, 1 the mode, 2 "Prev Page", then come the rows, and "Next Page"
// is last.
enum { PLAYBACK_FIRST_ROW = 3, PLAYBACK_NEXT = 3 + MENU_DEMO_ROWS };

void draw_start_label(WidgetLabel *start, int focused, const float pen[2], const float scale[2])
{
    const UiColourPair &c = ui_colours[focused ? UI_GREEN_HIGHLIGHTED : UI_GREEN];
    ui_draw_label(start, pen, scale, ui_widget_width, 0.5f, c.text, c.box);
}

// A row is empty when its place in the whole list, page times rows per page plus row, lies past
// the last demo. That happens on a partly filled last page and on every row of an empty list.
bool playback_row_empty(int row)
{
    return demo_list.demo_page * MENU_DEMO_ROWS + row >= demo_list.demo_count;
}

// Must run after each change of the page or the list, because the labels are pointers taken from
// demo_list. Rows past the end get a null label and a hidden rectangle, since the rectangle may
// still hold the place from a fuller page.
void fill_playback_rows(void)
{
    for (int r = 0; r < MENU_DEMO_ROWS; r++) {
        int d = demo_list.demo_page * MENU_DEMO_ROWS + r;
        playback_rows[r].label = d < demo_list.demo_count ? demo_list.demo_titles[d] : nullptr;
        if (d >= demo_list.demo_count)
            ui_hide_widget(&playback_rows[r].rect);
    }
}

// Drops the fraction toward zero, so a slider at 2.9 counts as 2.
int trunc_int(double x)
{
    return (int)x;
}

}  // namespace

// ---------------------------------------------------------------- start-up

void menu_race_init(void)
{
    for (int i = 0; i < MAIN_BUTTONS; i++)
        main_hits[i] = &main_menu_buttons[i].rect;
    main_hits[MAIN_BUTTONS] = nullptr;

    // Focus order of the New Race screen; the case numbers in menu_new_race must match it, with
    // the gates following from 7 on.
    const WidgetRect *nr[7] = {&new_race_back.rect,       &new_race_start.rect,
                               &race_settings.track.rect, &race_settings.record.rect,
                               &race_settings.skill.rect, &race_settings.minutes.rect,
                               &race_settings.laps.rect};
    for (int i = 0; i < 7; i++)
        new_race_hits[i] = nr[i];
    for (int g = 0; g < MENU_GATES; g++)
        new_race_hits[7 + g] = &race_settings.gate_choices[g].rect;
    new_race_hits[NEW_RACE_ITEMS] = nullptr;

    // The track rectangle is in this list and in the New Race list. Both screens draw the same
    // widget, so it holds the place from the screen drawn last.
    const WidgetRect *tt[5] = {&time_trial_back.rect, &time_trial_start.rect,
                               &race_settings.track.rect, &race_settings.ghost_fade_distance.rect,
                               &race_settings.time_trial_abort.rect};
    for (int i = 0; i < 5; i++)
        time_trial_hits[i] = tt[i];
    time_trial_hits[TIME_TRIAL_ITEMS] = nullptr;

    playback_hits[0] = &playback_back.rect;
    playback_hits[1] = &race_settings.playback_mode.rect;
    playback_hits[2] = &playback_prev.rect;
    for (int r = 0; r < MENU_DEMO_ROWS; r++)
        playback_hits[PLAYBACK_FIRST_ROW + r] = &playback_rows[r].rect;
    playback_hits[PLAYBACK_NEXT] = &playback_next.rect;
    playback_hits[PLAYBACK_ITEMS] = nullptr;

    screen_hit_lists[SCREEN_MAIN] = main_hits;
    screen_hit_lists[SCREEN_NEW_RACE] = new_race_hits;
    screen_hit_lists[SCREEN_TIME_TRIAL] = time_trial_hits;
    screen_hit_lists[SCREEN_PLAYBACK] = playback_hits;
    // Reads demo_list at once, so the list has to be loaded before this for the first page to have
    // its titles.
    fill_playback_rows();
}

// ---------------------------------------------------------------- race starts

// The "Track" option of a folder; -1 when the list does not hold it.
static int track_option(const char *folder)
{
    // A null folder ends the loop before the first comparison and gives -1; null entries in the
    // list are passed over.
    for (int i = 0; folder && i < track_run.track_count; i++)
        if (track_run.track_dirs[i] && strcmp(track_run.track_dirs[i], folder) == 0)
            return i;
    return -1;
}

// The one way into a race from these screens. It closes the menu, ends any online connection,
// passes the settings on and calls race_start, then judges success by whether a track folder is
// set afterwards. Returns 1 when the race runs and 0 when the track did not load, with the screen,
// focus and track choice put back.
int menu_race_start(const int *lineup, int play_demo, int record_demo, int length_ticks,
                    int laps, int skill)
{
    const int screen = menu_state.screen, focus = menu_state.focus;
    // The track now loaded is preferred; the one in the settings serves when none is loaded.
    const char *before = track_world.track_folder ? track_world.track_folder
                                                  : race_settings.track_folder;
    // Looked up before race_start, because the loaded folder can be a different one, or null,
    // afterwards. The option number stays usable.
    const int before_option = track_option(before);
    menu_state.screen = SCREEN_NONE;
    menu_state.focus = 0;
    net_disconnect(1);
    // race_start has no arguments for the track, practice or the rider; they travel in race_setup,
    // so it must be filled before the call.
    race_setup.track_choice = race_settings.track.current;
    race_setup.practice = runtime_settings.practice;
    settings_rider_strings(&race_setup.rider);
    settings_store_bike(&bike_settings);
    race_start(lineup, play_demo, record_demo, length_ticks, laps, skill);
    if (track_world.track_folder)
        return 1;
    // The track did not load (the loader has said why): the menu stays
    // where it was, with the track that was chosen before.
    menu_state.screen = screen;
    menu_state.focus = focus;
    // A folder that is not in the track list gave -1; the choice is then left alone instead of
    // being set to an option that does not exist.
    if (before_option >= 0)
        race_settings.track.current = before_option;
    return 0;
}

// Moves each entry "by" gates up, wrapping round at 160, so no entry is lost.
void menu_rotate_lineup(int lineup[160], int by)
{
    int moved[160];
    // The remainder of a negative number is negative or zero in C++, so 160 is added before the
    // second remainder. For by = -1 this gives -1 + 160 = 159: entry 1 goes to gate 0 and entry 0
    // to gate 159. For by = 161 it gives 1.
    int shift = ((by % 160) + 160) % 160;
    // Written to a second array, as shifting in place would overwrite entries not yet moved.
    for (int i = 0; i < 160; i++)
        moved[(i + shift) % 160] = lineup[i];
    memcpy(lineup, moved, sizeof moved);
}

// The screen offers only MENU_GATES gates; the remaining ones up to 160 are marked empty so that
// all values are set.
void menu_gate_lineup(int lineup[160])
{
    for (int k = 0; k < 160; k++)
        lineup[k] = k < MENU_GATES ? race_settings.gate_choices[k].current : LINEUP_EMPTY;
}

// Converts the slider's minutes to ticks: 2 minutes are 120 / TICK_SECONDS, with any fraction of a
// tick dropped.
static int race_length_ticks(void)
{
    return trunc_int(race_settings.minutes.value * 60.0 / (double)TICK_SECONDS);
}

// The race gets the line-up as chosen on the screen. Only afterwards is it rotated and written
// back to the gate choices, so the next race starts from the rotated order. With rotate_lineup at
// 1, the rider chosen for gate 0 is shown at gate 1 on the next visit.
void menu_start_new_race(void)
{
    menu_gate_lineup(menu_screens.new_race_lineup);
    menu_race_start(menu_screens.new_race_lineup, 0, race_settings.record.current,
                    race_length_ticks(), trunc_int(race_settings.laps.value),
                    race_settings.skill.current);
    menu_rotate_lineup(menu_screens.new_race_lineup, rotate_lineup);
    for (int g = 0; g < MENU_GATES; g++)
        race_settings.gate_choices[g].current = menu_screens.new_race_lineup[g];
}

// Starts again with the line-up kept in menu_screens, moved on by one gate. The gate choices are
// neither read nor written, so changes made on the screen since then do not count, while the
// current minutes, laps, recording and skill do.
void menu_race_warp_restart(void)
{
    menu_rotate_lineup(menu_screens.new_race_lineup, 1);
    menu_race_start(menu_screens.new_race_lineup, 0, race_settings.record.current,
                    race_length_ticks(), trunc_int(race_settings.laps.value),
                    race_settings.skill.current);
}

// Starts with no line-up, no demo, no recording, a length of 0 ticks and 1000 laps; only the skill
// comes from the settings here.
static void start_time_trial(void)
{
    menu_race_start(nullptr, 0, 0, 0, 1000, race_settings.skill.current);
}

// Takes an index into the whole demo list, not a row of the page, and uses it unchecked, so the
// caller must rule out empty rows. Every gate starts empty; playback mode 1 adds the player.
static void start_playback(int demo)
{
    int lineup[160];
    for (int &v : lineup)
        v = LINEUP_EMPTY;
    int record = 0;
    // The list holds plain names; the file layer's "@" is added here, once.
    std::string name = std::string("@") + demo_list.demo_files[demo];
    // Only in mode 1 does a human ride along and the record setting apply; in the other modes
    // recording stays off.
    if (race_settings.playback_mode.current == 1) {
        // Gate 0 serves when no gate is set to human. Otherwise the first such gate is taken, so
        // with gates 3 and 5 set to human the player starts from 3.
        int human = 0;
        for (int g = 0; g < MENU_GATES; g++)
            if (race_settings.gate_choices[g].current == LINEUP_HUMAN) {
                human = g;
                break;
            }
        lineup[human] = LINEUP_HUMAN;
        record = race_settings.record.current;
        // Compared with the "@" already in front, as name has it by now.
        if (name == "@demos/default.kwdemo") {
            msg_print("Can't record and play from same file - recording disabled");
            record = 0;
        }
    }
    // play_file needs a writable string of its own that lasts through menu_race_start. The size
    // includes the null.
    char *file = (char *)util_xmalloc(name.size() + 1);
    memcpy(file, name.c_str(), name.size() + 1);
    demo_state.play_file = file;
    menu_race_start(lineup, 1, record, 0, 10, race_settings.skill.current);
    // Cleared before the memory is freed, so play_file does not keep pointing at it once the race
    // has started or failed to load.
    demo_state.play_file = nullptr;
    free(file);
}

// Moves by delta pages and keeps the result between the first and last page. A delta of 0 moves
// nowhere but brings the page back in range and refills the rows.
void menu_playback_page(int delta)
{
    // Rounds up, so a partly filled page counts: with 20 rows, 45 demos would give (45 + 19) / 20
    // = 3 pages, and last is 2. An empty list gives 0 pages and last stays at 0.
    int pages = (demo_list.demo_count + MENU_DEMO_ROWS - 1) / MENU_DEMO_ROWS;
    int last = pages > 0 ? pages - 1 : 0;
    demo_list.demo_page += delta;
    if (demo_list.demo_page > last)
        demo_list.demo_page = last;
    if (demo_list.demo_page < 0)
        demo_list.demo_page = 0;
    fill_playback_rows();
}

// ---------------------------------------------------------------- main menu

void menu_draw_main(void)
{
    menu_draw_backdrop();
    float pen[2], scale[2];
    ui_begin_menu_screen(32.0f, 0.0f, -4.5f, pen, scale);
    for (int i = 0; i < MAIN_BUTTONS; i++) {
        ui_draw_button(&main_menu_buttons[i], menu_focused(i), pen, scale, ui_widget_width, 0.5f);
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_end_2d();

    // The disclaimer fades out over the run's tenth second.
    float alpha = (float)(10.0 - clock_seconds);
    // Full strength up to second 9, then falling: at 9.25 seconds alpha is 0.75. From second 10 on
    // it is 0 and the text is not drawn at all.
    alpha = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
    if (alpha > 0.0f) {
        ui_begin_2d(40.0f);
        glTranslatef(0.0f, -37.0f, 0.0f);
        // The width of the view in the 40-unit space, so the text is centred at any aspect ratio:
        // a 4:3 view gives 53.33.
        float width = view_half_width * 40.0f / view_half_height;
        font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, alpha, 0.0f, width,
                                      "Although this software depicts real objects and places, "
                                      "it is not");
        glTranslatef(0.0f, -1.0f, 0.0f);
        font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, alpha, 0.0f, width,
                                      "endorsed by or affiliated with any of the subjects "
                                      "depicted.");
        ui_end_2d();
    }
}

// Unlike the other screens' key functions in these modules, this returns 0 for a key that neither
// moves the focus nor presses the button.
int menu_main(int key)
{
    if (menu_move_focus(key, MAIN_BUTTONS))
        return 1;
    int f = menu_state.focus;
    if (!ui_button_key(&main_menu_buttons[f], key))
        return 0;
    menu_go(main_menu_targets[f]);
    // The quit confirmation is another screen, and the latch keeps the key that pressed "Quit"
    // from also answering it.
    if (main_menu_targets[f] == SCREEN_EXIT)
        menu_state.key_latch = 1;
    return 1;
}

// ---------------------------------------------------------------- New Race

void menu_draw_new_race(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("New Race", pen, scale, origin);
    // The height of the back button relative to the title, kept so that the right-hand column can
    // start level with it.
    float top = pen[1] - origin[1];
    ui_draw_button(&new_race_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    draw_start_label(&new_race_start, menu_focused(1), pen, scale);

    const float w = 27.166668f, fraction = 0.375f;
    menu_place(pen, origin, 15.5f, top);
    ui_draw_choice(&race_settings.track, menu_focused(2), pen, scale, w, 0.0f, fraction);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_choice(&race_settings.record, menu_focused(3), pen, scale, w, 0.0f, fraction);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_choice(&race_settings.skill, menu_focused(4), pen, scale, w, 0.0f, fraction);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_slider(&race_settings.minutes, menu_focused(5), pen, scale, w, 0.0f, fraction);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_slider(&race_settings.laps, menu_focused(6), pen, scale, w, 0.0f, fraction);
    ui_end_2d();

    // The gates get a space of their own with 42 units instead of 32, which makes their rows
    // smaller. The first space must be ended before, and pen and scale are set afresh.
    ui_begin_menu_screen(42.0f, 4.6666665f, -13.5f, pen, scale);
    float gates[2] = {pen[0], pen[1]};
    for (int g = 0; g < MENU_GATES; g++) {
        // Two columns of 20, the second 28 units to the right: gate 23 goes to x = 28, row 3, y =
        // -4.125. Placing each from the saved corner avoids having to move back up for the second
        // column.
        menu_place(pen, gates, g < 20 ? 0.0f : 28.0f, -menu_row_pitch * (float)(g % 20));
        ui_draw_choice(&race_settings.gate_choices[g], menu_focused(7 + g), pen, scale, 18.666666f,
                       0.0f, 0.33f);
    }
    ui_end_2d();
}

int menu_new_race(int key)
{
    if (menu_move_focus(key, NEW_RACE_ITEMS))
        return 1;
    int f = menu_state.focus;
    switch (f) {
    case 0:
        if (ui_button_key(&new_race_back, key))
            menu_go(SCREEN_MAIN);
        return 1;
    case 1:
        if (ui_button_key(&new_race_start, key))
            menu_start_new_race();
        return 1;
    case 2:
        // The track can also be picked from the list chooser, which is given its title and the
        // callback for the picked option. The other choices on this screen are changed in place.
        menu_choice_or_chooser(&race_settings.track, key, "Choose Track", menu_list_select_cb);
        return 1;
    case 3:
        ui_choice_key(&race_settings.record, key);
        return 1;
    case 4:
        ui_choice_key(&race_settings.skill, key);
        return 1;
    case 5:
        ui_slider_key(&race_settings.minutes, key);
        return 1;
    case 6:
        ui_slider_key(&race_settings.laps, key);
        return 1;
    default:
        // Focus 7 and up are the gates, so focus 7 changes gate 0.
        ui_choice_key(&race_settings.gate_choices[f - 7], key);
        return 1;
    }
}

// ---------------------------------------------------------------- Time Trial

void menu_draw_time_trial(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Time Trial", pen, scale, origin);
    ui_draw_button(&time_trial_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    draw_start_label(&time_trial_start, menu_focused(1), pen, scale);
    ui_move_pen(pen, 0.33f, -2.375f);
    const float w = 41.99667f, fraction = 0.4f;
    ui_draw_choice(&race_settings.track, menu_focused(2), pen, scale, w, 0.0f, fraction);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_slider(&race_settings.ghost_fade_distance, menu_focused(3), pen, scale, w, 0.0f,
                   fraction);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_choice(&race_settings.time_trial_abort, menu_focused(4), pen, scale, w, 0.0f, fraction);
    ui_end_2d();
}

int menu_time_trial(int key)
{
    if (menu_move_focus(key, TIME_TRIAL_ITEMS))
        return 1;
    switch (menu_state.focus) {
    case 0:
        if (ui_button_key(&time_trial_back, key))
            menu_go(SCREEN_MAIN);
        return 1;
    case 1:
        if (ui_button_key(&time_trial_start, key))
            start_time_trial();
        return 1;
    case 2:
        menu_choice_or_chooser(&race_settings.track, key, "Choose Track", menu_list_select_cb);
        return 1;
    case 3:
        ui_slider_key(&race_settings.ghost_fade_distance, key);
        return 1;
    // The focus is clamped to 0 .. 4, so this is item 4, the abort choice.
    default:
        ui_choice_key(&race_settings.time_trial_abort, key);
        return 1;
    }
}

// ---------------------------------------------------------------- Playback Race

void menu_draw_playback(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Playback Race", pen, scale, origin);
    float top = pen[1] - origin[1];
    ui_draw_button(&playback_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    menu_place(pen, origin, 21.993334f, top);
    ui_draw_choice(&race_settings.playback_mode, menu_focused(1), pen, scale, 20.333334f, 0.0f,
                   0.5f);
    menu_place(pen, origin, 0.33f, top - 2.0f);
    const float w = 41.99667f;
    ui_draw_button(&playback_prev, menu_focused(2), pen, scale, w, 0.5f);
    ui_move_pen(pen, 0.0f, -(1.25f + 0.125f));
    for (int r = 0; r < MENU_DEMO_ROWS; r++) {
        WidgetButton *row = &playback_rows[r];
        if (playback_row_empty(r)) {
            ui_hide_widget(&row->rect);
        } else {
            int pair = menu_focused(PLAYBACK_FIRST_ROW + r) ? UI_HIGHLIGHTED : UI_NORMAL;
            // The colours are copied because the shared ui_colours entry must not change. Odd rows
            // that have no focus are darkened to 0.8 in red, green and blue, with alpha kept.
            float box[4];
            memcpy(box, ui_colours[pair].box, sizeof box);
            if (pair == UI_NORMAL && (r & 1))
                for (int k = 0; k < 3; k++)
                    box[k] *= 0.8f;
            ui_draw_label(row, pen, scale, w, 0.0f, ui_colours[pair].text, box);
        }
        // Empty rows take up their height as well, so "Next Page" stays in the same place on a
        // short page. The last row leaves its step to the wider move below.
        if (r < MENU_DEMO_ROWS - 1)
            ui_move_pen(pen, 0.0f, -1.25f);
    }
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_button(&playback_next, menu_focused(PLAYBACK_NEXT), pen, scale, w, 0.5f);
    ui_end_2d();
}

int menu_playback(int key)
{
    if (menu_move_focus(key, PLAYBACK_ITEMS)) {
        // Empty rows are passed over in the key's direction.
        int step = key == menu_keys.down ? 1 : -1;
        // Stops at the latest on "Prev Page" or "Next Page", which lie outside the tested range.
        // With three demos on the page, down from the third goes straight to "Next Page", and up
        // from there comes back to the third. On an empty list the focus jumps between the two
        // buttons.
        while (menu_state.focus >= PLAYBACK_FIRST_ROW && menu_state.focus < PLAYBACK_NEXT &&
               playback_row_empty(menu_state.focus - PLAYBACK_FIRST_ROW))
            menu_state.focus += step;
        return 1;
    }
    int f = menu_state.focus;
    if (f == 0) {
        if (ui_button_key(&playback_back, key))
            menu_go(SCREEN_MAIN);
    } else if (f == 1) {
        ui_choice_key(&race_settings.playback_mode, key);
    } else if (f == 2) {
        if (ui_button_key(&playback_prev, key))
            menu_playback_page(-1);
    } else if (f == PLAYBACK_NEXT) {
        if (ui_button_key(&playback_next, key))
            menu_playback_page(1);
    } else {
        int r = f - PLAYBACK_FIRST_ROW;
        // The empty test comes first because start_playback uses the index without checking it.
        // Row 2 of page 1 starts demo MENU_DEMO_ROWS + 2.
        if (!playback_row_empty(r) && ui_button_key(&playback_rows[r], key))
            start_playback(demo_list.demo_page * MENU_DEMO_ROWS + r);
    }
    return 1;
}
