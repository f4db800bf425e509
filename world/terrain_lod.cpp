// Quadtree level-of-detail ground: error pass, split marks and fans.
#include "world/terrain_lod.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/gl_probe.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "platform/qwil_pool.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"

// ---------------------------------------------------------------- error pass

static float height_at(const Terrain *t, int i, int j)
{
    // Neighbours along i are adjacent floats and neighbours along j lie grid_size floats apart.
    // The row scans rely on this when they walk along i with a plain pointer.
    return t->heights[(size_t)i + (size_t)t->grid_size * j];
}

// The largest |h[p * step] - (base + (float)p * inv * rise)| for p in
// 0..count-1, or e when none is larger. A NaN difference is never larger, as
// in the plain comparison, so the lanes may be taken in any order; p and
// each product are the same floats four at a time as one by one.
static float row_max_error(const float *h, int step, int count, float inv, float base,
                           float rise, float e)
{
    // The four-wide path uses step for its sign alone and loads adjacent floats, so step has to be
    // 1 or -1. The scalar loop below would take other steps, but it sees at most the last three
    // samples once the wide path has run.
    int p = 0;
#if defined(__SSE2__)
    if (count >= 4) {
        __m128 vb = _mm_set1_ps(base), vr = _mm_set1_ps(rise), vi = _mm_set1_ps(inv);
        __m128 q = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f), four = _mm_set1_ps(4.0f);
        __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 ve = _mm_set1_ps(e);
        for (; p + 4 <= count; p += 4) {
            __m128 hv;
            if (step > 0) {
                hv = _mm_loadu_ps(h + p);
            } else {
                // Backwards along the row: the four below, reversed.
                hv = _mm_loadu_ps(h - p - 3);
                hv = _mm_shuffle_ps(hv, hv, _MM_SHUFFLE(0, 1, 2, 3));
            }
            __m128 plane = _mm_add_ps(vb, _mm_mul_ps(_mm_mul_ps(q, vi), vr));
            // The column numbers are small whole numbers, which a float holds exactly, so adding 4
            // repeatedly gives the same values as converting p.
            q = _mm_add_ps(q, four);
            // maxps keeps its second operand unless the first is larger.
            ve = _mm_max_ps(_mm_and_ps(_mm_sub_ps(hv, plane), sign), ve);
        }
        // Each lane holds the largest difference of its own quarter of the samples, and each began
        // at e, so folding the four into e loses nothing.
        float lanes[4];
        _mm_storeu_ps(lanes, ve);
        for (float v : lanes)
            if (v > e)
                e = v;
    }
#endif
    for (; p < count; p++) {
        float d = fabsf(h[(ptrdiff_t)p * step] - (base + (float)p * inv * rise));
        if (d > e)
            e = d;
    }
    return e;
}

// One right triangle of a node: the right-angle corner (ai, aj), legs of
// size cells along sx and sz, and the plane through its three corners.
struct TriangleRows {
    const Terrain *t;
    int ai, aj, sx, sz, size;
    // ha is the height at the corner, hd the height at the end of the sz leg, rise the height
    // gained along the sx leg, and inv is 1 / size.
    float ha, hd, inv, rise;
};

// Prepares what the rows of a triangle share, so that a band of rows can be measured without the
// rest. With size 4, corner height 10, 14 at the end of the sx leg and 18 at the end of the sz
// leg, the plane at row 1, column 2 is 10 + 1/4 * 8 + 2/4 * 4 = 14.
static TriangleRows triangle_rows(const Terrain *t, int ai, int aj, int sx, int sz, int size)
{
    TriangleRows r;
    r.t = t;
    r.ai = ai;
    r.aj = aj;
    r.sx = sx;
    r.sz = sz;
    r.size = size;
    r.ha = height_at(t, ai, aj);
    float hb = height_at(t, ai + sx * size, aj);
    r.hd = height_at(t, ai, aj + sz * size);
    // The size is a power of two, so this reciprocal is exact and multiplying by it equals
    // dividing.
    r.inv = 1.0f / (float)size;
    r.rise = hb - r.ha;
    return r;
}

// The largest distance from the plane of row m of the triangle (the
// samples m rows along sz from the corner), or e when none is larger.
static float triangle_row_error(const TriangleRows &r, int m, float e)
{
    const Terrain *t = r.t;
    int j = r.aj + r.sz * m;
    float base = r.ha + (float)m * r.inv * (r.hd - r.ha);
    const float *h = &t->heights[(size_t)r.ai + (size_t)t->grid_size * j];
    int size = r.size;
    // Row m ends on the long side of the triangle and so has size - m + 1 samples: 14 of them in
    // row 3 of a 16-cell triangle. Both paths compute the same float expression, so this threshold
    // changes speed and not results.
    if (size >= 16)
        return row_max_error(h, r.sx, size - m + 1, r.inv, base, r.rise, e);
    for (int p = 0; p <= size - m; p++) {
        float d = fabsf(h[p * r.sx] - (base + (float)p * r.inv * r.rise));
        if (d > e)
            e = d;
    }
    return e;
}

