// Terrain files and life cycle: loading a track folder's terrain files
// into the Terrain record, freeing it, and saving the files back.
//
// Files of a track folder: "terrain.hf" (header, then raw heights after a
// ':' or the heights in "terrain.png"), "shadingx2.ppm" or "shading.ppm",
// "shadows.pgm", "tileinfo" or "texturelist", "tilemap" and "decals".
#pragma once

struct Stream;
struct Terrain;

// The requested method of each "Terrain Rendering Method" choice.
extern const int terrain_method_of_choice[5];

// Limits of a "terrain.hf" header that the load accepts.
enum { TERRAIN_MIN_SIZE_EXP = 6, TERRAIN_MAX_SIZE_EXP = 11 };

// 1 when a loaded terrain is in the record. On failure the record is
// empty, as after terrain_free. folder is the track folder ("@" name).
// The load runs the level-of-detail renderer's whole error pass and has
// the compositor make the ground textures (none without a GL context).
int terrain_load(Terrain *terrain, const char *folder, int requested_method);
// terrain_load with other work beside it: side(side_user) runs on a worker
// of the pool while the load reads the heights (on the calling thread when
// there is no worker, or before terrain_load_beside returns when the load
// fails sooner). The side work must print nothing nor touch the terrain.
int terrain_load_beside(Terrain *terrain, const char *folder, int requested_method,
                        void (*side)(void *user), void *side_user);
// After a failed load, the file that failed and why ("'terrain.hf' does not
// start with a height field header"); empty after a load that succeeded.
const char *terrain_load_failure(void);
void terrain_free(Terrain *terrain);
// Writes the terrain files into the folder; 0 at the first file that
// cannot be written (files written before it stay).
int terrain_save(Terrain *terrain, const char *folder);
// folder + '/' + name; with report set a failure prints "Can't open".
Stream *terrain_open_file(const char *folder, const char *name, const char *mode, int report);
// A checkerboard tile texture of the load's tile size: squares of side a
// texels, white squares at brightness b (0..255). 0 on failure.
unsigned int terrain_create_placeholder_tile(Terrain *terrain, int a, int b);

// The worker pool widened for a load's work: up to 8 threads in all, one
// processor left for the display. Returns the thread count before, which
// terrain_pool_restore puts back (nothing changes when the pool was as
// wide already).
int terrain_pool_widen(void);
void terrain_pool_restore(int before);

// 1 when a "terrain.hf" header can describe a field this program holds.
int terrain_header_valid(int n, float cell_size, float lowest, float highest);
// Height sample of a saved field: 0..65535 between lowest and highest (0
// on a flat field).
int terrain_height_quantum(float h, float lowest, float highest);
