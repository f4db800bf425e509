// The editor's object tools: picking, moving and turning timing gates,
// statues and decals by their centres and handles, the robot switch points
// of the lap sequence, billboard painting at a spacing, statue duplication
// and interpolation, tile-map painting with corner transitions, and decal
// trails and erasing.

#include "editor/edit_objects.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/shape.h"
#include "core/util.h"
#include "core/vec3.h"
#include "editor/edit.h"
#include "world/decals.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/tiles.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

// Squared distance on the ground plane, height ignored. It saves a square root, so callers compare
// it with a squared limit: offsets of 3 and 4 give 25, tested against r * r.
float dist2(float ax, float az, float bx, float bz)
{
    float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz;
}

// The rim counts as a hit, because the comparison includes equality.
int within(float ax, float az, float bx, float bz, float r)
{
    return dist2(ax, az, bx, bz) <= r * r;
}

Terrain *terrain(void)
{
    return edit_state.terrain;
}

// Having no terrain counts as locked, so the gate drag and the statue tools that test this do
// nothing until a terrain is there.
int locked(void)
{
    return !terrain() || terrain()->edit_lock;
}

void set_modified(void)
{
    if (terrain())
        terrain()->modified = 1;
}

// ------------------------------------------------------------ timing gates

void gate_handle(const Checkpoint *c, float *hx, float *hz)
{
    // The stored normal need not have length 1: edit_gate_drag saves the raw offset from centre to
    // cursor. Dividing by the length puts the handle exactly one radius from the centre.
    float len = sqrtf(c->nx * c->nx + c->nz * c->nz);
    *hx = c->x;
    *hz = c->z;
    // A gate without a direction keeps its handle on its centre, which also avoids dividing by
    // zero.
    if (len > 0.0f) {
        *hx += c->radius * c->nx / len;
        *hz += c->radius * c->nz / len;
    }
}

// The lap sequence holds the first lap followed directly by the normal lap, so the sum is the
// length of the whole array.
int lap_entries(void)
{
    return track_world.track_timing.first_lap_length + track_world.track_timing.normal_lap_length;
}

// Whether the lap of entries [first, first + count) holds a switch point.
int lap_has_switch(int first, int count)
{
    // A switch point is stored as the plain gate index; an entry that is not one has
    // AI_SWITCH_POINT_FLAG added. A value below the constant is therefore the switch point, not
    // the other way round.
    for (int i = first; i < first + count; i++)
        if (track_world.track_timing.lap_sequence[i] < AI_SWITCH_POINT_FLAG)
            return 1;
    return 0;
}

// The selection may be -1 or may outlast the gates it referred to, so gate tools test it here
// before indexing.
int valid_gate(void)
{
    int g = edit_state.selected_gate;
    return track_world.track_timing.checkpoints && g >= 0 &&
           g < track_world.track_timing.checkpoint_count;
}

// ------------------------------------------------------------ billboards

Sprite *sprite_at(int i)
{
    return (Sprite *)util_array_at(&track_world.track_sprites, i);
}

int valid_sprite(int i)
{
    return i >= 0 && i < track_world.track_sprites.count;
}

// Sprite indices in search order: from the one after the selected
// billboard, wrapping, each once.
int search_index(int step)
{
    // Callers loop while step is below the sprite count, so n is at least 1 here and the modulo
    // never divides by zero.
    int n = track_world.track_sprites.count;
    int s = edit_state.selected_billboard;
    // Without a selection the search behaves as if sprite 0 were selected and begins at sprite 1,
    // or at 0 when it is the only one.
    if (s < 0)
        s = 0;
    if (s >= n)
        s = n - 1;
    // With 5 sprites and 3 selected, steps 0 to 4 give 4, 0, 1, 2, 3, so the selected sprite
    // itself comes last.
    return (s + 1 + step) % n;
}

// Returns the first hit in search order, not the nearest. As the order starts after the selection,
// repeated clicks on overlapping sprites step through them in turn.
int find_sprite_near(float x, float z, float r)
{
    for (int step = 0; step < track_world.track_sprites.count; step++) {
        int i = search_index(step);
        const Sprite *s = sprite_at(i);
        if (within(s->x, s->z, x, z, r))
            return i;
    }
    return -1;
}

