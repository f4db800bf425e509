// The parts of the terrain load that need a GL context: the placeholder
// tile texture, the choice of the rendering method and the normal+shadow
// map that goes with the terrain shaders.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <memory>
#include <vector>

#include "core/gl_probe.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "support/gl_harness.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

// Tests assert on this before touching GL. It fails when the harness cannot start a frame.
// Extension lookup needs a current context, so it comes after that step, and the static flag is
// set only once it has run; a failed first call leaves the probe for the next one.
bool begin(void)
{
    static bool probed = false;
    if (!gl_harness_begin_frame())
        return false;
    if (!probed) {
        gfx_init_extensions();
        probed = true;
    }
    return true;
}

}  // namespace

// Builds the texture twice from a bare Terrain with no track loaded, first with mipmaps and then
// without, and reads the result back from GL.
TEST(TerrainGl, PlaceholderTileIsAScaledCheckerboardWithMips)
{
    ASSERT_TRUE(begin());
    RuntimeSettings saved = runtime_settings;
    std::unique_ptr<Terrain> t(new Terrain());
    t->tile_size = 64;
    t->render_method = TERRAIN_RENDER_TEXSUBIMAGE;
    runtime_settings.ground_mipmaps = 1;
    GLuint id = terrain_create_placeholder_tile(t.get(), 16, 170);
    ASSERT_NE(id, 0u);
    glBindTexture(GL_TEXTURE_2D, id);
    std::vector<unsigned char> px(64 * 64 * 3);
    // Rows come back unpadded, so the lookup below can index by 3 bytes a texel whatever the
    // width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    // Squares are 16 texels wide and lit where x / 16 + y / 16 is odd: (40, 20) gives 2 + 1 = 3,
    // so 170, while (16, 16) gives 2, so 0.
    auto at = [&](int x, int y) { return px[(x + 64 * y) * 3]; };
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(16, 0), 170);
    EXPECT_EQ(at(15, 0), 0);
    EXPECT_EQ(at(16, 16), 0);
    EXPECT_EQ(at(40, 20), 170);
    GLint width1 = 0, filter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width1);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(width1, 32);
    EXPECT_EQ(filter, GL_LINEAR_MIPMAP_NEAREST);
    glDeleteTextures(1, &id);

    // GL's default minifying filter expects mipmaps, and a texture with only level 0 would be
    // incomplete under it, so the filter has to be a plain one here.
    runtime_settings.ground_mipmaps = 0;
    id = terrain_create_placeholder_tile(t.get(), 8, 255);
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &id);
    runtime_settings = saved;
    gl_harness_end_frame();
}

