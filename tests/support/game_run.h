// Runs the program itself for the end-to-end tests: the game from the
// build's game folder with a data folder, a home folder and the given
// arguments; with a window it gets a small virtual X server of its own and
// may be driven by an event script (QWIL_EVENT_SCRIPT).
#pragma once

#include <atomic>
#include <string>
#include <vector>

struct GameRunSpec {
    std::string data;                 // KW_HOME
    std::string xdg;                  // XDG_DATA_HOME; the home folder is xdg + "/Kestrow"
    std::string dir;                  // where stderr.txt goes
    std::vector<std::string> args;
    std::string script;               // event script file, empty = none
    bool window = false;              // runs on a display of its own
    int timeout_seconds = 240;
    // Set to the run's process group while it runs (for game_run_stop).
    std::atomic<int> *group = nullptr;
};

struct GameRunResult {
    int status;          // exit code; -1 when it did not exit by itself
    std::string err;     // standard error
};

GameRunResult game_run(const GameRunSpec &spec);
// Asks the program of a running group (not its display) to end the way
// the window's close button does: SIGTERM to the group's "kestrow".
// False when no such process was found.
bool game_run_stop(int group);
