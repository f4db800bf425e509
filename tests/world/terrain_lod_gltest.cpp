// The level-of-detail ground drawn from above on the sample tracks, loaded
// with the real renderer hooks.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <string>
#include <vector>

#include "core/gl_probe.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "support/gl_harness.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_files.h"
#include "world/terrain_lod.h"
#include "world/track_state.h"

namespace {

// Joins ring slots 0 up to msg_ring_next, ending each message with a bar, so two messages cannot
// pass for one and an empty ring gives an empty string. It doubles as failure text for a load that
// does not succeed.
std::string ring_text(void)
{
    std::string out;
    for (int k = 0; k < message_ring.msg_ring_next; k++)
        out += std::string(message_ring.msg_ring[k]) + "|";
    return out;
}

}  // namespace

TEST(TerrainLodGl, SampleTracksDrawGroundFromAbove)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    ASSERT_TRUE(gl_harness_begin_frame());
    gfx_init_extensions();
    gl_harness_end_frame();
    // Indexed by the render method the terrain ends up with, not the one asked for, so the
    // expected message stays right if the load settles on another method.
    static const char *const names[4] = {"", "TexSubImage", "CopyTexSubImage",
                                         "framebuffer objects"};
    for (const char *track : {"rabbithill", "burrow"}) {
        // The reference colour starts empty for each track, since two tracks need not look alike.
        std::vector<unsigned char> first;
        // The TexSubImage method has to come first: its run fills the reference colour that the
        // later two are compared with.
        for (int method : {TERRAIN_RENDER_TEXSUBIMAGE, TERRAIN_RENDER_COPYTEXSUBIMAGE,
                           TERRAIN_RENDER_FBO}) {
            SCOPED_TRACE(std::string(track) + " method " + std::to_string(method));
            // Empties the ring so that the exact comparison after the load sees messages of this
            // round alone.
            msg_clear();
            track_read_lighting((std::string("@") + track + "/lighting").c_str());
            std::unique_ptr<Terrain> t(new Terrain());
            ASSERT_EQ(terrain_load(t.get(), (std::string("@") + track).c_str(), method), 1)
                << ring_text();
            EXPECT_EQ(ring_text(),
                      std::string("Terrain texture rendering with ") + names[t->render_method] + "|");
            EXPECT_EQ(t->error_pass.snapshot, t->change_counter);  // the load ran the pass
            // The camera hangs over the middle of the field, a quarter of its extent above the
            // highest sample, so no ground can reach it.
            float mid = 0.5f * t->extent;
            t->camera_pos[0] = mid;
            t->camera_pos[1] = t->highest + 0.25f * t->extent;
            t->camera_pos[2] = mid;
            t->camera_dir[0] = 0.0f;
            t->camera_dir[1] = -1.0f;
            t->camera_dir[2] = 0.0f;
            terrain_update_all(t.get());
            ASSERT_NE(gl_harness_begin_frame(), nullptr);
            // Tiles are brought up to date before the viewport and the clear. The copying method
            // takes its pixels from the framebuffer, so whatever composing leaves there must be
            // wiped before the ground is drawn.
            for (int frame = 0; frame < 3; frame++)
                terrain_update_tiles(t.get());
            glViewport(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
            // Magenta stands for "no ground here"; any of it left in the middle of the picture is
            // a hole.
            glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_DEPTH_TEST);
            glDepthMask(GL_TRUE);
            glDisable(GL_LIGHTING);
            // With culling off a triangle shows whichever way it is wound, so this test checks
            // coverage and not facing.
            glDisable(GL_CULL_FACE);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // At distance d the view is d wide and 0.75 d high. Level with the highest sample d is
            // a quarter of the extent, so even there the middle of the window lies well inside the
            // field.
            glFrustum(-0.5, 0.5, -0.375, 0.375, 1.0, 10.0 * t->extent);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glRotatef(90.0f, 1.0f, 0.0f, 0.0f);  // look straight down
            glTranslatef(-t->camera_pos[0], -t->camera_pos[1], -t->camera_pos[2]);
            terrain_draw(t.get());
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            EXPECT_GT(t->ground_polys, 0);
            // A block of 16 by 16 pixels around the window centre, four bytes to a pixel.
            std::vector<unsigned char> px =
                gl_harness_read_rgba(GL_HARNESS_WIDTH / 2 - 8, GL_HARNESS_HEIGHT / 2 - 8, 16, 16);
            int magenta = 0;
            // The limits leave a few steps of slack around 255, 0, 255 for rounding in the
            // framebuffer.
            for (size_t k = 0; k < px.size(); k += 4)
                magenta += px[k] > 250 && px[k + 1] < 5 && px[k + 2] > 250;
            EXPECT_EQ(magenta, 0);
            // Composed ground, not a placeholder: lit and alike for every
            // method of composing it.
            EXPECT_GT(px[0] + px[1] + px[2], 60);
            // Keeps red, green and blue of the block's first pixel. This must precede the
            // comparison below, which the first method then passes against itself.
            if (method == TERRAIN_RENDER_TEXSUBIMAGE)
                first.assign(px.begin(), px.begin() + 3);
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(px[c], first[c], 12) << "channel " << c;
            gl_harness_end_frame();
            terrain_free(t.get());
        }
    }
}

