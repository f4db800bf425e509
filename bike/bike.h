// The bike object: one rider on one bike as seven rigid bodies and six
// joints in the physics world, with its controls, setup, the course state
// its assists read and the assets it is drawn with. Creation, freeing, the default setup, the
// rest pose and the moves that keep the bike whole.
//
// Body frame: x to the rider's right, y up, z backwards (a bike at rest
// faces -z, its wheels standing on y = 0).
#pragma once

#include <stdint.h>

#include <ode/ode.h>

#include "bike/bike_catalogue.h"
#include "bike/contact_geom.h"
#include "platform/qwil_base.h"
#include "world/line_slot.h"
#include "world/terrain_edit.h"

struct MeshPart;
struct ShapeInstance;

enum {
    BIKE_BODY_FRAME = 0,
    BIKE_BODY_FRONT_WHEEL,
    BIKE_BODY_REAR_WHEEL,
    BIKE_BODY_FORK_UPPER,
    BIKE_BODY_FORK_LOWER,
    BIKE_BODY_SWINGARM,
    BIKE_BODY_RIDER,
    BIKE_BODY_COUNT
};

enum {
    BIKE_JOINT_FRONT_AXLE = 0,   // hinge (lower fork, front wheel)
    BIKE_JOINT_REAR_AXLE,        // hinge (swingarm, rear wheel)
    BIKE_JOINT_STEERING,         // hinge (upper fork, frame)
    BIKE_JOINT_FORK,             // slider (upper fork, lower fork)
    BIKE_JOINT_SWINGARM,         // hinge (swingarm, frame)
    BIKE_JOINT_RIDER,            // hinge-2 (rider, frame)
    BIKE_JOINT_COUNT
};

enum { RUT_RING_SIZE = 1024, BIKE_NUMBER_CHARS = 8 };

// flags bits
enum {
    BIKE_FLAG_AIR_STEERING = 1 << 0,
    BIKE_FLAG_STOP_WHEELIES_REAR = 1 << 1,    // no drive with only the rear wheel down
    BIKE_FLAG_STOP_WHEELIES_FRONT = 1 << 2,   // no front brake with only the front down
    BIKE_FLAG_FRONT_ANTILOCK = 1 << 3,
    BIKE_FLAG_REAR_ANTILOCK = 1 << 4,
    BIKE_FLAG_AUTO_SHIFT = 1 << 5,
    BIKE_FLAG_DAB_WHEN_STOPPED = 1 << 6,
    BIKE_FLAG_ARCADE = 1 << 7,
};

// RutMark, the rut ring's entry, belongs to the terrain's rut code.
static_assert((int)RUT_RING_SIZE == (int)TERRAIN_RUT_RING,
              "the rut ring is the terrain's size");


struct BikeObject {
    BikeInfo info;                          // private copy of the record
    dBodyID bodies[BIKE_BODY_COUNT];
    dJointID joints[BIKE_JOINT_COUNT];
    dJointFeedback joint_feedback[BIKE_JOINT_COUNT];
    WheelContact front_contact, rear_contact;

    // Controls (0..1 unless noted); clutch 1 = engaged.
    float throttle, clutch, front_brake, rear_brake;
    float steer;                            // -1..1
    float sit_dab;
    float dab_amount;                       // how far the feet are down
    float back_up;
    float lean;                             // -1 forward .. +1 backward
    int gear;                               // 0..5 (first to sixth)
    int last_shift;                         // last shift request (-1, 0, 1)

    float engine_angle;                     // in rear-wheel radians
    float engine_speed;                     // rad/s at the crankshaft
    float engine_inertia;
    float final_drive;                      // rear / countershaft teeth

    // Suspension setup in physical units.
    float fork_compression, fork_rebound, fork_spring, fork_preload, fork_oil_level;
    float shock_compression, shock_rebound, shock_spring, shock_preload;
    float rider_vertical_spring, rider_vertical_damping;   // 0..1
    float rider_forward_spring, rider_forward_damping;     // 0..1

    // Course state the bike's own assists read (the turn toward the track,
    // the finish check when stopped): the gate passages the race has
    // counted, and for a rider who follows a line of its own (a robot) that
    // line (LineSample) and the index of the sample it heads for; a null
    // line = the track's learned lines.
    int gates_passed;
    const DynArray *own_line;
    const int *own_line_index;

    float total_mass;                       // of the seven bodies at creation