// A copy of the selected billboard at (x, z); it becomes the last placed.
void add_billboard(float x, float z)
{
    int sel = edit_state.selected_billboard;
    if (!valid_sprite(sel))
        return;
    // Copied by value, so the source's fields stay usable whatever the append below does to the
    // array's storage.
    Sprite from = *sprite_at(sel);
    // Dirt slots and other sprites without a texture make nothing visible.
    if (!from.texture_name)
        return;
    int before = track_world.track_sprites.count;
    int i = track_add_sprite(x, from.height_above_ground, z, from.size, from.aspect,
                             from.texture_name);
    // An unchanged count means that no sprite was added, so the returned index is not used.
    if (track_world.track_sprites.count == before)
        return;
    Sprite *s = sprite_at(i);
    // The colour is not among the arguments of track_add_sprite and has to be carried over
    // afterwards.
    s->r = from.r;
    s->g = from.g;
    s->b = from.b;
    // The selection stays on the source; edit_billboard_drag measures its spacing from this newest
    // copy instead.
    edit_state.last_billboard = i;
}

// ------------------------------------------------------------ statues

TrackObject *object_at(int i)
{
    return (TrackObject *)util_array_at(&track_world.track_objects, i);
}

int valid_object(int i)
{
    return i >= 0 && i < track_world.track_objects.count;
}

void object_handle(const TrackObject *o, float pick, float *hx, float *hz)
{
    *hx = o->x - 4.0f * pick * sinf(o->angle);
    *hz = o->z - 4.0f * pick * cosf(o->angle);
}

int same_name(const char *a, const char *b)
{
    // Two missing names match each other, but a missing name never matches a present one; strcmp
    // is not reached with a null.
    if (!a || !b)
        return a == b;
    return strcmp(a, b) == 0;
}

// ------------------------------------------------------------ decals

int has_decals(void)
{
    // Tests the storage, not the count: an array with storage but no decals passes, and
    // valid_decal then rejects each index.
    return terrain() && terrain()->decals.data;
}

TerrainDecal *decal_at(int i)
{
    return (TerrainDecal *)util_array_at(&terrain()->decals, i);
}

int valid_decal(int i)
{
    return has_decals() && i >= 0 && i < terrain()->decals.count;
}

void decal_handle(const TerrainDecal *d, float pick, float *hx, float *hz)
{
    *hx = d->x - 4.0f * pick * sinf(d->angle);
    *hz = d->z - 4.0f * pick * cosf(d->angle);
}

// The sine and cosine are stored beside the angle, so the three must change together. Set a
// decal's angle through here, not directly.
void set_decal_angle(TerrainDecal *d, float angle)
{
    d->angle = angle;
    d->sin_angle = sinf(angle);
    d->cos_angle = cosf(angle);
}

float decal_spacing(void)
{
    return (float)edit_controls.decal_spacing.value;
}

// The selected decal's back point (Flow2).
void decal_back(const TerrainDecal *d, float *bx, float *bz)
{
    // Half a spacing behind the centre, where (sin, cos) of the angle is forward. Size 4 at
    // spacing 1 gives 2, so a decal at the origin with angle 0 has its back point at z = -2.
    float half = d->size * decal_spacing() / 2.0f;
    *bx = d->x - sinf(d->angle) * half;
    *bz = d->z - cosf(d->angle) * half;
}

}  // namespace

// ---------------------------------------------------------------- gates

