// The editor's object tools: timing gates and robot switch points,
// billboards, statues, the tile map and decals, acting on the track world's
// own records at the cursor's map point (x, z) with the pick size P of the
// editor view. Selections live in edit_state (editor/edit.h).
#pragma once

struct Terrain;

// Timing Gate.
void edit_gate_press(float x, float z, float pick);
void edit_gate_drag(float x, float z);
void edit_gate_set_switch_point(void);
// Sets the status to a warning when a lap is left without switch points.
void edit_gate_clear_switch_point(void);
// "Switch Point: Mixed" / "Yes" / "No" or "Gate not referenced"; NULL
// without a valid selection.
const char *edit_gate_switch_text(void);

// Billboards.
void edit_billboard_press(float x, float z, float pick);
void edit_billboard_drag(float x, float z);
// 1 when a billboard was removed.
int edit_billboard_delete(float x, float z, float pick);
void edit_billboard_set_height(float value);

// Statues (track objects; start gates can be moved and turned too).
void edit_statue_pick(float x, float z, float pick);
void edit_statue_drag(float x, float z, float pick);
void edit_statue_delete(float x, float z, float pick);
void edit_statue_duplicate(float x, float z);
void edit_statues_interpolate(void);

// Tilemap Edit: one paint step of kind at (x, z) within radius feet.
void edit_tile_paint(Terrain *terrain, float x, float z, float radius, int kind);
void edit_tile_set_corners(Terrain *terrain, int tx, int tz, int material, int mask);

// Decals.
enum { EDIT_ORIENT_COPY, EDIT_ORIENT_RANDOM, EDIT_ORIENT_FLOW, EDIT_ORIENT_FLOW2,
       EDIT_ORIENT_UPHILL };
void edit_decal_pick(float x, float z, float pick);
void edit_decal_add(float x, float z, int toward);
void edit_decal_drag(float x, float z, float pick);
void edit_decal_erase(float x, float z, float radius);
// A uniform angle in [-pi, pi] from the standard generator.
float edit_random_angle(void);
// Whether decal i takes part in picking, erasing and drawing under the
// "Hide different" filter.
int edit_decal_visible(int i);
