// Streams: gzip members, archive slices, lines, writes, numbered backups.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <zlib.h>

#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/stream.h"
#include "platform/qwil_base.h"

namespace fsys = std::filesystem;

// A gzip member written by zlib itself, optionally with a name, comment,
// extra field and header CRC.
static std::string gzip_of(const std::string &data, bool full_header = false)
{
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header h;
    memset(&h, 0, sizeof h);
    unsigned char extra[] = "XYextra-field-bytes";
    char name[] = "payload.bin";
    char comment[] = "a comment";
    if (full_header) {
        h.extra = extra;
        h.extra_len = sizeof extra;
        h.name = (Bytef *)name;
        h.comment = (Bytef *)comment;
        h.hcrc = 1;
        EXPECT_EQ(deflateSetHeader(&zs, &h), Z_OK);
    }
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = (Bytef *)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// 100 KB of random bytes from a 16-letter alphabet: random, yet it
// compresses, so inflate works through Huffman blocks and several refills.
static std::string random_payload(void)
{
    std::mt19937 rng(7);
    std::string p(100 * 1024, '\0');
    for (char &c : p)
        c = (char)("abcdefghijklmnop"[rng() % 16] ^ (rng() % 3 == 0 ? 0x80 : 0));
    return p;
}

static std::string kaf(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::string index, data;
    for (const auto &e : entries) {
        index += std::to_string(e.second.size()) + " " + e.first + "\n";
        data += e.second;
    }
    return index + "-\n" + data;
}

// Reads the whole stream in changing odd-sized pieces, with single bytes
// from fs_getc in between.
static std::string read_in_odd_chunks(Stream *s)
{
    static const size_t sizes[] = {1, 7, 1023, 1025, 3001, 17, 4099, 513};
    std::string out;
    std::vector<char> buf(5000);
    for (int i = 0;; i++) {
        if (i % 5 == 4) {
            int c = fs_getc(s);
            if (c < 0)
                break;
            out.push_back((char)c);
            continue;
        }
        size_t want = sizes[i % 8];
        size_t got = fs_read(s, buf.data(), want);
        out.append(buf.data(), got);
        if (got < want)
            break;
    }
    return out;
}

TEST(Gzip, LooseFileAndArchiveEntryReadBackExactly)
{
    FsFolders f("gzip-roundtrip");
    std::string payload = random_payload();
    std::string gz = gzip_of(payload);
    ASSERT_GT(gz.size(), 3u * 16384);  // more than one input block
    FsFolders::put(f.data + "big.bin.gz", gz);
    FsFolders::put(f.data + "a.kaf", kaf({{"inner/big2.bin.gz", gz}, {"after.txt", "NEXT"}}));

    for (const char *name : {"@big.bin", "@BIG.bin", "@inner/big2.bin", "@INNER/Big2.BIN"}) {
        SCOPED_TRACE(name);
        Stream *s = fs_open(name, "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->gz, 1);
        EXPECT_EQ(read_in_odd_chunks(s), payload);
        char c;
        EXPECT_EQ(fs_read(s, &c, 1), 0u);
        EXPECT_EQ(fs_getc(s), -1);
        EXPECT_EQ(fs_seek(s, 0), 0);  // no seeking in gzip data
        fs_close(s);
    }
    EXPECT_EQ(fs_test_read("@after.txt"), "NEXT");

    // A gzip member opened by plain path through the ".gz" fallback.
    std::string by_path = f.data + "big.bin";
    EXPECT_EQ(fs_test_read(by_path.c_str()), payload);
}

// A reader of a small text file bounds what a compressed one inflates to;
// fs_bytes_left_bound never reports less than is left, and for gzip data
// no more than the compressed bytes can give.
TEST(Gzip, LimitsAndTheBoundOfWhatIsLeft)
{
    FsFolders f("gzip-limit");
    std::string zeros(3 << 20, '\0');
    std::string gz = gzip_of(zeros);
    FsFolders::put(f.data + "z.bin.gz", gz);
    FsFolders::put(f.data + "plain.bin", "0123456789");

    Stream *s = fs_open("@z.bin", "rb");
    ASSERT_NE(s, nullptr);
    int64_t bound = fs_bytes_left_bound(s);
    EXPECT_GE(bound, (int64_t)zeros.size());
    EXPECT_LE(bound, (int64_t)(gz.size() + 1) * FS_INFLATE_MAX_RATIO + FS_GZ_OUT_BYTES);
    char block[4];
    ASSERT_EQ(fs_read(s, block, 4), 4u);
    fs_limit(s, 1000);
    EXPECT_EQ(fs_test_slurp(s).size(), 1000u);
    EXPECT_EQ(fs_getc(s), -1);
    fs_close(s);

    s = fs_open("@plain.bin", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs_bytes_left_bound(s), 10);
    EXPECT_EQ(fs_getc(s), '0');
    EXPECT_EQ(fs_bytes_left_bound(s), 9);
    fs_limit(s, 3);
    EXPECT_EQ(fs_bytes_left_bound(s), 3);
    EXPECT_EQ(fs_test_slurp(s), "123");
    fs_close(s);
}

// Reading takes plain files only, and opening never waits: a FIFO without
// a writer would block open() for good, a device would give endless data.
TEST(Stream, ReadingOpensPlainFilesOnly)
{
    FsFolders f("plain-only");
    std::string fifo = f.data + "pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fsys::create_directories(f.data + "folder");
    FsFolders::put(f.data + "file.txt", "ok");
    EXPECT_EQ(fs_open(fifo.c_str(), "rb"), nullptr);
    EXPECT_EQ(fs_open("@pipe.png", "rb"), nullptr);
    EXPECT_EQ(fs_open("/dev/zero", "rb"), nullptr);
    EXPECT_EQ(fs_open("@folder", "rb"), nullptr);
    EXPECT_EQ(fs_test_read("@file.txt"), "ok");
    EXPECT_EQ(fs_open_regular(fifo.c_str()), nullptr);
}

// Names that shared files give for other files stay inside the data
// folders.
TEST(Stream, AssetNamesStayInsideTheDataFolders)
{
    struct Case {
        const char *name;
        int ok;
    } cases[] = {
        {"@objects/tower.qx", 1}, {"tower.png", 1},      {"!@sky.png", 1},
        {"a/b..c/d.png", 1},      {"@../x.png", 0},      {"@a/../../x.png", 0},
        {"/dev/zero", 0},         {"@/etc/passwd", 0},   {"!/tmp/x.png", 0},
        {"..\\x.png", 0},        {"a/..", 0},           {"", 0},
        {"@", 0},                 {"\\share\\x.png", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fs_asset_name_ok(c.name), c.ok) << c.name;
    EXPECT_EQ(fs_asset_name_ok(nullptr), 0);
}

TEST(Gzip, HeaderFields)
{
    FsFolders f("gzip-headers");
    std::string text = "name, comment, extra field and header crc\n";
    FsFolders::put(f.data + "full.txt.gz", gzip_of(text, true));
    EXPECT_EQ(fs_test_read("@full.txt"), text);

    std::string good = gzip_of(text);
    struct Bad {
        const char *what;
        std::string bytes;
    };
    std::string extra_too_long = good.substr(0, 10) + std::string("\x60\xea", 2) + "short";
    extra_too_long[3] = 4;  // FEXTRA of 60,000 bytes in a tiny file
    std::string crc_missing = good.substr(0, 10) + "\x01";
    crc_missing[3] = 2;  // FHCRC, but only one byte follows
    std::string wrong_magic = good, wrong_method = good, high_flags = good;
    wrong_magic[1] = 'x';
    wrong_method[2] = 7;
    high_flags[3] = 32;
    const Bad bad[] = {{"extra field past the data", extra_too_long},
                       {"header crc past the data", crc_missing},
                       {"magic", wrong_magic},
                       {"method", wrong_method},
                       {"flags", high_flags},
                       {"short", good.substr(0, 9)}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        FsFolders::put(f.data + "bad.txt.gz", b.bytes);
        EXPECT_EQ(fs_open("@bad.txt", "rb"), nullptr);
    }
}

// Warnings go to the log; this points the log at a file of the test's own.
struct LogCapture {
    std::string path;
    explicit LogCapture(const std::string &dir) : path(dir + "/log.txt")
    {
        setenv("QWIL_LOGFILE", path.c_str(), 1);
        qwil_log_reset();
    }
    ~LogCapture()
    {
        qwil_log_close();
        unsetenv("QWIL_LOGFILE");
        qwil_log_reset();
    }
    std::string text() const { return test_read_file(path); }
};

TEST(Gzip, TruncatedOrDamagedDataEndsTheStream)
{
    FsFolders f("gzip-damage");
    LogCapture log(f.data + "..");
    std::string payload = random_payload();
    std::string gz = gzip_of(payload);
    std::string cut = gz.substr(0, gz.size() / 2);
    std::string damaged = gz;
    damaged[10] |= 0x06;  // first deflate block of the reserved type 3

    FsFolders::put(f.data + "cut.bin.gz", cut);
    // In an archive the cut member is followed by another entry's bytes,
    // which the reader must not take as more compressed data.
    FsFolders::put(f.data + "b.kaf", kaf({{"cut2.bin.gz", cut}, {"tail.bin", gz}}));
    FsFolders::put(f.data + "damaged.bin.gz", damaged);

    for (const char *name : {"@cut.bin", "@cut2.bin"}) {
        SCOPED_TRACE(name);
        Stream *s = fs_open(name, "rb");
        ASSERT_NE(s, nullptr);
        std::string got = read_in_odd_chunks(s);
        EXPECT_GT(got.size(), payload.size() / 4);
        EXPECT_LT(got.size(), payload.size());
        EXPECT_EQ(got, payload.substr(0, got.size()));
        char c;
        EXPECT_EQ(fs_read(s, &c, 1), 0u);
        EXPECT_EQ(fs_getc(s), -1);
        fs_close(s);
    }
    EXPECT_NE(log.text().find("Warning: compressed data ends early"), std::string::npos);

    EXPECT_EQ(fs_test_read("@damaged.bin"), "");
    EXPECT_NE(log.text().find("Warning: damaged compressed data"), std::string::npos);
}

TEST(Stream, ArchiveEntryIsASliceThatSeeks)
{
    FsFolders f("slices");
    FsFolders::put(f.data + "a.kaf", kaf({{"one", "abc"}, {"two", "defg"}, {"three", "hi"}}));
    Stream *s = fs_open("@two", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs_test_slurp(s), "defg");
    EXPECT_EQ(fs_getc(s), -1);
    EXPECT_EQ(fs_seek(s, 4), 0);  // at the size: refused
    EXPECT_EQ(fs_seek(s, 0), 1);
    EXPECT_EQ(fs_test_slurp(s), "defg");
    EXPECT_EQ(fs_seek(s, 2), 1);
    EXPECT_EQ(fs_getc(s), 'f');
    int v;
    EXPECT_EQ(fs_scanf(s, "%d", &v), 0);  // reads 'g' ahead
    EXPECT_EQ(fs_seek(s, 1), 1);          // and the seek drops it
    EXPECT_EQ(fs_test_slurp(s), "efg");
    fs_close(s);
    EXPECT_EQ(fs_test_read("@one"), "abc");
    EXPECT_EQ(fs_test_read("@three"), "hi");
}

TEST(Stream, Lines)
{
    FsFolders f("lines");
    FsFolders::put(f.data + "lines.txt", "first\nsecond line\nlast");
    Stream *s = fs_open("@lines.txt", "rb");
    ASSERT_NE(s, nullptr);
    char buf[8];
    char one[1] = {'x'};
    EXPECT_EQ(fs_gets(s, one, 1), one);  // room for the terminator only
    EXPECT_EQ(one[0], '\0');
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "first\n");
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "second ");
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "line\n");
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "last");
    EXPECT_EQ(fs_gets(s, buf, sizeof buf), nullptr);
    fs_close(s);
}