    // Stability setup.
    float roll_damping, leveling, roll_limit_factor, roll_limit_angle;
    float steering_damping, steering_strength, max_steer_force, direct_steering;
    float slow_damping_speed, slow_damping_factor;
    float landing_damping_falloff, landing_damping_factor;
    float auto_clutch_rpm;
    float front_brake_torque, rear_brake_torque;
    float max_dab_speed;                    // ft/s
    float full_lock_speed, restricted_lock_speed, restricted_lock_angle;

    // Assets. Models and the textures other than the number plate belong
    // to their caches; the bike owns the shape instances and the plate.
    // Texture ids are GL names, 0 = none; a null shape = no collision.
    MeshPart *frame_model;
    ShapeInstance *frame_shape;
    unsigned int bike_texture, bike_normal_map, bike_specular_map;
    MeshPart *fork_upper_model;
    ShapeInstance *fork_upper_shape;
    MeshPart *fork_lower_model;
    ShapeInstance *fork_lower_shape;
    MeshPart *swingarm_model;
    ShapeInstance *swingarm_shape;
    MeshPart *front_wheel_model;
    ShapeInstance *front_wheel_shape;
    MeshPart *rear_wheel_model;
    ShapeInstance *rear_wheel_shape;
    unsigned int wheel_texture, wheel_normal_map, wheel_specular_map;
    MeshPart *head_model;
    MeshPart *body_model;
    MeshPart *body_fp_model;                // first-person body
    ShapeInstance *rider_shape;
    unsigned int helmet_texture, helmet_normal_map, helmet_specular_map;
    unsigned int gear_texture, gear_normal_map, gear_specular_map;   // riding gear
    MeshPart *side_plates_model;
    MeshPart *front_plate_model;
    MeshPart *rider_plate_model;
    unsigned int number_plate_texture;

    char number[BIKE_NUMBER_CHARS];         // at most 7 characters
    int slot;
    int last_bike_contact_tick;             // -1 = none
    int down_mark;                          // also the crash-contact mark
    float landing_factor;
    int crash_timer;                        // ticks left of a crash, 0 = riding
    int seat_taken;                         // set by the race: another bike is where the
                                            // rider would be put back on his seat
    int seat_wait;                          // ticks the crash's end has waited for the seat
    int side_ticks;                         // ticks the frame has lain on its side, up to
                                            // CRASH_SIDE_TICKS_MAX (crash.h)
    float left_foot[3], left_foot_velocity[3];
    float right_foot[3], right_foot_velocity[3];
    float rider_velocity_history[4][3];     // slot (tick mod 4)
    float knock_timer;
    float previous_positions[BIKE_BODY_COUNT][3];
    float saved_linear_velocities[BIKE_BODY_COUNT][3];
    float saved_angular_velocities[BIKE_BODY_COUNT][3];
    RutMark rut_marks[RUT_RING_SIZE];
    int rut_read_index, rut_write_index;
    uint8_t flags;
};

// Builds the bike of the named model (a name not in the catalogue falls
// back to a close one, with a message) at its rest pose in phys_world,
// which must exist. Any texture name may be null (the model's own
// graphics); names that are not safe "@" names are treated as null. The
// bike stays at one address for its whole life (the physics library keeps
// pointers into it). Never returns null.
BikeObject *bike_create(const char *model_name, int slot, const char *rider_number,
                        const char *gear_texture_name, const char *helmet_texture_name,
                        const char *graphics_texture_name, const char *wheel_texture_name);
void bike_free(BikeObject *bike);

void phys_bike_setup_defaults(BikeObject *bike);
// Every body back at its rest position and the run state reset; the setup
// is kept.
void phys_bike_rest_pose(BikeObject *bike);
void phys_bike_translate(BikeObject *bike, float dx, float dy, float dz);
void phys_bike_disable(BikeObject *bike);
void phys_bike_enable(BikeObject *bike);
void phys_wheel_mass(dBodyID wheel, const WheelSpec *spec);

// Clamp in which NaN reads as 0 (then clamped), so no NaN setting or
// input reaches the simulation or an integer conversion.
inline float phys_clamp(float x, float lo, float hi)
{
    if (x != x)
        x = 0.0f;
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

// Explicit conversions from the physics library's vectors (4 reals) and
// rotations (3 rows of 4 reals).
inline void phys_vec_to_float(float out[3], const dReal *v)
{
    out[0] = (float)v[0];
    out[1] = (float)v[1];
    out[2] = (float)v[2];
}
inline void phys_rotation_to_float(float out[9], const dReal *r)
{
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++)
            out[row * 3 + col] = (float)r[row * 4 + col];
}
