// Track objects: adding and seating statues and start gates, their
// normal and specular maps, the "statues" file, the object grid and the
// drawing passes.
#include "world/track_objects.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <GL/gl.h>

#include "core/files.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/shape.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_state.h"

// Keeps the track's objects in one shared array, track_world.track_objects, from loading to
// drawing. Adding an object fetches its assets through replaceable loaders, seats it on the
// terrain and appends it, so the terrain has to be loaded first for the heights to be right. The
// grid is filled separately and holds array indices, so it must be rebuilt when those indices
// change. Drawing walks the array twice, first lit, then for reflections, and can update the
// rotation of objects that face the viewer.
static TrackAssetLoaders asset_loaders = {tex_load, model_get};

// Fills each slot on its own, so neither pointer is ever null and the two wrappers below can call
// without a check.
void track_set_asset_loaders(const TrackAssetLoaders *loaders)
{
    asset_loaders.texture = loaders && loaders->texture ? loaders->texture : tex_load;
    asset_loaders.model = loaders && loaders->model ? loaders->model : model_get;
}

unsigned int track_load_texture(const char *name)
{
    return asset_loaders.texture(name);
}

MeshPart *track_load_model(const char *name)
{
    return asset_loaders.model(name);
}

// The %1023s fields in track_read_statues are one less than this, leaving room for the terminator;
// change both together.
enum { NAME_CHARS = 1024 };

// An element_size of 0 marks an array not yet set up; util_array_append needs the size before the
// first object goes in.
static void ensure_objects(void)
{
    if (!track_world.track_objects.element_size)
        util_array_init(&track_world.track_objects, (int)sizeof(TrackObject));
}

// The pointer leads into the array's storage, so don't hold it across track_add_statue, which may
// make the array grow.
static TrackObject *object_at(int i)
{
    return (TrackObject *)util_array_at(&track_world.track_objects, i);
}

// ---------------------------------------------------------------- textures

unsigned int track_load_tex_variant(const char *name, const char *tail, const char *replacement)
{
    char *variant = util_replace_suffix(name, tail, replacement);
    if (!variant)
        return 0;
    // The loader gets a temporary name, freed right after the call; a name without the tail never
    // reaches the loader.
    unsigned int id = track_load_texture(variant);
    free(variant);
    return id;
}

static int ends_with(const char *text, const char *tail)
{
    size_t tl = strlen(text), sl = strlen(tail);
    return sl <= tl && memcmp(text + tl - sl, tail, sl) == 0;
}

// Tries name with everything from its last `mark` replaced by kind + each
// ending in turn.
static unsigned int try_endings(const char *name, char mark, const char *kind, const char *middle)
{
    // Points into name itself, so it is by construction the tail that track_load_tex_variant has
    // to match.
    const char *from = strrchr(name, mark);
    if (!from)
        return 0;
    // The order is the priority: the first ending that loads wins, so a .seq hides a .png of the
    // same stem.
    static const char *const endings[] = {".seq", ".png", ".ppm"};
    // The longest text built here is like "_norm-repeat.png", 16 characters; a much longer kind
    // would be cut off by snprintf.
    char replacement[64];
    for (const char *ending : endings) {
        snprintf(replacement, sizeof replacement, "%s%s%s", kind, middle, ending);
        if (unsigned int id = track_load_tex_variant(name, from, replacement))
            return id;
    }
    return 0;
}

// Tries the texture's own name first and the model's only when that finds nothing. For kind
// "_norm", "rock.png" leads to "rock_norm.seq", "rock_norm.png" and "rock_norm.ppm".
unsigned int track_find_texture_map(const char *texture_name, const char *model_name,
                                    const char *kind)
{
    unsigned int id;
    // The kind goes in front of "-repeat", not behind it: "rock-repeat.png" becomes
    // "rock_norm-repeat.seq" and so on. That is why the cut is made at the last '-' here.
    if (ends_with(texture_name, "-repeat.png") || ends_with(texture_name, "-repeat.ppm") ||
        ends_with(texture_name, "-repeat.seq")) {
        id = try_endings(texture_name, '-', kind, "-repeat");
    } else {
        // A texture name without a dot ends the whole search; the model's name is not tried
        // either.
        if (!strrchr(texture_name, '.'))
            return 0;
        id = try_endings(texture_name, '.', kind, "");
    }
    if (!id && model_name)
        id = try_endings(model_name, '.', kind, "");
    return id;
}

