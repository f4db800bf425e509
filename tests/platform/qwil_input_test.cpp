// Event queue, key and button names, aliases, interning and the window
// procedure's key translation, without a window system.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/qwil_devices.h"
#include "platform/qwil_input.h"
#include "platform/qwil_keys.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window_internal.h"

// ---------------------------------------------------------------- queue

struct Popped {
    // s and u are the two parts of an event's time stamp, seconds and microseconds; down is 1 for
    // a press and 0 for a release.
    int code, down, s, u;
    bool operator==(const Popped &o) const
    {
        return code == o.code && down == o.down && s == o.s && u == o.u;
    }
};

// Drains the queue until the pop returns 0, so the queue is empty afterwards and a test can go on
// to push more events into it.
static std::vector<Popped> pop_all(QwilEventQueue *q)
{
    std::vector<Popped> out;
    Popped p;
    while (qwil_queue_pop(q, &p.code, &p.down, &p.s, &p.u))
        out.push_back(p);
    return out;
}

TEST(EventQueue, KeepsStampOrderAndDropsWhenFull)
{
    QwilEventQueue q = {};
    // Start near the end of the ring so the order survives wrapping.
    q.head = 250;
    // With head at 250 the first six events fill slots 250 to 255 and the rest wrap to slot 0. The
    // codes run from 0x1001 to 0x1100, and the 257th push uses 0x1001 again.
    for (int i = 0; i < 257; i++)
        qwil_queue_push(&q, 0x1000 + (i % 0x100) + 1, 1, 10, i * 1000);
    EXPECT_EQ(q.count, 256);
    std::vector<Popped> got = pop_all(&q);
    ASSERT_EQ(got.size(), 256u);
    // The stamp is checked rather than the code, because the first and the 257th event share code
    // 0x1001 and only the stamp tells which one was kept.
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(got[(size_t)i].u, i * 1000) << i;  // the 257th was dropped
}

TEST(EventQueue, LateArrivalsMoveBackAndEqualStampsKeepArrivalOrder)
{
    QwilEventQueue q = {};
    // A push inserts by stamp, counting seconds first and then microseconds. The queue goes from
    // 5.5, 6.0 to 5.5, 5.999999, 6.0; the second 5.5 then lands behind the first, and 4.0 moves to
    // the front.
    qwil_queue_push(&q, 0x2000, 1, 5, 500000);
    qwil_queue_push(&q, 0x2001, 1, 6, 0);
    qwil_queue_push(&q, 0x2002, 1, 5, 999999);  // earlier than the newest
    qwil_queue_push(&q, 0x1001, 1, 5, 500000);  // equal to the oldest: after it
    qwil_queue_push(&q, 0x1002, 1, 4, 0);       // earliest of all
    std::vector<Popped> got = pop_all(&q);
    std::vector<Popped> want = {{0x1002, 1, 4, 0},
                                {0x2000, 1, 5, 500000},
                                {0x1001, 1, 5, 500000},
                                {0x2002, 1, 5, 999999},
                                {0x2001, 1, 6, 0}};
    EXPECT_EQ(got, want);
}

TEST(EventQueue, ReleaseBitAndRawPressState)
{
    QwilEventQueue q = {};
    // Any nonzero state counts as a press: 0x80 goes in here and comes back from the pop as down
    // 1.
    qwil_queue_push(&q, 0x101e, 0x80, 1, 0);  // a device button's raw state byte
    qwil_queue_push(&q, 0x101e, 0, 1, 0);
    // A release has no field of its own in the ring. It is a bit set in the stored code, which the
    // pop strips off again and reports as down 0. The head is 0 here, so slot 1 holds the second
    // push.
    EXPECT_EQ(q.code[1], 0x101eu | QWIL_RELEASE_BIT);
    std::vector<Popped> got = pop_all(&q);
    std::vector<Popped> want = {{0x101e, 1, 1, 0}, {0x101e, 0, 1, 0}};
    EXPECT_EQ(got, want);
    // Code 0 is never queued.
    qwil_queue_push(&q, 0, 1, 1, 0);
    // The drain above already emptied the queue, so a count other than 0 could only come from the
    // push of code 0.
    EXPECT_EQ(q.count, 0);
}

