// Software mixer: integer mixing through precomputed volume tables with
// fixed-point resampling.

#include "platform/qwil_mixer.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Sounds are resampled once to the output rate when created, then played as voices whose channel
// links hang in lists, one list per channel and loudness level. Playing a voice links it, while
// stopping only sets a flag. qwil_mix_fragment walks the lists from the loudest level down, adds
// the audible links into 32-bit accumulators through the volume table, unlinks the voices that are
// over and converts the sums to output bytes. Lists and table are static, so all mixers share
// them. A link's level names the list it is in, so a voice must be unlinked before its level
// changes.
enum {
    VOICE_LOOP = 0x01,
    VOICE_LINKED = 0x02,
    VOICE_STEREO = 0x04,
    VOICE_RESTART = 0x08,
    VOICE_FINISHED = 0x10,
    // The data ran out during this fragment's mix. Kept apart from
    // finished so that the right link, mixed after the left, still plays
    // its part of the fragment; both mean the same once the mix is done.
    VOICE_ENDED = 0x20,
};

enum { LEVELS = 32 };

// The samples of a sound, shared by the sound and its clones.
struct QwilSampleBlock {
    // One count per voice using the block: 1 after creation, one more per clone.
    // qwil_mix_sound_free releases the block when it reaches 0.
    int references;
    int length;  // bytes
    // the samples follow, with three spare bytes
};

static unsigned char *block_samples(QwilSampleBlock *block)
{
    // The samples start right behind the header in the same allocation, so one free releases both.
    return reinterpret_cast<unsigned char *>(block + 1);
}

// One channel of a voice, in the level list of its channel.
struct QwilVoiceLink {
    QwilVoice *voice;
    QwilVoiceLink *next;
    QwilVoiceLink *previous;
    int position;            // byte offset into the samples, below the length
    uint32_t fraction;       // of a sample, in units of 2^-32
    unsigned char level;     // 0..31
    // The zero-crossing hold compares this with the new level. 0 means nothing was sounding, so
    // there is nothing to hold.
    unsigned char last_level;  // the level mixed in the last fragment
};

// A voice embeds its two links, so they live and die with it and listing it needs no allocation.
// On a mono mixer the right link is never put in a list.
struct QwilVoice {
    QwilVoiceLink left;
    QwilVoiceLink right;
    // Copied from the mixer at creation, where it was checked to be above 0; step_of and the
    // silent path divide by it.
    int output_rate;
    int rate;    // bytes of the samples consumed per second
    int volume;  // 0..0x7fff
    int pan;     // -0x8000..0x7fff
    unsigned char flags;
    QwilSampleBlock *block;
};

// Heads of the level lists: [0] left channel, [1] right channel.
static QwilVoiceLink *qwil_mix_level_lists[2][LEVELS];

// Rows for levels 1..31, indexed by the unsigned sample byte.
static signed char qwil_mix_volume_table[LEVELS - 1][256];
static bool volume_table_built;

static void volume_table_build(void)
{
    if (volume_table_built)
        return;
    // Runs on the first sound created only, before any voice can be linked; a later run would drop
    // every playing voice from the lists.
    memset(qwil_mix_level_lists, 0, sizeof qwil_mix_level_lists);
    // Level 0 has no row because it is silent, so readers index with level - 1.
    for (int level = 1; level < LEVELS; level++) {
        signed char *row = qwil_mix_volume_table[level - 1];
        for (int m = 0; m < 256; m++) {
            // Bytes are unsigned with 128 as the zero line. Magnitudes are cut by one before
            // scaling, so at level 31 the byte 255 gives 126 * 31 / 32 = 122 and the byte 1 gives
            // -122. Byte 0 has no positive partner and is scaled from 127, giving -123.
            int s = m - 128;
            int v;
            if (s == 0)
                v = 0;
            else if (s > 0)
                v = (s - 1) * level / 32;
            else if (s > -128)
                v = -((-s - 1) * level / 32);
            else
                v = -(127 * level / 32);
            row[m] = (signed char)v;
        }
    }
    volume_table_built = true;
}

// ---------------------------------------------------------------- level lists

static void qwil_mix_list_insert(QwilVoiceLink **head, QwilVoiceLink *link)
{
    link->previous = nullptr;
    link->next = *head;
    if (*head)
        (*head)->previous = link;
    *head = link;
}