void edit_gate_press(float x, float z, float pick)
{
    EditState &e = edit_state;
    float r = pick / 2.0f;
    // Each gate is tested by centre, then by handle, before the next gate, so the handle of an
    // earlier gate wins over the centre of a later one. The result in drag tells edit_gate_drag
    // what to do: 1 moves the gate, 2 turns and resizes it.
    for (int i = 0;
         i < track_world.track_timing.checkpoint_count && track_world.track_timing.checkpoints;
         i++) {
        const Checkpoint *c = &track_world.track_timing.checkpoints[i];
        float hx, hz;
        gate_handle(c, &hx, &hz);
        if (within(c->x, c->z, x, z, r)) {
            e.selected_gate = i;
            e.drag = 1;
            return;
        }
        if (within(hx, hz, x, z, r)) {
            e.selected_gate = i;
            e.drag = 2;
            return;
        }
    }
    // No centre or handle was hit, so the press can still select a gate but starts no drag.
    e.drag = 0;
    for (int i = 0;
         i < track_world.track_timing.checkpoint_count && track_world.track_timing.checkpoints;
         i++) {
        const Checkpoint *c = &track_world.track_timing.checkpoints[i];
        float dx = x - c->x, dz = z - c->z;
        // The area that selects is the half disc on the side the normal points to. For a gate at
        // the origin with normal (0, 1) and radius 10, a click at (3, 4) selects it and one at (3,
        // -4) does not.
        if (dx * dx + dz * dz <= c->radius * c->radius && dx * c->nx + dz * c->nz >= 0.0f) {
            e.selected_gate = i;
            return;
        }
    }
    // A press that hits nothing clears the selection, which makes the other gate tools do nothing.
    e.selected_gate = -1;
}

void edit_gate_drag(float x, float z)
{
    EditState &e = edit_state;
    if (!valid_gate() || locked())
        return;
    Checkpoint *c = &track_world.track_timing.checkpoints[e.selected_gate];
    if (e.drag == 1) {
        c->x = x;
        c->y = 0.0f;
        c->z = z;
        set_modified();
    } else if (e.drag == 2) {
        // The handle sets direction and radius together. With the centre at (10, 10) and the
        // cursor at (13, 14) the normal becomes (3, 0, 4) and the radius 5, and gate_handle then
        // returns the cursor's point again.
        float nx = x - c->x, nz = z - c->z;
        float len = sqrtf(nx * nx + nz * nz);
        // On the centre the gate would lose its direction.
        if (len <= 0.0f)
            return;
        c->nx = nx;
        c->ny = 0.0f;
        c->nz = nz;
        c->radius = len;
        set_modified();
    }
}

void edit_gate_set_switch_point(void)
{
    if (!valid_gate() || !track_world.track_timing.lap_sequence)
        return;
    int g = edit_state.selected_gate;
    // A gate may stand in both laps or several times in one; each of its entries changes. For gate
    // 2, an entry of 2 + AI_SWITCH_POINT_FLAG becomes 2.
    for (int i = 0; i < lap_entries(); i++)
        if (track_world.track_timing.lap_sequence[i] == g + AI_SWITCH_POINT_FLAG)
            track_world.track_timing.lap_sequence[i] = g;
}

void edit_gate_clear_switch_point(void)
{
    if (!valid_gate() || !track_world.track_timing.lap_sequence)
        return;
    int g = edit_state.selected_gate;
    // Only plain entries get the constant added, so clearing twice does not add it twice.
    for (int i = 0; i < lap_entries(); i++)
        if (track_world.track_timing.lap_sequence[i] == g)
            track_world.track_timing.lap_sequence[i] = g + AI_SWITCH_POINT_FLAG;
    int first = track_world.track_timing.first_lap_length,
        normal = track_world.track_timing.normal_lap_length;
    // The laps are checked apart, as a switch point in one does not serve the other. An empty lap
    // is left out, and the change stands even when the warning is shown.
    if ((first > 0 && !lap_has_switch(0, first)) || (normal > 0 && !lap_has_switch(first, normal)))
        edit_state.status = "Warning: a lap has no AI switch point left";
}

const char *edit_gate_switch_text(void)
{
    if (!valid_gate())
        return nullptr;
    int g = edit_state.selected_gate;
    int switches = 0, others = 0;
    // Without a lap sequence the loop does not run, both counts stay 0 and the gate is reported as
    // not referenced.
    for (int i = 0; track_world.track_timing.lap_sequence && i < lap_entries(); i++) {
        if (track_world.track_timing.lap_sequence[i] == g)
            switches++;
        else if (track_world.track_timing.lap_sequence[i] == g + AI_SWITCH_POINT_FLAG)
            others++;
    }
    if (switches && others)
        return "Switch Point: Mixed";
    if (switches)
        return "Switch Point: Yes";
    if (others)
        return "Switch Point: No";
    return "Gate not referenced";
}

// ---------------------------------------------------------------- billboards

