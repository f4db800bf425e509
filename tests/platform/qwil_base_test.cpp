/*
 * Checks the platform layer's log, option text, clock, mutex and message box through their public
 * calls. The log and the options take their settings from environment variables, so a test sets
 * the variable, calls the matching reset and only then makes the calls it checks. The reset is
 * made again at the end so that nothing carries over to the next test. The log tests share a
 * fixture with a folder of its own and a fixed clock, which lets whole lines be compared, time
 * stamp included.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/qwil_base.h"
#include "support/test_support.h"

// Milliseconds handed out by fake_clock. The value stands still unless a test changes it, so lines
// logged in one test carry the same stamp.
static long long fake_ms;
static long long fake_clock(void)
{
    return fake_ms;
}

class Log : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = test_temp_dir("log");
        unsetenv("QWIL_LOGFILE");
        qwil_log_reset();
        fake_ms = 3725500;  // 1:02:05.50
        qwil_set_clock_source(fake_clock);
    }
    void TearDown() override
    {
        qwil_log_reset();
        qwil_set_clock_source(nullptr);
        unsetenv("QWIL_LOGFILE");
    }
};

TEST_F(Log, NamingMessageOpensAndIsNotWritten)
{
    std::string path = dir + "/lastlog.txt";
    test_write_file(path, "old contents\n");
    // The path goes in through "%s" so that a percent sign in it is not read as a format. As the
    // first message it opens the file and replaces the old contents. The two header lines take its
    // place in the log.
    qwil_log("%s", ("QWIL_LOGFILE=" + path).c_str());
    qwil_log("hello %d\n", 5);
    EXPECT_EQ(test_read_file(path),
              "[1:02:05.50] Logfile \"" + path + "\" opened\n"
              "[1:02:05.50] QWIL 0.31\n"
              "[1:02:05.50] hello 5\n");
}

TEST_F(Log, EnvironmentNameModes)
{
    // Two arrows before the name append to the file, while one arrow or none starts it afresh.
    struct {
        const char *prefix;
        bool keeps_old;
    } cases[] = {{">>", true}, {">", false}, {"", false}};
    for (auto &c : cases) {
        std::string path = dir + "/env.txt";
        test_write_file(path, "old\n");
        setenv("QWIL_LOGFILE", (std::string(c.prefix) + path).c_str(), 1);
        qwil_log_reset();
        // The game's own naming message loses to the environment and is not written.
        qwil_log("%s", ("QWIL_LOGFILE=" + dir + "/other.txt").c_str());
        qwil_log("line\n");
        std::string text = test_read_file(path);
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the text begins with the old line.
        EXPECT_EQ(text.rfind("old\n", 0) == 0, c.keeps_old) << c.prefix;
        EXPECT_NE(text.find("Logfile \"" + path + "\" opened\n"), std::string::npos);
        EXPECT_NE(text.find("] line\n"), std::string::npos);
        EXPECT_EQ(text.find("QWIL_LOGFILE"), std::string::npos);
        qwil_log_reset();
    }
    EXPECT_EQ(test_read_file(dir + "/other.txt"), "");
}

// The first message decides for the whole run: since it names no file, the naming message that
// follows opens nothing.
TEST_F(Log, NoNameMeansNoLogForTheRun)
{
    std::string path = dir + "/late.txt";
    qwil_log("not a naming message\n");
    qwil_log("%s", ("QWIL_LOGFILE=" + path).c_str());
    qwil_log("more\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Log, CloseDropsLaterMessages)
{
    std::string path = dir + "/closed.txt";
    qwil_log("%s", ("QWIL_LOGFILE=" + path).c_str());
    qwil_log("before\n");
    // A null format closes the log, and later messages are dropped rather than opening the file
    // again.
    qwil_log(nullptr);
    qwil_log("after\n");
    std::string text = test_read_file(path);
    EXPECT_NE(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST_F(Log, ErrorLinesAndLastError)
{
    std::string path = dir + "/error.txt";
    qwil_log("%s", ("QWIL_LOGFILE=" + path).c_str());
    EXPECT_STREQ(qwil_last_error(), "Unknown");
    qwil_error("Couldn't create window");
    EXPECT_STREQ(qwil_last_error(), "Couldn't create window");
    EXPECT_NE(test_read_file(path).find("] Error: Couldn't create window\n"), std::string::npos);
}

TEST_F(Log, LinesFromTwoThreadsNeverMix)
{
    qwil_set_clock_source(nullptr);
    std::string path = dir + "/threads.txt";
    qwil_log("%s", ("QWIL_LOGFILE=" + path).c_str());
    auto writer = [](char c) {
        // Each line is 300 copies of its thread's letter, so a line broken into by the other
        // thread shows a second letter or a wrong length.
        std::string body(300, c);
        for (int i = 0; i < 400; i++)
            qwil_log("%s\n", body.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::string text = test_read_file(path);
    size_t pos = 0;
    int lines = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // The first two lines are the log's own header, with no body to check. With 400 lines from
        // each of two threads the total is 802.
        if (lines++ < 2)
            continue;
        std::string body = line.substr(line.find("] ") + 2);
        ASSERT_EQ(body.size(), 300u);
        ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos);
    }
    EXPECT_EQ(lines, 802);
}

// Names must match whole, so "dinputsticksonly" does not answer for "dinput", and the first of two
// equal names wins. Switches are matched in lower case only. A number may have spaces before it
// and other text after it, an empty one gives the fallback, and one out of range stops at the
// limits of int.
TEST(Options, Table)
{
    struct {
        const char *text;
        const char *name;
        bool boolean;
        int fallback;
        int expected;
    } cases[] = {
        {"[threaded:yes][sound-rate:44100]", "threaded", true, 0, 1},
        {"[threaded:yes][sound-rate:44100]", "sound-rate", false, 22050, 44100},
        {"[threaded:on]", "threaded", true, 0, 1},
        {"[threaded:off]", "threaded", true, 1, 0},
        {"[threaded:no]", "threaded", true, 1, 0},
        {"[threaded:YES]", "threaded", true, 0, 0},
        {"[threaded:yes", "threaded", true, 0, 0},
        {"", "threaded", true, 0, 0},
        {"junk [dsnd:no] more", "dsnd", true, 1, 0},
        {"[sound-rate:44100x]", "sound-rate", false, 22050, 44100},
        {"[sound-rate:]", "sound-rate", false, 22050, 22050},
        {"[sound-rate: -12]", "sound-rate", false, 22050, -12},
        {"[sound-rate:99999999999999]", "sound-rate", false, 22050, 2147483647},
        {"[sound-rate:-99999999999999]", "sound-rate", false, 22050, -2147483647 - 1},
        {"[dinputsticksonly:no]", "dinput", true, 1, 1},
        {"[waveout:no][waveout:yes]", "waveout", true, 1, 0},
    };
    for (auto &c : cases) {
        setenv("QWIL_OPTIONS", c.text, 1);
        qwil_options_reset();
        int got = c.boolean ? qwil_option_bool(c.name, c.fallback) : qwil_option_int(c.name, c.fallback);
        EXPECT_EQ(got, c.expected) << c.text << " " << c.name;
    }
    unsetenv("QWIL_OPTIONS");
    qwil_options_reset();
}

// The log is named by the environment here, so it needs no naming message before the complaint can
// be written.
TEST(Options, MalformedValueIsLogged)
{
    std::string path = test_temp_dir("options") + "/log.txt";
    setenv("QWIL_LOGFILE", path.c_str(), 1);
    qwil_log_reset();
    setenv("QWIL_OPTIONS", "[threaded:YES]", 1);
    qwil_options_reset();
    EXPECT_EQ(qwil_option_bool("threaded", 0), 0);
    EXPECT_NE(test_read_file(path).find("unrecognized setting for threaded\n"), std::string::npos);
    unsetenv("QWIL_OPTIONS");
    unsetenv("QWIL_LOGFILE");
    qwil_options_reset();
    qwil_log_reset();
}

TEST(Clock, SleepWaitsAtLeastTheTime)
{
    int s0, u0, s1, u1;
    qwil_time(&s0, &u0);
    EXPECT_EQ(u0 % 1000, 0);
    qwil_sleep(0, 1500);
    qwil_time(&s1, &u1);
    long long elapsed_us = (long long)(s1 - s0) * 1000000 + (u1 - u0);
    // The clock counts whole milliseconds, so a wait of 1500 us is rounded up to 2 ms. The seconds
    // are part of the difference because the microseconds may wrap: from 10 s 999000 to 11 s 1000
    // is 1000000 - 998000 = 2000.
    EXPECT_GE(elapsed_us, 2000);
    qwil_sleep(0, 0);
}

TEST(Mutex, IsRecursive)
{
    QwilMutex *m = qwil_mutex_create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(qwil_mutex_lock(m), 1);
    EXPECT_EQ(qwil_mutex_lock(m), 1);
    qwil_mutex_unlock(m);
    qwil_mutex_unlock(m);
    // The second thread gets the mutex only if both locks were undone by the two unlocks. With one
    // still held it would wait, and the join below would never return.
    std::thread t([m] {
        EXPECT_EQ(qwil_mutex_lock(m), 1);
        qwil_mutex_unlock(m);
    });
    t.join();
    qwil_mutex_destroy(m);
}

TEST(MessageBox, LongTextIsCutTo1023)
{
    testing::internal::CaptureStderr();
    std::string text(2000, 'z');
    qwil_message_box("Error", "%s", text.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // The limit applies to the formatted text alone: the title, the colon and space, and the
    // newline come on top of the 1023 letters.
    EXPECT_EQ(err, "Error: " + std::string(1023, 'z') + "\n");
}
