// Contact geometry against the height field: wheel (torus) and sphere
// against grid triangles, the cell walks and the small vector routines
// they share. Everything is single precision and allocation-free.
#include "bike/contact_geom.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "core/shape.h"
#include "core/util.h"
#include "core/vec3.h"
#include "world/terrain.h"

static const float TINY_DEPTH = 9.5367431640625e-07f;   // 2^-20
static const float NEWTON_FLAT = 9.313225746154785e-10f; // 2^-30

// v / |v|; a zero (or broken) vector becomes the fallback.
static void normalise_or(float out[3], const float v[3], const float fallback[3])
{
    float len = sqrtf(dot3(v, v));
    if (len > 0.0f && isfinite(len))
        set3(out, v[0] / len, v[1] / len, v[2] / len);
    else
        copy3(out, fallback);
}

static void triangle_normal(float n[3], const float tri[9])
{
    float a[3], b[3];
    sub3(a, tri + 3, tri);
    sub3(b, tri + 6, tri);
    cross3(n, a, b);
}

// p is inside the triangle's prism when it is on the inner side of every
// edge's outward normal e_k x n.
static int inside_prism(const float tri[9], const float n[3], const float p[3])
{
    for (int k = 0; k < 3; k++) {
        const float *pk = tri + 3 * k;
        const float *pk1 = tri + 3 * ((k + 1) % 3);
        float e[3], en[3], d[3];
        sub3(e, pk1, pk);
        cross3(en, e, n);
        sub3(d, p, pk);
        if (dot3(d, en) > 0.0f)
            return 0;
    }
    return 1;
}

// The same against the triangle's outline seen from above.
static int inside_outline(const float tri[9], const float p[3])
{
    for (int k = 0; k < 3; k++) {
        const float *pk = tri + 3 * k;
        const float *pk1 = tri + 3 * ((k + 1) % 3);
        float en[3] = {-(pk1[2] - pk[2]), 0.0f, pk1[0] - pk[0]};
        float d[3];
        sub3(d, p, pk);
        if (dot3(d, en) > 0.0f)
            return 0;
    }
    return 1;
}

void coll_rim_closest_point(float out[3], const float centre[3], const float axle[3],
                            float ring_radius, const float p[3])
{
    float aa = dot3(axle, axle);
    float off[3];
    sub3(off, p, centre);
    madd3(off, off, axle, -(dot3(off, axle) / aa));
    // On (or next to) the axle line every ring point is as near as any
    // other: take the first of the probe directions that is off the axle.
    float limit = ring_radius * 1e-6f;
    for (int u = 0; u < 8 && dot3(off, off) < limit; u++) {
        float probe[3] = {(u & 1) ? ring_radius : 0.0f, (u & 2) ? ring_radius : 0.0f,
                          (u & 4) ? ring_radius : 0.0f};
        madd3(off, probe, axle, -(dot3(probe, axle) / aa));
    }
    float len = sqrtf(dot3(off, off));
    if (!(len > 0.0f) || !isfinite(len)) {
        copy3(out, centre);
        return;
    }
    madd3(out, centre, off, ring_radius / len);
}

float coll_axial_distance(const float p1[3], const float d[3], const float p2[3])
{
    float v[3];
    sub3(v, p2, p1);
    return fabsf(dot3(v, d)) / sqrtf(dot3(d, d));
}

int coll_ray_plane_intersect(float out[3], const float l[3], const float d[3],
                             const float q[3], const float m[3])
{
    float dm = dot3(d, m);
    if (dm == 0.0f) {
        copy3(out, l);
        return 0;
    }
    float v[3];
    sub3(v, q, l);
    float t = dot3(v, m) / dm;
    madd3(out, l, d, t);
    return 1;
}

void coll_rim_point_offset(float p[3], const float d[3], const float centre[3],
                           const float axle[3], float ring_radius, float x)
{
    float rim[3];
    coll_rim_closest_point(rim, centre, axle, ring_radius, p);
    madd3(p, rim, d, -x);
}

void coll_fix_normal(float normal[3])
{
    static const float up[3] = {0.0f, 1.0f, 0.0f};
    if (normal[1] < 0.0f) {
        if (normal[0] * normal[0] + normal[2] * normal[2] >= 1.0f / 1024.0f)
            normal[1] = 0.0f;
        else
            copy3(normal, up);
    }
    float v[3];
    copy3(v, normal);
    normalise_or(normal, v, up);
}

