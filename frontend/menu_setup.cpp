// The bike setup screens and the list chooser: their layouts, keys, and
// how a change reaches the local rider's bike.

#include "frontend/menu_setup.h"

#include <cmath>
#include <cstdio>

#include "bike/bike_catalogue.h"
#include "bike/bike_controls.h"
#include "core/font.h"
#include "core/ui.h"
#include "frontend/menu.h"
#include "frontend/settings.h"
#include "frontend/skin_lists.h"
#include "platform/qwil_input.h"
#include "race/net_client.h"
#include "race/race.h"

namespace {

// The screens' buttons live for the whole program because menu_setup_init puts the addresses of
// their rects into the hit lists; they must not become locals of the draw functions. Their rects
// start empty.
WidgetButton setup_back = {"Back to Main Menu", {}};
WidgetButton setup_suspension = {"Suspension and Gearing", {}};
WidgetButton setup_stability = {"Advanced Stability Setup", {}};
WidgetButton suspension_back = {"Back to Bike Setup Menu", {}};
WidgetButton stability_back = {"Back to Bike Setup Menu", {}};
WidgetButton chooser_cancel = {"Cancel", {}};
WidgetButton chooser_prev = {"Prev Page", {}};
WidgetButton chooser_next = {"Next Page", {}};
// One button per row of the chooser page. The labels are borrowed from the option strings by
// fill_chooser_rows, and are null on rows past the end of the list.
WidgetButton chooser_buttons[CHOOSER_ROWS];

// The widths fit together: two half columns and a gap of 1.33 make one wide row, 2 * 20.333334 +
// 1.33 = 41.99667. The second column of choices therefore starts at 20.333334 + 1.33 = 21.663334,
// the offset used in menu_draw_bike_setup. Change them together.
const float wide = 41.99667f;
const float half = 20.333334f;

// Focus numbers of the Bike Setup screen; 0 to 2 are the three buttons. The ranges must stay
// adjacent, since the key handler finds a table entry by subtracting the start: gear 6 to 9,
// sliders 10 to 14, choices 15 to 23, which makes 24 items.
enum {
    SETUP_BIKE = 3,
    SETUP_NAME = 4,
    SETUP_NUMBER = 5,
    SETUP_GEAR = 6,
    SETUP_STABILITY = 10,
    SETUP_ARCADE = 15,
    SETUP_ITEMS = 24,
};

// Focus 6 to 9. skin_titles runs parallel to this table, so an entry moved here has to move there
// too.
WidgetChoice *const skin_items[4] = {&setup_settings.rider_texture, &setup_settings.head_texture,
                                     &setup_settings.bike_texture, &setup_settings.wheel_texture};
const char *const skin_titles[4] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                    "Choose Wheel Graphics"};

// Focus 10 to 14. The first entry is handled apart in menu_bike_setup, because it also drives the
// advanced values.
WidgetSlider *const setup_sliders[5] = {
    &setup_settings.stability, &setup_settings.auto_clutch_rpms, &setup_settings.brake_torque,
    &setup_settings.rear_brake_torque, &setup_settings.max_dab_speed};
// Focus 15 .. 23.
WidgetChoice *const setup_choices[9] = {
    &setup_settings.arcade,        &setup_settings.front_brake,
    &setup_settings.rear_brake,    &setup_settings.stop_wheelies,
    &setup_settings.auto_shift,    &setup_settings.auto_dab,
    &setup_settings.sticky_dab,    &setup_settings.reverse_steering,
    &setup_settings.lean_indicator};

// Focus 1 to 16 of the suspension screen, so entry i belongs to focus i + 1. The case numbers in
// suspension_readout and the gaps in menu_draw_suspension count by this order as well; inserting a
// slider shifts both.
WidgetSlider *const suspension_sliders[16] = {
    &setup_settings.fork_compression_adjustment, &setup_settings.fork_rebound_adjustment,
    &setup_settings.fork_spring_rate_adjustment, &setup_settings.fork_preload_adjustment,
    &setup_settings.fork_oil_level_adjustment, &setup_settings.shock_compression_adjustment,
    &setup_settings.shock_rebound_adjustment, &setup_settings.shock_spring_rate_adjustment,
    &setup_settings.shock_preload_adjustment, &setup_settings.front_sprocket_adjustment,
    &setup_settings.rear_sprocket_adjustment, &setup_settings.rider_yspring,
    &setup_settings.rider_ydamping, &setup_settings.rider_zspring, &setup_settings.rider_zdamping,
    &setup_settings.rider_mass_distribution,
};

