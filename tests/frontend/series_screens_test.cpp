// The points series screens without a window: the line-ups of later
// events from the two gate tables and their bounds, the paged list with
// its hidden items, and the event screen's buttons.

#include <gtest/gtest.h>

#include <set>

#include "core/ui.h"
#include "frontend/menu.h"
#include "frontend/menu_series.h"
#include "frontend/settings.h"
#include "race/lineup.h"
#include "series_fixture.h"

namespace {

const int KEY_UP = 0x1148, KEY_DOWN = 0x1150, KEY_ENTER = 0x101c;

class SeriesScreens : public ::testing::Test {
protected:
    SeriesFixture fixture;

    void SetUp() override
    {
        settings_reset();
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        menu_keys.enter = KEY_ENTER;
        menu_state.key_latch = 0;
        menu_state.focus = 0;
        menu_screens.series_list_page = 0;
        menu_screens.series_selected = 0;
    }
    void TearDown() override
    {
        menu_keys = MenuKeyCodes{};
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
        menu_screens.series_list_page = 0;
    }
    void press(int key, int times = 1)
    {
        for (int i = 0; i < times; i++)
            menu_key(key, 0);
    }
};

// The line-up between guard words, so a write past either end shows.
struct GuardedLineup {
    int before[8];
    int slots[160];
    int after[8];
};

TEST_F(SeriesScreens, FirstEventLinesUpInRiderOrderThenThePlayer)
{
    fixture.make(1, 3, 2);
    int lineup[160];
    menu_series_lineup(&series_list[0], lineup);
    EXPECT_EQ(lineup[0], LINEUP_SERIES + 101);
    EXPECT_EQ(lineup[1], LINEUP_SERIES + 102);
    EXPECT_EQ(lineup[2], LINEUP_SERIES + 103);
    EXPECT_EQ(lineup[3], LINEUP_HUMAN);
    for (int k = 4; k < 160; k++)
        EXPECT_EQ(lineup[k], LINEUP_EMPTY) << k;
}

TEST_F(SeriesScreens, LaterEventsStartTheLastFinishersFirst)
{
    fixture.make(1, 3, 2);
    PointsSeries &s = series_list[0];
    s.events_done = 1;
    // Finish: rider 0 first, rider 2 second, the player third, rider 1 last.
    int finish[4] = {0, 3, 1, 2};
    memcpy(s.events[0].positions, finish, sizeof finish);
    int lineup[160];
    menu_series_lineup(&s, lineup);
    EXPECT_EQ(lineup[6], LINEUP_SERIES + 102);
    EXPECT_EQ(lineup[8], LINEUP_HUMAN);
    EXPECT_EQ(lineup[10], LINEUP_SERIES + 103);
    EXPECT_EQ(lineup[12], LINEUP_SERIES + 101);
    int filled = 0;
    for (int v : lineup)
        filled += v != LINEUP_EMPTY;
    EXPECT_EQ(filled, 4);
}

TEST_F(SeriesScreens, TwentyRidersUseTheLargeTable)
{
    fixture.make(1, 20, 2);
    PointsSeries &s = series_list[0];
    s.events_done = 1;
    for (int i = 0; i <= 20; i++)
        s.events[0].positions[i] = i;   // in index order, the player last
    int lineup[160];
    menu_series_lineup(&s, lineup);
    EXPECT_EQ(lineup[series_grid_large[0]], LINEUP_HUMAN);
    EXPECT_EQ(lineup[10], LINEUP_HUMAN);
    EXPECT_EQ(lineup[9], LINEUP_SERIES + 101 + 19);
    EXPECT_EQ(lineup[11], LINEUP_SERIES + 101 + 18);
    EXPECT_EQ(lineup[20], LINEUP_SERIES + 101);   // the winner: the table's 21st slot
}

TEST_F(SeriesScreens, BigFieldsStayInsideTheLineup)
{
    for (int n : {39, 45, 159}) {
        SCOPED_TRACE(n);
        fixture.make(1, n, 2);
        PointsSeries &s = series_list[0];
        s.events_done = 1;
        for (int i = 0; i <= n; i++)
            s.events[0].positions[i] = (i * 7) % (n + 1);
        s.events[0].positions[3] = 1000;     // out of range: counts as last
        s.events[0].positions[4] = -5;
        GuardedLineup g;
        for (int &v : g.before)
            v = 0x5a5a;
        for (int &v : g.after)
            v = 0x5a5a;
        menu_series_lineup(&s, g.slots);
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(g.before[k], 0x5a5a);
            EXPECT_EQ(g.after[k], 0x5a5a);
        }
        std::set<int> seen;
        for (int v : g.slots)
            if (v != LINEUP_EMPTY)
                seen.insert(v);
        EXPECT_EQ((int)seen.size(), n + 1);   // everyone starts, once
        EXPECT_TRUE(seen.count(LINEUP_HUMAN));
    }
}

