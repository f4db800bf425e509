// The settings records: defaults, the presets, and the run-time settings
// derived from them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bike/bike_controls.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "frontend/settings.h"
#include "platform/qwil_sdl.h"
#include "race/net_menu.h"
#include "race/race_hooks.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

// Checks the settings records and the values computed from them, without opening a window. A test
// changes widget values, calls a derive function and reads the outcome in runtime_settings and
// track_run; nothing reaches those two until a derive function is called. Because they are globals
// shared with other tests, the fixture copies what it changes when it is constructed, before SetUp
// resets the settings, and puts the copies back in TearDown. Shader builders and the display's
// mode list are replaced by small fakes, so no driver is needed.
struct SettingsFixture : testing::Test {
    RuntimeSettings saved = runtime_settings;
    int saved_method = track_run.track_render_method;
    float saved_detail = track_run.track_model_detail;
    void SetUp() override { settings_reset(); }
    void TearDown() override
    {
        settings_reset();
        runtime_settings = saved;
        track_run.track_render_method = saved_method;
        track_run.track_model_detail = saved_detail;
    }
};

TEST_F(SettingsFixture, DefaultsWithoutConfiguration)
{
    // The bike block's handling settings are those the bike starts with.
    BikeSettings stored;
    // A byte copy also takes any padding along, which the memcmp below compares too.
    memcpy(&stored, &bike_settings_defaults, sizeof stored);
    // The two fields are spoiled first, so that the comparison passes only if settings_store_bike
    // has written them again.
    stored.leveling = -1;
    stored.rider_mass_distribution = -1;
    settings_store_bike(&stored);
    EXPECT_EQ(memcmp(&stored, &bike_settings_defaults, sizeof stored), 0);

    RaceRiderStrings rider;
    settings_rider_strings(&rider);
    EXPECT_STREQ(rider.bike, "450sxf(2013)");
    EXPECT_STREQ(rider.number, "999");
    EXPECT_STREQ(setup_settings.name.text, "Ned Dustwell");

    // The default line-up: the player at Gate 20 between five robots.
    for (int i = 0; i < SETTINGS_GATES; i++) {
        // The index starts at 0, so Gate 20 is index 19. The robots stand at indices 17, 18, 20,
        // 21 and 22, which are Gates 18, 19, 21, 22 and 23.
        int want = i == 19 ? 1 : (i >= 17 && i <= 22) ? 2 : 0;
        EXPECT_EQ(race_settings.gate_choices[i].current, want)
            << race_settings.gate_choices[i].label;
        EXPECT_EQ(race_settings.gate_choices[i].count, 5);
    }
    EXPECT_STREQ(race_settings.gate_choices[0].label, "Gate 1");
    EXPECT_STREQ(race_settings.gate_choices[39].label, "Gate 40");
    EXPECT_STREQ(race_settings.gate_choices[0].options[4], "Robot (4 stroke)");
    EXPECT_STREQ(race_settings.track_folder, "rabbithill");
    EXPECT_DOUBLE_EQ(race_settings.laps.value, 5.0);
    EXPECT_EQ(race_settings.time_trial_abort.current, 1);

    // Every value a screen changes comes back with settings_reset.
    race_settings.laps.value = 12;
    race_settings.gate_choices[3].current = 4;
    setup_settings.front_brake.current = 0;
    // These three are plain globals outside the settings records, and settings_reset has to cover
    // them as well.
    draw_ping = 0;
    message_lines = 9;
    strcpy(server_name_history[2], "old.host");
    settings_reset();
    EXPECT_DOUBLE_EQ(race_settings.laps.value, 5.0);
    EXPECT_EQ(race_settings.gate_choices[3].current, 0);
    EXPECT_EQ(setup_settings.front_brake.current, 1);
    EXPECT_EQ(draw_ping, 1);
    EXPECT_EQ(message_lines, 5);
    EXPECT_STREQ(server_name_history[2], "");
}

TEST_F(SettingsFixture, StabilityPresets)
{
    struct Case {
        int stability, column;
        double roll_damping, direct_steering, restricted_lock, land_damping_falloff;
    };
    // The expected numbers are linear blends between columns 20 apart. At 90, halfway between
    // columns 80 and 100, direct steering is 0.5, midway between 1 and 0; at 10, roll damping is
    // 45, between 40 and the 50 that column 20 must hold.
    const Case cases[] = {
        {100, 4, 80, 0, 5, 0.25},    // column 100 exactly
        {50, 2, 65, 1, 7.5, 0.25},   // halfway between 40 and 60
        {0, 0, 40, 1, 45, 0},
        {10, 0, 45, 1, 30, 0.0625},
        {90, 4, 77.5, 0.5, 5, 0.25},
        {250, 4, 80, 0, 5, 0.25},    // beyond the table: kept at 100
        {-20, 0, 40, 1, 45, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stability);
        // The return value is the left column of the pair blended, so 50 gives 2 (column 40). At
        // 100 it stays at 4, the last pair, with the full weight on the right column.
        EXPECT_EQ(cfg_apply_stability(c.stability), c.column);
        EXPECT_DOUBLE_EQ(setup_settings.roll_damping.value, c.roll_damping);
        EXPECT_DOUBLE_EQ(setup_settings.direct_steering.value, c.direct_steering);
        EXPECT_DOUBLE_EQ(setup_settings.restricted_lock.value, c.restricted_lock);
        EXPECT_DOUBLE_EQ(setup_settings.land_damping_falloff.value, c.land_damping_falloff);
    }
}

