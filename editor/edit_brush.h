// Height brushes of the editor (Raise, Lower, Smooth, Smudge, Snap and the
// gradient paints) working against the reference heights, and the 8-level
// undo ring of whole-grid snapshots.
#pragma once

// Allocates the reference heights and the undo ring for the terrain in
// edit_state and commits once; frees them again.
void edit_brush_init(void);
void edit_brush_free(void);

// Makes the current ground the reference and the newest undo snapshot
// when a change is pending; status "OK".
void edit_commit(void);
// Commits, then restores the previous snapshot: "Undo!" or "No more undo
// levels!".
void edit_undo(void);
// One brush step of the current mode (0-3, 5-8) at the cursor.
void edit_brush_step(void);
// One Snap step at the cursor.
void edit_snap_step(void);
// The held-button pacing: called each tick the left button is held on the
// map in modes 0-8; steps the brush when due.
void edit_brush_tick(void);

// The reference surface at level L (L = n the full grid).
float edit_ref_height_lod_grid(int level, int i, int j);
float edit_ref_height_lod(int level, float x, float z);

// Brush geometry at the current zoom: outer and inner radius in feet.
void edit_brush_radii(float *outer, float *inner);
// Snap block under a map point: the grid bounds a Snap step changes.
void edit_snap_block(float x, float z, int *i0, int *j0, int *i1, int *j1);