// The link must be in the list of this head, because a first link has no previous and is found by
// comparing with the head. Clearing next here means a loop over the list must read next
// beforehand.
static void qwil_mix_list_remove(QwilVoiceLink **head, QwilVoiceLink *link)
{
    if (link->previous)
        link->previous->next = link->next;
    else if (*head == link)
        *head = link->next;
    if (link->next)
        link->next->previous = link->previous;
    link->next = nullptr;
    link->previous = nullptr;
}

static void qwil_mix_voice_link(QwilVoice *voice)
{
    // The level picks the list at this moment, and unlinking looks in the list of the level held
    // then, so the two must agree.
    qwil_mix_list_insert(&qwil_mix_level_lists[0][voice->left.level], &voice->left);
    if (voice->flags & VOICE_STEREO)
        qwil_mix_list_insert(&qwil_mix_level_lists[1][voice->right.level], &voice->right);
}

static void qwil_mix_voice_unlink(QwilVoice *voice)
{
    qwil_mix_list_remove(&qwil_mix_level_lists[0][voice->left.level], &voice->left);
    if (voice->flags & VOICE_STEREO)
        qwil_mix_list_remove(&qwil_mix_level_lists[1][voice->right.level], &voice->right);
}

// ---------------------------------------------------------------- voices

static void levels_update(QwilVoice *voice)
{
    uint32_t volume = (uint32_t)voice->volume;
    // The product stays below 2^31 and the shift brings it to 0..31. At full volume, pan 0 gives
    // 32767 * 32767 >> 26 = 15 on the left and also 15 on the right, while pan -0x8000 gives 31 on
    // the left and 0 on the right.
    voice->left.level = (unsigned char)(((uint32_t)(0x7fff - voice->pan) * volume) >> 26);
    voice->right.level = (unsigned char)((volume * (uint32_t)(voice->pan + 0x8000)) >> 26);
}

static void link_init(QwilVoiceLink *link, QwilVoice *voice)
{
    link->voice = voice;
    link->next = nullptr;
    link->previous = nullptr;
    link->last_level = 0;
}

QwilVoice *qwil_mix_sound_create(QwilMixer *mixer, int bytes, const void *samples, int rate)
{
    if (!mixer || mixer->output_rate <= 0 || bytes <= 0 || !samples || rate < 0)
        return nullptr;
    // Worked in 64 bits: a long sound at a high output rate passes 2^31.
    long long length = rate ? (long long)bytes * mixer->output_rate / rate : bytes;
    // A tiny sound at a high source rate can round down to no bytes; one byte is kept because an
    // empty block would break the modulo and the position rule below.
    if (length < 1)
        length = 1;
    if (length > INT_MAX - 64)
        return nullptr;
    volume_table_build();

    // Both allocations are tried before either is checked; free accepts null, so one failure path
    // serves both.
    QwilSampleBlock *block = (QwilSampleBlock *)malloc(sizeof(QwilSampleBlock) + length + 3);
    QwilVoice *voice = (QwilVoice *)calloc(1, sizeof(QwilVoice));
    if (!block || !voice) {
        free(block);
        free(voice);
        return nullptr;
    }

    // Nearest lower source byte: output byte k is source byte k * n / length.
    const unsigned char *in = (const unsigned char *)samples;
    unsigned char *out = block_samples(block);
    // The division k * bytes / length is spread over the loop as whole steps plus a carried
    // remainder. With 3 bytes stretched to 4, the remainder is 3 and the source indices come out
    // as 0, 0, 1, 2.
    int whole = (int)(bytes / length);
    int remainder = (int)(bytes % length);
    int source = 0;
    int carry = 0;
    for (int k = 0; k < (int)length; k++) {
        out[k] = in[source];
        source += whole;
        carry += remainder;
        if (carry >= length) {
            carry -= (int)length;
            source++;
        }
    }
    memset(out + length, 128, 3);
    block->references = 1;
    block->length = (int)length;

    voice->block = block;
    link_init(&voice->left, voice);
    link_init(&voice->right, voice);
    voice->output_rate = mixer->output_rate;
    // Must be set before qwil_mix_set_pan, which pins the pan to the far left when this flag is
    // missing.
    voice->flags = mixer->stereo ? VOICE_STEREO : 0;
    // The stored bytes are already at the output rate, so this plays one byte per output sample,
    // whatever rate the caller's data had.
    qwil_mix_set_rate(voice, mixer->output_rate);
    qwil_mix_set_volume(voice, 0x7fff);
    qwil_mix_set_pan(voice, 0);
    qwil_mix_set_loop(voice, 0);
    return voice;
}

