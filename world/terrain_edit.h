// Changes of the loaded ground: vertex normals and shading of a changed
// region, the stale marks that make the ground renderers redraw it, the
// refresh of the low-detail shading textures, the deformation brush and the
// ruts the bikes dig.
#pragma once

struct Terrain;

enum {
    TERRAIN_RUT_RING = 1024,    // marks per bike; one slot stays free
    TERRAIN_LOWLOD_STEP = 384,  // samples between low-detail blocks
    TERRAIN_LOWLOD_MARGIN = 64, // samples a block reaches before its step
    TERRAIN_LOWLOD_MAX = 512    // texels a side of a low-detail texture
};

// A queued rut: the wheel's contact point and the horizontal contact force
// already scaled by the speed factor.
struct RutMark {
    float x, z;
    float force_x, force_z;
};

// Each bike carries a ring of TERRAIN_RUT_RING marks with a read and a
// write index: empty when both are equal, full when advancing the write
// index would make them equal.

// What the ruts read of one wheel's ground contact this tick.
struct RutWheel {
    float point[3];          // contact point
    float depth;             // 0 = not touching
    float speed;             // |velocity of the wheel body|
    float force_x, force_z;  // the contact joint's feedback force
};

// Unit normal at grid sample (i, j) from the eight triangles around it.
void terrain_vertex_normal(const Terrain *terrain, int i, int j, float normal[3]);

// Recomputes the shading (and with terrain shaders the normal+shadow map)
// of the sample rectangle, bounds inclusive and clamped into the grid,
// from the track lighting; then marks it stale.
void terrain_update_shading(Terrain *terrain, int x0, int z0, int x1, int z1);
// Marks what shows the sample rectangle as stale: the ground tiles over it
// with CPU composition, else the low-detail blocks (whose tiles are marked
// when the block is refreshed).
void terrain_mark_dirty_rect(Terrain *terrain, int x0, int z0, int x1, int z1);
// Gives the current frame stamp to every far tile and near ring tile
// (levels ground_texture_skip to 5) over the grid-cell rectangle that is up
// to date (stamp 0). Shared by the stale marks here and the decals.
void terrain_mark_tiles_stale(Terrain *terrain, int x0, int z0, int x1, int z1);
// Window start of near ring level t along one axis, in tiles of that level,
// for a ring origin (the camera's grid cell).
int terrain_ring_window_start(const Terrain *terrain, int t, int origin);

// Re-uploads up to n stale low-detail textures (0: every stale one).
void terrain_update_lowlod(Terrain *terrain, int n);
// Low-detail block geometry and texels, as the load builds them: the side
// in texels of block b along an axis, and the block's RGB texels (from the
// normal+shadow map with terrain shaders, else the shading) into out.
int terrain_lowlod_side(const Terrain *terrain, int b);
void terrain_lowlod_fill(const Terrain *terrain, int bx, int bz, unsigned char *out);

// Raises (negative amount: lowers) the ground around (x, z) with a smooth
// falloff that reaches 0 at the radius. With the edit lock set the heights
// stay but shading and the change counter are still refreshed.
void terrain_deform(Terrain *terrain, float x, float z, float radius, float amount);

// Queues a rut for a wheel on the ground when the ring has room.
void terrain_queue_rut_mark(const Terrain *terrain, RutMark *marks, int *read_index,
                            int *write_index, const RutWheel *wheel);
// Once per tick for a bike driven here: queues both wheels' marks, then
// applies up to 4 of the oldest marks that are at least 10 ft from the
// bike's frame body, moving earth by erode_amount (the runtime setting).
void terrain_dig_ruts(Terrain *terrain, RutMark *marks, int *read_index, int *write_index,
                      const RutWheel *front, const RutWheel *rear, const float frame_position[3]);
