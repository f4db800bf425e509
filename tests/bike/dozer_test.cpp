// The grading vehicle: earth pushed over the height field, the blade's
// modes at the field's corner and edge, the edit lock, the tile repaint
// with fitted transitions, and a drive across a sample track on its motors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "bike/dozer.h"
#include "bike/phys_world.h"
#include "bike_test_world.h"
#include "core/files.h"
#include "support/test_terrain.h"
#include "world/terrain.h"
#include "world/terrain_files.h"
#include "world/tiles.h"
#include "world/track_state.h"

namespace {

double field_sum(const Terrain *t)
{
    double sum = 0;
    for (int k = 0; k < t->grid_size * t->grid_size; k++)
        sum += t->heights[k];
    return sum;
}

class DozerTest : public ::testing::Test {
protected:
    Dozer *dozer = nullptr;
    Terrain *saved_terrain = nullptr;

    void SetUp() override
    {
        phys_world_create();
        saved_terrain = track_world.active_terrain;
    }
    void TearDown() override
    {
        dozer_destroy(dozer);
        dJointGroupEmpty(phys_contact_group);
        track_world.active_terrain = saved_terrain;
        phys_world_destroy();
    }
    // A dozer facing -z whose blade line, at blade height h, runs along x
    // from x - 6k to x + 6k at height 7 k h and depth z.
    void blade_at(float x, float z, float h)
    {
        dozer = dozer_create();
        ASSERT_NE(dozer, nullptr);
        float k = 1.0f / std::sqrt(1.0f + h * h);
        dozer_translate(dozer, x, 0, z + 7 * k);
        dozer->blade_height = h;
    }
};

}  // namespace

TEST_F(DozerTest, CreateAndReset)
{
    dozer = dozer_create();
    ASSERT_NE(dozer, nullptr);
    const dReal *c = dBodyGetPosition(dozer_chassis_body(dozer));
    EXPECT_EQ(c[1], 2);
    dReal mass = 0;
    for (int i = 0; i < 8; i++) {
        const dReal *p = dBodyGetPosition(dozer->wheels[i]);
        EXPECT_EQ(p[0], (i & 1) ? 5 : -5) << i;
        EXPECT_EQ(p[1], 1) << i;
        EXPECT_NEAR(p[2], (i / 2) / 3.0 * 10 - 5, 1e-12) << i;
        dMass m;
        dBodyGetMass(dozer->wheels[i], &m);
        mass += m.mass;
        EXPECT_EQ(dJointGetHingeParam(dozer->hinges[i], dParamFMax), 10000);
    }
    EXPECT_NEAR(mass, 10, 1e-9);
    EXPECT_EQ(dozer->blade_height, 0.5f);
    EXPECT_EQ(dozer->blade_target, 0.5f);

    dozer_set_steer(dozer, 2);
    dozer_set_drive(dozer, 3);
    EXPECT_EQ(dJointGetHingeParam(dozer->hinges[0], dParamVel), 1);  // left: v - steering
    EXPECT_EQ(dJointGetHingeParam(dozer->hinges[1], dParamVel), 5);
    dozer_set_mode(dozer, DOZER_FILL);
    dozer_translate(dozer, 10, 20, 30);
    EXPECT_EQ(dBodyGetPosition(dozer->wheels[7])[2], 35);
    dozer_reset(dozer);
    EXPECT_EQ(dBodyGetPosition(dozer->wheels[7])[2], 5);
    EXPECT_EQ(dozer->mode, DOZER_CUT_AND_PUSH);
    EXPECT_EQ(dozer->steering, 0);
}

TEST_F(DozerTest, BladeFollowsItsTargetWithSpeed)
{
    dozer = dozer_create();
    ASSERT_NE(dozer, nullptr);
    dozer_set_blade_target(dozer, -0.5f);
    dBodySetLinearVel(dozer->chassis, 0, 0, -14);  // s = 14 / 128 x -0.5 / 7
    dozer_update_blade(dozer);
    EXPECT_FLOAT_EQ(dozer->blade_height, 0.5f - 1.0f / 256);
    dBodySetLinearVel(dozer->chassis, 0, 0, 0);
    dozer_update_blade(dozer);  // standing still: s = 0, c above the target
    EXPECT_FLOAT_EQ(dozer->blade_height, -0.5f);
    dozer_set_blade_rate(dozer, -128);
    dozer_update_blade(dozer);
    EXPECT_EQ(dozer->blade_height, -1.0f);  // clamped
}

