// Track lighting, sky textures, fog and lens flares.
#include "world/lighting.h"

#include <GL/gl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/files.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "world/track_state.h"

// Reads a track's lighting description into the shared track_world state and later feeds that
// state to OpenGL as fog, sun light and lens flares. Loading starts from defaults, hands each key
// and value to track_lighting_apply, then limits the numbers, sets the clip planes and fills in
// missing sky textures. Flares are assembled over several lines in one static Flare before they
// join track_flares. When drawing, each flare's visibility is first measured from the rendered
// colour and depth pixels, so the scene must already be in the frame buffer, and the visible ones
// are then added on top.
const Lighting lighting_defaults = {
    .sun_vector = {1.0f, 1.0f, 1.0f},
    .sun_colour = {1.0f, 1.0f, 1.0f},
    .ambient = {0.5f, 0.5f, 0.5f},
    .global_ambient = {0.2f, 0.2f, 0.2f},
    .near_plane = 0.25f,
    .far_plane = 5000.0f,
    .dynamic_lighting = 0,
};

// Index k names the same side here, in sky_default_names and in track_world.sky_textures, so the
// three must keep one order.
static const char *const sky_keys[SKY_SIDES] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
static const char *const sky_default_names[SKY_SIDES] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm",
                                                         "@sky-w.ppm", "@sky-u.ppm"};

// Twice NEAR_MAX is 1.75, far below FAR_MAX, so the far limit can never undo the minimum gap
// between the planes.
static const float NEAR_MIN = 1.0f / 1024.0f;
static const float NEAR_MAX = 0.875f;
static const float FAR_MAX = 1048576.0f;

// The flare the "flare_element" lines are adding to.
static Flare flare_building;

// A texture the lighting file names; 0 for a name that would leave the data
// folders (with a message).
static unsigned int lighting_texture(const char *name)
{
    if (!fs_asset_name_ok(name)) {
        msg_print("Warning: lighting names a texture outside the data folders: '%.900s'", name);
        return 0;
    }
    return tex_load(name);
}

// is_direction is only a starting value, as complete_flare sets it again from the key that ends
// the flare.
static void flare_reset(Flare *f)
{
    memset(f, 0, sizeof *f);
    f->is_direction = 1;
    for (int k = 0; k < FLARE_MAX_ELEMENTS; k++) {
        f->elements[k].colour[0] = f->elements[k].colour[1] = f->elements[k].colour[2] = 1.0f;
        f->elements[k].size = 1.0f;
    }
}

void track_lighting_reset(void)
{
    track_world.track_lighting = lighting_defaults;
    gfx_set_clip_planes(track_world.track_lighting.near_plane,
                        track_world.track_lighting.far_plane);
}

void track_flares_free(void)
{
    util_array_free(&track_world.track_flares);
}

