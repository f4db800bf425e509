/*
 * Checks the point queries of the terrain against small fields whose answers can be worked out by
 * hand. A spike field reveals which diagonal cuts a cell, and a plane reveals errors of
 * interpolation and clamping. Height, normal, average and tile lookups are asked on the field, off
 * its edges and at coordinates that are not finite. The last test holds the triangles handed out
 * for each cell against the height query, so that both describe one surface.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "support/test_terrain.h"
#include "world/terrain.h"

// 5 x 5 samples, 2 ft cells (extent 8 ft), flat at 0 but for a spike of
// 4 ft at sample (1, 1). The spike shows which diagonal a cell is cut on.
static TestField spike_field()
{
    // The spike stands at x = 2, z = 2 ft and is a corner of four cells, two of each parity.
    return test_field(1, 2.0f, [](int i, int j) { return (i == 1 && j == 1) ? 4.0f : 0.0f; });
}

// The plane h = 3 + 0.25 x - 0.125 z sampled on the same grid.
static TestField planar_field()
{
    // Half a foot per sample over 2 ft cells is the slope of 0.25 per foot in x; z works the same
    // way with -0.125.
    return test_field(1, 2.0f, [](int i, int j) { return 3.0f + 0.5f * i - 0.25f * j; });
}

TEST(TerrainHeight, CellsAreCutOnTheDiagonalOfTheirParity)
{
    TestField f = spike_field();
    // Each point is chosen so the other diagonal would give another height.
    struct Case {
        const char *where;
        float x, z;
        float height;
        // Normals are not of unit length: y is the cell size squared, here 4, and x and z are
        // minus the slope times that.
        float normal[3];
    } cases[] = {
        {"even cell (0,0), lower triangle", 1.5f, 0.5f, 1.0f, {0, 4, -8}},
        {"even cell (0,0), upper triangle", 1.0f, 1.5f, 2.0f, {-8, 4, 0}},
        {"odd cell (1,0), lower-left triangle", 2.5f, 0.5f, 1.0f, {0, 4, -8}},
        {"odd cell (1,0), upper-right triangle", 3.5f, 1.5f, 1.0f, {8, 4, 0}},
        {"even cell (1,1), lower triangle", 3.5f, 2.5f, 1.0f, {8, 4, 0}},
        {"odd cell (0,1), lower-left triangle", 1.5f, 2.5f, 3.0f, {-8, 4, 0}},
    };
    // First case: at (1.5, 0.5) the cut from (0, 0) to (2, 2) gives a quarter of the spike, 1 ft,
    // while the other cut would give 0. The ground rises 2 ft per foot along z, hence the normal
    // (0, 4, -8).
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(terrain_height_at(f.get(), c.x, c.z), c.height) << c.where;
        float n[3];
        terrain_triangle_normal(f.get(), c.x, c.z, n);
        EXPECT_FLOAT_EQ(n[0], c.normal[0]) << c.where;
        EXPECT_FLOAT_EQ(n[1], c.normal[1]) << c.where;
        EXPECT_FLOAT_EQ(n[2], c.normal[2]) << c.where;
    }
}

TEST(TerrainHeight, DiagonalPointsAgreeFromEitherSide)
{
    TestField f = spike_field();
    // Along the diagonal of even cell (0,0) and of odd cell (1,0).
    for (float t = 0.1f; t < 1.0f; t += 0.2f) {
        // The height here is 4t. Adding to x steps into the lower triangle and adding to z into
        // the upper one; with a slope of 2 the step may change the height by 0.0002 ft, well
        // inside the tolerance.
        float on = terrain_height_at(f.get(), 2.0f * t, 2.0f * t);
        EXPECT_NEAR(terrain_height_at(f.get(), 2.0f * t + 1e-4f, 2.0f * t), on, 1e-3f);
        EXPECT_NEAR(terrain_height_at(f.get(), 2.0f * t, 2.0f * t + 1e-4f), on, 1e-3f);
        // This diagonal runs from the spike at (2, 2) down to (4, 0), so moving x and z together
        // crosses it at a right angle.
        float x = 2.0f + 2.0f * t, z = 2.0f - 2.0f * t;
        on = terrain_height_at(f.get(), x, z);
        EXPECT_NEAR(terrain_height_at(f.get(), x + 1e-4f, z + 1e-4f), on, 1e-3f);
        EXPECT_NEAR(terrain_height_at(f.get(), x - 1e-4f, z - 1e-4f), on, 1e-3f);
    }
}

TEST(TerrainHeight, PlanarFieldIsReproducedExactly)
{
    TestField f = planar_field();
    // Points an eighth of a foot apart: every step of the interpolation is
    // exact in float, so the plane must come back bit for bit, in cells of
    // both parities and on both sides of their diagonals.
    for (int zi = 0; zi <= 64; zi++) {
        for (int xi = 0; xi <= 64; xi++) {
            float x = xi * 0.125f, z = zi * 0.125f;
            float expected = 3.0f + 0.25f * x - 0.125f * z;
            ASSERT_EQ(terrain_height_at(f.get(), x, z), expected) << x << ", " << z;
            if (xi == 64 || zi == 64)
                continue;  // the far edge belongs to the cells beyond, level across it
            float n[3];
            terrain_triangle_normal(f.get(), x, z, n);
            // Minus the slopes 0.25 and -0.125 times the squared cell size 4 gives -1 and 0.5.
            ASSERT_EQ(n[0], -1.0f) << x << ", " << z;
            ASSERT_EQ(n[1], 4.0f) << x << ", " << z;
            ASSERT_EQ(n[2], 0.5f) << x << ", " << z;
        }
    }
    // Arbitrary points within rounding.
    for (float z = 0.013f; z < 8.0f; z += 0.77f)
        for (float x = 0.031f; x < 8.0f; x += 0.61f)
            EXPECT_NEAR(terrain_height_at(f.get(), x, z), 3.0f + 0.25f * x - 0.125f * z, 2e-6f);
}

TEST(TerrainHeight, PointsOffTheFieldContinueTheEdge)
{
    TestField f = planar_field();
    const float e = f->extent;
    struct Case {
        float x, z;        // off the field
        float ex, ez;      // the edge point it must match
    } cases[] = {
        {-3.0f, 2.5f, 0.0f, 2.5f},      {-0.25f, 5.75f, 0.0f, 5.75f},
        {e + 5.0f, 1.5f, e, 1.5f},      {e + 0.5f, 6.25f, e, 6.25f},
        {3.5f, -7.0f, 3.5f, 0.0f},      {6.25f, e + 1.0f, 6.25f, e},
        {-1.0f, -1.0f, 0.0f, 0.0f},     {e + 2.0f, e + 2.0f, e, e},
        {-100.0f, e + 100.0f, 0.0f, e}, {1e7f, 3.0f, e, 3.0f},
    };
    // Each height is compared with the query at the nearest edge point, so the test relies on the
    // on-field tests for the values themselves.
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(terrain_height_at(f.get(), c.x, c.z),
                        terrain_height_at(f.get(), c.ex, c.ez))
            << c.x << ", " << c.z;
    }
    // Two corners are also pinned to numbers, since both sides of the comparison above come from
    // the same query: 3 at the origin and 3 + 2 - 1 = 4 at the far corner.
    EXPECT_EQ(terrain_height_at(f.get(), -1.0f, -1.0f), 3.0f);
    EXPECT_EQ(terrain_height_at(f.get(), e + 2.0f, e + 2.0f), 4.0f);

    // Beyond the x edges the ground is level across x and keeps its z slope.
    float n[3];
    // Clamping x makes both samples across x equal, so that slope is 0, while z still falls by
    // 0.125 per foot.
    terrain_triangle_normal(f.get(), -3.0f, 2.5f, n);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[1], 4.0f);
    EXPECT_EQ(n[2], 0.5f);
}

TEST(TerrainNormal, LevelGroundGivesCellSizeSquaredUp)
{
    // Cells of 1.5 ft make the expected y 2.25, which a normal scaled to unit length or by the
    // plain cell size would miss.
    TestField f = test_field(1, 1.5f, [](int, int) { return 7.0f; });
    for (float z = 0.1f; z < 6.0f; z += 0.375f) {
        for (float x = 0.05f; x < 6.0f; x += 0.375f) {
            float n[3];
            terrain_triangle_normal(f.get(), x, z, n);
            EXPECT_EQ(n[0], 0.0f);
            EXPECT_FLOAT_EQ(n[1], 2.25f);
            EXPECT_EQ(n[2], 0.0f);
        }
    }
}

TEST(TerrainAverageHeight, WeightsFallLinearlyOverOneCell)
{
    TestField spike = spike_field();
    TestField plane = planar_field();
    // A sample weighs 1 up to distance r and then falls to 0 at r + c, so its weight is (r + c -
    // d) / c. With r = c and d = c times the root of 2 that leaves about 0.586.
    const float corner_w1 = 2.0f - std::sqrt(2.0f);            // r = c, corner at c sqrt 2
    const float edge_w05 = 0.5f;                               // r = c/2, neighbour at c
    // The same formula at r = c/2 gives 1.5 - 1.414, about 0.086.
    const float corner_w05 = (3.0f - 2.0f * std::sqrt(2.0f)) / 2.0f;
    struct Case {
        const char *what;
        // A pointer to one of the two fields above, which therefore have to outlive the table.
        TestField *field;
        float x, z, r;
        float expected;
    } cases[] = {
        {"r 0 on a sample is that sample", &spike, 2.0f, 2.0f, 0.0f, 4.0f},
        {"r 0 halfway between two samples", &spike, 3.0f, 2.0f, 0.0f, 2.0f},
        {"r 0 a quarter of the way", &spike, 2.5f, 2.0f, 0.0f, 3.0f},
        {"r c: neighbours full, corners partly", &spike, 2.0f, 2.0f, 2.0f,
         4.0f / (5.0f + 4.0f * corner_w1)},
        {"r c/2: every neighbour partly", &spike, 2.0f, 2.0f, 1.0f,
         4.0f / (1.0f + 4.0f * edge_w05 + 4.0f * corner_w05)},
        {"a plane averages to itself at a sample", &plane, 4.0f, 4.0f, 1.0f, 3.5f},
        {"negative radius: the box's first sample", &plane, 2.0f, 2.0f, -3.0f,
         3.0f + 0.5f * 2 - 0.25f * 2},
        {"off the field: clamped heights, real distances", &plane, -2.0f, 4.0f, 0.0f, 2.5f},
    };
    // For radius c/2 on the spike the weights add up to 1 + 4 * 0.5 + 4 * 0.086 = 3.343, so the
    // average is 4 / 3.343, about 1.2.
    for (const Case &c : cases)
        EXPECT_NEAR(terrain_average_height(c.field->get(), c.x, c.z, c.r), c.expected, 1e-5f)
            << c.what;
}

TEST(TerrainTiles, LookupClampsIntoTheMap)
{
    TestField f = planar_field();  // 2 x 2 tiles of 4 ft
    // Four different values in row order, so a wrong column is off by 1 and a wrong row by 2.
    f.tiles = {10, 11, 12, 13};
    f->tilemap = f.tiles.data();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, z;
        int tile;
    } cases[] = {
        {1.0f, 1.0f, 10},   {3.99f, 1.0f, 10},  {4.0f, 1.0f, 11},  {7.9f, 7.9f, 13},
        {-5.0f, 1.0f, 10},  {8.0f, 1.0f, 11},   {50.0f, 6.0f, 13}, {1.0f, 1e30f, 12},
        {nan, nan, 10},     {-INFINITY, 5.0f, 12},
    };
    // A coordinate on a tile border belongs to the next tile, so 4.0 reads column 1, but 8.0 is
    // the field's end and stays in column 1. NaN must land in column and row 0.
    for (const Case &c : cases)
        EXPECT_EQ(terrain_tile_at(f.get(), c.x, c.z), c.tile) << c.x << ", " << c.z;
}

TEST(TerrainQueries, NonFiniteAndHugeCoordinatesStayOnTheField)
{
    TestField f = spike_field();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every value is paired with every other, itself included; 2.5 puts one ordinary coordinate
    // beside each odd one. 3e9 is finite but too large for a 32-bit int.
    const float odd[] = {nan, inf, -inf, FLT_MAX, -FLT_MAX, 1e30f, -1e30f, 3e9f, -3e9f, 2.5f};
    for (float x : odd) {
        for (float z : odd) {
            float h = terrain_height_at(f.get(), x, z);
            EXPECT_TRUE(std::isfinite(h)) << x << ", " << z;
            // Interpolating between samples cannot leave their range, so a height outside it would
            // mean a read off the grid or a bad weight.
            EXPECT_GE(h, f->lowest);
            EXPECT_LE(h, f->highest);
            float n[3];
            terrain_triangle_normal(f.get(), x, z, n);
            EXPECT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]))
                << x << ", " << z;
            // The upward part must stay positive even where clamping levels the ground.
            EXPECT_GT(n[1], 0.0f) << x << ", " << z;
            // The radius of 10 ft is larger than the field's 8 ft extent.
            float a = terrain_average_height(f.get(), x, z, 10.0f);
            EXPECT_TRUE(std::isfinite(a)) << x << ", " << z;
            int tile = terrain_tile_at(f.get(), x, z);
            EXPECT_EQ(tile, 0);
        }
    }
    // Radii that are negative or not a number must still yield a finite average; its value is left
    // open here.
    for (float r : {nan, -inf, -FLT_MAX, -1e30f})
        EXPECT_TRUE(std::isfinite(terrain_average_height(f.get(), 2.0f, 2.0f, r))) << r;
}

TEST(TerrainCells, TrianglesFollowTheQuerySplitAndFaceUp)
{
    TestField f = spike_field();
    // The field has cells 0 to 3 each way, so this also covers a ring of cells just outside it,
    // whose heights continue the edge.
    for (int j = -1; j < 5; j++) {
        for (int i = -1; i < 5; i++) {
            float t[2][9];
            terrain_cell_triangles(f.get(), i, j, t[0], t[1]);
            for (int k = 0; k < 2; k++) {
                const float *p = t[k];
                float a[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
                float b[3] = {p[6] - p[0], p[7] - p[1], p[8] - p[2]};
                // The y part of the cross product of two edges. A positive sign means the winding
                // faces up, and its size is the cell size squared, 4, whatever the heights are.
                float ny = a[2] * b[0] - a[0] * b[2];
                EXPECT_FLOAT_EQ(ny, 4.0f) << i << ", " << j << " triangle " << k;
                // Every vertex lies on the surface the height query sees,
                // and so does the triangle's centroid.
                for (int v = 0; v < 3; v++)
                    EXPECT_FLOAT_EQ(terrain_height_at(f.get(), p[3 * v], p[3 * v + 2]),
                                    p[3 * v + 1]);
                // Corners lie on the surface with either cut, so it takes an inside point to
                // expose a wrong diagonal. In cell (0, 0) the centroid of the triangle (0, 0), (2,
                // 0), (2, 2) has height 4/3, where the other cut would give 0.
                float cx = (p[0] + p[3] + p[6]) / 3.0f, cz = (p[2] + p[5] + p[8]) / 3.0f;
                float cy = (p[1] + p[4] + p[7]) / 3.0f;
                EXPECT_NEAR(terrain_height_at(f.get(), cx, cz), cy, 1e-5f)
                    << i << ", " << j << " triangle " << k;
            }
        }
    }
}
