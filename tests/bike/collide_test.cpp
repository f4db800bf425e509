// The collision pass: ground contacts of wheels and parts with their
// stiffness and friction, sphere contacts and penalty forces, the crash
// rules, bike-to-bike contacts with their knock timers, and a bike
// dropped on flat ground coming to rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bike/bike.h"
#include "bike/bike_pose.h"
#include "bike/steering.h"
#include "bike/collide.h"
#include "bike/contact_geom.h"
#include "bike/phys_world.h"
#include "collide_fixture.h"
#include "platform/qwil_base.h"
#include "support/test_support.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

class CollideTest : public CollideFixture {
protected:
    dBodyID wheel_body = nullptr;
    WheelContact wheel;

    // A lone wheel (R = 1, r = 0.25) upright on the flat field at
    // (32, y, 32), its lowest ring point at `lowest`.
    void make_wheel(float lowest)
    {
        wheel_body = dBodyCreate(phys_world);
        memset(&wheel, 0, sizeof wheel);
        wheel.body = wheel_body;
        wheel.axle[0] = 1;
        wheel.ring_radius = 1.0f;
        wheel.tube_radius = 0.25f;
        dBodySetPosition(wheel_body, 32, lowest + 1.0f, 32);
    }
    void TearDown() override
    {
        if (wheel_body)
            dBodyDestroy(wheel_body);
        CollideFixture::TearDown();
    }
};

TEST_F(CollideTest, WheelStiffnessAndJointParametersFollowTheDepth)
{
    struct Case {
        float depth;
        float k, c;
    } cases[] = {
        {0.125f, 4000.0f, 487.5f},     // half the tube radius: m^3 = 1/8
        {0.25f, 25000.0f, 2500.0f},    // one tube radius
        {0.4f, 25000.0f, 2500.0f},     // deeper still: capped
        {0.05f, 1000.0f + 24000.0f * 0.008f, 200.0f + 2300.0f * 0.008f},
    };
    make_wheel(0.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        contacts.clear();
        // The lowest ring point r - depth above the ground.
        dBodySetPosition(wheel_body, 32, 1.0f + 0.25f - c.depth, 32);
        ASSERT_EQ(coll_wheel_terrain_contact(field.get(), &wheel, 1.0f), 1);
        ASSERT_EQ(contacts.size(), 1u);
        const CollContactNote &n = contacts[0];
        EXPECT_EQ(n.body1, wheel_body);
        EXPECT_EQ(n.body2, nullptr);
        EXPECT_NEAR(n.depth, c.depth, 1e-5);
        EXPECT_NEAR(wheel.depth, c.depth, 1e-5);
        EXPECT_FLOAT_EQ(n.normal[1], 1.0f);
        EXPECT_NEAR(n.spring, c.k, c.k * 2e-4);
        EXPECT_NEAR(n.damper, c.c, c.c * 2e-4);
        EXPECT_DOUBLE_EQ(n.erp, soft_erp(n.spring, n.damper));
        EXPECT_DOUBLE_EQ(n.cfm, soft_cfm(n.spring, n.damper));
        EXPECT_EQ(n.mode & (dContactApprox1 | dContactSoftERP | dContactSoftCFM),
                  dContactApprox1 | dContactSoftERP | dContactSoftCFM);
        EXPECT_EQ(n.mode & dContactMu2, 0);
        // The point lies r below the lowest ring point.
        EXPECT_NEAR(n.position[1], -c.depth, 1e-5);
    }
    // Lifted clear: no joint, the depth reads 0.
    contacts.clear();
    dBodySetPosition(wheel_body, 32, 1.5f, 32);
    wheel.depth = 0.3f;
    EXPECT_EQ(coll_wheel_terrain_contact(field.get(), &wheel, 1.0f), 0);
    EXPECT_EQ(wheel.depth, 0.0f);
    EXPECT_TRUE(contacts.empty());
}

TEST_F(CollideTest, WheelFrictionInterpolatesInSquaredSpeed)
{
    make_wheel(-0.1f);
    struct Case {
        const char *what;
        std::vector<std::pair<float, float>> points;   // (mu, speed)
        float speed;
        float grip;
        float mu;
    } cases[] = {
        {"below the first point", {{1.0f, 10}, {0.5f, 20}}, 5, 1, 1.0f},
        {"v^2 halfway", {{1.0f, 10}, {0.5f, 20}}, std::sqrt(250.0f), 1, 0.75f},
        {"15 ft/s is not halfway", {{1.0f, 10}, {0.5f, 20}}, 15, 1, 1.0f - 0.5f * 125.0f / 300.0f},
        {"beyond the last point", {{1.0f, 10}, {0.5f, 20}}, 25, 1, 0.5f},
        {"one point", {{0.8f, 9.5367431640625e-07f}}, 30, 1, 0.8f},
        {"grip factor", {{1.0f, 10}, {0.5f, 20}}, std::sqrt(250.0f), 0.625f, 0.75f * 0.625f},
        {"all eight points", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}},
         100, 1, 8.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int k = 0; k < 8; k++) {
            field->friction_mu[0][k] = k < (int)c.points.size() ? c.points[k].first : 0.0f;
            field->friction_speed[0][k] = k < (int)c.points.size() ? c.points[k].second : 0.0f;
        }
        contacts.clear();
        dBodySetLinearVel(wheel_body, 0, 0, -c.speed);
        ASSERT_EQ(coll_wheel_terrain_contact(field.get(), &wheel, c.grip), 1);
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_NEAR(contacts[0].mu, c.mu, 1e-5);
        // Sliding along -z: the first friction direction is across it.
        EXPECT_NE(contacts[0].mode & dContactFDir1, 0);
        EXPECT_NEAR(contacts[0].fdir1[0], -1.0f, 1e-6);
        EXPECT_NEAR(wheel.point_vel[2], -c.speed, 1e-4);
    }
    // Not sliding: the direction comes from the axle, along the ground.
    contacts.clear();
    dBodySetLinearVel(wheel_body, 0, 0, 0);
    ASSERT_EQ(coll_wheel_terrain_contact(field.get(), &wheel, 1.0f), 1);
    EXPECT_NEAR(contacts[0].fdir1[2], -1.0f, 1e-6);
    EXPECT_NEAR(contacts[0].fdir1[0], 0.0f, 1e-6);
}

TEST_F(CollideTest, RollingResistanceInterpolatesInSpeedAndScalesWithDepth)
{
    // (a, b, speed): a at no penetration, b at one tube radius.
    float points[2][3] = {{10, 30, 10}, {20, 60, 20}};
    for (int k = 0; k < 2; k++) {
        field->roll_resist[0][k][0] = points[k][0];
        field->roll_resist[0][k][1] = points[k][1];
        field->roll_speed[0][k] = points[k][2];
    }
    make_wheel(0.125f);   // depth 0.125: m = 0.5
    struct Case {
        float speed;
        float force_z;    // along the motion (+z)
    } cases[] = {
        {15, -(15 + (45 - 15) * 0.5f)},      // halfway in speed, unit direction
        {5, -(10 + 20 * 0.5f)},             // below the first point
        {25, -(20 + 40 * 0.5f)},            // beyond the last
        {0.5f, -(10 + 20 * 0.5f) * 0.5f},   // under 1 ft/s the force fades with speed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        dBodySetForce(wheel_body, 0, 0, 0);
        dBodySetLinearVel(wheel_body, 0, -3, c.speed);   // the vertical part is ignored
        ASSERT_EQ(coll_wheel_terrain_contact(field.get(), &wheel, 1.0f), 1);
        const dReal *f = dBodyGetForce(wheel_body);
        EXPECT_NEAR(f[2], c.force_z, 1e-3);
        EXPECT_NEAR(f[0], 0, 1e-6);
        EXPECT_NEAR(f[1], 0, 1e-6);
    }
}

