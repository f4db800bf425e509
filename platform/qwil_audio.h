// Sound interface: the open driver's handle and its operations.
//
// Sounds are 8-bit unsigned mono samples (128 is silence). Volumes run
// 0..0x7fff (linear), pans -0x7fff (left) .. 0x7fff (right), rates are in
// samples of the sound per second, positions and offsets in bytes. The
// per-sound operations return 1 on success and 0 on failure.
#pragma once

struct QwilAudio;
struct QwilSound;
struct QwilWindow;

// The 16 operations of one driver, in slot order.
struct QwilAudioDriver {
    QwilAudio *(*open)(QwilWindow *window);                                        // 0
    QwilAudio *(*open_readback)(QwilWindow *window, int rate, int fragment);       // 1
    void (*close)(QwilAudio *audio);                                               // 2
    int (*update)(QwilAudio *audio);                                               // 3
    unsigned char *(*render)(QwilAudio *audio);                                    // 4
    QwilSound *(*sound_create)(QwilAudio *audio, int bytes, const void *samples,   // 5
                               int rate);
    QwilSound *(*sound_clone)(QwilSound *sound);                                   // 6
    void (*sound_free)(QwilSound *sound);                                          // 7
    int (*play)(QwilSound *sound);                                                 // 8
    int (*stop)(QwilSound *sound);                                                 // 9
    int (*set_rate)(QwilSound *sound, int rate);                                   // 10
    int (*set_volume)(QwilSound *sound, int volume);                               // 11
    int (*set_pan)(QwilSound *sound, int pan);                                     // 12
    int (*set_loop)(QwilSound *sound, int flag);                                   // 13
    int (*get_position)(QwilSound *sound);                                         // 14
    int (*write)(QwilSound *sound, int bytes, const void *data, int offset);       // 15
};

// The drivers qwil_audio_open tries, in order, each under the platform
// option of its name (default yes): "dsnd" (DirectSound), then "waveout".
// Null when a driver is already open or none could be opened.
QwilAudio *qwil_audio_open(QwilWindow *window);
// The open driver's name ("dsnd", "waveout" or "readback"), or null while
// no driver is open.
const char *qwil_audio_driver_name(void);
// A driver without a device that mixes one fragment of the given number of
// stereo frames at each qwil_audio_render.
QwilAudio *qwil_audio_open_readback(QwilWindow *window, int rate, int samples_per_fragment);
// Closes the open driver: 1, or 0 when none was open.
int qwil_audio_close(QwilAudio *audio);
int qwil_audio_update(QwilAudio *audio);
// The readback driver's fragment (left, right, left, ... unsigned 8-bit),
// valid until the next call; null from the other drivers.
unsigned char *qwil_audio_render(QwilAudio *audio);

// rate 0: the sound plays at the rate that qwil_sound_set_rate gives it.
QwilSound *qwil_sound_create(QwilAudio *audio, int bytes, const void *samples, int rate);
QwilSound *qwil_sound_clone(QwilSound *sound);
void qwil_sound_free(QwilSound *sound);
int qwil_sound_play(QwilSound *sound);
int qwil_sound_stop(QwilSound *sound);
int qwil_sound_set_rate(QwilSound *sound, int rate);
int qwil_sound_set_volume(QwilSound *sound, int volume);
int qwil_sound_set_pan(QwilSound *sound, int pan);
int qwil_sound_set_loop(QwilSound *sound, int flag);
int qwil_sound_get_position(QwilSound *sound);
int qwil_sound_write(QwilSound *sound, int bytes, const void *data, int offset);
