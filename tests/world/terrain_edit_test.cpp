#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime_settings.h"
#include "support/test_terrain.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/tiles.h"
#include "world/track_state.h"

namespace {

struct Ring {
    RutMark marks[TERRAIN_RUT_RING];
    int read = 0, write = 0;
    void queue(const Terrain *t, const RutWheel *w) { terrain_queue_rut_mark(t, marks, &read, &write, w); }
    void dig(Terrain *t, const RutWheel *f, const RutWheel *r, const float *frame)
    {
        terrain_dig_ruts(t, marks, &read, &write, f, r, frame);
    }
};

// A flat 129 x 129 field of 2 ft cells at height 10 with shading and
// shadow maps, tile kind 0 carrying the default erode values.
struct EditField {
    TestField f;
    std::vector<unsigned char> shading, shadows;

    explicit EditField(float (*height)(int, int) = nullptr)
    {
        f = test_field(6, 2.0f, [height](int i, int j) { return height ? height(i, j) : 10.0f; });
        shading.assign((size_t)f->grid_size * f->grid_size * 3, 0);
        shadows.assign((size_t)f->grid_size * f->grid_size, 0);
        f->shading = shading.data();
        f->shadows = shadows.data();
        memcpy(f->erode[0], terrain_erode_defaults, sizeof f->erode[0]);
    }
    Terrain *t() { return f.get(); }
    float h(int i, int j) { return f.heights[i + (size_t)f->grid_size * j]; }
};

struct SettingsGuard {
    RuntimeSettings saved = runtime_settings;
    Lighting light = track_world.track_lighting;
    ~SettingsGuard()
    {
        runtime_settings = saved;
        track_world.track_lighting = light;
    }
};

}  // namespace

TEST(TerrainDeform, RaisesTheCentreByTheAmountAndStopsAtTheRadius)
{
    EditField e;
    Terrain *t = e.t();
    int before = t->change_counter;
    terrain_deform(t, 64.0f, 64.0f, 4.0f, 1.0f);  // sample (32, 32), radius 2 cells
    EXPECT_FLOAT_EQ(e.h(32, 32), 11.0f);
    // One cell away: t = 1/2 gives 2/8 - 3/4 + 1 = 0.5.
    EXPECT_FLOAT_EQ(e.h(33, 32), 10.5f);
    for (int k : {-2, 2}) {
        EXPECT_EQ(e.h(32 + k, 32), 10.0f);
        EXPECT_EQ(e.h(32, 32 + k), 10.0f);
    }
    EXPECT_EQ(e.h(34, 34), 10.0f);
    EXPECT_EQ(t->modified, 1);
    EXPECT_EQ(t->change_counter, before + 1);
    EXPECT_FLOAT_EQ(t->highest, 11.0f);
    EXPECT_FLOAT_EQ(t->lowest, 10.0f);

    terrain_deform(t, 64.0f, 64.0f, 4.0f, -3.0f);
    EXPECT_FLOAT_EQ(e.h(32, 32), 8.0f);
    EXPECT_FLOAT_EQ(t->lowest, 8.0f);
    EXPECT_FLOAT_EQ(t->highest, 11.0f);  // bounds only widen
}

TEST(TerrainDeform, EditLockFreezesHeightsButStillRefreshesShading)
{
    SettingsGuard guard;
    track_lighting_reset();
    EditField e;
    Terrain *t = e.t();
    t->edit_lock = 1;
    int before = t->change_counter;
    std::vector<float> heights = e.f.heights;
    terrain_deform(t, 64.0f, 64.0f, 8.0f, 5.0f);
    EXPECT_EQ(e.f.heights, heights);
    EXPECT_EQ(t->modified, 0);
    EXPECT_EQ(t->change_counter, before + 1);
    // The shading over the brush was recomputed (it started at 0).
    EXPECT_NE(e.shading[(32 + 129 * 32) * 3], 0);
    EXPECT_EQ(e.shading[(0 + 129 * 0) * 3], 0);
}

