// The robots' line pool: lines files, statistics, eviction, crossings,
// the best-line tables and the bookkeeping hooks of the gate progress.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "ai_pool_fixture.h"
#include "bike/phys_world.h"
#include "core/fs_fixture.h"
#include "core/stream.h"
#include "race/ai_lines.h"
#include "support/test_support.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// Puts the text in a file of the "ai_lines" temp folder and returns its full path. A later call
// with the same name writes to the same path, so a case has to be read before the next one is
// written.
std::string write_temp(const char *name, const std::string &text)
{
    std::string path = test_temp_dir("ai_lines") + "/" + name;
    test_write_file(path, text);
    return path;
}

// A slot counts as used when its point_count is above zero. All slots are looked at, since used
// ones need not lie together: a test may fill slots 0 and 3 and leave 1 and 2 empty.
int used_slots(int segment)
{
    int n = 0;
    for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++)
        if (pool_slot(segment, k)->point_count > 0)
            n++;
    return n;
}

// ---------------------------------------------------------------- files

TEST_F(PoolTest, WriteAndReadKeepLinesStatisticsAndAirborneSamples)
{
    // Samples start at (10.5, 20.25) and step by (2, 0.5), so sample 1 lies at x 12.5 and z 20.75,
    // the numbers looked for in the text below. They are exact in binary and survive six printed
    // decimals unchanged.
    std::vector<LineSample> a = straight_samples(10.5f, 20.25f, 2.0f, 0.5f, 4, 30.0f);
    a[1].speed = -0.0f;      // airborne at rest
    a[2].speed = -42.125f;   // airborne
    a[3].lean = -0.375f;
    // The helper derives two fields: the recorded time of the segment is half the span given (3000
    // gives 1500), and the total span is twice the total ticks (7000 gives 14000). Both show up in
    // the statistics row expected below.
    LineSlot *s0 = pool_put(0, 0, a, 7, 2, 7000, 3000);
    s0->min_ticks = 900;
    s0->min_span_ticks = 1900;
    pool_put(1, 0, straight_samples(0, 0, 1, 0, 2, 5.0f), 0, 0, 0, 800);
    pool_put(1, 3, straight_samples(0, 5, 1, 0, 3, 6.0f), 1, 1, 100, 900);

    std::string path = test_temp_dir("ai_lines_rt") + "/lines";
    Stream *out = fs_open(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ai_write_lines_to(out);
    fs_close(out);
    std::string text = test_read_file(path);
    // After the tag comes the number of segments, then for each segment its number of lines. A
    // line's row holds point count, recorded ticks, recorded span, runs, both minimums, both
    // totals and failures, in that order.
    EXPECT_EQ(text.rfind("ct03 3\n1\n4 1500 3000 7 900 1900 7000 14000 2\n", 0), 0u) << text;
    EXPECT_NE(text.find("[12.500000 0.000000 20.750000] -0.000000 0.000000\n"), std::string::npos);

    ai_reset_pool();
    // Ids are not part of the file, so reading has to draw new ones. The counter is noted after
    // the reset and before the reading, so that the id of a line read can be compared with it.
    int before = ai_robots.next_line_id;
    ASSERT_EQ(ai_read_lines_file(path.c_str()), 1);

    const LineSlot *r0 = pool_slot(0, 0);
    ASSERT_EQ(r0->point_count, 4);
    EXPECT_EQ(r0->recorded_ticks, 1500);
    EXPECT_EQ(r0->recorded_span_ticks, 3000);
    EXPECT_EQ(r0->runs, 7);
    EXPECT_EQ(r0->min_ticks, 900);
    EXPECT_EQ(r0->min_span_ticks, 1900);
    EXPECT_EQ(r0->total_ticks, 7000);
    EXPECT_EQ(r0->total_span_ticks, 14000);
    EXPECT_EQ(r0->failures, 2);
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(r0->points[i].x, a[i].x);
        EXPECT_FLOAT_EQ(r0->points[i].z, a[i].z);
        EXPECT_FLOAT_EQ(r0->points[i].speed, a[i].speed);
        EXPECT_FLOAT_EQ(r0->points[i].lean, a[i].lean);
    }
    // The sign of the speed carries the airborne mark, even at rest. The float comparison above
    // takes -0.0 and 0.0 as equal, so a lost sign would go unnoticed without this look at the sign
    // bit.
    EXPECT_TRUE(std::signbit(r0->points[1].speed)) << "-0.000000 must read as -0.0";
    EXPECT_FALSE(std::signbit(r0->points[0].speed));
    // Only used slots are stored: slot 3 comes back as slot 1.
    EXPECT_EQ(used_slots(1), 2);
    EXPECT_EQ(pool_slot(1, 1)->point_count, 3);
    EXPECT_EQ(used_slots(2), 0);
    // Ids are fresh.
    EXPECT_GT(r0->id, before);
    EXPECT_NE(pool_slot(1, 0)->id, pool_slot(1, 1)->id);
}

