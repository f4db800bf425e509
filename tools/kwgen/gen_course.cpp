// The ground of a sample course (tools/kwgen/track_layout.h), as the three
// track writers share it: the riding surface along the centre line with
// its jumps, whoops and berms, blended over a few yards into grassy ground
// with gentle mounds, which rises into steep banks all round beyond the
// course so that no rider reaches the edge of the height field. Integer
// hashing and the plain float functions only, so the heights are the same
// on every run and with every compiler.

#include <math.h>
#include <stdint.h>

#include "tools/kwgen/gen.h"
#include "tools/kwgen/ground_shapes.h"
#include "tools/kwgen/track_layout.h"

namespace {

// Smooth value noise in [0, 1) on a lattice of spacing 1.
float value_noise(float x, float y, uint32_t seed)
{
    int ix = (int)floorf(x), iy = (int)floorf(y);
    float fx = smooth(x - (float)ix), fy = smooth(y - (float)iy);
    auto at = [&](int i, int j) {
        return (float)(mix((uint32_t)i, (uint32_t)j, seed) >> 8) / 16777216.0f;
    };
    float a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
    float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

const float BLEND = 20.0f;       // the riding surface runs out into the field over this
const float BANK_MARGIN = 30.0f; // grass between the widest riding surface and the banks
// The banks: a grass slope, then a wall no rider climbs, then level ground.
const float BANK_SLOPE_RUN = 50.0f, BANK_SLOPE_RISE = 12.0f;
const float WALL_RUN = 5.0f, WALL_RISE = 40.0f;
const float PLATEAU_UP = 18.0f, PLATEAU_DROP = 16.0f;  // the faces of a step-up and its drop

float feature_height(const CourseFeature &f, float s)
{
    float t = s - f.s;
    if (t <= 0.0f || t >= f.length)
        return 0.0f;
    switch (f.kind) {
    case COURSE_TABLETOP: {
        float ramp = 0.3f * f.length;
        return tabletop(s, f.s, ramp, f.length - 2.0f * ramp, f.height);
    }
    case COURSE_DOUBLE: {
        float mound = 0.36f * f.length;
        return bump(s, f.s, mound, f.height) + bump(s, f.s + f.length - mound, mound, f.height);
    }
    case COURSE_PLATEAU:
        if (t < PLATEAU_UP)
            return f.height * smooth(t / PLATEAU_UP);
        if (t > f.length - PLATEAU_DROP)
            return f.height * smooth((f.length - t) / PLATEAU_DROP);
        return f.height;
    case COURSE_RHYTHM:
    case COURSE_WHOOPS: {
        float period = f.length / (float)f.count;
        float u = fmodf(t, period);
        float len = f.kind == COURSE_RHYTHM ? 0.8f * period : period;
        return bump(u, 0.0f, len, f.height);
    }
    }
    return 0.0f;
}

// Height of the riding surface at a place on the loop.
float surface_height(const TrackLayout *l, const LayoutPlace &p)
{
    float h = l->base;
    for (int k = 0; k < l->feature_count; k++)
        h += feature_height(l->features[k], p.s);
    const CoursePiece &piece = *p.piece;
    if (piece.turn != 0.0f) {
        // The berm: banked toward the outside of the bend, eased in and
        // out over the ends of the arc; a gentle bend banks less.
        float t = (p.s - piece.s0) / piece.length;
        float ease = smooth(clampf(t / 0.15f, 0.0f, 1.0f)) *
                     smooth(clampf((1.0f - t) / 0.15f, 0.0f, 1.0f));
        float outside = piece.turn > 0.0f ? p.offset : -p.offset;
        float half = layout_half_width(l, p.s);
        float across = clampf((outside + half) / (2.0f * half), 0.0f, 1.15f);
        float share = clampf(fabsf(piece.turn) / (0.25f * PI), 0.0f, 1.0f);
        h += l->berm * share * ease * across * across;
    }
    return h;
}

// The ground away from the course: gentle mounds, and the banks round the
// rectangle of the centre line's reach.
float field_height(const TrackLayout *l, float x, float z)
{
    const CoursePath &path = layout_path(l);
    float margin = gen_course_bank_margin(l);
    float dx = fmaxf(0.0f, fmaxf(path.min_x - margin - x, x - path.max_x - margin));
    float dz = fmaxf(0.0f, fmaxf(path.min_z - margin - z, z - path.max_z - margin));
    float r = sqrtf(dx * dx + dz * dz);
    float bank = BANK_SLOPE_RISE * smooth(clampf(r / BANK_SLOPE_RUN, 0.0f, 1.0f)) +
                 WALL_RISE * smooth(clampf((r - BANK_SLOPE_RUN) / WALL_RUN, 0.0f, 1.0f));
    float mounds = 3.0f * (value_noise(x / 200.0f, z / 200.0f, 41u) - 0.5f) +
                   1.2f * (value_noise(x / 48.0f, z / 48.0f, 43u) - 0.5f) +
                   0.4f * (value_noise(x / 16.0f, z / 16.0f, 47u) - 0.5f);
    return l->base + bank + mounds;
}

}  // namespace

float gen_course_bank_margin(const TrackLayout *l)
{
    return 0.5f * l->start_width + BANK_MARGIN;
}

float gen_course_height(const TrackLayout *l, float x, float z)
{
    LayoutPlace p = layout_place(l, x, z);
    float field = field_height(l, x, z);
    if (!p.piece)
        return field;
    float half = layout_half_width(l, p.s);
    float t = smooth(clampf((p.distance - half) / BLEND, 0.0f, 1.0f));
    if (t >= 1.0f)
        return field;
    float surface = surface_height(l, p);
    return surface + (field - surface) * t;
}

int gen_course_tile(const TrackLayout *l, float x, float z, int hardpack)
{
    LayoutPlace p = layout_place(l, x, z);
    if (!p.piece || p.distance > layout_half_width(l, p.s) + 1.0f)
        return COURSE_TILE_GRASS;
    float from_gates = p.s - l->gate_s;
    if (hardpack && from_gates > -25.0f && from_gates < 80.0f)
        return COURSE_TILE_HARDPACK;
    return COURSE_TILE_DIRT;
}
