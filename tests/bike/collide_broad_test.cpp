// The shortcuts of the collision pass give the results of the full tests:
// the terrain walks against every triangle of their cells, sphere sets on
// the ground against every sphere's walk, the bike pairs' bounding spheres
// against every part tested, and the deferred ground and object pass
// against the serial one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bike/bike_pose.h"
#include "bike/contact_geom.h"
#include "collide_fixture.h"
#include "core/util.h"
#include "core/vec3.h"
#include "platform/qwil_pool.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

// The deepest contact over every triangle of the cells a walk covers,
// with nothing skipped: the walks' result before their culls.
template <typename Depth>
int every_triangle(const Terrain *terrain, const float centre[3], float reach, Depth depth,
                   float point[3], float normal[3], float *out_depth)
{
    float c = terrain->cell_size;
    int i0 = terrain_floor_cells((centre[0] - reach) / c);
    int i1 = terrain_ceil_cells((centre[0] + reach) / c);
    int j0 = terrain_floor_cells((centre[2] - reach) / c);
    int j1 = terrain_ceil_cells((centre[2] + reach) / c);
    float best = 0.0f, bp[3] = {}, bn[3] = {};
    int found = 0;
    for (int j = j0; j < j1; j++)
        for (int i = i0; i < i1; i++) {
            float tris[2][9];
            terrain_cell_triangles(terrain, i, j, tris[0], tris[1]);
            for (const float *tri : {tris[0], tris[1]}) {
                float p[3], n[3];
                float d = depth(p, n, tri);
                if (d > best) {
                    best = d;
                    copy3(bp, p);
                    copy3(bn, n);
                    found = 1;
                }
            }
        }
    if (!found)
        return 0;
    copy3(point, bp);
    copy3(normal, bn);
    coll_fix_normal(normal);
    *out_depth = best;
    return 1;
}

bool same_bits(const float *a, const float *b, int n)
{
    return memcmp(a, b, sizeof(float) * (size_t)n) == 0;
}

// The torus walk against every triangle for one wheel: the same hit, to
// the bit. 1 when the wheel touches.
int expect_wheel_as_every_triangle(const Terrain *terrain, const float centre[3],
                                   const float axle[3], float R, float r, const char *what,
                                   int k)
{
    float p1[3] = {}, n1[3] = {}, d1 = 0, p2[3] = {}, n2[3] = {}, d2 = 0;
    int got = coll_torus_terrain_deepest(terrain, centre, axle, R, r, p1, n1, &d1);
    int want = every_triangle(
        terrain, centre, R + r,
        [&](float *p, float *n, const float *tri) {
            return coll_wheel_triangle_depth(p, n, centre, axle, R, r, tri);
        },
        p2, n2, &d2);
    EXPECT_EQ(got, want) << what << k;
    if (got && want) {
        EXPECT_TRUE(same_bits(p1, p2, 3) && same_bits(n1, n2, 3) && same_bits(&d1, &d2, 1))
            << what << k;
    }
    return got;
}

}  // namespace

