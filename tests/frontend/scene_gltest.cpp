// The 3D frame on the sample track, drawn for real and read back: sky,
// terrain, objects and bikes from the chase camera; the clear colour
// without a sky box under "--fugly"; no rider in the hidden first-person
// mode; drawing that leaves the simulation bit for bit as it was; far
// ground-texture skips; and copy-method tiles in a window smaller than a
// tile.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/ui.h"
#include "core/util.h"
#include "core/view_camera.h"
#include "frontend/bikedraw.h"
#include "frontend/camera.h"
#include "frontend/scene.h"
#include "frontend/settings.h"
#include "race/ai_drive.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_window.h"
#include "platform/qwil_window_internal.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/gl_harness.h"
#include "support/race_harness.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/timing.h"
#include "world/track_state.h"

namespace {

const float CLEAR[3] = {0.196078f, 0.6f, 0.8f};

int pass_vertices[SCENE_PASS_DONE + 1];
void note_pass(int pass)
{
    pass_vertices[pass] = model_vertices_drawn;
}

struct Pixel {
    int r, g, b;
};

class SceneGl : public ::testing::Test {
protected:
    RuntimeSettings saved_settings = runtime_settings;
    void SetUp() override
    {
        ASSERT_TRUE(race_harness_open("rabbithill"));
        static int shaders = -1;
        if (shaders < 0) {
            ASSERT_NE(gl_harness_begin_frame(), nullptr);
            shaders = gl_caps.arb_fragment_shader && gl_texture_units >= 4 ? shader_init() : 0;
            gl_harness_end_frame();
        }
        runtime_settings.shaders_on = shaders;
        window_width = GL_HARNESS_WIDTH;
        window_height = GL_HARNESS_HEIGHT;
        int lineup[RACE_SLOTS] = {};
        lineup[0] = LINEUP_HUMAN;
        for (int q = 1; q < 6; q++)
            lineup[q] = LINEUP_ROBOT;
        race_harness_start(lineup, 0, 2);
        race_harness_run(200, nullptr, nullptr);
        race_state.viewed_slot = 0;
    }
    void TearDown() override
    {
        cam_set_renderer(nullptr);
        scene_set_pass_marker(nullptr);
        runtime_settings = saved_settings;
        race_harness_close();
    }

    // Draws one frame of the view and returns it (RGB rows bottom-up).
    std::vector<unsigned char> frame(int view)
    {
        std::vector<unsigned char> px;
        if (!gl_harness_begin_frame())
            return px;
        glClearColor(CLEAR[0], CLEAR[1], CLEAR[2], 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_CULL_FACE);
        cam_render_view(view);
        px = gl_harness_read_rgba(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        gl_harness_end_frame();
        return px;
    }
    static Pixel at(const std::vector<unsigned char> &px, int x, int y)
    {
        const unsigned char *p = &px[((size_t)y * GL_HARNESS_WIDTH + x) * 4];
        return Pixel{p[0], p[1], p[2]};
    }
    static bool is_clear(Pixel p)
    {
        return std::abs(p.r - (int)lrintf(CLEAR[0] * 255)) <= 1 &&
               std::abs(p.g - (int)lrintf(CLEAR[1] * 255)) <= 1 &&
               std::abs(p.b - (int)lrintf(CLEAR[2] * 255)) <= 1;
    }
};

// The scene without any bike (the camera already placed).
void render_without_bikes(const float p[3], const float r[9], float fov, int slot)
{
    BikeObject *saved[RACE_SLOTS];
    memcpy(saved, race_bikes, sizeof saved);
    memset(race_bikes, 0, sizeof race_bikes);
    scene_render(p, r, fov, slot);
    memcpy(race_bikes, saved, sizeof saved);
}

struct BodyBits {
    std::vector<unsigned char> bytes;
};
BodyBits body_bits(void)
{
    BodyBits b;
    for (int q = 0; q < RACE_SLOTS; q++) {
        if (!race_bikes[q])
            continue;
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            dBodyID body = race_bikes[q]->bodies[i];
            const dReal *parts[5] = {dBodyGetPosition(body), dBodyGetRotation(body),
                                     dBodyGetQuaternion(body), dBodyGetLinearVel(body),
                                     dBodyGetAngularVel(body)};
            int sizes[5] = {3, 12, 4, 3, 3};
            for (int k = 0; k < 5; k++) {
                const unsigned char *c = (const unsigned char *)parts[k];
                b.bytes.insert(b.bytes.end(), c, c + sizes[k] * sizeof(dReal));
            }
        }
    }
    return b;
}

// A window of its own, 100 x 96, with a frame begun on it and the GL
// entry points probed; null after recording a failure.
QwilWindow *small_window(void)
{
    QwilWindow *window = qwil_gl_open("Kestrow small", 100, 96, 24, 0, 16, 8, 0);
    if (!window) {
        ADD_FAILURE() << "no small window";
        return nullptr;
    }
    gl_harness_pin_driver();
    if (!gl_harness_wait_frame(window)) {
        ADD_FAILURE() << "the small window never gave a frame";
        qwil_gl_close(window);
        return nullptr;
    }
    gfx_init_extensions();
    return window;
}

}  // namespace

