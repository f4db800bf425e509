// The shared window of a *_gltest program: one window with an OpenGL
// context, opened through the qwil_* API on first use and closed when the
// program ends, so that tests can draw and read back what they drew.
//
//   TEST(Terrain, DrawsGrass) {
//       const QwilFrame *frame = gl_harness_begin_frame();
//       ASSERT_NE(frame, nullptr);
//       ... draw ...
//       std::vector<unsigned char> px = gl_harness_read_rgba(0, 0, 4, 4);
//       gl_harness_end_frame();
//   }
//
// Without a display (or when the context cannot be made) every call fails
// the running test loudly instead of skipping it: the suite runs under
// xvfb-run, and a missing display there is a broken set-up.
#pragma once

#include <vector>

#include "platform/qwil_window.h"

enum { GL_HARNESS_WIDTH = 640, GL_HARNESS_HEIGHT = 480 };

// The window (640 x 480, 24-bit colour, 16-bit depth, 8-bit stencil), or
// null after recording a test failure.
QwilWindow *gl_harness_window(void);

// Begins a frame on the shared window, waiting up to a few seconds for it
// to become drawable; null after recording a failure. The context is
// current on the calling (main) thread.
const QwilFrame *gl_harness_begin_frame(void);
// The same wait on a window a test opened itself; null when it never
// becomes drawable (no failure recorded).
const QwilFrame *gl_harness_wait_frame(QwilWindow *window);
// gl_harness_begin_frame for tests that draw text (the menu screens): once
// per program also the GL entry points, a fresh file catalogue and the
// fonts; no GL error left pending.
const QwilFrame *gl_harness_begin_text_frame(void);
// Ends the frame begun above (swaps); returns qwil_gl_end_frame's result.
int gl_harness_end_frame(void);

// Keeps every library loaded now (the OpenGL driver, the libraries SDL
// opens at run time) mapped until the program ends. They are unloaded when
// the window closes, and leaks inside them would then be reported from an
// unknown module that tests/lsan.supp cannot name. gl_harness_window() calls it; tests
// that open windows of their own call it after qwil_gl_open.
void gl_harness_pin_driver(void);

// RGBA bytes of a rectangle of the frame being drawn (back buffer), rows
// bottom-up as OpenGL gives them. Call between begin and end.
std::vector<unsigned char> gl_harness_read_rgba(int x, int y, int width, int height);
