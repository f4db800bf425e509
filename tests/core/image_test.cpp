#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs_fixture.h"
#include "core/image.h"
#include "core/msg.h"
#include "core/stream.h"
#include "support/test_support.h"
#include "tools/kwgen/writers_image.h"

#if KW_TEST_ASAN
// The sanitizer's allocator interface: hooks run on every allocation and
// release, and the size of a block.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace {

#if KW_TEST_ASAN
// The heap's growth since counting started, and its most.
std::atomic<bool> peak_on{false};
std::atomic<int64_t> peak_now{0}, peak_most{0};

void peak_malloc_hook(const volatile void *, size_t size)
{
    if (!peak_on)
        return;
    int64_t now = peak_now += (int64_t)size;
    int64_t most = peak_most;
    while (now > most && !peak_most.compare_exchange_weak(most, now)) {
    }
}

void peak_free_hook(const volatile void *p)
{
    if (peak_on)
        peak_now -= (int64_t)__sanitizer_get_allocated_size(p);
}
#endif

using Bytes = std::vector<unsigned char>;

std::string last_message()
{
    int i = (message_ring.msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES;
    return message_ring.msg_ring[i];
}

class ImageFiles : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = test_temp_dir("image");
        msg_clear();
    }
    std::string put(const char *name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        test_write_file(path, bytes);
        return path;
    }
};

// The RGB stream reader on a file: pixels of the base level, or false.
bool read_rgb(const std::string &path, Bytes *base, int *w, int *h)
{
    Stream *s = fs_open(path.c_str(), "rb");
    if (!s)
        return false;
    unsigned char *pixels = nullptr;
    int ok = img_read_rgb_stream(s, &pixels, w, h);
    fs_close(s);
    if (!ok)
        return false;
    base->assign(pixels, pixels + (size_t)*w * *h * 3);
    free(pixels);
    return true;
}

bool read_delta(const std::string &path, int bpp, Bytes *chain, int *w, int *h)
{
    Stream *s = fs_open(path.c_str(), "rb");
    if (!s)
        return false;
    char magic[16];
    unsigned char *pixels = nullptr;
    int ok = fs_scanf(s, "%15s", magic) == 1 && img_read_delta(magic, s, &pixels, w, h, bpp);
    fs_close(s);
    if (!ok)
        return false;
    chain->assign(pixels, pixels + img_mip_chain_pixels(*w, *h) * bpp);
    free(pixels);
    return true;
}

bool read_pgm(const std::string &path, Bytes *out, int *w, int *h)
{
    Stream *s = fs_open(path.c_str(), "rb");
    if (!s)
        return false;
    unsigned char *pixels = nullptr;
    int ok = img_read_pgm(s, &pixels, w, h);
    fs_close(s);
    if (!ok)
        return false;
    out->assign(pixels, pixels + (size_t)*w * *h);
    free(pixels);
    return true;
}

struct PngResult {
    Bytes chain;
    int w = 0, h = 0, bpp = 0;
    std::string info;
    bool has_info = false;
};

bool read_png(const std::string &path, PngResult *r)
{
    unsigned char *pixels = nullptr;
    char *info = nullptr;
    if (!img_read_png(path.c_str(), &pixels, &r->w, &r->h, &r->bpp, &info))
        return false;
    r->chain.assign(pixels, pixels + img_mip_chain_pixels(r->w, r->h) * r->bpp);
    r->has_info = info != nullptr;
    r->info = info ? info : "";
    free(pixels);
    free(info);
    return true;
}

std::string encode_png(int w, int h, int colour, int depth, const Bytes &rows,
                       std::vector<KwgenPngText> texts = {}, const Bytes &palette = {},
                       const Bytes &trans = {})
{
    KwgenPng p = {};
    p.width = w;
    p.height = h;
    p.colour_type = colour;
    p.bit_depth = depth;
    p.rows = rows.data();
    p.palette = palette.empty() ? nullptr : palette.data();
    p.palette_count = (int)palette.size() / 3;
    p.trans = trans.empty() ? nullptr : trans.data();
    p.trans_count = (int)trans.size();
    p.texts = texts.data();
    p.text_count = (int)texts.size();
    return kwgen_encode_png(&p);
}

// ---------------------------------------------------------------- mip chains

