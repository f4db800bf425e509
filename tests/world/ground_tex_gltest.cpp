// Ground tiles composed on the GPU (framebuffer object and frame-buffer
// copy) against the CPU composition, and the per-frame tile schedule.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "core/gl_probe.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/texture.h"
#include "support/gl_harness.h"
#include "world/ground_fixture.h"
#include "world/ground_tex.h"
#include "world/terrain_edit.h"

namespace {

// Composes ground tiles in a live GL context and checks their pixels, their stamps and the
// messages logged on failure. Each test calls begin() first, then builds a GlGround, which adds GL
// textures to the shared fixture and removes them again when it goes out of scope. Pixels are read
// back from the texture and held against the CPU composition, while the schedule test watches the
// stamps and ready flags that terrain_update_tiles changes from call to call.
bool begin(void)
{
    static bool probed = false;
    if (!gl_harness_begin_frame())
        return false;
    // Probing needs the context that the harness has just provided. The flag is set only after a
    // successful begin, so a failed one leaves the probe to the next test.
    if (!probed) {
        gfx_init_extensions();
        probed = true;
    }
    return true;
}

// The fixture with GL textures for its tile kinds, its decal, the
// low-detail shading and the placeholder tiles.
struct GlGround {
    GroundFixture g;
    std::vector<unsigned int> lowlod = std::vector<unsigned int>(1, 0);
    std::vector<unsigned char> dirty = std::vector<unsigned char>(1, 0);
    unsigned int kinds[2] = {0, 0};
    unsigned int decal = 0;

    explicit GlGround(int method, bool with_decal)
    {
        Terrain *t = g.t();
        t->render_method = method;
        // Only this method gets a framebuffer, and the destructor deletes it only when the id is
        // nonzero.
        if (method == TERRAIN_RENDER_FBO) {
            GLuint fbo = 0;
            gl_procs.glGenFramebuffersEXT(1, &fbo);
            t->framebuffer = fbo;
        }
        for (int k = 0; k < 2; k++) {
            kinds[k] = tex_create_mipmapped(g.kind_images[k].data(), 8, 8, 4);
            t->tile_textures[k] = kinds[k];
        }
        if (with_decal) {
            // Centred on the corner where four map tiles meet, the decal covers both red and blue
            // ground.
            TerrainDecal *d = g.add_decal(2.0f, 2.0f, 1.0f, 0.0f, GroundFixture::green);
            decal = tex_create_mipmapped(g.decal_image.data(), 4, 4, 4);
            d->texture = decal;
        }
        t->lowlod_blocks = 1;
        t->lowlod_textures = lowlod.data();
        t->lowlod_dirty = dirty.data();
        t->lowlod_scale = 1.0f / (float)terrain_lowlod_side(t, 0);
        // ASSERT cannot be used in a constructor, so a failure here is recorded and the test
        // carries on.
        EXPECT_EQ(terrain_create_ground_textures(t), 1);
    }
    ~GlGround()
    {
        Terrain *t = g.t();
        glDeleteTextures(2, kinds);
        if (decal)
            glDeleteTextures(1, &decal);
        glDeleteTextures(1, lowlod.data());
        // The near tiles are one contiguous array of 6 levels by 4 rows by 4 columns, hence 96 ids
        // from the first element.
        glDeleteTextures(96, &t->near_tiles[0][0][0]);
        glDeleteTextures(1, t->far_tiles);
        if (t->framebuffer) {
            GLuint fbo = t->framebuffer;
            gl_procs.glDeleteFramebuffersEXT(1, &fbo);
        }
    }
    Terrain *t() { return g.t(); }
};

std::vector<unsigned char> read_tile(unsigned int id, int size)
{
    std::vector<unsigned char> px((size_t)size * size * 3);
    // The default alignment of 4 would pad rows of 3-byte texels whose length is not a multiple of
    // 4, and px has no room for padding. The default is put back below.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return px;
}

int positive_stamps(const Terrain *t)
{
    // A stamp above 0 marks a tile waiting to be redrawn and 0 one that is up to date. The far
    // tile's initial -1 is not counted. With everything stale the sum is 1 + 96 = 97.
    int n = t->far_stamps[0] > 0;
    for (const auto &lv : t->near_stamps)
        for (const auto &row : lv)
            for (int s : row)
                n += s > 0;
    return n;
}

}  // namespace

TEST(GroundTexGl, GpuTilesMatchTheCpuComposition)
{
    ASSERT_TRUE(begin());
    std::vector<int> methods = {TERRAIN_RENDER_COPYTEXSUBIMAGE};
    if (gl_caps.ext_framebuffer_object && gl_procs.glGenFramebuffersEXT)
        methods.push_back(TERRAIN_RENDER_FBO);
    for (int method : methods) {
        SCOPED_TRACE(method);
        // Cleared before the textures are created, so a message from the setup also fails the
        // check on msg_ring_next.
        msg_clear();
        GlGround gl(method, true);
        Terrain *t = gl.t();
        std::vector<unsigned char> cpu((size_t)16 * 16 * 3);
        terrain_tile_compose_cpu(t, cpu.data(), 0, 0, 2);
        unsigned int id = t->near_tiles[0][0][0];
        terrain_compose_tile(t, id, 0, 0, 2);
        std::vector<unsigned char> gpu = read_tile(id, 16);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(message_ring.msg_ring_next, 0) << message_ring.msg_ring[0];
        int compared = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // Texels on a colour edge may fall either way.
                auto edge = [](int v) { return v == 7 || v == 8; };
                // At four texels to the foot, the 1 ft decal centred at 2 ft covers texels 6 to 9.
                // The band takes in one texel on either side of each border, leaving 7 and 8 as
                // the decal's interior.
                bool decal_edge = (x >= 5 && x <= 10 && (y == 5 || y == 6 || y == 9 || y == 10)) ||
                                  (y >= 5 && y <= 10 && (x == 5 || x == 6 || x == 9 || x == 10));
                // Red meets blue between texels 7 and 8, except in rows 7 and 8, where the decal
                // hides that seam.
                if (edge(x) && !(y >= 7 && y <= 8))
                    continue;
                if (decal_edge)
                    continue;
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(gpu[(x + 16 * y) * 3 + c], cpu[(x + 16 * y) * 3 + c], 4)
                        << x << "," << y << " channel " << c;
                compared++;
            }
        // Guards against the skips emptying the comparison: 256 texels less 28 on the seam and 24
        // more around the decal leave 204.
        EXPECT_GT(compared, 150);
        // The expected colours themselves: red, blue and the decal.
        EXPECT_NEAR(gpu[(2 + 16 * 2) * 3 + 0], 200, 4);
        EXPECT_NEAR(gpu[(13 + 16 * 2) * 3 + 2], 200, 4);
        EXPECT_NEAR(gpu[(8 + 16 * 8) * 3 + 1], 220, 4);
    }
    gl_harness_end_frame();
}

