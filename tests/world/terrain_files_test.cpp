#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>


#include "core/image.h"
#include "core/msg.h"
#include "core/rmd160.h"
#include "core/runtime_settings.h"
#include "platform/qwil_base.h"
#include "platform/qwil_pool.h"
#include "support/test_support.h"
#include "world/terrain.h"
#include "world/terrain_files.h"

namespace {

const int N = 6;
const int S = 129;            // 2^7 + 1
const int TILES = 64 * 64;    // 2^6 x 2^6

std::string ppm(const char *magic, int w, int h, const std::vector<unsigned char> &bytes)
{
    char head[64];
    snprintf(head, sizeof head, "%s\n%d %d\n255\n", magic, w, h);
    return std::string(head) + std::string(bytes.begin(), bytes.end());
}

uint16_t sample_of(int i, int j)
{
    return (uint16_t)((i * 509 + j * 7919) & 0xffff);
}

// A track folder with every required file: raw heights between -10 and 90,
// shading kept exactly (shadingx2.ppm), 12 tile kinds, a tile map of
// kinds 0..11.
struct TrackFolder {
    std::string dir;
    std::vector<unsigned char> shading;
    std::vector<unsigned char> tilemap;

    explicit TrackFolder(const char *name) : dir(test_temp_dir(name))
    {
        std::string raw;
        for (int j = 0; j < S; j++) {
            for (int i = 0; i < S; i++) {
                uint16_t v = sample_of(i, j);
                raw += (char)(v & 0xff);
                raw += (char)(v >> 8);
            }
        }
        put("terrain.hf", "6 2.5 -10 90\n:" + raw);
        shading.resize((size_t)S * S * 3);
        for (size_t k = 0; k < shading.size(); k++)
            shading[k] = (unsigned char)(k * 31 % 251);
        put("shadingx2.ppm", ppm("P6", S, S, shading));
        std::string info;
        for (int k = 0; k < 12; k++)
            info += "friction 0.9 10\naddtile\n";
        put("tileinfo", info);
        tilemap.resize(TILES);
        for (int k = 0; k < TILES; k++)
            tilemap[k] = (unsigned char)(k % 12);
        put("tilemap", std::string(tilemap.begin(), tilemap.end()));
    }
    void put(const char *name, const std::string &bytes) { test_write_file(dir + "/" + name, bytes); }
    void drop(const char *name) { remove((dir + "/" + name).c_str()); }
};

struct Loaded {
    std::unique_ptr<Terrain> t{new Terrain()};
    int ok = 0;
    explicit Loaded(const std::string &dir)
    {
        msg_clear();
        ok = terrain_load(t.get(), dir.c_str(), TERRAIN_RENDER_TEXSUBIMAGE);
    }
    ~Loaded() { terrain_free(t.get()); }
    Terrain *operator->() { return t.get(); }
};

bool ring_has(const char *text)
{
    for (int k = 0; k < message_ring.msg_ring_next; k++)
        if (strstr(message_ring.msg_ring[k], text))
            return true;
    return false;
}

void expect_empty(const Terrain *t)
{
    EXPECT_EQ(t->heights, nullptr);
    EXPECT_EQ(t->shading, nullptr);
    EXPECT_EQ(t->tilemap, nullptr);
    EXPECT_EQ(t->shadows, nullptr);
    EXPECT_EQ(t->tile_count, 0);
    EXPECT_EQ(t->ring_origin_x, -1000000);
}

}  // namespace

