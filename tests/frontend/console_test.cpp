// The console without a window: the command table and its matching, the
// history and scroll bounds, the ring rows, the chat rate limit on a set
// clock, the names the file transfer accepts, and the track summary file.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/fs_fixture.h"
#include "core/msg.h"
#include "core/ui.h"
#include "frontend/console.h"
#include "frontend/hud.h"
#include "frontend/main_loop.h"
#include "frontend/settings.h"
#include "race/demo.h"
#include "race/net_client.h"
#include "race/net_reliable.h"
#include "race/race.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// All of these lie above 0xff, so they cannot collide with typed characters, which reach con_key
// as unsigned char values.
const int KEY_UP = 0x1148, KEY_DOWN = 0x1150, KEY_ENTER = 0x101c, KEY_PGUP = 0x1149,
          KEY_PGDN = 0x1151;

// Returns the newest ring line without its newline, or "" after msg_clear. The next index points
// one past the newest line, and adding MSG_RING_LINES - 1 before the modulo steps back by one
// without going negative: a next index of 0 reads the last slot.
std::string last_message(void)
{
    std::string line =
        message_ring.msg_ring[(message_ring.msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings, console, ring and menu keys are globals shared by the tests, so each test
        // begins by resetting them. The toggle messages expected below depend on the default
        // settings.
        settings_reset();
        con_reset();
        msg_clear();
        net_disconnect(0);
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        menu_keys.enter = KEY_ENTER;
        menu_keys.page_up = KEY_PGUP;
        menu_keys.page_down = KEY_PGDN;
        clock_seconds = 100.0;
        race_state.viewed_slot = 0;
        track_reload_pending = 0;
    }
    void TearDown() override
    {
        menu_keys = MenuKeyCodes{};
        // SendfileNames finishes with a transfer still running; ending it here keeps it out of the
        // next test.
        net_transfer_end();
        settings_reset();
        con_reset();
        clock_seconds = 0.0;
        track_reload_pending = 0;
    }
    // The cast keeps characters above 0x7f from turning into negative key codes.
    void type(const char *text)
    {
        for (const char *c = text; *c; c++)
            con_key((unsigned char)*c);
    }
    void enter(const char *text)
    {
        type(text);
        con_key(KEY_ENTER);
    }
};

// The cases run in order on shared state, so a row can depend on an earlier one: "/bbopt zz"
// reports the 12 set by the row before it. A result of 0 means the line was not taken as a
// command, 1 that it was, even when it only printed a usage or error line.
TEST_F(Console, CommandTable)
{
    // Bucket i is printed under the label 128 >> i, so 3 in bucket 0 shows as "128=3" and 1 in
    // bucket 7 as "1=1".
    main_loop.frame_time_histogram[0] = 3;
    main_loop.frame_time_histogram[7] = 1;
    render_stats_max[2] = 77;
    struct Case {
        const char *line;
        int result;
        const char *message;   // the newest ring line afterwards ("" = nothing printed)
    } cases[] = {
        {"/fov 200", 1, "fov set"},
        {"/fovx", 1, "Usage: fov <degrees>"},      // prefix: fovx is the fov command
        {"/fov abc", 1, "Usage: fov <degrees>"},
        {"/fov nan", 1, "Usage: fov <degrees>"},
        {"/togglefps ", 0, ""},                     // exact word: a trailing blank fails
        {"/nosuchthing", 0, ""},
        {"/togglefps", 1, "FPS display ON"},
        {"\\toggletime", 1, "Time display ON"},
        {"/toggleping", 1, "Ping display OFF"},
        {"/togglespy", 1, "Spy mode ON"},
        {"/bbopt 12", 1, "Billboard optimization window is now 12"},
        {"/bbopt zz", 1, "Billboard optimization window is now 12"},
        {"/ messagelines 7", 1, "Maximum showing messages is now 7"},
        {"/messagelinesx 9", 0, ""},
        {"/forcereload", 1, "Track will be reloaded on next restart"},
        {"/fpshist", 1, "128=3 64=0 32=0 16=0 8=0 4=0 2=0 1=1 "},
        {"/namedemo race", 1, "Not currently recording a demo"},
        {"/pipe 1 2 3", 0, ""},                     // no viewed bike
        {"/camangle 10 20", 0, ""},
        {"/readsetup nosuch", 1, "Error reading setup"},
        {"/readsetup ../config", 1, "Error reading setup"},
        {"/renderstats", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, a command that prints nothing would appear to have printed the previous
        // case's message.
        msg_clear();
        EXPECT_EQ(con_execute(c.line), c.result);
        EXPECT_EQ(last_message(), c.message);
    }
    // The 200 from the first case was limited to 170, and the later "abc" and "nan" lines left
    // that value alone.
    EXPECT_EQ(graphics_settings.fov.value, 170.0);
    EXPECT_EQ(draw_render_stats, 1);
    // Turning the render statistics on also clears the old maximum of 77.
    EXPECT_EQ(render_stats_max[2], 0);
    EXPECT_EQ(draw_fps, 1);
    EXPECT_EQ(message_lines, 7);
    EXPECT_EQ(track_reload_pending, 1);
    EXPECT_EQ(main_loop.frame_time_histogram[0], 0);  // the histogram restarts
    EXPECT_EQ(main_loop.frame_time_histogram[7], 0);
    // The lower limit is 10, so 1 is raised to it, while 90 lies within the range and is kept as
    // given.
    EXPECT_EQ(con_execute("/fov 1"), 1);
    EXPECT_EQ(graphics_settings.fov.value, 10.0);
    EXPECT_EQ(con_execute("/fov 90"), 1);
    EXPECT_EQ(graphics_settings.fov.value, 90.0);
}

TEST_F(Console, DemoNamesAndKeyframes)
{
    FsFolders folders("console-demo");
    // An open record stream is what makes /namedemo accept a name; without one it answers that
    // nothing is being recorded.
    demo_state.record_stream = fs_open("@recording.kwdemo", "wb");
    ASSERT_NE(demo_state.record_stream, nullptr);
    const char *updated = "Demo name updated", *refused = "Demo name may not leave the demos folder";
    // The first word is the name, and ".kwdemo" is added unless it already ends that way:
    // "final.kwdemo more" gives "final.kwdemo", but "x.kwdem" gives "x.kwdem.kwdemo". Refused rows
    // repeat the last accepted name, because a refusal must leave it unchanged.
    struct Case {
        const char *line, *message, *name;   // the save name afterwards
    } cases[] = {
        {"/namedemo race", updated, "race.kwdemo"},
        {"/namedemo   final.kwdemo more", updated, "final.kwdemo"},
        {"/namedemo x.kwdem", updated, "x.kwdem.kwdemo"},
        {"/namedemo ../../../escaped", refused, "x.kwdem.kwdemo"},
        {"/namedemo ..", refused, "x.kwdem.kwdemo"},
        {"/namedemo laps/..\\..\\up", refused, "x.kwdem.kwdemo"},
        {"/namedemo /tmp/abs", refused, "x.kwdem.kwdemo"},
        // No word at all: how to use it, and the name kept.
        {"/namedemo", "Usage: namedemo <name>", "x.kwdem.kwdemo"},
        {"/namedemo   ", "Usage: namedemo <name>", "x.kwdem.kwdemo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(con_execute(c.line), 1);
        EXPECT_EQ(last_message(), c.message);
        EXPECT_STREQ(demo_state.save_name, c.name);
    }
    // 1017 letters and the 7 of ".kwdemo" make 1024 characters before the terminating zero, which
    // is already too long.
    const std::string long_name = "/namedemo " + std::string(1017, 'd');
    EXPECT_EQ(con_execute(long_name.c_str()), 1);
    EXPECT_EQ(last_message(), "Name too long");
    EXPECT_STREQ(demo_state.save_name, "x.kwdem.kwdemo");
    // In a time trial the command is turned down even though the record stream is still open.
    race_state.time_trial = 1;
    EXPECT_EQ(con_execute("/namedemo other"), 1);
    EXPECT_EQ(last_message(), "Not currently recording a demo");
    race_state.time_trial = 0;
    fs_close(demo_state.record_stream);
    demo_state.record_stream = nullptr;
    demo_state.save_name[0] = '\0';

    // The recording closes under the last name accepted, inside demos.
    std::filesystem::create_directories(folders.home + "demos");
    // The file is opened under a default name and has to be found under the accepted one once the
    // recording is closed.
    demo_state.record_stream = fs_open("@demos/default.kwdemo", "wb");
    ASSERT_NE(demo_state.record_stream, nullptr);
    EXPECT_EQ(con_execute("/namedemo kept"), 1);
    EXPECT_EQ(con_execute("/namedemo ../../escaped"), 1);
    demo_record_close();
    EXPECT_TRUE(std::filesystem::exists(folders.home + "demos/kept.kwdemo"));
    EXPECT_FALSE(std::filesystem::exists(folders.home + "../escaped.kwdemo"));

    // Keyframes from the free camera, listed one line each.
    EXPECT_EQ(con_execute("/clearkeys"), 1);
    EXPECT_EQ(con_execute("/addkey"), 1);
    EXPECT_EQ(last_message(), "Keyframe added");
    msg_clear();
    EXPECT_EQ(con_execute("/listkeys"), 1);
    // msg_clear puts the next index at 0, so its value here is the number of lines printed: one
    // for the single keyframe.
    EXPECT_EQ(message_ring.msg_ring_next, 1);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // coordinates after it are not checked.
    EXPECT_EQ(last_message().rfind("pos = { ", 0), 0u) << last_message();
    EXPECT_EQ(con_execute("/rmkey"), 1);
    EXPECT_EQ(last_message(), "Keyframe deleted");
    msg_clear();
    EXPECT_EQ(con_execute("/listkeys"), 1);
    // An empty list prints nothing, yet the command still counts as used.
    EXPECT_EQ(message_ring.msg_ring_next, 0);
    EXPECT_EQ(con_execute("/togglekeycam"), 1);
    EXPECT_EQ(last_message(), "Keycam mode ON");
    EXPECT_EQ(con_execute("/togglekeycam"), 1);
    EXPECT_EQ(last_message(), "Keycam mode OFF");
}

TEST_F(Console, UnusedLinesStayInTheInput)
{
    enter("/togglefps ");
    EXPECT_STREQ(con_state.console_field.text, "/togglefps ");
    // Entry 0 is the line being edited and is included in the count, so 1 means that nothing has
    // been stored yet.
    EXPECT_EQ(con_state.history.count, 1);
    con_key(8);   // backspace, then the line is used
    con_key(KEY_ENTER);
    EXPECT_STREQ(con_state.console_field.text, "");
    EXPECT_EQ(con_state.history.count, 2);
    EXPECT_STREQ(con_state.history.entries[1], "/togglefps");
}

TEST_F(Console, HistoryBounds)
{
    // After these two lines entry 1 is "/bbopt 2" and entry 2 is "/bbopt 1": a higher index is
    // older.
    enter("/bbopt 1");
    enter("/bbopt 2");
    con_key(KEY_DOWN);   // at entry 0 down stays
    EXPECT_EQ(con_state.history.shown, 0);
    type("/bb");
    con_key(KEY_UP);
    EXPECT_STREQ(con_state.console_field.text, "/bbopt 2");
    // Recalling an entry puts the cursor behind its last character, here after the 8 of "/bbopt
    // 2", so typing continues at the end.
    EXPECT_EQ(con_state.console_field.cursor, 8);
    con_key(KEY_UP);
    con_key(KEY_UP);     // the oldest stays
    EXPECT_EQ(con_state.history.shown, 2);
    EXPECT_STREQ(con_state.console_field.text, "/bbopt 1");
    type("0");           // an edit of a recalled entry stays with it
    con_key(KEY_DOWN);
    con_key(KEY_DOWN);
    EXPECT_STREQ(con_state.console_field.text, "/bb");  // the line being edited came back
    con_key(KEY_UP);
    con_key(KEY_UP);
    EXPECT_STREQ(con_state.console_field.text, "/bbopt 10");

    con_reset();
    for (int i = 0; i < 150; i++)
        enter(("/bbopt " + std::to_string(i)).c_str());
    EXPECT_EQ(con_state.history.count, CON_HISTORY_ENTRIES);
    EXPECT_STREQ(con_state.history.entries[1], "/bbopt 149");
    EXPECT_STREQ(con_state.history.entries[99], "/bbopt 51");
    // More presses than there are entries, to show that the index stops at the last slot.
    for (int i = 0; i < 120; i++)
        con_key(KEY_UP);
    EXPECT_EQ(con_state.history.shown, 99);
}

TEST_F(Console, ScrollLimitsAndRingRows)
{
    // More presses than either limit needs, so both ends of the scroll range are reached and held.
    for (int i = 0; i < 1000; i++)
        con_key(KEY_PGUP);
    EXPECT_EQ(con_state.scroll, CON_SCROLL_MAX);
    for (int i = 0; i < 1000; i++)
        con_key(KEY_PGDN);
    EXPECT_EQ(con_state.scroll, 0);

    // The rows read back around the ring's start without going negative.
    message_ring.msg_ring_next = 10;
    // Row 49 is the newest of 50 rows at scroll 0. With the next index at 10, row 49 is slot 9,
    // and row 0 is 10 - 50 = -40, which wraps around the 1000 slots to 960.
    EXPECT_EQ(con_ring_row(0, 0), 960);
    EXPECT_EQ(con_ring_row(0, 49), 9);
    message_ring.msg_ring_next = 0;
    // The far end of the scroll: 0 - 950 - 50 = -1000 wraps to slot 0, the oldest line, and row 49
    // lands on slot 49.
    EXPECT_EQ(con_ring_row(950, 0), 0);
    EXPECT_EQ(con_ring_row(950, 49), 49);
    EXPECT_EQ(con_ring_row(0, 49), 999);
    msg_clear();
}

TEST_F(Console, ChatRateLimit)
{
    clock_seconds = 100.0;
    // Even without a server the chat line counts as used: the input is emptied and the two-second
    // wait starts.
    enter("hello");
    EXPECT_EQ(last_message(), "Not connected to server");
    EXPECT_STREQ(con_state.console_field.text, "");
    clock_seconds = 101.5;
    // 1.5 s after the first line. A refused line stays in the input, so Enter alone can try it
    // again.
    enter("again");
    EXPECT_EQ(last_message(), "No one likes a spammer");
    EXPECT_STREQ(con_state.console_field.text, "again");
    clock_seconds = 102.0;   // not more than 2 s after: still refused
    con_key(KEY_ENTER);
    EXPECT_STREQ(con_state.console_field.text, "again");
    // 2.25 s after the accepted line but only 0.25 s after the last refusal: refused tries do not
    // restart the wait.
    clock_seconds = 102.25;
    con_key(KEY_ENTER);
    EXPECT_STREQ(con_state.console_field.text, "");
    EXPECT_EQ(last_message(), "Not connected to server");
}

// Names are checked before a file is opened, so "../secret" is refused for its characters although
// that file exists. "..." passes the check, as only one or two dots name a folder, and then fails
// to open.
TEST_F(Console, SendfileNames)
{
    FsFolders folders("console-sendfile");
    FsFolders::put(folders.home + "outgoing/lap_1.kwdemo", "demo bytes");
    FsFolders::put(folders.home + "secret", "not for sending");
    const std::string long_line = "/sendfile " + std::string(1100, 'x');
    const char *refused = "Filename may only contain alphanumeric characters, '_' or '.'";
    const char *folder = "Filename may not be '.' or '..': they name folders";
    struct Case {
        const char *line, *message;
    } cases[] = {
        {"/sendfile", "Usage: sendfile <filename>"},
        {"/sendfile  ", "Usage: sendfile <filename>"},
        {"/sendfile .", folder},
        {"/sendfile ..", folder},
        {"/sendfile ...", "Can't open file"},
        {"/sendfile ../secret", refused},
        {"/sendfile a/b", refused},
        {"/sendfile a b", refused},
        {"/sendfile nosuch.txt", "Can't open file"},
        {"/sendfile lap_1.kwdemo", "Sending file"},
        {long_line.c_str(), "Filename too long"},
    };
    for (const Case &c : cases) {
        // Cut to 40 characters so that the line of 1100 x's does not flood a failure report.
        SCOPED_TRACE(std::string(c.line).substr(0, 40));
        msg_clear();
        EXPECT_EQ(con_execute(c.line), 1);
        EXPECT_EQ(last_message(), c.message);
    }
    ASSERT_NE(net_client.transfer_file, nullptr);
    // The name announced is the bare file name, without the outgoing folder it is read from.
    EXPECT_STREQ(net_client.transfer_name_text, "namefile lap_1.kwdemo");
    // A second transfer stops the first.
    msg_clear();
    con_execute("   /sendfile lap_1.kwdemo");   // not a command: chat
    con_execute("/ sendfile lap_1.kwdemo");
    // Slot 0 holds the reply to the chat line above, so the notice from the second transfer lands
    // in slot 1. The blank between the slash and the word is skipped.
    EXPECT_EQ(std::string(message_ring.msg_ring[1]), "Stopping previous transfer\n");
    // This word must match in full, unlike fov, which also accepts "fovx".
    EXPECT_EQ(con_execute("/sendfilex"), 0);
}

TEST_F(Console, TrackInfoForTheLoadedTrack)
{
    FsFolders folders("console-trackinfo");
    char dir[] = "rabbithill", name[] = "Rabbit Hill";
    char *dirs[] = {dir}, *names[] = {name};
    // These globals now point at arrays local to this test, so they have to be cleared before it
    // returns.
    track_run.track_dirs = dirs;
    track_run.track_names = names;
    track_run.track_count = 1;
    track_world.track_timing.first_lap_length = 12;
    track_world.track_timing.normal_lap_length = 9;
    track_world.start_gates.count = 40;
    for (int i = 0; i < 20; i++)
        track_world.track_digest[i] = (unsigned char)i;

    track_world.track_folder = nullptr;
    // The command counts as used even with no track loaded; the missing file is the only sign that
    // nothing was saved.
    EXPECT_EQ(con_execute("/savetrackinfo"), 1);   // no track: nothing
    EXPECT_FALSE(std::filesystem::exists(folders.home + "rabbithill.trackinfo"));

    track_world.track_folder = "rabbithill";
    msg_clear();
    EXPECT_EQ(con_execute("/savetrackinfo"), 1);
    EXPECT_EQ(last_message(), "Track info saved to rabbithill.trackinfo");
    // The golden file is looked up in the source tree, or below the current folder when the
    // variable is not set.
    const char *src = getenv("KW_SOURCE_DIR");
    EXPECT_EQ(test_read_file(folders.home + "rabbithill.trackinfo"),
              test_read_file(std::string(src ? src : ".") +
                             "/tests/frontend/golden/rabbithill.trackinfo"));

    // A folder the scan did not list (a demo's or a server's track) has
    // the folder as its long name.
    track_world.track_folder = "homemade";
    EXPECT_EQ(con_save_trackinfo(), 1);
    std::string info = test_read_file(folders.home + "homemade.trackinfo");
    // Checks only the opening lines: the folder name stands in both dir and longname, and the
    // first lap length of 12 set above follows.
    EXPECT_EQ(info.rfind("dir=homemade\nlongname=homemade\nfirstlap=12\n", 0), 0u) << info;

    // A folder that leaves the home folder is refused.
    for (const char *outside : {"../elsewhere", "/tmp/elsewhere", "a/../../elsewhere"}) {
        SCOPED_TRACE(outside);
        track_world.track_folder = outside;
        msg_clear();
        EXPECT_EQ(con_save_trackinfo(), 0);
        EXPECT_EQ(last_message(),
                  std::string("Track info not saved: ") + outside +
                      " is not a folder inside the home folder");
    }
    EXPECT_FALSE(std::filesystem::exists(folders.home + "../elsewhere.trackinfo"));

    // Track state outlives the test; the folder lists in particular would be left pointing at dead
    // local arrays.
    track_world.track_folder = nullptr;
    track_run.track_dirs = nullptr;
    track_run.track_names = nullptr;
    track_run.track_count = 0;
    track_world.start_gates.count = 0;
    track_world.track_timing.first_lap_length = 0;
    track_world.track_timing.normal_lap_length = 0;
}

TEST_F(Console, SetupFilesRoundTrip)
{
    FsFolders folders("console-setup");
    ui_text_field_set(&setup_settings.name, "Setup Test");
    msg_clear();
    // The blanks around the name are dropped, so the file is "mine" and the read below finds it
    // with different spacing.
    EXPECT_EQ(con_execute("/writesetup   mine  "), 1);
    EXPECT_EQ(last_message(), "Setup written");
    EXPECT_TRUE(std::filesystem::exists(folders.home + "setups/mine"));
    // Changes the name in memory, so "Setup Test" can only come back from the file.
    ui_text_field_set(&setup_settings.name, "Other");
    EXPECT_EQ(con_execute("/readsetup  mine "), 1);
    EXPECT_EQ(last_message(), "Setup updated");
    EXPECT_STREQ(setup_settings.name.text, "Setup Test");
    // Reading a setup marks the rider info as changed. The flag is global and SetUp does not set
    // it directly, so the test clears it afterwards.
    EXPECT_EQ(net_client.rider_info_changed, 1);
    net_client.rider_info_changed = 0;
}

}  // namespace
