// The race cameras and the camera state the main loop moves each tick.

#include "frontend/camera.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "core/util.h"
#include "core/vec3.h"
#include "core/view_camera.h"
#include "frontend/scene.h"
#include "frontend/settings.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "world/terrain.h"
#include "world/track_state.h"

// Each view here boils down to an eye position, a 3 x 3 matrix (row by row, its columns being
// right, up and back) and a field of view, all passed to renderer. cam_steer_tick moves the chase
// or free camera held in this shared state by one tick of input; cam_render_view then draws from
// it without moving it. The keyframes stay sorted by tick, which both the lookup and the
// interpolation depend on. Their array starts zeroed and is set up by cam_keyframes_init or by the
// first keyframe added.
CameraState cameras = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}},  // free_camera
    {0.0f, 5.0f, 10.0f},                                 // chase_state
    {},                                                  // camera_keyframes
    0,                                                   // keycam_enabled
};

namespace {

// Horizontal lengths below this have no usable direction.
constexpr float MIN_DIRECTION = 1e-4f;

CamRenderer renderer = scene_render;
// In the frame body's own coordinates: the point the chase camera aims at.
float chase_center[3] = {0.0f, 2.52f, 0.52f};

float current_fov(void)
{
    return (float)graphics_settings.fov.value;
}

// The last usable horizontal directions, kept for frames that have none.
float last_right[2] = {1.0f, 0.0f};
// Matches the heading of an unrotated frame, whose forward is minus its z axis.
float last_chase_dir[2] = {0.0f, -1.0f};

// Into (-pi, pi].
float wrap_half_open(float a)
{
    // Loops, so an angle several turns out is handled too. A bearing going from -3.0 to 3.0
    // differs by 6.0, which becomes -0.283, the short way round.
    while (a > PI)
        a -= 2.0f * PI;
    while (a <= -PI)
        a += 2.0f * PI;
    return a;
}

// Into [-pi, pi] by one turn.
float wrap_one_turn(float a)
{
    // One correction is enough only while the caller adds less than a full turn to an angle
    // already in range.
    if (a > PI)
        a -= 2.0f * PI;
    else if (a < -PI)
        a += 2.0f * PI;
    return a;
}

// rate moves toward target by at most step.
float approach(float rate, float target, float step)
{
    // Works on the distance to the target and ends exactly on it once within step, so it cannot
    // overshoot: rate 5, target 2, step 1 gives 4, then 3, then 2.
    float d = rate - target;
    if (d > step)
        d -= step;
    else if (d < -step)
        d += step;
    else
        d = 0.0f;
    return target + d;
}

CameraKeyframe *keyframe_at(int i)
{
    return (CameraKeyframe *)util_array_at(&cameras.camera_keyframes, i);
}

void ensure_keyframes(void)
{
    // Element size 0 marks an array not set up, as at start-up and after cam_keyframes_free.
    if (cameras.camera_keyframes.element_size == 0)
        util_array_init(&cameras.camera_keyframes, (int)sizeof(CameraKeyframe));
}

// The first keyframe whose tick is greater than tick (count when none).
int first_after(int tick)
{
    // Keyframes at the same tick are passed over: with ticks 10, 20, 20, 30 a tick of 20 gives 3.
    // The result is therefore also the place to insert a new keyframe, behind its equals.
    int i = 0;
    while (i < cameras.camera_keyframes.count && keyframe_at(i)->tick <= tick)
        i++;
    return i;
}

// i must be a valid index. Later keyframes move down one place, which keeps the order.
void remove_keyframe(int i)
{
    CameraKeyframe *k = keyframe_at(0);
    memmove(k + i, k + i + 1, (size_t)(cameras.camera_keyframes.count - i - 1) * sizeof *k);
    cameras.camera_keyframes.count--;
}

}  // namespace

void cam_set_chase_center(const float point[3])
{
    for (int k = 0; k < 3; k++)
        chase_center[k] = point[k];
}

void cam_set_renderer(CamRenderer r)
{
    // Null restores the normal scene renderer, so renderer can be called without a check.
    renderer = r ? r : scene_render;
}

