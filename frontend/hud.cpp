// The heads-up display: the race display of the viewed rider and the text
// overlay, drawn over the 3D view at depth -1.

#include "frontend/hud.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/engine.h"
#include "bike/phys_world.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/ui.h"
#include "core/vec3.h"
#include "frontend/game.h"
#include "frontend/main_loop.h"
#include "frontend/scene.h"
#include "frontend/settings.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/series.h"
#include "race/standings.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

// The highest value seen for each statistics row, in the order of the names in
// hud_draw_text_overlay. raise_max is called only while those rows are drawn, so peaks reached
// with the display off are not recorded.
int render_stats_max[HUD_RENDER_STATS];

namespace {

// These four scales are multiplied by view_half_height and not by the width, so the parts keep
// their shape and their share of the window's height at any aspect ratio.
constexpr float TACH_SCALE = 0.23340251273656992f;
constexpr float PIT_BOARD_SCALE = 0.6227179039811686f;
constexpr float MINIMAP_SCALE = 0.46680502547313985f;
constexpr float LEAN_SCALE = 0.9336100509462797f;
// No further rider is added once the text has reached this length. The buffer is 64 bytes longer,
// which leaves room for the entry that crosses the limit.
constexpr int LAPPING_LINE_LIMIT = 984;

// The network side's callbacks, set by hud_set_net. Either one can be null, so each is tested
// before it is called.
HudNet net;

float tick_seconds(int ticks)
{
    return (float)ticks * TICK_SECONDS;
}

// A quad from (x0, y0) to (x1, y1) with the texture rectangle u0, v0
// (at the first corner) to u1, v1, blended, in the current frame.
void textured_quad(unsigned int texture, float x0, float y0, float x1, float y1, float u0,
                   float v0, float u1, float v1)
{
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // With GL_MODULATE, white leaves the texture's own colours and alpha unchanged.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(u0, v0);
    glVertex3f(x0, y0, 0.0f);
    glTexCoord2f(u0, v1);
    glVertex3f(x0, y1, 0.0f);
    glTexCoord2f(u1, v1);
    glVertex3f(x1, y1, 0.0f);
    glTexCoord2f(u1, v0);
    glVertex3f(x1, y0, 0.0f);
    glEnd();
    // Switched off again so that flat shapes drawn next are not textured. Blending stays on until
    // end_overlay restores the saved state.
    glDisable(GL_TEXTURE_2D);
}

void flat_colour(float r, float g, float b, float a)
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
}

