// Mesh building from simple solids and the ".qx" text writer.
#include "tools/kwgen/writers_model.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Builds triangle meshes from parametric solids and prints them as model text. Each solid computes
// points and normals in its own space; add_vertex moves them through the frame and stamps the
// mesh's current skin on them, and add_triangle joins them by index, both working on the last
// part. The part, the skin and the detail divisor are therefore state to set before a solid is
// added, and changing them later leaves existing vertices alone. The divisor is shared by all
// meshes, while the other two belong to one mesh. kwgen_encode_qx finally walks the parts and
// writes their vertices and triangles.
const float PI = 3.14159265358979f;

void v_set(float out[3], float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

float v_dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void v_cross(float out[3], const float a[3], const float b[3])
{
    // All three results are computed before out is written, so out may be the same array as a or
    // b.
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    v_set(out, x, y, z);
}

// Normalises in place; 0 when the vector has no length.
int v_normalise(float v[3])
{
    float len = sqrtf(v_dot(v, v));
    // Such a vector is left as it was, which avoids dividing by zero; callers that care test the
    // result.
    if (len < 1e-12f)
        return 0;
    for (int i = 0; i < 3; i++)
        v[i] /= len;
    return 1;
}

// A point of the solid's own space in the model's space.
void frame_point(const KwgenFrame &f, float x, float y, float z, float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = f.origin[i] + x * f.axis[0][i] + y * f.axis[1][i] + z * f.axis[2][i];
}

// Directions ignore the origin. The result is brought to unit length, so callers may pass normals
// of other lengths, as the sphere does.
void frame_vector(const KwgenFrame &f, float x, float y, float z, float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = x * f.axis[0][i] + y * f.axis[1][i] + z * f.axis[2][i];
    v_normalise(out);
}

// 1 when the frame turns space inside out (its faces must then be wound
// the other way to stay counter-clockwise from outside).
bool frame_mirrors(const KwgenFrame &f)
{
    // The sign of (x cross y) dot z tells the handedness: positive for a right-handed frame,
    // negative for a mirrored one.
    float c[3];
    v_cross(c, f.axis[0], f.axis[1]);
    return v_dot(c, f.axis[2]) < 0.0f;
}

// A mesh without parts gets a default white one. The pointer is good only until another part is
// pushed, since that may move the vector's elements.
KwgenMeshPart *current_part(KwgenMesh *mesh)
{
    if (mesh->parts.empty())
        kwgen_mesh_begin_part(mesh, kwgen_material(32.0f, 1.0f, 1.0f, 1.0f));
    return &mesh->parts.back();
}

// Appends a vertex given in the solid's own space; returns its index.
int add_vertex(KwgenMesh *mesh, const KwgenFrame &f, const float p[3], const float n[3], float u,
               float v)
{
    // Indices count from the start of this part, so all vertices of a triangle must be added to
    // the same part as the triangle itself.
    KwgenMeshPart *part = current_part(mesh);
    KwgenVertex vx;
    memset(&vx, 0, sizeof vx);
    frame_point(f, p[0], p[1], p[2], vx.position);
    frame_vector(f, n[0], n[1], n[2], vx.normal);
    vx.uv[0] = u;
    vx.uv[1] = v;
    for (int i = 0; i < KWGEN_MAX_INFLUENCES; i++) {
        // Slots past the skin's count get bone -1 and weight 0, which the encoder skips.
        vx.bones[i] = i < mesh->skin.count ? mesh->skin.bones[i] : -1;
        vx.weights[i] = i < mesh->skin.count ? mesh->skin.weights[i] : 0.0f;
    }
    part->vertices.push_back(vx);
    return (int)part->vertices.size() - 1;
}

void add_triangle(KwgenMesh *mesh, const KwgenFrame &f, int a, int b, int c)
{
    std::vector<int> &t = current_part(mesh)->triangles;
    // Swapping two corners reverses the winding, so the solids can list their triangles as if
    // every frame were right-handed.
    if (frame_mirrors(f))
        std::swap(b, c);
    t.push_back(a);
    t.push_back(b);
    t.push_back(c);
}

float mix(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Numbers as the model text holds them: five decimals, trailing zeros
// dropped, never "-0".
void put_number(std::string *out, float x)
{
    // Tiny values, negative ones included, become a plain zero before printing.
    if (fabsf(x) < 0.000005f)
        x = 0.0f;
    char buf[64];
    snprintf(buf, sizeof buf, "%.5f", (double)x);
    char *end = buf + strlen(buf);
    // The point stops this loop, so zeros of the whole part survive: 10 prints as "10.00000",
    // shrinks to "10." and then to "10", while 0.5 ends as "0.5".
    while (end > buf && end[-1] == '0')
        *--end = '\0';
    if (end > buf && end[-1] == '.')
        *--end = '\0';
    // A negative value right at the rounding limit can still print as "-0.00000", which has been
    // cut to "-0" by now.
    if (strcmp(buf, "-0") == 0)
        strcpy(buf, "0");
    *out += buf;
}

}  // namespace

KwgenMaterial kwgen_material(float shininess, float r, float g, float b)
{
    KwgenMaterial m;
    m.shininess = shininess;
    m.brightness = 1.0f;
    m.r = r;
    m.g = g;
    m.b = b;
    return m;
}

KwgenFrame kwgen_frame_at(float x, float y, float z)
{
    KwgenFrame f;
    v_set(f.origin, x, y, z);
    v_set(f.axis[0], 1, 0, 0);
    v_set(f.axis[1], 0, 1, 0);
    v_set(f.axis[2], 0, 0, 1);
    return f;
}

// The axes are normalised one by one but not made perpendicular, and a left-handed set stays
// left-handed; add_triangle allows for that.
KwgenFrame kwgen_frame_axes(const float origin[3], const float x[3], const float y[3],
                            const float z[3])
{
    KwgenFrame f;
    memcpy(f.origin, origin, sizeof f.origin);
    memcpy(f.axis[0], x, sizeof f.axis[0]);
    memcpy(f.axis[1], y, sizeof f.axis[1]);
    memcpy(f.axis[2], z, sizeof f.axis[2]);
    for (int i = 0; i < 3; i++)
        v_normalise(f.axis[i]);
    return f;
}

KwgenFrame kwgen_frame_between(const float a[3], const float b[3], const float up_hint[3],
                               float *length)
{
    // This frame, with unturned axes at the midpoint, is also the result when a and b coincide.
    KwgenFrame f = kwgen_frame_at((a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f,
                                  (a[2] + b[2]) * 0.5f);
    float z[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    // The length must be taken before z is normalised in place.
    if (length)
        *length = sqrtf(v_dot(z, z));
    if (!v_normalise(z))
        return f;
    // The hint is tried first. If it runs along z, one of the two fixed directions must work,
    // since z cannot be parallel to both.
    const float fallbacks[3][3] = {{up_hint[0], up_hint[1], up_hint[2]}, {0, 1, 0}, {1, 0, 0}};
    float y[3] = {0, 1, 0};
    for (const auto &hint : fallbacks) {
        float d = v_dot(hint, z);
        // Removing the hint's share along z leaves the part perpendicular to it. For z = (0, 1, 0)
        // the hint (0, 1, 0) leaves nothing, and so does the first fallback; (1, 0, 0) stays whole
        // and becomes y.
        v_set(y, hint[0] - d * z[0], hint[1] - d * z[1], hint[2] - d * z[2]);
        if (v_dot(y, y) > 1e-6f && v_normalise(y))
            break;
    }
    float x[3];
    // y cross z, in this order, gives a right-handed frame, so no winding is swapped.
    v_cross(x, y, z);
    memcpy(f.axis[0], x, sizeof x);
    memcpy(f.axis[1], y, sizeof y);
    memcpy(f.axis[2], z, sizeof z);
    return f;
}

KwgenFrame kwgen_frame_pitch(const KwgenFrame &frame, float angle)
{
    KwgenFrame f = frame;
    float c = cosf(angle), s = sinf(angle);
    // Both new axes are computed from the untouched input frame, not from f, where axis 1 has
    // already changed. A quarter turn takes y to the old z and z to minus the old y.
    for (int i = 0; i < 3; i++) {
        f.axis[1][i] = c * frame.axis[1][i] + s * frame.axis[2][i];
        f.axis[2][i] = -s * frame.axis[1][i] + c * frame.axis[2][i];
    }
    return f;
}

// Applies to every mesh until it is set again, so a caller building a coarse level has to restore
// 1 before building a full one.
static int detail_divisor = 1;

void kwgen_set_detail(int divisor)
{
    detail_divisor = divisor > 1 ? divisor : 1;
}

// A facet count at the detail set: never below least, and a coarser
// level keeps at least coarse (or all it had, when that was fewer).
static int facets(int count, int least, int coarse)
{
    // With divisor 4, least 3 and coarse 4, a count of 24 gives 6, 12 gives 3 and is raised to 4,
    // and 3 gives 0 and returns to 3. At divisor 1 only least applies.
    int n = count / detail_divisor;
    if (detail_divisor > 1 && n < coarse)
        n = count < coarse ? count : coarse;
    return n > least ? n : least;
}

void kwgen_mesh_begin_part(KwgenMesh *mesh, const KwgenMaterial &material)
{
    KwgenMeshPart part;
    part.material = material;
    mesh->parts.push_back(part);
}

void kwgen_mesh_set_bone(KwgenMesh *mesh, int bone)
{
    KwgenSkin skin = {};
    if (bone >= 0) {
        skin.count = 1;
        skin.bones[0] = bone;
        skin.weights[0] = 1.0f;
    }
    mesh->skin = skin;
}

// The count is clamped so that add_vertex never reads past the skin's fixed arrays. The weights
// are taken as given, without scaling them to a sum of 1.
void kwgen_mesh_set_skin(KwgenMesh *mesh, const KwgenSkin &skin)
{
    mesh->skin = skin;
    if (mesh->skin.count < 0)
        mesh->skin.count = 0;
    if (mesh->skin.count > KWGEN_MAX_INFLUENCES)
        mesh->skin.count = KWGEN_MAX_INFLUENCES;
}

void kwgen_mesh_box(KwgenMesh *mesh, const KwgenFrame &frame, float sx, float sy, float sz,
                    KwgenUvRect uv)
{
    // Per face: the outward normal and the directions of u and v on it,
    // with u x v = normal so that the corners run counter-clockwise.
    static const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float half[3] = {sx * 0.5f, sy * 0.5f, sz * 0.5f};
    for (const auto &face : faces) {
        // Every face gets four vertices of its own, because neighbouring faces need different
        // normals at a shared corner: 24 vertices and 12 triangles in all.
        int first = -1;
        for (const auto &c : corners) {
            float p[3];
            // Normal, u and v directions add up to a corner of the cube from -1 to 1, which half
            // then scales. For sides 2, 1, 1 the first corner of the +x face is (1, -1, 1), scaled
            // to (1, -0.5, 0.5).
            for (int i = 0; i < 3; i++)
                p[i] = (face[0][i] + c[0] * face[1][i] + c[1] * face[2][i]) * half[i];
            int index = add_vertex(mesh, frame, p, face[0], mix(uv.u0, uv.u1, (c[0] + 1) * 0.5f),
                                   mix(uv.v0, uv.v1, (c[1] + 1) * 0.5f));
            if (first < 0)
                first = index;
        }
        add_triangle(mesh, frame, first, first + 1, first + 2);
        add_triangle(mesh, frame, first, first + 2, first + 3);
    }
}

void kwgen_mesh_cylinder(KwgenMesh *mesh, const KwgenFrame &frame, float radius, float length,
                         int sides, int caps, KwgenUvRect uv)
{
    sides = facets(sides, 3, 4);
    float h = length * 0.5f;
    int first = -1;
    // One column more than there are sides: the last repeats the first position but carries u1
    // instead of u0, so the texture does not run backwards across the seam. The remainder makes
    // both positions exactly equal.
    for (int i = 0; i <= sides; i++) {
        float a = 2.0f * PI * (float)(i % sides) / (float)sides;
        float c = cosf(a), s = sinf(a);
        float n[3] = {c, s, 0};
        float u = mix(uv.u0, uv.u1, (float)i / (float)sides);
        float bottom[3] = {radius * c, radius * s, -h};
        float top[3] = {radius * c, radius * s, h};
        int b = add_vertex(mesh, frame, bottom, n, u, uv.v0);
        add_vertex(mesh, frame, top, n, u, uv.v1);
        if (first < 0)
            first = b;
    }
    for (int i = 0; i < sides; i++) {
        // Vertices alternate bottom, top, so a column starts every two indices. With 4 sides the
        // last facet uses offsets 6 to 9, ending on the seam column.
        int b0 = first + 2 * i, t0 = b0 + 1, b1 = b0 + 2, t1 = b0 + 3;
        add_triangle(mesh, frame, b0, b1, t1);
        add_triangle(mesh, frame, b0, t1, t0);
    }
    if (!caps)
        return;
    // The caps have their own vertices, since their normals point along the axis and their texture
    // is a disc inscribed in the uv rectangle.
    for (int end = 0; end < 2; end++) {
        float z = end ? h : -h;
        float n[3] = {0, 0, end ? 1.0f : -1.0f};
        float centre[3] = {0, 0, z};
        int mid = add_vertex(mesh, frame, centre, n, mix(uv.u0, uv.u1, 0.5f),
                             mix(uv.v0, uv.v1, 0.5f));
        for (int i = 0; i < sides; i++) {
            float a = 2.0f * PI * (float)i / (float)sides;
            float c = cosf(a), s = sinf(a);
            float p[3] = {radius * c, radius * s, z};
            add_vertex(mesh, frame, p, n, mix(uv.u0, uv.u1, 0.5f + 0.5f * c),
                       mix(uv.v0, uv.v1, 0.5f + 0.5f * s));
        }
        for (int i = 0; i < sides; i++) {
            // The rim follows mid directly and has no seam vertex, so the last facet wraps: with 4
            // sides, i = 3 joins mid + 4 to mid + 1.
            int r0 = mid + 1 + i, r1 = mid + 1 + (i + 1) % sides;
            // The bottom is seen from the other side, so its corners run in reverse.
            if (end)
                add_triangle(mesh, frame, mid, r0, r1);
            else
                add_triangle(mesh, frame, mid, r1, r0);
        }
    }
}

void kwgen_mesh_rod(KwgenMesh *mesh, const float a[3], const float b[3], float radius, int sides,
                    KwgenUvRect uv)
{
    // Returns before touching the mesh, so a dropped rod does not even create a default part.
    if (detail_divisor >= 4 && radius < 0.03f)
        return;
    static const float up[3] = {0, 1, 0};
    float length;
    KwgenFrame f = kwgen_frame_between(a, b, up, &length);
    kwgen_mesh_cylinder(mesh, f, radius, length, sides, 1, uv);
}

void kwgen_mesh_sphere(KwgenMesh *mesh, const KwgenFrame &frame, float rx, float ry, float rz,
                       int rings, int segments, KwgenUvRect uv)
{
    rings = facets(rings, 2, 3);
    segments = facets(segments, 3, 6);
    int first = -1;
    for (int i = 0; i <= rings; i++) {
        // phi runs from the +y pole down to the -y pole, and lambda starts at +z and turns towards
        // +x.
        float phi = PI * (float)i / (float)rings;
        for (int j = 0; j <= segments; j++) {
            float lambda = 2.0f * PI * (float)(j % segments) / (float)segments;
            float d[3] = {sinf(phi) * sinf(lambda), cosf(phi), sinf(phi) * cosf(lambda)};
            // sinf(PI) is not exactly 0 in floats, so the poles are set outright; otherwise the
            // vertices of a pole row would not quite meet.
            if (i == 0 || i == rings)
                v_set(d, 0, i == 0 ? 1.0f : -1.0f, 0);
            float p[3] = {rx * d[0], ry * d[1], rz * d[2]};
            // The normal of an ellipsoid is the direction divided by the radii, not the direction
            // itself. Its length is corrected in add_vertex, and the radii must not be zero.
            float n[3] = {d[0] / rx, d[1] / ry, d[2] / rz};
            int index = add_vertex(mesh, frame, p, n, mix(uv.u0, uv.u1, (float)j / (float)segments),
                                   mix(uv.v1, uv.v0, (float)i / (float)rings));
            if (first < 0)
                first = index;
        }
    }
    int row = segments + 1;
    for (int i = 0; i < rings; i++) {
        for (int j = 0; j < segments; j++) {
            // Each row has segments + 1 vertices because of the seam. With 6 segments, i = 1 and j
            // = 2 give offsets a = 9, b = 16, c = 17 and d = 10.
            int a = first + i * row + j, b = a + row, c = b + 1, d = a + 1;
            if (i + 1 < rings)  // the last band's b and c are both the pole
                add_triangle(mesh, frame, a, b, c);
            if (i > 0)          // the first band's a and d are both the pole
                add_triangle(mesh, frame, a, c, d);
        }
    }
}

void kwgen_mesh_torus(KwgenMesh *mesh, const KwgenFrame &frame, float ring_radius,
                      float tube_radius, int ring_segments, int tube_segments, KwgenUvRect uv)
{
    // The ring keeps at least 10 segments at coarse levels where the tube may drop to 4, or the
    // requested number if that was smaller.
    ring_segments = facets(ring_segments, 3, 10);
    tube_segments = facets(tube_segments, 3, 4);
    int first = -1;
    for (int i = 0; i <= ring_segments; i++) {
        float alpha = 2.0f * PI * (float)(i % ring_segments) / (float)ring_segments;
        float ca = cosf(alpha), sa = sinf(alpha);
        for (int j = 0; j <= tube_segments; j++) {
            float beta = 2.0f * PI * (float)(j % tube_segments) / (float)tube_segments;
            float cb = cosf(beta), sb = sinf(beta);
            // n is already of unit length, and the point lies tube_radius along it from the tube's
            // centre line.
            float n[3] = {cb * ca, cb * sa, sb};
            float p[3] = {ring_radius * ca + tube_radius * n[0], ring_radius * sa + tube_radius * n[1],
                          tube_radius * n[2]};
            int index = add_vertex(mesh, frame, p, n,
                                   mix(uv.u0, uv.u1, (float)i / (float)ring_segments),
                                   mix(uv.v0, uv.v1, (float)j / (float)tube_segments));
            if (first < 0)
                first = index;
        }
    }
    // Both directions carry a repeated seam vertex, so the grid needs no wrapping of indices.
    int row = tube_segments + 1;
    for (int i = 0; i < ring_segments; i++) {
        for (int j = 0; j < tube_segments; j++) {
            int a = first + i * row + j, b = a + row, c = b + 1, d = a + 1;
            add_triangle(mesh, frame, a, b, c);
            add_triangle(mesh, frame, a, c, d);
        }
    }
}

std::string kwgen_encode_qx(const KwgenMesh *mesh)
{
    std::string out;
    int bones = mesh->bone_count > 0 ? mesh->bone_count : 0;
    if (bones) {
        char header[64];
        snprintf(header, sizeof header, "QX2 %d ", bones);
        out += header;
        out += mesh->bone_name.empty() ? "bones" : mesh->bone_name;
        out += "\n";
    } else {
        out += "QX1\n";
    }
    // One slot per bone, reused for every vertex; it stays empty for a static model, whose skin
    // data is not written.
    std::vector<float> weights((size_t)bones);
    for (const KwgenMeshPart &part : mesh->parts) {
        // A part that was started but never filled leaves no trace in the text.
        if (part.vertices.empty() || part.triangles.empty())
            continue;
        const KwgenMaterial &m = part.material;
        const float head[5] = {m.shininess, m.brightness, m.r, m.g, m.b};
        for (float x : head) {
            put_number(&out, x);
            out += " ";
        }
        char counts[64];
        snprintf(counts, sizeof counts, "%d %d\n", (int)part.vertices.size(),
                 (int)(part.triangles.size() / 3));
        out += counts;
        for (const KwgenVertex &v : part.vertices) {
            const float values[8] = {v.position[0], v.position[1], v.position[2], v.normal[0],
                                     v.normal[1],   v.normal[2],   v.uv[0],       v.uv[1]};
            for (int i = 0; i < 8; i++) {
                if (i)
                    out += " ";
                put_number(&out, values[i]);
            }
            if (bones) {
                std::fill(weights.begin(), weights.end(), 0.0f);
                // Spreads the few influences over a full row of weights. With 3 bones, 0.25 on
                // bone 0 and 0.75 on bone 2 print as "0.25 0 0.75". Influences naming the same
                // bone add up, and bones outside the model are dropped.
                for (int i = 0; i < KWGEN_MAX_INFLUENCES; i++)
                    if (v.bones[i] >= 0 && v.bones[i] < bones)
                        weights[(size_t)v.bones[i]] += v.weights[i];
                out += " ";
                for (int i = 0; i < bones; i++) {
                    if (i)
                        out += " ";
                    put_number(&out, weights[(size_t)i]);
                }
            }
            out += "\n";
        }
        // Indices are written as stored, so they count from the first vertex of their own part.
        for (size_t i = 0; i + 2 < part.triangles.size(); i += 3) {
            char tri[64];
            snprintf(tri, sizeof tri, "%d %d %d\n", part.triangles[i], part.triangles[i + 1],
                     part.triangles[i + 2]);
            out += tri;
        }
    }
    return out;
}
