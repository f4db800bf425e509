// Demos: a race recorded as a text header and then one frame per tick of
// packed bike states (bike/bike_state.h), one per recorded rider in slot
// order. Playing a demo poses its riders' bikes from the frames while the
// rest of the race runs as usual.
//
// File layout (".kwdemo"):
//   "KW05 %d %d %d %d\n"   recorded riders, race length in ticks, laps,
//                          tick of the start-gate drop
//   "%s\n"                 the track folder
//   per recorded rider:    "%s|%s|%s|%s|%s\n%s\n": bike model, riding gear,
//                          bike graphics, wheel graphics, helmet (empty =
//                          the bike's own), then the rider number
//   frames                 from the race start on, one per tick: 39 bytes
//                          per rider (26 in version 4)
//
// The last race always goes to "@demos/default.kwdemo"; a time trial
// records each lap to "lastlap.kwdemo" in the track folder and plays the
// best one, "fastlap.kwdemo", as a ghost.
//
// Headers come from other players' files: every count is range-checked,
// the track must be one of the installed tracks and every texture name
// must pass bike_asset_name_ok; a header that fails is not played and the
// reason is printed.
#pragma once

#include <stdint.h>

#include "bike/bike_state.h"

struct BikeObject;
struct Stream;

enum {
    DEMO_SLOTS = 160,              // rider slots, and most riders a demo holds
    DEMO_VERSION = 5,              // what is written
    DEMO_OLD_VERSION = 4,          // 26-byte records, still played
    DEMO_LINE_CHARS = 1024,        // header lines are read into this much
    DEMO_NUMBER_CHARS = 4,         // rider number: 3 characters
    DEMO_DEFAULT_START_TICK = 1792,  // 14 s: a header without its start tick
    DEMO_ONLINE_DELAY_TICKS = 127, // online demos follow the rider history this late
    DEMO_SAVE_NAME_CHARS = 1024,
};

struct DemoState {
    Stream *record_stream;         // being written; null = not recording
    Stream *play_stream;           // being read; null = not playing
    const char *play_track;        // track folder of the played demo (interned)
    int play_version;              // 4 or 5
    int play_rider_count;          // recorded riders of the played demo
    int64_t play_data_offset;      // where the first frame starts
    // The race format the played demo was recorded with.
    int play_start_tick, play_length_ticks, play_laps;
    const char *play_file;         // chosen by the command line or the Playback
                                   // screen; null = the default names
    char save_name[DEMO_SAVE_NAME_CHARS];  // non-empty: the recorded default
                                           // demo takes this name when it closes
};
extern DemoState demo_state;

// One rider of the played demo; null texts are the bike's defaults.
struct DemoRider {
    const char *bike;              // model name (old names not yet mapped)
    const char *gear;
    const char *bike_graphics;
    const char *wheel_graphics;
    const char *helmet;
    char number[DEMO_NUMBER_CHARS];
};
struct DemoRiderTable {
    DemoRider rider[DEMO_SLOTS];
};
extern DemoRiderTable demo_riders;

// Set by "--accurate-skip": skipping forward runs the race instead of
// jumping through the file.
extern int accurate_skip;

// Bytes of one record: 26 for version 4, 39 for version 5, 0 otherwise.
int demo_record_size(int version);
// Where frame b starts, in 64 bits.
int64_t demo_frame_offset(int64_t data_offset, int64_t frame, int riders, int version);

// Recording. demo_record_open writes the header of the race in progress
// to "lastlap.kwdemo" in the track folder (time trial) or to
// "@demos/default.kwdemo"; when the file cannot be opened nothing is
// recorded. demo_record_close closes it and, with a save name, renames
// the default demo to "@demos/" + save_name (never over an existing file).
void demo_record_open(void);
void demo_record_close(void);
int demo_recording(void);
// One frame: the recorded riders' packed states (offline), or
// demo_record_frame (online); then a flush.
void demo_record_tick(void);
// Appends count records of BIKE_STATE_BYTES each, then flushes.
void demo_record_states(const uint8_t *records, int count);
// One online frame from the rider history, DEMO_ONLINE_DELAY_TICKS late.
void demo_record_frame(void);

// Playback. demo_play_open: 1 when a demo was opened and its header read
// (the race format is then taken from it), else 0. demo_play_frame: one
// frame into the external bikes in slot order; a short read silences that
// rider (gain 0) and leaves the bike where it is; records of riders beyond
// the bikes are read and dropped.
int demo_play_open(void);
void demo_play_close(void);
void demo_play_frame(void);

// Moves playback by seconds (the rewind and skip keys): only while a demo
// plays, nothing is recorded and every bike is external. A seek the file
// refuses (gzip, past the end) changes nothing.
void demo_seek(float seconds);
// The step the accurate skip runs the race forward with (race_tick); a
// test seam: null restores race_tick.
void demo_set_skip_tick(void (*step)(void));
