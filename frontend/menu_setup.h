// The bike setup screens (Bike Setup, Suspension and Gearing, Advanced
// Stability Setup) and the paged list chooser that long choices open.
#pragma once

struct WidgetChoice;

#include "frontend/menu.h"

enum { CHOOSER_ITEMS = 23 };

// The hit lists of the screens; once at start-up (after menu_race_init).
void menu_setup_init(void);

// Opens the list chooser over a choice: back to the current screen on
// Cancel or a pick, which goes to the callback with the option index.
void menu_open_chooser(WidgetChoice *choice, const char *title, void (*callback)(int index));
// The chooser's pick for a plain choice: it takes the index.
void menu_list_select_cb(int index);
// A key on a choice that has a chooser: enter, keypad enter, space or a
// click on it open the chooser, other keys step the choice.
void menu_choice_or_chooser(WidgetChoice *choice, int key, const char *title,
                            void (*callback)(int index));
// The pick for the Bike choice: another model rebuilds Bike Graphics for
// it and resets it to "default"; the same model keeps it.
void menu_bike_chosen_cb(int index);

void menu_draw_list_chooser(void);
int menu_chooser(int key);

void menu_draw_bike_setup(void);
int menu_bike_setup(int key);
void menu_draw_suspension(void);
int menu_suspension(int key);
void menu_draw_stability(void);
int menu_stability(int key);

// The bike the setup screens change: the viewed slot's when that slot is
// the local rider's and has a bike; else null (changes are only stored).
struct BikeObject *menu_setup_bike(void);
