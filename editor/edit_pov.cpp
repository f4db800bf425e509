// The POV-Ray scene export: one mesh declaration per distinct statue model,
// the statues as objects with their texture, rotation and position, every
// named sprite as a call of a macro named after its texture, and the
// terrain as a height field over the "terrain.png" that the terrain saver
// writes.

#include "editor/edit_pov.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_set>

#include "core/model.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "editor/edit_locale.h"
#include "editor/edit_track_file.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

// The object's own name wins over the name of its loaded texture. The result may be null, and
// write_statues then leaves the texture out.
const char *object_texture_name(const TrackObject *object)
{
    if (object->texture_name)
        return object->texture_name;
    return object->texture ? tex_name_of(object->texture) : nullptr;
}

const char *sprite_texture_name(const Sprite *sprite)
{
    if (sprite->texture_name)
        return sprite->texture_name;
    return sprite->texture ? tex_name_of(sprite->texture) : nullptr;
}

const char *object_model_name(const TrackObject *object)
{
    // Objects without a model give null, which makes both passes of write_statues skip them.
    if (!object->model)
        return nullptr;
    const char *name = model_part_name(object->model);
    // The name stored with the model comes first, so objects that share it also share one mesh
    // declaration.
    return name ? name : object->model_name;
}

int ends_with(const char *text, const char *tail)
{
    size_t n = strlen(text), m = strlen(tail);
    // The length test must come first: with a text shorter than the tail, n - m would wrap round.
    return n >= m && strcmp(text + n - m, tail) == 0;
}

void write_statues(Stream *stream)
{
    // Meshes are declared in a pass of their own, since POV-Ray needs a name declared before it is
    // used. The set lets only the first object of each name write one.
    std::unordered_set<std::string> declared;
    for (int i = 0; i < track_world.track_objects.count; i++) {
        const TrackObject *object = (const TrackObject *)util_array_at(&track_world.track_objects,
                                                                       i);
        const char *model = object_model_name(object);
        if (!model || !declared.insert(model).second)
            continue;
        fs_printf(stream, "#declare ");
        edit_pov_identifier(stream, model);
        fs_printf(stream, " = ");
        model_write_pov_mesh2(object->model, stream);
    }

    fs_printf(stream, "#declare statues = union {\n");
    // The second pass uses the same name function and the same skip as the first, so each object
    // refers to a mesh declared above.
    for (int i = 0; i < track_world.track_objects.count; i++) {
        const TrackObject *object = (const TrackObject *)util_array_at(&track_world.track_objects,
                                                                       i);
        const char *model = object_model_name(object);
        if (!model)
            continue;
        fs_printf(stream, "\tobject {\n\t\t");
        edit_pov_identifier(stream, model);
        fs_printf(stream, "\n");
        const char *texture = object_texture_name(object);
        if (texture && texture[0]) {
            // A leading '@' is dropped from the path; the type is ppm for names ending in ".ppm"
            // and png for all others.
            const char *file = texture[0] == '@' ? texture + 1 : texture;
            fs_printf(stream,
                      "\t\ttexture { uv_mapping pigment { image_map { %s \"%s\"} } scale "
                      "<1,-1,1> }\n",
                      ends_with(texture, ".ppm") ? "ppm" : "png", file);
        }
        // The nine values are written transposed, 0, 3, 6 first, as POV-Ray multiplies a row
        // vector by the matrix. The last row is zero because the position follows as a separate
        // translate.
        const float *r = &object->rotation[0][0];
        fs_printf(stream, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", r[0], r[3], r[6],
                  r[1], r[4], r[7], r[2], r[5], r[8]);
        fs_printf(stream, "\t\ttranslate <%f,%f,%f>\n", object->x, object->y, object->z);
        fs_printf(stream, "\t}\n");
    }
    fs_printf(stream, "}\n");
}

void write_billboards(Stream *stream)
{
    fs_printf(stream, "#declare billboards = union {\n");
    for (int i = 0; i < track_world.track_sprites.count; i++) {
        const Sprite *sprite = (const Sprite *)util_array_at(&track_world.track_sprites, i);
        const char *texture = sprite_texture_name(sprite);
        // Sprites without a texture name are left out, as there is no macro name to call for them.
        if (!texture || !texture[0])
            continue;
        fs_printf(stream, "object {\n\t");
        edit_pov_identifier(stream, texture);
        fs_printf(stream, "()\n\ttranslate <%f,%f,%f>\n}\n", sprite->x, sprite->y, sprite->z);
    }
    fs_printf(stream, "}\n");
}

void write_ground(Stream *stream, const Terrain *terrain)
{
    // Without usable heights these zeros are written, so "ground" is still declared, though with
    // no size.
    float lowest = 0.0f, highest = 0.0f, extent = 0.0f;
    if (terrain && terrain->heights && terrain->grid_size > 0) {
        int cells = terrain->grid_size * terrain->grid_size;
        lowest = highest = terrain->heights[0];
        for (int i = 1; i < cells; i++) {
            float h = terrain->heights[i];
            if (h < lowest)
                lowest = h;
            if (h > highest)
                highest = h;
        }
        extent = terrain->extent;
    }
    fs_printf(stream, "#declare ground = ");
    fs_printf(stream, "height_field {\n\tpng \"terrain.png\"\n");
    // A height field fills the unit cube. The first scale and translate mirror z within 0 to 1,
    // then the cube is stretched to the terrain's size. With heights from -10 to 30 the y scale is
    // 40 and the last translate -10, so it spans -10 to 30.
    fs_printf(stream, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", extent,
              highest - lowest, extent);
    fs_printf(stream, "\ttranslate <0,%f,0>\n}\n", lowest);
}

}  // namespace

void edit_pov_identifier(Stream *stream, const char *file_name)
{
    const char *p = file_name;
    if (*p == '@')
        p++;
    const char *slash = strrchr(p, '/');
    // The slash is kept and comes out as '_': "a/tree.png" gives "_tree", while "tree.png" gives
    // "tree". Macro names in the including scene have to match this.
    if (slash)
        p = slash;
    // Searching from the slash on ignores dots in folder names. Only the last dot ends the name,
    // so "a.b.png" gives "a_b".
    const char *dot = strrchr(p, '.');
    const char *end = dot ? dot : p + strlen(p);
    // An identifier cannot begin with a digit, so "2x.png" becomes "_2x". After a slash the '_'
    // written for it already does this.
    if (p < end && *p >= '0' && *p <= '9')
        fs_putc(stream, '_');
    for (; p < end; p++) {
        char c = *p;
        // Explicit ASCII ranges keep the result independent of the locale; each byte of a
        // multibyte character becomes its own '_'.
        int keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        fs_putc(stream, keep ? c : '_');
    }
}

void edit_pov_write(Stream *stream, const Terrain *terrain)
{
    // Must live until the last write: a locale with decimal commas would make %f print 1,5, which
    // POV-Ray reads as two numbers.
    EditCLocale c_locale;
    // With no track objects "statues" is not declared at all, whereas the other two declarations
    // are written in every case.
    if (track_world.track_objects.count > 0)
        write_statues(stream);
    write_billboards(stream);
    write_ground(stream, terrain);
}

int edit_export_pov(void)
{
    Stream *stream = edit_open_track_file("track.pov");
    if (!stream)
        return 0;
    edit_pov_write(stream, track_world.active_terrain);
    fs_close(stream);
    return 1;
}
