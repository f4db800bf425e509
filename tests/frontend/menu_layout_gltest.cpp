// Every menu screen drawn for real at 4:3, 5:4, 16:9 and wider window
// shapes: each item's rectangle and its frame lie inside the window, the
// window's side edges stay the plain backdrop, the focused item shows where
// its rectangle says, and the items keep the layout they have at 1280x720.
// The loading screen's title keeps the whole picture on narrow windows.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/font.h"
#include "core/projection.h"
#include "core/texture.h"
#include "core/ui.h"
#include "frontend/bindings.h"
#include "frontend/console.h"
#include "frontend/game_lists.h"
#include "frontend/menu.h"
#include "frontend/menu_controls.h"
#include "frontend/menu_graphics.h"
#include "frontend/menu_multiplayer.h"
#include "frontend/menu_race.h"
#include "frontend/menu_series.h"
#include "frontend/menu_setup.h"
#include "frontend/settings.h"
#include "frontend/skin_lists.h"
#include "series_fixture.h"
#include "support/gl_harness.h"
#include "window_shapes.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

struct Screen {
    int id;
    const char *name;
};
const Screen screens[] = {
    {SCREEN_MAIN, "main menu"},
    {SCREEN_NEW_RACE, "New Race"},
    {SCREEN_LIST_CHOOSER, "list chooser"},
    {SCREEN_PLAYBACK, "Playback Race"},
    {SCREEN_SERIES_LIST, "Points Series"},
    {SCREEN_SERIES_EVENT, "series event"},
    {SCREEN_TIME_TRIAL, "Time Trial"},
    {SCREEN_BIKE_SETUP, "Bike Setup"},
    {SCREEN_SUSPENSION, "Suspension and Gearing"},
    {SCREEN_STABILITY, "Advanced Stability Setup"},
    {SCREEN_CONTROLS, "Customize Controls"},
    {SCREEN_GRAPHICS, "Graphics/Sound Setup"},
    {SCREEN_ADVANCED_GRAPHICS, "Advanced Graphics Setup"},
    {SCREEN_MULTIPLAYER, "Multiplayer"},
    {SCREEN_CONSOLE, "console"},
    {SCREEN_EXIT, "quit confirmation"},
};

// The items of a screen as drawn: its hit list, or the console's input.
std::vector<WidgetRect> drawn_items(int screen)
{
    std::vector<WidgetRect> rects;
    if (screen == SCREEN_CONSOLE) {
        rects.push_back(con_state.console_field.rect);
        return rects;
    }
    const WidgetRect *const *hits = screen_hit_lists[screen];
    for (int i = 0; hits && hits[i]; i++)
        rects.push_back(*hits[i]);
    return rects;
}

bool hidden(const WidgetRect &r)
{
    return r.x0 == -1 && r.x1 == -1;
}

class MenuLayoutGl : public testing::Test {
protected:
    SeriesFixture series;

    void SetUp() override
    {
        ASSERT_NE(gl_harness_begin_text_frame(), nullptr);
        gl_harness_end_frame();
        settings_reset();
        bindings_reset();
        menu_race_init();
        menu_setup_init();
        menu_graphics_init();
        menu_controls_init();
        menu_series_init();
        menu_multiplayer_init();
        con_reset();
        ASSERT_GT(game_scan_tracks(0), 0);
        race_settings.track.options = track_run.track_names;
        race_settings.track.count = track_run.track_count;
        game_scan_demos(0);
        skins_build_all();
        // Two pages of series: both page buttons and every row shown.
        series.make(21, 8, 3);
        menu_screens.series_list_page = 0;
        menu_screens.series_selected = 0;
    }
    void TearDown() override
    {
        // The series are the fixture's own, not the list's.
        series_list = nullptr;
        series_count = 0;
        game_free_lists();
        race_settings.track.options = nullptr;
        race_settings.track.count = 0;
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
        window_shape_begin({GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT});
        gl_harness_end_frame();
    }

    static void draw(int screen, WindowShape shape)
    {
        window_width = shape.width;
        window_height = shape.height;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gfx_set_projection(shape.width, shape.height, 90);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        if (screen == SCREEN_LIST_CHOOSER) {
            menu_state.screen = SCREEN_NEW_RACE;
            menu_open_chooser(&race_settings.track, "Choose Track", menu_list_select_cb);
        }
        menu_state.screen = screen;
        menu_state.focus = 0;
        menu_draw();
    }
};

