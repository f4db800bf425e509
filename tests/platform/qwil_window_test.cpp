// Display-mode list, best-fit choice and fullscreen switching against a
// fake display, and the window record; no window system involved.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qwil_base.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window.h"
#include "platform/qwil_window_internal.h"
#include "support/test_support.h"

// The one piece of state behind the fake callbacks: they answer from desktop, have_desktop and
// modes, and append to calls one string for each switch asked of them. A test fills in the first
// three, runs the window code, then compares calls to see which switches happened and in what
// order.
struct FakeDisplay {
    bool have_desktop = true;
    QwilSystemMode desktop = {1920, 1080, 32, 60};
    std::vector<QwilSystemMode> modes;
    std::vector<std::string> calls;
};

static FakeDisplay display;

// The array gets one element more than there are modes, so an empty list still asks calloc for a
// nonzero size. The fake keeps no pointer to it, so releasing it falls to the caller. Modes are
// handed over even when the result is 0 for an unknown desktop.
static int fake_list(QwilSystemMode *desktop, QwilSystemMode **modes, int *count)
{
    *desktop = display.desktop;
    *count = (int)display.modes.size();
    *modes = (QwilSystemMode *)calloc(display.modes.size() + 1, sizeof(QwilSystemMode));
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!display.modes.empty())
        memcpy(*modes, display.modes.data(), display.modes.size() * sizeof(QwilSystemMode));
    return display.have_desktop;
}

static int fake_desktop(QwilSystemMode *desktop)
{
    *desktop = display.desktop;
    return display.have_desktop;
}

static int fake_fullscreen(void *handle, int w, int h, int desktop)
{
    // The prefix tells a return to the desktop size from a real mode switch, as in "desktop
    // 1920x1080" against "mode 1024x768".
    display.calls.push_back((desktop ? "desktop " : "mode ") + std::to_string(w) + "x" +
                            std::to_string(h));
    return 1;
}

static int fake_windowed(void *handle)
{
    display.calls.push_back("windowed");
    return 1;
}

static const QwilModeSource fake_source = {fake_list, fake_desktop, fake_fullscreen,
                                           fake_windowed};

class Modes : public testing::Test {
protected:
    std::string log_path;
    void SetUp() override
    {
        // A fresh display drops the modes and recorded calls of the test before; it must be in
        // place before the source is set and anything can query it.
        display = FakeDisplay();
        log_path = test_temp_dir("modes") + "/lastlog.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        // The reset comes after the variable is set, so a log path looked up from here on is this
        // test's own.
        qwil_log_reset();
        qwil_set_mode_source(&fake_source);
    }
    void TearDown() override
    {
        qwil_set_mode_source(nullptr);
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
    }
    std::vector<QwilDisplayMode> listed()
    {
        std::vector<QwilDisplayMode> out;
        // The list carries no count: an entry of width 0 ends it.
        for (const QwilDisplayMode *m = qwil_display_modes(); m->width; m++)
            out.push_back(*m);
        return out;
    }
};

