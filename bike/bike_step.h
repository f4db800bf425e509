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

// The step in two: the fall mark (which the race's gate progress of the
// same tick reads), then the rest. Only phys_bike_forces_ask_race's bikes
// read anything of the race in the rest (the dab assist's finish rule and
// track target, through phys_race, and the bike's gate count): the rest
// of any other bike reads and writes only that bike, its bodies and
// joints, and the ground, so it may run on a worker after the race has
// gone on to other bikes, with the world's joints shared
// (phys_world_share_joints). Asked before the bike's step, after its
// robot driving.
void phys_bike_fall_mark(BikeObject *bike);
void phys_bike_forces(BikeObject *bike, int simulated);
int phys_bike_forces_ask_race(const BikeObject *bike, int simulated);

// The pieces of the step that belong to no other module, for the tests.
void phys_rider_coupling(BikeObject *bike);
// Fork (slider motor) and shock (swingarm motor) forces; the values set
// are returned through the pointers when they are given.
void phys_fork_force(BikeObject *bike, float *force);
void phys_shock_force(BikeObject *bike, float *torque);
