// The Multiplayer screen's server history, buttons and slot table rows.

#include "race/net_menu.h"

#include <cstdio>
#include <cstring>

#include "bike/phys_world.h"
#include "core/msg.h"
#include "race/net_client.h"

// Backs the Multiplayer screen with functions over net_client, net_slots and the server-name
// history. Page up and page down move server_history_position through the history, and starting a
// connection puts it back to -1. The connect button only sets connect_host; the next
// net_client_tick does the contacting. The status lines and the slot rows test the same socket and
// state, so while racing the lines return 0 and the rows take their place.
char server_name_history[NET_SERVER_HISTORY][NET_SERVER_NAME_CHARS];
int server_history_position = -1;

namespace {

void set_text(char *text, int room, const char *from)
{
    if (room > 0)
        snprintf(text, (size_t)room, "%s", from);
}

void limit_cursor(const char *text, int *cursor)
{
    int n = (int)strlen(text);
    if (cursor && *cursor > n)
        *cursor = n;
    if (cursor && *cursor < 0)
        *cursor = 0;
}

}  // namespace

void net_menu_history_back(char *text, int room, int *cursor)
{
    int p = server_history_position + 1;
    if (p > NET_SERVER_HISTORY - 1)
        p = NET_SERVER_HISTORY - 1;
    // With the position at -1 after a connect, the field may still hold entry 0. Page up would
    // then change nothing, so it goes straight to entry 1.
    if (p == 0 && strcmp(server_name_history[0], text) == 0)
        p = 1;
    // An empty entry ends the history: position and text both stay as they are.
    if (server_name_history[p][0]) {
        server_history_position = p;
        set_text(text, room, server_name_history[p]);
    }
    limit_cursor(text, cursor);
}

void net_menu_history_forward(char *text, int room, int *cursor)
{
    int p = server_history_position;
    // Forward from entry 0 returns to the user's own text, which was not saved, so the field keeps
    // what it shows.
    if (p == 0) {
        server_history_position = -1;
    } else if (p > 0) {
        server_history_position = p - 1;
        set_text(text, room, server_name_history[p - 1]);
    }
    limit_cursor(text, cursor);
}

int net_menu_connect_button(const char *server_text)
{
    if (net_client.socket >= 0) {
        // Past contacting, the goodbye runs over later ticks; while contacting, the client closes
        // at once without one.
        if (net_client.state != NET_CONTACTING) {
            net_begin_goodbye();
        } else {
            msg_print("Disconnected\n");
            net_disconnect(0);
        }
        return 0;
    }
    const char *text = server_text ? server_text : "";
    // Only entry 0 is compared, so reconnecting to it adds nothing, while an older name is entered
    // again at the front and the last entry drops out.
    if (text[0] && strcmp(text, server_name_history[0]) != 0) {
        memmove(server_name_history[1], server_name_history[0],
                sizeof server_name_history[0] * (NET_SERVER_HISTORY - 1));
        set_text(server_name_history[0], NET_SERVER_NAME_CHARS, text);
    }
    server_history_position = -1;
    // The name is copied because connect_host must stay valid after the field's text changes.
    snprintf(net_client.host_buffer, sizeof net_client.host_buffer, "%s", text);
    net_client.connect_host = net_client.host_buffer;
    return 1;
}

int net_menu_request_restart(void)
{
    if (net_client.socket < 0 || net_client.state != NET_RACING)
        return 1;
    uint8_t p[13];
    p[0] = 13;
    net_write_u32(p + 1, (uint32_t)net_client.server_slot);
    net_write_u32(p + 5, net_client.connection_number);
    net_write_u32(p + 9, 1);
    if (net_send(p, (int)sizeof p))
        msg_print("Requesting restart\n");
    return 1;
}

int net_menu_status_lines(const char *lines[2])
{
    if (net_client.socket < 0) {
        const char *ending = net_ending_text();
        // With connect_host set but no socket yet, a new connection is pending and the previous
        // ending is no longer shown.
        if (net_client.connect_host || !ending)
            return 0;
        lines[0] = ending;
        return 1;
    }
    switch (net_client.state) {
    case NET_CONTACTING: {
        lines[0] = "Contacting server";
        const char *no_answer = net_no_answer_text();
        if (!no_answer)
            return 1;
        lines[1] = no_answer;
        return 2;
    }
    case NET_SENDING_INFO: lines[0] = NET_MENU_WAITING_TEXT; return 1;
    case NET_ACK_TRACK:
    case NET_ACK_RIDERS:
    case NET_READY: lines[0] = "Joining the race"; return 1;
    case NET_RESTARTING: lines[0] = "Restarting"; return 1;
    case NET_DISCONNECTING: lines[0] = "Disconnecting"; return 1;
    default: return 0;   // racing: the slot table shows
    }
}

int net_menu_slot_rows(NetSlotRow rows[160])
{
    if (net_client.socket < 0 || net_client.state != NET_RACING)
        return 0;
    int n = 0;
    for (int s = 0; s < NET_SLOTS; s++) {
        int st = net_slots.state[s];
        if (st != NET_SLOT_OWN && st != NET_SLOT_RIDER)
            continue;
        // The text pointers lead into net_slots, so rows must be fetched again after a slot's
        // description changes.
        NetSlotRow *r = &rows[n++];
        r->slot = s;
        r->ping_ms = (int)((float)net_slots.ping_ticks[s] * TICK_SECONDS * 1000.0f);
        r->number = net_slots.number[s];
        r->bike = net_slots.bike[s] ? net_slots.bike[s] : "";
        r->name = net_slots.name[s] ? net_slots.name[s] : "";
    }
    return n;
}
