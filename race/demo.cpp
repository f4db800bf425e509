// Demo recording and playback: the ".kwdemo" header, one frame of packed
// bike states per tick, and seeking while a demo plays.

#include "race/demo.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "bike/snd_engine.h"
#include "core/files.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "race/rider_history.h"
#include "race/standings.h"
#include "world/track.h"
#include "world/track_state.h"

// Writes races to demo files and poses bikes from them again, with one shared state object for
// both directions. Recording goes from demo_record_open, which writes the text header, through
// demo_record_tick, which appends a frame of fixed-size records, to demo_record_close, which may
// rename the result. For playback demo_play_open checks the header and adopts its race format,
// then demo_play_frame consumes one frame per call. A frame carries no marker of its own: the
// header's rider count and version alone tell where it starts, and demo_seek relies on that to
// turn a tick into a file offset.
DemoState demo_state = {};
DemoRiderTable demo_riders = {};
int accurate_skip = 0;

namespace {

const char DEFAULT_DEMO[] = "@demos/default.kwdemo";
const char DEMO_FOLDER[] = "@demos/";
const char LAST_LAP_DEMO[] = "lastlap.kwdemo";
const char FAST_LAP_DEMO[] = "fastlap.kwdemo";
constexpr int HEADER_FIELDS = 5;   // version, riders, length, laps, start
constexpr int RIDER_FIELDS = 5;    // bike, gear, bike graphics, wheel graphics, helmet

// ------------------------------------------------------------- the race

void (*skip_tick)(void) = race_tick;   // the accurate skip's step (a test seam)

BikeObject *slot_bike(int slot)
{
    return race_slot_bike(slot);
}

int slot_kind(int slot)
{
    return race_slot_kind(slot);
}

int online()
{
    return race_net.online;
}

// The slot's engine voice.
void set_gain(int slot, float gain)
{
    // DEMO_SLOTS and ENGINE_VOICE_COUNT are separate limits, so a slot without a voice is passed
    // over instead of writing beyond the array.
    if (slot >= 0 && slot < ENGINE_VOICE_COUNT)
        engine_voices[slot].voice_gain = gain;
}

// Offline the local rider and the robots are recorded; online every bike,
// except the local placeholder of a spectator.
bool slot_recorded(int slot)
{
    // demo_record_open asks this twice and each frame asks it again. The answers must agree for
    // the whole recording, because the header's rider count fixes how many records a frame holds.
    if (!slot_bike(slot))
        return false;
    int kind = slot_kind(slot);
    if (!online())
        return kind == SLOT_LOCAL || kind == SLOT_ROBOT;
    bool spectating = race_net.race_entry == DEMO_SLOTS;
    return !spectating || kind != SLOT_LOCAL;
}

const char *or_empty(const char *text)
{
    return text ? text : "";
}

// ---------------------------------------------------------------- the header

void clear_play_header()
{
    demo_state.play_track = nullptr;
    // The zero bytes matter as well as the null pointers: read_header copies a rider number
    // without a terminator and relies on the cleared byte behind it.
    memset(&demo_riders, 0, sizeof demo_riders);
}

// Prints why a demo is not played.
void refuse(const char *file, const char *format, ...) KW_PRINTF(2, 3);
// A long reason is cut to fit the buffer, 199 characters at most.
void refuse(const char *file, const char *format, ...)
{
    char why[200];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
    const char *slash = strrchr(file, '/');
    msg_print("Demo %.40s not played: %s\n", slash ? slash + 1 : file, why);
}

// One header line, which must end with '\n' (taken off). Null when the
// data ends first, or the line is longer than the buffer or holds a zero
// byte.
char *read_line(Stream *s, char *line)
{
    if (!fs_gets(s, line, DEMO_LINE_CHARS))
        return nullptr;
    // A zero first byte gives n == 0, which has to be caught before line[n - 1] is read.
    size_t n = strlen(line);
    if (n == 0 || line[n - 1] != '\n')
        return nullptr;
    line[n - 1] = '\0';
    return line;
}

// The numbers of the first line as "KW%d %d %d %d %d" reads them: "KW",
// then up to five decimal integers, each after optional white space. The
// count read; *in_range is false when one does not fit an int.
int scan_first_line(const char *line, int out[HEADER_FIELDS], bool *in_range)
{
    *in_range = true;
    if (line[0] != 'K' || line[1] != 'W')
        return 0;
    const char *p = line + 2;
    int count = 0;
    while (count < HEADER_FIELDS) {
        const char *q = p;
        while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\v' || *q == '\f')
            q++;
        bool negative = false;
        if (*q == '+' || *q == '-')
            negative = *q++ == '-';
        if (*q < '0' || *q > '9')
            break;
        long long v = 0;
        for (; *q >= '0' && *q <= '9'; q++) {
            // Digits stop being added once v has passed 2147483648, which keeps v far from
            // overflow however long the number is, while its remaining digits are still stepped
            // over. The limit is one above INT_MAX so that "-2147483648" still comes out as
            // INT_MIN.
            if (v <= (long long)INT_MAX + 1)
                v = v * 10 + (*q - '0');
        }
        if (negative)
            v = -v;
        // An oversized number is stored as 0 but still counts as a field, so read_header can tell
        // a bad number from a missing one.
        if (v < INT_MIN || v > INT_MAX) {
            *in_range = false;
            v = 0;
        }
        out[count++] = (int)v;
        p = q;
    }
    return count;
}

// A track folder from a header must stay inside the data folders.
bool folder_name_safe(const char *name)
{
    return fs_relative_name_ok(name);
}

bool track_installed(const char *name)
{
    // The null test sits in the loop condition, so without a track list no track counts as
    // installed.
    for (int i = 0; track_run.track_dirs && i < track_run.track_count; i++)
        if (track_run.track_dirs[i] && strcmp(track_run.track_dirs[i], name) == 0)
            return true;
    return false;
}

// The text points into read_header's line buffer, which the next header line overwrites, so a name
// that is kept has to be interned.
const char *intern_or_null(const char *text)
{
    return text && text[0] ? util_intern(text) : nullptr;
}

// A rider line split at '|': bike, gear, bike graphics, wheel graphics,
// helmet. Missing trailing fields and empty ones stay null; text after a
// fifth '|' is ignored. 0 (with the field's name) when a texture name
// would reach outside the game data.
int read_rider_fields(char *line, DemoRider *rider, const char **bad)
{
    // The line is cut in place. "crf250||@a.png" gives the bike "crf250", an empty gear and the
    // bike graphics "@a.png", and leaves the last two pointers null.
    char *field[RIDER_FIELDS] = {};
    char *p = line;
    for (int i = 0; i < RIDER_FIELDS && p; i++) {
        field[i] = p;
        p = strchr(p, '|');
        if (p)
            *p++ = '\0';
    }
    static const char *const names[RIDER_FIELDS] = {"bike", "riding gear", "bike graphics",
                                                    "wheel graphics", "helmet"};
    // The names are checked before anything is stored, so a refused line leaves the rider
    // untouched.
    for (int i = 1; i < RIDER_FIELDS; i++) {
        if (field[i] && field[i][0] && !bike_asset_name_ok(field[i])) {
            *bad = names[i];
            return 0;
        }
    }
    rider->bike = intern_or_null(field[0]);
    rider->gear = intern_or_null(field[1]);
    rider->bike_graphics = intern_or_null(field[2]);
    rider->wheel_graphics = intern_or_null(field[3]);
    rider->helmet = intern_or_null(field[4]);
    return 1;
}

// Reads and checks the whole header of an open demo. 1 when it can be
// played; otherwise the reason has been printed.
int read_header(Stream *s, const char *file)
{
    char line[DEMO_LINE_CHARS];
    if (!read_line(s, line)) {
        refuse(file, "no header");
        return 0;
    }
    // Defaults survive for the fields a line lacks: "KW04 12 5000" yields 12 riders, 5000 ticks, 0
    // laps and start tick 1792.
    int v[HEADER_FIELDS] = {0, 0, 0, 0, DEMO_DEFAULT_START_TICK};
    bool in_range = true;
    int fields = scan_first_line(line, v, &in_range);
    if (fields < 3) {
        refuse(file, "not a demo header");
        return 0;
    }
    if (!in_range) {
        refuse(file, "header number out of range");
        return 0;
    }
    int version = v[0], riders = v[1], length = v[2], laps = v[3], start = v[4];
    if (version != DEMO_OLD_VERSION && version != DEMO_VERSION) {
        refuse(file, "version %d (4 and 5 play)", version);
        return 0;
    }
    // The upper limit is also the size of demo_riders, which the loop below fills by index.
    if (riders < 0 || riders > DEMO_SLOTS) {
        refuse(file, "%d riders (0 to %d allowed)", riders, (int)DEMO_SLOTS);
        return 0;
    }
    if (length < 0 || laps < 0 || start < 0) {
        refuse(file, "negative race length, laps or start tick");
        return 0;
    }

    if (!read_line(s, line)) {
        refuse(file, "track line missing or broken");
        return 0;
    }
    if (!folder_name_safe(line)) {
        refuse(file, "unusable track folder \"%.60s\"", line);
        return 0;
    }
    if (!track_installed(line)) {
        refuse(file, "track \"%.60s\" is not installed", line);
        return 0;
    }
    demo_state.play_track = util_intern(line);

    for (int k = 0; k < riders; k++) {
        DemoRider *rider = &demo_riders.rider[k];
        const char *bad = nullptr;
        if (!read_line(s, line)) {
            refuse(file, "rider %d of %d missing or broken", k + 1, riders);
            return 0;
        }
        if (!read_rider_fields(line, rider, &bad)) {
            refuse(file, "rider %d has an unusable %s texture name", k + 1, bad);
            return 0;
        }
        if (!read_line(s, line)) {
            refuse(file, "rider %d has no number line", k + 1);
            return 0;
        }
        // At most 3 characters are copied, so "1234" becomes "123".
        memcpy(rider->number, line, strnlen(line, DEMO_NUMBER_CHARS - 1));
    }

    // Set after the last check, so a refused header leaves the rider count at the 0 that
    // demo_play_open gave it.
    demo_state.play_rider_count = riders;
    demo_state.play_version = version;
    // Where the reading stopped: every byte of the header counts, whatever
    // the lines hold.
    demo_state.play_data_offset = s->pos;
    demo_state.play_start_tick = start;
    demo_state.play_length_ticks = length;
    demo_state.play_laps = laps;
    return 1;
}

// Reads (and drops) count records of size bytes.
void skip_records(Stream *s, int count, int size)
{
    // The buffer bounds size: it may not exceed BIKE_STATE_BYTES, the larger of the two playable
    // record sizes.
    uint8_t record[BIKE_STATE_BYTES];
    for (int k = 0; k < count; k++)
        fs_read(s, record, (size_t)size);
}

}  // namespace

