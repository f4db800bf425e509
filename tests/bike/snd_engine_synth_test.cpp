// Engine-sound synthesis heard through the readback driver: silence, pitch
// against rpm, the Doppler shift, distance and pan; firing frequency and
// oscillator weights; hostile descriptions; freed voices.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/engine.h"
#include "bike/snd_engine.h"
#include "bike/snd_engine_synth.h"
#include "bike_test_world.h"
#include "core/fs_fixture.h"
#include "core/util.h"
#include "core/view_camera.h"
#include "platform/qwil_audio.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

constexpr float RPM = 9.549296586f;  // rpm per rad/s
constexpr float C = ENGINE_SPEED_OF_SOUND;
enum { OUT_RATE = 88320, FRAGMENT = 690 };

struct Heard {
    std::vector<int> left, right;  // signed, 0 = silence

    // Crossings of the mid-line with a little hysteresis, per second.
    static double crossings(const std::vector<int> &s)
    {
        int state = 0, count = 0;
        for (int v : s) {
            int now = v > 2 ? 1 : v < -2 ? -1 : 0;
            if (now && now != state) {
                if (state)
                    count++;
                state = now;
            }
        }
        return count * (double)OUT_RATE / (double)s.size();
    }
    static double energy(const std::vector<int> &s)
    {
        double e = 0;
        for (int v : s)
            e += (double)v * v;
        return std::sqrt(e / (double)s.size());
    }
    double pitch() const
    {
        std::vector<int> mono(left.size());
        for (size_t i = 0; i < left.size(); i++)
            mono[i] = left[i] + right[i];
        return crossings(mono);
    }
    bool silent() const
    {
        for (size_t i = 0; i < left.size(); i++)
            if (left[i] || right[i])
                return false;
        return true;
    }
};

class SndEngineSynth : public BikeWorldTest {
protected:
    BikeObject *bike = nullptr;
    EngineVoice *voice = &engine_voices[3];
    float at[3];

    void SetUp() override
    {
        BikeWorldTest::SetUp();
        util_set_sound_device(qwil_audio_open_readback(nullptr, OUT_RATE, FRAGMENT));
        ASSERT_NE(sound_device, nullptr);
        bike = bike_create("crf450(2013)", 3, "1", nullptr, nullptr, nullptr, nullptr);
        body_position(phys_bike_get_frame_body(bike), at);
        // Camera 20 ft behind the bike, level, still.
        memset(&view_camera, 0, sizeof view_camera);
        camera_at(0, 0, 20);
        view_camera.rotation[0] = view_camera.rotation[4] = view_camera.rotation[8] = 1;
        srand(1);
    }
    void TearDown() override
    {
        for (EngineVoice &v : engine_voices)
            snd_engine_free(&v);
        bike_free(bike);
        qwil_audio_close(sound_device);
        util_set_sound_device(nullptr);
        BikeWorldTest::TearDown();
    }
    void camera_at(float dx, float dy, float dz)
    {
        view_camera.position[0] = at[0] + dx;
        view_camera.position[1] = at[1] + dy;
        view_camera.position[2] = at[2] + dz;
    }
    void engine(float rpm, float throttle)
    {
        bike->engine_speed = rpm / RPM;
        bike->throttle = throttle;
    }
    // One synthesis a fragment, as the main loop does once a frame; the
    // first frames catch the writer up and are not kept.
    Heard run(float volume, int fragments, int warm_up = 48)
    {
        Heard h;
        for (int f = 0; f < warm_up + fragments; f++) {
            snd_engine_synth(3, bike, volume);
            const unsigned char *out = qwil_audio_render(sound_device);
            if (f < warm_up)
                continue;
            for (int i = 0; i < FRAGMENT; i++) {
                h.left.push_back(out[2 * i] - 128);
                h.right.push_back(out[2 * i + 1] - 128);
            }
        }
        return h;
    }
};

TEST_F(SndEngineSynth, VoiceIsCreatedPlayingSilentAndVolumeZeroStaysSilent)
{
    snd_engine_load(voice, bike, nullptr);
    ASSERT_NE(voice->sound, nullptr);
    engine(7000, 1);
    EXPECT_TRUE(run(0.0f, 64, 0).silent());
    // The writer is 4410 samples ahead of the player after the catch-up.
    int lead = (voice->write_position - qwil_sound_get_position(voice->sound)) & 32767;
    EXPECT_NEAR(lead, 4410, 400);
    // Demo playback's voice gain 0 silences it too.
    voice->voice_gain = 0;
    EXPECT_TRUE(run(1.0f, 32, 0).silent());
    voice->voice_gain = 1;
    EXPECT_FALSE(run(1.0f, 32).silent());
}

