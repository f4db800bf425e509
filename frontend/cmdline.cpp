// The command line: the argument cursor, the option matcher and the parser
// with every option's checks and messages.

#include "frontend/cmdline.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime_settings.h"
#include "core/util.h"
#include "frontend/settings.h"
#include "platform/qwil_base.h"
#include "race/ai_lines.h"
#include "race/demo.h"
#include "race/race_hooks.h"
#include "world/ground_tex.h"
#include "world/track.h"
#include "world/track_state.h"

// Turns the argument list into settings. A cursor walks the arguments, the matcher consumes an
// option and its value when the name fits, and the parser tries the names one after another until
// one takes the current argument. Results go partly into the caller's launch options and partly
// into settings shared with other modules, so they take effect as they are read and stay set if a
// later argument fails. The cursor must be initialised and the options filled with the defaults
// before parsing.
const LaunchOptions launch_options_defaults = {
    .colour_depth = 16,
    .no_sound = 0,
    .warp = 0,
    .lock_fps = 0.0f,
    .record_audio = nullptr,
    .record_video = 0,
    .show_pause_text = 1,
    .show_hud = 1,
    .gl_finish = 0,
    .chase_center = {0.0f, 2.52f, 0.52f},
    .track_folder = nullptr,
    .connect_host = nullptr,
    .connect_password = nullptr,
    .fake_lag_seconds = 0.0f,
    .fake_loss_percent = 0,
};

void cmdline_cursor_init(ArgCursor *cursor, int argc, char **argv)
{
    // Without a program name there is nothing to skip. A count of zero or less simply gives a
    // cursor on which the parser's loop never runs.
    if (argc < 1) {
        cursor->remaining = argc;
        cursor->next = argv;
    } else {
        cursor->remaining = argc - 1;
        cursor->next = argv + 1;
    }
    cursor->options_ended = 0;
}

// Callers check that an argument remains before calling this, as it moves the cursor without a
// test of its own.
static void cmdline_consume(ArgCursor *cursor)
{
    cursor->remaining--;
    cursor->next++;
}

int cfg_match_option(ArgCursor *cursor, const char *name, const char **value)
{
    // Once "--" has been seen no name matches any more, which sends the remaining arguments to the
    // parser's file branch.
    if (cursor->remaining <= 0 || cursor->options_ended)
        return 0;
    const char *arg = cursor->next[0];
    if (!arg)
        return 0;
    // Flags are settled before the "--" test, so a flag lookup never consumes that marker; the
    // first value option tried after it does.
    if (!value) {
        if (strcmp(arg, name) != 0)
            return 0;
        cmdline_consume(cursor);
        return 1;
    }
    if (strcmp(arg, "--") == 0) {
        cursor->options_ended = 1;
        cmdline_consume(cursor);
        // The result is 0 although the cursor moved. The later lookups of the same pass then fail
        // too, and the parser goes on with the argument after the marker, if there is one.
        return 0;
    }
    if (strcmp(arg, name) == 0) {
        cmdline_consume(cursor);
        // The next argument is taken as it stands, even if it begins with a dash: "--width
        // --height" gives "--height" as the value. Null tells the caller that the value is
        // missing.
        if (cursor->remaining > 0) {
            *value = cursor->next[0];
            cmdline_consume(cursor);
        } else {
            *value = nullptr;
        }
        return 1;
    }
    size_t n = strlen(name);
    // The "=" must follow the name directly, so "--detail" does not match "--details=2".
    // "--lod-scale=2" gives "2", and "--track=" gives an empty string, not null.
    if (strncmp(arg, name, n) == 0 && arg[n] == '=') {
        *value = arg + n + 1;
        cmdline_consume(cursor);
        return 1;
    }
    return 0;
}

// The leading integer of text (as "%d" reads it, kept inside the int
// range); 0 when text holds none.
static int cmdline_read_int(const char *text, int *out)
{
    if (!text)
        return 0;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    // No digits were read, so the caller's variable stays untouched. "12abc" passes as 12.
    if (end == text)
        return 0;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *out = (int)v;
    return 1;
}

