// The race tick: one step of TICK_SECONDS for the whole race, in a fixed
// order so that every bike sees the same world within a tick: remote
// riders, collisions, dirt, the world step, ruts, robots and the force
// step with the gate progress, particles, start gates, the clock, demos
// and the time-trial laps.
#pragma once

void race_tick(void);

// The threads the tick spreads its per-bike work and the world step over:
// runtime_settings.race_threads, or with 0 the processors less one, at
// most 8; never more than the processors the process may run on. 1 runs
// everything on the calling thread. The race start sets
// them up (and logs the count); the race shut-down stops them. Every
// count gives the same race, bit for bit.
int race_tick_threads_wanted(void);
void race_tick_start_threads(void);
void race_tick_stop_threads(void);

// Wall-clock seconds spent in the parts of the tick, summed over the
// ticks run while race_tick_timing is set (for the race benchmark).
struct RaceTickTimes {
    double ground;       // terrain and track-object pass
    double pairs;        // bike-pair pass
    double world_step;   // the physics library's step
    double robots;       // robot driving
    double force;        // force steps and gate progress
    double total;        // whole ticks
};
extern RaceTickTimes race_tick_times;
extern int race_tick_timing;

// The rotation of a start gate's object for its yaw and drop state (1 =
// closed, 0 = down): the yaw's matrix turned about its x axis by
// drop x 3 pi / 16.
void race_start_gate_matrix(float rotation[3][3], float x, float z, float angle, float drop);
