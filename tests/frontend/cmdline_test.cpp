// The command line: the option matcher and one table of argument lists
// with what each sets, prints and returns.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime_settings.h"
#include "frontend/cmdline.h"
#include "frontend/settings.h"
#include "race/ai_lines.h"
#include "race/demo.h"
#include "race/race_hooks.h"
#include "world/ground_tex.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// Everything the parser writes, put back to its start-up values.
struct ParserState {
    // Copied when the object is made, so it has to be declared before the first parse of a test.
    // The other globals have no copy: restore() writes fixed values to them.
    RuntimeSettings runtime = runtime_settings;
    ~ParserState() { restore(); }
    void restore()
    {
        runtime_settings = runtime;
        learn_lines = 0;
        mmx_available = 0;
        track_run.editor_enabled = 0;
        accurate_skip = 0;
        // The parser stores a pointer into the argument strings here. Clearing it drops the file
        // of the last case, which would otherwise show up in a case that expects no file, such as
        // '--fugly --'.
        demo_state.play_file = nullptr;
        race_setup.practice = 0;
        settings_reset();
    }
};

// Result of one parse: the returned status, the text sent to standard error and the options as the
// parser left them. Settings that live in globals are not in here and must be read before the next
// restore().
struct ParseRun {
    int status;
    std::string err;
    LaunchOptions options;
};

// The options keep pointers into the arguments, which outlive the run.
ParseRun parse(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    static char program[] = "kestrow";
    argv.push_back(program);
    // argv holds writable pointers, so the constness is cast away. The strings themselves are not
    // copied, and the caller must keep them for as long as it uses run.options.
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // argv ends in a null pointer that is not counted, hence size() - 1 below: for one argument
    // the list has 3 entries and the count is 2.
    argv.push_back(nullptr);
    ArgCursor cursor;
    cmdline_cursor_init(&cursor, (int)argv.size() - 1, argv.data());
    ParseRun run;
    run.options = launch_options_defaults;
    // Capture starts just before the parse and ends right after it, so err holds the parser's
    // output and can be compared as a whole.
    testing::internal::CaptureStderr();
    run.status = cmdline_apply(&cursor, &run.options);
    run.err = testing::internal::GetCapturedStderr();
    // Success means that all the arguments were used up. A bad option or --open-home may stop the
    // parser with some left, so those statuses are not held to this.
    if (run.status == CMDLINE_OK) {
        EXPECT_EQ(cursor.remaining, 0);
    }
    return run;
}

// Drives cfg_match_option directly. A null third argument asks for a bare flag, a pointer asks for
// an option with a value, and a match moves the cursor past what it used.
TEST(CmdlineMatch, CursorAndOptionForms)
{
    char a0[] = "prog", a1[] = "--width", a2[] = "800", a3[] = "--fugly=1", a4[] = "--";
    char *argv[] = {a0, a1, a2, a3, a4, nullptr};

    ArgCursor none;
    // With a count of 0 there is no program name to skip, so next must stay at the start of argv,
    // and nothing can match even though '--width' is in the array.
    cmdline_cursor_init(&none, 0, argv);
    EXPECT_EQ(none.remaining, 0);
    EXPECT_EQ(none.next, argv);   // nothing skipped without a program name
    EXPECT_FALSE(cfg_match_option(&none, "--width", nullptr));

    ArgCursor c;
    cmdline_cursor_init(&c, 5, argv);
    EXPECT_EQ(c.remaining, 4);
    // A marker value, so that a result of null or a real text can be told from a variable that was
    // left alone.
    const char *v = "unset";
    EXPECT_FALSE(cfg_match_option(&c, "--widt", &v));      // a prefix is not the name
    EXPECT_EQ(c.remaining, 4);
    ASSERT_TRUE(cfg_match_option(&c, "--width", &v));
    EXPECT_STREQ(v, "800");
    // The option and its separate value are both taken: 4 arguments become 2.
    EXPECT_EQ(c.remaining, 2);
    EXPECT_FALSE(cfg_match_option(&c, "--fugly", nullptr)); // "--fugly=1" is not the flag
    // Joined with '=', name and value are one argument, so just '--' is left after this.
    ASSERT_TRUE(cfg_match_option(&c, "--fugly", &v));
    EXPECT_STREQ(v, "1");
    // A flag does not see "--"; a value option ends the options there.
    EXPECT_FALSE(cfg_match_option(&c, "--x", nullptr));
    EXPECT_EQ(c.remaining, 1);
    EXPECT_FALSE(cfg_match_option(&c, "--x", &v));
    EXPECT_EQ(c.remaining, 0);
    EXPECT_TRUE(c.options_ended);

    // A value option as the last argument has no value.
    char b1[] = "--track";
    char *last[] = {a0, b1, nullptr};
    cmdline_cursor_init(&c, 2, last);
    v = "unset";
    // The match succeeds and uses up the option even though no value follows. The caller has to
    // look for null, which the parser turns into 'Bad arg' or, for some options, ignores.
    ASSERT_TRUE(cfg_match_option(&c, "--track", &v));
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(c.remaining, 0);
}

