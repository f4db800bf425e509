// Bike creation: the seven bodies with their masses, the six joints, the
// default setup and the rest pose; freeing.

#include "bike/bike.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike_assets.h"
#include "bike/phys_world.h"
#include "core/msg.h"
#include "core/util.h"

// Builds one bike as rigid bodies and joints in phys_world and keeps the handles in a BikeObject.
// Creation resolves a model, copies its BikeInfo into the bike, then places the bodies at rest,
// gives them masses and joins them; that order matters because the joints record the poses they
// find. The same resting helpers serve phys_bike_rest_pose, which puts an existing bike back to
// its start without creating anything. Default tuning is derived from the bike's own info copy,
// and bike_free undoes creation.
static const BikeInfo *find_model(const char *model_name)
{
    const char *name = model_name ? model_name : "";
    const BikeInfo *info = bike_info_lookup(name);
    if (info)
        return info;
    // A name containing "125" falls back to the first catalogue entry that also contains it; every
    // other name, the empty one included, looks for "250f". If neither turns up, entry 0 stays
    // chosen, so the catalogue must hold at least one bike.
    const char *pattern = strstr(name, "125") ? "125" : "250f";
    info = bike_catalogue[0];
    for (int i = 0; bike_catalogue[i]; i++) {
        if (strstr(bike_catalogue[i]->name, pattern)) {
            info = bike_catalogue[i];
            break;
        }
    }
    msg_print("bike info for '%.20s' not found using '%.20s' instead", name, info->name);
    return info;
}

// Gives a body's resting place in the model's coordinates. An index without a case of its own gets
// the rider's centre.
static void rest_position(const BikeInfo *info, int body, float out[3])
{
    const float *p = nullptr;
    switch (body) {
    case BIKE_BODY_FRAME: p = info->frame_centre; break;
    case BIKE_BODY_FRONT_WHEEL: p = info->front_wheel.centre; break;
    case BIKE_BODY_REAR_WHEEL: p = info->rear_wheel.centre; break;
    case BIKE_BODY_FORK_UPPER: p = info->fork_top; break;
    case BIKE_BODY_FORK_LOWER: p = info->fork_bottom; break;
    case BIKE_BODY_SWINGARM: p = info->swingarm_centre; break;
    default: p = info->rider_centre; break;
    }
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
}

// At rest every body has the identity rotation, so body axes and world axes coincide; the tilt of
// sloping parts lives in their mass tensors instead. Force and torque are cleared too, or what had
// been accumulated would act in the next step.
static void place_at_rest(const BikeInfo *info, dBodyID body, int index)
{
    float p[3];
    rest_position(info, index, p);
    dMatrix3 identity;
    dRSetIdentity(identity);
    dBodySetPosition(body, p[0], p[1], p[2]);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
}

// The physics library refuses a mass whose centre is off the body origin
// by more than rounding; every mass is moved back onto it exactly.
static void set_body_mass(dBodyID body, dMass *mass)
{
    dMassTranslate(mass, -mass->c[0], -mass->c[1], -mass->c[2]);
    dBodySetMass(body, mass);
}

// Splits the rider's mass between his own body and the frame, so the sum of the two bodies is the
// same for any share. With a share of 1/3, a frame of 210 and a rider of 150 give a frame body of
// 310 and a rider body of 50.
static void set_frame_and_rider_mass(BikeObject *bike, dReal rider_share)
{
    const BikeInfo *info = &bike->info;
    dMass m;
    dMassSetBoxTotal(&m, (dReal)info->frame_mass + (1 - rider_share) * (dReal)info->rider_mass,
                     info->frame_box[0], info->frame_box[1], info->frame_box[2]);
    set_body_mass(bike->bodies[BIKE_BODY_FRAME], &m);
    dMassSetSphereTotal(&m, rider_share * (dReal)info->rider_mass, 1);
    set_body_mass(bike->bodies[BIKE_BODY_RIDER], &m);
}

