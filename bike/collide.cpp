// The collision pass: ground, track-object and bike-to-bike contacts,
// the contact joints and penalty forces they become, and the crash rules
// of hard hits.

#include "bike/collide.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_pose.h"
#include "bike/contact_geom.h"
#include "bike/crash.h"
#include "bike/phys_world.h"
#include "bike/steering.h"
#include "core/shape.h"
#include "core/util.h"
#include "core/vec3.h"
#include "world/terrain.h"
#include "world/track_objects.h"
#include "world/track_state.h"

static CollContactHook contact_hook;

void coll_set_contact_hook(CollContactHook hook)
{
    contact_hook = hook;
}

static const float PENALTY_LIMIT = 1000.0f;       // lbf per sphere pair
static const float OBJECT_CRASH_SPEED2 = 400.0f;  // (20 ft/s)^2
static const float GROUND_CRASH_SPEED2 = 25.0f;   // (5 ft/s)^2
static const int MAX_SLOTS = 160;
static const double MAX_SWEEP = 2.0;              // ft a tick (256 ft/s)

// ---------------------------------------------------------------- vectors

static void point_velocity(dBodyID body, const float p[3], float out[3])
{
    if (!body) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    phys_vec_to_float(out, v);
}

static float speed2(dBodyID body)
{
    const dReal *v = dBodyGetLinearVel(body);
    return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

static void body_pose(dBodyID body, float position[3], float rotation[9])
{
    phys_vec_to_float(position, dBodyGetPosition(body));
    phys_rotation_to_float(rotation, dBodyGetRotation(body));
}

// ---------------------------------------------------------------- joints

// A contact joint held back by a deferred pass, with make_contact's
// arguments.
struct PendingContact {
    dBodyID body1, body2;
    float point[3], normal[3];
    float depth, k, c, mu;
    float fdir[3];
    int has_fdir, use_mu2;
    float mu2;
    dJointFeedback *feedback;
};

struct CollPending {
    std::vector<PendingContact> contacts;
    std::vector<int> objects;   // track objects touched this tick
    int left_world_slot;        // a bike that left the world, to be logged; -1
};

// Where make_contact puts its joints on a thread running a deferred pass.
static thread_local CollPending *pending_sink;

static void make_contact_now(dBodyID body1, dBodyID body2, const float point[3],
                             const float normal[3], float depth, float k, float c, float mu,
                             const float *fdir, int use_mu2, float mu2,
                             dJointFeedback *feedback);

// One contact joint in the per-step group. fdir may be null (the library
// picks the friction directions); mu2 is used only with fdir and
// use_mu2. In a deferred pass the joint waits in the pass's record.
static void make_contact(dBodyID body1, dBodyID body2, const float point[3],
                         const float normal[3], float depth, float k, float c, float mu,
                         const float *fdir, int use_mu2, float mu2, dJointFeedback *feedback)
{
    if (!pending_sink) {
        make_contact_now(body1, body2, point, normal, depth, k, c, mu, fdir, use_mu2, mu2,
                         feedback);
        return;
    }
    PendingContact p;
    p.body1 = body1;
    p.body2 = body2;
    copy3(p.point, point);
    copy3(p.normal, normal);
    p.depth = depth;
    p.k = k;
    p.c = c;
    p.mu = mu;
    p.has_fdir = fdir != nullptr;
    if (fdir)
        copy3(p.fdir, fdir);
    else
        p.fdir[0] = p.fdir[1] = p.fdir[2] = 0.0f;
    p.use_mu2 = use_mu2;
    p.mu2 = mu2;
    p.feedback = feedback;
    pending_sink->contacts.push_back(p);
}

static void make_contact_now(dBodyID body1, dBodyID body2, const float point[3],
                             const float normal[3], float depth, float k, float c, float mu,
                             const float *fdir, int use_mu2, float mu2,
                             dJointFeedback *feedback)
{
    dContact contact;
    memset(&contact, 0, sizeof contact);
    int mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
    if (fdir) {
        mode |= dContactFDir1;
        if (use_mu2)
            mode |= dContactMu2;
    }
    dReal h = (dReal)TICK_SECONDS;
    dReal hk = h * (dReal)k;
    contact.surface.mode = mode;
    contact.surface.mu = mu;
    contact.surface.mu2 = (mode & dContactMu2) ? mu2 : 0;
    contact.surface.soft_erp = hk / (hk + (dReal)c);
    contact.surface.soft_cfm = 1 / (hk + (dReal)c);
    for (int i = 0; i < 3; i++) {
        contact.geom.pos[i] = point[i];
        contact.geom.normal[i] = normal[i];
        contact.fdir1[i] = fdir ? fdir[i] : 0.0f;
    }
    contact.geom.depth = depth;
    // A contact ahead of its touch (only the bike pairs make them) has the
    // gap as a negative depth: the bodies may close by the gap in the step
    // and no further.
    if (depth < 0.0f) {
        contact.surface.mode |= dContactMotionN;
        contact.surface.motionN = (dReal)depth / h;
    }

    PhysJointMaking making;
    if (contact_hook) {
        CollContactNote note;
        memset(&note, 0, sizeof note);
        note.body1 = body1;
        note.body2 = body2;
        copy3(note.position, point);
        copy3(note.normal, normal);
        note.depth = depth;
        note.spring = k;
        note.damper = c;
        note.erp = contact.surface.soft_erp;
        note.cfm = contact.surface.soft_cfm;
        note.mu = mu;
        note.mu2 = (float)contact.surface.mu2;
        note.mode = contact.surface.mode;
        if (fdir)
            copy3(note.fdir1, fdir);
        contact_hook(&note);
    }

    dJointID joint = dJointCreateContact(phys_world, phys_contact_group, &contact);
    dJointAttach(joint, body1, body2);
    if (feedback)
        dJointSetFeedback(joint, feedback);
}

// ---------------------------------------------------------------- wheels

// Friction of a tile at sliding speed v, interpolated in squared speed
// between the tile's points (a speed of 0 ends the list).
static float tile_friction(const Terrain *terrain, int tile, float v2)
{
    const float *mu = terrain->friction_mu[tile];
    const float *s = terrain->friction_speed[tile];
    int i = 0;
    while (i < TERRAIN_TILE_POINTS && s[i] != 0.0f && !(v2 < s[i] * s[i]))
        i++;
    if (i == 0)
        return mu[0];
    if (i == TERRAIN_TILE_POINTS || s[i] == 0.0f)
        return mu[i - 1];
    float lo = s[i - 1] * s[i - 1];
    float t = phys_clamp((v2 - lo) / (s[i] * s[i] - lo), 0.0f, 1.0f);
    return mu[i - 1] + t * (mu[i] - mu[i - 1]);
}

// Rolling resistance (at zero and at one tube radius of penetration) at
// speed s, interpolated linearly in speed.
static void tile_rolling(const Terrain *terrain, int tile, float s, float *a, float *b)
{
    const float(*ab)[2] = terrain->roll_resist[tile];
    const float *sp = terrain->roll_speed[tile];
    int i = 0;
    while (i < TERRAIN_TILE_POINTS && sp[i] != 0.0f && !(s < sp[i]))
        i++;
    if (i == 0) {
        *a = ab[0][0];
        *b = ab[0][1];
        return;
    }
    if (i == TERRAIN_TILE_POINTS || sp[i] == 0.0f) {
        *a = ab[i - 1][0];
        *b = ab[i - 1][1];
        return;
    }
    float f = phys_clamp((s - sp[i - 1]) / (sp[i] - sp[i - 1]), 0.0f, 1.0f);
    *a = ab[i - 1][0] + f * (ab[i][0] - ab[i - 1][0]);
    *b = ab[i - 1][1] + f * (ab[i][1] - ab[i - 1][1]);
}

int coll_wheel_terrain_contact(const Terrain *terrain, WheelContact *wheel, float grip)
{
    float point[3], normal[3], depth;
    if (!terrain || !terrain->heights ||
        !coll_wheel_terrain_deepest_contact(terrain, wheel, point, normal, &depth)) {
        wheel->depth = 0.0f;
        return 0;
    }
    dBodyID body = wheel->body;
    float vel[3];
    point_velocity(body, point, vel);
    copy3(wheel->point, point);
    copy3(wheel->point_vel, vel);
    copy3(wheel->normal, normal);
    wheel->depth = depth;

    int tile = terrain_tile_at(terrain, point[0], point[2]);
    float mu = tile_friction(terrain, tile, dot3(vel, vel)) * grip;

    float m = depth / wheel->tube_radius;
    if (!(m < 1.0f))
        m = 1.0f;
    float m3 = m * m * m;
    float k = 1000.0f + 24000.0f * m3;
    float c = 200.0f + 2300.0f * m3;

    // First friction direction: across the sliding velocity, or along the
    // ground in the wheel plane when the tyre hardly slides.
    float fdir[3];
    cross3(fdir, normal, vel);
    if (dot3(fdir, fdir) < 1.0f / 1024.0f) {
        dVector3 axle;
        dBodyVectorToWorld(body, wheel->axle[0], wheel->axle[1], wheel->axle[2], axle);
        float a[3];
        phys_vec_to_float(a, axle);
        cross3(fdir, normal, a);
    }
    float f2 = dot3(fdir, fdir);
    const float *fdir_used = nullptr;
    if (f2 > 0.0f) {
        float len = std::sqrt(f2);
        for (int i = 0; i < 3; i++)
            fdir[i] /= len;
        fdir_used = fdir;
    }
    make_contact(body, nullptr, point, normal, depth, k, c, mu, fdir_used, 0, 0.0f,
                 &wheel->feedback);

    // Rolling resistance against the wheel's motion along the ground.
    float v[3];
    phys_vec_to_float(v, dBodyGetLinearVel(body));
    float vn = dot3(v, normal);
    float t[3] = {v[0] - vn * normal[0], v[1] - vn * normal[1], v[2] - vn * normal[2]};
    float s = std::sqrt(dot3(t, t));
    float ra, rb;
    tile_rolling(terrain, tile, s, &ra, &rb);
    if (s > 1.0f)
        for (int i = 0; i < 3; i++)
            t[i] /= s;
    float f = -(ra + (rb - ra) * m);
    dBodyAddForce(body, t[0] * f, t[1] * f, t[2] * f);
    return 1;
}

// ---------------------------------------------------------------- spheres

static inline float smaller(float a, float b)
{
    return b < a ? b : a;
}

// Where two spheres overlap and what a contact between them does: made
// from the spheres and the bodies' velocities alone, so that it can be
// found first and made later.
struct SphereHit {
    dBodyID body_a, body_b;
    float point[3], normal[3];   // normal from a towards b
    float depth;
    float va[3], vb[3];          // the bodies' velocities at the point
    float k, c, mu;              // the smaller spring, damper and friction
};

// The bodies of a hit with its point set: their velocities there and the
// smaller spring, damper and friction of the two spheres.
static void sphere_hit_bodies(const CollisionSphere *a, dBodyID body_a,
                              const CollisionSphere *b, dBodyID body_b, SphereHit *hit)
{
    hit->body_a = body_a;
    hit->body_b = body_b;
    point_velocity(body_a, hit->point, hit->va);
    point_velocity(body_b, hit->point, hit->vb);
    hit->k = smaller(a->spring, b->spring);
    hit->c = smaller(a->damper, b->damper);
    hit->mu = smaller(a->friction, b->friction);
}

// How far apart two spheres of a bike pair being measured on this thread
// may lie and still meet within the tick: the two bikes' sweeps. 0 outside
// a pair measure.
static thread_local float pair_look;

// Two spheres of bodies closing at their centres faster than the gap
// between them in a tick, along the unit normal from a to b.
static int closing_within_tick(const CollisionSphere *a, dBodyID body_a,
                               const CollisionSphere *b, dBodyID body_b, const float normal[3],
                               float gap)
{
    float ca[3] = {a->x, a->y, a->z}, cb[3] = {b->x, b->y, b->z};
    float va[3], vb[3];
    point_velocity(body_a, ca, va);
    point_velocity(body_b, cb, vb);
    float closing = (va[0] - vb[0]) * normal[0] + (va[1] - vb[1]) * normal[1] +
                    (va[2] - vb[2]) * normal[2];
    return closing * (float)TICK_SECONDS > gap;
}

// Overlap of two spheres with at least one body: 1 and the hit; 0 apart.
// In a pair measure, spheres apart by less than pair_look that close by
// more than the gap in the tick also hit, with the gap as a negative
// depth.
static int sphere_hit(const CollisionSphere *a, dBodyID body_a, const CollisionSphere *b,
                      dBodyID body_b, SphereHit *hit)
{
    float ca[3] = {a->x, a->y, a->z};
    float d[3] = {b->x - a->x, b->y - a->y, b->z - a->z};
    float reach = a->radius + b->radius;
    float d2 = dot3(d, d);
    int ahead = !(d2 < reach * reach);   // also NaN
    if (ahead) {
        float far = reach + pair_look;
        if (!(pair_look > 0.0f) || !(d2 < far * far))
            return 0;
    }
    float len = std::sqrt(d2);
    float depth = reach - len;
    if (len > 0.0f) {
        for (int i = 0; i < 3; i++)
            hit->normal[i] = d[i] / len;
    } else {
        // Concentric spheres: no direction between them; push apart
        // vertically.
        hit->normal[0] = 0.0f;
        hit->normal[1] = 1.0f;
        hit->normal[2] = 0.0f;
    }
    if (ahead && !(len > 0.0f && closing_within_tick(a, body_a, b, body_b, hit->normal, -depth)))
        return 0;
    float along = a->radius - depth * 0.5f;
    for (int i = 0; i < 3; i++)
        hit->point[i] = ca[i] + hit->normal[i] * along;
    hit->depth = depth;
    sphere_hit_bodies(a, body_a, b, body_b, hit);
    return 1;
}

// The contact of a hit: a joint attached to (body b, body a), or a
// penalty contact: the push of a spring and damper along the normal, +f on
// b and -f on a, with no friction.
//
// A penalty contact is made as a frictionless soft contact joint with the
// spheres' spring and damper, which the world step solves with the bodies
// as they move: the same spring and damper applied as forces through one
// explicit step would be far too stiff for a bike's light parts (a wheel
// would swing past rest further every tick, held only by the force's
// limit). The spring's part of the push stays within the limit: the depth
// handed to the joint is at most the limit over the spring. A disabled
// body takes no push: the joint holds only the other against the world.
static void sphere_hit_make(const SphereHit *h, int mode)
{
    if (mode == COLL_MODE_JOINT) {
        make_contact(h->body_b, h->body_a, h->point, h->normal, h->depth, h->k, h->c, h->mu,
                     nullptr, 0, 0.0f, nullptr);
        return;
    }
    dBodyID b = h->body_b && dBodyIsEnabled(h->body_b) ? h->body_b : nullptr;
    dBodyID a = h->body_a && dBodyIsEnabled(h->body_a) ? h->body_a : nullptr;
    if (!a && !b)
        return;
    float depth = h->depth;
    if (h->k > 0.0f && depth * h->k > PENALTY_LIMIT)
        depth = PENALTY_LIMIT / h->k;
    make_contact(b, a, h->point, h->normal, depth, h->k, h->c, 0.0f, nullptr, 0, 0.0f, nullptr);
}

// What a pair measure keeps: the hits its sphere tests make and the rim
// contacts that may stand in for a wheel's ground contact, in the order
// the tests make them.
struct PairEvent {
    SphereHit hit;            // a contact or penalty pair (rim == 0)
    WheelContact *wheel;      // a rim stand-in for this wheel, else null
    ContactRecord rim;
};

struct PairRecord {
    BikeObject *a, *b;
    int hits, parts_a;
    size_t first, count;      // its events
};

struct CollPairList {
    std::vector<PairRecord> pairs;
    std::vector<PairEvent> events;
};

// Where the sphere tests put their hits on a thread measuring a pair.
static thread_local CollPairList *pair_sink;

// A found hit: its record, when given, then its contact (or its event on a
// thread measuring a pair) unless only testing. Result 1.
static int sphere_hit_keep(const SphereHit *h, int mode, ContactRecord *record)
{
    const SphereHit &hit = *h;
    if (record) {
        copy3(record->point, hit.point);
        copy3(record->point_vel, hit.va);
        copy3(record->normal, hit.normal);
        record->depth = hit.depth;
        memset(&record->feedback, 0, sizeof record->feedback);
    }
    if (mode == COLL_MODE_TEST)
        return 1;
    if (pair_sink) {
        PairEvent e;
        e.hit = hit;
        e.wheel = nullptr;
        pair_sink->events.push_back(e);
        return 1;
    }
    sphere_hit_make(&hit, mode);
    return 1;
}

int coll_sphere_sphere_contact(const CollisionSphere *a, dBodyID body_a,
                               const CollisionSphere *b, dBodyID body_b, int mode,
                               ContactRecord *record)
{
    if (!body_a && !body_b) {
        float d[3] = {b->x - a->x, b->y - a->y, b->z - a->z};
        float reach = a->radius + b->radius;
        return dot3(d, d) < reach * reach;
    }
    SphereHit hit;
    if (!sphere_hit(a, body_a, b, body_b, &hit))
        return 0;
    return sphere_hit_keep(&hit, mode, record);
}

void coll_sphere_to_world(const CollisionSphere *s, const float position[3],
                          const float rotation[9], CollisionSphere *out)
{
    const float *r = rotation;
    *out = *s;
    out->x = r[0] * s->x + r[1] * s->y + r[2] * s->z + position[0];
    out->y = r[3] * s->x + r[4] * s->y + r[5] * s->z + position[1];
    out->z = r[6] * s->x + r[7] * s->y + r[8] * s->z + position[2];
}

void coll_shape_to_world(ShapeInstance *shape, const float position[3], const float rotation[9])
{
    const ShapeTemplate *tpl = shape->shape_template;
    if (!tpl)
        return;
    int n = shape->sphere_count < tpl->sphere_count ? shape->sphere_count : tpl->sphere_count;
    for (int i = 0; i < n; i++)
        coll_sphere_to_world(&tpl->spheres[i], position, rotation, &shape->spheres[i]);
}

// Spheres usable this tick: those the template still backs.
static int sphere_count(const ShapeInstance *shape)
{
    const ShapeTemplate *tpl = shape->shape_template;
    if (!tpl)
        return 0;
    return shape->sphere_count < tpl->sphere_count ? shape->sphere_count : tpl->sphere_count;
}

static int positions_apart(const float a[3], const float b[3], float reach)
{
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return !(dot3(d, d) < reach * reach);   // NaN counts as apart
}

// The spheres of b (in world space) that some sphere of a (in world space)
// may reach, ascending. A sphere of b farther along one axis from the box
// of a's centres than its radius, a's largest radius and a margin for
// rounding is farther than the sum of the radii from every sphere of a,
// and the sphere test (its coordinate differences rounded no closer than
// the exact ones) finds nothing there. With anything not finite or a
// negative radius in a, every sphere is kept, and so is a sphere of b that
// is not a number or has a negative radius.
static void sphere_box_make(const ShapeInstance *a, int na, CollSphereBox *box)
{
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    float largest = -INFINITY;
    int finite = na > 0;
    for (int i = 0; i < na; i++) {
        const CollisionSphere *s = &a->spheres[i];
        const float c[3] = {s->x, s->y, s->z};
        for (int k = 0; k < 3; k++) {
            finite &= std::isfinite(c[k]);
            lo[k] = c[k] < lo[k] ? c[k] : lo[k];
            hi[k] = c[k] > hi[k] ? c[k] : hi[k];
        }
        finite &= std::isfinite(s->radius) && s->radius >= 0.0f;
        largest = s->radius > largest ? s->radius : largest;
    }
    float slack = 0.05f;
    for (int k = 0; k < 3; k++)
        slack += 1e-5f * (std::fabs(lo[k]) + std::fabs(hi[k]));
    slack += 1e-5f * std::fabs(largest);
    for (int k = 0; k < 3; k++) {
        box->lo[k] = lo[k];
        box->hi[k] = hi[k];
    }
    box->largest = largest;
    box->slack = slack;
    box->finite = finite;
    box->made = 1;
}

// The spheres of b (in world space) that some sphere of a (in world space)
// may reach, ascending. A sphere of b farther along one axis from the box
// of a's centres than its radius, a's largest radius and a margin for
// rounding is farther than the sum of the radii from every sphere of a,
// and the sphere test (its coordinate differences rounded no closer than
// the exact ones) finds nothing there. With anything not finite or a
// negative radius in a, every sphere is kept, and so is a sphere of b that
// is not a number or has a negative radius. a_box, when made, is a's box
// made already (a unmoved since).
static const std::vector<int> &spheres_in_reach(const ShapeInstance *a, int na,
                                                const ShapeInstance *b, int nb,
                                                const CollSphereBox *a_box)
{
    static thread_local std::vector<int> kept;
    kept.clear();
    CollSphereBox made;
    if (!a_box || !a_box->made) {
        sphere_box_make(a, na, &made);
        a_box = &made;
    }
    const float *lo = a_box->lo, *hi = a_box->hi;
    float largest = a_box->largest, slack = a_box->slack;
    int finite = a_box->finite;
    for (int j = 0; j < nb; j++) {
        const CollisionSphere *s = &b->spheres[j];
        if (finite && s->radius >= 0.0f) {
            float m = s->radius + largest + slack + 1e-5f * std::fabs(s->radius) + pair_look;
            if (s->x < lo[0] - m || s->x > hi[0] + m || s->y < lo[1] - m || s->y > hi[1] + m ||
                s->z < lo[2] - m || s->z > hi[2] + m)
                continue;
        }
        kept.push_back(j);
    }
    return kept;
}

// The sphere pairs of two shapes already in world space, a's spheres in
// turn against b's, so that the contacts are made in that order.
static int spheres_vs_spheres(ShapeInstance *a, dBodyID body_a, ShapeInstance *b,
                              dBodyID body_b, int mode, const CollSphereBox *a_box)
{
    int na = sphere_count(a), nb = sphere_count(b);
    const std::vector<int> &near_b = spheres_in_reach(a, na, b, nb, a_box);
    int hit = 0;
    for (int i = 0; i < na; i++)
        for (int j : near_b)
            hit |= coll_sphere_sphere_contact(&a->spheres[i], body_a, &b->spheres[j], body_b,
                                              mode, nullptr);
    return hit;
}

// A wheel's own shape, its spheres round the ring, with the wheel's frame
// of this tick.
struct WheelRing {
    const WheelContact *wheel;
    const float *centre, *axle;
};
static int spheres_vs_ring(ShapeInstance *a, dBodyID body_a, ShapeInstance *b, dBodyID body_b,
                           int mode, const WheelRing *ring, const CollSphereBox *a_box);

// coll_sphereset_vs_sphereset where b may already be in world space at
// its pose (*b_ready, set once it is). With a ring, b is that wheel's
// shape.
static int sphereset_pair(ShapeInstance *a, dBodyID body_a, const float position_a[3],
                          const float rotation_a[9], int a_ready, ShapeInstance *b,
                          dBodyID body_b, const float position_b[3], const float rotation_b[9],
                          int mode, int *b_ready, const WheelRing *ring = nullptr,
                          const CollSphereBox *a_box = nullptr)
{
    if (!a || !b)
        return 0;
    if (positions_apart(position_a, position_b,
                        a->bounding_radius + b->bounding_radius + pair_look))
        return 0;
    // The same shape (or one sphere store) on both sides: b's pose wins,
    // as a's conversion comes first.
    int shared = a == b || a->spheres == b->spheres;
    if (shared || !a_ready)
        coll_shape_to_world(a, position_a, rotation_a);
    if (shared || !*b_ready)
        coll_shape_to_world(b, position_b, rotation_b);
    *b_ready = 1;
    // a's box holds only while a stays where it was placed.
    if (shared || !a_ready)
        a_box = nullptr;
    if (ring)
        return spheres_vs_ring(a, body_a, b, body_b, mode, ring, a_box);
    return spheres_vs_spheres(a, body_a, b, body_b, mode, a_box);
}

int coll_sphereset_vs_sphereset(ShapeInstance *a, dBodyID body_a, const float position_a[3],
                                const float rotation_a[9], ShapeInstance *b, dBodyID body_b,
                                const float position_b[3], const float rotation_b[9], int mode)
{
    int b_ready = 0;
    return sphereset_pair(a, body_a, position_a, rotation_a, 0, b, body_b, position_b,
                          rotation_b, mode, &b_ready);
}

static void rim_stands_in(WheelContact *wheel, const ContactRecord *rim)
{
    if (wheel->depth != 0.0f)
        return;
    copy3(wheel->point, rim->point);
    copy3(wheel->point_vel, rim->point_vel);
    copy3(wheel->normal, rim->normal);
    wheel->depth = rim->depth;
    wheel->feedback = rim->feedback;
}

// Where a sphere lies against the wheel's disc: its offset along the unit
// axle (out) and whether its centre is inside the ring, within reach of the
// wheel's plane. 0 when the axle is no direction.
static int disc_place(const CollisionSphere *rim, const CollisionSphere *s, const float centre[3],
                      const float axle[3], float ring_radius, float unit[3], float *along)
{
    float len = sqrtf(dot3(axle, axle));
    if (!(len > 0.0f) || !std::isfinite(len))
        return 0;
    for (int i = 0; i < 3; i++)
        unit[i] = axle[i] / len;
    float p[3] = {s->x, s->y, s->z}, off[3];
    sub3(off, p, centre);
    *along = dot3(off, unit);
    madd3(off, off, unit, -*along);
    return dot3(off, off) < ring_radius * ring_radius && std::fabs(*along) < rim->radius + s->radius;
}

// A sphere whose centre has got inside the ring, within reach of the
// wheel's plane: the nearest ring point would pull it further in, towards
// the axle, and hold two bikes together like chain links. The wheel is
// solid there: the sphere is pushed out along the axle on the given side
// (sign +1 or -1), from the point of the disc's face (a tube radius out)
// over the centre, with the rim sphere's spring, damper and friction. 0
// (the rim contact rules) for any other sphere.
static int disc_hit(const CollisionSphere *rim, dBodyID wheel_body, const CollisionSphere *s,
                    dBodyID other, const float centre[3], const float axle[3],
                    float ring_radius, float sign, SphereHit *hit)
{
    float unit[3], along;
    if (!disc_place(rim, s, centre, axle, ring_radius, unit, &along))
        return 0;
    float p[3] = {s->x, s->y, s->z};
    float side = along * sign;  // negative for a sphere pushed through the plane
    for (int i = 0; i < 3; i++)
        hit->normal[i] = unit[i] * sign;
    hit->depth = rim->radius + s->radius - side;
    madd3(hit->point, p, hit->normal, rim->radius - side);
    sphere_hit_bodies(rim, wheel_body, s, other, hit);
    return 1;
}

// The side of the disc every sphere of a shape inside the ring is pushed
// to: the side its spheres there lie on the more (+axle when even). A row
// of spheres that has got through the spokes is pushed out of the wheel
// whole; pushing each sphere out its own side would clamp the wheel
// between them.
static float disc_side(const ShapeInstance *shape, const CollisionSphere *rim,
                       const float centre[3], const float axle[3], float ring_radius)
{
    float sum = 0.0f, unit[3], along;
    int n = sphere_count(shape);
    for (int i = 0; i < n; i++)
        if (disc_place(rim, &shape->spheres[i], centre, axle, ring_radius, unit, &along))
            sum += along;
    return sum < 0.0f ? -1.0f : 1.0f;
}

// The rim as the wheel tests see it: a sphere of the tube's radius,
// friction 1, spring 25000 and damper 2500, its centre set per test.
static CollisionSphere rim_sphere(const WheelContact *wheel)
{
    CollisionSphere rim;
    memset(&rim, 0, sizeof rim);
    rim.radius = wheel->tube_radius;
    rim.friction = 1.0f;
    rim.spring = 25000.0f;
    rim.damper = 2500.0f;
    return rim;
}

// The spheres of a (in world space) against the spheres of a wheel's own
// shape b round its ring. A sphere of a whose centre has got inside the
// ring, within reach of the wheel's plane, would be pulled towards the
// axle by the ring's spheres: it gets the push-out along the axle that the
// wheel's rim gives it instead, to the side a's spheres there lie on the
// more; every other sphere meets b's spheres as two shapes' spheres meet.
static int spheres_vs_ring(ShapeInstance *a, dBodyID body_a, ShapeInstance *b, dBodyID body_b,
                           int mode, const WheelRing *ring, const CollSphereBox *a_box)
{
    int na = sphere_count(a), nb = sphere_count(b);
    const std::vector<int> &near_b = spheres_in_reach(a, na, b, nb, a_box);
    CollisionSphere rim = rim_sphere(ring->wheel);
    float R = ring->wheel->ring_radius;
    float side = disc_side(a, &rim, ring->centre, ring->axle, R);
    int hit = 0;
    for (int i = 0; i < na; i++) {
        const CollisionSphere *s = &a->spheres[i];
        SphereHit disc;
        if (disc_hit(&rim, body_b, s, body_a, ring->centre, ring->axle, R, side, &disc)) {
            hit |= sphere_hit_keep(&disc, mode, nullptr);
            continue;
        }
        for (int j : near_b)
            hit |= coll_sphere_sphere_contact(s, body_a, &b->spheres[j], body_b, mode, nullptr);
    }
    return hit;
}

// coll_sphereset_vs_wheel with the wheel's frame already made.
static int sphereset_vs_wheel_at(ShapeInstance *shape, dBodyID other, const float position[3],
                                 const float rotation[9], WheelContact *wheel, int mode,
                                 const float centre[3], const float axle[3], int *shape_ready)
{
    float reach = wheel->tube_radius + wheel->ring_radius + shape->bounding_radius + pair_look;
    if (positions_apart(centre, position, reach))
        return 0;
    if (!*shape_ready)
        coll_shape_to_world(shape, position, rotation);
    *shape_ready = 1;

    CollisionSphere rim = rim_sphere(wheel);

    ContactRecord best;
    memset(&best, 0, sizeof best);
    int hit = 0;
    int n = sphere_count(shape);
    float side = disc_side(shape, &rim, centre, axle, wheel->ring_radius);
    for (int i = 0; i < n; i++) {
        const CollisionSphere *s = &shape->spheres[i];
        ContactRecord record;
        memset(&record, 0, sizeof record);
        SphereHit disc;
        int touch;
        if (disc_hit(&rim, wheel->body, s, other, centre, axle, wheel->ring_radius, side, &disc)) {
            // With no body on either side only a test, as for two spheres.
            touch = !wheel->body && !other ? 1 : sphere_hit_keep(&disc, mode, &record);
        } else {
            float p[3] = {s->x, s->y, s->z}, ring[3];
            coll_rim_closest_point(ring, centre, axle, wheel->ring_radius, p);
            rim.x = ring[0];
            rim.y = ring[1];
            rim.z = ring[2];
            touch = coll_sphere_sphere_contact(&rim, wheel->body, s, other, mode, &record);
        }
        if (touch) {
            hit = 1;
            if (record.depth > best.depth)
                best = record;
        }
    }
    // A rim contact stands in for the ground contact only when there is
    // none this tick (decided when a measured pair is made).
    if (best.depth > 0.0f && pair_sink) {
        PairEvent e;
        memset(&e.hit, 0, sizeof e.hit);
        e.wheel = wheel;
        e.rim = best;
        pair_sink->events.push_back(e);
    } else if (best.depth > 0.0f) {
        rim_stands_in(wheel, &best);
    }
    return hit;
}

int coll_sphereset_vs_wheel(ShapeInstance *shape, dBodyID other, const float position[3],
                            const float rotation[9], WheelContact *wheel, int mode)
{
    if (!shape)
        return 0;
    float centre[3], axle[3];
    coll_wheel_frame(wheel, centre, axle);
    int shape_ready = 0;
    return sphereset_vs_wheel_at(shape, other, position, rotation, wheel, mode, centre, axle,
                                 &shape_ready);
}

static const float PART_SPRING = 2500.0f;
static const float PART_DAMPER = 250.0f;

// coll_sphereset_vs_terrain with the shape in world space already.
static int sphereset_on_ground(ShapeInstance *shape, dBodyID body, const Terrain *terrain)
{
    int hit = 0;
    int n = sphere_count(shape);
    // Spheres high above the ground under the shape are passed over.
    float top = coll_ground_top(terrain, shape->spheres, n);
    for (int i = 0; i < n; i++) {
        const CollisionSphere *s = &shape->spheres[i];
        float centre[3] = {s->x, s->y, s->z};
        float point[3], normal[3], depth;
        if (coll_sphere_clear_above(centre, s->radius, top) ||
            !coll_sphere_terrain_deepest(terrain, centre, s->radius, point, normal, &depth))
            continue;
        hit = 1;
        if (body)
            make_contact(body, nullptr, point, normal, depth, PART_SPRING, PART_DAMPER,
                         s->friction, nullptr, 0, 0.0f, nullptr);
    }
    return hit;
}

int coll_sphereset_vs_terrain(ShapeInstance *shape, dBodyID body, const float position[3],
                              const float rotation[9], const Terrain *terrain)
{
    if (!shape || !terrain || !terrain->heights)
        return 0;
    coll_shape_to_world(shape, position, rotation);
    return sphereset_on_ground(shape, body, terrain);
}

int coll_sphere_terrain_contact(const Terrain *terrain, const float centre[3], float radius,
                                float friction, dBodyID body)
{
    float point[3], normal[3], depth;
    if (!terrain || !terrain->heights ||
        !coll_sphere_terrain_deepest(terrain, centre, radius, point, normal, &depth))
        return 0;
    if (body)
        make_contact(body, nullptr, point, normal, depth, PART_SPRING, PART_DAMPER, friction,
                     nullptr, 0, 0.0f, nullptr);
    return 1;
}

int coll_sphere_terrain_contact_dir(const Terrain *terrain, const float centre[3], float radius,
                                    float mu, float mu2, const float direction[3], dBodyID body)
{
    float point[3], normal[3], depth;
    if (!terrain || !terrain->heights ||
        !coll_sphere_terrain_deepest(terrain, centre, radius, point, normal, &depth))
        return 0;
    if (!body)
        return 1;
    float fdir[3];
    cross3(fdir, normal, direction);
    float f2 = dot3(fdir, fdir);
    if (f2 > 0.0f && std::isfinite(f2)) {
        float len = std::sqrt(f2);
        for (int i = 0; i < 3; i++)
            fdir[i] /= len;
        make_contact(body, nullptr, point, normal, depth, PART_SPRING, PART_DAMPER, mu, fdir, 1,
                     mu2, nullptr);
    } else {
        make_contact(body, nullptr, point, normal, depth, PART_SPRING, PART_DAMPER, mu, nullptr,
                     0, 0.0f, nullptr);
    }
    return 1;
}

// ---------------------------------------------------------------- bikes

// A bike whose simulation blew up has bodies off at infinity or NaN; the
// cell walks and the contact joints must never see them. Logged once per
// rider slot until the bike is whole again.
static bool nonfinite_logged[MAX_SLOTS + 1];

// Every body within float range (finite and far below FLT_MAX), so that
// its position converts to float and to cell indices safely.
static int bike_is_finite(const BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        for (int k = 0; k < 3; k++)
            if (!(std::fabs(p[k]) < 1e30))
                return 0;
    }
    return 1;
}