TEST_F(CollideTest, SphereContactsJointsPenaltiesAndTests)
{
    dBodyID a = dBodyCreate(phys_world);
    dBodyID b = dBodyCreate(phys_world);
    CollisionSphere sa = {0, 0, 0, 1.0f, 0.8f, 3000, 300};
    CollisionSphere sb = {1.5f, 0, 0, 1.0f, 0.6f, 2000, 400};

    // Apart: nothing.
    CollisionSphere far = sb;
    far.x = 2.0f;
    EXPECT_EQ(coll_sphere_sphere_contact(&sa, a, &far, b, COLL_MODE_JOINT, nullptr), 0);
    // No bodies: a pure test.
    EXPECT_EQ(coll_sphere_sphere_contact(&sa, nullptr, &sb, nullptr, COLL_MODE_JOINT, nullptr), 1);
    EXPECT_TRUE(contacts.empty());

    // Test only, with a record.
    dBodySetLinearVel(a, 0, 0, 2);
    ContactRecord rec;
    memset(&rec, 0xff, sizeof rec);
    EXPECT_EQ(coll_sphere_sphere_contact(&sa, a, &sb, b, COLL_MODE_TEST, &rec), 1);
    EXPECT_TRUE(contacts.empty());
    EXPECT_FLOAT_EQ(rec.depth, 0.5f);
    EXPECT_FLOAT_EQ(rec.normal[0], 1.0f);
    EXPECT_FLOAT_EQ(rec.point[0], 0.75f);   // the middle of the overlap
    EXPECT_FLOAT_EQ(rec.point_vel[2], 2.0f);
    EXPECT_EQ(rec.feedback.f1[0], 0.0);

    // A joint between (B, A) with the smaller of each constant.
    EXPECT_EQ(coll_sphere_sphere_contact(&sa, a, &sb, b, COLL_MODE_JOINT, nullptr), 1);
    ASSERT_EQ(contacts.size(), 1u);
    const CollContactNote &n = contacts[0];
    EXPECT_EQ(n.body1, b);
    EXPECT_EQ(n.body2, a);
    EXPECT_EQ(n.spring, 2000.0f);
    EXPECT_EQ(n.damper, 300.0f);
    EXPECT_FLOAT_EQ(n.mu, 0.6f);
    EXPECT_DOUBLE_EQ(n.erp, soft_erp(2000, 300));
    EXPECT_DOUBLE_EQ(n.cfm, soft_cfm(2000, 300));

    // Penalty: a frictionless joint with the smaller spring and damper; the
    // depth handed to it at most 1000 over the spring, so that the
    // spring's push stays within 1000 lbf.
    struct Case {
        float spring;
        float depth;
    } cases[] = {
        {2000, 0.5f},      // 1000 lbf at the full depth
        {500, 0.5f},
        {25000, 0.04f},    // capped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spring);
        contacts.clear();
        CollisionSphere s1 = sa, s2 = sb;
        s1.spring = s2.spring = c.spring;
        EXPECT_EQ(coll_sphere_sphere_contact(&s1, a, &s2, b, COLL_MODE_PENALTY, nullptr), 1);
        ASSERT_EQ(contacts.size(), 1u);
        const CollContactNote &p = contacts[0];
        EXPECT_EQ(p.body1, b);
        EXPECT_EQ(p.body2, a);
        EXPECT_FLOAT_EQ(p.normal[0], 1.0f);
        EXPECT_FLOAT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.spring, c.spring);
        EXPECT_EQ(p.damper, 300.0f);
        EXPECT_EQ(p.mu, 0.0f);
        EXPECT_DOUBLE_EQ(p.erp, soft_erp(c.spring, 300));
        EXPECT_DOUBLE_EQ(p.cfm, soft_cfm(c.spring, 300));
        EXPECT_EQ(dBodyGetForce(a)[0], 0.0);   // no force of its own
    }
    // A disabled body takes no push: the other is held against the world.
    dBodyDisable(a);
    contacts.clear();
    EXPECT_EQ(coll_sphere_sphere_contact(&sa, a, &sb, b, COLL_MODE_PENALTY, nullptr), 1);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].body1, b);
    EXPECT_EQ(contacts[0].body2, nullptr);
    dBodyEnable(a);

    // Concentric spheres still give a finite contact.
    CollisionSphere same = sa;
    EXPECT_EQ(coll_sphere_sphere_contact(&sa, a, &same, b, COLL_MODE_TEST, &rec), 1);
    EXPECT_TRUE(std::isfinite(rec.normal[0]) && std::isfinite(rec.normal[1]));
    EXPECT_FLOAT_EQ(rec.depth, 2.0f);
    dBodyDestroy(a);
    dBodyDestroy(b);
}

// Kinetic energy of a body, moving and turning.
double kinetic_energy(dBodyID body)
{
    dMass m;
    dBodyGetMass(body, &m);
    const dReal *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
    dVector3 wb;
    dBodyVectorFromWorld(body, w[0], w[1], w[2], wb);
    double e = 0.5 * m.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            e += 0.5 * wb[i] * m.I[4 * i + j] * wb[j];
    return e;
}

// Two free bodies in penalty contact, stepped tick by tick: a bike's
// light parts (a front wheel of 0.56 slug, a frame of 6) with the spheres'
// own stiffness, closing at 3 ft/s. Applied as forces through one explicit
// step, a damper and spring that stiff overshoot: the pair would fly apart
// many times faster than it met (each step swinging as far as the force's
// limit lets it). Solved with the step, the pair at most bounces back
// slower than it came and gains no energy.
TEST_F(CollideTest, PenaltyContactOfLightBodiesDoesNotOvershoot)
{
    struct Body {
        double mass, ring;   // ring: radius of a ring's mass about the x axis, else 0 (a ball)
        float sphere_y;      // the sphere's centre above the body's
        float spring, damper;
    };
    const Body wheel = {0.5625, 1.0, 0.0f, 25000, 2500};
    const Body wheel_rim = {0.5625, 1.0, 1.0f, 25000, 2500};   // hit off its centre
    const Body frame = {6.0, 0.0, 0.0f, 20000, 2000};
    const Body rider = {5.0, 0.0, 0.5f, 15000, 1500};
    struct Case {
        const char *what;
        Body a, b;
    } cases[] = {
        {"wheel against wheel", wheel, wheel},
        {"frame against a wheel", frame, wheel},
        {"frame against a wheel's rim, off its centre", frame, wheel_rim},
        {"frame against frame", frame, frame},
        {"rider against frame", rider, frame},
    };
    const double closing = 3.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dBodyID body[2];
        CollisionSphere sphere[2];
        const Body *spec[2] = {&c.a, &c.b};
        for (int i = 0; i < 2; i++) {
            const Body &s = *spec[i];
            body[i] = dBodyCreate(phys_world);
            dBodySetGravityMode(body[i], 0);
            dMass m;
            if (s.ring > 0.0) {
                // A wheel turning about x: I = m R^2 about the axle, half
                // that across.
                double r2 = s.ring * s.ring;
                dMassSetParameters(&m, s.mass, 0, 0, 0, s.mass * r2, 0.5 * s.mass * r2,
                                   0.5 * s.mass * r2, 0, 0, 0);
            } else {
                dMassSetSphereTotal(&m, s.mass, 0.5);
            }
            dBodySetMass(body[i], &m);
            // Spheres of 0.3 ft, 0.61 ft apart along z, A behind B.
            dBodySetPosition(body[i], 10, 5 - s.sphere_y, 10 + 0.61 * i);
            dBodySetLinearVel(body[i], 0, 0, i ? -closing / 2 : closing / 2);
            sphere[i] = {0, 0, 0, 0.3f, 1, s.spring, s.damper};
        }
        // The spheres' speed towards each other along the normal while
        // they touch.
        double energy = kinetic_energy(body[0]) + kinetic_energy(body[1]);
        double fastest = 0.0;
        int touching = 0;
        for (int tick = 0; tick < 128; tick++) {
            for (int i = 0; i < 2; i++) {
                dVector3 p;
                dBodyGetRelPointPos(body[i], 0, spec[i]->sphere_y, 0, p);
                sphere[i].x = (float)p[0];
                sphere[i].y = (float)p[1];
                sphere[i].z = (float)p[2];
            }
            int touch = coll_sphere_sphere_contact(&sphere[0], body[0], &sphere[1], body[1],
                                                   COLL_MODE_PENALTY, nullptr);
            phys_world_step();
            if (!touch)
                continue;
            touching++;
            dVector3 va, vb;
            dBodyGetPointVel(body[0], sphere[0].x, sphere[0].y, sphere[0].z, va);
            dBodyGetPointVel(body[1], sphere[1].x, sphere[1].y, sphere[1].z, vb);
            fastest = std::max(fastest, std::fabs(va[2] - vb[2]));
        }
        EXPECT_GT(touching, 0);
        EXPECT_LE(fastest, closing * 1.05);
        // The contact gave the pair no energy.
        EXPECT_LE(kinetic_energy(body[0]) + kinetic_energy(body[1]), energy * 1.001);
        for (dBodyID b : body)
            dBodyDestroy(b);
    }
}

