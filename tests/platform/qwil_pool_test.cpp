// The worker pool: every job of a batch runs once whatever the thread
// count, batches follow each other without mixing, the count can be
// changed between batches, a thread held up in its share of a batch
// leaves the rest of it to the others, and jobs may run beside the caller
// while it makes their input ready, waiting for it asleep rather than
// spinning, or one of them following the caller.

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/qwil_pool.h"

namespace {

struct Tally {
    std::vector<std::atomic<int>> runs;
    explicit Tally(int n) : runs((size_t)n) {}
};

void count_job(void *user, int index)
{
    ((Tally *)user)->runs[(size_t)index].fetch_add(1);
}

}  // namespace

TEST(QwilPool, EveryJobRunsOnceAtEveryThreadCount)
{
    for (int threads : {1, 2, 4, 3, 1, 6}) {
        EXPECT_EQ(qwil_pool_set_threads(threads), threads);
        EXPECT_EQ(qwil_pool_threads(), threads);
        // Many short batches back to back, of sizes around the thread count.
        for (int batch = 0; batch < 300; batch++) {
            int count = batch % 13;
            Tally tally(count);
            qwil_pool_run(count_job, &tally, count);
            for (int i = 0; i < count; i++)
                ASSERT_EQ(tally.runs[(size_t)i].load(), 1)
                    << threads << " threads, batch " << batch << ", job " << i;
        }
        // More jobs than one share of a batch can number.
        Tally big(70000);
        qwil_pool_run(count_job, &big, 70000);
        for (int i = 0; i < 70000; i++)
            ASSERT_EQ(big.runs[(size_t)i].load(), 1) << threads << " threads, job " << i;
    }
    qwil_pool_stop();
    EXPECT_EQ(qwil_pool_threads(), 1);
    EXPECT_GE(qwil_cpu_count(), 1);
}

