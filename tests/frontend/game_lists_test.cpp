// The lists of start-up over a data folder of its own: tracks by long
// name, demos with their titles; and the shape-file digest of the sample
// content.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/game.h"
#include "frontend/game_lists.h"
#include "race/net_client.h"
#include "support/test_support.h"
#include "world/track.h"
#include "world/track_state.h"

namespace fsys = std::filesystem;

namespace {

// Builds small data folders on disk, points KW_HOME at them and checks the lists that the scans
// leave in the shared track and demo state. Each switch of folder is followed by a reset of the
// file layer, so that lookups start afresh. After a test the lists are freed and the earlier
// folder is put back, because the environment and the lists outlive the fixture. The last test
// stands apart from it and checks the shape files found through the surroundings it was started
// in.
class GameListsData : public ::testing::Test {
protected:
    std::string saved_home;
    void SetUp() override { saved_home = getenv("KW_HOME") ? getenv("KW_HOME") : ""; }
    void TearDown() override
    {
        game_free_lists();
        setenv("KW_HOME", saved_home.c_str(), 1);
        fs_reset();
    }
    void use_data(const std::string &dir)
    {
        setenv("KW_HOME", dir.c_str(), 1);
        fs_reset();
    }
};

TEST_F(GameListsData, TracksSortByLongNameAndDemosKeepPlainNames)
{
    std::string dir = test_temp_dir("game-lists");
    struct Track {
        const char *folder, *file, *desc;   // desc null: no "desc" file
    } tracks[] = {
        {"zebra", "terrain.hf", "Rabbit Hill\nsecond line"},
        {"apple", "terrain.hf", "rabbit"},          // a prefix sorts first
        {"blank", "terrain.hf.gz", "\r\nlater"},    // an empty first line sorts first of all
        {"plain", "terrain.hf", nullptr},           // the folder name itself
        {"nothing", "heights.hf", "Not A Track"},
    };
    for (const Track &t : tracks) {
        fsys::create_directories(dir + "/" + t.folder);
        test_write_file(dir + "/" + t.folder + "/" + t.file, "x");
        if (t.desc)
            test_write_file(dir + "/" + t.folder + "/desc", t.desc);
    }
    fsys::create_directories(dir + "/demos");
    test_write_file(dir + "/demos/my race.kwdemo", "x");
    test_write_file(dir + "/demos/notes.txt", "x");
    use_data(dir);

    // Five folders give four tracks: "nothing" has no terrain file, while the compressed
    // terrain.hf.gz counts like the plain one.
    ASSERT_EQ(game_scan_tracks(0), 4);
    std::vector<std::string> dirs, names;
    // The two arrays run in parallel: an index names the same track in both.
    for (int i = 0; i < track_run.track_count; i++) {
        dirs.push_back(track_run.track_dirs[i]);
        names.push_back(track_run.track_names[i]);
    }
    // The order ignores case. By byte value the capital R would put "Rabbit Hill" before "plain".
    // Only the first line of desc is used, so "second line" is not part of the name.
    EXPECT_EQ(names, (std::vector<std::string>{"", "plain", "rabbit", "Rabbit Hill"}));
    EXPECT_EQ(dirs, (std::vector<std::string>{"blank", "plain", "apple", "zebra"}));

    game_scan_demos(0);
    // Only the .kwdemo file is listed; its path keeps the folder and the extension, its title
    // drops both.
    ASSERT_EQ(demo_list.demo_count, 1);
    EXPECT_STREQ(demo_list.demo_files[0], "demos/my race.kwdemo");
    EXPECT_STREQ(demo_list.demo_titles[0], "my race");
}

TEST_F(GameListsData, NoTrackFolderGivesAnEmptyList)
{
    std::string dir = test_temp_dir("game-lists-empty");
    test_write_file(dir + "/readme.txt", "x");
    use_data(dir);
    EXPECT_EQ(game_scan_tracks(0), 0);
    EXPECT_EQ(track_run.track_count, 0);
    // With no track found the array is not allocated at all, so code that walks it must go by the
    // count.
    EXPECT_EQ(track_run.track_dirs, nullptr);
}

TEST(GameStartup, TheSampleShapeFilesAreTheProgramsOwn)
{
    fs_reset();
    // The check sets the flag tested below; the digest is fetched only to show in the message of a
    // failure.
    game_check_fixed_files();
    char digest[41];
    game_fixed_files_digest(digest);
    EXPECT_EQ(fixed_files_ok, 1) << "digest of the generated shapes: " << digest;
}

}  // namespace
