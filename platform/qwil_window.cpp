// Window, display modes and OpenGL context.

#include "platform/qwil_window.h"

#include "platform/qwil_base.h"

void qwil_gl_close(QwilWindow *window)
{
    if (!window)
        return;
    qwil_log("Deleting OpenGL context\n");
}
