#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike_test_world.h"
#include "support/test_terrain.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

typedef std::vector<uint8_t> Bytes;

std::string hex(const uint8_t *b, int n)
{
    std::string s;
    char part[4];
    for (int i = 0; i < n; i++) {
        snprintf(part, sizeof part, i ? " %02X" : "%02X", b[i]);
        s += part;
    }
    return s;
}

uint32_t value_at(const uint8_t *rec, int at, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--)
        v = v << 8 | rec[at + k];
    return v;
}

// Angle between two orientations (either sign of the quaternion).
double turn_between(const dReal *a, const dReal *b)
{
    double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2 * std::acos(dot > 1 ? 1 : dot);
}

// Distance between the two bodies' views of a joint's anchor.
double hinge_gap(dJointID j)
{
    dVector3 a, b;
    dJointGetHingeAnchor(j, a);
    dJointGetHingeAnchor2(j, b);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

class BikeStateTest : public BikeWorldTest {
protected:
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        saved_terrain = track_world.active_terrain;
        // E = 256 ft, lowest height -10 ft.
        field = test_field(6, 2.0f, [](int, int) { return -10.0f; });
        track_world.active_terrain = field.get();
        a = bike_create("kx450f(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        b = bike_create("kx450f(2013)", 1, "2", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        bike_free(a);
        bike_free(b);
        track_world.active_terrain = saved_terrain;
        phys_race.tick = 0;
        BikeWorldTest::TearDown();
    }

    // Turns and moves the whole bike from its rest pose as one rigid body.
    void place_rigidly(BikeObject *bike, const dReal axis[3], double angle, const dReal t[3])
    {
        phys_bike_rest_pose(bike);
        dMatrix3 r;
        dQuaternion q;
        dRFromAxisAndAngle(r, axis[0], axis[1], axis[2], angle);
        dQFromAxisAndAngle(q, axis[0], axis[1], axis[2], angle);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            const dReal *p = dBodyGetPosition(bike->bodies[i]);
            dReal x[3];
            for (int row = 0; row < 3; row++)
                x[row] = r[row * 4] * p[0] + r[row * 4 + 1] * p[1] + r[row * 4 + 2] * p[2] + t[row];
            dBodySetPosition(bike->bodies[i], x[0], x[1], x[2]);
            dBodySetQuaternion(bike->bodies[i], q);
        }
    }

    // What the record says of the bike's joints, read back through them.
    struct JointReadings {
        double steer, swingarm, fork, front, rear;
    };
    static JointReadings joints(const BikeObject *bike)
    {
        const dJointID *j = bike->joints;
        return {dJointGetHingeAngle(j[BIKE_JOINT_STEERING]),
                dJointGetHingeAngle(j[BIKE_JOINT_SWINGARM]),
                dJointGetSliderPosition(j[BIKE_JOINT_FORK]),
                dJointGetHingeAngle(j[BIKE_JOINT_FRONT_AXLE]),
                dJointGetHingeAngle(j[BIKE_JOINT_REAR_AXLE])};
    }

    TestField field;
    Terrain *saved_terrain = nullptr;
    BikeObject *a = nullptr;
    BikeObject *b = nullptr;
};

TEST_F(BikeStateTest, GoldenRecordOfAKnownPose)
{
    // Frame at (77.7, 32, 192) upright, the rider on his seat, every joint
    // at rest; second gear, half throttle, dabbing, 5000 rpm.
    phys_bike_translate(a, 77.7f, 30.02f, 188.4f);
    a->gear = 2;
    a->throttle = 0.5f;
    a->dab_amount = 0.5f;
    a->engine_speed = 523.6f;
    uint8_t rec[BIKE_STATE_BYTES];
    phys_state_pack(a, rec);
    EXPECT_EQ(hex(rec, BIKE_STATE_BYTES),
              "32 B3 4D FF FF 29 FE FF BF "        // x, y, z (low byte first)
              "FF FF FF 7F FF 7F FF 7F "           // frame quaternion 1, 0, 0, 0
              "7F FE FE "                          // steering, swingarm, fork
              "FF 7F 28 94 28 84 "                 // rider offset 0, 2.52, 0.52
              "FF FF FF 7F FF 7F FF 7F "           // rider quaternion
              "7F 7F "                             // axle angles
              "7A "                                // throttle 7, dab, gear 2
              "0F 27");                            // 9999 / 65535 of 32768 rpm
}

