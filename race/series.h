// Points series: championships of several events against a fixed field of
// robot riders known by their race numbers. Each series comes from a
// ".series" text file of the data folders; its progress lives in the
// "<file>_standings" file of the home folder, one line per event done.
//
// ".series" (items separated by white space; a name is a text of up to
// 1023 characters in double quotes, or one word):
//   name
//   n skill              riders besides the player (0..159); "Novice",
//                        "Amateur" or "Expert" (anything else: expert)
//   n race numbers
//   event count
//   per event: name, track folder, minutes, laps, 40 points values (by
//   finishing position), 40 ranking-table values
#pragma once

#include "bike/bike.h"

enum {
    SERIES_MAX_RIDERS = 160,     // series riders and the player
    SERIES_FILE_POINTS = 40,     // points and ranking values per event in the file
    SERIES_MAX_EVENTS = 1000,
    SERIES_NAME_CHARS = 1024,
};

struct SeriesEvent {
    const char *name;                          // interned
    int track;                                 // index into the track list
    int minutes;                               // 0 = laps only
    int laps;
    int points[SERIES_MAX_RIDERS];             // by finishing position (0-based)
    int ranking_table[SERIES_MAX_RIDERS];      // [0] != 0: a ranking event
    int positions[SERIES_MAX_RIDERS];          // per rider, 0-based; entry n = the player
    int order[SERIES_MAX_RIDERS];              // ranking events: per rider its rank
};

struct PointsSeries {
    const char *name;                          // interned
    const char *standings_file;                // "@<file>_standings", interned
    int event_count;
    SeriesEvent *events;
    int events_done;
    int robot_skill;                           // 0 novice, 1 amateur, 2 expert
    int rider_count;                           // n
    int rider_numbers[SERIES_MAX_RIDERS];
};

// Every series that parsed, in the order of the file names.
extern PointsSeries *series_list;
extern int series_count;
// The series and event being raced for points, -1 when none.
extern int series_racing;
extern int series_event_racing;

// Parses one ".series" file ("@" name) against the track list. Returns 1
// with *out filled, or 0 with a log line saying why (out is left empty).
// verbose: log what is read.
int series_parse(const char *file_name, const char *const *track_dirs, int track_count,
                 int verbose, PointsSeries *out);
// Reads the standings file into the series' events, sets events_done and
// recomputes the totals and ranks.
void series_read_standings(PointsSeries *series);
// Writes the standings file for the events done (through a temporary file,
// so a failed write leaves the old file as it was). 1 on success.
int series_write_standings(const PointsSeries *series);
// From the events done, in order: the running totals and, at each ranking
// event, the ranks of that event.
void series_compute_totals(PointsSeries *series);

// Replaces series_list with every catalogue name ending in ".series" that
// parses, each with its standings; no series is being raced afterwards.
void series_load_list(const char *const *track_dirs, int track_count, int verbose);
void series_free(PointsSeries *series);
void series_free_list(void);

// One row of a race's finishing order, best first.
struct SeriesResult {
    char number[BIKE_NUMBER_CHARS];   // the bike's race number text
    int human;                        // the local player's row
    int human_counts;                 // player rows: 1 when the player is placed
};

// Stores the finishing order as the result of the event being raced
// (series_racing, series_event_racing), recomputes the totals and ranks and
// rewrites the standings file. Does nothing unless an event is being
// raced; drops the markers when they do not name the series' next event.
void race_series_store_results(const SeriesResult *rows, int count);

// Where race_series_store_event reads the race's finishing order: fills up
// to 160 rows, best first, and returns their count (race_series_results,
// race/standings.h). A test seam: a null source restores the race's own.
typedef int (*SeriesResultsSource)(SeriesResult rows[SERIES_MAX_RIDERS]);
void series_set_results_source(SeriesResultsSource source);

// At every race start, at the final results and at shut-down: stores the
// event being raced, if any.
void race_series_store_event(void);
