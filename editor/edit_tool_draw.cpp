// Drawing for the gradient and object tools: the gradient axes and the
// profile graph, the gate, billboard, statue and decal markers on the top
// view, and the tools' lines of the control panel.

#include "editor/edit_tool_draw.h"

#include <GL/gl.h>
#include <math.h>
#include <stdio.h>

#include "core/font.h"
#include "core/texture.h"
#include "core/ui.h"
#include "core/util.h"
#include "core/vec3.h"
#include "editor/edit.h"
#include "editor/edit_draw.h"
#include "editor/edit_gradient.h"
#include "editor/edit_gradient_tools.h"
#include "editor/edit_objects.h"
#include "world/decals.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {
constexpr float ROW = 1.125f;

// Draws on the map plane at y = 0 in the current colour. It opens its own glBegin block, so it
// must not be called between another glBegin and glEnd.
void line(float x0, float z0, float x1, float z1)
{
    glBegin(GL_LINES);
    glVertex3f(x0, 0.0f, z0);
    glVertex3f(x1, 0.0f, z1);
    glEnd();
}

// The marker helpers point along (cos t, sin t); objects face (sin a, cos a).
float facing(float angle)
{
    // With t = PI/2 - a, cos t = sin a and sin t = cos a. An object with angle 0 faces +z and
    // gives t = PI/2, whose direction is (0, 1).
    return PI / 2.0f - angle;
}

// The cross tells the start from the end; both ends get a black ring around a white one. The
// selected gradient also gets a ring centred on its start.
void draw_gradient(const EditGradient *g, int selected, float pick)
{
    // Full strength needs both the selection and placement mode; in Gradient Edit even the
    // selected axis is as faint as the others.
    float alpha = selected && edit_state.mode == EDIT_GRADIENT_PLACEMENT ? 1.0f : 0.25f;
    glColor4f(1.0f, 1.0f, 1.0f, alpha);
    line(g->start_x, g->start_z, g->end_x, g->end_z);
    line(g->start_x - pick, g->start_z, g->start_x + pick, g->start_z);
    line(g->start_x, g->start_z - pick, g->start_x, g->start_z + pick);
    for (int end = 0; end < 2; end++) {
        float x = end ? g->end_x : g->start_x, z = end ? g->end_z : g->start_z;
        edit_draw_ring(x, z, pick * 0.5f, pick * 0.125f, 0.0f, 0.0f, 0.0f, alpha);
        edit_draw_ring(x, z, pick * 0.375f, pick * 0.125f, 1.0f, 1.0f, 1.0f, alpha);
    }
    if (!selected)
        return;
    float r = edit_gradient_length(g);
    // The ring passes through the end of the axis, unless Gradient Edit has a valid selected
    // point; then its radius is that point's distance.
    int k = edit_state.selected_point;
    if (edit_state.mode == EDIT_GRADIENT_EDIT && k >= 0 && k < edit_gradient_point_count(g))
        r = edit_gradient_point(g, k)->distance;
    edit_draw_ring(g->start_x, g->start_z, r, pick * 0.125f, 1.0f, 1.0f, 1.0f, alpha);
}

// The callback that draw_profile hands to edit_profile_grid. The colour is set per line because
// coarse and fine lines arrive through the same call.
void grid_line(void *, int fine, float x0, float z0, float x1, float z1)
{
    glColor4f(1.0f, 1.0f, 1.0f, fine ? 0.0625f : 0.25f);
    line(x0, z0, x1, z1);
}

