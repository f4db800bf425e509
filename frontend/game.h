// The program's spine: start-up, the main loop and the shut-down, and the
// one place where the hooks and tables the lower layers leave open are
// filled.
#pragma once

// What start-up finds and loads once the GL context exists; it lives for
// the run.
struct GameGraphics {
    unsigned int hud_textures[3];  // the HUD's: tachometer, shifter, pit board
    int shaders_available;         // fragment shaders and four texture units
    int fbo_available;             // framebuffer objects
};
extern GameGraphics game_graphics;

// The whole program: start-up, the main loop, shut-down. The exit code:
// 0 after a normal shut-down, 1 when start-up fails (no game data, no
// tracks, a bad command line, an unknown track, no window or no first
// frame).
int game_main(int argc, char **argv);

// Every hook and table the lower layers leave to the front end: the track
// loader's loading screen, the robots' hooks in the race, the race start's
// free-camera placement and the heads-up display of the main loop. Tests
// and benchmarks call it too and then replace only what they fake.
void game_install_hooks(void);

// Sets fixed_files_ok (race/net_client.h) from the seven shape files ("@generic_frame.shp",
// ...); a file that does not open is skipped.
void game_check_fixed_files(void);
// The first GL state once the context exists, the fonts and the four
// textures of the display and the loading screen.
void game_init_graphics(void);
// A window of *width x *height is made to fit the largest of the display
// modes (ended by an all-zero entry): 1 when it had to shrink. Nothing
// without a mode.
struct QwilDisplayMode;
int game_fit_window(int *width, int *height, const QwilDisplayMode *modes);
// The digest of the seven shape files as 40 lower-case hexadecimal digits
// into out (41 bytes).
void game_fixed_files_digest(char out[41]);