TEST_F(BikeStateTest, RigidPosesRoundTripWithinTheResolution)
{
    struct Case {
        const char *what;
        dReal axis[3];
        double angle;
        dReal at[3];
    };
    const Case cases[] = {
        {"upright", {0, 1, 0}, 0, {100, 5, 60}},
        {"about x", {1, 0, 0}, 0.7, {30, 20, 200}},
        {"about y", {0, 1, 0}, -2.5, {128, -3, 128}},
        {"about z", {0, 0, 1}, 1.2, {250, 40, 10}},
        {"upside down", {0, 0, 1}, M_PI, {50, 12, 50}},
        {"tumbling", {0.3, -0.8, 0.52}, 2.9, {200, 100, 33}},
    };
    const double position_step = 256.0 / 16777215;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place_rigidly(a, c.axis, c.angle, c.at);
        uint8_t rec[BIKE_STATE_BYTES];
        phys_state_pack(a, rec);
        phys_state_unpack(b, rec, 5, 0);

        const dReal *pa = dBodyGetPosition(a->bodies[BIKE_BODY_FRAME]);
        const dReal *pb = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(pb[k], pa[k], position_step * 1.01);
        EXPECT_LT(turn_between(dBodyGetQuaternion(a->bodies[BIKE_BODY_FRAME]),
                               dBodyGetQuaternion(b->bodies[BIKE_BODY_FRAME])),
                  1e-4);
        const dReal *ra = dBodyGetPosition(a->bodies[BIKE_BODY_RIDER]);
        const dReal *rb = dBodyGetPosition(b->bodies[BIKE_BODY_RIDER]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(rb[k], ra[k], 32.0 / 65535 + position_step * 1.01);
        EXPECT_LT(turn_between(dBodyGetQuaternion(a->bodies[BIKE_BODY_RIDER]),
                               dBodyGetQuaternion(b->bodies[BIKE_BODY_RIDER])),
                  1e-4);

        // The joints at rest come back within one step of their bytes.
        JointReadings j = joints(b);
        EXPECT_NEAR(j.steer, 0, M_PI / 2 / 255 + 1e-4);
        EXPECT_NEAR(j.swingarm, 0, 2 * a->info.swingarm_travel / 255 + 1e-4);
        EXPECT_NEAR(j.fork, 0, 2 * a->info.fork_travel / 255 + 1e-4);
        EXPECT_NEAR(j.front, 0, 2 * M_PI / 255 + 1e-4);
        EXPECT_NEAR(j.rear, 0, 2 * M_PI / 255 + 1e-4);
        // Every other body is within the joint steps of where it was.
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            const dReal *x = dBodyGetPosition(a->bodies[i]);
            const dReal *y = dBodyGetPosition(b->bodies[i]);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(y[k], x[k], 0.02) << "body " << i;
        }
    }
}