// ---------------------------------------------------------------- records

int demo_record_size(int version)
{
    if (version == DEMO_OLD_VERSION)
        return BIKE_STATE_V4_BYTES;
    if (version == DEMO_VERSION)
        return BIKE_STATE_BYTES;
    return 0;
}

// With the data at 100, frame 10 of 4 riders starts at 100 + 10 * 4 * 39 = 1660 in version 5 and
// at 1140 in version 4. A full field of 160 riders takes 6240 bytes a frame and passes 2 GB after
// about 344000 frames, more than 32 bits can address.
int64_t demo_frame_offset(int64_t data_offset, int64_t frame, int riders, int version)
{
    return data_offset + frame * (int64_t)riders * (int64_t)demo_record_size(version);
}

// ---------------------------------------------------------------- recording

void demo_record_open(void)
{
    // A recording still open is finished first, so record_stream is null on both early returns
    // below.
    if (demo_state.record_stream) {
        fs_close(demo_state.record_stream);
        demo_state.record_stream = nullptr;
    }
    char *lap_name = nullptr;
    const char *name = DEFAULT_DEMO;
    if (race_state.time_trial) {
        lap_name = track_file_name(LAST_LAP_DEMO);
        if (!lap_name)
            return;
        name = lap_name;
    }
    Stream *s = fs_open(name, "wb");
    if (!s)
        qwil_log("Can't record the demo %s\n", name);
    // name may point into lap_name, so the log line above has to come before the free.
    free(lap_name);
    if (!s)
        return;
    demo_state.record_stream = s;

    // Counted ahead, because the count stands in the first header line, before the riders
    // themselves.
    int count = 0;
    for (int slot = 0; slot < DEMO_SLOTS; slot++)
        if (slot_recorded(slot))
            count++;
    fs_printf(s, "KW%02d %d %d %d %d\n", (int)DEMO_VERSION, count, race_state.length_ticks,
              race_state.laps, phys_race.start_tick);
    fs_printf(s, "%s\n", or_empty(track_world.track_folder));
    for (int slot = 0; slot < DEMO_SLOTS; slot++) {
        if (!slot_recorded(slot))
            continue;
        // Starts all null, so a rider for whom nothing is filled in still gets "||||" and an empty
        // number line. The reader expects two lines per rider.
        RaceRiderStrings t = {};
        if (online()) {
            if (race_net.rider)
                race_net.rider(slot, &t);
        } else {
            const BikeObject *bike = slot_bike(slot);
            t.number = bike->number;
            t.bike = bike->info.name;
            t.gear = bike_get_gear_texture_name(bike);
            t.helmet = bike_get_helmet_texture_name(bike);
            t.bike_graphics = bike_get_graphics_texture_name(bike);
            t.wheel_graphics = bike_get_wheel_texture_name(bike);
        }
        fs_printf(s, "%s|%s|%s|%s|%s\n%s\n", or_empty(t.bike), or_empty(t.gear),
                  or_empty(t.bike_graphics), or_empty(t.wheel_graphics), or_empty(t.helmet),
                  or_empty(t.number));
    }
    fs_flush(s);
}

