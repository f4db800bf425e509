// The main loop on a fake clock, sleep and event queue: how a frame's
// time becomes a simulation step, how events fall into ticks and become
// controls, the key latch between menu screens, and the view cycle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "bike/phys_world.h"
#include "core/ui.h"
#include "frontend/bindings.h"
#include "frontend/cmdline.h"
#include "frontend/main_loop.h"
#include "frontend/menu.h"
#include "frontend/menu_race.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

struct FakeEvent {
    double at;
    int code, down;
};

double fake_clock;
double slept;
std::deque<FakeEvent> fake_queue;
std::vector<InputState> tick_inputs;

double fake_now(void)
{
    return fake_clock;
}

void fake_sleep(double seconds)
{
    slept += seconds;
    fake_clock += seconds;
}

int fake_next_before(int *code, int *down, int seconds, int microseconds)
{
    double limit = seconds + microseconds * 1e-6 + 1e-9;
    if (fake_queue.empty() || fake_queue.front().at > limit)
        return 0;
    *code = fake_queue.front().code;
    *down = fake_queue.front().down;
    fake_queue.pop_front();
    return 1;
}

int fake_next(int *code, int *down)
{
    return fake_next_before(code, down, 1 << 30, 0);
}

void record_input(const InputState *input)
{
    tick_inputs.push_back(*input);
}

const MainLoopIo fake_io = {fake_now, fake_sleep, fake_next_before, fake_next, record_input};

const int KEY_X = 0x102d, KEY_ENTER = 0x101c, KEY_UP = 0x1148, KEY_DOWN = 0x1150,
          KEY_ESC = 0x1001;

class MainLoop : public ::testing::Test {
protected:
    LaunchOptions options = launch_options_defaults;
    ControlMapEntry map[CONTROL_MAP_ENTRIES + 1];

    void SetUp() override
    {
        fake_clock = 100.0;
        slept = 0.0;
        fake_queue.clear();
        tick_inputs.clear();
        main_loop_set_io(&fake_io);
        memcpy(map, control_map, sizeof map);
        control_bindings[BIND_THROTTLE].key_code = KEY_X;
        menu_keys.enter = KEY_ENTER;
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        menu_keys.esc = KEY_ESC;
        menu_race_init();
        menu_state.screen = SCREEN_NONE;
        menu_state.focus = 0;
        menu_state.key_latch = 0;
    }
    void TearDown() override
    {
        main_loop_set_io(nullptr);
        control_bindings[BIND_THROTTLE].key_code = 0;
        menu_keys = MenuKeyCodes{};
        menu_state.screen = SCREEN_MAIN;
    }
    void start()
    {
        main_loop_start(&options, map, nullptr, nullptr);
    }
    // One frame's measurement and ticks, the frame having taken elapsed.
    int frame(double elapsed)
    {
        fake_clock += elapsed;
        double now = 0.0;
        double step = main_loop_measure_frame(&now);
        main_loop.sim_target += step;
        main_loop.last_time = now;
        size_t before = tick_inputs.size();
        main_loop_run_ticks(now);
        return (int)(tick_inputs.size() - before);
    }
};

TEST_F(MainLoop, FrameTimeBecomesTheStep)
{
    const double tick = (double)TICK_SECONDS;
    struct Case {
        float lock_fps;
        int warp;
        double elapsed;
        double step;
        double sleep;
        int bucket;
    } cases[] = {
        {0, 0, 0.05, 0.05, 0.0, 3},                 // 6.4 ticks: below 8
        {0, 0, 0.3, 0.125, 0.0, 6},                 // a stall is cut to 0.125 s
        {0, 0, 2.0, 0.125, 0.0, 7},
        {0, 0, 0.002, tick, tick - 0.002, 0},       // waits for a whole tick
        {30, 0, 0.01, 1.0 / 30, 1.0 / 30 - 0.01, 1},
        {30, 0, 0.1, 1.0 / 30, 0.0, 4},             // a slow frame still steps 1/30 s
        {0, 1, 0.01, 100 * tick, 0.0, 1},           // warp: 100 ticks a frame
        {30, 1, 0.01, 1.0 / 30, 1.0 / 30 - 0.01, 1},  // lock-fps wins over warp
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "lock " << c.lock_fps << " warp " << c.warp
                                        << " elapsed " << c.elapsed);
        options.lock_fps = c.lock_fps;
        options.warp = c.warp;
        start();
        slept = 0.0;
        fake_clock += c.elapsed;
        double now = 0.0;
        double step = main_loop_measure_frame(&now);
        EXPECT_NEAR(step, c.step, 1e-9);
        EXPECT_NEAR(slept, c.sleep, 1e-9);
        EXPECT_DOUBLE_EQ(now, fake_clock);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(main_loop.frame_time_histogram[k], k == c.bucket ? 1 : 0) << "bucket " << k;
    }
}

