// The 3D projection over the track's clipping planes.

#include "world/track_projection.h"

#include <GL/gl.h>

#include "core/projection.h"
#include "world/lighting.h"

// Sets the viewport and the projection. The half extents are scaled by the near plane because
// glFrustum takes its edges there: 0.5 with near 2 gives -1 to 1. Leaves GL_MODELVIEW current.
void gfx_set_projection(int width, int height, float fov_degrees)
{
    glViewport(0, 0, width, height);
    gfx_view_extents(width, height, fov_degrees, &view_half_width, &view_half_height);
    double n = track_lighting.near_plane, f = track_lighting.far_plane;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-view_half_width * n, view_half_width * n, -view_half_height * n,
              view_half_height * n, n, f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
