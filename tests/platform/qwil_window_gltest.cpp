// The window and its OpenGL context on a real display (Xvfb in CI), once
// with the window on the main thread and once on its message thread.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window.h"
#include "platform/qwil_window_internal.h"
#include "support/gl_harness.h"
#include "support/test_support.h"

// Every wait below is for a condition, with a deadline generous enough for
// a loaded machine (the window system's replies can take seconds there).
static const long long wait_limit_ms = 30000;

static long long now_ms()
{
    int s, u;
    qwil_time(&s, &u);
    return (long long)s * 1000 + u / 1000;
}

// start_ms must come from now_ms(). The loops below test this before each round, so the first
// round runs at once and a slow round may end somewhat past the limit.
static bool deadline_passed(long long start_ms)
{
    return now_ms() - start_ms > wait_limit_ms;
}

// The parameter is the "threaded" option: false keeps the window on the main thread, true gives it
// a message thread. Each TEST_P body therefore runs twice and has to hold for both.
class Window : public testing::TestWithParam<bool> {
protected:
    std::string log_path;
    // Owned by the fixture. A test that closes the window itself must set this to null, or
    // TearDown closes it a second time.
    QwilWindow *window = nullptr;

    void SetUp() override
    {
        log_path = test_temp_dir("window") + "/lastlog.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        setenv("QWIL_OPTIONS", GetParam() ? "[threaded:yes]" : "[threaded:no]", 1);
        // The resets come after the setenv calls and before the open, so that the open works from
        // this test's log path and options and not from those of the test before.
        qwil_log_reset();
        qwil_options_reset();
        qwil_window_options_reset();
        qwil_input_reset_names();
        qwil_set_mode_source(nullptr);  // list the modes again, into this log
        // A fatal failure here skips the test body, but TearDown still runs; that is why it checks
        // window for null.
        ASSERT_TRUE(getenv("DISPLAY")) << "no display: run under xvfb-run -a";
        window = qwil_gl_open("Kestrow", 640, 480, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr) << test_read_file(log_path);
        gl_harness_pin_driver();
    }

    void TearDown() override
    {
        if (window)
            qwil_gl_close(window);
        window = nullptr;
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
        unsetenv("QWIL_OPTIONS");
        qwil_options_reset();
        qwil_window_options_reset();
    }

    // Waits (reading no events) until begin-frame gives a frame.
    QwilFrame *wait_frame()
    {
        // A frame returned from here has been begun, so the caller owes a qwil_gl_end_frame.
        // Messages are pumped between tries because a window on the main thread has no other
        // thread to handle them. Null means the deadline passed.
        for (long long t0 = now_ms(); !deadline_passed(t0);) {
            if (QwilFrame *f = qwil_gl_begin_frame(window))
                return f;
            qwil_pump_messages(window);
            qwil_sleep(0, 10000);
        }
        return nullptr;
    }

    // Reads events until one with this code comes.
    bool wait_event(int want, int *down_out = nullptr, int *s_out = nullptr,
                    int *u_out = nullptr)
    {
        // Events with other codes are read and dropped, so waits must follow the order in which
        // events come. The out values are written on a match alone, and events behind the match
        // stay queued for the next call.
        for (long long t0 = now_ms(); !deadline_passed(t0);) {
            int code, down, s, u;
            while (qwil_next_event_timed(window, &code, &down, &s, &u)) {
                if (code == want) {
                    if (down_out)
                        *down_out = down;
                    if (s_out)
                        *s_out = s;
                    if (u_out)
                        *u_out = u;
                    return true;
                }
            }
            qwil_sleep(0, 10000);
        }
        return false;
    }

    // Reads events for about wait_ms, in passes 10 ms apart: drain(10) makes one pass, and a value
    // below 10 makes none. Several callers ignore the result and use it to keep the window's
    // messages moving.
    std::vector<std::pair<int, int>> drain(int wait_ms)
    {
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < wait_ms / 10; i++) {
            int code, down;
            while (qwil_next_event(window, &code, &down))
                got.push_back({code, down});
            qwil_sleep(0, 10000);
        }
        return got;
    }
};

