// Engine-sound descriptions, sound tables, raw sample files and voices.

#include "bike/snd_engine.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bike/bike_assets.h"
#include "bike/bike_controls.h"
#include "core/files.h"
#include "core/msg.h"
#include "core/stream.h"
#include "core/util.h"
#include "platform/qwil_audio.h"

// Turns text descriptions of engine sounds into voices the synthesis can run. snd_engine_load
// opens the sound, resets the voice, copies in one of three built-in parameter sets, then lets a
// description file overwrite parts of it line by line. A soundtable line goes through
// snd_load_sound_table, which looks in the sound_tables list before reading a file, and each cell
// takes its samples from a shared cache. Voices hold plain pointers into these tables and buffers,
// so a table stays allocated once it is linked into the list.
SoundTable *sound_tables;
// Static storage starts as zeros, so a voice has a null sound until snd_engine_load runs, and
// snd_engine_free accepts that state.
EngineVoice engine_voices[ENGINE_VOICE_COUNT];

namespace {

// RAW_NAME_CHARS has to stay one above the width in the "%1023s" format of cell_read, which leaves
// room for the terminating zero.
enum { BRAAP_LINE_CHARS = 1024, RAW_NAME_CHARS = 1024, BUILTIN_WAVE_SAMPLES = 1024 };

// Owns the sample buffer that table cells point into. The records may move when the vector grows,
// but the buffers stay where they are.
struct SampleFile {
    const char *path;   // interned
    float *samples;
    int sample_count;
};

// Raw files read so far, shared between tables; kept for the run.
std::vector<SampleFile> sample_cache;

// Templates copied whole into a voice before its description is applied, so a file's changes stay
// in that voice.
EngineParams builtin_four_stroke, builtin_two_stroke, builtin_50cc;
bool builtins_ready;

const float PI_F = 3.14159265358979f;

// A table block with its cells and name, cells zeroed.
SoundTable *table_alloc(const char *name, int rows, int columns)
{
    // Widened before multiplying, so the size arithmetic is done in size_t rather than int.
    size_t cells = (size_t)rows * (size_t)columns;
    size_t name_bytes = strlen(name) + 1;
    size_t bytes = sizeof(SoundTable) + cells * sizeof(SoundCell) + name_bytes;
    SoundTable *t = (SoundTable *)util_xmalloc(bytes);
    SoundCell *c = (SoundCell *)(t + 1);
    // Zeroed cells have a null remap, so table_drop can run on a table whose reading stopped
    // halfway.
    memset(c, 0, cells * sizeof(SoundCell));
    // The name goes last because characters need no alignment, while the cells before it do.
    char *n = (char *)(c + cells);
    memcpy(n, name, name_bytes);
    // The table is not in the list yet; the caller links it once its cells are filled.
    t->next = nullptr;
    t->name = n;
    t->cells = c;
    t->rows = rows;
    t->columns = columns;
    return t;
}

// Frees the remap lists and the single block. The samples are left alone because they belong to
// the cache and other tables may use them. Meant for a table that was not linked into
// sound_tables, since nothing is unlinked here.
void table_drop(SoundTable *t)
{
    for (int i = 0; i < t->rows * t->columns; i++)
        free(t->cells[i].remap);
    free(t);
}

SoundTable *table_find(const char *name)
{
    // Names are compared byte for byte, so two spellings of one path count as two tables.
    for (SoundTable *t = sound_tables; t; t = t->next)
        if (strcmp(t->name, name) == 0)
            return t;
    return nullptr;
}

// A one-row table with columns at load 0 and 1, one cycle of wave(x) in
// each cell, the load-0 cell at a quarter of the level.
SoundTable *builtin_table(const char *name, float (*wave)(float x))
{
    SoundTable *t = table_alloc(name, 1, 2);
    float *full = (float *)util_xmalloc(sizeof(float) * BUILTIN_WAVE_SAMPLES);
    float *quiet = (float *)util_xmalloc(sizeof(float) * BUILTIN_WAVE_SAMPLES);
    for (int i = 0; i < BUILTIN_WAVE_SAMPLES; i++) {
        // Dividing by 1023 makes x run from 0 to exactly 1, both ends included.
        full[i] = wave((float)i / (float)(BUILTIN_WAVE_SAMPLES - 1));
        quiet[i] = full[i] * 0.25f;
    }
    // Cell 0 is the load-0 column and gets the quiet wave; cell 1 is the load-1 column and gets
    // the full one.
    SoundCell *cells[2] = {&t->cells[0], &t->cells[1]};
    float *waves[2] = {quiet, full};
    for (int c = 0; c < 2; c++) {
        cells[c]->samples = waves[c];
        cells[c]->sample_count = BUILTIN_WAVE_SAMPLES;
        cells[c]->cycles = 1;
        cells[c]->remap = nullptr;
        cells[c]->remap_count = 0;
        // With a single row the synthesis picks that row at any rpm, so the value has no effect.
        cells[c]->rpm = 0.0f;
        cells[c]->load = (float)c;
    }
    t->next = sound_tables;
    sound_tables = t;
    return t;
}

float four_stroke_wave(float x)
{
    // The absolute sine lies in 0..1, so this part swings between -0.25 and 0.25 over the whole
    // cycle.
    float s = (fabsf(sinf(3.0f * PI_F * x + 0.5246f)) - 0.5f) * 0.5f;
    // The first quarter adds two full sine periods whose strength falls from 1 at x = 0 to 0 at x
    // = 0.25, so the added part ends without a step.
    if (x < 0.25f)
        s += sinf(16.0f * PI_F * x) * (1.0f - 4.0f * x);
    return s;
}

float two_stroke_wave(float x)
{
    // One sine period fading out over the first quarter, then silence for the rest of the cycle.
    if (x < 0.25f)
        return sinf(8.0f * PI_F * x) * (1.0f - 4.0f * x);
    return 0.0f;
}

void params_init(EngineParams *p, SoundTable *table, float cycles, float low, float high,
                 float idle, float full, float pipe_length, float pipe_range, float pipe_gain)
{
    // Clears the whole pattern arrays, of which just the first entries are set below.
    memset(p, 0, sizeof *p);
    p->table = table;
    p->cycles_per_rev = cycles;
    p->low_torque = low;
    p->high_torque = high;
    p->idle_level = idle;
    p->full_level = full;
    p->min_rpm = 1000.0f;
    snd_pipe_delays(p, pipe_length, pipe_range, pipe_gain, 0, ENGINE_PIPE_TAPS - 1);
    // A bias of 0 and a scale of 1 leave the rpm unchanged. The counts must be at least 1 because
    // the synthesis takes the firing count modulo each of them.
    p->bias[0] = 0.0f;
    p->scale[0] = 1.0f;
    p->bias_count = 1;
    p->scale_count = 1;
}

void builtins_prepare(void)
{
    // A second pass would link both tables again and overwrite the templates.
    if (builtins_ready)
        return;
    SoundTable *four = builtin_table("default_four_stroke", four_stroke_wave);
    SoundTable *two = builtin_table("default_two_stroke", two_stroke_wave);
    // Half a firing per revolution: 6000 rpm gives 50 firings a second here, against 100 for the
    // two-stroke sets.
    params_init(&builtin_four_stroke, four, 0.5f, -2.5f, 2.5f, 0.5f, 1.0f, 5.0f, 0.918f, -0.85f);
    params_init(&builtin_two_stroke, two, 1.0f, -3.5f, 3.5f, 0.75f, 1.0f, 1.75f, 0.3f, -0.75f);
    // Shares the two-stroke table but reaches full load at a torque of 1.5 instead of 3.5.
    params_init(&builtin_50cc, two, 1.0f, -3.5f, 1.5f, 0.75f, 1.0f, 1.75f, 0.3f, -0.75f);
    builtins_ready = true;
}

// ------------------------------------------------------------ raw samples

// The samples of a raw file, from the cache or read now; null when it does
// not open, holds no whole sample, is longer than the limit or no buffer
// can be had.
const SampleFile *sample_file_get(const char *path)
{
    for (const SampleFile &f : sample_cache)
        if (strcmp(f.path, path) == 0)
            return &f;
    Stream *s = fs_open(path, "rb");
    if (!s)
        return nullptr;
    size_t count = 0, capacity = 0;
    float *samples = nullptr;
    bool ok = true;
    for (;;) {
        // Low byte first, then high byte; the end of the file at either one stops the loop.
        int lo = fs_getc(s);
        if (lo < 0)
            break;
        int hi = fs_getc(s);
        if (hi < 0)
            break;  // an odd last byte is dropped
        // Tested before storing, so a file of exactly the limit is accepted and one more whole
        // sample rejects it.
        if (count >= (size_t)SOUND_FILE_MAX_SAMPLES) {
            qwil_log("Sound file '%.512s' holds more than %d samples\n", path,
                     (int)SOUND_FILE_MAX_SAMPLES);
            ok = false;
            break;
        }
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 4096;
            // The result goes to a second pointer because a failed realloc leaves the old buffer
            // allocated, and it still has to be freed below.
            float *bigger = (float *)realloc(samples, grown * sizeof(float));
            if (!bigger) {
                ok = false;
                break;
            }
            samples = bigger;
            capacity = grown;
        }
        // Rebuilds the signed value: bytes 00 80 give 32768, which becomes -32768 and is stored as
        // -1.0, while FF 7F gives 32767, just under 1.0.
        int v = lo | (hi << 8);
        if (v >= 32768)
            v -= 65536;
        samples[count++] = (float)v / 32768.0f;
    }
    fs_close(s);
    if (!ok || count == 0) {
        free(samples);
        return nullptr;
    }
    // Only successful reads are cached, so a failed file is tried again next time. The returned
    // pointer refers into the vector and may dangle after the next push_back, so callers copy the
    // fields out at once, as cell_read does.
    sample_cache.push_back(SampleFile{util_intern(path), samples, (int)count});
    return &sample_cache.back();
}

