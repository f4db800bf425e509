// Joysticks through SDL's joystick API, with SDL's virtual joysticks and
// its dummy video driver: no hardware and no display needed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/qwil_base.h"
#include "platform/qwil_devices.h"
#include "platform/qwil_input.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window.h"
#include "platform/qwil_window_internal.h"
#include "support/test_support.h"

// Simulated input is compared with what a window reports: virtual sticks are attached, the window
// is opened, devices are looked up by name, and then presses and axis moves are injected and
// polled for. The last test does the same with mouse and keyboard events. Every test runs twice,
// with the threaded option on and off. The fixture shares the window and the log path with its
// helpers, and sticks are attached before open() so that the opening roll call finds them.
class Joysticks : public testing::TestWithParam<bool> {
protected:
    std::string log_path;
    QwilWindow *w = nullptr;

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // Sticks report only to a focused window, as a device acquired for
        // the foreground does; the dummy driver's window never has focus.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        log_path = test_temp_dir("joystick") + "/lastlog.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        // The mouse and keyboard test later replaces this whole string, so it has to repeat the
        // threading part itself.
        setenv("QWIL_OPTIONS", GetParam() ? "[threaded:yes]" : "", 1);
        qwil_log_reset();
        qwil_options_reset();
        qwil_window_options_reset();
        qwil_input_reset_names();
        qwil_set_mode_source(nullptr);
    }
    void TearDown() override
    {
        // The window is destroyed before the sticks are detached. w is still null here if a test
        // stopped before open().
        qwil_destroy(w);
        w = nullptr;
        qwil_sdl_test_joystick_detach_all();
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
        unsetenv("QWIL_OPTIONS");
        qwil_options_reset();
        qwil_window_options_reset();
    }
    void open()
    {
        w = qwil_create("Kestrow", 320, 240, 0);
        ASSERT_NE(w, nullptr) << test_read_file(log_path);
    }
    std::string log() { return test_read_file(log_path); }

    // Reads events for up to five seconds until one with this code comes.
    bool wait_event(int want, int *down)
    {
        for (int i = 0; i < 500; i++) {
            int code, d;
            // Empties the queue before sleeping. Events with other codes are thrown away, so a
            // caller that needs two different codes in unknown order can't call this twice.
            while (qwil_next_event(w, &code, &d)) {
                if (code == want) {
                    *down = d;
                    // Returns at the first match and leaves later events queued, so a press and
                    // its release can be awaited one after the other. On a timeout *down is left
                    // as it was.
                    return true;
                }
            }
            qwil_sleep(0, 10000);
        }
        return false;
    }
    // Polls until the axis reads the wanted value and returns the last reading either way, so a
    // timeout shows up in the caller's comparison with the actual value. Button events that arrive
    // meanwhile are discarded.
    int wait_axis(QwilAxis *axis, int want)
    {
        int v = 0;
        for (int i = 0; i < 500; i++) {
            int code, d;
            while (qwil_next_event(w, &code, &d)) {
            }
            v = qwil_axis_read(axis);
            if (v == want)
                break;
            qwil_sleep(0, 10000);
        }
        return v;
    }
};

