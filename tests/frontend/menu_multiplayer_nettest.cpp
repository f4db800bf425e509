// The Multiplayer screen against the test peer on 127.0.0.1: what it
// draws in each state of the client (read through its text observer while
// it draws on the shared window), and its keys through the menu dispatch:
// typing a server and connecting, the history on page up, Disconnect while
// contacting and in a race, the restart request's bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/msg.h"
#include "core/projection.h"
#include "core/ui.h"
#include "frontend/menu.h"
#include "frontend/menu_multiplayer.h"
#include "frontend/menu_race.h"
#include "frontend/settings.h"
#include "race/net_client.h"
#include "race/net_menu.h"
#include "support/gl_harness.h"
#include "support/net_peer.h"

namespace {

const int KEY_UP = 0x1148, KEY_DOWN = 0x1150, KEY_ENTER = 0x101c, KEY_PAGE_UP = 0x1149,
          KEY_PAGE_DOWN = 0x1151;
constexpr uint32_t CONNECTION = 0x12345678;

double test_now = 1000.0;
double test_clock()
{
    return test_now;
}

std::vector<std::string> drawn;
void observe(const char *text)
{
    drawn.emplace_back(text);
}

bool printed(const char *text)
{
    for (int i = 0; i < MSG_RING_LINES; i++)
        if (strstr(message_ring.msg_ring[i], text))
            return true;
    return false;
}

bool has(const std::vector<std::string> &texts, const std::string &t)
{
    for (const std::string &s : texts)
        if (s == t)
            return true;
    return false;
}

class Multiplayer : public testing::Test {
protected:
    NetPeer peer;

    void SetUp() override
    {
        ASSERT_GE(peer.fd, 0);
        settings_reset();
        net_disconnect(0);
        net_set_clock(test_clock);
        fixed_files_ok = 1;
        msg_clear();
        for (auto &e : server_name_history)
            e[0] = '\0';
        server_history_position = -1;
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        menu_keys.enter = KEY_ENTER;
        menu_keys.page_up = KEY_PAGE_UP;
        menu_keys.page_down = KEY_PAGE_DOWN;
        menu_multiplayer_init();
        menu_state.screen = SCREEN_MULTIPLAYER;
        menu_state.focus = 0;
        menu_state.key_latch = 0;
    }
    void TearDown() override
    {
        net_disconnect(0);
        net_set_clock(nullptr);
        menu_keys = MenuKeyCodes{};
        menu_state.screen = SCREEN_MAIN;
        menu_state.focus = 0;
    }
    void press(int key, int times = 1)
    {
        for (int i = 0; i < times; i++)
            menu_key(key, 0);
    }
    void type(const char *text)
    {
        for (const char *c = text; *c; c++)
            press((unsigned char)*c);
    }
    // The Server field emptied and the given name typed into it.
    void type_server(const char *name)
    {
        menu_state.focus = 3;
        ui_text_field_set(&multiplayer_settings.server_name, "");
        multiplayer_settings.server_name.cursor = 0;
        type(name);
    }
    // Contact through the Connect button, and the peer's accept.
    void connect_and_accept()
    {
        type_server(peer.address().c_str());
        press(KEY_UP, 2);
        press(KEY_ENTER);
        ASSERT_EQ(menu_state.screen, SCREEN_NONE);
        net_client_tick();
        ASSERT_EQ(peer.receive_type(0).size(), 13u);
        peer.send(net_pkt_accept(3, CONNECTION, 6));
        ASSERT_TRUE(net_pump_client());
        menu_state.screen = SCREEN_MULTIPLAYER;
    }
    // Every text the screen draws in one frame.
    std::vector<std::string> draw()
    {
        drawn.clear();
        const QwilFrame *frame = gl_harness_begin_text_frame();
        if (!frame)
            return {};
        window_width = frame->width;
        window_height = frame->height;
        gfx_set_projection(frame->width, frame->height, 90);
        menu_multiplayer_set_text_observer(observe);
        menu_draw();
        menu_multiplayer_set_text_observer(nullptr);
        gl_harness_end_frame();
        return drawn;
    }
};

TEST_F(Multiplayer, WhatTheScreenShowsInEachState)
{
    std::vector<std::string> offline = draw();
    ASSERT_FALSE(offline.empty());
    EXPECT_EQ(offline[0], "Multiplayer");
    for (const char *t : {"Back to Main Menu", "Connect", "Request Restart", "Server", "localhost"})
        EXPECT_TRUE(has(offline, t)) << t;
    EXPECT_FALSE(has(offline, "Disconnect"));

    // Connected but not in a race: Disconnect, no slot table.
    connect_and_accept();
    std::vector<std::string> connected = draw();
    EXPECT_TRUE(has(connected, "Disconnect"));
    EXPECT_FALSE(has(connected, "Connect"));
    EXPECT_FALSE(has(connected, "Slot"));

    // In a race: the headings, then one row per slot taken, in slot order
    // (pings in milliseconds).
    net_client.state = NET_RACING;
    net_parse_rider_info(3, "yz250\n42\nAnn");
    net_slots.state[3] = NET_SLOT_OWN;
    net_parse_rider_info(9, "kx250f\n77\nPeer");
    net_slots.state[9] = NET_SLOT_RIDER;
    net_slots.ping_ticks[9] = 16;
    std::vector<std::string> racing = draw();
    auto at = std::find(racing.begin(), racing.end(), "Slot");
    ASSERT_NE(at, racing.end());
    std::vector<std::string> table(at, racing.end());
    std::vector<std::string> expected = {"Slot", "Ping", "No.", "Bike",   "Name",
                                         "3",    "0",    "42",  "yz250",  "Ann",
                                         "9",    "125",  "77",  "kx250f", "Peer"};
    EXPECT_EQ(table, expected);
}

TEST_F(Multiplayer, ConnectDisconnectAndRestartKeys)
{
    // Connect takes the typed server into the history and closes the menus.
    type_server("first.example");
    press(KEY_UP, 2);
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_NONE);
    EXPECT_STREQ(net_client.connect_host, "first.example");
    EXPECT_STREQ(server_name_history[0], "first.example");
    net_client.connect_host = nullptr;