// ------------------------------------------------------------ sound tables

// Reads one cell's line: the remap list, cycles and the raw file. 1 when
// the cell is whole; otherwise the cell's message has been printed.
int cell_read(Stream *s, SoundCell *cell, int row, int column, const char *table_name)
{
    std::vector<int> remap;
    for (;;) {
        int v = 0;
        int r = fs_scanf(s, "%d", &v);
        if (r < 0) {
            msg_print("(%d, %d) Error reading '%.512s'\n", row, column, table_name);
            return 0;
        }
        if (r == 0) {
            msg_print("(%d, %d) Bad remap entry\n", row, column);
            return 0;
        }
        // Just -1 ends the list; other negative entries are kept and wrapped into range further
        // down.
        if (v == -1)
            break;
        if (remap.size() >= (size_t)SOUND_REMAP_MAX) {
            msg_print("(%d, %d) Bad remap entry\n", row, column);
            return 0;
        }
        remap.push_back(v);
    }
    float cycles = 0.0f;
    char raw[RAW_NAME_CHARS];
    raw[0] = '\0';
    if (fs_scanf(s, "%f %1023s", &cycles, raw) != 2) {
        // Names the raw file if its name was read, otherwise the table.
        msg_print("(%d, %d) Error reading '%.512s'\n", row, column, raw[0] ? raw : table_name);
        return 0;
    }
    // The synthesis divides by the cycles and starts each firing at one.
    if (!(cycles >= 1.0f && cycles <= (float)SOUND_CYCLES_MAX)) {
        // A NaN count ends up here as well, because the range test is written as a negated
        // "inside" condition.
        msg_print("(%d, %d) Bad cycle count in '%.512s'\n", row, column, table_name);
        return 0;
    }
    // The name comes from the table file, so it has to pass the asset name check before anything
    // is opened.
    const SampleFile *file = fs_asset_name_ok(raw) ? sample_file_get(raw) : nullptr;
    if (!file) {
        msg_print("(%d, %d) Error reading '%.512s'\n", row, column, raw);
        return 0;
    }
    // The fraction is cut off, so 2.7 becomes 2. The check above keeps the result at 1 or more,
    // which the modulo below relies on.
    cell->cycles = (int)cycles;
    cell->samples = file->samples;
    cell->sample_count = file->sample_count;
    // An empty list leaves remap null, and the synthesis then steps through the cycles in order.
    if (!remap.empty()) {
        // Allocated after the last check that can fail, so no error path here has to release it.
        cell->remap = (int *)util_xmalloc(remap.size() * sizeof(int));
        cell->remap_count = (int)remap.size();
        for (size_t i = 0; i < remap.size(); i++) {
            // Wraps entries into 0..cycles-1: with 4 cycles, 6 becomes 2, and -3 stays -3 under %
            // and then becomes 1.
            int m = remap[i] % cell->cycles;
            cell->remap[i] = m < 0 ? m + cell->cycles : m;
        }
    }
    return 1;
}