TEST(MipChain, LevelSizesAndBufferLength)
{
    struct Case {
        int w, h;
        size_t pixels;
    } cases[] = {
        {5, 3, 15 + 2 + 1}, {1, 8, 8 + 4 + 2 + 1}, {4, 4, 16 + 4 + 1}, {1, 1, 1}, {8, 2, 16 + 4 + 2 + 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(img_mip_chain_pixels(c.w, c.h), c.pixels) << c.w << "x" << c.h;

    // 5 x 3 RGB: the 2 x 1 level averages 2 x 2 boxes (last column and row
    // dropped), the 1 x 1 level averages that pair.
    Bytes img(18 * 3, 0xee);
    for (int i = 0; i < 15; i++)
        for (int c = 0; c < 3; c++)
            img[i * 3 + c] = (unsigned char)(i * 10 + c);
    img_build_mips_rgb(img.data(), 5, 3);
    EXPECT_EQ(img[15 * 3], (0 + 10 + 50 + 60) >> 2);
    EXPECT_EQ(img[16 * 3], (20 + 30 + 70 + 80) >> 2);
    EXPECT_EQ(img[17 * 3], (img[15 * 3] + img[16 * 3]) >> 1);
    EXPECT_EQ(img[17 * 3 + 2], (img[15 * 3 + 2] + img[16 * 3 + 2]) >> 1);

    // 1 x 8 halves along its height only, pairing vertical neighbours.
    Bytes tall(15 * 3, 0);
    for (int i = 0; i < 8; i++)
        tall[i * 3] = (unsigned char)(i * 20);
    img_build_mips_rgb(tall.data(), 1, 8);
    EXPECT_EQ(tall[8 * 3], 10);        // (0 + 20) / 2
    EXPECT_EQ(tall[11 * 3], 130);      // (120 + 140) / 2
    EXPECT_EQ(tall[12 * 3], 30);       // (10 + 50) / 2
    EXPECT_EQ(tall[14 * 3], (30 + 110) / 2);
}

TEST(MipChain, AlphaWeightedAveraging)
{
    struct Case {
        unsigned char px[4][4];
        int flags;
        unsigned char want[4];
    } cases[] = {
        // Only the opaque pixel's colour shows; alpha is the average or the maximum.
        {{{200, 100, 50, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, {200, 100, 50, 63}},
        {{{200, 100, 50, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, IMG_MIP_MAX_ALPHA, {200, 100, 50, 255}},
        // All transparent or all opaque: the plain average.
        {{{40, 0, 0, 0}, {80, 0, 0, 0}, {120, 0, 0, 0}, {160, 0, 0, 0}}, 0, {100, 0, 0, 0}},
        {{{40, 0, 0, 255}, {80, 0, 0, 255}, {120, 0, 0, 255}, {161, 0, 0, 255}}, 0, {100, 0, 0, 255}},
        // Mixed: sum(c * a) / sum(a).
        {{{100, 0, 0, 200}, {200, 0, 0, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, {133, 0, 0, 75}},
    };
    for (const Case &c : cases) {
        Bytes img(5 * 4);
        // 2 x 2 block: rows (0, 1) and (2, 3).
        for (int i = 0; i < 4; i++)
            memcpy(&img[i * 4], c.px[i], 4);
        img_mip_down(img.data(), 2, 2, 4, c.flags);
        EXPECT_EQ(Bytes(img.begin() + 16, img.end()), Bytes(c.want, c.want + 4));
    }

    // A 2 x 1 pair uses the 2-pixel rules (maximum 510).
    Bytes pair = {10, 20, 30, 255, 50, 60, 70, 0, 0, 0, 0, 0};
    img_build_mips_rgba(pair.data(), 2, 1);
    EXPECT_EQ(Bytes(pair.begin() + 8, pair.end()), (Bytes{10, 20, 30, 127}));
}

// ---------------------------------------------------------------- codecs

TEST_F(ImageFiles, DeltaAndNetpbmTable)
{
    std::string delta2x2 = "Q6\n2 2\n";
    for (int v : {10, 20, 20, 0})
        delta2x2 += std::string(3, (char)v);
    std::string p3 = "P3\n# a comment\n2 # inline\n1\n#x\n15\n15 7 0\n  # more\n 1 0 3\n";
    std::string p6 = "P6 2 1 255\n" + std::string("\x01\x02\x03\xfa\xfb\xfc", 6);
    std::string p6_scaled = "P6\n1 1\n100\n" + std::string("\x64\x32\x00", 3);

    struct Case {
        const char *name;
        std::string bytes;
        int w, h;
        Bytes rgb;
    } cases[] = {
        {"q6.q6", delta2x2, 2, 2, {10, 10, 10, 30, 30, 30, 30, 30, 30, 50, 50, 50}},
        {"zero.q6", "Q6 2 1\n" + std::string(6, '\0'), 2, 1, Bytes(6, 0)},
        {"p3.ppm", p3, 2, 1, {255, 119, 0, 17, 0, 51}},
        {"p6.ppm", p6, 2, 1, {1, 2, 3, 250, 251, 252}},
        {"scaled.ppm", p6_scaled, 1, 1, {255, 127, 0}},
    };
    for (const Case &c : cases) {
        Bytes got;
        int w = 0, h = 0;
        ASSERT_TRUE(read_rgb(put(c.name, c.bytes), &got, &w, &h)) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
        EXPECT_EQ(got, c.rgb) << c.name;
    }

    struct PgmCase {
        const char *name;
        std::string bytes;
        Bytes grey;
    } pgms[] = {
        {"p5.pgm", "P5\n3 1\n255\n" + std::string("\x00\x80\xff", 3), {0, 128, 255}},
        {"p2.pgm", "P2\n# c\n3 1\n3\n0 1 3\n", {0, 85, 255}},
    };
    for (const PgmCase &c : pgms) {
        Bytes got;
        int w = 0, h = 0;
        ASSERT_TRUE(read_pgm(put(c.name, c.bytes), &got, &w, &h)) << c.name;
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(got, c.grey) << c.name;
    }
}

TEST_F(ImageFiles, DeltaEncoderRoundTripAndChannelChanges)
{
    // Values that drive the prediction to both clamps.
    const int w = 5, h = 4;
    Bytes rgba(w * h * 4);
    for (int i = 0; i < w * h * 4; i++)
        rgba[i] = (unsigned char)((i * 97 + (i % 7) * 250) & 255);
    std::string q7 = put("a.q7", kwgen_encode_delta(rgba.data(), w, h, 4));

    Bytes chain;
    int gw, gh;
    ASSERT_TRUE(read_delta(q7, 4, &chain, &gw, &gh));
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    EXPECT_EQ(Bytes(chain.begin(), chain.begin() + w * h * 4), rgba);
    // The chain behind the base is built (average alpha).
    Bytes expect = rgba;
    expect.resize(img_mip_chain_pixels(w, h) * 4);
    img_build_mips_rgba(expect.data(), w, h);
    EXPECT_EQ(chain, expect);

    // "Q7" read as RGB drops alpha.
    ASSERT_TRUE(read_delta(q7, 3, &chain, &gw, &gh));
    for (int i = 0; i < w * h; i++)
        ASSERT_EQ(0, memcmp(&chain[i * 3], &rgba[i * 4], 3)) << i;
    Bytes rgb_base;
    ASSERT_TRUE(read_rgb(q7, &rgb_base, &gw, &gh));
    EXPECT_EQ(rgb_base, Bytes(chain.begin(), chain.begin() + w * h * 3));

    // "Q6" read as RGBA gets alpha 255.
    Bytes rgb(w * h * 3);
    for (int i = 0; i < w * h; i++)
        memcpy(&rgb[i * 3], &rgba[i * 4], 3);
    std::string q6 = put("a.q6", kwgen_encode_delta(rgb.data(), w, h, 3));
    ASSERT_TRUE(read_delta(q6, 4, &chain, &gw, &gh));
    for (int i = 0; i < w * h; i++) {
        ASSERT_EQ(0, memcmp(&chain[i * 4], &rgb[i * 3], 3)) << i;
        ASSERT_EQ(chain[i * 4 + 3], 255) << i;
    }
}

TEST_F(ImageFiles, TruncatedSampleDataIsZeroFilled)
{
    Bytes got;
    int w, h;
    ASSERT_TRUE(read_rgb(put("short.ppm", "P6\n2 2\n255\n" + std::string("\x09\x08\x07\x06", 4)), &got, &w,
                         &h));
    EXPECT_EQ(got, (Bytes{9, 8, 7, 6, 0, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_TRUE(read_rgb(put("short.q6", "Q6\n2 2\n" + std::string("\x05\x05\x05\x01", 4)), &got, &w, &h));
    EXPECT_EQ(got, (Bytes{5, 5, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_TRUE(read_rgb(put("short.p3", "P3 2 1 255 1 2 3 4"), &got, &w, &h));
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 0, 0}));

    ASSERT_TRUE(read_rgb(put("nodata.ppm", "P6 3 3 255"), &got, &w, &h));
    EXPECT_EQ(got, Bytes(27, 0));
}

TEST_F(ImageFiles, HostileHeadersAreRefused)
{
    const char *bad[] = {
        "P6\n16385 1\n255\n",        // side beyond the limit
        "P6\n1 16385\n255\n",
        "P6\n99999999999999999999 99999999999999999999\n255\n",
        "P6\n65536 65536\n255\n",    // would overflow a 32-bit size
        "P6\n2 2\n0\n",              // maximum value 0
        "P3\n1 1\n0\n0 0 0\n",
        "P6\n-2 2\n255\n",           // negative side
        "P6\n0 2\n255\n",            // empty image
        "P6\n2\n",                   // missing height
        "P6\nx y\n",
        "Q6\n65536 65536\n",
        "Q7\n-1 1\n",
        "Q6\n",
        "P9\n1 1\n255\n\0\0\0",      // unknown magic
        "",
    };
    int i = 0;
    for (const char *text : bad) {
        Bytes got;
        int w, h;
        std::string name = "bad" + std::to_string(i++);
        EXPECT_FALSE(read_rgb(put(name.c_str(), text), &got, &w, &h)) << text;
    }
    const char *bad_pgm[] = {"P5\n16385 1\n255\n", "P2\n1 1\n0\n0\n", "P6\n1 1\n255\n", "P5 -1 1 255 "};
    for (const char *text : bad_pgm) {
        Bytes got;
        int w, h;
        EXPECT_FALSE(read_pgm(put("bad.pgm", text), &got, &w, &h)) << text;
    }
    // Samples above the maximum value are clamped.
    Bytes got;
    int w, h;
    ASSERT_TRUE(read_rgb(put("over.ppm", "P3 1 1 15 99999999999 16 -3"), &got, &w, &h));
    EXPECT_EQ(got, (Bytes{255, 255, 0}));
}

// A header may not promise far more than the file holds: a few bytes
// declaring 16384 x 16384 would make the reader allocate and fill about a
// gigabyte. A file a little short is still read (see above).
TEST_F(ImageFiles, HeadersDeclaringMoreThanTheFileHoldsAreRefused)
{
    const std::string tail(70000, '\x01');  // more than the allowed shortfall
    struct Case {
        const char *what;
        std::string text;
        bool ok;
    } cases[] = {
        {"19-byte PPM", "P6 16384 16384 255\n", false},
        {"text PPM", "P3 4096 4096 255 1 2 3\n", false},
        {"delta", "Q6 16384 16384\n\x01\x02\x03", false},
        {"PPM short by more than 64 KiB", "P6 512 512 255\n" + tail, false},
        {"PPM short by less", "P6 160 160 255\n" + tail, true},
    };
    for (const Case &c : cases) {
        Bytes got;
        int w, h;
        EXPECT_EQ(read_rgb(put("big", c.text), &got, &w, &h), c.ok) << c.what;
    }
    Bytes got;
    int w, h;
    EXPECT_FALSE(read_pgm(put("big.pgm", "P5 16384 16384 255\n"), &got, &w, &h));
    EXPECT_FALSE(read_pgm(put("big2.pgm", "P2 16384 16384 255 7\n"), &got, &w, &h));
    unsigned char *pixels = nullptr;
    EXPECT_FALSE(img_load_rgba(put("big.q7", "Q7 16384 16384\n\0\0\0\0").c_str(), &pixels, &w, &h));
}

// ---------------------------------------------------------------- PNG

TEST_F(ImageFiles, Png16RoundTripKeepsByteOrder)
{
    std::string path = dir + "/heights.png";
    std::vector<uint16_t> samples = {0x1234, 0x0001, 0xff00, 0xfedc, 0x0000, 0xffff};
    ASSERT_TRUE(img_write_png16(path.c_str(), samples.data(), 3, 2));

    uint16_t *back = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(img_read_png16(path.c_str(), &back, &w, &h));
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 6), samples);
    free(back);

    // The file itself holds the high byte first: the 8-bit reader keeps it.
    PngResult r;
    ASSERT_TRUE(read_png(path, &r));
    EXPECT_EQ(r.bpp, 3);
    EXPECT_EQ(r.chain[0], 0x12);
    EXPECT_EQ(r.chain[3 * 2], 0xff);

    // 8-bit grey read as 16 bits: v becomes v x 257.
    std::string grey8 = put("grey8.png", encode_png(3, 1, PNG_COLOR_TYPE_GRAY, 8, {255, 0x80, 0}));
    ASSERT_TRUE(img_read_png16(grey8.c_str(), &back, &w, &h));
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), (std::vector<uint16_t>{65535, 0x8080, 0}));
    free(back);

    // RGB becomes grey.
    std::string rgb = put("rgb.png", encode_png(2, 1, PNG_COLOR_TYPE_RGB, 8, {255, 255, 255, 0, 0, 0}));
    ASSERT_TRUE(img_read_png16(rgb.c_str(), &back, &w, &h));
    EXPECT_EQ(back[0], 65535);
    EXPECT_EQ(back[1], 0);
    free(back);
}

TEST_F(ImageFiles, RgbWriterTurnsBottomUpRows)
{
    std::string path = dir + "/shot.png";
    // Buffer rows bottom-up: row 0 is the image's last row.
    Bytes buffer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(img_write_png_rgb(path.c_str(), buffer.data(), 2, 2));
    PngResult r;
    ASSERT_TRUE(read_png(path, &r));
    ASSERT_EQ(r.w, 2);
    ASSERT_EQ(r.h, 2);
    EXPECT_EQ(r.bpp, 3);
    EXPECT_EQ(Bytes(r.chain.begin(), r.chain.begin() + 12), (Bytes{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(r.has_info);
}

TEST_F(ImageFiles, PngColourKinds)
{
    // A palette with transparency becomes RGBA, alpha from tRNS.
    Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    std::string pal = put("pal.png", encode_png(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, {}, palette,
                                                {255, 0, 128}));
    PngResult r;
    ASSERT_TRUE(read_png(pal, &r));
    EXPECT_EQ(r.bpp, 4);
    EXPECT_EQ(Bytes(r.chain.begin(), r.chain.begin() + 12),
              (Bytes{255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128}));

    // Without tRNS it stays RGB; a 2-bit palette is unpacked.
    std::string pal2 = put("pal2.png", encode_png(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x18}, {}, palette));
    ASSERT_TRUE(read_png(pal2, &r));
    EXPECT_EQ(r.bpp, 3);
    EXPECT_EQ(Bytes(r.chain.begin(), r.chain.begin() + 9), (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}));

    // Grey with alpha becomes RGBA; 16-bit samples keep their high byte.
    std::string ga = put("ga.png", encode_png(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0xab, 0xcd, 0x40, 0x00}));
    ASSERT_TRUE(read_png(ga, &r));
    EXPECT_EQ(r.bpp, 4);
    EXPECT_EQ(Bytes(r.chain.begin(), r.chain.begin() + 4), (Bytes{0xab, 0xab, 0xab, 0x40}));

    // An interlaced image is put together whole.
    Bytes rgb9(9 * 9 * 3);
    for (size_t i = 0; i < rgb9.size(); i++)
        rgb9[i] = (unsigned char)(i * 7);
    KwgenPng adam7 = {};
    adam7.width = adam7.height = 9;
    adam7.colour_type = PNG_COLOR_TYPE_RGB;
    adam7.bit_depth = 8;
    adam7.interlaced = 1;
    adam7.rows = rgb9.data();
    ASSERT_TRUE(read_png(put("adam7.png", kwgen_encode_png(&adam7)), &r));
    EXPECT_EQ(Bytes(r.chain.begin(), r.chain.begin() + rgb9.size()), rgb9);

    // 1-bit grey is expanded.
    std::string g1 = put("g1.png", encode_png(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}));
    ASSERT_TRUE(read_png(g1, &r));
    EXPECT_EQ(Bytes(r.chain.begin(), r.chain.begin() + 6), (Bytes{255, 255, 255, 0, 0, 0}));
}

TEST_F(ImageFiles, InfoTextOrderAndMipOptions)
{
    // Text chunks before the image, then after it, then the side file.
    Bytes rgba(2 * 2 * 4, 0);
    rgba[3] = 255;  // one opaque pixel
    rgba[0] = 200;
    std::string path = put("t.png", encode_png(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba,
                                              {{"Comment", "[after]", 1}, {"Comment", "[before]", 0},
                                               {"Title", "[before2]", 0}}));
    PngResult r;
    ASSERT_TRUE(read_png(path, &r));
    EXPECT_EQ(r.info, "[before][before2][after]");
    EXPECT_EQ(r.chain[16 + 3], 63);

    put("t.png.info", "[mip_max_alpha]\n");
    ASSERT_TRUE(read_png(path, &r));
    EXPECT_EQ(r.info, "[before][before2][after][mip_max_alpha]\n");
    EXPECT_EQ(Bytes(r.chain.begin() + 16, r.chain.end()), (Bytes{200, 0, 0, 255}));

    // A side file alone.
    std::string plain = put("p.png", encode_png(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}));
    ASSERT_TRUE(read_png(plain, &r));
    EXPECT_FALSE(r.has_info);
    put("p.png.info", "[compress]");
    ASSERT_TRUE(read_png(plain, &r));
    EXPECT_EQ(r.info, "[compress]");
}

// The side file is appended in one linear pass and kept to the size of a
// small text file.
TEST_F(ImageFiles, InfoSideFileIsCapped)
{
    std::string path = put("i.png", encode_png(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3},
                                              {{"Comment", "[before]", 0}}));
    put("i.png.info", std::string(3 * FS_TEXT_MAX_BYTES, 'x'));
    PngResult r;
    ASSERT_TRUE(read_png(path, &r));
    ASSERT_EQ(r.info.size(), (size_t)FS_TEXT_MAX_BYTES);
    EXPECT_EQ(r.info.substr(0, 9), "[before]x");
}

TEST_F(ImageFiles, CustomMipAtlas)
{
    // 4 x 6 atlas: base 4 x 4 on top, the 2 x 2 level below it at the left,
    // the 1 x 1 level at column 2 on the row where the 2 x 2 level starts.
    const int w = 4, h = 6;
    Bytes atlas(w * h * 3, 0);
    auto set = [&](int x, int y, unsigned char v) {
        for (int c = 0; c < 3; c++)
            atlas[(y * w + x) * 3 + c] = (unsigned char)(v + c);
    };
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            set(x, y, (unsigned char)(10 + y * 4 + x));
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++)
            set(x, 4 + y, (unsigned char)(100 + y * 2 + x));
    set(2, 4, 200);
    set(3, 4, 222);  // unused
    set(2, 5, 233);  // unused
    std::string path = put("atlas.png", encode_png(w, h, PNG_COLOR_TYPE_RGB, 8, atlas,
                                                   {{"Comment", "[mip_custom]", 0}}));
    PngResult r;
    ASSERT_TRUE(read_png(path, &r));
    ASSERT_EQ(r.w, 4);
    ASSERT_EQ(r.h, 4);
    ASSERT_EQ(r.chain.size(), (size_t)(16 + 4 + 1) * 3);
    Bytes want;
    for (int i = 0; i < 16; i++)
        want.insert(want.end(), {(unsigned char)(10 + i), (unsigned char)(11 + i), (unsigned char)(12 + i)});
    for (int i = 0; i < 4; i++)
        want.insert(want.end(), {(unsigned char)(100 + i), (unsigned char)(101 + i), (unsigned char)(102 + i)});
    want.insert(want.end(), {200, 201, 202});
    EXPECT_EQ(r.chain, want);

    // A height that is not a multiple of 3 warns and keeps the image whole.
    std::string odd = put("odd.png", encode_png(2, 2, PNG_COLOR_TYPE_RGB, 8, Bytes(12, 9)));
    put("odd.png.info", "[mip_custom]");
    ASSERT_TRUE(read_png(odd, &r));
    EXPECT_EQ(r.h, 2);
    std::string warning = "Warning: Invalid height for custom MIP map in '" + odd + "'";
    EXPECT_EQ(last_message(), warning.substr(0, MSG_LINE_CHARS - 1));
    EXPECT_EQ(Bytes(r.chain.begin() + 12, r.chain.end()), Bytes(3, 0));

    // A level layout that runs past a one-pixel-wide image is cut, not overrun.
    std::string thin = put("thin.png", encode_png(1, 6, PNG_COLOR_TYPE_RGB, 8, Bytes(18, 7),
                                                  {{"Comment", "[mip_custom]", 1}}));
    ASSERT_TRUE(read_png(thin, &r));
    EXPECT_EQ(r.w, 1);
    EXPECT_EQ(r.h, 4);
    Bytes thin_chain(7 * 3, 7);  // 1 x 4, 1 x 2 from the image, 1 x 1 outside it
    std::fill(thin_chain.end() - 3, thin_chain.end(), 0);
    EXPECT_EQ(r.chain, thin_chain);
}

TEST_F(ImageFiles, LoadRgbaFromPngAndDelta)
{
    std::string png = put("f.png", encode_png(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}));
    unsigned char *pixels = nullptr;
    int w, h;
    ASSERT_TRUE(img_load_rgba(png.c_str(), &pixels, &w, &h));
    EXPECT_EQ(Bytes(pixels, pixels + 12), (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 0, 0, 0, 0}));
    free(pixels);

    Bytes rgb = {9, 8, 7, 6, 5, 4};
    std::string q6 = put("f.q6", kwgen_encode_delta(rgb.data(), 1, 2, 3));
    ASSERT_TRUE(img_load_rgba(q6.c_str(), &pixels, &w, &h));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(Bytes(pixels, pixels + 12), (Bytes{9, 8, 7, 255, 6, 5, 4, 255, 7, 6, 5, 255}));
    free(pixels);

    EXPECT_FALSE(img_load_rgba(put("f.ppm", "P6 1 1 255 abc").c_str(), &pixels, &w, &h));
    EXPECT_FALSE(img_load_rgba((dir + "/none.png").c_str(), &pixels, &w, &h));
}

// Sets a big-endian 32-bit field and recomputes the chunk's CRC.
void patch_ihdr(std::string *png, uint32_t width, uint32_t height)
{
    for (int i = 0; i < 4; i++) {
        (*png)[16 + i] = (char)(width >> (24 - 8 * i));
        (*png)[20 + i] = (char)(height >> (24 - 8 * i));
    }
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)png->data() + 12, 17);
    for (int i = 0; i < 4; i++)
        (*png)[29 + i] = (char)(crc >> (24 - 8 * i));
}

