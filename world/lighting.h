// Track lighting: the sun, ambient light, fog, the sky-box textures, the
// near and far clipping planes and the lens flares, read from the track's
// "lighting" file before the terrain (whose shading and shader choice
// depend on it), and the flares drawn at the end of the 3D frame.
#pragma once

#include "platform/qwil_base.h"

struct Lighting {
    float sun_vector[3];      // towards the sun; unit length after a read
    float sun_colour[3];
    float ambient[3];
    float global_ambient[3];
    float near_plane;         // feet
    float far_plane;
    int dynamic_lighting;     // the terrain may be lit by its shaders
};

enum {
    SKY_NORTH = 0,
    SKY_EAST,
    SKY_SOUTH,
    SKY_WEST,
    SKY_UP,
    SKY_SIDES,
    FLARE_MAX_ELEMENTS = 8
};

struct FlareElement {
    float factor_a, factor_b;  // centre = b (sx, sy) + a (sy, -sx)
    float colour[3];
    float size;                // half size in view units at depth 1
    unsigned int texture;
};

struct Flare {
    float position[3];         // a point, or a direction towards the light
    float screen_x, screen_y;  // written when drawing
    FlareElement elements[FLARE_MAX_ELEMENTS];
    int element_count;
    int is_direction;
    float visibility;          // 0..1, written when drawing
};

// What the flares are projected into: the frustum's half extents at
// distance 1 and the window in pixels. The scene renderer sets it with the
// projection each frame; enabled follows the "lens_flare" setting.
struct FlareView {
    float half_width, half_height;
    int width, height;
    int enabled;
};

// The track's lighting, sky, fog and flares are fields of track_world
// (world/track_state.h); the flares' view is in track_run.
extern const Lighting lighting_defaults;

// Copies the defaults into track_lighting (start-up).
void track_lighting_reset(void);

// Reads a "lighting" file (a full name, "@" names allowed). A missing file
// leaves the defaults, no sky textures and the fog as it was.
void track_read_lighting(const char *name);

// The limits applied after a read: near plane in [1/1024, 0.875], far
// plane in [2 x near, 1048576], the sun vector made unit (a zero or broken
// one is replaced by the default direction).
void track_lighting_limit(Lighting *lighting);

// One line of a "lighting" file, key and value already split; 0 for an
// unknown key (the reading stops there).
int track_lighting_apply(const char *key, const char *value);

// GL light 0 and the global ambient from the track lighting: the sun's
// direction (as a directional light), ambient, diffuse and specular colour.
void track_lighting_set_gl_sun(void);

// Lens flares for the frame just drawn; camera position and rotation (3 x
// 3, row by row, columns right, up and back). Reads back the frame buffer.
void track_draw_flares(const float position[3], const float rotation[9]);
// The visibility test alone, for every flare (sets screen position and
// visibility); track_draw_flares runs it and then draws.
void track_flares_measure(const float position[3], const float rotation[9]);
void track_flares_free(void);
