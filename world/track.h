// The track loader and unloader: builds the whole track world (lighting,
// terrain, timing gates, dirt-particle slots, flaggers, billboards, statues,
// minimap, object grid) from a track folder and takes it down again, and the
// digest of the files that decide a race.
#pragma once

#include <stdint.h>

struct QwilWindow;
struct Stream;
struct Terrain;

// The loaded track's folder, title and digest, the track list and the
// settings the load follows are fields of track_world and track_run
// (world/track_state.h).

// The loader's calls into the layers above, installed once by the start-up
// wiring; a null slot is left out.
struct TrackHooks {
    // The editor's: after a load and before an unload, called only with
    // track_run.editor_enabled set (the "--editor" option).
    void (*edit_init)(QwilWindow *window, Terrain *terrain);
    void (*edit_free)(void);
    // The front end's: draws the loading screen into a begun frame
    // (projection for a width x height window, then the message).
    void (*loading_screen)(int width, int height, const char *message);
};
// Installs a copy of the hooks; null takes every one off.
void track_install_hooks(const TrackHooks *hooks);

// The loading screen with the message in a frame of main_window; nothing
// without a window, a frame to draw in or the loading-screen hook.
void track_show_loading(const char *message);

// Height of the loaded terrain at (x, z); 0 while no terrain is loaded.
float track_ground_height(float x, float z);

// "@" + track_folder + "/" + file as a new string (free() it); NULL when no
// track folder is set.
char *track_file_name(const char *file);
// Opens that file of the track folder for writing; NULL with "Can't open
// '<file>'" when there is no track folder or the file cannot be made.
Stream *track_create_file(const char *file);

// 1 on success; 0 when the terrain fails to load: then track_folder and
// track_title are NULL, everything built so far is freed and the digest
// keeps its previous value.
int track_load(void);
// After a load that failed, the message it printed (msg_print): the track
// folder, the file and why ("Track 'x' not loaded: 'terrain.hf' ..."); empty
// after one that succeeded.
const char *track_load_error(void);
void track_unload(void);
