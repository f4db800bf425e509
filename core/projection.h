// The frustum's half extents at distance 1 that every view shares. The 3D
// projection (gfx_set_projection, world/track_projection.h) writes them;
// the 2D frames of the menus, heads-up display, editor and loading screen
// are built from them at z = -1.
#pragma once

extern float view_half_width;
extern float view_half_height;

// The half extents for a window of width x height pixels and a horizontal
// field of view in degrees: a window wider than 4:3 keeps the vertical
// extent of a 4:3 view with that field of view and sees more at the sides.
// A size of 0 or less counts as 1.
void gfx_view_extents(int width, int height, float fov_degrees, float *half_width,
                      float *half_height);
