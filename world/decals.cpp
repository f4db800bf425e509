// Ground decals: the decal grid, its queries, stale marks and the
// "decals" file's records.
#include "world/decals.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "core/msg.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"

// Finds the decals on a stretch of ground through a coarse grid whose cells hold sorted lists of
// decal indices. A decal is entered in the cells its bounding box touches, so it must be taken out
// before its position, size or angle changes and added again afterwards. Queries hand back one
// cell's list or merge several through two alternating buffers. Adding and removing also mark the
// ground tiles under the decal stale. Reading a file appends the records that pass the checks and
// builds the grid once at the end.
void terrain_decal_bounds(const TerrainDecal *d, float *ex, float *ez)
{
    // With aspect 2, size 4 and angle 0 the box reaches 4 in x and 2 in z; a quarter turn swaps
    // them. The absolute values keep the extents positive for a negative size.
    float w = d->aspect * d->size;
    *ex = fabsf(w * d->cos_angle) / 2.0f + fabsf(d->size * d->sin_angle) / 2.0f;
    *ez = fabsf(w * d->sin_angle) / 2.0f + fabsf(d->size * d->cos_angle) / 2.0f;
}

// Grid cell of a map coordinate: clamp(floor(p / E x 8), 0, 7).
static int grid_cell(const Terrain *terrain, float p)
{
    // With an extent of 800, p = 250 gives 2.5 and so cell 2.
    float u = p / terrain->extent * (float)TERRAIN_DECAL_GRID;
    if (!(u >= 0.0f))
        return 0;  // also NaN
    // Compared while still a float, so that a huge coordinate never reaches the int conversion,
    // where it would be undefined.
    if (u >= (float)(TERRAIN_DECAL_GRID - 1))
        return TERRAIN_DECAL_GRID - 1;
    return (int)u;
}

// Columns c0 to c1 and rows r0 to r1, both ends included. They are clamped, so a decal beyond the
// field still lands in the border cells.
struct CellRange {
    int c0, c1, r0, r1;
};

static CellRange decal_cells(const Terrain *terrain, const TerrainDecal *d)
{
    float ex, ez;
    terrain_decal_bounds(d, &ex, &ez);
    return {grid_cell(terrain, d->x - ex), grid_cell(terrain, d->x + ex),
            grid_cell(terrain, d->z - ez), grid_cell(terrain, d->z + ez)};
}

static TerrainDecal *decal_at(const Terrain *terrain, int i)
{
    return (TerrainDecal *)util_array_at(&terrain->decals, i);
}

// Room for n ints, the capacity doubling; 0 when it cannot grow.
static int reserve(DynArray *a, int n)
{
    if (n <= a->capacity)
        return 1;
    // Counted in 64 bits so that doubling cannot overflow: from an empty array, n = 40 goes 16,
    // 32, 64.
    long long cap = a->capacity > 0 ? a->capacity : 16;
    while (cap < n)
        cap *= 2;
    if (cap > 0x7fffffff)
        return 0;
    // A failed realloc leaves the old block valid, so the array stays usable as it was.
    void *grown = realloc(a->data, (size_t)cap * sizeof(int));
    if (!grown)
        return 0;
    a->data = grown;
    a->capacity = (int)cap;
    a->element_size = (int)sizeof(int);
    return 1;
}

// Keeps the list ascending, as merge needs. Equal entries are not looked for, so the index must
// not be in the cell yet.
static void cell_insert(DynArray *cell, int index)
{
    if (!reserve(cell, cell->count + 1))
        return;
    int *v = (int *)cell->data;
    int at = 0;
    // Inserting 7 into {2, 5, 9} stops at position 2, and the 9 moves up one place.
    while (at < cell->count && v[at] < index)
        at++;
    memmove(v + at + 1, v + at, (size_t)(cell->count - at) * sizeof(int));
    v[at] = index;
    cell->count++;
}

static void cell_remove(DynArray *cell, int index)
{
    int *v = (int *)cell->data;
    for (int k = 0; k < cell->count; k++) {
        if (v[k] == index) {
            memmove(v + k, v + k + 1, (size_t)(cell->count - k - 1) * sizeof(int));
            cell->count--;
            return;
        }
    }
}

