// The editor's height brushes and the undo ring. Every brush measures
// against the reference heights (the ground at the last commit), so a
// stroke never pushes a point past its own target however long it is held;
// a commit makes the current ground the reference and pushes it into the
// 8-slot ring that Backspace walks back.
#include "editor/edit_brush.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/util.h"
#include "editor/edit.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"

namespace {

// Computes new ground heights for the brushes and keeps the snapshots that undo restores. While
// the button is held, edit_brush_tick decides when a step is due; the step reads the cursor and
// the panel sliders, derives each target from the reference heights and writes through
// write_height. The reference stays fixed during a stroke, so repeated steps do not feed on their
// own output. edit_commit then copies the ground into both the reference and the undo ring, and
// edit_undo copies a snapshot back into both. All of it works on edit_state, whose terrain must be
// set before edit_brush_init allocates the buffers.
size_t grid_samples(const Terrain *t)
{
    return (size_t)t->grid_size * (size_t)t->grid_size;
}

int clamp_index(int v, int s)
{
    return v < 0 ? 0 : v > s - 1 ? s - 1 : v;
}

// Indices off the grid read the nearest edge sample, so a kernel or a coarse cell may hang over
// the border. Samples are stored row by row, i + s * j.
float ref_at(int i, int j)
{
    const Terrain *t = edit_state.terrain;
    int s = t->grid_size;
    return edit_state.ref_heights[(size_t)clamp_index(i, s) + (size_t)s * (size_t)clamp_index(j, s)];
}

// The height a point takes unless the edit lock holds the ground.
void write_height(Terrain *t, int i, int j, float v)
{
    if (t->edit_lock)
        return;
    t->modified = 1;
    // The range only widens here: flattening the highest peak leaves highest where it was.
    if (v > t->highest)
        t->highest = v;
    if (v < t->lowest)
        t->lowest = v;
    t->heights[(size_t)i + (size_t)t->grid_size * (size_t)j] = v;
}

// The reference surface of a coarse grid of spacing d cells at grid point
// (u, v) in cells (fractions allowed).
float coarse_height(float u, float v, int d)
{
    float fd = (float)d;
    // floorf rather than integer division keeps cells left of zero apart: u = -0.5 with d = 4
    // gives x0 = -4, not 0.
    int x0 = (int)floorf(u / fd) * d;
    int z0 = (int)floorf(v / fd) * d;
    int x1 = x0 + d, z1 = z0 + d;
    float a = (u - (float)x0) / fd;
    float b = (v - (float)z0) / fd;
    float h00 = ref_at(x0, z0), h10 = ref_at(x1, z0);
    float h01 = ref_at(x0, z1), h11 = ref_at(x1, z1);
    // The diagonal alternates between neighbouring cells like a checkerboard. With d = 4, the
    // point (6, 1) lies in the cell at (4, 0), where 1 + 0 is odd, so the second diagonal splits
    // it; a = 0.5 and b = 0.25 then pick the triangle at h00.
    if (((x0 / d + z0 / d) & 1) == 0) {
        // Diagonal (x0, z0)-(x1, z1).
        if (a >= b)
            return h00 + a * (h10 - h00) + b * (h11 - h10);
        return h00 + b * (h01 - h00) + a * (h11 - h01);
    }
    // Diagonal (x1, z0)-(x0, z1).
    if (a + b <= 1.0f)
        return h00 + a * (h10 - h00) + b * (h01 - h00);
    // The far triangle is measured back from h11. On the diagonal, where a + b = 1, it gives the
    // same height as the near one, so the surface has no step.
    return h11 + (1.0f - a) * (h01 - h11) + (1.0f - b) * (h10 - h11);
}

// Spacing in cells of a level: with size_exp 10, level 7 gives 8 and level 10 gives 1. Finer
// levels also give 1, and the upper bound keeps the shift within an int.
int level_spacing(int level)
{
    int e = edit_state.terrain->size_exp - level;
    if (e < 0)
        e = 0;
    if (e > 30)
        e = 30;
    return 1 << e;
}

void copy_snapshot_out(EditUndoSlot *slot)
{
    Terrain *t = edit_state.terrain;
    size_t n = grid_samples(t);
    memcpy(slot->heights, t->heights, n * sizeof(float));
    memcpy(slot->shading, t->shading, n * 3);
    // The slot has this buffer only if the terrain had the map when the ring was allocated, hence
    // both tests.
    if (slot->normal_shadow && t->normal_shadow)
        memcpy(slot->normal_shadow, t->normal_shadow, n * 3);
}

void copy_snapshot_in(const EditUndoSlot *slot)
{
    Terrain *t = edit_state.terrain;
    size_t n = grid_samples(t);
    // The reference must follow the restored ground, or the next stroke would measure from heights
    // that are no longer there.
    memcpy(edit_state.ref_heights, slot->heights, n * sizeof(float));
    memcpy(t->heights, slot->heights, n * sizeof(float));
    memcpy(t->shading, slot->shading, n * 3);
    if (slot->normal_shadow && t->normal_shadow)
        memcpy(t->normal_shadow, slot->normal_shadow, n * 3);
}

// Half-widths of the Smooth kernel of radius r.
std::vector<int> smooth_half_widths(int r)
{
    // Entry k is the number of columns taken on each side in the rows k above and below the
    // centre. For r = 3 the entries are 3, 3 and 2.
    std::vector<int> h((size_t)r);
    for (int k = 0; k < r; k++)
        h[(size_t)k] = (int)lroundf(sqrtf((float)(r * r - k * k)));
    return h;
}

// The full kernel sum of reference heights around (i, j), and its count.
float smooth_full_sum(int i, int j, int r, const std::vector<int> &h, int *count)
{
    // Samples beyond the border repeat the edge and are still counted, so the count depends on r
    // alone: 5 + 7 + 7 + 7 + 5 = 31 for r = 3. That is why edit_brush_step can keep it while it
    // slides the sum.
    float sum = 0.0f;
    int n = 0;
    for (int k = -(r - 1); k <= r - 1; k++) {
        int w = h[(size_t)abs(k)];
        for (int col = i - w; col <= i + w; col++) {
            sum += ref_at(col, j + k);
            n++;
        }
    }
    *count = n;
    return sum;
}

// Snap's block: the smallest k >= 0 with c 2^k >= 2^Strength.
int snap_exponent(void)
{
    float c = edit_state.terrain->cell_size;
    float amount = exp2f((float)edit_controls.strength.value);
    // With 4-foot cells and Strength 5 the amount is 32 feet, reached at k = 3 (4 * 8).
    int k = 0;
    while (k < 30 && c * (float)(1 << k) < amount)
        k++;
    return k;
}

}  // namespace

