// The sound library under the DirectSound driver: secondary buffers with
// cursors, frequency, volume and pan, duplicates that share samples, lost
// and restored memory, locked regions that wrap, all mixed into one
// output stream on the output's thread.

#include "platform/qwil_audio_dslib.h"

#include <math.h>
#include <string.h>

#include <mutex>
#include <new>
#include <vector>

// Buffers hang in a singly linked list off a device object, and the output's thread walks that
// list in qwil_ds_mix to build each block of stereo frames. The one mutex in the object guards the
// list, the cursors, the levels and the samples, so a setter and a mix never overlap. Samples sit
// in a reference-counted block of their own, which lets duplicates play the same bytes with
// separate cursors and gains. Writing goes through Lock, which copies a region out to a staging
// area, and then Unlock, which copies it back.
enum { OUTPUT_RATE = 22050, OUTPUT_CHANNELS = 2 };
// Below 2^28, so a byte offset shifted left by 32 in mix_buffer stays under 2^60 and has room for
// a step on top in 64 bits.
enum { MAX_BYTES = 0x0fffffff };  // the largest buffer

// The samples of a buffer and its duplicates.
struct QwilDsSamples {
    // How many sound buffers point here; changed under the object's lock, and the block goes when
    // it reaches 0.
    int references;
    // Shared by the duplicates: losing or restoring the memory through one buffer does so for all
    // of them.
    int lost;
    // In bytes, at least 1, and fixed once created, which is why it may be read without the lock.
    int length;
    unsigned char *bytes;
};

// What is private to one playing voice. Two duplicates differ in everything here except the
// samples pointer, so each has its own cursor, levels and lock state.
struct QwilDsSoundBuffer {
    QwilDsObject *object;
    QwilDsSoundBuffer *next;  // the object's list
    QwilDsSamples *samples;
    unsigned flags;
    // The rate given at creation, kept so that QWIL_DSBFREQUENCY_ORIGINAL can bring it back after
    // frequency was changed.
    int format_rate;
    int frequency;
    int volume;  // hundredths of a decibel
    int pan;
    // Derived from volume and pan by update_gains, which must run after either changes, because
    // the mix reads only these two.
    int32_t gain_left, gain_right;  // 1 << 16 is full amplitude
    int playing;
    int looping;
    // Stays below samples->length; mix_buffer indexes the samples with it without a further check.
    uint32_t position;  // play cursor, bytes
    uint32_t fraction;  // of a byte, in units of 2^-32
    // The region handed out by Lock, written back by Unlock.
    int locked;
    // The region as Lock accepted it. Unlock works from these and not from the caller's sizes
    // alone, so it can't write outside what was locked.
    int lock_offset, lock_bytes;
    unsigned char *staging;  // as long as the buffer
};

// Has to outlive its buffers' users: each buffer call reaches the mutex through buffer->object.
struct QwilDsObject {
    std::mutex lock;
    QwilDsSoundBuffer *buffers;
    unsigned output;
    int rate;
    int cooperative;
    // Left and right sums for one mix call. It grows to the largest block asked for and is then
    // reused, so later mixes on the audio thread don't allocate.
    std::vector<int32_t> accumulators;
};

static const QwilDsOutput *ds_output = &qwil_sdl_ds_output;

void qwil_set_ds_output(const QwilDsOutput *output)
{
    // Release closes through whatever output is set at that moment, so changing it while an object
    // is open would hand the old output's number to the new output.
    ds_output = output ? output : &qwil_sdl_ds_output;
}

// ---------------------------------------------------------------- library

static int ds_library;  // its address is the library handle

void *qwil_ds_load_library(const char *name)
{
    // The match is exact and case-sensitive; a null name gives a null handle.
    return name && strcmp(name, "dsound") == 0 ? &ds_library : nullptr;
}

QwilDsCreateProc qwil_ds_find_proc(void *library, const char *name)
{
    if (library != &ds_library || !name || strcmp(name, "DirectSoundCreate") != 0)
        return nullptr;
    return qwil_ds_create;
}

