// Track objects: orientation on the ground, the object grid, the normal and
// specular map search, the statues file.
#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime_settings.h"
#include "core/stream.h"
#include "support/test_terrain.h"
#include "world/track_fixture.h"
#include "world/track_state.h"

static const TrackObject *object(int i)
{
    return (const TrackObject *)util_array_at(&track_world.track_objects, i);
}

TEST(TrackObjects, MatrixIsAPlainYawOnFlatGround)
{
    TestField flat = test_field(6, 4.0f, [](int, int) { return 7.0f; });
    Terrain *saved = track_world.active_terrain;
    track_world.active_terrain = flat.get();
    for (float a : {0.0f, 0.5f, -1.25f, 3.0f, -3.1f}) {
        float r[3][3];
        track_object_matrix(r, 100.0f, 200.0f, a);
        // x goes to (cos a, 0, -sin a), y stays up, z goes to (sin a, 0, cos a).
        const float expected[3][3] = {{cosf(a), 0, sinf(a)}, {0, 1, 0}, {-sinf(a), 0, cosf(a)}};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(r[i][j], expected[i][j], 1e-6) << "angle " << a << " at " << i << j;
    }
    // Facing objects start upright and unturned.
    float r[3][3];
    track_object_matrix(r, 100.0f, 200.0f, 4.0f);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(r[i][j], i == j ? 1.0f : 0.0f);
    track_world.active_terrain = saved;
}

TEST(TrackObjects, MatrixFollowsTheSlopeUnlessKeptUpright)
{
    // Rising 0.5 ft per foot along x.
    TestField ramp = test_field(6, 4.0f, [](int i, int) { return 2.0f * (float)i; });
    Terrain *saved = track_world.active_terrain;
    track_world.active_terrain = ramp.get();
    float r[3][3];
    track_object_matrix(r, 100.0f, 100.0f, 0.0f);
    float n = 1.0f / sqrtf(1.25f);
    EXPECT_NEAR(r[0][1], -0.5f * n, 1e-5);  // up leans back against the slope
    EXPECT_NEAR(r[1][1], n, 1e-5);
    EXPECT_NEAR(r[2][1], 0.0f, 1e-5);
    // The columns stay orthonormal.
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            float dot = 0;
            for (int i = 0; i < 3; i++)
                dot += r[i][a] * r[i][b];
            EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5);
        }
    // Below -2 pi: upright on the same slope, a yaw of -7 + 2 pi.
    track_object_matrix(r, 100.0f, 100.0f, -7.0f);
    EXPECT_NEAR(r[1][1], 1.0f, 1e-6);
    EXPECT_NEAR(r[0][0], cosf(-7.0f), 1e-6);
    EXPECT_NEAR(r[2][0], -sinf(-7.0f), 1e-6);
    track_world.active_terrain = saved;
}