TEST(TerrainFiles, RawLoadThenSaveAndReloadThroughPng)
{
    TrackFolder f("raw");
    Loaded a(f.dir);
    ASSERT_EQ(a.ok, 1);
    Terrain *t = a.t.get();
    EXPECT_EQ(t->size_exp, N);
    EXPECT_EQ(t->grid_size, S);
    EXPECT_FLOAT_EQ(t->cell_size, 2.5f);
    EXPECT_FLOAT_EQ(t->tile_world_size, 5.0f);
    EXPECT_FLOAT_EQ(t->extent, 320.0f);
    EXPECT_EQ(t->change_counter, 1);
    EXPECT_EQ(t->tile_count, 12);
    EXPECT_EQ(t->render_method, TERRAIN_RENDER_TEXSUBIMAGE);
    for (int j = 0; j < S; j += 7)
        for (int i = 0; i < S; i += 5)
            ASSERT_EQ(t->heights[i + S * j], -10.0f + 100.0f * (float)sample_of(i, j) / 65535.0f);
    EXPECT_EQ(std::vector<unsigned char>(t->shading, t->shading + f.shading.size()), f.shading);
    EXPECT_EQ(std::vector<unsigned char>(t->tilemap, t->tilemap + TILES), f.tilemap);
    for (int k = 0; k < S * S; k++)
        ASSERT_EQ(t->shadows[k], 0);  // no shadow file: full sun
    EXPECT_EQ(t->far_stamps[0], -1);
    EXPECT_TRUE(ring_has("Terrain texture rendering with TexSubImage"));

    std::string out = test_temp_dir("saved");
    ASSERT_EQ(terrain_save(t, out.c_str()), 1);
    std::string hf = test_read_file(out + "/terrain.hf");
    EXPECT_EQ(hf.find(':'), std::string::npos);
    float lo = t->lowest, hi = t->highest;  // recomputed exactly by the save
    // Tile kinds are the editor's to keep; the save never writes them.
    EXPECT_EQ(test_read_file(out + "/tileinfo"), "");
    test_write_file(out + "/tileinfo", test_read_file(f.dir + "/tileinfo"));
    Loaded b(out);
    ASSERT_EQ(b.ok, 1);
    float quantum = (hi - lo) / 65535.0f;
    for (int k = 0; k < S * S; k++)
        ASSERT_NEAR(b->heights[k], t->heights[k], quantum * 1.001f) << k;
    EXPECT_EQ(std::vector<unsigned char>(b->shading, b->shading + f.shading.size()), f.shading);
    EXPECT_EQ(std::vector<unsigned char>(b->tilemap, b->tilemap + TILES), f.tilemap);
    // "shading.ppm" holds the doubled bytes, at most 255.
    std::string full = test_read_file(out + "/shading.ppm");
    std::string head = "P6\n129 129\n255\n";
    ASSERT_EQ(full.size(), head.size() + f.shading.size());
    EXPECT_EQ(full.compare(0, head.size(), head), 0);
    for (size_t k = 0; k < f.shading.size(); k += 97)
        EXPECT_EQ((unsigned char)full[head.size() + k], std::min(255, 2 * f.shading[k]));
}

TEST(TerrainFiles, SuperDebugLogsTheDigestOfTheHeightSamples)
{
    // With verbose 2 the load logs the RIPEMD-160 of the samples, low byte
    // first (for a raw field, the bytes after the ':'); otherwise nothing.
    TrackFolder f("digest");
    std::string raw;
    for (int j = 0; j < S; j++)
        for (int i = 0; i < S; i++) {
            raw += (char)(sample_of(i, j) & 0xff);
            raw += (char)(sample_of(i, j) >> 8);
        }
    Rmd160State d;
    rmd160_init(&d);
    rmd160_update(&d, raw.data(), raw.size());
    rmd160_final(&d);
    char hex[41];
    for (int k = 0; k < 20; k++)
        snprintf(hex + 2 * k, 3, "%02x", d.digest[k]);

    std::string log = test_temp_dir("digest_log") + "/lastlog.txt";
    setenv("QWIL_LOGFILE", log.c_str(), 1);
    int verbose = runtime_settings.verbose;
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        qwil_log_reset();
        remove(log.c_str());
        runtime_settings.verbose = level;
        {
            Loaded a(f.dir);
            EXPECT_EQ(a.ok, 1);
        }
        qwil_log_close();
        bool logged = test_read_file(log).find(hex) != std::string::npos;
        EXPECT_EQ(logged, level == 2);
    }
    runtime_settings.verbose = verbose;
    qwil_log_reset();
    unsetenv("QWIL_LOGFILE");
}

