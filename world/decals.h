// Ground decals: the 8 x 8 grid over the field that finds the decals lying
// on a ground tile, the stale marks of the tiles a decal covers, and the
// "decals" file's records.
#pragma once

#include "platform/qwil_base.h"

struct Stream;
struct Terrain;
struct TerrainDecal;

// Half extents in x and z of the decal's axis-aligned bounding box.
void terrain_decal_bounds(const TerrainDecal *decal, float *ex, float *ez);

void terrain_decal_grid_add(Terrain *terrain, int i);
void terrain_decal_grid_remove(Terrain *terrain, int i);
void terrain_decal_grid_rebuild(Terrain *terrain);
// Ascending indices of the decals listed in the cells the rectangle
// touches, each once. Either a cell's own list or a merge buffer: valid
// until the next query or grid change, and not to be changed.
const DynArray *terrain_decal_query(Terrain *terrain, float x0, float z0, float x1, float z1);
void terrain_decal_mark_dirty(Terrain *terrain, int i);

char *terrain_replace_suffix(const char *text, const char *suffix, const char *replacement);

// Creates the decal array, the 64 cells and the merge buffers (empty).
void terrain_decals_init(Terrain *terrain);
// Frees all of them; the textures belong to the texture cache.
void terrain_decals_free(Terrain *terrain);

// Reads the records of a "decals" file into the decal array (created when
// absent), keeping each whose texture loads (a CPU image with CPU
// composition), then rebuilds the grid.
void terrain_read_decals(Terrain *terrain, Stream *stream);
// The record line the file holds for one decal.
int terrain_write_decal(Stream *stream, float x, float z, float angle, float size, float aspect,
                        const char *texture_name);
// 1 when the values can make a decal: every number finite, size and aspect
// not 0.
int terrain_decal_valid(float x, float z, float angle, float size, float aspect);