QwilVoice *qwil_mix_sound_clone(QwilVoice *voice)
{
    QwilVoice *copy = (QwilVoice *)malloc(sizeof(QwilVoice));
    if (!copy)
        return nullptr;
    *copy = *voice;
    // The clone shares the samples, so a qwil_mix_sound_write through either voice is heard in
    // both.
    copy->block->references++;
    copy->flags &= ~(VOICE_LINKED | VOICE_RESTART | VOICE_FINISHED | VOICE_ENDED);
    // The copied links still point at the original voice and its list neighbours, so they are
    // reset. The clone starts unlinked and stays silent until it is played.
    link_init(&copy->left, copy);
    link_init(&copy->right, copy);
    return copy;
}

void qwil_mix_sound_free(QwilVoice *voice)
{
    // The mixer would otherwise walk into freed memory on the next fragment.
    if (voice->flags & VOICE_LINKED)
        qwil_mix_voice_unlink(voice);
    if (--voice->block->references <= 0)
        free(voice->block);
    free(voice);
}

int qwil_mix_sound_play(QwilVoice *voice)
{
    voice->flags &= ~(VOICE_FINISHED | VOICE_ENDED);
    // The position is not touched here; the mix rewinds it after the old level has been held to a
    // zero crossing. A voice that is already playing therefore restarts without being linked
    // twice.
    voice->flags |= VOICE_RESTART;
    if (!(voice->flags & VOICE_LINKED)) {
        voice->flags |= VOICE_LINKED;
        qwil_mix_voice_link(voice);
    }
    return 1;
}

int qwil_mix_sound_stop(QwilVoice *voice)
{
    // The voice stays linked until the next fragment, which fades it out at a zero crossing and
    // then unlinks it.
    voice->flags |= VOICE_FINISHED;
    return 1;
}

int qwil_mix_set_rate(QwilVoice *voice, int rate)
{
    // The lists are ordered by level, not rate, so no relinking is needed. Rates other than the
    // output rate shift the pitch.
    voice->rate = rate;
    return 1;
}

int qwil_mix_set_volume(QwilVoice *voice, int volume)
{
    // The old level is needed to find the list head, so the voice leaves its lists before
    // levels_update and joins the new ones afterwards.
    int linked = voice->flags & VOICE_LINKED;
    if (linked)
        qwil_mix_voice_unlink(voice);
    voice->volume = volume < 0 ? 0 : volume > 0x7fff ? 0x7fff : volume;
    levels_update(voice);
    if (linked)
        qwil_mix_voice_link(voice);
    return 1;
}

int qwil_mix_set_pan(QwilVoice *voice, int pan)
{
    int linked = voice->flags & VOICE_LINKED;
    if (linked)
        qwil_mix_voice_unlink(voice);
    // With one channel the far left position gives the left link the full range of levels, up to
    // 31 instead of 15.
    if (pan < -0x8000 || !(voice->flags & VOICE_STEREO))
        pan = -0x8000;
    else if (pan > 0x7fff)
        pan = 0x7fff;
    voice->pan = pan;
    levels_update(voice);
    if (linked)
        qwil_mix_voice_link(voice);
    return 1;
}

int qwil_mix_set_loop(QwilVoice *voice, int flag)
{
    // VOICE_LOOP is bit 0, so the low bit of flag is stored as it is.
    voice->flags = (unsigned char)((voice->flags & ~VOICE_LOOP) | (flag & 1));
    return 1;
}

int qwil_mix_sound_get_position(QwilVoice *voice)
{
    // While a restart is pending the stored position still belongs to the previous run, so 0 is
    // reported, as for a voice that is not playing.
    if ((voice->flags & VOICE_LINKED) && !(voice->flags & VOICE_RESTART))
        return voice->left.position;
    return 0;
}

int qwil_mix_sound_write(QwilVoice *voice, int bytes, const void *data, int offset)
{
    if (bytes < 0 || (bytes > 0 && !data))
        return 0;
    if (bytes == 0)
        return 1;
    int length = voice->block->length;
    const unsigned char *in = (const unsigned char *)data;
    long long at = offset;
    if (bytes > length) {
        in += bytes - length;
        // Only the last length bytes would survive the wrapping, so the earlier ones are skipped.
        // With length 8, 20 bytes at offset 3 become the last 8 bytes at offset 15, which starts
        // at 7.
        at += bytes - length;
        bytes = length;
    }
    // A negative offset counts back from the end like any other.
    int start = (int)(((at % length) + length) % length);
    // The block is treated as a ring: what does not fit before the end continues at the start. The
    // second copy has size 0 when nothing wraps.
    int first = bytes < length - start ? bytes : length - start;
    unsigned char *samples = block_samples(voice->block);
    memcpy(samples + start, in, first);
    memcpy(samples, in + first, bytes - first);
    return 1;
}

