// Bike part models, wheels and the shapes every bike shares, built from
// boxes, rods and tori placed from the bike record's rest points. Each part
// is in its own body's frame: the body's rest position is the origin and
// the axes are the bike's (x right, y up, z backwards).

#include <math.h>

#include <algorithm>
#include <vector>

#include "bike/bike_catalogue.h"
#include "core/shape.h"
#include "tools/kwgen/gen_assets.h"
#include "tools/kwgen/writers_shape.h"

namespace {

using namespace gen_uv;

// Materials: r, g, b is the specular colour.
KwgenMaterial bodywork(void)
{
    return kwgen_material(24.0f, 0.6f, 0.6f, 0.6f);
}

KwgenMaterial plate_material(void)
{
    return kwgen_material(8.0f, 0.3f, 0.3f, 0.3f);
}

const float UP[3] = {0, 1, 0};

void box_at(KwgenMesh *m, GenV3 centre, GenV3 size, KwgenUvRect uv)
{
    kwgen_mesh_box(m, kwgen_frame_at(centre.p[0], centre.p[1], centre.p[2]), size.p[0], size.p[1],
                   size.p[2], uv);
}

// A box whose z side runs from a to b (its y side as near up as it goes).
void beam(KwgenMesh *m, GenV3 a, GenV3 b, float width, float height, float extra,
          KwgenUvRect uv)
{
    float length;
    KwgenFrame f = kwgen_frame_between(a.p, b.p, UP, &length);
    kwgen_mesh_box(m, f, width, height, length + extra, uv);
}

void rod(KwgenMesh *m, GenV3 a, GenV3 b, float radius, KwgenUvRect uv)
{
    kwgen_mesh_rod(m, a.p, b.p, radius, 8, uv);
}

// A frame at centre with its y axis along axis (a unit vector in the y-z
// plane) and its x axis the bike's.
KwgenFrame tilted_frame(GenV3 centre, GenV3 axis)
{
    const float x[3] = {1, 0, 0};
    const float z[3] = {0, -axis.p[2], axis.p[1]};
    return kwgen_frame_axes(centre.p, x, axis.p, z);
}

void tilted_box(KwgenMesh *m, GenV3 centre, GenV3 axis, GenV3 size, KwgenUvRect uv)
{
    kwgen_mesh_box(m, tilted_frame(centre, axis), size.p[0], size.p[1], size.p[2], uv);
}

GenV3 local(const float point[3], const float body[3])
{
    return gen_v3(point) - gen_v3(body);
}

// The steering axis, pointing up along the fork.
GenV3 fork_axis(const BikeInfo *b)
{
    return gen_normalised(gen_v3(b->fork_top) - gen_v3(b->fork_bottom));
}

// Height of the seat's top above the frame body: half a foot under the
// rider's hips.
float seat_top(const BikeInfo *b)
{
    return b->rider_centre[1] + b->hip_points[0][1] - 0.5f - b->frame_centre[1];
}

float hip_z(const BikeInfo *b)
{
    return b->rider_centre[2] + b->hip_points[0][2] - b->frame_centre[2];
}

std::string shape_text(const std::vector<CollisionSphere> &spheres)
{
    return kwgen_encode_shape(spheres.data(), (int)spheres.size());
}

// Rounding left over from sines and cosines is dropped from the centres.
float tidy(float x)
{
    return fabsf(x) < 1e-5f ? 0.0f : x;
}

CollisionSphere sphere(GenV3 c, float radius, float friction, float spring, float damper)
{
    return CollisionSphere{tidy(c.p[0]), tidy(c.p[1]), tidy(c.p[2]), radius, friction, spring, damper};
}

// Contact properties of the bike's hard parts and of the rider.
const float PART_FRICTION = 0.6f, PART_SPRING = 20000.0f, PART_DAMPER = 2000.0f;
const float RIDER_FRICTION = 0.5f, RIDER_SPRING = 15000.0f, RIDER_DAMPER = 1500.0f;
const float TYRE_FRICTION = 1.0f, TYRE_SPRING = 25000.0f, TYRE_DAMPER = 2500.0f;

CollisionSphere part_sphere(GenV3 c, float radius)
{
    return sphere(c, radius, PART_FRICTION, PART_SPRING, PART_DAMPER);
}

// Neighbouring spheres of a part lie at most this many radii apart, so that
// a sphere pressed against the part between two of them sinks less than a
// tenth of a radius: with wider gaps two bikes' rows of spheres mesh like
// the teeth of two combs and hold the bikes together.
const float CHAIN_SPACING = 1.25f;

// A row of spheres of radius r from a to b (a itself only with first).
void chain(std::vector<CollisionSphere> *s, GenV3 a, GenV3 b, float r, bool first)
{
    GenV3 d = b - a;
    int gaps = std::max(1, (int)ceilf(gen_length(d) / (CHAIN_SPACING * r)));
    for (int i = first ? 0 : 1; i <= gaps; i++)
        s->push_back(part_sphere(a + d * ((float)i / (float)gaps), r));
}

CollisionSphere rider_sphere(GenV3 c, float radius)
{
    return sphere(c, radius, RIDER_FRICTION, RIDER_SPRING, RIDER_DAMPER);
}

}  // namespace

