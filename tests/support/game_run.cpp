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
#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.h"

// Builds the child's environment and argument list, spawns it and then polls until it exits or the
// time is up, so the call blocks for the whole run.
GameRunResult game_run(const GameLaunch &launch)
{
    std::string program = std::string(getenv("KW_GAME_DIR")) + "/kestrow";
    std::string err_path = launch.dir + "/stderr.txt";
    std::vector<std::string> env = {"KW_HOME=" + launch.data, "XDG_DATA_HOME=" + launch.xdg,
                                    "KW_NO_MESSAGE_BOX=1", "HOME=" + launch.dir,
                                    "SDL_AUDIODRIVER=dummy"};
    // The child gets only what is put in env, not the test's whole environment; a name unset here
    // stays unset there.
    for (const char *keep : {"PATH", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DISPLAY"})
        if (getenv(keep))
            env.push_back(std::string(keep) + "=" + getenv(keep));
    if (launch.window) {
        // Closing the GL context unloads the driver, whose allocations
        // then show as leaks of an unknown module that no suppression can
        // name; the window runs go without the leak check.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("KW_XVFB_SCREEN=" + launch.screen);   // a small display of its own
    } else if (getenv("ASAN_OPTIONS")) {
        env.push_back(std::string("ASAN_OPTIONS=") + getenv("ASAN_OPTIONS"));
    }
    if (!launch.script.empty())
        env.push_back("QWIL_EVENT_SCRIPT=" + launch.script);
    // An entry of launch.env takes the place of one of the same name; a
    // name without '=' takes it out.
    for (const std::string &extra : launch.env) {
        // Without an '=' find gives npos and substr keeps the whole entry as the name. The match
        // below includes the '=', so KW_HOME does not also hit a longer name that begins with it,
        // and it runs from the back so that an erase does not shift entries still to be looked at.
        std::string name = extra.substr(0, extra.find('='));
        for (size_t i = env.size(); i-- > 0;)
            if (env[i].compare(0, name.size() + 1, name + "=") == 0)
                env.erase(env.begin() + (long)i);
        if (extra.find('=') != std::string::npos)
            env.push_back(extra);
    }
    if (launch.frame_seconds > 0.0) {
        char step[64];
        // Seventeen significant digits bring a double back unchanged from text, so the child steps
        // by exactly the value the test asked for.
        snprintf(step, sizeof step, "KW_TEST_FRAME_SECONDS=%.17g", launch.frame_seconds);
        env.push_back(step);
    }
    // envp points into the strings of env, so env must not change from here until the spawn.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text;
    // The display wrapper becomes argv[0] and the program its first argument, so pid below is then
    // the wrapper's.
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
    // Standard error goes to a file instead of a pipe, so the child cannot stall on a full pipe
    // while this loop waits; O_TRUNC drops the text of an earlier run in the same folder.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);   // its own group, to stop it whole
    // Group 0 means a new group whose id is the child's own pid, which is what makes kill(-pid)
    // below work.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error code directly; there is no child to wait for and launch.pid is
    // left untouched.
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
        // The log is read afresh on each pass, and terminated keeps the signal to a single one.
        // The loop then goes on waiting for the exit, still under the same timeout.
        if (!launch.terminate_when_logged.empty() && !terminated &&
            test_read_file(log_path).find(launch.terminate_when_logged) != std::string::npos) {
            // This goes to the spawned process alone, not to its group.
            kill(pid, SIGTERM);
            terminated = true;
        }
        if (time(nullptr) - start > launch.timeout_seconds) {
            // The negative pid kills the whole group, so a wrapper's children that stay in it go
            // too; the blocking waitpid then reaps the child so that no zombie is left.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (launch.pid)
                launch.pid->store(0);
            return {-1, test_read_file(err_path)};
        }
        usleep(50000);
    }
    // Cleared only after the child is reaped, so for a short while the stored id may belong to a
    // process that has already ended.
    if (launch.pid)
        launch.pid->store(0);
    // Death by a signal gives -1, the same status as a timeout or a failed spawn.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_read_file(err_path)};
}

GameFrame game_read_frame(const std::string &path)
{
    GameFrame c;
    std::string d = test_read_file(path);
    int max = 0, used = 0;
    // %n stores the characters read so far and is not counted in the result, hence 3. For "P6\n640
    // 480\n255\n" used is 14, the one whitespace byte after 255 is skipped and the pixels start at
    // 15.
    if (sscanf(d.c_str(), "P6 %d %d %d%n", &c.width, &c.height, &max, &used) != 3)
        return GameFrame{};
    size_t bytes = (size_t)c.width * (size_t)c.height * 3;
    if (d.size() < (size_t)used + 1 + bytes)
        return GameFrame{};
    c.rgb = d.substr((size_t)used + 1, bytes);
    return c;
}

// The box is not clipped: it must lie inside the frame, since the pixels are indexed directly.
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
                // Through unsigned char first, because plain char may be signed: 200 would read as
                // -56 and differ from 100 by 156 instead of 100.
                sum += std::abs((int)(unsigned char)a.rgb[i] - (int)(unsigned char)b.rgb[i]);
                n++;
            }
    return n ? sum / (double)n : -1.0;
}

