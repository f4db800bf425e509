// DirectSound driver: every sound is a static secondary buffer of the
// sound library, which mixes, resamples and applies volume and pan itself.
// The library is loaded at run time, so a system without it falls back to
// waveOut. A buffer's memory can be lost, so each sound keeps a copy of
// its samples from which the buffer is filled again.

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/qwil_audio_dslib.h"
#include "platform/qwil_audio_internal.h"
#include "platform/qwil_base.h"
#include "platform/qwil_window.h"

enum { DEFAULT_RATE = 22050 };

// The same record as the software mixer's: the samples follow, with
// three spare bytes.
struct QwilSampleBlock {
    int references;
    int length;
};

static unsigned char *block_samples(QwilSampleBlock *block)
{
    return reinterpret_cast<unsigned char *>(block + 1);
}

// The driver's QwilAudio handle.
struct QwilDsAudio {
    void *library;
    QwilDsObject *object;
};

// One sound, a QwilSound.
struct QwilDsBuffer {
    QwilDsAudio *audio;
    QwilDsSoundBuffer *buffer;
    QwilSampleBlock *kept;
    int volume;  // 0..0x7fff as given
    int pan;     // -0x7fff..0x7fff
    unsigned char flags;
};
enum { DSND_LOOP = 0x1 };

static QwilDsAudio *audio_of(QwilAudio *audio)
{
    return reinterpret_cast<QwilDsAudio *>(audio);
}

static QwilDsBuffer *record_of(QwilSound *sound)
{
    return reinterpret_cast<QwilDsBuffer *>(sound);
}

static QwilSound *sound_of(QwilDsBuffer *record)
{
    return reinterpret_cast<QwilSound *>(record);
}

// ---------------------------------------------------------------- volume

// Hundredths of a decibel of 1/1024 steps of the linear volume.
short qwil_dsnd_db_table[1025];

static void build_db_table(void)
{
    qwil_dsnd_db_table[0] = -10000;
    for (int i = 1; i < 1024; i++)
        qwil_dsnd_db_table[i] = (short)trunc(2000.0 * log10(i / 1024.0));
    qwil_dsnd_db_table[1024] = 0;
}

int qwil_dsnd_volume_db(int volume)
{
    if (qwil_dsnd_db_table[0] != -10000)
        build_db_table();
    if (volume < 0)
        return -10000;
    if (volume > 0x7fff)
        return 0;
    int k = volume / 32, f = volume % 32;
    int low = qwil_dsnd_db_table[k];
    return low + (((qwil_dsnd_db_table[k + 1] - low) * f) >> 5);
}

// Volume and pan as attenuations: at the centre both sides play at half
// amplitude, at a full pan one side plays at full amplitude.
static int qwil_dsnd_apply_volume_pan(QwilDsBuffer *record)
{
    int p = record->pan;
    int pan_db;
    if (p >= 0) {
        pan_db = -qwil_dsnd_volume_db(0x7fff - p);
    } else {
        pan_db = qwil_dsnd_volume_db(p + 0x7fff);
        p = -p;
    }
    // 64-bit: the volume is kept as given, however large.
    long long effective = (long long)record->volume * (p / 2 + 0x4000) / 0x8000;
    int volume = effective > 0x7fff ? 0x8000 : effective < 0 ? -1 : (int)effective;
    int ok = qwil_ds_buffer_set_volume(record->buffer, qwil_dsnd_volume_db(volume)) == QWIL_DS_OK;
    ok &= qwil_ds_buffer_set_pan(record->buffer, pan_db) == QWIL_DS_OK;
    return ok;
}

// ---------------------------------------------------------------- filling

// Copies data into a locked region, the first part then the second.
static void copy_locked(void *part1, int bytes1, void *part2, int bytes2,
                        const unsigned char *data)
{
    memcpy(part1, data, (size_t)bytes1);
    if (part2 && bytes2 > 0)
        memcpy(part2, data + bytes1, (size_t)bytes2);
}

static int fill_from_kept(QwilDsBuffer *record)
{
    void *part1, *part2;
    int bytes1, bytes2;
    QwilDsResult r = qwil_ds_buffer_lock(record->buffer, 0, record->kept->length, &part1,
                                         &bytes1, &part2, &bytes2);
    if (r != QWIL_DS_OK)
        return r == QWIL_DSERR_BUFFERLOST ? -1 : 0;
    copy_locked(part1, bytes1, part2, bytes2, block_samples(record->kept));
    qwil_ds_buffer_unlock(record->buffer, part1, bytes1, part2, bytes2);
    return 1;
}

