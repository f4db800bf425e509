// The menu framework: the screen shown over the game view, the two
// dispatchers (menu_draw once a frame, menu_key once a pressed key), the
// focus with keyboard and mouse hover, the key latch that keeps a key
// from acting on two screens, the translucent backdrop and the quit
// confirmation. The screens themselves live in their own modules.
#pragma once

#include "core/ui.h"

struct ControlBinding;

enum { CHOOSER_ROWS = 20 };  // rows of a list chooser page
// The screens' row pitch in menu units.
constexpr float menu_row_pitch = 1.375f;

// The values of menu_state.screen.
enum ScreenId {
    SCREEN_NONE = -1,            // riding
    SCREEN_MAIN = 0,
    SCREEN_NEW_RACE = 1,
    SCREEN_LIST_CHOOSER = 2,
    SCREEN_PLAYBACK = 3,
    SCREEN_SERIES_LIST = 4,
    SCREEN_SERIES_EVENT = 5,
    SCREEN_TIME_TRIAL = 6,
    SCREEN_BIKE_SETUP = 7,
    SCREEN_SUSPENSION = 8,
    SCREEN_STABILITY = 9,
    SCREEN_CONTROLS = 10,
    SCREEN_GRAPHICS = 11,
    SCREEN_ADVANCED_GRAPHICS = 12,
    SCREEN_MULTIPLAYER = 13,
    SCREEN_CONSOLE = 16,
    SCREEN_EXIT = 18,
    SCREEN_COUNT = 19,
};

struct MenuState {
    int screen;                     // ScreenId
    int focus;                      // index into the screen's hit list
    ControlBinding *pot_capture;    // the binding whose axis is being captured
    int key_latch;                  // while set, menu_key ignores keys
    int quit_requested;             // set by the quit confirmation
    // The list chooser's fields.
    int chooser_return;             // screen to go back to
    void (*chooser_callback)(int index);  // gets the picked option's index
    WidgetChoice *chooser_choice;
    int chooser_page;
    const char *chooser_title;
    const char *chooser_rows[CHOOSER_ROWS];  // the page's row labels (null past the end)
    int hover_position[2];          // mouse position at the last hover test
};

extern MenuState menu_state;

// What the race and series screens keep between visits, for the run.
struct MenuScreens {
    // The line-up handed to race_start by New Race (and the first race at
    // start-up): 160 Lineup values.
    int new_race_lineup[160];
    int series_list_page;  // the page shown, 20 series a page
    int series_selected;   // the series opened on screen 5
};
extern MenuScreens menu_screens;

// One null-terminated list of item rectangles per screen, in focus order;
// null for the screens without one.
extern const WidgetRect *const *screen_hit_lists[SCREEN_COUNT];

// Draws the screen of menu_state.screen; -1 and unknown ids draw nothing.
void menu_draw(void);
// One pressed key for the current screen (ignored while key_latch is set).
// The second value matters only to the console.
int menu_key(int key, int second);
// The mouse focuses the item under it, when it has moved since the last
// test and no axis is being captured.
void menu_hover_select(void);
// A veil of grey (0 black .. 1 white) over the whole view, blended with
// the given alpha; depth test and texturing are left off.
void menu_draw_veil(float grey, float alpha);
// The start of every screen's drawing: a dim veil over the view and the
// build label at the bottom right.
void menu_draw_backdrop(void);
// Every screen's frame: the backdrop, the 32-unit menu space with the pen
// at (0, -1.125), the title, and the pen 2 units below it; origin gets the
// pen at the title.
void menu_begin_screen(const char *title, float pen[2], float scale[2], float origin[2]);
// The pen to (x, y) from origin.
void menu_place(float pen[2], const float origin[2], float x, float y);
// 1 when the item has the focus of the current screen.
int menu_focused(int item);

// Leaves the current screen for another: focus 0.
void menu_go(int screen);
// Focus movement of every screen: "down" +1, "up" -1, clamped to
// 0 .. count - 1 without wrapping. Returns 1 when the key was up or down.
int menu_move_focus(int key, int count);
// Number of items in a null-terminated hit list.
int menu_item_count(const WidgetRect *const *list);
