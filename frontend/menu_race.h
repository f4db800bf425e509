// The screens that start races: the main menu, New Race (robots on a
// chosen track, a line-up of up to 40 gates), Time Trial (laps alone) and
// Playback Race (a recorded demo, watched or raced against). The settings
// they show are the records of frontend/settings.h.
#pragma once

enum { MENU_DEMO_ROWS = 20, MENU_GATES = 40 };

// New Race's line-up is menu_screens.new_race_lineup (frontend/menu.h).

void menu_draw_main(void);
int menu_main(int key);
void menu_draw_new_race(void);
int menu_new_race(int key);
void menu_draw_time_trial(void);
int menu_time_trial(int key);
void menu_draw_playback(void);
int menu_playback(int key);

// Builds the hit lists of these screens (once, at start-up).
void menu_race_init(void);

// Every race start of the front end: hides the menus, ends any network
// connection, hands the race the player's choices (track, practice,
// bike setup and rider texts) and calls race_start. 1 when the race's
// track is loaded; 0 when it could not be (the loader printed why): then
// the menu screen and focus are as before and the "Track" choice is back
// on the track loaded before (or the configured one).
int menu_race_start(const int *lineup, int play_demo, int record_demo, int length_ticks,
                    int laps, int skill);
// The value of slot i moves to slot (i + by) mod 160 (a true modulo, so
// a negative shift moves the other way).
void menu_rotate_lineup(int lineup[160], int by);
// New Race's line-up from the gate choices: gate k+1's option for slot k,
// empty from slot 40 on.
void menu_gate_lineup(int lineup[160]);
// Starts the New Race race, then moves the line-up on by rotate_lineup
// and shows the moved line-up in the gate choices.
void menu_start_new_race(void);
// In warp mode: the line-up moved on by one slot, then the New Race
// format again.
void menu_race_warp_restart(void);
// Moves the Playback Race page by delta, clamped to the pages that exist,
// and refills the row labels.
void menu_playback_page(int delta);
