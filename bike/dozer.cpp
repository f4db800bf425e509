// The grading vehicle: nine bodies and eight wheel motors in the physics
// world, the blade's line against the height field, the earth it cuts,
// pushes and fills, and the tile repaint with fitted transitions.

#include "bike/dozer.h"

#include <math.h>
#include <stdlib.h>

#include "bike/collide.h"
#include "bike/phys_world.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/tiles.h"
#include "world/track_state.h"

// Drives a wheeled body through the ODE world and edits the terrain's height samples along a blade
// line derived from the chassis pose. The setters only store controls; motor speeds change when
// dozer_set_drive runs, and the blade moves when dozer_update_blade runs. dozer_grade_terrain
// first makes the wheel contacts, then visits the samples near the blade and cuts, fills or
// flattens them by mode. The height writes go through put_height, which also grows the
// DozerWritten rectangle, so that the final shading refresh covers earth which push_dirt carried
// away from the blade. Tile changes spread one ring outward to fit the neighbours' corners.
constexpr float DOZER_WIDTH = 10.0f;   // between wheel centres
constexpr float DOZER_LENGTH = 10.0f;
// Also the depth of the blade arm's root below the chassis centre, which puts the root at y 0 in
// the start pose.
constexpr float CHASSIS_Y = 2.0f;
constexpr float WHEEL_Y = 1.0f;
constexpr float ARM_LENGTH = 7.0f;
constexpr float BLADE_HALF_WIDTH = 6.0f;
constexpr float WHEEL_CONTACT_RADIUS = 1.0f;
constexpr dReal MOTOR_FMAX = 10000;
constexpr int FLATTEN_REACH = 10;      // samples each way: a 21 x 21 mean

// ---------------------------------------------------------------- bodies

static void wheel_start(int i, dReal position[3])
{
    int pair = i / 2;
    position[0] = (i & 1) ? DOZER_WIDTH / 2 : -DOZER_WIDTH / 2;
    position[1] = WHEEL_Y;
    // The cast keeps the division from truncating: pairs 0 to 3 stand at z -5, -1.67, 1.67 and 5.
    position[2] = ((dReal)pair / 3 - 0.5) * DOZER_LENGTH;
}

static void body_place(dBodyID body, dReal x, dReal y, dReal z)
{
    dMatrix3 identity;
    dRSetIdentity(identity);
    dBodySetPosition(body, x, y, z);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
}

// Poses and velocities are set together for all nine bodies, so the hinges see no error and no
// leftover motion pulls them apart.
static void place_all(Dozer *dozer)
{
    body_place(dozer->chassis, 0, CHASSIS_Y, 0);
    for (int i = 0; i < 8; i++) {
        dReal p[3];
        wheel_start(i, p);
        body_place(dozer->wheels[i], p[0], p[1], p[2]);
    }
}

static void controls_start(Dozer *dozer)
{
    dozer->steering = 0;
    dozer->blade_height = 0.5f;
    dozer->blade_target = 0.5f;
    dozer->blade_rate = 0;
    dozer->mode = DOZER_CUT_AND_PUSH;
}

Dozer *dozer_create(void)
{
    Dozer *dozer = (Dozer *)calloc(1, sizeof *dozer);
    if (!dozer)
        return nullptr;
    controls_start(dozer);
    dMass m;
    dozer->chassis = dBodyCreate(phys_world);
    dMassSetBoxTotal(&m, 7.8125, 10, 5, 10);
    dBodySetMass(dozer->chassis, &m);
    for (int i = 0; i < 8; i++) {
        dozer->wheels[i] = dBodyCreate(phys_world);
        dMassSetSphereTotal(&m, 1.25, 1.5);
        dBodySetMass(dozer->wheels[i], &m);
    }
    // The bodies must stand at their start before the hinges are made: ODE stores a hinge's anchor
    // and axis relative to the bodies' poses at the moment they are set.
    place_all(dozer);
    for (int i = 0; i < 8; i++) {
        dReal p[3];
        wheel_start(i, p);
        dJointID j = dJointCreateHinge(phys_world, nullptr);
        // The chassis is the hinge's first body. ODE measures the hinge's speed as the first body
        // relative to the second, so swapping the two would reverse the motors.
        dJointAttach(j, dozer->chassis, dozer->wheels[i]);
        dJointSetHingeAnchor(j, p[0], p[1], p[2]);
        dJointSetHingeAxis(j, 1, 0, 0);
        dozer->hinges[i] = j;
    }
    // Target speed 0 with the full motor force holds the wheels still until a drive is set.
    dozer_set_drive(dozer, 0);
    return dozer;
}

