// A headless race for tests and benchmarks: a generated track loaded on
// the shared GL window (textures need a context; nothing is drawn), a
// race started from a line-up, race_tick stepped with the local rider
// driven by a script, until the race is over or a tick cap.
//
//   race_harness_open("rabbithill");
//   int lineup[160] = {LINEUP_HUMAN};
//   race_harness_start(lineup, 0, 1);
//   RaceRun run = race_harness_run(20000, race_harness_gate_pilot, nullptr);
//   race_harness_close();
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bike/bike_controls.h"

struct BikeObject;

// What a script does with the local rider before each tick (the main
// loop's controls); tick is the race tick about to be stepped.
typedef void (*RaceDriver)(InputState *input, const BikeObject *bike, int tick, void *user);

// Installs the program's hooks (game_install_hooks), makes the physics
// world, probes GL on the shared window and lists the one track folder as
// the track choice. False (with a test failure) when
// something is missing.
bool race_harness_open(const char *track_folder);
// Starts a race as a fresh program would (race clock at 0 before the
// start, so two runs draw the same numbers).
void race_harness_start(const int *lineup, int length_ticks, int laps);

struct RaceRun {
    int ticks;            // ticks stepped
    bool finished;        // the race ended with its final results
    bool finite;          // every body of every bike stayed finite
};
// The driver's controls for the viewed rider, when it is the local one, for
// the tick about to be stepped.
void race_harness_drive(RaceDriver driver, void *user);
// Steps race_tick until the race is over or tick_cap ticks have run. The
// driver (may be null: no controls) steers the local rider.
RaceRun race_harness_run(int tick_cap, RaceDriver driver, void *user);
// Ends racing (race_shutdown) and forgets the track list.
void race_harness_close(void);

// A scripted rider that rides towards the checkpoint of its next passage
// (aiming a little past its plane), full throttle after the gate drop,
// held before it.
void race_harness_gate_pilot(InputState *input, const BikeObject *bike, int tick, void *user);

// The packed states of every bike, slot order: a fingerprint of the race.
std::vector<uint8_t> race_harness_states(void);
