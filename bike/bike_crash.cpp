// Crash start and the feet targets.

#include "bike/bike_crash.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_pose.h"
#include "world/terrain.h"

// Starts a crash and works out where the rider's feet belong. phys_crash_start frees the rider
// from the frame, records the feet where phys_feet_targets puts them, gives them the rider's
// motion and sets crash_timer. phys_feet_targets then uses that timer to blend between the pegs, a
// dabbing foot and the recorded free feet, going back to the pegs as it runs down.
enum { CRASH_TICKS = 512 };

// Takes a point in the body's own axes to world space; it serves the rider's hips as well as the
// frame's pegs.
static void frame_point(dBodyID body, const float local[3], float out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], w);
    phys_vec_to_float(out, w);
}

// Ground height under a point; 0 while no terrain is loaded.
static float ground_height(float x, float z)
{
    const Terrain *terrain = active_terrain;
    if (!terrain || !terrain->heights)
        return 0.0f;
    return terrain_height_at(terrain, x, z);
}

// Moves p in place: 0 keeps it and 1 replaces it, so later blends override earlier ones.
static void blend(float p[3], const float target[3], float w)
{
    for (int k = 0; k < 3; k++)
        p[k] += (target[k] - p[k]) * w;
}

// Writes world positions in three layers: pegs, dab, then crash. Either weight pointer may be
// null; a weight is 0 for a foot on its peg.
void phys_feet_targets(BikeObject *bike, float left[3], float *left_weight,
                       float right[3], float *right_weight)
{
    const BikeInfo *info = &bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    float wl = 0.0f, wr = 0.0f;

    // On the pegs; during a crash moved out, up and back from them.
    float pl[3], pr[3];
    for (int k = 0; k < 3; k++) {
        pl[k] = info->footpeg_points[0][k];
        pr[k] = info->footpeg_points[1][k];
    }
    if (bike->crash_timer > 0) {
        // At 128 ticks or more the offsets are full: 0.5 out, 1.75 up and 1 back. At 64 the
        // sideways part is gone but up is still full; at 32 up is 0.875.
        float t = phys_clamp((float)bike->crash_timer, 1.0f, 128.0f) / 128.0f;
        float out = 0.5f * phys_clamp(2.0f * t - 1.0f, 0.0f, 1.0f);
        float up = 1.75f * phys_clamp(2.0f * t, 0.0f, 1.0f);
        float back = phys_clamp(4.0f * t / 3.0f, 0.0f, 1.0f);
        pl[0] -= out;
        pr[0] += out;
        pl[1] += up;
        pr[1] += up;
        pl[2] += back;
        pr[2] += back;
    }
    frame_point(frame, pl, left);
    frame_point(frame, pr, right);

    // Dabbing: the low-side foot goes to the ground beside its hip.
    if (bike->dab_amount != 0.0f && bike->crash_timer <= 127) {
        // From 128 ticks up the crash blend below has weight 1 and would replace this result.
        float hl[3], hr[3], hv[3], fw[3];
        frame_point(rider, info->hip_points[0], hl);
        frame_point(rider, info->hip_points[1], hr);
        for (int k = 0; k < 3; k++)
            hv[k] = hr[k] - hl[k];
        dVector3 f;
        dBodyVectorToWorld(frame, 0, 0, -1, f);
        phys_vec_to_float(fw, f);
        const dReal *v = dBodyGetLinearVel(frame);
        float forward_speed = fw[0] * (float)v[0] + fw[1] * (float)v[1] + fw[2] * (float)v[2];
        float fs = phys_clamp(forward_speed / 15.0f, 0.0f, 1.0f);
        float lean = phys_lean_angle(frame);
        float sl = phys_clamp(std::fabs(lean) * 4.0f / (float)M_PI, 0.0f, 1.0f);
        // At 45 degrees of lean the foot lands 0.625 behind the hip at standstill and 2.5 ahead at
        // a speed of 15 or more.
        float reach = (1.25f * fs - 0.25f) * sl * 2.5f;
        float u = 1.0f - bike->dab_amount;

        if (lean > -0.1f) {
            float x[3];
            // Upright, the foot is half a hip width outside the hip; at 45 degrees it is level
            // with it.
            for (int k = 0; k < 3; k++)
                x[k] = hl[k] + hv[k] * (0.5f * sl - 0.5f) + fw[k] * reach;
            float g[3] = {x[0], ground_height(x[0], x[2]) + 0.125f, x[2]};
            // For a lean that gets here the clamp gives 1, so the weight equals dab_amount.
            wl = 1.0f - phys_clamp((lean + 0.5f) * 2.5f, 0.0f, 1.0f) * u;
            blend(left, g, wl);
        }
        // Not an else: within 0.1 of upright both feet go down.
        if (lean < 0.1f) {
            float x[3];
            for (int k = 0; k < 3; k++)
                x[k] = hr[k] + hv[k] * (0.5f - 0.5f * sl) + fw[k] * reach;
            float g[3] = {x[0], ground_height(x[0], x[2]) + 0.125f, x[2]};
            wr = 1.0f - phys_clamp((0.5f - lean) * 2.5f, 0.0f, 1.0f) * u;
            blend(right, g, wr);
        }
    }

    // During a crash the free feet; from 64 ticks left back to the pegs.
    if (bike->crash_timer > 0) {
        // 96 ticks left give 0.5.
        float t2 = phys_clamp(2.0f * (float)bike->crash_timer - 128.0f, 1.0f, 128.0f) / 128.0f;
        blend(left, bike->left_foot, t2);
        blend(right, bike->right_foot, t2);
        wl = 1.0f;
        wr = 1.0f;
    }
    if (left_weight)
        *left_weight = wl;
    if (right_weight)
        *right_weight = wr;
}

static void foot_velocity(dBodyID rider, const float foot[3], float out[3])
{
    // Includes the rider's spin, not just the linear velocity.
    dVector3 v;
    dBodyGetPointVel(rider, foot[0], foot[1], foot[2], v);
    phys_vec_to_float(out, v);
}

void phys_crash_start(BikeObject *bike)
{
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    float left[3], right[3];
    phys_feet_targets(bike, left, nullptr, right, nullptr);
    for (int k = 0; k < 3; k++) {
        bike->left_foot[k] = left[k];
        bike->right_foot[k] = right[k];
    }
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    foot_velocity(rider, bike->left_foot, bike->left_foot_velocity);
    foot_velocity(rider, bike->right_foot, bike->right_foot_velocity);
    // Set last: with the timer already running, phys_feet_targets would return the feet of an
    // earlier crash.
    bike->crash_timer = CRASH_TICKS;
}