// Scans one right triangle of a node from its right-angle corner (ai, aj)
// with legs of size cells along sx and sz, rows from *row on. Returns 0 when
// the budget ran out (the row to resume at is left in *row).
static int scan_triangle(Terrain *t, int ai, int aj, int sx, int sz, int size, int *row,
                         float *max_error, long long *budget, int limited)
{
    // The rows start at *row, but the plane is derived afresh from the three corner heights on
    // each call. A triangle resumed after an edit of those corners therefore measures its
    // remaining rows against the new plane.
    TriangleRows r = triangle_rows(t, ai, aj, sx, sz, size);
    for (int m = *row; m <= size; m++) {
        *max_error = triangle_row_error(r, m, *max_error);
        *budget -= size - m - 1;
        // The budget is tested after a row is done, so each call measures at least one row and the
        // pass moves on even with a tiny budget. No stop is made after the last row, as nothing is
        // left to resume. The last row's charge is -1, so a triangle of size 2 costs 1 + 0 - 1 = 0
        // in total.
        if (limited && *budget < 0 && m < size) {
            *row = m + 1;
            return 0;
        }
    }
    *row = size + 1;
    return 1;
}

// Positions beyond the field read as 0. Finished distances are not negative, so a missing
// neighbour at the border cannot raise the maximum that finish_node takes.
static float node_value(const float *values, int level, int j, int k)
{
    int side = 1 << level;
    if (j < 0 || k < 0 || j >= side || k >= side)
        return 0.0f;
    return values[terrain_node_index(level, j, k)];
}

// Turns a node's height error into the squared camera distance below which terrain_refine splits
// it. The error over the tolerance gives a distance, to which about 0.71 of the node's scale is
// added. With error 0.5, tolerance 0.01 and scale 2 that is 50 + 1.414 = 51.414, stored as about
// 2643. The finer level has to be finished already, because its values are read here.
static float finish_node(Terrain *t, int level, int j, int k, float max_error)
{
    int n = t->size_exp;
    // The same float as ldexpf(extent, -level): a power of two is exact.
    float scale = t->extent * (1.0f / (float)(1 << level));
    // The fallback of 1e18 stays finite when squared: 1e36 still fits in a float, so the later
    // roots and sums work on ordinary numbers.
    float tol = t->lod_tolerance;
    // A zero or broken tolerance asks for every error to show.
    float rel = (tol > 0.0f && isfinite(tol)) ? max_error / tol : (max_error > 0.0f ? 1e18f : 0.0f);
    float a = rel + scale * 0.7071067811865476f;
    float e = a * a;
    if (level == n)
        return e;
    // A parent is given at least the distance of its four children, so an error that shows in a
    // child also counts for the parent through which terrain_refine has to pass to reach it.
    const float *next = t->split_distances_next;
    float v = e;
    float m8 = 0.0f;
    for (int b = 0; b < 2; b++)
        for (int a2 = 0; a2 < 2; a2++) {
            float c = node_value(next, level + 1, 2 * j + a2, 2 * k + b);
            if (c > v)
                v = c;
        }
    // Offsets from child (2j, 2k) to the eight finer nodes that share an edge with this node, two
    // on each side. Nodes that touch at a corner alone are left out.
    static const int around[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1},
                                     {1, 2},  {0, 2},  {-1, 1}, {-1, 0}};
    for (const auto &o : around) {
        float c = node_value(next, level + 1, 2 * j + o[0], 2 * k + o[1]);
        if (c > m8)
            m8 = c;
    }
    // The stored distances are squares, so the neighbour's is rooted, widened by about 1.58 of the
    // scale and squared again. The widening allows for the neighbour's centre lying elsewhere than
    // this node's: a camera near enough to split the finer neighbour should then split this node
    // too.
    float g = sqrtf(m8) + scale * 3.1622777f * 0.50048828125f;
    if (g * g > v)
        v = g * g;
    return v;
}

// Right-angle corners and leg directions of a node's two triangles.
static void node_triangles(int level, int j, int k, int n, int tri[2][4])
{
    int size = 1 << (n + 1 - level);
    int x0 = j * size, z0 = k * size, x1 = x0 + size, z1 = z0 + size;
    // The diagonal alternates like a chessboard with the parity of j + k. An even node has its
    // right angles at the low and high corners, an odd node at the other two. With cells of size
    // 2, node (3, 1) is even and gets corners (6, 2) and (8, 4).
    if (((j ^ k) & 1) == 0) {
        int a[2][4] = {{x0, z0, 1, 1}, {x1, z1, -1, -1}};
        memcpy(tri, a, sizeof a);
    } else {
        int a[2][4] = {{x0, z1, 1, -1}, {x1, z0, -1, 1}};
        memcpy(tri, a, sizeof a);
    }
}

// One whole triangle of a small node (legs of S cells), as scan_triangle
// measures it from zero. The differences are gathered first and their
// largest taken in four independent runs: a NaN never wins a comparison, so
// any order gives the same float.
template <int S>
static float small_triangle_error(const Terrain *t, int ai, int aj, int sx, int sz)
{
    float ha = height_at(t, ai, aj);
    float hb = height_at(t, ai + sx * S, aj);
    float hd = height_at(t, ai, aj + sz * S);
    float inv = 1.0f / (float)S;
    float rise = hb - ha;
    // A triangle with legs of S cells has 6, 15 or 45 samples for S of 2, 4 or 8. The array is
    // rounded up to a multiple of four, and its zeroed spare entries cannot exceed a maximum that
    // starts at 0.
    constexpr int count = (S + 1) * (S + 2) / 2;
    float d[(count + 3) / 4 * 4] = {};
    int c = 0;
    for (int m = 0; m <= S; m++) {
        const float *h = &t->heights[(size_t)ai + (size_t)t->grid_size * (aj + sz * m)];
        float base = ha + (float)m * inv * (hd - ha);
        for (int p = 0; p <= S - m; p++)
            d[c++] = fabsf(h[p * sx] - (base + (float)p * inv * rise));
    }
    float e[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int q = 0; q < (count + 3) / 4 * 4; q += 4)
        for (int r = 0; r < 4; r++)
            if (d[q + r] > e[r])
                e[r] = d[q + r];
    float best = 0.0f;
    for (float v : e)
        if (v > best)
            best = v;
    return best;
}