TEST(EventQueue, BeforeReaderLeavesLaterEventsQueued)
{
    QwilWindow *w = qwil_window_record_new("t", 0, 0, 0);
    ASSERT_NE(w, nullptr);
    qwil_push_event_at(w, 0x1010, 1, 10, 5000);
    qwil_push_event_at(w, 0x1011, 1, 10, 9000);
    int code = -1, down = -1;
    // The time limit is inclusive: an event stamped 10 s 5000 us is held back at 4999 and handed
    // out at 5000. A refused read must leave both events in the queue.
    EXPECT_EQ(qwil_next_event_before(w, &code, &down, 10, 4999), 0);
    EXPECT_EQ(w->queue.count, 2);
    EXPECT_EQ(qwil_next_event_before(w, &code, &down, 10, 5000), 1);
    EXPECT_EQ(code, 0x1010);
    EXPECT_EQ(qwil_next_event_before(w, &code, &down, 10, 8999), 0);
    int s, u;
    // The timed reader has no limit, so it takes the event that the limit of 8999 held back, and
    // returns its stamp as well.
    EXPECT_EQ(qwil_next_event_timed(w, &code, &down, &s, &u), 1);
    EXPECT_EQ(code, 0x1011);
    EXPECT_EQ(s, 10);
    EXPECT_EQ(u, 9000);
    EXPECT_EQ(qwil_next_event(w, &code, &down), 0);
    qwil_window_record_free(w);
}

// ---------------------------------------------------------------- names

class Names : public testing::Test {
protected:
    void SetUp() override { qwil_input_reset_names(); }
    void TearDown() override
    {
        // The name source belongs to the whole process, not to a window. A fake one left installed
        // would feed its names to later tests, so the default source is put back before the names
        // are reset.
        qwil_set_key_name_source(nullptr);
        qwil_input_reset_names();
    }
};

// Returns 0 when the name is unknown, which cannot be mistaken for a key because code 0 is not a
// valid event. The -1 would show up if the lookup reported success without storing a code.
static int key(const char *name)
{
    int code = -1;
    return qwil_key_code(&code, name) ? code : 0;
}

static const char *no_system_names(int scan)
{
    // An empty string means the system has no name for the scan code, which leaves the built-in
    // name or the hex form.
    return "";
}

// A system that names the left Control key its own way, and gives Space
// a second name that is also a built-in name of another key.
static const char *odd_system_names(int scan)
{
    switch (scan) {
    case 0x1d: return "Ctrl";
    case 0x2d: return "X";
    case 0x39: return "Space";
    }
    return "";
}

// A key's code is 0x1000 plus its scan code. The 0x100 bit within the scan code separates twin
// keys: "enter" is 0x101c and "keypad enter" 0x111c.
struct KeyCase {
    const char *name;
    int code;
};

// Every default binding and every menu key.
static const KeyCase default_keys[] = {
    {"x", 0x102d},          {"c", 0x102e},      {"v", 0x102f},        {"left", 0x114b},
    {"right", 0x114d},      {"z", 0x102c},      {"up", 0x1148},       {"down", 0x1150},
    {"right ctrl", 0x111d}, {"b", 0x1030},      {"n", 0x1031},        {"m", 0x1032},
    {"pause", 0x1045},      {".", 0x1034},      {"\\", 0x102b},       {"/", 0x1035},
    {"[", 0x101a},          {"]", 0x101b},      {"t", 0x1014},        {"s", 0x101f},
    {"enter", 0x101c},      {"keypad enter", 0x111c}, {"esc", 0x1001}, {"page up", 0x1149},
    {"page down", 0x1151},
};

TEST_F(Names, DefaultBindingsAndMenuKeysResolveWithEveryNameSource)
{
    // A null source selects SDL's own key names. The names are not reset between rounds, so
    // installing a source has to take effect by itself.
    QwilKeyNameSource sources[] = {nullptr, no_system_names, odd_system_names};
    for (QwilKeyNameSource source : sources) {
        qwil_set_key_name_source(source);
        for (const KeyCase &k : default_keys)
            EXPECT_EQ(key(k.name), k.code) << k.name << (source ? " (fake names)" : " (SDL)");
    }
}