void edit_billboard_press(float x, float z, float pick)
{
    EditState &e = edit_state;
    int i = find_sprite_near(x, z, pick / 2.0f);
    if (i >= 0) {
        e.selected_billboard = i;
        // The height control takes the picked sprite's value, so it starts from the sprite's
        // present height.
        edit_controls.height.value = sprite_at(i)->height_above_ground;
        // Without a last placed billboard edit_billboard_drag returns at once, so moving the mouse
        // after a pick paints nothing.
        e.last_billboard = -1;
        return;
    }
    // A press on free ground places a copy of the selected billboard, from which a drag can go on
    // painting.
    add_billboard(x, z);
}

void edit_billboard_drag(float x, float z)
{
    EditState &e = edit_state;
    if (!valid_sprite(e.selected_billboard) || !valid_sprite(e.last_billboard))
        return;
    const Sprite *last = sprite_at(e.last_billboard);
    // The spacing grows with the sprite: a spacing of 1.5 with aspect 2 and size 4 keeps copies 12
    // apart.
    float d = (float)edit_controls.billboard_spacing.value * last->aspect * last->size;
    if (dist2(last->x, last->z, x, z) < d * d)
        return;
    // The distance is checked against all sprites, not just the last one, so dragging back over
    // painted ground does not pile up copies.
    for (int step = 0; step < track_world.track_sprites.count; step++) {
        const Sprite *s = sprite_at(search_index(step));
        if (dist2(s->x, s->z, x, z) < d * d)
            return;
    }
    add_billboard(x, z);
}

int edit_billboard_delete(float x, float z, float pick)
{
    int i = find_sprite_near(x, z, pick / 2.0f);
    // Sprites before track_first_billboard are not removed; a hit on one reports 0, like a miss.
    if (i < 0 || i < track_world.track_first_billboard)
        return 0;
    edit_array_remove(&track_world.track_sprites, i);
    // The scene's sort buffer holds two entries a sprite.
    if (track_world.track_sprite_order.count >= 2)
        track_world.track_sprite_order.count -= 2;
    return 1;
}

void edit_billboard_set_height(float value)
{
    int sel = edit_state.selected_billboard;
    if (!valid_sprite(sel) || !terrain())
        return;
    Sprite *s = sprite_at(sel);
    s->height_above_ground = value;
    // The world height y is derived from the ground and the height above it, so both fields are
    // written together.
    s->y = terrain_height_at(terrain(), s->x, s->z) + value;
}

// ---------------------------------------------------------------- statues

void edit_statue_pick(float x, float z, float pick)
{
    EditState &e = edit_state;
    float r = pick / 2.0f;
    // All centres are tried before any handle, so a statue whose centre lies under another's
    // handle can still be picked.
    for (int i = 0; i < track_world.track_objects.count; i++) {
        if (within(object_at(i)->x, object_at(i)->z, x, z, r)) {
            e.selected_statue = i;
            e.drag = 1;
            return;
        }
    }
    for (int i = 0; i < track_world.track_objects.count; i++) {
        float hx, hz;
        // The handle lies 4 * pick from the centre and is hit within pick / 2: with pick 2 that is
        // 8 units away and a radius of 1. It scales with pick, so the same pick value must reach
        // the drawing of it.
        object_handle(object_at(i), pick, &hx, &hz);
        if (within(hx, hz, x, z, r)) {
            e.selected_statue = i;
            e.drag = 2;
            return;
        }
    }
    e.selected_statue = -1;
    e.drag = 0;
}

