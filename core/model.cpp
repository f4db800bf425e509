// Models (".qx"): reading, tangents, the cache with generations and levels
// of detail, drawing, CPU skinning and environment mapping, POV-Ray export.

#include "core/model.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/gl_probe.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/stream.h"
#include "core/util.h"
#include "core/view_camera.h"

// Turns ".qx" text into lists of MeshPart, one memory block a part, and draws them with
// fixed-function OpenGL. Two links cross: next joins the parts of one model, lod_next joins a
// model to its coarser levels. model_get is the cached way in: it loads a name once, stamps the
// model with model_generation and, for names starting with '@', hangs the levels on it.
// model_collect_garbage frees cached models whose stamp is neither 0 nor current, so after a
// change of generation each model still wanted must be asked for again before collecting.
int model_generation;
int model_vertices_drawn;
int model_triangles_drawn;

namespace {

DynArray model_cache;  // MeshPart *, first parts in load order
// Set by the first model_get, which initialises the array; until then model_collect_garbage must
// not touch model_cache and returns at once.
bool model_cache_ready;

// Used twice: as the smallest texture-space determinant that is divided by, and as the length of
// the stand-by tangents of flat triangles, short enough for a proper neighbour's tangent to
// outweigh them in the sum.
constexpr float TANGENT_EPSILON = 9.5367431640625e-07f;  // 2^-20
constexpr float TWO_PI = 6.283185307179586f;

MeshPart **cache_slot(int index)
{
    return (MeshPart **)util_array_at(&model_cache, index);
}

// ---------------------------------------------------------------------------
// Reading

// A part as read, before it gets its one block.
struct PartData {
    // A headerless file gives only the two counts, so shininess 32 and opaque white are what such
    // a model is drawn with.
    float shininess = 32.0f;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    int vertex_count = 0;
    int triangle_count = 0;
    int bones = 0;         // bone count of the file (version 2)
    bool skinned = false;  // version 2
    // Three floats a vertex for positions and normals, two for uv, and four weights with four bone
    // indices when skinned. They grow as numbers arrive, so memory follows what the file delivers
    // and not what its header declares.
    std::vector<float> positions, normals, uv, weights;
    std::vector<int> indices, triangles;
};

// PART_END is silent, as it is the normal end of a part list; PART_BAD has already printed its
// warning. read_model stops at either one and keeps the parts before it.
enum PartResult { PART_OK, PART_END, PART_BAD };

// Keeps the four largest positive weights of a vertex. Returns 1 when a
// fifth influence had to be dropped.
int keep_weight(float weights[4], int bones[4], float w, int bone)
{
    // Written as a negation so that a NaN weight is refused too.
    if (!(w > 0.0f))
        return 0;
    int smallest = 0;
    for (int k = 1; k < 4; k++)
        if (weights[k] < weights[smallest])
            smallest = k;
    // While a slot is free the smallest weight is 0 and nothing is lost. With 0.4, 0.3, 0.2, 0.1
    // held and 0.15 coming, the 0.1 slot is replaced and 1 returned; with 0.05 coming, the new
    // weight is the one lost and 1 is returned as well.
    int dropped = weights[smallest] > 0.0f;
    if (w > weights[smallest]) {
        weights[smallest] = w;
        bones[smallest] = bone;
    }
    return dropped;
}

// Reads one part. The part header is read here unless headerless is set,
// when the counts are given. PART_END: no part starts here (end of data).
PartResult read_part(Stream *s, const char *name, int number, bool skinned, int bones,
                     bool headerless, PartData &part)
{
    part.skinned = skinned;
    part.bones = skinned ? bones : 0;
    if (!headerless) {
        float shininess, brightness, r, g, b;
        int v, t;
        int n = fs_scanf(s, "%f %f %f %f %f %d %d", &shininess, &brightness, &r, &g, &b, &v, &t);
        if (n <= 0)
            return PART_END;
        if (n != 7) {
            msg_print("Warning: part %d of '%.900s' ends early", number, name);
            return PART_BAD;
        }
        part.shininess = shininess;
        part.colour[0] = r;
        part.colour[1] = g;
        part.colour[2] = b;
        // Brightness counts only for negative shininess. It travels in the fourth colour
        // component, where model_draw_envmap picks it up as a factor on the colour.
        part.colour[3] = shininess < 0.0f ? brightness : 1.0f;
        part.vertex_count = v;
        part.triangle_count = t;
    }
    int v = part.vertex_count;
    int t = part.triangle_count;
    // Headerless counts pass through here as well, since read_model takes them straight from the
    // file. The block sizes in part_from_data are computed from these two numbers without further
    // checks.
    if (v < 0 || v > MODEL_MAX_VERTICES || t < 0 || t > MODEL_MAX_TRIANGLES) {
        msg_print("Warning: bad vertex or triangle count in part %d of '%.900s'", number, name);
        return PART_BAD;
    }

    bool warned = false;
    for (int i = 0; i < v; i++) {
        float f[8];
        if (fs_scanf(s, "%f %f %f %f %f %f %f %f", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6],
                     &f[7]) != 8) {
            msg_print("Warning: part %d of '%.900s' ends early", number, name);
            return PART_BAD;
        }
        part.positions.insert(part.positions.end(), f, f + 3);
        part.normals.insert(part.normals.end(), f + 3, f + 6);
        part.uv.push_back(f[6]);
        // The second texture coordinate is flipped on reading: 0.25 in the file is stored as 0.75.
        // Everything after this, the POV-Ray export included, sees the flipped value.
        part.uv.push_back(1.0f - f[7]);
        if (!skinned)
            continue;
        float w4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int b4[4] = {0, 0, 0, 0};
        // The file gives each vertex one weight for every bone, in bone order, so j is the bone
        // index.
        for (int j = 0; j < bones; j++) {
            float w;
            if (fs_scanf(s, "%f", &w) != 1) {
                msg_print("Warning: part %d of '%.900s' ends early", number, name);
                return PART_BAD;
            }
            if (keep_weight(w4, b4, w, j) && !warned) {
                msg_print("Warning: vertex with more than 4 bone influences in '%.900s'", name);
                warned = true;
            }
        }
        // Scaled to add up to 1, since skinning sums the weighted positions without dividing: 1,
        // 1, 2, 0 becomes 0.25, 0.25, 0.5, 0. A vertex with no positive weight gets four quarters
        // on bone 0 and so follows that bone instead of collapsing to the origin. The sum is taken
        // before the loop because the loop changes the weights.
        float sum = w4[0] + w4[1] + w4[2] + w4[3];
        for (int k = 0; k < 4; k++) {
            if (sum > 0.0f) {
                w4[k] /= sum;
            } else {
                w4[k] = 0.25f;
                b4[k] = 0;
            }
        }
        part.weights.insert(part.weights.end(), w4, w4 + 4);
        part.indices.insert(part.indices.end(), b4, b4 + 4);
    }

