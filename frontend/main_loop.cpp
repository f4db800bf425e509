// The main loop: view choice, the frame, engine sound, frame timing, the
// tick loop with its events and controls, and the end-of-frame work.

#include "frontend/main_loop.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "bike/snd_engine_synth.h"
#include "core/font.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/runtime_settings.h"
#include "core/ui.h"
#include "core/util.h"
#include "editor/edit.h"
#include "editor/edit_draw.h"
#include "frontend/bindings.h"
#include "frontend/camera.h"
#include "frontend/capture.h"
#include "frontend/cmdline.h"
#include "frontend/menu.h"
#include "frontend/menu_controls.h"
#include "frontend/menu_race.h"
#include "frontend/online.h"
#include "frontend/settings.h"
#include "platform/qwil_audio.h"
#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_window.h"
#include "race/demo.h"
#include "race/net_client.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "race/standings.h"
#include "world/terrain.h"
#include "world/terrain_lod.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

// Advances the simulation in fixed ticks, however long each frame takes. main_loop_pass draws the
// state the previous pass left, measures the time gone, adds it to main_loop.sim_target and lets
// main_loop_run_ticks bring sim_time up to it. A tick first hands its events to main_loop_event,
// which passes them to the menu, the editor or the race, and then feeds the summed controls to the
// viewed bike or the camera. main_loop_start must run before the first pass, because draw_frame
// reads the launch options without a null test.
MainLoopState main_loop;
MainLoopHud main_loop_hud;

namespace {

// Borrowed from the caller of main_loop_start, not copied: the options, the map and the axes must
// stay alive as long as passes run.
const LaunchOptions *loop_options;
ControlMapEntry *loop_map;
QwilAxis *loop_cursor[2];

// ---- the platform's clock and queue

double platform_now(void)
{
    int s = 0, us = 0;
    qwil_time(&s, &us);
    return (double)s + (double)us * 1e-6;
}

void platform_sleep(double seconds)
{
    // The negated comparison turns away NaN together with zero and negative times. What passes is
    // split in two: 1.25 s becomes 1 s and 250000 microseconds.
    if (!(seconds > 0.0))
        return;
    int s = (int)seconds;
    int us = (int)((seconds - s) * 1e6);
    qwil_sleep(s, us);
}

int platform_next_event_before(int *code, int *down, int seconds, int microseconds)
{
    return qwil_next_event_before(main_window, code, down, seconds, microseconds);
}

int platform_next_event(int *code, int *down)
{
    return qwil_next_event(main_window, code, down);
}

const MainLoopIo platform_io = {platform_now, platform_sleep, platform_next_event_before,
                                platform_next_event, nullptr};
MainLoopIo io = platform_io;

// Test-only fixed-step mode (environment variable KW_TEST_FRAME_SECONDS):
// offline, every frame advances exactly this many seconds of the loop's
// own clock, without sleeping and whatever the frame took, and the events
// pending at the end of a frame all go to its first tick. A scripted run
// then takes the same ticks, and the same random draws, on every machine.
// 0 = off.
double fixed_frame_seconds;

double fixed_frame_from_environment(void)
{
    const char *text = getenv("KW_TEST_FRAME_SECONDS");
    if (!text || !*text)
        return 0.0;
    char *end = nullptr;
    double seconds = strtod(text, &end);
    // strtod leaves end at the first character it could not use, so "0.01s" is refused, as is "2"
    // for its range. The negated test catches NaN too.
    if (*end || !(seconds > 0.0 && seconds <= 1.0)) {
        qwil_log("KW_TEST_FRAME_SECONDS=%.40s ignored: not a frame time in (0, 1] s\n", text);
        return 0.0;
    }
    return seconds;
}

bool online(void)
{
    return race_net.online != 0;
}

// ---- view

void read_viewed_bike(void)
{
    // Looked up afresh after menu keys and online_tick, so that the code after them does not use a
    // bike pointer from before. This can only enter the no-track view; choose_view leaves it
    // again.
    main_loop.viewed_bike = race_slot_bike(race_state.viewed_slot);
    if (!track_world.track_folder)
        main_loop.view = VIEW_NO_TRACK;
}

// Later tests overrule earlier ones, so their order is the priority: a missing track beats a
// missing bike, which beats the chosen view. A local rider who reached the free view by the Tab
// cycle is put back on the bike here, before the frame is drawn.
void choose_view(void)
{
    MainLoopState &l = main_loop;
    if (track_world.track_folder && l.view == VIEW_NO_TRACK)
        l.view = VIEW_ONBOARD;
    l.local_view = race_slot_kind(race_state.viewed_slot) == SLOT_LOCAL;
    if (l.local_view && l.view != VIEW_EDITOR && l.view != VIEW_ONBOARD && l.view != VIEW_CHASE)
        l.view = VIEW_ONBOARD;
    l.viewed_bike = race_slot_bike(race_state.viewed_slot);
    if (!l.viewed_bike)
        l.view = VIEW_FREE;
    if (!track_world.track_folder)
        l.view = VIEW_NO_TRACK;
}

// A line of white text with shadow centred across a 2D view 30 units high,
// down units below the middle.
void draw_centred_notice(const char *text, float down)
{
    ui_begin_2d(30.0f);
    glTranslatef(0.0f, -15.0f - down, 0.0f);
    // The view's width in the same units: in a 4:3 window, 30 units of height give 40 of width.
    float width = 30.0f * view_half_width / view_half_height;
    font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, width, text);
    ui_end_2d();
}

