// The seven GLSL programs and the program slot of the next draws.

#include "core/shader.h"

#include <vector>

#include "core/gl_probe.h"
#include "core/shader_glsl.h"
#include "platform/qwil_base.h"

// Static storage starts as zeros, so slot 0 is current and no slot has a program before
// shader_init runs.
ShaderSlots shader_slots;

struct ShaderSource {
    const char *name;
    const char *vertex;
    const char *fragment;
};

// Indexed by ShaderSlot, so the rows must keep the order of the enum. Row 0 has no sources;
// shader_init starts building at slot 1.
static constexpr ShaderSource shader_sources[SHADER_SLOT_COUNT] = {
    {"fixed", nullptr, nullptr},
    {"lit", shader_glsl_lit_vertex.data(), shader_glsl_lit_fragment.data()},
    {"env", shader_glsl_env_vertex.data(), shader_glsl_env_fragment.data()},
    {"norm_lit", shader_glsl_norm_lit_vertex.data(), shader_glsl_norm_lit_fragment.data()},
    {"norm_env", shader_glsl_norm_env_vertex.data(), shader_glsl_norm_env_fragment.data()},
    {"norm_spec_lit", shader_glsl_norm_spec_lit_vertex.data(), shader_glsl_norm_spec_lit_fragment.data()},
    {"terrain_normals", shader_glsl_terrain_normals_vertex.data(), shader_glsl_terrain_normals_fragment.data()},
    {"terrain", shader_glsl_terrain_vertex.data(), shader_glsl_terrain_fragment.data()},
};

// Sampler units other than 0 ("tex" keeps unit 0 everywhere).
struct ShaderSampler {
    int slot;
    const char *uniform;
    // The plain unit index that glUniform1iARB expects, not GL_TEXTURE0 plus the index.
    int unit;
};

static constexpr ShaderSampler shader_samplers[] = {
    {SHADER_NORM_LIT, "nmap", 1},
    {SHADER_NORM_ENV, "nmap", 1},
    {SHADER_NORM_SPEC_LIT, "nmap", 1},
    {SHADER_NORM_SPEC_LIT, "smap", 2},
    {SHADER_TERRAIN_NORMALS, "base", 1},
    {SHADER_TERRAIN, "nmap", 1},
    {SHADER_TERRAIN, "smap", 2},
};

// Whether the shader-object entry points this module calls are all there.
static bool shader_procs_present(void)
{
    const GlProcs &p = gl_procs;
    return p.glCreateShaderObjectARB && p.glShaderSourceARB && p.glCompileShaderARB &&
           p.glCreateProgramObjectARB && p.glAttachObjectARB && p.glLinkProgramARB &&
           p.glUseProgramObjectARB && p.glGetObjectParameterivARB && p.glGetInfoLogARB &&
           p.glDetachObjectARB && p.glDeleteObjectARB && p.glGetUniformLocationARB &&
           p.glUniform1iARB && p.glUniform3fvARB && p.glUniformMatrix3fvARB;
}

// Asks for the extension flags as well as the pointers, since a non-null entry point alone does
// not prove that the driver supports the call.
static bool shader_gl_ready(void)
{
    return gl_caps.arb_vertex_shader && gl_caps.arb_fragment_shader && shader_procs_present();
}

// Forgets the handles without deleting the objects, so shader_delete_all calls it last. Locations
// become -1 because 0 is a valid location, while GL silently ignores a uniform set at -1.
static void shader_clear_slots(void)
{
    shader_slots = ShaderSlots{};
    for (int i = 0; i < SHADER_SLOT_COUNT; i++) {
        shader_slots.nbones_loc[i] = -1;
        shader_slots.bone_c_loc[i] = -1;
        shader_slots.bone_t_loc[i] = -1;
        shader_slots.bone_r_loc[i] = -1;
    }
    shader_slots.envmat_loc[0] = -1;
    shader_slots.envmat_loc[1] = -1;
}