// The 2D state every part of the display starts from; the 3D state the
// scene left is saved and given back by restore_state.
void begin_overlay(void)
{
    // The groups cover what the display changes: the enables, the current colour, the blend
    // function, the texture binding and environment, and the depth mask. A call must be paired
    // with end_overlay, or the attribute and matrix stacks grow.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT |
                 GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glDepthMask(GL_FALSE);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void end_overlay(void)
{
    // Selected again in case the drawing in between left another matrix current. The matrix mode
    // is not among the saved attributes, so it stays at modelview afterwards.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// Gives an empty string instead of null for an empty slot or a bike without a number, because
// callers pass the result straight to "%s".
const char *race_number(int slot)
{
    BikeObject *bike = race_slot_bike(slot);
    const char *n = bike ? bike_get_number(bike) : nullptr;
    return n ? n : "";
}

int last_gate_tick(const BikeObject *bike)
{
    int n = race_bike_gate_count(bike);
    // -1 means that no gate has been passed yet; draw_results skips such a rider when it looks for
    // penalties.
    return n > 0 ? race_bike_gate_tick(bike, n - 1) : -1;
}

// ---- race display

void draw_tachometer(BikeObject *bike)
{
    const float w = view_half_width, s = view_half_height;
    glPushMatrix();
    // Moves to the lower right corner of the view. After the scaling, the shift by (-1, 1) puts
    // the dial's centre one dial radius in from both edges, so the square from -1 to 1 touches
    // them.
    glTranslatef(w, -s, -1.0f);
    glScalef(TACH_SCALE * s, TACH_SCALE * s, 1.0f);
    glTranslatef(-1.0f, 1.0f, 0.0f);
    if (game_graphics.hud_textures[0])
        textured_quad(game_graphics.hud_textures[0], -1.0f, 1.0f, 1.0f, -1.0f, 0.0f, 0.0f, 1.0f,
                      1.0f);

    glPushMatrix();
    // The needle is modelled pointing straight up, and turning about -z makes positive angles
    // clockwise. The inner push and pop keep this turn away from the gear cell drawn afterwards.
    glRotatef(hud_needle_degrees(phys_engine_rpm(bike)), 0.0f, 0.0f, -1.0f);
    flat_colour(0.75f, 0.0f, 0.0f, 1.0f);
    glBegin(GL_TRIANGLES);
    glVertex3f(0.0f, 0.75f, 0.0f);
    glVertex3f(-0.1f, 0.25f, 0.0f);
    glVertex3f(0.1f, 0.25f, 0.0f);
    glEnd();
    glPopMatrix();

    if (game_graphics.hud_textures[1]) {
        float uv[4];
        hud_gear_cell(phys_bike_get_gear(bike), uv);
        const float third = 1.0f / 3.0f;
        textured_quad(game_graphics.hud_textures[1], -third, third, third, -third, uv[0], uv[1],
                      uv[2], uv[3]);
    }
    glPopMatrix();
}

void draw_pit_board(int slot, BikeObject *bike, int p)
{
    const float w = view_half_width, s = view_half_height;
    glPushMatrix();
    glTranslatef(-w, -s, -1.0f);
    glScalef(PIT_BOARD_SCALE * s, PIT_BOARD_SCALE * s, 1.0f);
    // Only a band of the image is drawn. Its texture rows follow v = 1 - y, so y 0.125 goes with v
    // 0.875 and y 0.8125 with v 0.1875, and the board is not stretched.
    if (game_graphics.hud_textures[2])
        textured_quad(game_graphics.hud_textures[2], 0.0f, 0.125f, 1.0f, 0.8125f, 0.0f, 0.875f,
                      1.0f, 0.1875f);

    char text[64];
    // From here on the moves and scales add up, each line of text being placed relative to the one
    // before. Changing or reordering a step shifts everything below it.
    glTranslatef(0.37109375f, 0.6796875f, 0.0f);
    glScalef(0.0703125f, 0.0703125f, 1.0f);
    font_draw_text_rgba(0.0f, 0.0f, 0.0f, 1.0f, race_number(slot));

    glTranslatef(0.0f, -2.0f, 0.0f);
    glScalef(1.25f, 1.25f, 1.0f);
    // p counts from 0 and the lap shown is the one being ridden: two laps done in the lead reads
    // "L3 P1". A time trial leaves the lap out.
    if (race_state.time_trial)
        snprintf(text, sizeof text, "P%d", p + 1);
    else
        snprintf(text, sizeof text, "L%d P%d", race_bike_laps_done(bike) + 1, p + 1);
    font_draw_text_rgba(0.0f, 0.0f, 0.0f, 1.0f, text);

    glTranslatef(0.0f, -1.0f, 0.0f);
    // The leader is compared with second place, anyone else with the rider one place ahead. The
    // gap is the other's tick minus the viewed rider's, so a lead shows with a plus and a deficit
    // with a minus.
    int d = p == 0 ? hud_gap_ticks(standings, standings_count, 0, 1)
                   : hud_gap_ticks(standings, standings_count, p, p - 1);
    snprintf(text, sizeof text, "%+.1f ", (double)tick_seconds(d));
    font_draw_text_rgba(0.0f, 0.0f, 0.0f, 1.0f, text);

    float last = 0.0f, best = 0.0f;
    // A time trial takes its times from race_state, a race from the bike's own laps. In a race the
    // last lap appears only after two laps are done.
    if (race_state.time_trial) {
        last = tick_seconds(race_state.last_lap_ticks);
        best = tick_seconds(race_state.best_lap_ticks);
    } else {
        if (race_bike_laps_done(bike) >= 2)
            last = race_bike_lap_time(bike, -1);
        best = hud_best_lap_seconds(bike, nullptr);
    }
    char time[32];
    // The moves are made whether or not the texts are drawn, so "Best" keeps its place while there
    // is no last lap.
    glTranslatef(-2.0f, -1.0f, 0.0f);
    if (last > 0.0f) {
        hud_format_time_tenths(time, sizeof time, last);
        snprintf(text, sizeof text, "Last - %s ", time);
        font_draw_text_rgba(0.0f, 0.0f, 0.0f, 1.0f, text);
    }
    glTranslatef(0.0f, -1.0f, 0.0f);
    if (best > 0.0f) {
        hud_format_time_tenths(time, sizeof time, best);
        snprintf(text, sizeof text, "Best - %s", time);
        font_draw_text_rgba(0.0f, 0.0f, 0.0f, 1.0f, text);
    }
    glPopMatrix();
}

void draw_lapping_warning(int p)
{
    char line[LAPPING_LINE_LIMIT + 64];
    size_t used = 0;
    line[0] = '\0';
    // Only riders placed above the viewed one are tried, since hud_lapping needs a rider with more
    // gates passed.
    for (int i = 0; i < p && i < standings_count; i++) {
        float t = 0.0f;
        if (!hud_lapping(i, p, &t) || used >= LAPPING_LINE_LIMIT)
            continue;
        int n = snprintf(line + used, sizeof line - used, " %.5s (%.1f) ",
                         race_number(standings[i].slot), (double)t);
        // snprintf returns the length it wanted, not what fitted. After a cut, used is set to the
        // place of the closing NUL, so it never runs past the buffer.
        if (n > 0)
            used += (size_t)n < sizeof line - used ? (size_t)n : sizeof line - used - 1;
    }
    if (!used)
        return;
    const float w = view_half_width, s = view_half_height;
    glPushMatrix();
    glTranslatef(-w, -s, -1.0f);
    glScalef(s / 15.0f, s / 15.0f, 1.0f);
    // The scale makes the view 30 units high, so this is its full width in the same units: a view
    // 1.6 times as wide as high gives 48.
    float across = 2.0f * w * 15.0f / s;
    ui_draw_rect(0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f, across, 1.0f);
    font_draw_text_centred(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, across, line);
    glPopMatrix();
}

void draw_remote_name(int slot)
{
    if (!race_net.online || slot == race_net.server_slot || !net.rider_name)
        return;
    const char *name = net.rider_name(slot);
    if (!name || !*name)
        return;
    ui_begin_2d(30.0f);
    glTranslatef(0.0f, -28.0f, 0.0f);
    // The view's full width when its height is 30 units, as given to ui_begin_2d; the name is
    // centred over it.
    float across = 30.0f * view_half_width / view_half_height;
    font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, across, name);
    ui_end_2d();
}

void square(float x, float z, float half)
{
    glVertex3f(x - half, 0.0f, z - half);
    glVertex3f(x - half, 0.0f, z + half);
    glVertex3f(x + half, 0.0f, z + half);
    glVertex3f(x + half, 0.0f, z - half);
}

// Triangles given as (x, z) pairs in the arrow's own frame (forwards -z),
// turned so that its +z axis lies along (hx, hz) and moved to (x, z).
void arrow_triangles(const float (*points)[2], int count, float x, float z, float hx, float hz)
{
    glBegin(GL_TRIANGLES);
    for (int k = 0; k < count; k++) {
        float px = points[k][0], pz = points[k][1];
        // Uses (hx, hz) as the z axis and (hz, -hx) as the x axis, so that pair must have length 1
        // or the arrow changes size. For (0, 1) the points are only moved; for (1, 0) a point at
        // -z lands at -x.
        glVertex3f(x + px * hz + pz * hx, 0.0f, z - px * hx + pz * hz);
    }
    glEnd();
}

void draw_minimap(int slot)
{
    // Besides a missing map or terrain, this refuses an extent of zero, below zero or not a
    // number, because the scale further down divides by it.
    if (!track_world.minimap_texture || !track_world.active_terrain ||
        !(track_world.active_terrain->extent > 0.0f))
        return;
    const float w = view_half_width, s = view_half_height;
    glPushMatrix();
    glTranslatef(w, s, -1.0f);
    glScalef(MINIMAP_SCALE * s, MINIMAP_SCALE * s, MINIMAP_SCALE * s);
    glTranslatef(-1.0f, 0.0f, 0.0f);
    // Tips the track's x-z plane onto the screen: x runs right and z runs down. With the moves
    // before it, the map's unit square hangs from the upper right corner of the view.
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);

    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, track_world.minimap_texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(1.0f, 0.0f, 1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(1.0f, 0.0f, 0.0f);
    glEnd();

    // Brings world positions to the 0..1 of the map: with an extent of 1000, an x of 250 lands a
    // quarter of the way across.
    const float f = 1.0f / track_world.active_terrain->extent;
    flat_colour(0.0f, 0.0f, 0.0f, 1.0f);
    glBegin(GL_QUADS);
    // A pass of black squares, twice the size of the coloured ones, comes first. What shows around
    // the later squares forms their outline, and no outline covers a neighbour's colour.
    for (int k = 0; k < RACE_SLOTS; k++) {
        BikeObject *bike = race_bikes[k];
        if (!bike)
            continue;
        const dReal *pos = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        square((float)pos[0] * f, (float)pos[2] * f, 0.015625f);
    }
    glEnd();
    // Runs from last place to first because the depth test is off: what is drawn later covers what
    // is there, so the leader's green square stays visible in a bunch.
    for (int i = standings_count - 1; i >= 0; i--) {
        BikeObject *bike = race_slot_bike(standings[i].slot);
        if (!bike)
            continue;
        // Finishing is tested before the place, so a leader who has finished turns grey like the
        // others.
        if (race_bike_check_finished(bike))
            glColor4f(0.25f, 0.25f, 0.25f, 1.0f);
        else if (i == 0)
            glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
        else
            glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        const dReal *pos = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        glBegin(GL_QUADS);
        square((float)pos[0] * f, (float)pos[2] * f, 0.0078125f);
        glEnd();
    }

    BikeObject *viewed = race_slot_bike(slot);
    if (viewed) {
        dBodyID frame = viewed->bodies[BIKE_BODY_FRAME];
        const dReal *pos = dBodyGetPosition(frame);
        const dReal *r = dBodyGetRotation(frame);
        // The rotation is stored as rows of four, so elements 2 and 10 are the world x and z of
        // the frame's own z axis. Height is dropped and the rest is brought to length 1; a bike
        // standing exactly on end leaves no direction, and +z is used.
        float hx = (float)r[2], hz = (float)r[10];
        float len = sqrtf(hx * hx + hz * hz);
        if (len > 0.0f) {
            hx /= len;
            hz /= len;
        } else {
            hx = 0.0f;
            hz = 1.0f;
        }
        // Two triangles sharing one tip: a broad head and a narrower, longer tail. The second
        // table is the same shape drawn smaller.
        static const float outline[6][2] = {
            {0.0f, -0.03515625f},      {-0.03515625f, 0.03515625f}, {0.03515625f, 0.03515625f},
            {0.0f, -0.03515625f},      {-0.0234375f, 0.05859375f},  {0.0234375f, 0.05859375f},
        };
        static const float inside[6][2] = {
            {0.0f, -0.0234375f},       {-0.0234375f, 0.0234375f},   {0.0234375f, 0.0234375f},
            {0.0f, -0.0234375f},       {-0.01171875f, 0.046875f},   {0.01171875f, 0.046875f},
        };
        float x = (float)pos[0] * f, z = (float)pos[2] * f;
        // Black goes first and red over it; with no depth test, the order alone leaves the black
        // rim showing.
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        arrow_triangles(outline, 6, x, z, hx, hz);
        glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
        arrow_triangles(inside, 6, x, z, hx, hz);
    }
    glPopMatrix();
}

void draw_race_title(void)
{
    float t = tick_seconds(phys_race.tick);
    float alpha = hud_title_alpha(t);
    if (!(alpha > 0.0f))
        return;
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    glScalef(0.1f, 0.1f, 1.0f);
    // Both indices are checked against their lists before the lookup. Outside a series the track's
    // title is shown instead, with the race length on a line below.
    if (series_racing >= 0 && series_event_racing >= 0 && series_racing < series_count &&
        series_event_racing < series_list[series_racing].event_count) {
        const char *name = series_list[series_racing].events[series_event_racing].name;
        font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, alpha, -10.0f, 10.0f, name ? name : "");
    } else {
        char length[64];
        hud_format_race_length(length, sizeof length, race_state.length_ticks, race_state.laps);
        font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, alpha, -10.0f, 10.0f,
                                      track_world.track_title ? track_world.track_title : "");
        glTranslatef(0.0f, -1.0f, 0.0f);
        font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, alpha, -10.0f, 10.0f, length);
    }
    glPopMatrix();
}

