// Start-up and shut-down of the program, and the wiring of the hooks the
// lower layers leave open.

#include "frontend/game.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bike/phys_world.h"
#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/rmd160.h"
#include "core/shape.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/sock.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/ui.h"
#include "core/util.h"
#include "editor/edit.h"
#include "editor/edit_tools.h"
#include "frontend/bindings.h"
#include "frontend/camera.h"
#include "frontend/capture.h"
#include "frontend/cmdline.h"
#include "frontend/config.h"
#include "frontend/game_lists.h"
#include "frontend/hud.h"
#include "frontend/loading_screen.h"
#include "frontend/main_loop.h"
#include "frontend/menu.h"
#include "frontend/menu_controls.h"
#include "frontend/menu_graphics.h"
#include "frontend/menu_multiplayer.h"
#include "frontend/menu_race.h"
#include "frontend/menu_series.h"
#include "frontend/menu_setup.h"
#include "frontend/online.h"
#include "frontend/settings.h"
#include "frontend/skin_lists.h"
#include "platform/qwil_audio.h"
#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_window.h"
#include "race/demo.h"
#include "race/lineup.h"
#include "race/net_client.h"
#include "race/net_menu.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/standings.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

GameGraphics game_graphics;

namespace {

const char *const fixed_files[7] = {
    "@generic_frame.shp",    "@generic_fork_upper.shp", "@generic_fork_lower.shp",
    "@generic_swingarm.shp", "@front_wheel.shp",        "@rear_wheel.shp",
    "@generic_rider.shp",
};

// The digest of the generated shape files.
const char fixed_files_digest[] = "8bc68865e8660f6a8bc1e4d775b713aacbae164c";

// The images the program cannot run without: the fonts, the display's and
// the loading screen's textures (the fixed shapes are the other files).
const char *const required_images[] = {
    "font.png", "numbers.png", "numbers-condensed.png", "tach.png",
    "shifter.png", "pitboard.png", "title.png",
};

// The start-up message of missing game data, naming the file.
void game_data_missing(const char *file, const char *why)
{
    qwil_message_box("Problem starting Kestrow", "Can't find game data: '%s' %s\n", file, why);
}

// The start-up message of a data folder without the base archive, naming
// the folder looked in and how to name another.
void game_data_not_found(void)
{
    std::string folder = fs_data_root() ? fs_data_root() : "";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        qwil_message_box("Problem starting Kestrow",
                         "Can't find game data: no data folder is known; set KW_HOME to the "
                         "folder that holds zzzz.kaf\n");
    else
        qwil_message_box("Problem starting Kestrow",
                         "Can't find game data in '%.900s' (no zzzz.kaf there); set KW_HOME to "
                         "the folder that holds it\n",
                         folder.c_str());
}

// A home folder that cannot be written keeps nothing of the run; the
// player is told at start, on standard error and in the message ring, and
// the game goes on.
void home_folder_check(void)
{
    if (fs_home_writable())
        return;
    std::string folder = fs_home_root() ? fs_home_root() : "";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const char *lost = "settings, bike setups, results and demos will not be kept";
    if (folder.empty()) {
        fprintf(stderr, "No home folder: %s\n", lost);
        msg_print("No home folder: %s\n", lost);
    } else {
        fprintf(stderr, "Can't write to the home folder '%s': %s\n", folder.c_str(), lost);
        // A ring line holds 127 characters: the folder and what is lost
        // go on lines of their own.
        msg_print("Can't write to the home folder '%s'\n", folder.c_str());
        msg_print("Settings, bike setups, results and demos will not be kept\n");
    }
    fflush(stderr);
}

// Before anything opens: every required file is there, and the shapes
// read. False after the message.
bool required_files_present(void)
{
    for (const char *file : required_images) {
        std::string name = std::string("@") + file;
        Stream *s = fs_open(name.c_str(), "rb");
        if (!s) {
            game_data_missing(file, "is missing");
            return false;
        }
        fs_close(s);
    }
    for (const char *name : fixed_files) {
        Stream *s = fs_open(name, "rb");
        if (s)
            fs_close(s);
        if (!s || !coll_shape_load(name)) {
            game_data_missing(name + 1, s ? "cannot be read" : "is missing");
            return false;
        }
    }
    return true;
}

// After game_init_graphics: the name of the first required image that gave
// no font or texture; null when all of them did.
const char *unreadable_image(void)
{
    const bool made[] = {
        font_main.texture != 0, font_digits.pixels != nullptr,
        font_digits_condensed.pixels != nullptr, game_graphics.hud_textures[0] != 0,
        game_graphics.hud_textures[1] != 0, game_graphics.hud_textures[2] != 0,
        title_texture != 0,
    };
    for (size_t i = 0; i < sizeof made / sizeof made[0]; i++)
        if (!made[i])
            return required_images[i];
    return nullptr;
}

// What start-up has made so far; the shut-down undoes only that.
struct Made {
    bool window = false;
    bool sound = false;
    bool audio_file = false;
    bool input = false;
    bool physics = false;
    QwilAxis *cursor[2] = {nullptr, nullptr};
};

// The first frame: tried until the window gives one, 1/16 s apart, at
// most 162 times.
bool first_frame(void)
{
    for (int failures = 0;; failures++) {
        if (qwil_gl_begin_frame(main_window))
            return true;
        if (failures + 1 >= 162)
            return false;
        qwil_sleep(0, 62500);
    }
}

void probe_gl(void)
{
    gfx_init_extensions();
    qwil_log("GL_VENDOR: %s\n", gl_caps.vendor);
    qwil_log("GL_RENDERER: %s\n", gl_caps.renderer);
    qwil_log("GL_VERSION: %s\n", gl_caps.version);
    qwil_log("GL_EXTENSIONS: %s\n", gl_caps.extensions);
    game_graphics.fbo_available = gl_caps.ext_framebuffer_object;
    game_graphics.shaders_available = gl_caps.arb_fragment_shader && gl_texture_units >= 4;
    settings_derive_gl(game_graphics.shaders_available, shader_init);
}

// The "Track" choice lists the tracks and selects the folder asked for.
// 0 when a folder was named on the command line that is not a track.
int select_track(const char *asked)
{
    race_settings.track.options = track_run.track_names;
    race_settings.track.count = track_run.track_count;
    const char *folder = asked ? asked : race_settings.track_folder;
    for (int i = 0; folder && i < track_run.track_count; i++)
        if (strcmp(track_run.track_dirs[i], folder) == 0) {
            race_settings.track.current = i;
            return 1;
        }
    if (asked)
        return 0;
    if (folder)
        qwil_log("Setting 'track' = '%.200s' not used: no such track\n", folder);
    // Nothing chose a track before the configuration (the choice is at
    // its reset option): the default track where it is listed, else the
    // choice as it is.
    int keep = race_settings.track.current;
    if (keep < 0 || keep >= track_run.track_count)
        keep = 0;
    for (int i = 0; i < track_run.track_count; i++)
        if (strcmp(track_run.track_dirs[i], SETTINGS_DEFAULT_TRACK) == 0)
            keep = i;
    race_settings.track.current = keep;
    // What is written back at quit is the track in use.
    race_settings.track_folder = util_intern(track_run.track_dirs[keep]);
    return 1;
}

QwilWindow *open_window(const LaunchOptions &options)
{
    int flags = options.colour_depth;
    int width = runtime_settings.xres, height = runtime_settings.yres;
    int mode = graphics_settings.video_mode.current;
    if (mode == 1 && game_fit_window(&width, &height, qwil_display_modes())) {
        qwil_log("Setting 'xres' = '%d', 'yres' = '%d' clamped to %dx%d, the largest display "
                 "mode\n",
                 runtime_settings.xres, runtime_settings.yres, width, height);
        runtime_settings.xres = width;
        runtime_settings.yres = height;
    }
    if (mode != 1) {
        width = 0;
        height = 0;
        if (mode > 1 && video_mode_sizes) {
            width = video_mode_sizes[mode][0];
            height = video_mode_sizes[mode][1];
        }
        flags |= QWIL_OPEN_FULLSCREEN;
    }
    video_mode_in_use = mode;
    return qwil_gl_open("Kestrow", width, height, flags, 0, 16, 0, 0);
}

void open_sound(const LaunchOptions &options, Made &made)
{
    if (options.record_audio) {
        made.audio_file = capture_open_audio(options.record_audio);
        util_set_sound_device(qwil_audio_open_readback(main_window, 88320, 690));
    } else if (!options.no_sound) {
        util_set_sound_device(qwil_audio_open(main_window));
    }
    made.sound = sound_device != nullptr;
    if (options.record_video)
        capture_start_video();
}

void open_input(Made &made)
{
    made.cursor[0] = qwil_axis_open(main_window, "cursor-x");
    made.cursor[1] = qwil_axis_open(main_window, "cursor-y");
    bindings_bind(main_window);
    made.input = true;
}

void make_physics(Made &made)
{
    for (DynArray &merge : track_world.track_object_grid_merge)
        util_array_init(&merge, (int)sizeof(int));
    cam_keyframes_init();
    track_world.active_terrain = &track_world.terrain_store;
    phys_world_create();
    made.physics = true;
}

// Every slot empty and external; the start-up line-up is one robot
// unless a demo plays.
void reset_slots(bool demo)
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        race_bikes[s] = nullptr;
        slot_kinds[s] = SLOT_EXTERNAL;
        menu_screens.new_race_lineup[s] = LINEUP_EMPTY;
    }
    standings_count = 0;
    if (!demo)
        menu_screens.new_race_lineup[0] = LINEUP_ROBOT;
    demo_state.play_rider_count = 0;
}

