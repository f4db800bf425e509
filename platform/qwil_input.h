// Input events, key and button names, named axes, aliases and interned
// strings of the platform library.
#pragma once

struct QwilWindow;
struct QwilInputDevice;

// Event codes. A queued code has QWIL_RELEASE_BIT set for a release; the
// readers hand out the code without it and a separate down flag.
//   0x0001-0x00ff       a character (press only)
//   0x1000 + scan       a key; bits 0-7 scan code, bit 8 extended key
//   0x2000-0x2002       window mouse buttons
//   0xdead              the user asked to close the window
//   id | index          button index (0-255) of the input device with that id
enum : unsigned {
    QWIL_KEY_BASE = 0x1000,
    QWIL_MOUSE_LEFT = 0x2000,
    QWIL_MOUSE_MIDDLE = 0x2001,
    QWIL_MOUSE_RIGHT = 0x2002,
    QWIL_CLOSE = 0xdead,
    QWIL_RELEASE_BIT = 0x80000000u,
};

struct QwilEvent {
    int code;
    int down;
    int seconds;
    int microseconds;
};

struct QwilAxis {
    QwilInputDevice *device;
    int index;
};

int qwil_next_event(QwilWindow *window, int *code, int *down);
int qwil_next_event_timed(QwilWindow *window, int *code, int *down, int *seconds,
                          int *microseconds);
// The oldest event only when it is stamped at or before the given time.
int qwil_next_event_before(QwilWindow *window, int *code, int *down, int seconds,
                           int microseconds);

void qwil_push_event(QwilWindow *window, int code, int down);
void qwil_push_event_at(QwilWindow *window, int code, int down, int seconds, int microseconds);

// The time stamp of the window message being handled (now outside one).
void qwil_message_time(int *seconds, int *microseconds);

int qwil_key_code(int *code, const char *name);
int qwil_button_code(QwilWindow *window, int *code, const char *name);
const char *qwil_button_name(QwilWindow *window, int code);

QwilAxis *qwil_axis_open(QwilWindow *window, const char *name);
int qwil_axis_read(QwilAxis *axis);
void qwil_axis_close(QwilAxis *axis);

// Null-terminated list of the absolute device axes found at creation.
const char *const *qwil_axis_names(QwilWindow *window);
// Only while the window is being created.
int qwil_add_axis_name(QwilWindow *window, const char *name);

int qwil_alias_add(const char *name, const char *target);
const char *qwil_alias_lookup(const char *name);

const char *qwil_intern(const char *text);
// Loose name comparison: case-blind, blanks, tabs and '_' all equal.
int qwil_name_compare(const char *a, const char *b);

// Test seam: forgets every alias and the system key names, as at process
// start. Interned strings stay.
void qwil_input_reset_names(void);
