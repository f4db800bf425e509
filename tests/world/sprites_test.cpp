// Billboards and flaggers: colour prefixes, the files, index clamping.
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/msg.h"
#include "core/stream.h"
#include "world/track_fixture.h"
#include "world/track_state.h"

static const Sprite *sprite(int i)
{
    return (const Sprite *)util_array_at(&track_world.track_sprites, i);
}

static void read_file(TrackFolder &t, const char *file, const std::string &text,
                      void (*reader)(Stream *))
{
    t.put(file, text);
    std::string name = std::string("@t/") + file;
    Stream *s = fs_open(name.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    reader(s);
    fs_close(s);
}

// The bytes as one gzip member.
static std::string gzip_member(const std::string &text)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, (uLong)text.size()), '\0');
    z.next_in = (Bytef *)text.data();
    z.avail_in = (uInt)text.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A compressed list is read no further than a list of its kind can be
// long: a few kilobytes cannot make the reader inflate a gigabyte.
TEST(Billboards, ACompressedFileIsReadOnlyAsFarAsAListGoes)
{
    TrackFolder t("billboards-bound");
    std::string text = "[1 0 1] 2 1 a.png\n" + std::string(FS_LIST_MAX_BYTES, ' ') +
                       "[2 0 2] 2 1 b.png\n";
    std::string packed = gzip_member(text);
    ASSERT_LT(packed.size(), 65536u);
    t.put("billboards.gz", packed);
    Stream *s = fs_open("@t/billboards", "rb");
    ASSERT_NE(s, nullptr);
    track_read_billboards(s);
    fs_close(s);
    ASSERT_EQ(track_world.track_sprites.count, 1);
    EXPECT_EQ(sprite(0)->x, 1.0f);
}

TEST(Billboards, ColourPrefixes)
{
    struct Case {
        const char *name;
        int tinted;
        unsigned char r, g, b;
        const char *rest;
    } cases[] = {
        {"#ff0000#tree.png", 1, 255, 0, 0, "tree.png"},
        {"#12aBcD#@crowd.png", 1, 0x12, 0xab, 0xcd, "@crowd.png"},
        {"#ff00#tree.png", 0, 0, 0, 0, "#ff00#tree.png"},  // four digits: a plain name
        {"#ff00g0#tree.png", 0, 0, 0, 0, "#ff00g0#tree.png"},
        {"#ff0000#", 1, 255, 0, 0, ""},  // eight characters: a prefix and no name
        {"#ff0000", 0, 0, 0, 0, "#ff0000"},  // seven: too short for one
        {"tree.png", 0, 0, 0, 0, "tree.png"},
    };
    for (const Case &c : cases) {
        unsigned char rgb[3] = {0, 0, 0};
        const char *rest = nullptr;
        EXPECT_EQ(track_parse_tint(c.name, rgb, &rest), c.tinted) << c.name;
        EXPECT_STREQ(rest, c.rest) << c.name;
        if (c.tinted) {
            EXPECT_EQ(rgb[0], c.r) << c.name;
            EXPECT_EQ(rgb[1], c.g) << c.name;
            EXPECT_EQ(rgb[2], c.b) << c.name;
        }
    }
}

TEST(Billboards, TintAndOrderSurviveSaving)
{
    TrackFolder t("billboards-save");
    t.loaders.texture_hits = {"tree.png", "#ff00#tree.png"};
    // Two sprites before the billboards, as the dirt slots and flaggers are.
    track_add_sprite(0, 0, 0, 1, 1, nullptr);
    track_add_sprite(0, 0, 0, 1, 1, "flag.png");
    track_world.track_first_billboard = track_world.track_sprites.count;
    const std::string text =
        "[10.000000 2.000000 20.000000] 4.000000 0.500000 #ff0000#tree.png\n"
        "[11.000000 0.000000 21.000000] 3.000000 1.000000 #ff00#tree.png\n"
        "[12.500000 1.000000 -3.000000] 5.000000 2.000000 tree.png\n"
        "[13.000000 0.000000 22.000000] 1.000000 1.000000 missing.png\n";
    read_file(t, "billboards", text, track_read_billboards);
    ASSERT_EQ(track_world.track_sprites.count, 6);
    EXPECT_EQ(track_world.track_sprite_order.count, 12);  // two sort entries per sprite
    const Sprite *red = sprite(2);
    EXPECT_EQ(red->texture, 1000u);
    EXPECT_EQ(red->r, 255);
    EXPECT_EQ(red->g, 0);
    EXPECT_EQ(red->b, 0);
    EXPECT_EQ(red->a, 255);
    EXPECT_FLOAT_EQ(red->y, 2.0f);  // no terrain: ground at 0
    EXPECT_EQ(sprite(3)->texture, 1001u);  // the whole name, untinted
    EXPECT_EQ(sprite(3)->r + sprite(3)->g + sprite(3)->b, 3 * 255);
    EXPECT_EQ(sprite(5)->texture, 0u);

    ASSERT_EQ(track_save_billboards(), 1);
    // Every billboard comes back in its place, tint and all; the one whose
    // texture is missing keeps its name.
    EXPECT_EQ(t.saved("billboards"), text);
}

