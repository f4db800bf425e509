// Drawing for the gradient and object tools: their markers on the top view
// and their lines of the control panel (the editor's draw_markers and
// draw_panel tools).
#pragma once

void edit_tool_draw_markers(int mode);
void edit_tool_draw_panel(int mode, float pen[2], const float scale[2]);

// The grid of the profile graph of a gradient in Gradient Edit: lines every
// 10 ft (fine 0) and every 2.5 ft (fine 1) along the distance from the first
// to the last profile point and along the height from 0 to 100, in map
// coordinates (the graph's origin at the gradient's start, height toward -z).
// At most EDIT_GRID_MAX_LINES + 1 lines of a kind run along the distance.
enum { EDIT_GRID_MAX_LINES = 65536 };
struct EditGradient;
typedef void (*EditGridLine)(void *context, int fine, float x0, float z0, float x1, float z1);
void edit_profile_grid(const EditGradient *gradient, EditGridLine line, void *context);