// Writing needs learn_lines set, a loaded file number that has a name, and a pool. The refusals
// are tried before the first success, because the check that no file exists would mean nothing
// once one had been written.
TEST_F(PoolTest, WriteLinesOnlyWhenLearningIntoTheTrackFolder)
{
    FsFolders folders("ai_lines_home");
    std::filesystem::create_directories(folders.home + "robotrack");
    // The track folder is a plain pointer in the global world that outlives this test, so it is
    // kept here and put back at the end.
    const char *saved_folder = track_world.track_folder;
    track_world.track_folder = "robotrack";
    pool_put(2, 4, straight_samples(1, 2, 1, 0, 3, 12.0f), 3, 0, 300, 400);

    ai_robots.lines_file_loaded = 1;
    learn_lines = 0;
    EXPECT_EQ(ai_write_lines(), 0);
    EXPECT_FALSE(std::filesystem::exists(folders.home + "robotrack/lines_amateur"));

    learn_lines = 1;
    ai_robots.lines_file_loaded = -1;
    EXPECT_EQ(ai_write_lines(), 0) << "no file loaded: nothing to write back";
    ai_robots.lines_file_loaded = 7;
    EXPECT_EQ(ai_write_lines(), 0) << "a skill outside the names table";

    // Number 1 both permits the writing and picks the name: the same index gives lines_amateur
    // here and is passed to ai_read_lines below.
    ai_robots.lines_file_loaded = 1;
    ASSERT_EQ(ai_write_lines(), 1);
    EXPECT_TRUE(std::filesystem::exists(folders.home + "robotrack/lines_amateur"));

    ai_save_and_reset_lines();
    EXPECT_EQ(used_slots(2), 0);
    // The line was put in slot 4 and is found in slot 0 after the round trip, as the file keeps
    // the order of the used slots but not their numbers. Its 3 runs show that the statistics came
    // back too.
    ai_read_lines(1);
    EXPECT_EQ(ai_robots.lines_file_loaded, 1);
    EXPECT_EQ(pool_slot(2, 0)->point_count, 3);
    EXPECT_EQ(pool_slot(2, 0)->runs, 3);

    // Without a pool there is nothing to write.
    track_timing_free();
    EXPECT_EQ(ai_write_lines(), 0);
    track_world.track_folder = saved_folder;
}

TEST_F(PoolTest, AnotherSectionCountLeavesThePoolEmpty)
{
    // The header announces 4 segments while the fixture's pool has 3. The line below it is well
    // formed, so the count alone causes the refusal.
    std::string path =
        write_temp("four", "ct03 4\n1\n2 10 20 0 0 0 0 0 0\n[1 2 3] 4 0\n[2 2 3] 4 0\n");
    EXPECT_EQ(ai_read_lines_file(path.c_str()), 0);
    for (int s = 0; s < 3; s++)
        EXPECT_EQ(used_slots(s), 0);
    EXPECT_EQ(ai_read_lines_file("/nonexistent/lines_novice"), 0);
}

TEST_F(PoolTest, LargeRunCountsAreHalvedKeepingTheirAverages)
{
    // Two halvings bring the total span from 400000000 to 100000000, the bound checked last. Runs
    // go 200000, 100000, 50000 and failures 100000, 50000, 25000. All the sums must be halved
    // together: halving the runs alone would double the averages.
    std::string path = write_temp(
        "big", "ct03 3\n1\n2 10 20 200000 5 9 200000000 400000000 100000\n[1 2 3] 4 0\n[2 2 3] 4 0\n");
    ASSERT_EQ(ai_read_lines_file(path.c_str()), 1);
    const LineSlot *s = pool_slot(0, 0);
    EXPECT_EQ(s->runs, 50000);
    EXPECT_EQ(s->failures, 25000);
    EXPECT_EQ(s->total_ticks / s->runs, 1000);
    EXPECT_EQ(s->total_span_ticks / s->runs, 2000);
    EXPECT_LE(s->total_span_ticks, 100000000);
}

struct HostileCase {
    const char *name;
    // Starts with the number of lines of segment 0. If the text ends early, the remaining segments
    // have no data at all.
    const char *text;   // after the "ct03 3\n" header
    int used0;          // used slots of segment 0 afterwards
};

TEST_F(PoolTest, HostileLinesFilesAreSkippedSafely)
{
    // The last case must stay last: the pool is reset before each case, and the check after the
    // loop looks at what this one left in segment 1. A rejected row without samples, such as the
    // one with count -1, must use up just itself, so that the good line after it is still found.
    const HostileCase cases[] = {
        {"negative count", "1\n-5 10 20 1 1 1 1 1 0\n", 0},
        {"zero count", "1\n0 10 20 1 1 1 1 1 0\n", 0},
        {"huge count", "1\n2000000000 10 20 1 1 1 1 1 0\n[1 2 3] 4 0\n", 0},
        {"count just too big", "1\n100001 10 20 1 1 1 1 1 0\n[1 2 3] 4 0\n[1 2 3] 4 0\n", 0},
        {"truncated samples", "1\n3 10 20 1 1 1 1 1 0\n[1 2 3] 4 0\n[1 2 3] 4 0\n", 0},
        {"broken sample", "1\n2 10 20 1 1 1 1 1 0\n[1 2 3] 4 0\n[1 2 x] 4 0\n", 0},
        {"header cut short", "1\n2 10 20 1\n", 0},
        {"infinite sample", "1\n2 10 20 1 1 1 1 1 0\n[1e999 2 3] 4 0\n[1 2 3] 4 0\n", 0},
        {"skipped line then good one",
         "2\n-1 1 1 1 1 1 1 1 1\n2 10 20 1 1 1 1 1 0\n[1 2 3] 4 0\n[2 2 3] 4 0\n", 1},
        {"huge line count, file ends",
         "2000000000\n2 10 20 1 1 1 1 1 0\n[1 2 3] 4 0\n[2 2 3] 4 0\n", 1},
        {"more lines than slots",
         "46\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n1 1 1 0 0 0 0 0 0\n[0 0 0] 1 0\n"
         "1\n2 10 20 1 1 1 1 1 0\n[1 2 3] 4 0\n[2 2 3] 4 0\n",
         45},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty pool, or lines of the previous case would be counted in
        // used_slots.
        ai_reset_pool();
        std::string path = write_temp("hostile", std::string("ct03 3\n") + c.text);
        auto t0 = std::chrono::steady_clock::now();
        ai_read_lines_file(path.c_str());
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        // A line count of 2000000000 would keep a loop busy far longer than this if it ran to the
        // announced count instead of ending with the file. The limit is wide so that a slow
        // machine does not fail it.
        EXPECT_LT(ms, 5000) << "the reading must stop when the file gives out";
        EXPECT_EQ(used_slots(0), c.used0);
        for (int k = 0; k < LINE_SLOTS_PER_SEGMENT; k++) {
            const LineSlot *s = pool_slot(0, k);
            // Buffer and count have to agree in both directions: a line given up halfway may leave
            // neither a buffer with count 0 nor a count without a buffer.
            EXPECT_EQ(s->points == nullptr, s->point_count == 0);
        }
    }
    // The 46th line went past the slots and the next segment still read.
    EXPECT_EQ(used_slots(1), 1);
}