void edit_brush_init(void)
{
    EditState &e = edit_state;
    Terrain *t = e.terrain;
    size_t n = grid_samples(t);
    e.ref_heights = (float *)util_xmalloc(n * sizeof(float));
    memcpy(e.ref_heights, t->heights, n * sizeof(float));
    for (EditUndoSlot &slot : e.undo) {
        slot.heights = (float *)util_xmalloc(n * sizeof(float));
        slot.shading = (unsigned char *)util_xmalloc(n * 3);
        slot.normal_shadow = t->normal_shadow ? (unsigned char *)util_xmalloc(n * 3) : NULL;
    }
    e.undo_index = 0;
    e.undo_depth = 0;
    // Without the pending flag edit_commit would return early. This first commit stores the
    // starting ground as the snapshot that undo cannot go below.
    e.change_pending = 1;
    edit_commit();
}

void edit_brush_free(void)
{
    EditState &e = edit_state;
    free(e.ref_heights);
    e.ref_heights = NULL;
    for (EditUndoSlot &slot : e.undo) {
        free(slot.heights);
        free(slot.shading);
        free(slot.normal_shadow);
        // Clearing the pointers makes a second call harmless, and the null ref_heights turns later
        // commits and steps into no-ops.
        slot = EditUndoSlot{};
    }
    e.undo_index = 0;
    e.undo_depth = 0;
    e.change_pending = 0;
}

void edit_commit(void)
{
    EditState &e = edit_state;
    e.status = "OK";
    if (!e.change_pending || !e.terrain || !e.ref_heights)
        return;
    e.change_pending = 0;
    memcpy(e.ref_heights, e.terrain->heights, grid_samples(e.terrain) * sizeof(float));
    // undo_index is the next slot to write, so the newest snapshot lies one before it. Once eight
    // are stored, each commit overwrites the oldest.
    copy_snapshot_out(&e.undo[e.undo_index]);
    e.undo_index = (e.undo_index + 1) % EDIT_UNDO_LEVELS;
    if (e.undo_depth < EDIT_UNDO_LEVELS)
        e.undo_depth++;
}

void edit_undo(void)
{
    EditState &e = edit_state;
    // Committing first gives an unfinished stroke its own snapshot, so it is that stroke which
    // gets undone. A depth of 1 means that only the present ground is stored.
    edit_commit();
    if (!e.terrain || !e.ref_heights || e.undo_depth <= 1) {
        e.status = "No more undo levels!";
        return;
    }
    e.undo_depth--;
    // With snapshots in slots 0, 1 and 2 the index goes from 3 to 2, and slot 1 is restored. Slot
    // 2, the ground being dropped, is the next to be overwritten.
    e.undo_index = (e.undo_index + EDIT_UNDO_LEVELS - 1) % EDIT_UNDO_LEVELS;
    copy_snapshot_in(&e.undo[(e.undo_index + EDIT_UNDO_LEVELS - 1) % EDIT_UNDO_LEVELS]);
    e.change_pending = 0;
    Terrain *t = e.terrain;
    t->change_counter++;
    terrain_mark_dirty_rect(t, 0, 0, t->grid_size, t->grid_size);
    e.status = "Undo!";
}