void shut_down(Made &made)
{
    online_shut_down();
    if (made.physics) {
        race_shutdown();
        phys_library_close();
        for (DynArray &merge : track_world.track_object_grid_merge)
            util_array_free(&merge);
        cam_keyframes_free();
    }
    if (made.input) {
        for (QwilAxis *&axis : made.cursor) {
            if (axis)
                qwil_axis_close(axis);
            axis = nullptr;
        }
        menu_capture_cancel();
        bindings_close_axes();
    }
    if (made.sound && sound_device)
        qwil_audio_close(sound_device);
    util_set_sound_device(nullptr);
    if (made.audio_file)
        capture_close_audio();
    made.audio_file = false;
    if (made.window) {
        qwil_gl_close(main_window);
        util_set_main_window(nullptr);
    }
    model_generation++;
    model_collect_garbage();
    // Written while the track list is there: the track written back is
    // the one in use.
    cfg_write();
    game_free_lists();
    qwil_log_close();
    sock_cleanup();
}

}  // namespace

void game_install_hooks(void)
{
    phys_library_handlers_install();
    race_install_hooks();
    game_install_loading_screen(&graphics_settings.fov.value);
    cam_install();
    main_loop_hud.draw_race = hud_draw_race;
    main_loop_hud.draw_text_overlay = hud_draw_text_overlay;
    net_set_rider_setup_open(online_rider_setup_open);
    hud_set_net(online_hud_net());
    const TrackHooks track_hooks = {edit_init, edit_free, game_draw_loading_screen};
    track_install_hooks(&track_hooks);
    edit_tools_install();
}

