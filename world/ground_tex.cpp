// Ground tile composition: near rings and far tiles, CPU and GPU paths.
#include "world/ground_tex.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "core/gl_probe.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/texture.h"
#include "core/ui.h"
#include "core/util.h"
#include "platform/qwil_base.h"
#include "platform/qwil_pool.h"
#include "world/decals.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"

// Paints the ground's textures: for a square of map cells it lays down the tile-kind images,
// blends decals over them and applies the light, unless the terrain shaders do the lighting. Near
// tiles form four by four windows that follow the camera at several levels; far tiles form a fixed
// grid of 64-cell squares. terrain_create_ground_textures must run first. terrain_update_tiles
// then runs per frame, composes the new far tiles, shifts the windows and redoes at most one
// missing or stale tile. compose_slot chooses between the CPU path, which works in the terrain's
// upload_buffer, and the OpenGL path.
int mmx_available = 0;

// 1 makes terrain_tile_draw_decals cut decals larger than 256 into parts; with 0 or -1 they are
// drawn whole.
static int ati_workaround = -1;  // -1 until the first terrain_update_tiles

static int clamp_int(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The remainder of a negative number is negative in C++, so 4 is added before the second one: -1
// gives 3 and -5 gives 3.
static int wrap4(int v)
{
    return ((v % 4) + 4) % 4;
}

// ---------------------------------------------------------------- spans

void terrain_detect_mmx(void)
{
#if defined(__x86_64__) || defined(__i386__)
    mmx_available = __builtin_cpu_supports("mmx") ? 1 : 0;
#else
    mmx_available = 0;
#endif
}

// Mixes by the source's alpha: 200 over 100 with alpha 128 gives (25600 + 12700) / 255 = 150. The
// shortcuts for 0 and 255 give what the formula would and save the divisions. The target has three
// bytes per pixel, the source four.
static inline void blend_pixel(unsigned char *d, const unsigned char *s)
{
    int a = s[3];
    if (a == 0)
        return;
    if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        return;
    }
    for (int c = 0; c < 3; c++)
        d[c] = (unsigned char)((s[c] * a + d[c] * (255 - a)) / 255);
}

// u and v are texel positions with 16 fraction bits, so 0x28000 means 2.5 and picks column 2.
// Positions outside the image take its border texel.
static inline void sample_nearest(const unsigned char *src, int w, int h, int u, int v,
                                  unsigned char out[4])
{
    int x = clamp_int(u >> 16, 0, w - 1);
    int y = clamp_int(v >> 16, 0, h - 1);
    memcpy(out, src + ((size_t)x + (size_t)w * y) * 4, 4);
}

static inline void sample_bilinear(const unsigned char *src, int w, int h, int u, int v,
                                   unsigned char out[4])
{
    // Texel centres lie at halves, so half a texel is taken off first: u = 1.5 becomes 1.0 and
    // returns column 1 unmixed.
    u -= 0x8000;
    v -= 0x8000;
    // Keep the second sample inside the image.
    int umax = w > 1 ? ((w - 1) << 16) - 256 : 0;
    int vmax = h > 1 ? ((h - 1) << 16) - 256 : 0;
    // For w = 4 the limit is 196352, which is column 2 with fraction 255: the last column gets
    // nearly the full weight and no read goes past it.
    u = clamp_int(u, 0, umax);
    v = clamp_int(v, 0, vmax);
    int x = u >> 16, y = v >> 16;
    int fu = (u >> 8) & 255, fv = (v >> 8) & 255;
    // Matters for an image one texel wide or high, where the neighbour would lie outside and the
    // texel is paired with itself.
    int x1 = x + 1 < w ? x + 1 : x, y1 = y + 1 < h ? y + 1 : y;
    const unsigned char *p00 = src + ((size_t)x + (size_t)w * y) * 4;
    const unsigned char *p10 = src + ((size_t)x1 + (size_t)w * y) * 4;
    const unsigned char *p01 = src + ((size_t)x + (size_t)w * y1) * 4;
    const unsigned char *p11 = src + ((size_t)x1 + (size_t)w * y1) * 4;
    // The four weights add up to 65536, which the shift by 16 takes out again. With fu = 64 and fv
    // = 0 the left texel gets 49152 and the right one 16384.
    int w00 = (256 - fu) * (256 - fv), w10 = fu * (256 - fv), w01 = (256 - fu) * fv,
        w11 = fu * fv;
    for (int c = 0; c < 4; c++)
        out[c] = (unsigned char)((p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11) >> 16);
}

void terrain_blend_span_nearest_mmx(unsigned char *dst, int count, const unsigned char *src,
                                    int width, int height, int u, int v, int du, int dv)
{
    for (int i = 0; i < count; i++, u += du, v += dv) {
        unsigned char s[4];
        sample_nearest(src, width, height, u, v, s);
        blend_pixel(dst + 3 * i, s);
    }
}

void terrain_blend_span_bilinear_mmx(unsigned char *dst, int count, const unsigned char *src,
                                     int width, int height, int u, int v, int du, int dv)
{
    for (int i = 0; i < count; i++, u += du, v += dv) {
        unsigned char s[4];
        sample_bilinear(src, width, height, u, v, s);
        blend_pixel(dst + 3 * i, s);
    }
}

// Scales a pixel by the light map, sampled bilinearly. Nothing is clamped here: the next column
// and the next row are read too, so the caller must keep u and v at least 256 units short of the
// last column and row.
static inline void modulate_pixel(unsigned char *d, const unsigned char *map, int mw, int u, int v)
{
    int x = u >> 16, y = v >> 16;
    int fu = (u >> 8) & 255, fv = (v >> 8) & 255;
    const unsigned char *p00 = map + ((size_t)x + (size_t)mw * y) * 3;
    const unsigned char *p10 = p00 + 3;
    const unsigned char *p01 = p00 + (size_t)mw * 3;
    const unsigned char *p11 = p01 + 3;
    int w00 = (256 - fu) * (256 - fv), w10 = fu * (256 - fv), w01 = (256 - fu) * fv,
        w11 = fu * fv;
    for (int c = 0; c < 3; c++) {
        int shade = (p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11) >> 16;
        // A shade of 128 leaves the colour as it is: 100 becomes 50 under 64 and 150 under 192,
        // while 200 under 192 would be 300 and is held at 255.
        int r = d[c] * shade / 128;
        d[c] = (unsigned char)(r > 255 ? 255 : r);
    }
}

// u, v are already limited so that the second sample stays inside.
void terrain_modulate_span_mmx(unsigned char *dst, int count, const unsigned char *map,
                               int map_width, int u, int v, int du)
{
    // u runs along the span and is limited again at each pixel; v stays fixed, so limiting it once
    // is up to the caller.
    int lim = ((map_width - 1) << 16) - 256;
    for (int i = 0; i < count; i++, u += du)
        modulate_pixel(dst + 3 * i, map, map_width, u < lim ? u : lim, v);
}

// ---------------------------------------------------------------- CPU path

