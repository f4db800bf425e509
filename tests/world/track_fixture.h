// A track folder of the tests' own ("@t/..." in a private data folder), with
// asset loaders that record what they are asked for instead of touching
// OpenGL, and a clean track world before and after each test.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/fs_fixture.h"
#include "core/model.h"
#include "core/shape.h"
#include "world/roost.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_objects.h"

#include "tools/kwgen/writers_shape.h"
#include "world/track_state.h"

struct RecordingLoaders {
    std::vector<std::string> textures;  // every texture name asked for
    std::vector<std::string> models;
    std::vector<std::string> texture_hits;  // names that load (id = 1000 + index)
    std::deque<MeshPart> model_parts;        // every named model "loads"
};

inline RecordingLoaders *recording_loaders;

inline unsigned int recording_texture(const char *name)
{
    RecordingLoaders *r = recording_loaders;
    r->textures.push_back(name);
    for (size_t i = 0; i < r->texture_hits.size(); i++)
        if (r->texture_hits[i] == name)
            return 1000 + (unsigned int)i;
    return 0;
}

inline MeshPart *recording_model(const char *name)
{
    recording_loaders->models.push_back(name);
    MeshPart part = MeshPart();
    part.name = util_intern(name);
    recording_loaders->model_parts.push_back(part);
    return &recording_loaders->model_parts.back();
}

// Frees whatever the track world holds; the terrain record is only
// forgotten (the tests' fields own their heights).
inline void track_test_clear_world(void)
{
    track_timing_free();
    track_world.start_gates.count = 0;
    track_grid_free();
    track_objects_free();
    track_sprites_free();
    track_world.track_flaggers.start_sprite = -1;
    track_world.track_flaggers.board_sprite = -1;
    roost_reset();
}

struct TrackFolder {
    FsFolders folders;
    RecordingLoaders loaders;
    Terrain *saved_terrain;

    explicit TrackFolder(const char *name) : folders(name)
    {
        recording_loaders = &loaders;
        const TrackAssetLoaders recording = {recording_texture, recording_model};
        track_set_asset_loaders(&recording);
        saved_terrain = track_world.active_terrain;
        track_world.track_folder = "t";
        track_test_clear_world();
    }
    ~TrackFolder()
    {
        track_test_clear_world();
        track_set_asset_loaders(nullptr);
        track_world.active_terrain = saved_terrain;
        recording_loaders = nullptr;
        track_world.track_folder = nullptr;
    }

    // A file of the track folder in the data folder.
    void put(const char *file, const std::string &bytes)
    {
        FsFolders::put(folders.data + "t/" + file, bytes);
        fs_reset();
    }
    // A file at the top of the data folder ("@" + name).
    void put_data(const char *file, const std::string &bytes)
    {
        FsFolders::put(folders.data + file, bytes);
        fs_reset();
    }
    // What the savers wrote (into the home folder).
    std::string saved(const char *file) { return test_read_file(folders.home + "t/" + file); }

    void put_shape(const char *file, float radius)
    {
        CollisionSphere sphere = {0, 0, 0, radius, 1, 1000, 10};
        put_data(file, kwgen_encode_shape(&sphere, 1));
    }
};
