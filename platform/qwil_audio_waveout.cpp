// WaveOut driver: the software mixer on an audio thread of its own that
// mixes a ring of 64 fragments, each under the mixer lock, and queues them
// to the output device, never more than the mix-ahead at a time.

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/qwil_audio_internal.h"
#include "platform/qwil_base.h"
#include "platform/qwil_mixer.h"

// Plays sounds by mixing them in software on a separate thread, which feeds the output device at
// its own pace. Opening settles the format from the options and the device, allocates the buffers,
// creates the lock and starts the thread last, since the thread reads all of them. The thread
// mixes a fragment, queues it, then waits until the device has worked off enough of the earlier
// ones. Sound operations run on their callers' threads and take the same lock as the mixing step.
// Closing stops and joins the thread before it releases what the thread used.
enum { FRAGMENTS = 64 };
// A fragment is rate / FRAGMENTS samples, so these bounds give 125 to 3000 samples.
enum { MIN_RATE = 8000, MAX_RATE = 192000 };  // "sound-rate" in Hz
// Bits of QwilWaveOut::flags. The closer sets WAVE_STOP and the thread clears it on its way out.
enum { WAVE_ERROR = 0x1, WAVE_STOP = 0x2 };

// One fragment of the ring as queued to the device.
struct QwilWaveHeader {
    unsigned char *data;
    int length;
    // Bytes queued to the device up to the end of this fragment; the
    // fragment is done once the device has taken that many.
    unsigned long long end;
};

// The driver's single state, which is also its QwilAudio handle.
struct QwilWaveOut {
    unsigned device;  // 0 when closed
    int fragments_written;
    int mixahead;     // fragments, 1..32
    // Atomic because the closing thread and the audio thread both change it.
    std::atomic<unsigned> flags;
    unsigned char *fragment_area;
    QwilWaveHeader headers[FRAGMENTS];
    unsigned long long bytes_queued;
    int thread_running;
    pthread_t thread;
    // Held around mixing and around each sound operation. Null while closed.
    QwilMutex *lock;
    // left owns the block that right points into; output moves along the ring.
    QwilMixer mixer;
    int device_started;
};

static QwilWaveOut waveout;
static const QwilWaveDevice *wave_device = &qwil_sdl_wave_device;

void qwil_set_wave_device(const QwilWaveDevice *device)
{
    wave_device = device ? device : &qwil_sdl_wave_device;
}

static void qwil_mixer_lock(void)
{
    // Without a lock, before an open or after a close, no audio thread is running and the call
    // goes ahead unguarded.
    if (waveout.lock)
        qwil_mutex_lock(waveout.lock);
}

static void qwil_mixer_unlock(void)
{
    if (waveout.lock)
        qwil_mutex_unlock(waveout.lock);
}

static int header_done(const QwilWaveHeader *header)
{
    // Taken is what was queued less what still waits. With 5504 bytes queued and 4816 waiting, 688
    // are taken, so a header whose end is 688 is done.
    unsigned long long taken = waveout.bytes_queued - wave_device->queued(waveout.device);
    return taken >= header->end;
}

static void *qwil_waveout_thread(void *)
{
    qwil_log("Audio thread begin\n");
    int fragment_bytes = waveout.mixer.samples_per_fragment * (waveout.mixer.stereo ? 2 : 1);
    for (int i = 0; i < FRAGMENTS; i++) {
        // At 22050 Hz stereo a fragment is 344 * 2 = 688 bytes, so fragment 3 starts at byte 2064.
        waveout.headers[i].data = waveout.fragment_area + (size_t)i * fragment_bytes;
        waveout.headers[i].length = fragment_bytes;
        waveout.headers[i].end = 0;
    }
    waveout.bytes_queued = 0;

    int a = 0;
    while (!(waveout.flags & WAVE_STOP)) {
        QwilWaveHeader *header = &waveout.headers[a];
        waveout.fragments_written++;
        waveout.mixer.output = header->data;
        // The lock covers the mixing alone, so sound calls are not held up while the thread waits
        // on the device.
        qwil_mixer_lock();
        qwil_mix_fragment(&waveout.mixer);
        qwil_mixer_unlock();
        if (wave_device->queue(waveout.device, header->data, header->length)) {
            waveout.bytes_queued += header->length;
        } else {
            qwil_log("Audio thread: Write error\n");
            waveout.flags |= WAVE_ERROR;
        }
        // After a failed queue call bytes_queued has not moved, so this fragment counts as done as
        // soon as those before it are, and the thread cannot get stuck on it.
        header->end = waveout.bytes_queued;
        a = (a + 1) % FRAGMENTS;

        // With mixahead 8 and eight fragments queued, a is 8 and slot 0 is tested; once it is done
        // there is room for one more. Adding FRAGMENTS keeps the index from going negative: a = 3
        // gives slot 59.
        if (waveout.fragments_written >= waveout.mixahead) {
            const QwilWaveHeader *oldest =
                &waveout.headers[(a - waveout.mixahead + FRAGMENTS) % FRAGMENTS];
            if (!header_done(oldest)) {
                qwil_sleep(0, 15000);
                int countdown = 1000;
                // WAVE_STOP is tested here too, so a close need not wait for a stalled device.
                while (!header_done(oldest) && !(waveout.flags & WAVE_STOP)) {
                    qwil_sleep(0, 15000);
                    countdown -= 15;
                    // The count drops by 15 from 1000 and turns negative on the 67th pass, after
                    // about a second. The reset empties the device's backlog, which lets
                    // header_done succeed and the thread go on.
                    if (countdown < 0) {
                        wave_device->reset(waveout.device);
                        qwil_log("Audio thread: Timeout on fragment %d\n",
                                 waveout.fragments_written);
                        countdown = 1000;
                    }
                }
            }
        }
    }

    qwil_log("Audio thread end\n");
    // Answers the closer, which waits for this bit to clear before it joins the thread.
    waveout.flags &= ~WAVE_STOP;
    return nullptr;
}