// ---------------------------------------------------------------- mixing

struct Step {
    // Whole bytes plus a 32-bit fraction, the same split as a link's position and fraction.
    long long whole;
    uint32_t fraction;
};

// Samples of the sound per output sample. A voice at rate 0 (or below)
// stands still.
static Step step_of(const QwilVoice *voice)
{
    Step step = {0, 0};
    if (voice->rate <= 0)
        return step;
    uint32_t out = (uint32_t)voice->output_rate;
    uint32_t rate = (uint32_t)voice->rate;
    step.whole = rate / out;
    // Dividing 2^31 and doubling keeps the arithmetic in range but truncates slightly. At rate
    // 33075 and output 22050, whole is 1 and the fraction is 2147471550, just under one half of
    // 2^32.
    step.fraction = (uint32_t)((uint64_t)(rate % out) * (0x80000000u / out) * 2u);
    return step;
}

static inline void step_advance(long long *position, uint32_t *fraction, Step step)
{
    // The unsigned sum wraps past 2^32, and a result below the old fraction shows the carry of one
    // whole byte.
    uint32_t f = *fraction + step.fraction;
    *position += step.whole + (f < *fraction);
    *fraction = f;
}

static void qwil_mix_voice(QwilVoiceLink *link, int32_t *accumulator, int count, int audible)
{
    QwilVoice *voice = link->voice;
    const unsigned char *data = block_samples(voice->block);
    long long length = voice->block->length;
    long long position = link->position;
    uint32_t fraction = link->fraction;
    Step step = step_of(voice);
    // A stopped or inaudible link aims at level 0. VOICE_ENDED is not tested, since the left link
    // may have set it earlier in this same fragment.
    int target = (audible && !(voice->flags & VOICE_FINISHED)) ? link->level : 0;
    int previous = link->last_level;
    int k = 0;
    bool ended = false;

    // Hold the old level up to the next zero crossing.
    if (previous && (target != previous || (voice->flags & VOICE_RESTART))) {
        const signed char *row = qwil_mix_volume_table[previous - 1];
        // Bit 7 tells which side of the zero line a byte is on, so the loop runs until the
        // waveform changes sides, where a level change makes the least click.
        int side = data[position] & 0x80;
        while (k < count && position < length && (data[position] & 0x80) == side) {
            accumulator[k++] += row[data[position]];
            step_advance(&position, &fraction, step);
        }
        if (position >= length) {
            position = 0;
            fraction = 0;
            if (!(voice->flags & VOICE_LOOP))
                ended = true;
        }
    }

    // Stored even if no crossing was found, so an old level is held for one fragment at most.
    link->last_level = (unsigned char)target;
    if (voice->flags & VOICE_RESTART) {
        position = 0;
        fraction = 0;
    }

    if (!(voice->flags & VOICE_FINISHED) && !ended && k < count) {
        if (target) {
            const signed char *row = qwil_mix_volume_table[target - 1];
            uint64_t full_step = ((uint64_t)step.whole << 32) | step.fraction;
            while (k < count) {
                // Output samples whose read position still lies in the data.
                long long n = count - k;
                if (full_step) {
                    // Distance to the end in 2^-32 units, divided by the step and rounded up,
                    // counts the reads still inside the data. With 4 bytes left and a step of 1.5
                    // that is 3 reads, at 0, 1.5 and 3. The inner loops then need no end check.
                    uint64_t rest = ((uint64_t)(length - position) << 32) - fraction;
                    uint64_t covered = rest / full_step + (rest % full_step != 0);
                    if (covered < (uint64_t)n)
                        n = (long long)covered;
                }
                int32_t *acc = accumulator + k;
                // At the output rate the fraction cannot change, so the bytes can be read in a
                // straight run.
                if (step.whole == 1 && step.fraction == 0) {
                    const unsigned char *p = data + position;
                    for (long long i = 0; i < n; i++)
                        acc[i] += row[p[i]];
                    position += n;
                } else {
                    for (long long i = 0; i < n; i++) {
                        acc[i] += row[data[position]];
                        step_advance(&position, &fraction, step);
                    }
                }
                k += (int)n;
                if (position >= length) {
                    if (voice->flags & VOICE_LOOP) {
                        position = 0;  // the fraction is kept
                    } else {
                        ended = true;
                        position = 0;
                        fraction = 0;
                        break;
                    }
                }
            }
            if (position >= length)
                position = 0;
        } else {
            // Unheard links skip the samples and only move on, so they are at the right place when
            // they become audible. 512 samples at half the output rate move the position by 256.
            long long rate = voice->rate > 0 ? voice->rate : 0;
            position += (long long)(count - k) * rate / voice->output_rate;
            fraction = 0;
            if (position >= length) {
                if (voice->flags & VOICE_LOOP) {
                    position %= length;
                } else {
                    ended = true;
                    position = 0;
                }
            }
        }
    }
    if (ended)
        voice->flags |= VOICE_ENDED;
    // Positions leave here below the length, which the next fragment relies on when it reads
    // data[position] without a check.
    link->position = (int)position;
    link->fraction = fraction;
}