// The Advanced Stability sliders with their setters; angles go over in
// radians.
struct StabilityItem {
    WidgetSlider *slider;
    void (*set)(BikeObject *bike, float x);
    // True when the slider holds degrees and the setter expects radians; menu_stability converts
    // only then.
    bool angle;
};
// Focus 1 to 15 of the stability screen. Each slider sits beside its own setter, so the rows can
// be reordered without touching the key handler.
const StabilityItem stability_items[15] = {
    {&setup_settings.leveling, phys_bike_set_leveling, false},
    {&setup_settings.roll_damping, phys_bike_set_roll_damping, false},
    {&setup_settings.roll_limit_angle, phys_bike_set_roll_limit_angle, true},
    {&setup_settings.roll_limit_factor, phys_bike_set_roll_limit_factor, false},
    {&setup_settings.steering_damping, phys_bike_set_steering_damping, false},
    {&setup_settings.steering_strength, phys_bike_set_steering_strength, false},
    {&setup_settings.max_steering_force, phys_bike_set_max_steer_force, false},
    {&setup_settings.direct_steering, phys_bike_set_direct_steering, false},
    {&setup_settings.slow_damping_speed, phys_bike_set_slow_damping_speed, false},
    {&setup_settings.slow_damping_factor, phys_bike_set_slow_damping_factor, false},
    {&setup_settings.land_damping_falloff, phys_bike_set_landing_damping_falloff, false},
    {&setup_settings.land_damping_factor, phys_bike_set_landing_damping_factor, false},
    {&setup_settings.full_lock_speed, phys_bike_set_full_lock_speed, false},
    {&setup_settings.restricted_lock_speed, phys_bike_set_restricted_lock_speed, false},
    {&setup_settings.restricted_lock, phys_bike_set_restricted_lock_angle, true},
};

// Each list has one entry more than its screen has items, for the null that ends it.
const WidgetRect *setup_hits[SETUP_ITEMS + 1];
const WidgetRect *suspension_hits[1 + 16 + 1];
const WidgetRect *stability_hits[1 + 15 + 1];
const WidgetRect *chooser_hits[CHOOSER_ITEMS + 1];

// Keys that open a chooser: enter, keypad enter, space, or the left mouse
// button over the item.
bool opens_chooser(int key, const WidgetRect *rect)
{
    // The code of the space key is looked up on the first call and kept. A failed lookup stores 0,
    // which both stops further attempts and switches off the comparison below; the plain ' ' test
    // still works.
    static int space_code = -1;
    if (space_code < 0 && !qwil_key_code(&space_code, "space"))
        space_code = 0;
    if (key == menu_keys.enter || key == menu_keys.keypad_enter || key == ' ')
        return true;
    if (space_code && key == space_code)
        return true;
    // A click counts only over the item itself. Elsewhere the key falls through to the caller's
    // normal handling of the choice.
    return key == menu_keys.cursor_left && ui_mouse_in_rect(rect);
}

// The setup settings into bike_settings, and to the bike when there is one.
void apply_setup(void)
{
    // Stored first, so that the change is kept even when there is no local bike to apply it to.
    settings_store_bike(&bike_settings);
    BikeObject *bike = menu_setup_bike();
    if (bike)
        bike_apply_setup(bike);
}

// Makes another model current. Both ways of changing the bike, stepping the choice and picking
// from the chooser, end here, so the graphics list, its selection and the network flag stay in
// step with the model.
void set_bike_model(int index)
{
    // Set before the rebuild, which is to make the graphics list for the new model. The old
    // graphics index means nothing in the new list, hence the reset to entry 0 afterwards.
    setup_settings.bike.current = index;
    skins_rebuild_bike_graphics();
    setup_settings.bike_texture.current = 0;
    net_client.rider_info_changed = 1;
}

