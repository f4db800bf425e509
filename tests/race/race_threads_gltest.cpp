// The race tick on several threads: forty robots on the sample track race
// the same race, bit for bit, on one, two, four and eight threads (the
// collision pass and the world step's islands spread over the workers).
// Every bike's packed state and every body's position, orientation,
// velocities, force and torque are compared after every tick.

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "core/files.h"
#include "core/runtime_settings.h"
#include "platform/qwil_pool.h"
#include "race/lineup.h"
#include "race/race.h"
#include "race/race_tick.h"
#include "support/race_harness.h"
#include "support/test_support.h"

namespace {

const int ROBOTS = 40;
const int TICKS_AFTER_DROP = 300;

void append(std::vector<uint8_t> &out, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    out.insert(out.end(), p, p + n);
}

// Every bike's whole state after a tick, slot order.
std::vector<uint8_t> race_snapshot()
{
    std::vector<uint8_t> out;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const BikeObject *bike = race_bikes[s];
        if (!bike)
            continue;
        uint8_t packed[BIKE_STATE_BYTES];
        phys_state_pack(bike, packed);
        append(out, packed, sizeof packed);
        for (int b = 0; b < BIKE_BODY_COUNT; b++) {
            dBodyID body = bike->bodies[b];
            append(out, dBodyGetPosition(body), 3 * sizeof(dReal));
            append(out, dBodyGetQuaternion(body), 4 * sizeof(dReal));
            append(out, dBodyGetLinearVel(body), 3 * sizeof(dReal));
            append(out, dBodyGetAngularVel(body), 3 * sizeof(dReal));
            append(out, dBodyGetForce(body), 3 * sizeof(dReal));
            append(out, dBodyGetTorque(body), 3 * sizeof(dReal));
        }
        append(out, &bike->crash_timer, sizeof bike->crash_timer);
        append(out, &bike->gates_passed, sizeof bike->gates_passed);
    }
    return out;
}

class RaceThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string home = test_temp_dir("race_threads") + "/xdg";
        std::filesystem::create_directories(home + "/Kestrow");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        fs_reset();
        ASSERT_TRUE(race_harness_open("rabbithill"));
    }
    void TearDown() override
    {
        race_harness_close();
        runtime_settings.race_threads = 0;
    }

    // Starts the race on the given thread count; the drop is brought
    // forward to a second after the start sequence shows, so that most
    // ticks are raced ones.
    void start(int threads)
    {
        runtime_settings.race_threads = threads;
        int lineup[RACE_SLOTS] = {};
        for (int s = 0; s < ROBOTS; s++)
            lineup[s] = LINEUP_ROBOT;
        race_harness_start(lineup, 0, 2);
        phys_race.start_tick = race_state.start_sequence_tick + 128;
    }
    int ticks() const { return phys_race.start_tick + TICKS_AFTER_DROP; }
};

TEST_F(RaceThreads, FortyRobotsRaceTheSameRaceOnOneTwoFourAndEightThreads)
{
    start(1);
    ASSERT_EQ(qwil_pool_threads(), 1);
    const int total = ticks();
    std::vector<std::vector<uint8_t>> serial;
    double at_drop[ROBOTS][2] = {};
    for (int t = 0; t < total; t++) {
        race_tick();
        serial.push_back(race_snapshot());
        if (phys_race.tick == phys_race.start_tick)
            for (int s = 0; s < ROBOTS; s++) {
                const dReal *p = dBodyGetPosition(race_bikes[s]->bodies[BIKE_BODY_FRAME]);
                at_drop[s][0] = p[0];
                at_drop[s][1] = p[2];
            }
    }
    // The race must have got going for the comparison to mean anything.
    int moved = 0;
    for (int s = 0; s < ROBOTS; s++) {
        const dReal *p = dBodyGetPosition(race_bikes[s]->bodies[BIKE_BODY_FRAME]);
        double dx = p[0] - at_drop[s][0], dz = p[2] - at_drop[s][1];
        moved += dx * dx + dz * dz > 20.0 * 20.0;
    }
    ASSERT_GT(moved, ROBOTS / 2) << "few robots left the start";

    for (int threads : {2, 4, 8}) {
        race_harness_close();
        ASSERT_TRUE(race_harness_open("rabbithill"));
        start(threads);
        ASSERT_EQ(ticks(), total);
        for (int t = 0; t < total; t++) {
            race_tick();
            // The workers start with the first tick of a field this large.
            if (t == 0) {
                int used = threads < qwil_cpu_count() ? threads : qwil_cpu_count();
                ASSERT_EQ(qwil_pool_threads(), used);
                ASSERT_EQ(phys_world_step_threads(), used);
            }
            std::vector<uint8_t> now = race_snapshot();
            ASSERT_EQ(now.size(), serial[t].size());
            if (now != serial[t]) {
                size_t at = 0;
                while (now[at] == serial[t][at])
                    at++;
                FAIL() << threads << " threads: tick " << t << " differs from one thread at byte "
                       << at << " of " << now.size();
            }
        }
    }
}

// The thread count: the setting, or the processors less one, at most 8,
// and never below one nor above the processors the process may use.
TEST(RaceThreadCount, SettingOrProcessorsLessOneAtMostEight)
{
    int cpus = qwil_cpu_count();
    int fallback = cpus - 1 > 8 ? 8 : (cpus - 1 < 1 ? 1 : cpus - 1);
    auto fit = [cpus](int n) { return n < cpus ? n : cpus; };
    const struct {
        int setting, expected;
    } cases[] = {{0, fallback}, {-3, fallback}, {1, 1}, {3, fit(3)}, {12, fit(12)}, {1000, fit(64)}};
    for (const auto &c : cases) {
        runtime_settings.race_threads = c.setting;
        EXPECT_EQ(race_tick_threads_wanted(), c.expected) << "setting " << c.setting;
    }
    runtime_settings.race_threads = 0;
}

// A process confined to two processors races on two threads, whatever
// the setting asks: more would only take turns on them.
TEST(RaceThreadCount, NoMoreThanTheProcessorsTheProcessMayUse)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "one processor";
    cpu_set_t two = test_first_cpus(before, 2);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(qwil_cpu_count(), 2);
    const struct {
        int setting, expected;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 2}, {64, 2}};
    for (const auto &c : cases) {
        runtime_settings.race_threads = c.setting;
        EXPECT_EQ(race_tick_threads_wanted(), c.expected) << "setting " << c.setting;
    }
    runtime_settings.race_threads = 0;
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
