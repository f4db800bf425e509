// Crashes, recovery and feet.

#include "bike/crash.h"

#include <cmath>
#include <vector>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "bike/steering.h"
#include "core/shape.h"
#include "core/vec3.h"
#include "world/terrain.h"

static const float GRAVITY = 32;

static void to_world(dBodyID body, const float local[3], float out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], w);
    phys_vec_to_float(out, w);
}

static void point_velocity(dBodyID body, const float p[3], float out[3])
{
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    phys_vec_to_float(out, v);
}

static void blend(float p[3], const float target[3], float w)
{
    for (int k = 0; k < 3; k++)
        p[k] += (target[k] - p[k]) * w;
}

// The ground height under a point, when there is ground.
static bool ground_height(float x, float z, float *height)
{
    const Terrain *terrain = phys_race.terrain;
    if (!terrain || !terrain->heights)
        return false;
    *height = terrain_height_at(terrain, x, z);
    return true;
}

// ---------------------------------------------------------------------------
// Tethers

void phys_tether_contact(dBodyID body1, const float point1[3], dBodyID body2,
                         const float point2[3], float r)
{
    dVector3 p1, p2;
    dBodyGetRelPointPos(body1, point1[0], point1[1], point1[2], p1);
    dBodyGetRelPointPos(body2, point2[0], point2[1], point2[2], p2);
    dReal d[3];
    dSubtractVectors3(d, p2, p1);
    dReal len2 = dCalcVectorLengthSquare3(d);
    if (!(len2 > (dReal)r * r))
        return;
    dReal erp, cfm;
    phys_spring_params(5000, 500, &erp, &cfm);
    // The normal is the whole offset: the pull grows with the distance.
    phys_spring_contact(body1, body2, p1, d, std::sqrt(len2) - r, erp, cfm);
}

void phys_point_tether(dBodyID body, const float anchor[3], float r, float point[3],
                       float velocity[3])
{
    float d[3] = {point[0] - anchor[0], point[1] - anchor[1], point[2] - anchor[2]};
    float len = std::sqrt(dot3(d, d));
    if (!(len >= r) || len <= 0)
        return;
    float n[3] = {d[0] / len, d[1] / len, d[2] / len};
    for (int k = 0; k < 3; k++)
        point[k] = anchor[k] + r * n[k];
    float vb[3];
    point_velocity(body, anchor, vb);
    float change = dot3(vb, n) - dot3(velocity, n);
    for (int k = 0; k < 3; k++)
        velocity[k] += change * n[k];
}

void phys_point_plane(dBodyID body, const float plane_point[3], const float normal[3],
                      float point[3], float velocity[3])
{
    float d[3] = {point[0] - plane_point[0], point[1] - plane_point[1],
                  point[2] - plane_point[2]};
    float s = dot3(d, normal);
    if (!(s < 0))
        return;
    for (int k = 0; k < 3; k++)
        point[k] -= s * normal[k];
    float vb[3];
    point_velocity(body, point, vb);
    float change = dot3(vb, normal) - dot3(velocity, normal);
    for (int k = 0; k < 3; k++)
        velocity[k] += change * normal[k];
}

// ---------------------------------------------------------------------------
// Feet

