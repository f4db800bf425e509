// Online races on the sample track against the test peer on 127.0.0.1,
// stepped as the main loop steps them (the client's tick, then the race
// tick once the server's clock is known) with the test's own clock: a
// whole session byte by byte, hostile packets that reach real bikes, a
// remote rider moved by the peer's states, a spectator replaying them a
// second late, and a race that finishes.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_state.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "core/files.h"
#include "core/msg.h"
#include "frontend/scene.h"
#include "race/demo.h"
#include "race/net_client.h"
#include "race/net_reliable.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "race/rider_history.h"
#include "support/net_peer.h"
#include "support/race_harness.h"
#include "support/test_support.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

constexpr uint32_t CONNECTION = 0x12345678;
constexpr int OWN_SLOT = 2;
constexpr int REMOTE = 5, OTHER = 9;

// Whether a contact the collision pass noted is between the own bike and
// the remote rider's.
bool own_meets_remote(const CollContactNote *note)
{
    auto owner = [](dBodyID b) {
        for (int s : {OWN_SLOT, REMOTE})
            for (int k = 0; k < BIKE_BODY_COUNT; k++)
                if (b && race_bikes[s]->bodies[k] == b)
                    return s;
        return -1;
    };
    int a = owner(note->body1), b = owner(note->body2);
    return a >= 0 && b >= 0 && a != b;
}
constexpr uint32_t SERVER_START = 1000;
constexpr int GATE_DROP = 1792;
const char *const OWN_TEXT = "yz250||||\n42\nAnn";

double test_now = 1000.0;
// Contacts the collision pass made between two bikes' bodies.
int between_bikes = 0;
double test_clock()
{
    return test_now;
}

bool printed(const char *text)
{
    for (int i = 0; i < MSG_RING_LINES; i++)
        if (strstr(message_ring.msg_ring[i], text))
            return true;
    return false;
}

std::string head(int type)
{
    return net_byte(type) + net_u32(OWN_SLOT) + net_u32(CONNECTION);
}

float frame_x(int slot)
{
    return (float)dBodyGetPosition(race_bikes[slot]->bodies[BIKE_BODY_FRAME])[0];
}

// A record of the slot's bike with its frame moved to x.
std::string record_at_x(int slot, float x)
{
    uint8_t r[BIKE_STATE_BYTES];
    phys_state_pack(race_bikes[slot], r);
    float e = track_world.active_terrain->extent;
    uint32_t v = (uint32_t)std::floor(x / e * 16777215.0);
    r[0] = (uint8_t)(v & 0xff);
    r[1] = (uint8_t)(v >> 8 & 0xff);
    r[2] = (uint8_t)(v >> 16 & 0xff);
    return std::string((const char *)r, BIKE_STATE_BYTES);
}

std::string states(uint32_t server_tick, const std::vector<std::pair<int, std::string>> &recs,
                   uint32_t tick, uint32_t announced = 0)
{
    std::string p = net_pkt_states(1, server_tick, 0, announced ? announced : (uint32_t)recs.size());
    for (const auto &r : recs)
        p += net_state_record((unsigned)r.first, 8, tick, (const unsigned char *)r.second.data());
    return p;
}

class NetSession : public testing::Test {
protected:
    NetPeer peer;
    unsigned char digest[20] = {};
    std::string saved_home;
    // Own state packets by local tick, and what was packed at that tick.
    std::map<uint32_t, std::string> own_records;
    std::vector<std::string> gate_messages;
    std::set<uint32_t> seen_sequences;

    void SetUp() override
    {
        ASSERT_GE(peer.fd, 0);
        const char *old = getenv("XDG_DATA_HOME");
        saved_home = old ? old : "";
        setenv("XDG_DATA_HOME", (test_temp_dir("net-session") + "/xdg").c_str(), 1);
        fs_reset();
        ASSERT_TRUE(race_harness_open("rabbithill"));
        // A local race loads the track and gives its digest.
        int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
        race_harness_start(lineup, 0, 1);
        memcpy(digest, track_world.track_digest, 20);
        net_disconnect(0);
        net_set_clock(test_clock);
        fixed_files_ok = 1;
        msg_clear();
        test_now = 1000.0;
        net_client.connect_password = "secret";
        race_setup.rider = RaceRiderStrings{"42", "yz250", nullptr, nullptr, nullptr, nullptr};
        race_setup.rider_name = "Ann";
        race_setup.record_demo = 0;
    }
    void TearDown() override
    {
        net_disconnect(0);
        net_set_clock(nullptr);
        net_client.connect_password = nullptr;
        race_setup.rider = RaceRiderStrings{};
        race_setup.rider_name = nullptr;
        race_harness_close();
        setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
        fs_reset();
    }

