// The race's calls into the modules that sit beside it: the robot riders
// and their line pool, the network client and the front end's settings. Each module fills its table
// when it starts; a null entry does nothing (and reads as "none", 0 or
// "not open"), so a race runs with any of them missing.
#pragma once

#include <stdint.h>

struct BikeObject;

// The texts a rider is made from; any may be null (the bike's default, or
// "999" for the number).
struct RaceRiderStrings {
    const char *number;
    const char *bike;             // model name (old names are mapped later)
    const char *gear;             // riding gear texture
    const char *helmet;
    const char *bike_graphics;
    const char *wheel_graphics;
};

// Robot riders and the line pool they learn (race start, tick, progress).
struct RaceRobotHooks {
    void (*update)(BikeObject *bike);                           // ai_update
    void (*set_personality)(BikeObject *bike, const char *name);  // ai_set_personality
    // The old pool goes back to its file (when one was loaded and lines
    // are being learned), then every line slot is reset.
    void (*save_and_reset_lines)(void);
    // The robot skill's lines file into the pool (the pool's loaded skill
    // becomes skill).
    void (*read_lines)(int skill);
    void (*analyze_lines)(void);                                // first-lap pruning, best lines
    void (*reset_picks)(void);                                  // every slot never picked
    // Per tick before the gate search: path sampling and fall bookkeeping.
    void (*sample)(BikeObject *bike);
    // A passage counted while the bike is marked stopped.
    void (*spoil_path)(BikeObject *bike);
    // A counted passage that is a switch point: a human's path submission
    // (offset 0 only) or a robot's run accounting.
    void (*switch_point)(BikeObject *bike, int passage, int offset);
    void (*finished)(BikeObject *bike);                         // a robot slows along its line
};
extern RaceRobotHooks race_robot_hooks;

// What the race reads of the network client. Off (online 0) until the
// client connects.
struct RaceNetState {
    int online;                       // the socket is open
    const int *slots;                 // the client's slot state array (line-up of an online race)
    int server_slot;                  // own slot
    int race_entry;                   // own start position; 160 = spectating
    int last_state_tick[160];         // tick of each slot's newest state
    const char *track_folder;         // the server's track
    int start_tick;                   // the server's gate drop
    void (*rider)(int slot, RaceRiderStrings *out);
};
extern RaceNetState race_net;

// The front end's choices for the next race.
struct RaceSetup {
    int track_choice;                 // index into track_dirs
    int practice;                     // robots ride as "tester"
    RaceRiderStrings rider;           // the Bike Setup choices
    const char *rider_name;           // the Bike Setup's Name (online descriptions)
    int record_demo;                  // the Record Demo choice (online races)
    void (*place_free_camera)(const float position[3]);
};
extern RaceSetup race_setup;
