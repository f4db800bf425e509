// OpenGL capability probe and extension entry points: the driver's strings,
// version and extension flags, the number of texture units, and the
// extension functions the program may call.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

// Describes the driver behind the current GL context and gives the program its extension
// functions. Each GL_PROCS_ list names a group of functions once and is expanded twice: here to
// declare the members of GlProcs, and in gfx_init_extensions to fill them, so declaration and
// lookup cannot drift apart. gl_caps tells which features exist, gl_procs holds the matching
// pointers, and gl_texture_units the number of units. Until gfx_init_extensions has run, the flags
// are 0 and the pointers null, so code that uses an extension must come after it and test for
// support first.
struct GlCaps {
    // The four strings point into storage owned by the probe, so readers must not free them.
    // Another probe can move that storage; read them from gl_caps each time and do not keep the
    // pointers. After a probe a missing string is the text "NULL" and not a null pointer, while
    // before the first probe the pointers really are null.
    const char *extensions;  // "NULL" when the driver gives none
    // The driver's full text, which may go on after the numbers. version_major and version_minor
    // are parsed from it and are both 0 when it does not begin with a number, as with the "NULL"
    // text.
    const char *version;
    const char *renderer;
    const char *vendor;
    // The probe clears the rest of this struct but saves and restores these two counters. Another
    // counter added here needs the same treatment in gfx_init_extensions, or a second probe would
    // set it to 0.
    int gfx_shader_changes;   // per-frame render counters, reset by the scene
    int gfx_texture_changes;
    // Minor stands before major, which matters to an initialiser that lists values by position.
    // Compare major first: 2.1 is newer than 1.4 although its minor number is smaller.
    int version_minor;
    int version_major;
    // Decides both the multitexture functions and the query for the number of units. When it is 0,
    // gl_texture_units stays 1 and pointers such as glActiveTextureARB are null.
    int arb_multitexture;
    // Covers the generic attribute functions and the named attribute slots, but not the shader
    // object functions, which depend on GL_ARB_shader_objects. That extension has no flag here, so
    // code that compiles or links shaders should also check a pointer of that group, such as
    // glCreateShaderObjectARB.
    int arb_vertex_shader;
    // No function group hangs on this flag. Fragment shaders are created, compiled and linked
    // through the shader object functions, so a set flag says that the shader type is supported
    // and not that those pointers are filled.
    int arb_fragment_shader;
    // This extension adds a texture parameter and no functions, so the flag is all there is to
    // check before setting GL_GENERATE_MIPMAP_SGIS on a texture.
    int sgis_generate_mipmap;
    // Guards the whole framebuffer and renderbuffer group. glGenerateMipmapEXT belongs to it as
    // well, so calling that function depends on this flag and not on sgis_generate_mipmap.
    int ext_framebuffer_object;
};

// Zeroed at program start and rewritten by each probe. The contents describe the context that was
// current at that moment; after a change to a context with other abilities they are out of date
// until the probe runs again.
extern GlCaps gl_caps;
// Never below 1 after a probe either: a driver answer of 0 or less is replaced by 1, so a loop
// over the units runs at least once. The number comes from GL_MAX_TEXTURE_UNITS_ARB, the limit for
// fixed-function texturing, and not from the limit for samplers in shaders.
extern int gl_texture_units;  // 1 until probed

