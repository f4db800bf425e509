// Robot driving: personalities, the driving helpers on plain values, the
// speed control and the start phase on a real bike.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ai_pool_fixture.h"
#include "bike/bike.h"
#include "bike/phys_world.h"
#include "bike/bike_test_world.h"
#include "core/util.h"
#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "race/race.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

AiVelocityFrame frame_of(float vx, float vy, float vz)
{
    float v[3] = {vx, vy, vz};
    AiVelocityFrame f;
    ai_velocity_frame(v, &f);
    return f;
}

// ---------------------------------------------------------------- personalities

TEST(AiPersonality, NamesPickTheirRows)
{
    struct Case {
        const char *name;
        int row;
    } cases[] = {{"jorn", 1}, {"wendle", 2}, {"tarvo", 3}, {"tester", 4},
                 {"empty", 1},   // row 0 is for humans only
                 {"Wendle", 1},  // exact compare
                 {"nobody", 1}, {nullptr, 1}};
    BareBike b;
    for (const Case &c : cases) {
        b.robot->personality = 0;
        ai_set_personality(b.bike, c.name);
        EXPECT_EQ(b.robot->personality, c.row) << (c.name ? c.name : "(null)");
        // The bike follows the robot's own line.
        EXPECT_EQ(b.bike->own_line, &b.robot->robot_line);
        EXPECT_EQ(b.bike->own_line_index, &b.robot->robot_line_index);
    }
    const Personality &w = robot_personalities[2];
    EXPECT_EQ(w.near_mode, 2);
    EXPECT_EQ(w.far_mode, 1);
    EXPECT_FLOAT_EQ(w.gap_seconds, 10.0f);
    EXPECT_FLOAT_EQ(robot_personalities[3].reaction_max, 0.1f);
    EXPECT_EQ(robot_personalities[4].near_mode, 3);
}

TEST(AiPersonality, HumansAreLeftAlone)
{
    BareBike b;
    b.bike->throttle = 0.5f;
    ai_update(b.bike);   // personality 0: nothing read, nothing written
    EXPECT_EQ(b.bike->throttle, 0.5f);
    EXPECT_EQ(b.bike->flags, 0);
}

// ---------------------------------------------------------------- helpers

TEST(AiHelpers, VelocityFrame)
{
    AiVelocityFrame still = frame_of(0, 0, 0);
    EXPECT_EQ(still.X[0], 1.0f);
    EXPECT_EQ(still.Y[1], 1.0f);
    EXPECT_EQ(still.Z[2], 1.0f);
    AiVelocityFrame east = frame_of(10, 0, 0);   // travelling +x
    EXPECT_FLOAT_EQ(east.Z[0], -1.0f);
    // X points to the right of the travel: heading +x, right is +z.
    EXPECT_FLOAT_EQ(east.X[2], 1.0f);
}

TEST(AiHelpers, TurnRadius)
{
    const float origin[3] = {0, 0, 0};
    AiVelocityFrame north = frame_of(0, 0, -10);   // forward is -z, right is +x
    struct Case {
        float x, forward;   // the point: lateral, ahead
        float a;            // present circle offset
        float expected;
    } cases[] = {
        {3, 0, 20, 10},            // level with the bike, to the right
        {-3, -5, 20, -10},         // behind, to the left
        {0, -5, INFINITY, 10},     // straight behind: "right" (x >= 0)
        // Upright bike (straight path): the point is pushed out to 3x.
        {3, 10, INFINITY, (81.0f + 100.0f) / 18.0f},
        // A point on the circle the bike drives now keeps that circle.
        {10, 17.320508f, 20, 20},
        {-10, 17.320508f, -20, -20},
    };
    for (const Case &c : cases) {
        float p[3] = {c.x, 0, -c.forward};
        EXPECT_NEAR(ai_turn_radius_at(origin, p, c.a, &north), c.expected, 1e-3f)
            << c.x << " " << c.forward << " " << c.a;
    }
    // Dead ahead on a straight path: no NaN, an enormous radius.
    float ahead[3] = {0, 0, -20};
    float r = ai_turn_radius_at(origin, ahead, INFINITY, &north);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_GT(std::fabs(r), 1e6f);
}

