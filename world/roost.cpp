// Dirt particles: the fixed pool with its active and free lists, spawning
// and the per-tick flight of every live particle.
#include "world/roost.h"

#include <stddef.h>

#include "core/util.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_state.h"

// Particles move between two linked lists threaded through one fixed array, so nothing is
// allocated in flight. roost_reset must run before the first spawn, because the zeroed pool starts
// with an empty free list. roost_spawn takes the head of that list; roost_update steps each active
// particle, copies its position to its sprite and gives it back once it falls below the ground.
RoostPool roost_pool;

static const float TICK_DT = 1.0f / 128.0f;
static const float GRAVITY = 32.0f;

// NULL for an index outside the current sprite list, -1 included; the particle then flies without
// a sprite.
static Sprite *particle_sprite(const RoostParticle *p)
{
    if (p->sprite < 0 || p->sprite >= track_world.track_sprites.count ||
        !track_world.track_sprites.data)
        return NULL;
    return (Sprite *)util_array_at(&track_world.track_sprites, p->sprite);
}

void roost_reset(void)
{
    roost_pool.active = NULL;
    roost_pool.free_list = NULL;
    // Pushing at the head from the last index down leaves particle 0 first.
    for (int i = ROOST_POOL_SIZE - 1; i >= 0; i--) {
        RoostParticle *p = &roost_pool.particles[i];
        p->next = roost_pool.free_list;
        roost_pool.free_list = p;
        if (Sprite *s = particle_sprite(p))
            s->texture = 0;
    }
}

int roost_spawn(const float position[3], const float velocity[3], const RoostType *type)
{
    RoostParticle *p = roost_pool.free_list;
    if (!p || !type)
        return 0;
    roost_pool.free_list = p->next;
    // Kept by pointer and read every tick by roost_update, so the type must outlive the particle.
    p->type = type;
    p->x = position[0];
    p->y = position[1];
    p->z = position[2];
    p->vx = velocity[0];
    p->vy = velocity[1];
    p->vz = velocity[2];
    if (Sprite *s = particle_sprite(p)) {
        s->size = type->size;
        s->texture = type->texture;
        s->x = p->x;
        s->y = p->y;
        s->z = p->z;
        s->r = type->r;
        s->g = type->g;
        s->b = type->b;
        s->a = type->a;
    }
    p->next = roost_pool.active;
    roost_pool.active = p;
    return 1;
}

// Summed as int so the result clamps instead of wrapping: 250 + 10 gives 255, 3 - 5 gives 0.
static unsigned char fade(unsigned char v, signed char step)
{
    int n = (int)v + (int)step;
    return (unsigned char)(n < 0 ? 0 : n > 255 ? 255 : n);
}

void roost_update(void)
{
    RoostParticle **link = &roost_pool.active;
    while (RoostParticle *p = *link) {
        const RoostType *t = p->type;
        p->x += p->vx * TICK_DT;
        p->y += p->vy * TICK_DT;
        p->z += p->vz * TICK_DT;
        float k = TICK_DT * t->drag;
        p->vx -= p->vx * k;
        p->vy -= p->vy * k;
        p->vz -= p->vz * k;
        p->vy -= GRAVITY * TICK_DT;

        Sprite *s = particle_sprite(p);
        if (s) {
            s->x = p->x;
            s->y = p->y;
            s->z = p->z;
            s->size += TICK_DT * t->grow;
            s->r = fade(s->r, t->fade_r);
            s->g = fade(s->g, t->fade_g);
            s->b = fade(s->b, t->fade_b);
            s->a = fade(s->a, t->fade_a);
        }

        // Only falling particles are tested, so one spawned under the surface can still rise out
        // of it.
        if (p->vy < 0.0f && track_ground_height(p->x, p->z) > p->y) {
            if (s)
                s->texture = 0;
            *link = p->next;
            // *link already points past p, so p->next is free for reuse and link must not advance.
            p->next = roost_pool.free_list;
            roost_pool.free_list = p;
            continue;
        }
        link = &p->next;
    }
}

int roost_active_count(void)
{
    int n = 0;
    for (const RoostParticle *p = roost_pool.active; p; p = p->next)
        n++;
    return n;
}
