// The race display drawn for real over a race on the sample track, with
// solid-colour images in place of the tachometer, gear atlas, pit board and
// minimap, so that where each lands in the window can be read back.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "bike/phys_world.h"
#include "core/font.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/ui.h"
#include "frontend/game.h"
#include "frontend/hud.h"
#include "frontend/main_loop.h"
#include "frontend/settings.h"
#include "race/race.h"
#include "support/gl_harness.h"
#include "support/race_harness.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
const Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, YELLOW{255, 255, 0}, BLACK{0, 0, 0};

GLuint solid_texture(Rgb c)
{
    unsigned char px[4 * 4 * 4];
    for (int i = 0; i < 16; i++) {
        px[4 * i] = (unsigned char)c.r;
        px[4 * i + 1] = (unsigned char)c.g;
        px[4 * i + 2] = (unsigned char)c.b;
        px[4 * i + 3] = 255;
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return t;
}

class HudGl : public ::testing::Test {
protected:
    unsigned int saved_hud[3];
    unsigned int saved_map = 0;
    GLuint solid[4] = {};
    int saved_lean = 0;

    void SetUp() override
    {
        ASSERT_TRUE(race_harness_open("rabbithill"));
        window_width = GL_HARNESS_WIDTH;
        window_height = GL_HARNESS_HEIGHT;
        int lineup[RACE_SLOTS] = {};
        lineup[0] = LINEUP_HUMAN;
        for (int q = 1; q < 4; q++)
            lineup[q] = LINEUP_ROBOT;
        race_harness_start(lineup, 0, 2);
        race_harness_run(200, nullptr, nullptr);
        race_state.viewed_slot = 0;
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        if (!font_main.texture)
            font_init();
        solid[0] = solid_texture(RED);
        solid[1] = solid_texture(GREEN);
        solid[2] = solid_texture(BLUE);
        solid[3] = solid_texture(YELLOW);
        gl_harness_end_frame();
        memcpy(saved_hud, game_graphics.hud_textures, sizeof saved_hud);
        saved_map = track_world.minimap_texture;
        for (int k = 0; k < 3; k++)
            game_graphics.hud_textures[k] = solid[k];
        track_world.minimap_texture = solid[3];
        saved_lean = setup_settings.lean_indicator.current;
        setup_settings.lean_indicator.current = 0;
    }
    void TearDown() override
    {
        memcpy(game_graphics.hud_textures, saved_hud, sizeof saved_hud);
        track_world.minimap_texture = saved_map;
        setup_settings.lean_indicator.current = saved_lean;
        if (gl_harness_begin_frame()) {
            glDeleteTextures(4, solid);
            gl_harness_end_frame();
        }
        race_harness_close();
    }

    // The display alone over black, read back (RGBA rows bottom-up).
    std::vector<unsigned char> frame(void (*draw)(int slot))
    {
        std::vector<unsigned char> px;
        if (!gl_harness_begin_frame())
            return px;
        gfx_set_projection(GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 90.0f);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw(0);
        px = gl_harness_read_rgba(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        gl_harness_end_frame();
        return px;
    }
    static Rgb at(const std::vector<unsigned char> &px, int x, int y)
    {
        const unsigned char *p = &px[((size_t)y * GL_HARNESS_WIDTH + x) * 4];
        return Rgb{p[0], p[1], p[2]};
    }
    static int count_bright(const std::vector<unsigned char> &px, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                Rgb c = at(px, x, y);
                n += c.r > 200 && c.g > 200 && c.b > 200;
            }
        return n;
    }
};

TEST_F(HudGl, RaceDisplayLandsInItsCorners)
{
    phys_race.tick = 100;   // the title shows in the first seconds
    std::vector<unsigned char> px = frame(hud_draw_race);
    ASSERT_FALSE(px.empty());
    // The window is 4:3, so one view unit is 240 / view_half_height pixels
    // either way. Tachometer: 2 x 0.2334 of the half height (112 pixels),
    // bottom right, the gear cell a third of it in its middle.
    const int tach = 112;
    EXPECT_EQ(at(px, 640 - tach + 3, 3), RED);
    EXPECT_EQ(at(px, 636, tach - 4), RED);
    EXPECT_EQ(at(px, 640 - tach / 2, tach / 2), GREEN);
    EXPECT_EQ(at(px, 640 - tach - 4, 3), BLACK);
    EXPECT_EQ(at(px, 636, tach + 4), BLACK);
    // Pit board: 0.6227 of the half height a unit (149.4 pixels), bottom
    // left, from 0.125 to 0.8125 of that up.
    EXPECT_EQ(at(px, 146, 22), BLUE);
    EXPECT_EQ(at(px, 146, 118), BLUE);
    EXPECT_EQ(at(px, 146, 15), BLACK);
    EXPECT_EQ(at(px, 146, 125), BLACK);
    EXPECT_EQ(at(px, 153, 60), BLACK);
    // Its texts are black on the board.
    int dark = 0;
    for (int y = 22; y < 118; y++)
        for (int x = 0; x < 149; x++)
            dark += at(px, x, y).b < 128;
    EXPECT_GT(dark, 50);
    // Minimap: 0.4668 of the half height (112 pixels), top right.
    EXPECT_EQ(at(px, 640 - tach + 2, 477), YELLOW);
    EXPECT_EQ(at(px, 637, 480 - tach + 2), YELLOW);
    EXPECT_EQ(at(px, 640 - tach - 4, 470), BLACK);
    EXPECT_EQ(at(px, 630, 480 - tach - 4), BLACK);
    // The riders' marks on it: black, white, green and the red arrow.
    int marks = 0;
    for (int y = 480 - tach; y < 480; y++)
        for (int x = 640 - tach; x < 640; x++)
            marks += !(at(px, x, y) == YELLOW);
    EXPECT_GT(marks, 10);
    // The title in white across the middle.
    EXPECT_GT(count_bright(px, 160, 200, 480, 300), 100);

    // Three seconds in, the title has gone.
    phys_race.tick = 3 * 128;
    px = frame(hud_draw_race);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(count_bright(px, 160, 200, 480, 300), 0);
}

TEST_F(HudGl, TextOverlayShowsTheNewestLinesOfAFullRing)
{
    // Every slot of the ring written, the count far past the ring: the
    // lines read stay inside it.
    MessageRing saved = message_ring;
    int saved_lines = message_lines;
    msg_clear();
    for (int i = 0; i < MSG_RING_LINES + 3; i++)
        msg_print("line %d", i);
    message_lines = 100000;
    message_ring.msg_shown_lines = 100000;
    main_loop.frame_time_max = 0.0;  // the first frame: no frame time yet
    draw_fps = 1;
    std::vector<unsigned char> px = frame(hud_draw_text_overlay);
    ASSERT_FALSE(px.empty());
    // Grey text in the top-left corner.
    int grey = 0;
    for (int y = 440; y < 480; y++)
        for (int x = 0; x < 200; x++) {
            Rgb c = at(px, x, y);
            grey += c.r > 100 && c.r == c.g && c.g == c.b;
        }
    EXPECT_GT(grey, 20);
    EXPECT_EQ(main_loop.frame_time_max, 0.0);
    EXPECT_EQ(main_loop.frame_time_min, 1.0);
    draw_fps = 0;
    message_ring = saved;
    message_lines = saved_lines;
}

}  // namespace
