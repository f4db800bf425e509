// The capability probe against the real driver (Mesa under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/gl_probe.h"
#include "platform/qwil_base.h"
#include "support/gl_harness.h"
#include "support/test_support.h"

// Each test gets a new frame and a new run of the probe, so the globals it compares were filled in
// against the context that is current while the test body runs.
class GlProbeLive : public testing::Test {
protected:
    std::string log_path;
    void SetUp() override
    {
        log_path = test_temp_dir("glprobe") + "/log.txt";
        // Set before the probe runs, so that what it logs lands in the file that
        // TextureUnitsReadAndLogged reads back.
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        qwil_log_reset();
        // A failed ASSERT leaves SetUp at once: the probe does not run without a context, and the
        // test body is skipped, though TearDown still runs.
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        gfx_init_extensions();
    }
    void TearDown() override
    {
        gl_harness_end_frame();
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
    }
};

TEST_F(GlProbeLive, StringsVersionAndFlags)
{
    EXPECT_STREQ(gl_caps.version, (const char *)glGetString(GL_VERSION));
    EXPECT_STREQ(gl_caps.vendor, (const char *)glGetString(GL_VENDOR));
    EXPECT_STREQ(gl_caps.renderer, (const char *)glGetString(GL_RENDERER));
    // One string with all extensions exists only in a compatibility context; a core profile
    // answers null and sets GL_INVALID_ENUM.
    EXPECT_STREQ(gl_caps.extensions, (const char *)glGetString(GL_EXTENSIONS));
    EXPECT_NE(std::string(gl_caps.version).find("Mesa"), std::string::npos) << gl_caps.version;

    // The version the context reports through the numeric queries.
    GLint major = 0, minor = 0;
    // These two queries need GL 3.0 or later; an older context would set an error and leave the
    // zeros.
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_EQ(gl_caps.version_major, major) << gl_caps.version;
    EXPECT_EQ(gl_caps.version_minor, minor) << gl_caps.version;

    EXPECT_EQ(gl_caps.arb_multitexture, 1);
    EXPECT_EQ(gl_caps.arb_vertex_shader, 1);
    EXPECT_EQ(gl_caps.arb_fragment_shader, 1);
    EXPECT_EQ(gl_caps.sgis_generate_mipmap, 1);
    EXPECT_EQ(gl_caps.ext_framebuffer_object, 1);
}

TEST_F(GlProbeLive, TextureUnitsReadAndLogged)
{
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    // The lower bound keeps the next check from passing on two zeros, as when the query fails.
    EXPECT_GE(gl_texture_units, 4);
    EXPECT_EQ(gl_texture_units, units);
    std::string log = test_read_file(log_path);
    // The leading "] " pins the start of the number: with 8 units, a line ending in "] 18 texture
    // units" does not match.
    EXPECT_NE(log.find("] " + std::to_string(units) + " texture units\n"), std::string::npos)
        << log;
}

TEST_F(GlProbeLive, EntryPointsWork)
{
    // Multitexture: switch the active unit and read it back.
    ASSERT_NE(gl_procs.glActiveTextureARB, nullptr);
    // Unit 1, because unit 0 is the default and would read back even if the call did nothing.
    gl_procs.glActiveTextureARB(GL_TEXTURE1_ARB);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE1_ARB);
    // Back to unit 0, since the texture calls below act on the active unit.
    gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);

    // Framebuffer object: a texture attachment makes it complete, and the
    // mipmap generator fills the levels.
    ASSERT_NE(gl_procs.glGenFramebuffersEXT, nullptr);
    ASSERT_NE(gl_procs.glGenerateMipmapEXT, nullptr);
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_procs.glGenFramebuffersEXT(1, &fbo);
    gl_procs.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    gl_procs.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                       tex, 0);
    EXPECT_EQ(gl_procs.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT),
              (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
    gl_procs.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    gl_procs.glDeleteFramebuffersEXT(1, &fbo);
    // Works on the texture still bound to GL_TEXTURE_2D; deleting the framebuffer leaves it alone.
    gl_procs.glGenerateMipmapEXT(GL_TEXTURE_2D);
    GLint w = 0;
    // The widths run 16, 8, 4, 2, 1, so level 4 is the last; had no levels been generated, its
    // width would be 0.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 4, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 1);
    glDeleteTextures(1, &tex);

    EXPECT_NE(gl_procs.glCreateProgramObjectARB, nullptr);
    EXPECT_NE(gl_procs.glVertexAttrib4fARB, nullptr);
    EXPECT_NE(gl_procs.glGetAttribLocationARB, nullptr);
    // GL keeps an error until it is read, so this one check covers the calls above.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