TEST(TerrainDeform, EdgesAndBrokenInputChangeOnlySamplesInside)
{
    EditField e;
    Terrain *t = e.t();
    terrain_deform(t, 0.0f, 0.0f, 6.0f, 2.0f);
    EXPECT_FLOAT_EQ(e.h(0, 0), 12.0f);
    EXPECT_EQ(e.h(3, 0), 10.0f);
    terrain_deform(t, 256.0f, 256.0f, 6.0f, 2.0f);  // the far corner
    EXPECT_FLOAT_EQ(e.h(128, 128), 12.0f);
    std::vector<float> heights = e.f.heights;
    int counter = t->change_counter;
    terrain_deform(t, 1e30f, -1e30f, 1e30f, 1.0f);  // far outside: nothing inside the reach
    terrain_deform(t, NAN, 64.0f, 4.0f, 1.0f);
    terrain_deform(t, 64.0f, 64.0f, INFINITY, 1.0f);
    terrain_deform(t, 64.0f, 64.0f, 4.0f, 0.0f);  // amount 0: nothing at all
    EXPECT_EQ(e.f.heights, heights);
    for (float h : e.f.heights)
        ASSERT_TRUE(std::isfinite(h));
    EXPECT_EQ(t->change_counter, counter + 1);
}

TEST(TerrainShading, FlatGroundUnderTheDefaultLight)
{
    SettingsGuard guard;
    EditField e;
    Terrain *t = e.t();
    // Default light before any file: sun (1, 1, 1) as it stands, so level
    // ground gets light 1: (1 + 0.5) x 0.5 x 255 = 191.25.
    track_lighting_reset();
    terrain_update_shading(t, 0, 0, 128, 128);
    EXPECT_EQ(e.shading[0], 191);
    EXPECT_EQ(e.shading[(64 + 129 * 64) * 3 + 2], 191);
    // After a read the sun is unit length: (1/sqrt 3 + 0.5) x 127.5 = 137.36.
    track_lighting_limit(&track_world.track_lighting);
    terrain_update_shading(t, 0, 0, 128, 128);
    EXPECT_EQ(e.shading[(64 + 129 * 64) * 3], 137);
    // Full shadow leaves the ambient: 0.5 x 0.5 x 255 = 63.75.
    e.shadows[64 + 129 * 64] = 255;
    terrain_update_shading(t, 64, 64, 64, 64);
    EXPECT_EQ(e.shading[(64 + 129 * 64) * 3], 63);
    // A very bright sun saturates.
    track_world.track_lighting.sun_colour[1] = 100.0f;
    terrain_update_shading(t, 10, 10, 10, 10);
    EXPECT_EQ(e.shading[(10 + 129 * 10) * 3 + 1], 255);
}

TEST(TerrainShading, VertexNormalOfAPlaneAndTheNormalShadowMap)
{
    SettingsGuard guard;
    track_lighting_reset();
    // h = 0.5 x: slope 1/4 per foot along x.
    EditField e([](int i, int) { return 0.5f * (float)i; });
    Terrain *t = e.t();
    float n[3];
    terrain_vertex_normal(t, 20, 30, n);
    float len = std::sqrt(1.0f + 0.0625f);
    EXPECT_NEAR(n[0], -0.25f / len, 1e-6f);
    EXPECT_NEAR(n[1], 1.0f / len, 1e-6f);
    EXPECT_NEAR(n[2], 0.0f, 1e-6f);

    std::vector<unsigned char> ns((size_t)129 * 129 * 3, 0);
    t->normal_shadow = ns.data();
    t->terrain_shaders = 1;
    e.shadows[20 + 129 * 30] = 55;
    terrain_update_shading(t, 20, 30, 20, 30);
    const unsigned char *p = &ns[(20 + 129 * 30) * 3];
    EXPECT_EQ(p[0], 128 + (int)(-0.25f / len * 127.0f));
    EXPECT_EQ(p[1], 200);
    EXPECT_EQ(p[2], 128);
}