TEST_F(SceneGl, ChaseFrameShowsSkyTerrainObjectsAndBikes)
{
    scene_set_pass_marker(note_pass);
    std::vector<unsigned char> with = frame(VIEW_CHASE);
    ASSERT_FALSE(with.empty());
    int rider_vertices = pass_vertices[SCENE_PASS_OBJECTS] - pass_vertices[SCENE_PASS_RIDERS];
    int object_vertices = pass_vertices[SCENE_PASS_SPRITES] - pass_vertices[SCENE_PASS_OBJECTS];
    EXPECT_GT(rider_vertices, 0);
    EXPECT_GT(object_vertices, 0);
    EXPECT_GT(track_world.active_terrain->ground_polys, 0);
    EXPECT_GT(gl_caps.gfx_texture_changes, 0);
    // The camera recorded for the engine sound and model detail.
    const dReal *v = dBodyGetLinearVel(race_bikes[0]->bodies[BIKE_BODY_FRAME]);
    EXPECT_FLOAT_EQ(view_camera.velocity[0], (float)v[0]);
    EXPECT_FLOAT_EQ(track_world.active_terrain->camera_pos[1], view_camera.position[1]);
    EXPECT_EQ(track_run.track_flare_view.width, GL_HARNESS_WIDTH);

    // Sky at the top of the picture, ground at the bottom, neither the
    // clear colour.
    int sky = 0, ground = 0;
    for (int x = 0; x < GL_HARNESS_WIDTH; x += 16) {
        sky += !is_clear(at(with, x, GL_HARNESS_HEIGHT - 2));
        ground += !is_clear(at(with, x, 2));
    }
    EXPECT_EQ(sky, GL_HARNESS_WIDTH / 16);
    EXPECT_EQ(ground, GL_HARNESS_WIDTH / 16);

    // The viewed bike stands in the middle: the same frame without bikes
    // differs there.
    cam_set_renderer(render_without_bikes);
    std::vector<unsigned char> without = frame(VIEW_CHASE);
    ASSERT_FALSE(without.empty());
    int changed = 0;
    for (int y = GL_HARNESS_HEIGHT / 2 - 60; y < GL_HARNESS_HEIGHT / 2 + 60; y++)
        for (int x = GL_HARNESS_WIDTH / 2 - 60; x < GL_HARNESS_WIDTH / 2 + 60; x++) {
            Pixel a = at(with, x, y), b = at(without, x, y);
            changed += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_GT(changed, 400);
}

TEST_F(SceneGl, TheSkyHasNoHoles)
{
    // Looking up into the corners of the sky box, near the far plane.
    float eye[3] = {256, 60, 256};
    for (float yaw : {0.785f, 2.356f, -0.785f, -2.356f}) {
        SCOPED_TRACE(yaw);
        cameras.free_camera = FreeCamera{0, 0, 0, 0.9f, yaw, {eye[0], eye[1], eye[2]}};
        std::vector<unsigned char> px = frame(VIEW_FREE);
        ASSERT_FALSE(px.empty());
        int holes = 0;
        for (int y = 0; y < GL_HARNESS_HEIGHT; y += 4)
            for (int x = 0; x < GL_HARNESS_WIDTH; x += 4)
                holes += is_clear(at(px, x, y));
        EXPECT_EQ(holes, 0);
    }
}

TEST_F(SceneGl, BeyondTheFieldNoEarlierPictureShowsBelowTheHorizon)
{
    // Out past the field's edge, looking down and away from it: below the
    // horizon neither the sky box nor the terrain draws anything. What the
    // buffer held before the frame (magenta here, another camera's view in
    // the game) must not show through.
    const float E = track_world.active_terrain->extent;
    cameras.free_camera = FreeCamera{0, 0, 0, -0.4f, 1.5708f, {E + 80.0f, 80.0f, E / 2}};
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    glClearColor(1.0f, 0.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(CLEAR[0], CLEAR[1], CLEAR[2], 0.0f);
    glEnable(GL_CULL_FACE);
    cam_render_view(VIEW_FREE);
    std::vector<unsigned char> px = gl_harness_read_rgba(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
    gl_harness_end_frame();
    int left = 0;
    for (int y = 0; y < GL_HARNESS_HEIGHT; y += 2)
        for (int x = 0; x < GL_HARNESS_WIDTH; x += 2) {
            Pixel p = at(px, x, y);
            left += p.r == 255 && p.g == 0 && p.b == 255;
        }
    EXPECT_EQ(left, 0);
}

TEST_F(SceneGl, FuglyStartsFromTheClearColour)
{
    runtime_settings.fugly = 1;
    std::vector<unsigned char> px = frame(VIEW_CHASE);
    ASSERT_FALSE(px.empty());
    for (int x = 0; x < GL_HARNESS_WIDTH; x += 16)
        EXPECT_TRUE(is_clear(at(px, x, GL_HARNESS_HEIGHT - 2))) << x;
    EXPECT_GT(track_world.active_terrain->ground_polys, 0);
}

TEST_F(SceneGl, HiddenFirstPersonDrawsNoRider)
{
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    BikeObject *bike = race_bikes[0];
    // Only the rider's own models left on the bike.
    BikeObject saved = *bike;
    bike->frame_model = bike->fork_upper_model = bike->fork_lower_model = nullptr;
    bike->swingarm_model = bike->front_wheel_model = bike->rear_wheel_model = nullptr;
    bike->front_plate_model = bike->side_plates_model = nullptr;
    ASSERT_NE(bike->body_model, nullptr);
    ASSERT_NE(bike->body_fp_model, nullptr);
    ASSERT_NE(bike->head_model, nullptr);
    // Seen from close by, at full detail.
    const dReal *at = dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]);
    float eye[3] = {(float)at[0], (float)at[1] + 3.0f, (float)at[2] + 6.0f};
    ViewCamera saved_camera = view_camera;
    for (int k = 0; k < 3; k++)
        view_camera.position[k] = eye[k];
    int drawn[3];
    for (int mode = 0; mode < 3; mode++) {
        model_vertices_drawn = 0;
        bikedraw_bike_and_rider(bike, mode, eye);
        drawn[mode] = model_vertices_drawn;
    }
    EXPECT_EQ(drawn[BIKEDRAW_FIRST_HIDDEN], 0);
    EXPECT_GT(drawn[BIKEDRAW_FIRST_BODY], 0);
    EXPECT_GT(drawn[BIKEDRAW_OUTSIDE], drawn[BIKEDRAW_FIRST_BODY]);
    *bike = saved;
    view_camera = saved_camera;

    // With the whole bike: the on-bike view with the rider hidden draws
    // fewer vertices for the viewed bike than the chase view.
    gl_harness_end_frame();
    graphics_settings.hide_rider.current = 1;
    scene_set_pass_marker(note_pass);
    frame(VIEW_ONBOARD);
    int onboard = pass_vertices[SCENE_PASS_OBJECTS] - pass_vertices[SCENE_PASS_RIDERS];
    frame(VIEW_CHASE);
    int chase = pass_vertices[SCENE_PASS_OBJECTS] - pass_vertices[SCENE_PASS_RIDERS];
    EXPECT_LT(onboard, chase);
    graphics_settings.hide_rider.current = 0;
}

TEST_F(SceneGl, DrawingLeavesTheBodiesBitForBit)
{
    // A rider leaning onto the bars is drawn pitched back.
    BikeObject *bike = race_bikes[0];
    dMatrix3 m;
    dRFromAxisAndAngle(m, 1, 0, 0, -1.0);
    dBodySetRotation(bike->bodies[BIKE_BODY_RIDER], m);
    dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 3, -1, -20);
    BodyTransform drawn;
    bikedraw_rider_transform(bike, &drawn);
    float body[9];
    phys_rotation_to_float(body, dBodyGetRotation(bike->bodies[BIKE_BODY_RIDER]));
    ASSERT_NE(memcmp(body, drawn.rotation, sizeof body), 0) << "the rider must be drawn pitched back";

    BodyBits before = body_bits();
    for (int view : {VIEW_CHASE, VIEW_ONBOARD, VIEW_FREE})
        ASSERT_FALSE(frame(view).empty());
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    float eye[3] = {0, 10, 0};
    for (int mode = 0; mode < 3; mode++)
        bikedraw_bike_and_rider(bike, mode, eye);
    gl_harness_end_frame();
    BodyBits after = body_bits();
    ASSERT_EQ(before.bytes.size(), after.bytes.size());
    EXPECT_EQ(memcmp(before.bytes.data(), after.bytes.data(), before.bytes.size()), 0);
}

