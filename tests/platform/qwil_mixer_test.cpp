// The software mixer through the readback driver: every fragment is mixed
// on request, so the bytes are exact.
//
// Reference outputs of the volume table (signed sample s = byte - 128):
// level 15 maps byte 255 to 187, 0 to 69, 200 to 161, 1 to 69;
// level 31 maps 255 to 250 and 0 to 5; levels 7 and 8 map 255 to 155 and
// 159; bytes 127..129 are silent at every level.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qwil_audio.h"
#include "platform/qwil_audio_internal.h"
#include "platform/qwil_base.h"
#include "platform/qwil_mixer.h"
#include "support/test_support.h"

// Exact output bytes are checked for sounds played through a mixer that advances only when a
// fragment is requested. The fixture opens the readback device, creates sounds from short byte
// lists, renders a fragment and splits it into channels for comparison with values worked out by
// hand. The frame count given to open() is shared by render() and pad(), so tests open through
// that helper first. Samples are held as ints, which lets failures print numbers instead of
// characters. The last test leaves the device out and drives a mixer structure directly.
typedef std::vector<int> Bytes;

// Owns the open device and the sounds in its list. A sound freed early must go through
// free_sound(), which also takes it off the list, or TearDown() would free it a second time.
class Mixer : public testing::Test {
protected:
    std::string log_path;
    QwilAudio *audio = nullptr;
    std::vector<QwilSound *> sounds;
    int frames = 0;

    void SetUp() override
    {
        log_path = test_temp_dir("mixer") + "/lastlog.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        options("");
        qwil_log_reset();
    }
    void TearDown() override
    {
        // Sounds are freed while their device is still open, and the device is closed after them.
        for (QwilSound *s : sounds)
            qwil_sound_free(s);
        if (audio)
            qwil_audio_close(audio);
        // Holds for tests that never opened a device as well: once everything is closed, no driver
        // may be current.
        EXPECT_EQ(qwil_audio_driver_name(), nullptr);
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
        options("");
    }
    // Resetting after each change lets a test switch options midway, as the voice limit test does
    // before each open().
    void options(const char *text)
    {
        setenv("QWIL_OPTIONS", text, 1);
        qwil_options_reset();
    }
    // 1024 Hz makes half and double rates exact steps.
    void open(int count, int rate = 1024)
    {
        frames = count;
        audio = qwil_audio_open_readback(nullptr, rate, count);
        ASSERT_NE(audio, nullptr);
    }
    // A rate of 0 means the output rate, so one byte lasts one frame. The sound is listed for
    // TearDown(), and values must lie in 0..255 because they are narrowed to bytes.
    QwilSound *sound(const Bytes &bytes, int loop = 0, int rate = 0)
    {
        std::vector<unsigned char> data(bytes.begin(), bytes.end());
        QwilSound *s = qwil_sound_create(audio, (int)data.size(), data.data(), rate);
        EXPECT_NE(s, nullptr);
        if (s) {
            sounds.push_back(s);
            EXPECT_EQ(qwil_sound_set_loop(s, loop), 1);
        }
        return s;
    }
    void free_sound(QwilSound *s)
    {
        qwil_sound_free(s);
        std::erase(sounds, s);
    }
    // One fragment, split into the left and right channels.
    void render(Bytes *left, Bytes *right = nullptr)
    {
        // The fragment is interleaved, left byte first. It is copied out, so the results don't
        // depend on the buffer after the next render.
        unsigned char *out = qwil_audio_render(audio);
        ASSERT_NE(out, nullptr);
        left->clear();
        if (right)
            right->clear();
        for (int i = 0; i < frames; i++) {
            left->push_back(out[2 * i]);
            if (right)
                right->push_back(out[2 * i + 1]);
        }
    }
    // Fills up to one fragment with silence, or with the given value: pad({}, 187) is a whole
    // fragment of 187. A longer list would be cut to the fragment length.
    Bytes pad(Bytes v, int value = 128)
    {
        v.resize(frames, value);
        return v;
    }
};

