// The network client's options, setup and life cycle from the front end.

#include "frontend/online.h"

#include <cstring>

#include "bike/bike_controls.h"
#include "frontend/cmdline.h"
#include "frontend/hud.h"
#include "frontend/menu.h"
#include "frontend/settings.h"
#include "race/net_client.h"
#include "bike/phys_world.h"
#include "race/race_hooks.h"

namespace {

// The description as last formatted; "" before the first.
char last_description[NET_CLIENT_INFO_TEXT];

}  // namespace

// The test options and the password are set before connecting, so they already hold for the first
// contact; they are set even when no server is named.
int online_start(const LaunchOptions *options)
{
    // Seconds to milliseconds: 0.25 becomes 250.
    net_set_fake_lag(options->fake_lag_seconds * 1000.0f);
    net_set_fake_loss(options->fake_loss_percent);
    net_client.connect_password = net_password_lookup(options->connect_password);
    if (!options->connect_host)
        return 0;
    net_connect(options->connect_host);
    return 1;
}

void online_sync_setup(void)
{
    settings_rider_strings(&race_setup.rider);
    // Points at the text of the setup screen's field, so the field must outlive the race setup.
    race_setup.rider_name = setup_settings.name.text;
    race_setup.record_demo = race_settings.record.current;
    settings_store_bike(&bike_settings);
    if (!net_client.connect_host)
        return;
    char now[NET_CLIENT_INFO_TEXT];
    net_format_rider_info(now, (int)sizeof now);
    // The first description is only remembered, as there is nothing to compare it with. From then
    // on any difference raises the flag, whichever screen or setting caused it.
    if (last_description[0] && strcmp(now, last_description) != 0)
        net_client.rider_info_changed = 1;
    memcpy(last_description, now, sizeof now);
}

void online_tick(void)
{
    // The sync comes first, so that the client's tick works with this tick's settings.
    online_sync_setup();
    net_client_tick();
}

int online_rider_setup_open(void)
{
    return menu_state.screen == SCREEN_BIKE_SETUP || menu_state.screen == SCREEN_LIST_CHOOSER;
}

void online_shut_down(void)
{
    net_disconnect(1);
}

namespace {

// Null for a slot out of range or one without a rider.
const char *hud_rider_name(int slot)
{
    if (slot < 0 || slot >= NET_SLOTS || net_slots.state[slot] != NET_SLOT_RIDER)
        return nullptr;
    return net_slots.name[slot];
}

// Returns 0 and leaves both outputs untouched while there is no socket or no valid server slot.
int hud_ping_ticks(int *ping, int *offset)
{
    int own = net_client.server_slot;
    if (net_client.socket < 0 || own < 0 || own >= NET_SLOTS)
        return 0;
    *ping = net_slots.ping_ticks[own];
    // The server's clock may be told far from ours; the HUD shows it in
    // milliseconds, which must stay within an int.
    int d = net_client.server_tick_estimate - phys_race.tick;
    if (d > NET_PING_TICKS_MAX)
        d = NET_PING_TICKS_MAX;
    if (d < -NET_PING_TICKS_MAX)
        d = -NET_PING_TICKS_MAX;
    *offset = d;
    return 1;
}

const HudNet hud_net = {hud_rider_name, hud_ping_ticks};

}  // namespace

const HudNet *online_hud_net(void)
{
    return &hud_net;
}
