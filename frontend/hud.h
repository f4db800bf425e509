// The heads-up display over the viewed rider's 3D view: the race display
// (tachometer with needle and gear, pit board, lapping warning, a remote
// rider's name, lean gauge, minimap and the race title of the first
// seconds) and the text overlay (results table, total time, penalties,
// frame rate, race clock, ping, render statistics and the newest message
// lines). The main loop draws both after the scene.
#pragma once

#include <stddef.h>

struct BikeObject;
struct StandingEntry;

// Running maxima of the render statistics for the whole run: ground
// polygons, model polygons, billboards, decals, texture changes, shader
// changes.
enum { HUD_RENDER_STATS = 6 };
extern int render_stats_max[HUD_RENDER_STATS];

// What the display reads of the network client (null: offline, nothing
// shown): the rider name of a slot (null or empty when none) and the own
// ping and clock offset in ticks (0 when there is none to show).
struct HudNet {
    const char *(*rider_name)(int slot);
    int (*ping_ticks)(int *ping, int *offset);
};
void hud_set_net(const HudNet *net);

void hud_draw_race(int slot);
void hud_draw_text_overlay(int slot);
void hud_draw_lean_gauge(BikeObject *bike);
// A band between two radii from angle a0 to a1 (radians from +y towards
// +x), colours RGBA on the inner and outer edge.
void hud_draw_arc_band(float a0, float a1, float inner, float outer, const float inner_colour[4],
                       const float outer_colour[4]);

// The rules behind the drawing.
// "%d laps", "%d minutes" or "%d minutes + %d laps".
void hud_format_race_length(char *out, size_t size, int length_ticks, int laps);
// Seconds as "%d:%02d.%03d", or with tenths as "%d:%02d.%d".
void hud_format_time(char *out, size_t size, float seconds);
void hud_format_time_tenths(char *out, size_t size, float seconds);
// A rider's best lap in seconds and its number (0, 0 when none): laps 2
// on, the first includes the start.
float hud_best_lap_seconds(const BikeObject *bike, int *lap);
// Ticks between rows p and q of a table (q the row ahead; the leader is
// measured as p 0 against q 1): 0 with fewer than 2 rows or a missing tick.
int hud_gap_ticks(const StandingEntry *rows, int count, int p, int q);
// 1 when standings entry i is about to lap entry p; *seconds is how long
// ago the rider ahead passed the gate where the viewed rider was lapped.
int hud_lapping(int i, int p, float *seconds);
// Texture rectangle u0, v0, u1, v1 of gear g (0 = first) in the 3 x 3 atlas.
void hud_gear_cell(int g, float uv[4]);
// Needle angle in degrees clockwise from straight up.
float hud_needle_degrees(float rpm);
// Lean angle a (radians) drawn in red.
int hud_lean_is_red(float a);
// Lean angles below this (radians, 4 degrees) draw no band: its outer end
// would be narrower than a line of the race display's text (a 30th of the
// window height) and read as a dark streak beside the rider, not as a
// gauge. Riding straight over bumps keeps a third of the frames there.
constexpr float HUD_LEAN_SHOWN_FROM = 0.06981317f;
// 1 when a lean angle a (radians) draws its band.
int hud_lean_is_shown(float a);
// The ring slot of the j-th newest message line (j >= 1).
int hud_message_slot(int next, int j);
// Message lines to show: msg_shown_lines within 0..message_lines, both
// held to the ring's 0..1000.
int hud_message_count(void);
// The frame rate shown for the slowest frame time (0 before any frame).
int hud_frames_per_second(double frame_time_max);
// The "L%d" lap of a row with the given gate passages.
int hud_row_lap(int gates);
// Position of the slot in the standings (the count when absent).
int hud_position(int slot);
// The race title's alpha at race time t seconds (0 = not drawn).
float hud_title_alpha(float t);