static void log_left_world(int slot)
{
    qwil_log("Bike in slot %d has left the world (position not finite); "
             "its collisions are skipped\n", slot);
}

static int bike_pass_allowed(BikeObject *bike)
{
    int slot = bike->slot >= 0 && bike->slot < MAX_SLOTS ? bike->slot : MAX_SLOTS;
    if (bike_is_finite(bike)) {
        nonfinite_logged[slot] = false;
        return 1;
    }
    if (!nonfinite_logged[slot]) {
        nonfinite_logged[slot] = true;
        if (pending_sink)
            pending_sink->left_world_slot = bike->slot;
        else
            log_left_world(bike->slot);
    }
    bike->front_contact.depth = 0.0f;
    bike->rear_contact.depth = 0.0f;
    return 0;
}

static int rider_upside_down(const BikeObject *bike)
{
    // World y of the rider body's up axis.
    return dBodyGetRotation(bike->bodies[BIKE_BODY_RIDER])[5] < 0;
}

ShapeInstance *phys_bike_part_shape(const BikeObject *bike, int body)
{
    switch (body) {
    case BIKE_BODY_FRAME: return bike->frame_shape;
    case BIKE_BODY_FRONT_WHEEL: return bike->front_wheel_shape;
    case BIKE_BODY_REAR_WHEEL: return bike->rear_wheel_shape;
    case BIKE_BODY_FORK_UPPER: return bike->fork_upper_shape;
    case BIKE_BODY_FORK_LOWER: return bike->fork_lower_shape;
    case BIKE_BODY_SWINGARM: return bike->swingarm_shape;
    default: return bike->rider_shape;
    }
}