TEST(TerrainFiles, FlatFieldSavesZerosAndReloadsFlat)
{
    TrackFolder f("flat");
    f.put("terrain.hf", "6 2 7 7 :" + std::string((size_t)S * S * 2, '\x11'));
    Loaded a(f.dir);
    ASSERT_EQ(a.ok, 1);
    std::string out = test_temp_dir("flat_saved");
    ASSERT_EQ(terrain_save(a.t.get(), out.c_str()), 1);
    EXPECT_EQ(test_read_file(out + "/terrain.hf"), "6 2.000000 7.000000 7.000000\n");
    uint16_t *samples = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(img_read_png16((out + "/terrain.png").c_str(), &samples, &w, &h), 1);
    ASSERT_EQ(w, S);
    ASSERT_EQ(h, S);
    for (int k = 0; k < S * S; k++)
        ASSERT_EQ(samples[k], 0);
    free(samples);
    test_write_file(out + "/tileinfo", "addtile\n");
    Loaded b(out);
    ASSERT_EQ(b.ok, 1);
    for (int k = 0; k < S * S; k++)
        ASSERT_EQ(b->heights[k], 7.0f);
}

TEST(TerrainFiles, HeightsFromPngRepeatTheLastRowAndCutTheRest)
{
    TrackFolder f("png");
    f.put("terrain.hf", "6 1 0 65535\n");
    std::vector<uint16_t> small(100 * 3);
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 100; k++)
            small[k + 100 * r] = (uint16_t)(1000 * r + k);
    ASSERT_EQ(img_write_png16((f.dir + "/terrain.png").c_str(), small.data(), 100, 3), 1);
    Loaded a(f.dir);
    ASSERT_EQ(a.ok, 1);
    EXPECT_FLOAT_EQ(a->heights[5 + S * 1], 1005.0f);
    EXPECT_FLOAT_EQ(a->heights[120 + S * 0], 99.0f);
    EXPECT_FLOAT_EQ(a->heights[120 + S * 100], 2099.0f);

    std::vector<uint16_t> large(200 * 200, 7);
    ASSERT_EQ(img_write_png16((f.dir + "/terrain.png").c_str(), large.data(), 200, 200), 1);
    Loaded b(f.dir);
    ASSERT_EQ(b.ok, 1);
    EXPECT_FLOAT_EQ(b->heights[S * S - 1], 7.0f);

    // No readable PNG: every height is the lowest.
    f.put("terrain.png", "not a png");
    f.put("terrain.hf", "6 1 -3 5\n");
    Loaded c(f.dir);
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(c->heights[1234], -3.0f);
}

// A terrain.png of 16384 x 16384 RGBA zeros is about a megabyte, and as
// heights (2 bytes a sample) more than the image bound; one of 41 bytes
// declares a text chunk of 2 GiB. Each is refused by name, and the load's
// failure (what the player is told) gives the refusal's reason. A small
// field whose heights may all be missing loads flat; a larger one is
// refused.
TEST(TerrainFiles, HeightsPngTooLargeToReadIsRefusedByName)
{
    struct Png {
        std::string bytes;
        const char *why;
    } pngs[] = {
        {test_zero_png(16384, 16384, 6, 8, 4),  // 8-bit RGBA
         "16384 x 16384 takes 513 MiB decoded, more than 256 MiB"},
        {test_png_declaring("tEXt", 0x7fffffff),
         "its tEXt chunk declares 2147483647 bytes, more than 8 MiB"},
        {test_png_declaring("zTXt", 0x7fffffff),
         "its zTXt chunk declares 2147483647 bytes, more than 8 MiB"},
        {test_png_declaring("iTXt", 0x7fffffff),
         "its iTXt chunk declares 2147483647 bytes, more than 8 MiB"},
    };
    struct Case {
        const char *hf;
        int ok;
    } cases[] = {{"6 1 -3 5\n", 1}, {"7 1 -3 5\n", 0}};
    for (const Png &p : pngs) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(p.why) + ", " + c.hf);
            TrackFolder f("refused_png");
            f.put("terrain.hf", c.hf);
            f.put("terrain.png", p.bytes);
            // Named from the working folder: a ring line holds 127 characters.
            std::string folder = std::filesystem::relative(f.dir).string();
            Loaded a(folder);
            EXPECT_EQ(a.ok, c.ok);
            std::string said = "Image '" + folder + "/terrain.png' refused: " + p.why;
            EXPECT_TRUE(ring_has(said.c_str()));
            if (c.ok) {
                EXPECT_EQ(a->heights[1234], -3.0f);
            } else {
                EXPECT_TRUE(ring_has("its data cannot fill a field of size 7"));
                EXPECT_EQ(std::string(terrain_load_failure()),
                          std::string("'terrain.png' refused: ") + p.why);
            }
        }
    }
}

