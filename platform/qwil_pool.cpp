// The worker pool: threads that sleep on a condition until a batch of
// numbered jobs is posted, take job numbers from a shared counter, and
// report when the batch's last job is done.

#include "platform/qwil_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Batch {
    QwilPoolJob job;
    void *user;
    int count;
    bool per_worker;           // job(user, worker) once on each worker
};

std::mutex lock;
std::condition_variable wake;       // workers: a new batch or stop
std::condition_variable finished;   // caller: the batch is done
std::vector<std::thread> workers;
Batch batch;
unsigned long long generation;      // batches posted
bool stopping;
int busy;                           // workers still in the current batch
std::atomic<int> next_index;

void take_jobs(const Batch &b)
{
    for (int i; (i = next_index.fetch_add(1, std::memory_order_relaxed)) < b.count;)
        b.job(b.user, i);
}

void worker_main(int worker)
{
    std::unique_lock<std::mutex> hold(lock);
    unsigned long long seen = generation;
    for (;;) {
        wake.wait(hold, [&] { return stopping || generation != seen; });
        if (stopping)
            return;
        seen = generation;
        Batch b = batch;
        hold.unlock();
        if (b.per_worker)
            b.job(b.user, worker);
        else
            take_jobs(b);
        hold.lock();
        if (--busy == 0)
            finished.notify_one();
    }
}

void post_and_wait(const Batch &b, QwilPoolTask caller_job, void *user)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        batch = b;
        next_index.store(0, std::memory_order_relaxed);
        busy = (int)workers.size();
        generation++;
    }
    wake.notify_all();
    if (caller_job)
        caller_job(user);
    else
        take_jobs(b);
    std::unique_lock<std::mutex> hold(lock);
    finished.wait(hold, [] { return busy == 0; });
}

}  // namespace

int qwil_cpu_count(void)
{
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? (int)n : 1;
}

void qwil_pool_stop(void)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread &t : workers)
        t.join();
    workers.clear();
    std::lock_guard<std::mutex> hold(lock);
    stopping = false;
}

int qwil_pool_set_threads(int threads)
{
    int want = threads > 1 ? threads - 1 : 0;
    if (want == (int)workers.size())
        return want + 1;
    qwil_pool_stop();
    for (int w = 0; w < want; w++) {
        try {
            workers.emplace_back(worker_main, w);
        } catch (const std::system_error &) {
            break;
        }
    }
    return (int)workers.size() + 1;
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
    Batch b = {job, user, count, false};
    post_and_wait(b, nullptr, nullptr);
}

void qwil_pool_run_on_workers(QwilPoolJob job, QwilPoolTask caller_job, void *user)
{
    if (workers.empty()) {
        if (caller_job)
            caller_job(user);
        return;
    }
    Batch b = {job, user, 0, true};
    post_and_wait(b, caller_job, user);
}