// ---- text overlay

// Texts drawn straight over the 3D view get a translucent black box behind
// them, as the lapping warning has its bar: grey and red letters, and the
// half-size ones of small windows, are lost against a light sky or a light
// track otherwise.
constexpr float BACKING_ALPHA = 0.5f;
constexpr float BACKING_PAD = 0.25f;

// The box behind a line of text one unit high starting at x = 0.
void text_backing(const char *text)
{
    ui_draw_rect(0.0f, 0.0f, 0.0f, BACKING_ALPHA, -BACKING_PAD, 0.0f,
                 font_text_width(text) + BACKING_PAD, 1.0f);
}

// Leaves the matrix one unit lower, so successive calls stack downwards and the caller does not
// place the lines itself.
void grey_line(const char *text)
{
    text_backing(text);
    font_draw_text_shadow_rgba(0.75f, 0.75f, 0.75f, 1.0f, text);
    glTranslatef(0.0f, -1.0f, 0.0f);
}


// The table and, with final results, the total time and the penalties.
// 1 when the table was drawn.
int draw_results(int slot)
{
    const StandingEntry *rows = race_state.finished ? final_results : standings;
    int count = race_state.finished ? final_results_count : standings_count;
    if (count < 1)
        return 0;
    // No table appears until the rider in the first row has finished, whichever of the two lists
    // is in use.
    BikeObject *first = race_slot_bike(rows[0].slot);
    if (!first || !race_bike_check_finished(first))
        return 0;

    glPushMatrix();
    glTranslatef(0.25f, -0.25f, 0.0f);
    // The title and the headings on the backing box, the title's own bar
    // over it; each row gets its box over its stripe below.
    ui_draw_rect(0.0f, 0.0f, 0.0f, BACKING_ALPHA, 0.0f, 1.0f, 19.0f, -1.0f);
    ui_draw_rect(0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 1.0f, 19.0f, -0.5f);
    font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 19.0f,
                                  race_state.finished ? "Final Results" : "Unofficial Results");
    glTranslatef(0.0f, -1.0f, 0.0f);
    glPushMatrix();
    // The headings are half size, so their x runs to 38 where the rows run to 19: "Best Time" from
    // 23 to 33 sits over 11.5 to 16.5.
    glScalef(0.5f, 0.5f, 1.0f);
    static const struct {
        const char *text;
        float x0, x1;
    } headings[] = {{"Pos.", 0.0f, 4.0f},   {"No.", 4.0f, 8.0f},         {"Lap", 8.0f, 12.5f},
                    {"Gap", 12.5f, 23.0f},  {"Best Time", 23.0f, 33.0f}, {"BLap", 33.0f, 38.0f}};
    for (const auto &h : headings)
        font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, h.x0, h.x1, h.text);
    glPopMatrix();

    char text[64];
    int line = 0;
    for (int r = 0; r < count; r++) {
        BikeObject *bike = race_slot_bike(rows[r].slot);
        if (!bike)
            continue;
        // Before the final results, riders still racing are left out. The position printed is
        // still r + 1 from the full list, not a count of the rows drawn.
        if (!race_state.finished && !race_bike_check_finished(bike))
            continue;
        glTranslatef(0.0f, -1.0f, 0.0f);
        // Counts the rows drawn, not r, so the stripes keep alternating when riders are skipped.
        if (line++ % 2)
            ui_draw_rect(1.0f, 1.0f, 1.0f, 0.25f, 0.0f, 1.0f, 19.0f, 0.0f);
        ui_draw_rect(0.0f, 0.0f, 0.0f, BACKING_ALPHA, 0.0f, 1.0f, 19.0f, 0.0f);
        float c = rows[r].slot == slot ? 1.0f : 0.75f;
        snprintf(text, sizeof text, "%d", r + 1);
        font_draw_text_right_shadow(c, c, c, 1.0f, 1.5f, text);
        snprintf(text, sizeof text, "%3s", race_number(rows[r].slot));
        font_draw_text_right_shadow(c, c, c, 1.0f, 4.0f, text);
        snprintf(text, sizeof text, "L%d", hud_row_lap(rows[r].gates));
        font_draw_text_right_shadow(c, c, c, 1.0f, 6.25f, text);
        // The gap to the place ahead is negative here and is shown without its sign. The first
        // row's gap to second place is positive and comes out as 0.000.
        int d = r == 0 ? hud_gap_ticks(rows, count, 0, 1) : hud_gap_ticks(rows, count, r, r - 1);
        snprintf(text, sizeof text, "%7.3f", (double)tick_seconds(d < 0 ? -d : 0));
        font_draw_text_right_shadow(c, c, c, 1.0f, 11.0f, text);
        int lap = 0;
        float best = hud_best_lap_seconds(bike, &lap);
        // Without a completed lap the time is 0 and both columns stay blank.
        if (best > 0.0f) {
            hud_format_time(text, sizeof text, best);
            font_draw_text_right_shadow(c, c, c, 1.0f, 16.5f, text);
            snprintf(text, sizeof text, "(%d)", lap);
            font_draw_text_right_shadow(c, c, c, 1.0f, 19.0f, text);
        }
    }

    if (race_state.finished) {
        char time[32];
        glTranslatef(0.0f, -1.0f, 0.0f);
        hud_format_time(time, sizeof time, tick_seconds(rows[0].last_tick - phys_race.start_tick));
        snprintf(text, sizeof text, "Total Race Time: %s", time);
        text_backing(text);
        font_draw_text_shadow_rgba(0.75f, 0.75f, 0.75f, 1.0f, text);
        glTranslatef(0.0f, -2.0f, 0.0f);
        glScalef(0.5f, 0.5f, 1.0f);
        for (int r = 0; r < count; r++) {
            BikeObject *bike = race_slot_bike(rows[r].slot);
            if (!bike)
                continue;
            // A penalty shows as a result tick later than the bike's own last gate tick: with the
            // gate at 5000 and a result of 5640, the text gives 640 ticks in seconds. Equal ticks
            // mean no penalty line.
            int gate = last_gate_tick(bike);
            if (gate < 0 || !(gate < rows[r].last_tick))
                continue;
            char penalty[160];
            int used = snprintf(penalty, sizeof penalty, "%3s penalized ",
                                race_number(rows[r].slot));
            // Laps taken away are those the bike rode minus those its result still counts by
            // gates.
            int laps = race_bike_laps_done(bike) - race_laps_done_of(rows[r].gates);
            if (laps > 0 && used >= 0 && (size_t)used < sizeof penalty)
                used += snprintf(penalty + used, sizeof penalty - (size_t)used, "%d %s ", laps,
                                 laps == 1 ? "lap" : "laps");
            // used can be more than the buffer holds after a cut, so it is checked before being
            // subtracted; the unsigned difference would otherwise wrap to a huge size.
            if (used >= 0 && (size_t)used < sizeof penalty)
                snprintf(penalty + used, sizeof penalty - (size_t)used,
                         "%.2f seconds for cutting track",
                         (double)tick_seconds(rows[r].last_tick - gate));
            text_backing(penalty);
            font_draw_text_shadow_rgba(1.0f, 0.0f, 0.0f, 1.0f, penalty);
            glTranslatef(0.0f, -1.0f, 0.0f);
        }
    }
    glPopMatrix();
    return 1;
}

