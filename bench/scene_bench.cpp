// Frame cost of the 3D scene on the sample track at 1280 x 720 from the
// chase camera, with 1, 10 and 40 riders (and 40 again with every model at
// full detail, no level of detail taken): the median time of a whole frame
// (scene and buffer swap) as a ratio to a bare clear-and-swap frame
// measured just before it in the same run, and the split of the scene between its passes
// (timed in separate frames with the pipeline drained at each pass).
//
//   scene_bench [frames per measurement, default 60] [--fixed]
//
// "--fixed" draws with the fixed-function pipeline (no shader programs).
//
// Needs a display (run it under xvfb-run -a when there is none). Reads the
// game folder of its build unless KW_HOME is set and keeps its log in a
// folder of the build unless XDG_DATA_HOME is set.

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/phys_world.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/ui.h"
#include "core/util.h"
#include "frontend/camera.h"
#include "frontend/game.h"
#include "frontend/scene.h"
#include "platform/qwil_input.h"
#include "platform/qwil_window.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

enum { WIDTH = 1280, HEIGHT = 720 };

QwilWindow *window;

double now(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A frame to draw in; the window's events are taken first, as the main
// loop does, so that it is never left waiting for them.
bool begin(void)
{
    for (int tries = 0; tries < 500; tries++) {
        int code, down;
        while (qwil_next_event(window, &code, &down))
            ;
        if (qwil_gl_begin_frame(window))
            return true;
        qwil_sleep(0, 10000);
    }
    fprintf(stderr, "scene_bench: the window gives no frame to draw in\n");
    exit(1);
}

void clear(void)
{
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Median seconds of a frame that only clears, or that draws the chase
// view (the median keeps the figure steady on a machine shared with other
// work).
double frame_seconds(int frames, bool scene)
{
    begin();
    clear();
    qwil_gl_end_frame(window);
    std::vector<double> times;
    for (int f = 0; f < frames; f++) {
        double t0 = now();
        begin();
        clear();
        if (scene)
            cam_render_view(VIEW_CHASE);
        glFinish();
        if (!qwil_gl_end_frame(window)) {
            fprintf(stderr, "scene_bench: the buffer swap failed\n");
            exit(1);
        }
        times.push_back(now() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double pass_seconds[SCENE_PASS_DONE + 1];
double pass_start;
int pass_current = -1;

void pass_marker(int pass)
{
    glFinish();
    double t = now();
    if (pass_current >= 0)
        pass_seconds[pass_current] += t - pass_start;
    pass_current = pass == SCENE_PASS_DONE ? -1 : pass;
    pass_start = t;
}

void run(int riders, int frames, const char *note)
{
    int lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_HUMAN;
    for (int s = 1; s < riders; s++)
        lineup[s] = LINEUP_ROBOT;
    phys_race.tick = 0;
    race_start(lineup, 0, 0, 0, 100, 2);
    race_state.viewed_slot = 0;
    // Two seconds after the drop: the robots are off the gate, dirt flies.
    int ticks = phys_race.start_tick + 256;
    for (int t = 0; t < ticks; t++)
        race_tick();
    // Warm up: every ground tile composed for this camera.
    frame_seconds(40, true);

    // The bare frame next to the scene's, so that both see the same load.
    double bare = frame_seconds(frames, false);
    double whole = frame_seconds(frames, true);
    int vertices = model_vertices_drawn, sprites = scene_frame.billboards_drawn;
    int textures = gl_caps.gfx_texture_changes, shaders = gl_caps.gfx_shader_changes;

    memset(pass_seconds, 0, sizeof pass_seconds);
    scene_set_pass_marker(pass_marker);
    frame_seconds(frames, true);
    scene_set_pass_marker(nullptr);
    double total = 0.0;
    for (double s : pass_seconds)
        total += s;
    auto share = [&](double s) { return total > 0 ? 100.0 * s / total : 0.0; };
    double riders_s = pass_seconds[SCENE_PASS_RIDERS] + pass_seconds[SCENE_PASS_FADED];
    printf("%3d riders%s: %7.2f ms a frame = %5.2f x bare (%.2f ms)  | split: setup+sky %4.1f%%  terrain "
           "%4.1f%%  riders %4.1f%%  objects %4.1f%%  sprites %4.1f%%  flares %4.1f%%  | %d model "
           "vertices, %d sprites, %d texture and %d shader changes\n",
           riders, note, whole * 1e3, bare > 0 ? whole / bare : 0.0, bare * 1e3, share(pass_seconds[SCENE_PASS_SETUP]),
           share(pass_seconds[SCENE_PASS_TERRAIN]), share(riders_s),
           share(pass_seconds[SCENE_PASS_OBJECTS]), share(pass_seconds[SCENE_PASS_SPRITES]),
           share(pass_seconds[SCENE_PASS_FLARES]), vertices, sprites, textures, shaders);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    int frames = 60;
    bool fixed = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--fixed") == 0)
            fixed = true;
        else if (atoi(argv[i]) > 0)
            frames = atoi(argv[i]);
    }
    if (!getenv("KW_HOME"))
        setenv("KW_HOME", KW_BENCH_GAME_DIR, 1);
    if (!getenv("XDG_DATA_HOME"))
        setenv("XDG_DATA_HOME", KW_BENCH_HOME_DIR, 1);

    window = qwil_gl_open("Kestrow scene benchmark", WIDTH, HEIGHT, 24, 0, 16, 8, 0);
    if (!window || !begin()) {
        fprintf(stderr, "scene_bench: no window or OpenGL context (run under xvfb-run -a)\n");
        return 1;
    }
    gfx_init_extensions();
    runtime_settings.shaders_on =
        !fixed && gl_caps.arb_fragment_shader && gl_texture_units >= 4 ? shader_init() : 0;
    qwil_gl_end_frame(window);
    window_width = WIDTH;
    window_height = HEIGHT;
    util_set_main_window(nullptr);  // no loading screens
    phys_world_create();
    game_install_hooks();
    static char folder[] = "rabbithill";
    static char *dirs[] = {folder};
    track_run.track_dirs = dirs;
    track_run.track_names = dirs;
    track_run.track_count = 1;
    race_setup.track_choice = 0;

    frame_seconds(frames, false);   // the window settles
    printf("sample track rabbithill, %dx%d, chase camera, %s, %d frames a figure (%s)\n", WIDTH,
           HEIGHT, runtime_settings.shaders_on ? "shader programs" : "fixed function", frames,
           (const char *)glGetString(GL_RENDERER));
    for (int n : {1, 10, 40})
        run(n, frames, "");
    // The same 40-rider frame with every model at full detail (no level of
    // detail taken at any distance), for comparison.
    float lod_scale = runtime_settings.lod_scale;
    runtime_settings.lod_scale = 0.0f;
    run(40, frames, " (full detail)");
    runtime_settings.lod_scale = lod_scale;

    race_shutdown();
    track_run.track_dirs = nullptr;
    track_run.track_names = nullptr;
    track_run.track_count = 0;
    phys_library_close();
    qwil_gl_close(window);
    return 0;
}