TEST(AiHelpers, CircleOffsetOfAnUprightBikeIsAStraightLine)
{
    EXPECT_TRUE(std::isinf(ai_circle_offset(30, 0, 1)));
    EXPECT_TRUE(std::isinf(ai_circle_offset(0, 0, 1)));
    EXPECT_NEAR(ai_circle_offset(30, 0.3f, 1), -900.0f / (32.0f * std::tan(0.3f)), 1e-3f);
    EXPECT_GT(ai_circle_offset(30, -0.3f, 2), 0.0f);   // leaning right: centre to the right
}

TEST(AiHelpers, FootprintReachesTheNextSecond)
{
    float corners[4][3];
    float at[3] = {5, 0, 7};
    AiVelocityFrame still = frame_of(0, 0, 0);
    ai_make_quad(corners, at, &still, -2, -(4 + 0), 2, 4);
    EXPECT_FLOAT_EQ(corners[0][0], 3);
    EXPECT_FLOAT_EQ(corners[0][2], 3);    // 4 ft ahead (-z)
    EXPECT_FLOAT_EQ(corners[2][0], 7);
    EXPECT_FLOAT_EQ(corners[2][2], 11);   // 4 ft behind
    AiVelocityFrame fast = frame_of(0, 0, -30);
    ai_make_quad(corners, at, &fast, -2, -(4 + 30), 2, 4);
    EXPECT_FLOAT_EQ(corners[0][2], 7 - 34);
}

TEST(AiHelpers, FootprintsMeetOnlyWhereSameNumberedEdgesCross)
{
    float own[4][3], other[4][3];
    float p[3] = {0, 0, 0};
    AiVelocityFrame north = frame_of(0, 0, -10);
    ai_make_quad(own, p, &north, -2, -14, 2, 4);
    struct Case {
        float x, z, vx, vz;
        int meet;
    } cases[] = {
        {0, -10, 10, 0, 1},     // crossing 10 ft ahead
        {0, -40, 10, 0, 0},     // crossing beyond the next second
        {0, 30, 10, 0, 0},      // crossing behind
        {0, -10, 0, -10, 0},    // same heading: the side edges never cross
        {30, -10, 0, -10, 0},   // beside, far away
    };
    for (const Case &c : cases) {
        float o[3] = {c.x, 0, c.z};
        AiVelocityFrame f = frame_of(c.vx, 0, c.vz);
        float v = std::sqrt(c.vx * c.vx + c.vz * c.vz);
        ai_make_quad(other, o, &f, -2, -(4 + v), 2, 4);
        EXPECT_EQ(ai_quads_meet(own, other), c.meet) << c.x << " " << c.z;
    }
}

TEST(AiHelpers, GivingWay)
{
    AiVelocityFrame north = frame_of(0, 0, -30);
    float pos[3] = {0, 0, 0};
    int gave;
    // Caution 0 (just after the drop): a bike within 12 ft caps the speed
    // at its own.
    float near_pos[3] = {0, 0, -8}, near_vel[3] = {0, 0, -20};
    EXPECT_FLOAT_EQ(ai_avoid_at(pos, near_pos, near_vel, INFINITY, &north, 30, 30, 21, 20, &gave),
                    20.0f);
    // Full caution: closing on a slow bike 30 ft ahead, the target falls
    // to its speed and the run counts for no line.
    float slow_pos[3] = {0, 0, -30}, slow_vel[3] = {0, 0, -10};
    EXPECT_FLOAT_EQ(ai_avoid_at(pos, slow_pos, slow_vel, INFINITY, &north, 30, 30, 30, 20, &gave),
                    10.0f);
    EXPECT_EQ(gave, 1);
    // A bike coming the other way gives nothing to follow.
    float back_vel[3] = {0, 0, 10};
    EXPECT_FLOAT_EQ(ai_avoid_at(pos, near_pos, back_vel, INFINITY, &north, 30, 30, 21, 20, &gave),
                    0.0f);
    // Coincident bikes on a circle of no size: finite.
    float r = ai_avoid_at(pos, pos, slow_vel, 0, &north, 0, 30, 30, 20, &gave);
    EXPECT_TRUE(std::isfinite(r));
    // A circle centre on the other bike: finite as well.
    float side[3] = {5, 0, 0};
    r = ai_avoid_at(pos, side, slow_vel, 5, &north, 30, 30, 30, 20, &gave);
    EXPECT_TRUE(std::isfinite(r));
}