TEST_F(PoolTest, NegativeStatisticsAreClampedToZero)
{
    std::string path = write_temp("neg",
                                  "ct03 3\n2\n"
                                  "2 -100 -200 -3 -4 -5 -6 -7 -8\n[1 2 3] 4 0\n[2 2 3] 4 0\n"
                                  "2 10 20 -5 0 0 0 0 5\n[1 2 3] 4 0\n[2 2 3] 4 0\n");
    ASSERT_EQ(ai_read_lines_file(path.c_str()), 1);
    // In slot 0 all eight statistics are negative; in slot 1 just the runs are, paired with 5
    // failures so that the two add up to zero.
    const LineSlot *a = pool_slot(0, 0), *b = pool_slot(0, 1);
    const int fields[] = {a->recorded_ticks, a->recorded_span_ticks, a->runs,
                          a->min_ticks,      a->min_span_ticks,      a->total_ticks,
                          a->total_span_ticks, a->failures};
    for (int f : fields)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(ai_slot_score(a), 0);
    // runs = -failures would divide by zero; clamped, the line is untried
    // with failures.
    EXPECT_EQ(b->runs, 0);
    // Untried lines are scored at 5/4 of their recorded span, here 25. The failure share is 5 of 5
    // tries after clamping, which adds the full 640 and gives 665.
    EXPECT_EQ(ai_slot_score(b), 20 * 5 / 4 + 640);
    for (int t = 0; t < AI_PICK_TYPES_ALL; t++)
        EXPECT_GE(ai_line_cost(b, t), 0);
}

// ---------------------------------------------------------------- scores

TEST(AiSlotScore, ExpectedTimes)
{
    struct Case {
        // The score is the mean span per run plus 640 times the share of failed tries. With 3 runs
        // and 1 failure that is 3000 / 3 + 640 * 1 / 4 = 1160. The recorded span counts just for a
        // line without runs, which is why 2000000000 gives 0 in the row with one run.
        int runs, failures, total_span, recorded_span, expected;
    } cases[] = {
        {4, 0, 4000, 0, 1000},
        {3, 1, 3000, 0, 1000 + 640 / 4},
        {0, 0, 0, 400, 500},
        {0, 2, 0, 400, 500 + 640},
        {1, 0, 0, 2000000000, 0},
        {0, 0, 0, 2000000000, 2147483647},   // 5/4 of it does not fit: capped
    };
    for (const Case &c : cases) {
        LineSlot s{};
        s.runs = c.runs;
        s.failures = c.failures;
        s.total_span_ticks = c.total_span;
        s.recorded_span_ticks = c.recorded_span;
        EXPECT_EQ(ai_slot_score(&s), c.expected) << c.runs << " " << c.failures;
    }
}

TEST_F(PoolTest, EvictionSparesProvenAndLonelyLines)
{
    // Three lines starting close together: the proven one is spared while
    // fewer than 23 are proven, so the slowest unproven goes.
    pool_put(0, 0, straight_samples(0, 0, 1, 0, 3, 10), 5, 0, 100000, 100);
    // Untried, so its 4000 scores 5000 against 2500 for slot 2. The proven slot 0 is far slower
    // than both, with a span of 200000 over 5 runs, or 40000 a run, and stays all the same.
    pool_put(0, 1, straight_samples(0, 1, 1, 0, 3, 10), 0, 0, 0, 4000);
    pool_put(0, 2, straight_samples(1, 0, 1, 0, 3, 10), 0, 0, 0, 2000);
    EXPECT_EQ(ai_pick_evict_slot(pool_slot(0, 0)), 1);

    // A lonely line scores 3/4: 5000 -> 3750 beats... loses to 4500.
    pool_put(0, 1, straight_samples(50, 50, 1, 0, 3, 10), 0, 0, 0, 4000);
    pool_put(0, 2, straight_samples(1, 0, 1, 0, 3, 10), 0, 0, 0, 3600);
    // Scores 125 and so is never the one to go in this round; raising it to 3600 below makes it
    // equal to slot 2.
    pool_put(0, 3, straight_samples(1, 1, 1, 0, 3, 10), 0, 0, 0, 100);
    EXPECT_EQ(ai_pick_evict_slot(pool_slot(0, 0)), 2);

    // Ties go to the lowest index.
    pool_put(0, 3, straight_samples(1, 1, 1, 0, 3, 10), 0, 0, 0, 3600);
    EXPECT_EQ(ai_pick_evict_slot(pool_slot(0, 0)), 2);
}

