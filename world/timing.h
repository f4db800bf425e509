// Timing gates: the start gates, the checkpoints a rider must pass and the
// first-lap and normal-lap sequences with their robot-line switch points,
// read from and written to a track's "timing_gates" file. Reading also
// allocates the robot line pool, one block of 45 slots per segment between
// switch points.
#pragma once

#include "world/line_slot.h"

enum {
    TIMING_MAX_CHECKPOINTS = 256,
    TIMING_MAX_LAP_ENTRIES = 256,  // per lap
    START_GATE_COUNT = 160,
    LINE_PICK_TYPES = 3,
};

// Added to a lap-sequence entry whose passage is not a robot-line switch
// point.
constexpr int AI_SWITCH_POINT_FLAG = 100000;

struct Checkpoint {
    float x, y, z;     // centre
    float nx, ny, nz;  // plane normal: a rider is past the gate on its side
    float radius;      // in x and z around the centre
    int lit;           // set each frame by the scene for the gate flaggers
};

struct TrackTiming {
    Checkpoint *checkpoints;  // owned
    int checkpoint_count;     // 0 = the track has no timing
    int *lap_sequence;        // owned: first-lap entries, then normal-lap entries
    LineSlot *line_pool;      // owned: LINE_SLOTS_PER_SEGMENT per segment, segment-major
    int *line_pick_tables[LINE_PICK_TYPES];  // one int per segment each; one allocation
    int line_pool_state;
    int first_lap_length;     // entries
    int normal_lap_length;
    int first_lap_switch_points;
    int normal_lap_switch_points;
};

struct StartGateTable {
    float x[START_GATE_COUNT];
    float y[START_GATE_COUNT];
    float z[START_GATE_COUNT];
    float angle[START_GATE_COUNT];  // radians in [-pi, pi]; riders face (-sin, -cos)
    float drop[START_GATE_COUNT];   // drop state, set and advanced by the race
    int object[START_GATE_COUNT];   // index of the gate's object in track_objects
    int count;
};

// Both tables are fields of track_world (world/track_state.h).

// Fills track_timing and start_gates from the file (a full name, "@" names
// allowed) and adds the start-gate objects. A missing file leaves no timing
// and no start gates.
void track_read_timing_gates(const char *name);
// Writes "@" + track_folder + "/timing_gates" from the current tables; 1, or
// 0 with "Can't open 'timing_gates'".
int track_save_timing_gates(void);
// AI switch points among the first n passages of the repeating lap
// sequence (the robot line segment a rider who has passed n gates is in);
// 0 on a track without timing.
int track_switch_points_passed(int n);
// Frees the checkpoints, the lap sequence, the line pool (with any samples
// still in it) and the best-line tables; no timing afterwards.
void track_timing_free(void);

// One lap-sequence entry brought into range for a track of count
// checkpoints: negative -> 0, the flag kept, the index at most count - 1.
int track_timing_normalise_entry(int entry, int count);
// An angle brought into [-pi, pi] (a non-finite one becomes 0).
float track_timing_wrap_angle(float a);