    for (int i = 0; i < t; i++) {
        int a, b, c;
        if (fs_scanf(s, "%d %d %d", &a, &b, &c) != 3) {
            msg_print("Warning: part %d of '%.900s' ends early", number, name);
            return PART_BAD;
        }
        // Indices count from 0 within the part. They are checked once here; the tangent, drawing
        // and export loops index the arrays with them unchecked.
        if (a < 0 || a >= v || b < 0 || b >= v || c < 0 || c >= v) {
            msg_print("Warning: triangle index out of range in part %d of '%.900s'", number,
                      name);
            return PART_BAD;
        }
        part.triangles.push_back(a);
        part.triangles.push_back(b);
        part.triangles.push_back(c);
    }
    return PART_OK;
}

// Rounds up to a multiple of 8: 13 + 7 = 20 is cut to 16, while 16 + 7 = 23 is cut to 16 and so
// stays as it was.
size_t align8(size_t n)
{
    return (n + 7) & ~(size_t)7;
}

// One block: the record, then its arrays, then (first part) the name.
MeshPart *part_from_data(const PartData &d, const char *name, const char *shared_name)
{
    // A skinned part has positions, normals and tangents twice: the first v are the current pose,
    // which is drawn, the next v the rest pose, which CPU skinning reads. With 100 vertices and 50
    // triangles, vn is 200, giving 1800 + 200 + 400 = 2400 floats and 400 + 150 = 550 ints;
    // unskinned it is 900 + 200 = 1100 floats and 150 ints.
    size_t v = (size_t)d.vertex_count;
    size_t t = (size_t)d.triangle_count;
    size_t vn = d.skinned ? 2 * v : v;
    size_t floats = 9 * vn + 2 * v + (d.skinned ? 4 * v : 0);
    size_t ints = (d.skinned ? 4 * v : 0) + 3 * t;
    size_t name_bytes = shared_name ? 0 : strlen(name) + 1;
    size_t head = align8(sizeof(MeshPart));
    char *block = (char *)util_xmalloc(head + floats * sizeof(float) + ints * sizeof(int) +
                                       name_bytes);
    MeshPart *p = (MeshPart *)block;
    // Only the record is cleared. The null bone_weights this leaves is how the rest of the code
    // recognises an unskinned part, and the zeroes in next, lod_next and display_list mean "none".
    memset(p, 0, sizeof *p);
    float *f = (float *)(block + head);
    p->positions = f;
    f += 3 * vn;
    p->normals = f;
    f += 3 * vn;
    p->tangents = f;
    f += 3 * vn;
    p->uv = f;
    f += 2 * v;
    if (d.skinned) {
        p->bone_weights = f;
        f += 4 * v;
    }
    // The ints can follow the floats directly because both have the same alignment here; the name
    // comes last because characters need none.
    int *n = (int *)f;
    if (d.skinned) {
        p->bone_indices = n;
        n += 4 * v;
    }
    p->triangles = n;
    n += 3 * t;
    if (shared_name) {
        // Borrowed from the first part's block, so a later part's name is valid only as long as
        // the first part is.
        p->name = shared_name;
    } else {
        char *own = (char *)n;
        memcpy(own, name, name_bytes);
        p->name = own;
    }

    p->vertex_count = d.vertex_count;
    p->triangle_count = d.triangle_count;
    p->bone_count = d.bones;
    memcpy(p->colour, d.colour, sizeof p->colour);
    p->shininess = d.shininess;
    p->env_mapped = d.shininess == MODEL_SHININESS_ENVMAP;
    // An empty vector may give a null data pointer, which memcpy must not receive even for 0
    // bytes.
    if (v) {
        memcpy(p->positions, d.positions.data(), 3 * v * sizeof(float));
        memcpy(p->normals, d.normals.data(), 3 * v * sizeof(float));
        memcpy(p->uv, d.uv.data(), 2 * v * sizeof(float));
        // Tangents are not in the file; they stay 0 until model_compute_tangents runs.
        memset(p->tangents, 0, 3 * vn * sizeof(float));
        if (d.skinned) {
            memcpy(p->positions + 3 * v, d.positions.data(), 3 * v * sizeof(float));
            memcpy(p->normals + 3 * v, d.normals.data(), 3 * v * sizeof(float));
            memcpy(p->bone_weights, d.weights.data(), 4 * v * sizeof(float));
            memcpy(p->bone_indices, d.indices.data(), 4 * v * sizeof(int));
        }
    }
    if (t)
        memcpy(p->triangles, d.triangles.data(), 3 * t * sizeof(int));
    return p;
}

