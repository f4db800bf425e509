// The seven programs on the real driver (Mesa under Xvfb): they build, the
// slots and samplers are as the drawing code expects, and the lit and
// skinned paths draw what the fixed-function pipeline would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/gl_probe.h"
#include "core/shader.h"
#include "platform/qwil_base.h"
#include "support/gl_harness.h"
#include "support/test_support.h"

// Each test runs inside one harness frame with freshly built programs: SetUp opens the frame,
// loads the entry points and calls shader_init, and TearDown returns to the fixed pipeline before
// closing the frame. The drawing tests follow one path: lit_scene sets the state, quad draws
// through whichever slot is current, and pixel reads the result back for comparison. The other
// tests ask the driver about the handles held in shader_slots. Since shader_set_bones acts on the
// current slot, shader_use has to come before it.
class ShaderLive : public testing::Test {
protected:
    std::string log_path;
    const QwilFrame *frame = nullptr;
    void SetUp() override
    {
        log_path = test_temp_dir("shader") + "/log.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        qwil_log_reset();
        // Entry points can be fetched and programs built only while a GL context is current, so
        // the frame comes first. If shader_init fails, the assertion prints the log, where the
        // compile or link message is written.
        frame = gl_harness_begin_frame();
        ASSERT_NE(frame, nullptr);
        gfx_init_extensions();
        ASSERT_EQ(shader_init(), 1) << test_read_file(log_path);
    }
    void TearDown() override
    {
        // The program is unbound while the frame's context can still take the call.
        shader_use(SHADER_FIXED);
        gl_harness_end_frame();
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
    }

    GLint uniform_int(int slot, const char *name)
    {
        GLhandleARB p = shader_slots.program[slot];
        GLint loc = gl_procs.glGetUniformLocationARB(p, name);
        // A missing uniform is reported without ending the test. The result then stays at -1,
        // which equals no texture unit, so the caller's comparison fails as well.
        EXPECT_NE(loc, -1) << name << " in slot " << slot;
        GLint v = -1;
        gl_procs.glGetUniformivARB(p, loc, &v);
        return v;
    }

