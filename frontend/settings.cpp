// The user's settings in their widget records, the graphics and stability
// presets, and the run-time settings derived from them.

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

constexpr WidgetChoice choice(const char *label, char **options, int count, int current)
{
    return WidgetChoice{label, options, count, current, {-1, -1, -1, -1}};
}

constexpr WidgetSlider slider(const char *label, double value, double step, double min, double max)
{
    return WidgetSlider{label, value, step, min, max, {-1, -1, -1, -1}, 0, 0};
}

char *no_yes[] = {text("No"), text("Yes")};
char *skill_options[] = {text("Novice"), text("Amateur"), text("Expert")};
char *gate_options[] = {text("Empty"), text("Human"), text("Robot"), text("Robot (2 stroke)"),
                        text("Robot (4 stroke)")};
char *playback_options[] = {text("Playback Only"), text("Race Against")};
char *dim_options[] = {text("32x32"),   text("64x64"),   text("128x128"),
                       text("256x256"), text("512x512"), text("1024x1024")};
char *compress_options[] = {text("No"), text("Yes"), text("Always")};
char *render_options[] = {text("Software"), text("Hardware/Copy"), text("Hardware/Direct"),
                          text("Shaders/Copy"), text("Shaders/Direct")};
char *brake_options[] = {text("Normal"), text("Antilock")};
char *wheelie_options[] = {text("No"), text("Yes"), text("Front Only")};
char *skin_default[] = {text("default")};
char *video_default_options[] = {text("Default Fullscreen"), text("Windowed")};
int video_default_sizes[2][2] = {{0, 0}, {0, 0}};
void *video_built;  // the allocation of menu_build_video_modes, null = none

const char *const gate_labels[SETTINGS_GATES] = {
    "Gate 1", "Gate 2", "Gate 3", "Gate 4", "Gate 5", "Gate 6", "Gate 7", "Gate 8",
    "Gate 9", "Gate 10", "Gate 11", "Gate 12", "Gate 13", "Gate 14", "Gate 15", "Gate 16",
    "Gate 17", "Gate 18", "Gate 19", "Gate 20", "Gate 21", "Gate 22", "Gate 23", "Gate 24",
    "Gate 25", "Gate 26", "Gate 27", "Gate 28", "Gate 29", "Gate 30", "Gate 31", "Gate 32",
    "Gate 33", "Gate 34", "Gate 35", "Gate 36", "Gate 37", "Gate 38", "Gate 39", "Gate 40",
};
char *bike_names[BIKE_CATALOGUE_COUNT];

char server_name_text[SERVER_NAME_CHARS + 1];
char rider_name_text[RIDER_NAME_CHARS + 1];
char rider_number_text[RIDER_NUMBER_CHARS + 1];

const char *const default_server_name = "localhost";
const char *const default_rider_name = "Ned Dustwell";
const char *const default_rider_number = "999";
const char *const default_bike = "450sxf(2013)";

enum { RENDER_SHADERS_COPY = 3, RENDER_SHADERS_DIRECT = 4, DIM_OPTIONS = 6 };

} // namespace

