// Bike and rider drawing: the bike's parts as rigid models on their
// physics bodies, the rider as a skinned model whose nine bones are posed
// each frame by two-bone inverse kinematics (shoulders to the grips, hips
// to the feet), the head turned from the rider's motion, the number
// plates, the additive environment pass for shiny parts and, at the
// highest log level, markers on a robot's line. Drawing reads the bodies
// and never writes them: the pitch-back of a rider leaning far forward is
// applied to a copy of his body's transform.
#pragma once

#include <ode/ode.h>

struct BikeObject;

enum {
    RIDER_POSE_BONES = 9,
    BIKEDRAW_OUTSIDE = 0,       // the rider seen from outside
    BIKEDRAW_FIRST_HIDDEN = 1,  // first person, rider hidden
    BIKEDRAW_FIRST_BODY = 2,    // first person with the first-person body
};

// Joint positions (world) and bone frames (three rows: the world
// directions of the bone's rest x, y and z axes), in bone order: left and
// right forearm (at the elbows), left and right upper arm (shoulders), left
// and right shin (knees), left and right thigh (hips), torso (hip centre).
struct RiderPose {
    float positions[RIDER_POSE_BONES][3];
    float frames[RIDER_POSE_BONES][9];
};

// A body's place as drawn: position and rotation (3 x 3, row by row;
// world = rotation x local + position).
struct BodyTransform {
    float position[3];
    float rotation[9];
};

// Draws the bike and its rider; eye is the camera position (level of
// detail and reflections).
void bikedraw_bike_and_rider(BikeObject *bike, int view_mode, const float eye[3]);

// Pushes the matrix and moves it to the body; also returns the body's
// position and rotation.
void bikedraw_push_body(dBodyID body, float position[3], float rotation[9]);
// Two-bone IK: the middle joint of a chain root -(a)- joint -(b)- target,
// bent towards the pole. The reach is limited to 0.95 (a + b); a target
// nearer than |a - b| and a pole along the chain still give a joint at
// distance a from the root.
void bikedraw_ik_joint(float joint[3], const float root[3], float a, const float target[3],
                       float b, const float pole[3]);
// The rider's transform as drawn: the body's, pitched back while the
// shoulders are within 1.25 ft of the grips (the left hip stays put).
void bikedraw_rider_transform(const BikeObject *bike, BodyTransform *out);
// Bones 0-3 and 4-7 for the rider drawn at rider.
void bikedraw_arm_pose(const BikeObject *bike, const BodyTransform *rider, RiderPose *pose);
void bikedraw_leg_pose(BikeObject *bike, const BodyTransform *rider, RiderPose *pose);
void bikedraw_torso_pose(const BikeObject *bike, const BodyTransform *rider, RiderPose *pose);
// The head transform.
void bikedraw_rider_upper_frame(const BikeObject *bike, const BodyTransform *rider,
                                float position[3], float rotation[9]);

// Texture units and shader program for a group of parts.
void bikedraw_bind_textures3(unsigned int base, unsigned int normal, unsigned int specular);
void bikedraw_bind_textures2(unsigned int normal);
// A robot-line marker: a black square 3 size wide at the point and squares
// 2 size wide in the colour at size above and below it, both windings.
void bikedraw_marker(const float point[3], const float colour[3], float size);