TEST_F(PoolTest, EvictionTakesProvenLinesOnceTwentyThreeAreProven)
{
    // Five runs each make the lines proven. Their mean times are 1000 + k ticks, except slot 9
    // with 1500, so slot 9 is the slowest by a wide margin.
    for (int k = 0; k < 23; k++)
        pool_put(0, k, straight_samples(0, 0.1f * (float)k, 1, 0, 3, 10), 5, 0,
                 5 * (1000 + (k == 9 ? 500 : k)), 100);
    EXPECT_EQ(ai_pick_evict_slot(pool_slot(0, 0)), 9);
    // With one line gone the proven ones are spared again. As no unproven line is there to take
    // their place, the answer is -1, which a caller must be ready for.
    ai_reset_slot(pool_slot(0, 22));
    EXPECT_EQ(ai_pick_evict_slot(pool_slot(0, 0)), -1) << "22 proven lines, nothing else";
    ai_reset_pool();
    EXPECT_EQ(ai_pick_evict_slot(pool_slot(0, 0)), -1);
}

// ---------------------------------------------------------------- geometry

TEST(AiGeometry, SegmentsCross)
{
    struct Case {
        // Each row holds two segments by their end points, then the result of asking with a first
        // and with b first.
        float a1x, a1z, a2x, a2z, b1x, b1z, b2x, b2z;
        int ab, ba;
    } cases[] = {
        {0, 0, 10, 0, 5, -1, 5, 1, 1, 1},     // an X
        {0, 0, 10, 0, 5, 0, 5, 1, 0, 1},      // b1 on a's line: not negative
        {0, 0, 10, 0, 5, 0, 5, -1, 1, 1},     // the other way round it is
        {0, 0, 10, 0, 0, 1, 10, 1, 0, 0},     // parallel
        {0, 0, 10, 0, 20, -1, 20, 1, 1, 0},   // b crosses a's line beyond a
    };
    for (const Case &c : cases) {
        LineSample a1{c.a1x, 0, c.a1z, 0, 0}, a2{c.a2x, 0, c.a2z, 0, 0};
        LineSample b1{c.b1x, 0, c.b1z, 0, 0}, b2{c.b2x, 0, c.b2z, 0, 0};
        // The test is one-sided: it tells whether the ends of the second segment lie on different
        // sides of the endless line through the first. A real crossing needs both calls to say
        // yes. The last row shows it: b passes a's line at x 20, beyond a's end at 10, so one
        // order gives 1 and the other 0.
        EXPECT_EQ(ai_segments_cross(&a1, &a2, &b1, &b2), c.ab);
        EXPECT_EQ(ai_segments_cross(&b1, &b2, &a1, &a2), c.ba);
    }
}

TEST(AiGeometry, CircleCentre)
{
    // Three points on a circle of radius 5 around (3, 7), at uneven angles. The second coordinate
    // differs, 2 here and 9 in the other two, to show that the centre takes it from the first
    // point and that it has no part in the circle.
    LineSample p0{3 + 5 * std::cos(0.0f), 2, 7 + 5 * std::sin(0.0f), 0, 0};
    LineSample p1{3 + 5 * std::cos(0.5f), 9, 7 + 5 * std::sin(0.5f), 0, 0};
    LineSample p2{3 + 5 * std::cos(1.2f), 9, 7 + 5 * std::sin(1.2f), 0, 0};
    float c[3];
    ai_circle_center(&p0, &p1, &p2, c);
    EXPECT_NEAR(c[0], 3.0f, 1e-3f);
    EXPECT_NEAR(c[2], 7.0f, 1e-3f);
    EXPECT_EQ(c[1], 2.0f);

    // Collinear: far away across the middle point.
    LineSample q0{0, 4, 0, 0, 0}, q1{1, 0, 0, 0, 0}, q2{2, 0, 0, 0, 0};
    ai_circle_center(&q0, &q1, &q2, c);
    EXPECT_NEAR(c[0], 1.0f, 1e-2f);
    // The side is left open by taking the absolute value, since points on a straight line favour
    // neither. The tolerance of 1 leaves room for float steps at this size.
    EXPECT_NEAR(std::fabs(c[2]), 1e6f, 1.0f);
    EXPECT_EQ(c[1], 4.0f);
    // All three in one place: still finite.
    ai_circle_center(&q1, &q1, &q1, c);
    EXPECT_TRUE(std::isfinite(c[0]) && std::isfinite(c[2]));
}

// ---------------------------------------------------------------- analysis

