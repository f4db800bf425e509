// The network client's receive path. The client is connected to a server
// socket on 127.0.0.1 and put in one of its connection states by the first
// input byte; the rest of the input is a run of steps, each
// [kind][u16 length][payload]: a datagram from the server's address or
// from another port, ticks of the client with its clock moved on, a jump of
// the clock, a read of the rider history, a message the client queues, a
// Multiplayer-screen button, the main loop's reads of the client. The own
// rider and three remote riders have bikes on a flat field with three
// timing gates, so state packets reach the unpack and the rider history and
// gate progress reaches the passages. The server's start packet makes the
// bikes its slot table names instead of starting a whole race.
//
// First byte: bits 0-2 the state (contacting, client info, track
// acknowledgment, rider acknowledgment, ready, racing, restarting,
// disconnecting); bit 3 spectating; bit 4 simulated lag of 0.05 s; bit 5
// incoming sequence numbers near their wrap-around; bit 6 a password; bit 7
// a file waiting to go out. Everything is reset before each input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bike/bike.h"
#include "bike/bike_catalogue.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "core/stream.h"
#include "fuzz_support.h"
#include "race/net_client.h"
#include "race/net_menu.h"
#include "race/net_reliable.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/rider_history.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

constexpr int OWN_SLOT = 2;
constexpr int REMOTE_SLOTS[] = {3, 5, 159};
constexpr uint32_t RACE = 7;
constexpr int MAX_STEPS = 512;
const uint8_t TRACK_DIGEST[20] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                  0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const int STATES[8] = {NET_CONTACTING, NET_SENDING_INFO, NET_ACK_TRACK, NET_ACK_RIDERS,
                       NET_READY,      NET_RACING,       NET_RESTARTING, NET_DISCONNECTING};

double now_seconds = 1000.0;
double fuzz_clock(void)
{
    return now_seconds;
}

int bound_socket(sockaddr_in *addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        abort();
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *addr;
    if (bind(fd, (sockaddr *)addr, sizeof *addr) != 0 ||
        getsockname(fd, (sockaddr *)addr, &len) != 0)
        abort();
    return fd;
}

int server_fd = -1, other_fd = -1;
sockaddr_in server_addr, other_addr, client_addr;
std::string server_text;

// What the client sent is read and dropped; the first datagram tells
// where the client listens.
void drain_server(void)
{
    uint8_t buf[2048];
    for (;;) {
        sockaddr_in from;
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(server_fd, buf, sizeof buf, MSG_DONTWAIT, (sockaddr *)&from, &len);
        if (n < 0)
            return;
        client_addr = from;
    }
}
void drain_other(void)
{
    uint8_t buf[64];
    while (recv(other_fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

void free_bikes(void)
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike_free(race_bikes[s]);
        race_bikes[s] = nullptr;
        slot_kinds[s] = SLOT_EXTERNAL;
    }
}

void add_bike(int slot, int kind, const char *model)
{
    BikeObject *bike = bike_create(model, slot, "1", nullptr, nullptr, nullptr, nullptr);
    if (!bike)
        abort();
    race_bikes[slot] = bike;
    slot_kinds[slot] = kind;
    race_drop_bike(bike, 20.0f + 30.0f * (float)(slot % 8), 40.0f + (float)(slot / 8), 0.0f);
    dJointGroupEmpty(phys_contact_group);
    if (kind == SLOT_EXTERNAL)
        phys_bike_disable(bike);
}

// In place of the race start: the bikes of the slot table (own slot local,
// described riders remote) from the descriptions received.
void start_from_slots(const int *lineup, int, int, int, int laps, int)
{
    free_bikes();
    phys_race.tick = 0;
    race_state.final_lap = laps;
    for (int s = 0; s < RACE_SLOTS; s++) {
        if (lineup[s] != NET_SLOT_OWN && lineup[s] != NET_SLOT_RIDER)
            continue;
        RaceRiderStrings rs;
        race_net.rider(s, &rs);
        add_bike(s, lineup[s] == NET_SLOT_OWN ? SLOT_LOCAL : SLOT_EXTERNAL,
                 bike_info_map_legacy_name(rs.bike ? rs.bike : "kx450f(2013)"));
    }
}

// Three gates in a row, laps of all three.
void timed_track(void)
{
    static Checkpoint gates[3];
    static int sequence[6] = {0, 1, 2, 0, 1, 2};
    for (int g = 0; g < 3; g++)
        gates[g] = Checkpoint{60.0f * (float)(g + 1), -10.0f, 128.0f, 1, 0, 0, 20.0f, 0};
    TrackTiming &t = track_world.track_timing;
    t.checkpoints = gates;
    t.checkpoint_count = 3;
    t.lap_sequence = sequence;
    t.first_lap_length = 3;
    t.normal_lap_length = 3;
    phys_race.timing = &t;
    phys_race.terrain = track_world.active_terrain;
}

void init_once(void)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_init();
    fuzz_flat_field();
    timed_track();
    static char rabbithill[] = "rabbithill", burrow[] = "burrow";
    static char *dirs[] = {rabbithill, burrow};
    track_run.track_dirs = dirs;
    track_run.track_names = dirs;
    track_run.track_count = 2;
    track_world.track_folder = rabbithill;
    memcpy(track_world.track_digest, TRACK_DIGEST, 20);
    server_fd = bound_socket(&server_addr);
    other_fd = bound_socket(&other_addr);
    server_text = "127.0.0.1:" + std::to_string(ntohs(server_addr.sin_port));
    fixed_files_ok = 1;
    net_set_clock(fuzz_clock);
    net_set_race_start(start_from_slots);
}