// The largest distance of the node's samples from its two triangles.
static float node_error(Terrain *t, int level, int j, int k)
{
    int tri[2][4];
    node_triangles(level, j, k, t->size_exp, tri);
    int size = 1 << (t->size_exp + 1 - level);
    // The finest level has nodes 2 cells wide and the sizes are powers of two, so 2, 4 and 8 are
    // the sizes that reach this branch.
    if (size <= 8) {
        float (*scan)(const Terrain *, int, int, int, int) =
            size == 2 ? small_triangle_error<2>
            : size == 4 ? small_triangle_error<4>
                        : small_triangle_error<8>;
        float a = scan(t, tri[0][0], tri[0][1], tri[0][2], tri[0][3]);
        float b = scan(t, tri[1][0], tri[1][1], tri[1][2], tri[1][3]);
        return b > a ? b : a;
    }
    float e = 0.0f;
    // scan_triangle subtracts from a budget in any case; with limited at 0 the count has no effect
    // and each triangle runs to its end.
    long long unused = 0;
    for (const auto &a : tri) {
        int row = 0;
        scan_triangle(t, a[0], a[1], a[2], a[3], size, &row, &e, &unused, 0);
    }
    return e;
}

// The whole pass in one call, into split_distances_next, spread over the
// worker pool. Every node's error depends on the heights alone, so the
// nodes no wider than a block are measured block by block (a job a block,
// its heights in the cache); each wider node's two triangles in bands of
// rows, a job a band, each band's largest distance into its own slot and
// the node's error the largest of its bands' (a NaN distance never wins
// and the others are not negative, so the largest is the same float taken
// in any order). The
// distances are then finished level by level from the finest, each from
// its own error and the finished level below, as the stepwise pass does:
// a large level in bands of node rows, a job a band. Every job writes its
// own slots only, so the result is the same on any number of threads.
enum { ERROR_BAND_ROWS = 128, FINISH_BAND_NODES = 16384 };

// The rows first_row up to but not including end_row of triangle number which in node (j, k).
struct ErrorBand {
    int level, j, k, which, first_row, end_row;
};

struct ErrorPass {
    Terrain *t;
    int blocks, coarsest;
    std::vector<ErrorBand> bands;
    std::vector<float> band_errors;
    int finish_level, finish_rows;  // the level being finished, node rows a job
};

// Writes raw errors, not finished distances, for the nodes under block (bj, bk). The block is one
// node at level coarsest, and each finer level has twice as many nodes along its sides.
// finish_rows later replaces the raw values in place.
static void measure_block(Terrain *t, int bj, int bk, int coarsest)
{
    float *next = t->split_distances_next;
    for (int level = t->size_exp; level >= coarsest; level--) {
        int per = 1 << (level - coarsest);
        for (int k = bk * per; k < (bk + 1) * per; k++)
            for (int j = bj * per; j < (bj + 1) * per; j++)
                next[terrain_node_index(level, j, k)] = node_error(t, level, j, k);
    }
}

static void error_job(void *user, int index)
{
    ErrorPass *w = (ErrorPass *)user;
    // Block jobs come first in the numbering and bands follow. With 4 blocks a side, job 6 is
    // block (2, 1) and job 16 is the first band.
    int block_jobs = w->blocks * w->blocks;
    if (index < block_jobs) {
        measure_block(w->t, index % w->blocks, index / w->blocks, w->coarsest);
        return;
    }
    const ErrorBand &b = w->bands[(size_t)(index - block_jobs)];
    int tri[2][4];
    node_triangles(b.level, b.j, b.k, w->t->size_exp, tri);
    const int *a = tri[b.which];
    int size = 1 << (w->t->size_exp + 1 - b.level);
    TriangleRows r = triangle_rows(w->t, a[0], a[1], a[2], a[3], size);
    float e = 0.0f;
    for (int m = b.first_row; m < b.end_row; m++)
        e = triangle_row_error(r, m, e);
    w->band_errors[(size_t)(index - block_jobs)] = e;
}

// Overwrites each raw error with its finished distance. A node reads its own slot and the level
// below but no other slot of its level, so rows of one level can run at the same time.
static void finish_rows(Terrain *t, int level, int first_row, int end_row)
{
    float *next = t->split_distances_next;
    int side = 1 << level;
    for (int k = first_row; k < end_row; k++)
        for (int j = 0; j < side; j++) {
            int at = terrain_node_index(level, j, k);
            next[at] = finish_node(t, level, j, k, next[at]);
        }
}

static void finish_job(void *user, int index)
{
    ErrorPass *w = (ErrorPass *)user;
    int first = index * w->finish_rows;
    int side = 1 << w->finish_level;
    int end = first + w->finish_rows < side ? first + w->finish_rows : side;
    finish_rows(w->t, w->finish_level, first, end);
}

