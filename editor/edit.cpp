// The editor's state and control panel, and the handling of keys, mouse
// buttons and ticks in the editor view. The brushes and undo live in
// edit_brush.cpp, the drawing in edit_draw.cpp; the gradient, object and
// export tools plug in through the EditTools record.
#include "editor/edit.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <ctype.h>
#include <stdlib.h>

#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "editor/edit_brush.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/terrain_files.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

// One record serves the whole editor. A NULL terrain marks it as closed: edit_key and edit_update
// then return without acting.
EditState edit_state;

namespace {

char *const no_yes[] = {(char *)"No", (char *)"Yes"};
char *const orientations[] = {(char *)"Copy", (char *)"Random", (char *)"Flow", (char *)"Flow2",
                              (char *)"Uphill"};
char *const segment_types[] = {(char *)"Line", (char *)"Curve"};
char *const submodes[] = {(char *)"Assign", (char *)"Raise Only", (char *)"Lower Only"};

// The empty braces zero the fields not set here, so a fresh slider carries no leftover state;
// button and choice do the same.
WidgetSlider slider(const char *label, double value, double step, double min, double max)
{
    WidgetSlider s{};
    s.label = label;
    s.value = value;
    s.step = step;
    s.min = min;
    s.max = max;
    return s;
}

WidgetButton button(const char *label)
{
    WidgetButton b{};
    b.label = label;
    return b;
}

WidgetChoice choice(const char *label, char *const *options, int count)
{
    WidgetChoice c{};
    c.label = label;
    c.options = (char **)options;
    c.count = count;
    return c;
}

// Runs once, before main, to fill edit_controls. The label and option tables it reads are
// constant-initialised, so they are ready even though edit_mode_labels stands further down.
EditControls make_controls(void)
{
    EditControls c{};
    // The upper limit of 255 is provisional; edit_init lowers it to fit the terrain's tiles.
    c.tile = slider("Tile", 0, 1, 0, 255);
    c.zoom = slider("Zoom", 1, 0.125, -3, 8);
    c.dummy = button("dummy");
    c.hide_different = choice("Hide different", no_yes, 2);
    c.orientation = choice("Orientation", orientations, 5);
    c.orientation.current = 2;  // "Flow"
    c.decal_spacing = slider("Spacing", 0.75, 0.0625, 0.25, 4);
    c.clear_switch = button("Clear AI Switch Point");
    c.set_switch = button("Set AI Switch Point");
    c.flatten = button("Flatten");
    c.set_from_terrain = button("Set From Terrain");
    c.granularity = slider("Granularity", 0, 0.0625, 0, 1);
    c.segment_type = choice("Segment Type", segment_types, 2);
    c.copy_gradient = button("Copy Gradient");
    c.new_gradient = button("New Gradient");
    c.height = slider("Height", 0, 0.25, -50, 50);
    c.billboard_spacing = slider("Spacing", 1, 0.25, 0.25, 1000);
    c.radius = slider("Radius", 64, 1, 1, 128);
    c.focus = slider("Focus", 0.5, 0.03125, 0, 1);
    c.strength = slider("Strength", 3, 0.25, -5, 5);
    c.save = button("Save");
    c.submode = choice("SubMode", submodes, 3);
    // Button m must belong to mode m, since a click on it passes its index straight to set_mode.
    for (int m = 0; m < EDIT_MODE_COUNT; m++)
        c.modes[m] = button(edit_mode_labels[m]);
    return c;
}

// With no tools plugged in, all hooks are NULL, so each hook is tested before it is called.
const EditTools no_tools{};
EditTools tools{};

// The hit list, NULL-terminated.
const WidgetRect *hit_list[EDIT_HIT_COUNT + 1];

void build_hit_list(void)
{
    EditControls &c = edit_controls;
    // The mode buttons come first, so a hit below EDIT_MODE_COUNT is also the mode number.
    for (int m = 0; m < EDIT_MODE_COUNT; m++)
        hit_list[m] = &c.modes[m].rect;
    // The order must follow the EDIT_HIT_ values, because edit_panel_click picks the widget by its
    // index in this list. Swapping two entries here would send clicks to the wrong widget.
    const WidgetRect *rest[] = {
        &c.submode.rect,       &c.save.rect,          &c.zoom.rect,
        &c.strength.rect,      &c.focus.rect,         &c.radius.rect,
        &c.billboard_spacing.rect, &c.height.rect,    &c.new_gradient.rect,
        &c.copy_gradient.rect, &c.segment_type.rect,  &c.granularity.rect,
        &c.set_from_terrain.rect, &c.flatten.rect,    &c.set_switch.rect,
        &c.clear_switch.rect,  &c.tile.rect,          &c.decal_spacing.rect,
        &c.orientation.rect,   &c.hide_different.rect, &c.dummy.rect};
    for (int k = 0; k < (int)EDIT_HIT_COUNT - (int)EDIT_MODE_COUNT; k++)
        hit_list[(int)EDIT_MODE_COUNT + k] = rest[k];
    hit_list[EDIT_HIT_COUNT] = NULL;
}

void find_hot_widget(void)
{
    EditState &e = edit_state;
    // The hit test runs only when the mouse has moved; otherwise the last answer stands. edit_init
    // stores a far-off position, so the first call does not stop here.
    if (mouse_x == e.hot_mouse_x && mouse_y == e.hot_mouse_y)
        return;
    e.hot_mouse_x = mouse_x;
    e.hot_mouse_y = mouse_y;
    build_hit_list();
    e.hot_widget = ui_rect_list_hit(hit_list);
}

void clamp_slider(WidgetSlider *s, double value)
{
    s->value = value > s->max ? s->max : value < s->min ? s->min : value;
}

// A mode change commits a pending change first.
void set_mode(int mode)
{
    // Choosing the current mode again does nothing, so it does not commit a change in progress.
    if (mode == edit_state.mode)
        return;
    edit_commit();
    edit_state.mode = mode;
    edit_state.status = "OK";
}

int has_tool_key(int code)
{
    return code == 'i' || code == 'p' || code == 'f' || code == 127 || code == 'x' ||
           code == 'X' || code == 'd';
}

// A key of the tools: 1 when used. 'i', 'p' and 'f' are always used.
int tool_key(int code)
{
    float x, z;
    edit_cursor_map(&x, &z);
    // The hook gets the map position under the cursor as well as the key. Without a hook the key
    // counts as unused, except for the three letters below.
    int used = tools.key ? tools.key(edit_state.mode, code, x, z) : 0;
    if (code == 'i' || code == 'p' || code == 'f')
        return 1;
    return used;
}

// Indexed by the digit minus '1': '1' gives smooth and '9' the timing gate. The modes not listed
// here are reached through their panel buttons.
const int digit_modes[9] = {EDIT_SMOOTH,
                            EDIT_SNAP,
                            EDIT_GRADIENT_LINEAR_PAINT,
                            EDIT_GRADIENT_LINEAR_ADD,
                            EDIT_GRADIENT_RADIAL_PAINT,
                            EDIT_GRADIENT_RADIAL_ADD,
                            EDIT_GRADIENT_PLACEMENT,
                            EDIT_GRADIENT_EDIT,
                            EDIT_TIMING_GATE};

// Step 7 of the key handling: the editor's own keys over the map.
int map_key(int code)
{
    EditState &e = edit_state;
    EditControls &c = edit_controls;
    float span = edit_view_span();
    // Arrow steps are a quarter of the visible span, so they look equally long at any zoom: with
    // 512 map units in view, one press moves 128.
    if (code == menu_keys.left) {
        e.view_x -= span / 4.0f;
    } else if (code == menu_keys.right) {
        e.view_x += span / 4.0f;
    } else if (code == menu_keys.up) {
        e.view_z -= span / 4.0f;
    } else if (code == menu_keys.down) {
        e.view_z += span / 4.0f;
    } else if (code == '=') {
        // Zoom is an exponent of two, so a step of 0.5 scales the view by about 1.41 and two steps
        // double it.
        clamp_slider(&c.zoom, c.zoom.value + 0.5);
    } else if (code == '-') {
        clamp_slider(&c.zoom, c.zoom.value - 0.5);
    } else if (code == ']') {
        clamp_slider(&c.strength, c.strength.value + 0.25);
    } else if (code == '[') {
        clamp_slider(&c.strength, c.strength.value - 0.25);
    } else if (code == 's') {
        edit_save_all();
    } else if (code == 'u') {
        edit_commit();
    } else if (code == 8) {
        // Code 8 is the backspace key.
        edit_undo();
    } else if (code >= '1' && code <= '9') {
        set_mode(digit_modes[code - '1']);
    } else if (has_tool_key(code)) {
        // The tool decides whether the key was used, so its answer is returned instead of the
        // common 1 below.
        return tool_key(code);
    } else {
        return 0;
    }
    return 1;
}

// The button of a tool's hit-list entry.
const WidgetButton *tool_button(int hit)
{
    EditControls &c = edit_controls;
    // Only the six tool buttons of edit_panel_click are looked up here, so the default stands for
    // the clear button.
    switch (hit) {
    case EDIT_HIT_NEW_GRADIENT:
        return &c.new_gradient;
    case EDIT_HIT_COPY_GRADIENT:
        return &c.copy_gradient;
    case EDIT_HIT_SET_FROM_TERRAIN:
        return &c.set_from_terrain;
    case EDIT_HIT_FLATTEN:
        return &c.flatten;
    case EDIT_HIT_SET_SWITCH:
        return &c.set_switch;
    default:
        return &c.clear_switch;
    }
}

int slash_or_end(char ch)
{
    return ch == '/' || ch == 0;
}

int write_ok(int ok, const char *what, int *all)
{
    // all is only ever cleared, never set, so a later success cannot hide an earlier failure. The
    // caller starts it at 1.
    if (!ok) {
        if (runtime_settings.verbose >= 1)
            qwil_log("Editor: writing %s failed\n", what);
        *all = 0;
    }
    return ok;
}

}  // namespace

