// Crashes, recovery, tethers and the feet.

#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/crash.h"
#include "bike/steering.h"
#include "bike_dynamics.h"
#include "support/test_terrain.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

class CrashTest : public BikeDynamicsTest {};

bool rider_attached(const BikeObject *bike)
{
    dJointID j = bike->joints[BIKE_JOINT_RIDER];
    return dJointGetBody(j, 0) == bike->bodies[BIKE_BODY_RIDER] &&
           dJointGetBody(j, 1) == bike->bodies[BIKE_BODY_FRAME];
}

TEST_F(CrashTest, SeparationAndJoltThresholds)
{
    struct Case {
        const char *what;
        float separation;   // rider faster than the frame along x
        float old_vy;       // rider's vertical velocity four ticks ago
        float knock;
        int crash_timer;
        bool crash;
    } cases[] = {
        {"30 ft/s apart", 30, 0, 0, 0, false},
        {"32 ft/s apart", 32, 0, 0, 0, true},
        {"knocked by another bike", 40, 0, -1, 0, false},
        {"knock timer positive", 40, 0, 3, 0, true},
        {"already crashing", 40, 0, 0, 300, false},
        {"free fall", 0, 1, 0, 0, false},          // a = 0
        {"stopped from 43 ft/s in four ticks", 0, -43, 0, 0, true},
        {"stopped from 41 ft/s", 0, -41, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *bike = make_bike();
        phys_race.tick = 7;
        // The rider's velocity history holds his own velocity (no jolt)
        // unless the case says otherwise.
        for (int s = 0; s < 4; s++) {
            bike->rider_velocity_history[s][0] = c.separation;
            bike->rider_velocity_history[s][1] = 0;
            bike->rider_velocity_history[s][2] = 0;
        }
        bike->rider_velocity_history[3][1] = c.old_vy;
        dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], c.separation, 0, 0);
        bike->knock_timer = c.knock;
        bike->crash_timer = c.crash_timer;
        phys_crash_detect(bike);
        if (c.crash) {
            EXPECT_EQ(bike->crash_timer, CRASH_TICKS);
            EXPECT_FALSE(rider_attached(bike));
            EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0), nullptr);
            // The free feet start where the feet were, with the rider's
            // velocity there.
            float left[3], right[3];
            int timer = bike->crash_timer;
            bike->crash_timer = 0;
            phys_feet_targets(bike, left, nullptr, right, nullptr);
            bike->crash_timer = timer;
            for (int k = 0; k < 3; k++) {
                EXPECT_FLOAT_EQ(bike->left_foot[k], left[k]);
                EXPECT_FLOAT_EQ(bike->right_foot[k], right[k]);
            }
            EXPECT_FLOAT_EQ(bike->left_foot_velocity[0], c.separation);
            EXPECT_FLOAT_EQ(bike->right_foot_velocity[0], c.separation);
        } else {
            EXPECT_EQ(bike->crash_timer, c.crash_timer);
            EXPECT_TRUE(rider_attached(bike));   // untouched
        }
        bike_free(bike);
    }
}