// Step 2: 1, or 0 when the end of the frame failed.
int draw_frame(void)
{
    MainLoopState &l = main_loop;
    QwilFrame *frame = qwil_gl_begin_frame(main_window);
    // Having no frame to draw into does not end the loop: 1 skips the drawing and lets the pass go
    // on with sound, timing and ticks.
    if (!frame)
        return 1;
    window_width = frame->width;
    window_height = frame->height;
    if (video_mode_in_use == 1) {
        runtime_settings.xres = frame->width;
        runtime_settings.yres = frame->height;
    }
    gfx_set_projection(frame->width, frame->height, (float)graphics_settings.fov.value);
    switch (l.view) {
    case VIEW_ONBOARD:
    case VIEW_CHASE:
    case VIEW_FREE:
        cam_render_view(l.view);
        break;
    case VIEW_EDITOR:
        edit_draw();
        break;
    default:
        ui_draw_loading_screen("");
        break;
    }
    if (loop_options->show_hud) {
        if ((l.view == VIEW_ONBOARD || l.view == VIEW_CHASE) && main_loop_hud.draw_race)
            main_loop_hud.draw_race(race_state.viewed_slot);
        if (main_loop_hud.draw_text_overlay)
            main_loop_hud.draw_text_overlay(race_state.viewed_slot);
    }
    // Captured before the notices and the menu are drawn, which keeps them out of the video; the
    // screenshot below includes them.
    if (loop_options->record_video && !l.paused && l.view != VIEW_NO_TRACK)
        capture_video_frame(frame->width, frame->height);
    if (l.paused && loop_options->show_pause_text)
        draw_centred_notice("Paused", 1.0f);
    const char *warmup = net_warmup_message();
    if (l.local_view && warmup)
        draw_centred_notice(warmup, 28.0f);
    menu_draw();
    if (loop_options->gl_finish)
        glFinish();
    // Read back before the swap: afterwards the back buffer is undefined.
    capture_take_screenshot(frame->width, frame->height);
    return qwil_gl_end_frame(main_window);
}

