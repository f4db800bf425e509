// The small shaping functions the track writers build their ground from:
// the smoothstep, a lattice hash, a bump and a tabletop along the
// loop.
#pragma once

#include <math.h>
#include <stdint.h>

#include "core/util.h"   // clampf
#include "core/vec3.h"

inline float smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

// A well-mixed hash of a lattice point and a seed.
inline uint32_t mix(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = seed * 0x9e3779b9u ^ x * 0x85ebca6bu;
    h = (h << 13 | h >> 19) ^ y * 0xc2b2ae35u;
    h *= 0x27d4eb2fu;
    h ^= h >> 15;
    h *= 0x165667b1u;
    return h ^ h >> 13;
}

// A smooth bump of height h over [s0, s0 + len].
inline float bump(float s, float s0, float len, float h)
{
    if (s <= s0 || s >= s0 + len)
        return 0.0f;
    return h * 0.5f * (1.0f - cosf(2.0f * PI * (s - s0) / len));
}

// A tabletop: smooth ramp up, flat top, smooth ramp down.
inline float tabletop(float s, float s0, float ramp, float top, float h)
{
    float t = s - s0;
    if (t <= 0.0f || t >= 2.0f * ramp + top)
        return 0.0f;
    if (t < ramp)
        return h * smooth(t / ramp);
    if (t < ramp + top)
        return h;
    return h * smooth((2.0f * ramp + top - t) / ramp);
}
