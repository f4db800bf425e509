// Readback driver: no device; the mixer mixes one fragment whenever the
// program asks and hands the samples back. Main thread only, no lock.

#include <stdlib.h>

#include "platform/qwil_audio_internal.h"
#include "platform/qwil_base.h"
#include "platform/qwil_mixer.h"

// The driver's state, which is also its QwilAudio handle. Its three
// buffers are one allocation: left accumulator, right accumulator, then
// two output bytes a frame.
static QwilMixer readback_mixer;
// Doubles as the open flag: rendering and creating a sound are refused while it is null. It points
// at the start of the single block, so one free releases all three mixer buffers.
static void *readback_memory;

static QwilAudio *qwil_readback_open_output(QwilWindow *window)
{
    // There is no device to play on here; qwil_readback_open is the way in.
    return nullptr;
}

static void qwil_readback_close(QwilAudio *audio)
{
    // Works when nothing is open, since free accepts null, which lets qwil_readback_open call it
    // each time. The mixer is reset along with the memory because its buffer pointers lead into
    // that block.
    free(readback_memory);
    readback_memory = nullptr;
    readback_mixer = QwilMixer{};
}

static QwilAudio *qwil_readback_open(QwilWindow *window, int rate, int samples_per_fragment)
{
    qwil_log("Opening readback audio...\n");
    // A second open replaces the first one's buffers instead of losing them.
    qwil_readback_close(nullptr);
    // The upper bound keeps ten bytes a frame, at most 167772160, within size_t even where that is
    // 32 bits wide.
    if (rate <= 0 || samples_per_fragment <= 0 || samples_per_fragment > (1 << 24)) {
        qwil_log("Bad readback format: %d Hz, %d samples\n", rate, samples_per_fragment);
        return nullptr;
    }
    size_t frames = (size_t)samples_per_fragment;
    // With 735 frames the block is 7350 bytes: left at 0, right at 2940, output at 5880. The
    // 32-bit accumulators come first, so they stay aligned for any frame count.
    unsigned char *memory = (unsigned char *)malloc(10 * frames);
    if (!memory) {
        qwil_log("Malloc failed\n");
        return nullptr;
    }
    readback_memory = memory;
    readback_mixer.left = (int32_t *)memory;
    readback_mixer.right = (int32_t *)(memory + 4 * frames);
    readback_mixer.output = memory + 8 * frames;
    readback_mixer.bits16 = 0;
    readback_mixer.stereo = 1;
    readback_mixer.output_rate = rate;
    readback_mixer.samples_per_fragment = samples_per_fragment;
    readback_mixer.voice_limit = qwil_option_int("sound-channels", 16);
    qwil_log("Audio opened!\n");
    return reinterpret_cast<QwilAudio *>(&readback_mixer);
}

static int qwil_readback_update(QwilAudio *audio)
{
    return 1;
}

// Returns the mixer's own buffer, two bytes a frame, or null when closed. The next call overwrites
// it and a close or reopen frees it, so a caller that needs the samples longer must copy them.
static unsigned char *qwil_readback_render(QwilAudio *audio)
{
    if (!readback_memory)
        return nullptr;
    qwil_mix_fragment(&readback_mixer);
    return readback_mixer.output;
}

// A sound handle is the mixer's voice under another type, so this and sound_of only relabel the
// pointer, and null stays null.
static QwilVoice *voice_of(QwilSound *sound)
{
    return reinterpret_cast<QwilVoice *>(sound);
}

static QwilSound *sound_of(QwilVoice *voice)
{
    return reinterpret_cast<QwilSound *>(voice);
}

static QwilSound *qwil_readback_sound_create(QwilAudio *audio, int bytes, const void *samples,
                                             int rate)
{
    if (!readback_memory)
        return nullptr;
    return sound_of(qwil_mix_sound_create(&readback_mixer, bytes, samples, rate));
}

static QwilSound *qwil_readback_sound_clone(QwilSound *sound)
{
    return sound_of(qwil_mix_sound_clone(voice_of(sound)));
}

static void qwil_readback_sound_free(QwilSound *sound)
{
    qwil_mix_sound_free(voice_of(sound));
}

static int qwil_readback_sound_play(QwilSound *sound)
{
    return qwil_mix_sound_play(voice_of(sound));
}

static int qwil_readback_sound_stop(QwilSound *sound)
{
    return qwil_mix_sound_stop(voice_of(sound));
}

static int qwil_readback_sound_set_rate(QwilSound *sound, int rate)
{
    return qwil_mix_set_rate(voice_of(sound), rate);
}

static int qwil_readback_sound_set_volume(QwilSound *sound, int volume)
{
    return qwil_mix_set_volume(voice_of(sound), volume);
}

static int qwil_readback_sound_set_pan(QwilSound *sound, int pan)
{
    return qwil_mix_set_pan(voice_of(sound), pan);
}

static int qwil_readback_sound_set_loop(QwilSound *sound, int flag)
{
    return qwil_mix_set_loop(voice_of(sound), flag);
}

static int qwil_readback_sound_get_position(QwilSound *sound)
{
    return qwil_mix_sound_get_position(voice_of(sound));
}

static int qwil_readback_sound_write(QwilSound *sound, int bytes, const void *data, int offset)
{
    return qwil_mix_sound_write(voice_of(sound), bytes, data, offset);
}

// Entries are matched to QwilAudioDriver by position, so a new operation goes in at the same place
// here and in the waveOut table.
const QwilAudioDriver qwil_readback_driver = {
    qwil_readback_open_output,
    qwil_readback_open,
    qwil_readback_close,
    qwil_readback_update,
    qwil_readback_render,
    qwil_readback_sound_create,
    qwil_readback_sound_clone,
    qwil_readback_sound_free,
    qwil_readback_sound_play,
    qwil_readback_sound_stop,
    qwil_readback_sound_set_rate,
    qwil_readback_sound_set_volume,
    qwil_readback_sound_set_pan,
    qwil_readback_sound_set_loop,
    qwil_readback_sound_get_position,
    qwil_readback_sound_write,
};
