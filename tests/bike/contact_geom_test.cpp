#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <ode/ode.h>

#include "bike/contact_geom.h"
#include "support/test_terrain.h"
#include "world/terrain.h"

namespace {

struct V {
    double x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(V a) { return std::sqrt(dot(a, a)); }
V unit(V a) { return a * (1.0 / len(a)); }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V vf(const float *f) { return {f[0], f[1], f[2]}; }

void to_f(float *out, V v)
{
    out[0] = (float)v.x;
    out[1] = (float)v.y;
    out[2] = (float)v.z;
}

void expect_vec(const float *got, V want, double tol, const char *what)
{
    EXPECT_NEAR(got[0], want.x, tol) << what;
    EXPECT_NEAR(got[1], want.y, tol) << what;
    EXPECT_NEAR(got[2], want.z, tol) << what;
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

// 17 x 17 samples of 2 ft (32 ft square) from a height function of x, z.
TestField field_of(double (*h)(double, double))
{
    return test_field(3, 2.0f, [h](int i, int j) { return (float)h(2.0 * i, 2.0 * j); });
}

double flat(double, double) { return 0.0; }
// A ridge along x at z = 16, 5 ft high, falling 0.5 ft per ft on both sides.
double ridge_x(double, double z) { return 5.0 - 0.5 * std::fabs(z - 16.0); }
// The same ridge along z at x = 16.
double ridge_z(double x, double) { return 5.0 - 0.5 * std::fabs(x - 16.0); }

}  // namespace

// The cases worked out by hand: R 1, r 0.25.
TEST(WheelTerrain, KnownContacts)
{
    TestField flat_ground = field_of(flat);
    TestField ridge_along_x = field_of(ridge_x);
    TestField ridge_along_z = field_of(ridge_z);
    struct Case {
        const char *what;
        TestField *field;
        V centre, axle;
        float depth;
        V point;
        double tol;
        float first_depth;  // the first-contact walk (no boundary search)
    } cases[] = {
        {"resting, lowest ring point 0.1 above the face", &flat_ground, {8.3, 1.1, 7.6},
         {1, 0, 0}, 0.15f, {8.3, -0.15, 7.6}, 1e-5, 0.15f},
        {"sunk 0.05 below the face: crossing case", &flat_ground, {8.3, 0.95, 7.6},
         {1, 0, 0}, 0.30f, {8.3, -0.30, 7.6}, 1e-5, 0.30f},
        {"wholly below with the centre over the triangle", &flat_ground, {8.3, -2.0, 7.6},
         {1, 0, 0}, 2.0f, {8.3, -3.0, 7.6}, 1e-5, 2.0f},
        {"ring 0.1 above a ridge along the axle", &ridge_along_x, {8.7, 6.1, 16.0},
         {1, 0, 0}, 0.15f, {8.7, 5.0, 16.0}, 1e-3, 0.0f},
        {"the same ridge turned a quarter", &ridge_along_z, {16.0, 6.1, 8.7}, {0, 0, 1},
         0.15f, {16.0, 5.0, 8.7}, 1e-3, 0.0f},
    };
    for (const Case &c : cases) {
        float o[3], a[3], p[3], n[3], d = -1.0f;
        to_f(o, c.centre);
        to_f(a, c.axle);
        ASSERT_EQ(coll_torus_terrain_deepest(c.field->get(), o, a, 1.0f, 0.25f, p, n, &d), 1)
            << c.what;
        EXPECT_NEAR(d, c.depth, c.tol) << c.what;
        expect_vec(n, {0, 1, 0}, c.tol, c.what);
        expect_vec(p, c.point, c.tol, c.what);

        float fd = 0.0f;
        int found = coll_torus_terrain_first(c.field->get(), o, a, 1.0f, 0.25f, p, n, &fd);
        EXPECT_EQ(found, c.first_depth > 0.0f) << c.what;
        if (found) {
            EXPECT_NEAR(fd, c.first_depth, c.tol) << c.what;
        }
    }
}

// A wheel in any pose over a plane: the ring's lowest point with respect to
// the plane, P = O - R (n's part across the axle, normalised), is s above
// it; the contact is r - s deep along n, at P - r n.
TEST(WheelTerrain, PlanesInAnyPose)
{
    struct Case {
        const char *what;
        double h0, gx, gz;     // the field: h = h0 + gx x + gz z
        double eh0, egx, egz;  // the ground the wheel stands on (beyond an edge: level)
        V centre;              // y given as height above the ground under it
        V axle;
    } cases[] = {
        {"slope along the rolling direction", 1, 0, 0.3, 1, 0, 0.3, {8.3, 1.1, 10.2}, {1, 0, 0}},
        {"the same, sunk", 1, 0, 0.3, 1, 0, 0.3, {8.3, 1.0, 10.2}, {1, 0, 0}},
        {"slope across the wheel", 10, -0.4, 0, 10, -0.4, 0, {8.3, 1.08, 7.6}, {1, 0, 0}},
        {"leaning wheel on a skew slope", 2, 0.2, 0.1, 2, 0.2, 0.1, {12.5, 1.08, 9.1},
         {1, 0.3, 0.2}},
        {"steered and sunk on a skew slope", 2, 0.2, 0.1, 2, 0.2, 0.1, {20.2, 0.95, 17.7},
         {0.3, 0.1, 1}},
        {"beyond the low x edge", 1, 0.25, 0.5, 1, 0, 0.5, {-5.0, 1.1, 12.3}, {1, 0, 0}},
        {"beyond the far z edge", 1, 0.25, 0.5, 17, 0.25, 0, {9.4, 1.1, 36.0}, {0, 0, 1}},
        {"half off the x edge", 3, 0, 0, 3, 0, 0, {0.2, 1.1, 6.0}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        TestField f = test_field(3, 2.0f, [&c](int i, int j) {
            return (float)(c.h0 + c.gx * 2.0 * i + c.gz * 2.0 * j);
        });
        const double R = 1.0, r = 0.25;
        auto ground = [&c](double x, double z) { return c.eh0 + c.egx * x + c.egz * z; };
        V o = {c.centre.x, ground(c.centre.x, c.centre.z) + c.centre.y, c.centre.z};
        V a = unit(c.axle);
        V n = unit({-c.egx, 1.0, -c.egz});
        V across = n - a * dot(n, a);
        V low = o - unit(across) * R;
        double s = dot(low - V{0, ground(0, 0), 0}, n);
        ASSERT_GT(r - s, 0.0) << c.what;
        ASSERT_LT(r - s, 2.0 * R) << c.what;

        float fo[3], fa[3], p[3], fn[3], d = 0.0f;
        to_f(fo, o);
        to_f(fa, a);
        ASSERT_EQ(coll_torus_terrain_deepest(f.get(), fo, fa, (float)R, (float)r, p, fn, &d), 1)
            << c.what;
        EXPECT_NEAR(d, r - s, 1e-4) << c.what;
        expect_vec(fn, n, 1e-4, c.what);
        expect_vec(p, low - n * r, 1e-4, c.what);

        // The first-contact walk finds the same face or crossing.
        float fd = 0.0f;
        ASSERT_EQ(coll_torus_terrain_first(f.get(), fo, fa, (float)R, (float)r, p, fn, &fd), 1)
            << c.what;
        EXPECT_NEAR(fd, r - s, 1e-4) << c.what;
    }
}

TEST(WheelTerrain, NothingAboveTheGroundOrFromBrokenPoses)
{
    TestField f = field_of(ridge_x);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *what;
        float centre[3];
        float axle[3];
        bool sphere_clear;  // a sphere of the tube's radius there touches nothing either
    } cases[] = {
        {"just clear of flat ground", {8.3f, 3.0f + 1.26f, 2.0f}, {1, 0, 0}, true},
        {"just clear of the ridge", {8.7f, 6.26f, 16.0f}, {1, 0, 0}, true},
        {"far above", {8.0f, 500.0f, 8.0f}, {0, 0, 1}, true},
        {"NaN centre", {NaN, 1.0f, 8.0f}, {1, 0, 0}, true},
        {"infinite centre", {8.0f, -inf, 8.0f}, {1, 0, 0}, true},
        {"centre beyond any field", {1e30f, 0.0f, -1e30f}, {1, 0, 0}, true},
        {"NaN axle, centre on the ground", {8.0f, 1.0f, 8.0f}, {NaN, 0, 0}, false},
        {"zero axle, centre on the ground", {8.0f, 1.0f, 8.0f}, {0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        float p[3] = {7, 7, 7}, n[3] = {7, 7, 7}, d = 7.0f;
        EXPECT_EQ(coll_torus_terrain_deepest(f.get(), c.centre, c.axle, 1.0f, 0.25f, p, n, &d), 0)
            << c.what;
        EXPECT_EQ(coll_torus_terrain_first(f.get(), c.centre, c.axle, 1.0f, 0.25f, p, n, &d), 0)
            << c.what;
        if (c.sphere_clear) {
            EXPECT_EQ(coll_sphere_terrain_deepest(f.get(), c.centre, 0.25f, p, n, &d), 0)
                << c.what;
        }
        EXPECT_EQ(p[0], 7.0f) << c.what;  // outputs left alone
        EXPECT_EQ(n[1], 7.0f) << c.what;
        EXPECT_EQ(d, 7.0f) << c.what;
    }
}

// An edge whose nearest point to the ring is known by construction: the
// ring point Q, the edge point B = Q + 0.3 (0.8 radial + 0.6 axial), and the
// edge perpendicular to B - Q but not to the axle.
TEST(WheelTriangle, RingToEdgeQuarticFindsTheKnownPoint)
{
    const V o = {0.4, 2.0, -0.3}, a = {0, 0, 1};
    const double R = 1.0, phi = -100.0 * M_PI / 180.0;
    V radial = {std::cos(phi), std::sin(phi), 0}, tangent = {-std::sin(phi), std::cos(phi), 0};
    V out = radial * 0.8 + a * 0.6;
    V ring_point = o + radial * R;
    V b = ring_point + out * 0.3;
    V e = (tangent + (radial * 0.6 - a * 0.8) * 0.7) * 1.5;
    V p0 = b - e * 0.4, p1 = b + e * 0.6, p2 = b + out * 3.0;

    float tri[9], fo[3], fa[3], n[3];
    to_f(tri, p0);
    to_f(tri + 3, p1);
    to_f(tri + 6, p2);
    to_f(fo, o);
    to_f(fa, a);
    to_f(n, cross(p1 - p0, p2 - p0));
    float point[3], normal[3];
    float dist = coll_wheel_triangle_edges(point, normal, fo, fa, (float)R, 0.25f, tri, n);
    EXPECT_NEAR(dist, 0.3, 2e-5);
    expect_vec(point, b, 5e-3, "edge point");
    expect_vec(normal, ring_point - b, 5e-3, "towards the ring");

    // No point of the edge is nearer than the one found.
    double best = 1e9;
    for (int k = 0; k <= 20000; k++) {
        V q = p0 + e * (k / 20000.0);
        V off = q - o;
        off = off - a * dot(off, a);
        best = std::min(best, len(q - (o + unit(off) * R)));
    }
    EXPECT_GE(dist, best - 1e-6);
    EXPECT_NEAR(dist, best, 2e-5);

    // The full test answers with the boundary case: this triangle's plane
    // does not pass under the ring.
    float p[3], nn[3];
    float depth = coll_wheel_triangle_depth(p, nn, fo, fa, (float)R, 0.35f, tri);
    EXPECT_NEAR(depth, 0.35 - 0.3, 2e-5);
    EXPECT_EQ(coll_wheel_triangle_depth_b(p, nn, fo, fa, (float)R, 0.35f, tri), 0.0f);
}

TEST(WheelTriangle, VertexThroughTheDiscPushesAlongTheAxle)
{
    // A spike poking through the wheel's disc from the side of +axle.
    const float o[3] = {0, 1, 0}, a[3] = {0, 0, 1};
    const float tri[9] = {0.1f, 0.8f, 0.05f, 3, -2, 4, 3, -2, -4};
    float n[3];
    to_f(n, cross(vf(tri + 3) - vf(tri), vf(tri + 6) - vf(tri)));
    float point[3], normal[3];
    float dist = coll_wheel_triangle_edges(point, normal, o, a, 1.0f, 0.25f, tri, n);
    EXPECT_NEAR(dist, 0.05f, 1e-6);
    expect_vec(point, vf(tri), 0, "the vertex");
    expect_vec(normal, {0, 0, -1}, 0, "minus the axle");
}

TEST(SphereTriangle, FaceEdgeVertexAndDeepCases)
{
    const float flat_tri[9] = {0, 0, 0, 0, 0, 2, 2, 0, 0};
    const float slope_tri[9] = {0, 0, 0, 0, 0, 2, 2, 2, 0};  // normal along (-1, 1, 0)
    const V down_slope = unit({1, -1, 0});
    const V on_slope = {0.5, 0.5, 0.5};
    const V edge_v = {-0.3, 0.1, 0};
    const V vertex_v = {0.3, 0.2, -0.3};
    struct Case {
        const char *what;
        const float *tri;
        V centre;
        float depth;
        V normal, point;
    } cases[] = {
        {"over the face", flat_tri, {0.5, 0.3, 0.5}, 0.2f, {0, 1, 0}, {0.5, -0.2, 0.5}},
        {"centre on the face", flat_tri, {0.5, 0, 0.5}, 0.5f, {0, 1, 0}, {0.5, -0.5, 0.5}},
        {"beside edge 0", flat_tri, {-0.3, 0.1, 1}, (float)(0.5 - len(edge_v)), unit(edge_v),
         V{-0.3, 0.1, 1} - unit(edge_v) * 0.5},
        {"beyond vertex 2", flat_tri, {2.3, 0.2, -0.3}, (float)(0.5 - len(vertex_v)),
         unit(vertex_v), V{2.3, 0.2, -0.3} - unit(vertex_v) * 0.5},
        {"more than a radius below, under the outline", slope_tri, on_slope + down_slope * 1.0,
         1.5f, {0, 1, 0}, on_slope + down_slope * 1.0 - V{0, 0.5, 0}},
    };
    for (const Case &c : cases) {
        float k[3], p[3], n[3];
        to_f(k, c.centre);
        float d = coll_sphere_triangle_depth(p, n, k, 0.5f, c.tri);
        EXPECT_NEAR(d, c.depth, 1e-5) << c.what;
        expect_vec(n, c.normal, 1e-5, c.what);
        expect_vec(p, c.point, 1e-5, c.what);
    }

    float k[3], p[3], n[3];
    to_f(k, on_slope + down_slope * 2.0);
    EXPECT_EQ(coll_sphere_triangle_depth(p, n, k, 0.5f, slope_tri), 0.0f)
        << "more than a radius below, outside the outline";
    const float above[3] = {0.5f, 0.6f, 0.5f};
    EXPECT_LE(coll_sphere_triangle_depth(p, n, above, 0.5f, flat_tri), 0.0f);
}

TEST(SphereTerrain, RestingOnFlatGroundARidgeAndAPeak)
{
    TestField flat_ground = field_of(flat);
    TestField ridge = field_of(ridge_x);
    float p[3], n[3], d = 0.0f;
    const float resting[3] = {8.3f, 0.3f, 7.6f};
    ASSERT_EQ(coll_sphere_terrain_deepest(flat_ground.get(), resting, 0.5f, p, n, &d), 1);
    EXPECT_NEAR(d, 0.2f, 1e-6);
    expect_vec(n, {0, 1, 0}, 1e-6, "up");
    expect_vec(p, {8.3, -0.2, 7.6}, 1e-6, "bottom of the sphere");

    // Over the ridge line the centre is outside every triangle's prism; the
    // ridge edge itself is 0.3 below the centre.
    const float over_ridge[3] = {8.7f, 5.3f, 16.0f};
    ASSERT_EQ(coll_sphere_terrain_deepest(ridge.get(), over_ridge, 0.5f, p, n, &d), 1);
    EXPECT_NEAR(d, 0.2f, 1e-5);
    expect_vec(n, {0, 1, 0}, 1e-5, "up from the ridge");
    expect_vec(p, {8.7, 4.8, 16.0}, 1e-5, "below the centre");

    // Balanced on a lone peak (at a vertex of either parity) the centre is
    // outside every prism and, for every triangle round the peak, the first
    // edge whose span holds the centre's projection runs away from it: only
    // the nearest boundary point finds the peak.
    struct Peak {
        int i, j;
    } peaks[] = {{8, 8}, {7, 8}};
    for (const Peak &pk : peaks) {
        TestField f = test_field(3, 2.0f, [&pk](int i, int j) {
            return (i == pk.i && j == pk.j) ? 3.0f : 0.0f;
        });
        const float top[3] = {2.0f * pk.i, 3.3f, 2.0f * pk.j};
        d = 0.0f;
        ASSERT_EQ(coll_sphere_terrain_deepest(f.get(), top, 0.5f, p, n, &d), 1) << pk.i;
        EXPECT_NEAR(d, 0.2f, 1e-5) << pk.i;
        expect_vec(n, {0, 1, 0}, 1e-5, "up from the peak");
        expect_vec(p, {top[0], 2.8, top[2]}, 1e-5, "below the centre");
    }
}

TEST(ContactVectors, RayPlaneRimAndAxialDistance)
{
    float out[3];
    struct RayCase {
        float l[3], d[3], q[3], m[3];
        int hit;
        V point;
    } rays[] = {
        {{0, 5, 0}, {0, -2, 0}, {3, 1, 3}, {0, 1, 0}, 1, {0, 1, 0}},
        {{1, 2, 3}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, 1, {0, 1, 3}},
        {{1, 2, 3}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}, 0, {1, 2, 3}},  // parallel
    };
    for (const RayCase &c : rays) {
        EXPECT_EQ(coll_ray_plane_intersect(out, c.l, c.d, c.q, c.m), c.hit);
        expect_vec(out, c.point, 1e-6, "ray");
    }

    const float p1[3] = {1, 1, 1}, dir[3] = {0, 0, -3}, p2[3] = {4, -2, 3.5f};
    EXPECT_FLOAT_EQ(coll_axial_distance(p1, dir, p2), 2.5f);

    const float o[3] = {1, 2, 3}, a[3] = {2, 0, 0};
    const float off_axis[3] = {5, 2, 6};
    coll_rim_closest_point(out, o, a, 1.5f, off_axis);
    expect_vec(out, {1, 2, 4.5}, 1e-6, "rim point");
    // On the axle line: the first probe direction off the axle.
    const float on_axis[3] = {4, 2, 3};
    coll_rim_closest_point(out, o, a, 1.5f, on_axis);
    expect_vec(out, {1, 3.5, 3}, 1e-6, "probe on the axle");
    // A ring so small that no probe passes the test still gives a ring point.
    const float origin[3] = {0, 0, 0}, along[3] = {5, 0, 0};
    coll_rim_closest_point(out, origin, a, 1e-7f, along);
    EXPECT_NEAR(len(vf(out)), 1e-7, 1e-12);
    EXPECT_EQ(out[0], 0.0f);

    float moved[3] = {5, 2, 6};
    const float shift[3] = {0, 0, 1};
    coll_rim_point_offset(moved, shift, o, a, 1.5f, 0.25f);
    expect_vec(moved, {1, 2, 4.25}, 1e-6, "moved rim point");
}

TEST(ContactVectors, NormalFixUp)
{
    struct Case {
        float in[3];
        V out;
    } cases[] = {
        {{0, 2, 0}, {0, 1, 0}},
        {{3, 4, 0}, {0.6, 0.8, 0}},
        {{3, -1, 4}, {0.6, 0, 0.8}},                  // downward: turned horizontal
        {{1.0f / 32, -1, 0}, {1, 0, 0}},              // horizontal part just long enough
        {{0.01f, -1, 0.01f}, {0, 1, 0}},              // too little: straight up
        {{0, 0, 0}, {0, 1, 0}},
        {{NaN, 1, 0}, {0, 1, 0}},
    };
    for (Case &c : cases) {
        coll_fix_normal(c.in);
        expect_vec(c.in, c.out, 1e-6, "fix-up");
    }
}

// Random poses over rough ground, on and off the field: every result is
// finite with a unit normal that does not point down, and the first-contact
// walk never reports more than the deepest.
TEST(ContactSweep, RandomPosesGiveSaneContacts)
{
    TestField f = test_field(3, 2.0f, [](int i, int j) {
        double x = 2.0 * i, z = 2.0 * j;
        return (float)(2.0 * std::sin(0.4 * x) + 1.5 * std::cos(0.3 * z) +
                       0.3 * std::sin(0.05 * x * z) + ((i * 7 + j * 3) % 5) * 0.2);
    });
    std::mt19937 rng(20240607);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    int touching = 0;
    for (int k = 0; k < 4000; k++) {
        float o[3] = {-4.0f + 40.0f * u(rng), 0.0f, -4.0f + 40.0f * u(rng)};
        o[1] = terrain_height_at(f.get(), o[0], o[2]) - 1.5f + 4.0f * u(rng);
        float a[3];
        do {
            for (float &v : a)
                v = 2.0f * u(rng) - 1.0f;
        } while (a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < 0.01f);
        float R = 0.9f + 0.3f * u(rng), r = 0.1f + 0.2f * u(rng);

        float p[3], n[3], d = 0.0f, fp[3], fn[3], fd = 0.0f;
        int deep = coll_torus_terrain_deepest(f.get(), o, a, R, r, p, n, &d);
        int first = coll_torus_terrain_first(f.get(), o, a, R, r, fp, fn, &fd);
        if (first) {
            ASSERT_TRUE(deep) << k;
            ASSERT_LE(fd, d + 1e-6f) << k;
            ASSERT_GT(fd, 0.0f) << k;
        }
        for (int walk = 0; walk < 2; walk++) {
            if (!(walk ? first : deep))
                continue;
            const float *pp = walk ? fp : p, *nn = walk ? fn : n;
            float dd = walk ? fd : d;
            ASSERT_TRUE(std::isfinite(dd) && dd > 0.0f) << k;
            ASSERT_TRUE(std::isfinite(pp[0]) && std::isfinite(pp[1]) && std::isfinite(pp[2]))
                << k;
            ASSERT_NEAR(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2], 1.0f, 1e-5f) << k;
            ASSERT_GE(nn[1], 0.0f) << k;
        }
        touching += deep;

        float rho = 0.1f + 0.9f * u(rng);
        if (coll_sphere_terrain_deepest(f.get(), o, rho, p, n, &d)) {
            ASSERT_TRUE(std::isfinite(d) && d > 0.0f) << k;
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << k;
            ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << k;
            ASSERT_GE(n[1], 0.0f) << k;
        }
    }
    // The poses straddle the ground: a good share of them touch it.
    EXPECT_GT(touching, 1000);
    EXPECT_LT(touching, 3900);
}

TEST(WheelContactBody, PoseIsReadFromTheWheelBody)
{
    dInitODE2(0);
    dWorldID world = dWorldCreate();
    dBodyID body = dBodyCreate(world);
    dBodySetPosition(body, 8.3, 1.1, 7.6);
    dMatrix3 rot;
    dRFromAxisAndAngle(rot, 0, 1, 0, M_PI / 2);  // body x turns to world -z
    dBodySetRotation(body, rot);

    WheelContact wheel = {};
    wheel.body = body;
    wheel.axle[0] = 1.0f;
    wheel.ring_radius = 1.0f;
    wheel.tube_radius = 0.25f;

    float o[3], a[3];
    coll_wheel_frame(&wheel, o, a);
    expect_vec(o, {8.3, 1.1, 7.6}, 1e-6, "centre");
    expect_vec(a, {0, 0, -1}, 1e-6, "axle");

    TestField f = field_of(flat);
    float p[3], n[3], d = 0.0f;
    ASSERT_EQ(coll_wheel_terrain_deepest_contact(f.get(), &wheel, p, n, &d), 1);
    EXPECT_NEAR(d, 0.15f, 1e-5);
    expect_vec(p, {8.3, -0.15, 7.6}, 1e-5, "contact");
    d = 0.0f;
    ASSERT_EQ(coll_wheel_terrain_first_contact(f.get(), &wheel, p, n, &d), 1);
    EXPECT_NEAR(d, 0.15f, 1e-5);

    dBodySetPosition(body, 8.3, 1.3, 7.6);
    EXPECT_EQ(coll_wheel_terrain_deepest_contact(f.get(), &wheel, p, n, &d), 0);

    dBodyDestroy(body);
    dWorldDestroy(world);
    dCloseODE();
}
