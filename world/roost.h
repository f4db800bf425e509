// Dirt particles ("roost" and splashes): a fixed pool of 2000 particles,
// each owning one of the first 2000 sprites of the track's sprite list,
// spawned by the wheels and moved once per race tick.
#pragma once

struct RoostType;

enum { ROOST_POOL_SIZE = 2000 };

struct RoostParticle {
    float x, y, z;     // feet
    float vx, vy, vz;  // ft/s
    int sprite;        // index into track_sprites; -1 = none
    const RoostType *type;
    RoostParticle *next;  // in the active or the free list
};

struct RoostPool {
    RoostParticle particles[ROOST_POOL_SIZE];
    RoostParticle *active;
    RoostParticle *free_list;
};

extern RoostPool roost_pool;

// Empties the pool: no active particle, all on the free list in index
// order, their sprites hidden. Sprite indices are kept.
void roost_reset(void);
// 1 when a particle was spawned, 0 when the pool is full.
int roost_spawn(const float position[3], const float velocity[3], const RoostType *type);
// One tick for every active particle.
void roost_update(void);
// Particles on the active list.
int roost_active_count(void);
