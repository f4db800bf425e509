// The network client: races online against a race server over UDP. Once
// a server name is set (connect_host), net_client_tick runs the
// connection's states once per tick before race_tick: it contacts the
// server, sends the rider description, acknowledges the track and the
// other riders, starts the race the server announces, follows the server's
// clock, exchanges bike states and says goodbye. It fills race_net (what
// the race reads), the rider history and the remote riders' bikes.
//
// Every packet is little-endian and read field by field. A packet shorter
// than its layout, from another address than the server's, or naming a
// slot, entry, clock or folder outside what this client holds is ignored.
//
// Main thread only; nothing here blocks except the host-name lookup of
// the first tick after a server name is set.
#pragma once

#include <stdint.h>

#include "core/sock.h"

struct Stream;

enum {
    NET_SLOTS = 160,                 // server slots; NET_SLOTS = none / spectating
    NET_DEFAULT_PORT = 19800,
    NET_PROTOCOL_VERSION = 6,
    NET_HOST_CHARS = 128,            // the server name as typed
    NET_RECEIVE_BYTES = 1023,        // a datagram is handled up to this many bytes
    NET_RECEIVE_PER_TICK = 256,      // datagrams handled at most per tick
    NET_FAKE_QUEUE_SLOTS = 1024,     // the fake-lag queue
    NET_NUMBER_CHARS = 4,            // race number: 3 characters
    NET_CLIENT_INFO_TEXT = 982,      // description room in the client info
    NET_PING_TICKS_MAX = 0xffff,     // the longest ping a state record carries
};

// The connection states (NetClientState.state).
enum {
    NET_CONTACTING = 0,
    NET_SENDING_INFO = 3,
    NET_ACK_TRACK = 5,
    NET_ACK_RIDERS = 7,
    NET_READY = 9,
    NET_RACING = 11,
    NET_RESTARTING = 14,
    NET_DISCONNECTING = 15,
};

// An outgoing reliable message (the queue) or one received ahead of order
// (the held list): the packet as sent or received.
enum { NET_MESSAGE_BYTES = 484 };
struct ReliableMessage {
    double next_send_time;           // 0 = send at once
    ReliableMessage *next;
    uint32_t sequence;
    int length;
    uint8_t packet[NET_MESSAGE_BYTES];
};
typedef ReliableMessage HeldMessage;

struct NetClientState {
    const char *connect_host;        // the client is active while set
    char host_buffer[NET_HOST_CHARS];
    const char *connect_password;    // null = none; never printed
    int socket;                      // -1 = closed
    NetAddress server_address;
    int state;
    int server_slot;                 // own slot, NET_SLOTS = none
    uint32_t connection_number;
    uint32_t race_id;                // 0 = none
    int race_entry;                  // own start position, NET_SLOTS = spectating
    // The race announced by the server.
    int race_length_ticks, race_laps, race_start_tick;
    uint8_t server_track_digest[20];
    const char *track_dir;           // an entry of track_dirs, or null
    double last_send_time;           // 0 = the state's packet goes out at once
    double last_heard_time;          // wall clock of the server's last datagram (or of the contact)
    int no_answer_said;              // "No answer from ..." printed for this contact
    double goodbye_time;             // wall clock when the goodbye began (state 15)
    int server_tick;                 // last server tick received, 0 = none
    int server_tick_estimate;        // advanced by one per tick once above 0
    // A server tick far from the estimate, held until the next far one
    // agrees with it (0 = none), and the estimate when it came.
    int far_tick, far_tick_estimate;
    int last_sent_gate_count;
    int last_acked_rider;            // NET_SLOTS = none
    uint32_t nonce;
    int rider_info_changed;
    int no_arcade;
    uint32_t restart_value;          // stored only
    // Reliable messages (race/net_reliable.h).
    ReliableMessage *out_queue;      // head is the one in flight
    HeldMessage *held;               // sorted by sequence number
    uint32_t out_sequence, expected_sequence;
    // File transfer to the server.
    int send_ready;
    Stream *transfer_file;
    char *transfer_name_text;        // "namefile " + name, sent after the last part
    double next_part_time;
    // Test options from the command line.
    float fake_lag_seconds;          // 0..1
    int fake_loss_percent;           // 0..100
};
extern NetClientState net_client;

// Per server slot: the line-up of an online race (state: 0 empty, 1 own
// slot, 5 rider description received; LINEUP_EMPTY, LINEUP_HUMAN and
// LINEUP_NET_RIDER) and each rider's description and ping. The tick the
// race judges each slot's silence by is race_net.last_state_tick: its
// newest state's, or, a second after that state was taken, the race tick
// when it was taken if that is earlier (a state stamped ahead of the
// clock). The description's texts are the client's: they stay until the
// slot's next description or the next race's announcement, whichever
// comes first.
enum { NET_SLOT_EMPTY = 0, NET_SLOT_OWN = 1, NET_SLOT_RIDER = 5 };
struct NetSlotTable {
    int state[NET_SLOTS];
    char number[NET_SLOTS][NET_NUMBER_CHARS];
    const char *bike[NET_SLOTS];     // null = not given
    const char *name[NET_SLOTS];
    const char *gear[NET_SLOTS];     // texture names: safe "@" names or null
    const char *helmet[NET_SLOTS];
    const char *bike_graphics[NET_SLOTS];
    const char *wheel_graphics[NET_SLOTS];
    int ping_ticks[NET_SLOTS];       // 0..NET_PING_TICKS_MAX
};
extern NetSlotTable net_slots;

