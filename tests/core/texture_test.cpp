// The parts of the texture manager that need no GL context: names, border
// colours, animation files, detail reduction and the CPU image cache.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "core/tex_fixture.h"
#include "core/texture.h"
#include "support/test_support.h"

namespace {

class TextureFiles : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = test_temp_dir("texture");
        msg_clear();
        runtime_settings.texture_detail = 0;
    }
    std::string put(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        test_write_file(path, bytes);
        return path;
    }
    // Reads an animation file as tex_load does: magic first, then the rest.
    AnimTexture *read_anim(const std::string &text)
    {
        std::string path = put("anim.seq", text);
        Stream *s = fs_open(path.c_str(), "rb");
        EXPECT_NE(s, nullptr);
        char magic[16];
        EXPECT_EQ(fs_scanf(s, "%15s", magic), 1);
        EXPECT_STREQ(magic, "ANIM1");
        AnimTexture *a = tex_anim_read(s, path.c_str());
        fs_close(s);
        return a;
    }
};

TEST(TextureNames, WrapModesComeFromTheName)
{
    struct Case {
        const char *name;
        int flags;
    } cases[] = {
        {"@tracks/a/fence-hrepeat.png", TEX_REPEAT_S},
        {"@tracks/a/pole-vrepeat.png", TEX_REPEAT_T},
        {"@tracks/a/ground-repeat.png", TEX_REPEAT_S | TEX_REPEAT_T},
        {"@tracks/a/plain.png", 0},
        {"@tracks/a/repeat.png", 0},         // no '-' before it
        {"@tracks/a-repeat/plain.png", 0},   // the '.' must follow
    };
    for (const Case &c : cases)
        EXPECT_EQ(tex_wrap_flags_from_name(c.name), c.flags) << c.name;
}

TEST(TextureBorder, MostFrequentEdgeBinWinsWithTiesInSearchOrder)
{
    // 3 x 3: every edge pixel is dark red, the centre is white.
    std::vector<unsigned char> px(27, 0);
    for (int i = 0; i < 9; i++) {
        px[3 * i] = 200;  // bin 5 of red
    }
    px[12] = px[13] = px[14] = 255;
    float c[4];
    tex_border_colour(px.data(), 3, 3, c);
    EXPECT_FLOAT_EQ(c[0], 5.0f / 7.0f);
    EXPECT_FLOAT_EQ(c[1], 0.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 0.0f);

    // 2 x 1: blue and red are each counted three times; red comes first
    // in the search (blue outermost, red innermost).
    const unsigned char two[6] = {0, 0, 255, 255, 0, 0};
    tex_border_colour(two, 2, 1, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
}

TEST_F(TextureFiles, AnimationShowsTheSequenceAtTheTicks)
{
    std::string text = "ANIM1\n4 2 32 1\n0 1 1 0\n" + tex_test_q7(2, 2, 255, 0, 0, 255) + "\n" +
                       tex_test_q7(2, 2, 0, 0, 255, 255);
    AnimTexture *a = read_anim(text);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sequence_length, 4);
    EXPECT_EQ(a->image_count, 2);
    EXPECT_EQ(a->shown_image, 0);
    EXPECT_EQ(a->images[1].pixels[2], 255);  // blue
    struct Tick {
        int time, image;
    } ticks[] = {{-50, 0}, {0, 0}, {31, 0}, {32, 1}, {95, 1}, {96, 0}, {127, 0}, {128, 0},
                 {160, 1}, {2147483647, 0}};
    for (const Tick &t : ticks)
        EXPECT_EQ(tex_anim_image_at(a, t.time), t.image) << "tick " << t.time;
    // Started late: counted from the start.
    a->start_time = 1000;
    EXPECT_EQ(tex_anim_image_at(a, 1040), 1);
    EXPECT_EQ(tex_anim_image_at(a, -2147483647 - 1), 0);
    // Without looping the last step stays.
    a->loop = 0;
    a->sequence[3] = 1;
    EXPECT_EQ(tex_anim_image_at(a, 1000 + 5000), 1);
    tex_anim_free(a);
}

TEST_F(TextureFiles, AnimationFramesFromPngFilesAndAShortList)
{
    std::string png = tex_test_png_solid(dir + "/frame.png", 4, 4);
    // Two images promised, one given: the sequence uses only that one.
    // Frame names stay relative: to the working folder here.
    AnimTexture *a =
        read_anim("ANIM1 2 2 10 0\n0 0\nPNG   " + std::filesystem::relative(png).string() + "  \n");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->image_count, 1);
    EXPECT_EQ(a->images[0].width, 4);
    EXPECT_EQ(a->images[0].bytes_per_pixel, 3);
    EXPECT_EQ(a->images[0].pixels[0], 40);
    tex_anim_free(a);
}

