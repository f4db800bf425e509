// A line pool without a track: a timing record whose lap entries are all
// switch points (passage i ends segment i + 1's predecessor), so race
// segment s of a rider who has made s passages is simply s.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "core/util.h"
#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "race/race.h"
#include "world/timing.h"
#include "world/track_state.h"

// A fresh pool of s1 first-lap and sN normal-lap segments.
inline void pool_make(int s1, int sN)
{
    track_timing_free();
    int gates = s1 > sN ? s1 : sN;
    TrackTiming *t = &track_world.track_timing;
    t->checkpoints = (Checkpoint *)calloc((size_t)gates, sizeof(Checkpoint));
    t->checkpoint_count = gates;
    t->lap_sequence = (int *)malloc(sizeof(int) * (size_t)(s1 + sN));
    for (int i = 0; i < s1; i++)
        t->lap_sequence[i] = i;
    for (int i = 0; i < sN; i++)
        t->lap_sequence[s1 + i] = i;
    t->first_lap_length = s1;
    t->normal_lap_length = sN;
    t->first_lap_switch_points = s1;
    t->normal_lap_switch_points = sN;
    int S = s1 + sN;
    t->line_pool = (LineSlot *)malloc(sizeof(LineSlot) * (size_t)S * LINE_SLOTS_PER_SEGMENT);
    for (int i = 0; i < S * LINE_SLOTS_PER_SEGMENT; i++) {
        t->line_pool[i].points = nullptr;
        ai_reset_slot(&t->line_pool[i]);
        t->line_pool[i].last_picked = LINE_NEVER_PICKED;
    }
    int *tables = (int *)calloc((size_t)S * LINE_PICK_TYPES, sizeof(int));
    for (int k = 0; k < LINE_PICK_TYPES; k++)
        t->line_pick_tables[k] = tables + (size_t)k * S;
}

inline LineSlot *pool_slot(int segment, int k)
{
    return &track_world.track_timing.line_pool[(size_t)segment * LINE_SLOTS_PER_SEGMENT + k];
}

// Samples along a circular arc round (cx, cz) of radius r from angle a0 in
// steps of da (radians), n of them, all at one speed.
inline std::vector<LineSample> arc_samples(float cx, float cz, float r, float a0, float da, int n,
                                           float speed)
{
    std::vector<LineSample> out;
    for (int i = 0; i < n; i++) {
        float a = a0 + da * (float)i;
        out.push_back({cx + r * std::cos(a), 0.0f, cz + r * std::sin(a), speed, 0.0f});
    }
    return out;
}

// Samples along a straight line from (x, z) by (dx, dz) per sample.
inline std::vector<LineSample> straight_samples(float x, float z, float dx, float dz, int n,
                                                float speed)
{
    std::vector<LineSample> out;
    for (int i = 0; i < n; i++)
        out.push_back({x + dx * (float)i, 0.0f, z + dz * (float)i, speed, 0.0f});
    return out;
}

// Puts the samples into a slot with the given statistics and a fresh id.
inline LineSlot *pool_put(int segment, int k, const std::vector<LineSample> &samples,
                          int runs = 0, int failures = 0, int total_ticks = 0,
                          int recorded_span = 1000)
{
    LineSlot *slot = pool_slot(segment, k);
    ai_reset_slot(slot);
    slot->points = (LineSample *)util_xmalloc(sizeof(LineSample) * samples.size());
    memcpy(slot->points, samples.data(), sizeof(LineSample) * samples.size());
    slot->point_count = (int)samples.size();
    slot->runs = runs;
    slot->failures = failures;
    slot->total_ticks = total_ticks;
    slot->total_span_ticks = 2 * total_ticks;
    slot->recorded_ticks = recorded_span / 2;
    slot->recorded_span_ticks = recorded_span;
    slot->id = ++ai_robots.next_line_id;
    return slot;
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { pool_make(1, 2); }
    void TearDown() override
    {
        track_timing_free();
        learn_lines = 0;
        ai_robots.lines_file_loaded = -1;
    }
};

// A bike record without bodies (slot 0), for the bookkeeping that reads
// only the race's and the robots' records of its slot.
struct BareBike {
    BikeObject *bike;
    RaceRider *rider;
    RobotRider *robot;
    BareBike()
    {
        bike = (BikeObject *)calloc(1, sizeof(BikeObject));
        race_rider_reset(bike);
        rider = race_rider(bike);
        robot = ai_rider(bike);
    }
    ~BareBike()
    {
        race_rider_reset(bike);
        free(bike);
    }
    void pass(int tick)
    {
        util_array_append(&rider->gate_ticks, &tick);
        bike->gates_passed = rider->gate_ticks.count;
    }
    void path(int buffer, const std::vector<LineSample> &samples)
    {
        robot->path_samples[buffer].count = 0;
        for (const LineSample &s : samples)
            util_array_append(&robot->path_samples[buffer], &s);
    }
};
