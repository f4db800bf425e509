// Whole bikes riding on the ground: the collision pass, the world step and
// the force step tick by tick on flat and sloped test fields. These rides
// are the proof that the physics holds together: standing, accelerating
// through the gears, braking, steering, crashing and getting back on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/collide.h"
#include "bike/crash.h"
#include "bike/engine.h"
#include "bike/steering.h"
#include "bike_dynamics.h"
#include "core/shape.h"
#include "support/test_terrain.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

// A 2048 ft square of 8 ft cells, flat or sloped along z (rising toward
// -z, the way a bike at rest faces, by slope ft per ft); one tile kind
// that grips with mu 1 and rolls with the default resistance (5, 15).
TestField ride_field(float slope)
{
    TestField f = test_field(7, 8.0f, [slope](int, int j) { return -slope * 8.0f * (float)j; });
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
        f->friction_mu[0][k] = 1.0f;
        f->friction_speed[0][k] = 0;
        f->roll_resist[0][k][0] = 5;
        f->roll_resist[0][k][1] = 15;
        f->roll_speed[0][k] = 0;
    }
    f->friction_speed[0][0] = 1;
    f->roll_speed[0][0] = 1;
    return f;
}

class RideTest : public BikeDynamicsTest {
protected:
    void SetUp() override
    {
        BikeDynamicsTest::SetUp();
        // The bikes' own collision shapes from the game folder.
        bike_test_use_game_shapes(true);
        use_field(0);
    }
    void TearDown() override
    {
        track_world.active_terrain = &track_world.terrain_store;
        BikeDynamicsTest::TearDown();
    }
    void use_field(float slope)
    {
        field = ride_field(slope);
        track_world.active_terrain = field.get();
        phys_race.terrain = field.get();
    }

    // A bike in the middle of the field, its wheels resting on the ground.
    BikeObject *bike_on_ground(const char *model = "crf450(2013)")
    {
        BikeObject *bike = make_bike(model);
        // Pitched to the ground's slope about the rear wheel's contact.
        const WheelSpec *rw = &bike->info.rear_wheel;
        float slope = terrain_height_at(field.get(), 1024, 1000) -
                      terrain_height_at(field.get(), 1024, 1001);
        if (slope != 0) {
            static const int all[] = {0, 1, 2, 3, 4, 5, 6};
            dReal pivot[3] = {0, 0, rw->centre[2]};
            static const dReal x_axis[3] = {1, 0, 0};
            turn_bodies(bike, all, 7, pivot, x_axis, std::atan(slope));
        }
        float h = terrain_height_at(field.get(), 1024, 1024 + rw->centre[2]);
        phys_bike_translate(bike, 1024, h, 1024);
        return bike;
    }

    // One tick of the race for one bike.
    static void ride(BikeObject *bike)
    {
        track_collide_bike(bike);
        tick_bike(bike);
    }

    TestField field;
};

float frame_speed(const BikeObject *bike)
{
    return (float)dCalcVectorLength3(dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]));
}

// Seat point minus rider position along the frame's y axis.
float rider_below_seat(const BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dVector3 seat;
    dBodyGetRelPointPos(frame, (dReal)info->rider_centre[0] - info->frame_centre[0],
                        (dReal)info->rider_centre[1] - info->frame_centre[1],
                        (dReal)info->rider_centre[2] - info->frame_centre[2], seat);
    const dReal *r = dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]);
    const dReal *rot = dBodyGetRotation(frame);
    return (float)((seat[0] - r[0]) * rot[1] + (seat[1] - r[1]) * rot[5] + (seat[2] - r[2]) * rot[9]);
}

// Every body moving at v along the frame's forward axis with its wheels
// rolling, and a rider velocity history that agrees (no jolt).
void set_moving(BikeObject *bike, float v)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        dBodySetLinearVel(bike->bodies[i], 0, 0, -v);
    const WheelSpec *fw = &bike->info.front_wheel, *rw = &bike->info.rear_wheel;
    spin_wheel(bike, BIKE_BODY_FRONT_WHEEL, v / (fw->ring_radius + fw->tube_radius));
    spin_wheel(bike, BIKE_BODY_REAR_WHEEL, v / (rw->ring_radius + rw->tube_radius));
    for (int s = 0; s < 4; s++) {
        bike->rider_velocity_history[s][0] = 0;
        bike->rider_velocity_history[s][1] = 0;
        bike->rider_velocity_history[s][2] = -v;
    }
}