TEST_F(TextureFiles, DamagedAnimationsAreRefusedWithAMessage)
{
    std::string red = tex_test_q7(2, 2, 255, 0, 0, 255);
    std::string png = std::filesystem::relative(tex_test_png_solid(dir + "/rgb.png", 2, 2)).string();
    struct Case {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"frame time 0", "ANIM1 1 1 0 1 0 " + red, "Bad .seq header"},
        {"negative frame time", "ANIM1 1 1 -4 1 0 " + red, "Bad .seq header"},
        {"empty sequence", "ANIM1 0 1 8 1 " + red, "Bad .seq header"},
        {"no images", "ANIM1 1 0 8 1 0", "Bad .seq header"},
        {"short header", "ANIM1 1 1", "Bad .seq header"},
        {"entry past the images", "ANIM1 2 1 8 1 0 1 " + red, "Bad .seq entry 1"},
        {"negative entry", "ANIM1 2 1 8 1 -1 0 " + red, "Bad .seq entry 0"},
        {"sequence cut short", "ANIM1 3 1 8 1 0", "Bad .seq entry 1"},
        {"entry beyond the images given", "ANIM1 2 2 8 1 0 1\n" + red, "Bad .seq entry 1"},
        {"size mismatch", "ANIM1 2 2 8 1 0 1\n" + red + "\n" + tex_test_q7(4, 2, 0, 0, 0, 255),
         "Width/height mismatch reading .seq"},
        {"depth mismatch", "ANIM1 2 2 8 1 0 1\n" + red + "\nPNG " + png + "\n",
         "Depth mismatch reading .seq"},
        {"unknown frame kind", "ANIM1 2 2 8 1 0 1\n" + red + "\nGIF x.gif\n",
         "Error reading .seq frame 1"},
        {"broken delta frame", "ANIM1 1 1 8 1 0\nQ7 2", "Error reading .seq frame 0"},
        {"png name missing", "ANIM1 1 1 8 1 0\nPNG", "EOF while reading .seq"},
        {"png unreadable", "ANIM1 1 1 8 1 0\nPNG " + dir + "/none.png\n", "Can't read "},
        // A frame from outside the data folders is not read.
        {"absolute frame", "ANIM1 1 1 8 1 0\nPNG " + tex_test_png_solid(dir + "/abs.png", 2, 2) + "\n",
         "Can't read "},
        {"frame above the data folders", "ANIM1 1 1 8 1 0\nPNG @../rgb.png\n", "Can't read "},
    };
    for (const Case &c : cases) {
        int mark = message_ring.msg_ring_next;
        AnimTexture *a = read_anim(c.text);
        EXPECT_EQ(a, nullptr) << c.what;
        tex_anim_free(a);
        EXPECT_TRUE(tex_test_said(mark, c.message)) << c.what;
    }
}