// Extension entry points, grouped by the extension that provides them. A
// group stays NULL unless its extension is in the driver's extension string.
#define GL_PROCS_MULTITEXTURE(X)                                                   \
    X(PFNGLACTIVETEXTUREARBPROC, glActiveTextureARB)                               \
    X(PFNGLCLIENTACTIVETEXTUREARBPROC, glClientActiveTextureARB)                   \
    X(PFNGLMULTITEXCOORD1DARBPROC, glMultiTexCoord1dARB)                           \
    X(PFNGLMULTITEXCOORD1DVARBPROC, glMultiTexCoord1dvARB)                         \
    X(PFNGLMULTITEXCOORD1FARBPROC, glMultiTexCoord1fARB)                           \
    X(PFNGLMULTITEXCOORD1FVARBPROC, glMultiTexCoord1fvARB)                         \
    X(PFNGLMULTITEXCOORD1IARBPROC, glMultiTexCoord1iARB)                           \
    X(PFNGLMULTITEXCOORD1IVARBPROC, glMultiTexCoord1ivARB)                         \
    X(PFNGLMULTITEXCOORD1SARBPROC, glMultiTexCoord1sARB)                           \
    X(PFNGLMULTITEXCOORD1SVARBPROC, glMultiTexCoord1svARB)                         \
    X(PFNGLMULTITEXCOORD2DARBPROC, glMultiTexCoord2dARB)                           \
    X(PFNGLMULTITEXCOORD2DVARBPROC, glMultiTexCoord2dvARB)                         \
    X(PFNGLMULTITEXCOORD2FARBPROC, glMultiTexCoord2fARB)                           \
    X(PFNGLMULTITEXCOORD2FVARBPROC, glMultiTexCoord2fvARB)                         \
    X(PFNGLMULTITEXCOORD2IARBPROC, glMultiTexCoord2iARB)                           \
    X(PFNGLMULTITEXCOORD2IVARBPROC, glMultiTexCoord2ivARB)                         \
    X(PFNGLMULTITEXCOORD2SARBPROC, glMultiTexCoord2sARB)                           \
    X(PFNGLMULTITEXCOORD2SVARBPROC, glMultiTexCoord2svARB)                         \
    X(PFNGLMULTITEXCOORD3DARBPROC, glMultiTexCoord3dARB)                           \
    X(PFNGLMULTITEXCOORD3DVARBPROC, glMultiTexCoord3dvARB)                         \
    X(PFNGLMULTITEXCOORD3FARBPROC, glMultiTexCoord3fARB)                           \
    X(PFNGLMULTITEXCOORD3FVARBPROC, glMultiTexCoord3fvARB)                         \
    X(PFNGLMULTITEXCOORD3IARBPROC, glMultiTexCoord3iARB)                           \
    X(PFNGLMULTITEXCOORD3IVARBPROC, glMultiTexCoord3ivARB)                         \
    X(PFNGLMULTITEXCOORD3SARBPROC, glMultiTexCoord3sARB)                           \
    X(PFNGLMULTITEXCOORD3SVARBPROC, glMultiTexCoord3svARB)                         \
    X(PFNGLMULTITEXCOORD4DARBPROC, glMultiTexCoord4dARB)                           \
    X(PFNGLMULTITEXCOORD4DVARBPROC, glMultiTexCoord4dvARB)                         \
    X(PFNGLMULTITEXCOORD4FARBPROC, glMultiTexCoord4fARB)                           \
    X(PFNGLMULTITEXCOORD4FVARBPROC, glMultiTexCoord4fvARB)                         \
    X(PFNGLMULTITEXCOORD4IARBPROC, glMultiTexCoord4iARB)                           \
    X(PFNGLMULTITEXCOORD4IVARBPROC, glMultiTexCoord4ivARB)                         \
    X(PFNGLMULTITEXCOORD4SARBPROC, glMultiTexCoord4sARB)                           \
    X(PFNGLMULTITEXCOORD4SVARBPROC, glMultiTexCoord4svARB)

// Each entry pairs a pointer type from glext.h with the exact GL function name. The name serves as
// the member name and, turned into a string, as the name that is looked up, so a misspelt one
// would compile as a member but ask for the wrong function. A new function belongs in the list of
// the extension that provides it, because a group is fetched or left null as a whole.
#define GL_PROCS_FRAMEBUFFER(X)                                                    \
    X(PFNGLISRENDERBUFFEREXTPROC, glIsRenderbufferEXT)                             \
    X(PFNGLBINDRENDERBUFFEREXTPROC, glBindRenderbufferEXT)                         \
    X(PFNGLDELETERENDERBUFFERSEXTPROC, glDeleteRenderbuffersEXT)                   \
    X(PFNGLGENRENDERBUFFERSEXTPROC, glGenRenderbuffersEXT)                         \
    X(PFNGLRENDERBUFFERSTORAGEEXTPROC, glRenderbufferStorageEXT)                   \
    X(PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC, glGetRenderbufferParameterivEXT)     \
    X(PFNGLISFRAMEBUFFEREXTPROC, glIsFramebufferEXT)                               \
    X(PFNGLBINDFRAMEBUFFEREXTPROC, glBindFramebufferEXT)                           \
    X(PFNGLDELETEFRAMEBUFFERSEXTPROC, glDeleteFramebuffersEXT)                     \
    X(PFNGLGENFRAMEBUFFERSEXTPROC, glGenFramebuffersEXT)                           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC, glCheckFramebufferStatusEXT)             \
    X(PFNGLFRAMEBUFFERTEXTURE1DEXTPROC, glFramebufferTexture1DEXT)                 \
    X(PFNGLFRAMEBUFFERTEXTURE2DEXTPROC, glFramebufferTexture2DEXT)                 \
    X(PFNGLFRAMEBUFFERTEXTURE3DEXTPROC, glFramebufferTexture3DEXT)                 \
    X(PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC, glFramebufferRenderbufferEXT)           \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC,                             \
      glGetFramebufferAttachmentParameterivEXT)                                    \
    X(PFNGLGENERATEMIPMAPEXTPROC, glGenerateMipmapEXT)

