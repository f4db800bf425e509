// The robots' line pool: learned lines (paths with speeds) per segment of
// the lap between the track's robot-line switch points, 45 slots a
// segment, kept in track_timing.line_pool. Human riders' paths are sampled
// and offered to the pool at each switch point, robots report how they did
// on the lines they used, and at race start the pool is read from the lines
// file of the robots' skill, crowded first-lap segments are thinned and
// the best-line tables (track_timing.line_pick_tables) are worked out.
//
// Segments count on through the laps; segment s of the race is pool
// segment s while s < s1 (first-lap switch points), else
// s1 + (s - s1) mod sN (sN: normal-lap switch points).
#pragma once

#include <stdint.h>

#include "world/timing.h"

struct BikeObject;
struct Stream;

enum {
    AI_LINES_SKILLS = 3,
    AI_LINE_MAX_POINTS = 100000,   // samples a line from a file may have
    AI_STAT_TICKS_CAP = 100000000, // totals are kept below this
    AI_STAT_COUNT_CAP = 65535,     // runs and failures
    AI_FIVE_SECONDS = 640,         // trunc(5 / TICK_SECONDS)
    AI_PICK_TYPE_EXPLORE = 3,
    AI_PICK_TYPES_ALL = 4,
    AI_COST_NONE = 1000000,        // cost of a line no pick type wants
    AI_TOTAL_NONE = 100000000,     // total of a chain that cannot be ridden
    AI_SAMPLE_TICKS = 32,          // path sampling interval (AND mask + 1)
};

// "lines_novice", "lines_amateur", "lines_expert" by robot skill.
extern const char *const lines_file_names[AI_LINES_SKILLS];
// Set by "--learn" for the run: the pool is written back to its file. (The
// skill of the pool's file and the line ids handed out live in ai_robots,
// race/ai_drive.h.)
extern int learn_lines;

// Number of segments S = s1 + sN of the loaded track (0 without a pool).
int ai_segment_count(void);
// Pool segment of race segment s (see above); -1 without a pool or for s < 0.
int ai_map_segment(int s);
// The 45 slots of race segment s (mapped), or null.
LineSlot *ai_segment_slots(int s);
// Robot-line segment of gate passage i (switch points among passages
// 0..i-1).
int ai_passage_segment(int i);

// Frees the samples and resets the statistics; last_picked is kept.
void ai_reset_slot(LineSlot *slot);
// Every slot of the pool reset.
void ai_reset_pool(void);
// Every slot never picked (race start).
void ai_reset_picks(void);

// Expected time of a line in ticks: its robots' mean span time plus five
// seconds weighted by the share of failures, or for an untried line 5/4 of
// the recorded span (plus five seconds after a failure).
int ai_slot_score(const LineSlot *slot);
// The slot of a segment's 45 to replace: the slowest expected time, lines
// with a start of their own counting 3/4, proven lines (fewer failures than
// runs) spared while fewer than 23 are proven. -1 when none qualifies.
int ai_pick_evict_slot(const LineSlot *slots);

// One line of a lines file into slot (null: read and dropped). Returns 1
// when the line was read whole, 0 when the file gave out or held a line
// that cannot be taken (the reading then stops); a line with a point count
// outside 1..AI_LINE_MAX_POINTS is skipped (1, slot left empty). Statistics
// are brought into range: none below 0, large run counts halved keeping
// their averages, totals and counts capped.
int ai_read_line(Stream *stream, LineSlot *slot);
// Reads a whole lines file into the (empty) pool: 1 when its section count
// matched S, else 0 with the pool left empty.
int ai_read_lines_file(const char *name);
// lines_file_loaded = skill and the skill's file from the track folder.
void ai_read_lines(int skill);
// The pool as a lines file into an open stream.
void ai_write_lines_to(Stream *stream);
// Writes the pool to "@" + track folder + "/" + the loaded skill's file
// name; only when learn_lines is set and the pool exists. 1 when written.
int ai_write_lines(void);
// Race start: the old pool back to its file (when one was loaded), then
// every slot reset.
void ai_save_and_reset_lines(void);

// 1 when b1 and b2 lie on opposite sides (one below 0, the other not) of
// the line through a1 and a2, in x and z.
int ai_segments_cross(const LineSample *a1, const LineSample *a2, const LineSample *b1,
                      const LineSample *b2);
// 1 when some piece of each polyline crosses some piece of the other.
int ai_polylines_cross(const LineSlot *a, const LineSlot *b);
// Centre in x and z of the circle through three points (y = p0's); for
// (nearly) collinear points a point 10^6 ft away across the middle point.
void ai_circle_center(const LineSample *p0, const LineSample *p1, const LineSample *p2,
                      float out[3]);

// First-lap segments with more than 43 lines are thinned to 43.
void ai_prune_first_lap(void);

// Cost in ticks of riding a line, by pick type 0..3.
int ai_line_cost(const LineSlot *slot, int pick_type);
// 1 when line b (next segment) carries on line a's final curve.
int ai_lines_compatible(const LineSlot *a, const LineSlot *b);

// The cheapest chains of lines over count race segments from first:
// totals[r * 45 + c] = the cheapest total of a chain that starts with slot
// r of the first segment and reaches slot c of the segment after the last;
// backpointers[(k * 45 + r) * 45 + c] = the slot used in run segment k of
// that chain (k >= 1; entry k = 0 is r itself). backpointers may be null
// (picking needs only the totals); otherwise it holds count x 45 x 45.
void ai_analyze_segments(uint8_t *backpointers, int64_t *totals, int first, int count,
                         int pick_type);
// One best-line table: the closed normal lap, then the first lap leading
// into its first line.
void ai_best_lap_lines(int *table, int pick_type);
// The three best-line tables (pick types 0, 1, 2).
void ai_analyze_lines(void);
// Race start after reading: pruning, then the tables.
void ai_prepare_lines(void);

// Hooks of the timing-gate progress.
// Every tick before the gate search: human path sampling every 32 ticks
// and the bookkeeping of a fall (down_mark 1 -> 2).
void ai_progress_sample(BikeObject *bike);
// A counted passage while the bike is marked stopped: its present path
// is spoiled.
void ai_spoil_path(BikeObject *bike);
// A counted switch-point passage (index passage, found at offset): a
// human's path submission or a robot's run accounting.
void ai_switch_point(BikeObject *bike, int passage, int offset);
// A human's path of the segment before passage i offered to the pool.
void ai_submit_path(BikeObject *bike, int passage);
// A robot's run over the segment before passage i counted.
void ai_count_robot_run(BikeObject *bike, int passage);
// A finished robot slows down along the rest of its line.
void ai_finish_slowdown(BikeObject *bike);
// After the tick's collision pass: a robot that touched another bike in
// this tick rides its present lines for no run (every line id cleared).
void ai_void_contact_runs(void);