// ---------------------------------------------------------------- object

static void mix_callback(void *context, unsigned char *out, int frames)
{
    qwil_ds_mix(static_cast<QwilDsObject *>(context), out, frames);
}

QwilDsResult qwil_ds_create(QwilDsObject **object)
{
    if (!object)
        return QWIL_DSERR_INVALIDPARAM;
    *object = nullptr;
    QwilDsObject *o = new (std::nothrow) QwilDsObject;
    if (!o)
        return QWIL_DSERR_OUTOFMEMORY;
    // All that the mix reads is set before open, since the output's thread may call back before
    // open has returned.
    o->buffers = nullptr;
    o->rate = OUTPUT_RATE;
    o->cooperative = 0;
    o->output = ds_output->open(OUTPUT_RATE, OUTPUT_CHANNELS, mix_callback, o);
    if (!o->output) {
        delete o;
        return QWIL_DSERR_NODRIVER;
    }
    *object = o;
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_set_cooperative_level(QwilDsObject *object, void *window_handle, int level)
{
    // The output is shared with every other program's sound, whichever
    // window has the focus, so the level is only remembered.
    if (!object || level != QWIL_DSSCL_NORMAL)
        return QWIL_DSERR_INVALIDPARAM;
    // The mix holds this same lock for a whole block, so a call like this one can wait until the
    // block is done.
    std::lock_guard<std::mutex> hold(object->lock);
    object->cooperative = level;
    return QWIL_DS_OK;
}

static void samples_drop(QwilDsSamples *samples)
{
    // Reached under the object's lock, or after the output is closed, so the plain int count needs
    // no atomics. Releasing an original while a duplicate lives only takes 2 down to 1 and the
    // bytes stay.
    if (--samples->references == 0) {
        delete[] samples->bytes;
        delete samples;
    }
}

// Doesn't unlink: the buffer must already be off the object's list, or never have been on it.
static void buffer_delete(QwilDsSoundBuffer *b)
{
    if (b->samples)
        samples_drop(b->samples);
    delete[] b->staging;
    delete b;
}

void qwil_ds_release(QwilDsObject *object)
{
    if (!object)
        return;
    // After close no mix runs, so the buffers can go without the lock.
    ds_output->close(object->output);
    // The head moves on before the delete, as next is gone with the buffer. Handles to these
    // buffers are dead afterwards and must not be released again.
    while (QwilDsSoundBuffer *b = object->buffers) {
        object->buffers = b->next;
        buffer_delete(b);
    }
    delete object;
}

int qwil_ds_output_rate(QwilDsObject *object)
{
    return object ? object->rate : 0;
}

// ---------------------------------------------------------------- buffers

// Amplitude of a level in hundredths of a decibel, in units of 2^-16;
// the bottom of the range is silence.
static int32_t gain_of(int centibels)
{
    // Catches sums below the range too: volume -5000 with pan 8000 asks for -13000 on the left,
    // which is silence.
    if (centibels <= QWIL_DSBVOLUME_MIN)
        return 0;
    if (centibels >= 0)
        return 1 << 16;
    // 2000 hundredths make a factor of ten in amplitude: -2000 gives 6553.6, rounded to 6554, and
    // -600 gives 32846, about half.
    return (int32_t)lround(65536.0 * pow(10.0, centibels / 2000.0));
}

// Under the object's lock.
static void update_gains(QwilDsSoundBuffer *b)
{
    // Pan only weakens the far side and never boosts the near one. Volume -1000 with pan 500 gives
    // left -1500, right -1000; pan -500 swaps the two.
    int left = b->volume, right = b->volume;
    if (b->pan > 0)
        left -= b->pan;
    else
        right += b->pan;
    b->gain_left = gain_of(left);
    b->gain_right = gain_of(right);
}

static int valid_frequency(int frequency)
{
    // The lower bound also keeps the mix step above zero, so a playing cursor always advances.
    return frequency >= QWIL_DSBFREQUENCY_MIN && frequency <= QWIL_DSBFREQUENCY_MAX;
}

// Gives a stopped, silent-free default: full volume, centred, cursor at 0, not yet in the object's
// list and with neither samples nor staging. The callers fill in the rest and link it.
static QwilDsSoundBuffer *buffer_new(QwilDsObject *object)
{
    QwilDsSoundBuffer *b = new (std::nothrow) QwilDsSoundBuffer;
    if (!b)
        return nullptr;
    b->object = object;
    b->next = nullptr;
    b->samples = nullptr;
    b->flags = 0;
    b->format_rate = b->frequency = 0;
    b->volume = 0;
    b->pan = 0;
    b->playing = b->looping = 0;
    b->position = b->fraction = 0;
    b->locked = b->lock_offset = b->lock_bytes = 0;
    b->staging = nullptr;
    update_gains(b);
    return b;
}

QwilDsResult qwil_ds_create_buffer(QwilDsObject *object, const QwilDsBufferDesc *desc,
                                   QwilDsSoundBuffer **buffer)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (!object || !desc || !desc->format || desc->bytes <= 0 || desc->bytes > MAX_BYTES)
        return QWIL_DSERR_INVALIDPARAM;
    const QwilWaveFormat *f = desc->format;
    // One byte is one frame in the only accepted format, so byte offsets serve as sample offsets
    // everywhere and the byte rate must equal the sample rate.
    if (f->format_tag != QWIL_WAVE_FORMAT_PCM || f->channels != 1 || f->bits_per_sample != 8 ||
        f->block_align != 1 || !valid_frequency(f->samples_per_sec) ||
        f->avg_bytes_per_sec != f->samples_per_sec)
        return QWIL_DSERR_BADFORMAT;

    QwilDsSoundBuffer *b = buffer_new(object);
    if (!b)
        return QWIL_DSERR_OUTOFMEMORY;
    QwilDsSamples *s = new (std::nothrow) QwilDsSamples;
    if (s) {
        s->references = 1;
        s->lost = 0;
        s->length = desc->bytes;
        s->bytes = new (std::nothrow) unsigned char[(size_t)desc->bytes];
    }
    b->samples = s;
    b->staging = new (std::nothrow) unsigned char[(size_t)desc->bytes];
    if (!s || !s->bytes || !b->staging) {
        // Samples without bytes are freed here and the pointer cleared, so that buffer_delete
        // doesn't drop them a second time.
        if (s && !s->bytes) {
            delete s;
            b->samples = nullptr;
        }
        buffer_delete(b);
        return QWIL_DSERR_OUTOFMEMORY;
    }
    // 128 is the midpoint of unsigned 8-bit sound, which the mix turns into 0.
    memset(s->bytes, 128, (size_t)desc->bytes);
    b->flags = desc->flags;
    b->format_rate = b->frequency = f->samples_per_sec;

    // Linking comes last and under the lock, so the mix never meets a half-built buffer.
    std::lock_guard<std::mutex> hold(object->lock);
    b->next = object->buffers;
    object->buffers = b;
    *buffer = b;
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_duplicate_buffer(QwilDsObject *object, QwilDsSoundBuffer *original,
                                      QwilDsSoundBuffer **duplicate)
{
    if (!duplicate)
        return QWIL_DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    if (!object || !original || original->object != object)
        return QWIL_DSERR_INVALIDPARAM;
    QwilDsSoundBuffer *b = buffer_new(object);
    // Each duplicate needs its own staging area, because the locked flag is per buffer and two
    // duplicates may hold regions at once. Allocating before taking the lock keeps the mix from
    // waiting on it.
    if (b)
        b->staging = new (std::nothrow) unsigned char[(size_t)original->samples->length];
    if (!b || !b->staging) {
        delete b;
        return QWIL_DSERR_OUTOFMEMORY;
    }
    // The levels are copied under the lock so that a setter on another thread can't change them
    // halfway. Playing state, cursor and any locked region are not taken over.
    std::lock_guard<std::mutex> hold(object->lock);
    b->samples = original->samples;
    b->samples->references++;
    b->flags = original->flags;
    b->format_rate = original->format_rate;
    b->frequency = original->frequency;
    b->volume = original->volume;
    b->pan = original->pan;
    update_gains(b);
    b->next = object->buffers;
    object->buffers = b;
    *duplicate = b;
    return QWIL_DS_OK;
}

void qwil_ds_buffer_release(QwilDsSoundBuffer *buffer)
{
    if (!buffer)
        return;
    QwilDsObject *o = buffer->object;
    std::lock_guard<std::mutex> hold(o->lock);
    // p points at the link itself, so removing the head needs no special case. Unlinking and
    // deleting under one hold keeps the mix from walking into freed memory.
    for (QwilDsSoundBuffer **p = &o->buffers; *p; p = &(*p)->next) {
        if (*p == buffer) {
            *p = buffer->next;
            break;
        }
    }
    buffer_delete(buffer);
}

static int length_of(const QwilDsSoundBuffer *b)
{
    return b->samples->length;
}

QwilDsResult qwil_ds_buffer_lock(QwilDsSoundBuffer *buffer, int offset, int bytes, void **part1,
                                 int *bytes1, void **part2, int *bytes2)
{
    if (!buffer || !part1 || !bytes1)
        return QWIL_DSERR_INVALIDPARAM;
    *part1 = nullptr;
    *bytes1 = 0;
    if (part2)
        *part2 = nullptr;
    if (bytes2)
        *bytes2 = 0;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    int length = length_of(buffer);
    if (offset < 0 || offset >= length || bytes <= 0 || bytes > length)
        return QWIL_DSERR_INVALIDPARAM;
    if (buffer->locked)
        return QWIL_DSERR_INVALIDCALL;
    if (buffer->samples->lost)
        return QWIL_DSERR_BUFFERLOST;
    // With length 100, offset 90 and 30 bytes, first is 10 and the other 20 come from the start of
    // the buffer.
    int first = bytes < length - offset ? bytes : length - offset;
    // A wrapping region is refused if the caller gave no place for the second part; nothing has
    // been marked locked yet.
    if (first < bytes && (!part2 || !bytes2))
        return QWIL_DSERR_INVALIDPARAM;
    const unsigned char *from = buffer->samples->bytes;
    // The current samples are copied in, so bytes the caller leaves alone go back unchanged. Both
    // parts lie end to end in staging, whatever their places in the ring.
    memcpy(buffer->staging, from + offset, (size_t)first);
    memcpy(buffer->staging + first, from, (size_t)(bytes - first));
    buffer->locked = 1;
    buffer->lock_offset = offset;
    buffer->lock_bytes = bytes;
    *part1 = buffer->staging;
    *bytes1 = first;
    if (first < bytes) {
        *part2 = buffer->staging + first;
        *bytes2 = bytes - first;
    }
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_unlock(QwilDsSoundBuffer *buffer, void *part1, int bytes1, void *part2,
                                   int bytes2)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    // Only the pointer that Lock returned is accepted; a wrong one leaves the region locked.
    if (!buffer->locked || part1 != buffer->staging)
        return QWIL_DSERR_INVALIDPARAM;
    buffer->locked = 0;
    // Memory lost while locked takes nothing back.
    if (buffer->samples->lost)
        return QWIL_DS_OK;
    int length = length_of(buffer);
    // Recomputes the split Lock made, from the stored offset and size.
    int first = length - buffer->lock_offset;
    if (first > buffer->lock_bytes)
        first = buffer->lock_bytes;
    // A negative or too large count means the whole first part; a smaller one writes only that
    // many bytes.
    if (bytes1 < 0 || bytes1 > first)
        bytes1 = first;
    unsigned char *to = buffer->samples->bytes;
    memcpy(to + buffer->lock_offset, buffer->staging, (size_t)bytes1);
    // The second part is written only after a complete first part. Its bytes are taken from
    // staging, and part2 serves just as a sign that there is one.
    if (part2 && bytes2 > 0 && bytes1 == first) {
        int second = buffer->lock_bytes - first;
        if (bytes2 > second)
            bytes2 = second;
        memcpy(to, buffer->staging + first, (size_t)bytes2);
    }
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_restore(QwilDsSoundBuffer *buffer)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    // Only the flag is cleared; the bytes stay as the loss left them and playback isn't resumed.
    buffer->samples->lost = 0;
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_play(QwilDsSoundBuffer *buffer, unsigned flags)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    if (buffer->samples->lost)
        return QWIL_DSERR_BUFFERLOST;
    // The cursor isn't moved, so a stopped buffer goes on where it was and one already playing
    // isn't restarted; only its looping can change.
    buffer->playing = 1;
    buffer->looping = (flags & QWIL_DSBPLAY_LOOPING) != 0;
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_stop(QwilDsSoundBuffer *buffer)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    buffer->playing = 0;
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_set_current_position(QwilDsSoundBuffer *buffer, int position)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    if (position < 0 || position >= length_of(buffer))
        return QWIL_DSERR_INVALIDPARAM;
    buffer->position = (uint32_t)position;
    buffer->fraction = 0;
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_get_current_position(QwilDsSoundBuffer *buffer, int *play, int *write)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    int length = length_of(buffer);
    int at = (int)buffer->position;
    if (play)
        *play = at;
    if (write) {
        // Ten milliseconds ahead while playing: what the next mix reads.
        long long ahead = buffer->playing ? buffer->frequency / 100 : 0;
        // Keeps the write cursor from lapping the play cursor: at 22050 Hz it is 220 bytes ahead,
        // but only 99 in a buffer of 100.
        if (ahead >= length)
            ahead = length - 1;
        *write = (int)((at + ahead) % length);
    }
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_set_frequency(QwilDsSoundBuffer *buffer, int frequency)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    // Read without the lock, since flags don't change once the buffer has been handed out.
    if (!(buffer->flags & QWIL_DSBCAPS_CTRLFREQUENCY))
        return QWIL_DSERR_CONTROLUNAVAIL;
    if (frequency != QWIL_DSBFREQUENCY_ORIGINAL && !valid_frequency(frequency))
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    buffer->frequency = frequency == QWIL_DSBFREQUENCY_ORIGINAL ? buffer->format_rate : frequency;
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_set_volume(QwilDsSoundBuffer *buffer, int volume)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    if (!(buffer->flags & QWIL_DSBCAPS_CTRLVOLUME))
        return QWIL_DSERR_CONTROLUNAVAIL;
    if (volume < QWIL_DSBVOLUME_MIN || volume > QWIL_DSBVOLUME_MAX)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    buffer->volume = volume;
    update_gains(buffer);
    return QWIL_DS_OK;
}

QwilDsResult qwil_ds_buffer_set_pan(QwilDsSoundBuffer *buffer, int pan)
{
    if (!buffer)
        return QWIL_DSERR_INVALIDPARAM;
    if (!(buffer->flags & QWIL_DSBCAPS_CTRLPAN))
        return QWIL_DSERR_CONTROLUNAVAIL;
    if (pan < QWIL_DSBPAN_LEFT || pan > QWIL_DSBPAN_RIGHT)
        return QWIL_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    buffer->pan = pan;
    update_gains(buffer);
    return QWIL_DS_OK;
}

int qwil_ds_buffer_playing(QwilDsSoundBuffer *buffer)
{
    if (!buffer)
        return 0;
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    return buffer->playing;
}

// ---------------------------------------------------------------- mix

// Adds one buffer's next frames into the accumulators (left, right
// interleaved), nearest-lower sample at the buffer's frequency.
static void mix_buffer(QwilDsSoundBuffer *b, int32_t *acc, int frames, int rate)
{
    const unsigned char *data = b->samples->bytes;
    uint32_t length = (uint32_t)b->samples->length;
    // Bytes per output frame in 32.32 fixed point. At a rate of 22050, a frequency of 11025 gives
    // 2^31, half a byte, so each sample is heard twice; 44100 gives 2^33 and skips every other
    // one.
    uint64_t step = ((uint64_t)(uint32_t)b->frequency << 32) / (uint32_t)rate;
    uint64_t at = ((uint64_t)b->position << 32) | b->fraction;
    uint64_t end = (uint64_t)length << 32;
    int32_t gl = b->gain_left, gr = b->gain_right;
    for (int k = 0; k < frames; k++) {
        // at is below end here, on entry and after each wrap, so the index is inside the data.
        int32_t s = (int32_t)data[at >> 32] - 128;
        acc[2 * k] += s * gl;
        acc[2 * k + 1] += s * gr;
        at += step;
        if (at >= end) {
            // A sound that has run out is stopped and rewound, so the next Play starts at the
            // beginning; the rest of its block adds nothing.
            if (!b->looping) {
                b->playing = 0;
                at = 0;
                break;
            }
            // A remainder, not one subtraction, because a step can exceed a tiny buffer: 200000 Hz
            // moves about 9 bytes a frame. The fraction survives the wrap, so loops don't drift.
            at %= end;
        }
    }
    b->position = (uint32_t)(at >> 32);
    b->fraction = (uint32_t)at;
}

void qwil_ds_mix(QwilDsObject *object, unsigned char *out, int frames)
{
    if (frames <= 0)
        return;
    std::lock_guard<std::mutex> hold(object->lock);
    std::vector<int32_t> &acc = object->accumulators;
    if (acc.size() < (size_t)frames * 2)
        acc.resize((size_t)frames * 2);
    // Only the part used by this block is cleared; the vector may be longer from an earlier one.
    memset(acc.data(), 0, sizeof(int32_t) * 2 * (size_t)frames);
    for (QwilDsSoundBuffer *b = object->buffers; b; b = b->next) {
        if (b->playing && !b->samples->lost)
            mix_buffer(b, acc.data(), frames, object->rate);
    }
    for (int k = 0; k < 2 * frames; k++) {
        // Half a unit is added before the shift to round to nearest: a sample of 100 at gain 32846
        // sums to 3284600 and comes out as 50.
        int32_t v = (acc[k] + (1 << 15)) >> 16;
        // Clipping waits until all buffers are summed, so loud voices that cancel each other
        // aren't distorted.
        v = v < -128 ? -128 : v > 127 ? 127 : v;
        out[k] = (unsigned char)(v + 128);
    }
}

// ---------------------------------------------------------------- test seams

void qwil_ds_test_lose_buffers(QwilDsObject *object)
{
    std::lock_guard<std::mutex> hold(object->lock);
    for (QwilDsSoundBuffer *b = object->buffers; b; b = b->next) {
        // Duplicates reach the same samples more than once here, which changes nothing.
        b->samples->lost = 1;
        b->playing = 0;
        // What was there is gone: the loudest noise, so a buffer that is
        // not refilled is heard.
        memset(b->samples->bytes, 0, (size_t)b->samples->length);
    }
}

void qwil_ds_test_read(QwilDsSoundBuffer *buffer, unsigned char *out, int bytes)
{
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    // A request longer than the buffer is cut to its length, and the rest of out is left
    // untouched.
    int n = bytes < buffer->samples->length ? bytes : buffer->samples->length;
    if (n > 0)
        memcpy(out, buffer->samples->bytes, (size_t)n);
}

void qwil_ds_test_levels(QwilDsSoundBuffer *buffer, int *volume, int *pan, int *frequency)
{
    // One hold for all three, so they belong to the same moment.
    std::lock_guard<std::mutex> hold(buffer->object->lock);
    *volume = buffer->volume;
    *pan = buffer->pan;
    *frequency = buffer->frequency;
}
