/*
 * Checks how a race's line-up is built: which rider each slot gets and whose view is shown, which
 * identity each robot takes, and where on the gates the riders stand. Identities are indices into
 * the table robot_identities, drawn through the shared array identity_order. A shuffle fills that
 * array from a seed, and a later choice may swap two of its places, so the tests shuffle with a
 * fixed seed before they choose and copy the order before comparing. The line-up rules and start
 * positions are checked from their arguments and outputs alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bike/bike_catalogue.h"
#include "race/lineup.h"

namespace {

struct WorkingCase {
    const char *name;
    std::map<int, int> given;    // slot -> value; the rest empty
    int demo;
    // Slots not listed here must come out as LINEUP_EMPTY, so a case also fails on a rider too
    // many.
    std::map<int, int> want;
    // The view goes to the human if there is one, else to the first taken slot: with a network
    // rider in 6 and the human in 8 it ends at 8.
    int viewed_before, viewed_after;
};

TEST(Lineup, WorkingLineupRules)
{
    const WorkingCase cases[] = {
        {"empty: one robot, view kept", {}, 0, {{0, LINEUP_ROBOT}}, 7, 7},
        {"empty with a demo: nobody, view 0", {}, 1, {}, 7, 0},
        {"robots only: view the first", {{3, LINEUP_ROBOT}, {4, LINEUP_ROBOT}}, 0,
         {{3, LINEUP_ROBOT}, {4, LINEUP_ROBOT}}, 0, 3},
        {"second human dropped",
         {{0, LINEUP_ROBOT}, {2, LINEUP_HUMAN}, {5, LINEUP_HUMAN}, {9, LINEUP_SERIES + 44}}, 0,
         {{0, LINEUP_ROBOT}, {2, LINEUP_HUMAN}, {9, LINEUP_SERIES + 44}}, 0, 2},
        {"demo with a robot", {{4, LINEUP_ROBOT_2STROKE}}, 1, {{4, LINEUP_ROBOT_2STROKE}}, 9, 4},
        {"online slot states", {{6, LINEUP_NET_RIDER}, {8, LINEUP_HUMAN}}, 0,
         {{6, LINEUP_NET_RIDER}, {8, LINEUP_HUMAN}}, 0, 8},
    };
    for (const WorkingCase &c : cases) {
        SCOPED_TRACE(c.name);
        int lineup[LINEUP_SLOTS] = {};
        for (auto [s, v] : c.given)
            lineup[s] = v;
        // Left unset on purpose of the check below: lineup_working has to write each slot, the
        // empty ones too.
        int out[LINEUP_SLOTS];
        int viewed = c.viewed_before;
        lineup_working(lineup, c.demo, out, &viewed);
        for (int s = 0; s < LINEUP_SLOTS; s++) {
            auto it = c.want.find(s);
            EXPECT_EQ(out[s], it == c.want.end() ? LINEUP_EMPTY : it->second) << "slot " << s;
        }
        EXPECT_EQ(viewed, c.viewed_after);
    }

    int out[LINEUP_SLOTS];
    // Starts away from 0, so the 0 expected below shows that the call wrote it.
    int viewed = 12;
    lineup_working(nullptr, 0, out, &viewed);   // a time trial
    EXPECT_EQ(out[0], LINEUP_HUMAN);
    EXPECT_EQ(std::count(out + 1, out + LINEUP_SLOTS, LINEUP_EMPTY), LINEUP_SLOTS - 1);
    EXPECT_EQ(viewed, 0);
}

TEST(Lineup, IdentityTable)
{
    for (int i = 0; i < ROBOT_IDENTITY_COUNT; i++) {
        const RobotIdentity &id = robot_identities[i];
        SCOPED_TRACE(i);
        // Numbers run from 20 in table order, so number 99 belongs to index 79; the series cases
        // further down rely on this.
        EXPECT_EQ(std::string(id.number), std::to_string(20 + i));
        // Every robot's bike is a catalogue model once old names are mapped.
        EXPECT_NE(bike_info_lookup(bike_info_map_legacy_name(id.bike)), nullptr) << id.bike;
        EXPECT_EQ(strstr(id.bike, "125") != nullptr, i < 20);
        // Indices 0 to 19 and 40 to 59 are "wendle", 20 to 39 "jorn", and 60 on "tarvo".
        const char *want = i < 20 || (i >= 40 && i < 60) ? "wendle" : i < 40 ? "jorn" : "tarvo";
        EXPECT_STREQ(id.personality, want);
        if (i >= 60) {
            EXPECT_NE(id.bike_graphics, nullptr);
            EXPECT_NE(id.wheel_graphics, nullptr);
        }
    }
    EXPECT_STREQ(robot_identities[0].helmet, "@rider_head-alt1.png");
    EXPECT_EQ(robot_identities[0].bike_graphics, nullptr);
    EXPECT_EQ(robot_identities[3].helmet, nullptr);
    EXPECT_STREQ(robot_identities[3].bike_graphics, "@kx125-alt1.png");
    EXPECT_STREQ(robot_identities[60].bike_graphics, "@crf250-alt1.png");
    EXPECT_STREQ(robot_identities[39].bike, "yz250f_se(2006)");
    EXPECT_STREQ(robot_identities[59].bike, "yz250f_se(2006)");
}

TEST(Lineup, ShuffleFollowsTheGeneratorForAFixedSeed)
{
    for (uint32_t seed : {0u, 1u, 38400u, 123457u}) {
        std::mt19937 mt(seed);
        std::vector<int> want(ROBOT_IDENTITY_COUNT);
        for (int i = 0; i < ROBOT_IDENTITY_COUNT; i++)
            want[i] = i;
        // The remainder is taken by j, not j + 1, so a place is never swapped with itself. At j =
        // 1 the index can only be 0, yet a number is still drawn. Each seed is compared with a
        // fresh 0, 1, 2... start, so the shuffle must not build on the order the previous seed
        // left.
        for (int j = ROBOT_IDENTITY_COUNT - 1; j >= 1; j--)
            std::swap(want[j], want[(mt() >> 16) % (uint32_t)j]);
        lineup_shuffle_identities(seed);
        EXPECT_EQ(std::vector<int>(identity_order, identity_order + ROBOT_IDENTITY_COUNT), want)
            << "seed " << seed;
    }
}

std::vector<int> order_now()
{
    return std::vector<int>(identity_order, identity_order + ROBOT_IDENTITY_COUNT);
}

TEST(Lineup, RobotIdentityChoices)
{
    lineup_shuffle_identities(77);
    // Plain robots take the order as it is.
    std::vector<int> before = order_now();
    EXPECT_EQ(lineup_robot_identity(LINEUP_ROBOT, 5), before[5]);
    EXPECT_EQ(order_now(), before);

    struct {
        const char *name;
        int value;
        const char *bike_has;     // or the number wanted
        const char *number;
    } cases[] = {
        {"2-stroke", LINEUP_ROBOT_2STROKE, "125", nullptr},
        {"4-stroke", LINEUP_ROBOT_4STROKE, "250", nullptr},
        {"series number", LINEUP_SERIES + 55, nullptr, "55"},
        {"series number 99", LINEUP_SERIES + 99, nullptr, "99"},
    };
    int swapped = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto matches = [&](int id) {
            const RobotIdentity &r = robot_identities[id];
            return c.bike_has ? strstr(r.bike, c.bike_has) != nullptr : strcmp(r.number, c.number) == 0;
        };
        for (int n : {0, 10, 40, 70}) {
            lineup_shuffle_identities(77 + n);
            before = order_now();
            bool later = false;
            // Only places after n count: those before it may already belong to other robots, and
            // taking one would give two robots the same identity.
            for (int q = n + 1; q < ROBOT_IDENTITY_COUNT; q++)
                later = later || matches(before[q]);
            int id = lineup_robot_identity(c.value, n);
            // The chosen identity must also sit at place n, so that later lookups of the order
            // agree with the returned value.
            EXPECT_EQ(identity_order[n], id);
            if (later) {
                EXPECT_TRUE(matches(id)) << robot_identities[id].bike << " #"
                                         << robot_identities[id].number;
                swapped++;
            } else {
                EXPECT_EQ(id, before[n]);
            }
            std::vector<int> sorted = order_now();
            std::sort(sorted.begin(), sorted.end());
            // A choice may swap places but not overwrite one, or an identity would be lost and
            // another doubled.
            for (int i = 0; i < ROBOT_IDENTITY_COUNT; i++)
                ASSERT_EQ(sorted[i], i);   // still a permutation
        }
    }
    // Of the 16 pairs of case and place, at least 10 must have had a later match, or the test
    // would mostly exercise the fallback.
    EXPECT_GE(swapped, 10);

    // A series number nobody has, or a wanted identity only at or before
    // the position: the position keeps its identity.
    lineup_shuffle_identities(5);
    before = order_now();
    // Numbers start at 20, so nobody has 7.
    EXPECT_EQ(lineup_robot_identity(LINEUP_SERIES + 7, 3), before[3]);
    EXPECT_EQ(order_now(), before);
    int pos99 = (int)(std::find(before.begin(), before.end(), 79) - before.begin());
    // Identity 79 carries number 99 and already stands here, with no other match after it, so it
    // stays.
    EXPECT_EQ(lineup_robot_identity(LINEUP_SERIES + 99, pos99), 79);
    if (pos99 > 0) {
        before = order_now();
        EXPECT_EQ(lineup_robot_identity(LINEUP_SERIES + 99, ROBOT_IDENTITY_COUNT - 1),
                  before[ROBOT_IDENTITY_COUNT - 1]);
    }
}

TEST(Lineup, MoreRobotsThanIdentitiesWrapAround)
{
    lineup_shuffle_identities(9);
    std::vector<int> before = order_now();
    for (int n = 80; n < 159; n++)
        EXPECT_EQ(lineup_robot_identity(LINEUP_ROBOT, n), before[n % ROBOT_IDENTITY_COUNT]);
    for (int n = 80; n < 159; n++) {
        // These requests may reorder the identities as the loop runs, so only the range of the
        // result is checked.
        int id = lineup_robot_identity(LINEUP_SERIES + 20 + (n % 80), n);
        EXPECT_GE(id, 0);
        EXPECT_LT(id, ROBOT_IDENTITY_COUNT);
    }
}

TEST(Lineup, StartPositionsOnTheGates)
{
    // 40 gates in a row facing -z (angle 0): rows stand behind along +z.
    float gx[40], gz[40], ga[40];
    for (int g = 0; g < 40; g++) {
        gx[g] = 100.0f + 3.0f * (float)g;
        gz[g] = 200.0f;
        // Gate 0 is turned so that its second row shifts in both x and z, which a straight gate
        // would not show.
        ga[g] = (g == 0) ? 0.5f : 0.0f;
    }
    // Filled with x, z and angle, in that order.
    float p[3];
    lineup_start_position(39, 40, gx, gz, ga, 1024.0f, p);
    EXPECT_FLOAT_EQ(p[0], 100.0f + 3.0f * 39.0f);
    EXPECT_FLOAT_EQ(p[1], 200.0f + 0.625f);
    EXPECT_EQ(p[2], 0.0f);

    // The 41st rider stands on gate 0's second row, 10 ft behind the first.
    float first[3];
    lineup_start_position(0, 40, gx, gz, ga, 1024.0f, first);
    // Index 40 wraps to gate 0, one row back: 0.625 + 10 = 10.625 ft behind the gate along its own
    // angle.
    lineup_start_position(40, 40, gx, gz, ga, 1024.0f, p);
    EXPECT_FLOAT_EQ(p[0], 100.0f + sinf(0.5f) * 10.625f);
    EXPECT_FLOAT_EQ(p[1], 200.0f + cosf(0.5f) * 10.625f);
    EXPECT_FLOAT_EQ(p[2], 0.5f);
    EXPECT_NEAR(std::hypot(p[0] - first[0], p[1] - first[1]), 10.0f, 1e-4);

    // Without gates: 5 ft apart across the middle.
    lineup_start_position(3, 0, nullptr, nullptr, nullptr, 1024.0f, p);
    // The middle of 1024 is 512, and index 3 stands 3 * 5 = 15 ft along x from it.
    EXPECT_FLOAT_EQ(p[0], 512.0f + 15.0f);
    EXPECT_FLOAT_EQ(p[1], 512.0f);
    EXPECT_EQ(p[2], 0.0f);
}

}  // namespace
