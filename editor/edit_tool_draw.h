// Drawing for the gradient and object tools: their markers on the top view
// and their lines of the control panel (the editor's draw_markers and
// draw_panel tools).
#pragma once

void edit_tool_draw_markers(int mode);
void edit_tool_draw_panel(int mode, float pen[2], const float scale[2]);