// The leading number of text as "%f" reads it; not-a-number and infinity
// count as unreadable, so no setting ever takes them.
static int cmdline_read_float(const char *text, float *out, const char **rest)
{
    if (!text)
        return 0;
    char *end;
    float v = strtof(text, &end);
    // A number too large for a float, such as "1e50", comes back as infinity and is refused here
    // as well.
    if (end == text || !std::isfinite(v))
        return 0;
    *out = v;
    if (rest)
        *rest = end;
    return 1;
}

static int clampi(int x, int lo, int hi)
{
    return x < lo ? lo : x > hi ? hi : x;
}

// Returns the failure status so that a caller can report and leave in one statement.
static int cmdline_bad_arg(const char *option)
{
    fprintf(stderr, "Bad arg for %s\n", option);
    return CMDLINE_FAIL;
}

// "%f,%f,%f": three numbers separated by single commas.
static int cmdline_read_triple(const char *text, float out[3])
{
    const char *p = text;
    for (int i = 0; i < 3; i++) {
        if (!cmdline_read_float(p, &out[i], &p))
            return 0;
        // The cursor p stands just behind the number read. "1,2,3" passes, "1,2" fails at the
        // missing second comma, and text after the third number is not looked at.
        if (i < 2) {
            if (*p != ',')
                return 0;
            p++;
        }
    }
    return 1;
}

