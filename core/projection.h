// The 3D projection every view uses: the viewport, the frustum's half
// extents at distance 1 that every view shares, and a frustum between the
// track's near and far clipping planes. The 2D frames of the menus,
// heads-up display, editor and loading screen are built from the half
// extents at z = -1.
#pragma once

extern float view_half_width;
extern float view_half_height;

// The half extents for a window of width x height pixels and a horizontal
// field of view in degrees: a window wider than 4:3 keeps the vertical
// extent of a 4:3 view with that field of view and sees more at the sides.
// A size of 0 or less counts as 1.
void gfx_view_extents(int width, int height, float fov_degrees, float *half_width,
                      float *half_height);

// The clipping planes of the 3D projection (feet): the track lighting's,
// handed over by the lighting whenever it is reset or read.
void gfx_set_clip_planes(float near_plane, float far_plane);
// Viewport (0, 0, width, height), view_half_width and view_half_height for
// the field of view (degrees, horizontal), the projection matrix, and an
// identity modelview matrix.
void gfx_set_projection(int width, int height, float fov_degrees);