static int part_bit(int body)
{
    switch (body) {
    case BIKE_BODY_FRAME: return COLL_PART_FRAME;
    case BIKE_BODY_FRONT_WHEEL: return COLL_PART_FRONT_WHEEL;
    case BIKE_BODY_REAR_WHEEL: return COLL_PART_REAR_WHEEL;
    case BIKE_BODY_FORK_UPPER: return COLL_PART_FORK_UPPER;
    case BIKE_BODY_FORK_LOWER: return COLL_PART_FORK_LOWER;
    case BIKE_BODY_SWINGARM: return COLL_PART_SWINGARM;
    default: return COLL_PART_RIDER;
    }
}

// The ground pass of one bike; its shapes in world space at the poses in
// placed when that is given.
static int collide_terrain(BikeObject *bike, const CollBikeBounds *placed)
{
    const Terrain *terrain = track_world.active_terrain;
    float grip = 1.0f;
    if (bike->flags & BIKE_FLAG_ARCADE) {
        float lean = phys_lean_angle(bike->bodies[BIKE_BODY_FRAME]);
        grip = 1.0f - 0.375f * phys_clamp(4.0f * std::fabs(lean) / (float)M_PI, 0.0f, 1.0f);
    }
    int touched = coll_wheel_terrain_contact(terrain, &bike->front_contact, grip);
    touched |= coll_wheel_terrain_contact(terrain, &bike->rear_contact, grip);

    static const int parts[] = {BIKE_BODY_FRAME, BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER,
                                BIKE_BODY_SWINGARM, BIKE_BODY_RIDER};
    int part_contact = 0;
    for (int body : parts) {
        ShapeInstance *shape = phys_bike_part_shape(bike, body);
        if (!shape)
            continue;
        dBodyID b = bike->bodies[body];
        int touched_ground;
        if (placed) {
            touched_ground = terrain && terrain->heights && sphereset_on_ground(shape, b, terrain);
        } else {
            float position[3], rotation[9];
            body_pose(b, position, rotation);
            touched_ground = coll_sphereset_vs_terrain(shape, b, position, rotation, terrain);
        }
        if (!touched_ground)
            continue;
        touched = 1;
        if (body == BIKE_BODY_FRAME)
            continue;
        part_contact = 1;
        if (body == BIKE_BODY_RIDER && rider_upside_down(bike) &&
            speed2(bike->bodies[BIKE_BODY_RIDER]) > GROUND_CRASH_SPEED2 &&
            bike->crash_timer < 1 && bike->knock_timer >= 0.0f)
            phys_crash_start(bike);
    }
    if (part_contact && bike->down_mark == 0)
        bike->down_mark = 1;
    return touched;
}

