// The settings screens drawn on a real GL context and read back: every
// item of each screen lands inside the window where it is drawn, the
// chooser hides its empty rows, and the availability boxes show green or
// red as the driver allows.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/projection.h"
#include "core/ui.h"
#include "frontend/bindings.h"
#include "frontend/game.h"
#include "frontend/menu.h"
#include "frontend/menu_controls.h"
#include "frontend/menu_graphics.h"
#include "frontend/menu_race.h"
#include "frontend/menu_setup.h"
#include "frontend/settings.h"
#include "support/gl_harness.h"

namespace {

// Draws the settings screens into a test GL context and checks them through the hit rectangles in
// screen_hit_lists and through pixels read back from the frame. The fixture begins a harness
// frame, resets settings and bindings, runs the menus' init functions and sets the projection, so
// a test body starts from a black window and known values. A test then picks a screen in
// menu_state, draws it, and only afterwards looks at the rectangles and colours. Rectangles count
// rows from the top of the window while GL counts from the bottom, so the pixel helpers flip y.
const int W = GL_HARNESS_WIDTH, H = GL_HARNESS_HEIGHT;

class SettingsScreensGl : public testing::Test {
protected:
    // Set only once the harness has begun a frame: gtest runs TearDown even after a failed
    // assertion in SetUp, and a frame that was never begun must not be ended.
    bool framed = false;

    void SetUp() override
    {
        ASSERT_NE(gl_harness_begin_text_frame(), nullptr);
        framed = true;
        settings_reset();
        bindings_reset();
        menu_race_init();
        menu_setup_init();
        menu_graphics_init();
        menu_controls_init();
        window_width = W;
        window_height = H;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gfx_set_projection(W, H, 90);
    }
    void TearDown() override
    {
        if (framed) {
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            gl_harness_end_frame();
        }
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
    }
    // Takes y counted from the top, as the widget rectangles do; y = 0 reads GL row H - 1.
    static std::vector<unsigned char> pixel(int x, int y)
    {
        return gl_harness_read_rgba(x, H - 1 - y, 1, 1);
    }
    static bool lit(const WidgetRect &r)
    {
        // Reads the rectangle less a one-pixel border, so its edges do not count. With y_top 10
        // and y_bottom 30 that is 18 rows starting at GL row H - 29. The rectangle must be more
        // than two pixels wide and high.
        std::vector<unsigned char> px =
            gl_harness_read_rgba(r.x0 + 1, H - r.y_bottom + 1, r.x1 - r.x0 - 2, r.y_bottom - r.y_top - 2);
        for (size_t i = 0; i < px.size(); i += 4)
            if (px[i] > 60 || px[i + 1] > 60 || px[i + 2] > 60)
                return true;
        return false;
    }
    static void draw(int screen)
    {
        // Without this clear, pixels of the screen drawn before could make an item look lit.
        glClear(GL_COLOR_BUFFER_BIT);
        menu_state.screen = screen;
        menu_state.focus = 0;
        menu_draw();
    }
};

TEST_F(SettingsScreensGl, EveryItemIsDrawnInsideTheWindow)
{
    const int screens[] = {SCREEN_BIKE_SETUP, SCREEN_SUSPENSION, SCREEN_STABILITY,
                           SCREEN_GRAPHICS,   SCREEN_ADVANCED_GRAPHICS, SCREEN_CONTROLS};
    // Paired by index with screens; a screen that gains or loses an item needs its count changed
    // here.
    const int items[] = {24, 17, 16, 16, 13, 21};
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(screens[k]);
        draw(screens[k]);
        const WidgetRect *const *hits = screen_hit_lists[screens[k]];
        ASSERT_EQ(menu_item_count(hits), items[k]);
        for (int i = 0; hits[i]; i++) {
            SCOPED_TRACE(i);
            const WidgetRect &r = *hits[i];
            // Fatal, unlike the checks below, because lit() would otherwise read pixels from a
            // negative x.
            ASSERT_GE(r.x0, 0);
            EXPECT_LE(r.x1, W);
            EXPECT_GE(r.y_top, 0);
            EXPECT_LE(r.y_bottom, H);
            EXPECT_LT(r.x0, r.x1);
            EXPECT_TRUE(lit(r));
            // Items do not overlap the one before.
            if (i > 0 && hits[i - 1]->x0 == r.x0) {
                EXPECT_NE(hits[i - 1]->y_top, r.y_top);
            }
        }
    }
}