void terrain_decal_grid_add(Terrain *terrain, int i)
{
    terrain_decal_mark_dirty(terrain, i);
    CellRange r = decal_cells(terrain, decal_at(terrain, i));
    for (int row = r.r0; row <= r.r1; row++)
        for (int col = r.c0; col <= r.c1; col++)
            cell_insert(&terrain->decal_grid[row][col], i);
}

// The cells are worked out afresh from the decal's present values, so these must still be the ones
// it was added with. Other indices are not renumbered.
void terrain_decal_grid_remove(Terrain *terrain, int i)
{
    terrain_decal_mark_dirty(terrain, i);
    CellRange r = decal_cells(terrain, decal_at(terrain, i));
    for (int row = r.r0; row <= r.r1; row++)
        for (int col = r.c0; col <= r.c1; col++)
            cell_remove(&terrain->decal_grid[row][col], i);
}

void terrain_decal_grid_rebuild(Terrain *terrain)
{
    // Only the counts are cleared; the cells keep their memory for the refill.
    for (int row = 0; row < TERRAIN_DECAL_GRID; row++)
        for (int col = 0; col < TERRAIN_DECAL_GRID; col++)
            terrain->decal_grid[row][col].count = 0;
    if (!terrain->decals.data)
        return;
    for (int i = 0; i < terrain->decals.count; i++)
        terrain_decal_grid_add(terrain, i);
}

// out = the sorted union of a and b without duplicates.
static void merge(const DynArray *a, const DynArray *b, DynArray *out)
{
    // Room for the case without a shared index, so the loops below write without checks.
    if (!reserve(out, a->count + b->count))
        util_fatal_exit("Out of virtual memory");
    const int *p = (const int *)a->data, *q = (const int *)b->data;
    int *o = (int *)out->data;
    int i = 0, j = 0, n = 0;
    // {1, 4} and {4, 6} give {1, 4, 6}: on a tie both sides advance. This is what lists a decal
    // lying across several cells once.
    while (i < a->count && j < b->count) {
        if (p[i] < q[j])
            o[n++] = p[i++];
        else if (q[j] < p[i])
            o[n++] = q[j++];
        else {
            o[n++] = p[i++];
            j++;
        }
    }
    while (i < a->count)
        o[n++] = p[i++];
    while (j < b->count)
        o[n++] = q[j++];
    out->count = n;
}

const DynArray *terrain_decal_query(Terrain *terrain, float x0, float z0, float x1, float z1)
{
    static const DynArray none = {nullptr, 0, 0, (int)sizeof(int)};
    if (!terrain->decals.data)
        return &none;
    int c0 = grid_cell(terrain, x0), c1 = grid_cell(terrain, x1);
    int r0 = grid_cell(terrain, z0), r1 = grid_cell(terrain, z1);
    if (c0 == c1 && r0 == r1)
        return &terrain->decal_grid[r0][c0];
    // The output buffer alternates, so merge never writes over the list it is reading. For cells
    // A, B, C and D the results land in buffers 0, 1, 0 and 1.
    const DynArray *cur = &none;
    int buffer = 0;
    for (int row = r0; row <= r1; row++) {
        for (int col = c0; col <= c1; col++) {
            DynArray *out = &terrain->decal_merge[buffer];
            merge(cur, &terrain->decal_grid[row][col], out);
            cur = out;
            buffer ^= 1;
        }
    }
    return cur;
}

// A float coordinate in grid cells, truncated toward zero, held where the
// shifts of the tile marking stay defined.
static int trunc_cells(float v)
{
    return (int)terrain_clamp_cells(v);
}

void terrain_decal_mark_dirty(Terrain *terrain, int i)
{
    const TerrainDecal *d = decal_at(terrain, i);
    float ex, ez;
    terrain_decal_bounds(d, &ex, &ez);
    float c = terrain->cell_size;
    terrain_mark_tiles_stale(terrain, trunc_cells((d->x - ex) / c), trunc_cells((d->z - ez) / c),
                             trunc_cells((d->x + ex) / c), trunc_cells((d->z + ez) / c));
}

char *terrain_replace_suffix(const char *text, const char *suffix, const char *replacement)
{
    return util_replace_suffix(text, suffix, replacement);
}

// ---------------------------------------------------------------- life cycle