// Stores all settings but hands the bike only the one choice that changed. The item is a focus
// number from SETUP_ARCADE up to SETUP_ITEMS - 1, since it indexes setup_choices without a check.
void apply_setup_choice(int item)
{
    // Maps the option's position to the mode the physics takes: option 0 gives 0, option 1 gives
    // 3, option 2 gives 2. The options are thus not in the order of the mode numbers.
    static const int stop_wheelies_modes[3] = {0, 3, 2};
    settings_store_bike(&bike_settings);
    BikeObject *bike = menu_setup_bike();
    if (!bike)
        return;
    const WidgetChoice *c = setup_choices[item - SETUP_ARCADE];
    int v = c->current;
    switch (item) {
    case SETUP_ARCADE:
        // no_arcade overrides the choice: whatever option is shown, the bike then gets 0.
        phys_bike_set_arcade(bike, bike_settings.no_arcade ? 0 : v);
        break;
    case SETUP_ARCADE + 1:
        phys_bike_set_front_antilock(bike, v);
        break;
    case SETUP_ARCADE + 2:
        phys_bike_set_rear_antilock(bike, v);
        break;
    case SETUP_ARCADE + 3:
        // An index outside the table falls back to entry 0, so it cannot read past the three
        // modes.
        phys_bike_set_stop_wheelies(bike, stop_wheelies_modes[v >= 0 && v < 3 ? v : 0]);
        break;
    case SETUP_ARCADE + 4:
        phys_bike_set_auto_shift(bike, v);
        break;
    case SETUP_ARCADE + 5:
        phys_bike_set_dab_when_stopped(bike, v);
        break;
    default:
        break;  // read by the controls and the HUD
    }
}

// Refills the rows from the choice and page in menu_state; it must run after either changes. With
// 20 rows, page 2 row 3 shows option 2 * 20 + 3 = 43. Rows past the count, or all rows when there
// is no choice or option list, become null, and drawing, focus and picking treat null as an empty
// row.
void fill_chooser_rows(void)
{
    const WidgetChoice *c = menu_state.chooser_choice;
    for (int r = 0; r < CHOOSER_ROWS; r++) {
        int i = menu_state.chooser_page * CHOOSER_ROWS + r;
        menu_state.chooser_rows[r] = c && c->options && i < c->count ? c->options[i] : nullptr;
        chooser_buttons[r].label = menu_state.chooser_rows[r];
    }
}

// The zero-based number of the last page, by rounding up: 45 options in 20 rows give (45 + 19) /
// 20 = 3 pages, so 2, while 40 options give 2 pages, so 1. An empty list still has page 0, which
// keeps the clamp in menu_chooser valid.
int chooser_last_page(void)
{
    const WidgetChoice *c = menu_state.chooser_choice;
    int count = c ? c->count : 0;
    int pages = (count + CHOOSER_ROWS - 1) / CHOOSER_ROWS;
    return pages > 0 ? pages - 1 : 0;
}

// The readout in workshop units beside a Suspension and Gearing slider.
bool suspension_readout(int item, const BikeInfo *info, char *out, size_t size)
{
    const double v = suspension_sliders[item]->value;
    // The spring, preload and oil level sliders are percentages, passed on as fractions: 25
    // becomes 0.25. The sprocket sliders below use v itself, as teeth added to the bike's own
    // count.
    const float s = (float)(v * 0.01);
    switch (item) {
    case 2:
        snprintf(out, size, "%.3f kg/mm", (double)bike_info_fork_spring_kgmm(info, s));
        return true;
    case 3:
        snprintf(out, size, "%.2f mm", (double)bike_info_fork_preload_mm(info, s));
        return true;
    case 4:
        snprintf(out, size, "%.2f mm", (double)bike_info_fork_oil_level_mm(info, s));
        return true;
    case 7:
        snprintf(out, size, "%.2f kg/mm", (double)bike_info_shock_spring_kgmm(info, s));
        return true;
    case 8:
        snprintf(out, size, "%.2f mm", (double)bike_info_shock_preload_mm(info, s));
        return true;
    case 9:
        snprintf(out, size, "%.2f teeth", (double)bike_info_countershaft_teeth(info) + v);
        return true;
    case 10:
        snprintf(out, size, "%.2f teeth", (double)bike_info_rear_sprocket_teeth(info) + v);
        return true;
    default:
        return false;
    }
}