// Models the wheel as a hub sphere plus 16 small spheres spaced evenly round the tyre ring in the
// y-z plane, each with 1/16 of the tyre mass. This puts the tyre's inertia out at the ring radius.
void phys_wheel_mass(dBodyID wheel, const WheelSpec *spec)
{
    dMass total;
    dMassSetSphereTotal(&total, spec->hub_mass, spec->hub_radius);
    dMass sphere;
    dMassSetSphereTotal(&sphere, (dReal)spec->tyre_mass / 16, spec->tube_radius);
    dMassTranslate(&sphere, 0, spec->ring_radius, 0);
    dMatrix3 step;
    dRFromAxisAndAngle(step, 1, 0, 0, M_PI / 8);
    for (int i = 0; i < 16; i++) {
        dMassAdd(&total, &sphere);
        // The rotation is about the body origin, so it carries the offset sphere one step of 22.5
        // degrees along the ring; 16 steps make the full 360.
        dMassRotate(&sphere, step);
    }
    set_body_mass(wheel, &total);
}

static void set_part_masses(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    set_frame_and_rider_mass(bike, (dReal)1 / 3);

    // Fork: two tubes along z, either side of the centre plane, tilted to
    // the steering axis.
    dReal spacing = info->fork_spacing;
    dMass fork, tube;
    dMassSetCylinderTotal(&fork, (dReal)info->fork_mass / 2, 3, spacing / 8,
                          (dReal)info->fork_length * 2 / 3);
    // The copy is taken before either tube is moved, so that the two can be shifted half the
    // spacing in opposite directions.
    tube = fork;
    dMassTranslate(&fork, spacing / 2, 0, 0);
    dMassTranslate(&tube, -spacing / 2, 0, 0);
    dMassAdd(&fork, &tube);
    dReal dy = (dReal)info->fork_bottom[1] - info->fork_top[1];
    dReal dz = (dReal)info->fork_bottom[2] - info->fork_top[2];
    dMatrix3 r;
    dRFromAxisAndAngle(r, 1, 0, 0, std::atan(dz / dy));
    dMassRotate(&fork, r);
    // Copied first because set_body_mass shifts the mass it is handed.
    dMass fork_lower = fork;
    set_body_mass(bike->bodies[BIKE_BODY_FORK_UPPER], &fork);
    set_body_mass(bike->bodies[BIKE_BODY_FORK_LOWER], &fork_lower);

    // Swingarm: two boxes from the pivot to the rear axle.
    dReal w = info->frame_box[0];
    dReal d[3];
    for (int i = 0; i < 3; i++)
        d[i] = (dReal)info->rear_wheel.centre[i] - info->swingarm_pivot[i];
    dReal length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    dMass arm, side;
    // The box is built with its length along z, which is why it must then be turned onto the line
    // from pivot to axle.
    dMassSetBoxTotal(&arm, info->swingarm_mass, w / 4, w / 4, length);
    side = arm;
    dMassTranslate(&arm, w / 2, 0, 0);
    dMassTranslate(&side, -w / 2, 0, 0);
    dMassAdd(&arm, &side);
    // A positive turn about x takes +z towards -y, hence the minus sign. For d = (0, -0.5, 2) the
    // ratio is -0.25 and the turn about +14 degrees, which takes the z axis to (0, -0.24, 0.97),
    // the direction of d.
    dRFromAxisAndAngle(r, 1, 0, 0, -std::atan(d[1] / d[2]));
    dMassRotate(&arm, r);
    set_body_mass(bike->bodies[BIKE_BODY_SWINGARM], &arm);

    phys_wheel_mass(bike->bodies[BIKE_BODY_FRONT_WHEEL], &info->front_wheel);
    phys_wheel_mass(bike->bodies[BIKE_BODY_REAR_WHEEL], &info->rear_wheel);
}

static void init_wheel_contact(WheelContact *contact, dBodyID body, const WheelSpec *spec)
{
    memset(contact, 0, sizeof *contact);
    contact->body = body;
    // The axle starts along x, the same axis the wheel hinges use.
    contact->axle[0] = 1;
    contact->ring_radius = spec->ring_radius;
    contact->tube_radius = spec->tube_radius;
}

// Anchor and axes of the rider joint; the bodies must be at rest.
static void set_rider_joint_frame(BikeObject *bike)
{
    // Every attach of the rider joint while the bike is at rest is followed by this, both at
    // creation and in phys_bike_rest_pose.
    dJointID j = bike->joints[BIKE_JOINT_RIDER];
    dJointSetHinge2Anchor(j, 0, bike->info.rider_centre[1], -50);
    // The first axis belongs to the rider and the second to the frame, following the order of
    // bodies in the attach. They must not be parallel; their lengths don't matter, since the
    // library normalises them.
    dVector3 axis1 = {0, 1, 1, 0};
    dVector3 axis2 = {1, 0, 0, 0};
    dJointSetHinge2Axes(j, axis1, axis2);
}

