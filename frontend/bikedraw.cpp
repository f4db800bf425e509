// Bike and rider drawing.

#include "frontend/bikedraw.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/crash.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/util.h"
#include "core/vec3.h"
#include "frontend/scene.h"
#include "world/lighting.h"
#include "world/track_state.h"

namespace {

// Lengths below this have no direction.
constexpr float TINY = 1e-12f;

// Normalises v; a zero (or broken) vector becomes the fallback.
void normalise(float v[3], const float fallback[3])
{
    // TINY is compared with the squared length, so the cutoff is a length of 1e-6. The negated
    // test is also true for NaN, which l2 <= TINY would let through.
    float l2 = dot3(v, v);
    if (!(l2 > TINY)) {
        memcpy(v, fallback, 3 * sizeof(float));
        return;
    }
    float l = sqrtf(l2);
    v[0] /= l;
    v[1] /= l;
    v[2] /= l;
}

const float X_AXIS[3] = {1.0f, 0.0f, 0.0f};
const float Y_AXIS[3] = {0.0f, 1.0f, 0.0f};
const float Z_AXIS[3] = {0.0f, 0.0f, 1.0f};

// Body to world: the rotation is stored row by row, and each world coordinate is a row times the
// local point plus the position. The result is built in w, so out may be the same array as local.
void point_on(const BodyTransform *t, const float local[3], float out[3])
{
    const float *r = t->rotation;
    float w[3];
    for (int k = 0; k < 3; k++)
        w[k] = t->position[k] + r[3 * k] * local[0] + r[3 * k + 1] * local[1] +
               r[3 * k + 2] * local[2];
    memcpy(out, w, sizeof w);
}

// Like point_on without the position, for directions and offsets.
void vector_on(const BodyTransform *t, const float local[3], float out[3])
{
    const float *r = t->rotation;
    float w[3];
    for (int k = 0; k < 3; k++)
        w[k] = r[3 * k] * local[0] + r[3 * k + 1] * local[1] + r[3 * k + 2] * local[2];
    memcpy(out, w, sizeof w);
}

// A column of the rotation is one of the body's own axes in world coordinates.
void axis_of(const BodyTransform *t, int column, float out[3])
{
    for (int k = 0; k < 3; k++)
        out[k] = t->rotation[3 * k + column];
}

void body_transform(dBodyID body, BodyTransform *out)
{
    phys_vec_to_float(out->position, dBodyGetPosition(body));
    phys_rotation_to_float(out->rotation, dBodyGetRotation(body));
}

// Bone frames hold their axes as rows, the other way round from BodyTransform, whose axes are
// columns.
void set_rows(float frame[9], const float r0[3], const float r1[3], const float r2[3])
{
    memcpy(frame, r0, 3 * sizeof(float));
    memcpy(frame + 3, r1, 3 * sizeof(float));
    memcpy(frame + 6, r2, 3 * sizeof(float));
}

// Arm bones: r0 along the bone; upper arms take r2 from the torso vector,
// forearms r1 from the bar vector.
void upper_arm_frame(float frame[9], const float bone[3], const float u[3])
{
    // Crossing the bone with u gives r2 square to both, and r2 x r0 completes a right-handed
    // frame. When the bone runs along u the product vanishes and Z_AXIS stands in for r2.
    float r0[3] = {bone[0], bone[1], bone[2]}, r1[3], r2[3];
    normalise(r0, X_AXIS);
    cross3(r2, r0, u);
    normalise(r2, Z_AXIS);
    cross3(r1, r2, r0);
    set_rows(frame, r0, r1, r2);
}

void forearm_frame(float frame[9], const float bone[3], const float s[3])
{
    // Here r1 is found first, square to the bar vector and the bone; r2 follows from r0 x r1.
    float r0[3] = {bone[0], bone[1], bone[2]}, r1[3], r2[3];
    normalise(r0, X_AXIS);
    cross3(r1, s, r0);
    normalise(r1, Y_AXIS);
    cross3(r2, r0, r1);
    set_rows(frame, r0, r1, r2);
}

// Leg bones: r1 along the bone, r2 from the leg plane vector.
void leg_frame(float frame[9], const float bone[3], const float m[3])
{
    float r1[3] = {bone[0], bone[1], bone[2]}, r0[3], r2[3];
    normalise(r1, Y_AXIS);
    cross3(r2, m, r1);
    normalise(r2, Z_AXIS);
    cross3(r0, r1, r2);
    set_rows(frame, r0, r1, r2);
}

void gl_matrix(const float position[3], const float r[9])
{
    // OpenGL reads matrices column by column, so r is transposed: r[0], r[3], r[6] make the first
    // column, and the position fills the last.
    GLfloat m[16] = {r[0], r[3], r[6], 0.0f, r[1], r[4], r[7], 0.0f,
                     r[2], r[5], r[8], 0.0f, position[0], position[1], position[2], 1.0f};
    glMultMatrixf(m);
}

// Leaves the matrix pushed; the caller must pop it.
void push_transform(const BodyTransform *t)
{
    glPushMatrix();
    gl_matrix(t->position, t->rotation);
}

// Leaves the given unit active, so callers switch back to unit 0 before binding a base texture.
// Texture 0 turns the unit off. Without glActiveTextureARB it returns first, as the bind would
// otherwise replace the texture of the current unit.
void unit_texture(int unit, unsigned int texture)
{
    if (!gl_procs.glActiveTextureARB)
        return;
    gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        gl_caps.gfx_texture_changes++;
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// What one frame draws of a bike: the transforms of its bodies as drawn.
struct BikeFrame {
    // The rider's entry is the leaned transform from bikedraw_rider_transform, not the raw body.
    BodyTransform body[BIKE_BODY_COUNT];
    // Filled just for BIKEDRAW_OUTSIDE, the mode that draws the head.
    BodyTransform head;
    RiderPose pose;
    bool posed;
};

// A part with no model is skipped before the push, so push and pop stay paired. In the environment
// pass, parts that are not envmapped draw nothing.
void draw_rigid(MeshPart *model, const BodyTransform *t, const float eye[3], bool envmap)
{
    if (!model)
        return;
    push_transform(t);
    if (envmap) {
        if (model_part_is_envmapped(model))
            model_draw_envmap_static(model, eye, t->position, t->rotation);
    } else {
        model_draw_static(model, eye, t->position, t->rotation);
    }
    glPopMatrix();
}

// No matrix is pushed here, unlike in draw_rigid: the bone positions and frames are already worked
// out in world coordinates.
void draw_skinned(MeshPart *model, const BikeFrame *f, const float eye[3], bool envmap)
{
    if (!model)
        return;
    const BodyTransform *r = &f->body[BIKE_BODY_RIDER];
    const float *rest = rider_bone_rest_points;
    if (envmap) {
        if (model_part_is_envmapped(model))
            model_draw_envmap(model, eye, r->position, r->rotation, rest, &f->pose.positions[0][0],
                              &f->pose.frames[0][0], RIDER_POSE_BONES);
    } else {
        model_draw(model, eye, r->position, r->rotation, rest, &f->pose.positions[0][0],
                   &f->pose.frames[0][0], RIDER_POSE_BONES);
    }
}

// The parts in drawing order, once lit and once for the environment pass.
// Each group binds its textures first (bind receives the group's index).
void draw_parts(BikeObject *bike, const BikeFrame *f, int mode, const float eye[3], bool envmap)
{
    // The views other than BIKEDRAW_OUTSIDE leave out the swingarm and rear wheel, unless the
    // crash timer is nonzero.
    bool skip_rear = mode != BIKEDRAW_OUTSIDE && bike->crash_timer == 0;
    const BodyTransform *b = f->body;
    // In the environment pass unit 0 holds the sky texture, so the group's base texture must not
    // be bound over it; bikedraw_bind_textures2 sets up unit 1 and the shader alone.
    auto bind = [&](unsigned int base, unsigned int normal, unsigned int specular) {
        if (envmap)
            bikedraw_bind_textures2(normal);
        else
            bikedraw_bind_textures3(base, normal, specular);
    };

    bind(bike->bike_texture, bike->bike_normal_map, bike->bike_specular_map);
    draw_rigid(bike->frame_model, &b[BIKE_BODY_FRAME], eye, envmap);
    draw_rigid(bike->fork_upper_model, &b[BIKE_BODY_FORK_UPPER], eye, envmap);
    draw_rigid(bike->fork_lower_model, &b[BIKE_BODY_FORK_LOWER], eye, envmap);
    if (!skip_rear)
        draw_rigid(bike->swingarm_model, &b[BIKE_BODY_SWINGARM], eye, envmap);

    bind(bike->wheel_texture, bike->wheel_normal_map, bike->wheel_specular_map);
    draw_rigid(bike->front_wheel_model, &b[BIKE_BODY_FRONT_WHEEL], eye, envmap);
    if (!skip_rear)
        draw_rigid(bike->rear_wheel_model, &b[BIKE_BODY_REAR_WHEEL], eye, envmap);

    if (mode != BIKEDRAW_FIRST_HIDDEN) {
        bind(bike->gear_texture, bike->gear_normal_map, bike->gear_specular_map);
        // A bike without a first-person body falls back to the full one.
        MeshPart *body = mode == BIKEDRAW_FIRST_BODY && bike->body_fp_model ? bike->body_fp_model
                                                                            : bike->body_model;
        draw_skinned(body, f, eye, envmap);
    }
    if (mode == BIKEDRAW_OUTSIDE) {
        bind(bike->helmet_texture, bike->helmet_normal_map, bike->helmet_specular_map);
        draw_rigid(bike->head_model, &f->head, eye, envmap);
    }

    // The plates pass no normal or specular map; the zeros select the plain shaders.
    bind(bike->number_plate_texture, 0, 0);
    draw_rigid(bike->front_plate_model, &b[BIKE_BODY_FORK_UPPER], eye, envmap);
    draw_rigid(bike->side_plates_model, &b[BIKE_BODY_FRAME], eye, envmap);
    if (mode == BIKEDRAW_OUTSIDE)
        draw_skinned(bike->rider_plate_model, f, eye, envmap);
}

void draw_robot_markers(const BikeObject *bike)
{
    const DynArray *line = bike->own_line;
    if (!line || line->count <= 0 || !line->data)
        return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    for (int i = 0; i < line->count; i++) {
        const LineSample *s = (const LineSample *)util_array_at(line, i);
        float p[3] = {s->x, s->y, s->z};
        bool current = bike->own_line_index && i == *bike->own_line_index;
        float grey[3] = {0.5f, 0.5f, 0.5f}, blue[3] = {0.5f, 0.5f, 1.0f},
              white[3] = {1.0f, 1.0f, 1.0f};
        // signbit is also true for -0.0, which a test for speed < 0 would miss. The current sample
        // is white whatever its speed.
        const float *colour = current ? white : (std::signbit(s->speed) ? blue : grey);
        bikedraw_marker(p, colour, current ? 0.25f : 0.125f);
    }
    glEnable(GL_TEXTURE_2D);
}

void square(const float p[3], float half, float dy)
{
    float y = p[1] + dy;
    // The last four vertices repeat the square in reverse order, so one copy faces up and the
    // other down, and back-face culling does not hide it from either side.
    glBegin(GL_QUADS);
    glVertex3f(p[0] - half, y, p[2] - half);
    glVertex3f(p[0] - half, y, p[2] + half);
    glVertex3f(p[0] + half, y, p[2] + half);
    glVertex3f(p[0] + half, y, p[2] - half);
    glVertex3f(p[0] + half, y, p[2] - half);
    glVertex3f(p[0] + half, y, p[2] + half);
    glVertex3f(p[0] - half, y, p[2] + half);
    glVertex3f(p[0] - half, y, p[2] - half);
    glEnd();
}

}  // namespace

// ---------------------------------------------------------------- pose

void bikedraw_push_body(dBodyID body, float position[3], float rotation[9])
{
    // The matrix stays pushed for the caller to draw in and pop; position and rotation hand back
    // the same transform as floats.
    BodyTransform t;
    body_transform(body, &t);
    push_transform(&t);
    memcpy(position, t.position, sizeof t.position);
    memcpy(rotation, t.rotation, sizeof t.rotation);
}

// Two-bone solver: finds the joint at distance a from root and b from target, bent toward pole. n
// is the unit direction to the target; the joint lies x along n and y square to it, on the pole's
// side.
void bikedraw_ik_joint(float joint[3], const float root[3], float a, const float target[3],
                       float b, const float pole[3])
{
    float d[3];
    sub3(d, target, root);
    float L = sqrtf(dot3(d, d));
    float n[3] = {d[0], d[1], d[2]};
    float p[3];
    sub3(p, pole, root);
    if (!(L > 1e-6f)) {
        // Target on the root: any direction away from the pole will do.
        float down[3] = {0.0f, -1.0f, 0.0f};
        memcpy(n, down, sizeof n);
        L = 0.0f;
    } else {
        n[0] /= L;
        n[1] /= L;
        n[2] /= L;
    }
    // Capping the distance at 95% of the full length keeps a bend in the chain. With a = b = 1 and
    // a target 3 away, Lc = 1.9, x = 0.95 and y is about 0.31; the joint is then farther than b
    // from the real target.
    float reach = 0.95f * (a + b);
    float Lc = L < reach ? L : reach;
    // Law of cosines. For a = 3, b = 4 and Lc = 5, x = (9 + 25 - 16) / 10 = 1.8, and y below
    // becomes sqrt(9 - 3.24) = 2.4.
    float x = Lc > 1e-6f ? (a * a + Lc * Lc - b * b) / (2.0f * Lc) : 0.0f;
    // Closer than |a - b| (or unreachable rounding): the joint stays on
    // the sphere of radius a around the root.
    if (x > a)
        x = a;
    if (x < -a)
        x = -a;
    // Takes away the part of the pole direction along n, leaving the direction of the bend.
    float along = dot3(p, n);
    for (int k = 0; k < 3; k++)
        p[k] -= along * n[k];
    if (!(dot3(p, p) > TINY)) {
        // A pole along the chain: bend in any plane that holds it.
        float helper[3] = {0.0f, 0.0f, 1.0f};
        // The helper must not lie near n, or the cross product would come close to zero.
        if (fabsf(n[2]) > 0.9f) {
            helper[0] = 1.0f;
            helper[2] = 0.0f;
        }
        cross3(p, n, helper);
    }
    normalise(p, X_AXIS);
    // With x clamped to a or -a nothing is left for y; the test keeps a rounding error from
    // passing a negative number to sqrtf.
    float y2 = a * a - x * x;
    float y = y2 > 0.0f ? sqrtf(y2) : 0.0f;
    for (int k = 0; k < 3; k++)
        joint[k] = root[k] + n[k] * x + p[k] * y;
}

// Starts from the physics body and tips its y axis toward its z axis as the shoulders come near
// the grips, holding the hip in place. It must run before the poses, which build on the result.
void bikedraw_rider_transform(const BikeObject *bike, BodyTransform *out)
{
    const BikeInfo *info = &bike->info;
    body_transform(bike->bodies[BIKE_BODY_RIDER], out);
    BodyTransform fork;
    body_transform(bike->bodies[BIKE_BODY_FORK_UPPER], &fork);
    float shoulder[3] = {0.0f, info->hand_points[0][1], info->hand_points[0][2]};
    float grip[3] = {0.0f, info->grip_points[0][1], info->grip_points[0][2]};
    float P[3], Q[3], d[3];
    point_on(out, shoulder, P);
    point_on(&fork, grip, Q);
    sub3(d, P, Q);
    // A distance of 0.25 or less gives the full lean, 0.75 gives w = 0.5, and from 1.25 up the
    // body's transform is returned as it is. The full lean adds 0.375 z to y, about 21 degrees.
    float w = 1.25f - sqrtf(dot3(d, d));
    if (w > 1.0f)
        w = 1.0f;
    if (!(w > 0.0f))
        return;
    float x[3], y[3], z[3];
    axis_of(out, 0, x);
    axis_of(out, 1, y);
    axis_of(out, 2, z);
    for (int k = 0; k < 3; k++)
        y[k] += 0.375f * w * z[k];
    // y moved within the plane of y and z, so it is still square to x, and x cross y gives a unit
    // z.
    normalise(y, Y_AXIS);
    cross3(z, x, y);
    float hip[3];
    point_on(out, info->hip_points[0], hip);
    for (int k = 0; k < 3; k++) {
        out->rotation[3 * k] = x[k];
        out->rotation[3 * k + 1] = y[k];
        out->rotation[3 * k + 2] = z[k];
    }
    float moved[3];
    // With the position zeroed, point_on gives just the turned hip offset; subtracting it from the
    // old hip point gives the position that leaves the hip where it was.
    out->position[0] = out->position[1] = out->position[2] = 0.0f;
    point_on(out, info->hip_points[0], moved);
    for (int k = 0; k < 3; k++)
        out->position[k] = hip[k] - moved[k];
}

void bikedraw_arm_pose(const BikeObject *bike, const BodyTransform *R, RiderPose *pose)
{
    const BikeInfo *info = &bike->info;
    BodyTransform F;
    body_transform(bike->bodies[BIKE_BODY_FORK_UPPER], &F);
    const float *sl = info->hand_points[0], *sr = info->hand_points[1], *hl = info->hip_points[0];
    float u_local[3] = {0.0f, sl[1] - hl[1], sl[2] - hl[2]}, u[3];
    vector_on(R, u_local, u);
    float SL[3], SR[3], GL[3], GR[3], dS[3], dG[3];
    point_on(R, sl, SL);
    point_on(R, sr, SR);
    point_on(&F, info->grip_points[0], GL);
    point_on(&F, info->grip_points[1], GR);
    sub3(dS, SR, SL);
    sub3(dG, GR, GL);

    // The left pole is 0.5 outward, 2 along z and at least 1 below the shoulder. A right shoulder
    // 0.2 higher than the left lowers it by another 0.3. Subtracting dG then shifts it along the
    // bar, away from the right grip.
    float pl_local[3] = {sl[0] - 0.5f, sl[1] - (1.5f * fmaxf(dS[1], 0.0f) + 1.0f), sl[2] + 2.0f};
    float pole_l[3];
    point_on(R, pl_local, pole_l);
    sub3(pole_l, pole_l, dG);
    float elbow_l[3];
    bikedraw_ik_joint(elbow_l, SL, info->upper_arm, GL, info->forearm, pole_l);

    // Mirrors the left side with the shoulder difference reversed. Throttle lowers this pole as
    // well: level shoulders and a throttle of 1 give 0.125 + 0.9 = 1.025.
    float pr_local[3] = {sr[0] + 0.5f,
                         sr[1] - (1.5f * fmaxf(-dS[1], 0.0f) + 0.125f * bike->throttle + 0.9f),
                         sr[2] + 2.0f};
    float pole_r[3];
    point_on(R, pr_local, pole_r);
    for (int k = 0; k < 3; k++)
        pole_r[k] += dG[k];
    float elbow_r[3];
    bikedraw_ik_joint(elbow_r, SR, info->upper_arm, GR, info->forearm, pole_r);

    // Slots 0 and 1 are the forearms, placed at the elbows, and 2 and 3 the upper arms, placed at
    // the shoulders, left before right. The frames below use the same slots.
    memcpy(pose->positions[0], elbow_l, sizeof elbow_l);
    memcpy(pose->positions[1], elbow_r, sizeof elbow_r);
    memcpy(pose->positions[2], SL, sizeof SL);
    memcpy(pose->positions[3], SR, sizeof SR);

    float bone[3], s[3];
    // Left bones point from the hand toward the shoulder and right ones from the shoulder toward
    // the hand, so r0 runs the same way through both arms.
    sub3(bone, elbow_l, GL);
    sub3(s, GL, GR);
    forearm_frame(pose->frames[0], bone, s);
    sub3(bone, GR, elbow_r);
    forearm_frame(pose->frames[1], bone, dG);
    sub3(bone, SL, elbow_l);
    upper_arm_frame(pose->frames[2], bone, u);
    sub3(bone, elbow_r, SR);
    upper_arm_frame(pose->frames[3], bone, u);
}

void bikedraw_leg_pose(BikeObject *bike, const BodyTransform *R, RiderPose *pose)
{
    const BikeInfo *info = &bike->info;
    const float *hl = info->hip_points[0], *hr = info->hip_points[1];
    float HL[3], HR[3], dH[3];
    point_on(R, hl, HL);
    point_on(R, hr, HR);
    sub3(dH, HR, HL);
    float feet[2][3], weights[2];
    phys_feet_targets(bike, feet[0], &weights[0], feet[1], &weights[1]);

    // The poles lie 2 toward -z from the hips and 0.5 outward, so the knees bend that way.
    float pole_local[2][3] = {{hl[0] - 0.5f, hl[1], hl[2] - 2.0f},
                              {hr[0] + 0.5f, hr[1], hr[2] - 2.0f}};
    const float *hips[2] = {HL, HR};
    for (int side = 0; side < 2; side++) {
        float pole[3], knee[3];
        point_on(R, pole_local[side], pole);
        bikedraw_ik_joint(knee, hips[side], info->thigh, feet[side], info->shin, pole);
        // Slots 4 and 5 are the shins, placed at the knees; 6 and 7 are the thighs, placed at the
        // hips.
        memcpy(pose->positions[4 + side], knee, sizeof knee);
        memcpy(pose->positions[6 + side], hips[side], 3 * sizeof(float));

        float bone[3];
        sub3(bone, hips[side], knee);
        leg_frame(pose->frames[6 + side], bone, dH);

        float a[3], b[3], k[3], m[3];
        sub3(a, hips[side], knee);
        sub3(b, feet[side], knee);
        cross3(k, a, b);
        float w = weights[side];
        // k is the normal of the leg's plane. A nearly straight leg makes it too short to give a
        // reliable direction, so the hip vector serves alone. Otherwise the weight blends them: 0
        // gives dH, 1 gives k.
        if (dot3(k, k) >= 0.001f) {
            for (int c = 0; c < 3; c++)
                m[c] = dH[c] + w * (k[c] - dH[c]);
        } else {
            memcpy(m, dH, sizeof m);
        }
        sub3(bone, knee, feet[side]);
        leg_frame(pose->frames[4 + side], bone, m);
    }
}

void bikedraw_torso_pose(const BikeObject *bike, const BodyTransform *R, RiderPose *pose)
{
    const BikeInfo *info = &bike->info;
    float hip_local[3] = {0.0f, info->hip_points[0][1], info->hip_points[0][2]};
    float shoulder_local[3] = {0.0f, info->hand_points[0][1], info->hand_points[0][2]};
    float hip[3], shoulder[3];
    point_on(R, hip_local, hip);
    point_on(R, shoulder_local, shoulder);
    float r0[3], r1[3], r2[3];
    axis_of(R, 0, r0);
    // Both points have x = 0 on the body, so r1 is square to r0 and r2 needs no normalising.
    sub3(r1, shoulder, hip);
    normalise(r1, Y_AXIS);
    cross3(r2, r0, r1);
    memcpy(pose->positions[8], hip, sizeof hip);
    set_rows(pose->frames[8], r0, r1, r2);
}

void bikedraw_rider_upper_frame(const BikeObject *bike, const BodyTransform *R,
                                float position[3], float rotation[9])
{
    float x[3], y[3], z[3];
    axis_of(R, 0, x);
    axis_of(R, 1, y);
    axis_of(R, 2, z);
    float v[3];
    phys_vec_to_float(v, dBodyGetLinearVel(bike->bodies[BIKE_BODY_RIDER]));
    // Motion along +z is taken out, so that moving that way does not turn the frame around.
    float vz = dot3(v, z);
    if (vz >= 0.0f)
        for (int k = 0; k < 3; k++)
            v[k] -= vz * z[k];
    float w[3];
    sub3(w, z, v);
    float lw = sqrtf(dot3(w, w));
    // At low speed w is drawn back toward the body's z, halfway at a length of 16. The blend ends
    // exactly at 32, so there is no jump.
    if (lw < 32.0f)
        for (int k = 0; k < 3; k++)
            w[k] = z[k] + (w[k] - z[k]) * lw / 32.0f;
    float l = sqrtf(w[0] * w[0] + w[2] * w[2]);
    // The height is made from l and replaces w[1]. At l = 30 it is 5.25 + 7.5 = 12.75. Its ratio
    // to l falls from about 0.6 near zero to 0.25 at 60, and fmaxf holds it there beyond.
    float h[3] = {w[0], fmaxf(l * (60.0f - l) * 0.0058333333f, 0.0f) + l / 4.0f, w[2]};
    normalise(h, Z_AXIS);

    float e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = 1.5f * y[k] - z[k];
        e2[k] = 1.5f * y[k] + z[k];
    }
    normalise(e1, Y_AXIS);
    normalise(e2, Y_AXIS);

