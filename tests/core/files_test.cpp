// Search folders, the catalogue and its archives, the name list, start-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/rmd160.h"
#include "core/stream.h"
#include "platform/qwil_base.h"

namespace fsys = std::filesystem;

// Exercises the file layer over temporary folders: FsFolders supplies a home and a data folder,
// the tests fill them with loose files and with archives built by kaf and gzip_of, then compare
// what opens with what is listed. The catalogue is built on first use and kept, so files have to
// be in place before the first lookup or listing, and tests that change the environment call
// fs_reset for it to take effect. Later tests cover path joining, where the folders come from, the
// digest check of the base archive and opening the home folder. Environment variables are shared
// by the whole process, so tests that change them affect whatever runs next.
static std::vector<std::string> listed(void)
{
    std::vector<std::string> out;
    // The list ends at a null pointer, not at an empty string, because an archive entry may have
    // an empty name. Each name is copied, so the result outlives a later rebuild of the catalogue.
    for (const char *const *n = fs_list_names(); *n; n++)
        out.push_back(*n);
    return out;
}

// Compares byte for byte, unlike catalogue lookups, which ignore case: "SAME.TXT" is not found
// where only "same.txt" is listed.
static bool has(const std::vector<std::string> &names, const std::string &name)
{
    for (const std::string &n : names)
        if (n == name)
            return true;
    return false;
}

// Builds an archive: one "size name" line per entry, a "-" line, then the contents back to back in
// the same order. The entry {"a", "xy"} gives "2 a\n-\nxy". No offsets are stored; a reader has to
// add up the sizes before an entry.
static std::string kaf(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::string index, data;
    for (const auto &e : entries) {
        index += std::to_string(e.second.size()) + " " + e.first + "\n";
        data += e.second;
    }
    return index + "-\n" + data;
}

