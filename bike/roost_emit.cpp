// Dirt emission from the wheels.

#include "bike/roost_emit.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/contact_geom.h"
#include "bike/phys_world.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "core/vec3.h"
#include "world/roost.h"
#include "world/terrain.h"
#include "world/track_state.h"

static RoostEmitSpawn emit_spawn = roost_spawn;

void roost_emit_set_spawn(RoostEmitSpawn spawn)
{
    emit_spawn = spawn ? spawn : roost_spawn;
}

static const float ROOST_SKID_ARC = 0.04908738657832146f;   // pi / 64
static const float SPLASH_SPREAD = 0.7071067811865476f;     // cos 45 degrees
// Below this ground speed (ft/s) a splash has no direction to go.
static const float SPLASH_MIN_SPEED = 1.0f / 1024.0f;

// Fresh draws in [0, 1): the low 24 or 31 bits of util_rand.
static double rand_u24(void)
{
    return (double)(util_rand() & 0xffffffu) * (1.0 / 16777216.0);
}

static double rand_u31(void)
{
    return (double)(util_rand() & 0x7fffffffu) * (1.0 / 2147483648.0);
}

// Particles of one dirt type this tick: the whole part of its count, one
// more with the chance of the fraction (the draw is always made), at most
// the allowance.
static int particle_count(float count, int allowance)
{
    double u = rand_u31();
    if (!(count > 0.0f))
        return 0;
    if (count >= (float)allowance)
        return allowance;
    double whole = std::floor((double)count);
    int n = (int)whole + (u < (double)count - whole ? 1 : 0);
    return n < allowance ? n : allowance;
}

// Three jitter draws, x then y then z.
static void jitter(float j[3], float randomize)
{
    for (int k = 0; k < 3; k++)
        j[k] = randomize * (float)(rand_u24() - 0.5);
}

static void emit_splash(const WheelContact *wheel, const RoostType *type, int n, const float v[3])
{
    const float *normal = wheel->normal;
    float vn = dot3(v, normal);
    float vt[3] = {v[0] - vn * normal[0], v[1] - vn * normal[1], v[2] - vn * normal[2]};
    float s = std::sqrt(dot3(vt, vt));
    // Without motion along the ground there is no direction to throw
    // water in: the draws are made as usual, nothing is thrown.
    int still = !(s >= SPLASH_MIN_SPEED);
    float d0[3] = {0, 0, 0}, d1[3] = {0, 0, 0};
    if (!still) {
        float t[3] = {vt[0] / s, vt[1] / s, vt[2] / s};
        float b[3];
        cross3(b, normal, t);
        float sp = s * SPLASH_SPREAD;
        for (int k = 0; k < 3; k++) {
            d0[k] = (normal[k] + b[k]) * sp;
            d1[k] = (normal[k] - b[k]) * sp;
        }
    }
    unsigned int tick = (unsigned int)phys_race.tick;
    for (int i = 0; i < n; i++) {
        const float *d = ((tick ^ (unsigned int)i) & 1u) == 0 ? d0 : d1;
        float j[3];
        jitter(j, type->randomize);
        float speed = (float)rand_u31();
        if (still)
            continue;
        float step = (float)i * TICK_SECONDS / (float)n;
        float position[3], velocity[3];
        for (int k = 0; k < 3; k++) {
            position[k] = wheel->point[k] + d[k] * step;
            velocity[k] = (d[k] + j[k]) * type->vscale * speed;
        }
        emit_spawn(position, velocity, type);
    }
}

