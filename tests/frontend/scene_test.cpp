// The scene's tables without a window: sprite keys and their clamp, the
// depth sort and the texture grouping with its look-ahead, the rider fade
// and drawing modes, and the flagger figures and gate lights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../bike/bike_test_world.h"
#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "core/util.h"
#include "frontend/bikedraw.h"
#include "frontend/scene.h"
#include "frontend/settings.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/standings.h"
#include "support/test_terrain.h"
#include "world/roost.h"
#include "world/sprites.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

// Texture ids by name: "t1" -> 1 and so on.
unsigned int numbered_texture(const char *name)
{
    return name && name[0] == 't' ? (unsigned int)atoi(name + 1) : 0;
}
const TrackAssetLoaders numbered_loaders = {numbered_texture, nullptr};

const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

class SpriteSort : public ::testing::Test {
protected:
    void SetUp() override
    {
        track_sprites_free();
        track_set_asset_loaders(&numbered_loaders);
        // The dirt-particle slots come first, hidden.
        for (int i = 0; i < ROOST_POOL_SIZE; i++)
            track_add_sprite(0, 0, 0, 1, 1, nullptr);
    }
    void TearDown() override
    {
        track_sprites_free();
        track_set_asset_loaders(nullptr);
    }
    int add(float x, float z, int texture, float size = 1.0f)
    {
        char name[16];
        snprintf(name, sizeof name, "t%d", texture);
        return track_add_sprite(x, 0, z, size, 1, name);
    }
    Sprite *sprite(int i)
    {
        return (Sprite *)util_array_at(&track_world.track_sprites, i);
    }
    std::vector<int> order()
    {
        std::vector<int> out;
        const int *o = (const int *)track_world.track_sprite_order.data;
        for (int i = 0; o[i] != -1; i++)
            out.push_back(o[i]);
        return out;
    }
};

}  // namespace

TEST(SpriteKey, FixedPointAndClamp)
{
    float b[3] = {0, 0, 1};
    struct Case {
        float z, e;
        int key;
    } cases[] = {
        {0.0f, 0.0f, 16777216},
        {1.0f, 0.0f, 16777216 + 1024},
        {-10.0f, 0.5f, 16777216 - 9728},
        {0.0004f, 0.0f, 16777216},        // below 1/1024 ft
        {-16384.0f, 0.0f, 0},
        {3e9f, 0.0f, 2147483647},          // beyond the int range: clamped
        {-3e9f, 0.0f, -2147483647 - 1},
        {NAN, 0.0f, 2147483647},           // never in front of the camera
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        float p[3] = {5.0f, 7.0f, c.z};
        EXPECT_EQ(scene_sprite_key(p, b, c.e), c.key);
    }
}

TEST_F(SpriteSort, FarToNearInFrontOnly)
{
    float P[3] = {0, 0, 0};
    int far = add(0, -20, 1), mid = add(3, -10, 2), near = add(-3, -5, 1);
    add(0, 5, 1);                       // behind the camera
    int hidden = add(0, -7, 1);
    sprite(hidden)->a = 0;              // no alpha: not drawn
    add(0, -8, 0);                      // no texture
    // A dirt particle sorts as if it were its width nearer: one just in
    // front of the plane but within its width is left out.
    Sprite *dirt = sprite(0);
    dirt->texture = 9;
    dirt->z = -0.5f;
    dirt->size = 1.0f;
    dirt->aspect = 1.0f;
    Sprite *dirt2 = sprite(1);
    dirt2->texture = 9;
    dirt2->z = -30.0f;
    dirt2->size = 2.0f;
    dirt2->aspect = 2.0f;
    EXPECT_EQ(scene_sort_sprites(P, IDENTITY), 4);
    EXPECT_EQ(order(), (std::vector<int>{1, far, mid, near}));
    EXPECT_EQ(sprite(1)->depth_key, (int)floorf((-30.0f + 4.0f) * 1024 + 16777216));
    // Keys compare unsigned in the sort: any order of insertion gives the
    // same result, and equal keys keep list order.
    int twin = add(9, -10, 3);
    scene_sort_sprites(P, IDENTITY);
    EXPECT_EQ(order(), (std::vector<int>{1, far, mid, twin, near}));
}