void phys_feet_targets(BikeObject *bike, float left[3], float *left_weight,
                       float right[3], float *right_weight)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    float wl = 0, wr = 0;

    // On the pegs; during a crash out, up and back from them.
    float pl[3], pr[3];
    for (int k = 0; k < 3; k++) {
        pl[k] = info->footpeg_points[0][k];
        pr[k] = info->footpeg_points[1][k];
    }
    if (bike->crash_timer > 0) {
        float t = phys_clamp((float)bike->crash_timer, 1, 128) / 128;
        float out = 0.5f * phys_clamp(2 * t - 1, 0, 1);
        float up = 1.75f * phys_clamp(2 * t, 0, 1);
        float back = phys_clamp(4 * t / 3, 0, 1);
        pl[0] -= out;
        pr[0] += out;
        pl[1] += up;
        pr[1] += up;
        pl[2] += back;
        pr[2] += back;
    }
    to_world(frame, pl, left);
    to_world(frame, pr, right);

    // Dabbing: the low-side foot (both when upright) on the ground beside
    // the hip, further forward the faster the bike rolls.
    if (bike->dab_amount != 0 && bike->crash_timer <= 127) {
        float hl[3], hr[3], hv[3], fw[3];
        to_world(rider, info->hip_points[0], hl);
        to_world(rider, info->hip_points[1], hr);
        for (int k = 0; k < 3; k++)
            hv[k] = hr[k] - hl[k];
        const dReal *r = dBodyGetRotation(frame);
        fw[0] = (float)-r[2];
        fw[1] = (float)-r[6];
        fw[2] = (float)-r[10];
        float v[3];
        phys_vec_to_float(v, dBodyGetLinearVel(frame));
        float fs = phys_clamp(dot3(fw, v) / 15, 0, 1);
        float lean = phys_lean_angle(frame);
        float sl = phys_clamp(std::fabs(lean) * 4 / (float)M_PI, 0, 1);
        float reach = (1.25f * fs - 0.25f) * sl * 2.5f;
        float u = 1 - bike->dab_amount;

        if (lean > -0.1f) {
            float x[3];
            for (int k = 0; k < 3; k++)
                x[k] = hl[k] + hv[k] * (0.5f * sl - 0.5f) + fw[k] * reach;
            float h;
            if (ground_height(x[0], x[2], &h))
                x[1] = h + 0.125f;
            wl = 1 - phys_clamp((lean + 0.5f) * 2.5f, 0, 1) * u;
            blend(left, x, wl);
        }
        if (lean < 0.1f) {
            float x[3];
            for (int k = 0; k < 3; k++)
                x[k] = hr[k] + hv[k] * (0.5f - 0.5f * sl) + fw[k] * reach;
            float h;
            if (ground_height(x[0], x[2], &h))
                x[1] = h + 0.125f;
            wr = 1 - phys_clamp((0.5f - lean) * 2.5f, 0, 1) * u;
            blend(right, x, wr);
        }
    }

    // During a crash the free feet; from 64 ticks left back to the pegs.
    if (bike->crash_timer > 0) {
        float t2 = phys_clamp(2 * (float)bike->crash_timer - 128, 1, 128) / 128;
        blend(left, bike->left_foot, t2);
        blend(right, bike->right_foot, t2);
        wl = 1;
        wr = 1;
    }
    if (left_weight)
        *left_weight = wl;
    if (right_weight)
        *right_weight = wr;
}

void phys_feet_step(BikeObject *bike)
{
    bike->dab_amount -= 4 * TICK_SECONDS;
    if (!(bike->dab_amount > 0))
        bike->dab_amount = 0;
    if (bike->crash_timer <= 0)
        return;

    const BikeInfo *info = &bike->info;
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    float *feet[2] = {bike->left_foot, bike->right_foot};
    float *velocities[2] = {bike->left_foot_velocity, bike->right_foot_velocity};
    float hips[2][3];
    to_world(rider, info->hip_points[0], hips[0]);
    to_world(rider, info->hip_points[1], hips[1]);
    float leg = info->thigh + info->shin;
    dVector3 d;
    dBodyVectorToWorld(rider, 0, -1, 0, d);
    float down[3];
    phys_vec_to_float(down, d);
    float plane_point[3] = {hips[0][0] + down[0], hips[0][1] + down[1], hips[0][2] + down[2]};

    for (int f = 0; f < 2; f++) {
        float *foot = feet[f];
        float *vel = velocities[f];
        for (int k = 0; k < 3; k++)
            foot[k] += vel[k] * TICK_SECONDS;
        vel[1] -= GRAVITY * TICK_SECONDS;
        float h;
        if (ground_height(foot[0], foot[2], &h) && foot[1] < h + 0.25f) {
            foot[1] = h + 0.25f;
            vel[0] = vel[1] = vel[2] = 0;
        }
        for (int k = 0; k < 3; k++)
            vel[k] *= 0.9375f;
        phys_point_tether(rider, hips[f], leg, foot, vel);
        phys_point_plane(rider, plane_point, down, foot, vel);
    }
}

