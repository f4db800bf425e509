// The network client against a test peer on 127.0.0.1, without a race:
// the handshake and its password proof, hostile and short packets, the
// reliable messages both ways, the file transfer, the fake-lag queue, the
// Multiplayer screen's logic and the clock warp. The client's clock is
// the test's own; every network wait is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/phys_world.h"
#include "core/msg.h"
#include "core/rmd160.h"
#include "core/stream.h"
#include "race/net_client.h"
#include "race/net_menu.h"
#include "race/net_reliable.h"
#include "race/race_hooks.h"
#include "race/rider_history.h"
#include "race/standings.h"
#include "support/net_peer.h"
#include "support/test_support.h"
#include "world/track.h"
#include "world/track_state.h"

#if KW_TEST_ASAN
// The sanitizer's count of the bytes allocated (its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

double test_now = 1000.0;
double test_clock()
{
    return test_now;
}

struct Handled {
    int subtype;
    std::string payload;
};
std::vector<Handled> handled;
void observe(int subtype, const uint8_t *payload, int length)
{
    handled.push_back({subtype, std::string((const char *)payload, (size_t)(length > 0 ? length : 0))});
}

bool printed(const char *text)
{
    for (int i = 0; i < MSG_RING_LINES; i++)
        if (strstr(message_ring.msg_ring[i], text))
            return true;
    return false;
}

