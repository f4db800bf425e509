/*
 * Checks bikes as bike_create builds them and as phys_bike_rest_pose restores them, in the physics
 * world set up by the base fixture. The shared helpers compare bodies and joints with the rest
 * points in the bike's own model data, so they serve right after creation and again after a reset.
 * Other tests cover the choice of model by name, the default setup, moving and disabling a whole
 * bike, and loading collision shapes from files. Tests create their own bikes and free them before
 * they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_pose.h"
#include "core/util.h"
#include "bike_test_world.h"
#include "core/files.h"
#include "core/msg.h"
#include "core/shape.h"
#include "support/test_support.h"
#include "tools/kwgen/writers_shape.h"

namespace {

// Runs before main; GoogleTest then owns the environment and deletes it.
const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

double body_mass(dBodyID body)
{
    dMass m;
    dBodyGetMass(body, &m);
    return m.mass;
}

// Gives the point where a body's centre belongs in the rest pose. The pointer leads into the info
// passed in, so it is valid only as long as that is. An index without a case of its own gets the
// rider's centre, so a new kind of body needs a new case.
const float *rest_point(const BikeInfo *info, int body)
{
    switch (body) {
    case BIKE_BODY_FRAME: return info->frame_centre;
    case BIKE_BODY_FRONT_WHEEL: return info->front_wheel.centre;
    case BIKE_BODY_REAR_WHEEL: return info->rear_wheel.centre;
    case BIKE_BODY_FORK_UPPER: return info->fork_top;
    case BIKE_BODY_FORK_LOWER: return info->fork_bottom;
    case BIKE_BODY_SWINGARM: return info->swingarm_centre;
    default: return info->rider_centre;
    }
}

// Every joint reads 0 (angle or slide) and no rate.
void expect_joints_at_zero(const BikeObject *bike, double tolerance)
{
    // The physics library measures hinge angles and slider positions from the pose the bodies had
    // when the joint's axis was set. Zero therefore means that the joint was set up in the rest
    // pose and that the bodies are back in it.
    const dJointID *j = bike->joints;
    EXPECT_NEAR(dJointGetHingeAngle(j[BIKE_JOINT_FRONT_AXLE]), 0, tolerance);
    EXPECT_NEAR(dJointGetHingeAngle(j[BIKE_JOINT_REAR_AXLE]), 0, tolerance);
    EXPECT_NEAR(dJointGetHingeAngle(j[BIKE_JOINT_STEERING]), 0, tolerance);
    EXPECT_NEAR(dJointGetSliderPosition(j[BIKE_JOINT_FORK]), 0, tolerance);
    EXPECT_NEAR(dJointGetHingeAngle(j[BIKE_JOINT_SWINGARM]), 0, tolerance);
    EXPECT_NEAR(dJointGetHinge2Angle1(j[BIKE_JOINT_RIDER]), 0, tolerance);
}

// Every body at its rest point, upright and still.
void expect_rest_pose(const BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        const float *want = rest_point(&bike->info, i);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(p[k], want[k], 1e-6);
            // The stored previous positions must agree with the bodies, or the bike would seem to
            // have moved before its first tick.
            EXPECT_FLOAT_EQ(bike->previous_positions[i][k], want[k]);
        }
        const dReal *q = dBodyGetQuaternion(bike->bodies[i]);
        // The first component of a unit quaternion is 1 only when there is no rotation, so this
        // one number covers all three axes.
        EXPECT_NEAR(q[0], 1, 1e-12);
        const dReal *v = dBodyGetLinearVel(bike->bodies[i]);
        const dReal *w = dBodyGetAngularVel(bike->bodies[i]);
        for (int k = 0; k < 3; k++) {
            // Velocities are compared exactly because they should have been set to zero and not
            // worked out.
            EXPECT_EQ(v[k], 0);
            EXPECT_EQ(w[k], 0);
        }
    }
}

class BikeCreateTest : public BikeWorldTest {};

TEST_F(BikeCreateTest, EveryCatalogueBikeBuildsWithItsMassesAndJointsAtRest)
{
    // The catalogue ends with a null pointer. Each bike is freed before the next is built, so only
    // one at a time is in the world.
    for (int i = 0; bike_catalogue[i]; i++) {
        const BikeInfo *info = bike_catalogue[i];
        SCOPED_TRACE(info->name);
        BikeObject *bike = bike_create(info->name, i, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
        EXPECT_STREQ(bike->info.name, info->name);
        EXPECT_EQ(bike->slot, i);
        EXPECT_FLOAT_EQ(bike->engine_inertia, info->engine_inertia);

        // Frame 2/3 and rider 1/3 of the rider mass; two fork bodies of the
        // fork mass; two swingarm boxes; hub and tyre on each wheel.
        double parts = (double)info->frame_mass + info->rider_mass + 2.0 * info->fork_mass +
                       2.0 * info->swingarm_mass + info->front_wheel.hub_mass +
                       info->front_wheel.tyre_mass + info->rear_wheel.hub_mass +
                       info->rear_wheel.tyre_mass;
        // The tolerance grows with the mass, because the total is kept as a float and its rounding
        // error scales with its size.
        EXPECT_NEAR(bike->total_mass, parts, parts * 1e-6);
        EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_FRAME]),
                    info->frame_mass + info->rider_mass * 2.0 / 3.0, 1e-5);
        EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_RIDER]), info->rider_mass / 3.0, 1e-6);
        EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_FORK_LOWER]), info->fork_mass, 1e-6);
        // The two swingarm boxes form one body, so that body weighs twice the model's
        // swingarm_mass, while each fork body carries one fork_mass.
        EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_SWINGARM]), 2.0 * info->swingarm_mass, 1e-6);

        // A wheel's tyre ring lies across the axle: most inertia about x,
        // equal about y and z, no products.
        dMass wheel;
        dBodyGetMass(bike->bodies[BIKE_BODY_REAR_WHEEL], &wheel);
        // The inertia matrix is stored as rows of four, so indices 0, 5 and 10 are its diagonal
        // (x, y, z), and 1 and 6 are the xy and yz products.
        EXPECT_GT(wheel.I[0], wheel.I[5]);
        EXPECT_NEAR(wheel.I[5], wheel.I[10], 1e-9);
        EXPECT_NEAR(wheel.I[1], 0, 1e-9);
        EXPECT_NEAR(wheel.I[6], 0, 1e-9);

        expect_rest_pose(bike);
        expect_joints_at_zero(bike, 1e-9);
        // Swapped bodies would still read zero at rest and pass the check above, so the order,
        // rider first and frame second, is tested by itself.
        EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0), bike->bodies[BIKE_BODY_RIDER]);
        EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 1), bike->bodies[BIKE_BODY_FRAME]);

        EXPECT_EQ(bike->front_contact.body, bike->bodies[BIKE_BODY_FRONT_WHEEL]);
        EXPECT_EQ(bike->rear_contact.body, bike->bodies[BIKE_BODY_REAR_WHEEL]);
        // The wheels turn about the x axis, so the axle vector has to start along x.
        EXPECT_FLOAT_EQ(bike->front_contact.axle[0], 1);
        EXPECT_FLOAT_EQ(bike->front_contact.ring_radius, info->front_wheel.ring_radius);
        EXPECT_FLOAT_EQ(bike->rear_contact.tube_radius, info->rear_wheel.tube_radius);
        bike_free(bike);
    }
}

TEST_F(BikeCreateTest, JointsHoldTheBikeTogetherInFreeFall)
{
    // With anchors and axes taken from the wrong poses the joints would
    // pull the parts apart on the first step.
    BikeObject *bike = bike_create("crf450(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // 64 ticks are the half second used below, so one tick is 1/128 s.
    for (int t = 0; t < 64; t++) {
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
    }
    const dReal *frame = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    double drop = bike->info.frame_centre[1] - frame[1];
    // The formula gives 4 ft. The stepper updates the velocity before the position, so it falls
    // slightly further: 32 / 128² * (64 * 65 / 2) = 4.06 ft, which is why the tolerance is 0.1.
    EXPECT_NEAR(drop, 0.5 * 32 * 0.25, 0.1);   // half a second of free fall
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        // Stops at the first body with a broken position, since the comparisons below would tell
        // nothing more.
        ASSERT_TRUE(all_finite(p, 3));
        const float *rest = rest_point(&bike->info, i);
        // Positions are taken relative to the frame, which removes the fall itself and leaves only
        // the drift between the parts.
        EXPECT_NEAR(p[0] - frame[0], rest[0] - bike->info.frame_centre[0], 1e-3);
        EXPECT_NEAR(p[1] - frame[1], rest[1] - bike->info.frame_centre[1], 1e-3);
        EXPECT_NEAR(p[2] - frame[2], rest[2] - bike->info.frame_centre[2], 1e-3);
    }
    // Looser than the 1e-9 used at rest, because the solver lets the joints drift a little while
    // it steps.
    expect_joints_at_zero(bike, 1e-3);
    bike_free(bike);
}

TEST_F(BikeCreateTest, UnknownModelNamesFallBackWithAMessage)
{
    // A name asked for, the model that must be built, and whether the switch has to be reported.
    struct Case {
        const char *asked;
        const char *built;
        bool message;
    };
    // An unknown name that contains 125 gets the cr125; the other unknown ones get the
    // kx250f(2013). An empty name and a null one take that same route, so neither may stop the
    // bike from being built.
    const Case cases[] = {
        {"kx125", "kx125", false},
        {"yz250f", "kx250f(2013)", true},   // an old name not mapped first
        {"foo125", "cr125", true},
        {"superbike", "kx250f(2013)", true},
        {"", "kx250f(2013)", true},
        {nullptr, "kx250f(2013)", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked ? c.asked : "(null)");
        // Emptying the ring makes entry 0 the first message of the bike_create call that follows.
        msg_clear();
        BikeObject *bike = bike_create(c.asked, 3, "1", nullptr, nullptr, nullptr, nullptr);
        EXPECT_STREQ(bike_get_name(bike), c.built);
        // The fall-back comes first; missing asset files may add warnings.
        std::string first = message_ring.msg_ring[0];
        if (c.message) {
            // A null name is reported as an empty one, so the message has nothing between its
            // quotes.
            std::string want = std::string("bike info for '") + (c.asked ? c.asked : "") +
                               "' not found using '" + c.built + "' instead";
            EXPECT_EQ(first, want);
        } else {
            // A known model may still have warnings about its files here, so the test only rules
            // out the fall-back message.
            EXPECT_EQ(first.find("bike info"), std::string::npos);
        }
        bike_free(bike);
    }
}

TEST_F(BikeCreateTest, RiderNumberKeepsSevenCharacters)
{
    // Pairs of the number given and the number kept. Ten digits are cut to the first seven, while
    // shorter text, empty included, stays as it is.
    const char *numbers[][2] = {{"1234567890", "1234567"}, {"42", "42"}, {"", ""}};
    for (auto &n : numbers) {
        BikeObject *bike = bike_create("cr125", 0, n[0], nullptr, nullptr, nullptr, nullptr);
        EXPECT_STREQ(bike_get_number(bike), n[1]);
        bike_free(bike);
    }
    // A null number must read back as an empty string and not as a null pointer.
    BikeObject *bike = bike_create("cr125", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(bike_get_number(bike), "");
    bike_free(bike);
}

// These are the values bike_create sets by itself, before any bike_apply_setup. They are not those
// of the default settings: the roll limit is 45 degrees here against 35 there, and the dab speed
// is 30 against 29.33.
TEST_F(BikeCreateTest, DefaultSetup)
{
    BikeObject *bike = bike_create("crf450(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const BikeInfo *info = &bike->info;
    EXPECT_FLOAT_EQ(bike->fork_compression, info->fork_compression_base);
    EXPECT_FLOAT_EQ(bike->shock_rebound, info->shock_rebound_base);
    EXPECT_FLOAT_EQ(bike->fork_spring, (info->fork_spring_range[0] + info->fork_spring_range[1]) / 2);
    EXPECT_FLOAT_EQ(bike->shock_preload,
                    (info->shock_preload_range[0] + info->shock_preload_range[1]) / 2);
    // Unlike the springs and preload, which start at the middle of their range, the oil level
    // starts at the bottom.
    EXPECT_FLOAT_EQ(bike->fork_oil_level, info->fork_oil_range[0]);
    EXPECT_FLOAT_EQ(bike->final_drive, 48.0f / 13.0f);
    EXPECT_FLOAT_EQ(bike->rider_forward_damping, 0.5f);
    EXPECT_FLOAT_EQ(bike->roll_limit_angle, (float)(M_PI / 4));
    EXPECT_FLOAT_EQ(bike->max_dab_speed, 30);
    // This is 5 degrees in radians.
    EXPECT_FLOAT_EQ(bike->restricted_lock_angle, 0.0872665f);
    // 0x01, plus stop wheelies 2 << 1 = 0x04, plus front antilock 0x08.
    EXPECT_EQ(bike->flags, 0x0D);   // air steering, Stop Wheelies "Front Only", front antilock
    EXPECT_EQ(phys_bike_get_stop_wheelies(bike), 2);
    // -1 stands for no contact so far, since 0 could be a real tick.
    EXPECT_EQ(bike->last_bike_contact_tick, -1);
    EXPECT_FLOAT_EQ(bike->landing_factor, 1);
    EXPECT_EQ(bike->own_line, nullptr);
    EXPECT_EQ(bike->own_line_index, nullptr);
    bike_free(bike);
}

// Moves a bike far from its starting state in both setup and run state, then checks that one call
// undoes the second and leaves the first. A new BikeObject field belongs to one of the two groups
// and should be checked on that side.
TEST_F(BikeCreateTest, RestPoseResetsPosesAndRunStateButKeepsTheSetup)
{
    BikeObject *bike = bike_create("yz125", 5, "12", nullptr, nullptr, nullptr, nullptr);

    // Setup.
    phys_bike_set_leveling(bike, 150);
    phys_bike_set_sprockets(bike, 1, -2);
    phys_bike_set_arcade(bike, 1);
    phys_bike_set_mass_distribution(bike, 0.5f);
    // Saved only after the setters above have run, so these hold the changed values and not the
    // defaults.
    float final_drive = bike->final_drive;
    uint8_t flags = bike->flags;

    // A bike somewhere in a race, crashed, its rider off.
    phys_bike_rotate(bike, 0, 1, 0, 1.0f);
    phys_bike_translate(bike, 100, 20, -30);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodySetLinearVel(bike->bodies[i], 1, 2, 3);
        dBodySetAngularVel(bike->bodies[i], 4, 5, 6);
    }
    // Attaching to two null bodies takes the joint out of use, which leaves the rider loose. The
    // rest pose has to attach it again as well as move the rider back.
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    dBodySetPosition(bike->bodies[BIKE_BODY_RIDER], 90, 5, -20);
    bike->gear = 3;
    bike->last_shift = 1;
    bike->gates_passed = 9;
    // The line and its index are locals of this test and the bike only borrows them. The reset
    // must drop the pointers, or they would outlive what they point to.
    DynArray line = {};
    int line_index = 17;
    bike->own_line = &line;
    bike->own_line_index = &line_index;
    bike->throttle = bike->clutch = bike->front_brake = bike->sit_dab = bike->dab_amount = 1;
    bike->steer = bike->lean = -1;
    bike->engine_speed = 900;
    bike->engine_angle = 2;
    bike->knock_timer = -600;
    bike->last_bike_contact_tick = 77;
    bike->down_mark = 2;
    bike->landing_factor = 2.5f;
    bike->crash_timer = 300;
    // One entry in the middle of each array stands for the whole, so clearing only the first entry
    // would not pass.
    bike->rider_velocity_history[2][1] = -40;
    bike->joint_feedback[4].f1[0] = 99;
    bike->rut_write_index = 12;
    bike->rut_marks[3].force_x = 7;

    phys_bike_rest_pose(bike);

    expect_rest_pose(bike);
    // As tight as after creation: the joints keep the zero point they were given then, so bringing
    // the bodies back must bring the readings back without setting the axes anew.
    expect_joints_at_zero(bike, 1e-9);
    EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0), bike->bodies[BIKE_BODY_RIDER]);
    EXPECT_EQ(bike->gear, 0);
    EXPECT_EQ(bike->last_shift, 0);
    EXPECT_EQ(bike->gates_passed, 0);
    EXPECT_EQ(bike->own_line, nullptr);
    EXPECT_EQ(bike->own_line_index, nullptr);
    EXPECT_EQ(bike->throttle, 0);
    // The clutch goes to 0 like the other controls and not to its engaged value of 1.
    EXPECT_EQ(bike->clutch, 0);
    EXPECT_EQ(bike->steer, 0);
    EXPECT_EQ(bike->lean, 0);
    EXPECT_EQ(bike->dab_amount, 0);
    EXPECT_EQ(bike->engine_speed, 0);
    EXPECT_EQ(bike->engine_angle, 0);
    EXPECT_EQ(bike->knock_timer, 0);
    EXPECT_EQ(bike->last_bike_contact_tick, -1);
    EXPECT_EQ(bike->down_mark, 0);
    // 1 is the value the factor has on a new bike, so this field must not be cleared to 0 with the
    // rest.
    EXPECT_EQ(bike->landing_factor, 1);
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_EQ(bike->rider_velocity_history[2][1], 0);
    EXPECT_EQ(bike->joint_feedback[4].f1[0], 0);
    EXPECT_EQ(bike->rut_write_index, 0);
    EXPECT_EQ(bike->rut_marks[3].force_x, 0);

    EXPECT_FLOAT_EQ(bike->leveling, 150);
    EXPECT_FLOAT_EQ(bike->final_drive, final_drive);
    EXPECT_EQ(bike->flags, flags);
    // The mass split counts as setup, so the bodies keep their changed masses while their poses
    // are reset.
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_BODY_RIDER]), bike->info.rider_mass * 0.5, 1e-6);
    EXPECT_EQ(bike->slot, 5);

    // The rider joint works again: the rider falls with the bike.
    for (int t = 0; t < 32; t++) {
        // 32 ticks make a quarter of a second of free fall.
        dWorldStep(phys_world, TICK_SECONDS);
        dJointGroupEmpty(phys_contact_group);
    }
    expect_joints_at_zero(bike, 1e-3);
    bike_free(bike);
}

TEST_F(BikeCreateTest, TranslateEnableAndDisable)
{
    BikeObject *bike = bike_create("rm250(2008)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // Only one body is given a speed, so the check further down shows that a translation moves
    // positions and leaves velocities alone.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_SWINGARM], 0, 0, -5);
    phys_bike_translate(bike, 1.5f, -2, 10);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        const float *rest = rest_point(&bike->info, i);
        // Each body must shift by the same offset from its own rest point, which keeps the parts
        // in place relative to one another.
        EXPECT_NEAR(p[0], rest[0] + 1.5, 1e-6);
        EXPECT_NEAR(p[1], rest[1] - 2, 1e-6);
        EXPECT_NEAR(p[2], rest[2] + 10, 1e-6);
        EXPECT_NEAR(dBodyGetQuaternion(bike->bodies[i])[0], 1, 1e-12);
    }
    EXPECT_EQ(dBodyGetLinearVel(bike->bodies[BIKE_BODY_SWINGARM])[2], -5);

    // The physics library wakes a disabled body that is joined to an enabled one, so all the
    // bodies have to be disabled together for the bike to stay put.
    phys_bike_disable(bike);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        EXPECT_FALSE(dBodyIsEnabled(bike->bodies[i]));
    // The number is copied because dBodyGetPosition returns a pointer to the body's live position,
    // which would change along with it. A disabled body is skipped by the step, so the two heights
    // must match exactly.
    dReal y = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME])[1];
    dWorldStep(phys_world, TICK_SECONDS);
    EXPECT_EQ(dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME])[1], y);
    phys_bike_enable(bike);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        EXPECT_TRUE(dBodyIsEnabled(bike->bodies[i]));
    bike_free(bike);
}

TEST_F(BikeCreateTest, CollisionShapesComeFromTheDataFolders)
{
    std::string root = test_temp_dir("bike_shapes");
    std::string data = root + "/data/";
    std::filesystem::create_directories(data);
    // Points the user data folder at a path that is not created here, so shape files already on
    // the machine cannot be picked up. KW_HOME leads to the folder where the test writes its own.
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    setenv("KW_HOME", (root + "/data").c_str(), 1);
    // The file layer is reset after the variables are set, and before the bike is created, so that
    // the new folders are in force when the shapes load.
    fs_reset();
    bike_test_use_game_shapes(true);

    // Shapes of 1 to 6 spheres; the rider's file is missing.
    const BikeAssetNames &a = bike_info_lookup("cr125")->assets;
    const char *names[] = {a.frame_shape, a.fork_upper_shape, a.fork_lower_shape,
                           a.swingarm_shape, a.front_wheel_shape, a.rear_wheel_shape};
    CollisionSphere spheres[6] = {};
    // File i holds i + 1 spheres, so the sphere count alone tells which file ended up in which
    // part of the bike.
    for (int i = 0; i < 6; i++) {
        spheres[i] = {0, (float)i, 0, 0.5f, 1, 2500, 250};
        // The asset name carries one leading character that is not part of the file name, so it is
        // skipped here. The loaded shape still reports the full name, as checked below.
        test_write_file(data + (names[i] + 1), kwgen_encode_shape(spheres, i + 1));
    }

    BikeObject *bike = bike_create("cr125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // In the same order as names, since the loop pairs the two arrays by index.
    ShapeInstance *got[] = {bike->frame_shape,    bike->fork_upper_shape,  bike->fork_lower_shape,
                            bike->swingarm_shape, bike->front_wheel_shape, bike->rear_wheel_shape};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(names[i]);
        // Has to stop the test on failure, because the next checks read through the pointer.
        ASSERT_NE(got[i], nullptr);
        EXPECT_EQ(got[i]->sphere_count, i + 1);
        EXPECT_STREQ(coll_shape_name(got[i]), names[i]);
    }
    EXPECT_EQ(bike->rider_shape, nullptr);   // no collision for the rider
    // A second bike has copies of its own.
    BikeObject *other = bike_create("kx125", 1, "2", nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(other->frame_shape, bike->frame_shape);
    // The sphere arrays must be separate too, not just the instances around them, so that changing
    // or freeing one bike's shape leaves the other's alone.
    EXPECT_NE(other->frame_shape->spheres, bike->frame_shape->spheres);
    bike_free(other);
    bike_free(bike);
    fs_reset();
}

}  // namespace
