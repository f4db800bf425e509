// Editor gradients: profile arrays, profile evaluation (lines and cubic
// Hermite curves), the linear and radial target surfaces, the Set From
// Terrain sampling with its two thinning passes, and "edinfo".

#include "editor/edit_gradient.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/stream.h"
#include "core/util.h"
#include "editor/edit.h"
#include "editor/edit_locale.h"

namespace {

// Shorter axes have no direction: their unit vector is taken as zero.
constexpr float MIN_AXIS = 1e-6f;

// Keeps a gradient's height profile in two parallel arrays, points and segment types, and
// evaluates it as a target surface. The linear and radial surfaces turn a map point into a
// distance along the axis, and the profile evaluation then finds the segment holding that distance
// and interpolates it straight or as a Hermite curve. Sampling replaces the profile with heights
// read along the axis and then thins it. The "edinfo" writer and reader carry lists of gradients
// to and from text. Evaluation relies on distances that strictly increase, which the reader
// enforces point by point.
float dist_of(const EditGradient *g, int k)
{
    return edit_gradient_point(g, k)->distance;
}

float height_of(const EditGradient *g, int k)
{
    return edit_gradient_point(g, k)->height;
}

// The type belongs to the segment from point k to k + 1, so the last point's type shapes nothing.
int type_of(const EditGradient *g, int k)
{
    return *edit_gradient_type(g, k);
}

// Inserts a copy of element at index k (appends and shifts); dropped when
// the array cannot grow.
void array_insert(DynArray *array, int k, const void *element)
{
    // A refused append shows only as an unchanged count, so the count is compared before and
    // after. When k is the old end, the append alone has already put the element in place.
    int before = array->count;
    util_array_append(array, element);
    if (array->count == before || k >= before)
        return;
    char *base = (char *)array->data;
    size_t size = (size_t)array->element_size;
    // The append was there to make room: the elements from k on move up one slot, over the
    // appended copy, and the element is written again at k. The ranges overlap, hence memmove.
    memmove(base + (size_t)(k + 1) * size, base + (size_t)k * size, (size_t)(before - k) * size);
    memcpy(base + (size_t)k * size, element, size);
}

// Gives the direction and the true length of the axis. For a near-zero axis the length is still
// reported but the direction is (0, 0), so a projection on it gives 0 instead of dividing by
// nearly nothing.
void axis_unit(const EditGradient *g, float *ux, float *uz, float *length)
{
    float ax = g->end_x - g->start_x;
    float az = g->end_z - g->start_z;
    float len = sqrtf(ax * ax + az * az);
    *length = len;
    if (len < MIN_AXIS) {
        *ux = 0.0f;
        *uz = 0.0f;
        return;
    }
    *ux = ax / len;
    *uz = az / len;
}

// Height at d[k] of the straight line through points k-1 and k+1.
float chord_height(const EditGradient *g, int k)
{
    float d0 = dist_of(g, k - 1), d1 = dist_of(g, k + 1);
    float h0 = height_of(g, k - 1), h1 = height_of(g, k + 1);
    // Coinciding neighbours have no slope between them; the earlier height stands in and the
    // division is avoided.
    if (d1 - d0 <= 0.0f)
        return h0;
    return h0 + (dist_of(g, k) - d0) * (h1 - h0) / (d1 - d0);
}

}  // namespace

void edit_gradient_init(EditGradient *gradient, float start_x, float start_z, float end_x,
                        float end_z)
{
    gradient->start_x = start_x;
    gradient->start_z = start_z;
    gradient->end_x = end_x;
    gradient->end_z = end_z;
    // Only the arrays are set up here, with no points; callers that need a profile append one or
    // make it flat.
    util_array_init(&gradient->points, (int)sizeof(EditProfilePoint));
    util_array_init(&gradient->types, 1);
}

void edit_gradient_free(EditGradient *gradient)
{
    util_array_free(&gradient->points);
    util_array_free(&gradient->types);
}