// Next level of an RGBA mip chain.
static const unsigned char *next_mip(const unsigned char *img, int *w, int *h)
{
    // Levels lie directly behind one another, so the step is taken with the old size before it is
    // halved. A side of 1 stays 1: 4 x 1 goes to 2 x 1 and then 1 x 1. Callers must stop there, as
    // the chain's end is not checked.
    const unsigned char *next = img + (size_t)*w * *h * 4;
    *w = *w / 2 ? *w / 2 : 1;
    *h = *h / 2 ? *h / 2 : 1;
    return next;
}

// Fills a convex quad row by row, clipped to the tile. The corners are in pixels and in order
// around the quad; start is the pixel position where the texture coordinates are 0. du_x and dv_x
// are the texel steps for one pixel to the right, du_y and dv_y those for one pixel down. A pixel
// is drawn when its centre lies within the row's span.
void terrain_raster_decal(unsigned char *tile, int size, const unsigned char *image, int width,
                          int height, const float corners[8], const float start[2], float du_x,
                          float dv_x, float du_y, float dv_y)
{
    float top = corners[1], bottom = corners[1];
    for (int q = 1; q < 4; q++) {
        top = fminf(top, corners[2 * q + 1]);
        bottom = fmaxf(bottom, corners[2 * q + 1]);
    }
    // Written as a negated test so that NaN leaves here too.
    if (!(top <= bottom) || !isfinite(top) || !isfinite(bottom))
        return;
    // Row py has its centre at py + 0.5, so a quad from 2.3 to 5.6 covers rows 2 to 5. The values
    // stay floats until they are clipped to the tile, since a far-off corner might not fit an int.
    float fy0 = ceilf(top - 0.5f), fy1 = floorf(bottom - 0.5f);
    if (fy1 < 0.0f || fy0 > (float)(size - 1))
        return;
    int y0 = fy0 < 0.0f ? 0 : (int)fy0;
    int y1 = fy1 > (float)(size - 1) ? size - 1 : (int)fy1;
    // Less than one texel per pixel in either direction means the image is enlarged, where nearest
    // sampling would show blocks.
    int bilinear = du_x * du_x + dv_x * dv_x < 1.0f || du_y * du_y + dv_y * dv_y < 1.0f;
    for (int py = y0; py <= y1; py++) {
        float yc = (float)py + 0.5f;
        // The span is where the row's centre line crosses the quad's edges.
        float xl = 1e30f, xr = -1e30f;
        for (int q = 0; q < 4; q++) {
            float ax = corners[2 * q], ay = corners[2 * q + 1];
            float bx = corners[(2 * q + 2) % 8], by = corners[(2 * q + 3) % 8];
            // The row misses an edge lying wholly above or below it. An end exactly on the centre
            // line still counts, so a row through a corner gets its span.
            if ((yc < ay && yc < by) || (yc > ay && yc > by))
                continue;
            float x;
            // A level edge on the centre line would divide by zero below; both of its ends go into
            // the span.
            if (ay == by) {
                xl = fminf(xl, fminf(ax, bx));
                xr = fmaxf(xr, fmaxf(ax, bx));
                continue;
            }
            // An edge from (2, 0) to (6, 8) crosses the line at 2.5 at x = 2 + 2.5 x 4 / 8 = 3.25.
            x = ax + (yc - ay) * (bx - ax) / (by - ay);
            xl = fminf(xl, x);
            xr = fmaxf(xr, x);
        }
        if (xl > xr)
            continue;
        float fx0 = ceilf(xl - 0.5f), fx1 = floorf(xr - 0.5f);
        if (fx1 < 0.0f || fx0 > (float)(size - 1) || fx0 > fx1)
            continue;
        int x0 = fx0 < 0.0f ? 0 : (int)fx0;
        int x1 = fx1 > (float)(size - 1) ? size - 1 : (int)fx1;
        // Measured from the first pixel drawn after clipping, so cutting off the left or top part
        // does not shift the image.
        float ox = (float)x0 + 0.5f - start[0], oy = yc - start[1];
        int u = (int)lrintf((ox * du_x + oy * du_y) * 65536.0f);
        int v = (int)lrintf((ox * dv_x + oy * dv_y) * 65536.0f);
        int du = (int)lrintf(du_x * 65536.0f), dv = (int)lrintf(dv_x * 65536.0f);
        unsigned char *dst = tile + ((size_t)x0 + (size_t)size * py) * 3;
        if (bilinear)
            terrain_blend_span_bilinear_mmx(dst, x1 - x0 + 1, image, width, height, u, v, du, dv);
        else
            terrain_blend_span_nearest_mmx(dst, x1 - x0 + 1, image, width, height, u, v, du, dv);
    }
}

// Draws the s x s tile kinds by nearest sampling. It reads the terrain and writes to out alone,
// which lets pool workers run it side by side. Cells outside the map or without an image are
// skipped, so out must have been cleared before.
static void cpu_tile_kinds(const Terrain *t, unsigned char *out, int x, int z, int s)
{
    int T = t->tile_size;
    int n = t->size_exp;
    int side = 1 << n;
    float cell = (float)T / (float)s;
    for (int i = 0; i < s; i++) {
        for (int j = 0; j < s; j++) {
            int mx = x + j, mz = z + i;
            if (mx < 0 || mz < 0 || mx >= side || mz >= side)
                continue;
            int kind = t->tilemap[(size_t)mx + (size_t)side * mz];
            const unsigned char *img = t->tile_pixels[kind];
            int w = t->tile_width[kind], h = t->tile_height[kind];
            if (!img || w <= 0 || h <= 0)
                continue;
            // The inner seven eighths of the image are stretched over the cell, from 0.0625 to
            // 0.9375 of its width, the same part the GPU path draws. cell is in pixels and may be
            // a fraction.
            float du = (float)w * 0.875f / cell, dv = (float)h * 0.875f / cell;
            float u_base = 0.0625f * (float)w, v_base = 0.0625f * (float)h;
            // Steps down until a pixel covers at most one texel in one of the directions. An image
            // 128 wide on a cell of 16 pixels starts with du = 7 and u_base = 8; if the height
            // allows, three levels down it is 16 wide with du = 0.875 and u_base = 1.
            while (w > 1 && h > 1 && du > 1.0f && dv > 1.0f) {
                img = next_mip(img, &w, &h);
                du *= 0.5f;
                dv *= 0.5f;
                u_base *= 0.5f;
                v_base *= 0.5f;
            }
            float cx = (float)j * cell, cz = (float)i * cell;
            // A pixel belongs to the cell holding its centre. Cells of 2.5 pixels take columns 0
            // to 1 and then 2 to 4, so neighbours neither overlap nor leave a gap.
            int px0 = (int)ceilf(cx - 0.5f), px1 = (int)ceilf(cx + cell - 0.5f);
            int py0 = (int)ceilf(cz - 0.5f), py1 = (int)ceilf(cz + cell - 0.5f);
            px0 = clamp_int(px0, 0, T);
            px1 = clamp_int(px1, 0, T);
            py0 = clamp_int(py0, 0, T);
            py1 = clamp_int(py1, 0, T);
            int du16 = (int)lrintf(du * 65536.0f);
            // The texture position at the centre of the first pixel, relative to the cell's exact
            // start and not to the rounded px0; otherwise the image would jitter from cell to
            // cell.
            int u0 = (int)lrintf((u_base + ((float)px0 + 0.5f - cx) * du) * 65536.0f);
            for (int py = py0; py < py1; py++) {
                int v = (int)lrintf((v_base + ((float)py + 0.5f - cz) * dv) * 65536.0f);
                int sy = clamp_int(v >> 16, 0, h - 1);
                unsigned char *d = out + ((size_t)px0 + (size_t)T * py) * 3;
                int u = u0;
                for (int px = px0; px < px1; px++, u += du16, d += 3) {
                    int sx = clamp_int(u >> 16, 0, w - 1);
                    const unsigned char *p = img + ((size_t)sx + (size_t)w * sy) * 4;
                    d[0] = p[0];
                    d[1] = p[1];
                    d[2] = p[2];
                }
            }
        }
    }
}

