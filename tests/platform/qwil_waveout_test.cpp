// The waveOut driver: driver choice, its audio thread and fragment ring on
// a fake output device, and on SDL's "dummy" and "disk" audio drivers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qwil_audio.h"
#include "platform/qwil_audio_internal.h"
#include "platform/qwil_base.h"
#include "support/test_support.h"

// ---------------------------------------------------------------- fake device

// Takes the queued bytes in real time (when it drains at all) and keeps
// the first megabyte of them.
static std::mutex fake_lock;
// Shared by the test and the driver's audio thread, so access while a driver is open goes through
// fake_lock. start_ok, open_ok and drains steer the fake; the counters and sizes record what the
// driver did. sizes gets an entry for each queued fragment, also past the point where bytes stops
// growing.
static struct FakeDevice {
    bool start_ok, open_ok, drains;
    int channels;
    int starts, stops, opens, closes, resets;
    int open_rate, open_channels;
    long long opened_ms;
    unsigned long long total, reset_at;
    std::string bytes;
    std::vector<int> sizes;
} fake;

// The 1000LL makes the product 64-bit; an int product would overflow at the second counts of a
// wall clock.
static long long now_ms(void)
{
    int s, us;
    qwil_time(&s, &us);
    return s * 1000LL + us / 1000;
}

static int fake_start(char *name, int size, int *channels)
{
    std::lock_guard<std::mutex> hold(fake_lock);
    fake.starts++;
    // A refused start has already been counted in starts, and leaves name and channels unwritten.
    if (!fake.start_ok)
        return 0;
    snprintf(name, size, "Fake Sound");
    *channels = fake.channels;
    return 1;
}
static void fake_stop(void)
{
    std::lock_guard<std::mutex> hold(fake_lock);
    fake.stops++;
}
static unsigned fake_open(int rate, int channels, int samples)
{
    std::lock_guard<std::mutex> hold(fake_lock);
    if (!fake.open_ok)
        return 0;
    // Counts successful opens. The clock and the byte totals restart here, as fake_queued measures
    // from them, but bytes and sizes are kept: a test that opens twice must clear them itself.
    fake.opens++;
    fake.open_rate = rate;
    fake.open_channels = channels;
    fake.opened_ms = now_ms();
    fake.total = fake.reset_at = 0;
    // A handle must be nonzero, since 0 is the answer of a failed open. The other callbacks ignore
    // its value.
    return 7;
}
static void fake_close(unsigned device)
{
    std::lock_guard<std::mutex> hold(fake_lock);
    fake.closes++;
}
static int fake_queue(unsigned device, const void *data, int bytes)
{
    std::lock_guard<std::mutex> hold(fake_lock);
    // The limit is tested before appending, so the last fragment kept may run past the megabyte.
    if (fake.bytes.size() < (1u << 20))
        fake.bytes.append((const char *)data, bytes);
    fake.sizes.push_back(bytes);
    fake.total += bytes;
    return 1;
}
// Works out the backlog from the clock, with one byte per sample and channel. At 22050 Hz stereo,
// 100 ms after opening, 100 * 22050 * 2 / 1000 = 4410 bytes have played; with ten fragments of 688
// queued, 6880 - 4410 = 2470 remain.
static unsigned fake_queued(unsigned device)
{
    std::lock_guard<std::mutex> hold(fake_lock);
    unsigned long long taken = fake.reset_at;
    if (fake.drains) {
        unsigned long long played =
            (now_ms() - fake.opened_ms) * fake.open_rate * fake.open_channels / 1000;
        // The larger count wins, because a reset may have discarded bytes that real time has not
        // reached yet.
        taken = played > taken ? played : taken;
    }
    // The clock runs on when nothing is queued, so taken can pass total; the unsigned subtraction
    // would then wrap to a huge backlog.
    return taken >= fake.total ? 0 : (unsigned)(fake.total - taken);
}
static void fake_reset(unsigned device)
{
    std::lock_guard<std::mutex> hold(fake_lock);
    fake.resets++;
    // Marks the bytes queued so far as taken without lowering total. With drains off, this is the
    // one way the backlog shrinks.
    fake.reset_at = fake.total;
}
static const QwilWaveDevice fake_device = {
    fake_start, fake_stop, fake_open, fake_close, fake_queue, fake_queued, fake_reset,
};

// ---------------------------------------------------------------- fixture