static void compute_errors_whole(Terrain *t, void (*beside)(void *user), void *beside_user)
{
    int n = t->size_exp;
    float *next = t->split_distances_next;
    int block_exp = n + 1 < 8 ? n + 1 : 8;  // 257 x 257 heights
    // The pass record lives on this stack frame, and the jobs hold a pointer to it, so the pool
    // runs have to be complete before this function returns.
    ErrorPass w;
    w.t = t;
    // With size_exp 11 the field is 4096 cells wide: 16 blocks a side, coarsest 4, hence 256 block
    // jobs, and levels 3 to 0 are cut into 1130 bands. With size_exp 6 or 7 one block holds the
    // whole field and there are no bands.
    w.blocks = 1 << (n + 1 - block_exp);
    w.coarsest = n + 1 - block_exp;  // the widest level measured by block
    for (int level = w.coarsest - 1; level >= 0; level--) {
        int side = 1 << level, size = 1 << (n + 1 - level);
        for (int k = 0; k < side; k++)
            for (int j = 0; j < side; j++)
                for (int which = 0; which < 2; which++)
                    for (int m = 0; m <= size; m += ERROR_BAND_ROWS) {
                        // Rows run from 0 to size inclusive, so the last band ends at size + 1. A
                        // 512-cell triangle has 513 rows, in four bands of 128 and one holding row
                        // 512 alone.
                        int end = m + ERROR_BAND_ROWS < size + 1 ? m + ERROR_BAND_ROWS : size + 1;
                        w.bands.push_back({level, j, k, which, m, end});
                    }
    }
    w.band_errors.assign(w.bands.size(), 0.0f);
    int jobs = w.blocks * w.blocks + (int)w.bands.size();
    if (beside)
        qwil_pool_run_beside(error_job, &w, jobs, beside, beside_user);
    else
        qwil_pool_run(error_job, &w, jobs);
    // The bands of a node were pushed one after another, starting with triangle 0 at row 0. That
    // first band clears the slot, which still holds a value from an earlier pass, and the
    // following ones raise it.
    for (size_t b = 0; b < w.bands.size(); b++) {
        const ErrorBand &band = w.bands[b];
        float *e = &next[terrain_node_index(band.level, band.j, band.k)];
        if (band.which == 0 && band.first_row == 0)
            *e = 0.0f;
        if (w.band_errors[b] > *e)
            *e = w.band_errors[b];
    }
    // Finest level first, and one level complete before the next begins, because finish_node reads
    // the finished distances of level + 1.
    for (int level = n; level >= 0; level--) {
        int side = 1 << level;
        // Levels of up to 128 nodes a side are finished on the calling thread. A side of 256 gives
        // 65536 nodes and bands of 64 rows, hence 4 jobs; a side of 2048 gives bands of 8 rows and
        // 256 jobs.
        if ((size_t)side * side < 2 * FINISH_BAND_NODES) {
            finish_rows(t, level, 0, side);
            continue;
        }
        w.finish_level = level;
        w.finish_rows = FINISH_BAND_NODES / side;
        qwil_pool_run(finish_job, &w, (side + w.finish_rows - 1) / w.finish_rows);
    }
}

// Back to the first node of the top level, with no error measured yet.
static void restart_pass(TerrainErrorPass *p, int top_level)
{
    p->level = top_level;
    p->row = 0;
    p->column = 0;
    p->first_done = 0;
    p->tri_row = 0;
    p->max_error = 0.0f;
}

static int compute_errors(Terrain *t, int budget_in, void (*beside)(void *user),
                          void *beside_user);

// Returns 1 when the pass has ended or there was nothing to do, and 0 when the budget ran out and
// a later call has to go on.
int terrain_compute_errors(Terrain *t, int budget_in)
{
    return compute_errors(t, budget_in, nullptr, nullptr);
}

// Runs the work on the way out unless it was handed on.
struct BesideOnce {
    void (*work)(void *user);
    void *user;
    ~BesideOnce()
    {
        if (work)
            work(user);
    }
};