EditControls edit_controls = make_controls();

const char *const edit_mode_labels[EDIT_MODE_COUNT] = {
    "Raise",
    "Lower",
    "Smooth",
    "Smudge",
    "Snap",
    "Gradient Linear Paint",
    "Gradient Linear Add",
    "Gradient Radial Paint",
    "Gradient Radial Add",
    "Gradient Placement",
    "Gradient Edit",
    "Timing Gate",
    "Billboards",
    "Statues",
    "Tilemap Edit",
    "Decals"};

const WidgetRect *edit_hit_rect(int hit)
{
    // The list is rebuilt first, as this may be called before the mouse has moved over the editor.
    // An index out of range gives NULL.
    build_hit_list();
    return hit >= 0 && hit < EDIT_HIT_COUNT ? hit_list[hit] : NULL;
}

void edit_set_tools(const EditTools *replacement)
{
    // The record is copied, so the caller's may go away afterwards. NULL unplugs all tools, and
    // the pointer from edit_tools stays valid across the change.
    tools = replacement ? *replacement : no_tools;
}

const EditTools *edit_tools(void)
{
    return &tools;
}

float edit_view_span(void)
{
    const Terrain *t = edit_state.terrain;
    // The span is the map length shown over the window's height. An extent of 2048 gives 1024 at
    // zoom 1 and 4096 at zoom -1, where the map fills half the height. Without a terrain, 1 stands
    // in for the extent.
    float extent = t ? t->extent : 1.0f;
    return extent / exp2f((float)edit_controls.zoom.value);
}

