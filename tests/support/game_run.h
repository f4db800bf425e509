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
    // The virtual display of a window run (KW_XVFB_SCREEN); the window
    // fills it.
    std::string screen = "640x480x24";
    // Sent SIGTERM once the log in the home folder holds this text.
    std::string terminate_when_logged;
    int timeout_seconds = 240;
    // The loop's fixed step (KW_TEST_FRAME_SECONDS): offline every frame
    // is this much race time on the loop's own clock, without waiting for
    // the real one, so a scripted run repeats tick for tick. 0 = real time.
    double frame_seconds = 0.0;
    // Further environment entries ("NAME=value"), each in place of one of
    // the same name; "NAME" alone leaves NAME out.
    std::vector<std::string> env;
    // Set to the spawned process's id while it runs (0 before and after).
    std::atomic<int> *pid = nullptr;
};

struct GameRunResult {
    int status;          // exit code; -1 when it did not exit by itself
    std::string err;     // standard error
};

GameRunResult game_run(const GameLaunch &launch);

// An event script built a line at a time: each line a frame number and an
// event ("key Return down", "capture x.ppm", "move 10 20", "text s", ...).
// The paced entries go at frame and move it on; at and key_at leave it.
struct GameScript {
    std::string text;
    int frame = 10;
    int key_pace = 2;  // frames from one paced key press to the next

    // A line at frame f.
    void at(int f, const std::string &line);
    // A key pressed at frame f and released at f + 1.
    void key_at(int f, const char *name);
    // A line at frame, then frame moves on by then.
    void line(const std::string &l, int then = 0);
    // times presses of a key, one frame long, key_pace frames apart.
    void key(const char *name, int times = 1);
    // A frame saved to file two frames on, then one more frame.
    void capture(const std::string &file);
    // A printable key as typed text, then two frames.
    void type(const char *typed);
    // The pointer to (x, y), then one frame.
    void move(int x, int y);
    // Button 1 over (x, y), held for hold frames, then two frames.
    void click(int x, int y, int hold = 1);
    // At frame the later lines hold until file exists, for at most
    // most_frames frames; frames held are not counted, so frame moves on
    // by one only.
    void wait_for(const std::string &file, int most_frames);
    // From a race start at frame: the gate drops 13 to 15 s later; two
    // frames of the bike standing ("standing1.ppm", "standing2.ppm" in
    // dir), the throttle key held 30 frames, a frame while riding
    // ("riding.ppm"); then frame is 210 frames after the start.
    void ride_off(const std::string &dir, const char *throttle_key);
};
// The frames of ride_off in the on-bike view: standing, the ground below
// the horizon stays put but for the rider's sway on the idling bike;
// riding, it moves past.
void game_expect_rode_off(const std::string &dir);

// A run in a window of its own driven by script, written to
// dir + "/script.txt" (none when empty; dir is made when missing): the
// build's game folder as data and the home folder below xdg.
GameLaunch game_window_launch(const std::string &dir, const std::string &xdg,
                              const std::string &script);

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
