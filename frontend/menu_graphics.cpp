// The graphics screens: presets, the video-mode switch, the settings that
// take effect at once and the availability of the GL features.

#include "frontend/menu_graphics.h"

#include <GL/gl.h>

#include "core/font.h"
#include "core/gl_probe.h"
#include "core/runtime_settings.h"
#include "core/ui.h"
#include "core/util.h"
#include "frontend/game.h"
#include "frontend/menu.h"
#include "frontend/settings.h"
#include "platform/qwil_window.h"

namespace {

WidgetButton graphics_back = {"Back to Main Menu", {}};
WidgetButton graphics_advanced = {"Advanced Graphics Setup", {}};
WidgetButton preset_buttons[GRAPHICS_PRESET_COUNT] = {
    {"Use Compatibility Settings", {}},
    {"Use High FPS Settings", {}},
    {"Use Normal Settings", {}},
    {"Use High Detail Settings", {}},
};
WidgetButton switch_button = {"Switch To Selected Mode Now", {}};
WidgetButton advanced_back = {"Back to Graphics/Sound Menu", {}};

// Focus numbers of the Graphics/Sound screen: 0 and 1 are the two buttons at the top, 2 .. 5 the
// presets, 6 .. 9 the mode, the switch, the rider and the rigid camera, 10 .. 15 the sliders. The
// hit list, the drawing and the key handling share this numbering, so an item added to one must be
// added to all three.
enum { G_VIDEO_MODE = 6, G_SWITCH = 7, G_HIDE_RIDER = 8, G_FOV = 10, G_ITEMS = 16 };
// Focus numbers of the advanced screen. They are one above the position in detail_items, because
// item 0 is the back button: A_RENDER is 6 and stands for detail_items[5], the render_texture
// choice.
enum { A_RENDER = 6, A_SHADER = 7, A_ROOST = 10, A_REFLECTIONS = 12, A_ITEMS = 13 };

// The order here is the order on the screen and the focus order from G_FOV on, so the volume,
// being last, is item 15.
WidgetSlider *const camera_sliders[6] = {&graphics_settings.fov,
                                         &graphics_settings.first_person_height,
                                         &graphics_settings.first_person_angle,
                                         &graphics_settings.third_person_height,
                                         &graphics_settings.third_person_distance,
                                         &graphics_settings.volume};

// Advanced Graphics items 1 .. 12: a slider or a choice each.
struct DetailItem {
    // Exactly one of the two pointers is set. The code tests the slider and uses the choice when
    // the slider is null, so an entry with neither would be dereferenced as null.
    WidgetSlider *slider;
    WidgetChoice *choice;
};
// The position in this table sets the row and the focus number. Moving an entry shifts the items
// that A_RENDER, A_SHADER, A_ROOST and A_REFLECTIONS refer to.
const DetailItem detail_items[12] = {
    {&detail_settings.ground_detail, nullptr},
    {&detail_settings.ground_texture_detail, nullptr},
    {nullptr, &detail_settings.ground_texture_dim},
    {nullptr, &detail_settings.ground_mipmaps},
    {nullptr, &detail_settings.texture_compress},
    {nullptr, &detail_settings.render_texture},
    {nullptr, &detail_settings.use_shader},
    {&detail_settings.model_detail, nullptr},
    {&detail_settings.model_texture_detail, nullptr},
    {&detail_settings.roost_density, nullptr},
    {nullptr, &detail_settings.lens_flare},
    {nullptr, &detail_settings.reflections},
};

// One slot more than there are items, for the null that ends each list.
const WidgetRect *graphics_hits[G_ITEMS + 1];
const WidgetRect *advanced_hits[A_ITEMS + 1];

const float wide = 41.99667f;
const float preset_width = 20.663334f;

// The box beside an item that tells whether the driver can do it.
void draw_availability(const float pen[2], bool available)
{
    // The offset is applied to a copy of the pen and taken back at the end, so the caller's pen
    // still gives the place the next row is measured from.
    float at[2] = {pen[0], pen[1]};
    ui_move_pen(at, 3.0f * ui_border_width + 31.67f, 0.0f);
    const float light[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float dark[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const float green[4] = {0.0f, 0.6f, 0.0f, 0.8f};
    const float red[4] = {0.7f, 0.0f, 0.0f, 0.8f};
    // The box starts 31.67 units and three borders to the right and is shortened by the same three
    // borders. Its right edge therefore falls at 31.67 + 10.996668 - 0.67 = 41.996668, level with
    // the wide rows, whatever the border width.
    float width = 10.996668f - 3.0f * ui_border_width - 0.67f;
    if (available)
        ui_draw_text_box("Available", light, green, width, 0.5f);
    else
        ui_draw_text_box("Not Available", dark, red, width, 0.5f);
    ui_move_pen(at, -(at[0] - pen[0]), 0.0f);
}

}  // namespace

void menu_graphics_init(void)
{
    const WidgetRect *first[G_ITEMS] = {
        &graphics_back.rect, &graphics_advanced.rect, &preset_buttons[0].rect,
        &preset_buttons[1].rect, &preset_buttons[2].rect, &preset_buttons[3].rect,
        &graphics_settings.video_mode.rect, &switch_button.rect, &graphics_settings.hide_rider.rect,
        &graphics_settings.rigid_camera.rect,
    };
    // Only the first ten entries of the local array are named; the copy stops at G_FOV, before the
    // null ones, and the sliders fill items 10 .. 15.
    for (int i = 0; i < G_FOV; i++)
        graphics_hits[i] = first[i];
    for (int i = 0; i < 6; i++)
        graphics_hits[G_FOV + i] = &camera_sliders[i]->rect;
    graphics_hits[G_ITEMS] = nullptr;

    advanced_hits[0] = &advanced_back.rect;
    for (int i = 0; i < 12; i++) {
        const DetailItem &d = detail_items[i];
        // Each entry supplies the rectangle of whichever widget it has, in table order, so the
        // list follows detail_items without further changes.
        advanced_hits[1 + i] = d.slider ? &d.slider->rect : &d.choice->rect;
    }
    advanced_hits[A_ITEMS] = nullptr;

    screen_hit_lists[SCREEN_GRAPHICS] = graphics_hits;
    screen_hit_lists[SCREEN_ADVANCED_GRAPHICS] = advanced_hits;
}

const char *menu_current_settings_text(void)
{
    static const char *const names[GRAPHICS_PRESET_COUNT] = {
        "Current Settings: Compatibility", "Current Settings: High FPS",
        "Current Settings: Normal", "Current Settings: High Detail"};
    // A negative result means that no preset matches and gives "Custom"; otherwise it indexes
    // names, which must stay in preset order. A result of 2 gives "Current Settings: Normal".
    int preset = settings_match_graphics_preset();
    return preset >= 0 ? names[preset] : "Current Settings: Custom";
}

int menu_switch_video_mode(int i)
{
    // The option list may be shorter than an index read from elsewhere,
    // and holds only the two fixed options without display modes.
    if (i < 0 || i >= graphics_settings.video_mode.count)
        return 0;
    int ok;
    // Option 1 asks for the configured xres by yres without the fullscreen flag. Every other
    // option asks for fullscreen: option 0 with a size of 0 by 0, options from 2 on with their
    // entry in video_mode_sizes. That table is indexed by the option number itself, so option 2
    // reads entry 2, not entry 0.
    if (i == 1) {
        ok = qwil_set_video_mode(main_window, runtime_settings.xres, runtime_settings.yres, 0);
    } else {
        int width = 0, height = 0;
        if (i > 1 && video_mode_sizes) {
            width = video_mode_sizes[i][0];
            height = video_mode_sizes[i][1];
        }
        ok = qwil_set_video_mode(main_window, width, height, QWIL_OPEN_FULLSCREEN);
    }
    // Recorded only after success, so a refused request leaves the mode in use as it was.
    if (ok)
        video_mode_in_use = i;
    return ok;
}

void menu_draw_graphics_setup(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Graphics/Sound Setup", pen, scale, origin);
    ui_draw_button(&graphics_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_button(&graphics_advanced, menu_focused(1), pen, scale, ui_widget_width, 0.5f);
    // Kept because the presets are drawn further right; the move after them is worked out from it
    // to return to the left edge.
    float left = pen[0];

    // Centres the preset column under the wide rows: 10.666667 plus half of 20.663334 is
    // 20.998334, the middle of a row 41.99667 wide.
    ui_move_pen(pen, 10.666667f, -(0.5f + menu_row_pitch));
    const UiColourPair &label = ui_colours[UI_LABEL];
    ui_draw_text_box(menu_current_settings_text(), label.text, label.box, preset_width, 0.5f);
    for (int i = 0; i < GRAPHICS_PRESET_COUNT; i++) {
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
        ui_draw_button(&preset_buttons[i], menu_focused(2 + i), pen, scale, preset_width, 0.5f);
    }

    ui_move_pen(pen, left - pen[0], -(0.5f + menu_row_pitch));
    ui_draw_choice(&graphics_settings.video_mode, menu_focused(G_VIDEO_MODE), pen, scale, wide,
                   0.0f, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_button(&switch_button, menu_focused(G_SWITCH), pen, scale, wide, 0.5f);

    ui_move_pen(pen, 0.0f, -(0.5f + menu_row_pitch));
    ui_draw_choice(&graphics_settings.hide_rider, menu_focused(G_HIDE_RIDER), pen, scale, wide,
                   0.0f, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_choice(&graphics_settings.rigid_camera, menu_focused(G_HIDE_RIDER + 1), pen, scale,
                   wide, 0.0f, 0.5f);
    for (int i = 0; i < 6; i++) {
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
        ui_draw_slider(camera_sliders[i], menu_focused(G_FOV + i), pen, scale, wide, 0.0f, 0.5f);
    }

    // Puts the pen at about the middle of the wide rows, because the texts below are centred
    // between -12.5 and 12.5 around it.
    ui_move_pen(pen, 21.003334f, -1.5f);
    font_draw_text_centred(1.0f, 0.0f, 0.0f, 1.0f, -12.5f, 12.5f,
                           "Some settings will not take effect until next restart");
    ui_move_pen(pen, 0.0f, -1.0f);
    const char *lines[4] = {"Driver info:", gl_caps.vendor, gl_caps.renderer, gl_caps.version};
    // The smaller text is made by scaling the matrix, so the limits are divided by 0.75 to cover
    // the same width: 12.5 / 0.75 is 16.67, which scales back to 12.5. The pop undoes both the
    // scaling and the line steps.
    glPushMatrix();
    glScalef(0.75f, 0.75f, 1.0f);
    for (const char *line : lines) {
        // A driver string that is null is left out, but its line stays blank because the step down
        // is still made.
        if (line)
            font_draw_text_centred(1.0f, 1.0f, 1.0f, 1.0f, -12.5f / 0.75f, 12.5f / 0.75f, line);
        glTranslatef(0.0f, -1.0f, 0.0f);
    }
    glPopMatrix();
    ui_end_2d();
}

int menu_graphics_sound(int key)
{
    // Up and down are used up here, so they move the focus and do not reach a slider or choice.
    if (menu_move_focus(key, G_ITEMS))
        return 1;
    int f = menu_state.focus;
    if (f == 0) {
        if (ui_button_key(&graphics_back, key))
            menu_go(SCREEN_MAIN);
    } else if (f == 1) {
        if (ui_button_key(&graphics_advanced, key))
            menu_go(SCREEN_ADVANCED_GRAPHICS);
    } else if (f >= 2 && f < G_VIDEO_MODE) {
        // Focus 2 .. 5 becomes preset 0 .. 3: focus 3 applies preset 1, "Use High FPS Settings".
        if (ui_button_key(&preset_buttons[f - 2], key))
            settings_apply_graphics_preset(f - 2);
    } else if (f == G_VIDEO_MODE) {
        // This changes only the selected option. The window is switched by the button below, which
        // reads the current option at that moment.
        ui_choice_key(&graphics_settings.video_mode, key);
    } else if (f == G_SWITCH) {
        if (ui_button_key(&switch_button, key))
            menu_switch_video_mode(graphics_settings.video_mode.current);
    } else if (f == G_HIDE_RIDER) {
        ui_choice_key(&graphics_settings.hide_rider, key);
    } else if (f == G_HIDE_RIDER + 1) {
        ui_choice_key(&graphics_settings.rigid_camera, key);
    } else {
        // Focus 10 .. 15 becomes slider 0 .. 5; focus 12 is first_person_angle.
        ui_slider_key(camera_sliders[f - G_FOV], key);
    }
    return 1;
}

void menu_draw_advanced_graphics(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Advanced Graphics Setup", pen, scale, origin);
    ui_draw_button(&advanced_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.33f, -(1.5f + menu_row_pitch));
    for (int i = 0; i < 12; i++) {
        const DetailItem &d = detail_items[i];
        int item = 1 + i;
        // These two rows are drawn narrower, 31.67 instead of 41.99667, to leave room for the
        // availability box beside them.
        if (item == A_RENDER || item == A_SHADER) {
            ui_draw_choice(d.choice, menu_focused(item), pen, scale, 31.67f, 0.0f, 0.663f);
            // For render_texture the answer depends on the selection: only option 2 without
            // framebuffer objects shows "Not Available". For the shader row it depends on the
            // driver alone, whatever is selected.
            bool available = item == A_RENDER
                                 ? !(d.choice->current == 2 && !game_graphics.fbo_available)
                                 : game_graphics.shaders_available != 0;
            draw_availability(pen, available);
        } else if (d.slider) {
            ui_draw_slider(d.slider, menu_focused(item), pen, scale, wide, 0.0f, 0.5f);
        } else {
            ui_draw_choice(d.choice, menu_focused(item), pen, scale, wide, 0.0f, 0.5f);
        }
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_end_2d();
}

int menu_advanced_graphics(int key)
{
    if (menu_move_focus(key, A_ITEMS))
        return 1;
    int f = menu_state.focus;
    if (f == 0) {
        if (ui_button_key(&advanced_back, key))
            menu_go(SCREEN_GRAPHICS);
        return 1;
    }
    const DetailItem &d = detail_items[f - 1];
    if (d.slider)
        ui_slider_key(d.slider, key);
    else
        ui_choice_key(d.choice, key);
    // These two settings are copied to runtime_settings after the widget has handled the key, so
    // the copy holds the new value. The density loses its fraction: 12.7 would become 12. The
    // other items are changed only in their widgets here.
    if (f == A_ROOST)
        runtime_settings.roost_frequency = (int)detail_settings.roost_density.value;
    else if (f == A_REFLECTIONS)
        runtime_settings.reflections = detail_settings.reflections.current;
    return 1;
}