GenV3 gen_normalised(GenV3 v)
{
    float len = gen_length(v);
    return len > 0.0f ? v * (1.0f / len) : v;
}

float gen_length(GenV3 v)
{
    return sqrtf(v.p[0] * v.p[0] + v.p[1] * v.p[1] + v.p[2] * v.p[2]);
}

// ---------------------------------------------------------------------------
// Models.

std::string gen_frame_model(const BikeInfo *b)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, bodywork());
    const float bx = b->frame_box[0], by = b->frame_box[1], bz = b->frame_box[2];
    GenV3 head = local(b->fork_top, b->frame_centre);
    GenV3 pivot = local(b->swingarm_pivot, b->frame_centre);
    float top = seat_top(b), hips = hip_z(b);

    // Engine and gearbox in the lower part of the frame box.
    box_at(&m, gen_v3(0, -0.2f * by, -0.05f * bz), gen_v3(0.7f * bx, 0.55f * by, 0.6f * bz), METAL);
    box_at(&m, gen_v3(0, 0.1f * by, -0.15f * bz), gen_v3(0.55f * bx, 0.25f * by, 0.35f * bz),
           METAL);
    // Frame tubes: down tube, the two top rails, the two rear rails.
    GenV3 low_front = gen_v3(0, -0.45f * by, -0.45f * bz);
    rod(&m, head - gen_v3(0, 0.15f, 0), low_front, 0.08f, METAL);
    for (float side : {-1.0f, 1.0f}) {
        GenV3 rail_end = gen_v3(side * 0.3f * bx, top - 0.35f, hips + 0.4f);
        rod(&m, head + gen_v3(side * 0.12f, 0, 0.1f), rail_end, 0.07f, METAL);
        rod(&m, pivot + gen_v3(side * 0.3f * bx, 0.1f, 0), rail_end, 0.06f, METAL);
        // Footpegs.
        GenV3 peg = gen_v3(b->footpeg_points[side < 0 ? 0 : 1]);
        box_at(&m, peg, gen_v3(0.35f, 0.08f, 0.16f), BLACK);
    }
    // Tank between the steering head and the seat, radiator shrouds on
    // either side of it.
    float tank_front = head.p[2] + 0.3f, seat_front = hips - 1.3f;
    box_at(&m, gen_v3(0, top - 0.4f, (tank_front + seat_front) * 0.5f),
           gen_v3(0.75f * bx, 0.7f, seat_front - tank_front + 0.1f), PLASTIC);
    for (float side : {-1.0f, 1.0f})
        box_at(&m, gen_v3(side * 0.5f * bx, 0.15f * by, tank_front + 0.35f),
               gen_v3(0.06f, 0.6f * by, 0.7f), PLASTIC);
    // Seat, rear fender, shock and exhaust.
    float seat_back = hips + 1.0f;
    box_at(&m, gen_v3(0, top - 0.15f, (seat_front + seat_back) * 0.5f),
           gen_v3(0.6f * bx, 0.3f, seat_back - seat_front), BLACK);
    box_at(&m, gen_v3(0, top - 0.35f, seat_back + 0.5f), gen_v3(0.6f * bx, 0.08f, 1.2f), TRIM);
    rod(&m, gen_v3(0, top - 0.45f, pivot.p[2] - 0.1f), pivot + gen_v3(0, 0.25f, 0.4f), 0.1f,
        TRIM);
    rod(&m, gen_v3(0.35f * bx, -0.25f * by, -0.4f * bz), gen_v3(0.5f * bx, top - 0.6f, seat_back),
        0.11f, METAL);
    return kwgen_encode_qx(&m);
}

