// Runs the program itself for the end-to-end tests: the game from the
// build's game folder with a data folder, a home folder and the given
// arguments; with a window it gets a small virtual X server of its own and
// may be driven by an event script (QWIL_EVENT_SCRIPT).
#pragma once

#include <atomic>
#include <string>
#include <vector>

struct GameLaunch {
    std::string data;                 // KW_HOME
    std::string xdg;                  // XDG_DATA_HOME; the home folder is xdg + "/Kestrow"
    std::string dir;                  // where stderr.txt goes
    std::vector<std::string> args;
    std::string script;               // event script file, empty = none
    bool window = false;              // runs on a display of its own
    // With a window, on the test's own display instead (the program is
    // then the spawned process itself, so signals reach it).
    bool share_display = false;
    // Sent SIGTERM once the log in the home folder holds this text.
    std::string terminate_when_logged;
    int timeout_seconds = 240;
    // Set to the spawned process's id while it runs (0 before and after).
    std::atomic<int> *pid = nullptr;
};

struct GameRunResult {
    int status;          // exit code; -1 when it did not exit by itself
    std::string err;     // standard error
};

GameRunResult game_run(const GameLaunch &launch);

// A frame the event script's "capture" saved: binary PPM, rows top to
// bottom. Empty (width 0) when the file is missing or cut short.
struct GameFrame {
    int width = 0, height = 0;
    std::string rgb;
};
GameFrame game_read_frame(const std::string &path);
// Mean absolute difference per channel inside the columns x0..x1 and the
// rows y0..y1 (ends excluded); -1 when the sizes differ or the box is empty.
double game_frame_difference(const GameFrame &a, const GameFrame &b, int x0, int y0, int x1,
                             int y1);
