// Dirt emission: how many particles the density setting and a dirt
// type's count allow, the order of the random draws (replayed here draw
// by draw), the arc roost leaves the rim over, the slip threshold, water
// splashes, and the contacts of bikes driven from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "bike/roost_emit.h"
#include "collide_fixture.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "world/roost.h"

namespace {

// Drives the emitter through single wheels and whole bikes on a body placed by hand, and checks
// which particles it asks for. The fixture installs a spawn hook that copies each request into a
// vector, so a test sets tile types, body velocity and contact record, emits, then reads the
// vector. Random use is checked by reseeding with one fixed seed, which lets a test count the
// draws or repeat them in its own arithmetic. The hook, the race tick, the density setting and the
// generator are shared global state, so set-up puts them in a known condition before every test.
// The last test takes the hook out and fills the real pool.
const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

struct Spawned {
    float position[3];
    float velocity[3];
    const RoostType *type;
};

// The spawn hook is a plain function and cannot carry the fixture with it, so it reaches the
// current test's vector through this pointer. It is valid only between SetUp and TearDown.
std::vector<Spawned> *spawned = nullptr;

int record_spawn(const float position[3], const float velocity[3], const RoostType *type)
{
    Spawned s;
    for (int k = 0; k < 3; k++) {
        s.position[k] = position[k];
        s.velocity[k] = velocity[k];
    }
    // The address is kept, not a copy of the type, so tests can tell which slot of the tile a
    // particle came from even when two slots hold equal values.
    s.type = type;
    spawned->push_back(s);
    return 1;
}

// Maps the low 24 bits to [0, 1); the angle and jitter replays use it. 0x800000 gives 0.5, which
// as a jitter is exactly zero.
double u24(uint32_t v)
{
    return (double)(v & 0xffffffu) / 16777216.0;
}

// Maps the low 31 bits to [0, 1); the count and splash speed replays use it. Mixing it up with u24
// would predict other numbers from the same draw.
double u31(uint32_t v)
{
    return (double)(v & 0x7fffffffu) / 2147483648.0;
}

const uint32_t SEED = 20240611u;

// How many values were drawn since util_rand_seed(SEED).
int draws_since_seed()
{
    // Takes the next value, restarts the sequence and looks for that value in it: if it turns up
    // at index 5, five values had been drawn before. The generator is left one draw further on, so
    // a test that goes on to count again must reseed first.
    uint32_t next = util_rand();
    util_rand_seed(SEED);
    for (int n = 0; n < 100000; n++)
        if (util_rand() == next)
            return n;
    // The value was not among the first 100000, for instance because the generator was never
    // seeded with SEED.
    return -1;
}

RoostType roost_type(int kind, float count)
{
    // Fields not set below stay zero, so by default there is no jitter and no slip threshold.
    RoostType t = {};
    t.kind = kind;
    t.count = count;
    t.vscale = 1;
    t.slow_angle = 0.3f;
    t.fast_angle = 1.2f;
    t.slow_speed = 10;
    t.fast_speed = 40;
    return t;
}

class RoostEmitTest : public CollideFixture {
protected:
    std::vector<Spawned> out;
    dBodyID body = nullptr;
    WheelContact wheel;
    // The lowest point of the tyre is at 1.15 - (1 + 0.25) = -0.1, which is 0.1 below ground level
    // at y = 0.
    const float centre[3] = {32, 1.15f, 32};   // R = 1, r = 0.25, 0.1 deep

