// The world step's threaded calls on the worker pool. A call waits for its
// dependencies, runs, and is done when it has returned and the
// dependencies it added to itself while running are done too; then it
// releases the call that depends on it. A call posted ready from inside
// another call runs at once, inside the post, on that thread (as though
// a thread had taken it up that moment): an island's many small stage
// calls cost no queueing. A call made ready by a release goes to the
// queue of the thread that released it, so an island's work stays on one
// thread; only calls made ready outside the pool's jobs, which are the
// stepping thread's island-level calls, go to the shared queue that every
// thread takes from.

#include "bike/phys_islands.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/qwil_base.h"
#include "platform/qwil_pool.h"

namespace {

struct Wait {
    std::atomic<bool> done{false};
};

struct Call {
    dThreadedCallFunction *func;
    void *context;
    dcallindex_t index;
    // Dependencies still to finish, and one more while the call runs.
    std::atomic<long> count;
    std::atomic<int> fault;
    std::atomic<bool> started;
    Call *dependent;
    int *summary_fault;
    Wait *wait;
};

// One serving slot: its ready calls, and the records of the calls posted
// from it, kept until the step is over. Slots are apart in memory so that
// threads working on their own never share a cache line.
struct alignas(64) Server {
    std::deque<Call *> ready;
    std::deque<Call> store;
    size_t used = 0;
    long posted = 0;
};

struct MutexGroup {
    std::unique_ptr<std::mutex[]> mutexes;
};

int threads = 1;

// Slot 0 serves on the stepping thread when there is one thread; the
// last slot holds what the stepping thread posts outside the pool.
std::vector<std::unique_ptr<Server>> servers;
thread_local Server *current;

std::mutex shared_lock;
std::deque<Call *> shared_ready;

Server *outside_server()
{
    return servers.back().get();
}

void ensure_servers(int count)
{
    if ((int)servers.size() >= count + 1)
        return;
    // The outside slot keeps its place at the end.
    std::unique_ptr<Server> outside;
    if (!servers.empty()) {
        outside = std::move(servers.back());
        servers.pop_back();
    } else {
        outside = std::make_unique<Server>();
    }
    while ((int)servers.size() < count)
        servers.push_back(std::make_unique<Server>());
    servers.push_back(std::move(outside));
}

Call *new_call()
{
    Server *s = current ? current : outside_server();
    if (s->used == s->store.size())
        s->store.emplace_back();
    s->posted++;
    return &s->store[s->used++];
}

void schedule(Call *c)
{
    if (current) {
        current->ready.push_back(c);
        return;
    }
    std::lock_guard<std::mutex> hold(shared_lock);
    shared_ready.push_back(c);
}

void complete(Call *c);

// Takes n from the call's count; the one who takes it to zero moves the
// call on: to a queue when it has not run yet, to done when it has.
void release(Call *c, long n)
{
    if (c->count.fetch_sub(n, std::memory_order_acq_rel) != n)
        return;
    if (c->started.load(std::memory_order_acquire))
        complete(c);
    else
        schedule(c);
}

void complete(Call *c)
{
    // Several calls may share one summary (the library clears it before
    // posting): a call marks faults and never clears another's.
    int fault = c->fault.load(std::memory_order_acquire);
    if (c->summary_fault && fault)
        *c->summary_fault = 1;
    Call *dependent = c->dependent;
    Wait *wait = c->wait;
    if (dependent) {
        if (fault)
            dependent->fault.store(1, std::memory_order_release);
        release(dependent, 1);
    }
    if (wait)
        wait->done.store(true, std::memory_order_release);
}

void run(Call *c)
{
    c->count.store(1, std::memory_order_relaxed);
    c->started.store(true, std::memory_order_release);
    if (!c->func(c->context, c->index, (dCallReleaseeID)c))
        c->fault.store(1, std::memory_order_release);
    release(c, 1);
}

// Runs this slot's calls and then the shared ones until both queues are
// empty: an island's calls are all made ready on the thread that serves
// it, so nothing is left for a slot once its queue is empty.
void serve(Server *s)
{
    Server *before = current;
    current = s;
    for (;;) {
        Call *c = nullptr;
        if (!s->ready.empty()) {
            c = s->ready.front();
            s->ready.pop_front();
        } else {
            std::lock_guard<std::mutex> hold(shared_lock);
            if (!shared_ready.empty()) {
                c = shared_ready.front();
                shared_ready.pop_front();
            }
        }
        if (!c)
            break;
        run(c);
    }
    current = before;
}

void serve_job(void *user, int index)
{
    serve(servers[(size_t)index].get());
}

dMutexGroupID alloc_mutex_group(dThreadingImplementationID, dmutexindex_t count,
                                const char *const *)
{
    MutexGroup *g = new MutexGroup;
    g->mutexes.reset(new std::mutex[count > 0 ? count : 1]);
    return (dMutexGroupID)g;
}

void free_mutex_group(dThreadingImplementationID, dMutexGroupID group)
{
    delete (MutexGroup *)group;
}

void lock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index)
{
    ((MutexGroup *)group)->mutexes[index].lock();
}

