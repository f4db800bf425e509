// The split-distance pass and the split marks of the level-of-detail
// ground, without drawing.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "core/runtime_settings.h"
#include "platform/qwil_pool.h"
#include "support/test_terrain.h"
#include "world/terrain.h"
#include "world/terrain_lod.h"

namespace {

// A test terrain together with the arrays the split pass and the marking write to. The terrain
// holds bare pointers into these vectors, so they must not be resized while it is in use.
struct LodField {
    TestField f;
    std::vector<float> a, b;
    std::vector<unsigned char> marks;

    explicit LodField(TestField field) : f(std::move(field))
    {
        Terrain *t = f.get();
        // Nodes of a full quadtree with levels 0 to size_exp, 1 + 4 + 16 and so on. For size_exp 6
        // that is (16384 - 1) / 3 = 5461.
        int nodes = ((1 << (2 * (t->size_exp + 1))) - 1) / 3;
        a.assign(nodes, 0.0f);
        b.assign(nodes, 0.0f);
        // One bit per node, rounded up to whole bytes: 5461 nodes take 683.
        marks.assign((nodes + 7) / 8, 0);
        // Two buffers, because a pass writes the second while readers keep the first, and the
        // pointers change places when it finishes.
        t->split_distances = a.data();
        t->split_distances_next = b.data();
        t->node_marks = marks.data();
        // A tolerance of 1 leaves height errors in plain feet, which keeps the expected values
        // easy to work out.
        t->lod_tolerance = 1.0f;
        t->camera_dir[1] = -1.0f;
    }
    Terrain *t() { return f.get(); }
    // Copies through the terrain's pointer rather than from a, since after a finished pass the
    // current distances may be in b.
    std::vector<float> published()
    {
        Terrain *t = f.get();
        return std::vector<float>(t->split_distances, t->split_distances + a.size());
    }
};

// Smooth waves up to 6 ft plus a step pattern of 0 to 4 ft that changes from sample to sample, so
// that even the finest nodes have an error to measure.
float hills(int i, int j)
{
    return 6.0f * sinf((float)i * 0.21f) * cosf((float)j * 0.17f) + (float)((i * 7 + j * 3) % 5);
}

// The pass written out plainly: every sample of both triangles of every
// node, one at a time, then the distances finished from the finest level.
std::vector<float> plain_split_distances(const Terrain *t)
{
    int n = t->size_exp;
    int nodes = ((1 << (2 * (n + 1))) - 1) / 3;
    std::vector<float> d(nodes, 0.0f);
    auto h = [t](int i, int j) { return t->heights[(size_t)i + (size_t)t->grid_size * j]; };
    // A neighbour outside the level's square counts as distance 0, so nodes on the field's border
    // need no special case.
    auto at = [&](int level, int j, int k) {
        int side = 1 << level;
        return j < 0 || k < 0 || j >= side || k >= side ? 0.0f
                                                        : d[terrain_node_index(level, j, k)];
    };
    // Runs from the finest level to the root because each node reads finished values of the level
    // below it.
    for (int level = n; level >= 0; level--) {
        // A node spans 2 cells at the finest level and twice as many at each level up, until the
        // root spans the whole field.
        int side = 1 << level, size = 1 << (n + 1 - level);
        float inv = 1.0f / (float)size;
        for (int k = 0; k < side; k++)
            for (int j = 0; j < side; j++) {
                int x0 = j * size, z0 = k * size, x1 = x0 + size, z1 = z0 + size;
                // Each row is a triangle's right-angled corner and the directions of its two legs.
                // Even nodes are cut from (x1, z0) to (x0, z1), odd ones from (x0, z0) to (x1,
                // z1).
                int tri[2][4] = {{x0, z0, 1, 1}, {x1, z1, -1, -1}};
                if ((j ^ k) & 1) {
                    int odd[2][4] = {{x0, z1, 1, -1}, {x1, z0, -1, 1}};
                    memcpy(tri, odd, sizeof tri);
                }
                float e = 0.0f;
                for (auto &a : tri) {
                    float ha = h(a[0], a[1]), hb = h(a[0] + a[2] * size, a[1]);
                    float hd = h(a[0], a[1] + a[3] * size);
                    // Walks the triangle row by row up to and including the long side. A node of 2
                    // cells gives 3 + 2 + 1 = 6 samples per triangle; those on the shared diagonal
                    // are visited twice, which cannot change a maximum.
                    for (int m = 0; m <= size; m++)
                        for (int p = 0; p <= size - m; p++) {
                            // The tests compare results bit for bit, so regrouping this sum could
                            // make them fail through rounding alone. The fractions themselves are
                            // exact, as size is a power of two.
                            float plane = ha + (float)m * inv * (hd - ha) + (float)p * inv * (hb - ha);
                            float dist = fabsf(h(a[0] + a[2] * p, a[1] + a[3] * m) - plane);
                            if (dist > e)
                                e = dist;
                        }
                }
                float scale = ldexpf(t->extent, -level);
                // The error over the tolerance gives a distance, and half the node's diagonal is
                // added to it. It is stored squared.
                float r = e / t->lod_tolerance + scale * 0.7071067811865476f;
                float v = r * r;
                if (level < n) {
                    float around = 0.0f;
                    // Looks at the 4 by 4 block of finer nodes around this one: the middle four
                    // are its children, the four corners are ignored, and the other eight border
                    // the children.
                    for (int b = -1; b <= 2; b++)
                        for (int a = -1; a <= 2; a++) {
                            float c = at(level + 1, 2 * j + a, 2 * k + b);
                            bool child = a >= 0 && a <= 1 && b >= 0 && b <= 1;
                            bool corner = (a == -1 || a == 2) && (b == -1 || b == 2);
                            if (child && c > v)
                                v = c;
                            else if (!child && !corner && c > around)
                                around = c;
                        }
                    // Stored values are squares, so the root is taken before the margin is added
                    // in feet and the sum is squared again.
                    float g = sqrtf(around) + scale * 3.1622777f * 0.50048828125f;
                    if (g * g > v)
                        v = g * g;
                }
                d[terrain_node_index(level, j, k)] = v;
            }
    }
    return d;
}

}  // namespace