TEST_F(ImageFiles, HostilePngsAreRefused)
{
    std::string good = encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 100));
    PngResult r;
    ASSERT_TRUE(read_png(put("good.png", good), &r));

    std::string huge = good;
    patch_ihdr(&huge, 20000, 4);
    std::string tall = good;
    patch_ihdr(&tall, 4, 0x7fffffff);
    std::string wide = good;
    patch_ihdr(&wide, 100, 100);  // claims more rows than the data holds
    std::string bad_crc = good;
    bad_crc[17] ^= 1;
    std::string cases[] = {
        huge, tall, wide, bad_crc, good.substr(0, good.size() / 2), good.substr(0, 8), good.substr(0, 33),
        "\x89PNG\r\n\x1a\n" + std::string(100, '\xff'), "not a png at all", "",
    };
    int i = 0;
    for (const std::string &bytes : cases) {
        std::string path = put(("hostile" + std::to_string(i++) + ".png").c_str(), bytes);
        EXPECT_FALSE(read_png(path, &r)) << i;
        uint16_t *samples = nullptr;
        int w, h;
        EXPECT_FALSE(img_read_png16(path.c_str(), &samples, &w, &h)) << i;
    }
    EXPECT_FALSE(read_png(dir + "/missing.png", &r));
}

void put_le32(std::string *s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s->push_back((char)(v >> (8 * i)));
}