TEST(TerrainStale, DirtyRectMarksTheRightTilesAndBlocks)
{
    SettingsGuard guard;
    runtime_settings.ground_texture_skip = 0;
    // A 257 x 257 field: 2 x 2 far tiles of 128 cells.
    TestField f = test_field(7, 2.0f, [](int, int) { return 0.0f; });
    Terrain *t = f.get();
    int far[4] = {0, 0, -1, 0};
    t->far_stamps = far;
    t->frame_stamp = 9;
    t->ring_origin_x = 40;  // ring level 0 tiles are 2 cells; window start 18 -> cells 36..
    t->ring_origin_z = 40;
    t->render_method = TERRAIN_RENDER_TEXSUBIMAGE;
    terrain_mark_dirty_rect(t, 130, 10, 140, 20);
    EXPECT_EQ(far[0], 0);
    EXPECT_EQ(far[1], 9);
    EXPECT_EQ(far[2], -1);
    EXPECT_EQ(far[3], 0);
    for (int r = 0; r < 4; r++)
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(t->near_stamps[0][r][q], 0);
    // Level-0 window starts at tile 18 (cells 36..44): cell 38 touches the
    // second column's tiles (cells 38..40) and the first's end at 38.
    terrain_mark_dirty_rect(t, 38, 36, 38, 36);
    EXPECT_EQ(terrain_ring_window_start(t, 0, 40), 18);
    EXPECT_EQ(t->near_stamps[0][0][0], 9);
    EXPECT_EQ(t->near_stamps[0][0][1], 9);
    EXPECT_EQ(t->near_stamps[0][0][2], 0);
    EXPECT_EQ(t->near_stamps[0][1][0], 0);
    EXPECT_EQ(far[0], 9);
    // A stale tile keeps its older stamp.
    t->frame_stamp = 12;
    terrain_mark_dirty_rect(t, 0, 0, 256, 256);
    EXPECT_EQ(far[0], 9);
    EXPECT_EQ(far[1], 9);
    EXPECT_EQ(far[3], 12);
    EXPECT_EQ(far[2], -1);  // never drawn stays so

    // GPU methods mark low-detail blocks; their refresh stamps the tiles.
    TestField g = test_field(10, 1.0f, [](int, int) { return 0.0f; });
    Terrain *u = g.get();
    u->render_method = TERRAIN_RENDER_COPYTEXSUBIMAGE;
    u->lowlod_blocks = 6;  // (2048 / 128 + 2) / 3
    unsigned char bits[5] = {0};
    u->lowlod_dirty = bits;
    std::vector<int> far16(256, 0);
    u->far_stamps = far16.data();
    u->frame_stamp = 3;
    terrain_mark_dirty_rect(u, 380, 0, 390, 10);  // blocks (0, 0) and (1, 0)
    EXPECT_EQ(bits[0], 0x03);
    EXPECT_EQ(far16[2], 0);  // no tile marked yet
    terrain_update_lowlod(u, 1);
    EXPECT_EQ(bits[0], 0x02);
    EXPECT_EQ(far16[0], 3);
    EXPECT_EQ(far16[3], 3);  // samples 0..384: far tiles 0..3
    EXPECT_EQ(far16[4], 0);
    terrain_update_lowlod(u, 0);
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(far16[6], 3);  // block 1 covers 384..768: far tiles 3..6
    EXPECT_EQ(u->lowlod_cursor, 1);  // every block examined once: back where it began
}

TEST(TerrainLowlod, BlockSidesAndTexels)
{
    TestField f = test_field(7, 2.0f, [](int, int) { return 0.0f; });
    EXPECT_EQ(terrain_lowlod_side(f.get(), 0), 512);
    TestField g = test_field(6, 2.0f, [](int, int) { return 0.0f; });
    EXPECT_EQ(terrain_lowlod_side(g.get(), 0), 256);
    TestField h = test_field(11, 1.0f, [](int, int) { return 0.0f; });
    EXPECT_EQ(terrain_lowlod_side(h.get(), 10), 512);

    // Texels copy the shading from 64 samples before the block, clamped.
    Terrain *t = g.get();
    std::vector<unsigned char> shading((size_t)129 * 129 * 3);
    for (size_t k = 0; k < shading.size(); k++)
        shading[k] = (unsigned char)(k / 3 % 129);  // red = column
    t->shading = shading.data();
    std::vector<unsigned char> out((size_t)256 * 256 * 3);
    terrain_lowlod_fill(t, 0, 0, out.data());
    EXPECT_EQ(out[0], 0);                 // column -64 clamps to 0
    EXPECT_EQ(out[(64 + 10) * 3], 10);    // texel 74 is column 10
    EXPECT_EQ(out[255 * 3], 128);         // beyond the field: last column
}