TEST_F(Names, SpecialsLooseNamesAndHexCodes)
{
    qwil_set_key_name_source(no_system_names);
    // Case is ignored, and space, tab and underscore count as the same character, but a trailing
    // space still makes a different name. A hex name is a scan code up to 0x1ff, so "0x1d" gives
    // 0x1000 + 0x1d = 0x101d and "0x200" gives nothing.
    const KeyCase cases[] = {
        {"Close", 0xdead},       {"mouse_left", 0x2000}, {"Left Ctrl", 0x101d},
        {"left_ctrl", 0x101d},   {"LEFT CTRL", 0x101d},  {"left\tctrl", 0x101d},
        {" ", 0x1039},           {"space", 0x1039},      {"0x1d", 0x101d},
        {"0x1ff", 0x11ff},       {"0x200", 0},           {"Left Ctrl ", 0},
        {"nonsense", 0},         {"", 0},
    };
    for (const KeyCase &k : cases)
        EXPECT_EQ(key(k.name), k.code) << "'" << k.name << "'";
}

TEST_F(Names, SystemNamesComeFirstAndTheBuiltInOnesStillWork)
{
    qwil_set_key_name_source(odd_system_names);
    // The system's "Ctrl" is found in any case, and the built-in "left_ctrl" still leads to the
    // same code, so a name saved under another source keeps working.
    EXPECT_EQ(key("Ctrl"), 0x101d);
    EXPECT_EQ(key("ctrl"), 0x101d);
    EXPECT_EQ(key("left_ctrl"), 0x101d);
    QwilWindow *w = qwil_window_record_new("t", 0, 0, 0);
    EXPECT_STREQ(qwil_button_name(w, 0x101d), "Ctrl");
    // No system name: the built-in one, else the scan code in hex.
    EXPECT_STREQ(qwil_button_name(w, 0x1148), "Up");
    EXPECT_STREQ(qwil_button_name(w, 0x105c), "0x5c");
    EXPECT_STREQ(qwil_button_name(w, 0xdead), "Close");
    EXPECT_STREQ(qwil_button_name(w, 0x2001), "Mouse Middle");
    // A plain character code is not a button, so it gives null rather than a hex name.
    EXPECT_EQ(qwil_button_name(w, 'a'), nullptr);
    // Names are interned: the same pointer each time.
    EXPECT_EQ(qwil_button_name(w, 0x105c), qwil_button_name(w, 0x105c));
    qwil_window_record_free(w);
}

TEST_F(Names, SdlNamesRoundTrip)
{
    // Every code the SDL source names maps back to itself by that name.
    QwilWindow *w = qwil_window_record_new("t", 0, 0, 0);
    int named = 0;
    for (int scan = 1; scan < 0x200; scan++) {
        const char *name = qwil_button_name(w, 0x1000 + scan);
        ASSERT_NE(name, nullptr);
        // A name starting with 0x is the hex fallback for a scan code without an SDL name. Those
        // are skipped because they would come back by parsing the number, not by looking up a
        // name.
        if (name[0] == '0' && name[1] == 'x')
            continue;
        named++;
        int code = 0;
        EXPECT_TRUE(qwil_button_code(w, &code, name)) << name;
        EXPECT_EQ(code, 0x1000 + scan) << name;
    }
    // Guards against a loop that skipped every scan code and so checked nothing.
    EXPECT_GT(named, 100);
    qwil_window_record_free(w);
}

TEST(NameCompare, LooseRules)
{
    // A result of 0 means equal under the loose rules. Otherwise the sign gives the order, and a
    // string that ends first sorts before the longer one.
    EXPECT_EQ(qwil_name_compare("Left Ctrl", "left_ctrl"), 0);
    EXPECT_EQ(qwil_name_compare("a b", "A\tB"), 0);
    EXPECT_EQ(qwil_name_compare("", ""), 0);
    EXPECT_LT(qwil_name_compare("abc", "abd"), 0);
    EXPECT_GT(qwil_name_compare("abc", "ab"), 0);  // 'c' against the end
    EXPECT_LT(qwil_name_compare("ab", "abc"), 0);
    // The result is the difference of the first two characters that differ, here -1, not just a
    // sign.
    EXPECT_EQ(qwil_name_compare("a", "b"), 'a' - 'b');
}

TEST(Intern, OneCopyPerText)
{
    // Two separate strings hold the same text at different addresses, so equal pointers below can
    // only come from the intern table.
    std::string a = "intern-me", b = "intern-me";
    const char *pa = qwil_intern(a.c_str());
    const char *pb = qwil_intern(b.c_str());
    EXPECT_EQ(pa, pb);
    // The table holds its own copy, so an interned name outlives the string it was made from.
    EXPECT_NE(pa, a.c_str());
    EXPECT_STREQ(pa, "intern-me");
    EXPECT_NE(qwil_intern("intern-mf"), pa);
    EXPECT_EQ(qwil_intern(nullptr), nullptr);
}

