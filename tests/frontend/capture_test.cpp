// Screenshot numbering, the video frame writer and the audio capture of
// the readback driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/msg.h"
#include "core/util.h"
#include "frontend/capture.h"
#include "platform/qwil_audio.h"
#include "support/test_support.h"

namespace {

// Checks how screenshots are numbered, how an RGB frame becomes a binary PPM and how captured
// sound reaches its file. The numbering keeps its place in the global screenshot_counter, so its
// test sets that to 0 before and after use. Frames go through ppm_of, which writes to a temporary
// stream and hands back the bytes for comparison. The audio tests share the global sound_device:
// it is set before a tick is captured, and closed and cleared afterwards.
TEST(Screenshot, NumbersContinueAfterTheHighestPresent)
{
    const char *none[] = {"font.png", "screenshots.txt", nullptr};
    const char *some[] = {"font.png", "screenshot007.ppm", "screenshot012.png", "screenshot3",
                          nullptr};
    const char *huge[] = {"screenshot999.png", nullptr};
    const struct {
        const char *const *names;
        int first, second;
    } cases[] = {{none, 1, 2}, {some, 13, 14}, {huge, 1000, 1001}};
    for (const auto &c : cases) {
        // Zero makes the next call look through the names again; otherwise a case would carry on
        // from the count of the one before.
        screenshot_counter = 0;
        // With 007 and 012 present the answer is 13, one past the highest; with no numbered
        // picture it is 1.
        EXPECT_EQ(capture_screenshot_number(c.names), c.first);
        // The folder is scanned once: later names do not matter.
        EXPECT_EQ(capture_screenshot_number(huge), c.second);
    }
    screenshot_counter = 0;
}

std::string ppm_of(const std::vector<unsigned char> &rgb, int w, int h, int *ok)
{
    FILE *f = tmpfile();
    *ok = capture_write_ppm(f, rgb.data(), w, h);
    std::string out;
    // Reading may follow writing on one stream only after a repositioning call such as this.
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;)
        out.push_back((char)c);
    fclose(f);
    return out;
}

TEST(Video, FramesAreBinaryPpmTopRowFirst)
{
    // 3 x 2, odd width: bottom row (as read back) first in the buffer.
    std::vector<unsigned char> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    int ok = 0;
    std::string ppm = ppm_of(rgb, 3, 2, &ok);
    EXPECT_EQ(ok, 1);
    std::string expected = "P6\n3 2\n255\n";
    // Bytes 10 to 18 are the second row of the buffer and come first in the file. A row is 3 x 3 =
    // 9 bytes with no padding.
    expected += std::string("\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12", 9);
    expected += std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    EXPECT_EQ(ppm, expected);

    std::vector<unsigned char> vga((size_t)640 * 480 * 3, 7);
    ppm = ppm_of(vga, 640, 480, &ok);
    EXPECT_EQ(ppm.size(), 15u + 921600u);
    EXPECT_EQ(ppm.compare(0, 15, "P6\n640 480\n255\n"), 0);

    // A stream that cannot be written reports it.
    std::string dir = test_temp_dir("video-ro");
    test_write_file(dir + "/f", "");
    FILE *ro = fopen((dir + "/f").c_str(), "r");
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(capture_write_ppm(ro, rgb.data(), 3, 2), 0);
    fclose(ro);
}

TEST(AudioCapture, SilentSecondIs176640BytesOf128)
{
    FsFolders folders("audio-capture");
    std::string path = folders.home + "audio.raw";
    util_set_sound_device(qwil_audio_open_readback(nullptr, 88320, 690));
    ASSERT_NE(sound_device, nullptr);
    ASSERT_EQ(capture_open_audio(path.c_str()), 1);
    for (int tick = 0; tick < 128; tick++)
        capture_audio_tick();
    capture_close_audio();
    qwil_audio_close(sound_device);
    util_set_sound_device(nullptr);
    std::string bytes = test_read_file(path);
    // 128 ticks of 690 x 2 = 1380 bytes give 176640.
    EXPECT_EQ(bytes.size(), 176640u);
    EXPECT_EQ(bytes.find_first_not_of('\x80'), std::string::npos);
}

TEST(AudioCapture, AFileThatCannotBeCreatedSaysSo)
{
    FsFolders folders("audio-capture-bad");
    msg_clear();
    // A plain file stands where the folder should be.
    test_write_file(folders.home + "taken", "");
    std::string path = folders.home + "taken/audio.raw";
    EXPECT_EQ(capture_open_audio(path.c_str()), 0);
    // msg_ring_next is the slot after the newest line; adding MSG_RING_LINES - 1 before the
    // remainder steps back one without going below 0.
    int last = (message_ring.msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES;
    EXPECT_NE(std::string(message_ring.msg_ring[last]).find("Can't create the audio capture file"),
              std::string::npos)
        << message_ring.msg_ring[last];
    // Ticks without a file record nothing and do not fail.
    util_set_sound_device(qwil_audio_open_readback(nullptr, 88320, 690));
    ASSERT_NE(sound_device, nullptr);
    capture_audio_tick();
    qwil_audio_close(sound_device);
    util_set_sound_device(nullptr);
}

}  // namespace