// a is the pitch and b the yaw. The view direction, minus the third column, is (sin b cos a, sin
// a, cos b cos a), the same direction cam_free_camera_tick flies in; both angles 0 look along +z.
void cam_matrix_from_angles(float m[9], float a, float b)
{
    float ca = cosf(a), sa = sinf(a), cb = cosf(b), sb = sinf(b);
    m[0] = -cb;
    m[1] = -sa * sb;
    m[2] = -ca * sb;
    m[3] = 0.0f;
    m[4] = ca;
    m[5] = -sa;
    m[6] = sb;
    m[7] = -sa * cb;
    m[8] = -ca * cb;
}

// The quaternion must have unit length, as nothing is normalised here; any other length would
// scale or skew the axes.
void cam_quat_to_matrix(float m[9], float w, float x, float y, float z)
{
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y - w * z);
    m[2] = 2.0f * (x * z + w * y);
    m[3] = 2.0f * (x * y + w * z);
    m[4] = 1.0f - 2.0f * (x * x + z * z);
    m[5] = 2.0f * (y * z - w * x);
    m[6] = 2.0f * (x * z - w * y);
    m[7] = 2.0f * (y * z + w * x);
    m[8] = 1.0f - 2.0f * (x * x + y * y);
}

void cam_render_look_at(const float eye[3], const float target[3])
{
    // From target to eye, because the third matrix column points backwards out of the view.
    float d[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    float h = sqrtf(d[0] * d[0] + d[2] * d[2]);
    float right[3], up[3], back[3];
    if (h >= MIN_DIRECTION) {
        last_right[0] = d[2] / h;
        last_right[1] = -d[0] / h;
        right[0] = last_right[0];
        right[1] = 0.0f;
        right[2] = last_right[1];
        // Back x right, scaled by h and the length of d, so its length is not zero in this branch.
        // For an eye at (0, 3, 4) looking at the origin: right (1, 0, 0), up (0, 16, -12) / 20 =
        // (0, 0.8, -0.6).
        float u[3] = {-d[0] * d[1], d[0] * d[0] + d[2] * d[2], -d[2] * d[1]};
        float lu = sqrtf(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (int k = 0; k < 3; k++)
            up[k] = u[k] / lu;
    } else {
        // Straight above or below: no horizontal direction; the previous
        // right axis stays and up completes the frame.
        right[0] = last_right[0];
        right[1] = 0.0f;
        right[2] = last_right[1];
        // Filled in below, once back is known.
        up[0] = 0.0f;
        up[1] = 0.0f;
        up[2] = 0.0f;
    }
    float ld = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (ld > 0.0f) {
        for (int k = 0; k < 3; k++)
            back[k] = d[k] / ld;
    } else {
        // Eye and target coincide: look straight down rather than divide by zero.
        back[0] = 0.0f;
        back[1] = 1.0f;
        back[2] = 0.0f;
    }
    if (h < MIN_DIRECTION) {
        // up = back x right
        up[0] = back[1] * right[2] - back[2] * right[1];
        up[1] = back[2] * right[0] - back[0] * right[2];
        up[2] = back[0] * right[1] - back[1] * right[0];
    }
    float m[9] = {right[0], up[0], back[0], right[1], up[1], back[1], right[2], up[2], back[2]};
    view_camera.velocity[0] = view_camera.velocity[1] = view_camera.velocity[2] = 0.0f;
    renderer(eye, m, current_fov(), -1);
}

// ---------------------------------------------------------------- keyframes

void cam_keyframes_init(void)
{
    util_array_free(&cameras.camera_keyframes);
    util_array_init(&cameras.camera_keyframes, (int)sizeof(CameraKeyframe));
}

void cam_keyframes_free(void)
{
    util_array_free(&cameras.camera_keyframes);
    // Zeroing the element size lets ensure_keyframes set the array up again on the next add.
    memset(&cameras.camera_keyframes, 0, sizeof cameras.camera_keyframes);
}

int cam_add_keyframe(void)
{
    ensure_keyframes();
    float Y = cameras.free_camera.yaw, P = cameras.free_camera.pitch;
    CameraKeyframe k;
    k.x = cameras.free_camera.position[0];
    k.y = cameras.free_camera.position[1];
    k.z = cameras.free_camera.position[2];
    // Yaw about y applied after pitch about x. cam_keyframe_at adds the half turn that makes this
    // agree with cam_matrix_from_angles.
    k.qx = cosf(Y / 2) * sinf(P / 2);
    k.qy = sinf(Y / 2) * cosf(P / 2);
    k.qz = -sinf(Y / 2) * sinf(P / 2);
    k.qw = cosf(Y / 2) * cosf(P / 2);
    k.fov = current_fov();
    k.tick = phys_race.tick;
    int at = first_after(k.tick);
    // The append only makes room; the keyframes from at onwards then move up and k goes into the
    // gap. Adding tick 20 to 10 and 30 gives at = 1 and moves one keyframe. The base pointer is
    // taken after the append, since growth may move the storage.
    util_array_append(&cameras.camera_keyframes, &k);
    CameraKeyframe *base = keyframe_at(0);
    memmove(base + at + 1, base + at, (size_t)(cameras.camera_keyframes.count - 1 - at) * sizeof k);
    base[at] = k;
    return 1;
}

void cam_delete_keyframe(void)
{
    int n = cameras.camera_keyframes.count;
    // With one keyframe or none there is no choice to make: the list ends up empty.
    if (n < 2) {
        cameras.camera_keyframes.count = 0;
        return;
    }
    int tick = phys_race.tick;
    int i = first_after(tick);
    if (i == 0) {
        remove_keyframe(0);
    } else if (i == n) {
        remove_keyframe(n - 1);
    } else {
        // The nearer neighbour goes, and a tie removes the earlier one: with keyframes at 10 and
        // 30, tick 20 removes 10 and tick 21 removes 30.
        long before = (long)tick - keyframe_at(i - 1)->tick;
        long after = (long)keyframe_at(i)->tick - tick;
        remove_keyframe(after < before ? i : i - 1);
    }
}

int cam_keyframe_at(int tick, float position[3], float rotation[9], float *fov)
{
    int n = cameras.camera_keyframes.count;
    // Without keyframes the outputs are left unset, so callers must test the result.
    if (n == 0)
        return 0;
    int i = first_after(tick);
    CameraKeyframe k;
    // Before the first keyframe and from the last one on, the end keyframe is held; there is no
    // extrapolation.
    if (i == 0 || i == n) {
        k = *keyframe_at(i == 0 ? 0 : n - 1);
    } else {
        // first_after guarantees a->tick <= tick < b->tick. Ticks 100 and 140 with tick 110 give t
        // = 0.25.
        const CameraKeyframe *a = keyframe_at(i - 1), *b = keyframe_at(i);
        float t = 0.0f;
        if (b->tick != a->tick)
            t = clampf((float)(tick - a->tick) / (float)(b->tick - a->tick), 0.0f, 1.0f);
        float qa[4] = {a->qx, a->qy, a->qz, a->qw};
        float qb[4] = {b->qx, b->qy, b->qz, b->qw};
        // q and -q are the same rotation; flipping one when the dot product is negative makes the
        // blend turn the short way.
        if (qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3] < 0.0f)
            for (float &c : qa)
                c = -c;
        float q[4], len = 0.0f;
        for (int c = 0; c < 4; c++) {
            q[c] = qa[c] + (qb[c] - qa[c]) * t;
            len += q[c] * q[c];
        }
        // A straight blend of two unit quaternions comes out shorter than 1, and the matrix
        // conversion needs unit length.
        len = sqrtf(len);
        if (len > 0.0f)
            for (float &c : q)
                c /= len;
        k.x = a->x + (b->x - a->x) * t;
        k.y = a->y + (b->y - a->y) * t;
        k.z = a->z + (b->z - a->z) * t;
        k.fov = a->fov + (b->fov - a->fov) * t;
        k.qx = q[0];
        k.qy = q[1];
        k.qz = q[2];
        k.qw = q[3];
    }
    position[0] = k.x;
    position[1] = k.y;
    position[2] = k.z;
    *fov = k.fov;
    cam_quat_to_matrix(rotation, k.qw, k.qx, k.qy, k.qz);
    // Negating the x and z rows is a half turn about the world's y axis. It turns the stored yaw
    // and pitch into the very matrix cam_matrix_from_angles builds from them.
    for (int c = 0; c < 3; c++) {
        rotation[c] = -rotation[c];
        rotation[6 + c] = -rotation[6 + c];
    }
    return 1;
}

void cam_render_path(void)
{
    float p[3], m[9], fov;
    view_camera.velocity[0] = view_camera.velocity[1] = view_camera.velocity[2] = 0.0f;
    // An enabled key camera with no keyframes falls through to the free camera.
    if (cameras.keycam_enabled && cam_keyframe_at(phys_race.tick, p, m, &fov)) {
        renderer(p, m, fov, -1);
        return;
    }
    cam_matrix_from_angles(m, cameras.free_camera.pitch, cameras.free_camera.yaw);
    renderer(cameras.free_camera.position, m, current_fov(), -1);
}

// ---------------------------------------------------------------- on the bike

void cam_render_onboard(dBodyID rider, int viewed_slot)
{
    float h = clampf((float)graphics_settings.first_person_height.value, 0.0f, 1.0f);
    // In the rider body's coordinates, sliding from (0, 0.5, -0.4) at height 0 to (0, 1.058383,
    // -1.193370) at height 1.
    float local[3] = {0.0f, 0.5f + (1.058383f - 0.5f) * h, -0.4f + (-1.193370f + 0.4f) * h};
    dVector3 w;
    dBodyGetRelPointPos(rider, local[0], local[1], local[2], w);
    float eye[3];
    phys_vec_to_float(eye, w);
    float m[9];
    phys_rotation_to_float(m, dBodyGetRotation(rider));
    // Printed before the tilt below, so the x and z axes shown are the rider body's own.
    if (print_orientation)
        printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n",
               phys_race.tick * TICK_SECONDS, eye[0], eye[1], eye[2], m[0], m[3], m[6], m[2],
               m[5], m[8]);
    // Degrees to radians, then a turn about the camera's right axis, which keeps the first column.
    // A positive angle tips the view down; 90 would make the old up axis the new back.
    float t = (float)graphics_settings.first_person_angle.value * PI / 180.0f;
    float ct = cosf(t), st = sinf(t);
    for (int row = 0; row < 3; row++) {
        float second = m[3 * row + 1], third = m[3 * row + 2];
        m[3 * row + 1] = ct * second - st * third;
        m[3 * row + 2] = st * second + ct * third;
    }
    phys_vec_to_float(view_camera.velocity, dBodyGetLinearVel(rider));
    renderer(eye, m, current_fov(), viewed_slot);
}

