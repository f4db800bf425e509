// The user's settings: one record per menu screen holding the widgets the
// screen shows and the configuration file stores, each named after its
// configuration key and starting at the value in force when no
// configuration file exists; the plain settings beside them; the table of
// configuration keys that names them all, which the reader and writer of
// the configuration and setup files and settings_reset walk; the graphics
// and stability presets; and the run-time settings derived from all of
// them at start-up. The menus, the console and the rest of the game read
// the records.
//
// Start-up replaces some defaults before the configuration is read
// (stability 100 and the compatibility graphics preset); every other value
// stays until a screen, the configuration or the console changes it.
#pragma once

#include "core/ui.h"

struct BikeSettings;
struct RaceRiderStrings;

enum {
    SETTINGS_GATES = 40,           // "Gate 1" .. "Gate 40", keys slot00 .. slot39
    SERVER_NAME_CHARS = 127,       // the "Server" text field
    SERVER_HISTORY_ENTRIES = 16,
    SERVER_HISTORY_CHARS = 126,    // longest history entry kept
    RIDER_NAME_CHARS = 63,
    RIDER_NUMBER_CHARS = 3,
};

// The "track" key's default folder.
constexpr const char SETTINGS_DEFAULT_TRACK[] = "rabbithill";

// The race screens: New Race, Time Trial and Playback Race.
struct RaceSettings {
    WidgetChoice track;           // "Track": options are track_names
    const char *track_folder;     // key "track" (interned); "rabbithill" from the key table
    WidgetChoice record;          // "Record Demo": "No", "Yes"
    WidgetChoice skill;           // "Robot Skill": "Novice", "Amateur", "Expert"
    WidgetSlider minutes;         // "Minutes" 0..60, 0
    WidgetSlider laps;            // "Laps" 0..50, 5
    // Option index = the Lineup value: "Empty", "Human", "Robot",
    // "Robot (2 stroke)", "Robot (4 stroke)". Gate 20 Human; 18, 19, 21,
    // 22, 23 Robot; the rest Empty.
    WidgetChoice gate_choices[SETTINGS_GATES];
    WidgetSlider ghost_fade_distance;  // "Ghost Fade Distance" 0..40, 10
    WidgetChoice time_trial_abort;     // "Backing Up Aborts Attempt", "Yes"
    WidgetChoice playback_mode;        // "Playback Only", "Race Against"
};
extern RaceSettings race_settings;

// The Graphics/Sound screen: the video mode, the cameras and the volume.
// "Video Mode": 0 "Default Fullscreen", 1 "Windowed", then one "%dx%d"
// option per display mode (menu_build_video_modes); video_mode_sizes holds
// each option's size (0 x 0 for the first two).
struct GraphicsSettings {
    WidgetChoice video_mode;
    WidgetChoice hide_rider;             // "Hide 1st Person Rider"
    WidgetChoice rigid_camera;           // "Rigid 3rd person camera"
    WidgetSlider fov;                    // "Field Of View" 10..170, 110
    WidgetSlider first_person_height;    // 0..1 step 0.03125, 0
    WidgetSlider first_person_angle;     // 0..40, 0
    WidgetSlider third_person_height;    // 0..20, 5
    WidgetSlider third_person_distance;  // 5..40, 10
    WidgetSlider volume;                 // "Volume" 0..10, 10
};
extern GraphicsSettings graphics_settings;
extern int (*video_mode_sizes)[2];
extern int video_mode_in_use;

// The Multiplayer screen: the race server's address. Its history is
// server_name_history (race/net_menu.h).
struct MultiplayerSettings {
    WidgetTextField server_name;  // "Server", 127 characters
};
extern MultiplayerSettings multiplayer_settings;

