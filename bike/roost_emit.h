// Dirt thrown from the wheels: roost flung off a spinning tyre and
// splashes in water, from the tile kinds' dirt types under each wheel's
// contact, into the dirt-particle pool. Draws from util_rand in a fixed
// order (robots share the generator, so the order is part of a race).
#pragma once

struct BikeObject;
struct RoostType;
struct WheelContact;

// Both wheels of a bike, once per tick before the world step. local is 1
// for a bike simulated here (its wheel contacts come from the collision
// pass), 0 for one driven from outside (contacts found here). The
// density is runtime_settings.roost_frequency; one util_rand draw for the
// tick's allowance is always made.
void roost_emit_bike(BikeObject *bike, int local);
// One wheel: at most allowance particles per dirt type, roost leaving the
// rim over an arc of at most cone_limit radians.
void roost_emit_wheel(WheelContact *wheel, int local, int allowance, float cone_limit);

// Where particles go: roost_spawn of the particle pool by default; tests
// may record them instead. The result (0 = pool full) is ignored.
typedef int (*RoostEmitSpawn)(const float position[3], const float velocity[3],
                              const RoostType *type);
// Installs the receiver; null restores roost_spawn.
void roost_emit_set_spawn(RoostEmitSpawn spawn);