TEST(AiHelpers, PathProgress)
{
    // Samples every 10 ft along -z; the bike faces -z.
    std::vector<LineSample> line = straight_samples(0, 0, 0, -10, 6, 20);
    const float fwd[3] = {0, 0, -1};
    struct Case {
        float z;
        int index;
        float expected;
    } cases[] = {
        {-15, 3, 2.5f},   // halfway between samples 1 and 2
        {-21, 3, 3.0f},   // sample 2 (index - 1) is behind
        {-15, 0, 0.0f},
        {5, 3, 0.0f},     // behind the whole line
        {-100, 4, 4.0f},
        {-12, 9, 2.0f + 0.2f},   // index beyond the line is clamped
    };
    for (const Case &c : cases) {
        float pos[3] = {0, 0, c.z};
        EXPECT_NEAR(ai_path_progress_at(line.data(), (int)line.size(), c.index, pos, fwd),
                    c.expected, 1e-5f)
            << c.z << " " << c.index;
    }
}

TEST(AiHelpers, TakeoffAhead)
{
    std::vector<LineSample> line = straight_samples(0, 0, 1, 0, 30, 20);
    EXPECT_EQ(ai_takeoff_ahead(line.data(), 30, 0), -1);
    line[4].speed = -20;
    EXPECT_EQ(ai_takeoff_ahead(line.data(), 30, 0), -1) << "one airborne sample is no take-off";
    line[5].speed = -0.0f;
    EXPECT_EQ(ai_takeoff_ahead(line.data(), 30, 0), 4);
    EXPECT_EQ(ai_takeoff_ahead(line.data(), 30, 5), -1);
    line[25].speed = -1;
    line[26].speed = -1;
    EXPECT_EQ(ai_takeoff_ahead(line.data(), 30, 7), 25);
    // Samples 6..25 are the next 20: the pair 25-26 is not within them.
    EXPECT_EQ(ai_takeoff_ahead(line.data(), 30, 6), -1);
}

TEST(AiHelpers, UniformDraws)
{
    util_rand_seed(99);
    uint32_t a = util_rand(), b = util_rand();
    util_rand_seed(99);
    EXPECT_FLOAT_EQ(ai_uniform(2.0f), (float)((a & 0x7fffffffu) * (2.0 / 2147483648.0)));
    EXPECT_FLOAT_EQ(ai_uniform(0.5f), (float)((b & 0x7fffffffu) * (0.5 / 2147483648.0)));
}

// ---------------------------------------------------------------- on a bike

class AiBikeTest : public BikeWorldTest {
protected:
    BikeObject *bike = nullptr;
    RobotRider *robot = nullptr;
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        bike = bike_create("crf250", 3, "9", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
        phys_bike_rest_pose(bike);
        race_rider_reset(bike);
        ai_set_personality(bike, "jorn");
        robot = ai_rider(bike);
        race_state.start_sequence_tick = 640;
        phys_race.start_tick = 1700;
        phys_race.tick = 0;
    }
    void TearDown() override
    {
        bike_free(bike);
        track_timing_free();
        BikeWorldTest::TearDown();
    }
    void set_pitch_rate(float p)
    {
        dVector3 w;
        dBodyVectorToWorld(bike->bodies[BIKE_BODY_FRAME], p, 0, 0, w);
        dBodySetAngularVel(bike->bodies[BIKE_BODY_FRAME], w[0], w[1], w[2]);
    }
    void lift_front(float dy)
    {
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL]);
        dBodySetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL], p[0], p[1] + dy, p[2]);
    }
};

