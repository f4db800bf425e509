// The editor's key and mode handling, the brushes, the undo ring and the
// folder check of its saves, on small fields without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/files.h"
#include "core/ui.h"
#include "editor/edit.h"
#include "editor/edit_brush.h"
#include "support/test_support.h"
#include "support/test_terrain.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// The codes start at 300, above the character codes, so none of them can be mistaken for a key
// such as '5' or 's'.
enum { KEY_LEFT = 300, KEY_RIGHT, KEY_UP, KEY_DOWN, MOUSE_LEFT, MOUSE_RIGHT };

// A 65 x 65 field of 2 ft cells (extent 128) in a 128 x 128 window at
// zoom 0: one map foot per pixel, the cursor at the middle is map (64, 64)
// = sample (32, 32).
struct Editor {
    TestField f;
    std::vector<unsigned char> shading;
    // Member initialisers run before the constructor body, so these copies hold the global values
    // from before the fixture changes them, and the destructor can put them back.
    MenuKeyCodes saved_keys = menu_keys;
    EditControls saved_controls = edit_controls;
    Lighting saved_light = track_world.track_lighting;
    const char *saved_folder = track_world.track_folder;

    explicit Editor(float (*height)(int, int) = nullptr)
    {
        f = test_field(5, 2.0f, [height](int i, int j) { return height ? height(i, j) : 10.0f; });
        // Three bytes a sample, 65 * 65 * 3 = 12675 in all. The vector keeps ownership and the
        // field only borrows the pointer, so the vector must not be resized while the editor is in
        // use.
        shading.assign((size_t)f->grid_size * f->grid_size * 3, 0);
        f->shading = shading.data();
        f->transition_codes[0] = 0;
        menu_keys = MenuKeyCodes{};
        menu_keys.left = KEY_LEFT;
        menu_keys.right = KEY_RIGHT;
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        // Mouse buttons reach the editor through edit_key() too, as codes of their own.
        menu_keys.cursor_left = MOUSE_LEFT;
        menu_keys.cursor_right = MOUSE_RIGHT;
        window_width = window_height = 128;
        mouse_x = mouse_y = 64;
        edit_init(nullptr, f.get());
        // Set after edit_init(), so the tests start from zoom 0 whatever value the start-up leaves
        // in the slider.
        edit_controls.zoom.value = 0.0;
    }
    ~Editor()
    {
        // The editor is freed first, while the field it was given still exists; members are
        // destroyed only after this body ends.
        edit_free();
        menu_keys = saved_keys;
        edit_controls = saved_controls;
        track_world.track_lighting = saved_light;
        track_world.track_folder = saved_folder;
    }
    float h(int i, int j) { return f.heights[i + (size_t)f->grid_size * j]; }
    // The heights as of the last commit. Brushes measure from these and not from the live heights,
    // so the tests compare the two to tell a pending stroke from a committed one.
    float ref(int i, int j) { return edit_state.ref_heights[i + (size_t)f->grid_size * j]; }
    void press(int code)
    {
        edit_key(code, 1);
        edit_key(code, 0);
    }
};

float bumpy(int i, int j)
{
    // Whole numbers from 0 to 10 that jump between neighbours: (0, 0) is 0, (1, 0) is 7, (0, 1) is
    // 2 and (1, 1) is 10. Sums of them are exact in a float, which lets the smoothing check ask
    // for equality.
    return (float)((i * 7 + j * 13 + (i * j) % 5) % 11);
}

float squares(int i, int)
{
    // Averaging three neighbours along i adds 2/3 away from the edges: at i = 32, (961 + 1024 +
    // 1089) / 3 = 1024.67. The height does not depend on j, so only the spread along i matters.
    return (float)(i * i);
}

// Strength is a power of two: 3 moves the ground 8 ft, 0 moves it 1 ft. Focus is the share of the
// radius that gets full weight, so 0.5 of 16 ft is a flat core of 8 ft. The mode is written
// directly, bypassing edit_key(), so no pending change is committed here.
void set_brush(int mode, double strength, double focus, double radius, int submode = EDIT_ASSIGN)
{
    edit_state.mode = mode;
    edit_controls.strength.value = strength;
    edit_controls.focus.value = focus;
    edit_controls.radius.value = radius;
    edit_controls.submode.current = submode;
}

}  // namespace