void terrain_decals_init(Terrain *terrain)
{
    // Arrays that already have storage are left alone, so a repeated call keeps the decals and
    // cell lists.
    if (!terrain->decals.data)
        util_array_init(&terrain->decals, (int)sizeof(TerrainDecal));
    for (int row = 0; row < TERRAIN_DECAL_GRID; row++)
        for (int col = 0; col < TERRAIN_DECAL_GRID; col++)
            if (!terrain->decal_grid[row][col].data)
                util_array_init(&terrain->decal_grid[row][col], (int)sizeof(int));
    for (int k = 0; k < 2; k++)
        if (!terrain->decal_merge[k].data)
            util_array_init(&terrain->decal_merge[k], (int)sizeof(int));
}

void terrain_decals_free(Terrain *terrain)
{
    util_array_free(&terrain->decals);
    for (int row = 0; row < TERRAIN_DECAL_GRID; row++)
        for (int col = 0; col < TERRAIN_DECAL_GRID; col++)
            util_array_free(&terrain->decal_grid[row][col]);
    for (int k = 0; k < 2; k++)
        util_array_free(&terrain->decal_merge[k]);
}

// ---------------------------------------------------------------- file

int terrain_decal_valid(float x, float z, float angle, float size, float aspect)
{
    // A size or aspect of 0 would make the compositor's texel steps
    // infinite and its mip stepping endless.
    return isfinite(x) && isfinite(z) && isfinite(angle) && isfinite(size) && isfinite(aspect) &&
           size != 0.0f && aspect != 0.0f;
}

// The decal's normal or specular map: the name with its extension
// replaced, as PNG, else as PPM; 0 when the name has no '.'.
static unsigned int side_texture(const char *name, const char *png, const char *ppm)
{
    const char *dot = strrchr(name, '.');
    if (!dot)
        return 0;
    unsigned int id = 0;
    char *alt = terrain_replace_suffix(name, dot, png);
    if (alt) {
        id = tex_load(alt);
        free(alt);
    }
    if (id)
        return id;
    alt = terrain_replace_suffix(name, dot, ppm);
    if (alt) {
        id = tex_load(alt);
        free(alt);
    }
    return id;
}

void terrain_read_decals(Terrain *terrain, Stream *stream)
{
    fs_limit(stream, FS_LIST_MAX_BYTES);  // a list, even when compressed
    terrain_decals_init(terrain);
    for (;;) {
        float x, z, angle, size, aspect;
        char name[1024];
        // The width 1023 leaves room for the terminating zero. Anything short of six fields, the
        // end of the file included, ends the list.
        if (fs_scanf(stream, "[ %f %f ] %f %f %f %1023s ", &x, &z, &angle, &size, &aspect,
                     name) != 6)
            break;
        if (!terrain_decal_valid(x, z, angle, size, aspect)) {
            msg_print("Decal '%.900s' dropped: bad position, size or aspect", name);
            continue;
        }
        if (!fs_asset_name_ok(name)) {
            msg_print("Decal '%.900s' dropped: texture outside the data folders", name);
            continue;
        }
        TerrainDecal d;
        memset(&d, 0, sizeof d);
        // The sub-image method composes from pixels in memory, the others from a GL texture. The
        // fields not filled here stay 0 from the memset, which the drawing code takes as nothing
        // to draw.
        if (terrain->render_method == TERRAIN_RENDER_TEXSUBIMAGE) {
            if (!tex_load_image(name, &d.image, &d.image_width, &d.image_height))
                continue;
        } else {
            d.texture = tex_load(name);
            if (!d.texture)
                continue;
        }
        if (terrain->terrain_shaders) {
            d.normal_texture = side_texture(name, "_tnorm.png", "_tnorm.ppm");
            d.spec_texture = side_texture(name, "_tspec.png", "_tspec.ppm");
        }
        d.x = x;
        d.z = z;
        d.angle = angle;
        d.size = size;
        d.aspect = aspect;
        // The bounds and the drawing use these stored values and not the angle, so they must be
        // set before the grid is built.
        d.sin_angle = sinf(angle);
        d.cos_angle = cosf(angle);
        util_array_append(&terrain->decals, &d);
    }
    terrain_decal_grid_rebuild(terrain);
}

int terrain_write_decal(Stream *stream, float x, float z, float angle, float size, float aspect,
                        const char *texture_name)
{
    return fs_printf(stream, "[%f %f] %f %f %f %s\n", x, z, angle, size, aspect,
                     texture_name ? texture_name : "") >= 0;
}