// A gzip member of header followed by count zero bytes.
std::string gzip_zeros(const std::string &header, uint64_t count)
{
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string head(deflateBound(&z, header.size()) + 64, '\0');
    z.next_in = (Bytef *)header.data();
    z.avail_in = (uInt)header.size();
    z.next_out = (Bytef *)head.data();
    z.avail_out = (uInt)head.size();
    deflate(&z, Z_FULL_FLUSH);
    head.resize(z.total_out);
    deflateEnd(&z);
    std::string out = std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10) + head +
                      test_deflate_zeros(count);
    const size_t block = 1 << 20;
    std::string zeros(block, '\0');
    uLong crc_block = crc32(0, (const Bytef *)zeros.data(), (uInt)block);
    uLong crc = crc32(0, (const Bytef *)header.data(), (uInt)header.size());
    for (uint64_t left = count; left >= block; left -= block)
        crc = crc32_combine(crc, crc_block, (z_off_t)block);
    size_t rest = (size_t)(count % block);
    crc = crc32_combine(crc, crc32(0, (const Bytef *)zeros.data(), (uInt)rest), (z_off_t)rest);
    put_le32(&out, (uint32_t)crc);
    put_le32(&out, (uint32_t)(header.size() + count));
    return out;
}

// The readers a table of files goes through.
enum ImageReader { READ_PNG, READ_PNG16, READ_RGB_STREAM, READ_RGBA };

