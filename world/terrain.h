// Terrain: the one height field of the loaded track with its tile map,
// shading, decals and the renderers' working state, and the read-only
// height and normal queries over it.
//
// Grid: S x S height samples, S = 2^(n+1) + 1; sample (i, j) lies at
// x = i c, z = j c and is heights[i + S j]. Cell (i, j) is split into two
// triangles along (i, j)-(i+1, j+1) when i + j is even and along
// (i+1, j)-(i, j+1) when it is odd. Everything that needs the ground's
// triangles (the queries here, the wheel and sphere contacts) takes the
// split from terrain_cell_triangles / terrain_locate below.
#pragma once

#include <stdint.h>

#include "platform/qwil_base.h"

enum {
    TERRAIN_MAX_TILE_KINDS = 256,
    TERRAIN_TILE_POINTS = 8,    // friction and rolling-resistance points
    TERRAIN_ROOST_KINDS = 4,    // dirt kinds per tile kind
    TERRAIN_NEAR_LEVELS = 6,    // near tile rings
    TERRAIN_NEAR_SIDE = 4,      // each ring is 4 x 4 tiles
    TERRAIN_DECAL_GRID = 8,     // decal grid cells per side
    TERRAIN_UPLOAD_BYTES = 4 << 20
};

// How the ground tiles are composed (chosen by the load).
typedef int TerrainRenderMethod;
enum {
    TERRAIN_RENDER_TEXSUBIMAGE = 1,      // on the CPU, uploaded
    TERRAIN_RENDER_COPYTEXSUBIMAGE = 2,  // in the frame buffer, copied
    TERRAIN_RENDER_FBO = 3               // into the tile through a framebuffer object
};

// Index of a tile kind's erode values.
enum {
    TERRAIN_ERODE_DEPTH = 0,
    TERRAIN_ERODE_LOWER,
    TERRAIN_ERODE_UPPER,
    TERRAIN_ERODE_DISPLACEMENT,
    TERRAIN_ERODE_RADIUS,
    TERRAIN_ERODE_MAX_SLOPE,
    TERRAIN_ERODE_OFF_SPEED,
    TERRAIN_ERODE_ON_SPEED,
    TERRAIN_ERODE_VALUES
};

// One kind of dirt a tile throws up under a wheel. Defaults and the file
// syntax live with the tile-kind reader.
struct RoostType {
    int kind;               // 0 off, 1 roost (dirt), 2 splash
    unsigned int texture;   // GL texture name of the particle sprite
    float count;
    float dig;
    float slip_threshold;
    float slow_angle;
    float fast_angle;
    float slow_speed;
    float fast_speed;
    float size;
    float grow;
    float drag;
    float vscale;
    float randomize;
    unsigned char r, g, b, a;
    signed char fade_r, fade_g, fade_b, fade_a;  // change per tick
};

// A rotated rectangle painted onto the ground.
struct TerrainDecal {
    unsigned char *image;          // CPU pixels, RGBA with mip chain (CPU composition)
    int image_width;
    int image_height;
    unsigned int texture;          // GL names, 0 = none
    unsigned int normal_texture;
    unsigned int spec_texture;
    float x, z;                    // centre, feet
    float angle;                   // radians
    float size;                    // height of the rectangle, feet
    float aspect;                  // width = aspect x size
    float sin_angle, cos_angle;
};

// Resumable state of the renderer's split-distance pass.
struct TerrainErrorPass {
    int snapshot;      // change counter seen; negative while a pass runs
    int budget;
    int level;
    int column;
    int row;
    int first_done;    // the node's first triangle is scanned
    int tri_row;       // row reached inside the triangle being scanned
    float max_error;
};

// The single terrain record. Far too large for the stack (tile-kind tables
// and a 4 MiB upload buffer): use terrain_store or a heap copy.
struct Terrain {
    float *heights;                 // S x S
    float *split_distances;         // published squared split distances, one per quadtree node
    float *split_distances_next;    // the array the error pass is filling
    unsigned int *lowlod_textures;  // V x V shading textures for distant ground
    unsigned char *shading;         // S x S x 3, half scale (128 = full light)
    unsigned char *normal_shadow;   // S x S x 3, only with terrain shaders
    unsigned char *shadows;         // S x S, 255 minus the shadow file's value
    unsigned char *tilemap;         // 2^n x 2^n tile-kind indices
    unsigned char *node_marks;      // one bit per quadtree node
    unsigned char *lowlod_dirty;    // one bit per low-detail texture
    int *far_stamps;                // (2^(n-6))^2: -1 never drawn, 0 current, else stale since

    DynArray decals;                // of TerrainDecal; data NULL = the track has no decals
    DynArray decal_grid[TERRAIN_DECAL_GRID][TERRAIN_DECAL_GRID];  // of int, ascending
    DynArray decal_merge[2];        // of int, query merge buffers

