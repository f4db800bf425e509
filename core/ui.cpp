// 2D frames, primitives, menu widgets and the loading screen.

#include "core/ui.h"

#include <GL/gl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/font.h"
#include "platform/qwil_base.h"

// Draws menu widgets with immediate-mode OpenGL and turns key and mouse input into changes of
// their values. A frame function pushes a scaled modelview matrix, and the menu one also fills a
// pen and a pixel scale. The widgets draw at the matrix origin but derive their hit rectangles
// from pen and scale, so matrix and pen must move together. The key handlers compare the mouse
// globals with those stored rectangles, so a click is judged by where the widget was last drawn.
// The loading screen uses the same primitives but sets up its own matrix.
int window_width, window_height;
int mouse_x, mouse_y;
MenuKeyCodes menu_keys;
unsigned int title_texture;

// A namespace-scope const is local to its source file in C++ unless declared extern first, so
// these constants and the colour table need the declarations in ui.h to be visible here.
const float ui_widget_width = 15.0f;
const float ui_border_width = 0.125f;

// Rows are indexed by the UI_ enum in ui.h, so both must keep the same order. In each row the box
// colour comes first, then the text colour.
const UiColourPair ui_colours[UI_COLOUR_PAIRS] = {
    {{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},  // checked
    {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},  // unchecked
    {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},  // normal
    {{0.9f, 0.9f, 0.9f, 0.8f}, {0.0f, 0.0f, 0.0f, 1.0f}},   // highlighted
    {{0.0f, 1.0f, 0.0f, 0.3f}, {0.9f, 0.9f, 0.9f, 0.8f}},   // green
    {{0.0f, 1.0f, 0.0f, 0.8f}, {0.9f, 0.9f, 0.9f, 1.0f}},   // green highlighted
    {{0.0f, 0.0f, 0.0f, 0.25f}, {0.9f, 0.9f, 0.9f, 1.0f}},  // label
    {{0.0f, 1.0f, 0.0f, 0.5f}, {0.9f, 0.9f, 0.9f, 1.0f}},   // green label
};

static const char UI_VERSION_TEXT[] = "2012-12-12-1144 snapshot";

// ---- frames

void ui_begin_2d(float units)
{
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one text line. With 25 units and a half height of 1, s is 0.08 and the origin
    // lands at 0.92, so the first line spans 0.92 to 1.0 and touches the top edge.
    float s = 2.0f * view_half_height / units;
    glTranslatef(-view_half_width, view_half_height - s, -1.0f);
    glScalef(s, s, 1.0f);
}

void ui_begin_menu_screen(float units, float x, float y, float pen[2], float scale[2])
{
    const float hw = view_half_width, hh = view_half_height;
    // The menus lay out a 4:3 area units high, their frames reaching a
    // border's width past its sides; the area is fitted into the window
    // with a margin of units / 64 at either side, so on windows of 4:3 and
    // narrower nothing is cut at the edges. Wider windows have room beside
    // the area and show it at full height, centred.
    const float margin = units / 64.0f;
    // For 24 units the margin is 0.375 and the fitted width 32.75, so windows with an aspect above
    // about 1.365 take the first branch. A 4:3 window takes the second.
    const float fitted = units * 4.0f / 3.0f + 2.0f * margin;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    float s;
    if (hw / hh > fitted / units) {
        s = 2.0f * hh / units;
        glTranslatef(-hh * 4.0f / 3.0f, hh, -1.0f);
        // The pen counts from the window's left edge, so the room beside the area is added in
        // units. At 1920x1080 with 24 units that is 5.33 units, and at 45 pixels a unit it gives
        // the 240 pixels left of a 1440 pixel wide area.
        pen[0] = x + (hw - hh * 4.0f / 3.0f) * units / (2.0f * hh);
        pen[1] = y;
        scale[0] = (float)window_height / units;
        // Negative because the pen runs upwards from the window's top while window pixels run
        // downwards.
        scale[1] = -(float)window_height / units;
    } else {
        s = 2.0f * hw / fitted;
        glTranslatef(-hw + margin * s, units * s / 2.0f, -1.0f);
        pen[0] = x + margin;
        // Here the width sets the scale, and the height left over is split above and below. At
        // 800x600 with 24 units the gap above is 0.28 units, about 7 pixels at 24.4 pixels a unit.
        pen[1] = y - (hh - units * s / 2.0f) / s;
        scale[0] = (float)window_width / fitted;
        scale[1] = -(float)window_width / fitted;
    }
    glScalef(s, s, 1.0f);
    glTranslatef(x, y, 0.0f);
}

void ui_end_2d(void)
{
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// Moves the matrix and the pen by the same step. A bare glTranslatef would shift the drawing but
// leave the hit rectangles behind.
void ui_move_pen(float pen[2], float dx, float dy)
{
    glTranslatef(dx, dy, 0.0f);
    pen[0] += dx;
    pen[1] += dy;
}

// ---- primitives

// The four corners counter-clockwise whichever way round they are given
// (face culling stays on for the 2D passes).
static void ui_quad_vertices(float x0, float y0, float x1, float y1)
{
    float left = fminf(x0, x1), right = fmaxf(x0, x1);
    float bottom = fminf(y0, y1), top = fmaxf(y0, y1);
    glVertex3f(left, bottom, 0.0f);
    glVertex3f(right, bottom, 0.0f);
    glVertex3f(right, top, 0.0f);
    glVertex3f(left, top, 0.0f);
}

// Leaves texturing and blending switched off and the current colour changed; nothing is restored
// for the caller.
void ui_draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    ui_quad_vertices(x0, y0, x1, y1);
    glEnd();
    glDisable(GL_BLEND);
}

// The corner (x0, y0) gets texture coordinate (0, 0), so swapping the ends mirrors the image.
// GL_REPLACE shows the texture's own colours and stays set as the texture environment mode
// afterwards.
void ui_draw_textured_quad(unsigned int texture, float x0, float y0, float x1, float y1)
{
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const float corners[4][4] = {
        {x0, y0, 0.0f, 0.0f},
        {x0, y1, 0.0f, 1.0f},
        {x1, y1, 1.0f, 1.0f},
        {x1, y0, 1.0f, 0.0f},
    };
    // That order is counter-clockwise when (x1 - x0) and (y1 - y0) differ
    // in sign; otherwise it is sent the other way round.
    int reverse = (x1 - x0) * (y1 - y0) > 0.0f;
    glBegin(GL_QUADS);
    for (int k = 0; k < 4; k++) {
        // Reversing changes the winding but not the picture, because each corner carries its
        // texture coordinates along. The loading screen passes a positive x and a negative y
        // difference, so it uses the listed order.
        const float *c = corners[reverse ? 3 - k : k];
        glTexCoord2f(c[2], c[3]);
        glVertex3f(c[0], c[1], 0.0f);
    }
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// A frame of thickness ui_border_width around (x, 0)-(x + w, 1), drawn as
// four bars and then the whole box (so the bars are covered twice).
static void ui_draw_frame(const float c[4], float x, float w)
{
    const float t = ui_border_width;
    // With a translucent colour the double cover makes the border denser than the inside: at alpha
    // 0.25 it reaches 1 - 0.75 x 0.75, about 0.44.
    ui_draw_rect(c[0], c[1], c[2], c[3], x - t, 1.0f + t, x + w + t, 1.0f);
    ui_draw_rect(c[0], c[1], c[2], c[3], x - t, 0.0f, x + w + t, -t);
    ui_draw_rect(c[0], c[1], c[2], c[3], x - t, 1.0f, x, 0.0f);
    ui_draw_rect(c[0], c[1], c[2], c[3], x + w, 1.0f, x + w + t, 0.0f);
    ui_draw_rect(c[0], c[1], c[2], c[3], x - t, 1.0f + t, x + w + t, -t);
}

void ui_draw_text_box(const char *text, const float text_colour[4], const float box_colour[4],
                      float width, float align)
{
    if (!text)
        text = "";
    float text_width = font_text_width(text);
    // The box grows to fit long text, so the free room is not negative and align cannot push the
    // text out to the left.
    float w = fmaxf(width, text_width);
    ui_draw_frame(box_colour, 0.0f, w);
    glPushMatrix();
    glTranslatef((w - text_width) * align, 0.0f, 0.0f);
    font_draw_text_rgba(text_colour[0], text_colour[1], text_colour[2], text_colour[3], text);
    glPopMatrix();
}

// ---- widgets

static void ui_store_rect(WidgetRect *rect, const float pen[2], const float scale[2], float width)
{
    // With scale (45, -45), pen (6, -3) and width 15 the rectangle is x 270 to 945 and y 90 to
    // 135. The frame's border lies outside it and does not count as a hit.
    rect->x0 = (int)(pen[0] * scale[0]);
    rect->y_top = (int)((pen[1] + 1.0f) * scale[1]);
    rect->x1 = (int)((pen[0] + width) * scale[0]);
    rect->y_bottom = (int)(pen[1] * scale[1]);
}

void ui_draw_label(WidgetButton *label, const float pen[2], const float scale[2], float width,
                   float align, const float text_colour[4], const float box_colour[4])
{
    ui_store_rect(&label->rect, pen, scale, width);
    ui_draw_text_box(label->label, text_colour, box_colour, width, align);
}

void ui_draw_button(WidgetButton *button, int highlighted, const float pen[2],
                    const float scale[2], float width, float align)
{
    const UiColourPair &c = ui_colours[highlighted ? UI_HIGHLIGHTED : UI_NORMAL];
    ui_draw_label(button, pen, scale, width, align, c.text, c.box);
}

// The highlight hides the checked state, since it takes precedence over both of the other colour
// pairs.
void ui_draw_toggle(WidgetButton *button, int highlighted, const float pen[2],
                    const float scale[2], float width, float align, int checked)
{
    int pair = highlighted ? UI_HIGHLIGHTED : checked ? UI_CHECKED : UI_UNCHECKED;
    ui_draw_label(button, pen, scale, width, align, ui_colours[pair].text, ui_colours[pair].box);
}

void ui_draw_choice(WidgetChoice *choice, int highlighted, const float pen[2],
                    const float scale[2], float width, float align, float fraction)
{
    const float t = ui_border_width;
    ui_store_rect(&choice->rect, pen, scale, width);
    const UiColourPair &label = ui_colours[UI_LABEL];
    // The label box stops one border short of the split and the option box starts one border after
    // it, so their frames meet without overlapping. For width 15 and fraction 0.5 the boxes span 0
    // to 7.375 and 7.625 to 15.
    ui_draw_text_box(choice->label, label.text, label.box, width * fraction - t, align);
    // A current index outside the options shows an empty box.
    const char *option = "";
    if (choice->options && choice->current >= 0 && choice->current < choice->count &&
        choice->options[choice->current])
        option = choice->options[choice->current];
    const UiColourPair &c = ui_colours[highlighted ? UI_HIGHLIGHTED : UI_NORMAL];
    glPushMatrix();
    glTranslatef(width * fraction + t, 0.0f, 0.0f);
    ui_draw_text_box(option, c.text, c.box, width * (1.0f - fraction) - t, align);
    glPopMatrix();
}

void ui_draw_slider(WidgetSlider *slider, int highlighted, const float pen[2],
                    const float scale[2], float width, float align, float fraction)
{
    const float t = ui_border_width;
    ui_store_rect(&slider->rect, pen, scale, width);
    char value_text[64], widest[64];
    snprintf(value_text, sizeof value_text, "%.2f", slider->value);
    // The value column is sized for the larger of max and 1000.00 rather than for the current
    // value, so the boxes and the bar stay put while the value changes.
    snprintf(widest, sizeof widest, "%.2f", slider->max > 1000.0 ? slider->max : 1000.0);
    const float wv = font_text_width(widest);

    const UiColourPair &label = ui_colours[UI_LABEL];
    // Three borders are taken off: one for this box's right side and two for the value box, so
    // that label, value and bar frames touch each other and the value frame ends at the split.
    ui_draw_text_box(slider->label, label.text, label.box, width * fraction - wv - 3.0f * t,
                     align);
    glPushMatrix();
    glTranslatef(width * fraction - wv - t, 0.0f, 0.0f);
    ui_draw_text_box(value_text, label.text, label.box, wv, 1.0f);
    glPopMatrix();

    const UiColourPair &c = ui_colours[highlighted ? UI_HIGHLIGHTED : UI_NORMAL];
    const float bar = width * fraction + t;
    ui_draw_frame(c.box, bar, width - bar);
    // An empty or reversed range keeps the fill at 0 and avoids a division by zero.
    double q = 0.0;
    if (slider->max > slider->min)
        q = (slider->value - slider->min) / (slider->max - slider->min);
    q = q < 0.0 ? 0.0 : q > 1.0 ? 1.0 : q;  // NaN stays NaN: no fill
    if (q > 0.0)
        ui_draw_rect(c.text[0], c.text[1], c.text[2], c.text[3], bar, 0.0f,
                     bar + (width - bar) * (float)q, 1.0f);
    // Kept apart from the hit rectangle, which also covers label and value, because ui_slider_key
    // needs the bar's own ends to turn a mouse position into a value.
    slider->bar_x0 = (int)((pen[0] + bar) * scale[0]);
    slider->bar_x1 = (int)((pen[0] + width) * scale[0]);
}

void ui_draw_text_field(WidgetTextField *field, int focused, const float pen[2],
                        const float scale[2], float width, float align, float fraction)
{
    const float t = ui_border_width;
    ui_store_rect(&field->rect, pen, scale, width);
    const UiColourPair &label = ui_colours[UI_LABEL];
    ui_draw_text_box(field->label, label.text, label.box, width * fraction - t, align);
    const UiColourPair &c = ui_colours[focused ? UI_HIGHLIGHTED : UI_NORMAL];
    glPushMatrix();
    glTranslatef(width * fraction + t, 0.0f, 0.0f);
    ui_draw_frame(c.box, 0.0f, width * (1.0f - fraction) - t);
    // The caret is an opaque block, so it has to go down before the text or it would cover the
    // character at the cursor.
    if (focused)
        ui_draw_caret(field, 0.5f, 0.5f, 0.5f, field->cursor);
    if (field->text)
        font_draw_text_rgba(c.text[0], c.text[1], c.text[2], c.text[3], field->text);
    glPopMatrix();
}

void ui_draw_caret(const WidgetTextField *field, float r, float g, float b, int position)
{
    // A position equal to the length is allowed and marks the end of the text. Testing for a
    // negative position first keeps the cast to size_t from turning it into a huge number.
    if (!field->text || position < 0 || (size_t)position > strlen(field->text))
        return;
    float x = font_text_width_n(field->text, position);
    unsigned char c = (unsigned char)field->text[position];
    // At the end of the text the character is the terminator, so the caret takes the width of a
    // blank. The unsigned char above keeps codes over 127 from becoming negative indices.
    float w = font_main.glyph_width[c ? c : ' '];
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor3f(r, g, b);
    glBegin(GL_QUADS);
    ui_quad_vertices(x, 0.0f, x + w, 1.0f);
    glEnd();
}

void ui_hide_widget(WidgetRect *rect)
{
    // With both ends at -1 the strict comparisons in ui_mouse_in_rect cannot hold for any mouse
    // position.
    rect->x0 = rect->y_top = rect->x1 = rect->y_bottom = -1;
}

// ---- values and hits

int ui_choice_select(WidgetChoice *choice, const char *text)
{
    if (!text || !choice->options)
        return 0;
    // The comparison is case-sensitive and the first of several equal options wins. Without a
    // match current stays as it was.
    for (int i = 0; i < choice->count; i++)
        if (choice->options[i] && !strcmp(choice->options[i], text)) {
            choice->current = i;
            return 1;
        }
    return 0;
}

static void ui_slider_clamp(WidgetSlider *slider)
{
    if ((float)slider->value < (float)slider->min)
        slider->value = slider->min;
    if ((float)slider->value > (float)slider->max)
        slider->value = slider->max;
}

int ui_slider_set_text(WidgetSlider *slider, const char *text)
{
    float v;
    // "nan" and "inf" read as numbers but are no position on the bar.
    if (!text || sscanf(text, "%f", &v) != 1 || !isfinite(v))
        return 0;
    slider->value = v;
    ui_slider_clamp(slider);
    return 1;
}

int ui_text_field_set(WidgetTextField *field, const char *text)
{
    if (!field->text || field->capacity < 0)
        return 1;
    size_t n = text ? strlen(text) : 0;
    // Longer text is cut, not refused: with capacity 3, "hello" is stored as "hel". The cursor is
    // left alone, and ui_text_field_key pulls it back into the text at the next key.
    if (n > (size_t)field->capacity)
        n = (size_t)field->capacity;
    if (n)
        memcpy(field->text, text, n);
    // Clears the whole tail including the byte at capacity, so at least the terminator is written
    // even when the text fills the field.
    memset(field->text + n, 0, (size_t)field->capacity + 1 - n);
    return 1;
}

int ui_mouse_in_rect(const WidgetRect *rect)
{
    return rect->x0 < mouse_x && mouse_x < rect->x1 && rect->y_top < mouse_y &&
           mouse_y < rect->y_bottom;
}

int ui_rect_list_hit(const WidgetRect *const *rects)
{
    if (!rects)
        return -1;
    // Where rectangles overlap the earlier one in the list wins, and the index returned is the
    // position in that list.
    for (int i = 0; rects[i]; i++)
        if (ui_mouse_in_rect(rects[i]))
            return i;
    return -1;
}

// ---- keys

static int ui_is_enter(int key)
{
    return key == menu_keys.enter || key == menu_keys.keypad_enter || key == ' ';
}

// The enter keys and the blank count wherever the mouse is, so the caller must pass them to the
// selected button alone. A mouse click counts inside the stored rectangle.
int ui_button_key(const WidgetButton *button, int key)
{
    return ui_is_enter(key) || (key == menu_keys.cursor_left && ui_mouse_in_rect(&button->rect));
}

void ui_choice_key(WidgetChoice *choice, int key)
{
    if (choice->count <= 0)
        return;
    int &cur = choice->current;
    if (ui_is_enter(key) || key == menu_keys.right ||
        (key == menu_keys.cursor_left && ui_mouse_in_rect(&choice->rect))) {
        cur++;
        // Wraps round and also repairs an index that was out of range. With 3 options, right goes
        // from 2 to 0 and left from 0 to 2.
        if (cur < 0 || cur >= choice->count)
            cur = 0;
    } else if (key == menu_keys.left) {
        cur--;
        if (cur < 0 || cur >= choice->count)
            cur = choice->count - 1;
    }
}

void ui_slider_key(WidgetSlider *slider, int key)
{
    if (key == menu_keys.left) {
        slider->value -= slider->step;
    } else if (key == menu_keys.right) {
        slider->value += slider->step;
    } else if (key == menu_keys.cursor_left || key == UI_KEY_DRAG) {
        // A click up to 15 pixels left of the bar gives a negative share, which the clamp at the
        // end turns into min, so the lowest value is easy to reach.
        if (!ui_mouse_in_rect(&slider->rect) || mouse_x < slider->bar_x0 - 15 ||
            mouse_x > slider->bar_x1 + 15)
            return;
        // A bar of no width or a step of 0 gives no position to go to.
        if (slider->bar_x1 <= slider->bar_x0 || !(slider->step > 0.0))
            return;
        // Snaps to the nearest step counted from min. With a bar from 100 to 300, range 0 to 10
        // and step 2.5, mouse x 170 gives 0.35, or 1.4 steps, which rounds to 1 and a value of
        // 2.5.
        double along = (double)(mouse_x - slider->bar_x0) / (double)(slider->bar_x1 - slider->bar_x0);
        slider->value = slider->min +
                        slider->step * floor(along * (slider->max - slider->min) / slider->step + 0.5);
    } else {
        return;
    }
    ui_slider_clamp(slider);
}

void ui_text_field_key(WidgetTextField *field, int key)
{
    char *text = field->text;
    if (!text || field->capacity < 0)
        return;
    // Relies on a zero at or before text[capacity]; the edits below keep that byte zero.
    int length = (int)strlen(text);
    // A cursor set past the text (or before it) edits at the nearest end.
    if (field->cursor > length)
        field->cursor = length;
    if (field->cursor < 0)
        field->cursor = 0;
    const int cap = field->capacity;
    int &cur = field->cursor;

    if (key == menu_keys.left) {
        if (cur > 0)
            cur--;
        return;
    }
    if (key == menu_keys.right) {
        if (cur < length)
            cur++;
        return;
    }
    if (key == 8) {  // backspace
        if (cur > 0) {
            // Moves everything from the cursor up to and including the byte at cap one place left,
            // so the terminator travels with the text.
            memmove(text + cur - 1, text + cur, (size_t)(cap - cur + 1));
            text[cap] = 0;
            cur--;
        }
        return;
    }
    if (key == 127) {  // delete
        if (cur < length)
            memmove(text + cur, text + cur + 1, (size_t)(cap - cur));
        return;
    }
    if (key < 0 || key > 255)
        return;
    // Letters, digits, punctuation and blanks.
    int printable = (key >= 0x21 && key <= 0x7e) || key == ' ' || key == '\t';
    if (!printable || cur >= cap)
        return;
    if (field->insert) {
        // The count stops short of the last character's place, so a full field loses its last
        // character instead of growing: with capacity 3, typing x at position 1 of "abc" gives
        // "axb".
        memmove(text + cur + 1, text + cur, (size_t)(cap - cur - 1));
    } else if (cur == length) {
        text[cur + 1] = 0;  // the text grows by one even if the padding was lost
    }
    text[cur] = (char)key;
    // Ends the text even when the new character fills the last place, where the move above had no
    // room to carry the terminator along.
    text[cap] = 0;
    cur++;
}

// ---- loading screen

void ui_draw_loading_screen(const char *message)
{
    const float hw = view_half_width, hh = view_half_height;
    glMatrixMode(GL_MODELVIEW);
    // Replaces the current modelview matrix without saving it. Depth and alpha test also stay off
    // after the call.
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);

    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    ui_draw_rect(0.0f, 0.0f, 0.0f, 1.0f, -hw, -hh, hw, hh);
    // The title, 2:1, across the whole width of the view and centred: a
    // narrower view shows all of it with black above and below, a wider one
    // loses a little at the top and bottom. Without a title image the
    // screen stays black.
    if (title_texture) {
        // For a half width of 1.33 and half height of 1 the image is 0.67 high each way, leaving
        // black bands of 0.33. At a half width of 2.2 it reaches 1.1 and loses 0.1 at each edge.
        float w = hw, h = hw / 2.0f;
        ui_draw_textured_quad(title_texture, -w, h, w, -h);
    }
    glPopMatrix();

    if (message && *message) {
        // Each call with a message writes a log line, so redrawing the screen repeats it. The text
        // goes through "%s" so that a percent sign in it is not taken as a format.
        qwil_log("%s\n", message);
        ui_begin_2d(25.0f);
        font_draw_text_white(message);
        ui_end_2d();
    }

    glPushMatrix();
    glTranslatef(hw, -hh, -1.0f);
    // Puts the origin in the view's bottom-right corner with a unit of 1/32 of the view height,
    // smaller than the message's 1/25.
    glScalef(hh / 16.0f, hh / 16.0f, 1.0f);
    font_draw_text_right_shadow(0.75f, 0.75f, 0.75f, 1.0f, 0.0f, UI_VERSION_TEXT);
    glPopMatrix();
}