    // c starts as world up and is held within 0.5 of e1, so the frame follows the body when the
    // rider tips far over.
    float c[3] = {0.0f, 1.0f, 0.0f}, dc[3];
    sub3(dc, c, e1);
    float ldc = sqrtf(dot3(dc, dc));
    if (ldc > 0.5f)
        for (int k = 0; k < 3; k++)
            c[k] = e1[k] + dc[k] * 0.5f / ldc;

    // The part of h along e1 is tripled, the result is held within 0.75 of e2, and that part is
    // then cut to a third. When the limit is not reached h comes back unchanged: 0.2 becomes 0.6
    // and then 0.2. The limit is thus three times tighter along e1.
    float he = dot3(h, e1);
    float h1[3];
    for (int k = 0; k < 3; k++)
        h1[k] = h[k] + 2.0f * he * e1[k];
    float d[3];
    sub3(d, h1, e2);
    float ld = sqrtf(dot3(d, d));
    if (ld > 0.75f)
        for (int k = 0; k < 3; k++)
            h1[k] = e2[k] + d[k] * 0.75f / ld;
    float h1e = dot3(h1, e1);
    float h2[3];
    for (int k = 0; k < 3; k++)
        h2[k] = h1[k] - (2.0f / 3.0f) * h1e * e1[k];

