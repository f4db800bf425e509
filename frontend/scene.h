// The 3D frame of the race world: sky or clear colour, fog, sun, terrain,
// riders, track objects, the depth-sorted camera-facing sprites, faded
// riders, robot lines at the highest log level and the lens flares. Before
// drawing it walks the start flagger, turns the lap board, lights the gate
// flaggers ahead of fallen riders and records the camera.
#pragma once

enum { SCENE_SLOTS = 160 };

// The scene reads "Hide 1st Person Rider", "Ghost Fade Distance",
// "Enable Lens Flares" and billboard_optimize_lookahead from the settings
// records as they stand each frame.

// What the frame being drawn leaves for the drawing code and the HUD.
struct SceneFrame {
    // Alpha of the material colour of bikes and track objects: 1 except
    // while a faded rider is drawn.
    float fade_alpha;
    // Sprites drawn by the last frame (the other per-frame counters are
    // the model and GL counters, reset here too).
    int billboards_drawn;
};
extern SceneFrame scene_frame;

// Draws one frame from the camera at position with rotation (3 x 3, row by
// row, columns right, up and back) and a horizontal field of view in
// degrees; viewed_slot is the on-bike camera's rider, -1 for the others.
void scene_render(const float position[3], const float rotation[9], float fov, int viewed_slot);

// Pieces of the frame, also used by the tests.
// The five per-frame counters back to 0.
void scene_reset_counters(void);
// Flagger figures and gate lights (nothing on a track without timing).
void scene_update_flaggers(void);
// The rider pass of each slot: fade[q] 1 opaque, below 1 drawn faded;
// mode[q] the drawing mode (0 outside, 1 first person hidden, 2 first
// person body); has[q] 0 for an empty slot.
void scene_rider_fades(int viewed_slot, float fade[SCENE_SLOTS], int mode[SCENE_SLOTS],
                       int has[SCENE_SLOTS]);
// Depth key of a point p along the back axis b, pushed e feet nearer; the
// float result is clamped into the int range (NaN: the farthest key).
int scene_sprite_key(const float p[3], const float b[3], float e);
// Selects the sprites in front of the camera, stores their keys and sorts
// them far to near into the first half of track_sprite_order, -1 after the
// last. Returns how many were selected.
int scene_sort_sprites(const float position[3], const float rotation[9]);
// Pulls sprites of one texture together within the look-ahead where no
// sprite between them overlaps on screen. H is the horizontal right vector.
void scene_group_sprites(const float position[3], const float H[3], int lookahead);

// Called with a pass number before each pass of scene_render (timing by
// the benchmark); null restores none.
enum {
    SCENE_PASS_SETUP = 0,
    SCENE_PASS_TERRAIN,
    SCENE_PASS_RIDERS,
    SCENE_PASS_OBJECTS,
    SCENE_PASS_SPRITES,
    SCENE_PASS_FADED,
    SCENE_PASS_FLARES,
    SCENE_PASS_DONE,
};
void scene_set_pass_marker(void (*marker)(int pass));
