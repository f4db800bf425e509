// Message output: one line to the log and into the on-screen ring that the
// HUD and the console show.
#pragma once

#include "platform/qwil_base.h"

enum { MSG_RING_LINES = 1000, MSG_LINE_CHARS = 128 };

struct MessageRing {
    char msg_ring[MSG_RING_LINES][MSG_LINE_CHARS];
    int msg_ring_next;
    int msg_shown_lines;
    double msg_expiry_time;
};

extern MessageRing message_ring;

// Owned by the front end: the main loop's clock in seconds and the
// "message_lines" setting (default 5). Declared here so the core can be
// built and tested on its own.
extern double clock_seconds;
extern int message_lines;

int msg_print(const char *format, ...) KW_PRINTF(1, 2);
void msg_clear(void);