// Quartic g(t) = c[4] t^4 + ... + c[0] and its derivative.
static inline float quartic(const float c[5], float t)
{
    return (((c[4] * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0];
}

static inline float quartic_slope(const float c[5], float t)
{
    return ((4.0f * c[4] * t + 3.0f * c[3]) * t + 2.0f * c[2]) * t + c[1];
}

// At most four Newton steps; a step that makes |g| larger is not taken.
static float newton_root(const float c[5], float t)
{
    for (int step = 0; step < 4; step++) {
        float g = quartic(c, t);
        float slope = quartic_slope(c, t);
        if (!(fabsf(slope) >= NEWTON_FLAT))
            break;
        float next = t - g / slope;
        if (!(fabsf(quartic(c, next)) <= fabsf(g)))
            break;
        t = next;
    }
    return t;
}

// Nearest point of edge p + t e (0 <= t <= 1) to the ring: the stationary
// points of the distance are roots of
//   g(t) = R^2 sigma(t)^2 - (alpha t - beta)^2 rho(t)
// with rho the squared distance of the edge point from the axle line and
// sigma half its derivative. Two roots are polished by Newton from either
// side of the line point nearest the centre.
static float edge_to_ring(float b_out[3], float rim_out[3], const float p[3], const float e[3],
                          const float centre[3], const float axle[3], float ring_radius)
{
    float aa = dot3(axle, axle);
    float d0[3];
    sub3(d0, p, centre);
    float alpha = dot3(e, e);
    float beta = -dot3(e, d0);
    float qa0 = dot3(d0, axle);
    float ea = dot3(e, axle);

    float s1 = alpha - ea * ea / aa;
    float s0 = -beta - ea * qa0 / aa;
    float rho2 = s1;
    float rho1 = 2.0f * s0;
    float rho0 = dot3(d0, d0) - qa0 * qa0 / aa;
    float rr = ring_radius * ring_radius;
    float ab2 = 2.0f * alpha * beta;
    float a2 = alpha * alpha;
    float b2 = beta * beta;

    float c[5];
    c[4] = -(a2 * rho2);
    c[3] = -(a2 * rho1 - ab2 * rho2);
    c[2] = rr * s1 * s1 - (a2 * rho0 - ab2 * rho1 + b2 * rho2);
    c[1] = 2.0f * rr * s1 * s0 - (-ab2 * rho0 + b2 * rho1);
    c[0] = rr * s0 * s0 - b2 * rho0;

    float ta = 0.0f, tb = 0.0f;
    if (alpha > 0.0f) {
        float t0 = beta / alpha;
        float h[3], ex[3];
        cross3(ex, e, axle);
        cross3(h, ex, axle);
        float hh = dot3(h, h);
        float delta;
        if (hh < ring_radius * 1e-6f)
            delta = 0.001f * ring_radius;
        else
            delta = fabsf(dot3(h, e) * (ring_radius / sqrtf(hh))) / alpha;
        ta = newton_root(c, t0 - delta);
        tb = newton_root(c, t0 + delta);
    }

    float b[3], rim[3];
    madd3(b, p, e, clamp01(ta));
    coll_rim_closest_point(rim, centre, axle, ring_radius, b);
    float best = dist3(b, rim);
    copy3(b_out, b);
    copy3(rim_out, rim);

    madd3(b, p, e, clamp01(tb));
    coll_rim_closest_point(rim, centre, axle, ring_radius, b);
    float d = dist3(b, rim);
    if (d < best) {
        best = d;
        copy3(b_out, b);
        copy3(rim_out, rim);
    }
    return best;
}

// A bound on the ring's distance from a triangle's edges (below, with the
// deepest walk): an edge it shows to lie farther than limit from the ring
// is not searched.
struct RingBound;
static int edge_beyond(const RingBound *b, const float p[3], const float p1[3], double limit);

// Which edges the boundary search may leave out: those surely farther from
// the ring than limit, or than the nearest vertex's distance from the
// disc (with the bound's margin); null for none.
struct EdgeSkip {
    const RingBound *bound;
    double limit;
    double margin;
};

static float wheel_edges(float point[3], float normal[3], const float centre[3],
                         const float axle[3], float ring_radius, float tube_radius,
                         const float tri[9], const float tri_normal[3], const EdgeSkip *skip)
{
    float aa = dot3(axle, axle);
    float dist[6];
    float edge_b[3][3], edge_rim[3][3];

    // A vertex against the disc: its offset from the centre in the wheel
    // plane, no longer than R.
    for (int k = 0; k < 3; k++) {
        const float *pk = tri + 3 * k;
        float off[3], disc[3];
        sub3(off, pk, centre);
        madd3(off, off, axle, -(dot3(off, axle) / aa));
        float len2 = dot3(off, off);
        if (len2 > ring_radius * ring_radius)
            scale3(off, off, ring_radius / sqrtf(len2));
        madd3(disc, centre, off, 1.0f);
        dist[3 + k] = dist3(disc, pk);
    }
    // An edge surely farther than a vertex (or than the limit) cannot be
    // the nearest feature, nor tie with it: it is left at infinity.
    double limit = INFINITY;
    if (skip) {
        float v = dist[3] < dist[4] ? dist[3] : dist[4];
        v = dist[5] < v ? dist[5] : v;
        int finite = isfinite(v);
        for (int k = 0; k < 9; k++)
            finite &= isfinite(tri[k]);
        if (finite)
            limit = fmin((double)v + skip->margin, skip->limit);
    }
    for (int k = 0; k < 3; k++) {
        const float *pk = tri + 3 * k, *pk1 = tri + 3 * ((k + 1) % 3);
        if (limit < INFINITY && edge_beyond(skip->bound, pk, pk1, limit)) {
            dist[k] = INFINITY;
            continue;
        }
        float e[3];
        sub3(e, pk1, pk);
        dist[k] = edge_to_ring(edge_b[k], edge_rim[k], pk, e, centre, axle, ring_radius);
    }

    int win = 0;
    for (int k = 1; k < 6; k++)
        if (dist[k] < dist[win])
            win = k;

    if (win < 3) {
        const float *b = edge_b[win];
        const float *rim = edge_rim[win];
        if (dist[win] > TINY_DEPTH) {
            copy3(point, b);
            sub3(normal, rim, b);
        } else {
            // The ring runs through the edge: push out across the edge,
            // within the ground's side of the wheel plane.
            float radial[3], g[3], e[3], n[3];
            sub3(radial, rim, centre);
            cross3(g, radial, axle);
            if (dot3(g, tri_normal) < 0.0f)
                scale3(g, g, -1.0f);
            sub3(e, tri + 3 * ((win + 1) % 3), tri + 3 * win);
            cross3(n, e, g);
            if (dot3(n, n) < TINY_DEPTH)
                copy3(n, tri_normal);
            normalise_or(normal, n, tri_normal);
            madd3(point, rim, normal, -tube_radius);
        }
    } else {
        const float *pk = tri + 3 * (win - 3);
        float off[3];
        sub3(off, pk, centre);
        copy3(point, pk);
        scale3(normal, axle, dot3(off, axle) > 0.0f ? -1.0f : 1.0f);
    }
    return dist[win];
}

float coll_wheel_triangle_edges(float point[3], float normal[3], const float centre[3],
                                const float axle[3], float ring_radius, float tube_radius,
                                const float tri[9], const float tri_normal[3])
{
    return wheel_edges(point, normal, centre, axle, ring_radius, tube_radius, tri, tri_normal,
                       nullptr);
}

// The wheel test up to its boundary case: the depth, or 0 with *boundary
// set where the test goes on with the ring against the triangle's
// boundary (left to the caller, with the triangle's normal in n_raw).
static float wheel_triangle_direct(float point[3], float normal[3], const float centre[3],
                                   const float axle[3], float ring_radius, float tube_radius,
                                   const float tri[9], float n_raw[3], int *boundary)
{
    *boundary = 0;
    const float *p0 = tri;
    triangle_normal(n_raw, tri);
    float nn = dot3(n_raw, n_raw);
    float aa = dot3(axle, axle);

    // Lowest ring point with respect to the plane: the in-plane part of -N.
    float w[3], na[3];
    cross3(na, n_raw, axle);
    cross3(w, na, axle);
    float ww = dot3(w, w);
    if (ww > nn * aa * aa * 1e-12f) {
        scale3(w, w, ring_radius / sqrtf(ww));
    } else {
        // The wheel lies flat on this plane: every ring point is equally
        // low. Take the probe direction of the nearest-ring-point routine.
        float rim[3];
        coll_rim_closest_point(rim, centre, axle, ring_radius, centre);
        sub3(w, rim, centre);
    }
    float low[3], high[3], d[3];
    madd3(low, centre, w, 1.0f);
    madd3(high, centre, w, -1.0f);
    sub3(d, low, p0);
    float low_side = dot3(d, n_raw);
    sub3(d, high, p0);
    float high_side = dot3(d, n_raw);

    static const float up[3] = {0.0f, 1.0f, 0.0f};
    float n[3];
    scale3(n, n_raw, 1.0f / sqrtf(nn));

    if (low_side > 0.0f) {
        // Ring above the plane.
        if (inside_prism(tri, n_raw, low)) {
            float q[3], rim[3];
            madd3(q, low, n_raw, -(low_side / nn));
            coll_rim_closest_point(rim, centre, axle, ring_radius, q);
            copy3(normal, n);
            madd3(point, rim, n, -tube_radius);
            return tube_radius - dist3(q, low);
        }
    } else if (high_side > 0.0f) {
        // Ring crossing the plane.
        float x[3];
        coll_ray_plane_intersect(x, centre, w, p0, n_raw);
        if (inside_prism(tri, n_raw, x)) {
            float rim[3];
            coll_rim_closest_point(rim, centre, axle, ring_radius, low);
            copy3(normal, n);
            madd3(point, rim, n, -tube_radius);
            return tube_radius + coll_axial_distance(p0, n_raw, low);
        }
        int side[3];
        for (int k = 0; k < 3; k++) {
            float off[3];
            sub3(off, tri + 3 * k, centre);
            side[k] = dot3(off, axle) <= 0.0f;
        }
        for (int k = 0; k < 3; k++) {
            const float *pk = tri + 3 * k;
            float e[3], en[3], xo[3];
            sub3(e, tri + 3 * ((k + 1) % 3), pk);
            cross3(en, e, n_raw);
            sub3(xo, x, pk);
            if (!(dot3(xo, en) > 0.0f) || side[k] == side[(k + 1) % 3])
                continue;
            // The edge crosses the wheel plane; does it pierce the disc?
            float y[3], yo[3];
            coll_ray_plane_intersect(y, pk, e, centre, axle);
            sub3(yo, y, centre);
            if (!(dot3(yo, yo) < ring_radius * ring_radius))
                continue;
            float g[3], en2[3], rim[3];
            cross3(g, yo, axle);
            if (dot3(g, n_raw) < 0.0f)
                scale3(g, g, -1.0f);
            cross3(en2, e, g);
            normalise_or(normal, en2, n);
            coll_rim_closest_point(rim, centre, axle, ring_radius, y);
            madd3(point, rim, normal, -tube_radius);
            return tube_radius - TINY_DEPTH;
        }
    } else {
        // Ring wholly below the plane.
        if (inside_outline(tri, centre)) {
            copy3(point, low);
            copy3(normal, up);
            return 2.0f * ring_radius;
        }
    }
    *boundary = 1;
    return 0.0f;
}

static float wheel_triangle(float point[3], float normal[3], const float centre[3],
                            const float axle[3], float ring_radius, float tube_radius,
                            const float tri[9], int with_boundary)
{
    float n_raw[3];
    int boundary;
    float depth = wheel_triangle_direct(point, normal, centre, axle, ring_radius, tube_radius,
                                        tri, n_raw, &boundary);
    if (!boundary || !with_boundary)
        return depth;
    float dist = coll_wheel_triangle_edges(point, normal, centre, axle, ring_radius, tube_radius,
                                           tri, n_raw);
    return tube_radius - dist;
}

float coll_wheel_triangle_depth(float point[3], float normal[3], const float centre[3],
                                const float axle[3], float ring_radius, float tube_radius,
                                const float tri[9])
{
    return wheel_triangle(point, normal, centre, axle, ring_radius, tube_radius, tri, 1);
}

float coll_wheel_triangle_depth_b(float point[3], float normal[3], const float centre[3],
                                  const float axle[3], float ring_radius, float tube_radius,
                                  const float tri[9])
{
    return wheel_triangle(point, normal, centre, axle, ring_radius, tube_radius, tri, 0);
}

float coll_sphere_triangle_depth(float point[3], float normal[3], const float centre[3],
                                 float radius, const float tri[9])
{
    static const float up[3] = {0.0f, 1.0f, 0.0f};
    float n_raw[3], n[3];
    triangle_normal(n_raw, tri);
    normalise_or(n, n_raw, up);

    float v[3] = {0.0f, 0.0f, 0.0f};
    if (inside_prism(tri, n_raw, centre)) {
        float kp[3];
        sub3(kp, centre, tri);
        float d = radius - dot3(kp, n);
        if (d <= 2.0f * radius) {
            copy3(normal, n);
            madd3(point, centre, n, -radius);
            return d;
        }
        // Centre more than a radius below the face: held only under the
        // triangle's outline, pushed straight up from the sphere's bottom.
        if (!inside_outline(tri, centre))
            return 0.0f;
        copy3(normal, up);
        madd3(point, centre, up, -radius);
        return d;
    }

    // Outside the prism: the nearest point of the triangle's boundary.
    // Every edge is measured (its parameter clamped to the segment, so its
    // ends stand for the vertices); the first nearest wins.
    float best = 0.0f;
    for (int k = 0; k < 3; k++) {
        const float *pk = tri + 3 * k;
        float e[3], kp[3], vk[3];
        sub3(e, tri + 3 * ((k + 1) % 3), pk);
        sub3(kp, centre, pk);
        float t = dot3(kp, e) / dot3(e, e);
        if (t >= 0.0f && t <= 1.0f)
            madd3(vk, kp, e, -t);
        else if (t > 1.0f)
            sub3(vk, centre, tri + 3 * ((k + 1) % 3));
        else
            copy3(vk, kp);
        float d2 = dot3(vk, vk);
        if (k == 0 || d2 < best) {
            best = d2;
            copy3(v, vk);
        }
    }
    float len = sqrtf(dot3(v, v));
    normalise_or(normal, v, n);
    madd3(point, centre, normal, -radius);
    return radius - len;
}

void coll_wheel_frame(const WheelContact *wheel, float centre[3], float axle[3])
{
    const dReal *pos = dBodyGetPosition(wheel->body);
    dVector3 tip;
    dBodyGetRelPointPos(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], tip);
    for (int k = 0; k < 3; k++) {
        centre[k] = (float)pos[k];
        axle[k] = (float)(tip[k] - pos[k]);
    }
}

// The walks' cull: a triangle whose every point is farther than reach
// from the centre of a torus or sphere of that reach, and that the centre
// cannot lie under, gives no positive depth in the full tests, so it is
// skipped. The test is made with the reach widened by far more than the
// rounding of the full tests, so only triangles plainly out of reach go.
struct TriangleCull {
    float x0, x1, z0, z1;   // the centre's horizontal square of reach
    float y0;               // triangles lower than this lie wholly below
};

// radii: every radius making up the reach, none of them negative (else
// nothing is culled).
static TriangleCull triangle_cull(const float centre[3], float reach, int radii_ok)
{
    if (!radii_ok) {
        TriangleCull none = {-INFINITY, INFINITY, -INFINITY, INFINITY, -INFINITY};
        return none;
    }
    float m = reach + 0.05f + 1e-5f * (fabsf(centre[0]) + fabsf(centre[1]) + fabsf(centre[2]));
    TriangleCull c = {centre[0] - m, centre[0] + m, centre[2] - m, centre[2] + m, centre[1] - m};
    return c;
}

static inline float min3(float a, float b, float c)
{
    float m = a < b ? a : b;
    return m < c ? m : c;
}

static inline float max3(float a, float b, float c)
{
    float m = a > b ? a : b;
    return m > c ? m : c;
}

// Beside the reach (the centre is then outside the outline too), or wholly
// below it with an upward face (the centre is then over the face, never
// under it).
static inline int triangle_culled(const TriangleCull *c, const float t[9])
{
    if (max3(t[0], t[3], t[6]) < c->x0 || min3(t[0], t[3], t[6]) > c->x1 ||
        max3(t[2], t[5], t[8]) < c->z0 || min3(t[2], t[5], t[8]) > c->z1)
        return 1;
    if (!(max3(t[1], t[4], t[7]) < c->y0))
        return 0;
    float up = (t[5] - t[2]) * (t[6] - t[0]) - (t[3] - t[0]) * (t[8] - t[2]);
    return up > 0.0f;
}

// The wheel walks' second cull: a triangle lying wholly to one side of the
// wheel plane, farther from it than the tube radius (widened as above),
// is farther than that from every point of the ring and of the disc, so
// its depth is negative in every branch of the full test but one: the
// ring wholly under the face with the centre under its outline (a buried
// wheel), which is tested here the same way before the triangle goes.
struct WheelSlab {
    float a[3];     // the axle, of unit length
    float c;        // the centre's distance along it
    float half;     // tube radius and margin
    int on;
};

static WheelSlab wheel_slab(const float centre[3], const float axle[3], float tube_radius,
                            int radii_ok)
{
    WheelSlab w = {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0};
    float len = sqrtf(dot3(axle, axle));
    if (!radii_ok || !(len > 0.0f) || !isfinite(len))
        return w;
    scale3(w.a, axle, 1.0f / len);
    w.c = dot3(centre, w.a);
    w.half = tube_radius + 0.05f +
             1e-5f * (fabsf(centre[0]) + fabsf(centre[1]) + fabsf(centre[2]));
    w.on = isfinite(w.c) && isfinite(w.half);
    return w;
}

static inline int beside_wheel(const WheelSlab *w, const float centre[3], const float t[9])
{
    if (!w->on)
        return 0;
    float s0 = dot3(t, w->a) - w->c;
    float s1 = dot3(t + 3, w->a) - w->c;
    float s2 = dot3(t + 6, w->a) - w->c;
    int apart = (s0 > w->half && s1 > w->half && s2 > w->half) ||
                (s0 < -w->half && s1 < -w->half && s2 < -w->half);
    return apart && !inside_outline(t, centre);
}

// Cells [lo, hi) covering centre - reach .. centre + reach along one axis.
static void cell_span(float centre, float reach, float cell, int *lo, int *hi)
{
    *lo = terrain_floor_cells((centre - reach) / cell);
    *hi = terrain_ceil_cells((centre + reach) / cell);
}

static int torus_args_ok(const float centre[3], const float axle[3], float ring_radius,
                         float tube_radius)
{
    return finite3(centre) && finite3(axle) && dot3(axle, axle) > 0.0f &&
           isfinite(ring_radius) && isfinite(tube_radius);
}

static void finish_contact(float point[3], float normal[3], float *depth, const float p[3],
                           const float n[3], float d)
{
    copy3(point, p);
    copy3(normal, n);
    coll_fix_normal(normal);
    *depth = d;
}

// The deepest contact of a shape reaching reach around centre with the
// ground triangles under it: depth(p, n, triangle) is the shape's depth
// into one triangle (with its contact point and normal), 0 or less for
// none. 1 with the contact, 0 when no triangle is touched.
template <typename Depth>
static int deepest_over_cells(const Terrain *terrain, const float centre[3], float reach,
                              int radii_ok, const WheelSlab *slab, Depth depth_into,
                              float point[3], float normal[3], float *depth)
{
    float c = terrain->cell_size;
    int i0, i1, j0, j1;
    cell_span(centre[0], reach, c, &i0, &i1);
    cell_span(centre[2], reach, c, &j0, &j1);
    TriangleCull cull = triangle_cull(centre, reach, radii_ok);

    float best = 0.0f, best_p[3] = {0, 0, 0}, best_n[3] = {0, 0, 0};
    int found = 0;
    for (int j = j0; j < j1; j++) {
        for (int i = i0; i < i1; i++) {
            float tris[2][9];
            terrain_cell_triangles(terrain, i, j, tris[0], tris[1]);
            for (int t = 0; t < 2; t++) {
                if (triangle_culled(&cull, tris[t]) || beside_wheel(slab, centre, tris[t]))
                    continue;
                float p[3], n[3];
                float d = depth_into(p, n, tris[t]);
                if (d > best) {
                    best = d;
                    copy3(best_p, p);
                    copy3(best_n, n);
                    found = 1;
                }
            }
        }
    }
    if (!found)
        return 0;
    finish_contact(point, normal, depth, best_p, best_n, best);
    return 1;
}

// The boundary case's depth is the tube radius less the ring's distance D
// from the triangle's edges and vertices (coll_wheel_triangle_edges), and
// D is never below the distance from the triangle to the ring for the
// edges, to the disc for the vertices. A lower bound of those distances
// (in double, from the same floats) less a margin for the rounding of the
// single-precision search bounds the depth the search would give from
// above: where that is below a depth already found, the triangle cannot
// be the deepest and the search is not made.
struct RingBound {
    double o[3], a[3];   // centre; axle of unit length
    double ring;         // R
    double margin;       // for the search's rounding
};

static int ring_bound_make(RingBound *b, const float centre[3], const float axle[3],
                           float ring_radius, float tube_radius)
{
    double len = sqrt((double)axle[0] * axle[0] + (double)axle[1] * axle[1] +
                      (double)axle[2] * axle[2]);
    if (!(len > 0.0) || !isfinite(len) || !(ring_radius >= 0.0f) || !(tube_radius >= 0.0f))
        return 0;
    double scale = 0.0;
    for (int k = 0; k < 3; k++) {
        b->o[k] = centre[k];
        b->a[k] = axle[k] / len;
        scale += fabs((double)centre[k]);
    }
    b->ring = ring_radius;
    // A few units in the last place of the coordinates (2^-23 of them
    // each), many times over.
    b->margin = 1e-4 + 2e-6 * (scale + ring_radius + tube_radius);
    return 1;
}

// Whether a point at a from the wheel plane and at radial distance
// sqrt(rr2) from the axle line (or, for an edge, any point of it) may lie
// within limit of the ring: with the radial distances from the axle line
// running over [sqrt(near2), sqrt(far2)], and limit^2 = lim2.
static inline int within_of_ring(double along, double near2, double far2, double ring,
                                 double lim2)
{
    double rest = lim2 - along * along;
    if (!(rest >= 0.0))
        return 0;
    double w = sqrt(rest);
    // Outside the ring by more than w, or inside it by more than w.
    if (near2 > (ring + w) * (ring + w))
        return 0;
    if (ring > w && far2 < (ring - w) * (ring - w))
        return 0;
    return 1;
}

// Whether every point of the edge from p to p1 lies farther than limit
// from the ring (the edge part of boundary_beyond, alone).
static int edge_beyond(const RingBound *b, const float p[3], const float p1[3], double limit)
{
    if (!(limit >= 0.0))
        return limit < 0.0;
    double s[2], q[2][3], qq[2], d[2][3];
    const float *ends[2] = {p, p1};
    for (int k = 0; k < 2; k++) {
        for (int m = 0; m < 3; m++)
            d[k][m] = ends[k][m] - b->o[m];
        s[k] = d[k][0] * b->a[0] + d[k][1] * b->a[1] + d[k][2] * b->a[2];
    }
    // Both ends farther than limit from the wheel plane, on one side.
    double lim2 = limit * limit;
    if ((s[0] <= 0.0) == (s[1] <= 0.0) && lim2 - s[0] * s[0] < 0.0 && lim2 - s[1] * s[1] < 0.0)
        return 1;
    for (int k = 0; k < 2; k++) {
        for (int m = 0; m < 3; m++)
            q[k][m] = d[k][m] - s[k] * b->a[m];
        qq[k] = q[k][0] * q[k][0] + q[k][1] * q[k][1] + q[k][2] * q[k][2];
    }
    double along = (s[0] <= 0.0) == (s[1] <= 0.0) ? fmin(fabs(s[0]), fabs(s[1])) : 0.0;
    double e[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
    double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    double toward = -(q[0][0] * e[0] + q[0][1] * e[1] + q[0][2] * e[2]);
    double near2 = toward <= 0.0 ? qq[0] : toward >= ee ? qq[1] : qq[0] - toward * toward / ee;
    if (near2 < 0.0)
        near2 = 0.0;
    return !within_of_ring(along, near2, fmax(qq[0], qq[1]), b->ring, lim2);
}

// Whether the triangle's boundary lies farther than limit from the ring
// (edges) and from the disc (vertices).
static int boundary_beyond(const RingBound *b, const float tri[9], double limit)
{
    if (!(limit >= 0.0))
        return limit < 0.0;
    double lim2 = limit * limit;
    double ring = b->ring;
    double s[3], q[3][3], qq[3], d[3][3];
    for (int k = 0; k < 3; k++) {
        for (int m = 0; m < 3; m++)
            d[k][m] = tri[3 * k + m] - b->o[m];
        s[k] = d[k][0] * b->a[0] + d[k][1] * b->a[1] + d[k][2] * b->a[2];
    }
    // Every vertex farther than limit from the wheel plane, all on one
    // side of it: so is every point of the triangle, and none is within
    // limit of the ring or the disc (what the tests below find then too).
    int one_side = (s[0] <= 0.0) == (s[1] <= 0.0) && (s[1] <= 0.0) == (s[2] <= 0.0);
    if (one_side && lim2 - s[0] * s[0] < 0.0 && lim2 - s[1] * s[1] < 0.0 &&
        lim2 - s[2] * s[2] < 0.0)
        return 1;
    for (int k = 0; k < 3; k++) {
        for (int m = 0; m < 3; m++)
            q[k][m] = d[k][m] - s[k] * b->a[m];
        qq[k] = q[k][0] * q[k][0] + q[k][1] * q[k][1] + q[k][2] * q[k][2];
        // A vertex against the disc: only what lies outside the ring
        // counts across the plane.
        double rest = lim2 - s[k] * s[k];
        if (rest >= 0.0) {
            double w = ring + sqrt(rest);
            if (!(qq[k] > w * w))
                return 0;
        }
    }
    for (int k = 0; k < 3; k++) {
        int l = (k + 1) % 3;
        // Along the axle: nothing when the edge crosses the wheel plane.
        double along = (s[k] <= 0.0) == (s[l] <= 0.0) ? fmin(fabs(s[k]), fabs(s[l])) : 0.0;
        // Across it: the distances of the edge's points from the axle line
        // run from the edge's nearest point to its farther end.
        double e[3] = {q[l][0] - q[k][0], q[l][1] - q[k][1], q[l][2] - q[k][2]};
        double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        double toward = -(q[k][0] * e[0] + q[k][1] * e[1] + q[k][2] * e[2]);
        double near2 = toward <= 0.0 ? qq[k] : toward >= ee ? qq[l] : qq[k] - toward * toward / ee;
        if (near2 < 0.0)
            near2 = 0.0;
        if (within_of_ring(along, near2, fmax(qq[k], qq[l]), ring, lim2))
            return 0;
    }
    return 1;
}

// A triangle left for the boundary search, with its place in the walk.
struct DeferredTriangle {
    float tri[9];
    float n_raw[3];
    int order;
};

// The deepest contact so far: the first in walk order of the deepest.
struct DeepestSoFar {
    float depth = 0.0f;
    int order = 0;
    int found = 0;
    float point[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
};

static void keep_deeper(DeepestSoFar *best, float d, int order, const float p[3],
                        const float n[3])
{
    if (!(d > best->depth || (best->found && d == best->depth && order < best->order)))
        return;
    best->depth = d;
    best->order = order;
    best->found = 1;
    copy3(best->point, p);
    copy3(best->normal, n);
}

// The deepest wheel walk: every triangle's direct cases first, then the
// boundary searches of the triangles that may still beat the deepest
// found. The contact is the one the walk in order gives: the first
// triangle of the greatest depth.
int coll_torus_terrain_deepest(const Terrain *terrain, const float centre[3], const float axle[3],
                               float ring_radius, float tube_radius, float point[3],
                               float normal[3], float *depth)
{
    if (!torus_args_ok(centre, axle, ring_radius, tube_radius))
        return 0;
    float reach = ring_radius + tube_radius;
    int radii_ok = ring_radius >= 0.0f && tube_radius >= 0.0f;
    WheelSlab slab = wheel_slab(centre, axle, tube_radius, radii_ok);
    float c = terrain->cell_size;
    int i0, i1, j0, j1;
    cell_span(centre[0], reach, c, &i0, &i1);
    cell_span(centre[2], reach, c, &j0, &j1);
    TriangleCull cull = triangle_cull(centre, reach, radii_ok);

    static thread_local std::vector<DeferredTriangle> deferred;
    deferred.clear();
    DeepestSoFar best;
    int order = 0;
    for (int j = j0; j < j1; j++) {
        for (int i = i0; i < i1; i++) {
            float tris[2][9];
            terrain_cell_triangles(terrain, i, j, tris[0], tris[1]);
            for (int t = 0; t < 2; t++) {
                if (triangle_culled(&cull, tris[t]) || beside_wheel(&slab, centre, tris[t]))
                    continue;
                order++;
                float p[3], n[3], n_raw[3];
                int boundary;
                float d = wheel_triangle_direct(p, n, centre, axle, ring_radius, tube_radius,
                                                tris[t], n_raw, &boundary);
                if (!boundary) {
                    keep_deeper(&best, d, order, p, n);
                    continue;
                }
                DeferredTriangle dt;
                memcpy(dt.tri, tris[t], sizeof dt.tri);
                copy3(dt.n_raw, n_raw);
                dt.order = order;
                deferred.push_back(dt);
            }
        }
    }
    RingBound bound;
    int bounded = ring_bound_make(&bound, centre, axle, ring_radius, tube_radius);
    for (const DeferredTriangle &dt : deferred) {
        // The search gives at most r - D; it cannot win when D is surely
        // more than r less the depth found.
        if (bounded && best.found &&
            boundary_beyond(&bound, dt.tri,
                            (double)tube_radius - (double)best.depth + bound.margin))
            continue;
        if (bounded && !best.found &&
            boundary_beyond(&bound, dt.tri, (double)tube_radius + bound.margin))
            continue;
        // Edges that cannot be the nearest feature, or cannot make the
        // triangle beat the depth found, are not searched either.
        EdgeSkip skip = {&bound, (double)tube_radius - (double)best.depth + bound.margin,
                         bound.margin};
        if (!best.found)
            skip.limit = (double)tube_radius + bound.margin;
        float p[3], n[3];
        float dist = wheel_edges(p, n, centre, axle, ring_radius, tube_radius, dt.tri, dt.n_raw,
                                 bounded ? &skip : nullptr);
        keep_deeper(&best, tube_radius - dist, dt.order, p, n);
    }
    if (!best.found)
        return 0;
    finish_contact(point, normal, depth, best.point, best.normal, best.depth);
    return 1;
}

// k-th index of 0 .. n-1 visited from the middle outward: m, m+1, m-1, m+2 ...
static inline int middle_out(int k, int n)
{
    int m = (n - 1) / 2;
    return (k % 2 == 0) ? m - k / 2 : m + 1 + (k - 1) / 2;
}

int coll_torus_terrain_first(const Terrain *terrain, const float centre[3], const float axle[3],
                             float ring_radius, float tube_radius,
                             float point[3], float normal[3], float *depth)
{
    if (!torus_args_ok(centre, axle, ring_radius, tube_radius))
        return 0;
    float reach = ring_radius + tube_radius;
    float c = terrain->cell_size;
    int i0, i1, j0, j1;
    cell_span(centre[0], reach, c, &i0, &i1);
    cell_span(centre[2], reach, c, &j0, &j1);
    int cols = i1 - i0, rows = j1 - j0;
    int radii_ok = ring_radius >= 0.0f && tube_radius >= 0.0f;
    TriangleCull cull = triangle_cull(centre, reach, radii_ok);
    WheelSlab slab = wheel_slab(centre, axle, tube_radius, radii_ok);

    for (int kj = 0; kj < rows; kj++) {
        int j = j0 + middle_out(kj, rows);
        for (int ki = 0; ki < cols; ki++) {
            int i = i0 + middle_out(ki, cols);
            float tris[2][9];
            terrain_cell_triangles(terrain, i, j, tris[0], tris[1]);
            for (int t = 0; t < 2; t++) {
                if (triangle_culled(&cull, tris[t]) || beside_wheel(&slab, centre, tris[t]))
                    continue;
                float p[3], n[3];
                float d = coll_wheel_triangle_depth_b(p, n, centre, axle, ring_radius,
                                                      tube_radius, tris[t]);
                if (d > 0.0f) {
                    finish_contact(point, normal, depth, p, n, d);
                    return 1;
                }
            }
        }
    }
    return 0;
}

int coll_wheel_terrain_deepest_contact(const Terrain *terrain, const WheelContact *wheel,
                                       float point[3], float normal[3], float *depth)
{
    float centre[3], axle[3];
    coll_wheel_frame(wheel, centre, axle);
    return coll_torus_terrain_deepest(terrain, centre, axle, wheel->ring_radius,
                                      wheel->tube_radius, point, normal, depth);
}

int coll_wheel_terrain_first_contact(const Terrain *terrain, const WheelContact *wheel,
                                     float point[3], float normal[3], float *depth)
{
    float centre[3], axle[3];
    coll_wheel_frame(wheel, centre, axle);
    return coll_torus_terrain_first(terrain, centre, axle, wheel->ring_radius,
                                    wheel->tube_radius, point, normal, depth);
}

// Cell indices this far out still give every grid triangle its upward
// face in single precision (x and z of neighbouring samples differ).
static const int GROUND_TOP_CELLS = 1 << 22;

float coll_ground_top(const Terrain *terrain, const CollisionSphere *spheres, int count)
{
    float c = terrain->cell_size;
    if (!(c > 0.0f) || !isfinite(c) || !terrain->heights)
        return INFINITY;
    // The cells' span of every sphere's walk, joined: a walk's first cell
    // is the floor of its low edge over the cell size and its end the
    // ceiling of its high edge, both rising with the edge, so the lowest
    // first cell is that of the lowest edge (and the highest end that of
    // the highest): one rounding per side for the whole set.
    float lo_x = INFINITY, hi_x = -INFINITY, lo_z = INFINITY, hi_z = -INFINITY;
    int any = 0;
    for (int k = 0; k < count; k++) {
        const CollisionSphere *s = &spheres[k];
        float centre[3] = {s->x, s->y, s->z};
        float r = s->radius;
        if (!finite3(centre) || !(r >= 0.0f) || !isfinite(r))
            continue;
        any = 1;
        float a = centre[0] - r, b = centre[0] + r, e = centre[2] - r, f = centre[2] + r;
        lo_x = a < lo_x ? a : lo_x;
        hi_x = b > hi_x ? b : hi_x;
        lo_z = e < lo_z ? e : lo_z;
        hi_z = f > hi_z ? f : hi_z;
    }
    if (!any)
        return -INFINITY;
    int i0 = terrain_floor_cells(lo_x / c), i1 = terrain_ceil_cells(hi_x / c);
    int j0 = terrain_floor_cells(lo_z / c), j1 = terrain_ceil_cells(hi_z / c);
    if (i0 < -GROUND_TOP_CELLS || i1 > GROUND_TOP_CELLS || j0 < -GROUND_TOP_CELLS ||
        j1 > GROUND_TOP_CELLS)
        return INFINITY;
    // The samples at the corners of every cell walked, clamped into the
    // grid as the cells read them.
    int n = terrain->grid_size;
    int ci0 = i0 < 0 ? 0 : i0 > n - 1 ? n - 1 : i0, ci1 = i1 < 0 ? 0 : i1 > n - 1 ? n - 1 : i1;
    int cj0 = j0 < 0 ? 0 : j0 > n - 1 ? n - 1 : j0, cj1 = j1 < 0 ? 0 : j1 > n - 1 ? n - 1 : j1;
    float top = -INFINITY;
    for (int j = cj0; j <= cj1; j++) {
        const float *row = terrain->heights + (size_t)j * (size_t)n;
        for (int i = ci0; i <= ci1; i++) {
            float h = row[i];
            if (h != h)
                return INFINITY;
            top = h > top ? h : top;
        }
    }
    return top;
}

int coll_sphere_clear_above(const float centre[3], float radius, float ground_top)
{
    if (!finite3(centre) || !(radius >= 0.0f) || !isfinite(radius))
        return 0;
    TriangleCull cull = triangle_cull(centre, radius, 1);
    return ground_top < cull.y0;
}

int coll_sphere_terrain_deepest(const Terrain *terrain, const float centre[3], float radius,
                                float point[3], float normal[3], float *depth)
{
    if (!finite3(centre) || !isfinite(radius))
        return 0;
    static const WheelSlab no_slab = {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0};
    return deepest_over_cells(
        terrain, centre, radius, radius >= 0.0f, &no_slab,
        [&](float p[3], float n[3], const float triangle[9]) {
            return coll_sphere_triangle_depth(p, n, centre, radius, triangle);
        },
        point, normal, depth);
}
