// The points series screens: the series list, the series event screen
// with its championship table, and the start of a series event.

#include "frontend/menu_series.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "bike/phys_world.h"
#include "core/font.h"
#include "core/ui.h"
#include "core/util.h"
#include "frontend/menu.h"
#include "frontend/menu_race.h"
#include "frontend/settings.h"
#include "race/lineup.h"
#include "race/series.h"

// Runs two menu screens off one shared selection: the list screen stores the chosen series in
// menu_screens.series_selected, and the event screen, the standings table and the race start look
// it up again through selected_series. A series' progress is its events_done count: events below
// it have results, and the one at that index is next. Drawing and key handling use the same focus
// numbers, which also index the hit lists, so menu_series_init must run after the series are
// loaded and before the screens are used. When an event starts, the previous event's finishing
// order is turned into gates and handed to menu_race_start.
const int series_grid_small[SERIES_GRID_SMALL] = {6,  8,  10, 12, 14, 16, 18, 20,
                                                  22, 24, 26, 28, 30, 32, 34, 0};
// Gate slots in the order they are handed out, with the previous event's last finisher first. This
// table fans out from slots 10 and 9 to 19 and 0, then fills 20 to 39. The small table's closing 0
// is left out by menu_series_lineup, so 15 of its entries are usable.
const int series_grid_large[SERIES_GRID_LARGE] = {
    10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,  17, 2,  18, 1,  19, 0,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};