TEST_P(Joysticks, RollCallNamesTheSticks)
{
    // Attaching returns an index counted from 0, which the set_button and set_axis calls take,
    // while device names count from 1: index 0 is "Joystick1".
    ASSERT_EQ(qwil_sdl_test_joystick_attach("Kestrow Test Stick", 3, 12), 0);
    ASSERT_EQ(qwil_sdl_test_joystick_attach("Second Stick", 2, 4), 1);
    open();
    QwilInputDevice *one = qwil_device_find(w, "Joystick1");
    QwilInputDevice *two = qwil_device_find(w, "Joystick2");
    ASSERT_NE(one, nullptr) << log();
    ASSERT_NE(two, nullptr) << log();
    EXPECT_EQ(one->axis_count, 3);
    EXPECT_EQ(one->button_count, 12);
    EXPECT_EQ(two->axis_count, 2);
    std::string text = log();
    for (const char *line : {"DirectInput roll call...\n", "Joystick 1 (Kestrow Test Stick)\n",
                             "3 axes, 12 keys\n", "Joystick 2 (Second Stick)\n",
                             "Adding axis \"Joystick1 axis 2\"\n", "End of DirectInput roll call\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    bool listed = false;
    // The name list ends with a null pointer.
    for (const char *const *n = qwil_axis_names(w); *n; n++)
        listed = listed || std::string(*n) == "Joystick2 axis 1";
    EXPECT_TRUE(listed);
    // The letter picks the stick, so "b" must lead to the second device rather than to another
    // axis of the first.
    QwilAxis *b = qwil_axis_open(w, "joystick-b-x");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->device, two);
    qwil_axis_close(b);
}

TEST_P(Joysticks, ButtonsArriveAsEventsAndAxesReadTheStick)
{
    ASSERT_EQ(qwil_sdl_test_joystick_attach("Kestrow Test Stick", 2, 8), 0);
    open();
    QwilInputDevice *stick = qwil_device_find(w, "Joystick1");
    ASSERT_NE(stick, nullptr);
    int code = 0;
    // Names and codes must convert both ways: the name gives the device id OR-ed with the button
    // number, and that code gives the same name back.
    ASSERT_TRUE(qwil_button_code(w, &code, "Joystick1 button 5"));
    EXPECT_EQ(code, stick->id | 5);
    EXPECT_STREQ(qwil_button_name(w, code), "Joystick1 button 5");

    int s0, u0;
    qwil_time(&s0, &u0);
    qwil_sdl_test_joystick_set_button(0, 5, 1);
    int down = -1;
    ASSERT_TRUE(wait_event(code, &down));
    EXPECT_EQ(down, 1);
    qwil_sdl_test_joystick_set_button(0, 5, 0);
    ASSERT_TRUE(wait_event(code, &down));
    EXPECT_EQ(down, 0);

    // Axes can be opened by alias or by device name with an index; here x is axis 0 and y is axis
    // 1 of the same stick.
    QwilAxis *x = qwil_axis_open(w, "joystick-a-x");
    QwilAxis *y = qwil_axis_open(w, "Joystick1.axis[1]");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // Both targets differ from 0, the value wait_axis() starts from, so an axis at rest can't
    // pass.
    qwil_sdl_test_joystick_set_axis(0, 1, 20000);
    EXPECT_EQ(wait_axis(y, 20000), 20000);
    qwil_sdl_test_joystick_set_axis(0, 0, -32768);
    EXPECT_EQ(wait_axis(x, -32767), -32767);  // the range is -32767..32767
    qwil_axis_close(x);
    qwil_axis_close(y);
}

TEST_P(Joysticks, ButtonEventsCarryTheirStamps)
{
    ASSERT_EQ(qwil_sdl_test_joystick_attach("Kestrow Test Stick", 0, 2), 0);
    open();
    int code = 0;
    // The number in this alias counts from 1, so "joystick-a-2" is the button set below with index
    // 1.
    ASSERT_TRUE(qwil_button_code(w, &code, "joystick-a-2"));
    int s0, u0;
    qwil_time(&s0, &u0);
    qwil_sdl_test_joystick_set_button(0, 1, 1);
    bool seen = false;
    for (int i = 0; i < 500 && !seen; i++) {
        int c, d, s, u;
        while (qwil_next_event_timed(w, &c, &d, &s, &u)) {
            if (c != code)
                continue;
            seen = true;
            // Seconds and microseconds are joined before comparing, as the microsecond part alone
            // may go backwards: from 10 s 900000 to 11 s 100000 gives 1000 - 800 = 200 ms.
            long long age_ms = ((long long)s - s0) * 1000 + (u - u0) / 1000;
            // The start time is read before the press, so the age should not be negative; -1
            // tolerates a stamp that falls slightly early.
            EXPECT_GE(age_ms, -1);
            EXPECT_LT(age_ms, 5000);
        }
        qwil_sleep(0, 10000);
    }
    EXPECT_TRUE(seen);
}

TEST_P(Joysticks, AGamepadWith600ButtonsKeepsTheFirst500)
{
    ASSERT_EQ(qwil_sdl_test_joystick_attach("Huge Pad", 1, 600), 0);
    open();
    QwilInputDevice *pad = qwil_device_find(w, "Joystick1");
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->button_count, 500);
    EXPECT_NE(log().find("Wow! This thing has a lot of buttons!\n"
                         "The first ignored button is called \"Button 500\"\n"),
              std::string::npos);
    int code = 0;
    ASSERT_TRUE(qwil_button_code(w, &code, "Joystick1 button 0"));
    // Button 256 is within the 500 counted buttons and still has no code, so button_count is not
    // the limit for name lookup.
    EXPECT_FALSE(qwil_button_code(w, &code, "Joystick1 button 256"));
    // Reading events stays bounded with such a device attached.
    int c, d;
    // There is no sleep and no deadline here: a device that produced events without end would keep
    // the inner loop from finishing.
    for (int i = 0; i < 10; i++)
        while (qwil_next_event(w, &c, &d)) {
        }
}

TEST_P(Joysticks, SystemMouseAndKeyboardWhenNotSticksOnly)
{
    // SetUp() has already set the options, so they are reset again after the change, and before
    // open().
    setenv("QWIL_OPTIONS", GetParam() ? "[threaded:yes][dinputsticksonly:no]" : "[dinputsticksonly:no]", 1);
    qwil_options_reset();
    open();
    QwilInputDevice *mouse = qwil_device_find(w, "Mouse");
    QwilInputDevice *keyboard = qwil_device_find(w, "Keyboard");
    ASSERT_NE(mouse, nullptr) << log();
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(mouse->axis_count, 3);
    EXPECT_EQ(keyboard->button_count, 256);
    EXPECT_NE(log().find("axis 0 is relative\n"), std::string::npos);

    int right = 0, rctrl = 0;
    ASSERT_TRUE(qwil_button_code(w, &right, "mouse-right"));
    // SDL numbers the right mouse button 3, but here it is button 1 of the device, so the event
    // pushed below must be translated.
    EXPECT_EQ(right, mouse->id | 1);
    // An extended key has 0x80 added to its scan code: 0x1d + 0x80 = 29 + 128 = 157.
    ASSERT_TRUE(qwil_button_code(w, &rctrl, "Keyboard button 157"));  // extended 0x1d
    ASSERT_TRUE(qwil_sdl_test_push_mouse_button(3, 1));
    ASSERT_TRUE(qwil_sdl_test_push_key(228, 0, 1));  // Right Ctrl
    // Both presses are collected in one loop because they may come in either order, and
    // wait_event() would discard the one it was not asked for.
    bool seen_right = false, seen_rctrl = false;
    for (int i = 0; i < 500 && !(seen_right && seen_rctrl); i++) {
        int c, d;
        while (qwil_next_event(w, &c, &d)) {
            seen_right = seen_right || (c == right && d == 1);
            seen_rctrl = seen_rctrl || (c == rctrl && d == 1);
        }
        qwil_sleep(0, 10000);
    }
    EXPECT_TRUE(seen_right);
    EXPECT_TRUE(seen_rctrl);
}

// The generator turns the parameter into a readable suffix, so a failure shows which mode it came
// from, as in RollCallNamesTheSticks/Threaded.
INSTANTIATE_TEST_SUITE_P(Threading, Joysticks, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Threaded" : "MainThread");
                         });
