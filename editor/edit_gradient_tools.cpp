// The gradient tools of the editor: the operations of the gradient buttons
// and keys on edit_state's gradient list and selection, the placement and
// profile drags, and the "edinfo" file of the track folder.

#include "editor/edit_gradient_tools.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/msg.h"
#include "core/stream.h"
#include "core/util.h"
#include "editor/edit.h"
#include "editor/edit_brush.h"
#include "editor/edit_gradient.h"
#include "world/terrain.h"

namespace {

// Ends of a gradient closer than this are one point: the axis would have
// no direction (0 / 0).
constexpr float MIN_AXIS = 1.0f / 64.0f;

// Applies the editor's gradient commands and mouse drags to the gradient list, selection and drag
// code held in edit_state. A press picks something and sets the drag code, and later drag and
// release calls act on that code, so the press must come first. In placement, 1 moves the start
// and 2 the end; in profile editing, 1 moves the selected point. Most operations look up the
// selected gradient first and do nothing, or return 0, without one. The "edinfo" functions open
// the file in the track folder and pass the list to the reader and writer.
DynArray &list(void)
{
    if (!edit_state.gradients.data)
        util_array_init(&edit_state.gradients, (int)sizeof(EditGradient));
    return edit_state.gradients;
}

// Appends a gradient and selects it; NULL when the list cannot grow.
EditGradient *append_gradient(float sx, float sz, float ex, float ez)
{
    EditGradient g;
    edit_gradient_init(&g, sx, sz, ex, ez);
    DynArray &l = list();
    int before = l.count;
    util_array_append(&l, &g);
    // The list did not take the element, so the arrays of the local gradient are released here.
    if (l.count == before) {
        edit_gradient_free(&g);
        return nullptr;
    }
    edit_state.selected_gradient = l.count - 1;
    return (EditGradient *)util_array_at(&l, l.count - 1);
}

// Rounds to the nearest multiple of g: 7.3 with g = 2 gives floor(4.15) * 2 = 8. A g of 0 turns
// snapping off.
float snap(float v, float g)
{
    return g != 0.0f ? floorf(v / g + 0.5f) * g : v;
}

float ref_sampler(void *, float x, float z)
{
    const Terrain *t = edit_state.terrain;
    return edit_ref_height_lod(t ? t->size_exp : 0, x, z);
}

// Compares squares, which needs no root; a point exactly at distance r counts as near.
int near(float ax, float az, float bx, float bz, float r)
{
    float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz <= r * r;
}

}  // namespace

// Checks the index on every call, so a selection left over from a cleared or shorter list gives
// NULL. The pointer holds only until the list grows.
EditGradient *edit_selected_gradient(void)
{
    int s = edit_state.selected_gradient;
    if (!edit_state.gradients.data || s < 0 || s >= edit_state.gradients.count)
        return nullptr;
    return (EditGradient *)util_array_at(&edit_state.gradients, s);
}

void edit_gradient_new(void)
{
    float x = edit_state.view_x, z = edit_state.view_z;
    // The new gradient starts at the view position and runs 50 along x. Appending also selects it,
    // which is why the flatten below acts on it.
    if (!append_gradient(x, z, x + 50.0f, z))
        return;
    edit_gradient_flatten();
}

void edit_gradient_copy(void)
{
    EditGradient *src = edit_selected_gradient();
    if (!src) {
        edit_state.status = "No gradient selected";
        return;
    }
    // The index is remembered because appending changes the selection and may move the elements,
    // which would leave src dangling.
    int source = edit_state.selected_gradient;
    float x = edit_state.view_x, z = edit_state.view_z;
    EditGradient *g = append_gradient(x, z, x + 50.0f, z);
    if (!g)
        return;
    // Clears the selected point, which belonged to the source; the flat profile itself is replaced
    // below.
    edit_gradient_flatten();
    // The list may have moved.
    src = (EditGradient *)util_array_at(&edit_state.gradients, source);
    g = edit_selected_gradient();
    float len = edit_gradient_length(src);
    float ux = 0.0f, uz = 0.0f;
    if (len > 0.0f) {
        ux = (src->end_x - src->start_x) / len;
        uz = (src->end_z - src->start_z) / len;
    }
    // Shifts the copy 10 sideways, at right angles to the axis, so it does not cover the source.
    // For an axis along +x the unit vector is (1, 0) and z drops by 10. A source of zero length
    // gets no shift.
    g->start_x = src->start_x + 10.0f * uz;
    g->start_z = src->start_z - 10.0f * ux;
    g->end_x = src->end_x + 10.0f * uz;
    g->end_z = src->end_z - 10.0f * ux;
    edit_gradient_clear_points(g);
    for (int k = 0; k < edit_gradient_point_count(src); k++) {
        const EditProfilePoint *p = edit_gradient_point(src, k);
        edit_gradient_append_point(g, p->distance, p->height, *edit_gradient_type(src, k));
    }
}

