// The gradient tools of the editor on edit_state's gradient list: New,
// Copy, Flatten, Set From Terrain, the Gradient Placement and Gradient Edit
// presses and drags, the selected gradient's profile and surfaces, and
// "edinfo" in the track folder.
#pragma once

void edit_gradient_new(void);
void edit_gradient_copy(void);
void edit_gradient_flatten(void);
void edit_gradient_from_terrain(void);

// Gradient Placement.
void edit_gradient_place_press(float x, float z, float pick);
void edit_gradient_place_drag(float x, float z);
void edit_gradient_place_release(void);
// Gradient Edit.
void edit_profile_pick_or_insert(float x, float z, float pick);
void edit_profile_drag(float x, float z);
// The "Segment Type" choice changed.
void edit_profile_segment_type(int type);

// The selected gradient (NULL when none).
struct EditGradient;
EditGradient *edit_selected_gradient(void);
float edit_profile_value(float distance);
float edit_profile_slope(int k);
float edit_profile_hermite(int k, float t);
float edit_gradient_linear_value(float x, float z);
float edit_gradient_radial_value(float x, float z);

// "edinfo" of a track folder ("@" + folder name, no trailing '/'): reading
// appends to the gradient list (a missing file is silent); writing is 1, or
// 0 with "Can't open 'edinfo'".
void edit_read_edinfo(const char *folder);
int edit_save_edinfo(const char *folder);
// Frees every gradient of the list.
void edit_gradients_free(void);