// Wheels and spheres over bumpy ground, from well under it to well above
// it, with the axle at every angle: the walks find exactly what the full
// tests over every triangle find. Also far out along x, where the
// ground goes on at the border's heights and the coordinates are those of
// a full-size track's far side, with single precision at its coarsest.
TEST(TerrainWalkCulls, SameContactsAsEveryTriangle)
{
    TestField field = test_field(3, 2.0f, [](int i, int j) {
        return (float)(1.5 * std::sin(0.9 * i) * std::cos(0.7 * j) + 0.3 * (i % 3));
    });
    std::mt19937 rng(25);
    std::uniform_real_distribution<float> across(3.0f, 29.0f), height(-4.0f, 6.0f),
        unit(-1.0f, 1.0f), radius(0.05f, 1.5f);
    int touching = 0, apart = 0;
    for (int k = 0; k < 8000; k++) {
        float x_offset = k < 4000 ? 0.0f : 4030.0f;
        float centre[3] = {x_offset + across(rng), height(rng), across(rng)};
        float axle[3] = {unit(rng), unit(rng), unit(rng)};
        float R = radius(rng), r = 0.1f + 0.3f * (unit(rng) + 1.0f);
        int got = expect_wheel_as_every_triangle(field.get(), centre, axle, R, r, "wheel case ", k);
        if (got)
            touching++;
        else
            apart++;

        float sp1[3] = {}, sn1[3] = {}, sd1 = 0, sp2[3] = {}, sn2[3] = {}, sd2 = 0;
        got = coll_sphere_terrain_deepest(field.get(), centre, R, sp1, sn1, &sd1);
        int want = every_triangle(
            field.get(), centre, R,
            [&](float *p, float *n, const float *tri) {
                return coll_sphere_triangle_depth(p, n, centre, R, tri);
            },
            sp2, sn2, &sd2);
        ASSERT_EQ(got, want) << "sphere case " << k;
        if (got) {
            EXPECT_TRUE(same_bits(sp1, sp2, 3) && same_bits(sn1, sn2, 3) &&
                        same_bits(&sd1, &sd2, 1))
                << "sphere case " << k;
        }
    }
    // Both outcomes well represented.
    EXPECT_GT(touching, 800);
    EXPECT_GT(apart, 800);
}

// Wheels standing on bumpy ground or sunk into it a little, leaning and
// turned every way, where the ring meets triangles near their edges and
// the boundary searches decide the contact: the walk, which searches only
// the edges and triangles that can still give the deepest contact, finds
// exactly what every triangle's full test finds.
TEST(TerrainWalkCulls, WheelsOnTheGroundSameAsEveryTriangle)
{
    TestField field = test_field(3, 2.0f, [](int i, int j) {
        return (float)(1.1 * std::sin(0.8 * i + 0.2 * j) * std::cos(0.6 * j) + 0.35 * (i % 2));
    });
    std::mt19937 rng(4131);
    std::uniform_real_distribution<float> across(4.0f, 28.0f), unit(-1.0f, 1.0f),
        turn(0.0f, 6.2831853f);
    int touching = 0;
    for (int k = 0; k < 6000; k++) {
        float x_offset = k % 2 ? 4030.0f : 0.0f;
        float R = 0.7f + 0.3f * (unit(rng) + 1.0f), r = 0.15f + 0.15f * (unit(rng) + 1.0f);
        float x = across(rng), z = across(rng);
        float lean = 0.6f * unit(rng), yaw = turn(rng);
        // The axle across the direction of travel, tilted by the lean.
        float axle[3] = {std::cos(yaw) * std::cos(lean), std::sin(lean),
                         std::sin(yaw) * std::cos(lean)};
        float ground = terrain_height_at(field.get(), x, z);
        float centre[3] = {x_offset + x, ground + R + r * (0.6f * unit(rng) - 0.4f), z};
        if (expect_wheel_as_every_triangle(field.get(), centre, axle, R, r, "case ", k))
            touching++;
    }
    EXPECT_GT(touching, 4000);
}