// ---------------------------------------------------------------- devices by name

struct FakeDevice {
    // This has to stay the first member: the callbacks get a QwilInputDevice pointer and cast it
    // to FakeDevice, which works only if both start at the same address.
    QwilInputDevice base;
    int acquires, releases, open_calls;
};

static int fake_open_buttons(QwilInputDevice *d)
{
    ((FakeDevice *)d)->open_calls++;
    return 1;
}
static int fake_acquire(QwilInputDevice *d)
{
    ((FakeDevice *)d)->acquires++;
    return 1;
}
static void fake_release(QwilInputDevice *d)
{
    ((FakeDevice *)d)->releases++;
}
static int fake_read_axis(QwilInputDevice *d, int index)
{
    // Each axis reads a different value, 1000 for axis 0 and 1001 for axis 1, so a test can tell
    // which index a handle passed on.
    return 1000 + index;
}
static void fake_poll(QwilInputDevice *d)
{
}
// Freeing the base pointer releases the whole FakeDevice, since base sits at its start and the
// record came from calloc.
static void fake_free(QwilInputDevice *d)
{
    free(d);
}
static const QwilDeviceOps fake_ops = {fake_open_buttons, fake_acquire, fake_release,
                                       fake_read_axis,    fake_poll,    fake_free};

class DeviceNames : public Names {
protected:
    QwilWindow *w = nullptr;
    FakeDevice *stick = nullptr;
    void SetUp() override
    {
        // The base SetUp resets the names, so it runs before the device and the aliases are added.
        Names::SetUp();
        w = qwil_window_record_new("t", 0, 0, 0);
        // calloc starts the three call counters and the device's other fields at zero. The tests
        // count from there.
        stick = (FakeDevice *)calloc(1, sizeof(FakeDevice));
        stick->base.window = w;
        stick->base.name = "Joystick1";
        stick->base.id = qwil_device_id(w, "Joystick1");
        stick->base.button_count = 12;
        stick->base.axis_count = 2;
        stick->base.ops = &fake_ops;
        qwil_device_add(w, &stick->base);
        qwil_alias_add("joystick-a-x", "Joystick1.axis[0]");
        qwil_alias_add("joystick-a-1", "Joystick1.key[0]");
        // No device called Mouse is added, so this alias leads nowhere, while "cursor-left" below
        // leads to a built-in button name. The two cover a failing and a working alias.
        qwil_alias_add("mouse-left", "Mouse.key[0]");
        qwil_alias_add("cursor-left", "Mouse Left");
    }
    void TearDown() override
    {
        // The device points back to its window, so the devices are closed while the window record
        // still exists.
        qwil_devices_close(w);
        qwil_window_record_free(w);
        Names::TearDown();
    }
};

TEST_F(DeviceNames, ButtonNamesInBothFormsAndAliases)
{
    int id = stick->base.id;
    ASSERT_NE(id, 0);
    // The low 16 bits of an id are clear to make room for the button number, as in id | 3, and the
    // top bit is clear so that the code stays positive as an int.
    EXPECT_EQ(id & 0x8000ffff, 0);
    int a = 0, b = 0;
    EXPECT_TRUE(qwil_button_code(w, &a, "Joystick1 button 3"));
    EXPECT_TRUE(qwil_button_code(w, &b, "Joystick1.key[3]"));
    EXPECT_EQ(a, id | 3);
    EXPECT_EQ(b, a);
    // Each successful button lookup calls the device's open function, even when the device is
    // already open for buttons, so a driver's version must stand repeated calls.
    EXPECT_EQ(stick->open_calls, 2);
    EXPECT_EQ(stick->base.opened_for_buttons, 1);
    EXPECT_STREQ(qwil_button_name(w, id | 3), "Joystick1 button 3");

    int c = 0;
    EXPECT_FALSE(qwil_button_code(w, &c, "Joystick1.key[256]"));
    // The device has 12 buttons, so 0 to 11 are valid and 12 is the first one refused.
    EXPECT_FALSE(qwil_button_code(w, &c, "Joystick1.key[12]"));  // past its buttons
    EXPECT_FALSE(qwil_button_code(w, &c, "Joystick1.key[-1]"));
    EXPECT_FALSE(qwil_button_code(w, &c, "Joystick2 button 0"));
    EXPECT_FALSE(qwil_button_code(w, &c, "mouse-left"));  // no device named Mouse
    // Failed lookups leave the caller's code untouched, so c still has its starting value after
    // five of them.
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(qwil_button_code(w, &c, "joystick-a-1"));
    EXPECT_EQ(c, id | 0);
    EXPECT_TRUE(qwil_button_code(w, &c, "cursor-left"));
    EXPECT_EQ(c, 0x2000);
    // A button past 255 has no name of its own.
    EXPECT_EQ(qwil_button_name(w, id | 300), nullptr);
}