// Fills the whole buffer from the kept copy. A lost buffer gets its memory
// back first and is then filled.
static int qwil_dsnd_restore_buffer(QwilDsBuffer *record)
{
    int filled = fill_from_kept(record);
    if (filled >= 0)
        return filled;
    if (qwil_ds_buffer_restore(record->buffer) != QWIL_DS_OK)
        return 0;
    return fill_from_kept(record) == 1;
}

// ---------------------------------------------------------------- driver

static void qwil_dsnd_close(QwilAudio *audio)
{
    QwilDsAudio *a = audio_of(audio);
    if (!a)
        return;
    qwil_ds_release(a->object);
    free(a);
}

static QwilAudio *qwil_dsnd_open(QwilWindow *window)
{
    QwilDsAudio *a = (QwilDsAudio *)calloc(1, sizeof *a);
    if (!a)
        return nullptr;
    // The library stays loaded once it was found.
    a->library = qwil_ds_load_library("dsound");
    QwilDsCreateProc create = a->library ? qwil_ds_find_proc(a->library, "DirectSoundCreate")
                                         : nullptr;
    if (!create) {
        qwil_log("Can't load DirectSound\n");
        free(a);
        return nullptr;
    }
    if (create(&a->object) != QWIL_DS_OK) {
        qwil_log("Can't create DirectSound\n");
        free(a);
        return nullptr;
    }
    if (qwil_ds_set_cooperative_level(a->object, qwil_window_handle(window), QWIL_DSSCL_NORMAL) !=
        QWIL_DS_OK) {
        qwil_log("Can't set DirectSound cooperative level\n");
        qwil_dsnd_close(reinterpret_cast<QwilAudio *>(a));
        return nullptr;
    }
    return reinterpret_cast<QwilAudio *>(a);
}

static QwilAudio *qwil_dsnd_open_readback(QwilWindow *window, int rate, int fragment)
{
    return nullptr;
}

static int qwil_dsnd_update(QwilAudio *audio)
{
    return 1;
}

static unsigned char *qwil_dsnd_render(QwilAudio *audio)
{
    return nullptr;
}

static void record_free(QwilDsBuffer *record)
{
    if (record->buffer)
        qwil_ds_buffer_release(record->buffer);
    if (record->kept && --record->kept->references == 0)
        free(record->kept);
    free(record);
}

static QwilSound *qwil_dsnd_sound_create(QwilAudio *audio, int bytes, const void *samples, int rate)
{
    QwilDsAudio *a = audio_of(audio);
    if (!a || bytes <= 0 || !samples)
        return nullptr;
    QwilDsBuffer *record = (QwilDsBuffer *)calloc(1, sizeof *record);
    if (!record)
        return nullptr;
    record->audio = a;
    record->volume = 0x7fff;
    record->kept = (QwilSampleBlock *)malloc(sizeof(QwilSampleBlock) + (size_t)bytes + 3);
    if (!record->kept) {
        free(record);
        return nullptr;
    }
    record->kept->references = 1;
    record->kept->length = bytes;
    memcpy(block_samples(record->kept), samples, (size_t)bytes);

    QwilWaveFormat format = {};
    format.format_tag = QWIL_WAVE_FORMAT_PCM;
    format.channels = 1;
    format.bits_per_sample = 8;
    format.block_align = 1;
    format.samples_per_sec = format.avg_bytes_per_sec = rate ? rate : DEFAULT_RATE;
    QwilDsBufferDesc desc = {};
    desc.flags = QWIL_DSBCAPS_STATIC | QWIL_DSBCAPS_CTRLVOLUME | QWIL_DSBCAPS_CTRLPAN;
    // A sound made with its own rate keeps it.
    if (!rate)
        desc.flags |= QWIL_DSBCAPS_CTRLFREQUENCY;
    desc.bytes = bytes;
    desc.format = &format;
    if (qwil_ds_create_buffer(a->object, &desc, &record->buffer) != QWIL_DS_OK ||
        !qwil_dsnd_restore_buffer(record)) {
        record_free(record);
        return nullptr;
    }
    return sound_of(record);
}

static QwilSound *qwil_dsnd_sound_clone(QwilSound *sound)
{
    QwilDsBuffer *original = record_of(sound);
    QwilDsBuffer *record = (QwilDsBuffer *)calloc(1, sizeof *record);
    if (!record)
        return nullptr;
    if (qwil_ds_duplicate_buffer(original->audio->object, original->buffer, &record->buffer) !=
        QWIL_DS_OK) {
        free(record);
        return nullptr;
    }
    record->audio = original->audio;
    record->kept = original->kept;
    record->kept->references++;
    // The duplicate starts at the original's volume and pan.
    record->volume = original->volume;
    record->pan = original->pan;
    record->flags = original->flags & DSND_LOOP;
    return sound_of(record);
}