// Reads the header, the row and column values, then the cells, with ok carrying the first failure
// through the loops. The table joins sound_tables only when whole; otherwise it is dropped and
// null is returned.
SoundTable *table_read(const char *name)
{
    Stream *s = fs_open(name, "rb");
    if (!s) {
        msg_print("Error reading '%.512s'\n", name);
        return nullptr;
    }
    fs_limit(s, FS_TEXT_MAX_BYTES);
    int rows = 0, columns = 0;
    SoundTable *t = nullptr;
    bool ok = fs_scanf(s, " SOUNDTABLE %d %d", &rows, &columns) == 2;
    // Checked before table_alloc, so a header cannot ask for an empty or huge block.
    if (ok && (rows < 1 || rows > SOUND_TABLE_MAX_ROWS || columns < 1 ||
               columns > SOUND_TABLE_MAX_COLUMNS)) {
        msg_print("'%.512s': %d x %d cells (1..%d rows, 1..%d columns)\n", name, rows, columns,
                  (int)SOUND_TABLE_MAX_ROWS, (int)SOUND_TABLE_MAX_COLUMNS);
        ok = false;
    }
    if (ok) {
        t = table_alloc(name, rows, columns);
        float value = 0.0f;
        // The row's rpm is copied into each of its cells, which lets the synthesis read it from
        // the first column alone.
        for (int r = 0; ok && r < rows; r++) {
            ok = fs_scanf(s, "%f", &value) == 1;
            for (int c = 0; ok && c < columns; c++)
                t->cells[r * columns + c].rpm = value;
        }
        for (int c = 0; ok && c < columns; c++) {
            ok = fs_scanf(s, "%f", &value) == 1;
            for (int r = 0; ok && r < rows; r++)
                t->cells[r * columns + c].load = value;
        }
        for (int r = 0; ok && r < rows; r++)
            for (int c = 0; ok && c < columns; c++)
                ok = cell_read(s, &t->cells[r * columns + c], r, c, name) != 0;
    }
    fs_close(s);
    if (!ok) {
        // Still null when the header was at fault, as nothing had been allocated.
        if (t)
            table_drop(t);
        msg_print("Error reading '%.512s'\n", name);
        return nullptr;
    }
    t->next = sound_tables;
    sound_tables = t;
    return t;
}

