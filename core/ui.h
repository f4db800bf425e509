// 2D frames, drawing primitives, the menu widgets with their key and mouse
// handling, and the loading screen. Widgets are drawn every frame from
// static records (which also hold the game's settings); drawing one stores
// its hit rectangle in window pixels for the next input event.
//
// Widgets draw in the frame of ui_begin_menu_screen: the pen (in units
// from the window's top-left corner, y upwards) marks the bottom-left of
// the widget's text line, which is one unit high; pen x scale gives window
// pixels. The 3D projection is gfx_set_projection (core/projection.h).
#pragma once

#include "core/projection.h"

// A widget's hit rectangle in window pixels (y downwards), all -1 when
// hidden. Hits are strict: x0 < x < x1 and y_top < y < y_bottom.
struct WidgetRect {
    int x0, y_top, x1, y_bottom;
};

// Buttons, labels and toggles. A label is never written through: it
// points at a literal or at text its screen owns (list rows, the button
// that reads "Connect" or "Disconnect"), and a screen that changes it
// points it elsewhere.
struct WidgetButton {
    const char *label;
    WidgetRect rect;
};
typedef WidgetButton WidgetLabel;

struct WidgetChoice {
    const char *label;
    char **options;
    int count;
    int current;
    WidgetRect rect;
};

struct WidgetSlider {
    const char *label;
    double value, step, min, max;
    WidgetRect rect;
    int bar_x0, bar_x1;  // window x of the bar's ends
};

struct WidgetTextField {
    const char *label;
    int capacity;
    char *text;   // capacity + 1 bytes, zero from the end of the text on
    int cursor;
    int insert;   // 1 insert, else overwrite
    WidgetRect rect;
};

// The key codes of the menu keys, bound by name at start-up: "up", "down",
// "left", "right", "enter", "keypad enter", "esc", "pause", "cursor-left"
// (the left mouse button), "cursor-right", "page up", "page down".
struct MenuKeyCodes {
    int up, down, left, right;
    int enter, keypad_enter;
    int esc, pause;
    int cursor_left, cursor_right;
    int page_up, page_down;
};

// What the widgets read, kept up to date by the front end: the window's
// size, the mouse position in window pixels, the menu keys, and the title
// image of the loading screen ("!@title.png"; 0 = none).
extern int window_width, window_height;
extern int mouse_x, mouse_y;
extern MenuKeyCodes menu_keys;
extern unsigned int title_texture;

// Pseudo key the menus send while the left mouse button is held and the
// mouse moves; sliders follow it.
enum { UI_KEY_DRAG = 16 };

struct UiColourPair {
    float box[4];
    float text[4];
};

enum {
    UI_CHECKED,
    UI_UNCHECKED,
    UI_NORMAL,
    UI_HIGHLIGHTED,
    UI_GREEN,
    UI_GREEN_HIGHLIGHTED,
    UI_LABEL,
    UI_GREEN_LABEL,
    UI_COLOUR_PAIRS
};

extern const float ui_widget_width;  // 15 text heights, the menus' standard width
extern const float ui_border_width;  // 0.125, frame thickness
extern const UiColourPair ui_colours[UI_COLOUR_PAIRS];

// Frames. ui_begin_2d: the window height spans units, y = 0 is the top
// text line and lines go down in negative y. ui_begin_menu_screen: a 4:3
// area units high, origin moved by (x, y); pen and pixel scale as above.
// The area with a margin of units / 64 at either side is fitted into the
// window (a window wider than that shows the area at full height, centred),
// so widgets laid out in it and their frames stay inside every window.
// Both push the modelview matrix; ui_end_2d pops it.
void ui_begin_2d(float units);
void ui_begin_menu_screen(float units, float x, float y, float pen[2], float scale[2]);
void ui_end_2d(void);
void ui_move_pen(float pen[2], float dx, float dy);

// Primitives, in the current frame at z = 0.
void ui_draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
void ui_draw_textured_quad(unsigned int texture, float x0, float y0, float x1, float y1);
// A framed box at least width wide with the text in it, shifted right by
// the free room times align (0 left .. 1 right).
void ui_draw_text_box(const char *text, const float text_colour[4], const float box_colour[4],
                      float width, float align);

// Widgets: each stores its rect from pen, scale and width first.
void ui_draw_label(WidgetButton *label, const float pen[2], const float scale[2], float width,
                   float align, const float text_colour[4], const float box_colour[4]);
void ui_draw_button(WidgetButton *button, int highlighted, const float pen[2],
                    const float scale[2], float width, float align);
void ui_draw_toggle(WidgetButton *button, int highlighted, const float pen[2],
                    const float scale[2], float width, float align, int checked);
// fraction: the share of the width taken by the label.
void ui_draw_choice(WidgetChoice *choice, int highlighted, const float pen[2],
                    const float scale[2], float width, float align, float fraction);
void ui_draw_slider(WidgetSlider *slider, int highlighted, const float pen[2],
                    const float scale[2], float width, float align, float fraction);
void ui_draw_text_field(WidgetTextField *field, int focused, const float pen[2],
                        const float scale[2], float width, float align, float fraction);
void ui_draw_caret(const WidgetTextField *field, float r, float g, float b, int position);
void ui_hide_widget(WidgetRect *rect);

// Values and hits.
int ui_choice_select(WidgetChoice *choice, const char *text);
// Reads a number ("%f") and keeps it inside the range; 0 and the value
// unchanged for text that is no finite number.
int ui_slider_set_text(WidgetSlider *slider, const char *text);
int ui_text_field_set(WidgetTextField *field, const char *text);
int ui_mouse_in_rect(const WidgetRect *rect);
// Index of the first rect of the NULL-terminated list that holds the
// mouse, or -1.
int ui_rect_list_hit(const WidgetRect *const *rects);

// Keys, called by the menus with each key or button press.
int ui_button_key(const WidgetButton *button, int key);
void ui_choice_key(WidgetChoice *choice, int key);
void ui_slider_key(WidgetSlider *slider, int key);
void ui_text_field_key(WidgetTextField *field, int key);

// The loading screen over the whole view, with the message (logged) when
// it is not empty. The caller has set the projection and ends the frame.
void ui_draw_loading_screen(const char *message);
