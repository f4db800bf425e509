// The pass of a bike against the track objects of the grid cells around
// its frame: each object once, in index order, stamped when touched;
// objects that turn to face the viewer collide unrotated.
#include <gtest/gtest.h>

#include <cstring>

#include "bike/bike.h"
#include "bike/collide.h"
#include "collide_fixture.h"
#include "core/util.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

class CollideObjectsTest : public CollideFixture {
protected:
    BikeObject *bike = nullptr;
    float rider[3];

    void SetUp() override
    {
        CollideFixture::SetUp();
        phys_race.tick = 40;
        bike = bare_bike();
        // The grid splits x and z from 8 to 56 ft into 6 ft cells: the
        // frame sits on the line between two cells, 26 ft.
        float f[3];
        world_of(bike->bodies[BIKE_BODY_FRAME], f);
        phys_bike_translate(bike, 26 - f[0], 1.0f, 30 - f[2]);
        bike->rider_shape = make_shape({{0, 0, 0, 0.5f, 1, 2500, 250}});
        world_of(bike->bodies[BIKE_BODY_RIDER], rider);
        if (!track_world.track_objects.element_size)
            util_array_init(&track_world.track_objects, (int)sizeof(TrackObject));
    }
    void TearDown() override
    {
        bike_free(bike);
        track_objects_free();
        track_grid_free();
        util_array_free(&track_world.track_object_grid_merge[0]);
        util_array_free(&track_world.track_object_grid_merge[1]);
        CollideFixture::TearDown();
    }
    // A statue at p with one sphere at local offset, turned by yaw.
    int add(const float p[3], const float offset[3], float radius, float yaw, float face)
    {
        TrackObject o;
        memset(&o, 0, sizeof o);
        o.x = p[0];
        o.y = p[1];
        o.z = p[2];
        float c = std::cos(yaw), s = std::sin(yaw);
        float r[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
        memcpy(o.rotation, r, sizeof r);
        o.face_distance = face;
        o.last_contact_tick = -1;
        o.shape = make_shape({{offset[0], offset[1], offset[2], radius, 1, 5000, 500}});
        util_array_append(&track_world.track_objects, &o);
        return track_world.track_objects.count - 1;
    }
    TrackObject *object(int i)
    {
        return (TrackObject *)util_array_at(&track_world.track_objects, i);
    }
};

TEST_F(CollideObjectsTest, NearObjectsCollideOnceInIndexOrderAndAreStamped)
{
    const float none[3] = {0, 0, 0};
    // 0: far off, untouched. 1: above the rider, on both sides of the cell
    // line (listed in two cells). 2: beside the rider.
    float far[3] = {50, 1, 50};
    float above[3] = {rider[0], rider[1] + 0.9f, rider[2]};
    float beside[3] = {rider[0] + 0.9f, rider[1], rider[2]};
    add(far, none, 0.5f, 0, 0);
    add(above, none, 0.5f, 0, 0);
    add(beside, none, 0.5f, 0, 0);
    track_grid_rebuild();
    ASSERT_NE(track_grid_cell(above[0] - 0.5f, track_world.active_terrain->extent),
              track_grid_cell(above[0] + 0.5f, track_world.active_terrain->extent));

    contacts.clear();
    track_collide_bike(bike);
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_GT(contacts[0].position[1], contacts[1].position[1]);   // object 1, then 2
    for (const CollContactNote &n : contacts) {
        EXPECT_EQ(n.body1, nullptr);
        EXPECT_EQ(n.body2, bike->bodies[BIKE_BODY_RIDER]);
    }
    EXPECT_EQ(object(0)->last_contact_tick, -1);
    EXPECT_EQ(object(1)->last_contact_tick, 40);
    EXPECT_EQ(object(2)->last_contact_tick, 40);
}

TEST_F(CollideObjectsTest, FacingObjectsCollideUnrotated)
{
    // A sphere 2 ft along the object's local +x, the object turned half
    // round: rotated, the sphere is 2 ft the other way, clear of the rider.
    float at[3] = {rider[0] - 2.0f + 0.9f, rider[1], rider[2]};
    const float offset[3] = {2, 0, 0};
    int facing = add(at, offset, 0.5f, (float)M_PI, 12.0f);
    track_grid_rebuild();
    contacts.clear();
    track_collide_bike(bike);
    EXPECT_EQ(contacts.size(), 1u);
    EXPECT_EQ(object(facing)->last_contact_tick, 40);

    object(facing)->face_distance = 0;
    object(facing)->last_contact_tick = -1;
    contacts.clear();
    track_collide_bike(bike);
    EXPECT_TRUE(contacts.empty());
    EXPECT_EQ(object(facing)->last_contact_tick, -1);
}

TEST_F(CollideObjectsTest, NoObjectsOrNoGridIsNoWork)
{
    contacts.clear();
    track_collide_bike(bike);   // grid never built
    EXPECT_TRUE(contacts.empty());
    track_grid_rebuild();
    track_collide_bike(bike);
    EXPECT_TRUE(contacts.empty());
}

}  // namespace
