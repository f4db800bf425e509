// Window, display modes and OpenGL context.
#pragma once

struct QwilWindow;

// The frame between begin-frame and end-frame. With OpenGL the pixels are
// null and the pitch 0; width and height are the drawable size.
struct QwilFrame {
    void *pixels;
    int width;
    int height;
    int pitch;
    int reserved;
};

struct QwilDisplayMode {
    int width;
    int height;
    int bits;
};

// Open flags: bits 0-7 colour bits.
enum {
    QWIL_OPEN_COLOUR_MASK = 0xff,
    QWIL_OPEN_SOFTWARE = 0x100,
    QWIL_OPEN_FULLSCREEN = 0x200,
};

QwilWindow *qwil_gl_open(const char *title, int width, int height, int flags, int alpha_bits,
                         int depth_bits, int stencil_bits, int accum_bits);
void qwil_gl_close(QwilWindow *window);
// Null when nothing can be drawn now (minimised, hidden, paused); else the
// frame, with the window lock held until qwil_gl_end_frame.
QwilFrame *qwil_gl_begin_frame(QwilWindow *window);
int qwil_gl_end_frame(QwilWindow *window);

QwilWindow *qwil_create(const char *title, int width, int height, int flags);
void qwil_destroy(QwilWindow *window);
void *qwil_window_handle(QwilWindow *window);

// Ended by an all-zero entry; the first entry is the desktop mode when it
// has a usable depth.
const QwilDisplayMode *qwil_display_modes(void);
// 1 when the system reported the desktop size, else 0 with 640 x 480.
int qwil_desktop_size(int *width, int *height);
// Asks the window to switch to fullscreen (flags with QWIL_OPEN_FULLSCREEN)
// or to a window of that size; the switch happens on the window's thread.
int qwil_set_video_mode(QwilWindow *window, int width, int height, int flags);