// ---------------------------------------------------------------------------
// Crashes

void phys_crash_start(BikeObject *bike)
{
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    phys_feet_targets(bike, bike->left_foot, nullptr, bike->right_foot, nullptr);
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    point_velocity(rider, bike->left_foot, bike->left_foot_velocity);
    point_velocity(rider, bike->right_foot, bike->right_foot_velocity);
    bike->crash_timer = CRASH_TICKS;
    bike->seat_taken = 0;
    bike->seat_wait = 0;
}

void phys_side_count(BikeObject *bike)
{
    const dReal *r = dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]);
    if (!(r[5] < CRASH_SIDE_UP))
        bike->side_ticks = 0;
    else if (bike->side_ticks < CRASH_SIDE_TICKS_MAX)
        bike->side_ticks += 1;
}

void phys_crash_detect(BikeObject *bike)
{
    if (bike->crash_timer != 0 || bike->knock_timer < 0)
        return;
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    const dReal *rp = dBodyGetPosition(rider);
    const dReal *vr = dBodyGetLinearVel(rider);
    dVector3 vf;
    dBodyGetPointVel(bike->bodies[BIKE_BODY_FRAME], rp[0], rp[1], rp[2], vf);
    dReal rel[3];
    dSubtractVectors3(rel, vr, vf);
    if (dCalcVectorLengthSquare3(rel) > 961) {
        phys_crash_start(bike);
        return;
    }

    // The rider's acceleration over the last four ticks, gravity removed.
    const float *old = bike->rider_velocity_history[(unsigned)phys_race.tick % 4];
    dReal a[3];
    for (int k = 0; k < 3; k++)
        a[k] = (vr[k] - old[k]) * 0.25 / TICK_SECONDS;
    a[1] += GRAVITY;
    if (dCalcVectorLengthSquare3(a) > 1893376) {
        phys_crash_start(bike);
        return;
    }

    // Sliding on the bike's side: the rider stays joined to a bike that
    // lies on its side and slides on, for nothing yanks him from it; a
    // rider down like that is off. (A bike lying slower is the rider's to
    // stand up again.)
    const dReal *vf_frame = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    if (bike->side_ticks >= CRASH_SIDE_SLIDE_TICKS &&
        dCalcVectorLengthSquare3(vf_frame) > (dReal)CRASH_SIDE_SLIDE_SPEED * CRASH_SIDE_SLIDE_SPEED)
        phys_crash_start(bike);
}

// Where the rider's centre sits on the seat in the frame's pose now.
static void seat_point(const BikeObject *bike, dVector3 seat)
{
    const float *rc = bike->info.rider_centre;
    const float *fc = bike->info.frame_centre;
    dBodyGetRelPointPos(bike->bodies[BIKE_BODY_FRAME], (dReal)rc[0] - fc[0], (dReal)rc[1] - fc[1],
                        (dReal)rc[2] - fc[2], seat);
}