TEST(EditKeys, ZoomAndStrengthStepsStopAtTheirLimits)
{
    Editor e;
    // The zoom keys step by 0.5, as the third row shows. The other rows start closer to a limit
    // than one step, so 7.75 must stop at 8 and not reach 8.25, and a second press must stay
    // there.
    struct Case {
        int key;
        double start, after_one, after_two;
        WidgetSlider *slider;
    } cases[] = {
        {'=', 7.75, 8.0, 8.0, &edit_controls.zoom},
        {'-', -2.75, -3.0, -3.0, &edit_controls.zoom},
        {'-', 1.0, 0.5, 0.0, &edit_controls.zoom},
        {']', 4.875, 5.0, 5.0, &edit_controls.strength},
        {'[', -4.75, -5.0, -5.0, &edit_controls.strength},
    };
    for (const Case &c : cases) {
        c.slider->value = c.start;
        EXPECT_EQ(edit_key(c.key, 1), 1);
        EXPECT_EQ(c.slider->value, c.after_one) << (char)c.key << " from " << c.start;
        edit_key(c.key, 1);
        EXPECT_EQ(c.slider->value, c.after_two) << (char)c.key << " from " << c.start;
    }
}

TEST(EditKeys, ModeKeysCommitAPendingChangeOnlyWhenTheModeChanges)
{
    Editor e;
    set_brush(EDIT_SMOOTH, 3, 0.5, 16);
    // Raise makes the pending change, then the mode is put back by hand. Going through a mode key
    // would already commit it and leave nothing to test.
    edit_state.mode = EDIT_RAISE;
    edit_brush_step();
    ASSERT_EQ(edit_state.change_pending, 1);
    edit_state.mode = EDIT_SMOOTH;
    int depth = edit_state.undo_depth;

    // '1' is Smooth's own key: nothing happens.
    EXPECT_EQ(edit_key('1', 1), 1);
    EXPECT_EQ(edit_state.mode, EDIT_SMOOTH);
    EXPECT_EQ(edit_state.undo_depth, depth);
    EXPECT_EQ(edit_state.change_pending, 1);

    // A real change of mode commits first: one more undo level, and the reference ground takes
    // over the raised height, 10 + 8 = 18.
    EXPECT_EQ(edit_key('5', 1), 1);
    EXPECT_EQ(edit_state.mode, EDIT_GRADIENT_RADIAL_PAINT);
    EXPECT_EQ(edit_state.undo_depth, depth + 1);
    EXPECT_EQ(edit_state.change_pending, 0);
    EXPECT_STREQ(edit_state.status, "OK");
    EXPECT_EQ(e.ref(32, 32), 18.0f);

    const int modes[9] = {EDIT_SMOOTH,
                          EDIT_SNAP,
                          EDIT_GRADIENT_LINEAR_PAINT,
                          EDIT_GRADIENT_LINEAR_ADD,
                          EDIT_GRADIENT_RADIAL_PAINT,
                          EDIT_GRADIENT_RADIAL_ADD,
                          EDIT_GRADIENT_PLACEMENT,
                          EDIT_GRADIENT_EDIT,
                          EDIT_TIMING_GATE};
    for (int d = 0; d < 9; d++) {
        edit_key('1' + d, 1);
        EXPECT_EQ(edit_state.mode, modes[d]) << d + 1;
    }
}

TEST(EditKeys, StatusTextAndTheKeysTheEditorLeaves)
{
    Editor e;
    // The result tells the caller whether the key was used: 1 means it was taken, 0 leaves it to
    // others. An unused key can still change the status text, as 'A' does below.
    EXPECT_EQ(edit_key(9, 1), 0);  // Tab is the main loop's
    EXPECT_EQ(edit_key('A', 1), 0);
    EXPECT_STREQ(edit_state.status, "Pressed 0x41 ('A')");
    EXPECT_EQ(edit_key(7, 1), 0);
    // Code 7 has no printable character, so only the hex form is shown.
    EXPECT_STREQ(edit_state.status, "Pressed 0x07");
    // Backspace is undo. It counts as used even when the loaded ground is all there is and nothing
    // can be undone.
    EXPECT_EQ(edit_key(8, 1), 1);
    EXPECT_STREQ(edit_state.status, "No more undo levels!");
    EXPECT_EQ(edit_key('x', 1), 0);  // no tool for Raise
    EXPECT_EQ(edit_key('A', 0), 0);  // releases of keys do nothing

    float x0 = edit_state.view_x;
    EXPECT_EQ(edit_key(KEY_RIGHT, 1), 1);
    EXPECT_EQ(edit_state.view_x, x0 + 32.0f);  // a quarter of the 128 ft view
    EXPECT_EQ(edit_key(KEY_UP, 1), 1);
    // The view starts at z = 64, so up moves toward smaller z by the same quarter view.
    EXPECT_EQ(edit_state.view_z, 32.0f);
}

