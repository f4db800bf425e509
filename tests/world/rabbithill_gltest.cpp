// The sample track's ground, as the generator wrote it into the game
// folder, loads cleanly and has the shape it should.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/msg.h"
#include "core/texture.h"
#include "support/gl_harness.h"
#include "world/decals.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

std::string ring_text(void)
{
    std::string out;
    for (int k = 0; k < message_ring.msg_ring_next; k++)
        out += std::string(message_ring.msg_ring[k]) + "|";
    return out;
}

struct Track {
    std::unique_ptr<Terrain> t{new Terrain()};
    int ok = 0;
    explicit Track(int method)
    {
        msg_clear();
        track_read_lighting("@rabbithill/lighting");
        ok = terrain_load(t.get(), "@rabbithill", method);
    }
    ~Track() { terrain_free(t.get()); }
};

}  // namespace

TEST(SampleTrack, GroundLoadsWithoutWarnings)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    for (int method : {TERRAIN_RENDER_TEXSUBIMAGE, TERRAIN_RENDER_COPYTEXSUBIMAGE}) {
        Track track(method);
        ASSERT_EQ(track.ok, 1) << ring_text();
        const char *expect = method == TERRAIN_RENDER_TEXSUBIMAGE
                                 ? "Terrain texture rendering with TexSubImage|"
                                 : "Terrain texture rendering with CopyTexSubImage|";
        EXPECT_EQ(ring_text(), expect);
        Terrain *t = track.t.get();
        EXPECT_EQ(t->size_exp, 7);
        EXPECT_EQ(t->grid_size, 257);
        EXPECT_FLOAT_EQ(t->cell_size, 2.0f);
        EXPECT_EQ(t->tile_count, 3);
        for (int k = 0; k < 3; k++) {
            if (method == TERRAIN_RENDER_TEXSUBIMAGE) {
                EXPECT_NE(t->tile_pixels[k], nullptr) << k;
                EXPECT_EQ(t->tile_width[k], 128) << k;
            } else {
                EXPECT_NE(t->tile_textures[k], 0u) << k;
            }
        }
        EXPECT_EQ(t->roost[1][0].kind, 1);
        EXPECT_NE(t->roost[1][0].texture, 0u);
        EXPECT_GT(t->friction_speed[1][1], t->friction_speed[1][0]);
        ASSERT_NE(t->decals.data, nullptr);
        EXPECT_EQ(t->decals.count, 4);
        for (int k = 0; k < SKY_SIDES; k++)
            EXPECT_NE(track_world.sky_textures[k], 0u) << k;
        EXPECT_NE(track_world.sky_env_texture, 0u);
        EXPECT_GT(track_world.fog_density, 0.0f);
        EXPECT_FLOAT_EQ(track_world.track_lighting.far_plane, 3000.0f);
    }
    track_flares_free();
}

TEST(SampleTrack, LoopJumpsBermsAndTiles)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    Track track(TERRAIN_RENDER_TEXSUBIMAGE);
    ASSERT_EQ(track.ok, 1);
    Terrain *t = track.t.get();
    auto h = [t](float x, float z) { return terrain_height_at(t, x, z); };
    auto tile = [t](float x, float z) { return terrain_tile_at(t, x, z); };
    // The start straight runs along z = 166 at the loop's base height,
    // hardpack on the start pad, dirt beyond it, grass off the loop.
    EXPECT_NEAR(h(200, 166), 20.0f, 0.01f);
    EXPECT_EQ(tile(200, 166), 2);
    EXPECT_EQ(tile(240, 166), 1);
    EXPECT_EQ(tile(240, 120), 0);
    EXPECT_EQ(tile(256, 256), 0);
    // The tabletop's top, the double jump's two crests on the back straight.
    EXPECT_NEAR(h(291, 166), 24.0f, 0.01f);
    EXPECT_NEAR(h(356 - 60, 346), 25.0f, 0.01f);
    EXPECT_NEAR(h(356 - 108, 346), 25.0f, 0.01f);
    EXPECT_NEAR(h(356 - 84, 346), 20.0f, 0.5f);
    // Both turns are banked: the outside edge well above the inside.
    EXPECT_GT(h(356 + 90 + 14, 256) - h(356 + 90 - 14, 256), 4.0f);
    EXPECT_GT(h(156 - 90 - 14, 256) - h(156 - 90 + 14, 256), 4.0f);
    // The ground rises toward the edges of the field.
    EXPECT_GT(h(5, 5), h(256, 256) + 15.0f);
    EXPECT_GT(h(256, 508), h(256, 300) + 15.0f);
    // Rideable: no triangle of the field steeper than 45 degrees.
    float steepest = 0.0f;
    for (float z = 1.0f; z < 512.0f; z += 2.0f) {
        for (float x = 1.0f; x < 512.0f; x += 2.0f) {
            float n[3];
            terrain_triangle_normal(t, x, z, n);
            float slope = std::sqrt(n[0] * n[0] + n[2] * n[2]) / n[1];
            steepest = std::fmax(steepest, slope);
        }
    }
    EXPECT_LT(steepest, 1.0f);
}

TEST(SampleTrack, ShadingFollowsTheLighting)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    Track track(TERRAIN_RENDER_TEXSUBIMAGE);
    ASSERT_EQ(track.ok, 1);
    Terrain *t = track.t.get();
    size_t bytes = (size_t)t->grid_size * t->grid_size * 3;
    std::vector<unsigned char> stored(t->shading, t->shading + bytes);
    terrain_update_shading(t, 0, 0, t->grid_size - 1, t->grid_size - 1);
    int worst = 0;
    for (size_t k = 0; k < bytes; k++)
        worst = std::max(worst, std::abs((int)stored[k] - (int)t->shading[k]));
    EXPECT_LE(worst, 1);
}
