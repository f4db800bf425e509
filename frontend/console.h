// The console (menu screen 16): the last 50 lines of the message ring over
// the frame, an input line with a 100-line history, and what is typed:
// a line beginning with "/" or "\" is a command, anything else is chat
// sent to the server (at most one line every 2 s).
#pragma once

#include "core/ui.h"

enum {
    CON_HISTORY_ENTRIES = 100,
    CON_LINE_CHARS = 120,
    CON_ROWS = 50,
    CON_SCROLL_MAX = 950,
};

// Entry 0 is the line being edited, 1.. the executed lines, newest first.
struct ConsoleHistory {
    char entries[CON_HISTORY_ENTRIES][CON_LINE_CHARS];
    int count;      // starts at 1
    int shown;      // the entry in the input
};

// The console's state for the run (con_reset empties it).
struct ConsoleState {
    WidgetTextField console_field;  // the input line ("> ", 119 characters)
    ConsoleHistory history;
    int scroll;             // lines back from the newest, 0..950
    double last_chat_time;  // clock_seconds of the last chat line sent
};
extern ConsoleState con_state;

void con_draw_console(void);
// One key of the console screen: enter executes, up/down walk the
// history, page up/down scroll; the rest edits the input.
int con_key(int key);
// 1 when the line was used (it enters the history), 0 when it stays in
// the input for correction.
int con_execute(const char *line);
// "/sendfile <name>": a file of "@outgoing/" to the server.
void con_sendfile(const char *line);

// The ring line console row i (0 top .. 49) shows at the given scroll.
int con_ring_row(int scroll, int row);
// Writes "@<folder>.trackinfo" for the loaded track (its long name from
// the track list, else the folder itself) when the folder is a plain name
// that stays inside the home folder; 1 when written.
int con_save_trackinfo(void);

// Empty history and input, scroll 0, no chat sent yet (start-up, tests).
void con_reset(void);