void edit_gradient_flatten(void)
{
    EditGradient *g = edit_selected_gradient();
    if (!g)
        return;
    edit_gradient_make_flat(g);
    // The old point indices mean nothing in the new profile, so no point stays selected.
    edit_state.selected_point = -1;
}

void edit_gradient_from_terrain(void)
{
    EditGradient *g = edit_selected_gradient();
    if (!g || !edit_state.terrain)
        return;
    edit_gradient_sample_profile(g, edit_state.terrain->cell_size, ref_sampler, nullptr);
    edit_state.selected_point = -1;
}

void edit_gradient_place_press(float x, float z, float pick)
{
    EditState &e = edit_state;
    EditGradient *g = edit_selected_gradient();
    if (!g)
        return;
    // The pick size is a diameter, hence the half.
    float r = pick / 2.0f;
    // The selected gradient's ends are tried before the others, so where markers overlap the
    // current one can still be dragged. The start wins over the end.
    if (near(g->start_x, g->start_z, x, z, r)) {
        e.drag = 1;
        return;
    }
    if (near(g->end_x, g->end_z, x, z, r)) {
        e.drag = 2;
        return;
    }
    // Picking another gradient only selects it; moving it takes a second press. There is no early
    // exit, so where several match, the last in the list is chosen.
    e.drag = 0;
    for (int i = 0; i < e.gradients.count; i++) {
        const EditGradient *o = (const EditGradient *)util_array_at(&e.gradients, i);
        if (near(o->start_x, o->start_z, x, z, r) || near(o->end_x, o->end_z, x, z, r)) {
            e.selected_gradient = i;
            e.selected_point = -1;
        }
    }
}

void edit_gradient_place_drag(float x, float z)
{
    EditState &e = edit_state;
    EditGradient *g = edit_selected_gradient();
    if (!g)
        return;
    // A flat profile can be stretched freely, as the release rebuilds it to the new length. Any
    // other profile has distances that must keep matching the axis, so its length is held.
    int flat = edit_gradient_is_flat(g);
    if (e.drag == 1) {
        if (flat) {
            // The start may not land on the end.
            if (near(x, z, g->end_x, g->end_z, MIN_AXIS))
                return;
            g->start_x = x;
            g->start_z = z;
        } else {
            // Both ends move by the same offset, so the gradient shifts without turning or
            // changing length.
            float dx = x - g->start_x, dz = z - g->start_z;
            g->start_x = x;
            g->start_z = z;
            g->end_x += dx;
            g->end_z += dz;
        }
    } else if (e.drag == 2) {
        float dx = x - g->start_x, dz = z - g->start_z;
        float len = sqrtf(dx * dx + dz * dz);
        // An end on the start gives the axis no direction: it stays.
        if (len < MIN_AXIS)
            return;
        if (flat) {
            g->end_x = x;
            g->end_z = z;
        } else {
            int m = edit_gradient_point_count(g);
            float last = m > 0 ? edit_gradient_point(g, m - 1)->distance : len;
            // The end only sets the direction; the length comes from the last profile point. With
            // that point at 50 and the mouse at offset (30, 40), len is 50 and the end lands
            // there; at (60, 80) it lands on the same spot.
            g->end_x = g->start_x + dx / len * last;
            g->end_z = g->start_z + dz / len * last;
        }
    }
}

void edit_gradient_place_release(void)
{
    EditGradient *g = edit_selected_gradient();
    if (!g || (edit_state.drag != 1 && edit_state.drag != 2))
        return;
    // The axis may have been stretched, so the second point is put back at its new length.
    if (edit_gradient_point_count(g) < 3 && edit_gradient_is_flat(g))
        edit_gradient_flatten();
}

void edit_profile_pick_or_insert(float x, float z, float pick)
{
    EditState &e = edit_state;
    EditGradient *g = edit_selected_gradient();
    if (!g)
        return;
    int m = edit_gradient_point_count(g);
    float r = pick / 2.0f;
    for (int k = 0; k < m; k++) {
        const EditProfilePoint *p = edit_gradient_point(g, k);
        // The profile is laid out on the map from the start: distance runs along +x and height
        // towards -z, whatever the direction of the real axis. The other conversions here use the
        // same layout.
        if (near(g->start_x + p->distance, g->start_z - p->height, x, z, r)) {
            e.selected_point = k;
            edit_controls.segment_type.current = *edit_gradient_type(g, k);
            e.drag = 1;
            return;
        }
    }
    for (int k = 1; k < m; k++) {
        float a = g->start_x + edit_gradient_point(g, k - 1)->distance;
        float b = g->start_x + edit_gradient_point(g, k)->distance;
        // Strict bounds keep the new distance between its neighbours. With the start at x = 100
        // and points at 0 and 50, a press at x = 120 inserts distance 20 at index 1.
        if (a < x && x < b) {
            // Both halves of the split segment keep its type.
            int type = *edit_gradient_type(g, k - 1);
            edit_gradient_insert_point(g, k, x - g->start_x, g->start_z - z, type);
            // The insertion failed, so the press ends up selecting nothing.
            if (edit_gradient_point_count(g) == m)
                break;
            e.selected_point = k;
            edit_controls.segment_type.current = type;
            e.drag = 1;
            return;
        }
    }
    e.selected_point = -1;
    e.drag = 0;
}

