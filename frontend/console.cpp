// The console screen: drawing, the input line and its history, the
// command table, chat with its rate limit, the file transfer command and
// the track summary file.

#include "frontend/console.h"

#include <GL/gl.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/snd_engine.h"
#include "core/files.h"
#include "core/font.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/stream.h"
#include "frontend/config.h"
#include "frontend/console_camera.h"
#include "frontend/hud.h"
#include "frontend/main_loop.h"
#include "frontend/menu.h"
#include "frontend/settings.h"
#include "race/demo.h"
#include "race/net_client.h"
#include "race/net_reliable.h"
#include "race/race.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// Holds the line being typed. con_state.console_field points at this buffer, so field editing,
// con_key and set_input all work on the same bytes, and code that replaces the text must set the
// cursor as well. On Enter con_key passes a copy to con_execute, which sends it as chat or runs a
// row of the command table; only a result of 1 moves the line into the history and empties the
// buffer.
char console_text[CON_LINE_CHARS];

// Long before the run: the first chat line is never refused.
const double NEVER = -1.0e9;
// In seconds, and the bound itself is still refused: after a line at 10.0 the next one is accepted
// only once the clock is past 12.0.
const double CHAT_INTERVAL = 2.0;
// Longer names are cut to this length. With the 8 characters of "@setups/" in front, the path is
// at most 1023 characters.
const size_t SETUP_NAME_CHARS = 1015;
// Longer names are refused, not cut. 1016 plus the 7 characters of ".kwdemo" makes 1023.
const size_t DEMO_WORD_CHARS = 1016;
// Counts the whole path, including the 10 characters of "@outgoing/", so the file name itself may
// have 1013.
const size_t OUTGOING_PATH_CHARS = 1023;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool starts_with(const char *text, const char *word)
{
    return strncmp(text, word, strlen(word)) == 0;
}

// "word" followed by white space or the end, after leading white space.
const char *match_word(const char *text, const char *word)
{
    while (is_blank(*text))
        text++;
    size_t n = strlen(word);
    // text[n] is read only after the first n characters matched, so it is at worst the terminator.
    // The result points at the blank or the end after the word, and callers skip the blanks
    // themselves.
    if (strncmp(text, word, n) != 0 || (text[n] && !is_blank(text[n])))
        return nullptr;
    return text + n;
}

// A name that stays inside the folder it is given in: relative, no ".."
// segment (as the setup files' names).
bool plain_name_ok(const char *name)
{
    return fs_relative_name_ok(name) && name[0] != '/' && name[0] != '\\';
}

void print_toggle(const char *what, int on)
{
    msg_print(on ? "%.60s ON\n" : "%.60s OFF\n", what);
}

void set_input(const char *text)
{
    // The text is cut to the buffer, and the cursor is then measured on the stored copy, so it
    // can't land past the end. The text must not point into console_text, because snprintf doesn't
    // allow overlapping buffers.
    snprintf(console_text, sizeof console_text, "%s", text);
    con_state.console_field.cursor = (int)strlen(console_text);
}

// Can be null, so run_pipe and run_camangle test it first; pipe_command uses the bike without a
// test of its own.
BikeObject *viewed_bike(void)
{
    return race_slot_bike(race_state.viewed_slot);
}

// The text after a command word: leading white space skipped, trailing
// removed.
std::string trimmed(const char *text)
{
    // Blanks inside the text stay, so a setup name may hold spaces. Text of blanks alone gives an
    // empty string.
    while (is_blank(*text))
        text++;
    std::string s = text;
    while (!s.empty() && is_blank(s.back()))
        s.pop_back();
    return s;
}

int chat(const char *line)
{
    // A refused line returns 0, which makes con_key leave it in the input field, ready to be sent
    // again. The time is stamped before queueing, so a line typed offline also starts the wait.
    if (clock_seconds <= con_state.last_chat_time + CHAT_INTERVAL) {
        msg_print("No one likes a spammer\n");
        return 0;
    }
    con_state.last_chat_time = clock_seconds;
    // Offline the queue says "Not connected to server" itself.
    net_queue_chat(line);
    return 1;
}

