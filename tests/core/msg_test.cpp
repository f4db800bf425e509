/*
 * Prints through msg_print and checks the two places a message goes to: the log file, which gets
 * the whole text, and the message ring, which keeps a copy cut to its line size. Each test begins
 * with a new log and an empty ring.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/msg.h"
#include "support/test_support.h"

class Messages : public testing::Test {
protected:
    std::string log_path;
    void SetUp() override
    {
        log_path = test_temp_dir("msg") + "/log.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        // The log path must be in the environment before this reset, so that the log starts again
        // in the new file.
        qwil_log_reset();
        msg_clear();
        message_lines = 5;
        clock_seconds = 10.0;
    }
    void TearDown() override
    {
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
    }
    // The log lines after the two opening lines, without their time prefix.
    std::string logged()
    {
        std::string all = test_read_file(log_path), out;
        size_t pos = 0;
        int line = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos)
                end = all.size() - 1;
            std::string l = all.substr(pos, end - pos + 1);
            if (line++ >= 2)
                out += l.substr(l.find("] ") + 2);
            pos = end + 1;
        }
        return out;
    }
};

TEST_F(Messages, LogNewlinesAndColourReset)
{
    msg_print("plain");
    msg_print("ends in newline\n");
    msg_print("\033[31mred\n");
    msg_print("\033[32mgreen");
    EXPECT_EQ(logged(), "plain\nends in newline\n\033[31mred\033[0m\n\033[32mgreen\033[0m\n");
    EXPECT_STREQ(message_ring.msg_ring[1], "ends in newline\n");
    EXPECT_STREQ(message_ring.msg_ring[2], "\033[31mred\n");
}

TEST_F(Messages, LongTextLoggedWholeStoredCut)
{
    std::string text(200, 'x');
    msg_print("%s", text.c_str());
    EXPECT_EQ(logged(), text + "\n");
    // A ring line keeps 127 characters and the terminator.
    EXPECT_EQ(std::string(message_ring.msg_ring[0]), std::string(127, 'x'));
}

TEST_F(Messages, RingWrapsShownCountAndExpiry)
{
    for (int i = 0; i < 6; i++)
        msg_print("m%d", i);
    // Six messages were printed, but the count stops at message_lines, 5. The expiry is the fixed
    // clock of 10 plus 2 seconds.
    EXPECT_EQ(message_ring.msg_shown_lines, 5);
    EXPECT_DOUBLE_EQ(message_ring.msg_expiry_time, 12.0);
    for (int i = 6; i < 1000; i++)
        msg_print("m%d", i);
    // After 1000 messages the next slot is 0 again, so m1000 replaces m0.
    EXPECT_EQ(message_ring.msg_ring_next, 0);
    msg_print("m1000");
    EXPECT_EQ(message_ring.msg_ring_next, 1);
    EXPECT_STREQ(message_ring.msg_ring[0], "m1000");
    EXPECT_STREQ(message_ring.msg_ring[999], "m999");
}