TEST_F(CollideTest, RimContactFillsAWheelWithoutGroundContact)
{
    make_wheel(4.0f);   // centre (32, 5, 32), in the air
    // A static sphere 0.6 ahead of the front of the ring: depth 0.15.
    ShapeInstance *shape = make_shape({{0, 0, 0, 0.5f, 0.7f, 30000, 2000}}, true);
    float pos[3] = {32, 5, 32 - 1.6f};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    EXPECT_EQ(coll_sphereset_vs_wheel(shape, nullptr, pos, identity, &wheel, COLL_MODE_JOINT), 1);
    ASSERT_EQ(contacts.size(), 1u);
    const CollContactNote &n = contacts[0];
    EXPECT_EQ(n.body1, nullptr);   // the sphere's body (static), then the wheel
    EXPECT_EQ(n.body2, wheel_body);
    EXPECT_EQ(n.spring, 25000.0f);
    EXPECT_EQ(n.damper, 2000.0f);
    EXPECT_FLOAT_EQ(n.mu, 0.7f);
    EXPECT_NEAR(n.depth, 0.15f, 1e-5);
    EXPECT_NEAR(wheel.depth, 0.15f, 1e-5);
    EXPECT_NEAR(wheel.normal[2], -1.0f, 1e-5);
    EXPECT_NEAR(wheel.point[2], 32 - 1.175f, 1e-5);

    // With a ground contact this tick the wheel record keeps it.
    wheel.depth = 0.05f;
    wheel.normal[2] = 0;
    EXPECT_EQ(coll_sphereset_vs_wheel(shape, nullptr, pos, identity, &wheel, COLL_MODE_TEST), 1);
    EXPECT_EQ(wheel.depth, 0.05f);
    EXPECT_EQ(wheel.normal[2], 0.0f);
    EXPECT_EQ(contacts.size(), 1u);

    // Beyond the reach of the ring: nothing.
    float away[3] = {32, 5, 32 - 1.8f};
    EXPECT_EQ(coll_sphereset_vs_wheel(shape, nullptr, away, identity, &wheel, COLL_MODE_JOINT), 0);
}

// A part sphere whose centre has got inside another wheel's ring, near
// its plane, is pushed out along the axle from the disc's face on its
// side, not onto the rim (which would pull it towards the axle and hold
// the two together), with the rim's stiffness, in either contact mode.
TEST_F(CollideTest, SphereInsideTheRingIsPushedOutAlongTheAxle)
{
    make_wheel(4.0f);   // centre (32, 5, 32), axle +x, R = 1, r = 0.25
    dBodySetLinearVel(wheel_body, 0.5, -1.0, 2.0);
    dBodySetAngularVel(wheel_body, 3.0, 0, 0);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        float off[3];   // sphere centre from the wheel centre
        float side;     // expected normal's x
        float depth;
    } cases[] = {
        {{0.1f, -0.5f, 0.0f}, 1.0f, 0.45f},    // below the axle, just right of the plane
        {{-0.2f, 0.3f, 0.4f}, -1.0f, 0.35f},   // left of the plane
        {{0.05f, 0.0f, 0.0f}, 1.0f, 0.5f},     // on the axle
        {{0.0f, 0.6f, 0.0f}, 1.0f, 0.55f},     // in the plane: out along +axle
        {{-0.5f, 0.0f, -0.95f}, -1.0f, 0.05f}, // just within reach, by the rim
    };
    for (int mode : {COLL_MODE_JOINT, COLL_MODE_PENALTY}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " off " << c.off[0] << ","
                                            << c.off[1] << "," << c.off[2]);
            dBodyID other = dBodyCreate(phys_world);
            float pos[3] = {32 + c.off[0], 5 + c.off[1], 32 + c.off[2]};
            dBodySetPosition(other, pos[0], pos[1], pos[2]);
            ShapeInstance *shape = make_shape({{0, 0, 0, 0.3f, 0.7f, 30000, 2000}}, true);
            contacts.clear();
            wheel.depth = 0.0f;
            EXPECT_EQ(coll_sphereset_vs_wheel(shape, other, pos, identity, &wheel, mode), 1);
            // The record stands in for the missing ground contact.
            EXPECT_NEAR(wheel.depth, c.depth, 1e-5);
            EXPECT_EQ(wheel.normal[0], c.side);
            EXPECT_EQ(wheel.normal[1], 0.0f);
            EXPECT_EQ(wheel.normal[2], 0.0f);
            // On the face of the disc, over the sphere's centre.
            float face[3] = {32 + 0.25f * c.side, pos[1], pos[2]};
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(wheel.point[i], face[i], 1e-5);
            dVector3 v;
            dBodyGetPointVel(wheel_body, face[0], face[1], face[2], v);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(wheel.point_vel[i], v[i], 1e-4);
            if (mode == COLL_MODE_JOINT) {
                ASSERT_EQ(contacts.size(), 1u);
                const CollContactNote &n = contacts[0];
                EXPECT_EQ(n.body1, other);   // pushed along the normal
                EXPECT_EQ(n.body2, wheel_body);
                EXPECT_EQ(n.normal[0], c.side);
                EXPECT_NEAR(n.depth, c.depth, 1e-5);
                EXPECT_EQ(n.spring, 25000.0f);   // the smaller of rim and sphere
                EXPECT_EQ(n.damper, 2000.0f);
                EXPECT_FLOAT_EQ(n.mu, 0.7f);
            } else {
                // Penalty: the sphere's body is pushed out on its side,
                // without friction.
                ASSERT_EQ(contacts.size(), 1u);
                const CollContactNote &n = contacts[0];
                EXPECT_EQ(n.body1, other);
                EXPECT_EQ(n.body2, wheel_body);
                EXPECT_EQ(n.normal[0], c.side);
                EXPECT_EQ(n.mu, 0.0f);
                EXPECT_NEAR(n.depth, std::min(c.depth, 1000.0f / 25000.0f), 1e-5);
            }
            dBodyDestroy(other);
        }
    }

    // Inside the ring but out of reach of the plane: nothing.
    ShapeInstance *shape = make_shape({{0, 0, 0, 0.3f, 0.7f, 30000, 2000}}, true);
    float far_side[3] = {32 + 0.56f, 5.2f, 32};
    contacts.clear();
    EXPECT_EQ(coll_sphereset_vs_wheel(shape, nullptr, far_side, identity, &wheel,
                                      COLL_MODE_JOINT), 0);
    EXPECT_TRUE(contacts.empty());
}