TEST_F(SndEngineSynth, PitchFollowsRpm)
{
    // The built-in four-stroke: one cycle of one wave a firing.
    snd_engine_load(voice, nullptr, nullptr);
    double pitch[3];
    float rpms[3] = {2500, 5000, 10000};
    for (int i = 0; i < 3; i++) {
        engine(rpms[i], 1);
        run(1.0f, 8);  // settle at this rpm
        pitch[i] = run(1.0f, 128, 0).pitch();
        RecordProperty(("crossings_" + std::to_string((int)rpms[i])).c_str(), (int)pitch[i]);
    }
    // The pipe's echoes fall differently against longer and shorter
    // firings, so the count is not exactly proportional.
    EXPECT_GT(pitch[0], 50);
    EXPECT_GT(pitch[1], 1.5 * pitch[0]);
    EXPECT_GT(pitch[2], 1.5 * pitch[1]);
    EXPECT_LT(pitch[2], 8 * pitch[0]);

    // The generated description of the bike's class rises as well.
    snd_engine_load(voice, bike, nullptr);
    engine(3000, 1);
    double low = run(1.0f, 128).pitch();
    engine(9000, 1);
    double high = run(1.0f, 128).pitch();
    EXPECT_GT(high, 1.5 * low);
}

TEST_F(SndEngineSynth, FiringFrequencyAndCellWeights)
{
    snd_engine_load(voice, nullptr, nullptr);
    engine(6000, 1);
    run(1.0f, 2, 0);
    run(1.0f, 2, 0);
    EXPECT_FLOAT_EQ(voice->frequency, 50.0f);  // 6000 rpm, half a firing a revolution
    EXPECT_GT(voice->firing_count, 0);
    EXPECT_FLOAT_EQ(voice->level, 1.0f);       // full throttle: the full level

    // Single row, columns at load 0 and 1: oscillators 1 and 3 share the
    // load; 0 and 2 are silent.
    engine(6000, 0);
    float closed = phys_engine_torque(bike);
    engine(6000, 1);
    float full = phys_engine_torque(bike);
    const EngineParams &p = voice->params;
    float throttle = (p.low_torque + 0.3f * (p.high_torque - p.low_torque) - closed) / (full - closed);
    engine(6000, throttle);
    float load = (phys_engine_torque(bike) - p.low_torque) / (p.high_torque - p.low_torque);
    ASSERT_NEAR(load, 0.3f, 0.01f);
    run(1.0f, 4, 0);
    EXPECT_FLOAT_EQ(voice->oscillators[0].gain, 0);
    EXPECT_FLOAT_EQ(voice->oscillators[2].gain, 0);
    EXPECT_NEAR(voice->oscillators[1].gain, 1 - load, 1e-4);
    EXPECT_NEAR(voice->oscillators[3].gain, load, 1e-4);

    // Low rpm is lifted to the minimum; 1000 rpm fires at 8.33 Hz.
    engine(100, 1);
    run(1.0f, 40, 0);
    EXPECT_NEAR(voice->frequency, 1000 * 0.5f / 60, 1e-3);
}

TEST_F(SndEngineSynth, DopplerFollowsTheCameraAndTheBike)
{
    snd_engine_load(voice, nullptr, nullptr);
    engine(5000, 1);
    double still = run(1.0f, 128).pitch();
    struct Case {
        const char *what;
        float camera_vz, bike_vz;  // along z; the camera is at +z
        double ratio;
    } cases[] = {
        {"camera approaching at half the speed of sound", -C / 2, 0, 1.5},
        {"camera leaving", C / 4, 0, 0.75},
        {"bike approaching at half the speed of sound", 0, C / 2, 2.0},
        {"bike leaving", 0, -C / 2, 1.0 / 1.5},
    };
    dBodyID frame = phys_bike_get_frame_body(bike);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        view_camera.velocity[2] = c.camera_vz;
        dBodySetLinearVel(frame, 0, 0, c.bike_vz);
        double shifted = run(1.0f, 128).pitch();
        EXPECT_NEAR(shifted / still, c.ratio, 0.12 * c.ratio);
    }
}