// Step 3.
void feed_engine_sounds(void)
{
    if (!sound_device)
        return;
    MainLoopState &l = main_loop;
    float gain;
    // Behind a menu the local rider's engines are muted, while a watched race stays audible at a
    // quarter: a volume setting of 1 then gives 1 * 0.25 * 0.1 = 0.025.
    if (l.paused || l.view == VIEW_EDITOR)
        gain = 0.0f;
    else if (menu_state.screen < 0)
        gain = 1.0f;
    else
        gain = l.local_view ? 0.0f : 0.25f;
    float volume = (float)graphics_settings.volume.value * gain * 0.1f;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s])
            snd_engine_synth(s, race_bikes[s], volume);
    qwil_audio_update(sound_device);
}

// Step 8.
void follow_pointer(void)
{
    MainLoopState &l = main_loop;
    mouse_x = loop_cursor[0] ? qwil_axis_read(loop_cursor[0]) : 0;
    mouse_y = loop_cursor[1] ? qwil_axis_read(loop_cursor[1]) : 0;
    // With the pointer key up, moving selects the item under the pointer; with it held, each
    // change of position goes to the screen as a drag.
    if (menu_state.screen >= 0) {
        if (!l.pointer_held)
            menu_hover_select();
        else if (mouse_x != l.last_mouse[0] || mouse_y != l.last_mouse[1])
            menu_key(UI_KEY_DRAG, 0);
    }
    l.last_mouse[0] = mouse_x;
    l.last_mouse[1] = mouse_y;
    // Cleared after the drag above, so a latch set in the last pass still blocks that drag, and
    // before this pass's ticks, whose keys may act on the new screen.
    menu_state.key_latch = 0;
}

// Step 10: in warp mode a race whose leader reached the final lap starts
// again with the line-up moved on by one slot.
void warp_restart(void)
{
    if (!loop_options->warp || !track_world.track_folder || standings_count <= 0)
        return;
    int gates = standings[0].gates;
    int first = track_world.track_timing.first_lap_length,
        normal = track_world.track_timing.normal_lap_length;
    // The first lap has its own length. With 10 gates in the first lap and 8 in the others, 26
    // gates give (26 - 10) / 8 + 1 = 3 laps. A normal length of zero counts as one lap instead of
    // being divided by.
    int laps = 0;
    if (gates >= first)
        laps = normal > 0 ? (gates - first) / normal + 1 : 1;
    if (laps >= race_state.final_lap)
        menu_race_warp_restart();
}

// The rider after or before the viewed one in the standings.
}  // namespace

void main_loop_switch_rider(int direction)
{
    if (standings_count <= 0)
        return;
    // A slot missing from the standings leaves p one past the end, and both directions then reach
    // the last entry: with 5 riders, 6 and 4 both become 4. The ends do not wrap around.
    int p = standings_count;
    for (int i = 0; i < standings_count; i++)
        if (standings[i].slot == race_state.viewed_slot) {
            p = i;
            break;
        }
    int n = direction > 0 ? p + 1 : p - 1;
    if (n > standings_count - 1)
        n = standings_count - 1;
    if (n < 0)
        n = 0;
    // A local rider's view stays on that rider, except online with race_entry equal to RACE_SLOTS,
    // or with spy set.
    bool allowed = !main_loop.local_view || (online() && race_net.race_entry == RACE_SLOTS) ||
                   spy;
    if (allowed)
        race_state.viewed_slot = standings[n].slot;
}

int main_loop_next_view(int view)
{
    switch (view) {
    case VIEW_ONBOARD:
        return track_run.editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
    case VIEW_EDITOR:
        return VIEW_CHASE;
    case VIEW_CHASE:
        return VIEW_FREE;
    case VIEW_NO_TRACK:
        return VIEW_NO_TRACK;
    default:
        return VIEW_ONBOARD;
    }
}