void demo_record_close(void)
{
    if (demo_state.record_stream)
        fs_close(demo_state.record_stream);
    demo_state.record_stream = nullptr;
    if (!demo_state.save_name[0])
        return;
    size_t n = strlen(DEMO_FOLDER) + strlen(demo_state.save_name) + 1;
    char *target = (char *)util_xmalloc(n);
    snprintf(target, n, "%s%s", DEMO_FOLDER, demo_state.save_name);
    // The platform this came from refused to rename onto an existing file;
    // an earlier demo of that name must not be lost.
    if (!fs_rename_no_replace(DEFAULT_DEMO, target)) {
        if (errno == EEXIST)
            msg_print("Demo not renamed: %.60s already exists\n", demo_state.save_name);
        else
            msg_print("Demo not renamed to %.60s\n", demo_state.save_name);
    }
    free(target);
    // A save name serves once: it is cleared even when the rename failed, so it does not carry
    // over to the next recording.
    demo_state.save_name[0] = '\0';
}

int demo_recording(void)
{
    return demo_state.record_stream ? 1 : 0;
}

void demo_record_states(const uint8_t *records, int count)
{
    Stream *s = demo_state.record_stream;
    if (!s)
        return;
    if (count > 0)
        fs_write(s, records, (size_t)count * BIKE_STATE_BYTES);
    fs_flush(s);
}

