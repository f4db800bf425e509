/*
 * Feeds fixed strings to the probe's version parser and its extension search, so no GL context is
 * needed. Each test walks a table of inputs and expected results, and a failure prints the input
 * that caused it. Null and empty inputs must give a plain zero result.
 */
#include <gtest/gtest.h>

#include "core/gl_probe.h"

TEST(GlProbe, VersionParse)
{
    // The last field is the expected return value, the count of numbers read: "3" gives 1 and a
    // minor of 0, "2.1.2" gives 2 because the third number is ignored. Text that does not start
    // with a number gives 0.
    struct Case {
        const char *text;
        int major, minor, read;
    };
    const Case cases[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5, 2},
        {"3.1 Mesa 22.3.6", 3, 1, 2},
        {"1.5.0 NVIDIA 96.43.23", 1, 5, 2},
        {"2.1.2 ATI 8.582", 2, 1, 2},
        {"4.10", 4, 10, 2},
        {"3", 3, 0, 1},
        {"NULL", 0, 0, 0},
        {"", 0, 0, 0},
        {"OpenGL ES 3.2 Mesa 22.3.6", 0, 0, 0},
        {nullptr, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting at -1 shows that both outputs are written even when nothing parses, since the
        // table expects 0 there.
        int major = -1, minor = -1;
        int read = gfx_parse_version(c.text, &major, &minor);
        EXPECT_EQ(read, c.read) << (c.text ? c.text : "(null)");
        EXPECT_EQ(major, c.major) << (c.text ? c.text : "(null)");
        EXPECT_EQ(minor, c.minor) << (c.text ? c.text : "(null)");
    }
}

TEST(GlProbe, ExtensionMatchesWholeWordsOnly)
{
    struct Case {
        const char *list;
        int found;
    };
    const char *name = "GL_ARB_multitexture";
    // A match must be bounded by a space or an end of the list; a comma does not count.
    const Case cases[] = {
        {"GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture GL_EXT_abgr", 1},
        {"GL_EXT_abgr GL_ARB_multitexture", 1},
        {"GL_EXT_abgr GL_ARB_multitexture GL_EXT_bgra", 1},
        {"GL_EXT_abgr GL_ARB_multitexture ", 1},
        // Only as the start or the end of a longer name.
        {"GL_ARB_multitexture_extra GL_EXT_abgr", 0},
        {"GL_ARB_multitexturing", 0},
        {"XGL_ARB_multitexture", 0},
        {"GL_EXT_abgr,GL_ARB_multitexture", 0},
        // A partial match first must not hide a whole one later.
        {"GL_ARB_multitexture2 GL_ARB_multitexture", 1},
        {"GL_ARB_multi", 0},
        {"", 0},
        {"NULL", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gfx_has_extension(c.list, name), c.found) << '"' << c.list << '"';
    EXPECT_EQ(gfx_has_extension(nullptr, name), 0);
    // An empty name is a substring of any list, so a bare strstr would report it as found.
    EXPECT_EQ(gfx_has_extension("GL_EXT_abgr", ""), 0);
}