void edit_statue_drag(float x, float z, float pick)
{
    (void)pick;
    EditState &e = edit_state;
    if (!valid_object(e.selected_statue) || locked())
        return;
    TrackObject *o = object_at(e.selected_statue);
    if (e.drag == 1) {
        o->x = x;
        o->y = 0.0f;
        o->z = z;
        // The statue tools call track_place_object after each change of position or angle; keep
        // the pair together when adding another edit.
        track_place_object(o);
        set_modified();
        // The grid is rebuilt because x and z changed. The turning branch below leaves them alone
        // and does without it.
        track_grid_rebuild();
    } else if (e.drag == 2) {
        // With the cursor on the centre there is no direction to take, so the old angle is kept.
        if (x == o->x && z == o->z)
            return;
        // The handle lies behind the centre, so the angle runs from the cursor to the centre. A
        // cursor at (0, -8) from the statue gives atan2f(0, 8) = 0, the angle whose handle lies on
        // that side.
        float a = atan2f(o->x - x, o->z - z);
        // An angle of TRACK_FACING_ANGLE or more is a marker rather than a heading, so such an
        // object can be moved but not turned.
        if (o->angle >= TRACK_FACING_ANGLE)
            return;
        // Angles at or below -2 pi form a band of their own that must survive turning. The new
        // angle lies in [-pi, pi], so less 4 pi it lies in [-5 pi, -3 pi]: the same heading, and
        // still in the band on the next drag.
        o->angle = o->angle > -2.0f * PI ? a : a - 4.0f * PI;
        track_place_object(o);
        set_modified();
    }
}

void edit_statue_delete(float x, float z, float pick)
{
    if (locked())
        return;
    // Objects before the first statue can be picked and moved but are skipped here; a negative
    // start is taken as 0.
    int first = track_world.track_first_statue > 0 ? track_world.track_first_statue : 0;
    for (int i = first; i < track_world.track_objects.count; i++) {
        TrackObject *o = object_at(i);
        if (!within(o->x, o->z, x, z, pick / 2.0f))
            continue;
        // The shape instance is released while the record still holds its pointer, before the
        // record leaves the array.
        coll_shape_instance_free(o->shape);
        o->shape = nullptr;
        edit_array_remove(&track_world.track_objects, i);
        track_grid_rebuild();
        set_modified();
        // One statue goes per call. Leaving here also means the loop does not go on over an array
        // that has just changed.
        return;
    }
}

void edit_statue_duplicate(float x, float z)
{
    int sel = edit_state.selected_statue;
    if (locked() || !valid_object(sel))
        return;
    // Copied by value, so the arguments below do not point into the array that is about to grow.
    TrackObject from = *object_at(sel);
    track_add_statue(x, from.height_above_ground, z, from.angle, from.model_name,
                     from.texture_name, from.shape_name);
    track_grid_rebuild();
    set_modified();
}

void edit_statues_interpolate(void)
{
    int s = edit_state.selected_statue;
    int last = track_world.track_objects.count - 1;
    // The selected object and the last one in the array are the fixed ends, so there must be at
    // least one object between them.
    if (locked() || !valid_object(s) || last - s < 2)
        return;
    const TrackObject *first = object_at(s);
    // Every object up to the last is checked before any is moved, so a mismatch leaves the whole
    // row as it was.
    for (int k = s + 1; k <= last; k++) {
        const TrackObject *o = object_at(k);
        // Models and textures are cached by name: the names decide.
        if (!same_name(o->model_name, first->model_name) ||
            !same_name(o->texture_name, first->texture_name)) {
            edit_state.status = "Bad match for interpolate!";
            return;
        }
    }
    float x0 = first->x, z0 = first->z;
    float x1 = object_at(last)->x, z1 = object_at(last)->z;
    for (int k = s + 1; k < last; k++) {
        TrackObject *o = object_at(k);
        // With the selection at 3 and the last object at 7, objects 4, 5 and 6 get t = 0.25, 0.5
        // and 0.75. Spacing follows array order, not present positions, and the angles are not
        // interpolated.
        float t = (float)(k - s) / (float)(last - s);
        o->x = x0 + (x1 - x0) * t;
        o->z = z0 + (z1 - z0) * t;
        o->y = 0.0f;
        track_place_object(o);
    }
    set_modified();
    track_grid_rebuild();
}

// ---------------------------------------------------------------- tile map