// The maps found while held, by texture, model and kind: a search that
// finds nothing asks the loader for a dozen names, each a walk through
// the data folders for a missing file.
struct FoundMap {
    std::string texture, model, kind;
    // Tells a missing model name from an empty one, since both are stored as "" in model.
    bool has_model;
    unsigned int id;
};
static std::vector<FoundMap> found_maps;
// Depth of nested holds; found_maps is used only while this is above 0.
static int found_map_holds;

void track_hold_found_maps(void)
{
    found_map_holds++;
}

void track_release_found_maps(void)
{
    // Only the outermost release empties the list, so later loads search the files afresh. A
    // release without a hold changes nothing.
    if (found_map_holds > 0 && --found_map_holds == 0)
        found_maps.clear();
}

static unsigned int find_texture_map_once(const char *texture_name, const char *model_name,
                                          const char *kind)
{
    if (found_map_holds == 0)
        return track_find_texture_map(texture_name, model_name, kind);
    for (const FoundMap &m : found_maps)
        if (m.kind == kind && m.texture == texture_name && m.has_model == (model_name != NULL) &&
            (!model_name || m.model == model_name))
            return m.id;
    // A result of 0 is stored too; the failed searches are the costly ones and must not be
    // repeated for each statue.
    unsigned int id = track_find_texture_map(texture_name, model_name, kind);
    found_maps.push_back(
        {texture_name, model_name ? model_name : "", kind, model_name != NULL, id});
    return id;
}

// ---------------------------------------------------------------- placing