// Lays the graph over the map: distance runs along +x and height along -z, whichever way the axis
// itself points. With the start at (100, 200), a point at distance 20 and height 5 lands on (120,
// 195).
void draw_profile(const EditGradient *g, float pick)
{
    int m = edit_gradient_point_count(g);
    if (m == 0)
        return;
    float x0 = g->start_x, z0 = g->start_z;
    float d0 = edit_gradient_point(g, 0)->distance, d1 = edit_gradient_point(g, m - 1)->distance;
    glColor4f(1.0f, 1.0f, 1.0f, 0.125f);
    glBegin(GL_QUADS);
    glVertex3f(x0 + d0, 0.0f, z0);
    glVertex3f(x0 + d1, 0.0f, z0);
    glVertex3f(x0 + d1, 0.0f, z0 - 100.0f);
    glVertex3f(x0 + d0, 0.0f, z0 - 100.0f);
    glEnd();
    edit_profile_grid(g, grid_line, nullptr);
    // grid_line has changed the current colour, so black is set after the grid.
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glBegin(GL_LINE_STRIP);
    for (int k = 0; k < m; k++) {
        const EditProfilePoint *p = edit_gradient_point(g, k);
        glVertex3f(x0 + p->distance, 0.0f, z0 - p->height);
        // A curve gets three inner vertices from the hermite function; the next pass adds its end.
        // A segment of length 8 puts them 2, 4 and 6 past the point. The last point starts no
        // segment, so k + 1 < m is tested before the type is read.
        if (k + 1 < m && *edit_gradient_type(g, k) == EDIT_SEGMENT_CURVE) {
            float len = edit_gradient_point(g, k + 1)->distance - p->distance;
            for (int s = 1; s < 4; s++) {
                float t = (float)s * 0.25f;
                glVertex3f(x0 + p->distance + t * len, 0.0f,
                           z0 - edit_gradient_profile_hermite(g, k, t));
            }
        }
    }
    glEnd();
    for (int k = 0; k < m; k++) {
        const EditProfilePoint *p = edit_gradient_point(g, k);
        float c = k == edit_state.selected_point ? 1.0f : 0.5f;
        edit_draw_ring(x0 + p->distance, z0 - p->height, pick * 0.5f, pick * 0.125f, c, c, c, 1.0f);
    }
}

}  // namespace

// Issues the lines through the callback and makes no GL calls of its own. Coarse lines come first;
// every fourth fine line then falls on a multiple of the coarse step.
void edit_profile_grid(const EditGradient *g, EditGridLine line, void *context)
{
    int m = edit_gradient_point_count(g);
    if (m == 0)
        return;
    float x0 = g->start_x, z0 = g->start_z;
    float d0 = edit_gradient_point(g, 0)->distance, d1 = edit_gradient_point(g, m - 1)->distance;
    // Lines are counted, not stepped: a float position stops advancing
    // by 2.5 past 2^24 or so.
    double span = (double)d1 - (double)d0;
    for (int fine = 0; fine < 2; fine++) {
        double step = fine ? 2.5 : 10.0;
        // A span of 25 gives floor(2.5) = 2, so coarse lines at 0, 10 and 20, and 11 fine ones.
        // fmin caps the count before the cast, as a huge double would overflow long. A negative or
        // NaN span gives -1 and the loop is skipped.
        long across = span >= 0.0 ? (long)fmin(floor(span / step), EDIT_GRID_MAX_LINES) : -1;
        for (long i = 0; i <= across; i++) {
            float d = (float)((double)d0 + (double)i * step);
            line(context, fine, x0 + d, z0, x0 + d, z0 - 100.0f);
        }
        // Both ends are included: 11 lines for the step of 10 and 41 for 2.5.
        for (long i = 0; i <= (long)(100.0 / step); i++) {
            float h = (float)((double)i * step);
            line(context, fine, x0 + d0, z0 - h, x0 + d1, z0 - h);
        }
    }
}