// Earth comes to rest at no more than half a cell of slope per cell along
// its walk, and none is lost inside the grid.
TEST_F(DozerTest, PushedEarthRestsAtHalfACellOfSlopeAndKeepsItsVolume)
{
    struct {
        const char *name;
        float (*height)(int, int);
        int i, j;
        float dx, dz, amount;
        int skip;
    } cases[] = {
        {"flat", [](int, int) { return 0.0f; }, 20, 20, 1, 1, 9.0f, 0},
        {"flat, skip", [](int, int) { return 0.0f; }, 20, 20, -1, 1, 9.0f, 1},
        {"downhill x", [](int i, int) { return -1.5f * (float)i; }, 10, 30, 1, -1, 20.0f, 0},
        {"uphill", [](int i, int j) { return 0.25f * (float)(i + j); }, 30, 30, 1, 1, 6.0f, 0},
        {"small", [](int, int) { return 3.0f; }, 5, 5, 1, 1, 0.5f, 0},
    };
    for (auto &c : cases) {
        TestField f = test_field(5, 2.0f, c.height);  // 65 x 65 samples, 2 ft cells
        Terrain *t = f.get();
        std::vector<float> before = f.heights;
        double sum = field_sum(t);
        float d[3] = {c.dx, 0, c.dz};
        dozer_push_dirt(t, c.i, c.j, d, c.amount, c.skip);
        EXPECT_NEAR(field_sum(t) - sum, c.amount, 1e-3) << c.name;
        if (c.skip) {
            EXPECT_EQ(t->heights[c.i + 65 * c.j], before[c.i + 65 * c.j]) << c.name;
        }
        int di = c.dx < 0 ? -1 : 1, dj = c.dz < 0 ? -1 : 1;
        for (int j = 1; j < 64; j++) {
            for (int i = 1; i < 64; i++) {
                float h = t->heights[i + 65 * j];
                if (h == before[i + 65 * j])
                    continue;
                EXPECT_GT(h, before[i + 65 * j]) << c.name;  // earth only added
                float ahead = std::min(terrain_sample(t, i + di, j), terrain_sample(t, i, j + dj));
                EXPECT_LE(h - ahead, 1.0f + 1e-4f) << c.name << " at " << i << ", " << j;
            }
        }
        EXPECT_EQ(t->modified, 1) << c.name;
        EXPECT_GE(t->highest, *std::max_element(f.heights.begin(), f.heights.end()));
    }
}

// Earth pushed over the edge is spent: nothing changes outside the grid,
// nothing wraps to the other side, and the walk ends.
TEST_F(DozerTest, EarthPushedOffTheGridIsSpent)
{
    TestField f = test_field(5, 2.0f, [](int i, int j) { return -2.0f * (float)(i + j); });
    Terrain *t = f.get();
    std::vector<float> before = f.heights;
    float d[3] = {1, 0, 1};
    dozer_push_dirt(t, 62, 62, d, 50.0f, 0);
    double added = field_sum(t) - (double)std::accumulate(before.begin(), before.end(), 0.0);
    EXPECT_GT(added, 0);
    EXPECT_LT(added, 50.0);
    for (int j = 0; j < 60; j++)
        for (int i = 0; i < 60; i++)
            ASSERT_EQ(t->heights[i + 65 * j], before[i + 65 * j]) << i << ", " << j;
    // Far outside and broken values: nothing at all.
    dozer_push_dirt(t, 1000000, -1000000, d, 5.0f, 0);
    float nan_dir[3] = {NAN, 0, 1};
    dozer_push_dirt(t, 10, 10, nan_dir, 5.0f, 0);
    dozer_push_dirt(t, 10, 10, d, INFINITY, 0);
    EXPECT_EQ(t->heights[10 + 65 * 10], before[10 + 65 * 10]);
}

// The flatten mode at the grid's corner: the mean of the 21 x 21 samples
// around it with indices clamped into the grid (most are border samples).
TEST_F(DozerTest, FlattenInACornerAveragesTheClampedSamples)
{
    TestField f = test_field(5, 1.0f, [](int i, int j) { return (float)i + 100.0f * (float)j; });
    track_world.active_terrain = f.get();
    blade_at(0.0f, 0.0f, 0.0f);  // blade along z = 0 from x = -6 to 6
    dozer_set_mode(dozer, DOZER_FLATTEN);
    int counter = f->change_counter;
    dozer_grade_terrain(dozer);
    // Clamped indices: 11 of the 21 columns read column 0, then 1..10.
    double mean_i = 55.0 / 21.0;
    EXPECT_NEAR(f->heights[0], mean_i + 100.0 * mean_i, 1e-3);
    EXPECT_EQ(f->change_counter, counter + 1);
    // Row 0 flattened up to the blade's end at x = 6, nothing beyond it
    // or off the row.
    EXPECT_NE(f->heights[6], 6.0f);
    EXPECT_EQ(f->heights[7], 7.0f);
    for (int i = 0; i < 65; i++)
        EXPECT_EQ(f->heights[i + 65], (float)i + 100.0f);
}