void pipe_command(const char *args)
{
    BikeObject *bike = viewed_bike();
    const char *cls = bike->info.engine_class ? bike->info.engine_class : "";
    bool four_stroke = strcmp(cls, "250f") == 0 || strcmp(cls, "450f") == 0;
    float length = four_stroke ? 5.0f : 1.75f;
    float range = four_stroke ? 0.918207f : 0.3f;
    float gain = four_stroke ? -0.85f : -0.75f;
    int first = 0, last = 15;
    // sscanf overwrites only the values it can read, from the left, and the others keep the
    // defaults chosen above: "pipe 4" changes length alone, and first and last stay 0 and 15.
    sscanf(args, "%f %f %f %d %d", &length, &range, &gain, &first, &last);
    int slot = race_state.viewed_slot;
    if (slot >= 0 && slot < ENGINE_VOICE_COUNT)
        snd_pipe_delays(&engine_voices[slot].params, length, range, gain, first, last);
    msg_print("Pipe updated\n");
}

void namedemo_command(const char *args)
{
    if (race_state.time_trial || !demo_state.record_stream) {
        msg_print("Not currently recording a demo\n");
        return;
    }
    while (is_blank(*args))
        args++;
    // Only the first word counts as the name; anything after the next blank is ignored.
    size_t n = 0;
    while (args[n] && !is_blank(args[n]))
        n++;
    if (n == 0) {
        msg_print("Usage: namedemo <name>\n");
        return;
    }
    if (n > DEMO_WORD_CHARS) {
        msg_print("Name too long\n");
        return;
    }
    std::string name(args, n);
    if (!plain_name_ok(name.c_str())) {
        msg_print("Demo name may not leave the demos folder\n");
        return;
    }
    const char suffix[] = ".kwdemo";
    // The length test must come first: for a name shorter than the suffix the subtraction would
    // wrap around and compare would throw. "race1" becomes "race1.kwdemo", while "race1.kwdemo"
    // stays as it is.
    if (name.size() < strlen(suffix) || name.compare(name.size() - strlen(suffix), std::string::npos,
                                                     suffix) != 0)
        name += suffix;
    snprintf(demo_state.save_name, sizeof demo_state.save_name, "%s", name.c_str());
    msg_print("Demo name updated\n");
}

void fov_command(const char *args)
{
    float degrees = 0.0f;
    // %f also reads "nan", which would pass both limits below because every comparison with it is
    // false, so the value must be finite before it is clamped.
    if (sscanf(args, "%f", &degrees) != 1 || !std::isfinite(degrees)) {
        msg_print("Usage: fov <degrees>\n");
        return;
    }
    if (degrees < 10.0f)
        degrees = 10.0f;
    if (degrees > 170.0f)
        degrees = 170.0f;
    graphics_settings.fov.value = degrees;
    msg_print("fov set\n");
}

void fpshist_command(void)
{
    char line[256];
    size_t used = 0;
    line[0] = '\0';
    for (int k = 0; k < 8; k++) {
        // The labels run 128, 64, 32 down to 1. An entry takes at most 16 characters with a 32-bit
        // count, so eight need 128 and the remaining size can't wrap below zero. Each count is
        // cleared once printed, so the next call shows only what was added since.
        used += (size_t)snprintf(line + used, sizeof line - used, "%d=%d ", 128 >> k,
                                 main_loop.frame_time_histogram[k]);
        main_loop.frame_time_histogram[k] = 0;
    }
    msg_print("%s\n", line);
}

// After a setup file is read (or failed to read): the rider description
// goes out again, and the player's bike takes the setup at once.
void setup_changed(void)
{
    net_client.rider_info_changed = 1;
    int slot = race_state.viewed_slot;
    BikeObject *bike = race_slot_bike(slot);
    // Only a viewed bike in a local slot is touched. With any other bike in view the new settings
    // are still in place and the rider description is still marked as changed.
    if (bike && race_slot_kind(slot) == SLOT_LOCAL)
        bike_apply_setup(bike);
}