int raise_max(int k, int value)
{
    if (value > render_stats_max[k])
        render_stats_max[k] = value;
    return render_stats_max[k];
}

}  // namespace

void hud_set_net(const HudNet *replacement)
{
    // The struct is copied, so the caller's own need not outlive the call. Null puts the empty
    // state back, in which no names and no ping are drawn.
    net = replacement ? *replacement : HudNet{};
}

void hud_format_race_length(char *out, size_t size, int length_ticks, int laps)
{
    if (length_ticks < 1) {
        snprintf(out, size, "%d laps", laps);
        return;
    }
    // Adding a half before the cut rounds to the nearest minute, so 7.6 minutes reads as 8.
    int m = (int)((float)length_ticks * TICK_SECONDS / 60.0f + 0.5f);
    if (laps < 1)
        snprintf(out, size, "%d minutes", m);
    else
        snprintf(out, size, "%d minutes + %d laps", m, laps);
}

namespace {
void split_time(float seconds, int *minutes, int *secs, int *ms)
{
    double total = (double)seconds * 1000.0;
    // Written as a negated test so that a value that is not a number becomes 0 too. With the upper
    // bound below, the conversion to int stays in range.
    if (!(total > 0.0))
        total = 0.0;
    if (total > 2147483647.0)
        total = 2147483647.0;
    int t = (int)total;
    *minutes = t / 60000;
    *secs = t / 1000 - 60 * *minutes;
    *ms = t % 1000;
}
}  // namespace