// Two bikes with a sphere set on every part, the second placed all around
// the first at distances from overlapping to far apart: the pair test with
// the bounding spheres hits exactly the parts that testing every part of
// A against B hits, and spheres that do not meet never hide a hit.
TEST_F(CollideFixture, BikePairSpheresHideNoHit)
{
    BikeObject *a = make_bike(0), *b = make_bike(1);
    for (BikeObject *bike : {a, b}) {
        bike->frame_shape = make_shape({{0, 0.3f, 0, 0.6f, 1, 2500, 250},
                                        {0, 0.2f, -1.0f, 0.4f, 1, 2500, 250}});
        bike->fork_upper_shape = make_shape({{0, 0.1f, 0, 0.2f, 1, 2500, 250}});
        bike->fork_lower_shape = make_shape({{0, -0.2f, 0, 0.15f, 1, 2500, 250}});
        bike->swingarm_shape = make_shape({{0, 0, 0.4f, 0.2f, 1, 2500, 250}});
        bike->rider_shape = make_shape({{0, 0.5f, 0, 0.5f, 1, 2500, 250},
                                        {0, 1.6f, 0.1f, 0.45f, 1, 2500, 250}});
        bike->front_wheel_shape = make_shape({{0, 0, 0, 1.0f, 1, 2500, 250}});
        bike->rear_wheel_shape = make_shape({{0, 0, 0, 1.0f, 1, 2500, 250}});
    }
    phys_bike_translate(a, 30, 3, 30);
    phys_bike_translate(b, 30, 3, 30);
    const int probes[] = {BIKE_BODY_FRONT_WHEEL, BIKE_BODY_REAR_WHEEL, BIKE_BODY_FRAME,
                          BIKE_BODY_FORK_UPPER,  BIKE_BODY_FORK_LOWER, BIKE_BODY_SWINGARM,
                          BIKE_BODY_RIDER};
    ShapeInstance *ShapeOf[BIKE_BODY_COUNT] = {};
    ShapeOf[BIKE_BODY_FRONT_WHEEL] = a->front_wheel_shape;
    ShapeOf[BIKE_BODY_REAR_WHEEL] = a->rear_wheel_shape;
    ShapeOf[BIKE_BODY_FRAME] = a->frame_shape;
    ShapeOf[BIKE_BODY_FORK_UPPER] = a->fork_upper_shape;
    ShapeOf[BIKE_BODY_FORK_LOWER] = a->fork_lower_shape;
    ShapeOf[BIKE_BODY_SWINGARM] = a->swingarm_shape;
    ShapeOf[BIKE_BODY_RIDER] = a->rider_shape;

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f), reach(0.0f, 10.0f);
    int hits = 0, apart = 0, tick = 100;
    for (int k = 0; k < 3000; k++) {
        phys_race.tick = tick++;
        float t = angle(rng), d = reach(rng), up = 0.5f * angle(rng);
        float x = 30 + d * std::cos(t), y = 3 + up, z = 30 + d * std::sin(t);
        // Turned about its frame (the turn is about the origin), then put
        // at the point.
        const dReal *f = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        phys_bike_translate(b, (float)-f[0], (float)-f[1], (float)-f[2]);
        phys_bike_rotate(b, 0, 1, 0, angle(rng));
        f = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        phys_bike_translate(b, x - (float)f[0], y - (float)f[1], z - (float)f[2]);

        int every = 0;
        for (int body : probes) {
            float p[3], r[9];
            dBodyID part = a->bodies[body];
            phys_vec_to_float(p, dBodyGetPosition(part));
            phys_rotation_to_float(r, dBodyGetRotation(part));
            if (phys_collide_parts(b, ShapeOf[body], part, p, r, COLL_MODE_TEST, 0))
                every |= 1 << body;
        }
        CollBikeBounds ba, bb;
        phys_bike_bounds(a, &ba);
        phys_bike_bounds(b, &bb);
        if (!phys_bounds_meet(&ba, &bb)) {
            EXPECT_EQ(every, 0) << "case " << k << ": spheres apart but parts touch";
            apart++;
        }
        int got = phys_collide_bikes(a, b, 0);
        EXPECT_EQ(got != 0, every != 0) << "case " << k;
        hits += got != 0;
        dJointGroupEmpty(phys_contact_group);
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(apart, 300);
    bike_free(a);
    bike_free(b);
}

