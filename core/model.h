// Models (".qx"): loading static and skinned triangle meshes, the model
// cache with its generations and levels of detail, drawing with the
// fixed-function pipeline or the GLSL programs (with CPU skinning and CPU
// environment mapping when shaders are off), and the POV-Ray mesh export.
#pragma once

#include <GL/gl.h>

struct Stream;

// One part of a model; a model is a list of parts and its first part stands
// for the model (generation, level fields). Each part is one allocation
// holding its arrays; the name lives in the first part's block and every
// part points to it.
struct MeshPart {
    const char *name;   // the model's file name
    MeshPart *next;     // next part, null at the end
    int generation;     // first part only: model_generation when last fetched
    int env_mapped;     // shininess -1; in the first part: any part is
    GLuint display_list;  // 0 when none
    int vertex_count;
    int triangle_count;
    int bone_count;     // 0 for static parts
    float colour[4];    // r, g, b, brightness (one GL colour)
    float shininess;    // MODEL_SHININESS_ENVMAP, MODEL_SHININESS_UNLIT or the exponent
    // Per vertex. Skinned parts hold 2 x vertex_count entries in positions,
    // normals and tangents: the current (skinned) values, then the rest pose.
    float *positions;     // 3 floats
    float *normals;       // 3 floats
    float *tangents;      // 3 floats
    float *uv;            // 2 floats, v stored as 1 - v of the file
    float *bone_weights;  // 4 floats, skinned parts only (else null)
    int *bone_indices;    // 4 ints, skinned parts only (else null)
    int *triangles;       // 3 vertex indices each
    float lod_distance;   // first part of a level only
    MeshPart *lod_next;   // next coarser level
};

constexpr float MODEL_SHININESS_ENVMAP = -1.0f;
constexpr float MODEL_SHININESS_UNLIT = -2.0f;

// Limits of a part; larger counts are refused as a damaged file.
enum { MODEL_MAX_VERTICES = 1 << 22, MODEL_MAX_TRIANGLES = 1 << 22 };

extern int model_generation;       // raised on a track change
extern int model_vertices_drawn;   // per-frame counters, reset by the scene
extern int model_triangles_drawn;

// The cached model of that name (case-insensitive, with a warning when only
// the case matches), stamped with the current generation; else loaded,
// cached and given the levels of detail the catalogue holds ("@" names).
MeshPart *model_get(const char *name);
// Loads a model: parts, tangents and display lists. Null on failure.
MeshPart *model_load_qx(const char *name);
// The same without touching GL (no display lists).
MeshPart *model_read_qx(const char *name);

void model_compute_tangents(MeshPart *part);
// Skins the current half of a part's arrays from the rest pose.
void model_skin_part_cpu(MeshPart *part, const float *bone_c, const float *bone_t,
                         const float *bone_r);
// Writes polar environment-map coordinates into the part's uv array for an
// object at position with rotation (nine floats by rows), seen from eye.
void model_envmap_coords(MeshPart *part, const float eye[3], const float position[3],
                         const float rotation[9]);
// The level of detail to draw for an object at position, seen from the
// view camera.
MeshPart *model_choose_lod(MeshPart *model, const float position[3]);

void model_draw(MeshPart *model, const float *eye, const float *position, const float *rotation,
                const float *bone_c, const float *bone_t, const float *bone_r, int bone_count);
void model_draw_static(MeshPart *model, const float *eye, const float *position,
                       const float *rotation);
void model_draw_envmap(MeshPart *model, const float *eye, const float *position,
                       const float *rotation, const float *bone_c, const float *bone_t,
                       const float *bone_r, int bone_count);
void model_draw_envmap_static(MeshPart *model, const float *eye, const float *position,
                              const float *rotation);
void model_draw_part_arrays(const MeshPart *part);
void model_draw_part_immediate(const MeshPart *part);
void model_draw_part_wire(const MeshPart *part);

int model_part_is_envmapped(const MeshPart *model);
const char *model_part_name(const MeshPart *part);

// One part as a POV-Ray "mesh2" block.
void model_write_pov_mesh2(const MeshPart *part, Stream *stream);

void model_free_parts(MeshPart *parts);
void model_free_lods(MeshPart *chain);
// Frees every cached model of an older generation (not generation 0).
void model_collect_garbage(void);