TEST(TerrainRuts, RingHoldsAtMost1023Marks)
{
    EditField e;
    Ring ring;
    RutWheel w = {{50.0f, 10.0f, 50.0f}, 0.1f, 30.0f, 100.0f, 0.0f};
    for (int k = 0; k < 1100; k++)
        ring.queue(e.t(), &w);
    EXPECT_EQ(ring.write, 1023);
    EXPECT_EQ(ring.read, 0);
    EXPECT_FLOAT_EQ(ring.marks[0].force_x, 100.0f);
    // Taking one off makes room for exactly one more, across the wrap.
    float far_away[3] = {500.0f, 0.0f, 500.0f};
    RutWheel none = {{0, 0, 0}, 0.0f, 0.0f, 0.0f, 0.0f};
    ring.dig(e.t(), &none, &none, far_away);
    EXPECT_EQ(ring.read, 4);
    for (int k = 0; k < 10; k++)
        ring.queue(e.t(), &w);
    EXPECT_EQ(ring.write, 3);
}

TEST(TerrainRuts, MarksNeedContactSpeedAndForce)
{
    EditField e;
    struct Case {
        const char *what;
        RutWheel wheel;
        int queued;
        float force_x;
    } cases[] = {
        {"in the air", {{50, 10, 50}, 0.0f, 30.0f, 100.0f, 0.0f}, 0, 0},
        {"below off_speed", {{50, 10, 50}, 0.1f, 10.0f, 100.0f, 0.0f}, 0, 0},
        {"half way to on_speed", {{50, 10, 50}, 0.1f, 12.5f, 200.0f, 0.0f}, 1, 100.0f},
        {"force at the lower bound", {{50, 10, 50}, 0.1f, 30.0f, 50.0f, 0.0f}, 0, 0},
        {"force exactly lower", {{50, 10, 50}, 0.1f, 30.0f, 30.0f, 40.0f}, 0, 0},
        {"force above lower", {{50, 10, 50}, 0.1f, 30.0f, 40.0f, 40.0f}, 1, 40.0f},
    };
    for (const Case &c : cases) {
        Ring ring;
        ring.queue(e.t(), &c.wheel);
        EXPECT_EQ(ring.write, c.queued) << c.what;
        if (c.queued) {
            EXPECT_FLOAT_EQ(ring.marks[0].force_x, c.force_x) << c.what;
        }
    }
}

TEST(TerrainRuts, DiggingMovesEarthAgainstTheForce)
{
    SettingsGuard guard;
    runtime_settings.erode_amount = 100.0f;
    EditField e;
    Terrain *t = e.t();
    Ring ring;
    RutWheel none = {{0, 0, 0}, 0.0f, 0.0f, 0.0f, 0.0f};
    RutWheel push = {{64.0f, 10.0f, 64.0f}, 0.1f, 30.0f, 150.0f, 0.0f};
    float near_bike[3] = {60.0f, 10.0f, 64.0f};
    ring.dig(t, &push, &none, near_bike);
    // Within 10 ft of the bike: queued, not applied.
    EXPECT_EQ(ring.write, 1);
    EXPECT_EQ(ring.read, 0);
    EXPECT_EQ(e.h(32, 32), 10.0f);
    float away[3] = {100.0f, 10.0f, 64.0f};
    ring.dig(t, &none, &none, away);
    EXPECT_EQ(ring.read, 1);
    // Force 150 = upper: reach = displacement 2 ft, earth goes to x = 62
    // (sample 31). Radius 4 ft = 2 cells: each brush moves the next sample
    // by half, so the two samples end half an amount apart from 10.
    float amount = 100.0f / 2048.0f;
    EXPECT_NEAR(e.h(32, 32), 10.0f - 0.5f * amount, 1e-5f);
    EXPECT_NEAR(e.h(31, 32), 10.0f + 0.5f * amount, 1e-5f);
    EXPECT_NEAR(e.h(33, 32), 10.0f - 0.5f * amount, 1e-5f);
    EXPECT_NEAR(e.h(30, 32), 10.0f + 0.5f * amount, 1e-5f);
    EXPECT_EQ(t->modified, 1);

    // Uphill steeper than max_slope x reach: consumed, nothing moves.
    EditField steep([](int i, int) { return 10.0f - 2.0f * (float)i; });
    Terrain *s = steep.t();
    Ring r2;
    r2.dig(s, &push, &none, away);
    EXPECT_EQ(r2.read, 1);
    EXPECT_EQ(s->modified, 0);
}