namespace {

// Focus numbers of the list screen, which are also indexes into list_hits. Rows fill 2 to 21, so
// LIST_NEXT has to move if SERIES_LIST_ROWS stops being 20.
enum { LIST_BACK = 0, LIST_PREV = 1, LIST_FIRST_ROW = 2, LIST_NEXT = 22 };
enum { EVENT_BACK = 0, EVENT_ENTER = 1, EVENT_PRACTICE = 2, EVENT_RESET = 3 };

WidgetButton list_back = {"Back to Main Menu", {}};
WidgetButton list_prev = {"Prev Page", {}};
WidgetButton list_next = {"Next Page", {}};
WidgetButton list_rows[SERIES_LIST_ROWS];
WidgetButton event_back = {"Back to Points Series List", {}};
WidgetLabel event_enter = {"Enter Next Event", {}};
WidgetButton event_practice = {"Practice Next Event", {}};
WidgetButton event_reset = {"Reset Points", {}};

// One entry longer than the item count, because a null pointer ends each list.
const WidgetRect *list_hits[SERIES_LIST_ITEMS + 1];
const WidgetRect *event_hits[SERIES_EVENT_ITEMS + 1];

// Receives the texts these screens draw, in drawing order; null means nobody is listening.
MenuTextObserver text_observer = nullptr;

const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float light_blue[4] = {0.75f, 0.75f, 1.0f, 1.0f};

void say(const char *text)
{
    if (text_observer)
        text_observer(text);
}

void draw_centred(const float colour[4], float x0, float x1, const char *text)
{
    font_draw_text_centred(colour[0], colour[1], colour[2], colour[3], x0, x1, text);
    say(text);
}

// Rounds up to whole pages, then makes the result zero-based: with 20 rows, 41 series give (41 +
// 19) / 20 = 3 pages, so the last is 2. An empty list still has page 0.
int last_page(void)
{
    int pages = (series_count + SERIES_LIST_ROWS - 1) / SERIES_LIST_ROWS;
    return pages > 0 ? pages - 1 : 0;
}

bool row_empty(int row)
{
    return menu_screens.series_list_page * SERIES_LIST_ROWS + row >= series_count;
}

// Prev Page on the first page, Next Page on the last and the empty rows
// are hidden.
bool list_item_hidden(int item)
{
    if (item == LIST_PREV)
        return menu_screens.series_list_page == 0;
    // With 20 rows and 40 series, 39 / 20 = 1, so the button is hidden on page 1. Subtracting one
    // first keeps an exactly full last page from offering an empty page after it.
    if (item == LIST_NEXT)
        return (series_count - 1) / SERIES_LIST_ROWS <= menu_screens.series_list_page;
    if (item >= LIST_FIRST_ROW && item < LIST_NEXT)
        return row_empty(item - LIST_FIRST_ROW);
    return false;
}

// Must run whenever the page or the series list changes. The labels point at the series' own names
// and hold no copy.
void fill_rows(void)
{
    for (int r = 0; r < SERIES_LIST_ROWS; r++) {
        int s = menu_screens.series_list_page * SERIES_LIST_ROWS + r;
        list_rows[r].label = s < series_count ? series_list[s].name : nullptr;
        if (s >= series_count)
            ui_hide_widget(&list_rows[r].rect);
    }
}

// Null when the stored index lies outside the loaded series, so callers have to test the result
// before using it.
PointsSeries *selected_series(void)
{
    if (menu_screens.series_selected < 0 || menu_screens.series_selected >= series_count)
        return nullptr;
    return &series_list[menu_screens.series_selected];
}

void begin_screen(const char *title, float pen[2], float scale[2])
{
    float origin[2];
    menu_begin_screen(title, pen, scale, origin);
    say(title);
}

// The item must be the button's focus number, since comparing it with the current focus is what
// selects the highlight.
void draw_button(WidgetButton *button, int item, const float pen[2], const float scale[2],
                 float width)
{
    ui_draw_button(button, menu_state.focus == item, pen, scale, width, 0.5f);
    say(button->label);
}

// A finishing position of an event as the table shows it (1-based),
// bounded to the riders there are.
int shown_position(const SeriesEvent *e, int rider, int n)
{
    // Stored positions are zero-based, and the player is rider n after the n robots, so valid
    // values run from 0 to n. With 9 robots, a stored 12 becomes 9 and is shown as 10.
    int p = e->positions[rider];
    if (p < 0 || p > n)
        p = n;
    return p + 1;
}

// Zero-based rank taken from the event's order array, not from positions. The bound keeps it a
// valid index into ranking_table, whatever the event holds.
int bounded_rank(const SeriesEvent *e, int rider)
{
    int r = e->order[rider];
    if (r < 0 || r >= SERIES_MAX_RIDERS)
        r = SERIES_MAX_RIDERS - 1;
    return r;
}

// One round of a block: its first event and its ranking event.
struct RoundColumn {
    // Both ends are inclusive, so a round of a single event has first equal to last.
    int first, last;
};

// The cell of one rider in one round column.
void round_cell(const PointsSeries *s, const RoundColumn &round, int rider, char *out, size_t size)
{
    int n = s->rider_count;
    int events = round.last - round.first + 1;
    const SeriesEvent *ranking = &s->events[round.last];
    // Points belong to the round's last event, so they appear once that event is done. A two-event
    // round worth 25 points, with finishes of 3rd and 1st, reads "25 (3-1)". Rounds of one event,
    // or of more than three, show the rank from the order array instead, as in "25 (1)".
    if (round.last < s->events_done) {
        int points = ranking->ranking_table[bounded_rank(ranking, rider)];
        if (events == 2)
            snprintf(out, size, "%d (%d-%d)", points, shown_position(&s->events[round.first], rider, n),
                     shown_position(ranking, rider, n));
        else if (events == 3)
            snprintf(out, size, "%d (%d-%d-%d)", points,
                     shown_position(&s->events[round.first], rider, n),
                     shown_position(&s->events[round.first + 1], rider, n),
                     shown_position(ranking, rider, n));
        else
            snprintf(out, size, "%d (%d)", points, bounded_rank(ranking, rider) + 1);
    } else if (events == 2 && round.first < s->events_done) {
        // A two-event round that is half run shows the first finish and leaves the second open, as
        // in "- (4-)".
        snprintf(out, size, "- (%d-)", shown_position(&s->events[round.first], rider, n));
    } else {
        snprintf(out, size, "-");
    }
}

}  // namespace

void menu_series_set_text_observer(MenuTextObserver observer)
{
    text_observer = observer;
}

