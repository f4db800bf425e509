// The editor's frame drawn for real on the sample track: the brush circles
// at the cursor, the widgets each mode shows, and the ground texture detail
// setting left as it was.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

#include "core/projection.h"
#include "core/runtime_settings.h"
#include "core/ui.h"
#include "editor/edit.h"
#include "editor/edit_draw.h"
#include "race/race.h"
#include "support/gl_harness.h"
#include "support/race_harness.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

class EditDrawGl : public ::testing::Test {
protected:
    RuntimeSettings saved_settings = runtime_settings;
    EditControls saved_controls = edit_controls;
    void SetUp() override
    {
        ASSERT_TRUE(race_harness_open("rabbithill"));
        window_width = GL_HARNESS_WIDTH;
        window_height = GL_HARNESS_HEIGHT;
        int lineup[RACE_SLOTS] = {};
        lineup[0] = LINEUP_HUMAN;
        race_harness_start(lineup, 0, 1);
        edit_init(gl_harness_window(), track_world.active_terrain);
    }
    void TearDown() override
    {
        edit_free();
        edit_controls = saved_controls;
        runtime_settings = saved_settings;
        race_harness_close();
    }

    // One editor frame (RGBA rows bottom-up).
    std::vector<unsigned char> frame(void)
    {
        std::vector<unsigned char> px;
        if (!gl_harness_begin_frame())
            return px;
        gfx_set_projection(GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 60.0f);
        edit_draw();
        px = gl_harness_read_rgba(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        gl_harness_end_frame();
        return px;
    }
};

// The window pixel (x, y downwards) is white.
bool white(const std::vector<unsigned char> &px, int x, int y)
{
    const unsigned char *p = &px[((size_t)(GL_HARNESS_HEIGHT - 1 - y) * GL_HARNESS_WIDTH + x) * 4];
    return p[0] > 235 && p[1] > 235 && p[2] > 235;
}

// A white pixel within 2 pixels of (x, y) along the row.
bool white_near(const std::vector<unsigned char> &px, int x, int y)
{
    for (int d = -2; d <= 2; d++)
        if (white(px, x + d, y))
            return true;
    return false;
}

bool hidden(const WidgetRect &r)
{
    return r.x0 == -1 && r.x1 == -1;
}

}  // namespace

TEST_F(EditDrawGl, BrushCirclesShowAtTheCursor)
{
    mouse_x = 420;
    mouse_y = 260;
    edit_controls.radius.value = 64;
    edit_controls.focus.value = 0.5;
    std::vector<unsigned char> px = frame();
    ASSERT_FALSE(px.empty());
    // Outer circle 64 px from the cursor, inner 32 px, on both sides and
    // above and below; between them the ground.
    EXPECT_TRUE(white_near(px, 420 + 64, 260));
    EXPECT_TRUE(white_near(px, 420 - 64, 260));
    EXPECT_TRUE(white_near(px, 420 + 32, 260));
    EXPECT_TRUE(white_near(px, 420 - 32, 260));
    EXPECT_TRUE(white(px, 420, 260 - 64) || white(px, 420, 260 - 63) || white(px, 420, 260 - 65));
    EXPECT_FALSE(white_near(px, 420 + 48, 260));
    EXPECT_FALSE(white_near(px, 420 + 90, 260));

    // Focus 0: the outer circle only.
    edit_controls.focus.value = 0.0;
    px = frame();
    ASSERT_FALSE(px.empty());
    EXPECT_TRUE(white_near(px, 420 + 64, 260));
    EXPECT_FALSE(white_near(px, 420 + 32, 260));
}

TEST_F(EditDrawGl, EachModeShowsItsWidgetsAndTheTextureDetailIsRestored)
{
    runtime_settings.ground_texture_skip = 1;
    mouse_x = 500;
    mouse_y = 100;
    EditControls &c = edit_controls;
    struct Case {
        int mode;
        std::vector<const WidgetRect *> shown, hidden;
    } cases[] = {
        {EDIT_RAISE, {&c.zoom.rect, &c.radius.rect, &c.submode.rect, &c.save.rect},
         {&c.height.rect, &c.tile.rect, &c.flatten.rect, &c.orientation.rect}},
        {EDIT_BILLBOARDS, {&c.billboard_spacing.rect, &c.height.rect},
         {&c.decal_spacing.rect, &c.new_gradient.rect}},
        {EDIT_STATUES, {&c.strength.rect}, {&c.billboard_spacing.rect, &c.height.rect}},
        {EDIT_GRADIENT_PLACEMENT, {&c.new_gradient.rect, &c.copy_gradient.rect},
         {&c.segment_type.rect}},
        {EDIT_GRADIENT_EDIT,
         {&c.segment_type.rect, &c.granularity.rect, &c.set_from_terrain.rect, &c.flatten.rect},
         {&c.new_gradient.rect}},
        {EDIT_TIMING_GATE, {&c.set_switch.rect, &c.clear_switch.rect}, {&c.tile.rect}},
        {EDIT_TILEMAP, {&c.tile.rect}, {&c.set_switch.rect}},
        {EDIT_DECALS, {&c.decal_spacing.rect, &c.orientation.rect, &c.hide_different.rect},
         {&c.tile.rect, &c.billboard_spacing.rect}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        edit_state.mode = k.mode;
        ASSERT_FALSE(frame().empty());
        EXPECT_EQ(runtime_settings.ground_texture_skip, 1);
        for (const WidgetRect *r : k.shown)
            EXPECT_FALSE(hidden(*r));
        for (const WidgetRect *r : k.hidden)
            EXPECT_TRUE(hidden(*r));
        for (int m = 0; m < EDIT_MODE_COUNT; m++)
            EXPECT_FALSE(hidden(c.modes[m].rect));
    }

    // After Billboards -> Statues a press where Height was finds no widget
    // but the panel background.
    edit_state.mode = EDIT_BILLBOARDS;
    frame();
    WidgetRect height = c.height.rect;
    edit_state.mode = EDIT_STATUES;
    frame();
    mouse_x = (height.x0 + height.x1) / 2;
    mouse_y = (height.y_top + height.y_bottom) / 2;
    edit_key(0x41, 1);
    EXPECT_EQ(edit_state.hot_widget, EDIT_HIT_DUMMY);
}
