#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime_settings.h"
#include "core/util.h"
#include "support/test_terrain.h"
#include "world/decals.h"
#include "world/terrain.h"

namespace {

// A 257 x 257 field of 2 ft cells: extent 512 ft, grid cells of 64 ft,
// 2 x 2 far tiles of 256 ft.
struct DecalField {
    TestField f = test_field(7, 2.0f, [](int, int) { return 0.0f; });
    int far[4] = {0, 0, 0, 0};

    DecalField()
    {
        terrain_decals_init(f.get());
        f->far_stamps = far;
        f->frame_stamp = 5;
    }
    ~DecalField() { terrain_decals_free(f.get()); }
    Terrain *t() { return f.get(); }

    int add(float x, float z, float angle, float size, float aspect)
    {
        TerrainDecal d;
        memset(&d, 0, sizeof d);
        d.x = x;
        d.z = z;
        d.angle = angle;
        d.size = size;
        d.aspect = aspect;
        d.sin_angle = sinf(angle);
        d.cos_angle = cosf(angle);
        util_array_append(&f->decals, &d);
        int i = f->decals.count - 1;
        terrain_decal_grid_add(f.get(), i);
        return i;
    }
};

std::vector<int> list(const DynArray *a)
{
    const int *v = (const int *)a->data;
    return std::vector<int>(v, v + a->count);
}

}  // namespace