TEST_F(BikeStateTest, BrokenAndOutlyingPosesPackToValidClampedBytes)
{
    const dReal up[3] = {0, 1, 0};
    const dReal middle[3] = {128, 20, 128};

    // A position the simulation lost: NaN reads as 0, at the map's edge.
    place_rigidly(a, up, 0, middle);
    dBodySetPosition(a->bodies[BIKE_BODY_FRAME], NAN, 20, 128);
    uint8_t rec[BIKE_STATE_BYTES];
    phys_state_pack(a, rec);
    EXPECT_EQ(value_at(rec, 0, 3), 0u);
    phys_state_unpack(b, rec, 5, 0);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        EXPECT_TRUE(all_finite(dBodyGetPosition(b->bodies[i]), 3)) << i;

    // An orientation the simulation lost (the physics library refuses to
    // be given one, so it is written in place): components read as 0.
    place_rigidly(a, up, 0, middle);
    dReal *q = const_cast<dReal *>(dBodyGetQuaternion(a->bodies[BIKE_BODY_FRAME]));
    dReal *rq = const_cast<dReal *>(dBodyGetQuaternion(a->bodies[BIKE_BODY_RIDER]));
    for (int k = 0; k < 4; k++)
        q[k] = rq[k] = NAN;
    a->throttle = NAN;
    a->engine_speed = NAN;
    phys_state_pack(a, rec);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(value_at(rec, 9 + 2 * k, 2), 32767u);
        EXPECT_EQ(value_at(rec, 26 + 2 * k, 2), 32767u);
    }
    EXPECT_EQ(rec[36] & 0xF0, 0);
    EXPECT_EQ(value_at(rec, 37, 2), 0u);
    phys_state_unpack(b, rec, 5, 0);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        EXPECT_TRUE(all_finite(dBodyGetPosition(b->bodies[i]), 3)) << i;
        EXPECT_TRUE(all_finite(dBodyGetQuaternion(b->bodies[i]), 4)) << i;
    }

    // Below the lowest height and outside the map: clamped to the edges.
    const dReal outside[3] = {-40, -500, 900};
    place_rigidly(a, up, 0, outside);
    phys_state_pack(a, rec);
    EXPECT_EQ(value_at(rec, 0, 3), 0u);
    EXPECT_EQ(value_at(rec, 3, 3), 0u);
    EXPECT_EQ(value_at(rec, 6, 3), 16777215u);
    phys_state_unpack(b, rec, 5, 0);
    EXPECT_NEAR(dBodyGetPosition(b->bodies[BIKE_BODY_FRAME])[1], -10, 1e-9);
    EXPECT_NEAR(dBodyGetPosition(b->bodies[BIKE_BODY_FRAME])[2], 256, 1e-9);

    // Without a terrain nothing divides by a zero extent.
    track_world.active_terrain = nullptr;
    place_rigidly(a, up, 0, middle);
    phys_state_pack(a, rec);
    EXPECT_EQ(value_at(rec, 0, 3), 0u);
    phys_state_unpack(b, rec, 5, 0);
    EXPECT_TRUE(all_finite(dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]), 3));
}

TEST_F(BikeStateTest, PosedBikeRoundTripsIntoASecondBike)
{
    // A record with every joint away from rest, unpacked into a: the pose
    // must hold the joints together and read back through them.
    uint8_t rec[BIKE_STATE_BYTES] = {};
    const dReal up[3] = {0, 1, 0};
    const dReal at[3] = {140, 8, 90};
    place_rigidly(a, up, 0.4, at);
    phys_state_pack(a, rec);
    rec[17] = 200;      // steering 0.447 rad
    rec[18] = 100;      // swingarm -0.334 rad
    rec[19] = 64;       // fork slid in by 0.749 ft
    rec[34] = 20;       // front wheel -2.649 rad
    rec[35] = 240;      // rear wheel 2.772 rad
    rec[36] = 0x9B;     // throttle 9/15, dab, fourth gear
    rec[37] = 0x00;
    rec[38] = 0x30;     // 0x3000 / 65535 of 32768 rpm
    phys_state_unpack(a, rec, 5, 0);

    JointReadings j = joints(a);
    EXPECT_NEAR(j.steer, 200 / 255.0 * M_PI / 2 - M_PI / 4, 1e-5);
    EXPECT_NEAR(j.swingarm, 0.55 * 100 / 255.0 - 0.55, 1e-5);
    EXPECT_NEAR(j.fork, 1.0 * 64 / 255.0 - 1.0, 1e-5);
    EXPECT_NEAR(j.front, 20 / 255.0 * 2 * M_PI - M_PI, 1e-5);
    EXPECT_NEAR(j.rear, 240 / 255.0 * 2 * M_PI - M_PI, 1e-5);
    const dJointID *jt = a->joints;
    EXPECT_LT(hinge_gap(jt[BIKE_JOINT_STEERING]), 1e-5);
    EXPECT_LT(hinge_gap(jt[BIKE_JOINT_SWINGARM]), 1e-5);
    EXPECT_LT(hinge_gap(jt[BIKE_JOINT_FRONT_AXLE]), 1e-5);
    EXPECT_LT(hinge_gap(jt[BIKE_JOINT_REAR_AXLE]), 1e-5);
    EXPECT_EQ(a->gear, 3);
    EXPECT_FLOAT_EQ(a->throttle, 9 / 15.0f);
    EXPECT_GT(a->dab_amount, 0);
    EXPECT_NEAR(a->engine_speed * 9.549296, 0x3000 / 65535.0 * 32768, 1e-2);

    // Packed again: the same bytes; unpacked into b: the same pose within
    // the steps.
    uint8_t again[BIKE_STATE_BYTES];
    phys_state_pack(a, again);
    EXPECT_EQ(hex(again, BIKE_STATE_BYTES), hex(rec, BIKE_STATE_BYTES));

    phys_state_unpack(b, again, 5, 0);
    JointReadings k = joints(b);
    EXPECT_NEAR(k.steer, j.steer, M_PI / 2 / 255 + 1e-5);
    EXPECT_NEAR(k.swingarm, j.swingarm, 2 * 0.55 / 255 + 1e-5);
    EXPECT_NEAR(k.fork, j.fork, 2 * 1.0 / 255 + 1e-5);
    EXPECT_NEAR(k.front, j.front, 2 * M_PI / 255 + 1e-5);
    EXPECT_NEAR(k.rear, j.rear, 2 * M_PI / 255 + 1e-5);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *x = dBodyGetPosition(a->bodies[i]);
        const dReal *y = dBodyGetPosition(b->bodies[i]);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(y[c], x[c], 0.02) << "body " << i;
        EXPECT_LT(turn_between(dBodyGetQuaternion(a->bodies[i]), dBodyGetQuaternion(b->bodies[i])),
                  0.03)
            << "body " << i;
    }
    EXPECT_EQ(b->gear, a->gear);
    EXPECT_FLOAT_EQ(b->throttle, a->throttle);
}