// ---------------------------------------------------------------- start-up

void menu_series_init(void)
{
    // The order of these entries has to match the focus numbers, because a position in the list
    // stands for the item with that number.
    list_hits[LIST_BACK] = &list_back.rect;
    list_hits[LIST_PREV] = &list_prev.rect;
    for (int r = 0; r < SERIES_LIST_ROWS; r++)
        list_hits[LIST_FIRST_ROW + r] = &list_rows[r].rect;
    list_hits[LIST_NEXT] = &list_next.rect;
    list_hits[SERIES_LIST_ITEMS] = nullptr;
    event_hits[EVENT_BACK] = &event_back.rect;
    event_hits[EVENT_ENTER] = &event_enter.rect;
    event_hits[EVENT_PRACTICE] = &event_practice.rect;
    event_hits[EVENT_RESET] = &event_reset.rect;
    event_hits[SERIES_EVENT_ITEMS] = nullptr;
    screen_hit_lists[SCREEN_SERIES_LIST] = list_hits;
    screen_hit_lists[SCREEN_SERIES_EVENT] = event_hits;
    // The remembered page may lie past the end of the series now loaded, so it is pulled back
    // before the rows are filled from it.
    if (menu_screens.series_list_page > last_page())
        menu_screens.series_list_page = last_page();
    fill_rows();
}

// Any delta is accepted, as the result is clamped at both ends. The focus stays where it was, even
// if its item is hidden on the new page.
void menu_series_page(int delta)
{
    menu_screens.series_list_page += delta;
    if (menu_screens.series_list_page > last_page())
        menu_screens.series_list_page = last_page();
    if (menu_screens.series_list_page < 0)
        menu_screens.series_list_page = 0;
    fill_rows();
}

// ---------------------------------------------------------------- series list

void menu_draw_series_list(void)
{
    float pen[2], scale[2];
    begin_screen("Points Series", pen, scale);
    draw_button(&list_back, LIST_BACK, pen, scale, ui_widget_width);
    ui_move_pen(pen, 0.33f, -2.0f);
    const float w = 41.99667f;
    // A hidden button still has its pen movement made below, so the rows keep their places on
    // every page.
    if (list_item_hidden(LIST_PREV))
        ui_hide_widget(&list_prev.rect);
    else
        draw_button(&list_prev, LIST_PREV, pen, scale, w);
    ui_move_pen(pen, 0.0f, -(1.25f + 0.125f));
    for (int r = 0; r < SERIES_LIST_ROWS; r++) {
        if (row_empty(r))
            ui_hide_widget(&list_rows[r].rect);
        else
            draw_button(&list_rows[r], LIST_FIRST_ROW + r, pen, scale, w);
        if (r < SERIES_LIST_ROWS - 1)
            ui_move_pen(pen, 0.0f, -1.25f);
    }
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    if (list_item_hidden(LIST_NEXT))
        ui_hide_widget(&list_next.rect);
    else
        draw_button(&list_next, LIST_NEXT, pen, scale, w);
    ui_end_2d();
}