TEST_F(MainLoop, LockedFramesCarryTheRemainderOfATick)
{
    options.lock_fps = 30;   // 4.27 ticks a frame
    start();
    std::vector<int> ticks;
    for (int f = 0; f < 6; f++)
        ticks.push_back(frame(0.0));
    EXPECT_EQ(ticks, (std::vector<int>{5, 4, 4, 5, 4, 4}));
    int total = 0;
    for (int t : ticks)
        total += t;
    EXPECT_EQ(total, (int)ceil(6.0 / 30.0 * 128.0));
}

// The test-only fixed step: the loop's clock moves by the frame time it is
// told, never sleeps and never reads the real clock's frame time; every
// event pending at the end of a frame acts from that frame's first tick.
TEST_F(MainLoop, FixedStepFramesNeverWaitOnTheClock)
{
    setenv("KW_TEST_FRAME_SECONDS", "0.1", 1);
    options.lock_fps = 30;   // the fixed step wins
    start();
    unsetenv("KW_TEST_FRAME_SECONDS");
    const double start_time = fake_clock;
    std::vector<int> ticks;
    for (double elapsed : {0.0, 0.002, 0.5, 3.0, 0.0})   // quick, slow and stalled alike
        ticks.push_back(frame(elapsed));
    EXPECT_EQ(slept, 0.0);
    EXPECT_EQ(ticks, (std::vector<int>{13, 13, 13, 13, 12}));   // 12.8 ticks a frame
    EXPECT_DOUBLE_EQ(main_loop.last_time, start_time + 0.5);
    EXPECT_EQ(main_loop.frame_time_histogram[4], 5);   // 12.8 ticks: below 16

    // Stamps far ahead of the loop's clock still act in the next frame,
    // from its first tick, in their order.
    tick_inputs.clear();
    fake_queue = {{fake_clock + 50.0, KEY_X, 1}};
    frame(0.0);
    fake_queue = {{fake_clock + 50.0, KEY_X, 0}, {fake_clock + 60.0, KEY_X, 1}};
    frame(0.0);
    ASSERT_EQ(tick_inputs.size(), 26u);
    for (size_t i = 0; i < tick_inputs.size(); i++)
        EXPECT_EQ(tick_inputs[i].throttle, 1.0f) << "tick " << i;

    // A value that is no frame time leaves the loop on the real clock.
    for (const char *bad : {"0", "-1", "2", "abc", "0.1x"}) {
        SCOPED_TRACE(bad);
        setenv("KW_TEST_FRAME_SECONDS", bad, 1);
        options.lock_fps = 0;
        start();
        unsetenv("KW_TEST_FRAME_SECONDS");
        slept = 0.0;
        fake_clock += 0.002;
        double now = 0.0;
        EXPECT_NEAR(main_loop_measure_frame(&now), (double)TICK_SECONDS, 1e-9);
        EXPECT_NEAR(slept, (double)TICK_SECONDS - 0.002, 1e-9);
    }
}

TEST_F(MainLoop, KeysCountInTheTicksTheyAreHeld)
{
    start();
    const double tick = (double)TICK_SECONDS;
    double t0 = fake_clock;
    // Held from inside tick 2 to inside tick 5; pressed and released inside
    // tick 7.
    fake_queue = {{t0 + 1.5 * tick, KEY_X, 1}, {t0 + 4.5 * tick, KEY_X, 0},
                  {t0 + 6.2 * tick, KEY_X, 1}, {t0 + 6.6 * tick, KEY_X, 0}};
    ASSERT_EQ(frame(8 * tick), 8);
    std::vector<float> throttle;
    for (const InputState &in : tick_inputs)
        throttle.push_back(in.throttle);
    EXPECT_EQ(throttle, (std::vector<float>{0, 1, 1, 1, 0, 0, 0, 0}));
}

