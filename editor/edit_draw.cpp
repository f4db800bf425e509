// Drawing of the editor view: an orthographic top view of the terrain with
// the track objects, the markers of the current mode and the control panel
// at the left edge. OpenGL 1.x immediate mode throughout.
#include "editor/edit_draw.h"

#include <GL/gl.h>

#include <math.h>
#include <stdio.h>

#include "core/font.h"
#include "core/model.h"
#include "core/projection.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/ui.h"
#include "core/util.h"
#include "editor/edit.h"
#include "editor/edit_brush.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_lod.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

// Draws one editor frame in layers: the terrain and its objects from above, the markers of the
// current mode over them, and the control panel last. Depth comparison is switched off in effect,
// so the order of the calls decides what covers what. Map layers are drawn in feet under the
// matrix that top_view leaves behind, while the panel sets up its own units. Drawing the panel
// also renews the widget rectangles used for hit testing, so what can be clicked follows from what
// was drawn last. Settings come from edit_controls, the mode and view position from edit_state.
constexpr float PANEL_UNITS = 64.0f;   // the window height in panel units
// A widget 20 units wide, starting at 0.5, leaves the same margin on the right. In a 768-pixel
// window a unit is 12 pixels and the panel 252 wide.
constexpr float PANEL_WIDTH = 21.0f;
constexpr float WIDGET_WIDTH = 20.0f;
constexpr float ROW = 1.125f;          // panel line spacing
constexpr float TWO_PI = 6.28318530718f;

// Map feet per window pixel at the current zoom.
float feet_per_pixel(void)
{
    return edit_view_span() / (float)(window_height > 0 ? window_height : 1);
}

// Every track object's model as black wire loops.
void edit_draw_statues(void)
{
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    for (int k = 0; k < track_world.track_objects.count; k++) {
        const TrackObject *o = (const TrackObject *)util_array_at(&track_world.track_objects, k);
        if (!o->model)
            continue;
        const float (*r)[3] = o->rotation;
        // OpenGL reads matrices column by column, so the rotation, held by rows, is written
        // transposed, with the position in the last four entries.
        GLfloat m[16] = {r[0][0], r[1][0], r[2][0], 0.0f, r[0][1], r[1][1], r[2][1], 0.0f,
                         r[0][2], r[1][2], r[2][2], 0.0f, o->x,    o->y,    o->z,    1.0f};
        glPushMatrix();
        glMultMatrixf(m);
        for (const MeshPart *part = o->model; part; part = part->next)
            model_draw_part_wire(part);
        glPopMatrix();
    }
}

void top_view(void)
{
    EditState &e = edit_state;
    Terrain *t = e.terrain;
    float cx, cz;
    edit_cursor_map(&cx, &cz);
    // The terrain's camera is placed at the cursor, not at the middle of the view. It must be set
    // before the tile updates and terrain_draw, which take the terrain with this position in it.
    t->camera_pos[0] = cx;
    t->camera_pos[1] = 0.0f;
    t->camera_pos[2] = cz;
    t->camera_dir[0] = t->camera_dir[1] = t->camera_dir[2] = 0.0f;
    for (int pass = 0; pass < 8; pass++)
        terrain_update_tiles(t);

    glViewport(0, 0, window_width, window_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-view_half_width, view_half_width, -view_half_height, view_half_height, -1000.0,
            1000.0);
    glMatrixMode(GL_MODELVIEW);
    if (runtime_settings.shaders_on) {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        shader_set_envmat(identity);
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // Each fragment passes, so a marker drawn at height 0 still shows over a hill that was drawn
    // before it. edit_draw sets the comparison back at the end.
    glDepthFunc(GL_ALWAYS);

    // Fits extent / 2^zoom feet into the view's height. With an extent of 8192 at zoom 3 that is
    // 1024 feet, and the scale becomes view_half_height / 512.
    float scale = 2.0f * exp2f((float)edit_controls.zoom.value) / t->extent * view_half_height;
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -1.0f);
    glScalef(scale, scale, scale);
    // Vertices meet these calls in reverse order: first the view point moves to the origin, then
    // the turn lays the map flat, then it is scaled. The turn sends (x, y, z) to (x, -z, y), so
    // map z runs down the screen and height points at the viewer.
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    glTranslatef(-e.view_x, 0.0f, -e.view_z);

    // The setting is global, so it is saved here and put back right after the terrain is drawn.
    // Only Decals mode draws the ground with the configured value.
    int skip = runtime_settings.ground_texture_skip;
    if (e.mode != EDIT_DECALS)
        runtime_settings.ground_texture_skip = 6;
    terrain_draw(t);
    runtime_settings.ground_texture_skip = skip;

    track_lighting_set_gl_sun();
    edit_draw_statues();
    const float camera[3] = {cx, 0.0f, cz};
    track_draw_objects(camera);
}

