// Dirt particles: the fixed pool, flight over the ground, fading.
#include <gtest/gtest.h>

#include "core/util.h"
#include "support/test_terrain.h"
#include "world/roost.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// A track world of 2000 dirt slots over a field; restores everything after.
struct RoostWorld {
    TestField field;
    Terrain *saved;

    explicit RoostWorld(TestField f) : field(std::move(f)), saved(track_world.active_terrain)
    {
        track_world.active_terrain = field.get();
        track_sprites_free();
        for (RoostParticle &p : roost_pool.particles)
            p.sprite = track_add_sprite(0, 0, 0, 1, 1, nullptr);
        roost_reset();
    }
    ~RoostWorld()
    {
        roost_reset();
        track_sprites_free();
        track_world.active_terrain = saved;
    }
};

RoostType dirt(void)
{
    RoostType t = {};
    t.kind = 1;
    t.texture = 77;
    t.size = 0.5f;
    t.r = t.g = t.b = t.a = 255;
    return t;
}

const Sprite *sprite_of(const RoostParticle *p)
{
    return (const Sprite *)util_array_at(&track_world.track_sprites, p->sprite);
}

}  // namespace

TEST(Roost, FullPoolRefusesASpawn)
{
    RoostWorld w(test_field(6, 4.0f, [](int, int) { return 0.0f; }));
    RoostType t = dirt();
    float pos[3] = {10, 5, 10}, vel[3] = {0, 50, 0};
    for (int i = 0; i < ROOST_POOL_SIZE; i++)
        ASSERT_EQ(roost_spawn(pos, vel, &t), 1) << i;
    EXPECT_EQ(roost_active_count(), ROOST_POOL_SIZE);
    float other[3] = {99, 99, 99};
    EXPECT_EQ(roost_spawn(other, vel, &t), 0);
    EXPECT_EQ(roost_active_count(), ROOST_POOL_SIZE);
    for (const RoostParticle &p : roost_pool.particles)
        EXPECT_FLOAT_EQ(p.x, 10.0f);

    // The race start's reset gives them all back, sprites hidden.
    roost_reset();
    EXPECT_EQ(roost_active_count(), 0);
    EXPECT_EQ(roost_pool.free_list, &roost_pool.particles[0]);
    for (int i = 0; i < ROOST_POOL_SIZE; i++)
        EXPECT_EQ(sprite_of(&roost_pool.particles[i])->texture, 0u);
}

TEST(Roost, SpawnDressesTheSprite)
{
    RoostWorld w(test_field(6, 4.0f, [](int, int) { return 0.0f; }));
    RoostType t = dirt();
    t.r = 10, t.g = 20, t.b = 30, t.a = 40;
    float pos[3] = {1, 2, 3}, vel[3] = {0, 10, 0};
    ASSERT_EQ(roost_spawn(pos, vel, &t), 1);
    const Sprite *s = sprite_of(roost_pool.active);
    EXPECT_EQ(s->texture, 77u);
    EXPECT_FLOAT_EQ(s->size, 0.5f);
    EXPECT_FLOAT_EQ(s->x, 1.0f);
    EXPECT_FLOAT_EQ(s->y, 2.0f);
    EXPECT_FLOAT_EQ(s->z, 3.0f);
    EXPECT_EQ(s->r + s->g + s->b + s->a, 100);
}

TEST(Roost, RisingParticleSurvivesAHill)
{
    // A ridge 40 ft high along x = 128 (samples 32), level ground elsewhere.
    RoostWorld w(test_field(6, 4.0f, [](int i, int) { return i == 32 ? 40.0f : 0.0f; }));
    RoostType t = dirt();
    // Thrown up and across from inside the ridge: 35 ft up there, below
    // the ground until well past the crest.
    float pos[3] = {126, 5, 100}, vel[3] = {2, 48, 0};
    ASSERT_EQ(roost_spawn(pos, vel, &t), 1);
    RoostParticle *p = roost_pool.active;
    int ticks = 0;
    int below_while_rising = 0;
    while (p->vy >= 0.0f && ticks < 1000) {
        roost_update();
        ticks++;
        ASSERT_EQ(roost_active_count(), 1) << "removed while rising, tick " << ticks;
        below_while_rising += p->y < track_ground_height(p->x, p->z);
    }
    EXPECT_GT(below_while_rising, 10);
    // Now falling: gone at the first tick that ends below the ground.
    while (roost_active_count() == 1 && ticks < 2000) {
        float vy_before = p->vy;
        roost_update();
        ticks++;
        if (roost_active_count() == 0) {
            EXPECT_LT(p->vy, 0.0f);
            EXPECT_LT(p->y, track_ground_height(p->x, p->z));
            EXPECT_LT(vy_before, 0.0f);
        } else {
            EXPECT_TRUE(p->vy >= 0.0f || p->y >= track_ground_height(p->x, p->z));
        }
    }
    EXPECT_EQ(roost_active_count(), 0);
    EXPECT_EQ(sprite_of(p)->texture, 0u);
    EXPECT_EQ(roost_pool.free_list, p);
}

TEST(Roost, FadeOfMinusTwoReachesZeroInOneSecond)
{
    RoostWorld w(test_field(6, 4.0f, [](int, int) { return 0.0f; }));
    RoostType t = dirt();
    t.fade_a = -2;
    t.fade_r = 3;  // brightens and stops at 255
    t.r = 250;
    t.grow = 1.0f;
    float pos[3] = {100, 1, 100}, vel[3] = {0, 100, 0};
    ASSERT_EQ(roost_spawn(pos, vel, &t), 1);
    const Sprite *s = sprite_of(roost_pool.active);
    for (int tick = 1; tick <= 127; tick++)
        roost_update();
    EXPECT_EQ(s->a, 1);
    EXPECT_EQ(s->r, 255);
    roost_update();
    EXPECT_EQ(s->a, 0);
    EXPECT_NEAR(s->size, 1.5f, 1e-4);  // grew 1 ft in the second
    for (int tick = 0; tick < 10; tick++)
        roost_update();
    EXPECT_EQ(s->a, 0);
    EXPECT_EQ(roost_active_count(), 1);  // still in the air
}