// A blade that cuts just outside the field's edge reads only the grid's
// own samples and repaints no tile inside it (sample -1 lies in tile -1).
TEST_F(DozerTest, BladeOutsideTheEdgeChangesNothingInside)
{
    TestField f = test_field(5, 1.0f, [](int, int) { return 0.0f; });
    f.tiles.assign(f.tiles.size(), 1);
    f->tile_count = 2;
    f->transition_codes[0] = 0;
    f->transition_codes[1] = (1 << 16) | (1 << 8);
    track_world.active_terrain = f.get();
    std::vector<float> before = f.heights;
    // Blade 1.5 ft below the ground at z = -2.5: within the 2 ft blade
    // radius of the samples at z = -1 only.
    for (int mode : {DOZER_CUT_AND_PUSH, DOZER_CUT}) {
        blade_at(20.0f, -2.5f, -0.22f);
        dozer_set_mode(dozer, mode);
        dozer_grade_terrain(dozer);
        EXPECT_EQ(f.heights, before) << mode;
        EXPECT_EQ(f.tiles, std::vector<unsigned char>(f.tiles.size(), 1)) << mode;
        dozer_destroy(dozer);
        dozer = nullptr;
    }
    // The same blade moved inside cuts and repaints.
    blade_at(20.0f, 2.5f, -0.22f);
    dozer_set_mode(dozer, DOZER_CUT);
    dozer_grade_terrain(dozer);
    EXPECT_LT(f.heights[20 + 65 * 2], 0.0f);
    EXPECT_EQ(f.tiles[10 + 32 * 1], 0);
}

TEST_F(DozerTest, EditLockKeepsHeightsAndStillRepaints)
{
    for (int lock : {0, 1}) {
        TestField f = test_field(5, 1.0f, [](int, int) { return 0.0f; });
        f.tiles.assign(f.tiles.size(), 1);
        f->tile_count = 2;
        f->transition_codes[1] = (1 << 16) | (1 << 8);
        f->edit_lock = lock;
        track_world.active_terrain = f.get();
        std::vector<float> before = f.heights;
        int counter = f->change_counter;
        blade_at(30.0f, 30.0f, -0.2f);
        dozer_grade_terrain(dozer);
        EXPECT_EQ(f.heights == before, lock == 1) << lock;
        EXPECT_EQ(f->modified, lock ? 0 : 1);
        EXPECT_EQ(f.tiles[15 + 32 * 15], 0) << lock;  // under the blade's middle
        EXPECT_EQ(f->change_counter, counter + 1) << lock;
        dozer_destroy(dozer);
        dozer = nullptr;
    }
}

// Painting grass (0) into dirt (1) fits the eight neighbours' touching
// corners to the transition kinds that have them.
TEST_F(DozerTest, RepaintFitsTheNeighboursTransitions)
{
    TestField f = test_field(5, 1.0f, [](int, int) { return 0.0f; });
    Terrain *t = f.get();
    // 0 grass, 1 dirt, 2..16 dirt with grass on the corners of mask 1..15,
    // 17 rock with no transitions, 18 a kind no name matched.
    t->tile_count = 19;
    t->transition_codes[0] = 0;
    t->transition_codes[1] = (1 << 16) | (1 << 8);
    for (int m = 1; m <= 15; m++)
        t->transition_codes[1 + m] = (1 << 16) | (0 << 8) | m;
    t->transition_codes[17] = (17 << 16) | (17 << 8);
    t->transition_codes[18] = TERRAIN_NO_TRANSITION;
    f.tiles.assign(f.tiles.size(), 1);
    auto tile = [&](int x, int z) -> unsigned char & { return f.tiles[x + 32 * z]; };
    tile(12, 10) = 17;
    tile(12, 12) = 18;

    dozer_set_tile(t, 10, 10, 0);
    EXPECT_EQ(tile(10, 10), 0);
    struct {
        int x, z, kind;
    } expect[] = {
        {9, 9, 1 + 1},  {10, 9, 1 + 3},  {11, 9, 1 + 2},  {9, 10, 1 + 5},
        {11, 10, 1 + 10}, {9, 11, 1 + 4}, {10, 11, 1 + 12}, {11, 11, 1 + 8},
    };
    for (auto &e : expect)
        EXPECT_EQ(tile(e.x, e.z), e.kind) << e.x << ", " << e.z;

    // Next to it: the shared neighbours gather both tiles' corners, and
    // tiles without a fitting kind stay.
    dozer_set_tile(t, 11, 10, 0);
    EXPECT_EQ(tile(10, 9), 1 + 3);           // mask 3 and 1
    EXPECT_EQ(tile(11, 9), 1 + 3);           // mask 2 and 3
    EXPECT_EQ(tile(12, 9), 1 + 2);
    EXPECT_EQ(tile(10, 11), 1 + 12);
    EXPECT_EQ(tile(12, 10), 17);             // rock has no grass corner kind
    EXPECT_EQ(tile(12, 11), 1 + 8);
    // Every corner grass: the first kind with those corners is grass itself.
    tile(20, 20) = 1 + 14;                   // grass on all but bit 1
    dozer_fit_tile(t, 20, 20, 0, 1);
    EXPECT_EQ(tile(20, 20), 0);
    dozer_fit_tile(t, 12, 12, 0, 8);         // a kind without a transition
    EXPECT_EQ(tile(12, 12), 18);
    // Already that type: nothing, not even the neighbours.
    tile(5, 5) = 0;
    dozer_set_tile(t, 5, 5, 0);
    EXPECT_EQ(tile(4, 4), 1);
    // Outside the map: nothing, and neighbours inside still fit.
    dozer_set_tile(t, -1, 3, 0);
    EXPECT_EQ(tile(0, 3), 1);
    dozer_fit_tile(t, 32, 0, 0, 15);
}

