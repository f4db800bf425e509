// The user's settings in their screen records and the table of
// configuration keys beside them, the graphics and stability presets, and
// the run-time settings derived from them.

#include "frontend/settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike_catalogue.h"
#include "bike/bike_controls.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "frontend/skin_lists.h"
#include "platform/qwil_window.h"
#include "race/net_menu.h"
#include "race/race_hooks.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace {

// A choice's options are plain char pointers; the option texts are
// literals that nothing writes to.
constexpr char *text(const char *s)
{
    return const_cast<char *>(s);
}

// The options pointer is stored as given, so the array must outlive the widget. An option is
// identified by its index throughout this file, which makes the order of every option array below
// part of its meaning.
constexpr WidgetChoice choice(const char *label, char **options, int count, int current)
{
    return WidgetChoice{label, options, count, current, {-1, -1, -1, -1}};
}

constexpr WidgetSlider slider(const char *label, double value, double step, double min, double max)
{
    return WidgetSlider{label, value, step, min, max, {-1, -1, -1, -1}, 0, 0};
}

// An empty text box in insert mode over a buffer of capacity + 1 bytes.
constexpr WidgetTextField text_field(const char *label, int capacity, char *text)
{
    return WidgetTextField{label, capacity, text, 0, 1, {-1, -1, -1, -1}};
}

// Index 0 is No and 1 is Yes, so the selected index can be used directly as a flag, as
// settings_derive_runtime and settings_store_bike do.
char *no_yes[] = {text("No"), text("Yes")};
char *skill_options[] = {text("Novice"), text("Amateur"), text("Expert")};
// gate_default returns indices into this array: 0 Empty, 1 Human, 2 Robot. Inserting an entry
// before these would change the default line-up.
char *gate_options[] = {text("Empty"), text("Human"), text("Robot"), text("Robot (2 stroke)"),
                        text("Robot (4 stroke)")};
char *playback_options[] = {text("Playback Only"), text("Race Against")};
// Entry i must stay the size 32 << i, because settings_derive_runtime computes the size from the
// index: index 2 gives 32 << 2 = 128. A new size also needs DIM_OPTIONS raised.
char *dim_options[] = {text("32x32"),   text("64x64"),   text("128x128"),
                       text("256x256"), text("512x512"), text("1024x1024")};
char *compress_options[] = {text("No"), text("Yes"), text("Always")};
// The order is tied to the RENDER_SHADERS_ constants, to the render_methods table in
// settings_derive_runtime and to the render_texture column of graphics_presets. Change them
// together.
char *render_options[] = {text("Software"), text("Hardware/Copy"), text("Hardware/Direct"),
                          text("Shaders/Copy"), text("Shaders/Direct")};
char *brake_options[] = {text("Normal"), text("Antilock")};
char *wheelie_options[] = {text("No"), text("Yes"), text("Front Only")};
char *skin_default[] = {text("default")};
// These two entries head every video mode list. menu_build_video_modes copies their pointers into
// its own array, and they serve by themselves until it has run.
char *video_default_options[] = {text("Default Fullscreen"), text("Windowed")};
// Runs parallel to the options above. Neither entry names a fixed resolution, so both sizes are 0
// x 0.
int video_default_sizes[2][2] = {{0, 0}, {0, 0}};
// The one block holds the sizes, the option pointers and the label texts, so freeing it
// invalidates video_mode_sizes and the video mode options at the same time.
void *video_built;  // the allocation of menu_build_video_modes, null = none

// One label per gate, in order. With fewer labels than SETTINGS_GATES the remaining pointers would
// be null, and settings_build passes each of them to a choice.
const char *const gate_labels[SETTINGS_GATES] = {
    "Gate 1", "Gate 2", "Gate 3", "Gate 4", "Gate 5", "Gate 6", "Gate 7", "Gate 8",
    "Gate 9", "Gate 10", "Gate 11", "Gate 12", "Gate 13", "Gate 14", "Gate 15", "Gate 16",
    "Gate 17", "Gate 18", "Gate 19", "Gate 20", "Gate 21", "Gate 22", "Gate 23", "Gate 24",
    "Gate 25", "Gate 26", "Gate 27", "Gate 28", "Gate 29", "Gate 30", "Gate 31", "Gate 32",
    "Gate 33", "Gate 34", "Gate 35", "Gate 36", "Gate 37", "Gate 38", "Gate 39", "Gate 40",
};
// setup_settings.bike already points at this array, so settings_build only has to fill in the
// names. Until then the pointers are null.
char *bike_names[BIKE_CATALOGUE_COUNT];

// The extra byte in each of these buffers is for the terminating zero; the capacity given to
// text_field does not count it.
char server_name_text[SERVER_NAME_CHARS + 1];
char rider_name_text[RIDER_NAME_CHARS + 1];
char rider_number_text[RIDER_NUMBER_CHARS + 1];

// The first two are indices into render_options, the last is the number of entries in dim_options.
enum { RENDER_SHADERS_COPY = 3, RENDER_SHADERS_DIRECT = 4, DIM_OPTIONS = 6 };

} // namespace

// The values written in this and the following records are the defaults themselves: settings_build
// copies them aside at startup for settings_reset. To change a default slider value or option,
// change it here; gates, texts, track and bike get theirs from gate_default and the key tables.
RaceSettings race_settings = {
    .track = choice("Track", nullptr, 0, 0),
    .track_folder = nullptr,  // the key table's default, set by settings_build
    .record = choice("Record Demo", no_yes, 2, 0),
    .skill = choice("Robot Skill", skill_options, 3, 0),
    .minutes = slider("Minutes", 0, 1, 0, 60),
    .laps = slider("Laps", 5, 1, 0, 50),
    .gate_choices = {},  // settings_build
    .ghost_fade_distance = slider("Ghost Fade Distance", 10, 1, 0, 40),
    .time_trial_abort = choice("Backing Up Aborts Attempt", no_yes, 2, 1),
    .playback_mode = choice("Playback Mode", playback_options, 2, 0),
};