void readsetup_command(const char *args)
{
    std::string name = trimmed(args);
    if (name.size() > SETUP_NAME_CHARS)
        name.resize(SETUP_NAME_CHARS);
    // The file is merged into the current setup: keys it doesn't hold keep their present values.
    // An empty name is refused by cfg_read_setup and reported as an error.
    msg_print(cfg_read_setup(name.c_str()) ? "Setup updated\n" : "Error reading setup\n");
    setup_changed();
}

void writesetup_command(const char *args)
{
    std::string name = trimmed(args);
    if (name.size() > SETUP_NAME_CHARS)
        name.resize(SETUP_NAME_CHARS);
    cfg_write_setup(name.c_str());
    msg_print("Setup written\n");
}

// The index of the loaded track in the scanned track list, or -1.
int scanned_track(void)
{
    // The null folder test sits in the loop condition, so strcmp never sees it and the result is
    // -1. Null entries in the list are skipped.
    for (int i = 0; track_world.track_folder && i < track_run.track_count; i++)
        if (track_run.track_dirs[i] &&
            strcmp(track_run.track_dirs[i], track_world.track_folder) == 0)
            return i;
    return -1;
}

// ------------------------------------------------------------ the commands

// Each command gets the whole line and the text after its word; 1 when the
// line was used.
typedef int (*ConsoleRun)(const char *line, const char *args);

// With MATCH_EXACT even a trailing blank prevents a match. MATCH_PREFIX needs no gap, so "/pipe5"
// gives the arguments "5". MATCH_WORD also allows blanks between the slash and the word.
enum ConsoleMatch {
    MATCH_EXACT,    // the text is the word
    MATCH_PREFIX,   // the text starts with the word, arguments right after it
    MATCH_WORD,     // white space, the word, then white space or the end
};

struct ConsoleCommand {
    const char *word;
    ConsoleMatch match;
    ConsoleRun run;
};

int run_savetrackinfo(const char *, const char *)
{
    con_save_trackinfo();
    return 1;
}

int run_renderstats(const char *, const char *)
{
    // This only switches the display on; repeating the command clears the maxima again.
    draw_render_stats = 1;
    for (int &m : render_stats_max)
        m = 0;
    return 1;
}

int run_togglespy(const char *, const char *)
{
    spy = !spy;
    print_toggle("Spy mode", spy);
    return 1;
}

int run_bbopt(const char *, const char *args)
{
    // Without a readable number the value stays, so a bare "/bbopt" just reports the current one.
    sscanf(args, "%d", &billboard_optimize_lookahead);
    msg_print("Billboard optimization window is now %d\n", billboard_optimize_lookahead);
    return 1;
}

int run_pipe(const char *, const char *args)
{
    if (!viewed_bike())
        return 0;
    pipe_command(args);
    return 1;
}

int run_namedemo(const char *, const char *args)
{
    namedemo_command(args);
    return 1;
}

int run_camangle(const char *, const char *args)
{
    if (!viewed_bike())
        return 0;
    float yaw = 0.0f, pitch = 0.0f;
    if (sscanf(args, "%f %f", &yaw, &pitch) == 2) {
        con_cam_aim(yaw, pitch);
        msg_print("Camera aimed\n");
    } else {
        msg_print("Usage: camangle <yaw> <pitch>\n");
    }
    return 1;
}

int run_fov(const char *, const char *args)
{
    fov_command(args);
    return 1;
}

int run_fpshist(const char *, const char *)
{
    fpshist_command();
    return 1;
}

int run_forcereload(const char *, const char *)
{
    track_reload_pending = 1;
    msg_print("Track will be reloaded on next restart\n");
    return 1;
}

int run_readsetup(const char *, const char *args)
{
    readsetup_command(args);
    return 1;
}

int run_writesetup(const char *, const char *args)
{
    writesetup_command(args);
    return 1;
}

int run_addkey(const char *, const char *)
{
    con_cam_add_keyframe();
    msg_print("Keyframe added\n");
    return 1;
}