// An animation holds every image it reads until it is freed, so the image
// bound counts them together. Beside what the caller already holds (a
// stand-in for the frames of a large animation), three 64 x 64 frames fit
// and a fourth refuses the animation by name before it is read; a frame
// that declares a larger size than the first (one that would fit alone) is
// refused by its reader, which counts the frames held. tex_load gives 0 for a refused animation,
// as for any refused texture.
TEST_F(TextureFiles, AnAnimationsFramesCountTogetherTowardsTheImageBound)
{
    std::string frame = tex_test_q7(64, 64, 0, 128, 0, 255);
    const uint64_t one = img_mip_chain_pixels(64, 64) * 4;
    const uint64_t room = IMG_MAX_BYTES - 3 * one;
    std::string three = "ANIM1 3 3 8 1\n0 1 2\n" + frame + "\n" + frame + "\n" + frame;
    std::string four =
        "ANIM1 4 4 8 1\n0 1 2 3\n" + frame + "\n" + frame + "\n" + frame + "\n" + frame;
    std::string larger = "ANIM1 3 3 8 1\n0 1 2\n" + frame + "\n" + frame + "\nQ7 100 100\n";
    // Named from the working folder: a ring line holds 127 characters.
    std::string rel = std::filesystem::relative(put("frames.seq", three)).string();
    auto read = [&]() {
        Stream *s = fs_open(rel.c_str(), "rb");
        char magic[16];
        EXPECT_EQ(fs_scanf(s, "%15s", magic), 1);
        AnimTexture *a = tex_anim_read(s, rel.c_str());
        fs_close(s);
        return a;
    };

    img_hold_beside(room);
    AnimTexture *a = read();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->image_count, 3);
    tex_anim_free(a);
    EXPECT_EQ(img_hold_beside(room), room);  // what the caller holds, as it was

    put("frames.seq", four);
    int mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load(rel.c_str()), 0u);
    EXPECT_EQ(tex_test_messages_since(mark),
              std::vector<std::string>{"Image '" + rel +
                                       "' refused: 4 frames of 64 x 64 take 257 MiB decoded, more "
                                       "than 256 MiB\n"});

    put("frames.seq", larger);
    mark = message_ring.msg_ring_next;
    EXPECT_EQ(read(), nullptr);
    EXPECT_EQ(tex_test_messages_since(mark),
              (std::vector<std::string>{"Image '" + rel +
                                            "' refused: 100 x 100 takes 257 MiB decoded, more "
                                            "than 256 MiB\n",
                                        "Error reading .seq frame 2"}));
    EXPECT_EQ(img_hold_beside(0), room);
}

// A texture refused for what its file declares is named in the message
// ring, where the player sees it, with the reason, by both loaders.
TEST_F(TextureFiles, RefusedTexturesAreNamedWithTheirReason)
{
    struct Case {
        const char *file;
        std::string bytes;
        const char *why;
    } cases[] = {
        {"text.png", test_png_declaring("tEXt", 0x7fffffff),
         "its tEXt chunk declares 2147483647 bytes, more than 8 MiB"},
        {"wide.ppm", "P6 16385 1 255\n", "a width of 16385 pixels, more than 16384"},
        {"short.q7", "Q7 512 512\n",
         "512 x 512 needs 1048576 bytes of data, the file can give at most 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string rel = std::filesystem::relative(put(c.file, c.bytes)).string();
        std::string said = "Image '" + rel + "' refused: " + c.why + "\n";
        int mark = message_ring.msg_ring_next;
        EXPECT_EQ(tex_load(rel.c_str()), 0u);
        EXPECT_EQ(tex_test_messages_since(mark), std::vector<std::string>{said});
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        mark = message_ring.msg_ring_next;
        EXPECT_EQ(tex_load_image(rel.c_str(), &px, &w, &h), 0);
        EXPECT_EQ(tex_test_messages_since(mark), std::vector<std::string>{said});
    }
}

TEST(TextureReduce, DropsLevelsAboveTheLimitAndResamplesOddSides)
{
    auto chain = [](int w, int h, int bpp) {
        size_t n = img_mip_chain_pixels(w, h) * bpp;
        unsigned char *p = (unsigned char *)malloc(n);
        for (size_t i = 0; i < n; i++)
            p[i] = (unsigned char)(i / bpp);
        return p;
    };
    struct Case {
        int w, h, drop, want_w, want_h;
        bool same_buffer;
    } cases[] = {
        {512, 512, 2, 128, 128, false}, {256, 64, 2, 256, 64, true}, {256, 256, 0, 256, 256, true},
        {512, 256, 3, 256, 128, false}, {5, 3, 0, 8, 4, false},       {300, 200, 1, 256, 128, false},
    };
    for (const Case &c : cases) {
        unsigned char *in = chain(c.w, c.h, 3);
        int w = c.w, h = c.h;
        unsigned char *out = tex_image_reduce(in, &w, &h, 3, c.drop);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
        EXPECT_EQ(out == in, c.same_buffer) << c.w << "x" << c.h;
        free(out);
    }
    // Nearest-pixel resampling: 3 x 1 to 4 x 1 takes columns 0, 0, 1, 2.
    unsigned char *in = (unsigned char *)malloc(img_mip_chain_pixels(3, 1) * 3);
    for (int x = 0; x < 3; x++)
        memset(in + 3 * x, 10 * (x + 1), 3);
    int w = 3, h = 1;
    unsigned char *out = tex_image_reduce(in, &w, &h, 3, 0);
    ASSERT_EQ(w, 4);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[3], 10);
    EXPECT_EQ(out[6], 20);
    EXPECT_EQ(out[9], 30);
    EXPECT_EQ(out[12], 10);  // next level: (10 + 10) / 2
    free(out);
}

