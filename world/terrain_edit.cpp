// Changes of the loaded ground: shading of a changed region, stale marks,
// low-detail texture refresh, deformation and ruts.
#include "world/terrain_edit.h"

#include <GL/gl.h>
#include <math.h>

#include "core/runtime_settings.h"
#include "core/util.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/track_state.h"

// Changes the loaded ground and brings what is drawn from it up to date. A brush moves heights and
// re-lights the touched rectangle, and the lighting step marks whatever shows those samples. With
// CPU composition the marks go straight to the tile stamps; with the other two methods they become
// bits per low-detail block, and a later refresh uploads those blocks and stamps their tiles. Ruts
// take one step more: wheel contacts wait in a ring of marks and reach the brush as a lowering and
// a raising once the bike's frame is far enough away.
static inline int clamp_int(int v, int lo, int hi)
{
    // The lower bound is applied last, so it wins when hi lies below lo; terrain_ring_window_start
    // depends on that for small maps.
    if (v > hi)
        v = hi;
    if (v < lo)
        v = lo;
    return v;
}

// A float made a byte value the way the shading wants it: truncated toward
// zero and held to [0, 255]; NaN reads as 0.
static inline unsigned char unit_byte(float v)
{
    // Negated so that NaN, which fails any ordered comparison, returns here and does not reach the
    // cast to int, which is undefined for it.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return (unsigned char)(int)v;
}

// x of a unit normal as a signed byte around 128.
static inline unsigned char normal_byte(float v)
{
    // Results run from 1 to 255 with 128 for zero: 1.0 gives 255, -1.0 gives 1, and 0.5 gives 63
    // after truncation, so 191.
    float s = v * 127.0f;
    int t;
    if (!(s > -127.0f))
        t = -127;
    else if (s > 127.0f)
        t = 127;
    else
        t = (int)s;
    return (unsigned char)(t + 128);
}

// Far tiles per map side, each 128 cells wide: n = 8 has 512 cells and so 4 tiles. Below n = 6 the
// result is 0, which the stale marks take as no far tiles.
static int far_side(const Terrain *terrain)
{
    return terrain->size_exp >= 6 ? 1 << (terrain->size_exp - 6) : 0;
}

// ---------------------------------------------------------------- normals