int run_deletekey(const char *, const char *)
{
    con_cam_delete_keyframe();
    msg_print("Keyframe deleted\n");
    return 1;
}

int run_clearkeys(const char *, const char *)
{
    con_cam_clear_keyframes();
    msg_print("Keyframes cleared\n");
    return 1;
}

int run_listkeys(const char *, const char *)
{
    con_cam_list_keyframes();
    return 1;
}

int run_togglekeycam(const char *, const char *)
{
    print_toggle("Keycam mode", con_cam_toggle_keycam());
    return 1;
}

int run_togglefps(const char *, const char *)
{
    draw_fps = !draw_fps;
    print_toggle("FPS display", draw_fps);
    return 1;
}

int run_toggletime(const char *, const char *)
{
    draw_time = !draw_time;
    print_toggle("Time display", draw_time);
    return 1;
}

int run_toggleping(const char *, const char *)
{
    draw_ping = !draw_ping;
    print_toggle("Ping display", draw_ping);
    return 1;
}

int run_sendfile(const char *line, const char *)
{
    // Takes the whole line because con_sendfile finds its own word and arguments. The result is 1
    // even when the name is refused, so the typed line still goes into the history.
    con_sendfile(line);
    return 1;
}

int run_messagelines(const char *, const char *args)
{
    sscanf(args, "%d", &message_lines);
    msg_print("Maximum showing messages is now %d\n", message_lines);
    return 1;
}

// Tried in this order; the first row that matches runs (so "/fovx" is the
// fov command).
constexpr ConsoleCommand console_commands[] = {
    {"savetrackinfo", MATCH_EXACT, run_savetrackinfo},
    {"renderstats", MATCH_EXACT, run_renderstats},
    {"togglespy", MATCH_EXACT, run_togglespy},
    {"bbopt", MATCH_PREFIX, run_bbopt},
    {"pipe", MATCH_PREFIX, run_pipe},
    {"namedemo", MATCH_PREFIX, run_namedemo},
    {"camangle", MATCH_PREFIX, run_camangle},
    {"fov", MATCH_PREFIX, run_fov},
    {"fpshist", MATCH_PREFIX, run_fpshist},
    {"forcereload", MATCH_EXACT, run_forcereload},
    {"readsetup", MATCH_PREFIX, run_readsetup},
    {"writesetup", MATCH_PREFIX, run_writesetup},
    {"addkey", MATCH_EXACT, run_addkey},
    {"deletekey", MATCH_EXACT, run_deletekey},
    {"rmkey", MATCH_EXACT, run_deletekey},
    {"clearkeys", MATCH_EXACT, run_clearkeys},
    {"listkeys", MATCH_EXACT, run_listkeys},
    {"togglekeycam", MATCH_EXACT, run_togglekeycam},
    {"togglefps", MATCH_EXACT, run_togglefps},
    {"toggletime", MATCH_EXACT, run_toggletime},
    {"toggleping", MATCH_EXACT, run_toggleping},
    {"sendfile", MATCH_WORD, run_sendfile},
    {"messagelines", MATCH_WORD, run_messagelines},
};

}  // namespace

// The field's capacity is one less than the buffer, which leaves room for the terminator. The
// history starts with a count of 1 because entry 0 is the line being edited, not a past one.
ConsoleState con_state = {
    {"> ", CON_LINE_CHARS - 1, console_text, 0, 1, {}},  // console_field
    {{}, 1, 0},                                                    // history
    0,                                                             // scroll
    NEVER,                                                         // last_chat_time
};

void con_reset(void)
{
    // This clears the count and the shown index too, so the count must be set back to 1
    // afterwards.
    memset(&con_state.history, 0, sizeof con_state.history);
    con_state.history.count = 1;
    memset(console_text, 0, sizeof console_text);
    con_state.console_field.cursor = 0;
    con_state.scroll = 0;
    con_state.last_chat_time = NEVER;
}

