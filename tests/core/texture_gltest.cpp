// The texture manager on a real GL context: uploads, the cache, links,
// animations, generations and labels.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "core/fs_fixture.h"
#include "core/gl_probe.h"
#include "core/image.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/tex_fixture.h"
#include "core/texture.h"
#include "support/fake_digit_font.h"
#include "support/gl_harness.h"

namespace {

// Runs each test inside one harness frame with its own data folder and fixed texture settings. The
// texture cache outlives a test, so tests use names of their own, and a file deleted or rewritten
// later does not change an entry already cached.
class TextureGl : public testing::Test {
protected:
    FsFolders folders{"texture_gl"};
    // Set only once a frame has begun. gtest calls TearDown even when the assertion in SetUp
    // fails, and then there is no frame to end.
    bool framed = false;

    void SetUp() override
    {
        msg_clear();
        runtime_settings.texture_detail = 0;
        runtime_settings.texture_compress = 1;
        runtime_settings.verbose = 0;
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        framed = true;
        // Static, so the extensions are looked up once per process. The lookup needs a current
        // context and therefore follows the start of the frame.
        static bool probed;
        if (!probed) {
            gfx_init_extensions();
            probed = true;
        }
        // glGetError may hold several flags and clears one per call. Draining them here means the
        // check in TearDown sees only errors raised by this test.
        while (glGetError() != GL_NO_ERROR) {
        }
        FsFolders::put(folders.data + "colors/white.png", "");
        // This is the texture that a self link or a broken link falls back to. The folder is new
        // for each test, so the file is written each time.
        tex_test_png(folders.data + "colors/white.png", 4, 4,
                     [](int, int) { return TexRgb{255, 255, 255}; });
    }
    void TearDown() override
    {
        if (framed) {
            // Must come before the frame ends, while the context the test used is still the one
            // being asked.
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            gl_harness_end_frame();
        }
    }
    std::string data(const std::string &name) { return folders.data + name; }
    void put(const std::string &name, const std::string &bytes)
    {
        FsFolders::put(folders.data + name, bytes);
    }
};

// Reads one property of a mip level. If GL rejects the query, v keeps its -1, which no size can
// equal. Texture 0 is bound afterwards, so callers must bind again before their own queries.
GLint level_param(GLuint id, int level, GLenum what)
{
    GLint v = -1;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

// Reads a level back as RGBA bytes, whatever format the driver stores. The level must exist, since
// its size determines the buffer.
std::vector<unsigned char> texels(GLuint id, int level)
{
    int w = level_param(id, level, GL_TEXTURE_WIDTH);
    int h = level_param(id, level, GL_TEXTURE_HEIGHT);
    std::vector<unsigned char> px((size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, id);
    // Rows are packed without padding so that they fit w * h * 4 bytes. An alignment of 8 would
    // pad the 4-byte rows of a level 1 pixel wide and write past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
}

TEST_F(TextureGl, OddSizedPngWarnsAndBecomesPowersOfTwo)
{
    tex_test_png_solid(data("odd.png"), 300, 200);
    // The mark is taken before the load, so only messages printed from here on can match.
    int mark = message_ring.msg_ring_next;
    int before = tex_memory_bytes;
    GLuint id = tex_load("@odd.png");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(tex_test_said(mark, "Warning: Non power of 2 texture '@odd.png'"));
    // Both sides go up to the next power of two, even where the lower one is nearer: 300 becomes
    // 512 and 200 becomes 256.
    EXPECT_EQ(level_param(id, 0, GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(level_param(id, 0, GL_TEXTURE_HEIGHT), 256);
    EXPECT_EQ(level_param(id, 9, GL_TEXTURE_WIDTH), 1);  // the whole chain is there
    // From 512 x 256 down to 1 x 1 there are 174763 pixels, counted at 3 bytes each: 524289 bytes.
    EXPECT_EQ(tex_memory_bytes - before, (int)img_mip_chain_pixels(512, 256) * 3);
    std::vector<unsigned char> px = texels(id, 0);
    // The picture has a single colour, so rescaling must leave it unchanged.
    EXPECT_EQ(px[0], 40);
    EXPECT_EQ(px[1], 80);
    EXPECT_EQ(px[2], 120);
}

TEST_F(TextureGl, OneNameOneIdWhateverTheCaseOrDetailMark)
{
    tex_test_png_solid(data("paint/once.png"), 16, 16);
    GLuint id = tex_load("@paint/once.png");
    ASSERT_NE(id, 0u);
    std::filesystem::remove(data("paint/once.png"));  // a second read would fail
    EXPECT_EQ(tex_load("@paint/once.png"), id);
    EXPECT_EQ(tex_load("!@paint/once.png"), id);
    int mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load("@Paint/ONCE.png"), id);
    EXPECT_TRUE(tex_test_said(mark, "Warning: case mismatch on '@Paint/ONCE.png'"));
    // The entry keeps the spelling of its first load; the later lookups in other forms do not
    // rename it.
    EXPECT_STREQ(tex_name_of(id), "@paint/once.png");

    // Loaded with '!' first, the entry is stored under the plain name.
    tex_test_png_solid(data("paint/full.png"), 16, 16);
    GLuint full = tex_load("!@paint/full.png");
    EXPECT_STREQ(tex_name_of(full), "@paint/full.png");
    EXPECT_EQ(tex_load("@paint/full.png"), full);

    runtime_settings.verbose = 1;
    mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load("@paint/none.png"), 0u);
    EXPECT_TRUE(tex_test_said(mark, "Can't open texture \"@paint/none.png\""));
}

TEST_F(TextureGl, WrapModesAndDetailReduction)
{
    tex_test_png_solid(data("wrap/ground-repeat.png"), 512, 512);
    tex_test_png_solid(data("wrap/sign.png"), 256, 64);
    // Set before the loads, because the reduction shows in the size that is uploaded.
    runtime_settings.texture_detail = 2;
    GLuint ground = tex_load("@wrap/ground-repeat.png");
    GLuint sign = tex_load("@wrap/sign.png");
    // Detail 2 halves the ground texture twice, 512 to 256 to 128, while the sign keeps its full
    // width under the same setting.
    EXPECT_EQ(level_param(ground, 0, GL_TEXTURE_WIDTH), 128);
    EXPECT_EQ(level_param(sign, 0, GL_TEXTURE_WIDTH), 256);
    GLint s = 0, t = 0;
    glBindTexture(GL_TEXTURE_2D, ground);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
    EXPECT_EQ(s, GL_REPEAT);
    EXPECT_EQ(t, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, sign);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    EXPECT_EQ(s, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Relies on gtest running tests in the order they are defined. With white already cached, the self
// link below would resolve to it and return an id instead of 0.
TEST_F(TextureGl, LinksThatNeverEndFailInsteadOfRecursing)
{
    // The fallback itself a link to itself: every load would follow it
    // again. (Runs before any test that loads the fallback, which would
    // then be cached.)
    put("colors/white.png", "LINK @colors/white.png");
    // A self link goes to the white fallback, which in this test links to itself as well, so only
    // the depth limit ends the search.
    put("loop/start.png", "LINK @loop/start.png");
    int mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load("@loop/start.png"), 0u);
    EXPECT_TRUE(tex_test_said(mark, "too many links"));

    // A long chain of distinct names is cut at the same depth.
    for (int i = 0; i < TEX_MAX_LINK_DEPTH + 4; i++)
        put("chain/" + std::to_string(i) + ".png",
            "LINK @chain/" + std::to_string(i + 1) + ".png");
    // The chain does end in a real image, after TEX_MAX_LINK_DEPTH + 4 links. A result of 0
    // therefore comes from the depth limit, not from a missing file.
    tex_test_png_solid(data("chain/" + std::to_string(TEX_MAX_LINK_DEPTH + 4) + ".png"), 4, 4);
    EXPECT_EQ(tex_load("@chain/0.png"), 0u);
}

TEST_F(TextureGl, LinksLeadToTheirTargetAndSelfLinksToWhite)
{
    GLuint white = tex_load("@colors/white.png");
    ASSERT_NE(white, 0u);

    put("links/self.png", "LINK @links/self.png\n");
    EXPECT_EQ(tex_load("@links/self.png"), white);
    EXPECT_EQ(tex_load("@links/self.png"), white);

    tex_test_png_solid(data("links/real.png"), 8, 8);
    // Line breaks and spaces around the target name must not become part of it.
    put("links/alias.png", "LINK\n  @links/real.png  \n");
    GLuint real = tex_load("@links/alias.png");
    ASSERT_NE(real, 0u);
    EXPECT_NE(real, white);
    // The id is known by the name of the target, not of the link, so alias and target share one
    // texture.
    EXPECT_STREQ(tex_name_of(real), "@links/real.png");
    EXPECT_EQ(tex_load("@links/alias.png"), real);
    EXPECT_EQ(tex_load("@links/real.png"), real);

    // A missing target gives 0 now and white from then on.
    put("links/broken.png", "LINK @links/missing.png");
    EXPECT_EQ(tex_load("@links/broken.png"), 0u);
    EXPECT_EQ(tex_load("@links/broken.png"), white);

    // A chain of links through several files ends at the real texture.
    put("links/a.png", "LINK @links/b.png");
    put("links/b.png", "LINK @links/c.png");
    put("links/c.png", "LINK @links/real.png");
    EXPECT_EQ(tex_load("@links/a.png"), real);
}

TEST_F(TextureGl, AnimationShowsTheRightImageAtTheTicks)
{
    // The header gives 4 frames, 2 images and 32 time units per frame; the next line is the image
    // shown in each frame: red, blue, blue, red. The images follow as inline Q7 data.
    std::string text = "ANIM1\n4 2 32 1\n0 1 1 0\n" + tex_test_q7(2, 2, 255, 0, 0, 255) + "\n" +
                       tex_test_q7(2, 2, 0, 0, 255, 255);
    put("anim/flag.seq", text);
    GLuint id = tex_load("@anim/flag.seq");
    ASSERT_NE(id, 0u);
    tex_anim_start(id, 1000);
    struct Tick {
        int time;
        bool blue;
    } ticks[] = {{1000, false}, {1031, false}, {1032, true}, {1095, true},
                 {1096, false}, {1128, false}, {1160, true}};
    // Frame = (time - 1000) / 32, modulo 4. Time 1095 gives 2 (blue), 1096 gives 3 (red), 1128
    // wraps to 0 (red) and 1160 gives 1 (blue).
    for (const Tick &t : ticks) {
        tex_animate(t.time);
        for (int level = 0; level < 2; level++) {
            // Both levels of the 2 x 2 texture are read, since a change of level 0 alone would
            // leave the old picture at a distance.
            std::vector<unsigned char> px = texels(id, level);
            EXPECT_EQ(px[0], t.blue ? 0 : 255) << "tick " << t.time << " level " << level;
            EXPECT_EQ(px[2], t.blue ? 255 : 0) << "tick " << t.time << " level " << level;
        }
    }
    // Paused: the image stays.
    tex_anim_stop(id);
    // Time 1000 would select the red first frame, so blue shows that the stopped animation was
    // left alone.
    tex_animate(1000);
    EXPECT_EQ(texels(id, 0)[2], 255);

    // A damaged animation is refused and gives no texture.
    put("anim/zero.seq", "ANIM1 1 1 0 1 0\n" + tex_test_q7(2, 2, 1, 2, 3, 4));
    // The file above has a frame time of 0, which the loader must reject while reading the header.
    int mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load("@anim/zero.seq"), 0u);
    EXPECT_TRUE(tex_test_said(mark, "Bad .seq header"));
}

TEST_F(TextureGl, TrackChangeFreesOnlyWhatTheNewTrackDoesNotUse)
{
    for (const char *n : {"gen/menu.png", "gen/old.png", "gen/shared.png", "gen/new.png"})
        tex_test_png_solid(data(n), 32, 32);
    put("gen/old.seq", "ANIM1 1 1 8 1 0\n" + tex_test_q7(2, 2, 1, 2, 3, 4));
    int saved = tex_generation;
    // Generation 0 marks textures as permanent: the sweep skips them and reuse does not add to the
    // memory count.
    tex_generation = 0;
    GLuint menu = tex_load("@gen/menu.png");  // loaded at start-up: permanent

    tex_generation = saved + 1;  // the first track
    GLuint old = tex_load("@gen/old.png");
    GLuint shared = tex_load("@gen/shared.png");
    GLuint old_anim = tex_load("@gen/old.seq");
    ASSERT_TRUE(menu && old && shared && old_anim);
    // A 32 x 32 chain has 1365 pixels, so 4095 bytes.
    int shared_bytes = (int)img_mip_chain_pixels(32, 32) * 3;

    // The next track: memory counted afresh, then the loads, then the sweep.
    tex_memory_bytes = 0;
    // The generation must advance before the loads: a cache hit stamps the texture with the
    // current one, and that stamp is what saves it from the sweep.
    tex_generation = saved + 2;
    EXPECT_EQ(tex_load("@gen/shared.png"), shared);
    EXPECT_EQ(tex_memory_bytes, shared_bytes);  // a reused texture counts again
    EXPECT_EQ(tex_load("@gen/menu.png"), menu);
    EXPECT_EQ(tex_memory_bytes, shared_bytes);  // permanent ones are not counted
    GLuint fresh = tex_load("@gen/new.png");
    runtime_settings.verbose = 1;
    // Must run after the new track's loads. Run earlier, it would free the shared texture, which
    // would still carry the previous generation.
    tex_collect_garbage();
    runtime_settings.verbose = 0;

    EXPECT_EQ(tex_name_of(old), nullptr);
    EXPECT_FALSE(glIsTexture(old));
    EXPECT_EQ(tex_name_of(old_anim), nullptr);
    EXPECT_FALSE(glIsTexture(old_anim));
    EXPECT_STREQ(tex_name_of(shared), "@gen/shared.png");
    EXPECT_TRUE(glIsTexture(shared));
    EXPECT_STREQ(tex_name_of(menu), "@gen/menu.png");
    EXPECT_STREQ(tex_name_of(fresh), "@gen/new.png");
    tex_animate(5000);  // the freed animation is gone from the list

    // Loaded again, the old one is a new texture.
    GLuint back = tex_load("@gen/old.png");
    // Not compared with the old id, because GL may hand out a deleted texture name again.
    EXPECT_NE(back, 0u);
    EXPECT_STREQ(tex_name_of(back), "@gen/old.png");
}

TEST_F(TextureGl, CompressionIsCountedWhetherOrNotTheDriverCompresses)
{
    tex_test_png_solid(data("pack/a.png"), 64, 64);
    runtime_settings.texture_compress = 2;
    int before = tex_memory_bytes;
    GLuint id = tex_load("@pack/a.png");
    ASSERT_NE(id, 0u);
    int counted = tex_memory_bytes - before;
    EXPECT_GT(counted, 0);
    // Asks the driver what it really did, as it may decline to compress. The uncompressed chain is
    // 5461 pixels, or 16383 bytes, and is the upper limit either way.
    if (level_param(id, 0, GL_TEXTURE_COMPRESSED_ARB))
        EXPECT_LE(counted, (int)img_mip_chain_pixels(64, 64) * 3);
    else
        EXPECT_EQ(counted, (int)img_mip_chain_pixels(64, 64) * 3);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Digits of one opaque column 2 pixels high, grey (100) over black: "42"
// covers the 2 x 2 pixels at the label's centre.
void paint_grey_over_black(unsigned char *pixels, int width, int height)
{
    for (int k = 0; k < width * height; k++) {
        unsigned char *p = pixels + (size_t)k * 4;
        // The first row in memory is grey and all later ones black; both are opaque.
        p[0] = p[1] = p[2] = k < width ? 100 : 0;
        p[3] = 255;
    }
}

TEST_F(TextureGl, LabelsColourDigitsAndClearTheBorderOfEveryLevel)
{
    const unsigned char fg[3] = {255, 0, 0};
    const unsigned char bg[3] = {0, 0, 255};
    GLuint id;
    {
        // The fake font exists only within this block, so the finished label has to stand without
        // it.
        FakeDigitFont font(1, 2, paint_grey_over_black);
        id = tex_create_text_label("42", 16, 16, fg, bg);
    }
    ASSERT_NE(id, 0u);
    std::vector<unsigned char> px = texels(id, 0);
    auto at = [&](int x, int y) { return &px[((size_t)y * 16 + x) * 4]; };
    // Black glyph parts take the background colour, keeping their alpha,
    // and grey ones the blend of the two colours.
    EXPECT_EQ(at(8, 8)[0], 0);
    EXPECT_EQ(at(8, 8)[2], 255);
    EXPECT_EQ(at(8, 8)[3], 255);
    // A glyph value v mixes v/255 of the foreground with the rest of the background. Grey 100
    // gives red 100 and blue 255 - 100 = 155; black gives pure background.
    EXPECT_EQ(at(7, 7)[0], 100);
    EXPECT_EQ(at(7, 7)[2], 155);
    EXPECT_EQ(at(7, 7)[3], 255);
    // The white paper takes the foreground colour and stays transparent.
    EXPECT_EQ(at(3, 3)[0], 255);
    EXPECT_EQ(at(3, 3)[2], 0);
    EXPECT_EQ(at(3, 3)[3], 0);
    // The frame is transparent white on every level down to 1 x 1.
    for (int level = 0; level <= 4; level++) {
        // Texel 0 is a corner, so it lies in the frame at each size, and at level 4 it is the
        // whole 1 x 1 image.
        std::vector<unsigned char> l = texels(id, level);
        EXPECT_EQ(l[0], 255) << level;
        EXPECT_EQ(l[1], 255) << level;
        EXPECT_EQ(l[3], 0) << level;
    }
}

}  // namespace
