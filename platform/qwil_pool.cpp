// The worker pool: threads that wait for a batch of numbered jobs, take
// job numbers from a shared counter, and report when the batch's last job
// is done. A worker that has finished a batch watches for the next one for
// a short while before it sleeps on a condition, so that the batches of
// one race tick, a fraction of a millisecond apart, find the workers
// awake: they are woken once a tick, not once a batch.

#include "platform/qwil_pool.h"

#include <sched.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

struct Batch {
    QwilPoolJob job;
    void *user;
    int count;
    bool follow;    // in order, taken by the first worker only as they become ready
};

// How long a worker watches for the next batch before it sleeps: longer
// than the serial stretches of a race tick.
constexpr std::chrono::microseconds WATCH_TIME{500};

std::mutex lock;
std::condition_variable wake;       // sleeping workers: a new batch or stop
// The workers are joined when the program ends without stopping the pool
// (a thread still joinable at exit would end the process).
struct Workers : std::vector<std::thread> {
    ~Workers();
};
Workers workers;
Batch batch;                        // under the lock
std::atomic<uint32_t> generation;   // batches posted, changed under the lock
std::atomic<bool> stopping;
int sleepers;                       // workers on the condition, under the lock

// The jobs of a batch are dealt out in contiguous blocks, one to each
// thread (the caller's first), so that a job of the same number (the same
// bike, tick after tick) tends to run on the same thread and find its
// data in that processor's cache; a thread done with its block takes what
// is left of the others'. A block is one word: the batch's generation in
// the high half, then its next job and its end, so that a thread late for
// one batch can never take a number of the next, nor read one batch's end
// with another's job.
constexpr int MAX_THREADS = 64;
constexpr int MAX_JOBS = 0xffff;
struct alignas(64) Block {
    std::atomic<uint64_t> state;
};
Block blocks[MAX_THREADS];
int block_count;                    // blocks of the current batch
std::atomic<int> jobs_done;

inline uint64_t block_state(uint32_t gen, int next, int end)
{
    return ((uint64_t)gen << 32) | ((uint64_t)(uint32_t)next << 16) | (uint64_t)(uint32_t)end;
}

bool take_job(uint32_t gen, Block *block, int *index)
{
    uint64_t v = block->state.load(std::memory_order_acquire);
    for (;;) {
        int next = (int)((v >> 16) & 0xffff), end = (int)(v & 0xffff);
        if ((uint32_t)(v >> 32) != gen || next >= end)
            return false;
        if (block->state.compare_exchange_weak(v, v + (1u << 16), std::memory_order_acq_rel)) {
            *index = next;
            return true;
        }
    }
}

