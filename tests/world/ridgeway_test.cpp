// The full-size sample track "ridgeway" loads without a complaint, by the
// heights in "terrain.png" as generated and by raw heights after the
// header's ':', to the same ground, with the split distances the frames'
// stepwise error pass gives.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/msg.h"
#include "support/test_support.h"
#include "tools/kwgen/gen_headless.h"
#include "tools/kwgen/track_layout.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/terrain_lod.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

std::string game_dir(void)
{
    const char *g = getenv("KW_GAME_DIR");
    return g ? g : "";
}

// The lines the load put into the message ring, besides the renderer's
// note of its method.
std::vector<std::string> complaints_since(int next)
{
    std::vector<std::string> out;
    for (int k = next; k != message_ring.msg_ring_next; k = (k + 1) % MSG_RING_LINES) {
        std::string line = message_ring.msg_ring[k];
        if (line.rfind("Terrain texture rendering with", 0) != 0 &&
            line.find("texture memory") == std::string::npos)
            out.push_back(line);
    }
    return out;
}

struct Loaded {
    bool ok = false;
    std::vector<std::string> complaints;
    std::vector<float> heights;
    // The load's split distances (the whole error pass, on the pool) and
    // those of the stepwise pass the frames run, when asked for.
    std::vector<float> splits, stepwise_splits;
    float lowest = 0, highest = 0;
    int grid = 0, checkpoints = 0, gates = 0;
};

Loaded load(const std::string &home, bool stepwise = false)
{
    gen_race_open(game_dir(), home, "ridgeway");
    Loaded r;
    int next = message_ring.msg_ring_next;
    track_world.track_folder = "ridgeway";
    r.ok = track_load() != 0;
    r.complaints = complaints_since(next);
    if (r.ok) {
        const Terrain *t = track_world.active_terrain;
        r.grid = t->grid_size;
        r.lowest = t->lowest;
        r.highest = t->highest;
        r.heights.assign(t->heights, t->heights + (size_t)t->grid_size * t->grid_size);
        r.checkpoints = track_world.track_timing.checkpoint_count;
        r.gates = track_world.start_gates.count;
        size_t nodes = (((size_t)1 << (2 * (t->size_exp + 1))) - 1) / 3;
        r.splits.assign(t->split_distances, t->split_distances + nodes);
        if (stepwise) {
            Terrain *live = track_world.active_terrain;
            live->change_counter++;
            while (!terrain_compute_errors(live, 1 << 20)) {
            }
            r.stepwise_splits.assign(live->split_distances, live->split_distances + nodes);
        }
        track_unload();
    }
    track_world.track_folder = nullptr;
    gen_race_close();
    return r;
}

TEST(Ridgeway, LoadsByBothHeightPathsToTheSameGround)
{
    std::string root = test_temp_dir("ridgeway");
    Loaded png = load(root + "/png/", true);
    ASSERT_TRUE(png.ok);
    EXPECT_TRUE(png.splits == png.stepwise_splits);
    EXPECT_TRUE(png.complaints.empty()) << png.complaints[0];
    EXPECT_EQ(png.grid, 2049);
    EXPECT_EQ(png.checkpoints, ridgeway_layout.checkpoint_count);
    EXPECT_GE(png.gates, 40);

    // The same heights as raw samples after the header, in a home folder
    // (looked up first) of their own.
    FILE *f = fopen((game_dir() + "/ridgeway/terrain.hf").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char header[256] = {};
    ASSERT_NE(fgets(header, sizeof header, f), nullptr);
    fclose(f);
    std::string hf = header;
    while (!hf.empty() && (hf.back() == '\n' || hf.back() == '\r'))
        hf.pop_back();
    hf += ':';
    for (float h : png.heights) {
        int q = terrain_height_quantum(h, png.lowest, png.highest);
        hf += (char)(q & 0xff);
        hf += (char)(q >> 8);
    }
    std::string raw_home = root + "/raw/";
    std::filesystem::create_directories(raw_home + "Kestrow/ridgeway");
    f = fopen((raw_home + "Kestrow/ridgeway/terrain.hf").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(hf.data(), 1, hf.size(), f);
    fclose(f);

    Loaded raw = load(raw_home);
    ASSERT_TRUE(raw.ok);
    EXPECT_TRUE(raw.complaints.empty()) << raw.complaints[0];
    EXPECT_EQ(raw.grid, png.grid);
    EXPECT_TRUE(raw.heights == png.heights);
    EXPECT_TRUE(raw.splits == png.splits);
}

}  // namespace
