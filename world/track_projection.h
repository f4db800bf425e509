// The 3D projection every view uses: the viewport, the view's half extents
// (core/projection.h) and a frustum between the track's near and far
// clipping planes (track_lighting).
#pragma once

// Viewport (0, 0, width, height), view_half_width and view_half_height for
// the field of view (degrees, horizontal), the projection matrix, and an
// identity modelview matrix.
void gfx_set_projection(int width, int height, float fov_degrees);
