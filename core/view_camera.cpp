/*
 * Holds the single shared camera record, initially unrotated and at rest at the origin.
 */
#include "core/view_camera.h"

ViewCamera view_camera = {
    .position = {0.0f, 0.0f, 0.0f},
    .rotation = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    .velocity = {0.0f, 0.0f, 0.0f},
};
