// Where the sample tracks run. Each course's centre line is a closed
// polygon whose corners are rounded with arcs of their own radii; riders go
// round it in the order of the corners. Distances s along the lap count
// from the end of corner 0's arc, where the start straight begins (toward
// corner 1). The course is `width` wide, except at the start: a row of
// gates across a wide start area, narrowing down the start straight over
// funnel_length to the course's width before the first turn. Jumps and
// whoops lie along s across the whole width, each at least 60 ft of
// straight after the end of a turn; every arc is bermed on its outside.
//
// The ground writer (gen_course.cpp), the objects' writer, the robots'
// teaching and the tests all place everything from this description.
#pragma once

#include <cmath>
#include <map>
#include <vector>

struct LayoutPoint {
    float x, z;
};

// A corner of the centre line's polygon, rounded with an arc of radius.
struct CourseCorner {
    float x, z, radius;
};

enum CourseFeatureKind {
    COURSE_TABLETOP,  // a ramp up, a flat top, a ramp down: over length
    COURSE_DOUBLE,    // two steep mounds with a gap between: over length
    COURSE_PLATEAU,   // a step-up face, a raised stretch, a drop off it
    COURSE_RHYTHM,    // count mounds evenly over length
    COURSE_WHOOPS,    // count low round whoops evenly over length
};

struct CourseFeature {
    int kind;
    float s, length, height;
    int count;  // mounds of a rhythm lane or whoops
};

struct TrackLayout {
    const char *folder;  // the track folder's name
    const char *title;   // first line of "desc"
    int size_exp;        // the field has 2^(n+1) + 1 samples a side
    float cell_size;     // feet; the extent is cell_size x 2^(n+1)
    const CourseCorner *corners;
    int corner_count;
    float width;          // of the riding surface, feet
    float start_width;    // of the start area at the gates
    float funnel_length;  // from the gates to where the course has its own width
    float gate_s;         // the row of start gates
    int gate_count;       // side by side across the start area...
    float gate_spacing;   // ...this far apart, the first ones in the middle
    float finish_s;       // the finish line, where every lap ends
    int checkpoint_count; // timing gates, evenly spaced from the finish line
    const CourseFeature *features;
    int feature_count;
    float base;           // height of the course
    float berm;           // height of the berms at their outer edge
};

// ---------------------------------------------------------------- the courses

inline constexpr CourseCorner rabbithill_corners[] = {
    {225, 335, 85}, {780, 335, 115}, {805, 850, 120}, {520, 700, 100}, {240, 790, 95},
};
inline constexpr CourseFeature rabbithill_features[] = {
    {COURSE_TABLETOP, 600, 70, 3.0f, 0},
    {COURSE_PLATEAU, 1495, 110, 2.5f, 0},
};
// The starter track: a lap of 1810 ft, 40 ft wide, on a 1024 ft field.
inline constexpr TrackLayout rabbithill_layout = {
    "rabbithill", "Rabbit Hill", 8, 2.0f,
    rabbithill_corners, 5,
    40.0f, 236.0f, 270.0f,
    60.0f, 40, 5.6f,
    300.0f, 8,
    rabbithill_features, 2,
    20.0f, 4.0f,
};

inline constexpr CourseCorner burrow_corners[] = {
    {280, 300, 85}, {970, 300, 120}, {1000, 760, 85}, {720, 640, 80},
    {620, 990, 85}, {250, 930, 85},  {380, 600, 70},
};
inline constexpr CourseFeature burrow_features[] = {
    {COURSE_TABLETOP, 1297, 70, 3.0f, 0},
    {COURSE_TABLETOP, 1618, 70, 2.5f, 0},
    {COURSE_PLATEAU, 1963, 130, 2.5f, 0},
    {COURSE_RHYTHM, 2236, 80, 2.0f, 2},
};
// The middle track: a lap of 2508 ft, 38 ft wide, in a bowl of 1280 ft.
inline constexpr TrackLayout burrow_layout = {
    "burrow", "Burrow Bowl", 8, 2.5f,
    burrow_corners, 7,
    38.0f, 236.0f, 370.0f,
    60.0f, 40, 5.6f,
    330.0f, 10,
    burrow_features, 4,
    10.0f, 4.0f,
};