int cmdline_apply(ArgCursor *cursor, LaunchOptions *options)
{
    RuntimeSettings &rs = runtime_settings;
    // Each pass consumes at least one argument, which is what ends the loop. When an option is
    // repeated, the later value replaces the earlier one.
    while (cursor->remaining > 0) {
        const char *v = nullptr;
        int n;
        float f;
        if (cfg_match_option(cursor, "--fugly", nullptr)) {
            rs.fugly = 1;
        } else if (cfg_match_option(cursor, "--nosound", nullptr)) {
            options->no_sound = 1;
        } else if (cfg_match_option(cursor, "--novertexarrays", nullptr)) {
            rs.novertexarrays = 1;
        } else if (cfg_match_option(cursor, "--learn", nullptr)) {
            learn_lines = 1;
        } else if (cfg_match_option(cursor, "--nolearn", nullptr)) {
            learn_lines = 0;
        } else if (cfg_match_option(cursor, "--nommx", nullptr)) {
            if (mmx_available)
                qwil_log("Ignoring MMX\n");
            mmx_available = 0;
        } else if (cfg_match_option(cursor, "--debug", nullptr)) {
            rs.verbose = 1;
        } else if (cfg_match_option(cursor, "--super-debug", nullptr)) {
            rs.verbose = 2;
        } else if (cfg_match_option(cursor, "--practice", nullptr)) {
            rs.practice = 1;
            race_setup.practice = 1;
        } else if (cfg_match_option(cursor, "--warp", nullptr)) {
            options->warp = 1;
        } else if (cfg_match_option(cursor, "--texture-detail", &v)) {
            if (!cmdline_read_int(v, &n))
                return cmdline_bad_arg("--texture-detail");
            rs.texture_detail = clampi(n, 0, 4);
            // This also sets the ground textures, so order matters: "--texture-detail 3
            // --ground-texture-detail 1" leaves 3 and 1, while the reverse order leaves 3 and 3.
            rs.ground_texture_skip = rs.texture_detail;
        } else if (cfg_match_option(cursor, "--ground-texture-detail", &v)) {
            if (!cmdline_read_int(v, &n))
                return cmdline_bad_arg("--ground-texture-detail");
            rs.ground_texture_skip = clampi(n, 0, 4);
        } else if (cfg_match_option(cursor, "--roostfrequency", &v)) {
            if (!cmdline_read_int(v, &n))
                return cmdline_bad_arg("--roostfrequency");
            rs.roost_frequency = clampi(n, 0, 1000);
        } else if (cfg_match_option(cursor, "--erode", &v)) {
            if (!cmdline_read_float(v, &f, nullptr))
                return cmdline_bad_arg("--erode");
            rs.erode_amount = clampf(f, 0.0f, 100.0f);
        } else if (cfg_match_option(cursor, "--detail", &v)) {
            if (!cmdline_read_float(v, &f, nullptr))
                return cmdline_bad_arg("--detail");
            rs.terrain_detail = f;
        } else if (cfg_match_option(cursor, "--max-detail-distance", &v)) {
            // Kept for old command lines; the terrain's detail follows --detail alone.
            if (!cmdline_read_float(v, &f, nullptr))
                return cmdline_bad_arg("--max-detail-distance");
        } else if (cfg_match_option(cursor, "--lod-scale", &v)) {
            if (!cmdline_read_float(v, &f, nullptr))
                return cmdline_bad_arg("--lod-scale");
            // The lower limit keeps the scale above zero, whatever is typed.
            rs.lod_scale = clampf(f, 0.000001f, 1000000.0f);
        } else if (cfg_match_option(cursor, "--lod-bias", &v)) {
            if (!cmdline_read_float(v, &f, nullptr))
                return cmdline_bad_arg("--lod-bias");
            rs.lod_bias = f;
        } else if (cfg_match_option(cursor, "--race-threads", &v)) {
            // 0 = the processors less one; 1 = everything on one thread.
            if (!cmdline_read_int(v, &n) || n < 0 || n > 64)
                return cmdline_bad_arg("--race-threads");
            // Values outside 0..64 have been refused by now, not pulled into range as the texture
            // options do.
            rs.race_threads = n;
        } else if (cfg_match_option(cursor, "--lock-fps", &v)) {
            // 0 or less turns the lock off; a rate below one frame a second
            // would run more than a second of race per frame.
            if (!cmdline_read_float(v, &f, nullptr) || (f > 0.0f && f < 1.0f))
                return cmdline_bad_arg("--lock-fps");
            options->lock_fps = f;
        } else if (cfg_match_option(cursor, "--fake-lag", &v)) {
            if (!cmdline_read_float(v, &f, nullptr))
                return cmdline_bad_arg("--fake-lag");
            // Milliseconds become seconds before the limit applies: 250 gives 0.25, and 5000 is
            // cut to 1.
            options->fake_lag_seconds = clampf(f * 0.001f, 0.0f, 1.0f);
        } else if (cfg_match_option(cursor, "--fake-loss", &v)) {
            if (!cmdline_read_int(v, &n))
                return cmdline_bad_arg("--fake-loss");
            options->fake_loss_percent = clampi(n, 0, 100);
        } else if (cfg_match_option(cursor, "--record-audio", &v)) {
            if (!v || !*v)
                return cmdline_bad_arg("--record-audio");
            // Keeps a pointer into the argument strings, not a copy, so they must outlive the
            // options. The track, host, password and demo names are kept the same way.
            options->record_audio = v;
        } else if (cfg_match_option(cursor, "--record-video", nullptr)) {
            options->record_video = 1;
        } else if (cfg_match_option(cursor, "--rotate-lineup", &v)) {
            // A missing or unreadable number is passed over without an error and the old value
            // stays; width and height behave alike.
            if (cmdline_read_int(v, &n))
                rotate_lineup = n;
        } else if (cfg_match_option(cursor, "--editor", nullptr)) {
            track_run.editor_enabled = 1;
        } else if (cfg_match_option(cursor, "--hidden-pause", nullptr)) {
            options->show_pause_text = 0;
        } else if (cfg_match_option(cursor, "--hidden-hud", nullptr)) {
            options->show_hud = 0;
        } else if (cfg_match_option(cursor, "--bikes", &v)) {
            // The option still takes a value, so that in "--bikes 4" the 4 is not mistaken for a
            // file.
            fprintf(stderr, "--bikes doesn't do anything anymore\n");
        } else if (cfg_match_option(cursor, "--width", &v)) {
            if (cmdline_read_int(v, &n))
                rs.xres = n;
        } else if (cfg_match_option(cursor, "--height", &v)) {
            if (cmdline_read_int(v, &n))
                rs.yres = n;
        } else if (cfg_match_option(cursor, "--depth", &v)) {
            // A missing value leaves the setting alone, while an unreadable one sets it to 0. The
            // draw switches below follow the same rule.
            if (v)
                options->colour_depth = cmdline_read_int(v, &n) ? n : 0;
        } else if (cfg_match_option(cursor, "--draw-fps", &v)) {
            if (v)
                draw_fps = cmdline_read_int(v, &n) ? n : 0;
        } else if (cfg_match_option(cursor, "--draw-time", &v)) {
            if (v)
                draw_time = cmdline_read_int(v, &n) ? n : 0;
        } else if (cfg_match_option(cursor, "--draw-ping", &v)) {
            if (v)
                draw_ping = cmdline_read_int(v, &n) ? n : 0;
        } else if (cfg_match_option(cursor, "--draw-render-stats", &v)) {
            if (v)
                draw_render_stats = cmdline_read_int(v, &n) ? n : 0;
        } else if (cfg_match_option(cursor, "--accurate-skip", nullptr)) {
            accurate_skip = 1;
        } else if (cfg_match_option(cursor, "--track", &v)) {
            if (!v || !*v)
                return cmdline_bad_arg("--track");
            options->track_folder = v;
        } else if (cfg_match_option(cursor, "--connect", &v)) {
            if (!v)
                return cmdline_bad_arg("--connect");
            // The null test has to come before this comparison and the empty test after it, so
            // that "kestrow:" with no host behind it is refused.
            if (strncmp(v, "kestrow:", 8) == 0)
                v += 8;
            if (!*v)
                return cmdline_bad_arg("--connect");
            options->connect_host = v;
        } else if (cfg_match_option(cursor, "--password", &v)) {
            // Only a missing password is refused; "--password=" passes an empty one on.
            if (!v)
                return cmdline_bad_arg("--password");
            options->connect_password = v;
        } else if (cfg_match_option(cursor, "--chase-center", &v)) {
            // Read into a local array first, so a bad third number does not leave the options half
            // changed.
            float c[3];
            if (!v || !cmdline_read_triple(v, c))
                return cmdline_bad_arg("--chase-center");
            for (int i = 0; i < 3; i++)
                options->chase_center[i] = c[i];
        } else if (cfg_match_option(cursor, "--open-home", nullptr)) {
            // Leaves at once: arguments after this one are not read and the check below the loop
            // is skipped.
            return CMDLINE_OPEN_HOME;
        } else if (cfg_match_option(cursor, "--glfinish", nullptr)) {
            options->gl_finish = 1;
        } else if (cfg_match_option(cursor, "--print-orientation", nullptr)) {
            print_orientation = 1;
        } else if (cursor->remaining > 0) {
            // No option took it: a file, or an unknown option.
            const char *arg = cursor->next[0] ? cursor->next[0] : "";
            cmdline_consume(cursor);
            // After "--" a leading dash is allowed, so "-- -lap" names a file called "-lap".
            if (arg[0] == '-' && !cursor->options_ended) {
                fprintf(stderr, "bad option '%s'\n", arg);
                return CMDLINE_FAIL;
            }
            if (demo_state.play_file) {
                fprintf(stderr, "Too many files!\n");
                return CMDLINE_FAIL;
            }
            demo_state.play_file = arg;
        }
    }
    // Both would write to standard output, and the orientation lines would
    // break the video stream.
    if (print_orientation && options->record_video) {
        // Tested after the loop, so the order of the two options makes no difference.
        fprintf(stderr, "--print-orientation and --record-video both write to standard output: "
                        "use one of them\n");
        return CMDLINE_FAIL;
    }
    return CMDLINE_OK;
}