// Each gradient owns two arrays, so these go first. The list's own storage is kept and only its
// count drops to 0.
void edit_gradient_list_clear(DynArray *gradients)
{
    for (int i = 0; i < gradients->count; i++)
        edit_gradient_free((EditGradient *)util_array_at(gradients, i));
    gradients->count = 0;
}

int edit_gradient_point_count(const EditGradient *gradient)
{
    // The two arrays grow together; a failed growth of either drops the
    // point, so only the shorter count is whole.
    int n = gradient->points.count;
    return gradient->types.count < n ? gradient->types.count : n;
}

EditProfilePoint *edit_gradient_point(const EditGradient *gradient, int k)
{
    return (EditProfilePoint *)util_array_at(&gradient->points, k);
}

unsigned char *edit_gradient_type(const EditGradient *gradient, int k)
{
    return (unsigned char *)util_array_at(&gradient->types, k);
}

void edit_gradient_append_point(EditGradient *gradient, float distance, float height, int type)
{
    edit_gradient_insert_point(gradient, edit_gradient_point_count(gradient), distance, height,
                               type);
}

// Inserts into both arrays or into neither. An index outside 0..count is ignored, and k equal to
// the count appends. Callers detect a failure by an unchanged point count.
void edit_gradient_insert_point(EditGradient *gradient, int k, float distance, float height,
                                int type)
{
    // Trimming both arrays to the shorter count first makes index k mean the same point in each.
    int n = edit_gradient_point_count(gradient);
    gradient->points.count = n;
    gradient->types.count = n;
    if (k < 0 || k > n)
        return;
    EditProfilePoint point = {distance, height};
    // Anything other than the curve value is stored as a line.
    unsigned char t = (unsigned char)(type == EDIT_SEGMENT_CURVE ? EDIT_SEGMENT_CURVE
                                                                 : EDIT_SEGMENT_LINE);
    array_insert(&gradient->points, k, &point);
    if (gradient->points.count == n)
        return;
    // If the type cannot be added, the point just inserted is taken out again so the arrays stay
    // paired.
    array_insert(&gradient->types, k, &t);
    if (gradient->types.count == n)
        edit_array_remove(&gradient->points, k);
}

void edit_gradient_remove_point(EditGradient *gradient, int k)
{
    edit_array_remove(&gradient->points, k);
    edit_array_remove(&gradient->types, k);
}

void edit_gradient_clear_points(EditGradient *gradient)
{
    gradient->points.count = 0;
    gradient->types.count = 0;
}

float edit_gradient_length(const EditGradient *gradient)
{
    float ux, uz, len;
    axis_unit(gradient, &ux, &uz, &len);
    return len;
}

void edit_gradient_make_flat(EditGradient *gradient)
{
    edit_gradient_clear_points(gradient);
    edit_gradient_append_point(gradient, 0.0f, 0.0f, EDIT_SEGMENT_LINE);
    // The second point sits at the axis length, so the profile spans the axis as it is now; moving
    // an end later calls for making it flat again.
    edit_gradient_append_point(gradient, edit_gradient_length(gradient), 0.0f, EDIT_SEGMENT_LINE);
}

// An empty profile counts as flat too. Three or more points do not, even when all their heights
// are 0.
int edit_gradient_is_flat(const EditGradient *gradient)
{
    int n = edit_gradient_point_count(gradient);
    if (n > 2)
        return 0;
    for (int k = 0; k < n; k++)
        if (height_of(gradient, k) != 0.0f)
            return 0;
    return 1;
}