TEST_F(PoolTest, BestLineTablesHoldTheCompatibleChain)
{
    // One lap on a circle of radius 50: segment 0 (first lap) leads into
    // segment 1; segments 1 and 2 make the normal lap, 2 closing on 1.
    const float pi = 3.14159265f;
    // Samples are 0.1 radians apart and the end angle itself is left out, so an arc stops about
    // one step before the next one begins and the two join without a doubled point.
    auto arc = [&](float a0, float a1, float r, float speed) {
        int n = (int)((a1 - a0) / 0.1f);
        return arc_samples(0, 0, r, a0, 0.1f, n, speed);
    };
    // Totals are written as runs times mean, so the mean ticks can be read off: 500 here, 1000 for
    // b0 and 1500 for its slower twin.
    LineSlot *a0 = pool_put(0, 0, arc(0.0f, 1.0f, 50, 30), 6, 0, 6 * 500);
    LineSlot *b0 = pool_put(1, 0, arc(1.0f, 1.0f + pi, 50, 30), 6, 0, 6 * 1000);
    pool_put(1, 1, arc(1.0f, 1.0f + pi, 50, 30), 6, 0, 6 * 1500);   // slower
    pool_put(1, 2, arc(1.0f, 1.0f + pi, 80, 30), 9, 0, 9 * 100);    // off the circle
    LineSlot *b3 = pool_put(1, 3, arc(1.0f, 1.0f + pi, 50, 30), 2, 0, 2 * 200);  // few runs
    // Mean 1200 plus a failure, yet it has to win: its rival in slot 1 averages 10 ticks but
    // arrives at 70, which no line of segment 1 here can take over. In the same way slot 2 of
    // segment 1 averages 100 and is shut out by its radius of 80.
    LineSlot *c0 = pool_put(2, 0, arc(1.0f + pi, 1.0f + 2 * pi, 50, 30), 5, 1, 5 * 1200);
    pool_put(2, 1, arc(1.0f + pi, 1.0f + 2 * pi, 50, 70), 9, 0, 9 * 10);   // too fast to join

    EXPECT_TRUE(ai_lines_compatible(a0, b0));
    EXPECT_FALSE(ai_lines_compatible(a0, pool_slot(1, 2)));
    EXPECT_FALSE(ai_lines_compatible(pool_slot(1, 2), c0));
    EXPECT_FALSE(ai_lines_compatible(pool_slot(2, 1), b0)) << "70 ft/s into a 30 ft/s line";

    ai_analyze_lines();
    // The tables hold line ids by segment, not slot numbers, and 0 stands for no line.
    const int *t0 = track_world.track_timing.line_pick_tables[0];
    EXPECT_EQ(t0[0], a0->id);
    EXPECT_EQ(t0[1], b0->id);
    EXPECT_EQ(t0[2], c0->id);
    // Pick type 2 takes the line with only two runs, which is too new for
    // the table.
    const int *t2 = track_world.track_timing.line_pick_tables[2];
    EXPECT_EQ(t2[0], a0->id);
    EXPECT_EQ(t2[1], 0);
    // Makes sure that the 0 found in the table means "no line" and is not by chance the id of this
    // one.
    EXPECT_NE(b3->id, 0);

    // A lap that cannot close leaves the tables empty.
    ai_reset_slot(pool_slot(2, 0));
    ai_reset_slot(pool_slot(2, 1));
    ai_analyze_lines();
    EXPECT_EQ(track_world.track_timing.line_pick_tables[0][1], 0);
    EXPECT_EQ(track_world.track_timing.line_pick_tables[0][2], 0);
}

// The chains of lines as the plain scan makes them: for every pair of
// lines (r, c), every line i that may come before c.
void chains_by_every_line(uint8_t *bp, int64_t *totals, int first, int count, int type)
{
    // On return totals[r * N + c] is the lowest cost of a chain that starts with line r of segment
    // first, runs over count segments and can lead into line c of the segment after them. Line c
    // itself is not paid for. AI_TOTAL_NONE marks pairs that no chain joins.
    const int N = LINE_SLOTS_PER_SEGMENT;
    for (int i = 0; i < N * N; i++)
        totals[i] = AI_TOTAL_NONE;
    auto compat = [](int segment, int a, int b) {
        return ai_lines_compatible(&ai_segment_slots(segment)[a], &ai_segment_slots(segment + 1)[b]) != 0;
    };
    for (int r = 0; r < N; r++)
        for (int b = 0; b < N; b++)
            if (compat(first, r, b))
                totals[r * N + b] = ai_line_cost(&ai_segment_slots(first)[r], type);
    // The table bp has one N by N layer per segment, naming the line ridden there. In the first
    // layer that is r itself, whatever comes next.
    for (int r = 0; r < N; r++)
        memset(bp + (size_t)r * N, r, N);
    // A second table is needed because every c reads the whole row r of the previous step; writing
    // into totals at once would mix chains of different lengths.
    std::vector<int64_t> next((size_t)N * N);
    for (int k = 1; k < count; k++) {
        for (int r = 0; r < N; r++)
            for (int c = 0; c < N; c++) {
                int64_t best = AI_TOTAL_NONE;
                int best_i = 0;
                for (int i = 0; i < N; i++) {
                    // Cheapest way from r to line i so far. A sum that has reached AI_TOTAL_NONE
                    // counts as no chain at all, just like a missing one.
                    const int64_t row = totals[r * N + i];
                    if (!compat(first + k, i, c) || row >= AI_TOTAL_NONE)
                        continue;
                    int64_t t = row + ai_line_cost(&ai_segment_slots(first + k)[i], type);
                    if (best >= AI_TOTAL_NONE || t < best) {
                        best = t;
                        best_i = i;
                    }
                }
                next[(size_t)r * N + c] = best;
                bp[((size_t)k * N + r) * N + c] = (uint8_t)best_i;
            }
        memcpy(totals, next.data(), sizeof(int64_t) * next.size());
    }
}