// The rider joint closed again with the rider on the seat in the frame's
// orientation; its anchor and axes are those of the rest pose, carried
// along with the frame.
static void rider_back_on_seat(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    const float *rc = info->rider_centre;
    const float *fc = info->frame_centre;
    dVector3 seat;
    seat_point(bike, seat);
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    // And moving with the frame: the joint swings the rider about a point
    // 50 ft ahead, so a turn of his own kept from the crash would be a jolt
    // at the seat.
    dVector3 v;
    dBodyGetPointVel(frame, seat[0], seat[1], seat[2], v);
    dBodySetLinearVel(rider, v[0], v[1], v[2]);
    const dReal *w = dBodyGetAngularVel(frame);
    dBodySetAngularVel(rider, w[0], w[1], w[2]);

    dJointID j = bike->joints[BIKE_JOINT_RIDER];
    dJointAttach(j, rider, frame);
    dVector3 anchor, axis1, axis2;
    dBodyGetRelPointPos(frame, -(dReal)fc[0], (dReal)rc[1] - fc[1], -50 - (dReal)fc[2], anchor);
    dBodyVectorToWorld(frame, 0, 1, 1, axis1);
    dBodyVectorToWorld(frame, 1, 0, 0, axis2);
    dJointSetHinge2Anchor(j, anchor[0], anchor[1], anchor[2]);
    dJointSetHinge2Axes(j, axis1, axis2);
}

// The rider lands on his bike, not through it: the frame's and then the
// upper fork's spheres against the rider's, as contact joints.
static void collide_rider_with_bike(BikeObject *bike)
{
    if (!bike->rider_shape)
        return;
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    float rider_pos[3], rider_rot[9];
    phys_vec_to_float(rider_pos, dBodyGetPosition(rider));
    phys_rotation_to_float(rider_rot, dBodyGetRotation(rider));
    struct Part {
        ShapeInstance *shape;
        int body;
    } parts[2] = {{bike->frame_shape, BIKE_BODY_FRAME},
                  {bike->fork_upper_shape, BIKE_BODY_FORK_UPPER}};
    for (const Part &part : parts) {
        if (!part.shape)
            continue;
        dBodyID body = bike->bodies[part.body];
        float pos[3], rot[9];
        phys_vec_to_float(pos, dBodyGetPosition(body));
        phys_rotation_to_float(rot, dBodyGetRotation(body));
        coll_sphereset_vs_sphereset(part.shape, body, pos, rot, bike->rider_shape, rider,
                                    rider_pos, rider_rot, COLL_MODE_JOINT);
    }
}

void phys_crash_phase(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    dBodyID fork = bike->bodies[BIKE_BODY_FORK_UPPER];
    const dReal *vr = dBodyGetLinearVel(rider);

    if (dCalcVectorLengthSquare3(vr) >= 4) {
        float reach = 0.875f * (info->upper_arm + info->forearm);
        phys_tether_contact(rider, info->hand_points[0], fork, info->grip_points[0], reach);
        phys_tether_contact(rider, info->hand_points[1], fork, info->grip_points[1], reach);
        if (bike->crash_timer == CRASH_TICKS) {
            // Thrown back from the handlebar.
            float hip[3] = {0, info->hip_points[1][1], info->hip_points[1][2]};
            float grip[3] = {0, info->grip_points[1][1], info->grip_points[1][2] + 10};
            phys_tether_contact(rider, hip, fork, grip, 8);
        }
        collide_rider_with_bike(bike);
    } else if (bike->crash_timer == 1 && bike->seat_taken && bike->seat_wait < CRASH_SEAT_WAIT) {
        bike->seat_wait += 1;     // another bike is where he would sit
    } else {
        bike->crash_timer -= 1;   // the timer runs only while the rider rests
    }

    // The rider is put on the seat before the tick's pull: tethers made
    // from where he lay would act in the step after he was moved and throw
    // him and the bike (on the seat they have nothing to pull).
    if (bike->crash_timer <= 0) {
        bike->crash_timer = 0;
        bike->seat_taken = 0;
        bike->seat_wait = 0;
        rider_back_on_seat(bike);
    }
    if (bike->crash_timer < CRASH_TICKS)
        phys_crash_recover(bike);
}

void phys_crash_seat_pose(const BikeObject *bike, float position[3], float rotation[9])
{
    dVector3 seat;
    seat_point(bike, seat);
    phys_vec_to_float(position, seat);
    phys_rotation_to_float(rotation, dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]));
}