static std::string gzip_of(const std::string &data)
{
    z_stream zs;
    // zlib reads the allocator fields during initialisation; zero selects its own.
    memset(&zs, 0, sizeof zs);
    // Window bits of 31 are 15 for the largest window plus 16 for a gzip header and trailer
    // instead of the zlib ones.
    deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = (Bytef *)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    // A single call with Z_FINISH is enough because the output buffer was sized with deflateBound;
    // total_out then gives the real length to cut it to.
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// "same.txt" exists in four places, so its lookup shows the whole order: home, then data, then
// archives. The two spellings of "case.txt" need a file system that tells upper from lower case.
TEST(Catalogue, PrecedenceAndLookup)
{
    FsFolders f("precedence");
    FsFolders::put(f.home + "same.txt", "home");
    FsFolders::put(f.data + "same.txt", "data");
    FsFolders::put(f.data + "in-data.txt", "loose");
    FsFolders::put(f.data + "Case.txt", "upper");
    FsFolders::put(f.data + "case.txt", "lower");
    FsFolders::put(f.data + "dir/loose.txt.gz", gzip_of("loose gz"));
    FsFolders::put(f.data + "a.kaf", kaf({{"same.txt", "a-kaf"},
                                          {"in-data.txt", "archive"},
                                          {"only-archives.txt", "from a"}}));
    FsFolders::put(f.data + "zzzz.kaf", kaf({{"same.txt", "zzzz"},
                                             {"only-archives.txt", "from zzzz"},
                                             {"packed.txt.gz", gzip_of("packed")}}));

    // An exact name and one in other letter case are both tried, since the exact name may be found
    // without the catalogue while the other needs it.
    const std::pair<const char *, std::string> lookups[] = {
        {"@same.txt", "home"},
        {"@SAME.Txt", "home"},          // through the catalogue, ignoring case
        {"@in-data.txt", "loose"},
        {"@IN-DATA.TXT", "loose"},      // a loose file beats every archive
        {"@only-archives.txt", "from a"},  // "zzzz.kaf" loses to other archives
        {"@packed.txt", "packed"},      // only the ".gz" name exists
        {"@Packed.TXT", "packed"},
        {"@packed.txt.gz", gzip_of("packed")},  // the raw member
        {"@dir/loose.txt", "loose gz"},
        {"@DIR/LOOSE.TXT", "loose gz"},
        {"@CASE.TXT", "upper"},         // "Case.txt" sorts before "case.txt"
        {"@case.txt", "lower"},
    };
    for (const auto &l : lookups) {
        SCOPED_TRACE(l.first);
        EXPECT_EQ(fs_test_read(l.first), l.second);
    }
    EXPECT_EQ(fs_open("@missing.txt", "rb"), nullptr);
    // "same.txt" already exists, but the name is taken literally for writing, so a second file
    // appears beside it in the home folder.
    Stream *w = fs_open("@SAME.TXT", "wb");  // writes never use the catalogue
    ASSERT_NE(w, nullptr);
    fs_close(w);
    EXPECT_TRUE(fsys::exists(f.home + "SAME.TXT"));

    std::vector<std::string> names = listed();
    // Strictly rising order proves both the sorting and that a name held in several places, such
    // as "same.txt", is listed once.
    for (size_t i = 1; i < names.size(); i++)
        EXPECT_LT(strcmp(names[i - 1].c_str(), names[i].c_str()), 0) << names[i];
    for (const char *n : {"same.txt", "in-data.txt", "only-archives.txt", "packed.txt.gz",
                          "dir/loose.txt.gz", "Case.txt", "case.txt", "a.kaf", "zzzz.kaf"})
        EXPECT_TRUE(has(names, n)) << n;
    EXPECT_FALSE(has(names, "packed.txt"));
    EXPECT_FALSE(has(names, "SAME.TXT"));  // written after the build

    // A file added later opens by its name but is not listed.
    FsFolders::put(f.home + "late.txt", "late");
    EXPECT_EQ(fs_test_read("@late.txt"), "late");
    EXPECT_FALSE(has(listed(), "late.txt"));
}

// One raw archive and the entries it should yield. With no entries expected, the archive file
// itself is still listed but contributes nothing.
struct IndexCase {
    const char *what;
    std::string file;
    std::vector<std::pair<std::string, std::string>> entries;  // empty: dropped
};

TEST(Catalogue, ArchiveIndex)
{
    // The limit applies to the index line without its line feed: "3 " and 1020 letters make 1022
    // characters and pass, one letter more makes 1023 and the archive is dropped.
    std::string name1020(1020, 'n'), name1021(1021, 'n');
    // One bad line discards the whole archive, including good entries before it. The overflow row
    // has two sizes that each fit, but 9223372036854775807 + 1 exceeds a signed 64-bit offset. The
    // NUL is appended as a character because a string literal would be cut there; the name ends at
    // it and the rest of that line is ignored.
    const IndexCase cases[] = {
        {"runs of / collapse", "12 a//b/c\n-\n0123456789ab", {{"a/b/c", "0123456789ab"}}},
        {"any separator byte", "12\ta//b/c\n-\n0123456789ab", {{"a/b/c", "0123456789ab"}}},
        {"one separator only", "  +3 x y\n2  z\n-\nabcde", {{"x y", "abc"}, {" z", "de"}}},
        {"a CR stays in the name", "3 crlf\r\n-\nabc", {{"crlf\r", "abc"}}},
        {"empty entries count", "0 empty\n2 b\n-\nxy", {{"empty", ""}, {"b", "xy"}}},
        {"1022 characters", "3 " + name1020 + "\n-\nabc", {{name1020, "abc"}}},
        {"1023 characters", "3 " + name1021 + "\n-\nabc", {}},
        {"- without a line feed", "3 x\n-", {}},
        {"no - line", "3 x\n", {}},
        {"a line without a number", "3 good\nno number\n-\nabc", {}},
        {"a negative size", "3 good\n-3 x\n-\nabc", {}},
        {"a size past 64 bits", "99999999999999999999 x\n-\n", {}},
        {"offsets past 64 bits", "9223372036854775807 x\n1 y\n-\nab", {}},
        {"a NUL in the index", std::string("2 nu") + '\0' + "l\n1 z\n-\nabc", {{"nu", "ab"}, {"z", "c"}}},
    };
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.what);
        FsFolders f("index");
        FsFolders::put(f.data + "t.kaf", c.file);
        FsFolders::put(f.data + "marker.txt", "m");
        std::vector<std::string> names = listed();
        // The marker shows that a dropped archive does not take the rest of the catalogue with it.
        std::vector<std::string> expected = {"marker.txt", "t.kaf"};
        for (const auto &e : c.entries)
            expected.push_back(e.first);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        for (const auto &e : c.entries)
            EXPECT_EQ(fs_test_read(("@" + e.first).c_str()), e.second) << e.first;
    }
}

