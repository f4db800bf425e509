#include <gtest/gtest.h>

#include <GL/gl.h>
#include <cstring>
#include <vector>

#include "core/projection.h"
#include "core/util.h"
#include "support/gl_harness.h"
#include "support/test_support.h"
#include "world/lighting.h"
#include "world/track_state.h"

namespace {

const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float ORIGIN[3] = {0, 0, 0};

// The view of the harness window: camera at the origin looking along -z
// with the track's planes.
void set_view(void)
{
    Lighting l = lighting_defaults;
    track_lighting_limit(&l);
    track_world.track_lighting = l;
    track_run.track_flare_view = {1.0f, 0.75f, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 1};
    glViewport(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    float n = l.near_plane, f = l.far_plane;
    glFrustum(-n, n, -0.75 * n, 0.75 * n, n, f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
}

// A quad over the middle of the view at distance d.
void quad(float d, float grey)
{
    glColor3f(grey, grey, grey);
    glBegin(GL_QUADS);
    glVertex3f(-0.2f * d, -0.2f * d, -d);
    glVertex3f(0.2f * d, -0.2f * d, -d);
    glVertex3f(0.2f * d, 0.2f * d, -d);
    glVertex3f(-0.2f * d, 0.2f * d, -d);
    glEnd();
}

void set_flares(const std::vector<Flare> &flares)
{
    track_flares_free();
    util_array_init(&track_world.track_flares, (int)sizeof(Flare));
    for (const Flare &f : flares)
        util_array_append(&track_world.track_flares, &f);
}

Flare make_flare(float x, float y, float z, int direction)
{
    Flare f;
    memset(&f, 0, sizeof f);
    f.position[0] = x;
    f.position[1] = y;
    f.position[2] = z;
    f.is_direction = direction;
    f.element_count = 1;
    f.elements[0] = {0.0f, 1.0f, {0.25f, 0.25f, 0.25f}, 0.05f, 0};
    return f;
}

float visibility(int i)
{
    return ((const Flare *)util_array_at(&track_world.track_flares, i))->visibility;
}

// Draws the scene (nothing, or a quad at distance d with the grey level)
// over a clear white background and measures the flares.
void measure_over(float d, float grey)
{
    const QwilFrame *frame = gl_harness_begin_frame();
    ASSERT_NE(frame, nullptr);
    set_view();
    glClearColor(1, 1, 1, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (d > 0.0f)
        quad(d, grey);
    track_flares_measure(ORIGIN, IDENTITY);
    gl_harness_end_frame();
}

}  // namespace

// The near and far planes of the projection matrix glFrustum made.
void projection_planes(float *n, float *f)
{
    GLfloat m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    // m[10] = -(f + n) / (f - n), m[14] = -2 f n / (f - n)
    *n = m[14] / (m[10] - 1.0f);
    *f = m[14] / (m[10] + 1.0f);
}

TEST(TrackProjection, FollowsTheClippingPlanesOfTheLastLighting)
{
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    std::string path = test_temp_dir("lighting_planes") + "/lighting";
    test_write_file(path, "near_plane 0.5\nfar_plane 3000\n");
    track_read_lighting(path.c_str());
    gfx_set_projection(GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 90);
    float n, f;
    projection_planes(&n, &f);
    EXPECT_NEAR(n, 0.5f, 1e-3f);
    EXPECT_NEAR(f, 3000.0f, 3.0f);

    // Limited planes are the ones handed over; the reset brings the
    // defaults back.
    test_write_file(path, "near_plane 2\nfar_plane 1\n");
    track_read_lighting(path.c_str());
    gfx_set_projection(GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 90);
    projection_planes(&n, &f);
    EXPECT_NEAR(n, 0.875f, 1e-3f);
    EXPECT_NEAR(f, 1.75f, 1e-3f);
    track_lighting_reset();
    gfx_set_projection(GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT, 90);
    projection_planes(&n, &f);
    EXPECT_NEAR(n, lighting_defaults.near_plane, 1e-3f);
    EXPECT_NEAR(f, lighting_defaults.far_plane, 5.0f);
    gl_harness_end_frame();
}

TEST(LensFlares, ReadBackDecidesVisibility)
{
    set_flares({make_flare(0, 0, -1, 1),       // the sun straight ahead
                make_flare(0, 0, -100, 0),     // a lamp 100 ft ahead
                make_flare(0, 0, 1, 1),        // behind the camera
                make_flare(5, 0, -1, 1)});     // outside the view
    measure_over(0.0f, 0.0f);  // open white sky
    EXPECT_FLOAT_EQ(visibility(0), 1.0f);
    EXPECT_FLOAT_EQ(visibility(1), 1.0f);
    EXPECT_FLOAT_EQ(visibility(2), 0.0f);
    EXPECT_FLOAT_EQ(visibility(3), 0.0f);

    measure_over(10.0f, 0.2f);  // a dark object in front hides both
    EXPECT_FLOAT_EQ(visibility(0), 0.0f);
    EXPECT_FLOAT_EQ(visibility(1), 0.0f);

    measure_over(50.0f, 1.0f);  // white but in front of the lamp: hides both
    EXPECT_FLOAT_EQ(visibility(0), 0.0f);
    EXPECT_FLOAT_EQ(visibility(1), 0.0f);

    measure_over(300.0f, 1.0f);  // white behind the lamp: only the sun is hidden
    EXPECT_FLOAT_EQ(visibility(0), 0.0f);
    EXPECT_FLOAT_EQ(visibility(1), 1.0f);
    track_flares_free();
}

TEST(LensFlares, FadeAtTheEdgeAndDrawAdditively)
{
    // Half way into the edge band: m = 0.75 / 32, sx = 1 - m / 2.
    float m = 0.75f / 32.0f;
    set_flares({make_flare(1.0f - m / 2.0f, 0.0f, -1.0f, 1), make_flare(0, 0, -1, 1)});
    const QwilFrame *frame = gl_harness_begin_frame();
    ASSERT_NE(frame, nullptr);
    set_view();
    glClearColor(0.9f, 0.9f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glDepthFunc(GL_ALWAYS);
    track_draw_flares(ORIGIN, IDENTITY);
    EXPECT_NEAR(visibility(0), 0.5f, 1e-3f);
    EXPECT_FLOAT_EQ(visibility(1), 1.0f);
    // The centre flare's element (half size 0.05 at depth 1) added a quarter.
    std::vector<unsigned char> px = gl_harness_read_rgba(GL_HARNESS_WIDTH / 2,
                                                         GL_HARNESS_HEIGHT / 2, 1, 1);
    EXPECT_EQ(px[0], 255);  // 230 + 64, saturated
    std::vector<unsigned char> off = gl_harness_read_rgba(20, 20, 1, 1);
    EXPECT_NEAR(off[0], 230, 1);

    // Switched off: nothing measured, nothing drawn.
    track_run.track_flare_view.enabled = 0;
    glClear(GL_COLOR_BUFFER_BIT);
    ((Flare *)util_array_at(&track_world.track_flares, 1))->visibility = 0.25f;
    track_draw_flares(ORIGIN, IDENTITY);
    EXPECT_FLOAT_EQ(visibility(1), 0.25f);
    px = gl_harness_read_rgba(GL_HARNESS_WIDTH / 2, GL_HARNESS_HEIGHT / 2, 1, 1);
    EXPECT_NEAR(px[0], 230, 1);
    gl_harness_end_frame();
    track_flares_free();
}
