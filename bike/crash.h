// Crashes, recovery and the rider's feet. A rider falls off when the bike
// is yanked away from him: the rider joint is released, his hands stay
// loosely tethered to the grips, his feet become free points that fall and
// slide on the ground, and the crash timer runs while he rests. Soft
// tethers then pull him back onto the seat and at 0 the rider joint closes
// again. Outside crashes the same foot model puts the feet on the pegs or,
// when dabbing, on the ground beside the bike.
#pragma once

#include <ode/ode.h>

struct BikeObject;

enum { CRASH_TICKS = 512 };

// A bike lies on its side while its frame's up axis has a world y below
// CRASH_SIDE_UP (about 17 degrees from the ground). side_ticks counts the
// ticks it has lain so, crash or not, up to CRASH_SIDE_TICKS_MAX; a bike
// that has lain on its side for CRASH_SIDE_SLIDE_TICKS with the rider on
// and still slides faster than CRASH_SIDE_SLIDE_SPEED (ft/s) throws him.
inline constexpr float CRASH_SIDE_UP = 0.3f;
inline constexpr float CRASH_SIDE_SLIDE_SPEED = 30.0f;
enum { CRASH_SIDE_SLIDE_TICKS = 128, CRASH_SIDE_TICKS_MAX = 128 };
// Counts side_ticks for this tick (every simulated tick, before the
// crash tests).
void phys_side_count(BikeObject *bike);
// Starts a crash when the rider separates from the bike faster than
// 31 ft/s, is jolted harder than 1376 ft/s^2, or slides on the bike's side
// (above) (only while riding and not knocked by another bike).
void phys_crash_detect(BikeObject *bike);
// The rider falls off: the rider joint is released, the free feet start
// at their targets with the rider body's velocity there, the crash timer
// starts at 512 ticks. Shared with the collision pass.
void phys_crash_start(BikeObject *bike);
// One tick of a running crash (crash_timer > 0): tethers, the rider
// against the bike's shapes, the count-down while the rider rests, the
// recovery, and at 0 the rider back on the seat.
void phys_crash_phase(BikeObject *bike);
// The pull back onto the bike (timer below 512).
void phys_crash_recover(BikeObject *bike);

// Where the rider is put back on his seat at a crash's end: his body's
// position and rotation (3 x 3, row by row) in the frame's pose now.
void phys_crash_seat_pose(const BikeObject *bike, float position[3], float rotation[9]);
// 1 when a sphere of another bike's parts or wheels reaches more than
// CRASH_SEAT_ROOM into the rider's spheres at that seat. While the race
// sets seat_taken from it, the crash's last tick waits for the seat, for
// at most CRASH_SEAT_WAIT ticks: a rider is not put inside another bike.
int phys_crash_seat_taken(const BikeObject *bike, const BikeObject *other);
enum { CRASH_SEAT_WAIT = 512 };
inline constexpr float CRASH_SEAT_ROOM = 0.05f;

// World positions of the feet and how far each leg has left its peg
// (0..1; either weight pointer may be null).
void phys_feet_targets(BikeObject *bike, float left[3], float *left_weight,
                       float right[3], float *right_weight);
// Per tick: the decay of dab_amount and, during a crash, the free feet.
void phys_feet_step(BikeObject *bike);

// A soft spring (k 5000, c 500) that pulls two body-relative points
// together beyond the slack r.
void phys_tether_contact(dBodyID body1, const float point1[3], dBodyID body2,
                         const float point2[3], float r);
// Keeps a free point within r of the anchor (world), taking the body's
// velocity at the anchor along the tether when it is taut.
void phys_point_tether(dBodyID body, const float anchor[3], float r, float point[3],
                       float velocity[3]);
// Keeps a free point on the positive side of a plane (world point and
// unit normal), taking the body's velocity there across the plane.
void phys_point_plane(dBodyID body, const float plane_point[3], const float normal[3],
                      float point[3], float velocity[3]);