TEST(Stream, WritesGoToTheHomeFolder)
{
    FsFolders f("writes");
    FsFolders::put(f.data + "shared.txt", "game data");
    Stream *s = fs_open("@deep/er/new.txt", "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs_printf(s, "%f %d %s|", 1.5, 3, "x"), 13);
    EXPECT_EQ(fs_putc(s, 'c'), 1);
    EXPECT_EQ(fs_puts(s, "puts"), 1);
    EXPECT_EQ(fs_write(s, "\0w", 2), 2u);
    fs_close(s);
    EXPECT_EQ(test_read_file(f.home + "deep/er/new.txt"), std::string("1.500000 3 x|cputs\0w", 20));
    EXPECT_FALSE(fsys::exists(f.data + "deep"));

    s = fs_open("@shared.txt", "wb");
    ASSERT_NE(s, nullptr);
    fs_puts(s, "mine");
    fs_close(s);
    EXPECT_EQ(test_read_file(f.data + "shared.txt"), "game data");
    EXPECT_EQ(fs_test_read("@shared.txt"), "mine");

    // A folder is not a file.
    fsys::create_directories(f.data + "folder");
    EXPECT_EQ(fs_open("@folder", "rb"), nullptr);

    EXPECT_EQ(fs_rename("@shared.txt", "@moved/renamed.txt"), 0);  // no such folder yet
    fsys::create_directories(f.home + "moved");
    EXPECT_EQ(fs_rename("@shared.txt", "@moved/renamed.txt"), 1);
    EXPECT_EQ(test_read_file(f.home + "moved/renamed.txt"), "mine");
    EXPECT_EQ(fs_rename("@shared.txt", "@again.txt"), 0);

    // The no-replace form keeps a file of the target name.
    test_write_file(f.home + "a.txt", "a");
    test_write_file(f.home + "b.txt", "b");
    errno = 0;
    EXPECT_EQ(fs_rename_no_replace("@a.txt", "@b.txt"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(test_read_file(f.home + "a.txt"), "a");
    EXPECT_EQ(test_read_file(f.home + "b.txt"), "b");
    EXPECT_EQ(fs_rename_no_replace("@a.txt", "@moved/c.txt"), 1);
    EXPECT_EQ(test_read_file(f.home + "moved/c.txt"), "a");
    EXPECT_FALSE(fsys::exists(f.home + "a.txt"));
    std::string long_name = "@" + std::string(600, 'n');
    EXPECT_EQ(fs_open(long_name.c_str(), "wb"), nullptr);  // never cut to another name
}

TEST(Stream, NumberedBackups)
{
    FsFolders f("backups");
    auto save = [](const char *mode, const char *text) {
        Stream *s = fs_open("@save.txt", mode);
        ASSERT_NE(s, nullptr);
        fs_puts(s, text);
        fs_close(s);
    };
    save("~wb", "first");  // nothing to keep yet
    EXPECT_FALSE(fsys::exists(f.home + "save.txt.~1~"));
    save("~wb", "second");
    save("~wb", "third");
    EXPECT_EQ(test_read_file(f.home + "save.txt.~1~"), "first");
    EXPECT_EQ(test_read_file(f.home + "save.txt.~2~"), "second");
    EXPECT_EQ(test_read_file(f.home + "save.txt"), "third");
    fsys::remove(f.home + "save.txt.~1~");
    save("~wb", "fourth");  // the lowest free number
    EXPECT_EQ(test_read_file(f.home + "save.txt.~1~"), "third");
    EXPECT_FALSE(fsys::exists(f.home + "save.txt.~3~"));
}