// Reads the file with the reader, frees what it gave and says whether it
// read.
int read_with(int reader, const std::string &name)
{
    unsigned char *pixels = nullptr;
    uint16_t *samples = nullptr;
    char *info = nullptr;
    int w = 0, h = 0, bpp = 0, ok = 0;
    if (reader == READ_PNG) {
        ok = img_read_png(name.c_str(), &pixels, &w, &h, &bpp, &info);
    } else if (reader == READ_PNG16) {
        ok = img_read_png16(name.c_str(), &samples, &w, &h);
    } else if (reader == READ_RGB_STREAM) {
        Stream *s = fs_open(name.c_str(), "rb");
        EXPECT_NE(s, nullptr);
        if (s) {
            ok = img_read_rgb_stream(s, &pixels, &w, &h);
            fs_close(s);
        }
    } else {
        ok = img_load_rgba(name.c_str(), &pixels, &w, &h);
    }
    free(pixels);
    free(samples);
    free(info);
    return ok;
}

// A small file may declare an image whose decoded size no track needs (a
// PNG of zeros declaring 16384 x 16384 RGBA is about a megabyte and
// inflates to a gigabyte): every reader refuses it before allocating, and
// says which file it was.
TEST_F(ImageFiles, ImagesTooLargeDecodedAreRefusedNamingTheFile)
{
    struct Case {
        const char *what, *file;
        std::string bytes;
        int reader;
    } cases[] = {
        {"PNG 16384 x 16384 RGBA", "rgba.png", test_zero_png(16384, 16384, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4), READ_PNG},
        {"PNG 8193 x 8193 RGBA, just over", "over.png", test_zero_png(8193, 8193, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4), READ_PNG},
        {"16-bit grey PNG 16384 x 8193", "heights.png", test_zero_png(16384, 8193, PNG_COLOR_TYPE_GRAY, 16, 1), READ_PNG16},
        {"gzip PPM 10000 x 10000", "big.ppm.gz", gzip_zeros("P6 10000 10000 255\n", 300000000ull), READ_RGB_STREAM},
        {"gzip delta RGBA 8200 x 8200", "big.q7.gz", gzip_zeros("Q7 8200 8200\n", 8200ull * 8200 * 4), READ_RGBA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 2u << 20);
        // Named from the working folder: a ring line holds 127 characters.
        std::string path = put(c.file, c.bytes);
        std::string opened = std::filesystem::relative(path).string();
        if (opened.size() > 3 && opened.compare(opened.size() - 3, 3, ".gz") == 0)
            opened.resize(opened.size() - 3);  // the reader finds the ".gz" beside the name
        msg_clear();
        int ok = read_with(c.reader, opened);
        EXPECT_FALSE(ok);
        std::string said = message_ring.msg_ring[0];
        EXPECT_EQ(said.rfind("Image '" + opened, 0), 0u) << said;
        EXPECT_NE(said.find(c.file), std::string::npos) << said;
        EXPECT_NE(said.find(" MiB decoded, more than 256 MiB"), std::string::npos) << said;
    }
    // The same kind of file of a size a track may use reads.
    PngResult r;
    ASSERT_TRUE(read_png(put("fine.png", test_zero_png(512, 256, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4)), &r));
    EXPECT_EQ(r.w, 512);
    EXPECT_EQ(r.h, 256);
    EXPECT_EQ(r.chain, Bytes(r.chain.size(), 0));
    Bytes got;
    int w, h;
    put("fine.ppm.gz", gzip_zeros("P6 300 200 255\n", 300 * 200 * 3));
    ASSERT_TRUE(read_rgb(dir + "/fine.ppm", &got, &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(got, Bytes((size_t)300 * 200 * 3, 0));
}

// The most the heap grew by while fn ran. Under AddressSanitizer its
// allocation hooks count every allocation, libpng's and zlib's included;
// elsewhere the growth of the process's resident peak stands in (it shows
// only what goes beyond every earlier peak).
#if KW_TEST_ASAN
// The hooks, installed once for the whole program (each installation
// counts every allocation again).
bool peak_hooks_installed()
{
    static const bool hooked =
        __sanitizer_install_malloc_and_free_hooks(peak_malloc_hook, peak_free_hook) != 0;
    return hooked;
}
#endif

template <typename F>
int64_t heap_growth_peak(F fn)
{
#if KW_TEST_ASAN
    EXPECT_TRUE(peak_hooks_installed());
    peak_now = 0;
    peak_most = 0;
    peak_on = true;
    fn();
    peak_on = false;
    return peak_most;
#else
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    fn();
    getrusage(RUSAGE_SELF, &after);
    return (int64_t)(after.ru_maxrss - before.ru_maxrss) * 1024;
#endif
}

std::string refusal(const std::string &name, int w, int h, int mib)
{
    char text[1100];
    snprintf(text, sizeof text,
             "Image '%.900s' refused: %d x %d takes %d MiB decoded, more than 256 MiB\n",
             name.c_str(), w, h, mib);
    return text;
}

// The relative name a test file is opened by (a ring line holds 127
// characters).
std::string opened_name(const std::string &path)
{
    return std::filesystem::relative(path).string();
}

// A terrain.png of 16384 x 16384 RGBA zeros is about a megabyte. Its grey
// rows take 256 MiB, but the height reader holds 2 bytes a sample: it must
// refuse the image, by name, before allocating anything of that size.
TEST_F(ImageFiles, HeightsOfAHugeColourPngAreRefusedBeforeAnythingLargeIsAllocated)
{
    std::string bytes = test_zero_png(16384, 16384, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4);
    EXPECT_LT(bytes.size(), 2u << 20);
    std::string opened = opened_name(put("terrain.png", bytes));
    msg_clear();
    uint16_t *samples = nullptr;
    int w = 0, h = 0, ok = 1;
    int64_t peak = heap_growth_peak([&] { ok = img_read_png16(opened.c_str(), &samples, &w, &h); });
    free(samples);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message_ring.msg_ring_next, 1);
    EXPECT_EQ(std::string(message_ring.msg_ring[0]), refusal(opened, 16384, 16384, 513));
    EXPECT_LT(peak, 16 << 20);
}

// The bound counts what a reader holds at once: the whole chain, not its
// base level, and a working copy beside its source. Each image below has a
// base level within the bound and is refused for the rest; the message
// gives the bytes counted, rounded up to whole MiB. The headers alone
// declare the PPM and delta sizes (the size check comes before the check on
// what the file holds), so a fit is told apart by the refusal that follows,
// for its missing data.
TEST_F(ImageFiles, WholeChainsAndWorkingCopiesCountTowardsTheBound)
{
    struct Case {
        const char *what, *file;
        std::string bytes;
        const char *info;  // side file, or null
        int reader;
        int w, h;
        int mib;  // the figure of the refusal; -1: fits (refused for its data)
    } cases[] = {
        {"PPM chain", "chain.ppm", "P6 16384 5000 255\n", nullptr, READ_RGB_STREAM, 16384, 5000, 313},
        {"PPM chain that just fits", "fits.ppm", "P6 8192 8192 255\n", nullptr, READ_RGB_STREAM, 8192,
         8192, -1},
        // 256.02 MiB: over, however little.
        {"PPM chain just over", "over.ppm", "P6 8192 8193 255\n", nullptr, READ_RGB_STREAM, 8192,
         8193, 257},
        {"delta chain", "chain.q7", "Q7 16384 4000\n", nullptr, READ_RGBA, 16384, 4000, 334},
        {"delta chain that just fits", "fits.q6", "Q6 8192 8192\n", nullptr, READ_RGB_STREAM, 8192, 8192,
         -1},
        // The samples decoded beside a chain of other channels.
        {"Q6 read as RGBA", "wide.q6", "Q6 8192 4096\n", nullptr, READ_RGBA, 8192, 4096, 267},
        {"Q7 read as RGB", "narrow.q7", "Q7 8192 8192\n", nullptr, READ_RGB_STREAM, 8192, 8192, 512},
        {"PNG chain", "chain.png", test_zero_png(16384, 4000, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4), nullptr,
         READ_PNG, 16384, 4000, 334},
        // Both chains of an image with its own levels (the first fits).
        {"custom levels", "custom.png", test_zero_png(4096, 9216, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4),
         "[mip_custom]", READ_PNG, 4096, 9216, 320},
        // The RGB chain and the RGBA one widened from it (the first fits).
        {"RGB PNG widened", "widened.png", test_zero_png(8192, 4096, PNG_COLOR_TYPE_RGB, 8, 3), nullptr,
         READ_RGBA, 8192, 4096, 299},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 1u << 20);
        std::string opened = opened_name(put(c.file, c.bytes));
        if (c.info)
            put((std::string(c.file) + ".info").c_str(), c.info);
        msg_clear();
        int ok = read_with(c.reader, opened);
        EXPECT_FALSE(ok);  // refused, or (a fit) short of its data
        if (c.mib < 0) {
            EXPECT_EQ(message_ring.msg_ring_next, 1);
            std::string said = message_ring.msg_ring[0];
            std::string start = "Image '" + opened + "' refused: 8192 x 8192 needs ";
            EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        } else {
            EXPECT_EQ(message_ring.msg_ring_next, 1);
            EXPECT_EQ(std::string(message_ring.msg_ring[0]), refusal(opened, c.w, c.h, c.mib));
        }
    }
}