static void qwil_dsnd_sound_free(QwilSound *sound)
{
    record_free(record_of(sound));
}

static int qwil_dsnd_sound_play(QwilSound *sound)
{
    QwilDsBuffer *record = record_of(sound);
    unsigned flags = (record->flags & DSND_LOOP) ? QWIL_DSBPLAY_LOOPING : 0;
    qwil_ds_buffer_set_current_position(record->buffer, 0);
    QwilDsResult r = qwil_ds_buffer_play(record->buffer, flags);
    if (r == QWIL_DSERR_BUFFERLOST) {
        // Memory back and filled from the kept copy, then the play again.
        if (!qwil_dsnd_restore_buffer(record))
            return 0;
        r = qwil_ds_buffer_play(record->buffer, flags);
    }
    return r == QWIL_DS_OK;
}

static int qwil_dsnd_sound_stop(QwilSound *sound)
{
    return qwil_ds_buffer_stop(record_of(sound)->buffer) == QWIL_DS_OK;
}

static int qwil_dsnd_sound_set_rate(QwilSound *sound, int rate)
{
    return qwil_ds_buffer_set_frequency(record_of(sound)->buffer, rate) == QWIL_DS_OK;
}

static int qwil_dsnd_sound_set_volume(QwilSound *sound, int volume)
{
    QwilDsBuffer *record = record_of(sound);
    record->volume = volume;
    return qwil_dsnd_apply_volume_pan(record);
}

static int qwil_dsnd_sound_set_pan(QwilSound *sound, int pan)
{
    QwilDsBuffer *record = record_of(sound);
    record->pan = pan < -0x7fff ? -0x7fff : pan > 0x7fff ? 0x7fff : pan;
    return qwil_dsnd_apply_volume_pan(record);
}

static int qwil_dsnd_sound_set_loop(QwilSound *sound, int flag)
{
    QwilDsBuffer *record = record_of(sound);
    record->flags = flag ? (record->flags | DSND_LOOP) : (record->flags & ~DSND_LOOP);
    return 1;
}

static int qwil_dsnd_sound_get_position(QwilSound *sound)
{
    int play = 0;
    if (qwil_ds_buffer_get_current_position(record_of(sound)->buffer, &play, nullptr) !=
        QWIL_DS_OK)
        return 0;
    return play;
}

static int qwil_dsnd_sound_write(QwilSound *sound, int bytes, const void *data, int offset)
{
    QwilDsBuffer *record = record_of(sound);
    if (bytes < 0 || (bytes > 0 && !data))
        return 0;
    if (bytes == 0)
        return 1;
    const unsigned char *from = static_cast<const unsigned char *>(data);
    int length = record->kept->length;
    long long at = offset;
    if (bytes > length) {
        from += bytes - length;
        at += bytes - length;
        bytes = length;
    }
    // Any offset lands inside the ring.
    int o = (int)(((at % length) + length) % length);

    unsigned char *kept = block_samples(record->kept);
    int first = bytes < length - o ? bytes : length - o;
    memcpy(kept + o, from, (size_t)first);
    memcpy(kept, from + first, (size_t)(bytes - first));

    void *part1, *part2;
    int bytes1, bytes2;
    QwilDsResult r =
        qwil_ds_buffer_lock(record->buffer, o, bytes, &part1, &bytes1, &part2, &bytes2);
    if (r == QWIL_DSERR_BUFFERLOST) {
        // The kept copy already holds this write: the whole buffer is
        // filled again from it.
        return qwil_dsnd_restore_buffer(record);
    }
    if (r != QWIL_DS_OK)
        return 0;
    copy_locked(part1, bytes1, part2, bytes2, from);
    qwil_ds_buffer_unlock(record->buffer, part1, bytes1, part2, bytes2);
    return 1;
}

// ---------------------------------------------------------------- test access

QwilDsObject *qwil_dsnd_object(QwilAudio *audio)
{
    return audio_of(audio)->object;
}

QwilDsSoundBuffer *qwil_dsnd_buffer(QwilSound *sound)
{
    return record_of(sound)->buffer;
}

const unsigned char *qwil_dsnd_kept_samples(QwilSound *sound, int *length)
{
    QwilDsBuffer *record = record_of(sound);
    *length = record->kept->length;
    return block_samples(record->kept);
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
