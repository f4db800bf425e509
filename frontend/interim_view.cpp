// The interim 3D frame: ground, track objects and rider markers seen from
// behind the viewed rider.

#include "frontend/interim_view.h"

#include <GL/gl.h>

#include <cmath>

#include "bike/bike.h"
#include "core/view_camera.h"
#include "frontend/main_loop.h"
#include "race/race.h"
#include "world/ground_tex.h"
#include "world/terrain.h"
#include "world/terrain_lod.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_projection.h"

// Eye position for VIEW_FREE, and for any view when no rider is given. It stays at the world
// origin until interim_place_free_camera is called.
static float free_camera[3];

void interim_place_free_camera(const float position[3])
{
    for (int k = 0; k < 3; k++)
        free_camera[k] = position[k];
}

// Scales v to unit length in place. A vector too short to have a direction becomes (0, 0, -1), so
// callers get a usable axis instead of a division by zero; the negated test sends NaN lengths
// there too.
static void normalise(float v[3])
{
    float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(l > 1e-6f)) {
        v[0] = 0.0f;
        v[1] = 0.0f;
        v[2] = -1.0f;
        return;
    }
    for (int k = 0; k < 3; k++)
        v[k] /= l;
}

// view_camera looking from eye at target with the world's up.
static void look_at(const float eye[3], const float target[3])
{
    float back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    normalise(back);
    // The zero y keeps the horizon level. Looking straight down, back is (0, 1, 0) and this
    // product is zero, so normalise gives right = (0, 0, -1) and up becomes (-1, 0, 0): still a
    // valid set of perpendicular axes.
    float right[3] = {back[2], 0.0f, -back[0]};   // up x back
    normalise(right);
    float up[3] = {back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                   back[0] * right[1] - back[1] * right[0]};
    ViewCamera &c = view_camera;
    for (int k = 0; k < 3; k++) {
        c.position[k] = eye[k];
        // The axes are the columns of a row-major matrix, so element 3 * k + 2 is component k of
        // the backward axis. load_camera_matrix and the terrain direction rely on this layout.
        c.rotation[3 * k + 0] = right[k];
        c.rotation[3 * k + 1] = up[k];
        c.rotation[3 * k + 2] = back[k];
    }
}

static void load_camera_matrix(void)
{
    const ViewCamera &c = view_camera;
    // The inverse of the camera's rotation and position, column major.
    float m[16] = {c.rotation[0], c.rotation[1], c.rotation[2], 0.0f,
                   c.rotation[3], c.rotation[4], c.rotation[5], 0.0f,
                   c.rotation[6], c.rotation[7], c.rotation[8], 0.0f,
                   0.0f,          0.0f,          0.0f,          1.0f};
    // OpenGL reads m by columns, so the row-major rotation arrives transposed, which for
    // perpendicular unit axes is its inverse. The translation comes second so that points are
    // moved by -position before they are rotated.
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m);
    glTranslatef(-c.position[0], -c.position[1], -c.position[2]);
}

static void draw_marker(const BikeObject *bike, int viewed)
{
    // The box ignores the bike's rotation: it spans 2.4 units in x and z, and runs from 1 below
    // the frame body's position to 2.5 above it.
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    float x = (float)p[0], y = (float)p[1], z = (float)p[2];
    const float s = 1.2f, h = 3.5f;
    if (viewed)
        glColor4f(1.0f, 0.55f, 0.1f, 1.0f);
    else
        glColor4f(0.15f, 0.35f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    const float corners[8][3] = {{-s, -1, -s}, {s, -1, -s}, {s, -1, s}, {-s, -1, s},
                                 {-s, h - 1, -s}, {s, h - 1, -s}, {s, h - 1, s}, {-s, h - 1, s}};
    static const int faces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 4, 5, 1},
                                    {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    for (const auto &f : faces)
        for (int i : f)
            glVertex3f(x + corners[i][0], y + corners[i][1], z + corners[i][2]);
    glEnd();
}

void interim_draw_view(int view, const BikeObject *viewed, int width, int height,
                       float fov_degrees)
{
    float eye[3], target[3];
    if (viewed && view != VIEW_FREE) {
        const dReal *p = dBodyGetPosition(viewed->bodies[BIKE_BODY_FRAME]);
        const dReal *r = dBodyGetRotation(viewed->bodies[BIKE_BODY_FRAME]);
        // Elements 2 and 10 are the x and z parts of the body's z axis in ODE's 3 x 4 row layout.
        // Dropping y keeps pitch out of the camera: an unrotated bike gives (0, 0, -1), so the
        // chase eye sits 16 units towards +z and the target 6 towards -z.
        float f[3] = {(float)-r[2], 0.0f, (float)-r[10]};   // the bike faces its -z
        normalise(f);
        float behind = view == VIEW_CHASE ? 16.0f : 9.0f;
        float above = view == VIEW_CHASE ? 7.0f : 4.5f;
        for (int k = 0; k < 3; k++) {
            eye[k] = (float)p[k] - f[k] * behind;
            target[k] = (float)p[k] + f[k] * 6.0f;
        }
        eye[1] += above;
        target[1] += 1.5f;
    } else {
        for (int k = 0; k < 3; k++)
            eye[k] = free_camera[k];
        if (viewed) {
            const dReal *p = dBodyGetPosition(viewed->bodies[BIKE_BODY_FRAME]);
            for (int k = 0; k < 3; k++)
                target[k] = (float)p[k];
        } else {
            target[0] = target[2] = 0.5f * active_terrain->extent;
            target[1] = 0.0f;
        }
    }
    // Never below the ground under the eye.
    if (active_terrain->grid_size > 0) {
        // Raising the eye has to come before look_at, so that the view direction is worked out
        // from the corrected height.
        float ground = track_ground_height(eye[0], eye[2]) + 1.5f;
        if (eye[1] < ground)
            eye[1] = ground;
    }
    look_at(eye, target);
    // The rider views move with the bike; the engine sound's Doppler shift
    // reads this.
    for (int k = 0; k < 3; k++)
        view_camera.velocity[k] = 0.0f;
    if (viewed && view != VIEW_FREE) {
        const dReal *v = dBodyGetLinearVel(viewed->bodies[BIKE_BODY_FRAME]);
        for (int k = 0; k < 3; k++)
            view_camera.velocity[k] = (float)v[k];
    }

    Terrain *t = active_terrain;
    for (int k = 0; k < 3; k++) {
        t->camera_pos[k] = eye[k];
        // The camera looks along its negative backward axis. Position and direction must be stored
        // before terrain_update_tiles, which is handed this terrain.
        t->camera_dir[k] = -view_camera.rotation[3 * k + 2];
    }
    terrain_update_tiles(t);
    gfx_set_projection(width, height, fov_degrees);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    load_camera_matrix();
    terrain_draw(t);
    // Loaded again before each group of draws, so none depends on the modelview matrix the
    // previous one left.
    load_camera_matrix();
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    track_draw_objects(eye);
    load_camera_matrix();
    // Markers have no texture coordinates, so texturing must be off for their plain colours to
    // show.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s])
            draw_marker(race_bikes[s], race_bikes[s] == viewed);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
