// The DirectSound driver over its sound library: the volume and pan
// conversion, the kept copy and the wrapping write, duplicates, lost
// buffers, the library's mix (on an output that never calls, mixed by the
// test), and the real SDL output on the "dummy" and "disk" drivers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qwil_audio.h"
#include "platform/qwil_audio_dslib.h"
#include "platform/qwil_audio_internal.h"
#include "platform/qwil_base.h"
#include "support/test_support.h"

typedef std::vector<unsigned char> Bytes;

// An output that opens and never calls: the test mixes.
static bool fake_open_ok = true;
static unsigned fake_open(int rate, int channels, void (*)(void *, unsigned char *, int), void *)
{
    return fake_open_ok ? 1 : 0;
}
static void fake_close(unsigned) {}
static const QwilDsOutput fake_output = {fake_open, fake_close};

class DirectSound : public testing::Test {
protected:
    std::string dir, log_path;
    QwilAudio *audio = nullptr;
    std::vector<QwilSound *> sounds;

    void SetUp() override
    {
        dir = test_temp_dir("dsound");
        log_path = dir + "/lastlog.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        options("");
        qwil_log_reset();
        fake_open_ok = true;
        qwil_set_ds_output(&fake_output);
    }
    void TearDown() override
    {
        close();
        qwil_set_ds_output(nullptr);
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
        options("");
    }
    void options(const char *text)
    {
        setenv("QWIL_OPTIONS", text, 1);
        qwil_options_reset();
    }
    void open()
    {
        audio = qwil_audio_open(nullptr);
        ASSERT_NE(audio, nullptr);
        ASSERT_STREQ(qwil_audio_driver_name(), "dsnd");
    }
    void close()
    {
        for (QwilSound *s : sounds)
            qwil_sound_free(s);
        sounds.clear();
        if (qwil_audio_driver_name())
            qwil_audio_close(audio);
        audio = nullptr;
    }
    QwilSound *sound(const Bytes &data, int rate = 0)
    {
        QwilSound *s = qwil_sound_create(audio, (int)data.size(), data.data(), rate);
        EXPECT_NE(s, nullptr);
        if (s)
            sounds.push_back(s);
        return s;
    }
    // frames stereo frames of the library's mix.
    Bytes mix(int frames)
    {
        Bytes out((size_t)frames * 2);
        qwil_ds_mix(qwil_dsnd_object(audio), out.data(), frames);
        return out;
    }
    Bytes buffer_bytes(QwilSound *s, int length)
    {
        Bytes out((size_t)length);
        qwil_ds_test_read(qwil_dsnd_buffer(s), out.data(), length);
        return out;
    }
    Bytes kept(QwilSound *s)
    {
        int length = 0;
        const unsigned char *p = qwil_dsnd_kept_samples(s, &length);
        return Bytes(p, p + length);
    }
    template <typename F>
    bool wait_for(F done)
    {
        for (int i = 0; i < 1000; i++) {
            if (done())
                return true;
            qwil_sleep(0, 10000);
        }
        return done();
    }
};

static Bytes pattern(int n, int seed)
{
    Bytes b((size_t)n);
    for (int i = 0; i < n; i++)
        b[i] = (unsigned char)((i * 7 + seed + i / 256) & 255);
    return b;
}

TEST_F(DirectSound, DecibelTableAndConversion)
{
    EXPECT_EQ(qwil_dsnd_volume_db(0), -10000);  // builds the table
    struct {
        int index, value;
    } table[] = {{0, -10000}, {1, -6020}, {2, -5418}, {256, -1204}, {512, -602},
                 {768, -249}, {1000, -20}, {1023, 0}, {1024, 0}};
    for (auto &t : table)
        EXPECT_EQ(qwil_dsnd_db_table[t.index], t.value) << t.index;
    struct {
        int volume, db;
    } conversions[] = {
        {-1, -10000}, {-100000, -10000}, {0, -10000}, {1, -9876}, {32, -6020},
        {0x3fff, -603}, {0x4000, -602}, {0x7fff, 0},  {0x8000, 0}, {1 << 30, 0},
    };
    for (auto &c : conversions)
        EXPECT_EQ(qwil_dsnd_volume_db(c.volume), c.db) << c.volume;
}