int con_ring_row(int scroll, int row)
{
    // With scroll 0 the last row, CON_ROWS - 1, gives msg_ring_next - 1, the newest line; each
    // step of scroll goes one line further back. The index can be negative and % keeps the sign,
    // so the size is added before the second %: -3 becomes MSG_RING_LINES - 3.
    int i = message_ring.msg_ring_next - scroll - CON_ROWS + row;
    return ((i % MSG_RING_LINES) + MSG_RING_LINES) % MSG_RING_LINES;
}

int con_save_trackinfo(void)
{
    if (!track_world.track_folder)
        return 0;
    if (!plain_name_ok(track_world.track_folder)) {
        msg_print("Track info not saved: %.200s is not a folder inside the home folder\n",
                  track_world.track_folder);
        return 0;
    }
    int t = scanned_track();
    // The folder name itself gets the extension, so "mytrack" is saved as "@mytrack.trackinfo",
    // next to the folder and not in it. Messages leave out the "@".
    std::string name = std::string("@") + track_world.track_folder + ".trackinfo";
    Stream *s = fs_open(name.c_str(), "wb");
    if (!s) {
        msg_print("Can't write %.200s\n", name.c_str() + 1);
        return 0;
    }
    fs_printf(s, "dir=%s\n", track_world.track_folder);
    // A track the scan did not list (a demo's or a server's) has no long
    // name: the folder stands for it.
    const char *long_name = t >= 0 ? track_run.track_names[t] : nullptr;
    fs_printf(s, "longname=%s\n", long_name ? long_name : track_world.track_folder);
    fs_printf(s, "firstlap=%d\n", track_world.track_timing.first_lap_length);
    fs_printf(s, "normallap=%d\n", track_world.track_timing.normal_lap_length);
    fs_printf(s, "gatecount=%d\n", track_world.start_gates.count);
    fs_printf(s, "hash=");
    for (int i = 0; i < 20; i++)
        fs_printf(s, "%02x", track_world.track_digest[i]);
    fs_printf(s, "\n");
    fs_close(s);
    msg_print("Track info saved to %.200s.trackinfo\n", track_world.track_folder);
    return 1;
}

void con_sendfile(const char *line)
{
    const char *name = match_word(line[0] == '/' || line[0] == '\\' ? line + 1 : line, "sendfile");
    if (!name)
        return;
    while (is_blank(*name))
        name++;
    // Only plain names of the outgoing folder: letters, digits, '_' and
    // '.', and never "", "." or "..".
    bool ok = true;
    // The check runs to the end of the line, so a trailing blank is refused too. An empty name
    // passes it, which is why that case is tested separately below.
    for (const char *c = name; *c && ok; c++)
        ok = isalnum((unsigned char)*c) || *c == '_' || *c == '.';
    if (!ok) {
        msg_print("Filename may only contain alphanumeric characters, '_' or '.'\n");
        return;
    }
    if (!*name) {
        msg_print("Usage: sendfile <filename>\n");
        return;
    }
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        msg_print("Filename may not be '.' or '..': they name folders\n");
        return;
    }
    std::string path = std::string("@outgoing/") + name;
    if (path.size() > OUTGOING_PATH_CHARS) {
        msg_print("Filename too long\n");
        return;
    }
    // Reached only with an acceptable name, so a mistyped one leaves a running transfer alone. It
    // comes before the open, however, so a file that can't be opened still ends the earlier
    // transfer.
    if (net_client.transfer_file) {
        net_transfer_end();
        msg_print("Stopping previous transfer\n");
    }
    Stream *file = fs_open(path.c_str(), "rb");
    if (!file) {
        msg_print("Can't open file\n");
        return;
    }
    net_transfer_begin(file, name);
    // Offline the queue says "Not connected to server"; the file stays open.
    net_queue_reliable(NET_MSG_COMMAND, "sendfile", (int)strlen("sendfile"));
    msg_print("Sending file\n");
}