int phys_collide_terrain(BikeObject *bike)
{
    if (!bike_pass_allowed(bike))
        return 0;
    return collide_terrain(bike, nullptr);
}

int phys_remote_collide(void)
{
    return 0;
}

static_assert((int)COLL_BIKE_BODIES == (int)BIKE_BODY_COUNT, "one pose for each body");

// B's part shape at its body against the given shape; the body's pose is
// taken from posed when it holds B's poses of this tick.
static int parts_vs_shape(BikeObject *b, const CollBikeBounds *posed, int body,
                          ShapeInstance *shape, dBodyID other, const float position[3],
                          const float rotation[9], int mode, int *shape_ready,
                          const WheelRing *ring)
{
    ShapeInstance *own = phys_bike_part_shape(b, body);
    if (!own)
        return 0;
    dBodyID bb = b->bodies[body];
    float pose_p[3], pose_r[9];
    const float *p = pose_p, *r = pose_r;
    if (posed) {
        p = posed->pose[body].position;
        r = posed->pose[body].rotation;
    } else {
        body_pose(bb, pose_p, pose_r);
    }
    int placed = posed && posed->placed;
    return sphereset_pair(own, bb, p, r, placed, shape, other, position, rotation, mode,
                          shape_ready, ring, placed ? &posed->box[body] : nullptr)
               ? part_bit(body)
               : 0;
}