TEST(Billboards, SaveNeedsAFolder)
{
    TrackFolder t("billboards-nofolder");
    track_world.track_folder = nullptr;
    EXPECT_EQ(track_save_billboards(), 0);
    int i = (message_ring.msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES;
    EXPECT_STREQ(message_ring.msg_ring[i], "Can't open 'billboards'\n");
}

TEST(Flaggers, OnlyTheStartFlagger)
{
    TrackFolder t("flaggers-start");
    read_file(t, "flaggers",
              "[1 2 3] [4 5 6] 7 0.5 2.5\n"
              "s0.png s1.png s2.png s3.png s4.png\n",
              track_read_flaggers);
    ASSERT_GE(track_world.track_flaggers.start_sprite, 0);
    EXPECT_EQ(track_world.track_flaggers.board_sprite, -1);
    EXPECT_EQ(track_world.gate_flaggers.count, 0);
    EXPECT_FLOAT_EQ(track_world.track_flaggers.walk_seconds, 2.5f);
    EXPECT_FLOAT_EQ(track_world.track_flaggers.walk_to.z, 6.0f);
    const Sprite *s = sprite(track_world.track_flaggers.start_sprite);
    EXPECT_FLOAT_EQ(s->x, 1.0f);
    EXPECT_FLOAT_EQ(s->y, 2.0f);
    EXPECT_FLOAT_EQ(s->size, 7.0f);
    EXPECT_FLOAT_EQ(s->aspect, 0.5f);
    EXPECT_EQ(track_world.track_sprites.count, 1);
    std::vector<std::string> asked(t.loaders.textures.begin(), t.loaders.textures.begin() + 5);
    EXPECT_EQ(asked, (std::vector<std::string>{"s0.png", "s1.png", "s2.png", "s3.png", "s4.png"}));

    // Only four names: no start flagger, but the walk is known.
    read_file(t, "flaggers", "[1 2 3] [4 5 6] 7 0.5 2.5\na b c d\n", track_read_flaggers);
    EXPECT_EQ(track_world.track_flaggers.start_sprite, -1);
    // No file: everything reset.
    track_read_flaggers(nullptr);
    EXPECT_EQ(track_world.track_flaggers.start_sprite, -1);
    EXPECT_FLOAT_EQ(track_world.track_flaggers.walk_seconds, 1.0f);
}

TEST(Flaggers, GateFlaggerIndicesAreClamped)
{
    TrackFolder t("flaggers-gates");
    track_world.track_timing.checkpoint_count = 5;
    read_file(t, "flaggers",
              "[1 0 1] [2 0 2] 6 0.5 1\n"
              "a b c d e\n"
              "[10 3 10] 4 1\n"
              "board half last done\n"
              "[20 0 20] 5 0.5 7 -3 2 -1 idle.png wave.png\n"
              "[30 0 30] 5 0.5 0 1 2 3 idle.png wave.png\n"
              "[40 0 40] 5 0.5 0 1 2\n",  // cut short: ignored
              track_read_flaggers);
    track_world.track_timing.checkpoint_count = 0;
    EXPECT_EQ(track_world.track_flaggers.start_sprite, 0);
    EXPECT_EQ(track_world.track_flaggers.board_sprite, 1);
    EXPECT_FLOAT_EQ(sprite(1)->y, 3.0f);
    ASSERT_EQ(track_world.gate_flaggers.count, 2);
    const GateFlagger *g = (const GateFlagger *)util_array_at(&track_world.gate_flaggers, 0);
    EXPECT_EQ(g->checkpoints[0], 4);
    EXPECT_EQ(g->checkpoints[1], -1);
    EXPECT_EQ(g->checkpoints[2], 2);
    EXPECT_EQ(g->checkpoints[3], -1);
    EXPECT_EQ(g->sprite, 2);
    const GateFlagger *h = (const GateFlagger *)util_array_at(&track_world.gate_flaggers, 1);
    EXPECT_EQ(h->checkpoints[3], 3);
    EXPECT_EQ(h->sprite, 3);
    EXPECT_EQ(track_world.track_sprites.count, 4);

    // On a track without timing every gate index becomes -1.
    read_file(t, "flaggers",
              "[1 0 1] [2 0 2] 6 0.5 1\na b c d e\n[10 3 10] 4 1\nw x y z\n"
              "[20 0 20] 5 0.5 7 -3 2 0 i a\n",
              track_read_flaggers);
    ASSERT_EQ(track_world.gate_flaggers.count, 1);
    g = (const GateFlagger *)util_array_at(&track_world.gate_flaggers, 0);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(g->checkpoints[k], -1);
}

// Texture names in shared track files stay inside the data folders: an
// absolute name or one with a ".." segment is never handed to the loader
// (a FIFO or a device there would block the game), and the sprite shows
// nothing.
TEST(Billboards, NamesLeavingTheDataFoldersAreNotLoaded)
{
    TrackFolder t("billboards-outside");
    msg_clear();
    read_file(t, "billboards",
              "[1 0 1] 2 1 @../../secret.png\n"
              "[2 0 2] 2 1 #ff0000#/dev/zero\n"
              "[3 0 3] 2 1 @sprites/../../x.png\n"
              "[4 0 4] 2 1 @sprites/tree.png\n",
              track_read_billboards);
    ASSERT_EQ(track_world.track_sprites.count, 4);
    EXPECT_EQ(t.loaders.textures, (std::vector<std::string>{"@sprites/tree.png"}));
    EXPECT_EQ(sprite(0)->texture, 0u);
    EXPECT_NE(std::string(message_ring.msg_ring[0]).find("outside the data folders"),
              std::string::npos);

    t.loaders.textures.clear();
    read_file(t, "flaggers",
              "[1 2 3] [4 5 6] 7 0.5 2.5\n"
              "/dev/tty s1.png @../s2.png s3.png s4.png\n",
              track_read_flaggers);
    EXPECT_EQ(t.loaders.textures, (std::vector<std::string>{"s1.png", "s3.png", "s4.png"}));
    EXPECT_EQ(sprite(track_world.track_flaggers.start_sprite)->texture, 0u);
}