void demo_record_tick(void)
{
    if (!demo_state.record_stream)
        return;
    if (online()) {
        demo_record_frame();
        return;
    }
    // Room for every slot: 160 * 39 = 6240 bytes. The buffer is shared between calls, so this must
    // not run on two threads at once.
    static uint8_t records[(int)DEMO_SLOTS * (int)BIKE_STATE_BYTES];
    int count = 0;
    // count moves on just for recorded slots, so the records lie without gaps: slots 0 and 3
    // become records 0 and 1.
    for (int slot = 0; slot < DEMO_SLOTS; slot++)
        if (slot_recorded(slot))
            phys_state_pack(slot_bike(slot), records + BIKE_STATE_BYTES * count++);
    demo_record_states(records, count);
}

void demo_record_frame(void)
{
    Stream *s = demo_state.record_stream;
    // Nothing is written before tick 127, when the state of tick 0 goes out. Frame 0 thus holds
    // tick 0 in spite of the delay, which the offsets in demo_seek count on.
    int tick = phys_race.tick;
    if (!s || tick < DEMO_ONLINE_DELAY_TICKS)
        return;
    int own = race_net.server_slot;
    for (int slot = 0; slot < DEMO_SLOTS; slot++) {
        if (!slot_recorded(slot))
            continue;
        uint8_t record[BIKE_STATE_BYTES];
        net_state_at(slot, record, tick - DEMO_ONLINE_DELAY_TICKS);
        // The silence is measured from the current tick, not the delayed one. At 128 ticks a
        // second, tick 1000 records tick 873: a rider last heard from at 872 is 128 ticks, or 1 s,
        // behind and is blanked, while one heard from at 873 is kept.
        int64_t last = race_net.last_state_tick[slot];
        // A rider silent for a second or more: no position, no engine.
        if (slot != own && (double)((int64_t)tick - last) * TICK_SECONDS >= 1.0) {
            memset(record, 0, 9);
            record[37] = record[38] = 0;
        }
        fs_write(s, record, BIKE_STATE_BYTES);
    }
    fs_flush(s);
}

