// OpenGL entry points by name, for the extension functions the GL library
// does not export directly.
#pragma once

// The address of the named GL function in the current context's driver, or
// NULL. A non-null address does not prove the driver implements the
// function: check the extension string before calling it.
void *qwil_gl_get_proc_address(const char *name);