    float xh[3], yh[3], zh[3] = {h2[0], h2[1], h2[2]};
    // xh is square to c and h2, so c settles just the roll about h2. Where a product vanishes, the
    // body's own axis takes its place.
    cross3(xh, c, h2);
    normalise(xh, x);
    cross3(yh, h2, xh);
    normalise(yh, y);
    normalise(zh, z);
    for (int k = 0; k < 3; k++) {
        rotation[3 * k] = xh[k];
        rotation[3 * k + 1] = yh[k];
        rotation[3 * k + 2] = zh[k];
    }
    point_on(R, bike->info.upper_body_point, position);
}

// ---------------------------------------------------------------- textures

void bikedraw_bind_textures3(unsigned int base, unsigned int normal, unsigned int specular)
{
    if (runtime_settings.shaders_on) {
        // A specular map counts only together with a normal map. Units 2 and 1 are set first and
        // unit 0 made active last, because the base texture is bound to whichever unit is active.
        unit_texture(2, normal && specular ? specular : 0);
        unit_texture(1, normal);
        if (gl_procs.glActiveTextureARB)
            gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(normal && specular ? SHADER_NORM_SPEC_LIT : normal ? SHADER_NORM_LIT : SHADER_LIT);
    }
    glBindTexture(GL_TEXTURE_2D, base);
    gl_caps.gfx_texture_changes++;
}

