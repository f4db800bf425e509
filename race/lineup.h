// Line-ups: the values a race start is given per slot, the 80 robot
// identities and their shuffled order, the rules that turn a line-up into
// the working line-up of a race, and the start positions on the gates.
#pragma once

#include <stdint.h>

enum {
    LINEUP_EMPTY = 0,
    LINEUP_HUMAN = 1,
    LINEUP_ROBOT = 2,
    LINEUP_ROBOT_2STROKE = 3,
    LINEUP_ROBOT_4STROKE = 4,
    LINEUP_NET_RIDER = 5,
    LINEUP_SERIES = 1000,        // + k: the robot whose race number is k
};

enum { ROBOT_IDENTITY_COUNT = 80, LINEUP_SLOTS = 160 };

// Texture names are null for the bike's own graphics.
struct RobotIdentity {
    const char *number;
    const char *personality;
    const char *bike;
    const char *gear;
    const char *helmet;
    const char *bike_graphics;
    const char *wheel_graphics;
};

extern const RobotIdentity robot_identities[ROBOT_IDENTITY_COUNT];
// The order robots take identities in; shuffled at each race start.
extern int identity_order[ROBOT_IDENTITY_COUNT];

// identity_order = 0..79, then shuffled from util_rand seeded with seed.
void lineup_shuffle_identities(uint32_t seed);

// The working line-up of a race that is not a time trial: a copy of the
// given one in which an empty line-up races one robot in slot 0 (viewed
// slot unchanged) unless a demo plays, the viewed slot is the first
// occupied one, and only the first human stays (it becomes the viewed
// slot; later humans are dropped). viewed_slot is read and written.
void lineup_working(const int *lineup, int demo_playback, int out[LINEUP_SLOTS],
                    int *viewed_slot);
// The time trial's working line-up: one human in slot 0.
void lineup_time_trial(int out[LINEUP_SLOTS]);

// The identity (an index into robot_identities) the robot with working
// value value takes as the n-th robot of the race: 2-stroke, 4-stroke and
// series robots first swap a matching identity into their position. The
// position wraps, so any number of robots find one.
int lineup_robot_identity(int value, int n);

// Start position of slot s (x, z, heading) on G start gates: gate s mod G,
// row s div G, the rows 10 ft apart along the gate's heading. Without gates
// the riders line up 5 ft apart across the middle of the terrain.
void lineup_start_position(int s, int gate_count, const float *gate_x, const float *gate_z,
                           const float *gate_angle, float extent, float out[3]);