void marker_state(void)
{
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    // Without culling, flat markers show whichever way round their vertices run.
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// The brush outline: the outer circle and, with Focus above 0, the inner.
void edit_draw_brush(float x, float z)
{
    float outer, inner;
    edit_brush_radii(&outer, &inner);
    // Two pixels expressed in feet, so the outline looks equally thick at each zoom.
    float w = 2.0f * feet_per_pixel();
    edit_draw_ring(x, z, outer, w, 1.0f, 1.0f, 1.0f, 1.0f);
    if (edit_controls.focus.value > 0.0)
        edit_draw_ring(x, z, inner, w, 1.0f, 1.0f, 1.0f, 1.0f);
}

void edit_draw_snap(float x, float z)
{
    int i0, j0, i1, j1;
    // Taken from the same function as the Snap step, so the outline runs along the outermost
    // samples that a step would change.
    edit_snap_block(x, z, &i0, &j0, &i1, &j1);
    float c = edit_state.terrain->cell_size;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex3f((float)i0 * c, 0.0f, (float)j0 * c);
    glVertex3f((float)i1 * c, 0.0f, (float)j0 * c);
    glVertex3f((float)i1 * c, 0.0f, (float)j1 * c);
    glVertex3f((float)i0 * c, 0.0f, (float)j1 * c);
    glEnd();
}

void mode_markers(void)
{
    EditState &e = edit_state;
    float x, z;
    edit_cursor_map(&x, &z);
    marker_state();
    // Relies on the order of EditMode: once Snap is taken out, the modes up to the last gradient
    // paint are the ones with a round brush. The gradient paints get both this outline and the
    // tool's axes.
    if (e.mode == EDIT_SNAP)
        edit_draw_snap(x, z);
    else if (e.mode <= EDIT_GRADIENT_RADIAL_ADD)
        edit_draw_brush(x, z);
    // Gradient axes (modes 5-8) and the markers of the gradient and object
    // tools (9-15).
    const EditTools *tools = edit_tools();
    if (e.mode >= EDIT_GRADIENT_LINEAR_PAINT && tools->draw_markers)
        tools->draw_markers(e.mode);
    glDisable(GL_BLEND);
}

// ---- panel

struct Pen {
    // Pen position in panel units, and the window pixels per unit. The y scale is negative because
    // panel y grows upwards and window y downwards.
    float at[2];
    float scale[2];
};

// Going through ui_move_pen matters: text is drawn at the current matrix while widgets are handed
// p.at, and the two have to move together.
void next_row(Pen &p)
{
    ui_move_pen(p.at, 0.0f, -ROW);
}

void panel_text(Pen &p, const char *text)
{
    // Keeps the indent, and any shift made while drawing the text, out of the next row.
    glPushMatrix();
    glTranslatef(0.25f, 0.0f, 0.0f);
    font_draw_text_shadow_rgba(1.0f, 1.0f, 1.0f, 1.0f, text);
    glPopMatrix();
    next_row(p);
}

int hot(int hit)
{
    return edit_state.hot_widget == hit;
}

// The hit index must be that of the widget passed in, or the highlight appears on a different row
// from the one under the mouse.
void slider_row(Pen &p, WidgetSlider *s, int hit)
{
    ui_draw_slider(s, hot(hit), p.at, p.scale, WIDGET_WIDTH, 0.0f, 0.6f);
    next_row(p);
}

void choice_row(Pen &p, WidgetChoice *c, int hit)
{
    ui_draw_choice(c, hot(hit), p.at, p.scale, WIDGET_WIDTH, 0.0f, 0.45f);
    next_row(p);
}

void button_row(Pen &p, WidgetButton *b, int hit)
{
    ui_draw_button(b, hot(hit), p.at, p.scale, WIDGET_WIDTH, 0.5f);
    next_row(p);
}

// The tool gets the pen itself, so rows drawn afterwards start below its texts; Timing Gate
// depends on this.
void tool_texts(Pen &p, int mode)
{
    const EditTools *tools = edit_tools();
    if (tools->draw_panel)
        tools->draw_panel(mode, p.at, p.scale);
}

// Widgets not drawn here keep the hidden rectangle that panel gave them, so those of another mode
// cannot be hit.
void mode_controls(Pen &p)
{
    EditControls &c = edit_controls;
    int mode = edit_state.mode;
    switch (mode) {
    case EDIT_BILLBOARDS:
        slider_row(p, &c.billboard_spacing, EDIT_HIT_BILLBOARD_SPACING);
        slider_row(p, &c.height, EDIT_HIT_HEIGHT);
        tool_texts(p, mode);
        break;
    case EDIT_GRADIENT_PLACEMENT:
        button_row(p, &c.new_gradient, EDIT_HIT_NEW_GRADIENT);
        button_row(p, &c.copy_gradient, EDIT_HIT_COPY_GRADIENT);
        tool_texts(p, mode);
        break;
    case EDIT_GRADIENT_EDIT:
        choice_row(p, &c.segment_type, EDIT_HIT_SEGMENT_TYPE);
        slider_row(p, &c.granularity, EDIT_HIT_GRANULARITY);
        button_row(p, &c.set_from_terrain, EDIT_HIT_SET_FROM_TERRAIN);
        button_row(p, &c.flatten, EDIT_HIT_FLATTEN);
        tool_texts(p, mode);
        break;
    case EDIT_TIMING_GATE:
        tool_texts(p, mode);  // the switch-point line comes first
        button_row(p, &c.set_switch, EDIT_HIT_SET_SWITCH);
        button_row(p, &c.clear_switch, EDIT_HIT_CLEAR_SWITCH);
        break;
    case EDIT_TILEMAP: {
        slider_row(p, &c.tile, EDIT_HIT_TILE);
        const Terrain *t = edit_state.terrain;
        int kind = (int)c.tile.value;
        // An index outside the tile list counts as texture 0, which means no preview and no space
        // kept for it.
        unsigned int tex = kind >= 0 && kind < t->tile_count ? t->tile_textures[kind] : 0;
        if (tex) {
            // The preview spans 4 units, from 1 above the pen to 3 below, and the pen then drops
            // by 4 to clear it.
            ui_draw_textured_quad(tex, 0.5f, -3.0f, 4.5f, 1.0f);
            ui_move_pen(p.at, 0.0f, -4.0f);
        }
        tool_texts(p, mode);
        break;
    }
    case EDIT_DECALS:
        slider_row(p, &c.decal_spacing, EDIT_HIT_DECAL_SPACING);
        choice_row(p, &c.orientation, EDIT_HIT_ORIENTATION);
        choice_row(p, &c.hide_different, EDIT_HIT_HIDE_DIFFERENT);
        tool_texts(p, mode);
        break;
    default:
        tool_texts(p, mode);
        break;
    }
}

void panel(void)
{
    EditState &e = edit_state;
    EditControls &c = edit_controls;
    // Hide everything first; drawing a widget afterwards gives it a rectangle again. The cast is
    // needed because edit_hit_rect hands out const pointers.
    for (int hit = 0; hit < EDIT_HIT_COUNT; hit++)
        ui_hide_widget((WidgetRect *)edit_hit_rect(hit));

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Divides the view's height into 64 units. With the origin at the top left corner and y
    // upwards, rows have negative y.
    float s = 2.0f * view_half_height / PANEL_UNITS;
    glTranslatef(-view_half_width, view_half_height, -1.0f);
    glScalef(s, s, 1.0f);

    // The background, darkening to the right; its rectangle is the dummy's.
    glBegin(GL_QUADS);
    glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
    glVertex2f(0.0f, 0.0f);
    glVertex2f(0.0f, -PANEL_UNITS);
    glColor4f(0.0f, 0.0f, 0.0f, 0.85f);
    glVertex2f(PANEL_WIDTH, -PANEL_UNITS);
    glVertex2f(PANEL_WIDTH, 0.0f);
    glEnd();
    float px = (float)window_height / PANEL_UNITS;
    // Set by hand, and after the hiding loop, because this widget is never drawn. It covers the
    // whole panel and stands last in the hit list, so it takes the places between the other
    // widgets.
    c.dummy.rect = WidgetRect{-1, -1, (int)(PANEL_WIDTH * px), window_height + 1};

    Pen p{};
    p.scale[0] = px;
    p.scale[1] = -px;
    // In a 768-pixel window this start corresponds to pixel (6, 18).
    ui_move_pen(p.at, 0.5f, -1.5f);
    for (int m = 0; m < EDIT_MODE_COUNT; m++) {
        // The current mode is drawn highlighted just like a button under the mouse.
        ui_draw_button(&c.modes[m], m == e.mode || hot(m), p.at, p.scale, WIDGET_WIDTH, 0.5f);
        next_row(p);
    }
    next_row(p);
    choice_row(p, &c.submode, EDIT_HIT_SUBMODE);
    button_row(p, &c.save, EDIT_HIT_SAVE);
    slider_row(p, &c.zoom, EDIT_HIT_ZOOM);
    slider_row(p, &c.strength, EDIT_HIT_STRENGTH);
    slider_row(p, &c.focus, EDIT_HIT_FOCUS);
    slider_row(p, &c.radius, EDIT_HIT_RADIUS);
    char line[160];
    float outer, inner;
    edit_brush_radii(&outer, &inner);
    snprintf(line, sizeof line, "Actual Radius: %.2f (%.2f)", outer, inner);
    panel_text(p, line);
    // The slider holds an exponent; this is the value the brushes work with, for example 8 at
    // Strength 3.
    snprintf(line, sizeof line, "Actual Strength: %.3f", exp2f((float)c.strength.value));
    panel_text(p, line);
    next_row(p);
    mode_controls(p);
    next_row(p);

    float x, z;
    edit_cursor_map(&x, &z);
    // Map x, ground height and map z at the cursor.
    snprintf(line, sizeof line, "%.2f %.2f %.2f", x, track_ground_height(x, z), z);
    panel_text(p, line);
    panel_text(p, e.status ? e.status : "");

    glPopMatrix();
    glDisable(GL_BLEND);
}

}  // namespace

