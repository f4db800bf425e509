// The collision pass: every contact of a bike with the ground, the track
// objects and the other bikes, found once per tick before the world step
// and handed to the physics library as contact joints in
// phys_contact_group (between bikes that already touched another bike this
// tick, as penalty contacts: frictionless, the spring's push limited).
// Also keeps the per-wheel contact records and starts a crash when the
// rider is hit hard.
//
// Contact stiffness is a spring k and a damper c, given to the library as
// soft ERP = h k / (h k + c) and soft CFM = 1 / (h k + c), h = TICK_SECONDS.
//
// Calling order in a tick: track_collide_bike for every locally simulated
// bike (phys_remote_collide for the others), phys_collide_bikes over the
// pairs, the dirt emission, then the world step and the group's empty.
#pragma once

#include <ode/ode.h>

struct BikeObject;
struct CollisionSphere;
struct ShapeInstance;
struct Terrain;
struct WheelContact;

// Part bits: which parts of a bike a test touched.
enum {
    COLL_PART_FRAME = 1,
    COLL_PART_FRONT_WHEEL = 2,
    COLL_PART_REAR_WHEEL = 4,
    COLL_PART_FORK_UPPER = 8,
    COLL_PART_FORK_LOWER = 16,
    COLL_PART_SWINGARM = 32,
    COLL_PART_RIDER = 64
};

// Modes of the sphere tests.
enum {
    COLL_MODE_TEST = -1,     // only test
    COLL_MODE_JOINT = 0,     // contact joints
    COLL_MODE_PENALTY = 1    // frictionless spring-damper contacts, the spring's push at
                             // most 1000 lbf
};

// A sphere contact passed back to a caller: the WheelContact's fields from
// point to feedback (feedback zeroed).
struct ContactRecord {
    float point[3];
    float point_vel[3];   // velocity of the first sphere's body at the point
    float normal[3];      // unit, from the first sphere towards the second
    float depth;
    dJointFeedback feedback;
};

// The per-tick pass of one locally simulated bike: the ground, then the
// track objects of the grid cells within 6 ft of the frame. A bike whose
// bodies are not at finite positions is skipped (logged once). The
// result carries no meaning.
int track_collide_bike(BikeObject *bike);
// The same pass made on a worker thread: passes of distinct bikes may run
// at once. The contact joints, the track objects' contact stamps and the
// log line of a bike that left the world wait in the record until
// coll_pending_apply makes them; applying the records in the order the
// bikes would have been passed gives the world the serial pass gives.
// placed, when given, holds the bike's bounds with its shapes placed
// (phys_bike_bounds_placed, made now): the pass then converts no pose.
struct CollBikeBounds;
struct CollPending;
CollPending *coll_pending_create(void);
void coll_pending_free(CollPending *pending);
int track_collide_bike_deferred(BikeObject *bike, CollPending *pending,
                                const CollBikeBounds *placed);
void coll_pending_apply(CollPending *pending);
// track_collide_bike with the bike's placed bounds.
int track_collide_bike_placed(BikeObject *bike, const CollBikeBounds *placed);
// Wheels, then part shapes against the ground of active_terrain; nonzero
// when anything touched. Leaves the contact joints in the group.
int phys_collide_terrain(BikeObject *bike);
// The pass of a bike driven from outside: nothing.
int phys_remote_collide(void);

// Part bits of B touching the shape placed at position with rotation
// (3 x 3, row by row); other body may be null (a static object). With the
// front-end flag set, B's front wheel and fork only test.
int phys_collide_parts(BikeObject *b, ShapeInstance *shape, dBodyID other,
                       const float position[3], const float rotation[9], int mode,
                       int front_end);
// The bike against a track object (or any shape); may start a crash when
// the rider hits it faster than 20 ft/s.
int phys_collide_object(BikeObject *bike, ShapeInstance *shape, dBodyID other,
                        const float position[3], const float rotation[9]);
// Bike A's shapes against bike B: joints for the first other bike touched
// in a tick, penalty contacts with every later one. Part bits of B hit;
// stamps both bikes and sets their knock timers. Two spheres that do not
// touch yet but close faster than the gap between them in a tick, at the
// bodies' velocities at their centres, count as touching: their contact
// lets them close only by the gap in the step, so that a fast impact stops
// where the parts meet rather than a tick's travel inside.
int phys_collide_bikes(BikeObject *a, BikeObject *b, int online);