// A row of a part's spheres that has got through the spokes, crossing the
// wheel's plane, is pushed out of the wheel whole, to the side most of it
// lies on: each sphere pushed out its own side would clamp the wheel
// between them and hold the two bikes together.
TEST_F(CollideTest, RowThroughTheSpokesIsPushedOutToOneSide)
{
    make_wheel(4.0f);   // centre (32, 5, 32), axle +x, R = 1, r = 0.25
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    dBodyID other = dBodyCreate(phys_world);
    struct Case {
        float shift;    // of the row's middle along the axle
        float side;     // expected normal's x for every sphere
    } cases[] = {{0.2f, 1.0f}, {-0.2f, -1.0f}, {0.0f, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift);
        // Five spheres 0.3 ft apart along the axle, 0.4 ft above it.
        std::vector<CollisionSphere> row;
        for (int i = -2; i <= 2; i++)
            row.push_back({0.3f * (float)i, 0, 0, 0.3f, 0.7f, 30000, 2000});
        ShapeInstance *shape = make_shape(row, true);
        float pos[3] = {32 + c.shift, 5.4f, 32};
        dBodySetPosition(other, pos[0], pos[1], pos[2]);
        contacts.clear();
        EXPECT_EQ(coll_sphereset_vs_wheel(shape, other, pos, identity, &wheel, COLL_MODE_JOINT), 1);
        // The spheres within reach of the plane (0.55 ft): three or four,
        // on both sides of it.
        ASSERT_GE(contacts.size(), 3u);
        for (const CollContactNote &n : contacts) {
            EXPECT_EQ(n.normal[0], c.side);
            // From the face on that side: deeper the further through.
            float along = n.position[0] - 32.0f;
            EXPECT_NEAR(along, 0.25f * c.side, 1e-5);
            EXPECT_GT(n.depth, 0.0f);
        }
    }
    dBodyDestroy(other);
}

// Two contact notes field by field, to the bit.
void expect_same_note(const CollContactNote &a, const CollContactNote &b)
{
    EXPECT_EQ(a.body1, b.body1);
    EXPECT_EQ(a.body2, b.body2);
    EXPECT_EQ(memcmp(a.position, b.position, sizeof a.position), 0);
    EXPECT_EQ(memcmp(a.normal, b.normal, sizeof a.normal), 0);
    EXPECT_EQ(memcmp(a.fdir1, b.fdir1, sizeof a.fdir1), 0);
    EXPECT_EQ(memcmp(&a.depth, &b.depth, sizeof a.depth), 0);
    EXPECT_EQ(a.spring, b.spring);
    EXPECT_EQ(a.damper, b.damper);
    EXPECT_EQ(a.erp, b.erp);
    EXPECT_EQ(a.cfm, b.cfm);
    EXPECT_EQ(a.mu, b.mu);
    EXPECT_EQ(a.mu2, b.mu2);
    EXPECT_EQ(a.mode, b.mode);
}

// Every sphere outside the ring, or inside it but out of the plane's
// reach, gets the rim contact as it always was: a rim sphere of the tube
// radius (friction 1, spring 25000, damper 2500) at the ring point nearest
// the sphere's centre, the same bytes in the contact and the record.
TEST_F(CollideTest, SphereOutsideTheRingGetsTheRimContact)
{
    make_wheel(4.0f);
    dMatrix3 turn;
    dRFromAxisAndAngle(turn, 0.3, 1.0, -0.4, 0.7);   // a tilted axle
    dBodySetRotation(wheel_body, turn);
    dBodySetLinearVel(wheel_body, 0.5, -1.0, 2.0);
    dBodySetAngularVel(wheel_body, 3.0, 0.2, -0.1);
    float centre[3], axle[3];
    coll_wheel_frame(&wheel, centre, axle);
    float len = std::sqrt(axle[0] * axle[0] + axle[1] * axle[1] + axle[2] * axle[2]);
    // Radial unit vectors of the tilted wheel.
    float u[3] = {-axle[1] / len, axle[0] / len, 0.0f};
    float ul = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    u[0] /= ul;
    u[1] /= ul;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        float radial, axial, radius;
    } cases[] = {
        {1.1f, 0.05f, 0.3f},    // just outside the ring, by the plane
        {1.01f, 0.2f, 0.3f},    // just outside the ring, off the plane
        {1.3f, 0.0f, 0.2f},     // beyond the tread
        {0.9f, 0.6f, 0.3f},     // inside but out of the plane's reach
        {0.7f, 0.76f, 0.5f},    // inside, out of reach by a hair
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.radial << " " << c.axial);
        dBodyID other = dBodyCreate(phys_world);
        float pos[3];
        for (int i = 0; i < 3; i++)
            pos[i] = centre[i] + u[i] * c.radial + axle[i] / len * c.axial;
        dBodySetPosition(other, pos[0], pos[1], pos[2]);
        dBodySetLinearVel(other, -0.3, 0.1, 0.7);
        CollisionSphere part = {0, 0, 0, c.radius, 0.7f, 30000, 2000};
        ShapeInstance *shape = make_shape({part}, true);

        CollisionSphere rim;
        memset(&rim, 0, sizeof rim);
        rim.radius = 0.25f;
        rim.friction = 1.0f;
        rim.spring = 25000.0f;
        rim.damper = 2500.0f;
        float ring[3];
        coll_rim_closest_point(ring, centre, axle, 1.0f, pos);
        rim.x = ring[0];
        rim.y = ring[1];
        rim.z = ring[2];
        CollisionSphere placed = part;
        placed.x = pos[0];
        placed.y = pos[1];
        placed.z = pos[2];
        ContactRecord want;
        memset(&want, 0, sizeof want);
        contacts.clear();
        int want_hit =
            coll_sphere_sphere_contact(&rim, wheel_body, &placed, other, COLL_MODE_JOINT, &want);
        std::vector<CollContactNote> want_notes = contacts;
        EXPECT_EQ(want_hit, c.radial > 1.0f);   // the table's inside cases touch nothing

        contacts.clear();
        wheel.depth = 0.0f;
        EXPECT_EQ(coll_sphereset_vs_wheel(shape, other, pos, identity, &wheel, COLL_MODE_JOINT),
                  want_hit);
        ASSERT_EQ(contacts.size(), want_notes.size());
        for (size_t k = 0; k < contacts.size(); k++)
            expect_same_note(contacts[k], want_notes[k]);
        if (want_hit) {
            EXPECT_EQ(memcmp(wheel.point, want.point, sizeof want.point), 0);
            EXPECT_EQ(memcmp(wheel.point_vel, want.point_vel, sizeof want.point_vel), 0);
            EXPECT_EQ(memcmp(wheel.normal, want.normal, sizeof want.normal), 0);
            EXPECT_EQ(wheel.depth, want.depth);
        } else {
            EXPECT_EQ(wheel.depth, 0.0f);
        }
        dBodyDestroy(other);
    }
}