// Each search starts behind the previous hit, so other lines may lie between the wanted ones but
// their order must hold. In "A\nB\n", looking for B and then A finds B, moves to the end and
// returns npos. An empty list gives 0.
static size_t find_in_order(const std::string &log, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t hit = log.find(line, at);
        if (hit == std::string::npos)
            return std::string::npos;
        at = hit + line.size();
    }
    return at;
}

TEST_P(Window, FramesSwapAndTheLogTellsTheStory)
{
    QwilFrame *frame = wait_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 480);
    // Drawing goes through OpenGL, so the frame has no pixel memory to offer.
    EXPECT_EQ(frame->pixels, nullptr);
    EXPECT_EQ(frame->pitch, 0);

    // The context is a compatibility one: fixed-function drawing works.
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // With both matrices at identity, vertex coordinates are clip coordinates, -1 to 1 across the
    // window. The quad from x = -1 to 0 then covers the left half, pixels 0 to 319 of 640.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(0, -1);
    glVertex2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    unsigned char left[4], right[4];
    // Column 100 lies in the red quad and column 500 in the blue clear colour. Reading must come
    // before the end of the frame, because a swap leaves the back buffer undefined.
    glReadPixels(100, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(500, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);
    EXPECT_EQ(qwil_gl_end_frame(window), 1);

    // While a switch is in progress there is no frame.
    qwil_set_paused(window, 1);
    // A null begin opens no frame, so no end belongs to it; the end below pairs with the begin
    // after the pause is lifted.
    EXPECT_EQ(qwil_gl_begin_frame(window), nullptr);
    qwil_set_paused(window, 0);
    ASSERT_NE(qwil_gl_begin_frame(window), nullptr);
    EXPECT_EQ(qwil_gl_end_frame(window), 1);

    const QwilDisplayMode *modes = qwil_display_modes();
    // A width of 0 in the first entry would mean an empty list.
    ASSERT_GT(modes[0].width, 0);
    EXPECT_TRUE(modes[0].bits == 24 || modes[0].bits == 32) << modes[0].bits;

    // Closed here and not in TearDown, because the shutdown lines must be in the log before it is
    // read.
    qwil_gl_close(window);
    window = nullptr;
    std::string log = test_read_file(log_path);
    std::vector<std::string> lines = {"QWIL 0.31\n", "Registry mode is ", "Options:\n",
                                      std::string(" threaded: [") + (GetParam() ? "on" : "off") +
                                          "]\n"};
    // The threaded run has three lines more: the thread's start before the window is created, the
    // close flag after the context is deleted, and the thread's end after the shutdown is
    // complete.
    if (GetParam())
        lines.push_back("Starting message processing thread\n");
    for (const char *l : {"Creating window\n", "DirectInput roll call...\n",
                          "End of DirectInput roll call\n", "Choosing pixel format\n",
                          "Setting pixel format 1\n", "Creating OpenGL context\n",
                          "Deleting OpenGL context\n"})
        lines.push_back(l);
    if (GetParam())
        lines.push_back("Setting close flag\n");
    lines.push_back("Closing input devices\n");
    lines.push_back("Destroying window\n");
    lines.push_back("Window shutdown complete\n");
    if (GetParam())
        lines.push_back("Message processing thread done\n");
    EXPECT_NE(find_in_order(log, lines), std::string::npos) << log;
}

TEST_P(Window, ResizeChangesTheFrame)
{
    ASSERT_NE(wait_frame(), nullptr);
    ASSERT_EQ(qwil_gl_end_frame(window), 1);
    ASSERT_EQ(qwil_set_video_mode(window, 800, 600, 0), 1);
    QwilFrame *frame = nullptr;
    // The mode change takes effect some time after the call returns, so frames of the old size may
    // still come. They are ended and skipped; the loop breaks with the 800x600 frame still begun,
    // for the checks below.
    for (long long t0 = now_ms(); !deadline_passed(t0);) {
        drain(10);
        frame = wait_frame();
        ASSERT_NE(frame, nullptr);
        if (frame->width == 800 && frame->height == 600)
            break;
        qwil_gl_end_frame(window);
        // Cleared so that running out of time shows up as null in the check after the loop, not as
        // a stale frame.
        frame = nullptr;
    }
    ASSERT_NE(frame, nullptr) << test_read_file(log_path);
    GLint viewport[4];
    glViewport(0, 0, frame->width, frame->height);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(qwil_gl_end_frame(window), 1);
    std::string log;
    // The log line need not be there as soon as the first frame has the new size, so the file is
    // read again until it shows up.
    for (long long t0 = now_ms(); !deadline_passed(t0);) {
        log = test_read_file(log_path);
        if (log.find("WM_SIZE message 800x600\n") != std::string::npos)
            break;
        drain(10);
    }
    EXPECT_NE(log.find("WM_SIZE message 800x600\n"), std::string::npos) << log;
}

