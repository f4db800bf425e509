// The command line: an argument cursor, the option matcher and the parser
// that applies every option. It runs once at start-up, after the run-time
// settings are derived from the configuration (so options override it) and
// before the track list and the window. The parser never exits: it returns
// a status and main ends the program.
#pragma once

// The arguments not yet consumed.
struct ArgCursor {
    int remaining;
    char **next;
    int options_ended;  // 1 after "--"
};

// The switches only main keeps, fixed for the run.
struct LaunchOptions {
    int colour_depth;         // --depth, 16
    int no_sound;             // --nosound
    int warp;                 // --warp
    float lock_fps;           // --lock-fps; 0 = off
    const char *record_audio; // --record-audio file, null = none
    int record_video;         // --record-video
    int show_pause_text;      // 1; --hidden-pause clears it
    int show_hud;             // 1; --hidden-hud clears it
    int gl_finish;            // --glfinish
    float chase_center[3];    // --chase-center, (0, 2.52, 0.52)
    // Names handed on by start-up: the folder of the start-up race, and
    // the server to connect to with its password and the simulated lag and
    // loss (for the network client).
    const char *track_folder;      // --track, null = none
    const char *connect_host;      // --connect, without a leading "kestrow:"
    const char *connect_password;  // --password
    float fake_lag_seconds;        // --fake-lag ms, as 0..1 s
    int fake_loss_percent;         // --fake-loss, 0..100
};
extern const LaunchOptions launch_options_defaults;

// remaining = argc - 1 and next = argv + 1 (the program name skipped);
// with argc < 1 remaining = argc and nothing is skipped.
void cmdline_cursor_init(ArgCursor *cursor, int argc, char **argv);

// 1 when the next argument is the option name (consumed), else 0. A flag
// (value null) matches only its exact name. A value option takes the next
// argument ("--name value", none when it is the last) or the text after
// "--name="; an argument "--" ends the options, is consumed and gives 0.
int cfg_match_option(ArgCursor *cursor, const char *name, const char **value);

enum CmdlineStatus {
    CMDLINE_OK = 0,         // go on starting
    CMDLINE_FAIL = 1,       // the message is on standard error; exit code 1
    CMDLINE_OPEN_HOME = 2,  // "--open-home": open the home folder, exit code 0
};

// Parses every remaining argument into options (which the caller has set
// to launch_options_defaults), runtime_settings and the switches of the
// other modules; a file argument becomes the demo to play
// (demo_state.play_file). Errors write one line to standard error.
int cmdline_apply(ArgCursor *cursor, LaunchOptions *options);
