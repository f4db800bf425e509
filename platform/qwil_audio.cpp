// Sound interface: chooses the driver and forwards every operation to the
// current driver's table.

#include "platform/qwil_audio.h"

#include "platform/qwil_audio_internal.h"
#include "platform/qwil_base.h"

namespace {

// Routes the public sound calls to the function table of one current driver. qwil_audio_open walks
// the bootstrap list and keeps the first driver that opens, while the readback driver has its own
// way in; both record the choice in two shared variables. Every later call goes through that table
// and returns 0 or null, or does nothing, while no driver is open. qwil_audio_close resets the
// choice, so another driver can be opened.
struct QwilAudioBootstrap {
    const char *name;   // also the platform option that allows it
    const QwilAudioDriver *driver;
};

// The drivers qwil_audio_open tries, first to last.
constexpr QwilAudioBootstrap audio_bootstrap[] = {
    {"dsnd", &qwil_dsnd_driver},
    {"waveout", &qwil_waveout_driver},
};

// The open driver's table and name; null while no driver is open.
const QwilAudioDriver *qwil_current_audio_driver;
// Keeps its old value after qwil_audio_close, so it means something only while the driver pointer
// is set; qwil_audio_driver_name tests that pointer first.
const char *current_name;

}  // namespace

QwilAudio *qwil_audio_open(QwilWindow *window)
{
    if (qwil_current_audio_driver)
        return nullptr;
    for (const QwilAudioBootstrap &b : audio_bootstrap) {
        if (!qwil_option_bool(b.name, 1))
            continue;
        // The shared variables change only after a successful open, so a failure just moves on to
        // the next entry: with "dsnd" switched off or failing, "waveout" is tried.
        QwilAudio *audio = b.driver->open(window);
        if (audio) {
            qwil_current_audio_driver = b.driver;
            current_name = b.name;
            return audio;
        }
    }
    return nullptr;
}

const char *qwil_audio_driver_name(void)
{
    return qwil_current_audio_driver ? current_name : nullptr;
}

QwilAudio *qwil_audio_open_readback(QwilWindow *window, int rate, int samples_per_fragment)
{
    // Uses the readback table directly, so no platform option is consulted here.
    QwilAudio *audio = qwil_readback_driver.open_readback(window, rate, samples_per_fragment);
    if (audio) {
        qwil_current_audio_driver = &qwil_readback_driver;
        current_name = "readback";
    }
    return audio;
}

int qwil_audio_close(QwilAudio *audio)
{
    if (!qwil_current_audio_driver)
        return 0;
    // The driver closes while it is still current. Afterwards qwil_sound_free no longer reaches
    // its sound_free, so sounds have to be freed before this call.
    qwil_current_audio_driver->close(audio);
    qwil_current_audio_driver = nullptr;
    return 1;
}

int qwil_audio_update(QwilAudio *audio)
{
    return qwil_current_audio_driver ? qwil_current_audio_driver->update(audio) : 0;
}

unsigned char *qwil_audio_render(QwilAudio *audio)
{
    return qwil_current_audio_driver ? qwil_current_audio_driver->render(audio) : nullptr;
}

QwilSound *qwil_sound_create(QwilAudio *audio, int bytes, const void *samples, int rate)
{
    if (!qwil_current_audio_driver)
        return nullptr;
    return qwil_current_audio_driver->sound_create(audio, bytes, samples, rate);
}

// The per-sound operations need an open driver and a sound.
static const QwilAudioDriver *driver_for(QwilSound *sound)
{
    // Nothing here records which driver made a sound, so a sound must be used only while its own
    // driver is current.
    return sound ? qwil_current_audio_driver : nullptr;
}

QwilSound *qwil_sound_clone(QwilSound *sound)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->sound_clone(sound) : nullptr;
}

void qwil_sound_free(QwilSound *sound)
{
    if (const QwilAudioDriver *d = driver_for(sound))
        d->sound_free(sound);
}

int qwil_sound_play(QwilSound *sound)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->play(sound) : 0;
}

int qwil_sound_stop(QwilSound *sound)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->stop(sound) : 0;
}

int qwil_sound_set_rate(QwilSound *sound, int rate)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->set_rate(sound, rate) : 0;
}

int qwil_sound_set_volume(QwilSound *sound, int volume)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->set_volume(sound, volume) : 0;
}

int qwil_sound_set_pan(QwilSound *sound, int pan)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->set_pan(sound, pan) : 0;
}

int qwil_sound_set_loop(QwilSound *sound, int flag)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->set_loop(sound, flag) : 0;
}

int qwil_sound_get_position(QwilSound *sound)
{
    // A result of 0 can also mean a null sound or no open driver, not just the start of the sound.
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->get_position(sound) : 0;
}

int qwil_sound_write(QwilSound *sound, int bytes, const void *data, int offset)
{
    const QwilAudioDriver *d = driver_for(sound);
    return d ? d->write(sound, bytes, data, offset) : 0;
}