void dozer_destroy(Dozer *dozer)
{
    if (!dozer)
        return;
    for (int i = 0; i < 8; i++) {
        // The hinge goes before its bodies, since ODE does not destroy a joint along with a body
        // it is attached to.
        dJointDestroy(dozer->hinges[i]);
        dBodyDestroy(dozer->wheels[i]);
    }
    dBodyDestroy(dozer->chassis);
    free(dozer);
}

// The motors keep the speeds last given to them; the cleared steering reaches them with the next
// dozer_set_drive.
void dozer_reset(Dozer *dozer)
{
    place_all(dozer);
    controls_start(dozer);
}

// Shifts positions only. The same offset on all nine bodies keeps the hinges closed, and rotations
// and velocities carry on unchanged.
void dozer_translate(Dozer *dozer, float dx, float dy, float dz)
{
    for (int i = 0; i < 9; i++) {
        dBodyID b = i < 8 ? dozer->wheels[i] : dozer->chassis;
        const dReal *p = dBodyGetPosition(b);
        dBodySetPosition(b, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

dBodyID dozer_chassis_body(Dozer *dozer)
{
    return dozer->chassis;
}

void dozer_set_blade_target(Dozer *dozer, float target)
{
    dozer->blade_target = target;
}

void dozer_set_blade_rate(Dozer *dozer, float rate)
{
    dozer->blade_rate = rate;
}

void dozer_set_mode(Dozer *dozer, int mode)
{
    dozer->mode = mode;
}

void dozer_set_steer(Dozer *dozer, float steering)
{
    dozer->steering = steering;
}

// Steering is read here and nowhere else, so a new value needs another call to take effect. With v
// 5 and steering 2 the left wheels get 3 and the right ones 7.
void dozer_set_drive(Dozer *dozer, float v)
{
    for (int i = 0; i < 8; i++) {
        float speed = (i & 1) ? v + dozer->steering : v - dozer->steering;
        dJointSetHingeParam(dozer->hinges[i], dParamVel, speed);
        dJointSetHingeParam(dozer->hinges[i], dParamFMax, MOTOR_FMAX);
    }
}

void dozer_update_blade(Dozer *dozer)
{
    const dReal *v = dBodyGetLinearVel(dozer->chassis);
    float speed = (float)sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    float target = dozer->blade_target;
    // The step grows with the distance driven and takes its sign from the target. At 14 ft/s with
    // target 0.5 the height changes by 14 * 0.5 / 7 / 2 = 0.5 per second, so 0.25 reaches 0.5 in
    // half a second. A step that would pass the target ends on it.
    float s = speed * TICK_SECONDS * target / ARM_LENGTH;
    float c = dozer->blade_height + s / 2;
    if ((s >= 0 && c <= target) || (s < 0 && c >= target))
        dozer->blade_height = c;
    else
        dozer->blade_height = target;
    // The manual rate acts after the automatic step. Only this path clamps to -1..1; a target is
    // taken as it was given.
    if (dozer->blade_rate != 0) {
        float h = dozer->blade_height + dozer->blade_rate * TICK_SECONDS;
        dozer->blade_height = h < -1 ? -1 : h > 1 ? 1 : h;
    }
}

// ---------------------------------------------------------------- heights

// The samples written by one pass, for the shading refresh.
struct DozerWritten {
    int any;
    // Inclusive sample bounds, meaningful only once any is set; the first write sets all four.
    int i0, j0, i1, j1;
};

static int inside_grid(const Terrain *t, int i, int j)
{
    return i >= 0 && j >= 0 && i < t->grid_size && j < t->grid_size;
}

// A height write: inside the grid and while the edit lock is clear only.
static void put_height(Terrain *t, int i, int j, float h, DozerWritten *written)
{
    if (!inside_grid(t, i, j) || t->edit_lock)
        return;
    t->heights[(size_t)i + (size_t)t->grid_size * (size_t)j] = h;
    t->modified = 1;
    // highest and lowest only ever widen here. Cutting down the top sample leaves highest where it
    // was, so they bound the heights rather than match them exactly.
    if (h > t->highest)
        t->highest = h;
    if (h < t->lowest)
        t->lowest = h;
    if (written) {
        if (!written->any || i < written->i0)
            written->i0 = i;
        if (!written->any || i > written->i1)
            written->i1 = i;
        if (!written->any || j < written->j0)
            written->j0 = j;
        if (!written->any || j > written->j1)
            written->j1 = j;
        written->any = 1;
    }
}

static void push_dirt(Terrain *t, int i, int j, const float direction[3], float amount,
                      int skip_first, DozerWritten *written)
{
    // A NaN or positive infinite amount would never pass the test for coming to rest, and a
    // negative infinite one would pass it and be written as a height.
    if (!isfinite(amount) || !isfinite(direction[0]) || !isfinite(direction[2]))
        return;
    float c = t->cell_size;
    int s = t->grid_size;
    // Only the signs of the direction count, and a zero component walks toward the positive side.
    int di = direction[0] < 0 ? -1 : 1;
    int dj = direction[2] < 0 ? -1 : 1;
    // Every step moves one sample forward, so a walk that starts at most
    // one sample outside crosses the grid within 2 S steps.
    for (int step = 0; step < 4 * s + 8; step++) {
        // Past the grid's far side along either direction no sample inside
        // can be reached again: the rest is spent where it changes nothing.
        if ((di > 0 && i >= s) || (di < 0 && i < 0) || (dj > 0 && j >= s) || (dj < 0 && j < 0))
            return;
        float ex = terrain_sample(t, i + di, j);
        float ez = terrain_sample(t, i, j + dj);
        // The walk follows the lower of the two forward neighbours, with ties going along z. That
        // neighbour's height e also sets how high this sample may stand.
        float e = ez <= ex ? ez : ex;
        int ni = ez <= ex ? i : i + di;
        int nj = ez <= ex ? j + dj : j;
        if (!(step == 0 && skip_first)) {
            float g = terrain_sample(t, i, j);
            if ((g + amount - e) / c <= 0.5f) {
                put_height(t, i, j, g + amount, written);
                return;
            }
            // Fills to half a cell above the neighbour and carries the rest on; ground already
            // higher keeps its height and passes everything. On flat ground at 1 with cell size 2,
            // an amount of 3 raises the first sample to 2, the second to 2, and the last 1 comes
            // to rest on the third.
            float top = e + c / 2 > g ? e + c / 2 : g;
            put_height(t, i, j, top, written);
            amount -= top - g;
        }
        i = ni;
        j = nj;
    }
}

// Changes heights only: the written bounds are dropped, so the shading refresh and change_counter
// are left to the caller.
void dozer_push_dirt(Terrain *terrain, int i, int j, const float direction[3], float amount,
                     int skip_first)
{
    DozerWritten written = {};
    push_dirt(terrain, i, j, direction, amount, skip_first, &written);
}

// ---------------------------------------------------------------- tiles

void dozer_fit_tile(Terrain *terrain, int tx, int tz, int material, int mask)
{
    int side = 1 << terrain->size_exp;
    // Tiles off the map are ignored, which lets dozer_set_tile pass neighbours of an edge tile
    // without checking them.
    if (!terrain->tilemap || tx < 0 || tz < 0 || tx >= side || tz >= side)
        return;
    unsigned char *tile = &terrain->tilemap[tx + side * tz];
    int fit = terrain_fit_tile_corners(terrain, *tile, material, mask);
    if (fit >= 0)
        *tile = (unsigned char)fit;
}

void dozer_set_tile(Terrain *terrain, int tx, int tz, int type)
{
    int side = 1 << terrain->size_exp;
    if (!terrain->tilemap || tx < 0 || tz < 0 || tx >= side || tz >= side)
        return;
    unsigned char *tile = &terrain->tilemap[tx + side * tz];
    // Two samples per axis share a tile, so repeated calls for one tile are common and end here,
    // without fitting its neighbours again.
    if (*tile == type)
        return;
    *tile = (unsigned char)type;
    // The neighbours are fitted directly rather than through dozer_set_tile, so the change stops
    // after one ring.
    for (const TerrainTileNeighbour &n : terrain_tile_neighbours)
        dozer_fit_tile(terrain, tx + n.dx, tz + n.dz, type, n.mask);
}

// The tile that holds grid sample i along one axis; samples before the
// grid fall before the first tile.
static int tile_of_sample(int i)
{
    // Rounds down below zero as well: -1 and -2 give tile -1, -3 gives -2. A plain i / 2 would
    // turn -1 into 0 and repaint a tile on the map.
    return i >= 0 ? i / 2 : -((1 - i) / 2);
}

// ---------------------------------------------------------------- grading

static void wheel_contacts(Dozer *dozer, const Terrain *t)
{
    for (int i = 0; i < 8; i++) {
        dBodyID w = dozer->wheels[i];
        const dReal *p = dBodyGetPosition(w);
        const dReal *r = dBodyGetRotation(w);
        float centre[3] = {(float)p[0], (float)p[1], (float)p[2]};
        // The wheel's own x axis, reversed, in world space. It lies along the axle, so it does not
        // turn as the wheel spins.
        float across[3] = {(float)-r[0], (float)-r[4], (float)-r[8]};
        coll_sphere_terrain_contact_dir(t, centre, WHEEL_CONTACT_RADIUS, 1.0f, 0.25f, across, w);
    }
}

// Averages 441 samples around (i, j). Heights written earlier in the same pass are already
// included, so the result depends on the visiting order.
static float flatten_mean(const Terrain *t, int i, int j)
{
    double sum = 0;
    for (int b = j - FLATTEN_REACH; b <= j + FLATTEN_REACH; b++)
        for (int a = i - FLATTEN_REACH; a <= i + FLATTEN_REACH; a++)
            sum += terrain_sample(t, a, b);
    int n = 2 * FLATTEN_REACH + 1;
    return (float)(sum / (n * n));
}

void dozer_grade_terrain(Dozer *dozer)
{
    Terrain *t = track_world.active_terrain;
    if (!t || !t->heights)
        return;
    // Contacts come first, so the wheels rest on the ground as it was before this tick's grading,
    // and they are made even when the blade work below is skipped.
    wheel_contacts(dozer, t);

    // The blade line: from the arm's root ahead of the chassis and up or
    // down by the blade height, across the heading.
    const dReal *rot = dBodyGetRotation(dozer->chassis);
    float fx = (float)-rot[2], fz = (float)-rot[10];
    float flen = sqrtf(fx * fx + fz * fz);
    // A chassis pointing straight up or down has no heading to lay the blade across.
    if (!(flen > 0) || !isfinite(flen))
        return;
    fx /= flen;
    fz /= flen;
    float h = dozer->blade_height;
    // Makes (fx, h, fz) a unit vector, so the arm keeps its length at any angle. With h 0.5, k is
    // about 0.894 and the blade's middle lies 6.26 ft ahead of the root and 3.13 ft above it.
    float k = 1.0f / sqrtf(fx * fx + fz * fz + h * h);
    dVector3 root;
    dBodyGetRelPointPos(dozer->chassis, 0, -CHASSIS_Y, 0, root);
    float m[3] = {(float)root[0] + ARM_LENGTH * k * fx, (float)root[1] + ARM_LENGTH * k * h,
                  (float)root[2] + ARM_LENGTH * k * fz};
    // Both ends share the middle's height, so the blade line stays level even when the chassis
    // rolls.
    float e1[3] = {m[0] + BLADE_HALF_WIDTH * k * fz, m[1], m[2] - BLADE_HALF_WIDTH * k * fx};
    float e2[3] = {m[0] - BLADE_HALF_WIDTH * k * fz, m[1], m[2] + BLADE_HALF_WIDTH * k * fx};
    float r = t->tile_world_size;
    float c = t->cell_size;

    float xlo = fminf(e1[0], e2[0]) - r, xhi = fmaxf(e1[0], e2[0]) + r;
    float zlo = fminf(e1[2], e2[2]) - r, zhi = fmaxf(e1[2], e2[2]) + r;
    int i0 = terrain_floor_cells(xlo / c), i1 = terrain_ceil_cells(xhi / c);
    int j0 = terrain_floor_cells(zlo / c), j1 = terrain_ceil_cells(zhi / c);
    // A blade far off the field visits nothing: its reach is cut to a
    // sample past the grid on each side.
    int s = t->grid_size;
    i0 = i0 < -1 ? -1 : i0;
    j0 = j0 < -1 ? -1 : j0;
    i1 = i1 > s ? s : i1;
    j1 = j1 > s ? s : j1;

    float seg[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
    float seg2 = seg[0] * seg[0] + seg[1] * seg[1] + seg[2] * seg[2];
    int touched = 0;
    DozerWritten written = {};
    for (int j = j0; j <= j1; j++) {
        for (int i = i0; i <= i1; i++) {
            // Read afresh for each sample: earth pushed forward earlier in this pass may already
            // lie here and be moved again.
            float hij = terrain_sample(t, i, j);
            float p[3] = {(float)i * c, hij - r, (float)j * c};
            float u = seg2 > 0 ? ((p[0] - e1[0]) * seg[0] + (p[1] - e1[1]) * seg[1] +
                                  (p[2] - e1[2]) * seg[2]) / seg2
                               : 0.0f;
            u = u < 0 ? 0 : u > 1 ? 1 : u;
            float q[3] = {e1[0] + u * seg[0], e1[1] + u * seg[1], e1[2] + u * seg[2]};
            float dy = q[1] - p[1];
            float d2 = (q[0] - p[0]) * (q[0] - p[0]) + (q[2] - p[2]) * (q[2] - p[2]);
            int inside = inside_grid(t, i, j);
            switch (dozer->mode) {
            case DOZER_CUT_AND_PUSH:
            case DOZER_CUT: {
                if (!(r * r - d2 > 0))
                    break;
                // The cut is a round trough of radius r with its bottom on the blade line: the new
                // height is q[1] + r - sqrt(r * r - d2). With r 2, a sample 1.2 ft to the side
                // ends 0.4 ft above the line, and one on the line ends level with it. Ground
                // already below the trough gives no positive depth and stays.
                float depth = sqrtf(r * r - d2) - dy;
                if (!(depth > 0))
                    break;
                touched = 1;
                put_height(t, i, j, hij - depth, &written);
                dozer_set_tile(t, tile_of_sample(i), tile_of_sample(j), 0);
                // Earth is cut only inside the grid.
                if (dozer->mode == DOZER_CUT_AND_PUSH && inside) {
                    // Points from the blade line to the sample, so earth leaves on the side where
                    // it was cut. The cut sample is skipped as a resting place, or the earth would
                    // fill the hole again.
                    float away[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
                    push_dirt(t, i, j, away, depth, 1, &written);
                }
                break;
            }
            case DOZER_FILL: {
                if (!(d2 <= 0.25f))
                    break;
                // The earth needed to lift this sample to the blade line. push_dirt may leave only
                // part of it here and carry the rest on where the slope would be too steep.
                float v = q[1] - hij;
                if (!(v >= 0))
                    break;
                touched = 1;
                if (inside) {
                    float ahead[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
                    push_dirt(t, i, j, ahead, v, 0, &written);
                }
                dozer_set_tile(t, tile_of_sample(i), tile_of_sample(j), 0);
                break;
            }
            case DOZER_FLATTEN:
                if (!(d2 <= 0.25f))
                    break;
                touched = 1;
                // The blade only chooses which samples are flattened; its height does not enter
                // the mean, and the tiles keep their types.
                put_height(t, i, j, flatten_mean(t, i, j), &written);
                break;
            default:
                break;
            }
        }
    }
    if (!touched)
        return;
    // Pushed earth can come to rest beyond the visited rectangle.
    if (written.any) {
        i0 = i0 < written.i0 ? i0 : written.i0;
        j0 = j0 < written.j0 ? j0 : written.j0;
        i1 = i1 > written.i1 ? i1 : written.i1;
        j1 = j1 > written.j1 ? j1 : written.j1;
    }
    // The rectangle is refreshed once after the loop, when all heights are final, and the counter
    // rises once per pass however many samples changed.
    terrain_update_shading(t, i0, j0, i1, j1);
    t->change_counter++;
}
