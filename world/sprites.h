// Camera-facing sprites: one list holding the dirt-particle slots, then the
// flagger figures, then the billboards; the "billboards" and "flaggers"
// files.
#pragma once

#include "platform/qwil_base.h"

struct Stream;

enum {
    FLAGGER_START_TEXTURES = 5,
    FLAGGER_BOARD_TEXTURES = 4,
    GATE_FLAGGER_GATES = 4,
};

struct Sprite {
    float x, y, z;  // y = ground height at (x, z) + height above ground when placed
    float size;     // feet
    float height_above_ground;
    float aspect;   // width / height
    int depth_key;  // written each frame by the scene's depth sort
    unsigned int texture;  // GL name, 0 = hidden
    unsigned char r, g, b, a;  // colour multiplier; a = 0 is not drawn
    // The texture name the sprite was made from (without its colour
    // prefix; interned; NULL = none), kept for the billboard writer.
    const char *texture_name;
};

// Where a flagger walks or stands: x, height above ground, z.
struct FlaggerPoint {
    float x, height_above_ground, z;
};

struct TrackFlaggers {
    int start_sprite;  // -1 = no start flagger
    unsigned int start_textures[FLAGGER_START_TEXTURES];
    FlaggerPoint walk_from;
    FlaggerPoint walk_to;
    float walk_seconds;
    int board_sprite;  // -1 = no lap board
    unsigned int board_textures[FLAGGER_BOARD_TEXTURES];  // normal, halfway, last lap, finished
};

struct GateFlagger {
    int sprite;
    unsigned int idle_texture;
    unsigned int active_texture;
    int checkpoints[GATE_FLAGGER_GATES];  // -1 = none
};

// The sprite list, its sort buffer and the flaggers are fields of
// track_world (world/track_state.h).

// Textures come through track_load_texture (world/track_objects.h).
// name may be NULL (a hidden sprite) and may carry a "#rrggbb#" colour
// prefix. Returns the new sprite's index (the last sprite's when the list
// cannot grow).
int track_add_sprite(float x, float height_above_ground, float z, float size, float aspect,
                     const char *name);
// Splits a "#rrggbb#name" colour prefix: 1 with the colour and *rest at the
// name; 0 (colour untouched, *rest = name) when there is none.
int track_parse_tint(const char *name, unsigned char rgb[3], const char **rest);

// Resets the flaggers and reads them from an open "flaggers" file (NULL =
// none).
void track_read_flaggers(Stream *stream);
// Reads billboard records from an open "billboards" file until one does
// not match.
void track_read_billboards(Stream *stream);
// Writes every billboard into "@" + track_folder + "/billboards"; 1, or 0
// with "Can't open 'billboards'".
int track_save_billboards(void);

// Frees the sprite list, its side list and the gate flaggers.
void track_sprites_free(void);