// Set by the start-up's check of the fixed shape files; the client refuses
// to connect while it is 0.
extern int fixed_files_ok;

// Once per tick, before race_tick.
void net_client_tick(void);
// Drains the socket (at most NET_RECEIVE_PER_TICK datagrams) and handles
// each server packet; stops once the socket closes.
void net_receive(void);
// Handles one datagram as if it had arrived from the given address (the
// receive loop's core; datagrams from elsewhere than the server are
// ignored). At most NET_RECEIVE_BYTES of it are read.
void net_handle_datagram(const uint8_t *data, int length, const NetAddress *from);

// Splits a description "bike|gear|bike graphics|wheel graphics|helmet\n
// number\nname" (or "bike\nnumber\nname") into the slot's entry; missing
// fields stay as they were, texture names that are not safe "@" names
// become null (the default skin). Slots outside 0..159 are ignored.
void net_parse_rider_info(int slot, const char *text);
// The local rider's description from the Bike Setup choices (race_setup):
// the long form when it fits (the seven lengths plus 6 below size), else
// "bike\nnumber\nname". Returns the length written.
int net_format_rider_info(char *buffer, int size);

// The one disconnect: sends the goodbye (when asked and the socket is
// open: "Disconnecting", then "Disconnected", for nothing waits for its
// answer), closes the socket and resets the client, its queues, the
// fake-lag queue and the file transfer.
void net_disconnect(int send_goodbye);
// The goodbye of a connected client (the Multiplayer screen's Disconnect):
// state 15, whose disconnect packet goes out once a second until the
// server's goodbye arrives, or for NET_GOODBYE_SECONDS at most, after which
// the client disconnects by itself ("Disconnected").
void net_begin_goodbye(void);
// A server that sends nothing for NET_SILENCE_SECONDS while it owes the
// client packets (states 5 to 14: its answers, its clock and the riders'
// states) ends the connection: the goodbye goes out and "Server not
// responding" is the last word. While sending its info (state 3) the
// client waits for the server's next race as long as the player likes;
// while contacting it goes on contacting, and says once "No answer from
// HOST:PORT" after NET_SILENCE_SECONDS without a datagram. Both times are
// on the wall clock: the game's clock runs slower or faster than it while
// following the server.
constexpr double NET_GOODBYE_SECONDS = 3.0, NET_SILENCE_SECONDS = 15.0;
// What the Multiplayer screen shows of the connection: the "No answer
// from HOST:PORT" line once it was said for the current contact (null
// otherwise), and how the last connection ended ("Disconnected" or the
// reason; null while a connection runs or before the first).
const char *net_no_answer_text(void);
const char *net_ending_text(void);
// Server ticks the race clock (an int) can take: below this, which leaves
// it 2^24 ticks (36 hours) of room. The first clock, state or announcement
// beyond says "Server clock out of range" and starts the goodbye.
constexpr uint32_t NET_CLOCK_LIMIT = 0x7f000000u;
// A server tick further than this from the estimate is held: it moves the
// estimate only when the next far tick agrees with it (within as much of
// where the held one would be by then).
constexpr int NET_CLOCK_OUTLIER_TICKS = 1024;
// The race's view of the client: the rider texts of the server's slots
// (race_net.rider) and the client's state published into race_net.
void net_install_hooks(void);

// --connect: the address with a leading "kestrow:" removed becomes the
// server to contact. The client's next tick resolves it: a host or a port
// that is none is said ("Can't resolve address", "'99999' is no port (1
// to 65535)") and the server is unset.
void net_connect(const char *address);
// The password to prove: the one given on the command line, else the
// environment variable NET_PASSWORD_VARIABLE, else null.
#define NET_PASSWORD_VARIABLE "KW_PASSWORD"
const char *net_password_lookup(const char *from_command_line);
// --fake-lag in milliseconds, --fake-loss in percent (both clamped).
void net_set_fake_lag(float milliseconds);
void net_set_fake_loss(int percent);

// The main loop's online clock warp of a frame's step (only while the
// socket is open; otherwise the step is returned unchanged): half speed
// when the local race clock is ahead of the server, up to four times
// speed behind it before the start, at most 12.5 % fast during the race.
double net_warp_step(double step);
// 1 while the race tick may run: offline, or once the server's clock is
// known.
int net_race_may_tick(void);
// The text shown over the local rider's view while spectating online
// ("Warmup mode - collisions disabled"), or null.
const char *net_warmup_message(void);

// Little-endian u32 fields of the packets.
uint32_t net_read_u32(const uint8_t *p);
void net_write_u32(uint8_t *p, uint32_t v);

// Sends a packet to the server; "sendto error (%.100s)" when the socket
// reports one. 1 when sent.
int net_send(const uint8_t *bytes, int count);

// Test seams. The clock the client's timers read (null: clock_seconds for
// the resend timers, the wall clock for the time-outs);
// the menu test for a rider description going out (1 while the Bike Setup
// screen or its chooser is open; null: never).
typedef double (*NetClock)(void);
void net_set_clock(NetClock clock);
double net_now(void);
typedef int (*NetRiderSetupOpen)(void);
void net_set_rider_setup_open(NetRiderSetupOpen hook);
// The race start that the server's start packet runs (null: race_start).
typedef void (*NetRaceStart)(const int *lineup, int play_demo, int record_demo, int length_ticks,
                             int laps, int skill);
void net_set_race_start(NetRaceStart start);