void game_fixed_files_digest(char out[41])
{
    Rmd160State state;
    rmd160_init(&state);
    for (const char *name : fixed_files) {
        Stream *s = fs_open(name, "rb");
        if (!s)
            continue;
        unsigned char block[1024];
        size_t n;
        while ((n = fs_read(s, block, sizeof block)) > 0)
            rmd160_update(&state, block, n);
        fs_close(s);
    }
    rmd160_final(&state);
    for (int i = 0; i < 20; i++)
        snprintf(out + 2 * i, 3, "%02x", state.digest[i]);
}

void game_check_fixed_files(void)
{
    char digest[41];
    game_fixed_files_digest(digest);
    fixed_files_ok = strcmp(digest, fixed_files_digest) == 0;
}

int game_fit_window(int *width, int *height, const QwilDisplayMode *modes)
{
    int w = 0, h = 0;
    long area = 0;
    for (const QwilDisplayMode *m = modes; m && m->width > 0 && m->height > 0; m++)
        if ((long)m->width * m->height > area) {
            area = (long)m->width * m->height;
            w = m->width;
            h = m->height;
        }
    if (area == 0 || (*width <= w && *height <= h))
        return 0;
    if (*width > w)
        *width = w;
    if (*height > h)
        *height = h;
    return 1;
}

