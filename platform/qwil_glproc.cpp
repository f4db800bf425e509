// OpenGL entry points by name.

#include "platform/qwil_glproc.h"

#include <SDL.h>

void *qwil_gl_get_proc_address(const char *name)
{
    if (!name || !SDL_WasInit(SDL_INIT_VIDEO))
        return nullptr;
    return SDL_GL_GetProcAddress(name);
}
