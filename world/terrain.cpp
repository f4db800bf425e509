// Terrain record and its read-only queries: height, triangle normal,
// smoothed height and tile lookup over the height grid.
#include "world/terrain.h"

#include <math.h>

// Far beyond any field (2^12 + 1 samples at most) yet small enough that
// floor, ceil and +1 stay inside an int. Coordinates come from bodies and
// cameras that can fly off or blow up, so everything is clamped in float
// before it becomes an index.
static const float CELL_LIMIT = 16777216.0f;  // 2^24

float terrain_clamp_cells(float u)
{
    if (u != u)
        return 0.0f;
    if (u < -CELL_LIMIT)
        return -CELL_LIMIT;
    if (u > CELL_LIMIT)
        return CELL_LIMIT;
    return u;
}

int terrain_floor_cells(float u)
{
    return (int)floorf(terrain_clamp_cells(u));
}

int terrain_ceil_cells(float u)
{
    return (int)ceilf(terrain_clamp_cells(u));
}

static inline int clamp_index(int i, int size)
{
    if (i < 0)
        return 0;
    if (i > size - 1)
        return size - 1;
    return i;
}

float terrain_sample(const Terrain *terrain, int i, int j)
{
    int s = terrain->grid_size;
    return terrain->heights[clamp_index(i, s) + s * clamp_index(j, s)];
}

void terrain_locate(const Terrain *terrain, float x, float z, TerrainPick *pick)
{
    float c = terrain->cell_size;
    float u = terrain_clamp_cells(x / c);
    float v = terrain_clamp_cells(z / c);
    int i = (int)floorf(u);
    int j = (int)floorf(v);
    float fu = u - (float)i;
    float fv = v - (float)j;

    if (terrain_cell_even(i, j)) {
        if (fv <= fu) {
            *pick = {i + 1, j, i, j, i + 1, j + 1, 1.0f - fu, fv};
        } else {
            *pick = {i, j + 1, i + 1, j + 1, i, j, fu, 1.0f - fv};
        }
    } else {
        if (fu + fv <= 1.0f) {
            *pick = {i, j, i + 1, j, i, j + 1, fu, fv};
        } else {
            *pick = {i + 1, j + 1, i, j + 1, i + 1, j, 1.0f - fu, 1.0f - fv};
        }
    }
}

// Grid vertex (i, j) is (i c, height, j c). t1 is (i, j), (i, j + 1),
// (i + 1, j + b) and t2 (i + 1, j + 1), (i + 1, j), (i, j + 1 - b), b the
// cell's diagonal; each corner is read once.
void terrain_cell_triangles(const Terrain *terrain, int i, int j, float t1[9], float t2[9])
{
    int b = terrain_cell_even(i, j);
    float c = terrain->cell_size;
    float x0 = (float)i * c, x1 = (float)(i + 1) * c;
    float z0 = (float)j * c, z1 = (float)(j + 1) * c;
    int s = terrain->grid_size;
    int i0 = clamp_index(i, s), i1 = clamp_index(i + 1, s);
    int j0 = s * clamp_index(j, s), j1 = s * clamp_index(j + 1, s);
    const float *h = terrain->heights;
    float h00 = h[i0 + j0], h01 = h[i0 + j1], h10 = h[i1 + j0], h11 = h[i1 + j1];
    t1[0] = x0, t1[1] = h00, t1[2] = z0;
    t1[3] = x0, t1[4] = h01, t1[5] = z1;
    t1[6] = x1, t1[7] = b ? h11 : h10, t1[8] = b ? z1 : z0;
    t2[0] = x1, t2[1] = h11, t2[2] = z1;
    t2[3] = x1, t2[4] = h10, t2[5] = z0;
    t2[6] = x0, t2[7] = b ? h00 : h01, t2[8] = b ? z0 : z1;
}

float terrain_height_at(const Terrain *terrain, float x, float z)
{
    TerrainPick p;
    terrain_locate(terrain, x, z, &p);
    float ha = terrain_sample(terrain, p.ai, p.aj);
    float hb = terrain_sample(terrain, p.bi, p.bj);
    float hd = terrain_sample(terrain, p.di, p.dj);
    return ha + p.wu * (hb - ha) + p.wv * (hd - ha);
}

void terrain_triangle_normal(const Terrain *terrain, float x, float z, float normal[3])
{
    TerrainPick p;
    terrain_locate(terrain, x, z, &p);
    // Edges from the right-angle corner, formed from index differences so
    // the result does not depend on how far out the point is.
    float c = terrain->cell_size;
    float ha = terrain_sample(terrain, p.ai, p.aj);
    float a[3] = {(float)(p.bi - p.ai) * c, terrain_sample(terrain, p.bi, p.bj) - ha,
                  (float)(p.bj - p.aj) * c};
    float b[3] = {(float)(p.di - p.ai) * c, terrain_sample(terrain, p.di, p.dj) - ha,
                  (float)(p.dj - p.aj) * c};
    normal[0] = a[1] * b[2] - a[2] * b[1];
    normal[1] = a[2] * b[0] - a[0] * b[2];
    normal[2] = a[0] * b[1] - a[1] * b[0];
    if (normal[1] < 0.0f) {
        normal[0] = -normal[0];
        normal[1] = -normal[1];
        normal[2] = -normal[2];
    }
}

float terrain_average_height(const Terrain *terrain, float x, float z, float r)
{
    float c = terrain->cell_size;
    int i0 = terrain_floor_cells((x - r) / c);
    int i1 = terrain_ceil_cells((x + r) / c);
    int j0 = terrain_floor_cells((z - r) / c);
    int j1 = terrain_ceil_cells((z + r) / c);

    float sum = 0.0f;
    float total = 0.0f;
    for (int j = j0; j <= j1; j++) {
        for (int i = i0; i <= i1; i++) {
            float dx = (float)i * c - x;
            float dz = (float)j * c - z;
            float d = sqrtf(dx * dx + dz * dz);
            float w;
            if (d < r)
                w = 1.0f;
            else if (r <= d && d < r + c)
                w = (r + c - d) / c;
            else
                continue;
            sum += w * terrain_sample(terrain, i, j);
            total += w;
        }
    }
    if (total == 0.0f)
        return terrain_sample(terrain, i0, j0);
    return sum / total;
}

static int tile_coord(float p, float tile, int last)
{
    float t = p / tile;
    if (!(t > 0.0f))  // also NaN
        return 0;
    if (t > (float)last)
        return last;
    return (int)t;
}

int terrain_tile_at(const Terrain *terrain, float x, float z)
{
    if (!terrain->tilemap)
        return 0;
    int side = 1 << terrain->size_exp;
    float tile = 2.0f * terrain->cell_size;
    int tx = tile_coord(x, tile, side - 1);
    int tz = tile_coord(z, tile, side - 1);
    return terrain->tilemap[tx + side * tz];
}