// The Advanced Graphics screen: the twelve detail settings of the presets,
// and the choice behind the key "use_fbo" that is only read.
struct DetailSettings {
    WidgetSlider ground_detail;          // "Ground Geometric Detail" 0..100
    WidgetSlider ground_texture_detail;  // "Ground Texture Levels" 0..10
    WidgetChoice ground_texture_dim;     // "32x32" .. "1024x1024"
    WidgetChoice ground_mipmaps;         // "Enable Ground Mipmaps"
    WidgetChoice texture_compress;       // "No", "Yes", "Always"
    // "Software", "Hardware/Copy", "Hardware/Direct", "Shaders/Copy", "Shaders/Direct"
    WidgetChoice render_texture;
    WidgetChoice use_shader;            // "Use Shader Programs"
    WidgetSlider roost_density;         // "Roost Density" 0..1000 step 10
    WidgetChoice lens_flare;            // "Enable Lens Flares"
    WidgetChoice reflections;           // "Enable Reflections"
    WidgetSlider model_detail;          // "Model Geometric Detail" 0..100
    WidgetSlider model_texture_detail;  // "Model Texture Detail" 0..10
    WidgetChoice use_fbo;               // "Use Framebuffer Objects"
};
extern DetailSettings detail_settings;

// The Bike Setup screens (Bike Setup, Suspension and Gearing, Advanced
// Stability): the bike block, in file order, which is also the content of
// a setup file. The four skin choices hold display names; until their
// lists are built they offer "default" only.
struct SetupSettings {
    WidgetChoice bike;           // "Bike": the catalogue's model names
    WidgetTextField name;        // "Name", 63 characters, "Ned Dustwell"
    WidgetTextField number;      // "Number", 3 characters, "999"
    WidgetChoice rider_texture;  // "Riding Gear"
    WidgetChoice head_texture;   // "Helmet"
    WidgetChoice bike_texture;   // "Bike Graphics"
    WidgetChoice wheel_texture;  // "Wheel Graphics"
    WidgetSlider stability;      // "Stability" 0..100, 100
    // Advanced Stability: the fifteen settings of the stability presets.
    WidgetSlider leveling;
    WidgetSlider roll_damping;
    WidgetSlider roll_limit_angle;
    WidgetSlider roll_limit_factor;
    WidgetSlider steering_damping;
    WidgetSlider steering_strength;
    WidgetSlider max_steering_force;
    WidgetSlider direct_steering;
    WidgetSlider slow_damping_speed;
    WidgetSlider slow_damping_factor;
    WidgetSlider land_damping_falloff;
    WidgetSlider land_damping_factor;
    WidgetSlider full_lock_speed;
    WidgetSlider restricted_lock_speed;
    WidgetSlider restricted_lock;
    // Bike Setup again: the assists, the brakes and the clutch.
    WidgetChoice arcade;       // "Arcade Physics"
    WidgetChoice front_brake;  // "Normal", "Antilock"
    WidgetChoice rear_brake;
    WidgetChoice stop_wheelies;  // "No", "Yes", "Front Only"
    WidgetChoice auto_shift;
    WidgetChoice auto_dab;
    WidgetChoice sticky_dab;
    WidgetChoice reverse_steering;
    WidgetChoice lean_indicator;
    WidgetSlider auto_clutch_rpms;
    WidgetSlider brake_torque;
    WidgetSlider rear_brake_torque;
    WidgetSlider max_dab_speed;
    // Suspension and Gearing.
    WidgetSlider front_sprocket_adjustment;
    WidgetSlider rear_sprocket_adjustment;
    WidgetSlider fork_compression_adjustment;
    WidgetSlider fork_rebound_adjustment;
    WidgetSlider fork_spring_rate_adjustment;
    WidgetSlider fork_preload_adjustment;
    WidgetSlider fork_oil_level_adjustment;
    WidgetSlider shock_compression_adjustment;
    WidgetSlider shock_rebound_adjustment;
    WidgetSlider shock_spring_rate_adjustment;
    WidgetSlider shock_preload_adjustment;
    WidgetSlider rider_yspring;
    WidgetSlider rider_ydamping;
    WidgetSlider rider_zspring;
    WidgetSlider rider_zdamping;
    WidgetSlider rider_mass_distribution;
};
extern SetupSettings setup_settings;

// Plain settings and switches (configuration keys where they have one;
// the command line and the console set the rest).
extern int draw_fps, draw_time, draw_ping;   // HUD lines: 0, 0, 1
extern int draw_render_stats;                // "--draw-render-stats"
extern int spy;                              // spy mode, 0
extern int billboard_optimize_lookahead;     // sprite grouping look-ahead, 8
extern int print_orientation;                // "--print-orientation"
extern int rotate_lineup;                    // "--rotate-lineup": New Race line-up shift

