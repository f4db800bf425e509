// The points series screens: the paged list of the series found at
// start-up (screen 4) and the series event screen (screen 5) with its
// championship table, which starts the series' next event for points or
// as practice and builds that event's line-up.
#pragma once

enum {
    SERIES_LIST_ROWS = 20,
    SERIES_LIST_ITEMS = 23,       // Back, Prev Page, 20 rows, Next Page
    SERIES_EVENT_ITEMS = 4,
    SERIES_ROUNDS_PER_BLOCK = 8,
    SERIES_GRID_SMALL = 16,
    SERIES_GRID_LARGE = 40,
};

// The gate slots the starters of a later event take in order: the small
// table for up to 14 series riders (15 starters), else the large one.
extern const int series_grid_small[SERIES_GRID_SMALL];
extern const int series_grid_large[SERIES_GRID_LARGE];

// The page shown and the series opened: menu_screens (frontend/menu.h).

// One row of the championship table (built while drawing).
struct SeriesStandingRow {
    int rider;        // index into rider_numbers; rider_count = the player
    int total;
    int rank;         // rank in the latest counted round
};

void menu_draw_series_list(void);
int menu_series_list(int key);
// Screen 5: the buttons and the table; its keys.
void menu_draw_series_event(void);
int menu_series_event(int key);
// The table of the selected series under the screen-5 buttons.
void menu_draw_series_standings(void);
// The sort order of the table: higher total first, then the better rank
// in the latest round.
int menu_cmp_series_total(const void *a, const void *b);

// Builds the hit lists of both screens and fills the list rows (once, at
// start-up, after the series are loaded).
void menu_series_init(void);
// The page moved by delta, clamped to the pages that exist; rows refilled.
void menu_series_page(int delta);

// The line-up of the selected series' next event (events_done < count):
// 160 Lineup values. Riders beyond the table's slots take the free slots
// from the table's end on, in the same order; nothing is written outside
// the 160 slots.
void menu_series_lineup(const struct PointsSeries *series, int lineup[160]);
// Starts the selected series' next event; 0 (no race) when every event
// is done.
int menu_series_start_event(void);

// Test seam: sees every text the two screens draw, in order (null: none).
typedef void (*MenuTextObserver)(const char *text);
void menu_series_set_text_observer(MenuTextObserver observer);
