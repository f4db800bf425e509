/*
 * Opens one GL window on first request and hands the same one to each later caller, so the tests
 * of a program share its context and GL state. A frame is begun by fetching the window and polling
 * until it can be drawn, and is ended with a swap, so pixels must be read back in between. A
 * failed open is remembered and not tried again. Libraries are pinned after the open and once more
 * just before the close at exit.
 */
#include "gl_harness.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_window_internal.h"

static QwilWindow *harness_window;
static bool harness_failed;

static void harness_close(void)
{
    // Pinned again before the close, to catch libraries loaded since the window was opened.
    gl_harness_pin_driver();
    if (harness_window)
        qwil_gl_close(harness_window);
    harness_window = nullptr;
}

static int pin_one(struct dl_phdr_info *info, size_t size, void *data)
{
    // Every library loaded so far stays loaded until the process ends: the
    // GL driver and the libraries SDL opens at run time are unloaded when
    // the window closes, and their allocations would then be reported by
    // the leak check from an unknown module that no suppression can name.
    const char *name = info->dlpi_name;
    // RTLD_NOLOAD loads nothing new; it only lets RTLD_NODELETE be added to a library already
    // present. The main program may be listed with an empty name and is passed over.
    if (name && *name)
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // Any other value would end the walk at this library.
    return 0;
}

void gl_harness_pin_driver(void)
{
    dl_iterate_phdr(pin_one, nullptr);
}

QwilWindow *gl_harness_window(void)
{
    if (harness_window)
        return harness_window;
    if (harness_failed) {
        ADD_FAILURE() << "the shared GL window could not be opened (see the first failure)";
        return nullptr;
    }
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        harness_failed = true;
        ADD_FAILURE() << "no display: GL tests need X; run the suite under xvfb-run -a";
        return nullptr;
    }
    harness_window = qwil_gl_open("Kestrow test", GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 24, 0, 16,
                                  8, 0);
    if (!harness_window) {
        harness_failed = true;
        ADD_FAILURE() << "qwil_gl_open failed: no window or OpenGL context on this display";
        return nullptr;
    }
    gl_harness_pin_driver();
    // Reached only after a successful open, so the handler is registered once.
    atexit(harness_close);
    return harness_window;
}

const QwilFrame *gl_harness_wait_frame(QwilWindow *window)
{
    // A freshly mapped window may take a moment before it can be drawn.
    for (int tries = 0; tries < 500; tries++) {
        if (QwilFrame *frame = qwil_gl_begin_frame(window))
            return frame;
        // Handling window events between tries lets the window's state move on while this waits.
        qwil_pump_messages(window);
        qwil_sleep(0, 10000);
    }
    return nullptr;
}

const QwilFrame *gl_harness_begin_frame(void)
{
    QwilWindow *window = gl_harness_window();
    if (!window)
        return nullptr;
    const QwilFrame *frame = gl_harness_wait_frame(window);
    if (!frame)
        ADD_FAILURE() << "the shared GL window never gave a frame";
    return frame;
}

const QwilFrame *gl_harness_begin_text_frame(void)
{
    const QwilFrame *frame = gl_harness_begin_frame();
    if (!frame)
        return nullptr;
    // Set up once, and only after a frame has begun, because GL entry points need a current
    // context.
    static bool loaded;
    if (!loaded) {
        gfx_init_extensions();
        fs_reset();
        font_init();
        loaded = true;
    }
    // glGetError hands back one recorded error per call, so it is read until none is left.
    while (glGetError() != GL_NO_ERROR) {
    }
    return frame;
}

int gl_harness_end_frame(void)
{
    if (!harness_window)
        return 0;
    return qwil_gl_end_frame(harness_window);
}

std::vector<unsigned char> gl_harness_read_rgba(int x, int y, int width, int height)
{
    std::vector<unsigned char> pixels((size_t)width * (size_t)height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
