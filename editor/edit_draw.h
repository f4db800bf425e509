// Drawing of the editor view: the top view of the terrain and the track
// objects, the markers of the current mode, the control panel.
#pragma once

// The whole frame of the editor view.
void edit_draw(void);

// Helpers the mode markers share: a ring of 64 segments (radius r, width
// w) around (x, z) on the ground plane; an orientation marker (two rings,
// a bar and an arrow head along angle) of size s.
void edit_draw_ring(float x, float z, float r, float w, float red, float green, float blue,
                    float alpha);
void edit_draw_orientation_marker(float x, float z, float angle, float s, float red, float green,
                                  float blue, float alpha);