TEST_F(SettingsFixture, GraphicsPresetsMatchTheirColumn)
{
    // Must run before a preset is applied, while the values are still those of settings_reset.
    EXPECT_EQ(settings_match_graphics_preset(), -1);  // the widgets' own values are custom
    for (int p = 0; p < GRAPHICS_PRESET_COUNT; p++) {
        settings_apply_graphics_preset(p);
        EXPECT_EQ(settings_match_graphics_preset(), p);
    }
    settings_apply_graphics_preset(GRAPHICS_PRESET_NORMAL);
    // One value off its column is enough to lose the match, though the rest still agree with
    // Normal.
    detail_settings.model_texture_detail.value = 8;
    EXPECT_EQ(settings_match_graphics_preset(), -1);
}

TEST_F(SettingsFixture, RuntimeSettingsDerived)
{
    // The compatibility preset, as start-up leaves it without a
    // configuration file.
    settings_apply_graphics_preset(GRAPHICS_PRESET_COMPATIBILITY);
    // Shaders are switched on so that the 0 expected in terrain_shaders comes from the render
    // choice and not from missing shaders.
    runtime_settings.shaders_on = 1;
    settings_derive_runtime();
    // A reference, so the checks below see the result of the latest derive call without copying
    // again.
    const RuntimeSettings &rs = runtime_settings;
    EXPECT_EQ(rs.roost_frequency, 1000);
    EXPECT_EQ(rs.texture_detail, 1);
    EXPECT_EQ(rs.ground_texture_skip, 1);
    EXPECT_EQ(rs.ground_texture_size, 64);
    EXPECT_EQ(rs.ground_mipmaps, 1);
    EXPECT_EQ(rs.texture_compress, 0);
    EXPECT_EQ(rs.reflections, 1);
    EXPECT_EQ(rs.terrain_shaders, 0);  // "Software"
    // The threshold is 0.125 divided by the ground detail, here the preset's 70, so more detail
    // means a smaller threshold.
    EXPECT_FLOAT_EQ(rs.terrain_detail, 0.125f / 70.0f);
    EXPECT_FLOAT_EQ(rs.lod_scale, 1.0f);
    EXPECT_FLOAT_EQ(rs.lod_bias, 0.0f);
    EXPECT_EQ(track_run.track_render_method, 1);
    EXPECT_FLOAT_EQ(track_run.track_model_detail, 50.0f);

    struct DetailCase {
        double model_detail;
        float lod_scale, lod_bias;
    };
    // With the preset's 50 giving scale 1, the scales fit (2 - d/50) cubed below 50 and plain 2 -
    // d/50 above it: 25 gives 1.5 cubed, 75 gives 0.5. The bias fits (50 - d) squared over 50
    // below 50, so 25 gives 625/50 = 12.5, and is 0 from there up.
    for (const DetailCase &c : {DetailCase{0, 8, 50}, DetailCase{100, 0, 0},
                                DetailCase{25, 1.5f * 1.5f * 1.5f, 12.5f},
                                DetailCase{75, 0.5f, 0}}) {
        SCOPED_TRACE(c.model_detail);
        detail_settings.model_detail.value = c.model_detail;
        settings_derive_runtime();
        EXPECT_FLOAT_EQ(rs.lod_scale, c.lod_scale);
        EXPECT_FLOAT_EQ(rs.lod_bias, c.lod_bias);
    }

    // Ground detail 0 (or a value that is not a number) keeps the terrain
    // threshold finite.
    for (double detail : {0.0, -5.0, (double)NAN}) {
        // All three end at 0.125, the same as a ground detail of 1. NaN has to be listed apart
        // from the others because it fails ordinary comparisons.
        SCOPED_TRACE(detail);
        detail_settings.ground_detail.value = detail;
        settings_derive_runtime();
        EXPECT_TRUE(std::isfinite(rs.terrain_detail));
        EXPECT_FLOAT_EQ(rs.terrain_detail, 0.125f);
    }
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the
    // conversion; the expected result is 0.
    detail_settings.roost_density.value = NAN;
    detail_settings.model_texture_detail.value = 30;
    settings_derive_runtime();
    EXPECT_EQ(rs.roost_frequency, 0);
    EXPECT_EQ(rs.texture_detail, 0);

    // Indexed by render choice. Choices 3 and 4 share methods 2 and 3 with choices 1 and 2 and
    // differ in turning the terrain shaders on, which also relies on shaders_on still being 1 from
    // the start of the test.
    const int methods[5] = {1, 2, 3, 2, 3};
    for (int r = 0; r < 5; r++) {
        detail_settings.render_texture.current = r;
        settings_derive_runtime();
        EXPECT_EQ(track_run.track_render_method, methods[r]) << r;
        EXPECT_EQ(rs.terrain_shaders, r >= 3 ? 1 : 0) << r;
    }
    detail_settings.ground_texture_dim.current = 5;
    detail_settings.ground_mipmaps.current = 0;
    settings_derive_runtime();
    EXPECT_EQ(rs.ground_texture_size, 1024);
    EXPECT_EQ(rs.ground_mipmaps, 0);
}

