// The network client: connection states, the server's packets, the race
// it announces and the bike states both ways.

#include "race/net_client.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike/bike_controls.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "core/msg.h"
#include "core/rmd160.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/net_reliable.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/rider_history.h"
#include "race/standings.h"
#include "world/track.h"
#include "world/track_state.h"

// Closed, no own slot, spectating, no rider acknowledged: as reset_client
// leaves it, fixed when the program is loaded.
static constexpr NetClientState closed_client(void)
{
    NetClientState c{};
    c.socket = -1;
    c.server_slot = NET_SLOTS;
    c.race_entry = NET_SLOTS;
    c.last_acked_rider = NET_SLOTS;
    return c;
}
constinit NetClientState net_client = closed_client();
NetSlotTable net_slots;
int fixed_files_ok = 0;

namespace {

constexpr double STATE_RESEND_SECONDS = 1.0;
// Server ticks become race ticks, which the race then counts on.
static_assert((int64_t)INT32_MAX - NET_CLOCK_LIMIT + 1 == 1 << 24);
constexpr const char *URL_PREFIX = "kestrow:";
constexpr const char *WARMUP_TEXT = "Warmup mode - collisions disabled";

// Server packet types and the lengths their fixed fields need.
enum {
    SP_FULL = 1, SP_ACCEPT = 2, SP_RACE = 4, SP_RIDER = 6, SP_START = 8, SP_CLOCK = 10,
    SP_STATES = 11, SP_RESTART_VALUE = 13, SP_RESTART = 14, SP_DISCONNECTED = 15,
    SP_TEXT = 16, SP_RELIABLE = 17, SP_ACK = 18,
};
enum {
    ACCEPT_BYTES = 13, RACE_BYTES = 37, RIDER_BYTES = 9, START_BYTES = 9, CLOCK_BYTES = 13,
    STATES_BYTES = 17, STATE_RECORD_BYTES = 47, RESTART_VALUE_BYTES = 5, RESTART_BYTES = 5,
    RELIABLE_BYTES = 6, ACK_BYTES = 5,
};

// Client packet types.
enum {
    CP_HELLO = 0, CP_INFO = 3, CP_TRACK_ACK = 5, CP_RIDER_ACK = 7, CP_READY = 9,
    CP_STATE = 11, CP_RESTART_ACK = 14, CP_GOODBYE = 15,
};

NetClock clock_source = nullptr;
NetRiderSetupOpen rider_setup_open = nullptr;
NetRaceStart race_starter = nullptr;

// The screen's lines: the unanswered contact's, the last ending's.
char no_answer_line[160];
const char *ending_line = nullptr;
const char *pending_ending = nullptr;   // the reason the next reset records

// The fake-lag queue: datagrams wait here for the lag to pass.
struct DelayedDatagram {
    double receive_time;
    uint8_t data[1024];
    int length;
    NetAddress from;
};
DelayedDatagram *fake_queue = nullptr;   // NET_FAKE_QUEUE_SLOTS, allocated on first use
int fake_head = 0, fake_count = 0;

// A datagram's room: larger ones are received whole and cut (the system
// would drop a datagram that does not fit the buffer).
uint8_t receive_buffer[65536];

bool socket_open()
{
    return net_client.socket >= 0;
}

// What the race reads of the client.
void publish()
{
    race_net.online = socket_open() ? 1 : 0;
    race_net.slots = net_slots.state;
    race_net.server_slot = net_client.server_slot;
    race_net.race_entry = net_client.race_entry;
    race_net.track_folder = net_client.track_dir;
    race_net.start_tick = net_client.race_start_tick;
}

// The clock of the time-outs.
double wall_now()
{
    if (clock_source)
        return clock_source();
    int sec = 0, usec = 0;
    qwil_time(&sec, &usec);
    return (double)sec + (double)usec * 1e-6;
}

void set_state(int state)
{
    if (state == NET_DISCONNECTING && net_client.state != NET_DISCONNECTING)
        net_client.goodbye_time = wall_now();
    net_client.state = state;
    net_client.last_send_time = 0;
}

// A server tick the race clock cannot take: said, then the goodbye. The
// handlers take no clock outside states 3 to 14, so it is said once.
bool clock_out_of_range(uint32_t tick)
{
    if (tick < NET_CLOCK_LIMIT)
        return false;
    msg_print("Server clock out of range\n");
    set_state(NET_DISCONNECTING);
    return true;
}

bool same_address(const NetAddress *a, const NetAddress *b)
{
    return a->addr.sin_family == b->addr.sin_family && a->addr.sin_port == b->addr.sin_port &&
           a->addr.sin_addr.s_addr == b->addr.sin_addr.s_addr;
}

// [type][u32 server slot][u32 connection number], the head of most packets.
int packet_head(uint8_t *p, int type)
{
    p[0] = (uint8_t)type;
    net_write_u32(p + 1, (uint32_t)net_client.server_slot);
    net_write_u32(p + 5, net_client.connection_number);
    return 9;
}

void send_hello()
{
    uint8_t p[13];
    p[0] = CP_HELLO;
    net_write_u32(p + 1, net_client.connect_password ? 1u : 0u);
    net_write_u32(p + 5, 0);
    net_write_u32(p + 9, 16);
    net_send(p, (int)sizeof p);
}

// RIPEMD-160 over the password and the connection number, bytes 3..0.
void password_proof(uint8_t out[4])
{
    memset(out, 0, 4);
    const char *pw = net_client.connect_password;
    if (!pw)
        return;
    Rmd160State st;
    rmd160_init(&st);
    rmd160_update(&st, pw, strlen(pw));
    uint8_t c[4];
    net_write_u32(c, net_client.connection_number);
    rmd160_update(&st, c, 4);
    rmd160_final(&st);
    for (int k = 0; k < 4; k++)
        out[k] = st.digest[3 - k];
    memset(&st, 0, sizeof st);
}

void send_client_info()
{
    static uint8_t p[41 + NET_CLIENT_INFO_TEXT];
    memset(p, 0, 41);
    packet_head(p, CP_INFO);
    password_proof(p + 9);
    net_write_u32(p + 13, 0);
    net_write_u32(p + 17, net_client.nonce);
    int n = net_format_rider_info((char *)p + 41, NET_CLIENT_INFO_TEXT);
    net_send(p, 41 + n);
}

void send_race_packet(int type)
{
    uint8_t p[13];
    packet_head(p, type);
    net_write_u32(p + 9, net_client.race_id);
    net_send(p, (int)sizeof p);
}

void send_rider_ack()
{
    uint8_t p[17];
    packet_head(p, CP_RIDER_ACK);
    net_write_u32(p + 9, net_client.race_id);
    net_write_u32(p + 13, (uint32_t)net_client.last_acked_rider);
    net_send(p, (int)sizeof p);
}

int send_goodbye()
{
    uint8_t p[9];
    packet_head(p, CP_GOODBYE);
    return net_send(p, (int)sizeof p);
}

BikeObject *own_bike()
{
    return race_slot_bike(net_client.server_slot);
}

void send_state(BikeObject *bike)
{
    uint8_t p[60];
    packet_head(p, CP_STATE);
    net_write_u32(p + 9, net_client.race_id);
    net_write_u32(p + 13, (uint32_t)net_client.server_tick);
    net_write_u32(p + 17, (uint32_t)phys_race.tick);
    phys_state_pack(bike, p + 21);
    net_send(p, (int)sizeof p);
}

// Own gate progress: [race][gate index][tick of that passage].
void queue_gate_progress(BikeObject *bike, int count)
{
    uint8_t p[12];
    net_write_u32(p, net_client.race_id);
    net_write_u32(p + 4, (uint32_t)(count - 1));
    net_write_u32(p + 8, (uint32_t)race_bike_gate_tick(bike, count - 1));
    net_queue_reliable(NET_MSG_GATE_PROGRESS, p, (int)sizeof p);
}

void queue_rider_info()
{
    char text[NET_RELIABLE_PAYLOAD - 1];
    int n = net_format_rider_info(text, (int)sizeof text);
    net_queue_reliable(NET_MSG_RIDER_INFO, text, n);
}

// A text field running to the end of the datagram, NUL-terminated.
void copy_text(char *out, int room, const uint8_t *from, int count)
{
    if (count < 0)
        count = 0;
    if (count > room - 1)
        count = room - 1;
    memcpy(out, from, (size_t)count);
    out[count] = '\0';
}

// The texts of a slot's rider description, in the order the description
// gives them (the name last).
enum { TEXT_BIKE, TEXT_GEAR, TEXT_BIKE_GRAPHICS, TEXT_WHEEL_GRAPHICS, TEXT_HELMET, TEXT_NAME,
       SLOT_TEXTS };
const char *(NetSlotTable::*const slot_text_fields[SLOT_TEXTS])[NET_SLOTS] = {
    &NetSlotTable::bike,           &NetSlotTable::gear,   &NetSlotTable::bike_graphics,
    &NetSlotTable::wheel_graphics, &NetSlotTable::helmet, &NetSlotTable::name,
};

// Where the texts of each slot live: one block of NUL-terminated texts a
// slot, replaced by each description of the slot and freed by the next
// race's announcement (and at exit). A server that names its riders anew
// in every race thus never makes the client hold more than one description
// a slot.
std::string slot_text_blocks[NET_SLOTS];

// Per slot: the tick of the newest state taken, which a later state must
// pass, and the race tick when it was taken (-1: none since the slots were
// cleared). race_net.last_state_tick is that newest tick for the race to
// judge the rider's silence by, but once a second of race ticks has passed
// with no state taken it stands no later than when the last one was: a
// state stamped ahead of the race clock, however far, leaves its rider
// silent a second after it came, as any rider who stops sending is. A
// state's tick at or behind the race clock, as every ordinary one is, is
// never moved.
int newest_state_tick[NET_SLOTS];
int state_taken_at[NET_SLOTS];

void forget_state_ticks()
{
    for (int s = 0; s < NET_SLOTS; s++) {
        newest_state_tick[s] = 0;
        state_taken_at[s] = -1;
    }
}

// Each tick, once the states that came are taken.
void judge_silence()
{
    for (int s = 0; s < NET_SLOTS; s++) {
        int taken = state_taken_at[s];
        if (taken < 0 || race_net.last_state_tick[s] <= taken)
            continue;
        if ((double)((int64_t)phys_race.tick - taken) * TICK_SECONDS >= 1.0)
            race_net.last_state_tick[s] = taken;
    }
}

const char *&slot_text(int slot, int field)
{
    return (net_slots.*slot_text_fields[field])[slot];
}

void clear_slots()
{
    memset(&net_slots, 0, sizeof net_slots);
    for (int s = 0; s < NET_SLOTS; s++) {
        std::string().swap(slot_text_blocks[s]);
        race_net.last_state_tick[s] = 0;
    }
    forget_state_ticks();
}

// --- server packets ---------------------------------------------------

void on_accept(const uint8_t *p, int n)
{
    if (n < ACCEPT_BYTES || net_client.state != NET_CONTACTING)
        return;
    uint32_t slot = net_read_u32(p + 1);
    if (slot >= NET_SLOTS) {
        // No slot to give: the server is full.
        msg_print("Server is full\n");
        return;
    }
    net_client.server_slot = (int)slot;
    net_client.connection_number = net_read_u32(p + 5);
    if (net_read_u32(p + 9) != NET_PROTOCOL_VERSION) {
        msg_print("Server version does not match client version\n");
        set_state(NET_DISCONNECTING);
        return;
    }
    set_state(NET_SENDING_INFO);
}

const char *scanned_track(const char *name)
{
    if (!track_run.track_dirs)
        return nullptr;
    for (int i = 0; i < track_run.track_count; i++)
        if (track_run.track_dirs[i] && strcmp(track_run.track_dirs[i], name) == 0)
            return track_run.track_dirs[i];
    return nullptr;
}

void on_race(const uint8_t *p, int n)
{
    if (n < RACE_BYTES || net_client.server_slot == NET_SLOTS)
        return;
    if (net_client.state != NET_SENDING_INFO && net_client.state != NET_RESTARTING)
        return;
    uint32_t race = net_read_u32(p + 1);
    if (net_client.race_id != 0 && net_client.race_id != race)
        return;
    uint32_t start = net_read_u32(p + 13);
    int32_t length = (int32_t)net_read_u32(p + 5), laps = (int32_t)net_read_u32(p + 9);
    // The start becomes the race clock's gate drop; the lap count sets the
    // passages the race counts to, which must stay within an int.
    if (length < 0 || laps < 0 || laps > RACE_GATE_TICK_LAP_CAP || clock_out_of_range(start))
        return;
    net_client.race_id = race;
    net_client.race_length_ticks = length;
    net_client.race_laps = laps;
    net_client.race_start_tick = (int)start;
    memcpy(net_client.server_track_digest, p + 17, 20);
    char name[NET_RECEIVE_BYTES + 1];
    copy_text(name, (int)sizeof name, p + RACE_BYTES, n - RACE_BYTES);
    const char *dir = scanned_track(name);
    if (!dir) {
        msg_print("Can't find track '%.150s'\n", name);
        set_state(NET_DISCONNECTING);
        return;
    }
    net_client.track_dir = dir;
    set_state(NET_ACK_TRACK);
    clear_slots();
    net_client.race_entry = NET_SLOTS;
    net_client.last_acked_rider = NET_SLOTS;
    net_client.server_tick_estimate = 0;
    net_client.server_tick = 0;
    net_client.far_tick = 0;
    net_client.last_sent_gate_count = 0;
    net_history_clear();
}

bool race_packet_ok(int state_a, int state_b, const uint8_t *p)
{
    if (net_client.server_slot == NET_SLOTS)
        return false;
    if (net_client.state != state_a && net_client.state != state_b)
        return false;
    return net_read_u32(p + 1) == net_client.race_id;
}

void on_rider(const uint8_t *p, int n)
{
    if (n < RIDER_BYTES || !race_packet_ok(NET_ACK_TRACK, NET_ACK_RIDERS, p))
        return;
    uint32_t slot = net_read_u32(p + 5);
    if (slot >= NET_SLOTS)
        return;
    if (net_client.last_acked_rider != NET_SLOTS && (int)slot <= net_client.last_acked_rider)
        return;
    char text[NET_RECEIVE_BYTES + 1];
    copy_text(text, (int)sizeof text, p + RIDER_BYTES, n - RIDER_BYTES);
    net_parse_rider_info((int)slot, text);
    net_slots.state[slot] = NET_SLOT_RIDER;
    net_client.last_acked_rider = (int)slot;
    set_state(NET_ACK_RIDERS);
}

void on_start(const uint8_t *p, int n)
{
    if (n < START_BYTES || !race_packet_ok(NET_ACK_TRACK, NET_ACK_RIDERS, p))
        return;
    int own = net_client.server_slot;
    char text[NET_RECEIVE_BYTES + 1];
    copy_text(text, (int)sizeof text, p + START_BYTES, n - START_BYTES);
    net_slots.state[own] = NET_SLOT_OWN;
    net_parse_rider_info(own, text);
    uint32_t entry = net_read_u32(p + 5);
    net_client.race_entry = entry < NET_SLOTS ? (int)entry : NET_SLOTS;
    set_state(NET_READY);
    publish();
    NetRaceStart start = race_starter ? race_starter : race_start;
    start(net_slots.state, 0, race_setup.record_demo, net_client.race_length_ticks,
          net_client.race_laps, 0);
    // Loading the track may take a while; the server's silence counts from
    // the race's start.
    net_client.last_heard_time = wall_now();
    bool same = track_world.track_folder && net_client.track_dir &&
                strcmp(track_world.track_folder, net_client.track_dir) == 0 &&
                memcmp(track_world.track_digest, net_client.server_track_digest, 20) == 0;
    if (!same) {
        msg_print("Client track modified - does not match server's track (%.100s)\n",
                  net_client.track_dir ? net_client.track_dir : "");
        set_state(NET_DISCONNECTING);
    }
}

void print_race_format()
{
    int length = net_client.race_length_ticks, laps = net_client.race_laps;
    int minutes = (int)((float)length * TICK_SECONDS / 60.0f + 0.5f);
    if (length == 0)
        msg_print("%d laps\n", laps);
    else if (laps == 0)
        msg_print("%d minutes\n", minutes);
    else
        msg_print("%d minutes + %d laps\n", minutes, laps);
}

// The estimate follows newer server ticks near it. A tick far from it
// (either way) is held instead: the next far tick moves the estimate when
// it agrees with the held one (a server whose clock did jump), else it is
// held in its place, and a near tick drops it. One stray tick thus never
// drags the estimate away.
void follow_server_tick(int tick)
{
    NetClientState &c = net_client;
    if (c.server_tick != 0) {
        int64_t off = (int64_t)tick - c.server_tick_estimate;
        if (off > NET_CLOCK_OUTLIER_TICKS || off < -NET_CLOCK_OUTLIER_TICKS) {
            int64_t held_now = (int64_t)c.far_tick + (c.server_tick_estimate - c.far_tick_estimate);
            int64_t miss = (int64_t)tick - held_now;
            if (c.far_tick == 0 || miss > NET_CLOCK_OUTLIER_TICKS || miss < -NET_CLOCK_OUTLIER_TICKS) {
                c.far_tick = tick;
                c.far_tick_estimate = c.server_tick_estimate;
                return;
            }
            c.far_tick = 0;
            c.server_tick = tick;
            c.server_tick_estimate = tick;
            return;
        }
        c.far_tick = 0;
    } else {
        phys_race.tick = tick;
    }
    if (tick > c.server_tick) {
        c.server_tick = tick;
        c.server_tick_estimate = tick;
    }
}

// The clock part of packets 10 and 11 (its tick checked by the caller).
void take_clock(uint32_t server_tick, uint32_t echo)
{
    int own = net_client.server_slot;
    if (echo != 0 && echo <= (uint32_t)phys_race.tick && own < NET_SLOTS) {
        // An echo of a tick long past reads as the longest ping there is.
        int ping = phys_race.tick - (int)echo;
        net_slots.ping_ticks[own] = ping < NET_PING_TICKS_MAX ? ping : NET_PING_TICKS_MAX;
    }
    follow_server_tick((int)server_tick);
    if (net_client.state != NET_RACING) {
        print_race_format();
        set_state(NET_RACING);
    }
}

void on_clock(const uint8_t *p, int n)
{
    if (n < CLOCK_BYTES || !race_packet_ok(NET_READY, NET_RACING, p))
        return;
    if (clock_out_of_range(net_read_u32(p + 5)))
        return;
    take_clock(net_read_u32(p + 5), net_read_u32(p + 9));
}

void on_states(const uint8_t *p, int n)
{
    if (n < STATES_BYTES || !race_packet_ok(NET_READY, NET_RACING, p))
        return;
    uint32_t server_tick = net_read_u32(p + 5);
    if (clock_out_of_range(server_tick))
        return;
    uint32_t count = net_read_u32(p + 13);
    bool spectating = net_client.race_entry == NET_SLOTS;
    int offset = STATES_BYTES;
    for (uint32_t i = 0; i < count; i++, offset += STATE_RECORD_BYTES) {
        const uint8_t *r = p + offset;
        if (offset + STATE_RECORD_BYTES > n) {
            // The records that fit are applied; the rest of the packet is not.
            msg_print("State packet too small\n");
            return;
        }
        int slot = r[0] | r[1] << 8;
        int ping = r[2] | r[3] << 8;
        uint32_t tick = net_read_u32(r + 4);
        const uint8_t *record = r + 8;
        // A record the client has no use for (no such slot, no rider in it,
        // or its own) is passed over before its tick is looked at.
        if (slot >= NET_SLOTS)
            continue;
        BikeObject *bike = race_slot_bike(slot);
        if (!bike || race_slot_kind(slot) != SLOT_EXTERNAL)
            continue;
        if (clock_out_of_range(tick))
            return;
        int last = newest_state_tick[slot];
        if ((int)tick <= last)
            continue;
        if (!spectating)
            phys_state_unpack(bike, record, 5, (int)tick - last);
        net_slots.ping_ticks[slot] = ping;
        newest_state_tick[slot] = (int)tick;
        state_taken_at[slot] = phys_race.tick;
        race_net.last_state_tick[slot] = (int)tick;
        if (rider_history.ticks[slot][rider_history.newest[slot]] != (int)tick)
            net_history_store(slot, record, (int)tick);
    }
    take_clock(server_tick, net_read_u32(p + 9));
}

void on_restart_value(const uint8_t *p, int n)
{
    if (n < RESTART_VALUE_BYTES)
        return;
    if (net_client.state != NET_READY && net_client.state != NET_RACING)
        return;
    net_client.restart_value = net_read_u32(p + 1);
}

void on_restart(const uint8_t *p, int n)
{
    if (n < RESTART_BYTES || net_client.server_slot == NET_SLOTS)
        return;
    if (net_client.state != NET_READY && net_client.state != NET_RACING)
        return;
    uint32_t race = net_read_u32(p + 1);
    if (race <= net_client.race_id)
        return;
    net_client.race_id = race;
    set_state(NET_RESTARTING);
}

void on_text(const uint8_t *p, int n)
{
    char text[NET_RECEIVE_BYTES + 1];
    copy_text(text, (int)sizeof text, p + 1, n - 1);
    msg_print("%s", text);
    set_state(NET_DISCONNECTING);
}

void handle_packet(const uint8_t *p, int n)
{
    if (n < 1)
        return;
    switch (p[0]) {
    case SP_FULL: msg_print("Server is full\n"); break;
    case SP_ACCEPT: on_accept(p, n); break;
    case SP_RACE: on_race(p, n); break;
    case SP_RIDER: on_rider(p, n); break;
    case SP_START: on_start(p, n); break;
    case SP_CLOCK: on_clock(p, n); break;
    case SP_STATES: on_states(p, n); break;
    case SP_RESTART_VALUE: on_restart_value(p, n); break;
    case SP_RESTART: on_restart(p, n); break;
    case SP_DISCONNECTED:
        msg_print("Disconnected\n");
        net_disconnect(0);
        break;
    case SP_TEXT: on_text(p, n); break;
    case SP_RELIABLE:
        if (n >= RELIABLE_BYTES)
            net_receive_reliable(p, n);
        break;
    case SP_ACK:
        if (n >= ACK_BYTES)
            net_receive_ack(p, n);
        break;
    default: break;
    }
    publish();
}

// --- fake lag and loss --------------------------------------------------

bool faking()
{
    return net_client.fake_lag_seconds > 0.0f || net_client.fake_loss_percent > 0;
}

void fake_enqueue(const uint8_t *data, int length, const NetAddress *from)
{
    // The loss draw is a number in 0..32767, whatever the library's range.
    if (rand() % 32768 < net_client.fake_loss_percent * 327)
        return;
    if (!fake_queue)
        fake_queue = (DelayedDatagram *)util_xmalloc(sizeof(DelayedDatagram) * NET_FAKE_QUEUE_SLOTS);
    if (fake_count >= NET_FAKE_QUEUE_SLOTS)
        return;   // full: dropped like a lost datagram
    DelayedDatagram *d = &fake_queue[(fake_head + fake_count) % NET_FAKE_QUEUE_SLOTS];
    fake_count++;
    d->receive_time = net_now();
    d->length = length < (int)sizeof d->data ? length : (int)sizeof d->data;
    memcpy(d->data, data, (size_t)d->length);
    d->from = *from;
}

void fake_release()
{
    double now = net_now();
    while (fake_count > 0 && socket_open()) {
        DelayedDatagram *d = &fake_queue[fake_head];
        if (now < d->receive_time + net_client.fake_lag_seconds)
            break;
        fake_head = (fake_head + 1) % NET_FAKE_QUEUE_SLOTS;
        fake_count--;
        net_handle_datagram(d->data, d->length, &d->from);
    }
}

void fake_clear()
{
    fake_head = 0;
    fake_count = 0;
}

// --- time-outs ----------------------------------------------------------

// "No answer from HOST:PORT": the server as typed (without a port of its
// own) and the port contacted.
void say_no_answer()
{
    const char *host = net_client.connect_host ? net_client.connect_host : "";
    size_t len = strlen(host);
    const char *colon = strrchr(host, ':');
    if (colon && colon[1] && strspn(colon + 1, "0123456789") == strlen(colon + 1))
        len = (size_t)(colon - host);
    if (len > 100)
        len = 100;
    snprintf(no_answer_line, sizeof no_answer_line, "No answer from %.*s:%u", (int)len, host,
             (unsigned)ntohs(net_client.server_address.addr.sin_port));
    net_client.no_answer_said = 1;
    msg_print("%s\n", no_answer_line);
}

// A server that has gone quiet: the goodbye it never answers, the silence
// of a server that owes the client packets, a contact nobody answers.
// True when the connection ended.
bool timed_out()
{
    double now = wall_now();
    bool silent = now >= net_client.last_heard_time + NET_SILENCE_SECONDS;
    switch (net_client.state) {
    case NET_DISCONNECTING:
        if (now < net_client.goodbye_time + NET_GOODBYE_SECONDS)
            return false;
        msg_print("Disconnected\n");
        net_disconnect(0);
        return true;
    case NET_CONTACTING:
        if (silent && !net_client.no_answer_said)
            say_no_answer();
        return false;
    case NET_SENDING_INFO:
        // The server says nothing until it announces its next race.
        return false;
    default: break;
    }
    if (!silent)
        return false;
    // The goodbye goes out, and the reason is the last line shown.
    send_goodbye();
    pending_ending = "Server not responding";
    net_disconnect(0);
    msg_print("Server not responding\n");
    return true;
}

// --- rider descriptions -------------------------------------------------

const char *or_empty(const char *s)
{
    return s ? s : "";
}

const char *safe_texture(const char *name)
{
    return name && name[0] && bike_asset_name_ok(name) ? name : nullptr;
}

void net_rider_strings(int slot, RaceRiderStrings *out)
{
    memset(out, 0, sizeof *out);
    if (slot < 0 || slot >= NET_SLOTS)
        return;
    out->number = net_slots.number[slot][0] ? net_slots.number[slot] : nullptr;
    out->bike = net_slots.bike[slot];
    out->gear = net_slots.gear[slot];
    out->helmet = net_slots.helmet[slot];
    out->bike_graphics = net_slots.bike_graphics[slot];
    out->wheel_graphics = net_slots.wheel_graphics[slot];
}

void reset_client()
{
    net_client.connect_host = nullptr;
    net_client.socket = -1;
    net_client.state = NET_CONTACTING;
    net_client.server_slot = NET_SLOTS;
    net_client.race_entry = NET_SLOTS;
    net_client.connection_number = 0;
    net_client.race_id = 0;
    net_client.out_sequence = 0;
    net_client.expected_sequence = 0;
    net_client.server_tick_estimate = 0;
    net_client.server_tick = 0;
    net_client.far_tick = 0;
    net_client.far_tick_estimate = 0;
    net_client.no_answer_said = 0;
    net_client.last_sent_gate_count = 0;
    net_client.race_length_ticks = 0;
    net_client.race_laps = 0;
    net_client.race_start_tick = 0;
    memset(net_client.server_track_digest, 0, sizeof net_client.server_track_digest);
    net_client.track_dir = nullptr;
    net_client.last_send_time = 0;
    net_client.last_heard_time = 0;
    net_client.goodbye_time = 0;
    net_client.last_acked_rider = NET_SLOTS;
    net_client.rider_info_changed = 0;
    net_client.no_arcade = 0;
    net_client.send_ready = 0;
    bike_settings.no_arcade = 0;
    off_course_scale = OFF_COURSE_SCALE_DEFAULT;
    off_course_bias = OFF_COURSE_BIAS_DEFAULT;
    net_reliable_reset();
    net_transfer_end();
    fake_clear();
    forget_state_ticks();
}

}  // namespace

