// The configuration file and the setup files: the defaults against a
// golden file, byte-identical write-read-write round trips, the reader's
// edge cases, the stability presets, a write that cannot complete, and the
// setup files with their names.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fs_fixture.h"
#include "support/test_support.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "frontend/bindings.h"
#include "frontend/config.h"
#include "frontend/settings.h"
#include "race/net_menu.h"
#include "frontend/skin_lists.h"
#include "platform/qwil_base.h"
#include "race/net_menu.h"

namespace {

// Checks that the global settings and key bindings go to text files and come back unchanged, and
// what the reader does with text it cannot use. The tests change the globals directly or through
// read_text(), then compare what cfg_write() and cfg_write_setup() leave with a golden file, an
// earlier copy or the values in memory. read_text() lays a file over the current settings without
// resetting them, so a test that wants a fresh start has to call defaults() first. The globals
// outlive a test, which is why the fixture resets them both before and after it.
class Config : public ::testing::Test {
protected:
    // Its home path already ends in a separator, so file names are appended directly.
    FsFolders folders{"config"};

    void SetUp() override { defaults(); }
    void TearDown() override { defaults(); }

    // The state start-up leaves before reading the file.
    static void defaults()
    {
        settings_reset();
        bindings_reset();
        runtime_settings.xres = 640;
        runtime_settings.yres = 480;
        message_lines = 5;
        skins_build_all();
        // Reads the stability slider that settings_reset() has just put back, so it cannot come
        // before that call.
        cfg_apply_stability((int)setup_settings.stability.value);
        settings_apply_graphics_preset(GRAPHICS_PRESET_COMPATIBILITY);
    }

    std::string config_path() const { return folders.home + "config"; }

    std::string written()
    {
        EXPECT_EQ(cfg_write(), 1);
        return test_read_file(config_path());
    }

