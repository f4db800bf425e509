// A bike dropped on the sample track's start pad comes to rest on its
// wheels, with nothing in the simulation turning NaN. (The load needs a GL
// context for the ground's textures.)
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "bike/roost_emit.h"
#include "bike_test_world.h"
#include "core/shape.h"
#include "support/gl_harness.h"
#include "tools/kwgen/track_layout.h"
#include "world/terrain.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

int no_spawn(const float *, const float *, const RoostType *)
{
    return 1;
}

class SampleTrackDrop : public BikeWorldTest {};

TEST_F(SampleTrackDrop, BikeComesToRestOnItsWheels)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    std::unique_ptr<Terrain> terrain(new Terrain());
    ASSERT_EQ(terrain_load(terrain.get(), "@rabbithill", TERRAIN_RENDER_TEXSUBIMAGE), 1);
    track_world.active_terrain = terrain.get();
    roost_emit_set_spawn(no_spawn);

    // The bike's own collision shapes from the game folder.
    bike_test_use_game_shapes(true);
    BikeObject *bike = bike_create("crf450(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // No force step runs: the rider is held in his seat by a motor on the
    // rider joint's free axis.
    dJointSetHinge2Param(bike->joints[BIKE_JOINT_RIDER], dParamVel2, 0);
    dJointSetHinge2Param(bike->joints[BIKE_JOINT_RIDER], dParamFMax2, 1e6);
    // On the start pad behind the gates, half a foot above the ground.
    LayoutPoint pad, dir;
    layout_at(&rabbithill_layout, rabbithill_layout.gate_s - 10.0f, &pad, &dir);
    float x = pad.x, z = pad.z;
    phys_bike_translate(bike, x, terrain_height_at(terrain.get(), x, z) + 0.5f, z);

    for (int tick = 0; tick < 3 * 128; tick++) {
        phys_race.tick = tick;
        track_collide_bike(bike);
        roost_emit_bike(bike, 1);
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            ASSERT_TRUE(all_finite(dBodyGetPosition(bike->bodies[i]), 3)) << tick;
            ASSERT_TRUE(all_finite(dBodyGetLinearVel(bike->bodies[i]), 3)) << tick;
        }
        ASSERT_TRUE(all_finite(bike->front_contact.feedback.f1, 3)) << tick;
        ASSERT_TRUE(all_finite(bike->rear_contact.feedback.f1, 3)) << tick;
    }
    EXPECT_GT(bike->front_contact.depth, 0.0f);
    EXPECT_GT(bike->rear_contact.depth, 0.0f);
    EXPECT_GT(bike->front_contact.feedback.f1[1], 0.0);
    EXPECT_GT(bike->rear_contact.feedback.f1[1], 0.0);
    EXPECT_GT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.99);   // upright
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.1);
    EXPECT_EQ(bike->down_mark, 0);   // no part but the wheels touched
    ASSERT_NE(bike->frame_shape, nullptr);

    bike_free(bike);
    roost_emit_set_spawn(nullptr);
    track_world.active_terrain = &track_world.terrain_store;
    terrain_free(terrain.get());
}

}  // namespace