// Joints take their relative frames from the bodies' poses when they are
// attached and when their anchors and axes are set: all of it happens
// with the bodies at rest.
static void create_joints(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    dBodyID *b = bike->bodies;
    dJointID j;
    const float *fc = info->front_wheel.centre;
    const float *rc = info->rear_wheel.centre;
    dReal steer_axis[3];
    // Points up the fork, from bottom to top. Its direction sets the sign of both the steering
    // angle and the fork position.
    for (int i = 0; i < 3; i++)
        steer_axis[i] = (dReal)info->fork_top[i] - info->fork_bottom[i];

    j = dJointCreateHinge(phys_world, nullptr);
    // The order of the bodies sets the sign of the hinge angle. The wheel is the second body on
    // both axles, and unpack_wheels turns it about -x to match, so swapping them here would
    // reverse the packed wheel angles.
    dJointAttach(j, b[BIKE_BODY_FORK_LOWER], b[BIKE_BODY_FRONT_WHEEL]);
    dJointSetHingeAnchor(j, fc[0], fc[1], fc[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    bike->joints[BIKE_JOINT_FRONT_AXLE] = j;

    j = dJointCreateHinge(phys_world, nullptr);
    dJointAttach(j, b[BIKE_BODY_SWINGARM], b[BIKE_BODY_REAR_WHEEL]);
    dJointSetHingeAnchor(j, rc[0], rc[1], rc[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    bike->joints[BIKE_JOINT_REAR_AXLE] = j;

    j = dJointCreateHinge(phys_world, nullptr);
    dJointAttach(j, b[BIKE_BODY_FORK_UPPER], b[BIKE_BODY_FRAME]);
    dJointSetHingeAnchor(j, info->fork_top[0], info->fork_top[1], info->fork_top[2]);
    dJointSetHingeAxis(j, steer_axis[0], steer_axis[1], steer_axis[2]);
    // 45 degrees to each side, the range that phys_state_pack encodes for the steering byte.
    dJointSetHingeParam(j, dParamLoStop, -M_PI / 4);
    dJointSetHingeParam(j, dParamHiStop, M_PI / 4);
    bike->joints[BIKE_JOINT_STEERING] = j;

    j = dJointCreateSlider(phys_world, nullptr);
    dJointAttach(j, b[BIKE_BODY_FORK_UPPER], b[BIKE_BODY_FORK_LOWER]);
    dJointSetSliderAxis(j, steer_axis[0], steer_axis[1], steer_axis[2]);
    dJointSetSliderParam(j, dParamBounce, 0);
    // Zero is the rest pose with the fork fully extended, and compression counts downwards to
    // -fork_travel. The packed fork byte relies on this range.
    dJointSetSliderParam(j, dParamLoStop, -(dReal)info->fork_travel);
    dJointSetSliderParam(j, dParamHiStop, 0);
    bike->joints[BIKE_JOINT_FORK] = j;

    j = dJointCreateHinge(phys_world, nullptr);
    dJointAttach(j, b[BIKE_BODY_SWINGARM], b[BIKE_BODY_FRAME]);
    dJointSetHingeAnchor(j, info->swingarm_pivot[0], info->swingarm_pivot[1],
                         info->swingarm_pivot[2]);
    dJointSetHingeParam(j, dParamBounce, 0);
    dJointSetHingeAxis(j, 1, 0, 0);
    // Here the travel is an angle in radians. The axle lies behind the pivot, towards +z, so a
    // negative angle raises the wheel: 0 is fully drooped and -swingarm_travel fully compressed.
    dJointSetHingeParam(j, dParamLoStop, -(dReal)info->swingarm_travel);
    dJointSetHingeParam(j, dParamHiStop, 0);
    bike->joints[BIKE_JOINT_SWINGARM] = j;

    // The rider swings about an axis 50 ft ahead of the bike (nearly
    // straight up and down) and slides along the suspension axis.
    j = dJointCreateHinge2(phys_world, nullptr);
    dJointAttach(j, b[BIKE_BODY_RIDER], b[BIKE_BODY_FRAME]);
    // Stored before the next call, which fetches the joint from this array.
    bike->joints[BIKE_JOINT_RIDER] = j;
    set_rider_joint_frame(bike);
    // Both stops at 0 lock the turn about the first axis, leaving the swing about the second one
    // free.
    dJointSetHinge2Param(j, dParamLoStop, 0);
    dJointSetHinge2Param(j, dParamHiStop, 0);

    // The library keeps these pointers and writes through them when it steps, so the BikeObject
    // must stay at its address for as long as its joints exist.
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        dJointSetFeedback(bike->joints[i], &bike->joint_feedback[i]);
}

// Returns a bike in its rest pose, which the caller releases with bike_free. A null model name or
// rider number is treated as empty.
BikeObject *bike_create(const char *model_name, int slot, const char *rider_number,
                        const char *gear_texture_name, const char *helmet_texture_name,
                        const char *graphics_texture_name, const char *wheel_texture_name)
{
    const BikeInfo *info = find_model(model_name);

    BikeObject *bike = (BikeObject *)util_xmalloc(sizeof(BikeObject));
    memset(bike, 0, sizeof *bike);

    snprintf(bike->number, sizeof bike->number, "%s", rider_number ? rider_number : "");
    bike_load_assets(bike, info, gear_texture_name, helmet_texture_name, graphics_texture_name,
                     wheel_texture_name);

    // Must come before the bodies are placed, because the placing, mass and joint code all read
    // this copy and not the catalogue entry.
    bike->info = *info;
    bike->engine_inertia = info->engine_inertia;

    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        bike->bodies[i] = dBodyCreate(phys_world);
        place_at_rest(&bike->info, bike->bodies[i], i);
    }
    // Makes the library integrate the wheels' orientation as a finite rotation; the default
    // small-angle update loses accuracy on bodies that spin fast.
    dBodySetFiniteRotationMode(bike->bodies[BIKE_BODY_FRONT_WHEEL], 1);
    dBodySetFiniteRotationMode(bike->bodies[BIKE_BODY_REAR_WHEEL], 1);
    set_part_masses(bike);

    init_wheel_contact(&bike->front_contact, bike->bodies[BIKE_BODY_FRONT_WHEEL],
                       &bike->info.front_wheel);
    init_wheel_contact(&bike->rear_contact, bike->bodies[BIKE_BODY_REAR_WHEEL],
                       &bike->info.rear_wheel);

    create_joints(bike);

    phys_bike_setup_defaults(bike);
    // Summed from the bodies themselves, so it reflects whatever masses were really set.
    double total = 0;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dMass m;
        dBodyGetMass(bike->bodies[i], &m);
        total += m.mass;
    }
    bike->total_mass = (float)total;
    phys_bike_rest_pose(bike);
    bike->slot = slot;
    return bike;
}

// Accepts null. Joints go first, while the feedback storage they point to still exists, and the
// struct goes last.
void bike_free(BikeObject *bike)
{
    if (!bike)
        return;
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        if (bike->joints[i])
            dJointDestroy(bike->joints[i]);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        if (bike->bodies[i])
            dBodyDestroy(bike->bodies[i]);
    bike_free_assets(bike);
    free(bike);
}

static float range_middle(const float range[2])
{
    return (range[0] + range[1]) * 0.5f;
}

// Reads only bike->info, so it can be called again to return to the defaults; it leaves pose and
// motion alone.
void phys_bike_setup_defaults(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    bike->fork_compression = info->fork_compression_base;
    bike->fork_rebound = info->fork_rebound_base;
    bike->shock_compression = info->shock_compression_base;
    bike->shock_rebound = info->shock_rebound_base;
    bike->fork_spring = range_middle(info->fork_spring_range);
    bike->fork_preload = range_middle(info->fork_preload_range);
    bike->shock_spring = range_middle(info->shock_spring_range);
    bike->shock_preload = range_middle(info->shock_preload_range);
    // Takes the low end of the range, unlike the springs and preloads, which start in the middle.
    bike->fork_oil_level = info->fork_oil_range[0];
    // Tooth counts are raised to at least 3, so the division can't be by zero: 50 and 13 teeth
    // give 3.85, while 50 and 0 give 50 / 3 = 16.7.
    float rear = info->rear_sprocket_teeth > 3 ? info->rear_sprocket_teeth : 3;
    float front = info->countershaft_teeth > 3 ? info->countershaft_teeth : 3;
    bike->final_drive = rear / front;
    bike->rider_vertical_spring = 0.5f;
    bike->rider_vertical_damping = 0.5f;
    bike->rider_forward_spring = 0.5f;
    bike->rider_forward_damping = 0.5f;
    bike->leveling = 20;
    bike->roll_damping = 60;
    bike->roll_limit_angle = (float)(M_PI / 4);
    bike->roll_limit_factor = 10;
    bike->steering_damping = 45;
    bike->steering_strength = 75;
    bike->max_steer_force = 400;
    bike->front_brake_torque = 250;
    bike->rear_brake_torque = 250;
    bike->auto_clutch_rpm = 5000;
    bike->max_dab_speed = 30;
    bike->landing_damping_falloff = 0.25f;
    bike->direct_steering = 1;
    bike->slow_damping_speed = 0;
    bike->slow_damping_factor = 1;
    bike->landing_damping_factor = 2;
    bike->full_lock_speed = 10;
    bike->restricted_lock_speed = 50;
    // 5 degrees in radians.
    bike->restricted_lock_angle = 0.0872665f;
    // A plain assignment, so any other flag is cleared.
    bike->flags = BIKE_FLAG_AIR_STEERING | BIKE_FLAG_STOP_WHEELIES_FRONT | BIKE_FLAG_FRONT_ANTILOCK;
}

void phys_bike_rest_pose(BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        place_at_rest(&bike->info, bike->bodies[i], i);

    bike->gates_passed = 0;
    bike->gear = 0;
    bike->last_shift = 0;
    bike->own_line = nullptr;
    bike->own_line_index = nullptr;
    bike->throttle = 0;
    bike->clutch = 0;
    bike->front_brake = 0;
    bike->rear_brake = 0;
    bike->steer = 0;
    bike->sit_dab = 0;
    bike->dab_amount = 0;
    bike->back_up = 0;
    bike->lean = 0;
    bike->engine_angle = 0;
    bike->engine_speed = 0;
    bike->knock_timer = 0;
    bike->last_bike_contact_tick = -1;
    bike->down_mark = 0;
    bike->landing_factor = 1;
    bike->crash_timer = 0;
    bike->seat_taken = 0;
    bike->seat_wait = 0;
    bike->side_ticks = 0;
    memset(bike->rider_velocity_history, 0, sizeof bike->rider_velocity_history);

    // The rider on his seat, then the rider joint closed again.
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    const BikeInfo *info = &bike->info;
    dVector3 seat;
    // Offsets are relative to the frame's centre, which is its body origin. A rider at height 3.5
    // over a frame at 2.0 is 1.5 up in frame coordinates.
    dBodyGetRelPointPos(frame, (dReal)info->rider_centre[0] - info->frame_centre[0],
                        (dReal)info->rider_centre[1] - info->frame_centre[1],
                        (dReal)info->rider_centre[2] - info->frame_centre[2], seat);
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    // A crash leaves this joint attached to nothing, so it is attached again here. The anchor and
    // axes follow because they are taken from the current poses; the stops set at creation remain.
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], rider, frame);
    set_rider_joint_frame(bike);

    // Velocities of a remote bike are worked out from these positions, so stale ones would turn
    // the jump to the start into a huge speed.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        phys_vec_to_float(bike->previous_positions[i], dBodyGetPosition(bike->bodies[i]));
    memset(bike->joint_feedback, 0, sizeof bike->joint_feedback);
    memset(bike->rut_marks, 0, sizeof bike->rut_marks);
    bike->rut_read_index = 0;
    bike->rut_write_index = 0;
}

// One offset for all bodies keeps the joints satisfied. Velocities and previous_positions are not
// changed.
void phys_bike_translate(BikeObject *bike, float dx, float dy, float dz)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        dBodySetPosition(bike->bodies[i], p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

// All bodies are disabled together, since an enabled body wakes those joined to it when the world
// steps.
void phys_bike_disable(BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        dBodyDisable(bike->bodies[i]);
}

void phys_bike_enable(BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        dBodyEnable(bike->bodies[i]);
}