TEST_F(BikeStateTest, UnpackedRecordsPackToTheSameBytes)
{
    // Records as a recorder writes them (the pose of a bike turned and
    // moved as one body, packed), with the joint, state and engine bytes
    // set from the table; unpacked into a fresh bike and packed again they
    // must give every byte back. Decoded values sit exactly on their steps,
    // so each field's rounding on the way back is what is tested.
    struct Case {
        const char *what;
        dReal axis[3];
        double angle;
        dReal at[3];  // frame position
        uint8_t steer, swingarm, fork, front, rear, state;
        uint16_t rpm;
    };
    const Case cases[] = {
        {"at rest", {0, 1, 0}, 0, {77.7, 2.02, 188.4}, 127, 254, 254, 127, 127, 0x7A, 9999},
        {"corner of the field", {0, 1, 0}, 0.3, {0, -10, 0}, 0, 0, 0, 0, 0, 0x00, 0},
        {"far corner, top", {1, 0, 0}, -0.4, {256, 246, 256}, 255, 254, 254, 254, 254, 0xF4, 65535},
        {"mid-air", {0.3, -0.8, 0.52}, 2.9, {200, 100, 33}, 200, 100, 64, 20, 240, 0x9B, 0x3000},
        {"upside down", {0, 0, 1}, M_PI, {50.123, 12.5, 50.77}, 13, 2, 250, 99, 1, 0x77, 32767},
        {"leaned over", {0, 0, 1}, 0.9, {141.25, 3.3, 17.01}, 141, 142, 56, 128, 129, 0x3B, 12345},
        {"heading back", {0, 1, 0}, -2.5, {128, -3, 128}, 90, 200, 130, 201, 17, 0xF7, 40000},
        {"crash almost over", {0.6, 0.8, 0}, 1.7, {3.5, 0.001, 252.9}, 1, 4, 8, 16, 32, 0x07, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place_rigidly(a, c.axis, c.angle, c.at);
        uint8_t rec[BIKE_STATE_BYTES];
        phys_state_pack(a, rec);
        rec[17] = c.steer;
        rec[18] = c.swingarm;
        rec[19] = c.fork;
        rec[34] = c.front;
        rec[35] = c.rear;
        rec[36] = c.state;
        rec[37] = (uint8_t)(c.rpm & 0xff);
        rec[38] = (uint8_t)(c.rpm >> 8);
        BikeObject *fresh = bike_create("kx450f(2013)", 2, "3", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(fresh, nullptr);
        phys_state_unpack(fresh, rec, 5, 0);
        uint8_t again[BIKE_STATE_BYTES];
        phys_state_pack(fresh, again);
        EXPECT_EQ(hex(again, BIKE_STATE_BYTES), hex(rec, BIKE_STATE_BYTES));
        // A wheel half a turn round, recorded at either end of the axle
        // byte's range (the same pose), packs as the bottom end whichever
        // side of the turn the physics library reads it back on.
        for (uint8_t seam : {(uint8_t)0, (uint8_t)255}) {
            rec[34] = rec[35] = seam;
            phys_state_unpack(fresh, rec, 5, 0);
            phys_state_pack(fresh, again);
            EXPECT_EQ((int)again[34], 0) << "front wheel from " << (int)seam;
            EXPECT_EQ((int)again[35], 0) << "rear wheel from " << (int)seam;
        }
        bike_free(fresh);
    }

    // Every state byte a bike can send, and engine speeds across the scale,
    // through the same bike.
    uint8_t rec[BIKE_STATE_BYTES];
    phys_state_pack(a, rec);
    std::vector<int> states;
    for (int n = 0; n < 16; n++)
        states.push_back(n << 4 | BIKE_STATE_CRASHED);
    for (int throttle = 0; throttle < 16; throttle++)
        for (int gear = 0; gear < 5; gear++)
            states.push_back(throttle << 4 | gear);
    states.push_back(0x58);  // with the dab
    for (size_t k = 0; k < states.size(); k++) {
        rec[36] = (uint8_t)states[k];
        uint32_t rpm = k == states.size() - 1 ? 65535 : (uint32_t)(k * 661 % 65536);
        rec[37] = (uint8_t)(rpm & 0xff);
        rec[38] = (uint8_t)(rpm >> 8);
        b->dab_amount = 0;
        phys_state_unpack(b, rec, 5, 0);
        uint8_t again[BIKE_STATE_BYTES];
        phys_state_pack(b, again);
        EXPECT_EQ((int)again[36], states[k]);
        EXPECT_EQ(value_at(again, 37, 2), rpm) << "state " << states[k];
    }
}

TEST_F(BikeStateTest, StateByteAndEngineSpeed)
{
    struct Case {
        const char *what;
        int crash_timer, gear;
        float throttle, dab, engine_speed;
        int state;
        unsigned rpm;
    };
    const Case cases[] = {
        {"riding", 0, 2, 0.5f, 0, 100, 0x72, 1909},
        {"full throttle, dabbing", 0, 0, 1.0f, 0.1f, 0, 0xF8, 0},
        {"above full throttle", 0, 5, 1.7f, 0, 0, 0xF5, 0},
        {"gear beyond the top", 0, 9, 0, 0, 0, 0x06, 0},
        {"gear below first", 0, -2, -0.5f, 0, 0, 0x00, 0},
        {"lost throttle and engine", 0, 1, NAN, NAN, NAN, 0x01, 0},
        {"crash just begun", 512, 3, 0.9f, 1, 0, 0xF7, 0},
        {"crash at 100 ticks left", 100, 3, 0.9f, 1, 0, 0xB7, 0},
        {"last crash tick", 1, 3, 0.9f, 1, 0, 0x07, 0},
        {"rpm past the scale", 0, 0, 0, 0, 40000 / 9.549296f, 0x00, 65535},
        {"engine turning back", 0, 0, 0, 0, -300, 0x00, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a->crash_timer = c.crash_timer;
        a->gear = c.gear;
        a->throttle = c.throttle;
        a->dab_amount = c.dab;
        a->engine_speed = c.engine_speed;
        uint8_t rec[BIKE_STATE_BYTES];
        phys_state_pack(a, rec);
        EXPECT_EQ(rec[36], c.state);
        EXPECT_EQ(value_at(rec, 37, 2), c.rpm);
    }
    a->crash_timer = 0;

    // Reading: the crash code, and gears the model does not have.
    struct Read {
        uint8_t state;
        int crash_timer, gear;
        float throttle;
    };
    const Read reads[] = {
        {0x77, 60, -1, 0},          // crashed: 7 x 127 div 15 + 1
        {0xF7, 128, -1, 0},
        {0x07, 1, -1, 0},
        {0x06, 0, 4, 0},            // sixth gear on a five-speed: fifth
        {0xF5, 0, 4, 1},
        {0x53, 0, 3, 5 / 15.0f},
    };
    uint8_t rec[BIKE_STATE_BYTES];
    phys_state_pack(a, rec);
    for (const Read &r : reads) {
        SCOPED_TRACE(r.state);
        b->gear = 2;
        rec[36] = r.state;
        phys_state_unpack(b, rec, 5, 0);
        EXPECT_EQ(b->crash_timer, r.crash_timer);
        EXPECT_EQ(b->gear, r.gear < 0 ? 2 : r.gear);
        EXPECT_FLOAT_EQ(b->throttle, r.throttle);
        bool crashed = r.crash_timer > 0;
        EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0) == nullptr, crashed);
        if (crashed) {
            EXPECT_GT(b->dab_amount, 0);
        }
    }
}

TEST_F(BikeStateTest, FirstRecordAfterACrashClosesTheRiderJointWhereTheRiderIs)
{
    const dReal up[3] = {0, 1, 0};
    const dReal at[3] = {60, 10, 60};
    place_rigidly(a, up, 0, at);
    uint8_t rec[BIKE_STATE_BYTES];
    phys_state_pack(a, rec);

    rec[36] = 0x77;
    phys_state_unpack(b, rec, 5, 0);
    ASSERT_EQ(b->crash_timer, 60);
    ASSERT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0), nullptr);

    // Riding again with the rider a little off his seat.
    dBodySetPosition(a->bodies[BIKE_BODY_RIDER], at[0] + 0.5, at[1] + 4.0, at[2] + 0.9);
    phys_state_pack(a, rec);
    rec[36] = 0x10;
    phys_state_unpack(b, rec, 5, 0);
    EXPECT_EQ(b->crash_timer, 0);
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0), rider);
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 1), frame);
    const dReal *p = dBodyGetPosition(rider);
    EXPECT_NEAR(p[0], at[0] + 0.5, 1e-3);
    EXPECT_NEAR(p[1], at[1] + 4.0, 1e-3);
    EXPECT_NEAR(p[2], at[2] + 0.9, 1e-3);

    // The joint's rest pose is the seated one: on the seat both bodies
    // agree where the joint's anchor is.
    const BikeInfo *info = &b->info;
    dVector3 seat;
    dBodyGetRelPointPos(frame, info->rider_centre[0] - info->frame_centre[0],
                        info->rider_centre[1] - info->frame_centre[1],
                        info->rider_centre[2] - info->frame_centre[2], seat);
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetQuaternion(rider, dBodyGetQuaternion(frame));
    dVector3 a1, a2;
    dJointGetHinge2Anchor(b->joints[BIKE_JOINT_RIDER], a1);
    dJointGetHinge2Anchor2(b->joints[BIKE_JOINT_RIDER], a2);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(a1[k], a2[k], 1e-6);
}