float edit_pick_size(void)
{
    // One percent of the visible height, so the picking distance looks constant on screen, but not
    // below one map unit: a span of 50 gives 0.5, raised to 1.
    float p = edit_view_span() * 0.01f;
    return p > 1.0f ? p : 1.0f;
}

void edit_screen_to_map(int px, int py, float *x, float *z)
{
    // Both axes are divided by the height to keep the map's proportions; a wider window simply
    // shows more of x. With a height of 800 and a span of 400, a point 200 pixels right of the
    // centre lies 100 units right of view_x. The minimum of 1 avoids dividing by zero.
    int h = window_height > 0 ? window_height : 1;
    float span = edit_view_span();
    *x = (float)(px - window_width / 2) / (float)h * span + edit_state.view_x;
    *z = (float)(py - window_height / 2) / (float)h * span + edit_state.view_z;
}

void edit_cursor_map(float *x, float *z)
{
    edit_screen_to_map(mouse_x, mouse_y, x, z);
}

int edit_folder_safe(const char *folder)
{
    if (!folder || !*folder)
        return 0;
    // One leading '@' is skipped, so the rules below apply to the path after it.
    if (folder[0] == '@')
        folder++;
    if (folder[0] == '/' || folder[0] == '\\')
        return 0;
    for (const char *p = folder; *p; p++) {
        // At the first character the comparison with folder succeeds, so p[-1] is not read there.
        // Only a whole ".." part is refused: "a/../b" fails, while "a..b" passes.
        int part_start = p == folder || p[-1] == '/' || p[-1] == '\\';
        if (part_start && p[0] == '.' && p[1] == '.' &&
            (slash_or_end(p[2]) || p[2] == '\\'))
            return 0;
    }
    return 1;
}

