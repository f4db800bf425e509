// Customize Controls and the capture, on SDL's virtual joysticks and its
// dummy video driver: an axis moved past half its travel binds with the
// range of its side, an axis resting at full travel is left out, esc keeps
// the old binding, a key binds by name, and the rows show what is bound.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ui.h"
#include "core/util.h"
#include "frontend/bindings.h"
#include "frontend/menu.h"
#include "frontend/menu_controls.h"
#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window.h"
#include "platform/qwil_window_internal.h"
#include "support/test_support.h"

namespace {

// Drives the controls menu and its capture without a real device or display. The fixture resets
// the shared bindings, menu state and window options before a test and closes what it opened
// afterwards. A test opens a window with the stick, starts a capture through the menu or directly,
// then feeds it axis positions or key codes. The outcome is read from the binding itself, from the
// text of its row, and from the capture pointer in the menu state, which is null once the capture
// has ended.
const int KEY_ESC = 0x1001, KEY_ENTER = 0x101c;

class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment is set before the first window is created, and the log is reset after
        // its path is set, so that it opens in the test's own folder.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        setenv("QWIL_LOGFILE", (test_temp_dir("capture") + "/lastlog.txt").c_str(), 1);
        qwil_log_reset();
        qwil_window_options_reset();
        qwil_input_reset_names();
        qwil_set_mode_source(nullptr);
        bindings_reset();
        menu_keys.esc = KEY_ESC;
        menu_keys.enter = KEY_ENTER;
        menu_controls_init();
    }
    void TearDown() override
    {
        // The capture and the axes the bindings hold are let go while the window still exists. The
        // window pointer is cleared straight after the destroy, so no later test finds a stale
        // one.
        menu_capture_cancel();
        bindings_close_axes();
        bindings_reset();
        qwil_destroy(main_window);
        util_set_main_window(nullptr);
        qwil_sdl_test_joystick_detach_all();
        menu_keys = MenuKeyCodes{};
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
    }
    // A window with one stick of three axes; axis 2 rests at full travel.
    void open_with_stick()
    {
        ASSERT_EQ(qwil_sdl_test_joystick_attach("Kestrow Test Stick", 3, 4), 0);
        util_set_main_window(qwil_create("Kestrow", 320, 240, 0));
        ASSERT_NE(main_window, nullptr);
        qwil_sdl_test_joystick_set_axis(0, 2, 32767);
        // Waits until the window really reports the pedal at full travel. Otherwise the capture
        // could start with the axis still at 0 and see the change to 32767 as a movement.
        QwilAxis *pedal = qwil_axis_open(main_window, "Joystick1 axis 2");
        ASSERT_NE(pedal, nullptr);
        ASSERT_TRUE(pump_until([&] { return qwil_axis_read(pedal) == 32767; }));
        qwil_axis_close(pedal);
    }
    // Empties the event queue before it tests the condition, so the condition sees the newest axis
    // positions. The events themselves are dropped, so a key press meant for the menu must be
    // passed by hand. Gives up with false after 500 rounds.
    template <class Done> bool pump_until(Done done)
    {
        for (int i = 0; i < 500; i++) {
            int code, down;
            while (qwil_next_event(main_window, &code, &down)) {
            }
            if (done())
                return true;
            qwil_sleep(0, 10000);
        }
        return false;
    }
    static std::string row_text(const ControlBinding &b)
    {
        char text[1200];
        menu_control_value_text(&b, text, (int)sizeof text);
        return text;
    }
};

