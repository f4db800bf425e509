// Online play end to end: the program started with "--connect" against
// the test peer on 127.0.0.1, which plays the race server: the handshake,
// a race on the sample track in which the program spectates a rider the
// peer moves, that rider's passages, the finish, and the goodbye when the
// program is closed. The online demo the program recorded then plays
// back here, its remote rider moving as the peer moved it.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "core/files.h"
#include "race/demo.h"
#include "race/lineup.h"
#include "race/net_reliable.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/game_run.h"
#include "support/net_peer.h"
#include "support/race_harness.h"
#include "support/test_support.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace fsys = std::filesystem;

namespace {

constexpr uint32_t CONNECTION = 0x0badf00d;
constexpr int OWN_SLOT = 2, REMOTE = 5;
constexpr uint32_t SERVER_START = 1000, GATE_DROP = 1064;
constexpr float SPEED = 0.05f;          // feet per tick of the peer's rider
constexpr int MOVING_TICKS = 512;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Waits (bounded) for a file to appear.
bool wait_for_file(const std::string &path, double seconds)
{
    auto t0 = Clock::now();
    while (seconds_since(t0) < seconds) {
        if (fsys::exists(path))
            return true;
        usleep(20000);
    }
    return false;
}

float frame_x(int slot)
{
    return (float)dBodyGetPosition(race_bikes[slot]->bodies[BIKE_BODY_FRAME])[0];
}

// The base record with its frame's x moved.
std::string record_at_x(const std::string &base, float x)
{
    std::string r = base;
    float e = track_world.active_terrain->extent;
    uint32_t v = (uint32_t)std::floor(x / e * 16777215.0);
    r[0] = (char)(v & 0xff);
    r[1] = (char)(v >> 8 & 0xff);
    r[2] = (char)(v >> 16 & 0xff);
    return r;
}

// What the peer needs of the track: its digest, a bike's packed state on
// it and that bike's x, the passages of a lap.
struct TrackFacts {
    unsigned char digest[20] = {};
    std::string record;
    float x0 = 0.0f;
    int passages = 0;
};

// The server's side of the session. Returns "" when it went as it should,
// else what failed.
std::string serve(NetPeer &peer, const TrackFacts &track, const std::string &dir,
                  const std::string &results, std::atomic<int> &pid)
{
    auto head = [](int type) {
        return net_byte(type) + net_u32(OWN_SLOT) + net_u32(CONNECTION);
    };
    if (peer.receive_type(0, 90000) != net_byte(0) + net_u32(0) + net_u32(0) + net_u32(16))
        return "no hello";
    peer.send(net_pkt_accept(OWN_SLOT, CONNECTION, 6));
    std::string info = peer.receive_type(3, 10000);
    if (info.size() < 41 || info.substr(0, 17) != head(3) + std::string(4, '\0') + net_u32(0))
        return "client info: " + std::to_string(info.size()) + " bytes";
    std::string own = info.substr(41);
    if (own.find("\n999\nNed Dustwell") == std::string::npos)
        return "own description: " + own;

    peer.send(net_pkt_race(1, 0, 1, GATE_DROP, track.digest, "rabbithill"));
    if (peer.receive_type(5, 10000) != head(5) + net_u32(1))
        return "no track acknowledgment";
    peer.send(net_pkt_rider(1, REMOTE, "yz250\n77\nPeer"));
    if (peer.receive_type(7, 10000) != head(7) + net_u32(1) + net_u32(REMOTE))
        return "no rider acknowledgment";
    // The script has switched Record Demo on by now.
    if (!wait_for_file(dir + "/record-on.ppm", 90.0))
        return "the event script did not get to Record Demo";
    // A start position beyond the table: the program spectates.
    peer.send(net_pkt_start(1, 5000, own));
    if (peer.receive_type(9, 90000) != head(9) + net_u32(1))
        return "no ready packet";

    // The rider's states at the server's clock every fourth tick; its
    // passages of the lap as gate progress once it has gone a while.
    auto t0 = Clock::now();
    int last = (int)SERVER_START;
    bool passages_sent = false, passages_acked = false;
    double passages_time = 0.0;
    std::string progress;
    for (;;) {
        int t = (int)SERVER_START + (int)(seconds_since(t0) * 128.0);
        if (t - (int)SERVER_START > MOVING_TICKS)
            break;
        if (t >= last + 4 || t == (int)SERVER_START) {
            float x = track.x0 + SPEED * (float)(t - (int)SERVER_START);
            std::string p = net_pkt_states(1, (uint32_t)t, 0, 1);
            p += net_state_record(REMOTE, 8, (uint32_t)t,
                                  (const unsigned char *)record_at_x(track.record, x).data());
            peer.send(p);
            last = t;
        }
        if (!passages_sent && t - (int)SERVER_START > MOVING_TICKS * 3 / 4) {
            progress = net_u32(1) + net_u32((uint32_t)track.passages);
            for (int i = 0; i < track.passages; i++)
                progress += net_u32(REMOTE) + net_u32((uint32_t)i) +
                            net_u32((uint32_t)(t - track.passages + i));
            passages_sent = true;
        }
        if (passages_sent && !passages_acked && seconds_since(t0) >= passages_time) {
            peer.send(net_pkt_reliable(0, NET_MSG_GATE_PROGRESS, progress));
            passages_time = seconds_since(t0) + 0.5;
        }
        std::string d = peer.receive(2);
        if (d == net_byte(18) + net_u32(OWN_SLOT) + net_u32(CONNECTION) + net_u32(0))
            passages_acked = true;
    }
    if (!passages_acked)
        return "the gate progress was never acknowledged";

    // The rider falls silent; the race ends with its results.
    if (!wait_for_file(results, 60.0))
        return "the race did not finish";
    // Closed as by the window's close button.
    if (pid.load() <= 0 || kill(pid.load(), SIGTERM) != 0)
        return "the program was not running to close it";
    if (peer.receive_type(15, 30000) != head(15))
        return "no goodbye";
    return "";
}

}  // namespace