TEST_F(RideTest, StandingStillSettlesOnItsSuspension)
{
    BikeObject *bike = bike_on_ground();
    float start[3];
    body_position(bike->bodies[BIKE_BODY_FRAME], start);
    for (int t = 0; t < 3 * 128; t++)
        ride(bike);
    float end[3];
    body_position(bike->bodies[BIKE_BODY_FRAME], end);
    EXPECT_LT(std::hypot(end[0] - start[0], end[2] - start[2]), 0.05);
    EXPECT_EQ(bike->crash_timer, 0);

    // Fork and shock sag inside their travel.
    const BikeInfo *info = &bike->info;
    float fork = (float)dJointGetSliderPosition(bike->joints[BIKE_JOINT_FORK]);
    float arm = (float)dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]);
    EXPECT_LT(fork, -0.05f * info->fork_travel);
    EXPECT_GT(fork, -0.8f * info->fork_travel);
    EXPECT_LT(arm, -0.05f * info->swingarm_travel);
    EXPECT_GT(arm, -0.8f * info->swingarm_travel);

    // Both wheels resting inside the tyre, not through it.
    for (const WheelContact *w : {&bike->front_contact, &bike->rear_contact}) {
        EXPECT_GT(w->depth, 0.0f);
        EXPECT_LT(w->depth, w->tube_radius);
    }
    // The rider settles 0.125 ft below the seat point: his third of the
    // rider mass on the vertical spring (0.25 ft of sag below its rest
    // point 0.125 ft above the seat point).
    EXPECT_NEAR(rider_below_seat(bike), 0.125f, 0.03f);
    EXPECT_GT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.999);
    bike_free(bike);
}

// The speed at which the engine reaches max_rpm in the highest gear.
float top_gear_speed(const BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    int top = BIKE_GEAR_COUNT - 1;
    while (top > 0 && info->gear_ratios[top] <= 0)
        top--;
    float n = info->primary_ratio * info->gear_ratios[top] * bike->final_drive;
    const WheelSpec *rw = &info->rear_wheel;
    return info->max_rpm / 9.549296f / n * (rw->ring_radius + rw->tube_radius);
}

TEST_F(RideTest, EveryBikeAcceleratesThroughTheGearsWithoutCrashing)
{
    // The least speed after 5 s at full throttle by engine class.
    struct Band {
        const char *engine_class;
        float least;
    } bands[] = {{"450f", 80}, {"250f", 75}, {"250", 85}, {"125", 70}, {"50", 22}};
    for (int i = 0; bike_catalogue[i]; i++) {
        const BikeInfo *info = bike_catalogue[i];
        SCOPED_TRACE(info->name);
        phys_world_destroy();
        phys_world_create();
        memset(&phys_race, 0, sizeof phys_race);
        phys_race.terrain = field.get();
        BikeObject *bike = bike_on_ground(info->name);
        phys_bike_set_auto_shift(bike, 1);
        bike->clutch = 1;
        int top_gear = 0;
        for (int t = 0; t < 5 * 128; t++) {
            bike->throttle = 1;
            ride(bike);
            ASSERT_EQ(bike->crash_timer, 0) << "crashed at tick " << t;
            if (bike->gear > top_gear)
                top_gear = bike->gear;
        }
        float least = 0;
        for (const Band &b : bands)
            if (strcmp(b.engine_class, info->engine_class) == 0)
                least = b.least;
        EXPECT_GE(top_gear, 1);
        float v = frame_speed(bike);
        EXPECT_GT(v, least);
        EXPECT_LT(v, top_gear_speed(bike) * 1.02f);
        // Straight on and upright.
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        EXPECT_NEAR(p[0], 1024, 1.0);
        EXPECT_GT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.95);
        bike_free(bike);
    }
}

struct Stop {
    float distance;
    float min_front_rate;   // while faster than 10 ft/s
    float min_rear_rate;
    bool crashed;
};

