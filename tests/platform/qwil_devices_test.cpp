// The device roll call, buffered and unbuffered polling and the axis
// handles, against a fake device source.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/qwil_base.h"
#include "platform/qwil_devices.h"
#include "platform/qwil_input.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window_internal.h"
#include "support/test_support.h"

// A scripted device. The first group of fields says how it answers and which calls fail, and the
// second records what was done to it and holds the input still to be read. Tests change both while
// the window is open.
struct FakeStick {
    std::string instance = "Joystick 1";
    std::string product = "Gamepad";
    int caps_axes = 2, caps_buttons = 4, caps_flags = 0;
    std::vector<unsigned> axis_types;  // empty: caps_axes absolute axes
    int buttons_listed = -1;           // -1: as many as the caps say
    bool fail_create = false, fail_caps = false, fail_format = false, fail_buffer = false,
         fail_range = false;

    bool created = false, released = false, acquired = false;
    // lost_reads is the number of coming item reads that report a lost device, whatever the
    // acquired flag says.
    int acquires = 0, unacquires = 0, polls = 0, lost_reads = 0;
    std::deque<QwilDiItem> items;
    std::vector<int> state_axes;
    std::vector<unsigned char> state_buttons;
};

// The address of an element serves as the device handle, so the vector must not grow or shrink
// between open() and close(). Tests size it first and afterwards change only the elements.
static std::vector<FakeStick> sticks;
static bool source_opens = true;
// Stays -1 until an enumeration takes place, then holds the flag that was passed, so a test can
// tell "not asked" from 0 and 1.
static int enumerate_sticks_only = -1;

static FakeStick *stick_of(void *device)
{
    return (FakeStick *)device;
}

static int fake_open(void)
{
    return source_opens;
}
static void fake_close(void)
{
}
static void fake_enumerate(int sticks_only, QwilDiDeviceCallback callback, void *context)
{
    enumerate_sticks_only = sticks_only;
    for (size_t i = 0; i < sticks.size(); i++) {
        QwilDiInstance inst = {};
        // The index is how fake_create finds the stick again, since several sticks may share one
        // name.
        inst.index = (int)i;
        snprintf(inst.instance_name, sizeof inst.instance_name, "%s", sticks[i].instance.c_str());
        snprintf(inst.product_name, sizeof inst.product_name, "%s", sticks[i].product.c_str());
        // A callback that returns 0 ends the enumeration early, as in fake_objects.
        if (!callback(context, &inst))
            return;
    }
}
static void *fake_create(const QwilDiInstance *inst)
{
    FakeStick &s = sticks[(size_t)inst->index];
    if (s.fail_create)
        return nullptr;
    s.created = true;
    return &s;
}
static int fake_caps(void *d, QwilDiCaps *caps)
{
    FakeStick *s = stick_of(d);
    caps->flags = s->caps_flags;
    caps->axes = s->caps_axes;
    caps->buttons = s->caps_buttons;
    // The numbers are filled in even when the call reports failure, so the caller must go by the
    // result.
    return !s->fail_caps;
}
// Kind 0 lists the axes and any other kind the buttons. The lists may differ from the counts in
// the caps on purpose: axis_types and buttons_listed override them. Each object's type flag is
// combined with its number.
static int fake_objects(void *d, int kind, QwilDiObjectCallback callback, void *context)
{
    FakeStick *s = stick_of(d);
    if (kind == 0) {
        std::vector<unsigned> types = s->axis_types;
        if (types.empty())
            types.assign((size_t)s->caps_axes, QWIL_DI_ABSAXIS);
        for (size_t j = 0; j < types.size(); j++)
            if (!callback(context, types[j] | QWIL_DI_INSTANCE(j), ("Axis " + std::to_string(j)).c_str()))
                break;
        return 1;
    }
    int n = s->buttons_listed >= 0 ? s->buttons_listed : s->caps_buttons;
    for (int j = 0; j < n; j++)
        if (!callback(context, QWIL_DI_PSHBUTTON | QWIL_DI_INSTANCE(j), ("Button " + std::to_string(j)).c_str()))
            break;
    return 1;
}
static int fake_set_format(void *d, int axes, int buttons, int relative)
{
    FakeStick *s = stick_of(d);
    // Sets the sizes that fake_state later copies out and zeroes the state. A test must therefore
    // fill in state_axes and state_buttons after open(), and with as many entries as the device
    // has.
    s->state_axes.assign((size_t)axes, 0);
    s->state_buttons.assign((size_t)buttons, 0);
    return !s->fail_format;
}
static int fake_set_buffer(void *d, int items)
{
    // Accepts a buffer of exactly 25 items, so asking for another size looks like a device that
    // cannot buffer.
    return items == 25 && !stick_of(d)->fail_buffer;
}
static int fake_set_range(void *d, unsigned type, int low, int high)
{
    // Succeeds only for the range -32767 to 32767, which makes the fake check the values passed as
    // well as play the failure.
    return low == -0x7fff && high == 0x7fff && !stick_of(d)->fail_range;
}
static int fake_acquire(void *d)
{
    stick_of(d)->acquires++;
    stick_of(d)->acquired = true;
    return 1;
}
static void fake_unacquire(void *d)
{
    stick_of(d)->unacquires++;
    stick_of(d)->acquired = false;
}
static void fake_poll(void *d)
{
    stick_of(d)->polls++;
}
// Returns 1 with an item, 0 when the queue is empty and -1 when the device is lost or not
// acquired. A lost read uses up one count and leaves the queue alone, so the item is still there
// after the device is acquired again.
static int fake_next_item(void *d, QwilDiItem *item)
{
    FakeStick *s = stick_of(d);
    if (s->lost_reads > 0) {
        s->lost_reads--;
        return -1;
    }
    if (!s->acquired)
        return -1;
    if (s->items.empty())
        return 0;
    *item = s->items.front();
    s->items.pop_front();
    return 1;
}
static int fake_state(void *d, int *axes, unsigned char *buttons)
{
    FakeStick *s = stick_of(d);
    if (!s->acquired)
        return 0;
    for (size_t j = 0; j < s->state_axes.size(); j++)
        axes[j] = s->state_axes[j];
    for (size_t b = 0; b < s->state_buttons.size(); b++)
        buttons[b] = s->state_buttons[b];
    return 1;
}
static void fake_release(void *d)
{
    // Only marks the stick. The element stays in the vector, so tests can look at it after the
    // window is closed.
    stick_of(d)->released = true;
}