static bool operator==(const QwilDisplayMode &a, const QwilDisplayMode &b)
{
    return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

TEST_F(Modes, DesktopFirstThenUsableModesWithoutRepeats)
{
    // Refresh rate plays no part in what counts as a repeat. 1280x1024x24@60 repeats the desktop
    // despite its 75 Hz and 800x600x24@75 repeats the mode before it, while 800x600x16 differs in
    // depth and stays. With the 4-bit mode refused, six modes add three entries after the desktop.
    display.desktop = {1280, 1024, 24, 75};
    display.modes = {{1280, 1024, 24, 60}, {800, 600, 24, 60}, {800, 600, 24, 75},
                     {640, 480, 4, 60},    {800, 600, 16, 60}, {1024, 768, 32, 60}};
    std::vector<QwilDisplayMode> want = {
        {1280, 1024, 24}, {800, 600, 24}, {800, 600, 16}, {1024, 768, 32}};
    EXPECT_EQ(listed(), want);
    // Built once: a changed display is not asked again.
    display.modes.clear();
    EXPECT_EQ(listed(), want);
    std::string log = test_read_file(log_path);
    for (const char *line : {"Registry mode is 1280x1024x24@75hz\n",
                             "Found mode 800x600x24@60hz\n", "Found mode 640x480x4@60hz (ignored)\n",
                             "Found mode 800x600x16@60hz\n", "Found mode 1024x768x32@60hz\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    // Repeats are dropped without a log line, unlike modes refused for their depth, which are
    // logged as ignored.
    EXPECT_EQ(log.find("Found mode 1280x1024x24@60hz"), std::string::npos);
    EXPECT_EQ(log.find("800x600x24@75hz"), std::string::npos);
}

TEST_F(Modes, UnusableDesktopDepthIsLoggedAndLeftOut)
{
    display.desktop = {1600, 900, 30, 60};
    // Same size as the refused desktop but a usable depth, so it is listed and not taken for a
    // repeat.
    display.modes = {{1600, 900, 32, 60}};
    std::vector<QwilDisplayMode> want = {{1600, 900, 32}};
    EXPECT_EQ(listed(), want);
    EXPECT_NE(test_read_file(log_path).find("Registry mode is 1600x900x30@60hz (ignored)\n"),
              std::string::npos);
}

TEST_F(Modes, BestFitTable)
{
    // Excess is the spare width plus the spare height: for 1000x700, 1024x768 gives 24 + 68 = 92.
    // In the tie row both modes give 200 (100 + 100 and 0 + 200). The desktop is 1920x1080 in
    // every row.
    struct Case {
        std::vector<QwilSystemMode> modes;
        int w, h;
        const char *call;
        int fw, fh;
    } cases[] = {
        // Least excess wins: 92 against 300 and 316.
        {{{1280, 720, 32, 60}, {1024, 768, 32, 60}, {1152, 864, 32, 60}}, 1000, 700,
         "mode 1024x768", 1024, 768},
        // Nothing big enough: the desktop.
        {{{800, 600, 32, 60}}, 1000, 700, "desktop 1920x1080", 1920, 1080},
        // The same size at two depths: the first listed; only the size is set.
        {{{1024, 768, 16, 60}, {1024, 768, 32, 60}}, 1024, 768, "mode 1024x768", 1024, 768},
        // Ties go to the first in list order.
        {{{1100, 800, 32, 60}, {1000, 900, 32, 60}}, 1000, 700, "mode 1100x800", 1100, 800},
        // A zero size means the desktop.
        {{{1024, 768, 32, 60}}, 0, 768, "desktop 1920x1080", 1920, 1080},
        // A fit that is the desktop size switches no mode.
        {{{1920, 1080, 32, 60}}, 1900, 1000, "desktop 1920x1080", 1920, 1080},
    };
    for (const Case &c : cases) {
        display.calls.clear();
        display.modes = c.modes;
        // The list is built once per source, so without this the later rows would be judged on the
        // first row's modes.
        qwil_set_mode_source(&fake_source);  // list again
        QwilWindow *w = qwil_window_record_new("t", 640, 480, 0);
        EXPECT_EQ(qwil_set_display_mode(w, c.w, c.h), 1);
        // Fatal on failure, since the next line indexes calls[0].
        ASSERT_EQ(display.calls.size(), 1u);
        EXPECT_EQ(display.calls[0], c.call) << c.w << "x" << c.h;
        EXPECT_EQ(w->fullscreen_width, c.fw);
        EXPECT_EQ(w->fullscreen_height, c.fh);
        qwil_window_record_free(w);
    }
}

TEST_F(Modes, UnknownDesktopMeansAlwaysSwitching)
{
    display.have_desktop = false;
    display.modes = {{640, 480, 32, 60}};
    int w = 0, h = 0;
    // The result is 0, yet both sizes are still written.
    EXPECT_EQ(qwil_desktop_size(&w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    QwilWindow *win = qwil_window_record_new("t", 640, 480, 0);
    // A zero size would normally select the desktop; with none known, it ends in a real switch to
    // 640x480.
    qwil_set_display_mode(win, 0, 0);
    ASSERT_EQ(display.calls.size(), 1u);
    EXPECT_EQ(display.calls[0], "mode 640x480");
    qwil_window_record_free(win);
}

TEST_F(Modes, FullscreenSwitchesByMessage)
{
    display.modes = {{1024, 768, 32, 60}, {1280, 1024, 32, 60}};
    QwilWindow *w = qwil_window_record_new("t", 640, 480, 24);
    QwilRawEvent raw = {};
    raw.kind = QWIL_RAW_PRIVATE;
    raw.a = QWIL_MSG_FULLSCREEN;
    // Width sits in the upper 16 bits and height in the lower. The 1000x700 asked for is fitted to
    // 1024x768, whose excess of 92 beats 604 for 1280x1024.
    raw.b = (1000 << 16) | 700;
    qwil_wndproc(w, &raw);
    EXPECT_TRUE(w->state & QWIL_STATE_FULLSCREEN);
    // Losing activation gives the desktop back; regaining it returns to
    // the same fullscreen size.
    raw.kind = QWIL_RAW_ACTIVATE;
    raw.a = 0;
    qwil_wndproc(w, &raw);
    raw.a = 1;
    qwil_wndproc(w, &raw);
    std::vector<std::string> want = {"mode 1024x768", "windowed", "mode 1024x768"};
    EXPECT_EQ(display.calls, want);
    EXPECT_EQ(w->paused, 0);
    qwil_window_record_free(w);

    // A window that is not resizable never goes fullscreen.
    display.calls.clear();
    QwilWindow *fixed = qwil_window_record_new("t", 640, 480, QWIL_OPEN_SOFTWARE);
    // The refusal comes before the display is touched: 0 is returned and no call is recorded.
    EXPECT_EQ(qwil_enter_fullscreen(fixed, 1024, 768), 0);
    EXPECT_TRUE(display.calls.empty());
    qwil_window_record_free(fixed);
}

TEST(WindowRecord, FilledFromTheOpenFlags)
{
    // Depth and open flags share one argument; the record splits them into colour_bits and state.
    QwilWindow *w = qwil_window_record_new("Kestrow", 800, 600, 32 | QWIL_OPEN_FULLSCREEN);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Kestrow");
    // The title's characters lie directly behind the record, so they share its lifetime and must
    // not be freed on their own.
    EXPECT_EQ((const void *)w->title, (const void *)(w + 1));
    EXPECT_EQ(w->client_width, 800);
    EXPECT_EQ(w->client_height, 600);
    EXPECT_EQ(w->colour_bits, 32);
    EXPECT_EQ(w->state, QWIL_STATE_RESIZABLE | QWIL_STATE_FULLSCREEN);
    // The fullscreen flag only marks the state; no size has been chosen yet.
    EXPECT_EQ(w->fullscreen_width, 0);
    // Without an OpenGL record there is never a frame.
    EXPECT_EQ(qwil_gl_begin_frame(w), nullptr);
    EXPECT_EQ(qwil_gl_end_frame(w), 0);
    qwil_window_record_free(w);
}