// A pack of bikes, every one touching several others, at random poses and
// speeds, some wheels without ground contact: the pair pass measured on
// four threads a row at a time and made row by row makes the same contact
// joints in the same order, the same penalty forces, rim stand-ins,
// knock timers and stamps as the serial pass over the same pairs.
TEST_F(CollideFixture, PairsMeasuredAtOnceMakeTheSerialPass)
{
    static const int BIKES = 9;
    BikeObject *bikes[BIKES];
    for (int i = 0; i < BIKES; i++) {
        BikeObject *bike = bikes[i] = make_bike(i);
        bike->frame_shape = make_shape({{0, 0.3f, 0, 0.6f, 1, 2500, 250},
                                        {0, 0.2f, -1.0f, 0.4f, 1, 2500, 250}});
        bike->fork_lower_shape = make_shape({{0, -0.2f, 0, 0.15f, 1, 2500, 250}});
        bike->swingarm_shape = make_shape({{0, 0, 0.4f, 0.2f, 1, 2500, 250}});
        bike->rider_shape = make_shape({{0, 0.5f, 0, 0.5f, 0.8f, 15000, 1500},
                                        {0, 1.6f, 0.1f, 0.45f, 0.8f, 15000, 1500}});
        bike->front_wheel_shape = make_shape({{0, 0, 0, 1.0f, 1, 25000, 2500}});
        bike->rear_wheel_shape = make_shape({{0, 0, 0, 0.9f, 1, 25000, 2500}});
    }
    std::mt19937 rng(130);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    struct Outcome {
        std::vector<CollContactNote> joints;
        std::vector<dReal> forces;
        std::vector<float> knocks;
        std::vector<int> stamps;
        std::vector<float> wheels;
    };
    int penalties = 0, stand_ins = 0;
    for (int k = 0; k < 40; k++) {
        for (int i = 0; i < BIKES; i++) {
            BikeObject *b = bikes[i];
            const dReal *f = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
            phys_bike_translate(b, (float)-f[0], (float)-f[1], (float)-f[2]);
            phys_bike_rotate(b, unit(rng), 1.0f, unit(rng), 3.0f * unit(rng));
            phys_bike_translate(b, 30 + 2.5f * unit(rng), 3 + 0.3f * unit(rng),
                                30 + 2.5f * unit(rng));
            for (dBodyID body : b->bodies) {
                dBodySetLinearVel(body, 10 * unit(rng), unit(rng), 10 * unit(rng));
                dBodySetAngularVel(body, unit(rng), unit(rng), unit(rng));
            }
        }
        phys_race.tick = 500 + k;
        std::vector<CollBikeBounds> bounds(BIKES);
        for (int i = 0; i < BIKES; i++)
            phys_bike_bounds_placed(bikes[i], &bounds[i]);

        auto run = [&](bool at_once) {
            for (int i = 0; i < BIKES; i++) {
                BikeObject *b = bikes[i];
                b->knock_timer = (i % 3 == 0) ? -700.0f : 0.0f;
                b->last_bike_contact_tick = -1;
                b->front_contact.depth = (i % 2) ? 0.0f : 0.02f;
                b->rear_contact.depth = 0.0f;
                for (dBodyID body : b->bodies) {
                    dBodySetForce(body, 0, 0, 0);
                    dBodySetTorque(body, 0, 0, 0);
                }
            }
            contacts.clear();
            if (at_once) {
                std::vector<CollPairList *> rows;
                for (int i = 0; i < BIKES; i++)
                    rows.push_back(coll_pair_list_create());
                struct Work {
                    BikeObject **bikes;
                    CollBikeBounds *bounds;
                    CollPairList **rows;
                } work = {bikes, bounds.data(), rows.data()};
                qwil_pool_set_threads(4);
                qwil_pool_run(
                    [](void *user, int i) {
                        Work *w = (Work *)user;
                        for (int j = i + 1; j < BIKES; j++)
                            coll_pairs_measure(w->rows[i], w->bikes[i], w->bikes[j],
                                               &w->bounds[i], &w->bounds[j]);
                    },
                    &work, BIKES);
                qwil_pool_set_threads(1);
                EXPECT_TRUE(contacts.empty()) << "joints made while measuring";
                for (CollPairList *row : rows) {
                    coll_pair_list_apply(row);
                    coll_pair_list_free(row);
                }
            } else {
                for (int i = 0; i < BIKES; i++)
                    for (int j = i + 1; j < BIKES; j++)
                        phys_collide_bikes_bounded(bikes[i], bikes[j], 0, &bounds[i],
                                                   &bounds[j]);
            }
            Outcome o;
            o.joints = contacts;
            for (BikeObject *b : bikes) {
                for (dBodyID body : b->bodies) {
                    const dReal *f = dBodyGetForce(body), *t = dBodyGetTorque(body);
                    o.forces.insert(o.forces.end(), f, f + 3);
                    o.forces.insert(o.forces.end(), t, t + 3);
                }
                o.knocks.push_back(b->knock_timer);
                o.stamps.push_back(b->last_bike_contact_tick);
                for (const WheelContact *w : {&b->front_contact, &b->rear_contact}) {
                    o.wheels.insert(o.wheels.end(), w->point, w->point + 3);
                    o.wheels.insert(o.wheels.end(), w->normal, w->normal + 3);
                    o.wheels.push_back(w->depth);
                }
            }
            dJointGroupEmpty(phys_contact_group);
            return o;
        };
        Outcome serial = run(false), at_once = run(true);
        ASSERT_EQ(serial.joints.size(), at_once.joints.size()) << "pack " << k;
        for (size_t i = 0; i < serial.joints.size(); i++)
            EXPECT_EQ(memcmp(&serial.joints[i], &at_once.joints[i], sizeof serial.joints[i]), 0)
                << "pack " << k << " joint " << i;
        EXPECT_TRUE(serial.forces == at_once.forces) << "pack " << k;
        EXPECT_TRUE(serial.knocks == at_once.knocks) << "pack " << k;
        EXPECT_TRUE(serial.stamps == at_once.stamps) << "pack " << k;
        EXPECT_TRUE(memcmp(serial.wheels.data(), at_once.wheels.data(),
                           serial.wheels.size() * sizeof(float)) == 0)
            << "pack " << k;
        for (const CollContactNote &n : serial.joints)
            penalties += n.mu == 0.0f;   // the later contacts of a bike: frictionless
        for (size_t i = 6; i < serial.wheels.size(); i += 7)
            stand_ins += serial.wheels[i] > 0.0f && serial.wheels[i] != 0.02f;
    }
    // The packs gave penalty contacts (later contacts of a bike) and rim
    // contacts standing in for missing ground contacts.
    EXPECT_GT(penalties, 100);
    EXPECT_GT(stand_ins, 20);
    for (BikeObject *bike : bikes)
        bike_free(bike);
}

