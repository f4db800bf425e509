// The 3D frame renderer.

#include "frontend/scene.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/phys_world.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/projection.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/texture.h"
#include "core/ui.h"
#include "core/util.h"
#include "core/view_camera.h"
#include "frontend/bikedraw.h"
#include "frontend/settings.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/standings.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/terrain_lod.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

// Fully opaque and nothing counted at the start. fade_alpha is lowered only around the drawing of
// one faded rider in scene_render and put back to 1 at once.
SceneFrame scene_frame = {1.0f, 0};

namespace {

// Null until set; mark then does nothing.
void (*pass_marker)(int pass);

void mark(int pass)
{
    if (pass_marker)
        pass_marker(pass);
}

Sprite *sprite_at(int i)
{
    return (Sprite *)util_array_at(&track_world.track_sprites, i);
}

// The array holds two halves of one entry per sprite: the first ends up with the sorted indices
// and a closing -1, the second is work space for the sort.
int *order_base(void)
{
    return (int *)track_world.track_sprite_order.data;
}

// A slot whose remote rider has sent nothing for a second or more.
bool silent(int q)
{
    return (float)(phys_race.tick - race_net.last_state_tick[q]) * TICK_SECONDS >= 1.0f;
}

// Does nothing when the texture stays the same. The callers ask again every frame, and restarting
// the animation each time would hold it at its beginning.
void switch_texture(Sprite *s, unsigned int texture)
{
    if (s->texture == texture)
        return;
    tex_anim_stop(s->texture);
    tex_anim_start(texture, phys_race.tick);
    s->texture = texture;
}

// Four sides and the top of a cube with half side 1, the corners of each face in the order of
// SKY_UV.
const float SKY_FACES[5][4][3] = {
    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
    {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
    {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
    {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
};
const float SKY_UV[4][2] = {
    {1.0f / 128, 1.0f / 128}, {1.0f / 128, 127.0f / 128}, {127.0f / 128, 127.0f / 128},
    {127.0f / 128, 1.0f / 128}};

void draw_sky(void)
{
    // The sky box has no face below the horizon: on the field the terrain
    // covers that part of the view, beyond its edges nothing does, and what
    // an earlier frame left in the buffer (another camera's picture: the
    // cockpit of the on-bike view under the chase camera's) would show
    // through. The frame starts from the fog colour, or the clear colour
    // on a track without fog.
    GLfloat clear[4];
    // The clear colour is read and put back, since the fog colour is wanted for this one clear
    // only.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    if (track_world.fog_density > 0.0f) {
        const float *f = track_world.fog_colour;
        glClearColor(f[0], f[1], f[2], clear[3]);
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    // The cube's corners lie sqrt(3) times its half side away: on a track
    // whose far plane is nearer than that they would be clipped, leaving
    // holes in the sky, so the cube shrinks to fit inside it.
    float scale = 2886.0f;
    // With a far plane of 1000 the half side is 1000 * 0.99 / 1.732, about 572. The full 2886 is
    // used from a far plane of about 5049 on.
    float fit = track_world.track_lighting.far_plane * 0.99f / sqrtf(3.0f);
    if (fit < scale)
        scale = fit;
    // The modelview holds only the camera's rotation at this point, so the cube is centred on the
    // camera and never comes nearer as it moves.
    glPushMatrix();
    glScalef(scale, scale, scale);
    glColor3f(1.0f, 1.0f, 1.0f);
    for (int f = 0; f < 5; f++) {
        glBindTexture(GL_TEXTURE_2D, track_world.sky_textures[f]);
        glBegin(GL_QUADS);
        for (int v = 0; v < 4; v++) {
            glTexCoord2fv(SKY_UV[v]);
            glVertex3fv(SKY_FACES[f][v]);
        }
        glEnd();
    }
    glPopMatrix();
}

void set_sun(void)
{
    track_lighting_set_gl_sun();
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
}

// Draws the sprites as upright quads turned to the camera, farthest first, so that blending layers
// them properly. scene_sort_sprites gives the order and scene_group_sprites then lowers the number
// of texture changes.
void draw_sprites(const float P[3], const float R[9])
{
    scene_frame.billboards_drawn = 0;
    // On 0 the order list may not have been written, so it must not be walked.
    if (scene_sort_sprites(P, R) == 0)
        return;
    // The camera's backward axis. H, computed from it below, is the horizontal unit vector to the
    // camera's right: looking along -z, b is (0, 0, 1) and H is (1, 0, 0). A camera pointing
    // straight up or down has no such direction, and the sprites are left out before the division
    // by h.
    float b[3] = {R[2], R[5], R[8]};
    float h = sqrtf(b[0] * b[0] + b[2] * b[2]);
    if (b[0] == 0.0f && b[2] == 0.0f)
        return;
    float H[3] = {b[2] / h, 0.0f, -b[0] / h};
    // A window of 1 reaches no following sprite, so grouping would change nothing.
    if (billboard_optimize_lookahead > 1)
        scene_group_sprites(P, H, billboard_optimize_lookahead);

    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Sprites are still tested against the depth of the solid scene but do not write their own, so
    // transparent parts of one cannot cut holes into those behind or beside it.
    glDepthMask(GL_FALSE);
    unsigned int current = 0;
    bool open = false;
    int drawn = 0;
    const int *order = order_base();
    for (int i = 0; order[i] != -1; i++) {
        const Sprite *s = sprite_at(order[i]);
        float half = s->size * s->aspect / 2.0f;
        float o[2] = {H[0] * half, H[2] * half};
        // A texture cannot be bound between glBegin and glEnd, so a change closes the running
        // batch. The first sprite always gets here, because the sort leaves out texture 0.
        if (s->texture != current) {
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, s->texture);
            gl_caps.gfx_texture_changes++;
            current = s->texture;
            glBegin(GL_QUADS);
            open = true;
        } else if (!open) {
            glBegin(GL_QUADS);
            open = true;
        }
        // The position is the middle of the bottom edge: the quad reaches half the width, size *
        // aspect / 2, to either side along H and rises by size.
        glColor4ub(s->r, s->g, s->b, s->a);
        glTexCoord2f(0.0f, 1.0f);
        glVertex3f(s->x - o[0], s->y, s->z - o[1]);
        glTexCoord2f(1.0f, 1.0f);
        glVertex3f(s->x + o[0], s->y, s->z + o[1]);
        glTexCoord2f(1.0f, 0.0f);
        glVertex3f(s->x + o[0], s->y + s->size, s->z + o[1]);
        glTexCoord2f(0.0f, 0.0f);
        glVertex3f(s->x - o[0], s->y + s->size, s->z - o[1]);
        drawn++;
    }
    scene_frame.billboards_drawn = drawn;
    if (open)
        glEnd();
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

// Draws the recorded lines as strips that fade with distance from the camera.
void draw_robot_lines(const float P[3])
{
    if (!track_world.track_timing.line_pool)
        return;
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    int slots = track_world.track_timing.first_lap_switch_points * LINE_SLOTS_PER_SEGMENT;
    for (int k = 0; k < slots; k++) {
        const LineSlot *line = &track_world.track_timing.line_pool[k];
        if (!line->points || line->point_count <= 0)
            continue;
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < line->point_count; i++) {
            const LineSample *s = &line->points[i];
            float d[3] = {s->x - P[0], s->y - P[1], s->z - P[2]};
            // The fade goes with the squared distance: 10 units away gives 1 - 0.1 = 0.9, 25 units
            // 0.375, and from about 30.6 units on the floor of 0.0625 keeps the line faintly
            // visible.
            float a = clampf(1.0f - (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * 0.001f, 0.0625f,
                             1.0f);
            glColor4f(1.0f, 1.0f, 1.0f, a);
            glVertex3f(s->x, s->y, s->z);
        }
        glEnd();
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

// Checks cross(Rt(M), Lt(B)) < 0 and cross(Rt(B), Lt(M)) < 0: the two
// sprites' horizontal extents overlap as seen from the camera.
void extents(const Sprite *q, const float P[3], const float H[3], float lt[2], float rt[2])
{
    float h = q->size * q->aspect / 2.0f;
    lt[0] = q->x - h * H[0] - P[0];
    lt[1] = q->z - h * H[2] - P[2];
    rt[0] = q->x + h * H[0] - P[0];
    rt[1] = q->z + h * H[2] - P[2];
}

float cross2(const float u[2], const float v[2])
{
    return u[0] * v[1] - u[1] * v[0];
}

// With the camera at the origin, H = (1, 0, 0) and both sprites at z = -10, spans of -1 to 1 and 0
// to 2 give -10 and -30, so they overlap. Against a span of 3 to 5 the first product is +20, so
// they do not. Edges that just touch give 0 and do not block.
bool blocks(const Sprite *m, const Sprite *b, const float P[3], const float H[3])
{
    float lm[2], rm[2], lb[2], rb[2];
    extents(m, P, H, lm, rm);
    extents(b, P, H, lb, rb);
    return cross2(rm, lb) < 0.0f && cross2(rb, lm) < 0.0f;
}

}  // namespace

void scene_set_pass_marker(void (*marker)(int pass))
{
    pass_marker = marker;
}

void scene_reset_counters(void)
{
    model_vertices_drawn = 0;
    model_triangles_drawn = 0;
    scene_frame.billboards_drawn = 0;
    gl_caps.gfx_texture_changes = 0;
    gl_caps.gfx_shader_changes = 0;
}

// ---------------------------------------------------------------- flaggers

void scene_update_flaggers(void)
{
    const TrackTiming *tt = &track_world.track_timing;
    int F = tt->first_lap_length, N = tt->normal_lap_length;
    // Without any gates in the lap sequence there is no progress to show.
    if (F + N == 0)
        return;
    int sprites = track_world.track_sprites.count;
    const TrackFlaggers *fl = &track_world.track_flaggers;

    if (fl->start_sprite >= 0 && fl->start_sprite < sprites) {
        Sprite *s = sprite_at(fl->start_sprite);
        float now = (float)phys_race.tick * TICK_SECONDS;
        // Rounded down to a whole second; all phases count from there, and the walk starts one
        // second later.
        float st = floorf((float)race_state.start_sequence_tick * TICK_SECONDS);
        float walk = fl->walk_seconds;
        float t;
        if (walk > 0.0f)
            t = clampf((now - (st + 1.0f)) / walk, 0.0f, 1.0f);
        else
            t = now >= st + 1.0f ? 1.0f : 0.0f;
        const FlaggerPoint *a = &fl->walk_from, *b = &fl->walk_to;
        s->x = a->x + t * (b->x - a->x);
        s->y = a->height_above_ground + t * (b->height_above_ground - a->height_above_ground);
        s->z = a->z + t * (b->z - a->z);
        // The two end points give heights above ground, so the terrain under the interpolated
        // position is added afterwards.
        s->y += terrain_height_at(track_world.active_terrain, s->x, s->z);
        // With a walk of 2 seconds the textures change 0.1, 0.4, 1.0 and 3.0 seconds after st.
        // With no walk time phase 3 is empty: the flagger jumps to the end point at 1.0 and goes
        // straight to the last texture.
        int k = now < st + 0.1f   ? 0
                : now < st + 0.4f ? 1
                : now < st + 1.0f ? 2
                : now < st + 1.0f + (walk > 0.0f ? walk : 0.0f) ? 3
                                                                : 4;
        switch_texture(s, fl->start_textures[k]);
    }

    if (fl->board_sprite >= 0 && fl->board_sprite < sprites) {
        Sprite *s = sprite_at(fl->board_sprite);
        int g = standings_count > 0 ? standings[0].gates : 0;
        int L = 0;
        // The lap shown on the board changes one gate before the leader completes it. With F = 10
        // and N = 8, 8 gates give 0, 9 gates give (10 - 10) / 8 + 1 = 1, and 17 gates give 2.
        if (g + 1 >= F)
            L = N > 0 ? (g + 1 - F) / N + 1 : 1;
        // Tested from the final lap down, so in a short race where the halfway lap is also one of
        // the last two, the later board wins.
        int k = L >= race_state.final_lap         ? 3
                : L == race_state.final_lap - 1 ? 2
                : L == race_state.halfway_lap   ? 1
                                                : 0;
        switch_texture(s, fl->board_textures[k]);
    }

    // The lights are rebuilt from nothing each frame, so a checkpoint goes dark as soon as no
    // fallen rider lights it.
    for (int c = 0; c < tt->checkpoint_count; c++)
        tt->checkpoints[c].lit = 0;
    for (int e = 0; e < standings_count; e++) {
        int q = standings[e].slot;
        if (q < 0 || q >= SCENE_SLOTS || !race_bikes[q])
            continue;
        // Online, a remote rider who has gone silent may have been left lying at the last known
        // state; such a rider lights nothing. The server's own slot is exempt.
        if (race_net.online && slot_kinds[q] == SLOT_EXTERNAL && q != race_net.server_slot &&
            silent(q))
            continue;
        if (!phys_bike_is_down(race_bikes[q]) || race_rider(race_bikes[q])->bike_finished)
            continue;
        int p = standings[e].gates;
        // Folds later laps onto the normal lap: with F = 10 and N = 8, gate 27 becomes 10 + 17 % 8
        // = 11. Without a normal lap the last gate of the first lap stands in.
        if (p >= F)
            p = N > 0 ? F + (p - F) % N : F - 1;
        if (p < 0 || p >= F + N)
            continue;
        int c = tt->lap_sequence[p];
        // Switch points carry the flag added to their number; it is taken off to get the
        // checkpoint index.
        if (c > 99999)
            c -= AI_SWITCH_POINT_FLAG;
        if (c >= 0 && c < tt->checkpoint_count)
            tt->checkpoints[c].lit = 1;
    }

    for (int i = 0; i < track_world.gate_flaggers.count; i++) {
        const GateFlagger *gf = (const GateFlagger *)util_array_at(&track_world.gate_flaggers, i);
        if (gf->sprite < 0 || gf->sprite >= sprites)
            continue;
        Sprite *s = sprite_at(gf->sprite);
        // Idle unless one of the flagger's checkpoints is lit. This has to follow the loop above
        // that lights them.
        s->texture = gf->idle_texture;
        for (int k = 0; k < GATE_FLAGGER_GATES; k++) {
            int c = gf->checkpoints[k];
            if (c >= 0 && c < tt->checkpoint_count && tt->checkpoints[c].lit)
                s->texture = gf->active_texture;
        }
    }
}

// ---------------------------------------------------------------- riders

// A rider whose bike does not meet the reference rider's fades as the
// reference rider comes near: gone within half the ghost fade distance.
static float ghost_fade(const BikeObject *reference, const BikeObject *rider)
{
    const dReal *a = dBodyGetPosition(phys_bike_get_frame_body(reference));
    const dReal *b = dBodyGetPosition(phys_bike_get_frame_body(rider));
    float d[3] = {(float)(a[0] - b[0]), (float)(a[1] - b[1]), (float)(a[2] - b[2])};
    float dist = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float G = (float)race_settings.ghost_fade_distance.value;
    return clampf((dist - G / 2) / (G - G / 2), 0.0f, 1.0f);
}

// A finished rider's bike meets no other bike: with either of the two
// finished, they pass through each other.
static bool pair_finished(const BikeObject *a, const BikeObject *b)
{
    return race_rider(a)->bike_finished || race_rider(b)->bike_finished;
}

// Fills, for every slot, the opacity, the drawing mode and whether there is a bike. The reference
// for fading is the first local bike offline, and the bike in the server's slot online. Empty
// slots keep fade 1, so callers must test has as well.
void scene_rider_fades(int viewed_slot, float fade[SCENE_SLOTS], int mode[SCENE_SLOTS],
                       int has[SCENE_SLOTS])
{
    int local = -1;
    for (int q = 0; q < SCENE_SLOTS; q++)
        if (slot_kinds[q] == SLOT_LOCAL && race_bikes[q]) {
            local = q;
            break;
        }
    int server = race_net.server_slot;
    bool server_bike = server >= 0 && server < SCENE_SLOTS && race_bikes[server];
    for (int q = 0; q < SCENE_SLOTS; q++) {
        fade[q] = 1.0f;
        // Only the viewed slot gets a mode other than 0: 1 when hide_rider is set, else 2.
        mode[q] = q == viewed_slot ? (graphics_settings.hide_rider.current == 1 ? 1 : 2) : 0;
        has[q] = race_bikes[q] != nullptr;
        if (!has[q])
            continue;
        if (!race_net.online) {
            if (local >= 0 && q != local &&
                (slot_kinds[q] == SLOT_EXTERNAL || pair_finished(race_bikes[local], race_bikes[q])))
                fade[q] = ghost_fade(race_bikes[local], race_bikes[q]);
        } else if (slot_kinds[q] == SLOT_EXTERNAL && server_bike) {
            // Hidden are silent riders and, as long as the server slot's rider is not overdue,
            // riders who are. The server's slot is never hidden for silence.
            bool hidden = (q != server && silent(q)) ||
                          (!race_rider_overdue(race_bikes[server]) &&
                           race_rider_overdue(race_bikes[q]));
            if (hidden)
                fade[q] = 0.0f;
            else if (q != server && pair_finished(race_bikes[server], race_bikes[q]))
                fade[q] = ghost_fade(race_bikes[server], race_bikes[q]);
        }
    }
}

// ---------------------------------------------------------------- sprites

int scene_sprite_key(const float p[3], const float b[3], float e)
{
    float k = floorf((p[0] * b[0] + p[1] * b[1] + p[2] * b[2] + e) * 1024.0f + 16777216.0f);
    // Beyond the int range (and NaN) the conversion is undefined.
    if (!(k < 2147483520.0f))
        return 2147483647;
    if (k < -2147483648.0f)
        return (int)-2147483647 - 1;
    return (int)k;
}

// Leaves the visible sprites' indices in the first half, farthest first, closed by -1, and returns
// their number. It returns 0 without writing anything when there are no sprites or the order array
// is too short for both halves.
int scene_sort_sprites(const float P[3], const float R[9])
{
    int n = track_world.track_sprites.count;
    if (n == 0 || track_world.track_sprite_order.count < 2 * n)
        return 0;
    float b[3] = {R[2], R[5], R[8]};
    int K = scene_sprite_key(P, b, 0.0f);
    int *first = order_base(), *second = first + n;
    int m = 0;
    for (int i = 0; i < n; i++) {
        Sprite *s = sprite_at(i);
        if (!s->texture || !s->a)
            continue;
        float pos[3] = {s->x, s->y, s->z};
        // The sprites of the roost pool, which come first in the array, count as nearer by their
        // width. They are drawn later than others at the same depth, and dropped once closer than
        // that to the camera plane.
        float e = i < ROOST_POOL_SIZE ? s->size * s->aspect : 0.0f;
        s->depth_key = scene_sprite_key(pos, b, e);
        // Only keys below the camera's lie in front of it.
        if (s->depth_key < K)
            first[m++] = i;
    }
    // Radix sort by the keys as unsigned numbers, a byte a pass, between
    // the two halves; four passes leave the result in the first half.
    int *from = first, *to = second;
    for (int shift = 0; shift < 32; shift += 8) {
        // Counts are entered one place up, so that after the running sum count[k] is the first
        // target position of byte value k; that is why there are 257.
        int count[257];
        memset(count, 0, sizeof count);
        for (int i = 0; i < m; i++) {
            unsigned int key = (unsigned int)sprite_at(from[i])->depth_key;
            count[((key >> shift) & 255) + 1]++;
        }
        for (int k = 0; k < 256; k++)
            count[k + 1] += count[k];
        // Read from the front, so equal bytes keep their order. Each pass relies on this to
        // preserve the work of the passes before it.
        for (int i = 0; i < m; i++) {
            unsigned int key = (unsigned int)sprite_at(from[i])->depth_key;
            to[count[(key >> shift) & 255]++] = from[i];
        }
        int *t = from;
        from = to;
        to = t;
    }
    first[m] = -1;
    return m;
}

// Cuts texture changes by moving a sprite up behind an earlier one with the same texture,
// searching at most W - 1 places ahead. A move draws it before the sprites in between, so it is
// made only if it overlaps none of them. With W = 3 and the textures A B A, the order becomes A A
// B unless B and the second A overlap.
void scene_group_sprites(const float P[3], const float H[3], int W)
{
    int *order = order_base();
    for (int i = 0; order[i] != -1; i++) {
        const Sprite *a = sprite_at(order[i]);
        int j = 1;
        for (; j < W; j++) {
            if (order[i + j] == -1) {
                // The end of the list counts as nothing found; it also keeps the search from
                // reading past the -1.
                j = W;
                break;
            }
            if (sprite_at(order[i + j])->texture == a->texture)
                break;
        }
        if (j >= W)
            continue;
        const Sprite *b = sprite_at(order[i + j]);
        bool blocked = false;
        for (int k = i + 1; k < i + j && !blocked; k++)
            blocked = blocks(sprite_at(order[k]), b, P, H);
        if (blocked)
            continue;
        int moved = order[i + j];
        // Shifts the j - 1 sprites in between back by one place, keeping their order. For a direct
        // neighbour, j = 1, nothing moves.
        memmove(order + i + 2, order + i + 1, (size_t)(j - 1) * sizeof(int));
        order[i + 1] = moved;
    }
}

// ---------------------------------------------------------------- the frame

void scene_render(const float P[3], const float R[9], float fov, int viewed_slot)
{
    mark(SCENE_PASS_SETUP);
    scene_reset_counters();
    // Before tex_animate, so that a texture switched on here is animated in the same frame.
    scene_update_flaggers();
    tex_animate(phys_race.tick);

    memcpy(view_camera.position, P, sizeof view_camera.position);
    memcpy(view_camera.rotation, R, sizeof view_camera.rotation);
    Terrain *t = track_world.active_terrain;
    for (int k = 0; k < 3; k++) {
        t->camera_pos[k] = P[k];
        // The view direction is the negative of the backward axis in the third column. Position
        // and direction are set before terrain_update_tiles, which works for this camera.
        t->camera_dir[k] = -R[3 * k + 2];
    }
    terrain_update_tiles(t);

    // Comes before the flare view is filled, which copies the half sizes of the projection.
    gfx_set_projection(window_width, window_height, fov);
    track_run.track_flare_view.half_width = view_half_width;
    track_run.track_flare_view.half_height = view_half_height;
    track_run.track_flare_view.width = window_width;
    track_run.track_flare_view.height = window_height;
    track_run.track_flare_view.enabled = detail_settings.lens_flare.current == 1;
    glLoadIdentity();
    // OpenGL reads the array column by column, so R goes in transposed. For a rotation that is the
    // inverse, which turns world directions into the camera's.
    GLfloat m[16] = {R[0], R[1], R[2], 0.0f, R[3], R[4], R[5], 0.0f,
                     R[6], R[7], R[8], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    glMultMatrixf(m);
    if (runtime_settings.shaders_on)
        shader_set_envmat(R);

    glEnable(GL_DEPTH_TEST);
    // The sky and the terrain are drawn without depth comparison, so the sky box's depth cannot
    // hide the terrain; GL_LEQUAL starts with the riders.
    glDepthFunc(GL_ALWAYS);
    if (!runtime_settings.fugly)
        draw_sky();
    else
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (track_world.fog_density > 0.0f)
        glEnable(GL_FOG);
    // Only after the sky, which must not move with the camera's position. The sun follows because
    // OpenGL transforms a light by the modelview in force when it is set.
    glTranslatef(-P[0], -P[1], -P[2]);
    set_sun();

    mark(SCENE_PASS_TERRAIN);
    terrain_draw(t);

    mark(SCENE_PASS_RIDERS);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, 0.75f);
    float fade[SCENE_SLOTS];
    int mode[SCENE_SLOTS], has[SCENE_SLOTS];
    scene_rider_fades(viewed_slot, fade, mode, has);
    // Solid riders are drawn here, with the other opaque things. Those with fade below 1 wait
    // until after the sprites, because blending needs the background already in the buffer.
    for (int q = 0; q < SCENE_SLOTS; q++)
        if (has[q] && fade[q] >= 1.0f)
            bikedraw_bike_and_rider(race_bikes[q], mode[q], P);

    mark(SCENE_PASS_OBJECTS);
    track_draw_objects(P);
    // Off before the sprites, whose soft edges of less than 0.75 alpha would otherwise be cut
    // away.
    glDisable(GL_ALPHA_TEST);

    mark(SCENE_PASS_SPRITES);
    if (track_world.track_sprites.count > 0)
        draw_sprites(P, R);

    mark(SCENE_PASS_FADED);
    for (int q = 0; q < SCENE_SLOTS; q++) {
        if (!has[q] || fade[q] >= 1.0f)
            continue;
        scene_frame.fade_alpha = fade[q];
        bikedraw_bike_and_rider(race_bikes[q], mode[q], P);
        scene_frame.fade_alpha = 1.0f;
    }
    if (runtime_settings.shaders_on)
        shader_use(SHADER_FIXED);
    if (runtime_settings.verbose == 2)
        draw_robot_lines(P);
    if (track_world.fog_density > 0.0f)
        glDisable(GL_FOG);

    mark(SCENE_PASS_FLARES);
    // The flares are drawn last, over everything: without the camera transform, which
    // track_draw_flares takes as arguments instead, and without depth comparison.
    glLoadIdentity();
    glDepthFunc(GL_ALWAYS);
    track_draw_flares(P, R);
    mark(SCENE_PASS_DONE);
}
