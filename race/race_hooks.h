// What the race reads of the network client (which keeps race_net
// current) and of the front end's choices (race_setup). A null entry does
// nothing (and reads as "none", 0 or "not open"), so a race runs with
// either missing.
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

// What the race reads of the network client. Off (online 0) until the
// client connects.
struct RaceNetState {
    int online;                       // the socket is open
    const int *slots;                 // the client's slot state array (line-up of an online race)
    int server_slot;                  // own slot
    int race_entry;                   // own start position; 160 = spectating
    int last_state_tick[160];         // tick each slot's silence is judged by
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

// The race's hooks in the layers below it, installed once before the first
// race: the robots' line segments and the finish rule in phys_race, and
// the network client's rider texts in race_net. The program's wiring
// (game_install_hooks) and the headless races call it.
void race_install_hooks(void);