// Several bikes on the ground around one track object: the deferred
// passes, run at once on four threads with the bikes' shapes placed by
// their bounds and applied in slot order, make the same contact joints in
// the same order as the serial passes, and stamp the object.
TEST_F(CollideFixture, DeferredPassesMakeTheSerialJointsInOrder)
{
    const int BIKES = 6;
    BikeObject *bikes[BIKES];
    for (int i = 0; i < BIKES; i++) {
        bikes[i] = make_bike(i);
        bikes[i]->rider_shape = make_shape({{0, 0.5f, 0, 0.7f, 1, 2500, 250}});
        bikes[i]->frame_shape = make_shape({{0, -0.3f, 0, 0.6f, 1, 2500, 250}});
        float t = 6.2831853f * (float)i / BIKES;
        phys_bike_translate(bikes[i], 32 + 1.5f * std::cos(t), 0.9f, 32 + 1.5f * std::sin(t));
    }
    // A post in the middle that every rider reaches.
    if (!track_world.track_objects.element_size)
        util_array_init(&track_world.track_objects, (int)sizeof(TrackObject));
    TrackObject post;
    memset(&post, 0, sizeof post);
    post.x = 32;
    post.z = 32;
    for (int r = 0; r < 3; r++)
        post.rotation[r][r] = 1.0f;
    post.last_contact_tick = -1;
    post.shape = make_shape({{0, 0.5f, 0, 1.0f, 1, 5000, 500},
                             {0, 1.5f, 0, 1.0f, 1, 5000, 500},
                             {0, 2.5f, 0, 1.0f, 1, 5000, 500},
                             {0, 3.5f, 0, 1.0f, 1, 5000, 500},
                             {0, 4.5f, 0, 1.0f, 1, 5000, 500}});
    util_array_append(&track_world.track_objects, &post);
    track_grid_rebuild();
    auto stamp = [] {
        return ((TrackObject *)util_array_at(&track_world.track_objects, 0))->last_contact_tick;
    };

    auto run = [&](bool deferred) {
        contacts.clear();
        phys_race.tick += 1;
        std::vector<CollPending *> pending;
        for (int i = 0; i < BIKES; i++)
            pending.push_back(coll_pending_create());
        if (deferred) {
            qwil_pool_set_threads(4);
            std::vector<CollBikeBounds> bounds(BIKES);
            struct Work {
                BikeObject **bikes;
                CollPending **pending;
                CollBikeBounds *bounds;
            } work = {bikes, pending.data(), bounds.data()};
            qwil_pool_run(
                [](void *user, int i) {
                    Work *w = (Work *)user;
                    phys_bike_bounds_placed(w->bikes[i], &w->bounds[i]);
                    track_collide_bike_deferred(w->bikes[i], w->pending[i], &w->bounds[i]);
                },
                &work, BIKES);
            EXPECT_TRUE(contacts.empty()) << "joints made before the records were applied";
            for (CollPending *p : pending)
                coll_pending_apply(p);
            qwil_pool_set_threads(1);
        } else {
            for (BikeObject *bike : bikes)
                track_collide_bike(bike);
        }
        for (CollPending *p : pending)
            coll_pending_free(p);
        dJointGroupEmpty(phys_contact_group);
        return contacts;
    };
    std::vector<CollContactNote> serial = run(false);
    EXPECT_EQ(stamp(), phys_race.tick);
    std::vector<CollContactNote> deferred = run(true);
    EXPECT_EQ(stamp(), phys_race.tick);
    ASSERT_EQ(serial.size(), deferred.size());
    ASSERT_GT(serial.size(), (size_t)BIKES);
    for (size_t i = 0; i < serial.size(); i++)
        EXPECT_EQ(memcmp(&serial[i], &deferred[i], sizeof serial[i]), 0) << "joint " << i;
    track_objects_free();
    track_grid_free();
    for (BikeObject *bike : bikes)
        bike_free(bike);
}