// The refusal a reader printed: one ring line naming the file, and the same
// why kept as the thread's refusal.
void expect_refused(const std::string &opened, const std::string &why)
{
    EXPECT_EQ(message_ring.msg_ring_next, 1);
    std::string said = "Image '" + opened + "' refused: " + why + "\n";
    EXPECT_EQ(std::string(message_ring.msg_ring[0]), said);
    EXPECT_EQ(std::string(img_refusal()), why);
}

// A chunk's header is all libpng needs to allocate and clear what the
// chunk declares: 41 bytes declaring 2 GiB of text made it take 2 GiB, and
// its own limit only warned. A chunk other than the image data that
// declares more than the cap refuses the image, by name, before libpng
// reads the header, in every reader and wherever the chunk stands.
TEST_F(ImageFiles, ChunksDeclaringMoreThanTheCapAreRefusedBeforeLibpngAllocates)
{
    std::string after_image = test_zero_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, 1);
    after_image.resize(after_image.size() - 12);  // the end chunk
    std::string text_after = test_png_declaring("tEXt", 0x7fffffff);
    text_after = after_image + text_after.substr(text_after.size() - 8);
    struct Case {
        const char *what;
        std::string bytes;
        const char *type;
        uint32_t declared;
    } cases[] = {
        {"tEXt", test_png_declaring("tEXt", 0x7fffffff), "tEXt", 0x7fffffff},
        {"zTXt", test_png_declaring("zTXt", 0x7fffffff), "zTXt", 0x7fffffff},
        {"iTXt", test_png_declaring("iTXt", 0x7fffffff), "iTXt", 0x7fffffff},
        {"sPLT", test_png_declaring("sPLT", 0x7fffffff), "sPLT", 0x7fffffff},
        {"eXIf", test_png_declaring("eXIf", 0x7fffffff), "eXIf", 0x7fffffff},
        {"pCAL", test_png_declaring("pCAL", 0x7fffffff), "pCAL", 0x7fffffff},
        {"sCAL", test_png_declaring("sCAL", 0x7fffffff), "sCAL", 0x7fffffff},
        {"iCCP", test_png_declaring("iCCP", 0x7fffffff), "iCCP", 0x7fffffff},
        {"a private chunk", test_png_declaring("prVt", 0x7fffffff), "prVt", 0x7fffffff},
        {"just over the cap", test_png_declaring("tEXt", IMG_PNG_CHUNK_MAX_BYTES + 1), "tEXt",
         IMG_PNG_CHUNK_MAX_BYTES + 1},
        {"a length no chunk may have", test_png_declaring("zTXt", 0xffffffff), "zTXt", 0xffffffff},
        {"a type that is no name", test_png_declaring("\x01t\xffX", 0x40000000), "?t?X",
         0x40000000},
        {"text after the image data", text_after, "tEXt", 0x7fffffff},
    };
    const int readers[] = {READ_PNG, READ_PNG16, READ_RGBA};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string opened = opened_name(put("chunk.png", c.bytes));
        char why[128];
        snprintf(why, sizeof why, "its %s chunk declares %lu bytes, more than 8 MiB", c.type,
                 (unsigned long)c.declared);
        for (int reader : readers) {
            SCOPED_TRACE(reader);
            msg_clear();
            int ok = 1;
            int64_t peak = heap_growth_peak([&] { ok = read_with(reader, opened); });
            EXPECT_FALSE(ok);
            expect_refused(opened, why);
            EXPECT_LT(peak, 4 << 20);
        }
    }
    // The image data is read a piece at a time, whatever its chunk
    // declares: one that ends early is a broken file, not a refusal.
    msg_clear();
    std::string broken = opened_name(put("idat.png", test_png_declaring("IDAT", 0x7fffffff)));
    int64_t peak = heap_growth_peak([&] { EXPECT_FALSE(read_with(READ_PNG, broken)); });
    EXPECT_EQ(message_ring.msg_ring_next, 0);
    EXPECT_LT(peak, 4 << 20);
}