namespace {

void draw_gradients(int mode, float pick)
{
    const DynArray &list = edit_state.gradients;
    for (int i = 0; list.data && i < list.count; i++)
        draw_gradient((const EditGradient *)util_array_at(&list, i),
                      i == edit_state.selected_gradient, pick);
    const EditGradient *g = edit_selected_gradient();
    if (mode == EDIT_GRADIENT_EDIT && g)
        draw_profile(g, pick);
}

void draw_gates(float pick)
{
    for (int i = 0;
         track_world.track_timing.checkpoints && i < track_world.track_timing.checkpoint_count;
         i++) {
        const Checkpoint *c = &track_world.track_timing.checkpoints[i];
        float grey = i == edit_state.selected_gate ? 1.0f : 0.4f;
        float face = atan2f(c->nz, c->nx);
        glColor4f(grey, grey, grey, 1.0f);
        glBegin(GL_LINE_STRIP);
        for (int k = 0; k <= 32; k++) {
            // k sweeps half a turn centred on the normal. For a normal of (1, 0) the arc goes from
            // (0, -r) through (r, 0) at k = 16 to (0, r), relative to the gate.
            float a = face - PI / 2.0f + PI * (float)k / 32.0f;
            glVertex3f(c->x + c->radius * cosf(a), 0.0f, c->z + c->radius * sinf(a));
        }
        glEnd();
        edit_draw_ring(c->x, c->z, pick * 0.5f, pick * 0.125f, grey, grey, grey, 1.0f);
        // The normal is scaled to length 1 so that the second ring sits on the arc; a zero normal
        // has no direction and gets no ring.
        float len = sqrtf(c->nx * c->nx + c->nz * c->nz);
        if (len > 0.0f)
            edit_draw_ring(c->x + c->radius * c->nx / len, c->z + c->radius * c->nz / len,
                           pick * 0.5f, pick * 0.125f, grey, grey, grey, 1.0f);
        char text[16];
        snprintf(text, sizeof text, "%d", i);
        glPushMatrix();
        glTranslatef(c->x, 0.0f, c->z);
        // Text is laid out in x and y; the turn puts its up direction toward -z, flat on the map.
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        glScalef(pick * 2.0f, pick * 2.0f, 1.0f);
        font_draw_text_shadow_rgba(grey, grey, grey, 1.0f, text);
        glPopMatrix();
        // The next gate's arc and rings are untextured, so texturing is switched off again after
        // the text.
        glDisable(GL_TEXTURE_2D);
    }
}

// The outer ring's radius is half of size times aspect, 2.5 for size 10 and aspect 0.5; the small
// ring marks the centre.
void billboard_marker(const Sprite *s, float pick, float grey)
{
    edit_draw_ring(s->x, s->z, s->size * s->aspect / 2.0f, pick * 0.125f, grey, grey, grey, 1.0f);
    edit_draw_ring(s->x, s->z, pick * 0.5f, pick * 0.125f, grey, grey, grey, 1.0f);
}

void draw_billboards(float pick)
{
    // Sprites before track_first_billboard are passed over; a negative value counts as 0.
    int first = track_world.track_first_billboard > 0 ? track_world.track_first_billboard : 0;
    for (int i = first; i < track_world.track_sprites.count; i++)
        billboard_marker((const Sprite *)util_array_at(&track_world.track_sprites, i), pick, 0.5f);
    int sel = edit_state.selected_billboard;
    if (sel >= 0 && sel < track_world.track_sprites.count)
        billboard_marker((const Sprite *)util_array_at(&track_world.track_sprites, sel), pick,
                         0.0f);
}

void draw_statues(float pick)
{
    for (int i = 0; i < track_world.track_objects.count; i++) {
        const TrackObject *o = (const TrackObject *)util_array_at(&track_world.track_objects, i);
        if (i == edit_state.selected_statue) {
            // A larger black marker under the white one leaves a black outline.
            edit_draw_orientation_marker(o->x, o->z, facing(o->angle), pick * 1.25f, 0, 0, 0, 1);
            edit_draw_orientation_marker(o->x, o->z, facing(o->angle), pick, 1, 1, 1, 1);
        } else {
            edit_draw_orientation_marker(o->x, o->z, facing(o->angle), pick, 0.5f, 0.5f, 0.5f, 1);
        }
    }
}

void draw_decals(float pick)
{
    Terrain *t = edit_state.terrain;
    if (!t || !t->decals.data)
        return;
    float x, z;
    edit_cursor_map(&x, &z);
    // The query answers with indices into the terrain's decals, for a square of 200 by 200 around
    // the cursor.
    const DynArray *found = terrain_decal_query(t, x - 100.0f, z - 100.0f, x + 100.0f, z + 100.0f);
    for (int n = 0; found && n < found->count; n++) {
        int i = *(const int *)util_array_at(found, n);
        if (!edit_decal_visible(i))
            continue;
        const TerrainDecal *d = (const TerrainDecal *)util_array_at(&t->decals, i);
        float dx = d->x - x, dz = d->z - z;
        // The square's corners reach about 141 from the cursor; this test keeps the decals within
        // 100.
        if (dx * dx + dz * dz > 100.0f * 100.0f)
            continue;
        float grey = i == edit_state.selected_decal ? 1.0f : 0.5f;
        edit_draw_orientation_marker(d->x, d->z, facing(d->angle), pick, grey, grey, grey, 1.0f);
    }
}

void panel_line(float pen[2], const char *text)
{
    // The indent lives between push and pop, so it does not add up from line to line. The pen
    // moves after the pop, in the caller's matrix.
    glPushMatrix();
    glTranslatef(0.25f, 0.0f, 0.0f);
    font_draw_text_shadow_rgba(1.0f, 1.0f, 1.0f, 1.0f, text);
    glPopMatrix();
    ui_move_pen(pen, 0.0f, -ROW);
}

}  // namespace

