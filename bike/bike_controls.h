// The outside interface of a bike: controls set every tick, the setup the
// race start and the setup screens apply, the assist flags and the getters
// the camera, HUD, sound and race code read. Every setter clamps (a NaN
// argument reads as 0); the per-tick physics reads only the stored values.
#pragma once

#include <ode/ode.h>

struct BikeObject;

// The player's controller state for one tick.
struct InputState {
    float steer;        // -1..1
    float throttle;     // 0..1
    float front_brake;  // 0..1
    float rear_brake;   // 0..1
    float shift;        // -1..1; a gear change beyond +-0.5
    float clutch;       // lever: 0 released .. 1 pulled
    float sit_dab;      // 0..1
    float back_up;      // 0..1
    float lean;         // -1 forward .. 1 backward
};

// The rider's bike settings in the units of the setup screens and the
// configuration file (angles in degrees, speeds in miles per hour,
// adjustments 0..100), and the choices as option indexes (0 "No" / 1
// "Yes"; brakes 0 "Normal" / 1 "Antilock"; Stop Wheelies 0 "No", 1 "Yes",
// 2 "Front Only"). The front end keeps it in step with the setup screens;
// the defaults are those in force without a configuration file.
struct BikeSettings {
    double leveling, roll_damping, roll_limit_angle, roll_limit_factor;
    double steering_damping, steering_strength, max_steering_force;
    int arcade;
    int front_brake, rear_brake;
    int stop_wheelies;
    int auto_shift, auto_dab;
    int sticky_dab, reverse_steering;
    double direct_steering, slow_damping_speed, slow_damping_factor;
    double land_damping_falloff, land_damping_factor;
    double full_lock_speed, restricted_lock_speed, restricted_lock;
    double auto_clutch_rpms, brake_torque, rear_brake_torque, max_dab_speed;
    double front_sprocket_adjustment, rear_sprocket_adjustment;
    double fork_compression_adjustment, fork_rebound_adjustment;
    double fork_spring_rate_adjustment, fork_preload_adjustment, fork_oil_level_adjustment;
    double shock_compression_adjustment, shock_rebound_adjustment;
    double shock_spring_rate_adjustment, shock_preload_adjustment;
    double rider_yspring, rider_ydamping, rider_zspring, rider_zdamping;
    double rider_mass_distribution;
    int no_arcade;   // set while the race server forbids arcade physics
};
extern BikeSettings bike_settings;
extern const BikeSettings bike_settings_defaults;

// The "Sticky Sit/Dab" latch (program-wide).
extern int sticky_dab_state;
extern float sticky_dab_previous;

void phys_bike_set_throttle(BikeObject *bike, float x);
void phys_bike_set_clutch(BikeObject *bike, float x);
void phys_bike_set_front_brake(BikeObject *bike, float x);
void phys_bike_set_rear_brake(BikeObject *bike, float x);
void phys_bike_set_steer(BikeObject *bike, float x);
void phys_bike_set_dab(BikeObject *bike, float x);
// Sit/dab as a posture held through a crash (clamped, not cut).
void phys_bike_hold_dab(BikeObject *bike, float x);
void phys_bike_set_back_up(BikeObject *bike, float x);
void phys_bike_set_lean(BikeObject *bike, float x);

// One gear per change of the request: a held request changes one gear and
// must pass through 0 before the next.
void phys_bike_shift(BikeObject *bike, int direction);
void phys_bike_set_gear(BikeObject *bike, int gear);
// The local player's controls for this tick (settings Reversed Steering
// and Sticky Sit/Dab; the clutch lever engages at 4 per second).
void phys_apply_controls(BikeObject *bike, const InputState *input);