// ------------------------------------------------------------ descriptions

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// After leading white space the word, then white space or the end: the
// text after the word, else null.
const char *word_then(const char *line, const char *word)
{
    while (is_blank(*line))
        line++;
    size_t n = strlen(word);
    if (strncmp(line, word, n) != 0)
        return nullptr;
    // The word must end here, so "biased 3" is not taken for "bias".
    if (line[n] && !is_blank(line[n]))
        return nullptr;
    return line + n;
}

// Up to ENGINE_PATTERN_MAX numbers, read while they parse.
int numbers_read(const char *text, float *out)
{
    int count = 0;
    while (count < ENGINE_PATTERN_MAX) {
        float v = 0.0f;
        int used = 0;
        // %n stores how far the parse got without adding to the result, so 1 still means success.
        // "1.5 2 x" yields two numbers and stops at the x.
        if (sscanf(text, "%f%n", &v, &used) != 1)
            break;
        out[count++] = v;
        text += used;
    }
    return count;
}

// Applies one line to the parameters and cuts off its comment in place. A line that matches no
// keyword, or lacks its number, changes nothing.
void braap_line(EngineParams *p, char *line)
{
    char *hash = strchr(line, '#');
    if (hash)
        *hash = '\0';
    // sscanf leaves unread variables alone, so these stand in for omitted pipe fields: "pipe 3"
    // keeps range 0.918, gain -0.85 and the full span of taps.
    float a = 5.0f, b = 0.918f, g = -0.85f, f = 0.0f;
    int first = 0, last = ENGINE_PIPE_TAPS - 1;
    const char *rest;
    if (strncmp(line, "pipe", 4) == 0 &&
        sscanf(line, "pipe %f %f %f %d %d", &a, &b, &g, &first, &last) >= 1) {
        snd_pipe_delays(p, a, b, g, first, last);
    } else if (strncmp(line, "minrpm", 6) == 0 && sscanf(line, "minrpm %f", &f) == 1) {
        p->min_rpm = f;
    } else if (strncmp(line, "lowtorque", 9) == 0 && sscanf(line, "lowtorque %f", &f) == 1) {
        p->low_torque = f;
    } else if (strncmp(line, "hightorque", 10) == 0 && sscanf(line, "hightorque %f", &f) == 1) {
        p->high_torque = f;
    } else if ((rest = word_then(line, "bias"))) {
        // Replaces the whole pattern. With no numbers the count becomes 0, which braap_read
        // repairs after the last line.
        p->bias_count = numbers_read(rest, p->bias);
    } else if ((rest = word_then(line, "scale"))) {
        p->scale_count = numbers_read(rest, p->scale);
    } else if ((rest = word_then(line, "soundtable"))) {
        // The name runs to the end of the line, so it may contain blanks; just the outer ones,
        // newline included, are trimmed.
        while (is_blank(*rest))
            rest++;
        char name[BRAAP_LINE_CHARS];
        snprintf(name, sizeof name, "%s", rest);
        size_t n = strlen(name);
        while (n > 0 && is_blank(name[n - 1]))
            name[--n] = '\0';
        if (n > 0 && !fs_asset_name_ok(name)) {
            msg_print("Sound table outside the data folders: '%.512s'\n", name);
        } else if (n > 0) {
            // If the table cannot be loaded, the voice keeps the one it already had.
            SoundTable *t = snd_load_sound_table(name);
            if (t)
                p->table = t;
        }
    }
}