static void qwil_waveout_close(QwilAudio *audio)
{
    if (!waveout.device) {
        qwil_log("Can't close audio, not open\n");
        return;
    }
    qwil_log("Closing audio\n");
    if (waveout.thread_running) {
        waveout.flags |= WAVE_STOP;
        while (waveout.flags & WAVE_STOP)
            qwil_sleep(0, 0);
        pthread_join(waveout.thread, nullptr);
        waveout.thread_running = 0;
    }
    // The audio thread is gone by now and can no longer use the lock or the buffers released
    // below. After a failed open some of them are still null.
    qwil_mutex_destroy(waveout.lock);
    waveout.lock = nullptr;
    wave_device->reset(waveout.device);
    free(waveout.fragment_area);
    waveout.fragment_area = nullptr;
    wave_device->close(waveout.device);
    // Frees both accumulators, as right lies in the same block.
    free(waveout.mixer.left);
    waveout.mixer = QwilMixer{};
    waveout.device = 0;
    if (waveout.device_started) {
        wave_device->stop();
        waveout.device_started = 0;
    }
}

// Undoes an open that failed part way. It relies on qwil_waveout_close, which turns back while
// device is 0, so it serves only failures after the device was opened.
static QwilAudio *open_failed(const char *message)
{
    qwil_log("%s", message);
    qwil_waveout_close(nullptr);
    return nullptr;
}

static QwilAudio *qwil_waveout_open(QwilWindow *window)
{
    qwil_log("Opening waveOut audio...\n");
    if (waveout.device) {
        qwil_log("Audio already open\n");
        return nullptr;
    }
    waveout.device = 0;
    waveout.fragments_written = 0;
    waveout.mixahead = 0;
    waveout.flags = 0;
    waveout.fragment_area = nullptr;
    memset(waveout.headers, 0, sizeof waveout.headers);
    waveout.bytes_queued = 0;
    waveout.thread_running = 0;
    waveout.lock = nullptr;
    waveout.mixer = QwilMixer{};
    waveout.device_started = 0;

    char name[256] = "";
    int channels = 0;
    if (!wave_device->start(name, sizeof name, &channels)) {
        qwil_log("No audio device\n");
        return nullptr;
    }
    waveout.device_started = 1;
    qwil_log("Found a %s\n", name);

    int rate = qwil_option_int("sound-rate", 22050);
    if (rate < MIN_RATE || rate > MAX_RATE) {
        // Far below, a fragment holds a sample or two and the thread only
        // spins; far above, no device plays it.
        qwil_log("unrecognized setting for %s\n", "sound-rate");
        rate = 22050;
    }
    waveout.mixer.voice_limit = qwil_option_int("sound-channels", 16);
    waveout.mixer.output_rate = rate;
    // Rounded down: 22050 / 64 gives 344 samples, about 15.6 ms.
    waveout.mixer.samples_per_fragment = rate / FRAGMENTS;
    waveout.mixer.bits16 = 0;
    // Milliseconds to fragments: 125 * 64 / 1000 = 8. The product is taken in long long so that a
    // huge option value cannot overflow before the clamp.
    long long mixahead = (long long)qwil_option_int("sound-mixahead", 125) * FRAGMENTS / 1000;
    waveout.mixahead = mixahead < 1 ? 1 : mixahead > 32 ? 32 : (int)mixahead;
    // An unknown channel count, reported as 0, is taken as stereo.
    waveout.mixer.stereo = channels != 1;
    int output_channels = waveout.mixer.stereo ? 2 : 1;

    qwil_log("Waveout rate: %d\n", rate);
    qwil_log("Waveout channels: %d\n", waveout.mixer.voice_limit);
    qwil_log("Waveout mixahead: %d\n", waveout.mixahead * 1000 / FRAGMENTS);

    waveout.device = wave_device->open(rate, output_channels, waveout.mixer.samples_per_fragment);
    if (!waveout.device) {
        qwil_log("Can't open waveOut\n");
        // Stopped directly, because qwil_waveout_close would turn back with device still 0.
        wave_device->stop();
        waveout.device_started = 0;
        return nullptr;
    }

    size_t samples = (size_t)waveout.mixer.samples_per_fragment;
    waveout.fragment_area = (unsigned char *)malloc(FRAGMENTS * samples * output_channels);
    if (!waveout.fragment_area)
        return open_failed("GlobalAlloc() failed\n");
    int32_t *accumulators = (int32_t *)malloc(sizeof(int32_t) * samples * output_channels);
    if (!accumulators)
        return open_failed("malloc() failed\n");
    waveout.mixer.left = accumulators;
    waveout.mixer.right = waveout.mixer.stereo ? accumulators + samples : nullptr;
    waveout.lock = qwil_mutex_create();
    if (!waveout.lock)
        return open_failed("Can't create mutex\n");
    // The thread may run at once, so the format, device, buffers and lock must all be in place by
    // here.
    if (pthread_create(&waveout.thread, nullptr, qwil_waveout_thread, nullptr) != 0)
        return open_failed("Can't create thread\n");
    waveout.thread_running = 1;

    qwil_log("Audio opened!\n");
    return reinterpret_cast<QwilAudio *>(&waveout);
}