// ---------------------------------------------------------------- chase

void game_chase_camera(void)
{
    int viewed = race_state.viewed_slot;
    BikeObject *bike = race_slot_bike(viewed);
    if (!bike)
        return;
    dBodyID frame = phys_bike_get_frame_body(bike);
    const float *c = chase_center;
    dVector3 tw;
    dBodyGetRelPointPos(frame, c[0], c[1], c[2], tw);
    float T[3];
    phys_vec_to_float(T, tw);
    float E[3];
    if (race_slot_kind(viewed) == SLOT_LOCAL) {
        float h = (float)graphics_settings.third_person_height.value;
        float s = (float)graphics_settings.third_person_distance.value;
        const dReal *r = dBodyGetRotation(frame);
        // ODE stores a rotation as three rows of four, so elements 2 and 10 are the x and z of the
        // body's third axis; forward is its negative.
        float D[2] = {(float)-r[2], (float)-r[10]};
        if (graphics_settings.rigid_camera.current != 1) {
            const dReal *lv = dBodyGetLinearVel(frame);
            float v[2] = {(float)lv[0], (float)lv[2]};
            float speed = sqrtf(v[0] * v[0] + v[1] * v[1]);
            if (speed < 30.0f) {
                // Up to a speed of 10 the frame's heading alone counts, from 30 on the velocity
                // alone. The velocity is not normalised, so it dominates early: at 12, k is 0.1
                // and the sum is 0.9 of the heading plus a velocity part 1.2 long.
                float k = clampf((speed - 10.0f) * 0.05f, 0.0f, 1.0f);
                D[0] += (v[0] - D[0]) * k;
                D[1] += (v[1] - D[1]) * k;
            } else {
                D[0] = v[0];
                D[1] = v[1];
            }
        }
        // Normalising keeps the eye at distance s whatever the speed.
        float len = sqrtf(D[0] * D[0] + D[1] * D[1]);
        if (len >= MIN_DIRECTION) {
            last_chase_dir[0] = D[0] / len;
            last_chase_dir[1] = D[1] / len;
        }
        // A frame standing on end (and a still bike) gives no direction:
        // the camera stays on the side it was.
        E[0] = T[0] - last_chase_dir[0] * s;
        E[2] = T[2] - last_chase_dir[1] * s;
        E[1] = T[1] + h;
    } else {
        // Slots that are not local orbit by the angles and distance cam_chase_steer changes; yaw 0
        // puts the eye on the +z side.
        float s = cameras.chase_state.distance;
        E[0] = T[0] + sinf(cameras.chase_state.yaw) * s;
        E[2] = T[2] + cosf(cameras.chase_state.yaw) * s;
        E[1] = T[1] + cameras.chase_state.height;
    }
    // The eye is lifted before the look-at matrix is built, so the view still aims at the bike.
    float g = terrain_average_height(track_world.active_terrain, E[0], E[2], 10.0f);
    if (E[1] < g + 5.0f)
        E[1] = g + 5.0f;
    cam_render_look_at(E, T);
    // Must follow cam_render_look_at, which zeroes the velocity.
    phys_vec_to_float(view_camera.velocity, dBodyGetLinearVel(frame));
}