void braap_read(EngineParams *p, Stream *s)
{
    // Sets the gain of each tap to 0, which removes the built-in echoes. A description without a
    // pipe line therefore has none, and several pipe lines can each fill their own taps.
    snd_pipe_delays(p, 1.0f, 1.0f, 0.0f, 0, ENGINE_PIPE_TAPS - 1);
    char line[BRAAP_LINE_CHARS];
    while (fs_gets(s, line, sizeof line))
        braap_line(p, line);
    // Keeps the counts at 1 or more, since the synthesis uses them as divisors.
    if (p->bias_count <= 0) {
        p->bias[0] = 0.0f;
        p->bias_count = 1;
    }
    if (p->scale_count <= 0) {
        p->scale[0] = 1.0f;
        p->scale_count = 1;
    }
}

// The name with the text from position at on replaced by ".braap".
char *braap_name(const char *name, size_t at)
{
    static const char suffix[] = ".braap";
    // sizeof suffix includes the terminating zero, so no extra byte is added.
    char *out = (char *)util_xmalloc(at + sizeof suffix);
    memcpy(out, name, at);
    memcpy(out + at, suffix, sizeof suffix);
    return out;
}

// The ".braap" for a graphics name: its extension replaced, then while
// that does not open, the text from the last '-' of the file part on.
Stream *braap_open_for(const char *graphics)
{
    const char *slash = strrchr(graphics, '/');
    // Searching from the file part on keeps dots and dashes in folder names out of it.
    size_t file_part = slash ? (size_t)(slash + 1 - graphics) : 0;
    const char *dot = strrchr(graphics + file_part, '.');
    if (!dot)
        return nullptr;
    char *name = braap_name(graphics, (size_t)(dot - graphics));
    Stream *s = fs_open(name, "rb");
    // For "a-b-c.png" this tries a-b-c.braap, a-b.braap and a.braap. Each round removes one dash,
    // so the loop ends.
    while (!s) {
        char *dash = strrchr(name + file_part, '-');
        if (!dash)
            break;
        // Built before the old name is freed, because it copies from it.
        char *shorter = braap_name(name, (size_t)(dash - name));
        free(name);
        name = shorter;
        s = fs_open(name, "rb");
    }
    free(name);
    if (s)
        fs_limit(s, FS_TEXT_MAX_BYTES);
    return s;
}