void gen_number_plate(KwgenMesh *m, const KwgenFrame &frame, float width)
{
    // The faces stand a hair off the core, enough for the depth test to
    // keep them in front; their edges are too thin to show the number.
    const float core = 0.03f, face = 0.01f;
    KwgenUvRect paper = gen_plate_paper_uv();
    float height = width * (paper.v1 - paper.v0) / (paper.u1 - paper.u0);
    kwgen_mesh_box(m, frame, width, height, core, gen_plate_plain_uv());
    for (float side : {-1.0f, 1.0f}) {
        KwgenFrame f = frame;
        for (int i = 0; i < 3; i++)
            f.origin[i] += side * (core + face) * 0.5f * frame.axis[2][i];
        kwgen_mesh_box(m, f, width, height, face, paper);
    }
}

std::string gen_side_plates_model(const BikeInfo *b)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, plate_material());
    float top = seat_top(b), hips = hip_z(b);
    for (float side : {-1.0f, 1.0f}) {
        // Facing out to the side, the number reading front to back.
        const float centre[3] = {side * 0.4f * b->frame_box[0], top - 0.55f, hips + 0.45f};
        const float x[3] = {0, 0, -side}, z[3] = {side, 0, 0};
        gen_number_plate(&m, kwgen_frame_axes(centre, x, UP, z), 0.75f);
    }
    return kwgen_encode_qx(&m);
}

std::string gen_fork_upper_model(const BikeInfo *b)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, bodywork());
    GenV3 axis = fork_axis(b);
    float spacing = b->fork_spacing, radius = b->fork_spacing / 8.0f;
    float reach = gen_length(gen_v3(b->fork_top) - gen_v3(b->fork_bottom));
    for (float side : {-1.0f, 1.0f}) {
        GenV3 x = gen_v3(side * spacing * 0.5f, 0, 0);
        rod(&m, x + axis * 0.3f, x - axis * (reach + 0.1f), radius, METAL);
    }
    // Triple clamps.
    tilted_box(&m, axis * 0.18f, axis, gen_v3(spacing + 0.35f, 0.12f, 0.4f), METAL);
    tilted_box(&m, axis * -0.4f, axis, gen_v3(spacing + 0.35f, 0.12f, 0.4f), METAL);
    // Handlebar with its grips and risers.
    GenV3 left = gen_v3(b->grip_points[0]), right = gen_v3(b->grip_points[1]);
    GenV3 along = gen_normalised(right - left);
    rod(&m, left + along * 0.35f, right - along * 0.35f, 0.07f, METAL);
    rod(&m, left - along * 0.05f, left + along * 0.4f, 0.09f, BLACK);
    rod(&m, right + along * 0.05f, right - along * 0.4f, 0.09f, BLACK);
    GenV3 bar_middle = (left + right) * 0.5f;
    for (float side : {-1.0f, 1.0f})
        rod(&m, axis * 0.22f + gen_v3(side * 0.2f, 0, 0),
            bar_middle + gen_v3(side * 0.2f, -0.02f, 0), 0.06f, METAL);
    return kwgen_encode_qx(&m);
}