TEST(TerrainFiles, ShortRawHeightsReadAsAllOnes)
{
    TrackFolder f("short_raw");
    f.put("terrain.hf", "6 2 0 10 : \x01");  // one sample byte after the ' '
    Loaded a(f.dir);
    ASSERT_EQ(a.ok, 1);
    // The first sample is 0x0120 (' ' low, 0x01 high), the rest 0xFFFF.
    EXPECT_FLOAT_EQ(a->heights[0], 10.0f * 0x0120 / 65535.0f);
    EXPECT_FLOAT_EQ(a->heights[1], 10.0f);
    EXPECT_FLOAT_EQ(a->heights[S * S - 1], 10.0f);
}

// A header may not declare a field far larger than its data: a few bytes
// asking for the largest field made the load build and analyse 4097 x 4097
// heights. Up to 64 KiB of missing data is still filled (above).
TEST(TerrainFiles, HeightsThatCannotFillTheFieldAreRefused)
{
    struct Case {
        const char *what;
        std::string hf;
        bool png;
    } cases[] = {
        {"raw, no data", "11 2 0 10\n:", false},
        {"raw, 64 KiB short", "7 2 0 10\n:" + std::string(257 * 257 * 2 - 70000, '\x10'), false},
        {"no readable image", "7 2 0 10\n", false},
        {"a small image", "8 2 0 10\n", true},
    };
    for (const Case &c : cases) {
        TrackFolder f("heights_short");
        f.put("terrain.hf", c.hf);
        if (c.png) {
            std::vector<uint16_t> small(100 * 100, 7);
            ASSERT_EQ(img_write_png16((f.dir + "/terrain.png").c_str(), small.data(), 100, 100), 1);
        }
        msg_clear();
        Loaded a(f.dir);
        EXPECT_EQ(a.ok, 0) << c.what;
        EXPECT_TRUE(ring_has("its data cannot fill a field")) << c.what;
        if (!c.png && c.hf.back() == '\n') {
            EXPECT_STREQ(terrain_load_failure(),
                         "'terrain.png' is missing or cannot be read as a 16-bit image");
        }
    }
}

TEST(TerrainFiles, HostileHeadersAreRefused)
{
    const char *headers[] = {
        "12 2 0 1 :",             // size beyond the limit
        "31 2 0 1 :",             // would overflow the sizes
        "2147483647 2 0 1 :",
        "-1 2 0 1 :",
        "5 2 0 1 :",              // below one far tile per side
        "6 0 0 1 :",              // zero cell size divides by zero
        "6 -2 0 1 :",
        "6 nan 0 1 :",
        "6 inf 0 1 :",
        "6 1e38 0 1 :",           // extent overflows
        "6 2 5 1 :",              // lowest above highest
        "6 2 nan 1 :",
        "6 2 0 inf :",
        "6 2 -3e38 3e38 :",       // the range overflows
        "6 2 0",                  // cut short
        "six 2 0 1 :",
        "",
    };
    for (const char *h : headers) {
        TrackFolder f("hostile");
        f.put("terrain.hf", std::string(h) + std::string(64, '\0'));
        Loaded a(f.dir);
        EXPECT_EQ(a.ok, 0) << h;
        EXPECT_TRUE(ring_has("Bad height field parameters")) << h;
        EXPECT_TRUE(ring_has("Error reading heights")) << h;
        expect_empty(a.t.get());
    }
    // The limits themselves are accepted.
    EXPECT_EQ(terrain_header_valid(6, 0.001f, -1.0f, -1.0f), 1);
    EXPECT_EQ(terrain_header_valid(11, 100.0f, 0.0f, 1e6f), 1);
}