void track_object_matrix(float rotation[3][3], float x, float z, float angle)
{
    // Facing objects start with the identity; track_draw_object turns them once the camera is far
    // enough away.
    if (angle >= TRACK_FACING_ANGLE) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                rotation[i][j] = i == j ? 1.0f : 0.0f;
        return;
    }
    float side0[3] = {cosf(angle), 0.0f, -sinf(angle)};
    float up[3] = {0.0f, 1.0f, 0.0f};
    // Above minus two pi the object leans with the ground; at or below it the yaw still applies
    // but up stays vertical.
    if (angle > -2.0f * 3.14159265358979f) {
        float h = track_ground_height(x, z);
        // The normal comes from height differences one unit away along x and z. Ground climbing 1
        // per unit of x gives (-1, 1, 0), then about (-0.71, 0.71, 0). The middle part is 1 before
        // scaling, so the length cannot be 0.
        up[0] = h - track_ground_height(x + 1.0f, z);
        up[2] = h - track_ground_height(x, z + 1.0f);
        float l = sqrtf(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
        for (float &v : up)
            v /= l;
    }
    // side0 is level and so not square to a leaning up. Crossing it with up gives fwd, and
    // crossing up with fwd gives a side that lies in the slope. On the slope above with angle 0,
    // side becomes about (0.71, 0.71, 0) and fwd (0, 0, 1).
    float fwd[3] = {side0[1] * up[2] - side0[2] * up[1], side0[2] * up[0] - side0[0] * up[2],
                    side0[0] * up[1] - side0[1] * up[0]};
    float l = sqrtf(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    if (l > 0.0f)
        for (float &v : fwd)
            v /= l;
    float side[3] = {up[1] * fwd[2] - up[2] * fwd[1], up[2] * fwd[0] - up[0] * fwd[2],
                     up[0] * fwd[1] - up[1] * fwd[0]};
    // The axes go in as columns, so that rotation times a local vector gives the world vector.
    for (int i = 0; i < 3; i++) {
        rotation[i][0] = side[i];
        rotation[i][1] = up[i];
        rotation[i][2] = fwd[i];
    }
}

void track_place_object(TrackObject *object)
{
    object->y = track_ground_height(object->x, object->z) + object->height_above_ground;
    track_object_matrix(object->rotation, object->x, object->z, object->angle);
}

int track_add_statue(float x, float height_above_ground, float z, float angle,
                     const char *model_name, const char *texture_name, const char *shape_name)
{
    ensure_objects();
    TrackObject o;
    memset(&o, 0, sizeof o);
    // The angle doubles as a distance for facing objects: 4.0 gives 2^4 = 16 units. Any other
    // object gets 0, which track_draw_object reads as never facing.
    o.face_distance = angle >= TRACK_FACING_ANGLE ? powf(2.0f, angle) : 0.0f;
    o.model_name = model_name ? util_intern(model_name) : NULL;
    o.texture_name = texture_name ? util_intern(texture_name) : NULL;
    o.shape_name = shape_name ? util_intern(shape_name) : NULL;

    if (model_name)
        o.model = track_load_model(model_name);
    // Without a model the texture is not loaded, as nothing would be drawn with it; its name is
    // still kept for saving.
    if (o.model && texture_name) {
        o.texture = track_load_texture(texture_name);
        // The maps are looked up only here, so an object added with shaders off keeps 0 for both.
        if (runtime_settings.shaders_on) {
            o.normal_map = find_texture_map_once(texture_name, model_name, "_norm");
            o.specular_map = find_texture_map_once(texture_name, model_name, "_spec");
        }
    }
    if (shape_name) {
        o.shape = coll_shape_instance(shape_name);
        // The object is added all the same, without collision, and shape_name keeps the name for
        // the next save.
        if (!o.shape)
            msg_print("Warning: missing shape file %.900s", shape_name);
    }
    o.x = x;
    o.z = z;
    o.height_above_ground = height_above_ground;
    o.angle = angle;
    o.last_contact_tick = 0;
    track_place_object(&o);

    // An unchanged count is the sign that the append failed. The shape instance then has no owner
    // in the array and has to be freed here.
    int before = track_world.track_objects.count;
    util_array_append(&track_world.track_objects, &o);
    if (track_world.track_objects.count == before)
        coll_shape_instance_free(o.shape);
    return track_world.track_objects.count - 1;
}

void track_objects_free(void)
{
    // The instances go first, because the array holds the only pointers to them that are kept
    // here.
    for (int i = 0; i < track_world.track_objects.count; i++)
        coll_shape_instance_free(object_at(i)->shape);
    util_array_free(&track_world.track_objects);
    track_world.track_first_statue = 0;
}

// ---------------------------------------------------------------- statues file

// "null" for none; a name that would leave the data folders reads as none
// too (with a message).
static const char *name_or_null(const char *name)
{
    // The result is NULL or the caller's own buffer, valid until the next record is read;
    // track_add_statue interns what it keeps.
    if (strcmp(name, "null") == 0)
        return NULL;
    if (!fs_asset_name_ok(name)) {
        msg_print("Warning: statue asset outside the data folders: '%.900s'", name);
        return NULL;
    }
    return name;
}

void track_read_statues(Stream *stream)
{
    if (!stream)
        return;
    fs_limit(stream, FS_LIST_MAX_BYTES);  // a list, even when compressed
    float x, h, z, angle;
    char model[NAME_CHARS], texture[NAME_CHARS], shape[NAME_CHARS];
    track_hold_found_maps();
    // All seven fields must match, so the first malformed or cut-off record ends the reading;
    // statues added before it stay.
    while (fs_scanf(stream, " [ %f %f %f ] %f %1023s %1023s %1023s ", &x, &h, &z, &angle, model,
                    texture, shape) == 7) {
        // One at a time: the checks may print.
        const char *model_name = name_or_null(model);
        const char *texture_name = name_or_null(texture);
        const char *shape_name = name_or_null(shape);
        track_add_statue(x, h, z, angle, model_name, texture_name, shape_name);
    }
    track_release_found_maps();
}

int track_save_statues(void)
{
    Stream *s = track_create_file("statues");
    if (!s)
        return 0;
    // Objects below track_first_statue are left out of the file; a negative value counts as 0.
    int first = track_world.track_first_statue < 0 ? 0 : track_world.track_first_statue;
    for (int i = first; i < track_world.track_objects.count; i++) {
        const TrackObject *o = object_at(i);
        const char *model = o->model ? model_part_name(o->model) : NULL;
        const char *texture = o->texture ? tex_name_of(o->texture) : NULL;
        const char *shape = o->shape ? coll_shape_name(o->shape) : NULL;
        // The loaded asset's name comes first. The name given at creation steps in when the asset
        // is absent, so a missing file does not turn the entry into "null".
        if (!model)
            model = o->model_name;
        if (!texture)
            texture = o->texture_name;
        if (!shape)
            shape = o->shape_name;
        // Height sits between x and z, and the field order must match the fs_scanf in
        // track_read_statues.
        fs_printf(s, "[%f %f %f] %f %s %s %s\n", o->x, o->height_above_ground, o->z, o->angle,
                  model ? model : "null", texture ? texture : "null", shape ? shape : "null");
    }
    fs_close(s);
    return 1;
}

// ---------------------------------------------------------------- grid

int track_grid_cell(float p, float extent)
{
    // Written as a negation so that a NaN extent also ends here, before the division.
    if (!(extent > 0.0f))
        return 0;
    // The eight cells cover only the middle three quarters of the field, from 0.125 to 0.875 of
    // the extent; the clamps put anything outside into the border cells. With extent 1024 a cell
    // is 96 wide: p = 300 gives 1.79, so cell 1, and p = 1000 gives 9.08, so cell 7.
    float v = floorf(((p / extent) - 0.125f) * (4.0f / 3.0f) * 8.0f);
    if (!(v >= 0.0f))  // also NaN
        return 0;
    if (v > (float)(TRACK_GRID_CELLS - 1))
        return TRACK_GRID_CELLS - 1;
    return (int)v;
}

static void ensure_grid(void)
{
    for (auto &row : track_world.track_object_grid)
        for (DynArray &cell : row)
            if (!cell.element_size)
                util_array_init(&cell, (int)sizeof(int));
}

void track_grid_add_object(int index)
{
    if (index < 0 || index >= track_world.track_objects.count)
        return;
    // An object without a shape never enters the grid. One with a shape needs active_terrain set,
    // as its extent is read below.
    const TrackObject *o = object_at(index);
    if (!o->shape)
        return;
    ensure_grid();
    float e = track_world.active_terrain->extent;
    float r = coll_shape_radius(o->shape);
    // The index goes into every cell that the square around the shape's radius touches, so a
    // search over several cells can meet it twice. With extent 1024, x = 220 and radius 10 reach
    // from 210 to 230, across the border at 224, giving columns 0 and 1.
    int c0 = track_grid_cell(o->x - r, e), c1 = track_grid_cell(o->x + r, e);
    int r0 = track_grid_cell(o->z - r, e), r1 = track_grid_cell(o->z + r, e);
    for (int row = r0; row <= r1; row++)
        for (int col = c0; col <= c1; col++)
            util_array_append(&track_world.track_object_grid[row][col], &index);
}

void track_grid_rebuild(void)
{
    ensure_grid();
    // Cells are emptied first because adding doesn't look for duplicates; a second add would list
    // the same index twice.
    for (auto &row : track_world.track_object_grid)
        for (DynArray &cell : row)
            cell.count = 0;
    for (int i = 0; i < track_world.track_objects.count; i++)
        track_grid_add_object(i);
}

void track_grid_free(void)
{
    for (auto &row : track_world.track_object_grid)
        for (DynArray &cell : row)
            util_array_free(&cell);
}

// ---------------------------------------------------------------- drawing

static void bind_unit_texture(int unit, unsigned int texture)
{
    // Without the multitexture call there is only one unit, and binding here would replace the
    // base texture.
    if (!gl_procs.glActiveTextureARB)
        return;
    gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    // Unit 0 is made active again because bind_texture and the rest of the drawing bind to the
    // current unit.
    gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
}

static void bind_texture(unsigned int texture)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    gl_caps.gfx_texture_changes++;
}