// Pools of many lines on a few circles at a few speeds (some lines lead
// into others, most do not), with empty slots, lines without runs, and
// lines so slow that the chains through them reach the total of a chain
// that cannot be ridden: the chains' totals and the lines along them are
// those of the plain scan, for every pick type and from every segment.
TEST_F(PoolTest, ChainsOfLinesAreThoseOfTryingEveryLine)
{
    const int N = LINE_SLOTS_PER_SEGMENT;
    pool_make(3, 5);
    // The fixed seed gives one build the same pool on every run, so a mismatch can be repeated.
    std::mt19937 rng(36);
    const float radii[] = {50, 51.5f, 53, 60, 80};
    const float speeds[] = {20, 30, 45};
    for (int seg = 0; seg < 8; seg++)
        for (int k = 0; k < N; k++) {
            if (rng() % 7 == 0)
                continue;   // empty
            // Six samples 0.1 apart span 0.5 radians, so a line of segment 0 ends at the angle
            // where segment 1 begins. The angle goes back to 0 at segment 5.
            float a0 = 0.5f * (float)(seg % 5);
            float r = radii[rng() % 5];
            int runs = (int)(rng() % 12);
            // A third of the lines take over 10^8 ticks a run.
            bool endless = rng() % 3 == 0;
            int per_run = endless ? 150000000 : 400 + (int)(rng() % 3000);
            // The most is 7 * 150000000 = 1050000000 ticks, and the doubled span total of
            // 2100000000 stays just under the int limit of 2147483647. The 11 runs possible
            // otherwise would overflow it.
            if (endless)
                runs = 1 + runs % 7;   // twice the total still fits an int
            pool_put(seg, k, arc_samples(0, 0, r, a0, 0.1f, 6, speeds[rng() % 3]), runs,
                     (int)(rng() % 4), runs * per_run);
        }
    std::vector<uint8_t> bp_want((size_t)8 * N * N), bp_got((size_t)8 * N * N);
    std::vector<int64_t> want((size_t)N * N), got((size_t)N * N);
    int unridable = 0, ridden = 0;
    // Goes one type beyond LINE_PICK_TYPES, so the costs of that extra pick type are compared as
    // well.
    for (int type = 0; type < LINE_PICK_TYPES + 1; type++)
        for (int first = 0; first < 8; first++)
            for (int count : {1, 2, 8}) {
                // Starting from segment 7 over 8 segments makes the scan ask for segment numbers
                // up to 15, though just 0 to 7 were filled; ai_segment_slots has to take these.
                chains_by_every_line(bp_want.data(), want.data(), first, count, type);
                ai_analyze_segments(bp_got.data(), got.data(), first, count, type);
                ASSERT_TRUE(want == got) << "type " << type << " from " << first << " over " << count;
                // Compares just the first count layers. What lies behind them is left over from
                // longer runs and means nothing.
                ASSERT_TRUE(memcmp(bp_want.data(), bp_got.data(), (size_t)count * N * N) == 0)
                    << "type " << type << " from " << first << " over " << count;
                for (int64_t t : got) {
                    unridable += t >= AI_TOTAL_NONE;
                    ridden += t < AI_TOTAL_NONE;
                }
            }
    // Equal tables would prove little if nearly all chains were possible or nearly none, so both
    // kinds have to turn up in numbers.
    EXPECT_GT(ridden, 1000);
    EXPECT_GT(unridable, 1000);
}

TEST(AiLineCost, ByPickType)
{
    LineSlot s{};
    s.runs = 6;
    s.failures = 2;
    s.total_ticks = 6 * 1000;
    // Types 0 to 2 share the mean time of 1000 and differ in what failures add: 640 * 2 / 8 = 160
    // here, 182 for type 1 after cutting the fraction, and 640 for type 2.
    EXPECT_EQ(ai_line_cost(&s, 0), 1000 + 160);
    EXPECT_EQ(ai_line_cost(&s, 1), 1000 + (int)(640.0f * (0.25f * 1.1428572f)));
    EXPECT_EQ(ai_line_cost(&s, 2), 1000 + 640);
    EXPECT_EQ(ai_line_cost(&s, 3), 1000 * (4 + 4));   // 6 + 8 = 14: four bits
    // Counts the runs alone: 4 runs and 2 failures are 6 tries, yet the line is refused. Five runs
    // are enough, as the line c0 of the best-line test shows.
    s.runs = 4;
    EXPECT_EQ(ai_line_cost(&s, 0), AI_COST_NONE);
    LineSlot fresh{};
    // Type 3 makes an untried line cost nothing, so it is preferred over a tried one, while type 2
    // refuses a line without runs.
    EXPECT_EQ(ai_line_cost(&fresh, 3), 0);
    EXPECT_EQ(ai_line_cost(&fresh, 2), AI_COST_NONE);
    LineSlot bad{};
    bad.runs = 1;
    bad.failures = 9;
    EXPECT_EQ(ai_line_cost(&bad, 3), 100000);
}

TEST_F(PoolTest, PruningThinsACrowdedFirstLapSegment)
{
    // 44 parallel lines a foot apart and one that cuts across them all.
    for (int k = 0; k < 44; k++)
        pool_put(0, k, straight_samples(0, (float)k, 2, 0, 10, 20), 0, 0, 0,
                 k == 17 ? 9000 : 1000 + k);
    // Climbs 5 in z with each sample, from -1 to 44, through lines that keep their z. Its recorded
    // span of 100 is the shortest of the segment, so its removal comes from the crossings and not
    // from its time.
    LineSlot *cross = pool_put(0, 44, straight_samples(0.5f, -1, 2, 5, 10, 20), 0, 0, 0, 100);
    (void)cross;
    ai_prune_first_lap();
    // 45 lines go down to 43, and these two removals are enough. The line in slot 17 stands out
    // with a span of 9000 against at most 1043 for the other parallel ones.
    EXPECT_EQ(used_slots(0), 43);
    EXPECT_EQ(pool_slot(0, 44)->point_count, 0) << "the crossing line goes";
    EXPECT_EQ(pool_slot(0, 17)->point_count, 0) << "then the slowest";
    // Normal-lap segments are never thinned.
    for (int k = 0; k < 45; k++)
        pool_put(1, k, straight_samples(0, (float)k, 2, 0, 3, 20));
    ai_prune_first_lap();
    EXPECT_EQ(used_slots(1), 45);
}

