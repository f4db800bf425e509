// The track world's state in two records by lifetime: what start-up sets
// once and keeps for the whole run (the track list and the settings every
// load follows), and what one loaded track holds from track_load to
// track_unload (its folder and digest, the terrain, the lighting and sky,
// the flares, sprites and flaggers, the objects and their grid, the timing
// gates and the start gates). Each field belongs to the module named above
// its group, which reads, builds and frees it; the others read it here.
#pragma once

#include "world/lighting.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track_objects.h"

// Set by start-up (the settings also by the menus) and kept for the run.
struct TrackRun {
    // track.cpp: the track list, filled by start-up: folders and their long
    // names, track_count entries each.
    char **track_dirs;
    char **track_names;
    int track_count;
    // Set by the "--editor" option: the loader calls the editor's hooks
    // only with it set.
    int editor_enabled;
    // Requested ground-tile rendering method (1..3) handed to the terrain
    // load: the "Terrain Rendering Method" setting through {1, 2, 3, 2, 3}.
    int track_render_method;

    // track_objects.cpp: the "Model Geometric Detail" setting (0..100); at
    // 10 or below objects farther than 20 x the setting are not drawn.
    float track_model_detail;

    // lighting.cpp: what the flares are projected into, set by the scene
    // renderer with the projection each frame.
    FlareView track_flare_view;
};

// One loaded track. Between tracks the folder and title are NULL and the
// arrays empty; the digest keeps the last track's value.
struct TrackWorld {
    // track.cpp: the track's folder, as found in the search folders (every
    // track file is "@" + folder + "/" + name); NULL = no track.
    const char *track_folder;
    const char *track_title;  // display name; NULL with no track
    unsigned char track_digest[20];
    unsigned int minimap_texture;  // GL texture of "map.png", 0 = none

    // terrain.cpp, terrain_files.cpp: the one terrain record (far too large
    // for the stack) and the terrain every query reads, which points at it
    // unless a test gives another.
    Terrain terrain_store;
    Terrain *active_terrain;

    // lighting.cpp: read from the track's "lighting" file.
    Lighting track_lighting;
    unsigned int sky_textures[SKY_SIDES];  // north, east, south, west, up
    unsigned int sky_env_texture;          // reflections on models
    float fog_colour[4];                   // kept from the last file that set it
    float fog_density;                     // 0 = no fog
    DynArray track_flares;                 // of Flare

    // sprites.cpp: one list holding the dirt-particle slots, then the
    // flagger figures, then the billboards.
    DynArray track_sprites;       // of Sprite
    DynArray track_sprite_order;  // of int, two per sprite: the scene's sort buffer
    int track_first_billboard;    // sprites before it are dirt slots and flaggers
    TrackFlaggers track_flaggers;
    DynArray gate_flaggers;  // of GateFlagger

    // track_objects.cpp: the start gates, then the statues, and the grid
    // that finds them.
    DynArray track_objects;  // of TrackObject; start gates come first
    int track_first_statue;  // objects before it are start gates
    DynArray track_object_grid[TRACK_GRID_CELLS][TRACK_GRID_CELLS];  // [z cell][x cell], of int
    DynArray track_object_grid_merge[2];  // of int, for the collision pass

    // timing.cpp: the "timing_gates" file.
    TrackTiming track_timing;
    StartGateTable start_gates;
};

extern TrackRun track_run;
extern TrackWorld track_world;