TEST_F(SceneGl, RacesDrawnAndUndrawnStayIdentical)
{
    int lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_HUMAN;
    for (int q = 1; q < 4; q++)
        lineup[q] = LINEUP_ROBOT;
    std::vector<uint8_t> runs[2];
    for (int drawn = 0; drawn < 2; drawn++) {
        race_harness_start(lineup, 0, 2);
        for (int t = 0; t < 256; t++) {
            race_harness_run(1, race_harness_gate_pilot, nullptr);
            if (drawn && t % 16 == 0) {
                ASSERT_FALSE(frame(t % 32 ? VIEW_CHASE : VIEW_ONBOARD).empty());
            }
        }
        runs[drawn] = race_harness_states();
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(SceneGl, FarGroundTextureSkipsStayInsideTheRing)
{
    for (int skip : {6, 7, 10}) {
        SCOPED_TRACE(skip);
        runtime_settings.ground_texture_skip = skip;
        for (int f = 0; f < 3; f++) {
            std::vector<unsigned char> px = frame(VIEW_CHASE);
            ASSERT_FALSE(px.empty());
            EXPECT_FALSE(is_clear(at(px, GL_HARNESS_WIDTH / 2, 2)));
        }
    }
}

TEST(GroundCopyFallback, SmallWindowTilesMatchTheSubImageMethod)
{
    // A window of its own, smaller than a 128-texel tile.
    QwilWindow *window = small_window();
    ASSERT_NE(window, nullptr);
    runtime_settings.ground_texture_size = 128;
    int saved_w = window_width, saved_h = window_height;
    window_width = 100;
    window_height = 96;
    std::vector<unsigned char> tiles[2];
    int methods[2] = {TERRAIN_RENDER_TEXSUBIMAGE, TERRAIN_RENDER_COPYTEXSUBIMAGE};
    for (int k = 0; k < 2; k++) {
        std::unique_ptr<Terrain> t(new Terrain());
        track_read_lighting("@rabbithill/lighting");
        ASSERT_EQ(terrain_load(t.get(), "@rabbithill", methods[k]), 1);
        ASSERT_EQ(t->render_method, methods[k]);
        ASSERT_EQ(t->tile_size, 128);
        unsigned int id = t->near_tiles[1][0][0];
        // A tile over the start straight, with its dirt and hardpack.
        terrain_compose_tile(t.get(), id, 48, 40, 2);
        // The copy-method tile came from the CPU composition: the tile
        // kinds' CPU images were fetched for it.
        if (methods[k] == TERRAIN_RENDER_COPYTEXSUBIMAGE) {
            EXPECT_NE(t->tile_pixels[terrain_tile_at(t.get(), 200, 166)], nullptr);
        }
        std::vector<unsigned char> px((size_t)128 * 128 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        tiles[k] = px;
        terrain_free(t.get());
    }
    track_flares_free();
    EXPECT_EQ(tiles[0], tiles[1]);
    // And the tile is real ground, not an empty buffer.
    int lit = 0;
    for (unsigned char c : tiles[0])
        lit += c > 16;
    EXPECT_GT(lit, 128 * 128);
    window_width = saved_w;
    window_height = saved_h;
    qwil_gl_end_frame(window);
    qwil_gl_close(window);
}

TEST_F(SceneGl, SuperDebugDrawsRobotLinesAndMarkers)
{
    // A learned line and the viewed bike's own robot line, both running
    // through the middle of the picture just ahead of the bike.
    ASSERT_NE(track_world.track_timing.line_pool, nullptr);
    ASSERT_GT(track_world.track_timing.first_lap_switch_points, 0);
    const dReal *p = dBodyGetPosition(race_bikes[0]->bodies[BIKE_BODY_FRAME]);
    LineSlot *slot = &track_world.track_timing.line_pool[0];
    free(slot->points);
    slot->point_count = 64;
    slot->points = (LineSample *)calloc(64, sizeof(LineSample));
    for (int i = 0; i < 64; i++) {
        LineSample s = {(float)p[0] - 8.0f + 0.25f * i, (float)p[1] + 3.0f, (float)p[2] - 4.0f,
                        i % 2 ? -1.0f : 1.0f, 0.0f};
        slot->points[i] = s;
        util_array_append(&ai_rider(race_bikes[0])->robot_line, &s);
    }
    ai_rider(race_bikes[0])->robot_line_index = 5;
    race_bikes[0]->own_line = &ai_rider(race_bikes[0])->robot_line;
    race_bikes[0]->own_line_index = &ai_rider(race_bikes[0])->robot_line_index;
    std::vector<unsigned char> plain = frame(VIEW_CHASE);
    runtime_settings.verbose = 2;
    std::vector<unsigned char> debug = frame(VIEW_CHASE);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(debug.empty());
    int changed = 0;
    for (int y = 0; y < GL_HARNESS_HEIGHT; y++)
        for (int x = 0; x < GL_HARNESS_WIDTH; x++) {
            Pixel a = at(plain, x, y), b = at(debug, x, y);
            changed += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_GT(changed, 100);
}

TEST(GroundCopyFallback, SmallWindowWithTerrainShadersComposesAllThreeTiles)
{
    QwilWindow *window = small_window();
    ASSERT_NE(window, nullptr);
    runtime_settings.ground_texture_size = 128;
    runtime_settings.terrain_shaders = 1;
    window_width = 100;
    window_height = 96;
    std::unique_ptr<Terrain> t(new Terrain());
    track_read_lighting("@rabbithill/lighting");
    track_world.track_lighting.dynamic_lighting = 1;
    ASSERT_EQ(terrain_load(t.get(), "@rabbithill", TERRAIN_RENDER_COPYTEXSUBIMAGE), 1);
    ASSERT_EQ(t->terrain_shaders, 1);
    ASSERT_NE(t->normal_shadow, nullptr);
    // The per-frame update composes the ring slots around the camera, each
    // with its colour, normal and specular texture.
    t->camera_pos[0] = 200.0f;
    t->camera_pos[2] = 166.0f;
    for (int f = 0; f < 120; f++)
        terrain_update_tiles(t.get());
    auto read = [](unsigned int id) {
        std::vector<unsigned char> px((size_t)128 * 128 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    };
    int S = t->grid_size;
    int sx = terrain_ring_window_start(t.get(), 0, t->ring_origin_x);
    int sz = terrain_ring_window_start(t.get(), 0, t->ring_origin_z);
    int checked = 0;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            if (!t->near_ready[0][r][c])
                continue;
            SCOPED_TRACE(r * 4 + c);
            std::vector<unsigned char> spec = read(t->near_spec_tiles[0][r][c]);
            int plain = 0;
            for (size_t k = 0; k < spec.size(); k += 3)
                plain += spec[k] == 0 && spec[k + 1] == 255 && spec[k + 2] == 255;
            EXPECT_EQ(plain, 128 * 128);
            // The normal tile's first texel is the map's grid sample at the
            // tile's corner.
            std::vector<unsigned char> normal = read(t->near_normal_tiles[0][r][c]);
            int gx = 2 * (c + sx), gz = 2 * (r + sz);
            const unsigned char *want = t->normal_shadow + ((size_t)gx + (size_t)S * gz) * 3;
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(normal[k], want[k]) << k;
            checked++;
        }
    EXPECT_EQ(checked, 16);
    terrain_free(t.get());
    track_flares_free();
    qwil_gl_end_frame(window);
    qwil_gl_close(window);
}