// One sphere around a whole bike (every part shape and both wheels, with
// room for rounding), for the pass over the bike pairs: two bikes whose
// spheres do not meet cannot touch, and phys_collide_bikes would find
// nothing. Two bikes also meet when their spheres lie closer than the
// bikes can move towards each other in a tick: the pair pass makes
// contacts ahead of the touch for parts closing that fast (below). Not
// valid for a bike whose bodies are not at finite positions.
// Also keeps the poses of the bike's bodies and its wheels' frames as the
// pair tests read them, so that each is converted once a tick.
enum { COLL_BIKE_BODIES = 7 };
struct CollBodyPose {
    float position[3], rotation[9];
};
// What the sphere pair tests know of one shape's spheres in world space
// before they look at the other shape's: the box of their centres, the
// largest radius and the room left for rounding.
struct CollSphereBox {
    float lo[3], hi[3];
    float largest, slack;
    int finite;
    int made;     // 1 when made from the shape as it is placed now
};
struct CollBikeBounds {
    double centre[3];
    double radius;
    double sweep;   // the farthest any point of it moves in a tick, as it moves now
    int valid;
    int posed;    // 1 when the poses below are those of the bike now
    int placed;   // 1 when the bike's shapes are in world space at them
    CollBodyPose pose[COLL_BIKE_BODIES];
    float wheel_centre[2][3], wheel_axle[2][3];   // front, rear
    CollSphereBox box[COLL_BIKE_BODIES];           // with placed, by body
};
void phys_bike_bounds(const BikeObject *bike, CollBikeBounds *out);
// The same, with the bike's part and wheel shapes also put in world space
// at those poses: the tests of its pass and of its pairs then only read
// them, so that passes and pair measures of different bikes may run at
// once. Valid until the bike moves or its shapes are moved again.
void phys_bike_bounds_placed(BikeObject *bike, CollBikeBounds *out);
// 1 when the spheres, grown by the sweeps, may meet (both valid). Inline:
// the pair pass asks it of every pair of the field.
inline int phys_bounds_meet(const CollBikeBounds *a, const CollBikeBounds *b)
{
    if (!a->valid || !b->valid)
        return 0;
    double d[3] = {a->centre[0] - b->centre[0], a->centre[1] - b->centre[1],
                   a->centre[2] - b->centre[2]};
    double reach = a->radius + b->radius + a->sweep + b->sweep;
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < reach * reach;
}
// phys_collide_bikes with both spheres made beforehand (this tick, with
// the bodies where they are now): the same result, sooner.
int phys_collide_bikes_bounded(BikeObject *a, BikeObject *b, int online,
                               const CollBikeBounds *bounds_a, const CollBikeBounds *bounds_b);

// The offline pair pass spread over threads. coll_pairs_measure finds what
// phys_collide_bikes_bounded(a, b, 0, ...) would make (the contacts or
// penalty forces, the rim contacts standing in for a wheel's ground
// contact, the part bits) and keeps it in the list, touching neither bike
// nor the world; with both bikes' bounds placed, measures of any pairs
// may run at once. coll_pair_list_apply makes the list's pairs in the
// order measured and empties it, choosing each pair's joints or penalty
// forces from the bikes' contact stamps as it goes (the choice that
// depends on the pairs before it): the lists applied in the serial pass's
// pair order give that pass's world.
struct CollPairList;
CollPairList *coll_pair_list_create(void);
void coll_pair_list_free(CollPairList *list);
void coll_pair_list_clear(CollPairList *list);
void coll_pairs_measure(CollPairList *list, BikeObject *a, BikeObject *b,
                        const CollBikeBounds *bounds_a, const CollBikeBounds *bounds_b);
void coll_pair_list_apply(CollPairList *list);

// Ground contact of one wheel: 1 with the joint made (and rolling
// resistance applied), else 0 with the depth set to 0.
int coll_wheel_terrain_contact(const Terrain *terrain, WheelContact *wheel, float grip);

// Spheres in world space. 1 when they overlap.
int coll_sphere_sphere_contact(const CollisionSphere *a, dBodyID body_a,
                               const CollisionSphere *b, dBodyID body_b, int mode,
                               ContactRecord *record);
int coll_sphereset_vs_sphereset(ShapeInstance *a, dBodyID body_a, const float position_a[3],
                                const float rotation_a[9], ShapeInstance *b, dBodyID body_b,
                                const float position_b[3], const float rotation_b[9], int mode);
int coll_sphereset_vs_wheel(ShapeInstance *shape, dBodyID other, const float position[3],
                            const float rotation[9], WheelContact *wheel, int mode);
// With a body, one part-on-the-ground joint per touching sphere.
int coll_sphereset_vs_terrain(ShapeInstance *shape, dBodyID body, const float position[3],
                              const float rotation[9], const Terrain *terrain);
// One sphere on the ground; without a body only a test.
int coll_sphere_terrain_contact(const Terrain *terrain, const float centre[3], float radius,
                                float friction, dBodyID body);
// The same with friction mu along normal x direction and mu2 across it.
int coll_sphere_terrain_contact_dir(const Terrain *terrain, const float centre[3], float radius,
                                    float mu, float mu2, const float direction[3], dBodyID body);

// The collision shape of one of the bike's bodies (BIKE_BODY_*); any
// other number gives the rider's. May be null.
ShapeInstance *phys_bike_part_shape(const BikeObject *bike, int body);

// The spheres of an instance moved to world space from its template.
void coll_shape_to_world(ShapeInstance *shape, const float position[3], const float rotation[9]);
// One template sphere moved to world space (out may not be s).
void coll_sphere_to_world(const CollisionSphere *s, const float position[3],
                          const float rotation[9], CollisionSphere *out);

// Test hook: called with every contact just before its joint is created
// (the physics library cannot read contact joints back). Null by default.
struct CollContactNote {
    dBodyID body1, body2;     // as attached; null = the static world
    float position[3];
    float normal[3];
    float depth;
    float spring, damper;     // k and c
    dReal erp, cfm;           // as handed to the library
    float mu, mu2;
    int mode;                 // dContact surface mode
    float fdir1[3];           // with dContactFDir1
};
typedef void (*CollContactHook)(const CollContactNote *note);
// Installs the hook; null (the default) takes it off.
void coll_set_contact_hook(CollContactHook hook);
