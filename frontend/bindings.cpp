// Input bindings: the control records with their default keys, the control
// map, the binding text form and the start-up binding of names.

#include "frontend/bindings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "platform/qwil_base.h"
#include "platform/qwil_input.h"

// Key names start as the default texts (not yet interned) until
// bindings_reset or the configuration parses them.
#define KW_BINDING(label, key, name) \
    {label, key, name, name, 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}}

ControlBinding control_bindings[BIND_COUNT] = {
    KW_BINDING("Throttle", "throttle_key", "x"),
    KW_BINDING("Front Brake", "front_brake_key", "c"),
    KW_BINDING("Rear Brake", "rear_brake_key", "v"),
    KW_BINDING("Left", "left_key", "left"),
    KW_BINDING("Right", "right_key", "right"),
    KW_BINDING("Clutch", "clutch_key", "z"),
    KW_BINDING("Upshift", "upshift_key", "up"),
    KW_BINDING("Downshift", "downshift_key", "down"),
    KW_BINDING("Sit/Dab", "dab_key", "right ctrl"),
    KW_BINDING("Back up", "back_up_key", "b"),
    KW_BINDING("Lean Forward", "lean_forward_key", "n"),
    KW_BINDING("Lean Backward", "lean_backward_key", "m"),
    KW_BINDING("Pause", "pause_key", "pause"),
    KW_BINDING("Step", "step_key", "."),
    KW_BINDING("Rewind", "rewind_key", "\\"),
    KW_BINDING("Skip", "skip_key", "/"),
    KW_BINDING("Previous Bike", "prev_key", "["),
    KW_BINDING("Next Bike", "next_key", "]"),
    KW_BINDING("Chat", "console_key", "t"),
    KW_BINDING("Screenshot", "screenshot_key", "s"),
};

#undef KW_BINDING

const ControlMapEntry control_map[CONTROL_MAP_ENTRIES + 1] = {
    {&control_bindings[BIND_LEFT], 0, 1.0f, 0.0f},
    {&control_bindings[BIND_RIGHT], 0, -1.0f, 0.0f},
    {&control_bindings[BIND_THROTTLE], 1, 1.0f, 0.0f},
    {&control_bindings[BIND_FRONT_BRAKE], 2, 1.0f, 0.0f},
    {&control_bindings[BIND_REAR_BRAKE], 3, 1.0f, 0.0f},
    {&control_bindings[BIND_UPSHIFT], 4, 1.0f, 0.0f},
    {&control_bindings[BIND_DOWNSHIFT], 4, -1.0f, 0.0f},
    {&control_bindings[BIND_CLUTCH], 5, 1.0f, 0.0f},
    {&control_bindings[BIND_DAB], 6, 1.0f, 0.0f},
    {&control_bindings[BIND_BACK_UP], 7, 1.0f, 0.0f},
    {&control_bindings[BIND_LEAN_FORWARD], 8, -1.0f, 0.0f},
    {&control_bindings[BIND_LEAN_BACKWARD], 8, 1.0f, 0.0f},
    {nullptr, 0, 0.0f, 0.0f},
};

// The command bindings in the order start-up binds them.
static const int command_bindings[] = {
    BIND_PAUSE, BIND_STEP, BIND_REWIND, BIND_SKIP, BIND_NEXT, BIND_PREV, BIND_CONSOLE,
    BIND_SCREENSHOT,
};

float bindings_clamp(float x, float lo, float hi)
{
    if (!(x >= lo))
        return lo;
    return x > hi ? hi : x;
}

// An end of an axis range as the configuration file writes it ("%f") and
// reads it back.
static float written_end(float v)
{
    char text[64];
    snprintf(text, sizeof text, "%f", (double)v);
    return strtof(text, nullptr);
}

int cfg_parse_binding(ControlBinding *binding, const char *text)
{
    if (!text)
        text = "";
    while (*text && isspace((unsigned char)*text))
        text++;
    float lo, hi;
    const char *close = text[0] == '(' ? strchr(text, ')') : nullptr;
    bool axis = close && sscanf(text, "(%f,%f)", &lo, &hi) == 2;
    // The ends are kept as the file will give them back (six decimals), so
    // that a rewritten file holds the same range. An empty range would
    // divide by zero and a range that is not a number would map every
    // reading to nothing: keep what was bound.
    if (axis) {
        if (!std::isfinite(lo) || !std::isfinite(hi))
            return 0;
        lo = written_end(lo);
        hi = written_end(hi);
        if (lo == hi)
            return 0;
    }
    const char *name = axis ? close + 1 : strncmp(text, "(k)", 3) == 0 ? text + 3 : text;
    // No name, or one longer than any key or axis has: the control keeps
    // what it had (a name that long would not fit a line of the file).
    size_t length = strlen(name);
    if ((!axis && length == 0) || length > BINDING_NAME_CHARS)
        return 0;

    binding->key_name = nullptr;
    binding->key_code = 0;
    binding->axis_name = nullptr;
    binding->axis = nullptr;
    binding->range_min = 0.0f;
    binding->range_max = 1.0f;
    if (axis) {
        binding->range_min = lo;
        binding->range_max = hi;
        binding->axis_name = util_intern(name);
    } else {
        binding->key_name = util_intern(name);
    }
    return 1;
}