void net_install_hooks(void)
{
    race_net.rider = net_rider_strings;
    publish();
}

uint32_t net_read_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void net_write_u32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v & 0xff);
    p[1] = (uint8_t)(v >> 8 & 0xff);
    p[2] = (uint8_t)(v >> 16 & 0xff);
    p[3] = (uint8_t)(v >> 24 & 0xff);
}

double net_now(void)
{
    return clock_source ? clock_source() : clock_seconds;
}

void net_set_clock(NetClock clock)
{
    clock_source = clock;
}

void net_set_rider_setup_open(NetRiderSetupOpen hook)
{
    rider_setup_open = hook;
}

void net_set_race_start(NetRaceStart start)
{
    race_starter = start;
}

int net_send(const uint8_t *bytes, int count)
{
    if (!socket_open())
        return 0;
    if (sock_send_to(net_client.socket, bytes, count, &net_client.server_address) < 0) {
        if (sock_last_error)
            msg_print("sendto error (%.100s)\n", sock_last_error);
        return 0;
    }
    return 1;
}

void net_handle_datagram(const uint8_t *data, int length, const NetAddress *from)
{
    if (!socket_open() || !from || !same_address(from, &net_client.server_address))
        return;
    net_client.last_heard_time = wall_now();
    if (length > NET_RECEIVE_BYTES)
        length = NET_RECEIVE_BYTES;
    handle_packet(data, length);
}

