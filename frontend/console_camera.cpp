// The console's camera commands over the free camera and the keyframes.

#include "frontend/console_camera.h"

#include "bike/phys_world.h"
#include "core/msg.h"
#include "core/util.h"
#include "frontend/camera.h"

// Degrees are turned into the radians the free camera holds, so 90 becomes about 1.5708. Both turn
// rates are zeroed as well, since a turn still under way would carry the view off the new aim.
void con_cam_aim(float yaw_degrees, float pitch_degrees)
{
    const float pi = 3.14159265358979f;
    cameras.free_camera.yaw = yaw_degrees * pi / 180.0f;
    cameras.free_camera.pitch = pitch_degrees * pi / 180.0f;
    cameras.free_camera.yaw_rate = 0.0f;
    cameras.free_camera.pitch_rate = 0.0f;
}

void con_cam_add_keyframe(void)
{
    cam_add_keyframe();
}

void con_cam_delete_keyframe(void)
{
    cam_delete_keyframe();
}

void con_cam_clear_keyframes(void)
{
    // Only the count is zeroed; the array's storage stays allocated until the cameras' own
    // shut-down frees it.
    cameras.camera_keyframes.count = 0;
}

void con_cam_list_keyframes(void)
{
    for (int i = 0; i < cameras.camera_keyframes.count; i++) {
        const CameraKeyframe *k = (const CameraKeyframe *)util_array_at(&cameras.camera_keyframes,
                                                                        i);
        // A keyframe holds its time in ticks; it is printed in seconds.
        msg_print("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f\n",
                  (double)k->x, (double)k->y, (double)k->z, (double)k->qx, (double)k->qy,
                  (double)k->qz, (double)k->qw, (double)((float)k->tick * TICK_SECONDS));
    }
}

int con_cam_toggle_keycam(void)
{
    // The logical not turns whatever non-zero value was there into 0, so the result is 0 or 1.
    cameras.keycam_enabled = !cameras.keycam_enabled;
    return cameras.keycam_enabled;
}