void track_draw_objects(const float camera[3])
{
    int shaders = runtime_settings.shaders_on;
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (shaders)
        shader_use(SHADER_LIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, white);

    // Lit pass. ~0 stands for "not known yet", so the first object sets
    // every unit.
    unsigned int last = ~0u, last_normal = ~0u, last_spec = ~0u;
    for (int i = 0; i < track_world.track_objects.count; i++) {
        TrackObject *o = object_at(i);
        if (!o->model || !o->texture)
            continue;
        // Binding only on a change saves state switches when neighbours in the array share a
        // texture.
        if (o->texture != last) {
            bind_texture(o->texture);
            last = o->texture;
        }
        if (shaders) {
            if (o->normal_map != last_normal) {
                bind_unit_texture(1, o->normal_map);
                last_normal = o->normal_map;
            }
            if (o->specular_map != last_spec) {
                bind_unit_texture(2, o->specular_map);
                last_spec = o->specular_map;
            }
            shader_use(o->specular_map ? SHADER_NORM_SPEC_LIT
                                       : o->normal_map ? SHADER_NORM_LIT : SHADER_LIT);
        }
        track_draw_object(o, camera, 0);
    }
    // Clears the map units so the next pass doesn't start with the last object's maps still bound.
    if (shaders) {
        bind_unit_texture(1, 0);
        bind_unit_texture(2, 0);
    }

    // Environment pass: reflections added over the lit models.
    if (shaders)
        shader_use(SHADER_ENV);
    // Adds the reflection at full strength to what is already drawn, with fixed lighting off so
    // that the light isn't counted again.
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    bind_texture(track_world.sky_env_texture);
    // Unit 1 was just cleared, so the remembered map is no longer bound and must be forgotten.
    last_normal = ~0u;
    for (int i = 0; i < track_world.track_objects.count; i++) {
        TrackObject *o = object_at(i);
        if (!o->model || !o->texture || !model_part_is_envmapped(o->model))
            continue;
        if (shaders) {
            if (o->normal_map != last_normal) {
                bind_unit_texture(1, o->normal_map);
                last_normal = o->normal_map;
            }
            shader_use(o->normal_map ? SHADER_NORM_ENV : SHADER_ENV);
        }
        track_draw_object(o, camera, 1);
    }
    // Still ~0 means no object reached this pass and unit 1 was left untouched.
    if (shaders && last_normal != ~0u)
        bind_unit_texture(1, 0);

    glDisable(GL_BLEND);
    shader_use(SHADER_FIXED);
}