// The exact list shows that the ending must be lower-case ".kaf" with something before it. Entries
// of an archive in a subfolder are listed without that folder ("from-deep", not "sub/from-deep"),
// and an archive inside an archive is just a member: "from-inner" never appears.
TEST(Catalogue, WhichFilesAreArchives)
{
    FsFolders f("which-archives");
    FsFolders::put(f.data + "upper.KAF", kaf({{"from-upper", "u"}}));
    FsFolders::put(f.data + ".kaf", kaf({{"from-bare", "b"}}));
    FsFolders::put(f.data + "sub/deep.kaf",
                   kaf({{"from-deep", "d"}, {"inner.kaf", kaf({{"from-inner", "i"}})}}));
    std::vector<std::string> names = listed();
    EXPECT_EQ(names, (std::vector<std::string>{".kaf", "from-deep", "inner.kaf", "sub/deep.kaf",
                                               "upper.KAF"}));
    EXPECT_EQ(fs_test_read("@from-deep"), "d");
}

// Track makers keep their folders elsewhere and link them in, in the game
// folder or the home: links to folders are walked and listed under the
// link's name, one that leads back into a folder above it is not walked
// again, and a link to nothing is skipped with a log line.
TEST(Catalogue, LinksAreFollowedButNotRoundInLoops)
{
    FsFolders f("links");
    std::string outside = test_temp_dir("links-outside");
    FsFolders::put(outside + "/ridge/terrain.hf", "h");
    FsFolders::put(outside + "/ridge/desc", "Ridge\n");
    FsFolders::put(outside + "/old.kwdemo", "demo");
    FsFolders::put(f.data + "sub/f.txt", "f");
    // Relative targets count from the link's own folder, so "sub/up" leads to the data folder and
    // "sub/self" to "sub"; both would recurse without end if followed.
    fsys::create_directory_symlink("..", f.data + "sub/up");
    fsys::create_directory_symlink(".", f.data + "sub/self");
    fsys::create_symlink("sub/f.txt", f.data + "link.txt");
    fsys::create_symlink("nowhere", f.data + "dangling");
    // The same folder is reached by three routes, here, through "homeridge" and through "demos".
    // It is listed under each, because only a folder already above the link stops the walk, not
    // one seen elsewhere.
    fsys::create_directory_symlink(outside + "/ridge", f.data + "ridgeway");
    fsys::create_directory_symlink(outside + "/ridge", f.home + "homeridge");
    fsys::create_directory_symlink(outside, f.home + "demos");
    fsys::create_directory_symlink(f.home, f.home + "demos-home");  // back to the top

    std::string log_path = test_temp_dir("links-log") + "/log.txt";
    // The log is redirected before listed() because that call builds the catalogue, and the line
    // about the dangling link is written during the build.
    setenv("QWIL_LOGFILE", log_path.c_str(), 1);
    qwil_log_reset();
    std::vector<std::string> names = listed();
    qwil_log_reset();
    unsetenv("QWIL_LOGFILE");
    EXPECT_EQ(names, (std::vector<std::string>{
                         "demos/old.kwdemo", "demos/ridge/desc", "demos/ridge/terrain.hf",
                         "homeridge/desc", "homeridge/terrain.hf", "link.txt", "ridgeway/desc",
                         "ridgeway/terrain.hf", "sub/f.txt"}));
    EXPECT_EQ(fs_test_read("@LINK.TXT"), "f");
    EXPECT_EQ(fs_test_read("@ridgeway/desc"), "Ridge\n");
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("Skipping link '" + f.data + "dangling': it points nowhere\n"),
              std::string::npos)
        << log;
}