void edit_draw_ring(float x, float z, float r, float w, float red, float green, float blue,
                    float alpha)
{
    // The band is centred on r. A band wider than the radius allows would give a negative inner
    // edge, so it is held at 0 and the ring becomes a filled disc.
    float r0 = r - w * 0.5f, r1 = r + w * 0.5f;
    if (r0 < 0.0f)
        r0 = 0.0f;
    glColor4f(red, green, blue, alpha);
    glBegin(GL_QUAD_STRIP);
    // 65 pairs for 64 segments: the modulo makes the last pair equal the first exactly, so the
    // ring closes without a crack.
    for (int k = 0; k <= 64; k++) {
        float a = TWO_PI * (float)(k % 64) / 64.0f;
        float ca = cosf(a), sa = sinf(a);
        glVertex3f(x + r0 * ca, 0.0f, z + r0 * sa);
        glVertex3f(x + r1 * ca, 0.0f, z + r1 * sa);
    }
    glEnd();
}

void edit_draw_orientation_marker(float x, float z, float angle, float s, float red, float green,
                                  float blue, float alpha)
{
    edit_draw_ring(x, z, 0.5f * s, 0.125f * s, red, green, blue, alpha);
    edit_draw_ring(x, z, 0.25f * s, 0.125f * s, red, green, blue, alpha);
    float dx = cosf(angle), dz = sinf(angle);
    // The direction turned by a quarter, used to give the bar and head their width. Angle 0 points
    // along +x, and a quarter turn along +z, which is down on the screen.
    float nx = -dz, nz = dx;
    // For s = 8 the bar is 16 feet long and 1 wide, and the head adds 3, so the tip lies 19 feet
    // from the centre.
    float bar = 2.0f * s, half = 0.0625f * s, head = 0.375f * s;
    glColor4f(red, green, blue, alpha);
    glBegin(GL_QUADS);
    glVertex3f(x + nx * half, 0.0f, z + nz * half);
    glVertex3f(x - nx * half, 0.0f, z - nz * half);
    glVertex3f(x + dx * bar - nx * half, 0.0f, z + dz * bar - nz * half);
    glVertex3f(x + dx * bar + nx * half, 0.0f, z + dz * bar + nz * half);
    glEnd();
    glBegin(GL_TRIANGLES);
    glVertex3f(x + dx * (bar + head), 0.0f, z + dz * (bar + head));
    glVertex3f(x + dx * bar + nx * head, 0.0f, z + dz * bar + nz * head);
    glVertex3f(x + dx * bar - nx * head, 0.0f, z + dz * bar - nz * head);
    glEnd();
}

void edit_draw(void)
{
    if (!edit_state.terrain)
        return;
    // Both matrices are saved because top_view overwrites them.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The markers need the map matrix that top_view sets, so they come before the panel, which
    // loads its own.
    top_view();
    mode_markers();
    panel();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // The panel turned depth testing off and top_view made it pass everything; later drawing gets
    // an ordinary depth test again, with the modelview matrix selected.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
}