void track_draw_object(TrackObject *object, const float camera[3], int environment_pass)
{
    float d[3] = {camera[0] - object->x, camera[1] - object->y, camera[2] - object->z};
    float distance = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A detail of 3 drops objects beyond 60 units; above 10 there is no limit. Both passes use the
    // same test, so a dropped model gets no reflection either.
    if (track_run.track_model_detail <= 10.0f && distance > 20.0f * track_run.track_model_detail)
        return;

    glPushMatrix();
    glTranslatef(object->x, object->y, object->z);

    if (object->face_distance != 0.0f) {
        float near = object->face_distance - runtime_settings.lod_bias;
        float far = distance * runtime_settings.lod_scale;
        // Only the horizontal direction counts, so the object turns about the vertical and stays
        // upright. A camera 30 units away along +x gives side (0, 0, -1) and fwd (1, 0, 0),
        // straight at the viewer.
        float side[3] = {d[2], 0.0f, -d[0]};  // (0, 1, 0) x d
        float ls = sqrtf(side[0] * side[0] + side[2] * side[2]);
        // Within the distance the object keeps its last rotation, since the turn is stored in the
        // object. The ls test avoids dividing by 0 with the camera straight above or below.
        if (near * near < far * far && ls > 0.0f) {
            side[0] /= ls;
            side[2] /= ls;
            float fwd[3] = {-side[2], 0.0f, side[0]};  // side x (0, 1, 0)
            for (int i = 0; i < 3; i++) {
                object->rotation[i][0] = side[i];
                object->rotation[i][1] = i == 1 ? 1.0f : 0.0f;
                object->rotation[i][2] = fwd[i];
            }
        }
    }

    const float(*r)[3] = object->rotation;
    // OpenGL takes matrices column by column, so the row-major rotation is written out transposed.
    GLfloat m[16] = {r[0][0], r[1][0], r[2][0], 0.0f, r[0][1], r[1][1], r[2][1], 0.0f,
                     r[0][2], r[1][2], r[2][2], 0.0f, 0.0f,    0.0f,    0.0f,    1.0f};
    glMultMatrixf(m);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    float position[3] = {object->x, object->y, object->z};
    if (environment_pass)
        model_draw_envmap_static(object->model, camera, position, &object->rotation[0][0]);
    else
        model_draw_static(object->model, camera, position, &object->rotation[0][0]);
    glPopMatrix();
}