void hud_format_time(char *out, size_t size, float seconds)
{
    int m, s, ms;
    split_time(seconds, &m, &s, &ms);
    snprintf(out, size, "%d:%02d.%03d", m, s, ms);
}

void hud_format_time_tenths(char *out, size_t size, float seconds)
{
    int m, s, ms;
    split_time(seconds, &m, &s, &ms);
    // Tenths are cut, not rounded: 83.456 s gives "1:23.4", and 999 ms shows as 9.
    snprintf(out, size, "%d:%02d.%d", m, s, ms / 100);
}

float hud_best_lap_seconds(const BikeObject *bike, int *lap)
{
    int n = race_best_lap(bike, nullptr);
    if (lap)
        *lap = n;
    // 0.0 stands for no best lap; both callers test for > 0 before they print it.
    return n > 0 ? race_bike_lap_time(bike, n) : 0.0f;
}

// Positive when q reached the compared point after p. On equal gate counts the standings' last
// ticks are compared; otherwise it is the last gate both have passed: with 12 and 10 gates, index
// 9. A missing tick or a place outside the list gives 0, which reads as no gap.
int hud_gap_ticks(const StandingEntry *rows, int count, int p, int q)
{
    if (count < 2 || p < 0 || q < 0 || p >= count || q >= count)
        return 0;
    int tp, tq;
    if (rows[p].gates == rows[q].gates) {
        tp = rows[p].last_tick;
        tq = rows[q].last_tick;
    } else {
        int gate = (rows[p].gates < rows[q].gates ? rows[p].gates : rows[q].gates) - 1;
        BikeObject *bp = race_slot_bike(rows[p].slot), *bq = race_slot_bike(rows[q].slot);
        tp = bp ? race_bike_gate_tick(bp, gate) : -1;
        tq = bq ? race_bike_gate_tick(bq, gate) : -1;
    }
    if (tp < 1 || tq < 1)
        return 0;
    return tq - tp;
}