TEST(TerrainLod, NodeErrorIsTheLargestDistanceFromItsTriangles)
{
    // One spike of 3 ft at the centre of finest node (1, 1) of a flat field.
    LodField l(test_field(6, 1.0f, [](int i, int j) { return i == 3 && j == 3 ? 3.0f : 0.0f; }));
    ASSERT_EQ(terrain_compute_errors(l.t(), TERRAIN_BUDGET_UNLIMITED), 1);
    float half_diag = 2.0f * 0.70710678f;  // E 2^-n / sqrt 2 with 2 ft nodes
    const float *d = l.t()->split_distances;
    // The spike lies on the node's diagonal between corners of height 0, so the error is the full
    // 3 ft: (3 + 1.414) squared is about 19.5.
    EXPECT_NEAR(d[terrain_node_index(6, 1, 1)], (3.0f + half_diag) * (3.0f + half_diag), 1e-3f);
    EXPECT_NEAR(d[terrain_node_index(6, 5, 5)], half_diag * half_diag, 1e-4f);
    // A coarser node is at least as large as its children, and as the
    // nodes bordering its children plus the margin (level 5: 4 ft nodes).
    EXPECT_GE(d[terrain_node_index(5, 0, 0)], d[terrain_node_index(6, 1, 1)]);
    // With numbers: 4.414 + 6.331 = 10.745 ft, stored as about 115.45.
    float m = sqrtf(d[terrain_node_index(6, 1, 1)]) + 4.0f * 3.1622777f * 0.50048828125f;
    EXPECT_NEAR(d[terrain_node_index(5, 0, 1)], m * m, 1e-3f);  // (1, 1) borders its children
    EXPECT_NEAR(d[terrain_node_index(5, 1, 0)], m * m, 1e-3f);
    EXPECT_GE(d[0], d[terrain_node_index(1, 0, 0)]);
}

TEST(TerrainLod, WholeAndStepwisePassesMatchThePlainOne)
{
    // Rough ground so that the largest error falls anywhere in a row; the
    // larger field is measured in more than one block.
    auto rough = [](int i, int j) {
        unsigned u = (unsigned)i * 73856093u ^ (unsigned)j * 19349663u;
        u = (u ^ (u >> 13)) * 0x5bd1e995u;
        // The top 12 bits of the hash give 0 to just under 16 ft in steps of 1/256 ft, on top of
        // tripled hills.
        return hills(i, j) * 3.0f + (float)(u >> 20) / 256.0f;
    };
    for (int n : {3, 8}) {
        SCOPED_TRACE(n);
        std::vector<float> plain;
        // The whole pass spreads over the worker pool: the same floats on
        // any number of threads.
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            LodField whole(test_field(n, 2.0f, rough));
            // Dividing by 0.01 magnifies errors a hundredfold, so they outweigh the half diagonal
            // and a missed sample shows in the result.
            whole.t()->lod_tolerance = 0.01f;
            // The reference depends on the heights alone, so one computation serves all thread
            // counts and the stepwise run.
            if (plain.empty())
                plain = plain_split_distances(whole.t());
            qwil_pool_set_threads(threads);
            ASSERT_EQ(terrain_compute_errors(whole.t(), TERRAIN_BUDGET_UNLIMITED), 1);
            qwil_pool_set_threads(1);
            EXPECT_TRUE(whole.published() == plain);
        }
        LodField steps(test_field(n, 2.0f, rough));
        steps.t()->lod_tolerance = 0.01f;
        // The same pass in slices: each call goes on where the last one stopped and returns
        // nonzero once the result is published.
        while (!terrain_compute_errors(steps.t(), 5000)) {
        }
        EXPECT_TRUE(steps.published() == plain);
    }
}