// The decals meeting a tile: read from the terrain's shared query buffers,
// so on one thread at a time.
static const DynArray *tile_decals(Terrain *t, int x, int z, int s)
{
    if (!t->decals.data)
        return NULL;
    // A map cell is two cell_size units wide: with a cell_size of 8, x = 3 and s = 4 the square
    // starts at 48 and is 64 wide.
    float x0 = 2.0f * (float)x * t->cell_size, z0 = 2.0f * (float)z * t->cell_size;
    float width = 2.0f * (float)s * t->cell_size;
    return terrain_decal_query(t, x0, z0, x0 + width, z0 + width);
}

// The listed decals (indices into the terrain's decals) drawn into the tile;
// reads the terrain only.
static void cpu_decals_listed(const Terrain *t, unsigned char *out, int x, int z, int s,
                              const int *hits, int count)
{
    int T = t->tile_size;
    float x0 = 2.0f * (float)x * t->cell_size, z0 = 2.0f * (float)z * t->cell_size;
    float width = 2.0f * (float)s * t->cell_size;
    float k = (float)T / width;
    for (int q = 0; q < count; q++) {
        int at = hits[q];
        const TerrainDecal *d = (const TerrainDecal *)util_array_at(&t->decals, at);
        if (!d->image || d->image_width <= 0 || d->image_height <= 0)
            continue;
        float ca = d->cos_angle, sa = d->sin_angle;
        float len_u = d->aspect * d->size * k, len_w = d->size * k;
        // These lengths are divisors below. A decal of no size is skipped, and the negated tests
        // catch NaN as well.
        if (!(fabsf(len_u) > 0.0f) || !(fabsf(len_w) > 0.0f))
            continue;
        float cx = k * (d->x - x0), cy = k * (d->z - z0);
        // Half the decal's width and half its height as pixel vectors. At angle 0 the first points
        // right and the second down; the corners are the centre plus or minus both.
        float ux = len_u * 0.5f * ca, uy = -len_u * 0.5f * sa;
        float wx = len_w * 0.5f * sa, wy = len_w * 0.5f * ca;
        int w = d->image_width, h = d->image_height;
        const unsigned char *img = d->image;
        // The inverse of the same rotation: texels per pixel step. At angle 0 an image 64 wide
        // drawn 32 pixels wide gives du_x = 2, which the loop below brings to 1 with one smaller
        // level.
        float du_x = (float)w * ca / len_u, dv_x = (float)h * sa / len_w;
        float du_y = -(float)w * sa / len_u, dv_y = (float)h * ca / len_w;
        while ((w > 1 || h > 1) && (du_x * du_x + dv_x * dv_x >= 4.0f ||
                                    du_y * du_y + dv_y * dv_y >= 4.0f)) {
            img = next_mip(img, &w, &h);
            du_x *= 0.5f;
            dv_x *= 0.5f;
            du_y *= 0.5f;
            dv_y *= 0.5f;
        }
        float corners[8] = {cx - ux - wx, cy - uy - wy, cx + ux - wx, cy + uy - wy,
                            cx + ux + wx, cy + uy + wy, cx - ux + wx, cy - uy + wy};
        // Must be taken before the corners are reordered: the image's first texel belongs to this
        // corner, whichever one ends up on top.
        float start[2] = {corners[0], corners[1]};
        // Rotate the list so the top corner comes first; the order around
        // the quad is kept.
        int topq = 0;
        for (int c = 1; c < 4; c++)
            if (corners[2 * c + 1] < corners[2 * topq + 1])
                topq = c;
        float ordered[8];
        for (int c = 0; c < 4; c++) {
            ordered[2 * c] = corners[2 * ((c + topq) % 4)];
            ordered[2 * c + 1] = corners[2 * ((c + topq) % 4) + 1];
        }
        terrain_raster_decal(out, T, img, w, h, ordered, start, du_x, dv_x, du_y, dv_y);
    }
}

// The hits may lie in a buffer the next query overwrites, so they are drawn before anything else
// queries the grid.
static void cpu_decals(Terrain *t, unsigned char *out, int x, int z, int s)
{
    const DynArray *hits = tile_decals(t, x, z, s);
    if (hits && hits->count > 0)
        cpu_decals_listed(t, out, x, z, s, (const int *)hits->data, hits->count);
}

static void cpu_light(const Terrain *t, unsigned char *out, int x, int z, int s)
{
    if (!t->shading)
        return;
    int T = t->tile_size;
    int S = t->grid_size;
    // The light map has two texels per map cell, so the tile spans 2s of them; with 16 fraction
    // bits that is s << 17 over T pixels. For s = 64 and T = 256 the step is 32768, half a texel.
    int step = (int)(((long long)s << 17) / T);
    // modulate_pixel reads one texel further in both directions; this limit keeps that read inside
    // a map of S x S.
    int lim = ((S - 1) << 16) - 256;
    for (int py = 0; py < T; py++) {
        int v = (2 * z << 16) + py * step;
        v = v < lim ? v : lim;
        int u = 2 * x << 16;
        unsigned char *row = out + (size_t)T * py * 3;
        // Both branches limit u in the same way and call the same pixel routine, so the tile comes
        // out alike.
        if (mmx_available) {
            terrain_modulate_span_mmx(row, T, t->shading, S, u, v, step);
        } else {
            for (int px = 0; px < T; px++, u += step)
                modulate_pixel(row + 3 * px, t->shading, S, u < lim ? u : lim, v);
        }
    }
}

// The order matters: clearing leaves cells without an image black, decals cover the tile kinds,
// and the light comes last so that it falls on the decals too. out needs T x T x 3 bytes; mip
// levels are not made here.
void terrain_tile_compose_cpu(Terrain *t, unsigned char *out, int x, int z, int s)
{
    int T = t->tile_size;
    memset(out, 0, (size_t)T * T * 3);
    cpu_tile_kinds(t, out, x, z, s);
    t->composed_quads += s * s;
    cpu_decals(t, out, x, z, s);
    cpu_light(t, out, x, z, s);
}