// The pass as terrain_compute_errors runs it, with beside(beside_user) on
// the calling thread: while the workers measure when the whole pass runs
// at once, after the pass otherwise.
static int compute_errors(Terrain *t, int budget_in, void (*beside)(void *user),
                          void *beside_user)
{
    // The guard covers the early returns below, so the side work runs even when there are no
    // heights or the distances are up to date.
    BesideOnce once = {beside, beside_user};
    if (!t->heights || !t->split_distances || !t->split_distances_next)
        return 1;
    TerrainErrorPass *p = &t->error_pass;
    int n = t->size_exp;
    // The sign of snapshot is the state of the pass. A value of 0 or more is the change counter of
    // the last completed pass; a negative one is the negated counter at which the running pass
    // began. This needs counters above zero, since zero has no negative.
    if (p->snapshot >= 0) {
        if (p->snapshot == t->change_counter)
            return 1;
        // The counter is taken at the start. An edit during the pass moves change_counter on but
        // not snapshot, so the finished pass no longer matches and the next call begins another.
        p->snapshot = -t->change_counter;
        restart_pass(p, n);
    }
    int limited = budget_in != TERRAIN_BUDGET_UNLIMITED;
    long long budget = limited ? budget_in : 0;
    int fresh = p->level == n && p->row == 0 && p->column == 0 && p->first_done == 0 &&
                p->tri_row == 0 && p->max_error == 0.0f;
    // The pooled version measures from the beginning, so it is taken only when nothing has been
    // measured yet. An unlimited call in the middle of a stepwise pass goes on from the saved
    // position on this thread instead.
    if (!limited && fresh) {
        compute_errors_whole(t, once.work, once.user);
        // The work has been handed over and must not run a second time in the guard's destructor.
        // Level -1 then skips the stepwise loop and leads straight to the swap.
        once.work = nullptr;
        p->level = -1;
    }
    // The loop counters live in the record, so a later call re-enters at the same level, row,
    // column, triangle and triangle row. For that reason the inner counters are reset after their
    // loops and not before them.
    for (; p->level >= 0; p->level--) {
        int level = p->level;
        int side = 1 << level;
        int size = 1 << (n + 1 - level);
        for (; p->row < side; p->row++) {
            for (; p->column < side; p->column++) {
                int j = p->column, k = p->row;
                int tri[2][4];
                node_triangles(level, j, k, n, tri);
                for (int which = p->first_done; which < 2; which++) {
                    // The fixed charge falls on starting a triangle, not on resuming one. Without
                    // it the finest nodes, whose rows sum to zero, would barely use the budget.
                    if (p->tri_row == 0)
                        budget -= 10;
                    int r = p->tri_row;
                    int done = scan_triangle(t, tri[which][0], tri[which][1], tri[which][2],
                                             tri[which][3], size, &r, &p->max_error, &budget,
                                             limited);
                    if (!done) {
                        // max_error is not cleared here: it carries the largest error so far,
                        // including that of the first triangle when the second one is interrupted.
                        p->first_done = which;
                        p->tri_row = r;
                        p->budget = (int)budget;
                        return 0;
                    }
                    p->tri_row = 0;
                }
                t->split_distances_next[terrain_node_index(level, j, k)] =
                    finish_node(t, level, j, k, p->max_error);
                p->first_done = 0;
                p->tri_row = 0;
                p->max_error = 0.0f;
                if (limited && budget < 0) {
                    // The node is finished, so the position has to move to the next node before
                    // the return, carrying from column to row to level. If that passes level 0 the
                    // pass is complete, and the breaks lead to the swap instead of returning 0.
                    p->column++;
                    if (p->column >= side) {
                        p->column = 0;
                        p->row++;
                        if (p->row >= side) {
                            p->row = 0;
                            p->level--;
                            if (p->level < 0)
                                break;
                        }
                    }
                    p->budget = (int)budget;
                    return 0;
                }
            }
            if (p->level < 0)
                break;
            p->column = 0;
        }
        if (p->level < 0)
            break;
        p->row = 0;
    }
    // Drawing reads split_distances, which keeps the previous complete pass until this exchange.
    // Half-finished distances are therefore not used for splitting, and the old array becomes the
    // target of the next pass.
    float *swap = t->split_distances;
    t->split_distances = t->split_distances_next;
    t->split_distances_next = swap;
    p->snapshot = -p->snapshot;
    restart_pass(p, n);
    p->budget = 0;
    return 1;
}

void terrain_compute_split_distances(Terrain *t)
{
    terrain_compute_errors(t, TERRAIN_BUDGET_UNLIMITED);
}

void terrain_compute_split_distances_beside(Terrain *t, void (*beside)(void *user),
                                            void *beside_user)
{
    compute_errors(t, TERRAIN_BUDGET_UNLIMITED, beside, beside_user);
}

void terrain_update_step(Terrain *t)
{
    // With this budget, a pass starting at the finest level charges 20 a node. It stops in the
    // 400th node, after the first row of its second triangle, where the budget reaches -1.
    terrain_compute_errors(t, 8000);
    terrain_update_lowlod(t, 1);
}

void terrain_update_all(Terrain *t)
{
    terrain_compute_errors(t, TERRAIN_BUDGET_UNLIMITED);
    terrain_update_lowlod(t, 1);
    t->ring_origin_x = -1000000;
    t->ring_origin_z = -1000000;
}

// ---------------------------------------------------------------- marks

static void mark_index(Terrain *t, int at)
{
    // One bit a node: index 13 is bit 5 of byte 1.
    t->node_marks[at >> 3] |= (unsigned char)(1 << (at & 7));
}

int terrain_node_marked(const Terrain *t, int level, int j, int k)
{
    int at = terrain_node_index(level, j, k);
    return (t->node_marks[at >> 3] >> (at & 7)) & 1;
}

