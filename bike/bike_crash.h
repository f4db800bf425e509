// Crashes and the rider's feet: where the feet go (on the pegs, dabbing
// beside the bike, or free during a crash) and the start of a crash, which
// the crash tests of the force step and the collision pass share.
#pragma once

struct BikeObject;

// World positions of the feet and how far each leg has left its peg
// (0..1; either weight pointer may be null). On the footpegs when riding,
// blended towards the ground beside the hips while dabbing, and towards
// the free feet (left_foot, right_foot) during a crash.
void phys_feet_targets(BikeObject *bike, float left[3], float *left_weight,
                       float right[3], float *right_weight);

// The rider falls off: the rider joint is released, the free feet start
// at their targets with the rider body's velocity there, and the crash
// timer starts at 512 ticks.
void phys_crash_start(BikeObject *bike);
