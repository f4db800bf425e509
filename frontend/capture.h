// Pictures and sound out of the running game: numbered PNG screenshots in
// the user's folder, every drawn frame as a binary PPM image on standard
// output ("--record-video"), and one tick of mixed sound per simulated
// tick from the readback driver into a raw file ("--record-audio").
#pragma once

#include <stdio.h>

// The number the next screenshot takes; 0 until the folder was scanned.
extern int screenshot_counter;

// The next screenshot's number: the first call of a run continues after
// the highest "screenshot<digits>..." among the names (1 when none).
int capture_screenshot_number(const char *const *names);
// Asks for a screenshot of the next drawn frame (the screenshot key).
void capture_request_screenshot(void);
// At the end of a drawn frame, before the swap: saves the frame asked for
// as "@screenshot%03d.png" (a file that cannot be written says so).
void capture_take_screenshot(int width, int height);

// Video: ignores SIGPIPE (a closed pipe must not end the game) and turns
// the frame writer on.
void capture_start_video(void);
// The frame being drawn to the video output; after the first failed write
// the video stops with a message.
void capture_video_frame(int width, int height);
// One frame, rows bottom-up as the frame buffer gives them, as a binary
// PPM with the top row first: 1, or 0 when a write failed.
int capture_write_ppm(FILE *out, const unsigned char *rgb, int width, int height);

// Audio: creates the capture file (empty) at start-up; a file that cannot
// be created is logged and shown, and nothing is recorded.
int capture_open_audio(const char *name);
void capture_close_audio(void);
// After each race tick: mixes one tick of sound (1380 bytes) and appends
// it to the file.
void capture_audio_tick(void);
