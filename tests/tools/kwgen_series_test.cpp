#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "race/lineup.h"
#include "race/series.h"

// The generated series parses against the sample tracks, and its riders
// are robot identities the race can line up.
TEST(KwgenSeries, TheSampleSeriesParsesAgainstTheSampleTracks)
{
    ASSERT_NE(getenv("KW_HOME"), nullptr);
    fs_reset();
    const char *tracks[] = {"burrow", "rabbithill"};
    PointsSeries series;
    memset(&series, 0, sizeof series);
    ASSERT_EQ(series_parse("rabbit_cup.series", tracks, 2, 0, &series), 1);
    EXPECT_STREQ(series.name, "Rabbit Hill Cup");
    EXPECT_EQ(series.robot_skill, 1);
    ASSERT_EQ(series.rider_count, 8);
    for (int i = 0; i < series.rider_count; i++) {
        std::string number = std::to_string(series.rider_numbers[i]);
        bool found = false;
        for (int k = 0; k < ROBOT_IDENTITY_COUNT; k++)
            found = found || number == robot_identities[k].number;
        EXPECT_TRUE(found) << number;
    }
    ASSERT_EQ(series.event_count, 3);
    EXPECT_EQ(series.events[0].track, 1);
    EXPECT_EQ(series.events[1].track, 0);
    EXPECT_EQ(series.events[2].minutes, 5);
    EXPECT_EQ(series.events[0].points[0], 25);
    EXPECT_EQ(series.events[0].points[15], 0);
    // Each event is a round of the championship table.
    for (int e = 0; e < series.event_count; e++)
        EXPECT_EQ(series.events[e].ranking_table[0], 25) << e;
    series_free(&series);
}