// The entries are matched to the members of QwilDiSource by position, so they must stay in that
// order.
static const QwilDiSource fake_source = {
    fake_open,      fake_enumerate, fake_close,     fake_create,     fake_caps,
    fake_objects,   fake_set_format, fake_set_buffer, fake_set_range, fake_acquire,
    fake_unacquire, fake_poll,      fake_next_item, fake_state,      fake_release,
};

// Milliseconds, in the same unit as the items' stamps: 5000000 is 5000 s.
static long long clock_now;
static long long fake_clock(void)
{
    return clock_now;
}

// Puts the fake source in place for each test and gives it a log file and a window record without
// a real window. A test sets up the sticks, then calls open(), which makes the roll call.
class Devices : public testing::Test {
protected:
    std::string log_path;
    QwilWindow *w = nullptr;

    void SetUp() override
    {
        sticks.clear();
        source_opens = true;
        enumerate_sticks_only = -1;
        clock_now = 5000000;
        qwil_set_clock_source(fake_clock);
        log_path = test_temp_dir("devices") + "/lastlog.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        unsetenv("QWIL_OPTIONS");
        qwil_log_reset();
        qwil_options_reset();
        qwil_input_reset_names();
        qwil_set_di_source(&fake_source);
    }
    void TearDown() override
    {
        // The window goes first, while the fake source is still set, because closing the devices
        // releases them through it.
        close();
        qwil_set_di_source(nullptr);
        qwil_set_clock_source(nullptr);
        qwil_log_reset();
        qwil_input_reset_names();
        unsetenv("QWIL_LOGFILE");
        unsetenv("QWIL_OPTIONS");
        qwil_options_reset();
    }
    void open(const char *options = nullptr)
    {
        if (options)
            setenv("QWIL_OPTIONS", options, 1);
        // The options must be read afresh before the window input opens, since the roll call
        // already depends on them.
        qwil_options_reset();
        w = qwil_window_record_new("t", 640, 480, 0);
        qwil_window_input_open(w);
    }
    void close()
    {
        // Tests may close early to look at what closing did. The null pointer left behind makes
        // the second call from TearDown do nothing.
        if (!w)
            return;
        qwil_devices_close(w);
        qwil_window_record_free(w);
        w = nullptr;
    }
    std::string log() { return test_read_file(log_path); }
    std::vector<std::string> device_names()
    {
        std::vector<std::string> names;
        for (QwilInputDevice *d = *qwil_device_list(w); d; d = d->next)
            names.push_back(d->name);
        return names;
    }
    QwilInputDevice *device(const char *name) { return qwil_device_find(w, name); }
};

static bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Spaces and dots are dropped from the names, so "Pad. 2 " becomes Pad2, and a second device of
// the same name gets "#2". The list holds the newest device first, with the cursor added last,
// while the axis names keep the order of the roll call.
TEST_F(Devices, RollCallNamesIdsOrderAndAxisNames)
{
    sticks.resize(3);
    sticks[1].product = "Other pad";
    sticks[2].instance = "Pad. 2 ";
    open();
    std::vector<std::string> want = {"cursor", "Pad2", "Joystick1#2", "Joystick1"};
    EXPECT_EQ(device_names(), want);
    std::vector<int> ids;
    for (QwilInputDevice *d = *qwil_device_list(w); d; d = d->next) {
        EXPECT_NE(d->id, 0);
        // An id uses bits 16 to 30 only. The low 16 bits stay free for the button number, which is
        // combined with the id to make an event code.
        EXPECT_EQ(d->id & 0x8000ffff, 0);
        for (int other : ids)
            EXPECT_NE(d->id, other);
        ids.push_back(d->id);
    }
    std::vector<std::string> axes;
    for (const char *const *n = qwil_axis_names(w); *n; n++)
        axes.push_back(*n);
    std::vector<std::string> want_axes = {"Joystick1 axis 0", "Joystick1 axis 1",
                                          "Joystick1#2 axis 0", "Joystick1#2 axis 1",
                                          "Pad2 axis 0", "Pad2 axis 1"};
    EXPECT_EQ(axes, want_axes);
    std::string text = log();
    for (const char *line : {"DirectInput roll call...\n", "Joystick 1 (Gamepad)\n",
                             "Joystick 1 (Other pad)\n", "2 axes, 4 keys\n", "axis 0 is absolute\n",
                             "Adding axis \"Joystick1#2 axis 1\"\n", "End of DirectInput roll call\n"})
        EXPECT_TRUE(contains(text, line)) << line;
    EXPECT_EQ(enumerate_sticks_only, 1);

    // The default aliases reach the first two joysticks and the cursor.
    QwilAxis *a = qwil_axis_open(w, "joystick-a-x");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->device, device("Joystick1"));
    QwilAxis *b = qwil_axis_open(w, "joystick-b-y");
    EXPECT_EQ(b, nullptr);  // there is no device named Joystick2
    QwilAxis *c = qwil_axis_open(w, "cursor-x");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(qwil_axis_read(c), 0);  // no window: the cursor reads 0
    qwil_axis_close(a);
    qwil_axis_close(c);
}

TEST_F(Devices, CountsLimitsAndMixedAxes)
{
    sticks.resize(3);
    // The caps promise three axes but only two are listed. The difference is logged and the listed
    // number counts.
    sticks[0].caps_axes = 3;
    sticks[0].axis_types = {QWIL_DI_ABSAXIS, QWIL_DI_ABSAXIS};  // lists only two
    sticks[1].instance = "Big Pad";
    // Buttons are kept up to 500 and axes up to 100. Numbering starts at 0, so the first one
    // ignored is "Button 500", and the count check then reports 600 against 500.
    sticks[1].caps_buttons = 600;
    sticks[1].caps_axes = 120;
    sticks[2].instance = "Odd";
    sticks[2].caps_axes = 3;
    sticks[2].axis_types = {QWIL_DI_ABSAXIS, QWIL_DI_RELAXIS, QWIL_DI_ABSAXIS};
    open();
    ASSERT_NE(device("Joystick1"), nullptr);
    EXPECT_EQ(device("Joystick1")->axis_count, 2);
    EXPECT_EQ(device("BigPad")->button_count, 500);
    EXPECT_EQ(device("BigPad")->axis_count, 100);
    EXPECT_EQ(device("Odd")->axis_count, 3);
    std::string text = log();
    for (const char *line :
         {"Axis count (3) doesn't match actual number of axes (2)\n",
          "Wow! This thing has a lot of buttons!\nThe first ignored button is called \"Button 500\"\n",
          "Wow! This thing has a lot of axes!\nThe first ignored axis is called \"Axis 100\"\n",
          "Button count (600) doesn't match actual number of buttons (500)\n",
          "axis 1 is relative\n", "'Odd' has both absolute and relative axes\n",
          "Adding axis \"Odd axis 2\"\n"})
        EXPECT_TRUE(contains(text, line)) << line << text;
    // The first axis decides: the mixed device is absolute throughout.
    QwilAxis *odd = qwil_axis_open(w, "Odd axis 1");
    ASSERT_NE(odd, nullptr);
    qwil_axis_close(odd);
}