TEST_F(AiBikeTest, SpeedControlInTheAir)
{
    struct Case {
        float pitch, front_up;
        int crashed;
        float throttle, clutch, rear_brake;
    } cases[] = {
        {0.5f, 0, 0, 0, 0.125f, 0},            // nose rising: off the throttle
        {0.0f, 1.5f, 0, 0, 0, 1},              // front well up: rear brake brings it down
        {-0.5f, 1.5f, 0, 0, 0.125f, 0},        // front up but nose already dropping
        {-1.0f, 0, 0, 1, 0.125f, 0},           // nose dropping fast: throttle lifts it
        {-1.0f, 0, 1, 0, 0.125f, 0},           // ... not while crashed
    };
    for (const Case &c : cases) {
        phys_bike_rest_pose(bike);
        bike->rear_contact.depth = 0;
        bike->crash_timer = c.crashed ? 100 : 0;
        bike->front_brake = bike->rear_brake = 0.7f;
        set_pitch_rate(c.pitch);
        if (c.front_up > 0)
            lift_front(c.front_up);
        ai_speed_control(bike, 40, 40);
        EXPECT_FLOAT_EQ(bike->throttle, c.throttle) << c.pitch << " " << c.front_up;
        EXPECT_FLOAT_EQ(bike->clutch, c.clutch) << c.pitch << " " << c.front_up;
        EXPECT_FLOAT_EQ(bike->rear_brake, c.rear_brake);
        EXPECT_FLOAT_EQ(bike->front_brake, 0);
    }
}

TEST_F(AiBikeTest, SpeedControlOnTheGround)
{
    bike->rear_contact.depth = 0.1f;
    bike->gear = 2;
    ai_speed_control(bike, 10, 30);
    EXPECT_FLOAT_EQ(bike->throttle, 1);
    EXPECT_FLOAT_EQ(bike->front_brake, 0);
    EXPECT_FLOAT_EQ(bike->clutch, 1);
    ai_speed_control(bike, 29.75f, 30);
    EXPECT_FLOAT_EQ(bike->throttle, 0.25f);
    ai_speed_control(bike, 30.5f, 30);
    EXPECT_FLOAT_EQ(bike->throttle, 0);
    EXPECT_FLOAT_EQ(bike->front_brake, 0.5f);
    EXPECT_FLOAT_EQ(bike->rear_brake, 0.5f);
    ai_speed_control(bike, 50, 30);
    EXPECT_FLOAT_EQ(bike->front_brake, 1);
    // First gear: the clutch follows the engine speed.
    bike->gear = 0;
    bike->engine_speed = (bike->info.downshift_rpm - 500.0f) / 9.549296f;
    ai_speed_control(bike, 10, 30);
    EXPECT_NEAR(bike->clutch, 0.5f, 1e-3f);
}

TEST_F(AiBikeTest, AnEmptyPoolHoldsTheRobotAtTheGate)
{
    pool_make(1, 2);
    for (int t = 0; t < 2500; t += 100) {
        phys_race.tick = t;
        ai_update(bike);
        EXPECT_FLOAT_EQ(bike->throttle, 0);
        EXPECT_FLOAT_EQ(bike->front_brake, 1);
        EXPECT_FLOAT_EQ(bike->rear_brake, 1);
        EXPECT_FLOAT_EQ(bike->sit_dab, 1);
        EXPECT_EQ(robot->robot_line.count, 0);
    }
    // The robot flags are on.
    EXPECT_EQ(bike->flags & 0x3e, 0x3e);
}

