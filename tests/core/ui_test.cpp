// Widgets without a window: the view extents, hit tests, and the key
// handling of choices, sliders and text fields.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/ui.h"

namespace {

// Distinct codes for the menu keys, as start-up binds them.
class Ui : public testing::Test {
protected:
    void SetUp() override
    {
        menu_keys = MenuKeyCodes{};
        menu_keys.up = 0x1048;
        menu_keys.down = 0x1050;
        menu_keys.left = 0x104b;
        menu_keys.right = 0x104d;
        menu_keys.enter = 13;
        menu_keys.keypad_enter = 0x111c;
        menu_keys.cursor_left = 0x2000;
        mouse_x = mouse_y = 0;
    }
};

TEST(UiProjection, ViewExtentsKeepTheVerticalExtentOfA43View)
{
    const float t30 = tanf(30.0f * (float)M_PI / 180.0f);
    struct Case {
        int w, h;
        float fov, half_width, half_height;
    };
    const Case cases[] = {
        {1280, 720, 60, t30 * 0.75f * 16.0f / 9.0f, t30 * 0.75f},
        {1024, 768, 60, t30, t30 * 0.75f},
        {640, 480, 90, 1.0f, 0.75f},
        {800, 800, 90, 1.0f, 1.0f},   // narrower than 4:3: the width keeps the angle
        {0, 0, 90, 1.0f, 1.0f},       // no size: taken as 1 x 1, no division by zero
    };
    for (const Case &c : cases) {
        float hw = -1, hh = -1;
        gfx_view_extents(c.w, c.h, c.fov, &hw, &hh);
        EXPECT_NEAR(hw, c.half_width, 1e-5f) << c.w << "x" << c.h;
        EXPECT_NEAR(hh, c.half_height, 1e-5f) << c.w << "x" << c.h;
    }
}

TEST_F(Ui, HitsAreStrictAndHiddenRectsNeverHit)
{
    WidgetRect r = {10, 20, 30, 40};
    struct Case {
        int x, y, hit;
    };
    const Case cases[] = {
        {20, 30, 1}, {11, 21, 1}, {29, 39, 1},
        {10, 30, 0}, {30, 30, 0}, {20, 20, 0}, {20, 40, 0},  // on an edge
        {5, 30, 0},  {20, 50, 0},
    };
    for (const Case &c : cases) {
        mouse_x = c.x, mouse_y = c.y;
        EXPECT_EQ(ui_mouse_in_rect(&r), c.hit) << c.x << "," << c.y;
    }
    WidgetRect hidden = r;
    ui_hide_widget(&hidden);
    EXPECT_EQ(hidden.x0, -1);
    EXPECT_EQ(hidden.y_top, -1);
    EXPECT_EQ(hidden.x1, -1);
    EXPECT_EQ(hidden.y_bottom, -1);
    for (int x = -2; x <= 1; x++)
        for (int y = -2; y <= 1; y++) {
            mouse_x = x, mouse_y = y;
            EXPECT_EQ(ui_mouse_in_rect(&hidden), 0);
        }

    // The first rect of the list that holds the mouse; hidden ones skipped.
    WidgetRect a = {0, 0, 100, 10}, b = {0, 10, 100, 20}, c = {0, 5, 100, 30};
    const WidgetRect *list[] = {&hidden, &a, &b, &c, nullptr};
    mouse_x = 50, mouse_y = 7;
    EXPECT_EQ(ui_rect_list_hit(list), 1);
    mouse_y = 15;
    EXPECT_EQ(ui_rect_list_hit(list), 2);
    mouse_y = 10;  // on the edge between a and b: only c holds it
    EXPECT_EQ(ui_rect_list_hit(list), 3);
    mouse_y = 35;
    EXPECT_EQ(ui_rect_list_hit(list), -1);
    ui_hide_widget(&c);
    mouse_y = 10;
    EXPECT_EQ(ui_rect_list_hit(list), -1);
    EXPECT_EQ(ui_rect_list_hit(nullptr), -1);
}

TEST_F(Ui, ButtonKeys)
{
    WidgetButton button = {"Start", {10, 10, 50, 20}};
    mouse_x = 30, mouse_y = 15;
    EXPECT_EQ(ui_button_key(&button, menu_keys.enter), 1);
    EXPECT_EQ(ui_button_key(&button, menu_keys.keypad_enter), 1);
    EXPECT_EQ(ui_button_key(&button, ' '), 1);
    EXPECT_EQ(ui_button_key(&button, menu_keys.cursor_left), 1);
    EXPECT_EQ(ui_button_key(&button, menu_keys.right), 0);
    EXPECT_EQ(ui_button_key(&button, 'a'), 0);
    mouse_x = 60;
    EXPECT_EQ(ui_button_key(&button, menu_keys.cursor_left), 0);
    EXPECT_EQ(ui_button_key(&button, ' '), 1);
}

TEST_F(Ui, ChoiceStepsAndWraps)
{
    char a[] = "Low", b[] = "Medium", c[] = "High";
    char *options[] = {a, b, c};
    WidgetChoice choice = {"Detail", options, 3, 2, {10, 10, 50, 20}};
    struct Step {
        int key;
        int mouse_inside;
        int from, to;
    };
    const Step steps[] = {
        {menu_keys.enter, 0, 2, 0},          // wraps forward
        {menu_keys.left, 0, 0, 2},           // and back
        {menu_keys.right, 0, 0, 1},
        {menu_keys.keypad_enter, 0, 1, 2},
        {' ', 0, 1, 2},
        {menu_keys.left, 0, 2, 1},
        {menu_keys.cursor_left, 1, 1, 2},
        {menu_keys.cursor_left, 0, 1, 1},    // a click outside does nothing
        {'x', 0, 1, 1},
        {menu_keys.right, 0, 7, 0},          // an index out of range starts again
        {menu_keys.left, 0, -3, 2},
    };
    for (const Step &s : steps) {
        choice.current = s.from;
        mouse_x = s.mouse_inside ? 30 : 70;
        mouse_y = 15;
        ui_choice_key(&choice, s.key);
        EXPECT_EQ(choice.current, s.to) << "key " << s.key << " from " << s.from;
    }
    EXPECT_EQ(ui_choice_select(&choice, "Medium"), 1);
    EXPECT_EQ(choice.current, 1);
    EXPECT_EQ(ui_choice_select(&choice, "medium"), 0);  // exact only
    EXPECT_EQ(choice.current, 1);
    EXPECT_EQ(ui_choice_select(&choice, nullptr), 0);

    WidgetChoice empty = {"None", nullptr, 0, 0, {0, 0, 0, 0}};
    ui_choice_key(&empty, menu_keys.enter);  // no options: no step, no division by zero
    ui_choice_key(&empty, menu_keys.left);
    EXPECT_EQ(empty.current, 0);
}

TEST_F(Ui, SliderStepsClampsAndFollowsTheMouse)
{
    // Widget from x 100 to 400, bar from 200 to 400.
    WidgetSlider s = {"Volume", 50, 5, 0, 100, {100, 10, 400, 30}, 200, 400};
    struct Case {
        double from;
        int key;
        int mouse_x;
        double to;
    };
    const Case cases[] = {
        {50, menu_keys.left, 0, 45},
        {50, menu_keys.right, 0, 55},
        {2, menu_keys.left, 0, 0},           // clamped at min
        {98, menu_keys.right, 0, 100},       // and at max
        {50, menu_keys.cursor_left, 250, 25},   // a quarter of the bar
        {50, UI_KEY_DRAG, 250, 25},
        {50, menu_keys.cursor_left, 399, 100},
        {50, menu_keys.cursor_left, 400, 50},   // the rect's edge is outside
        {50, menu_keys.cursor_left, 306, 55},   // 53 rounds to the step: 55
        {50, menu_keys.cursor_left, 190, 0},    // 10 px left of the bar
        {50, menu_keys.cursor_left, 185, 0},    // 15 px still counts
        {50, menu_keys.cursor_left, 180, 50},   // 20 px left: nothing
        {50, 'a', 250, 50},
    };
    for (const Case &c : cases) {
        s.value = c.from;
        mouse_x = c.mouse_x;
        mouse_y = 20;
        ui_slider_key(&s, c.key);
        EXPECT_DOUBLE_EQ(s.value, c.to) << "key " << c.key << " mouse " << c.mouse_x;
    }
    // Outside the widget rect the bar does not follow the mouse.
    s.value = 50;
    mouse_x = 250;
    mouse_y = 40;
    ui_slider_key(&s, menu_keys.cursor_left);
    EXPECT_EQ(s.value, 50);

    // A zero step or a bar of no width: the mouse changes nothing.
    WidgetSlider flat = {"Flat", 3, 0, 0, 10, {0, 0, 100, 100}, 50, 50};
    mouse_x = 50, mouse_y = 50;
    ui_slider_key(&flat, menu_keys.cursor_left);
    EXPECT_EQ(flat.value, 3);
    flat.bar_x1 = 90;
    ui_slider_key(&flat, menu_keys.cursor_left);
    EXPECT_EQ(flat.value, 3);

    // Text input is read as a number and clamped.
    EXPECT_EQ(ui_slider_set_text(&s, "42.5"), 1);
    EXPECT_DOUBLE_EQ(s.value, 42.5);
    EXPECT_EQ(ui_slider_set_text(&s, "250"), 1);
    EXPECT_DOUBLE_EQ(s.value, 100);
    EXPECT_EQ(ui_slider_set_text(&s, "-3"), 1);
    EXPECT_DOUBLE_EQ(s.value, 0);
    EXPECT_EQ(ui_slider_set_text(&s, "loud"), 0);
    EXPECT_DOUBLE_EQ(s.value, 0);
}

// A text field of the given capacity with its own buffer.
struct Field {
    std::vector<char> buffer;
    WidgetTextField f;
    explicit Field(int capacity, int insert = 1) : buffer((size_t)capacity + 1, 0)
    {
        f = WidgetTextField{"Name", capacity, buffer.data(), 0, insert, {0, 0, 0, 0}};
    }
    std::string text() const { return f.text; }
    void type(const std::string &keys)
    {
        for (unsigned char c : keys)
            ui_text_field_key(&f, c);
    }
    // Every byte after the text up to the capacity is zero.
    bool padded() const
    {
        for (int i = (int)strlen(f.text); i <= f.capacity; i++)
            if (f.text[i])
                return false;
        return true;
    }
};

TEST_F(Ui, TextFieldEditing)
{
    Field fl(8);
    WidgetTextField &f = fl.f;
    fl.type("hello");
    EXPECT_EQ(fl.text(), "hello");
    EXPECT_EQ(f.cursor, 5);

    struct Step {
        int key;
        const char *text;
        int cursor;
    };
    const Step steps[] = {
        {menu_keys.left, "hello", 4},
        {menu_keys.left, "hello", 3},
        {'X', "helXlo", 4},             // insert mode: the rest moves right
        {8, "hello", 3},                // backspace
        {127, "helo", 3},               // delete at the cursor
        {menu_keys.right, "helo", 4},
        {menu_keys.right, "helo", 4},   // not past the end
        {127, "helo", 4},               // nothing at the end to delete
        {' ', "helo ", 5},
        {'\t', "helo \t", 6},           // blanks are characters too
        {0x1041, "helo \t", 6},         // key codes above 255 are ignored
        {0x01, "helo \t", 6},           // control bytes too
        {0xe9, "helo \t", 6},           // and bytes outside ASCII
    };
    for (const Step &s : steps) {
        ui_text_field_key(&f, s.key);
        EXPECT_EQ(fl.text(), s.text) << "key " << s.key;
        EXPECT_EQ(f.cursor, s.cursor) << "key " << s.key;
        EXPECT_TRUE(fl.padded()) << "key " << s.key;
    }
    // Backspace at the start does nothing.
    f.cursor = 0;
    ui_text_field_key(&f, 8);
    EXPECT_EQ(fl.text(), "helo \t");
    EXPECT_EQ(f.cursor, 0);
    ui_text_field_key(&f, menu_keys.left);
    EXPECT_EQ(f.cursor, 0);
}

TEST_F(Ui, TextFieldCapacity)
{
    // Insert mode into a full field: the length stays at the capacity, the
    // last character drops out.
    Field full(4);
    full.type("abcd");
    EXPECT_EQ(full.text(), "abcd");
    full.f.cursor = 1;
    full.type("X");
    EXPECT_EQ(full.text(), "aXbc");
    EXPECT_EQ(full.f.cursor, 2);
    // At the capacity nothing more goes in.
    full.f.cursor = 4;
    full.type("Z");
    EXPECT_EQ(full.text(), "aXbc");
    EXPECT_EQ(full.f.cursor, 4);

    // Overwrite mode replaces, and extends at the end.
    Field over(4, 0);
    over.type("abc");
    over.f.cursor = 1;
    over.type("XY");
    EXPECT_EQ(over.text(), "aXY");
    EXPECT_EQ(over.f.cursor, 3);
    over.type("Z");
    EXPECT_EQ(over.text(), "aXYZ");
    over.type("Q");
    EXPECT_EQ(over.text(), "aXYZ");

    // Setting the text cuts it at the capacity and pads with zeros.
    Field set(5);
    memset(set.buffer.data(), 'x', set.buffer.size());
    EXPECT_EQ(ui_text_field_set(&set.f, "abcdefgh"), 1);
    EXPECT_EQ(set.text(), "abcde");
    EXPECT_EQ(ui_text_field_set(&set.f, "ab"), 1);
    EXPECT_EQ(set.text(), "ab");
    EXPECT_TRUE(set.padded());
    EXPECT_EQ(ui_text_field_set(&set.f, nullptr), 1);
    EXPECT_EQ(set.text(), "");

    // Overwriting at the end keeps the text terminated even when someone
    // emptied the field without clearing the rest of the buffer.
    Field stale(6, 0);
    memcpy(stale.buffer.data(), "\0junk", 6);
    stale.type("ab");
    EXPECT_EQ(stale.text(), "ab");

    // A cursor left past the text edits at its end.
    Field past(6);
    past.type("ab");
    past.f.cursor = 5;
    past.type("c");
    EXPECT_EQ(past.text(), "abc");
    EXPECT_EQ(past.f.cursor, 3);
    past.f.cursor = 9;
    ui_text_field_key(&past.f, 8);
    EXPECT_EQ(past.text(), "ab");

    // A field of capacity 0 takes nothing.
    Field none(0);
    none.type("a");
    EXPECT_EQ(none.text(), "");
}

}  // namespace
