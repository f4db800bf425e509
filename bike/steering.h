// Steering and roll control: the per-tick steering torque computed from
// the steer input, the lean and the roll rate, the arcade variant that
// drives the roll directly, and the small servos and measures they use.
//
// Lean convention: positive when the bike leans to its left. A positive
// steering torque (and a positive steering angle) turns the handlebar to
// the left.
#pragma once

#include <ode/ode.h>

struct BikeObject;

// Roll of a body about the horizontal, from its up and forward axes. A
// body whose forward axis is (nearly) vertical has no defined roll and
// reads 0.
float phys_lean_angle(dBodyID body);

// A horizontal push of the body toward the target velocity, fading in
// between 0.25 and 1.5 ft/s of difference.
void phys_velocity_servo(dBodyID body, float gain, const float target[3]);

// Slip angle of the front wheel against the fork's own directions; 0 below
// 1 ft/s.
float phys_front_slip_angle(const BikeObject *bike);

// A rate command that steers the handlebar toward the target angle.
float phys_steer_servo(const BikeObject *bike, float target);

// tau about the steering axis on the front wheel, the reaction on the frame.
void phys_steer_torque(BikeObject *bike, float tau);

// Damps every rotation of the wheel but its spin, against the frame.
void phys_steer_damping(dBodyID wheel, dBodyID frame, float gain);

// Cancels the net force and torque that the six joints exert on the bike
// as a whole (the drift of the joint solution).
void phys_cancel_joint_drift(BikeObject *bike);

// The largest lean allowed at squared speed q, for the full-lean speed w:
// 0 at rest, the roll limit shaped by the exponent up to 15 ft/s, rising
// to 2 pi at w.
float phys_speed_lean_limit(float q, float w, float roll_limit, int exponent);

// The steering lock at a front rolling speed (ft/s): pi/4 up to
// full_lock_speed, the restricted angle from restricted_lock_speed on,
// interpolated in 1 / speed between.
float phys_steering_lock(const BikeObject *bike, float rolling_speed);

// The steering torque of the normal physics for this tick.
void phys_steer_control(BikeObject *bike);
// Arcade control: the roll follows the steer input through a motor.
void phys_arcade_control(BikeObject *bike);