// Each of the first five sticks fails at a different step. A failed create, caps or data format
// call drops the device, as does having neither axes nor buttons, while a failed range is only
// logged for each axis and the device stays.
TEST_F(Devices, FailuresDropOnlyThatDevice)
{
    sticks.resize(6);
    sticks[0].fail_create = true;
    sticks[1].instance = "Caps";
    sticks[1].fail_caps = true;
    sticks[2].instance = "Dunsel";
    sticks[2].caps_axes = sticks[2].caps_buttons = 0;
    sticks[3].instance = "Format";
    sticks[3].fail_format = true;
    sticks[4].instance = "Ranges";
    sticks[4].fail_range = true;
    sticks[5].instance = "Good";
    open();
    std::vector<std::string> want = {"cursor", "Good", "Ranges"};
    EXPECT_EQ(device_names(), want);
    std::string text = log();
    for (const char *line : {"Can't create \"Joystick1\"\n", "Can't get device caps\n",
                             "Ignoring Dunsel device\n", "Can't set device data format\n",
                             "Can't set range for axis 0\n", "Can't set range for axis 1\n"})
        EXPECT_TRUE(contains(text, line)) << line;
    // Stick 0 is not in this list because its create failed, so there was nothing to release. The
    // other dropped ones must be released during the roll call already.
    for (int i : {1, 2, 3})
        EXPECT_TRUE(sticks[(size_t)i].released) << i;
    close();
    EXPECT_TRUE(sticks[4].released);
    EXPECT_TRUE(sticks[5].released);
    text = log();
    EXPECT_TRUE(contains(text, "Killing Good\n"));
    EXPECT_TRUE(contains(text, "Killing Ranges\n"));
}