static QwilAudio *qwil_waveout_open_readback(QwilWindow *window, int rate, int fragment)
{
    return nullptr;
}

static int qwil_waveout_update(QwilAudio *audio)
{
    // The audio thread refills the device by itself, so there is no periodic work to do.
    return 1;
}

static unsigned char *qwil_waveout_render(QwilAudio *audio)
{
    return nullptr;
}

// ---------------------------------------------------------------- sounds

static QwilVoice *voice_of(QwilSound *sound)
{
    return reinterpret_cast<QwilVoice *>(sound);
}

static QwilSound *sound_of(QwilVoice *voice)
{
    return reinterpret_cast<QwilSound *>(voice);
}

static QwilSound *qwil_waveout_sound_create(QwilAudio *audio, int bytes, const void *samples,
                                            int rate)
{
    qwil_mixer_lock();
    QwilVoice *voice = qwil_mix_sound_create(&waveout.mixer, bytes, samples, rate);
    qwil_mixer_unlock();
    return sound_of(voice);
}

static QwilSound *qwil_waveout_sound_clone(QwilSound *sound)
{
    qwil_mixer_lock();
    QwilVoice *voice = qwil_mix_sound_clone(voice_of(sound));
    qwil_mixer_unlock();
    return sound_of(voice);
}

static void qwil_waveout_sound_free(QwilSound *sound)
{
    qwil_mixer_lock();
    qwil_mix_sound_free(voice_of(sound));
    qwil_mixer_unlock();
}

// Runs one mixer operation on a voice under the lock.
template <typename Op>
static int locked(Op op)
{
    qwil_mixer_lock();
    int result = op();
    qwil_mixer_unlock();
    return result;
}

static int qwil_waveout_sound_play(QwilSound *sound)
{
    // The lambda has finished before locked returns, so it can capture the arguments by reference.
    return locked([&] { return qwil_mix_sound_play(voice_of(sound)); });
}

static int qwil_waveout_sound_stop(QwilSound *sound)
{
    return locked([&] { return qwil_mix_sound_stop(voice_of(sound)); });
}

static int qwil_waveout_sound_set_rate(QwilSound *sound, int rate)
{
    return locked([&] { return qwil_mix_set_rate(voice_of(sound), rate); });
}

static int qwil_waveout_sound_set_volume(QwilSound *sound, int volume)
{
    return locked([&] { return qwil_mix_set_volume(voice_of(sound), volume); });
}

static int qwil_waveout_sound_set_pan(QwilSound *sound, int pan)
{
    return locked([&] { return qwil_mix_set_pan(voice_of(sound), pan); });
}

static int qwil_waveout_sound_set_loop(QwilSound *sound, int flag)
{
    return locked([&] { return qwil_mix_set_loop(voice_of(sound), flag); });
}

static int qwil_waveout_sound_get_position(QwilSound *sound)
{
    return locked([&] { return qwil_mix_sound_get_position(voice_of(sound)); });
}

static int qwil_waveout_sound_write(QwilSound *sound, int bytes, const void *data, int offset)
{
    return locked([&] { return qwil_mix_sound_write(voice_of(sound), bytes, data, offset); });
}

const QwilAudioDriver qwil_waveout_driver = {
    qwil_waveout_open,
    qwil_waveout_open_readback,
    qwil_waveout_close,
    qwil_waveout_update,
    qwil_waveout_render,
    qwil_waveout_sound_create,
    qwil_waveout_sound_clone,
    qwil_waveout_sound_free,
    qwil_waveout_sound_play,
    qwil_waveout_sound_stop,
    qwil_waveout_sound_set_rate,
    qwil_waveout_sound_set_volume,
    qwil_waveout_sound_set_pan,
    qwil_waveout_sound_set_loop,
    qwil_waveout_sound_get_position,
    qwil_waveout_sound_write,
};
