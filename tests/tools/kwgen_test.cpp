// The sample content generator: deterministic output that the game accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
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

// The variables a started kwgen gets over the test's own environment: a
// value, or null to leave the variable out.
typedef std::vector<std::pair<std::string, const char *>> KwgenVars;

// Starts kwgen on the folder, in a process group of its own (its learning
// processes with it), standard output into out_path when one is given;
// its process id, or -1.
static pid_t start_kwgen(const std::string &dir, const KwgenVars &vars = {},
                         const std::string &out_path = "")
{
    const char *build = getenv("KW_BUILD_DIR");
    std::string program = std::string(build ? build : ".") + "/tools/kwgen";
    char *argv[] = {program.data(), (char *)dir.c_str(), nullptr};
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        bool replaced = false;
        for (const auto &v : vars)
            replaced |= strncmp(*e, (v.first + "=").c_str(), v.first.size() + 1) == 0;
        if (!replaced)
            env.push_back(*e);
    }
    for (const auto &v : vars)
        if (v.second)
            env.push_back(v.first + "=" + v.second);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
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
// its own writes the same files, byte for byte, and nothing else. To keep
// the test short it learns one of the robots' lines files, Rabbit Hill's
// expert lines, which the sample demo's robots ride (the build learns all
// nine the same way, each in a process of its own, and those few minutes
// of racing are what a second run would cost). It tells each writer as it
// starts and the learning run as it starts and ends.
TEST(Kwgen, TwoRunsGiveTheSameBytesAndOnlyTheGameFiles)
{
    std::string root = test_temp_dir("kwgen");
    std::string a = root + "/a/game/";
    pid_t pid = start_kwgen(a, {{"KWGEN_LEARN", "rabbithill/lines_expert"}}, root + "/out.txt");
    ASSERT_EQ(wait_kwgen(pid), 0);
    std::vector<std::string> files = files_in(a);
    // The build's game folder also holds the program, and the lines this
    // run did not learn.
    std::vector<std::string> game = files_in(game_dir());
    game.erase(std::remove_if(game.begin(), game.end(),
                              [](const std::string &name) {
                                  return name == "kestrow" ||
                                         (name.find("/lines_") != std::string::npos &&
                                          name != "rabbithill/lines_expert");
                              }),
               game.end());
    EXPECT_EQ(files, game);
    for (const char *name : {"zzzz.kaf", "rabbithill/lines_expert", "demos/sample.kwdemo"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        std::string first = test_read_file(a + name);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, test_read_file(game_dir() + "/" + name));
    }

    std::string out = test_read_file(root + "/out.txt");
    for (const char *line :
         {"kwgen: [1/12] writing the base archive ...\n",
          "kwgen: [2/12] writing the sample track's ground (rabbithill) ...\n",
          "kwgen: [4/12] writing the small track's ground (burrow) ...\n",
          "kwgen: [5/12] writing the full-size track's ground (ridgeway) ...\n",
          "kwgen: learning lines files: 1, at most 1 at a time\n",
          "kwgen: generating rabbithill: lines_expert 1/1 ...\n",
          "kwgen: rabbithill lines_expert: learned in ",
          "kwgen: [12/12] writing the sample demo ...\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    EXPECT_NE(run_kwgen(""), 0);
}

// The learning runs at a time follow the build's job count, as the
// environment of the generator's build step tells it: the count kwgen
// reports as its learning begins, and the runs it starts then (each run
// takes many seconds; kwgen and its runs are stopped at once).
TEST(Kwgen, LearnsAsManyLinesAtATimeAsTheBuildRunsJobs)
{
    // The processors this process may use, as the generator counts them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processors = CPU_COUNT(&allowed);
    int all = std::min(9, std::max(1, processors));
    // Confined to two of them (taskset -c), the generator counts two.
    cpu_set_t two = test_first_cpus(allowed, 2);
    int confined = std::min(all, 2);
    struct Case {
        const char *makeflags, *kwgen_jobs, *build_level;
        bool two_processors;
        int at_a_time;
    };
    const Case cases[] = {
        // make -j3 (cmake --build -j3 with the Makefile generator)
        {"s -j3 --jobserver-auth=3,4", nullptr, nullptr, false, 3},
        // make -j12, a newer make's jobserver: more than there are runs
        {" -j12 --jobserver-auth=fifo:/tmp/GMfifo1", nullptr, nullptr, false, 9},
        // make -j: no limit
        {"s -j", nullptr, nullptr, false, all},
        {"s -j", nullptr, nullptr, true, confined},
        // make without -j: one job at a time
        {"s", nullptr, nullptr, false, 1},
        // no make (ninja): the level cmake --build was given, else the
        // processors the generator may use
        {nullptr, nullptr, "5", false, 5},
        {nullptr, nullptr, nullptr, false, all},
        {nullptr, nullptr, nullptr, true, confined},
        // KWGEN_JOBS says it outright
        {"s -j3", "2", nullptr, true, 2},
    };
    std::string root = test_temp_dir("kwgen-jobs");
    const size_t n = sizeof cases / sizeof cases[0];
    std::vector<pid_t> pids(n);
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        std::string dir = root + "/" + std::to_string(i);
        // The child takes the affinity it is started with.
        if (c.two_processors) {
            ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        }
        pids[i] = start_kwgen(dir + "/game/",
                              {{"MAKEFLAGS", c.makeflags},
                               {"KWGEN_JOBS", c.kwgen_jobs},
                               {"CMAKE_BUILD_PARALLEL_LEVEL", c.build_level},
                               {"KWGEN_LEARN", nullptr}},
                              dir + ".txt");
        if (c.two_processors) {
            ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        }
        ASSERT_GT(pids[i], 0);
    }
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.two_processors ? "on two processors, " : "") +
                     "MAKEFLAGS=" + (c.makeflags ? c.makeflags : "(none)") +
                     " KWGEN_JOBS=" + (c.kwgen_jobs ? c.kwgen_jobs : "(none)") +
                     " CMAKE_BUILD_PARALLEL_LEVEL=" + (c.build_level ? c.build_level : "(none)"));
        const std::string count = "kwgen: learning lines files: 9, at most " +
                                  std::to_string(c.at_a_time) + " at a time\n";
        std::string last = " ";
        last += std::to_string(c.at_a_time) + "/9 ...\n";
        std::string path = root + "/" + std::to_string(i) + ".txt", out;
        bool exited = false;
        for (int wait = 0; wait < 600 && out.find(last) == std::string::npos && !exited; wait++) {
            usleep(100000);
            out = test_read_file(path);
            int status;
            exited = waitpid(pids[i], &status, WNOHANG) == pids[i];
        }
        kill(-pids[i], SIGKILL);
        if (!exited)
            waitpid(pids[i], nullptr, 0);
        EXPECT_NE(out.find(count), std::string::npos) << out;
        // "kwgen: generating TRACK: LINES k/9 ..." for the runs started.
        int started = 0;
        for (size_t at = out.find("kwgen: generating "); at != std::string::npos;
             at = out.find("kwgen: generating ", at + 1))
            started++;
        EXPECT_EQ(started, c.at_a_time) << out;
        EXPECT_NE(out.find(last), std::string::npos) << out;
    }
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