    // A white texture on unit 0, light 0 shining along the view axis, no
    // fog, identity matrices.
    void lit_scene()
    {
        glViewport(0, 0, frame->width, frame->height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        bind_texture(0, 255, 255, 255);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // The fourth component of pos is 0, which makes the light directional. GL transforms a
        // light position by the modelview matrix in force at the call, so the identity must be
        // loaded before this. With amb at zero, the only ambient light is GL's default scene
        // ambient of 0.2.
        const float pos[4] = {0, 0, 1, 0}, dif[4] = {0.5f, 0.5f, 0.5f, 1}, amb[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, pos);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, dif);
        glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
        // A fragment program replaces the fixed fog stage whatever GL_FOG is set to, so fog is
        // neutralised through the density: with 0, the exponential factor is 1.
        glFogf(GL_FOG_DENSITY, 0.0f);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // A 1 x 1 texture of one colour on the given unit.
    void bind_texture(int unit, unsigned char r, unsigned char g, unsigned char b)
    {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        textures.push_back(tex);
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glBindTexture(GL_TEXTURE_2D, tex);
        const unsigned char px[4] = {r, g, b, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        // The default minifying filter wants mipmaps, and with just level 0 loaded the texture
        // would be incomplete and not sample as its colour.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // glEnable(GL_TEXTURE_2D) and plain glBindTexture act on the active unit, so unit 0 is
        // made active again after each bind.
        gl_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    std::vector<GLuint> textures;

    // A quad in clip space facing the viewer, tangent along +x.
    void quad(float x0, float y0, float x1, float y1)
    {
        glBegin(GL_QUADS);
        // Normal and tangent are current state in GL: set once here, they hold for all four
        // vertices. Attributes a caller set beforehand on units 2 and 3 hold in the same way.
        glNormal3f(0, 0, 1);
        gl_procs.glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1, 0, 0);
        glTexCoord2f(0, 0);
        glVertex3f(x0, y0, 0);
        glTexCoord2f(1, 0);
        glVertex3f(x1, y0, 0);
        glTexCoord2f(1, 1);
        glVertex3f(x1, y1, 0);
        glTexCoord2f(0, 1);
        glVertex3f(x0, y1, 0);
        glEnd();
    }

    // Maps clip coordinates, -1 to 1, to a window pixel and drops alpha. On a frame 640 wide, x =
    // 0.5 gives 1.5 x 0.5 x 640 = 480. An x or y of exactly 1 would land one pixel past the edge.
    std::vector<unsigned char> pixel(float x, float y)
    {
        int px = (int)((x + 1) * 0.5f * (float)frame->width);
        int py = (int)((y + 1) * 0.5f * (float)frame->height);
        std::vector<unsigned char> p = gl_harness_read_rgba(px, py, 1, 1);
        p.resize(3);
        return p;
    }
};

// The size check guards the indexing below. Being an ASSERT in a helper, it leaves this function
// alone and the calling test goes on.
static void expect_near(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b,
                        int tolerance, const char *what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_NEAR(a[i], b[i], tolerance) << what << " channel " << i;
}

TEST_F(ShaderLive, AllSevenProgramsLink)
{
    EXPECT_EQ(shader_slots.program[SHADER_FIXED], 0u);
    for (int slot = 1; slot < SHADER_SLOT_COUNT; slot++) {
        GLhandleARB p = shader_slots.program[slot];
        ASSERT_NE(p, 0u) << slot;
        GLint linked = 0;
        gl_procs.glGetObjectParameterivARB(p, GL_OBJECT_LINK_STATUS_ARB, &linked);
        EXPECT_EQ(linked, 1) << slot;
        // Two attached objects are the vertex and the fragment shader, which stay attached after
        // linking.
        GLint attached = 0;
        gl_procs.glGetObjectParameterivARB(p, GL_OBJECT_ATTACHED_OBJECTS_ARB, &attached);
        EXPECT_EQ(attached, 2) << slot;
    }
    EXPECT_EQ(shader_slots.current, SHADER_FIXED);
    EXPECT_EQ(gl_procs.glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ShaderLive, SamplersAndUniforms)
{
    struct Sampler {
        int slot;
        const char *name;
        int unit;
    };
    const Sampler samplers[] = {
        {SHADER_LIT, "tex", 0},           {SHADER_ENV, "tex", 0},
        {SHADER_NORM_LIT, "nmap", 1},     {SHADER_NORM_ENV, "nmap", 1},
        {SHADER_NORM_SPEC_LIT, "nmap", 1}, {SHADER_NORM_SPEC_LIT, "smap", 2},
        {SHADER_TERRAIN_NORMALS, "tex", 0}, {SHADER_TERRAIN_NORMALS, "base", 1},
        {SHADER_TERRAIN, "tex", 0},       {SHADER_TERRAIN, "nmap", 1},
        {SHADER_TERRAIN, "smap", 2},
    };
    for (const Sampler &s : samplers)
        EXPECT_EQ(uniform_int(s.slot, s.name), s.unit) << s.name << " in slot " << s.slot;

    // Every program that draws models takes bones; the env programs take
    // the environment matrix.
    const int boned[] = {SHADER_LIT, SHADER_ENV, SHADER_NORM_LIT, SHADER_NORM_ENV,
                         SHADER_NORM_SPEC_LIT};
    // The linker drops uniforms a program does not use, and those report -1, so this also shows
    // that the bones are really used.
    for (int slot : boned)
        for (const char *name : {"nbones", "bone_c", "bone_t", "bone_r"})
            EXPECT_NE(gl_procs.glGetUniformLocationARB(shader_slots.program[slot], name), -1)
                << name << " in slot " << slot;
    for (int slot : {SHADER_ENV, SHADER_NORM_ENV})
        EXPECT_NE(gl_procs.glGetUniformLocationARB(shader_slots.program[slot], "envmat"), -1);
}

TEST_F(ShaderLive, UseCountsChangesAndBindsThePrograms)
{
    gl_caps.gfx_shader_changes = 0;
    shader_use(SHADER_NORM_ENV);
    EXPECT_EQ(gl_procs.glGetHandleARB(GL_PROGRAM_OBJECT_ARB), shader_slots.program[SHADER_NORM_ENV]);
    // A repeated slot and the two numbers outside 0 to 7 change nothing, so the count stays at 1.
    shader_use(SHADER_NORM_ENV);
    shader_use(8);
    shader_use(-1);
    EXPECT_EQ(gl_caps.gfx_shader_changes, 1);
    EXPECT_EQ(shader_slots.current, SHADER_NORM_ENV);
    shader_use(SHADER_TERRAIN);
    shader_use(SHADER_FIXED);
    EXPECT_EQ(gl_caps.gfx_shader_changes, 3);
    EXPECT_EQ(gl_procs.glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);

    // The environment matrix visits both env programs and ends on slot 0.
    const float m[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    shader_set_envmat(m);
    EXPECT_EQ(shader_slots.current, SHADER_FIXED);
    EXPECT_EQ(gl_caps.gfx_shader_changes, 6);  // 0 -> 2 -> 4 -> 0
    float got[9] = {};
    GLhandleARB env = shader_slots.program[SHADER_ENV];
    gl_procs.glGetUniformfvARB(env, gl_procs.glGetUniformLocationARB(env, "envmat"), got);
    // Read back by columns: the matrix given by rows arrives unchanged.
    const float columns[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(got[i], columns[i]) << i;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ShaderLive, LitMatchesFixedFunction)
{
    lit_scene();
    // The fixed pipeline fills the left half, SHADER_LIT the right half, and SHADER_NORM_LIT later
    // covers the top quarter of both. The samples at y = 0 therefore miss the last quad and the
    // one at y = 0.75 hits it.
    quad(-1, -1, 0, 1);
    shader_use(SHADER_LIT);
    shader_set_bones(0, nullptr, nullptr, nullptr);
    quad(0, -1, 1, 1);
    // The flat normal map (0.5, 0.5, 1) on unit 1 leaves the normal alone.
    bind_texture(1, 128, 128, 255);
    shader_use(SHADER_NORM_LIT);
    shader_set_bones(0, nullptr, nullptr, nullptr);
    quad(-1, 0.5f, 1, 1);
    shader_use(SHADER_FIXED);

    std::vector<unsigned char> fixed = pixel(-0.5f, 0);
    EXPECT_NEAR(fixed[0], 112, 2);  // 0.2 x 0.2 ambient + 0.8 x 0.5 diffuse
    expect_near(pixel(0.5f, 0), fixed, 1, "lit");
    expect_near(pixel(0.5f, 0.75f), fixed, 2, "norm_lit");
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDeleteTextures((GLsizei)textures.size(), textures.data());
}

TEST_F(ShaderLive, BonesMoveTheVertices)
{
    lit_scene();
    shader_use(SHADER_LIT);
    // Bone 1 carries the quad 1.5 to the right; bone 0 would throw it far
    // off screen. Twelve bones are offered: the first ten are taken.
    float c[3 * 12] = {}, t[3 * 12] = {}, r[9 * 12] = {};
    // Translations are three floats a bone, so t[0] is bone 0's x and t[3] is bone 1's. Rotations
    // are nine, with the identity's ones at offsets 0, 4 and 8.
    t[0] = 9;
    t[3] = 1.5f;
    for (int b = 0; b < 12; b++)
        r[9 * b] = r[9 * b + 4] = r[9 * b + 8] = 1;
    shader_set_bones(12, c, t, r);
    GLhandleARB p = shader_slots.program[SHADER_LIT];
    GLint n = -1;
    gl_procs.glGetUniformivARB(p, gl_procs.glGetUniformLocationARB(p, "nbones"), &n);
    EXPECT_EQ(n, MAX_BONE);

    gl_procs.glMultiTexCoord4fARB(GL_TEXTURE2_ARB, 1, 0, 0, 0);  // weights
    gl_procs.glMultiTexCoord4fARB(GL_TEXTURE3_ARB, 1, 0, 0, 0);  // bone numbers
    quad(-1, -1, -0.5f, 1);
    // The bone count is stored in the program, so it is cleared while SHADER_LIT is still current;
    // slot 0 takes no bones.
    shader_set_bones(0, nullptr, nullptr, nullptr);
    shader_use(SHADER_FIXED);

    // The quad spans x from -1 to -0.5 and moves to 0.5 to 1. Its old place must show the clear
    // colour and its new place the usual lit grey.
    EXPECT_EQ(pixel(-0.75f, 0), (std::vector<unsigned char>{0, 0, 0}));
    EXPECT_NEAR(pixel(0.75f, 0)[0], 112, 2);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDeleteTextures((GLsizei)textures.size(), textures.data());
}