TEST_F(SettingsScreensGl, TheChooserHidesItsEmptyRows)
{
    menu_state.screen = SCREEN_BIKE_SETUP;
    menu_open_chooser(&setup_settings.bike, "Choose Bike", menu_bike_chosen_cb);
    menu_state.chooser_page = 0;
    // Item 22 turns to the next page. Two presses go from page 0 to page 2, which holds the last
    // five of the 45 bikes.
    menu_state.focus = 22;
    menu_keys.enter = 0x101c;
    menu_key(0x101c, 0);
    menu_key(0x101c, 0);
    ASSERT_EQ(menu_state.chooser_page, 2);
    glClear(GL_COLOR_BUFFER_BIT);
    menu_draw();
    const WidgetRect *const *hits = screen_hit_lists[SCREEN_LIST_CHOOSER];
    for (int r = 0; r < CHOOSER_ROWS; r++) {
        SCOPED_TRACE(r);
        // Two items come before the rows, so row r is item 2 + r; a hidden row is marked by x0 =
        // -1.
        const WidgetRect &rect = *hits[2 + r];
        if (r < 5) {
            EXPECT_TRUE(lit(rect));
        } else {
            EXPECT_EQ(rect.x0, -1);
        }
    }
    EXPECT_GT(hits[22]->y_top, hits[2 + 4]->y_bottom);
    EXPECT_TRUE(lit(*hits[22]));
    menu_keys = MenuKeyCodes{};
}

TEST_F(SettingsScreensGl, AvailabilityBoxesAreGreenOrRed)
{
    // The last case shows that the two boxes are independent: render choice 1 is fine without
    // driver support, while the shader box still turns red.
    struct Case {
        int shaders, fbo, render;
        bool render_ok, shader_ok;
    } cases[] = {{1, 1, 2, true, true}, {0, 0, 2, false, false}, {0, 0, 1, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.render);
        game_graphics.shaders_available = c.shaders;
        game_graphics.fbo_available = c.fbo;
        detail_settings.render_texture.current = c.render;
        draw(SCREEN_ADVANCED_GRAPHICS);
        const WidgetRect *const *hits = screen_hit_lists[SCREEN_ADVANCED_GRAPHICS];
        for (int item : {6, 7}) {
            const WidgetRect &r = *hits[item];
            // The box sits right of the item's own 31.67 units.
            int x = r.x1 + (r.x1 - r.x0) / 8;
            int y = (r.y_top + r.y_bottom) / 2;
            // Sample a few pixels across, text may cover some.
            int green = 0, red = 0;
            for (int dx = -6; dx <= 6; dx += 3) {
                // A third of the item's height above its middle, at five points from x - 6 to x +
                // 6.
                std::vector<unsigned char> p = pixel(x + dx, y - (r.y_bottom - r.y_top) / 3);
                // A lead of 40 over the other channel leaves out white and grey text, whose red
                // and green are about equal.
                green += p[1] > p[0] + 40;
                red += p[0] > p[1] + 40;
            }
            bool ok = item == 6 ? c.render_ok : c.shader_ok;
            EXPECT_GT(ok ? green : red, 0) << item;
            EXPECT_EQ(ok ? red : green, 0) << item;
        }
    }
    // TearDown does not put these two back, so they are cleared here for the tests that follow.
    game_graphics.shaders_available = 0;
    game_graphics.fbo_available = 0;
}

}  // namespace
