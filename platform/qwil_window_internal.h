// The window record and the pieces of the window, input and device
// modules that only the platform library itself (and its tests) use.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "platform/qwil_base.h"
#include "platform/qwil_keys.h"
#include "platform/qwil_window.h"

struct QwilInputDevice;

enum { QWIL_QUEUE_SIZE = 256 };

// Ring of time-stamped events; oldest at head. Guarded by the queue lock.
struct QwilEventQueue {
    int head;
    int count;
    uint32_t code[QWIL_QUEUE_SIZE];  // QWIL_RELEASE_BIT set for a release
    int seconds[QWIL_QUEUE_SIZE];
    int microseconds[QWIL_QUEUE_SIZE];
};

void qwil_queue_push(QwilEventQueue *queue, int code, int down, int seconds, int microseconds);
int qwil_queue_pop(QwilEventQueue *queue, int *code, int *down, int *seconds, int *microseconds);
// Pops only when the oldest event is stamped at or before the given time.
int qwil_queue_pop_before(QwilEventQueue *queue, int *code, int *down, int seconds,
                          int microseconds);

// The pixel format asked for at qwil_gl_open; the stand-in layer sets it
// before the window is created, since the format is chosen then.
struct QwilGlRequest {
    int colour_bits;
    int alpha_bits;
    int depth_bits;
    int stencil_bits;
    int accum_bits;
};

struct QwilGlRecord {
    void *context;
    QwilGlRequest asked;
    int chosen_format;
};

enum { QWIL_OPTION_FULLSCREEN = 0x1, QWIL_OPTION_THREADED = 0x2 };
enum { QWIL_STATE_RESIZABLE = 0x1, QWIL_STATE_THREADED = 0x2, QWIL_STATE_FULLSCREEN = 0x4 };

// Private window messages.
enum {
    QWIL_MSG_WINDOW_READY = 0x8000,  // window thread -> creating thread
    QWIL_MSG_WAKE = 0x8001,          // creating thread -> window: see the close flag
    QWIL_MSG_THREAD_DONE = 0x8002,   // window thread -> creating thread
    QWIL_MSG_FULLSCREEN = 0x8006,    // lparam = (width << 16) | height
    QWIL_MSG_WINDOWED = 0x8007,
};

struct QwilWindowThread;

struct QwilWindow {
    void *handle;  // the SDL window
    void *cursor;  // its cross-hair cursor
    QwilFrame frame;
    int client_width;
    int client_height;
    int colour_bits;
    int fullscreen_width;
    int fullscreen_height;
    const char *title;  // the copy behind the record
    pthread_t creating_thread;
    pthread_t window_thread;
    QwilMutex *window_lock;
    QwilInputDevice *devices;
    DynArray axis_building;   // only during creation
    const char **axis_names;  // null-terminated, interned
    QwilMutex *queue_lock;
    QwilEventQueue queue;
    int option_bits;
    int close_flag;  // read and written atomically
    int paused;
    unsigned char state;
    QwilGlRecord *gl;

    int frames_open;  // begun and not ended; the window lock is held once for each
    const QwilGlRequest *gl_request;  // only during creation
    QwilWindowThread *thread;         // the message thread and its handshake
    int video_started;
    QwilKeyState keys;
};

// A window message, as the stand-in layer hands it to the window
// procedure. Stamps are on the qwil_time clock.
enum QwilRawKind {
    QWIL_RAW_NONE,
    QWIL_RAW_SIZE,          // a = width, b = height
    QWIL_RAW_MOUSE_BUTTON,  // a = 1 left, 2 middle, 3 right; down
    QWIL_RAW_KEY,           // usb, keysym, mods, down
    QWIL_RAW_TEXT,          // text, mods
    QWIL_RAW_CLOSE,         // window close, SIGINT, SIGTERM
    QWIL_RAW_ACTIVATE,      // a = 1 gained, 0 lost
    QWIL_RAW_PRIVATE,       // a = message, b = lparam
};

struct QwilRawEvent {
    int kind;
    int seconds;
    int microseconds;
    int a;
    int b;
    int usb;
    int keysym;
    int mods;
    int down;
    char text[32];
};

// Allocates and fills the record as qwil_create's first steps do, with
// nothing opened.
QwilWindow *qwil_window_record_new(const char *title, int width, int height, int flags);
void qwil_window_record_free(QwilWindow *window);
// The input steps of window creation: devices, the axis-name list and the
// window's default aliases.
void qwil_window_input_open(QwilWindow *window);

void qwil_wndproc(QwilWindow *window, const QwilRawEvent *raw);
// What qwil_message_time reports on this thread while a message is handled.
void qwil_message_time_set(int active, int seconds, int microseconds);
void qwil_pump_messages(QwilWindow *window);
void qwil_set_paused(QwilWindow *window, int paused);
int qwil_set_display_mode(QwilWindow *window, int width, int height);
int qwil_enter_fullscreen(QwilWindow *window, int width, int height);
// The cursor position relative to the window's client area.
int qwil_window_cursor(QwilWindow *window, int *x, int *y);

// Forgets the once-per-run reading of the "fullscreen" and "threaded"
// options so that a test program can open windows both ways.
void qwil_window_options_reset(void);