    void SetUp() override
    {
        CollideFixture::SetUp();
        spawned = &out;
        roost_emit_set_spawn(record_spawn);
        runtime_settings.roost_frequency = 1000;
        // The splash side depends on the tick's parity; the replay's 3 ^ i must be changed along
        // with this value.
        phys_race.tick = 3;
        body = dBodyCreate(phys_world);
        dBodySetPosition(body, centre[0], centre[1], centre[2]);
        memset(&wheel, 0, sizeof wheel);
        wheel.body = body;
        wheel.axle[0] = 1;
        wheel.ring_radius = 1;
        wheel.tube_radius = 0.25f;
        set_contact(0, 0, 0);
        // Seeding comes last so that nothing drawn during set-up counts; each test starts at zero
        // draws.
        util_rand_seed(SEED);
    }
    void TearDown() override
    {
        // The hook goes before the pointer is cleared, since record_spawn dereferences it without
        // a check.
        roost_emit_set_spawn(nullptr);
        runtime_settings.roost_frequency = 1000;
        spawned = nullptr;
        dBodyDestroy(body);
        CollideFixture::TearDown();
    }
    // The collision pass's record for a flat contact below the centre,
    // the tyre sliding at vz along z.
    void set_contact(float vx, float vy, float vz)
    {
        wheel.point[0] = 32;
        wheel.point[1] = -0.1f;
        wheel.point[2] = 32;
        wheel.normal[0] = 0;
        wheel.normal[1] = 1;
        wheel.normal[2] = 0;
        wheel.depth = 0.1f;
        wheel.point_vel[0] = vx;
        wheel.point_vel[1] = vy;
        wheel.point_vel[2] = vz;
    }
    void tile_types(std::initializer_list<RoostType> types)
    {
        int k = 0;
        for (const RoostType &t : types)
            field->roost[0][k++] = t;
        // The tile has four slots, so at most four types may be passed. The rest are zeroed, and
        // kind 0 throws nothing, so no type lingers from an earlier call.
        for (; k < 4; k++)
            field->roost[0][k] = RoostType{};
    }
};

TEST_F(RoostEmitTest, DensityGivesTheAllowanceWithOneDrawEveryCall)
{
    tile_types({roost_type(2, 100)});   // a splash always wanting more
    BikeObject *bike = bare_bike();
    // A splash needs ground speed to throw anything, so the wheel must be moving.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRONT_WHEEL], 0, 0, -10);
    WheelContact keep = bike->front_contact;
    keep.normal[1] = 1;
    // The allowance is a hundredth of the setting, held between 0 and 10. 250 gives 2.5, so 2 or 3
    // by chance; 1 gives 0.01, so a single particle about once in a hundred calls; 1200 stops at
    // 10.
    struct Case {
        int frequency;
        int low, high;
        double mean;
    } cases[] = {
        {0, 0, 0, 0}, {1000, 10, 10, 10}, {250, 2, 3, 2.5}, {1, 0, 1, 0.01}, {1200, 10, 10, 10},
        {-50, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frequency);
        runtime_settings.roost_frequency = c.frequency;
        int lo = 1000, hi = -1;
        long total = 0;
        const int calls = 4000;
        for (int i = 0; i < calls; i++) {
            // The contact is rebuilt before every call so that each starts from the same state.
            // With the rear depth at zero, only the front wheel throws and the number recorded is
            // the allowance itself.
            bike->front_contact = keep;
            bike->front_contact.depth = 0.1f;
            bike->front_contact.point[0] = 32;
            bike->front_contact.point[2] = 32;
            bike->rear_contact.depth = 0;
            out.clear();
            roost_emit_bike(bike, 1);
            int n = (int)out.size();
            lo = std::min(lo, n);
            hi = std::max(hi, n);
            total += n;
        }
        EXPECT_EQ(lo, c.low);
        EXPECT_EQ(hi, c.high);
        EXPECT_NEAR((double)total / calls, c.mean, 0.05);
    }
    // Nothing to throw, yet the allowance is drawn: exactly one value.
    runtime_settings.roost_frequency = 0;
    util_rand_seed(SEED);
    roost_emit_bike(bike, 1);
    EXPECT_EQ(draws_since_seed(), 1);
    runtime_settings.roost_frequency = 1000;
    // Now the allowance is 10 but neither wheel touches the ground, and the single draw must still
    // be made.
    bike->front_contact.depth = 0;
    util_rand_seed(SEED);
    roost_emit_bike(bike, 1);
    EXPECT_EQ(draws_since_seed(), 1);
    bike_free(bike);
}

TEST_F(RoostEmitTest, CountRoundsByChanceAndNeverPassesTheAllowance)
{
    dBodySetLinearVel(body, 0, 0, -10);
    // The fraction is the chance of one more: 2.25 gives 3 a quarter of the time. The allowance
    // caps the result after rounding, so 2.5 with 2 allowed is always 2. NaN and negative counts
    // give none, and 1e30 must be capped without overflowing an integer.
    struct Case {
        float count;
        int allowance;
        int low, high;
        double mean;
    } cases[] = {
        {2.25f, 10, 2, 3, 2.25}, {12, 10, 10, 10, 10}, {0.5f, 10, 0, 1, 0.5},
        {2.5f, 2, 2, 2, 2},      {0, 10, 0, 0, 0},     {NAN, 10, 0, 0, 0},
        {-3, 10, 0, 0, 0},       {1e30f, 3, 3, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        tile_types({roost_type(2, c.count)});
        int lo = 1000, hi = -1;
        long total = 0;
        const int ticks = 4000;
        // There is no reseeding inside the loop; otherwise every tick would round the same way and
        // the mean would mean nothing.
        for (int i = 0; i < ticks; i++) {
            out.clear();
            roost_emit_wheel(&wheel, 1, c.allowance, 2 * (float)M_PI);
            int n = (int)out.size();
            lo = std::min(lo, n);
            hi = std::max(hi, n);
            total += n;
        }
        EXPECT_EQ(lo, c.low);
        EXPECT_EQ(hi, c.high);
        EXPECT_NEAR((double)total / ticks, c.mean, 0.05);
    }
}

// The particles of a fixed scene, predicted here from the same seed with
// the draws taken in the documented order: per dirt type the count, then
// per splash particle three jitters and the speed, per roost particle the
// angle and three jitters. Any other order predicts other particles.
TEST_F(RoostEmitTest, DrawsFollowTheDocumentedOrder)
{
    RoostType roost = roost_type(1, 2.6f);
    roost.randomize = 4;
    roost.vscale = 0.8f;
    RoostType splash = roost_type(2, 1.7f);
    splash.randomize = 3;
    splash.vscale = 1.5f;
    tile_types({roost, splash});
    const RoostType *types = field->roost[0];

    // Spinning against the direction of travel (roost), moving along -z.
    dBodySetLinearVel(body, 0, 0, -10);
    dBodySetAngularVel(body, -25, 0, 0);
    dVector3 pv;
    dBodyGetPointVel(body, 32, -0.1, 32, pv);
    // The spin adds 25 * 1.25 = 31.25 to the travel of -10, so the contact point slides at +21.25
    // along z, against the travel.
    set_contact((float)pv[0], (float)pv[1], (float)pv[2]);
    ASSERT_LT(wheel.point_vel[2] * -10, 0);   // V . vc < 0

    // The second pass replays angle and speed on the wrong side of the jitters and must not match,
    // which proves the comparison can notice a change of order. Each particle still takes four
    // draws, so both counts fall on the same values and the sizes agree in both passes.
    for (bool swapped : {false, true}) {
        util_rand_seed(SEED);
        out.clear();
        roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);

        // Replay.
        util_rand_seed(SEED);
        std::vector<Spawned> want;
        auto count = [](const RoostType &t) {
            double u = u31(util_rand());
            double whole = std::floor(t.count);
            return (int)whole + (u < t.count - whole ? 1 : 0);
        };
        int n = count(roost);
        // Spin is interpolated in squares between the slow and fast speeds: (625 - 100) / 1500 =
        // 0.35, which makes the arc 0.3 + 0.9 * 0.35 = 0.615.
        float f = (25.0f * 25.0f - 100.0f) / (1600.0f - 100.0f);
        float arc = 0.3f + (1.2f - 0.3f) * f;
        for (int i = 0; i < n; i++) {
            double a = 0, j[3];
            if (!swapped)
                a = u24(util_rand());
            for (double &x : j)
                x = roost.randomize * (u24(util_rand()) - 0.5);
            if (swapped)
                a = u24(util_rand());
            double theta = arc * a;
            // (0, -1.25, 0) from the centre turned by -theta about +x.
            double p[3] = {32, 1.15 - 1.25 * std::cos(theta), 32 + 1.25 * std::sin(theta)};
            dBodyGetPointVel(body, p[0], p[1], p[2], pv);
            Spawned s;
            // Particles are spread over 1/128 s: of three, the second starts a third of that time
            // along its path. The shift uses the velocity before jitter and scaling.
            double step = i * (1.0 / 128) / n;
            for (int k = 0; k < 3; k++) {
                s.position[k] = (float)(p[k] + pv[k] * step);
                s.velocity[k] = (float)((pv[k] + j[k]) * roost.vscale);
            }
            s.type = &types[0];
            want.push_back(s);
        }
        int m = count(splash);
        // Splashes leave at 45 degrees up to either side of the travel, with the wheel's ground
        // speed of 10 as their length.
        double d0[3] = {-10 * 0.7071067811865476, 10 * 0.7071067811865476, 0};
        double d1[3] = {10 * 0.7071067811865476, 10 * 0.7071067811865476, 0};
        for (int i = 0; i < m; i++) {
            // Sides alternate by particle: with tick 3, particle 0 goes towards +x and particle 1
            // towards -x.
            const double *d = ((3 ^ i) & 1) == 0 ? d0 : d1;
            double j[3], speed = 0;
            if (swapped)
                speed = u31(util_rand());
            for (double &x : j)
                x = splash.randomize * (u24(util_rand()) - 0.5);
            if (!swapped)
                speed = u31(util_rand());
            Spawned s;
            double step = i * (1.0 / 128) / m;
            double point[3] = {32, -0.1, 32};
            for (int k = 0; k < 3; k++) {
                s.position[k] = (float)(point[k] + d[k] * step);
                s.velocity[k] = (float)((d[k] + j[k]) * splash.vscale * speed);
            }
            s.type = &types[1];
            want.push_back(s);
        }

        SCOPED_TRACE(swapped ? "swapped order" : "documented order");
        ASSERT_EQ(out.size(), want.size());
        ASSERT_GT(n, 0);
        ASSERT_GT(m, 0);
        // Differences are gathered in a flag instead of failing at once, because the swapped pass
        // is expected to differ. The tolerances cover float against double arithmetic.
        bool same = true;
        for (size_t i = 0; i < out.size(); i++) {
            EXPECT_EQ(out[i].type, want[i].type);
            for (int k = 0; k < 3; k++) {
                same = same && std::fabs(out[i].position[k] - want[i].position[k]) < 1e-4f &&
                       std::fabs(out[i].velocity[k] - want[i].velocity[k]) < 1e-3f;
            }
        }
        EXPECT_EQ(same, !swapped);
    }
}

TEST_F(RoostEmitTest, RoostArcFollowsSkidAndSpin)
{
    const float pi = (float)M_PI;
    // Sliding along the travel gives the narrow pi / 64 arc whatever the spin. Otherwise the spin
    // is clamped to 10..40 and interpolated in squares: 850 lies halfway between 100 and 1600,
    // giving 0.3 + 0.45 = 0.75. The cone then caps the result.
    struct Case {
        const char *what;
        float slide_z;     // tyre's sliding velocity along z (travel is -z)
        float spin;        // |angular velocity|
        float cone;
        float arc;
    } cases[] = {
        {"braking skid", -5, 60, 2 * pi, pi / 64},
        {"slow spin", 5, 5, 2 * pi, 0.3f},
        {"at slow speed", 5, 10, 2 * pi, 0.3f},
        {"fast spin", 5, 60, 2 * pi, 1.2f},
        {"halfway in squared spin", 5, std::sqrt(850.0f), 2 * pi, 0.75f},
        {"front wheel's cone", 5, 60, pi / 8, pi / 8},
    };
    tile_types({roost_type(1, 1)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dBodySetLinearVel(body, 0, 0, -10);
        dBodySetAngularVel(body, -c.spin, 0, 0);
        // The recorded slide is set by hand and does not follow from the spin, so each can be
        // varied alone.
        set_contact(0, 0, c.slide_z);
        float widest = 0;
        for (int t = 0; t < 3000; t++) {
            out.clear();
            roost_emit_wheel(&wheel, 1, 1, c.cone);
            ASSERT_EQ(out.size(), 1u);
            // One particle a tick starts at its rim point: the angle it
            // was turned through, backwards from the contact.
            const float *p = out[0].position;
            float back = p[2] - centre[2], down = centre[1] - p[1];
            EXPECT_GE(back, -1e-5f);
            widest = std::max(widest, std::atan2(back, down));
        }
        EXPECT_LE(widest, c.arc + 1e-5f);
        // With 3000 uniform angles the largest should come within half a percent of the full arc;
        // this catches an arc that is too narrow.
        EXPECT_GE(widest, c.arc * 0.995f);
    }
}

TEST_F(RoostEmitTest, SlowSlideThrowsNoRoostButStillSplashes)
{
    RoostType roost = roost_type(1, 3);
    roost.slip_threshold = 5;
    tile_types({roost, roost_type(2, 2)});
    dBodySetLinearVel(body, 0, 0, -10);
    // A slide equal to the threshold already throws. The counts are whole numbers, so chance
    // cannot alter them.
    struct Case {
        float slide;
        int roost, splash;
    } cases[] = {{3, 0, 2}, {5, 3, 2}, {6, 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slide);
        set_contact(0, 0, c.slide);
        out.clear();
        util_rand_seed(SEED);
        roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);
        int r = 0, s = 0;
        for (const Spawned &p : out)
            (p.type == &field->roost[0][0] ? r : s)++;
        EXPECT_EQ(r, c.roost);
        // The splash ignores the slip threshold and stays at 2 in every case.
        EXPECT_EQ(s, c.splash);
        // Both counts are drawn whether or not the type throws.
        EXPECT_EQ(draws_since_seed(), 2 + 4 * r + 4 * c.splash);
    }
}

TEST_F(RoostEmitTest, SplashWithoutGroundSpeedThrowsNothing)
{
    tile_types({roost_type(2, 4)});
    // Only horizontal speed gives a splash its direction, and here there is none to normalise.
    dBodySetLinearVel(body, 0, -6, 0);   // straight down into the water
    out.clear();
    roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);
    EXPECT_TRUE(out.empty());
    // The draws are taken as for a moving wheel.
    EXPECT_EQ(draws_since_seed(), 1 + 4 * 4);
    // A crawl is enough for a direction.
    dBodySetLinearVel(body, 0, -6, 0.01f);
    out.clear();
    roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);
    ASSERT_EQ(out.size(), 4u);
    for (const Spawned &p : out)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(p.velocity[k]) && std::isfinite(p.position[k]));
}