// Fetched when GL_ARB_shader_objects is advertised, whatever the vertex and fragment shader flags
// say. Shaders and programs share one handle type in this extension, which is why a single
// glDeleteObjectARB, glGetInfoLogARB or glGetObjectParameterivARB serves both.
#define GL_PROCS_SHADER_OBJECTS(X)                                                 \
    X(PFNGLDELETEOBJECTARBPROC, glDeleteObjectARB)                                 \
    X(PFNGLGETHANDLEARBPROC, glGetHandleARB)                                       \
    X(PFNGLDETACHOBJECTARBPROC, glDetachObjectARB)                                 \
    X(PFNGLCREATESHADEROBJECTARBPROC, glCreateShaderObjectARB)                     \
    X(PFNGLSHADERSOURCEARBPROC, glShaderSourceARB)                                 \
    X(PFNGLCOMPILESHADERARBPROC, glCompileShaderARB)                               \
    X(PFNGLCREATEPROGRAMOBJECTARBPROC, glCreateProgramObjectARB)                   \
    X(PFNGLATTACHOBJECTARBPROC, glAttachObjectARB)                                 \
    X(PFNGLLINKPROGRAMARBPROC, glLinkProgramARB)                                   \
    X(PFNGLUSEPROGRAMOBJECTARBPROC, glUseProgramObjectARB)                         \
    X(PFNGLVALIDATEPROGRAMARBPROC, glValidateProgramARB)                           \
    X(PFNGLUNIFORM1FARBPROC, glUniform1fARB)                                       \
    X(PFNGLUNIFORM2FARBPROC, glUniform2fARB)                                       \
    X(PFNGLUNIFORM3FARBPROC, glUniform3fARB)                                       \
    X(PFNGLUNIFORM4FARBPROC, glUniform4fARB)                                       \
    X(PFNGLUNIFORM1IARBPROC, glUniform1iARB)                                       \
    X(PFNGLUNIFORM2IARBPROC, glUniform2iARB)                                       \
    X(PFNGLUNIFORM3IARBPROC, glUniform3iARB)                                       \
    X(PFNGLUNIFORM4IARBPROC, glUniform4iARB)                                       \
    X(PFNGLUNIFORM1FVARBPROC, glUniform1fvARB)                                     \
    X(PFNGLUNIFORM2FVARBPROC, glUniform2fvARB)                                     \
    X(PFNGLUNIFORM3FVARBPROC, glUniform3fvARB)                                     \
    X(PFNGLUNIFORM4FVARBPROC, glUniform4fvARB)                                     \
    X(PFNGLUNIFORM1IVARBPROC, glUniform1ivARB)                                     \
    X(PFNGLUNIFORM2IVARBPROC, glUniform2ivARB)                                     \
    X(PFNGLUNIFORM3IVARBPROC, glUniform3ivARB)                                     \
    X(PFNGLUNIFORM4IVARBPROC, glUniform4ivARB)                                     \
    X(PFNGLUNIFORMMATRIX2FVARBPROC, glUniformMatrix2fvARB)                         \
    X(PFNGLUNIFORMMATRIX3FVARBPROC, glUniformMatrix3fvARB)                         \
    X(PFNGLUNIFORMMATRIX4FVARBPROC, glUniformMatrix4fvARB)                         \
    X(PFNGLGETOBJECTPARAMETERFVARBPROC, glGetObjectParameterfvARB)                 \
    X(PFNGLGETOBJECTPARAMETERIVARBPROC, glGetObjectParameterivARB)                 \
    X(PFNGLGETINFOLOGARBPROC, glGetInfoLogARB)                                     \
    X(PFNGLGETATTACHEDOBJECTSARBPROC, glGetAttachedObjectsARB)                     \
    X(PFNGLGETUNIFORMLOCATIONARBPROC, glGetUniformLocationARB)                     \
    X(PFNGLGETACTIVEUNIFORMARBPROC, glGetActiveUniformARB)                         \
    X(PFNGLGETUNIFORMFVARBPROC, glGetUniformfvARB)                                 \
    X(PFNGLGETUNIFORMIVARBPROC, glGetUniformivARB)                                 \
    X(PFNGLGETSHADERSOURCEARBPROC, glGetShaderSourceARB)

