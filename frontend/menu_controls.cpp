// Customize Controls: the twenty rows, and the capture of a key or an
// axis for one of them.

#include "frontend/menu_controls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/runtime_settings.h"
#include "core/ui.h"
#include "core/util.h"
#include "frontend/bindings.h"
#include "frontend/menu.h"
#include "platform/qwil_base.h"
#include "platform/qwil_input.h"

namespace {

WidgetButton controls_back = {"Back to Main Menu", {}};
// Item 0 is the back button, items 1 .. BIND_COUNT are the bindings in control_bindings order, and
// the last slot holds the null that ends the list. menu_controls depends on this order when it
// turns focus f into binding f - 1.
const WidgetRect *controls_hits[1 + BIND_COUNT + 1];

// The axes watched by the capture: the window's names and one handle per
// name (null when it did not open or was not centred).
const char *const *watch_names;
// Owned by the running capture: allocated in menu_watch_pots with the same indexes as watch_names,
// released in end_capture.
QwilAxis **watch_handles;
int watch_count;

// Closes every handle still in the array, then clears the watch state and the captured binding
// together, so a later menu_capture_tick finds nothing to do. A handle that was given to a binding
// must be taken out of watch_handles before this call, or it would be closed under the binding.
void end_capture(void)
{
    for (int i = 0; i < watch_count; i++)
        if (watch_handles && watch_handles[i])
            qwil_axis_close(watch_handles[i]);
    free(watch_handles);
    watch_handles = nullptr;
    watch_names = nullptr;
    watch_count = 0;
    menu_state.pot_capture = nullptr;
    if (runtime_settings.verbose)
        qwil_log("Done watching pots\n");
}

// A control row like a choice: the label box, then the value box one
// border further right; the row's rectangle goes to the binding.
void draw_control_row(ControlBinding *binding, int focused, const float pen[2],
                      const float scale[2], float width, float fraction)
{
    // Large enough for the longest value text: an axis name cut to 1000 characters, a space,
    // "(Positive)" and the null make 1012 bytes, a key name cut to 1023 makes 1024.
    char value[1100];
    menu_control_value_text(binding, value, (int)sizeof value);
    char *options[1] = {value};
    WidgetChoice row = {binding->label, options, 1, 0, {-1, -1, -1, -1}};
    ui_draw_choice(&row, focused, pen, scale, width, 0.0f, fraction);
    // The row is a local, while the hit list points at the binding's rectangle, so the drawn place
    // has to be copied out.
    binding->rect = row.rect;
}

}  // namespace

void menu_controls_init(void)
{
    // The list holds addresses, so rectangles written by later drawing are seen without building
    // it again.
    controls_hits[0] = &controls_back.rect;
    for (int i = 0; i < BIND_COUNT; i++)
        controls_hits[1 + i] = &control_bindings[i].rect;
    controls_hits[1 + BIND_COUNT] = nullptr;
    screen_hit_lists[SCREEN_CONTROLS] = controls_hits;
}

void menu_control_value_text(const ControlBinding *b, char *out, int size)
{
    // The capture is tested first, so a row that already has a binding still shows the prompt. The
    // sign of range_max tells the side: menu_capture_tick stores 0.9375 or -0.9375.
    if (menu_state.pot_capture == b)
        snprintf(out, (size_t)size, "<<PRESS A KEY>>");
    else if (b->key_name)
        snprintf(out, (size_t)size, "%.1023s", b->key_name);
    else if (b->axis_name)
        snprintf(out, (size_t)size, "%.1000s %s", b->axis_name,
                 b->range_max >= 0.0f ? "(Positive)" : "(Negative)");
    else
        snprintf(out, (size_t)size, "None");
}