TEST(TerrainFiles, ShadingAndShadowFiles)
{
    std::vector<unsigned char> full((size_t)S * S * 3, 201);
    std::vector<unsigned char> grey((size_t)S * S, 55);
    struct Case {
        const char *what;
        const char *name;
        std::string bytes;
        int ok;
        const char *message;  // on screen; null: none
    } cases[] = {
        {"full-scale shading", "shading.ppm", ppm("P6", S, S, full), 1, nullptr},
        {"shading too narrow", "shading.ppm",
         ppm("P6", S - 1, S, std::vector<unsigned char>((size_t)(S - 1) * S * 3)), 0,
         "Bad shading dimensions (128x129)"},
        {"broken shading", "shading.ppm", "P6 junk", 0, "Error reading shading"},
        {"shadows", "shadows.pgm", ppm("P5", S, S, grey), 1, nullptr},
        {"shadows of the wrong size", "shadows.pgm",
         ppm("P5", S, S + 1, std::vector<unsigned char>((size_t)S * (S + 1))), 0, nullptr},
        {"broken shadows", "shadows.pgm", "P5 1", 0, "Error reading shadows"},
    };
    for (const Case &c : cases) {
        TrackFolder f("shading");
        if (!strcmp(c.name, "shading.ppm"))
            f.drop("shadingx2.ppm");
        f.put(c.name, c.bytes);
        Loaded a(f.dir);
        EXPECT_EQ(a.ok, c.ok) << c.what;
        if (c.message) {
            EXPECT_TRUE(ring_has(c.message)) << c.what;
        }
        if (!c.ok) {
            EXPECT_FALSE(ring_has("Bad shadow dimensions")) << c.what;  // log only
            expect_empty(a.t.get());
            continue;
        }
        if (!strcmp(c.name, "shading.ppm"))
            EXPECT_EQ(a->shading[77], 100) << c.what;  // halved
        else
            EXPECT_EQ(a->shadows[77], 200) << c.what;  // inverted
    }
    // Without either shading file the load fails.
    TrackFolder f("no_shading");
    f.drop("shadingx2.ppm");
    Loaded a(f.dir);
    EXPECT_EQ(a.ok, 0);
    EXPECT_TRUE(ring_has("shading.ppm'"));
}

TEST(TerrainFiles, TileMapAndTileKinds)
{
    {
        TrackFolder f("tilemap");
        std::string map(TILES, '\0');
        map[0] = (char)200;
        map[1] = 11;
        map[2] = 12;
        f.put("tilemap", map);
        Loaded a(f.dir);
        ASSERT_EQ(a.ok, 1);
        EXPECT_EQ(a->tilemap[0], 11);
        EXPECT_EQ(a->tilemap[1], 11);
        EXPECT_EQ(a->tilemap[2], 11);
        EXPECT_EQ(a->tilemap[3], 0);
    }
    {
        // A short tile map: the rest is kind 0, never old memory.
        TrackFolder f("short_tilemap");
        f.put("tilemap", std::string(10, '\x05'));
        Loaded a(f.dir);
        ASSERT_EQ(a.ok, 1);
        EXPECT_EQ(a->tilemap[9], 5);
        for (int k = 10; k < TILES; k++)
            ASSERT_EQ(a->tilemap[k], 0) << k;
    }
    {
        TrackFolder f("no_tilemap");
        f.drop("tilemap");
        Loaded a(f.dir);
        EXPECT_EQ(a.ok, 0);
        EXPECT_TRUE(ring_has("tilemap'"));
    }
    struct Case {
        const char *what;
        const char *tileinfo;     // null: no file
        const char *texturelist;  // null: no file
        int ok;
    } kinds[] = {
        {"tileinfo without addtile", "friction 1 1\n", nullptr, 0},
        {"empty texturelist", nullptr, "\n\n", 0},
        {"neither file", nullptr, nullptr, 0},
        {"texturelist of two", nullptr, "a.png\nb.png\n", 1},
    };
    for (const Case &c : kinds) {
        TrackFolder f("kinds");
        f.drop("tileinfo");
        if (c.tileinfo)
            f.put("tileinfo", c.tileinfo);
        if (c.texturelist)
            f.put("texturelist", c.texturelist);
        Loaded a(f.dir);
        EXPECT_EQ(a.ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(a->tile_count, 2) << c.what;
            EXPECT_EQ(a->tilemap[11], 1) << c.what;  // kinds clamp to 1
        } else {
            expect_empty(a.t.get());
        }
    }
}