float edit_ref_height_lod_grid(int level, int i, int j)
{
    return coarse_height((float)i, (float)j, level_spacing(level));
}

float edit_ref_height_lod(int level, float x, float z)
{
    float c = edit_state.terrain->cell_size;
    return coarse_height(terrain_clamp_cells(x / c), terrain_clamp_cells(z / c),
                         level_spacing(level));
}

void edit_brush_radii(float *outer, float *inner)
{
    const Terrain *t = edit_state.terrain;
    float h = (float)(window_height > 0 ? window_height : 1);
    // Feet per window pixel, so the Radius slider counts pixels and the brush keeps its screen
    // size when zooming. An extent of 8192 at zoom 2 in a 1024-pixel window gives 2 feet; Radius
    // 50 is then 100 feet, and Focus 0.5 puts the inner radius at 50.
    float u = (t ? t->extent : 1.0f) / (exp2f((float)edit_controls.zoom.value) * h);
    *outer = (float)edit_controls.radius.value * u;
    *inner = (float)edit_controls.radius.value * (float)edit_controls.focus.value * u;
}

void edit_brush_step(void)
{
    EditState &e = edit_state;
    Terrain *t = e.terrain;
    if (!t || !e.ref_heights)
        return;
    int mode = e.mode;
    float x, z;
    edit_cursor_map(&x, &z);
    float c = t->cell_size;
    int s = t->grid_size;
    float outer, inner;
    edit_brush_radii(&outer, &inner);
    // The amount is read differently by mode: feet for Raise and Lower, kernel radius for Smooth,
    // trail length in cells for Smudge, share of the change per step for the gradients.
    float amount = exp2f((float)edit_controls.strength.value);

    float wx = 0.0f, wz = 0.0f;
    if (mode == EDIT_SMUDGE) {
        float dx = e.smudge_x - x, dz = e.smudge_z - z;
        float len2 = dx * dx + dz * dz;
        // Under one foot of travel the anchor stays put, so slow movement adds up until it counts.
        // Afterwards the anchor trails the cursor by one foot, and (wx, wz) points back the way
        // the cursor came.
        if (len2 < 1.0f)
            return;
        float len = sqrtf(len2);
        wx = dx / len;
        wz = dz / len;
        e.smudge_x = x + wx;
        e.smudge_z = z + wz;
    }

    int i0 = clamp_index(terrain_floor_cells((x - outer) / c), s);
    int i1 = clamp_index(terrain_ceil_cells((x + outer) / c), s);
    int j0 = clamp_index(terrain_floor_cells((z - outer) / c), s);
    int j1 = clamp_index(terrain_ceil_cells((z + outer) / c), s);

    int r = 1;
    std::vector<int> half;
    if (mode == EDIT_SMOOTH) {
        long rounded = lroundf(amount);
        // A radius of 0 would leave the kernel empty and divide by a zero count.
        r = rounded < 1 ? 1 : rounded > 1024 ? 1024 : (int)rounded;
        half = smooth_half_widths(r);
    }
    int submode = edit_controls.submode.current;
    int gradient = mode >= EDIT_GRADIENT_LINEAR_PAINT && mode <= EDIT_GRADIENT_RADIAL_ADD;
    const EditTools *tools = edit_tools();

    for (int j = j0; j <= j1; j++) {
        float sum = 0.0f;
        int count = 0;
        // -2 can never equal i - 1, so the first point of a row takes the full sum.
        int last_i = -2;  // the column of the previous point of this row
        for (int i = i0; i <= i1; i++) {
            float px = (float)i * c, pz = (float)j * c;
            float ddx = px - x, ddz = pz - z;
            float d = sqrtf(ddx * ddx + ddz * ddz);
            if (d >= outer)
                continue;
            float weight = 1.0f;
            // Reaching this branch means inner <= d < outer, so the divisor is above zero. The
            // cubic falls smoothly from 1 at the inner radius through 0.5 halfway to 0 at the
            // outer.
            if (d >= inner) {
                float u = (d - inner) / (outer - inner);
                weight = 2.0f * u * u * u - 3.0f * u * u + 1.0f;
            }
            size_t k = (size_t)i + (size_t)s * (size_t)j;
            float ref = e.ref_heights[k];
            float cur = t->heights[k];
            float target = ref;
            switch (mode) {
            case EDIT_RAISE:
                target = ref + amount;
                break;
            case EDIT_LOWER:
                target = ref - amount;
                break;
            case EDIT_SMOOTH:
                // Moving one column right drops the left end of each kernel row and adds a new
                // right end. At i = 10 with w = 3 the window goes from 6..12 to 7..13.
                if (last_i == i - 1) {
                    for (int row = -(r - 1); row <= r - 1; row++) {
                        int w = half[(size_t)abs(row)];
                        sum -= ref_at(i - w - 1, j + row);
                        sum += ref_at(i + w, j + row);
                    }
                } else {
                    sum = smooth_full_sum(i, j, r, half, &count);
                }
                target = sum / (float)count;
                break;
            case EDIT_SMUDGE: {
                float total = 0.0f;
                int n = 0;
                // Samples lie half a cell apart, so an amount of 4 averages 8 of them, starting at
                // the point itself.
                for (int step = 0; (float)step * c * 0.5f < amount * c; step++) {
                    float along = (float)step * c * 0.5f;
                    total += edit_ref_height_lod(t->size_exp, px + wx * along, pz + wz * along);
                    n++;
                }
                target = n ? total / (float)n : ref;
                break;
            }
            default: {  // the gradient paints
                int has = 0;
                int radial = mode >= EDIT_GRADIENT_RADIAL_PAINT;
                float value = tools->gradient_value ? tools->gradient_value(radial, px, pz, &has)
                                                    : 0.0f;
                if (!has) {
                    last_i = -2;
                    continue;
                }
                int add = mode == EDIT_GRADIENT_LINEAR_ADD || mode == EDIT_GRADIENT_RADIAL_ADD;
                target = add ? ref + value : value;
                break;
            }
            }
            // Set before the tests below, because the running sum is good for this column even if
            // its height is not written.
            last_i = i;
            float v = ref + (target - ref) * weight;
            // Only a larger change than the present one is written. After a full raise from 100 to
            // 108, a pass at weight 0.5 yields 104 and is skipped.
            if (!(fabsf(v - ref) > fabsf(cur - ref)))
                continue;
            if (gradient) {
                // Gradients approach their value in shares of the whole change. With an amount of
                // 0.25, going from 100 to 120 takes steps of 5, and fminf or fmaxf stops the last
                // one at the value.
                float m = (amount < 1.0f ? amount : 1.0f) * (v - ref);
                v = m >= 0.0f ? fminf(v, cur + m) : fmaxf(v, cur + m);
            }
            if (submode == EDIT_RAISE_ONLY)
                v = fmaxf(v, ref);
            else if (submode == EDIT_LOWER_ONLY)
                v = fminf(v, ref);
            write_height(t, i, j, v);
        }
    }
    e.change_pending = 1;
    e.status = "Update needed!";
    terrain_update_shading(t, i0, j0, i1, j1);
    t->change_counter++;
}