TEST(EditKeys, OverThePanelKeysGoToTheHotWidget)
{
    Editor e;
    // Lay out two widgets as the drawing would.
    edit_controls.zoom.rect = WidgetRect{0, 0, 40, 10};
    // The panel spans x from -1 to 41 and also covers the zoom slider. At (20, 5) both rectangles
    // contain the cursor and the slider has to win; at (20, 60) only the panel is left.
    edit_controls.dummy.rect = WidgetRect{-1, -1, 42, 129};
    edit_controls.zoom.value = 0.0;
    mouse_x = 20;
    mouse_y = 5;
    float x0 = edit_state.view_x;
    EXPECT_EQ(edit_key(KEY_RIGHT, 1), 1);
    EXPECT_EQ(edit_state.hot_widget, EDIT_HIT_ZOOM);
    // A slider under the cursor moves by 0.125 for an arrow key, a finer step than the 0.5 of the
    // '-' and '=' keys.
    EXPECT_EQ(edit_controls.zoom.value, 0.125);
    EXPECT_EQ(edit_state.view_x, x0);   // the widget took the key: the view did not pan
    EXPECT_EQ(edit_key('s', 1), 1);  // used by the widget, no save
    EXPECT_STRNE(edit_state.status, "Saved!");

    // The panel background takes every key and does nothing.
    mouse_y = 60;
    EXPECT_EQ(edit_key('5', 1), 1);
    EXPECT_EQ(edit_state.hot_widget, EDIT_HIT_DUMMY);
    EXPECT_EQ(edit_state.mode, EDIT_RAISE);
    // A left press on it never reaches the map, and is left to the main loop.
    EXPECT_EQ(edit_key(MOUSE_LEFT, 1), 0);
    // The held button is stored as a base value plus the widget's index, so the release can be
    // matched to a press that began on the panel. Zero means that no button is held.
    EXPECT_EQ(edit_state.button, (int)EDIT_BUTTON_WIDGET + (int)EDIT_HIT_DUMMY);
    EXPECT_EQ(edit_key(MOUSE_LEFT, 0), 1);
    EXPECT_EQ(edit_state.button, 0);

    // Back over the map the editor's keys act again.
    mouse_x = 100;
    EXPECT_EQ(edit_key('5', 1), 1);
    EXPECT_EQ(edit_state.hot_widget, -1);
    EXPECT_EQ(edit_state.mode, EDIT_GRADIENT_RADIAL_PAINT);
}

TEST(EditKeys, ScreenToMap)
{
    Editor e;
    window_width = 640;
    window_height = 480;
    edit_controls.zoom.value = 1.0;  // 64 ft across the height
    float x, z;
    edit_screen_to_map(320, 240, &x, &z);
    EXPECT_EQ(x, 64.0f);
    EXPECT_EQ(z, 64.0f);
    // Both axes use the scale of the height, 64 ft over 480 pixels. 240 pixels right of the middle
    // is 32 ft, so x is 96; the top edge is 32 ft up, so z is 32.
    edit_screen_to_map(560, 0, &x, &z);
    EXPECT_EQ(x, 64.0f + 240.0f / 480.0f * 64.0f);
    EXPECT_EQ(z, 64.0f - 32.0f);
    edit_screen_to_map(321, 241, &x, &z);
    EXPECT_NEAR(x - 64.0f, 64.0f / 480.0f, 1e-5f);
    window_width = 641;  // integer halves
    // 641 / 2 is 320 in integers, so pixel 320 still falls exactly on the view's centre.
    edit_screen_to_map(320, 240, &x, &z);
    EXPECT_EQ(x, 64.0f);
    EXPECT_FLOAT_EQ(edit_pick_size(), 1.0f);  // 0.64 ft rounds up to 1
}