TEST_F(CollideTest, PartSpheresOnTheGroundAndTheOfferedSphereContacts)
{
    dBodyID body = dBodyCreate(phys_world);
    ShapeInstance *shape = make_shape({{0, 0, 0, 0.5f, 0.4f, 9999, 99},
                                       {0, 3, 0, 0.5f, 0.4f, 9999, 99}},
                                      true);
    float pos[3] = {20, 0.3f, 20};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(coll_sphereset_vs_terrain(shape, body, pos, identity, field.get()), 1);
    ASSERT_EQ(contacts.size(), 1u);   // the upper sphere is clear
    EXPECT_EQ(contacts[0].body1, body);
    EXPECT_EQ(contacts[0].body2, nullptr);
    EXPECT_EQ(contacts[0].spring, 2500.0f);   // not the sphere's own
    EXPECT_EQ(contacts[0].damper, 250.0f);
    EXPECT_FLOAT_EQ(contacts[0].mu, 0.4f);
    EXPECT_NEAR(contacts[0].depth, 0.2f, 1e-6);
    // Turned upside down about the lower sphere: now both touch.
    const float flipped[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    float low[3] = {20, 3.3f, 20};
    contacts.clear();
    EXPECT_EQ(coll_sphereset_vs_terrain(shape, body, low, flipped, field.get()), 1);
    EXPECT_EQ(contacts.size(), 1u);
    EXPECT_NEAR(contacts[0].depth, 0.2f, 1e-5);
    // Without a body only a test.
    contacts.clear();
    EXPECT_EQ(coll_sphereset_vs_terrain(shape, nullptr, pos, identity, field.get()), 1);
    EXPECT_TRUE(contacts.empty());

    float centre[3] = {10, 0.25f, 10};
    EXPECT_EQ(coll_sphere_terrain_contact(field.get(), centre, 0.5f, 0.3f, body), 1);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_FLOAT_EQ(contacts[0].mu, 0.3f);
    EXPECT_EQ(contacts[0].mode & (dContactFDir1 | dContactMu2), 0);

    // With a direction: mu along normal x direction, mu2 across it.
    contacts.clear();
    float dir[3] = {0, 0, 2};
    EXPECT_EQ(coll_sphere_terrain_contact_dir(field.get(), centre, 0.5f, 0.9f, 0.1f, dir, body), 1);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].mode & (dContactFDir1 | dContactMu2), dContactFDir1 | dContactMu2);
    EXPECT_FLOAT_EQ(contacts[0].fdir1[0], 1.0f);
    EXPECT_FLOAT_EQ(contacts[0].mu, 0.9f);
    EXPECT_FLOAT_EQ(contacts[0].mu2, 0.1f);
    // A direction along the normal gives no friction direction.
    contacts.clear();
    float up[3] = {0, 1, 0};
    EXPECT_EQ(coll_sphere_terrain_contact_dir(field.get(), centre, 0.5f, 0.9f, 0.1f, up, body), 1);
    EXPECT_EQ(contacts[0].mode & (dContactFDir1 | dContactMu2), 0);
    // Clear of the ground, or no body: no joint.
    contacts.clear();
    float high[3] = {10, 2, 10};
    EXPECT_EQ(coll_sphere_terrain_contact(field.get(), high, 0.5f, 0.3f, body), 0);
    EXPECT_EQ(coll_sphere_terrain_contact_dir(field.get(), centre, 0.5f, 1, 1, dir, nullptr), 1);
    EXPECT_TRUE(contacts.empty());
    dBodyDestroy(body);
}

// ---------------------------------------------------------------- whole bikes

class BikeCollideTest : public CollideFixture {
protected:
    // The bike moved so that its rest frame origin is at (x, 0, z).
    void place(BikeObject *bike, float x, float y, float z) { phys_bike_translate(bike, x, y, z); }
};

TEST_F(BikeCollideTest, ArcadeGripFallsWithLean)
{
    field->friction_mu[0][0] = 0.9f;
    struct Case {
        float lean;
        float factor;
    } cases[] = {
        {0, 1}, {(float)M_PI / 8, 0.8125f}, {(float)M_PI / 4, 0.625f},
        {-(float)M_PI / 3, 0.625f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lean);
        BikeObject *bike = bare_bike();
        bike->flags |= BIKE_FLAG_ARCADE;
        // Lean about the line the tyres stand on, then sink a little.
        phys_bike_rotate(bike, 0, 0, 1, c.lean);
        place(bike, 32, -0.05f, 32);
        EXPECT_NEAR(phys_lean_angle(bike->bodies[BIKE_BODY_FRAME]), c.lean, 1e-5);
        contacts.clear();
        EXPECT_NE(phys_collide_terrain(bike), 0);
        ASSERT_EQ(contacts.size(), 2u);
        EXPECT_EQ(contacts[0].body1, bike->bodies[BIKE_BODY_FRONT_WHEEL]);
        EXPECT_EQ(contacts[1].body1, bike->bodies[BIKE_BODY_REAR_WHEEL]);
        for (const CollContactNote &n : contacts)
            EXPECT_NEAR(n.mu, 0.9f * c.factor, 1e-5);
        // Without Arcade Physics the tile's friction as it is.
        bike->flags &= (uint8_t)~BIKE_FLAG_ARCADE;
        contacts.clear();
        phys_collide_terrain(bike);
        ASSERT_EQ(contacts.size(), 2u);
        EXPECT_NEAR(contacts[0].mu, 0.9f, 1e-6);
        bike_free(bike);
    }
}

TEST_F(BikeCollideTest, RiderUpsideDownOnTheGroundCrashes)
{
    struct Case {
        const char *what;
        float roll;       // about the bike's long axis
        float speed;      // rider's
        float knock;
        int crash_timer;
        bool crashes;
    } cases[] = {
        {"on its side, upside down", 1.75f, 6, 0, 0, true},
        {"just 5 ft/s", 1.75f, 5, 0, 0, false},
        {"knocked", 1.75f, 6, -1, 0, false},
        {"rider not upside down", 1.4f, 6, 0, 0, false},
        {"already crashing", 1.75f, 6, 0, 300, false},
        {"crash timer below 0", 1.75f, 6, 0, -5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *bike = bare_bike();
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        bike->rider_shape = make_shape({{0, 0, 0, 1.0f, 1, 2500, 250}});
        phys_bike_rotate(bike, 0, 0, 1, c.roll);
        // Rider sphere 0.3 into the ground.
        float r[3];
        world_of(rider, r);
        place(bike, 32 - r[0], 0.7f - r[1], 32);
        bike->knock_timer = c.knock;
        bike->crash_timer = c.crash_timer;
        dBodySetLinearVel(rider, c.speed, 0, 0);

        EXPECT_NE(phys_collide_terrain(bike), 0);
        EXPECT_EQ(bike->down_mark, 1);   // a part touched
        if (c.crashes) {
            EXPECT_EQ(bike->crash_timer, 512);
            EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0), nullptr);
            EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 1), nullptr);
            // The free feet start at the pegs with the rider's velocity.
            EXPECT_NEAR(bike->left_foot_velocity[0], c.speed, 1e-4);
            EXPECT_NEAR(bike->right_foot_velocity[0], c.speed, 1e-4);
            dVector3 peg;
            const float *lp = bike->info.footpeg_points[0];
            dBodyGetRelPointPos(bike->bodies[BIKE_BODY_FRAME], lp[0], lp[1], lp[2], peg);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(bike->left_foot[k], peg[k], 1e-4);
        } else {
            EXPECT_EQ(bike->crash_timer, c.crash_timer);
            EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0), rider);
        }
        bike_free(bike);
    }
}