TEST_F(SpriteSort, GroupingWithinTheLookAhead)
{
    float P[3] = {0, 0, 0}, H[3] = {1, 0, 0};
    // Sprites far to near, spread out sideways so none overlaps another on
    // screen; the first and the (d+1)th share texture 1.
    for (int d : {7, 8}) {
        SCOPED_TRACE(d);
        track_sprites_free();
        for (int i = 0; i < ROOST_POOL_SIZE; i++)
            track_add_sprite(0, 0, 0, 1, 1, nullptr);
        std::vector<int> ids;
        for (int k = 0; k <= d; k++)
            ids.push_back(add(-40.0f + 10.0f * k, -100.0f + k, k == 0 || k == d ? 1 : 10 + k));
        scene_sort_sprites(P, IDENTITY);
        scene_group_sprites(P, H, 8);
        std::vector<int> got = order();
        if (d == 7) {
            EXPECT_EQ(got[1], ids[d]) << "pulled forward";
            EXPECT_EQ(got[2], ids[1]);
        } else {
            EXPECT_EQ(got, ids) << "beyond the look-ahead";
        }
        // A look-ahead of 1 leaves the depth order alone.
        scene_sort_sprites(P, IDENTITY);
        scene_group_sprites(P, H, 1);
        EXPECT_EQ(order(), ids);
    }
    // A sprite in between that overlaps the one to move blocks it.
    track_sprites_free();
    for (int i = 0; i < ROOST_POOL_SIZE; i++)
        track_add_sprite(0, 0, 0, 1, 1, nullptr);
    int a = add(-30, -100, 1), m = add(0, -99, 2, 6.0f), b = add(0, -98, 1);
    scene_sort_sprites(P, IDENTITY);
    scene_group_sprites(P, H, 8);
    EXPECT_EQ(order(), (std::vector<int>{a, m, b}));
}

namespace {

class RiderFades : public BikeWorldTest {
protected:
    BikeObject *bikes[5] = {};
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        float x[5] = {0, 4, 7.5f, 12, 3};
        int kinds[5] = {SLOT_LOCAL, SLOT_EXTERNAL, SLOT_EXTERNAL, SLOT_EXTERNAL, SLOT_ROBOT};
        for (int q = 0; q < 5; q++) {
            bikes[q] = bike_create("450sxf(2013)", q, "1", nullptr, nullptr, nullptr, nullptr);
            phys_bike_translate(bikes[q], x[q], 0, 0);
            race_bikes[q] = bikes[q];
            slot_kinds[q] = kinds[q];
        }
        settings_reset();
    }
    void TearDown() override
    {
        for (int q = 0; q < 5; q++) {
            race_bikes[q] = nullptr;
            slot_kinds[q] = SLOT_EXTERNAL;
            bike_free(bikes[q]);
        }
        race_net.online = 0;
        BikeWorldTest::TearDown();
    }
};

}  // namespace