void unlock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index)
{
    ((MutexGroup *)group)->mutexes[index].unlock();
}

dCallWaitID alloc_call_wait(dThreadingImplementationID)
{
    return (dCallWaitID) new Wait;
}

void reset_call_wait(dThreadingImplementationID, dCallWaitID wait)
{
    ((Wait *)wait)->done.store(false, std::memory_order_relaxed);
}

void free_call_wait(dThreadingImplementationID, dCallWaitID wait)
{
    delete (Wait *)wait;
}

void post_call(dThreadingImplementationID, int *summary_fault, dCallReleaseeID *out_releasee,
               ddependencycount_t dependencies, dCallReleaseeID dependent, dCallWaitID wait,
               dThreadedCallFunction *func, void *context, dcallindex_t index, const char *)
{
    if (current == nullptr)
        ensure_servers(threads);
    Call *c = new_call();
    c->func = func;
    c->context = context;
    c->index = index;
    c->count.store((long)dependencies, std::memory_order_relaxed);
    c->fault.store(0, std::memory_order_relaxed);
    c->started.store(false, std::memory_order_relaxed);
    c->dependent = (Call *)dependent;
    c->summary_fault = summary_fault;
    c->wait = (Wait *)wait;
    if (out_releasee)
        *out_releasee = (dCallReleaseeID)c;
    // Posted ready inside a call: run now (the library posts nothing it
    // is not ready to have run, and holds none of its locks meanwhile).
    if (dependencies == 0 && current)
        run(c);
    else if (dependencies == 0)
        schedule(c);
}

void alter_call_dependencies_count(dThreadingImplementationID, dCallReleaseeID target,
                                   ddependencychange_t change)
{
    Call *c = (Call *)target;
    if (change > 0)
        c->count.fetch_add((long)change, std::memory_order_acq_rel);
    else if (change < 0)
        release(c, (long)-change);
}

// Serves the posted calls on the pool (or on this thread alone) until the
// waited call is done; the call records are reused by the next step.
void wait_call(dThreadingImplementationID, int *out_status, dCallWaitID call_wait,
               const dThreadedWaitTime *timeout, const char *)
{
    Wait *wait = (Wait *)call_wait;
    bool only_look = timeout && timeout->wait_sec == 0 && timeout->wait_nsec == 0;
    if (!only_look && !wait->done.load(std::memory_order_acquire)) {
        ensure_servers(threads);
        if (threads <= 1)
            serve(servers[0].get());
        else
            qwil_pool_run(serve_job, nullptr, threads);
        // Every call is done once the waited one is; should one not be,
        // its records are kept rather than reused.
        if (wait->done.load(std::memory_order_acquire)) {
            for (std::unique_ptr<Server> &s : servers)
                s->used = 0;
        } else {
            qwil_log("World step: a threaded call never finished\n");
        }
    }
    if (out_status)
        *out_status = wait->done.load(std::memory_order_acquire) ? 1 : 0;
}

unsigned retrieve_thread_count(dThreadingImplementationID)
{
    return (unsigned)threads;
}

int preallocate_resources_for_calls(dThreadingImplementationID, ddependencycount_t)
{
    return 1;
}

const dThreadingFunctionsInfo functions = {
    sizeof(dThreadingFunctionsInfo),
    alloc_mutex_group,
    free_mutex_group,
    lock_group_mutex,
    unlock_group_mutex,
    alloc_call_wait,
    reset_call_wait,
    free_call_wait,
    post_call,
    alter_call_dependencies_count,
    wait_call,
    retrieve_thread_count,
    preallocate_resources_for_calls,
};

// The library only passes the implementation back to the functions above;
// any non-null value will do.
int impl_tag;

}  // namespace

const dThreadingFunctionsInfo *phys_islands_functions(void)
{
    return &functions;
}

dThreadingImplementationID phys_islands_impl(void)
{
    return (dThreadingImplementationID)&impl_tag;
}

void phys_islands_set_threads(int count)
{
    threads = count > 1 ? count : 1;
}

int phys_islands_threads(void)
{
    return threads;
}

long phys_islands_calls_posted(void)
{
    long n = 0;
    for (const std::unique_ptr<Server> &s : servers)
        n += s->posted;
    return n;
}
