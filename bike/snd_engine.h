// Engine-sound descriptions and voices: the ".braap" files with their
// sound tables and raw sample files, the three built-in descriptions, and
// one looping 32768-byte stream per rider slot that the synthesis
// (bike/snd_engine_synth.h) keeps filled.
//
// ".braap" lines ("#" starts a comment):
//   pipe <length> [<range> [<gain> [<first tap> [<last tap>]]]]
//   minrpm <rpm>      lowtorque <ft-lbf>      hightorque <ft-lbf>
//   bias <rpm> ...    scale <factor> ...      (up to 100 numbers, cycled)
//   soundtable <name>
// A sound table file: "SOUNDTABLE <rows> <columns>", the rows' rpm, the
// columns' loads, then per cell (row by row) a remap list ended by -1, the
// number of engine cycles its samples hold and the raw file's name. Raw
// files are little-endian signed 16-bit mono.
#pragma once

#include <stddef.h>

struct BikeObject;
struct QwilSound;
struct Stream;

enum {
    ENGINE_VOICE_COUNT = 160,
    ENGINE_RING_SAMPLES = 32768,       // also the stream's bytes
    ENGINE_PIPE_TAPS = 16,
    ENGINE_PATTERN_MAX = 100,          // bias and scale entries
    ENGINE_OSCILLATORS = 4,
    // Limits on what a sound table file may ask for.
    SOUND_TABLE_MAX_ROWS = 64,
    SOUND_TABLE_MAX_COLUMNS = 64,
    SOUND_REMAP_MAX = 4096,            // entries of one cell's remap list
    SOUND_CYCLES_MAX = 65536,
    SOUND_FILE_MAX_SAMPLES = 1 << 20,  // oscillator positions are 1/1024 sample in an int
};

// Speed of sound in ft/s; the pipe echoes and the Doppler shift use it.
constexpr float ENGINE_SPEED_OF_SOUND = 1140.63f;

struct SoundCell {
    float *samples;       // full scale +-1
    int sample_count;
    int cycles;           // engine cycles the samples hold (>= 1)
    int *remap;           // or null
    int remap_count;
    float rpm;            // the row's value
    float load;           // the column's value
};

// One allocation: the record, rows x columns cells (row-major), the name.
struct SoundTable {
    SoundTable *next;     // sound_tables list
    const char *name;
    SoundCell *cells;
    int rows, columns;
};

// Every table loaded (the built-in ones too); kept for the run.
extern SoundTable *sound_tables;

struct EngineParams {
    SoundTable *table;
    float cycles_per_rev;            // firings per crankshaft revolution
    float low_torque, high_torque;   // torque at load 0 and load 1
    float idle_level, full_level;
    float min_rpm;
    int tap_delays[ENGINE_PIPE_TAPS];  // 32768 - delay in samples
    float tap_gains[ENGINE_PIPE_TAPS];
    float bias[ENGINE_PATTERN_MAX];
    float scale[ENGINE_PATTERN_MAX];
    int bias_count, scale_count;       // >= 1 after loading
};

struct EngineOscillator {
    const float *samples;
    int sample_count;        // reads stop at the last sample
    float gain;
    int position;            // 1/1024 sample
    int step;                // 1/1024 sample
};

struct EngineVoice {
    QwilSound *sound;        // null: silent, never synthesised
    EngineParams params;
    float ring[ENGINE_RING_SAMPLES];
    float level;
    float frequency;         // firing frequency, Hz
    float voice_gain;        // 0 silences the voice
    float previous_rpm;
    int write_position;
    int phase;               // 24-bit fraction
    int firing_count;
    int misfire;
    EngineOscillator oscillators[ENGINE_OSCILLATORS];
};

extern EngineVoice engine_voices[ENGINE_VOICE_COUNT];

// Prepares the voice for the bike (null: the four-stroke defaults). The
// graphics name is the bike-graphics texture name of the line-up, or null
// for the bike's own; a name that is not a safe "@" asset name counts as
// null. A sound is created only while sound_device is open. A voice that
// still holds a sound has it freed first.
void snd_engine_load(EngineVoice *voice, const BikeObject *bike, const char *graphics_name);
// Frees the voice's sound (if any) and leaves it silent.
void snd_engine_free(EngineVoice *voice);
// The open default ".braap" of the bike's engine class, or null.
Stream *snd_default_braap(const BikeObject *bike);
// Sets pipe taps first..last: lengths falling from length towards
// length - min(length, range), gain / taps each.
void snd_pipe_delays(EngineParams *params, float length, float range, float gain, int first,
                     int last);
// The table of that name (cached, or read now), or null after the messages
// of a broken file.
SoundTable *snd_load_sound_table(const char *name);