int menu_series_list(int key)
{
    // Key 0 moves nothing but still runs the adjustment below, which takes the focus off an item
    // that is hidden.
    if (menu_move_focus(key, SERIES_LIST_ITEMS) || key == 0) {
        int step = key == menu_keys.up ? -1 : 1;
        int &f = menu_state.focus;
        // Keeps going the way the key moved until it meets a visible item or either end. With five
        // series, Down from the last filled row (6) runs through the empty rows to 22, and the
        // step after this brings it back to 6.
        while (f > 0 && f < SERIES_LIST_ITEMS - 1 && list_item_hidden(f))
            f += step;
        if (f == LIST_NEXT && list_item_hidden(f)) {
            // Down onto a hidden Next Page turns back to the last filled row.
            f = LIST_NEXT - 1;
            while (f > 0 && list_item_hidden(f))
                f--;
        }
        if (f > SERIES_LIST_ITEMS - 1)
            f = SERIES_LIST_ITEMS - 1;
        if (f < 0)
            f = 0;
        return 1;
    }
    int f = menu_state.focus;
    if (f == LIST_BACK) {
        if (ui_button_key(&list_back, key))
            menu_go(SCREEN_MAIN);
    } else if (f == LIST_PREV) {
        // The hidden test comes first, so a hidden button that has the focus does not react to the
        // key.
        if (!list_item_hidden(f) && ui_button_key(&list_prev, key))
            menu_series_page(-1);
    } else if (f == LIST_NEXT) {
        if (!list_item_hidden(f) && ui_button_key(&list_next, key))
            menu_series_page(1);
    } else {
        int r = f - LIST_FIRST_ROW;
        if (!row_empty(r) && ui_button_key(&list_rows[r], key)) {
            // Set before the screen change, because the event screen finds its series through this
            // index. With 20 rows, row 3 of page 2 selects series 43.
            menu_screens.series_selected = menu_screens.series_list_page * SERIES_LIST_ROWS + r;
            menu_go(SCREEN_SERIES_EVENT);
        }
    }
    return 1;
}

// ---------------------------------------------------------------- series event

void menu_draw_series_event(void)
{
    const PointsSeries *s = selected_series();
    float pen[2], scale[2];
    begin_screen(s ? s->name : "", pen, scale);
    draw_button(&event_back, EVENT_BACK, pen, scale, ui_widget_width);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    // This item is a label with its own green colours, so it bypasses draw_button and has to pick
    // its highlight and report its text here.
    const UiColourPair &green = ui_colours[menu_state.focus == EVENT_ENTER ? UI_GREEN_HIGHLIGHTED : UI_GREEN];
    ui_draw_label(&event_enter, pen, scale, ui_widget_width, 0.5f, green.text, green.box);
    say(event_enter.label);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    draw_button(&event_practice, EVENT_PRACTICE, pen, scale, ui_widget_width);
    ui_move_pen(pen, 0.0f, -menu_row_pitch);
    draw_button(&event_reset, EVENT_RESET, pen, scale, ui_widget_width);
    if (s)
        menu_draw_series_standings();
    ui_end_2d();
}

// Sorts higher totals first, then the better (lower) rank in the latest completed round. Rows
// equal in both compare as 0, which leaves their order to the sort.
int menu_cmp_series_total(const void *a, const void *b)
{
    const SeriesStandingRow *x = (const SeriesStandingRow *)a;
    const SeriesStandingRow *y = (const SeriesStandingRow *)b;
    if (x->total != y->total)
        return x->total > y->total ? -1 : 1;
    if (x->rank != y->rank)
        return x->rank < y->rank ? -1 : 1;
    return 0;
}