void edit_array_remove(DynArray *array, int k)
{
    if (k < 0 || k >= array->count)
        return;
    char *base = (char *)array->data;
    size_t size = (size_t)array->element_size;
    // The elements after k move down one place, so the order is kept but indexes and pointers past
    // k change meaning. Removing element 1 of 5 moves three elements; removing the last moves
    // none. The ranges overlap, hence memmove.
    memmove(base + (size_t)k * size, base + (size_t)(k + 1) * size,
            (size_t)(array->count - k - 1) * size);
    array->count--;
}

int edit_save_all(void)
{
    EditState &e = edit_state;
    // The folder is checked before the first writer runs, so a refused folder leaves all files
    // untouched.
    if (!track_world.track_folder || !edit_folder_safe(track_world.track_folder)) {
        msg_print("Can't save into the track folder '%.900s'\n",
                  track_world.track_folder ? track_world.track_folder : "");
        e.status = "Save failed!";
        return 0;
    }
    // Each part is tried even when an earlier one failed, so one bad file does not keep the others
    // from being saved. The result is 1 only if all of them succeeded.
    int all = 1;
    write_ok(track_save_billboards(), "billboards", &all);
    write_ok(track_save_timing_gates(), "timing_gates", &all);
    char *folder = track_file_name("");
    if (folder) {
        // The folder is passed on without its final slash: "tracks/a/" becomes "tracks/a".
        size_t n = strlen(folder);
        if (n > 0 && folder[n - 1] == '/')
            folder[n - 1] = 0;
        // A missing terrain counts as a failed write.
        write_ok(e.terrain ? terrain_save(e.terrain, folder) : 0, "terrain", &all);
    } else {
        all = 0;
    }
    write_ok(track_save_statues(), "statues", &all);
    if (tools.write_edinfo && folder)
        write_ok(tools.write_edinfo(folder), "edinfo", &all);
    // The name is still needed by the edinfo hook above, so it is freed only here. When it is
    // NULL, free does nothing.
    free(folder);
    e.status = all ? "Saved!" : "Save failed!";
    return all;
}

void edit_init(QwilWindow *window, Terrain *terrain)
{
    EditState &e = edit_state;
    // The reset forgets the old gradient array without freeing it, so edit_free must run before a
    // second edit_init. The terrain must not be NULL, as its extent is read below.
    e = EditState{};
    e.hot_widget = -1;
    // No real mouse position equals this, so the first find_hot_widget does a true hit test.
    e.hot_mouse_x = e.hot_mouse_y = -1000000;
    e.window = window;
    e.terrain = terrain;
    e.view_x = terrain->extent / 2.0f;
    e.view_z = terrain->extent / 2.0f;
    e.mode = EDIT_RAISE;
    e.selected_gate = -1;
    e.selected_point = -1;
    e.selected_gradient = -1;
    e.selected_billboard = 0;
    e.last_billboard = -1;
    e.status = "OK";
    e.gradients = DynArray{};
    edit_brush_init();

    // Counts the leading tiles whose code names the tile itself in both bits 8 to 15 and bits 16
    // to 23. Tile 3 with 0x030300 passes; with 0x030100 it ends the count. The first mismatch
    // stops it, even if later tiles would pass.
    int plain = 0;
    while (plain < terrain->tile_count) {
        int code = terrain->transition_codes[plain];
        if (code < 0 || ((code >> 16) & 0xff) != plain || ((code >> 8) & 0xff) != plain)
            break;
        plain++;
    }
    // With 4 such tiles the slider runs from 0 to 3. Its value is clamped again because the
    // controls outlive a session and may hold a higher tile from a larger set.
    edit_controls.tile.max = plain > 1 ? plain - 1 : 0;
    clamp_slider(&edit_controls.tile, edit_controls.tile.value);

    // The hook runs after the reset, so whatever it puts into the editor's state is not wiped. The
    // folder string is freed right afterwards, so the hook must copy what it wants to keep.
    if (tools.read_edinfo && track_world.track_folder) {
        char *folder = track_file_name("");
        if (folder) {
            size_t n = strlen(folder);
            if (n > 0 && folder[n - 1] == '/')
                folder[n - 1] = 0;
            tools.read_edinfo(folder);
        }
        free(folder);
    }
    // Replaces any status the hook may have left.
    e.status = "OK";
}