void main_loop_leave_editor(void)
{
    // The bikes are tested against the ground below, so the edits have to be worked in first.
    terrain_update_all(track_world.active_terrain);
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike)
            continue;
        // The test is made 0.125 above the bike's height and the same amount is taken off at the
        // end. A bike already clear ends where it was; one that touches in three tests ends 0.75
        // higher.
        phys_bike_translate(bike, 0.0f, 0.125f, 0.0f);
        // Ground raised far under a bike still ends the climb: at most
        // 4096 steps (1024 ft).
        for (int step = 0; step < 4096 && phys_collide_terrain(bike); step++) {
            // Contacts found by a test serve only as its answer; emptying the group keeps them
            // from piling up or acting on the bikes later.
            dJointGroupEmpty(phys_contact_group);
            phys_bike_translate(bike, 0.0f, 0.25f, 0.0f);
        }
        dJointGroupEmpty(phys_contact_group);
        phys_bike_translate(bike, 0.0f, -0.125f, 0.0f);
    }
    dJointGroupEmpty(phys_contact_group);
}

void main_loop_set_io(const MainLoopIo *replacement)
{
    // The struct is copied, so the caller need not keep it. Only tick_input is tested before it is
    // called; a replacement must supply the other four. Set it before main_loop_start, which takes
    // last_time from this clock.
    io = replacement ? *replacement : platform_io;
}

void main_loop_start(const LaunchOptions *options, ControlMapEntry *map, QwilAxis *cursor_x,
                     QwilAxis *cursor_y)
{
    loop_options = options;
    loop_map = map;
    loop_cursor[0] = cursor_x;
    loop_cursor[1] = cursor_y;
    main_loop = MainLoopState{};
    main_loop.view = VIEW_ONBOARD;
    main_loop.seen_screen = menu_state.screen;
    // The first pass measures from here; left at zero, last_time would make the first frame look
    // as long as the clock's whole reading.
    main_loop.last_time = io.now();
    fixed_frame_seconds = fixed_frame_from_environment();
}

double main_loop_measure_frame(double *now_out)
{
    MainLoopState &l = main_loop;
    const double tick = (double)TICK_SECONDS;
    if (!online() && fixed_frame_seconds > 0.0) {
        int k = 0;
        while (k < 7 && !(fixed_frame_seconds < tick * (double)(1 << k)))
            k++;
        main_loop.frame_time_histogram[k]++;
        *now_out = l.last_time + fixed_frame_seconds;
        return fixed_frame_seconds;
    }
    bool first = true;
    for (;;) {
        double now = io.now();
        double elapsed = now - l.last_time;
        // Only the first reading is counted, so the waiting below stays out of the histogram. k
        // ends as the smallest power that exceeds the time: 3 ticks give bucket 2, and 64 ticks or
        // more give 7.
        if (first) {
            int k = 0;
            while (k < 7 && !(elapsed < tick * (double)(1 << k)))
                k++;
            main_loop.frame_time_histogram[k]++;
            first = false;
        }
        if (!online() && loop_options->lock_fps > 0.0f) {
            // The step is one locked frame however long the pass took. At 50 fps, 0.015 s elapsed
            // means a sleep of 0.005 s and a step of 0.02 s; a slower pass also steps 0.02 s, and
            // the race then runs slower than the clock.
            double frame = 1.0 / (double)loop_options->lock_fps;
            if (elapsed < frame) {
                io.sleep(frame - elapsed);
                now = io.now();
            }
            *now_out = now;
            return frame;
        }
        if (!online() && loop_options->warp) {
            *now_out = now;
            return 100.0 * tick;
        }
        if (elapsed >= tick) {
            *now_out = now;
            // After a stall the step is cut to 0.125 s, and the time beyond it is dropped, since
            // last_time still moves to now. Without the cap one long frame would call for a burst
            // of ticks.
            return elapsed < 0.125 ? elapsed : 0.125;
        }
        io.sleep(tick - elapsed);
    }
}

