// The front end's side of the network client: the command line's server,
// password and test options handed to it, the player's Bike Setup choices
// kept in the race's setup for the descriptions it sends, the client's
// tick, and its goodbye at shut-down.
#pragma once

struct LaunchOptions;

// Hands the command line's network options to the client: the server to
// contact ("--connect"), the password ("--password", else the environment),
// the simulated lag and loss. Returns 1 when a server was named.
int online_start(const LaunchOptions *options);

// The race's setup from the current settings (rider texts, name, bike
// handling, Record Demo); while a server is named, a description that
// differs from the one last seen marks the rider description changed.
void online_sync_setup(void);

// One tick of the client (before the race tick): the setup, then
// net_client_tick.
void online_tick(void);

// 1 while the Bike Setup screen or the list chooser is open: a changed
// rider description waits until both are closed.
int online_rider_setup_open(void);

// The goodbye to the server, when connected, and the socket closed.
void online_shut_down(void);

// What the HUD shows of the client: a slot's rider name and the own ping
// and clock offset in ticks.
struct HudNet;
const HudNet *online_hud_net(void);
