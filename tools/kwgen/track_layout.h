// Where the sample tracks run: each track's loop is a stadium, two
// straights along x joined by half circles, ridden +x along the start
// straight (z = mid_z - turn_radius), round the far turn (centre
// (straight_x1, mid_z)), -x along the back straight and round the near
// turn. Distances s along the loop count from the start of the start
// straight (x = straight_x0).
//
// The writers of the tracks' objects (gates, statues, billboards,
// flaggers, minimap) place everything from this description. Rabbit
// Hill's ground is written by gen_track.cpp from the same numbers (its
// STRAIGHT_X0, STRAIGHT_X1, MID_Z, TURN_RADIUS, HALF_WIDTH, the start pad
// and the start line); a change to one is a change to both.
#pragma once

#include <cmath>

struct LayoutPoint {
    float x, z;
};

struct TrackLayout {
    const char *folder;  // the track folder's name
    const char *title;   // first line of "desc"
    int size_exp;        // the field has 2^(n+1) + 1 samples a side
    float cell_size;     // feet; the extent is cell_size x 2^(n+1)
    float straight_x0, straight_x1;
    float mid_z;
    float turn_radius;
    float width;            // of the riding surface, feet
    float pad_s0, pad_s1;   // the start pad along the start straight
    float start_line_s;     // the front row of start gates
    int start_rows;         // rows of gates, each start_row_gap behind the one before
    float start_row_gap;
    int gates_per_row;      // side by side across the track...
    float gate_spacing;     // ...this far apart (every other row shifted by half of it)
    float finish_s;         // the finish line, where every lap ends
    int checkpoint_count;   // timing gates, evenly spaced from the finish line
};

inline constexpr TrackLayout rabbithill_layout = {
    "rabbithill", "Rabbit Hill", 7, 2.0f,
    156.0f, 356.0f, 256.0f, 90.0f,
    30.0f,
    5.0f, 55.0f,
    45.0f, 2, 20.0f, 7, 3.5f,
    185.0f,  // past the tabletop of the start straight
    8,
};

inline constexpr TrackLayout burrow_layout = {
    "burrow", "Burrow Bowl", 6, 2.0f,
    88.0f, 168.0f, 128.0f, 50.0f,
    24.0f,
    4.0f, 40.0f,
    32.0f, 1, 20.0f, 6, 3.5f,
    64.0f,
    5,
};

// The full-size track: a lap of 4205 ft (1.28 km), 60 ft wide, four rows of
// ten start gates, sixteen checkpoints. Its ground is written by
// gen_track_ridgeway.cpp, which places the jumps along this loop.
inline constexpr TrackLayout ridgeway_layout = {
    "ridgeway", "Ridgeway", 10, 2.0f,
    1248.0f, 2848.0f, 2048.0f, 160.0f,
    60.0f,
    5.0f, 150.0f,
    130.0f, 4, 25.0f, 10, 4.0f,
    700.0f,  // past the tabletop of the start straight
    16,
};

inline float layout_extent(const TrackLayout *l)
{
    return l->cell_size * (float)(1 << (l->size_exp + 1));
}

inline float layout_length(const TrackLayout *l)
{
    return 2.0f * (l->straight_x1 - l->straight_x0) + 2.0f * 3.14159265358979f * l->turn_radius;
}

// Position and unit direction of travel at distance s along the loop
// (taken round as often as needed).
inline void layout_at(const TrackLayout *l, float s, LayoutPoint *at, LayoutPoint *dir)
{
    const float pi = 3.14159265358979f;
    float straight = l->straight_x1 - l->straight_x0, turn = pi * l->turn_radius;
    float length = layout_length(l);
    s = std::fmod(s, length);
    if (s < 0.0f)
        s += length;
    float r = l->turn_radius;
    if (s < straight) {
        *at = {l->straight_x0 + s, l->mid_z - r};
        *dir = {1.0f, 0.0f};
    } else if (s < straight + turn) {
        float a = (s - straight) / r;  // from the start straight's end
        *at = {l->straight_x1 + r * std::sin(a), l->mid_z - r * std::cos(a)};
        *dir = {std::cos(a), std::sin(a)};
    } else if (s < 2.0f * straight + turn) {
        *at = {l->straight_x1 - (s - straight - turn), l->mid_z + r};
        *dir = {-1.0f, 0.0f};
    } else {
        float a = (s - 2.0f * straight - turn) / r;
        *at = {l->straight_x0 - r * std::sin(a), l->mid_z + r * std::cos(a)};
        *dir = {-std::cos(a), -std::sin(a)};
    }
}

// Distance from a point to the loop's centre line.
inline float layout_distance_to_line(const TrackLayout *l, float x, float z)
{
    if (x >= l->straight_x0 && x <= l->straight_x1)
        return std::fabs(std::fabs(z - l->mid_z) - l->turn_radius);
    float cx = x > l->straight_x1 ? l->straight_x1 : l->straight_x0;
    return std::fabs(std::hypot(x - cx, z - l->mid_z) - l->turn_radius);
}

// The unit vector across the track at s that points out of the loop.
inline LayoutPoint layout_outward(const TrackLayout *l, float s)
{
    LayoutPoint at, dir;
    layout_at(l, s, &at, &dir);
    return {dir.z, -dir.x};
}