Stop brake_from(BikeObject *bike, float v, float front, float rear)
{
    Stop s = {0, 1e9f, 1e9f, false};
    set_moving(bike, v);
    float start[3];
    body_position(bike->bodies[BIKE_BODY_FRAME], start);
    for (int t = 0; t < 10 * 128 && (t < 8 || frame_speed(bike) > 0.5f); t++) {
        bike->front_brake = front;
        bike->rear_brake = rear;
        bike->clutch = 0;
        track_collide_bike(bike);
        tick_bike(bike);
        if (bike->crash_timer)
            s.crashed = true;
        if (frame_speed(bike) > 10) {
            float fr = (float)dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_FRONT_AXLE]);
            float rr = (float)dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_REAR_AXLE]);
            s.min_front_rate = std::fmin(s.min_front_rate, fr);
            s.min_rear_rate = std::fmin(s.min_rear_rate, rr);
        }
    }
    float end[3];
    body_position(bike->bodies[BIKE_BODY_FRAME], end);
    s.distance = start[2] - end[2];
    return s;
}

TEST_F(RideTest, BrakingFrom44FeetASecond)
{
    // Both brakes with front antilock (the default): a straight stop, the
    // front wheel never locks.
    BikeObject *bike = bike_on_ground();
    for (int t = 0; t < 64; t++)
        ride(bike);
    Stop both = brake_from(bike, 44, 1, 1);
    EXPECT_FALSE(both.crashed);
    EXPECT_GT(both.distance, 20);
    EXPECT_LT(both.distance, 120);
    EXPECT_GT(both.min_front_rate, 1);
    bike_free(bike);

    // The rear brake alone (no rear antilock) locks the rear wheel.
    phys_world_destroy();
    phys_world_create();
    bike = bike_on_ground();
    for (int t = 0; t < 64; t++)
        ride(bike);
    Stop rear = brake_from(bike, 44, 0, 1);
    EXPECT_FALSE(rear.crashed);
    EXPECT_LT(rear.min_rear_rate, 0.5);
    EXPECT_GT(rear.distance, both.distance);
    bike_free(bike);
}

// Where a bike rolling at 30 ft/s is after 2 s of a steady steer input.
void steered_path(RideTest *, BikeObject *bike, float steer, float out[3])
{
    set_moving(bike, 30);
    for (int t = 0; t < 2 * 128; t++) {
        bike->steer = steer;
        bike->throttle = 0.3f;
        bike->clutch = 1;
        track_collide_bike(bike);
        tick_bike(bike);
        ASSERT_EQ(bike->crash_timer, 0);
    }
    body_position(bike->bodies[BIKE_BODY_FRAME], out);
}

TEST_F(RideTest, MirroredSteeringGivesMirroredPaths)
{
    float paths[3][3];
    float steers[3] = {0.3f, -0.3f, 0};
    float lean_right = 0;
    for (int i = 0; i < 3; i++) {
        phys_world_destroy();
        phys_world_create();
        memset(&phys_race, 0, sizeof phys_race);
        phys_race.terrain = field.get();
        BikeObject *bike = bike_on_ground();
        for (int t = 0; t < 32; t++)
            ride(bike);
        steered_path(this, bike, steers[i], paths[i]);
        if (i == 0)
            lean_right = phys_lean_angle(bike->bodies[BIKE_BODY_FRAME]);
        bike_free(bike);
    }
    // A right input turns right (toward +x) leaning right; the left input
    // the mirror image; no input straight on.
    EXPECT_GT(paths[0][0] - 1024, 3);
    EXPECT_LT(lean_right, -0.1);
    EXPECT_NEAR(paths[0][0] - 1024, 1024 - paths[1][0], 0.05);
    EXPECT_NEAR(paths[0][2], paths[1][2], 0.05);
    EXPECT_NEAR(paths[2][0], 1024, 0.05);
}