TEST(TerrainLodGl, TerrainShadersComposeAllThreeTileTextures)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    ASSERT_TRUE(gl_harness_begin_frame());
    gfx_init_extensions();
    // Building the shaders needs the GL context, so it happens inside a frame, and the frame is
    // closed before the test may skip.
    int programs = shader_init();
    gl_harness_end_frame();
    if (!programs)
        GTEST_SKIP() << "no GLSL programs on this driver";
    // The settings are shared by the whole program, so a copy is kept and put back after the last
    // method.
    RuntimeSettings saved = runtime_settings;
    runtime_settings.terrain_shaders = 1;
    for (int method : {TERRAIN_RENDER_COPYTEXSUBIMAGE, TERRAIN_RENDER_FBO}) {
        SCOPED_TRACE(method);
        msg_clear();
        track_read_lighting("@burrow/lighting");
        // Set after the lighting file is read, so that reading it cannot overwrite the flag.
        track_world.track_lighting.dynamic_lighting = 1;
        std::unique_ptr<Terrain> t(new Terrain());
        ASSERT_EQ(terrain_load(t.get(), "@burrow", method), 1) << ring_text();
        // Makes sure the load took up the shader path; otherwise the checks below would pass on
        // fixed-function composing.
        ASSERT_EQ(t->terrain_shaders, 1);
        t->camera_pos[0] = t->camera_pos[2] = 0.5f * t->extent;
        t->camera_pos[1] = t->highest + 0.25f * t->extent;
        t->camera_dir[1] = -1.0f;
        terrain_update_all(t.get());
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        // GL keeps an error until it is read. Draining old ones makes the check after the tile
        // updates speak for those updates alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        terrain_update_tiles(t.get());
        terrain_update_tiles(t.get());
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(ring_text().find("Framebuffer error"), std::string::npos);
        glViewport(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.5, 0.5, -0.375, 0.375, 1.0, 10.0 * t->extent);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glTranslatef(-t->camera_pos[0], -t->camera_pos[1], -t->camera_pos[2]);
        terrain_draw(t.get());
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        // The draw has to hand back the fixed pipeline, or later fixed-function drawing would run
        // under a terrain shader.
        EXPECT_EQ(shader_slots.current, SHADER_FIXED);
        std::vector<unsigned char> px =
            gl_harness_read_rgba(GL_HARNESS_WIDTH / 2, GL_HARNESS_HEIGHT / 2, 1, 1);
        EXPECT_FALSE(px[0] > 250 && px[1] < 5 && px[2] > 250);
        gl_harness_end_frame();
        terrain_free(t.get());
    }
    runtime_settings = saved;
}
