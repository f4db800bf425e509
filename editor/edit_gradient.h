// Editor gradients: a straight axis on the map with a height profile along
// it (points joined by lines or Hermite curves), the target surfaces of the
// gradient paints, and the editor's own file "edinfo" that keeps them
// between sessions.
#pragma once

#include "platform/qwil_base.h"

struct Stream;

enum { EDIT_SEGMENT_LINE = 0, EDIT_SEGMENT_CURVE = 1 };

struct EditProfilePoint {
    float distance;  // from the start along the axis, strictly increasing
    float height;
};

struct EditGradient {
    float start_x, start_z;
    float end_x, end_z;
    DynArray points;  // of EditProfilePoint
    DynArray types;   // of unsigned char: the type of the segment that begins at each point
};

// Empty profile arrays; the axis as given.
void edit_gradient_init(EditGradient *gradient, float start_x, float start_z, float end_x,
                        float end_z);
void edit_gradient_free(EditGradient *gradient);
// Frees every gradient of a list of EditGradient and empties it.
void edit_gradient_list_clear(DynArray *gradients);

int edit_gradient_point_count(const EditGradient *gradient);
EditProfilePoint *edit_gradient_point(const EditGradient *gradient, int k);
unsigned char *edit_gradient_type(const EditGradient *gradient, int k);
void edit_gradient_append_point(EditGradient *gradient, float distance, float height, int type);
void edit_gradient_insert_point(EditGradient *gradient, int k, float distance, float height,
                                int type);
void edit_gradient_remove_point(EditGradient *gradient, int k);
void edit_gradient_clear_points(EditGradient *gradient);

// |end - start|.
float edit_gradient_length(const EditGradient *gradient);
// The profile becomes the two line points (0, 0) and (L, 0).
void edit_gradient_make_flat(EditGradient *gradient);
// At most two points, every height 0.
int edit_gradient_is_flat(const EditGradient *gradient);

// Profile evaluation of one gradient (the editor's selected-gradient calls
// in editor/edit_gradient_tools.h go through these).
float edit_gradient_profile_value(const EditGradient *gradient, float distance);
float edit_gradient_profile_slope(const EditGradient *gradient, int k);
float edit_gradient_profile_hermite(const EditGradient *gradient, int k, float t);
// Targets of the gradient paints at map point (x, z); 0 for an empty
// profile.
float edit_gradient_linear_at(const EditGradient *gradient, float x, float z);
float edit_gradient_radial_at(const EditGradient *gradient, float x, float z);

// Reference surface sampled along the axis by Set From Terrain.
typedef float (*EditHeightSampler)(void *context, float x, float z);
// Set From Terrain: samples every cell_size feet along the axis, then
// thins collinear and gently bent runs.
void edit_gradient_sample_profile(EditGradient *gradient, float cell_size,
                                  EditHeightSampler sample, void *context);

// "edinfo": writes every gradient of the list ("add_gradient" then its
// "add_point" lines), numbers in the "C" locale as "%f", or with nine
// significant digits where six decimals would not read back as the same
// float. 1 when every write succeeded.
int edit_edinfo_write(Stream *stream, const DynArray *gradients);
// Appends the gradients read to the list; *selected becomes the index of
// the last one read (left alone when none). Malformed lines, non-finite
// numbers and points that do not lie beyond the previous one are skipped.
// For a map of that extent, a gradient with an axis end outside
// -extent..2 extent is refused with its points, and so is a point whose
// distance lies beyond 5 extent either way.
void edit_edinfo_read(Stream *stream, DynArray *gradients, int *selected, float extent);