    void read_text(const std::string &text)
    {
        FsFolders::put(config_path(), text);
        // ASSERT in a helper leaves just the helper: a failed read is recorded and the test goes
        // on.
        ASSERT_EQ(cfg_read(), 1);
    }
};

std::string golden(const char *name)
{
    // Falls back to the working directory, which then has to be the top of the source tree.
    const char *src = getenv("KW_SOURCE_DIR");
    return test_read_file(std::string(src ? src : ".") + "/tests/frontend/golden/" + name);
}

// Every setting away from its default: the last option of every choice, the
// top of every slider, texts, history entries and an axis binding.
void change_everything()
{
    WidgetChoice *choices[] = {
        &race_settings.record, &race_settings.skill, &race_settings.time_trial_abort,
        &graphics_settings.video_mode, &detail_settings.ground_texture_dim,
        &detail_settings.ground_mipmaps, &detail_settings.texture_compress,
        &detail_settings.render_texture, &detail_settings.use_shader, &detail_settings.lens_flare,
        &detail_settings.reflections, &graphics_settings.hide_rider,
        &graphics_settings.rigid_camera, &race_settings.playback_mode, &setup_settings.arcade,
        &setup_settings.front_brake, &setup_settings.rear_brake, &setup_settings.stop_wheelies,
        &setup_settings.auto_shift, &setup_settings.auto_dab, &setup_settings.sticky_dab,
        &setup_settings.reverse_steering, &setup_settings.lean_indicator, &setup_settings.bike,
    };
    // Picks the last option, or the one before it if the last is selected already, so the choice
    // moves either way. With 3 options, 0 becomes 2 and 2 becomes 1.
    for (WidgetChoice *c : choices)
        c->current = c->count - 1 - (c->current == c->count - 1 ? 1 : 0);
    for (WidgetChoice &g : race_settings.gate_choices)
        g.current = 4;
    WidgetSlider *sliders[] = {
        &race_settings.minutes, &race_settings.laps, &race_settings.ghost_fade_distance,
        &detail_settings.ground_detail, &graphics_settings.fov, &graphics_settings.volume,
        &setup_settings.stability, &setup_settings.roll_damping,
        &setup_settings.land_damping_falloff, &setup_settings.rider_mass_distribution,
        &graphics_settings.first_person_height, &setup_settings.front_sprocket_adjustment,
        &setup_settings.fork_oil_level_adjustment,
    };
    // 30 percent of the way from min to max: a range of 0 to 100 gives 30.
    for (WidgetSlider *s : sliders)
        s->value = s->min + (s->max - s->min) * 0.3;
    ui_text_field_set(&setup_settings.name, "Someone Else");
    ui_text_field_set(&setup_settings.number, "42");
    ui_text_field_set(&multiplayer_settings.server_name, "race.example.org");
    snprintf(server_name_history[0], sizeof server_name_history[0], "a.example.org");
    snprintf(server_name_history[15], sizeof server_name_history[15], "b.example.org");
    race_settings.track_folder = "burrow";
    runtime_settings.xres = 1024;
    draw_fps = 1;
    spy = 1;
    billboard_optimize_lookahead = 3;
    message_lines = 9;
    // -0.0625 and -0.9375 are sixteenths, exact both in binary and in six decimals, so the bounds
    // can be compared for equality after a round trip.
    cfg_parse_binding(&control_bindings[BIND_THROTTLE], "(-0.062500,-0.937500)joy0-axis1");
    cfg_parse_binding(&control_bindings[BIND_CONSOLE], "(k)y");
}

TEST_F(Config, DefaultsMatchTheGoldenFileAndSurviveARoundTrip)
{
    std::string first = written();
    // Byte for byte, so a new setting, another default or a change of order needs the golden file
    // changed with it.
    EXPECT_EQ(first, golden("config_defaults"));
    EXPECT_NE(first.find("\nlaps=5.000000\n"), std::string::npos);
    EXPECT_NE(first.find("\nbike=450sxf(2013)\n"), std::string::npos);
    EXPECT_NE(first.find("\nthrottle_key=(k)x\n"), std::string::npos);
    // The file is read over the same defaults, so a line that the reader alters shows up as a
    // difference in the next write.
    read_text(first);
    EXPECT_EQ(written(), first);
}

TEST_F(Config, AFullFileSurvivesAWriteReadWriteRoundTrip)
{
    change_everything();
    std::string full = written();
    defaults();
    // Guards the test itself: if change_everything() changed nothing, the round trip below would
    // prove nothing. The call also overwrites the file, which read_text() then replaces with the
    // saved text.
    ASSERT_NE(written(), full);
    // settings_reset walks the key tables: every kind of row comes back.
    EXPECT_EQ(written(), golden("config_defaults"));
    read_text(full);
    EXPECT_EQ(written(), full);
    EXPECT_EQ(runtime_settings.xres, 1024);
    EXPECT_EQ(control_bindings[BIND_THROTTLE].range_max, -0.9375f);

    // An unbound control writes no line, so its default comes back.
    control_bindings[BIND_SCREENSHOT].key_name = nullptr;
    std::string unbound = written();
    EXPECT_EQ(unbound.find("screenshot_key="), std::string::npos);
    defaults();
    read_text(unbound);
    EXPECT_STREQ(control_bindings[BIND_SCREENSHOT].key_name, "s");
}

// Each row is read over fresh defaults. In the last one 'name=' and 1018 letters make 1023
// characters, the most the reader takes at a time, so 'laps=9' begins the next piece and is read
// as a setting of its own.
TEST_F(Config, ReaderEdgeCases)
{
    // 127 characters is one too many for a history entry and 126 is the longest kept.
    std::string long_entry(127, 'h');
    std::string kept_entry(126, 'k');
    struct Case {
        const char *name;
        std::string text;
        // A plain function pointer takes no captures, so a check reads globals and spells out its
        // expected text again.
        void (*check)(void);
    } cases[] = {
        {"laps 7.5 keeps the half step", "laps=7.5\n",
         [] { EXPECT_EQ(race_settings.laps.value, 7.5); }},
        {"laps 99 is clamped", "laps=99\n", [] { EXPECT_EQ(race_settings.laps.value, 50.0); }},
        {"a spaced key is another key", "fov = 90\n",
         [] { EXPECT_EQ(graphics_settings.fov.value, 110.0); }},
        {"nan is refused", "laps=nan\nfov=inf\n",
         [] {
             EXPECT_EQ(race_settings.laps.value, 5.0);
             EXPECT_EQ(graphics_settings.fov.value, 110.0);
         }},
        {"CR LF line ends", "laps=7\r\nrecord=Yes\r\nname=Rider\r\n",
         [] {
             EXPECT_EQ(race_settings.laps.value, 7.0);
             EXPECT_EQ(race_settings.record.current, 1);
             EXPECT_STREQ(setup_settings.name.text, "Rider");
         }},
        {"a legacy bike name, then its graphics", "bike_texture=alt1\nbike=kx250f\n",
         [] {
             EXPECT_STREQ(setup_settings.bike.options[setup_settings.bike.current], "kx250f(2008)");
             EXPECT_EQ(setup_settings.bike_texture.current, 0);
         }},
        {"unknown option and unreadable numbers", "skill=Wizard\nxres=wide\nminutes=lots\n",
         [] {
             EXPECT_EQ(race_settings.skill.current, 0);
             EXPECT_EQ(runtime_settings.xres, 640);
             EXPECT_EQ(race_settings.minutes.value, 0.0);
         }},
        {"history entries",
         "server_name_hist03=" + long_entry + "\nserver_name_hist04=" + kept_entry +
             "\nserver_name_hist16=x\n",
         [] {
             EXPECT_STREQ(server_name_history[3], "");
             EXPECT_EQ(std::string(server_name_history[4]), std::string(126, 'k'));
         }},
        {"gates and the old fbo key", "slot19=Empty\nslot05=Robot (4 stroke)\nuse_fbo=Yes\n",
         [] {
             EXPECT_EQ(race_settings.gate_choices[19].current, 0);
             EXPECT_EQ(race_settings.gate_choices[5].current, 4);
             // The old key still works: Yes selects option 2 of render_texture.
             EXPECT_EQ(detail_settings.render_texture.current, 2);
         }},
        {"bindings with and without (k)", "throttle_key=(k)q\nleft_key=w\nright_key=(0.5,0.5)a\n",
         [] {
             EXPECT_STREQ(control_bindings[BIND_THROTTLE].key_name, "q");
             EXPECT_STREQ(control_bindings[BIND_LEFT].key_name, "w");
             EXPECT_STREQ(control_bindings[BIND_RIGHT].key_name, "right");
         }},
        {"a line of 1100 characters reads as two", "name=" + std::string(1018, 'n') + "laps=9\n",
         [] { EXPECT_EQ(race_settings.laps.value, 9.0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults();
        read_text(c.text);
        c.check();
    }
}

// A hand-edited file: every value the reader cannot take as written gets one
// log line naming its key and value, and what is then written reads back
// the same.
TEST_F(Config, ValuesItCannotUseAreLoggedAndWrittenBackWhole)
{
    struct Case {
        const char *name;
        std::string text;
        const char *logged;   // the line, without its time prefix
        const char *written;  // a line of the rewritten file
    } cases[] = {
        {"an empty binding keeps the default", "left_key=\n",
         "Setting 'left_key' = '' not used: no key name or axis range\n", "left_key=(k)left\n"},
        {"an unknown key name keeps the default", "throttle_key=(k)nosuchkey\n",
         "Setting 'throttle_key' = '(k)nosuchkey' not used: no such key; 'x' stays bound\n",
         "throttle_key=(k)x\n"},
        {"a range six decimals cannot hold", "throttle_key=(1e-7,0)joy\n",
         "Setting 'throttle_key' = '(1e-7,0)joy' not used: no key name or axis range\n",
         "throttle_key=(k)x\n"},
        {"a long name is cut to its field", "name=" + std::string(300, 'n') + "\n",
         "cut to 63 characters\n", nullptr},
        {"a CR inside a text", "number=99\r9\n",
         "Setting 'number' = '99\r9' changed: control characters dropped\n", "number=999\n"},
        {"a slider past its range", "laps=99\n", "Setting 'laps' = '99' clamped to 50.000000\n",
         "laps=50.000000\n"},
        {"no such option", "skill=Wizard\n",
         "Setting 'skill' = 'Wizard' not used: no such option\n", "skill=Novice\n"},
        {"not a number", "xres=wide\n", "Setting 'xres' = 'wide' not used: not a whole number\n",
         "xres=640\n"},
        {"a number past an int", "yres=99999999999\n",
         "Setting 'yres' = '99999999999' not used: not a whole number\n", "yres=480\n"},
        {"an unknown key", "colour=blue\n", "Setting 'colour' = 'blue' not used: no such setting\n",
         nullptr},
        {"a history entry too long", "server_name_hist02=" + std::string(127, 'h') + "\n",
         "not used: longer than a history entry\n", "server_name_hist02=\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults();
        // Set up before the read, so that the lines it logs are caught, and made anew for each
        // row.
        TestLog log("config-logged");
        read_text(c.text);
        // The log is read only after the keys are bound, so a line written at that stage counts
        // too.
        bindings_bind(nullptr);
        std::string logged = log.text();
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        std::string first = written();
        if (c.written) {
            // The newline put in front lets a match be tied to the start of a line even for the
            // first line of the file, which is the xres one.
            EXPECT_NE(("\n" + first).find(std::string("\n") + c.written), std::string::npos)
                << first;
        }
        EXPECT_LE(strlen(setup_settings.name.text), 63u);
        // What was written has to be usable: read over fresh defaults it gives the same file, with
        // nothing left to cut, clamp or drop.
        defaults();
        read_text(first);
        EXPECT_EQ(written(), first);
    }
    // A file written by the program itself logs nothing, nor does a key
    // that is accepted and ignored.
    defaults();
    std::string clean = written();
    // Opened after the write and before the read, so the log covers the reading and the binding of
    // keys.
    TestLog log("config-clean");
    read_text(clean + "ground_texture_distance=200\n");
    bindings_bind(nullptr);
    EXPECT_EQ(log.text().find("Setting '"), std::string::npos) << log.text();
}

// A compressed setup file is read only as far as a small text file goes, so
// a few bytes cannot make the reader inflate a gigabyte.
TEST_F(Config, ACompressedSetupFileIsReadOnlyAsFarAsSmallTextGoes)
{
    // number starts FS_TEXT_MAX_BYTES + 11 bytes in, past the limit, while name lies at the front.
    // The run of newlines between them packs down to very little.
    std::string text = "name=Early\n" + std::string(FS_TEXT_MAX_BYTES, '\n') + "number=77\n";
    std::string dir = folders.home + "setups";
    std::filesystem::create_directories(dir);
    gzFile gz = gzopen((dir + "/bomb.gz").c_str(), "wb9");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, text.data(), (unsigned)text.size());
    gzclose(gz);
    ASSERT_LT(std::filesystem::file_size(dir + "/bomb.gz"), 8192u);
    // Reaching the limit is not an error: the part read so far counts.
    ASSERT_EQ(cfg_read_setup("bomb"), 1);
    EXPECT_STREQ(setup_settings.name.text, "Early");
    EXPECT_STRNE(setup_settings.number.text, "77");
}

TEST_F(Config, StabilityPresets)
{
    struct Case {
        int stability;
        // At 50 the roll damping is 65, not the 60 halfway between 40 and 80, so the presets are
        // not a straight line between the ends.
        double roll_damping, roll_limit_angle, restricted_lock, direct_steering;
    } cases[] = {{0, 40, 90, 45, 1}, {50, 65, 42.5, 7.5, 1}, {100, 80, 35, 5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stability);
        // No reset between rows: each read has to replace the presets of the row before.
        read_text("stability=" + std::to_string(c.stability) + "\n");
        EXPECT_EQ(setup_settings.roll_damping.value, c.roll_damping);
        EXPECT_EQ(setup_settings.roll_limit_angle.value, c.roll_limit_angle);
        EXPECT_EQ(setup_settings.restricted_lock.value, c.restricted_lock);
        EXPECT_EQ(setup_settings.direct_steering.value, c.direct_steering);
    }
    // Keys after stability override its presets; the others keep column 0.
    read_text("stability=0\nroll_damping=55\n");
    EXPECT_EQ(setup_settings.roll_damping.value, 55.0);
    EXPECT_EQ(setup_settings.roll_limit_angle.value, 90.0);
    EXPECT_EQ(setup_settings.roll_limit_factor.value, 0.0);
    EXPECT_EQ(setup_settings.slow_damping_factor.value, 1.0);
}

TEST_F(Config, AFailedWriteKeepsTheOldFile)
{
    std::string log_path = test_temp_dir("config-log") + "/lastlog.txt";
    setenv("QWIL_LOGFILE", log_path.c_str(), 1);
    // Follows the change of QWIL_LOGFILE both here and at the end of this part, so that the log
    // goes by the new setting.
    qwil_log_reset();
    FsFolders::put(config_path(), "laps=9\n");
    // A folder where the temporary file would go: nothing can be written.
    std::filesystem::create_directories(folders.home + "config.tmp");
    EXPECT_EQ(cfg_write(), 0);
    EXPECT_EQ(test_read_file(config_path()), "laps=9\n");
    // Closed before the file is read back, so that the message is in it.
    qwil_log_close();
    EXPECT_NE(test_read_file(log_path).find("Can't write @config"), std::string::npos);
    unsetenv("QWIL_LOGFILE");
    qwil_log_reset();
    // The blocking folder has to go, or the next write would stop at the same point and not reach
    // the rename.
    std::filesystem::remove(folders.home + "config.tmp");

    // The file written but not renamed over a folder of that name: the
    // temporary file goes, the folder stays.
    std::filesystem::remove(config_path());
    // Puts a folder called config in the way, with a file inside: a file cannot be renamed over a
    // folder.
    FsFolders::put(config_path() + "/inside", "x");
    EXPECT_EQ(cfg_write(), 0);
    EXPECT_FALSE(std::filesystem::exists(folders.home + "config.tmp"));
    EXPECT_EQ(test_read_file(config_path() + "/inside"), "x");
}

TEST_F(Config, ASuccessfulWriteLeavesNoTemporaryFile)
{
    FsFolders::put(config_path(), "laps=9\n");
    EXPECT_EQ(cfg_write(), 1);
    EXPECT_FALSE(std::filesystem::exists(folders.home + "config.tmp"));
    // 5 is the value in memory; the 9 in the old file was not read and does not survive.
    EXPECT_NE(test_read_file(config_path()).find("laps=5.000000"), std::string::npos);
}

// Writes the block through a stream of its own, giving a text to hold the setup file against that
// does not come from cfg_write_setup().
std::string bike_block()
{
    Stream s;
    std::string path = test_temp_dir("config-block") + "/block";
    EXPECT_EQ(fs_open_stream(&s, path.c_str(), "wb"), 1);
    EXPECT_EQ(cfg_write_bike_setup(&s), 1);
    fs_close_stream(&s);
    return test_read_file(path);
}

TEST_F(Config, SetupFilesRoundTripTheBikeBlockOnly)
{
    change_everything();
    std::string block = bike_block();
    ASSERT_EQ(cfg_write_setup("mine"), 1);
    std::string file = test_read_file(folders.home + "setups/mine");
    EXPECT_EQ(file, block);
    EXPECT_EQ(file.rfind("bike=", 0), 0u);
    EXPECT_EQ(file.find("laps="), std::string::npos);

    defaults();
    // The defaults must differ from the block, or reading it back would prove nothing.
    ASSERT_NE(bike_block(), block);
    ASSERT_EQ(cfg_read_setup("mine"), 1);
    EXPECT_EQ(bike_block(), block);
    // Only bike-block keys are taken from a setup file.
    EXPECT_EQ(race_settings.laps.value, 5.0);

    // An empty name, and names that lead out of the setups folder by '..' or an absolute path, are
    // refused for writing and reading alike.
    for (const char *bad : {"", "../config", "/tmp/x", "a/../../b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cfg_write_setup(bad), 0);
        EXPECT_EQ(cfg_read_setup(bad), 0);
    }
    EXPECT_EQ(cfg_read_setup("absent"), 0);
}

}  // namespace