TEST_F(TextureFiles, CpuImagesAreSharedWidenedAndReducedByDetail)
{
    std::string odd = tex_test_png_solid(dir + "/odd.png", 300, 200);
    unsigned char *px = nullptr, *again = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(tex_load_image(odd.c_str(), &px, &w, &h), 1);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);
    EXPECT_EQ(px[0], 40);
    EXPECT_EQ(px[3], 255);  // widened to RGBA
    size_t last = img_mip_chain_pixels(512, 256) - 1;
    EXPECT_EQ(px[4 * last + 3], 255);  // on every level
    EXPECT_STREQ(tex_image_name_of(px), odd.c_str());

    // The same name again, or in other letters, is the same image.
    ASSERT_EQ(tex_load_image(odd.c_str(), &again, &w, &h), 1);
    EXPECT_EQ(again, px);
    std::string upper = dir + "/ODD.png";
    int mark = message_ring.msg_ring_next;
    ASSERT_EQ(tex_load_image(upper.c_str(), &again, &w, &h), 1);
    EXPECT_EQ(again, px);
    EXPECT_TRUE(tex_test_said(mark, "Warning: case mismatch on '"));

    runtime_settings.texture_detail = 2;
    std::string big = tex_test_png_solid(dir + "/big.png", 512, 512);
    ASSERT_EQ(tex_load_image(big.c_str(), &px, &w, &h), 1);
    EXPECT_EQ(w, 128);
    std::string full = tex_test_png_solid(dir + "/full.png", 512, 512);
    ASSERT_EQ(tex_load_image(("!" + full).c_str(), &px, &w, &h), 1);
    EXPECT_EQ(w, 512);
    EXPECT_STREQ(tex_image_name_of(px), full.c_str());  // stored without the '!'

    runtime_settings.verbose = 1;
    mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load_image((dir + "/absent.png").c_str(), &px, &w, &h), 0);
    EXPECT_TRUE(tex_test_said(mark, "Can't open texture \""));
    runtime_settings.verbose = 0;
}

// The chains the loader makes from an image count towards the image bound
// as a reader's own do. A 4097 x 4097 RGB image (a 64 MiB chain) becomes an
// 8192 x 8192 chain: as a texture the two take 321 MiB at once, as a CPU
// image the resampled chain and its RGBA copy 598 MiB (both rounded up).
// Both loads refuse the image by name before making the copies.
TEST_F(TextureFiles, CopiesMadeFromAnImageCountTowardsTheImageBound)
{
    std::string big =
        std::filesystem::relative(tex_test_png_solid(dir + "/big_odd.png", 4097, 4097)).string();
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    int mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load_image(big.c_str(), &px, &w, &h), 0);
    EXPECT_TRUE(tex_test_said(
        mark, "Image '" + big + "' refused: 4097 x 4097 takes 598 MiB decoded, more than 256 MiB"));
    mark = message_ring.msg_ring_next;
    EXPECT_EQ(tex_load(big.c_str()), 0u);
    EXPECT_TRUE(tex_test_said(
        mark, "Image '" + big + "' refused: 4097 x 4097 takes 321 MiB decoded, more than 256 MiB"));
}

TEST_F(TextureFiles, CpuImagesOfAnOldGenerationAreFreed)
{
    std::string kept = tex_test_png_solid(dir + "/kept.png", 8, 8);
    std::string gone = tex_test_png_solid(dir + "/gone.png", 8, 8);
    std::string early = tex_test_png_solid(dir + "/early.png", 8, 8);
    unsigned char *pk, *pg, *pe;
    int w, h;
    int saved = tex_generation;
    tex_generation = 0;
    ASSERT_EQ(tex_load_image(early.c_str(), &pe, &w, &h), 1);  // permanent
    tex_generation = saved + 1;
    ASSERT_EQ(tex_load_image(kept.c_str(), &pk, &w, &h), 1);
    ASSERT_EQ(tex_load_image(gone.c_str(), &pg, &w, &h), 1);
    tex_generation = saved + 2;
    ASSERT_EQ(tex_load_image(kept.c_str(), &pk, &w, &h), 1);
    tex_collect_garbage();
    EXPECT_STREQ(tex_image_name_of(pk), kept.c_str());
    EXPECT_EQ(tex_image_name_of(pg), nullptr);
    EXPECT_STREQ(tex_image_name_of(pe), early.c_str());
}

}  // namespace
