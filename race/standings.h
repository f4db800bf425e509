// Standings, final results and penalties: the riders ordered by progress
// after every counted gate passage, and once everyone has finished the
// final results with time penalties for cut course, "results.txt" in the
// home folder and the points-series event.
#pragma once

#include "race/series.h"

struct BikeObject;
struct Stream;

struct StandingEntry {
    int slot;
    int gates;       // passages counted
    int last_tick;   // tick of the last counted passage, 0 when none
};

// Sorted, entry 0 = the leader; one entry per slot with a bike.
extern StandingEntry standings[160];
extern int standings_count;
// Filled once when the race is over: gates less any laps taken away,
// last_tick with the penalty added.
extern StandingEntry final_results[160];
extern int final_results_count;

// race_rider_overdue's parameters (the server may set them).
constexpr float OFF_COURSE_SCALE_DEFAULT = 1.5f;
constexpr float OFF_COURSE_BIAS_DEFAULT = 10.0f;
extern float off_course_scale;
extern float off_course_bias;

// Rebuilds the standings; fixes the halfway and final laps of a timed race
// and, once every rider is done, the final results. Nothing once the race
// has finished.
void race_update_standings(void);

// More gates first, then the earlier last tick, then the lower slot.
int race_cmp_standing(const void *a, const void *b);
// The frame body's speed, as the speed order compares it.
float race_frame_speed(const BikeObject *bike);
// Two BikeObject pointers by frame-body speed, fastest first.
int race_cmp_speed_desc(const void *a, const void *b);

// The field's mean time in ticks from passage from to passage to (60 s
// when no rider gives one).
int race_avg_split_ticks(int from, int to);
// 1 when the rider is out of the running: far longer since its last
// passage than the field took over the next stretch.
int race_rider_overdue(BikeObject *bike);

// Course-cutting penalty of a rider in ticks: for every run of skipped
// passages ridden faster than the field's average plus one second, the
// difference.
int race_cut_penalty_ticks(const BikeObject *bike);
// The rider's best lap (2 .. laps done, the shortest nonzero one), 0 when
// none; its duration in ticks through *ticks when given.
int race_best_lap(const BikeObject *bike, int *ticks);

// Writes the results text of the final results into an open stream.
void race_write_results(Stream *stream, long date);

// The finishing order for the points series (race_series_store_event).
int race_series_results(SeriesResult rows[SERIES_MAX_RIDERS]);