static void shader_delete_all(void)
{
    for (int i = 0; i < SHADER_SLOT_COUNT; i++) {
        GLhandleARB program = shader_slots.program[i];
        GLhandleARB shaders[2] = {shader_slots.vertex_shader[i], shader_slots.fragment_shader[i]};
        for (GLhandleARB shader : shaders) {
            // Zero handles are skipped, so a half-built set can be passed. If the vertex shader of
            // slot 3 fails to compile, that slot has two shaders but no program, and slots 4 to 7
            // are still empty.
            if (!shader)
                continue;
            // GL puts off deleting a shader while it is attached to a program, so it is detached
            // first.
            if (program)
                gl_procs.glDetachObjectARB(program, shader);
            gl_procs.glDeleteObjectARB(shader);
        }
        if (program)
            gl_procs.glDeleteObjectARB(program);
    }
    shader_clear_slots();
}

// Logs the object's info log when it has one and returns the status asked.
static int shader_status(GLhandleARB object, GLenum status_name, const char *what, const char *name)
{
    GLint length = 0;
    gl_procs.glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length > 0) {
        // One zeroed character beyond the reported length keeps the text terminated whatever the
        // driver writes.
        std::vector<GLcharARB> text((size_t)length + 1, '\0');
        GLsizei written = 0;
        gl_procs.glGetInfoLogARB(object, length, &written, text.data());
        // A log holding just its terminator has length 1 but nothing written, and is not printed.
        if (written > 0 && text[0])
            qwil_log("%s for %s:\n%s\n", what, name, text.data());
    }
    // Stays 0 if the query fails, which then counts as a failed compile or link.
    GLint status = 0;
    gl_procs.glGetObjectParameterivARB(object, status_name, &status);
    return status ? 1 : 0;
}

int shader_build_program(GLhandleARB *program, GLhandleARB *vertex_shader,
                         GLhandleARB *fragment_shader, const char *vertex_source,
                         const char *fragment_source, const char *name)
{
    *program = 0;
    *vertex_shader = gl_procs.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    *fragment_shader = gl_procs.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    // The null length array tells GL that the source ends at its zero byte, which shader_glsl_join
    // appends.
    gl_procs.glShaderSourceARB(*vertex_shader, 1, &vertex_source, nullptr);
    gl_procs.glShaderSourceARB(*fragment_shader, 1, &fragment_source, nullptr);

    gl_procs.glCompileShaderARB(*vertex_shader);
    // The log is printed on success too, so compiler warnings show up.
    if (!shader_status(*vertex_shader, GL_OBJECT_COMPILE_STATUS_ARB, "vertex shader status", name))
        return 0;
    gl_procs.glCompileShaderARB(*fragment_shader);
    if (!shader_status(*fragment_shader, GL_OBJECT_COMPILE_STATUS_ARB, "fragment shader status",
                       name))
        return 0;

    *program = gl_procs.glCreateProgramObjectARB();
    gl_procs.glAttachObjectARB(*program, *vertex_shader);
    gl_procs.glAttachObjectARB(*program, *fragment_shader);
    gl_procs.glLinkProgramARB(*program);
    return shader_status(*program, GL_OBJECT_LINK_STATUS_ARB, "link status", name);
}

int shader_init(void)
{
    if (!shader_gl_ready())
        return 0;
    shader_clear_slots();
    for (int slot = 1; slot < SHADER_SLOT_COUNT; slot++) {
        const ShaderSource &src = shader_sources[slot];
        if (!shader_build_program(&shader_slots.program[slot], &shader_slots.vertex_shader[slot],
                                  &shader_slots.fragment_shader[slot], src.vertex, src.fragment,
                                  src.name)) {
            // All or nothing: a failure at slot 5 also deletes the finished slots 1 to 4.
            shader_delete_all();
            return 0;
        }
    }
    for (const ShaderSampler &s : shader_samplers) {
        // glUniform1iARB writes to the program in use, so the slot is selected first. The value
        // stays with the program, so setting it once is enough. Rows sharing a slot switch once:
        // from slot 0, the table and the final return to slot 0 count six changes.
        shader_use(s.slot);
        GLint loc = gl_procs.glGetUniformLocationARB(shader_slots.program[s.slot], s.uniform);
        gl_procs.glUniform1iARB(loc, s.unit);
    }
    shader_use(SHADER_FIXED);
    return 1;
}