TEST_F(Capture, AnAxisPastHalfBindsWithItsSideAndARestingAxisIsLeftOut)
{
    open_with_stick();
    ControlBinding &throttle = control_bindings[BIND_THROTTLE];
    menu_state.screen = SCREEN_CONTROLS;
    // The rows of the bindings start at focus 1, hence the offset. The second argument 0 is a
    // release, which is what starts the capture here.
    menu_state.focus = 1 + BIND_THROTTLE;
    menu_key(KEY_ENTER, 0);
    ASSERT_EQ(menu_state.pot_capture, &throttle);
    EXPECT_EQ(row_text(throttle), "<<PRESS A KEY>>");

    // The pedal at full travel never binds; a small move does not either.
    qwil_sdl_test_joystick_set_axis(0, 1, 8000);
    // 8000 / 32768 is about 0.24, below half travel. Twenty ticks give the capture ample chance to
    // bind wrongly, to this axis or to the pedal.
    for (int i = 0; i < 20; i++) {
        int code, down;
        while (qwil_next_event(main_window, &code, &down)) {
        }
        menu_capture_tick();
        qwil_sleep(0, 5000);
    }
    ASSERT_EQ(menu_state.pot_capture, &throttle);

    qwil_sdl_test_joystick_set_axis(0, 0, -19661);  // -0.6
    // The tick runs inside the condition, after the events are drained, so each round offers the
    // capture a fresh position.
    ASSERT_TRUE(pump_until([] {
        menu_capture_tick();
        return menu_state.pot_capture == nullptr;
    }));
    EXPECT_EQ(throttle.key_name, nullptr);
    EXPECT_EQ(throttle.key_code, 0);
    ASSERT_NE(throttle.axis_name, nullptr);
    EXPECT_STREQ(throttle.axis_name, qwil_axis_names(main_window)[0]);
    EXPECT_NE(throttle.axis, nullptr);
    // Both limits are whole sixteenths, -1/16 and -15/16, which a float holds exactly, so plain
    // equality works. With them -19661 reads as (-0.6 + 0.0625) / -0.875, about 0.614.
    EXPECT_EQ(throttle.range_min, -0.0625f);
    EXPECT_EQ(throttle.range_max, -0.9375f);
    EXPECT_EQ(row_text(throttle), std::string(throttle.axis_name) + " (Negative)");
    // The bound axis stays open and reads the stick.
    EXPECT_FLOAT_EQ(binding_axis_value(&throttle, -19661),
                    (-19661.0f / 32768.0f + 0.0625f) / (-0.9375f + 0.0625f));
}

TEST_F(Capture, EscKeepsTheOldBindingAndAKeyBindsByName)
{
    open_with_stick();
    ControlBinding &left = control_bindings[BIND_LEFT];
    menu_watch_pots(&left);
    EXPECT_EQ(menu_capture_event(KEY_ESC, 0), 0);  // releases go their way
    EXPECT_EQ(menu_capture_event(KEY_ESC, 1), 1);
    EXPECT_EQ(menu_state.pot_capture, nullptr);
    // "left" is the default that the fixture's reset put back; the cancelled capture must not have
    // touched it.
    EXPECT_STREQ(left.key_name, "left");
    EXPECT_EQ(row_text(left), "left");

    int code = 0;
    ASSERT_TRUE(qwil_button_code(main_window, &code, "q"));
    menu_watch_pots(&left);
    EXPECT_EQ(menu_capture_event(code, 1), 1);
    EXPECT_EQ(menu_state.pot_capture, nullptr);
    EXPECT_STREQ(left.key_name, qwil_button_name(main_window, code));
    EXPECT_EQ(left.key_code, code);
    EXPECT_EQ(left.axis_name, nullptr);
    // Without a capture the events are the main loop's.
    EXPECT_EQ(menu_capture_event(code, 1), 0);

    // With neither a key nor an axis the row has nothing to name.
    left.key_name = nullptr;
    left.key_code = 0;
    EXPECT_EQ(row_text(left), "None");
}

TEST_F(Capture, AClickOutsideTheRowStartsNoCapture)
{
    open_with_stick();
    // The left button must be the menu's cursor key for its release to count as a click. The first
    // click at x 200 lies right of the row, the second at x 50 inside it; the focus is on the row
    // both times, so only the position decides.
    menu_keys.cursor_left = QWIL_MOUSE_LEFT;
    ControlBinding &b = control_bindings[BIND_CLUTCH];
    b.rect = WidgetRect{10, 10, 100, 30};
    mouse_x = 200;
    mouse_y = 20;
    menu_state.screen = SCREEN_CONTROLS;
    menu_state.focus = 1 + BIND_CLUTCH;
    menu_key(QWIL_MOUSE_LEFT, 0);
    EXPECT_EQ(menu_state.pot_capture, nullptr);
    mouse_x = 50;
    menu_key(QWIL_MOUSE_LEFT, 0);
    EXPECT_EQ(menu_state.pot_capture, &b);
}

}  // namespace
