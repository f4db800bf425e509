// Triangle meshes built from simple solids (boxes, cylinders, spheres,
// tori), written as ".qx" models: "QX1" for static meshes, "QX2" with bone
// weights for skinned ones. Used by the sample content generator and the
// tests.
//
//   KwgenMesh m;
//   kwgen_mesh_begin_part(&m, kwgen_material(32, 1, 1, 1));
//   kwgen_mesh_box(&m, kwgen_frame_at(0, 1, 0), 2, 1, 1, KWGEN_UV_ALL);
//   std::string text = kwgen_encode_qx(&m);
//
// Solids are placed with a KwgenFrame (origin and three unit axes); each
// face is wound counter-clockwise seen from outside, and normals point out.
// Texture coordinates follow the file's convention: (0, 0) is the bottom
// left of the image, v grows upwards.
#pragma once

#include <string>
#include <vector>

enum { KWGEN_MAX_INFLUENCES = 4 };

struct KwgenVertex {
    float position[3];
    float normal[3];
    float uv[2];
    int bones[KWGEN_MAX_INFLUENCES];      // -1: unused
    float weights[KWGEN_MAX_INFLUENCES];
};

struct KwgenMaterial {
    float shininess;   // -1 environment-mapped, -2 unlit, else the exponent
    float brightness;  // read by the game only for negative shininess
    float r, g, b;
};

struct KwgenMeshPart {
    KwgenMaterial material;
    std::vector<KwgenVertex> vertices;
    std::vector<int> triangles;  // three vertex indices each
};

// The bone influences given to every vertex added while they are set.
struct KwgenSkin {
    int count;  // 0: none
    int bones[KWGEN_MAX_INFLUENCES];
    float weights[KWGEN_MAX_INFLUENCES];
};

struct KwgenMesh {
    int bone_count = 0;        // 0: a static "QX1" model
    std::string bone_name = "bones";  // the name after the "QX2" bone count
    std::vector<KwgenMeshPart> parts;
    KwgenSkin skin = {};
};

// A placement: point p of a solid's own space goes to
// origin + p.x axis[0] + p.y axis[1] + p.z axis[2].
struct KwgenFrame {
    float origin[3];
    float axis[3][3];
};

struct KwgenUvRect {
    float u0, v0, u1, v1;
};
constexpr KwgenUvRect KWGEN_UV_ALL = {0.0f, 0.0f, 1.0f, 1.0f};

KwgenMaterial kwgen_material(float shininess, float r, float g, float b);

KwgenFrame kwgen_frame_at(float x, float y, float z);
// A frame at the midpoint of a and b whose z axis points from a to b and
// whose y axis is as close to up_hint as it can be (any direction not
// along a - b). Returns the length |b - a| through length when given.
KwgenFrame kwgen_frame_between(const float a[3], const float b[3], const float up_hint[3],
                               float *length);
// The frame turned by angle radians about its own x axis (y towards z).
KwgenFrame kwgen_frame_pitch(const KwgenFrame &frame, float angle);
// A frame with the given axes (normalised here) at the origin given.
KwgenFrame kwgen_frame_axes(const float origin[3], const float x[3], const float y[3],
                            const float z[3]);

// Coarser solids for a level of detail: from now on the curved solids have
// about 1/divisor of their facets (never fewer than a closed solid needs),
// and from a divisor of 4 on the thinnest rods (under 0.03 ft) are left
// out. 1 (or less) restores full detail.
void kwgen_set_detail(int divisor);

// Starts a new part; the solids below go into the last part started.
void kwgen_mesh_begin_part(KwgenMesh *mesh, const KwgenMaterial &material);
// Every vertex added from now on has weight 1 on this bone (-1: none).
void kwgen_mesh_set_bone(KwgenMesh *mesh, int bone);
void kwgen_mesh_set_skin(KwgenMesh *mesh, const KwgenSkin &skin);

// A box of the given sides centred on the frame; each face shows the
// whole uv rectangle.
void kwgen_mesh_box(KwgenMesh *mesh, const KwgenFrame &frame, float sx, float sy, float sz,
                    KwgenUvRect uv);
// A cylinder along the frame's z axis, centred on it, with sides facets;
// caps 1 closes both ends. u runs around, v along the axis.
void kwgen_mesh_cylinder(KwgenMesh *mesh, const KwgenFrame &frame, float radius, float length,
                         int sides, int caps, KwgenUvRect uv);
// The same between two points (the frame's y axis as near up as possible).
void kwgen_mesh_rod(KwgenMesh *mesh, const float a[3], const float b[3], float radius, int sides,
                    KwgenUvRect uv);
// An ellipsoid with radii along the frame's axes; rings bands from pole to
// pole (around the frame's y axis), segments around. u longitude, v
// latitude (v = 1 at +y).
void kwgen_mesh_sphere(KwgenMesh *mesh, const KwgenFrame &frame, float rx, float ry, float rz,
                       int rings, int segments, KwgenUvRect uv);
// A torus around the frame's z axis: its tube's centre line is the circle
// of ring_radius in the frame's x-y plane. u runs around the ring, v
// around the tube.
void kwgen_mesh_torus(KwgenMesh *mesh, const KwgenFrame &frame, float ring_radius,
                      float tube_radius, int ring_segments, int tube_segments, KwgenUvRect uv);

// The model text: "QX1" (bone_count 0) or "QX2 <bones> <name>", then every
// non-empty part.
std::string kwgen_encode_qx(const KwgenMesh *mesh);