// The client connected and put in the state the setup byte names.
void reset_client(uint8_t setup)
{
    net_disconnect(0);
    net_set_fake_lag(setup & 0x10 ? 50.0f : 0.0f);
    drain_server();
    drain_other();
    now_seconds = 1000.0;
    phys_race.tick = 0;
    phys_race.start_tick = 1800;
    race_state.final_lap = 3;
    memset(&net_slots, 0, sizeof net_slots);
    for (int &t : race_net.last_state_tick)
        t = 0;
    net_history_clear();
    free_bikes();
    add_bike(OWN_SLOT, SLOT_LOCAL, "kx450f(2013)");
    for (int s : REMOTE_SLOTS)
        add_bike(s, SLOT_EXTERNAL, "kx450f(2013)");

    net_client.connect_password = setup & 0x40 ? "secret" : nullptr;
    net_connect(server_text.c_str());
    net_client_tick();
    drain_server();
    int state = STATES[setup & 7];
    net_client.state = state;
    if (state != NET_CONTACTING) {
        net_client.server_slot = OWN_SLOT;
        net_client.connection_number = 0x12345678;
    }
    if (state >= NET_ACK_TRACK && state != NET_DISCONNECTING) {
        net_client.race_id = state == NET_RESTARTING ? RACE + 1 : RACE;
        net_client.track_dir = track_run.track_dirs[0];
        net_client.race_laps = 3;
        net_client.race_start_tick = 1800;
        memcpy(net_client.server_track_digest, TRACK_DIGEST, 20);
    }
    if (state == NET_READY || state == NET_RACING) {
        net_slots.state[OWN_SLOT] = NET_SLOT_OWN;
        for (int s : REMOTE_SLOTS)
            net_slots.state[s] = NET_SLOT_RIDER;
        net_client.race_entry = setup & 0x08 ? NET_SLOTS : 1;
    }
    if (state == NET_RACING) {
        net_client.server_tick = 1000;
        net_client.server_tick_estimate = 1000;
        phys_race.tick = 1001;
    }
    if (setup & 0x20)
        net_client.expected_sequence = 0xfffffff0u;
    if (setup & 0x80) {
        std::string name = fuzz_put("outgoing/f.zip", std::string(600, 'z'));
        net_transfer_begin(fs_open(name.c_str(), "rb"), "f.zip");
    }
}

void to_client(int fd, const uint8_t *data, size_t size)
{
    sendto(fd, data, size, 0, (const sockaddr *)&client_addr, sizeof client_addr);
    net_receive();
}

void client_ticks(int count)
{
    for (int i = 0; i < count; i++) {
        now_seconds += 1.0 / 128;
        net_client_tick();
        if (net_race_may_tick())
            phys_race.tick++;
        drain_server();
    }
}

void step(int kind, const uint8_t *p, size_t n)
{
    switch (kind) {
    case 0: to_client(server_fd, p, n); break;
    case 1: to_client(other_fd, p, n); break;
    case 2: client_ticks(1 + (n ? p[0] % 16 : 0)); break;
    case 3:
        // Up to a minute at once.
        now_seconds += n ? p[0] * 0.25 : 1.0;
        client_ticks(1);
        break;
    case 4: {
        uint8_t out[BIKE_STATE_BYTES];
        int slot = n > 0 ? p[0] : 0;
        int32_t t = n >= 5 ? (int32_t)net_read_u32(p + 1) : phys_race.tick - 127;
        net_state_at(slot, out, t);
        break;
    }
    case 5: net_queue_reliable(n ? p[0] : 19, n ? p + 1 : p, n ? (int)n - 1 : 0); break;
    case 6: {
        static NetSlotRow rows[NET_SLOTS];
        int which = n ? p[0] % 3 : 0;
        if (which == 0)
            net_menu_connect_button(server_text.c_str());
        else if (which == 1)
            net_menu_request_restart();
        else
            net_menu_slot_rows(rows);
        drain_server();
        break;
    }
    default:
        net_warp_step(1.0 / 128);
        net_warmup_message();
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init_once();
    if (size < 1)
        return 0;
    reset_client(data[0]);
    size_t at = 1;
    for (int steps = 0; steps < MAX_STEPS && at + 3 <= size; steps++) {
        int kind = data[at] & 7;
        size_t n = (size_t)data[at + 1] | (size_t)data[at + 2] << 8;
        at += 3;
        if (n > size - at)
            n = size - at;
        step(kind, data + at, n);
        at += n;
    }
    net_disconnect(0);
    fuzz_clear();
    return 0;
}
