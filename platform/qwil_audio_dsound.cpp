// DirectSound driver slot. This system has no DirectSound library, so the
// open fails as it does where the library cannot be loaded, and
// qwil_audio_open goes on to the waveOut driver. The other operations are
// never reached; they fail.

#include "platform/qwil_audio_internal.h"

static QwilAudio *qwil_dsnd_open(QwilWindow *window)
{
    return nullptr;
}

static QwilAudio *qwil_dsnd_open_readback(QwilWindow *window, int rate, int fragment)
{
    return nullptr;
}

static void qwil_dsnd_close(QwilAudio *audio)
{
}

static int qwil_dsnd_update(QwilAudio *audio)
{
    return 1;
}

static unsigned char *qwil_dsnd_render(QwilAudio *audio)
{
    return nullptr;
}

static QwilSound *qwil_dsnd_sound_create(QwilAudio *audio, int bytes, const void *samples, int rate)
{
    return nullptr;
}

static QwilSound *qwil_dsnd_sound_clone(QwilSound *sound)
{
    return nullptr;
}

static void qwil_dsnd_sound_free(QwilSound *sound)
{
}

static int qwil_dsnd_sound_play(QwilSound *sound)
{
    return 0;
}

static int qwil_dsnd_sound_stop(QwilSound *sound)
{
    return 0;
}

static int qwil_dsnd_sound_set_rate(QwilSound *sound, int rate)
{
    return 0;
}

static int qwil_dsnd_sound_set_volume(QwilSound *sound, int volume)
{
    return 0;
}

static int qwil_dsnd_sound_set_pan(QwilSound *sound, int pan)
{
    return 0;
}

static int qwil_dsnd_sound_set_loop(QwilSound *sound, int flag)
{
    return 0;
}

static int qwil_dsnd_sound_get_position(QwilSound *sound)
{
    return 0;
}

static int qwil_dsnd_sound_write(QwilSound *sound, int bytes, const void *data, int offset)
{
    return 0;
}

const QwilAudioDriver qwil_dsnd_driver = {
    qwil_dsnd_open,
    qwil_dsnd_open_readback,
    qwil_dsnd_close,
    qwil_dsnd_update,
    qwil_dsnd_render,
    qwil_dsnd_sound_create,
    qwil_dsnd_sound_clone,
    qwil_dsnd_sound_free,
    qwil_dsnd_sound_play,
    qwil_dsnd_sound_stop,
    qwil_dsnd_sound_set_rate,
    qwil_dsnd_sound_set_volume,
    qwil_dsnd_sound_set_pan,
    qwil_dsnd_sound_set_loop,
    qwil_dsnd_sound_get_position,
    qwil_dsnd_sound_write,
};
