// Ground-texture compositor: builds the ground tile textures (six near
// rings of 4 x 4 tiles around the camera and one far tile per 64 x 64
// tile-map cells) from the tile kinds, the decals and the shading, on the
// CPU or on the GPU, one near or stale tile a frame.
//
// A tile is addressed by its tile-map origin (x, z) and its size s in
// tile-map cells (a tile-map cell is 2 x 2 grid cells).
#pragma once

struct Terrain;

// Set by terrain_detect_mmx at start-up; "--nommx" clears it. The span
// routines below are portable loops that give the same results either way.
extern int mmx_available;

// Once a frame before the 3D projection is set: moves the near rings with
// the camera and composes at most one near or stale tile (every
// never-composed far tile at once).
void terrain_update_tiles(Terrain *terrain);

// The far tiles never composed since the load, composed now, so that the
// first frame after a load need not compose them all: only on the CPU
// method (the others draw through the frame's buffers) and with a current
// GL context; otherwise the first terrain_update_tiles composes them.
void terrain_compose_new_far_tiles(Terrain *terrain);

// The load's hook: low-detail shading textures (methods 2 and 3) and the
// placeholder near and far tiles. 0 when a texture cannot be made.
int terrain_create_ground_textures(Terrain *terrain);

// Composes one tile into texture X with the load's method.
void terrain_compose_tile(Terrain *terrain, unsigned int texture, int x, int z, int s);

void terrain_tile_begin(Terrain *terrain, unsigned int texture, int x, int z, int s);
void terrain_tile_render_colour(Terrain *terrain, int x, int z, int s);
void terrain_tile_render_normals(Terrain *terrain, int x, int z, int s);
void terrain_tile_render_specular(Terrain *terrain, int x, int z, int s);
void terrain_bind_shading_texture(Terrain *terrain, int grid_x, int grid_z, int grid_size);
// layer: 0 colour, 1 normal, 2 specular.
void terrain_tile_draw_decals(Terrain *terrain, int x, int z, int s, int layer);

// CPU composition into the upload buffer, then the upload into X.
void terrain_tile_render_software(Terrain *terrain, unsigned int texture, int x, int z, int s);
// The CPU composition alone: T x T RGB texels into out.
void terrain_tile_compose_cpu(Terrain *terrain, unsigned char *out, int x, int z, int s);

// Rasterises a decal image (RGBA, w x h) into the T x T RGB tile. corners
// are 4 (x, y) points in tile texels, the first the top one; start is the
// point that maps to texture (0, 0); the steps are in source texels per
// destination column (du_x, dv_x) and per row (du_y, dv_y).
void terrain_raster_decal(unsigned char *tile, int size, const unsigned char *image, int width,
                          int height, const float corners[8], const float start[2], float du_x,
                          float dv_x, float du_y, float dv_y);

void terrain_detect_mmx(void);
// Blends count RGBA source texels (u, v in 16.16, stepping du, dv) over RGB
// destination texels by the source alpha.
void terrain_blend_span_nearest_mmx(unsigned char *dst, int count, const unsigned char *src,
                                    int width, int height, int u, int v, int du, int dv);
void terrain_blend_span_bilinear_mmx(unsigned char *dst, int count, const unsigned char *src,
                                     int width, int height, int u, int v, int du, int dv);
// Multiplies count RGB texels by the bilinearly sampled shading map (half
// scale) along a row: u, v, du in 16.16 grid units.
void terrain_modulate_span_mmx(unsigned char *dst, int count, const unsigned char *map,
                               int map_width, int u, int v, int du);