// Looks the bike up by its option name. Null when the choice has no options or its index is out of
// range; the suspension screen then draws its sliders without readouts.
const BikeInfo *chosen_bike_info(void)
{
    const WidgetChoice &c = setup_settings.bike;
    if (!c.options || c.current < 0 || c.current >= c.count)
        return nullptr;
    return bike_info_lookup(c.options[c.current]);
}

}  // namespace

BikeObject *menu_setup_bike(void)
{
    int slot = race_state.viewed_slot;
    if (race_slot_kind(slot) != SLOT_LOCAL)
        return nullptr;
    // A track that failed to load leaves the slot local without a bike.
    return race_slot_bike(slot);
}

// Fills the hit lists in focus order: the position of a rect in its list is the number the draw
// functions pass to menu_focused and the key handlers switch on. The lists hold pointers, so they
// follow the rects as these change and need building only once.
void menu_setup_init(void)
{
    const WidgetRect *first[SETUP_ITEMS] = {
        &setup_back.rect, &setup_suspension.rect, &setup_stability.rect, &setup_settings.bike.rect,
        &setup_settings.name.rect, &setup_settings.number.rect,
    };
    // Only the first six entries of the array are set; the gear, sliders and choices come from
    // their own tables.
    for (int i = 0; i < 6; i++)
        setup_hits[i] = first[i];
    for (int i = 0; i < 4; i++)
        setup_hits[SETUP_GEAR + i] = &skin_items[i]->rect;
    for (int i = 0; i < 5; i++)
        setup_hits[SETUP_STABILITY + i] = &setup_sliders[i]->rect;
    for (int i = 0; i < 9; i++)
        setup_hits[SETUP_ARCADE + i] = &setup_choices[i]->rect;
    setup_hits[SETUP_ITEMS] = nullptr;

    suspension_hits[0] = &suspension_back.rect;
    for (int i = 0; i < 16; i++)
        suspension_hits[1 + i] = &suspension_sliders[i]->rect;
    suspension_hits[17] = nullptr;

    stability_hits[0] = &stability_back.rect;
    for (int i = 0; i < 15; i++)
        stability_hits[1 + i] = &stability_items[i].slider->rect;
    stability_hits[16] = nullptr;

    chooser_hits[0] = &chooser_cancel.rect;
    chooser_hits[1] = &chooser_prev.rect;
    for (int r = 0; r < CHOOSER_ROWS; r++)
        chooser_hits[2 + r] = &chooser_buttons[r].rect;
    // Focus 22 follows Cancel, Prev Page and the 20 rows at 2 to 21. menu_chooser uses the same
    // literal numbers.
    chooser_hits[22] = &chooser_next.rect;
    chooser_hits[23] = nullptr;

    screen_hit_lists[SCREEN_BIKE_SETUP] = setup_hits;
    screen_hit_lists[SCREEN_SUSPENSION] = suspension_hits;
    screen_hit_lists[SCREEN_STABILITY] = stability_hits;
    screen_hit_lists[SCREEN_LIST_CHOOSER] = chooser_hits;
}

// ---------------------------------------------------------------- chooser

void menu_open_chooser(WidgetChoice *choice, const char *title, void (*callback)(int index))
{
    // Remembered before the screen is overwritten below, otherwise Cancel and a pick would lead
    // back to the chooser itself. There is one set of chooser fields, so choosers do not nest.
    menu_state.chooser_return = menu_state.screen;
    menu_state.chooser_choice = choice;
    menu_state.chooser_title = title;
    menu_state.chooser_callback = callback;
    menu_state.focus = 0;
    menu_state.screen = SCREEN_LIST_CHOOSER;
    // The page is reset before the rows are filled, since filling reads it; a page left from a
    // longer list could show nothing but empty rows. The callback may be null, in which case a
    // pick only closes the chooser.
    menu_state.chooser_page = 0;
    fill_chooser_rows();
}

void menu_choice_or_chooser(WidgetChoice *choice, int key, const char *title,
                            void (*callback)(int index))
{
    if (opens_chooser(key, &choice->rect))
        menu_open_chooser(choice, title, callback);
    else
        ui_choice_key(choice, key);
}

void menu_list_select_cb(int index)
{
    // The choice is taken from menu_state, not passed in, so this serves any choice the chooser
    // was opened for. An index outside its options changes nothing.
    WidgetChoice *c = menu_state.chooser_choice;
    if (c && index >= 0 && index < c->count)
        c->current = index;
}