int hud_lapping(int i, int p, float *seconds)
{
    *seconds = 0.0f;
    const int first = track_world.track_timing.first_lap_length,
              n = track_world.track_timing.normal_lap_length;
    // A track without timing has no laps to be lapped on.
    if (n <= 0 || standings_count < 2 || i < 0 || p < 0 || i >= standings_count ||
        p >= standings_count)
        return 0;
    const int gi = standings[i].gates, gp = standings[p].gates;
    // The viewed rider must have a first lap behind them and rider i must have passed more gates.
    if (gp < first || gi <= gp)
        return 0;
    BikeObject *viewed = race_slot_bike(standings[p].slot);
    if (!viewed)
        return 0;
    // Finds the viewed rider's latest passing of the spot where rider i was last timed, by taking
    // whole laps off i's gate index until it falls below gp. With n = 10, gi = 31 and gp = 22, k
    // is 0 and g is 20: i is a lap up and only just behind on the track.
    int k = (gi - gp - 1) / n;
    int g = gi - n * (k + 1) - 1;
    int t = race_bike_gate_tick(viewed, g);
    if (t < 0)
        return 0;
    const int ahead = standings[i].last_tick, behind = standings[p].last_tick;
    // Dropped when the ticks run the wrong way round, or when the viewed rider's latest gate lies
    // more than 1920 ticks after t.
    if (ahead < t || behind > t + 15 * 128)
        return 0;
    // How long after the viewed rider the other one came past the same gate; above 3 seconds no
    // warning is given.
    float since = tick_seconds(ahead - t);
    if (since > 3.0f)
        return 0;
    *seconds = since;
    return 1;
}