    // One tick of the main loop: the local rider's controls, the client,
    // the race.
    void tick(bool drive = true)
    {
        test_now += TICK_SECONDS;
        if (drive)
            race_harness_drive(race_harness_gate_pilot, nullptr);
        net_client_tick();
        BikeObject *own = race_slot_bike(OWN_SLOT);
        if (net_client.state == NET_RACING && own && (phys_race.tick & 3) == 0) {
            uint8_t r[BIKE_STATE_BYTES];
            phys_state_pack(own, r);
            own_records[(uint32_t)phys_race.tick] = std::string((const char *)r, BIKE_STATE_BYTES);
        }
        if (net_race_may_tick())
            race_tick();
    }
    // The peer's packet, waited for, then the tick that handles it.
    void send_tick(const std::string &packet)
    {
        peer.send(packet);
        pollfd p{net_client.socket, POLLIN, 0};
        poll(&p, 1, 1000);
        tick();
    }
    // The peer answers the client's reliable messages and keeps its gate
    // progress; the rest it reads and drops.
    void serve()
    {
        for (;;) {
            std::string d = peer.receive(0);
            if (d.empty())
                return;
            if ((unsigned char)d[0] == 17 && d.size() >= 14) {
                uint32_t seq = net_get_u32(d, 9);
                peer.send(net_pkt_ack(seq));
                // A resend of one already taken is only acknowledged.
                if ((unsigned char)d[13] == NET_MSG_GATE_PROGRESS && seen_sequences.insert(seq).second)
                    gate_messages.push_back(d.substr(14));
            }
        }
    }

    // Contact, accept, announcement, two descriptions, start with own
    // entry, the ready packet; the client waits for the clock. A server
    // with no race for the client yet is silent for wait_seconds after its
    // accept (the client resends its info meanwhile), then announces race.
    void join(uint32_t entry, double wait_seconds = 0, uint32_t race = 1)
    {
        net_connect(peer.address().c_str());
        tick(false);
        ASSERT_EQ(peer.receive_type(0), net_byte(0) + net_u32(1) + net_u32(0) + net_u32(16));

        send_tick(net_pkt_accept(OWN_SLOT, CONNECTION, 6));
        std::string info = peer.receive_type(3);
        EXPECT_EQ(info, head(3) + std::string("\x5c\x87\x6f\xdc", 4) + net_u32(0) +
                            net_u32(net_client.nonce) + std::string(20, '\0') + OWN_TEXT);

        if (wait_seconds > 0) {
            int infos = 0;
            for (int k = 0; k < (int)(wait_seconds * 128); k++) {
                tick(false);
                while (!peer.receive_type(3, 0).empty())
                    infos++;
            }
            ASSERT_EQ(net_client.state, NET_SENDING_INFO);
            EXPECT_GE(infos, (int)wait_seconds - 1);
            EXPECT_FALSE(printed("Server not responding"));
        }

        send_tick(net_pkt_race(race, 0, 1, GATE_DROP, digest, "rabbithill"));
        EXPECT_EQ(peer.receive_type(5), head(5) + net_u32(race));
        send_tick(net_pkt_rider(race, REMOTE, "yz250\n77\nPeer"));
        EXPECT_EQ(peer.receive_type(7), head(7) + net_u32(race) + net_u32(REMOTE));
        send_tick(net_pkt_rider(race, OTHER, "yz250|||@wheels-none.png|\n88\nOther"));
        EXPECT_EQ(peer.receive_type(7), head(7) + net_u32(race) + net_u32(OTHER));

        send_tick(net_pkt_start(race, entry, OWN_TEXT));
        EXPECT_EQ(peer.receive_type(9), head(9) + net_u32(race));
        EXPECT_EQ(net_client.state, NET_READY);
        EXPECT_FALSE(printed("Client track modified"));
        ASSERT_NE(race_bikes[OWN_SLOT], nullptr);
        ASSERT_NE(race_bikes[REMOTE], nullptr);
        ASSERT_NE(race_bikes[OTHER], nullptr);
        EXPECT_EQ(slot_kinds[OWN_SLOT], SLOT_LOCAL);
        EXPECT_EQ(slot_kinds[REMOTE], SLOT_EXTERNAL);
        EXPECT_EQ(phys_race.start_tick, GATE_DROP);
        EXPECT_EQ(race_state.viewed_slot, OWN_SLOT);
        EXPECT_STREQ(race_bikes[REMOTE]->number, "77");
    }
    void clock_starts(uint32_t race = 1)
    {
        send_tick(net_pkt_clock(race, SERVER_START, 0));
        EXPECT_EQ(net_client.state, NET_RACING);
        EXPECT_TRUE(printed("1 laps"));
        EXPECT_EQ(phys_race.tick, (int)SERVER_START + 1);
    }
};