int cfg_binding_text(const ControlBinding *binding, char *out, size_t size)
{
    int n = -1;
    if (binding->key_name)
        n = snprintf(out, size, "(k)%s", binding->key_name);
    else if (binding->axis_name)
        n = snprintf(out, size, "(%f,%f)%s", (double)binding->range_min,
                     (double)binding->range_max, binding->axis_name);
    else if (size > 0)
        out[0] = 0;
    return n >= 0 && (size_t)n < size;
}

void bindings_reset(void)
{
    for (ControlBinding &b : control_bindings) {
        qwil_axis_close(b.axis);
        b.axis = nullptr;
        cfg_parse_binding(&b, b.default_name);
        b.rect = WidgetRect{-1, -1, -1, -1};
    }
}

// A device button's name (joystick.key[3], "pad button 2"): whether it
// binds depends on the devices plugged in, so it is kept either way.
static bool device_button_name(const char *name)
{
    char device[64];
    int index;
    return sscanf(name, "%63[^.].key[%d]", device, &index) == 2 ||
           sscanf(name, "%63s button %d", device, &index) == 2;
}

static void bindings_bind_one(QwilWindow *window, ControlBinding *b)
{
    b->key_code = 0;
    if (b->key_name) {
        int code = 0;
        if (!qwil_button_code(window, &code, b->key_name) && !device_button_name(b->key_name) &&
            b->default_name && strcmp(b->key_name, b->default_name) != 0) {
            qwil_log("Setting '%s' = '(k)%.200s' not used: no such key; '%s' stays bound\n",
                     b->config_key, b->key_name, b->default_name);
            cfg_parse_binding(b, b->default_name);
            qwil_button_code(window, &code, b->key_name);
        }
        b->key_code = code;
    } else if (b->axis_name) {
        qwil_axis_close(b->axis);
        b->axis = qwil_axis_open(window, b->axis_name);
    }
}

void bindings_bind(QwilWindow *window)
{
    for (int i = 0; control_map[i].binding; i++)
        bindings_bind_one(window, control_map[i].binding);
    for (int index : command_bindings)
        bindings_bind_one(window, &control_bindings[index]);

    struct MenuKeyName {
        int *code;
        const char *name;
    };
    const MenuKeyName menu_names[] = {
        {&menu_keys.up, "up"},
        {&menu_keys.down, "down"},
        {&menu_keys.left, "left"},
        {&menu_keys.right, "right"},
        {&menu_keys.enter, "enter"},
        {&menu_keys.keypad_enter, "keypad enter"},
        {&menu_keys.esc, "esc"},
        {&menu_keys.pause, "pause"},
        {&menu_keys.cursor_left, "cursor-left"},
        {&menu_keys.cursor_right, "cursor-right"},
        {&menu_keys.page_up, "page up"},
        {&menu_keys.page_down, "page down"},
    };
    for (const MenuKeyName &m : menu_names)
        qwil_button_code(window, m.code, m.name);
}

void bindings_close_axes(void)
{
    for (ControlBinding &b : control_bindings) {
        qwil_axis_close(b.axis);
        b.axis = nullptr;
    }
}

int binding_matches(const ControlBinding *binding, int code)
{
    return binding && binding->key_code != 0 && binding->key_code == code;
}

float binding_axis_value(const ControlBinding *binding, int raw)
{
    float x = (float)raw / 32768.0f;
    float v = (x - binding->range_min) / (binding->range_max - binding->range_min);
    return bindings_clamp(v, 0.0f, 1.0f);
}

void control_map_key(ControlMapEntry *map, int code, int down)
{
    for (ControlMapEntry *e = map; e->binding; e++)
        if (binding_matches(e->binding, code))
            e->value = down ? 1.0f : 0.0f;
}

void control_map_read_axes(ControlMapEntry *map)
{
    for (ControlMapEntry *e = map; e->binding; e++)
        if (e->binding->axis)
            e->value = binding_axis_value(e->binding, qwil_axis_read(e->binding->axis));
}

static float *input_field(InputState *s, int index)
{
    switch (index) {
    case 0: return &s->steer;
    case 1: return &s->throttle;
    case 2: return &s->front_brake;
    case 3: return &s->rear_brake;
    case 4: return &s->shift;
    case 5: return &s->clutch;
    case 6: return &s->sit_dab;
    case 7: return &s->back_up;
    case 8: return &s->lean;
    default: return nullptr;
    }
}

void control_map_sum(const ControlMapEntry *map, InputState *out)
{
    *out = InputState{};
    for (const ControlMapEntry *e = map; e->binding; e++) {
        float *field = input_field(out, e->index);
        if (field)
            *field += e->scale * bindings_clamp(e->value, 0.0f, 1.0f);
    }
}