TEST(EditKeys, ALeftStrokeInRaiseCommitsAtPressAndRelease)
{
    Editor e;
    set_brush(EDIT_RAISE, 3, 0.5, 16);
    int depth = edit_state.undo_depth;
    EXPECT_EQ(edit_key(MOUSE_LEFT, 1), 1);
    for (int t = 0; t < 65; t++)
        edit_update();  // three paced steps
    // Three steps give the same 8 ft as one, because each step starts from the reference heights
    // and does not add to the last one.
    EXPECT_EQ(e.h(32, 32), 18.0f);
    EXPECT_STREQ(edit_state.status, "Update needed!");
    EXPECT_EQ(edit_key(MOUSE_LEFT, 0), 1);
    // The depth grows by one, not two: nothing was pending at the press, so only the release adds
    // a level.
    EXPECT_EQ(edit_state.undo_depth, depth + 1);
    EXPECT_EQ(e.ref(32, 32), 18.0f);
    // Lower now starts from the raised ground.
    edit_state.mode = EDIT_LOWER;
    edit_brush_step();
    // 18 - 8 = 10. Had the release not updated the reference, Lower would start from 10 and end at
    // 2.
    EXPECT_EQ(e.h(32, 32), 10.0f);
}

TEST(EditBrush, Table)
{
    // Each row gets a fresh field, runs its tool, and has every sample compared with a height
    // worked out here independently. The ten steps of the first row would show up as 80 ft if the
    // brush accumulated.
    struct Case {
        const char *name;
        float (*height)(int, int);
        int mode, submode;
        double strength, focus;
        int mouse_x;
        int steps;
    } cases[] = {
        {"raise", nullptr, EDIT_RAISE, EDIT_ASSIGN, 3, 0.5, 64, 10},
        {"raise, lower only", nullptr, EDIT_RAISE, EDIT_LOWER_ONLY, 3, 0.5, 64, 3},
        {"lower, raise only", nullptr, EDIT_LOWER, EDIT_RAISE_ONLY, 3, 0.5, 64, 3},
        {"smooth radius 1", squares, EDIT_SMOOTH, EDIT_ASSIGN, -5, 1.0, 64, 1},
        {"smooth radius 4", bumpy, EDIT_SMOOTH, EDIT_ASSIGN, 2, 1.0, 64, 1},
        {"smooth radius 4 at the edge", bumpy, EDIT_SMOOTH, EDIT_ASSIGN, 2, 1.0, 3, 1},
        {"snap", bumpy, EDIT_SNAP, EDIT_ASSIGN, 3, 0.5, 64, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Editor e(c.height);
        set_brush(c.mode, c.strength, c.focus, 16, c.submode);
        mouse_x = c.mouse_x;
        for (int s = 0; s < c.steps; s++) {
            if (c.mode == EDIT_SNAP)
                edit_snap_step();
            else
                edit_brush_step();
        }
        // The flag is set even in the rows where the SubMode stops every height from moving, so it
        // cannot be read as proof that the ground changed.
        EXPECT_EQ(edit_state.change_pending, 1);
        const int S = e.f->grid_size;
        // At one foot per pixel, mouse_x = 3 puts the centre 3 ft from the left edge, and much of
        // the kernel then hangs over the border.
        float cx = (float)(c.mouse_x - 64) + 64.0f;
        for (int j = 0; j < S; j++) {
            for (int i = 0; i < S; i++) {
                float ref = e.ref(i, j), got = e.h(i, j);
                float d = hypotf((float)i * 2.0f - cx, (float)j * 2.0f - 64.0f);
                float want = ref;
                if (!strcmp(c.name, "raise")) {
                    if (d < 8.0f) {
                        want = ref + 8.0f;
                    } else if (d < 16.0f) {
                        float t = (d - 8.0f) / 8.0f;
                        // A smooth fall from 1 at the core to 0 at the rim. At 12 ft, t is 0.5 and
                        // the weight 0.5, so the ground rises 4 ft of the full 8.
                        want = ref + 8.0f * (2 * t * t * t - 3 * t * t + 1);
                    }
                    ASSERT_NEAR(got, want, 1e-4f) << i << "," << j;
                } else if (c.mode == EDIT_SMOOTH) {
                    if (d >= 16.0f) {
                        ASSERT_EQ(got, ref) << i << "," << j;
                        continue;
                    }
                    // Brute force over the clamped kernel.
                    int r = c.strength < 0 ? 1 : 4;
                    float sum = 0.0f;
                    int n = 0;
                    for (int k = -(r - 1); k <= r - 1; k++) {
                        // Half the width of the disc in this row, rounded. For r = 4 the rows at k
                        // = 0, 1, 2, 3 reach 4, 4, 3 and 3 samples to each side, 55 samples over
                        // the whole disc.
                        int w = (int)lroundf(sqrtf((float)(r * r - k * k)));
                        for (int q = i - w; q <= i + w; q++) {
                            // Samples beyond the border repeat the edge sample and still count, so
                            // the divisor is the same at the edge as in the middle. They are read
                            // from the reference, so samples smoothed earlier in the pass do not
                            // leak into later ones.
                            int qi = q < 0 ? 0 : q > S - 1 ? S - 1 : q;
                            int qj = j + k < 0 ? 0 : j + k > S - 1 ? S - 1 : j + k;
                            sum += e.ref(qi, qj);
                            n++;
                        }
                    }
                    if (r == 1) {
                        // Radius 1 is a single row, the sample and its two neighbours along i, and
                        // not a cross of five.
                        ASSERT_EQ(n, 3);
                    }
                    ASSERT_EQ(got, sum / (float)n) << i << "," << j;
                } else if (c.mode == EDIT_SNAP) {
                    // Strength 3 means a block of 8 ft, or 4 cells of 2 ft. The cursor's sample
                    // (32, 32) is on that grid already, so the block runs from 32 to 36 with both
                    // ends included.
                    if (i < 32 || i > 36 || j < 32 || j > 36) {
                        ASSERT_EQ(got, ref) << i << "," << j;
                        continue;
                    }
                    // One flat triangle pair over the aligned 4-cell block,
                    // split along (32, 32)-(36, 36).
                    float a = (float)(i - 32) / 4.0f, b = (float)(j - 32) / 4.0f;
                    float h00 = e.ref(32, 32), h10 = e.ref(36, 32), h01 = e.ref(32, 36),
                          h11 = e.ref(36, 36);
                    // Each half blends its own three corners. On the diagonal, a = b, both forms
                    // reduce to h00 + a * (h11 - h00), so the halves meet without a step.
                    want = a >= b ? h00 + a * (h10 - h00) + b * (h11 - h10)
                                  : h00 + b * (h01 - h00) + a * (h11 - h01);
                    ASSERT_NEAR(got, want, 1e-4f) << i << "," << j;
                } else {
                    ASSERT_EQ(got, ref) << i << "," << j;  // the SubMode blocks the brush
                }
            }
        }
    }
}

TEST(EditBrush, FocusOneGivesFullWeightAndTheEditLockKeepsTheHeights)
{
    {
        // The inner scope ends this editor before the next one starts. Both use the same global
        // state, and the second must not save values that the first has changed.
        Editor e;
        set_brush(EDIT_RAISE, 2, 1.0, 16);
        edit_brush_step();
        EXPECT_EQ(e.h(32 + 7, 32), 14.0f);  // 14 ft from the centre, inside 16
        // The sample lies exactly 16 ft out. The radius itself is excluded, so even with full
        // weight everywhere inside, it stays at 10.
        EXPECT_EQ(e.h(32 + 8, 32), 10.0f);
    }
    Editor locked;
    locked.f->edit_lock = 1;
    int counter = locked.f->change_counter;
    set_brush(EDIT_RAISE, 2, 1.0, 16);
    edit_brush_step();
    EXPECT_EQ(locked.h(32, 32), 10.0f);
    EXPECT_EQ(edit_state.change_pending, 1);
    // The lock keeps the heights, but the step still marks a change and advances the counter, so a
    // moved counter does not mean that heights differ.
    EXPECT_EQ(locked.f->change_counter, counter + 1);
}

TEST(EditUndo, EightLevelsRingAndRestore)
{
    Editor e;
    set_brush(EDIT_RAISE, 0, 1.0, 16);  // +1 ft a stroke
    for (int s = 0; s < 8; s++) {
        edit_state.mode = EDIT_RAISE;
        edit_state.change_pending = 0;
        // Each stroke measures from the last commit.
        edit_brush_step();
        edit_commit();
        EXPECT_EQ(e.h(32, 32), 11.0f + (float)s);
    }
    // The ring holds eight states. The loaded ground and eight commits make nine, so the oldest,
    // the 10 ft ground, has gone.
    EXPECT_EQ(edit_state.undo_depth, 8);
    for (int u = 0; u < 7; u++) {
        edit_undo();
        EXPECT_STREQ(edit_state.status, "Undo!");
        EXPECT_EQ(e.h(32, 32), 17.0f - (float)u) << u;
        // Undo has to restore the reference together with the heights; otherwise the next stroke
        // would build on the ground just undone.
        EXPECT_EQ(e.ref(32, 32), e.h(32, 32));
    }
    edit_undo();
    EXPECT_STREQ(edit_state.status, "No more undo levels!");
    EXPECT_EQ(e.h(32, 32), 11.0f);  // the loaded ground's slot was overwritten by the ring
}

TEST(EditUndo, UndoRightAfterAnUncommittedStroke)
{
    Editor e;
    set_brush(EDIT_RAISE, 3, 0.5, 16);
    edit_brush_step();
    edit_undo();
    EXPECT_STREQ(edit_state.status, "Undo!");
    EXPECT_EQ(e.h(32, 32), 10.0f);
    // The stroke can be undone although no commit was called, and the loaded ground is left as the
    // one remaining level.
    EXPECT_EQ(edit_state.undo_depth, 1);
}

TEST(EditSave, FolderCheck)
{
    // ".." is refused only as a whole path component, so "a/..b" passes. A leading '@' does not
    // hide an absolute path, a backslash separates components like a slash, and an empty name is
    // refused.
    struct Case {
        const char *folder;
        int safe;
    } cases[] = {
        {"tracks/hill", 1}, {"@tracks/hill", 1}, {"a/..b", 1},  {"..a/b", 1},
        {"../hill", 0},     {"tracks/../../x", 0}, {"tracks/..", 0}, {"/etc", 0},
        {"@/tmp/x", 0},     {"..", 0},             {"", 0},          {"a\\..\\b", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(edit_folder_safe(c.folder), c.safe) << c.folder;

    Editor e;
    track_world.track_folder = "../outside";
    // The key counts as used although the save is refused; only the status text tells the user.
    EXPECT_EQ(edit_key('s', 1), 1);
    EXPECT_STREQ(edit_state.status, "Save failed!");
}

TEST(EditSave, SavedOnlyWhenEveryWriterSucceeds)
{
    ASSERT_NE(fs_root(0), nullptr);
    std::string home = fs_root(0);
    // The process id keeps test runs at the same time from sharing these folders. The names are
    // joined straight onto the root, which therefore has to end in a separator.
    std::string ok = "edit-save-" + std::to_string(getpid());
    std::string blocked = "edit-blocked-" + std::to_string(getpid());
    std::filesystem::create_directories(home);
    // A plain file holds the name, so no folder can be created there and the writers have nowhere
    // to put their output. This name passes the folder check, so the failure comes from the
    // writing itself.
    test_write_file(home + blocked, "a file where the track folder should be");
    ASSERT_TRUE(std::filesystem::is_regular_file(home + blocked));

    Editor e;
    // The pointer is borrowed from a string declared before the editor, so it stays valid until
    // the destructor has put the old folder back.
    track_world.track_folder = ok.c_str();
    EXPECT_EQ(edit_key('s', 1), 1);
    EXPECT_STREQ(edit_state.status, "Saved!");
    EXPECT_FALSE(test_read_file(home + ok + "/terrain.hf").empty());

    track_world.track_folder = blocked.c_str();
    EXPECT_EQ(edit_save_all(), 0);
    EXPECT_STREQ(edit_state.status, "Save failed!");
    std::filesystem::remove_all(home + ok);
    std::filesystem::remove_all(home + blocked);
}