TEST_F(BikeStateTest, VelocitiesFollowTheGapBetweenRecords)
{
    const dReal up[3] = {0, 1, 0};
    const dReal start[3] = {60, 10, 60};
    const dReal moved[3] = {62, 10.5, 59};
    uint8_t first[BIKE_STATE_BYTES], second[BIKE_STATE_BYTES];
    place_rigidly(a, up, 0, start);
    phys_state_pack(a, first);
    float from[3], to[3];
    body_position(a->bodies[BIKE_BODY_FRAME], from);
    place_rigidly(a, up, 0.2, moved);
    phys_state_pack(a, second);
    body_position(a->bodies[BIKE_BODY_FRAME], to);

    phys_race.tick = 100;
    phys_state_unpack(b, first, 5, 1);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        dBodySetLinearVel(b->bodies[i], 1, 2, 3);
    phys_state_unpack(b, second, 5, 0);   // gap 0: velocities kept
    EXPECT_EQ(dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME])[1], 2);

    phys_state_unpack(b, first, 5, 1);
    phys_state_unpack(b, second, 5, 4);   // four ticks apart
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    double dt = 4 * TICK_SECONDS;
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(v[k], (to[k] - from[k]) / dt, 0.01);
    const dReal *w = dBodyGetAngularVel(b->bodies[BIKE_BODY_FRAME]);
    EXPECT_NEAR(w[0], 0, 0.02);
    EXPECT_NEAR(w[1], 0.2 / dt, 0.02);
    EXPECT_NEAR(w[2], 0, 0.02);

    // Before the race clock runs nothing is derived.
    phys_race.tick = 0;
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        dBodySetLinearVel(b->bodies[i], 1, 2, 3);
    phys_state_unpack(b, first, 5, 4);
    EXPECT_EQ(dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME])[0], 1);
    float p[3];
    body_position(b->bodies[BIKE_BODY_FRAME], p);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(b->previous_positions[BIKE_BODY_FRAME][k], p[k]);
}