// A bike lying on its side (its frame's up axis below 0.3 in world y)
// that slides on faster than 30 ft/s for a second with the rider on throws
// him; one that lies slower, leans hard, rides upright or is knocked by
// another bike keeps him, and standing up (a moment above 0.3) starts the
// count again. Every body moves with the frame, so the separation and
// jolt tests stay quiet.
TEST_F(CrashTest, ASecondSlidingOnItsSideThrowsTheRider)
{
    struct Case {
        const char *what;
        double roll;        // about the bike's length, positive onto its left
        float speed;        // along the frame's forward axis
        float knock;
        int stand_at;       // tick of one tick standing up, -1 = none
        int crash_at;       // the tick the crash starts, -1 = none in 3 s
    } cases[] = {
        {"on its left at 40 ft/s", 1.45, 40, 0, -1, CRASH_SIDE_SLIDE_TICKS - 1},
        {"on its right at 40 ft/s", -1.45, 40, 0, -1, CRASH_SIDE_SLIDE_TICKS - 1},
        {"upside down at 31 ft/s", 2.0, 31, 0, -1, CRASH_SIDE_SLIDE_TICKS - 1},
        {"on its side at 29 ft/s", 1.45, 29, 0, -1, -1},
        {"on its side at rest", 1.45, 0, 0, -1, -1},
        {"leaning 70 degrees at 40 ft/s", 1.22, 40, 0, -1, -1},
        {"upright at 40 ft/s", 0, 40, 0, -1, -1},
        {"knocked by another bike", 1.45, 40, -640, -1, -1},
        {"up for a tick after 100", 1.45, 40, 0, 100, 100 + CRASH_SIDE_SLIDE_TICKS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *bike = make_bike();
        static const dReal back[3] = {0, 0, 1};
        turn_bike(bike, back, c.roll);
        for (int i = 0; i < BIKE_BODY_COUNT; i++)
            dBodySetLinearVel(bike->bodies[i], 0, 0, -c.speed);
        for (int s = 0; s < 4; s++) {
            bike->rider_velocity_history[s][0] = 0;
            bike->rider_velocity_history[s][1] = 0;
            bike->rider_velocity_history[s][2] = -c.speed;
        }
        int crash_at = -1;
        for (int t = 0; t < 3 * 128 && crash_at < 0; t++) {
            phys_race.tick = t;
            bike->knock_timer = c.knock;
            if (t == c.stand_at)
                turn_bike(bike, back, -c.roll);
            phys_side_count(bike);
            phys_crash_detect(bike);
            if (t == c.stand_at)
                turn_bike(bike, back, c.roll);
            if (bike->crash_timer > 0)
                crash_at = t;
        }
        EXPECT_EQ(crash_at, c.crash_at);
        if (c.crash_at >= 0) {
            EXPECT_FALSE(rider_attached(bike));
        }
        bike_free(bike);
    }
}

TEST_F(CrashTest, TimerRunsOnlyWhileTheRiderRestsAndRecoveryPutsHimBack)
{
    BikeObject *bike = floating_bike();
    phys_race.tick = 1000;
    // Thrown off sideways at 6 ft/s.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 6, 0, 0);
    phys_crash_start(bike);
    tick_bike(bike);
    EXPECT_EQ(bike->crash_timer, CRASH_TICKS);   // still moving: no count-down

    int ticks = 0, first_rest = -1;
    while (bike->crash_timer > 0 && ticks < 4000) {
        tick_bike(bike);
        ticks++;
        if (first_rest < 0 && bike->crash_timer < CRASH_TICKS)
            first_rest = ticks;
        if (bike->crash_timer > 0) {
            EXPECT_FALSE(rider_attached(bike));
            // Controls that would move the rider are refused meanwhile.
            phys_bike_set_throttle(bike, 1);
            EXPECT_EQ(bike->throttle, 0);
        }
    }
    ASSERT_EQ(bike->crash_timer, 0);
    EXPECT_GT(first_rest, 0);
    EXPECT_GE(ticks - first_rest, CRASH_TICKS - 1);   // 4 s of rest at least
    EXPECT_TRUE(rider_attached(bike));

    // Back on the seat, in the frame's orientation, and no new crash.
    float fore, vert;
    const BikeInfo *info = &bike->info;
    dVector3 seat;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyGetRelPointPos(frame, (dReal)info->rider_centre[0] - info->frame_centre[0],
                        (dReal)info->rider_centre[1] - info->frame_centre[1],
                        (dReal)info->rider_centre[2] - info->frame_centre[2], seat);
    const dReal *rp = dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(rp[k], seat[k], 0.2);
    (void)fore;
    (void)vert;
    for (int t = 0; t < 256; t++) {
        tick_bike(bike);
        ASSERT_EQ(bike->crash_timer, 0) << "new crash " << t << " ticks after recovery";
    }
    rp = dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]);
    dBodyGetRelPointPos(frame, (dReal)info->rider_centre[0] - info->frame_centre[0],
                        (dReal)info->rider_centre[1] - info->frame_centre[1],
                        (dReal)info->rider_centre[2] - info->frame_centre[2], seat);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(rp[k], seat[k], 0.3);
    bike_free(bike);
}