TEST_F(DirectSound, VolumeAndPanReachTheBuffer)
{
    open();
    QwilSound *s = sound(Bytes(1000, 255));
    struct {
        int volume, pan;
        int buffer_volume, buffer_pan;
        int left, right;  // mixed byte of a full-scale sample
    } cases[] = {
        {0x7fff, 0, -603, 0, 191, 191},          // centre: half on each side
        {0x7fff, 0x7fff, 0, 10000, 128, 255},    // right only, full
        {0x7fff, 0x10000, 0, 10000, 128, 255},   // clamped to the right end
        {0x7fff, -0x7fff, 0, -10000, 255, 128},  // left only
        {0x7fff, -0x10000, 0, -10000, 255, 128},
        {0, 0, -10000, 0, 128, 128},             // silent
        {0x7fffffff, 0, 0, 0, 255, 255},         // far above: no overflow, full
        {-5, 0x7fff, -10000, 10000, 128, 128},
    };
    for (auto &c : cases) {
        EXPECT_EQ(qwil_sound_set_volume(s, c.volume), 1);
        EXPECT_EQ(qwil_sound_set_pan(s, c.pan), 1);
        int volume, pan, frequency;
        qwil_ds_test_levels(qwil_dsnd_buffer(s), &volume, &pan, &frequency);
        EXPECT_EQ(volume, c.buffer_volume) << c.volume << " " << c.pan;
        EXPECT_EQ(pan, c.buffer_pan) << c.volume << " " << c.pan;
        ASSERT_EQ(qwil_sound_play(s), 1);
        Bytes out = mix(4);
        EXPECT_EQ(out[0], c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(out[1], c.right) << c.volume << " " << c.pan;
    }
}

TEST_F(DirectSound, WritesKeepTheCopyAndTheBufferAlike)
{
    open();
    const int L = 32768;
    QwilSound *s = sound(Bytes(L, 128));
    struct {
        int bytes, offset;
    } writes[] = {
        {40000, 0},     // longer than the sound: only its last 32768 bytes
        {5000, 30000},  // wraps past the end
        {100, 32767},
        {L, 123},
        {10, 100000},   // an offset past the end lands inside the ring
        {0, 5},
    };
    Bytes expect(L, 128);
    int seed = 0;
    for (auto &w : writes) {
        Bytes data = pattern(w.bytes, seed++);
        ASSERT_EQ(qwil_sound_write(s, w.bytes, data.data(), w.offset), 1) << w.bytes;
        int skip = w.bytes > L ? w.bytes - L : 0;
        for (int m = skip; m < w.bytes; m++)
            expect[((long long)w.offset + m) % L] = data[m];
        ASSERT_EQ(kept(s), expect) << w.bytes << " at " << w.offset;
        ASSERT_EQ(buffer_bytes(s, L), expect) << w.bytes << " at " << w.offset;
    }
    EXPECT_EQ(qwil_sound_write(s, -1, expect.data(), 0), 0);
    EXPECT_EQ(qwil_sound_write(s, 10, nullptr, 0), 0);
}

TEST_F(DirectSound, DuplicatePlaysTheSameSamplesAtItsOwnVolume)
{
    open();
    QwilSound *a = sound(Bytes(500, 128));
    qwil_sound_set_loop(a, 1);
    QwilSound *b = qwil_sound_clone(a);
    ASSERT_NE(b, nullptr);
    sounds.push_back(b);
    // Written through the first, heard through both.
    Bytes loud(500, 255);
    ASSERT_EQ(qwil_sound_write(a, 500, loud.data(), 0), 1);
    EXPECT_EQ(buffer_bytes(b, 500), loud);

    qwil_sound_set_pan(a, -0x7fff);  // left, full
    qwil_sound_set_pan(b, 0x7fff);
    qwil_sound_set_volume(b, 0x4000);  // right, half
    ASSERT_EQ(qwil_sound_play(a), 1);
    ASSERT_EQ(qwil_sound_play(b), 1);
    Bytes out = mix(1000);  // both loop past their end
    for (int k = 0; k < 1000; k++) {
        ASSERT_EQ(out[2 * k], 255) << k;
        ASSERT_EQ(out[2 * k + 1], 191) << k;
    }
    // Freeing the first leaves the duplicate's samples.
    qwil_sound_free(a);
    sounds.erase(sounds.begin());
    EXPECT_EQ(mix(2)[1], 191);
}

TEST_F(DirectSound, LostBuffersAreRestoredAndRefilled)
{
    open();
    Bytes data = pattern(3000, 3);
    data[0] = 255;
    QwilSound *s = sound(data);
    QwilDsObject *object = qwil_dsnd_object(audio);

    // Lost while stopped: the next play refills it and plays.
    qwil_ds_test_lose_buffers(object);
    EXPECT_NE(buffer_bytes(s, 3000), data);
    ASSERT_EQ(qwil_sound_play(s), 1);
    EXPECT_EQ(buffer_bytes(s, 3000), data);
    EXPECT_TRUE(qwil_ds_buffer_playing(qwil_dsnd_buffer(s)));
    qwil_sound_set_pan(s, -0x7fff);
    Bytes out = mix(3000);
    for (int k = 0; k < 3000; k++)
        ASSERT_EQ(out[2 * k], data[k]) << k;  // full scale on the left

    // Lost while streaming: the write fills the whole buffer from the copy.
    qwil_ds_test_lose_buffers(object);
    Bytes part(700, 40);
    ASSERT_EQ(qwil_sound_write(s, 700, part.data(), 2500), 1);
    Bytes expect = data;
    for (int m = 0; m < 700; m++)
        expect[(2500 + m) % 3000] = 40;
    EXPECT_EQ(buffer_bytes(s, 3000), expect);
    EXPECT_EQ(kept(s), expect);
    ASSERT_EQ(qwil_sound_play(s), 1);
    out = mix(3000);
    for (int k = 0; k < 3000; k++)
        ASSERT_EQ(out[2 * k], expect[k]) << k;
}

TEST_F(DirectSound, CursorsAndRates)
{
    open();
    int out_rate = qwil_ds_output_rate(qwil_dsnd_object(audio));
    ASSERT_EQ(out_rate, 22050);
    QwilSound *free_rate = sound(Bytes(1000, 200));
    QwilSound *fixed = sound(Bytes(1000, 200), 11025);
    QwilDsSoundBuffer *fb = qwil_dsnd_buffer(free_rate);
    int volume, pan, frequency;
    qwil_ds_test_levels(fb, &volume, &pan, &frequency);
    EXPECT_EQ(frequency, 22050);  // rate 0 starts at 22050
    EXPECT_EQ(qwil_sound_set_rate(free_rate, 44100), 1);
    EXPECT_EQ(qwil_sound_set_rate(fixed, 22050), 0);  // its own rate is kept
    EXPECT_EQ(qwil_sound_set_rate(free_rate, 50), 0);  // below the library's range

    qwil_sound_set_loop(free_rate, 1);
    ASSERT_EQ(qwil_sound_play(free_rate), 1);
    ASSERT_EQ(qwil_sound_play(fixed), 1);
    mix(100);
    EXPECT_EQ(qwil_sound_get_position(free_rate), 200);  // two bytes a frame
    EXPECT_EQ(qwil_sound_get_position(fixed), 50);
    mix(450);
    EXPECT_EQ(qwil_sound_get_position(free_rate), 100);  // looped
    mix(2000);
    EXPECT_FALSE(qwil_ds_buffer_playing(qwil_dsnd_buffer(fixed)));  // played once
    EXPECT_EQ(qwil_sound_get_position(fixed), 0);
    EXPECT_TRUE(qwil_ds_buffer_playing(fb));
    EXPECT_EQ(qwil_sound_stop(free_rate), 1);
    EXPECT_FALSE(qwil_ds_buffer_playing(fb));
    EXPECT_EQ(mix(1), Bytes(2, 128));

    EXPECT_EQ(qwil_sound_create(audio, 0, "", 0), nullptr);
    EXPECT_EQ(qwil_sound_create(audio, 10, Bytes(10).data(), 5), nullptr);  // no such rate
}

TEST_F(DirectSound, FailedOpenFallsBackToWaveOut)
{
    fake_open_ok = false;
    audio = qwil_audio_open(nullptr);  // waveOut on SDL's dummy driver
    ASSERT_NE(audio, nullptr);
    EXPECT_STREQ(qwil_audio_driver_name(), "waveout");
    EXPECT_NE(test_read_file(log_path).find("Can't create DirectSound\n"), std::string::npos);
    close();
    options("[waveout:no]");
    EXPECT_EQ(qwil_audio_open(nullptr), nullptr);
    EXPECT_EQ(qwil_audio_driver_name(), nullptr);
    EXPECT_EQ(qwil_dsnd_driver.open_readback(nullptr, 22050, 100), nullptr);
}

// ---------------------------------------------------------------- SDL

// The engine sound's use while the output's thread mixes: every call
// crosses the mix; under the thread sanitizer this shows any race.
TEST_F(DirectSound, StreamingWhileSdlMixes)
{
    qwil_set_ds_output(nullptr);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    open();
    QwilSound *s = sound(Bytes(32768, 128));
    qwil_sound_set_loop(s, 1);
    qwil_sound_set_volume(s, 0);
    ASSERT_EQ(qwil_sound_play(s), 1);
    Bytes chunk = pattern(600, 1);
    int moves = 0, last = qwil_sound_get_position(s);
    for (int i = 0; i < 5000 && moves < 20; i++) {  // 10 s at least
        int at = qwil_sound_get_position(s);
        moves += at != last;
        last = at;
        ASSERT_EQ(qwil_sound_write(s, 600, chunk.data(), (at + 2000) % 32768), 1);
        ASSERT_EQ(qwil_sound_set_rate(s, 20000 + i), 1);
        ASSERT_EQ(qwil_sound_set_volume(s, i * 16 % 0x8000), 1);
        ASSERT_EQ(qwil_sound_set_pan(s, i * 64 % 0x10000 - 0x8000), 1);
        qwil_sleep(0, 2000);
    }
    EXPECT_GE(moves, 20);  // the output's thread mixed all along
}

// The library's stream through SDL's "disk" driver against the software
// mixer's render of the same sound. At the centre the mixer plays level 15
// of 32 from a table that drops one step of the sample, the library half
// amplitude rounded to nearest: 127 / 32 units apart, plus the dropped step
// and the rounding, at most 5.
TEST_F(DirectSound, SdlDiskOutputMatchesTheReadbackRender)
{
    const int n = 4410;
    Bytes voice(n);
    for (int i = 0; i < n; i++)  // a 441 Hz triangle starting at the top
        voice[i] = (unsigned char)(1 + std::abs((i * 20) % 1000 - 500) * 254 / 500);

    QwilAudio *readback = qwil_audio_open_readback(nullptr, 22050, n);
    ASSERT_NE(readback, nullptr);
    QwilSound *r = qwil_sound_create(readback, n, voice.data(), 22050);
    ASSERT_NE(r, nullptr);
    qwil_sound_play(r);
    const unsigned char *p = qwil_audio_render(readback);
    Bytes expect(p, p + 2 * n);
    qwil_sound_free(r);
    qwil_audio_close(readback);

    qwil_set_ds_output(nullptr);
    std::string out = dir + "/dsound.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    open();
    QwilSound *s = sound(voice, 22050);
    qwil_sound_set_volume(s, 0x7fff);  // a new buffer starts at 0 dB
    ASSERT_EQ(qwil_sound_play(s), 1);
    EXPECT_TRUE(wait_for([&] { return !qwil_ds_buffer_playing(qwil_dsnd_buffer(s)); }));
    close();
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    std::string bytes = test_read_file(out);
    size_t start = 0;
    while (start < bytes.size() && (unsigned char)bytes[start] == 128)
        start++;
    start &= ~(size_t)1;
    ASSERT_GE(bytes.size(), start + 2 * n);
    int worst = 0;
    for (int k = 0; k < 2 * n; k++) {
        int d = std::abs((unsigned char)bytes[start + k] - expect[k]);
        worst = d > worst ? d : worst;
    }
    EXPECT_LE(worst, 5);
    for (size_t k = start + 2 * n; k < bytes.size(); k++)
        ASSERT_EQ((unsigned char)bytes[k], 128) << k;  // played once
}