// The tangent at point k, in height per unit of distance. End points use their only segment.
// Between two curves it is the mean of both chord slopes: for (0, 0), (10, 10), (20, 0) the middle
// gets (1 - 1) / 2 = 0, a level top. Where a curve meets a line it takes the line's slope, so the
// join has no kink.
float edit_gradient_profile_slope(const EditGradient *gradient, int k)
{
    int m = edit_gradient_point_count(gradient);
    if (m < 2 || k < 0 || k >= m)
        return 0.0f;
    auto back = [&](int i) {
        float dd = dist_of(gradient, i) - dist_of(gradient, i - 1);
        return dd > 0.0f ? (height_of(gradient, i) - height_of(gradient, i - 1)) / dd : 0.0f;
    };
    auto fwd = [&](int i) {
        float dd = dist_of(gradient, i + 1) - dist_of(gradient, i);
        return dd > 0.0f ? (height_of(gradient, i + 1) - height_of(gradient, i)) / dd : 0.0f;
    };
    if (k == 0)
        return fwd(0);
    if (k == m - 1)
        return back(m - 1);
    if (type_of(gradient, k - 1) == EDIT_SEGMENT_CURVE) {
        if (type_of(gradient, k) == EDIT_SEGMENT_CURVE)
            return (back(k) + fwd(k)) / 2.0f;
        return fwd(k);
    }
    // The segment before is a line, so its slope is used whatever follows.
    return back(k);
}

// Height on the curve from point k to k + 1, with t running from 0 to 1 across the segment. The
// last point begins no segment and returns its own height.
float edit_gradient_profile_hermite(const EditGradient *gradient, int k, float t)
{
    int m = edit_gradient_point_count(gradient);
    if (k < 0 || k >= m)
        return 0.0f;
    if (k == m - 1)
        return height_of(gradient, k);
    float h0 = height_of(gradient, k);
    float h1 = height_of(gradient, k + 1);
    float len = dist_of(gradient, k + 1) - dist_of(gradient, k);
    float m0 = edit_gradient_profile_slope(gradient, k) * len;
    float m1 = edit_gradient_profile_slope(gradient, k + 1) * len;
    float a = 2.0f * (h0 - h1) + m0 + m1;
    float b = 3.0f * (h1 - h0) - 2.0f * m0 - m1;
    return ((a * t + b) * t + m0) * t + h0;
}

// Outside the profile the nearest end height holds. Inside, segments are half open, so a distance
// exactly on a point belongs to the segment starting there. For a line from (0, 0) to (10, 4), s =
// 2.5 gives 1.
float edit_gradient_profile_value(const EditGradient *gradient, float s)
{
    int m = edit_gradient_point_count(gradient);
    if (m == 0)
        return 0.0f;
    if (s < dist_of(gradient, 0))
        return height_of(gradient, 0);
    for (int k = 0; k + 1 < m; k++) {
        float d0 = dist_of(gradient, k), d1 = dist_of(gradient, k + 1);
        // This test also guarantees d1 > d0, so the divisions below cannot be by zero.
        if (d0 <= s && s < d1) {
            float t = (s - d0) / (d1 - d0);
            if (type_of(gradient, k) == EDIT_SEGMENT_CURVE)
                return edit_gradient_profile_hermite(gradient, k, t);
            float h0 = height_of(gradient, k), h1 = height_of(gradient, k + 1);
            return h0 + (s - d0) * (h1 - h0) / (d1 - d0);
        }
    }
    return height_of(gradient, m - 1);
}

float edit_gradient_linear_at(const EditGradient *gradient, float x, float z)
{
    if (edit_gradient_point_count(gradient) == 0)
        return 0.0f;
    float ux, uz, len;
    axis_unit(gradient, &ux, &uz, &len);
    // Projects the point on the axis, so the height is constant across it. With a zero direction s
    // is 0 everywhere and the whole surface takes the profile's value at distance 0.
    float s = (x - gradient->start_x) * ux + (z - gradient->start_z) * uz;
    return edit_gradient_profile_value(gradient, s);
}

float edit_gradient_radial_at(const EditGradient *gradient, float x, float z)
{
    if (edit_gradient_point_count(gradient) == 0)
        return 0.0f;
    float vx = x - gradient->start_x, vz = z - gradient->start_z;
    float ax = gradient->end_x - gradient->start_x, az = gradient->end_z - gradient->start_z;
    // On the end's side of the start the distance is measured from the start, giving round
    // contours. For an axis from (0, 0) to (10, 0), the point (3, 4) reads the profile at 5.
    if (vx * ax + vz * az >= 0.0f)
        return edit_gradient_profile_value(gradient, sqrtf(vx * vx + vz * vz));
    float ux, uz, len;
    axis_unit(gradient, &ux, &uz, &len);
    float along = vx * ux + vz * uz;
    // Behind the start only the distance from the axis line counts, so the contours run on
    // parallel to it. On the same axis (-3, 4) has along = -3, leaving (0, 4) and distance 4. Both
    // rules agree on the dividing line.
    float px = vx - along * ux, pz = vz - along * uz;
    return edit_gradient_profile_value(gradient, sqrtf(px * px + pz * pz));
}

