// The race display drawn for real over a race on the sample track, with
// solid-colour images in place of the tachometer, gear atlas, pit board and
// minimap, so that where each lands in the window can be read back; and
// the texts over a light sky at every window shape.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_pose.h"
#include "bike/phys_world.h"
#include "core/font.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/ui.h"
#include "frontend/game.h"
#include "frontend/hud.h"
#include "frontend/main_loop.h"
#include "frontend/settings.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "support/gl_harness.h"
#include "support/race_harness.h"
#include "window_shapes.h"
#include "world/terrain.h"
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

// Light sky blue, the worst background for the grey and white texts.
const Rgb SKY{178, 217, 255};

int level(Rgb c)
{
    return c.r + c.g + c.b;
}

// The median brightness of the pixels inside the box (x0..x1, y0..y1,
// rows bottom-up) that pass the test.
template <typename Keep>
int median_level(const std::vector<unsigned char> &px, int width, int x0, int y0, int x1, int y1,
                 Keep keep)
{
    std::vector<int> levels;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const unsigned char *p = &px[((size_t)y * width + x) * 4];
            Rgb c{p[0], p[1], p[2]};
            if (keep(c))
                levels.push_back(level(c));
        }
    if (levels.empty())
        return -1;
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() / 2];
}

// The box round the pixels that pass the test; false when there is none.
template <typename Pick>
bool box_of(const std::vector<unsigned char> &px, int width, int height, Pick pick, int box[4])
{
    box[0] = width;
    box[1] = height;
    box[2] = box[3] = -1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const unsigned char *p = &px[((size_t)y * width + x) * 4];
            if (!pick(Rgb{p[0], p[1], p[2]}))
                continue;
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
        }
    return box[2] >= 0;
}

TEST_F(HudGl, TextsStandOutOverALightSkyAtEveryWindowShape)
{
    // Final results of two riders; the second was penalized for cutting
    // the track (its row counts 5 s after its last gate), so the red
    // penalty line shows under the table.
    BikeObject *a = race_bikes[0], *b = race_bikes[1];
    ASSERT_TRUE(a && b);
    const int gates = 3;
    for (BikeObject *bike : {a, b}) {
        for (int g = 0; g < gates; g++)
            ASSERT_TRUE(race_bike_set_gate_tick(bike, g, 1000 + 500 * g + (bike == b) * 100));
        bike->gates_passed = gates;
        race_rider(bike)->bike_finished = 1;
    }
    final_results[0] = StandingEntry{0, gates, 2000};
    final_results[1] = StandingEntry{1, gates, 2100 + 640};
    final_results_count = 2;
    race_state.finished = 1;
    MessageRing saved_ring = message_ring;
    msg_clear();
    message_ring.msg_shown_lines = 0;
    draw_fps = 1;

    for (WindowShape shape : window_shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        const int W = shape.width, H = shape.height;
        ASSERT_NE(window_shape_begin(shape), nullptr);
        window_width = W;
        window_height = H;
        auto draw = [&](void (*part)(int)) {
            gfx_set_projection(W, H, 90.0f);
            glClearColor(SKY.r / 255.0f, SKY.g / 255.0f, SKY.b / 255.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            part(0);
            return gl_harness_read_rgba(0, 0, W, H);
        };
        const int unit = H / 50;  // a line of the text overlay
        const int darker = level(SKY) * 6 / 10;

        // The table: its rows on a box darker than the sky all the way
        // down, in the gap between the gap and best-time columns.
        std::vector<unsigned char> px = draw(hud_draw_text_overlay);
        int rows_top = H - 1 - 2 * unit - unit / 4, rows_bottom = H - 1 - 4 * unit;
        int gap_column = unit * 45 / 4;
        EXPECT_LT(median_level(px, W, gap_column, rows_bottom, gap_column + 1, rows_top,
                               [](Rgb) { return true; }),
                  darker);

        // The penalty line: its red letters on a box darker than the sky.
        auto red = [](Rgb c) { return c.r > c.g + 60 && c.r > c.b + 60; };
        int box[4];
        ASSERT_TRUE(box_of(px, W, H, red, box));
        EXPECT_LT(median_level(px, W, box[0], box[1], box[2], box[3],
                               [&](Rgb c) { return !red(c); }),
                  darker);

        // Without a table the frame rate's grey line is the first, top
        // left: where its letters stand, the box is darker than the sky.
        race_state.finished = 0;
        for (BikeObject *bike : {a, b})
            race_rider(bike)->bike_finished = 0;
        px = draw(hud_draw_text_overlay);
        race_state.finished = 1;
        for (BikeObject *bike : {a, b})
            race_rider(bike)->bike_finished = 1;
        int fps_width = (int)(font_text_width("FPS - 0") * (float)H / 50.0f);
        EXPECT_LT(median_level(px, W, 1, H - unit + 1, fps_width - 1, H - 2,
                               [](Rgb) { return true; }),
                  darker);

        // The race title in the first seconds: white letters with their
        // shadow, in the middle of the view.
        phys_race.tick = 100;
        px = draw(hud_draw_race);
        auto white = [](Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; };
        const int band_from = H / 2 - H / 10, band = H / 5;
        std::vector<unsigned char> middle(px.begin() + (size_t)band_from * W * 4,
                                          px.begin() + (size_t)(band_from + band) * W * 4);
        ASSERT_TRUE(box_of(middle, W, band, white, box));
        int shaded = 0;
        for (int y = box[1]; y <= box[3]; y++)
            for (int x = box[0]; x <= box[2]; x++) {
                const unsigned char *p = &middle[((size_t)y * W + x) * 4];
                shaded += level(Rgb{p[0], p[1], p[2]}) < darker + 40;
            }
        EXPECT_GT(shaded, 20);
        gl_harness_end_frame();
    }

    draw_fps = 0;
    message_ring = saved_ring;
    race_state.finished = 0;
    final_results_count = 0;
    window_width = GL_HARNESS_WIDTH;
    window_height = GL_HARNESS_HEIGHT;
    ASSERT_NE(window_shape_begin({GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT}), nullptr);
    gl_harness_end_frame();
}

// The frame body turned so that its lean against the ground under it is
// the angle (positive: the terrain normal leans towards the body's +x).
void lean_frame(BikeObject *bike, float degrees)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *p = dBodyGetPosition(frame);
    float n[3];
    terrain_triangle_normal(track_world.active_terrain, (float)p[0], (float)p[2], n);
    // A horizontal forward direction square to the normal, the body's up
    // the normal turned about it, its x completing the frame.
    float f[3] = {n[1], -n[0], 0.0f};
    float fl = std::sqrt(f[0] * f[0] + f[1] * f[1]);
    f[0] /= fl;
    f[1] /= fl;
    float t = degrees * 3.14159265f / 180.0f;
    float side[3] = {f[1] * n[2] - f[2] * n[1], f[2] * n[0] - f[0] * n[2], f[0] * n[1] - f[1] * n[0]};
    float up[3], x[3];
    for (int k = 0; k < 3; k++)
        up[k] = n[k] * std::cos(t) + side[k] * std::sin(t);
    for (int k = 0; k < 3; k++)
        x[k] = 0.0f;
    x[0] = up[1] * f[2] - up[2] * f[1];
    x[1] = up[2] * f[0] - up[0] * f[2];
    x[2] = up[0] * f[1] - up[1] * f[0];
    dMatrix3 r = {x[0], up[0], f[0], 0, x[1], up[1], f[1], 0, x[2], up[2], f[2], 0};
    dBodySetRotation(frame, r);
}