void phys_bike_set_leveling(BikeObject *bike, float x);
void phys_bike_set_roll_damping(BikeObject *bike, float x);
void phys_bike_set_roll_limit_angle(BikeObject *bike, float x);
void phys_bike_set_roll_limit_factor(BikeObject *bike, float x);
void phys_bike_set_steering_damping(BikeObject *bike, float x);
void phys_bike_set_steering_strength(BikeObject *bike, float x);
void phys_bike_set_max_steer_force(BikeObject *bike, float x);
void phys_bike_set_direct_steering(BikeObject *bike, float x);
void phys_bike_set_slow_damping_speed(BikeObject *bike, float x);
void phys_bike_set_slow_damping_factor(BikeObject *bike, float x);
void phys_bike_set_landing_damping_falloff(BikeObject *bike, float x);
void phys_bike_set_landing_damping_factor(BikeObject *bike, float x);
void phys_bike_set_full_lock_speed(BikeObject *bike, float x);
void phys_bike_set_restricted_lock_speed(BikeObject *bike, float x);
void phys_bike_set_restricted_lock_angle(BikeObject *bike, float x);
void phys_bike_set_auto_clutch_rpm(BikeObject *bike, float x);
void phys_bike_set_front_brake_torque(BikeObject *bike, float x);
void phys_bike_set_rear_brake_torque(BikeObject *bike, float x);
void phys_bike_set_max_dab_speed(BikeObject *bike, float x);

void phys_bike_set_sprockets(BikeObject *bike, float countershaft_offset, float rear_offset);
// Damping factors 0..2 of the base values; spring, preload and oil level
// 0..1 along their ranges.
void phys_bike_set_fork(BikeObject *bike, float compression, float rebound, float spring,
                        float preload, float oil_level);
void phys_bike_set_shock(BikeObject *bike, float compression, float rebound, float spring,
                         float preload);
void phys_bike_set_rider_springs(BikeObject *bike, float vertical, float forward);
void phys_bike_set_rider_damping(BikeObject *bike, float vertical, float forward);
// Share x of the rider's mass on the rider body, the rest on the frame.
void phys_bike_set_mass_distribution(BikeObject *bike, float x);

void phys_bike_set_flag_bit0(BikeObject *bike, int on);      // air steering
void phys_bike_set_stop_wheelies(BikeObject *bike, int mode); // 0 none, 3 both, 2 front brake only
void phys_bike_set_front_antilock(BikeObject *bike, int on);
void phys_bike_set_rear_antilock(BikeObject *bike, int on);
void phys_bike_set_auto_shift(BikeObject *bike, int on);
void phys_bike_set_dab_when_stopped(BikeObject *bike, int on);
void phys_bike_set_arcade(BikeObject *bike, int on);
int phys_bike_get_flag_bit0(const BikeObject *bike);
int phys_bike_get_stop_wheelies(const BikeObject *bike);
int phys_bike_get_front_antilock(const BikeObject *bike);
int phys_bike_get_rear_antilock(const BikeObject *bike);
int phys_bike_get_auto_shift(const BikeObject *bike);
int phys_bike_get_dab_when_stopped(const BikeObject *bike);
int phys_bike_get_arcade(const BikeObject *bike);

dBodyID phys_bike_get_frame_body(const BikeObject *bike);
dBodyID phys_bike_get_rider_body(const BikeObject *bike);
float phys_bike_get_throttle(const BikeObject *bike);
float phys_bike_get_clutch(const BikeObject *bike);
int phys_bike_get_gear(const BikeObject *bike);
float phys_bike_get_leveling(const BikeObject *bike);
float phys_bike_get_roll_damping(const BikeObject *bike);
float phys_bike_get_roll_limit_angle(const BikeObject *bike);
float phys_bike_get_roll_limit_factor(const BikeObject *bike);
float phys_bike_get_steering_damping(const BikeObject *bike);
float phys_bike_get_steering_strength(const BikeObject *bike);
float phys_bike_get_max_steer_force(const BikeObject *bike);
float phys_bike_get_direct_steering(const BikeObject *bike);
float phys_bike_get_slow_damping_speed(const BikeObject *bike);
float phys_bike_get_slow_damping_factor(const BikeObject *bike);
float phys_bike_get_max_rpm(const BikeObject *bike);
// Forward speed of the frame in miles per hour.
float phys_bike_speed_mph(const BikeObject *bike);
// 1 when the bike has been marked as stopped (the race leaves out a rider
// who has finished).
int phys_bike_is_down(const BikeObject *bike);
const char *bike_get_name(const BikeObject *bike);
const char *bike_get_class(const BikeObject *bike);
const char *bike_get_number(const BikeObject *bike);

// Applies bike_settings to the local rider's bike.
void bike_apply_setup(BikeObject *bike);