inline constexpr CourseCorner ridgeway_corners[] = {
    {964, 1550, 95}, {1804, 1550, 170}, {1932, 1870, 100}, {2252, 1908, 110},
    {2412, 1646, 90}, {2700, 1614, 110}, {2810, 2025, 100}, {2380, 2190, 90},
    {1740, 2158, 110}, {1292, 2286, 100}, {1113, 1934, 90},
};
inline constexpr CourseFeature ridgeway_features[] = {
    {COURSE_TABLETOP, 1134, 80, 4.0f, 0},
    {COURSE_DOUBLE, 1455, 80, 3.0f, 0},
    {COURSE_PLATEAU, 2034, 130, 3.0f, 0},
    {COURSE_RHYTHM, 2414, 250, 3.0f, 5},
    {COURSE_WHOOPS, 2804, 400, 0.6f, 20},
    {COURSE_TABLETOP, 3444, 80, 3.0f, 0},
    {COURSE_TABLETOP, 3594, 80, 4.0f, 0},
    {COURSE_PLATEAU, 4010, 140, 3.0f, 0},
};
// The full-size track: a lap of 4655 ft, 40 ft wide, on a 4096 ft field.
inline constexpr TrackLayout ridgeway_layout = {
    "ridgeway", "Ridgeway", 10, 2.0f,
    ridgeway_corners, 11,
    40.0f, 236.0f, 490.0f,
    60.0f, 40, 5.6f,
    420.0f, 16,
    ridgeway_features, 8,
    40.0f, 5.0f,
};

// ---------------------------------------------------------------- the path

// One piece of the centre line: a straight (turn 0) from (x0, z0) along
// (dx, dz), or an arc round (cx, cz) of radius starting at angle a0 and
// turning by turn radians (positive: from +x toward +z).
struct CoursePiece {
    float s0, length;
    float x0, z0, dx, dz;
    float cx, cz, radius, a0, turn;
};

struct CoursePath {
    std::vector<CoursePiece> pieces;
    float length = 0.0f;
    float min_x = 0, min_z = 0, max_x = 0, max_z = 0;  // of the centre line
    // The centre line sampled every SAMPLE ft, bucketed by BUCKET ft squares
    // for the nearest-point search.
    static constexpr float SAMPLE = 2.0f, BUCKET = 64.0f;
    std::vector<float> sx, sz, ss;
    int buckets_x = 0, buckets_z = 0;
    std::vector<std::vector<int>> buckets;
};

inline void course_piece_at(const CoursePiece &p, float s, LayoutPoint *at, LayoutPoint *dir)
{
    float t = s - p.s0;
    if (p.turn == 0.0f) {
        *at = {p.x0 + p.dx * t, p.z0 + p.dz * t};
        *dir = {p.dx, p.dz};
        return;
    }
    float sign = p.turn > 0.0f ? 1.0f : -1.0f;
    float a = p.a0 + sign * t / p.radius;
    *at = {p.cx + p.radius * std::cos(a), p.cz + p.radius * std::sin(a)};
    *dir = {-sign * std::sin(a), sign * std::cos(a)};
}