// ---------------------------------------------------------------- hooks

struct SubmitCase {
    const char *name;
    // Runs after the bike has its path and both passages, so it can spoil one of these or fill the
    // pool beforehand.
    std::function<void(BareBike &)> setup;
    bool stored;
};

TEST_F(PoolTest, HumanSubmissions)
{
    // Eight samples, while the lines that fill the pool in the last two cases have three. The
    // length thus helps to tell the submitted line from the others.
    std::vector<LineSample> path = straight_samples(0, 0, 3, 0, 8, 25);
    const SubmitCase cases[] = {
        {"accepted", [&](BareBike &) {}, true},
        {"spoiled", [&](BareBike &b) { b.robot->path_spoiled = 1; }, false},
        {"empty path", [&](BareBike &b) { b.robot->path_samples[0].count = 0; }, false},
        {"skipped gate", [&](BareBike &b) { ((int *)b.rider->gate_ticks.data)[0] = -1; }, false},
        {"duplicate",
         [&](BareBike &) {
             // All samples are shifted a little, within what still counts as the same line. The
             // next case changes the speed of a single sample by 0.1, and that is enough to make
             // it another line. Slot 5 is used in both, so free slots remain and a refusal cannot
             // come from a full segment.
             std::vector<LineSample> near = path;
             for (LineSample &s : near) {
                 s.x += 0.05f;
                 s.speed += 0.0625f;
             }
             pool_put(0, 5, near);
         },
         false},
        {"not a duplicate",
         [&](BareBike &) {
             std::vector<LineSample> off = path;
             off[3].speed += 0.1f;
             pool_put(0, 5, off);
         },
         true},
        {"too slow",
         [&](BareBike &) {
             // Fills all 45 slots with untried lines that score 125. The submitted line has a span
             // of 1600 and scores 2000, so it would be worse than any line it could replace.
             for (int k = 0; k < 45; k++)
                 pool_put(0, k, straight_samples(0, 0.1f * (float)k, 2, 0, 3, 20), 0, 0, 0, 100);
         },
         false},
        {"faster than the slowest",
         [&](BareBike &b) {
             // Slot 30 scores 6250, which is more than the 2000 of the submitted line, so there is
             // a line worth giving up.
             for (int k = 0; k < 45; k++)
                 pool_put(0, k, straight_samples(0, 0.1f * (float)k, 2, 0, 3, 20), 0, 0, 0,
                          k == 30 ? 5000 : 100);
         },
         true},
    };
    for (const SubmitCase &c : cases) {
        SCOPED_TRACE(c.name);
        ai_reset_pool();
        BareBike b;
        b.path(0, path);
        b.pass(1000);   // passage 0: end of segment 0
        b.pass(1600);   // passage 1: end of segment 1
        c.setup(b);
        // Has to be read after the setup: lines put there take ids too, and must not pass for the
        // submitted one.
        int before = ai_robots.next_line_id;
        // The path of segment 0 is handed in at passage 1 and not at passage 0, because its span
        // also covers the following segment: 1000 ticks to the first passage and 1600 to the
        // second.
        ai_switch_point(b.bike, 1, 0);
        bool found = false;
        for (int k = 0; k < 45; k++) {
            const LineSlot *s = pool_slot(0, k);
            if (s->id > before && s->point_count == (int)path.size()) {
                found = true;
                EXPECT_EQ(s->recorded_ticks, 1000);
                EXPECT_EQ(s->recorded_span_ticks, 1600);
                EXPECT_EQ(s->runs, 0);
                // A new line starts without runs or best times. What the rider achieved goes into
                // the recorded fields alone.
                EXPECT_EQ(s->min_ticks, LINE_NO_TIME);
                EXPECT_FLOAT_EQ(s->points[7].x, 21.0f);
            }
        }
        EXPECT_EQ(found, c.stored);
        // The buffer of the segment now entered starts afresh.
        EXPECT_EQ(b.robot->path_samples[0].count, 0);
        EXPECT_EQ(b.robot->path_spoiled & 1, 0);
    }
}

TEST_F(PoolTest, NoSubmissionAtTheFirstSwitchPointOrAtAnOffset)
{
    BareBike b;
    b.path(0, straight_samples(0, 0, 3, 0, 8, 25));
    b.pass(1000);
    ai_switch_point(b.bike, 0, 0);   // segment 0 has no segment before it
    EXPECT_EQ(used_slots(0), 0);
    b.path(0, straight_samples(0, 0, 3, 0, 8, 25));
    b.pass(1500);
    // Passage 1 with offset 0 stores a line in the test above. With offset 1 nothing is stored,
    // but the buffer is emptied all the same, so that samples of two segments do not run together.
    ai_switch_point(b.bike, 1, 1);
    EXPECT_EQ(used_slots(0), 0);
    EXPECT_EQ(b.robot->path_samples[0].count, 0);
}