void terrain_vertex_normal(const Terrain *terrain, int i, int j, float normal[3])
{
    // Neighbours in ring order, so entries k and k + 1 form a triangle with the centre. The order
    // also fixes the normal's sign: on level ground k = 0 gives a = (0, 0, -c), b = (-c, 0, -c)
    // and a y of +c * c.
    static const int around[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                     {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
    float c = terrain->cell_size;
    float p[3] = {(float)i * c, terrain_sample(terrain, i, j), (float)j * c};
    float q[8][3];
    for (int k = 0; k < 8; k++) {
        int ni = i + around[k][0], nj = j + around[k][1];
        q[k][0] = (float)ni * c - p[0];
        q[k][1] = terrain_sample(terrain, ni, nj) - p[1];
        q[k][2] = (float)nj * c - p[2];
    }
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 8; k++) {
        const float *a = q[(k + 1) & 7];
        const float *b = q[k];
        float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                      a[0] * b[1] - a[1] * b[0]};
        float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Each triangle counts by direction alone, not by area. One without a usable length is
        // left out, so it cannot cause a division by zero.
        if (len > 0.0f) {
            sum[0] += n[0] / len;
            sum[1] += n[1] / len;
            sum[2] += n[2] / len;
        }
    }
    float len = sqrtf(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (len > 0.0f) {
        normal[0] = sum[0] / len;
        normal[1] = sum[1] / len;
        normal[2] = sum[2] / len;
    } else {
        normal[0] = 0.0f;
        normal[1] = 1.0f;
        normal[2] = 0.0f;
    }
}

// ---------------------------------------------------------------- shading

void terrain_update_shading(Terrain *terrain, int x0, int z0, int x1, int z1)
{
    int s = terrain->grid_size;
    // Callers may reach past the border, as terrain_deform does with its extra sample on each
    // side.
    x0 = clamp_int(x0, 0, s - 1);
    z0 = clamp_int(z0, 0, s - 1);
    x1 = clamp_int(x1, 0, s - 1);
    z1 = clamp_int(z1, 0, s - 1);
    const Lighting *l = &track_world.track_lighting;
    for (int j = z0; j <= z1; j++) {
        for (int i = x0; i <= x1; i++) {
            size_t at = (size_t)i + (size_t)s * (size_t)j;
            float n[3];
            terrain_vertex_normal(terrain, i, j, n);
            // 0 is fully lit and 255 takes away all sun, leaving the ambient part.
            int shadow = terrain->shadows ? terrain->shadows[at] : 0;
            float sun = l->sun_vector[0] * n[0] + l->sun_vector[1] * n[1] +
                        l->sun_vector[2] * n[2];
            float light = clamp01(sun) * (1.0f - (float)shadow / 255.0f);
            if (terrain->shading) {
                // Half scale leaves room above full light: a sum of 1.0 is stored as 127, 2.0 as
                // 255, and anything brighter is cut to 255.
                for (int k = 0; k < 3; k++)
                    terrain->shading[at * 3 + k] =
                        unit_byte((l->sun_colour[k] * light + l->ambient[k]) * 0.5f * 255.0f);
            }
            // The y of the normal is not stored; for an upward unit normal it follows from x and
            // z. The encoding must match build_normal_shadow, or re-lit samples would differ from
            // their untouched neighbours.
            if (terrain->terrain_shaders && terrain->normal_shadow) {
                terrain->normal_shadow[at * 3] = normal_byte(n[0]);
                terrain->normal_shadow[at * 3 + 1] = (unsigned char)(255 - shadow);
                terrain->normal_shadow[at * 3 + 2] = normal_byte(n[2]);
            }
        }
    }
    terrain_mark_dirty_rect(terrain, x0, z0, x1, z1);
}

// ---------------------------------------------------------------- stale marks

int terrain_ring_window_start(const Terrain *terrain, int t, int origin)
{
    // C++20 shifts of negative values are arithmetic, so an origin of
    // -1000000 (no ring yet) lands on the low end.
    int start = ((origin - (1 << t)) >> (t + 1)) - 1;
    // The window is 4 tiles centred near the origin: t = 0 and origin 10 give (9 >> 1) - 1 = 3,
    // tiles 3 to 6, cells 6 to 14. The upper bound keeps it on the map; with n = 6 and t = 5 that
    // bound is -2 and the start becomes 0.
    return clamp_int(start, 0, (1 << (terrain->size_exp - t)) - 4);
}

void terrain_mark_tiles_stale(Terrain *terrain, int x0, int z0, int x1, int z1)
{
    int stamp = terrain->frame_stamp;
    int f = far_side(terrain);
    if (terrain->far_stamps && f > 0) {
        // A shift by 7 divides by the 128 cells of a far tile, so cells 100 to 130 touch columns 0
        // and 1.
        int c0 = clamp_int(x0 >> 7, 0, f - 1), c1 = clamp_int(x1 >> 7, 0, f - 1);
        int r0 = clamp_int(z0 >> 7, 0, f - 1), r1 = clamp_int(z1 >> 7, 0, f - 1);
        // Only a stamp of 0 is replaced: a stale tile keeps the time it first went stale, and -1
        // still says never drawn.
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++)
                if (terrain->far_stamps[r * f + c] == 0)
                    terrain->far_stamps[r * f + c] = stamp;
    }
    if (terrain->size_exp < 6)
        return;
    for (int t = runtime_settings.ground_texture_skip < 0 ? 0 : runtime_settings.ground_texture_skip;
         t < TERRAIN_NEAR_LEVELS; t++) {
        int size = 1 << (t + 1);
        int sx = terrain_ring_window_start(terrain, t, terrain->ring_origin_x);
        int sz = terrain_ring_window_start(terrain, t, terrain->ring_origin_z);
        for (int r = 0; r < TERRAIN_NEAR_SIDE; r++) {
            int start_z = (sz + r) << (t + 1);
            // Both ends count as touching, because samples on a shared edge belong to both tiles:
            // at t = 0 a change at sample 8 marks the tiles starting at 6 and at 8.
            if (start_z > z1 || start_z + size < z0)
                continue;
            for (int q = 0; q < TERRAIN_NEAR_SIDE; q++) {
                int start_x = (sx + q) << (t + 1);
                if (start_x > x1 || start_x + size < x0)
                    continue;
                if (terrain->near_stamps[t][r][q] == 0)
                    terrain->near_stamps[t][r][q] = stamp;
            }
        }
    }
}