// Reads a whole file into a part list; *headerless tells which form it was.
MeshPart *read_model(const char *name, bool *headerless)
{
    *headerless = false;
    Stream *s = fs_open(name, "rb");
    if (!s)
        return nullptr;
    fs_limit(s, FS_MODEL_MAX_BYTES);

    int version = 0;
    if (fs_scanf(s, "QX%d", &version) != 1) {
        // No header: start again from the first byte. Gzip streams cannot
        // seek, so the file is opened anew.
        fs_close(s);
        s = fs_open(name, "rb");
        if (!s)
            return nullptr;
        fs_limit(s, FS_MODEL_MAX_BYTES);
        PartData d;
        // The counts must be read before read_part, which then skips its header. This form has a
        // single part, so a bad one fails the whole model, while a file with a header keeps the
        // parts that came before the bad one.
        if (fs_scanf(s, "%d %d", &d.vertex_count, &d.triangle_count) != 2 ||
            read_part(s, name, 1, false, 0, true, d) != PART_OK) {
            fs_close(s);
            return nullptr;
        }
        fs_close(s);
        *headerless = true;
        return part_from_data(d, name, nullptr);
    }

    int bones = 0;
    if (version == 2) {
        char bone_name[1024];
        // The word after the bone count has to be present but is only stepped over; 1023
        // characters and the closing zero fill the buffer exactly.
        if (fs_scanf(s, "%d %1023s", &bones, bone_name) != 2) {
            fs_close(s);
            return nullptr;
        }
        if (bones < 0 || bones > MAX_BONE) {
            msg_print("Warning: %d bones in '%.900s' (at most %d)", bones, name, MAX_BONE);
            fs_close(s);
            return nullptr;
        }
    } else if (version != 1) {
        fs_close(s);
        return nullptr;
    }

    // Parts are joined at the tail to keep file order, which model_draw depends on. If even the
    // first part cannot be read, the result is null.
    MeshPart *first = nullptr;
    MeshPart *last = nullptr;
    for (int number = 1;; number++) {
        PartData d;
        PartResult r = read_part(s, name, number, version == 2, bones, false, d);
        if (r != PART_OK)
            break;
        MeshPart *p = part_from_data(d, name, first ? first->name : nullptr);
        if (!first) {
            first = p;
        } else {
            last->next = p;
            // The first part's flag gathers those of all parts, so model_part_is_envmapped can
            // answer for the model without walking the list.
            first->env_mapped |= p->env_mapped;
        }
        last = p;
    }
    fs_close(s);
    return first;
}

// A list copies the array contents while it is compiled, so later writes to positions or uv do not
// show in it; only parts whose arrays stay fixed may come here. If no list name can be had,
// display_list stays 0 and the part is drawn from its arrays each time.
void compile_display_list(MeshPart *p)
{
    GLuint list = glGenLists(1);
    if (!list)
        return;
    glNewList(list, GL_COMPILE);
    model_draw_part_arrays(p);
    glEndList();
    p->display_list = list;
}

// ---------------------------------------------------------------------------
// Levels of detail

// A decimal number at the start of text (sign, digits, one '.'); 0 when
// there are no digits.
int parse_decimal(const char *text, double *out)
{
    // Stops at the first character that does not fit and ignores the rest, so a file name's tail
    // does no harm: "2.qx" gives 2, "-1.5.qx" gives -1.5. Without a digit, *out is left unwritten.
    const char *p = text;
    double sign = 1.0;
    if (*p == '+' || *p == '-') {
        if (*p == '-')
            sign = -1.0;
        p++;
    }
    double value = 0.0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10.0 + (*p++ - '0');
        digits++;
    }
    if (*p == '.') {
        p++;
        double scale = 0.1;
        while (*p >= '0' && *p <= '9') {
            value += (*p++ - '0') * scale;
            scale *= 0.1;
            digits++;
        }
    }
    if (!digits)
        return 0;
    *out = sign * value;
    return 1;
}