class WaveOut : public testing::Test {
protected:
    std::string dir, log_path;
    QwilAudio *audio = nullptr;
    // Filled by looping() and freed by close(), which needs them to go before the driver.
    std::vector<QwilSound *> sounds;

    void SetUp() override
    {
        dir = test_temp_dir("waveout");
        log_path = dir + "/lastlog.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        options("");
        qwil_log_reset();
        {
            std::lock_guard<std::mutex> hold(fake_lock);
            // Assigning a fresh value zeroes the counters and empties bytes and sizes, so the
            // counts a test checks are its own.
            fake = FakeDevice{};
            fake.start_ok = fake.open_ok = fake.drains = true;
            fake.channels = 2;
        }
        qwil_set_wave_device(&fake_device);
    }
    void TearDown() override
    {
        // Closing comes first, while the device the driver was opened on is still set. After a
        // test that closed by itself this does nothing.
        close();
        qwil_set_wave_device(nullptr);
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
        options("");
    }
    // DirectSound opens first by default; these tests are about waveOut.
    void options(const char *text, bool directsound = false)
    {
        // options("[sound-rate:8000]") thus sets "[dsnd:no][sound-rate:8000]". The reset below has
        // to follow setenv for the new text to be read.
        std::string all = (directsound ? "" : "[dsnd:no]") + std::string(text);
        setenv("QWIL_OPTIONS", all.c_str(), 1);
        qwil_options_reset();
    }
    // Sounds go before the driver that made them.
    void close()
    {
        for (QwilSound *s : sounds)
            qwil_sound_free(s);
        sounds.clear();
        // The name is null when no driver is open, which makes close() harmless after a failed
        // open or a second time.
        if (qwil_audio_driver_name())
            qwil_audio_close(audio);
        audio = nullptr;
    }
    std::string log() { return test_read_file(log_path); }
    bool logged(const std::string &line) { return log().find(line) != std::string::npos; }
    // Makes a sound whose bytes all have the same value, so its loop has no seam and the mix can
    // be checked for a single byte value. EXPECT_NE does not leave the function, hence the test
    // for null after it.
    QwilSound *looping(int bytes, int value)
    {
        std::vector<unsigned char> data(bytes, (unsigned char)value);
        QwilSound *s = qwil_sound_create(audio, bytes, data.data(), 0);
        EXPECT_NE(s, nullptr);
        if (s) {
            sounds.push_back(s);
            qwil_sound_set_loop(s, 1);
        }
        return s;
    }
    // Polls for up to five seconds.
    template <typename F>
    bool wait_for(F done)
    {
        // 500 rounds of 10000 us make the five seconds.
        for (int i = 0; i < 500; i++) {
            if (done())
                return true;
            qwil_sleep(0, 10000);
        }
        // One more look, for a condition that came true during the last sleep.
        return done();
    }
    // Returns a copy taken under the lock, so the caller can search it while the audio thread goes
    // on appending.
    std::string fake_bytes()
    {
        std::lock_guard<std::mutex> hold(fake_lock);
        return fake.bytes;
    }
};