void terrain_mark_dirty_rect(Terrain *terrain, int x0, int z0, int x1, int z1)
{
    int method = terrain->render_method;
    // The other methods leave the tile stamps alone here and set block bits instead;
    // terrain_update_lowlod stamps the tiles when it takes up the block.
    if (method == TERRAIN_RENDER_TEXSUBIMAGE) {
        terrain_mark_tiles_stale(terrain, x0, z0, x1, z1);
        return;
    }
    if (method != TERRAIN_RENDER_COPYTEXSUBIMAGE && method != TERRAIN_RENDER_FBO)
        return;
    int v = terrain->lowlod_blocks;
    if (!terrain->lowlod_dirty || v <= 0)
        return;
    int b0 = clamp_int(x0 / TERRAIN_LOWLOD_STEP, 0, v - 1);
    int b1 = clamp_int(x1 / TERRAIN_LOWLOD_STEP, 0, v - 1);
    int c0 = clamp_int(z0 / TERRAIN_LOWLOD_STEP, 0, v - 1);
    int c1 = clamp_int(z1 / TERRAIN_LOWLOD_STEP, 0, v - 1);
    for (int bz = c0; bz <= c1; bz++) {
        for (int bx = b0; bx <= b1; bx++) {
            int at = bx + v * bz;
            // Eight blocks share a byte: block 10 is bit 2 of byte 1.
            terrain->lowlod_dirty[at >> 3] |= (unsigned char)(1 << (at & 7));
        }
    }
}

// ---------------------------------------------------------------- low detail

int terrain_lowlod_side(const Terrain *terrain, int b)
{
    // The samples left from the block's step to the far border, plus a margin on both sides. With
    // n = 8, block 0 needs 640 and is held to 512, while block 1 needs 128 + 128 = 256.
    int need = (1 << (terrain->size_exp + 1)) - TERRAIN_LOWLOD_STEP * b + 2 * TERRAIN_LOWLOD_MARGIN;
    int side = 1;
    while (side < need && side < TERRAIN_LOWLOD_MAX)
        side <<= 1;
    return side;
}

void terrain_lowlod_fill(const Terrain *terrain, int bx, int bz, unsigned char *out)
{
    int s = terrain->grid_size;
    int w = terrain_lowlod_side(terrain, bx);
    int h = terrain_lowlod_side(terrain, bz);
    int x0 = TERRAIN_LOWLOD_STEP * bx - TERRAIN_LOWLOD_MARGIN;
    int z0 = TERRAIN_LOWLOD_STEP * bz - TERRAIN_LOWLOD_MARGIN;
    const unsigned char *src =
        terrain->terrain_shaders && terrain->normal_shadow ? terrain->normal_shadow : terrain->shading;
    for (int v = 0; v < h; v++) {
        // Texels outside the grid repeat the border: block 0 starts at sample -64, so its first 64
        // rows and columns copy sample 0.
        int j = clamp_int(z0 + v, 0, s - 1);
        for (int u = 0; u < w; u++) {
            int i = clamp_int(x0 + u, 0, s - 1);
            unsigned char *o = out + ((size_t)u + (size_t)w * (size_t)v) * 3;
            if (src) {
                const unsigned char *p = src + ((size_t)i + (size_t)s * (size_t)j) * 3;
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
            } else {
                o[0] = o[1] = o[2] = 0;
            }
        }
    }
}

