// Starting a race on a track folder that does not load: the menu says
// which track and which file failed and why, on screen and in the log, and
// stays where it was with the track chosen before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs_fixture.h"
#include "core/msg.h"
#include "frontend/menu.h"
#include "frontend/menu_race.h"
#include "frontend/settings.h"
#include "support/test_support.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// Joins the lines of the message ring into one text, each ended by a newline, so that a message
// can be searched for wherever in the ring it stands. Empty lines are left out.
std::string ring_text(void)
{
    std::string all;
    for (const auto &line : message_ring.msg_ring)
        if (line[0])
            all += std::string(line) + "\n";
    return all;
}

// A raw height field of size exponent 6 (129 x 129 samples), flat.
std::string raw_field(void)
{
    // Two bytes for each of the 129 x 129 samples make 33282 zero bytes. They are built by count
    // because a literal would end at its first NUL. The header and heights are complete, so the
    // case that uses this field fails only later, at the missing shading picture.
    return "6 4 0 100 :" + std::string(129 * 129 * 2, '\0');
}

// Each case writes its own bad folder, asks the menu to start on it and looks for the same message
// in the ring, in the log and in the loader's own error text. Only EXPECT checks are used, so a
// failing case still reaches the clean-up at the end of the loop.
TEST(TrackStart, ABrokenFolderSaysWhatFailedAndTheMenuStays)
{
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::string>> files;
        const char *message;
    } cases[] = {
        {"a garbage terrain.hf", {{"terrain.hf", "\x89\x01garbage\xff"}},
         "Track 'broken' not loaded: 'terrain.hf' does not start with a height field header"},
        {"a header past the limits", {{"terrain.hf", "30 4 0 100 :"}},
         "Track 'broken' not loaded: 'terrain.hf' has a header this program cannot hold"},
        {"raw heights cut short", {{"terrain.hf", "8 4 0 100 :" + std::string(100, 'h')}},
         "Track 'broken' not loaded: 'terrain.hf' ends before the heights of a field of size 8"},
        {"a truncated terrain.png",
         {{"terrain.hf", "7 4 0 100\n"}, {"terrain.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}},
         "Track 'broken' not loaded: 'terrain.png' is missing or cannot be read as a 16-bit "
         "image"},
        {"no shading", {{"terrain.hf", raw_field()}},
         "Track 'broken' not loaded: 'shading.ppm' is missing (and so is shadingx2.ppm)"},
    };
    static char good[] = "good", broken[] = "broken";
    static char good_name[] = "Good Track", broken_name[] = "Broken Track";
    char *dirs[] = {good, broken}, *names[] = {good_name, broken_name};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FsFolders folders("track-start");
        for (const auto &f : c.files)
            FsFolders::put(folders.home + "broken/" + f.first, f.second);
        fs_reset();
        TestLog log("track-start-log");
        msg_clear();
        settings_reset();
        track_run.track_dirs = dirs;
        track_run.track_names = names;
        track_run.track_count = 2;
        race_settings.track.options = names;
        race_settings.track.count = 2;
        // The list points at the broken track while track_folder still names the good one, as
        // after the player has picked a new entry. A failed start must bring the index back to 0,
        // the place of "good" in dirs.
        race_settings.track.current = 1;
        race_settings.track_folder = "good";
        // Starts with no track loaded, so the null check after the call shows that the failed load
        // left none behind.
        track_world.track_folder = nullptr;
        menu_state.screen = SCREEN_NEW_RACE;
        menu_state.focus = 1;

        EXPECT_EQ(menu_race_start(nullptr, 0, 0, 0, 1000, 0), 0);
        EXPECT_EQ(track_world.track_folder, nullptr);
        EXPECT_EQ(menu_state.screen, SCREEN_NEW_RACE);
        EXPECT_EQ(menu_state.focus, 1);
        EXPECT_EQ(race_settings.track.current, 0);
        EXPECT_NE(ring_text().find(c.message), std::string::npos) << ring_text();
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_NE(std::string(track_load_error()).find(c.message), std::string::npos);

        // The globals point at dirs and names, which are local arrays of this test. They must be
        // cleared before it returns, or later tests in the same process would follow dangling
        // pointers.
        track_run.track_dirs = nullptr;
        track_run.track_names = nullptr;
        track_run.track_count = 0;
        race_settings.track.options = nullptr;
        race_settings.track.count = 0;
        race_settings.track.current = 0;
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
    }
}

}  // namespace