void hud_gear_cell(int g, float uv[4])
{
    if (g < 0)
        g = 0;
    const float third = 1.0f / 3.0f;
    // The image is a grid of three by three cells, filled row by row: gear 4 is the middle one,
    // starting at (1/3, 1/3). Negative gears use cell 0, and from 9 on the row wraps back to the
    // top.
    uv[0] = (float)(g % 3) * third;
    uv[1] = (float)((g / 3) % 3) * third;
    uv[2] = uv[0] + third;
    uv[3] = uv[1] + third;
}

float hud_needle_degrees(float rpm)
{
    // Upright at 8000 rpm, where 8000 * 0.000046875 is 0.375. 0 rpm gives -135 degrees and 16000
    // gives 135; values beyond that are not limited.
    return (rpm * 0.000046875f - 0.375f) * 360.0f;
}

int hud_lean_is_red(float a)
{
    // The limit is 36 degrees to either side.
    return fabsf(a) > PI / 5.0f;
}

int hud_lean_is_shown(float a)
{
    return fabsf(a) >= HUD_LEAN_SHOWN_FROM;
}

int hud_message_slot(int next, int j)
{
    // j = 1 is the line written last, as next is the slot to be filled. The remainder keeps the
    // sign of next - j, so next 2 with j 5 gives -3 and needs the ring's length added.
    int r = (next - j) % MSG_RING_LINES;
    return r < 0 ? r + MSG_RING_LINES : r;
}

int hud_message_count(void)
{
    // The setting is brought into 0 to the ring's length first, then the shown count into 0 to
    // that limit, so hud_message_slot is not asked for more lines than the ring holds.
    int limit = message_lines < 0 ? 0 : message_lines > MSG_RING_LINES ? MSG_RING_LINES
                                                                        : message_lines;
    int n = message_ring.msg_shown_lines;
    return n < 0 ? 0 : n > limit ? limit : n;
}

int hud_frames_per_second(double frame_time_max)
{
    if (!(frame_time_max > 0.0))
        return 0;
    // Taken from the longest frame time, so it is the rate of the slowest frame and not an
    // average: 0.03 s gives 33.
    double rate = 1.0 / frame_time_max;
    return rate < 2147483647.0 ? (int)rate : 2147483647;
}

int hud_row_lap(int gates)
{
    const int first = track_world.track_timing.first_lap_length,
              n = track_world.track_timing.normal_lap_length;
    if (gates < first)
        return 0;
    // The first lap has its own gate count and later ones share another. With 8 and 10, 7 gates
    // give lap 0, 8 give 1 and 18 give 2.
    return n > 0 ? 1 + (gates - first) / n : 1;
}

int hud_position(int slot)
{
    for (int i = 0; i < standings_count; i++)
        if (standings[i].slot == slot)
            return i;
    // A slot not in the standings gets the place after the last. hud_gap_ticks and hud_lapping
    // refuse that index, so no gap or warning is made up for it.
    return standings_count;
}

float hud_title_alpha(float t)
{
    if (!(t < 3.0f))
        return 0.0f;
    // Full strength until 2 s, then a straight fade: 2.5 s gives 0.5, and from 3 s on nothing is
    // drawn.
    float a = 3.0f - t;
    return a > 1.0f ? 1.0f : a;
}

void hud_draw_arc_band(float a0, float a1, float inner, float outer, const float inner_colour[4],
                       const float outer_colour[4])
{
    // About 31 pieces to a half turn. The strip has n + 1 pieces and n + 2 pairs of points, so
    // even two equal angles leave no division by zero; a quarter turn gives n = 15 and 16 pieces.
    int n = (int)(fabsf(a1 - a0) * 31.0f / PI);
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < n + 2; i++) {
        float t = (float)i / (float)(n + 1);
        float angle = a0 + (a1 - a0) * t;
        // Angles start at straight up and grow clockwise, hence sine for x and cosine for y.
        float sn = sinf(angle), cs = cosf(angle);
        glColor4fv(inner_colour);
        glVertex3f(inner * sn, inner * cs, 0.0f);
        glColor4fv(outer_colour);
        glVertex3f(outer * sn, outer * cs, 0.0f);
    }
    glEnd();
}

