// The Multiplayer screen: its layout, its keys and the slot table.

#include "frontend/menu_multiplayer.h"

#include <GL/gl.h>

#include <cstdio>

#include "core/font.h"
#include "core/ui.h"
#include "frontend/menu.h"
#include "frontend/settings.h"
#include "race/net_client.h"
#include "race/net_menu.h"

namespace {

WidgetButton back_button = {"Back to Main Menu", {}};
WidgetButton connect_button = {"Connect", {}};
WidgetButton restart_button = {"Request Restart", {}};

// The order is the focus order that menu_multiplayer switches on: 0 back, 1 connect, 2 restart, 3
// the server field, then the null.
const WidgetRect *hits[MULTIPLAYER_ITEMS + 1];

MenuTextObserver text_observer;

// Passes a text on to the observer, with an empty string in place of null so that an observer need
// not test for it. Each drawing step calls this itself, so a new text on the screen needs its own
// call to be seen.
void seen(const char *text)
{
    if (text_observer)
        text_observer(text ? text : "");
}

// White text with shadow, centred between x0 and x1 of the current frame.
void centred(float x0, float x1, const char *text)
{
    seen(text);
    font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, x0, x1, text);
}

// The slot table's columns: Slot, Ping, No., Bike, Name.
const float columns[6] = {0.5f, 4.0f, 8.0f, 12.0f, 20.0f, 39.5f};

// Draws the headings and one line per slot. Each line moves the origin down by one and the moves
// are not taken back, so this has to come last on the screen, after draw_status.
void draw_slot_table(void)
{
    // Refilled on each call; only the first n rows are read, so what an earlier frame left further
    // down does not show.
    static NetSlotRow rows[NET_SLOTS];
    int n = net_menu_slot_rows(rows);
    // Without rows neither the dark heading strip nor the headings appear, which leaves the place
    // to the status lines.
    if (n <= 0)
        return;
    ui_draw_rect(0.0f, 0.0f, 0.0f, 0.25f, columns[0], 0.0f, columns[5], 1.0f);
    static const char *const headings[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
    for (int c = 0; c < 5; c++)
        centred(columns[c], columns[c + 1], headings[c]);
    for (int i = 0; i < n; i++) {
        glTranslatef(0.0f, -1.0f, 0.0f);
        // Every second line, starting with the second, gets a light strip: i = 1, 3, 5 and so on.
        if (i & 1)
            ui_draw_rect(1.0f, 1.0f, 1.0f, 0.25f, columns[0], 0.0f, columns[5], 1.0f);
        // Sixteen bytes hold any 32-bit int: "-2147483648" takes 11 characters and the null.
        char slot[16], ping[16];
        snprintf(slot, sizeof slot, "%d", rows[i].slot);
        snprintf(ping, sizeof ping, "%d", rows[i].ping_ms);
        centred(columns[0], columns[1], slot);
        centred(columns[1], columns[2], ping);
        centred(columns[2], columns[3], rows[i].number);
        centred(columns[3], columns[4], rows[i].bike);
        // The name starts at the left edge of its column instead of being centred, so it does not
        // pass through centred() and is reported here.
        seen(rows[i].name);
        glPushMatrix();
        glTranslatef(columns[4], 0.0f, 0.0f);
        font_draw_text_shadow_rgba(1.0f, 1.0f, 1.0f, 1.0f, rows[i].name);
        glPopMatrix();
    }
}

// Where the slot table would be: what the client is doing, or how its
// last connection ended.
void draw_status(void)
{
    // Room for two lines, so net_menu_status_lines must not give more.
    const char *lines[2];
    int n = net_menu_status_lines(lines);
    // The outer push takes back the steps down, so the slot table starts at the same height
    // whether or not lines were drawn.
    glPushMatrix();
    for (int i = 0; i < n; i++) {
        seen(lines[i]);
        glPushMatrix();
        glTranslatef(columns[0], 0.0f, 0.0f);
        font_draw_text_shadow_rgba(1.0f, 1.0f, 1.0f, 1.0f, lines[i]);
        glPopMatrix();
        glTranslatef(0.0f, -1.0f, 0.0f);
    }
    glPopMatrix();
}

}  // namespace