// A shape's spheres at a pose, from its template (the instance's own
// spheres are left where the collision pass put them).
static void posed_spheres(const ShapeInstance *shape, const float position[3],
                          const float rotation[9], std::vector<CollisionSphere> *out)
{
    if (!shape || !shape->shape_template)
        return;
    const ShapeTemplate *t = shape->shape_template;
    int n = shape->sphere_count < t->sphere_count ? shape->sphere_count : t->sphere_count;
    for (int i = 0; i < n; i++) {
        CollisionSphere w;
        coll_sphere_to_world(&t->spheres[i], position, rotation, &w);
        out->push_back(w);
    }
}

static void body_spheres(const BikeObject *bike, int body, const ShapeInstance *shape,
                         std::vector<CollisionSphere> *out)
{
    float pos[3], rot[9];
    phys_vec_to_float(pos, dBodyGetPosition(bike->bodies[body]));
    phys_rotation_to_float(rot, dBodyGetRotation(bike->bodies[body]));
    posed_spheres(shape, pos, rot, out);
}

int phys_crash_seat_taken(const BikeObject *bike, const BikeObject *other)
{
    if (!bike->rider_shape || !bike->rider_shape->shape_template || other == bike)
        return 0;
    float pos[3], rot[9];
    phys_crash_seat_pose(bike, pos, rot);
    // Bikes whose frames stand farther apart than two bikes' reach cannot
    // touch the seat.
    float of[3];
    phys_vec_to_float(of, dBodyGetPosition(other->bodies[BIKE_BODY_FRAME]));
    float d[3] = {of[0] - pos[0], of[1] - pos[1], of[2] - pos[2]};
    float reach = 2.0f * bike->rider_shape->shape_template->bounding_radius + 12.0f;
    if (dot3(d, d) > reach * reach)
        return 0;
    std::vector<CollisionSphere> seat, parts;
    posed_spheres(bike->rider_shape, pos, rot, &seat);
    for (int body = 0; body < BIKE_BODY_COUNT; body++)
        body_spheres(other, body, phys_bike_part_shape(other, body), &parts);
    for (const CollisionSphere &s : seat)
        for (const CollisionSphere &q : parts) {
            float e[3] = {q.x - s.x, q.y - s.y, q.z - s.z};
            float room = s.radius + q.radius - CRASH_SEAT_ROOM;
            if (room > 0.0f && dot3(e, e) < room * room)
                return 1;
        }
    return 0;
}

void phys_crash_recover(BikeObject *bike)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];

    float slack = 5 * phys_clamp((float)(bike->crash_timer - 128) / 384, 0, 1);
    float o[3];
    for (int k = 0; k < 3; k++)
        o[k] = info->rider_centre[k] - info->frame_centre[k];
    static const float offsets[3][3] = {{0, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
    for (int i = 0; i < 3; i++) {
        const float *e = offsets[i];
        float seat[3] = {o[0] + e[0], o[1] + e[1], o[2] + e[2]};
        phys_tether_contact(frame, seat, rider, e, slack);
    }

    // A leg over the bike: the high-side foot to 3 ft above and 1 ft behind
    // its footpeg, at up to 4 ft/s.
    if (bike->crash_timer <= 319) {
        int side = phys_lean_angle(frame) >= 0 ? 1 : 0;
        float *foot = side ? bike->right_foot : bike->left_foot;
        float *vel = side ? bike->right_foot_velocity : bike->left_foot_velocity;
        const float *peg = info->footpeg_points[side];
        float local[3] = {peg[0], peg[1] + 3, peg[2] + 1};
        float target[3];
        to_world(frame, local, target);
        float d[3] = {target[0] - foot[0], target[1] - foot[1], target[2] - foot[2]};
        float len2 = dot3(d, d);
        if (len2 > 0) {
            float u[3] = {32 * d[0], 32 * d[1], 32 * d[2]};
            float len = std::sqrt(dot3(u, u));
            if (len > 1)
                for (int k = 0; k < 3; k++)
                    u[k] /= len;
            for (int k = 0; k < 3; k++)
                vel[k] = 4 * u[k];
        }
    }
}