TEST_F(HudGl, TheLeanGaugeShowsLeansNotStreaks)
{
    BikeObject *bike = race_bikes[0];
    ASSERT_NE(bike, nullptr);
    float saved[BIKE_POSE_FLOATS];
    phys_bike_pose_snapshot(bike, saved);
    const struct {
        float degrees;
        bool band, red;
    } cases[] = {{0.0f, false, false}, {2.0f, false, false}, {-3.5f, false, false},
                 {8.0f, true, false},  {-20.0f, true, false}, {45.0f, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.degrees);
        lean_frame(bike, c.degrees);
        auto draw = [](int) {
            glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            hud_draw_lean_gauge(race_bikes[0]);
            glPopAttrib();
        };
        glClearColor(1, 1, 1, 1);
        std::vector<unsigned char> px;
        if (gl_harness_begin_frame()) {
            gfx_set_projection(GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 90.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            draw(0);
            px = gl_harness_read_rgba(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
            gl_harness_end_frame();
        }
        ASSERT_FALSE(px.empty());
        // Whatever the angle, the band lies near the horizontal through the
        // middle of the window, between 0.47 and 0.93 of the half height
        // out: count what is not white there, on the side of the lean.
        int marked = 0, reddish = 0;
        const int cx = GL_HARNESS_WIDTH / 2, cy = GL_HARNESS_HEIGHT / 2, r = GL_HARNESS_HEIGHT / 2;
        for (int y = cy - r / 2; y < cy + r; y++)
            for (int x = 0; x < GL_HARNESS_WIDTH; x++) {
                int dx = x - cx;
                if (std::abs(dx) < r / 2)
                    continue;
                Rgb p = at(px, x, y);
                if (p.r < 250 || p.g < 250 || p.b < 250) {
                    marked++;
                    reddish += p.r > p.g + 20;
                }
            }
        EXPECT_EQ(marked > 0, c.band) << marked;
        EXPECT_EQ(reddish > 0, c.red) << reddish;
    }
    phys_bike_pose_restore(bike, saved);
    glClearColor(0, 0, 0, 0);
}

}  // namespace
