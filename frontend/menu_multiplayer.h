// The Multiplayer screen (screen 13): the Server field with its history,
// Connect/Disconnect, Request Restart, and while the client takes part in
// an online race the table of the server's slots with their pings. What
// the buttons do to the client is race/net_menu's.
#pragma once

enum { MULTIPLAYER_ITEMS = 4 };   // Back, Connect/Disconnect, Request Restart, Server

// Builds the screen's hit list (once, at start-up).
void menu_multiplayer_init(void);
void menu_draw_multiplayer(void);
// One pressed key, after the focus movement.
int menu_multiplayer(int key);

// Test seam: sees every text the screen draws, in drawing order (null: none).
typedef void (*MenuTextObserver)(const char *text);
void menu_multiplayer_set_text_observer(MenuTextObserver observer);