// Keeps the levels in rising lod_distance, which model_choose_lod needs because it stops at the
// first level too far away. The model itself stays at the head: adding 4 to model, 2, 8 gives
// model, 2, 4, 8.
void insert_level(MeshPart *model, MeshPart *level)
{
    MeshPart *at = model;
    while (at->lod_next && at->lod_next->lod_distance < level->lod_distance)
        at = at->lod_next;
    level->lod_next = at->lod_next;
    at->lod_next = level;
}

// Guards against one level being attached twice, as when the file list holds both the plain and
// the ".gz" form, which come to the same name once the ending is cut.
int chain_has(const MeshPart *model, const char *name)
{
    for (const MeshPart *m = model; m; m = m->lod_next)
        if (strcmp(m->name, name) == 0)
            return 1;
    return 0;
}

// For "@bikes/a.qx" the stem is "bikes/a_lod"; a listed "bikes/a_lod3.qx.gz" then gives number 3,
// the name "@bikes/a_lod3.qx" and the distance 2^3 = 8. The listed names are compared without the
// '@', so it is taken off here and put back for loading.
void attach_levels(MeshPart *model, const char *name)
{
    std::string stem(name + 1);
    size_t slash = stem.rfind('/');
    size_t dot = stem.rfind('.');
    // A dot before the last slash belongs to a directory and must not be cut off as an ending.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        stem.erase(dot);
    stem += "_lod";

    const char *const *names = fs_list_names();
    if (!names)
        return;
    for (; *names; names++) {
        const char *n = *names;
        if (strncmp(n, stem.c_str(), stem.size()) != 0)
            continue;
        double level_number;
        if (!parse_decimal(n + stem.size(), &level_number))
            continue;
        std::string level_name = std::string("@") + n;
        if (level_name.size() > 3 && level_name.compare(level_name.size() - 3, 3, ".gz") == 0)
            level_name.erase(level_name.size() - 3);
        if (chain_has(model, level_name.c_str()))
            continue;
        // Loaded directly and not through model_get, so the level never enters the cache: the
        // chain alone owns it, and it is freed together with its model.
        MeshPart *level = model_load_qx(level_name.c_str());
        if (!level)
            continue;
        level->lod_distance = (float)pow(2.0, level_number);
        insert_level(model, level);
    }
}

// ---------------------------------------------------------------------------
// Drawing

void set_material(GLenum what, float r, float g, float b, float a)
{
    const GLfloat c[4] = {r, g, b, a};
    glMaterialfv(GL_FRONT_AND_BACK, what, c);
}

void draw_part_geometry(const MeshPart *p)
{
    // Counted on every draw, also when a display list does the work, so the totals do not depend
    // on the drawing path.
    model_vertices_drawn += p->vertex_count;
    model_triangles_drawn += p->triangle_count;
    if (p->display_list)
        glCallList(p->display_list);
    else if (runtime_settings.novertexarrays)
        model_draw_part_immediate(p);
    else
        model_draw_part_arrays(p);
}

void skin_if_needed(MeshPart *p, const float *bone_c, const float *bone_t, const float *bone_r,
                    int bone_count)
{
    // With shaders on, the pose goes through shader_set_bones and the arrays stay in the rest
    // pose. When the bone counts differ, the part is not skinned and shows whatever pose was last
    // written to its arrays.
    if (bone_count > 0 && !runtime_settings.shaders_on && p->bone_weights &&
        p->bone_count == bone_count && bone_c && bone_t && bone_r)
        model_skin_part_cpu(p, bone_c, bone_t, bone_r);
}

void draw_lit_part(MeshPart *p, const float *bone_c, const float *bone_t, const float *bone_r,
                   int bone_count)
{
    // An unlit part shows its own colour whatever the light direction: the colour becomes the
    // ambient term of light 0, while the scene's ambient light and the diffuse and specular
    // materials go black.
    bool unlit = p->shininess == MODEL_SHININESS_UNLIT;
    GLfloat saved_model_ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    GLfloat saved_light_ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (unlit) {
        // The lighting in force (the track's ambient colours) comes back
        // after the part.
        glGetFloatv(GL_LIGHT_MODEL_AMBIENT, saved_model_ambient);
        glGetLightfv(GL_LIGHT0, GL_AMBIENT, saved_light_ambient);
        const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
        glLightfv(GL_LIGHT0, GL_AMBIENT, p->colour);
        set_material(GL_DIFFUSE, 0.0f, 0.0f, 0.0f, 1.0f);
        set_material(GL_SPECULAR, 0.0f, 0.0f, 0.0f, 1.0f);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1.0f);
    } else {
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, p->colour);
        // OpenGL rejects a negative exponent, and 0 would spread the highlight over the whole lit
        // side, so the value is held at 0.125 or above.
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, p->shininess < 0.125f ? 0.125f : p->shininess);
    }
    skin_if_needed(p, bone_c, bone_t, bone_r, bone_count);
    draw_part_geometry(p);
    if (unlit) {
        saved_model_ambient[3] = 1.0f;
        saved_light_ambient[3] = 1.0f;
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, saved_model_ambient);
        glLightfv(GL_LIGHT0, GL_AMBIENT, saved_light_ambient);
        // Lit parts do not set the diffuse material and count on finding it white. Specular and
        // shininess need no restoring, as both branches above set them for each part.
        set_material(GL_DIFFUSE, 1.0f, 1.0f, 1.0f, 1.0f);
    }
}