// Markers are sized by edit_pick_size, the value the presses also receive as pick. Modes not
// listed draw nothing.
void edit_tool_draw_markers(int mode)
{
    float pick = edit_pick_size();
    glDisable(GL_TEXTURE_2D);
    switch (mode) {
    case EDIT_GRADIENT_LINEAR_PAINT:
    case EDIT_GRADIENT_LINEAR_ADD:
    case EDIT_GRADIENT_RADIAL_PAINT:
    case EDIT_GRADIENT_RADIAL_ADD:
    case EDIT_GRADIENT_PLACEMENT:
    case EDIT_GRADIENT_EDIT:
        draw_gradients(mode, pick);
        break;
    case EDIT_TIMING_GATE:
        draw_gates(pick);
        break;
    case EDIT_BILLBOARDS:
        draw_billboards(pick);
        break;
    case EDIT_STATUES:
        draw_statues(pick);
        break;
    case EDIT_DECALS:
        draw_decals(pick);
        break;
    default:
        break;
    }
}

void edit_tool_draw_panel(int mode, float pen[2], const float scale[2])
{
    (void)scale;
    char text[160];
    const EditGradient *g = edit_selected_gradient();
    switch (mode) {
    case EDIT_BILLBOARDS: {
        int sel = edit_state.selected_billboard;
        const char *name = nullptr;
        if (sel >= 0 && sel < track_world.track_sprites.count)
            name = ((const Sprite *)util_array_at(&track_world.track_sprites, sel))->texture_name;
        panel_line(pen, name ? name : "[none]");
        break;
    }
    case EDIT_GRADIENT_PLACEMENT:
        if (g) {
            snprintf(text, sizeof text, "Length: %.2f", edit_gradient_length(g));
            panel_line(pen, text);
        }
        break;
    case EDIT_GRADIENT_EDIT: {
        int k = edit_state.selected_point;
        if (g && k >= 0 && k < edit_gradient_point_count(g)) {
            snprintf(text, sizeof text, "Slope: %.3f", edit_gradient_profile_slope(g, k));
            panel_line(pen, text);
            snprintf(text, sizeof text, "Height: %.2f", edit_gradient_point(g, k)->height);
            panel_line(pen, text);
        }
        break;
    }
    case EDIT_TIMING_GATE: {
        const char *line_text = edit_gate_switch_text();
        if (line_text)
            panel_line(pen, line_text);
        break;
    }
    default:
        break;
    }
}