TEST(TerrainGl, MethodTileSizeAndTerrainShaders)
{
    ASSERT_TRUE(begin());
    RuntimeSettings saved = runtime_settings;
    runtime_settings.ground_texture_size = 512;
    runtime_settings.terrain_shaders = 1;
    track_read_lighting("@rabbithill/lighting");
    // Set after the read, so the flag is 1 whatever the lighting file holds.
    track_world.track_lighting.dynamic_lighting = 1;
    // Each row pairs a requested method with what the load settles on. The 512 tile size survives
    // only with FBO, the shaders stay off with TexSubImage although the setting asks for them, and
    // request 0 ends as TexSubImage.
    struct Case {
        int requested, method, tile_size, shaders;
    } cases[] = {
        {TERRAIN_RENDER_FBO, TERRAIN_RENDER_FBO, 512, 1},
        {TERRAIN_RENDER_COPYTEXSUBIMAGE, TERRAIN_RENDER_COPYTEXSUBIMAGE, 256, 1},
        {TERRAIN_RENDER_TEXSUBIMAGE, TERRAIN_RENDER_TEXSUBIMAGE, 256, 0},
        {0, TERRAIN_RENDER_TEXSUBIMAGE, 256, 0},
    };
    ASSERT_TRUE(gl_caps.ext_framebuffer_object);  // Mesa has it
    for (const Case &c : cases) {
        std::unique_ptr<Terrain> t(new Terrain());
        msg_clear();
        ASSERT_EQ(terrain_load(t.get(), "@rabbithill", c.requested), 1) << c.requested;
        EXPECT_EQ(t->render_method, c.method) << c.requested;
        EXPECT_EQ(t->tile_size, c.tile_size) << c.requested;
        EXPECT_EQ(t->terrain_shaders, c.shaders) << c.requested;
        // Copied now because the free resets the field to 0, and the name is still needed to ask
        // GL whether the object is gone.
        GLuint fbo = t->framebuffer;
        EXPECT_EQ(fbo != 0, c.method == TERRAIN_RENDER_FBO) << c.requested;
        if (c.method != TERRAIN_RENDER_TEXSUBIMAGE) {
            // 513 samples a side: two blocks a side, the last one 256 texels.
            EXPECT_EQ(t->lowlod_blocks, 2);
            EXPECT_FLOAT_EQ(t->lowlod_scale, 1.0f / 256.0f);
        }
        // The outer bytes hold normal x and z as 128 + n * 127, cut toward zero: -0.5 gives 128 -
        // 63 = 65. The middle byte holds sunlight, not normal y.
        if (c.shaders) {
            ASSERT_NE(t->normal_shadow, nullptr);
            float n[3];
            terrain_vertex_normal(t.get(), 230, 83, n);  // at the foot of a bank
            const unsigned char *p = t->normal_shadow + (230 + (size_t)t->grid_size * 83) * 3;
            EXPECT_EQ(p[0], 128 + (int)(n[0] * 127.0f));
            EXPECT_EQ(p[1], 255);  // no shadow file: full sun
            EXPECT_EQ(p[2], 128 + (int)(n[2] * 127.0f));
        } else {
            EXPECT_EQ(t->normal_shadow, nullptr);
        }
        terrain_free(t.get());
        if (fbo) {
            EXPECT_FALSE(gl_procs.glIsFramebufferEXT(fbo));
        }
        EXPECT_EQ(t->framebuffer, 0u);
    }
    // The saved settings do not cover track_world, so this flag is put back by hand for later
    // tests.
    track_world.track_lighting.dynamic_lighting = 0;
    track_flares_free();
    runtime_settings = saved;
    gl_harness_end_frame();
}

// Follows one edit through the low-detail path: the dirty rectangle sets a block's bit, the
// refresh uploads that block and clears the bit, and the texels must then equal the shading.
TEST(TerrainGl, LowDetailRefreshUploadsTheShading)
{
    ASSERT_TRUE(begin());
    RuntimeSettings saved = runtime_settings;
    runtime_settings.terrain_shaders = 0;
    track_read_lighting("@rabbithill/lighting");
    std::unique_ptr<Terrain> t(new Terrain());
    ASSERT_EQ(terrain_load(t.get(), "@rabbithill", TERRAIN_RENDER_COPYTEXSUBIMAGE), 1);
    ASSERT_EQ(t->lowlod_blocks, 2);
    // The compositor's hook makes the block textures; stand in for it (the
    // first block, 512 texels from 64 samples before the field).
    std::vector<unsigned char> zeros(512 * 512 * 3, 0);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // The texture starts black, so a refresh that uploads nothing shows up wherever the shading is
    // not 0.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 512, 512, 0, GL_RGB, GL_UNSIGNED_BYTE, zeros.data());
    t->lowlod_textures[0] = id;
    terrain_mark_dirty_rect(t.get(), 10, 10, 20, 20);
    EXPECT_EQ(t->lowlod_dirty[0], 1);
    terrain_update_lowlod(t.get(), 1);
    EXPECT_EQ(t->lowlod_dirty[0], 0);
    // Starts at -1 so that a query that writes nothing cannot pass for "no texture bound".
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glBindTexture(GL_TEXTURE_2D, id);
    std::vector<unsigned char> px(512 * 512 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Sample (i, j) sits at texel (64 + i, 64 + j), so (16, 32) is read at (80, 96). Comparing the
    // first and third channels also catches swapped red and blue.
    for (int j = 0; j < 257; j += 32) {
        for (int i = 0; i < 257; i += 16) {
            const unsigned char *want = t->shading + (i + (size_t)t->grid_size * j) * 3;
            const unsigned char *got = &px[((64 + i) + 512 * (64 + j)) * 3];
            ASSERT_EQ(got[0], want[0]) << i << "," << j;
            ASSERT_EQ(got[2], want[2]) << i << "," << j;
        }
    }
    EXPECT_EQ(px[0], t->shading[0]);  // before the field: its edge repeated
    terrain_free(t.get());             // deletes the block texture too
    EXPECT_FALSE(glIsTexture(id));
    track_flares_free();
    runtime_settings = saved;
    gl_harness_end_frame();
}
