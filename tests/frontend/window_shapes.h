// The window shapes the menus and the heads-up display are drawn at in the
// layout tests: 4:3 and 5:4 screens, wide and very wide ones. The shared
// test window is switched to each size as the Video Mode switch does it
// (the program's display is made large enough for the biggest, see
// tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_window.h"
#include "platform/qwil_window_internal.h"
#include "support/gl_harness.h"

struct WindowShape {
    int width, height;
};

const WindowShape window_shapes[] = {
    {640, 480},   {800, 600},   {1024, 768}, {1280, 1024},
    {1280, 720},  {1920, 1080}, {2560, 1080},
};

// Switches the shared window to the size and begins a frame there; null
// (after a test failure) when the window never takes the size.
inline const QwilFrame *window_shape_begin(WindowShape shape)
{
    QwilWindow *window = gl_harness_window();
    if (!window)
        return nullptr;
    qwil_set_video_mode(window, shape.width, shape.height, 0);
    for (int tries = 0; tries < 400; tries++) {
        qwil_pump_messages(window);
        const QwilFrame *frame = gl_harness_wait_frame(window);
        if (!frame)
            break;
        if (frame->width == shape.width && frame->height == shape.height)
            return frame;
        qwil_gl_end_frame(window);
        qwil_sleep(0, 10000);
    }
    ADD_FAILURE() << "the window did not take the size " << shape.width << "x" << shape.height;
    return nullptr;
}

// RGBA bytes of a rectangle given in window pixels (y downwards) of a
// window height pixels high; rows bottom-up as OpenGL gives them.
inline std::vector<unsigned char> window_shape_read(int height, int x0, int y_top, int width,
                                                    int rows)
{
    return gl_harness_read_rgba(x0, height - y_top - rows, width, rows);
}