void edit_free(void)
{
    // The tools go first, while the gradient array still exists for them to read.
    if (tools.free)
        tools.free();
    edit_brush_free();
    if (edit_state.gradients.data)
        util_array_free(&edit_state.gradients);
    // The terrain itself is not freed here; clearing the pointer only makes later keys and ticks
    // do nothing.
    edit_state.terrain = NULL;
}

void edit_panel_click(int key)
{
    EditState &e = edit_state;
    EditControls &c = edit_controls;
    // Uses the widget found by the last find_hot_widget, so callers refresh it first. The key may
    // be a mouse button, a typed key or UI_KEY_DRAG for a held button.
    int hot = e.hot_widget;
    if (hot < 0)
        return;
    if (hot < EDIT_MODE_COUNT) {
        if (ui_button_key(&c.modes[hot], key))
            set_mode(hot);
        return;
    }
    switch (hot) {
    case EDIT_HIT_SUBMODE:
        ui_choice_key(&c.submode, key);
        break;
    case EDIT_HIT_SAVE:
        if (ui_button_key(&c.save, key))
            edit_save_all();
        break;
    case EDIT_HIT_ZOOM:
        ui_slider_key(&c.zoom, key);
        break;
    case EDIT_HIT_STRENGTH:
        ui_slider_key(&c.strength, key);
        break;
    case EDIT_HIT_FOCUS:
        ui_slider_key(&c.focus, key);
        break;
    case EDIT_HIT_RADIUS:
        ui_slider_key(&c.radius, key);
        break;
    case EDIT_HIT_BILLBOARD_SPACING:
        ui_slider_key(&c.billboard_spacing, key);
        break;
    case EDIT_HIT_GRANULARITY:
        ui_slider_key(&c.granularity, key);
        break;
    case EDIT_HIT_TILE:
        ui_slider_key(&c.tile, key);
        break;
    case EDIT_HIT_DECAL_SPACING:
        ui_slider_key(&c.decal_spacing, key);
        break;
    case EDIT_HIT_ORIENTATION:
        ui_choice_key(&c.orientation, key);
        break;
    case EDIT_HIT_HIDE_DIFFERENT:
        ui_choice_key(&c.hide_different, key);
        break;
    // The gradient and object tools' widgets: the editor changes the
    // value, the tool acts on it.
    case EDIT_HIT_HEIGHT:
        ui_slider_key(&c.height, key);
        if (tools.panel_click)
            tools.panel_click(hot, key);
        break;
    case EDIT_HIT_SEGMENT_TYPE:
        ui_choice_key(&c.segment_type, key);
        if (tools.panel_click)
            tools.panel_click(hot, key);
        break;
    case EDIT_HIT_NEW_GRADIENT:
    case EDIT_HIT_COPY_GRADIENT:
    case EDIT_HIT_SET_FROM_TERRAIN:
    case EDIT_HIT_FLATTEN:
    case EDIT_HIT_SET_SWITCH:
    case EDIT_HIT_CLEAR_SWITCH:
        // The tool hears of the button only when ui_button_key accepts the key, whereas the height
        // and segment type widgets above pass on every key.
        if (ui_button_key(tool_button(hot), key) && tools.panel_click)
            tools.panel_click(hot, key);
        break;
    default:  // the panel background
        break;
    }
}

