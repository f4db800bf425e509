// The projection, 2D frames, widget drawing and the loading screen on a
// real GL context, read back.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/image.h"
#include "core/projection.h"
#include "core/texture.h"
#include "core/ui.h"
#include "frontend/loading_screen.h"
#include "support/gl_harness.h"
#include "world/lighting.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

const int W = GL_HARNESS_WIDTH, H = GL_HARNESS_HEIGHT;

class UiGl : public testing::Test {
protected:
    bool framed = false;

    void SetUp() override
    {
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        framed = true;
        static bool ready;
        if (!ready) {
            gfx_init_extensions();
            fs_reset();
            font_init();
            ready = true;
        }
        while (glGetError() != GL_NO_ERROR) {
        }
        track_lighting_reset();
        window_width = W;
        window_height = H;
        title_texture = 0;
        glEnable(GL_CULL_FACE);  // as the game runs
        glDisable(GL_LIGHTING);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gfx_set_projection(W, H, 90);
    }
    void TearDown() override
    {
        if (framed) {
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            gfx_set_projection(W, H, 90);
            gl_harness_end_frame();
        }
    }
    // A pixel by window coordinates (y downwards, as the widgets count).
    static std::vector<unsigned char> window_pixel(int x, int y)
    {
        return gl_harness_read_rgba(x, H - 1 - y, 1, 1);
    }
    // Whether any pixel of the window rectangle is brighter than level.
    static bool lit(int x0, int y0, int x1, int y1, int level = 40)
    {
        std::vector<unsigned char> px = gl_harness_read_rgba(x0, H - y1, x1 - x0, y1 - y0);
        for (size_t i = 0; i < px.size(); i += 4)
            if (px[i] > level || px[i + 1] > level || px[i + 2] > level)
                return true;
        return false;
    }
};

