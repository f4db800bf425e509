/*
 * Checks how a bike is posed from outside the simulation: extrapolated from its last known
 * positions, moved and turned as a whole, saved to and restored from a flat float array, and given
 * velocities worked out from two poses. Each fixture test creates a fresh bike, poses it, calls
 * the function under test and reads the physics bodies back. The extrapolation tests depend on
 * order, since previous_positions must be recorded before extrapolating. The terrain pointer and
 * race clock are globals shared with the code under test. Expected speeds come from 128 ticks per
 * second.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_pose.h"
#include "bike_test_world.h"
#include "support/test_terrain.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

// Registered during static initialisation, so the environment is in place before the tests run.
// Googletest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

// Owns one bike per test and puts the global terrain pointer back afterwards.
class BikePoseTest : public BikeWorldTest {
protected:
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        // A test may point active_terrain at a field that is a local of its own body. That field
        // is gone by TearDown, so the old pointer has to be put back.
        saved_terrain = track_world.active_terrain;
        bike = bike_create("kx450f(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        bike_free(bike);
        track_world.active_terrain = saved_terrain;
        BikeWorldTest::TearDown();
    }
    // As a state unpack leaves it: the bodies where they are now.
    void remember_positions()
    {
        // Extrapolation starts from these stored positions, not from where the bodies are, so call
        // this after placing the bike and before extrapolating.
        for (int i = 0; i < BIKE_BODY_COUNT; i++)
            body_position(bike->bodies[i], bike->previous_positions[i]);
    }
    BikeObject *bike = nullptr;
    Terrain *saved_terrain = nullptr;
};

// Lowest point of the rear wheel's ring.
void rear_ring_bottom(const BikeObject *bike, float out[3])
{
    dVector3 p;
    // The point is taken along the wheel body's own -y axis, so it is the lowest one only while
    // that axis points up. The caller here only translates the bike, which keeps this true. The
    // tube's thickness is not included.
    dBodyGetRelPointPos(bike->bodies[BIKE_BODY_REAR_WHEEL], 0, -bike->rear_contact.ring_radius, 0, p);
    phys_vec_to_float(out, p);
}

TEST_F(BikePoseTest, ExtrapolatingZeroTicksGivesTheLastPositions)
{
    phys_bike_translate(bike, 10, 2, 30);
    remember_positions();
    phys_bike_translate(bike, 3, 3, 3);   // moved since the last state
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 20, -5, 7);
    track_world.active_terrain = nullptr;  // no track loaded: no ground check
    phys_remote_extrapolate(bike, 0);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        float p[3];
        body_position(bike->bodies[i], p);
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(p[k], bike->previous_positions[i][k]);
    }
    // 64 ticks are half a second, so the frame's velocity (20, -5, 7) gives +10 in x and -2.5 in
    // y. The swingarm is checked although only the frame was given a velocity: the whole bike
    // moves with the frame.
    phys_remote_extrapolate(bike, 64);
    float p[3];
    body_position(bike->bodies[BIKE_BODY_SWINGARM], p);
    EXPECT_NEAR(p[0], bike->previous_positions[BIKE_BODY_SWINGARM][0] + 10, 1e-4);
    EXPECT_NEAR(p[1], bike->previous_positions[BIKE_BODY_SWINGARM][1] - 2.5, 1e-4);
}

TEST_F(BikePoseTest, ExtrapolationKeepsTheRearRingOnASlope)
{
    // Ground rising by 1 ft per 4 ft of z.
    TestField field = test_field(4, 2.0f, [](int, int j) { return 0.5f * (float)j; });
    track_world.active_terrain = field.get();

    // The bike standing with its rear ring's bottom on the slope.
    phys_bike_translate(bike, 20, 0, 20);
    float bottom[3];
    rear_ring_bottom(bike, bottom);
    // The height is read after the horizontal move, because it depends on x and z. The vertical
    // shift that follows leaves both unchanged.
    float ground = terrain_height_at(field.get(), bottom[0], bottom[2]);
    phys_bike_translate(bike, 0, ground - bottom[1], 0);
    remember_positions();

    // Rolling level towards the rising ground (backwards, +z) at 16 ft/s:
    // the plain displacement would bury the wheel.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, 16);
    // 8 ticks give dz = 1 and a rise of 0.25, 32 ticks give dz = 4 and a rise of 1. The second
    // call must not add to the first, as both are measured from previous_positions.
    for (int n : {8, 32}) {
        SCOPED_TRACE(n);
        phys_remote_extrapolate(bike, n);
        float dz = 16.0f * n / 128.0f;
        rear_ring_bottom(bike, bottom);
        EXPECT_NEAR(bottom[1], terrain_height_at(field.get(), bottom[0], bottom[2]), 1e-3);
        EXPECT_NEAR(bottom[1] - ground, dz / 4, 1e-3);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            float p[3];
            body_position(bike->bodies[i], p);
            EXPECT_NEAR(p[2], bike->previous_positions[i][2] + dz, 1e-4);
            EXPECT_NEAR(p[1], bike->previous_positions[i][1] + dz / 4, 1e-3);
        }
    }

    // Climbing faster than the slope, or rolling down it: the plain
    // displacement (the bike may leave the ground, never sink into it).
    const float velocities[][3] = {{0, 8, 16}, {0, 0, -16}};
    // 16 ticks are 1/8 s. The first velocity lifts the bike 1 ft over 2 ft of z, where the slope
    // rises only 0.5; the second moves it 2 ft downhill at constant height while the ground drops
    // 0.5.
    for (auto &v : velocities) {
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], v[0], v[1], v[2]);
        phys_remote_extrapolate(bike, 16);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            float p[3];
            body_position(bike->bodies[i], p);
            EXPECT_NEAR(p[1], bike->previous_positions[i][1] + v[1] / 8, 1e-4);
            EXPECT_NEAR(p[2], bike->previous_positions[i][2] + v[2] / 8, 1e-4);
        }
        rear_ring_bottom(bike, bottom);
        EXPECT_GE(bottom[1], terrain_height_at(field.get(), bottom[0], bottom[2]) - 1e-4);
    }
}

TEST_F(BikePoseTest, RotatingByPiAboutYTurnsTheBikeRound)
{
    float before[BIKE_BODY_COUNT][3];
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        body_position(bike->bodies[i], before[i]);
    EXPECT_LT(before[BIKE_BODY_FRONT_WHEEL][2], before[BIKE_BODY_REAR_WHEEL][2]);   // faces -z

    // The turn is about the world's y axis through the origin, not the bike's centre, so x and z
    // of every body simply change sign.
    phys_bike_rotate(bike, 0, 1, 0, (float)M_PI);

    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        float p[3];
        body_position(bike->bodies[i], p);
        EXPECT_NEAR(p[0], -before[i][0], 1e-5);
        EXPECT_NEAR(p[1], before[i][1], 1e-5);   // wheels still on y = 0
        EXPECT_NEAR(p[2], -before[i][2], 1e-5);
        float r[9];
        phys_rotation_to_float(r, dBodyGetRotation(bike->bodies[i]));
        EXPECT_NEAR(r[0], -1, 1e-6);
        EXPECT_NEAR(r[4], 1, 1e-6);
        EXPECT_NEAR(r[8], -1, 1e-6);   // the body's backward axis now points along -z
    }
    float front[3], rear[3];
    body_position(bike->bodies[BIKE_BODY_FRONT_WHEEL], front);
    body_position(bike->bodies[BIKE_BODY_REAR_WHEEL], rear);
    EXPECT_GT(front[2], rear[2]);   // faces +z
    EXPECT_NEAR(front[1] - bike->info.front_wheel.ring_radius - bike->info.front_wheel.tube_radius,
                before[BIKE_BODY_FRONT_WHEEL][1] - bike->info.front_wheel.ring_radius -
                    bike->info.front_wheel.tube_radius,
                1e-5);
}

TEST_F(BikePoseTest, SavedVelocitiesSurviveTheWorldStep)
{
    // The values differ by body index and by axis, so a mix-up of bodies or components on
    // restoring would show.
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodySetLinearVel(bike->bodies[i], i, -2.0 * i, 0.5);
        dBodySetAngularVel(bike->bodies[i], 0.25, i, -1);
    }
    phys_remote_save_velocities(bike);
    for (int t = 0; t < 4; t++) {
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
    }
    EXPECT_NE(dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME])[1], 0);   // gravity acted
    phys_remote_restore_velocities(bike);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *v = dBodyGetLinearVel(bike->bodies[i]);
        const dReal *w = dBodyGetAngularVel(bike->bodies[i]);
        EXPECT_FLOAT_EQ(v[0], i);
        EXPECT_FLOAT_EQ(v[1], -2.0f * i);
        EXPECT_FLOAT_EQ(v[2], 0.5f);
        EXPECT_FLOAT_EQ(w[0], 0.25f);
        EXPECT_FLOAT_EQ(w[1], i);
        EXPECT_FLOAT_EQ(w[2], -1);
    }
}

TEST_F(BikePoseTest, SnapshotAndRestore)
{
    phys_bike_rotate(bike, 0, 1, 0, 0.5f);
    phys_bike_translate(bike, 4, 1, -8);
    bike->throttle = 0.75f;
    bike->engine_speed = 1000;   // rad/s
    float snap[BIKE_POSE_FLOATS];
    phys_bike_pose_snapshot(bike, snap);
    // The array holds seven floats per body, position then quaternion w, x, y, z. Seven bodies
    // fill 0 to 48, throttle is at 49 and engine speed at 50, in rpm: 1000 x 60 / 2 pi = 9549.297.
    EXPECT_FLOAT_EQ(snap[49], 0.75f);
    EXPECT_NEAR(snap[50], 9549.297f, 0.01f);
    float frame_pos[3];
    body_position(bike->bodies[BIKE_BODY_FRAME], frame_pos);
    EXPECT_EQ(snap[0], frame_pos[0]);
    EXPECT_NEAR(snap[3], std::cos(0.25), 1e-6);   // quaternion w
    EXPECT_NEAR(snap[5], std::sin(0.25), 1e-6);   // quaternion y

    // Before the race clock runs only the pose comes back.
    phys_bike_rest_pose(bike);
    phys_race.tick = 0;
    phys_bike_pose_restore(bike, snap);
    float p[3];
    body_position(bike->bodies[BIKE_BODY_FRAME], p);
    EXPECT_FLOAT_EQ(p[0], frame_pos[0]);
    EXPECT_EQ(dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME])[0], 0);
    EXPECT_FLOAT_EQ(bike->throttle, 0.75f);
    EXPECT_NEAR(bike->engine_speed, 1000, 0.01);

    // Later the bodies get the velocities of the move: 0.5 ft and 1/16 rad
    // about y in one tick.
    phys_race.tick = 100;
    float moved[BIKE_POSE_FLOATS];
    for (int i = 0; i < BIKE_POSE_FLOATS; i++)
        moved[i] = snap[i];
    // Writing only w and y is enough because the snapshot's turn was purely about y, leaving x and
    // z at zero. The bodies still stand at snap, so the move is the difference between the two
    // arrays.
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        moved[i * 7] += 0.5f;
        double a = 0.25 + 1.0 / 32;   // half of the new angle
        moved[i * 7 + 3] = (float)std::cos(a);
        moved[i * 7 + 5] = (float)std::sin(a);
    }
    moved[49] = 3;
    bike->crash_timer = 0;
    phys_bike_pose_restore(bike, moved);
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_REAR_WHEEL]);
    const dReal *w = dBodyGetAngularVel(bike->bodies[BIKE_BODY_REAR_WHEEL]);
    // 0.5 ft x 128 = 64 ft/s, and 1/16 rad x 128 = 8 rad/s.
    EXPECT_NEAR(v[0], 64, 1e-3);
    EXPECT_NEAR(v[1], 0, 1e-3);
    EXPECT_NEAR(w[1], 8, 1e-3);
    EXPECT_NEAR(w[0], 0, 1e-4);
    // The stored throttle of 3 is clamped to 1. With the crash timer running, the next restore
    // gives 0 instead, and as the pose is repeated the velocity drops to zero.
    EXPECT_FLOAT_EQ(bike->throttle, 1);
    bike->crash_timer = 10;
    phys_bike_pose_restore(bike, moved);
    EXPECT_EQ(bike->throttle, 0);
    EXPECT_NEAR(dBodyGetLinearVel(bike->bodies[BIKE_BODY_REAR_WHEEL])[0], 0, 1e-3);
    phys_race.tick = 0;
}

// The turn is multiplied on the left of the old orientation, so the expected velocity is in world
// axes: -0.5 rad about z gives -64 rad/s.
TEST_F(BikePoseTest, AngularVelocityOfOneTicksTurn)
{
    struct Case {
        double axis[3];
        double angle;
    };
    // The edge cases are no turn at all, which has no axis to divide out, a turn almost too small
    // to register, and one just short of pi, beyond which the shorter way round would flip the
    // sign. The axes have unit length, as the expected value is axis x angle x 128.
    const Case cases[] = {
        {{0, 1, 0}, 0},        {{1, 0, 0}, 0.01},       {{0, 0, 1}, -0.5},
        {{0, 1, 0}, 3.0},      {{0.6, 0, 0.8}, 1.0e-7}, {{0, 1, 0}, M_PI - 1e-6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        dQuaternion old_q, turn, new_q;
        dQFromAxisAndAngle(old_q, 0.3, 0.2, 1, 0.7);
        dQFromAxisAndAngle(turn, c.axis[0], c.axis[1], c.axis[2], c.angle);
        dQMultiply0(new_q, turn, old_q);
        float w[3];
        phys_angular_velocity(w, old_q, new_q);
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(std::isfinite(w[k]));
            EXPECT_NEAR(w[k], c.axis[k] * c.angle * 128, 1e-3 + std::fabs(c.angle) * 1e-4);
        }
    }
}

}  // namespace