TEST_F(WaveOut, DriverOrderUnderTheOptions)
{
    struct {
        const char *options;
        const char *opens;   // the driver's name
    } cases[] = {
        {"", "dsnd"},
        {"[dsnd:no]", "waveout"},
        {"[waveout:no]", "dsnd"},
        {"[dsnd:no][waveout:no]", nullptr},
    };
    for (auto &c : cases) {
        // Passing true keeps the helper from putting "[dsnd:no]" in front, so the table's text is
        // the whole option string.
        options(c.options, true);
        audio = qwil_audio_open(nullptr);
        EXPECT_EQ(audio != nullptr, c.opens != nullptr) << c.options;
        EXPECT_STREQ(qwil_audio_driver_name(), c.opens) << c.options;
        if (audio) {
            // A second open is refused and the open driver keeps working.
            EXPECT_EQ(qwil_audio_open(nullptr), nullptr);
            EXPECT_STREQ(qwil_audio_driver_name(), c.opens);
            EXPECT_EQ(qwil_audio_update(audio), 1);
            EXPECT_EQ(qwil_audio_render(audio), nullptr);
            EXPECT_EQ(qwil_audio_close(audio), 1);
            audio = nullptr;
        }
        EXPECT_EQ(qwil_audio_driver_name(), nullptr);
    }
    std::lock_guard<std::mutex> hold(fake_lock);
    // Of the four cases just "[dsnd:no]" reaches the fake device. The count of one also shows that
    // the refused second open did not start it again.
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(WaveOut, SoundRateOutsideItsRangeGivesTheDefault)
{
    struct {
        const char *options;
        int rate;
        bool refused;
    } cases[] = {
        {"[sound-rate:7999]", 22050, true},
        {"[sound-rate:8000]", 8000, false},
        {"[sound-rate:192000]", 192000, false},
        {"[sound-rate:192001]", 22050, true},
        {"[sound-rate:0]", 22050, true},
        {"[sound-rate:-1]", 22050, true},
        {"[sound-rate:abc]", 22050, true},
        {"[sound-rate:100]", 22050, true},  // a 1-sample fragment once
    };
    for (auto &c : cases) {
        options(c.options);
        // Each case needs a log of its own: the refusal logged for 7999 would otherwise fail the
        // case of 8000, which must have none.
        qwil_log_reset();
        audio = qwil_audio_open(nullptr);
        ASSERT_NE(audio, nullptr) << c.options;
        close();
        EXPECT_EQ(logged("unrecognized setting for sound-rate\n"), c.refused) << c.options;
        EXPECT_TRUE(logged("Waveout rate: " + std::to_string(c.rate) + "\n")) << c.options;
        std::lock_guard<std::mutex> hold(fake_lock);
        EXPECT_EQ(fake.open_rate, c.rate) << c.options;
    }
}

TEST_F(WaveOut, OpenReadsItsOptionsAndLogs)
{
    struct {
        const char *options;
        // The mix-ahead expected in the log, not the one asked for: a request of 0 comes out as 15
        // ms and one of 1000 as 500 ms.
        int rate, mixahead_ms;
        const char *channels;
    } cases[] = {
        {"", 22050, 125, "16"},
        {"[sound-rate:44100][sound-channels:8][sound-mixahead:0]", 44100, 15, "8"},
        {"[sound-mixahead:1000]", 22050, 500, "16"},
    };
    for (auto &c : cases) {
        options(c.options);
        qwil_log_reset();
        audio = qwil_audio_open(nullptr);
        ASSERT_NE(audio, nullptr) << c.options;
        // The begin line and the first fragment come from the audio thread. Closing without
        // waiting for them could leave sizes empty, and sizes[0] is read below.
        ASSERT_TRUE(wait_for([&] { return logged("Audio thread begin\n"); }));
        ASSERT_TRUE(wait_for([&] { return !fake_bytes().empty(); }));
        close();
        std::string text = log();
        for (std::string line : {std::string("Opening waveOut audio...\n"),
                                 std::string("Found a Fake Sound\n"),
                                 "Waveout rate: " + std::to_string(c.rate) + "\n",
                                 "Waveout channels: " + std::string(c.channels) + "\n",
                                 "Waveout mixahead: " + std::to_string(c.mixahead_ms) + "\n",
                                 std::string("Audio opened!\n"), std::string("Closing audio\n"),
                                 std::string("Audio thread end\n")})
            EXPECT_NE(text.find(line), std::string::npos) << c.options << ": " << line;
        std::lock_guard<std::mutex> hold(fake_lock);
        EXPECT_EQ(fake.open_rate, c.rate);
        EXPECT_EQ(fake.open_channels, 2);
        // The division drops the remainder: 22050 / 64 = 344 samples, 688 bytes in stereo; 44100 /
        // 64 = 689 samples, 1378 bytes.
        EXPECT_EQ(fake.sizes[0], c.rate / 64 * 2);  // one 1/64 s stereo fragment
        // Opening the fake does not clear these. Left as they are, sizes[0] would still be the
        // first case's 688 and the wait for bytes would end at once.
        fake.bytes.clear();
        fake.sizes.clear();
    }
}

TEST_F(WaveOut, MonoDeviceMixesMono)
{
    // Set without the lock, as no audio thread runs before the open. The driver learns it through
    // fake_start.
    fake.channels = 1;
    audio = qwil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    QwilSound *s = looping(1000, 255);
    qwil_sound_set_pan(s, 0x7fff);  // ignored: everything is on the one channel
    qwil_sound_play(s);
    // A sample of 255 comes out of the mono mix as 250. Fragments queued before the sound started
    // do not hold it, so the test polls.
    EXPECT_TRUE(wait_for([&] { return fake_bytes().find((char)250) != std::string::npos; }));
    close();
    std::lock_guard<std::mutex> hold(fake_lock);
    EXPECT_EQ(fake.open_channels, 1);
    // 22050 / 64 = 344 samples, not doubled for a second channel.
    EXPECT_EQ(fake.sizes[0], 344);
}

TEST_F(WaveOut, AFragmentTheDeviceNeverTakesResetsIt)
{
    // The backlog now stays until a reset, so the audio thread waits for a fragment that is not
    // taken and runs into its timeout.
    fake.drains = false;
    options("[sound-mixahead:0]");
    audio = qwil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(wait_for([&] { return logged("Audio thread: Timeout on fragment "); }));
    close();
    EXPECT_TRUE(logged("Audio thread end\n"));
    std::lock_guard<std::mutex> hold(fake_lock);
    EXPECT_GE(fake.resets, 1);
}

TEST_F(WaveOut, FailuresAreLoggedAndReleaseTheDevice)
{
    fake.start_ok = false;
    EXPECT_EQ(qwil_audio_open(nullptr), nullptr);
    EXPECT_TRUE(logged("No audio device\n"));
    fake.start_ok = true;
    fake.open_ok = false;
    EXPECT_EQ(qwil_audio_open(nullptr), nullptr);
    EXPECT_TRUE(logged("Can't open waveOut\n"));
    EXPECT_EQ(qwil_audio_driver_name(), nullptr);
    {
        std::lock_guard<std::mutex> hold(fake_lock);
        // One stop for two failed opens: the first attempt failed in the start itself and left
        // nothing to stop.
        EXPECT_EQ(fake.stops, 1);  // the started output is stopped again
    }

    // Goes through the driver's own table instead of qwil_audio_close and qwil_audio_open, so the
    // refusals checked here are the driver's.
    qwil_waveout_driver.close(nullptr);
    EXPECT_TRUE(logged("Can't close audio, not open\n"));
    fake.open_ok = true;
    audio = qwil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(qwil_waveout_driver.open(nullptr), nullptr);
    EXPECT_TRUE(logged("Audio already open\n"));
}

// ---------------------------------------------------------------- SDL

TEST_F(WaveOut, SdlDummyDriverRunsTheThread)
{
    // Takes the fake away in favour of SDL's output. This and SDL_AUDIODRIVER must be set before
    // the open, which is when SDL picks its driver.
    qwil_set_wave_device(nullptr);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    audio = qwil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr) << log();
    QwilSound *s = looping(100000, 200);
    qwil_sound_play(s);
    // Past the mix-ahead, fragments are mixed only as the device takes them.
    EXPECT_TRUE(wait_for([&] { return qwil_sound_get_position(s) > 20 * 344; })) << log();
    close();
    std::string text = log();
    EXPECT_NE(text.find("Audio thread begin\n"), std::string::npos);
    EXPECT_NE(text.find("Audio thread end\n"), std::string::npos);
    // The colon matters: it matches the thread's trouble reports, such as "Audio thread: Timeout
    // on fragment ", but not its begin and end lines.
    EXPECT_EQ(text.find("Audio thread: "), std::string::npos) << text;
}

