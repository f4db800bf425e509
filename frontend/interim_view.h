// The frame drawn until the cameras and the scene renderer exist: a
// look-at view from behind the viewed rider (or from the free camera's
// place) over the ground and the track objects, with a marker box for each
// rider. One function, replaced as a whole by the scene.
#pragma once

struct BikeObject;

// Draws the 3D view for the frame begun by the main loop (projection set
// for width x height with the field of view in degrees) and stores the
// camera in view_camera.
void interim_draw_view(int view, const BikeObject *viewed, int width, int height,
                       float fov_degrees);

// The race start's free-camera placement: the free view looks from here.
void interim_place_free_camera(const float position[3]);