void net_receive(void)
{
    for (int i = 0; i < NET_RECEIVE_PER_TICK && socket_open(); i++) {
        NetAddress from;
        int n = sock_recv_from(net_client.socket, receive_buffer, (int)sizeof receive_buffer, &from);
        if (n < 0)
            break;
        if (!same_address(&from, &net_client.server_address))
            continue;
        net_client.last_heard_time = wall_now();
        if (n > NET_RECEIVE_BYTES)
            n = NET_RECEIVE_BYTES;
        if (faking())
            fake_enqueue(receive_buffer, n, &from);
        else
            handle_packet(receive_buffer, n);
    }
    if (faking() && socket_open())
        fake_release();
}

void net_parse_rider_info(int slot, const char *text)
{
    if (slot < 0 || slot >= NET_SLOTS || !text)
        return;
    // The texts the description gives; the others stay as they were.
    std::string_view given[SLOT_TEXTS];
    bool has[SLOT_TEXTS] = {};
    const char *nl = strchr(text, '\n');
    const char *first_end = nl ? nl : text + strlen(text);
    if (nl) {
        const char *number = nl + 1;
        const char *number_end = strchr(number, '\n');
        size_t len = number_end ? (size_t)(number_end - number) : strlen(number);
        if (len > NET_NUMBER_CHARS - 1)
            len = NET_NUMBER_CHARS - 1;
        memcpy(net_slots.number[slot], number, len);
        net_slots.number[slot][len] = '\0';
        if (number_end) {
            const char *name = number_end + 1;
            const char *name_end = strchr(name, '\n');
            size_t name_len = name_end ? (size_t)(name_end - name) : strlen(name);
            given[TEXT_NAME] = std::string_view(name, name_len);
            has[TEXT_NAME] = true;
        }
    }
    // bike|gear|bike graphics|wheel graphics|helmet
    const char *p = text;
    for (int f = TEXT_BIKE; f <= TEXT_HELMET && p <= first_end; f++) {
        const char *bar = (const char *)memchr(p, '|', (size_t)(first_end - p));
        const char *end = bar ? bar : first_end;
        given[f] = std::string_view(p, (size_t)(end - p));
        has[f] = true;
        if (!bar)
            break;
        p = bar + 1;
    }

    // The slot's new block: each text given, or kept from the old block.
    constexpr size_t NONE = std::string::npos;
    std::string block;
    size_t at[SLOT_TEXTS];
    for (int f = 0; f < SLOT_TEXTS; f++) {
        const char *old = slot_text(slot, f);
        at[f] = has[f] || old ? block.size() : NONE;
        if (has[f])
            block.append(given[f]);
        else if (old)
            block.append(old);
        if (at[f] != NONE)
            block.push_back('\0');
    }
    slot_text_blocks[slot].swap(block);
    for (int f = 0; f < SLOT_TEXTS; f++) {
        const char *value = at[f] == NONE ? nullptr : slot_text_blocks[slot].data() + at[f];
        bool texture = f != TEXT_BIKE && f != TEXT_NAME;
        slot_text(slot, f) = texture ? safe_texture(value) : value;
    }
}