// One row of the table. check runs after the parse and looks at the options passed to it or at the
// globals; it also runs for failing rows, where it can show what was applied before the stop.
struct Case {
    std::vector<std::string> args;
    int status;
    const char *err;  // standard error, exactly
    std::function<void(const LaunchOptions &)> check;
};

TEST(Cmdline, OptionTable)
{
    // A reference, not a copy, so the checks read the settings as they are after their own parse.
    const RuntimeSettings &rs = runtime_settings;
    auto none = [](const LaunchOptions &) {};
    const Case cases[] = {
        // Flags.
        {{"--fugly", "--novertexarrays", "--debug"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) {
             EXPECT_EQ(rs.fugly, 1);
             EXPECT_EQ(rs.novertexarrays, 1);
             EXPECT_EQ(rs.verbose, 1);
         }},
        {{"--super-debug", "--practice", "--learn", "--editor", "--accurate-skip",
          "--print-orientation"},
         CMDLINE_OK, "",
         [&](const LaunchOptions &) {
             // This is level 2 where --debug gives level 1; both write the same field.
             EXPECT_EQ(rs.verbose, 2);
             EXPECT_EQ(rs.practice, 1);
             EXPECT_EQ(race_setup.practice, 1);
             EXPECT_EQ(learn_lines, 1);
             EXPECT_EQ(track_run.editor_enabled, 1);
             EXPECT_EQ(accurate_skip, 1);
             EXPECT_EQ(print_orientation, 1);
         }},
        {{"--learn", "--nolearn"}, CMDLINE_OK, "",
         [](const LaunchOptions &) { EXPECT_EQ(learn_lines, 0); }},
        {{"--nosound", "--warp", "--record-video", "--hidden-pause", "--hidden-hud", "--glfinish"},
         CMDLINE_OK, "",
         [](const LaunchOptions &o) {
             EXPECT_EQ(o.no_sound, 1);
             EXPECT_EQ(o.warp, 1);
             EXPECT_EQ(o.record_video, 1);
             // The hidden options work the other way round from their neighbours: they set a show
             // field to 0.
             EXPECT_EQ(o.show_pause_text, 0);
             EXPECT_EQ(o.show_hud, 0);
             EXPECT_EQ(o.gl_finish, 1);
         }},
        {{"--nosound=1"}, CMDLINE_FAIL, "bad option '--nosound=1'\n", none},
        {{"-x"}, CMDLINE_FAIL, "bad option '-x'\n", none},
        {{"--fugly", "--frobnicate", "--warp"}, CMDLINE_FAIL, "bad option '--frobnicate'\n",
         [&](const LaunchOptions &o) {
             // Nothing is rolled back: options in front of the bad one keep their effect.
             EXPECT_EQ(rs.fugly, 1);
             EXPECT_EQ(o.warp, 0);  // parsing stopped at the bad option
         }},

        // Detail levels, clamped; each needs a number.
        {{"--texture-detail", "9"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) {
             // 9 is clamped to 4, and the ground level follows the general one.
             EXPECT_EQ(rs.texture_detail, 4);
             EXPECT_EQ(rs.ground_texture_skip, 4);
         }},
        {{"--texture-detail=-3"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.texture_detail, 0); }},
        {{"--texture-detail", "abc"}, CMDLINE_FAIL, "Bad arg for --texture-detail\n", none},
        {{"--texture-detail"}, CMDLINE_FAIL, "Bad arg for --texture-detail\n", none},
        {{"--ground-texture-detail", "2"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) {
             // The ground option by itself leaves the general level at 0; the dependence goes one
             // way.
             EXPECT_EQ(rs.ground_texture_skip, 2);
             EXPECT_EQ(rs.texture_detail, 0);
         }},
        {{"--ground-texture-detail", "x"}, CMDLINE_FAIL, "Bad arg for --ground-texture-detail\n",
         none},
        {{"--roostfrequency", "5000"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.roost_frequency, 1000); }},
        {{"--roostfrequency", "lots"}, CMDLINE_FAIL, "Bad arg for --roostfrequency\n", none},
        {{"--erode", "150"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_FLOAT_EQ(rs.erode_amount, 100.0f); }},
        {{"--erode=2.5"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_FLOAT_EQ(rs.erode_amount, 2.5f); }},
        {{"--erode", "-"}, CMDLINE_FAIL, "Bad arg for --erode\n", none},
        {{"--detail", "0.5"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_FLOAT_EQ(rs.terrain_detail, 0.5f); }},
        {{"--detail", "nan"}, CMDLINE_FAIL, "Bad arg for --detail\n", none},
        {{"--max-detail-distance", "900"}, CMDLINE_OK, "", none},
        {{"--max-detail-distance", "far"}, CMDLINE_FAIL, "Bad arg for --max-detail-distance\n",
         none},
        {{"--lod-scale", "0"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_FLOAT_EQ(rs.lod_scale, 0.000001f); }},
        {{"--lod-scale", "1e9"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_FLOAT_EQ(rs.lod_scale, 1000000.0f); }},
        {{"--lod-scale", "inf"}, CMDLINE_FAIL, "Bad arg for --lod-scale\n", none},
        {{"--lod-bias", "-3"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_FLOAT_EQ(rs.lod_bias, -3.0f); }},
        {{"--lod-bias", ""}, CMDLINE_FAIL, "Bad arg for --lod-bias\n", none},

        // The race tick's threads: 0 (the processors less one) to 64.
        {{"--race-threads", "4"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.race_threads, 4); }},
        {{"--race-threads=1"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.race_threads, 1); }},
        {{"--race-threads", "0"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.race_threads, 0); }},
        {{"--race-threads", "-2"}, CMDLINE_FAIL, "Bad arg for --race-threads\n", none},
        {{"--race-threads", "65"}, CMDLINE_FAIL, "Bad arg for --race-threads\n", none},
        {{"--race-threads", "many"}, CMDLINE_FAIL, "Bad arg for --race-threads\n", none},
        {{"--race-threads"}, CMDLINE_FAIL, "Bad arg for --race-threads\n", none},

        // Frame locking: off at 0 or less, refused between 0 and 1.
        {{"--lock-fps", "60"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_FLOAT_EQ(o.lock_fps, 60.0f); }},
        {{"--lock-fps", "0"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_FLOAT_EQ(o.lock_fps, 0.0f); }},
        {{"--lock-fps", "0.5"}, CMDLINE_FAIL, "Bad arg for --lock-fps\n", none},
        {{"--lock-fps", "0.001"}, CMDLINE_FAIL, "Bad arg for --lock-fps\n", none},
        {{"--lock-fps", "nan"}, CMDLINE_FAIL, "Bad arg for --lock-fps\n", none},
        {{"--lock-fps"}, CMDLINE_FAIL, "Bad arg for --lock-fps\n", none},

        // Network simulation.
        {{"--fake-lag", "2500"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_FLOAT_EQ(o.fake_lag_seconds, 1.0f); }},
        {{"--fake-lag", "100"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_FLOAT_EQ(o.fake_lag_seconds, 0.1f); }},
        {{"--fake-lag", "-5"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_FLOAT_EQ(o.fake_lag_seconds, 0.0f); }},
        {{"--fake-lag", "slow"}, CMDLINE_FAIL, "Bad arg for --fake-lag\n", none},
        {{"--fake-loss", "150"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_EQ(o.fake_loss_percent, 100); }},
        {{"--fake-loss", "some"}, CMDLINE_FAIL, "Bad arg for --fake-loss\n", none},
        {{"--connect", "kestrow:host:19800"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_STREQ(o.connect_host, "host:19800"); }},
        {{"--connect=example.org", "--password", "pw"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) {
             // Here the host has no 'kestrow:' in front and is kept as given. In the row above the
             // prefix is taken off, 'kestrow:host:19800' giving 'host:19800', and a prefix with
             // nothing behind it is refused.
             EXPECT_STREQ(o.connect_host, "example.org");
             EXPECT_STREQ(o.connect_password, "pw");
         }},
        {{"--connect", "kestrow:"}, CMDLINE_FAIL, "Bad arg for --connect\n", none},
        {{"--connect"}, CMDLINE_FAIL, "Bad arg for --connect\n", none},

        // Texts and plain numbers.
        {{"--record-audio", "out.raw"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_STREQ(o.record_audio, "out.raw"); }},
        {{"--record-audio"}, CMDLINE_FAIL, "Bad arg for --record-audio\n", none},
        {{"--track", "rabbithill"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_STREQ(o.track_folder, "rabbithill"); }},
        {{"--track"}, CMDLINE_FAIL, "Bad arg for --track\n", none},
        {{"--rotate-lineup", "-1"}, CMDLINE_OK, "",
         [](const LaunchOptions &) { EXPECT_EQ(rotate_lineup, -1); }},
        {{"--rotate-lineup", "abc"}, CMDLINE_OK, "",
         [](const LaunchOptions &) { EXPECT_EQ(rotate_lineup, 0); }},
        {{"--width=800", "--height", "600"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) {
             EXPECT_EQ(rs.xres, 800);
             EXPECT_EQ(rs.yres, 600);
         }},
        {{"--width", "wide", "--height"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) {
             // Unlike the detail options, width and height pass over text that is not a number and
             // a missing value: the parse succeeds and the start-up size stays.
             EXPECT_EQ(rs.xres, 640);
             EXPECT_EQ(rs.yres, 480);
         }},
        {{"--width", "800", "--width", "1024"}, CMDLINE_OK, "",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.xres, 1024); }},
        {{"--depth", "32"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_EQ(o.colour_depth, 32); }},
        {{"--depth", "deep"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) { EXPECT_EQ(o.colour_depth, 0); }},
        {{"--draw-fps", "1", "--draw-time", "1", "--draw-ping", "0", "--draw-render-stats", "2x"},
         CMDLINE_OK, "",
         [](const LaunchOptions &) {
             EXPECT_EQ(draw_fps, 1);
             EXPECT_EQ(draw_time, 1);
             EXPECT_EQ(draw_ping, 0);
             EXPECT_EQ(draw_render_stats, 2);
         }},
        {{"--bikes", "8", "--fugly"}, CMDLINE_OK, "--bikes doesn't do anything anymore\n",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.fugly, 1); }},
        {{"--chase-center", "1,2.5,-3"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) {
             // Three numbers parted by commas are needed; the two rows after this one have too few
             // numbers or the wrong separator and fail.
             EXPECT_FLOAT_EQ(o.chase_center[0], 1.0f);
             EXPECT_FLOAT_EQ(o.chase_center[1], 2.5f);
             EXPECT_FLOAT_EQ(o.chase_center[2], -3.0f);
         }},
        {{"--chase-center", "1,2"}, CMDLINE_FAIL, "Bad arg for --chase-center\n", none},
        {{"--chase-center", "1 2 3"}, CMDLINE_FAIL, "Bad arg for --chase-center\n", none},
        {{"--open-home", "--fugly"}, CMDLINE_OPEN_HOME, "",
         [&](const LaunchOptions &) { EXPECT_EQ(rs.fugly, 0); }},

        // Files.
        {{"race.kwdemo"}, CMDLINE_OK, "",
         [](const LaunchOptions &) { EXPECT_STREQ(demo_state.play_file, "race.kwdemo"); }},
        {{"--", "-x.kwdemo"}, CMDLINE_OK, "",
         [](const LaunchOptions &) { EXPECT_STREQ(demo_state.play_file, "-x.kwdemo"); }},
        {{"--fugly", "--", "--warp"}, CMDLINE_OK, "",
         [](const LaunchOptions &o) {
             // Behind '--' even a known option name is a file, so warp stays 0 and '--warp' is the
             // demo to play.
             EXPECT_EQ(o.warp, 0);
             EXPECT_STREQ(demo_state.play_file, "--warp");
         }},
        {{"--fugly", "--"}, CMDLINE_OK, "",
         [](const LaunchOptions &) { EXPECT_EQ(demo_state.play_file, nullptr); }},
        {{"a.kwdemo", "b.kwdemo"}, CMDLINE_FAIL, "Too many files!\n", none},
    };

    // Declared after the table, it is destroyed before it, so play_file is cleared while the
    // strings it points into still exist.
    ParserState state;
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        // Needed before each parse, not just at the end: a flag set by one row would otherwise
        // still be set in the next.
        state.restore();
        ParseRun run = parse(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        c.check(run.options);
    }
}

TEST(Cmdline, NoMmxClearsTheFlag)
{
    ParserState state;
    // restore() leaves the flag at 0, so it is raised by hand; otherwise the check below would
    // pass without --nommx doing anything.
    mmx_available = 1;
    // The options returned point into an argument list that ends with this statement, so just the
    // status is used. --nommx comes before the option that fails and has already taken effect.
    EXPECT_EQ(parse({"--nommx", "--password"}).status, CMDLINE_FAIL);  // no password given
    EXPECT_EQ(mmx_available, 0);
}

} // namespace
