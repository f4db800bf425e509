// Contact geometry against the height field: the cell walks that find
// where a wheel (a torus: ring radius R swept by a tube of radius r) or a
// collision sphere meets the ground, the per-triangle penetration tests and
// a few vector routines. Pure single-precision computation; nothing here
// allocates or touches the physics world beyond reading a wheel's pose.
//
// A result is a contact point, a normal and a depth; depth > 0 means
// touching. Walk results always carry a unit normal with y >= 0.
// Triangles are 9 floats (p0, p1, p2); their normal is
// (p1 - p0) x (p2 - p0).
#pragma once

#include <ode/ode.h>

struct CollisionSphere;
struct Terrain;

// One per wheel of a bike. body, axle and the two radii are set when the
// bike is created; the rest is rewritten by the collision pass each tick.
struct WheelContact {
    dBodyID body;
    float axle[3];          // in the wheel body's frame; (1, 0, 0)
    float ring_radius;      // R
    float tube_radius;      // r
    float point[3];         // world contact point of this tick
    float point_vel[3];     // wheel body's velocity at the point
    float normal[3];        // unit
    float depth;            // 0 = no ground contact this tick
    dJointFeedback feedback;
};

// Wheel centre O and world axle A (not normalised: the body-frame axle
// vector turned into world space) from the wheel body.
void coll_wheel_frame(const WheelContact *wheel, float centre[3], float axle[3]);

// Deepest contact over every triangle under the wheel; 1 and the contact,
// or 0 with the outputs untouched.
int coll_wheel_terrain_deepest_contact(const Terrain *terrain, const WheelContact *wheel,
                                       float point[3], float normal[3], float *depth);
// First contact found walking out from the cells under the centre, without
// the boundary search (cheap; used for dirt).
int coll_wheel_terrain_first_contact(const Terrain *terrain, const WheelContact *wheel,
                                     float point[3], float normal[3], float *depth);
// The same two walks for a torus given directly.
int coll_torus_terrain_deepest(const Terrain *terrain, const float centre[3], const float axle[3],
                               float ring_radius, float tube_radius,
                               float point[3], float normal[3], float *depth);
int coll_torus_terrain_first(const Terrain *terrain, const float centre[3], const float axle[3],
                             float ring_radius, float tube_radius,
                             float point[3], float normal[3], float *depth);

int coll_sphere_terrain_deepest(const Terrain *terrain, const float centre[3], float radius,
                                float point[3], float normal[3], float *depth);
// For many spheres over the same patch of ground: the highest ground
// sample at the corners of the cells their walks visit (+infinity when it
// cannot be relied on, -infinity for no sphere), and whether the walk of
// one of them must find nothing because its reach lies wholly above that.
float coll_ground_top(const Terrain *terrain, const CollisionSphere *spheres, int count);
int coll_sphere_clear_above(const float centre[3], float radius, float ground_top);

// Torus against one triangle: the depth (<= 0: no contact). The _b form
// reports 0 wherever the full test would fall back to the boundary search.
float coll_wheel_triangle_depth(float point[3], float normal[3], const float centre[3],
                                const float axle[3], float ring_radius, float tube_radius,
                                const float tri[9]);
float coll_wheel_triangle_depth_b(float point[3], float normal[3], const float centre[3],
                                  const float axle[3], float ring_radius, float tube_radius,
                                  const float tri[9]);
// Distance from the ring to the triangle's edges and vertices; sets the
// point and an (unnormalised) normal of the nearest feature.
float coll_wheel_triangle_edges(float point[3], float normal[3], const float centre[3],
                                const float axle[3], float ring_radius, float tube_radius,
                                const float tri[9], const float tri_normal[3]);

float coll_sphere_triangle_depth(float point[3], float normal[3], const float centre[3],
                                 float radius, const float tri[9]);

// Ring point nearest to p (for p on the axle line, a fixed probe direction).
void coll_rim_closest_point(float out[3], const float centre[3], const float axle[3],
                            float ring_radius, const float p[3]);
// |(p2 - p1) . d| / |d|
float coll_axial_distance(const float p1[3], const float d[3], const float p2[3]);
// Line l + d t against the plane through q with normal m: 1 and the
// crossing, or 0 and out = l when d . m is exactly 0.
int coll_ray_plane_intersect(float out[3], const float l[3], const float d[3],
                             const float q[3], const float m[3]);
// p becomes the ring point nearest to p moved by -x along d.
void coll_rim_point_offset(float p[3], const float d[3], const float centre[3],
                           const float axle[3], float ring_radius, float x);

// The walks' last step on the kept normal: a downward normal is turned
// horizontal (or straight up when it has almost no horizontal part), then
// the vector is normalised.
void coll_fix_normal(float normal[3]);
