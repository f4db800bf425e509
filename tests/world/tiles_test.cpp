/*
 * Feeds short hand-written texts to the two tile file readers and names to the transition parser,
 * then checks the Terrain arrays, tile names and warnings that come out. A TileFile does the whole
 * run in its constructor: it writes the text to a temporary folder, picks CPU composition, empties
 * the message ring and calls the reader, so the test bodies just look at results. The Terrain
 * belongs to the TileFile, but the message ring and the names behind terrain_tile_name are global,
 * so they describe the latest read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/msg.h"
#include "core/stream.h"
#include "support/test_support.h"
#include "world/terrain.h"
#include "world/tiles.h"

namespace {

// Reads the text as a "tileinfo" (or "texturelist") into a fresh record
// with CPU composition (no GL textures are made).
struct TileFile {
    std::unique_ptr<Terrain> t{new Terrain()};

    TileFile(const std::string &text, bool texturelist = false)
    {
        std::string dir = test_temp_dir("tiles");
        std::string path = dir + "/" + (texturelist ? "texturelist" : "tileinfo");
        test_write_file(path, text);
        // Set before the reader runs, because texture lines are handled during the read and the
        // method decides whether they need OpenGL.
        t->render_method = TERRAIN_RENDER_TEXSUBIMAGE;
        // Emptied right before the read, so that messages() returns what this read reported and
        // nothing older.
        msg_clear();
        Stream *s = fs_open(path.c_str(), "rb");
        EXPECT_NE(s, nullptr);
        // A constructor cannot use the ASSERT macros, so a null stream is recorded with EXPECT and
        // the constructor is left by hand.
        if (!s)
            return;
        EXPECT_EQ(texturelist ? terrain_read_texturelist(t.get(), s)
                              : terrain_read_tileinfo(t.get(), s),
                  1);
        fs_close(s);
    }
};

// Every line the message ring got, in order.
std::string messages()
{
    std::string out;
    // Walks from slot 0 up to the next free slot, which is the full history as long as the ring
    // has not wrapped since msg_clear().
    for (int k = 0; k < message_ring.msg_ring_next; k++) {
        out += message_ring.msg_ring[k];
        // Gives a message without a line end one, so that neighbouring messages cannot run
        // together in the compared string.
        if (out.empty() || out.back() != '\n')
            out += '\n';
    }
    return out;
}

}  // namespace

TEST(TileInfo, PointsAreSortedAndRaisedAndDefaultsFillTheRest)
{
    // An addtile closes the kind described by the lines above it. This text gives kind 0 three
    // friction and two roll points in falling speed order or unsorted, kind 1 two friction points,
    // and kind 2 nothing.
    TileFile f("friction 0.5 40\n"
               "friction 0.9 10\n"
               "friction 0.7 20\n"
               "roll_resist 3 4 30\n"
               "roll_resist 1 2 5\n"
               "addtile\n"
               "\t friction 0.8 20\r\n"
               "friction -1 0\n"
               "addtile\n"
               "addtile\n");
    Terrain *t = f.t.get();
    ASSERT_EQ(t->tile_count, 3);
    const float speeds[3] = {10, 20, 40}, mus[3] = {0.9f, 0.7f, 0.5f};
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(t->friction_speed[0][k], speeds[k]);
        EXPECT_FLOAT_EQ(t->friction_mu[0][k], mus[k]);
    }
    EXPECT_FLOAT_EQ(t->friction_speed[0][3], 0.0f);  // ends the list
    EXPECT_FLOAT_EQ(t->friction_mu[0][3], 1.0f);
    EXPECT_FLOAT_EQ(t->roll_speed[0][0], 5.0f);
    EXPECT_FLOAT_EQ(t->roll_resist[0][0][0], 1.0f);
    EXPECT_FLOAT_EQ(t->roll_resist[0][1][1], 4.0f);
    EXPECT_FLOAT_EQ(t->roll_resist[0][2][0], 5.0f);  // default (5, 15)
    // Kind 1: one point (0.8, 20), then (0, 2^-20) sorted before it.
    EXPECT_FLOAT_EQ(t->friction_mu[1][0], 0.0f);
    // Speed 0 marks the end of a list, so a given speed of 0 is stored as a tiny positive one;
    // otherwise the list would end before its first point. The mu of -1 was raised to 0 as well.
    EXPECT_FLOAT_EQ(t->friction_speed[1][0], 1.0f / 1048576.0f);
    EXPECT_FLOAT_EQ(t->friction_mu[1][1], 0.8f);
    EXPECT_FLOAT_EQ(t->friction_speed[1][1], 20.0f);
    // Kind 2: nothing given: mu 1 with speeds (1, 0, ...).
    EXPECT_FLOAT_EQ(t->friction_mu[2][0], 1.0f);
    EXPECT_FLOAT_EQ(t->friction_speed[2][0], 1.0f);
    EXPECT_FLOAT_EQ(t->friction_speed[2][1], 0.0f);
    EXPECT_FLOAT_EQ(t->roll_resist[2][7][1], 15.0f);
    for (int k = 0; k < 8; k++)
        EXPECT_FLOAT_EQ(t->erode[2][k], terrain_erode_defaults[k]);
    EXPECT_EQ(t->roost[2][0].kind, 0);
    // Unsorted points, leading blanks, a carriage return and values below range are all accepted
    // without a warning.
    EXPECT_EQ(messages(), "");
}

TEST(TileInfo, RoostKindsAndTheirParameters)
{
    // A kind has four roost slots, filled in line order. The fifth and sixth lines are refused as
    // a whole, so wobble=3 brings no warning about an unknown parameter here.
    TileFile f("roost count=3 size=\"0.5\" r=300 g=-1 fade_a=-256 fade_r=100 splash=0\n"
               "roost splash=1 fade_g=-512.9 drag=oops\n"
               "roost\n"
               "roost slip_threshold=2\n"
               "roost count=99\n"
               "roost wobble=3 \"count= 7\"\n"
               "addtile\n");
    Terrain *t = f.t.get();
    ASSERT_EQ(t->tile_count, 1);
    const RoostType *r = t->roost[0];
    // The stored kind is splash plus 1, and a line without splash counts as splash=0. That leaves
    // kind 0 to mark an unused slot.
    EXPECT_EQ(r[0].kind, 1);
    EXPECT_FLOAT_EQ(r[0].count, 3.0f);
    EXPECT_FLOAT_EQ(r[0].size, 0.5f);
    EXPECT_EQ(r[0].r, 44);    // 300 mod 256
    EXPECT_EQ(r[0].g, 255);   // -1 in 8 bits
    // Fades are divided by 128 and truncated towards zero: -256 gives -2, 100 gives 0, and -512.9
    // gives -4.
    EXPECT_EQ(r[0].fade_a, -2);
    EXPECT_EQ(r[0].fade_r, 0);  // 0.78 truncated
    EXPECT_FLOAT_EQ(r[0].grow, 4.0f);  // untouched default
    EXPECT_EQ(r[1].kind, 2);
    EXPECT_EQ(r[1].fade_g, -4);
    EXPECT_FLOAT_EQ(r[1].drag, 0.0f);  // a bad number reads as 0
    EXPECT_EQ(r[2].kind, 1);
    EXPECT_FLOAT_EQ(r[2].count, 10.0f);
    EXPECT_FLOAT_EQ(r[3].slip_threshold, 2.0f);
    EXPECT_EQ(messages(), "tileinfo warning: bad drag\n"
                          "tileinfo warning: too many roost types\n"
                          "tileinfo warning: too many roost types\n");
}

TEST(TileInfo, ErodeValuesAndWarnings)
{
    TileFile f("erode_depth 3\n"
               "erode_radius x\n"
               "friction 1\n"
               "roll_resist 1 2\n"
               "Friction 1 2\n"
               "friction 1 1\nfriction 1 2\nfriction 1 3\nfriction 1 4\n"
               "friction 1 5\nfriction 1 6\nfriction 1 7\nfriction 1 8\nfriction 1 9\n"
               "roost wobble=3\n"
               "addtile\n"
               "erode_depth 9\n");  // after the last addtile: dropped
    Terrain *t = f.t.get();
    ASSERT_EQ(t->tile_count, 1);
    EXPECT_FLOAT_EQ(t->erode[0][TERRAIN_ERODE_DEPTH], 3.0f);
    // An unreadable erode value leaves the default in place, unlike a bad roost number, which is
    // stored as 0.
    EXPECT_FLOAT_EQ(t->erode[0][TERRAIN_ERODE_RADIUS], 4.0f);
    // Speeds 1 to 8 fill the eight slots and the ninth point is dropped with a warning. The
    // malformed "friction 1" took no slot.
    EXPECT_FLOAT_EQ(t->friction_speed[0][7], 8.0f);
    EXPECT_EQ(messages(), "tileinfo warning: bad erode_radius\n"
                          "tileinfo warning: bad friction parameters\n"
                          "tileinfo warning: bad roll_resist parameters\n"
                          "tileinfo warning: Unknown identifier 'Friction'\n"
                          "tileinfo warning: too many friction points\n"
                          "tileinfo warning: unknown roost parameter 'wobble=3'\n");
}

// A code is (first kind << 16) | (second kind << 8) | mask, with the leftmost mask digit as the
// highest bit, so 0110 is 6 and 1001 is 9. An "alt" name repeats its own kind with mask 0. An
// unknown first name gives -1, an unknown second one TERRAIN_NO_TRANSITION.
TEST(TileInfo, TransitionCodes)
{
    // The position in this table is the kind number, so grass is 0 and dirt is 1.
    const char *names[] = {"grass.png", "dirt.png", "grass-dirt-0110.png", "grass-alt2.png"};
    struct Case {
        const char *name;
        int code;
    } cases[] = {
        {"grass-dirt-0110.png", 262},        // (0 << 16) | (1 << 8) | 6
        {"dirt-grass-1001.png", (1 << 16) | 9},
        {"grass-alt2.png", 0},               // a variant of grass
        {"dirt-alt7.png", (1 << 16) | (1 << 8)},
        {"grass-dirt-01x0.png", 256},        // mask not binary: 0
        {"grass-dirt-01", 256},              // mask too short
        {"grass-mud-0110.png", TERRAIN_NO_TRANSITION},
        {"mud-dirt-0110.png", -1},
        {"grass.png", -1},                   // no '-'
        {"grass.p-dirt-0001", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(terrain_parse_transition_name(c.name, names, 4), c.code) << c.name;
    EXPECT_EQ(TERRAIN_NO_TRANSITION, -256);
}

TEST(TileInfo, TransitionCodesFromTheTexturesOfTheFile)
{
    // Texture names with folders match by their file names. CPU images of
    // missing files stay empty, which is all this test needs.
    TileFile f("texture @nowhere/grass.png\naddtile\n"
               "texture @nowhere/dirt.png\naddtile\n"
               "texture @nowhere/grass-dirt-1000.png\naddtile\n"
               "texture @nowhere/grass-alt1.png\naddtile\n"
               "texture @nowhere/grass-mud-1000.png\naddtile\n"
               "addtile\n");
    Terrain *t = f.t.get();
    ASSERT_EQ(t->tile_count, 6);
    EXPECT_STREQ(terrain_tile_name(2), "grass-dirt-1000.png");
    EXPECT_EQ(t->transition_codes[0], 0);
    // A name without '-' makes the parser return -1; the reader then stores the tile's own index
    // in both places, here 65536 + 256 = 65792.
    EXPECT_EQ(t->transition_codes[1], (1 << 16) | (1 << 8));
    EXPECT_EQ(t->transition_codes[2], (0 << 16) | (1 << 8) | 8);
    EXPECT_EQ(t->transition_codes[3], 0);
    EXPECT_EQ(t->transition_codes[4], -256);
    EXPECT_EQ(t->transition_codes[5], (5 << 16) | (5 << 8));  // no texture
}

TEST(TileInfo, ReadingStopsAt256Kinds)
{
    std::string text;
    // The speed k + 1 tells the kinds apart: finding 256 in kind 255 shows that the first 256
    // kinds were kept, not the last.
    for (int k = 0; k < 300; k++)
        text += "friction 0.5 " + std::to_string(k + 1) + "\naddtile\n";
    TileFile f(text);
    EXPECT_EQ(f.t->tile_count, 256);
    EXPECT_FLOAT_EQ(f.t->friction_speed[255][0], 256.0f);
}

TEST(TextureList, NumbersNamesAndLineEnds)
{
    // The numbers before a name count as a full set of three or not at all. "1.5 hard pack.png"
    // has one, so the whole text is the name and the defaults apply.
    TileFile f("0.6 2 3 grass.png\r\n"
               "\n"
               "   dirt.png\n"
               "1.5 hard pack.png\n"
               "sand.png",  // the last line has no line end
               true);
    Terrain *t = f.t.get();
    ASSERT_EQ(t->tile_count, 4);
    EXPECT_STREQ(terrain_tile_name(0), "grass.png");
    EXPECT_STREQ(terrain_tile_name(1), "dirt.png");
    EXPECT_STREQ(terrain_tile_name(2), "1.5 hard pack.png");
    EXPECT_STREQ(terrain_tile_name(3), "sand.png");
    // The single set of numbers is spread over all eight entries of its kind; lines without
    // numbers get mu 1 and roll values (5, 15).
    for (int k = 0; k < 8; k++) {
        EXPECT_FLOAT_EQ(t->friction_mu[0][k], 0.6f);
        EXPECT_FLOAT_EQ(t->roll_resist[0][k][0], 2.0f);
        EXPECT_FLOAT_EQ(t->roll_resist[0][k][1], 3.0f);
        EXPECT_FLOAT_EQ(t->friction_mu[1][k], 1.0f);
        EXPECT_FLOAT_EQ(t->roll_resist[2][k][1], 15.0f);
    }
    EXPECT_FLOAT_EQ(t->friction_speed[0][0], 1.0f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][1], 0.0f);
    // A kind from a texturelist gets one roost type, whereas a tileinfo kind without roost lines
    // has none.
    EXPECT_EQ(t->roost[0][0].kind, 1);
    EXPECT_EQ(t->roost[0][1].kind, 0);
}

TEST(TextureList, EmptyListHasNoKinds)
{
    TileFile f("\n  \n", true);
    EXPECT_EQ(f.t->tile_count, 0);
}