// One wheel of B against the shape, its frame from posed when given.
static int wheel_vs_shape(WheelContact *wheel, const CollBikeBounds *posed, int which,
                          ShapeInstance *shape, dBodyID other, const float position[3],
                          const float rotation[9], int mode, int *shape_ready)
{
    float frame_c[3], frame_a[3];
    const float *centre = frame_c, *axle = frame_a;
    if (posed) {
        centre = posed->wheel_centre[which];
        axle = posed->wheel_axle[which];
    } else {
        coll_wheel_frame(wheel, frame_c, frame_a);
    }
    return sphereset_vs_wheel_at(shape, other, position, rotation, wheel, mode, centre, axle,
                                 shape_ready);
}

// B's wheels and parts against the shape; shape_placed when the shape is
// in world space at its pose already. With a ring, the shape is that
// wheel's own.
static int collide_parts(BikeObject *b, const CollBikeBounds *posed, ShapeInstance *shape,
                         int shape_placed, dBodyID other, const float position[3],
                         const float rotation[9], int mode, int front_end,
                         const WheelRing *ring = nullptr)
{
    if (!shape)
        return 0;
    if (posed && !posed->posed)
        posed = nullptr;
    int e = front_end ? COLL_MODE_TEST : mode;
    // The shape is put in world space at its pose by the first test that
    // needs it and stays there for the rest: no test below moves it.
    int ready = shape_placed;
    int bits = 0;
    if (wheel_vs_shape(&b->front_contact, posed, 0, shape, other, position, rotation, e, &ready))
        bits |= COLL_PART_FRONT_WHEEL;
    if (wheel_vs_shape(&b->rear_contact, posed, 1, shape, other, position, rotation, mode,
                       &ready))
        bits |= COLL_PART_REAR_WHEEL;
    static const int parts[] = {BIKE_BODY_FRAME, BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER,
                                BIKE_BODY_SWINGARM, BIKE_BODY_RIDER};
    for (int body : parts) {
        int m = (body == BIKE_BODY_FORK_UPPER || body == BIKE_BODY_FORK_LOWER) ? e : mode;
        bits |= parts_vs_shape(b, posed, body, shape, other, position, rotation, m, &ready, ring);
    }
    return bits;
}

