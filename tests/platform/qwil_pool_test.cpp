// The worker pool: every job of a batch runs once whatever the thread
// count, batches follow each other without mixing, the count can be
// changed between batches, a thread held up in its share of a batch
// leaves the rest of it to the others, and jobs may run beside the caller
// while it makes their input ready, waiting for it asleep rather than
// spinning.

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
