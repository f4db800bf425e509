// The remote-rider history: the last 128 packed states of every rider slot
// with their ticks, so that a spectator can watch the race a second late
// and an online demo can be recorded from it, and the interpolation of a
// state for any tick between two stored records.
#pragma once

#include <stdint.h>

#include "bike/bike_state.h"

struct BikeObject;

enum { HISTORY_SLOTS = 160, HISTORY_LENGTH = 128 };

struct RiderHistory {
    BikeStateRecord records[HISTORY_SLOTS][HISTORY_LENGTH];
    int ticks[HISTORY_SLOTS][HISTORY_LENGTH];   // -1 = empty
    int newest[HISTORY_SLOTS];                  // index of the newest entry
};

// Empty from program start.
extern RiderHistory rider_history;

// Every entry empty (tick -1), newest index 0: a race announcement.
void net_history_clear(void);
// Overwrites the entry after the slot's newest and makes it the newest.
// Slots outside 0..159 are ignored.
void net_history_store(int slot, const uint8_t record[BIKE_STATE_BYTES], int tick);

// The state of the slot's rider at tick t: the stored record at or around
// t, interpolated between the two records around it, or the live bike's
// packed state when the history holds nothing usable (39 zero bytes when
// the slot has no bike, or lies outside 0..159).
void net_state_at(int slot, uint8_t out[BIKE_STATE_BYTES], int t);

// Interpolates two records with factor f (0 = a, 1 = b); the state byte
// is taken whole from the nearer record.
void net_state_lerp(uint8_t out[BIKE_STATE_BYTES], const uint8_t a[BIKE_STATE_BYTES],
                    const uint8_t b[BIKE_STATE_BYTES], float f);

