// The seven GLSL programs: building them, selecting a program slot for the
// next draws, and feeding the current program its bones or the
// environment-map matrix.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

enum ShaderSlot {
    SHADER_FIXED = 0,  // fixed-function pipeline, no program
    SHADER_LIT = 1,
    SHADER_ENV = 2,
    SHADER_NORM_LIT = 3,
    SHADER_NORM_ENV = 4,
    SHADER_NORM_SPEC_LIT = 5,
    SHADER_TERRAIN_NORMALS = 6,
    SHADER_TERRAIN = 7,
    SHADER_SLOT_COUNT = 8
};

// Bones a program can take; the GLSL sources declare the same number.
constexpr int MAX_BONE = 10;

struct ShaderSlots {
    int current;
    // Per slot; 0 when none (slot 0 always 0).
    GLhandleARB program[SHADER_SLOT_COUNT];
    GLhandleARB vertex_shader[SHADER_SLOT_COUNT];
    GLhandleARB fragment_shader[SHADER_SLOT_COUNT];
    // Uniform locations, -1 until looked up (or when the program lacks one).
    GLint nbones_loc[SHADER_SLOT_COUNT];
    GLint bone_c_loc[SHADER_SLOT_COUNT];
    GLint bone_t_loc[SHADER_SLOT_COUNT];
    GLint bone_r_loc[SHADER_SLOT_COUNT];
    int bones_looked_up[SHADER_SLOT_COUNT];
    GLint envmat_loc[2];  // SHADER_ENV, SHADER_NORM_ENV
};

extern ShaderSlots shader_slots;

// Builds slots 1..7; on any failure deletes everything built and returns 0.
// Needs both shader extensions (gl_caps) and their entry points.
int shader_init(void);

// Creates, compiles and links one program, logging the driver's messages.
// The objects made are stored in the out fields even when it fails, so the
// caller can delete them. Returns 1 when the program linked.
int shader_build_program(GLhandleARB *program, GLhandleARB *vertex_shader,
                         GLhandleARB *fragment_shader, const char *vertex_source,
                         const char *fragment_source, const char *name);

// Selects slot 0..7 for the next draws (other values do nothing); each
// actual change counts in gl_caps.gfx_shader_changes.
void shader_use(int slot);

// Environment-map rotation (nine floats, by rows) for slots 2 and 4;
// leaves slot 0 selected.
void shader_set_envmat(const float matrix[9]);

// Bones of the current program (nothing for slot 0): n rest-pose origins
// and current positions (3 floats each) and n rotations (9 floats each).
// n is clamped to 0..MAX_BONE.
void shader_set_bones(int n, const float *bone_c, const float *bone_t, const float *bone_r);
