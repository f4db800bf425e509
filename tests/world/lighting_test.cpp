/*
 * Writes small lighting files, has them read, and compares the global track state with what the
 * text asked for. The limits on the planes and the sun are also tested directly on a Lighting
 * value, without a file. Results land in track_world and messages in message_ring, both of which
 * outlive a test, so the order of clearing, reading and checking matters. Each read starts again
 * from the defaults, which is why a test can read twice and expect nothing of the first file to
 * remain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <zlib.h>

#include "core/msg.h"
#include "core/stream.h"
#include "support/test_support.h"
#include "world/lighting.h"
#include "world/track_state.h"

namespace {

// Writes the text as a lighting file and reads it (texture names in the
// tests point nowhere, so no texture is made).
void read_lighting(const std::string &text)
{
    std::string path = test_temp_dir("lighting") + "/lighting";
    test_write_file(path, text);
    // Clearing just before the read makes entry 0 of the ring the first message of this read,
    // which the tests below rely on.
    msg_clear();
    track_read_lighting(path.c_str());
}

// There is no range check here, so callers assert the flare count first. The pointer should not be
// kept across another read, which replaces the list.
const Flare *flare(int i)
{
    return (const Flare *)((const char *)track_world.track_flares.data + (size_t)i * sizeof(Flare));
}

}  // namespace

TEST(Lighting, PlaneAndSunLimits)
{
    // The near plane is brought into 1/1024 to 0.875 and the far plane into twice the limited near
    // plane to 1048576. With both NaN, near becomes 1/1024 and far 2/1024, so far depends on the
    // near plane after its own limit.
    struct Case {
        float near_in, far_in;
        float near_out, far_out;
    } cases[] = {
        {0.25f, 5000.0f, 0.25f, 5000.0f},
        {0.0f, 100.0f, 1.0f / 1024.0f, 100.0f},
        {-3.0f, 100.0f, 1.0f / 1024.0f, 100.0f},
        {2.0f, 100.0f, 0.875f, 100.0f},
        {0.25f, 2000000.0f, 0.25f, 1048576.0f},
        {0.5f, 0.1f, 0.5f, 1.0f},     // far below near: twice the near plane
        {0.5f, 0.75f, 0.5f, 1.0f},    // closer than twice near
        {0.5f, 1.0f, 0.5f, 1.0f},
        {NAN, NAN, 1.0f / 1024.0f, 2.0f / 1024.0f},
        {0.25f, INFINITY, 0.25f, 1048576.0f},
    };
    for (const Case &c : cases) {
        Lighting l = lighting_defaults;
        l.near_plane = c.near_in;
        l.far_plane = c.far_in;
        track_lighting_limit(&l);
        EXPECT_FLOAT_EQ(l.near_plane, c.near_out) << c.near_in << " " << c.far_in;
        EXPECT_FLOAT_EQ(l.far_plane, c.far_out) << c.near_in << " " << c.far_in;
    }
    // The default sun has three equal parts, so each is 1 / sqrt(3), about 0.577, at unit length.
    // A vector that has no finite, non-zero length falls back to it.
    const float k = 1.0f / std::sqrt(3.0f);
    struct Sun {
        float in[3], out[3];
    } suns[] = {
        {{0, 2, 0}, {0, 1, 0}},
        {{3, 0, -4}, {0.6f, 0, -0.8f}},
        {{0, 0, 0}, {k, k, k}},          // a zero vector keeps the default
        {{NAN, 1, 0}, {k, k, k}},
        {{INFINITY, 1, 0}, {k, k, k}},
    };
    // A usable vector is divided by its length: (3, 0, -4) has length 5 and becomes (0.6, 0,
    // -0.8).
    for (const Sun &s : suns) {
        Lighting l = lighting_defaults;
        memcpy(l.sun_vector, s.in, sizeof s.in);
        track_lighting_limit(&l);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(l.sun_vector[i], s.out[i], 1e-6f) << s.in[0] << " " << s.in[1];
    }
}

TEST(Lighting, EveryKeyOfTheFile)
{
    // The text mixes leading blanks, tabs, CRLF line ends, blank lines and a bracket with no space
    // after it, all of which the reader has to accept.
    read_lighting("sun_vector [ 0 3 4 ]\n"
                  "  sun_color\t[ 0.9 0.8 0.7 ]\r\n"
                  "\n"
                  "\t\r\n"
                  "ambient [0.3 0.2 0.1]\n"
                  "global_ambient [ 0.05 0.06 0.07 ]\n"
                  "fog [ 0.5 0.6 0.7 ] 0.002\n"
                  "dynamic_lighting 1\n"
                  "near_plane 0.5\n"
                  "far_plane 3000\r\n"
                  "sun_vector [ 1 2 ]\n"  // malformed: ignored
                  "sky_n @nowhere/n.png\r\n"
                  "sky_env @nowhere/env.png\n");
    const Lighting &l = track_world.track_lighting;
    // The vector (0, 3, 4) has length 5. These values also show that the later two-number
    // sun_vector line did not overwrite the good one.
    EXPECT_FLOAT_EQ(l.sun_vector[1], 0.6f);
    EXPECT_FLOAT_EQ(l.sun_vector[2], 0.8f);
    EXPECT_FLOAT_EQ(l.sun_colour[2], 0.7f);
    EXPECT_FLOAT_EQ(l.ambient[0], 0.3f);
    EXPECT_FLOAT_EQ(l.global_ambient[2], 0.07f);
    EXPECT_FLOAT_EQ(track_world.fog_colour[1], 0.6f);
    EXPECT_FLOAT_EQ(track_world.fog_density, 0.002f);
    EXPECT_EQ(l.dynamic_lighting, 1);
    EXPECT_FLOAT_EQ(l.near_plane, 0.5f);
    EXPECT_FLOAT_EQ(l.far_plane, 3000.0f);
    // Neither the malformed line nor the texture names that lead nowhere may leave a message.
    EXPECT_EQ(message_ring.msg_ring_next, 0);

    // Key names are case sensitive, and an unknown one ends the reading. The lines before it still
    // count, the near_plane after it does not.
    read_lighting("dynamic_lighting -4\n"
                  "fog [ 1 1 1 ]\n"  // three of four: the fog stays off
                  "Sun_vector [ 0 1 0 ]\n"
                  "near_plane 0.1\n");
    // A negative setting is stored as 0.
    EXPECT_EQ(track_world.track_lighting.dynamic_lighting, 0);
    EXPECT_EQ(track_world.fog_density, 0.0f);
    EXPECT_FLOAT_EQ(track_world.track_lighting.near_plane,
                    0.25f);  // after the unknown key: not read
    EXPECT_STREQ(message_ring.msg_ring[0],
                 "Error reading lighting: Unknown identifier 'Sun_vector'\n");
    // The limits still ran: the default sun is unit length.
    EXPECT_NEAR(track_world.track_lighting.sun_vector[0], 1.0f / std::sqrt(3.0f), 1e-6f);
}

TEST(Lighting, FlaresAreBuiltFromTheirElements)
{
    // Element lines collect until a flare_vector or flare_point line, which takes them all and
    // leaves none for the next flare. The third element has one factor instead of two and is
    // dropped, so the first flare gets two elements and the second none.
    read_lighting("flare_element [ 0 1 ] [ 1 0.5 0.25 ] 0.1 @nowhere/a.png\n"
                  "flare_element [ 0.2 -0.5 ] [ 0.3 0.3 0.3 ] 0.05 @nowhere/b.png\n"
                  "flare_element [ 0.2 ] [ 0.3 0.3 0.3 ] 0.05 @nowhere/b.png\n"
                  "flare_vector [ 1 1 0 ]\n"
                  "flare_point [ 10 20 30 ]\n");
    ASSERT_EQ(track_world.track_flares.count, 2);
    const Flare *a = flare(0);
    EXPECT_EQ(a->is_direction, 1);
    EXPECT_EQ(a->element_count, 2);
    EXPECT_FLOAT_EQ(a->elements[0].factor_b, 1.0f);
    EXPECT_FLOAT_EQ(a->elements[0].colour[2], 0.25f);
    EXPECT_FLOAT_EQ(a->elements[1].factor_a, 0.2f);
    EXPECT_FLOAT_EQ(a->elements[1].size, 0.05f);
    EXPECT_FLOAT_EQ(a->position[0], 1.0f);
    const Flare *b = flare(1);
    EXPECT_EQ(b->is_direction, 0);
    EXPECT_EQ(b->element_count, 0);
    EXPECT_FLOAT_EQ(b->position[2], 30.0f);

    std::string nine;
    // The second factor numbers the elements 0 to 8. A flare holds eight, and finding 7 in the
    // last slot shows that the ninth was dropped rather than written over an earlier one.
    for (int k = 0; k < 9; k++)
        nine += "flare_element [ 0 " + std::to_string(k) + " ] [ 1 1 1 ] 1 @x.png\n";
    read_lighting(nine + "flare_vector [ 0 1 0 ]\n");
    ASSERT_EQ(track_world.track_flares.count, 1);
    EXPECT_EQ(flare(0)->element_count, 8);
    EXPECT_FLOAT_EQ(flare(0)->elements[7].factor_b, 7.0f);
}

TEST(Lighting, MissingFileLeavesTheDefaults)
{
    // This read moves the near plane, the fog and the flare list off their defaults, so the checks
    // after the failed read prove a reset.
    read_lighting("near_plane 0.5\nfog [ 0 0 0 ] 0.1\nflare_vector [ 0 1 0 ]\n");
    ASSERT_EQ(track_world.track_flares.count, 1);
    track_read_lighting("/nonexistent/folder/lighting");
    EXPECT_EQ(track_world.track_flares.count, 0);
    EXPECT_FLOAT_EQ(track_world.track_lighting.near_plane, 0.25f);
    EXPECT_FLOAT_EQ(track_world.track_lighting.sun_vector[0],
                    1.0f);  // not normalised without a file
    EXPECT_EQ(track_world.fog_density, 0.0f);
    for (int k = 0; k < SKY_SIDES; k++)
        EXPECT_EQ(track_world.sky_textures[k], 0u);
    EXPECT_EQ(track_world.sky_env_texture, 0u);
    track_flares_free();
}

// A lighting file is a small text file: a compressed one is read no
// further than FS_TEXT_MAX_BYTES of text, however far it inflates, and
// texture names that leave the data folders are refused.
TEST(Lighting, CompressedTextIsBoundedAndNamesStayInside)
{
    // Blank lines are skipped silently, so the reader gets through the padding without an error,
    // and the near_plane line starts 4096 bytes past the limit.
    std::string text(FS_TEXT_MAX_BYTES + 4096, '\n');
    text += "near_plane 0.5\n";
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip header
    // and trailer.
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // With a buffer of deflateBound size, a single deflate call with Z_FINISH can complete the
    // stream.
    std::string gz(deflateBound(&zs, (uLong)text.size()), '\0');
    zs.next_in = (Bytef *)text.data();
    zs.avail_in = (uInt)text.size();
    zs.next_out = (Bytef *)gz.data();
    zs.avail_out = (uInt)gz.size();
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // The bound is usually larger than the result, so the unused tail is cut off before the file
    // is written.
    gz.resize(zs.total_out);
    deflateEnd(&zs);
    std::string path = test_temp_dir("lighting-gz") + "/lighting";
    // Only the .gz file is written, while the reader is given the name without that suffix.
    test_write_file(path + ".gz", gz);
    track_read_lighting(path.c_str());
    EXPECT_FLOAT_EQ(track_world.track_lighting.near_plane, lighting_defaults.near_plane);

    // The names leave the data folders in two ways, by an absolute path and by climbing out with
    // "..", and they cover sky and flare textures.
    for (const char *line : {"sky_n /dev/zero\n", "sky_env @../../sky.png\n",
                             "flare_element [ 1 0 ] [ 1 1 1 ] 0.1 /tmp/flare.png\n"}) {
        read_lighting(line);  // clears the messages first
        EXPECT_NE(std::string(message_ring.msg_ring[0]).find("outside the data folders"),
                  std::string::npos)
            << line;
    }
    track_flares_free();
}