// ---------------------------------------------------------------- playback

int demo_play_open(void)
{
    clear_play_header();
    if (demo_state.play_stream) {
        fs_close(demo_state.play_stream);
        demo_state.play_stream = nullptr;
    }
    demo_state.play_rider_count = 0;

    char *lap_name = nullptr;
    const char *name = DEFAULT_DEMO;
    // A chosen file wins over the time trial's ghost; the default demo is the last choice.
    if (demo_state.play_file) {
        name = demo_state.play_file;
    } else if (race_state.time_trial) {
        lap_name = track_file_name(FAST_LAP_DEMO);
        if (!lap_name)
            return 0;
        name = lap_name;
    }
    Stream *s = fs_open(name, "rb");
    int ok = s && read_header(s, name);
    // read_header prints name when it refuses, and name may be lap_name, so the free waits until
    // here.
    free(lap_name);
    if (!ok) {
        if (s)
            fs_close(s);
        // read_header may have stored the track and some riders before it refused, so they are
        // wiped again.
        clear_play_header();
        demo_state.play_rider_count = 0;
        return 0;
    }
    demo_state.play_stream = s;
    // The race takes these values over once the whole header has passed, so a refused demo leaves
    // the race format alone.
    phys_race.start_tick = demo_state.play_start_tick;
    race_state.length_ticks = demo_state.play_length_ticks;
    race_state.laps = demo_state.play_laps;
    return 1;
}

void demo_play_close(void)
{
    if (demo_state.play_stream)
        fs_close(demo_state.play_stream);
    demo_state.play_stream = nullptr;
    demo_state.play_rider_count = 0;
}

void demo_play_frame(void)
{
    Stream *s = demo_state.play_stream;
    if (!s)
        return;
    int size = demo_record_size(demo_state.play_version);
    int r = demo_state.play_rider_count;
    // r counts this frame's unread records. It drops on a short read too, which keeps every later
    // record with its own bike. With 5 riders and 3 external bikes, skip_records drops the last 2.
    for (int slot = 0; slot < DEMO_SLOTS && r > 0; slot++) {
        BikeObject *bike = slot_bike(slot);
        if (!bike || slot_kind(slot) != SLOT_EXTERNAL)
            continue;
        uint8_t record[BIKE_STATE_BYTES];
        if (fs_read(s, record, (size_t)size) == (size_t)size) {
            phys_state_unpack(bike, record, demo_state.play_version, 1);
            set_gain(slot, 1.0f);
        } else {
            set_gain(slot, 0.0f);
        }
        r--;
    }
    skip_records(s, r, size);
}

