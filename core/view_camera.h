// The camera of the last rendered 3D frame. The scene renderer writes the
// position and rotation, the cameras the velocity; the engine sound and the
// model level-of-detail choice read it.
#pragma once

struct ViewCamera {
    float position[3];
    float rotation[9];  // 3 x 3, row by row; columns are right, up and back
    float velocity[3];
};

extern ViewCamera view_camera;