void edit_gradient_sample_profile(EditGradient *gradient, float cell_size,
                                  EditHeightSampler sample, void *context)
{
    float ux, uz, len;
    axis_unit(gradient, &ux, &uz, &len);
    edit_gradient_clear_points(gradient);
    if (cell_size > 0.0f) {
        for (int i = 0;; i++) {
            // Multiplying the index, rather than adding steps up, keeps rounding errors from
            // accumulating. An axis of 25 with cells of 10 is sampled at 0, 10 and 20, and the end
            // is added below at 25.
            float s = (float)i * cell_size;
            if (!(s < len))
                break;
            float h = sample(context, gradient->start_x + ux * s, gradient->start_z + uz * s);
            edit_gradient_append_point(gradient, s, h, EDIT_SEGMENT_LINE);
        }
    }
    // The end is always sampled at its exact position. The loop stops short of the length, so this
    // distance stays strictly greater than the last one. With a cell size of 0 or less it is the
    // only point.
    float h_end = sample(context, gradient->end_x, gradient->end_z);
    edit_gradient_append_point(gradient, len, h_end, EDIT_SEGMENT_LINE);

    int m = edit_gradient_point_count(gradient);
    for (int k = 0; k < m; k++)
        *edit_gradient_type(gradient, k) = EDIT_SEGMENT_CURVE;

    // First pass: a point on the chord of its neighbours is dropped and the joined segment becomes
    // a line. Heights 0, 1, 2 at equal steps lose the middle one. Going backwards, a removal
    // shifts only indices already visited.
    for (int k = m - 2; k >= 1; k--) {
        if (fabsf(height_of(gradient, k) - chord_height(gradient, k)) < 1.0f / 1024.0f) {
            edit_gradient_remove_point(gradient, k);
            *edit_gradient_type(gradient, k - 1) = EDIT_SEGMENT_LINE;
        }
    }
    m = edit_gradient_point_count(gradient);
    // Second pass: a tolerance 64 times wider, but only between two curve segments. Points
    // touching a line stay, since they mark where a straight run starts or ends.
    for (int k = m - 2; k >= 1; k--) {
        if (type_of(gradient, k - 1) == EDIT_SEGMENT_CURVE &&
            type_of(gradient, k) == EDIT_SEGMENT_CURVE &&
            fabsf(height_of(gradient, k) - chord_height(gradient, k)) < 0.0625f)
            edit_gradient_remove_point(gradient, k);
    }
}

namespace {

// A number of "edinfo" as "%f" when that reads back as the same float,
// else with the nine significant digits every float needs.
const char *edinfo_number(char *out, size_t size, float v)
{
    snprintf(out, size, "%f", (double)v);
    // A value such as 0.0000001 prints as "0.000000" and reads back as 0, so it takes the second
    // form.
    if (strtof(out, nullptr) != v)
        snprintf(out, size, "%.9g", (double)v);
    return out;
}

}  // namespace

