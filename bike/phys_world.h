// The physics world every bike lives in, its per-step contact group, and
// the little the bike simulation reads of the race in progress.
#pragma once

#include <ode/ode.h>

// One simulation tick.
constexpr float TICK_SECONDS = 1.0f / 128.0f;

// Created by start-up (phys_world_create), destroyed by the race shut-down.
// Contact joints and other per-step joints go into phys_contact_group,
// which phys_world_step empties after every step.
extern dWorldID phys_world;
extern dJointGroupID phys_contact_group;

// Initialises the physics library on the first call (it must be
// initialised before any world exists), then creates the world with
// gravity (0, -32, 0) and an empty contact group. Does nothing when the
// world already exists.
void phys_world_create(void);
// The physics library's messages, errors and internal-check failures go
// to standard error and to the log, each line beginning "ODE Message N:",
// "ODE Error N:" or "ODE INTERNAL ERROR N:"; after an error or a failed
// check the program aborts (the library cannot go on from either).
// Installed by start-up.
void phys_library_handlers_install(void);
// Destroys the contact group and the world (bikes must be freed first).
void phys_world_destroy(void);
// Closes the physics library at shut-down, when it was initialised.
void phys_library_close(void);
// One tick of the whole world: the physics library's step over
// TICK_SECONDS, then the per-step joints go.
void phys_world_step(void);
// The threads the step spreads the world's islands over (1 or less = 1,
// the serial step), taken from the worker pool; each island is solved on
// one thread, so every count gives the same numbers.
void phys_world_set_step_threads(int threads);
int phys_world_step_threads(void);

// While the force steps of several bikes run at once, each bike's on one
// thread, the world's list of joints and the per-step group are shared:
// with sharing on, every joint is made under one lock. Each bike's joints
// are still made in that bike's own order, and each body's list of its
// joints, which is all the step's numbers depend on, only by its own
// bike. Turned on and off between batches of work, never during one.
void phys_world_share_joints(int on);
// Held while a joint is made and attached; does nothing without sharing.
void phys_world_joints_lock(void);
void phys_world_joints_unlock(void);
class PhysJointMaking {
public:
    PhysJointMaking() { phys_world_joints_lock(); }
    ~PhysJointMaking() { phys_world_joints_unlock(); }
    PhysJointMaking(const PhysJointMaking &) = delete;
    PhysJointMaking &operator=(const PhysJointMaking &) = delete;
};

struct BikeObject;
struct Terrain;
struct TrackTiming;

// What the bike simulation reads of the race in progress. The race code
// keeps it current; tests set it directly. Null pointers read as "none":
// no ground, no timing, a segment count of 0, never finished.
struct PhysRaceContext {
    int tick;                        // ticks since the race began
    int start_tick;                  // tick of the start-gate drop
    const Terrain *terrain;          // the ground under the bikes
    const TrackTiming *timing;       // checkpoints, lap sequence and line pool
    // Robot-line segment of a rider who has made this many gate passages.
    int (*switch_points_passed)(int passages);
    // The race's finish rule for one rider (sets bike_finished when met).
    int (*bike_check_finished)(BikeObject *bike);
};
extern PhysRaceContext phys_race;

// A one-sided spring between two bodies for the next step: a frictionless
// contact joint in phys_contact_group that pushes body 1 along the normal
// and body 2 against it, with the given soft ERP and CFM. Either body may
// be null (the static world).
void phys_spring_contact(dBodyID body1, dBodyID body2, const dReal pos[3], const dReal normal[3],
                         dReal depth, dReal erp, dReal cfm);
// The soft ERP and CFM of a spring k and damper c over one tick:
// ERP = h k / (h k + c), CFM = 1 / (h k + c).
void phys_spring_params(dReal k, dReal c, dReal *erp, dReal *cfm);

// A one-axis angular motor on one body for the next step: it drives the
// body's rotation rate about the world axis toward vel with at most fmax.
void phys_body_motor(dBodyID body, const dReal axis[3], dReal vel, dReal fmax);