TEST_F(Devices, BufferedButtonsBecomeStampedEvents)
{
    sticks.resize(1);
    open();
    QwilInputDevice *d = device("Joystick1");
    ASSERT_NE(d, nullptr);
    int code = 0;
    // Asking for the code is what binds the device's buttons. It has to come before the events are
    // read, because a device with no bound button is not polled.
    ASSERT_TRUE(qwil_button_code(w, &code, "Joystick1 button 2"));
    EXPECT_EQ(code, d->id | 2);
    EXPECT_GE(sticks[0].acquires, 1);
    // An item's offset counts four bytes for each axis and then one for each button, so with two
    // axes button 2 is at 4 * 2 + 2 = 10.
    int axes = 2;
    // Press (stamped 4990 s), the same state again, release.
    sticks[0].items = {{4 * axes + 2, 0x80, 4990000}, {4 * axes + 2, 0x80, 4992000}, {4 * axes + 2, 0, 4995000}};
    struct Got {
        int code, down, s, u;
    };
    std::vector<Got> got;
    Got g;
    while (qwil_next_event_timed(w, &g.code, &g.down, &g.s, &g.u))
        got.push_back(g);
    // Three items give two events: the second one repeats the pressed state and changes nothing.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, d->id | 2);
    EXPECT_EQ(got[0].down, 1);
    EXPECT_EQ(got[0].s, 4990);
    EXPECT_EQ(got[0].u, 0);
    EXPECT_EQ(got[1].down, 0);
    EXPECT_EQ(got[1].s, 4995);

    // A stamp ahead of the clock is queued at the clock and the difference
    // kept for later items.
    sticks[0].items = {{4 * axes + 1, 0x80, 5000050}};
    ASSERT_TRUE(qwil_next_event_timed(w, &g.code, &g.down, &g.s, &g.u));
    EXPECT_EQ(g.code, d->id | 1);
    // Seconds and microseconds are put back together as milliseconds. The stamp 5000050 is 50
    // ahead of the clock, so the event carries the clock's 5000000.
    EXPECT_EQ((long long)g.s * 1000 + g.u / 1000, 5000000);
    // The clock now reads 5000100. The next stamp, 5000120, is lowered by the 50 kept from before
    // and gives 5000070, which is no longer ahead of the clock.
    clock_now += 100;
    sticks[0].items = {{4 * axes + 1, 0, 5000120}};
    ASSERT_TRUE(qwil_next_event_timed(w, &g.code, &g.down, &g.s, &g.u));
    EXPECT_EQ((long long)g.s * 1000 + g.u / 1000, 5000070);

    // A lost device is acquired again and read once more.
    int before = sticks[0].acquires;
    // One read reports the device as lost. It is acquired exactly once more and the read after
    // that finds the waiting item, so the caller sees the press and no error.
    sticks[0].lost_reads = 1;
    sticks[0].items = {{4 * axes + 3, 0x80, 5000080}};
    int down = -1;
    ASSERT_TRUE(qwil_next_event(w, &code, &down));
    EXPECT_EQ(code, d->id | 3);
    EXPECT_EQ(down, 1);
    EXPECT_EQ(sticks[0].acquires, before + 1);
    // Closed before the log is read, so that lines written on closing are in the text too.
    close();
    EXPECT_TRUE(contains(log(), "Timestamp adjustment was 50\n"));
}

TEST_F(Devices, AxesAndUnbufferedReads)
{
    sticks.resize(2);
    // With no buffer the device is still used, but through fake_state instead of the item queue.
    sticks[0].fail_buffer = true;
    sticks[1].instance = "Mouse";
    sticks[1].caps_axes = 3;
    sticks[1].caps_buttons = 3;
    sticks[1].axis_types = {QWIL_DI_RELAXIS, QWIL_DI_RELAXIS, QWIL_DI_RELAXIS};
    open("[dinputsticksonly:no]");
    EXPECT_EQ(enumerate_sticks_only, 0);
    EXPECT_TRUE(contains(log(), "Can't set buffer size\n"));
    // Relative axes add no names.
    std::vector<std::string> axes;
    for (const char *const *n = qwil_axis_names(w); *n; n++)
        axes.push_back(*n);
    std::vector<std::string> want = {"Joystick1 axis 0", "Joystick1 axis 1"};
    EXPECT_EQ(axes, want);

    // Unbuffered: the whole state is read; changed buttons are stamped now.
    QwilAxis *x = qwil_axis_open(w, "joystick-a-x");
    ASSERT_NE(x, nullptr);
    // Set after open(), because choosing the data format zeroes the state. The two axes and four
    // buttons match the sizes chosen there.
    sticks[0].state_axes = {-32767, 1234};
    sticks[0].state_buttons = {0, 0x80, 0, 0};
    EXPECT_EQ(qwil_axis_read(x), -32767);
    int code = 0, down = 0, s = 0, u = 0;
    // No button of this stick was bound, so the event comes from the axis read above, which took
    // in the whole state. It is reported once: the unchanged state gives no second event.
    ASSERT_TRUE(qwil_next_event_timed(w, &code, &down, &s, &u));
    EXPECT_EQ(code, device("Joystick1")->id | 1);
    EXPECT_EQ(down, 1);
    EXPECT_EQ(s, 5000);
    EXPECT_FALSE(qwil_next_event(w, &code, &down));

    // Relative: movement since the last read; the mouse aliases now work.
    QwilAxis *mx = qwil_axis_open(w, "mouse-x");
    ASSERT_NE(mx, nullptr);
    // Offset 0 is the x axis and offset 4 the y axis, so the first read gives 5 - 2 = 3 and leaves
    // out the 7. Reading uses the movement up, hence the 0 from the second read.
    sticks[1].items = {{0, 5, 1}, {0, -2, 2}, {4, 7, 3}};
    EXPECT_EQ(qwil_axis_read(mx), 3);
    EXPECT_EQ(qwil_axis_read(mx), 0);
    ASSERT_TRUE(qwil_button_code(w, &code, "mouse-left"));
    EXPECT_EQ(code, device("Mouse")->id | 0);
    qwil_axis_close(x);
    qwil_axis_close(mx);
}