TEST_F(UiGl, ProjectionSetsTheFrustumFromTheTrackPlanes)
{
    gfx_set_clip_planes(0.5f, 2000.0f);
    gfx_set_projection(W, H / 2, 60);  // 640 x 240: wider than 4:3
    const float t30 = tanf(30.0f * (float)M_PI / 180.0f);
    EXPECT_NEAR(view_half_height, t30 * 0.75f, 1e-5f);
    EXPECT_NEAR(view_half_width, t30 * 0.75f * 640.0f / 240.0f, 1e-5f);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], W);
    EXPECT_EQ(vp[3], H / 2);
    GLfloat m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    EXPECT_NEAR(m[0], 1.0f / view_half_width, 1e-4f);
    EXPECT_NEAR(m[5], 1.0f / view_half_height, 1e-4f);
    const float n = 0.5f, f = 2000.0f;
    EXPECT_NEAR(m[10], -(f + n) / (f - n), 1e-5f);
    EXPECT_NEAR(m[14], -2 * f * n / (f - n), 1e-4f);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[12], 0.0f);
    GLint mode;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST_F(UiGl, TwoDFrameCountsLinesFromTheTop)
{
    // 24 units over 480 pixels: 20 pixels a unit, line 0 at the top.
    ui_begin_2d(24);
    ui_draw_rect(1, 0, 0, 1, 0, 0, 1, 1);
    ui_draw_rect(0, 1, 0, 1, 2, -1, 3, -2);  // given the other way round: still drawn
    ui_end_2d();
    EXPECT_EQ(window_pixel(10, 10)[0], 255);
    EXPECT_EQ(window_pixel(10, 25)[0], 0);
    EXPECT_EQ(window_pixel(25, 10)[0], 0);
    EXPECT_EQ(window_pixel(50, 50)[1], 255);
    EXPECT_EQ(window_pixel(50, 30)[1], 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

// Pixels a unit of a 32-unit menu on the 640 x 480 window: the 4:3 area
// with half a unit of margin at either side spans the width.
const float MENU_UNIT = 640.0f / (32.0f * 4.0f / 3.0f + 1.0f);

TEST_F(UiGl, WidgetRectsMatchWhatIsDrawn)
{
    const float u = MENU_UNIT;
    float pen[2], scale[2];
    ui_begin_menu_screen(32, 0, -1.125f, pen, scale);
    // 4:3 window: the pen starts half a unit in, and the area is centred
    // in the height (the margin's worth of room above and below).
    EXPECT_FLOAT_EQ(scale[0], u);
    EXPECT_FLOAT_EQ(scale[1], -u);
    EXPECT_FLOAT_EQ(pen[0], 0.5f);
    EXPECT_NEAR(pen[1], -1.5f, 1e-5f);

    WidgetButton button = {"Go", {}};
    ui_draw_button(&button, 0, pen, scale, 15, 0);
    EXPECT_EQ(button.rect.x0, 7);         // 0.5 x 14.66
    EXPECT_EQ(button.rect.y_top, 7);      // (-1.5 + 1) x -14.66 = 7.33
    EXPECT_EQ(button.rect.x1, 227);       // 15.5 x 14.66
    EXPECT_EQ(button.rect.y_bottom, 21);  // 21.98

    // A slider two rows down: label half, bar from 7.625 units to 15.
    ui_move_pen(pen, 0, -2.75f);
    WidgetSlider slider = {"Volume", 50, 5, 0, 100, {}, 0, 0};
    ui_draw_slider(&slider, 0, pen, scale, 15, 0, 0.5f);
    EXPECT_EQ(slider.rect.y_top, (int)((pen[1] + 1) * -u));
    EXPECT_EQ(slider.bar_x0, 119);
    EXPECT_EQ(slider.bar_x1, 227);
    ui_end_2d();

    // The button's box: the whole box at 0.25 over black, inside its rect.
    std::vector<unsigned char> box = window_pixel(200, 14);
    EXPECT_NEAR(box[0], 32, 4);
    EXPECT_EQ(window_pixel(240, 14)[0], 0);  // right of the box
    EXPECT_EQ(window_pixel(3, 14)[0], 0);    // in the margin left of it
    // Its label is drawn in the box's text colour at the left.
    EXPECT_TRUE(lit(9, 8, 47, 21, 150));
    // The slider's bar is filled halfway with the text colour.
    int y = (slider.rect.y_top + slider.rect.y_bottom) / 2;
    EXPECT_GT(window_pixel(140, y)[0], 150);
    EXPECT_LT(window_pixel(200, y)[0], 100);

    // A click at a quarter of the bar, as the menus pass it on.
    menu_keys.cursor_left = 0x2000;
    mouse_x = slider.bar_x0 + (slider.bar_x1 - slider.bar_x0) / 4;
    mouse_y = y;
    ui_slider_key(&slider, menu_keys.cursor_left);
    EXPECT_DOUBLE_EQ(slider.value, 25);
}

TEST_F(UiGl, WideWindowsCentreTheMenuArea)
{
    gfx_set_projection(W, 360, 90);
    window_height = 360;
    float pen[2], scale[2];
    ui_begin_menu_screen(32, 0, -1.125f, pen, scale);
    EXPECT_FLOAT_EQ(scale[0], 360.0f / 32);
    WidgetButton button = {"", {}};
    ui_draw_button(&button, 1, pen, scale, 15, 0);
    ui_end_2d();
    // The 4:3 area (480 of 640 pixels) starts 80 pixels in.
    EXPECT_EQ(button.rect.x0, 80);
    std::vector<unsigned char> in = gl_harness_read_rgba(84, 360 - 1 - 8, 1, 1);
    std::vector<unsigned char> out = gl_harness_read_rgba(76, 360 - 1 - 8, 1, 1);
    EXPECT_GT(in[0], 150);  // highlighted box
    EXPECT_EQ(out[0], 0);
}

TEST_F(UiGl, ChoiceAndTextFieldDraw)
{
    float pen[2], scale[2];
    ui_begin_menu_screen(32, 0, -1.125f, pen, scale);
    char a[] = "On", b[] = "Off";
    char *options[] = {a, b};
    WidgetChoice choice = {"Sound", options, 2, 7, {}};  // a bad index draws no option
    ui_draw_choice(&choice, 1, pen, scale, 15, 0, 0.5f);
    ui_move_pen(pen, 0, -1.375f);
    char text[9] = "abc";
    WidgetTextField field = {"Name", 8, text, 1, 1, {}};
    ui_draw_text_field(&field, 1, pen, scale, 15, 0, 0.5f);
    ui_end_2d();
    const float u = MENU_UNIT;
    EXPECT_EQ(choice.rect.x1, 227);
    EXPECT_EQ(field.rect.y_top, (int)((-2.875f + 1) * -u));
    // The highlighted option box is bright even without an option.
    EXPECT_GT(window_pixel(200, 14)[0], 150);
    // The caret (grey 0.5, opaque) stands after the 'a' of the field, under
    // the 'b' (whose ink covers part of it).
    int field_y = (field.rect.y_top + field.rect.y_bottom) / 2;
    float x0 = (0.5f + 7.5f + 0.125f + font_main.glyph_width[(unsigned char)'a']) * u;
    float x1 = x0 + font_main.glyph_width[(unsigned char)'b'] * u;
    int grey = 0;
    for (int x = (int)x0 + 1; x < (int)x1; x++)
        grey += std::abs(window_pixel(x, field_y)[0] - 128) <= 2;
    EXPECT_GT(grey, 0);
}

TEST_F(UiGl, LoadingScreenWithoutATrack)
{
    ASSERT_EQ(track_world.track_folder, nullptr);
    // Some colour left from before: the screen covers it.
    glClearColor(0, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    game_install_loading_screen(nullptr);
    game_draw_loading_screen(W, H, "Loading track...");

    // Black over the view, the message at the top left in white (25 lines
    // in the window: 19.2 pixels each), the version grey at the bottom right.
    EXPECT_EQ(window_pixel(W / 2, H / 2), (std::vector<unsigned char>{0, 0, 0, 255}));
    EXPECT_EQ(window_pixel(2, H - 2)[1], 0);
    EXPECT_TRUE(lit(0, 0, 200, 20, 250));
    EXPECT_FALSE(lit(0, 22, W, H - 20));
    EXPECT_TRUE(lit(W - 200, H - 15, W, H, 150));
    EXPECT_FALSE(lit(W - 200, H - 15, W, H, 200));  // grey 0.75, not white
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(UiGl, LoadingScreenShowsTheTitle)
{
    // A title of four colour quarters: 2:1 over a 4:3 view spans the width,
    // with black above and below.
    std::vector<unsigned char> px(img_mip_chain_pixels(4, 2) * 3, 0);
    const unsigned char quarters[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            memcpy(&px[(y * 4 + x) * 3], quarters[y * 2 + x / 2], 3);
    img_build_mips_rgb(px.data(), 4, 2);
    title_texture = tex_create_single_level(px.data(), 4, 2, 3);
    ASSERT_NE(title_texture, 0u);
    ui_draw_loading_screen("");
    glDeleteTextures(1, &title_texture);
    title_texture = 0;
    // The image is 640 x 320 pixels, centred: its quarters' middles are at
    // x = 160 and 480, y = 160 and 320 (its top row at the top).
    auto near_colour = [](std::vector<unsigned char> p, const unsigned char c[3]) {
        return abs(p[0] - c[0]) < 40 && abs(p[1] - c[1]) < 40 && abs(p[2] - c[2]) < 40;
    };
    EXPECT_TRUE(near_colour(window_pixel(160, 160), quarters[0]));
    EXPECT_TRUE(near_colour(window_pixel(480, 160), quarters[1]));
    EXPECT_TRUE(near_colour(window_pixel(160, 320), quarters[2]));
    EXPECT_TRUE(near_colour(window_pixel(480, 320), quarters[3]));
    const unsigned char black[3] = {0, 0, 0};
    EXPECT_TRUE(near_colour(window_pixel(320, 40), black));
    EXPECT_TRUE(near_colour(window_pixel(320, 440), black));

    // Without a message nothing is written at the top left.
    ui_draw_loading_screen("");
    EXPECT_FALSE(lit(0, 0, 200, 22));
    ui_draw_loading_screen(nullptr);
    EXPECT_FALSE(lit(0, 0, 200, 22));
}

}  // namespace