// Two sphere sets (one small, one of many spheres strewn over a large
// box, some with a radius that is not a number or below zero) at random
// poses: the pair test makes exactly the contacts, in the same order, that
// testing every sphere of one against every sphere of the other makes.
TEST_F(CollideFixture, SphereSetPairsSkipOnlySpheresOutOfReach)
{
    std::mt19937 rng(2525);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.05f, 0.8f);
    auto strewn = [&](int n, float spread) {
        std::vector<CollisionSphere> list;
        for (int i = 0; i < n; i++)
            list.push_back({spread * unit(rng), spread * unit(rng), spread * unit(rng),
                            size(rng), 1, 2500, 250});
        return list;
    };
    std::vector<CollisionSphere> many = strewn(60, 6.0f);
    many[7].radius = NAN;
    many[11].radius = -0.5f;
    many[13].x = NAN;
    ShapeInstance *small = make_shape(strewn(4, 0.6f), true);
    ShapeInstance *large = make_shape(many, true);
    ShapeInstance *odd =
        make_shape({{0, 0, 0, -0.2f, 1, 2500, 250}, {0.3f, 0, 0, 0.4f, 1, 2500, 250}}, true);
    dBodyID body_a = dBodyCreate(phys_world), body_b = dBodyCreate(phys_world);

    int touching = 0, apart = 0;
    for (int k = 0; k < 600; k++) {
        ShapeInstance *a = (k % 5 == 4) ? odd : small;
        float pa[3] = {30 + 5 * unit(rng), 3 + 5 * unit(rng), 30 + 5 * unit(rng)};
        float pb[3] = {30 + unit(rng), 3 + unit(rng), 30 + unit(rng)};
        float ra[9], rb[9];
        for (float *r : {ra, rb}) {
            dMatrix3 m;
            dRFromAxisAndAngle(m, unit(rng), unit(rng), unit(rng) + 1.5f, 3.0f * unit(rng));
            phys_rotation_to_float(r, m);
        }
        int mode = k % 2 ? COLL_MODE_JOINT : COLL_MODE_PENALTY;

        contacts.clear();
        coll_shape_to_world(a, pa, ra);
        coll_shape_to_world(large, pb, rb);
        int want = 0;
        for (int i = 0; i < a->sphere_count; i++)
            for (int j = 0; j < large->sphere_count; j++)
                want |= coll_sphere_sphere_contact(&a->spheres[i], body_a, &large->spheres[j],
                                                   body_b, mode, nullptr);
        std::vector<CollContactNote> every = contacts;
        dJointGroupEmpty(phys_contact_group);

        contacts.clear();
        int got = coll_sphereset_vs_sphereset(a, body_a, pa, ra, large, body_b, pb, rb, mode);
        dJointGroupEmpty(phys_contact_group);
        ASSERT_EQ(got, want) << "case " << k;
        ASSERT_EQ(contacts.size(), every.size()) << "case " << k;
        for (size_t i = 0; i < every.size(); i++)
            EXPECT_EQ(memcmp(&contacts[i], &every[i], sizeof every[i]), 0)
                << "case " << k << " contact " << i;
        (got ? touching : apart)++;
    }
    EXPECT_GT(touching, 100);
    EXPECT_GT(apart, 100);
    dBodyDestroy(body_a);
    dBodyDestroy(body_b);
}

