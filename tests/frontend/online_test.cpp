// The front end's side of the network client without a connection: the
// command line's options handed over, the rider description marked
// changed after a setup change, and the screens a changed description
// waits for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frontend/cmdline.h"
#include "frontend/menu.h"
#include "frontend/online.h"
#include "frontend/settings.h"
#include "bike/phys_world.h"
#include "core/sock.h"
#include "frontend/hud.h"
#include "race/net_client.h"
#include "race/race_hooks.h"

namespace {

class Online : public testing::Test {
protected:
    void SetUp() override
    {
        settings_reset();
        net_disconnect(0);
        unsetenv(NET_PASSWORD_VARIABLE);
    }
    void TearDown() override
    {
        net_disconnect(0);
        net_client.connect_password = nullptr;
        net_set_fake_lag(0);
        net_set_fake_loss(0);
        unsetenv(NET_PASSWORD_VARIABLE);
        menu_state.screen = SCREEN_MAIN;
    }
};

TEST_F(Online, CommandLineOptionsReachTheClient)
{
    LaunchOptions o = launch_options_defaults;
    EXPECT_EQ(online_start(&o), 0);
    EXPECT_EQ(net_client.connect_host, nullptr);
    EXPECT_EQ(net_client.connect_password, nullptr);

    // The password from the environment unless the command line gives one.
    setenv(NET_PASSWORD_VARIABLE, "from-env", 1);
    o.connect_host = "race.example:19801";
    o.fake_lag_seconds = 0.25f;
    o.fake_loss_percent = 30;
    EXPECT_EQ(online_start(&o), 1);
    EXPECT_STREQ(net_client.connect_host, "race.example:19801");
    EXPECT_STREQ(net_client.connect_password, "from-env");
    EXPECT_FLOAT_EQ(net_client.fake_lag_seconds, 0.25f);
    EXPECT_EQ(net_client.fake_loss_percent, 30);
    o.connect_password = "typed";
    online_start(&o);
    EXPECT_STREQ(net_client.connect_password, "typed");
}

TEST_F(Online, ASetupChangeMarksTheDescriptionWhileAServerIsNamed)
{
    // Offline the setup is only copied.
    ui_text_field_set(&setup_settings.name, "Ann");
    online_sync_setup();
    EXPECT_STREQ(race_setup.rider_name, "Ann");
    EXPECT_EQ(race_setup.record_demo, race_settings.record.current);

    net_connect("race.example");
    online_sync_setup();
    EXPECT_EQ(net_client.rider_info_changed, 0);
    online_sync_setup();
    EXPECT_EQ(net_client.rider_info_changed, 0);
    ui_text_field_set(&setup_settings.number, "7");
    online_sync_setup();
    EXPECT_EQ(net_client.rider_info_changed, 1);
    EXPECT_STREQ(race_setup.rider.number, "7");

    // It goes out only once the Bike Setup screen and the chooser are closed.
    struct Case {
        int screen, open;
    } cases[] = {{SCREEN_BIKE_SETUP, 1}, {SCREEN_LIST_CHOOSER, 1}, {SCREEN_MULTIPLAYER, 0},
                 {SCREEN_NONE, 0}};
    for (const Case &c : cases) {
        menu_state.screen = c.screen;
        EXPECT_EQ(online_rider_setup_open(), c.open) << c.screen;
    }
}

// The HUD's ping and clock offset: however far the server's clock is told
// from ours, the offset stays within what the HUD can show in milliseconds.
TEST_F(Online, HudClockOffsetStaysShowable)
{
    net_client.socket = sock_open_udp();
    ASSERT_GE(net_client.socket, 0);
    net_client.server_slot = 3;
    net_slots.ping_ticks[3] = 12;
    struct Case {
        int server, local, offset;
    } cases[] = {
        {1300, 1000, 300},
        {1000, 1300, -300},
        {(1 << 30) - 1, 1, NET_PING_TICKS_MAX},
        {1, (1 << 30) - 1, -NET_PING_TICKS_MAX},
    };
    const HudNet *hud = online_hud_net();
    for (const Case &c : cases) {
        net_client.server_tick_estimate = c.server;
        phys_race.tick = c.local;
        int ping = 0, offset = 0;
        ASSERT_EQ(hud->ping_ticks(&ping, &offset), 1);
        EXPECT_EQ(ping, 12);
        EXPECT_EQ(offset, c.offset) << c.server << " " << c.local;
    }
    phys_race.tick = 0;
    net_slots.ping_ticks[3] = 0;
}

}  // namespace