int phys_collide_parts(BikeObject *b, ShapeInstance *shape, dBodyID other,
                       const float position[3], const float rotation[9], int mode,
                       int front_end)
{
    return collide_parts(b, nullptr, shape, 0, other, position, rotation, mode, front_end);
}

// phys_collide_object with the bike's poses of this tick in posed (or
// none).
static int object_collide(BikeObject *bike, const CollBikeBounds *posed, ShapeInstance *shape,
                          dBodyID other, const float position[3], const float rotation[9])
{
    int bits =
        collide_parts(bike, posed, shape, 0, other, position, rotation, COLL_MODE_JOINT, 0);
    if ((bits & COLL_PART_RIDER) && bike->crash_timer == 0) {
        float v[3];
        phys_vec_to_float(v, dBodyGetLinearVel(bike->bodies[BIKE_BODY_RIDER]));
        if (other) {
            const dReal *vo = dBodyGetLinearVel(other);
            for (int i = 0; i < 3; i++)
                v[i] -= (float)vo[i];
        }
        if (dot3(v, v) > OBJECT_CRASH_SPEED2 && bike->crash_timer < 1 &&
            bike->knock_timer >= 0.0f)
            phys_crash_start(bike);
    }
    return bits;
}

int phys_collide_object(BikeObject *bike, ShapeInstance *shape, dBodyID other,
                        const float position[3], const float rotation[9])
{
    return object_collide(bike, nullptr, shape, other, position, rotation);
}

static const int FRONT_BITS = COLL_PART_FRONT_WHEEL | COLL_PART_FORK_LOWER;

// The rammer x ran into y: x is held up for a moment, y is kept from
// crashing for longer.
static void knock_ram(BikeObject *x, float speed2_x, BikeObject *y, float speed2_y)
{
    if (y->crash_timer > 0 || !(speed2_y >= 25.0f))
        return;
    if (speed2_x >= 100.0f && x->knock_timer < 256.0f)
        x->knock_timer = 256.0f;
    if (y->knock_timer < 0.0f && y->knock_timer > -640.0f)
        y->knock_timer = -640.0f;
}

// The poses the part tests convert, made once: the same conversions of
// the same bodies, which no test of a pass moves.
static void keep_poses(const BikeObject *bike, CollBikeBounds *out)
{
    for (int body = 0; body < BIKE_BODY_COUNT; body++)
        body_pose(bike->bodies[body], out->pose[body].position, out->pose[body].rotation);
    coll_wheel_frame(&bike->front_contact, out->wheel_centre[0], out->wheel_axle[0]);
    coll_wheel_frame(&bike->rear_contact, out->wheel_centre[1], out->wheel_axle[1]);
    out->posed = 1;
}

// Room for rounding in the sphere tests: the single-precision tests err by
// a few units in the last place of the coordinates, far less than this.
static double bounds_margin(const double c[3])
{
    return 0.05 + 1e-5 * (std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]));
}

