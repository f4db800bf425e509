// Inside the sound interface: the three driver tables and the output
// device under the waveOut driver.
#pragma once

#include "platform/qwil_audio.h"

extern const QwilAudioDriver qwil_dsnd_driver;
extern const QwilAudioDriver qwil_waveout_driver;
extern const QwilAudioDriver qwil_readback_driver;

// The sound output the waveOut driver queues its fragments to: 8-bit
// unsigned samples, played in the order queued. The SDL source is the one
// in use; tests may put a fake in its place.
struct QwilWaveDevice {
    // Starts the system's sound output and describes its default device
    // (channels 0 when it does not say). 0 when there is no device.
    int (*start)(char *name, int name_size, int *channels);
    void (*stop)(void);
    // An open device for that format, or 0.
    unsigned (*open)(int rate, int channels, int samples_per_fragment);
    void (*close)(unsigned device);
    // 1 when the bytes were queued.
    int (*queue)(unsigned device, const void *data, int bytes);
    // Bytes queued and not yet taken by the device.
    unsigned (*queued)(unsigned device);
    // Drops everything queued.
    void (*reset)(unsigned device);
};

extern const QwilWaveDevice qwil_sdl_wave_device;

// Inside the DirectSound driver, for tests: the library object of an open
// driver, the library buffer and the kept copy of one of its sounds, and
// the volume conversion with its table (built by the first conversion).
struct QwilDsObject;
struct QwilDsSoundBuffer;
QwilDsObject *qwil_dsnd_object(QwilAudio *audio);
QwilDsSoundBuffer *qwil_dsnd_buffer(QwilSound *sound);
const unsigned char *qwil_dsnd_kept_samples(QwilSound *sound, int *length);
int qwil_dsnd_volume_db(int volume);
extern short qwil_dsnd_db_table[1025];
// Null restores the SDL device. Only while the waveOut driver is closed.
void qwil_set_wave_device(const QwilWaveDevice *device);