bool multitexture_units(int units)
{
    return runtime_settings.shaders_on && gl_procs.glClientActiveTextureARB &&
           gl_texture_units >= units;
}

void normalise3(float *v)
{
    // A zero vector is left as it is instead of being divided by 0.
    float len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

void free_model(MeshPart *model)
{
    // The levels go first, because the link to them lies in the block that model_free_parts
    // releases.
    model_free_lods(model->lod_next);
    model->lod_next = nullptr;
    model_free_parts(model);
}

}  // namespace

// ---------------------------------------------------------------------------

MeshPart *model_read_qx(const char *name)
{
    // Makes no OpenGL call, so it works without a context; model_load_qx differs in compiling
    // display lists and needs one.
    bool headerless;
    MeshPart *model = read_model(name, &headerless);
    for (MeshPart *p = model; p; p = p->next)
        model_compute_tangents(p);
    return model;
}

MeshPart *model_load_qx(const char *name)
{
    bool headerless;
    MeshPart *model = read_model(name, &headerless);
    for (MeshPart *p = model; p; p = p->next) {
        model_compute_tangents(p);
        // With shaders on, no draw call rewrites the arrays, so each part gets a list. Without
        // them, a skinned part gets new positions with each pose and an environment-mapped one new
        // uv with each view, and a list would freeze both. The choice is made once, at load, from
        // the setting in force then.
        if (headerless || runtime_settings.shaders_on ||
            (!p->bone_weights && p->shininess >= 0.0f))
            compile_display_list(p);
    }
    return model;
}