// Counts calls of the two fake builders below; the test sets it to 0 before each case.
int shader_builds;
int shaders_built(void)
{
    shader_builds++;
    return 1;
}
// Counts the attempt although it fails, so a case can tell a failed build from one that was never
// tried.
int shaders_failed(void)
{
    shader_builds++;
    return 0;
}

TEST_F(SettingsFixture, ShadersFollowTheDriver)
{
    struct Case {
        int use_shader, available;
        int (*init)(void);
        int render;
        int shaders_on, terrain_shaders, builds;
    };
    // The builder runs only if the user wants shaders and the driver has them, hence no builds in
    // rows three and four. In row two it runs once and fails, which turns both flags off.
    const Case cases[] = {
        {1, 1, shaders_built, 4, 1, 1, 1},
        {1, 1, shaders_failed, 4, 0, 0, 1},
        {1, 0, shaders_built, 3, 0, 0, 0},
        {0, 1, shaders_built, 4, 0, 0, 0},
        {1, 1, shaders_built, 2, 1, 0, 1},  // shaders, but not for the terrain
    };
    for (const Case &c : cases) {
        detail_settings.use_shader.current = c.use_shader;
        detail_settings.render_texture.current = c.render;
        shader_builds = 0;
        settings_derive_gl(c.available, c.init);
        EXPECT_EQ(runtime_settings.shaders_on, c.shaders_on);
        EXPECT_EQ(runtime_settings.terrain_shaders, c.terrain_shaders);
        EXPECT_EQ(shader_builds, c.builds);
    }
}

// A display whose desktop is 32-bit, with modes of two depths.
int fake_modes(QwilSystemMode *desktop, QwilSystemMode **modes, int *count)
{
    *desktop = {1920, 1080, 32, 60};
    // 1280x720 appears at 16 and at 32 bits. Only the 32-bit one matches the desktop, so the built
    // list must show that size once.
    const QwilSystemMode list[] = {
        {1920, 1080, 32, 60}, {1280, 720, 16, 60}, {1280, 720, 32, 60}, {800, 600, 32, 60}};
    *count = 4;
    *modes = (QwilSystemMode *)malloc(sizeof list);
    // Copied to the heap because the local array ends with this function, while the caller still
    // reads the list.
    memcpy(*modes, list, sizeof list);
    return 1;
}

TEST_F(SettingsFixture, VideoModesOfTheDesktopDepth)
{
    const QwilModeSource source = {fake_modes, nullptr, nullptr, nullptr};
    qwil_set_mode_source(&source);
    // Chosen before the list is built, to show that building it twice leaves the selection alone.
    graphics_settings.video_mode.current = 3;
    menu_build_video_modes();
    menu_build_video_modes();  // built twice: the first list is freed
    // The source is a local variable, so it is withdrawn before the test ends.
    qwil_set_mode_source(nullptr);

    const char *want[] = {"Default Fullscreen", "Windowed", "1920x1080", "1280x720", "800x600"};
    ASSERT_EQ(graphics_settings.video_mode.count, 5);
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(graphics_settings.video_mode.options[i], want[i]);
    EXPECT_EQ(graphics_settings.video_mode.current, 3);
    // Sizes run parallel to the options. The two fixed entries in front have no size of their own,
    // so the display's first mode is at index 2 and 1280x720 at index 3.
    EXPECT_EQ(video_mode_sizes[0][0], 0);
    EXPECT_EQ(video_mode_sizes[1][1], 0);
    EXPECT_EQ(video_mode_sizes[3][0], 1280);
    EXPECT_EQ(video_mode_sizes[3][1], 720);
    EXPECT_EQ(video_mode_sizes[4][1], 600);
}

} // namespace
