// The program's start-up: it runs on the generated game data and refuses
// to run without it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/test_support.h"

namespace fsys = std::filesystem;

struct GameRun {
    int status;
    std::string err;
};

// Runs the game with the given data folder (KW_HOME) and home folder.
static GameRun run_game(const std::string &data, const std::string &xdg, const std::string &dir)
{
    std::string program = std::string(getenv("KW_GAME_DIR")) + "/kestrow";
    std::string err_path = dir + "/stderr.txt";
    std::vector<std::string> env = {"KW_HOME=" + data, "XDG_DATA_HOME=" + xdg,
                                    "KW_NO_MESSAGE_BOX=1", "HOME=" + dir};
    for (const char *keep : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (getenv(keep))
            env.push_back(std::string(keep) + "=" + getenv(keep));
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_read_file(err_path)};
}

TEST(Startup, RunsOnTheGeneratedDataAndStopsWithoutIt)
{
    std::string dir = test_temp_dir("startup-e2e");
    std::string good = dir + "/good", bad = dir + "/bad", xdg = dir + "/xdg";
    fsys::create_directories(good);
    fsys::create_directories(bad);
    std::string archive = test_read_file(std::string(getenv("KW_GAME_DIR")) + "/zzzz.kaf");
    ASSERT_FALSE(archive.empty());
    test_write_file(good + "/zzzz.kaf", archive);
    archive[archive.size() / 3] ^= 0x20;
    test_write_file(bad + "/zzzz.kaf", archive);

    GameRun ok = run_game(good, xdg, dir);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err.find("Can't find game data"), std::string::npos) << ok.err;
    EXPECT_TRUE(fsys::exists(xdg + "/Kestrow/lastlog.txt"));

    GameRun refused = run_game(bad, xdg, dir);
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.err.find("Problem starting Kestrow: Can't find game data"), std::string::npos)
        << refused.err;
}
