// The per-tick force step of one bike: called once per tick for every bike
// after the race tick's collision pass, world step and the emptying of the
// contact group, it sets the forces, motors and one-step joints that the
// next world step uses. It holds the order of the per-tick work; the
// drivetrain, steering, dab assists and crash logic are called from it.
#pragma once

struct BikeObject;

// Reference rider mass: the rider coupling scales with rider_mass / this.
constexpr float BIKE_REFERENCE_RIDER_MASS = 4.6875f;

// simulated is 0 for bikes whose state comes from outside (their force and
// torque accumulators are only cleared), else non-zero.
void phys_bike_step(BikeObject *bike, int simulated);

// The pieces of the step that belong to no other module, for the tests.
void phys_rider_coupling(BikeObject *bike);
// Fork (slider motor) and shock (swingarm motor) forces; the values set
// are returned through the pointers when they are given.
void phys_fork_force(BikeObject *bike, float *force);
void phys_shock_force(BikeObject *bike, float *torque);