void edit_profile_drag(float x, float z)
{
    EditState &e = edit_state;
    EditGradient *g = edit_selected_gradient();
    int m = g ? edit_gradient_point_count(g) : 0;
    int k = e.selected_point;
    if (!g || e.drag != 1 || k < 0 || k >= m)
        return;
    float gran = (float)edit_controls.granularity.value;
    float d = snap(x - g->start_x, gran);
    float h = snap(g->start_z - z, gran);
    EditProfilePoint *p = edit_gradient_point(g, k);
    // The first and last points keep their distance and move only in height, so the profile's span
    // does not change.
    if (k == 0 || k == m - 1) {
        p->height = h;
        return;
    }
    // The test uses the snapped distance. With steps of 5 and a neighbour at 10, dragging to 12
    // snaps to 10 and no longer lies between.
    if (edit_gradient_point(g, k - 1)->distance < d && d < edit_gradient_point(g, k + 1)->distance) {
        p->distance = d;
        p->height = h;
        return;
    }
    // Dragging a point to or past a neighbour deletes it. The drag ends too, or the next move
    // would act on whichever point took its index.
    edit_gradient_remove_point(g, k);
    e.drag = 0;
    e.selected_point = -1;
}

// Changes the segment that begins at the selected point, not the one leading to it.
void edit_profile_segment_type(int type)
{
    EditGradient *g = edit_selected_gradient();
    int k = edit_state.selected_point;
    if (g && k >= 0 && k < edit_gradient_point_count(g))
        *edit_gradient_type(g, k) = (unsigned char)type;
}

float edit_profile_value(float distance)
{
    EditGradient *g = edit_selected_gradient();
    return g ? edit_gradient_profile_value(g, distance) : 0.0f;
}

float edit_profile_slope(int k)
{
    EditGradient *g = edit_selected_gradient();
    return g ? edit_gradient_profile_slope(g, k) : 0.0f;
}

float edit_profile_hermite(int k, float t)
{
    EditGradient *g = edit_selected_gradient();
    return g ? edit_gradient_profile_hermite(g, k, t) : 0.0f;
}

float edit_gradient_linear_value(float x, float z)
{
    EditGradient *g = edit_selected_gradient();
    return g ? edit_gradient_linear_at(g, x, z) : 0.0f;
}

float edit_gradient_radial_value(float x, float z)
{
    EditGradient *g = edit_selected_gradient();
    return g ? edit_gradient_radial_at(g, x, z) : 0.0f;
}

void edit_read_edinfo(const char *folder)
{
    std::string name = std::string(folder) + "/edinfo";
    Stream *s = fs_open(name.c_str(), "rb");
    if (!s)
        return;
    fs_limit(s, FS_TEXT_MAX_BYTES);
    // Starts from the current selection, so a file with no usable gradient leaves it as it was.
    int selected = edit_state.selected_gradient;
    const Terrain *t = edit_state.terrain;
    edit_edinfo_read(s, &list(), &selected, t ? t->extent : 0.0f);
    edit_state.selected_gradient = selected;
    fs_close(s);
}

int edit_save_edinfo(const char *folder)
{
    Stream *s = nullptr;
    // A missing or refused folder takes the same path as a failed open: the message and 0.
    if (folder && edit_folder_safe(folder)) {
        std::string name = std::string(folder) + "/edinfo";
        s = fs_open(name.c_str(), "wb");
    }
    if (!s) {
        msg_print("Can't open 'edinfo'\n");
        return 0;
    }
    int ok = edit_edinfo_write(s, &list());
    // The flush comes first in the expression so that it runs even after a failed write; buffered
    // data may fail only at this point.
    ok = fs_flush(s) && ok;
    fs_close(s);
    return ok;
}

// The selection index is not reset, but with the count at 0 the lookup of the selected gradient
// returns NULL.
void edit_gradients_free(void)
{
    if (edit_state.gradients.data)
        edit_gradient_list_clear(&edit_state.gradients);
}