TEST_F(SeriesScreens, TwentyOneSeriesMakeTwoPages)
{
    fixture.make(20, 1, 1);
    menu_series_init();
    menu_state.screen = SCREEN_SERIES_LIST;
    press(KEY_DOWN, 30);
    // One page: Next Page hidden, the focus turns back to the last row.
    EXPECT_EQ(menu_state.focus, 21);

    fixture.make(21, 1, 1);
    menu_series_init();
    menu_state.focus = 0;
    press(KEY_DOWN);   // Prev Page is hidden on the first page
    EXPECT_EQ(menu_state.focus, 2);
    press(KEY_DOWN, 30);
    EXPECT_EQ(menu_state.focus, 22);   // Next Page
    press(KEY_ENTER);
    EXPECT_EQ(menu_screens.series_list_page, 1);
    // Page 2 holds one series: Down from Prev Page reaches it and stops.
    menu_state.focus = 0;
    press(KEY_DOWN);
    EXPECT_EQ(menu_state.focus, 1);
    press(KEY_DOWN, 5);
    EXPECT_EQ(menu_state.focus, 2);
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_SERIES_EVENT);
    EXPECT_EQ(menu_screens.series_selected, 20);
    EXPECT_EQ(menu_state.focus, 0);
    // Pages never go past the last.
    menu_series_page(5);
    EXPECT_EQ(menu_screens.series_list_page, 1);
    menu_series_page(-5);
    EXPECT_EQ(menu_screens.series_list_page, 0);
}

TEST_F(SeriesScreens, EmptyListKeepsTheFocusOnBack)
{
    fixture.make(0, 0, 0);
    menu_series_init();
    menu_state.screen = SCREEN_SERIES_LIST;
    press(KEY_DOWN, 3);
    EXPECT_EQ(menu_state.focus, 0);
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_MAIN);
}

TEST_F(SeriesScreens, EventButtonsWithEveryEventDone)
{
    fixture.make(2, 3, 2);
    menu_series_init();
    menu_screens.series_selected = 1;
    series_list[1].events_done = 2;
    menu_state.screen = SCREEN_SERIES_EVENT;
    press(KEY_DOWN);
    press(KEY_ENTER);   // Enter Next Event: the menus close, no race
    EXPECT_EQ(menu_state.screen, SCREEN_NONE);
    EXPECT_EQ(series_racing, -1);
    EXPECT_EQ(menu_series_start_event(), 0);

    menu_state.screen = SCREEN_SERIES_EVENT;
    menu_state.focus = 2;
    press(KEY_ENTER);   // Practice Next Event: likewise
    EXPECT_EQ(menu_state.screen, SCREEN_NONE);

    // While the series is being raced, Enter Next Event does nothing.
    series_racing = 1;
    menu_state.screen = SCREEN_SERIES_EVENT;
    menu_state.focus = 1;
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_SERIES_EVENT);

    menu_state.focus = 3;
    press(KEY_ENTER);   // Reset Points
    EXPECT_EQ(series_list[1].events_done, 0);
    EXPECT_EQ(series_list[0].events_done, 0);
    menu_state.focus = 0;
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_SERIES_LIST);
}

TEST(SeriesTable, SortsByTotalThenLatestRank)
{
    SeriesStandingRow rows[4] = {{0, 10, 3}, {1, 12, 5}, {2, 10, 1}, {3, 0, 0}};
    qsort(rows, 4, sizeof rows[0], menu_cmp_series_total);
    EXPECT_EQ(rows[0].rider, 1);
    EXPECT_EQ(rows[1].rider, 2);
    EXPECT_EQ(rows[2].rider, 0);
    EXPECT_EQ(rows[3].rider, 3);
}

}  // namespace
