// Timing-gate progress: every locally simulated bike counts the gates of
// the track's lap sequence as it passes them and keeps the tick of each
// passage; laps, lap times and each rider's finish come from those ticks.
//
// Passages are counted along the unending sequence: passage i is lap-
// sequence entry i while i < F (first-lap length), else entry
// F + (i - F) mod N (N = normal-lap length). Passage F - 1 ends the first
// lap, passage F - 1 + k N ends lap k + 1.
#pragma once

struct BikeObject;

// Passages past the final one that a gate tick may still be stored for:
// the lap in progress of a rider who finishes behind the leader fits.
enum { RACE_GATE_TICK_MARGIN_LAPS = 2, RACE_GATE_TICK_LAP_CAP = 100000 };

// Once per tick: gate crossings of the bike's front wheel, the robots' line
// bookkeeping, the finish and, at every counted passage, the standings.
void race_bike_progress(BikeObject *bike);
// The same with the front wheel's ground position given (the body is not
// read): the core of race_bike_progress.
void race_bike_progress_at(BikeObject *bike, float front_x, float front_z);

// 1 when the loaded track has timing gates and both laps have entries.
int race_track_timed(void);
// Lap-sequence entry of passage i (flag included), or -1 without timing
// or for a negative i.
int race_passage_entry(int i);
// 1 when passage i ends a lap.
int race_passage_ends_lap(int i);
// Laps completed by a rider who has made g passages (0 without timing).
int race_laps_done_of(int g);
// The passage that ends lap k (k >= 1).
int race_lap_end_passage(int k);
// The final passage P of the race: the one that ends lap final_lap (0 when
// final_lap is 0).
int race_final_passage(void);

int race_bike_gate_count(const BikeObject *bike);
// Tick of passage i, -1 when it was skipped or lies outside the array.
int race_bike_gate_tick(const BikeObject *bike, int i);
// Stores the tick of passage i, growing the array with -1 entries. Refuses
// (0) a negative i and any i beyond the final passage plus
// RACE_GATE_TICK_MARGIN_LAPS laps (the final lap is taken as at most
// RACE_GATE_TICK_LAP_CAP while a timed race has not fixed it); 1 when
// stored.
int race_bike_set_gate_tick(BikeObject *bike, int i, int tick);
// Sets the passage count to n (at least 0): clears the finish when going
// back, cuts the ticks to at most n entries and clears the stopped mark.
void race_bike_set_gate_count(BikeObject *bike, int n);
int race_bike_laps_done(const BikeObject *bike);
// Seconds of completed lap n (n < 0: the last completed lap), 0 when there
// is no such lap or one of its ticks is missing. Lap 1 runs from the
// start-gate drop.
float race_bike_lap_time(const BikeObject *bike, int n);
// True when the rider has finished: set once the leader has finished and
// this rider has completed the lap in progress.
int race_bike_check_finished(BikeObject *bike);