TEST_F(DeviceNames, AxesAcquireOnceAndReleaseWithTheLastHandle)
{
    QwilAxis *a = qwil_axis_open(w, "joystick-a-x");
    QwilAxis *b = qwil_axis_open(w, "Joystick1 axis 0");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Only the first open handle acquires the device. The second one just raises open_axes.
    EXPECT_EQ(stick->acquires, 1);
    EXPECT_EQ(stick->base.open_axes, 2);
    EXPECT_EQ(qwil_axis_read(a), 1000);
    QwilAxis *y = qwil_axis_open(w, "Joystick1.axis[1]");
    EXPECT_EQ(qwil_axis_read(y), 1001);
    // With two axes only indexes 0 and 1 open. A device name without an axis part is refused as
    // well.
    EXPECT_EQ(qwil_axis_open(w, "Joystick1.axis[2]"), nullptr);
    EXPECT_EQ(qwil_axis_open(w, "Joystick1.axis[-1]"), nullptr);
    EXPECT_EQ(qwil_axis_open(w, "Joystick1"), nullptr);
    qwil_axis_close(a);
    qwil_axis_close(y);
    // Two of the three handles are closed, but b still needs the device, so it must not be
    // released yet.
    EXPECT_EQ(stick->releases, 0);
    qwil_axis_close(b);
    EXPECT_EQ(stick->releases, 1);
    // Three opens and three closes bring the count back to 0, which also shows that the refused
    // opens did not raise it.
    EXPECT_EQ(stick->base.open_axes, 0);
}

TEST_F(DeviceNames, SecondAliasIsRefused)
{
    EXPECT_TRUE(qwil_alias_add("cursor-x", "cursor.axis[0]"));
    // The first definition wins: a second add under the same alias returns false and leaves the
    // old target in place.
    EXPECT_FALSE(qwil_alias_add("cursor-x", "cursor.axis[1]"));
    EXPECT_STREQ(qwil_alias_lookup("cursor-x"), "cursor.axis[0]");
    // Text that is not an alias comes back as it is, so a caller can pass any name through the
    // lookup without checking first.
    EXPECT_STREQ(qwil_alias_lookup("not-an-alias"), "not-an-alias");
}

TEST_F(DeviceNames, AxisNamesDuringCreationOnly)
{
    // The window has no list under construction yet, so the name is refused. Setting up
    // axis_building by hand below puts the window into the state in which names are accepted.
    EXPECT_FALSE(qwil_add_axis_name(w, "Joystick1 axis 0"));
    w->axis_building.element_size = (int)sizeof(const char *);
    w->axis_building.capacity = 16;
    w->axis_building.data = calloc(16, sizeof(const char *));
    std::string n = "Joystick1 axis 0";
    EXPECT_TRUE(qwil_add_axis_name(w, n.c_str()));
    // Adding a name twice succeeds but stores it once. The first came from another buffer, so the
    // match goes by text, and the three adds leave a count of 2.
    EXPECT_TRUE(qwil_add_axis_name(w, "Joystick1 axis 0"));
    EXPECT_TRUE(qwil_add_axis_name(w, "Joystick1 axis 1"));
    EXPECT_EQ(w->axis_building.count, 2);
    EXPECT_EQ(((const char **)w->axis_building.data)[0], qwil_intern("Joystick1 axis 0"));
}

// ---------------------------------------------------------------- translation

enum { USB_A = 4, USB_S = 22, USB_TAB = 43, USB_BACKSPACE = 42, USB_RETURN = 40,
       USB_ESCAPE = 41, USB_F10 = 67, USB_KP_ENTER = 88, USB_LCTRL = 224, USB_LALT = 226,
       USB_RCTRL = 228, USB_RALT = 230, USB_UNMAPPED = 0x100 };