int net_format_rider_info(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    const RaceRiderStrings &r = race_setup.rider;
    const char *bike = or_empty(r.bike), *number = or_empty(r.number);
    const char *name = or_empty(race_setup.rider_name);
    const char *gear = or_empty(r.gear), *bg = or_empty(r.bike_graphics);
    const char *wg = or_empty(r.wheel_graphics), *helmet = or_empty(r.helmet);
    size_t total = strlen(bike) + strlen(gear) + strlen(bg) + strlen(wg) + strlen(helmet) +
                   strlen(number) + strlen(name) + 6;
    int n;
    if (total < (size_t)size)
        n = snprintf(buffer, (size_t)size, "%s|%s|%s|%s|%s\n%s\n%s", bike, gear, bg, wg, helmet,
                     number, name);
    else
        n = snprintf(buffer, (size_t)size, "%s\n%s\n%s", bike, number, name);
    if (n < 0)
        n = 0;
    if (n > size - 1)
        n = size - 1;
    return n;
}

void net_disconnect(int send_goodbye_packet)
{
    if (socket_open()) {
        // Nothing waits for the goodbye's answer: the line after it says
        // the client is disconnected.
        if (send_goodbye_packet && send_goodbye()) {
            msg_print("Disconnecting\n");
            msg_print("Disconnected\n");
        }
        sock_close(net_client.socket);
        ending_line = pending_ending ? pending_ending : "Disconnected";
    }
    pending_ending = nullptr;
    reset_client();
    publish();
}