TEST_F(NetSession, WholeSessionByteByByte)
{
    join(0);
    clock_starts();

    // States every fourth tick (the clock's tick the first), each with the
    // state packed at that tick.
    for (int k = 0; k < 16; k++)
        tick();
    int seen = 0;
    for (;;) {
        std::string d = peer.receive_type(11, 500);
        if (d.empty())
            break;
        uint32_t local = net_get_u32(d, 17);
        ASSERT_EQ(d.size(), 60u);
        EXPECT_EQ(d.substr(0, 21), head(11) + net_u32(1) + net_u32(SERVER_START) + net_u32(local));
        EXPECT_EQ(local & 3, 0u);
        ASSERT_TRUE(own_records.count(local));
        EXPECT_EQ(d.substr(21), own_records[local]);
        seen++;
    }
    EXPECT_EQ(seen, 5);

    // The remote rider goes where the peer's states put it.
    float x0 = frame_x(REMOTE);
    for (int k = 1; k <= 5; k++) {
        float x = x0 + 2.0f * (float)k;
        uint32_t t = (uint32_t)phys_race.tick;
        send_tick(states(t, {{REMOTE, record_at_x(REMOTE, x)}}, t));
        EXPECT_NEAR(frame_x(REMOTE), x, 0.01f) << k;
        EXPECT_EQ(race_net.last_state_tick[REMOTE], (int)t);
        EXPECT_EQ(rider_history.ticks[REMOTE][rider_history.newest[REMOTE]], (int)t);
        EXPECT_EQ(net_slots.ping_ticks[REMOTE], 8);
        for (int j = 0; j < 3; j++)
            tick();
    }

    // A restart: acknowledged, then the new race's announcement.
    send_tick(net_pkt_restart(2));
    EXPECT_EQ(net_client.state, NET_RESTARTING);
    EXPECT_EQ(peer.receive_type(14), head(14) + net_u32(2));
    EXPECT_TRUE(printed("Sending restart"));
    send_tick(net_pkt_race(2, 0, 2, GATE_DROP, digest, "rabbithill"));
    EXPECT_EQ(net_client.state, NET_ACK_TRACK);
    EXPECT_EQ(peer.receive_type(5), head(5) + net_u32(2));
    EXPECT_EQ(rider_history.ticks[REMOTE][0], -1);

    // The server's goodbye.
    send_tick(net_byte(15));
    EXPECT_TRUE(printed("Disconnected"));
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_EQ(race_net.online, 0);

    // Our own goodbye.
    msg_clear();
    join(0);
    net_disconnect(1);
    EXPECT_EQ(peer.receive_type(15), head(15));
    EXPECT_TRUE(printed("Disconnecting"));
}

// A server with no race for the client says nothing to it: the client
// waits a minute for the server's next race, joins it, and races it.
TEST_F(NetSession, WaitingClientJoinsTheNextRace)
{
    join(0, 60.0);
    clock_starts();
    for (int k = 0; k < 64; k++)
        tick();
    EXPECT_EQ(net_client.state, NET_RACING);
    int seen = 0;
    while (!peer.receive_type(11, 200).empty())
        seen++;
    EXPECT_GE(seen, 15);
}

