// Track objects: the start gates and the statues of a track, each a model
// with its textures and an optional collision shape, seated on the terrain
// and turned to follow its slope; the "statues" file; the 8 x 8 grid that
// finds the objects near a point; and the drawing of every object.
#pragma once

#include "platform/qwil_base.h"

struct MeshPart;
struct ShapeInstance;

enum { TRACK_GRID_CELLS = 8 };

// Angles from this one up make an object face the viewer at a distance.
constexpr float TRACK_FACING_ANGLE = 3.25f;

struct TrackObject {
    MeshPart *model;       // NULL: not drawn
    ShapeInstance *shape;  // owned; NULL: no collision
    unsigned int texture;  // GL names, 0 = none
    unsigned int normal_map;
    unsigned int specular_map;
    float x, y, z;         // y = ground height at (x, z) + height above ground
    float height_above_ground;
    float angle;           // yaw, radians
    float rotation[3][3];  // row major; world = rotation x local
    float face_distance;   // 2^angle for facing objects, else 0
    int last_contact_tick;
    // The names the object was made from (interned; NULL = none), so that
    // an asset that failed to load is still written back by the savers.
    const char *model_name;
    const char *texture_name;
    const char *shape_name;
};

// The objects and their grid are fields of track_world, the detail setting
// of track_run (world/track_state.h).

// How the track gets its assets: the texture manager and the model cache,
// replaceable by tests.
struct TrackAssetLoaders {
    unsigned int (*texture)(const char *name);
    MeshPart *(*model)(const char *name);
};
// Installs a copy of the loaders; null, or a null slot, restores tex_load
// and model_get.
void track_set_asset_loaders(const TrackAssetLoaders *loaders);
// A texture or model of the track through the installed loaders.
unsigned int track_load_texture(const char *name);
MeshPart *track_load_model(const char *name);

// Each name may be NULL. Returns the new object's index (the last object's
// when the array cannot grow).
int track_add_statue(float x, float height_above_ground, float z, float angle,
                     const char *model_name, const char *texture_name, const char *shape_name);
// Re-seats an object after its x, z, height or angle changed.
void track_place_object(TrackObject *object);
void track_object_matrix(float rotation[3][3], float x, float z, float angle);
// tex_load of the name with its tail swapped for the replacement when the
// name ends with the tail; else 0.
unsigned int track_load_tex_variant(const char *name, const char *tail, const char *replacement);
// The normal map (kind "_norm") or specular map ("_spec") of a statue with
// texture T and model file M, searched in the fixed order of candidates.
unsigned int track_find_texture_map(const char *texture_name, const char *model_name,
                                    const char *kind);
// While held (the holds nest), track_add_statue searches the maps of a
// texture, model and kind once and takes the same maps for the next
// statue with those names: a file of statues or gates names a few
// textures many times. The files must not change meanwhile.
void track_hold_found_maps(void);
void track_release_found_maps(void);

// Reads statue records from an open "statues" file until one does not
// match.
struct Stream;
void track_read_statues(Stream *stream);
// Writes every object from track_first_statue on into "@" + track_folder +
// "/statues"; 1, or 0 with "Can't open 'statues'".
int track_save_statues(void);

// Grid cell (0..7) of a coordinate on a field of extent E.
int track_grid_cell(float p, float extent);
void track_grid_add_object(int index);
void track_grid_rebuild(void);
void track_grid_free(void);

// Frees every object's shape instance and the object array.
void track_objects_free(void);

void track_draw_objects(const float camera[3]);
void track_draw_object(TrackObject *object, const float camera[3], int environment_pass);