TEST(TrackObjects, GridCellsCoverTheMiddleAndClampTheEdges)
{
    struct Case {
        float p;
        int cell;
    } cases[] = {
        {-50.0f, 0}, {0.0f, 0}, {128.0f, 0}, {223.0f, 0}, {225.0f, 1},
        {515.0f, 4}, {799.0f, 6}, {801.0f, 7}, {1024.0f, 7}, {5000.0f, 7},
        {NAN, 0},    {INFINITY, 7}, {-INFINITY, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(track_grid_cell(c.p, 1024.0f), c.cell) << c.p;
    EXPECT_EQ(track_grid_cell(500.0f, 0.0f), 0);  // no terrain
}

TEST(TrackObjects, GridListsObjectsInEveryCellTheyReach)
{
    TrackFolder t("objects-grid");
    t.put_shape("grid-one.shp", 1.0f);
    t.put_shape("grid-ten.shp", 10.0f);
    TestField field = test_field(8, 2.0f, [](int, int) { return 0.0f; });  // extent 1024
    track_world.active_terrain = field.get();
    track_add_statue(0, 0, 0, 0, nullptr, nullptr, "@grid-one.shp");        // corner
    track_add_statue(224, 0, 560, 0, nullptr, nullptr, "@grid-ten.shp");    // on a cell edge
    track_add_statue(300, 0, 300, 0, nullptr, nullptr, nullptr);            // no shape
    track_add_statue(1024, 0, 1024, 0, nullptr, nullptr, "@grid-one.shp");  // far corner
    track_grid_rebuild();
    auto cells_of = [](int index) {
        std::vector<std::pair<int, int>> out;
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++) {
                const DynArray &cell = track_world.track_object_grid[row][col];
                for (int k = 0; k < cell.count; k++)
                    if (((int *)cell.data)[k] == index)
                        out.push_back({row, col});
            }
        return out;
    };
    using Cells = std::vector<std::pair<int, int>>;
    EXPECT_EQ(cells_of(0), (Cells{{0, 0}}));
    EXPECT_EQ(cells_of(1), (Cells{{4, 0}, {4, 1}}));
    EXPECT_EQ(cells_of(2), Cells{});
    EXPECT_EQ(cells_of(3), (Cells{{7, 7}}));

    // Rebuilding keeps each cell ascending and lists nothing twice.
    track_add_statue(10, 0, 10, 0, nullptr, nullptr, "@grid-one.shp");
    track_grid_rebuild();
    const DynArray &corner = track_world.track_object_grid[0][0];
    ASSERT_EQ(corner.count, 2);
    EXPECT_EQ(((int *)corner.data)[0], 0);
    EXPECT_EQ(((int *)corner.data)[1], 4);
}

TEST(TrackObjects, NormalAndSpecularMapCandidates)
{
    TrackFolder t("objects-maps");
    int saved = runtime_settings.shaders_on;
    runtime_settings.shaders_on = 1;
    struct Case {
        const char *texture;
        const char *model;
        std::vector<std::string> asked;  // after the texture itself
    } cases[] = {
        {"@rock.png", "@rock.qx",
         {"@rock_norm.seq", "@rock_norm.png", "@rock_norm.ppm", "@rock_norm.seq",
          "@rock_norm.png", "@rock_norm.ppm", "@rock_spec.seq", "@rock_spec.png",
          "@rock_spec.ppm", "@rock_spec.seq", "@rock_spec.png", "@rock_spec.ppm"}},
        {"@bark-repeat.png", "@tree.qx",
         {"@bark_norm-repeat.seq", "@bark_norm-repeat.png", "@bark_norm-repeat.ppm",
          "@tree_norm.seq", "@tree_norm.png", "@tree_norm.ppm", "@bark_spec-repeat.seq",
          "@bark_spec-repeat.png", "@bark_spec-repeat.ppm", "@tree_spec.seq",
          "@tree_spec.png", "@tree_spec.ppm"}},
        // No '.' in the texture name: no map, the model's name is not tried.
        {"@plain", "@plain.qx", {}},
    };
    for (const Case &c : cases) {
        t.loaders.textures.clear();
        track_add_statue(0, 0, 0, 0, c.model, c.texture, nullptr);
        ASSERT_FALSE(t.loaders.textures.empty());
        EXPECT_EQ(t.loaders.textures[0], c.texture);
        std::vector<std::string> asked(t.loaders.textures.begin() + 1, t.loaders.textures.end());
        EXPECT_EQ(asked, c.asked) << c.texture;
    }

    // The first candidate that loads is taken and the search stops there.
    t.loaders.textures.clear();
    t.loaders.texture_hits = {"@hay.png", "@hay_norm.png", "@bale_spec.seq"};
    int i = track_add_statue(0, 0, 0, 0, "@bale.qx", "@hay.png", nullptr);
    EXPECT_EQ(object(i)->texture, 1000u);
    EXPECT_EQ(object(i)->normal_map, 1001u);
    EXPECT_EQ(object(i)->specular_map, 1002u);
    EXPECT_EQ(t.loaders.textures,
              (std::vector<std::string>{"@hay.png", "@hay_norm.seq", "@hay_norm.png",
                                        "@hay_spec.seq", "@hay_spec.png", "@hay_spec.ppm",
                                        "@bale_spec.seq"}));

    // Without shaders nothing is searched; without a model no texture loads.
    runtime_settings.shaders_on = 0;
    t.loaders.textures.clear();
    i = track_add_statue(0, 0, 0, 0, "@bale.qx", "@hay.png", nullptr);
    EXPECT_EQ(object(i)->normal_map, 0u);
    EXPECT_EQ(t.loaders.textures, std::vector<std::string>{"@hay.png"});
    t.loaders.textures.clear();
    i = track_add_statue(0, 0, 0, 0, nullptr, "@hay.png", nullptr);
    EXPECT_EQ(object(i)->texture, 0u);
    EXPECT_TRUE(t.loaders.textures.empty());
    runtime_settings.shaders_on = saved;
}

TEST(TrackObjects, StatuesFileRoundTrip)
{
    TrackFolder t("objects-statues");
    t.put_shape("bale.shp", 2.0f);
    t.loaders.texture_hits = {"@hay.png"};
    // A start gate first: never written to the statues file.
    track_add_statue(5, 0, 5, 0, "@startgate.qx", "@startgate.ppm", nullptr);
    track_world.track_first_statue = track_world.track_objects.count;
    const std::string text =
        "[10.000000 0.500000 20.000000] 1.500000 @bale.qx @hay.png @bale.shp\n"
        "[30.000000 0.000000 40.000000] 4.000000 null null @bale.shp\n"
        "[50.000000 0.000000 60.000000] -7.000000 @tower.qx @missing.png null\n"
        "[70.000000 0.000000 80.000000] 0.000000 @ghost.qx @hay.png @missing.shp\n";
    t.put("statues", text);
    Stream *s = fs_open("@t/statues", "rb");
    ASSERT_NE(s, nullptr);
    track_read_statues(s);
    fs_close(s);
    ASSERT_EQ(track_world.track_objects.count, 5);
    EXPECT_EQ(object(2)->model, nullptr);  // "null" model: not drawn...
    EXPECT_NE(object(2)->shape, nullptr);  // ...but it collides
    EXPECT_FLOAT_EQ(object(2)->face_distance, 16.0f);
    EXPECT_EQ(object(4)->shape, nullptr);
    EXPECT_EQ(object(3)->texture, 0u);

    ASSERT_EQ(track_save_statues(), 1);
    // Names of assets that did not load are written as they were read.
    EXPECT_EQ(t.saved("statues"), text);
}

// A statues file names a few textures many times: each texture's maps are
// searched once a file, found or not, and every statue with the same names
// gets the same maps.
TEST(TrackObjects, StatuesFileSearchesEachTexturesMapsOnce)
{
    TrackFolder t("objects-maps-once");
    int saved = runtime_settings.shaders_on;
    runtime_settings.shaders_on = 1;
    t.loaders.texture_hits = {"@hay.png", "@rock.png", "@bale_norm.png"};
    t.put("statues", "[10 0 20] 0 @bale.qx @hay.png null\n"
                     "[30 0 40] 0 @bale.qx @hay.png null\n"
                     "[50 0 60] 0 @rock.qx @rock.png null\n"
                     "[70 0 80] 0 @bale.qx @hay.png null\n");
    Stream *s = fs_open("@t/statues", "rb");
    ASSERT_NE(s, nullptr);
    track_read_statues(s);
    fs_close(s);
    ASSERT_EQ(track_world.track_objects.count, 4);
    const std::vector<std::string> hay_maps = {
        "@hay_norm.seq", "@hay_norm.png", "@hay_norm.ppm", "@bale_norm.seq", "@bale_norm.png",
        "@hay_spec.seq", "@hay_spec.png", "@hay_spec.ppm", "@bale_spec.seq", "@bale_spec.png",
        "@bale_spec.ppm"};
    const std::vector<std::string> rock_maps = {
        "@rock_norm.seq", "@rock_norm.png", "@rock_norm.ppm", "@rock_norm.seq",
        "@rock_norm.png", "@rock_norm.ppm", "@rock_spec.seq", "@rock_spec.png",
        "@rock_spec.ppm", "@rock_spec.seq", "@rock_spec.png", "@rock_spec.ppm"};
    std::vector<std::string> asked = {"@hay.png"};
    asked.insert(asked.end(), hay_maps.begin(), hay_maps.end());
    asked.push_back("@hay.png");
    asked.push_back("@rock.png");
    asked.insert(asked.end(), rock_maps.begin(), rock_maps.end());
    asked.push_back("@hay.png");
    EXPECT_EQ(t.loaders.textures, asked);
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(object(i)->texture, 1000u) << i;
        EXPECT_EQ(object(i)->normal_map, 1002u) << i;
        EXPECT_EQ(object(i)->specular_map, 0u) << i;
    }
    EXPECT_EQ(object(2)->texture, 1001u);
    EXPECT_EQ(object(2)->normal_map, 0u);

    // A statue added on its own afterwards searches again.
    t.loaders.textures.clear();
    track_add_statue(0, 0, 0, 0, "@bale.qx", "@hay.png", nullptr);
    asked = {"@hay.png"};
    asked.insert(asked.end(), hay_maps.begin(), hay_maps.end());
    EXPECT_EQ(t.loaders.textures, asked);
    runtime_settings.shaders_on = saved;
}

// A statue's model, texture and shape names stay inside the data folders:
// the others read as none and nothing is opened for them.
TEST(TrackObjects, StatueNamesLeavingTheDataFoldersAreNotLoaded)
{
    TrackFolder t("objects-outside");
    t.put("statues", "[10 0 20] 0 @../../x.qx /tmp/hay.png @a/../../../s.shp\n"
                     "[30 0 40] 0 /dev/zero @../y.png null\n");
    Stream *s = fs_open("@t/statues", "rb");
    ASSERT_NE(s, nullptr);
    track_read_statues(s);
    fs_close(s);
    ASSERT_EQ(track_world.track_objects.count, 2);
    EXPECT_TRUE(t.loaders.models.empty());
    EXPECT_TRUE(t.loaders.textures.empty());
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(object(i)->model, nullptr);
        EXPECT_EQ(object(i)->shape, nullptr);
        EXPECT_EQ(object(i)->texture_name, nullptr);
    }
}