// Generic vertex attributes: GL_ARB_vertex_program or GL_ARB_vertex_shader.
#define GL_PROCS_VERTEX_ATTRIB(X)                                                  \
    X(PFNGLVERTEXATTRIB1DARBPROC, glVertexAttrib1dARB)                             \
    X(PFNGLVERTEXATTRIB1DVARBPROC, glVertexAttrib1dvARB)                           \
    X(PFNGLVERTEXATTRIB1FARBPROC, glVertexAttrib1fARB)                             \
    X(PFNGLVERTEXATTRIB1FVARBPROC, glVertexAttrib1fvARB)                           \
    X(PFNGLVERTEXATTRIB1SARBPROC, glVertexAttrib1sARB)                             \
    X(PFNGLVERTEXATTRIB1SVARBPROC, glVertexAttrib1svARB)                           \
    X(PFNGLVERTEXATTRIB2DARBPROC, glVertexAttrib2dARB)                             \
    X(PFNGLVERTEXATTRIB2DVARBPROC, glVertexAttrib2dvARB)                           \
    X(PFNGLVERTEXATTRIB2FARBPROC, glVertexAttrib2fARB)                             \
    X(PFNGLVERTEXATTRIB2FVARBPROC, glVertexAttrib2fvARB)                           \
    X(PFNGLVERTEXATTRIB2SARBPROC, glVertexAttrib2sARB)                             \
    X(PFNGLVERTEXATTRIB2SVARBPROC, glVertexAttrib2svARB)                           \
    X(PFNGLVERTEXATTRIB3DARBPROC, glVertexAttrib3dARB)                             \
    X(PFNGLVERTEXATTRIB3DVARBPROC, glVertexAttrib3dvARB)                           \
    X(PFNGLVERTEXATTRIB3FARBPROC, glVertexAttrib3fARB)                             \
    X(PFNGLVERTEXATTRIB3FVARBPROC, glVertexAttrib3fvARB)                           \
    X(PFNGLVERTEXATTRIB3SARBPROC, glVertexAttrib3sARB)                             \
    X(PFNGLVERTEXATTRIB3SVARBPROC, glVertexAttrib3svARB)                           \
    X(PFNGLVERTEXATTRIB4NBVARBPROC, glVertexAttrib4NbvARB)                         \
    X(PFNGLVERTEXATTRIB4NIVARBPROC, glVertexAttrib4NivARB)                         \
    X(PFNGLVERTEXATTRIB4NSVARBPROC, glVertexAttrib4NsvARB)                         \
    X(PFNGLVERTEXATTRIB4NUBARBPROC, glVertexAttrib4NubARB)                         \
    X(PFNGLVERTEXATTRIB4NUBVARBPROC, glVertexAttrib4NubvARB)                       \
    X(PFNGLVERTEXATTRIB4NUIVARBPROC, glVertexAttrib4NuivARB)                       \
    X(PFNGLVERTEXATTRIB4NUSVARBPROC, glVertexAttrib4NusvARB)                       \
    X(PFNGLVERTEXATTRIB4BVARBPROC, glVertexAttrib4bvARB)                           \
    X(PFNGLVERTEXATTRIB4DARBPROC, glVertexAttrib4dARB)                             \
    X(PFNGLVERTEXATTRIB4DVARBPROC, glVertexAttrib4dvARB)                           \
    X(PFNGLVERTEXATTRIB4FARBPROC, glVertexAttrib4fARB)                             \
    X(PFNGLVERTEXATTRIB4FVARBPROC, glVertexAttrib4fvARB)                           \
    X(PFNGLVERTEXATTRIB4IVARBPROC, glVertexAttrib4ivARB)                           \
    X(PFNGLVERTEXATTRIB4SARBPROC, glVertexAttrib4sARB)                             \
    X(PFNGLVERTEXATTRIB4SVARBPROC, glVertexAttrib4svARB)                           \
    X(PFNGLVERTEXATTRIB4UBVARBPROC, glVertexAttrib4ubvARB)                         \
    X(PFNGLVERTEXATTRIB4UIVARBPROC, glVertexAttrib4uivARB)                         \
    X(PFNGLVERTEXATTRIB4USVARBPROC, glVertexAttrib4usvARB)                         \
    X(PFNGLVERTEXATTRIBPOINTERARBPROC, glVertexAttribPointerARB)                   \
    X(PFNGLENABLEVERTEXATTRIBARRAYARBPROC, glEnableVertexAttribArrayARB)           \
    X(PFNGLDISABLEVERTEXATTRIBARRAYARBPROC, glDisableVertexAttribArrayARB)         \
    X(PFNGLGETVERTEXATTRIBDVARBPROC, glGetVertexAttribdvARB)                       \
    X(PFNGLGETVERTEXATTRIBFVARBPROC, glGetVertexAttribfvARB)                       \
    X(PFNGLGETVERTEXATTRIBIVARBPROC, glGetVertexAttribivARB)                       \
    X(PFNGLGETVERTEXATTRIBPOINTERVARBPROC, glGetVertexAttribPointervARB)

