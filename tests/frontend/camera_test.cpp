// The cameras without a window: the matrices, the look-at frame, the chase
// camera's blend by speed and its guards, the free camera's floor, the
// keyframe list, the view cycle and the race start's placement hook.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../bike/bike_test_world.h"
#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "core/view_camera.h"
#include "frontend/camera.h"
#include "frontend/settings.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "support/test_terrain.h"
#include "world/track_state.h"

namespace {

// What the renderer hook was last given, with a count of the calls. The slot starts at -2, a value
// no test expects, so a missing call cannot pass for slot 0 or for the -1 of a view outside the
// bike.
struct Shot {
    int calls = 0;
    float position[3] = {0, 0, 0};
    float rotation[9] = {0};
    float fov = 0;
    int slot = -2;
};
Shot shot;

// Stands in for the renderer and copies both arrays, so the tests can still read them after the
// camera call has returned.
void capture(const float p[3], const float r[9], float fov, int slot)
{
    shot.calls++;
    memcpy(shot.position, p, sizeof shot.position);
    memcpy(shot.rotation, r, sizeof shot.rotation);
    shot.fov = fov;
    shot.slot = slot;
}

// Takes the dot product of each pair of columns: 1 for a column with itself, 0 for two different
// ones. The matrix is stored by rows, so column a is m[a], m[3 + a], m[6 + a]. A mirrored frame
// would pass as well.
void expect_orthonormal(const float m[9])
{
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            float d = m[a] * m[b] + m[3 + a] * m[3 + b] + m[6 + a] * m[6 + b];
            EXPECT_NEAR(d, a == b ? 1.0f : 0.0f, 1e-5f) << a << "," << b;
        }
}

// The direction the camera looks in (minus the third column).
void look(const float m[9], float out[3])
{
    // The identity matrix has (0, 0, 1) as its third column, so it looks along (0, 0, -1).
    out[0] = -m[2];
    out[1] = -m[5];
    out[2] = -m[8];
}

// Puts one local bike on flat ground in slot 0 and sends the camera's output to capture(). The
// base fixture comes up before the bike and goes down after it. The cameras global and
// phys_race.tick are not reset here, so tests that change them must set what they need.
class CameraTest : public BikeWorldTest {
protected:
    TestField field = test_field(6, 2.0f, [](int, int) { return 0.0f; });
    Terrain *saved_terrain = nullptr;
    BikeObject *bike = nullptr;

    void SetUp() override
    {
        BikeWorldTest::SetUp();
        saved_terrain = track_world.active_terrain;
        track_world.active_terrain = field.get();
        cam_set_renderer(capture);
        shot = Shot();
        bike = bike_create("450sxf(2013)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        race_bikes[0] = bike;
        slot_kinds[0] = SLOT_LOCAL;
        race_state.viewed_slot = 0;
        // Some tests change the field of view, the rigid camera or the on-bike settings without
        // undoing it; this gives the next test the defaults again.
        settings_reset();
        phys_bike_translate(bike, 64.0f, 0.0f, 64.0f);
    }
    void TearDown() override
    {
        // The slot lets go of the bike before it is freed, so the race table never holds a
        // dangling pointer.
        race_bikes[0] = nullptr;
        slot_kinds[0] = SLOT_EXTERNAL;
        bike_free(bike);
        cam_set_renderer(nullptr);
        cam_keyframes_free();
        track_world.active_terrain = saved_terrain;
        BikeWorldTest::TearDown();
    }
    // Gives each body of the bike the same velocity, so the frame and the rider agree whichever of
    // them a camera reads.
    void set_velocity(float vx, float vz)
    {
        for (int i = 0; i < BIKE_BODY_COUNT; i++)
            dBodySetLinearVel(bike->bodies[i], vx, 0, vz);
    }
    // The point the chase camera aims at, 2.52 up and 0.52 back in the frame body's own axes. It
    // turns with the frame, so it must be worked out again after the bike's pose changes.
    void target(float out[3])
    {
        dVector3 t;
        dBodyGetRelPointPos(phys_bike_get_frame_body(bike), 0, 2.52, 0.52, t);
        phys_vec_to_float(out, t);
    }
};

}  // namespace

