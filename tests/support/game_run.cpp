// Spawning the program for the end-to-end tests.

#include "support/game_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/test_support.h"

GameRunResult game_run(const GameLaunch &launch)
{
    std::string program = std::string(getenv("KW_GAME_DIR")) + "/kestrow";
    std::string err_path = launch.dir + "/stderr.txt";
    std::vector<std::string> env = {"KW_HOME=" + launch.data, "XDG_DATA_HOME=" + launch.xdg,
                                    "KW_NO_MESSAGE_BOX=1", "HOME=" + launch.dir,
                                    "SDL_AUDIODRIVER=dummy"};
    for (const char *keep : {"PATH", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DISPLAY"})
        if (getenv(keep))
            env.push_back(std::string(keep) + "=" + getenv(keep));
    if (launch.window) {
        // Closing the GL context unloads the driver, whose allocations
        // then show as leaks of an unknown module that no suppression can
        // name; the window runs go without the leak check.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("KW_XVFB_SCREEN=640x480x24");   // a small display of its own
    } else if (getenv("ASAN_OPTIONS")) {
        env.push_back(std::string("ASAN_OPTIONS=") + getenv("ASAN_OPTIONS"));
    }
    if (!launch.script.empty())
        env.push_back("QWIL_EVENT_SCRIPT=" + launch.script);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text;
    if (launch.window && !launch.share_display)
        argv_text.push_back(std::string(getenv("KW_SOURCE_DIR")) + "/tests/with_display");
    argv_text.push_back(program);
    for (const std::string &a : launch.args)
        argv_text.push_back(a);
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);   // its own group, to stop it whole
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return {-1, ""};
    if (launch.pid)
        launch.pid->store((int)pid);

    int status = 0;
    time_t start = time(nullptr);
    bool terminated = false;
    std::string log_path = launch.xdg + "/Kestrow/lastlog.txt";
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (!launch.terminate_when_logged.empty() && !terminated &&
            test_read_file(log_path).find(launch.terminate_when_logged) != std::string::npos) {
            kill(pid, SIGTERM);
            terminated = true;
        }
        if (time(nullptr) - start > launch.timeout_seconds) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (launch.pid)
                launch.pid->store(0);
            return {-1, test_read_file(err_path)};
        }
        usleep(50000);
    }
    if (launch.pid)
        launch.pid->store(0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_read_file(err_path)};
}

GameFrame game_read_frame(const std::string &path)
{
    GameFrame c;
    std::string d = test_read_file(path);
    int max = 0, used = 0;
    if (sscanf(d.c_str(), "P6 %d %d %d%n", &c.width, &c.height, &max, &used) != 3)
        return GameFrame{};
    size_t bytes = (size_t)c.width * (size_t)c.height * 3;
    if (d.size() < (size_t)used + 1 + bytes)
        return GameFrame{};
    c.rgb = d.substr((size_t)used + 1, bytes);
    return c;
}

double game_frame_difference(const GameFrame &a, const GameFrame &b, int x0, int y0, int x1,
                             int y1)
{
    if (a.width != b.width || a.height != b.height || a.width == 0)
        return -1.0;
    double sum = 0.0;
    long n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int k = 0; k < 3; k++) {
                size_t i = ((size_t)y * (size_t)a.width + (size_t)x) * 3 + (size_t)k;
                sum += std::abs((int)(unsigned char)a.rgb[i] - (int)(unsigned char)b.rgb[i]);
                n++;
            }
    return n ? sum / (double)n : -1.0;
}
