// The track loader's loading-screen hook.

#include "frontend/loading_screen.h"

#include "core/projection.h"
#include "core/ui.h"
#include "world/track.h"

// Sets the projection before the loading message is drawn, reading the field of view through a
// stored pointer that must outlive its use.
static const double *loading_fov;

void game_draw_loading_screen(int width, int height, const char *message)
{
    gfx_set_projection(width, height, loading_fov ? (float)*loading_fov : 110.0f);
    ui_draw_loading_screen(message);
}

void game_install_loading_screen(const double *fov_degrees)
{
    loading_fov = fov_degrees;
}
