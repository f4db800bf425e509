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
