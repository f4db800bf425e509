// Models on a real GL context: display lists, drawing and its counters,
// CPU skinning, levels of detail from the catalogue and generations.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <zlib.h>

#include <cmath>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/tex_fixture.h"
#include "core/view_camera.h"
#include "support/gl_harness.h"

namespace {

const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float ORIGIN[3] = {0, 0, 0};

// A triangle over the middle of the view, shifted along x.
std::string triangle_vertices(float dx, const char *extra = "")
{
    // Each line holds a position, the normal 0 0 1, a uv of 0 0 and then extra, which the skinned
    // test uses for a bone weight. With dx = 5 the corners lie at x 4.5 to 5.5, outside the view.
    std::string out;
    const float corners[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
    for (const auto &c : corners)
        out += std::to_string(c[0] + dx) + " " + std::to_string(c[1]) + " 0  0 0 1  0 0 " +
               extra + "\n";
    return out;
}

// A headerless model of n vertices (a fan of n - 2 triangles).
std::string fan(int n)
{
    // The points lie on one straight line, so the triangles have no area: these models serve for
    // their counts, not for pixels. For n = 4 the text is "4 2", four vertices and the triangles 0
    // 1 2 and 0 2 3.
    std::string out = std::to_string(n) + " " + std::to_string(n - 2) + "\n";
    for (int i = 0; i < n; i++)
        out += std::to_string(i) + " 0 0 0 1 0 0 0\n";
    for (int i = 1; i + 1 < n; i++)
        out += "0 " + std::to_string(i) + " " + std::to_string(i + 1) + "\n";
    return out;
}

// Runs each test inside a harness frame with shared settings, camera and GL matrices put to known
// values. A GL error that a test leaves behind fails it in TearDown.
class ModelGl : public testing::Test {
protected:
    FsFolders folders{"model_gl"};
    // Stays false when the frame could not begin; TearDown runs even then and must not end a frame
    // that never started.
    bool framed = false;

    void SetUp() override
    {
        msg_clear();
        runtime_settings.shaders_on = 0;
        runtime_settings.novertexarrays = 0;
        runtime_settings.lod_bias = 0;
        runtime_settings.lod_scale = 1;
        view_camera.position[0] = view_camera.position[1] = view_camera.position[2] = 0;
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        framed = true;
        // Extensions can only be queried with a current context, so the probe waits for the first
        // frame and is then done once for all tests.
        static bool probed;
        if (!probed) {
            gfx_init_extensions();
            probed = true;
        }
        // glGetError gives back one flag per call, so it is called until none is left; otherwise
        // older errors would be charged to this test in TearDown.
        while (glGetError() != GL_NO_ERROR) {
        }
        glViewport(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        model_vertices_drawn = model_triangles_drawn = 0;
    }
    void TearDown() override
    {
        if (framed) {
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            gl_harness_end_frame();
        }
    }
    void put(const std::string &name, const std::string &text)
    {
        FsFolders::put(folders.data + name, text);
    }
    void put_gz(const std::string &name, const std::string &text)
    {
        FsFolders::put(folders.data + name, "");
        gzFile f = gzopen((folders.data + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        gzwrite(f, text.data(), (unsigned)text.size());
        gzclose(f);
    }
    void clear()
    {
        // With a black background, a bright centre() can only come from something drawn since this
        // call.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
    }
    // The red channel at the middle of the view.
    int centre()
    {
        std::vector<unsigned char> px =
            gl_harness_read_rgba(GL_HARNESS_WIDTH / 2, GL_HARNESS_HEIGHT / 2, 1, 1);
        return px[0];
    }
};

TEST_F(ModelGl, DrawingAddsItsVerticesAndTrianglesToTheCounters)
{
    // The second part's line already ends in the counts 4 2, so substr(4) cuts those same four
    // characters off the front of fan(4).
    std::string text = "QX1\n16 1 1 1 1 3 1\n" + triangle_vertices(0) + "0 1 2\n" +
                       "-1 0.5 1 1 1 4 2\n" + fan(4).substr(4);
    put("gate/gate.qx", text);
    MeshPart *m = model_get("@gate/gate.qx");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->next, nullptr);
    EXPECT_NE(m->display_list, 0u);
    EXPECT_TRUE(glIsList(m->display_list));
    EXPECT_EQ(m->next->display_list, 0u);  // reflective, no shaders: uvs change per draw

    clear();
    // Only the plain part is counted here, 3 vertices and 1 triangle. The reflective one is added
    // by the next draw: 3 + 4 = 7 and 1 + 2 = 3.
    model_draw_static(m, ORIGIN, ORIGIN, IDENTITY);
    EXPECT_EQ(model_vertices_drawn, 3);
    EXPECT_EQ(model_triangles_drawn, 1);
    EXPECT_GT(centre(), 200);

    const float eye[3] = {0, 0, 5};
    model_draw_envmap_static(m, eye, ORIGIN, IDENTITY);
    EXPECT_EQ(model_vertices_drawn, 7);
    EXPECT_EQ(model_triangles_drawn, 3);
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(std::isfinite(m->next->uv[i]));

    // Fetched again, in other letters: the same model.
    int mark = message_ring.msg_ring_next;
    EXPECT_EQ(model_get("@GATE/gate.QX"), m);
    EXPECT_TRUE(tex_test_said(mark, "Warning: case mismatch on '@GATE/gate.QX'"));
}

TEST_F(ModelGl, SkinnedPartsAreSkinnedOnTheCpuWithoutShaders)
{
    // Rest pose off to the right; the bone brings it to the middle.
    std::string text = "QX2\n1 skeleton\n16 1 1 1 1 3 1\n" + triangle_vertices(5, " 1") +
                       "0 1 2\n";
    put("rider/body.qx", text);
    MeshPart *m = model_get("@rider/body.qx");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->display_list, 0u);
    const float bone_c[3] = {0, 0, 0};
    // The shift of -5 takes the corners from x 4.5 to 5.5 back to -0.5 to 0.5.
    const float bone_t[3] = {-5, 0, 0};
    for (int immediate = 0; immediate < 2; immediate++) {
        runtime_settings.novertexarrays = immediate;
        clear();
        model_draw(m, ORIGIN, ORIGIN, IDENTITY, bone_c, bone_t, IDENTITY, 1);
        EXPECT_GT(centre(), 200) << (immediate ? "immediate" : "arrays");
    }
    // A bone count that does not match the part is not applied (the bone
    // arrays would be read past their end).
    const float far[3] = {50, 0, 0};
    // The rest pose at x = 5 and the far bone's pose at x = 55 would both leave the centre black,
    // so a lit centre means that the pose skinned in the loop above is still what gets drawn.
    clear();
    model_draw(m, ORIGIN, ORIGIN, IDENTITY, bone_c, far, IDENTITY, 2);
    EXPECT_GT(centre(), 200);
}

TEST_F(ModelGl, UnlitPartsPutTheLightingBack)
{
    put("lamp.qx", "QX1\n-2 1 1 0.5 0 3 1\n" + triangle_vertices(0) + "0 1 2\n");
    MeshPart *m = model_get("@lamp.qx");
    ASSERT_NE(m, nullptr);
    // Both colours differ from the GL defaults, so putting back the defaults instead of the values
    // set here would fail.
    const GLfloat track_global[4] = {0.2f, 0.25f, 0.3f, 1};
    const GLfloat track_ambient[4] = {0.5f, 0.45f, 0.4f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, track_global);
    glLightfv(GL_LIGHT0, GL_AMBIENT, track_ambient);
    model_draw_static(m, ORIGIN, ORIGIN, IDENTITY);
    GLfloat global[4], ambient[4], diffuse[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, global);
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(global[k], track_global[k]);
        EXPECT_FLOAT_EQ(ambient[k], track_ambient[k]);
        EXPECT_FLOAT_EQ(diffuse[k], 1.0f);
    }
}

TEST_F(ModelGl, LevelsOfDetailComeFromTheCatalogue)
{
    // Each file has its own vertex count, which lets the draws below tell by the counter which
    // level was chosen.
    put("bike/frame.qx", fan(3));
    put("bike/frame_lod3.qx", fan(4));
    put_gz("bike/frame_lod5.qx.gz", fan(5));
    put("bike/frame_lodx.qx", fan(6));    // no number
    put("bike/frames_lod2.qx", fan(7));   // another model's level
    fs_reset();                           // the catalogue sees the new files
    MeshPart *m = model_get("@bike/frame.qx");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->lod_next, nullptr);
    EXPECT_STREQ(m->lod_next->name, "@bike/frame_lod3.qx");
    // The number n in the name gives a distance of 2 to the power n: 8 for lod3, 32 for lod5.
    EXPECT_FLOAT_EQ(m->lod_next->lod_distance, 8);
    ASSERT_NE(m->lod_next->lod_next, nullptr);
    EXPECT_STREQ(m->lod_next->lod_next->name, "@bike/frame_lod5.qx");
    EXPECT_FLOAT_EQ(m->lod_next->lod_next->lod_distance, 32);
    EXPECT_EQ(m->lod_next->lod_next->lod_next, nullptr);

    // A level begins exactly at its distance: 8 already draws the 4 vertices of lod3, while 31 is
    // still short of lod5.
    struct Case {
        float distance;
        int vertices;
    } cases[] = {{4, 3}, {8, 4}, {31, 4}, {32, 5}, {400, 5}};
    for (const Case &c : cases) {
        model_vertices_drawn = 0;
        const float pos[3] = {c.distance, 0, 0};
        model_draw_static(m, ORIGIN, pos, IDENTITY);
        EXPECT_EQ(model_vertices_drawn, c.vertices) << "distance " << c.distance;
    }
}

TEST_F(ModelGl, TrackChangeFreesModelsTheNewTrackDoesNotFetch)
{
    put("gen/old.qx", fan(3));
    put("gen/old_lod2.qx", fan(4));
    put("gen/shared.qx", fan(3));
    put("gen/menu.qx", fan(3));
    fs_reset();
    int saved = model_generation;
    model_generation = 0;
    MeshPart *menu = model_get("@gen/menu.qx");
    model_generation = saved + 1;
    MeshPart *old = model_get("@gen/old.qx");
    MeshPart *shared = model_get("@gen/shared.qx");
    ASSERT_TRUE(menu && old && shared);
    ASSERT_NE(old->lod_next, nullptr);
    // The list names are copied because old and its level are freed below and must not be read
    // after that.
    GLuint old_list = old->display_list;
    GLuint old_level_list = old->lod_next->display_list;
    ASSERT_TRUE(glIsList(old_list) && glIsList(old_level_list));

    model_generation = saved + 2;
    // This fetch marks shared as used in the new generation; old is not fetched and so falls to
    // the collection.
    EXPECT_EQ(model_get("@gen/shared.qx"), shared);
    runtime_settings.verbose = 1;
    model_collect_garbage();
    runtime_settings.verbose = 0;
    // Display lists go with their models while the context is current.
    EXPECT_FALSE(glIsList(old_list));
    EXPECT_FALSE(glIsList(old_level_list));
    EXPECT_TRUE(glIsList(shared->display_list));
    EXPECT_EQ(model_get("@gen/shared.qx"), shared);
    EXPECT_TRUE(glIsList(menu->display_list));  // generation 0 stays
    // The pointer is not compared with old, since the allocator may hand out the same address
    // again.
    MeshPart *again = model_get("@gen/old.qx");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(glIsList(again->display_list));
}

}  // namespace
