// The physics world every bike lives in, its per-step contact group, and
// the little the bike simulation reads of the race in progress.
#pragma once

#include <ode/ode.h>

// One simulation tick.
constexpr float TICK_SECONDS = 1.0f / 128.0f;

// Created by start-up (phys_world_create), destroyed by the race shut-down.
// Contact joints and other per-step joints go into phys_contact_group,
// which the race tick empties after every world step.
extern dWorldID phys_world;
extern dJointGroupID phys_contact_group;

// Initialises the physics library on the first call (it must be
// initialised before any world exists), then creates the world with
// gravity (0, -32, 0) and an empty contact group. Does nothing when the
// world already exists.
void phys_world_create(void);
// Destroys the contact group and the world (bikes must be freed first).
void phys_world_destroy(void);
// Closes the physics library at shut-down, when it was initialised.
void phys_library_close(void);

// What the bike simulation reads of the race clock. The race code keeps it
// current; tests set it directly.
struct PhysRaceContext {
    int tick;    // ticks since the race began
};
extern PhysRaceContext phys_race;
