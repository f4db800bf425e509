// Remote bikes and whole-bike pose utilities.

#include "bike/bike_pose.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "world/terrain.h"
#include "world/track_state.h"

// Moves and poses all bodies of a bike directly, outside the world step. Remote bikes are shifted
// as a whole from previous_positions, so repeated calls with different n don't add up, and their
// velocities can be parked in the bike and put back later. A snapshot flattens the poses, throttle
// and engine speed into floats; restoring it uses phys_angular_velocity to derive the spin between
// two orientations.
void phys_remote_extrapolate(BikeObject *bike, int n)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *v = dBodyGetLinearVel(frame);
    float t = (float)n * TICK_SECONDS;
    float d[3] = {(float)v[0] * t, (float)v[1] * t, (float)v[2] * t};

    // Keep the bottom of the rear wheel's ring above the ground.
    const Terrain *terrain = track_world.active_terrain;
    if (terrain && terrain->heights) {
        const float *rear = bike->previous_positions[BIKE_BODY_REAR_WHEEL];
        float b[3] = {rear[0] + d[0], rear[1] + d[1], rear[2] + d[2]};
        dVector3 down;
        // Uses the frame's downward direction, because the wheel's own axes turn as it spins.
        dBodyVectorToWorld(frame, 0, -bike->rear_contact.ring_radius, 0, down);
        float bottom_y = b[1] + (float)down[1];
        float ground = terrain_height_at(terrain, b[0] + (float)down[0], b[2] + (float)down[2]);
        // The lift goes into the shared offset, so the bike keeps its shape: with the ring bottom
        // at 9.7 and ground at 10.0, every body rises by 0.3. A bike above the ground is not
        // pulled down.
        if (ground > bottom_y)
            d[1] += ground - bottom_y;
    }

    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const float *p = bike->previous_positions[i];
        dBodySetPosition(bike->bodies[i], p[0] + d[0], p[1] + d[1], p[2] + d[2]);
    }
}

// There is one set of saved velocities per bike, so a second save overwrites the first.
void phys_remote_save_velocities(BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        phys_vec_to_float(bike->saved_linear_velocities[i], dBodyGetLinearVel(bike->bodies[i]));
        phys_vec_to_float(bike->saved_angular_velocities[i], dBodyGetAngularVel(bike->bodies[i]));
    }
}

void phys_remote_restore_velocities(BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const float *l = bike->saved_linear_velocities[i];
        const float *a = bike->saved_angular_velocities[i];
        dBodySetLinearVel(bike->bodies[i], l[0], l[1], l[2]);
        dBodySetAngularVel(bike->bodies[i], a[0], a[1], a[2]);
    }
}

void phys_bike_rotate(BikeObject *bike, float axis_x, float axis_y, float axis_z, float angle)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, axis_x, axis_y, axis_z, angle);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyID body = bike->bodies[i];
        const dReal *p = dBodyGetPosition(body);
        dReal q[3];
        // Matrix rows are four values wide in the library, hence row * 4. All of q is computed
        // before the body is moved, since p points at its live position.
        for (int row = 0; row < 3; row++)
            q[row] = r[row * 4] * p[0] + r[row * 4 + 1] * p[1] + r[row * 4 + 2] * p[2];
        dBodySetRotation(body, r);
        dBodySetPosition(body, q[0], q[1], q[2]);
    }
}

void phys_bike_pose_snapshot(const BikeObject *bike, float out[BIKE_POSE_FLOATS])
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        const dReal *q = dBodyGetQuaternion(bike->bodies[i]);
        // Seven floats per body: body 2 starts at 14, and seven bodies fill 0 to 48, which puts
        // the throttle at 49.
        float *o = out + i * 7;
        for (int k = 0; k < 3; k++)
            o[k] = (float)p[k];
        for (int k = 0; k < 4; k++)
            o[3 + k] = (float)q[k];
    }
    out[49] = bike->throttle;
    // Radians per second to rpm, 60 / (2 pi): 100 becomes about 955. The restore multiplies by pi
    // / 30 to reverse it.
    out[50] = bike->engine_speed * 9.549297f;
}

void phys_bike_pose_restore(BikeObject *bike, const float in[BIKE_POSE_FLOATS])
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyID body = bike->bodies[i];
        const float *o = in + i * 7;
        dQuaternion q = {o[3], o[4], o[5], o[6]};
        // The velocities need the old pose, so they are set before the body is moved. At tick 0
        // they are left as they were.
        if (phys_race.tick > 0) {
            const dReal *p = dBodyGetPosition(body);
            dBodySetLinearVel(body, (o[0] - p[0]) / TICK_SECONDS, (o[1] - p[1]) / TICK_SECONDS,
                              (o[2] - p[2]) / TICK_SECONDS);
            float w[3];
            phys_angular_velocity(w, dBodyGetQuaternion(body), q);
            dBodySetAngularVel(body, w[0], w[1], w[2]);
        }
        dBodySetPosition(body, o[0], o[1], o[2]);
        dBodySetQuaternion(body, q);
    }
    // A crashed bike keeps its throttle closed whatever the snapshot says.
    bike->throttle = bike->crash_timer > 0 ? 0.0f : phys_clamp(in[49], 0, 1);
    bike->engine_speed = in[50] * (float)(M_PI / 30.0);
}

void phys_angular_velocity(float out[3], const dReal old_q[4], const dReal new_q[4])
{
    // The turn from old to new in world axes is new * conjugate(old); its
    // rotation vector over one tick is the angular velocity. Written with
    // atan2 so that neither a tiny nor a half turn divides 0 by 0.
    dReal aw = new_q[0], ax = new_q[1], ay = new_q[2], az = new_q[3];
    dReal bw = old_q[0], bx = -old_q[1], by = -old_q[2], bz = -old_q[3];
    dReal w = aw * bw - ax * bx - ay * by - az * bz;
    dReal x = aw * bx + ax * bw + ay * bz - az * by;
    dReal y = aw * by - ax * bz + ay * bw + az * bx;
    dReal z = aw * bz + ax * by - ay * bx + az * bw;
    // A quaternion and its negative are the same orientation. A turn of 270 degrees has w = -0.71;
    // flipping the signs makes it 90 degrees the other way.
    if (w < 0) {   // the shorter way round
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    dReal s = std::sqrt(x * x + y * y + z * z);
    // Only the ratio of s to w counts, so quaternions slightly off unit length still work. For a
    // quarter turn both are 0.71, atan2 gives pi / 4, and doubling yields pi / 2 per tick; equal
    // orientations give 0.
    dReal scale = s > 0 ? 2 * std::atan2(s, w) / s / TICK_SECONDS : 0;
    out[0] = (float)(x * scale);
    out[1] = (float)(y * scale);
    out[2] = (float)(z * scale);
}