// A client that joins while the server races a field without it sits the
// race out in silence, takes the next one, and in that race the server's
// silence counts again: 15 s without a datagram end it with the reason as
// the last word.
TEST_F(NetSession, LateJoinerTakesTheNextRace)
{
    join(0, 40.0, 6);
    EXPECT_EQ(net_client.race_id, 6u);
    clock_starts(6);
    for (int k = 0; k < 128; k++)
        tick();
    ASSERT_EQ(net_client.state, NET_RACING);
    ASSERT_GE(net_client.socket, 0);
    peer.drain();
    double silent_from = test_now;
    // The peer reads what the client sends but answers nothing.
    while (net_client.socket >= 0 && test_now < silent_from + NET_SILENCE_SECONDS + 1.0) {
        peer.drain();
        tick();
    }
    EXPECT_EQ(net_client.socket, -1);
    EXPECT_GE(test_now, silent_from + NET_SILENCE_SECONDS - 1.0);
    const MessageRing &m = message_ring;
    EXPECT_STREQ(m.msg_ring[(m.msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES],
                 "Server not responding\n");
    // The goodbye is the last of what the client sent.
    std::string last;
    for (std::string d = peer.receive(0); !d.empty(); d = peer.receive(0))
        last = d;
    EXPECT_EQ(last, head(15));
}

TEST_F(NetSession, HostilePacketsAgainstRealBikes)
{
    join(0);
    clock_starts();
    int t = phys_race.tick;
    std::string r5 = record_at_x(REMOTE, 100.0f), r9 = record_at_x(OTHER, 120.0f);

    // Three records announced, two carried: both applied, the clock not.
    msg_clear();
    send_tick(states((uint32_t)t + 50, {{REMOTE, r5}, {OTHER, r9}}, (uint32_t)t, 3));
    EXPECT_TRUE(printed("State packet too small"));
    EXPECT_EQ(race_net.last_state_tick[REMOTE], t);
    EXPECT_EQ(race_net.last_state_tick[OTHER], t);
    EXPECT_EQ(net_client.server_tick, (int)SERVER_START);

    // An older record, the own slot and a slot beyond the table: ignored.
    // (The rider carries on from its last record meanwhile, nowhere near 30.)
    send_tick(states((uint32_t)t, {{REMOTE, record_at_x(REMOTE, 30.0f)}}, (uint32_t)t - 1));
    EXPECT_GT(frame_x(REMOTE), 90.0f);
    EXPECT_EQ(race_net.last_state_tick[REMOTE], t);
    float own_x = frame_x(OWN_SLOT);
    send_tick(states((uint32_t)t, {{OWN_SLOT, record_at_x(OWN_SLOT, own_x + 40.0f)}, {300, r5}},
                     (uint32_t)t + 2));
    EXPECT_LT(std::fabs(frame_x(OWN_SLOT) - own_x), 5.0f);

    // Gate progress: a count far beyond the length applies the one record
    // carried; a gate index of 0xFFFFFFFF, the own slot and another race
    // change nothing.
    auto gates = [](uint32_t race, uint32_t n, const std::vector<std::array<uint32_t, 3>> &recs) {
        std::string p = net_u32(race) + net_u32(n);
        for (const auto &r : recs)
            p += net_u32(r[0]) + net_u32(r[1]) + net_u32(r[2]);
        return p;
    };
    uint32_t seq = 0;
    send_tick(net_pkt_reliable(seq++, NET_MSG_GATE_PROGRESS, gates(1, 100000, {{REMOTE, 0, (uint32_t)t}})));
    EXPECT_EQ(race_bike_gate_count(race_bikes[REMOTE]), 1);
    EXPECT_EQ(race_bike_gate_tick(race_bikes[REMOTE], 0), t);
    send_tick(net_pkt_reliable(seq++, NET_MSG_GATE_PROGRESS,
                               gates(1, 1, {{REMOTE, 0xffffffffu, (uint32_t)t}})));
    EXPECT_EQ(race_bike_gate_count(race_bikes[REMOTE]), 1);
    send_tick(net_pkt_reliable(seq++, NET_MSG_GATE_PROGRESS,
                               gates(1, 1, {{REMOTE, 0x7fffff00u, (uint32_t)t}})));
    EXPECT_EQ(race_bike_gate_count(race_bikes[REMOTE]), 1);
    send_tick(net_pkt_reliable(seq++, NET_MSG_GATE_PROGRESS, gates(1, 1, {{OWN_SLOT, 3, (uint32_t)t}})));
    EXPECT_EQ(race_bike_gate_count(race_bikes[OWN_SLOT]), 0);
    send_tick(net_pkt_reliable(seq++, NET_MSG_GATE_PROGRESS, gates(9, 1, {{OTHER, 0, (uint32_t)t}})));
    EXPECT_EQ(race_bike_gate_count(race_bikes[OTHER]), 0);
    EXPECT_EQ(net_client.expected_sequence, seq);

    // A stale restart, then a clock beyond 2^31.
    send_tick(net_pkt_restart(1));
    EXPECT_EQ(net_client.state, NET_RACING);
    int before = phys_race.tick, server_before = net_client.server_tick;
    send_tick(net_pkt_clock(1, 0xfffffff0u, 0));
    EXPECT_EQ(net_client.server_tick, server_before);
    EXPECT_EQ(phys_race.tick, before + 1);
}

// A record the client skips (a slot beyond the table, a slot with no
// rider, its own) is passed over whatever its tick says; only a record of a
// remote rider with a tick the clock cannot take ends the connection.
TEST_F(NetSession, RecordsTheClientSkipsNeverJudgeTheirTick)
{
    join(0);
    clock_starts();
    std::string r5 = record_at_x(REMOTE, 100.0f);
    const int skipped[] = {NET_SLOTS, 20, OWN_SLOT};
    ASSERT_EQ(race_bikes[20], nullptr);
    msg_clear();
    for (int slot : skipped) {
        SCOPED_TRACE(slot);
        send_tick(states((uint32_t)phys_race.tick, {{slot, r5}}, 0xffffffffu));
        EXPECT_EQ(net_client.state, NET_RACING);
    }
    for (int k = 0; k < 64; k++)
        tick();
    EXPECT_EQ(net_client.state, NET_RACING);
    EXPECT_FALSE(printed("out of range"));

    send_tick(states((uint32_t)phys_race.tick, {{REMOTE, r5}}, 0xffffffffu));
    EXPECT_TRUE(printed("Server clock out of range"));
    EXPECT_EQ(net_client.state, NET_DISCONNECTING);
}

// A rider falls silent a second after his last state was taken, whatever
// tick it carried: one stamped far ahead of the race clock (0x7effffff,
// which the clock could still take), after which his ordinary states are
// not newer and are not taken, is hidden and left out of the collision
// pass a second after it came, though it lies right on the own bike. A
// rider who keeps sending stays shown; one who stops is hidden a second
// after his last state, as ever.
TEST_F(NetSession, ARiderFallsSilentASecondAfterHisLastStateWasTaken)
{
    join(0);
    clock_starts();
    BikeObject *own = race_bikes[OWN_SLOT];
    uint8_t on_own[BIKE_STATE_BYTES];
    phys_state_pack(own, on_own);
    float own_x = frame_x(OWN_SLOT);
    const int far_at = phys_race.tick;
    const uint32_t far_tick = 0x7effffffu;
    ASSERT_LT(far_tick, NET_CLOCK_LIMIT);

    int contacts[3] = {};   // own bike against the far rider, by second
    static int *counter;
    counter = &contacts[0];
    coll_set_contact_hook([](const CollContactNote *note) {
        *counter += own_meets_remote(note);
    });

    float fade[SCENE_SLOTS];
    int mode[SCENE_SLOTS], has[SCENE_SLOTS];
    int remote_hidden_from = -1, other_hidden_from = -1, other_last = -1;
    const int other_stops = far_at + 2 * 128;
    for (int k = 0; k < 3 * 128; k++) {
        int t = phys_race.tick;
        counter = &contacts[(t - far_at) / 128];
        if (k == 0 || (t & 3) == 0) {
            std::string p = net_pkt_states(1, (uint32_t)t, 0, t < other_stops ? 2 : 1);
            uint32_t remote_tick = k == 0 ? far_tick : (uint32_t)t;
            std::string remote = k == 0 ? std::string((const char *)on_own, BIKE_STATE_BYTES)
                                        : record_at_x(REMOTE, own_x + 30.0f);
            p += net_state_record(REMOTE, 8, remote_tick, (const unsigned char *)remote.data());
            if (t < other_stops) {
                std::string other = record_at_x(OTHER, frame_x(OTHER) + 0.1f);
                p += net_state_record(OTHER, 8, (uint32_t)t, (const unsigned char *)other.data());
                other_last = t;
            }
            send_tick(p);
        } else {
            tick();
        }
        serve();
        EXPECT_EQ(race_net.last_state_tick[OTHER], other_last) << k;
        scene_rider_fades(OWN_SLOT, fade, mode, has);
        int shown = phys_race.tick;   // the tick the frame shows
        if (fade[REMOTE] == 0.0f && remote_hidden_from < 0)
            remote_hidden_from = shown;
        if (remote_hidden_from >= 0) {
            EXPECT_EQ(fade[REMOTE], 0.0f) << "the far rider shown again at " << shown - far_at;
        }
        if (fade[OTHER] == 0.0f && other_hidden_from < 0)
            other_hidden_from = shown;
        if (other_hidden_from >= 0) {
            EXPECT_EQ(fade[OTHER], 0.0f) << "the silent rider shown again at " << shown - far_at;
        }
    }
    coll_set_contact_hook(nullptr);
    ASSERT_EQ(net_client.state, NET_RACING);

    // The far state was taken and froze its rider on the own bike; the
    // ordinary ones after it were not taken.
    EXPECT_EQ(race_net.last_state_tick[REMOTE], far_at);
    EXPECT_LT(std::fabs(frame_x(REMOTE) - own_x), 1.0f);
    EXPECT_LT(std::fabs(frame_x(OWN_SLOT) - own_x), 1.0f);
    EXPECT_GT(contacts[0], 0);
    EXPECT_EQ(contacts[1], 0);
    EXPECT_EQ(contacts[2], 0);
    // Hidden once a second has passed since it came (the frame after the
    // race tick that judged it), and for good.
    EXPECT_EQ(remote_hidden_from, far_at + 129);
    // The rider who stopped: hidden a second after his last state.
    EXPECT_EQ(other_hidden_from, other_last + 128);
}

// The whole race: the peer moves its rider for a while and then sends no
// more of its states, only its clock; the local rider rides a lap, its passages go to the server as
// gate progress, and the race finishes.
TEST_F(NetSession, RaceAgainstAPeerRiderFinishes)
{
    race_setup.record_demo = 1;
    join(0);
    EXPECT_EQ(demo_recording(), 1);
    clock_starts();
    float x0 = frame_x(REMOTE);
    int moved_until = (int)SERVER_START + 512;
    constexpr int TICK_CAP = GATE_DROP + 128 * 120;
    int ticks = 0;
    while (!race_state.finished && ticks < TICK_CAP) {
        if (phys_race.tick < moved_until && (phys_race.tick & 3) == 0) {
            float x = x0 + 0.05f * (float)(phys_race.tick - (int)SERVER_START);
            uint32_t t = (uint32_t)phys_race.tick;
            send_tick(states(t, {{REMOTE, record_at_x(REMOTE, x)}}, t));
            EXPECT_NEAR(frame_x(REMOTE), x, 0.01f);
        } else if (phys_race.tick >= moved_until && (phys_race.tick & 127) == 0) {
            // A live server's clock goes on when its riders' states stop.
            send_tick(net_pkt_clock(1, (uint32_t)phys_race.tick, 0));
        } else {
            tick();
        }
        serve();
        ticks++;
    }
    EXPECT_TRUE(race_state.finished);
    // The last passage's message goes out in the ticks after the finish.
    for (int k = 0; k < 16; k++) {
        tick();
        serve();
    }
    EXPECT_GT(frame_x(REMOTE), x0 + 20.0f);

    // Finished riders' bikes meet no other bike: the peer's rider, given the
    // own rider's passages, put right on top of the own bike makes no
    // contact between the two.
    BikeObject *own = race_bikes[OWN_SLOT];
    ASSERT_TRUE(race_rider(own)->bike_finished);
    // (Without passages the peer's rider would be out of the running, and
    // out of the collision pass for that.)
    std::string progress = net_u32(1) + net_u32((uint32_t)race_bike_gate_count(own));
    for (int i = 0; i < race_bike_gate_count(own); i++)
        progress += net_u32(REMOTE) + net_u32((uint32_t)i) + net_u32((uint32_t)race_bike_gate_tick(own, i));
    send_tick(net_pkt_reliable(net_client.expected_sequence, NET_MSG_GATE_PROGRESS, progress));
    EXPECT_EQ(race_bike_gate_count(race_bikes[REMOTE]), race_bike_gate_count(own));
    between_bikes = 0;
    coll_set_contact_hook([](const CollContactNote *note) {
        between_bikes += own_meets_remote(note);
    });
    for (int k = 0; k < 32; k++) {
        uint8_t r[BIKE_STATE_BYTES];
        phys_state_pack(own, r);
        uint32_t t = (uint32_t)phys_race.tick;
        send_tick(states(t, {{REMOTE, std::string((const char *)r, BIKE_STATE_BYTES)}}, t));
        serve();
    }
    coll_set_contact_hook(nullptr);
    EXPECT_EQ(between_bikes, 0);

    // Every passage went out once: race, passage index, its tick.
    int passages = race_bike_gate_count(own);
    EXPECT_GT(passages, 0);
    ASSERT_EQ((int)gate_messages.size(), passages);
    for (int i = 0; i < passages; i++)
        EXPECT_EQ(gate_messages[(size_t)i],
                  net_u32(1) + net_u32((uint32_t)i) + net_u32((uint32_t)race_bike_gate_tick(own, i)));

    // The online demo, recorded from the rider history, plays back offline:
    // its three riders in slot order, the peer's rider in the second slot
    // moving as the peer moved it.
    net_disconnect(1);
    race_setup.record_demo = 0;
    int lineup[RACE_SLOTS] = {};
    race_start(lineup, 1, 0, 0, 10, 2);
    ASSERT_EQ(demo_state.play_rider_count, 3);
    ASSERT_NE(race_bikes[1], nullptr);
    EXPECT_STREQ(race_bikes[1]->number, "77");
    float far = -1e9f;
    for (int k = 0; k < 1024; k++) {
        race_tick();
        far = std::max(far, frame_x(1));
    }
    EXPECT_GT(far, x0 + 20.0f);
    EXPECT_LT(far, x0 + 0.05f * 512 + 1.0f);
}

// A spectator (entry beyond the table) replays the peer's states 127 ticks
// late, interpolated between the records around that tick.
TEST_F(NetSession, SpectatorReplaysTheHistory)
{
    join(5000);
    EXPECT_EQ(net_client.race_entry, NET_SLOTS);
    EXPECT_STREQ(net_warmup_message(), "Warmup mode - collisions disabled");
    clock_starts();
    float x0 = 200.0f;
    int first = phys_race.tick;
    for (int k = 0; k < 400; k++) {
        if ((phys_race.tick & 7) == 0) {
            uint32_t t = (uint32_t)phys_race.tick;
            float x = x0 + 0.25f * (float)(phys_race.tick - first);
            send_tick(states(t, {{REMOTE, record_at_x(REMOTE, x)}}, t));
        } else {
            tick();
        }
        int seen = phys_race.tick - 1 - 127;   // the tick the race just replayed
        if (seen >= first + 8 && k % 13 == 0) {
            EXPECT_NEAR(frame_x(REMOTE), x0 + 0.25f * (float)(seen - first), 0.05f) << seen;
        }
    }
    // The spectator's own state is never sent.
    peer.drain();
    for (int k = 0; k < 8; k++)
        tick();
    EXPECT_EQ(peer.receive_type(11, 50), "");
}

}  // namespace