void voice_sound_create(EngineVoice *voice)
{
    voice->sound = nullptr;
    if (!sound_device)
        return;
    static unsigned char silence[ENGINE_RING_SAMPLES];
    // 128 is the midpoint of unsigned 8-bit audio, hence silence.
    memset(silence, 128, sizeof silence);
    QwilSound *sound = qwil_sound_create(sound_device, ENGINE_RING_SAMPLES, silence, 0);
    if (!sound)
        return;
    // Starts looping at volume 0, and the synthesis sets the real volume later. With no device or
    // no sound the voice keeps a null sound and is skipped.
    qwil_sound_set_loop(sound, 1);
    qwil_sound_set_volume(sound, 0);
    qwil_sound_play(sound);
    voice->sound = sound;
}

}  // namespace

void snd_pipe_delays(EngineParams *params, float length, float range, float gain, int first,
                     int last)
{
    // first is clamped before last is compared with it, so at least one tap in 0..15 is set
    // whatever the arguments.
    if (first < 0)
        first = 0;
    if (first > ENGINE_PIPE_TAPS - 1)
        first = ENGINE_PIPE_TAPS - 1;
    if (last < first)
        last = first;
    if (last > ENGINE_PIPE_TAPS - 1)
        last = ENGINE_PIPE_TAPS - 1;
    float m = length < range ? length : range;
    int n = last - first + 1;
    for (int i = first; i <= last; i++) {
        float l = length;
        // A single tap keeps the full length and avoids dividing by n - 1 = 0.
        if (n > 1) {
            float x = (float)(i - first);
            float q = x / (float)(n - 1);
            // With length 5, range 0.918 and 16 taps, the first tap gets 5 and the last 5 - 0.918
            // * 16 / 16 = 4.082. The squared term makes the spacing uneven.
            l = length - m * (x + q * q) / (float)n;
        }
        // Out and back at the speed of sound, in samples. Held inside the
        // ring, so a wild length cannot overflow the conversion.
        double d = 2.0 * l / ENGINE_SPEED_OF_SOUND * 44100.0;
        // The negated test also turns NaN into 0.
        if (!(d >= 0.0))
            d = 0.0;
        if (d > ENGINE_RING_SAMPLES - 1)
            d = ENGINE_RING_SAMPLES - 1;
        // Stored as ring size minus delay, so the synthesis can add it to the write position and
        // mask. Length 5 gives a delay of 386 samples, stored as 32382.
        params->tap_delays[i] = ENGINE_RING_SAMPLES - (int)d;
        params->tap_gains[i] = gain / (float)n;
    }
}