TEST(DecalGrid, CellsStayAscendingAndRemoveTakesOneEntry)
{
    DecalField g;
    Terrain *t = g.t();
    // Decals 2, 5 and 7 lie in cell (0, 0), the others in cell (7, 7).
    for (int i = 0; i < 8; i++) {
        bool corner = i == 2 || i == 5 || i == 7;
        g.add(corner ? 10.0f : 500.0f, corner ? 10.0f : 500.0f, 0.0f, 4.0f, 1.0f);
    }
    EXPECT_EQ(list(&t->decal_grid[0][0]), (std::vector<int>{2, 5, 7}));
    // Re-adding 5 after removing it puts it back between 2 and 7.
    terrain_decal_grid_remove(t, 5);
    EXPECT_EQ(list(&t->decal_grid[0][0]), (std::vector<int>{2, 7}));
    terrain_decal_grid_add(t, 5);
    EXPECT_EQ(list(&t->decal_grid[0][0]), (std::vector<int>{2, 5, 7}));
    EXPECT_EQ(list(&t->decal_grid[7][7]), (std::vector<int>{0, 1, 3, 4, 6}));
    // Many entries make the cell grow past its first 16.
    for (int i = 0; i < 40; i++)
        g.add(20.0f, 20.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(t->decal_grid[0][0].count, 43);
    std::vector<int> all = list(&t->decal_grid[0][0]);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

    terrain_decal_grid_rebuild(t);
    EXPECT_EQ(list(&t->decal_grid[0][0]), all);
    EXPECT_EQ(list(&t->decal_grid[7][7]), (std::vector<int>{0, 1, 3, 4, 6}));
}

TEST(DecalGrid, StraddlingDecalIsFoundOnce)
{
    DecalField g;
    Terrain *t = g.t();
    // z = E / 8 = 64 is the line between grid rows 0 and 1.
    g.add(100.0f, 64.0f, 0.0f, 8.0f, 1.0f);   // 0: both rows
    g.add(100.0f, 30.0f, 0.0f, 8.0f, 1.0f);   // 1: row 0
    g.add(100.0f, 100.0f, 0.0f, 8.0f, 1.0f);  // 2: row 1
    g.add(300.0f, 64.0f, 0.0f, 8.0f, 1.0f);   // 3: other column
    EXPECT_EQ(list(&t->decal_grid[0][1]), (std::vector<int>{0, 1}));
    EXPECT_EQ(list(&t->decal_grid[1][1]), (std::vector<int>{0, 2}));

    // A tile in one row alone: the cell's own list.
    const DynArray *one = terrain_decal_query(t, 80.0f, 40.0f, 120.0f, 60.0f);
    EXPECT_EQ(one, &t->decal_grid[0][1]);
    // A tile across both rows: each decal once, ascending.
    EXPECT_EQ(list(terrain_decal_query(t, 80.0f, 40.0f, 120.0f, 90.0f)),
              (std::vector<int>{0, 1, 2}));
    // Four cells over two columns.
    EXPECT_EQ(list(terrain_decal_query(t, 80.0f, 40.0f, 330.0f, 90.0f)),
              (std::vector<int>{0, 1, 2, 3}));
    // Coordinates outside (or broken) clamp to the border cells.
    EXPECT_EQ(list(terrain_decal_query(t, -1e30f, NAN, -5.0f, 10.0f)), std::vector<int>{});
}

TEST(DecalGrid, RotationSwapsTheBoundingExtents)
{
    TerrainDecal d;
    memset(&d, 0, sizeof d);
    d.size = 4.0f;
    d.aspect = 3.0f;
    d.sin_angle = 0.0f;
    d.cos_angle = 1.0f;
    float ex, ez;
    terrain_decal_bounds(&d, &ex, &ez);
    EXPECT_FLOAT_EQ(ex, 6.0f);
    EXPECT_FLOAT_EQ(ez, 2.0f);
    d.sin_angle = 1.0f;
    d.cos_angle = 0.0f;
    terrain_decal_bounds(&d, &ex, &ez);
    EXPECT_FLOAT_EQ(ex, 2.0f);
    EXPECT_FLOAT_EQ(ez, 6.0f);
}

TEST(DecalGrid, DirtyMarksHitOnlyTheTilesUnderTheDecal)
{
    RuntimeSettings saved = runtime_settings;
    runtime_settings.ground_texture_skip = 0;
    DecalField g;
    Terrain *t = g.t();
    t->ring_origin_x = 0;  // every ring window at the field's low corner
    t->ring_origin_z = 0;
    // Far tile (1, 0) only: x 300..310 ft = cells 150..155, z 20..30 ft.
    g.add(305.0f, 25.0f, 0.0f, 10.0f, 1.0f);
    EXPECT_EQ(g.far[0], 0);
    EXPECT_EQ(g.far[1], 5);
    EXPECT_EQ(g.far[2], 0);
    EXPECT_EQ(g.far[3], 0);
    // Ring level 5 (tiles of 64 cells from cell 0): column 2 (128..192), row 0.
    EXPECT_EQ(t->near_stamps[5][0][2], 5);
    EXPECT_EQ(t->near_stamps[5][0][1], 0);
    EXPECT_EQ(t->near_stamps[5][1][2], 0);
    // Finer rings near the origin never reach x = 150 cells.
    for (int lv = 0; lv < 4; lv++)
        for (int r = 0; r < 4; r++)
            for (int q = 0; q < 4; q++)
                EXPECT_EQ(t->near_stamps[lv][r][q], 0) << lv;

    // Turned by 90 degrees a long decal covers other cells: 200 ft along z.
    g.far[1] = 0;
    t->near_stamps[5][0][2] = 0;
    g.add(100.0f, 250.0f, (float)M_PI / 2, 4.0f, 50.0f);
    EXPECT_EQ(g.far[0], 5);  // z 150..350 ft = cells 75..175: rows 0 and 1
    EXPECT_EQ(g.far[2], 5);
    EXPECT_EQ(g.far[1], 0);
    EXPECT_EQ(g.far[3], 0);
    runtime_settings = saved;
}

TEST(DecalRecords, ZeroSizeOrAspectIsRefused)
{
    struct Case {
        float x, z, angle, size, aspect;
        int valid;
    } cases[] = {
        {10, 10, 0, 5, 1, 1},         {10, 10, 0, 0, 1, 0},
        {10, 10, 0, 5, 0, 0},         {10, 10, 0, -5, 1, 1},
        {NAN, 10, 0, 5, 1, 0},        {10, 10, INFINITY, 5, 1, 0},
        {10, 10, 0, INFINITY, 1, 0},  {10, 10, 0, 5, NAN, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(terrain_decal_valid(c.x, c.z, c.angle, c.size, c.aspect), c.valid)
            << c.x << " " << c.size << " " << c.aspect;
}
