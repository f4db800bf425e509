// The console's camera commands, kept apart from the console itself
// because they work on the cameras' own records.
#pragma once

// The free camera aimed (degrees), both turn rates stopped.
void con_cam_aim(float yaw_degrees, float pitch_degrees);
void con_cam_add_keyframe(void);
void con_cam_delete_keyframe(void);
void con_cam_clear_keyframes(void);
// One message line per keyframe.
void con_cam_list_keyframes(void);
// Keyframe path on or off; the new state.
int con_cam_toggle_keycam(void);
