// Bike assets: which part models, textures, normal and specular maps and
// collision shapes a bike is drawn and collided with, the graphics-variant
// model names, the number plate, and the rule that keeps asset names from
// other riders inside the game data.
#pragma once

struct BikeObject;
struct BikeInfo;

// Sides of the number-plate label texture.
enum { BIKE_PLATE_SIDE = 128 };
struct MeshPart;
struct ShapeInstance;

// 1 when an asset name may be opened: an "@" name (found through the data
// folders) none of whose path segments is "..". Texture names reach
// bike_create from other riders' descriptions and demo headers; any other
// name would open a plain path.
int bike_asset_name_ok(const char *name);

// The variant of a part model for a graphics skin: the base up to its last
// '.', the graphics name's text from its first '-' up to its second '-'
// (looking only after its last '/'), then the suffix. Null when the base
// has no '.', has a '/' after it, or the graphics name holds fewer than two
// '-'. The caller frees the result.
char *bike_variant_model_name(const char *base, const char *graphics, const char *suffix);

// The part model M in the variant for texture T (null T: the plain model);
// warn prints "Warning: Can't load ..." for what could not be found.
MeshPart *bike_load_part_model(const char *model_name, const char *texture_name, int warn);

// The first of A and then B, each with its extension replaced by
// "_norm.seq", "_norm.png", "_norm.ppm" ("_spec..." for the specular map),
// that loads; 0 when none does or shader programs are off. Either name may
// be null.
unsigned int bike_load_normal_map(const char *a, const char *b);
unsigned int bike_load_specular_map(const char *a, const char *b);

// Number-plate colours from a bike texture's info text:
// "[numberbackground:r,g,b]" and "[numberforeground:r,g,b]" with each
// component 0..1. A colour whose three numbers are not all there is left
// as it is; components are clamped (NaN gives 0) and scaled to 0..255.
void bike_number_plate_colours(const char *info_text, int background[3], int foreground[3]);

// Shapes, textures, part models with their fall-backs, the number plate
// (from bike->number) and the normal and specular maps of a new bike, as
// bike_create needs them. Unsafe names count as null. Missing files leave
// their handles 0 or null.
void bike_load_assets(BikeObject *bike, const BikeInfo *info, const char *gear_texture_name,
                      const char *helmet_texture_name, const char *graphics_texture_name,
                      const char *wheel_texture_name);
// Frees what the bike owns of its assets: the shape instances and the
// number-plate texture.
void bike_free_assets(BikeObject *bike);

// File names of the bike's textures, or null.
const char *bike_get_gear_texture_name(const BikeObject *bike);
const char *bike_get_helmet_texture_name(const BikeObject *bike);
const char *bike_get_graphics_texture_name(const BikeObject *bike);
const char *bike_get_wheel_texture_name(const BikeObject *bike);

// The caches the assets come from. The defaults are the game's texture,
// model and shape services (textures and models need the GL context);
// tests may install their own with bike_set_asset_services.
// tex_create_text_label takes the digits'
// colour first and the paper's second, as the texture manager does; a
// default plate is black digits on white. tex_delete_label deletes a
// label and takes it off the texture memory count.
struct BikeAssetServices {
    unsigned int (*tex_load)(const char *name);
    const char *(*tex_info_text_of)(unsigned int id);
    const char *(*tex_name_of)(unsigned int id);
    unsigned int (*tex_create_text_label)(const char *digits, int width, int height,
                                          const int foreground[3], const int background[3]);
    void (*tex_delete_label)(unsigned int id);
    MeshPart *(*model_get)(const char *name);
    ShapeInstance *(*shape_instance)(const char *name);
    void (*shape_free)(ShapeInstance *instance);
    int (*shaders_on)(void);
};
// Installs a copy of the services; null, or a null slot, restores the
// game's service.
void bike_set_asset_services(const BikeAssetServices *services);