// Each row holds two parts and the expected result. No separator is inserted between the parts:
// "a\\\\b" and "c" give "a/bc". Backslashes become slashes, and runs of them shrink to one, also
// across the seam.
TEST(Folders, PathJoin)
{
    const char *cases[][3] = {
        {"a/", "/b", "a/b"},     {"a\\\\b", "c", "a/bc"}, {"//x//", "//y", "/x/y"},
        {"", "", ""},            {"dir", "", "dir"},       {"C:\\data\\", "\\f", "C:/data/f"},
    };
    for (const auto &c : cases) {
        char *j = fs_path_join(c[0], c[1]);
        ASSERT_NE(j, nullptr);
        EXPECT_STREQ(j, c[2]) << c[0] << " + " << c[1];
        // The joined path is allocated for the caller, who frees it.
        free(j);
    }
    EXPECT_EQ(fs_path_join(nullptr, "x"), nullptr);
    EXPECT_EQ(fs_path_join("x", nullptr), nullptr);
}

TEST(Folders, WhereTheSearchFoldersAre)
{
    FsFolders f("roots");
    EXPECT_EQ(std::string(fs_root(0)), f.home);
    EXPECT_EQ(std::string(fs_root(1)), f.data);
    EXPECT_EQ(fs_root(2), nullptr);
    EXPECT_EQ(fs_root(-1), nullptr);

    // The home path ends in a slash, so the first parent_path only removes that: "/r/a/b/" becomes
    // "/r/a/b", then "/r/a", then "/r".
    std::string root = fsys::path(f.home).parent_path().parent_path().parent_path().string();
    std::string exe_folder = fsys::read_symlink("/proc/self/exe").parent_path().string() + "/";
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (root + "/user").c_str(), 1);
    setenv("XDG_DATA_HOME", "relative/ignored", 1);  // must be absolute to count
    setenv("KW_HOME", "", 1);                         // empty: not set
    fs_reset();
    EXPECT_EQ(std::string(fs_root(0)), root + "/user/.local/share/Kestrow/");
    EXPECT_EQ(std::string(fs_root(1)), exe_folder);

    unsetenv("XDG_DATA_HOME");
    // Despite its name, KW_HOME sets the second search folder, the data one; the home folder still
    // comes from HOME. Without it the data folder is the executable's own.
    setenv("KW_HOME", (root + "//many///slashes//").c_str(), 1);
    fs_reset();
    EXPECT_EQ(std::string(fs_root(0)), root + "/user/.local/share/Kestrow/");
    EXPECT_EQ(std::string(fs_root(1)), root + "/many/slashes/");
    unsetenv("KW_HOME");
    setenv("HOME", old_home.c_str(), 1);
    fs_reset();
}

// ---------------------------------------------------------------- start-up

static std::string game_archive(void)
{
    const char *game = getenv("KW_GAME_DIR");
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // string, so the failure is recorded and the path falls back to the current folder.
    EXPECT_NE(game, nullptr);
    return test_read_file(std::string(game ? game : ".") + "/zzzz.kaf");
}

TEST(Startup, BaseArchiveCheck)
{
    FsFolders f("startup");
    // With no log file named in the environment, the log goes to "lastlog.txt" in the home folder,
    // which is read back below.
    unsetenv("QWIL_LOGFILE");
    qwil_log_reset();
    std::string good = game_archive();
    // Stops here when the archive is missing or nearly empty, before its bytes are used.
    ASSERT_GT(good.size(), 1000u);
    fsys::remove_all(f.home);  // start-up makes the home folder
    FsFolders::put(f.data + "zzzz.kaf", good);
    EXPECT_EQ(fs_startup(), 1);
    EXPECT_TRUE(fsys::is_directory(f.home));
    qwil_log("after start-up\n");
    qwil_log_close();
    std::string log = test_read_file(f.home + "lastlog.txt");
    EXPECT_NE(log.find("Logfile \"" + f.home + "lastlog.txt\" opened"), std::string::npos);
    EXPECT_NE(log.find("after start-up"), std::string::npos);
    qwil_log_reset();

    std::string changed = good;
    // One flipped bit must fail the check. Only the first MiB is digested, so this holds while the
    // middle lies within it, that is, for archives under 2 MiB.
    changed[changed.size() / 2] ^= 1;
    FsFolders::put(f.data + "zzzz.kaf", changed);
    fs_reset();
    EXPECT_EQ(fs_startup(), 0);
    qwil_log_close();
    qwil_log_reset();

    // Any search folder may hold the good copy.
    FsFolders::put(f.home + "zzzz.kaf", good);
    fs_reset();
    EXPECT_EQ(fs_base_data_check(fs_base_archive_digest), 1);
    // Only the file itself counts, not a gzip member of that name.
    fsys::remove(f.home + "zzzz.kaf");
    fsys::remove(f.data + "zzzz.kaf");
    // An ordinary lookup would unpack a ".gz" file to serve the plain name; the digest check must
    // not.
    FsFolders::put(f.data + "zzzz.kaf.gz", gzip_of(good));
    fs_reset();
    EXPECT_EQ(fs_base_data_check(fs_base_archive_digest), 0);
}