TEST(TerrainFiles, MissingHeightFieldFailsWithItsName)
{
    TrackFolder f("no_hf");
    f.drop("terrain.hf");
    Loaded a(f.dir);
    EXPECT_EQ(a.ok, 0);
    EXPECT_TRUE(ring_has(("Can't open '" + f.dir + "/terrain.hf'").c_str()));
}

// The load spreads over the worker pool: what it builds is the same on any
// number of threads, and the work handed to terrain_load_beside runs once
// whether the load succeeds or fails (before the heights or after them).
TEST(TerrainFiles, LoadIsTheSameOnAnyThreadCountAndRunsItsSideWorkOnce)
{
    TrackFolder f("beside");
    TrackFolder no_hf("beside_no_hf");
    no_hf.drop("terrain.hf");
    TrackFolder no_shading("beside_no_shading");
    no_shading.drop("shadingx2.ppm");
    struct Case {
        const std::string *dir;
        int ok;
    } cases[] = {{&f.dir, 1}, {&no_hf.dir, 0}, {&no_shading.dir, 0}};
    size_t nodes = (((size_t)1 << (2 * (N + 1))) - 1) / 3;
    std::vector<float> heights, splits;
    for (int threads : {1, 4}) {
        qwil_pool_set_threads(threads);
        for (const Case &c : cases) {
            SCOPED_TRACE(*c.dir + " on " + std::to_string(threads) + " threads");
            std::unique_ptr<Terrain> owned(new Terrain());
            Terrain &t = *owned;
            int runs = 0;
            int ok = terrain_load_beside(&t, c.dir->c_str(), TERRAIN_RENDER_TEXSUBIMAGE,
                                         [](void *user) { ++*(int *)user; }, &runs);
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(runs, 1);
            if (ok) {
                std::vector<float> h(t.heights, t.heights + (size_t)S * S);
                std::vector<float> d(t.split_distances, t.split_distances + nodes);
                EXPECT_TRUE(std::vector<unsigned char>(t.shading, t.shading + f.shading.size()) ==
                            f.shading);
                if (heights.empty()) {
                    heights = h;
                    splits = d;
                }
                EXPECT_TRUE(h == heights);
                EXPECT_TRUE(d == splits);
            } else {
                expect_empty(&t);
            }
            terrain_free(&t);
        }
    }
    qwil_pool_set_threads(1);
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(heights[1], -10.0f + 100.0f * (float)sample_of(1, 0) / 65535.0f);
}

TEST(TerrainFiles, SaveStopsAtTheFirstFileItCannotOpen)
{
    TrackFolder f("save_fail");
    Loaded a(f.dir);
    ASSERT_EQ(a.ok, 1);
    // A plain file where the folder should be: nothing can be created in it.
    std::string blocker = test_temp_dir("save_blocked") + "/file";
    test_write_file(blocker, "x");
    msg_clear();
    EXPECT_EQ(terrain_save(a.t.get(), blocker.c_str()), 0);
    EXPECT_TRUE(ring_has("Can't open 'terrain.hf'"));
}