void terrain_update_lowlod(Terrain *terrain, int n)
{
    int method = terrain->render_method;
    if (method != TERRAIN_RENDER_COPYTEXSUBIMAGE && method != TERRAIN_RENDER_FBO)
        return;
    int v = terrain->lowlod_blocks;
    if (!terrain->lowlod_dirty || v <= 0)
        return;
    int total = v * v;
    if (n <= 0)
        n = total;
    int refreshed = 0, uploaded = 0;
    // One round over the blocks at most, and only stale ones count toward n. The cursor outlives
    // the call, so small values of n still reach every block in turn.
    for (int examined = 0; examined < total && refreshed < n; examined++) {
        int at = terrain->lowlod_cursor;
        terrain->lowlod_cursor = (at + 1) % total;
        unsigned char bit = (unsigned char)(1 << (at & 7));
        if (!(terrain->lowlod_dirty[at >> 3] & bit))
            continue;
        terrain->lowlod_dirty[at >> 3] &= (unsigned char)~bit;
        refreshed++;
        int bx = at % v, bz = at / v;
        terrain_mark_tiles_stale(terrain, TERRAIN_LOWLOD_STEP * bx, TERRAIN_LOWLOD_STEP * bz,
                                 TERRAIN_LOWLOD_STEP * bx + TERRAIN_LOWLOD_STEP,
                                 TERRAIN_LOWLOD_STEP * bz + TERRAIN_LOWLOD_STEP);
        unsigned int id = terrain->lowlod_textures ? terrain->lowlod_textures[at] : 0;
        if (!id)
            continue;
        terrain_lowlod_fill(terrain, bx, bz, terrain->upload_buffer);
        // Block sides are powers of two of 256 or more: rows stay 4-aligned.
        glBindTexture(GL_TEXTURE_2D, id);
        // GL has read the pixels when this returns, so the next block can reuse the same upload
        // buffer.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, terrain_lowlod_side(terrain, bx),
                        terrain_lowlod_side(terrain, bz), GL_RGB, GL_UNSIGNED_BYTE,
                        terrain->upload_buffer);
        uploaded++;
    }
    if (uploaded)
        glBindTexture(GL_TEXTURE_2D, 0);
}

// ---------------------------------------------------------------- deformation

void terrain_deform(Terrain *terrain, float x, float z, float radius, float amount)
{
    if (amount == 0.0f)
        return;
    // Marks and brushes come from bodies and the mouse; a broken value
    // must not spread NaN through the heights.
    if (!isfinite(x) || !isfinite(z) || !isfinite(radius) || !isfinite(amount))
        return;
    float c = terrain->cell_size;
    int s = terrain->grid_size;
    float h = radius / c;
    float cu = x / c, cv = z / c;
    // With radius 5 and cells of 2, h is 2.5 and count 6, giving samples w - 2 to w + 3. A radius
    // of 0 gives an empty range, so d / h below never divides by zero.
    int count = 2 * terrain_ceil_cells(h);
    int w = terrain_floor_cells(cu);
    int v = terrain_floor_cells(cv);
    // The brush's square, cut to the grid (samples outside never change).
    long long i0 = (long long)w - count / 2 + 1, i1 = (long long)w + count / 2;
    // Summed in 64 bits because a brush far off the grid could overflow an int; the cut below
    // brings the bounds back into range.
    long long j0 = (long long)v - count / 2 + 1, j1 = (long long)v + count / 2;
    if (i0 < 0)
        i0 = 0;
    if (j0 < 0)
        j0 = 0;
    if (i1 > s - 1)
        i1 = s - 1;
    if (j1 > s - 1)
        j1 = s - 1;
    if (i0 <= i1 && j0 <= j1) {
        if (!terrain->edit_lock) {
            for (int j = (int)j0; j <= (int)j1; j++) {
                for (int i = (int)i0; i <= (int)i1; i++) {
                    float du = (float)i - cu, dv = (float)j - cv;
                    float d = sqrtf(du * du + dv * dv);
                    float f = 0.0f;
                    if (!(d > h)) {
                        // The weight is 1 at the centre, 0.5 at half the radius and 0 at the rim,
                        // level at both ends so the brush leaves no crease.
                        float t = d / h;
                        f = 2.0f * t * t * t - 3.0f * t * t + 1.0f;
                    }
                    float *p = &terrain->heights[(size_t)i + (size_t)s * (size_t)j];
                    *p += amount * f;
                    // The bounds only widen here. Lowering the highest peak leaves them too wide
                    // until terrain_save scans the heights again.
                    if (*p > terrain->highest)
                        terrain->highest = *p;
                    if (*p < terrain->lowest)
                        terrain->lowest = *p;
                }
            }
            terrain->modified = 1;
        }
        // One sample wider than the brush, since a vertex normal reads its eight neighbours.
        terrain_update_shading(terrain, (int)i0 - 1, (int)j0 - 1, (int)i1 + 1, (int)j1 + 1);
    }
    terrain->change_counter++;
}