TEST_F(BikeCollideTest, FrameContactIsNoPartContact)
{
    BikeObject *bike = bare_bike();
    float f[3];
    world_of(bike->bodies[BIKE_BODY_FRAME], f);
    bike->frame_shape = make_shape({{0, -f[1], 0, 0.5f, 1, 2500, 250}});   // at the ground
    place(bike, 32, 0.3f, 32);   // wheels clear
    contacts.clear();
    EXPECT_NE(phys_collide_terrain(bike), 0);
    EXPECT_EQ(contacts.size(), 1u);
    EXPECT_EQ(bike->down_mark, 0);
    EXPECT_EQ(bike->front_contact.depth, 0.0f);
    EXPECT_EQ(bike->rear_contact.depth, 0.0f);
    // Lifted clear of everything.
    place(bike, 0, 1, 0);
    EXPECT_EQ(phys_collide_terrain(bike), 0);
    bike_free(bike);
}

TEST_F(BikeCollideTest, RiderHittingAStatueCrashesOnlyAboveTwentyFeetASecond)
{
    struct Case {
        float speed;
        float knock;
        float object_speed;
        bool crashes;
    } cases[] = {
        {20, 0, 0, false},    // exactly 20 is not faster
        {21, 0, 0, true},
        {21, -1, 0, false},   // a knocked rider does not crash
        {21, 0, 15, false},   // against a body moving with him
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        BikeObject *bike = bare_bike();
        place(bike, 32, 0.5f, 32);
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        bike->rider_shape = make_shape({{0, 0, 0, 0.5f, 1, 2500, 250}});
        bike->knock_timer = c.knock;
        dBodySetLinearVel(rider, 0, 0, -c.speed);

        float r[3];
        world_of(rider, r);
        ShapeInstance *statue = make_shape({{0, 0, 0, 0.75f, 1, 5000, 500}}, true);
        float pos[3] = {r[0], r[1] + 1.0f, r[2]};
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        dBodyID mover = nullptr;
        if (c.object_speed != 0) {
            mover = dBodyCreate(phys_world);
            dBodySetLinearVel(mover, 0, 0, -c.object_speed);
        }
        contacts.clear();
        EXPECT_EQ(phys_collide_object(bike, statue, mover, pos, identity), COLL_PART_RIDER);
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts[0].body1, mover);   // the object, then the bike's part
        EXPECT_EQ(contacts[0].body2, rider);
        EXPECT_EQ(bike->crash_timer, c.crashes ? 512 : 0);
        if (mover)
            dBodyDestroy(mover);
        bike_free(bike);
    }
}

// Two bikes side by side whose frames overlap, and a third beside the
// second.
class BikePairTest : public CollideFixture {
protected:
    BikeObject *bike[3] = {};
    void SetUp() override
    {
        CollideFixture::SetUp();
        phys_race.tick = 77;
        for (int i = 0; i < 3; i++) {
            bike[i] = bare_bike(i);
            phys_bike_translate(bike[i], 20 + 1.2f * (float)i, 0.5f, 32);
        }
    }
    void TearDown() override
    {
        for (BikeObject *b : bike)
            bike_free(b);
        CollideFixture::TearDown();
    }
    // A frame sphere on every bike, stiff enough that a penalty caps.
    void frame_spheres(float radius)
    {
        for (BikeObject *b : bike)
            b->frame_shape = make_shape({{0, 0, 0, radius, 1, 1e6f, 250}});
    }
    void set_speed(BikeObject *b, float vz)
    {
        dBodySetLinearVel(b->bodies[BIKE_BODY_FRAME], 0, 0, vz);
    }
};

TEST_F(BikePairTest, FirstBikeTouchedGetsJointsLaterOnesCappedPenalties)
{
    frame_spheres(0.8f);
    // First pair in the tick: contact joints between the frames.
    EXPECT_EQ(phys_collide_bikes(bike[0], bike[1], 0), COLL_PART_FRAME);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].body1, bike[0]->bodies[BIKE_BODY_FRAME]);   // A's shape, B's part
    EXPECT_EQ(contacts[0].body2, bike[1]->bodies[BIKE_BODY_FRAME]);
    EXPECT_EQ(bike[0]->last_bike_contact_tick, 77);
    EXPECT_EQ(bike[1]->last_bike_contact_tick, 77);

    // The third bike against the second, already touched: a penalty
    // contact, frictionless, its spring's push capped at 1000.
    contacts.clear();
    EXPECT_EQ(phys_collide_bikes(bike[2], bike[1], 0), COLL_PART_FRAME);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].body1, bike[2]->bodies[BIKE_BODY_FRAME]);
    EXPECT_EQ(contacts[0].body2, bike[1]->bodies[BIKE_BODY_FRAME]);
    EXPECT_NEAR(contacts[0].normal[0], 1.0f, 1e-6);   // pushed apart along x
    EXPECT_EQ(contacts[0].mu, 0.0f);
    EXPECT_FLOAT_EQ(contacts[0].depth * contacts[0].spring, 1000.0f);
    EXPECT_EQ(bike[2]->last_bike_contact_tick, 77);

    // Next tick the first contact of the tick is a joint again.
    phys_race.tick = 78;
    contacts.clear();
    EXPECT_EQ(phys_collide_bikes(bike[2], bike[1], 0), COLL_PART_FRAME);
    EXPECT_EQ(contacts.size(), 1u);
}

TEST_F(BikePairTest, BikesApartTouchNothingAndStampNothing)
{
    frame_spheres(0.5f);
    EXPECT_EQ(phys_collide_bikes(bike[0], bike[1], 0), 0);
    EXPECT_TRUE(contacts.empty());
    EXPECT_EQ(bike[0]->last_bike_contact_tick, -1);
    EXPECT_EQ(bike[1]->last_bike_contact_tick, -1);
}

