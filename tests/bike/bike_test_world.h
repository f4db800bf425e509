// A physics world for the bike tests, made and destroyed around each test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike/phys_world.h"

class BikeWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        phys_world_create();
        phys_race.tick = 0;
        bike_asset_services_reset();
    }
    void TearDown() override
    {
        bike_asset_services_reset();
        phys_world_destroy();
    }
};

// Closes the physics library once the test program is done with it.
class PhysLibraryEnvironment : public ::testing::Environment {
public:
    void TearDown() override { phys_library_close(); }
};

inline void body_position(dBodyID body, float out[3])
{
    phys_vec_to_float(out, dBodyGetPosition(body));
}

inline bool all_finite(const dReal *v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}