TEST_F(SndEngineSynth, DistanceAttenuatesAndPanFollowsTheSide)
{
    snd_engine_load(voice, nullptr, nullptr);
    engine(5000, 1);
    camera_at(0, 0, 0.5f);
    Heard near = run(1.0f, 128);
    camera_at(0, 0, 49);
    Heard far = run(1.0f, 128);
    double ratio = Heard::energy(far.left) / Heard::energy(near.left);
    EXPECT_GT(ratio, 0.3);  // half the volume, in the mixer's 32 levels
    EXPECT_LT(ratio, 0.65);
    // The same on both sides straight ahead.
    EXPECT_NEAR(Heard::energy(near.right), Heard::energy(near.left), 0.1 * Heard::energy(near.left));

    // The camera's right axis is +x: a camera to the bike's left hears it
    // on the right.
    camera_at(-20, 0, 0);
    Heard right = run(1.0f, 128);
    EXPECT_GT(Heard::energy(right.right), 4 * Heard::energy(right.left) + 1);
    camera_at(20, 0, 0);
    Heard left = run(1.0f, 128);
    EXPECT_GT(Heard::energy(left.left), 4 * Heard::energy(left.right) + 1);
    // Turned half round, the sides swap.
    view_camera.rotation[0] = view_camera.rotation[8] = -1;
    Heard turned = run(1.0f, 128);
    EXPECT_GT(Heard::energy(turned.right), 4 * Heard::energy(turned.left) + 1);
}

TEST_F(SndEngineSynth, HostileDescriptionsSynthesiseWithoutHarm)
{
    FsFolders folders("snd_synth_hostile");
    const char *texts[] = {
        "minrpm nan\nbias nan inf -inf\n",
        "scale 1e30 -1e30 0\nminrpm -1e30\n",
        "lowtorque 5\nhightorque 5\n",
        "pipe 1e30 1e30 1e30\nbias 1e38\n",
        "pipe -1e30 5 -1e30 0 15\nscale -1\n",
    };
    int i = 0;
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        std::string name = "hostile" + std::to_string(i++);
        FsFolders::put(folders.data + name + ".braap", text);
        snd_engine_load(voice, nullptr, ("@" + name + ".png").c_str());
        for (float rpm : {0.0f, 8000.0f, 1e9f, NAN}) {
            engine(rpm, 0.5f);
            Heard h = run(1.0f, 16, 0);
            ASSERT_EQ(h.left.size(), 16u * FRAGMENT);
            EXPECT_GE(voice->frequency, 5.0f);
            EXPECT_LE(voice->frequency, 44100.0f);
            for (const EngineOscillator &o : voice->oscillators)
                EXPECT_GE(o.position, 0);
        }
    }
    // A camera on the bike, and a camera with no numbers at all.
    camera_at(0, 0, 0);
    EXPECT_FALSE(run(1.0f, 4, 0).left.empty());
    view_camera.position[0] = NAN;
    view_camera.velocity[2] = INFINITY;
    EXPECT_FALSE(run(1.0f, 4, 0).left.empty());
}

TEST_F(SndEngineSynth, FreedVoicesGoQuietAndOthersAreSkipped)
{
    snd_engine_load(voice, bike, nullptr);
    engine(7000, 1);
    EXPECT_FALSE(run(1.0f, 16).silent());
    // Loading again replaces the stream instead of leaving the old one on
    // (the old one would otherwise go on playing in the mixer).
    snd_engine_load(voice, bike, nullptr);
    EXPECT_NE(voice->sound, nullptr);
    snd_engine_free(voice);
    EXPECT_EQ(voice->sound, nullptr);
    snd_engine_free(voice);  // twice is harmless
    EXPECT_TRUE(run(1.0f, 16, 4).silent());

    // Empty slots, slots out of range and voices without sound do nothing.
    snd_engine_synth(5, nullptr, 1.0f);
    snd_engine_synth(-1, bike, 1.0f);
    snd_engine_synth(160, bike, 1.0f);
    snd_engine_synth_voice(voice, bike, 1.0f);

    // Without a sound device no sound is made and nothing is synthesised.
    QwilAudio *device = sound_device;
    util_set_sound_device(nullptr);
    snd_engine_load(voice, bike, nullptr);
    EXPECT_EQ(voice->sound, nullptr);
    int before = voice->write_position;
    snd_engine_synth(3, bike, 1.0f);
    EXPECT_EQ(voice->write_position, before);
    util_set_sound_device(device);

    // A full field of voices, all freed by whoever frees the bikes.
    for (EngineVoice &v : engine_voices)
        snd_engine_load(&v, bike, nullptr);
    for (EngineVoice &v : engine_voices)
        EXPECT_NE(v.sound, nullptr);
    for (EngineVoice &v : engine_voices)
        snd_engine_free(&v);
    EXPECT_TRUE(run(1.0f, 8, 4).silent());
}

}  // namespace
