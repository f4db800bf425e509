// The main loop over the sample track: leaving the editor view lifts every
// bike out of ground that was raised under it.

#include <gtest/gtest.h>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "frontend/main_loop.h"
#include "race/lineup.h"
#include "race/race.h"
#include "support/race_harness.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

float frame_height(BikeObject *bike)
{
    return (float)dBodyGetPosition(phys_bike_get_frame_body(bike))[1];
}

// Raises the grid samples within r cells of (x, z) by dy.
void raise_ground(Terrain *t, float x, float z, int r, float dy)
{
    int S = t->grid_size;
    int ci = (int)(x / t->cell_size), cj = (int)(z / t->cell_size);
    for (int j = cj - r; j <= cj + r; j++)
        for (int i = ci - r; i <= ci + r; i++)
            if (i >= 0 && j >= 0 && i < S && j < S)
                t->heights[i + (size_t)S * j] += dy;
    t->highest += dy;
}

}  // namespace

TEST(MainLoopGl, LeavingTheEditorLiftsTheBikesOutOfTheGround)
{
    ASSERT_TRUE(race_harness_open("rabbithill"));
    int lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_HUMAN;
    lineup[1] = LINEUP_ROBOT;
    race_harness_start(lineup, 0, 2);
    race_harness_run(200, nullptr, nullptr);
    BikeObject *sunk = race_bikes[0];
    ASSERT_NE(sunk, nullptr);
    const dReal *p = dBodyGetPosition(phys_bike_get_frame_body(sunk));
    float before = frame_height(sunk);
    raise_ground(track_world.active_terrain, (float)p[0], (float)p[2], 12, 3.0f);
    ASSERT_NE(phys_collide_terrain(sunk), 0);
    dJointGroupEmpty(phys_contact_group);

    main_loop_leave_editor();
    // Up in quarter feet until free of the raised ground, then an eighth
    // back down.
    float lifted = frame_height(sunk) - before;
    EXPECT_GE(lifted, 2.875f);
    EXPECT_LE(lifted, 3.5f);
    race_harness_close();
}