void model_compute_tangents(MeshPart *part)
{
    int v = part->vertex_count;
    float *tan = part->tangents;
    // Cleared first because the triangles below add into it. Only the first v entries are used, so
    // for a skinned part this has to run before any skinning, while they still equal the rest
    // pose.
    memset(tan, 0, 3 * (size_t)v * sizeof(float));
    const float *pos = part->positions;
    const float *uv = part->uv;
    for (int i = 0; i < part->triangle_count; i++) {
        const int *tri = part->triangles + 3 * i;
        const float *p0 = pos + 3 * tri[0];
        const float *p1 = pos + 3 * tri[1];
        const float *p2 = pos + 3 * tri[2];
        const float *t0 = uv + 2 * tri[0];
        const float *t1 = uv + 2 * tri[1];
        const float *t2 = uv + 2 * tri[2];
        float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1];
        float du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        // Solves e1 = du1 t + dv1 b and e2 = du2 t + dv2 b for t, the direction in which u grows,
        // and b, that in which v grows. Edges (2,0,0) and (0,1,0) with texture steps (1,0) and
        // (0,1) give det 1, t = (2,0,0) and b = (0,1,0).
        float det = du1 * dv2 - du2 * dv1;
        float t[3];
        if (fabsf(det) >= TANGENT_EPSILON) {
            float b[3];
            for (int k = 0; k < 3; k++) {
                t[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
                b[k] = (e2[k] * du1 - e1[k] * du2) / det;
            }
            float txb[3] = {t[1] * b[2] - t[2] * b[1], t[2] * b[0] - t[0] * b[2],
                            t[0] * b[1] - t[1] * b[0]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
            // Mirrored texture coordinates turn t x b against the face normal, and t is then
            // reversed. In the example above with a first texture step of (-1,0), det is -1, t is
            // (-2,0,0), the dot product is -4 and t ends as (2,0,0).
            if (txb[0] * n[0] + txb[1] * n[1] + txb[2] * n[2] <= 0.0f)
                for (int k = 0; k < 3; k++)
                    t[k] = -t[k];
        } else {
            // No usable texture direction: the longer edge stands in, at a tiny length. It barely
            // moves a vertex shared with a proper triangle, yet still normalises to a unit vector
            // where nothing else contributes. If all three corners coincide, +x is taken.
            float l1 = sqrtf(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
            float l2 = sqrtf(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
            const float *e = l1 > l2 ? e1 : e2;
            float l = l1 > l2 ? l1 : l2;
            if (l > 0.0f) {
                for (int k = 0; k < 3; k++)
                    t[k] = e[k] / l * TANGENT_EPSILON;
            } else {
                t[0] = TANGENT_EPSILON;
                t[1] = t[2] = 0.0f;
            }
        }
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++)
                tan[3 * tri[c] + k] += t[k];
    }
    for (int i = 0; i < v; i++)
        normalise3(tan + 3 * i);
    // The rest half needs the finished tangents too, since skinning starts from them.
    if (part->bone_weights && v)
        memcpy(tan + 3 * v, tan, 3 * (size_t)v * sizeof(float));
}

void model_skin_part_cpu(MeshPart *part, const float *bone_c, const float *bone_t,
                         const float *bone_r)
{
    int v = part->vertex_count;
    if (!part->bone_weights)
        return;
    // Reads the rest half and writes the first half, so every call starts afresh and poses do not
    // build up over frames.
    const float *rest_pos = part->positions + 3 * v;
    const float *rest_nrm = part->normals + 3 * v;
    const float *rest_tan = part->tangents + 3 * v;
    for (int i = 0; i < v; i++) {
        float pos[3] = {0, 0, 0}, nrm[3] = {0, 0, 0}, tan[3] = {0, 0, 0};
        const float *rp = rest_pos + 3 * i;
        const float *rn = rest_nrm + 3 * i;
        const float *rt = rest_tan + 3 * i;
        for (int k = 0; k < 4; k++) {
            float w = part->bone_weights[4 * i + k];
            if (!(w > 0.0f))
                continue;
            int b = part->bone_indices[4 * i + k];
            const float *c = bone_c + 3 * b;
            const float *t = bone_t + 3 * b;
            const float *r = bone_r + 9 * b;
            // The rest position relative to the bone's rest centre c is turned by r and moved to
            // the bone's present place t. With no rotation, c = (0,1,0) and t = (5,1,0), the point
            // (0,2,0) goes to (5,2,0). Normals and tangents are directions, so they are turned but
            // not moved.
            float d[3] = {rp[0] - c[0], rp[1] - c[1], rp[2] - c[2]};
            for (int j = 0; j < 3; j++) {
                pos[j] += w * (t[j] + d[0] * r[j] + d[1] * r[3 + j] + d[2] * r[6 + j]);
                nrm[j] += w * (rn[0] * r[j] + rn[1] * r[3 + j] + rn[2] * r[6 + j]);
                tan[j] += w * (rt[0] * r[j] + rt[1] * r[3 + j] + rt[2] * r[6 + j]);
            }
        }
        // A weighted mix of unit vectors turned by different bones comes out shorter than 1, so
        // the length is restored.
        normalise3(nrm);
        normalise3(tan);
        memcpy(part->positions + 3 * i, pos, sizeof pos);
        memcpy(part->normals + 3 * i, nrm, sizeof nrm);
        memcpy(part->tangents + 3 * i, tan, sizeof tan);
    }
}

void model_envmap_coords(MeshPart *part, const float eye[3], const float position[3],
                         const float rotation[9])
{
    const float *rot = rotation;
    float e[3] = {position[0] - eye[0], position[1] - eye[1], position[2] - eye[2]};
    // The eye-to-object offset in the object's frame.
    float eo[3];
    // Applies the transpose of rotation, which undoes it only because a rotation matrix is
    // orthonormal; a scaled matrix would give wrong reflections.
    for (int j = 0; j < 3; j++)
        eo[j] = e[0] * rot[j] + e[1] * rot[3 + j] + e[2] * rot[6 + j];
    for (int i = 0; i < part->vertex_count; i++) {
        const float *p = part->positions + 3 * i;
        const float *n = part->normals + 3 * i;
        float q[3] = {p[0] + eo[0], p[1] + eo[1], p[2] + eo[2]};
        float nq = n[0] * q[0] + n[1] * q[1] + n[2] * q[2];
        // Mirrors the line of sight at the surface, which needs a unit normal: q = (1,-1,0) on n =
        // (0,1,0) has nq = -1 and leaves as (1,1,0).
        float r[3] = {q[0] - 2.0f * nq * n[0], q[1] - 2.0f * nq * n[1], q[2] - 2.0f * nq * n[2]};
        float w[3];
        // Turned back to world axes, so the reflected surroundings stand still while the object
        // rotates.
        for (int k = 0; k < 3; k++)
            w[k] = rot[3 * k] * r[0] + rot[3 * k + 1] * r[1] + rot[3 * k + 2] * r[2];
        // Guards: an eye on the surface gives no direction (take straight
        // up), rounding can push |y| past 1, and straight up or down has no
        // horizontal direction (any one will do; take +x).
        float len = sqrtf(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (len > 1e-30f) {
            w[0] /= len;
            w[1] /= len;
            w[2] /= len;
        } else {
            w[0] = 0.0f;
            w[1] = 1.0f;
            w[2] = 0.0f;
        }
        float y = w[1] > 1.0f ? 1.0f : (w[1] < -1.0f ? -1.0f : w[1]);
        float a = acosf(y);
        float h = sqrtf(w[0] * w[0] + w[2] * w[2]);
        float x = 1.0f, z = 0.0f;
        if (h > 1e-30f) {
            x = w[0] / h;
            z = w[2] / h;
        }
        // The distance from the texture's centre grows with the angle a from straight up: up lands
        // on (0.5, 0.5), level along +x has a = pi/2 and lands on u = 0.75, and straight down
        // reaches the rim at u = 1. This overwrites the coordinates read from the file.
        part->uv[2 * i] = 0.5f + x * a / TWO_PI;
        part->uv[2 * i + 1] = 0.5f + z * a / TWO_PI;
    }
}

MeshPart *model_choose_lod(MeshPart *model, const float position[3])
{
    if (!model || !position)
        return model;
    float dx = view_camera.position[0] - position[0];
    float dy = view_camera.position[1] - position[1];
    float dz = view_camera.position[2] - position[2];
    float r = sqrtf(dx * dx + dy * dy + dz * dz);
    float sr = runtime_settings.lod_scale * r;
    MeshPart *m = model;
    while (m->lod_next) {
        // With lod_scale 1 and lod_bias 0, levels at 4 and 8 and a viewer 5 away, 25 >= 16 takes
        // the first and 25 < 64 stops before the second. A distance that the bias brings to 0 or
        // below is taken outright, because squaring would lose its sign.
        float d = m->lod_next->lod_distance - runtime_settings.lod_bias;
        if (!(d <= 0.0f || sr * sr >= d * d))
            break;
        m = m->lod_next;
    }
    return m;
}

MeshPart *model_get(const char *name)
{
    if (!name)
        return nullptr;
    if (!model_cache_ready) {
        util_array_init(&model_cache, sizeof(MeshPart *));
        model_cache_ready = true;
    }
    for (int i = 0; i < model_cache.count; i++) {
        MeshPart *m = *cache_slot(i);
        bool exact = strcmp(m->name, name) == 0;
        // A name differing only in case shares the model already loaded, so the cache never holds
        // two such entries.
        if (exact || names_equal_nocase(m->name, name)) {
            if (!exact)
                msg_print("Warning: case mismatch on '%.900s'", name);
            // Renewing the stamp on a hit is what keeps a model in use through the next
            // collection.
            m->generation = model_generation;
            return m;
        }
    }
    MeshPart *model = model_load_qx(name);
    // A failure is not remembered; the next request for the name tries the file again.
    if (!model)
        return nullptr;
    model->generation = model_generation;
    util_array_append(&model_cache, &model);
    if (name[0] == '@')
        attach_levels(model, name);
    return model;
}

void model_draw(MeshPart *model, const float *eye, const float *position, const float *rotation,
                const float *bone_c, const float *bone_t, const float *bone_r, int bone_count)
{
    if (!model)
        return;
    MeshPart *level = model_choose_lod(model, position);
    shader_set_bones(bone_count, bone_c, bone_t, bone_r);
    for (MeshPart *p = level; p; p = p->next) {
        // The walk ends at the first environment-mapped part, so a file's lit parts have to come
        // before it to be drawn here.
        if (p->shininess == MODEL_SHININESS_ENVMAP)
            break;
        draw_lit_part(p, bone_c, bone_t, bone_r, bone_count);
    }
}

void model_draw_static(MeshPart *model, const float *eye, const float *position,
                       const float *rotation)
{
    model_draw(model, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}

void model_draw_envmap(MeshPart *model, const float *eye, const float *position,
                       const float *rotation, const float *bone_c, const float *bone_t,
                       const float *bone_r, int bone_count)
{
    if (!model)
        return;
    MeshPart *level = model_choose_lod(model, position);
    shader_set_bones(bone_count, bone_c, bone_t, bone_r);
    for (MeshPart *p = level; p; p = p->next) {
        if (p->shininess != MODEL_SHININESS_ENVMAP)
            continue;
        // Skinned first, so the reflection follows this pose (the arrays are
        // shared by every rider drawing the model).
        skin_if_needed(p, bone_c, bone_t, bone_r, bone_count);
        if (!runtime_settings.shaders_on && eye && position && rotation)
            model_envmap_coords(p, eye, position, rotation);
        // Brightness scales the colour: 0.5 at brightness 0.8 is drawn as 0.4.
        float br = p->colour[3];
        glColor4f(p->colour[0] * br, p->colour[1] * br, p->colour[2] * br, 1.0f);
        draw_part_geometry(p);
    }
}

void model_draw_envmap_static(MeshPart *model, const float *eye, const float *position,
                              const float *rotation)
{
    model_draw_envmap(model, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}

void model_draw_part_arrays(const MeshPart *p)
{
    // Expects texture unit 0 to be the active client unit, since the plain uv array is set without
    // selecting one.
    if (!p->triangle_count)
        return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, p->positions);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, p->normals);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, p->uv);
    // The shader inputs travel as extra texture coordinates: tangents on unit 1, bone weights on
    // 2, bone indices on 3. Bones ask for 4 units, so bones being set implies that tangents is set
    // too.
    bool tangents = multitexture_units(2);
    bool bones = p->bone_weights && multitexture_units(4);
    if (tangents) {
        gl_procs.glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, p->tangents);
    }
    if (bones) {
        gl_procs.glClientActiveTextureARB(GL_TEXTURE2_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(4, GL_FLOAT, 0, p->bone_weights);
        gl_procs.glClientActiveTextureARB(GL_TEXTURE3_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(4, GL_INT, 0, p->bone_indices);
    }
    glDrawElements(GL_TRIANGLES, 3 * p->triangle_count, GL_UNSIGNED_INT, p->triangles);
    // Undone from the last unit backwards: unit 3 is still selected here, then 2, then 1. Ending
    // on unit 0 makes the final disable hit the plain uv array and leaves later glTexCoordPointer
    // calls on the unit they expect.
    if (bones) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl_procs.glClientActiveTextureARB(GL_TEXTURE2_ARB);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    if (tangents) {
        gl_procs.glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl_procs.glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void model_draw_part_immediate(const MeshPart *p)
{
    bool tangents = runtime_settings.shaders_on && gl_procs.glMultiTexCoord3fvARB;
    bool bones = tangents && p->bone_weights && gl_procs.glMultiTexCoord4fvARB &&
                 gl_procs.glMultiTexCoord4ivARB;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 3 * p->triangle_count; i++) {
        int v = p->triangles[i];
        if (tangents)
            gl_procs.glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, p->tangents + 3 * v);
        if (bones) {
            gl_procs.glMultiTexCoord4fvARB(GL_TEXTURE2_ARB, p->bone_weights + 4 * v);
            gl_procs.glMultiTexCoord4ivARB(GL_TEXTURE3_ARB, p->bone_indices + 4 * v);
        }
        glNormal3fv(p->normals + 3 * v);
        glTexCoord2fv(p->uv + 2 * v);
        // The position has to come last: glVertex emits the vertex with the normal and texture
        // coordinates current at that moment.
        glVertex3fv(p->positions + 3 * v);
    }
    glEnd();
}

void model_draw_part_wire(const MeshPart *part)
{
    for (int i = 0; i < part->triangle_count; i++) {
        const int *tri = part->triangles + 3 * i;
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < 3; k++)
            glVertex3fv(part->positions + 3 * tri[k]);
        glEnd();
    }
}

int model_part_is_envmapped(const MeshPart *model)
{
    // Expects the first part of a model, the one that carries the gathered flag.
    return model && runtime_settings.reflections && model->env_mapped;
}

const char *model_part_name(const MeshPart *part)
{
    // Points into the model's own block and must not be used after the model is freed.
    return part ? part->name : nullptr;
}

// One block of count 3-vectors of a mesh2, comma-separated.
static void write_pov_vectors(Stream *stream, const char *block, const float *vectors, int count)
{
    fs_printf(stream, "\t%s {\n\t\t%d\n", block, count);
    for (int i = 0; i < count; i++) {
        const float *p = vectors + 3 * i;
        fs_printf(stream, "\t\t<%f,%f,%f>%s\n", p[0], p[1], p[2], i + 1 < count ? "," : "");
    }
    fs_printf(stream, "\t}\n");
}

void model_write_pov_mesh2(const MeshPart *part, Stream *stream)
{
    int v = part->vertex_count;
    int t = part->triangle_count;
    // Writes the first v positions and normals, so a part skinned on the CPU is exported in the
    // pose it was last given.
    fs_printf(stream, "mesh2 {\n");
    write_pov_vectors(stream, "vertex_vectors", part->positions, v);
    write_pov_vectors(stream, "normal_vectors", part->normals, v);
    fs_printf(stream, "\tuv_vectors {\n\t\t%d\n", v);
    for (int i = 0; i < v; i++) {
        const float *uv = part->uv + 2 * i;
        fs_printf(stream, "\t\t<%f,%f>%s\n", uv[0], uv[1], i + 1 < v ? "," : "");
    }
    fs_printf(stream, "\t}\n");
    // No separate normal or uv indices are written; POV-Ray then uses these for both, which fits
    // because all three lists run in vertex order.
    fs_printf(stream, "\tface_indices {\n\t\t%d\n", t);
    for (int i = 0; i < t; i++) {
        const int *tri = part->triangles + 3 * i;
        fs_printf(stream, "\t\t<%d,%d,%d>%s\n", tri[0], tri[1], tri[2], i + 1 < t ? "," : "");
    }
    fs_printf(stream, "\t}\n");
    fs_printf(stream, "}\n");
}

void model_free_parts(MeshPart *parts)
{
    // Later parts point at the name in the first part's block; nothing
    // reads it while the list is freed.
    while (parts) {
        MeshPart *next = parts->next;
        // Needs the OpenGL context that the list was made in, so models with lists must be freed
        // before it goes.
        if (parts->display_list)
            glDeleteLists(parts->display_list, 1);
        free(parts);
        parts = next;
    }
}

void model_free_lods(MeshPart *chain)
{
    while (chain) {
        MeshPart *next = chain->lod_next;
        model_free_parts(chain);
        chain = next;
    }
}

void model_collect_garbage(void)
{
    if (!model_cache_ready)
        return;
    // The GL context is still current here: display lists are deleted with
    // their models.
    for (int i = model_cache.count - 1; i >= 0; i--) {
        // Walking down from the end lets the memmove below close the gap without skipping an
        // entry: what slides into slot i has already been looked at.
        MeshPart *m = *cache_slot(i);
        // A model stamped while model_generation was 0 is kept for good, unless a later model_get
        // gives it a newer stamp.
        if (m->generation == 0 || m->generation == model_generation)
            continue;
        if (runtime_settings.verbose)
            qwil_log("deleting model %.900s\n", m->name);
        // Frees the levels as well, so any pointer to this model or to a level picked from it is
        // dead from here on.
        free_model(m);
        memmove(cache_slot(i), cache_slot(i + 1),
                (size_t)(model_cache.count - i - 1) * sizeof(MeshPart *));
        model_cache.count--;
    }
}
