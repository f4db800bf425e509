// The learned robot lines: one LineSlot per recorded line, 45 per robot
// line segment. The track's timing record owns the pool (allocated when the
// timing gates are read, freed when the track is unloaded); the robots fill
// and read it.
#pragma once

enum {
    LINE_SLOTS_PER_SEGMENT = 45,
    LINE_NO_TIME = 1000000,        // "no time yet" for the tick fields
    LINE_NEVER_PICKED = -1000000,  // last_picked at race start
};

// One sample of a recorded path; also the record of the lines files.
struct LineSample {
    float x, y, z;  // frame position, feet
    float speed;    // ft/s; sign bit set when both wheels were off the ground
    float lean;     // radians
};

struct LineSlot {
    LineSample *points;       // malloc'd; NULL = empty slot (freeing sets it NULL)
    int point_count;          // 0 = empty slot
    int recorded_ticks;       // recording rider's ticks over this segment
    int recorded_span_ticks;  // over this segment and the next one together
    int runs;                 // robot runs completed on this line
    int min_ticks;            // best robot times (LINE_NO_TIME = none)
    int min_span_ticks;
    int total_ticks;          // sums of the robot times
    int total_span_ticks;
    int failures;             // robot runs that ended in a fall or off the line
    int last_picked;          // tick a robot last picked it
    int id;                   // unique within the run of the program
};