int con_execute(const char *line)
{
    if (line[0] != '/' && line[0] != '\\')
        return chat(line);
    const char *t = line + 1;
    // A non-null args is the sign of a match, so an exact match passes the empty string at the end
    // of the line. The first match settles the result: if its run returns 0, no later row is
    // tried.
    for (const ConsoleCommand &c : console_commands) {
        const char *args = nullptr;
        if (c.match == MATCH_EXACT)
            args = strcmp(t, c.word) == 0 ? t + strlen(t) : nullptr;
        else if (c.match == MATCH_PREFIX)
            args = starts_with(t, c.word) ? t + strlen(c.word) : nullptr;
        else
            args = match_word(t, c.word);
        if (args)
            return c.run(line, args);
    }
    return 0;
}

int con_key(int key)
{
    ConsoleHistory &h = con_state.history;
    if (key == menu_keys.enter || key == menu_keys.keypad_enter) {
        char line[CON_LINE_CHARS];
        snprintf(line, sizeof line, "%s", console_text);
        if (!con_execute(line))
            return 1;
        // Entry 0 is the draft slot. The executed line is put there, everything moves up by one,
        // and the slot is emptied: after a first "/fov 90" the count is 2, entry 1 holds the line
        // and entry 0 is "". At the full count the oldest entry drops out.
        snprintf(h.entries[0], CON_LINE_CHARS, "%s", line);
        h.count = h.count + 1 < CON_HISTORY_ENTRIES ? h.count + 1 : CON_HISTORY_ENTRIES;
        // Runs from the end downwards so that each entry is copied before it is overwritten.
        for (int k = h.count - 1; k >= 1; k--)
            memcpy(h.entries[k], h.entries[k - 1], CON_LINE_CHARS);
        h.entries[0][0] = '\0';
        set_input("");
        h.shown = 0;
        return 1;
    }
    if (key == menu_keys.up || key == menu_keys.down) {
        // The text on screen is stored in its own slot before moving, so a draft survives browsing
        // and edits to a recalled line are kept in the history.
        snprintf(h.entries[h.shown], CON_LINE_CHARS, "%s", console_text);
        // Stops at the oldest entry: with a count of 3 it goes 0, 1, 2 and stays at 2. With a
        // count of 1 it stays at 0.
        if (key == menu_keys.up)
            h.shown = h.shown + 1 < h.count - 1 ? h.shown + 1 : h.count - 1;
        else
            h.shown = h.shown - 1 > 0 ? h.shown - 1 : 0;
        if (h.shown < 0)
            h.shown = 0;
        set_input(h.entries[h.shown]);
        return 1;
    }
    if (key == menu_keys.page_up) {
        // One line per key press, kept between 0, the newest lines, and CON_SCROLL_MAX.
        con_state.scroll = con_state.scroll + 1 < CON_SCROLL_MAX ? con_state.scroll + 1
                                                                 : CON_SCROLL_MAX;
        return 1;
    }
    if (key == menu_keys.page_down) {
        con_state.scroll = con_state.scroll - 1 > 0 ? con_state.scroll - 1 : 0;
        return 1;
    }
    ui_text_field_key(&con_state.console_field, key);
    return 1;
}

void con_draw_console(void)
{
    glDisable(GL_LIGHTING);
    menu_draw_veil(0.0f, 0.75f);

    const float rows = 53.0f;
    const float width = rows * 4.0f / 3.0f;
    float pen[2], scale[2];
    ui_begin_menu_screen(rows, 0.5f, -1.0f, pen, scale);
    for (int i = 0; i < CON_ROWS; i++) {
        // While scrolled back, the bottom row shows markers in place of its message, as a sign
        // that newer lines lie below.
        if (i == CON_ROWS - 1 && con_state.scroll > 0)
            font_draw_text_centred_shadow(0.75f, 0.75f, 0.75f, 1.0f, 0.0f, width - 1.0f,
                                          "^    ^    ^    ^    ^");
        else
            font_draw_text_shadow_grey(message_ring.msg_ring[con_ring_row(con_state.scroll, i)]);
        ui_move_pen(pen, 0.0f, -1.0f);
    }
    ui_move_pen(pen, 0.0f, -0.375f);
    ui_draw_text_field(&con_state.console_field, menu_state.focus == 0, pen, scale, width - 1.0f,
                       0.0f, 0.03f);
    ui_end_2d();
}