int edit_key(int code, int down)
{
    EditState &e = edit_state;
    // Code 9, the tab key, is left to the caller even while the editor is open.
    if (code == 9 || !e.terrain)
        return 0;
    // The range check matters because isgraph is defined only for unsigned char values and EOF.
    // Pressing 'a' shows "Pressed 0x61 ('a')"; a code without a visible form shows the number
    // alone.
    if (down && code >= 0 && code < 256) {
        if (isgraph(code) || code == ' ')
            snprintf(e.key_text, sizeof e.key_text, "Pressed 0x%02x ('%c')", code, code);
        else
            snprintf(e.key_text, sizeof e.key_text, "Pressed 0x%02x", code);
        // The status points into edit_state itself, so the text lives as long as the record. An
        // action further on may replace it, as saving does.
        e.status = e.key_text;
    }
    // The mouse may have moved since the last tick, so the widget is looked up again before the
    // key is given to it.
    find_hot_widget();

    if (code == menu_keys.cursor_left) {
        if (!down) {
            // Only a press that began on the map ends a stroke, wherever the mouse is now. The
            // modes up to snap commit their change; the later ones leave it to the tool's release
            // hook.
            if (e.button == EDIT_BUTTON_MAP) {
                if (e.mode <= EDIT_SNAP)
                    edit_commit();
                else if (tools.release)
                    tools.release(e.mode);
            }
            e.button = 0;
            e.drag = 0;
            return 1;
        }
        e.tick_counter = 0;
        if (e.hot_widget >= 0) {
            // The button value records which widget was pressed, so edit_update can tell whether a
            // drag is still on it.
            e.button = EDIT_BUTTON_WIDGET + e.hot_widget;
            edit_panel_click(code);
            return 0;
        }
        e.button = EDIT_BUTTON_MAP;
        float x, z;
        edit_cursor_map(&x, &z);
        // The modes that change the terrain by brush commit first, so a new stroke does not run
        // into a pending one. Nothing is painted here; edit_update does that while the button is
        // held.
        switch (e.mode) {
        case EDIT_RAISE:
        case EDIT_LOWER:
        case EDIT_SMOOTH:
        case EDIT_SNAP:
            edit_commit();
            break;
        case EDIT_SMUDGE:
            edit_commit();
            // The smudge needs the point where the stroke began.
            e.smudge_x = x;
            e.smudge_z = z;
            break;
        case EDIT_GRADIENT_PLACEMENT:
        case EDIT_GRADIENT_EDIT:
        case EDIT_TIMING_GATE:
        case EDIT_BILLBOARDS:
        case EDIT_STATUES:
        case EDIT_DECALS:
            if (tools.press)
                tools.press(e.mode, x, z);
            break;
        default:  // the gradient paints and the tile map act while held
            break;
        }
        return 1;
    }
    // Tested before the hot widget, so panning also starts and stops with the mouse over the
    // panel.
    if (code == menu_keys.cursor_right) {
        e.pan = down;
        if (down) {
            e.pan_anchor_x = (float)mouse_x;
            e.pan_anchor_y = (float)mouse_y;
        }
        return 1;
    }
    // Keys belong to the widget under the mouse, and both press and release count as used. The map
    // keys, 's' for saving among them, therefore act only when the mouse is off the panel.
    if (e.hot_widget >= 0) {
        if (down)
            edit_panel_click(code);
        return 1;
    }
    if (!down)
        return 0;
    return map_key(code);
}

void edit_update(void)
{
    EditState &e = edit_state;
    if (!e.terrain)
        return;
    find_hot_widget();
    if (e.pan) {
        // Map units per pixel, the same scale as in edit_screen_to_map, so the grabbed point stays
        // under the cursor. With an extent of 1000, a height of 500 and zoom 1 the scale is 1, and
        // moving the mouse 10 pixels right lowers view_x by 10.
        float scale = e.terrain->extent /
                      ((float)(window_height > 0 ? window_height : 1) *
                       exp2f((float)edit_controls.zoom.value));
        e.view_x += (e.pan_anchor_x - (float)mouse_x) * scale;
        e.view_z += (e.pan_anchor_y - (float)mouse_y) * scale;
        // The anchor follows the mouse, so each tick adds only the movement since the last one.
        e.pan_anchor_x = (float)mouse_x;
        e.pan_anchor_y = (float)mouse_y;
    }
    if (e.button == 0)
        return;
    if (e.button >= EDIT_BUTTON_WIDGET) {
        // The drag counts only over the widget where it began, so sliding onto a neighbour does
        // not change that one. Coming back resumes the drag.
        if (e.button - EDIT_BUTTON_WIDGET == e.hot_widget)
            edit_panel_click(UI_KEY_DRAG);
        return;
    }
    // Modes up to the radial gradient add paint through the brush on each tick; the later ones get
    // the cursor's map position through the held hook, if there is one.
    if (e.mode <= EDIT_GRADIENT_RADIAL_ADD) {
        edit_brush_tick();
    } else if (tools.held) {
        float x, z;
        edit_cursor_map(&x, &z);
        tools.held(e.mode, x, z);
    }
}