static int clamp_int(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Marks the node and tries its children while the camera is nearer than the stored distance. Only
// x and z count, so the camera's height does not reduce detail. In level n - 1 a node is 4 cells
// wide and h is 2, so node 3 has its centre at cell 14.
void terrain_refine(Terrain *t, int level, int j, int k)
{
    int n = t->size_exp;
    int h = 1 << (n - level);
    float c = t->cell_size;
    float dx = (float)((2 * j + 1) * h) * c - t->camera_pos[0];
    float dz = (float)((2 * k + 1) * h) * c - t->camera_pos[2];
    int at = terrain_node_index(level, j, k);
    // Written as a negated comparison so that a NaN on either side ends the descent.
    if (!(t->split_distances[at] > dx * dx + dz * dz))
        return;
    mark_index(t, at);
    if (level == n)
        return;
    for (int b = 0; b < 2; b++)
        for (int a = 0; a < 2; a++)
            terrain_refine(t, level + 1, 2 * j + a, 2 * k + b);
}

void terrain_mark_nodes(Terrain *t)
{
    int n = t->size_exp;
    float c = t->cell_size;
    t->ring_origin_x = (int)floorf(terrain_clamp_cells(t->camera_pos[0] / c));
    t->ring_origin_z = (int)floorf(terrain_clamp_cells(t->camera_pos[2] / c));
    t->view_octant = (t->camera_dir[0] >= 0.0f) | ((t->camera_dir[1] >= 0.0f) << 1) |
                     ((t->camera_dir[2] >= 0.0f) << 2);
    int nodes = ((1 << (2 * (n + 1))) - 1) / 3;
    memset(t->node_marks, 0, ((size_t)nodes + 7) / 8);
    // The nodes of levels 0 to n - 6 and one index more: 2 for n = 6, 22 for n = 8. A node of
    // level n - 6 is 128 cells wide, as wide as one far texture tile, so a wider node drawn as a
    // fan would run past its texture.
    int base = ((1 << (2 * (n - 5))) - 1) / 3 + 1;
    for (int at = 0; at < base; at++)
        mark_index(t, at);
    int prev_lo[2] = {0, 0}, prev_hi[2] = {0, 0};
    int origin[2] = {t->ring_origin_x, t->ring_origin_z};
    // Marks a window of about four by four nodes around the camera at each level, whatever the
    // error says. terrain_draw_node reaches a node through marked ancestors, so the coarser
    // windows have to enclose the finer ones.
    for (int level = n; level >= 1; level--) {
        int side = 1 << level;
        int d = 1 << (n - level);
        int lo[2], hi[2];
        for (int axis = 0; axis < 2; axis++) {
            // Subtracting half a node before the shift centres the window on the nearest node
            // boundary. With n = 6, level 6 and origin 20, (19 >> 1) - 1 = 8 gives nodes 8 to 11,
            // which are cells 16 to 24.
            int start = ((origin[axis] - d) >> (n - level + 1)) - 1;
            start = clamp_int(start, 0, side - 4 > 0 ? side - 4 : 0);
            lo[axis] = start;
            hi[axis] = start + 4;
            // When the finer window reaches exactly to this window's edge, one more node is taken
            // on that side, so its outer nodes have a marked coarser neighbour. The clamp below
            // drops it at the field's border.
            if (level < n) {
                if (prev_lo[axis] == 2 * start)
                    lo[axis] = start - 1;
                if (prev_hi[axis] == 2 * start + 8)
                    hi[axis] = start + 5;
            }
            lo[axis] = clamp_int(lo[axis], 0, side);
            hi[axis] = clamp_int(hi[axis], 0, side);
            prev_lo[axis] = lo[axis];
            prev_hi[axis] = hi[axis];
        }
        for (int k = lo[1]; k < hi[1]; k++)
            for (int j = lo[0]; j < hi[0]; j++)
                mark_index(t, terrain_node_index(level, j, k));
    }
    // Adds the nodes that the height error asks for to the marks already set; it clears none.
    terrain_refine(t, 0, 0, 0);
}

// ---------------------------------------------------------------- textures

static unsigned int last_bound = 0;
// Together with last_bound this remembers what terrain_bind_node_textures bound last. Code that
// binds other textures while fans are being drawn has to reset the pair, or a needed bind is
// skipped.
static int last_level = -1;

// Picks the finest near level whose tile covers the whole node and is ready, trying coarser ones
// in turn. A tile of level tl is 2 << tl cells wide, so the search starts at n - level, where tile
// and node are equally wide. The result TERRAIN_NEAR_LEVELS stands for the far tiles.
int terrain_node_texture_level(const Terrain *t, int level, int j, int k)
{
    int n = t->size_exp;
    int skip = runtime_settings.ground_texture_skip;
    int tl = n - level > skip ? n - level : skip;
    if (tl < 0)
        tl = 0;
    int fj = j << (n - level), fk = k << (n - level);
    for (; tl < TERRAIN_NEAR_LEVELS; tl++) {
        int col = fj >> tl, row = fk >> tl;
        int sx = terrain_ring_window_start(t, tl, t->ring_origin_x);
        int sz = terrain_ring_window_start(t, tl, t->ring_origin_z);
        if (col >= sx && col < sx + 4 && row >= sz && row < sz + 4 &&
            t->near_ready[tl][row - sz][col - sx])
            return tl;
    }
    return TERRAIN_NEAR_LEVELS;
}

void terrain_bind_node_textures(Terrain *t, int level, int j, int k, int tl)
{
    int n = t->size_exp;
    int fj = j << (n - level), fk = k << (n - level);
    unsigned int colour, normal = 0, spec = 0;
    if (tl < TERRAIN_NEAR_LEVELS) {
        int row = (fk >> tl) - terrain_ring_window_start(t, tl, t->ring_origin_z);
        int col = (fj >> tl) - terrain_ring_window_start(t, tl, t->ring_origin_x);
        // Keeps the index inside the 4 by 4 ring even when tl did not come from
        // terrain_node_texture_level with the same ring origin.
        row = clamp_int(row, 0, 3);
        col = clamp_int(col, 0, 3);
        colour = t->near_tiles[tl][row][col];
        normal = t->near_normal_tiles[tl][row][col];
        spec = t->near_spec_tiles[tl][row][col];
    } else {
        // A far tile spans 64 of the finest nodes, 128 cells, so a row holds 1 << (n - 6) tiles.
        // This needs n to be at least 6.
        int at = (fk >> 6) * (1 << (n - 6)) + (fj >> 6);
        colour = t->far_tiles[at];
        normal = t->far_normal_tiles[at];
        spec = t->far_spec_tiles[at];
    }
    // The three textures of a tile share one index, so comparing the colour texture and the level
    // is enough to skip all three binds.
    if (colour == last_bound && tl == last_level)
        return;
    last_bound = colour;
    last_level = tl;
    glBindTexture(GL_TEXTURE_2D, colour);
    if (t->terrain_shaders && gl_procs.glActiveTextureARB) {
        gl_procs.glActiveTextureARB(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, normal);
        gl_procs.glActiveTextureARB(GL_TEXTURE2_ARB);
        glBindTexture(GL_TEXTURE_2D, spec);
        // Unit 0 has to be active again on leaving, because the next call binds its colour texture
        // without choosing a unit.
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
}

// ---------------------------------------------------------------- fans

static const int fan_dirs[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                   {0, 1},  {1, 1},   {1, 0},  {1, -1}};

// Room for the largest fan: the centre and nine outline points, the ninth repeating the first to
// close the ring.
static float fan_vertices[10 * 3];
static float fan_texcoords[10 * 2];

// Builds the fan into the static buffers; the number of vertices.
static int build_fan(Terrain *t, int level, int j, int k, int start, int count, int tl)
{
    int n = t->size_exp;
    int h = 1 << (n - level);
    int ci = (2 * j + 1) * h, ck = (2 * k + 1) * h;
    int side = 1 << level;
    // Texture coordinates run from 0 to 1 across the tile that holds the node's centre. With n =
    // 10, level 8, j = 5 and tl = 2, the centre is cell 44, the tile is 8 cells wide and starts at
    // 40, so the node's edges at 40 and 48 get 0 and 1.
    int tile = tl < TERRAIN_NEAR_LEVELS ? 1 << (tl + 1) : 128;
    int i0 = ci / tile * tile, j0 = ck / tile * tile;
    float inv = 1.0f / (float)tile;
    float c = t->cell_size;
    int used = 0;
    auto emit = [&](int i, int jj) {
        fan_vertices[used * 3 + 0] = (float)i * c;
        fan_vertices[used * 3 + 1] = height_at(t, i, jj);
        fan_vertices[used * 3 + 2] = (float)jj * c;
        fan_texcoords[used * 2 + 0] = (float)(i - i0) * inv;
        fan_texcoords[used * 2 + 1] = (float)(jj - j0) * inv;
        used++;
    };
    emit(ci, ck);
    for (int q = 0; q < count; q++) {
        // Callers pass starts below 0 and above 7; the double remainder wraps both, so -2 becomes
        // direction 6.
        int d = ((start + q) % 8 + 8) % 8;
        int ox = fan_dirs[d][0], oz = fan_dirs[d][1];
        // Even directions are edge midpoints, odd ones corners. A midpoint is left out when the
        // neighbour on that side is not marked, since that side is then drawn coarser and a vertex
        // here would open a crack. At the field's border there is no neighbour to match, so the
        // midpoint stays.
        if ((d & 1) == 0) {
            int nj = j + ox, nk = k + oz;
            int outside = nj < 0 || nk < 0 || nj >= side || nk >= side;
            if (!outside && !terrain_node_marked(t, level, nj, nk))
                continue;
        }
        emit(ci + ox * h, ck + oz * h);
        t->ground_polys++;
    }
    return used;
}

void terrain_draw_fan_immediate(Terrain *t, int level, int j, int k, int start, int count,
                                int tl)
{
    if (count < 1)
        return;
    int used = build_fan(t, level, j, k, start, count, tl);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_TRIANGLE_FAN);
    for (int v = 0; v < used; v++) {
        glTexCoord2fv(fan_texcoords + 2 * v);
        glVertex3fv(fan_vertices + 3 * v);
    }
    glEnd();
}

void terrain_draw_fan_arrays(Terrain *t, int level, int j, int k, int start, int count, int tl)
{
    if (count < 1)
        return;
    int used = build_fan(t, level, j, k, start, count, tl);
    glColor3f(1.0f, 1.0f, 1.0f);
    // Draws from the arrays that terrain_draw set up, so it has to run between the enabling and
    // disabling of the client arrays there. The buffers can be refilled for the next fan, as
    // client arrays are read during the call.
    glDrawArrays(GL_TRIANGLE_FAN, 0, used);
}

static void fan(Terrain *t, int level, int j, int k, int start, int count)
{
    int tl = terrain_node_texture_level(t, level, j, k);
    terrain_bind_node_textures(t, level, j, k, tl);
    if (runtime_settings.novertexarrays)
        terrain_draw_fan_immediate(t, level, j, k, start, count, tl);
    else
        terrain_draw_fan_arrays(t, level, j, k, start, count, tl);
}

// ---------------------------------------------------------------- nodes

void terrain_draw_node(Terrain *t, int level, int j, int k)
{
    int n = t->size_exp;
    int size = 1 << (n + 1 - level);
    float c = t->cell_size;
    const float *dir = t->camera_dir;
    // Tests the corner of the node's box that lies farthest along the camera direction, using the
    // height range of the whole field. If even that corner is behind the camera, the node and its
    // children are skipped.
    float cx = (float)((dir[0] >= 0.0f ? j + 1 : j) * size) * c;
    float cz = (float)((dir[2] >= 0.0f ? k + 1 : k) * size) * c;
    float cy = dir[1] >= 0.0f ? t->highest : t->lowest;
    float dot = (cx - t->camera_pos[0]) * dir[0] + (cy - t->camera_pos[1]) * dir[1] +
                (cz - t->camera_pos[2]) * dir[2];
    if (dot < 0.0f)
        return;
    if (level == n) {
        fan(t, level, j, k, 1, 9);
        return;
    }
    int h = 1 << (n - level);
    // The quadrant of the node nearest to the ring origin: bit 0 for the high x half, bit 1 for
    // the high z half. Each row of orders lists the children from that quadrant to the one
    // diagonally opposite, so q = 0 is nearest and q = 3 farthest.
    int r = (t->ring_origin_x >= (2 * j + 1) * h) + 2 * (t->ring_origin_z >= (2 * k + 1) * h);
    static const int orders[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
    int cj[4], ck[4], split[4];
    for (int q = 0; q < 4; q++) {
        int ch = orders[r][q];
        cj[q] = 2 * j + (ch & 1);
        ck[q] = 2 * k + (ch >> 1);
        split[q] = terrain_node_marked(t, level + 1, cj[q], ck[q]);
    }
    int w = split[0] + 2 * split[1] + 4 * split[2] + 8 * split[3];
    // Each quadrant covers three fan directions. This offset turns the fan so that, counted from
    // sr, the nearest child spans 0 to 2, the second 6 to 8, the third 2 to 4 and the farthest 4
    // to 6. One table then serves all four camera quadrants.
    static const int srs[4] = {0, 6, 2, 4};
    int sr = srs[r];
    auto child = [&](int q) { terrain_draw_node(t, level + 1, cj[q], ck[q]); };
    // Split children are drawn by recursion and the remaining quadrants as fans of this node,
    // roughly from far to near. Bit q of w stands for child q in the sorted order, not for its
    // place in the grid.
    switch (w) {
    case 0:
        fan(t, level, j, k, 1, 9);
        return;
    case 15:
        child(3);
        child(2);
        child(1);
        child(0);
        return;
    case 2:
        // With only the second child split, the other three quadrants are cut at the outer corner
        // of the third, direction 3. The part with the farthest quadrant goes before the child and
        // the nearest part after it.
        fan(t, level, j, k, sr + 3, 4);
        child(1);
        fan(t, level, j, k, sr, 4);
        return;
    case 4:
        fan(t, level, j, k, sr + 4, 4);
        child(2);
        fan(t, level, j, k, sr - 1, 4);
        return;
    case 6:
        fan(t, level, j, k, sr + 4, 3);
        child(1);
        child(2);
        fan(t, level, j, k, sr, 3);
        return;
    case 9:
        // The split children lie diagonally opposite, so what remains is two separate quadrants
        // that no single fan could cover.
        child(3);
        fan(t, level, j, k, sr - 2, 3);
        fan(t, level, j, k, sr + 2, 3);
        child(0);
        return;
    default:
        break;
    }
    // Start and length of the one fan for the cases not handled above. For w = 1 the fan starts at
    // 2 with 7 directions, 2 to 8, which is everything but the nearest quadrant. Entries for the
    // handled cases are zero and not read.
    static const int starts[16] = {0, 2, 0, 2, 0, 4, 0, 4, 6, 0, 0, 2, 6, 6, 0, 0};
    static const int counts[16] = {0, 7, 0, 5, 0, 5, 0, 3, 7, 0, 5, 3, 5, 3, 3, 0};
    int s = sr + starts[w], cnt = counts[w];
    if (split[3]) {
        child(3);
        if (split[2])
            child(2);
        if (split[1])
            child(1);
        fan(t, level, j, k, s, cnt);
    } else {
        fan(t, level, j, k, s, cnt);
        if (split[2])
            child(2);
        if (split[1])
            child(1);
    }
    if (split[0])
        child(0);
}

void terrain_draw(Terrain *t)
{
    if (!t->heights || !t->node_marks || !t->split_distances || !t->far_tiles)
        return;
    t->ground_polys = 0;
    // Other drawing may have changed the bindings since the last frame. Level -1 matches no real
    // level, so the first fan of the frame does bind its textures.
    last_bound = 0;
    last_level = -1;
    int arrays = !runtime_settings.novertexarrays;
    if (arrays) {
        // The pointers are set once a frame because build_fan writes into the same static buffers
        // for each fan.
        glVertexPointer(3, GL_FLOAT, 0, fan_vertices);
        glTexCoordPointer(2, GL_FLOAT, 0, fan_texcoords);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // Marks have to be complete before the first node is drawn, since build_fan looks at the marks
    // of neighbours and the texture choice uses the ring origin set here.
    terrain_mark_nodes(t);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    int shaders = t->terrain_shaders && gl_procs.glActiveTextureARB;
    if (shaders) {
        shader_use(SHADER_TERRAIN);
        for (GLenum unit : {GL_TEXTURE1_ARB, GL_TEXTURE2_ARB}) {
            gl_procs.glActiveTextureARB(unit);
            glEnable(GL_TEXTURE_2D);
        }
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    terrain_draw_node(t, 0, 0, 0);
    if (shaders) {
        // Leaves units 1 and 2 unbound and disabled and unit 0 active, so that later drawing with
        // fixed shading sees a single texture unit.
        for (GLenum unit : {GL_TEXTURE2_ARB, GL_TEXTURE1_ARB}) {
            gl_procs.glActiveTextureARB(unit);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
        }
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(SHADER_FIXED);
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (arrays) {
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // Wraps to 1 rather than overflowing, so a stamp that has started counting does not come back
    // to 0.
    t->frame_stamp = t->frame_stamp >= 0x7fffffff ? 1 : t->frame_stamp + 1;
}