void game_init_graphics(void)
{
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (runtime_settings.fugly)
        glShadeModel(GL_FLAT);
    font_init();
    game_graphics.hud_textures[0] = tex_load("!@tach.png");
    game_graphics.hud_textures[1] = tex_load("!@shifter.png");
    game_graphics.hud_textures[2] = tex_load("!@pitboard.png");
    title_texture = tex_load("!@title.png");
}

int game_main(int argc, char **argv)
{
    Made made;
    ControlMapEntry map[CONTROL_MAP_ENTRIES + 1];
    memcpy(map, control_map, sizeof map);
    LaunchOptions options = launch_options_defaults;

    if (!fs_startup()) {
        game_data_not_found();
        return 1;
    }
    game_check_fixed_files();
    memset(server_name_history, 0, sizeof server_name_history);
    msg_clear();
    home_folder_check();
    menu_build_video_modes();
    terrain_detect_mmx();
    if (!mmx_available)
        qwil_log("This CPU does not have MMX!\n");
    cfg_apply_stability((int)setup_settings.stability.value);
    settings_apply_graphics_preset(GRAPHICS_PRESET_COMPATIBILITY);
    skins_build_all();
    track_world.track_lighting = lighting_defaults;
    cfg_read();

    ArgCursor cursor;
    cmdline_cursor_init(&cursor, argc, argv);
    track_world.track_folder = nullptr;
    settings_derive_runtime();
    int status = cmdline_apply(&cursor, &options);
    if (status == CMDLINE_FAIL)
        return 1;
    if (status == CMDLINE_OPEN_HOME) {
        fs_open_home_folder();
        return 0;
    }
    cam_set_chase_center(options.chase_center);
    // Connecting, no race starts at start-up: the server names the track.
    bool connecting = online_start(&options) != 0;
    if (connecting)
        options.track_folder = nullptr;
    int verbose = runtime_settings.verbose;

    if (!game_scan_tracks(verbose)) {
        fprintf(stderr, "No tracks found\n");
        return 1;
    }
    game_scan_demos(verbose);
    game_load_series(verbose);
    if (!required_files_present()) {
        game_free_lists();
        return 1;
    }
    if (!select_track(options.track_folder)) {
        fprintf(stderr, "Unknown track '%s'\n", options.track_folder);
        game_free_lists();
        return 1;
    }
    menu_race_init();
    menu_series_init();
    menu_setup_init();
    menu_graphics_init();
    menu_controls_init();
    menu_multiplayer_init();

    util_set_main_window(open_window(options));
    if (!main_window) {
        game_free_lists();
        return 1;
    }
    made.window = true;
    open_sound(options, made);

    if (!first_frame()) {
        fprintf(stderr, "The window never showed its first frame\n");
        shut_down(made);
        return 1;
    }
    probe_gl();
    glClear(GL_DEPTH_BUFFER_BIT);
    game_init_graphics();
    if (!qwil_gl_end_frame(main_window)) {
        fprintf(stderr, "The window never showed its first frame\n");
        shut_down(made);
        return 1;
    }
    if (const char *file = unreadable_image()) {
        game_data_missing(file, "cannot be read");
        shut_down(made);
        return 1;
    }

    open_input(made);
    make_physics(made);
    game_install_hooks();

    // A demo named on the command line gives the first race its track.
    const char *first_track = options.track_folder;
    bool demo = false;
    if (demo_state.play_file && demo_play_open()) {
        demo = true;
        first_track = demo_state.play_track;
        demo_play_close();
    }
    reset_slots(demo_state.play_file != nullptr);
    if (first_track) {
        int loaded = menu_race_start(menu_screens.new_race_lineup, demo, 0, 0, 1000,
                                     race_settings.skill.current);
        demo_state.play_file = nullptr;
        // A track named on the command line that does not load ends the
        // run as an unknown one does.
        if (!loaded && options.track_folder) {
            fprintf(stderr, "%s\n", track_load_error());
            shut_down(made);
            return 1;
        }
    }

    window_width = runtime_settings.xres;
    window_height = runtime_settings.yres;
    online_sync_setup();
    menu_state.screen = connecting ? SCREEN_NONE : SCREEN_MAIN;
    menu_state.focus = 0;
    main_loop_start(&options, map, made.cursor[0], made.cursor[1]);
    while (main_loop_pass()) {
    }
    shut_down(made);
    qwil_sleep(1, 0);
    return 0;
}