// The robot's controls go through the bike's setters: a crash cuts its
// throttle and sit/dab at the gate, while a robot at the end of its line
// holds its rider low through the crash.
TEST_F(AiBikeTest, ACrashCutsTheRobotsMovesButNotItsStop)
{
    pool_make(1, 2);
    bike->crash_timer = 50;
    phys_race.tick = 100;
    ai_update(bike);   // no line to follow: the robot stops
    EXPECT_EQ(bike->throttle, 0);
    EXPECT_EQ(bike->front_brake, 1);
    EXPECT_EQ(bike->sit_dab, 1);

    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    pool_put(0, 0, straight_samples((float)p[0], (float)p[2], 0, -5, 60, 30), 6, 0, 6000);
    pool_put(1, 0, straight_samples((float)p[0], (float)p[2] - 300, 0, -5, 60, 30), 6, 0, 6000);
    ai_update(bike);   // at the gate, crashed
    ASSERT_GT(robot->robot_line.count, 0);
    EXPECT_EQ(bike->throttle, 0);
    EXPECT_EQ(bike->front_brake, 1);
    EXPECT_EQ(bike->sit_dab, 0);
    bike->crash_timer = 0;
    ai_update(bike);
    EXPECT_EQ(bike->sit_dab, 1);
}

// A bike standing 3 ft ahead on the robot's line: a racing rider's is
// given way to (the target speed falls to its standstill, the throttle
// starts to close), a finished
// rider's is not (it meets no bike), and the robot drives on at the line's
// speed.
TEST_F(AiBikeTest, NobodyGivesWayToAFinishedRidersBike)
{
    BikeObject *other = bike_create("crf250", 4, "8", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    phys_bike_rest_pose(other);
    race_rider_reset(other);
    phys_bike_translate(other, 0, 0, -3);   // forward is -z
    race_bikes[3] = bike;
    race_bikes[4] = other;
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    std::vector<LineSample> line = straight_samples((float)p[0], (float)p[2], 0, -5, 20, 20);
    for (const LineSample &s : line)
        util_array_append(&robot->robot_line, &s);
    robot->robot_line_index = 3;
    bike->rear_contact.depth = 0.1f;
    bike->front_contact.depth = 0.1f;
    bike->gear = 2;
    // Moving at 10 ft/s a little to the left of the line (footprints of
    // one heading have no crossing edges of the same number).
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], -3, 0, -10);
    phys_race.tick = phys_race.start_tick + 128 * 30;
    for (int finished : {0, 1}) {
        SCOPED_TRACE(finished ? "a finished rider's bike" : "a racing rider's bike");
        race_rider(other)->bike_finished = finished;
        robot->robot_advance_tick = phys_race.tick;
        robot->robot_throttle = 1.0f;
        ai_drive(bike);
        if (finished)
            EXPECT_FLOAT_EQ(bike->throttle, 1.0f);
        else
            EXPECT_FLOAT_EQ(bike->throttle, 1.0f - 1.0f / 32.0f);   // falling, at most 1/32 a tick
    }
    race_bikes[3] = nullptr;
    race_bikes[4] = nullptr;
    bike_free(other);
}