// A PNG with its chunks inserted after the header chunk: a 1 x 1 grey image
// of value 0.
std::string png_with_chunks(const std::string &chunks)
{
    std::string png = test_zero_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, 1);
    return png.substr(0, 33) + chunks + png.substr(33);
}

std::string zlib_of(const std::string &data)
{
    uLongf size = compressBound((uLong)data.size());
    std::string out(size, '\0');
    compress2((Bytef *)out.data(), &size, (const Bytef *)data.data(), (uLong)data.size(), 9);
    out.resize(size);
    return out;
}

// Text chunks of every kind, private chunks and the largest chunk the cap
// lets through still read, their text in the info text (kept to a small
// text file's size).
TEST_F(ImageFiles, OrdinaryChunksStillRead)
{
    std::string key("Comment\0", 8);
    // iTXt: keyword, compressed or not, method, language, translated
    // keyword, text.
    std::string chunks =
        test_png_chunk("tEXt", key + "[plain]") +
        test_png_chunk("zTXt", key + std::string(1, '\0') + zlib_of("[zipped]")) +
        test_png_chunk("iTXt", key + std::string("\0\0en\0\0", 6) + "[intl]") +
        test_png_chunk("iTXt", key + std::string("\1\0\0\0", 4) + zlib_of("[intl zipped]")) +
        test_png_chunk("prVt", std::string(2 << 20, '\x7f'));
    PngResult r;
    ASSERT_TRUE(read_png(put("ordinary.png", png_with_chunks(chunks)), &r));
    EXPECT_EQ(r.info, "[plain][zipped][intl][intl zipped]");
    EXPECT_EQ(r.w, 1);

    std::string at_cap =
        test_png_chunk("tEXt", key + std::string(IMG_PNG_CHUNK_MAX_BYTES - key.size(), 'x'));
    ASSERT_TRUE(read_png(put("at_cap.png", png_with_chunks(chunks + at_cap)), &r));
    EXPECT_EQ(r.info.size(), (size_t)FS_TEXT_MAX_BYTES);
    EXPECT_EQ(r.info.substr(0, 36), "[plain][zipped][intl][intl zipped]xx");
    EXPECT_EQ(message_ring.msg_ring_next, 0);
}

