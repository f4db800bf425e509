// The loading screen the track loader shows while a track loads.
#pragma once

// The track loader's loading-screen hook: the projection for the frame with
// the field of view read from *fov_degrees at each call (the "fov"
// setting; 110 while it is null), then the loading screen with the
// loader's message.
void game_install_loading_screen(const double *fov_degrees);
void game_draw_loading_screen(int width, int height, const char *message);