// ---------------------------------------------------------------- seeking

void demo_set_skip_tick(void (*step)(void))
{
    skip_tick = step ? step : race_tick;
}

void demo_seek(float seconds)
{
    Stream *s = demo_state.play_stream;
    if (!s || demo_state.record_stream)
        return;
    // One bike that the demo does not drive is enough to refuse, since the file holds no state to
    // move it to another time.
    for (int slot = 0; slot < DEMO_SLOTS; slot++)
        if (slot_bike(slot) && slot_kind(slot) != SLOT_EXTERNAL)
            return;
    int tick = phys_race.tick;
    // Worked out in double, so a large jump cannot overflow an int. At 128 ticks a second, 0.5 s
    // from tick 1000 gives 1064.
    double moved = (double)tick + (double)seconds / (double)TICK_SECONDS;

    if (accurate_skip && seconds > 0) {
        double target = std::trunc(moved);
        // The roost setting is global: it is off while the skipped ticks run and must be put back
        // before returning.
        int saved = runtime_settings.roost_frequency;
        runtime_settings.roost_frequency = 0;
        while (phys_race.tick < target) {
            int before = phys_race.tick;
            skip_tick();
            if (phys_race.tick <= before)
                break;   // a race that does not advance
        }
        runtime_settings.roost_frequency = saved;
        return;
    }

    // The jump aims two frames early. From tick 1000, -1 s gives moved = 872 and first = 870;
    // frames 870 and 871 are posed, and both the tick and the next frame to read are 872. Near the
    // start first is held at 0, so the earliest tick reached is 2.
    double first = std::trunc(moved - 2);
    // The negated test also turns a NaN into 0.
    if (!(first >= 0))
        first = 0;
    // Leaves room for b + 2 to fit the int tick.
    if (first > (double)INT_MAX - 2)
        return;
    int64_t b = (int64_t)first;
    int64_t offset = demo_frame_offset(demo_state.play_data_offset, b, demo_state.play_rider_count,
                                       demo_state.play_version);
    // Kept so that a jump past the end can put the stream back where playback was.
    int64_t here = s->pos;
    if (!fs_seek(s, offset))
        return;
    // A plain file lets the seek run past its end: look for the frame.
    if (demo_state.play_rider_count > 0 && fs_getc(s) < 0) {
        fs_seek(s, here);
        return;
    }
    // The probe consumed a byte, so the seek is repeated. With no riders a frame has no bytes and
    // the end of the data is a normal place to stand, so the probe is left out then.
    fs_seek(s, offset);
    b += 2;

    if (b < tick) {
        // Back in time: the gates passed after b are to be passed again.
        for (int slot = 0; slot < DEMO_SLOTS; slot++) {
            BikeObject *bike = slot_bike(slot);
            if (!bike)
                continue;
            // Gates are dropped from the newest back to the first one passed at or before b. With
            // gate ticks 300, 600 and 900 and b = 700, the count goes from 3 to 2. A negative tick
            // does not stop the loop and is dropped as well.
            for (int n = race_bike_gate_count(bike); n > 0; n--) {
                int t = race_bike_gate_tick(bike, n - 1);
                if (t >= 0 && t <= b)
                    break;
                race_bike_set_gate_count(bike, n - 1);
            }
        }
        // A finish is undone too. The standings come last, because they need the reduced gate
        // counts of all bikes.
        race_state.finished = 0;
        race_update_standings();
    }
    phys_race.tick = (int)b;
    demo_play_frame();
    demo_play_frame();
}