// Compressed text is small in the file and large inflated: libpng keeps a
// number of text chunks, and inflates none beyond a MiB, so that a file of
// a few hundred KiB cannot make it hold gigabytes of text. The image reads;
// what it holds stays a few dozen MiB.
TEST_F(ImageFiles, CompressedTextIsBoundedWhateverTheNumberOfChunks)
{
    std::string key("Comment\0\0", 9);
    struct Case {
        const char *what;
        size_t inflated;
        int count;
        int64_t most;
    } cases[] = {
        {"200 chunks of just under a MiB", (1 << 20) - 64, 200, 40 << 20},
        {"40 chunks of 4 MiB", 4 << 20, 40, 4 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string one = test_png_chunk("zTXt", key + zlib_of(std::string(c.inflated, 'a')));
        std::string chunks;
        for (int i = 0; i < c.count; i++)
            chunks += one;
        std::string path = put("zipped.png", png_with_chunks(chunks));
        EXPECT_LT(test_read_file(path).size(), 400u << 10);
        PngResult r;
        bool ok = false;
        int64_t peak = heap_growth_peak([&] { ok = read_png(path, &r); });
        EXPECT_TRUE(ok);
        EXPECT_LE(r.info.size(), (size_t)FS_TEXT_MAX_BYTES);
        EXPECT_LT(peak, c.most);
    }
}

// Every refusal says why, in the ring and as the thread's refusal: a side
// above the limit, a header declaring more than the file can give, by each
// reader.
TEST_F(ImageFiles, EveryRefusalSaysWhy)
{
    std::string good = test_zero_png(4, 4, PNG_COLOR_TYPE_RGB, 8, 3);
    std::string wide = good, tall = good, vast = good;
    patch_ihdr(&wide, 20000, 4);
    patch_ihdr(&tall, 4, 0x7fffffff);
    patch_ihdr(&vast, 16384, 16384);
    struct Case {
        const char *file;
        std::string bytes;
        int reader;
        std::string why;  // the start of it when it ends with '*'
    } cases[] = {
        {"w.ppm", "P6 16385 1 255\n", READ_RGB_STREAM, "a width of 16385 pixels, more than 16384"},
        {"h.ppm", "P3\n1 99999\n255\n", READ_RGB_STREAM,
         "a height of 99999 pixels, more than 16384"},
        {"w.q7", "Q7 20000 1\n", READ_RGBA, "a width of 20000 pixels, more than 16384"},
        {"w.png", wide, READ_PNG, "a width of 20000 pixels, more than 16384"},
        {"h.png", tall, READ_PNG16, "a height of 2147483647 pixels, more than 16384"},
        {"short.ppm", "P6 4096 4096 255\n", READ_RGB_STREAM,
         "4096 x 4096 needs 50331648 bytes of data, the file can give at most 1"},
        {"short.q6", std::string("Q6 4096 4096\n\x01\x02\x03", 16), READ_RGB_STREAM,
         "4096 x 4096 needs 50331648 bytes of data, the file can give at most 4"},
        {"short.png", vast, READ_PNG,
         "16384 x 16384 needs 805322752 bytes of data, the file can give at most *"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string opened = opened_name(put(c.file, c.bytes));
        msg_clear();
        EXPECT_FALSE(read_with(c.reader, opened));
        if (c.why.back() == '*') {
            std::string start =
                "Image '" + opened + "' refused: " + c.why.substr(0, c.why.size() - 1);
            std::string said = message_ring.msg_ring[0];
            EXPECT_EQ(message_ring.msg_ring_next, 1);
            EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        } else {
            expect_refused(opened, c.why);
        }
    }
    // The PGM reader, which the track world alone uses.
    msg_clear();
    Bytes got;
    int w, h;
    std::string pgm = opened_name(put("short.pgm", "P2 4096 4096 255 7\n"));
    EXPECT_FALSE(read_pgm(pgm, &got, &w, &h));
    expect_refused(pgm, "4096 x 4096 needs 33554432 bytes of data, the file can give at most 3");
    // A broken file is no refusal: nothing is said, and nothing is kept.
    msg_clear();
    EXPECT_FALSE(read_with(READ_RGB_STREAM, opened_name(put("zero.ppm", "P6 0 2 255\n"))));
    EXPECT_EQ(message_ring.msg_ring_next, 0);
    EXPECT_STREQ(img_refusal(), "");
}

TEST_F(ImageFiles, LibpngWarningsGoToTheLog)
{
    std::string log_path = dir + "/log.txt";
    setenv("QWIL_LOGFILE", log_path.c_str(), 1);
    qwil_log_reset();
    // A damaged text chunk is dropped with a warning; the image still reads.
    std::string png = encode_png(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}, {{"Comment", "[lost]", 0}});
    size_t at = png.find("tEXt");
    ASSERT_NE(at, std::string::npos);
    png[at + 4] ^= 0x20;  // first byte of the keyword: the CRC no longer matches
    PngResult r;
    bool ok = read_png(put("warn.png", png), &r);
    qwil_log_reset();
    unsetenv("QWIL_LOGFILE");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(r.has_info);
    EXPECT_NE(test_read_file(log_path).find("libpng warning: "), std::string::npos);
}

std::string gzip_bytes(const std::string &data)
{
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(ImageSearchFolders, GzipPngWithSideFileAndDeltaByAtName)
{
    FsFolders folders("image-folders");
    // Large enough for many refills of the gzip reader's output buffer.
    const int w = 64, h = 48;
    Bytes rgb((size_t)w * h * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = (unsigned char)(i * 31 + i / 192);
    std::string png = encode_png(w, h, PNG_COLOR_TYPE_RGB, 8, rgb, {{"Comment", "[chunk]", 0}});
    FsFolders::put(folders.data + "textures/Rock.png.gz", gzip_bytes(png));
    FsFolders::put(folders.home + "textures/rock.png.info", "[side]");

    PngResult r;
    ASSERT_TRUE(read_png("@textures/rock.png", &r));
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
    EXPECT_EQ(Bytes(r.chain.begin(), r.chain.begin() + rgb.size()), rgb);
    EXPECT_EQ(r.info, "[chunk][side]");

    FsFolders::put(folders.data + "fonts/small.q7.gz", gzip_bytes(kwgen_encode_delta(rgb.data(), 16, 4, 4)));
    unsigned char *pixels = nullptr;
    int gw, gh;
    ASSERT_TRUE(img_load_rgba("@fonts/small.q7", &pixels, &gw, &gh));
    EXPECT_EQ(gw, 16);
    EXPECT_EQ(gh, 4);
    EXPECT_EQ(Bytes(pixels, pixels + 16 * 4 * 4), Bytes(rgb.begin(), rgb.begin() + 16 * 4 * 4));
    free(pixels);
}

}  // namespace