TEST(TerrainLod, BudgetedPassResumesToTheSameResult)
{
    LodField whole(test_field(6, 2.0f, hills));
    ASSERT_EQ(terrain_compute_errors(whole.t(), TERRAIN_BUDGET_UNLIMITED), 1);
    for (int budget : {1, 37, 8000}) {
        SCOPED_TRACE(budget);
        LodField part(test_field(6, 2.0f, hills));
        int calls = 0;
        // The cap ends a pass that makes no progress, and the comparison below then reports it.
        while (!terrain_compute_errors(part.t(), budget) && calls < 1000000)
            calls++;
        EXPECT_EQ(part.published(), whole.published());
        // Small budgets must really have been interrupted; 8000 may finish in a few calls, so
        // nothing is asked of it.
        if (budget < 8000) {
            EXPECT_GT(calls, 10);
        }
    }
}

TEST(TerrainLod, PassRunsOnceUntilTheHeightsChange)
{
    LodField l(test_field(6, 2.0f, hills));
    ASSERT_EQ(terrain_compute_errors(l.t(), TERRAIN_BUDGET_UNLIMITED), 1);
    // The address tells which buffer is current, so comparing it later shows whether a swap took
    // place.
    float *published = l.t()->split_distances;
    std::vector<float> before = l.published();
    // Nothing changed: no pass, no swap.
    EXPECT_EQ(terrain_compute_errors(l.t(), 1), 1);
    EXPECT_EQ(l.t()->split_distances, published);
    // A change starts a pass; the old distances stay published meanwhile.
    l.f.heights[100 + 129 * 3 + 40] += 50.0f;
    // The counter announces the edit; the finished pass must have caught up with it in its
    // snapshot.
    l.t()->change_counter++;
    EXPECT_EQ(terrain_compute_errors(l.t(), 1), 0);
    EXPECT_EQ(l.published(), before);
    while (!terrain_compute_errors(l.t(), 5000)) {
    }
    EXPECT_NE(l.t()->split_distances, published);
    EXPECT_NE(l.published(), before);
    EXPECT_EQ(l.t()->error_pass.snapshot, l.t()->change_counter);
}

TEST(TerrainLod, NodesNearTheCameraSplitFiner)
{
    LodField l(test_field(7, 2.0f, hills));
    Terrain *t = l.t();
    terrain_compute_errors(t, TERRAIN_BUDGET_UNLIMITED);
    t->camera_pos[0] = 30.0f;
    t->camera_pos[1] = 40.0f;
    t->camera_pos[2] = 30.0f;
    terrain_mark_nodes(t);
    // The finest level: split (marked) near the camera, not far away.
    int n = t->size_exp;
    int near_marked = 0, far_marked = 0;
    for (int k = 0; k < (1 << n); k++)
        for (int j = 0; j < (1 << n); j++) {
            float cx = (float)(4 * j + 2) * t->cell_size, cz = (float)(4 * k + 2) * t->cell_size;
            float dist = hypotf(cx - 30.0f, cz - 30.0f);
            // The mark is asked of the parent, one level up at half the indices, because finest
            // nodes come into being when their parent splits.
            if (!terrain_node_marked(t, n - 1, j / 2, k / 2))
                continue;
            if (dist < 20.0f)
                near_marked++;
            else if (dist > 300.0f)
                far_marked++;
        }
    EXPECT_GT(near_marked, 0);
    EXPECT_EQ(far_marked, 0);
    // Levels 0 .. n - 6 are always split.
    EXPECT_TRUE(terrain_node_marked(t, 0, 0, 0));
    // With size_exp 7 that range ends at level 1.
    EXPECT_TRUE(terrain_node_marked(t, 1, 0, 0));
    // The far corner stays coarse.
    EXPECT_FALSE(terrain_node_marked(t, n - 1, (1 << (n - 1)) - 1, (1 << (n - 1)) - 1));
    // Turning the camera changes no split.
    std::vector<unsigned char> marks = l.marks;
    // Position stays as it was and only the direction changes, so equal mark bytes show that
    // splitting ignores where the camera looks.
    t->camera_dir[0] = -0.7f;
    t->camera_dir[1] = -0.1f;
    terrain_mark_nodes(t);
    EXPECT_EQ(l.marks, marks);
}

TEST(TerrainLod, TextureSkipSixGivesFarTiles)
{
    LodField l(test_field(6, 1.0f, hills));
    Terrain *t = l.t();
    // Every entry is set ready, so that missing tiles do not influence the levels checked below.
    for (auto &lv : t->near_ready)
        for (auto &row : lv)
            for (int &r : row)
                r = 1;
    t->ring_origin_x = t->ring_origin_z = 6;
    EXPECT_EQ(terrain_node_texture_level(t, 6, 2, 2), 0);
    // Two node levels coarser near the origin goes with two texture levels coarser.
    EXPECT_EQ(terrain_node_texture_level(t, 4, 0, 0), 2);
    // Far from the camera the finest node uses a coarser ring.
    EXPECT_GT(terrain_node_texture_level(t, 6, 60, 60), 0);
    int saved = runtime_settings.ground_texture_skip;
    runtime_settings.ground_texture_skip = 6;
    // The same finest node gave 0 above, so the 6 comes from the skip setting.
    EXPECT_EQ(terrain_node_texture_level(t, 6, 2, 2), 6);
    runtime_settings.ground_texture_skip = saved;
}
