// Fixture of the collision and dirt tests: a physics world, a flat test
// field as the active terrain, a recorder of the contact joints the pass
// creates, and collision shapes made in memory.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike_test_world.h"
#include "core/shape.h"
#include "support/test_terrain.h"
#include "world/track_state.h"

inline std::vector<CollContactNote> *recorded_contacts = nullptr;

inline void record_contact(const CollContactNote *note)
{
    if (recorded_contacts)
        recorded_contacts->push_back(*note);
}

class CollideFixture : public BikeWorldTest {
protected:
    TestField field;
    std::vector<CollContactNote> contacts;
    std::vector<std::unique_ptr<ShapeTemplate>> templates;
    std::vector<std::unique_ptr<std::vector<CollisionSphere>>> template_spheres;
    std::vector<ShapeInstance *> loose_shapes;   // not owned by a bike

    void SetUp() override
    {
        BikeWorldTest::SetUp();
        // Bikes get no shapes of their own; those the tests give them are
        // freed with the bike.
        bike_test_use_game_shapes(false);
        // 64 ft square, 2 ft cells, flat at y = 0; tile 0 grips with 1.
        field = test_field(4, 2.0f, [](int, int) { return 0.0f; });
        field->friction_mu[0][0] = 1.0f;
        field->friction_speed[0][0] = 9.5367431640625e-07f;
        track_world.active_terrain = field.get();
        recorded_contacts = &contacts;
        coll_set_contact_hook(record_contact);
    }
    void TearDown() override
    {
        coll_set_contact_hook(nullptr);
        recorded_contacts = nullptr;
        track_world.active_terrain = &track_world.terrain_store;
        for (ShapeInstance *s : loose_shapes)
            free(s);
        BikeWorldTest::TearDown();
    }

    // A shape of these body-local spheres, laid out in one allocation as
    // the shape cache makes them (a bike frees its shapes with free()).
    ShapeInstance *make_shape(const std::vector<CollisionSphere> &spheres, bool loose = false)
    {
        auto list = std::make_unique<std::vector<CollisionSphere>>(spheres);
        auto tpl = std::make_unique<ShapeTemplate>();
        tpl->name = (char *)"test";
        tpl->sphere_count = (int)list->size();
        tpl->spheres = list->data();
        float bound = 0.0f;
        for (const CollisionSphere &s : *list) {
            float r = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) + s.radius;
            if (r > bound)
                bound = r;
        }
        tpl->bounding_radius = bound;
        size_t bytes = sizeof(ShapeInstance) + list->size() * sizeof(CollisionSphere);
        char *block = (char *)malloc(bytes);
        ShapeInstance *inst = (ShapeInstance *)(void *)block;
        inst->spheres = (CollisionSphere *)(void *)(block + sizeof(ShapeInstance));
        memcpy(inst->spheres, list->data(), list->size() * sizeof(CollisionSphere));
        inst->name = tpl->name;
        inst->sphere_count = tpl->sphere_count;
        inst->shape_template = tpl.get();
        inst->bounding_radius = bound;
        templates.push_back(std::move(tpl));
        template_spheres.push_back(std::move(list));
        if (loose)
            loose_shapes.push_back(inst);
        return inst;
    }

    // One sphere whose centre lies at the world point for the body's
    // present pose (bodies at rest have the identity orientation).
    ShapeInstance *sphere_at(dBodyID body, const float world[3], float radius,
                             float spring = 2500, float damper = 250, float friction = 1)
    {
        dVector3 local;
        dBodyGetPosRelPoint(body, world[0], world[1], world[2], local);
        return make_shape({{(float)local[0], (float)local[1], (float)local[2], radius, friction,
                            spring, damper}});
    }

    BikeObject *make_bike(int slot = 0)
    {
        return bike_create("cr125", slot, "1", nullptr, nullptr, nullptr, nullptr);
    }

    // A bike with no shapes of its own (only its wheels' tori collide).
    BikeObject *bare_bike(int slot = 0)
    {
        BikeObject *bike = make_bike(slot);
        ShapeInstance **shapes[] = {&bike->frame_shape,       &bike->fork_upper_shape,
                                    &bike->fork_lower_shape,  &bike->swingarm_shape,
                                    &bike->front_wheel_shape, &bike->rear_wheel_shape,
                                    &bike->rider_shape};
        for (ShapeInstance **s : shapes) {
            free(*s);
            *s = nullptr;
        }
        return bike;
    }
};

inline void world_of(dBodyID body, float out[3])
{
    phys_vec_to_float(out, dBodyGetPosition(body));
}

inline double soft_erp(double k, double c)
{
    double h = 1.0 / 128.0;
    return h * k / (h * k + c);
}

inline double soft_cfm(double k, double c)
{
    double h = 1.0 / 128.0;
    return 1.0 / (h * k + c);
}