void bikedraw_bind_textures2(unsigned int normal)
{
    // Without shaders there is no normal map to set up, and the sky texture on unit 0 stays as it
    // is.
    if (!runtime_settings.shaders_on)
        return;
    unit_texture(1, normal);
    if (gl_procs.glActiveTextureARB)
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
    shader_use(normal ? SHADER_NORM_ENV : SHADER_ENV);
}

void bikedraw_marker(const float point[3], const float colour[3], float size)
{
    // For size 0.25, coloured squares of half-width 0.25 lie 0.25 above and below a black one of
    // half-width 0.375, which shows as a border from either side.
    glColor3f(0.0f, 0.0f, 0.0f);
    square(point, 1.5f * size, 0.0f);
    glColor3fv(colour);
    square(point, size, size);
    square(point, size, -size);
}

// ---------------------------------------------------------------- drawing

void bikedraw_bike_and_rider(BikeObject *bike, int mode, const float eye[3])
{
    BikeFrame f;
    // The bodies are read once, so the lit and the environment pass draw exactly the same pose.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        body_transform(bike->bodies[i], &f.body[i]);
    bikedraw_rider_transform(bike, &f.body[BIKE_BODY_RIDER]);
    const BodyTransform *R = &f.body[BIKE_BODY_RIDER];
    memset(&f.pose, 0, sizeof f.pose);
    if (mode != BIKEDRAW_FIRST_HIDDEN) {
        bikedraw_arm_pose(bike, R, &f.pose);
        bikedraw_leg_pose(bike, R, &f.pose);
        bikedraw_torso_pose(bike, R, &f.pose);
    }
    if (mode == BIKEDRAW_OUTSIDE)
        bikedraw_rider_upper_frame(bike, R, f.head.position, f.head.rotation);

    glEnable(GL_LIGHTING);
    // The fade is set in the material for lit drawing and in the current colour for unlit drawing.
    float material[4] = {1.0f, 1.0f, 1.0f, scene_frame.fade_alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, material);
    glColor4f(1.0f, 1.0f, 1.0f, scene_frame.fade_alpha);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    draw_parts(bike, &f, mode, eye, false);

    // Reflections added over the lit parts.
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    // The environment pass uses no specular map, so unit 2 is turned off. Unit 0 must be active
    // again before the sky texture is bound.
    if (runtime_settings.shaders_on)
        unit_texture(2, 0);
    if (gl_procs.glActiveTextureARB)
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, track_world.sky_env_texture);
    gl_caps.gfx_texture_changes++;
    draw_parts(bike, &f, mode, eye, true);
    // Puts back the fixed pipeline, with unit 1 off and unit 0 active, so the robot markers do not
    // run through the environment shader.
    if (runtime_settings.shaders_on) {
        unit_texture(1, 0);
        if (gl_procs.glActiveTextureARB)
            gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(SHADER_FIXED);
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);

    if (runtime_settings.verbose == 2)
        draw_robot_markers(bike);
}