void menu_bike_chosen_cb(int index)
{
    if (index < 0 || index >= setup_settings.bike.count || index == setup_settings.bike.current)
        return;
    // The model goes through set_bike_model instead of being assigned directly, because its
    // graphics list depends on it.
    set_bike_model(index);
}

void menu_draw_list_chooser(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen(menu_state.chooser_title ? menu_state.chooser_title : "", pen, scale,
                      origin);
    ui_draw_button(&chooser_cancel, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    menu_place(pen, origin, 0.33f, -4.0f);
    ui_draw_button(&chooser_prev, menu_focused(1), pen, scale, wide, 0.5f);
    ui_move_pen(pen, 0.0f, -(menu_row_pitch + 0.125f));
    for (int r = 0; r < CHOOSER_ROWS; r++) {
        WidgetButton *row = &chooser_buttons[r];
        if (!menu_state.chooser_rows[r]) {
            // An empty row's rect is hidden, so that the one left from a fuller page does not go
            // on catching the mouse.
            ui_hide_widget(&row->rect);
        } else {
            // Focus wins over the striping; otherwise odd rows take the label colours and even
            // rows the normal ones, which makes long lists easier to follow.
            int pair = menu_focused(2 + r) ? UI_HIGHLIGHTED : (r & 1) ? UI_LABEL : UI_NORMAL;
            const UiColourPair &c = ui_colours[pair];
            ui_draw_label(row, pen, scale, wide, 0.0f, c.text, c.box);
        }
        // The pen moves on for empty rows too, so Next Page keeps its place on a short last page.
        ui_move_pen(pen, 0.0f, -1.25f);
    }
    // Takes back the last row step and moves by the button pitch instead.
    ui_move_pen(pen, 0.0f, 1.25f - menu_row_pitch);
    ui_draw_button(&chooser_next, menu_focused(22), pen, scale, wide, 0.5f);
    ui_end_2d();
}

// Moves the focus, flips pages or takes a pick. It reports the key as handled in every case.
int menu_chooser(int key)
{
    // The old focus is kept to tell the direction of the move, which menu_move_focus does not
    // return.
    int before = menu_state.focus;
    if (menu_move_focus(key, CHOOSER_ITEMS)) {
        // Past the last filled row: down goes on to "Next Page", up comes
        // back to the last filled row.
        int f = menu_state.focus;
        // Example with 5 filled rows, focus 2 to 6: down from 6 lands on the empty 7 and jumps to
        // 22; up from 22 lands on 21 and walks back to 6. On a page without any filled row the
        // walk stops at 2 and the focus goes to Prev Page.
        if (f >= 2 && f <= 21 && !menu_state.chooser_rows[f - 2]) {
            if (f > before) {
                menu_state.focus = 22;
            } else {
                while (f > 2 && !menu_state.chooser_rows[f - 2])
                    f--;
                menu_state.focus = menu_state.chooser_rows[f - 2] ? f : 1;
            }
        }
        return 1;
    }
    int f = menu_state.focus;
    if (f == 0) {
        if (ui_button_key(&chooser_cancel, key))
            menu_go(menu_state.chooser_return);
    } else if (f == 1 || f == 22) {
        const WidgetButton *b = f == 1 ? &chooser_prev : &chooser_next;
        if (ui_button_key(b, key)) {
            // The page is clamped, not wrapped, and the rows are refilled for it. The focus stays
            // on the paging button, so it cannot end up on a row that the new page leaves empty.
            int page = menu_state.chooser_page + (f == 1 ? -1 : 1);
            int last = chooser_last_page();
            menu_state.chooser_page = page < 0 ? 0 : page > last ? last : page;
            fill_chooser_rows();
        }
    } else if (menu_state.chooser_rows[f - 2] && ui_button_key(&chooser_buttons[f - 2], key)) {
        // The index is worked out before leaving the screen, and the callback runs after menu_go,
        // so it finds the previous screen current again.
        int index = menu_state.chooser_page * CHOOSER_ROWS + (f - 2);
        menu_go(menu_state.chooser_return);
        if (menu_state.chooser_callback)
            menu_state.chooser_callback(index);
    }
    return 1;
}

// ---------------------------------------------------------------- Bike Setup

void menu_draw_bike_setup(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Bike Setup", pen, scale, origin);
    ui_draw_button(&setup_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_button(&setup_suspension, menu_focused(1), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_button(&setup_stability, menu_focused(2), pen, scale, ui_widget_width, 0.5f);
    // The position of the third button, from which both the column to its right and the rows below
    // it are placed.
    float third[2] = {pen[0], pen[1]};

    // Up two rows from the third button, level with the top of the button column, and across into
    // the right-hand column.
    menu_place(pen, third, 21.993334f, 0.875f + 2.0f * menu_row_pitch);
    ui_draw_choice(&setup_settings.bike, menu_focused(SETUP_BIKE), pen, scale, half, 0.0f, 0.33f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_text_field(&setup_settings.name, menu_focused(SETUP_NAME), pen, scale, half, 0.0f,
                       0.33f);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    ui_draw_text_field(&setup_settings.number, menu_focused(SETUP_NUMBER), pen, scale, half, 0.0f,
                       0.33f);

    menu_place(pen, third, 0.33f, -(0.5f + menu_row_pitch));
    for (int i = 0; i < 4; i++) {
        ui_draw_choice(skin_items[i], menu_focused(SETUP_GEAR + i), pen, scale, wide, 0.0f, 0.33f);
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_move_pen(pen, 0.0f, -0.5f);
    for (int i = 0; i < 5; i++) {
        ui_draw_slider(setup_sliders[i], menu_focused(SETUP_STABILITY + i), pen, scale, wide, 0.0f,
                       0.5f);
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_move_pen(pen, 0.0f, -0.5f);
    float left[2] = {pen[0], pen[1]};
    for (int i = 0; i < 9; i++) {
        // The nine choices stand in two columns: the first five on the left, then the pen returns
        // to the top for the other four on the right.
        if (i == 5)
            menu_place(pen, left, 21.663334f, 0.0f);
        ui_draw_choice(setup_choices[i], menu_focused(SETUP_ARCADE + i), pen, scale, half, 0.0f,
                       0.67f);
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_end_2d();
}

// The focus move is tried first; a key that does not move the focus goes to the focused item.
// Changes to the bike's handling are stored and applied at once, while texts and graphics only
// raise the network client's flag.
int menu_bike_setup(int key)
{
    if (menu_move_focus(key, SETUP_ITEMS))
        return 1;
    int f = menu_state.focus;
    switch (f) {
    case 0:
        if (ui_button_key(&setup_back, key))
            menu_go(SCREEN_MAIN);
        return 1;
    case 1:
        if (ui_button_key(&setup_suspension, key))
            menu_go(SCREEN_SUSPENSION);
        return 1;
    case 2:
        if (ui_button_key(&setup_stability, key))
            menu_go(SCREEN_STABILITY);
        return 1;
    case SETUP_BIKE: {
        if (opens_chooser(key, &setup_settings.bike.rect)) {
            menu_open_chooser(&setup_settings.bike, "Choose Bike", menu_bike_chosen_cb);
            return 1;
        }
        // Only a step that really changes the model may rebuild the graphics list, since the
        // rebuild also drops the chosen graphics. A pick from the chooser does not pass here; it
        // arrives through menu_bike_chosen_cb.
        int before = setup_settings.bike.current;
        ui_choice_key(&setup_settings.bike, key);
        if (setup_settings.bike.current != before)
            set_bike_model(setup_settings.bike.current);
        return 1;
    }
    case SETUP_NAME:
    case SETUP_NUMBER:
        ui_text_field_key(f == SETUP_NAME ? &setup_settings.name : &setup_settings.number, key);
        // Raised for each key that reaches the field, whether or not the text changed.
        net_client.rider_info_changed = 1;
        return 1;
    default:
        break;
    }
    if (f >= SETUP_GEAR && f < SETUP_STABILITY) {
        menu_choice_or_chooser(skin_items[f - SETUP_GEAR], key, skin_titles[f - SETUP_GEAR],
                               menu_list_select_cb);
        // Raised already when the key merely opens the chooser, because menu_list_select_cb, which
        // receives the pick later, does not raise it.
        net_client.rider_info_changed = 1;
        return 1;
    }
    if (f == SETUP_STABILITY) {
        // A shortcut from the stability slider to its detailed screen.
        if (key == '*') {
            menu_go(SCREEN_STABILITY);
            return 1;
        }
        // Whole numbers are compared, so moving within one leaves the advanced values alone: 52.3
        // to 52.9 does nothing, 52.9 to 53.1 applies 53. Without this, every key on the slider
        // would overwrite values tuned on the advanced screen.
        double before = std::trunc(setup_settings.stability.value);
        ui_slider_key(&setup_settings.stability, key);
        double after = std::trunc(setup_settings.stability.value);
        if (after != before)
            cfg_apply_stability((int)after);
        // Comes after cfg_apply_stability, so that the settings are stored and applied as they
        // stand after it.
        apply_setup();
        return 1;
    }
    if (f > SETUP_STABILITY && f < SETUP_ARCADE) {
        ui_slider_key(setup_sliders[f - SETUP_STABILITY], key);
        apply_setup();
        return 1;
    }
    if (f >= SETUP_ARCADE && f < SETUP_ITEMS) {
        ui_choice_key(setup_choices[f - SETUP_ARCADE], key);
        apply_setup_choice(f);
        return 1;
    }
    // Reached only with a focus outside 0 to 23.
    return 0;
}

// ---------------------------------------------------------------- Suspension and Gearing

void menu_draw_suspension(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Suspension and Gearing", pen, scale, origin);
    ui_draw_button(&suspension_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.33f, -(1.5f + menu_row_pitch));
    const BikeInfo *info = chosen_bike_info();
    // i counts sliders, not focus numbers; the back button holds focus 0. A gap is added before
    // the slider is drawn, so it shifts all the later ones as well.
    for (int i = 0; i < 16; i++) {
        // Gaps before the shock, the sprockets and the rider's couplings.
        if (i == 5 || i == 9 || i == 11 || i == 13 || i == 15)
            ui_move_pen(pen, 0.0f, -0.5f);
        ui_draw_slider(suspension_sliders[i], menu_focused(1 + i), pen, scale, wide, 0.0f, 0.5f);
        char text[64];
        if (info && suspension_readout(i, info, text, sizeof text))
            font_draw_text_centred(0.5f, 0.5f, 0.5f, 0.8f, 20.998335f, wide, text);
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_end_2d();
}

int menu_suspension(int key)
{
    if (menu_move_focus(key, 17))
        return 1;
    int f = menu_state.focus;
    if (f == 0) {
        if (ui_button_key(&suspension_back, key))
            menu_go(SCREEN_BIKE_SETUP);
        return 1;
    }
    ui_slider_key(suspension_sliders[f - 1], key);
    // Runs for each key that reaches a slider, so the bike under the menu follows the slider at
    // once.
    apply_setup();
    return 1;
}

// ---------------------------------------------------------------- Advanced Stability Setup

void menu_draw_stability(void)
{
    float pen[2], scale[2], origin[2];
    menu_begin_screen("Advanced Stability Setup", pen, scale, origin);
    ui_draw_button(&stability_back, menu_focused(0), pen, scale, ui_widget_width, 0.5f);
    ui_move_pen(pen, 0.33f, -(1.5f + menu_row_pitch));
    for (int i = 0; i < 15; i++) {
        ui_draw_slider(stability_items[i].slider, menu_focused(1 + i), pen, scale, wide, 0.0f,
                       0.5f);
        ui_move_pen(pen, 0.0f, -menu_row_pitch);
    }
    ui_end_2d();
}

int menu_stability(int key)
{
    if (menu_move_focus(key, 16))
        return 1;
    int f = menu_state.focus;
    if (f == 0) {
        if (ui_button_key(&stability_back, key))
            menu_go(SCREEN_BIKE_SETUP);
        return 1;
    }
    // Focus 0 has returned above, so f - 1 is a valid index as long as the focus stays below the
    // 16 items given to menu_move_focus.
    const StabilityItem &item = stability_items[f - 1];
    ui_slider_key(item.slider, key);
    settings_store_bike(&bike_settings);
    BikeObject *bike = menu_setup_bike();
    if (bike) {
        // Unlike apply_setup, only the setter of this one slider is called. Angles are converted
        // on the way: 45 degrees go over as about 0.785. The stored setting keeps the slider's own
        // unit until it is converted elsewhere.
        float v = (float)item.slider->value;
        item.set(bike, item.angle ? v * (float)(M_PI / 180.0) : v);
    }
    return 1;
}