// Brings values from a text file into a range the projection can use, and makes sun_vector unit
// length. It must run after the last key is applied, because track_lighting_apply stores the
// numbers unchecked.
void track_lighting_limit(Lighting *l)
{
    // Written as a negated comparison so that NaN, which fails every comparison, is replaced by
    // the minimum too. The far plane test below does the same: near 0.25 with far 0.3 or NaN gives
    // far 0.5.
    if (!(l->near_plane >= NEAR_MIN))
        l->near_plane = NEAR_MIN;
    if (l->near_plane > NEAR_MAX)
        l->near_plane = NEAR_MAX;
    // The frustum needs depth: a far plane at the near plane (or closer)
    // divides by zero in the projection and the flares' depth test.
    if (!(l->far_plane >= 2.0f * l->near_plane))
        l->far_plane = 2.0f * l->near_plane;
    if (l->far_plane > FAR_MAX)
        l->far_plane = FAR_MAX;
    float *s = l->sun_vector;
    float len = sqrtf(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // A zero vector has no direction, and NaN or a length that overflows to infinity would spoil
    // the division, so these take the default direction. Its length is then measured afresh,
    // giving about 0.577 for each component.
    if (!(len > 0.0f) || !isfinite(len)) {
        memcpy(s, lighting_defaults.sun_vector, sizeof l->sun_vector);
        len = sqrtf(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    }
    s[0] /= len;
    s[1] /= len;
    s[2] /= len;
}

static void read_vector(const char *value, float out[3])
{
    // Parsed into a temporary so that a line with fewer than three numbers, such as "[ 1 2 ]",
    // leaves the old vector whole.
    float v[3];
    if (sscanf(value, " [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
        memcpy(out, v, sizeof v);
}

// Ends the flare that the preceding flare_element lines built up. If the position cannot be read,
// the collected elements stay and go to the next flare line that parses.
static void complete_flare(const char *value, int is_direction)
{
    float v[3];
    if (sscanf(value, " [ %f %f %f ]", &v[0], &v[1], &v[2]) != 3)
        return;
    memcpy(flare_building.position, v, sizeof v);
    flare_building.is_direction = is_direction;
    // The array has no storage before the first load or after track_flares_free, so it is set up
    // here when this is called outside track_read_lighting.
    if (!track_world.track_flares.data)
        util_array_init(&track_world.track_flares, (int)sizeof(Flare));
    // The array holds Flare values, so flare_building can be cleared and reused for the next flare
    // right after the append.
    util_array_append(&track_world.track_flares, &flare_building);
    flare_reset(&flare_building);
}

// Returns 0 only for an unknown key. A known key with a malformed value still returns 1 and keeps
// the earlier setting, so one bad number does not end the reading of the file.
int track_lighting_apply(const char *key, const char *value)
{
    Lighting *l = &track_world.track_lighting;
    if (strcmp(key, "sun_vector") == 0) {
        read_vector(value, l->sun_vector);
    } else if (strcmp(key, "sun_color") == 0) {
        read_vector(value, l->sun_colour);
    } else if (strcmp(key, "ambient") == 0) {
        read_vector(value, l->ambient);
    } else if (strcmp(key, "global_ambient") == 0) {
        read_vector(value, l->global_ambient);
    } else if (strcmp(key, "flare_element") == 0) {
        FlareElement e;
        char name[1024];
        // Fills a local element, so a short line changes nothing in flare_building. The name stops
        // at the first white space, unlike the sky keys, which take the whole rest of the line.
        if (sscanf(value, " [ %f %f ] [ %f %f %f ] %f %1023s", &e.factor_a, &e.factor_b,
                   &e.colour[0], &e.colour[1], &e.colour[2], &e.size, name) < 7)
            return 1;
        // Checked before the texture is loaded, so elements beyond the limit are dropped without
        // loading anything.
        if (flare_building.element_count >= FLARE_MAX_ELEMENTS)
            return 1;
        e.texture = lighting_texture(name);
        flare_building.elements[flare_building.element_count++] = e;
    } else if (strcmp(key, "flare_point") == 0) {
        complete_flare(value, 0);
    } else if (strcmp(key, "flare_vector") == 0) {
        complete_flare(value, 1);
    } else if (strcmp(key, "fog") == 0) {
        float c[3], d;
        if (sscanf(value, " [ %f %f %f ] %f", &c[0], &c[1], &c[2], &d) == 4) {
            memcpy(track_world.fog_colour, c, sizeof c);
            track_world.fog_density = d;
        }
    } else if (strcmp(key, "dynamic_lighting") == 0) {
        int v;
        if (sscanf(value, "%d", &v) == 1)
            l->dynamic_lighting = v > 0;
    } else if (strcmp(key, "near_plane") == 0) {
        float v;
        if (sscanf(value, "%f", &v) == 1)
            l->near_plane = v;
    } else if (strcmp(key, "far_plane") == 0) {
        float v;
        if (sscanf(value, "%f", &v) == 1)
            l->far_plane = v;
    } else {
        for (int k = 0; k < SKY_SIDES; k++) {
            if (strcmp(key, sky_keys[k]) == 0) {
                track_world.sky_textures[k] = lighting_texture(value);
                return 1;
            }
        }
        if (strcmp(key, "sky_env") == 0) {
            track_world.sky_env_texture = lighting_texture(value);
            return 1;
        }
        return 0;
    }
    return 1;
}

// Replaces the previous track's lighting completely before opening the file, so nothing set by an
// earlier track's keys carries over into the new sky, flares or planes.
void track_read_lighting(const char *name)
{
    util_array_free(&track_world.track_flares);
    util_array_init(&track_world.track_flares, (int)sizeof(Flare));
    track_world.track_lighting = lighting_defaults;
    memset(track_world.sky_textures, 0, sizeof track_world.sky_textures);
    track_world.sky_env_texture = 0;
    // Density 0 makes the GL_EXP fog factor 1 at any distance, so a track without a fog line shows
    // no fog whatever fog_colour still holds.
    track_world.fog_density = 0.0f;
    // Drops elements left by an earlier file that ended without a flare_point or flare_vector
    // line.
    flare_reset(&flare_building);

    Stream *s = fs_open(name, "rb");
    if (!s)
        return;
    fs_limit(s, FS_TEXT_MAX_BYTES);  // a small text file, even when compressed
    char line[1024];
    while (fs_gets(s, line, (int)sizeof line)) {
        // A line end of either kind goes, so that files saved with CR LF
        // read the same.
        char *p = util_trim_line(line);
        if (!*p)
            continue;
        // Splits the line in place: "near_plane  0.5" becomes the key "near_plane" and the value
        // "0.5". A key standing alone gets an empty value.
        char *key = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (*p)
            *p++ = 0;
        while (*p == ' ' || *p == '\t')
            p++;
        if (!track_lighting_apply(key, p)) {
            msg_print("Error reading lighting: Unknown identifier '%.950s'\n", key);
            break;
        }
    }
    fs_close(s);

    track_lighting_limit(&track_world.track_lighting);
    gfx_set_clip_planes(track_world.track_lighting.near_plane,
                        track_world.track_lighting.far_plane);
    // Runs after the whole file is read, so a default is loaded just for the sides that still have
    // no texture, including those whose name was refused.
    for (int k = 0; k < SKY_SIDES; k++)
        if (!track_world.sky_textures[k])
            track_world.sky_textures[k] = tex_load(sky_default_names[k]);
    if (!track_world.sky_env_texture)
        track_world.sky_env_texture = tex_load("@sky-env.ppm");
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, track_world.fog_density);
    glFogfv(GL_FOG_COLOR, track_world.fog_colour);
}

// ---------------------------------------------------------------- flares

// How far a flare has faded at the screen edge along one axis.
static float edge_fade(float s, float half, float m)
{
    // Falls linearly from 1 at distance m inside the edge to 0 at the edge. With half 1 and m
    // 1/32, s = 0.984375 gives 0.5.
    float f = 1.0f;
    if (s < -half + m)
        f = (s + half) / m;
    else if (s > half - m)
        f = (half - s) / m;
    return clamp01(f);
}

void track_lighting_set_gl_sun(void)
{
    const Lighting *l = &track_world.track_lighting;
    glEnable(GL_LIGHT0);
    float global[4] = {l->global_ambient[0], l->global_ambient[1], l->global_ambient[2], 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    // The fourth component 0 makes this a directional light. OpenGL transforms the position by the
    // modelview matrix current at this call, so the camera's view must be loaded first if
    // sun_vector is to stay in world axes.
    float pos[4] = {l->sun_vector[0], l->sun_vector[1], l->sun_vector[2], 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    float ambient[4] = {l->ambient[0], l->ambient[1], l->ambient[2], 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    float sun[4] = {l->sun_colour[0], l->sun_colour[1], l->sun_colour[2], 1.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
}

// Sets the visibility and screen position of each flare by projecting it and reading one pixel of
// colour and depth there. It needs the finished scene in the read buffer and a current GL context.
void track_flares_measure(const float position[3], const float rotation[9])
{
    const FlareView *view = &track_run.track_flare_view;
    float w = view->half_width, h = view->half_height;
    float n = track_world.track_lighting.near_plane, f = track_world.track_lighting.far_plane;
    for (int i = 0; i < track_world.track_flares.count; i++) {
        Flare *fl = (Flare *)util_array_at(&track_world.track_flares, i);
        // Hidden until every test below has passed, so each early continue leaves the flare
        // undrawn.
        fl->visibility = 0.0f;
        float d[3];
        // A direction flare is infinitely far away, so the camera's position does not shift it.
        for (int k = 0; k < 3; k++)
            d[k] = fl->is_direction ? fl->position[k] : fl->position[k] - position[k];
        float v[3];
        // Multiplies by the transpose of rotation, which for a pure rotation is its inverse and
        // takes world axes to camera axes. The camera looks along negative z.
        for (int k = 0; k < 3; k++)
            v[k] = d[0] * rotation[k] + d[1] * rotation[3 + k] + d[2] * rotation[6 + k];
        // The first test drops points behind or level with the camera, and NaN, before the
        // division by v[2]. The others drop points outside the view, whose half sizes are measured
        // at distance 1.
        if (!(v[2] < 0.0f) || fabsf(v[0]) > -v[2] * w || fabsf(v[1]) > -v[2] * h)
            continue;
        float sx = -v[0] / v[2], sy = -v[1] / v[2];
        fl->screen_x = sx;
        fl->screen_y = sy;
        // Maps -w..w to 0..width: in a view 640 wide, sx = 0 gives pixel 320. A flare exactly on
        // the right edge gives 640, which the range check below rejects.
        int px = (int)(clamp01((sx + w) / (2.0f * w)) * (float)view->width);
        int py = (int)(clamp01((sy + h) / (2.0f * h)) * (float)view->height);
        if (px < 0 || px >= view->width || py < 0 || py >= view->height)
            continue;
        unsigned char rgb[4] = {0, 0, 0, 0};  // room for any row alignment
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        // Only a bright pixel can be the sky around the sun.
        if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223)
            continue;
        float depth = 0.0f;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        // Turns the nonlinear depth value back into a linear fraction, 0 at the near plane and 1
        // at the far plane. With planes 0.25 and 5000, depth 0.9999 is about 1667 units away, or
        // 0.333.
        float z = (n * f / (f - depth * (f - n)) - n) / (f - n);
        // A direction flare needs whatever is at its pixel to lie at least 0.4 of the range away.
        // A point flare needs it to be no nearer than the flare itself: 1000 units ahead asks for
        // about 0.2.
        float need = fl->is_direction ? 0.4f : clamp01((-v[2] - 0.25f) * 0.00020001f);
        if (!(z >= need))
            continue;
        float m = (w < h ? w : h) / 32.0f;
        float hf = edge_fade(sx, w, m), vf = edge_fade(sy, h, m);
        // The smaller fade wins, so a flare near a corner goes by its closest edge.
        fl->visibility = hf < vf ? hf : vf;
    }
}

void track_draw_flares(const float position[3], const float rotation[9])
{
    if (!track_world.track_flares.data || track_world.track_flares.count == 0 ||
        !track_run.track_flare_view.enabled)
        return;
    // All flares are measured before the first is drawn, so the bright quads cannot affect another
    // flare's pixel test.
    track_flares_measure(position, rotation);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glEnable(GL_BLEND);
    // Additive blending: flares only brighten the picture, and overlapping elements add up.
    // Visibility therefore scales the colour, while alpha stays 1.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int i = 0; i < track_world.track_flares.count; i++) {
        const Flare *fl = (const Flare *)util_array_at(&track_world.track_flares, i);
        if (!(fl->visibility > 0.0f))
            continue;
        float sx = fl->screen_x, sy = fl->screen_y;
        for (int k = 0; k < fl->element_count; k++) {
            const FlareElement *e = &fl->elements[k];
            // Places the element relative to the screen centre: factor_b moves it along the line
            // through the flare, factor_a at right angles to it. With a = 0 and b = -1, a flare at
            // (0.5, 0.2) puts the element opposite, at (-0.5, -0.2).
            float cx = e->factor_b * sx + e->factor_a * sy;
            float cy = e->factor_b * sy - e->factor_a * sx;
            float s = e->size;
            glBindTexture(GL_TEXTURE_2D, e->texture);
            glColor4f(fl->visibility * e->colour[0], fl->visibility * e->colour[1],
                      fl->visibility * e->colour[2], 1.0f);
            glBegin(GL_QUADS);
            glTexCoord2f(0.0f, 1.0f);
            // Vertices lie at z = -1, the distance at which screen_x and screen_y were computed,
            // so the modelview matrix must be the identity here for them to land on the flare.
            glVertex3f(cx - s, cy + s, -1.0f);
            glTexCoord2f(0.0f, 0.0f);
            glVertex3f(cx - s, cy - s, -1.0f);
            glTexCoord2f(1.0f, 0.0f);
            glVertex3f(cx + s, cy - s, -1.0f);
            glTexCoord2f(1.0f, 1.0f);
            glVertex3f(cx + s, cy + s, -1.0f);
            glEnd();
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopAttrib();
}