TEST(QwilPool, OneThreadRunsTheJobsInOrderOnTheCaller)
{
    qwil_pool_set_threads(1);
    struct Order {
        std::vector<int> seen;
        std::thread::id caller;
        bool elsewhere = false;
    } order;
    order.caller = std::this_thread::get_id();
    qwil_pool_run(
        [](void *user, int i) {
            Order *o = (Order *)user;
            o->seen.push_back(i);
            o->elsewhere |= std::this_thread::get_id() != o->caller;
        },
        &order, 5);
    EXPECT_EQ(order.seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(order.elsewhere);
}

// Each thread starts on a block of its own; one held up inside its block
// does not hold the rest of it: the others take what is left. Job 0 (the
// caller's first) waits until every other job has run.
TEST(QwilPool, ThreadsTakeTheRestOfAHeldUpThreadsBlock)
{
    qwil_pool_set_threads(4);
    const int count = 40;
    struct Held {
        std::atomic<int> others{0};
        std::atomic<bool> gave_up{false};
    } held;
    qwil_pool_run(
        [](void *user, int i) {
            Held *h = (Held *)user;
            if (i != 0) {
                h->others.fetch_add(1);
                return;
            }
            for (int k = 0; k < 2000 && h->others.load() < count - 1; k++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            h->gave_up = h->others.load() < count - 1;
        },
        &held, count);
    EXPECT_FALSE(held.gave_up.load());
    EXPECT_EQ(held.others.load(), count - 1);
    qwil_pool_stop();
}

// Jobs beside the caller: the caller makes each job's input ready in turn
// while the workers take the jobs in order, each waiting for its own; every
// job runs once and sees its input, on one thread (no workers) or four.
TEST(QwilPool, JobsBesideTheCallerWaitForTheirInput)
{
    struct Feed {
        int input[64];
        int output[64];
        std::atomic<int> ready{0};
        std::thread::id caller;
        bool beside_elsewhere = false;
    };
    for (int threads : {1, 4}) {
        qwil_pool_set_threads(threads);
        Feed feed;
        feed.caller = std::this_thread::get_id();
        for (int &o : feed.output)
            o = -1;
        qwil_pool_run_beside(
            [](void *user, int i) {
                Feed *f = (Feed *)user;
                while (f->ready.load(std::memory_order_acquire) <= i)
                    qwil_pool_pause();
                f->output[i] = f->input[i] + 1;
            },
            &feed, 64,
            [](void *user) {
                Feed *f = (Feed *)user;
                f->beside_elsewhere = std::this_thread::get_id() != f->caller;
                for (int i = 0; i < 64; i++) {
                    f->input[i] = 3 * i;
                    f->ready.store(i + 1, std::memory_order_release);
                    if (i % 8 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            },
            &feed);
        EXPECT_FALSE(feed.beside_elsewhere) << threads;
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(feed.output[i], 3 * i + 1) << threads << " threads, job " << i;
    }
    qwil_pool_stop();
}

// The same through the pool's own progress count: every job runs once and
// sees its input, also when the caller hands the jobs out in a burst or
// one at a time with long gaps (the waiting jobs asleep by then), and
// when there are more jobs than threads.
TEST(QwilPool, JobsBesideTheCallerAwaitTheirTurn)
{
    struct Feed {
        int input[64];
        int output[64];
        int gap_us;
    };
    struct Case {
        int threads, gap_us;
    };
    const Case cases[] = {{1, 0}, {4, 0}, {4, 300}, {8, 0}, {8, 2000}};
    for (const Case &c : cases) {
        qwil_pool_set_threads(c.threads);
        for (int round = 0; round < 3; round++) {
            Feed feed;
            feed.gap_us = c.gap_us;
            for (int &o : feed.output)
                o = -1;
            qwil_pool_run_beside(
                [](void *user, int i) {
                    qwil_pool_await_ready(i);
                    Feed *f = (Feed *)user;
                    f->output[i] = f->input[i] + 1;
                },
                &feed, 64,
                [](void *user) {
                    Feed *f = (Feed *)user;
                    for (int i = 0; i < 64; i++) {
                        f->input[i] = 5 * i;
                        qwil_pool_set_ready(i + 1);
                        if (f->gap_us && i % 8 == 7)
                            std::this_thread::sleep_for(std::chrono::microseconds(f->gap_us));
                    }
                },
                &feed);
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(feed.output[i], 5 * i + 1)
                    << c.threads << " threads, gap " << c.gap_us << " us, job " << i;
        }
    }
    qwil_pool_stop();
}

// Workers waiting their turn leave the processor: while the caller takes
// 80 ms to make the jobs ready, seven workers waiting on it use a small
// part of that in processor time (spinning, they would use seven times it
// and take the processors the caller needs on a busy machine).
TEST(QwilPool, WorkersAwaitingTheirTurnSleep)
{
    auto cpu_seconds = [] {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
    };
    qwil_pool_set_threads(8);
    double cpu_before = cpu_seconds();
    auto begin = std::chrono::steady_clock::now();
    qwil_pool_run_beside(
        [](void *, int i) { qwil_pool_await_ready(i); }, nullptr, 16,
        [](void *) {
            for (int i = 0; i < 16; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                qwil_pool_set_ready(i + 1);
            }
        },
        nullptr);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double cpu = cpu_seconds() - cpu_before;
    EXPECT_GE(wall, 0.08);
    EXPECT_LT(cpu, 0.25 * wall) << "processor " << cpu << " s in " << wall << " s";
    qwil_pool_stop();
}

// One worker follows the caller: every job runs once and after its input,
// at one thread or four; a follower held up in a job leaves the rest to
// the caller; and a follower that the caller left behind in a batch is
// back for the next ones (a batch of four threads meets all four).
TEST(QwilPool, AFollowerRunsTheReadyJobsAndTheCallerTheRest)
{
    struct Feed {
        int input[48];
        int output[48];
        std::atomic<int> on_caller{0};
        std::atomic<int> done{0};
        std::thread::id caller;
        bool hold_first = false;
        std::atomic<bool> gave_up{false};
        std::atomic<bool> first_elsewhere{false};
    };
    auto job = [](void *user, int i) {
        Feed *f = (Feed *)user;
        bool here = std::this_thread::get_id() == f->caller;
        f->on_caller.fetch_add(here ? 1 : 0);
        if (i == 0 && f->hold_first && !here) {
            f->first_elsewhere = true;
            for (int k = 0; k < 2000 && f->done.load() < 47; k++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            f->gave_up = f->done.load() < 47;
        }
        f->output[i] = f->input[i] + 1;
        f->done.fetch_add(1);
    };
    struct Case {
        int threads;
        bool hold_first;
    };
    const Case cases[] = {{1, false}, {4, false}, {4, true}};
    for (const Case &c : cases) {
        qwil_pool_set_threads(c.threads);
        for (int round = 0; round < 20; round++) {
            Feed feed;
            feed.caller = std::this_thread::get_id();
            feed.hold_first = c.hold_first;
            for (int &o : feed.output)
                o = -1;
            qwil_pool_run_follow(
                job, &feed, 48,
                [](void *user) {
                    Feed *f = (Feed *)user;
                    for (int i = 0; i < 48; i++) {
                        f->input[i] = 7 * i;
                        qwil_pool_set_ready(i + 1);
                        if (i == 0 && f->hold_first)
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                },
                &feed);
            for (int i = 0; i < 48; i++) {
                ASSERT_EQ(feed.output[i], 7 * i + 1) << c.threads << " threads, job " << i;
            }
            if (c.threads == 1) {
                EXPECT_EQ(feed.on_caller.load(), 48);
            }
            if (c.hold_first) {
                EXPECT_TRUE(feed.first_elsewhere.load()) << "round " << round;
                EXPECT_FALSE(feed.gave_up.load()) << "round " << round;
                EXPECT_EQ(feed.on_caller.load(), 47) << "round " << round;
            }
        }
    }
    // Follow batches the caller finishes alone, each after a batch that
    // readies nothing, then a batch that needs every thread at once.
    qwil_pool_set_threads(4);
    for (int round = 0; round < 200; round++) {
        Tally tally(1);
        qwil_pool_run_beside(count_job, &tally, 1, [](void *) {}, nullptr);
        Feed feed;
        feed.caller = std::this_thread::get_id();
        qwil_pool_run_follow(
            job, &feed, 8, [](void *) { qwil_pool_set_ready(8); }, nullptr);
        ASSERT_EQ(feed.done.load(), 8) << "round " << round;
    }
    struct Meet {
        std::atomic<int> arrived{0};
        std::atomic<int> short_of{0};
    } meet;
    qwil_pool_run(
        [](void *user, int) {
            Meet *m = (Meet *)user;
            m->arrived.fetch_add(1);
            for (int k = 0; k < 2000 && m->arrived.load() < 4; k++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m->short_of.fetch_add(m->arrived.load() < 4 ? 1 : 0);
        },
        &meet, 4);
    EXPECT_EQ(meet.short_of.load(), 0);
    qwil_pool_stop();
}