std::string gen_front_plate_model(const BikeInfo *b)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, plate_material());
    GenV3 axis = fork_axis(b);
    // Forward of the upper clamp, facing ahead and a little up.
    GenV3 ahead = gen_v3(0, axis.p[2], -axis.p[1]);
    gen_number_plate(&m, tilted_frame(axis * 0.35f + ahead * 0.35f, axis), 0.9f);
    return kwgen_encode_qx(&m);
}

std::string gen_fork_lower_model(const BikeInfo *b)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, bodywork());
    GenV3 axis = fork_axis(b);
    GenV3 axle = local(b->front_wheel.centre, b->fork_bottom);
    float spacing = b->fork_spacing, radius = b->fork_spacing / 8.0f * 1.35f;
    for (float side : {-1.0f, 1.0f}) {
        GenV3 x = gen_v3(side * spacing * 0.5f, 0, 0);
        rod(&m, axle + x - axis * 0.12f, axle + x + axis * 1.35f, radius, METAL);
    }
    rod(&m, axle - gen_v3(spacing * 0.5f + 0.1f, 0, 0), axle + gen_v3(spacing * 0.5f + 0.1f, 0, 0),
        0.06f, METAL);
    // Front fender over the tyre.
    float over = b->front_wheel.ring_radius + b->front_wheel.tube_radius + 0.15f;
    box_at(&m, axle + gen_v3(0, over, -0.1f), gen_v3(0.5f, 0.07f, 1.9f), TRIM);
    return kwgen_encode_qx(&m);
}

std::string gen_swingarm_model(const BikeInfo *b)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, bodywork());
    GenV3 pivot = local(b->swingarm_pivot, b->swingarm_centre);
    GenV3 axle = local(b->rear_wheel.centre, b->swingarm_centre);
    float w = b->frame_box[0];
    for (float side : {-1.0f, 1.0f}) {
        GenV3 x = gen_v3(side * w * 0.5f, 0, 0);
        beam(&m, pivot + x, axle + x, w / 4.0f, w / 4.0f, 0.25f, METAL);
    }
    GenV3 along = gen_normalised(axle - pivot);
    box_at(&m, pivot + along * 0.4f, gen_v3(w, w / 5.0f, w / 5.0f), METAL);
    rod(&m, axle - gen_v3(w * 0.5f + 0.12f, 0, 0), axle + gen_v3(w * 0.5f + 0.12f, 0, 0), 0.06f,
        METAL);
    // The chain guard on the left arm.
    beam(&m, pivot + along * 0.5f + gen_v3(-w * 0.5f - 0.1f, 0.1f, 0),
         axle - along * 0.4f + gen_v3(-w * 0.5f - 0.1f, 0.1f, 0), 0.04f, 0.2f, 0.0f, BLACK);
    return kwgen_encode_qx(&m);
}

std::string gen_wheel_model(const BikeInfo *b, int front)
{
    const WheelSpec &w = front ? b->front_wheel : b->rear_wheel;
    KwgenMesh m;
    // The wheel turns about x: the torus's own axis (its frame's z) is x.
    const float origin[3] = {0, 0, 0}, ax[3] = {0, 1, 0}, ay[3] = {0, 0, 1}, az[3] = {1, 0, 0};
    KwgenFrame around_x = kwgen_frame_axes(origin, ax, ay, az);
    kwgen_mesh_begin_part(&m, kwgen_material(4.0f, 0.15f, 0.15f, 0.15f));
    kwgen_mesh_torus(&m, around_x, w.ring_radius, w.tube_radius, 32, 12, TYRE);
    kwgen_mesh_begin_part(&m, kwgen_material(48.0f, 0.9f, 0.9f, 0.9f));
    float rim = w.ring_radius - w.tube_radius;
    kwgen_mesh_torus(&m, around_x, rim, 0.05f, 32, 6, RIM);
    kwgen_mesh_cylinder(&m, around_x, 0.14f, 0.5f, 12, 1, HUB);
    const float PI = 3.14159265f;
    for (int i = 0; i < 16; i++) {
        float a = 2.0f * PI * (float)i / 16.0f;
        float side = i % 2 ? 0.16f : -0.16f;
        GenV3 hub = gen_v3(side, 0.12f * cosf(a), 0.12f * sinf(a));
        GenV3 out = gen_v3(side * 0.2f, (rim - 0.02f) * cosf(a), (rim - 0.02f) * sinf(a));
        kwgen_mesh_rod(&m, hub.p, out.p, 0.015f, 4, SPOKE);
    }
    return kwgen_encode_qx(&m);
}