// The newest line of the message ring: what the player sees last.
std::string last_line()
{
    const MessageRing &m = message_ring;
    return m.msg_ring[(m.msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

int lines_with(const char *text)
{
    int n = 0;
    for (int i = 0; i < MSG_RING_LINES; i++)
        n += strstr(message_ring.msg_ring[i], text) != nullptr;
    return n;
}

// The Multiplayer screen's status lines, joined with " / ".
std::string status()
{
    const char *lines[2] = {};
    int n = net_menu_status_lines(lines);
    std::string s;
    for (int i = 0; i < n; i++)
        s += (i ? " / " : "") + std::string(lines[i]);
    return s;
}

char track_a[] = "rabbithill";
char *dirs[] = {track_a};

class NetClient : public testing::Test {
public:
    NetPeer peer;

    void SetUp() override
    {
        ASSERT_GE(peer.fd, 0);
        race_install_hooks();   // the client's rider texts in race_net
        net_disconnect(0);
        // What a disconnect keeps for the race that goes on: the slot table
        // and the history of the last race.
        memset(&net_slots, 0, sizeof net_slots);
        for (int &t : race_net.last_state_tick)
            t = 0;
        net_history_clear();
        net_set_clock(test_clock);
        net_set_message_observer(observe);
        handled.clear();
        msg_clear();
        test_now = 1000.0;
        fixed_files_ok = 1;
        net_client.connect_password = nullptr;
        track_run.track_dirs = dirs;
        track_run.track_names = dirs;
        track_run.track_count = 1;
        phys_race.tick = 0;
    }
    void TearDown() override
    {
        net_disconnect(0);
        net_set_clock(nullptr);
        net_set_message_observer(nullptr);
        net_set_fake_lag(0);
        net_set_fake_loss(0);
        track_run.track_dirs = nullptr;
        track_run.track_names = nullptr;
        track_run.track_count = 0;
    }

    // Connects and takes the hello; the peer then knows the client.
    std::string connect()
    {
        net_connect(peer.address().c_str());
        net_client_tick();
        return peer.receive_type(0);
    }
    // Contact and the server's accept: the client is sending its info.
    void accepted(uint32_t slot = 3, uint32_t connection = 0x12345678)
    {
        ASSERT_EQ(connect().size(), 13u);
        peer.send(net_pkt_accept(slot, connection, 6));
        ASSERT_TRUE(net_pump_client());
        ASSERT_EQ(net_client.state, NET_SENDING_INFO);
    }
    // The client as if in race 7, racing, with the server's clock known.
    void racing()
    {
        accepted();
        net_client.state = NET_RACING;
        net_client.race_id = 7;
        net_client.race_entry = 0;
        net_client.server_tick = 100;
        net_client.server_tick_estimate = 100;
    }
    void deliver(const std::string &bytes)
    {
        peer.send(bytes);
        net_pump_client();
    }
};

TEST(NetProof, SecretWithConnectionNumber)
{
    // RIPEMD-160("secret" + 78 56 34 12): bytes 3, 2, 1, 0 of the digest.
    Rmd160State st;
    rmd160_init(&st);
    rmd160_update(&st, "secret", 6);
    const unsigned char c[4] = {0x78, 0x56, 0x34, 0x12};
    rmd160_update(&st, c, 4);
    rmd160_final(&st);
    const unsigned char want[4] = {0x5c, 0x87, 0x6f, 0xdc};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(st.digest[3 - k], want[k]);
}

TEST_F(NetClient, HandshakeCarriesTheProofAndTheDescription)
{
    net_client.connect_password = "secret";
    race_setup.rider = RaceRiderStrings{"42", "yz250", "@gear-a.png", "@helm-b.png",
                                        "@bike-c-d.png", "@wheels-e.png"};
    race_setup.rider_name = "Ann";
    std::string hello = connect();
    EXPECT_EQ(hello, net_byte(0) + net_u32(1) + net_u32(0) + net_u32(16));
    EXPECT_TRUE(printed("Contacting server"));

    // Nothing again within the second; the accept moves on at once.
    test_now += 0.5;
    net_client_tick();
    EXPECT_EQ(peer.receive(50), "");
    peer.send(net_pkt_accept(3, 0x12345678, 6));
    test_now += 0.01;
    net_client_tick();
    std::string info = peer.receive_type(3);
    std::string text = "yz250|@gear-a.png|@bike-c-d.png|@wheels-e.png|@helm-b.png\n42\nAnn";
    std::string want = net_byte(3) + net_u32(3) + net_u32(0x12345678) +
                       std::string("\x5c\x87\x6f\xdc", 4) + net_u32(0) + net_u32(net_client.nonce) +
                       std::string(20, '\0') + text;
    EXPECT_EQ(info, want);
    EXPECT_TRUE(printed("Sending client info"));
    race_setup.rider = RaceRiderStrings{};
    race_setup.rider_name = nullptr;
}

TEST_F(NetClient, NoPasswordSendsZeroProof)
{
    accepted(1, 99);
    net_client_tick();
    std::string info = peer.receive_type(3);
    ASSERT_GE(info.size(), 41u);
    EXPECT_EQ(info.substr(9, 4), std::string(4, '\0'));
}

TEST_F(NetClient, PasswordComesFromTheEnvironment)
{
    unsetenv(NET_PASSWORD_VARIABLE);
    EXPECT_EQ(net_password_lookup(nullptr), nullptr);
    setenv(NET_PASSWORD_VARIABLE, "hidden", 1);
    EXPECT_STREQ(net_password_lookup(nullptr), "hidden");
    EXPECT_STREQ(net_password_lookup("given"), "given");
    unsetenv(NET_PASSWORD_VARIABLE);
}

TEST_F(NetClient, PasswordIsNeverLogged)
{
    net_client.connect_password = "hunter2-secret";
    accepted();
    net_client_tick();
    peer.receive_type(3);
    for (int i = 0; i < MSG_RING_LINES; i++)
        EXPECT_EQ(strstr(message_ring.msg_ring[i], "hunter2"), nullptr);
}

TEST_F(NetClient, ConnectFailuresUnsetTheServer)
{
    fixed_files_ok = 0;
    net_connect("127.0.0.1:1");
    net_client_tick();
    EXPECT_TRUE(printed("Fixed file mismatch"));
    EXPECT_EQ(net_client.connect_host, nullptr);
    EXPECT_EQ(net_client.socket, -1);

    fixed_files_ok = 1;
    net_connect("kestrow::19800");
    EXPECT_STREQ(net_client.connect_host, ":19800");
    net_client_tick();
    EXPECT_TRUE(printed("Can't resolve address"));
    EXPECT_EQ(net_client.connect_host, nullptr);

    // A port that is none is refused by name, as a host that is none is,
    // and nothing is contacted.
    const char *no_ports[][2] = {
        {"127.0.0.1:99999", "'99999' is no port (1 to 65535)\n"},
        {"kestrow:127.0.0.1:0", "'0' is no port (1 to 65535)\n"},
        {"localhost:19800x", "'19800x' is no port (1 to 65535)\n"},
    };
    for (const auto &c : no_ports) {
        msg_clear();
        net_connect(c[0]);
        net_client_tick();
        EXPECT_EQ(last_line(), c[1]) << c[0];
        EXPECT_EQ(net_client.connect_host, nullptr) << c[0];
        EXPECT_EQ(net_client.socket, -1) << c[0];
        EXPECT_FALSE(printed("Contacting server")) << c[0];
    }
}

// Every hostile or malformed packet of the table is ignored: the client's
// state stays as it was and nothing crashes under the sanitizers.
TEST_F(NetClient, HostilePacketsAreIgnored)
{
    struct Case {
        const char *what;
        int state;                 // the client's state before
        std::string packet;
    };
    unsigned char digest[20] = {};
    std::string far = net_pkt_reliable(NET_HOLD_WINDOW, NET_MSG_CHAT, "far");
    const Case cases[] = {
        {"slot 200 in the accept", NET_CONTACTING, net_pkt_accept(200, 1, 6)},
        {"slot 5000 in a description", NET_ACK_TRACK, net_pkt_rider(7, 5000, "a\n1\nb")},
        {"3-byte clock", NET_READY, net_byte(10) + net_u16(7)},
        {"stale restart", NET_RACING, net_pkt_restart(7)},
        {"older restart", NET_RACING, net_pkt_restart(3)},
        {"description for another race", NET_ACK_TRACK, net_pkt_rider(8, 4, "a\n1\nb")},
        {"start for another race", NET_ACK_RIDERS, net_pkt_start(9, 0, "")},
        {"announcement with 2^31 - 1 laps", NET_SENDING_INFO,
         net_pkt_race(7, 0, 0x7fffffff, 5, digest, "rabbithill")},
        {"announcement with a negative length", NET_SENDING_INFO,
         net_pkt_race(7, -5, 3, 5, digest, "rabbithill")},
        {"announcement cut short", NET_SENDING_INFO, net_pkt_race(7, 0, 3, 5, digest, "").substr(0, 30)},
        {"unknown type", NET_RACING, net_byte(99) + net_u32(1)},
        {"empty datagram", NET_RACING, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net_disconnect(0);
        racing();
        net_client.state = c.state;
        net_client.race_id = 7;
        net_client.last_acked_rider = NET_SLOTS;
        int tick_before = phys_race.tick;
        net_handle_datagram((const uint8_t *)c.packet.data(), (int)c.packet.size(),
                            &net_client.server_address);
        EXPECT_EQ(net_client.state, c.state);
        EXPECT_EQ(net_client.race_id, 7u);
        EXPECT_EQ(net_client.server_slot, 3);
        EXPECT_EQ(net_client.last_acked_rider, NET_SLOTS);
        EXPECT_EQ(phys_race.tick, tick_before);
        EXPECT_EQ(net_client.socket >= 0, true);
    }

    // The accept's slot 200 means the server is full.
    net_disconnect(0);
    msg_clear();
    ASSERT_EQ(connect().size(), 13u);
    deliver(net_pkt_accept(200, 1, 6));
    EXPECT_TRUE(printed("Server is full"));
    EXPECT_EQ(net_client.server_slot, NET_SLOTS);
    EXPECT_EQ(net_client.state, NET_CONTACTING);

    // A sequence number a whole window ahead is neither held nor
    // acknowledged.
    net_disconnect(0);
    racing();
    peer.drain();
    deliver(far);
    EXPECT_EQ(net_client.held, nullptr);
    EXPECT_EQ(peer.receive(50), "");
}

// Every type cut short of its layout: nothing happens.
TEST_F(NetClient, ShortPacketsOfEveryType)
{
    const int layout[] = {0, 1, 13, 0, 37, 0, 9, 0, 9, 0, 13, 17, 0, 5, 5, 1, 1, 6, 5};
    racing();
    for (int type = 2; type <= 18; type++) {
        for (int len = 1; len < layout[type]; len++) {
            for (int state : {NET_SENDING_INFO, NET_ACK_TRACK, NET_READY, NET_RACING}) {
                net_client.state = state;
                net_client.race_id = 7;
                net_client.server_slot = 3;
                std::string p = net_byte(type) + std::string((size_t)len - 1, '\0');
                net_handle_datagram((const uint8_t *)p.data(), (int)p.size(),
                                    &net_client.server_address);
                ASSERT_EQ(net_client.state, state) << "type " << type << " length " << len;
                ASSERT_EQ(net_client.race_id, 7u);
            }
        }
    }
}

TEST_F(NetClient, OnlyTheServersAddressIsHeard)
{
    ASSERT_EQ(connect().size(), 13u);
    // The same host on another port.
    NetPeer other;
    ASSERT_GE(other.fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof to;
    ASSERT_EQ(getsockname(net_client.socket, (sockaddr *)&to, &len), 0);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    other.client = to;
    other.have_client = true;
    other.send(net_pkt_accept(2, 5, 6));
    net_pump_client();
    EXPECT_EQ(net_client.state, NET_CONTACTING);
    EXPECT_EQ(net_client.server_slot, NET_SLOTS);

    // A direct call with another port in the address.
    NetAddress from = net_client.server_address;
    from.addr.sin_port = htons((uint16_t)(peer.port() + 1));
    std::string p = net_pkt_accept(2, 5, 6);
    net_handle_datagram((const uint8_t *)p.data(), (int)p.size(), &from);
    EXPECT_EQ(net_client.state, NET_CONTACTING);

    deliver(p);
    EXPECT_EQ(net_client.state, NET_SENDING_INFO);
    EXPECT_EQ(net_client.server_slot, 2);
}

TEST_F(NetClient, ServerRefusalsEndInDisconnecting)
{
    ASSERT_EQ(connect().size(), 13u);
    deliver(net_pkt_accept(2, 5, 5));
    EXPECT_TRUE(printed("Server version does not match client version"));
    EXPECT_EQ(net_client.state, NET_DISCONNECTING);

    // A folder that is not one of the scanned tracks, also one that climbs
    // out of the data folders.
    unsigned char digest[20] = {};
    for (const char *folder : {"nowhere", "../rabbithill", "rabbithill/", ""}) {
        SCOPED_TRACE(folder);
        net_disconnect(0);
        msg_clear();
        accepted();
        deliver(net_pkt_race(7, 0, 3, 1800, digest, folder));
        EXPECT_TRUE(printed("Can't find track"));
        EXPECT_EQ(net_client.state, NET_DISCONNECTING);
        EXPECT_EQ(net_client.track_dir, nullptr);
    }

    // The server's text, then its goodbye.
    net_disconnect(0);
    accepted();
    deliver(net_byte(16) + "Kicked for testing\n");
    EXPECT_TRUE(printed("Kicked for testing"));
    EXPECT_EQ(net_client.state, NET_DISCONNECTING);
    test_now += 1.0;
    net_client_tick();
    EXPECT_EQ(peer.receive_type(15), net_byte(15) + net_u32(3) + net_u32(0x12345678));
    deliver(net_byte(15));
    EXPECT_TRUE(printed("Disconnected"));
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(net_client.connect_host, nullptr);
    EXPECT_EQ(race_net.online, 0);
}

// However the goodbye began, a server that never answers it leaves the
// client disconnected 3 s later, after a disconnect packet a second.
TEST_F(NetClient, GoodbyeEndsWithinThreeSeconds)
{
    struct Case {
        const char *what;
        void (*begin)(NetClient *t);
    };
    const Case cases[] = {
        {"Disconnect pressed in a race",
         [](NetClient *t) {
             t->racing();
             EXPECT_EQ(net_menu_connect_button("ignored"), 0);
         }},
        {"a server of another version",
         [](NetClient *t) {
             ASSERT_EQ(t->connect().size(), 13u);
             t->deliver(net_pkt_accept(3, 0x12345678, 5));
         }},
        {"the server's text",
         [](NetClient *t) {
             t->accepted();
             t->deliver(net_byte(16) + "Kicked\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net_disconnect(0);
        msg_clear();
        c.begin(this);
        ASSERT_EQ(net_client.state, NET_DISCONNECTING);
        peer.drain();
        double start = test_now;
        int goodbyes = 0;
        for (double t = 0; t < 3.0; t += 0.25) {
            test_now = start + t;
            // Disconnect pressed again does not put the end off.
            if (t == 2.5)
                net_menu_connect_button("ignored");
            net_client_tick();
            ASSERT_GE(net_client.socket, 0) << t;
            while (!peer.receive_type(15, 0).empty())
                goodbyes++;
        }
        EXPECT_EQ(goodbyes, 4);   // at 0, 1, 2 and the second press
        EXPECT_FALSE(printed("Disconnected"));
        test_now = start + 3.0;
        net_client_tick();
        EXPECT_TRUE(printed("Disconnected"));
        EXPECT_EQ(net_client.socket, -1);
        EXPECT_EQ(net_client.connect_host, nullptr);
        EXPECT_EQ(race_net.online, 0);
    }
}

// A server that falls silent in any state where it owes the client packets
// ends the connection 15 s after its last datagram, whatever that datagram
// was; datagrams from elsewhere do not count. Contacting goes on
// regardless.
TEST_F(NetClient, SilentServerEndsTheConnection)
{
    NetPeer stranger;
    ASSERT_GE(stranger.fd, 0);
    auto from_stranger = [&](const std::string &p) {
        sockaddr_in to{};
        socklen_t len = sizeof to;
        ASSERT_EQ(getsockname(net_client.socket, (sockaddr *)&to, &len), 0);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stranger.client = to;
        stranger.have_client = true;
        stranger.send(p);
        net_pump_client();
    };
    for (int state : {NET_ACK_TRACK, NET_ACK_RIDERS, NET_READY, NET_RACING, NET_RESTARTING}) {
        SCOPED_TRACE(state);
        net_disconnect(0);
        msg_clear();
        racing();
        net_client.state = state;
        double start = test_now;
        test_now = start + 10.0;
        net_client_tick();
        // One the client ignores still says the server is there.
        deliver(net_pkt_clock(99, 5, 0));
        from_stranger(net_pkt_clock(7, 200, 0));
        test_now = start + 24.9;
        net_client_tick();
        ASSERT_GE(net_client.socket, 0);
        EXPECT_EQ(net_client.state, state);
        peer.drain();
        test_now = start + 25.0;
        net_client_tick();
        EXPECT_TRUE(printed("Server not responding"));
        EXPECT_EQ(net_client.socket, -1);
        EXPECT_EQ(net_client.connect_host, nullptr);
        EXPECT_EQ(peer.receive_type(15), net_byte(15) + net_u32(3) + net_u32(0x12345678));
    }

    net_disconnect(0);
    msg_clear();
    ASSERT_EQ(connect().size(), 13u);
    for (int k = 1; k <= 60; k++) {
        test_now += 1.0;
        net_client_tick();
    }
    EXPECT_GE(net_client.socket, 0);
    EXPECT_EQ(net_client.state, NET_CONTACTING);
    EXPECT_FALSE(printed("Server not responding"));
}

// The server says nothing to a client sending its info until it has a
// race for it: the client waits, resending its info once a second, as long
// as the player likes, and takes the race announced a minute later.
TEST_F(NetClient, WaitsForTheServersNextRace)
{
    accepted();
    peer.drain();
    double start = test_now;
    int infos = 0;
    for (int k = 1; k <= 240; k++) {
        test_now = start + 0.25 * k;
        net_client_tick();
        while (!peer.receive_type(3, 0).empty())
            infos++;
    }
    EXPECT_GE(net_client.socket, 0);
    EXPECT_EQ(net_client.state, NET_SENDING_INFO);
    EXPECT_GE(infos, 59);
    EXPECT_FALSE(printed("Server not responding"));
    EXPECT_EQ(status(), NET_MENU_WAITING_TEXT);

    unsigned char digest[20] = {};
    deliver(net_pkt_race(7, 0, 3, 1800, digest, "rabbithill"));
    EXPECT_EQ(net_client.state, NET_ACK_TRACK);
    EXPECT_EQ(status(), "Joining the race");
    test_now += 0.01;
    net_client_tick();
    EXPECT_EQ(peer.receive_type(5), net_byte(5) + net_u32(3) + net_u32(0x12345678) + net_u32(7));
    // From here on the server owes answers again.
    test_now += NET_SILENCE_SECONDS;
    net_client_tick();
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(last_line(), "Server not responding\n");
}

// Server ticks the race clock can take are taken, from 2^30 on too; the
// first one it cannot says so once and ends in the usual goodbye, whether
// it comes as the clock, as a states packet's tick, or as an announced
// start (a record's tick counts only for a rider the client moves).
TEST_F(NetClient, ServerClockOutOfRange)
{
    unsigned char digest[20] = {};
    unsigned char record[39] = {};
    auto clock = [](uint32_t t) { return net_pkt_clock(7, t, 0); };
    auto states = [](uint32_t t) { return net_pkt_states(7, t, 0, 0); };
    auto record_tick = [&](uint32_t t) {
        return net_pkt_states(7, 2000, 0, 1) + net_state_record(5, 8, t, record);
    };
    auto start = [&](uint32_t t) { return net_pkt_race(7, 0, 3, t, digest, "rabbithill"); };
    struct Case {
        const char *what;
        int state;
        std::string packet;
        bool taken;
        int next_state;           // when taken
    };
    const uint32_t big = (1u << 30) - 1;
    const Case cases[] = {
        {"clock 2^30 - 1", NET_READY, clock(big), true, NET_RACING},
        {"clock 2^30", NET_READY, clock(1u << 30), true, NET_RACING},
        {"clock just below the limit", NET_READY, clock(NET_CLOCK_LIMIT - 1), true, NET_RACING},
        {"clock at the limit", NET_READY, clock(NET_CLOCK_LIMIT), false, 0},
        {"clock 2^31 - 2", NET_READY, clock(0x7ffffffeu), false, 0},
        {"clock 2^31 - 1", NET_READY, clock(0x7fffffffu), false, 0},
        {"clock 2^31", NET_READY, clock(0x80000000u), false, 0},
        {"states 2^30 - 1", NET_READY, states(big), true, NET_RACING},
        {"states 2^30", NET_READY, states(1u << 30), true, NET_RACING},
        {"states 2^31 - 1", NET_READY, states(0x7fffffffu), false, 0},
        {"states 0x90000000", NET_READY, states(0x90000000u), false, 0},
        {"record 2^30", NET_RACING, record_tick(1u << 30), true, NET_RACING},
        // No rider in the record's slot here: the record is skipped unread.
        {"record 2^32 - 1 for a slot with no rider", NET_RACING, record_tick(0xffffffffu), true,
         NET_RACING},
        {"start 2^30 - 1", NET_SENDING_INFO, start(big), true, NET_ACK_TRACK},
        {"start 2^30", NET_SENDING_INFO, start(1u << 30), true, NET_ACK_TRACK},
        {"start 2^31 - 1", NET_SENDING_INFO, start(0x7fffffffu), false, 0},
        {"start 2^32 - 1", NET_SENDING_INFO, start(0xffffffffu), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net_disconnect(0);
        msg_clear();
        racing();
        net_client.state = c.state;
        net_client.server_tick = 0;
        net_client.server_tick_estimate = 0;
        if (c.state == NET_SENDING_INFO)
            net_client.race_id = 0;
        phys_race.tick = 50;
        peer.drain();
        // The same packet twice: the second finds the client leaving.
        deliver(c.packet);
        deliver(c.packet);
        if (c.taken) {
            EXPECT_EQ(net_client.state, c.next_state);
            EXPECT_FALSE(printed("out of range"));
            continue;
        }
        EXPECT_EQ(lines_with("Server clock out of range"), 1);
        EXPECT_EQ(net_client.state, NET_DISCONNECTING);
        EXPECT_EQ(phys_race.tick, 50);
        EXPECT_EQ(net_client.server_tick_estimate, 0);
        net_client_tick();
        EXPECT_EQ(peer.receive_type(15), net_byte(15) + net_u32(3) + net_u32(0x12345678));
        test_now += NET_GOODBYE_SECONDS;
        net_client_tick();
        EXPECT_EQ(net_client.socket, -1);
        EXPECT_EQ(last_line(), "Disconnected\n");
        EXPECT_EQ(lines_with("Server clock out of range"), 1);
    }

    // A race clock seated at 2^30 runs on, and the server's next ticks move
    // its estimate.
    net_disconnect(0);
    racing();
    net_client.state = NET_READY;
    net_client.server_tick = 0;
    net_client.server_tick_estimate = 0;
    deliver(clock(1u << 30));
    EXPECT_EQ(phys_race.tick, 1 << 30);
    for (int k = 0; k < 8; k++)
        net_client_tick();
    EXPECT_EQ(net_client.server_tick_estimate, (1 << 30) + 8);
    deliver(states((1u << 30) + 12));
    EXPECT_EQ(net_client.server_tick_estimate, (1 << 30) + 12);
    phys_race.tick = 0;
}

// The client's estimate of the server's clock runs on between the server's
// ticks and follows the newer ones. One tick far from it (or two that
// disagree) leaves it on the server's real clock, and the race clock then
// runs at the server's pace; a server whose clock did jump is followed
// from its second far tick on, back or forth.
TEST_F(NetClient, OneFarClockDoesNotDragTheEstimate)
{
    constexpr int BASE = 100000, FIRST_FAR = 200;   // BASE + FIRST_FAR: the clock then
    struct Case {
        const char *what;
        std::vector<int64_t> sent;   // in place of the next clocks from FIRST_FAR on
        int64_t jump;                // the server's clock from FIRST_FAR on
        bool states_packet;
    };
    const int64_t at_far = BASE + FIRST_FAR;
    const Case cases[] = {
        {"one clock at 2^30 - 1", {(1 << 30) - 1 - at_far}, 0, false},
        {"one state packet at 2^30 - 1", {(1 << 30) - 1 - at_far}, 0, true},
        {"one clock 5000 ticks ahead", {5000}, 0, false},
        {"one clock 5000 ticks behind", {-5000}, 0, false},
        {"two far clocks that disagree", {5000, 90000}, 0, false},
        {"far clocks between near ones", {5000, 0, 5004, 0}, 0, false},
        {"a clock that jumps ahead", {}, 100000, false},
        {"a clock that jumps back", {}, -50000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net_disconnect(0);
        racing();
        net_client.server_tick = BASE;
        net_client.server_tick_estimate = BASE;
        phys_race.tick = BASE;
        phys_race.start_tick = 0;
        double ratio = 0;
        for (int k = 1; k <= 800; k++) {
            test_now += TICK_SECONDS;
            net_client_tick();
            phys_race.tick += 1;   // the race's own tick
            int64_t truth = BASE + k + (k >= FIRST_FAR ? c.jump : 0);
            if (k % 4 != 0)
                continue;
            size_t i = (size_t)(k - FIRST_FAR) / 4;
            int64_t sent = truth + (k >= FIRST_FAR && i < c.sent.size() ? c.sent[i] : 0);
            std::string p = c.states_packet ? net_pkt_states(7, (uint32_t)sent, 0, 0)
                                            : net_pkt_clock(7, (uint32_t)sent, 0);
            net_handle_datagram((const uint8_t *)p.data(), (int)p.size(), &net_client.server_address);
            ASSERT_EQ(net_client.state, NET_RACING) << k;
            if (k == 796)
                ratio = net_warp_step(0.01) / 0.01;
        }
        int64_t truth = BASE + 800 + c.jump;
        EXPECT_NEAR((double)net_client.server_tick_estimate, (double)truth, 1.0);
        if (c.jump == 0) {
            EXPECT_NEAR(ratio, 1.0, 0.01);
        }
    }
    phys_race.tick = 0;
}

// However a connection ends, the last line shown, and the Multiplayer
// screen's line, is how it ended, never a stale "Disconnecting".
TEST_F(NetClient, EndingsLeaveTheFinalWordOnScreen)
{
    struct Case {
        const char *what;
        void (*end)(NetClient *t);
        const char *final_word;
    };
    const Case cases[] = {
        {"a server silent in a race",
         [](NetClient *) {
             test_now += NET_SILENCE_SECONDS;
             net_client_tick();
         },
         "Server not responding"},
        {"the goodbye answered",
         [](NetClient *t) {
             net_menu_connect_button("ignored");
             test_now += 0.01;
             net_client_tick();
             t->deliver(net_byte(15));
         },
         "Disconnected"},
        {"the goodbye unanswered",
         [](NetClient *) {
             net_menu_connect_button("ignored");
             for (int k = 0; k <= 12; k++) {
                 test_now += 0.25;
                 net_client_tick();
             }
         },
         "Disconnected"},
        {"a clock out of range",
         [](NetClient *t) {
             t->deliver(net_pkt_clock(7, 0x7fffffffu, 0));
             for (int k = 0; k <= 12; k++) {
                 test_now += 0.25;
                 net_client_tick();
             }
         },
         "Disconnected"},
        {"a local race started", [](NetClient *) { net_disconnect(1); }, "Disconnected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net_disconnect(0);
        msg_clear();
        racing();
        c.end(this);
        ASSERT_EQ(net_client.socket, -1);
        EXPECT_EQ(last_line(), std::string(c.final_word) + "\n");
        EXPECT_EQ(status(), c.final_word);
    }
    // A new contact forgets how the last one ended.
    ASSERT_EQ(connect().size(), 13u);
    EXPECT_EQ(status(), "Contacting server");
}

// Nobody answers at the address: the client goes on contacting once a
// second, after 15 s says so once beside it, and the player can still
// disconnect.
TEST_F(NetClient, SilentAddressIsNamed)
{
    std::string want = "No answer from " + peer.address();
    ASSERT_EQ(connect().size(), 13u);
    EXPECT_EQ(status(), "Contacting server");
    double start = test_now;
    int hellos = 0;
    for (int k = 1; k <= 240; k++) {
        test_now = start + 0.25 * k;
        net_client_tick();
        while (!peer.receive_type(0, 0).empty())
            hellos++;
        if (test_now < start + NET_SILENCE_SECONDS) {
            ASSERT_EQ(lines_with("No answer"), 0) << test_now - start;
        }
    }
    EXPECT_GE(hellos, 59);
    EXPECT_EQ(net_client.state, NET_CONTACTING);
    EXPECT_GE(net_client.socket, 0);
    EXPECT_EQ(lines_with(want.c_str()), 1);
    EXPECT_GT(lines_with("Contacting server"), 59);
    EXPECT_EQ(status(), "Contacting server / " + want);

    EXPECT_EQ(net_menu_connect_button("ignored"), 0);
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(last_line(), "Disconnected\n");
    EXPECT_EQ(status(), "Disconnected");

    // A server that answers late is joined as usual.
    ASSERT_EQ(connect().size(), 13u);
    for (int k = 1; k <= 80; k++) {
        test_now += 0.25;
        net_client_tick();
    }
    EXPECT_EQ(status(), "Contacting server / " + want);
    peer.drain();
    deliver(net_pkt_accept(3, 0x12345678, 6));
    EXPECT_EQ(net_client.state, NET_SENDING_INFO);
    EXPECT_EQ(status(), NET_MENU_WAITING_TEXT);
}

// The time-outs run on the wall clock: a game clock that runs ahead while
// following the server cuts nothing short.
TEST_F(NetClient, TimeOutsFollowTheWallClock)
{
    net_set_clock(nullptr);
    racing();
    double game_clock = clock_seconds;
    clock_seconds += 2 * NET_SILENCE_SECONDS;
    net_client_tick();
    EXPECT_GE(net_client.socket, 0);
    net_menu_connect_button("ignored");
    clock_seconds += 2 * NET_GOODBYE_SECONDS;
    net_client_tick();
    EXPECT_GE(net_client.socket, 0);
    EXPECT_EQ(net_client.state, NET_DISCONNECTING);
    clock_seconds = game_clock;
}

TEST_F(NetClient, AnnouncementAndDescriptions)
{
    accepted();
    unsigned char digest[20];
    for (int k = 0; k < 20; k++)
        digest[k] = (unsigned char)(k * 7);
    deliver(net_pkt_race(7, 0, 3, 1800, digest, "rabbithill"));
    EXPECT_EQ(net_client.state, NET_ACK_TRACK);
    EXPECT_EQ(net_client.race_id, 7u);
    EXPECT_EQ(net_client.track_dir, track_run.track_dirs[0]);
    EXPECT_EQ(race_net.track_folder, track_run.track_dirs[0]);
    EXPECT_EQ(race_net.start_tick, 1800);
    EXPECT_EQ(memcmp(net_client.server_track_digest, digest, 20), 0);
    net_client_tick();
    EXPECT_EQ(peer.receive_type(5), net_byte(5) + net_u32(3) + net_u32(0x12345678) + net_u32(7));

    deliver(net_pkt_rider(7, 4, "cr250|@g.png|/etc/passwd|@../../x.png|@h.png\n12345\nBob\nextra"));
    EXPECT_EQ(net_client.state, NET_ACK_RIDERS);
    EXPECT_EQ(net_slots.state[4], NET_SLOT_RIDER);
    EXPECT_STREQ(net_slots.bike[4], "cr250");
    EXPECT_STREQ(net_slots.gear[4], "@g.png");
    EXPECT_EQ(net_slots.bike_graphics[4], nullptr);   // not an "@" name
    EXPECT_EQ(net_slots.wheel_graphics[4], nullptr);  // climbs out
    EXPECT_STREQ(net_slots.helmet[4], "@h.png");
    EXPECT_STREQ(net_slots.number[4], "123");
    EXPECT_STREQ(net_slots.name[4], "Bob");
    net_client_tick();
    EXPECT_EQ(peer.receive_type(7),
              net_byte(7) + net_u32(3) + net_u32(0x12345678) + net_u32(7) + net_u32(4));
    EXPECT_TRUE(printed("Sending bike acknowledgment 4"));

    // Not above the last acknowledged one: ignored, not parsed again.
    deliver(net_pkt_rider(7, 4, "kx125\n9\nEve"));
    deliver(net_pkt_rider(7, 2, "kx125\n9\nEve"));
    EXPECT_STREQ(net_slots.bike[4], "cr250");
    EXPECT_EQ(net_slots.state[2], NET_SLOT_EMPTY);
    EXPECT_EQ(net_client.last_acked_rider, 4);

    // The short form keeps the texture names it does not carry.
    net_parse_rider_info(4, "kx125\n7\nBo");
    EXPECT_STREQ(net_slots.bike[4], "kx125");
    EXPECT_STREQ(net_slots.gear[4], "@g.png");
    EXPECT_STREQ(net_slots.number[4], "7");
    RaceRiderStrings rs;
    race_net.rider(4, &rs);
    EXPECT_STREQ(rs.bike, "kx125");
    EXPECT_STREQ(rs.number, "7");
    EXPECT_STREQ(rs.helmet, "@h.png");
}

// What the heap holds now (under AddressSanitizer, its own count).
size_t heap_bytes()
{
#if KW_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

void no_race(const int *, int, int, int, int, int)
{
}

// A server that names every rider anew in every race: what the client
// keeps of the descriptions is the last race's, however many races go by.
TEST_F(NetClient, DescriptionsOfManyRacesTakeNoMoreRoom)
{
    net_set_race_start(no_race);
    unsigned char digest[20] = {9};
    track_world.track_folder = track_a;
    memcpy(track_world.track_digest, digest, 20);
    auto description = [](uint32_t race, int slot) {
        std::string tag = std::to_string(race) + "-" + std::to_string(slot);
        return "yz250|@gear" + tag + ".png|@bike" + tag + ".png|@wheels" + tag + ".png|@helmet" +
               tag + ".png\n" + std::to_string(slot) + "\n" + tag + std::string(800, 'n');
    };
    auto one_race = [&](uint32_t race) {
        deliver(net_pkt_race(race, 0, 3, 1800, digest, "rabbithill"));
        ASSERT_EQ(net_client.state, NET_ACK_TRACK);
        for (int s = 0; s < NET_SLOTS; s++)
            if (s != 3)
                deliver(net_pkt_rider(race, (uint32_t)s, description(race, s)));
        deliver(net_pkt_start(race, 0, description(race, 3)));
        ASSERT_EQ(net_client.state, NET_READY);
        deliver(net_pkt_restart(race + 1));
        ASSERT_EQ(net_client.state, NET_RESTARTING);
    };
    accepted();
    one_race(1);
    size_t after_one = heap_bytes();
    for (uint32_t race = 2; race <= 21; race++)
        one_race(race);
    EXPECT_LT(heap_bytes(), after_one + 64 * 1024);
    for (int s : {0, 3, 159}) {
        std::string d = description(21, s);
        EXPECT_STREQ(net_slots.helmet[s], ("@helmet21-" + std::to_string(s) + ".png").c_str());
        EXPECT_STREQ(net_slots.name[s], d.substr(d.rfind('\n') + 1).c_str());
    }
    net_set_race_start(nullptr);
    track_world.track_folder = nullptr;
}

TEST_F(NetClient, RiderDescriptionFallsBackToTheShortForm)
{
    race_setup.rider = RaceRiderStrings{"7", "yz250", "@long-gear-name.png", nullptr, nullptr,
                                        nullptr};
    race_setup.rider_name = "Ann";
    char buf[64];
    EXPECT_EQ(net_format_rider_info(buf, (int)sizeof buf),
              (int)strlen("yz250|@long-gear-name.png|||\n7\nAnn"));
    EXPECT_STREQ(buf, "yz250|@long-gear-name.png|||\n7\nAnn");
    char small[24];
    net_format_rider_info(small, (int)sizeof small);
    EXPECT_STREQ(small, "yz250\n7\nAnn");
    race_setup.rider = RaceRiderStrings{};
    race_setup.rider_name = nullptr;
}

TEST_F(NetClient, ReliableMessagesAreHandledInOrder)
{
    racing();
    peer.drain();
    net_client.expected_sequence = 5;
    auto chat = [](uint32_t s) { return net_pkt_reliable(s, NET_MSG_CHAT, std::string("m").append(std::to_string(s))); };
    deliver(chat(5));
    deliver(chat(7));
    deliver(chat(7));   // a second copy held before 6 arrives
    deliver(chat(6));
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0].payload, "m5");
    EXPECT_EQ(handled[1].payload, "m6");
    EXPECT_EQ(handled[2].payload, "m7");
    EXPECT_EQ(net_client.expected_sequence, 8u);
    EXPECT_EQ(net_client.held, nullptr);
    EXPECT_TRUE(printed("m6"));
    // Every copy was acknowledged.
    for (uint32_t s : {5u, 7u, 7u, 6u})
        EXPECT_EQ(peer.receive_type(18), net_byte(18) + net_u32(3) + net_u32(0x12345678) + net_u32(s));

    // A duplicate of a handled one: acknowledged, dropped.
    deliver(chat(6));
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_EQ(net_get_u32(peer.receive_type(18), 9), 6u);

    // The window's last number is held; one further is not.
    deliver(chat(8 + NET_HOLD_WINDOW - 1));
    ASSERT_NE(net_client.held, nullptr);
    EXPECT_EQ(net_client.held->sequence, 8u + NET_HOLD_WINDOW - 1);
    EXPECT_EQ(net_get_u32(peer.receive_type(18), 9), 8u + NET_HOLD_WINDOW - 1);
    deliver(chat(8 + NET_HOLD_WINDOW));
    EXPECT_EQ(net_client.held->next, nullptr);
    EXPECT_EQ(peer.receive(50), "");
}

TEST_F(NetClient, ReliableOrderWrapsAround)
{
    racing();
    peer.drain();
    net_client.expected_sequence = 0xfffffffeu;
    deliver(net_pkt_reliable(1, NET_MSG_CHAT, "b"));
    deliver(net_pkt_reliable(0xfffffffeu, NET_MSG_CHAT, "x"));
    deliver(net_pkt_reliable(0, NET_MSG_CHAT, "a"));
    deliver(net_pkt_reliable(0xffffffffu, NET_MSG_CHAT, "y"));
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_EQ(handled[0].payload, "x");
    EXPECT_EQ(handled[1].payload, "y");
    EXPECT_EQ(handled[2].payload, "a");
    EXPECT_EQ(handled[3].payload, "b");
    EXPECT_EQ(net_client.expected_sequence, 2u);
}

TEST_F(NetClient, QueueSendsOnlyTheHeadAndResends)
{
    EXPECT_EQ(net_queue_chat("offline"), 0);
    EXPECT_TRUE(printed("Not connected to server"));

    // Queued while still contacting: no slot nor connection number yet.
    ASSERT_EQ(connect().size(), 13u);
    ASSERT_EQ(net_queue_chat("hi"), 1);
    ASSERT_EQ(net_queue_chat("again"), 1);
    net_client_tick();
    std::string first = peer.receive_type(17);
    EXPECT_EQ(first, net_byte(17) + net_u32(NET_SLOTS) + net_u32(0) + net_u32(0) + net_byte(19) + "hi");

    // The accept gives them; the resend carries them.
    deliver(net_pkt_accept(3, 0x12345678, 6));
    test_now += 0.25;
    net_client_tick();
    peer.receive_type(3);
    EXPECT_EQ(peer.receive_type(17, 50), "");   // not yet due
    test_now += 0.3;
    net_client_tick();
    std::string resent = peer.receive_type(17);
    EXPECT_EQ(resent, net_byte(17) + net_u32(3) + net_u32(0x12345678) + net_u32(0) + net_byte(19) + "hi");

    // An acknowledgment for another number changes nothing.
    deliver(net_pkt_ack(1));
    ASSERT_NE(net_client.out_queue, nullptr);
    EXPECT_EQ(net_client.out_queue->sequence, 0u);
    // The head's acknowledgment lets the next one go at once.
    deliver(net_pkt_ack(0));
    test_now += 0.01;
    net_client_tick();
    std::string second = peer.receive_type(17);
    EXPECT_EQ(net_get_u32(second, 9), 1u);
    EXPECT_EQ(second.substr(14), "again");

    // Every 0.5 s while unacknowledged.
    for (int k = 0; k < 3; k++) {
        test_now += 0.51;
        net_client_tick();
        EXPECT_EQ(net_get_u32(peer.receive_type(17), 9), 1u);
    }

    // The payload is cut to 466 bytes.
    deliver(net_pkt_ack(1));
    std::string big(600, 'z');
    net_queue_chat(big.c_str());
    test_now += 0.01;
    net_client_tick();
    EXPECT_EQ(peer.receive_type(17).size(), (size_t)(NET_RELIABLE_HEADER + NET_RELIABLE_PAYLOAD));
}

int setup_screen_open = 1;
int setup_open()
{
    return setup_screen_open;
}

TEST_F(NetClient, ChangedDescriptionWaitsForTheSetupScreenToClose)
{
    racing();
    peer.drain();
    race_setup.rider = RaceRiderStrings{"5", "kx125", nullptr, nullptr, nullptr, nullptr};
    race_setup.rider_name = "Cy";
    net_set_rider_setup_open(setup_open);
    net_client.rider_info_changed = 1;
    net_client_tick();
    EXPECT_EQ(net_client.out_queue, nullptr);
    setup_screen_open = 0;
    test_now += 0.01;
    net_client_tick();
    EXPECT_EQ(net_client.rider_info_changed, 0);
    net_client_tick();   // queued after this tick's send: out with the next
    EXPECT_EQ(peer.receive_type(17), net_byte(17) + net_u32(3) + net_u32(0x12345678) + net_u32(0) +
                                         net_byte(NET_MSG_RIDER_INFO) + "kx125||||\n5\nCy");
    net_set_rider_setup_open(nullptr);
    race_setup.rider = RaceRiderStrings{};
    race_setup.rider_name = nullptr;
}

TEST_F(NetClient, FileGoesOutInPartsThenItsName)
{
    racing();
    peer.drain();
    std::string dir = test_temp_dir("net_file");
    std::string path = dir + "/track.zip";
    std::string bytes;
    for (int i = 0; i < 600; i++)
        bytes.push_back((char)(i * 31 & 0xff));
    test_write_file(path, bytes);
    Stream *file = fs_open(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    net_transfer_begin(file, "track.zip");
    net_queue_reliable(NET_MSG_COMMAND, "sendfile", 8);

    // Nothing flows before the server is ready.
    net_client_tick();
    std::string ask = peer.receive_type(17);
    EXPECT_EQ(ask.substr(13), net_byte(24) + "sendfile");
    deliver(net_pkt_ack(net_get_u32(ask, 9)));
    test_now += 1.0;
    net_client_tick();
    EXPECT_EQ(peer.receive_type(17, 50), "");
    deliver(net_pkt_reliable(0, NET_MSG_COMMAND, "sendready"));
    EXPECT_EQ(net_client.send_ready, 1);

    std::vector<std::string> parts;
    std::vector<double> times;
    std::string name;
    for (int step = 0; step < 200 && name.empty(); step++) {
        test_now += 1.0 / 128;
        net_client_tick();
        // A head just sent is due again half a second from now.
        const ReliableMessage *h = net_client.out_queue;
        if (!h || h->next_send_time != test_now + 0.5)
            continue;
        std::string m = peer.receive_type(17);
        ASSERT_FALSE(m.empty());
        deliver(net_pkt_ack(net_get_u32(m, 9)));
        ASSERT_EQ((unsigned char)m[13], NET_MSG_COMMAND);
        std::string payload = m.substr(14);
        if (payload.rfind("sendpart -", 0) == 0) {
            parts.push_back(payload.substr(10));
            times.push_back(test_now);
        } else {
            name = payload;
        }
    }
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].size(), 256u);
    EXPECT_EQ(parts[1].size(), 256u);
    EXPECT_EQ(parts[2].size(), 88u);
    EXPECT_EQ(parts[0] + parts[1] + parts[2], bytes);
    EXPECT_NEAR(times[1] - times[0], 0.25, 1.0 / 128 + 1e-9);
    EXPECT_NEAR(times[2] - times[1], 0.25, 1.0 / 128 + 1e-9);
    EXPECT_EQ(name, "namefile track.zip");
    EXPECT_EQ(net_client.transfer_file, nullptr);
}

TEST_F(NetClient, SendDeniedClosesTheFile)
{
    racing();
    std::string path = test_temp_dir("net_denied") + "/a.txt";
    test_write_file(path, "abc");
    net_transfer_begin(fs_open(path.c_str(), "rb"), "a.txt");
    net_client.send_ready = 1;
    deliver(net_pkt_reliable(0, NET_MSG_COMMAND, "  senddenied because"));
    EXPECT_TRUE(printed("Send file denied"));
    EXPECT_EQ(net_client.send_ready, 0);
    EXPECT_EQ(net_client.transfer_file, nullptr);
    EXPECT_EQ(net_client.transfer_name_text, nullptr);

    // Words that only start like it are other commands.
    net_transfer_begin(fs_open(path.c_str(), "rb"), "a.txt");
    net_server_command("senddeniedx");
    EXPECT_NE(net_client.transfer_file, nullptr);
    // The disconnect closes it too.
    net_disconnect(1);
    EXPECT_EQ(net_client.transfer_file, nullptr);
    EXPECT_EQ(net_client.send_ready, 0);
}

TEST_F(NetClient, ServerCommands)
{
    racing();
    net_server_command("off_course_bias 4.5");
    net_server_command("off_course_scale 2");
    EXPECT_FLOAT_EQ(off_course_bias, 4.5f);
    EXPECT_FLOAT_EQ(off_course_scale, 2.0f);
    net_server_command("off_course_scale nan");
    EXPECT_FLOAT_EQ(off_course_scale, 2.0f);
    net_server_command("no_arcade");
    EXPECT_EQ(net_client.no_arcade, 1);
    net_disconnect(1);
    EXPECT_FLOAT_EQ(off_course_bias, OFF_COURSE_BIAS_DEFAULT);
    EXPECT_FLOAT_EQ(off_course_scale, OFF_COURSE_SCALE_DEFAULT);
    EXPECT_EQ(net_client.no_arcade, 0);
}

TEST_F(NetClient, FakeLagHoldsDatagramsAndDisconnectClearsThem)
{
    net_set_fake_lag(2500);
    EXPECT_FLOAT_EQ(net_client.fake_lag_seconds, 1.0f);
    net_set_fake_lag(500);
    ASSERT_EQ(connect().size(), 13u);
    peer.send(net_pkt_accept(3, 1, 6));
    ASSERT_TRUE(net_pump_client());
    EXPECT_EQ(net_client.state, NET_CONTACTING);
    test_now += 0.6;
    net_receive();
    EXPECT_EQ(net_client.state, NET_SENDING_INFO);

    // One held at the disconnect never reaches the next connection.
    net_disconnect(0);
    ASSERT_EQ(connect().size(), 13u);
    peer.send(net_pkt_accept(3, 1, 6));
    ASSERT_TRUE(net_pump_client());
    net_disconnect(0);
    ASSERT_EQ(connect().size(), 13u);
    test_now += 1.0;
    net_receive();
    EXPECT_EQ(net_client.state, NET_CONTACTING);
}

TEST_F(NetClient, ServerHistoryRules)
{
    for (auto &e : server_name_history)
        e[0] = '\0';
    server_history_position = -1;
    char field[128] = "typed";
    int cursor = 5;
    // An empty history changes nothing.
    net_menu_history_back(field, (int)sizeof field, &cursor);
    EXPECT_STREQ(field, "typed");
    EXPECT_EQ(server_history_position, -1);

    // Connecting twice to one name keeps one entry (the socket never opens:
    // no tick runs).
    EXPECT_EQ(net_menu_connect_button("alpha"), 1);
    EXPECT_STREQ(net_client.connect_host, "alpha");
    net_client.connect_host = nullptr;
    net_menu_connect_button("beta");
    net_client.connect_host = nullptr;
    net_menu_connect_button("beta");
    net_client.connect_host = nullptr;
    net_menu_connect_button("");
    net_client.connect_host = nullptr;
    EXPECT_STREQ(server_name_history[0], "beta");
    EXPECT_STREQ(server_name_history[1], "alpha");
    EXPECT_STREQ(server_name_history[2], "");

    // Back from the field showing entry 0's text skips to entry 1.
    snprintf(field, sizeof field, "beta");
    cursor = 4;
    net_menu_history_back(field, (int)sizeof field, &cursor);
    EXPECT_EQ(server_history_position, 1);
    EXPECT_STREQ(field, "alpha");
    net_menu_history_back(field, (int)sizeof field, &cursor);   // entry 2 empty
    EXPECT_EQ(server_history_position, 1);
    EXPECT_STREQ(field, "alpha");
    net_menu_history_forward(field, (int)sizeof field, &cursor);
    EXPECT_EQ(server_history_position, 0);
    EXPECT_STREQ(field, "beta");
    net_menu_history_forward(field, (int)sizeof field, &cursor);
    EXPECT_EQ(server_history_position, -1);
    EXPECT_STREQ(field, "beta");
    // Back from the user's own text takes entry 0.
    snprintf(field, sizeof field, "a-much-longer-name");
    cursor = 18;
    net_menu_history_back(field, (int)sizeof field, &cursor);
    EXPECT_EQ(server_history_position, 0);
    EXPECT_STREQ(field, "beta");
    EXPECT_EQ(cursor, 4);

    // Sixteen more names push the oldest out.
    for (int i = 0; i < 17; i++) {
        net_menu_connect_button(std::string("h").append(std::to_string(i)).c_str());
        net_client.connect_host = nullptr;
    }
    EXPECT_STREQ(server_name_history[0], "h16");
    EXPECT_STREQ(server_name_history[15], "h1");
    server_history_position = 14;
    net_menu_history_back(field, (int)sizeof field, &cursor);
    net_menu_history_back(field, (int)sizeof field, &cursor);
    EXPECT_EQ(server_history_position, 15);
    EXPECT_STREQ(field, "h1");
}

TEST_F(NetClient, RestartRequestAndDisconnectButton)
{
    // Outside a race nothing is sent, and the menus close.
    accepted();
    peer.drain();
    EXPECT_EQ(net_menu_request_restart(), 1);
    EXPECT_EQ(peer.receive_type(13, 50), "");

    net_client.state = NET_RACING;
    net_client.race_id = 7;
    EXPECT_EQ(net_menu_request_restart(), 1);
    EXPECT_EQ(peer.receive_type(13),
              net_byte(13) + net_u32(3) + net_u32(0x12345678) + net_u32(1));
    EXPECT_TRUE(printed("Requesting restart"));

    // Disconnect in a race only starts the goodbye.
    EXPECT_EQ(net_menu_connect_button("ignored"), 0);
    EXPECT_EQ(net_client.state, NET_DISCONNECTING);
    EXPECT_GE(net_client.socket, 0);
    net_client_tick();
    EXPECT_EQ(peer.receive_type(15), net_byte(15) + net_u32(3) + net_u32(0x12345678));

    // Disconnect while contacting closes at once.
    net_disconnect(0);
    msg_clear();
    ASSERT_EQ(connect().size(), 13u);
    EXPECT_EQ(net_menu_connect_button("ignored"), 0);
    EXPECT_TRUE(printed("Disconnected"));
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(net_client.connect_host, nullptr);
}

TEST_F(NetClient, SlotTableOnlyWhileRacing)
{
    NetSlotRow rows[160];
    accepted();
    net_slots.state[3] = NET_SLOT_OWN;
    net_slots.state[9] = NET_SLOT_RIDER;
    net_slots.ping_ticks[9] = 16;
    EXPECT_EQ(net_menu_slot_rows(rows), 0);
    net_client.state = NET_RACING;
    ASSERT_EQ(net_menu_slot_rows(rows), 2);
    EXPECT_EQ(rows[0].slot, 3);
    EXPECT_EQ(rows[1].slot, 9);
    EXPECT_EQ(rows[1].ping_ms, 125);

    // The own ping is what the clock echoes; an echo of a tick long past
    // shows as the longest ping a state record can carry (65535 ticks).
    net_client.race_id = 7;
    phys_race.tick = 1000;
    deliver(net_pkt_clock(7, 1100, 984));
    ASSERT_EQ(net_menu_slot_rows(rows), 2);
    EXPECT_EQ(rows[0].ping_ms, 125);
    phys_race.tick = (1 << 30) - 1;
    deliver(net_pkt_clock(7, 1200, 1));
    ASSERT_EQ(net_menu_slot_rows(rows), 2);
    EXPECT_EQ(rows[0].ping_ms, 65535 * 1000 / 128);
    phys_race.tick = 0;
}

TEST_F(NetClient, ClockWarpOfTheFrameStep)
{
    // Offline the step is untouched.
    EXPECT_EQ(net_warp_step(0.01), 0.01);
    EXPECT_EQ(net_race_may_tick(), 1);
    EXPECT_EQ(net_warmup_message(), nullptr);
    accepted();
    EXPECT_EQ(net_race_may_tick(), 0);
    EXPECT_STREQ(net_warmup_message(), "Warmup mode - collisions disabled");
    phys_race.start_tick = 2000;
    struct Case {
        int tick, server;
        double factor;
    } cases[] = {
        {1000, 1065, 2.5},        // 0.5 s behind before the start
        {1000, 1500, 4.0},        // far behind: at most four times
        {1000, 1001, 1.0},        // in step
        {1000, 937, 0.75},        // half a second ahead
        {1000, 500, 0.5},         // far ahead: half speed
        {3000, 3001 + 8, 1.0 + 0.125 * 0.5},  // during the race, 1/16 s behind
        {3000, 3500, 1.125},
    };
    for (const Case &c : cases) {
        phys_race.tick = c.tick;
        net_client.server_tick_estimate = c.server;
        EXPECT_NEAR(net_warp_step(0.01), 0.01 * c.factor, 1e-6) << c.tick << " " << c.server;
    }
    phys_race.tick = 0;
    phys_race.start_tick = 0;
}

}  // namespace