RaceSettings race_settings = {
    .track = choice("Track", nullptr, 0, 0),
    .track_folder = "rabbithill",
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
int (*video_mode_sizes)[2] = video_default_sizes;
int video_mode_in_use;

MultiplayerSettings multiplayer_settings = {
    .server_name = {"Server", SERVER_NAME_CHARS, server_name_text, 0, 1, {-1, -1, -1, -1}},
};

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

SetupSettings setup_settings = {
    .bike = choice("Bike", bike_names, BIKE_CATALOGUE_COUNT, 0),
    .name = {"Name", RIDER_NAME_CHARS, rider_name_text, 0, 1, {-1, -1, -1, -1}},
    .number = {"Number", RIDER_NUMBER_CHARS, rider_number_text, 0, 1, {-1, -1, -1, -1}},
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

int draw_fps = 0, draw_time = 0, draw_ping = 1;
int draw_render_stats = 0;
int spy = 0;
int billboard_optimize_lookahead = 8;
int print_orientation = 0;
int rotate_lineup = 0;

namespace {

WidgetSlider *const all_sliders[] = {
    &race_settings.minutes, &race_settings.laps, &race_settings.ghost_fade_distance,
    &detail_settings.ground_detail, &detail_settings.ground_texture_detail,
    &detail_settings.roost_density, &detail_settings.model_detail,
    &detail_settings.model_texture_detail, &graphics_settings.fov,
    &graphics_settings.first_person_height, &graphics_settings.first_person_angle,
    &graphics_settings.third_person_height, &graphics_settings.third_person_distance,
    &graphics_settings.volume, &setup_settings.stability, &setup_settings.leveling,
    &setup_settings.roll_damping, &setup_settings.roll_limit_angle,
    &setup_settings.roll_limit_factor, &setup_settings.steering_damping,
    &setup_settings.steering_strength, &setup_settings.max_steering_force,
    &setup_settings.direct_steering, &setup_settings.slow_damping_speed,
    &setup_settings.slow_damping_factor, &setup_settings.land_damping_falloff,
    &setup_settings.land_damping_factor, &setup_settings.full_lock_speed,
    &setup_settings.restricted_lock_speed, &setup_settings.restricted_lock,
    &setup_settings.auto_clutch_rpms, &setup_settings.brake_torque,
    &setup_settings.rear_brake_torque, &setup_settings.max_dab_speed,
    &setup_settings.front_sprocket_adjustment, &setup_settings.rear_sprocket_adjustment,
    &setup_settings.fork_compression_adjustment, &setup_settings.fork_rebound_adjustment,
    &setup_settings.fork_spring_rate_adjustment, &setup_settings.fork_preload_adjustment,
    &setup_settings.fork_oil_level_adjustment, &setup_settings.shock_compression_adjustment,
    &setup_settings.shock_rebound_adjustment, &setup_settings.shock_spring_rate_adjustment,
    &setup_settings.shock_preload_adjustment, &setup_settings.rider_yspring,
    &setup_settings.rider_ydamping, &setup_settings.rider_zspring, &setup_settings.rider_zdamping,
    &setup_settings.rider_mass_distribution,
};
constexpr int SLIDER_COUNT = (int)(sizeof all_sliders / sizeof all_sliders[0]);

// Choices whose default is fixed here (the option lists built at run time
// keep theirs: "Track", "Video Mode", the skins).
WidgetChoice *const fixed_choices[] = {
    &race_settings.record, &race_settings.skill, &race_settings.time_trial_abort,
    &race_settings.playback_mode, &detail_settings.ground_texture_dim,
    &detail_settings.ground_mipmaps, &detail_settings.texture_compress,
    &detail_settings.render_texture, &detail_settings.use_shader, &detail_settings.lens_flare,
    &detail_settings.reflections, &detail_settings.use_fbo, &graphics_settings.hide_rider,
    &graphics_settings.rigid_camera, &setup_settings.arcade, &setup_settings.front_brake,
    &setup_settings.rear_brake, &setup_settings.stop_wheelies, &setup_settings.auto_shift,
    &setup_settings.auto_dab, &setup_settings.sticky_dab, &setup_settings.reverse_steering,
    &setup_settings.lean_indicator,
};
constexpr int CHOICE_COUNT = (int)(sizeof fixed_choices / sizeof fixed_choices[0]);

double slider_defaults[SLIDER_COUNT];
int choice_defaults[CHOICE_COUNT];

int gate_default(int gate)
{
    if (gate == 19)
        return 1;  // Gate 20: the player
    if (gate == 17 || gate == 18 || gate == 20 || gate == 21 || gate == 22)
        return 2;  // Gates 18, 19, 21, 22, 23: robots
    return 0;
}

int bike_default_index(void)
{
    for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++)
        if (bike_names[i] && strcmp(bike_names[i], default_bike) == 0)
            return i;
    return 0;
}

// The parts of the records that are not constants: the gate labels, the
// bike names from the catalogue, the texts, and the defaults kept for
// settings_reset.
bool settings_build(void)
{
    for (int i = 0; i < SETTINGS_GATES; i++) {
        race_settings.gate_choices[i] = choice(gate_labels[i], gate_options, 5, gate_default(i));
    }
    for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++)
        bike_names[i] = text(bike_catalogue[i] ? bike_catalogue[i]->name : "");
    setup_settings.bike.current = bike_default_index();
    ui_text_field_set(&multiplayer_settings.server_name, default_server_name);
    ui_text_field_set(&setup_settings.name, default_rider_name);
    ui_text_field_set(&setup_settings.number, default_rider_number);
    for (int i = 0; i < SLIDER_COUNT; i++)
        slider_defaults[i] = all_sliders[i]->value;
    for (int i = 0; i < CHOICE_COUNT; i++)
        choice_defaults[i] = fixed_choices[i]->current;
    return true;
}

[[maybe_unused]] const bool settings_built = settings_build();

int option(const WidgetChoice *c, int count)
{
    return c->current < 0 ? 0 : c->current >= count ? count - 1 : c->current;
}

// The twelve detail settings, preset by preset (choices by option index).
struct GraphicsPreset {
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

constexpr GraphicsPreset graphics_presets[GRAPHICS_PRESET_COUNT] = {
    {70, 1, 1, 9, 0, 0, 50, 1, 9, 1, 1, 1000},   // compatibility
    {50, 1, 1, 7, 1, 2, 25, 0, 7, 0, 0, 0},      // high FPS
    {70, 2, 1, 9, 1, 4, 50, 1, 9, 1, 1, 1000},   // normal
    {90, 3, 1, 10, 0, 4, 75, 1, 10, 1, 1, 1000}, // high detail
};

// The stability presets: one row per advanced setting, columns for
// "Stability" 0, 20, 40, 60, 80 and 100.
struct StabilityRow {
    WidgetSlider *setting;
    float column[6];
};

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
    return clampf((float)s->value, (float)s->min, (float)s->max);
}

} // namespace