// Uploads a T x T RGB tile from buf (with its mip levels when ground
// mipmaps are on; they are built in buf after the tile).
// The mip levels of a T x T RGB tile in buf, each after the one before:
// every texel the mean of four, rounded down. Reads and writes buf only.
static void build_mips(int T, unsigned char *buf)
{
    int w = T;
    unsigned char *level = buf;
    while (w > 1) {
        int nw = w / 2;
        // The levels together take about a third more than the tile. For T = 256 tile and levels
        // come to 262143 bytes, just within the T x T x 4 that upload_fits asks for.
        unsigned char *next = level + (size_t)w * w * 3;
        for (int y = 0; y < nw; y++)
            for (int xx = 0; xx < nw; xx++)
                for (int c = 0; c < 3; c++) {
                    const unsigned char *a = level + ((size_t)2 * xx + (size_t)w * 2 * y) * 3;
                    int sum = a[c] + a[c + 3] + a[c + (size_t)w * 3] + a[c + (size_t)w * 3 + 3];
                    next[((size_t)xx + (size_t)nw * y) * 3 + c] = (unsigned char)(sum >> 2);
                }
        level = next;
        w = nw;
    }
}

// Uploads the tile in buf and, with ground mipmaps, the levels built after
// it (build_mips).
static void upload_levels(Terrain *t, const unsigned char *buf, unsigned int texture)
{
    int T = t->tile_size;
    // Rows are packed without padding. A level 2 texels wide has rows of 6 bytes, which the
    // default alignment of 4 would read as 8; that default is put back at the end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Replaces texels in existing storage, so the texture must already have been created at this
    // size, with its smaller levels when mipmaps are on.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, T, T, GL_RGB, GL_UNSIGNED_BYTE, buf);
    if (runtime_settings.ground_mipmaps) {
        int w = T;
        const unsigned char *level = buf;
        for (int l = 1; w > 1; l++) {
            int nw = w / 2;
            level += (size_t)w * w * 3;
            glTexSubImage2D(GL_TEXTURE_2D, l, 0, 0, nw, nw, GL_RGB, GL_UNSIGNED_BYTE, level);
            w = nw;
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

static void upload_tile(Terrain *t, unsigned char *buf, unsigned int texture)
{
    if (runtime_settings.ground_mipmaps)
        build_mips(t->tile_size, buf);
    upload_levels(t, buf, texture);
}

// Four bytes per texel instead of three leave room for the mip levels behind the tile. Callers do
// nothing when this fails, and the texture keeps what it had.
static int upload_fits(const Terrain *t)
{
    int T = t->tile_size;
    return T > 0 && (size_t)T * T * 4 <= sizeof t->upload_buffer;
}

void terrain_tile_render_software(Terrain *t, unsigned int texture, int x, int z, int s)
{
    if (!upload_fits(t))
        return;
    unsigned char *buf = t->upload_buffer;
    terrain_tile_compose_cpu(t, buf, x, z, s);
    upload_tile(t, buf, texture);
}

// The three textures of a slot composed on the CPU for the terrain
// shaders: the colour without the light (the shaders light it), the
// normal and shadow map sampled bilinearly as the GPU pass draws it, and
// the plain specular colour. The decals' normal and specular maps are GPU
// textures only and are left out.
static void cpu_shader_tiles(Terrain *t, const unsigned int ids[3], int x, int z, int s)
{
    if (!upload_fits(t))
        return;
    int T = t->tile_size;
    unsigned char *buf = t->upload_buffer;
    memset(buf, 0, (size_t)T * T * 3);
    cpu_tile_kinds(t, buf, x, z, s);
    t->composed_quads += s * s;
    cpu_decals(t, buf, x, z, s);
    // One buffer serves the three textures in turn. glTexSubImage2D has read it by the time it
    // returns, so it can be filled anew at once.
    upload_tile(t, buf, ids[0]);

    if (ids[1] && t->normal_shadow) {
        int S = t->grid_size;
        int step = (int)(((long long)s << 17) / T);
        int lim = ((S - 1) << 16) - 256;
        for (int py = 0; py < T; py++) {
            int v = (2 * z << 16) + py * step;
            v = v < lim ? v : lim;
            int u = 2 * x << 16;
            for (int px = 0; px < T; px++, u += step) {
                unsigned char *d = buf + ((size_t)T * py + px) * 3;
                int uu = u < lim ? u : lim;
                int x0 = uu >> 16, y0 = v >> 16;
                int fu = (uu >> 8) & 255, fv = (v >> 8) & 255;
                const unsigned char *p00 = t->normal_shadow + ((size_t)x0 + (size_t)S * y0) * 3;
                const unsigned char *p10 = p00 + 3;
                const unsigned char *p01 = p00 + (size_t)S * 3;
                const unsigned char *p11 = p01 + 3;
                for (int c = 0; c < 3; c++)
                    d[c] = (unsigned char)((p00[c] * (256 - fu) * (256 - fv) +
                                            p10[c] * fu * (256 - fv) + p01[c] * (256 - fu) * fv +
                                            p11[c] * fu * fv) >> 16);
            }
        }
        upload_tile(t, buf, ids[1]);
    }
    if (ids[2]) {
        // The same plain colour terrain_tile_render_specular draws as its base: no red, full green
        // and blue.
        for (size_t k = 0; k < (size_t)T * T; k++) {
            buf[3 * k] = 0;
            buf[3 * k + 1] = 255;
            buf[3 * k + 2] = 255;
        }
        upload_tile(t, buf, ids[2]);
    }
}

// ---------------------------------------------------------------- GPU path

static void whole_tile_quad(float t0, float t1)
{
    glBegin(GL_QUADS);
    glTexCoord2f(t0, t0);
    glVertex3f(-1.0f, -1.0f, -1.0f);
    glTexCoord2f(t1, t0);
    glVertex3f(1.0f, -1.0f, -1.0f);
    glTexCoord2f(t1, t1);
    glVertex3f(1.0f, 1.0f, -1.0f);
    glTexCoord2f(t0, t1);
    glVertex3f(-1.0f, 1.0f, -1.0f);
    glEnd();
}

// Prepares drawing into a T x T area. With the framebuffer method the texture itself becomes the
// target; otherwise the passes draw into the corner of the current frame buffer, from which
// gpu_compose copies. Depth writes are off so that the scene's depth values stay untouched.
void terrain_tile_begin(Terrain *t, unsigned int texture, int x, int z, int s)
{
    (void)x;
    (void)z;
    (void)s;
    int T = t->tile_size;
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, T, T);
    if (t->render_method == TERRAIN_RENDER_FBO && gl_procs.glBindFramebufferEXT) {
        gl_procs.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, t->framebuffer);
        gl_procs.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                                           GL_TEXTURE_2D, texture, 0);
        GLenum status = gl_procs.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            msg_print("Framebuffer error %x", (unsigned int)status);
            gl_procs.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            return;
        }
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half a unit to each side at distance 0.5 widens to one unit at distance 1, so quads at z =
    // -1 fill the viewport exactly from -1 to 1.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Binds the light block holding the start of the square and loads a texture matrix that maps -1 to
// 1 onto the square's part of it. The matrix stays loaded, so callers end with
// reset_texture_matrix. Without light blocks nothing is changed.
void terrain_bind_shading_texture(Terrain *t, int gx, int gz, int size)
{
    int v = t->lowlod_blocks;
    if (v <= 0 || !t->lowlod_textures)
        return;
    int bx = clamp_int(gx / TERRAIN_LOWLOD_STEP, 0, v - 1);
    int bz = clamp_int(gz / TERRAIN_LOWLOD_STEP, 0, v - 1);
    // Both ends are measured from the block of the start, so a tile that
    // ends on a block boundary reaches the block's margin, not its start.
    auto coord = [&](int g, int b) {
        // Texel position inside the block, past its margin, with half a texel added to hit the
        // centre. The last block in a direction is divided by its own scale factor's inverse,
        // lowlod_scale, the others by the full block size.
        float texel = (float)(g - TERRAIN_LOWLOD_STEP * b + TERRAIN_LOWLOD_MARGIN) + 0.5f;
        return b == v - 1 ? texel * t->lowlod_scale : texel / (float)TERRAIN_LOWLOD_MAX;
    };
    float s0 = coord(gx, bx), s1 = coord(gx + size, bx);
    float t0 = coord(gz, bz), t1 = coord(gz + size, bz);
    glBindTexture(GL_TEXTURE_2D, t->lowlod_textures[(size_t)bx + (size_t)v * bz]);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Issued before the scale but applied after it. For s0 = 0.2 and s1 = 0.6 the matrix halves to
    // a scale of 0.2 and a shift of 0.4, so -1 gives 0.2 and 1 gives 0.6.
    glTranslatef(0.5f * (s0 + s1), 0.5f * (t0 + t1), 0.0f);
    glScalef(0.5f * (s1 - s0), 0.5f * (t1 - t0), 1.0f);
    glMatrixMode(GL_MODELVIEW);
}

static void reset_texture_matrix(void)
{
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// Gives four corners from the centre and the two half axes, in the same order as the CPU path. It
// must be called between glBegin(GL_QUADS) and glEnd.
static void decal_quad(float fx, float fy, float ux, float uy, float wx, float wy, float s0,
                       float t0, float s1, float t1)
{
    glTexCoord2f(s0, t0);
    glVertex3f(fx - ux - wx, fy - uy - wy, -1.0f);
    glTexCoord2f(s1, t0);
    glVertex3f(fx + ux - wx, fy + uy - wy, -1.0f);
    glTexCoord2f(s1, t1);
    glVertex3f(fx + ux + wx, fy + uy + wy, -1.0f);
    glTexCoord2f(s0, t1);
    glVertex3f(fx - ux + wx, fy - uy + wy, -1.0f);
}

// Blends the decals over what the pass has already drawn, in ascending index order, so a later
// decal covers an earlier one. The layer picks which texture of the decal is used: 0 colour, 1
// normal, anything else specular. Decals without that texture are passed over.
void terrain_tile_draw_decals(Terrain *t, int x, int z, int s, int layer)
{
    if (!t->decals.data)
        return;
    float x0 = 2.0f * (float)x * t->cell_size, z0 = 2.0f * (float)z * t->cell_size;
    float width = 2.0f * (float)s * t->cell_size;
    const DynArray *hits = terrain_decal_query(t, x0, z0, x0 + width, z0 + width);
    if (!hits || hits->count == 0)
        return;
    t->composed_quads += hits->count;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor3f(1.0f, 1.0f, 1.0f);
    // Turns ground units into the quad's -1 to 1 range: a decal in the middle of the tile gets
    // width / 2 x 2 / width - 1 = 0.
    float k = 2.0f / width;
    unsigned int bound = 0;
    int open = 0;
    for (int q = 0; q < hits->count; q++) {
        int at = *(const int *)util_array_at(hits, q);
        const TerrainDecal *d = (const TerrainDecal *)util_array_at(&t->decals, at);
        unsigned int tex = layer == 0 ? d->texture : layer == 1 ? d->normal_texture : d->spec_texture;
        if (!tex)
            continue;
        // A texture cannot be bound between glBegin and glEnd, so the batch is closed on a change.
        // Neighbours in the list with the same texture share one batch.
        if (tex != bound || !open) {
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, tex);
            bound = tex;
            glBegin(GL_QUADS);
            open = 1;
        }
        float fx = k * (d->x - x0) - 1.0f, fy = k * (d->z - z0) - 1.0f;
        float hu = k * d->aspect * d->size * 0.5f, hw = k * d->size * 0.5f;
        float ux = hu * d->cos_angle, uy = -hu * d->sin_angle;
        float wx = hw * d->sin_angle, wy = hw * d->cos_angle;
        int parts = 1;
        if (ati_workaround == 1 && d->size > 256.0f) {
            parts = 2;
            // Doubles until a part measures at most 256: a size of 1000 goes from 2 parts (500) to
            // 4 (250) per side. The cap of 1024 bounds the number of quads.
            while (d->size / (float)parts > 256.0f && parts < 1024)
                parts *= 2;
        }
        if (parts == 1) {
            decal_quad(fx, fy, ux, uy, wx, wy, 0.0f, 0.0f, 1.0f, 1.0f);
            continue;
        }
        float inv = 1.0f / (float)parts;
        for (int b = 0; b < parts; b++)
            for (int a = 0; a < parts; a++) {
                // Sub-quad (a, b): its centre inside the decal and its share
                // of the texture.
                float ou = -1.0f + (2.0f * (float)a + 1.0f) * inv;
                float ow = -1.0f + (2.0f * (float)b + 1.0f) * inv;
                // With two parts per side the offsets are -0.5 and 0.5, halfway from the decal's
                // centre to its edges, and the half axes shrink by the same factor.
                float cx = fx + ou * ux + ow * wx, cy = fy + ou * uy + ow * wy;
                decal_quad(cx, cy, ux * inv, uy * inv, wx * inv, wy * inv, (float)a * inv,
                           (float)b * inv, (float)(a + 1) * inv, (float)(b + 1) * inv);
            }
    }
    if (open)
        glEnd();
    glDisable(GL_BLEND);
}

// Draws the tile kinds first, then the decals, then the light over both. The light pass is left
// out with terrain shaders, which take the normals from a texture of their own.
void terrain_tile_render_colour(Terrain *t, int x, int z, int s)
{
    int side = 1 << t->size_exp;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor3f(1.0f, 1.0f, 1.0f);
    unsigned int bound = 0;
    int open = 0;
    float inv = 2.0f / (float)s;
    for (int i = 0; i < s; i++) {
        for (int j = 0; j < s; j++) {
            // Cells beyond the map repeat its border cell here, whereas cpu_tile_kinds leaves them
            // black.
            int mx = clamp_int(x + j, 0, side - 1), mz = clamp_int(z + i, 0, side - 1);
            unsigned int tex = t->tile_textures[t->tilemap[(size_t)mx + (size_t)side * mz]];
            if (tex != bound || !open) {
                if (open)
                    glEnd();
                glBindTexture(GL_TEXTURE_2D, tex);
                bound = tex;
                glBegin(GL_QUADS);
                open = 1;
            }
            float ax = -1.0f + inv * (float)j, bx = -1.0f + inv * (float)(j + 1);
            float ay = -1.0f + inv * (float)i, by = -1.0f + inv * (float)(i + 1);
            // Keeps a sixteenth of the image clear of each edge, so filtering does not reach
            // across its border.
            glTexCoord2f(0.0625f, 0.0625f);
            glVertex3f(ax, ay, -1.0f);
            glTexCoord2f(0.9375f, 0.0625f);
            glVertex3f(bx, ay, -1.0f);
            glTexCoord2f(0.9375f, 0.9375f);
            glVertex3f(bx, by, -1.0f);
            glTexCoord2f(0.0625f, 0.9375f);
            glVertex3f(ax, by, -1.0f);
        }
    }
    if (open)
        glEnd();
    t->composed_quads += s * s;
    terrain_tile_draw_decals(t, x, z, s, 0);
    if (!t->terrain_shaders && t->lowlod_textures) {
        glEnable(GL_BLEND);
        // Adds source x target to target x source, so the result is twice the product. A light
        // value of one half leaves the colour unchanged, like 128 in modulate_pixel, and brighter
        // ones can lighten it.
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        terrain_bind_shading_texture(t, 2 * x, 2 * z, 2 * s);
        whole_tile_quad(-1.0f, 1.0f);
        reset_texture_matrix();
        glDisable(GL_BLEND);
    }
}

// Draws the light block's texture as the base and then the decals' normal maps over it. For the
// decals the block moves to texture unit 1, because unit 0 has to carry the decal textures.
void terrain_tile_render_normals(Terrain *t, int x, int z, int s)
{
    if (!t->lowlod_textures)
        return;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    terrain_bind_shading_texture(t, 2 * x, 2 * z, 2 * s);
    whole_tile_quad(-1.0f, 1.0f);
    if (gl_procs.glActiveTextureARB) {
        GLint shading = 0;
        // Texture and matrix are read back from unit 0 so that unit 1 gets exactly the same
        // mapping; this must happen before unit 0 is reset.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &shading);
        float matrix[16];
        glGetFloatv(GL_TEXTURE_MATRIX, matrix);
        shader_use(SHADER_TERRAIN_NORMALS);
        gl_procs.glActiveTextureARB(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, (GLuint)shading);
        glMatrixMode(GL_TEXTURE);
        glLoadMatrixf(matrix);
        glMatrixMode(GL_MODELVIEW);
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
        reset_texture_matrix();
        terrain_tile_draw_decals(t, x, z, s, 1);
        // Unit 1 is switched off and its matrix cleared before unit 0 becomes active again, since
        // later drawing expects a single plain texture unit.
        gl_procs.glActiveTextureARB(GL_TEXTURE1_ARB);
        reset_texture_matrix();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(SHADER_FIXED);
    } else {
        reset_texture_matrix();
    }
}

void terrain_tile_render_specular(Terrain *t, int x, int z, int s)
{
    glDisable(GL_BLEND);
    // Without texturing the quad takes the plain colour. Texturing must be back on before the
    // decals are drawn.
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.0f, 1.0f, 1.0f);
    whole_tile_quad(0.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    terrain_tile_draw_decals(t, x, z, s, 2);
}

typedef void (*TilePass)(Terrain *, int, int, int);

// Runs one pass into one texture. The framebuffer method needs only its mip levels made
// afterwards; the copy method takes level 0 from the frame buffer's corner, so that corner is
// overwritten in the process.
static void gpu_compose(Terrain *t, unsigned int texture, int x, int z, int s, TilePass pass)
{
    terrain_tile_begin(t, texture, x, z, s);
    pass(t, x, z, s);
    if (t->render_method == TERRAIN_RENDER_FBO) {
        // The texture is detached from drawing before it is bound and read for its mip levels.
        if (gl_procs.glBindFramebufferEXT)
            gl_procs.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        if (runtime_settings.ground_mipmaps && gl_procs.glGenerateMipmapEXT)
            gl_procs.glGenerateMipmapEXT(GL_TEXTURE_2D);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, t->tile_size, t->tile_size);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDepthMask(GL_TRUE);
}

// The copy method takes the frame buffer's T x T corner; in a window
// smaller than a tile part of that corner lies outside the window and holds
// nothing defined. Such tiles are composed on the CPU and uploaded as with
// the sub-image method.
static int copy_corner_outside_window(const Terrain *t)
{
    // A window size of 0 or less does not count as too small, and the GPU path is then used.
    return t->render_method == TERRAIN_RENDER_COPYTEXSUBIMAGE && window_width > 0 &&
           window_height > 0 && (window_width < t->tile_size || window_height < t->tile_size);
}

// The CPU images the sub-image method reads, which a load for the copy
// method leaves out: fetched from the image cache under the names of the
// tile-kind and decal textures the first time a tile needs them.
static void fetch_cpu_images(Terrain *t)
{
    for (int k = 0; k < t->tile_count; k++) {
        // Images already held are kept, so after the first tile this costs a walk over the list.
        // One that fails to load is reset to none, which the composition skips, and is tried again
        // with the next tile.
        if (t->tile_pixels[k] || !t->tile_textures[k])
            continue;
        const char *name = tex_name_of(t->tile_textures[k]);
        if (!name || !tex_load_image(name, &t->tile_pixels[k], &t->tile_width[k],
                                     &t->tile_height[k])) {
            t->tile_pixels[k] = NULL;
            t->tile_width[k] = t->tile_height[k] = 0;
        }
    }
    for (int i = 0; t->decals.data && i < t->decals.count; i++) {
        TerrainDecal *d = (TerrainDecal *)util_array_at(&t->decals, i);
        if (d->image || !d->texture)
            continue;
        const char *name = tex_name_of(d->texture);
        if (!name || !tex_load_image(name, &d->image, &d->image_width, &d->image_height)) {
            d->image = NULL;
            d->image_width = d->image_height = 0;
        }
    }
}

// Which of the three textures of a tile slot: 0 colour, 1 normal, 2 specular.
static void compose_slot(Terrain *t, const unsigned int ids[3], int x, int z, int s)
{
    // This method fills the colour texture alone; ids[1] and ids[2] are not used.
    if (t->render_method == TERRAIN_RENDER_TEXSUBIMAGE) {
        terrain_tile_render_software(t, ids[0], x, z, s);
        return;
    }
    if (copy_corner_outside_window(t)) {
        fetch_cpu_images(t);
        if (t->terrain_shaders)
            cpu_shader_tiles(t, ids, x, z, s);
        else
            terrain_tile_render_software(t, ids[0], x, z, s);
        return;
    }
    // The passes change much state, and the scene's own drawing must find it as it was. Matrices
    // are not part of the attribute stack and are saved separately; the texture matrix is reset by
    // the passes themselves.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_VIEWPORT_BIT |
                 GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    gpu_compose(t, ids[0], x, z, s, terrain_tile_render_colour);
    if (t->terrain_shaders) {
        gpu_compose(t, ids[1], x, z, s, terrain_tile_render_normals);
        gpu_compose(t, ids[2], x, z, s, terrain_tile_render_specular);
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

void terrain_compose_tile(Terrain *t, unsigned int texture, int x, int z, int s)
{
    unsigned int ids[3] = {texture, 0, 0};
    compose_slot(t, ids, x, z, s);
}

// ---------------------------------------------------------------- per frame

static void compose_near(Terrain *t, int level, int row, int col)
{
    // The window start counts tiles of this level, so shifting by the level gives map cells: at
    // level 2, start 5 and column 1 give x = 24 and a square of 4.
    int sx = terrain_ring_window_start(t, level, t->ring_origin_x);
    int sz = terrain_ring_window_start(t, level, t->ring_origin_z);
    unsigned int ids[3] = {t->near_tiles[level][row][col], t->near_normal_tiles[level][row][col],
                           t->near_spec_tiles[level][row][col]};
    // Flag and stamp are set before the drawing; a tile that is marked stale later gets a positive
    // stamp again.
    t->near_ready[level][row][col] = 1;
    t->near_stamps[level][row][col] = 0;
    compose_slot(t, ids, (col + sx) << level, (row + sz) << level, 1 << level);
}

static void compose_far(Terrain *t, int at)
{
    // Far tiles per side: a size_exp of 8 gives 4. Tile 6 is then column 2 of row 1 and starts at
    // x = 128, z = 64.
    int f = 1 << (t->size_exp - 6);
    unsigned int ids[3] = {t->far_tiles[at], t->far_normal_tiles[at], t->far_spec_tiles[at]};
    t->far_stamps[at] = 0;
    compose_slot(t, ids, 64 * (at % f), 64 * (at / f), 64);
}

// Moves a level's window by dx columns and dz rows without redrawing what stays in view. Texture
// ids wrap round, so none is lost: with dx = 1 column 1 becomes column 0, and the old column 0 is
// reused as column 3.
static void shift_ring(Terrain *t, int level, int dx, int dz)
{
    if (dx == 0 && dz == 0)
        return;
    unsigned int (*arrays[3])[TERRAIN_NEAR_SIDE][TERRAIN_NEAR_SIDE] = {
        t->near_tiles, t->near_normal_tiles, t->near_spec_tiles};
    for (auto *arr : arrays) {
        unsigned int old[4][4];
        memcpy(old, arr[level], sizeof old);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                arr[level][r][c] = old[wrap4(r + dz)][wrap4(c + dx)];
    }
    // Unlike the ids, these do not wrap: a slot filled from outside the old window holds a picture
    // of other ground and must count as not ready.
    int ready[4][4], stamps[4][4];
    memcpy(ready, t->near_ready[level], sizeof ready);
    memcpy(stamps, t->near_stamps[level], sizeof stamps);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            int orow = r + dz, ocol = c + dx;
            int inside = orow >= 0 && orow < 4 && ocol >= 0 && ocol < 4;
            t->near_ready[level][r][c] = inside ? ready[orow][ocol] : 0;
            t->near_stamps[level][r][c] = inside ? stamps[orow][ocol] : 0;
        }
}

static void compose_new_far_tiles(Terrain *t)
{
    int f = 1 << (t->size_exp - 6);
    // A stamp of -1 marks a tile never composed, 0 one that is up to date, and a positive value
    // the frame stamp of its stale mark.
    for (int at = 0; at < f * f; at++)
        if (t->far_stamps[at] == -1)
            compose_far(t, at);
}

// The never-composed far tiles of the CPU method, a group at a time: the
// tiles of a group composed at once on the worker pool, each into its own
// buffer with its mip levels (the decals it meets listed first, on this
// thread), then uploaded here in tile order while the workers compose the
// next group. The texels are those of compose_far's one-by-one path; only
// the GL calls and the decal queries stay on this thread.
constexpr int FAR_GROUP = 32;

// One batch of far tiles. The first count entries are in use, and entry k of the three arrays
// belongs to the same tile.
struct FarGroup {
    Terrain *terrain;
    int count;
    int tiles[FAR_GROUP];
    // Copies of the query results, because the grid's own lists and merge buffers are reused by
    // the next query while workers still read these.
    std::vector<int> decals[FAR_GROUP];
    std::vector<unsigned char> texels[FAR_GROUP];
};

// Composes entry k on a worker. It writes to texels[k] alone and makes no GL call; stamps and
// composed_quads are shared, so they are left to upload_far_group.
static void compose_far_job(void *user, int k)
{
    FarGroup *g = (FarGroup *)user;
    const Terrain *t = g->terrain;
    int f = 1 << (t->size_exp - 6), at = g->tiles[k], T = t->tile_size;
    int x = 64 * (at % f), z = 64 * (at / f);
    unsigned char *out = g->texels[k].data();
    memset(out, 0, (size_t)T * T * 3);
    cpu_tile_kinds(t, out, x, z, 64);
    cpu_decals_listed(t, out, x, z, 64, g->decals[k].data(), (int)g->decals[k].size());
    cpu_light(t, out, x, z, 64);
    if (runtime_settings.ground_mipmaps)
        build_mips(T, out);
}

// The next never-composed tiles from *from on into the group, with the
// decals each meets.
static void fill_far_group(Terrain *t, FarGroup *g, int *from)
{
    int f = 1 << (t->size_exp - 6);
    g->count = 0;
    // The position moves on past each tile looked at. That keeps a tile from being taken twice,
    // since its stamp stays -1 until its upload.
    for (; *from < f * f && g->count < FAR_GROUP; (*from)++) {
        int at = *from;
        if (t->far_stamps[at] != -1)
            continue;
        int n = g->count++;
        g->tiles[n] = at;
        const DynArray *hits = tile_decals(t, 64 * (at % f), 64 * (at / f), 64);
        const int *list = hits && hits->count > 0 ? (const int *)hits->data : nullptr;
        g->decals[n].assign(list, list ? list + hits->count : nullptr);
    }
}

static void upload_far_group(Terrain *t, FarGroup *g)
{
    for (int k = 0; k < g->count; k++) {
        int at = g->tiles[k];
        t->far_stamps[at] = 0;
        t->composed_quads += 64 * 64;
        upload_levels(t, g->texels[k].data(), t->far_tiles[at]);
    }
    // Emptied so that a second call uploads nothing.
    g->count = 0;
}

// Beside a group's composition: the group before uploaded, then its
// buffers filled with the group after.
struct FarStep {
    Terrain *terrain;
    FarGroup *done;
    // The scan position shared by both groups, which take turns in advancing it.
    int *from;
};

static void upload_and_refill(void *user)
{
    FarStep *step = (FarStep *)user;
    // Upload comes first: refilling replaces the tile list, and the texel buffers are then written
    // anew by the next composition.
    upload_far_group(step->terrain, step->done);
    fill_far_group(step->terrain, step->done, step->from);
}

static void compose_new_far_tiles_at_once(Terrain *t)
{
    if (!upload_fits(t))
        return;
    int T = t->tile_size;
    int before = terrain_pool_widen();
    std::unique_ptr<FarGroup> groups[2] = {std::make_unique<FarGroup>(),
                                           std::make_unique<FarGroup>()};
    for (std::unique_ptr<FarGroup> &g : groups) {
        g->terrain = t;
        g->count = 0;
        // Sized once for the tile and its mip levels; the buffers serve again for each refill.
        for (std::vector<unsigned char> &texels : g->texels)
            texels.resize((size_t)T * T * 4);
    }
    int from = 0;
    fill_far_group(t, groups[0].get(), &from);
    // With 80 new tiles group 0 takes 32 and is composed while group 1 is filled with the next 32.
    // Group 1 is then composed while group 0 is uploaded and refilled with the last 16. When these
    // are composed, group 1 is uploaded and finds no more, which ends the loop.
    for (int g = 0; groups[g]->count > 0; g ^= 1) {
        FarStep step = {t, groups[g ^ 1].get(), &from};
        qwil_pool_run_beside(compose_far_job, groups[g].get(), groups[g]->count,
                             upload_and_refill, &step);
    }
    // The group composed last still waits for its upload. The other one is empty and passes
    // through without effect.
    upload_far_group(t, groups[0].get());
    upload_far_group(t, groups[1].get());
    terrain_pool_restore(before);
}

void terrain_compose_new_far_tiles(Terrain *t)
{
    // A size_exp below 6 would make the shift for the number of far tiles negative. glGetString
    // returns null without a current GL context, and then nothing can be uploaded.
    if (!t->far_tiles || !t->far_stamps || !t->tilemap || t->size_exp < 6 ||
        t->render_method != TERRAIN_RENDER_TEXSUBIMAGE || !glGetString(GL_VERSION))
        return;
    compose_new_far_tiles_at_once(t);
}

void terrain_update_tiles(Terrain *t)
{
    if (!t->far_tiles || !t->far_stamps || !t->tilemap || t->size_exp < 6)
        return;
    if (ati_workaround < 0) {
        const char *renderer = (const char *)glGetString(GL_RENDERER);
        ati_workaround = renderer && strstr(renderer, "ATI Radeon X1270") ? 1 : 0;
        if (ati_workaround)
            qwil_log("Working around ATI Radeon X1270 bug\n");
    }
    // An origin below -999999 stands for no window yet; the old starts are then not worked out
    // from it.
    int had = t->ring_origin_x >= -999999;
    int old_sx[TERRAIN_NEAR_LEVELS], old_sz[TERRAIN_NEAR_LEVELS];
    for (int l = 0; l < TERRAIN_NEAR_LEVELS; l++) {
        old_sx[l] = had ? terrain_ring_window_start(t, l, t->ring_origin_x) : -1000000;
        old_sz[l] = had ? terrain_ring_window_start(t, l, t->ring_origin_z) : -1000000;
    }
    float c = t->cell_size;
    // Rounded down and not toward zero, so a camera at -0.5 cells lies in cell -1 and the window
    // moves evenly across the origin.
    t->ring_origin_x = (int)floorf(terrain_clamp_cells(t->camera_pos[0] / c));
    t->ring_origin_z = (int)floorf(terrain_clamp_cells(t->camera_pos[2] / c));
    t->composed_quads = 0;

    int f = 1 << (t->size_exp - 6);
    compose_new_far_tiles(t);

    int skip = runtime_settings.ground_texture_skip;
    // Skipped levels are shifted as well, so their ids and flags stay in step with the camera.
    for (int l = TERRAIN_NEAR_LEVELS - 1; l >= 0; l--) {
        int dx = terrain_ring_window_start(t, l, t->ring_origin_x) - old_sx[l];
        int dz = terrain_ring_window_start(t, l, t->ring_origin_z) - old_sz[l];
        // A jump from no ring at all moves every slot out of the window.
        if (!had)
            dx = dz = 1000;
        shift_ring(t, l, dx, dz);
    }
    // Missing tiles go before stale ones, coarsest level first, so wide ground is covered before
    // detail is added. Returning after one tile bounds the work of a frame.
    for (int l = TERRAIN_NEAR_LEVELS - 1; l >= skip && l >= 0; l--)
        for (int r = 0; r < 4; r++)
            for (int col = 0; col < 4; col++)
                if (!t->near_ready[l][r][col]) {
                    compose_near(t, l, r, col);
                    return;
                }

    // Looks for the smallest positive stamp, the mark that has waited longest. Far tiles must be
    // strictly older to win, so on a tie the near tile is redone.
    int best = 0, best_level = -1, best_r = 0, best_c = 0, best_far = -1;
    for (int l = skip < 0 ? 0 : skip; l < TERRAIN_NEAR_LEVELS; l++)
        for (int r = 0; r < 4; r++)
            for (int col = 0; col < 4; col++) {
                int st = t->near_stamps[l][r][col];
                if (st > 0 && (best == 0 || st < best)) {
                    best = st;
                    best_level = l;
                    best_r = r;
                    best_c = col;
                }
            }
    for (int at = 0; at < f * f; at++) {
        int st = t->far_stamps[at];
        if (st > 0 && (best == 0 || st < best)) {
            best = st;
            best_far = at;
        }
    }
    // best_far is set only when a far tile beat the near candidate, so it is tested first;
    // best_level may still hold the loser.
    if (best_far >= 0)
        compose_far(t, best_far);
    else if (best_level >= 0)
        compose_near(t, best_level, best_r, best_c);
}

// ---------------------------------------------------------------- load hook

int terrain_create_ground_textures(Terrain *t)
{
    // Without a current GL context (tools and tests that only read the
    // files) there is nothing to create textures in.
    if (!glGetString(GL_VERSION))
        return 1;
    if (t->render_method != TERRAIN_RENDER_TEXSUBIMAGE && t->lowlod_textures) {
        int v = t->lowlod_blocks;
        for (int bz = 0; bz < v; bz++)
            for (int bx = 0; bx < v; bx++) {
                // The upload buffer is scratch space here and is refilled for each block once the
                // texture has been made from it.
                terrain_lowlod_fill(t, bx, bz, t->upload_buffer);
                GLuint id = tex_create_single_level(t->upload_buffer, terrain_lowlod_side(t, bx),
                                                    terrain_lowlod_side(t, bz), 3);
                if (!id)
                    return 0;
                t->lowlod_textures[(size_t)bx + (size_t)v * bz] = id;
            }
        // One bit per block, rounded up to whole bytes: 5 x 5 blocks need 25 bits and so 4 bytes.
        // They are cleared because the textures were just filled.
        memset(t->lowlod_dirty, 0, ((size_t)v * v + 7) / 8);
        t->lowlod_cursor = 0;
    }
    for (int l = 0; l < TERRAIN_NEAR_LEVELS; l++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                int a = 64 >> l, b = (1530 - 255 * l) / 6;
                t->near_tiles[l][r][c] = terrain_create_placeholder_tile(t, a, b);
                if (!t->near_tiles[l][r][c])
                    return 0;
                if (t->terrain_shaders) {
                    t->near_normal_tiles[l][r][c] = terrain_create_placeholder_tile(t, a, b);
                    t->near_spec_tiles[l][r][c] = terrain_create_placeholder_tile(t, a, b);
                    if (!t->near_normal_tiles[l][r][c] || !t->near_spec_tiles[l][r][c])
                        return 0;
                }
                // Not ready, so terrain_update_tiles replaces the placeholder when its turn comes.
                t->near_ready[l][r][c] = 0;
                t->near_stamps[l][r][c] = 0;
            }
    int f = 1 << (t->size_exp - 6);
    // With terrain shaders three lists of f x f textures are written in one run from far_tiles on,
    // so its storage must have room for them.
    int lists = t->terrain_shaders ? 3 : 1;
    for (int k = 0; k < f * f * lists; k++) {
        t->far_tiles[k] = terrain_create_placeholder_tile(t, 16, 0);
        if (!t->far_tiles[k])
            return 0;
    }
    // One stamp per far tile, not per texture; -1 has the next update compose it.
    for (int k = 0; k < f * f; k++)
        t->far_stamps[k] = -1;
    // Stale marks carry the frame stamp; 0 would read as up to date.
    if (t->frame_stamp <= 0)
        t->frame_stamp = 1;
    return 1;
}
