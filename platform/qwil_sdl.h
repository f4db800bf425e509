// The stand-in layer: everything the platform library asks of the system
// goes through here, and only qwil_sdl_*.cpp include SDL. The display-mode
// source, the key-name source and the device source are tables so the
// logic above them can be exercised with fakes.
#pragma once

#include "platform/qwil_window_internal.h"

// ---------------------------------------------------------------- display modes

struct QwilSystemMode {
    int width;
    int height;
    int bits;
    int refresh;
};

struct QwilModeSource {
    // The desktop mode (its result: 1 when known) and the display's modes
    // in the system's order, in an array the caller frees with free().
    int (*list)(QwilSystemMode *desktop, QwilSystemMode **modes, int *count);
    int (*desktop)(QwilSystemMode *desktop);
    // Makes the window cover the display at that size, switching the
    // display mode unless desktop is set. 1 on success.
    int (*fullscreen)(void *handle, int width, int height, int desktop);
    // Back to a window on the desktop mode. 1 on success.
    int (*windowed)(void *handle);
};

extern const QwilModeSource qwil_sdl_mode_source;
// Null restores the SDL source. Also forgets the display-mode list.
void qwil_set_mode_source(const QwilModeSource *source);

// ---------------------------------------------------------------- key names

// The system's name of a set-1 scan code (bit 8 extended); "" for none.
typedef const char *(*QwilKeyNameSource)(int scan);
const char *qwil_sdl_key_name(int scan);
// Null restores the SDL source. Also forgets the names asked so far.
void qwil_set_key_name_source(QwilKeyNameSource source);

// ---------------------------------------------------------------- devices

enum QwilDiKind { QWIL_DI_JOYSTICK, QWIL_DI_MOUSE, QWIL_DI_KEYBOARD };

struct QwilDiInstance {
    int index;  // the source's own reference
    int kind;
    char instance_name[128];
    char product_name[128];
};

// Object type words, as the device reports them.
enum {
    QWIL_DI_RELAXIS = 0x01,
    QWIL_DI_ABSAXIS = 0x02,
    QWIL_DI_PSHBUTTON = 0x04,
    QWIL_DI_TGLBUTTON = 0x08,
};
#define QWIL_DI_INSTANCE(n) ((unsigned)(n) << 8)

enum { QWIL_DI_CAPS_POLLED = 0x2, QWIL_DI_CAPS_POLLEDDATAFORMAT = 0x8 };

struct QwilDiCaps {
    int flags;
    int axes;
    int buttons;
};

// One buffered data item: byte offset in the data format, value, and the
// stamp in milliseconds on the qwil_time clock.
struct QwilDiItem {
    int offset;
    int value;
    long long stamp_ms;
};

typedef int (*QwilDiObjectCallback)(void *context, unsigned type, const char *name);
typedef int (*QwilDiDeviceCallback)(void *context, const QwilDiInstance *instance);

struct QwilDiSource {
    // Start-up of the library; 0 when it cannot be had.
    int (*open)(void);
    // Attached devices: joysticks only, or every kind. Stops when the
    // callback returns 0.
    void (*enumerate)(int sticks_only, QwilDiDeviceCallback callback, void *context);
    void (*close)(void);  // end of the roll call; devices stay usable

    void *(*device_create)(const QwilDiInstance *instance);
    int (*device_caps)(void *device, QwilDiCaps *caps);
    // kind 0 axes, 1 buttons, in the device's order. 0 on failure.
    int (*device_objects)(void *device, int kind, QwilDiObjectCallback callback, void *context);
    int (*device_set_format)(void *device, int axes, int buttons, int relative);
    int (*device_set_buffer)(void *device, int items);
    int (*device_set_range)(void *device, unsigned type, int low, int high);
    int (*device_acquire)(void *device);
    void (*device_unacquire)(void *device);
    void (*device_poll)(void *device);
    // 1 an item, 0 none, -1 failure (lost or not acquired)
    int (*device_next_item)(void *device, QwilDiItem *item);
    // Whole state: axes then one byte per button (0x80 pressed). 0 on failure.
    int (*device_state)(void *device, int *axes, unsigned char *buttons);
    void (*device_release)(void *device);
};

extern const QwilDiSource qwil_sdl_di_source;
// Null restores the SDL source.
void qwil_set_di_source(const QwilDiSource *source);

// ---------------------------------------------------------------- window system

// What was started: QWIL_SDL_VIDEO and, when it could be had, the joystick
// subsystem. 0 when video cannot be started.
enum { QWIL_SDL_VIDEO = 0x1, QWIL_SDL_JOYSTICK = 0x2 };
int qwil_sdl_video_start(void);
void qwil_sdl_video_stop(int started);
// null request: a window without an OpenGL drawable.
void *qwil_sdl_window_create(const char *title, int width, int height, int resizable,
                             const QwilGlRequest *request);
void qwil_sdl_window_destroy(void *handle);
int qwil_sdl_window_set_data(void *handle, QwilWindow *window);
QwilWindow *qwil_sdl_window_get_data(void *handle);
void qwil_sdl_window_show(void *handle, int maximised);
void qwil_sdl_window_minimise(void *handle);
void qwil_sdl_window_set_size(void *handle, int width, int height);
int qwil_sdl_window_obscured(void *handle);
int qwil_sdl_drawable_size(void *handle, int *width, int *height);
int qwil_sdl_cursor_position(void *handle, int *x, int *y);
void *qwil_sdl_cursor_create(void *handle);
void qwil_sdl_cursor_free(void *cursor);

void *qwil_sdl_gl_create(void *handle);
void qwil_sdl_gl_delete(void *handle, void *context);
int qwil_sdl_gl_swap(void *handle);

// Gathers what the system has for this thread's queue.
void qwil_sdl_pump(void);
// Next window message: 1 with raw filled, 0 when none is queued (poll,
// which does not gather more) or none came in time (wait).
int qwil_sdl_poll_event(QwilRawEvent *raw);
int qwil_sdl_wait_event(QwilRawEvent *raw, int timeout_ms);
// Posts a private message to the window's queue.
int qwil_sdl_post(int message, int lparam);

// The stamp of an SDL event (milliseconds on SDL's own counter) on the
// qwil_time clock; never later than now.
long long qwil_sdl_stamp_ms(unsigned sdl_ticks);
// Routes device input (joystick buttons, and mouse and keyboard input for
// the optional devices) to the device source. Defined with it.
union SDL_Event;
void qwil_sdl_di_route(const SDL_Event *event);

// Test seams: virtual joysticks that need no hardware and no display.
// attach returns a stick number for the other calls, or -1.
int qwil_sdl_test_joystick_attach(const char *name, int axes, int buttons);
void qwil_sdl_test_joystick_set_button(int stick, int button, int down);
void qwil_sdl_test_joystick_set_axis(int stick, int axis, int value);
void qwil_sdl_test_joystick_detach_all(void);
// Test seams: window-system input as SDL would deliver it (stamped by SDL
// on its own clock), and moving the pointer to a point of the window.
int qwil_sdl_test_push_key(int usb, int keysym, int down);
int qwil_sdl_test_push_text(const char *utf8);
int qwil_sdl_test_push_mouse_button(int button, int down);
int qwil_sdl_test_push_close(void *handle);
void qwil_sdl_test_warp_cursor(void *handle, int x, int y);
// Test seam: the event script named by "QWIL_EVENT_SCRIPT" (see
// qwil_sdl_script.cpp); called at the end of every frame before the swap.
void qwil_sdl_script_frame(void *handle);