void GameScript::at(int f, const std::string &line)
{
    text += std::to_string(f) + " " + line + "\n";
}

void GameScript::key_at(int f, const char *name)
{
    at(f, std::string("key ") + name + " down");
    at(f + 1, std::string("key ") + name + " up");
}

void GameScript::line(const std::string &l, int then)
{
    at(frame, l);
    frame += then;
}

// From frame 10 with a pace of 2, three presses go down at 10, 12 and 14, come up at 11, 13 and
// 15, and leave frame at 16. A pace of 1 would put a release and the next press on the same frame.
void GameScript::key(const char *name, int times)
{
    for (int i = 0; i < times; i++) {
        key_at(frame, name);
        frame += key_pace;
    }
}

void GameScript::capture(const std::string &file)
{
    frame += 2;
    line("capture " + file, 1);
}

void GameScript::type(const char *typed)
{
    line(std::string("text ") + typed, 2);
}

void GameScript::move(int x, int y)
{
    line("move " + std::to_string(x) + " " + std::to_string(y), 1);
}

// From frame 10 with hold 1: move at 10, down at 11, up at 12, and frame ends at 14. The pointer
// is in place a frame before the press.
void GameScript::click(int x, int y, int hold)
{
    move(x, y);
    line("button 1 down", hold);
    line("button 1 up", 2);
}

void GameScript::wait_for(const std::string &file, int most_frames)
{
    line("wait " + std::to_string(most_frames) + " " + file, 1);
}

void GameScript::ride_off(const std::string &dir, const char *throttle_key)
{
    // All times count from this one frame. Both standing pictures come before the key goes down at
    // 176, and the riding picture at 206 comes a frame before its release.
    int started = frame;
    at(started + 170, "capture " + dir + "/standing1.ppm");
    at(started + 175, "capture " + dir + "/standing2.ppm");
    at(started + 176, std::string("key ") + throttle_key + " down");
    at(started + 206, "capture " + dir + "/riding.ppm");
    at(started + 207, std::string("key ") + throttle_key + " up");
    frame = started + 210;
}

void game_expect_rode_off(const std::string &dir)
{
    GameFrame a = game_read_frame(dir + "/standing1.ppm"),
              b = game_read_frame(dir + "/standing2.ppm"), c = game_read_frame(dir + "/riding.ppm");
    ASSERT_GT(a.width, 0);
    // Only the lower two fifths are compared, rows 288 to 479 of a 480-row frame.
    int y0 = a.height * 3 / 5;
    // A missing second picture gives -1, which passes here, but the check below then gets -1 too
    // and fails.
    EXPECT_LT(game_frame_difference(a, b, 0, y0, a.width, a.height), 3.0);
    EXPECT_GT(game_frame_difference(b, c, 0, y0, b.width, b.height), 8.0);
}

GameLaunch game_window_launch(const std::string &dir, const std::string &xdg,
                              const std::string &script)
{
    GameLaunch launch;
    launch.data = getenv("KW_GAME_DIR");
    launch.xdg = xdg;
    launch.dir = dir;
    // Made before the script is written into it; game_run puts stderr.txt there as well.
    std::filesystem::create_directories(dir);
    launch.window = true;
    if (!script.empty()) {
        launch.script = dir + "/script.txt";
        test_write_file(launch.script, script);
    }
    return launch;
}