TEST(TerrainFiles, DecalsKeptOnlyWithTheirImageAndSavedByName)
{
    TrackFolder f("decals");
    // Names stay relative (here to the working folder); an absolute one is
    // refused like a missing image.
    std::string logo = std::filesystem::relative(f.dir + "/logo.ppm").string();
    f.put("logo.ppm", ppm("P6", 4, 4, std::vector<unsigned char>(48, 200)));
    f.put("decals", "[ 100 50 ] 0.5 10 2 " + logo + "\n" +
                        "[ 10 10 ] 0 5 1 " + f.dir + "/logo.ppm\n" +
                        "[ 20 20 ] 0 0 1 " + logo + "\n" +   // size 0: refused
                        "[ 30 30 ] 0 4 0 " + logo + "\n" +   // aspect 0: refused
                        "[ 40 40 ] 1 3 1.5 " + logo + "\n" +
                        "[ 50 50 ] broken\n" +
                        "[ 60 60 ] 0 1 1 " + logo + "\n");  // after the break: not read
    Loaded a(f.dir);
    ASSERT_EQ(a.ok, 1);
    ASSERT_NE(a->decals.data, nullptr);
    ASSERT_EQ(a->decals.count, 2);
    const TerrainDecal *d = (const TerrainDecal *)a->decals.data;
    EXPECT_FLOAT_EQ(d[0].x, 100.0f);
    EXPECT_FLOAT_EQ(d[0].size, 10.0f);
    EXPECT_FLOAT_EQ(d[0].sin_angle, sinf(0.5f));
    EXPECT_NE(d[0].image, nullptr);
    EXPECT_EQ(d[0].image_width, 4);
    EXPECT_FLOAT_EQ(d[1].aspect, 1.5f);
    EXPECT_TRUE(ring_has("bad position, size or aspect"));
    EXPECT_TRUE(ring_has("texture outside the data folders"));
    // Row 1, column 2 of the 8 x 8 grid (40 ft cells here) holds decal 0.
    EXPECT_EQ(a->decal_grid[1][2].count, 1);

    std::string out = test_temp_dir("decals_saved");
    ASSERT_EQ(terrain_save(a.t.get(), out.c_str()), 1);
    EXPECT_EQ(test_read_file(out + "/decals"),
              "[100.000000 50.000000] 0.500000 10.000000 2.000000 " + logo + "\n" +
                  "[40.000000 40.000000] 1.000000 3.000000 1.500000 " + logo + "\n");
    // A decal whose image the cache cannot name is left out rather than
    // written as a record that would swallow the next one.
    ((TerrainDecal *)a->decals.data)[0].image = nullptr;
    msg_clear();
    ASSERT_EQ(terrain_save(a.t.get(), out.c_str()), 1);
    EXPECT_EQ(test_read_file(out + "/decals"),
              "[40.000000 40.000000] 1.000000 3.000000 1.500000 " + logo + "\n");
    EXPECT_TRUE(ring_has("Decal 0 not saved"));
    ((TerrainDecal *)a->decals.data)[0].image = d[1].image;

    // No "decals" file: no decal array at all, and none is saved.
    TrackFolder g("no_decals");
    Loaded b(g.dir);
    ASSERT_EQ(b.ok, 1);
    EXPECT_EQ(b->decals.data, nullptr);
    std::string out2 = test_temp_dir("no_decals_saved");
    ASSERT_EQ(terrain_save(b.t.get(), out2.c_str()), 1);
    FILE *none = fopen((out2 + "/decals").c_str(), "rb");
    EXPECT_EQ(none, nullptr);
    if (none)
        fclose(none);
}

TEST(TerrainFiles, LoadComputesTheSplitDistances)
{
    // The rough field of the fixture: the whole error pass has run once the
    // load returns, so the renderer has split distances to draw with.
    TrackFolder f("splits");
    Loaded a(f.dir);
    ASSERT_EQ(a.ok, 1);
    ASSERT_NE(a->split_distances, nullptr);
    EXPECT_EQ(a->error_pass.snapshot, a->change_counter);
    int published = 0;
    // (4^7 - 1) / 3 = 5461 quadtree nodes for a size-6 field.
    for (int k = 0; k < 5461; k++)
        published += a->split_distances[k] > 0.0f;
    EXPECT_GT(published, 0);
}