void main_loop_event(int code, int down)
{
    MainLoopState &l = main_loop;
    // seen_screen is set at the start of each tick, so a difference means the screen changed
    // earlier in this tick. The latch makes menu_key ignore keys until follow_pointer clears it in
    // the next pass.
    if (menu_state.screen != l.seen_screen) {
        l.seen_screen = menu_state.screen;
        menu_state.key_latch = 1;
    }
    if (code == (int)QWIL_CLOSE) {
        // The window's close button, SIGINT or SIGTERM: the orderly way out.
        menu_state.quit_requested = 1;
        return;
    }
    // A press while a control is being re-bound belongs to the capture.
    if (menu_capture_event(code, down))
        return;
    // Sees releases as well as presses, and comes before the menu tests, so a control let go while
    // a menu is open is not left held.
    control_map_key(loop_map, code, down);
    if (code == menu_keys.cursor_left)
        l.pointer_held = down;
    if (code == menu_keys.esc && down) {
        // ESC is kept from menu_key below, which is why it leaves the quit confirmation for the
        // game where another key would quit.
        menu_state.screen = menu_state.screen < 0 ? SCREEN_MAIN : SCREEN_NONE;
        menu_state.focus = 0;
    }
    if (menu_state.screen >= 0) {
        int before = menu_state.screen;
        if (down && code != menu_keys.esc)
            menu_key(code, 0);
        // A key that changes the screen never acts on the new one.
        if (menu_state.screen != before)
            menu_state.key_latch = 1;
        read_viewed_bike();
        return;
    }

    if (down && binding_matches(&control_bindings[BIND_CONSOLE], code) && l.view != VIEW_EDITOR) {
        menu_state.screen = SCREEN_CONSOLE;
        menu_state.focus = 0;
        return;
    }
    if (l.view == VIEW_NO_TRACK)
        return;
    // The editor has first call on a key; one it does not take goes on to the bindings below.
    if (l.view == VIEW_EDITOR && edit_key(code, down))
        return;
    if (down && binding_matches(&control_bindings[BIND_PAUSE], code)) {
        if (!net_client.connect_host)
            l.paused = !l.paused;
    } else if (down && binding_matches(&control_bindings[BIND_STEP], code)) {
        // Runs at once, outside the tick loop's count, and leaves sim_time alone.
        if (l.paused)
            race_tick();
    } else if (code == 9) {
        int next = main_loop_next_view(l.view);
        // Offline the race ticks again once the view is no longer the editor, so ground and bikes
        // must be settled first.
        if (l.view == VIEW_EDITOR && next != VIEW_EDITOR)
            main_loop_leave_editor();
        l.view = next;
    } else if (down && binding_matches(&control_bindings[BIND_REWIND], code)) {
        demo_seek(-1.0f);
    } else if (down && binding_matches(&control_bindings[BIND_SKIP], code)) {
        demo_seek(1.0f);
    } else if (down && binding_matches(&control_bindings[BIND_PREV], code)) {
        main_loop_switch_rider(-1);
    } else if (down && binding_matches(&control_bindings[BIND_NEXT], code)) {
        main_loop_switch_rider(1);
    }
    // Stands outside the chain above, so a key that is also bound there does both. The picture
    // itself is taken by draw_frame in a later pass.
    if (down && binding_matches(&control_bindings[BIND_SCREENSHOT], code) && l.view != VIEW_EDITOR)
        capture_request_screenshot();
}