// ---------------------------------------------------------------- steering

void cam_chase_steer(const InputState *in)
{
    // Full steer takes 1024 ticks for a whole turn.
    cameras.chase_state.yaw = wrap_one_turn(cameras.chase_state.yaw + in->steer * PI / 512.0f);
    if (in->throttle > 0.5f) {
        cameras.chase_state.distance -= 1.0f / 64.0f;
        if (cameras.chase_state.distance < 0.25f)
            cameras.chase_state.distance = 0.25f;
    }
    if (in->front_brake > 0.5f)
        cameras.chase_state.distance += 1.0f / 64.0f;
    cameras.chase_state.height += TICK_SECONDS * in->shift;
}

void cam_free_camera_tick(const InputState *in, int paused)
{
    const float dt = TICK_SECONDS;
    FreeCamera *fc = &cameras.free_camera;
    float target_yaw, target_pitch;
    BikeObject *bike = race_slot_bike(race_state.viewed_slot);
    // Holding sit/dab makes the camera track the viewed bike; otherwise steer and shift turn it
    // directly.
    if (in->sit_dab > 0.125f && bike) {
        dBodyID frame = phys_bike_get_frame_body(bike);
        const dReal *pp = dBodyGetPosition(frame), *vv = dBodyGetLinearVel(frame);
        float r[3], n[3];
        // Vectors from the camera to the bike now and one tick ahead, whose bearings give the turn
        // rate needed to keep up.
        for (int k = 0; k < 3; k++) {
            r[k] = (float)pp[k] - fc->position[k];
            n[k] = (float)pp[k] + (float)vv[k] * dt - fc->position[k];
        }
        float yaw_now = atan2f(r[0], r[2]), yaw_next = atan2f(n[0], n[2]);
        target_yaw = paused ? 0.0f
                            : clampf(wrap_half_open(yaw_next - yaw_now) / dt, -2 * PI, 2 * PI);
        float yaw_error = wrap_half_open(yaw_now - fc->yaw);
        // A lead that points away from the remaining error would turn the camera off the bike, so
        // only the correction is kept.
        if ((target_yaw < 0.0f) != (yaw_error < 0.0f))
            target_yaw = 0.0f;
        // The correction closes the error in proportion, by at most a quarter turn per second: an
        // error of 0.5 adds 0.5 radians per second.
        target_yaw += clampf(yaw_error, -PI / 2, PI / 2);

        float pitch_now = atan2f(r[1], sqrtf(r[0] * r[0] + r[2] * r[2]));
        // The second argument is never negative, so these angles stay within a quarter turn of
        // level and their difference needs no wrapping.
        float pitch_next = atan2f(n[1], sqrtf(n[0] * n[0] + n[2] * n[2]));
        target_pitch = paused ? 0.0f : clampf((pitch_next - pitch_now) / dt, -2 * PI, 2 * PI);
        float pitch_error = pitch_now - fc->pitch;
        if ((target_pitch < 0.0f) != (pitch_error < 0.0f))
            target_pitch = 0.0f;
        target_pitch += pitch_error * PI / 4;
    } else {
        target_yaw = in->steer * 3.0f * PI / 8.0f;
        target_pitch = in->shift * PI / 4.0f;
    }
    // The rates themselves change by at most PI per second, which smooths starts, stops and
    // switches between tracking and steering.
    fc->yaw_rate = approach(fc->yaw_rate, target_yaw, PI * dt);
    fc->pitch_rate = approach(fc->pitch_rate, target_pitch, PI * dt);
    fc->yaw = wrap_one_turn(fc->yaw + fc->yaw_rate * dt);
    // Stops at straight up and straight down; beyond them the view would turn upside down.
    fc->pitch = clampf(fc->pitch + fc->pitch_rate * dt, -PI / 2, PI / 2);

    // Throttle adds 80 per second while the drag below takes 60, for a net 20, so reaching full
    // speed from rest takes about five seconds. Front brake does the same in reverse, into
    // backward flight.
    if (in->throttle > 0.5f) {
        fc->speed += 80.0f * dt;
        if (fc->speed > 100.0f)
            fc->speed = 100.0f;
    }
    if (in->front_brake > 0.5f) {
        fc->speed -= 80.0f * dt;
        if (fc->speed < -100.0f)
            fc->speed = -100.0f;
    }
    // Applied after the limits, so the speed held at full throttle is slightly below 100. With
    // neither control held it reaches exactly 0.
    fc->speed = approach(fc->speed, 0.0f, 60.0f * dt);

    // The ground check runs only while the camera moves, so one placed by cam_place_free_camera
    // keeps its height until then.
    if (fabsf(fc->speed) > 0.0001f) {
        float cp = cosf(fc->pitch);
        fc->position[0] += sinf(fc->yaw) * cp * fc->speed * dt;
        fc->position[1] += sinf(fc->pitch) * fc->speed * dt;
        fc->position[2] += cosf(fc->yaw) * cp * fc->speed * dt;
        float g = terrain_average_height(track_world.active_terrain, fc->position[0],
                                         fc->position[2], 10.0f);
        if (fc->position[1] < g + 2.0f)
            fc->position[1] = g + 2.0f;
    }
}

void cam_steer_tick(int view, const InputState *input, int paused)
{
    if (view == VIEW_CHASE)
        cam_chase_steer(input);
    else if (view == VIEW_FREE)
        cam_free_camera_tick(input, paused);
}

// ---------------------------------------------------------------- views

void cam_place_free_camera(const float position[3])
{
    // Only the position changes; yaw, pitch and speed carry over.
    for (int k = 0; k < 3; k++)
        cameras.free_camera.position[k] = position[k];
}

void cam_install(void)
{
    // Lets the race code place the free camera through its hook.
    race_setup.place_free_camera = cam_place_free_camera;
}

void cam_render_view(int view)
{
    int viewed = race_state.viewed_slot;
    BikeObject *bike = race_slot_bike(viewed);
    switch (view) {
    case VIEW_ONBOARD:
        // An empty slot has no body to ride on or follow, so the path or free camera is drawn
        // instead.
        if (bike)
            cam_render_onboard(phys_bike_get_rider_body(bike), viewed);
        else
            cam_render_path();
        break;
    case VIEW_CHASE:
        if (bike)
            game_chase_camera();
        else
            cam_render_path();
        break;
    case VIEW_FREE:
        cam_render_path();
        break;
    default:
        break;
    }
}