TEST_F(Mixer, RenderWithNoVoiceIsSilence)
{
    open(690, 88320);
    unsigned char *out = qwil_audio_render(audio);
    ASSERT_NE(out, nullptr);
    // 690 frames of two one-byte channels are 1380 bytes, all at the midpoint 128.
    EXPECT_EQ(std::string((const char *)out, 1380), std::string(1380, (char)128));
    EXPECT_STREQ(qwil_audio_driver_name(), "readback");
    EXPECT_EQ(qwil_audio_update(audio), 1);
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("Opening readback audio...\n"), std::string::npos);
    EXPECT_NE(log.find("Audio opened!\n"), std::string::npos);
}

TEST_F(Mixer, OneSoundAtFullVolumeAndCentrePan)
{
    open(10);
    QwilSound *s = sound({255, 0, 200, 129, 127, 128, 1});
    ASSERT_EQ(qwil_sound_play(s), 1);
    EXPECT_EQ(qwil_sound_get_position(s), 0);
    Bytes left, right;
    render(&left, &right);
    // Seven samples play in ten frames, so the last three frames are padding. Bytes 127 and 129
    // are one step from the midpoint and already come out as 128.
    Bytes want = pad({187, 69, 161, 128, 128, 128, 69});
    EXPECT_EQ(left, want);
    EXPECT_EQ(right, want);
    // The sound ended inside the fragment: unlinked, position 0, then silence.
    EXPECT_EQ(qwil_sound_get_position(s), 0);
    render(&left, &right);
    EXPECT_EQ(left, pad({}));
    EXPECT_EQ(right, pad({}));
}

TEST_F(Mixer, VolumeAndPanLevels)
{
    struct {
        int volume, pan, byte, left, right;
    } cases[] = {
        {0x7fff, 0, 255, 187, 187},
        {0x7fff, -0x7fff, 255, 250, 128},   // hard left
        {0x7fff, 0x7fff, 255, 128, 250},    // hard right
        {0x7fff, -0x7fff, 0, 5, 128},
        {0x7fff, -0x10000, 255, 250, 128},  // clamped
        {0x7fff, 0x10000, 255, 128, 250},
        {0x4000, 0, 255, 155, 159},         // levels 7 and 8
        {0x40000, 0, 255, 187, 187},        // volume clamped to 0x7fff
        {-5, 0, 255, 128, 128},             // volume clamped to 0
    };
    open(4);
    for (auto &c : cases) {
        // A looping one-byte sound holds one value for the whole fragment, so each channel can be
        // compared with a constant.
        QwilSound *s = sound({(int)c.byte}, 1);
        // Volume and pan are set before playing, so the first frame already has the new levels. On
        // a playing voice the change would wait for a zero crossing.
        EXPECT_EQ(qwil_sound_set_volume(s, c.volume), 1);
        EXPECT_EQ(qwil_sound_set_pan(s, c.pan), 1);
        qwil_sound_play(s);
        Bytes left, right;
        render(&left, &right);
        EXPECT_EQ(left, pad({}, c.left)) << c.volume << " " << c.pan;
        EXPECT_EQ(right, pad({}, c.right)) << c.volume << " " << c.pan;
        free_sound(s);
    }
}

TEST_F(Mixer, RatesResampleAndStepThroughTheData)
{
    struct {
        const char *what;
        int create_rate, play_rate;
        // At 1536 the step is 1536 / 1024 = 1.5 bytes a frame: positions 0, 1.5, 3 and 4.5 read
        // bytes 0, 1, 3 and 4, giving 187, 69, 187, 69, and the next position, 6, is past the end.
        Bytes data, left;
    } cases[] = {
        {"created at half the output rate", 512, 0, {255, 0, 200}, {187, 187, 69, 69, 161, 161}},
        {"played at double rate", 0, 2048, {255, 128, 0, 128, 200, 128}, {187, 69, 161}},
        {"played at half rate", 0, 512, {255, 0, 200}, {187, 187, 69, 69, 161, 161}},
        {"played at one and a half", 0, 1536, {255, 0, 200, 255, 0, 200}, {187, 69, 187, 69}},
    };
    open(8);
    for (auto &c : cases) {
        QwilSound *s = sound(c.data, 0, c.create_rate);
        // Zero in the table means that the rate is left alone. Passing it on would make the voice
        // stand still.
        if (c.play_rate)
            qwil_sound_set_rate(s, c.play_rate);
        qwil_sound_play(s);
        Bytes left;
        render(&left);
        EXPECT_EQ(left, pad(c.left)) << c.what;
        free_sound(s);
    }
}

