/*
 * Checks that collision shape files load, are cached by name and hand out independent instances.
 * Each test writes small text files into a temporary folder through the fixture and passes the
 * full path to the loader, so that path is also the cache key. Well-formed files come from the
 * kwgen encoder, damaged ones are literal text. Templates are shared and stay valid for the rest
 * of the process, and the tests free only instances.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/shape.h"
#include "support/test_support.h"
#include "tools/kwgen/writers_shape.h"

namespace {

class ShapeFiles : public testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = test_temp_dir("shape"); }
    std::string put(const char *name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        test_write_file(path, text);
        return path;
    }
};

TEST_F(ShapeFiles, BoundingRadiusAndCacheByExactName)
{
    // Fields run x, y, z, radius, friction, spring, damper, in the order the text file holds them.
    CollisionSphere spheres[2] = {{0, 3, 0, 1, 0.5f, 100, 2}, {4, 0, 0, 0.5f, 0.25f, 200, 3}};
    std::string path = put("two.shp", kwgen_encode_shape(spheres, 2));

    ShapeTemplate *shape = coll_shape_load(path.c_str());
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->sphere_count, 2);
    // The radius is the largest distance from the origin plus sphere radius: 3 + 1 = 4 for the
    // first, 4 + 0.5 = 4.5 for the second.
    EXPECT_FLOAT_EQ(shape->bounding_radius, 4.5f);
    EXPECT_STREQ(shape->name, path.c_str());
    EXPECT_FLOAT_EQ(shape->spheres[1].x, 4);
    EXPECT_FLOAT_EQ(shape->spheres[1].friction, 0.25f);
    EXPECT_FLOAT_EQ(shape->spheres[1].spring, 200);
    EXPECT_FLOAT_EQ(shape->spheres[1].damper, 3);

    // Read once: the file is gone, the template stays.
    std::remove(path.c_str());
    EXPECT_EQ(coll_shape_load(path.c_str()), shape);
}

TEST_F(ShapeFiles, TruncatedOrHostileFilesFailAndCacheNothing)
{
    // Cases after the first: a word where friction belongs, a negative count, a count far beyond
    // the one sphere given, a count too large for an int, no text, and no number.
    const char *bad[] = {
        "2\n0 3 0  1 0.5 100 2\n4 0 0  0.5 0.25 200\n",  // last damper missing
        "1 0 0 0 1 x 1 1",
        "-1\n",
        "2147483647\n0 0 0 1 1 1 1\n",
        "99999999999999\n",
        "",
        "abc",
    };
    int i = 0;
    for (const char *text : bad) {
        std::string path = put(("bad" + std::to_string(i++) + ".shp").c_str(), text);
        EXPECT_EQ(coll_shape_load(path.c_str()), nullptr) << text;
        // The instance call gets the same name after the failed load, so it must fail by itself
        // and not find a half-built template.
        EXPECT_EQ(coll_shape_instance(path.c_str()), nullptr) << text;
    }
    EXPECT_EQ(coll_shape_load((dir + "/missing.shp").c_str()), nullptr);

    // Nothing was cached: once mended, the same name loads.
    std::string path = put("bad0.shp", "1\n0 0 0 2 1 1 1\n");
    ShapeTemplate *shape = coll_shape_load(path.c_str());
    ASSERT_NE(shape, nullptr);
    EXPECT_FLOAT_EQ(shape->bounding_radius, 2);
}

TEST_F(ShapeFiles, CountZeroAndTrailingText)
{
    ShapeTemplate *empty = coll_shape_load(put("empty.shp", "0\n").c_str());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->sphere_count, 0);
    EXPECT_EQ(empty->bounding_radius, 0);
    // The path passed to the load was a temporary that is gone by now, so the name must be the
    // template's own copy.
    ShapeInstance *instance = coll_shape_instance(empty->name);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->sphere_count, 0);
    coll_shape_instance_free(instance);

    ShapeTemplate *shape = coll_shape_load(put("tail.shp", "1 -3 0 4 0 1 2 3 trailing words").c_str());
    ASSERT_NE(shape, nullptr);
    // The sphere has radius 0 and sits at (-3, 0, 4), so the bound is its distance alone, 5. Text
    // after the last damper is ignored.
    EXPECT_FLOAT_EQ(shape->bounding_radius, 5);
}

TEST_F(ShapeFiles, InstancesOwnTheirArrays)
{
    CollisionSphere spheres[3] = {{1, 2, 3, 0.5f, 1, 2, 3}, {0, 0, 0, 1, 1, 1, 1}, {-1, 0, 0, 0.25f, 0, 0, 0}};
    std::string path = put("three.shp", kwgen_encode_shape(spheres, 3));
    ShapeInstance *a = coll_shape_instance(path.c_str());
    ShapeInstance *b = coll_shape_instance(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Loaded after both instances, yet it must be the template they already point to.
    ShapeTemplate *shape = coll_shape_load(path.c_str());
    EXPECT_EQ(a->shape_template, shape);
    EXPECT_EQ(b->shape_template, shape);

    // These compare addresses, not contents: equal values in shared storage would fail here.
    EXPECT_NE(a->spheres, b->spheres);
    EXPECT_NE(a->spheres, shape->spheres);
    EXPECT_NE(a->name, shape->name);
    EXPECT_STREQ(coll_shape_name(a), path.c_str());
    EXPECT_FLOAT_EQ(coll_shape_radius(b), shape->bounding_radius);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(a->spheres[i].x, spheres[i].x);
        EXPECT_FLOAT_EQ(b->spheres[i].radius, spheres[i].radius);
    }

    // The owner rewrites its spheres every tick; nobody else sees it.
    for (int i = 0; i < 3; i++)
        a->spheres[i].x = 1000;
    EXPECT_FLOAT_EQ(b->spheres[0].x, 1);
    EXPECT_FLOAT_EQ(shape->spheres[0].x, 1);

    // Freeing one leaves the other and the template whole.
    coll_shape_instance_free(a);
    EXPECT_FLOAT_EQ(b->spheres[2].x, -1);
    EXPECT_STREQ(b->name, path.c_str());
    coll_shape_instance_free(b);
    EXPECT_FLOAT_EQ(shape->spheres[2].x, -1);
}

}  // namespace