TEST_F(BikePairTest, KnockTimersByWhoRanIntoWhom)
{
    BikeObject *a = bike[0], *b = bike[2];   // 2.4 ft apart
    struct Case {
        const char *what;
        bool head_on;       // b's fork lower is hit (else b's frame)
        bool b_front;       // b's front wheel runs into a's frame (else a's into b)
        float speed_a, speed_b;
        float knock_a, knock_b;
        int crash_b;
        float want_a, want_b;
    } cases[] = {
        {"a ran into b", false, false, 12, 6, 0, -10, 0, 256, -640},
        {"a slow", false, false, 8, 6, 0, -10, 0, 0, -640},
        {"b not knocked", false, false, 12, 6, 0, 0, 0, 256, 0},
        {"b deeper knocked", false, false, 12, 6, 0, -900, 0, 256, -900},
        {"b slow", false, false, 12, 4, 0, -10, 0, 0, -10},
        {"b crashing", false, false, 12, 6, 0, -10, 30, 0, -10},
        {"a knocked longer", false, false, 12, 6, 300, -10, 0, 300, -640},
        {"head-on", true, false, 12, 11, 0, 50, 0, 192, 192},
        {"head-on, b slow", true, false, 12, 9, 0, 50, 0, 192, 50},
        {"b ran into a", false, true, 6, 12, -10, 0, 0, -640, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a->last_bike_contact_tick = b->last_bike_contact_tick = -1;
        for (BikeObject *x : {a, b}) {
            free(x->front_wheel_shape);
            free(x->fork_lower_shape);
            free(x->frame_shape);
            x->front_wheel_shape = x->fork_lower_shape = x->frame_shape = nullptr;
        }
        if (c.b_front) {
            // A's frame reaches into the ring of B's front wheel.
            float w[3];
            world_of(b->bodies[BIKE_BODY_FRONT_WHEEL], w);
            float ring[3] = {w[0], w[1], w[2] - b->front_contact.ring_radius - 0.2f};
            a->frame_shape = sphere_at(a->bodies[BIKE_BODY_FRAME], ring, 0.3f);
        } else {
            // A's front-wheel shape reaches to a point 1.2 ft to its side,
            // where B's frame or lower fork has a sphere.
            float w[3];
            world_of(a->bodies[BIKE_BODY_FRONT_WHEEL], w);
            float meet[3] = {w[0] + 1.2f, w[1] + 1.5f, w[2]};
            a->front_wheel_shape = sphere_at(a->bodies[BIKE_BODY_FRONT_WHEEL], meet, 0.3f);
            int hit_body = c.head_on ? BIKE_BODY_FORK_LOWER : BIKE_BODY_FRAME;
            ShapeInstance *s = sphere_at(b->bodies[hit_body], meet, 0.3f);
            if (c.head_on)
                b->fork_lower_shape = s;
            else
                b->frame_shape = s;
        }

        set_speed(a, c.speed_a);
        set_speed(b, c.speed_b);
        a->knock_timer = c.knock_a;
        b->knock_timer = c.knock_b;
        b->crash_timer = c.crash_b;
        a->crash_timer = 0;
        int want = c.b_front ? COLL_PART_FRONT_WHEEL : c.head_on ? COLL_PART_FORK_LOWER
                                                                 : COLL_PART_FRAME;
        EXPECT_EQ(phys_collide_bikes(a, b, 0), want);
        EXPECT_EQ(a->knock_timer, c.want_a);
        EXPECT_EQ(b->knock_timer, c.want_b);
    }
}

// Frames whose spheres lie a gap apart, closing across it at a speed: a
// contact is made ahead of the touch only when the gap closes within the
// tick, and it lets the frames close by the gap in the step and no
// further, so that a fast impact stops where the spheres meet.
TEST_F(BikePairTest, PartsClosingFasterThanTheGapMeetAheadOfTheTouch)
{
    BikeObject *a = bike[0], *b = bike[1];   // frames 1.2 ft apart across
    struct Case {
        const char *what;
        float gap;             // between the spheres (negative: overlap)
        float va[3], vb[3];    // of every body of each bike
        bool contact;
    } cases[] = {
        {"a at 52 ft/s across 0.2 ft", 0.2f, {52, 0, 0}, {0, 0, 0}, true},
        {"b at 52 ft/s towards a", 0.2f, {0, 0, 0}, {-52, 0, 0}, true},
        {"both at 13 ft/s across 0.2 ft", 0.2f, {13, 0, 0}, {-13, 0, 0}, true},
        {"a at 20 ft/s across 0.2 ft", 0.2f, {20, 0, 0}, {0, 0, 0}, false},
        {"a at 52 ft/s away from b", 0.2f, {-52, 0, 0}, {0, 0, 0}, false},
        {"side by side at 52 ft/s", 0.05f, {0, 0, -52}, {0, 0, -52}, false},
        {"touching, at rest", -0.1f, {0, 0, 0}, {0, 0, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float r = (1.2f - c.gap) * 0.5f;
        free(a->frame_shape);
        free(b->frame_shape);
        // As stiff as the sample bikes' parts.
        a->frame_shape = make_shape({{0, 0, 0, r, 1, 20000, 2000}});
        b->frame_shape = make_shape({{0, 0, 0, r, 1, 20000, 2000}});
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            dBodySetLinearVel(a->bodies[i], c.va[0], c.va[1], c.va[2]);
            dBodySetLinearVel(b->bodies[i], c.vb[0], c.vb[1], c.vb[2]);
            dBodySetAngularVel(a->bodies[i], 0, 0, 0);
            dBodySetAngularVel(b->bodies[i], 0, 0, 0);
        }
        a->last_bike_contact_tick = b->last_bike_contact_tick = -1;
        contacts.clear();
        EXPECT_EQ(phys_collide_bikes(a, b, 0), c.contact ? COLL_PART_FRAME : 0);
        EXPECT_EQ(contacts.size(), c.contact ? 1u : 0u);
        if (contacts.size() != (c.contact ? 1u : 0u)) {
            dJointGroupEmpty(phys_contact_group);
            continue;
        }
        if (c.contact) {
            const CollContactNote &n = contacts[0];
            EXPECT_NEAR(n.depth, -c.gap, 1e-5);
            EXPECT_EQ((n.mode & dContactMotionN) != 0, c.gap > 0.0f);
        }
        if (!c.contact || c.gap <= 0.0f) {
            dJointGroupEmpty(phys_contact_group);
            continue;
        }
        // One step: the spheres end about touching (the contact is as soft
        // as its spring and damper), not the 0.2 ft inside each other that
        // the tick's travel would take them, nor stopped where they were.
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
        float pa[3], pb[3];
        world_of(a->bodies[BIKE_BODY_FRAME], pa);
        world_of(b->bodies[BIKE_BODY_FRAME], pb);
        float apart = pb[0] - pa[0] - 2.0f * r;
        EXPECT_GT(apart, -0.08f);
        EXPECT_LT(apart, 0.5f * c.gap);
        // Back where the next case starts.
        phys_bike_translate(a, 20 - pa[0], 0.5f - pa[1], 32 - pa[2]);
        phys_bike_translate(b, 21.2f - pb[0], 0.5f - pb[1], 32 - pb[2]);
    }
}

// A's wheel shape is a ring of spheres round its wheel. A part of B whose
// sphere has got inside that ring, near the wheel's plane, is pushed out
// along A's axle, as when B's shapes meet A's wheel as a torus; the ring's
// own spheres would pull it towards the axle, or (with the centre near the
// axle) not touch it at all, and the wheel would hold it.
TEST_F(BikePairTest, PartInsideAnotherBikesWheelRingIsPushedOutAlongTheAxle)
{
    BikeObject *a = bike[0], *b = bike[2];   // 2.4 ft apart across
    const WheelContact &wc = a->front_contact;
    float R = wc.ring_radius, r = wc.tube_radius;
    std::vector<CollisionSphere> ring;
    for (int i = 0; i < 8; i++) {
        float t = 2.0f * (float)M_PI * (float)i / 8.0f;
        ring.push_back({0, R * std::cos(t), R * std::sin(t), r, 1, 25000, 2500});
    }
    a->front_wheel_shape = make_shape(ring);
    float centre[3], axle[3];
    coll_wheel_frame(&wc, centre, axle);
    ASSERT_NEAR(std::fabs(axle[0]), 1.0f, 1e-5);   // the bikes stand upright, facing along z
    const float diag = 0.70710678f;
    struct Case {
        const char *what;
        float along, up, ahead;   // from the wheel's centre: along its axle, up, along z
        float side;               // expected push, along the axle
    } cases[] = {
        {"next to the lowest ring sphere", 0.1f, -0.75f * R, 0.0f, 1.0f},
        {"left of the plane, by a ring sphere", -0.15f, 0.6f * R * diag, 0.6f * R * diag, -1.0f},
        {"on the axle", 0.05f, 0.0f, 0.0f, 1.0f},
        {"in the plane, between two", 0.0f, 0.85f * R * 0.3826834f, 0.85f * R * 0.9238795f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        free(b->swingarm_shape);
        float at[3] = {centre[0] + c.along * axle[0], centre[1] + c.up, centre[2] + c.ahead};
        b->swingarm_shape = sphere_at(b->bodies[BIKE_BODY_SWINGARM], at, 0.3f, 20000, 2000, 0.6f);
        a->last_bike_contact_tick = b->last_bike_contact_tick = -1;
        contacts.clear();
        EXPECT_EQ(phys_collide_bikes(a, b, 0), COLL_PART_SWINGARM);
        ASSERT_EQ(contacts.size(), 1u);
        const CollContactNote &n = contacts[0];
        EXPECT_EQ(n.body1, b->bodies[BIKE_BODY_SWINGARM]);   // pushed along the normal
        EXPECT_EQ(n.body2, a->bodies[BIKE_BODY_FRONT_WHEEL]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(n.normal[i], c.side * axle[i], 1e-6) << i;
        EXPECT_NEAR(n.depth, r + 0.3f - c.side * c.along, 1e-5);
        EXPECT_EQ(n.spring, 20000.0f);   // the smaller of the rim's and the part's
        EXPECT_EQ(n.damper, 2000.0f);
    }
}

TEST_F(BikePairTest, OnlineRemoteFrontWheelOnTheOwnRearWheelOnlyTests)
{
    BikeObject *own = bike[0], *remote = bike[2];
    // The own bike's rear-wheel shape reaches into the ring of the remote
    // bike's front wheel.
    float w[3];
    world_of(remote->bodies[BIKE_BODY_FRONT_WHEEL], w);
    float ring[3] = {w[0], w[1], w[2] - remote->front_contact.ring_radius - 0.2f};
    own->rear_wheel_shape = sphere_at(own->bodies[BIKE_BODY_REAR_WHEEL], ring, 0.3f);

    for (int online = 1; online >= 0; online--) {
        SCOPED_TRACE(online);
        contacts.clear();
        own->last_bike_contact_tick = remote->last_bike_contact_tick = -1;
        dBodySetForce(own->bodies[BIKE_BODY_REAR_WHEEL], 0, 0, 0);
        EXPECT_EQ(phys_collide_bikes(own, remote, online), COLL_PART_FRONT_WHEEL);
        EXPECT_EQ(own->last_bike_contact_tick, 77);
        EXPECT_EQ(remote->last_bike_contact_tick, 77);
        // Online: a hit but no force; offline: a joint.
        EXPECT_EQ(contacts.size(), online ? 0u : 1u);
    }
}

TEST_F(CollideFixture, ExplodedBikeIsSkippedAndLoggedOnce)
{
    std::string log = test_temp_dir("collide_log") + "/lastlog.txt";
    setenv("QWIL_LOGFILE", log.c_str(), 1);
    qwil_log_reset();

    BikeObject *bike = bare_bike(5);
    BikeObject *other = bare_bike(6);
    phys_bike_translate(bike, 32, -0.1f, 32);
    phys_bike_translate(other, 32, -0.1f, 32);
    bike->frame_shape = make_shape({{0, 0, 0, 1, 1, 2500, 250}});
    other->frame_shape = make_shape({{0, 0, 0, 1, 1, 2500, 250}});
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *p = dBodyGetPosition(frame);
    dReal keep[3] = {p[0], p[1], p[2]};
    auto count_lines = [&]() {
        std::string text = test_read_file(log);
        int n = 0;
        for (size_t at = 0; (at = text.find("slot 5 has left", at)) != std::string::npos; at++)
            n++;
        return n;
    };

    const double bad[] = {NAN, INFINITY, -1e300};
    for (double v : bad) {
        SCOPED_TRACE(v);
        dBodySetPosition(frame, v, keep[1], keep[2]);
        contacts.clear();
        bike->front_contact.depth = 0.2f;
        EXPECT_EQ(phys_collide_terrain(bike), 0);
        EXPECT_EQ(track_collide_bike(bike), 0);
        EXPECT_EQ(phys_collide_bikes(bike, other, 0), 0);
        EXPECT_EQ(phys_collide_bikes(other, bike, 0), 0);
        EXPECT_TRUE(contacts.empty());
        EXPECT_EQ(bike->front_contact.depth, 0.0f);
    }
    EXPECT_EQ(count_lines(), 1);
    // Whole again, then blown up once more: logged a second time.
    dBodySetPosition(frame, keep[0], keep[1], keep[2]);
    EXPECT_NE(phys_collide_terrain(bike), 0);
    dBodySetPosition(frame, NAN, keep[1], keep[2]);
    phys_collide_terrain(bike);
    EXPECT_EQ(count_lines(), 2);

    bike_free(bike);
    bike_free(other);
    qwil_log_reset();
    unsetenv("QWIL_LOGFILE");
}

// A bike dropped onto flat ground: only the wheels' tori touch it. No
// force step runs, so the suspension rests on its stops and the rider,
// whose springs the force step provides, is held by stops. It must come to
// rest on both wheels within 2 s, with each wheel as deep as its soft
// contact needs to carry its share of the weight.
TEST_F(CollideFixture, DroppedBikeSettlesOnBothWheels)
{
    BikeObject *bike = bare_bike();
    // Held in his seat: a motor on the rider joint's free axis.
    dJointSetHinge2Param(bike->joints[BIKE_JOINT_RIDER], dParamVel2, 0);
    dJointSetHinge2Param(bike->joints[BIKE_JOINT_RIDER], dParamFMax2, 1e6);
    phys_bike_translate(bike, 32, 0.5f, 32);
    float peak = 0;
    for (int tick = 0; tick < 256; tick++) {
        phys_race.tick = tick;
        contacts.clear();
        track_collide_bike(bike);
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
        for (const WheelContact *w : {&bike->front_contact, &bike->rear_contact}) {
            ASSERT_TRUE(all_finite(w->feedback.f1, 3)) << tick;
            if (w->feedback.f1[1] > peak)
                peak = (float)w->feedback.f1[1];
        }
    }
    EXPECT_GT(peak, 0.0f);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *v = dBodyGetLinearVel(bike->bodies[i]);
        ASSERT_TRUE(all_finite(v, 3));
        EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.02) << i;
    }
    // Upright on both wheels.
    EXPECT_GT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.999);
    double carried = 0;
    for (const WheelContact *w : {&bike->front_contact, &bike->rear_contact}) {
        ASSERT_GT(w->depth, 0.0f);
        EXPECT_NEAR(w->normal[1], 1.0f, 1e-6);
        double m = std::fmin(1.0, w->depth / w->tube_radius);
        double k = 1000 + 24000 * m * m * m;
        double f = w->feedback.f1[1];
        EXPECT_NEAR(f, k * w->depth, 0.02 * f);   // soft contact: F = k depth at rest
        carried += f;
    }
    EXPECT_NEAR(carried, bike->total_mass * 32.0, 0.01 * bike->total_mass * 32.0);
    bike_free(bike);
}

}  // namespace