// The configuration keys, each with the setting it names: the main keys in
// the order of the configuration file, and the bike block in the order of
// a setup file (written where the main table holds its marker). A row
// points at its widget (or plain int) in the records above; text fields,
// the model name and the track folder keep their defaults in the row,
// since their records hold no value of their own before start-up.
enum SettingKind {
    SETTING_INT,         // a plain int, "%d"
    SETTING_SLIDER,      // "%f", clamped to the slider's range
    SETTING_CHOICE,      // the option's text
    SETTING_TEXT,        // a text field, cut to its capacity
    SETTING_TRACK,       // the folder of the "Track" option
    SETTING_GATES,       // key + two digits: the gate choices
    SETTING_HISTORY,     // key + two digits: server_name_history
    SETTING_BIKE,        // the "Bike" choice by model name (old names mapped)
    SETTING_STABILITY,   // a slider that also sets the fifteen advanced settings
    SETTING_FBO,         // only read: "Use Framebuffer Objects" picks the rendering method
    SETTING_BIKE_BLOCK,  // where the bike block goes in the configuration file
    SETTING_BINDINGS,    // where the control bindings go (frontend/bindings.h)
};

struct SettingKey {
    const char *key;  // null for the two markers
    SettingKind kind;
    int *number;             // SETTING_INT
    WidgetSlider *slider;    // SETTING_SLIDER, SETTING_STABILITY
    WidgetChoice *choice;    // SETTING_CHOICE, SETTING_TRACK, SETTING_BIKE, SETTING_FBO
    WidgetTextField *field;  // SETTING_TEXT
    const char *text;        // the default of SETTING_TEXT, SETTING_BIKE, SETTING_TRACK
};

enum { SETTINGS_MAIN_KEYS = 43, SETTINGS_BIKE_KEYS = 52 };
extern const SettingKey settings_main_keys[SETTINGS_MAIN_KEYS];
extern const SettingKey settings_bike_keys[SETTINGS_BIKE_KEYS];

// Every record, text and plain setting (message_lines too) back to its
// default (the widget's own value, before the start-up presets). The
// "Track" and "Video Mode" option lists and the skin lists are kept.
void settings_reset(void);

// The graphics presets: 0 compatibility, 1 high FPS, 2 normal, 3 high
// detail. Apply copies a column into the twelve detail settings; match
// gives the last column all twelve equal exactly, or -1 (custom).
enum {
    GRAPHICS_PRESET_COMPATIBILITY = 0,
    GRAPHICS_PRESET_HIGH_FPS = 1,
    GRAPHICS_PRESET_NORMAL = 2,
    GRAPHICS_PRESET_HIGH_DETAIL = 3,
    GRAPHICS_PRESET_COUNT = 4,
};
void settings_apply_graphics_preset(int preset);
int settings_match_graphics_preset(void);

// The fifteen advanced stability settings from "Stability" (0..100,
// interpolated between the columns for 0, 20, .. 100). Returns the column
// index used (0..4).
int cfg_apply_stability(int stability);

// Builds the "Video Mode" options and video_mode_sizes from the display
// modes of the platform's first colour depth. The current option is kept
// when it still exists, else 0.
void menu_build_video_modes(void);

// The run-time settings from the settings: window size from the plain
// xres/yres already in runtime_settings, the detail levels, roost density,
// the ground texture size and mipmaps, texture compression, reflections,
// terrain shaders (with the current shaders_on), terrain detail (ground
// detail taken as at least 1, so the threshold stays finite), the level-of-
// detail scale and bias; also the track loader's rendering method and
// model detail. Run once before the command line overrides them.
void settings_derive_runtime(void);

// Once the GL context exists: shaders_on = "Use Shader Programs" is "Yes"
// and the driver has them, then the result of init_shaders (1 all built)
// when it is called; ground mipmaps unless "No"; terrain shaders from the
// rendering method. init_shaders may be null (counts as built).
void settings_derive_gl(int shaders_available, int (*init_shaders)(void));

// The bike block's handling settings into out (the race applies them to
// the player's bike).
void settings_store_bike(BikeSettings *out);
// The rider texts of the bike block: model name, number and the "@" paths
// of the chosen skins (null for "default": the bike's own). The pointers
// stay valid while the records are unchanged.
void settings_rider_strings(RaceRiderStrings *out);
