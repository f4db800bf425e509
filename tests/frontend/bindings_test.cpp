// Input bindings: the binding text, the default keys on the platform's
// names, axis mapping and the summed controls.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/bindings.h"
#include "support/test_support.h"
#include "platform/qwil_devices.h"
#include "platform/qwil_input.h"

namespace {

// The tests here parse and bind straight into the global control_bindings table, so it is reset on
// both sides of each one. Without the second reset, a changed binding would reach later tests that
// do not use this fixture.
struct BindingsFixture : testing::Test {
    void SetUp() override { bindings_reset(); }
    void TearDown() override { bindings_reset(); }
};

// Lets a null name be compared and printed, since building a std::string from null is undefined. A
// null on both sides matches as "(none)".
std::string str(const char *s)
{
    return s ? s : "(none)";
}

// One row of the table: a text and the binding it must give. A row sets either key or axis and
// leaves the other null; key rows expect the plain range 0 to 1.
struct ParseCase {
    const char *text;
    const char *key;   // null: no key name
    const char *axis;  // null: no axis name
    float lo, hi;
};

TEST_F(BindingsFixture, ParseTable)
{
    // Leading blanks and the "(k)" mark are dropped, while blanks inside a name stay, so "
    // (k)right ctrl" gives "right ctrl". Only a complete pair of numbers in brackets turns the
    // rest into an axis name.
    const ParseCase cases[] = {
        {"x", "x", nullptr, 0, 1},
        {"(k)x", "x", nullptr, 0, 1},
        {"  (k)right ctrl", "right ctrl", nullptr, 0, 1},
        {"\\", "\\", nullptr, 0, 1},
        {"(0.0625,0.9375)Joystick1 axis 0", nullptr, "Joystick1 axis 0", 0.0625f, 0.9375f},
        {"(-0.062500,-0.937500)Joystick1.axis[1]", nullptr, "Joystick1.axis[1]", -0.0625f,
         -0.9375f},
        // "(" without two numbers in the range form: a key name, whole.
        {"(1,2", "(1,2", nullptr, 0, 1},
        {"(a,b)stick", "(a,b)stick", nullptr, 0, 1},
        {"(0.5)stick", "(0.5)stick", nullptr, 0, 1},
        // Ends are kept as six decimals write them back.
        {"(0.0620625,5)stick", nullptr, "stick", 0.062062f, 5.0f},
        {"(1e-7,0.5)stick", nullptr, "stick", 0.0f, 0.5f},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        ControlBinding b = control_bindings[BIND_THROTTLE];
        // A stale code, so that the check for 0 below proves that a successful parse forgets the
        // key found earlier. Finding the new code is left to bindings_bind.
        b.key_code = 45;
        EXPECT_EQ(cfg_parse_binding(&b, c.text), 1);
        EXPECT_EQ(str(b.key_name), str(c.key));
        EXPECT_EQ(str(b.axis_name), str(c.axis));
        EXPECT_EQ(b.key_code, 0);
        EXPECT_EQ(b.axis, nullptr);
        EXPECT_FLOAT_EQ(b.range_min, c.lo);
        EXPECT_FLOAT_EQ(b.range_max, c.hi);
    }
    // Names are interned: the same text gives the same pointer.
    ControlBinding a = control_bindings[BIND_LEFT], b = control_bindings[BIND_RIGHT];
    cfg_parse_binding(&a, "(k)q");
    cfg_parse_binding(&b, "q");
    // This compares the pointers, not the characters, so it holds only if both names share one
    // stored string. The "(k)" mark is not part of that string.
    EXPECT_EQ(a.key_name, b.key_name);
}

TEST_F(BindingsFixture, TextsThatCannotBindAreRefused)
{
    // The name alone is one character over the limit, so the text is too long whether or not the
    // mark counts.
    std::string long_name = "(k)" + std::string(BINDING_NAME_CHARS + 1, 'k');
    for (const char *text : {"(0.5,0.5)Joystick1 axis 0", "(nan,1)Joystick1 axis 0",
                             "(0,nan)Joystick1 axis 0", "(-inf,1)Joystick1 axis 0",
                             "(0,0)stick",
                             // Ends that six decimals write as the same number.
                             "(1e-7,0)stick", "(0.5000001,0.5)stick",
                             // No name at all, or one no key or axis has.
                             "", "  ", "(k)", long_name.c_str()}) {
        SCOPED_TRACE(text);
        ControlBinding b = control_bindings[BIND_THROTTLE];
        // A good axis binding with an unusual range comes first, so a refused text that had
        // already overwritten a name or one end of the range would show in the checks below.
        cfg_parse_binding(&b, "(0.0625,0.9375)pedal");
        b.key_code = 0;
        EXPECT_EQ(cfg_parse_binding(&b, text), 0);
        // The old binding stays whole.
        EXPECT_STREQ(b.axis_name, "pedal");
        EXPECT_EQ(b.key_name, nullptr);
        EXPECT_FLOAT_EQ(b.range_min, 0.0625f);
        EXPECT_FLOAT_EQ(b.range_max, 0.9375f);
    }
}

TEST_F(BindingsFixture, DefaultKeysExistOnThePlatform)
{
    bindings_bind(nullptr);
    for (const ControlBinding &b : control_bindings) {
        SCOPED_TRACE(b.label);
        EXPECT_STREQ(b.key_name, b.default_name);
        // Code 0 means that no key was found; each default name must resolve to a real one. A
        // default that the platform does not know would leave its control dead.
        EXPECT_NE(b.key_code, 0);
        EXPECT_EQ(b.axis, nullptr);
    }
    // Defaults that share a key with a menu key.
    EXPECT_EQ(control_bindings[BIND_LEFT].key_code, menu_keys.left);
    EXPECT_EQ(control_bindings[BIND_UPSHIFT].key_code, menu_keys.up);
    EXPECT_EQ(control_bindings[BIND_PAUSE].key_code, menu_keys.pause);
    EXPECT_NE(menu_keys.enter, 0);
    EXPECT_NE(menu_keys.keypad_enter, 0);
    EXPECT_NE(menu_keys.enter, menu_keys.keypad_enter);
    EXPECT_NE(menu_keys.esc, 0);
    EXPECT_NE(menu_keys.page_up, 0);
    EXPECT_NE(menu_keys.page_down, 0);

    int code = 0;
    // Asks the platform directly for the code, so the throttle is checked against an independent
    // lookup and not only against being non-zero.
    ASSERT_TRUE(qwil_button_code(nullptr, &code, "X"));
    EXPECT_EQ(control_bindings[BIND_THROTTLE].key_code, code);
}

TEST_F(BindingsFixture, AnUnknownKeyNameGivesWayToTheDefault)
{
    TestLog log("bindings-unknown");
    // Parsing accepts a name that no key has, because it only stores the text. The name is first
    // looked up in bindings_bind, which is where the fallback and its log line come from.
    cfg_parse_binding(&control_bindings[BIND_CLUTCH], "(k)no such key");
    // A device button binds only while its device is there: it stays.
    cfg_parse_binding(&control_bindings[BIND_PAUSE], "(k)Joystick1.key[3]");
    bindings_bind(nullptr);
    int z = 0;
    ASSERT_TRUE(qwil_button_code(nullptr, &z, "z"));
    EXPECT_STREQ(control_bindings[BIND_CLUTCH].key_name, "z");
    EXPECT_EQ(control_bindings[BIND_CLUTCH].key_code, z);
    EXPECT_NE(log.text().find("Setting 'clutch_key' = '(k)no such key' not used: no such key; "
                              "'z' stays bound"),
              std::string::npos)
        << log.text();
    EXPECT_STREQ(control_bindings[BIND_PAUSE].key_name, "Joystick1.key[3]");
    // The name is kept but has no code yet, and nothing is logged: an absent device is not treated
    // as a mistake in the settings.
    EXPECT_EQ(control_bindings[BIND_PAUSE].key_code, 0);
    EXPECT_EQ(log.text().find("pause_key"), std::string::npos);
}

TEST_F(BindingsFixture, TheWrittenTextReadsBackAsTheSameBinding)
{
    // "(k)(1,2)odd" is a key whose name looks like a range: written without its mark, it would
    // read back as the axis "odd". The 3e38 ends have 39 digits before the point, so the text for
    // such a range is long.
    for (const char *text : {"x", "  (k)right ctrl", "(k)(1,2)odd", "(0.0620625,5)stick",
                             "(-0.0625,-0.9375) spaced axis", "(3e38,-3e38)wide",
                             "(0x1p-4,1)hex"}) {
        SCOPED_TRACE(text);
        // b starts from the untouched entry, so whatever it shares with a at the end came through
        // the written text.
        ControlBinding a = control_bindings[BIND_THROTTLE], b = a;
        ASSERT_EQ(cfg_parse_binding(&a, text), 1);
        char written[512];
        ASSERT_EQ(cfg_binding_text(&a, written, sizeof written), 1);
        ASSERT_EQ(cfg_parse_binding(&b, written), 1) << written;
        EXPECT_EQ(str(a.key_name), str(b.key_name));
        EXPECT_EQ(str(a.axis_name), str(b.axis_name));
        // Exact equality is right here: the first parse already rounded the ends to six decimals
        // (0.0620625 became 0.062062), so writing and reading again must lose nothing.
        EXPECT_EQ(a.range_min, b.range_min);
        EXPECT_EQ(a.range_max, b.range_max);
    }
}

TEST(BindingsAxis, MappingAtCentreAndFullTravel)
{
    ControlBinding captured = {};
    captured.range_min = 0.0625f;
    captured.range_max = 0.9375f;
    // A raw reading is divided by 32768 and then placed in the range, with the result held within
    // 0 to 1. At rest, (0 - 0.0625) / 0.875 is below 0 and gives 0; at 16384, (0.5 - 0.0625) /
    // 0.875 is 0.5.
    EXPECT_FLOAT_EQ(binding_axis_value(&captured, 0), 0.0f);
    EXPECT_FLOAT_EQ(binding_axis_value(&captured, -16384), 0.0f);
    EXPECT_FLOAT_EQ(binding_axis_value(&captured, 16384), 0.5f);
    EXPECT_FLOAT_EQ(binding_axis_value(&captured, 32767), 1.0f);
    EXPECT_FLOAT_EQ(binding_axis_value(&captured, -32767), 0.0f);

    // Both ends are negative, for a control that uses the other half of the axis. The width is
    // negative too, so the signs cancel: (-0.5 + 0.0625) / -0.875 is 0.5.
    ControlBinding negative = {};
    negative.range_min = -0.0625f;
    negative.range_max = -0.9375f;
    EXPECT_FLOAT_EQ(binding_axis_value(&negative, -32767), 1.0f);
    EXPECT_FLOAT_EQ(binding_axis_value(&negative, -16384), 0.5f);
    EXPECT_FLOAT_EQ(binding_axis_value(&negative, 0), 0.0f);
    EXPECT_FLOAT_EQ(binding_axis_value(&negative, 32767), 0.0f);

    ControlBinding fresh = {};
    fresh.range_max = 1.0f;
    EXPECT_FLOAT_EQ(binding_axis_value(&fresh, 0), 0.0f);
    EXPECT_FLOAT_EQ(binding_axis_value(&fresh, 16384), 0.5f);

    // A range set by hand to nothing still gives a value inside 0..1.
    ControlBinding flat = {};
    flat.range_min = flat.range_max = 0.25f;
    // 8192 is the telling value: it reads as 0.25, exactly the flat range's end, where a plain
    // division would be 0 / 0 and give NaN.
    for (int raw : {-32767, 8192, 0, 32767}) {
        float v = binding_axis_value(&flat, raw);
        EXPECT_FALSE(std::isnan(v)) << raw;
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // Comparisons with NaN are false, so a clamp made of plain comparisons could let it through.
    // Here it must come out as the low end.
    EXPECT_EQ(bindings_clamp(NAN, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(bindings_clamp(INFINITY, -1.0f, 1.0f), 1.0f);
}

// An input device whose axis 0 reads what the test says.
int fake_raw;
int fake_read(QwilInputDevice *, int)
{
    return fake_raw;
}
int fake_acquire(QwilInputDevice *)
{
    return 1;
}
void fake_release(QwilInputDevice *)
{
}
// The initialiser goes by position, so it must follow any change in the order of the fields of
// QwilDeviceOps.
const QwilDeviceOps fake_ops = {nullptr, fake_acquire, fake_release, fake_read, nullptr, nullptr};

// A private copy of the control map, so held keys do not leak into the shared one. Key events
// change the copy and stay in force until a release; sum() can be called repeatedly between them.
struct Controls {
    ControlMapEntry map[CONTROL_MAP_ENTRIES + 1];
    Controls() { memcpy(map, control_map, sizeof map); }
    InputState sum()
    {
        InputState s;
        control_map_sum(map, &s);
        return s;
    }
};

TEST_F(BindingsFixture, KeysAndAxesSumIntoInput)
{
    bindings_bind(nullptr);
    auto code = [](int index) { return control_bindings[index].key_code; };
    Controls c;

    InputState s = c.sum();
    EXPECT_EQ(s.steer, 0.0f);
    EXPECT_EQ(s.throttle, 0.0f);

    control_map_key(c.map, code(BIND_LEFT), 1);
    EXPECT_EQ(c.sum().steer, 1.0f);
    control_map_key(c.map, code(BIND_RIGHT), 1);
    EXPECT_EQ(c.sum().steer, 0.0f);   // opposite controls cancel
    // Each control keeps its own state: releasing left leaves right still held, so the sum goes
    // from 0 to -1 and not back to a neutral value.
    control_map_key(c.map, code(BIND_LEFT), 0);
    EXPECT_EQ(c.sum().steer, -1.0f);
    control_map_key(c.map, code(BIND_RIGHT), 0);

    control_map_key(c.map, code(BIND_UPSHIFT), 1);
    control_map_key(c.map, code(BIND_DOWNSHIFT), 1);
    EXPECT_EQ(c.sum().shift, 0.0f);
    control_map_key(c.map, code(BIND_UPSHIFT), 0);
    EXPECT_EQ(c.sum().shift, -1.0f);

    control_map_key(c.map, code(BIND_LEAN_FORWARD), 1);
    control_map_key(c.map, code(BIND_FRONT_BRAKE), 1);
    control_map_key(c.map, code(BIND_DAB), 1);
    control_map_key(c.map, code(BIND_PAUSE), 1);   // a command, not in the map
    s = c.sum();
    EXPECT_EQ(s.lean, -1.0f);
    EXPECT_EQ(s.front_brake, 1.0f);
    EXPECT_EQ(s.sit_dab, 1.0f);
    EXPECT_EQ(s.rear_brake + s.clutch + s.back_up + s.throttle, 0.0f);

    // The throttle on an axis: the reading replaces the value every tick.
    QwilInputDevice device = {};
    device.name = "pedals";
    device.axis_count = 1;
    // Set by hand to match the one axis made below, so that closing it brings the count to 0.
    device.open_axes = 1;
    device.ops = &fake_ops;
    // The axis comes from malloc and the test does not free it: once the binding holds it,
    // bindings_close_axes is what ends its use.
    QwilAxis *axis = (QwilAxis *)malloc(sizeof(QwilAxis));
    axis->device = &device;
    axis->index = 0;
    ASSERT_EQ(cfg_parse_binding(&control_bindings[BIND_THROTTLE], "(0.0625,0.9375)pedals axis 0"),
              1);
    // This must follow the parse, which clears the axis pointer. The map copied earlier still sees
    // the change, as its axis readings go through control_bindings.
    control_bindings[BIND_THROTTLE].axis = axis;
    fake_raw = 16384;
    control_map_read_axes(c.map);
    EXPECT_FLOAT_EQ(c.sum().throttle, 0.5f);
    fake_raw = 0;
    control_map_read_axes(c.map);
    EXPECT_FLOAT_EQ(c.sum().throttle, 0.0f);
    bindings_close_axes();
    EXPECT_EQ(control_bindings[BIND_THROTTLE].axis, nullptr);
    EXPECT_EQ(device.open_axes, 0);
}

} // namespace
