/*
 * Checks how points series are parsed from text files, collected into a list, and updated with
 * race results that go to a standings file. Series text goes into the fixture's data folder and is
 * parsed or loaded against a fixed track list. The storing tests then set the global markers
 * series_racing and series_event_racing, hand over result rows in finishing order, and compare the
 * positions in memory with the text in the home folder. Loading again must rebuild the same state
 * from that text. The list and the markers are shared globals, so the fixture frees the list after
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs_fixture.h"
#include "race/series.h"
#include "support/test_support.h"

namespace {

// Events hold an index into this array, so its order matters to the expected values. One name
// contains another: "dusty hills" must give 2 and "hills" 0, which needs a match on the whole
// name.
const char *const tracks[] = {"hills", "valley", "dusty hills"};
const int track_count = 3;

// 40 values: the given ones first, then zeros.
std::string forty(std::vector<int> first, int count = 40)
{
    std::string s;
    // Values past the end of first become 0, and the last one is followed by a newline: forty({1,
    // 2}, 4) gives "1 2 0 0". A count of 39 makes a block that is one value short.
    for (int i = 0; i < count; i++)
        s += std::to_string(i < (int)first.size() ? first[i] : 0) + (i + 1 < count ? " " : "\n");
    return s;
}

// Three riders (race numbers 12, 7, 44) and the player; the first two
// events rank the riders.
std::string sample_series()
{
    // Each event has a name, track, minutes and laps, then 40 points values and 40 ranking values.
    // A ranking block with nonzero values makes the event rank the riders; the zeros of "Final" do
    // not. Quoting and spacing differ between the events on purpose, as the parser must accept all
    // these forms.
    return "\"Summer Cup\"\n"
           "3 Amateur\n"
           "12 7 44\n"
           "3\n"
           "\"Round One\" \"dusty hills\" 5 2\n" +
           forty({10, 8, 6, 4}) + forty({1, 2, 3}) +
           "Second valley 0 4\n" + forty({10, 10, 6, 4}) + forty({1}) +
           "  \"Final\"   hills 10 1\n" + forty({25, 20, 15, 10}) + forty({}) ;
}

class SeriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders = new FsFolders("series");
        log_path = folders->home + "../log.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        qwil_log_reset();
    }
    void TearDown() override
    {
        // The list and the results source outlive a single test. Without these calls, the source
        // set by one test would still serve the next.
        series_free_list();
        series_set_results_source(nullptr);
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
        delete folders;
    }
    void put_data(const std::string &name, const std::string &text)
    {
        // The name is appended directly to the folder path and may include a subfolder, as in
        // "cups/summer.series".
        FsFolders::put(folders->data + name, text);
        fs_reset();
    }
    std::string home_file(const std::string &name)
    {
        return test_read_file(folders->home + name);
    }
    void load()
    {
        series_load_list(tracks, track_count, 0);
    }

    FsFolders *folders = nullptr;
    std::string log_path;
};

SeriesResult row(const char *number, int human = 0, int counts = 0)
{
    // Clearing the whole struct first leaves no field undefined when a row is passed on. snprintf
    // cuts off a number too long for its field and still ends it with a zero byte.
    SeriesResult r;
    memset(&r, 0, sizeof r);
    snprintf(r.number, sizeof r.number, "%s", number);
    r.human = human;
    r.human_counts = counts;
    return r;
}

TEST_F(SeriesTest, ParsesASampleSeries)
{
    put_data("cups/summer.series", sample_series());
    PointsSeries s;
    ASSERT_EQ(series_parse("cups/summer.series", tracks, track_count, 0, &s), 1);
    EXPECT_STREQ(s.name, "Summer Cup");
    // The name is the series path with "_standings" added. The leading "@" stands for the home
    // folder, where the storing tests find the file.
    EXPECT_STREQ(s.standings_file, "@cups/summer.series_standings");
    EXPECT_EQ(s.robot_skill, 1);
    // The player is not counted here. Per-rider arrays therefore have rider_count + 1 entries in
    // use, with the player at index rider_count, here 3.
    ASSERT_EQ(s.rider_count, 3);
    EXPECT_EQ(s.rider_numbers[0], 12);
    EXPECT_EQ(s.rider_numbers[2], 44);
    ASSERT_EQ(s.event_count, 3);
    EXPECT_EQ(s.events_done, 0);
    const SeriesEvent *e = s.events;
    EXPECT_STREQ(e[0].name, "Round One");
    EXPECT_EQ(e[0].track, 2);
    EXPECT_EQ(e[0].minutes, 5);
    EXPECT_EQ(e[0].laps, 2);
    EXPECT_EQ(e[0].points[3], 4);
    // Index 40 is the first place after the 40 values in the file; places beyond them must score
    // nothing.
    EXPECT_EQ(e[0].points[40], 0);
    EXPECT_EQ(e[0].ranking_table[2], 3);
    EXPECT_STREQ(e[1].name, "Second");   // unquoted names are one word
    EXPECT_EQ(e[1].track, 1);
    EXPECT_EQ(e[1].minutes, 0);
    EXPECT_STREQ(e[2].name, "Final");
    EXPECT_EQ(e[2].track, 0);
    EXPECT_EQ(e[2].points[0], 25);
    EXPECT_EQ(e[2].ranking_table[0], 0);
    series_free(&s);
}

TEST_F(SeriesTest, ParserRefusesBrokenFiles)
{
    const std::string event = "\"Round One\" hills 5 2\n" + forty({10}) + forty({1});
    struct Case {
        const char *what;
        std::string text;
        bool ok;
        int skill;
    };
    // With 39 points values the parser can still take its 40th from the ranking block, so the
    // shortage shows only at the end: 79 numbers instead of 80. In the unclosed quote case, the
    // next quote is the one that opens "Round One", which leaves the word Round where the rider
    // count belongs. The 160 case is the first count over the limit of 159.
    const Case cases[] = {
        {"unquoted series name, novice", "Cup 1 Novice 5 1 " + event, true, 0},
        {"unknown skill word gives expert", "Cup 1 Pro 5 1 " + event, true, 2},
        {"no events", "Cup 0 Expert 0", true, 2},
        {"39 points values",
         "Cup 1 Novice 5 1 \"R\" hills 5 2 " + forty({10}, 39) + forty({1}), false, 0},
        {"39 ranking values",
         "Cup 1 Novice 5 1 \"R\" hills 5 2 " + forty({10}) + forty({1}, 39), false, 0},
        {"unknown track", "Cup 1 Novice 5 1 \"R\" mountain 5 2 " + forty({}) + forty({}), false,
         0},
        {"laps missing", "Cup 1 Novice 5 1 \"R\" hills 5", false, 0},
        {"200 riders", "Cup 200 Novice " + forty({}, 200) + "1 " + event, false, 0},
        {"160 riders", "Cup 160 Novice " + forty({}, 160) + "1 " + event, false, 0},
        {"negative rider count", "Cup -1 Novice 1 " + event, false, 0},
        // Adding the player to this count overflowed before the check.
        {"largest rider count", "Cup 2147483647 Novice 1 " + event, false, 0},
        {"too few race numbers", "Cup 3 Novice 5 6", false, 0},
        {"huge event count", "Cup 1 Novice 5 2000000000 " + event, false, 0},
        {"negative event count", "Cup 1 Novice 5 -4 " + event, false, 0},
        {"fewer events than counted", "Cup 1 Novice 5 2 " + event, false, 0},
        {"unclosed quote", "\"Cup 1 Novice 5 1 " + event, false, 0},
        {"empty", "", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_data("t.series", c.text);
        PointsSeries s;
        int ok = series_parse("t.series", tracks, track_count, 0, &s);
        EXPECT_EQ(ok, c.ok ? 1 : 0);
        if (ok) {
            EXPECT_EQ(s.robot_skill, c.skill);
            series_free(&s);
        } else {
            // Only a parsed series is passed to series_free, so a refused one must be left with no
            // events to release.
            EXPECT_EQ(s.events, nullptr);
            EXPECT_EQ(s.event_count, 0);
        }
    }

    // A file name that would lead the standings file out of the home
    // folder is refused before anything is opened.
    for (const char *name : {"../t.series", "cups/../../t.series", "/tmp/t.series", "..\\t.series"}) {
        PointsSeries s;
        EXPECT_EQ(series_parse(name, tracks, track_count, 0, &s), 0) << name;
    }
}

TEST_F(SeriesTest, ListKeepsTheSeriesThatParseAndLogsTheOthers)
{
    put_data("a.series", sample_series());
    put_data("b.series", "Cup 200 Novice 1 2 3");
    put_data("c.series_notes", "not a series");
    // The last argument is 1 here, unlike in load(), and the lines about the accepted series and
    // its events are expected in the log.
    series_load_list(tracks, track_count, 1);
    ASSERT_EQ(series_count, 1);
    EXPECT_STREQ(series_list[0].name, "Summer Cup");
    EXPECT_EQ(series_racing, -1);
    EXPECT_EQ(series_event_racing, -1);
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("series \"b.series\" left out: rider count outside 0..159"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("series a.series (Summer Cup)\n"), std::string::npos);
    EXPECT_NE(log.find("  event Round One (dusty hills)\n"), std::string::npos);
}

TEST_F(SeriesTest, StoringEventsRanksWithTiesAndWritesTheStandings)
{
    put_data("summer.series", sample_series());
    load();
    ASSERT_EQ(series_count, 1);
    PointsSeries *s = &series_list[0];

    // Event 1 (ranking): 7, 12, 44, then the player; 99 is no series rider.
    series_racing = 0;
    series_event_racing = 0;
    // Riders are indexed in file order: 12 is 0, 7 is 1, 44 is 2 and the player is 3. Number 99 is
    // skipped without using up a place, so 12 is second although its row is third. The player is
    // found by the human flag, as 999 is not in the series.
    const SeriesResult first[] = {row("7"), row("99"), row("12"), row("44"), row("999", 1, 1)};
    race_series_store_results(first, 5);
    // Storing clears both markers, which is why the repeated call below cannot count the same race
    // twice.
    EXPECT_EQ(series_racing, -1);
    EXPECT_EQ(series_event_racing, -1);
    ASSERT_EQ(s->events_done, 1);
    const SeriesEvent *e0 = &s->events[0];
    EXPECT_EQ(e0->positions[0], 1);
    EXPECT_EQ(e0->positions[1], 0);
    EXPECT_EQ(e0->positions[2], 2);
    EXPECT_EQ(e0->positions[3], 3);
    const int order0[] = {1, 0, 2, 3};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(e0->order[i], order0[i]) << i;
    // The file has one line per event: each rider's position plus one, in rider index order.
    // Positions 1, 0, 2, 3 become 2 1 3 4.
    EXPECT_EQ(home_file("summer.series_standings"), "2 1 3 4 \n");

    // Not being raced: nothing happens.
    race_series_store_results(first, 5);
    EXPECT_EQ(s->events_done, 1);

    // Event 2 (ranking): 44 and 12 place, 7 is absent and the player has not
    // finished cleanly. Totals start again after a ranking event, so 44 and
    // 12 tie on 10 (44 finished ahead) and 7 and the player tie on 4 with the
    // same (last) position (7 has the lower index).
    series_racing = 0;
    series_event_racing = 1;
    const SeriesResult second[] = {row("44"), row("999", 1, 0), row("12")};
    race_series_store_results(second, 3);
    ASSERT_EQ(s->events_done, 2);
    const SeriesEvent *e1 = &s->events[1];
    const int positions1[] = {1, 3, 0, 3};
    // order is indexed by rider and holds that rider's rank, not the other way round. 44 (index 2)
    // ranks 0, 12 (index 0) ranks 1, 7 ranks 2 and the player 3.
    const int order1[] = {1, 2, 0, 3};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(e1->positions[i], positions1[i]) << i;
        EXPECT_EQ(e1->order[i], order1[i]) << i;
    }
    EXPECT_EQ(home_file("summer.series_standings"), "2 1 3 4 \n2 4 1 4 \n");
    EXPECT_FALSE(std::filesystem::exists(folders->home + "summer.series_standings.tmp"));

    // Read back at the next start-up.
    series_free_list();
    // The file holds positions only, so loading has to work out the ranks again from the points.
    // The old pointer into the list is dead after the free and must be fetched anew.
    load();
    ASSERT_EQ(series_count, 1);
    s = &series_list[0];
    EXPECT_EQ(s->events_done, 2);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s->events[0].order[i], order0[i]) << i;
        EXPECT_EQ(s->events[1].positions[i], positions1[i]) << i;
        EXPECT_EQ(s->events[1].order[i], order1[i]) << i;
    }
}

TEST_F(SeriesTest, MarkersThatDoNotNameTheNextEventStoreNothing)
{
    put_data("summer.series", sample_series());
    load();
    PointsSeries *s = &series_list[0];
    const SeriesResult rows[] = {row("7")};

    // The event marker must equal events_done. A mismatch stores nothing but still clears the
    // marker, so a stale one cannot affect a later race.
    series_racing = 0;
    series_event_racing = 2;   // not the next event
    race_series_store_results(rows, 1);
    EXPECT_EQ(s->events_done, 0);
    EXPECT_EQ(series_racing, -1);

    series_racing = 5;         // no such series
    series_event_racing = 0;
    race_series_store_results(rows, 1);
    EXPECT_EQ(series_racing, -1);

    // Every event done: nothing beyond the last is written.
    s->events_done = 3;
    series_racing = 0;
    series_event_racing = 3;
    race_series_store_results(rows, 1);
    EXPECT_EQ(s->events_done, 3);
    EXPECT_EQ(series_racing, -1);

    // The wrapper reads its rows from the race's results.
    s->events_done = 0;
    series_racing = 0;
    series_event_racing = 0;
    // The source fills the rows and returns how many are valid. 44 and the player take positions 0
    // and 1; the absent 12 and 7 get the last position, 3, hence 4 4 1 2 in the file.
    series_set_results_source([](SeriesResult out[SERIES_MAX_RIDERS]) {
        out[0] = row("44");
        out[1] = row("999", 1, 1);
        return 2;
    });
    race_series_store_event();
    EXPECT_EQ(s->events_done, 1);
    EXPECT_EQ(home_file("summer.series_standings"), "4 4 1 2 \n");
}

TEST_F(SeriesTest, RepeatedNumbersNeverPlaceBeyondTheLast)
{
    put_data("summer.series", sample_series());
    load();
    PointsSeries *s = &series_list[0];
    std::vector<SeriesResult> rows(SERIES_MAX_RIDERS, row("7"));
    // The human flag must win over the number, or this row would be credited to rider 7.
    rows[0] = row("7", 1, 1);   // the player wearing a series rider's number
    series_racing = 0;
    series_event_racing = 0;
    // Each further "7" row moves that rider one place down, but the position stops at rider_count,
    // 3. An uncapped position would be refused when the file is read back below.
    race_series_store_results(rows.data(), (int)rows.size());
    EXPECT_EQ(s->events[0].positions[3], 0);
    EXPECT_EQ(s->events[0].positions[1], 3);
    EXPECT_EQ(s->events[0].positions[0], 3);
    EXPECT_EQ(home_file("summer.series_standings"), "4 4 4 1 \n");
    series_free_list();
    load();
    EXPECT_EQ(series_list[0].events_done, 1);
}

TEST_F(SeriesTest, BrokenStandingsFilesStopAtTheFirstBadEvent)
{
    put_data("summer.series", sample_series());
    struct Case {
        const char *what;
        const char *text;
        int done;
    };
    // Valid numbers run from 1 to 4 for three riders and the player. The negative case is the
    // lowest int, from which the usual subtraction of one would overflow if done before the range
    // check. Good lines ahead of a bad one still count.
    const Case cases[] = {
        {"two good lines", "2 1 3 4 \n2 4 1 4 \n", 2},
        {"a position past the field", "2 1 3 4 \n2 4 1 9999 \n", 1},
        {"a position of 0", "2 1 3 0 \n", 0},
        {"a huge negative position", "-2147483648 1 3 4 \n", 0},
        {"a short last line", "2 1 3 4 \n2 4\n", 1},
        {"not numbers", "abc def\n", 0},
        {"more lines than events", "1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n", 3},
        {"empty", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FsFolders::put(folders->home + "summer.series_standings", c.text);
        // A count of 1 on every pass also shows that loading replaces the previous list instead of
        // adding to it.
        load();
        ASSERT_EQ(series_count, 1);
        const PointsSeries *s = &series_list[0];
        EXPECT_EQ(s->events_done, c.done);
        // This covers events that were not accepted too: a line refused halfway must not leave an
        // out-of-range position behind, since positions serve as indexes into the points.
        for (int e = 0; e < s->event_count; e++)
            for (int i = 0; i <= s->rider_count; i++) {
                EXPECT_GE(s->events[e].positions[i], 0);
                EXPECT_LE(s->events[e].positions[i], s->rider_count);
            }
    }
}

TEST_F(SeriesTest, AFailedRewriteKeepsTheResultsAndLeavesNoTemporaryFile)
{
    put_data("summer.series", sample_series());
    load();
    // A folder where the standings file should be: the rename cannot
    // replace it.
    std::filesystem::create_directories(folders->home + "summer.series_standings/x");
    series_racing = 0;
    series_event_racing = 0;
    const SeriesResult rows[] = {row("12"), row("7"), row("44"), row("1", 1, 1)};
    race_series_store_results(rows, 4);
    // The result counts in memory even though the file could not be replaced, and the temporary
    // file written before the rename must be removed.
    EXPECT_EQ(series_list[0].events_done, 1);
    EXPECT_EQ(series_list[0].events[0].positions[0], 0);
    EXPECT_FALSE(std::filesystem::exists(folders->home + "summer.series_standings.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(folders->home + "summer.series_standings"));
}

}  // namespace