void menu_draw_series_standings(void)
{
    const PointsSeries *s = selected_series();
    if (!s)
        return;
    int n = s->rider_count;
    // The player takes one row beyond the robots, so n + 1 rows must fit the fixed array. Leaving
    // before glPushMatrix keeps the matrix stack balanced.
    if (n < 0 || n + 1 > SERIES_MAX_RIDERS)
        return;
    char text[1024];
    glPushMatrix();
    glTranslatef(2.333334f, -2.0f, 0.0f);
    ui_draw_rect(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, -0.125f, 38.0f, 1.125f);
    // Once all events are done there is no next event to name, so events[events_done] may not be
    // read. The 900-character limit leaves room in the buffer for the fixed words.
    if (s->events_done >= s->event_count)
        snprintf(text, sizeof text, "%.900s Final Standings", s->name);
    else
        snprintf(text, sizeof text, "Next Event: %.900s", s->events[s->events_done].name);
    draw_centred(white, 0.0f, 38.0f, text);
    glTranslatef(0.0f, -1.0f, 0.0f);
    // Table units are two thirds of the title's, so the 57-unit rows below come out as wide as the
    // 38-unit title bar.
    glScalef(2.0f / 3.0f, 2.0f / 3.0f, 1.0f);

    SeriesStandingRow rows[SERIES_MAX_RIDERS];
    // Each block starts over from the first event with zeroed rows, so its totals and its sorting
    // stand as of the end of that block's rounds, not for those rounds alone.
    for (int block = 0;; block++) {
        for (int i = 0; i <= n; i++)
            rows[i] = {i, 0, 0};
        RoundColumn columns[SERIES_ROUNDS_PER_BLOCK];
        int column_count = 0;
        int end = SERIES_ROUNDS_PER_BLOCK * (block + 1);
        int r = 0, e = 0, round_first = 0;
        for (; e < s->event_count && r < end; e++) {
            const SeriesEvent *ev = &s->events[e];
            // An event whose table awards nothing for first place does not end a round; it joins
            // the next event that does. If event 0 awards nothing and event 1 does, the first
            // column is {0, 1}.
            if (ev->ranking_table[0] == 0)
                continue;
            // Rounds of earlier blocks still count towards the totals below but get no column
            // here.
            if (r >= SERIES_ROUNDS_PER_BLOCK * block)
                columns[column_count++] = {round_first, e};
            if (e < s->events_done)
                for (int i = 0; i <= n; i++) {
                    int rank = bounded_rank(ev, rows[i].rider);
                    rows[i].total += ev->ranking_table[rank];
                    // Overwritten by each completed round, so the latest one decides ties.
                    rows[i].rank = rank;
                }
            round_first = e + 1;
            r++;
        }
        // Sorting moves the rows, so from here on the rider must be read from the row and not
        // taken from its index.
        util_heapsort(rows, n + 1, (int)sizeof rows[0], menu_cmp_series_total);

        // The header row.
        ui_draw_rect(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, -0.125f, 57.0f, 1.125f);
        draw_centred(white, 0.0f, 3.0f, "No.");
        draw_centred(white, 3.0f, 6.0f, "Total");
        for (int k = 0; k < column_count; k++) {
            int round = SERIES_ROUNDS_PER_BLOCK * block + k;
            snprintf(text, sizeof text, "Rd %d", round + 1);
            draw_centred(white, 6.0f + 6.0f * (float)k, 12.0f + 6.0f * (float)k, text);
        }
        for (int i = 0; i <= n; i++) {
            glTranslatef(0.0f, -1.0f, 0.0f);
            if (i & 1)
                ui_draw_rect(1.0f, 1.0f, 1.0f, 0.25f, 0.0f, -0.125f, 57.0f, 1.125f);
            int rider = rows[i].rider;
            // Index n is the player, who has no entry among the robots' numbers; the number typed
            // in the setup settings is shown in light blue instead.
            if (rider == n) {
                draw_centred(light_blue, 0.0f, 3.0f, setup_settings.number.text);
            } else {
                snprintf(text, sizeof text, "%d", s->rider_numbers[rider]);
                draw_centred(white, 0.0f, 3.0f, text);
            }
            snprintf(text, sizeof text, "%d", rows[i].total);
            draw_centred(white, 3.0f, 6.0f, text);
            for (int k = 0; k < column_count; k++) {
                round_cell(s, columns[k], rider, text, sizeof text);
                draw_centred(white, 6.0f + 6.0f * (float)k, 12.0f + 6.0f * (float)k, text);
            }
        }
        // The event loop stops either at the block's round limit or at the end of the series. In
        // the first case another block is drawn below this one.
        if (e >= s->event_count)
            break;
        glTranslatef(0.0f, -1.5f, 0.0f);
    }
    glPopMatrix();
}