TEST_F(RiderFades, GhostsFadeNearTheLocalRider)
{
    float fade[SCENE_SLOTS];
    int mode[SCENE_SLOTS], has[SCENE_SLOTS];
    scene_rider_fades(-1, fade, mode, has);
    EXPECT_FLOAT_EQ(fade[0], 1.0f);
    EXPECT_FLOAT_EQ(fade[1], 0.0f);
    EXPECT_NEAR(fade[2], 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(fade[3], 1.0f);
    EXPECT_FLOAT_EQ(fade[4], 1.0f);   // robots never fade
    EXPECT_EQ(has[4], 1);
    EXPECT_EQ(has[5], 0);
    for (int q = 0; q < SCENE_SLOTS; q++)
        EXPECT_EQ(mode[q], 0);

    race_settings.ghost_fade_distance.value = 0.0;
    scene_rider_fades(-1, fade, mode, has);
    for (int q = 1; q < 4; q++)
        EXPECT_FLOAT_EQ(fade[q], 1.0f) << q;

    // The on-bike camera's rider: the first-person body, or hidden.
    scene_rider_fades(0, fade, mode, has);
    EXPECT_EQ(mode[0], BIKEDRAW_FIRST_BODY);
    graphics_settings.hide_rider.current = 1;
    scene_rider_fades(0, fade, mode, has);
    EXPECT_EQ(mode[0], 1);
    EXPECT_EQ(mode[1], 0);
}

TEST_F(RiderFades, OnlineSilentRidersAreHidden)
{
    race_net.online = 1;
    race_net.server_slot = 0;
    phys_race.tick = 1000;
    for (int q = 0; q < SCENE_SLOTS; q++)
        race_net.last_state_tick[q] = 1000;
    race_net.last_state_tick[2] = 1000 - 128;   // silent for exactly 1 s
    race_net.last_state_tick[3] = 1000 - 127;
    float fade[SCENE_SLOTS];
    int mode[SCENE_SLOTS], has[SCENE_SLOTS];
    scene_rider_fades(-1, fade, mode, has);
    EXPECT_FLOAT_EQ(fade[1], 1.0f);   // no ghost fading online
    EXPECT_FLOAT_EQ(fade[2], 0.0f);
    EXPECT_FLOAT_EQ(fade[3], 1.0f);
    // Without a bike of its own the client fades nobody.
    race_net.server_slot = 160;
    scene_rider_fades(-1, fade, mode, has);
    EXPECT_FLOAT_EQ(fade[2], 1.0f);
    phys_race.tick = 0;
}

// A finished rider's bike meets no other: with either the local rider or
// the other one finished, the other fades near him as a ghost does,
// offline and online.
TEST_F(RiderFades, FinishedRidersFadeAsGhosts)
{
    float fade[SCENE_SLOTS];
    int mode[SCENE_SLOTS], has[SCENE_SLOTS];
    struct Case {
        const char *what;
        int online, finished_slot;
        float robot, near_remote, far_remote;   // fades of slots 4, 1 and 3
    };
    const Case cases[] = {
        {"offline, nobody finished", 0, -1, 1.0f, 0.0f, 1.0f},
        {"offline, the robot finished", 0, 4, 0.0f, 0.0f, 1.0f},
        {"offline, the local rider finished", 0, 0, 0.0f, 0.0f, 1.0f},
        {"online, nobody finished", 1, -1, 1.0f, 1.0f, 1.0f},
        {"online, a remote rider finished", 1, 1, 1.0f, 0.0f, 1.0f},
        {"online, the own rider finished", 1, 0, 1.0f, 0.0f, 1.0f},
    };
    phys_race.tick = 1000;
    for (int q = 0; q < SCENE_SLOTS; q++)
        race_net.last_state_tick[q] = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        race_net.online = c.online;
        race_net.server_slot = c.online ? 0 : 160;
        for (int q = 0; q < 5; q++)
            race_rider(bikes[q])->bike_finished = q == c.finished_slot;
        scene_rider_fades(-1, fade, mode, has);
        EXPECT_FLOAT_EQ(fade[0], 1.0f);
        EXPECT_FLOAT_EQ(fade[4], c.robot);
        EXPECT_FLOAT_EQ(fade[1], c.near_remote);
        EXPECT_FLOAT_EQ(fade[3], c.far_remote);
    }
    for (int q = 0; q < 5; q++)
        race_rider(bikes[q])->bike_finished = 0;
    phys_race.tick = 0;
}

namespace {

class Flaggers : public BikeWorldTest {
protected:
    TestField field = test_field(6, 2.0f, [](int, int) { return 3.0f; });
    Terrain *saved_terrain = nullptr;
    Checkpoint checkpoints[4] = {};
    int sequence[6] = {0, 1, 2 + AI_SWITCH_POINT_FLAG, 3, 1, 2};
    BikeObject *bike = nullptr;

