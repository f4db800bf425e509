// The world step on several threads: a world of many small islands (jointed
// chains that fall onto the ground, some pairs of them in contact) steps to
// the same bytes on every thread count, and with the count changed between
// steps; every body of an island moves on one thread; more than one thread
// gives the physics library its threaded path (its per-island calls).

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bike/phys_islands.h"
#include "bike/phys_world.h"
#include "bike_test_world.h"
#include "platform/qwil_pool.h"

namespace {

const int CHAINS = 24;
const int LINKS = 5;
const int STEPS = 240;

struct Scene {
    dBodyID body[CHAINS][LINKS];
    std::thread::id moved_on[CHAINS * LINKS];
};
Scene scene;

void note_moved(dBodyID body)
{
    scene.moved_on[(size_t)dBodyGetData(body)] = std::this_thread::get_id();
}

// Chains of boxes joined by hinges and balls, at different heights and
// spins so that they land and tumble differently.
void build_scene()
{
    for (int c = 0; c < CHAINS; c++) {
        for (int l = 0; l < LINKS; l++) {
            dBodyID b = dBodyCreate(phys_world);
            dMass m;
            dMassSetBoxTotal(&m, 1.0 + 0.1 * l, 0.4, 0.2, 0.3 + 0.05 * c);
            dBodySetMass(b, &m);
            dBodySetPosition(b, 3.0 * c, 1.0 + 0.3 * (c % 5) + 0.05 * l, 0.5 * l);
            dBodySetLinearVel(b, 0.2 * (c % 3), 0, -0.3 * (l % 2));
            dBodySetAngularVel(b, 0.5 * l, 0.1 * c, 1.5 - 0.2 * l);
            dBodySetData(b, (void *)(size_t)(c * LINKS + l));
            dBodySetMovedCallback(b, note_moved);
            scene.body[c][l] = b;
        }
        for (int l = 1; l < LINKS; l++) {
            const dReal *a = dBodyGetPosition(scene.body[c][l - 1]);
            const dReal *b = dBodyGetPosition(scene.body[c][l]);
            dJointID j = (l % 2) ? dJointCreateHinge(phys_world, 0)
                                 : dJointCreateBall(phys_world, 0);
            dJointAttach(j, scene.body[c][l - 1], scene.body[c][l]);
            dReal mid[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
            if (l % 2) {
                dJointSetHingeAnchor(j, mid[0], mid[1], mid[2]);
                dJointSetHingeAxis(j, 1, 0, 0.2 * l);
            } else {
                dJointSetBallAnchor(j, mid[0], mid[1], mid[2]);
            }
        }
    }
}

// The per-step joints: ground springs under every low part, a motor on
// each chain's head, and a spring between neighbouring chains' tails
// while they are close (which joins the two into one island).
void step_joints()
{
    const dReal up[3] = {0, 1, 0};
    dReal erp, cfm;
    phys_spring_params(2000, 40, &erp, &cfm);
    for (int c = 0; c < CHAINS; c++) {
        for (int l = 0; l < LINKS; l++) {
            const dReal *p = dBodyGetPosition(scene.body[c][l]);
            if (p[1] < 0.3) {
                dReal at[3] = {p[0], 0, p[2]};
                phys_spring_contact(scene.body[c][l], nullptr, at, up, 0.3 - p[1], erp, cfm);
            }
        }
        phys_body_motor(scene.body[c][0], up, 0.5, 2.0);
        if (c % 4 == 1) {
            const dReal *a = dBodyGetPosition(scene.body[c - 1][LINKS - 1]);
            const dReal x[3] = {1, 0, 0};
            phys_spring_contact(scene.body[c][LINKS - 1], scene.body[c - 1][LINKS - 1], a, x, 0.01,
                                erp, cfm);
        }
    }
}

void append(std::vector<uint8_t> &out, const dReal *v, int n)
{
    const uint8_t *p = (const uint8_t *)v;
    out.insert(out.end(), p, p + n * sizeof(dReal));
}

std::vector<uint8_t> snapshot()
{
    std::vector<uint8_t> out;
    for (int c = 0; c < CHAINS; c++)
        for (int l = 0; l < LINKS; l++) {
            dBodyID b = scene.body[c][l];
            append(out, dBodyGetPosition(b), 3);
            append(out, dBodyGetQuaternion(b), 4);
            append(out, dBodyGetLinearVel(b), 3);
            append(out, dBodyGetAngularVel(b), 3);
        }
    return out;
}

class PhysIslands : public ::testing::Test {
protected:
    void TearDown() override
    {
        phys_world_destroy();
        phys_world_set_step_threads(1);
        qwil_pool_stop();
    }

    // Steps a fresh scene; threads_at(step) gives each step's count.
    std::vector<std::vector<uint8_t>> run(const std::vector<int> &counts)
    {
        phys_world_destroy();
        phys_world_create();
        build_scene();
        std::vector<std::vector<uint8_t>> out;
        for (int s = 0; s < STEPS; s++) {
            int threads = counts[(size_t)s % counts.size()];
            qwil_pool_set_threads(threads);
            phys_world_set_step_threads(threads);
            step_joints();
            phys_world_step();
            out.push_back(snapshot());
            check_islands_on_one_thread(s);
        }
        return out;
    }

    // Chains 4k and 4k+1 share an island; every other chain is one.
    void check_islands_on_one_thread(int step)
    {
        for (int c = 0; c < CHAINS; c++) {
            int first = (c % 4 == 1) ? (c - 1) * LINKS : c * LINKS;
            for (int l = 0; l < LINKS; l++)
                ASSERT_EQ(scene.moved_on[c * LINKS + l], scene.moved_on[first])
                    << "step " << step << ": chain " << c << " link " << l
                    << " moved on another thread than its island";
        }
    }
};

TEST_F(PhysIslands, EveryThreadCountStepsTheSameBytes)
{
    std::vector<std::vector<uint8_t>> serial = run({1});
    // The chains must have fallen and touched the ground for the
    // comparison to cover contacts.
    int landed = 0;
    for (int c = 0; c < CHAINS; c++)
        landed += dBodyGetPosition(scene.body[c][0])[1] < 0.5;
    ASSERT_GT(landed, CHAINS / 2);

    const std::vector<int> schedules[] = {{2}, {4}, {8}, {3, 1, 8, 2}};
    for (const std::vector<int> &counts : schedules) {
        std::vector<std::vector<uint8_t>> now = run(counts);
        for (int s = 0; s < STEPS; s++)
            ASSERT_TRUE(now[(size_t)s] == serial[(size_t)s])
                << "threads " << counts[0] << (counts.size() > 1 ? " (changing)" : "") << ": step "
                << s << " differs from one thread";
    }
}

// With one thread the library steps each island in one call; with more it
// posts its stages as calls of their own, which must all have been served.
TEST_F(PhysIslands, MoreThreadsTakeTheLibrarysThreadedPath)
{
    phys_world_create();
    build_scene();
    long calls[2];
    int counts[2] = {1, 4};
    for (int k = 0; k < 2; k++) {
        qwil_pool_set_threads(counts[k]);
        phys_world_set_step_threads(counts[k]);
        EXPECT_EQ(phys_world_step_threads(), counts[k]);
        long before = phys_islands_calls_posted();
        step_joints();
        phys_world_step();
        calls[k] = phys_islands_calls_posted() - before;
    }
    // One thread: the group, one job and two calls an island and one more.
    EXPECT_LT(calls[0], 3 * CHAINS + 10);
    EXPECT_GT(calls[1], 10 * CHAINS);
    phys_world_set_step_threads(0);
    EXPECT_EQ(phys_world_step_threads(), 1);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);
    return RUN_ALL_TESTS();
}