void main_loop_run_ticks(double now)
{
    MainLoopState &l = main_loop;
    const double tick = (double)TICK_SECONDS;
    bool first_tick = true;
    // The last tick may run past the target, and the excess counts towards the next pass: with 2.5
    // ticks owed, 3 run and the next pass starts half a tick ahead.
    while (l.sim_time < l.sim_target) {
        l.sim_time += tick;
        // The clock reading at which this tick ends. now matches sim_target, so a tick ending 0.02
        // s short of the target ends at now - 0.02, and events before that belong to it.
        double moment = now - (l.sim_target - l.sim_time);
        l.input = InputState{};
        l.seen_screen = menu_state.screen;

        int code = 0, down = 0;
        if (!online() && fixed_frame_seconds > 0.0) {
            // The clock is the loop's own: event stamps do not place events.
            if (first_tick)
                while (io.next_event(&code, &down))
                    main_loop_event(code, down);
        } else if (l.sim_time < l.sim_target) {
            double whole = floor(moment);
            int seconds = (int)whole;
            int microseconds = (int)((moment - whole) * 1e6);
            while (io.next_event_before(&code, &down, seconds, microseconds))
                main_loop_event(code, down);
        } else {
            // No later tick of this pass could take what is left, so the last one empties the
            // queue.
            while (io.next_event(&code, &down))
                main_loop_event(code, down);
        }
        first_tick = false;

        menu_capture_tick();
        control_map_read_axes(loop_map);
        control_map_sum(loop_map, &l.input);
        if (io.tick_input)
            io.tick_input(&l.input);

        // sim_time has already moved on, so time spent in the menu is not made up when it closes.
        if (l.local_view && menu_state.screen >= 0 && !net_client.connect_host)
            continue;   // the race stands still behind the menu
        if (l.view == VIEW_EDITOR) {
            edit_update();
            if (!online())
                continue;
        }
        if (l.view == VIEW_EDITOR) {
            // Online the race goes on under the editor without the rider's controls.
        } else if (menu_state.screen < 0 && l.view != VIEW_NO_TRACK && l.local_view) {
            if (race_state.time_trial && l.input.back_up > 0.5f &&
                race_settings.time_trial_abort.current == 1)
                race_time_trial_restart();
            // Asked for after the possible restart, so the controls go to the bike that is in the
            // slot now.
            BikeObject *bike = race_slot_bike(race_state.viewed_slot);
            if (bike && race_slot_kind(race_state.viewed_slot) == SLOT_LOCAL)
                phys_apply_controls(bike, &l.input);
        } else if (menu_state.screen < 0 && l.view != VIEW_NO_TRACK) {
            // Someone else's riding: the input steers the camera.
            cam_steer_tick(l.view, &l.input, l.paused);
        }
        // A pause set before connecting would otherwise hold the race still here.
        if (net_client.connect_host)
            l.paused = 0;
        online_tick();
        read_viewed_bike();
        if (!l.paused && l.view != VIEW_NO_TRACK && net_race_may_tick()) {
            race_tick();
            // Tied to the race tick, not the frame, so the recorded sound keeps to simulated time.
            if (loop_options->record_audio && sound_device)
                capture_audio_tick();
        }
    }
}

int main_loop_pass(void)
{
    MainLoopState &l = main_loop;
    choose_view();
    if (!draw_frame())
        return 0;
    feed_engine_sounds();

    double now = 0.0;
    double step = main_loop_measure_frame(&now);
    // Noted before net_warp_step, so the statistics show the measured step and not the adjusted
    // one.
    if (step < main_loop.frame_time_min)
        main_loop.frame_time_min = step;
    if (step > main_loop.frame_time_max)
        main_loop.frame_time_max = step;
    step = net_warp_step(step);
    l.sim_target += step;
    clock_seconds += step;
    l.last_time = now;

    follow_pointer();
    main_loop_run_ticks(now);
    warp_restart();
    if (l.view != VIEW_NO_TRACK) {
        terrain_update_step(track_world.active_terrain);
        MessageRing &m = message_ring;
        // Lines go one at a time: with three shown and expiry at 20 s, the first goes just after
        // 20 and the others at intervals of about 5 s.
        if (clock_seconds > m.msg_expiry_time && m.msg_shown_lines > 0) {
            m.msg_shown_lines -= 1;
            m.msg_expiry_time = clock_seconds + 5.0;
        }
    }
    // Tested only here, so a pass in which quitting was requested still finishes its work.
    return !menu_state.quit_requested;
}
