// The sound library under the DirectSound driver: a device object that
// mixes secondary buffers into one output stream. Each buffer is a ring of
// 8-bit unsigned mono samples with a play cursor and a write cursor, its
// own frequency, a volume in hundredths of a decibel (-10000..0) and a pan
// in hundredths of a decibel (-10000 left only .. 10000 right only).
// Duplicated buffers share their samples. When the device is taken from
// the program the buffers' memory is lost: Lock and Play then fail with
// QWIL_DSERR_BUFFERLOST until Restore gives the memory back (its contents
// are gone and must be written again).
//
// Every call may be made from any thread; the mix runs on the output's own
// thread. Lock hands out a private copy of the region, which Unlock writes
// into the buffer, so the mix never reads bytes that are being written.
#pragma once

#include <stdint.h>

typedef int32_t QwilDsResult;

constexpr QwilDsResult QWIL_DS_OK = 0;
constexpr QwilDsResult QWIL_DSERR_BUFFERLOST = (QwilDsResult)0x88780096u;
constexpr QwilDsResult QWIL_DSERR_INVALIDPARAM = (QwilDsResult)0x80070057u;
constexpr QwilDsResult QWIL_DSERR_OUTOFMEMORY = (QwilDsResult)0x8007000Eu;
constexpr QwilDsResult QWIL_DSERR_CONTROLUNAVAIL = (QwilDsResult)0x8878001Eu;
constexpr QwilDsResult QWIL_DSERR_INVALIDCALL = (QwilDsResult)0x88780032u;
constexpr QwilDsResult QWIL_DSERR_BADFORMAT = (QwilDsResult)0x88780064u;
constexpr QwilDsResult QWIL_DSERR_NODRIVER = (QwilDsResult)0x88780078u;

// Buffer capabilities (QwilDsBufferDesc.flags).
enum {
    QWIL_DSBCAPS_STATIC = 0x02,
    QWIL_DSBCAPS_CTRLFREQUENCY = 0x20,
    QWIL_DSBCAPS_CTRLPAN = 0x40,
    QWIL_DSBCAPS_CTRLVOLUME = 0x80,
};
enum { QWIL_DSBPLAY_LOOPING = 0x1 };
enum { QWIL_DSSCL_NORMAL = 0x1 };
enum { QWIL_WAVE_FORMAT_PCM = 1 };
enum {
    QWIL_DSBVOLUME_MIN = -10000,
    QWIL_DSBVOLUME_MAX = 0,
    QWIL_DSBPAN_LEFT = -10000,
    QWIL_DSBPAN_RIGHT = 10000,
    QWIL_DSBFREQUENCY_ORIGINAL = 0,
    QWIL_DSBFREQUENCY_MIN = 100,
    QWIL_DSBFREQUENCY_MAX = 200000,
};

struct QwilWaveFormat {
    int format_tag;        // QWIL_WAVE_FORMAT_PCM
    int channels;          // 1
    int samples_per_sec;
    int avg_bytes_per_sec;
    int block_align;       // 1
    int bits_per_sample;   // 8
};

struct QwilDsBufferDesc {
    unsigned flags;
    int bytes;
    const QwilWaveFormat *format;
};

struct QwilDsObject;
struct QwilDsSoundBuffer;

// The library as the program loads it at run time: "dsound" is the one
// library there is, "DirectSoundCreate" its one entry point.
typedef QwilDsResult (*QwilDsCreateProc)(QwilDsObject **object);
void *qwil_ds_load_library(const char *name);
QwilDsCreateProc qwil_ds_find_proc(void *library, const char *name);

// The device object: opens the output (22050 Hz, 8-bit unsigned stereo).
QwilDsResult qwil_ds_create(QwilDsObject **object);
QwilDsResult qwil_ds_set_cooperative_level(QwilDsObject *object, void *window_handle,
                                           int level);
// Closes the output and releases every buffer still made by the object.
void qwil_ds_release(QwilDsObject *object);

// A stopped buffer of desc->bytes bytes of silence at the format's rate.
QwilDsResult qwil_ds_create_buffer(QwilDsObject *object, const QwilDsBufferDesc *desc,
                                   QwilDsSoundBuffer **buffer);
// A stopped buffer on the same samples with the original's capabilities,
// frequency, volume and pan.
QwilDsResult qwil_ds_duplicate_buffer(QwilDsObject *object, QwilDsSoundBuffer *original,
                                      QwilDsSoundBuffer **duplicate);
void qwil_ds_buffer_release(QwilDsSoundBuffer *buffer);

// Locks bytes bytes from offset (below the buffer's length, at most its
// length long); a region that passes the end goes on at the start in the
// second part (null, 0 when it does not wrap).
QwilDsResult qwil_ds_buffer_lock(QwilDsSoundBuffer *buffer, int offset, int bytes, void **part1,
                                 int *bytes1, void **part2, int *bytes2);
QwilDsResult qwil_ds_buffer_unlock(QwilDsSoundBuffer *buffer, void *part1, int bytes1, void *part2,
                                   int bytes2);
QwilDsResult qwil_ds_buffer_restore(QwilDsSoundBuffer *buffer);
QwilDsResult qwil_ds_buffer_play(QwilDsSoundBuffer *buffer, unsigned flags);
QwilDsResult qwil_ds_buffer_stop(QwilDsSoundBuffer *buffer);
QwilDsResult qwil_ds_buffer_set_current_position(QwilDsSoundBuffer *buffer, int position);
// Play cursor, and the write cursor (where it is safe to write, a little
// ahead of the play cursor while playing). Either pointer may be null.
QwilDsResult qwil_ds_buffer_get_current_position(QwilDsSoundBuffer *buffer, int *play, int *write);
QwilDsResult qwil_ds_buffer_set_frequency(QwilDsSoundBuffer *buffer, int frequency);
QwilDsResult qwil_ds_buffer_set_volume(QwilDsSoundBuffer *buffer, int volume);
QwilDsResult qwil_ds_buffer_set_pan(QwilDsSoundBuffer *buffer, int pan);
// 1 while playing.
int qwil_ds_buffer_playing(QwilDsSoundBuffer *buffer);

// Mixes every playing buffer into frames stereo frames (left, right,
// unsigned 8-bit) at the object's output rate, advancing their cursors.
// The output calls it; tests with an output that never calls may too.
void qwil_ds_mix(QwilDsObject *object, unsigned char *out, int frames);
int qwil_ds_output_rate(QwilDsObject *object);

// Where the mixed stream goes: SDL's audio callback, or a test's fake.
struct QwilDsOutput {
    // An open output that calls mix(context, out, frames) from its own
    // thread for as long as it is open; 0 on failure.
    unsigned (*open)(int rate, int channels, void (*mix)(void *, unsigned char *, int),
                     void *context);
    // Returns once no mix call runs any more.
    void (*close)(unsigned output);
};
extern const QwilDsOutput qwil_sdl_ds_output;
// Null restores the SDL output. Only while no object exists.
void qwil_set_ds_output(const QwilDsOutput *output);

// Test seams: the device taken away by another program (every buffer of
// the object lost and stopped, its memory overwritten), a buffer's samples
// as the mix reads them, and its volume, pan and frequency.
void qwil_ds_test_lose_buffers(QwilDsObject *object);
void qwil_ds_test_read(QwilDsSoundBuffer *buffer, unsigned char *out, int bytes);
void qwil_ds_test_levels(QwilDsSoundBuffer *buffer, int *volume, int *pan, int *frequency);