// The end of a crash puts the rider back on the seat, and nothing of how
// he lay throws him or the bike: lying on his side or his back beside the
// seat, turning a little, he is on the seat moving with the frame.
TEST_F(CrashTest, TheRiderPutBackOnTheSeatMovesWithTheFrame)
{
    struct Case {
        float axis[3], angle;   // how the rider lies, turned from the frame's pose
        float w[3];             // his own turn at the end of the crash, rad/s
    } cases[] = {
        {{0, 0, 1}, 1.5708f, {0, 0, 0}},   // on his side
        {{1, 0, 0}, -1.5708f, {0, 0, 0}},  // on his back
        {{0, 1, 0}, 3.1416f, {0, 0, 0}},   // facing back
        {{0, 0, 1}, 0.3f, {0.4f, 0, 0.4f}},
        {{0, 0, 1}, 0, {0, 0.4f, 0}},
        {{0, 0, 1}, 0, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "turned " << c.angle << " about (" << c.axis[0] << ", "
                                          << c.axis[1] << ", " << c.axis[2] << ")");
        BikeObject *bike = floating_bike();
        phys_race.tick = 1000;
        phys_crash_start(bike);
        bike->crash_timer = 1;   // the last tick of the rest
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER], frame = bike->bodies[BIKE_BODY_FRAME];
        dMatrix3 r;
        dRFromAxisAndAngle(r, c.axis[0], c.axis[1], c.axis[2], c.angle);
        dBodySetRotation(rider, r);
        dBodySetLinearVel(rider, 0, 0, 0);
        dBodySetAngularVel(rider, c.w[0], c.w[1], c.w[2]);
        tick_bike(bike);
        ASSERT_EQ(bike->crash_timer, 0);
        ASSERT_TRUE(rider_attached(bike));
        for (int t = 0; t < 4; t++) {
            tick_bike(bike);
            const dReal *rv = dBodyGetLinearVel(rider);
            const dReal *fv = dBodyGetLinearVel(frame);
            double dv = std::sqrt((rv[0] - fv[0]) * (rv[0] - fv[0]) +
                                  (rv[1] - fv[1]) * (rv[1] - fv[1]) +
                                  (rv[2] - fv[2]) * (rv[2] - fv[2]));
            EXPECT_LT(dv, 2.0) << "tick " << t << " after the rider's return";
            EXPECT_LT(dCalcVectorLength3(fv), 5.0) << "tick " << t << ": the bike was thrown";
        }
        bike_free(bike);
    }
}

// Moves a whole bike so that one of its bodies is centred on a world point.
void put_body_at(BikeObject *bike, int body, const float at[3])
{
    const dReal *p = dBodyGetPosition(bike->bodies[body]);
    phys_bike_translate(bike, at[0] - (float)p[0], at[1] - (float)p[1], at[2] - (float)p[2]);
}