// Past the line a finished robot pulls up behind another finished rider's
// bike that stands (or goes slower) just ahead on its way, within a
// bike's length at a standstill; nothing else stops it short of its line's
// end.
TEST_F(AiBikeTest, AFinishedRobotPullsUpBehindAFinishedRider)
{
    BikeObject *other = bike_create("crf250", 4, "8", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    race_bikes[3] = bike;
    race_bikes[4] = other;
    struct Case {
        const char *what;
        int robot_finished, other_finished;
        float ahead, aside, other_speed;
        bool holds;
    };
    const Case cases[] = {
        {"standing 6 ft ahead", 1, 1, 6, 0, 0, true},
        {"standing 6 ft ahead, 2.5 ft aside", 1, 1, 6, 2.5f, 0, true},
        {"standing 4 ft aside", 1, 1, 6, 4, 0, false},
        {"standing 12 ft ahead", 1, 1, 12, 0, 0, false},
        {"riding on ahead", 1, 1, 6, 0, 5, false},
        {"standing behind", 1, 1, -6, 0, 0, false},
        {"its rider racing", 1, 0, 6, 0, 0, false},
        {"the robot racing", 0, 1, 6, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        phys_bike_rest_pose(bike);
        phys_bike_rest_pose(other);
        race_rider_reset(bike);
        race_rider_reset(other);
        ai_set_personality(bike, "jorn");   // the rest pose cleared it
        phys_bike_translate(other, c.aside, 0, -c.ahead);   // forward is -z
        dBodySetLinearVel(other->bodies[BIKE_BODY_FRAME], 0, 0, -c.other_speed);
        race_rider(bike)->bike_finished = c.robot_finished;
        race_rider(other)->bike_finished = c.other_finished;
        robot->robot_line.count = 0;
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        for (const LineSample &s : straight_samples((float)p[0], (float)p[2], 0, -5, 20, 20))
            util_array_append(&robot->robot_line, &s);
        robot->robot_line_index = 3;
        phys_race.tick = phys_race.start_tick + 128 * 30;
        robot->robot_advance_tick = phys_race.tick;
        ai_update(bike);
        bool held = bike->throttle == 0.0f && bike->front_brake == 1.0f && bike->rear_brake == 1.0f;
        EXPECT_EQ(held, c.holds);
    }
    race_bikes[3] = nullptr;
    race_bikes[4] = nullptr;
    bike_free(other);
}

// The start phase, tick by tick, against the draws of a fresh generator:
// the silent wait, the throttle blips, the gate hold, the reaction and
// the launch, and no draw beyond them.
TEST_F(AiBikeTest, StartPhaseDrawsInOrder)
{
    pool_make(1, 2);
    const float *f = bike->info.frame_centre;
    (void)f;
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    // A line starting under the bike and running ahead (-z).
    pool_put(0, 0, straight_samples((float)p[0], (float)p[2], 0, -5, 60, 30), 6, 0, 6000);
    pool_put(1, 0, straight_samples((float)p[0], (float)p[2] - 300, 0, -5, 60, 30), 6, 0, 6000);

    const uint32_t seed = 4242;
    util_rand_seed(seed);
    std::vector<float> u;
    for (int i = 0; i < 64; i++)
        u.push_back((float)((util_rand() & 0x7fffffffu) * (1.0 / 2147483648.0)));
    util_rand_seed(seed);

    const float h = TICK_SECONDS;
    const float sequence = 640 * h, drop = 1700 * h;
    // Expected: the timer by the same rules, taking draws from u in turn.
    size_t next = 0;
    float T = 0;
    int throttle_ticks = 0, launch_ticks = 0;
    for (int t = 0; t < 1700 + 640; t++) {
        phys_race.tick = t;
        float now = (float)t * h;
        bool launch = false;
        float thr = 0;
        if (T == 0)
            T = 2 * u[next++];
        if (now < sequence) {
            if (T >= 0) {
                if (now > T)
                    T = -(now + 0.25f + 0.5f * u[next++]);
            } else {
                thr = 1;
                if (now > -T)
                    T = std::fmin(now + 2 + 0.5f * u[next++], sequence);
            }
        } else {
            if (T <= sequence)
                T = sequence + 0.125f + 0.375f * u[next++];
            if (T < drop && now >= T)
                T = drop + 0.2f + 0.2f * u[next++];
            if (T >= drop && now >= T)
                launch = true;
            thr = T >= drop && now < T ? 1 : (launch ? 1 : 0);
        }
        ai_update(bike);
        if (now >= drop + 5)
            break;
        ASSERT_FLOAT_EQ(robot->robot_start_timer, T) << "tick " << t;
        if (!launch && now < T + 2) {
            ASSERT_FLOAT_EQ(bike->throttle, thr) << "tick " << t;
            ASSERT_FLOAT_EQ(bike->front_brake, 1);
            ASSERT_EQ(bike->clutch, 0);
        }
        throttle_ticks += bike->throttle > 0 && now < sequence;
        if (launch && now < T + 2) {
            launch_ticks++;
            ASSERT_FLOAT_EQ(bike->front_brake, 0);
            ASSERT_NEAR(bike->clutch, std::fmin(4 * (now - T), 1.0f), 1e-5f);
        }
    }
    EXPECT_GT(throttle_ticks, 0) << "the robot blips the throttle before the sequence";
    EXPECT_GT(launch_ticks, 200);
    // Every draw the robot made is accounted for: the generator is where
    // the expected draws left it.
    uint32_t after = util_rand();
    util_rand_seed(seed);
    for (size_t i = 0; i < next; i++)
        util_rand();
    EXPECT_EQ(after, util_rand());
}

TEST_F(AiBikeTest, ControlsStayInRangeWithoutNaN)
{
    pool_make(1, 2);
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    std::vector<LineSample> line = straight_samples((float)p[0], (float)p[2], 0, -5, 60, 30);
    line[10].speed = -30;
    line[11].speed = -0.0f;   // a take-off ahead
    pool_put(0, 0, line, 6, 0, 6000);
    pool_put(1, 0, straight_samples((float)p[0], (float)p[2] - 300, 0, -5, 60, 30), 6, 0, 6000);
    phys_race.start_tick = 0;
    for (int t = 0; t < 3000; t++) {
        phys_race.tick = 700 + t;   // past the start phase
        // The bike is dragged along the line at rest, upright and still:
        // zero speed, zero lean, a take-off ahead.
        ai_update(bike);
        const float c[] = {bike->throttle, bike->clutch, bike->front_brake, bike->rear_brake,
                           bike->steer, bike->sit_dab};
        for (float v : c)
            ASSERT_TRUE(std::isfinite(v)) << "tick " << t;
        ASSERT_GE(bike->throttle, 0);
        ASSERT_LE(bike->throttle, 1);
        ASSERT_GE(bike->steer, -1);
        ASSERT_LE(bike->steer, 1);
        ASSERT_GE(bike->gear, 0);
        ASSERT_LE(bike->gear, 5);
        if (t % 50 == 0)
            phys_bike_translate(bike, 0, 0, -2);
    }
}

}  // namespace

namespace {

// Run accounting at a switch point: a robot on its line credits the line
// it rode over the segment before; off the line, the line of the segment
// it is in takes a failure and the ring is cleared.
TEST_F(AiBikeTest, RunAccountingAndTheFinishSlowDown)
{
    pool_make(1, 2);
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    std::vector<LineSample> line = straight_samples((float)p[0], (float)p[2], 0, -5, 10, 20);
    for (const LineSample &s : line)
        util_array_append(&robot->robot_line, &s);
    robot->robot_line_index = 3;
    LineSlot *ridden = pool_put(1, 4, line);
    LineSlot *current = pool_put(2, 6, line);
    for (int t : {100, 400, 900}) {
        util_array_append(&race_rider(bike)->gate_ticks, &t);
        bike->gates_passed = race_rider(bike)->gate_ticks.count;
    }
    robot->line_ids[1] = ridden->id;
    robot->line_ids[2] = current->id;

    ai_switch_point(bike, 2, 0);
    EXPECT_EQ(ridden->runs, 1);
    EXPECT_EQ(ridden->min_ticks, 300);
    EXPECT_EQ(ridden->min_span_ticks, 800);
    EXPECT_EQ(ridden->total_ticks, 300);
    EXPECT_EQ(ridden->total_span_ticks, 800);
    EXPECT_EQ(current->failures, 0);
    EXPECT_EQ(robot->line_ids[2], current->id);

    phys_bike_translate(bike, 10, 0, 0);   // 10 ft off the line
    ai_switch_point(bike, 2, 0);
    EXPECT_EQ(ridden->runs, 1);
    EXPECT_EQ(current->failures, 1);
    for (int id : robot->line_ids)
        EXPECT_EQ(id, 0);

    // Finishing at sample 0 of ten: the speeds fall to a quarter at the end.
    phys_bike_translate(bike, -10, 0, 0);
    ai_finish_slowdown(bike);
    const LineSample *s = (const LineSample *)robot->robot_line.data;
    EXPECT_FLOAT_EQ(s[0].speed, 20.0f);
    EXPECT_FLOAT_EQ(s[9].speed, 20.0f * (0.25f + 0.75f * 1.0f / 10.0f));
}

}  // namespace