void hud_draw_lean_gauge(BikeObject *bike)
{
    if (!bike || !track_world.active_terrain)
        return;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *pos = dBodyGetPosition(frame);
    float normal[3];
    terrain_triangle_normal(track_world.active_terrain, (float)pos[0], (float)pos[2], normal);
    dVector3 local;
    // The ground's normal is turned into the bike's own frame, so the angle is the lean against
    // the slope under the bike and not against the horizon. A bike square to a banked turn reads
    // about 0.
    dBodyVectorFromWorld(frame, normal[0], normal[1], normal[2], local);
    float a = atan2f((float)local[0], (float)local[1]);
    if (!hud_lean_is_shown(a))
        return;

    const float s = view_half_height;
    float c = hud_lean_is_red(a) ? 1.0f : 0.0f;
    // The colour is clear at the inner radius and a quarter opaque at the outer, which gives the
    // band its soft inner edge.
    const float in[4] = {c, 0.0f, 0.0f, 0.0f}, out[4] = {c, 0.0f, 0.0f, 0.25f};
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    glScalef(LEAN_SCALE * s, LEAN_SCALE * s, 1.0f);
    flat_colour(c, 0.0f, 0.0f, 0.25f);
    // A positive angle grows the band from the left horizontal, a negative one from the right, by
    // exactly the lean: 0.5 covers -PI/2 to 0.5 - PI/2.
    if (a >= 0.0f)
        hud_draw_arc_band(a - PI / 2.0f, -PI / 2.0f, 0.5f, 1.0f, in, out);
    else
        hud_draw_arc_band(PI / 2.0f, a + PI / 2.0f, 0.5f, 1.0f, in, out);
    glPopMatrix();
}

void hud_draw_race(int slot)
{
    begin_overlay();
    BikeObject *bike = race_slot_bike(slot);
    // An empty slot loses only the rider's own parts; the map and the title are drawn regardless.
    if (bike) {
        draw_tachometer(bike);
        int p = hud_position(slot);
        draw_pit_board(slot, bike, p);
        draw_lapping_warning(p);
        draw_remote_name(slot);
        if (setup_settings.lean_indicator.current == 1)
            hud_draw_lean_gauge(bike);
    }
    draw_minimap(slot);
    draw_race_title();
    end_overlay();
}

void hud_draw_text_overlay(int slot)
{
    begin_overlay();
    ui_begin_2d(50.0f);
    int table = draw_results(slot);
    // The table takes 19 units from an inset of 0.25, so the other lines move to the right of it.
    if (table)
        glTranslatef(19.5f, 0.0f, 0.0f);

    char text[160];
    if (draw_fps) {
        snprintf(text, sizeof text, "FPS - %d", hud_frames_per_second(main_loop.frame_time_max));
        grey_line(text);
    }
    if (draw_time) {
        int ticks = phys_race.tick - phys_race.start_tick;
        char time[32];
        // Before the start the difference is negative and the clock shows zero.
        hud_format_time_tenths(time, sizeof time, tick_seconds(ticks > 0 ? ticks : 0));
        snprintf(text, sizeof text, "Time - %s ", time);
        grey_line(text);
    }
    int ping = 0, offset = 0;
    // The callback comes last in the test, so it is asked only when the other conditions hold, and
    // its two values are used only when it reports success.
    if (draw_ping && race_net.online && race_net.server_slot < RACE_SLOTS && net.ping_ticks &&
        net.ping_ticks(&ping, &offset)) {
        snprintf(text, sizeof text, "Ping - %dms (%dms offset)",
                 (int)(tick_seconds(ping) * 1000.0f), (int)(tick_seconds(offset) * 1000.0f));
        grey_line(text);
    }
    if (draw_render_stats) {
        // These values, the names below and render_stats_max share one index, so a new statistic
        // has to go in at the same place in the two tables and raise HUD_RENDER_STATS.
        const int now[HUD_RENDER_STATS] = {
            track_world.active_terrain ? track_world.active_terrain->ground_polys : 0,
            model_triangles_drawn,
            scene_frame.billboards_drawn,
            0,  // decals are composed into the ground textures, not drawn apart
            gl_caps.gfx_texture_changes,
            gl_caps.gfx_shader_changes,
        };
        static const char *const names[HUD_RENDER_STATS] = {
            "Ground polygons", "Model polygons",  "Billboards",
            "Decals",          "Texture Changes", "Shader Changes",
        };
        for (int k = 0; k < HUD_RENDER_STATS; k++) {
            snprintf(text, sizeof text, "%s - %d max=%d", names[k], now[k], raise_max(k, now[k]));
            grey_line(text);
        }
    }
    const MessageRing &m = message_ring;
    // Counts down from the oldest line shown to 1, so the newest message is at the bottom.
    for (int j = hud_message_count(); j >= 1; j--)
        grey_line(m.msg_ring[hud_message_slot(m.msg_ring_next, j)]);
    ui_end_2d();
    end_overlay();

    // Starts a new measuring span for the frame times whether or not the rate was drawn. Without
    // it the longest frame of the run would hold the figure down for good.
    main_loop.frame_time_min = 1.0;
    main_loop.frame_time_max = 0.0;
}
