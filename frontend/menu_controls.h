// The Customize Controls screen and the capture that re-binds one control
// to the next key pressed or the first axis moved past half its travel.
#pragma once

struct ControlBinding;

// The hit list; once at start-up.
void menu_controls_init(void);

void menu_draw_controls(void);
int menu_controls(int key);

// Starts capturing for a binding: every axis the window offers is opened,
// and those not centred (more than half their travel) are left out.
void menu_watch_pots(ControlBinding *binding);

// The main loop's part of a capture. A pressed key or button while a
// capture runs: esc cancels, a key with a name binds it; 1 when the event
// belonged to the capture (every press does, releases never).
int menu_capture_event(int code, int down);
// Once a tick: the watched axis furthest from centre binds when past half
// its travel, with the range of the side it moved to.
void menu_capture_tick(void);
// Ends a capture without binding (nothing happens without one).
void menu_capture_cancel(void);

// The value text of a row: "<<PRESS A KEY>>" while capturing it, the key
// name, the axis name with "(Positive)" or "(Negative)", or "None".
void menu_control_value_text(const ControlBinding *binding, char *out, int size);