TEST_F(Devices, ReleaseKeepsDevicesWhoseButtonsAreBound)
{
    sticks.resize(2);
    sticks[1].instance = "Joystick 2";
    open();
    int code;
    ASSERT_TRUE(qwil_button_code(w, &code, "joystick-a-1"));
    QwilAxis *a = qwil_axis_open(w, "joystick-a-x");
    QwilAxis *b = qwil_axis_open(w, "joystick-b-x");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    qwil_axis_close(a);
    qwil_axis_close(b);
    // Closing a device's last axis gives the device up unless its buttons are bound. The first
    // stick had a button looked up above and is kept, while the second is unacquired once.
    EXPECT_EQ(sticks[0].unacquires, 0);  // its buttons are bound
    EXPECT_EQ(sticks[1].unacquires, 1);
    // Only devices whose buttons are bound are polled.
    sticks[1].items = {{8, 0x80, 1}};
    // The code variable is passed for both results, which does no harm as no event is expected.
    // The item, button 0 at offset 4 * 2 = 8, must still be in the queue afterwards, which shows
    // that the stick was not read.
    EXPECT_FALSE(qwil_next_event(w, &code, &code));
    EXPECT_EQ(sticks[1].items.size(), 1u);
}

TEST_F(Devices, DisabledOrMissingLibraryLeavesTheCursor)
{
    sticks.resize(1);
    open("[dinput:no]");
    EXPECT_TRUE(contains(log(), "DirectInput disabled\n"));
    std::vector<std::string> want = {"cursor"};
    EXPECT_EQ(device_names(), want);
    EXPECT_EQ(qwil_axis_open(w, "mouse-x"), nullptr);
    // With the devices switched off their aliases are not set up, and looking up a name without an
    // alias gives back the name itself.
    EXPECT_STREQ(qwil_alias_lookup("mouse-x"), "mouse-x");
    QwilAxis *c = qwil_axis_open(w, "cursor-x");
    EXPECT_NE(c, nullptr);
    qwil_axis_close(c);
    close();

    // The names are reset between the two halves so that the second open() starts without aliases
    // from the first. The close() before it is needed too, since open() overwrites w.
    qwil_input_reset_names();
    source_opens = false;
    open("[dinputsticksonly:no]");  // does not switch the devices off
    EXPECT_TRUE(contains(log(), "Can't open direct input library\n"));
    EXPECT_STREQ(qwil_alias_lookup("joystick-a-x"), "joystick-a-x");
    // The cursor needs no device library, so its aliases are there even when the library cannot be
    // opened.
    EXPECT_STREQ(qwil_alias_lookup("cursor-left"), "Mouse Left");
}

TEST(DeviceId, HashAndProbing)
{
    QwilWindow *w = qwil_window_record_new("t", 0, 0, 0);
    // "ab": even positions 'a' (97), odd 'b' (98): (97 + 256 * 98) & 0x7fff.
    int id = qwil_device_id(w, "ab");
    // The sum is 97 + 25088 = 25185, which is below 32768, so the mask changes nothing and the id
    // is 25185 shifted up by 16 bits.
    EXPECT_EQ(id, ((97 + 256 * 98) & 0x7fff) << 16);
    QwilInputDevice first = {};
    first.name = "ab";
    first.id = id;
    qwil_device_add(w, &first);
    // The first id is taken by the device just added, so the next value, 25186 shifted by 16, is
    // chosen. The mask keeps a carry out of the top bit.
    EXPECT_EQ(qwil_device_id(w, "ab"), (id + 0x10000) & 0x7fff0000);
    // A name that hashes to 0 probes to the next value.
    EXPECT_EQ(qwil_device_id(w, ""), 0x10000);
    // The listed device is a local variable with a literal for its name, so it is taken off the
    // list before the window record is freed.
    w->devices = nullptr;
    qwil_window_record_free(w);
}
