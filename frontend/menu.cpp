// The menu framework: dispatch by screen, focus and hover, the backdrop
// and the quit confirmation.

#include "frontend/menu.h"

#include <GL/gl.h>

#include "core/font.h"
#include "core/projection.h"
#include "frontend/console.h"
#include "frontend/menu_controls.h"
#include "frontend/menu_graphics.h"
#include "frontend/menu_multiplayer.h"
#include "frontend/menu_race.h"
#include "frontend/menu_series.h"
#include "frontend/menu_setup.h"

// Keeps one current screen and one focused item in menu_state, and routes drawing and keys by the
// screen number. menu_draw and menu_key switch over the same screens, so a new screen needs a case
// in both, and an entry in screen_hit_lists if the pointer is to select its items. The focus is
// shared between screens: menu_go resets it, menu_move_focus steps it and menu_hover_select sets
// it from the pointer. The other helpers lay out a screen around a moving pen.
MenuState menu_state = {
    SCREEN_MAIN, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, {}, {-1, -1},
};
MenuScreens menu_screens;

// Indexed by screen number; menu_hover_select leaves the focus alone where the entry is null.
const WidgetRect *const *screen_hit_lists[SCREEN_COUNT];

static const char build_label[] = "2012-12-12-1144 snapshot";

void menu_go(int screen)
{
    menu_state.focus = 0;
    menu_state.screen = screen;
}

// The list ends at its first null pointer, and a null list counts as empty.
int menu_item_count(const WidgetRect *const *list)
{
    int n = 0;
    while (list && list[n])
        n++;
    return n;
}

int menu_move_focus(int key, int count)
{
    int moved = 0;
    if (key == menu_keys.down) {
        menu_state.focus++;
        moved = 1;
    } else if (key == menu_keys.up) {
        menu_state.focus--;
        moved = 1;
    }
    // The upper limit is applied first, so an empty list gives -1 and then 0. At either end the
    // key still counts as moved, though the focus stays.
    if (menu_state.focus > count - 1)
        menu_state.focus = count - 1;
    if (menu_state.focus < 0)
        menu_state.focus = 0;
    return moved;
}

void menu_draw_veil(float grey, float alpha)
{
    const float hw = view_half_width, hh = view_half_height;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // At distance 1 the view spans exactly the half width and half height to each side, so the
    // rectangle covers the whole window. Blending stays on and depth test and texturing stay off
    // for the drawing that follows.
    glTranslatef(0.0f, 0.0f, -1.0f);
    ui_draw_rect(grey, grey, grey, alpha, -hw, -hh, hw, hh);
    glPopMatrix();
}

void menu_draw_backdrop(void)
{
    const float hw = view_half_width, hh = view_half_height;
    // Half of the scene shows through: white becomes 0.5 * 1 + 0.5 * 0.2 = 0.6. The matrix calls
    // below rely on the veil having selected the modelview matrix.
    menu_draw_veil(0.2f, 0.5f);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(hw, -hh, -1.0f);
    // Makes the view 32 units high, the same as the 32 rows of menu_begin_screen.
    float s = hh / 16.0f;
    glScalef(s, s, 1.0f);
    font_draw_text_right_shadow(0.75f, 0.75f, 0.75f, 1.0f, 0.0f, build_label);
    glPopMatrix();
}

void menu_begin_screen(const char *title, float pen[2], float scale[2], float origin[2])
{
    menu_draw_backdrop();
    ui_begin_menu_screen(32.0f, 0.0f, -(1.0f + ui_border_width), pen, scale);
    // Remembers where the title starts, before the pen moves on; menu_place measures from this
    // point.
    origin[0] = pen[0];
    origin[1] = pen[1];
    const UiColourPair &c = ui_colours[UI_LABEL];
    ui_draw_text_box(title, c.text, c.box, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -2.0f);
}

void menu_place(float pen[2], const float origin[2], float x, float y)
{
    // The pen moves by differences, so its present position is taken off. With origin (0, -1), pen
    // (4, -6) and target (10, -3) it moves by (6, 2).
    ui_move_pen(pen, origin[0] + x - pen[0], origin[1] + y - pen[1]);
}

int menu_focused(int item)
{
    return menu_state.focus == item;
}

