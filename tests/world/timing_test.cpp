// Timing gates: reading, normalising and writing "timing_gates", the
// switch-point count along the repeating laps, the line pool.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/msg.h"
#include "world/track_fixture.h"
#include "world/track_state.h"

// Replaces the track's gates by those in the text. The path starts with "@t/" because TrackFolder
// names its track folder "t" and put() writes there, so a TrackFolder must be alive.
static void read_gates(TrackFolder &t, const std::string &text)
{
    t.put("timing_gates", text);
    track_read_timing_gates("@t/timing_gates");
}

// Builds a section of n checkpoints of radius 20 in a row along x, 10 apart: checkpoint 2 stands
// at [20 0 5]. With n = 0 just the heading is left.
static std::string checkpoints(int n)
{
    std::string s = "checkpoints:\n";
    for (int i = 0; i < n; i++)
        s += "20 [" + std::to_string(10 * i) + " 0 5] [1 0 0]\n";
    return s;
}

static std::string last_message(void)
{
    // msg_ring_next is the slot to be written next. Adding MSG_RING_LINES - 1 before the modulo
    // steps back one slot without going negative when it is 0.
    int i = (message_ring.msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES;
    return message_ring.msg_ring[i];
}

TEST(TimingGates, EntriesAreBroughtIntoRange)
{
    // An entry is a checkpoint index, plus 100000 when flagged as no switch point. The index is
    // clamped to 0 .. checkpoints - 1 and the flag put back: 250001 has index 50001, which becomes
    // 2 of 3 checkpoints, so the result is 100002.
    struct Case {
        int entry, checkpoints, expected;
    } cases[] = {
        {3, 3, 2},
        {100000 + 7, 5, 100000 + 4},
        {-5, 3, 0},
        {2, 3, 2},
        {100000, 3, 100000},
        {250001, 3, 100000 + 2},  // the flag is kept, the index taken mod 100000
    };
    for (const Case &c : cases)
        EXPECT_EQ(track_timing_normalise_entry(c.entry, c.checkpoints), c.expected)
            << c.entry << " with " << c.checkpoints << " checkpoints";

    // The same through the reader, which counts the switch points before
    // normalising: -5 and 3 are switch points, 100007 is not.
    TrackFolder t("timing-normalise");
    read_gates(t, checkpoints(3) + "firstlap:\n3 -5 100007\nnormallap:\n1 7\n");
    ASSERT_EQ(track_world.track_timing.checkpoint_count, 3);
    ASSERT_EQ(track_world.track_timing.first_lap_length, 3);
    ASSERT_EQ(track_world.track_timing.normal_lap_length, 2);
    // One array holds both laps back to back, so the normal lap starts at index first_lap_length,
    // here 3. Its entry 7 is clamped to 2.
    const int *seq = track_world.track_timing.lap_sequence;
    EXPECT_EQ(seq[0], 2);
    EXPECT_EQ(seq[1], 0);
    EXPECT_EQ(seq[2], 100000 + 2);
    EXPECT_EQ(seq[3], 1);
    EXPECT_EQ(seq[4], 2);
    EXPECT_EQ(track_world.track_timing.first_lap_switch_points, 2);
    EXPECT_EQ(track_world.track_timing.normal_lap_switch_points, 2);
}

TEST(TimingGates, SwitchPointsAlongTheRepeatingLaps)
{
    TrackFolder t("timing-sequence");
    read_gates(t, checkpoints(4) + "firstlap:\n0 100001 2\nnormallap:\n100003 1\n");
    ASSERT_EQ(track_world.track_timing.checkpoint_count, 4);
    // The count for n covers the entries before position n. The laps run 0, 100001, 2, then
    // 100003, 1 over and over. Entries 0 and 2 raise it to 1 at n = 1 and 2 at n = 3; after that
    // each 1 of the normal lap adds one, at n = 5 and n = 7.
    const int expected[] = {0, 1, 1, 2, 2, 3, 3, 4};
    for (int n = 0; n < 8; n++)
        EXPECT_EQ(track_switch_points_passed(n), expected[n]) << "n = " << n;
    EXPECT_EQ(track_switch_points_passed(-3), 0);
    // Two segments of 45 slots, every slot empty.
    ASSERT_NE(track_world.track_timing.line_pool, nullptr);
    for (int i = 0; i < 2 * LINE_SLOTS_PER_SEGMENT; i++) {
        const LineSlot &s = track_world.track_timing.line_pool[i];
        EXPECT_EQ(s.points, nullptr);
        EXPECT_EQ(s.point_count, 0);
        // An empty slot holds a large time, since 0 would pass for the quickest possible run. The
        // counters and totals do start at 0.
        EXPECT_EQ(s.recorded_ticks, 1000000);
        EXPECT_EQ(s.recorded_span_ticks, 1000000);
        EXPECT_EQ(s.min_ticks, 1000000);
        EXPECT_EQ(s.min_span_ticks, 1000000);
        EXPECT_EQ(s.runs + s.failures + s.total_ticks + s.total_span_ticks + s.id, 0);
    }
    for (int k = 0; k < LINE_PICK_TYPES; k++)
        for (int s = 0; s < 2; s++)
            EXPECT_EQ(track_world.track_timing.line_pick_tables[k][s], 0);
}

TEST(TimingGates, PoolHasOneSegmentPerSwitchPoint)
{
    TrackFolder t("timing-pool");
    // Unflagged entries are 0 in the first lap and 2, 3, 1 in the normal lap, so the pool needs 1
    // + 3 = 4 segments of 45 slots.
    read_gates(t, checkpoints(4) + "firstlap:\n0 100001\nnormallap:\n2 3 1 100000\n");
    EXPECT_EQ(track_world.track_timing.first_lap_switch_points, 1);
    EXPECT_EQ(track_world.track_timing.normal_lap_switch_points, 3);
    // 180 slots: the last one is there and reset.
    ASSERT_NE(track_world.track_timing.line_pool, nullptr);
    EXPECT_EQ(track_world.track_timing.line_pool[4 * 45 - 1].min_span_ticks, 1000000);
    // The tables of the pick types lie one after another in a single block with an entry per
    // segment, so two types are 2 * 4 = 8 entries apart.
    EXPECT_EQ(
        track_world.track_timing.line_pick_tables[2] - track_world.track_timing.line_pick_tables[0],
        8);
}

TEST(TimingGates, TracksWithoutUsableLapsHaveNoTiming)
{
    // Both laps must exist, with at least one switch point in the normal lap, because that lap is
    // the one repeated. Two switch points in the first lap do not make up for it.
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"laps of flagged entries only",
         checkpoints(3) + "firstlap:\n100000 100001\nnormallap:\n100002 100000\n"},
        {"a normal lap of flagged entries only",
         checkpoints(3) + "firstlap:\n0 1\nnormallap:\n100002 100000\n"},
        {"no normal lap", checkpoints(3) + "firstlap:\n0 1 2\n"},
        {"no checkpoints", "checkpoints:\nfirstlap:\n0\nnormallap:\n0\n"},
        {"no checkpoints section", "firstlap:\n0\nnormallap:\n0\n"},
    };
    for (const Case &c : cases) {
        // A new folder per case clears the world first, so nothing from the case before can
        // influence the result.
        TrackFolder t("timing-none");
        read_gates(t, c.text);
        // The count is 0 even where the text lists three checkpoints: the reader gives up the
        // whole timing instead of keeping the usable part.
        EXPECT_EQ(track_world.track_timing.checkpoint_count, 0) << c.what;
        EXPECT_EQ(track_world.track_timing.checkpoints, nullptr) << c.what;
        EXPECT_EQ(track_world.track_timing.lap_sequence, nullptr) << c.what;
        EXPECT_EQ(track_world.track_timing.line_pool, nullptr) << c.what;
        // Once divided by the normal-lap length, which is 0 here.
        EXPECT_EQ(track_switch_points_passed(5), 0) << c.what;
    }
}