TEST_F(RoostEmitTest, NoDirtKindNoDraws)
{
    // All four slots are of kind 0, so not even a count is drawn.
    tile_types({});
    dBodySetLinearVel(body, 0, 0, -10);
    roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(draws_since_seed(), 0);
    // No contact, no draws either.
    tile_types({roost_type(2, 4)});
    wheel.depth = 0;
    util_rand_seed(SEED);
    roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(draws_since_seed(), 0);
}

TEST_F(RoostEmitTest, OutsideBikesFindTheirOwnContacts)
{
    tile_types({roost_type(2, 2)});
    dBodySetLinearVel(body, 0, 0, -10);
    // A stale record from long ago; the wheel is really 0.1 ft deep.
    wheel.depth = 0;
    // Using either stale value would show: depth 0 would throw nothing, and the height of 50 would
    // survive in the record.
    wheel.point[1] = 50;
    // The 0 makes the emitter work out the contact from the body's position and write it back to
    // the record; the other tests pass 1 to have the record used as given.
    roost_emit_wheel(&wheel, 0, 10, 2 * (float)M_PI);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_NEAR(wheel.depth, 0.1f, 1e-5);
    EXPECT_NEAR(wheel.point[1], -0.1f, 1e-5);
    EXPECT_NEAR(wheel.normal[1], 1.0f, 1e-6);
    EXPECT_NEAR(wheel.point_vel[2], -10.0f, 1e-5);
    // Lifted clear: the record says so and nothing is thrown.
    dBodySetPosition(body, 32, 3, 32);
    out.clear();
    roost_emit_wheel(&wheel, 0, 10, 2 * (float)M_PI);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(wheel.depth, 0.0f);
    // Blown up: no contact, no crash.
    dBodySetPosition(body, NAN, 3, 32);
    roost_emit_wheel(&wheel, 0, 10, 2 * (float)M_PI);
    EXPECT_TRUE(out.empty());
}

TEST_F(RoostEmitTest, ParticlesGoIntoThePoolUntilItIsFull)
{
    roost_emit_set_spawn(nullptr);  // the pool's own roost_spawn
    roost_reset();
    tile_types({roost_type(2, 10)});
    dBodySetLinearVel(body, 0, 0, -10);
    roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);
    EXPECT_EQ(roost_active_count(), 10);
    // These calls offer 2500 more particles after the first 10, so the pool size must not exceed
    // 2510 for this test to fill it.
    for (int t = 0; t < 250; t++)
        roost_emit_wheel(&wheel, 1, 10, 2 * (float)M_PI);
    EXPECT_EQ(roost_active_count(), ROOST_POOL_SIZE);   // the rest dropped
    // The pool is global and outlasts the fixture, so it is emptied for whichever test runs next.
    roost_reset();
}

}  // namespace