    unsigned int near_tiles[TERRAIN_NEAR_LEVELS][TERRAIN_NEAR_SIDE][TERRAIN_NEAR_SIDE];
    unsigned int near_normal_tiles[TERRAIN_NEAR_LEVELS][TERRAIN_NEAR_SIDE][TERRAIN_NEAR_SIDE];
    unsigned int near_spec_tiles[TERRAIN_NEAR_LEVELS][TERRAIN_NEAR_SIDE][TERRAIN_NEAR_SIDE];
    unsigned int *far_tiles;        // F x F colour, then F x F normal and F x F specular
    unsigned int *far_normal_tiles; // point into the far_tiles allocation
    unsigned int *far_spec_tiles;
    int near_ready[TERRAIN_NEAR_LEVELS][TERRAIN_NEAR_SIDE][TERRAIN_NEAR_SIDE];
    int near_stamps[TERRAIN_NEAR_LEVELS][TERRAIN_NEAR_SIDE][TERRAIN_NEAR_SIDE];

    int tile_size;                  // texels per ground tile
    TerrainRenderMethod render_method;
    unsigned int framebuffer;       // only with TERRAIN_RENDER_FBO
    int terrain_shaders;

    float extent;                   // E = c (S - 1)
    float cell_size;                // c
    float tile_world_size;          // 2c
    float camera_pos[3];            // written by the caller before each draw
    float camera_dir[3];
    float lod_tolerance;
    float highest;                  // bounds of every height
    float lowest;

    // Tile-kind tables, indexed by the tile byte.
    float friction_mu[TERRAIN_MAX_TILE_KINDS][TERRAIN_TILE_POINTS];
    float friction_speed[TERRAIN_MAX_TILE_KINDS][TERRAIN_TILE_POINTS];
    float roll_resist[TERRAIN_MAX_TILE_KINDS][TERRAIN_TILE_POINTS][2];
    float roll_speed[TERRAIN_MAX_TILE_KINDS][TERRAIN_TILE_POINTS];
    RoostType roost[TERRAIN_MAX_TILE_KINDS][TERRAIN_ROOST_KINDS];
    float erode[TERRAIN_MAX_TILE_KINDS][TERRAIN_ERODE_VALUES];

    float lowlod_scale;             // 1 / texels of the last low-detail texture
    int size_exp;                   // n
    int grid_size;                  // S
    int ring_origin_x;              // -1000000 = none
    int ring_origin_z;

    unsigned int tile_textures[TERRAIN_MAX_TILE_KINDS];
    unsigned char *tile_pixels[TERRAIN_MAX_TILE_KINDS];  // RGBA, owned by the image cache
    int tile_width[TERRAIN_MAX_TILE_KINDS];
    int tile_height[TERRAIN_MAX_TILE_KINDS];
    int transition_codes[TERRAIN_MAX_TILE_KINDS];
    int tile_count;                 // 0..256

    int ground_polys;               // per-frame render statistics
    int composed_quads;
    int view_octant;
    int lowlod_blocks;              // V
    int change_counter;             // raised by every change of heights
    TerrainErrorPass error_pass;
    unsigned char upload_buffer[TERRAIN_UPLOAD_BYTES];
    int lowlod_cursor;
    int frame_stamp;
    int modified;
    int edit_lock;
};

// The terrain record and the terrain the queries read (active_terrain) are
// fields of track_world (world/track_state.h).

// Where a map point falls: the grid triangle that holds it, by its corner
// samples (unclamped grid indices) and the point's weights.
// height = h(a) + wu (h(b) - h(a)) + wv (h(d) - h(a)), where a is the
// right-angle corner, b the corner in a's row and d the one in a's column.
struct TerrainPick {
    int ai, aj;
    int bi, bj;
    int di, dj;
    float wu, wv;
};

// 1 when cell (i, j) is split along (i, j)-(i+1, j+1), 0 for the other
// diagonal.
inline int terrain_cell_even(int i, int j)
{
    return ((i + j) & 1) == 0;
}

// A map coordinate in cells (x / c) clamped into a range whose floor and
// ceiling fit an int. NaN reads as 0.
float terrain_clamp_cells(float u);
int terrain_floor_cells(float u);
int terrain_ceil_cells(float u);

// Height of grid sample (i, j), indices clamped into the grid.
float terrain_sample(const Terrain *terrain, int i, int j);

void terrain_locate(const Terrain *terrain, float x, float z, TerrainPick *pick);

// The two triangles of cell (i, j) as three world-space vertices each (x,
// y, z, ...), in the order the contact tests expect: the first holds the
// cell's corner (i, j), the second the corner (i+1, j+1); both have an
// upward normal (p1 - p0) x (p2 - p0). Cells beyond the grid repeat the
// border heights at their own x and z.
void terrain_cell_triangles(const Terrain *terrain, int i, int j, float t1[9], float t2[9]);

float terrain_height_at(const Terrain *terrain, float x, float z);
// Upward normal of the triangle under the point, of length twice the
// triangle's area (c^2 on level ground).
void terrain_triangle_normal(const Terrain *terrain, float x, float z, float normal[3]);
float terrain_average_height(const Terrain *terrain, float x, float z, float r);

// Tile-kind index of the tile-map square under a map point (clamped into
// the map); 0 while no tile map is loaded.
int terrain_tile_at(const Terrain *terrain, float x, float z);
