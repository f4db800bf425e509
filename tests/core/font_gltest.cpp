// Text drawn on a real GL context with the generated font, read back: ink
// where the glyph's dots are, palette colours from escapes, the shadow,
// and number-plate digits painted through the texture manager.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/texture.h"
#include "support/gl_harness.h"

namespace {

// The text origin and size: 24 pixels a line, so the font's texels land
// one on one on the pixels.
const int ORIGIN_X = 100, ORIGIN_Y = 200, LINE = 24;

class FontGl : public testing::Test {
protected:
    bool framed = false;

    void SetUp() override
    {
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        framed = true;
        static bool ready;
        if (!ready) {
            gfx_init_extensions();
            fs_reset();
            font_init();
            ready = true;
        }
        ASSERT_NE(font_main.texture, 0u);
        EXPECT_EQ(font_main.pixels, nullptr);  // freed once uploaded
        while (glGetError() != GL_NO_ERROR) {
        }
        glViewport(0, 0, GL_HARNESS_WIDTH, GL_HARNESS_HEIGHT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, GL_HARNESS_WIDTH, 0, GL_HARNESS_HEIGHT, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
    }
    void TearDown() override
    {
        if (framed) {
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            gl_harness_end_frame();
        }
    }
    void clear(float r, float g, float b)
    {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void at_origin()
    {
        glLoadIdentity();
        glTranslatef(ORIGIN_X, ORIGIN_Y, 0);
        glScalef(LINE, LINE, 1);
    }
    // The window pixel in the middle of dot (col, row) of the first glyph
    // (dots of 2 x 2 pixels after the cell's marker column and 3 rows of
    // top padding).
    static int dot_x(int col) { return ORIGIN_X + 1 + 2 * col; }
    static int dot_y(int row) { return ORIGIN_Y + LINE - 1 - (3 + 2 * row); }
    std::vector<unsigned char> pixel(int x, int y) { return gl_harness_read_rgba(x, y, 1, 1); }
    std::vector<unsigned char> region()
    {
        return gl_harness_read_rgba(ORIGIN_X - 4, ORIGIN_Y - 4, 200, LINE * 2 + 8);
    }
};

TEST_F(FontGl, GlyphDotsAreInked)
{
    clear(0, 0, 0);
    at_origin();
    font_draw_text_white("H");
    // H: columns 0 and 4 all the way down, the bar on row 3.
    struct Dot {
        int col, row;
        bool ink;
    };
    const Dot dots[] = {
        {0, 0, true}, {0, 6, true}, {4, 2, true}, {2, 3, true}, {1, 3, true},
        {1, 0, false}, {2, 1, false}, {2, 5, false}, {3, 6, false},
    };
    for (const Dot &d : dots) {
        std::vector<unsigned char> p = pixel(dot_x(d.col), dot_y(d.row));
        if (d.ink)
            EXPECT_EQ(p, (std::vector<unsigned char>{255, 255, 255, 255}))
                << d.col << "," << d.row;
        else
            EXPECT_EQ(p[0], 0) << d.col << "," << d.row;
    }
    // Nothing right of the glyph's cell or above and below the line.
    EXPECT_EQ(pixel(ORIGIN_X + 20, dot_y(3))[0], 0);
    EXPECT_EQ(pixel(dot_x(0), ORIGIN_Y + LINE + 2)[0], 0);
    EXPECT_EQ(pixel(dot_x(0), ORIGIN_Y - 2)[0], 0);

    // Leading spaces are neither drawn nor move the text.
    std::vector<unsigned char> plain = region();
    clear(0, 0, 0);
    at_origin();
    font_draw_text_white("   H");
    EXPECT_EQ(region(), plain);
}

TEST_F(FontGl, EscapesColourTheGlyphs)
{
    clear(0, 0, 0);
    at_origin();
    // Red 'H', then 'H' in the given colour after the reset.
    font_draw_text_rgba(0, 0, 1, 1, "\x1b[31mH\x1b[0mH");
    std::vector<unsigned char> red = pixel(dot_x(0), dot_y(0));
    EXPECT_NEAR(red[0], 191, 1);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 0);
    int second = ORIGIN_X + LINE * 13 / 24 + 1;  // the next cell, its first dot
    std::vector<unsigned char> blue = pixel(second, dot_y(0));
    EXPECT_EQ(blue[0], 0);
    EXPECT_EQ(blue[2], 255);

    // Bright green from the parameters 1 and 32; a second line one text
    // height lower.
    clear(0, 0, 0);
    at_origin();
    font_draw_text_rgba(1, 1, 1, 1, "\x1b[1;32m\nH");
    std::vector<unsigned char> green = pixel(dot_x(0), dot_y(0) - LINE);
    EXPECT_EQ(green, (std::vector<unsigned char>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(dot_x(0), dot_y(0))[1], 0);
}

TEST_F(FontGl, ShadowFallsDownRight)
{
    clear(0, 0, 1);
    at_origin();
    font_draw_text_shadow_rgba(1, 1, 1, 1, "\x1b[31mH");
    // The text itself is red ...
    std::vector<unsigned char> ink = pixel(dot_x(0), dot_y(2));
    EXPECT_NEAR(ink[0], 191, 1);
    EXPECT_EQ(ink[2], 0);
    // ... and its shadow, 1.5 pixels to the right and down, stays black at
    // half alpha over the blue: the escape does not colour it.
    std::vector<unsigned char> shade = pixel(dot_x(4) + 2, dot_y(2));
    EXPECT_EQ(shade[0], 0);
    EXPECT_NEAR(shade[2], 128, 2);
    // Away from the text the background is untouched.
    EXPECT_EQ(pixel(ORIGIN_X + 40, dot_y(2))[2], 255);
}

TEST_F(FontGl, NumberPlatesGetDigits)
{
    // A 7 of the generated digits is one opaque cell of 40 x 100 pixels,
    // centred: its black takes the background colour (the plate) and its
    // white strokes the foreground colour (the digit), with the blends of
    // the two along the strokes' edges; the rest of the label is clear.
    const unsigned char fg[3] = {200, 0, 0}, bg[3] = {0, 0, 200};
    GLuint id = tex_create_text_label("7", 128, 128, fg, bg);
    ASSERT_NE(id, 0u);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<unsigned char> px(128 * 128 * 4), level3(16 * 16 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glGetTexImage(GL_TEXTURE_2D, 3, GL_RGBA, GL_UNSIGNED_BYTE, level3.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &id);
    int digit = 0, plate = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const unsigned char *p = &px[((size_t)y * 128 + x) * 4];
            if (x < 44 || x >= 84 || y < 15 || y >= 114) {
                ASSERT_EQ(p[3], 0) << x << ", " << y;
                continue;
            }
            ASSERT_EQ(p[3], 255) << x << ", " << y;
            ASSERT_EQ(p[0] + p[2], 200) << x << ", " << y;
            ASSERT_EQ(p[1], 0);
            digit += p[0] == 200;
            plate += p[2] == 200;
        }
    EXPECT_GT(digit, 600);
    EXPECT_GT(plate, digit);
    // Eight times smaller the digit still lies on an opaque plate: every
    // texel of the level that lies inside the cell keeps its alpha.
    for (int y = 2; y < 14; y++)
        for (int x = 6; x < 10; x++)
            EXPECT_EQ(level3[((size_t)y * 16 + x) * 4 + 3], 255) << x << ", " << y;
}

}  // namespace