namespace {

int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

void edit_tile_set_corners(Terrain *terrain, int tx, int tz, int material, int mask)
{
    if (!terrain->tilemap)
        return;
    // The map is square with a power of two as its side: a size_exp of 5 gives 32 tiles.
    int side = 1 << terrain->size_exp;
    // Outside the map the nearest edge tile is fitted, and nothing is
    // written.
    int rx = clampi(tx, 0, side - 1), rz = clampi(tz, 0, side - 1);
    int current = terrain->tilemap[rx + side * rz];
    // A tile that already has the wanted corners is kept, so it is not swapped for another kind
    // without need.
    if (terrain_tile_has_corners(terrain, current, material, mask))
        return;
    int kind = terrain_fit_tile_corners(terrain, current, material, mask);
    // A negative kind means that nothing fits and the tile stays. The range test uses the
    // unclamped tx and tz, so an edge tile is never overwritten on behalf of a neighbour outside
    // the map.
    if (kind >= 0 && tx >= 0 && tz >= 0 && tx < side && tz < side && !terrain->edit_lock) {
        terrain->tilemap[tx + side * tz] = (unsigned char)kind;
        terrain->modified = 1;
    }
}

void edit_tile_paint(Terrain *terrain, float x, float z, float radius, int kind)
{
    // kind indexes transition_codes below, hence the range check.
    if (!terrain->tilemap || kind < 0 || kind >= TERRAIN_MAX_TILE_KINDS)
        return;
    float c = terrain->cell_size;
    int s = terrain->grid_size;
    // Grid cells touched by the brush, kept inside the grid. With cells of 8, x = 100 and radius
    // 20, c0 is 10 and c1 is 15.
    int c0 = clampi((int)floorf((x - radius) / c), 0, s - 2);
    int c1 = clampi((int)ceilf((x + radius) / c), 0, s - 2);
    int r0 = clampi((int)floorf((z - radius) / c), 0, s - 2);
    int r1 = clampi((int)ceilf((z + radius) / c), 0, s - 2);
    // This comes before the lock test, so a locked terrain still has its shading updated while its
    // tiles stay as they are.
    terrain_update_shading(terrain, c0, r0, c1, r1);
    if (terrain->edit_lock)
        return;

    int candidates[TERRAIN_MAX_TILE_KINDS];
    int count = 0;
    // Kinds with the same transition code as the painted one are its variants, and each tile draws
    // one of them at random.
    for (int k = 0; k < terrain->tile_count && k < TERRAIN_MAX_TILE_KINDS; k++)
        if (terrain->transition_codes[k] == terrain->transition_codes[kind])
            candidates[count++] = k;
    int side = 1 << terrain->size_exp;
    // A tile spans two grid cells, so its centre is an odd grid index and | 1 moves the start to
    // the first one. From c0 = 10 and c1 = 15, k takes 11 and 13, the centres of tiles 5 and 6.
    for (int r = r0 | 1; r < r1; r += 2) {
        for (int k = c0 | 1; k < c1; k += 2) {
            if (!within((float)k * c, (float)r * c, x, z, radius))
                continue;
            int tx = k / 2, tz = r / 2;
            int paint = kind;
            if (count > 1)
                paint = candidates[rand() % count];
            if (tx >= 0 && tz >= 0 && tx < side && tz < side) {
                terrain->modified = 1;
                terrain->tilemap[tx + side * tz] = (unsigned char)paint;
            }
            // The surrounding tiles are refitted so that the corners they share with the painted
            // one agree. kind can stand in for the variant drawn, since both have the same
            // transition code.
            for (const TerrainTileNeighbour &n : terrain_tile_neighbours)
                edit_tile_set_corners(terrain, tx + n.dx, tz + n.dz, kind, n.mask);
        }
    }
}

// ---------------------------------------------------------------- decals

float edit_random_angle(void)
{
    // RAND_MAX is 2^31 - 1 with glibc: scaling by it keeps the angle in
    // [-pi, pi] whatever the library.
    double u = (double)rand() / (double)RAND_MAX;
    // u = 0 gives -pi, 0.5 gives 0 and 1 gives pi; both ends can occur.
    return (float)(u * 2.0 * (double)PI - (double)PI);
}

int edit_decal_visible(int i)
{
    if (!valid_decal(i))
        return 0;
    int sel = edit_state.selected_decal;
    // Without a valid selection there is nothing to compare with, so the filter lets every decal
    // through.
    if (edit_controls.hide_different.current != 1 || !valid_decal(sel))
        return 1;
    const TerrainDecal *d = decal_at(i), *s = decal_at(sel);
    return d->image == s->image && d->texture == s->texture;
}

void edit_decal_pick(float x, float z, float pick)
{
    EditState &e = edit_state;
    if (!has_decals())
        return;
    float r = pick / 2.0f;
    int n = terrain()->decals.count;
    // Centres of all visible decals come before any handle, as with statues. Decals hidden by the
    // filter cannot be picked.
    for (int i = 0; i < n; i++) {
        if (edit_decal_visible(i) && within(decal_at(i)->x, decal_at(i)->z, x, z, r)) {
            e.selected_decal = i;
            e.drag = 1;
            return;
        }
    }
    for (int i = 0; i < n; i++) {
        float hx, hz;
        decal_handle(decal_at(i), pick, &hx, &hz);
        if (edit_decal_visible(i) && within(hx, hz, x, z, r)) {
            e.selected_decal = i;
            e.drag = 2;
            return;
        }
    }
    // Nothing was hit: a copy of the selected decal goes down here, and with drag at 0 further
    // movement makes edit_decal_drag lay a trail.
    e.drag = 0;
    edit_decal_add(x, z, 0);
}

void edit_decal_add(float x, float z, int toward)
{
    EditState &e = edit_state;
    if (!valid_decal(e.selected_decal))
        return;
    Terrain *t = terrain();
    // The selected decal is copied, because it is still read for the position and angle while d is
    // changed.
    const TerrainDecal sel = *decal_at(e.selected_decal);
    TerrainDecal d = sel;
    float step = decal_spacing() * sel.size;
    d.x = x;
    d.z = z;
    if (toward) {
        float dx = x - sel.x, dz = z - sel.z;
        float len = sqrtf(dx * dx + dz * dz);
        if (len > 0.0f) {
            // The new decal goes one step from the selected one towards the cursor, however far
            // away that is. From (0, 0) with size 4, spacing 0.5 and the cursor at (6, 8), the
            // step is 2 and the decal lands at (1.2, 1.6).
            d.x = sel.x + dx / len * step;
            d.z = sel.z + dz / len * step;
        } else {
            d.x = sel.x;
            d.z = sel.z;
        }
    }
    float angle = sel.angle;
    switch (edit_controls.orientation.current) {
    case EDIT_ORIENT_COPY:
        break;
    case EDIT_ORIENT_RANDOM:
        angle = edit_random_angle();
        break;
    case EDIT_ORIENT_FLOW:
        // The new decal faces back to the selected one: with the cursor 10 further along +z the
        // angle is atan2f(0, -10) = pi.
        angle = atan2f(sel.x - x, sel.z - z);
        break;
    case EDIT_ORIENT_FLOW2: {
        float bx, bz;
        decal_back(&sel, &bx, &bz);
        // The decals are chained end to end, so the angle runs from the cursor to the back point
        // of the selected decal rather than to its centre.
        angle = atan2f(bx - x, bz - z);
        float half = sel.size * decal_spacing() / 2.0f;
        if (toward) {
            // The front of the new decal meets that back point. With half = 2, a back point at (0,
            // 2) and the cursor at (0, 10), the angle is pi and the centre lands at (0, 4).
            d.x = bx - sinf(angle) * half;
            d.z = bz - cosf(angle) * half;
        } else {
            // Here the cursor marks the new decal's own back point, so the centre moves half a
            // spacing forward from it; in the same case it lands at (0, 8).
            d.x += sinf(angle) * half;
            d.z += cosf(angle) * half;
        }
        break;
    }
    case EDIT_ORIENT_UPHILL: {
        float n[3];
        terrain_triangle_normal(t, d.x, d.z, n);
        float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        float nx = len > 0.0f ? n[0] / len : 0.0f, nz = len > 0.0f ? n[2] / len : 0.0f;
        // The angle follows the horizontal part of the unit normal, if that is at least 1/32 long,
        // a slope of about 1.8 degrees. On flatter ground the direction would be mostly noise, so
        // a random angle is used.
        if (nx * nx + nz * nz >= 1.0f / 1024.0f)
            angle = atan2f(nx, nz);
        else
            angle = edit_random_angle();
        break;
    }
    default:
        break;
    }
    set_decal_angle(&d, angle);
    int before = t->decals.count;
    util_array_append(&t->decals, &d);
    if (t->decals.count == before)
        return;
    // The new decal becomes the selection, so the next one in a trail is placed and turned
    // relative to it.
    e.selected_decal = t->decals.count - 1;
    terrain_decal_grid_add(t, e.selected_decal);
}

void edit_decal_drag(float x, float z, float pick)
{
    (void)pick;
    EditState &e = edit_state;
    if (!valid_decal(e.selected_decal))
        return;
    Terrain *t = terrain();
    int i = e.selected_decal;
    TerrainDecal *d = decal_at(i);
    if (e.drag == 1) {
        // Movements under 0.001 on both axes are ignored, which spares the grid needless updates.
        if (fabsf(d->x - x) < 0.001f && fabsf(d->z - z) < 0.001f)
            return;
        // The decal leaves the grid while it still has its old position, and goes back in once the
        // new one is set. Turning below keeps the same order.
        terrain_decal_grid_remove(t, i);
        d->x = x;
        d->z = z;
        terrain_decal_grid_add(t, i);
    } else if (e.drag == 2) {
        float a = atan2f(d->x - x, d->z - z);
        if (fabsf(a - d->angle) < 0.001f)
            return;
        terrain_decal_grid_remove(t, i);
        set_decal_angle(d, a);
        terrain_decal_grid_add(t, i);
    } else {
        float dist = sqrtf(dist2(d->x, d->z, x, z));
        if (edit_controls.orientation.current == EDIT_ORIENT_FLOW2) {
            float bx, bz;
            decal_back(d, &bx, &bz);
            float back = sqrtf(dist2(bx, bz, x, z));
            // In Flow2 the nearer of centre and back point counts. With size 4 and spacing 1,
            // distances of 7 and 5 use 5, which is more than 4, so a decal is added.
            if (back < dist)
                dist = back;
        }
        if (dist > decal_spacing() * d->size)
            edit_decal_add(x, z, 0);
    }
}

void edit_decal_erase(float x, float z, float radius)
{
    EditState &e = edit_state;
    if (!has_decals())
        return;
    Terrain *t = terrain();
    const unsigned char *image = nullptr;
    unsigned int texture = 0;
    // The look of the selected decal is noted now, because its record may be overwritten when the
    // gaps close.
    int noted = valid_decal(e.selected_decal);
    if (noted) {
        image = decal_at(e.selected_decal)->image;
        texture = decal_at(e.selected_decal)->texture;
    }
    // Decide first (the filter looks at the selected decal), unlink while
    // the indices still hold, then close the gaps.
    int n = t->decals.count;
    std::vector<char> gone((size_t)n, 0);
    for (int i = 0; i < n; i++)
        if (edit_decal_visible(i) && within(decal_at(i)->x, decal_at(i)->z, x, z, radius))
            gone[(size_t)i] = 1;
    for (int i = 0; i < n; i++)
        if (gone[(size_t)i])
            terrain_decal_grid_remove(t, i);
    int sel = e.selected_decal;
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (gone[(size_t)i]) {
            if (i == sel)
                sel = -1;
            else if (sel >= 0 && i < e.selected_decal)
                sel--;
            continue;
        }
        // Survivors slide down in their original order. Erasing 1 and 3 of five decals moves 2 to
        // 1 and 4 to 2, leaving a count of 3.
        if (kept != i)
            *decal_at(kept) = *decal_at(i);
        kept++;
    }
    t->decals.count = kept;
    if (sel < 0 || sel >= kept) {
        sel = -1;
        // If the selection was erased, the last remaining decal with the same image and texture
        // takes over, so the user can go on painting the same kind.
        for (int i = kept - 1; i >= 0 && noted; i--) {
            if (decal_at(i)->image == image && decal_at(i)->texture == texture) {
                sel = i;
                break;
            }
        }
        // Otherwise the last decal is selected. With none left the index is 0, which valid_decal
        // rejects until a decal exists.
        if (sel < 0)
            sel = kept > 0 ? kept - 1 : 0;
    }
    e.selected_decal = sel;
    // Closing the gaps changed the indices of later decals, so grid entries made under the old
    // ones no longer hold.
    terrain_decal_grid_rebuild(t);
}
