// The terrain renderer draws the full-size sample track: the whole field
// from above, and the start straight as a rider in the first start gate
// sees it.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/msg.h"
#include "core/runtime_settings.h"
#include "support/gl_harness.h"
#include "tools/kwgen/track_layout.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_files.h"
#include "world/terrain_lod.h"

namespace {

// Share of a grid of sample points across the given rows that show
// something other than the clear colour (magenta).
double drawn_share(int y0, int y1)
{
    int drawn = 0, total = 0;
    for (int y = y0; y < y1; y += (y1 - y0) / 8) {
        for (int x = 8; x < GL_HARNESS_WIDTH; x += GL_HARNESS_WIDTH / 8) {
            std::vector<unsigned char> px = gl_harness_read_rgba(x, y, 1, 1);
            total++;
            drawn += !(px[0] > 250 && px[1] < 5 && px[2] > 250);
        }
    }
    return total ? (double)drawn / total : 0.0;
}

// One frame of the ground seen from the camera at pos with the given yaw
// (degrees about y; 0 looks along -z, 90 along +x) and pitch (degrees
// down); returns the drawn shares of the lower and the upper half.
void draw_from(Terrain *t, const float pos[3], float yaw, float pitch, double *lower,
               double *upper)
{
    const float pi = 3.14159265358979f;
    for (int k = 0; k < 3; k++)
        t->camera_pos[k] = pos[k];
    float p = pitch * pi / 180.0f, y = yaw * pi / 180.0f;
    t->camera_dir[0] = std::sin(y) * std::cos(p);
    t->camera_dir[1] = -std::sin(p);
    t->camera_dir[2] = -std::cos(y) * std::cos(p);
    terrain_update_all(t);
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    terrain_update_tiles(t);
    glViewport(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.375, 0.375, 1.0, 4.0 * t->extent);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(yaw, 0.0f, 1.0f, 0.0f);
    glTranslatef(-pos[0], -pos[1], -pos[2]);
    terrain_draw(t);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // Rows count from the bottom of the window.
    *lower = drawn_share(4, GL_HARNESS_HEIGHT / 2);
    *upper = drawn_share(GL_HARNESS_HEIGHT / 2, GL_HARNESS_HEIGHT - 4);
    gl_harness_end_frame();
}

}  // namespace

TEST(RidgewayGl, TheRendererDrawsTheFieldFromAboveAndFromTheStartGate)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    msg_clear();
    track_read_lighting("@ridgeway/lighting");
    std::unique_ptr<Terrain> t(new Terrain());
    ASSERT_EQ(terrain_load(t.get(), "@ridgeway", TERRAIN_RENDER_TEXSUBIMAGE), 1);
    ASSERT_EQ(t->grid_size, 2049);

    // From above the middle of the field: ground everywhere.
    double lower = 0, upper = 0;
    float above[3] = {0.5f * t->extent, t->highest + 0.3f * t->extent, 0.5f * t->extent};
    draw_from(t.get(), above, 0.0f, 90.0f, &lower, &upper);
    EXPECT_GE(lower, 0.95);
    EXPECT_GE(upper, 0.95);

    // From the first start gate, a rider's eye height above the ground,
    // looking down the start straight (+x): ground below the horizon,
    // the clear colour (no sky is drawn here) above much of it.
    LayoutPoint at, dir;
    layout_at(&ridgeway_layout, ridgeway_layout.gate_s, &at, &dir);
    float x = at.x, z = at.z;
    float gate[3] = {x, terrain_height_at(t.get(), x, z) + 5.0f, z};
    draw_from(t.get(), gate, 90.0f, 5.0f, &lower, &upper);
    EXPECT_GE(lower, 0.95);
    EXPECT_LT(upper, 0.95);
    terrain_free(t.get());
    track_flares_free();
}

// The far tiles the load composes at once, a group at a time on the worker
// pool, hold the texels of the one-by-one CPU composition, every one of
// them and their first mip level, and are all up to date afterwards.
TEST(RidgewayGl, FarTilesComposedAtOnceMatchTheOneByOneComposition)
{
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    int mipmaps = runtime_settings.ground_mipmaps;
    runtime_settings.ground_mipmaps = 1;
    std::unique_ptr<Terrain> t(new Terrain());
    ASSERT_EQ(terrain_load(t.get(), "@ridgeway", TERRAIN_RENDER_TEXSUBIMAGE), 1);
    int f = 1 << (t->size_exp - 6), T = t->tile_size;
    ASSERT_GT(f * f, 64);  // more tiles than one group
    t->composed_quads = 0;
    terrain_compose_new_far_tiles(t.get());
    EXPECT_EQ(t->composed_quads, f * f * 64 * 64);
    std::vector<unsigned char> cpu((size_t)T * T * 3), got((size_t)T * T * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    int differing = 0;
    for (int at = 0; at < f * f; at++) {
        ASSERT_EQ(t->far_stamps[at], 0) << at;
        terrain_tile_compose_cpu(t.get(), cpu.data(), 64 * (at % f), 64 * (at / f), 64);
        glBindTexture(GL_TEXTURE_2D, t->far_tiles[at]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
        differing += got != cpu;
        if (at % 37 == 0) {
            // Level 1: each texel the mean of four, rounded down.
            std::vector<unsigned char> level((size_t)T * T / 4 * 3);
            glGetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, level.data());
            for (int y = 0; y < T / 2; y++)
                for (int x = 0; x < T / 2; x++)
                    for (int c = 0; c < 3; c++) {
                        auto p = [&](int xx, int yy) { return cpu[(xx + T * yy) * 3 + c]; };
                        int mean = (p(2 * x, 2 * y) + p(2 * x + 1, 2 * y) + p(2 * x, 2 * y + 1) +
                                    p(2 * x + 1, 2 * y + 1)) >> 2;
                        ASSERT_EQ(level[(x + T / 2 * y) * 3 + c], mean)
                            << "tile " << at << " at " << x << "," << y;
                    }
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    runtime_settings.ground_mipmaps = mipmaps;
    terrain_free(t.get());
    gl_harness_end_frame();
}