TEST(OnlineGame, RaceAgainstAPeerRiderAndPlayItsDemoBack)
{
    std::string dir = test_temp_dir("online-race");
    std::string xdg = dir + "/xdg";
    NetPeer peer;
    ASSERT_GE(peer.fd, 0);

    // The track as the program will load it.
    TrackFacts track;
    ASSERT_TRUE(race_harness_open("rabbithill"));
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    race_harness_start(lineup, 0, 1);
    memcpy(track.digest, track_world.track_digest, 20);
    uint8_t r[BIKE_STATE_BYTES];
    phys_state_pack(race_bikes[0], r);
    track.record.assign((const char *)r, BIKE_STATE_BYTES);
    track.x0 = frame_x(0);
    track.passages = track_world.track_timing.first_lap_length;
    ASSERT_GT(track.passages, 0);

    // Frames: the main menu, New Race, Record Demo to "Yes", back to the
    // game; then the peer may start the race.
    GameScript script;
    for (const char *key : {"Escape", "Return", "Down", "Down", "Down", "Right", "Escape"})
        script.key(key);
    script.at(script.frame + 2, "capture " + dir + "/record-on.ppm");
    GameLaunch spec = game_window_launch(dir, xdg, script.text);
    spec.share_display = true;   // the program itself is spawned: SIGTERM reaches it
    spec.timeout_seconds = 240;
    std::atomic<int> pid{0};
    spec.pid = &pid;
    spec.args = {"--connect", peer.address(), "--lock-fps", "10", "--nosound"};

    GameRunResult run{};
    std::thread game([&] { run = game_run(spec); });
    std::string failure = serve(peer, track, dir, xdg + "/Kestrow/results.txt", pid);
    if (!failure.empty() && pid.load() > 0)
        kill(pid.load(), SIGTERM);
    game.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(run.status, 0) << run.err;
    std::string log = test_read_file(xdg + "/Kestrow/lastlog.txt");
    EXPECT_NE(log.find("Contacting server"), std::string::npos);
    EXPECT_EQ(log.find("Client track modified"), std::string::npos);
    std::string results = test_read_file(xdg + "/Kestrow/results.txt");
    EXPECT_NE(results.find("|Laps=1|Track=rabbithill|"), std::string::npos) << results;

    // The recorded demo: the peer's rider moves as the peer moved it.
    std::string demo = xdg + "/Kestrow/demos/default.kwdemo";
    ASSERT_TRUE(fsys::exists(demo));
    std::string play = "@demos/default.kwdemo";
    const char *old = getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    fs_reset();
    int empty[RACE_SLOTS] = {};
    demo_state.play_file = play.c_str();
    race_start(empty, 1, 0, 0, 10, 2);
    demo_state.play_file = nullptr;
    int peer_rider = -1;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s] && strcmp(race_bikes[s]->number, "77") == 0)
            peer_rider = s;
    ASSERT_GE(peer_rider, 0);
    float lo = 1e9f, hi = -1e9f;
    for (int k = 0; k < 1024; k++) {
        race_tick();
        lo = std::min(lo, frame_x(peer_rider));
        hi = std::max(hi, frame_x(peer_rider));
    }
    // Online the program runs in real time, so on a loaded machine fewer of
    // the peer's states reach the demo; the rider still covers a good part
    // of the peer's path, and never more than it.
    EXPECT_GT(hi - lo, SPEED * MOVING_TICKS * 0.3f);
    EXPECT_LT(hi, track.x0 + SPEED * MOVING_TICKS + 1.0f);
    EXPECT_GT(lo, track.x0 - 1.0f);
    race_harness_close();
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    fs_reset();
}