// ---------------------------------------------------------------------------
// Shapes.

std::string gen_frame_shape(const BikeInfo *b)
{
    const float by = b->frame_box[1], bz = b->frame_box[2];
    GenV3 head = local(b->fork_top, b->frame_centre);
    float top = seat_top(b), hips = hip_z(b);
    std::vector<CollisionSphere> s;
    GenV3 engine = gen_v3(0, -0.2f * by, -0.05f * bz);
    const float engine_radius = 0.33f * by;
    s.push_back(part_sphere(engine, engine_radius));
    s.push_back(part_sphere(head, 0.3f));
    // Tank and seat, then the tail.
    GenV3 tank = gen_v3(0, top - 0.3f, head.p[2] + 0.5f), seat = gen_v3(0, top - 0.3f, hips + 1.0f);
    chain(&s, tank, seat, 0.35f, true);
    chain(&s, seat, gen_v3(0, top - 0.35f, hips + 1.6f), 0.25f, false);
    // The side panels between the engine and the seat.
    float panel = 0.5f * (engine.p[1] + engine_radius + top - 0.65f);
    chain(&s, gen_v3(0, panel, engine.p[2] - 0.3f), gen_v3(0, panel, engine.p[2] + 0.6f), 0.35f,
          true);
    // The rear rails, the shock and the side plates: a row from above the
    // swingarm's pivot up to the seat's back. Without it the side of the
    // bike is open between the seat and the swingarm, and a crosswise part
    // of another bike that gets in there is held between the two.
    GenV3 pivot = local(b->swingarm_pivot, b->frame_centre);
    chain(&s, pivot + gen_v3(0, 0.2f, 0), gen_v3(0, top - 0.45f, hips + 1.0f), 0.32f, true);
    return shape_text(s);
}

std::string gen_fork_upper_shape(const BikeInfo *b)
{
    GenV3 axis = fork_axis(b);
    GenV3 left = gen_v3(b->grip_points[0]), right = gen_v3(b->grip_points[1]);
    std::vector<CollisionSphere> s;
    // The bars, and the stem up to their middle.
    chain(&s, left, right, 0.2f, true);
    s.push_back(part_sphere(axis * 0.18f, 0.35f));
    chain(&s, axis * 0.18f, (left + right) * 0.5f, 0.25f, false);
    return shape_text(s);
}

std::string gen_fork_lower_shape(const BikeInfo *b)
{
    GenV3 axis = fork_axis(b);
    GenV3 axle = local(b->front_wheel.centre, b->fork_bottom);
    std::vector<CollisionSphere> s;
    chain(&s, axle + axis * 0.6f, axle + axis * 1.2f, 0.3f, true);
    return shape_text(s);
}

std::string gen_swingarm_shape(const BikeInfo *b)
{
    GenV3 pivot = local(b->swingarm_pivot, b->swingarm_centre);
    GenV3 axle = local(b->rear_wheel.centre, b->swingarm_centre);
    std::vector<CollisionSphere> s;
    chain(&s, pivot + (axle - pivot) * 0.15f, pivot + (axle - pivot) * 0.85f, 0.25f, true);
    return shape_text(s);
}

