// Window, display modes and OpenGL context.
#pragma once

struct QwilWindow;

void qwil_gl_close(QwilWindow *window);
