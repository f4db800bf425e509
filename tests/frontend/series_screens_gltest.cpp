// The points series screens drawn on a real GL context: the texts of the
// list and of the championship table in the order drawn, with the table's
// sort, its round cells, its blocks of eight rounds and its heading.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/projection.h"
#include "core/ui.h"
#include "frontend/menu.h"
#include "frontend/menu_series.h"
#include "frontend/settings.h"
#include "series_fixture.h"
#include "support/gl_harness.h"

namespace {

const int W = GL_HARNESS_WIDTH, H = GL_HARNESS_HEIGHT;
// Each text in the order drawn. It sits at file scope because the observer is a plain function
// pointer that carries no context.
std::vector<std::string> drawn;

void record(const char *text)
{
    drawn.push_back(text);
}

// The screens are tested through the texts they draw, not through pixels: SetUp installs the
// observer, draw() renders one screen, and count() and index() query what was recorded.
class SeriesScreensGl : public testing::Test {
protected:
    // Set only once the frame has begun. A failed assertion in SetUp still leads to TearDown,
    // which must then not end a frame that never started.
    bool framed = false;
    // Destroyed after TearDown has run; its destructor clears series_list, so the global never
    // points at freed vectors.
    SeriesFixture fixture;

    void SetUp() override
    {
        ASSERT_NE(gl_harness_begin_text_frame(), nullptr);
        framed = true;
        settings_reset();
        window_width = W;
        window_height = H;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gfx_set_projection(W, H, 90);
        drawn.clear();
        menu_series_set_text_observer(record);
        menu_screens.series_list_page = 0;
        menu_screens.series_selected = 0;
        menu_state.focus = 0;
    }
    void TearDown() override
    {
        menu_series_set_text_observer(nullptr);
        if (framed) {
            // Read before the frame ends, so an error raised by any drawing in the test fails that
            // test.
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            gl_harness_end_frame();
        }
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
        menu_screens.series_list_page = 0;
    }
    void draw(int screen)
    {
        // Drops the previous screen's texts, so counts and indices refer to this drawing alone.
        drawn.clear();
        menu_state.screen = screen;
        menu_draw();
    }
    // Matches whole strings: "Series 2" does not count "Series 20".
    int count(const std::string &text) const
    {
        return (int)std::count(drawn.begin(), drawn.end(), text);
    }
    // The first match, or -1 when the text was not drawn.
    int index(const std::string &text) const
    {
        auto at = std::find(drawn.begin(), drawn.end(), text);
        return at == drawn.end() ? -1 : (int)(at - drawn.begin());
    }
};

TEST_F(SeriesScreensGl, ListPagesShowTheirButtons)
{
    fixture.make(21, 1, 1);
    menu_series_init();
    draw(SCREEN_SERIES_LIST);
    EXPECT_EQ(index("Points Series"), 0);
    EXPECT_EQ(count("Prev Page"), 0);
    EXPECT_EQ(count("Next Page"), 1);
    // A page holds 20 series, so the 21st is alone on the second page.
    EXPECT_EQ(count("Series 20"), 1);
    EXPECT_EQ(count("Series 21"), 0);
    menu_series_page(1);
    draw(SCREEN_SERIES_LIST);
    EXPECT_EQ(count("Prev Page"), 1);
    EXPECT_EQ(count("Next Page"), 0);
    EXPECT_EQ(count("Series 21"), 1);
    EXPECT_EQ(count("Series 1"), 0);
}

TEST_F(SeriesScreensGl, TableSortsTiesByTheLatestRound)
{
    // Two one-event rounds done: riders 101 and 102 both reach 45 points;
    // 102 ranked better in the latest round and comes first.
    fixture.make(1, 2, 3);
    PointsSeries &s = series_list[0];
    s.events[0].name = "Opening";
    s.events[1].name = "Second";
    s.events[2].name = "Final";
    // The second round swaps the two riders: 101 gets 25 + 20 and 102 gets 20 + 25. The player is
    // third in both.
    int order0[3] = {0, 1, 2}, order1[3] = {1, 0, 2};
    memcpy(s.events[0].order, order0, sizeof order0);
    memcpy(s.events[1].order, order1, sizeof order1);
    s.events[0].ranking_table[0] = 25;
    s.events[0].ranking_table[1] = 20;
    s.events[1].ranking_table[0] = 25;
    s.events[1].ranking_table[1] = 20;
    s.events_done = 2;
    ui_text_field_set(&setup_settings.number, "7");
    menu_series_init();
    draw(SCREEN_SERIES_EVENT);
    EXPECT_EQ(count("Next Event: Final"), 1);
    ASSERT_GE(index("Rd 3"), 0);
    int a = index("102"), b = index("101"), player = index("7");
    // With a at 0 or more, the two comparisons below also prove that b and player were drawn, as a
    // missing text would give -1.
    ASSERT_GE(a, 0);
    EXPECT_LT(a, b);
    EXPECT_LT(b, player);
    // A row is drawn as number, total, then one cell per round, so offsets from the number pick
    // out its cells; the round still to come shows "-".
    EXPECT_EQ(drawn[(size_t)a + 1], "45");
    EXPECT_EQ(drawn[(size_t)a + 2], "20 (2)");
    EXPECT_EQ(drawn[(size_t)a + 3], "25 (1)");
    EXPECT_EQ(drawn[(size_t)a + 4], "-");
    EXPECT_EQ(drawn[(size_t)b + 1], "45");

    // Every event done: the heading names the series.
    s.events_done = 3;
    draw(SCREEN_SERIES_EVENT);
    EXPECT_EQ(count("Series 1 Final Standings"), 1);
}

TEST_F(SeriesScreensGl, TwoEventRoundsAndBlocksOfEight)
{
    // Event 0 is not a ranking event: it opens a two-event round.
    fixture.make(1, 1, 21);
    PointsSeries &s = series_list[0];
    s.events[0].ranking_table[0] = 0;
    // Positions count from 0 and are shown from 1: the rider's 1 reads "2-", with the second
    // event's place still blank and no points yet.
    s.events[0].positions[0] = 1;
    s.events[0].positions[1] = 0;
    s.events_done = 1;
    menu_series_init();
    draw(SCREEN_SERIES_EVENT);
    EXPECT_EQ(count("- (2-)"), 1);
    EXPECT_EQ(count("- (1-)"), 1);
    // 20 rounds: blocks of 8, 8 and 4 columns, each with its header.
    EXPECT_EQ(count("No."), 3);
    EXPECT_EQ(count("Rd 1"), 1);
    EXPECT_EQ(count("Rd 20"), 1);
    EXPECT_EQ(count("Rd 21"), 0);
    EXPECT_LT(index("Rd 8"), index("Rd 9"));

    // The points follow order, not the last event's positions: the rider wins the second event but
    // is second in the round, hence "20 (2-1)".
    s.events[1].order[0] = 1;
    s.events[1].order[1] = 0;
    s.events[1].positions[0] = 0;
    s.events[1].positions[1] = 1;
    s.events_done = 2;
    draw(SCREEN_SERIES_EVENT);
    EXPECT_EQ(count("20 (2-1)"), 1);
    EXPECT_EQ(count("25 (1-2)"), 1);
}

}  // namespace