TEST_F(WaveOut, SdlDiskDriverWritesTheMix)
{
    qwil_set_wave_device(nullptr);
    std::string out = dir + "/sdlaudio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    audio = qwil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr) << log();
    QwilSound *s = looping(100000, 200);
    qwil_sound_play(s);
    EXPECT_TRUE(wait_for([&] { return qwil_sound_get_position(s) > 30 * 344; })) << log();
    // The file is read after the close, when SDL has finished writing it.
    close();
    unsetenv("SDL_DISKAUDIOFILE");
    // Otherwise a later SDL open in this process would pick the disk driver again.
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    std::string bytes = test_read_file(out);
    ASSERT_GE(bytes.size(), 2000u);
    EXPECT_EQ(bytes.size() % 2, 0u);
    size_t heard = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // A pair is one stereo sample. 128 is the silence before the sound starts and 161 is what
        // a sample of 200 becomes at the default volume and pan; another value would mean a
        // damaged mix, and unequal sides an uneven pan.
        unsigned char left = bytes[i], right = bytes[i + 1];
        ASSERT_TRUE(left == 128 || left == 161) << i << ": " << (int)left;
        ASSERT_EQ(left, right) << i;
        heard += left == 161;
    }
    // More than 1000 pairs is upwards of 45 ms of sound at 22050 Hz, so a file of mere silence
    // fails.
    EXPECT_GT(heard, 1000u);
}
