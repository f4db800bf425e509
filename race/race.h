// The race: its format and state, the 160 rider slots, and the start and
// shut-down of racing. race_start turns a line-up into a running race that
// race_tick (race/race_tick.h) then steps.
//
// The race clock is phys_race (bike/phys_world.h): phys_race.tick counts
// ticks of TICK_SECONDS since the race began and phys_race.start_tick is
// the tick of the start-gate drop. The race keeps both current.
//
// The race layer's state by lifetime. Most of it is records; the loose
// values and tables keep the names the rest of the game knows, each
// listed here once with the lifetime that clears it:
// - a rider's bike: the race's record of its slot (RaceRider, here) and the
//   robots' (RobotRider, race/ai_drive.h), reset when the race creates or
//   drops the slot's bike;
// - a race: race_state, race_bikes and slot_kinds (here), standings,
//   standings_count, final_results and final_results_count
//   (race/standings.h), the demos being recorded and played (demo_state,
//   demo_riders, race/demo.h), the series event being raced
//   (series_racing, series_event_racing, race/series.h), an online race's
//   remote riders' states (rider_history, race/rider_history.h, emptied
//   by the race's announcement);
// - a track: the line pool (track_timing.line_pool, world/timing.h) with
//   the skill of its file (ai_robots, race/ai_drive.h);
// - the run of the program: the options (learn_lines, accurate_skip,
//   track_reload_pending), the robots' identity order (identity_order,
//   race/lineup.h), the points series (series_list, series_count,
//   race/series.h), the line ids handed out (ai_robots), the
//   front end's choices for the next race (race_setup, race/race_hooks.h),
//   the network client's records (net_client, net_slots, fixed_files_ok,
//   race/net_client.h; race_net, race/race_hooks.h; the server's
//   off_course_scale and off_course_bias, race/standings.h, back to their
//   defaults when a connection ends; server_name_history,
//   server_history_position, race/net_menu.h) and the race benchmark's
//   timing (race_tick_times, race_tick_timing, race/race_tick.h).
#pragma once

#include "platform/qwil_base.h"
#include "race/lineup.h"

struct BikeObject;

enum { RACE_SLOTS = 160, RACE_NOT_FIXED = 1000000 };

enum SlotKind {
    SLOT_LOCAL = 0,      // the local human
    SLOT_EXTERNAL = 1,   // driven from outside (network, demo); every empty slot
    SLOT_ROBOT = 2,
};

struct RaceState {
    int start_sequence_tick;   // when the start sequence shows: 640
    int length_ticks;          // 0 = a race of laps only
    int laps;
    int halfway_lap;           // RACE_NOT_FIXED until a timed race fixes it
    int final_lap;
    int finished;              // 1 once the final results exist
    int time_trial;            // started without a line-up
    int viewed_slot;           // followed by the cameras, HUD and sound
    int best_lap_ticks;        // time-trial lap times, 0 = none
    int last_lap_ticks;
    int false_start_hold;      // online: ticks the local rider is held
    float player_start[3];     // frame position of the local rider after placement
};

// What the race keeps of the rider in one slot for the life of its bike:
// reset whenever the race creates or drops the slot's bike.
struct RaceRider {
    DynArray gate_ticks;    // int: tick of each passage, -1 = skipped
    int bike_finished;      // 1 once the rider has finished the race
};

extern RaceState race_state;
extern BikeObject *race_bikes[RACE_SLOTS];
extern int slot_kinds[RACE_SLOTS];
// Set to have the next race start load the track again.
extern int track_reload_pending;

// lineup: RACE_SLOTS Lineup values, NULL for a time trial, or race_net.slots
// for an online race. length_ticks 0 = laps only; skill 0..2 picks the
// robots' lines file. Returns early, with no bikes, when the track cannot
// be loaded.
void race_start(const int *lineup, int play_demo, int record_demo, int length_ticks, int laps,
                int skill);
// A new time-trial attempt for slot 0 without a full start.
void race_time_trial_restart(void);
// Ends racing at program exit (after the network goodbye, before the
// physics library closes).
void race_shutdown(void);

// The loading screen with the text, when the window gives a frame.
void race_show_loading(const char *text);

// Drops a bike at (x, z) with heading a: from the ground height at the grid
// sample under the point, raised by 0.25 ft until the bike no longer
// touches the ground (at most RACE_DROP_STEPS tries), as a new rider
// (race_rider_reset). Values that are not numbers read as 0.
enum { RACE_DROP_STEPS = 4096 };
void race_drop_bike(BikeObject *bike, float x, float z, float a);

// The race's record of the bike's slot (one spare record stands for a slot
// outside 0..159).
RaceRider *race_rider(const BikeObject *bike);
// The race's and the robots' records of the bike's slot as for a new rider
// (no passages, not finished, no robot run).
void race_rider_reset(BikeObject *bike);

// The bike of a slot (null outside 0..159 or for an empty slot).
BikeObject *race_slot_bike(int slot);
// The texts of rider d (0..159) of the demo being played.
struct RaceRiderStrings;
void demo_rider_strings(int d, RaceRiderStrings *out);

// The kind of a slot (SLOT_EXTERNAL outside 0..159).
int race_slot_kind(int slot);
