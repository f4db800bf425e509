// Bike assets: part models and their graphics variants, textures with
// their normal and specular maps, collision shapes and the number plate.

#include "bike/bike_assets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "core/files.h"
#include "core/image.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/shape.h"
#include "core/texture.h"
#include "core/util.h"

// ---------------------------------------------------------------------------
// Asset services: the game's texture, model and shape caches.

static int channel(int v)
{
    // Clamping comes before the narrowing to unsigned char, which would otherwise wrap: 300 would
    // turn into 44 instead of 255.
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The label's paper takes the background colour and its digits the
// foreground colour.
static unsigned int game_text_label(const char *digits, int width, int height,
                                    const int foreground[3], const int background[3])
{
    unsigned char fg[3], bg[3];
    for (int i = 0; i < 3; i++) {
        fg[i] = (unsigned char)channel(foreground[i]);
        bg[i] = (unsigned char)channel(background[i]);
    }
    return tex_create_text_label(digits, width, height, fg, bg);
}

// A plate was counted into the texture memory with its whole mip chain.
static void game_delete_label(unsigned int id)
{
    // glDeleteTextures takes the address of an array of names, so the id goes through a local
    // GLuint.
    GLuint name = id;
    glDeleteTextures(1, &name);
    // The size is worked out from BIKE_PLATE_SIDE, not asked of the texture, so only labels made
    // at that size may come here. A full chain from 128 x 128 down to 1 x 1 is 21845 pixels, or
    // 87380 bytes at 4 bytes a pixel.
    tex_memory_bytes -= (int)(img_mip_chain_pixels(BIKE_PLATE_SIDE, BIKE_PLATE_SIDE) * 4);
}

static unsigned int game_tex_load(const char *name)
{
    return tex_load(name);
}

static const char *game_tex_info_text(unsigned int id)
{
    return tex_info_text_of(id);
}

static const char *game_tex_name(unsigned int id)
{
    return tex_name_of(id);
}

// Read at each call, so a bike loaded after the setting changes follows the new value.
static int game_shaders_on(void)
{
    return runtime_settings.shaders_on;
}

// The initializer is positional and must keep the field order of BikeAssetServices. Some
// neighbours have the same signature (info text and name), so swapping them would still compile.
static const BikeAssetServices default_services = {
    game_tex_load,     game_tex_info_text, game_tex_name,         game_text_label,
    game_delete_label, model_get,          coll_shape_instance,   coll_shape_instance_free,
    game_shaders_on,
};

static BikeAssetServices services = default_services;

// The slot, or the default one when it is null.
template <typename F>
static F slot_or(F slot, F fallback)
{
    return slot ? slot : fallback;
}

// A null slot goes back to the game's service, not to the one installed before: a set with only
// model_get, installed after a set with only tex_load, also undoes that tex_load. Shapes and
// plates are freed through whatever is installed at that moment, so the functions that make and
// free them should be replaced together, and not while a bike still holds handles from the earlier
// set.
void bike_set_asset_services(const BikeAssetServices *given)
{
    if (!given) {
        services = default_services;
        return;
    }
    const BikeAssetServices &d = default_services;
    services.tex_load = slot_or(given->tex_load, d.tex_load);
    services.tex_info_text_of = slot_or(given->tex_info_text_of, d.tex_info_text_of);
    services.tex_name_of = slot_or(given->tex_name_of, d.tex_name_of);
    services.tex_create_text_label = slot_or(given->tex_create_text_label, d.tex_create_text_label);
    services.tex_delete_label = slot_or(given->tex_delete_label, d.tex_delete_label);
    services.model_get = slot_or(given->model_get, d.model_get);
    services.shape_instance = slot_or(given->shape_instance, d.shape_instance);
    services.shape_free = slot_or(given->shape_free, d.shape_free);
    services.shaders_on = slot_or(given->shaders_on, d.shaders_on);
}

// ---------------------------------------------------------------------------

int bike_asset_name_ok(const char *name)
{
    // '\' counts as a separator: the file layer turns it into '/'.
    return name && name[0] == '@' && !fs_has_parent_segment(name + 1);
}

// Joins two slices given by length, which need not end in a null byte, and a whole string c. The
// caller frees the result.
static char *join3(const char *a, size_t a_len, const char *b, size_t b_len, const char *c)
{
    size_t c_len = strlen(c);
    char *out = (char *)util_xmalloc(a_len + b_len + c_len + 1);
    memcpy(out, a, a_len);
    memcpy(out + a_len, b, b_len);
    // One byte more than c's length, which copies its terminator too.
    memcpy(out + a_len + b_len, c, c_len + 1);
    return out;
}

// For example "@frame.qx" with "@skins/bike-red-7.png" and ".qx" gives "@frame-red.qx": the file
// part is "bike-red-7.png" and the piece between its hyphens is "-red".
char *bike_variant_model_name(const char *base, const char *graphics, const char *suffix)
{
    if (!base || !graphics)
        return nullptr;
    // A last dot that stands before a slash belongs to a folder name, as in "@v1.2/frame", and is
    // no extension to cut at.
    const char *dot = strrchr(base, '.');
    if (!dot || strchr(dot, '/'))
        return nullptr;
    const char *slash = strrchr(graphics, '/');
    const char *file = slash ? slash + 1 : graphics;
    const char *first = strchr(file, '-');
    if (!first)
        return nullptr;
    const char *second = strchr(first + 1, '-');
    if (!second)
        return nullptr;
    // The slice keeps the first hyphen and stops short of the second, so the hyphen that joins it
    // to the base comes from the graphics name itself.
    return join3(base, (size_t)(dot - base), first, (size_t)(second - first), suffix);
}

// Once a variant name can be formed, the plain model is not tried here: a variant found in neither
// place gives null, and bike_load_assets then decides on the fallback. A texture name without two
// hyphens in its file part has no variant and gets the plain model.
MeshPart *bike_load_part_model(const char *model_name, const char *texture_name, int warn)
{
    char *variant = texture_name ? bike_variant_model_name(model_name, texture_name, ".qx")
                                 : nullptr;
    if (variant) {
        MeshPart *model = services.model_get(variant);
        if (model) {
            free(variant);
            return model;
        }
        const char *folder_end = strrchr(texture_name, '/');
        if (folder_end) {
            // The variant's file in the texture's folder.
            const char *file = strrchr(variant, '/');
            // A variant without a folder still starts with "@", which must not end up in the
            // middle of the joined path.
            if (file)
                file++;
            else
                file = variant[0] == '@' ? variant + 1 : variant;
            // The texture's folder is kept with its slash: "@bikes/frame-red.qx" for the texture
            // "@skins/bike-red-7.png" is looked for as "@skins/frame-red.qx".
            char *beside = join3(texture_name, (size_t)(folder_end + 1 - texture_name), "", 0, file);
            model = services.model_get(beside);
            if (!model && warn)
                msg_print("Warning: Can't load %.450s or %.450s", variant, beside);
            free(beside);
        } else if (warn) {
            msg_print("Warning: Can't load %.900s", variant);
        }
        free(variant);
        return model;
    }
    MeshPart *model = services.model_get(model_name);
    if (!model && warn)
        msg_print("Warning: Can't load %.900s", model_name);
    return model;
}

// All three endings of a are tried before b, so a map made for the chosen skin wins over one for
// the bike's own graphics. With shader programs off nothing is loaded at all.
static unsigned int load_map(const char *a, const char *b, const char *const endings[3])
{
    if (!services.shaders_on())
        return 0;
    const char *names[2] = {a, b};
    for (const char *name : names) {
        if (!name)
            continue;
        const char *dot = strrchr(name, '.');
        // The extension is replaced, not extended: "@skins/bike-red-7.png" becomes
        // "@skins/bike-red-7_norm.seq". A name without a dot gets the ending appended.
        size_t stem = dot ? (size_t)(dot - name) : strlen(name);
        for (int i = 0; i < 3; i++) {
            char *candidate = join3(name, stem, "", 0, endings[i]);
            unsigned int id = services.tex_load(candidate);
            free(candidate);
            if (id)
                return id;
        }
    }
    return 0;
}

unsigned int bike_load_normal_map(const char *a, const char *b)
{
    static const char *const endings[3] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    return load_map(a, b, endings);
}

unsigned int bike_load_specular_map(const char *a, const char *b)
{
    static const char *const endings[3] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    return load_map(a, b, endings);
}

static void read_plate_colour(const char *info_text, const char *key, int colour[3])
{
    const char *at = strstr(info_text, key);
    if (!at)
        return;
    // Parsed into a scratch array, so that text with only one or two numbers leaves the caller's
    // colour whole.
    float c[3];
    if (sscanf(at + strlen(key), "%f,%f,%f", &c[0], &c[1], &c[2]) != 3)
        return;
    // The clamp keeps the conversion to int in range, and the fraction is cut off: 0.5 gives 127,
    // and 1.0 or more gives 255.
    for (int i = 0; i < 3; i++)
        colour[i] = (int)(phys_clamp(c[i], 0.0f, 1.0f) * 255.0f);
}

// The two colours are independent; one that is missing keeps what the caller put there, so both
// arrays must be filled beforehand.
void bike_number_plate_colours(const char *info_text, int background[3], int foreground[3])
{
    if (!info_text)
        return;
    read_plate_colour(info_text, "[numberbackground:", background);
    read_plate_colour(info_text, "[numberforeground:", foreground);
}

// ---------------------------------------------------------------------------

static unsigned int load_texture(const char *name)
{
    return name ? services.tex_load(name) : 0;
}

// The models are grouped by the texture they are drawn with, so that a fallback can load a group
// again as a whole and its parts match the texture.
static void load_bike_models(BikeObject *bike, const BikeAssetNames *a, const char *texture)
{
    bike->frame_model = bike_load_part_model(a->frame_model, texture, 1);
    bike->side_plates_model = bike_load_part_model(a->side_plates_model, texture, 1);
    bike->fork_upper_model = bike_load_part_model(a->fork_upper_model, texture, 1);
    bike->front_plate_model = bike_load_part_model(a->front_plate_model, texture, 1);
    bike->fork_lower_model = bike_load_part_model(a->fork_lower_model, texture, 1);
    bike->swingarm_model = bike_load_part_model(a->swingarm_model, texture, 1);
}

static void load_wheel_models(BikeObject *bike, const BikeAssetNames *a, const char *texture)
{
    bike->front_wheel_model = bike_load_part_model(a->front_wheel_model, texture, 1);
    bike->rear_wheel_model = bike_load_part_model(a->rear_wheel_model, texture, 1);
}

// The rider plate and the first-person body load without a warning, and bike_load_assets does not
// count their absence as a reason to fall back.
static void load_rider_models(BikeObject *bike, const BikeAssetNames *a, const char *texture)
{
    bike->rider_plate_model = bike_load_part_model(a->rider_plate_model, texture, 0);
    bike->body_model = bike_load_part_model(a->body_model, texture, 1);
    bike->body_fp_model = bike_load_part_model(a->body_fp_model, texture, 0);
}

static void load_head_model(BikeObject *bike, const BikeAssetNames *a, const char *texture)
{
    bike->head_model = bike_load_part_model(a->head_model, texture, 1);
}

// A null name passes through silently; only a name that was given and refused is logged. Both end
// as null and take the same fallback.
static const char *safe_name(const char *name)
{
    if (name && !bike_asset_name_ok(name)) {
        qwil_log("Warning: refused a texture name outside the game data; using the default\n");
        return nullptr;
    }
    return name;
}

// The maps are looked for beside the chosen texture first, then under the variant of the bike's
// own texture name, or under that name itself when there is no variant.
static void load_maps(const char *own, const char *chosen, unsigned int *normal,
                      unsigned int *specular)
{
    // The suffix never reaches a file lookup, because load_map cuts the extension off. It only has
    // to begin with a dot: own "@bike.png" and chosen "@skins/bike-red-7.png" give
    // "@bike-red.foo", looked up as "@bike-red_norm.seq" and so on.
    char *variant = bike_variant_model_name(own, chosen, ".foo");
    const char *second = variant ? variant : own;
    *normal = bike_load_normal_map(chosen, second);
    *specular = bike_load_specular_map(chosen, second);
    free(variant);
}

// Handles are overwritten without being freed, so this is for a new bike or one that has been
// through bike_free_assets. The fallbacks must come before the plate and the maps, which depend on
// the textures finally chosen.
void bike_load_assets(BikeObject *bike, const BikeInfo *info, const char *gear_texture_name,
                      const char *helmet_texture_name, const char *graphics_texture_name,
                      const char *wheel_texture_name)
{
    const BikeAssetNames *a = &info->assets;
    const char *graphics = safe_name(graphics_texture_name);
    const char *wheels = safe_name(wheel_texture_name);
    const char *gear = safe_name(gear_texture_name);
    const char *helmet = safe_name(helmet_texture_name);

    bike->frame_shape = services.shape_instance(a->frame_shape);
    bike->fork_upper_shape = services.shape_instance(a->fork_upper_shape);
    bike->fork_lower_shape = services.shape_instance(a->fork_lower_shape);
    bike->swingarm_shape = services.shape_instance(a->swingarm_shape);
    bike->rider_shape = services.shape_instance(a->rider_shape);
    bike->front_wheel_shape = services.shape_instance(a->front_wheel_shape);
    bike->rear_wheel_shape = services.shape_instance(a->rear_wheel_shape);

    bike->bike_texture = load_texture(graphics);
    bike->wheel_texture = load_texture(wheels);
    bike->gear_texture = load_texture(gear);
    bike->helmet_texture = load_texture(helmet);

    load_bike_models(bike, a, graphics);
    load_wheel_models(bike, a, wheels);
    load_rider_models(bike, a, gear);
    load_head_model(bike, a, helmet);

    // What is missing falls back to the model's own graphics.
    if (!bike->bike_texture || !bike->frame_model) {
        // Texture and models are replaced together, so a skin that lacks either its texture or its
        // frame model is dropped whole. Other missing parts alone do not cause this. The name is
        // reassigned too, since load_maps below reads it.
        graphics = a->bike_texture;
        bike->bike_texture = load_texture(graphics);
        load_bike_models(bike, a, graphics);
    }
    if (!bike->wheel_texture || !bike->front_wheel_model || !bike->rear_wheel_model) {
        // Either wheel missing is enough, as both share one texture.
        wheels = a->wheel_texture;
        bike->wheel_texture = load_texture(wheels);
        load_wheel_models(bike, a, wheels);
    }
    if (!bike->gear_texture || !bike->body_model) {
        gear = a->gear_texture;
        bike->gear_texture = load_texture(gear);
        load_rider_models(bike, a, gear);
    }
    if (!bike->helmet_texture || !bike->head_model) {
        helmet = a->helmet_texture;
        bike->helmet_texture = load_texture(helmet);
        load_head_model(bike, a, helmet);
    }

    // White paper and black digits stay in force for each colour the texture's info text does not
    // give.
    int background[3] = {255, 255, 255};
    int foreground[3] = {0, 0, 0};
    if (bike->bike_texture)
        bike_number_plate_colours(services.tex_info_text_of(bike->bike_texture), background,
                                  foreground);
    // Digits' colour first, paper's second, the reverse of bike_number_plate_colours; both are int
    // arrays, so the compiler would not notice a swap. The text comes from bike->number, which
    // must be set before this function is called.
    bike->number_plate_texture = services.tex_create_text_label(
        bike->number, BIKE_PLATE_SIDE, BIKE_PLATE_SIDE, foreground, background);

    // The chosen names are the record's own by now wherever the caller's name was null, since a
    // null name loads as 0 and takes the fallback.
    load_maps(a->bike_texture, graphics, &bike->bike_normal_map, &bike->bike_specular_map);
    load_maps(a->wheel_texture, wheels, &bike->wheel_normal_map, &bike->wheel_specular_map);
    load_maps(a->gear_texture, gear, &bike->gear_normal_map, &bike->gear_specular_map);
    load_maps(a->helmet_texture, helmet, &bike->helmet_normal_map, &bike->helmet_specular_map);
}

// Models and the other textures are left alone, as their caches own them. Every freed handle is
// cleared, so a second call does nothing.
void bike_free_assets(BikeObject *bike)
{
    ShapeInstance **shapes[] = {
        &bike->frame_shape,    &bike->fork_upper_shape,  &bike->fork_lower_shape,
        &bike->swingarm_shape, &bike->front_wheel_shape, &bike->rear_wheel_shape,
        &bike->rider_shape,
    };
    for (ShapeInstance **shape : shapes) {
        if (*shape)
            services.shape_free(*shape);
        *shape = nullptr;
    }
    if (bike->number_plate_texture)
        services.tex_delete_label(bike->number_plate_texture);
    // Without this a second call would delete the label again and take its bytes off the memory
    // count twice.
    bike->number_plate_texture = 0;
}

// Like the three getters below, this names the texture in use after any fallback, which may differ
// from the one asked for at creation.
const char *bike_get_gear_texture_name(const BikeObject *bike)
{
    return services.tex_name_of(bike->gear_texture);
}

const char *bike_get_helmet_texture_name(const BikeObject *bike)
{
    return services.tex_name_of(bike->helmet_texture);
}

const char *bike_get_graphics_texture_name(const BikeObject *bike)
{
    return services.tex_name_of(bike->bike_texture);
}

const char *bike_get_wheel_texture_name(const BikeObject *bike)
{
    return services.tex_name_of(bike->wheel_texture);
}