// Spheres of the tube's radius round the ring, for contacts with other
// bikes (the ground meets the wheel as a torus).
std::string gen_wheel_shape(const BikeInfo *b, int front)
{
    const WheelSpec &w = front ? b->front_wheel : b->rear_wheel;
    const float PI = 3.14159265f;
    std::vector<CollisionSphere> s;
    for (int i = 0; i < 8; i++) {
        float a = 2.0f * PI * (float)i / 8.0f;
        GenV3 c = gen_v3(0, w.ring_radius * cosf(a), w.ring_radius * sinf(a));
        s.push_back(sphere(c, w.tube_radius, TYRE_FRICTION, TYRE_SPRING, TYRE_DAMPER));
    }
    return shape_text(s);
}

std::string gen_rider_shape(const BikeInfo *b)
{
    GenV3 hips = (gen_v3(b->hip_points[0]) + gen_v3(b->hip_points[1])) * 0.5f;
    GenV3 shoulders = (gen_v3(b->hand_points[0]) + gen_v3(b->hand_points[1])) * 0.5f;
    GenV3 head = gen_v3(b->upper_body_point) + gen_v3(0, 0.45f, 0);
    std::vector<CollisionSphere> s;
    // Hips, waist, shoulders and head, with a sphere between each two of the
    // larger one's radius.
    const GenV3 at[] = {hips, (hips + shoulders) * 0.5f, shoulders, head};
    const float radius[] = {0.5f, 0.45f, 0.45f, 0.5f};
    for (int i = 0; i < 4; i++) {
        s.push_back(rider_sphere(at[i], radius[i]));
        if (i < 3)
            s.push_back(rider_sphere((at[i] + at[i + 1]) * 0.5f, std::max(radius[i], radius[i + 1])));
    }
    return shape_text(s);
}

// ---------------------------------------------------------------------------
// The start gate.

std::string gen_start_gate_model(void)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, kwgen_material(16.0f, 0.4f, 0.4f, 0.4f));
    // The plate: striped on top, metal underneath and at the edges.
    box_at(&m, gen_v3(0, GEN_GATE_THICKNESS * 0.5f, GEN_GATE_LENGTH * 0.5f),
           gen_v3(GEN_GATE_WIDTH, GEN_GATE_THICKNESS, GEN_GATE_LENGTH), TOP_LEFT);
    // The hinge bar along x, and two stiffening ribs under the plate.
    const float a[3] = {-GEN_GATE_WIDTH * 0.5f - 0.1f, 0.1f, 0},
                c[3] = {GEN_GATE_WIDTH * 0.5f + 0.1f, 0.1f, 0};
    kwgen_mesh_rod(&m, a, c, 0.1f, 8, BOTTOM_LEFT);
    for (float x : {-0.9f, 0.9f})
        box_at(&m, gen_v3(x, GEN_GATE_THICKNESS + 0.05f, GEN_GATE_LENGTH * 0.5f),
               gen_v3(0.12f, 0.1f, GEN_GATE_LENGTH - 0.2f), BOTTOM_LEFT);
    return kwgen_encode_qx(&m);
}

// The plate covered edge to edge: 5 columns of 6 spheres in its middle
// plane, the outer ones reaching its sides and its free end, close enough
// that no tyre finds a way between them. Stiff, and damped no more than
// the spring needs, so that a bike pushing on the closed gate is held
// outside the plate rather than sinking into it.
std::string gen_start_gate_shape(void)
{
    const int COLUMNS = 5, ROWS = 6;
    const float RADIUS = 0.35f, SPRING = 25000.0f, DAMPER = 1000.0f, FRICTION = 0.8f;
    const float x_end = 0.5f * GEN_GATE_WIDTH - RADIUS, z0 = 0.3f,
                z1 = GEN_GATE_LENGTH - 0.25f;
    std::vector<CollisionSphere> s;
    for (int row = 0; row < ROWS; row++)
        for (int col = 0; col < COLUMNS; col++) {
            float x = -x_end + 2.0f * x_end * (float)col / (float)(COLUMNS - 1);
            float z = z0 + (z1 - z0) * (float)row / (float)(ROWS - 1);
            s.push_back(sphere(gen_v3(x, 0.5f * GEN_GATE_THICKNESS, z), RADIUS, FRICTION, SPRING,
                               DAMPER));
        }
    return shape_text(s);
}