struct KeyStep {
    // mods is the modifier state that arrives with the event. out lists the expected events in
    // order, the key first and then its control character, if it has one.
    int usb, keysym, mods, down;
    std::vector<std::pair<int, int>> out;
};

TEST(KeyTranslation, KeysControlCharactersAndAlt)
{
    const KeyStep steps[] = {
        {USB_A, 'a', 0, 1, {{0x101e, 1}}},
        {USB_A, 'a', 0, 1, {{0x101e, 1}}},  // auto-repeat
        {USB_A, 'a', 0, 0, {{0x101e, 0}}},
        {USB_RCTRL, 0, QWIL_MOD_CTRL, 1, {{0x111d, 1}}},
        // Ctrl+letter is the key only: no control character (Ctrl+P would
        // arrive as 16, the menus' drag code).
        {USB_A, 'a', QWIL_MOD_CTRL, 1, {{0x101e, 1}}},
        {USB_A, 'a', QWIL_MOD_CTRL, 0, {{0x101e, 0}}},
        {USB_S, 's', QWIL_MOD_CTRL | QWIL_MOD_SHIFT, 1, {{0x101f, 1}}},
        {USB_RCTRL, 0, 0, 0, {{0x111d, 0}}},
        {USB_TAB, '\t', 0, 1, {{0x100f, 1}, {9, 1}}},
        {USB_BACKSPACE, '\b', 0, 1, {{0x100e, 1}, {8, 1}}},
        {USB_BACKSPACE, '\b', QWIL_MOD_CTRL, 1, {{0x100e, 1}, {127, 1}}},
        {USB_RETURN, '\r', 0, 1, {{0x101c, 1}, {13, 1}}},
        {USB_KP_ENTER, '\r', 0, 1, {{0x111c, 1}, {13, 1}}},
        {USB_ESCAPE, 27, 0, 1, {{0x1001, 1}, {27, 1}}},
        // The Alt keys, F10 and Alt combinations never arrive as keys.
        {USB_LALT, 0, QWIL_MOD_LALT, 1, {}},
        {USB_A, 'a', QWIL_MOD_LALT, 1, {}},
        {USB_A, 'a', QWIL_MOD_LALT, 0, {}},
        {USB_LALT, 0, 0, 0, {}},
        {USB_RALT, 0, QWIL_MOD_RALT, 1, {}},
        {USB_F10, 0, 0, 1, {}},
        {USB_F10, 0, 0, 0, {}},
        // A key held before Alt is still released.
        {USB_S, 's', 0, 1, {{0x101f, 1}}},
        {USB_S, 's', QWIL_MOD_LALT, 0, {{0x101f, 0}}},
        // Keys without a scan code give nothing (never code 0x1000).
        {USB_UNMAPPED, 0, 0, 1, {}},
    };
    // One state runs through all the steps, so their order matters. It remembers which presses
    // were reported: S pressed before Alt still gets its release, while A pressed under Alt gave
    // nothing and its release gives nothing either.
    QwilKeyState state = {};
    for (const KeyStep &k : steps) {
        // Two entries are enough: a key gives at most its own event and one control character, as
        // Tab does with 0x100f and 9.
        QwilKeyOut out[2];
        int n = qwil_keys_translate(&state, k.usb, k.keysym, k.mods, k.down, out);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < n; i++)
            got.push_back({out[i].code, out[i].down});
        EXPECT_EQ(got, k.out) << "usb " << k.usb << " mods " << k.mods << " down " << k.down;
    }
}