// On the sample track, the dozer drives on its motors with the blade going
// down. Cutting, the ground changes along its path and nowhere else;
// cutting and pushing, the earth cut is moved, not lost (it may slide far
// down a slope steeper than half a cell per cell).
TEST_F(DozerTest, DrivesAcrossTheSampleTrackAndGradesItsPath)
{
    fs_reset();
    std::unique_ptr<Terrain> track(new Terrain());
    for (int mode : {DOZER_CUT, DOZER_CUT_AND_PUSH}) {
        ASSERT_EQ(terrain_load(track.get(), "@rabbithill", TERRAIN_RENDER_TEXSUBIMAGE), 1);
        Terrain *t = track.get();
        track_world.active_terrain = t;
        int s = t->grid_size;
        std::vector<float> before(t->heights, t->heights + (size_t)s * s);
        double volume = field_sum(t);

        dozer = dozer_create();
        ASSERT_NE(dozer, nullptr);
        const float x0 = 200.0f, z0 = 200.0f;
        dozer_translate(dozer, x0, terrain_height_at(t, x0, z0) + 0.5f, z0);
        dozer_set_blade_target(dozer, -0.15f);
        dozer_set_mode(dozer, mode);
        dozer_set_drive(dozer, 8.0f);  // forward: towards the blade

        std::vector<std::pair<float, float>> path;
        for (int tick = 0; tick < 5 * 128; tick++) {
            dozer_update_blade(dozer);
            dozer_grade_terrain(dozer);
            dWorldStep(phys_world, TICK_SECONDS);
            dJointGroupEmpty(phys_contact_group);
            const dReal *p = dBodyGetPosition(dozer->chassis);
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[2])) << tick;
            path.push_back({(float)p[0], (float)p[2]});
        }
        const dReal *p = dBodyGetPosition(dozer->chassis);
        EXPECT_LT(p[2], z0 - 20.0) << "drove forward (-z)";
        EXPECT_NEAR(p[0], x0, 5.0) << "and straight";

        int changed = 0;
        float worst = 0;
        for (int j = 0; j < s; j++) {
            for (int i = 0; i < s; i++) {
                if (t->heights[i + s * j] == before[i + (size_t)s * j])
                    continue;
                changed++;
                float best = 1e30f;
                for (auto &q : path) {
                    float dx = (float)i * t->cell_size - q.first;
                    float dz = (float)j * t->cell_size - q.second;
                    best = std::min(best, dx * dx + dz * dz);
                }
                worst = std::max(worst, std::sqrt(best));
            }
        }
        EXPECT_GT(changed, 100) << mode;
        EXPECT_EQ(t->modified, 1);
        if (mode == DOZER_CUT) {
            // Arm, half the blade and the blade radius from the chassis.
            EXPECT_LT(worst, 7.0f + 6.0f + 2 * t->cell_size) << mode;
            EXPECT_LT(field_sum(t), volume - 100.0);
        } else {
            EXPECT_NEAR(field_sum(t), volume, 0.5) << mode;
        }
        dozer_destroy(dozer);
        dozer = nullptr;
        terrain_free(t);
    }
}