int menu_series_event(int key)
{
    if (menu_move_focus(key, SERIES_EVENT_ITEMS))
        return 1;
    PointsSeries *s = selected_series();
    switch (menu_state.focus) {
    case EVENT_BACK:
        if (ui_button_key(&event_back, key))
            menu_go(SCREEN_SERIES_LIST);
        return 1;
    case EVENT_ENTER:
        // A series already marked as racing cannot be entered a second time; practising its next
        // event is still possible.
        if (!ui_button_key(&event_enter, key) || !s ||
            menu_screens.series_selected == series_racing)
            return 1;
        menu_state.screen = SCREEN_NONE;
        if (menu_series_start_event()) {
            // These two mark the race as counting for the series and record which event it is.
            // Practice starts the same race without setting them.
            series_racing = menu_screens.series_selected;
            series_event_racing = s->events_done;
        }
        return 1;
    case EVENT_PRACTICE:
        if (!ui_button_key(&event_practice, key) || !s)
            return 1;
        menu_state.screen = SCREEN_NONE;
        menu_series_start_event();
        return 1;
    // Lowering the count is enough to clear the points, because the standings and the line-up read
    // results only from events below events_done. The old results stay in memory until
    // overwritten.
    default:
        if (ui_button_key(&event_reset, key) && s)
            s->events_done = 0;
        return 1;
    }
}

// ---------------------------------------------------------------- event start

void menu_series_lineup(const PointsSeries *s, int lineup[160])
{
    // Slots that get no starter must read as empty, including when the rider count is out of range
    // and the function returns early.
    for (int k = 0; k < LINEUP_SLOTS; k++)
        lineup[k] = LINEUP_EMPTY;
    int n = s->rider_count;
    if (n < 0 || n + 1 > LINEUP_SLOTS)
        return;
    // With no earlier result to go by, the robots take slots 0 to n - 1 in series order and the
    // player takes slot n.
    if (s->events_done <= 0) {
        for (int i = 0; i < n; i++)
            lineup[i] = LINEUP_SERIES + s->rider_numbers[i];
        lineup[n] = LINEUP_HUMAN;
        return;
    }
    // Later events: the last finishers of the previous event first, each
    // taking the table's next slot. The large table covers slots 0..39,
    // so a starter beyond it takes the slot of its own place in the order.
    const SeriesEvent *previous = &s->events[s->events_done - 1];
    // Up to 14 robots plus the player make 15 starters, exactly what the small table can seat.
    const int *table = n <= 14 ? series_grid_small : series_grid_large;
    int table_slots = n <= 14 ? SERIES_GRID_SMALL - 1 : SERIES_GRID_LARGE;
    int next = 0;
    auto place = [&](int value) {
        int slot = next < table_slots ? table[next] : next;
        next++;
        if (slot >= 0 && slot < LINEUP_SLOTS && lineup[slot] == LINEUP_EMPTY)
            lineup[slot] = value;
    };
    // Walks from last place to first. With 4 robots finishing at zero-based 2, 0, 4, 1 and the
    // player at 3, robot 2 gets slot 6, the player 8, robot 0 slot 10, robot 3 slot 12 and robot 1
    // slot 14. Bounded positions always fall within this walk, so each starter is placed once, and
    // robots sharing a position go in series order ahead of the player.
    for (int p = n; p >= 0; p--) {
        for (int i = 0; i < n; i++)
            if (shown_position(previous, i, n) - 1 == p)
                place(LINEUP_SERIES + s->rider_numbers[i]);
        if (shown_position(previous, n, n) - 1 == p)
            place(LINEUP_HUMAN);
    }
}

// Used for both entering and practising, so it leaves events_done alone. Returns 0 when no series
// is selected or no event is left to run.
int menu_series_start_event(void)
{
    PointsSeries *s = selected_series();
    if (!s || s->events_done < 0 || s->events_done >= s->event_count)
        return 0;
    const SeriesEvent *e = &s->events[s->events_done];
    int lineup[LINEUP_SLOTS];
    menu_series_lineup(s, lineup);
    // An event with a track index outside the known tracks runs on the track currently chosen.
    if (e->track >= 0 && e->track < race_settings.track.count)
        race_settings.track.current = e->track;
    // Minutes become seconds and then simulation ticks, with any fraction of a tick dropped. The
    // lap count is passed on separately.
    int ticks = (int)((double)e->minutes * 60.0 / (double)TICK_SECONDS);
    menu_race_start(lineup, 0, race_settings.record.current, ticks, e->laps, s->robot_skill);
    return 1;
}
