/*
 * These tests record races into demo files in a temporary home folder and play them back into
 * other bikes, checking file bytes, race state and poses. A test fills the race slots, calls the
 * open, tick or frame, and close functions itself, and sets the clock by hand between them.
 * Recorder, player and tests meet only in global records, so the fixture resets these before each
 * test and closes both files afterwards. For playback and seeking, synthetic frames carry their
 * frame and rider number in the x coordinate, which tells from a bike's pose which record it was
 * last given.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike/bike_test_world.h"
#include "bike/snd_engine.h"
#include "core/fs_fixture.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "race/demo.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/standings.h"
#include "race/rider_history.h"
#include "support/test_terrain.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// The initializer registers the environment before main runs the tests, and GoogleTest then owns
// it. The pointer exists only to give the call a place at namespace scope.
const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

typedef std::array<uint8_t, BIKE_STATE_BYTES> Record;

const char MODEL[] = "kx450f(2013)";
// The folder names are writable arrays because track_dirs takes a table of plain char pointers,
// which string literals do not convert to.
char track_rabbit[] = "rabbit_hill";
char track_burrow[] = "burrow_bowl";
char *installed_tracks[] = {track_rabbit, track_burrow};

// The engine voice gain the demo gave the slot's rider.
float gain(int slot)
{
    return engine_voices[slot].voice_gain;
}

// The bike's gate passages given outright, and read back.
void set_passages(BikeObject *bike, const std::vector<int> &ticks)
{
    race_rider_reset(bike);
    for (int t : ticks)
        util_array_append(&race_rider(bike)->gate_ticks, &t);
    // The count is stored apart from the tick array, so the two have to be set together.
    bike->gates_passed = (int)ticks.size();
}
std::vector<int> passages(const BikeObject *bike)
{
    std::vector<int> out;
    for (int i = 0; i < race_bike_gate_count(bike); i++)
        out.push_back(race_bike_gate_tick(bike, i));
    return out;
}

// A race step that only moves the clock, noting the dirt density it ran
// with.
int ticks_run = 0;
// Holds -1 until a tick runs with a nonzero density, so -1 after a skip proves that each of its
// ticks ran with 0.
int roost_seen = -1;
void fake_race_tick()
{
    ticks_run++;
    if (runtime_settings.roost_frequency != 0)
        roost_seen = runtime_settings.roost_frequency;
    phys_race.tick++;
}

// Reads a little-endian number by starting at the highest byte: the bytes 10 27 00 (hex) give
// 0x002710, that is 10000.
uint32_t value_at(const uint8_t *rec, int at, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--)
        v = v << 8 | rec[at + k];
    return v;
}

// The inverse of value_at, lowest byte first. Bits above the given number of bytes are dropped, so
// three bytes hold at most 2^24 - 1.
void put(uint8_t *rec, int at, int bytes, uint32_t v)
{
    for (int k = 0; k < bytes; k++)
        rec[at + k] = (uint8_t)(v >> (8 * k));
}

// The old 26-byte form of a record.
std::string old_form(const Record &r)
{
    // Bytes 0 to 19 are the same in both forms. Of the rest only the last five, 34 to 38, are
    // carried over, which with the slide byte makes 20 + 1 + 5 = 26.
    std::string out((const char *)r.data(), 20);
    out += (char)0x80;              // rider half way along his slide
    out += (char)r[34];
    out += (char)r[35];
    out += (char)r[36];
    out += (char)r[37];
    out += (char)r[38];
    return out;
}

// Builds a complete header whose riders are numbered from 0. The default rest stands for length 0,
// one lap and start tick 0, so header(5, 2) begins with "KW05 2 0 1 0" and ends with the number
// line "1".
std::string header(int version, int riders, const char *rest = " 0 1 0")
{
    std::string h = "KW0" + std::to_string(version) + " " + std::to_string(riders) + rest +
                    "\nrabbit_hill\n";
    for (int k = 0; k < riders; k++)
        h += std::string(MODEL) + "||||\n" + std::to_string(k) + "\n";
    return h;
}

// Gives each test an empty field of external slots, a flat terrain, two installed tracks and a
// home folder of its own. The globals it replaces are saved in members and put back in TearDown.
class DemoTest : public BikeWorldTest {
protected:
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        folders = std::make_unique<FsFolders>("demo");
        saved_terrain = track_world.active_terrain;
        field = test_field(6, 2.0f, [](int, int) { return -10.0f; });   // E = 256 ft
        track_world.active_terrain = field.get();
        saved_dirs = track_run.track_dirs;
        saved_count = track_run.track_count;
        saved_folder = track_world.track_folder;
        track_run.track_dirs = installed_tracks;
        track_run.track_count = 2;
        track_world.track_folder = "rabbit_hill";
        for (int s = 0; s < DEMO_SLOTS; s++)
            kinds[s] = SLOT_EXTERNAL;
        // Playback sets the gain to 1 or 0, so -1 marks a voice that it has not touched.
        for (EngineVoice &v : engine_voices)
            v.voice_gain = -1.0f;
        demo_state = DemoState{};
        race_net = RaceNetState{};
        start_tick = length_ticks = laps = finished = time_trial = 0;
        net_history_clear();
        msg_clear();
    }
    // The demo files are closed first, while the bikes and the home folder they use still exist.
    // The base class comes last, after all bikes are freed.
    void TearDown() override
    {
        demo_play_close();
        // Closing a recording with a save name stores it under that name. Clearing it lets a test
        // that stopped half way close without this.
        demo_state.save_name[0] = '\0';
        demo_record_close();
        race_net = RaceNetState{};
        demo_set_skip_tick(nullptr);
        accurate_skip = 0;
        free_bikes();
        for (BikeObject *b : references)
            bike_free(b);
        net_history_clear();
        track_run.track_dirs = saved_dirs;
        track_run.track_count = saved_count;
        track_world.track_folder = saved_folder;
        // The terrain pointer has to go back before the fixture is destroyed, because field owns
        // the terrain it points to until then.
        track_world.active_terrain = saved_terrain;
        phys_race.tick = 0;
        folders.reset();
        BikeWorldTest::TearDown();
    }

    // Puts a new bike into the race, where free_bikes later frees it. The slot must be empty, or
    // the pointer to its former bike is lost.
    BikeObject *add_bike(int slot, int kind, const char *number = "1")
    {
        bikes[slot] = bike_create(MODEL, slot, number, nullptr, nullptr, nullptr, nullptr);
        // Rider records belong to the slot and outlive a bike, so passages of an earlier bike
        // there are cleared.
        race_rider_reset(bikes[slot]);
        kinds[slot] = kind;
        return bikes[slot];
    }
    // A bike outside the race, given the same records by hand.
    BikeObject *reference_bike()
    {
        // Reference bikes are listed here and not in race_bikes, so they survive a free_bikes in
        // the middle of a test and are freed in TearDown.
        references.push_back(bike_create(MODEL, 150, "0", nullptr, nullptr, nullptr, nullptr));
        return references.back();
    }
    void free_bikes()
    {
        // Runs over empty slots too and hands their null pointers to bike_free. The kinds go back
        // to external, so a test can fill the slots anew.
        for (int s = 0; s < DEMO_SLOTS; s++) {
            bike_free(bikes[s]);
            bikes[s] = nullptr;
            kinds[s] = SLOT_EXTERNAL;
        }
    }

    std::string home_file(const std::string &name) { return folders->home + name; }
    // Writes a demo into the home folder and chooses it for playback.
    void choose(const std::string &bytes, const char *name = "demos/test.kwdemo")
    {
        // play_file keeps only a pointer, so the path lives in a member. The next choose
        // overwrites it, which is why a test closes one demo before choosing another.
        chosen = home_file(name);
        FsFolders::put(chosen, bytes);
        demo_state.play_file = chosen.c_str();
    }

    static bool message_has(const char *text)
    {
        // Looks for the text anywhere within a line, among all lines still in the ring. Without a
        // msg_clear beforehand, a message from an earlier step could match.
        for (const auto &line : message_ring.msg_ring)
            if (strstr(line, text))
                return true;
        return false;
    }

    // The record of a bike at rest at frame x = raw / (2^24 - 1) E.
    Record record_at(uint32_t raw)
    {
        // One resting bike at the middle of the 256 ft frame serves all records. They differ only
        // in the three x bytes written over the packed state, so a mismatch can come only from
        // reading the wrong record.
        if (!rest) {
            rest = reference_bike();
            phys_bike_translate(rest, 128, 0, 128);
        }
        Record r;
        phys_state_pack(rest, r.data());
        put(r.data(), 0, 3, raw);
        return r;
    }
    // Frames of riders x records, record (f, k) at frame x = mark(f, k).
    static uint32_t mark(int frame, int rider) { return (uint32_t)(frame * 1000 + rider * 100 + 50); }
    // Lays the records out as a demo file does, all riders of frame 0, then all of frame 1.
    // Version 4 gets the 26-byte form, others the full 39 bytes.
    std::string frames(int version, int riders, int count)
    {
        std::string out;
        for (int f = 0; f < count; f++) {
            for (int k = 0; k < riders; k++) {
                Record r = record_at(mark(f, k));
                out += version == 4 ? old_form(r) : std::string((const char *)r.data(), r.size());
            }
        }
        return out;
    }
    // Packs the bike again and reads its x back as the raw 24-bit number that record_at put in.
    static uint32_t frame_x(const BikeObject *bike)
    {
        Record r;
        phys_state_pack(bike, r.data());
        return value_at(r.data(), 0, 3);
    }
    // The frame a bike was last posed from (the mark read back to within
    // the record's resolution).
    static int frame_of(const BikeObject *bike, int rider)
    {
        // Rider 1 of frame 2 has the mark 2150. With 2 added, 2152 ends in 52, inside the window
        // of 40 to 60, its hundreds digit 1 is the rider and 2152 / 1000 = 2 the frame. Rounding
        // by a few units stays within the window, and anything else gives -1. One digit for the
        // rider limits this to riders 0 to 9.
        uint32_t x = frame_x(bike) + 2;
        return (x % 100 >= 40 && x % 100 <= 60 && (int)(x % 1000 / 100) == rider) ? (int)(x / 1000)
                                                                                   : -1;
    }

    std::unique_ptr<FsFolders> folders;
    TestField field;
    Terrain *saved_terrain = nullptr;
    char **saved_dirs = nullptr;
    int saved_count = 0;
    const char *saved_folder = nullptr;
    // The race's records the demos read and drive.
    BikeObject **const bikes = race_bikes;
    int *const kinds = slot_kinds;
    // References, so a test that assigns start_tick or laps changes the race itself, and reads
    // back under the same name what opening a demo has set.
    int &start_tick = phys_race.start_tick;
    int &length_ticks = race_state.length_ticks;
    int &laps = race_state.laps;
    int &finished = race_state.finished;
    int &time_trial = race_state.time_trial;
    std::vector<BikeObject *> references;
    // Also listed in references, which is where it gets freed.
    BikeObject *rest = nullptr;
    std::string chosen;
};

// Compares positions exactly, without a tolerance, which holds only for bikes posed from the same
// bytes. The packed states then cover whatever else a record carries.
void expect_same_pose(const BikeObject *a, const BikeObject *b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(a->bodies[i]);
        const dReal *q = dBodyGetPosition(b->bodies[i]);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(p[c], q[c]) << "body " << i;
    }
    Record ra, rb;
    phys_state_pack(a, ra.data());
    phys_state_pack(b, rb.data());
    EXPECT_EQ(ra, rb);
}

// The full round trip: two riders are recorded, the file is checked byte by byte, and other bikes
// then play it.
TEST_F(DemoTest, RecordedTicksPlayBackIntoOtherBikes)
{
    BikeObject *a = add_bike(0, SLOT_LOCAL, "12");
    BikeObject *b = add_bike(1, SLOT_ROBOT, "7");
    add_bike(2, SLOT_EXTERNAL, "99");     // someone else's: not recorded
    phys_bike_translate(a, 60, 0, 60);
    phys_bike_translate(b, 100, 0, 140);
    laps = 3;
    start_tick = 1700;
    demo_record_open();
    ASSERT_TRUE(demo_recording());

    const int TICKS = 6;
    std::vector<Record> rec_a, rec_b;
    for (int t = 0; t < TICKS; t++) {
        phys_race.tick = t;
        // Both bikes move by different amounts each tick, so no two records are alike and a
        // swapped rider or a shifted tick shows.
        phys_bike_translate(a, 1.5f, 0.25f, 0.5f);
        phys_bike_translate(b, -0.75f, 0.0f, 2.0f);
        a->gear = t % 5;
        a->throttle = t / 8.0f;
        a->engine_speed = 100.0f + 50.0f * t;
        b->gear = 4 - t % 5;
        b->engine_speed = 900.0f - 60.0f * t;
        Record ra, rb;
        // Packed before demo_record_tick from the same state, so these are the exact bytes the
        // file must hold.
        phys_state_pack(a, ra.data());
        phys_state_pack(b, rb.data());
        rec_a.push_back(ra);
        rec_b.push_back(rb);
        demo_record_tick();
    }
    demo_record_close();
    EXPECT_FALSE(demo_recording());

    const std::string head =
        "KW05 2 0 3 1700\nrabbit_hill\nkx450f(2013)||||\n12\nkx450f(2013)||||\n7\n";
    std::string file = test_read_file(home_file("demos/default.kwdemo"));
    // Six ticks of two riders at 39 bytes are 468 bytes after the header. The record of rider k at
    // tick t starts (2 * t + k) * 39 bytes into them.
    ASSERT_EQ(file.size(), head.size() + TICKS * 2 * BIKE_STATE_BYTES);
    EXPECT_EQ(file.substr(0, head.size()), head);
    for (int t = 0; t < TICKS; t++) {
        size_t at = head.size() + (size_t)t * 2 * BIKE_STATE_BYTES;
        EXPECT_EQ(memcmp(file.data() + at, rec_a[t].data(), BIKE_STATE_BYTES), 0) << t;
        EXPECT_EQ(memcmp(file.data() + at + BIKE_STATE_BYTES, rec_b[t].data(), BIKE_STATE_BYTES),
                  0)
            << t;
    }

    // Played into two external bikes of other slots: each gets exactly its
    // rider's recorded bytes, tick by tick, as a bike given them by hand.
    free_bikes();
    // The file's riders go to the external bikes in slot order, the first to slot 4 and the second
    // to slot 9, whatever slots they were recorded from.
    BikeObject *c = add_bike(4, SLOT_EXTERNAL);
    BikeObject *d = add_bike(9, SLOT_EXTERNAL);
    BikeObject *ref_c = reference_bike();
    BikeObject *ref_d = reference_bike();
    start_tick = laps = 0;
    // A value the header does not contain, so the 0 expected below must have been written by
    // demo_play_open.
    length_ticks = 77;
    ASSERT_EQ(demo_play_open(), 1);
    EXPECT_EQ(demo_state.play_version, 5);
    EXPECT_EQ(demo_state.play_rider_count, 2);
    EXPECT_EQ(demo_state.play_data_offset, (int64_t)head.size());
    EXPECT_STREQ(demo_state.play_track, "rabbit_hill");
    EXPECT_EQ(start_tick, 1700);
    EXPECT_EQ(length_ticks, 0);
    EXPECT_EQ(laps, 3);
    EXPECT_STREQ(demo_riders.rider[0].bike, MODEL);
    EXPECT_STREQ(demo_riders.rider[0].number, "12");
    EXPECT_STREQ(demo_riders.rider[1].number, "7");
    EXPECT_EQ(demo_riders.rider[1].gear, nullptr);

    for (int t = 0; t < TICKS; t++) {
        SCOPED_TRACE(t);
        phys_race.tick = t;
        demo_play_frame();
        phys_state_unpack(ref_c, rec_a[t].data(), 5, 1);
        phys_state_unpack(ref_d, rec_b[t].data(), 5, 1);
        EXPECT_EQ(gain(4), 1.0f);
        EXPECT_EQ(gain(9), 1.0f);
        expect_same_pose(c, ref_c);
        expect_same_pose(d, ref_d);
        EXPECT_EQ(c->gear, t % 5);
    }

    // The data is over: both riders fall silent where they are.
    demo_play_frame();
    EXPECT_EQ(gain(4), 0.0f);
    EXPECT_EQ(gain(9), 0.0f);
    expect_same_pose(c, ref_c);
}

// Covers the optional parts of a header: its number line may have three, four or five numbers, and
// a rider line may stop after the model.
TEST_F(DemoTest, HeadersThatPlay)
{
    // Every field, a long number, a field left empty.
    choose("KW05 2 3000 4 1500\nburrow_bowl\n"
           "crf250|@g.png||@w.png|@h.png|extra\n12345\nyz125\n\n");
    ASSERT_EQ(demo_play_open(), 1);
    EXPECT_EQ(demo_state.play_version, 5);
    EXPECT_EQ(demo_state.play_rider_count, 2);
    EXPECT_STREQ(demo_state.play_track, "burrow_bowl");
    EXPECT_EQ(length_ticks, 3000);
    EXPECT_EQ(laps, 4);
    EXPECT_EQ(start_tick, 1500);
    const DemoRider &r0 = demo_riders.rider[0];
    EXPECT_STREQ(r0.bike, "crf250");
    EXPECT_STREQ(r0.gear, "@g.png");
    // An empty field between two bars is a null pointer, not an empty string, while an empty
    // number line further down stays an empty string.
    EXPECT_EQ(r0.bike_graphics, nullptr);
    EXPECT_STREQ(r0.wheel_graphics, "@w.png");
    EXPECT_STREQ(r0.helmet, "@h.png");
    // Only the first three characters of 12345 are kept, and the sixth field of the rider line is
    // ignored.
    EXPECT_STREQ(r0.number, "123");
    const DemoRider &r1 = demo_riders.rider[1];
    EXPECT_STREQ(r1.bike, "yz125");
    EXPECT_EQ(r1.gear, nullptr);
    EXPECT_EQ(r1.helmet, nullptr);
    EXPECT_STREQ(r1.number, "");
    demo_play_close();

    // Four numbers: the gate drops at 14 s.
    choose("KW04 1 0 2\nrabbit_hill\nkx125\n20\n");
    ASSERT_EQ(demo_play_open(), 1);
    EXPECT_EQ(demo_state.play_version, 4);
    EXPECT_EQ(laps, 2);
    // At 128 ticks a second, 14 s are 14 * 128 = 1792. This start tick applies when the header
    // leaves out its fifth number.
    EXPECT_EQ(start_tick, 1792);
    demo_play_close();

    // Three numbers and no riders: no laps either.
    choose("KW05 0 6400\nrabbit_hill\n");
    ASSERT_EQ(demo_play_open(), 1);
    EXPECT_EQ(demo_state.play_rider_count, 0);
    EXPECT_EQ(length_ticks, 6400);
    EXPECT_EQ(laps, 0);
    EXPECT_EQ(start_tick, 1792);
    demo_play_close();

    // A full field.
    choose(header(5, 160));
    ASSERT_EQ(demo_play_open(), 1);
    EXPECT_EQ(demo_state.play_rider_count, 160);
    EXPECT_STREQ(demo_riders.rider[159].number, "159");
}

TEST_F(DemoTest, HostileHeadersAreRefusedWithAReason)
{
    struct Case {
        const char *what;
        std::string text;
        const char *message;
    };
    const std::string track = "\nrabbit_hill\n";
    // Each message is a fragment that must appear in the refusal. Limits are tested one step
    // outside: 161 riders against the 160 that play, and 2147483648, one more than a 32-bit int
    // holds. The track with a zero byte is built with its length of 27, since the string would
    // otherwise end at that byte.
    const Case cases[] = {
        {"empty file", "", "no header"},
        {"not a demo", "XW05 1 0 1 0" + track, "not a demo header"},
        {"two numbers", "KW05 2" + track, "not a demo header"},
        {"version 3", "KW03 1 0 1 0" + track + "kx125\n1\n", "version 3"},
        {"version 6", "KW06 0 0 1 0" + track, "version 6"},
        {"riders -1", "KW05 -1 0 1 0" + track, "-1 riders"},
        {"riders 161", header(5, 161), "161 riders"},
        {"riders past int", "KW05 2147483648 0 1 0" + track, "out of range"},
        {"huge length", "KW05 1 99999999999999999999999 1 0" + track, "out of range"},
        {"negative laps", "KW05 0 0 -2 0" + track, "negative"},
        {"negative start", "KW05 0 0 2 -600" + track, "negative"},
        {"no track", "KW05 0 0 1 0\n", "track line"},
        {"track up", "KW05 0 0 1 0\n../../etc\n", "unusable track folder"},
        {"track inside up", "KW05 0 0 1 0\nrabbit_hill/../../x\n", "unusable track folder"},
        {"absolute track", "KW05 0 0 1 0\n/tmp/rabbit_hill\n", "unusable track folder"},
        {"unknown track", "KW05 0 0 1 0\nmoon_base\n", "not installed"},
        {"zero byte in track", std::string("KW05 0 0 1 0\nrabbit_hill\0x\n", 27), "track line"},
        {"rider missing", "KW05 2 0 1 0" + track + "kx125\n1\n", "rider 2 of 2 missing"},
        {"rider line cut", "KW05 1 0 1 0" + track + "kx125|@a.png", "rider 1 of 1 missing"},
        {"rider line too long", "KW05 1 0 1 0" + track + std::string(2000, 'k') + "\n1\n",
         "rider 1 of 1 missing"},
        {"number cut", "KW05 1 0 1 0" + track + "kx125\n12", "rider 1 has no number"},
        {"helmet escapes", "KW05 1 0 1 0" + track + "kx125||||@../../../etc/passwd\n1\n",
         "unusable helmet"},
        {"gear by path", "KW05 1 0 1 0" + track + "kx125|/etc/passwd\n1\n", "unusable riding gear"},
        {"graphics without @", "KW05 1 0 1 0" + track + "kx125||kx125.png\n1\n",
         "unusable bike graphics"},
        {"wheels up", "KW05 1 0 1 0" + track + "kx125|||@x/..\\..\\w.png\n1\n",
         "unusable wheel graphics"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, or the "not played" of the case before would satisfy the check.
        msg_clear();
        choose(c.text);
        EXPECT_EQ(demo_play_open(), 0);
        EXPECT_TRUE(message_has("not played")) << message_ring.msg_ring[0];
        EXPECT_TRUE(message_has(c.message)) << message_ring.msg_ring[0];
        // A refusal leaves nothing behind, even when the fault comes after the track or some
        // riders were already read.
        EXPECT_EQ(demo_state.play_stream, nullptr);
        EXPECT_EQ(demo_state.play_rider_count, 0);
        EXPECT_EQ(demo_state.play_track, nullptr);
        EXPECT_EQ(demo_riders.rider[0].bike, nullptr);
        demo_play_frame();    // nothing to play, nothing happens
    }

    // A file that is not there: no demo, no message.
    msg_clear();
    // Without a chosen file the default demo is looked for, and this test has not recorded one.
    demo_state.play_file = nullptr;
    EXPECT_EQ(demo_play_open(), 0);
    EXPECT_FALSE(message_has("not played"));
}

TEST_F(DemoTest, TruncatedFrameSilencesTheRidersItMisses)
{
    BikeObject *a = add_bike(0, SLOT_EXTERNAL);
    BikeObject *b = add_bike(1, SLOT_EXTERNAL);
    std::string data = frames(5, 2, 2);
    // The four records take 156 bytes, and cutting to 127 leaves rider 1 only 10 of the 39 bytes
    // of his last one. Rider 0's record in the same frame stays whole.
    data.resize(data.size() - BIKE_STATE_BYTES + 10);   // rider 1's second record cut short
    choose(header(5, 2) + data);
    ASSERT_EQ(demo_play_open(), 1);
    demo_play_frame();
    EXPECT_EQ(frame_of(a, 0), 0);
    EXPECT_EQ(frame_of(b, 1), 0);
    Record held;
    phys_state_pack(b, held.data());

    phys_race.tick = 1;
    demo_play_frame();
    EXPECT_EQ(gain(0), 1.0f);
    EXPECT_EQ(frame_of(a, 0), 1);
    EXPECT_EQ(gain(1), 0.0f);
    Record now;
    phys_state_pack(b, now.data());
    // The ten bytes that were there are not applied: the bike keeps the pose of the frame before.
    EXPECT_EQ(now, held);
}

TEST_F(DemoTest, OldDemoPlaysTwentySixByteRecordsAndStaysAligned)
{
    // Three recorded riders, two bikes to play them: the third rider's
    // records are read and dropped every frame.
    BikeObject *a = add_bike(3, SLOT_EXTERNAL);
    BikeObject *b = add_bike(8, SLOT_EXTERNAL);
    BikeObject *ref = reference_bike();
    // Long enough for the one-second skip from tick 2, which needs the frames up to 129.
    const int FRAMES = 200;
    std::string head = header(4, 3);
    choose(head + frames(4, 3, FRAMES));
    ASSERT_EQ(demo_play_open(), 1);
    EXPECT_EQ(demo_record_size(demo_state.play_version), 26);
    for (int f = 0; f < 3; f++) {
        phys_race.tick = f;
        demo_play_frame();
        EXPECT_EQ(frame_of(a, 0), f);
        EXPECT_EQ(frame_of(b, 1), f);
        Record r = record_at(mark(f, 0));
        // The old record lacks part of the state, so the reference is posed from the same 26 bytes
        // and not from the full record.
        std::string v4 = old_form(r);
        phys_state_unpack(ref, (const uint8_t *)v4.data(), 4, 1);
        expect_same_pose(a, ref);
    }
    // Three frames of three riders at 26 bytes are 234 bytes. Reading only the two riders that
    // have bikes would leave the stream 78 bytes short.
    EXPECT_EQ(demo_state.play_stream->pos, (int64_t)(head.size() + 3 * 3 * 26));

    // A skip moves by 26 bytes per rider and frame.
    demo_seek(1.0f);
    EXPECT_EQ(phys_race.tick, 2 + 128);
    EXPECT_EQ(demo_state.play_stream->pos, (int64_t)head.size() + (2 + 128) * 3 * 26);
    // The clock shows the next frame to play, so the bikes stand at the one before it: tick 130,
    // pose of frame 129.
    EXPECT_EQ(frame_of(a, 0), 2 + 128 - 1);
    EXPECT_EQ(frame_of(b, 1), 2 + 128 - 1);
}

TEST_F(DemoTest, SeekLandsOnTheFrameOfTheTick)
{
    BikeObject *a = add_bike(0, SLOT_EXTERNAL);
    BikeObject *b = add_bike(1, SLOT_EXTERNAL);
    // 400 frames are a little over three seconds, enough for the short skips, while ten seconds on
    // from tick 64 would need frame 1344.
    const int FRAMES = 400;
    std::string head = header(5, 3);
    choose(head + frames(5, 3, FRAMES));
    ASSERT_EQ(demo_play_open(), 1);
    auto frame_start = [&](int64_t f) { return (int64_t)head.size() + f * 3 * BIKE_STATE_BYTES; };
    demo_play_frame();

    // One second on: frames 126 and 127 are read, the clock shows 128.
    demo_seek(1.0f);
    EXPECT_EQ(phys_race.tick, 128);
    EXPECT_EQ(demo_state.play_stream->pos, frame_start(128));
    EXPECT_EQ(frame_of(a, 0), 127);
    EXPECT_EQ(frame_of(b, 1), 127);

    // Half a second back: gates passed after tick 64 are dropped (a
    // skipped passage, tick -1, with them), the race is not over any more.
    set_passages(a, {10, 40, 90, 120});
    set_passages(b, {10, -1, 100});
    finished = 1;
    // Cleared so that the count of 2 after the skip can only come from new standings.
    standings_count = 0;
    demo_seek(-0.5f);
    EXPECT_EQ(phys_race.tick, 64);
    EXPECT_EQ(demo_state.play_stream->pos, frame_start(64));
    EXPECT_EQ(frame_of(a, 0), 63);
    EXPECT_EQ(passages(a), (std::vector<int>{10, 40}));
    EXPECT_EQ(passages(b), (std::vector<int>{10}));
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(standings_count, 2);   // the standings built again

    // Back past the start: from frame 0.
    demo_seek(-5.0f);
    // A skip reads two frames before the tick it lands on, so the earliest tick it reaches is 2,
    // with frames 0 and 1 read.
    EXPECT_EQ(phys_race.tick, 2);
    EXPECT_EQ(frame_of(a, 0), 1);

    // Refused: past the end of the file, while recording, with a robot.
    phys_race.tick = 64;
    // The line above moved only the clock. A skip by zero brings the stream to frame 64 as well,
    // which gives the refusals below a position to compare with.
    demo_seek(-0.0f);   // lands on 64 again
    int64_t pos = demo_state.play_stream->pos;
    demo_seek(10.0f);
    EXPECT_EQ(phys_race.tick, 64);
    EXPECT_EQ(demo_state.play_stream->pos, pos);
    demo_record_open();
    ASSERT_TRUE(demo_recording());
    demo_seek(1.0f);
    EXPECT_EQ(phys_race.tick, 64);
    demo_record_close();
    add_bike(7, SLOT_ROBOT);
    demo_seek(1.0f);
    EXPECT_EQ(phys_race.tick, 64);
    // The robot leaves again, so the steps below run with external bikes only.
    bike_free(bikes[7]);
    bikes[7] = nullptr;
    kinds[7] = SLOT_EXTERNAL;

    // The accurate skip runs the race forward with no dirt.
    accurate_skip = 1;
    demo_set_skip_tick(fake_race_tick);
    runtime_settings.roost_frequency = 700;
    ticks_run = 0;
    demo_seek(0.5f);
    EXPECT_EQ(phys_race.tick, 128);
    // Half a second is 64 ticks, each run through the hook, which moves the clock from 64 to 128.
    // The density is 0 during the run and 700 again afterwards.
    EXPECT_EQ(ticks_run, 64);
    EXPECT_EQ(roost_seen, -1);
    EXPECT_EQ(runtime_settings.roost_frequency, 700);
    EXPECT_EQ(demo_state.play_stream->pos, pos);   // the file was not moved
}

TEST_F(DemoTest, CompressedDemoPlaysButDoesNotSeek)
{
    BikeObject *a = add_bike(0, SLOT_EXTERNAL);
    add_bike(1, SLOT_EXTERNAL);
    std::string bytes = header(5, 2) + frames(5, 2, 300);
    std::string path = home_file("demos/packed.kwdemo");
    std::filesystem::create_directories(home_file("demos"));
    // The file on disk ends in .gz, but play_file names it without the ending, so opening has to
    // find the packed file by itself.
    gzFile f = gzopen((path + ".gz").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, bytes.data(), (unsigned)bytes.size());
    gzclose(f);
    demo_state.play_file = path.c_str();
    ASSERT_EQ(demo_play_open(), 1);
    demo_play_frame();
    demo_seek(1.0f);
    EXPECT_EQ(phys_race.tick, 0);
    phys_race.tick = 1;
    demo_play_frame();
    // The refused skip has not moved the stream either: the next frame read is number 1, right
    // after frame 0.
    EXPECT_EQ(frame_of(a, 0), 1);
}

TEST_F(DemoTest, SeekOffsetsFarIntoALargeFileUse64Bits)
{
    EXPECT_EQ(demo_record_size(4), 26);
    EXPECT_EQ(demo_record_size(5), 39);
    EXPECT_EQ(demo_record_size(3), 0);
    EXPECT_EQ(demo_record_size(6), 0);
    // The offset is 18720000000 bytes, far more than 32 bits hold. The LL suffix makes the
    // expected product 64 bits wide too.
    EXPECT_EQ(demo_frame_offset(100, 3000000, 160, 5), 100 + 3000000LL * 160 * 39);
    EXPECT_EQ(demo_frame_offset(100, 3000000, 160, 4), 100 + 3000000LL * 160 * 26);

    // 160 riders and 800000 frames: about 5 GB, most of it a hole in a
    // sparse file.
    add_bike(0, SLOT_EXTERNAL);
    add_bike(1, SLOT_EXTERNAL);
    std::string head = header(5, 160);
    choose(head);
    std::error_code ec;
    const int64_t frame_bytes = 160 * BIKE_STATE_BYTES;
    // Growing the file fills it with zeros, so the frames read after the skip are all-zero
    // records. Only the clock and the position are checked, not the poses.
    std::filesystem::resize_file(chosen, (uintmax_t)(head.size() + 800000 * frame_bytes), ec);
    // A file system that refuses a file of this size skips the test instead of failing it.
    if (ec)
        GTEST_SKIP() << "no room for a sparse file: " << ec.message();
    ASSERT_EQ(demo_play_open(), 1);
    phys_race.tick = 700000;
    demo_seek(1.0f);
    EXPECT_EQ(phys_race.tick, 700128);
    // Frame 700128 at 6240 bytes a frame lies 4368798720 bytes after the header, just beyond 2^32
    // = 4294967296, so an offset cut to 32 bits would land elsewhere.
    EXPECT_EQ(demo_state.play_stream->pos, (int64_t)head.size() + 700128 * frame_bytes);
    EXPECT_GT(demo_state.play_stream->pos, (int64_t)1 << 32);
    demo_play_close();
    std::filesystem::remove(chosen, ec);
}

TEST_F(DemoTest, NamedDemoNeverReplacesAnExistingOne)
{
    add_bike(0, SLOT_LOCAL, "5");
    laps = 1;
    demo_record_open();
    demo_record_tick();
    // The name is read when the recording closes, so it can be given after the ticks are written.
    snprintf(demo_state.save_name, sizeof demo_state.save_name, "race.kwdemo");
    demo_record_close();
    std::string first = test_read_file(home_file("demos/race.kwdemo"));
    EXPECT_EQ(first.substr(0, 16), "KW05 1 0 1 0\nrab");
    // The recording moves to the chosen name, no copy stays under the default one, and the name is
    // used up.
    EXPECT_FALSE(std::filesystem::exists(home_file("demos/default.kwdemo")));
    EXPECT_EQ(demo_state.save_name[0], '\0');

    // Nine laps mark the second recording, so the header shows which of the two a file holds.
    laps = 9;
    demo_record_open();
    demo_record_tick();
    snprintf(demo_state.save_name, sizeof demo_state.save_name, "race.kwdemo");
    demo_record_close();
    EXPECT_TRUE(message_has("already exists"));
    EXPECT_EQ(test_read_file(home_file("demos/race.kwdemo")), first);
    // The refused recording is not lost but stays under the default name.
    EXPECT_EQ(test_read_file(home_file("demos/default.kwdemo")).substr(0, 12), "KW05 1 0 9 0");
    EXPECT_EQ(demo_state.save_name[0], '\0');
}

TEST_F(DemoTest, TimeTrialLapsLiveInTheTrackFolder)
{
    BikeObject *a = add_bike(0, SLOT_LOCAL, "3");
    time_trial = 1;
    demo_record_open();
    ASSERT_TRUE(demo_recording());
    demo_record_tick();
    demo_record_close();
    std::string lap = test_read_file(home_file("rabbit_hill/lastlap.kwdemo"));
    ASSERT_FALSE(lap.empty());
    EXPECT_FALSE(std::filesystem::exists(home_file("demos/default.kwdemo")));

    // The lap just recorded does not count: time trial playback opens fastlap.kwdemo, while
    // recording writes lastlap.kwdemo.
    EXPECT_EQ(demo_play_open(), 0);   // no fast lap yet
    FsFolders::put(home_file("rabbit_hill/fastlap.kwdemo"), lap);
    BikeObject *ghost = add_bike(1, SLOT_EXTERNAL);
    ASSERT_EQ(demo_play_open(), 1);
    demo_play_frame();
    // Unpacking and packing a position again may round by one step of the 24-bit number, hence the
    // tolerance of 1.
    EXPECT_NEAR((double)frame_x(ghost), (double)frame_x(a), 1.0);
}

TEST_F(DemoTest, OnlineFramesFollowTheHistoryOneSecondLate)
{
    race_net.online = 1;
    race_net.server_slot = 3;
    race_net.race_entry = 3;
    int *last_state = race_net.last_state_tick;
    // The strings are handed out as pointers, so the numbers are kept in static storage, one per
    // slot, and stay valid after the call returns.
    race_net.rider = [](int slot, RaceRiderStrings *out) {
        static std::string numbers[DEMO_SLOTS];
        numbers[slot] = std::to_string(slot);
        out->number = numbers[slot].c_str();
        out->bike = "crf250";
        out->gear = slot == 5 ? "@rider_body-alt1.png" : nullptr;
    };
    add_bike(3, SLOT_LOCAL);
    add_bike(5, SLOT_EXTERNAL);
    add_bike(8, SLOT_EXTERNAL);
    Record r3 = record_at(3000), r5 = record_at(5000), r8 = record_at(8000);
    // Nonzero values, so that the recorder's clearing of these two bytes shows in the file.
    r8[37] = r8[38] = 0x44;
    // The states belong to tick 99 and are expected in the frame written at tick 226, so the file
    // follows the history and not the bikes' present poses.
    net_history_store(3, r3.data(), 99);
    net_history_store(5, r5.data(), 99);
    net_history_store(8, r8.data(), 99);
    last_state[3] = -1000;    // the own rider is never cut
    last_state[5] = 200;
    // A last state at tick 98 is 128 ticks old at tick 226, which cuts the rider. Slot 5, heard 26
    // ticks before, is kept.
    last_state[8] = 226 - 128;  // silent for a second

    demo_record_open();
    phys_race.tick = 100;
    demo_record_tick();        // too early: nothing
    phys_race.tick = 226;
    demo_record_tick();
    demo_record_close();

    // Riders stand in slot order, with the strings from the callback: crf250, although the bikes
    // were created as another model.
    const std::string head = "KW05 3 0 0 0\nrabbit_hill\ncrf250||||\n3\n"
                             "crf250|@rider_body-alt1.png|||\n5\ncrf250||||\n8\n";
    std::string file = test_read_file(home_file("demos/default.kwdemo"));
    ASSERT_EQ(file.size(), head.size() + 3 * BIKE_STATE_BYTES);
    EXPECT_EQ(file.substr(0, head.size()), head);
    Record cut = r8;
    // A cut rider keeps his record in the frame, so the size stays the same for all riders. Only
    // its first nine bytes and the last two are zero.
    memset(cut.data(), 0, 9);
    cut[37] = cut[38] = 0;
    for (Record *r : {&r3, &r5, &cut}) {   // bit 0 of bytes 18 and 19 as the history gives them
        (*r)[18] &= 0xFE;
        (*r)[19] &= 0xFE;
    }
    EXPECT_EQ(memcmp(file.data() + head.size(), r3.data(), BIKE_STATE_BYTES), 0);
    EXPECT_EQ(memcmp(file.data() + head.size() + 39, r5.data(), BIKE_STATE_BYTES), 0);
    EXPECT_EQ(memcmp(file.data() + head.size() + 78, cut.data(), BIKE_STATE_BYTES), 0);

    // A spectator's own placeholder is left out.
    race_net.race_entry = DEMO_SLOTS;
    demo_record_open();
    demo_record_close();
    EXPECT_EQ(test_read_file(home_file("demos/default.kwdemo")).substr(0, 13), "KW05 2 0 0 0\n");
}

}  // namespace