// A crash's end does not put the rider inside another bike: while another
// bike's front wheel or rider is where he would sit, the last tick of the
// crash waits (at most CRASH_SEAT_WAIT ticks); a bike beside the seat, or
// only touching it, does not hold him.
TEST_F(CrashTest, TheCrashEndWaitsWhileAnotherBikeIsOnTheSeat)
{
    bike_test_use_game_shapes(true);   // the bikes' own collision shapes
    struct Case {
        const char *what;
        int body;          // the other bike's body put at the seat...
        float offset[3];   // ...this far from it
        bool taken;
    } cases[] = {
        {"front wheel on the seat", BIKE_BODY_FRONT_WHEEL, {0, 0, 0}, true},
        {"rider on the seat", BIKE_BODY_RIDER, {0, 0, 0}, true},
        {"front wheel a foot behind the seat", BIKE_BODY_FRONT_WHEEL, {0, 0, 1}, true},
        {"front wheel 6 ft to the side", BIKE_BODY_FRONT_WHEEL, {6, 0, 0}, false},
        {"frame 12 ft ahead", BIKE_BODY_FRAME, {0, 0, -12}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *bike = floating_bike();
        BikeObject *other = floating_bike();
        phys_race.tick = 1000;
        phys_crash_start(bike);
        bike->crash_timer = 1;   // the last tick of the rest
        float seat[3], rot[9];
        phys_crash_seat_pose(bike, seat, rot);
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        dBodySetPosition(rider, seat[0], seat[1], seat[2]);
        dBodySetRotation(rider, dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]));
        dBodySetLinearVel(rider, 0, 0, 0);
        float at[3] = {seat[0] + c.offset[0], seat[1] + c.offset[1], seat[2] + c.offset[2]};
        put_body_at(other, c.body, at);
        EXPECT_EQ(phys_crash_seat_taken(bike, other), c.taken ? 1 : 0);
        EXPECT_EQ(phys_crash_seat_taken(bike, bike), 0);

        // The crash phase as the race runs it, the mark made before each
        // force step.
        int waited = 0;
        for (; waited <= CRASH_SEAT_WAIT + 1 && bike->crash_timer > 0; waited++) {
            bike->seat_taken = phys_crash_seat_taken(bike, other);
            tick_bike(bike);
        }
        EXPECT_EQ(bike->crash_timer, 0);
        EXPECT_TRUE(rider_attached(bike));
        EXPECT_EQ(waited, c.taken ? CRASH_SEAT_WAIT + 1 : 1);
        EXPECT_EQ(bike->seat_wait, 0);
        bike_free(other);
        bike_free(bike);
    }
}

TEST_F(CrashTest, PointTetherAndPlaneConstraints)
{
    dBodyID b = dBodyCreate(phys_world);
    dBodySetLinearVel(b, 0, 2, 0);
    const float anchor[3] = {0, 0, 0};

    // Within reach: untouched.
    float p[3] = {0.5f, 0, 0}, v[3] = {3, 1, 0};
    phys_point_tether(b, anchor, 1, p, v);
    EXPECT_FLOAT_EQ(p[0], 0.5f);
    EXPECT_FLOAT_EQ(v[0], 3);

    // Beyond reach: pulled onto the sphere, its outward speed replaced by
    // the body's there, the rest kept.
    float q[3] = {0, 3, 0}, w[3] = {1, 5, 0};
    phys_point_tether(b, anchor, 1, q, w);
    EXPECT_FLOAT_EQ(q[1], 1);
    EXPECT_FLOAT_EQ(w[0], 1);
    EXPECT_FLOAT_EQ(w[1], 2);

    // A plane: the point is pushed out to it along the normal and takes
    // the body's normal speed.
    const float plane[3] = {0, -1, 0}, down[3] = {0, -1, 0};
    float r[3] = {1, 0, 0}, u[3] = {0, 4, 1};
    phys_point_plane(b, plane, down, r, u);
    EXPECT_FLOAT_EQ(r[1], -1);
    EXPECT_FLOAT_EQ(u[1], 2);
    EXPECT_FLOAT_EQ(u[2], 1);
    float s[3] = {1, -3, 0}, x[3] = {0, 4, 0};
    phys_point_plane(b, plane, down, s, x);
    EXPECT_FLOAT_EQ(s[1], -3);   // already on its side
    EXPECT_FLOAT_EQ(x[1], 4);
    dBodyDestroy(b);
}

TEST_F(CrashTest, TetherContactPullsOnlyBeyondItsSlack)
{
    set_zero_gravity();
    struct Case {
        float slack;
        bool pulls;
    } cases[] = {{4, false}, {3.5f, false}, {1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slack);
        dBodyID a = dBodyCreate(phys_world), b = dBodyCreate(phys_world);
        dBodySetPosition(b, 3, 0, 0);
        const float zero[3] = {0, 0, 0};
        for (int t = 0; t < 32; t++) {
            phys_tether_contact(a, zero, b, zero, c.slack);
            dWorldStep(phys_world, TICK_SECONDS);
            dJointGroupEmpty(phys_contact_group);
        }
        double gap = dBodyGetPosition(b)[0] - dBodyGetPosition(a)[0];
        if (c.pulls) {
            EXPECT_LT(gap, 2.9);
            EXPECT_GT(dBodyGetLinearVel(a)[0], 0);
        } else {
            EXPECT_DOUBLE_EQ(gap, 3);
        }
        dBodyDestroy(a);
        dBodyDestroy(b);
    }
}

