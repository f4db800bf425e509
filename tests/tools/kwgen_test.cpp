// The sample content generator: deterministic output that the game accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <zlib.h>

#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/rmd160.h"
#include "core/stream.h"

namespace fsys = std::filesystem;

extern char **environ;

static std::string game_dir(void)
{
    const char *g = getenv("KW_GAME_DIR");
    return g ? g : "";
}

// Starts kwgen on the folder; its process id, or -1.
static pid_t start_kwgen(const std::string &dir)
{
    const char *build = getenv("KW_BUILD_DIR");
    std::string program = std::string(build ? build : ".") + "/tools/kwgen";
    char *argv[] = {program.data(), (char *)dir.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

// The exit status of a started kwgen.
static int wait_kwgen(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static int run_kwgen(const std::string &dir)
{
    return wait_kwgen(start_kwgen(dir));
}

static std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fsys::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.push_back(fsys::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Kwgen, BaseArchiveHasTheDigestTheProgramExpects)
{
    std::string archive = test_read_file(game_dir() + "/zzzz.kaf");
    ASSERT_FALSE(archive.empty());
    Rmd160State st;
    rmd160_init(&st);
    rmd160_update(&st, archive.data(), archive.size() < 1048576 ? archive.size() : 1048576);
    rmd160_final(&st);
    char hex[41];
    for (int i = 0; i < 20; i++)
        snprintf(hex + 2 * i, 3, "%02x", st.digest[i]);
    EXPECT_STREQ(hex, fs_base_archive_digest)
        << "the base archive changed: update fs_base_archive_digest in core/files.cpp";
}

// The build's own run is the first of the two: a second run in a folder of
// its own writes the same files, byte for byte, and nothing else.
TEST(Kwgen, TwoRunsGiveTheSameBytesAndOnlyTheGameFiles)
{
    std::string root = test_temp_dir("kwgen");
    std::string a = root + "/a/game/";
    ASSERT_EQ(run_kwgen(a), 0);
    std::vector<std::string> files = files_in(a);
    // The build's game folder also holds the program.
    std::vector<std::string> game = files_in(game_dir());
    game.erase(std::remove(game.begin(), game.end(), "kestrow"), game.end());
    EXPECT_EQ(files, game);
    EXPECT_NE(std::find(files.begin(), files.end(), "zzzz.kaf"), files.end());
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        std::string first = test_read_file(a + name);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, test_read_file(game_dir() + "/" + name));
    }
    EXPECT_NE(run_kwgen(""), 0);
}

// zlib's own gzip decoder, to check the game's reader against.
static std::string gunzip(const std::string &gz)
{
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    inflateInit2(&zs, 16 + 15);
    std::string out(1 << 20, '\0');
    zs.next_in = (Bytef *)gz.data();
    zs.avail_in = (uInt)gz.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    int r = inflate(&zs, Z_FINISH);
    EXPECT_EQ(r, Z_STREAM_END);  // also checks the member's CRC and length
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

TEST(Kwgen, TheGameReadsItsBaseArchive)
{
    FsFolders f("kwgen-read");
    setenv("KW_HOME", game_dir().c_str(), 1);
    fs_reset();
    EXPECT_EQ(fs_startup(), 1);
    EXPECT_NE(fs_test_read("@kestrow.txt").find("Kestrow base data"), std::string::npos);
    bool some_gz = false;
    for (const char *const *n = fs_list_names(); *n; n++) {
        std::string name = *n;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".gz") != 0)
            continue;
        SCOPED_TRACE(name);
        some_gz = true;
        std::string plain_name = "@", gz_name = "@";
        plain_name.append(name, 0, name.size() - 3);
        gz_name.append(name);
        std::string plain = fs_test_read(plain_name.c_str());
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(plain, gunzip(fs_test_read(gz_name.c_str())));
    }
    EXPECT_TRUE(some_gz);
}
