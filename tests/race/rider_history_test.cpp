#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike/bike_test_world.h"
#include "race/race.h"
#include "race/rider_history.h"
#include "support/test_terrain.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

struct Record {
    uint8_t b[BIKE_STATE_BYTES];
};

void put(uint8_t *rec, int at, int bytes, uint32_t v)
{
    for (int k = 0; k < bytes; k++)
        rec[at + k] = (uint8_t)(v >> (8 * k));
}

uint32_t get(const uint8_t *rec, int at, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--)
        v = v << 8 | rec[at + k];
    return v;
}

// A record with the two quaternions of a turn about y by angle, the given
// frame x, rpm, wheel and state bytes and every other field at mid scale.
Record make_record(uint32_t x, double angle, uint32_t rpm, uint8_t wheel, uint8_t state)
{
    Record r;
    memset(r.b, 0x80, sizeof r.b);
    put(r.b, 0, 3, x);
    double q[4] = {std::cos(angle / 2), 0, std::sin(angle / 2), 0};
    for (int at : {9, 26})
        for (int k = 0; k < 4; k++)
            put(r.b, at + 2 * k, 2, (uint32_t)std::floor((q[k] + 1) * 0.5 * 65535));
    put(r.b, 37, 2, rpm);
    r.b[34] = r.b[35] = wheel;
    r.b[36] = state;
    r.b[18] = 0x81;   // reserved bit set, as a peer might send it
    return r;
}

double quaternion_length(const uint8_t *rec, int at)
{
    double sum = 0;
    for (int k = 0; k < 4; k++) {
        double c = get(rec, at + 2 * k, 2) / 65535.0 * 2 - 1;
        sum += c * c;
    }
    return std::sqrt(sum);
}


class RiderHistoryTest : public BikeWorldTest {
protected:
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        net_history_clear();
        memset(race_bikes, 0, sizeof race_bikes);
    }
    void TearDown() override
    {
        for (BikeObject *&bike : race_bikes) {
            bike_free(bike);
            bike = nullptr;
        }
        net_history_clear();
        BikeWorldTest::TearDown();
    }
};

TEST_F(RiderHistoryTest, HalfWayBetweenTwoStoredStates)
{
    Record a = make_record(1000000, 0.0, 10000, 100, 0x32);
    Record b = make_record(1000400, 1.0, 12000, 120, 0x42);
    net_history_store(7, a.b, 100);
    net_history_store(7, b.b, 104);

    uint8_t out[BIKE_STATE_BYTES];
    net_state_at(7, out, 102);
    EXPECT_EQ(get(out, 0, 3), 1000200u);
    EXPECT_EQ(get(out, 37, 2), 11000u);
    EXPECT_EQ(out[34], 110);
    EXPECT_EQ(out[18], 0x80);    // reserved bit cleared
    // Half the turn, normalised.
    for (int at : {9, 26}) {
        EXPECT_NEAR(quaternion_length(out, at), 1.0, 1e-4);
        double w = get(out, at, 2) / 65535.0 * 2 - 1;
        double y = get(out, at + 4, 2) / 65535.0 * 2 - 1;
        EXPECT_NEAR(2 * std::atan2(y, w), 0.5, 1e-3);
    }

    // At the stored ticks, and on either side of them.
    net_state_at(7, out, 104);
    EXPECT_EQ(memcmp(out, b.b, BIKE_STATE_BYTES), 0);
    net_state_at(7, out, 101);
    EXPECT_EQ(get(out, 0, 3), 1000100u);
    net_state_at(7, out, 500);   // past the newest: the newest, bit 0 cleared
    EXPECT_EQ(get(out, 0, 3), 1000400u);
    EXPECT_EQ(out[18], 0x80);
}