    // Page up on the Server field brings the name back; page down returns
    // to the user's own text position.
    menu_state.screen = SCREEN_MULTIPLAYER;
    type_server("x");
    press(KEY_PAGE_UP);
    EXPECT_STREQ(multiplayer_settings.server_name.text, "first.example");
    EXPECT_EQ(server_history_position, 0);
    press(KEY_PAGE_DOWN);
    EXPECT_EQ(server_history_position, -1);

    // Disconnect while still contacting: closed at once, the menu stays.
    type_server(peer.address().c_str());
    press(KEY_UP, 2);
    press(KEY_ENTER);
    net_client_tick();
    ASSERT_GE(net_client.socket, 0);
    menu_state.screen = SCREEN_MULTIPLAYER;
    menu_state.focus = 1;
    press(KEY_ENTER);
    EXPECT_TRUE(printed("Disconnected"));
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(net_client.connect_host, nullptr);
    EXPECT_EQ(menu_state.screen, SCREEN_MULTIPLAYER);

    // In a race: Request Restart sends the 13 bytes and closes the menus;
    // Disconnect then only starts the goodbye.
    peer.drain();
    connect_and_accept();
    net_client.state = NET_RACING;
    menu_state.focus = 2;
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_NONE);
    EXPECT_EQ(peer.receive_type(13), net_byte(13) + net_u32(3) + net_u32(CONNECTION) + net_u32(1));
    menu_state.screen = SCREEN_MULTIPLAYER;
    menu_state.focus = 1;
    press(KEY_ENTER);
    EXPECT_EQ(net_client.state, NET_DISCONNECTING);
    EXPECT_GE(net_client.socket, 0);
    EXPECT_EQ(menu_state.screen, SCREEN_MULTIPLAYER);
    test_now += 1.0;
    net_client_tick();
    EXPECT_EQ(peer.receive_type(15), net_byte(15) + net_u32(3) + net_u32(CONNECTION));
}

// A Server text whose port is none is refused by name on its first tick,
// as a host that is none is; the screen then offers Connect again.
TEST_F(Multiplayer, AServerWithNoPortIsRefusedByName)
{
    type_server("127.0.0.1:99999");
    press(KEY_UP, 2);
    press(KEY_ENTER);
    EXPECT_EQ(menu_state.screen, SCREEN_NONE);
    net_client_tick();
    EXPECT_TRUE(printed("'99999' is no port (1 to 65535)"));
    EXPECT_FALSE(printed("Contacting server"));
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(net_client.connect_host, nullptr);
    menu_state.screen = SCREEN_MULTIPLAYER;
    std::vector<std::string> after = draw();
    EXPECT_TRUE(has(after, "Connect"));
    EXPECT_FALSE(has(after, "Contacting server"));
}

// Where the slot table would be, the screen says what the client waits
// for: the server's next race, an answer to its contact (the address named
// once 15 s went by), and after the end how the connection ended.
TEST_F(Multiplayer, StatusLineSaysWhatTheClientWaitsFor)
{
    connect_and_accept();
    for (int k = 1; k <= 240; k++) {
        test_now += 0.25;
        net_client_tick();
    }
    std::vector<std::string> waiting = draw();
    EXPECT_TRUE(has(waiting, NET_MENU_WAITING_TEXT));
    EXPECT_TRUE(has(waiting, "Disconnect"));

    net_disconnect(0);
    NetPeer silent;
    ASSERT_GE(silent.fd, 0);
    type_server(silent.address().c_str());
    press(KEY_UP, 2);
    press(KEY_ENTER);
    net_client_tick();
    menu_state.screen = SCREEN_MULTIPLAYER;
    EXPECT_TRUE(has(draw(), "Contacting server"));
    for (int k = 1; k <= 64; k++) {
        test_now += 0.25;
        net_client_tick();
    }
    std::vector<std::string> unanswered = draw();
    EXPECT_TRUE(has(unanswered, "Contacting server"));
    EXPECT_TRUE(has(unanswered, "No answer from " + silent.address()));
    menu_state.focus = 1;
    press(KEY_ENTER);
    std::vector<std::string> ended = draw();
    EXPECT_TRUE(has(ended, "Disconnected"));
    EXPECT_TRUE(has(ended, "Connect"));
    EXPECT_FALSE(has(ended, "Disconnecting"));
}

// Starting a local race from the menus says goodbye first (here without a
// track: the start itself then stops early and the menu stays).
TEST_F(Multiplayer, EveryRaceStartEndsTheConnection)
{
    connect_and_accept();
    peer.drain();
    menu_race_start(nullptr, 0, 0, 0, 1000, 0);
    EXPECT_EQ(peer.receive_type(15), net_byte(15) + net_u32(3) + net_u32(CONNECTION));
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(net_client.connect_host, nullptr);
    EXPECT_EQ(menu_state.screen, SCREEN_MULTIPLAYER);
}

}  // namespace