GraphicsSettings graphics_settings = {
    .video_mode = choice("Video Mode", video_default_options, 2, 0),
    .hide_rider = choice("Hide 1st Person Rider", no_yes, 2, 0),
    .rigid_camera = choice("Rigid 3rd person camera", no_yes, 2, 0),
    .fov = slider("Field Of View", 110, 1, 10, 170),
    .first_person_height = slider("1st Person Height", 0, 0.03125, 0, 1),
    .first_person_angle = slider("1st Person Angle", 0, 1, 0, 40),
    .third_person_height = slider("3rd Person Height", 5, 1, 0, 20),
    .third_person_distance = slider("3rd Person Distance", 10, 1, 5, 40),
    .volume = slider("Volume", 10, 1, 0, 10),
};
// Row i is the size of graphics_settings.video_mode option i. menu_build_video_modes replaces both
// arrays together, so they must be indexed with the same selection.
int (*video_mode_sizes)[2] = video_default_sizes;
int video_mode_in_use;

MultiplayerSettings multiplayer_settings = {
    .server_name = text_field("Server", SERVER_NAME_CHARS, server_name_text),
};

// These defaults equal none of the rows in graphics_presets (the nearest in ground detail, 50,
// differs in texture resolution), so settings_match_graphics_preset returns -1 after a reset.
DetailSettings detail_settings = {
    .ground_detail = slider("Ground Geometric Detail", 50, 1, 0, 100),
    .ground_texture_detail = slider("Ground Texture Levels", 9, 1, 0, 10),
    .ground_texture_dim = choice("Ground Texture Resolution", dim_options, DIM_OPTIONS, 2),
    .ground_mipmaps = choice("Enable Ground Mipmaps", no_yes, 2, 1),
    .texture_compress = choice("Compress Textures", compress_options, 3, 1),
    .render_texture = choice("Terrain Rendering Method", render_options, 5, 2),
    .use_shader = choice("Use Shader Programs", no_yes, 2, 1),
    .roost_density = slider("Roost Density", 250, 10, 0, 1000),
    .lens_flare = choice("Enable Lens Flares", no_yes, 2, 1),
    .reflections = choice("Enable Reflections", no_yes, 2, 1),
    .model_detail = slider("Model Geometric Detail", 50, 1, 0, 100),
    .model_texture_detail = slider("Model Texture Detail", 9, 1, 0, 10),
    .use_fbo = choice("Use Framebuffer Objects", no_yes, 2, 0),
};