inline CoursePath course_build(const TrackLayout *l)
{
    CoursePath path;
    int n = l->corner_count;
    struct Round {
        float in_x, in_z, out_x, out_z, ax, az, turn, radius;
    };
    std::vector<Round> r((size_t)n);
    for (int i = 0; i < n; i++) {
        const CourseCorner &p = l->corners[(i + n - 1) % n], &v = l->corners[i],
                           &q = l->corners[(i + 1) % n];
        float ax = v.x - p.x, az = v.z - p.z, la = std::hypot(ax, az);
        float bx = q.x - v.x, bz = q.z - v.z, lb = std::hypot(bx, bz);
        ax /= la, az /= la, bx /= lb, bz /= lb;
        float turn = std::atan2(ax * bz - az * bx, ax * bx + az * bz);
        float t = v.radius * std::tan(std::fabs(turn) * 0.5f);
        r[(size_t)i] = {v.x - ax * t, v.z - az * t, v.x + bx * t, v.z + bz * t, ax, az, turn,
                        v.radius};
    }
    float s = 0.0f;
    for (int k = 1; k <= n; k++) {
        const Round &a = r[(size_t)(k - 1)], &b = r[(size_t)(k % n)];
        CoursePiece straight = {};
        straight.s0 = s;
        straight.x0 = a.out_x, straight.z0 = a.out_z;
        straight.length = std::hypot(b.in_x - a.out_x, b.in_z - a.out_z);
        straight.dx = (b.in_x - a.out_x) / straight.length;
        straight.dz = (b.in_z - a.out_z) / straight.length;
        path.pieces.push_back(straight);
        s += straight.length;
        CoursePiece arc = {};
        arc.s0 = s;
        arc.turn = b.turn;
        arc.radius = b.radius;
        arc.length = std::fabs(b.turn) * b.radius;
        float sign = b.turn > 0.0f ? 1.0f : -1.0f;
        arc.cx = b.in_x - b.az * sign * b.radius;
        arc.cz = b.in_z + b.ax * sign * b.radius;
        arc.a0 = std::atan2(b.in_z - arc.cz, b.in_x - arc.cx);
        path.pieces.push_back(arc);
        s += arc.length;
    }
    path.length = s;

    int count = (int)(s / CoursePath::SAMPLE);
    size_t piece = 0;
    for (int i = 0; i < count; i++) {
        float at_s = s * (float)i / (float)count;
        while (piece + 1 < path.pieces.size() && path.pieces[piece + 1].s0 <= at_s)
            piece++;
        LayoutPoint at, dir;
        course_piece_at(path.pieces[piece], at_s, &at, &dir);
        path.sx.push_back(at.x);
        path.sz.push_back(at.z);
        path.ss.push_back(at_s);
        if (i == 0)
            path.min_x = path.max_x = at.x, path.min_z = path.max_z = at.z;
        path.min_x = std::fmin(path.min_x, at.x), path.max_x = std::fmax(path.max_x, at.x);
        path.min_z = std::fmin(path.min_z, at.z), path.max_z = std::fmax(path.max_z, at.z);
    }
    float extent = l->cell_size * (float)(1 << (l->size_exp + 1));
    path.buckets_x = path.buckets_z = (int)(extent / CoursePath::BUCKET) + 1;
    path.buckets.resize((size_t)path.buckets_x * (size_t)path.buckets_z);
    for (int i = 0; i < count; i++) {
        int bx = (int)(path.sx[(size_t)i] / CoursePath::BUCKET);
        int bz = (int)(path.sz[(size_t)i] / CoursePath::BUCKET);
        if (bx >= 0 && bz >= 0 && bx < path.buckets_x && bz < path.buckets_z)
            path.buckets[(size_t)bz * (size_t)path.buckets_x + (size_t)bx].push_back(i);
    }
    return path;
}

// The layout's path, built on first use.
inline const CoursePath &layout_path(const TrackLayout *l)
{
    static std::map<const TrackLayout *, CoursePath> built;
    auto it = built.find(l);
    if (it == built.end())
        it = built.emplace(l, course_build(l)).first;
    return it->second;
}

inline float layout_extent(const TrackLayout *l)
{
    return l->cell_size * (float)(1 << (l->size_exp + 1));
}

inline float layout_length(const TrackLayout *l)
{
    return layout_path(l).length;
}

inline float layout_wrap(const TrackLayout *l, float s)
{
    float length = layout_length(l);
    s = std::fmod(s, length);
    return s < 0.0f ? s + length : s;
}

inline const CoursePiece &layout_piece(const TrackLayout *l, float s)
{
    const CoursePath &path = layout_path(l);
    size_t lo = 0, hi = path.pieces.size() - 1;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (path.pieces[mid].s0 <= s)
            lo = mid;
        else
            hi = mid - 1;
    }
    return path.pieces[lo];
}

// Position and unit direction of travel at distance s along the loop
// (taken round as often as needed).
inline void layout_at(const TrackLayout *l, float s, LayoutPoint *at, LayoutPoint *dir)
{
    s = layout_wrap(l, s);
    course_piece_at(layout_piece(l, s), s, at, dir);
}

// The unit vector across the track at s to the right of the riding
// direction (x right, z down on the map).
inline LayoutPoint layout_outward(const TrackLayout *l, float s)
{
    LayoutPoint at, dir;
    layout_at(l, s, &at, &dir);
    return {dir.z, -dir.x};
}

// Half the riding surface's width at s: the start area round the gates
// (from 50 ft behind them, full width from 20 ft behind), narrowing over
// the funnel to the course's own width.
inline float layout_half_width(const TrackLayout *l, float s)
{
    float length = layout_length(l);
    float d = layout_wrap(l, s - l->gate_s);
    if (d > 0.5f * length)
        d -= length;
    float course = 0.5f * l->width, start = 0.5f * l->start_width;
    auto ease = [](float t) {
        t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
        return t * t * (3.0f - 2.0f * t);
    };
    if (d < -50.0f || d > l->funnel_length)
        return course;
    if (d < -20.0f)
        return course + (start - course) * ease((d + 50.0f) / 30.0f);
    if (d <= 0.0f)
        return start;
    return start + (course - start) * ease(d / l->funnel_length);
}

