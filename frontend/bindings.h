// Input bindings: the twenty controls bound by name to a key, a button or
// an analog axis, the control map that turns twelve of them into the
// bike's InputState, the text form the configuration file stores, and the
// binding of names to event codes and axis handles at start-up.
#pragma once

#include <stddef.h>

#include "bike/bike_controls.h"
#include "core/ui.h"

struct QwilWindow;
struct QwilAxis;

// Indexes into control_bindings, in the order of the configuration file.
enum BindingIndex {
    BIND_THROTTLE,
    BIND_FRONT_BRAKE,
    BIND_REAR_BRAKE,
    BIND_LEFT,
    BIND_RIGHT,
    BIND_CLUTCH,
    BIND_UPSHIFT,
    BIND_DOWNSHIFT,
    BIND_DAB,
    BIND_BACK_UP,
    BIND_LEAN_FORWARD,
    BIND_LEAN_BACKWARD,
    BIND_PAUSE,
    BIND_STEP,
    BIND_REWIND,
    BIND_SKIP,
    BIND_PREV,
    BIND_NEXT,
    BIND_CONSOLE,
    BIND_SCREENSHOT,
    BIND_COUNT
};

// One control. It has a key name or an axis name, or neither (unbound).
struct ControlBinding {
    const char *label;         // "Throttle", shown on the controls screen
    const char *config_key;    // "throttle_key"
    const char *default_name;  // "x": the key it has without a configuration
    const char *key_name;      // interned; null unless a key binding
    int key_code;              // event code of key_name; 0 = none (never fires)
    const char *axis_name;     // interned; null unless an axis binding
    QwilAxis *axis;            // the opened axis, null = none
    float range_min, range_max;  // the part of the axis travel mapped to 0..1
    WidgetRect rect;           // row on the controls screen
};
extern ControlBinding control_bindings[BIND_COUNT];

// One control feeding the InputState: field index (0 steer, 1 throttle,
// 2 front brake, 3 rear brake, 4 shift, 5 clutch, 6 sit/dab, 7 back up,
// 8 lean), its sign and the control's current value 0..1.
struct ControlMapEntry {
    ControlBinding *binding;  // null ends the map
    int index;
    float scale;
    float value;
};
enum { CONTROL_MAP_ENTRIES = 12 };
// The twelve entries and the end marker, values 0. The main loop works on
// a copy of its own, which holds the current values.
extern const ControlMapEntry control_map[CONTROL_MAP_ENTRIES + 1];

// Reads a binding's text: "(min,max)axis name" binds an axis over that
// range; anything else is a key name, without a leading "(k)". Leading
// white space is skipped; names are interned. A fresh parse clears the old
// binding (the axis handle is dropped, not closed) and sets the range to
// 0..1. The range's ends are kept as the file writes them back (six
// decimals). A range whose ends are then equal or not finite numbers, a
// key text without a name and a name longer than BINDING_NAME_CHARS are
// refused: 0, and the binding stays as it was. Else 1.
enum { BINDING_NAME_CHARS = 255 };
int cfg_parse_binding(ControlBinding *binding, const char *text);
// The text the configuration file stores for a binding: "(k)name" for a
// key, "(min,max)name" for an axis (numbers in the current locale's "%f");
// 0 with out empty for an unbound control, which writes no line. 1 when
// the text fits out.
int cfg_binding_text(const ControlBinding *binding, char *out, size_t size);

// Every binding back to its default key, unbound from codes and handles
// (open axes are closed).
void bindings_reset(void);

// Start-up binding: key names to codes (qwil_button_code), axis names
// opened (qwil_axis_open; null when it does not exist). A key name the
// platform does not know (and that names no device button, which depends
// on what is plugged in) is logged and replaced by the control's default
// key. In this order: the control-map bindings and then Pause, Step, Rewind, Skip,
// Next Bike, Previous Bike, Chat and Screenshot; then the twelve menu_keys
// by their fixed names.
void bindings_bind(QwilWindow *window);
// Closes every binding's axis handle (shut-down).
void bindings_close_axes(void);

// 1 when the binding is a key binding whose code is code (0 never matches).
int binding_matches(const ControlBinding *binding, int code);

// An axis reading (about -32767..32767) as the binding's value:
// (raw / 32768 - min) / (max - min) kept in 0..1; 0 for anything not a
// number.
float binding_axis_value(const ControlBinding *binding, int raw);
// x kept in lo..hi; NaN gives lo.
float bindings_clamp(float x, float lo, float hi);

// A key or button event: every entry bound to that code takes 1 when
// pressed, 0 when released.
void control_map_key(ControlMapEntry *map, int code, int down);
// Each tick: every entry with an open axis takes its axis value.
void control_map_read_axes(ControlMapEntry *map);
// The sum of scale x value over the map, from zeros; opposite controls
// held together cancel.
void control_map_sum(const ControlMapEntry *map, InputState *out);
