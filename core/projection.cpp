// The 3D projection and the view's half extents.

#include "core/projection.h"

#include <GL/gl.h>
#include <math.h>

// Turns a window size and field of view into half extents at distance 1 and loads the matching
// frustum into OpenGL. Clipping planes are only stored when set, so a change takes effect at the
// next gfx_set_projection call.
float view_half_width = 1.0f;
float view_half_height = 0.75f;

// The default lighting's planes until a track's lighting is read.
static float clip_near = 0.25f;
static float clip_far = 5000.0f;

void gfx_view_extents(int width, int height, float fov_degrees, float *half_width,
                      float *half_height)
{
    float w = (float)(width > 0 ? width : 1);
    float h = (float)(height > 0 ? height : 1);
    float half_angle = fov_degrees * (float)M_PI / 360.0f;
    // At 90 degrees the tangent is 1: a 1600x800 window gets 1.5 by 0.75, a 4:3 window 1 by 0.75.
    if (w / h > 4.0f / 3.0f) {
        *half_height = tanf(half_angle) * 0.75f;
        *half_width = w / h * *half_height;
    } else {
        *half_width = tanf(half_angle);
        *half_height = h / w * *half_width;
    }
}

void gfx_set_clip_planes(float near_plane, float far_plane)
{
    clip_near = near_plane;
    clip_far = far_plane;
}

void gfx_set_projection(int width, int height, float fov_degrees)
{
    glViewport(0, 0, width, height);
    gfx_view_extents(width, height, fov_degrees, &view_half_width, &view_half_height);
    double n = clip_near, f = clip_far;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The extents hold at distance 1, so they are scaled by n to give the edges on the near plane.
    glFrustum(-view_half_width * n, view_half_width * n, -view_half_height * n,
              view_half_height * n, n, f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