TEST_F(RideTest, ArcadeRollFollowsTheInputOnTheGround)
{
    struct Case {
        float steer;
        int side;
    } cases[] = {{0.5f, 1}, {-0.5f, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steer);
        phys_world_destroy();
        phys_world_create();
        memset(&phys_race, 0, sizeof phys_race);
        phys_race.terrain = field.get();
        BikeObject *bike = bike_on_ground();
        phys_bike_set_arcade(bike, 1);
        for (int t = 0; t < 32; t++)
            ride(bike);
        float end[3];
        steered_path(this, bike, c.steer, end);
        // The target lean is -steer x pi/4.
        EXPECT_NEAR(phys_lean_angle(bike->bodies[BIKE_BODY_FRAME]), -c.steer * M_PI / 4, 0.1);
        EXPECT_GT((end[0] - 1024) * c.side, 3);
        bike_free(bike);
    }
}

TEST_F(RideTest, CrashAndRecoveryPutTheRiderBackOnTheSeat)
{
    BikeObject *bike = bike_on_ground();
    phys_bike_set_dab_when_stopped(bike, 1);
    for (int t = 0; t < 64; t++)
        ride(bike);
    ASSERT_NE(bike->rider_shape, nullptr);
    ASSERT_NE(bike->frame_shape, nullptr);
    // The rider thrown off sideways and up in the world step, 40 ft/s away
    // from the bike: the force step's separation test starts the crash.
    track_collide_bike(bike);
    dWorldStep(phys_world, TICK_SECONDS);
    dJointGroupEmpty(phys_contact_group);
    dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 30, 26, 0);
    phys_bike_step(bike, 1);
    phys_race.tick++;
    ASSERT_EQ(bike->crash_timer, CRASH_TICKS);
    int ticks = 0;
    float lowest_foot = 1e9f;
    while (bike->crash_timer > 0 && ticks < 30 * 128) {
        ride(bike);
        ticks++;
        const float *feet[2] = {bike->left_foot, bike->right_foot};
        for (const float *f : feet)
            lowest_foot = std::fmin(lowest_foot, f[1] - terrain_height_at(field.get(), f[0], f[2]));
    }
    EXPECT_GT(lowest_foot, 0.0f);   // the feet never sink into the ground
    ASSERT_EQ(bike->crash_timer, 0) << "no recovery in 30 s";
    EXPECT_GE(ticks, CRASH_TICKS);
    EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0), bike->bodies[BIKE_BODY_RIDER]);
    for (int t = 0; t < 2 * 128; t++) {
        ride(bike);
        ASSERT_EQ(bike->crash_timer, 0) << "crashed again " << t << " ticks after recovery";
    }
    EXPECT_NEAR(rider_below_seat(bike), 0.125f, 0.6f);
    bike_free(bike);
}

// A human rider's bike laid on its side, stopped, the rider on: his own
// controls stand it up, with no crash, once the throttle is off: the Dab
// When Stopped assist puts the foot down by itself, or he holds sit/dab;
// the dab push rights the bike either way.
TEST_F(RideTest, AFallenRidersControlsStandHisBikeUp)
{
    struct Case {
        const char *what;
        int assist;
        float sit_dab;
        double roll;
    } cases[] = {
        {"Dab When Stopped, no input, on its left", 1, 0, 1.45},
        {"Dab When Stopped, no input, on its right", 1, 0, -1.45},
        {"sit/dab held", 0, 1, 1.45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        phys_world_destroy();
        phys_world_create();
        memset(&phys_race, 0, sizeof phys_race);
        phys_race.terrain = field.get();
        BikeObject *bike = bike_on_ground();
        phys_bike_set_dab_when_stopped(bike, c.assist);
        for (int t = 0; t < 64; t++)
            ride(bike);
        // Laid down about the ground under the frame, along its length.
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        static const int all[] = {0, 1, 2, 3, 4, 5, 6};
        dReal pivot[3] = {p[0], 0, p[2]};
        static const dReal back[3] = {0, 0, 1};
        turn_bodies(bike, all, 7, pivot, back, c.roll);
        phys_bike_translate(bike, 0, 0.3f, 0);
        ride(bike);
        ASSERT_LT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.3);
        InputState input = {};
        input.sit_dab = c.sit_dab;
        int upright = -1;
        for (int t = 0; t < 3 * 128; t++) {
            phys_apply_controls(bike, &input);
            ride(bike);
            ASSERT_EQ(bike->crash_timer, 0) << "tick " << t;
            if (upright < 0 && dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5] > 0.7)
                upright = t;
        }
        EXPECT_GE(upright, 0);
        EXPECT_LT(upright, 2 * 128);   // within 45 degrees of upright in 2 s
        EXPECT_GT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.95);   // and up at 3 s
        bike_free(bike);
    }
}

