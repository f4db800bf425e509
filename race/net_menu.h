// What the Multiplayer screen does besides drawing: the Server field's
// history of the last 16 server names, the Connect/Disconnect button, the
// restart request and the rows of the slot table.
#pragma once

enum { NET_SERVER_HISTORY = 16, NET_SERVER_NAME_CHARS = 128 };

// Entry 0 the most recent; empty entries are "". Start-up empties them,
// the configuration (server_name_hist00..15) fills them.
extern char server_name_history[NET_SERVER_HISTORY][NET_SERVER_NAME_CHARS];
// The entry the Server field shows, -1 for the user's own text.
extern int server_history_position;

// Page up and page down on the Server field: text is the field's buffer
// (room bytes), its cursor is limited to the text's length afterwards.
void net_menu_history_back(char *text, int room, int *cursor);
void net_menu_history_forward(char *text, int room, int *cursor);

// The Connect/Disconnect button with the Server field's text. Returns 1
// when the menus close (a connection was started), 0 when the menu stays.
int net_menu_connect_button(const char *server_text);
// Request Restart: the 13-byte request while racing online ("Requesting
// restart"). The menus close whatever happened: always 1.
int net_menu_request_restart(void);

// The lines under the Server field that say what the client is doing,
// while the slot table is hidden: "Contacting server" (with "No answer
// from HOST:PORT" once contacting has gone unanswered),
// NET_MENU_WAITING_TEXT while the server has no race for the client yet,
// "Joining the race", "Restarting", "Disconnecting", and once closed how
// the last connection ended ("Disconnected" or the reason). Fills up to
// two lines; returns how many.
#define NET_MENU_WAITING_TEXT "Connected - waiting for the server's next race"
int net_menu_status_lines(const char *lines[2]);

// One row of the slot table.
struct NetSlotRow {
    int slot;
    int ping_ms;
    const char *number;
    const char *bike;    // "" when not given
    const char *name;
};
// The rows shown (slots whose state is 1 or 5, in slot order); 0 while the
// table is hidden (socket closed, or not taking part in a race).
int net_menu_slot_rows(NetSlotRow rows[160]);