TEST_F(RiderHistoryTest, WheelBytesTurnTheShortWayRound)
{
    struct Case {
        uint8_t a, b;
        float f;
        uint8_t expect;
    };
    const Case cases[] = {
        {250, 5, 0.5f, 0},      // forward through 255/0
        {250, 5, 0.25f, 252},
        {5, 250, 0.5f, 0},      // a little way back through 0
        {100, 120, 0.5f, 110},
        {120, 100, 0.5f, 110},  // back by less than an eighth of a turn
        {10, 200, 0.5f, 105},   // forward most of a turn
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.a << " -> " << (int)c.b);
        Record a = make_record(0, 0, 0, c.a, 0);
        Record b = make_record(0, 0, 0, c.b, 0);
        uint8_t out[BIKE_STATE_BYTES];
        net_state_lerp(out, a.b, b.b, c.f);
        EXPECT_EQ(out[34], c.expect);
        EXPECT_EQ(out[35], c.expect);
    }
}

TEST_F(RiderHistoryTest, StateByteIsNeverABlendOfTwoStates)
{
    // A dab in first gear (8) and first gear without it (0): any number
    // between them reads as a crash (7) or another gear.
    Record a = make_record(0, 0, 0, 0, 0x08);
    Record b = make_record(0, 0, 0, 0, 0x00);
    uint8_t out[BIKE_STATE_BYTES];
    for (int i = 0; i <= 20; i++) {
        float f = i / 20.0f;
        net_state_lerp(out, a.b, b.b, f);
        EXPECT_EQ(out[36], f < 0.5f ? 0x08 : 0x00) << f;
    }
    net_history_store(3, a.b, 10);
    net_history_store(3, b.b, 18);
    for (int t = 10; t <= 18; t++) {
        net_state_at(3, out, t);
        EXPECT_NE(out[36] & 7, 7) << t;
    }
    // f = 0 copies a (but for the reserved bit).
    net_state_lerp(out, a.b, b.b, 0.0f);
    a.b[18] &= 0xFE;
    EXPECT_EQ(memcmp(out, a.b, BIKE_STATE_BYTES), 0);
}

TEST_F(RiderHistoryTest, EmptyOrOutrunHistoryGivesTheLiveBike)
{
    TestField field = test_field(6, 2.0f, [](int, int) { return 0.0f; });
    Terrain *saved = track_world.active_terrain;
    track_world.active_terrain = field.get();
    race_bikes[5] = bike_create("kx450f(2013)", 5, "5", nullptr, nullptr, nullptr, nullptr);
    phys_bike_translate(race_bikes[5], 40, 0, 40);
    uint8_t live[BIKE_STATE_BYTES], out[BIKE_STATE_BYTES];
    phys_state_pack(race_bikes[5], live);

    net_state_at(5, out, 300);            // nothing received
    EXPECT_EQ(memcmp(out, live, BIKE_STATE_BYTES), 0);
    net_state_at(6, out, 300);            // no bike either
    for (uint8_t byte : out)
        EXPECT_EQ(byte, 0);
    net_state_at(-1, out, 300);
    net_state_at(HISTORY_SLOTS, out, 300);
    EXPECT_EQ(out[0], 0);

    // 130 states four ticks apart: the ring keeps the last 128, so the
    // first two are gone and a tick before the oldest kept one is answered
    // by the live bike.
    for (int i = 0; i < 130; i++) {
        Record r = make_record((uint32_t)i * 10, 0, 0, 0, 0);
        net_history_store(5, r.b, i * 4);
    }
    EXPECT_EQ(rider_history.newest[5], 2);
    net_state_at(5, out, 4);              // tick 4 went with the second state
    EXPECT_EQ(memcmp(out, live, BIKE_STATE_BYTES), 0);
    net_state_at(5, out, 8);              // the oldest kept, but nothing before it
    EXPECT_EQ(memcmp(out, live, BIKE_STATE_BYTES), 0);
    net_state_at(5, out, 10);             // between the two oldest kept
    EXPECT_EQ(get(out, 0, 3), 25u);
    net_state_at(5, out, 8 + 4 * 64 + 2); // half-way after the 66th kept state
    EXPECT_EQ(get(out, 0, 3), 665u);
    net_state_at(5, out, 129 * 4);
    EXPECT_EQ(get(out, 0, 3), 1290u);

    // A race announcement empties it again.
    net_history_clear();
    net_state_at(5, out, 10);
    EXPECT_EQ(memcmp(out, live, BIKE_STATE_BYTES), 0);
    track_world.active_terrain = saved;
}

}  // namespace