static inline int clamp_sample(int32_t v, int low, int high)
{
    return v < low ? low : v > high ? high : (int)v;
}

void qwil_mix_fragment(QwilMixer *mixer)
{
    int count = mixer->samples_per_fragment;
    // Nothing is mixed and no voice advances in this case.
    if (!mixer->output || !mixer->left || count <= 0)
        return;
    int stereo = mixer->stereo && mixer->right;
    memset(mixer->left, 0, sizeof(int32_t) * count);
    if (stereo)
        memset(mixer->right, 0, sizeof(int32_t) * count);

    // Loudest links first; every link advances, heard or not.
    int budget = mixer->voice_limit;
    for (int level = LEVELS - 1; level >= 0; level--) {
        QwilVoiceLink *l = qwil_mix_level_lists[0][level];
        QwilVoiceLink *r = stereo ? qwil_mix_level_lists[1][level] : nullptr;
        while (l || r) {
            if (l) {
                int audible = budget > 0 && level > 0;
                budget -= audible;
                qwil_mix_voice(l, mixer->left, count, audible);
                l = l->next;
            }
            if (r) {
                int audible = budget > 0 && level > 0;
                budget -= audible;
                qwil_mix_voice(r, mixer->right, count, audible);
                r = r->next;
            }
        }
    }

    // Unlinking waits for this second pass, because the first one still needs both links of a
    // voice in their lists. The left lists suffice, as every linked voice has its left link there.
    for (int level = LEVELS - 1; level >= 0; level--) {
        QwilVoiceLink *link = qwil_mix_level_lists[0][level];
        while (link) {
            // Read before qwil_mix_voice_unlink clears it.
            QwilVoiceLink *next = link->next;
            QwilVoice *voice = link->voice;
            voice->flags &= ~VOICE_RESTART;
            // The two channels may have taken different paths with different rounding, so the
            // right is set to the left after each fragment to keep them in step.
            voice->right.position = voice->left.position;
            voice->right.fraction = voice->left.fraction;
            if (voice->flags & (VOICE_FINISHED | VOICE_ENDED)) {
                voice->flags &= ~(VOICE_FINISHED | VOICE_ENDED | VOICE_LINKED);
                qwil_mix_voice_unlink(voice);
            }
            link = next;
        }
    }

    unsigned char *out = mixer->output;
    if (mixer->bits16) {
        for (int i = 0; i < count; i++) {
            // The sum of many voices can leave the 8-bit range and is clipped, not wrapped. The
            // result lies within -32512..32512, and memcpy makes no demand on the alignment of the
            // output.
            int16_t left = (int16_t)(clamp_sample(mixer->left[i], -127, 127) * 256);
            memcpy(out, &left, 2);
            out += 2;
            if (mixer->stereo) {
                // A stereo mixer without a right accumulator still gets both interleaved channels,
                // the right one silent.
                int32_t v = stereo ? mixer->right[i] : 0;
                int16_t right = (int16_t)(clamp_sample(v, -127, 127) * 256);
                memcpy(out, &right, 2);
                out += 2;
            }
        }
    } else {
        // Eight-bit output is unsigned, so the clipped sum is moved up by 128 into 0..255 and
        // silence is written as 128.
        for (int i = 0; i < count; i++) {
            *out++ = (unsigned char)(clamp_sample(mixer->left[i], -128, 127) + 128);
            if (mixer->stereo) {
                int32_t v = stereo ? mixer->right[i] : 0;
                *out++ = (unsigned char)(clamp_sample(v, -128, 127) + 128);
            }
        }
    }
}
