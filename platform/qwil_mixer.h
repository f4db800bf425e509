// Software mixer behind the waveOut and readback drivers: voices in lists
// by level, mixed a fragment at a time, loudest first up to a voice limit,
// level changes held to the next zero crossing of the waveform.
//
// The mixer has no lock of its own: a driver with a second thread calls
// every operation under its mixer lock.
#pragma once

#include <stdint.h>

struct QwilMixer {
    unsigned char *output;     // one fragment; stereo interleaved, left first
    int32_t *left;             // accumulators of samples_per_fragment entries
    int32_t *right;            // stereo only
    int voice_limit;
    int stereo;
    int output_rate;           // Hz
    int samples_per_fragment;
    int bits16;                // 16-bit signed output, else 8-bit unsigned
};

struct QwilVoice;

// Null when the memory cannot be had or the sound is empty. rate 0: the
// bytes are taken as being at the output rate.
QwilVoice *qwil_mix_sound_create(QwilMixer *mixer, int bytes, const void *samples, int rate);
QwilVoice *qwil_mix_sound_clone(QwilVoice *voice);
void qwil_mix_sound_free(QwilVoice *voice);
int qwil_mix_sound_play(QwilVoice *voice);
int qwil_mix_sound_stop(QwilVoice *voice);
int qwil_mix_set_rate(QwilVoice *voice, int rate);
int qwil_mix_set_volume(QwilVoice *voice, int volume);
int qwil_mix_set_pan(QwilVoice *voice, int pan);
int qwil_mix_set_loop(QwilVoice *voice, int flag);
int qwil_mix_sound_get_position(QwilVoice *voice);
int qwil_mix_sound_write(QwilVoice *voice, int bytes, const void *data, int offset);

// Mixes samples_per_fragment output samples into the mixer's output.
void qwil_mix_fragment(QwilMixer *mixer);
