// OpenGL capability probe and extension entry points.

#include "core/gl_probe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/qwil_base.h"
#include "platform/qwil_glproc.h"

// Asks the current GL context what it supports and leaves the answers in three globals.
// gfx_init_extensions first resets them, then copies the driver strings, derives the version and
// flags from those copies, and finally fetches function addresses group by group. The order
// matters, because each flag and each group is decided by searching the copied extension string.
GlCaps gl_caps;
int gl_texture_units = 1;
GlProcs gl_procs;

// Copies of the driver's strings; they outlive the context that gave them.
static std::string probe_extensions, probe_version, probe_renderer, probe_vendor;

int gfx_parse_version(const char *version, int *major, int *minor)
{
    *major = 0;
    *minor = 0;
    if (!version)
        return 0;
    int read = sscanf(version, "%d.%d", major, minor);
    // sscanf gives a negative result for an empty string and 0 for one that starts with a word.
    // "2.1.8" gives 2 and 1, while "3" alone returns 1 and leaves minor at 0.
    if (read < 1) {
        *major = 0;
        *minor = 0;
        return 0;
    }
    return read;
}

int gfx_has_extension(const char *extensions, const char *name)
{
    if (!extensions || !name || !*name)
        return 0;
    size_t len = strlen(name);
    // The search goes on after a partial hit, because a name can occur inside a longer one, such
    // as GL_EXT_texture in GL_EXT_texture3D, ahead of its own entry.
    for (const char *p = strstr(extensions, name); p; p = strstr(p + 1, name)) {
        bool starts = p == extensions || p[-1] == ' ';
        bool ends = p[len] == '\0' || p[len] == ' ';
        if (starts && ends)
            return 1;
    }
    return 0;
}

static const char *probe_string(std::string *store, GLenum which)
{
    const GLubyte *s = glGetString(which);
    *store = s ? (const char *)s : "NULL";
    return store->c_str();
}

#define GL_PROC_FETCH(type, name) gl_procs.name = (type)qwil_gl_get_proc_address(#name);

void gfx_init_extensions(void)
{
    // The render counters are carried across the reset, so probing again does not disturb them.
    int shader_changes = gl_caps.gfx_shader_changes;
    int texture_changes = gl_caps.gfx_texture_changes;
    gl_caps = GlCaps{};
    gl_caps.gfx_shader_changes = shader_changes;
    gl_caps.gfx_texture_changes = texture_changes;
    gl_procs = GlProcs{};
    gl_texture_units = 1;

    gl_caps.extensions = probe_string(&probe_extensions, GL_EXTENSIONS);
    gl_caps.version = probe_string(&probe_version, GL_VERSION);
    gl_caps.renderer = probe_string(&probe_renderer, GL_RENDERER);
    gl_caps.vendor = probe_string(&probe_vendor, GL_VENDOR);
    gfx_parse_version(gl_caps.version, &gl_caps.version_major, &gl_caps.version_minor);

    // A missing string reads "NULL", which matches no extension name.
    const char *ext = gl_caps.extensions;
    gl_caps.arb_multitexture = gfx_has_extension(ext, "GL_ARB_multitexture");
    gl_caps.arb_vertex_shader = gfx_has_extension(ext, "GL_ARB_vertex_shader");
    gl_caps.arb_fragment_shader = gfx_has_extension(ext, "GL_ARB_fragment_shader");
    gl_caps.sgis_generate_mipmap = gfx_has_extension(ext, "GL_SGIS_generate_mipmap");
    gl_caps.ext_framebuffer_object = gfx_has_extension(ext, "GL_EXT_framebuffer_object");

    if (gl_caps.arb_multitexture) {
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        gl_texture_units = units > 0 ? units : 1;
        qwil_log("%d texture units\n", gl_texture_units);
    }

    // The GL library hands out an address for any name it knows, whether
    // or not this driver implements it, so only the groups whose extension
    // is advertised are fetched; the rest stay NULL.
    if (gl_caps.arb_multitexture) {
        GL_PROCS_MULTITEXTURE(GL_PROC_FETCH)
    }
    if (gl_caps.ext_framebuffer_object) {
        GL_PROCS_FRAMEBUFFER(GL_PROC_FETCH)
    }
    if (gfx_has_extension(ext, "GL_ARB_shader_objects")) {
        GL_PROCS_SHADER_OBJECTS(GL_PROC_FETCH)
    }
    // Either extension provides these functions, so the group can be filled while
    // arb_vertex_shader is 0.
    if (gl_caps.arb_vertex_shader || gfx_has_extension(ext, "GL_ARB_vertex_program")) {
        GL_PROCS_VERTEX_ATTRIB(GL_PROC_FETCH)
    }
    if (gl_caps.arb_vertex_shader) {
        GL_PROCS_ATTRIB_LOCATION(GL_PROC_FETCH)
    }
}
