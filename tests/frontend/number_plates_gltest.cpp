// Number plates drawn for real on the sample track: the plate models show
// a plate of the paper colour with the rider's number on it, on the bike
// seen from the saddle and on the rider's back seen from the chase camera.
// The cameras draw the viewed bike alone, as the scene draws its riders,
// and what a plate adds to the frame is found by drawing the frame once
// with it and once without.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <vector>

#include "bike/bike.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/projection.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/texture.h"
#include "core/ui.h"
#include "frontend/bikedraw.h"
#include "frontend/camera.h"
#include "frontend/main_loop.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "support/gl_harness.h"
#include "support/race_harness.h"
#include "world/lighting.h"

namespace {

const int W = GL_HARNESS_WIDTH, H = GL_HARNESS_HEIGHT;

// The scene's rider pass for the viewed bike only: its projection, camera,
// sun, depth and alpha tests, and the view mode of the slot.
void draw_viewed_bike(const float P[3], const float R[9], float fov, int viewed_slot)
{
    gfx_set_projection(W, H, fov);
    GLfloat m[16] = {R[0], R[1], R[2], 0.0f, R[3], R[4], R[5], 0.0f,
                     R[6], R[7], R[8], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    glMultMatrixf(m);
    glTranslatef(-P[0], -P[1], -P[2]);
    track_lighting_set_gl_sun();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, 0.75f);
    int viewed = race_state.viewed_slot;
    bikedraw_bike_and_rider(race_bikes[viewed],
                            viewed_slot == viewed ? BIKEDRAW_FIRST_BODY : BIKEDRAW_OUTSIDE, P);
    glDisable(GL_ALPHA_TEST);
    if (runtime_settings.shaders_on)
        shader_use(SHADER_FIXED);
}

class NumberPlatesGl : public ::testing::Test {
protected:
    RuntimeSettings saved_settings = runtime_settings;
    const char *saved_number = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(race_harness_open("rabbithill"));
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        // The plates are painted with the digit fonts when a bike is made.
        font_init();
        runtime_settings.shaders_on =
            gl_caps.arb_fragment_shader && gl_texture_units >= 4 ? shader_init() : 0;
        gl_harness_end_frame();
        window_width = W;
        window_height = H;
        saved_number = race_setup.rider.number;
        race_setup.rider.number = "999";
        int lineup[RACE_SLOTS] = {};
        lineup[0] = LINEUP_HUMAN;
        race_harness_start(lineup, 0, 2);
        race_harness_run(200, nullptr, nullptr);
        race_state.viewed_slot = 0;
        cam_set_renderer(draw_viewed_bike);
    }
    void TearDown() override
    {
        cam_set_renderer(nullptr);
        race_setup.rider.number = saved_number;
        runtime_settings = saved_settings;
        race_harness_close();
    }

    static std::vector<unsigned char> frame(int view)
    {
        std::vector<unsigned char> px;
        if (!gl_harness_begin_frame())
            return px;
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_CULL_FACE);
        cam_render_view(view);
        px = gl_harness_read_rgba(0, 0, W, H);
        gl_harness_end_frame();
        return px;
    }

    // The pixels the plate model adds to the view's frame, sorted into
    // the plate's paper (light, lit white) and its digits (darker than the
    // paper by a third and more: the small plate's digits are blended
    // grey), with the box round each.
    struct Plate {
        int paper = 0, digits = 0;
        int paper_box[4] = {W, H, -1, -1}, digit_box[4] = {W, H, -1, -1};
    };
    static void grow(int box[4], int x, int y)
    {
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
    }
    static Plate plate_in(int view, MeshPart **model)
    {
        std::vector<unsigned char> with = frame(view);
        MeshPart *saved = *model;
        *model = nullptr;
        std::vector<unsigned char> without = frame(view);
        *model = saved;
        std::vector<int> changed, light;
        for (int i = 0; i < W * H; i++) {
            const unsigned char *a = &with[(size_t)i * 4], *b = &without[(size_t)i * 4];
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                continue;
            changed.push_back(i);
            if (std::min({a[0], a[1], a[2]}) > 100)
                light.push_back(a[0] + a[1] + a[2]);
        }
        Plate p;
        if (light.empty())
            return p;
        std::sort(light.begin(), light.end());
        int paper_level = light[light.size() / 2];
        for (int i : changed) {
            const unsigned char *a = &with[(size_t)i * 4];
            int level = a[0] + a[1] + a[2];
            if (std::min({a[0], a[1], a[2]}) > 100 && level * 10 > paper_level * 8) {
                p.paper++;
                grow(p.paper_box, i % W, i / W);
            } else if (level * 3 < paper_level * 2) {
                p.digits++;
                grow(p.digit_box, i % W, i / W);
            }
        }
        return p;
    }
    static void expect_digits_on_paper(const Plate &p, int least_digits)
    {
        EXPECT_GE(p.digits, least_digits);
        // More paper than ink: a plate, not loose digits.
        EXPECT_GT(p.paper, p.digits);
        EXPECT_GE(p.digit_box[0], p.paper_box[0]);
        EXPECT_GE(p.digit_box[1], p.paper_box[1]);
        EXPECT_LE(p.digit_box[2], p.paper_box[2]);
        EXPECT_LE(p.digit_box[3], p.paper_box[3]);
    }
};

TEST_F(NumberPlatesGl, TheFrontPlateSeenFromTheSaddle)
{
    BikeObject *bike = race_bikes[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_NE(bike->front_plate_model, nullptr);
    expect_digits_on_paper(plate_in(VIEW_ONBOARD, &bike->front_plate_model), 200);
}

TEST_F(NumberPlatesGl, TheBackPlateSeenFromTheChaseCamera)
{
    BikeObject *bike = race_bikes[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_NE(bike->rider_plate_model, nullptr);
    // A plate of some 12 x 12 pixels here: its three digits hold together.
    expect_digits_on_paper(plate_in(VIEW_CHASE, &bike->rider_plate_model), 8);
}

TEST_F(NumberPlatesGl, AOneDigitNumberKeepsTheWholePlate)
{
    // The same front plate with "7" painted on it instead of "999": the
    // paper spans the plate as before, the one digit in its middle.
    BikeObject *bike = race_bikes[0];
    ASSERT_NE(bike, nullptr);
    Plate three = plate_in(VIEW_ONBOARD, &bike->front_plate_model);
    const unsigned char black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    GLuint seven = tex_create_text_label("7", 128, 128, black, white);
    gl_harness_end_frame();
    GLuint saved = bike->number_plate_texture;
    bike->number_plate_texture = seven;
    Plate one = plate_in(VIEW_ONBOARD, &bike->front_plate_model);
    bike->number_plate_texture = saved;
    if (gl_harness_begin_frame()) {
        glDeleteTextures(1, &seven);
        gl_harness_end_frame();
    }

    expect_digits_on_paper(one, 200);
    EXPECT_NEAR(one.paper_box[0], three.paper_box[0], 1);
    EXPECT_NEAR(one.paper_box[2], three.paper_box[2], 1);
    EXPECT_LT(one.digits * 2, three.digits);
    int middle = (three.paper_box[0] + three.paper_box[2]) / 2;
    EXPECT_LT(one.digit_box[0], middle);
    EXPECT_GT(one.digit_box[2], middle);
}

}  // namespace