TEST(Startup, OnlyTheFirstMiBIsDigested)
{
    FsFolders f("first-mib");
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(3);
    std::string big(1536 * 1024, '\0');
    for (char &c : big)
        c = (char)rng();
    Rmd160State st;
    rmd160_init(&st);
    rmd160_update(&st, big.data(), 1048576);
    rmd160_final(&st);
    // 20 digest bytes make 40 hex digits, plus the terminator. Each snprintf below writes two
    // digits and a NUL that the next one overwrites; the last ends at index 40.
    char hex[41];
    for (int i = 0; i < 20; i++)
        snprintf(hex + 2 * i, 3, "%02x", st.digest[i]);

    // Works on a copy, so each case differs from the original in one byte only.
    auto flipped = [&big](size_t at) {
        std::string file = big;
        file[at] ^= 0x40;
        return file;
    };
    // Offset 1048575 is the last one digested, so a change there fails while one at 1048676
    // passes. A file one byte short of the MiB fails too, as its digest covers fewer bytes.
    const std::pair<const char *, std::string> cases[] = {
        {"unchanged", big},
        {"a byte after the first MiB", flipped(1048576 + 100)},
        {"the last byte", flipped(big.size() - 1)},
        {"the last byte of the first MiB", flipped(1048575)},
        {"one byte short", big.substr(0, 1048575)},
    };
    const int expected[] = {1, 1, 1, 0, 0};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(cases[i].first);
        // Each case overwrites the same file with no fs_reset between, so the check has to read
        // the contents again each time.
        FsFolders::put(f.data + "zzzz.kaf", cases[i].second);
        EXPECT_EQ(fs_base_data_check(hex), expected[i]);
    }
}

TEST(Startup, OpenHomeFolderPassesThePathAsOneArgument)
{
    // A stand-in for xdg-open that records its arguments.
    std::string root = test_temp_dir("open-home");
    std::string bin = root + "/bin";
    fsys::create_directories(bin);
    std::string out = root + "/args.txt";
    // The script writes the argument count and then each argument on its own line. It writes to a
    // temporary name and renames it, so the wait below cannot see a half-written file.
    test_write_file(bin + "/xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$KW_TEST_ARGS.tmp\"\n"
                    "mv \"$KW_TEST_ARGS.tmp\" \"$KW_TEST_ARGS\"\n");
    fsys::permissions(bin + "/xdg-open", fsys::perms::owner_all);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    // The script's folder goes first so that it is found before a real xdg-open; the old path
    // stays behind it because the script needs mv.
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    setenv("KW_TEST_ARGS", out.c_str(), 1);
    // A shell would split this name at its spaces and run the commands in it, leaving a file
    // "pwned". Passed as a single argument, it arrives unchanged.
    std::string odd = root + "/it's a $(touch pwned); `x` \"folder\"";
    setenv("XDG_DATA_HOME", odd.c_str(), 1);
    fs_reset();

    fs_open_home_folder();
    // The script may still be running when the call returns, so the test polls for its output, for
    // at most 500 x 20 ms, or 10 seconds.
    for (int i = 0; i < 500 && !fsys::exists(out); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    setenv("PATH", old_path.c_str(), 1);
    fs_reset();

    EXPECT_TRUE(fsys::is_directory(odd + "/Kestrow"));
    // The leading 1 is the argument count. The path arrives without the trailing slash that
    // fs_root gives.
    EXPECT_EQ(test_read_file(out), "1\n" + odd + "/Kestrow\n");
    EXPECT_FALSE(fsys::exists("pwned"));
    EXPECT_FALSE(fsys::exists(root + "/pwned"));
}
