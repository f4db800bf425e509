// The mesh writer's solids, and the generated bike, rider and start-gate
// assets as the game reads them: every model and shape loads without a
// warning, every asset a bike record names is in the game data, and the
// geometry follows the records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bike/bike_catalogue.h"
#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/shape.h"
#include "tools/kwgen/writers_model.h"

namespace {

const double PI = 3.14159265358979;

// Signed volume enclosed by a part's triangles (divergence theorem):
// positive when the faces wind counter-clockwise seen from outside.
double signed_volume(const MeshPart *p)
{
    double v = 0;
    for (int t = 0; t < p->triangle_count; t++) {
        const float *a = &p->positions[3 * p->triangles[3 * t]];
        const float *b = &p->positions[3 * p->triangles[3 * t + 1]];
        const float *c = &p->positions[3 * p->triangles[3 * t + 2]];
        v += (a[0] * ((double)b[1] * c[2] - (double)b[2] * c[1]) -
              a[1] * ((double)b[0] * c[2] - (double)b[2] * c[0]) +
              a[2] * ((double)b[0] * c[1] - (double)b[1] * c[0])) / 6.0;
    }
    return v;
}

// How many triangles face against their own vertex normals.
int faces_against_normals(const MeshPart *p)
{
    int bad = 0;
    for (int t = 0; t < p->triangle_count; t++) {
        const int *tri = &p->triangles[3 * t];
        const float *a = &p->positions[3 * tri[0]], *b = &p->positions[3 * tri[1]],
                    *c = &p->positions[3 * tri[2]];
        double e1[3], e2[3], n[3], mean[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++) {
            e1[i] = b[i] - a[i];
            e2[i] = c[i] - a[i];
            for (int k = 0; k < 3; k++)
                mean[i] += p->normals[3 * tri[k] + i];
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        if (n[0] * mean[0] + n[1] * mean[1] + n[2] * mean[2] <= 0)
            bad++;
    }
    return bad;
}

// Parses model text the way the game does, from a file of the test's own.
MeshPart *parse(const std::string &text, const char *name)
{
    std::string path = test_temp_dir("kwgen_assets") + "/" + name;
    test_write_file(path, text);
    return model_read_qx(path.c_str());
}

TEST(KwgenMesh, SolidsAreClosedAndFaceOutwards)
{
    struct Case {
        const char *what;
        void (*build)(KwgenMesh *);
        int vertices, triangles;
        double volume, tolerance;
    };
    static const float A[3] = {1, 2, 3}, B[3] = {1, 2, 7};
    const Case cases[] = {
        {"box", [](KwgenMesh *m) { kwgen_mesh_box(m, kwgen_frame_at(1, 2, 3), 2, 3, 4, KWGEN_UV_ALL); },
         24, 12, 24.0, 1e-4},
        {"cylinder",
         [](KwgenMesh *m) { kwgen_mesh_cylinder(m, kwgen_frame_at(0, 0, 0), 1, 2, 16, 1, KWGEN_UV_ALL); },
         34 + 2 * 17, 64, 16 * std::sin(2 * PI / 16), 1e-4},
        {"rod", [](KwgenMesh *m) { kwgen_mesh_rod(m, A, B, 0.5f, 8, KWGEN_UV_ALL); }, 18 + 18, 32,
         4 * 0.25 * 4 * std::sin(2 * PI / 8), 1e-4},
        {"sphere",
         [](KwgenMesh *m) { kwgen_mesh_sphere(m, kwgen_frame_at(0, 1, 0), 1, 1, 1, 24, 48, KWGEN_UV_ALL); },
         25 * 49, 2 * 48 * 23, 4.0 / 3.0 * PI, 0.02},
        {"ellipsoid",
         [](KwgenMesh *m) { kwgen_mesh_sphere(m, kwgen_frame_at(0, 0, 0), 1, 2, 3, 24, 48, KWGEN_UV_ALL); },
         25 * 49, 2 * 48 * 23, 4.0 / 3.0 * PI * 6, 0.02},
        {"torus",
         [](KwgenMesh *m) { kwgen_mesh_torus(m, kwgen_frame_at(0, 0, 0), 2, 0.5f, 48, 24, KWGEN_UV_ALL); },
         49 * 25, 2 * 48 * 24, 2 * PI * PI * 2 * 0.25, 0.02},
        {"mirrored box", [](KwgenMesh *m) {
             const float o[3] = {0, 0, 0}, x[3] = {-1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
             kwgen_mesh_box(m, kwgen_frame_axes(o, x, y, z), 1, 2, 3, KWGEN_UV_ALL);
         }, 24, 12, 6.0, 1e-4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KwgenMesh mesh;
        c.build(&mesh);
        msg_clear();
        MeshPart *p = parse(kwgen_encode_qx(&mesh), "solid.qx");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(message_ring.msg_ring_next, 0) << message_ring.msg_ring[0];
        EXPECT_EQ(p->next, nullptr);
        EXPECT_EQ(p->bone_count, 0);
        EXPECT_EQ(p->vertex_count, c.vertices);
        EXPECT_EQ(p->triangle_count, c.triangles);
        EXPECT_NEAR(signed_volume(p), c.volume, c.volume * c.tolerance);
        EXPECT_EQ(faces_against_normals(p), 0);
        for (int i = 0; i < 2 * p->vertex_count; i++)
            EXPECT_TRUE(p->uv[i] >= 0.0f && p->uv[i] <= 1.0f);
        model_free_parts(p);
    }
}

TEST(KwgenMesh, PartsMaterialsAndBoneWeights)
{
    KwgenMesh mesh;
    mesh.bone_count = 3;
    mesh.bone_name = "arm";
    kwgen_mesh_begin_part(&mesh, kwgen_material(16, 0.5f, 0.25f, 1));
    kwgen_mesh_set_bone(&mesh, 2);
    kwgen_mesh_box(&mesh, kwgen_frame_at(0, 0, 0), 1, 1, 1, {0.5f, 0.5f, 1, 1});
    KwgenMaterial unlit = kwgen_material(-2, 1, 0, 0);
    unlit.brightness = 0.5f;
    kwgen_mesh_begin_part(&mesh, unlit);
    kwgen_mesh_set_skin(&mesh, KwgenSkin{2, {0, 1}, {0.75f, 0.25f}});
    kwgen_mesh_box(&mesh, kwgen_frame_at(3, 0, 0), 1, 1, 1, KWGEN_UV_ALL);
    kwgen_mesh_begin_part(&mesh, kwgen_material(8, 1, 1, 1));  // left empty: not written

    std::string text = kwgen_encode_qx(&mesh);
    EXPECT_EQ(text.compare(0, 10, "QX2 3 arm\n"), 0) << text.substr(0, 20);
    msg_clear();
    MeshPart *p = parse(text, "skinned.qx");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(message_ring.msg_ring_next, 0);
    ASSERT_NE(p->next, nullptr);
    EXPECT_EQ(p->next->next, nullptr);
    EXPECT_EQ(p->shininess, 16.0f);
    EXPECT_EQ(p->colour[0], 0.5f);
    EXPECT_EQ(p->colour[3], 1.0f);
    EXPECT_EQ(p->next->shininess, -2.0f);
    EXPECT_EQ(p->next->colour[3], 0.5f);
    EXPECT_EQ(p->bone_count, 3);
    for (int v = 0; v < p->vertex_count; v++) {
        EXPECT_EQ(p->bone_indices[4 * v], 2);
        EXPECT_EQ(p->bone_weights[4 * v], 1.0f);
        EXPECT_GE(p->uv[2 * v], 0.5f);  // inside the rectangle given
    }
    const MeshPart *q = p->next;
    for (int v = 0; v < q->vertex_count; v++) {
        float w[3] = {0, 0, 0};
        for (int k = 0; k < 4; k++)
            w[q->bone_indices[4 * v + k]] += q->bone_weights[4 * v + k];
        EXPECT_FLOAT_EQ(w[0], 0.75f);
        EXPECT_FLOAT_EQ(w[1], 0.25f);
    }
    model_free_parts(p);
}

TEST(KwgenMesh, FrameBetweenPointsAlongTheSegment)
{
    const float a[3] = {1, 1, 1}, b[3] = {1, 4, 5}, up[3] = {0, 1, 0};
    float length = 0;
    KwgenFrame f = kwgen_frame_between(a, b, up, &length);
    EXPECT_FLOAT_EQ(length, 5);
    EXPECT_FLOAT_EQ(f.origin[1], 2.5f);
    EXPECT_FLOAT_EQ(f.axis[2][1], 0.6f);
    EXPECT_FLOAT_EQ(f.axis[2][2], 0.8f);
    // Straight up: the hint is unusable and another axis is taken.
    const float c[3] = {1, 9, 1};
    f = kwgen_frame_between(a, c, up, &length);
    for (int i = 0; i < 3; i++) {
        float d = f.axis[i][0] * f.axis[(i + 1) % 3][0] + f.axis[i][1] * f.axis[(i + 1) % 3][1] +
                  f.axis[i][2] * f.axis[(i + 1) % 3][2];
        EXPECT_NEAR(d, 0, 1e-6) << i;
    }
}

// ---------------------------------------------------------------------------
// The generated game data.

class KwgenAssets : public testing::Test {
protected:
    void SetUp() override
    {
        const char *game = getenv("KW_GAME_DIR");
        ASSERT_NE(game, nullptr);
        setenv("KW_HOME", game, 1);
        setenv("XDG_DATA_HOME", (test_temp_dir("kwgen_assets_home") + "/xdg").c_str(), 1);
        fs_reset();
        msg_clear();
    }
    void TearDown() override { fs_reset(); }

    static std::vector<std::string> names_ending(const char *ending)
    {
        std::vector<std::string> out;
        size_t n = strlen(ending);
        for (const char *const *p = fs_list_names(); p && *p; p++) {
            std::string name = *p;
            if (name.size() > n && name.compare(name.size() - n, n, ending) == 0)
                out.push_back("@" + name);
        }
        return out;
    }
    static std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (int i = 0; i < message_ring.msg_ring_next; i++)
            out.push_back(message_ring.msg_ring[i]);
        return out;
    }
};

TEST_F(KwgenAssets, EveryModelLoadsWithoutWarnings)
{
    std::vector<std::string> models = names_ending(".qx");
    EXPECT_GT(models.size(), 100u);
    for (const std::string &name : models) {
        SCOPED_TRACE(name);
        MeshPart *m = model_read_qx(name.c_str());
        ASSERT_NE(m, nullptr);
        for (const MeshPart *p = m; p; p = p->next) {
            EXPECT_GT(p->triangle_count, 0);
            EXPECT_GT(signed_volume(p), 0.0);
            EXPECT_EQ(faces_against_normals(p), 0);
            if (p->bone_count) {
                EXPECT_EQ(p->bone_count, RIDER_BONE_COUNT);
                // Every vertex follows one bone fully (none falls back to
                // the reader's even split for weightless vertices).
                for (int v = 0; v < p->vertex_count; v++)
                    EXPECT_EQ(p->bone_weights[4 * v], 1.0f);
            }
        }
        model_free_parts(m);
    }
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_F(KwgenAssets, EveryShapeLoadsWithoutWarnings)
{
    std::vector<std::string> shapes = names_ending(".shp");
    // The seven bike shapes, the start gate and the two statues.
    EXPECT_EQ(shapes.size(), 10u);
    for (const std::string &name : shapes) {
        SCOPED_TRACE(name);
        ShapeTemplate *t = coll_shape_load(name.c_str());
        ASSERT_NE(t, nullptr);
        EXPECT_GT(t->sphere_count, 0);
        for (int i = 0; i < t->sphere_count; i++) {
            EXPECT_GT(t->spheres[i].radius, 0.0f);
            EXPECT_GT(t->spheres[i].spring, 0.0f);
        }
    }
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

// Two bikes' parts must slide over each other. A part is built from rows
// of spheres of one size; a sphere of another bike pressed against a row
// between two of its spheres may sink only a little into the gap, or the
// rows of two bikes mesh like the teeth of two combs and the bikes ride on
// joined together. For every sphere and the nearest other sphere of its
// size in the same part, a 0.2 ft sphere resting on both sinks at most an
// eighth of their radius below the row's surface. (The wheels meet other
// bikes' wheels and parts as a torus.)
TEST_F(KwgenAssets, BikePartsHaveNoGapsAnotherBikeCanHookInto)
{
    const double PROBE = 0.2;
    for (int b = 0; bike_catalogue[b]; b++) {
        const BikeAssetNames &a = bike_catalogue[b]->assets;
        for (const char *name : {a.frame_shape, a.fork_upper_shape, a.fork_lower_shape,
                                 a.swingarm_shape, a.rider_shape}) {
            SCOPED_TRACE(name);
            ShapeTemplate *t = coll_shape_load(name);
            ASSERT_NE(t, nullptr);
            for (int i = 0; i < t->sphere_count; i++) {
                const CollisionSphere &p = t->spheres[i];
                int nearest = -1;
                double d = 1e9;
                for (int j = 0; j < t->sphere_count; j++) {
                    const CollisionSphere &q = t->spheres[j];
                    double dj = std::sqrt((double)(p.x - q.x) * (p.x - q.x) +
                                          (double)(p.y - q.y) * (p.y - q.y) +
                                          (double)(p.z - q.z) * (p.z - q.z));
                    if (j != i && q.radius == p.radius && dj < d)
                        d = dj, nearest = j;
                }
                if (nearest < 0)
                    continue;  // a sphere of its own size (the engine, the head tube)
                double r = p.radius + PROBE, half = 0.5 * d;
                double sink = half < r ? r - std::sqrt(r * r - half * half) : r;
                EXPECT_LE(sink, 0.125 * p.radius)
                    << "spheres " << i << " and " << nearest << ", " << d << " ft apart";
            }
        }
    }
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

// Every name a record carries, and the normal and specular maps searched
// for its textures, is in the catalogue; the shapes and the start gate are
// loose files in the game folder.
TEST_F(KwgenAssets, EverythingTheBikesAskForIsThere)
{
    std::string game = getenv("KW_GAME_DIR");
    for (int i = 0; bike_catalogue[i]; i++) {
        const BikeInfo *b = bike_catalogue[i];
        SCOPED_TRACE(b->name);
        const BikeAssetNames &a = b->assets;
        const char *names[] = {
            a.frame_model,      a.frame_shape,      a.bike_texture,     a.fork_upper_model,
            a.fork_upper_shape, a.fork_lower_model, a.fork_lower_shape, a.swingarm_model,
            a.swingarm_shape,   a.front_wheel_model, a.front_wheel_shape, a.rear_wheel_model,
            a.rear_wheel_shape, a.wheel_texture,    a.head_model,       a.helmet_texture,
            a.body_model,       a.body_fp_model,    a.rider_shape,      a.gear_texture,
            a.side_plates_model, a.front_plate_model, a.rider_plate_model,
        };
        for (const char *name : names) {
            int gz;
            EXPECT_NE(fs_catalogue_find(name + 1, &gz), nullptr) << name;
        }
        for (const char *texture : {a.bike_texture, a.wheel_texture, a.gear_texture, a.helmet_texture}) {
            std::string stem = std::string(texture + 1, strrchr(texture, '.'));
            for (const char *map : {"_norm", "_spec"}) {
                int found = 0, gz;
                for (const char *ext : {".seq", ".png", ".ppm"})
                    found += fs_catalogue_find((stem + map + ext).c_str(), &gz) != nullptr;
                EXPECT_EQ(found, 1) << stem << map;
            }
        }
        for (const char *shape : {a.frame_shape, a.fork_upper_shape, a.fork_lower_shape,
                                  a.swingarm_shape, a.front_wheel_shape, a.rear_wheel_shape,
                                  a.rider_shape})
            EXPECT_FALSE(test_read_file(game + "/" + (shape + 1)).empty()) << shape;
    }
    for (const char *name : {"startgate.qx", "startgate.ppm", "startgate.shp", "colors/white.png"})
        EXPECT_FALSE(test_read_file(game + "/" + name).empty()) << name;
    EXPECT_EQ(test_read_file(game + "/startgate.ppm").compare(0, 3, "P6\n"), 0);
}

// Every model drawn from outside the bike carries two coarser levels of
// detail that the model cache attaches by name (32 and 128 ft): each level
// the same parts, bones and size as the model, with fewer vertices.
TEST_F(KwgenAssets, BikeAndRiderModelsCarryCoarserLevels)
{
    auto vertices = [](const MeshPart *m) {
        int n = 0;
        for (const MeshPart *p = m; p; p = p->next)
            n += p->vertex_count;
        return n;
    };
    auto reach = [](const MeshPart *m) {
        float r = 0;
        for (const MeshPart *p = m; p; p = p->next)
            for (int v = 0; v < p->vertex_count; v++)
                for (int k = 0; k < 3; k++)
                    r = std::max(r, std::fabs(p->positions[3 * v + k]));
        return r;
    };
    std::set<std::string> seen;
    for (int i = 0; bike_catalogue[i]; i++) {
        const BikeAssetNames &a = bike_catalogue[i]->assets;
        for (const char *name : {a.frame_model, a.fork_upper_model, a.fork_lower_model,
                                 a.swingarm_model, a.front_wheel_model, a.rear_wheel_model,
                                 a.head_model, a.body_model, a.side_plates_model,
                                 a.front_plate_model, a.rider_plate_model}) {
            if (!seen.insert(name).second)
                continue;
            SCOPED_TRACE(name);
            MeshPart *full = model_read_qx(name);
            ASSERT_NE(full, nullptr);
            std::string stem = std::string(name, strrchr(name, '.'));
            int finer = vertices(full);
            for (const char *level : {"_lod5.qx", "_lod7.qx"}) {
                MeshPart *m = model_read_qx((stem + level).c_str());
                ASSERT_NE(m, nullptr) << level;
                int parts = 0, full_parts = 0;
                for (const MeshPart *p = m, *q = full; p && q; p = p->next, q = q->next) {
                    EXPECT_EQ(p->bone_count, q->bone_count);
                    EXPECT_EQ(p->shininess, q->shininess);
                }
                for (const MeshPart *p = m; p; p = p->next)
                    parts++;
                for (const MeshPart *p = full; p; p = p->next)
                    full_parts++;
                EXPECT_EQ(parts, full_parts) << level;
                EXPECT_LE(vertices(m), finer) << level;
                EXPECT_NEAR(reach(m), reach(full), 0.1f * reach(full)) << level;
                finer = vertices(m);
                model_free_parts(m);
            }
            model_free_parts(full);
        }
    }
    // The whole rider with his bike: the far level draws well under half
    // the vertices of the near one.
    const BikeAssetNames &a = bike_catalogue[0]->assets;
    int near_total = 0, far_total = 0;
    for (const char *name : {a.frame_model, a.fork_upper_model, a.fork_lower_model,
                             a.swingarm_model, a.front_wheel_model, a.rear_wheel_model,
                             a.head_model, a.body_model}) {
        MeshPart *full = model_read_qx(name);
        MeshPart *far = model_read_qx((std::string(name, strrchr(name, '.')) + "_lod7.qx").c_str());
        ASSERT_NE(full, nullptr);
        ASSERT_NE(far, nullptr);
        near_total += vertices(full);
        far_total += vertices(far);
        model_free_parts(full);
        model_free_parts(far);
    }
    EXPECT_LT(far_total * 2, near_total);
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

// The wheels follow the record: the tyre reaches ring + tube radius from
// the axle, and the wheel shape's spheres sit on the ring with the tube's
// radius.
TEST_F(KwgenAssets, WheelsAreSizedFromTheRecord)
{
    const BikeInfo *b = bike_catalogue[0];
    for (int front = 0; front < 2; front++) {
        const WheelSpec &w = front ? b->front_wheel : b->rear_wheel;
        const char *model = front ? b->assets.front_wheel_model : b->assets.rear_wheel_model;
        const char *shape = front ? b->assets.front_wheel_shape : b->assets.rear_wheel_shape;
        SCOPED_TRACE(model);
        MeshPart *m = model_read_qx(model);
        ASSERT_NE(m, nullptr);
        float reach = 0, width = 0;
        for (const MeshPart *p = m; p; p = p->next)
            for (int v = 0; v < p->vertex_count; v++) {
                const float *q = &p->positions[3 * v];
                reach = std::max(reach, std::sqrt(q[1] * q[1] + q[2] * q[2]));
                width = std::max(width, std::fabs(q[0]));
            }
        EXPECT_NEAR(reach, w.ring_radius + w.tube_radius, 1e-3);
        EXPECT_NEAR(width, std::max(w.tube_radius, 0.25f), 1e-3);
        model_free_parts(m);

        ShapeTemplate *t = coll_shape_load(shape);
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < t->sphere_count; i++) {
            const CollisionSphere &s = t->spheres[i];
            EXPECT_NEAR(std::hypot(s.y, s.z), w.ring_radius, 1e-5);
            EXPECT_EQ(s.x, 0.0f);
            EXPECT_FLOAT_EQ(s.radius, w.tube_radius);
        }
        EXPECT_NEAR(t->bounding_radius, w.ring_radius + w.tube_radius, 1e-5);
    }
}

}  // namespace
