// The track loader and unloader: builds the whole track world (lighting,
// terrain, timing gates, dirt-particle slots, flaggers, billboards, statues,
// minimap, object grid) from a track folder and takes it down again, and the
// digest of the files that decide a race.
#pragma once

#include <stdint.h>

struct QwilWindow;
struct Terrain;

// The loaded track's folder, as found in the search folders (every track
// file is "@" + folder + "/" + name); NULL = no track.
extern const char *track_folder;
extern const char *track_title;  // display name; NULL with no track
extern unsigned char track_digest[20];
extern unsigned int minimap_texture;  // GL texture of "map.png", 0 = none

// The track list, filled by start-up: folders and their long names,
// track_count entries each.
extern char **track_dirs;
extern char **track_names;
extern int track_count;

// Set by the "--editor" option. The editor module installs the hooks when
// it exists; the loader calls them only when both the flag and the hook
// are set.
extern int editor_enabled;
extern void (*edit_init_hook)(QwilWindow *window, Terrain *terrain);
extern void (*edit_free_hook)(void);

// Draws the loading screen into the frame the loader has begun (projection
// for a width x height window, then the message). Installed by the front
// end; without it, or without a frame to draw in, nothing is shown.
extern void (*track_loading_screen)(int width, int height, const char *message);

// Requested ground-tile rendering method (1..3) handed to the terrain load:
// the "Terrain Rendering Method" setting through {1, 2, 3, 2, 3}.
extern int track_render_method;

// Height of the loaded terrain at (x, z); 0 while no terrain is loaded.
float track_ground_height(float x, float z);

// "@" + track_folder + "/" + file as a new string (free() it); NULL when no
// track folder is set.
char *track_file_name(const char *file);

// 1 on success; 0 when the terrain fails to load: then track_folder and
// track_title are NULL, everything built so far is freed and the digest
// keeps its previous value.
int track_load(void);
void track_unload(void);