// Sphere sets over bumpy ground (and over ground with a height that is
// not a number), from buried to high above it, over the field and far out
// where the border's heights go on: the set's ground test makes exactly
// the contacts, in the same order, that walking every sphere makes.
TEST_F(CollideFixture, SphereSetsOnTheGroundPassOverOnlySpheresClearOfIt)
{
    TestField bumpy = test_field(3, 2.0f, [](int i, int j) {
        return (float)(1.2 * std::sin(0.8 * i) * std::cos(0.6 * j) + 0.25 * (j % 3));
    });
    TestField broken = test_field(3, 2.0f, [](int i, int j) {
        return i == 6 && j == 7 ? NAN : (float)(0.4 * std::sin(0.5 * i + 0.3 * j));
    });
    std::mt19937 rng(4130);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.1f, 0.6f);
    std::vector<CollisionSphere> list;
    for (int i = 0; i < 12; i++)
        list.push_back({1.5f * unit(rng), 1.5f * unit(rng), 1.5f * unit(rng), size(rng),
                        0.5f + 0.4f * unit(rng), 2500, 250});
    list[3].radius = NAN;
    list[5].radius = -0.3f;
    ShapeInstance *shape = make_shape(list, true);
    dBodyID body = dBodyCreate(phys_world);

    int touching = 0, apart = 0;
    for (int k = 0; k < 3000; k++) {
        const Terrain *ground = (k % 3 == 2) ? broken.get() : bumpy.get();
        float x_offset = (k % 2) ? 4030.0f : 0.0f;
        float p[3] = {x_offset + 16 + 12 * unit(rng), 1.5f + 3.5f * unit(rng), 16 + 12 * unit(rng)};
        float r[9];
        dMatrix3 m;
        dRFromAxisAndAngle(m, unit(rng), unit(rng), unit(rng) + 1.5f, 3.0f * unit(rng));
        phys_rotation_to_float(r, m);

        contacts.clear();
        coll_shape_to_world(shape, p, r);
        int want = 0;
        for (int i = 0; i < shape->sphere_count; i++) {
            const CollisionSphere *sp = &shape->spheres[i];
            float centre[3] = {sp->x, sp->y, sp->z};
            want |= coll_sphere_terrain_contact(ground, centre, sp->radius, sp->friction, body);
        }
        std::vector<CollContactNote> every = contacts;
        dJointGroupEmpty(phys_contact_group);

        contacts.clear();
        int got = coll_sphereset_vs_terrain(shape, body, p, r, ground);
        dJointGroupEmpty(phys_contact_group);
        ASSERT_EQ(got, want) << "case " << k;
        ASSERT_EQ(contacts.size(), every.size()) << "case " << k;
        for (size_t i = 0; i < every.size(); i++)
            EXPECT_EQ(memcmp(&contacts[i], &every[i], sizeof every[i]), 0)
                << "case " << k << " contact " << i;
        (got ? touching : apart)++;
    }
    EXPECT_GT(touching, 500);
    EXPECT_GT(apart, 500);
    dBodyDestroy(body);
}