// ---------------------------------------------------------------- ruts

static const float *erode_at(const Terrain *terrain, float x, float z)
{
    return terrain->erode[terrain_tile_at(terrain, x, z)];
}

void terrain_queue_rut_mark(const Terrain *terrain, RutMark *marks, int *read_index,
                            int *write_index, const RutWheel *wheel)
{
    // When the ring is full the new mark is dropped and the waiting ones stay.
    if (!(wheel->depth > 0.0f) || (*write_index + 1) % TERRAIN_RUT_RING == *read_index)
        return;
    const float *e = erode_at(terrain, wheel->point[0], wheel->point[2]);
    float off = e[TERRAIN_ERODE_OFF_SPEED], on = e[TERRAIN_ERODE_ON_SPEED];
    // Scales the force by speed: with off 10 and on 30, a speed of 20 halves it.
    float u = clamp01((wheel->speed - off) / (on - off));
    float fx = u * wheel->force_x, fz = u * wheel->force_z;
    float f2 = fx * fx + fz * fz;
    float lower = e[TERRAIN_ERODE_LOWER];
    // The fixed floor, a force of 1/32, holds even where the tile's lower limit is 0, so
    // apply_mark can divide by the force's length.
    if (!(f2 > lower * lower) || !(f2 > 1.0f / 1024.0f))
        return;
    RutMark *m = &marks[*write_index];
    m->x = wheel->point[0];
    m->z = wheel->point[2];
    m->force_x = fx;
    m->force_z = fz;
    *write_index = (*write_index + 1) % TERRAIN_RUT_RING;
}

static void apply_mark(Terrain *terrain, const RutMark *m)
{
    const float *e = erode_at(terrain, m->x, m->z);
    float lower = e[TERRAIN_ERODE_LOWER], upper = e[TERRAIN_ERODE_UPPER];
    float b = sqrtf(m->force_x * m->force_x + m->force_z * m->force_z);
    float g = clamp01((b - lower) / (upper - lower));
    float reach = g * e[TERRAIN_ERODE_DISPLACEMENT];
    // Earth moves against the force by reach: with lower 100, upper 300 and a force of 200, it is
    // half the tile's displacement.
    float tx = m->x - m->force_x / b * reach;
    float tz = m->z - m->force_z / b * reach;
    // Earth is never pushed up a slope steeper than the tile allows.
    if (terrain_height_at(terrain, tx, tz) - terrain_height_at(terrain, m->x, m->z) >
        reach * e[TERRAIN_ERODE_MAX_SLOPE])
        return;
    float amount = runtime_settings.erode_amount / 2048.0f * e[TERRAIN_ERODE_DEPTH];
    float radius = e[TERRAIN_ERODE_RADIUS];
    // Equal and opposite brushes, so what is dug at the mark is piled up at the target.
    terrain_deform(terrain, m->x, m->z, radius, -amount);
    terrain_deform(terrain, tx, tz, radius, amount);
}

void terrain_dig_ruts(Terrain *terrain, RutMark *marks, int *read_index, int *write_index,
                      const RutWheel *front, const RutWheel *rear, const float frame_position[3])
{
    terrain_queue_rut_mark(terrain, marks, read_index, write_index, front);
    terrain_queue_rut_mark(terrain, marks, read_index, write_index, rear);
    // At most two marks are queued per call, so taking up to four lets a backlog shrink.
    for (int k = 0; k < 4; k++) {
        if (*read_index == *write_index)
            return;
        const RutMark *m = &marks[*read_index];
        float dx = m->x - frame_position[0], dz = m->z - frame_position[2];
        // Wait until the bike has left the mark behind, so its own wheels
        // never ride over a change made under them.
        if (dx * dx + dz * dz < 100.0f)
            return;
        // Copied before the slot is released, so the mark no longer depends on the ring.
        RutMark mark = *m;
        *read_index = (*read_index + 1) % TERRAIN_RUT_RING;
        apply_mark(terrain, &mark);
    }
}