TEST(GroundTexGl, OneStaleTileIsComposedPerFrame)
{
    ASSERT_TRUE(begin());
    GlGround gl(TERRAIN_RENDER_TEXSUBIMAGE, false);
    Terrain *t = gl.t();
    t->camera_pos[0] = 3.0f;
    t->camera_pos[2] = 3.0f;
    // First frame: the never-composed far tile and one near tile.
    terrain_update_tiles(t);
    EXPECT_EQ(t->far_stamps[0], 0);
    int ready = 0;
    // Near tiles become ready one per call, so about a hundred calls are enough; the cap of 200
    // ends the loop if the schedule stalls.
    for (int frame = 0; frame < 200; frame++) {
        ready = 0;
        for (const auto &lv : t->near_ready)
            for (const auto &row : lv)
                for (int r : row)
                    ready += r;
        if (ready == 96)
            break;
        terrain_update_tiles(t);
    }
    ASSERT_EQ(ready, 96);
    terrain_update_tiles(t);
    EXPECT_EQ(t->composed_quads, 0);  // nothing left to do
    // Everything goes stale at once and comes back one tile a frame,
    // oldest stamp first.
    t->far_stamps[0] = 5;
    for (auto &lv : t->near_stamps)
        for (auto &row : lv)
            for (int &s : row)
                s = 5;
    // The single older stamp must be served first, ahead of the 96 tiles stamped 5.
    t->near_stamps[3][1][2] = 2;
    int stale = positive_stamps(t);
    ASSERT_EQ(stale, 97);
    terrain_update_tiles(t);
    EXPECT_EQ(t->near_stamps[3][1][2], 0);
    for (int frame = 1; frame <= 3; frame++) {
        // Checked before each update: 96, 95, then 94 left, so every call clears exactly one tile.
        EXPECT_EQ(positive_stamps(t), stale - frame);
        terrain_update_tiles(t);
    }
    // A step of one level-0 tile redraws that column of 4, one a frame;
    // the other 12 keep their textures.
    while (positive_stamps(t) > 0)
        terrain_update_tiles(t);
    unsigned int before[4][4];
    // Saves the texture ids, because the step below moves them between slots instead of redrawing
    // them.
    memcpy(before, t->near_tiles[0], sizeof before);
    t->camera_pos[0] = 5.0f;
    terrain_update_tiles(t);
    int not_ready = 0;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 3; c++) {
            // The window moved one column, so slot c now holds the texture that was in slot c + 1,
            // still ready.
            EXPECT_EQ(t->near_tiles[0][r][c], before[r][c + 1]);
            EXPECT_EQ(t->near_ready[0][r][c], 1);
        }
        not_ready += !t->near_ready[0][r][3];
    }
    EXPECT_EQ(not_ready, 3);  // the first was composed in this frame
    for (int frame = 0; frame < 3; frame++)
        terrain_update_tiles(t);
    for (int r = 0; r < 4; r++)
        EXPECT_EQ(t->near_ready[0][r][3], 1);
    gl_harness_end_frame();
}

TEST(GroundTexGl, IncompleteFramebufferIsReportedAndLeavesTheTile)
{
    ASSERT_TRUE(begin());
    if (!gl_caps.ext_framebuffer_object || !gl_procs.glGenFramebuffersEXT)
        GTEST_SKIP() << "no framebuffer objects";
    msg_clear();
    GlGround gl(TERRAIN_RENDER_FBO, false);
    // A texture without an image cannot be a colour attachment.
    GLuint empty = 0;
    // Generating a name allocates no storage, so the framebuffer stays incomplete when this
    // texture is attached.
    glGenTextures(1, &empty);
    terrain_compose_tile(gl.t(), empty, 0, 0, 2);
    std::string first = message_ring.msg_ring[0];
    // rfind with position 0 matches only at the start of the string, making this a prefix test.
    EXPECT_EQ(first.rfind("Framebuffer error ", 0), 0u) << first;
    EXPECT_NE(first.find("8cd"), std::string::npos) << first;  // an incomplete-status code
    glBindTexture(GL_TEXTURE_2D, empty);
    // Starts at -1 so that the 0 below must come from GL, showing that the failed composition gave
    // the texture no image.
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &empty);
    // glGetError returns one recorded error per call, so the loop drains them all; a leftover
    // would fail a later test that expects GL_NO_ERROR.
    while (glGetError() != GL_NO_ERROR) {
    }
    gl_harness_end_frame();
}
