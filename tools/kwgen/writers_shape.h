// Writer of collision shape files (".shp") for the sample content and tests.
#pragma once

#include <string>

#include "core/shape.h"

// The text of a shape file with these spheres.
std::string kwgen_encode_shape(const CollisionSphere *spheres, int count);
