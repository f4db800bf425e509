// Dab assists: the dab amount, dab-when-stopped, the upright push and
// where the feet go down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_step.h"
#include "bike/crash.h"
#include "bike/dab.h"
#include "bike/steering.h"
#include "bike_dynamics.h"
#include "core/util.h"
#include "support/test_terrain.h"
#include "world/line_slot.h"
#include "world/timing.h"
#include "world/track_state.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

class DabTest : public BikeDynamicsTest {
protected:
    void SetUp() override
    {
        BikeDynamicsTest::SetUp();
        field = test_field(4, 4, [](int, int) { return 0.0f; });
        phys_race.terrain = field.get();
    }
    TestField field;
};

// Both wheels on the ground as the collision pass would report it.
void on_the_ground(BikeObject *bike)
{
    bike->front_contact.depth = 0.05f;
    bike->rear_contact.depth = 0.05f;
}

TEST_F(DabTest, DabAmountRisesAndFallsIn32Ticks)
{
    BikeObject *bike = make_bike();
    on_the_ground(bike);
    bike->sit_dab = 1;
    // Each tick of dabbing raises the amount by 8 h and the feet let it
    // fall by 4 h: 1/32 a tick up to its top, where the feet leave 31/32.
    for (int t = 1; t <= 40; t++) {
        phys_dab_assist(bike);
        if (t >= 32) {
            EXPECT_EQ(bike->dab_amount, 1);
        }
        phys_feet_step(bike);
        EXPECT_FLOAT_EQ(bike->dab_amount, (float)std::min(t, 31) / 32) << t;
    }
    bike->sit_dab = 0;
    int ticks = 0;
    while (bike->dab_amount > 0 && ticks < 100) {
        phys_dab_assist(bike);
        phys_feet_step(bike);
        ticks++;
    }
    EXPECT_EQ(ticks, 31);

    // No dab faster than 15 ft/s upright, nor with the front wheel in the
    // air high above the ground.
    struct Case {
        const char *what;
        float speed, front_depth, lift;
        bool dabs;
    } cases[] = {
        {"14 ft/s", 14, 0.05f, 0, true},
        {"16 ft/s", 16, 0.05f, 0, false},
        {"front wheel up, rider near the ground", 0, 0, 0, true},
        {"front wheel up, high in the air", 0, 0, 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *b = make_bike();
        phys_bike_translate(b, 0, c.lift, 0);
        on_the_ground(b);
        b->front_contact.depth = c.front_depth;
        dBodySetLinearVel(b->bodies[BIKE_BODY_FRAME], 0, 0, -c.speed);
        b->sit_dab = 1;
        phys_dab_assist(b);
        EXPECT_EQ(b->dab_amount > 0, c.dabs);
        bike_free(b);
    }
    bike_free(bike);
}

TEST_F(DabTest, DabWhenStoppedPutsTheFootDownAndHoldsTheBike)
{
    BikeObject *bike = make_bike();
    phys_bike_set_max_dab_speed(bike, 20 * 1.4666667f);   // 20 mph
    on_the_ground(bike);
    struct Case {
        const char *what;
        int assist;
        float speed, throttle, clutch, sit_dab;
        float want_dab;
        bool holds;
    } cases[] = {
        {"assist off", 0, 0, 0, 1, 0, 0, false},
        {"stopped", 1, 0, 0, 1, 0, 1, true},
        {"10 ft/s", 1, 10, 0, 1, 0, 0.659f, false},
        {"10 ft/s, dab held", 1, 10, 0, 1, 0.9f, 0.9f, false},
        {"riding on at 10 ft/s", 1, 10, 0.5f, 1, 0, 0, false},
        {"throttle in neutral", 1, 3, 0.5f, 0, 0, 0.898f, true},
        {"above the dab speed", 1, 30, 0, 1, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        phys_bike_set_dab_when_stopped(bike, c.assist);
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, -c.speed);
        dBodySetForce(bike->bodies[BIKE_BODY_FRAME], 0, 0, 0);
        bike->throttle = c.throttle;
        bike->clutch = c.clutch;
        bike->sit_dab = c.sit_dab;
        bike->front_brake = 0;
        bike->rear_brake = 0;
        phys_dab_when_stopped(bike);
        EXPECT_NEAR(bike->sit_dab, c.want_dab, 1e-3);
        EXPECT_EQ(bike->front_brake, c.holds ? 1 : 0);
        EXPECT_EQ(bike->rear_brake, c.holds ? 1 : 0);
        if (c.holds && c.speed > 0.25f) {
            EXPECT_GT(dBodyGetForce(bike->bodies[BIKE_BODY_FRAME])[2], 0);   // against the motion
        }
    }
    bike_free(bike);
}

TEST_F(DabTest, TheForceStepRestoresTheOverriddenControls)
{
    BikeObject *bike = make_bike();
    hold_frame(bike);
    phys_bike_set_dab_when_stopped(bike, 1);
    bike->clutch = 1;
    for (int t = 0; t < 40; t++) {
        on_the_ground(bike);
        tick_bike(bike);
        // The brakes acted this tick (the axle motors hold the wheels)...
        EXPECT_EQ(dJointGetHingeParam(bike->joints[BIKE_JOINT_FRONT_AXLE], dParamFMax),
                  bike->front_brake_torque);
        // ...but the rider's own controls are left as they were.
        EXPECT_EQ(bike->front_brake, 0);
        EXPECT_EQ(bike->rear_brake, 0);
        EXPECT_EQ(bike->sit_dab, 0);
    }
    // Feet down when stopped: both on the ground beside the bike.
    EXPECT_FLOAT_EQ(bike->dab_amount, 31.0f / 32);
    float left[3], right[3], wl, wr;
    phys_feet_targets(bike, left, &wl, right, &wr);
    EXPECT_FLOAT_EQ(wl, 31.0f / 32);
    EXPECT_FLOAT_EQ(wr, 31.0f / 32);
    EXPECT_LT(left[1], 0.2);
    EXPECT_LT(right[1], 0.2);
    EXPECT_LT(left[0], -0.3);
    EXPECT_GT(right[0], 0.3);
    bike_free(bike);
}

TEST_F(DabTest, LeaningBikeDabsOnItsLowSide)
{
    struct Case {
        double lean;
        float want_left, want_right;
    } cases[] = {{0.3, 1, 0}, {-0.3, 0, 1}, {0, 1, 1}, {0.05, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lean);
        BikeObject *bike = make_bike();
        const dReal back[3] = {0, 0, 1};
        turn_bike(bike, back, c.lean);
        bike->dab_amount = 1;
        float left[3], right[3], wl, wr;
        phys_feet_targets(bike, left, &wl, right, &wr);
        EXPECT_EQ(wl, c.want_left);
        EXPECT_EQ(wr, c.want_right);
        if (c.want_left == 1) {
            EXPECT_NEAR(left[1], 0.125, 1e-4);
        }
        if (c.want_right == 1) {
            EXPECT_NEAR(right[1], 0.125, 1e-4);
        }
        bike_free(bike);
    }
}

// The frame's roll torque (about its own z axis) this tick.
double roll_torque(const BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *t = dBodyGetTorque(frame);
    const dReal *r = dBodyGetRotation(frame);
    return t[0] * r[2] + t[1] * r[6] + t[2] * r[10];
}

TEST_F(DabTest, UprightPushRightsAFallingBike)
{
    struct Case {
        const char *what;
        double lean;
        float steer;
        int sign;   // of the roll torque: negative rolls to the right
    } cases[] = {
        {"leaned left", 0.4, 0, -1},
        {"leaned right", -0.4, 0, 1},
        {"lying far over on its left", 1.2, 0, -1},
        {"nearly upright", 0.0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeObject *bike = make_bike();
        const dReal back[3] = {0, 0, 1};
        turn_bike(bike, back, c.lean);
        on_the_ground(bike);
        bike->sit_dab = 1;
        bike->steer = c.steer;
        phys_dab_assist(bike);
        double t = roll_torque(bike);
        if (c.sign == 0)
            EXPECT_NEAR(t, 0, 1e-9);
        else
            EXPECT_GT(t * c.sign, 100);
        // Far over, the push is straight up.
        if (c.lean > 1) {
            const dReal *f = dBodyGetForce(bike->bodies[BIKE_BODY_FRAME]);
            EXPECT_NEAR(f[0], 0, 1e-9);
            EXPECT_NEAR(f[1], 400, 1e-6);
        }
        bike_free(bike);
    }
}

// A timed track of three gates along x with a first lap and a normal
// lap of the same three passages (the middle one no line switch point),
// two line segments per lap, and learned lines placed by the tests. It
// lives in the track's own timing record, as the race keeps it.
class TrackTargetTest : public DabTest {
protected:
    void SetUp() override
    {
        DabTest::SetUp();
        checkpoints[0] = {100, 1, 0, 1, 0, 0, 10, 0};
        checkpoints[1] = {200, 2, 0, 1, 0, 0, 10, 0};
        checkpoints[2] = {300, 3, 0, 1, 0, 0, 10, 0};
        int seq[6] = {0, 1 + AI_SWITCH_POINT_FLAG, 2, 0, 1 + AI_SWITCH_POINT_FLAG, 2};
        memcpy(sequence, seq, sizeof seq);
        memset(pool, 0, sizeof pool);
        memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
        track_world.track_timing.checkpoints = checkpoints;
        track_world.track_timing.checkpoint_count = 3;
        track_world.track_timing.lap_sequence = sequence;
        track_world.track_timing.line_pool = pool;
        track_world.track_timing.first_lap_length = 3;
        track_world.track_timing.normal_lap_length = 3;
        track_world.track_timing.first_lap_switch_points = 2;
        track_world.track_timing.normal_lap_switch_points = 2;
        phys_race.timing = &track_world.track_timing;
        phys_race.switch_points_passed = track_switch_points_passed;
    }
    void TearDown() override
    {
        memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
        DabTest::TearDown();
    }
    // A straight line of n samples 10 ft apart along -z from z0 at x = x0
    // in pool slot j of segment s, recorded in ticks.
    void put_line(int s, int j, int n, float x0, int ticks, float z0 = 0)
    {
        std::vector<LineSample> &v = lines[s * LINE_SLOTS_PER_SEGMENT + j];
        v.clear();
        for (int i = 0; i < n; i++)
            v.push_back({x0, 0, z0 - 10.0f * (float)i, 20, 0});
        LineSlot *slot = &pool[s * LINE_SLOTS_PER_SEGMENT + j];
        slot->points = v.data();
        slot->point_count = n;
        slot->recorded_ticks = ticks;
    }
    // The frame moved to (x, y, z).
    static void place(BikeObject *bike, float x, float z)
    {
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        phys_bike_translate(bike, x - (float)p[0], 0, z - (float)p[2]);
    }
    Checkpoint checkpoints[3];
    int sequence[6];
    LineSlot pool[4 * LINE_SLOTS_PER_SEGMENT];
    std::map<int, std::vector<LineSample>> lines;
};

TEST_F(TrackTargetTest, GateTargetsAlongTheLapSequence)
{
    BikeObject *bike = make_bike();
    struct Case {
        int gates;
        float want_x;
    } cases[] = {{0, 100}, {1, 200}, {2, 300}, {3, 100}, {4, 200}, {8, 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gates);
        bike->gates_passed = c.gates;
        float t[3];
        phys_track_target_point(bike, t, 0);
        EXPECT_EQ(t[0], c.want_x);
    }
    // A rider with a line of its own (a robot) follows it while it lasts,
    // then the gates.
    DynArray line;
    util_array_init(&line, (int)sizeof(LineSample));
    int index = 0;
    bike->own_line = &line;
    bike->own_line_index = &index;
    bike->gates_passed = 1;
    for (int i = 0; i < 3; i++) {
        LineSample s = {5.0f + (float)i, 0, 0, 10, 0};
        util_array_append(&line, &s);
    }
    float t[3];
    index = 1;
    phys_track_target_point(bike, t, 0);
    EXPECT_EQ(t[0], 6);
    index = -3;
    phys_track_target_point(bike, t, 0);
    EXPECT_EQ(t[0], 5);
    index = 3;
    phys_track_target_point(bike, t, 0);
    EXPECT_EQ(t[0], 200);
    util_array_free(&line);
    bike_free(bike);
}

TEST_F(TrackTargetTest, HumanRidersFollowTheBestLearnedLine)
{
    // Passed one gate: segment 1. Two lines there, the faster one wins.
    put_line(1, 2, 10, 50, 500);
    put_line(1, 5, 10, 60, 400);
    put_line(1, 7, 10, 70, 400);      // as fast, but a later slot
    put_line(2, 0, 10, 80, 300, -100);   // the next segment, on from there
    BikeObject *bike = make_bike();
    bike->gates_passed = 1;
    struct Case {
        const char *what;
        float frame_z;
        float want_x, want_z;
    } cases[] = {
        {"four samples ahead on the best line", -30, 60, -70},
        {"past the end: into the next segment", -80, 80, -120},   // index 12 - 10
        {"on the last sample: the next segment's line", -95, 80, -140},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(bike, 60, c.frame_z);
        float t[3];
        phys_track_target_point(bike, t, 0);
        EXPECT_EQ(t[0], c.want_x);
        EXPECT_EQ(t[2], c.want_z);
    }

    // The next segment without a line: the nearest sample itself.
    pool[2 * LINE_SLOTS_PER_SEGMENT].point_count = 0;
    place(bike, 60, -80);
    float t[3];
    phys_track_target_point(bike, t, 0);
    EXPECT_EQ(t[0], 60);
    EXPECT_EQ(t[2], -80);

    // A line of one sample is no line: the gate.
    put_line(1, 5, 1, 60, 10);
    phys_track_target_point(bike, t, 0);
    EXPECT_EQ(t[0], 200);
    bike_free(bike);
}

TEST_F(TrackTargetTest, StoppedRiderIsTurnedTowardTheTrack)
{
    // Stopped, leaned 30 degrees, dabbing, the next gate off to one side.
    struct Case {
        const char *what;
        float gate_x, gate_z;
        bool finished;
        double lean;
        int yaw_sign;       // of the frame's turn after one step
        bool hop;           // the wheels are lifted (target behind or aside)
    } cases[] = {
        {"target ahead-left", -3, -40, false, 0.5, 1, false},
        {"target ahead-right", 3, -40, false, 0.5, -1, false},
        {"target behind", 0, 40, false, 0.5, -1, true},
        {"target well to the side", -30, -10, false, -0.5, 1, true},
        {"finished", -3, -40, true, 0.5, 0, false},
        {"fallen over", -3, -40, false, 1.2, 0, false},
        {"nearly upright", -3, -40, false, 0.3, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        phys_world_destroy();
        phys_world_create();
        BikeObject *bike = make_bike();
        compress_fork(bike, 0.01);
        const dReal back[3] = {0, 0, 1};
        turn_bike(bike, back, c.lean);
        on_the_ground(bike);
        phys_bike_set_dab_when_stopped(bike, 1);
        bike->sit_dab = 1;
        bike->gates_passed = 1;
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        checkpoints[1].x = (float)p[0] + c.gate_x;
        checkpoints[1].z = (float)p[2] + c.gate_z;
        static int finish_checks;
        finish_checks = 0;
        phys_race.bike_check_finished = c.finished ? [](BikeObject *) { return ++finish_checks, 1; }
                                                   : [](BikeObject *) { return ++finish_checks, 0; };
        phys_dab_assist(bike);
        EXPECT_EQ(finish_checks, std::fabs(c.lean) == 0.5 ? 1 : 0);   // the race's rule, asked once
        float lift = (float)dBodyGetForce(bike->bodies[BIKE_BODY_REAR_WHEEL])[1];
        if (c.hop)
            EXPECT_NEAR(lift, 32 * bike->total_mass, 1e-3);
        else
            EXPECT_EQ(lift, 0);
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
        double yaw = dBodyGetAngularVel(bike->bodies[BIKE_BODY_FRAME])[1];
        if (c.yaw_sign == 0)
            EXPECT_LT(std::fabs(yaw), 0.05);
        else
            EXPECT_GT(yaw * c.yaw_sign, 0.2);
        bike_free(bike);
    }
}

TEST_F(TrackTargetTest, NoTurnWithoutAHeadingButTheUprightPushStays)
{
    // Standing nearly on its tail: the backward axis has almost no
    // horizontal part, so there is no heading to turn, while the roll
    // still reads as a fall to one side.
    const dReal back[3] = {0, 0, 1}, right[3] = {1, 0, 0};
    BikeObject *bike = nullptr;
    float lean = 0;
    for (double roll = 0.3; roll < 1.5 && !(lean > M_PI / 8 && lean < 0.35 * M_PI); roll += 0.05) {
        if (bike)
            bike_free(bike);
        bike = make_bike();
        turn_bike(bike, back, roll);
        turn_bike(bike, right, M_PI / 2 - 0.02);
        lean = phys_lean_angle(bike->bodies[BIKE_BODY_FRAME]);
    }
    ASSERT_GT(lean, M_PI / 8);
    ASSERT_LT(lean, 0.35 * M_PI);
    const dReal *r = dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]);
    ASSERT_LT(r[2] * r[2] + r[10] * r[10], 1.0 / 1024);
    on_the_ground(bike);
    phys_bike_set_dab_when_stopped(bike, 1);
    bike->sit_dab = 1;
    bike->gates_passed = 1;
    phys_dab_assist(bike);
    EXPECT_EQ(dBodyGetForce(bike->bodies[BIKE_BODY_REAR_WHEEL])[1], 0);   // no hop
    const dReal *f = dBodyGetForce(bike->bodies[BIKE_BODY_FRAME]);
    EXPECT_NEAR(f[1], 400, 1e-3);   // lying far over: the push straight up
    EXPECT_GT(bike->dab_amount, 0);
    bike_free(bike);
}

// The force step reads the race (its finish rule, its line segments) only
// for bikes phys_bike_forces_ask_race names: the race tick steps every
// other bike on a worker after the race has moved on. Slow and fast,
// upright to lying down, either side, in a crash and out, dabbing on the
// ground near a gate: whenever the race's hooks are called, the bike was
// named beforehand.
TEST_F(TrackTargetTest, TheForceStepReadsTheRaceOnlyForTheBikesItNames)
{
    static int asked;
    phys_race.bike_check_finished = [](BikeObject *) { return ++asked, 0; };
    phys_race.switch_points_passed = [](int passages) {
        ++asked;
        return track_switch_points_passed(passages);
    };
    const dReal back[3] = {0, 0, 1};
    int read_race = 0, left_alone = 0;
    for (double lean = -1.45; lean <= 1.45; lean += 0.05) {
        for (float speed : {0.0f, 2.0f, 4.9f, 5.1f, 8.0f}) {
            for (int crash = 0; crash < 2; crash++) {
                phys_world_destroy();
                phys_world_create();
                BikeObject *bike = make_bike();
                compress_fork(bike, 0.01);
                turn_bike(bike, back, lean);
                for (dBodyID b : bike->bodies)
                    dBodySetLinearVel(b, 0, 0, -speed);
                on_the_ground(bike);
                phys_bike_set_dab_when_stopped(bike, 1);
                bike->sit_dab = 1;
                bike->gates_passed = 1;
                bike->crash_timer = crash ? 100 : 0;
                const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
                checkpoints[1].x = (float)p[0] - 3;
                checkpoints[1].z = (float)p[2] - 40;
                int named = phys_bike_forces_ask_race(bike, 1);
                EXPECT_FALSE(phys_bike_forces_ask_race(bike, 0));
                asked = 0;
                phys_bike_forces(bike, 1);
                if (asked) {
                    EXPECT_TRUE(named) << "lean " << lean << ", " << speed << " ft/s";
                    read_race++;
                }
                left_alone += !named;
                dJointGroupEmpty(phys_contact_group);
                bike_free(bike);
            }
        }
    }
    EXPECT_GT(read_race, 10);
    EXPECT_GT(left_alone, 300);
}

}  // namespace
