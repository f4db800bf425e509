// The packed bike state: one bike at one tick in 39 bytes, as demos store
// it, the network carries it and the remote-rider history keeps it. Packing
// reads a simulated bike; unpacking poses a bike driven from outside and
// gives it the velocities of the change since its previous record.
//
// Layout (multi-byte values unsigned, low byte first; a fraction f in 0..1
// is stored in k bits as floor(f (2^k - 1)); E = terrain extent, Hmin its
// lowest height):
//    0-2   frame x, clamp(x, 0, E) / E
//    3-5   frame y, (clamp(y, Hmin, Hmin + E) - Hmin) / E
//    6-8   frame z, clamp(z, 0, E) / E
//    9-16  frame quaternion w, x, y, z, each (clamp(q, -1, 1) + 1) / 2
//   17     steering angle, (clamp(a, -pi/4, pi/4) + pi/4) 2 / pi
//   18     swingarm angle, (clamp(a, -A, 0) + A) / A, A = swingarm travel
//   19     fork slider, (clamp(p, -T, 0) + T) / T, T = fork travel
//   20-25  rider position minus frame position, (clamp(d, -16, 16) + 16) / 32
//   26-33  rider quaternion, as 9-16
//   34, 35 front and rear axle angle, (clamp(a, -pi, pi) + pi) / (2 pi)
//   36     state: riding = gear (bits 0-2, 0..6), dabbing (bit 3),
//          throttle x 15 (bits 4-7); crashed = 7 in bits 0-2 and the
//          crash timer, scaled to 0..15, in bits 4-7
//   37-38  engine rpm, clamp(rpm, 0, 32768) / 32768
// Bit 0 of bytes 18 and 19 is reserved: written 0, read as part of the byte.
//
// The old 26-byte form (demo version 4): bytes 0-19 as above; 20 the rider
// slide along the model's slide axis as a fraction of its slide range; 21
// and 22 the axle angles; 23 the state; 24-25 the engine rpm.
#pragma once

#include <stdint.h>

struct BikeObject;

enum {
    BIKE_STATE_BYTES = 39,
    BIKE_STATE_V4_BYTES = 26,
    BIKE_STATE_V4 = 4,       // the version that reads the 26-byte form
    BIKE_STATE_CRASHED = 7,  // low three bits of the state byte
};

struct BikeStateRecord {
    uint8_t bytes[BIKE_STATE_BYTES];
};

void phys_state_pack(const BikeObject *bike, uint8_t out[BIKE_STATE_BYTES]);

// version 4 reads the 26-byte form, any other version the 39-byte one.
// gap: ticks since the previous record given to this bike (0 = leave the
// velocities alone).
void phys_state_unpack(BikeObject *bike, const uint8_t *record, int version, int gap);

// The rotation matrix of a unit quaternion, row by row.
void phys_quat_to_matrix(float out[9], float w, float x, float y, float z);
// Angle between u and v once both are projected onto the plane normal to
// axis (0 when either projection vanishes).
float phys_plane_angle(const float axis[3], const float u[3], const float v[3]);