void shader_use(int slot)
{
    // Skipping the current slot saves a GL call, but relies on programs being bound through this
    // function alone; a direct bind elsewhere would leave the record out of step.
    if (slot < 0 || slot >= SHADER_SLOT_COUNT || slot == shader_slots.current)
        return;
    // The slot is recorded and the change counted even without shader support. Program 0 in slot 0
    // hands drawing back to the fixed-function pipeline.
    shader_slots.current = slot;
    if (shader_gl_ready())
        gl_procs.glUseProgramObjectARB(shader_slots.program[slot]);
    gl_caps.gfx_shader_changes++;
}

void shader_set_envmat(const float matrix[9])
{
    // GL takes the columns first, so this order hands the programs the
    // matrix as given by rows.
    const float columns[9] = {matrix[0], matrix[3], matrix[6], matrix[1], matrix[4],
                              matrix[7], matrix[2], matrix[5], matrix[8]};
    // Same order as envmat_loc: index 0 is SHADER_ENV, index 1 is SHADER_NORM_ENV.
    const int slots[2] = {SHADER_ENV, SHADER_NORM_ENV};
    for (int i = 0; i < 2; i++) {
        int slot = slots[i];
        shader_use(slot);
        GLhandleARB program = shader_slots.program[slot];
        if (!program || !shader_gl_ready())
            continue;
        // Here -1 also means not looked up yet, so a program without the uniform is asked again on
        // each call.
        if (shader_slots.envmat_loc[i] == -1)
            shader_slots.envmat_loc[i] = gl_procs.glGetUniformLocationARB(program, "envmat");
        // GL_FALSE because the reordering is already done: matrix[1], row 0 and column 1, sits at
        // columns[3], the top of the second column.
        gl_procs.glUniformMatrix3fvARB(shader_slots.envmat_loc[i], 1, GL_FALSE, columns);
    }
    shader_use(SHADER_FIXED);
}

// Acts on the slot chosen by the last shader_use, so select the program before calling this.
void shader_set_bones(int n, const float *bone_c, const float *bone_t, const float *bone_r)
{
    int slot = shader_slots.current;
    if (slot < 1 || slot >= SHADER_SLOT_COUNT)
        return;
    GLhandleARB program = shader_slots.program[slot];
    if (!program || !shader_gl_ready())
        return;
    // A flag instead of a test for -1, so uniforms a program lacks are not looked up again on
    // every call.
    if (!shader_slots.bones_looked_up[slot]) {
        shader_slots.nbones_loc[slot] = gl_procs.glGetUniformLocationARB(program, "nbones");
        shader_slots.bone_c_loc[slot] = gl_procs.glGetUniformLocationARB(program, "bone_c");
        shader_slots.bone_t_loc[slot] = gl_procs.glGetUniformLocationARB(program, "bone_t");
        shader_slots.bone_r_loc[slot] = gl_procs.glGetUniformLocationARB(program, "bone_r");
        shader_slots.bones_looked_up[slot] = 1;
    }
    // The programs hold MAX_BONE bones; more would index past their arrays.
    if (n < 0)
        n = 0;
    // With 14 bones the first 10 are sent. The vertex stage clamps bone numbers as well, so a
    // vertex naming bone 12 follows bone 9.
    if (n > MAX_BONE)
        n = MAX_BONE;
    // Sent even when 0: uniforms keep their values between draws, and a zero count is what turns
    // skinning off for a model without bones.
    gl_procs.glUniform1iARB(shader_slots.nbones_loc[slot], n);
    if (n > 0) {
        gl_procs.glUniform3fvARB(shader_slots.bone_c_loc[slot], n, bone_c);
        gl_procs.glUniform3fvARB(shader_slots.bone_t_loc[slot], n, bone_t);
        // Unlike the matrix given to shader_set_envmat, each rotation goes to GL untransposed, so
        // its nine floats are read by columns. With n at 0 none of the three arrays is read.
        gl_procs.glUniformMatrix3fvARB(shader_slots.bone_r_loc[slot], n, GL_FALSE, bone_r);
    }
}
