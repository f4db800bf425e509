// A four-gate course and riders without bodies for the progress and
// standings tests: the gates stand 100 ft apart along +x, each crossed
// along +x; first lap and normal lap are both 0 1 2 3 (F = N = 4), so
// passage 3 ends lap 1 and passage 7 ends lap 2.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/fs_fixture.h"
#include "core/util.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/standings.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

class RaceCourseTest : public ::testing::Test {
protected:
    static constexpr int GATES = 4;

    void SetUp() override
    {
        folders = new FsFolders("race");
        memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
        for (int i = 0; i < GATES; i++) {
            Checkpoint c = {};
            c.x = 100.0f * (float)i;
            c.z = 0.0f;
            c.nx = 1.0f;
            c.radius = 10.0f;
            checkpoints[i] = c;
        }
        // Every passage a switch point but passage 1.
        int seq[] = {0, AI_SWITCH_POINT_FLAG + 1, 2, 3, 0, AI_SWITCH_POINT_FLAG + 1, 2, 3};
        memcpy(sequence, seq, sizeof seq);
        track_world.track_timing.checkpoints = checkpoints;
        track_world.track_timing.checkpoint_count = GATES;
        track_world.track_timing.lap_sequence = sequence;
        track_world.track_timing.first_lap_length = 4;
        track_world.track_timing.normal_lap_length = 4;
        memset(&race_state, 0, sizeof race_state);
        race_state.laps = 2;
        race_state.halfway_lap = 1;
        race_state.final_lap = 2;
        phys_race.tick = 0;
        phys_race.start_tick = 1700;
        standings_count = 0;
    }
    void TearDown() override
    {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (!race_bikes[s])
                continue;
            race_rider_reset(race_bikes[s]);
            free(race_bikes[s]);
            race_bikes[s] = nullptr;
            slot_kinds[s] = SLOT_EXTERNAL;
        }
        memset(&track_world.track_timing, 0, sizeof track_world.track_timing);
        standings_count = 0;
        final_results_count = 0;
        delete folders;
        folders = nullptr;
    }

    // A rider in the slot with no bodies: only its race fields are used.
    BikeObject *rider(int slot, const char *number = "1", const char *model = "kx125",
                      int kind = SLOT_ROBOT)
    {
        BikeObject *b = (BikeObject *)calloc(1, sizeof(BikeObject));
        snprintf(b->number, sizeof b->number, "%s", number);
        b->info.name = model;
        b->slot = slot;
        race_rider_reset(b);
        race_bikes[slot] = b;
        slot_kinds[slot] = kind;
        return b;
    }
    // Passage ticks given outright (-1 = skipped).
    BikeObject *rider_with(int slot, std::vector<int> ticks, const char *number = "1",
                           const char *model = "kx125")
    {
        BikeObject *b = rider(slot, number, model);
        for (int i = 0; i < (int)ticks.size(); i++) {
            if (ticks[i] != -1) {
                EXPECT_EQ(race_bike_set_gate_tick(b, i, ticks[i]), 1);
            }
        }
        b->gates_passed = (int)ticks.size();
        // set_gate_tick leaves holes only below the last stored index.
        while (race_rider(b)->gate_ticks.count < b->gates_passed) {
            int none = -1;
            util_array_append(&race_rider(b)->gate_ticks, &none);
        }
        return b;
    }

    // Just across checkpoint c, or well away from every gate.
    static void at_gate(BikeObject *b, int c) { race_bike_progress_at(b, 100.0f * c + 1.0f, 0.0f); }
    static void away(BikeObject *b) { race_bike_progress_at(b, -1000.0f, 500.0f); }

    FsFolders *folders = nullptr;   // "results.txt" lands in folders->home
    Checkpoint checkpoints[GATES];
    int sequence[8];
};