TEST_F(MainLoop, OppositeControlsCancel)
{
    control_bindings[BIND_LEFT].key_code = 0x104b;
    control_bindings[BIND_RIGHT].key_code = 0x104d;
    start();
    fake_queue = {{fake_clock, 0x104b, 1}};
    frame((double)TICK_SECONDS);
    EXPECT_EQ(tick_inputs.back().steer, 1.0f);
    fake_queue = {{fake_clock, 0x104d, 1}};
    frame((double)TICK_SECONDS);
    EXPECT_EQ(tick_inputs.back().steer, 0.0f);
    control_bindings[BIND_LEFT].key_code = 0;
    control_bindings[BIND_RIGHT].key_code = 0;
}

TEST_F(MainLoop, AKeyThatChangesTheScreenNeverActsOnTheNewOne)
{
    const double tick = (double)TICK_SECONDS;
    // Two Enters on the main menu's "New Race" in one tick, then in two
    // ticks of one frame: New Race opens and its "Back to Main Menu" is not
    // pressed.
    for (double gap : {0.0, 1.0 * tick}) {
        SCOPED_TRACE(gap);
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
        menu_state.key_latch = 0;
        start();
        double t = fake_clock + 0.5 * tick;
        fake_queue = {{t, KEY_ENTER, 1}, {t, KEY_ENTER, 0}, {t + gap, KEY_ENTER, 1}};
        frame(3 * tick);
        EXPECT_EQ(menu_state.screen, SCREEN_NEW_RACE);
        EXPECT_EQ(menu_state.focus, 0);
        // The next frame the latch is off again (the pointer step clears
        // it): Enter on "Back to Main Menu" acts.
        menu_state.key_latch = 0;
        fake_queue = {{fake_clock + 0.5 * tick, KEY_ENTER, 1}};
        frame(tick);
        EXPECT_EQ(menu_state.screen, SCREEN_MAIN);
    }
}

TEST_F(MainLoop, EscapeOpensTheMenuAndReturnsFromAnyScreen)
{
    start();
    for (int screen : {SCREEN_MAIN, SCREEN_NEW_RACE, SCREEN_PLAYBACK, SCREEN_BIKE_SETUP,
                       SCREEN_EXIT}) {
        menu_state.screen = screen;
        menu_state.focus = 3;
        menu_state.key_latch = 0;
        main_loop_event(KEY_ESC, 1);
        EXPECT_EQ(menu_state.screen, SCREEN_NONE) << screen;
        EXPECT_EQ(menu_state.focus, 0);
        EXPECT_EQ(menu_state.quit_requested, 0) << "esc keeps playing";
    }
    main_loop_event(KEY_ESC, 1);
    EXPECT_EQ(menu_state.screen, SCREEN_MAIN);
}

TEST_F(MainLoop, TheCloseEventAsksForTheOrderlyShutDown)
{
    start();
    main_loop_event(0xdead, 1);
    EXPECT_EQ(menu_state.quit_requested, 1);
    menu_state.quit_requested = 0;
}

TEST_F(MainLoop, TabCyclesTheViews)
{
    start();
    const int no_editor[] = {VIEW_CHASE, VIEW_FREE, VIEW_ONBOARD, VIEW_CHASE};
    main_loop.view = VIEW_ONBOARD;
    for (int expected : no_editor) {
        main_loop_event(9, 1);
        EXPECT_EQ(main_loop.view, expected);
    }
    track_run.editor_enabled = 1;
    EXPECT_EQ(main_loop_next_view(VIEW_ONBOARD), VIEW_EDITOR);
    EXPECT_EQ(main_loop_next_view(VIEW_EDITOR), VIEW_CHASE);
    track_run.editor_enabled = 0;
    EXPECT_EQ(main_loop_next_view(VIEW_NO_TRACK), VIEW_NO_TRACK);
    main_loop.view = VIEW_NO_TRACK;
    main_loop_event(9, 1);
    EXPECT_EQ(main_loop.view, VIEW_NO_TRACK);
}

}  // namespace