void settings_reset(void)
{
    for (int i = 0; i < SLIDER_COUNT; i++)
        all_sliders[i]->value = slider_defaults[i];
    for (int i = 0; i < CHOICE_COUNT; i++)
        fixed_choices[i]->current = choice_defaults[i];
    for (int i = 0; i < SETTINGS_GATES; i++)
        race_settings.gate_choices[i].current = gate_default(i);
    setup_settings.bike.current = bike_default_index();
    setup_settings.rider_texture.current = 0;
    setup_settings.head_texture.current = 0;
    setup_settings.bike_texture.current = 0;
    setup_settings.wheel_texture.current = 0;
    graphics_settings.video_mode.current = 0;
    race_settings.track.current = 0;
    race_settings.track_folder = "rabbithill";
    ui_text_field_set(&multiplayer_settings.server_name, default_server_name);
    ui_text_field_set(&setup_settings.name, default_rider_name);
    ui_text_field_set(&setup_settings.number, default_rider_number);
    memset(server_name_history, 0, sizeof server_name_history);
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
    if (preset < 0 || preset >= GRAPHICS_PRESET_COUNT)
        return;
    DetailSettings &d = detail_settings;
    const GraphicsPreset &p = graphics_presets[preset];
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

int settings_match_graphics_preset(void)
{
    const DetailSettings &d = detail_settings;
    int match = -1;
    for (int i = 0; i < GRAPHICS_PRESET_COUNT; i++) {
        const GraphicsPreset &p = graphics_presets[i];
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

int cfg_apply_stability(int stability)
{
    float x = clampf((float)stability * 0.05f, 0.0f, 5.0f);
    int c = (int)std::floor(x);
    if (c > 4)
        c = 4;
    float f = x - (float)c;
    for (const StabilityRow &row : stability_rows) {
        float a = row.column[c];
        float b = row.column[c + 1];
        row.setting->value = a + (b - a) * f;
    }
    return c;
}

void menu_build_video_modes(void)
{
    const QwilDisplayMode *modes = qwil_display_modes();
    int listed = 0;
    if (modes && (modes[0].width || modes[0].height || modes[0].bits))
        for (int i = 0; modes[i].width || modes[i].height || modes[i].bits; i++)
            if (modes[i].bits == modes[0].bits)
                listed++;
    int count = 2 + listed;
    size_t sizes_bytes = sizeof(int[2]) * (size_t)count;
    size_t options_bytes = sizeof(char *) * (size_t)count;
    size_t text_bytes = 24 * (size_t)listed;
    char *block = (char *)util_xmalloc(sizes_bytes + options_bytes + text_bytes);
    int (*sizes)[2] = (int (*)[2])block;
    char **options = (char **)(block + sizes_bytes);
    char *texts = block + sizes_bytes + options_bytes;
    options[0] = video_default_options[0];
    options[1] = video_default_options[1];
    sizes[0][0] = sizes[0][1] = sizes[1][0] = sizes[1][1] = 0;
    int k = 2;
    for (int i = 0; listed && (modes[i].width || modes[i].height || modes[i].bits); i++) {
        if (modes[i].bits != modes[0].bits)
            continue;
        char *t = texts + 24 * (size_t)(k - 2);
        snprintf(t, 24, "%dx%d", modes[i].width, modes[i].height);
        options[k] = t;
        sizes[k][0] = modes[i].width;
        sizes[k][1] = modes[i].height;
        k++;
    }
    free(video_built);
    video_built = block;
    video_mode_sizes = sizes;
    graphics_settings.video_mode.options = options;
    graphics_settings.video_mode.count = count;
    if (graphics_settings.video_mode.current < 0 || graphics_settings.video_mode.current >= count)
        graphics_settings.video_mode.current = 0;
}

void settings_derive_runtime(void)
{
    const DetailSettings &d = detail_settings;
    RuntimeSettings &rs = runtime_settings;
    rs.roost_frequency = (int)slider_value(&d.roost_density);
    rs.texture_detail = (int)clampf(10.0f - slider_value(&d.model_texture_detail), 0, 10);
    rs.ground_texture_skip = (int)clampf(10.0f - slider_value(&d.ground_texture_detail), 0, 10);
    rs.ground_texture_size = 32 << option(&d.ground_texture_dim, DIM_OPTIONS);
    rs.ground_mipmaps = option(&d.ground_mipmaps, 2) != 0;
    int render = option(&d.render_texture, 5);
    rs.terrain_shaders =
        (render == RENDER_SHADERS_COPY || render == RENDER_SHADERS_DIRECT) ? rs.shaders_on : 0;
    rs.texture_compress = option(&d.texture_compress, 3);
    rs.reflections = option(&d.reflections, 2);
    // Ground detail 0 would make the error threshold infinite (nothing but
    // the coarsest level): the slider counts as at least 1.
    rs.terrain_detail = 0.125f / clampf(slider_value(&d.ground_detail), 1.0f, 100.0f);
    float model_detail = slider_value(&d.model_detail);
    rs.lod_bias = 50.0f - 50.0f * clampf((model_detail - 10.0f) * 0.05f, 0.0f, 1.0f);
    float s = clampf(100.0f - model_detail, 0.0f, 100.0f) * 0.02f;
    rs.lod_scale = s > 1.0f ? s * s * s : s;

    static const int render_methods[5] = {1, 2, 3, 2, 3};
    track_run.track_render_method = render_methods[render];
    track_run.track_model_detail = model_detail;
}

void settings_derive_gl(int shaders_available, int (*init_shaders)(void))
{
    const DetailSettings &d = detail_settings;
    RuntimeSettings &rs = runtime_settings;
    rs.ground_mipmaps = option(&d.ground_mipmaps, 2) != 0;
    rs.shaders_on = option(&d.use_shader, 2) == 1 && shaders_available;
    if (rs.shaders_on && init_shaders)
        rs.shaders_on = init_shaders() ? 1 : 0;
    int render = option(&d.render_texture, 5);
    rs.terrain_shaders =
        (render == RENDER_SHADERS_COPY || render == RENDER_SHADERS_DIRECT) ? rs.shaders_on : 0;
}

void settings_store_bike(BikeSettings *out)
{
    const SetupSettings &b = setup_settings;
    out->leveling = b.leveling.value;
    out->roll_damping = b.roll_damping.value;
    out->roll_limit_angle = b.roll_limit_angle.value;
    out->roll_limit_factor = b.roll_limit_factor.value;
    out->steering_damping = b.steering_damping.value;
    out->steering_strength = b.steering_strength.value;
    out->max_steering_force = b.max_steering_force.value;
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
    out->number = setup_settings.number.text;
    if (setup_settings.bike.options && setup_settings.bike.current >= 0 &&
        setup_settings.bike.current < setup_settings.bike.count)
        out->bike = setup_settings.bike.options[setup_settings.bike.current];
    out->gear = skins_current_path(SKIN_GEAR);
    out->helmet = skins_current_path(SKIN_HELMET);
    out->bike_graphics = skins_current_path(SKIN_BIKE);
    out->wheel_graphics = skins_current_path(SKIN_WHEELS);
}