int edit_edinfo_write(Stream *stream, const DynArray *gradients)
{
    // Kept for the whole write because snprintf and strtof both follow the locale's decimal point.
    EditCLocale c_locale;
    int ok = 1;
    // One buffer per number: all four texts must exist at once when the line is printed.
    char a[64], b[64], c[64], d[64];
    for (int i = 0; i < gradients->count; i++) {
        const EditGradient *g = (const EditGradient *)util_array_at(gradients, i);
        // A gradient whose axis is not finite cannot be read back; it is
        // left out rather than written as "nan".
        if (!isfinite(g->start_x) || !isfinite(g->start_z) || !isfinite(g->end_x) ||
            !isfinite(g->end_z))
            continue;
        // A failed write is remembered but does not stop the loop; the result is reported once at
        // the end.
        if (fs_printf(stream, "add_gradient %s %s %s %s\n", edinfo_number(a, sizeof a, g->start_x),
                      edinfo_number(b, sizeof b, g->start_z), edinfo_number(c, sizeof c, g->end_x),
                      edinfo_number(d, sizeof d, g->end_z)) < 0)
            ok = 0;
        int m = edit_gradient_point_count(g);
        for (int k = 0; k < m; k++) {
            float dist = dist_of(g, k), h = height_of(g, k);
            // Only this point is left out; the others of the gradient are still written.
            if (!isfinite(dist) || !isfinite(h))
                continue;
            if (fs_printf(stream, "add_point %d %s %s\n", type_of(g, k),
                          edinfo_number(a, sizeof a, dist), edinfo_number(b, sizeof b, h)) < 0)
                ok = 0;
        }
    }
    return ok;
}

namespace {

// The rest of the line after the keyword and its white space, or NULL when
// the line's first word is not exactly the keyword.
const char *after_keyword(const char *line, const char *keyword)
{
    size_t n = strlen(keyword);
    if (strncmp(line, keyword, n) != 0)
        return nullptr;
    // The character after the match decides: "add_pointer" starts with "add_point" but goes on
    // with a letter, so it is refused.
    char next = line[n];
    if (next == '\0')
        return line + n;
    if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '\v' &&
        next != '\f')
        return nullptr;
    const char *p = line + n;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    return p;
}

}  // namespace

void edit_edinfo_read(Stream *stream, DynArray *gradients, int *selected, float extent)
{
    // Axis ends within one extent around the map, distances within the
    // diagonal of that square: past those a gradient neither reaches the
    // ground nor can be sampled or drawn in bounded time.
    const float lo = -extent, hi = 2.0f * extent, far = 5.0f * extent;
    // Comparisons with NaN are false, so this refuses NaN as well as infinities. An extent of 1000
    // admits -1000 to 2000, and point distances up to 5000 either way.
    auto on_map = [&](float v) { return v >= lo && v <= hi; };
    EditCLocale c_locale;
    char line[1001];
    EditGradient *current = nullptr;
    while (fs_gets(stream, line, (int)sizeof line)) {
        size_t len = strlen(line);
        // A line longer than the buffer: the rest of it is skipped.
        if (len > 0 && line[len - 1] != '\n' && len == sizeof line - 1) {
            int c;
            while ((c = fs_getc(stream)) >= 0 && c != '\n') {
            }
        }
        const char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')
            p++;
        const char *rest;
        if ((rest = after_keyword(p, "add_gradient")) != nullptr) {
            float v[4];
            if (sscanf(rest, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) != 4)
                continue;
            if (!on_map(v[0]) || !on_map(v[1]) || !on_map(v[2]) || !on_map(v[3])) {
                current = nullptr;  // its points go with it
                continue;
            }
            EditGradient g;
            edit_gradient_init(&g, v[0], v[1], v[2], v[3]);
            int before = gradients->count;
            util_array_append(gradients, &g);
            if (gradients->count == before) {
                edit_gradient_free(&g);
                continue;
            }
            // Taken from the list again after each append, as growing may move the elements; the
            // point lines that follow go to this gradient.
            current = (EditGradient *)util_array_at(gradients, gradients->count - 1);
            *selected = gradients->count - 1;
        } else if ((rest = after_keyword(p, "add_point")) != nullptr) {
            int type;
            float d, h;
            if (sscanf(rest, "%d %f %f", &type, &d, &h) != 3 || !current)
                continue;
            if (!(d >= -far && d <= far) || !isfinite(h))
                continue;
            int m = edit_gradient_point_count(current);
            // Distances must strictly increase, or segments would have no width: after points at 0
            // and 10, another at 10 is skipped.
            if (m > 0 && !(d > dist_of(current, m - 1)))
                continue;
            edit_gradient_append_point(current, d, h,
                                       type == 1 ? EDIT_SEGMENT_CURVE : EDIT_SEGMENT_LINE);
        }
    }
}