TEST(KeyTranslation, TextGivesLatin1CharactersOnly)
{
    int codes[32];
    // The bytes c3 a9 decode to 0xe9, which fits in Latin-1. The three-byte euro sign is above
    // 0xff and is dropped without ending the text, so Z still follows.
    int n = qwil_keys_text("a\xc3\xa9\xe2\x82\xac" "Z", 0, codes, 32);  // a e-acute euro Z
    ASSERT_EQ(n, 3);
    EXPECT_EQ(codes[0], 'a');
    EXPECT_EQ(codes[1], 0xe9);
    EXPECT_EQ(codes[2], 'Z');
    // Left Alt suppresses the text just as it suppresses the key, while right Alt lets it through.
    EXPECT_EQ(qwil_keys_text("a", QWIL_MOD_LALT, codes, 32), 0);
    EXPECT_EQ(qwil_keys_text("@", QWIL_MOD_RALT, codes, 32), 1);  // AltGr types characters
    EXPECT_EQ(qwil_keys_text("\xc3", 0, codes, 32), 0);           // cut short
    // The last argument is the room in codes: the third character is left out and the count
    // returned is 2.
    EXPECT_EQ(qwil_keys_text("abc", 0, codes, 2), 2);
    // Of the control characters only 8, 9, 13, 27 and 127 pass.
    n = qwil_keys_text("\x01\x08\x09\x0a\x0d\x10\x1b\x1f\x7f", 0, codes, 32);
    // Nine characters go in and five come out. The dropped ones are 1, 10, 16 and 31, so a line
    // feed does not arrive as a second Enter.
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::vector<int>(codes, codes + n), (std::vector<int>{8, 9, 13, 27, 127}));
}

TEST(KeyTranslation, ScanCodeTable)
{
    EXPECT_EQ(qwil_keys_scan_from_usb(USB_A), 0x1e);
    EXPECT_EQ(qwil_keys_scan_from_usb(USB_RCTRL), 0x11d);
    // Pause has the plain 0x45 and Num Lock the one with the 0x100 bit, which agrees with "pause"
    // being 0x1045 in the default bindings.
    EXPECT_EQ(qwil_keys_scan_from_usb(72), 0x45);   // Pause
    EXPECT_EQ(qwil_keys_scan_from_usb(83), 0x145);  // Num Lock
    // M and N follow each other in both numberings but in opposite order, so a table filled by
    // counting up would swap them.
    EXPECT_EQ(qwil_keys_scan_from_usb(16), 0x32);   // M
    EXPECT_EQ(qwil_keys_scan_from_usb(17), 0x31);   // N
    // Numbers outside the table, on either side, give 0, which means no scan code.
    EXPECT_EQ(qwil_keys_scan_from_usb(-1), 0);
    EXPECT_EQ(qwil_keys_scan_from_usb(600), 0);
    // Every table entry of the built-in names is a key the table produces.
    for (const QwilBuiltinKey &k : qwil_builtin_keys)
        EXPECT_NE(qwil_keys_usb_from_scan(k.scan), 0) << k.name;
}

TEST(WindowProcedure, PushesStampedEvents)
{
    QwilWindow *w = qwil_window_record_new("t", 0, 0, 0);
    // The same raw event is reused for every step, so a field that is not set again keeps its
    // value from the step before.
    QwilRawEvent raw = {};
    raw.seconds = 7;
    raw.microseconds = 250000;
    raw.kind = QWIL_RAW_KEY;
    raw.usb = USB_TAB;
    raw.keysym = '\t';
    raw.down = 1;
    qwil_wndproc(w, &raw);
    raw.kind = QWIL_RAW_MOUSE_BUTTON;
    // Raw buttons count from 1 and window codes from 0x2000, so button 2 becomes 0x2000 + 2 - 1 =
    // 0x2001.
    raw.a = 2;
    raw.down = 0;
    qwil_wndproc(w, &raw);
    raw.a = 4;  // a side button: not a window button
    qwil_wndproc(w, &raw);
    raw.kind = QWIL_RAW_TEXT;
    snprintf(raw.text, sizeof raw.text, "q");
    // down is still 0 from the mouse release, yet the character arrives as a press: text events do
    // not use that field.
    qwil_wndproc(w, &raw);
    std::vector<Popped> got = pop_all(&w->queue);
    std::vector<Popped> want = {{0x100f, 1, 7, 250000},
                                {9, 1, 7, 250000},
                                {0x2001, 0, 7, 250000},
                                {'q', 1, 7, 250000}};
    EXPECT_EQ(got, want);

    // The close request is stamped when it is handled; once the close
    // flag is up nothing is handled at all.
    raw.kind = QWIL_RAW_CLOSE;
    qwil_wndproc(w, &raw);
    got = pop_all(&w->queue);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 0xdead);
    // The raw event still carries second 7, so a different value shows that the stamp was taken
    // from the clock instead.
    EXPECT_NE(got[0].s, 7);
    w->close_flag = 1;
    qwil_wndproc(w, &raw);
    // The raw event is still a close request, so not even a second close gets through once the
    // flag is set.
    EXPECT_EQ(w->queue.count, 0);
    qwil_window_record_free(w);
}
