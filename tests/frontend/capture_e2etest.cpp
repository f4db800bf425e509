// Recording a race with the program itself, each run on a small virtual
// screen of its own: the video frames on standard output, the audio file
// in step with them and following the engine, two runs alike byte for
// byte, a scripted screenshot, a video reader that goes away, and the
// option pair that cannot share standard output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/image.h"
#include "support/test_support.h"

namespace fsys = std::filesystem;

namespace {

const int TICK_BYTES = 1380, TICKS_PER_FRAME = 4;   // --lock-fps 32
const int PAIRS_PER_FRAME = TICK_BYTES / 2 * TICKS_PER_FRAME;
const int AUDIO_RATE = 88320;

// Starts the game on a screen of its own with the event script, standard
// output to stdout_fd (or to dir/stdout.bin when it is -1), standard error
// to dir/stderr.txt. The user's folder is dir/xdg/Kestrow.
pid_t start_game(const std::string &dir, const std::string &script,
                 std::vector<std::string> args, int stdout_fd = -1)
{
    fsys::create_directories(dir);
    test_write_file(dir + "/script.txt", script);
    std::string wrapper = std::string(getenv("KW_SOURCE_DIR")) + "/tests/with_display";
    std::string program = std::string(getenv("KW_GAME_DIR")) + "/kestrow";
    std::vector<std::string> env = {
        "KW_HOME=" + std::string(getenv("KW_GAME_DIR")), "XDG_DATA_HOME=" + dir + "/xdg",
        "HOME=" + dir, "KW_NO_MESSAGE_BOX=1", "SDL_AUDIODRIVER=dummy",
        "QWIL_EVENT_SCRIPT=" + dir + "/script.txt", "KW_XVFB_SCREEN=320x240x24",
        // The GL driver's allocations left at exit are reported from a module
        // already unloaded; the program's own leaks are for the other tests.
        "ASAN_OPTIONS=detect_leaks=0"};
    for (const char *keep : {"PATH", "UBSAN_OPTIONS"})
        if (getenv(keep))
            env.push_back(std::string(keep) + "=" + getenv(keep));
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {wrapper, program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string out_path = dir + "/stdout.bin", err_path = dir + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, wrapper.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_game(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Frame {
    int width = 0, height = 0;
    std::string rgb;   // top row first
};

struct Recording {
    int status;
    int frame_count = 0;
    bool frames_well_formed = true;
    std::vector<Frame> kept;          // the frames asked for, in order
    std::vector<int> kept_index;
    std::vector<double> rpm;          // what the needle shows in each frame
    std::string audio;
    std::string err;
    std::string log;
};

double needle_rpm(const Frame &frame);

// A run with --record-video and --record-audio at a locked 32 frames a
// second; frames first..last are kept whole.
Recording record(const std::string &dir, const std::string &script, int first, int last)
{
    Recording r;
    pid_t pid = start_game(dir, script,
                           {"--track", "rabbithill", "--record-video", "--record-audio",
                            dir + "/audio.raw", "--lock-fps", "32"});
    r.status = wait_game(pid);
    r.err = test_read_file(dir + "/stderr.txt");
    r.audio = test_read_file(dir + "/audio.raw");
    r.log = test_read_file(dir + "/xdg/Kestrow/lastlog.txt");
    // Every frame: "P6\n<width> <height>\n255\n", then its pixels.
    FILE *video = fopen((dir + "/stdout.bin").c_str(), "rb");
    if (!video) {
        r.frames_well_formed = false;
        return r;
    }
    for (int c; (c = fgetc(video)) != EOF;) {
        ungetc(c, video);
        Frame f;
        char magic[3] = {};
        int maxval = 0;
        if (fscanf(video, "%2s %d %d %d", magic, &f.width, &f.height, &maxval) != 4 ||
            strcmp(magic, "P6") != 0 || maxval != 255 || fgetc(video) != '\n' || f.width <= 0 ||
            f.height <= 0) {
            r.frames_well_formed = false;
            break;
        }
        f.rgb.resize((size_t)f.width * f.height * 3);
        if (fread(f.rgb.data(), 1, f.rgb.size(), video) != f.rgb.size()) {
            r.frames_well_formed = false;
            break;
        }
        // The window's size: the screen's, or one the window reported.
        std::string size = "WM_SIZE message " + std::to_string(f.width) + "x" +
                           std::to_string(f.height) + "\n";
        if (!(f.width == 320 && f.height == 240) && r.log.find(size) == std::string::npos)
            r.frames_well_formed = false;
        r.rpm.push_back(needle_rpm(f));
        if (r.frame_count >= first && r.frame_count <= last) {
            r.kept.push_back(std::move(f));
            r.kept_index.push_back(r.frame_count);
        }
        r.frame_count++;
    }
    fclose(video);
    std::error_code ec;
    fsys::remove(dir + "/stdout.bin", ec);   // a few megabytes a frame
    return r;
}

// The engine speed the tachometer needle shows in a frame (-1 when the
// needle is not found): the needle's dark red pixels around the dial's
// centre, 0.4668 of the window's height a side at the bottom right.
double needle_rpm(const Frame &frame)
{
    const int w = frame.width, h = frame.height;
    const double side = 2.0 * 0.23340251273656992 * (h / 2.0);
    const double cx = w - side / 2.0, cy = side / 2.0;   // from the bottom
    double sx = 0.0, sy = 0.0;
    int n = 0;
    for (int y = h - (int)side - 1; y < h; y++)
        for (int x = w - (int)side - 1; x < w; x++) {
            const unsigned char *p = (const unsigned char *)&frame.rgb[((size_t)y * w + x) * 3];
            if (p[0] > 150 && p[0] < 220 && p[1] < 20 && p[2] < 20) {
                sx += x + 0.5;
                sy += (h - 1 - y) + 0.5;
                n++;
            }
        }
    if (n == 0)
        return -1.0;
    double degrees = atan2(sx / n - cx, sy / n - cy) * 180.0 / M_PI;
    return (degrees / 360.0 + 0.375) / 0.000046875;
}

// Normalised autocorrelation of the samples at a lag.
double autocorrelation(const std::vector<double> &s, int lag)
{
    double num = 0.0, a = 0.0, b = 0.0;
    for (size_t i = 0; i + (size_t)lag < s.size(); i += 3) {
        num += s[i] * s[i + lag];
        a += s[i] * s[i];
        b += s[i + lag] * s[i + lag];
    }
    return a > 0.0 && b > 0.0 ? num / sqrt(a * b) : 0.0;
}

// Of the frames whose engine speed (latency frames earlier) is steady,
// how many have their sound's strongest period within 10% of one firing
// at that speed; *steady counts them, *span is the speed range's ratio.
int frames_in_pitch(const std::vector<double> &rpm, const std::vector<double> &mono, int latency,
                    double firings, int *steady, double *span)
{
    int good = 0;
    double low = 1e9, high = 0.0;
    *steady = 0;
    for (int f = latency + 2; f + 2 < (int)rpm.size(); f++) {
        double r = rpm[(size_t)(f - latency)];
        double before = rpm[(size_t)(f - latency - 2)], after = rpm[(size_t)(f - latency + 2)];
        if (r < 800.0 || before < 0.0 || after < 0.0 || fabs(after - before) > 0.1 * r)
            continue;
        double period = AUDIO_RATE / (r * firings / 60.0);
        double length = std::max(4.0 * PAIRS_PER_FRAME, 3.0 * period);
        double centre = (f + 0.5) * PAIRS_PER_FRAME;
        long from = std::max(0L, (long)(centre - length / 2)), to = (long)(centre + length / 2);
        if (to > (long)mono.size())
            continue;
        std::vector<double> window(mono.begin() + from, mono.begin() + to);
        double mean = 0.0;
        for (double v : window)
            mean += v;
        mean /= (double)window.size();
        for (double &v : window)
            v -= mean;
        int lo = (int)(0.7 * period), hi = (int)(1.4 * period), step = std::max(1, (hi - lo) / 40);
        double best = -2.0;
        int best_lag = 0;
        for (int lag = lo; lag < hi; lag += step) {
            double c = autocorrelation(window, lag);
            if (c > best) {
                best = c;
                best_lag = lag;
            }
        }
        (*steady)++;
        low = std::min(low, r);
        high = std::max(high, r);
        good += best >= 0.35 && fabs(best_lag / period - 1.0) <= 0.1;
    }
    *span = *steady ? high / low : 0.0;
    return good;
}

TEST(Recording, VideoAudioAndAScreenshotOfARace)
{
    std::string dir = test_temp_dir("record-e2e");
    // The menu shown at start-up closed, a screenshot half-way.
    Recording r = record(dir,
                         "2 key Escape down\n3 key Escape up\n"
                         "60 key S down\n61 key S up\n112 close\n",
                         40, 70);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.frames_well_formed);
    ASSERT_GT(r.frame_count, 80);

    // The sound is exactly four ticks a frame, and not silence.
    EXPECT_EQ(r.audio.size(), (size_t)r.frame_count * (TICK_BYTES * TICKS_PER_FRAME));
    ASSERT_EQ(r.audio.size() % TICK_BYTES, 0u);
    EXPECT_NE(r.audio.find_first_not_of('\x80'), std::string::npos);

    // The robot at the gate blips its throttle: its engine sweeps from
    // idle to near the limit and back, and the sound's pitch follows it
    // (after the mixer's lead of a few frames).
    const std::vector<double> &rpm = r.rpm;
    std::vector<double> mono(r.audio.size() / 2);
    for (size_t i = 0; i < mono.size(); i++)
        mono[i] = ((unsigned char)r.audio[2 * i] + (unsigned char)r.audio[2 * i + 1]) / 2.0 - 128.0;
    double best = 0.0;
    int best_steady = 0;
    double best_span = 0.0;
    for (double firings : {0.5, 1.0})
        for (int latency = 0; latency <= 8; latency++) {
            int steady = 0;
            double span = 0.0;
            int good = frames_in_pitch(rpm, mono, latency, firings, &steady, &span);
            if (steady >= 10 && (double)good / steady > best) {
                best = (double)good / steady;
                best_steady = steady;
                best_span = span;
            }
        }
    EXPECT_GE(best, 0.8) << best_steady << " steady frames";
    EXPECT_GT(best_span, 3.0);

    // The screenshot: a PNG of the window's size, the very frame the
    // video holds of that moment (the scene with the display; the menu was
    // closed).
    std::string shot = dir + "/xdg/Kestrow/screenshot001.png";
    ASSERT_TRUE(fsys::exists(shot));
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(img_load_rgba(shot.c_str(), &pixels, &w, &h), 1);
    std::string rgb;
    for (int i = 0; i < w * h; i++)
        rgb.append((const char *)pixels + 4 * i, 3);
    free(pixels);
    int same = -1;
    for (size_t k = 0; k < r.kept.size(); k++)
        if (r.kept[k].width == w && r.kept[k].height == h && r.kept[k].rgb == rgb)
            same = r.kept_index[k];
    // Script frames count the loading frames too, which the video skips.
    EXPECT_GE(same, 40);
    EXPECT_LE(same, 62);
    EXPECT_NE(r.log.find("Saved \"screenshot001.png\""), std::string::npos);
}

TEST(Recording, TwoRunsAreAlike)
{
    std::string dir = test_temp_dir("record-twice-e2e");
    Recording a = record(dir + "/a", "40 close\n", 0, 9);
    Recording b = record(dir + "/b", "40 close\n", 0, 9);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(a.frames_well_formed);
    ASSERT_EQ(a.kept.size(), 10u);
    ASSERT_EQ(b.kept.size(), 10u);
    EXPECT_FALSE(a.audio.empty());
    EXPECT_TRUE(a.audio == b.audio) << a.audio.size() << " and " << b.audio.size() << " bytes";
    for (size_t f = 0; f < 10; f++)
        EXPECT_TRUE(a.kept[f].rgb == b.kept[f].rgb) << "frame " << f;
}

TEST(Recording, AClosedVideoPipeStopsTheVideoNotTheGame)
{
    std::string dir = test_temp_dir("record-pipe-e2e");
    int fds[2];
    // Only the game may hold the writing end, only the test the reading
    // end: then closing it breaks the pipe.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = start_game(dir, "30 close\n", {"--track", "rabbithill", "--record-video",
                                               "--lock-fps", "32"},
                           fds[1]);
    close(fds[1]);
    char head[64];
    ssize_t n = read(fds[0], head, sizeof head);
    close(fds[0]);   // the reader goes away after a few bytes
    EXPECT_GT(n, 2);
    EXPECT_EQ(memcmp(head, "P6\n", 3), 0);
    EXPECT_EQ(wait_game(pid), 0) << test_read_file(dir + "/stderr.txt");
    std::string log = test_read_file(dir + "/xdg/Kestrow/lastlog.txt");
    size_t first = log.find("Video recording stopped");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Video recording stopped", first + 1), std::string::npos);
}

TEST(Recording, OrientationLinesAndVideoCannotShareStandardOutput)
{
    std::string dir = test_temp_dir("record-refused-e2e");
    pid_t pid = start_game(dir, "", {"--record-video", "--print-orientation"});
    EXPECT_EQ(wait_game(pid), 1);
    EXPECT_NE(test_read_file(dir + "/stderr.txt").find("--print-orientation and --record-video"),
              std::string::npos);
    EXPECT_EQ(test_read_file(dir + "/stdout.bin"), "");
}

}  // namespace