const char *net_no_answer_text(void)
{
    return socket_open() && net_client.no_answer_said ? no_answer_line : nullptr;
}

const char *net_ending_text(void)
{
    return socket_open() ? nullptr : ending_line;
}

void net_begin_goodbye(void)
{
    if (socket_open())
        set_state(NET_DISCONNECTING);
}

void net_connect(const char *address)
{
    if (!address)
        return;
    size_t prefix = strlen(URL_PREFIX);
    if (strncmp(address, URL_PREFIX, prefix) == 0)
        address += prefix;
    snprintf(net_client.host_buffer, sizeof net_client.host_buffer, "%s", address);
    net_client.connect_host = net_client.host_buffer;
}

const char *net_password_lookup(const char *from_command_line)
{
    if (from_command_line)
        return from_command_line;
    const char *env = getenv(NET_PASSWORD_VARIABLE);
    return env && env[0] ? env : nullptr;
}

void net_set_fake_lag(float milliseconds)
{
    float s = milliseconds * 0.001f;
    net_client.fake_lag_seconds = !(s > 0.0f) ? 0.0f : s > 1.0f ? 1.0f : s;
}

void net_set_fake_loss(int percent)
{
    net_client.fake_loss_percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

double net_warp_step(double step)
{
    if (!socket_open())
        return step;
    float x = (float)(net_client.server_tick_estimate - phys_race.tick - 1) * TICK_SECONDS;
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
    if (x < 0.0f)
        return step * (double)(0.5f + 0.5f * clamp01(x + 1.0f));
    if (phys_race.tick < phys_race.start_tick)
        return step * (double)(1.0f + 3.0f * clamp01(x));
    return step * (double)(1.0f + 0.125f * clamp01(8.0f * x));
}

int net_race_may_tick(void)
{
    return !socket_open() || net_client.server_tick_estimate > 0;
}

const char *net_warmup_message(void)
{
    return socket_open() && net_client.race_entry == NET_SLOTS ? WARMUP_TEXT : nullptr;
}

void net_client_tick(void)
{
    if (!net_client.connect_host)
        return;
    double now = net_now();

    if (!socket_open()) {
        if (!fixed_files_ok) {
            msg_print("Fixed file mismatch\n");
            net_client.connect_host = nullptr;
            return;
        }
        if (!sock_resolve(&net_client.server_address, net_client.connect_host, NET_DEFAULT_PORT)) {
            const char *bad_port = sock_bad_port(net_client.connect_host);
            if (bad_port)
                msg_print("'%.40s' is no port (1 to 65535)\n", bad_port);
            else
                msg_print("Can't resolve address\n");
            net_client.connect_host = nullptr;
            return;
        }
        int s = sock_open_udp();
        if (s < 0) {
            msg_print("Can't create socket\n");
            net_client.connect_host = nullptr;
            return;
        }
        net_client.socket = s;
        ending_line = nullptr;
        net_client.state = NET_CONTACTING;
        net_client.last_send_time = now;
        net_client.last_heard_time = wall_now();
        int sec = 0, usec = 0;
        if (clock_source) {
            double frac = now - std::floor(now);
            usec = (int)(frac * 1e6);
        } else {
            qwil_time(&sec, &usec);
        }
        net_client.nonce = (uint32_t)((double)usec / 1e6 * 4294967296.0);
        publish();
        msg_print("Contacting server\n");
        send_hello();
    }

    if (net_client.server_tick_estimate > 0 && net_client.server_tick_estimate < INT32_MAX)
        net_client.server_tick_estimate += 1;

    BikeObject *own = own_bike();
    if (net_client.race_entry < NET_SLOTS && own && net_client.server_slot < NET_SLOTS) {
        int slot = net_client.server_slot;
        if (rider_history.ticks[slot][rider_history.newest[slot]] != phys_race.tick) {
            uint8_t record[BIKE_STATE_BYTES];
            phys_state_pack(own, record);
            net_history_store(slot, record, phys_race.tick);
        }
    }

    net_receive();
    judge_silence();
    if (!socket_open() || timed_out())
        return;

    net_pump_file_parts();
    net_send_reliable_head();
    if (!socket_open())
        return;

    if (net_client.state != NET_RACING) {
        if (net_client.last_send_time != 0 && now < net_client.last_send_time + STATE_RESEND_SECONDS)
            return;
        net_client.last_send_time = now;
        switch (net_client.state) {
        case NET_CONTACTING:
            msg_print("Contacting server\n");
            send_hello();
            break;
        case NET_SENDING_INFO:
            msg_print("Sending client info\n");
            net_client.rider_info_changed = 0;
            send_client_info();
            break;
        case NET_ACK_TRACK:
            msg_print("Sending track acknowledgment\n");
            send_race_packet(CP_TRACK_ACK);
            break;
        case NET_ACK_RIDERS:
            msg_print("Sending bike acknowledgment %d\n", net_client.last_acked_rider);
            send_rider_ack();
            break;
        case NET_READY:
            send_race_packet(CP_READY);
            break;
        case NET_RESTARTING:
            msg_print("Sending restart\n");
            send_race_packet(CP_RESTART_ACK);
            break;
        case NET_DISCONNECTING:
            msg_print("Disconnecting\n");
            send_goodbye();
            break;
        default: break;
        }
        return;
    }

    own = own_bike();
    bool racing = net_client.race_entry < NET_SLOTS && own;
    if (racing) {
        int count = race_bike_gate_count(own);
        if (count != net_client.last_sent_gate_count) {
            net_client.last_sent_gate_count = count;
            if (count > 0)
                queue_gate_progress(own, count);
        }
    }
    if (net_client.server_slot != NET_SLOTS && racing && (phys_race.tick & 3) == 0)
        send_state(own);
    if (net_client.rider_info_changed && !(rider_setup_open && rider_setup_open())) {
        net_client.rider_info_changed = 0;
        queue_rider_info();
    }
}
