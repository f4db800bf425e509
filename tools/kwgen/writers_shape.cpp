// Collision shape file writer.
#include "tools/kwgen/writers_shape.h"

#include <stdio.h>

// Puts the count on a line of its own, then seven numbers per sphere; nine significant digits let
// a finite float read back to the very same value.
std::string kwgen_encode_shape(const CollisionSphere *spheres, int count)
{
    char line[256];
    snprintf(line, sizeof line, "%d\n", count);
    std::string out = line;
    for (int i = 0; i < count; i++) {
        const CollisionSphere *s = &spheres[i];
        snprintf(line, sizeof line, "%.9g %.9g %.9g  %.9g %.9g %.9g %.9g\n", s->x, s->y, s->z,
                 s->radius, s->friction, s->spring, s->damper);
        out += line;
    }
    return out;
}