TEST_F(MenuLayoutGl, EveryScreenFitsEveryWindowShape)
{
    // The layout at 1280x720 each screen is compared with, per screen:
    // every item relative to the box around all of them.
    std::map<int, std::vector<WidgetRect>> reference;
    const WindowShape wide = {1280, 720};
    ASSERT_NE(window_shape_begin(wide), nullptr);
    for (const Screen &s : screens) {
        draw(s.id, wide);
        reference[s.id] = drawn_items(s.id);
    }
    gl_harness_end_frame();

    for (WindowShape shape : window_shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        ASSERT_NE(window_shape_begin(shape), nullptr);
        const int W = shape.width, H = shape.height;
        for (const Screen &s : screens) {
            SCOPED_TRACE(s.name);
            draw(s.id, shape);
            std::vector<WidgetRect> items = drawn_items(s.id);
            ASSERT_EQ(items.size(), reference[s.id].size());

            // Each item with its frame (an eighth of its height round it)
            // inside the window.
            int box[4] = {W, H, 0, 0};
            for (size_t i = 0; i < items.size(); i++) {
                const WidgetRect &r = items[i];
                if (hidden(r))
                    continue;
                SCOPED_TRACE(i);
                int frame = (r.y_bottom - r.y_top + 7) / 8;
                EXPECT_GE(r.x0 - frame, 0);
                EXPECT_LE(r.x1 + frame, W);
                EXPECT_GE(r.y_top - frame, 0);
                EXPECT_LE(r.y_bottom + frame, H);
                EXPECT_LT(r.x0, r.x1);
                box[0] = std::min(box[0], r.x0);
                box[1] = std::min(box[1], r.y_top);
                box[2] = std::max(box[2], r.x1);
                box[3] = std::max(box[3], r.y_bottom);
            }

            // The same layout as at 1280x720, to the pixel of truncation
            // at either size.
            const std::vector<WidgetRect> &ref = reference[s.id];
            int rbox[4] = {1280, 720, 0, 0};
            for (const WidgetRect &r : ref)
                if (!hidden(r)) {
                    rbox[0] = std::min(rbox[0], r.x0);
                    rbox[1] = std::min(rbox[1], r.y_top);
                    rbox[2] = std::max(rbox[2], r.x1);
                    rbox[3] = std::max(rbox[3], r.y_bottom);
                }
            for (size_t i = 0; i < items.size(); i++) {
                if (hidden(items[i]) || hidden(ref[i])) {
                    EXPECT_EQ(hidden(items[i]), hidden(ref[i])) << i;
                    continue;
                }
                const int a[4] = {items[i].x0, items[i].y_top, items[i].x1, items[i].y_bottom};
                const int b[4] = {ref[i].x0, ref[i].y_top, ref[i].x1, ref[i].y_bottom};
                for (int k = 0; k < 4; k++) {
                    int axis = k & 1;
                    float span = (float)(box[2 + axis] - box[axis]);
                    float rspan = (float)(rbox[2 + axis] - rbox[axis]);
                    if (span <= 0.0f || rspan <= 0.0f)
                        continue;
                    float at = (float)(a[k] - box[axis]) / span;
                    float was = (float)(b[k] - rbox[axis]) / rspan;
                    EXPECT_NEAR(at, was, 2.0f / span + 2.0f / rspan) << "item " << i << " side " << k;
                }
            }

            // Both side edges of the window show the plain backdrop from the
            // top down to the build label's line at the bottom.
            int rows = H - H / 16;
            for (int x : {0, W - 1}) {
                std::vector<unsigned char> edge = window_shape_read(H, x, 0, 1, rows);
                int odd = 0;
                for (size_t p = 0; p < edge.size(); p += 4)
                    odd += edge[p] != edge[0] || edge[p + 1] != edge[1] || edge[p + 2] != edge[2];
                EXPECT_EQ(odd, 0) << "column " << x;
            }

            // The focused first item is drawn in the highlighted box where
            // its rectangle lies.
            if (!items.empty() && !hidden(items[0]) && s.id != SCREEN_CONSOLE) {
                const WidgetRect &r = items[0];
                std::vector<unsigned char> px = window_shape_read(
                    H, r.x0 + 1, r.y_top + 1, r.x1 - r.x0 - 2, r.y_bottom - r.y_top - 2);
                size_t bright = 0;
                for (size_t p = 0; p < px.size(); p += 4)
                    bright += px[p] > 150 && px[p + 1] > 150 && px[p + 2] > 150;
                EXPECT_GT(bright * 4 * 2, px.size()) << "no highlighted box over the first item";
            }
        }
        gl_harness_end_frame();
    }
}

// The loading screen's 2:1 title picture, a test image white on its left
// half and red on its right: on windows narrower than 2:1 it spans the
// window's width, so both ends of it are seen; on a wider one it spans the
// width too and is cut at the top and bottom instead.
TEST_F(MenuLayoutGl, TheTitleSpansTheWindowWidth)
{
    unsigned char px[4 * 4 * 4];
    for (int i = 0; i < 16; i++) {
        bool right = (i % 4) >= 2;
        px[4 * i] = 255;
        px[4 * i + 1] = px[4 * i + 2] = right ? 0 : 255;
        px[4 * i + 3] = 255;
    }
    for (WindowShape shape : window_shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        ASSERT_NE(window_shape_begin(shape), nullptr);
        const int W = shape.width, H = shape.height;
        GLuint title = 0;
        glGenTextures(1, &title);
        glBindTexture(GL_TEXTURE_2D, title);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        title_texture = title;
        window_width = W;
        window_height = H;
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gfx_set_projection(W, H, 90);
        ui_draw_loading_screen("");
        title_texture = 0;

        int picture_height = W / 2 < H ? W / 2 : H;
        int mid = H / 2;
        std::vector<unsigned char> left = window_shape_read(H, 1, mid, 1, 1);
        std::vector<unsigned char> right = window_shape_read(H, W - 2, mid, 1, 1);
        EXPECT_EQ(left, (std::vector<unsigned char>{255, 255, 255, 255}));
        EXPECT_EQ(right, (std::vector<unsigned char>{255, 0, 0, 255}));
        // Above and below the picture: the black of the screen.
        if (picture_height < H - 4) {
            std::vector<unsigned char> above =
                window_shape_read(H, W / 4, (H - picture_height) / 2 - 2, 1, 1);
            EXPECT_EQ(above, (std::vector<unsigned char>{0, 0, 0, 255}));
        }
        glDeleteTextures(1, &title);
        gl_harness_end_frame();
    }
}

}  // namespace