TEST_F(CrashTest, FreeFeetStayOnTheGroundAndWithinReachOfTheHips)
{
    // Ground at 2 ft, high enough for hanging legs to reach it.
    TestField field = test_field(4, 4, [](int, int) { return 2.0f; });
    phys_race.terrain = field.get();
    BikeObject *bike = make_bike();
    hold_frame(bike);
    const BikeInfo *info = &bike->info;
    dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 0, 8, 0);
    phys_crash_start(bike);
    for (int k = 0; k < 3; k++) {
        bike->left_foot_velocity[k] = k == 0 ? -6 : 0;
        bike->right_foot_velocity[k] = k == 0 ? 6 : 0;
    }
    float leg = info->thigh + info->shin;
    bool landed = false;
    for (int t = 0; t < 256; t++) {
        phys_feet_step(bike);
        float *feet[2] = {bike->left_foot, bike->right_foot};
        for (int f = 0; f < 2; f++) {
            dVector3 hip;
            dBodyGetRelPointPos(bike->bodies[BIKE_BODY_RIDER], info->hip_points[f][0],
                                info->hip_points[f][1], info->hip_points[f][2], hip);
            float d2 = 0;
            for (int k = 0; k < 3; k++)
                d2 += (feet[f][k] - (float)hip[k]) * (feet[f][k] - (float)hip[k]);
            EXPECT_LE(std::sqrt(d2), leg + 1e-3) << "tick " << t;
            EXPECT_GE(feet[f][1], 2.25f - 1e-4) << "tick " << t;
            if (feet[f][1] < 2.26f)
                landed = true;
        }
    }
    EXPECT_TRUE(landed);
    bike_free(bike);
}

TEST_F(CrashTest, FeetTargetsBlendBackToThePegsBeforeTheRiderRemounts)
{
    BikeObject *bike = make_bike();
    const BikeInfo *info = &bike->info;
    for (int k = 0; k < 3; k++) {
        bike->left_foot[k] = 10;
        bike->right_foot[k] = -10;
    }
    struct Case {
        int timer;
        float weight_free;   // share of the free foot
    } cases[] = {{512, 1}, {128, 1}, {96, 0.5f}, {64, 1.0f / 128}, {48, 1.0f / 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timer);
        bike->crash_timer = c.timer;
        float left[3], right[3], wl, wr;
        phys_feet_targets(bike, left, &wl, right, &wr);
        EXPECT_EQ(wl, 1);
        EXPECT_EQ(wr, 1);
        // The crash pose of the pegs: out, up and back from them.
        float t = std::fmin(std::fmax((float)c.timer, 1.0f), 128.0f) / 128;
        float peg_x = info->footpeg_points[0][0] - 0.5f * std::fmin(std::fmax(2 * t - 1, 0.0f), 1.0f);
        float peg_world_x = peg_x + info->frame_centre[0];
        EXPECT_NEAR(left[0], peg_world_x + (10 - peg_world_x) * c.weight_free, 1e-4);
    }
    // Riding: on the pegs, nothing down.
    bike->crash_timer = 0;
    float left[3], right[3], wl, wr;
    phys_feet_targets(bike, left, &wl, right, &wr);
    EXPECT_EQ(wl, 0);
    EXPECT_EQ(wr, 0);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(left[k], info->footpeg_points[0][k] + info->frame_centre[k], 1e-5);
        EXPECT_NEAR(right[k], info->footpeg_points[1][k] + info->frame_centre[k], 1e-5);
    }
    bike_free(bike);
}

}  // namespace