void menu_draw_controls(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Customize Controls", pen, scale, origin);
    ui_draw_button(&controls_back, menu_state.focus == 0, pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -(0.5f + menu_row_pitch));
    for (int i = 0; i < BIND_COUNT; i++) {
        draw_control_row(&control_bindings[i], menu_state.focus == 1 + i, pen, scale, 41.99667f,
                         0.25f);
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_end_2d();
}

int menu_controls(int key)
{
    if (menu_move_focus(key, 1 + BIND_COUNT))
        return 1;
    int f = menu_state.focus;
    if (f == 0) {
        if (ui_button_key(&controls_back, key))
            menu_go(SCREEN_MAIN);
        return 1;
    }
    ControlBinding *b = &control_bindings[f - 1];
    // The enter keys act on the focused row wherever the mouse is; cursor_left counts only with
    // the mouse inside that row.
    if (key == menu_keys.enter || key == menu_keys.keypad_enter ||
        (key == menu_keys.cursor_left && ui_mouse_in_rect(&b->rect)))
        menu_watch_pots(b);
    return 1;
}

void menu_watch_pots(ControlBinding *binding)
{
    // Only one capture runs at a time; starting another first releases the handles of the old one.
    if (menu_state.pot_capture)
        end_capture();
    menu_state.pot_capture = binding;
    watch_names = qwil_axis_names(main_window);
    const bool verbose = runtime_settings.verbose != 0;
    if (verbose)
        qwil_log("Watching pots\n");
    watch_count = 0;
    while (watch_names && watch_names[watch_count])
        watch_count++;
    // Without axes the capture still runs for keys: pot_capture stays set and watch_handles stays
    // null, which menu_capture_tick checks.
    if (watch_count == 0)
        return;
    watch_handles = (QwilAxis **)util_xmalloc(sizeof(QwilAxis *) * (size_t)watch_count);
    for (int i = 0; i < watch_count; i++) {
        QwilAxis *axis = qwil_axis_open(main_window, watch_names[i]);
        // An axis already past half its travel would bind at the next tick without being moved.
        // 0x4000 is 16384, and 16384 / 32768 is the 0.5 that menu_capture_tick compares with.
        if (axis && std::abs(qwil_axis_read(axis)) > 0x4000) {
            qwil_axis_close(axis);
            axis = nullptr;
            if (verbose)
                qwil_log("\t%s Ignored (not centered)\n", watch_names[i]);
        } else if (verbose) {
            qwil_log("\t%s %s\n", watch_names[i], axis ? "Ok" : "Failed");
        }
        // A null is stored too, which keeps the handle indexes in step with the names.
        watch_handles[i] = axis;
    }
}

int menu_capture_event(int code, int down)
{
    ControlBinding *b = menu_state.pot_capture;
    if (!b || !down)
        return 0;
    // Tested before the name lookup, so esc cancels and cannot be bound.
    if (code == menu_keys.esc) {
        end_capture();
        return 1;
    }
    const char *name = qwil_button_name(main_window, code);
    // A press without a name is used up, but the capture goes on waiting.
    if (!name)
        return 1;
    // The old axis gives way to the key, so the binding does not hold both.
    qwil_axis_close(b->axis);
    b->axis = nullptr;
    b->axis_name = nullptr;
    b->key_name = util_intern(name);
    b->key_code = code;
    end_capture();
    return 1;
}

void menu_capture_tick(void)
{
    ControlBinding *b = menu_state.pot_capture;
    if (!b || !watch_handles)
        return;
    int best = -1;
    float best_value = 0.0f;
    for (int i = 0; i < watch_count; i++) {
        if (!watch_handles[i])
            continue;
        float v = (float)qwil_axis_read(watch_handles[i]) / 32768.0f;
        // The first open axis is taken whatever it reads, a later one only when strictly further
        // out. Readings of 0.2, -0.7 and 0.7 pick the second, so the negative side binds.
        if (best < 0 || std::fabs(v) > std::fabs(best_value)) {
            best = i;
            best_value = v;
        }
    }
    if (best < 0 || !(std::fabs(best_value) > 0.5f))
        return;
    // When the binding already holds this very handle, closing it would close the axis about to be
    // bound.
    if (b->axis != watch_handles[best])
        qwil_axis_close(b->axis);
    // The key must go, because the row's text prefers a key name to an axis name.
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = util_intern(watch_names[best]);
    b->axis = watch_handles[best];
    watch_handles[best] = nullptr;  // kept open for the binding
    // The range runs from 1/16 to 15/16 of the travel on the side moved to: a reading of -0.75
    // gives -0.0625 .. -0.9375.
    b->range_min = best_value > 0.0f ? 0.0625f : -0.0625f;
    b->range_max = best_value > 0.0f ? 0.9375f : -0.9375f;
    end_capture();
}

void menu_capture_cancel(void)
{
    if (menu_state.pot_capture)
        end_capture();
}
