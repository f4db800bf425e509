// Rider posing without a window: the two-bone IK with its reach limit and
// guards, orthonormal bone frames, the pitch-back of a rider leaning onto
// the bars and the head frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "frontend/bikedraw.h"
#include "../bike/bike_test_world.h"

namespace {

float dist(const float a[3], const float b[3])
{
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

void expect_frame(const float m[9], const char *what)
{
    SCOPED_TRACE(what);
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            float d = m[3 * a] * m[3 * b] + m[3 * a + 1] * m[3 * b + 1] + m[3 * a + 2] * m[3 * b + 2];
            EXPECT_NEAR(d, a == b ? 1.0f : 0.0f, 1e-4f) << a << "," << b;
        }
    // Right-handed: r0 x r1 = r2.
    float c[3] = {m[1] * m[5] - m[2] * m[4], m[2] * m[3] - m[0] * m[5], m[0] * m[4] - m[1] * m[3]};
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(c[k], m[6 + k], 1e-4f);
}

}  // namespace

TEST(RiderIk, JointTable)
{
    const float root[3] = {0, 0, 0};
    struct Case {
        const char *what;
        float target[3];
        float pole[3];
        float a, b;
    } cases[] = {
        {"reachable", {1.5f, 0, 0}, {0, 1, 0}, 1.0f, 1.0f},
        {"beyond reach", {5.0f, 0, 0}, {0, 1, 0}, 1.0f, 1.0f},
        {"closer than the bone difference", {0.1f, 0, 0}, {0, 1, 0}, 1.5f, 0.5f},
        {"on the root", {0, 0, 0}, {0, 1, 0}, 1.0f, 1.0f},
        {"pole along the chain", {1.0f, 0, 0}, {3.0f, 0, 0}, 1.0f, 1.0f},
        {"pole on the root", {0, 0, 1.2f}, {0, 0, 0}, 0.9f, 1.15f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float j[3];
        bikedraw_ik_joint(j, root, c.a, c.target, c.b, c.pole);
        for (float v : j)
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(dist(j, root), c.a, 1e-4f);
    }
    // Reachable: both bones have their lengths and the elbow bends to the
    // pole's side.
    float j[3], t[3] = {1.5f, 0, 0}, pole[3] = {0, 1, 0};
    bikedraw_ik_joint(j, root, 1.0f, t, 1.0f, pole);
    EXPECT_NEAR(dist(j, t), 1.0f, 1e-5f);
    EXPECT_GT(j[1], 0.0f);
    EXPECT_NEAR(j[2], 0.0f, 1e-6f);
    // Beyond reach: the same elbow as a target at 0.95 (a + b) along the
    // same direction.
    float far[3] = {5.0f, 0, 0}, limit[3] = {1.9f, 0, 0}, j1[3], j2[3];
    bikedraw_ik_joint(j1, root, 1.0f, far, 1.0f, pole);
    bikedraw_ik_joint(j2, root, 1.0f, limit, 1.0f, pole);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(j1[k], j2[k], 1e-6f);
}

namespace {

class RiderPoseTest : public BikeWorldTest {
protected:
    BikeObject *bike = nullptr;
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        bike = bike_create("450sxf(2013)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        phys_bike_translate(bike, 30, 2, 40);
    }
    void TearDown() override
    {
        bike_free(bike);
        BikeWorldTest::TearDown();
    }
    // Rider body turned forward about its x axis (leaning onto the bars),
    // around its own hip.
    void lean_rider(float angle)
    {
        dBodyID r = bike->bodies[BIKE_BODY_RIDER];
        dMatrix3 m;
        dRFromAxisAndAngle(m, 1, 0, 0, -angle);
        dBodySetRotation(r, m);
    }
};

}  // namespace

TEST_F(RiderPoseTest, BoneFramesAreOrthonormal)
{
    for (float lean : {0.0f, 0.4f, 0.9f}) {
        SCOPED_TRACE(lean);
        lean_rider(lean);
        for (float dab : {0.0f, 1.0f}) {
            bike->dab_amount = dab;
            bike->throttle = dab;
            BodyTransform r;
            bikedraw_rider_transform(bike, &r);
            RiderPose pose;
            memset(&pose, 0, sizeof pose);
            bikedraw_arm_pose(bike, &r, &pose);
            bikedraw_leg_pose(bike, &r, &pose);
            bikedraw_torso_pose(bike, &r, &pose);
            static const char *names[9] = {"l forearm", "r forearm", "l upper arm", "r upper arm",
                                           "l shin",    "r shin",    "l thigh",     "r thigh",
                                           "torso"};
            for (int b = 0; b < RIDER_POSE_BONES; b++) {
                expect_frame(pose.frames[b], names[b]);
                for (float v : pose.positions[b])
                    EXPECT_TRUE(std::isfinite(v));
            }
            // Arm bones point along the bone: the left upper arm's first
            // axis from the elbow towards the shoulder.
            float d[3];
            for (int k = 0; k < 3; k++)
                d[k] = pose.positions[2][k] - pose.positions[0][k];
            float l = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(pose.frames[2][k], d[k] / l, 1e-4f);
            EXPECT_NEAR(l, bike->info.upper_arm, 1e-3f);
            float head_p[3], head_r[9];
            bikedraw_rider_upper_frame(bike, &r, head_p, head_r);
            expect_frame(head_r, "head");
        }
    }
}

TEST_F(RiderPoseTest, LeaningOntoTheBarsPitchesTheDrawnRiderBack)
{
    float body[9];
    float worst = 0.0f;
    for (float lean : {0.3f, 0.6f, 0.9f, 1.2f}) {
        SCOPED_TRACE(lean);
        lean_rider(lean);
        phys_rotation_to_float(body, dBodyGetRotation(bike->bodies[BIKE_BODY_RIDER]));
        BodyTransform drawn;
        bikedraw_rider_transform(bike, &drawn);
        expect_frame(drawn.rotation, "drawn rider");
        // x axis kept; y turned back about it by at most atan(0.375).
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(drawn.rotation[3 * k], body[3 * k], 1e-5f);
        float cosang = 0.0f;
        for (int k = 0; k < 3; k++)
            cosang += drawn.rotation[3 * k + 1] * body[3 * k + 1];
        float ang = acosf(fminf(cosang, 1.0f));
        EXPECT_LE(ang, atanf(0.375f) + 1e-4f);
        worst = fmaxf(worst, ang);
        // The left hip stays where it is.
        const float *h = bike->info.hip_points[0];
        dVector3 hw;
        dBodyGetRelPointPos(bike->bodies[BIKE_BODY_RIDER], h[0], h[1], h[2], hw);
        float hd[3];
        for (int k = 0; k < 3; k++)
            hd[k] = drawn.position[k] + drawn.rotation[3 * k] * h[0] +
                    drawn.rotation[3 * k + 1] * h[1] + drawn.rotation[3 * k + 2] * h[2];
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(hd[k], (float)hw[k], 1e-4f);
    }
    EXPECT_GT(worst, 0.05f) << "some lean must bring the shoulders within 1.25 ft of the grips";
}