// The lanes the field files into down the start straight, this far apart,
// as many as the course's width holds.
inline constexpr float START_LANE_SPACING = 9.5f;
inline int layout_start_lanes(const TrackLayout *l)
{
    return (int)((l->width - 8.0f) / START_LANE_SPACING) + 1;
}

// Gate k's offset across the start area (along layout_outward): the first
// gates in the middle, the next ones alternately right and left of them,
// gate_spacing apart, with half a spacing more between the gates of two
// lanes (the row shared out among the lanes from one side to the other).
// A robot takes its first line by how near it begins, and a line 8 ft
// away scores less than its own.
inline float layout_gate_offset(const TrackLayout *l, int k)
{
    int lanes = layout_start_lanes(l), per_side = l->gate_count / 2, i = k / 2;
    // The lane boundaries between the middle and the i-th gate out on a
    // side, counting the row's gates from the far side's end.
    float gaps = 0.0f;
    if (lanes > 0 && l->gate_count % lanes == 0) {
        int per_lane = l->gate_count / lanes;
        gaps = (float)((per_side + i) / per_lane - per_side / per_lane);
    }
    float offset = ((float)i + 0.5f + 0.5f * gaps) * l->gate_spacing;
    return k % 2 ? -offset : offset;
}

// Where a map point lies relative to the loop: the distance s along the
// lap of the nearest centre-line point, the signed offset from it along
// layout_outward, the distance, and the piece. Points more than 160 ft from
// the centre line are only known to be far (distance 1e9, s 0, no piece).
struct LayoutPlace {
    float s, offset, distance;
    const CoursePiece *piece;
};

inline void course_project(const CoursePiece &p, float x, float z, float *s, float *d2)
{
    float t;
    if (p.turn == 0.0f) {
        t = (x - p.x0) * p.dx + (z - p.z0) * p.dz;
    } else {
        float sign = p.turn > 0.0f ? 1.0f : -1.0f;
        float a = std::atan2(z - p.cz, x - p.cx);
        float u = (a - p.a0) * sign;
        const float two_pi = 6.28318530717959f;
        u = std::fmod(u, two_pi);
        if (u < 0.0f)
            u += two_pi;
        // Past the end of the arc: nearer its end or its start.
        float sweep = std::fabs(p.turn);
        if (u > sweep)
            u = u - sweep < two_pi - u ? sweep : 0.0f;
        t = u * p.radius;
    }
    t = t < 0.0f ? 0.0f : t > p.length ? p.length : t;
    LayoutPoint at, dir;
    course_piece_at(p, p.s0 + t, &at, &dir);
    *s = p.s0 + t;
    *d2 = (x - at.x) * (x - at.x) + (z - at.z) * (z - at.z);
}

inline LayoutPlace layout_place(const TrackLayout *l, float x, float z)
{
    const CoursePath &path = layout_path(l);
    LayoutPlace place = {0.0f, 0.0f, 1e9f, nullptr};
    int bx = (int)std::floor(x / CoursePath::BUCKET), bz = (int)std::floor(z / CoursePath::BUCKET);
    float best = 1e30f;
    int nearest = -1;
    for (int j = bz - 3; j <= bz + 3; j++)
        for (int i = bx - 3; i <= bx + 3; i++) {
            if (i < 0 || j < 0 || i >= path.buckets_x || j >= path.buckets_z)
                continue;
            for (int k : path.buckets[(size_t)j * (size_t)path.buckets_x + (size_t)i]) {
                float dx = path.sx[(size_t)k] - x, dz = path.sz[(size_t)k] - z;
                float d2 = dx * dx + dz * dz;
                if (d2 < best)
                    best = d2, nearest = k;
            }
        }
    if (nearest < 0 || best > 160.0f * 160.0f)
        return place;
    // The exact nearest point on the sample's piece and its neighbours.
    const CoursePiece &home = layout_piece(l, path.ss[(size_t)nearest]);
    size_t index = (size_t)(&home - path.pieces.data()), n = path.pieces.size();
    best = 1e30f;
    for (size_t k : {(index + n - 1) % n, index, (index + 1) % n}) {
        float s, d2;
        course_project(path.pieces[k], x, z, &s, &d2);
        if (d2 < best)
            best = d2, place.s = s, place.piece = &path.pieces[k];
    }
    LayoutPoint at, dir;
    course_piece_at(*place.piece, place.s, &at, &dir);
    place.offset = (x - at.x) * dir.z - (z - at.z) * dir.x;
    place.distance = std::sqrt(best);
    return place;
}

// Distance from a point to the loop's centre line (1e9 when far).
inline float layout_distance_to_line(const TrackLayout *l, float x, float z)
{
    return layout_place(l, x, z).distance;
}
