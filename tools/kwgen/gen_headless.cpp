// Headless races: the track and the bikes load with asset loaders that
// load nothing (the terrain makes no ground textures without an OpenGL
// context), so no context is needed; the race code runs as in the game,
// nothing is drawn.

#include "tools/kwgen/gen_headless.h"

#include <cstdlib>
#include <cstring>

#include "bike/phys_world.h"
#include "core/files.h"
#include "core/util.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

bool headless_open;
char *race_dirs[1];

unsigned int no_texture(const char *name)
{
    (void)name;
    return 0;
}

MeshPart *no_model(const char *name)
{
    (void)name;
    return nullptr;
}

}  // namespace

void gen_headless_loaders(bool on)
{
    if (on && !headless_open) {
        const TrackAssetLoaders none = {no_texture, no_model};
        track_set_asset_loaders(&none);
        headless_open = true;
    } else if (!on && headless_open) {
        track_set_asset_loaders(nullptr);
        headless_open = false;
    }
}

void gen_race_open(const std::string &game_dir, const std::string &home_dir, const char *folder)
{
    setenv("KW_HOME", game_dir.c_str(), 1);
    setenv("XDG_DATA_HOME", home_dir.c_str(), 1);
    fs_reset();
    gen_headless_loaders(true);
    util_set_main_window(nullptr);
    phys_world_create();
    race_install_hooks();
    free(race_dirs[0]);
    race_dirs[0] = strdup(folder);
    track_run.track_dirs = race_dirs;
    track_run.track_names = race_dirs;
    track_run.track_count = 1;
    race_setup.track_choice = 0;
}

void gen_race_close(void)
{
    race_shutdown();
    track_run.track_dirs = nullptr;
    track_run.track_names = nullptr;
    track_run.track_count = 0;
    free(race_dirs[0]);
    race_dirs[0] = nullptr;
    gen_headless_loaders(false);
}