TEST_F(PoolTest, FallsChargeTheLinesInUse)
{
    struct Case {
        // The bike entered segment 2 at tick 200. A fall 50 ticks later is also charged to the
        // line of segment 1, which led into it; after 200 ticks just the present line bears it.
        int tick;
        int seg1_failures;
    } cases[] = {{250, 1}, {400, 0}};
    for (const Case &c : cases) {
        ai_reset_pool();
        LineSlot *l1 = pool_put(1, 2, straight_samples(0, 0, 1, 0, 3, 10));
        LineSlot *l2 = pool_put(2, 7, straight_samples(0, 0, 1, 0, 3, 10));
        BareBike b;
        b.robot->personality = 1;
        b.pass(100);
        b.pass(200);   // in segment 2 now, since tick 200
        b.robot->line_ids[1] = l1->id;
        b.robot->line_ids[2] = l2->id;
        // This id was not taken from a line of the pool. It has to be cleared with the others, and
        // looking it up must do no harm.
        b.robot->line_ids[3] = 12345;
        // A mark of 1 is a fall not yet handled. The first sampling turns it into 2, and that is
        // what keeps the second call from charging the line again.
        b.bike->down_mark = 1;
        phys_race.tick = c.tick;
        ai_progress_sample(b.bike);
        EXPECT_EQ(b.bike->down_mark, 2);
        EXPECT_EQ(l2->failures, 1);
        EXPECT_EQ(l1->failures, c.seg1_failures) << c.tick;
        for (int id : b.robot->line_ids)
            EXPECT_EQ(id, 0);
        // Seen once: a second tick charges nothing more.
        ai_progress_sample(b.bike);
        EXPECT_EQ(l2->failures, 1);
    }
    phys_race.tick = 0;
}

TEST_F(PoolTest, AHumanFallSpoilsThePathOfItsSegment)
{
    BareBike b;
    // One passage puts the bike in segment 1. The two path buffers take turns by segment, and each
    // has its own bit in path_spoiled, so the expected value is 1 << 1 = 2 and buffer 0 stays
    // usable.
    b.pass(100);   // riding segment 1: buffer 1
    b.bike->down_mark = 1;
    phys_race.tick = 5;   // not a sampling tick
    ai_progress_sample(b.bike);
    // The fall is noticed on this tick too, although no path sample is due.
    EXPECT_EQ(b.bike->down_mark, 2);
    ai_spoil_path(b.bike);
    EXPECT_EQ(b.robot->path_spoiled, 2);
    phys_race.tick = 0;
}

// A robot that touched another bike in this tick rides its present lines
// for no run; a touch of an earlier tick leaves them.
TEST(AiContacts, ATouchInThisTickClearsTheLinesInUse)
{
    phys_race.tick = 500;
    // Two touches in the present tick, as a contact involves two bikes, and one that is a single
    // tick old to check the limit.
    const int last_touch[] = {500, 500, 499};
    BikeObject *bikes[3];
    for (int i = 0; i < 3; i++) {
        BikeObject *b = bikes[i] = (BikeObject *)calloc(1, sizeof(BikeObject));
        b->slot = 4 + i;
        // Comes before the line id is set, because the reset clears the ids. The slot has to be
        // known first, as the rider records belong to the slot and not to the bike object.
        race_rider_reset(b);
        b->last_bike_contact_tick = last_touch[i];
        ai_rider(b)->line_ids[1] = 7;
        race_bikes[b->slot] = b;
    }
    ai_void_contact_runs();
    EXPECT_EQ(ai_rider(bikes[0])->line_ids[1], 0);
    EXPECT_EQ(ai_rider(bikes[1])->line_ids[1], 0);
    EXPECT_EQ(ai_rider(bikes[2])->line_ids[1], 7);
    for (BikeObject *b : bikes) {
        // The global table must let go of the bike before it is freed. The reset still needs the
        // object, so free comes last.
        race_bikes[b->slot] = nullptr;
        race_rider_reset(b);
        free(b);
    }
    phys_race.tick = 0;
}

// A new rider in a slot starts from empty records whatever the slot's
// last rider left, and its bike follows no line of its own.
TEST(RiderRecords, ANewRiderStartsFromEmptyRecords)
{
    BareBike b;
    // From here on the records are given values that differ from the empty ones, so that a field
    // the reset forgets is seen.
    ai_set_personality(b.bike, "wendle");
    int tick = 33;
    util_array_append(&b.rider->gate_ticks, &tick);
    b.rider->bike_finished = 1;
    LineSample s = {1, 2, 3, 4, 5};
    util_array_append(&b.robot->robot_line, &s);
    util_array_append(&b.robot->path_samples[1], &s);
    b.robot->robot_line_index = 9;
    b.robot->robot_start_timer = -3;
    b.robot->robot_grip_tick = 55;
    b.robot->line_ids[2] = 8;
    b.robot->path_spoiled = 3;

    race_rider_reset(b.bike);
    EXPECT_EQ(b.rider->gate_ticks.count, 0);
    EXPECT_EQ(b.rider->bike_finished, 0);
    EXPECT_EQ(b.robot->personality, 0);
    EXPECT_EQ(b.robot->robot_line.count, 0);
    // An emptied array still needs its element size, or later appends would not know how much to
    // copy.
    EXPECT_EQ(b.robot->robot_line.element_size, (int)sizeof(LineSample));
    EXPECT_EQ(b.robot->path_samples[1].count, 0);
    EXPECT_EQ(b.robot->robot_line_index, 0);
    EXPECT_EQ(b.robot->robot_start_timer, 0);
    // The empty value is not 0 here but a tick far before the start, so that a new rider does not
    // seem to have had a grip tick at the beginning of the race.
    EXPECT_EQ(b.robot->robot_grip_tick, -1000000);
    EXPECT_EQ(b.robot->line_ids[2], 0);
    EXPECT_EQ(b.robot->path_spoiled, 0);
    EXPECT_EQ(b.bike->own_line, nullptr);
    EXPECT_EQ(b.bike->own_line_index, nullptr);
}

}  // namespace