TEST_F(Mixer, LoopingWrapsWithoutDroppingTheLastByte)
{
    open(8);
    QwilSound *s = sound({255, 0, 200}, 1);
    qwil_sound_play(s);
    Bytes left;
    render(&left);
    EXPECT_EQ(left, Bytes({187, 69, 161, 187, 69, 161, 187, 69}));
    // Eight frames over three bytes leave the position at 8 - 6 = 2, so the next fragment must
    // open with the third byte, 200, heard as 161.
    EXPECT_EQ(qwil_sound_get_position(s), 2);
    render(&left);
    EXPECT_EQ(left, Bytes({161, 187, 69, 161, 187, 69, 161, 187}));

    // A one-byte loop fills the fragment.
    QwilSound *one = sound({0}, 1);
    qwil_sound_stop(s);
    qwil_sound_play(one);
    render(&left);
    // Only the last frame is checked, since the stopped sound may still be heard at the start of
    // the fragment until its samples cross zero.
    EXPECT_EQ(left[7], 69);
}

TEST_F(Mixer, PositionAdvancesByRenderedFrames)
{
    open(100);
    Bytes data(250, 128);
    QwilSound *s = sound(data, 1);
    qwil_sound_play(s);
    Bytes left;
    // The third fragment reaches 200 + 100 = 300, which wraps to 50 in a sound of 250 bytes.
    int want[] = {100, 200, 50};
    for (int w : want) {
        render(&left);
        EXPECT_EQ(qwil_sound_get_position(s), w);
    }
    // Twice the output rate moves the position by 200 for every 100 frames.
    qwil_sound_set_rate(s, 2048);
    render(&left);
    EXPECT_EQ(qwil_sound_get_position(s), 0);  // 50 + 200 wraps at 250
    render(&left);
    EXPECT_EQ(qwil_sound_get_position(s), 200);
    // A voice at volume 0 is silent but keeps its place.
    qwil_sound_set_volume(s, 0);
    render(&left);
    EXPECT_EQ(left, pad({}));
    // 200 + 200 = 400 wraps to 150, just as it would for an audible voice.
    EXPECT_EQ(qwil_sound_get_position(s), 150);
}

TEST_F(Mixer, VoiceLimitKeepsTheLoudestLinks)
{
    // Three voices at levels 15/15, 7/8 and 3/4 (left/right).
    struct {
        const char *options;
        int left, right;
    } cases[] = {
        {"", 187 + 27 + 11, 187 + 31 + 15},
        {"[sound-channels:4]", 187 + 27, 187 + 31},
        {"[sound-channels:1]", 187, 128},
        {"[sound-channels:0]", 128, 128},
    };
    for (auto &c : cases) {
        options(c.options);
        open(10);
        QwilSound *v[3];
        int volumes[3] = {0x7fff, 0x4000, 0x2000};
        for (int i = 0; i < 3; i++) {
            v[i] = sound(Bytes(100, 255), 1);
            qwil_sound_set_volume(v[i], volumes[i]);
            qwil_sound_play(v[i]);
        }
        Bytes left, right;
        render(&left, &right);
        EXPECT_EQ(left, pad({}, c.left)) << c.options;
        EXPECT_EQ(right, pad({}, c.right)) << c.options;
        for (QwilSound *s : v) {
            EXPECT_EQ(qwil_sound_get_position(s), 10) << c.options;  // heard or not
            free_sound(s);
        }
        qwil_audio_close(audio);
        // Cleared because the next case opens a new device, and TearDown() would otherwise close
        // this one again.
        audio = nullptr;
    }
}

TEST_F(Mixer, SumsClipAtTheEightBitRange)
{
    open(4);
    for (int byte : {255, 0}) {
        std::vector<QwilSound *> voices;
        for (int i = 0; i < 3; i++) {
            QwilSound *s = sound({byte}, 1);
            // Hard left gives each voice level 31, so three of them reach 128 + 366 = 494 or 128 -
            // 369 = -241, which must clip to 255 and 0 instead of wrapping round.
            qwil_sound_set_pan(s, -0x7fff);
            qwil_sound_play(s);
            voices.push_back(s);
        }
        Bytes left, right;
        render(&left, &right);
        EXPECT_EQ(left, pad({}, byte == 255 ? 255 : 0));  // 3 x 122 and 3 x -123
        EXPECT_EQ(right, pad({}));
        for (QwilSound *s : voices)
            free_sound(s);
    }
}