void edit_snap_block(float x, float z, int *i0, int *j0, int *i1, int *j1)
{
    const Terrain *t = edit_state.terrain;
    float c = t->cell_size;
    // Block side in cells, a power of two like the coarse grid that edit_snap_step samples.
    int a = 1 << snap_exponent();
    int s = t->grid_size;
    int ci = terrain_floor_cells(x / c), cj = terrain_floor_cells(z / c);
    // Round down to a multiple of a (also for negative cells).
    ci = ci >= 0 ? ci / a * a : -((-ci + a - 1) / a) * a;
    // Plain division would round towards zero; here cell -3 with a = 4 goes to -4.
    cj = cj >= 0 ? cj / a * a : -((-cj + a - 1) / a) * a;
    *i0 = clamp_index(ci, s);
    *j0 = clamp_index(cj, s);
    *i1 = clamp_index(*i0 + a, s);
    *j1 = clamp_index(*j0 + a, s);
}

void edit_snap_step(void)
{
    EditState &e = edit_state;
    Terrain *t = e.terrain;
    if (!t || !e.ref_heights)
        return;
    float x, z;
    edit_cursor_map(&x, &z);
    int i0, j0, i1, j1;
    edit_snap_block(x, z, &i0, &j0, &i1, &j1);
    int k = snap_exponent();
    // Level size_exp - k turns back into a spacing of 2^k cells. The bounds are inclusive, so
    // adjoining blocks share an edge, and from the same reference both give it the same heights.
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++)
            write_height(t, i, j, edit_ref_height_lod_grid(t->size_exp - k, i, j));
    e.change_pending = 1;
    e.status = "Update needed!";
    terrain_update_shading(t, i0 - 1, j0 - 1, i1 + 1, j1 + 1);
    t->change_counter++;
}

void edit_brush_tick(void)
{
    EditState &e = edit_state;
    // The count before the increment is tested, so a count of 0 steps at once; Snap repeats every
    // 16 ticks, the others every 32.
    int tick = e.tick_counter++;
    if (e.mode == EDIT_SNAP) {
        if (tick % 16 == 0)
            edit_snap_step();
    } else if (tick % 32 == 0) {
        edit_brush_step();
    }
}
