// Robot riders: once per tick, before the force step, a robot follows its
// own copy of a learned line through the bike's control setters, as a
// human's input goes (throttle, clutch, brakes, steering, sit/dab, gear and
// assist flags), and, in its recovery walk and while it stands its fallen
// bike up, two direct pushes. It picks the next segment's line shortly
// before its copy runs out, holds and launches at the start gate, gives way
// to bikes ahead, stands its bike up when it has lain on its side and
// recovers when it stops making progress along its line.
//
// Robots draw from util_rand only in the start phase (see ai_update).
#pragma once

#include "platform/qwil_base.h"
#include "race/race.h"

struct BikeObject;
struct LineSample;

// The robots' record of the rider in one slot: the robot's run (for a
// robot) and the line-pool bookkeeping every rider has (a human's paths
// are sampled too). Reset with the race's record of the slot
// (race_rider_reset), which a new bike in the slot starts from.
struct RobotRider {
    DynArray robot_line;        // LineSample: the robot's own copy of its line
    int robot_line_index;       // the sample it heads for
    int personality;            // row of robot_personalities; 0 = human rider
    int robot_next_segment;     // the segment whose line is picked next
    int robot_advance_tick;     // tick the index last moved on
    int robot_recovery;         // samples left of the recovery (0 = driving)
    float robot_start_timer;    // the start phase's next moment (0 = not yet drawn)
    float robot_throttle;       // throttle of the last tick, before the crash cut
    int robot_grip_tick;        // tick grip last narrowed the lean
    int righting;               // ticks it has stood its fallen bike up (0 = not)
    int line_ids[4];            // line id in use in segment s, at s mod 4
    DynArray path_samples[2];   // LineSample: the path of segment s in buffer s mod 2
    int path_spoiled;           // bit s mod 2: a fall in segment s
};

struct Personality {
    const char *name;
    int near_mode;      // pick type when leading by at most gap_seconds
    int far_mode;       // otherwise
    float gap_seconds;
    float reaction_min; // seconds after the gate drop
    float reaction_max;
};

enum { AI_PERSONALITY_COUNT = 5 };

// Row 0 ("empty") marks human riders.
extern const Personality robot_personalities[AI_PERSONALITY_COUNT];

// The direction of travel of a bike: Z = -(velocity) / speed, Y up, X to
// the right of the travel; the identity at rest.
struct AiVelocityFrame {
    float X[3], Y[3], Z[3];
};

// What the driving helpers read of a bike.
struct AiBikeView {
    float pos[3];      // frame position
    float forward[3];  // frame's forward axis (minus its body z axis)
    float vel[3];      // frame velocity
    float speed;
    AiVelocityFrame frame;
};

// The robots' state by lifetime: a record per slot for the life of the
// slot's bike, the skill of the lines file in the track's pool, and the
// line ids handed out in the run of the program.
struct AiRobots {
    RobotRider rider[RACE_SLOTS];
    RobotRider spare;           // stands for a slot outside 0..159
    int lines_file_loaded;      // skill whose file is in the pool, -1 = none
    int next_line_id;           // line ids handed out so far (unique within the run)
};
extern AiRobots ai_robots;

// The robots' record of the bike's slot.
RobotRider *ai_rider(const BikeObject *bike);
// The record as for a new rider: personality 0, an empty line, no paths;
// the bike follows no line of its own.
void ai_rider_reset(BikeObject *bike);
// The bike's row of robot_personalities (0 = a human rider); a robot's bike
// follows the robot's own line.
void ai_set_personality_row(BikeObject *bike, int row);
// Looks the name up in rows 1..4; an unknown name is logged and rides as
// row 1.
void ai_set_personality(BikeObject *bike, const char *name);
// One tick of a robot (nothing for personality 0).
void ai_update(BikeObject *bike);
// A copy of every bike's frame position and velocity for the robots'
// scans of the field over a pass of ai_update calls: taken at the pass's
// start, taken again for a bike once anything of the pass may have moved
// it (its own step and progress), dropped at the end (the scans then read
// the bodies). The copy must hold what the bodies hold whenever a robot
// reads it.
void ai_field_take(void);
void ai_field_retake(const BikeObject *bike);
void ai_field_drop(void);
// One tick of normal driving.
void ai_drive(BikeObject *bike);
// Throttle, clutch and brakes for speed v toward target vt (ft/s).
void ai_speed_control(BikeObject *bike, float v, float vt);
// The launch, s seconds after the reaction moment.
void ai_launch(BikeObject *bike, float s);
// The fractional place of the bike on its robot_line.
float ai_path_progress(BikeObject *bike);
// Signed turn radius toward point (positive: centre to the right) for a
// bike now driving on a circle of signed lateral offset a.
float ai_turn_radius(BikeObject *bike, const float point[3], float a,
                     const AiVelocityFrame *frame);
// Footprint rectangle: corner i = p + o X + r Z, (o, r) = (a, b), (a, d),
// (c, d), (c, b).
void ai_make_quad(float out[4][3], const float position[3], const AiVelocityFrame *frame,
                  float a, float b, float c, float d);
// The target speed after giving way to the other bike.
float ai_avoid_bike(BikeObject *bike, float rc, const AiVelocityFrame *frame, float v, float vt,
                    BikeObject *other);
// Picks the line of segment robot_next_segment and appends it.
void ai_pick_line(BikeObject *bike);

// The helpers on a view of the bike (no physics bodies read).
void ai_bike_view(const BikeObject *bike, AiBikeView *view);
void ai_velocity_frame(const float vel[3], AiVelocityFrame *out);
float ai_path_progress_at(const LineSample *line, int count, int index, const float pos[3],
                          const float forward[3]);
float ai_turn_radius_at(const float pos[3], const float point[3], float a,
                        const AiVelocityFrame *frame);
// 1 when the two footprints meet (same-numbered edges crossing).
int ai_quads_meet(const float a[4][3], const float b[4][3]);
// The avoidance rule with the states given: now and drop in race seconds.
float ai_avoid_at(const float pos[3], const float other_pos[3], const float other_vel[3],
                  float rc, const AiVelocityFrame *frame, float v, float vt, float now,
                  float drop, int *gave_way);
// Signed lateral offset of the circle a bike of speed v at lean lean drives
// on under load g; straight (infinite) when upright.
float ai_circle_offset(float v, float lean, float g);
// Index of the first take-off (two airborne samples in a row) from p within
// the next 20 samples, -1 when none.
int ai_takeoff_ahead(const LineSample *line, int count, int p);
// U(0, a): one draw of util_rand.
float ai_uniform(float a);