TEST(CameraMatrices, AnglesAndQuaternions)
{
    struct Case {
        float pitch, yaw;
    } cases[] = {{0, 0}, {0, 1.5707963f}, {0.5f, -2.0f}, {-1.2f, 3.0f}, {1.5707963f, 0.3f}};
    // Yaw 0 looks along +z and a quarter turn looks along +x. In the last case the camera looks
    // straight up, where the direction no longer shows the yaw, yet the frame must stay
    // orthonormal and level.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pitch);
        float m[9];
        cam_matrix_from_angles(m, c.pitch, c.yaw);
        expect_orthonormal(m);
        float d[3];
        look(m, d);
        EXPECT_NEAR(d[0], cosf(c.pitch) * sinf(c.yaw), 1e-6f);
        EXPECT_NEAR(d[1], sinf(c.pitch), 1e-6f);
        EXPECT_NEAR(d[2], cosf(c.pitch) * cosf(c.yaw), 1e-6f);
        // No roll: the right axis stays level.
        EXPECT_NEAR(m[3], 0.0f, 1e-7f);
    }
    float q[9];
    // The scalar part comes first, so (1, 0, 0, 0) is no turn at all. The diagonal lies at indexes
    // 0, 4 and 8, hence the test on k % 4.
    cam_quat_to_matrix(q, 1, 0, 0, 0);
    for (int k = 0; k < 9; k++)
        EXPECT_FLOAT_EQ(q[k], k % 4 == 0 ? 1.0f : 0.0f);
    // A quarter turn about y takes x to -z.
    float s = sqrtf(0.5f);
    cam_quat_to_matrix(q, s, 0, s, 0);
    // The first column is where x goes and the third is where z goes: x ends at -z (row three,
    // index 6) and z at +x (row one, index 2).
    EXPECT_NEAR(q[6], -1.0f, 1e-6f);
    EXPECT_NEAR(q[2], 1.0f, 1e-6f);
}