static double distance(const double a[3], const float b[3])
{
    double d[3] = {a[0] - (double)b[0], a[1] - (double)b[1], a[2] - (double)b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Grows the sphere to hold a ball of radius r at p.
static void bounds_hold(CollBikeBounds *out, const float p[3], float r)
{
    double need = distance(out->centre, p) + (double)r;
    if (need > out->radius || !(need == need))
        out->radius = need;
}

// Grows the sweep to hold the travel in a tick of every point of the body
// within r of its centre.
static void sweep_hold(CollBikeBounds *out, dBodyID body, float r)
{
    const dReal *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
    double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
                   std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * (double)r;
    double travel = speed * TICK_SECONDS;
    if (travel > out->sweep)
        out->sweep = travel;
}

void phys_bike_bounds(const BikeObject *bike, CollBikeBounds *out)
{
    memset(out, 0, sizeof *out);
    if (!bike_is_finite(bike))
        return;
    const dReal *frame = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    for (int k = 0; k < 3; k++)
        out->centre[k] = (double)(float)frame[k];
    // Each part as the pair tests see it: its shape's bounding ball at its
    // body, and each wheel's torus at its wheel body.
    for (int body = 0; body < BIKE_BODY_COUNT; body++) {
        const ShapeInstance *shape = phys_bike_part_shape(bike, body);
        if (!shape)
            continue;
        float p[3];
        phys_vec_to_float(p, dBodyGetPosition(bike->bodies[body]));
        bounds_hold(out, p, shape->bounding_radius);
        sweep_hold(out, bike->bodies[body], shape->bounding_radius);
    }
    for (const WheelContact *w : {&bike->front_contact, &bike->rear_contact}) {
        float p[3];
        phys_vec_to_float(p, dBodyGetPosition(w->body));
        bounds_hold(out, p, w->ring_radius + w->tube_radius);
        sweep_hold(out, w->body, w->ring_radius + w->tube_radius);
    }
    // A speed that is not finite moves nothing ahead of its touch; one far
    // past any a bike reaches is looked ahead for no further than this.
    if (!std::isfinite(out->sweep))
        out->sweep = 0.0;
    if (out->sweep > MAX_SWEEP)
        out->sweep = MAX_SWEEP;
    out->radius += bounds_margin(out->centre);
    keep_poses(bike, out);
    // A radius that is not a number holds nothing: the pair is tested.
    out->valid = out->radius == out->radius ? 1 : 0;
    if (!out->valid) {
        out->radius = INFINITY;
        out->valid = 1;
    }
}

void phys_bike_bounds_placed(BikeObject *bike, CollBikeBounds *out)
{
    phys_bike_bounds(bike, out);
    if (!out->posed)
        return;
    for (int body = 0; body < BIKE_BODY_COUNT; body++) {
        ShapeInstance *shape = phys_bike_part_shape(bike, body);
        if (!shape)
            continue;
        coll_shape_to_world(shape, out->pose[body].position, out->pose[body].rotation);
        sphere_box_make(shape, sphere_count(shape), &out->box[body]);
    }
    out->placed = 1;
}

int phys_collide_bikes(BikeObject *a, BikeObject *b, int online)
{
    CollBikeBounds ba, bb;
    phys_bike_bounds(a, &ba);
    phys_bike_bounds(b, &bb);
    return phys_collide_bikes_bounded(a, b, online, &ba, &bb);
}

// Measures the pair into the list: A's shapes against B's parts, every
// hit and rim stand-in kept in the order the tests make them; nothing of
// either bike or the world changes. A pair that touches nothing is not
// kept.
static void measure_pair(CollPairList *list, BikeObject *a, BikeObject *b, int online,
                         const CollBikeBounds *bounds_a, const CollBikeBounds *bounds_b)
{
    struct Probe {
        int body;
        int front_end;
    };
    const Probe probes[] = {
        {BIKE_BODY_FRONT_WHEEL, 0}, {BIKE_BODY_REAR_WHEEL, online}, {BIKE_BODY_FRAME, online},
        {BIKE_BODY_FORK_UPPER, 0},  {BIKE_BODY_FORK_LOWER, 0},     {BIKE_BODY_SWINGARM, online},
        {BIKE_BODY_RIDER, online},
    };
    size_t first = list->events.size();
    CollPairList *outer = pair_sink;
    pair_sink = list;
    float outer_look = pair_look;
    pair_look = (float)(bounds_a->sweep + bounds_b->sweep);
    int hits = 0, parts_a = 0;
    for (const Probe &probe : probes) {
        ShapeInstance *shape = phys_bike_part_shape(a, probe.body);
        if (!shape)
            continue;
        dBodyID body = a->bodies[probe.body];
        float pose_p[3], pose_r[9];
        const float *p = pose_p, *r = pose_r;
        if (bounds_a->posed) {
            p = bounds_a->pose[probe.body].position;
            r = bounds_a->pose[probe.body].rotation;
        } else {
            body_pose(body, pose_p, pose_r);
        }
        // A part whose ball cannot reach B's sphere touches nothing of B.
        if (!(distance(bounds_b->centre, p) <
              bounds_b->radius + (double)shape->bounding_radius + pair_look))
            continue;
        // A's wheel shapes are rings round their wheels: B's parts inside
        // one are pushed out of it along its axle.
        WheelRing ring = {nullptr, nullptr, nullptr};
        float ring_c[3], ring_a[3];
        int w = probe.body == BIKE_BODY_FRONT_WHEEL  ? 0
                : probe.body == BIKE_BODY_REAR_WHEEL ? 1
                                                     : -1;
        if (w >= 0) {
            ring.wheel = w ? &a->rear_contact : &a->front_contact;
            if (bounds_a->posed) {
                ring.centre = bounds_a->wheel_centre[w];
                ring.axle = bounds_a->wheel_axle[w];
            } else {
                coll_wheel_frame(ring.wheel, ring_c, ring_a);
                ring.centre = ring_c;
                ring.axle = ring_a;
            }
        }
        // Hits are kept whatever the mode: which one the pair gets is
        // chosen when it is made.
        int got = collide_parts(b, bounds_b, shape, bounds_a->posed && bounds_a->placed, body, p,
                                r, COLL_MODE_JOINT, probe.front_end, w >= 0 ? &ring : nullptr);
        if (got) {
            hits |= got;
            parts_a |= part_bit(probe.body);
        }
    }
    pair_sink = outer;
    pair_look = outer_look;
    if (!hits) {
        list->events.resize(first);
        return;
    }
    PairRecord rec = {a, b, hits, parts_a, first, list->events.size() - first};
    list->pairs.push_back(rec);
}

// Makes a measured pair: joints with the first other bike a bike touches
// in a tick, penalty forces with every later one; the rim stand-ins, the
// knock timers and the contact stamps.
static int make_pair(const CollPairList *list, const PairRecord *pair)
{
    BikeObject *a = pair->a, *b = pair->b;
    int tick = phys_race.tick;
    int mode = (a->last_bike_contact_tick == tick || b->last_bike_contact_tick == tick)
                   ? COLL_MODE_PENALTY
                   : COLL_MODE_JOINT;
    const PairEvent *events = &list->events[pair->first];
    for (size_t k = 0; k < pair->count; k++) {
        const PairEvent *e = &events[k];
        if (e->wheel) {
            rim_stands_in(e->wheel, &e->rim);
        } else {
            sphere_hit_make(&e->hit, mode);
        }
    }

    int hits = pair->hits, parts_a = pair->parts_a;
    float sa = speed2(a->bodies[BIKE_BODY_FRAME]);
    float sb = speed2(b->bodies[BIKE_BODY_FRAME]);
    if ((parts_a & FRONT_BITS) && (hits & FRONT_BITS)) {
        if (sa >= 100.0f && a->knock_timer < 192.0f)
            a->knock_timer = 192.0f;
        if (sb >= 100.0f && b->knock_timer < 192.0f)
            b->knock_timer = 192.0f;
    } else if (parts_a & FRONT_BITS) {
        knock_ram(a, sa, b, sb);
    } else if (hits & FRONT_BITS) {
        knock_ram(b, sb, a, sa);
    }

    a->last_bike_contact_tick = tick;
    b->last_bike_contact_tick = tick;
    return hits;
}

int phys_collide_bikes_bounded(BikeObject *a, BikeObject *b, int online,
                               const CollBikeBounds *bounds_a, const CollBikeBounds *bounds_b)
{
    if (!phys_bounds_meet(bounds_a, bounds_b))
        return 0;
    static thread_local CollPairList one;
    coll_pair_list_clear(&one);
    measure_pair(&one, a, b, online, bounds_a, bounds_b);
    return one.pairs.empty() ? 0 : make_pair(&one, &one.pairs[0]);
}

CollPairList *coll_pair_list_create(void)
{
    return new CollPairList;
}

void coll_pair_list_free(CollPairList *list)
{
    delete list;
}

void coll_pair_list_clear(CollPairList *list)
{
    list->pairs.clear();
    list->events.clear();
}

void coll_pairs_measure(CollPairList *list, BikeObject *a, BikeObject *b,
                        const CollBikeBounds *bounds_a, const CollBikeBounds *bounds_b)
{
    if (phys_bounds_meet(bounds_a, bounds_b))
        measure_pair(list, a, b, 0, bounds_a, bounds_b);
}

void coll_pair_list_apply(CollPairList *list)
{
    for (const PairRecord &pair : list->pairs)
        make_pair(list, &pair);
    coll_pair_list_clear(list);
}

// ---------------------------------------------------------------- objects

// The two merge lists of objects_near, one pair per thread running the
// pass.
struct MergeScratch {
    DynArray lists[2] = {};
    ~MergeScratch()
    {
        for (DynArray &list : lists)
            if (list.element_size)
                util_array_free(&list);
    }
};

// Object indices of the grid cells covering the square, ascending, each
// once: a single cell's own list, else the cells merged into the two
// scratch lists in turn.
static const DynArray *objects_near(float x, float z, float reach)
{
    float extent = track_world.active_terrain->extent;
    int c0 = track_grid_cell(x - reach, extent), c1 = track_grid_cell(x + reach, extent);
    int r0 = track_grid_cell(z - reach, extent), r1 = track_grid_cell(z + reach, extent);
    if (c0 == c1 && r0 == r1)
        return &track_world.track_object_grid[r0][c0];

    static thread_local MergeScratch scratch;
    DynArray *merge = scratch.lists;
    for (int i = 0; i < 2; i++) {
        if (merge[i].element_size == 0)
            util_array_init(&merge[i], (int)sizeof(int));
        merge[i].count = 0;
    }
    int cur = 0;
    for (int row = r0; row <= r1; row++) {
        for (int col = c0; col <= c1; col++) {
            const DynArray *cell = &track_world.track_object_grid[row][col];
            const DynArray *in = &merge[cur];
            DynArray *out = &merge[1 - cur];
            out->count = 0;
            int i = 0, j = 0;
            int ni = in->count, nj = cell->element_size ? cell->count : 0;
            while (i < ni || j < nj) {
                int vi = i < ni ? *(const int *)util_array_at(in, i) : 0;
                int vj = j < nj ? *(const int *)util_array_at(cell, j) : 0;
                int v;
                if (j >= nj || (i < ni && vi < vj)) {
                    v = vi;
                    i++;
                } else if (i >= ni || vj < vi) {
                    v = vj;
                    j++;
                } else {
                    v = vi;
                    i++;
                    j++;
                }
                util_array_append(out, &v);
            }
            cur = 1 - cur;
        }
    }
    return &merge[cur];
}

// The shape of a track object as the pass tests it. The tests rewrite an
// instance's spheres in world space; passes running at once would rewrite
// the same object's spheres together, so a deferred pass works on a copy
// of its own thread (the same spheres, the same results).
static ShapeInstance *object_shape(ShapeInstance *shape)
{
    if (!pending_sink)
        return shape;
    static thread_local ShapeInstance copy;
    static thread_local std::vector<CollisionSphere> spheres;
    copy = *shape;
    int n = shape->sphere_count > 0 ? shape->sphere_count : 0;
    if ((int)spheres.size() < n)
        spheres.resize((size_t)n);
    copy.spheres = spheres.data();
    return &copy;
}

static void collide_objects(BikeObject *bike, const CollBikeBounds *placed)
{
    if (!track_world.active_terrain)
        return;
    float frame[3];
    phys_vec_to_float(frame, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
    const DynArray *list = objects_near(frame[0], frame[2], 6.0f);
    if (!list->element_size)
        return;
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    CollBikeBounds poses;
    poses.posed = 0;
    poses.placed = 0;
    const CollBikeBounds *posed = placed ? placed : &poses;
    for (int n = 0; n < list->count; n++) {
        int index = *(const int *)util_array_at(list, n);
        if (index < 0 || index >= track_world.track_objects.count)
            continue;
        TrackObject *object = (TrackObject *)util_array_at(&track_world.track_objects, index);
        if (!object->shape)
            continue;
        float position[3] = {object->x, object->y, object->z};
        // An object whose ball cannot reach the bike's sphere touches none
        // of its parts (as a part of another bike in the pair pass).
        if (placed && !(distance(placed->centre, position) <
                        placed->radius + (double)object->shape->bounding_radius))
            continue;
        float rotation[9];
        if (object->face_distance != 0.0f) {
            memcpy(rotation, identity, sizeof rotation);
        } else {
            for (int row = 0; row < 3; row++)
                for (int col = 0; col < 3; col++)
                    rotation[row * 3 + col] = object->rotation[row][col];
        }
        if (!posed->posed)
            keep_poses(bike, &poses);
        if (!object_collide(bike, posed, object_shape(object->shape), nullptr, position,
                            rotation))
            continue;
        if (pending_sink)
            pending_sink->objects.push_back(index);
        else
            object->last_contact_tick = phys_race.tick;
    }
}

static int collide_bike(BikeObject *bike, const CollBikeBounds *placed)
{
    if (!bike_pass_allowed(bike))
        return 0;
    if (placed && !placed->placed)
        placed = nullptr;
    int touched = collide_terrain(bike, placed);
    collide_objects(bike, placed);
    return touched;
}

int track_collide_bike(BikeObject *bike)
{
    return collide_bike(bike, nullptr);
}

int track_collide_bike_placed(BikeObject *bike, const CollBikeBounds *placed)
{
    return collide_bike(bike, placed);
}

CollPending *coll_pending_create(void)
{
    CollPending *p = new CollPending;
    p->left_world_slot = -1;
    return p;
}

void coll_pending_free(CollPending *pending)
{
    delete pending;
}

int track_collide_bike_deferred(BikeObject *bike, CollPending *pending,
                                const CollBikeBounds *placed)
{
    pending->contacts.clear();
    pending->objects.clear();
    pending->left_world_slot = -1;
    pending_sink = pending;
    int touched = collide_bike(bike, placed);
    pending_sink = nullptr;
    return touched;
}

void coll_pending_apply(CollPending *pending)
{
    if (pending->left_world_slot >= 0)
        log_left_world(pending->left_world_slot);
    for (const PendingContact &p : pending->contacts)
        make_contact_now(p.body1, p.body2, p.point, p.normal, p.depth, p.k, p.c, p.mu,
                         p.has_fdir ? p.fdir : nullptr, p.use_mu2, p.mu2, p.feedback);
    for (int index : pending->objects)
        ((TrackObject *)util_array_at(&track_world.track_objects, index))
            ->last_contact_tick = phys_race.tick;
    pending->contacts.clear();
    pending->objects.clear();
    pending->left_world_slot = -1;
}