// p rotated by angle about the line through centre with unit direction a.
static void rotate_about(float out[3], const float p[3], const float centre[3], const float a[3],
                         float angle)
{
    float v[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
    float c = std::cos(angle), s = std::sin(angle);
    float av[3];
    cross3(av, a, v);
    float along = dot3(a, v) * (1.0f - c);
    for (int k = 0; k < 3; k++)
        out[k] = centre[k] + v[k] * c + av[k] * s + a[k] * along;
}

static void emit_roost(const WheelContact *wheel, const RoostType *type, int n,
                       const float centre[3], const float v[3], const float w[3],
                       const float axle[3], float cone_limit)
{
    const float *vc = wheel->point_vel;
    float arc;
    if (dot3(v, vc) >= 0.0f) {
        // Skidding the way it travels: only a thin spray off the contact.
        arc = ROOST_SKID_ARC;
    } else {
        float slow2 = type->slow_speed * type->slow_speed;
        float fast2 = type->fast_speed * type->fast_speed;
        float f = phys_clamp((dot3(w, w) - slow2) / (fast2 - slow2), 0.0f, 1.0f);
        arc = type->slow_angle + (type->fast_angle - type->slow_angle) * f;
        if (arc > cone_limit)
            arc = cone_limit;
    }
    dBodyID body = wheel->body;
    for (int i = 0; i < n; i++) {
        float theta = arc * (float)rand_u24();
        float p[3];
        rotate_about(p, wheel->point, centre, axle, -theta);
        dVector3 pv;
        dBodyGetPointVel(body, p[0], p[1], p[2], pv);
        float vp[3];
        phys_vec_to_float(vp, pv);
        float j[3];
        jitter(j, type->randomize);
        float step = (float)i * TICK_SECONDS / (float)n;
        float position[3], velocity[3];
        for (int k = 0; k < 3; k++) {
            position[k] = p[k] + vp[k] * step;
            velocity[k] = (vp[k] + j[k]) * type->vscale;
        }
        emit_spawn(position, velocity, type);
    }
}

void roost_emit_wheel(WheelContact *wheel, int local, int allowance, float cone_limit)
{
    const Terrain *terrain = track_world.active_terrain;
    if (!terrain || !terrain->heights)
        return;
    if (!local) {
        float point[3], normal[3], depth;
        if (coll_wheel_terrain_first_contact(terrain, wheel, point, normal, &depth)) {
            for (int k = 0; k < 3; k++) {
                wheel->point[k] = point[k];
                wheel->normal[k] = normal[k];
            }
            wheel->depth = depth;
            dVector3 pv;
            dBodyGetPointVel(wheel->body, point[0], point[1], point[2], pv);
            phys_vec_to_float(wheel->point_vel, pv);
        } else {
            wheel->depth = 0.0f;
        }
    }
    if (!(wheel->depth > 0.0f))
        return;

    int tile = terrain_tile_at(terrain, wheel->point[0], wheel->point[2]);
    const RoostType *types = terrain->roost[tile];
    if (types[0].kind == 0)
        return;

    dBodyID body = wheel->body;
    float centre[3], v[3], w[3];
    phys_vec_to_float(centre, dBodyGetPosition(body));
    phys_vec_to_float(v, dBodyGetLinearVel(body));
    phys_vec_to_float(w, dBodyGetAngularVel(body));
    const dReal *r = dBodyGetRotation(body);
    float axle[3] = {(float)r[0], (float)r[4], (float)r[8]};
    const float *vc = wheel->point_vel;

    for (int t = 0; t < TERRAIN_ROOST_KINDS && types[t].kind != 0; t++) {
        const RoostType *type = &types[t];
        int n = particle_count(type->count, allowance);
        if (type->kind == 2)
            emit_splash(wheel, type, n, v);
        else if (type->kind == 1 && type->slip_threshold * type->slip_threshold <= dot3(vc, vc))
            emit_roost(wheel, type, n, centre, v, w, axle, cone_limit);
    }
}

void roost_emit_bike(BikeObject *bike, int local)
{
    int setting = runtime_settings.roost_frequency;
    int frequency = setting < 0 ? 0 : setting > 1000 ? 1000 : setting;
    // The draw is made on every call, whatever the frequency, so that the
    // generator's course does not depend on the setting's last digits.
    unsigned int u = util_rand() % 100u;
    int allowance = frequency / 100 + (u < (unsigned int)(frequency % 100) ? 1 : 0);
    if (allowance == 0)
        return;
    roost_emit_wheel(&bike->front_contact, local, allowance, (float)(M_PI / 8));
    roost_emit_wheel(&bike->rear_contact, local, allowance, (float)(2 * M_PI));
}
