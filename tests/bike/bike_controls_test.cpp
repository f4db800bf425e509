/*
 * Checks how a bike takes in the rider's controls and its setup, from single setters up to the two
 * calls that do the whole job. phys_apply_controls turns an InputState into stored control values,
 * and bike_apply_setup turns the global bike_settings into the units and ranges the bike stores.
 * The clamping tests run over tables that pair a setter with the BikeObject field it writes. The
 * tests start from a new crf450(2013) and default settings, both renewed by the fixture, so they
 * may change either freely. Control state carries over from one phys_apply_controls call to the
 * next, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike_test_world.h"

namespace {

// Initialising this pointer registers the environment before main runs. GoogleTest takes ownership
// of the object, so nothing here deletes it.
const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Builds the bike after the base fixture is set up and frees it before the base is torn down, so
// the bike lives wholly inside the base fixture's world.
class BikeControlsTest : public BikeWorldTest {
protected:
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        bike_settings = bike_settings_defaults;
        // The sticky sit/dab latch lives outside the bike, so a new bike does not clear it. A
        // latch left on by an earlier test would make the first press in StickySitDab switch the
        // dab off.
        sticky_dab_state = 0;
        sticky_dab_previous = 0;
        bike = bike_create("crf450(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        bike_free(bike);
        // Tests write straight into the global settings, so they are put back here as well as in
        // SetUp; code that runs after this fixture then sees the defaults.
        bike_settings = bike_settings_defaults;
        BikeWorldTest::TearDown();
    }
    BikeObject *bike = nullptr;
};

double body_mass(dBodyID body)
{
    dMass m;
    dBodyGetMass(body, &m);
    return m.mass;
}

// One rider control: its setter, the field where the result lands, and the range it is clamped to.
// The pointer to member lets one loop read a different field for each row.
struct ControlCase {
    const char *name;
    void (*set)(BikeObject *, float);
    float BikeObject::*field;
    float lo, hi;
    // True where the setter must store 0 while crash_timer is running; false where it works as
    // usual during a crash.
    bool zero_in_crash;
};

// sit_dab appears twice because two setters write it: phys_bike_set_dab is refused in a crash,
// while phys_bike_hold_dab still gets through.
const ControlCase control_cases[] = {
    {"throttle", phys_bike_set_throttle, &BikeObject::throttle, 0, 1, true},
    {"clutch", phys_bike_set_clutch, &BikeObject::clutch, 0, 1, false},
    {"front brake", phys_bike_set_front_brake, &BikeObject::front_brake, 0, 1, false},
    {"rear brake", phys_bike_set_rear_brake, &BikeObject::rear_brake, 0, 1, false},
    {"steer", phys_bike_set_steer, &BikeObject::steer, -1, 1, false},
    {"sit/dab", phys_bike_set_dab, &BikeObject::sit_dab, 0, 1, true},
    {"held sit/dab", phys_bike_hold_dab, &BikeObject::sit_dab, 0, 1, false},
    {"back up", phys_bike_set_back_up, &BikeObject::back_up, 0, 1, true},
    {"lean", phys_bike_set_lean, &BikeObject::lean, -1, 1, true},
};

TEST_F(BikeControlsTest, ControlSettersClampAndACrashRefusesTheRiderMoves)
{
    for (const ControlCase &c : control_cases) {
        SCOPED_TRACE(c.name);
        // Pairs of input and expected value. For steer, with range -1 to 1, the third pair sends 4
        // and expects 1, and the second sends -4 and expects -1. NaN must give 0, which for steer
        // and lean is the centre and not the lower bound.
        const float inputs[][2] = {
            {0.25f, 0.25f}, {c.lo - 3, c.lo}, {c.hi + 3, c.hi}, {NaN, 0},
            {INF, c.hi},    {-INF, c.lo},
        };
        for (auto &in : inputs) {
            bike->crash_timer = 0;
            c.set(bike, in[0]);
            EXPECT_EQ(bike->*c.field, in[1]) << "input " << in[0];
            // The field still holds the result of the first call, so a setter that merely returned
            // early during a crash would leave 0.25 behind and fail. The refusing setters have to
            // write the 0.
            bike->crash_timer = 12;
            c.set(bike, in[0]);
            EXPECT_EQ(bike->*c.field, c.zero_in_crash ? 0.0f : in[1]) << "input " << in[0];
        }
    }
}

// One setup value: what is sent to the setter and what the field must hold afterwards.
struct SetupCase {
    const char *name;
    void (*set)(BikeObject *, float);
    float BikeObject::*field;
    float input, stored;
};

// Most rows go just past one end of a range; rows whose input equals the stored value, such as 500
// for the full lock speed, check that it passes unchanged. Several ranges start above 0, so NaN,
// once turned into 0, ends at the minimum: 1 for the slow damping factor and 7 for the dab speed.
const SetupCase setup_cases[] = {
    {"leveling", phys_bike_set_leveling, &BikeObject::leveling, 250, 200},
    {"leveling low", phys_bike_set_leveling, &BikeObject::leveling, -1, 0},
    {"roll damping", phys_bike_set_roll_damping, &BikeObject::roll_damping, 201, 200},
    {"roll limit angle", phys_bike_set_roll_limit_angle, &BikeObject::roll_limit_angle, 4, (float)M_PI},
    {"roll limit factor", phys_bike_set_roll_limit_factor, &BikeObject::roll_limit_factor, 65, 64},
    {"steering damping", phys_bike_set_steering_damping, &BikeObject::steering_damping, 101, 100},
    {"steering strength", phys_bike_set_steering_strength, &BikeObject::steering_strength, 300, 200},
    {"max steer force", phys_bike_set_max_steer_force, &BikeObject::max_steer_force, 2000, 1000},
    {"direct steering", phys_bike_set_direct_steering, &BikeObject::direct_steering, 0.5f, 0.5f},
    {"slow damping speed", phys_bike_set_slow_damping_speed, &BikeObject::slow_damping_speed, 200, 100},
    {"slow damping factor", phys_bike_set_slow_damping_factor, &BikeObject::slow_damping_factor, 0, 1},
    {"landing falloff", phys_bike_set_landing_damping_falloff, &BikeObject::landing_damping_falloff, 2, 1},
    {"landing factor", phys_bike_set_landing_damping_factor, &BikeObject::landing_damping_factor, 0.5f, 1},
    {"landing factor high", phys_bike_set_landing_damping_factor, &BikeObject::landing_damping_factor, 4, 3},
    {"full lock speed", phys_bike_set_full_lock_speed, &BikeObject::full_lock_speed, 0.5f, 1},
    {"full lock speed high", phys_bike_set_full_lock_speed, &BikeObject::full_lock_speed, 500, 500},
    {"restricted lock speed", phys_bike_set_restricted_lock_speed, &BikeObject::restricted_lock_speed, -4, 1},
    {"restricted lock angle", phys_bike_set_restricted_lock_angle, &BikeObject::restricted_lock_angle, 7, 7},
    {"auto clutch", phys_bike_set_auto_clutch_rpm, &BikeObject::auto_clutch_rpm, 6000, 5000},
    {"front brake torque", phys_bike_set_front_brake_torque, &BikeObject::front_brake_torque, 501, 500},
    {"rear brake torque", phys_bike_set_rear_brake_torque, &BikeObject::rear_brake_torque, -1, 0},
    {"max dab speed", phys_bike_set_max_dab_speed, &BikeObject::max_dab_speed, 100, 30},
    {"max dab speed low", phys_bike_set_max_dab_speed, &BikeObject::max_dab_speed, 1, 7},
    // A NaN setting reads as 0, clamped.
    {"NaN leveling", phys_bike_set_leveling, &BikeObject::leveling, NaN, 0},
    {"NaN slow damping factor", phys_bike_set_slow_damping_factor, &BikeObject::slow_damping_factor, NaN, 1},
    {"NaN full lock speed", phys_bike_set_full_lock_speed, &BikeObject::full_lock_speed, NaN, 1},
    {"NaN max dab speed", phys_bike_set_max_dab_speed, &BikeObject::max_dab_speed, NaN, 7},
};

TEST_F(BikeControlsTest, SetupSettersClamp)
{
    // The cases share one bike, and each reads its field straight after its own setter call, so
    // rows for the same field can overwrite one another.
    for (const SetupCase &c : setup_cases) {
        SCOPED_TRACE(c.name);
        c.set(bike, c.input);
        EXPECT_FLOAT_EQ(bike->*c.field, c.stored);
    }
    // The getters read the stored values.
    phys_bike_set_leveling(bike, 33);
    // These three values differ from what the loop left behind (0, 1000 and 1), so a getter that
    // returned an old value would be caught.
    phys_bike_set_max_steer_force(bike, 444);
    phys_bike_set_slow_damping_factor(bike, 2.5f);
    EXPECT_FLOAT_EQ(phys_bike_get_leveling(bike), 33);
    EXPECT_FLOAT_EQ(phys_bike_get_max_steer_force(bike), 444);
    EXPECT_FLOAT_EQ(phys_bike_get_slow_damping_factor(bike), 2.5f);
    // The maximum rpm comes from the bike's model data, not from a setup field.
    EXPECT_FLOAT_EQ(phys_bike_get_max_rpm(bike), bike->info.max_rpm);
}

TEST_F(BikeControlsTest, GroupedSetupSetters)
{
    const BikeInfo *info = &bike->info;
    // The arguments are changes in tooth count, countershaft first and rear second. The drive
    // ratio is rear over countershaft, so 48 and 13 teeth become 46 / 14, about 3.29.
    phys_bike_set_sprockets(bike, 1, -2);
    EXPECT_FLOAT_EQ(bike->final_drive, (info->rear_sprocket_teeth - 2) / (info->countershaft_teeth + 1));
    // Both counts would fall below zero and are held at 3, which gives 3 / 3 = 1 and keeps the
    // division away from zero.
    phys_bike_set_sprockets(bike, -20, -100);   // at least 3 teeth each
    EXPECT_FLOAT_EQ(bike->final_drive, 1.0f);

    // Compression and rebound are multiples of the model's base damping, and the 5 is cut to 2.
    // Spring, preload and oil level are positions from 0 to 1 between the two ends of the model's
    // range, so the 2 for oil level lands on the upper end.
    phys_bike_set_fork(bike, 5, 0.5f, 1, 0, 2);
    EXPECT_FLOAT_EQ(bike->fork_compression, info->fork_compression_base * 2);
    EXPECT_FLOAT_EQ(bike->fork_rebound, info->fork_rebound_base * 0.5f);
    EXPECT_FLOAT_EQ(bike->fork_spring, info->fork_spring_range[1]);
    EXPECT_FLOAT_EQ(bike->fork_preload, info->fork_preload_range[0]);
    EXPECT_FLOAT_EQ(bike->fork_oil_level, info->fork_oil_range[1]);
    // NaN and -1 both become a multiplier of 0, so damping may be switched off altogether. The
    // spring sits a quarter of the way up its range and the preload at the middle.
    phys_bike_set_shock(bike, NaN, -1, 0.25f, 0.5f);
    EXPECT_FLOAT_EQ(bike->shock_compression, 0);
    EXPECT_FLOAT_EQ(bike->shock_rebound, 0);
    EXPECT_FLOAT_EQ(bike->shock_spring, info->shock_spring_range[0] +
                                            0.25f * (info->shock_spring_range[1] - info->shock_spring_range[0]));
    EXPECT_FLOAT_EQ(bike->shock_preload,
                    (info->shock_preload_range[0] + info->shock_preload_range[1]) / 2);

    phys_bike_set_rider_springs(bike, 2, -1);
    // Vertical comes first and forward second; the two values differ so that swapped arguments
    // would show.
    phys_bike_set_rider_damping(bike, 0.25f, 0.75f);
    EXPECT_EQ(bike->rider_vertical_spring, 1);
    EXPECT_EQ(bike->rider_forward_spring, 0);
    EXPECT_EQ(bike->rider_vertical_damping, 0.25f);
    EXPECT_EQ(bike->rider_forward_damping, 0.75f);
}

TEST_F(BikeControlsTest, MassDistributionKeepsBothMassesPositive)
{
    const BikeInfo *info = &bike->info;
    float total = bike->total_mass;
    // The argument is the share of the rider's mass carried by the rider body, and the frame body
    // takes the rest. At 0.5 each gets half, and the total must stay exactly as it was.
    phys_bike_set_mass_distribution(bike, 0.5f);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_RIDER]), info->rider_mass * 0.5, 1e-6);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_FRAME]), info->frame_mass + info->rider_mass * 0.5, 1e-5);
    EXPECT_EQ(bike->total_mass, total);

    // Values the setup screens never send would give a body no mass, or
    // less than none, which the physics library refuses by aborting.
    const float wild[] = {0, -1, NaN, 3, 100, -INF};
    for (float x : wild) {
        SCOPED_TRACE(x);
        phys_bike_set_mass_distribution(bike, x);
        EXPECT_GT(body_mass(bike->bodies[BIKE_BODY_RIDER]), 0);
        // The frame may end with no rider mass at all but must not lose its own; the small
        // tolerance covers float rounding.
        EXPECT_GE(body_mass(bike->bodies[BIKE_BODY_FRAME]), info->frame_mass - 1e-5);
    }
    // One real step shows that the solver accepts the masses left by the last value and still
    // gives finite positions.
    dWorldStep(phys_world, TICK_SECONDS);
    EXPECT_TRUE(all_finite(dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]), 3));
}

TEST_F(BikeControlsTest, HeldShiftChangesOneGear)
{
    InputState in = {};
    in.shift = 1;
    // Ten ticks with the lever held count as one request, because each call compares the lever
    // with the last_shift left by the call before. The gear goes from 0 to 1 and stays there.
    for (int t = 0; t < 10; t++)
        phys_apply_controls(bike, &in);
    EXPECT_EQ(phys_bike_get_gear(bike), 1);
    in.shift = 0.4f;   // inside the dead band: counts as released
    phys_apply_controls(bike, &in);
    in.shift = 0.9f;
    phys_apply_controls(bike, &in);
    phys_apply_controls(bike, &in);
    EXPECT_EQ(bike->gear, 2);
    in.shift = -1;   // straight from up to down is a new request
    phys_apply_controls(bike, &in);
    phys_apply_controls(bike, &in);
    EXPECT_EQ(bike->gear, 1);

    // The top: the crf450 has five gears.
    in.shift = 0;
    // The lever alternates between 1 and 0, so eight calls make four up requests. From gear 1 they
    // reach 2, 3 and 4, and the fourth has no effect.
    for (int k = 0; k < 8; k++) {
        in.shift = in.shift > 0 ? 0.0f : 1.0f;
        phys_apply_controls(bike, &in);
    }
    EXPECT_EQ(bike->gear, 4);
    // Gears count from 0, so the fifth is index 4. A ratio of 0 or less at index 5 marks the gear
    // as missing.
    EXPECT_LE(bike->info.gear_ratios[5], 0);

    // No shifting while crashed, and the request is not remembered.
    bike->crash_timer = 5;
    // The lever is released first, so the -1 that follows would be a new request if the bike were
    // not crashed.
    in.shift = 0;
    phys_apply_controls(bike, &in);
    in.shift = -1;
    phys_apply_controls(bike, &in);
    EXPECT_EQ(bike->gear, 4);
    bike->crash_timer = 0;
    // The lever has not moved since the refused request, yet the bike now shifts. That works only
    // because the refusal left last_shift alone.
    phys_apply_controls(bike, &in);
    EXPECT_EQ(bike->gear, 3);

    // A value outside the range is ignored outright: neither the gear nor last_shift changes.
    phys_bike_shift(bike, 2);   // outside -1..1
    EXPECT_EQ(bike->gear, 3);
    EXPECT_EQ(bike->last_shift, -1);
}

TEST_F(BikeControlsTest, SetGearSkipsMissingGears)
{
    // Pairs of requested and resulting gear. On this five-speed bike 5 and 9 both fall back to 4,
    // the highest gear with a ratio, and -3 is raised to 0.
    const int wanted[][2] = {{5, 4}, {9, 4}, {-3, 0}, {2, 2}};
    for (auto &w : wanted) {
        phys_bike_set_gear(bike, w[0]);
        EXPECT_EQ(bike->gear, w[1]) << w[0];
    }
    // The kx125 has a ratio at index 5, so the same request is kept there; the limit comes from
    // the model and not from a constant. The fixture frees only its own bike, so this one is freed
    // below.
    BikeObject *six = bike_create("kx125", 1, "2", nullptr, nullptr, nullptr, nullptr);
    phys_bike_set_gear(six, 5);
    EXPECT_EQ(six->gear, 5);
    bike_free(six);
}

TEST_F(BikeControlsTest, ClutchLeverRamp)
{
    // The input is how far the lever is pulled, while bike->clutch runs the other way: 0 with the
    // lever pulled in, 1 when it is let go.
    InputState in = {};
    bike->clutch = 1;
    in.clutch = 0.875f;   // pulled past 7/8: out at once
    phys_apply_controls(bike, &in);
    EXPECT_EQ(bike->clutch, 0);
    in.clutch = 0;
    // Letting go is gradual: each tick adds 1/32, so full engagement takes 32 ticks, and a further
    // call must hold it at exactly 1.
    for (int t = 1; t <= 32; t++) {
        phys_apply_controls(bike, &in);
        EXPECT_NEAR(bike->clutch, t / 32.0f, 1e-6) << t;
    }
    phys_apply_controls(bike, &in);
    EXPECT_EQ(bike->clutch, 1);

    // Half way: the ramp may pass the target by one step, then drops to it.
    in.clutch = 0.4375f;   // target 0.5
    // The pull is measured against 7/8, so 0.4375 is half of it and the target is 1 - 0.5. Going
    // down from 1 to the target takes one call, with no ramp.
    phys_apply_controls(bike, &in);
    EXPECT_FLOAT_EQ(bike->clutch, 0.5f);
    // From 0.49, which is below the target, the step is added in full and gives 0.52125. The next
    // call finds the clutch above the target and sets it to 0.5.
    bike->clutch = 0.49f;
    phys_apply_controls(bike, &in);
    EXPECT_FLOAT_EQ(bike->clutch, 0.49f + 1.0f / 32);
    phys_apply_controls(bike, &in);
    EXPECT_FLOAT_EQ(bike->clutch, 0.5f);
    in.clutch = NaN;
    phys_apply_controls(bike, &in);
    EXPECT_FALSE(std::isnan(bike->clutch));
}

TEST_F(BikeControlsTest, StickySitDab)
{
    InputState in = {};
    bike_settings.sticky_dab = 1;
    // Each new press flips the latch and a release leaves it alone. Index 1 turns it on, index 2
    // is the same press still held, and index 4 is a second press that turns it off. 0.4 counts as
    // released, so 0.6 is a new press and turns it on again.
    const float inputs[] = {0, 1, 1, 0, 1, 0.4f, 0.6f};
    const float wanted[] = {0, 1, 1, 1, 0, 0, 1};
    for (int i = 0; i < 7; i++) {
        in.sit_dab = inputs[i];
        phys_apply_controls(bike, &in);
        EXPECT_EQ(bike->sit_dab, wanted[i]) << i;
    }
    // The latch is still on from the last press, but without the sticky setting the analogue input
    // passes through as it is.
    bike_settings.sticky_dab = 0;
    in.sit_dab = 0.3f;
    phys_apply_controls(bike, &in);
    EXPECT_FLOAT_EQ(bike->sit_dab, 0.3f);
}

TEST_F(BikeControlsTest, ApplyControlsPassesTheInputs)
{
    // The initialisers go by position, so this depends on the member order of InputState: steer,
    // throttle, front brake and rear brake lead, and back up and lean are the last two given. The
    // rear brake's 2 must come out as 1, which shows the clamp applies on this path too.
    InputState in = {0.5f, 0.75f, 0.25f, 2.0f, 0, 0, 0, 0.5f, -0.5f};
    phys_apply_controls(bike, &in);
    EXPECT_FLOAT_EQ(bike->steer, -0.5f);   // "Reversed Steering" is on by default
    EXPECT_FLOAT_EQ(bike->throttle, 0.75f);
    EXPECT_FLOAT_EQ(bike->front_brake, 0.25f);
    EXPECT_FLOAT_EQ(bike->rear_brake, 1);
    EXPECT_FLOAT_EQ(bike->back_up, 0.5f);
    EXPECT_FLOAT_EQ(bike->lean, -0.5f);
    bike_settings.reverse_steering = 0;
    phys_apply_controls(bike, &in);
    EXPECT_FLOAT_EQ(bike->steer, 0.5f);
}

TEST_F(BikeControlsTest, FlagSettersKeepTheirBits)
{
    bike->flags = 0;
    phys_bike_set_flag_bit0(bike, 3);
    EXPECT_EQ(bike->flags, 0x01);
    // Stop wheelies is a two-bit field at bits 1 and 2. Of the 7 only the low two bits are kept,
    // giving 3 << 1 = 6, and bit 0 adds the 1.
    phys_bike_set_stop_wheelies(bike, 7);
    EXPECT_EQ(bike->flags, 0x07);
    EXPECT_EQ(phys_bike_get_stop_wheelies(bike), 3);
    // The field is cleared before the new value goes in: 2 << 1 = 4, plus bit 0, is 5. Merely
    // setting bits would leave 7.
    phys_bike_set_stop_wheelies(bike, 2);
    EXPECT_EQ(bike->flags, 0x05);
    phys_bike_set_front_antilock(bike, 1);
    phys_bike_set_rear_antilock(bike, 1);
    phys_bike_set_auto_shift(bike, 1);
    phys_bike_set_dab_when_stopped(bike, 1);
    phys_bike_set_arcade(bike, 1);
    // The five flags just set fill bits 3 to 7, worth 0xF8, and the 0x05 below them is untouched.
    EXPECT_EQ(bike->flags, 0xFD);
    phys_bike_set_flag_bit0(bike, 2);   // only the low bit counts
    EXPECT_EQ(phys_bike_get_flag_bit0(bike), 0);
    phys_bike_set_rear_antilock(bike, 0);
    EXPECT_EQ(phys_bike_get_rear_antilock(bike), 0);
    EXPECT_EQ(phys_bike_get_front_antilock(bike), 1);
    EXPECT_EQ(phys_bike_get_auto_shift(bike), 1);
    EXPECT_EQ(phys_bike_get_dab_when_stopped(bike), 1);
    EXPECT_EQ(phys_bike_get_arcade(bike), 1);
    // 0xFD without bit 0 and without the rear antilock bit, 0x10, leaves 0xEC.
    EXPECT_EQ(bike->flags, 0xEC);
}

TEST_F(BikeControlsTest, ApplySetupConvertsTheSettings)
{
    const BikeInfo *info = &bike->info;
    // Settings hold angles in degrees and the dab speed in mph; the bike stores radians and feet
    // per second. The default dab speed of 20 mph becomes 20 * 5280 / 3600 = 29.33.
    bike_apply_setup(bike);   // defaults
    EXPECT_FLOAT_EQ(bike->leveling, 20);
    EXPECT_FLOAT_EQ(bike->roll_damping, 80);
    EXPECT_FLOAT_EQ(bike->roll_limit_angle, 35 * (float)M_PI / 180);
    EXPECT_FLOAT_EQ(bike->roll_limit_factor, 32);
    EXPECT_FLOAT_EQ(bike->direct_steering, 0);
    EXPECT_FLOAT_EQ(bike->slow_damping_speed, 40);
    EXPECT_FLOAT_EQ(bike->restricted_lock_angle, 5 * (float)M_PI / 180);
    EXPECT_NEAR(bike->max_dab_speed, 29.33333f, 1e-4);
    EXPECT_FLOAT_EQ(bike->fork_compression, info->fork_compression_base);
    EXPECT_FLOAT_EQ(bike->shock_rebound, info->shock_rebound_base);
    EXPECT_FLOAT_EQ(bike->fork_spring, (info->fork_spring_range[0] + info->fork_spring_range[1]) / 2);
    EXPECT_FLOAT_EQ(bike->rider_vertical_spring, 0.5f);
    EXPECT_FLOAT_EQ(bike->final_drive, info->rear_sprocket_teeth / info->countershaft_teeth);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_RIDER]), info->rider_mass * 0.33, 1e-6);
    // Bit 0 keeps its default; arcade, front antilock, auto shift and dab on.
    EXPECT_EQ(bike->flags, 0x01 | 0x08 | 0x20 | 0x40 | 0x80);

    BikeSettings &s = bike_settings;
    // Damping adjustments run from 0 to 100 on a doubling scale centred on 50: the factor is 2 to
    // the power (a - 50) / 50. So 0 gives half the base, 100 gives twice, and 75 gives about 1.41.
    s.fork_compression_adjustment = 0;
    s.fork_rebound_adjustment = 100;
    s.shock_compression_adjustment = 75;
    // Oil level and preload move in a straight line instead, with 0 and 100 at the two ends of the
    // model's range.
    s.fork_oil_level_adjustment = 100;
    s.shock_preload_adjustment = 0;
    s.rider_zdamping = 20;
    // 5 mph is 7.33 feet per second, just above the minimum of 7, so the conversion shows without
    // being clamped.
    s.max_dab_speed = 5;
    // One tooth fewer in front and two more behind turn 48 / 13 into 50 / 12.
    s.front_sprocket_adjustment = -1;
    s.rear_sprocket_adjustment = 2;
    s.stop_wheelies = 2;   // "Front Only"
    s.front_brake = 0;
    s.rear_brake = 1;
    s.auto_shift = 0;
    s.no_arcade = 1;
    s.roll_limit_angle = 180;
    s.rider_mass_distribution = 0.5;
    bike_apply_setup(bike);
    EXPECT_FLOAT_EQ(bike->fork_compression, info->fork_compression_base * 0.5f);
    EXPECT_FLOAT_EQ(bike->fork_rebound, info->fork_rebound_base * 2);
    EXPECT_FLOAT_EQ(bike->shock_compression, info->shock_compression_base * std::exp2(0.5f));
    EXPECT_FLOAT_EQ(bike->fork_oil_level, info->fork_oil_range[1]);
    EXPECT_FLOAT_EQ(bike->shock_preload, info->shock_preload_range[0]);
    EXPECT_FLOAT_EQ(bike->rider_forward_damping, 0.2f);
    EXPECT_FLOAT_EQ(bike->max_dab_speed, 7.3333335f);
    EXPECT_FLOAT_EQ(bike->final_drive, (info->rear_sprocket_teeth + 2) / (info->countershaft_teeth - 1));
    EXPECT_FLOAT_EQ(bike->roll_limit_angle, (float)M_PI);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_RIDER]), info->rider_mass * 0.5, 1e-6);
    EXPECT_EQ(phys_bike_get_stop_wheelies(bike), 2);
    EXPECT_EQ(phys_bike_get_front_antilock(bike), 0);
    EXPECT_EQ(phys_bike_get_rear_antilock(bike), 1);
    EXPECT_EQ(phys_bike_get_auto_shift(bike), 0);
    EXPECT_EQ(phys_bike_get_arcade(bike), 0);   // the server forbids it
    // The setting is not copied as a number: 1 is stored as 3, while the 2 tested above stays 2.
    s.stop_wheelies = 1;
    bike_apply_setup(bike);
    EXPECT_EQ(phys_bike_get_stop_wheelies(bike), 3);
}

TEST_F(BikeControlsTest, SpeedAndDownGetters)
{
    // Forward is -z, and only the part of the velocity along the bike counts, so the sideways 3
    // must drop out. 10 ft/s * 3600 / 5280 is 6.818 mph.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 3, 0, -10);   // forward at 10 ft/s
    EXPECT_NEAR(phys_bike_speed_mph(bike), 6.818182f, 1e-5);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, M_PI);   // turned round: the same velocity is backwards
    // Setting the rotation leaves the body's velocity alone, so only the direction the bike faces
    // has changed and the sign flips.
    dBodySetRotation(bike->bodies[BIKE_BODY_FRAME], r);
    EXPECT_NEAR(phys_bike_speed_mph(bike), -6.818182f, 1e-5);

    EXPECT_FALSE(phys_bike_is_down(bike));
    bike->down_mark = 2;
    EXPECT_TRUE(phys_bike_is_down(bike));

    EXPECT_EQ(phys_bike_get_frame_body(bike), bike->bodies[BIKE_BODY_FRAME]);
    EXPECT_EQ(phys_bike_get_rider_body(bike), bike->bodies[BIKE_BODY_RIDER]);
    EXPECT_STREQ(bike_get_class(bike), "450f");
}

}  // namespace
