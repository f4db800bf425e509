// Poses of whole bikes: remote riders moved along their last velocity and
// kept out of the world step, the start-heading rotation, and a snapshot
// of the seven bodies' poses that can be put back.
#pragma once

#include <ode/ode.h>

struct BikeObject;

enum { BIKE_POSE_FLOATS = 51 };

// n ticks ahead of the last unpacked state along the frame's velocity,
// lifted so that the bottom of the rear wheel's ring stays on the ground.
void phys_remote_extrapolate(BikeObject *bike, int n);
void phys_remote_save_velocities(BikeObject *bike);
void phys_remote_restore_velocities(BikeObject *bike);

// Turns a bike in its rest pose about the world origin: every body's
// orientation becomes the rotation and its position is rotated.
void phys_bike_rotate(BikeObject *bike, float axis_x, float axis_y, float axis_z, float angle);

// Per body: position x, y, z and orientation quaternion w, x, y, z; then
// the throttle and the engine rpm.
void phys_bike_pose_snapshot(const BikeObject *bike, float out[BIKE_POSE_FLOATS]);
// Puts a snapshot back; once the race clock runs, the bodies get the
// velocities that carry them from where they are to the snapshot in one
// tick.
void phys_bike_pose_restore(BikeObject *bike, const float in[BIKE_POSE_FLOATS]);

// The angular velocity (world frame) that turns orientation old_q into
// new_q (quaternions w, x, y, z) in one tick.
void phys_angular_velocity(float out[3], const dReal old_q[4], const dReal new_q[4]);