// Thread own's share of the batch, then the rest of everyone's.
void take_jobs(uint32_t gen, const Batch &b, int own, int blocks_in_batch)
{
    for (int k = 0; k < blocks_in_batch; k++) {
        Block *block = &blocks[(own + k) % blocks_in_batch];
        for (int i; take_job(gen, block, &i);) {
            b.job(b.user, i);
            jobs_done.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

inline void spin_pause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The progress of an in-order batch (qwil_pool_set_ready) and the threads
// asleep on it. A thread that sleeps names the count it wakes at in its
// own place (0: awake) and waits on that word; the thread that raises the
// count wakes only the sleepers whose count it reached. Both sides store
// first and then read the other's word, sequentially consistent, so that
// one of them always sees the other: a sleeper sees the count, or the
// waker sees the sleeper.
constexpr std::chrono::microseconds READY_WATCH_TIME{30};
struct alignas(64) ReadySleeper {
    std::atomic<int> wake_at;
};
ReadySleeper ready_sleeper[MAX_THREADS];
std::atomic<int> ready_jobs;
std::atomic<int> ready_sleepers;    // threads in sleep_until_ready
int places = 1;                     // the pool's threads, the caller's count
thread_local int own_place;         // 0 on the caller, 1 and up on workers

// A batch that is over wakes its sleepers too (wake_ready_sleepers from
// post_and_wait): a follower can still be waiting on a batch the caller
// has finished without it.
void sleep_until_ready(uint32_t gen, int wake_at)
{
    ReadySleeper &me = ready_sleeper[own_place];
    me.wake_at.store(wake_at, std::memory_order_seq_cst);
    ready_sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (ready_jobs.load(std::memory_order_seq_cst) < wake_at &&
           generation.load(std::memory_order_seq_cst) == gen) {
        int w = me.wake_at.load(std::memory_order_acquire);
        if (w == 0)
            break;
        me.wake_at.wait(w, std::memory_order_acquire);
    }
    me.wake_at.store(0, std::memory_order_relaxed);
    ready_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// Wakes the sleepers whose count jobs_ready reaches; every one with
// jobs_ready 0 (a new batch).
void wake_ready_sleepers(int jobs_ready)
{
    if (ready_sleepers.load(std::memory_order_seq_cst) == 0)
        return;
    for (int k = 0; k < places; k++) {
        std::atomic<int> &word = ready_sleeper[k].wake_at;
        int w = word.load(std::memory_order_seq_cst);
        if (w > 0 && (jobs_ready == 0 || w <= jobs_ready) && word.compare_exchange_strong(w, 0))
            word.notify_one();
    }
}

// Waits until more than index jobs of batch gen are ready: the job next
// in line watches for a few microseconds, then sleeps; the others sleep
// until it is their turn. False when the batch is over first.
bool await_ready_in(uint32_t gen, int index)
{
    std::chrono::steady_clock::time_point watch_begin{};
    bool watching = false;
    for (unsigned k = 1;; k++) {
        int ready = ready_jobs.load(std::memory_order_acquire);
        if (ready > index)
            return true;
        if (generation.load(std::memory_order_acquire) != gen)
            return false;
        if (ready < index) {
            // Others come first: asleep until this job is next in line.
            sleep_until_ready(gen, index);
            watching = false;
            continue;
        }
        if (!watching) {
            watching = true;
            watch_begin = std::chrono::steady_clock::now();
            k = 1;
        }
        spin_pause();
        if (k % 64 == 0) {
            if (std::chrono::steady_clock::now() - watch_begin > READY_WATCH_TIME) {
                sleep_until_ready(gen, index + 1);
                watching = false;
                continue;
            }
            std::this_thread::yield();
        }
    }
}

// The follower's share of a follow batch: each job in number order, taken
// only once it is ready, so that the caller, done with beside, takes every
// job the follower has not begun.
void follow_jobs(uint32_t gen, const Batch &b)
{
    Block *block = &blocks[0];
    for (;;) {
        uint64_t v = block->state.load(std::memory_order_acquire);
        int next = (int)((v >> 16) & 0xffff), end = (int)(v & 0xffff);
        if ((uint32_t)(v >> 32) != gen || next >= end)
            return;
        if (!await_ready_in(gen, next))
            return;
        if (!block->state.compare_exchange_strong(v, v + (1u << 16), std::memory_order_acq_rel))
            continue;
        b.job(b.user, next);
        jobs_done.fetch_add(1, std::memory_order_acq_rel);
    }
}

// Waits until a batch later than seen is posted or the pool stops:
// watching first, then asleep.
void await_batch(uint32_t seen)
{
    auto begin = std::chrono::steady_clock::now();
    for (unsigned k = 1;; k++) {
        if (generation.load(std::memory_order_acquire) != seen ||
            stopping.load(std::memory_order_acquire))
            return;
        spin_pause();
        if (k % 64 == 0) {
            if (std::chrono::steady_clock::now() - begin > WATCH_TIME)
                break;
            // Let others on a busy machine have the processor meanwhile.
            std::this_thread::yield();
        }
    }
    std::unique_lock<std::mutex> hold(lock);
    sleepers++;
    wake.wait(hold, [&] {
        return stopping.load(std::memory_order_relaxed) ||
               generation.load(std::memory_order_relaxed) != seen;
    });
    sleepers--;
}

// own: the worker's place (1 and up; the caller is 0). seen: the batches
// posted before the worker was started.
void worker_main(int own, uint32_t seen)
{
    own_place = own;
    for (;;) {
        await_batch(seen);
        Batch b;
        int n;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping.load(std::memory_order_relaxed))
                return;
            b = batch;
            n = block_count;
            seen = generation.load(std::memory_order_relaxed);
        }
        if (!b.follow)
            take_jobs(seen, b, own % n, n);
        else if (own == 1)
            follow_jobs(seen, b);
    }
}

// Posts the batch, works on it on the calling thread and waits for the
// jobs the workers took. A worker that comes late finds nothing left. In
// order: one block that every thread takes from in number order, and the
// caller runs beside(user) before it joins in.
void post_and_wait(const Batch &b, bool in_order, void (*beside)(void *), void *beside_user)
{
    uint32_t gen;
    bool asleep;
    int n = in_order ? 1 : (int)workers.size() + 1;
    {
        std::lock_guard<std::mutex> hold(lock);
        batch = b;
        gen = generation.load(std::memory_order_relaxed) + 1;
        jobs_done.store(0, std::memory_order_relaxed);
        block_count = n;
        for (int k = 0; k < n; k++) {
            int first = (int)((long long)b.count * k / n);
            int end = (int)((long long)b.count * (k + 1) / n);
            blocks[k].state.store(block_state(gen, first, end), std::memory_order_release);
        }
        generation.store(gen, std::memory_order_seq_cst);
        asleep = sleepers > 0;
    }
    if (asleep)
        wake.notify_all();
    wake_ready_sleepers(0);
    if (beside)
        beside(beside_user);
    take_jobs(gen, b, 0, n);
    while (jobs_done.load(std::memory_order_acquire) < b.count)
        std::this_thread::yield();
}

Workers::~Workers()
{
    qwil_pool_stop();
}

}  // namespace

void qwil_pool_pause(void)
{
    spin_pause();
}

void qwil_pool_set_ready(int jobs_ready)
{
    ready_jobs.store(jobs_ready, std::memory_order_seq_cst);
    if (jobs_ready > 0)
        wake_ready_sleepers(jobs_ready);
}

void qwil_pool_await_ready(int index)
{
    if (ready_jobs.load(std::memory_order_acquire) > index)
        return;
    await_ready_in(generation.load(std::memory_order_acquire), index);
}

int qwil_cpu_count(void)
{
    // A process confined to some processors (taskset, a container's
    // share) can use only those, whatever the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int n = CPU_COUNT(&allowed);
        if (n > 0)
            return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? (int)n : 1;
}

void qwil_pool_stop(void)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping.store(true, std::memory_order_release);
    }
    wake.notify_all();
    for (std::thread &t : workers)
        t.join();
    workers.clear();
    places = 1;
    std::lock_guard<std::mutex> hold(lock);
    stopping.store(false, std::memory_order_release);
}