SoundTable *snd_load_sound_table(const char *name)
{
    // Must come before the search, so the built-in names are found in the list rather than looked
    // for as files.
    builtins_prepare();
    SoundTable *t = table_find(name);
    if (t)
        return t;
    return table_read(name);
}

Stream *snd_default_braap(const BikeObject *bike)
{
    if (!bike)
        return nullptr;
    const char *c = bike_get_class(bike);
    if (!c)
        return nullptr;
    static const char *const classes[][2] = {
        {"50", "@default50.braap"},     {"125", "@default125.braap"},
        {"250f", "@default250f.braap"}, {"250", "@default250.braap"},
        {"450f", "@default450f.braap"},
    };
    // Whole strings are compared, so "250" and "250f" cannot be confused whatever their order.
    for (const auto &entry : classes)
        if (strcmp(c, entry[0]) == 0)
            return fs_open(entry[1], "rb");
    return nullptr;
}

void snd_engine_free(EngineVoice *voice)
{
    if (voice->sound)
        qwil_sound_free(voice->sound);
    // Cleared so that a second call does not free the same sound again.
    voice->sound = nullptr;
}

void snd_engine_load(EngineVoice *voice, const BikeObject *bike, const char *graphics_name)
{
    builtins_prepare();

    // A voice loaded again without being freed would otherwise leave its
    // old stream playing in the mixer for good.
    snd_engine_free(voice);
    voice_sound_create(voice);
    // Echoes are read back from the ring, so old contents would be heard in the new voice.
    memset(voice->ring, 0, sizeof voice->ring);
    voice->level = 0.0f;
    // At 10 Hz the first firing comes about 4410 samples into the synthesis; it then sets the real
    // frequency.
    voice->frequency = 10.0f;
    voice->voice_gain = 1.0f;
    voice->previous_rpm = 1000.0f;
    voice->write_position = 11025;
    voice->phase = 0;
    voice->firing_count = 0;
    voice->misfire = 0;

    const char *engine_class = bike ? bike_get_class(bike) : nullptr;
    // No class means four-stroke, "50" has its own set, a class ending in 'f' is four-stroke and
    // the rest are two-stroke. The test for an empty class keeps strlen - 1 from indexing before
    // the string.
    if (!engine_class)
        voice->params = builtin_four_stroke;
    else if (strcmp(engine_class, "50") == 0)
        voice->params = builtin_50cc;
    else if (engine_class[0] && engine_class[strlen(engine_class) - 1] == 'f')
        voice->params = builtin_four_stroke;
    else
        voice->params = builtin_two_stroke;

    // Graphics names reach here from other riders and demo headers: only
    // names inside the game data are opened.
    const char *graphics = graphics_name;
    if (!graphics && bike)
        graphics = bike_get_graphics_texture_name(bike);
    if (graphics && !bike_asset_name_ok(graphics))
        graphics = nullptr;
    Stream *s = graphics ? braap_open_for(graphics) : nullptr;
    // Also reached when the graphics name was rejected or had no matching file. If this fails too,
    // the built-in parameters stay as they are.
    if (!s)
        s = snd_default_braap(bike);
    if (s) {
        braap_read(&voice->params, s);
        fs_close(s);
    }

    // Taken after the description, which may have changed the table. Until the first firing the
    // oscillators read valid samples at gain 0 and do not move.
    const SoundCell *first = &voice->params.table->cells[0];
    for (EngineOscillator &o : voice->oscillators) {
        o.samples = first->samples;
        o.sample_count = first->sample_count;
        o.gain = 0.0f;
        o.position = 0;
        o.step = 0;
    }
}
