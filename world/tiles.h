// Tile kinds: the "tileinfo" file (friction and rolling-resistance points,
// dirt kinds, erode values and the texture of every kind), the older
// "texturelist", and the transition codes derived from the texture names
// that tell the editor which tiles blend two materials.
#pragma once

struct Stream;
struct Terrain;
struct RoostType;

// The defaults a tile kind starts from. The readers give every dirt kind
// the sprite "@roost.png" in place of the texture 0 held here.
extern const RoostType terrain_roost_defaults;
extern const float terrain_erode_defaults[8];

// Reads every tile kind of a "tileinfo" stream into the terrain's tables
// and sets the tile-type count (0 when the file stores none). Warnings go
// through msg_print; returns 1.
int terrain_read_tileinfo(Terrain *terrain, Stream *stream);
// Reads a "texturelist" stream: one tile kind a line. Returns 1.
int terrain_read_texturelist(Terrain *terrain, Stream *stream);

// Transition code of a texture name among the kinds' names:
// (A << 16) | (B << 8) | corner mask; -1 when the name's first part names
// no kind, TERRAIN_NO_TRANSITION when only the second part is unknown.
int terrain_parse_transition_name(const char *name, const char *const *names, int count);
enum { TERRAIN_NO_TRANSITION = -256 };

// The name a kind's transition is matched by (the texture name without a
// leading '@' and its folders), or "" for a kind without a texture.
const char *terrain_tile_name(int kind);

// The corners of a tile, as a transition code marks them: mask bits 8, 4,
// 2 and 1, in that order. A blend of kinds A and B has B at the corners of
// its mask and A at the others.
void terrain_tile_corners(const Terrain *terrain, int kind, int corners[4]);
// 1 when every corner of mask of the kind already holds material.
int terrain_tile_has_corners(const Terrain *terrain, int kind, int material, int mask);
// The first tile kind whose corners are those of kind with the corners of
// mask made material; -1 when no kind has them.
int terrain_fit_tile_corners(const Terrain *terrain, int kind, int material, int mask);

// The eight tiles around a tile, each with the corners (mask) it shares
// with that tile.
struct TerrainTileNeighbour {
    int dx, dz, mask;
};
extern const TerrainTileNeighbour terrain_tile_neighbours[8];
