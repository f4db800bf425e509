// The race cameras: the on-bike camera of the viewed rider, the chase
// camera behind the viewed bike, the free camera the player flies (or that
// follows a bike by itself) and the keyframe path recorded from it. Each
// builds a position, a rotation (3 x 3, row by row; its columns are the
// camera's right, up and back axes, the camera looking along minus the
// third) and a field of view and hands them to scene_render; the camera
// also leaves a velocity in view_camera for the engine sound.
#pragma once

#include <ode/ode.h>

#include "frontend/main_loop.h"
#include "platform/qwil_base.h"

struct InputState;

struct FreeCamera {
    float speed;       // ft/s, -100..100
    float pitch_rate;  // rad/s
    float yaw_rate;
    float pitch;       // -pi/2..pi/2, positive looks up
    float yaw;         // -pi..pi; 0 looks along +z, pi/2 along +x
    float position[3];
};

// The chase camera of a rider who is not the local one: the spectator
// steers its angle, height and distance.
struct ChaseState {
    float yaw;       // 0
    float height;    // 5 ft
    float distance;  // 10 ft
};

struct CameraKeyframe {
    float x, y, z;
    float qx, qy, qz, qw;  // orientation quaternion
    float fov;             // degrees
    int tick;              // race tick
};

// What the cameras keep for the run: the free camera, the spectator's
// chase camera and the keyframe path (the race start places the free
// camera; the console edits the path).
struct CameraState {
    FreeCamera free_camera;
    ChaseState chase_state;
    DynArray camera_keyframes;  // of CameraKeyframe, sorted by tick
    int keycam_enabled;         // the path replaces the free camera
};
extern CameraState cameras;

// The cameras read the field of view, the first- and third-person sliders,
// "Rigid 3rd person camera" and print_orientation from the settings
// records as they stand each frame. The chase camera looks at this point
// of the frame body (--chase-center; (0, 2.52, 0.52) until set).
void cam_set_chase_center(const float point[3]);

// What the cameras draw with: scene_render unless a test installs its own
// (null restores it).
typedef void (*CamRenderer)(const float position[3], const float rotation[9], float fov,
                            int viewed_slot);
void cam_set_renderer(CamRenderer renderer);

void cam_matrix_from_angles(float rotation[9], float pitch, float yaw);
void cam_quat_to_matrix(float rotation[9], float w, float x, float y, float z);

// The camera at eye looking at target, no roll. An eye straight above or
// below the target keeps the previous frame's right axis.
void cam_render_look_at(const float eye[3], const float target[3]);
// The free camera, or the keyframe path while keycam_enabled is set and
// keyframes exist.
void cam_render_path(void);
// The viewed rider's eyes (rider body), looking along his body.
void cam_render_onboard(dBodyID rider, int viewed_slot);
// The chase view's camera behind the viewed bike (nothing without one).
void game_chase_camera(void);

// The keyframe list (start-up creates it; shut-down frees it).
void cam_keyframes_init(void);
void cam_keyframes_free(void);
// A keyframe from the free camera at the current race tick; 0 when memory
// runs out.
int cam_add_keyframe(void);
// Removes the keyframe nearest the current tick (every one when fewer than
// two are left).
void cam_delete_keyframe(void);
// The keyframe path at a tick: position, fov and rotation; 0 without
// keyframes.
int cam_keyframe_at(int tick, float position[3], float rotation[9], float *fov);

// The race start's free-camera placement (race_setup.place_free_camera).
void cam_place_free_camera(const float position[3]);
// Installs the placement hook into the race.
void cam_install(void);

// One tick of camera steering when the viewed rider is not the local one:
// the chase state in VIEW_CHASE, the free camera in VIEW_FREE.
void cam_chase_steer(const InputState *input);
void cam_free_camera_tick(const InputState *input, int paused);
void cam_steer_tick(int view, const InputState *input, int paused);

// The frame's camera for the view (the main loop's choice): on-bike,
// chase or free/keyframe path; the free camera when the view needs a bike
// and the viewed slot has none. Nothing for the editor and no-track views.
void cam_render_view(int view);