TEST_F(RideTest, AHundredFootDropCrashesATwoFootDropDoesNot)
{
    struct Case {
        float height;
        bool crash;
    } cases[] = {{2, false}, {100, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        phys_world_destroy();
        phys_world_create();
        memset(&phys_race, 0, sizeof phys_race);
        phys_race.terrain = field.get();
        BikeObject *bike = bike_on_ground();
        for (int t = 0; t < 64; t++)
            ride(bike);
        phys_bike_translate(bike, 0, c.height, 0);
        bool crashed = false;
        for (int t = 0; t < 5 * 128 && !crashed; t++) {
            ride(bike);
            crashed = bike->crash_timer > 0;
        }
        EXPECT_EQ(crashed, c.crash);
        bike_free(bike);
    }
}

TEST_F(RideTest, DabWhenStoppedHoldsTheBikeOnASlope)
{
    use_field(0.1f);
    struct Case {
        int assist;
        bool held;
    } cases[] = {{1, true}, {0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assist);
        phys_world_destroy();
        phys_world_create();
        memset(&phys_race, 0, sizeof phys_race);
        phys_race.terrain = field.get();
        BikeObject *bike = bike_on_ground();
        phys_bike_set_dab_when_stopped(bike, c.assist);
        for (int t = 0; t < 64; t++)
            ride(bike);
        float start[3];
        body_position(bike->bodies[BIKE_BODY_FRAME], start);
        for (int t = 0; t < 3 * 128; t++)
            ride(bike);
        float end[3];
        body_position(bike->bodies[BIKE_BODY_FRAME], end);
        float moved = std::hypot(end[0] - start[0], end[2] - start[2]);
        if (c.held) {
            EXPECT_LT(moved, 0.5f);
            EXPECT_GT(bike->dab_amount, 0.9f);   // both feet down
            EXPECT_EQ(bike->crash_timer, 0);
        } else {
            EXPECT_GT(moved, 3);                 // rolls back down
        }
        bike_free(bike);
    }
}

// Every body's state after each tick of a short ride with changing input.
std::vector<dReal> recorded_ride(const TestField &field)
{
    std::vector<dReal> out;
    phys_world_destroy();
    phys_world_create();
    memset(&phys_race, 0, sizeof phys_race);
    phys_race.terrain = field.terrain.get();
    BikeObject *bike = bike_create("kx250f(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    phys_bike_translate(bike, 1024, 0, 1024);
    phys_bike_set_auto_shift(bike, 1);
    for (int t = 0; t < 3 * 128; t++) {
        bike->throttle = t < 256 ? 1.0f : 0.0f;
        bike->clutch = 1;
        bike->steer = (float)std::sin(t * 0.02) * 0.4f;
        bike->front_brake = t >= 256 ? 1.0f : 0.0f;
        track_collide_bike(bike);
        tick_bike(bike);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            dBodyID b = bike->bodies[i];
            const dReal *parts[4] = {dBodyGetPosition(b), dBodyGetQuaternion(b),
                                     dBodyGetLinearVel(b), dBodyGetAngularVel(b)};
            for (int p = 0; p < 4; p++)
                out.insert(out.end(), parts[p], parts[p] + (p == 1 ? 4 : 3));
        }
        out.push_back(bike->engine_speed);
        out.push_back(bike->gear);
    }
    bike_free(bike);
    return out;
}

TEST_F(RideTest, TwoIdenticalRidesGiveIdenticalBodiesEveryTick)
{
    std::vector<dReal> a = recorded_ride(field);
    std::vector<dReal> b = recorded_ride(field);
    ASSERT_EQ(a.size(), b.size());
    size_t per_tick = a.size() / (3 * 128);
    for (size_t i = 0; i < a.size(); i++)
        ASSERT_EQ(a[i], b[i]) << "tick " << i / per_tick << " value " << i % per_tick;
}

}  // namespace