TEST(CameraLookAt, FrameAndVerticalGuard)
{
    cam_set_renderer(capture);
    float eye[3] = {10, 20, 30}, target[3] = {13, 16, 30};
    // A leftover speed that the look-at camera must clear, since its eye is placed and does not
    // move with a bike.
    view_camera.velocity[0] = 5;
    cam_render_look_at(eye, target);
    ASSERT_EQ(shot.calls, 1);
    expect_orthonormal(shot.rotation);
    float d[3];
    look(shot.rotation, d);
    // From eye to target is (3, -4, 0), of length 5, so the unit direction is (0.6, -0.8, 0).
    EXPECT_NEAR(d[0], 0.6f, 1e-6f);
    EXPECT_NEAR(d[1], -0.8f, 1e-6f);
    EXPECT_NEAR(d[2], 0.0f, 1e-6f);
    EXPECT_EQ(view_camera.velocity[0], 0.0f);
    EXPECT_EQ(shot.slot, -1);
    float right_before[3] = {shot.rotation[0], shot.rotation[3], shot.rotation[6]};

    // Straight above: no horizontal direction, the right axis is kept.
    float above[3] = {13, 40, 30};
    // Depends on the call before it: the right axis kept here is the one that call left behind.
    cam_render_look_at(above, target);
    for (float v : shot.rotation)
        EXPECT_TRUE(std::isfinite(v));
    expect_orthonormal(shot.rotation);
    look(shot.rotation, d);
    EXPECT_NEAR(d[1], -1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(shot.rotation[0], right_before[0]);
    EXPECT_FLOAT_EQ(shot.rotation[6], right_before[2]);
    // The eye on the target itself gives a finite frame too.
    cam_render_look_at(target, target);
    for (float v : shot.rotation)
        EXPECT_TRUE(std::isfinite(v));
    cam_set_renderer(nullptr);
}

TEST_F(CameraTest, ChaseBlendsFromBehindToTheDirectionOfTravel)
{
    // The bike faces -z; it rolls sideways along +x at each speed.
    struct Case {
        // The blend is 0 at speed 8, half at 20 and whole at 30. The velocity enters it at full
        // length, so at 20 the direction is (10, -0.5) and already almost sideways: the eye is
        // 9.99 off along x and 0.5 along z.
        float speed;
        float dir_x, dir_z;  // expected horizontal direction from eye to target
    } cases[] = {
        {0.0f, 0.0f, -1.0f},
        {8.0f, 0.0f, -1.0f},
        {20.0f, 10.0f, -0.5f},   // k = 0.5: D = (0, -1) + ((20, 0) - (0, -1)) / 2
        {30.0f, 1.0f, 0.0f},
        {45.0f, 1.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        set_velocity(c.speed, 0.0f);
        game_chase_camera();
        float T[3];
        target(T);
        float dx = T[0] - shot.position[0], dz = T[2] - shot.position[2];
        // The directions in the table are not unit vectors, so they are scaled here to the
        // camera's horizontal distance of 10.
        float len = sqrtf(c.dir_x * c.dir_x + c.dir_z * c.dir_z);
        EXPECT_NEAR(dx, 10.0f * c.dir_x / len, 1e-3f);
        EXPECT_NEAR(dz, 10.0f * c.dir_z / len, 1e-3f);
        EXPECT_NEAR(shot.position[1], T[1] + 5.0f, 1e-4f);
        const dReal *v = dBodyGetLinearVel(phys_bike_get_frame_body(bike));
        EXPECT_FLOAT_EQ(view_camera.velocity[0], (float)v[0]);
    }
    // A rigid camera stays behind the frame at any speed.
    graphics_settings.rigid_camera.current = 1;
    // At this speed the ordinary chase camera would be fully at the side, so an eye still straight
    // behind, at +z, shows that the setting is obeyed.
    set_velocity(45.0f, 0.0f);
    game_chase_camera();
    float T[3];
    target(T);
    EXPECT_NEAR(shot.position[0], T[0], 1e-3f);
    EXPECT_NEAR(shot.position[2] - T[2], 10.0f, 1e-3f);
}

TEST_F(CameraTest, ChaseWithTheFrameOnEndKeepsItsSide)
{
    // A level frame comes first, to give the camera a horizontal direction that it can fall back
    // on.
    set_velocity(0.0f, 0.0f);
    game_chase_camera();
    float T[3];
    target(T);
    float before[2] = {shot.position[0] - T[0], shot.position[2] - T[2]};
    // Frame pitched nose up by 90 degrees: its back axis points straight
    // up, so neither the frame nor the still bike gives a direction.
    dMatrix3 r;
    // A quarter turn about x leaves the frame's long axis with no horizontal part, the case that
    // would otherwise divide by a length of 0.
    dRFromAxisAndAngle(r, 1, 0, 0, M_PI / 2);
    dBodySetRotation(phys_bike_get_frame_body(bike), r);
    game_chase_camera();
    target(T);
    for (float v : shot.position)
        EXPECT_TRUE(std::isfinite(v));
    for (float v : shot.rotation)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(shot.position[0] - T[0], before[0], 1e-3f);
    EXPECT_NEAR(shot.position[2] - T[2], before[1], 1e-3f);
}

TEST_F(CameraTest, ChaseEyeStaysAboveTheGround)
{
    // A wall of ground 100 ft high behind the bike.
    for (int j = 0; j < field->grid_size; j++)
        for (int i = 0; i < field->grid_size; i++)
            if (j * 2.0f > 66.0f)
                field.heights[i + (size_t)field->grid_size * j] = 100.0f;
    // Ground samples are 2 ft apart, so the wall starts at row 34, z = 68. The bike stands at z =
    // 64 and the eye belongs 10 behind it, inside the wall.
    set_velocity(0, 0);
    game_chase_camera();
    float g = terrain_average_height(field.get(), shot.position[0], shot.position[2], 10.0f);
    // Makes sure that the eye really is over the wall. On low ground the next check could pass
    // without the ground having lifted the camera.
    EXPECT_GT(g, 50.0f);
    EXPECT_NEAR(shot.position[1], g + 5.0f, 1e-3f);
}

TEST_F(CameraTest, SpectatorChaseSteering)
{
    slot_kinds[0] = SLOT_ROBOT;
    cameras.chase_state = ChaseState{0.0f, 5.0f, 10.0f};
    InputState in{};
    in.steer = 1.0f;
    // Full steer turns the camera by pi / 512 a tick, so 512 ticks reach half a turn and ten more
    // go past it. The yaw must then restart from -pi and not keep growing.
    for (int i = 0; i < 512 + 10; i++)
        cam_chase_steer(&in);
    EXPECT_NEAR(cameras.chase_state.yaw, -M_PI + 10 * M_PI / 512, 1e-3);  // wrapped once
    in = InputState{};
    in.throttle = 1.0f;
    // Far more ticks than needed, so the distance runs into its lower limit of 0.25 and must stay
    // there.
    for (int i = 0; i < 2000; i++)
        cam_chase_steer(&in);
    EXPECT_FLOAT_EQ(cameras.chase_state.distance, 0.25f);
    cameras.chase_state.yaw = 0.0f;
    cameras.chase_state.distance = 10.0f;
    game_chase_camera();
    float T[3];
    target(T);
    EXPECT_NEAR(shot.position[2] - T[2], 10.0f, 1e-3f);
    // The fixture does not reset the cameras, so the steered values are put back for later tests.
    cameras.chase_state = ChaseState{0.0f, 5.0f, 10.0f};
}

TEST_F(CameraTest, FreeCameraNeverGoesBelowTheFloor)
{
    // Flying down at full speed over a bump.
    for (int j = 0; j < field->grid_size; j++)
        for (int i = 0; i < field->grid_size; i++)
            field.heights[i + (size_t)field->grid_size * j] = (i > 20 && i < 40) ? 12.0f : 0.0f;
    // Starts at x = 10, diving and facing +x. The raised samples are 21 to 39, from x = 42 to 78,
    // so the path crosses both the rising and the falling edge of the bump.
    cameras.free_camera = FreeCamera{0, 0, 0, -1.2f, 1.5707963f, {10.0f, 30.0f, 64.0f}};
    InputState in{};
    in.throttle = 1.0f;
    in.shift = -1.0f;
    float lowest = 1e9f;
    for (int i = 0; i < 1024; i++) {
        cam_free_camera_tick(&in, 0);
        float g = terrain_average_height(field.get(), cameras.free_camera.position[0],
                                         cameras.free_camera.position[2], 10.0f);
        EXPECT_GE(cameras.free_camera.position[1], g + 2.0f - 1e-4f) << i;
        // Remembers the closest approach, because the check above would also pass for a camera
        // that never came down. The minimum must end at the floor of 2 itself.
        lowest = std::fmin(lowest, cameras.free_camera.position[1] - g);
        EXPECT_LE(cameras.free_camera.speed, 100.0f);
        EXPECT_GE(cameras.free_camera.pitch, -1.5707964f);
    }
    EXPECT_NEAR(lowest, 2.0f, 1e-3f);
    // Released, the camera coasts to a stop.
    in = InputState{};
    for (int i = 0; i < 400; i++)
        cam_free_camera_tick(&in, 0);
    // Exactly 0: the speed must really end there and not just shrink towards it.
    EXPECT_EQ(cameras.free_camera.speed, 0.0f);
    EXPECT_EQ(cameras.free_camera.yaw_rate, 0.0f);
}

TEST_F(CameraTest, FreeCameraTracksTheViewedBike)
{
    slot_kinds[0] = SLOT_ROBOT;
    cameras.free_camera = FreeCamera{0, 0, 0, 0, 0, {64.0f, 10.0f, 20.0f}};
    InputState in{};
    // In the free camera the sit/dab control makes it turn towards the viewed bike.
    in.sit_dab = 1.0f;
    for (int i = 0; i < 1024; i++)
        cam_free_camera_tick(&in, 0);
    const dReal *p = dBodyGetPosition(phys_bike_get_frame_body(bike));
    float r[3] = {(float)p[0] - cameras.free_camera.position[0],
                  (float)p[1] - cameras.free_camera.position[1],
                  (float)p[2] - cameras.free_camera.position[2]};
    // The yaw is measured from +z towards +x, hence atan2f(x, z). The turn is gradual, so after
    // 1024 ticks it only has to be within 0.01 radians.
    EXPECT_NEAR(cameras.free_camera.yaw, atan2f(r[0], r[2]), 0.01f);
    EXPECT_NEAR(cameras.free_camera.pitch, atan2f(r[1], sqrtf(r[0] * r[0] + r[2] * r[2])), 0.01f);
}

TEST_F(CameraTest, KeyframesBlendAndDelete)
{
    cam_keyframes_init();
    cameras.free_camera = FreeCamera{0, 0, 0, 0.2f, 0.5f, {0, 10, 0}};
    phys_race.tick = 200;
    cam_add_keyframe();
    cameras.free_camera = FreeCamera{0, 0, 0, -0.2f, 1.1f, {100, 30, 50}};
    graphics_settings.fov.value = 70.0;
    phys_race.tick = 100;
    // Added second but with the earlier tick, so the list must be kept in order of time and not of
    // adding.
    cam_add_keyframe();
    ASSERT_EQ(cameras.camera_keyframes.count, 2);
    EXPECT_EQ(((CameraKeyframe *)cameras.camera_keyframes.data)[0].tick, 100);

    // Played back at once, a keyframe shows exactly the free camera's view.
    float p[3], m[9], fov, want[9];
    ASSERT_TRUE(cam_keyframe_at(100, p, m, &fov));
    cam_matrix_from_angles(want, -0.2f, 1.1f);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(m[k], want[k], 1e-5f) << k;
    EXPECT_FLOAT_EQ(p[0], 100.0f);
    EXPECT_FLOAT_EQ(fov, 70.0f);

    // Midway: the mean position and the normalised mean orientation.
    ASSERT_TRUE(cam_keyframe_at(150, p, m, &fov));
    EXPECT_FLOAT_EQ(p[0], 50.0f);
    EXPECT_FLOAT_EQ(p[1], 20.0f);
    // A keyframe takes the field of view set when it was added: 110 by default for the first and
    // 70 for the second, so halfway is 90.
    EXPECT_FLOAT_EQ(fov, 90.0f);
    expect_orthonormal(m);
    // After the last keyframe, the last one alone; before the first, the first.
    cam_keyframe_at(250, p, m, &fov);
    cam_matrix_from_angles(want, 0.2f, 0.5f);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(m[k], want[k], 1e-5f) << k;
    cam_keyframe_at(20, p, m, &fov);
    EXPECT_FLOAT_EQ(p[0], 100.0f);

    // The path renders only while enabled.
    cameras.keycam_enabled = 1;
    phys_race.tick = 150;
    cam_render_path();
    EXPECT_FLOAT_EQ(shot.position[0], 50.0f);
    cameras.keycam_enabled = 0;
    cam_render_path();
    // The free camera is still at x = 100 and the path is at 50, so this shows which of the two
    // was drawn.
    EXPECT_FLOAT_EQ(shot.position[0], cameras.free_camera.position[0]);

    // Delete: nearest in time, the earlier on a tie, ends at the ends.
    struct Case {
        int tick;
        int kept;
    } cases[] = {{160, 100}, {150, 200}, {20, 200}, {300, 100}};
    // At tick 160 the keyframes are 60 and 40 away, so the one at 200 goes and 100 is kept. At 150
    // both are 50 away and the one at 100 goes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tick);
        cam_keyframes_init();
        cameras.free_camera.position[0] = 0;
        phys_race.tick = 100;
        cam_add_keyframe();
        phys_race.tick = 200;
        cam_add_keyframe();
        phys_race.tick = c.tick;
        cam_delete_keyframe();
        ASSERT_EQ(cameras.camera_keyframes.count, 1);
        EXPECT_EQ(((CameraKeyframe *)cameras.camera_keyframes.data)[0].tick, c.kept);
        cam_delete_keyframe();
        EXPECT_EQ(cameras.camera_keyframes.count, 0);
    }
    // The tick is global and the fixture leaves it alone, so it goes back to 0 for later tests.
    phys_race.tick = 0;
}

TEST_F(CameraTest, ViewsPickTheirCameras)
{
    cam_render_view(VIEW_ONBOARD);
    EXPECT_EQ(shot.slot, 0);
    const dReal *v = dBodyGetLinearVel(phys_bike_get_rider_body(bike));
    // The on-bike view moves with the rider's body, not with the frame that the chase camera
    // follows.
    EXPECT_FLOAT_EQ(view_camera.velocity[1], (float)v[1]);
    cam_render_view(VIEW_CHASE);
    EXPECT_EQ(shot.slot, -1);
    cameras.free_camera.position[0] = 12.5f;
    cam_render_view(VIEW_FREE);
    EXPECT_FLOAT_EQ(shot.position[0], 12.5f);
    int calls = shot.calls;
    cam_render_view(VIEW_EDITOR);
    cam_render_view(VIEW_NO_TRACK);
    // The editor and no-track views must not reach the renderer at all, so the count of calls
    // stays where it was.
    EXPECT_EQ(shot.calls, calls);
    // Without a viewed bike the free camera stands in.
    race_bikes[0] = nullptr;
    cam_render_view(VIEW_CHASE);
    EXPECT_FLOAT_EQ(shot.position[0], 12.5f);
    race_bikes[0] = bike;

    // The on-bike eye: between the two points by the height setting, and
    // pitched down by the angle.
    graphics_settings.first_person_height.value = 1.0;
    graphics_settings.first_person_angle.value = 30.0;
    cam_render_view(VIEW_ONBOARD);
    dVector3 eye;
    dBodyGetRelPointPos(phys_bike_get_rider_body(bike), 0, 1.058383, -1.193370, eye);
    // A height setting of 1 puts the eye at one end of its line, so its place can be worked out
    // without any blending.
    EXPECT_NEAR(shot.position[1], eye[1], 1e-4);
    float d[3];
    look(shot.rotation, d);
    const dReal *rr = dBodyGetRotation(phys_bike_get_rider_body(bike));
    // The physics library pads each matrix row to four numbers, so the y part of the third column
    // is at index 6 here, not at 5 as in the camera's own matrices.
    float body_look_y = (float)-rr[6];
    EXPECT_LT(d[1], body_look_y);
    expect_orthonormal(shot.rotation);

    cam_install();
    ASSERT_EQ(race_setup.place_free_camera, cam_place_free_camera);
    float at[3] = {1, 2, 3};
    // Called through the hook, as the race start would do, so both the installed pointer and its
    // effect are checked.
    race_setup.place_free_camera(at);
    EXPECT_EQ(cameras.free_camera.position[2], 3.0f);
    // The hook outlives the test and the fixture does not clear it, so it is taken out here.
    race_setup.place_free_camera = nullptr;
}