// Bikes packed tightly in every pose: the pair test reading the poses kept
// with the bounds, and the one reading the shapes placed with them, make
// the same contacts in the same order, with the same knock timers, as the
// one converting every pose as it goes.
TEST_F(CollideFixture, PairTestWithKeptPosesMakesTheSameContacts)
{
    BikeObject *a = make_bike(0), *b = make_bike(1);
    for (BikeObject *bike : {a, b}) {
        bike->frame_shape = make_shape({{0, 0.3f, 0, 0.6f, 1, 2500, 250},
                                        {0, 0.2f, -1.0f, 0.4f, 1, 2500, 250}});
        bike->fork_lower_shape = make_shape({{0, -0.2f, 0, 0.15f, 1, 2500, 250}});
        bike->swingarm_shape = make_shape({{0, 0, 0.4f, 0.2f, 1, 2500, 250}});
        bike->rider_shape = make_shape({{0, 0.5f, 0, 0.5f, 1, 2500, 250},
                                        {0, 1.6f, 0.1f, 0.45f, 1, 2500, 250}});
        bike->front_wheel_shape = make_shape({{0, 0, 0, 1.0f, 1, 2500, 250}});
    }
    phys_bike_translate(a, 30, 3, 30);
    phys_bike_translate(b, 30, 3, 30);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f), reach(0.0f, 3.0f);
    int hits = 0;
    for (int k = 0; k < 800; k++) {
        float t = angle(rng), d = reach(rng);
        const dReal *f = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        phys_bike_translate(b, (float)-f[0], (float)-f[1], (float)-f[2]);
        phys_bike_rotate(b, (float)(k % 3) - 1.0f, 0.3f, 1, angle(rng));
        f = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        phys_bike_translate(b, 30 + d * std::cos(t) - (float)f[0],
                            3 + 0.3f * angle(rng) - (float)f[1], 30 + d * std::sin(t) - (float)f[2]);
        CollBikeBounds ba, bb;
        phys_bike_bounds(a, &ba);
        phys_bike_bounds(b, &bb);
        ASSERT_TRUE(ba.posed && bb.posed);

        // Converting as it goes, the kept poses, the placed shapes.
        float knocks[3][2];
        std::vector<CollContactNote> runs[3];
        int results[3];
        for (int kept = 0; kept < 3; kept++) {
            phys_race.tick = 1000 + k;   // a fresh tick: joints, not penalties
            a->knock_timer = b->knock_timer = 0.0f;
            a->last_bike_contact_tick = b->last_bike_contact_tick = -1;
            for (BikeObject *bike : {a, b})
                bike->front_contact.depth = bike->rear_contact.depth = 0.0f;
            CollBikeBounds ua = ba, ub = bb;
            ua.posed = ub.posed = kept > 0;
            if (kept == 2) {
                phys_bike_bounds_placed(a, &ua);
                phys_bike_bounds_placed(b, &ub);
            }
            contacts.clear();
            results[kept] = phys_collide_bikes_bounded(a, b, k % 3 == 0, &ua, &ub);
            runs[kept] = contacts;
            knocks[kept][0] = a->knock_timer;
            knocks[kept][1] = b->knock_timer;
            dJointGroupEmpty(phys_contact_group);
        }
        for (int kept = 1; kept < 3; kept++) {
            ASSERT_EQ(results[0], results[kept]) << "case " << k << " way " << kept;
            ASSERT_EQ(runs[0].size(), runs[kept].size()) << "case " << k << " way " << kept;
            for (size_t i = 0; i < runs[0].size(); i++)
                EXPECT_EQ(memcmp(&runs[0][i], &runs[kept][i], sizeof runs[0][i]), 0)
                    << "case " << k << " way " << kept << " contact " << i;
            EXPECT_EQ(memcmp(knocks[0], knocks[kept], sizeof knocks[0]), 0)
                << "case " << k << " way " << kept;
        }
        hits += results[1] != 0;
    }
    EXPECT_GT(hits, 200);
    bike_free(a);
    bike_free(b);
}
