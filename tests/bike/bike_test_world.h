// A physics world for the bike tests, made and destroyed around each test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike/phys_world.h"
#include "core/shape.h"

// Asset services for tests without a GL context: no textures, models or
// shapes; every one reads as missing. (Shapes stay cached for the whole
// run, so a test that wants them installs the shape cache itself.)
inline unsigned int headless_tex_load(const char *)
{
    return 0;
}
inline const char *headless_tex_text(unsigned int)
{
    return nullptr;
}
inline unsigned int headless_label(const char *, int, int, const int *, const int *)
{
    return 0;
}
inline void headless_tex_delete(unsigned int)
{
}
inline MeshPart *headless_model_get(const char *)
{
    return nullptr;
}
inline ShapeInstance *headless_shape(const char *)
{
    return nullptr;
}
inline void headless_shape_free(ShapeInstance *)
{
}
inline int headless_shaders_off(void)
{
    return 0;
}
inline BikeAssetServices bike_test_headless_services(void)
{
    return BikeAssetServices{headless_tex_load,   headless_tex_text,   headless_tex_text,
                             headless_label,      headless_tex_delete, headless_model_get,
                             headless_shape,      headless_shape_free, headless_shaders_off};
}

// Installs the headless services with the game's collision shapes: their
// instances too, or only their freeing (for shapes a test makes itself).
inline void bike_test_use_game_shapes(bool instances)
{
    BikeAssetServices services = bike_test_headless_services();
    if (instances)
        services.shape_instance = coll_shape_instance;
    services.shape_free = coll_shape_instance_free;
    bike_set_asset_services(&services);
}

class BikeWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        phys_world_create();
        phys_race.tick = 0;
        const BikeAssetServices headless = bike_test_headless_services();
        bike_set_asset_services(&headless);
    }
    void TearDown() override
    {
        bike_set_asset_services(nullptr);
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