void menu_multiplayer_set_text_observer(MenuTextObserver observer)
{
    text_observer = observer;
}

void menu_multiplayer_init(void)
{
    hits[0] = &back_button.rect;
    hits[1] = &connect_button.rect;
    hits[2] = &restart_button.rect;
    hits[3] = &multiplayer_settings.server_name.rect;
    hits[MULTIPLAYER_ITEMS] = nullptr;
    screen_hit_lists[SCREEN_MULTIPLAYER] = hits;
}

void menu_draw_multiplayer(void)
{
    menu_draw_backdrop();
    float pen[2], scale[2];
    ui_begin_menu_screen(32.0f, 0.0f, -(1.0f + ui_border_width), pen, scale);
    // Kept because the server field is indented; the move to the table is measured from this edge.
    float origin_x = pen[0];
    const UiColourPair &title = ui_colours[UI_LABEL];
    seen("Multiplayer");
    ui_draw_text_box("Multiplayer", title.text, title.box, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -2.0f);

    seen(back_button.label);
    ui_draw_button(&back_button, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    // The label is chosen anew at each drawing from the socket, where a negative value means no
    // connection, so the button follows a connection that ended by itself.
    connect_button.label = net_client.socket < 0 ? "Connect" : "Disconnect";
    seen(connect_button.label);
    ui_draw_button(&connect_button, menu_focused(1), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    seen(restart_button.label);
    ui_draw_button(&restart_button, menu_focused(2), pen, scale, ui_widget_width, 0.5f);

    ui_move_pen(pen, 5.3333335f, -(1.5f + menu_row_pitch));
    seen(multiplayer_settings.server_name.label);
    seen(multiplayer_settings.server_name.text);
    ui_draw_text_field(&multiplayer_settings.server_name, menu_focused(3), pen, scale, 32.0f, 0.0f,
                       0.1875f);

    // Moves are relative, so subtracting pen[0] cancels the field's indent and leaves the pen
    // 1.3333335 units right of the title's edge.
    ui_move_pen(pen, origin_x + 1.3333335f - pen[0], -(0.5f + menu_row_pitch + 0.5f));
    draw_status();
    draw_slot_table();
    ui_end_2d();
}

int menu_multiplayer(int key)
{
    if (menu_move_focus(key, MULTIPLAYER_ITEMS))
        return 1;
    switch (menu_state.focus) {
    case 0:
        if (ui_button_key(&back_button, key))
            menu_go(SCREEN_MAIN);
        return 1;
    case 1:
        // The button is tested first, so other keys do not reach the client. The menu closes only
        // when net_menu_connect_button returns nonzero; otherwise the screen stays up.
        if (ui_button_key(&connect_button, key) &&
            net_menu_connect_button(multiplayer_settings.server_name.text))
            menu_go(SCREEN_NONE);
        return 1;
    case 2:
        // As with the connect button, a request that returns 0 leaves the player on this screen.
        if (ui_button_key(&restart_button, key) && net_menu_request_restart())
            menu_go(SCREEN_NONE);
        return 1;
    default: {
        WidgetTextField *f = &multiplayer_settings.server_name;
        // The page keys step through the server history, which is handed the field's own text and
        // cursor to change. The key then still goes to ui_text_field_key, like any other.
        if (key == menu_keys.page_up)
            net_menu_history_back(f->text, f->capacity + 1, &f->cursor);
        else if (key == menu_keys.page_down)
            net_menu_history_forward(f->text, f->capacity + 1, &f->cursor);
        ui_text_field_key(f, key);
        return 1;
    }
    }
}