TEST_F(BikeStateTest, OldFormReadsTheRiderSlideAndItsOwnByteOrder)
{
    const dReal up[3] = {0, 1, 0};
    const dReal at[3] = {80, 15, 120};
    place_rigidly(a, up, 0.3, at);
    uint8_t full[BIKE_STATE_BYTES];
    phys_state_pack(a, full);

    uint8_t old[BIKE_STATE_V4_BYTES];
    memcpy(old, full, 20);
    old[20] = 255;            // rider slid to the end of his range
    old[21] = 64;             // front axle
    old[22] = 191;            // rear axle
    old[23] = 0x52;           // throttle 5/15, third gear
    old[24] = 0x00;
    old[25] = 0x40;           // rpm 0x4000 / 65535 of 32768
    phys_state_unpack(b, old, BIKE_STATE_V4, 0);

    const BikeInfo *info = &b->info;
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    double len = std::sqrt(info->rider_slide_axis[1] * info->rider_slide_axis[1] +
                           info->rider_slide_axis[2] * info->rider_slide_axis[2]);
    double s = info->rider_slide_range[1];
    dVector3 expect;
    dBodyGetRelPointPos(frame, 0,
                        info->rider_centre[1] + s * info->rider_slide_axis[1] / len -
                            info->frame_centre[1],
                        info->rider_centre[2] + s * info->rider_slide_axis[2] / len -
                            info->frame_centre[2],
                        expect);
    const dReal *r = dBodyGetPosition(b->bodies[BIKE_BODY_RIDER]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(r[k], expect[k], 1e-5);
    EXPECT_LT(turn_between(dBodyGetQuaternion(b->bodies[BIKE_BODY_RIDER]), dBodyGetQuaternion(frame)),
              1e-9);
    JointReadings j = joints(b);
    EXPECT_NEAR(j.front, 64 / 255.0 * 2 * M_PI - M_PI, 1e-5);
    EXPECT_NEAR(j.rear, 191 / 255.0 * 2 * M_PI - M_PI, 1e-5);
    EXPECT_EQ(b->gear, 2);
    EXPECT_FLOAT_EQ(b->throttle, 5 / 15.0f);
    EXPECT_NEAR(b->engine_speed * 9.549296, 0x4000 / 65535.0 * 32768, 1e-2);

    // Packing always writes the full form; its frame bytes are the old ones.
    uint8_t again[BIKE_STATE_BYTES];
    phys_state_pack(b, again);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(again[i], old[i], 1) << i;
}

TEST(BikeStateRotations, MatrixOfAQuaternionAndPlaneAngles)
{
    const double quats[][4] = {{1, 0, 0, 0}, {0, 0, 0, 1}, {0.5, 0.5, -0.5, 0.5},
                               {0.8, 0.1, -0.3, 0.5}};
    for (const auto &c : quats) {
        dQuaternion q = {c[0], c[1], c[2], c[3]};
        dNormalize4(q);
        dMatrix3 r;
        dQtoR(q, r);
        float m[9];
        phys_quat_to_matrix(m, (float)q[0], (float)q[1], (float)q[2], (float)q[3]);
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 3; col++)
                EXPECT_NEAR(m[row * 3 + col], r[row * 4 + col], 1e-6);
    }

    const float y[3] = {0, 1, 0};
    const float x[3] = {1, 0, 0}, xz[3] = {1, 5, 1}, minus_x[3] = {-1, 0.5f, 0};
    EXPECT_NEAR(phys_plane_angle(y, x, xz), M_PI / 4, 1e-6);
    EXPECT_NEAR(phys_plane_angle(y, x, minus_x), M_PI, 1e-6);
    EXPECT_EQ(phys_plane_angle(y, x, y), 0.0f);   // nothing left after projecting
}

}  // namespace