TEST_P(Window, CloseRequestsAndSignalsArriveAsCloseEvents)
{
    ASSERT_TRUE(qwil_sdl_test_push_close(qwil_window_handle(window)));
    int down = 0;
    ASSERT_TRUE(wait_event((int)QWIL_CLOSE, &down));
    EXPECT_EQ(down, 1);
    for (int sig : {SIGTERM, SIGINT}) {
        // raise returns after the handler has run. Without a handler for the signal, its default
        // action would end the whole test program here.
        raise(sig);
        ASSERT_TRUE(wait_event((int)QWIL_CLOSE, &down)) << "signal " << sig;
        EXPECT_EQ(down, 1);
    }
    // The window stays open: the program decides.
    QwilFrame *frame = wait_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(qwil_gl_end_frame(window), 1);
}

TEST_P(Window, KeysTextAndButtonsAreStampedOnTheClock)
{
    // Key positions numbered as SDL scancodes, which follow the USB keyboard table. They differ
    // from the scan codes expected in the events below.
    enum { USB_A = 4, USB_TAB = 43, USB_RCTRL = 228 };
    ASSERT_TRUE(qwil_sdl_test_push_key(USB_A, 'a', 1));
    ASSERT_TRUE(qwil_sdl_test_push_text("a\xc3\xa9"));  // a, e acute
    ASSERT_TRUE(qwil_sdl_test_push_key(USB_A, 'a', 0));
    ASSERT_TRUE(qwil_sdl_test_push_key(USB_TAB, '\t', 1));
    ASSERT_TRUE(qwil_sdl_test_push_key(USB_RCTRL, 0, 1));
    ASSERT_TRUE(qwil_sdl_test_push_mouse_button(3, 1));
    ASSERT_TRUE(qwil_sdl_test_push_mouse_button(3, 0));
    // Taken after the pushes, so an event stamped on the same clock should be close to this
    // moment.
    int s0, u0;
    qwil_time(&s0, &u0);

    // Keys arrive as 0x1000 plus a scan code, and text as character codes with down set to 1. The
    // letter 'a' comes from the pushed text and not from its key, and the two bytes c3 a9 become
    // the single 0xe9. Tab gives both its key and character 9, right ctrl its key alone. Mouse
    // button 3 arrives as 0x2002.
    std::vector<std::pair<int, int>> want = {
        {0x101e, 1}, {'a', 1},    {0xe9, 1},   {0x101e, 0}, {0x100f, 1},
        {9, 1},      {0x111d, 1}, {0x2002, 1}, {0x2002, 0},
    };
    std::vector<std::pair<int, int>> got;
    bool stamps_ok = true;
    // The inner loop empties the queue before the count is tested again, so a surplus event found
    // in the same pass also fails the comparison.
    for (long long t0 = now_ms(); !deadline_passed(t0) && got.size() < want.size();) {
        int code, down, s, u;
        while (qwil_next_event_timed(window, &code, &down, &s, &u)) {
            got.push_back({code, down});
            // Stamped on the program's clock, not SDL's.
            long long age_ms = ((long long)s0 - s) * 1000 + (u0 - u) / 1000;
            // The microsecond part may be negative: from 11 s 900000 us to 12 s 100000 us is 1000
            // - 800 = 200 ms. Both signs are allowed for, and five seconds leave room for a slow
            // machine while exposing a clock with another starting point.
            if (age_ms < -5000 || age_ms > 5000)
                stamps_ok = false;
        }
        qwil_sleep(0, 10000);
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(stamps_ok);
}

TEST_P(Window, CursorAxesFollowThePointer)
{
    ASSERT_NE(wait_frame(), nullptr);
    qwil_gl_end_frame(window);
    QwilAxis *x = qwil_axis_open(window, "cursor-x");
    QwilAxis *y = qwil_axis_open(window, "cursor-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // The X server may map or place the window after the first warp (a
    // loaded machine stretches that), so the pointer is moved again every
    // half second until the axes report it, for up to 30 s.
    int rx = -1, ry = -1;
    long long t0 = now_ms();
    for (int i = 0; !deadline_passed(t0); i++) {
        // A round takes about 10 ms in drain, so 50 rounds make the half second. The first round
        // moves the pointer at once.
        if (i % 50 == 0)
            qwil_sdl_test_warp_cursor(qwil_window_handle(window), 123, 45);
        drain(10);
        rx = qwil_axis_read(x);
        ry = qwil_axis_read(y);
        // Both axes have to agree in the same round. After a timeout the last values read remain
        // in rx and ry for the failure message.
        if (rx == 123 && ry == 45)
            break;
    }
    EXPECT_EQ(rx, 123);
    EXPECT_EQ(ry, 45);
    qwil_axis_close(x);
    qwil_axis_close(y);
}

TEST_P(Window, KeyNamesFollowTheDisplaysKeymap)
{
    // Asked again now that the window system's keymap is loaded.
    qwil_input_reset_names();
    // Codes are 0x1000 plus the scan code, with 0x100 added for the second key of a pair: enter is
    // 0x101c and keypad enter 0x111c, "/" is 0x1035 and "keypad /" 0x1135.
    const std::pair<const char *, int> names[] = {
        {"x", 0x102d},        {"right ctrl", 0x111d}, {"pause", 0x1045}, {"\\", 0x102b},
        {"keypad enter", 0x111c}, {"esc", 0x1001},    {"enter", 0x101c}, {"page down", 0x1151},
        {"n", 0x1031},        {"m", 0x1032},          {"keypad /", 0x1135}, {"/", 0x1035},
    };
    for (const auto &n : names) {
        int code = 0;
        EXPECT_TRUE(qwil_button_code(window, &code, n.first)) << n.first;
        EXPECT_EQ(code, n.second) << n.first;
    }
    // A round trip over scan codes 1 to 0x1ff: the name given for a code must lead back to that
    // same code. Two codes sharing one name would fail, as a name can give back just one of them.
    for (int scan = 1; scan < 0x200; scan++) {
        const char *name = qwil_button_name(window, 0x1000 + scan);
        int code = 0;
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(qwil_button_code(window, &code, name) && code == 0x1000 + scan)
            << name << " " << std::hex << scan;
    }
}

TEST_P(Window, FullscreenAndBackByVideoMode)
{
    // The first listed mode stands for the desktop. Its size is what the 0 x 0 request below is
    // expected to produce.
    const QwilDisplayMode *desktop = qwil_display_modes();
    ASSERT_GT(desktop->width, 0);
    // Draws frames until one has the wanted size, since a switch shows up some time after it is
    // asked for. Each frame is ended before its size is acted on, so no frame is open at the next
    // mode change.
    auto wait_size = [&](int want_w, int want_h) {
        for (long long t0 = now_ms(); !deadline_passed(t0);) {
            drain(10);
            QwilFrame *f = wait_frame();
            if (!f)
                return false;
            bool ok = f->width == want_w && f->height == want_h;
            qwil_gl_end_frame(window);
            if (ok)
                return true;
        }
        return false;
    };
    // The window is mapped and drawing before its mode changes.
    ASSERT_TRUE(wait_size(640, 480));
    // 0 x 0 is the desktop mode.
    ASSERT_EQ(qwil_set_video_mode(window, 0, 0, QWIL_OPEN_FULLSCREEN), 1);
    EXPECT_TRUE(wait_size(desktop->width, desktop->height)) << test_read_file(log_path);
    ASSERT_EQ(qwil_set_video_mode(window, 640, 480, 0), 1);
    EXPECT_TRUE(wait_size(640, 480)) << test_read_file(log_path);
}

TEST_P(Window, ClosingInTheMiddleOfAFrame)
{
    // The fatal exit closes the context wherever it happens, frames included.
    ASSERT_NE(wait_frame(), nullptr);
    ASSERT_EQ(qwil_set_video_mode(window, 700, 500, 0), 1);  // the window thread wants the lock
    // 50 ms for the window thread to get as far as waiting for the lock, which this thread still
    // holds through its open frame.
    qwil_sleep(0, 50000);
    // Called with the frame begun and not ended. A close that waited for the frame's end would
    // hang here, as this same thread would have to end it.
    qwil_gl_close(window);
    window = nullptr;
    EXPECT_NE(test_read_file(log_path).find("Window shutdown complete\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Threading, Window, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             // The text becomes the last part of the test's name, as in
                             // Threading/Window.ResizeChangesTheFrame/Threaded. GoogleTest accepts
                             // letters, digits and underscores there, and the two names must
                             // differ.
                             return std::string(info.param ? "Threaded" : "MainThread");
                         });

// A display that cannot be reached is never stood in for by a made-up
// one: the desktop is unknown (640 x 480, and the caller is told) and no
// mode is listed. The window and its fullscreen switches then never work
// on a desktop other than the one the modes were listed from.
TEST(DisplayUnreachable, NoMadeUpDesktop)
{
    std::string log_path = test_temp_dir("unreachable") + "/lastlog.txt";
    setenv("QWIL_LOGFILE", log_path.c_str(), 1);
    qwil_log_reset();
    const char *was_x11 = getenv("DISPLAY");
    const char *was_wayland = getenv("WAYLAND_DISPLAY");
    // Copied because the setenv and unsetenv calls below may invalidate the memory getenv pointed
    // to. Afterwards the pointers serve just to tell whether the variables were set.
    std::string saved_x11 = was_x11 ? was_x11 : "";
    std::string saved_wayland = was_wayland ? was_wayland : "";
    setenv("DISPLAY", ":65531", 1);  // nothing listens there
    unsetenv("WAYLAND_DISPLAY");
    // Drops modes listed by earlier tests, so the calls below have to ask the display that cannot
    // be reached.
    qwil_set_mode_source(nullptr);
    int w = 0, h = 0;
    // The return value of 0 is how the caller is told; the fallback size is written all the same.
    EXPECT_EQ(qwil_desktop_size(&w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(qwil_display_modes()[0].width, 0);
    // A variable that was unset is removed again, not set to an empty string, which is a different
    // state for code that tests for its presence.
    if (was_x11)
        setenv("DISPLAY", saved_x11.c_str(), 1);
    else
        unsetenv("DISPLAY");
    if (was_wayland)
        setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
    // Repeated once the environment is restored, so that later tests list the real display's modes
    // and not the empty list made here.
    qwil_set_mode_source(nullptr);
    std::string log = test_read_file(log_path);
    // SDL's failure must be in the log, while the line naming the desktop mode must be missing,
    // since no mode was found.
    EXPECT_NE(log.find("SDL: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Registry mode is "), std::string::npos) << log;
    qwil_log_reset();
    unsetenv("QWIL_LOGFILE");
}

// The shared window of the GL tests draws and reads back.
TEST(GlHarness, DrawsAndReadsBack)
{
    const QwilFrame *frame = gl_harness_begin_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, GL_HARNESS_WIDTH);
    EXPECT_EQ(frame->height, GL_HARNESS_HEIGHT);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<unsigned char> px = gl_harness_read_rgba(10, 10, 2, 2);
    // 2 x 2 pixels of four bytes each. The check is fatal because the loop below indexes up to
    // px[13].
    ASSERT_EQ(px.size(), 16u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(px[(size_t)i * 4 + 0], 0);
        EXPECT_EQ(px[(size_t)i * 4 + 1], 255);
    }
    EXPECT_EQ(gl_harness_end_frame(), 1);
    // The second frame of the same program uses the same window.
    ASSERT_NE(gl_harness_begin_frame(), nullptr);
    // Ends the second frame too, so that the shared window is left with no frame open for tests
    // that run later.
    EXPECT_EQ(gl_harness_end_frame(), 1);
}