TEST(TimingGates, MissingFileMeansNoGatesAtAll)
{
    TrackFolder t("timing-missing");
    // Gates are loaded first, so the zeros further down prove that a missing file clears old gates
    // rather than leaving them.
    read_gates(t, "startinggate:\n[1 0 2] 0\n" + checkpoints(2) + "firstlap:\n0\nnormallap:\n1\n");
    ASSERT_EQ(track_world.start_gates.count, 1);
    track_read_timing_gates("@t/no_such_file");
    EXPECT_EQ(track_world.start_gates.count, 0);
    EXPECT_EQ(track_world.track_timing.checkpoint_count, 0);
}

TEST(TimingGates, StartGatesGetObjectsAheadOfTheirPosition)
{
    TrackFolder t("timing-start");
    t.put_shape("startgate.shp", 2.0f);
    read_gates(t, "startinggate:\n[100 1.5 50] 4\n[110 0 50] -1\n" + checkpoints(1) +
                      "firstlap:\n0\nnormallap:\n0\n");
    ASSERT_EQ(track_world.start_gates.count, 2);
    // Angles are brought into -pi .. pi, so 4 becomes 4 - 6.283185 = -2.283185, while -1 is
    // already in range and stays.
    EXPECT_NEAR(track_world.start_gates.angle[0], 4.0 - 2.0 * M_PI, 1e-5);
    EXPECT_FLOAT_EQ(track_world.start_gates.angle[1], -1.0f);
    ASSERT_EQ(track_world.track_objects.count, 2);
    for (int g = 0; g < 2; g++) {
        const TrackObject *o = (const TrackObject *)util_array_at(
            &track_world.track_objects, track_world.start_gates.object[g]);
        // The object stands 3 units from the gate along (-sin a, -cos a). For gate 1 at (110, 50)
        // with angle -1 that is x = 110 + 2.524 and z = 50 - 1.621.
        float a = track_world.start_gates.angle[g];
        EXPECT_NEAR(o->x, track_world.start_gates.x[g] - 3.0f * sinf(a), 1e-4);
        EXPECT_NEAR(o->z, track_world.start_gates.z[g] - 3.0f * cosf(a), 1e-4);
        // The gate's y is taken as a height above the ground, not as an absolute one.
        EXPECT_FLOAT_EQ(o->height_above_ground, track_world.start_gates.y[g]);
        EXPECT_FLOAT_EQ(o->angle, a);
        ASSERT_NE(o->shape, nullptr);
        EXPECT_STREQ(coll_shape_name(o->shape), "@startgate.shp");
    }
    EXPECT_EQ(t.loaders.models[0], "@startgate.qx");
    EXPECT_EQ(t.loaders.textures[0], "@startgate.ppm");
}