// The quit confirmation: the product name and how to go on.
static void menu_draw_exit_screen(void)
{
    // Draws only; the answer is taken in menu_key, where a key that arrives on this screen
    // requests the quit.
    menu_draw_backdrop();
    float pen[2], scale[2];
    ui_begin_menu_screen(25.0f, 16.666666f, -10.0f, pen, scale);
    font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, -12.5f, 12.5f, "Kestrow");
    ui_move_pen(pen, 0.0f, -1.5f);
    font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, -12.5f, 12.5f,
                                  "Press any key to exit or ESC to keep playing");
    ui_end_2d();
}

void menu_draw(void)
{
    switch (menu_state.screen) {
    case SCREEN_MAIN:
        menu_draw_main();
        break;
    case SCREEN_NEW_RACE:
        menu_draw_new_race();
        break;
    case SCREEN_PLAYBACK:
        menu_draw_playback();
        break;
    case SCREEN_TIME_TRIAL:
        menu_draw_time_trial();
        break;
    case SCREEN_LIST_CHOOSER:
        menu_draw_list_chooser();
        break;
    case SCREEN_BIKE_SETUP:
        menu_draw_bike_setup();
        break;
    case SCREEN_SUSPENSION:
        menu_draw_suspension();
        break;
    case SCREEN_STABILITY:
        menu_draw_stability();
        break;
    case SCREEN_GRAPHICS:
        menu_draw_graphics_setup();
        break;
    case SCREEN_ADVANCED_GRAPHICS:
        menu_draw_advanced_graphics();
        break;
    case SCREEN_CONTROLS:
        menu_draw_controls();
        break;
    case SCREEN_SERIES_LIST:
        menu_draw_series_list();
        break;
    case SCREEN_SERIES_EVENT:
        menu_draw_series_event();
        break;
    case SCREEN_CONSOLE:
        con_draw_console();
        break;
    case SCREEN_MULTIPLAYER:
        menu_draw_multiplayer();
        break;
    case SCREEN_EXIT:
        menu_draw_exit_screen();
        break;
    default:
        // The other screens come with their own modules.
        break;
    }
}

int menu_key(int key, int second)
{
    (void)second;
    // Set when the screen has just changed, so that a key meant for the old screen does nothing on
    // the new one.
    if (menu_state.key_latch)
        return 0;
    switch (menu_state.screen) {
    case SCREEN_MAIN:
        return menu_main(key);
    case SCREEN_NEW_RACE:
        return menu_new_race(key);
    case SCREEN_PLAYBACK:
        return menu_playback(key);
    case SCREEN_TIME_TRIAL:
        return menu_time_trial(key);
    case SCREEN_LIST_CHOOSER:
        return menu_chooser(key);
    case SCREEN_BIKE_SETUP:
        return menu_bike_setup(key);
    case SCREEN_SUSPENSION:
        return menu_suspension(key);
    case SCREEN_STABILITY:
        return menu_stability(key);
    case SCREEN_GRAPHICS:
        return menu_graphics_sound(key);
    case SCREEN_ADVANCED_GRAPHICS:
        return menu_advanced_graphics(key);
    case SCREEN_CONTROLS:
        return menu_controls(key);
    case SCREEN_SERIES_LIST:
        return menu_series_list(key);
    case SCREEN_SERIES_EVENT:
        return menu_series_event(key);
    case SCREEN_CONSOLE:
        return con_key(key);
    case SCREEN_MULTIPLAYER:
        return menu_multiplayer(key);
    case SCREEN_EXIT:
        menu_state.quit_requested = 1;
        return 1;
    default:
        return 0;
    }
}

void menu_hover_select(void)
{
    if (menu_state.pot_capture)
        return;
    // Only a pointer that has moved takes the focus; otherwise one at rest would undo each step
    // made with the keys.
    if (mouse_x == menu_state.hover_position[0] && mouse_y == menu_state.hover_position[1])
        return;
    menu_state.hover_position[0] = mouse_x;
    menu_state.hover_position[1] = mouse_y;
    int s = menu_state.screen;
    if (s < 0 || s >= SCREEN_COUNT || !screen_hit_lists[s])
        return;
    // The index in the hit list becomes the focus, so a screen must list its rectangles in the
    // order of its items. A miss keeps the old focus.
    int hit = ui_rect_list_hit(screen_hit_lists[s]);
    if (hit >= 0)
        menu_state.focus = hit;
}
