// The view's half extents.

#include "core/projection.h"

#include <math.h>

float view_half_width = 1.0f;
float view_half_height = 0.75f;

void gfx_view_extents(int width, int height, float fov_degrees, float *half_width,
                      float *half_height)
{
    float w = (float)(width > 0 ? width : 1);
    float h = (float)(height > 0 ? height : 1);
    float half_angle = fov_degrees * (float)M_PI / 360.0f;
    if (w / h > 4.0f / 3.0f) {
        *half_height = tanf(half_angle) * 0.75f;
        *half_width = w / h * *half_height;
    } else {
        *half_width = tanf(half_angle);
        *half_height = h / w * *half_width;
    }
}