TEST(TimingGates, CountsBeyondTheTablesAreCut)
{
    TrackFolder t("timing-limits");
    std::string text = "startinggate:\n";
    for (int i = 0; i < 165; i++)
        text += '[' + std::to_string(i) + " 0 7] 0.5\n";
    text += checkpoints(260) + "firstlap:\n";
    for (int i = 0; i < 300; i++)
        text += std::to_string(i) + " ";
    text += "\nnormallap:\n5 100006\n";
    read_gates(t, text);
    EXPECT_EQ(track_world.start_gates.count, 160);
    // Gate i has x = i, so 159 in the last slot shows that the first 160 gates were kept.
    EXPECT_FLOAT_EQ(track_world.start_gates.x[159], 159.0f);
    EXPECT_EQ(track_world.track_objects.count, 160);
    // The sections after the cut ones are still read.
    EXPECT_EQ(track_world.track_timing.checkpoint_count, 256);
    EXPECT_EQ(track_world.track_timing.first_lap_length, 256);
    // With 256 checkpoints the kept entries 0 to 255 are all in range and unflagged, so each
    // counts as a switch point.
    EXPECT_EQ(track_world.track_timing.first_lap_switch_points, 256);
    EXPECT_EQ(track_world.track_timing.lap_sequence[255], 255);
    EXPECT_EQ(track_world.track_timing.normal_lap_length, 2);
    // The normal lap follows the shortened first lap directly, at 256 and not at 300.
    EXPECT_EQ(track_world.track_timing.lap_sequence[256], 5);
    // The laps are read after the gates and checkpoints, so the newest message is the one about
    // their length.
    EXPECT_NE(last_message().find("more than 256 entries"), std::string::npos) << last_message();
}

TEST(TimingGates, SavedFileReadsBackTheSame)
{
    TrackFolder t("timing-save");
    std::string text =
        "startinggate:\n[100.5 0.25 -3] 0.5\n[90 0 -3] 3.5\n"
        "checkpoints:\n"
        "25 [10 1 20] [0 0 1]\n"
        "12.5 [-40.25 0 80] [0.5 0 -0.5]\n"
        "30 [200 2 2] [1 0.125 0]\n"
        "firstlap:\n0 100001 2\n"
        "normallap:\n100000 1 2\n";
    read_gates(t, text);
    ASSERT_EQ(track_world.track_timing.checkpoint_count, 3);
    ASSERT_EQ(track_save_timing_gates(), 1);
    std::string saved = t.saved("timing_gates");
    // The text shows the values as held in memory, not as typed: the angle 3.5 is saved as 3.5 -
    // 6.283185 = -2.783185. The coordinates are exact in binary, so their six decimals carry no
    // rounding. Each lap entry is followed by a space, the last one too.
    EXPECT_EQ(saved,
              "startinggate:\n"
              "[100.500000 0.250000 -3.000000] 0.500000\n"
              "[90.000000 0.000000 -3.000000] -2.783185\n"
              "checkpoints:\n"
              "25.000000 [10.000000 1.000000 20.000000] [0.000000 0.000000 1.000000]\n"
              "12.500000 [-40.250000 0.000000 80.000000] [0.500000 0.000000 -0.500000]\n"
              "30.000000 [200.000000 2.000000 2.000000] [1.000000 0.125000 0.000000]\n"
              "firstlap:\n0 100001 2 \n"
              "normallap:\n100000 1 2 \n");

    // Read back (the home copy comes first) and written again: the same.
    track_test_clear_world();
    track_read_timing_gates("@t/timing_gates");
    EXPECT_EQ(track_world.start_gates.count, 2);
    EXPECT_EQ(track_world.track_timing.checkpoint_count, 3);
    EXPECT_EQ(track_world.track_timing.first_lap_switch_points, 2);
    EXPECT_EQ(track_world.track_timing.normal_lap_switch_points, 2);
    ASSERT_EQ(track_save_timing_gates(), 1);
    // Equal texts compare all saved fields at once. The angle is already in range after the first
    // save, so the second pass does not shift it.
    EXPECT_EQ(t.saved("timing_gates"), saved);
}

TEST(TimingGates, SaveLeavesOutEmptySectionsAndNeedsAFolder)
{
    TrackFolder t("timing-empty");
    // Having nothing to save is no failure: the file is written, without any section headings.
    ASSERT_EQ(track_save_timing_gates(), 1);
    EXPECT_EQ(t.saved("timing_gates"), "");
    track_world.track_folder = nullptr;
    EXPECT_EQ(track_save_timing_gates(), 0);
    EXPECT_EQ(last_message(), "Can't open 'timing_gates'\n");
}