int qwil_pool_set_threads(int threads)
{
    int want = threads > 1 ? threads - 1 : 0;
    if (want > MAX_THREADS - 1)
        want = MAX_THREADS - 1;
    if (want == (int)workers.size())
        return want + 1;
    qwil_pool_stop();
    for (int w = 0; w < want; w++) {
        try {
            workers.emplace_back(worker_main, (int)workers.size() + 1, generation.load());
        } catch (const std::system_error &) {
            break;
        }
    }
    places = (int)workers.size() + 1;
    return places;
}

int qwil_pool_threads(void)
{
    return (int)workers.size() + 1;
}

void qwil_pool_run(QwilPoolJob job, void *user, int count)
{
    if (count <= 0)
        return;
    if (workers.empty() || count == 1) {
        for (int i = 0; i < count; i++)
            job(user, i);
        return;
    }
    // Batches of more jobs than a block can count go in parts.
    for (int from = 0; from < count; from += MAX_JOBS) {
        int n = count - from < MAX_JOBS ? count - from : MAX_JOBS;
        if (from == 0 && n == count) {
            Batch b = {job, user, count, false};
            post_and_wait(b, false, nullptr, nullptr);
            return;
        }
        struct Part {
            QwilPoolJob job;
            void *user;
            int from;
        } part = {job, user, from};
        Batch b = {[](void *u, int i) {
                       const Part *p = (const Part *)u;
                       p->job(p->user, p->from + i);
                   },
                   &part, n, false};
        post_and_wait(b, false, nullptr, nullptr);
    }
}

void qwil_pool_run_beside(QwilPoolJob job, void *user, int count, void (*beside)(void *user),
                          void *beside_user)
{
    ready_jobs.store(0, std::memory_order_relaxed);
    if (workers.empty() || count <= 0) {
        beside(beside_user);
        for (int i = 0; i < count; i++)
            job(user, i);
        return;
    }
    if (count > MAX_JOBS) {
        beside(beside_user);
        qwil_pool_run(job, user, count);
        return;
    }
    Batch b = {job, user, count, false};
    post_and_wait(b, true, beside, beside_user);
}

void qwil_pool_run_follow(QwilPoolJob job, void *user, int count, void (*beside)(void *user),
                          void *beside_user)
{
    ready_jobs.store(0, std::memory_order_relaxed);
    if (workers.empty() || count <= 0 || count > MAX_JOBS) {
        beside(beside_user);
        for (int i = 0; i < count; i++)
            job(user, i);
        return;
    }
    Batch b = {job, user, count, true};
    post_and_wait(b, true, beside, beside_user);
}