TEST_F(Mixer, WritesWrapAtTheEndOfTheSound)
{
    struct {
        const char *what;
        Bytes data;
        int offset;
        Bytes left;
    } cases[] = {
        {"past the end", {255, 0, 200}, 6, {161, 128, 128, 128, 128, 128, 187, 69}},
        {"offset beyond the length", {255}, 11, {128, 128, 128, 187, 128, 128, 128, 128}},
        {"negative offset", {0}, -1, {128, 128, 128, 128, 128, 128, 128, 69}},
        {"more than the sound holds", {128, 128, 255, 0, 200, 128, 128, 128, 0, 255}, 0,
         {69, 187, 187, 69, 161, 128, 128, 128}},
    };
    open(8);
    for (auto &c : cases) {
        // The sound is as long as the fragment and plays from its start, so output frame i shows
        // byte i.
        QwilSound *s = sound(Bytes(8, 128), 1);
        std::vector<unsigned char> data(c.data.begin(), c.data.end());
        EXPECT_EQ(qwil_sound_write(s, (int)data.size(), data.data(), c.offset), 1) << c.what;
        qwil_sound_play(s);
        Bytes left;
        render(&left);
        EXPECT_EQ(left, c.left) << c.what;
        free_sound(s);
    }
    QwilSound *s = sound(Bytes(8, 128));
    // A negative length is refused, while a zero length succeeds even with a null pointer.
    EXPECT_EQ(qwil_sound_write(s, -1, "x", 0), 0);
    EXPECT_EQ(qwil_sound_write(s, 0, nullptr, 3), 1);
}

TEST_F(Mixer, LevelChangesWaitForTheZeroCrossing)
{
    open(6);
    struct {
        const char *what;
        int stop;
        Bytes left;
    } cases[] = {
        {"stop", 1, {69, 69, 128, 128, 128, 128}},
        {"volume", 0, {69, 69, 155, 155, 101, 101}},
    };
    for (auto &c : cases) {
        QwilSound *s = sound({255, 255, 0, 0}, 1);
        qwil_sound_play(s);
        Bytes left;
        render(&left);
        EXPECT_EQ(left, Bytes({187, 187, 69, 69, 187, 187}));
        if (c.stop)
            qwil_sound_stop(s);
        else
            qwil_sound_set_volume(s, 0x4000);
        render(&left);
        EXPECT_EQ(left, c.left) << c.what;
        // In the volume case the voice plays on, and 2 + 6 = 8 wraps to 0 in four bytes.
        EXPECT_EQ(qwil_sound_get_position(s), 0) << c.what;
        free_sound(s);
    }
}

TEST_F(Mixer, CloneSharesTheSamples)
{
    open(4);
    QwilSound *s = sound({128, 128, 128, 128}, 1);
    qwil_sound_set_pan(s, -0x7fff);
    QwilSound *c = qwil_sound_clone(s);
    ASSERT_NE(c, nullptr);
    sounds.push_back(c);
    unsigned char loud[4] = {255, 255, 255, 255};
    // Written through the original after cloning, yet expected from the clone, which shows that
    // the two share one set of samples.
    qwil_sound_write(s, 4, loud, 0);
    qwil_sound_play(c);  // the clone keeps the pan
    Bytes left, right;
    render(&left, &right);
    EXPECT_EQ(left, pad({}, 250));
    EXPECT_EQ(right, pad({}));
    // Position belongs to each voice and is not shared along with the samples.
    EXPECT_EQ(qwil_sound_get_position(s), 0);  // never played
    // Frees the original while the clone is playing. The second fragment is still loud although
    // the sound is only four bytes long, so the clone has kept the loop setting too.
    free_sound(s);
    render(&left, &right);
    EXPECT_EQ(left, pad({}, 250));  // the samples live on with the clone
}

