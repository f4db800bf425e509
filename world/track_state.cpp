// The track world's two records and their starting values.

#include "world/track_state.h"

TrackRun track_run = {
    .track_dirs = nullptr,
    .track_names = nullptr,
    .track_count = 0,
    .editor_enabled = 0,
    .track_render_method = 1,
    .track_model_detail = 50.0f,
    .track_flare_view = {1.0f, 0.75f, 640, 480, 1},
};

// Zero at first, as the program's other zero-filled data: the record is
// too large to be stored in the program (the terrain's upload buffer).
TrackWorld track_world;

// The fields that do not start at zero, set before main.
static bool track_world_start(void)
{
    track_world.active_terrain = &track_world.terrain_store;
    track_world.track_lighting = lighting_defaults;
    for (float &c : track_world.fog_colour)
        c = 1.0f;
    track_world.track_flaggers = {-1, {0}, {0, 0, 0}, {0, 0, 0}, 1.0f, -1, {0}};
    return true;
}
static const bool track_world_started = track_world_start();