// Named attribute slots: GL_ARB_vertex_shader only.
#define GL_PROCS_ATTRIB_LOCATION(X)                                                \
    X(PFNGLBINDATTRIBLOCATIONARBPROC, glBindAttribLocationARB)                     \
    X(PFNGLGETACTIVEATTRIBARBPROC, glGetActiveAttribARB)                           \
    X(PFNGLGETATTRIBLOCATIONARBPROC, glGetAttribLocationARB)

// Turns a list entry into a member declaration: the first multitexture entry becomes
// "PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;". The semicolon has to be part of the macro
// because the lists put nothing between their entries.
#define GL_PROC_FIELD(type, name) type name;
// Keeping the pointers in a struct lets them bear the plain GL names without clashing with
// prototypes that glext.h can declare at global scope. A new list has to be expanded here and also
// in gfx_init_extensions; with the first step alone its members would exist but stay null.
struct GlProcs {
    // The order of the lists affects the memory layout only, as the members are reached by name. A
    // function may stand in just one of them, since a second entry would declare the same member
    // twice and fail to compile.
    GL_PROCS_MULTITEXTURE(GL_PROC_FIELD)
    GL_PROCS_FRAMEBUFFER(GL_PROC_FIELD)
    GL_PROCS_SHADER_OBJECTS(GL_PROC_FIELD)
    GL_PROCS_VERTEX_ATTRIB(GL_PROC_FIELD)
    GL_PROCS_ATTRIB_LOCATION(GL_PROC_FIELD)
};
#undef GL_PROC_FIELD

// Called as gl_procs.glActiveTextureARB(...), after checking the matching flag or the pointer
// itself. Each probe sets all pointers to null before fetching, so a group that the new context
// lacks does not keep addresses from an earlier one. The addresses are stored as the lookup
// returns them, without a check of each one.
extern GlProcs gl_procs;

// Once, with the GL context current: stores the driver's strings, parses
// the version, sets the extension flags, reads the texture units and
// fetches the entry points.
void gfx_init_extensions(void);

// Major and minor version from a GL_VERSION string ("%d.%d" at its start);
// both 0 when the string does not start with a number. Returns how many of
// the two numbers were read.
int gfx_parse_version(const char *version, int *major, int *minor);

// 1 when name occurs in the space-separated extension list as a whole word.
int gfx_has_extension(const char *extensions, const char *name);