TEST_F(Mixer, BadInputFailsCleanly)
{
    EXPECT_EQ(qwil_audio_open_readback(nullptr, 0, 690), nullptr);
    EXPECT_EQ(qwil_audio_open_readback(nullptr, 88320, 0), nullptr);
    EXPECT_EQ(qwil_audio_driver_name(), nullptr);
    EXPECT_EQ(qwil_sound_play(nullptr), 0);
    EXPECT_EQ(qwil_audio_render(nullptr), nullptr);
    EXPECT_EQ(qwil_audio_close(nullptr), 0);

    // A second open replaces the first (the leak check sees no lost buffer).
    open(8);
    open(16);
    unsigned char byte = 255;
    EXPECT_EQ(qwil_sound_create(audio, 0, &byte, 0), nullptr);
    EXPECT_EQ(qwil_sound_create(audio, 1, nullptr, 0), nullptr);
    EXPECT_EQ(qwil_sound_create(audio, 1, &byte, -1), nullptr);
    // A rate far above the output rate still leaves one byte.
    QwilSound *s = qwil_sound_create(audio, 1, &byte, 1 << 30);
    ASSERT_NE(s, nullptr);
    sounds.push_back(s);
    // At rate 0 the voice stands still instead of dividing by zero.
    qwil_sound_set_rate(s, 0);
    qwil_sound_set_loop(s, 1);
    qwil_sound_play(s);
    Bytes left;
    render(&left);
    EXPECT_EQ(left, pad({}, 187));
    // A negative rate must not take the position outside the data: the output stays on the single
    // byte.
    qwil_sound_set_rate(s, -1000);
    render(&left);
    EXPECT_EQ(left, pad({}, 187));
}

TEST_F(Mixer, OnlyTheReadbackOpenSelectsTheReadbackDriver)
{
    // The driver tables are called directly: each driver has both open calls, and the one that
    // isn't its own returns null, as does rendering on the two playback drivers.
    EXPECT_EQ(qwil_readback_driver.open(nullptr), nullptr);
    EXPECT_EQ(qwil_waveout_driver.open_readback(nullptr, 88320, 690), nullptr);
    EXPECT_EQ(qwil_dsnd_driver.open_readback(nullptr, 88320, 690), nullptr);
    EXPECT_EQ(qwil_waveout_driver.render(nullptr), nullptr);
    EXPECT_EQ(qwil_dsnd_driver.render(nullptr), nullptr);
    open(8);
    // A driver is current: qwil_audio_open refuses and the readback goes on.
    EXPECT_EQ(qwil_audio_open(nullptr), nullptr);
    EXPECT_STREQ(qwil_audio_driver_name(), "readback");
    EXPECT_NE(qwil_audio_render(audio), nullptr);
}

TEST(MixerDirect, MonoSixteenBitOutput)
{
    // A mono mixer of its own: every pan is full left, so full volume is
    // level 31 (122 for byte 255, -123 for byte 0) on the one channel.
    int32_t accumulator[4];
    // Four frames of one 16-bit channel take eight bytes of output and one accumulator entry a
    // frame.
    unsigned char output[8];
    QwilMixer mixer = {output, accumulator, nullptr, 16, 0, 1024, 4, 1};
    for (int byte : {255, 0}) {
        std::vector<QwilVoice *> voices;
        for (int count = 1; count <= 3; count++) {
            unsigned char sample = (unsigned char)byte;
            QwilVoice *v = qwil_mix_sound_create(&mixer, 1, &sample, 0);
            ASSERT_NE(v, nullptr);
            // Hard right would leave the left channel silent in stereo, so a full-level result
            // shows that a mono mixer ignores the pan.
            qwil_mix_set_pan(v, 0x7fff);
            qwil_mix_set_loop(v, 1);
            qwil_mix_sound_play(v);
            voices.push_back(v);
            // Voices from earlier rounds are still looping, so this fragment is the sum of count
            // voices.
            qwil_mix_fragment(&mixer);
            int16_t first;
            // Copying the two bytes avoids reading the byte buffer through a pointer of another
            // type.
            memcpy(&first, output, 2);
            int sum = (byte == 255 ? 122 : -123) * count;
            // The sum is limited to -127..127 and then scaled by 256: one voice of 255 gives 122 *
            // 256 = 31232, two give 127 * 256 = 32512, and two of byte 0 give -32512. The lower
            // limit here is -127, unlike the 8-bit output, which goes down to byte 0.
            int want = (sum > 127 ? 127 : sum < -127 ? -127 : sum) * 256;
            EXPECT_EQ(first, want) << byte << " x" << count;
        }
        // The voices loop without end, so they must be freed before the next byte value or they
        // would add to its sums.
        for (QwilVoice *v : voices)
            qwil_mix_sound_free(v);
    }
}