// The fifteen advanced settings listed in stability_rows start at that table's last column, which
// fits the stability default of 100: roll damping 80, roll limit angle 35, restricted lock 5 and
// so on. Changing one of these defaults without the table, or the other way round, makes the
// slider and the values disagree after a reset.
SetupSettings setup_settings = {
    .bike = choice("Bike", bike_names, BIKE_CATALOGUE_COUNT, 0),
    .name = text_field("Name", RIDER_NAME_CHARS, rider_name_text),
    .number = text_field("Number", RIDER_NUMBER_CHARS, rider_number_text),
    .rider_texture = choice("Riding Gear", skin_default, 1, 0),
    .head_texture = choice("Helmet", skin_default, 1, 0),
    .bike_texture = choice("Bike Graphics", skin_default, 1, 0),
    .wheel_texture = choice("Wheel Graphics", skin_default, 1, 0),
    .stability = slider("Stability", 100, 1, 0, 100),
    .leveling = slider("Leveling", 20, 1, 0, 100),
    .roll_damping = slider("Roll Damping", 80, 1, 0, 100),
    .roll_limit_angle = slider("Roll Limit Angle", 35, 1, 0, 180),
    .roll_limit_factor = slider("Roll Limit Factor", 32, 1, 0, 64),
    .steering_damping = slider("Steering Damping", 45, 1, 0, 100),
    .steering_strength = slider("Steering Strength", 75, 1, 0, 100),
    .max_steering_force = slider("Max Steering Force", 400, 5, 0, 1000),
    .direct_steering = slider("Direct Steering", 0, 0.125, 0, 1),
    .slow_damping_speed = slider("Slow Damping Speed", 40, 1, 0, 100),
    .slow_damping_factor = slider("Slow Damping Factor", 2, 0.25, 1, 10),
    .land_damping_falloff = slider("Landing Damping Falloff", 0.25, 0.0625, 0, 0.5),
    .land_damping_factor = slider("Landing Damping Factor", 2, 0.25, 1, 3),
    .full_lock_speed = slider("Full Lock Speed", 10, 1, 1, 100),
    .restricted_lock_speed = slider("Restricted Lock Speed", 50, 1, 1, 100),
    .restricted_lock = slider("Restricted Lock Angle", 5, 0.125, 0, 45),
    .arcade = choice("Arcade Physics", no_yes, 2, 1),
    .front_brake = choice("Front Brake", brake_options, 2, 1),
    .rear_brake = choice("Rear Brake", brake_options, 2, 0),
    .stop_wheelies = choice("Stop Wheelies", wheelie_options, 3, 0),
    .auto_shift = choice("Automatic Shifting", no_yes, 2, 1),
    .auto_dab = choice("Dab When Stopped", no_yes, 2, 1),
    .sticky_dab = choice("Sticky Sit/Dab", no_yes, 2, 0),
    .reverse_steering = choice("Reversed Steering", no_yes, 2, 1),
    .lean_indicator = choice("Lean Indicator", no_yes, 2, 1),
    .auto_clutch_rpms = slider("Auto Clutch RPMs", 5000, 100, 0, 5000),
    .brake_torque = slider("Braking Torque (Front)", 250, 10, 0, 500),
    .rear_brake_torque = slider("Braking Torque (Rear)", 250, 10, 0, 500),
    .max_dab_speed = slider("Max Dab Speed (MPH)", 20, 1, 5, 20),
    .front_sprocket_adjustment = slider("Countershaft Sprocket", 0, 1, -2, 2),
    .rear_sprocket_adjustment = slider("Rear Sprocket", 0, 1, -2, 2),
    .fork_compression_adjustment = slider("Fork Compression Damping", 50, 1, 0, 100),
    .fork_rebound_adjustment = slider("Fork Rebound Damping", 50, 1, 0, 100),
    .fork_spring_rate_adjustment = slider("Fork Spring Rate", 50, 1, 0, 100),
    .fork_preload_adjustment = slider("Fork Preload", 50, 1, 0, 100),
    .fork_oil_level_adjustment = slider("Fork Oil Level", 50, 1, 0, 100),
    .shock_compression_adjustment = slider("Shock Compression Damping", 50, 1, 0, 100),
    .shock_rebound_adjustment = slider("Shock Rebound Damping", 50, 1, 0, 100),
    .shock_spring_rate_adjustment = slider("Shock Spring Rate", 50, 1, 0, 100),
    .shock_preload_adjustment = slider("Shock Preload", 50, 1, 0, 100),
    .rider_yspring = slider("Rider Vertical Spring", 50, 1, 0, 100),
    .rider_ydamping = slider("Rider Vertical Damping", 50, 1, 0, 100),
    .rider_zspring = slider("Rider Forward Spring", 50, 1, 0, 100),
    .rider_zdamping = slider("Rider Forward Damping", 50, 1, 0, 100),
    .rider_mass_distribution = slider("Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5),
};

// settings_reset repeats the initial values of the plain ints from here to rotate_lineup, because
// the kept defaults cover sliders and choices but not ints. Change both places together.
int draw_fps = 0, draw_time = 0, draw_ping = 1;
int draw_render_stats = 0;
int spy = 0;
int billboard_optimize_lookahead = 8;
int print_orientation = 0;
int rotate_lineup = 0;

namespace {

// Each of these helpers sets the one pointer that belongs to its kind and leaves the others null.
// keep_defaults relies on that: it tests the slider and choice pointers, not the kind, to see what
// a row holds.
constexpr SettingKey number_key(const char *key, int *number)
{
    return {key, SETTING_INT, number, nullptr, nullptr, nullptr, nullptr};
}

// The kind can be overridden so that the stability row is told apart from a plain slider, while
// its value is still kept and restored like any other slider's.
constexpr SettingKey slider_key(const char *key, WidgetSlider *slider,
                                SettingKind kind = SETTING_SLIDER)
{
    return {key, kind, nullptr, slider, nullptr, nullptr, nullptr};
}

// The text is the default by name, used by the bike and track rows. A plain choice leaves it null
// and gets its default from the kept option index.
constexpr SettingKey choice_key(const char *key, WidgetChoice *choice,
                                SettingKind kind = SETTING_CHOICE, const char *text = nullptr)
{
    return {key, kind, nullptr, nullptr, choice, nullptr, text};
}

constexpr SettingKey text_key(const char *key, WidgetTextField *field, const char *text)
{
    return {key, SETTING_TEXT, nullptr, nullptr, nullptr, field, text};
}

// For rows that stand for something other than a single record, such as the gates or the server
// history. Code walking a table must handle them by kind, since their record pointers are all
// null.
constexpr SettingKey marker(const char *key, SettingKind kind)
{
    return {key, kind, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Every row filled in: a table shorter than its count would end in empty
// rows that the reader skips and the writer cannot write.
constexpr bool rows_filled(const SettingKey *keys, int count)
{
    // A null key is legitimate for the two block markers alone. Being constexpr, the check runs in
    // the static_asserts below, so a short table stops the build.
    for (int i = 0; i < count; i++)
        if (!keys[i].key && keys[i].kind != SETTING_BIKE_BLOCK && keys[i].kind != SETTING_BINDINGS)
            return false;
    return true;
}

}  // namespace

// The row number is also the index into kept_bike, so the two stay paired however the rows are
// ordered. The default bike is given by name, which keeps it independent of its position in the
// catalogue.
constexpr SettingKey settings_bike_keys[SETTINGS_BIKE_KEYS] = {
    choice_key("bike", &setup_settings.bike, SETTING_BIKE, "450sxf(2013)"),
    text_key("name", &setup_settings.name, "Ned Dustwell"),
    text_key("number", &setup_settings.number, "999"),
    choice_key("rider_texture", &setup_settings.rider_texture),
    choice_key("head_texture", &setup_settings.head_texture),
    choice_key("bike_texture", &setup_settings.bike_texture),
    choice_key("wheel_texture", &setup_settings.wheel_texture),
    slider_key("stability", &setup_settings.stability, SETTING_STABILITY),
    slider_key("leveling", &setup_settings.leveling),
    slider_key("roll_damping", &setup_settings.roll_damping),
    slider_key("roll_limit_angle", &setup_settings.roll_limit_angle),
    slider_key("roll_limit_factor", &setup_settings.roll_limit_factor),
    slider_key("steering_damping", &setup_settings.steering_damping),
    slider_key("steering_strength", &setup_settings.steering_strength),
    slider_key("max_steering_force", &setup_settings.max_steering_force),
    slider_key("direct_steering", &setup_settings.direct_steering),
    slider_key("slow_damping_speed", &setup_settings.slow_damping_speed),
    slider_key("slow_damping_factor", &setup_settings.slow_damping_factor),
    slider_key("land_damping_falloff", &setup_settings.land_damping_falloff),
    slider_key("land_damping_factor", &setup_settings.land_damping_factor),
    slider_key("full_lock_speed", &setup_settings.full_lock_speed),
    slider_key("restricted_lock_speed", &setup_settings.restricted_lock_speed),
    slider_key("restricted_lock", &setup_settings.restricted_lock),
    choice_key("arcade", &setup_settings.arcade),
    choice_key("front_brake", &setup_settings.front_brake),
    choice_key("rear_brake", &setup_settings.rear_brake),
    choice_key("stop_wheelies", &setup_settings.stop_wheelies),
    choice_key("auto_shift", &setup_settings.auto_shift),
    choice_key("auto_dab", &setup_settings.auto_dab),
    choice_key("sticky_dab", &setup_settings.sticky_dab),
    choice_key("reverse_steering", &setup_settings.reverse_steering),
    choice_key("lean_indicator", &setup_settings.lean_indicator),
    slider_key("auto_clutch_rpms", &setup_settings.auto_clutch_rpms),
    slider_key("brake_torque", &setup_settings.brake_torque),
    slider_key("rear_brake_torque", &setup_settings.rear_brake_torque),
    slider_key("max_dab_speed", &setup_settings.max_dab_speed),
    slider_key("front_sprocket_adjustment", &setup_settings.front_sprocket_adjustment),
    slider_key("rear_sprocket_adjustment", &setup_settings.rear_sprocket_adjustment),
    slider_key("fork_compression_adjustment", &setup_settings.fork_compression_adjustment),
    slider_key("fork_rebound_adjustment", &setup_settings.fork_rebound_adjustment),
    slider_key("fork_spring_rate_adjustment", &setup_settings.fork_spring_rate_adjustment),
    slider_key("fork_preload_adjustment", &setup_settings.fork_preload_adjustment),
    slider_key("fork_oil_level_adjustment", &setup_settings.fork_oil_level_adjustment),
    slider_key("shock_compression_adjustment", &setup_settings.shock_compression_adjustment),
    slider_key("shock_rebound_adjustment", &setup_settings.shock_rebound_adjustment),
    slider_key("shock_spring_rate_adjustment", &setup_settings.shock_spring_rate_adjustment),
    slider_key("shock_preload_adjustment", &setup_settings.shock_preload_adjustment),
    slider_key("rider_yspring", &setup_settings.rider_yspring),
    slider_key("rider_ydamping", &setup_settings.rider_ydamping),
    slider_key("rider_zspring", &setup_settings.rider_zspring),
    slider_key("rider_zdamping", &setup_settings.rider_zdamping),
    slider_key("rider_mass_distribution", &setup_settings.rider_mass_distribution),
};

// The row number is also the index into kept_main. Some rows cover more than one value: "slot"
// stands for the whole array of gate choices, and the bike block marks settings that have their
// own table, which settings_build and settings_reset therefore process separately.
constexpr SettingKey settings_main_keys[SETTINGS_MAIN_KEYS] = {
    number_key("xres", &runtime_settings.xres),
    number_key("yres", &runtime_settings.yres),
    number_key("draw_fps", &draw_fps),
    number_key("draw_time", &draw_time),
    number_key("draw_ping", &draw_ping),
    number_key("spy", &spy),
    choice_key("track", &race_settings.track, SETTING_TRACK, SETTINGS_DEFAULT_TRACK),
    choice_key("record", &race_settings.record),
    choice_key("skill", &race_settings.skill),
    slider_key("minutes", &race_settings.minutes),
    slider_key("laps", &race_settings.laps),
    marker("slot", SETTING_GATES),
    slider_key("ghost_fade_distance", &race_settings.ghost_fade_distance),
    choice_key("time_trial_abort", &race_settings.time_trial_abort),
    marker(nullptr, SETTING_BIKE_BLOCK),
    choice_key("video_mode", &graphics_settings.video_mode),
    text_key("server_name", &multiplayer_settings.server_name, "localhost"),
    marker("server_name_hist", SETTING_HISTORY),
    slider_key("ground_detail", &detail_settings.ground_detail),
    slider_key("ground_texture_detail", &detail_settings.ground_texture_detail),
    choice_key("ground_texture_dim", &detail_settings.ground_texture_dim),
    choice_key("ground_mipmaps", &detail_settings.ground_mipmaps),
    choice_key("texture_compress", &detail_settings.texture_compress),
    choice_key("render_texture", &detail_settings.render_texture),
    choice_key("use_shader", &detail_settings.use_shader),
    slider_key("roost_density", &detail_settings.roost_density),
    choice_key("lens_flare", &detail_settings.lens_flare),
    choice_key("reflections", &detail_settings.reflections),
    choice_key("hide_rider", &graphics_settings.hide_rider),
    choice_key("rigid_camera", &graphics_settings.rigid_camera),
    slider_key("model_detail", &detail_settings.model_detail),
    slider_key("model_texture_detail", &detail_settings.model_texture_detail),
    slider_key("fov", &graphics_settings.fov),
    slider_key("first_person_height", &graphics_settings.first_person_height),
    slider_key("first_person_angle", &graphics_settings.first_person_angle),
    slider_key("third_person_height", &graphics_settings.third_person_height),
    slider_key("third_person_distance", &graphics_settings.third_person_distance),
    slider_key("volume", &graphics_settings.volume),
    choice_key("playback_mode", &race_settings.playback_mode),
    number_key("billboard_optimize_lookahead", &billboard_optimize_lookahead),
    number_key("message_lines", &message_lines),
    marker(nullptr, SETTING_BINDINGS),
    choice_key("use_fbo", &detail_settings.use_fbo, SETTING_FBO),
};

// Too many rows are already an error against the declared array size; these two checks catch too
// few, for instance when a count is raised without adding its row.
static_assert(rows_filled(settings_bike_keys, SETTINGS_BIKE_KEYS));
static_assert(rows_filled(settings_main_keys, SETTINGS_MAIN_KEYS));

namespace {

// Gates count from 0 here and from 1 in their labels, so index 19 is "Gate 20". The result is an
// index into gate_options and gives a line-up of one human and five robots, with the other 34
// gates empty.
int gate_default(int gate)
{
    if (gate == 19)
        return 1;  // Gate 20: the player
    if (gate == 17 || gate == 18 || gate == 20 || gate == 21 || gate == 22)
        return 2;  // Gates 18, 19, 21, 22, 23: robots
    return 0;
}

// The records' own defaults (slider values, option indices), row by row
// of the key tables, kept for settings_reset.
struct KeptDefault {
    // Used by slider rows; the option index below is used by choice rows. A row that is neither
    // leaves both at 0.
    double value;
    int current;
};
KeptDefault kept_main[SETTINGS_MAIN_KEYS];
KeptDefault kept_bike[SETTINGS_BIKE_KEYS];

// Must run before anything alters the records, since it takes whatever they hold at that moment as
// the default. The track and bike rows get their index recorded too, but restore_defaults goes by
// their text instead.
void keep_defaults(const SettingKey *keys, int count, KeptDefault *kept)
{
    for (int i = 0; i < count; i++) {
        if (keys[i].slider)
            kept[i].value = keys[i].slider->value;
        if (keys[i].choice)
            kept[i].current = keys[i].choice->current;
    }
}

// Every row's setting back to its default: the kept value or option, the
// row's text, or the fixed line-up. The plain ints are settings_reset's.
void restore_defaults(const SettingKey *keys, int count, const KeptDefault *kept)
{
    for (int i = 0; i < count; i++) {
        const SettingKey &k = keys[i];
        switch (k.kind) {
        case SETTING_SLIDER:
        // Only the slider itself is set, without calling cfg_apply_stability. The advanced
        // settings have rows of their own and return to their own kept values, which match
        // stability 100.
        case SETTING_STABILITY:
            k.slider->value = kept[i].value;
            break;
        case SETTING_CHOICE:
        case SETTING_FBO:
            k.choice->current = kept[i].current;
            break;
        case SETTING_TEXT:
            ui_text_field_set(k.field, k.text);
            break;
        // Looked up by name among the current options; if the name is not found, the first bike of
        // the catalogue is taken so that the index stays valid.
        case SETTING_BIKE:
            if (!ui_choice_select(k.choice, k.text))
                k.choice->current = 0;
            break;
        // The track list may still be empty at this point, as race_settings starts with null
        // options and a count of 0. The default is therefore carried by the folder name, which
        // points at the key table's literal and stays valid for the whole run.
        case SETTING_TRACK:
            k.choice->current = 0;
            race_settings.track_folder = k.text;
            break;
        // The gates' defaults come from gate_default, not from the kept array, since one row
        // stands for all the gates.
        case SETTING_GATES:
            for (int g = 0; g < SETTINGS_GATES; g++)
                race_settings.gate_choices[g].current = gate_default(g);
            break;
        case SETTING_HISTORY:
            memset(server_name_history, 0, sizeof server_name_history);
            break;
        // Nothing to restore through the kept values: settings_reset sets the ints and walks the
        // bike table itself. Listing the kinds instead of using a default label lets a compiler
        // warn about one that is added later.
        case SETTING_INT:
        case SETTING_BIKE_BLOCK:
        case SETTING_BINDINGS:
            break;
        }
    }
}

// The parts of the records that are not constants: the gate choices, the
// bike names from the catalogue, and the defaults of the key tables.
bool settings_build(void)
{
    // The whole choice is assigned, label and options included, because the static initialiser
    // leaves the gate array empty.
    for (int i = 0; i < SETTINGS_GATES; i++)
        race_settings.gate_choices[i] = choice(gate_labels[i], gate_options, 5, gate_default(i));
    // An empty catalogue slot gets an empty name instead of being skipped, so option indices stay
    // equal to catalogue indices and no option pointer is null.
    for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++)
        bike_names[i] = text(bike_catalogue[i] ? bike_catalogue[i]->name : "");
    // The order matters twice. The defaults must be kept before they are restored, or the zeros of
    // the kept arrays would overwrite the sliders; and the bike names must be filled in before the
    // restore, which looks up the default bike by name.
    keep_defaults(settings_main_keys, SETTINGS_MAIN_KEYS, kept_main);
    keep_defaults(settings_bike_keys, SETTINGS_BIKE_KEYS, kept_bike);
    restore_defaults(settings_main_keys, SETTINGS_MAIN_KEYS, kept_main);
    restore_defaults(settings_bike_keys, SETTINGS_BIKE_KEYS, kept_bike);
    // The result exists so that the call can serve as the initialiser of settings_built.
    return true;
}

// Runs settings_build during the program's static initialisation. It must stay below the records,
// key tables and kept arrays it uses. What it reads from other source files, such as the bike
// catalogue, must not depend on a run-time initialiser there, as the order between files is not
// fixed.
[[maybe_unused]] const bool settings_built = settings_build();

// The selected index forced into 0 to count - 1, leaving the record as it is. With a count of 6,
// an index of 7 gives 5 and -1 gives 0. The count must be at least 1, or the result would be -1.
int option(const WidgetChoice *c, int count)
{
    return c->current < 0 ? 0 : c->current >= count ? count - 1 : c->current;
}

// The twelve detail settings, preset by preset (choices by option index).
struct GraphicsPreset {
    // The fields are in the order of the columns of graphics_presets, which is filled by position,
    // and this differs from the order in DetailSettings. Moving a field without its column would
    // swap values silently where the types allow it. use_fbo is not part of a preset.
    double ground_detail;
    int ground_texture_dim;
    int ground_mipmaps;
    double ground_texture_detail;
    int texture_compress;
    int render_texture;
    double model_detail;
    int use_shader;
    double model_texture_detail;
    int lens_flare;
    int reflections;
    double roost_density;
};

// Read by field position: the "normal" row is ground detail 70, texture resolution index 2
// (128x128), mipmaps on, 9 texture levels, compression Yes, rendering method 4 (Shaders/Direct),
// then the model, effect and roost settings. No two rows may be equal, or
// settings_match_graphics_preset could not tell them apart.
constexpr GraphicsPreset graphics_presets[GRAPHICS_PRESET_COUNT] = {
    {70, 1, 1, 9, 0, 0, 50, 1, 9, 1, 1, 1000},   // compatibility
    {50, 1, 1, 7, 1, 2, 25, 0, 7, 0, 0, 0},      // high FPS
    {70, 2, 1, 9, 1, 4, 50, 1, 9, 1, 1, 1000},   // normal
    {90, 3, 1, 10, 0, 4, 75, 1, 10, 1, 1, 1000}, // high detail
};

// The stability presets: one row per advanced setting, columns for
// "Stability" 0, 20, 40, 60, 80 and 100.
struct StabilityRow {
    // Points straight into setup_settings, so applying a row writes the slider the user sees.
    WidgetSlider *setting;
    float column[6];
};

// Every row must be filled in: cfg_apply_stability writes through each setting pointer without a
// null test. The last column repeats the defaults in setup_settings.
const StabilityRow stability_rows[15] = {
    {&setup_settings.leveling, {20, 20, 20, 20, 20, 20}},
    {&setup_settings.roll_damping, {40, 50, 60, 70, 75, 80}},
    {&setup_settings.roll_limit_angle, {90, 45, 45, 40, 35, 35}},
    {&setup_settings.roll_limit_factor, {0, 5, 10, 32, 32, 32}},
    {&setup_settings.steering_damping, {45, 45, 45, 45, 45, 45}},
    {&setup_settings.steering_strength, {75, 75, 75, 75, 75, 75}},
    {&setup_settings.direct_steering, {1, 1, 1, 1, 1, 0}},
    {&setup_settings.max_steering_force, {400, 400, 400, 400, 400, 400}},
    {&setup_settings.slow_damping_speed, {40, 40, 40, 40, 40, 40}},
    {&setup_settings.slow_damping_factor, {1, 1, 1.5f, 2, 2, 2}},
    {&setup_settings.land_damping_falloff, {0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}},
    {&setup_settings.land_damping_factor, {1, 1.5f, 2, 2, 2, 2}},
    {&setup_settings.full_lock_speed, {10, 10, 10, 10, 10, 10}},
    {&setup_settings.restricted_lock_speed, {50, 50, 50, 50, 50, 50}},
    {&setup_settings.restricted_lock, {45, 15, 10, 5, 5, 5}},
};

// The slider's value kept inside its own range (NaN gives the minimum),
// in single precision.
float slider_value(const WidgetSlider *s)
{
    // The record keeps its original value; only the returned copy is limited. The derived settings
    // can thus count on the slider's range even when the stored number lies outside it.
    return clampf((float)s->value, (float)s->min, (float)s->max);
}

}  // namespace

// Resets the records but does not touch the values derived from them: settings_derive_runtime has
// to run afterwards for the reset to reach runtime_settings. The xres and yres rows are ints
// without a default here, so they keep their values.
void settings_reset(void)
{
    restore_defaults(settings_main_keys, SETTINGS_MAIN_KEYS, kept_main);
    restore_defaults(settings_bike_keys, SETTINGS_BIKE_KEYS, kept_bike);
    // The ints are set by hand, including draw_render_stats, print_orientation and rotate_lineup,
    // which have no row in the key tables. A new int setting needs its line here as well.
    draw_fps = 0;
    draw_time = 0;
    draw_ping = 1;
    draw_render_stats = 0;
    spy = 0;
    billboard_optimize_lookahead = 8;
    message_lines = 5;
    print_orientation = 0;
    rotate_lineup = 0;
}

void settings_apply_graphics_preset(int preset)
{
    // An unknown number changes nothing. That includes the -1 with which
    // settings_match_graphics_preset reports that no preset fits.
    if (preset < 0 || preset >= GRAPHICS_PRESET_COUNT)
        return;
    DetailSettings &d = detail_settings;
    const GraphicsPreset &p = graphics_presets[preset];
    // Only the screen records are written; settings_derive_runtime carries them on. Each field set
    // here must also be compared in settings_match_graphics_preset, or a changed setting would
    // still be reported as the preset.
    d.ground_detail.value = p.ground_detail;
    d.ground_texture_dim.current = p.ground_texture_dim;
    d.ground_mipmaps.current = p.ground_mipmaps;
    d.ground_texture_detail.value = p.ground_texture_detail;
    d.texture_compress.current = p.texture_compress;
    d.render_texture.current = p.render_texture;
    d.model_detail.value = p.model_detail;
    d.use_shader.current = p.use_shader;
    d.model_texture_detail.value = p.model_texture_detail;
    d.lens_flare.current = p.lens_flare;
    d.reflections.current = p.reflections;
    d.roost_density.value = p.roost_density;
}

// The index of the preset that the detail settings currently equal, or -1. One differing value is
// enough for -1: "normal" with a roost density of 990 instead of 1000 no longer counts.
int settings_match_graphics_preset(void)
{
    const DetailSettings &d = detail_settings;
    int match = -1;
    for (int i = 0; i < GRAPHICS_PRESET_COUNT; i++) {
        const GraphicsPreset &p = graphics_presets[i];
        // Exact comparison of doubles works here because the presets are whole numbers that are
        // copied unchanged into the records, with no arithmetic in between.
        if (d.ground_detail.value == p.ground_detail &&
            d.ground_texture_dim.current == p.ground_texture_dim &&
            d.ground_mipmaps.current == p.ground_mipmaps &&
            d.ground_texture_detail.value == p.ground_texture_detail &&
            d.texture_compress.current == p.texture_compress &&
            d.render_texture.current == p.render_texture &&
            d.model_detail.value == p.model_detail && d.use_shader.current == p.use_shader &&
            d.model_texture_detail.value == p.model_texture_detail &&
            d.lens_flare.current == p.lens_flare && d.reflections.current == p.reflections &&
            d.roost_density.value == p.roost_density)
            match = i;
    }
    return match;
}

// Sets the fifteen advanced settings by linear interpolation between the two nearest columns of
// stability_rows and returns the index of the left one, 0 to 4. The stability slider itself is not
// written.
int cfg_apply_stability(int stability)
{
    // The columns are 20 apart, so this is the position among them. Stability 50 gives x = 2.5,
    // column 2 and f = 0.5: roll damping lands halfway between 60 and 70, at 65, and the roll
    // limit factor between 10 and 32, at 21.
    float x = clampf((float)stability * 0.05f, 0.0f, 5.0f);
    int c = (int)std::floor(x);
    // Stability 100 gives x = 5, and column c + 1 would lie past the end of the row. Staying at 4
    // makes f = 1, which yields the last column.
    if (c > 4)
        c = 4;
    float f = x - (float)c;
    for (const StabilityRow &row : stability_rows) {
        float a = row.column[c];
        float b = row.column[c + 1];
        // The result is not rounded to the slider's step. Direct steering shows the effect of a
        // late change in a row: it stays at 1 up to stability 80, is 0.5 at 90 and 0 at 100.
        row.setting->value = a + (b - a) * f;
    }
    return c;
}

// Rebuilds the video mode list from the display modes the window layer reports, behind the two
// fixed entries. It counts first and fills second, so both loops must select exactly the same
// modes.
void menu_build_video_modes(void)
{
    const QwilDisplayMode *modes = qwil_display_modes();
    int listed = 0;
    // The list ends with an entry whose width, height and bits are all 0. A null or empty list
    // leaves the count at 0, and only the two fixed entries remain. Modes with a colour depth
    // other than the first one's are left out; equal sizes are not merged.
    if (modes && (modes[0].width || modes[0].height || modes[0].bits))
        for (int i = 0; modes[i].width || modes[i].height || modes[i].bits; i++)
            if (modes[i].bits == modes[0].bits)
                listed++;
    int count = 2 + listed;
    // Sizes, pointers and texts share one allocation, in this order so that the pointers stay
    // aligned. With three modes listed and 8-byte pointers the count is 5 and the parts take 40,
    // 40 and 72 bytes.
    size_t sizes_bytes = sizeof(int[2]) * (size_t)count;
    size_t options_bytes = sizeof(char *) * (size_t)count;
    // 24 bytes hold the longest possible label: two 32-bit ints of up to 11 characters each, the x
    // and the terminating zero.
    size_t text_bytes = 24 * (size_t)listed;
    char *block = (char *)util_xmalloc(sizes_bytes + options_bytes + text_bytes);
    int (*sizes)[2] = (int (*)[2])block;
    char **options = (char **)(block + sizes_bytes);
    char *texts = block + sizes_bytes + options_bytes;
    // Taken from the static array, not from the current options, which may lie in the block that
    // is freed below.
    options[0] = video_default_options[0];
    options[1] = video_default_options[1];
    sizes[0][0] = sizes[0][1] = sizes[1][0] = sizes[1][1] = 0;
    int k = 2;
    // Testing the number of listed modes first keeps the loop from touching a null list. k counts
    // the accepted modes only, so skipped ones leave no gaps in the arrays.
    for (int i = 0; listed && (modes[i].width || modes[i].height || modes[i].bits); i++) {
        if (modes[i].bits != modes[0].bits)
            continue;
        // The texts have no slots for the two fixed entries, hence the offset of 2.
        char *t = texts + 24 * (size_t)(k - 2);
        snprintf(t, 24, "%dx%d", modes[i].width, modes[i].height);
        options[k] = t;
        sizes[k][0] = modes[i].width;
        sizes[k][1] = modes[i].height;
        k++;
    }
    // The old list is released once the new one is complete, and the pointers into it are replaced
    // right after. Code that holds on to an option text or a size row across this call would be
    // left with freed memory. On the first call the pointer is null and nothing is freed.
    free(video_built);
    video_built = block;
    video_mode_sizes = sizes;
    graphics_settings.video_mode.options = options;
    graphics_settings.video_mode.count = count;
    // The selection is kept by position, not by size; a position beyond the new list falls back to
    // "Default Fullscreen".
    if (graphics_settings.video_mode.current < 0 || graphics_settings.video_mode.current >= count)
        graphics_settings.video_mode.current = 0;
}

// Translates the detail records into the values the engine runs with. Call it again after any
// change to the records, whether by preset, reset or hand. It reads rs.shaders_on but does not set
// it; that is left to settings_derive_gl.
void settings_derive_runtime(void)
{
    const DetailSettings &d = detail_settings;
    RuntimeSettings &rs = runtime_settings;
    rs.roost_frequency = (int)slider_value(&d.roost_density);
    // The slider counts detail, the run-time value counts the other way: slider 10 gives 0, the
    // default of 9 gives 1 and 0 gives 10. The ground textures below work alike.
    rs.texture_detail = (int)clampf(10.0f - slider_value(&d.model_texture_detail), 0, 10);
    rs.ground_texture_skip = (int)clampf(10.0f - slider_value(&d.ground_texture_detail), 0, 10);
    // The limited index keeps the shift between 0 and 5, so the size lies between 32 and 1024.
    rs.ground_texture_size = 32 << option(&d.ground_texture_dim, DIM_OPTIONS);
    rs.ground_mipmaps = option(&d.ground_mipmaps, 2) != 0;
    int render = option(&d.render_texture, 5);
    // Shaders are used on the terrain only if one of the two shader methods is chosen and shaders
    // are on at all.
    rs.terrain_shaders =
        (render == RENDER_SHADERS_COPY || render == RENDER_SHADERS_DIRECT) ? rs.shaders_on : 0;
    rs.texture_compress = option(&d.texture_compress, 3);
    rs.reflections = option(&d.reflections, 2);
    // Ground detail 0 would make the error threshold infinite (nothing but
    // the coarsest level): the slider counts as at least 1.
    rs.terrain_detail = 0.125f / clampf(slider_value(&d.ground_detail), 1.0f, 100.0f);
    float model_detail = slider_value(&d.model_detail);
    // Falls linearly from 50 at a model detail of 10 or less to 0 at 30 or more; detail 20 gives
    // 25.
    rs.lod_bias = 50.0f - 50.0f * clampf((model_detail - 10.0f) * 0.05f, 0.0f, 1.0f);
    // Detail 100 gives 0, 75 gives 0.5 and 50 gives 1. Above 1 the value is cubed, so low detail
    // settings act much more strongly: 25 gives 1.5 cubed = 3.375 and 0 gives 8. Both branches
    // meet at 1, so there is no jump at 50.
    float s = clampf(100.0f - model_detail, 0.0f, 100.0f) * 0.02f;
    rs.lod_scale = s > 1.0f ? s * s * s : s;

    // Indexed by the rendering method option. The two shader methods share 2 and 3 with the
    // hardware ones; the difference is carried by rs.terrain_shaders. With shaders off,
    // "Shaders/Direct" therefore derives the same values as "Hardware/Direct".
    static const int render_methods[5] = {1, 2, 3, 2, 3};
    track_run.track_render_method = render_methods[render];
    track_run.track_model_detail = model_detail;
}

// Settles the settings that depend on what the GL side can do. init_shaders returns nonzero on
// success and may be null, in which case shaders stay on if they are wanted and available.
void settings_derive_gl(int shaders_available, int (*init_shaders)(void))
{
    const DetailSettings &d = detail_settings;
    RuntimeSettings &rs = runtime_settings;
    rs.ground_mipmaps = option(&d.ground_mipmaps, 2) != 0;
    rs.shaders_on = option(&d.use_shader, 2) == 1 && shaders_available;
    // The initialisation runs only when shaders are both wanted and available. If it fails,
    // shaders are switched off for the run while the user's choice in the record stays as it was.
    if (rs.shaders_on && init_shaders)
        rs.shaders_on = init_shaders() ? 1 : 0;
    // Derived again here because settings_derive_runtime may have used an earlier value of
    // shaders_on. It has to come after the initialisation above, which can still turn shaders off.
    int render = option(&d.render_texture, 5);
    rs.terrain_shaders =
        (render == RENDER_SHADERS_COPY || render == RENDER_SHADERS_DIRECT) ? rs.shaders_on : 0;
}

// Copies the setup screen into the bike's settings field by field, so a new setting needs a line
// here to reach the bike. The stability slider is not passed on: it acts solely through the
// advanced settings that cfg_apply_stability writes.
void settings_store_bike(BikeSettings *out)
{
    const SetupSettings &b = setup_settings;
    // Slider values are passed as they stand in the record, without the range limit that
    // slider_value applies for the derived settings.
    out->leveling = b.leveling.value;
    out->roll_damping = b.roll_damping.value;
    out->roll_limit_angle = b.roll_limit_angle.value;
    out->roll_limit_factor = b.roll_limit_factor.value;
    out->steering_damping = b.steering_damping.value;
    out->steering_strength = b.steering_strength.value;
    out->max_steering_force = b.max_steering_force.value;
    // The choices go through option, so each index handed over is one the choice really has. The
    // counts given here must match those in setup_settings.
    out->arcade = option(&b.arcade, 2);
    out->front_brake = option(&b.front_brake, 2);
    out->rear_brake = option(&b.rear_brake, 2);
    out->stop_wheelies = option(&b.stop_wheelies, 3);
    out->auto_shift = option(&b.auto_shift, 2);
    out->auto_dab = option(&b.auto_dab, 2);
    out->sticky_dab = option(&b.sticky_dab, 2);
    out->reverse_steering = option(&b.reverse_steering, 2);
    out->direct_steering = b.direct_steering.value;
    out->slow_damping_speed = b.slow_damping_speed.value;
    out->slow_damping_factor = b.slow_damping_factor.value;
    out->land_damping_falloff = b.land_damping_falloff.value;
    out->land_damping_factor = b.land_damping_factor.value;
    out->full_lock_speed = b.full_lock_speed.value;
    out->restricted_lock_speed = b.restricted_lock_speed.value;
    out->restricted_lock = b.restricted_lock.value;
    out->auto_clutch_rpms = b.auto_clutch_rpms.value;
    out->brake_torque = b.brake_torque.value;
    out->rear_brake_torque = b.rear_brake_torque.value;
    out->max_dab_speed = b.max_dab_speed.value;
    out->front_sprocket_adjustment = b.front_sprocket_adjustment.value;
    out->rear_sprocket_adjustment = b.rear_sprocket_adjustment.value;
    out->fork_compression_adjustment = b.fork_compression_adjustment.value;
    out->fork_rebound_adjustment = b.fork_rebound_adjustment.value;
    out->fork_spring_rate_adjustment = b.fork_spring_rate_adjustment.value;
    out->fork_preload_adjustment = b.fork_preload_adjustment.value;
    out->fork_oil_level_adjustment = b.fork_oil_level_adjustment.value;
    out->shock_compression_adjustment = b.shock_compression_adjustment.value;
    out->shock_rebound_adjustment = b.shock_rebound_adjustment.value;
    out->shock_spring_rate_adjustment = b.shock_spring_rate_adjustment.value;
    out->shock_preload_adjustment = b.shock_preload_adjustment.value;
    out->rider_yspring = b.rider_yspring.value;
    out->rider_ydamping = b.rider_ydamping.value;
    out->rider_zspring = b.rider_zspring.value;
    out->rider_zdamping = b.rider_zdamping.value;
    out->rider_mass_distribution = b.rider_mass_distribution.value;
}

void settings_rider_strings(RaceRiderStrings *out)
{
    *out = RaceRiderStrings{};
    // The number is taken as the text the user typed, not converted to an int.
    out->number = setup_settings.number.text;
    // An index outside the list leaves the bike at its empty initial value, instead of being moved
    // to the nearest entry as option would do.
    if (setup_settings.bike.options && setup_settings.bike.current >= 0 &&
        setup_settings.bike.current < setup_settings.bike.count)
        out->bike = setup_settings.bike.options[setup_settings.bike.current];
    out->gear = skins_current_path(SKIN_GEAR);
    out->helmet = skins_current_path(SKIN_HELMET);
    out->bike_graphics = skins_current_path(SKIN_BIKE);
    out->wheel_graphics = skins_current_path(SKIN_WHEELS);
}