    void SetUp() override
    {
        BikeWorldTest::SetUp();
        saved_terrain = track_world.active_terrain;
        track_world.active_terrain = field.get();
        track_sprites_free();
        track_set_asset_loaders(&numbered_loaders);
        track_world.track_timing.checkpoints = checkpoints;
        track_world.track_timing.checkpoint_count = 4;
        track_world.track_timing.lap_sequence = sequence;
        track_world.track_timing.first_lap_length = 3;
        track_world.track_timing.normal_lap_length = 3;
        track_world.track_flaggers.start_sprite = track_add_sprite(0, 0, 0, 5, 1, "t100");
        for (int k = 0; k < FLAGGER_START_TEXTURES; k++)
            track_world.track_flaggers.start_textures[k] = 100 + k;
        track_world.track_flaggers.walk_from = FlaggerPoint{10, 1, 10};
        track_world.track_flaggers.walk_to = FlaggerPoint{20, 1, 30};
        track_world.track_flaggers.walk_seconds = 1.0f;
        track_world.track_flaggers.board_sprite = track_add_sprite(0, 0, 0, 5, 1, "t200");
        for (int k = 0; k < FLAGGER_BOARD_TEXTURES; k++)
            track_world.track_flaggers.board_textures[k] = 200 + k;
        GateFlagger g = {track_add_sprite(0, 0, 0, 5, 1, "t300"), 300, 301, {-1, 2, -1, -1}};
        util_array_append(&track_world.gate_flaggers, &g);
        race_state.start_sequence_tick = 640;
        race_state.halfway_lap = 2;
        race_state.final_lap = 4;
        bike = bike_create("450sxf(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        race_bikes[0] = bike;
        slot_kinds[0] = SLOT_ROBOT;
        standings[0] = StandingEntry{0, 0, 0};
        standings_count = 1;
    }
    void TearDown() override
    {
        standings_count = 0;
        race_bikes[0] = nullptr;
        slot_kinds[0] = SLOT_EXTERNAL;
        bike_free(bike);
        memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
        track_world.track_flaggers.start_sprite = track_world.track_flaggers.board_sprite = -1;
        track_sprites_free();
        track_set_asset_loaders(nullptr);
        track_world.active_terrain = saved_terrain;
        phys_race.tick = 0;
        BikeWorldTest::TearDown();
    }
    Sprite *sprite(int i)
    {
        return (Sprite *)util_array_at(&track_world.track_sprites, i);
    }
};

}  // namespace

TEST_F(Flaggers, StartFlaggerWalksOnTime)
{
    Sprite *s = sprite(track_world.track_flaggers.start_sprite);
    struct Case {
        float seconds;
        int texture;
        float x;
    } cases[] = {{0.0f, 100, 10}, {5.05f, 100, 10}, {5.2f, 101, 10}, {5.5f, 102, 10},
                 {6.5f, 103, 15},  {7.0f, 104, 20},  {9.0f, 104, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        phys_race.tick = (int)lrintf(c.seconds * 128);
        scene_update_flaggers();
        EXPECT_EQ(s->texture, (unsigned int)c.texture);
        EXPECT_NEAR(s->x, c.x, 1e-4f);
        EXPECT_NEAR(s->y, 4.0f, 1e-4f);   // 1 ft above the ground at 3 ft
    }
}

TEST_F(Flaggers, LapBoardAndGateLights)
{
    Sprite *board = sprite(track_world.track_flaggers.board_sprite);
    Sprite *gate = sprite(((GateFlagger *)track_world.gate_flaggers.data)->sprite);
    struct Case {
        int gates;
        unsigned int board;
    } cases[] = {{0, 200}, {2, 200}, {5, 201}, {8, 202}, {11, 203}, {40, 203}};
    for (const Case &c : cases) {
        standings[0].gates = c.gates;
        scene_update_flaggers();
        EXPECT_EQ(board->texture, c.board) << c.gates;
    }
    // A fallen rider heading for checkpoint 2 lights its flagger, which
    // turns idle again once he is up.
    standings[0].gates = 2;
    bike->down_mark = 1;
    scene_update_flaggers();
    EXPECT_EQ(checkpoints[2].lit, 1);
    EXPECT_EQ(gate->texture, 301u);
    standings[0].gates = 5;   // normal lap entry 2: checkpoint 2 again
    scene_update_flaggers();
    EXPECT_EQ(gate->texture, 301u);
    standings[0].gates = 6;   // wraps to checkpoint 3
    scene_update_flaggers();
    EXPECT_EQ(checkpoints[2].lit, 0);
    EXPECT_EQ(checkpoints[3].lit, 1);
    EXPECT_EQ(gate->texture, 300u);
    bike->down_mark = 0;
    standings[0].gates = 2;
    scene_update_flaggers();
    EXPECT_EQ(gate->texture, 300u);

    // Without timing nothing changes.
    track_world.track_timing.first_lap_length = track_world.track_timing.normal_lap_length = 0;
    gate->texture = 77;
    phys_race.tick = 9000;
    scene_update_flaggers();
    EXPECT_EQ(gate->texture, 77u);
}
