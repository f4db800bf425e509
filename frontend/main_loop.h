// The main loop: one pass per displayed frame picks the view, draws the
// frame, feeds the engine sounds, measures the frame time and runs as
// many fixed ticks of TICK_SECONDS as that time covers. Input events are
// handled inside the tick loop, each in the tick its time stamp belongs
// to, and every tick turns the bound controls into the local bike's
// InputState.
#pragma once

#include "bike/bike_controls.h"

struct BikeObject;
struct LaunchOptions;
struct ControlMapEntry;
struct QwilAxis;

// The views; the cameras (frontend/camera.h) draw the on-bike, chase and
// free views.
enum ViewMode {
    VIEW_ONBOARD = 0,
    VIEW_EDITOR = 2,
    VIEW_CHASE = 3,
    VIEW_FREE = 4,
    VIEW_NO_TRACK = 5,
};

// The loop's state for the run, reset only by main_loop_start (the HUD's
// FPS line also restarts the shortest and longest steps every second, the
// console's "fpshist" the histogram).
struct MainLoopState {
    int view;                 // ViewMode
    int paused;               // the pause key (offline only)
    int local_view;           // this frame: the viewed slot is the local rider's
    BikeObject *viewed_bike;
    double last_time;         // clock at the end of the last measurement
    double sim_time, sim_target;
    int pointer_held;         // the menu pointer key is down
    int seen_screen;          // menu screen the event handler saw last in this tick
    int last_mouse[2];        // pointer at the previous frame (drag)
    InputState input;         // rebuilt every tick
    // Frame statistics: a histogram of frame times (bucket k: below 2^k
    // ticks; 7 for longer), and the shortest and longest steps.
    int frame_time_histogram[8];
    double frame_time_min = 1.0, frame_time_max = 0.0;
};
extern MainLoopState main_loop;

// What the loop reads of the clock and the window, replaceable by tests
// (null restores the platform's): the clock in seconds, a sleep, and the
// window's event queue by time stamp. tick_input, when set, sees every
// tick's InputState after the controls are summed.
struct MainLoopIo {
    double (*now)(void);
    void (*sleep)(double seconds);
    int (*next_event_before)(int *code, int *down, int seconds, int microseconds);
    int (*next_event)(int *code, int *down);
    void (*tick_input)(const InputState *input);
};
void main_loop_set_io(const MainLoopIo *io);

// What the heads-up display draws each frame (null: nothing): the race
// display of the viewed slot in the rider views, then the text overlay in
// every view.
struct MainLoopHud {
    void (*draw_race)(int slot);
    void (*draw_text_overlay)(int slot);
};
extern MainLoopHud main_loop_hud;

// Starts the loop: the launch options it follows, the control map it owns
// (ended by an entry without binding), the pointer's axes (either may be
// null), the view and the frame clock.
void main_loop_start(const LaunchOptions *options, ControlMapEntry *map, QwilAxis *cursor_x,
                     QwilAxis *cursor_y);
// One pass; 0 when the loop ends (quit requested or the end of the frame
// failed).
int main_loop_pass(void);

// Step 4 of a pass: waits as the frame rules say and returns the
// simulation step in seconds; now is the clock reading the step ends at.
double main_loop_measure_frame(double *now);
// The ticks that cover the frame's step, with the events of each.
void main_loop_run_ticks(double now);
// One input event as the tick loop hands it on.
void main_loop_event(int code, int down);

// The Tab cycle from a view.
int main_loop_next_view(int view);
// Leaving the editor view: the edited ground made consistent and every
// bike lifted out of it.
void main_loop_leave_editor(void);
// Previous (-1) or next (+1) rider in the standings.
void main_loop_switch_rider(int direction);
