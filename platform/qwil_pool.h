// A pool of worker threads for work that splits into numbered jobs: the
// caller hands out a count of jobs, the workers and the calling thread
// take them one by one, and the call returns when every job is done. The
// pool is the one place that starts threads for computation; a pool of one
// thread has no workers and runs every job on the caller, in order.
//
// One caller at a time: the pool is driven from one thread (the race
// tick). Jobs must not start pool work themselves.
#pragma once

// Processors this process may run on (its affinity; at least 1).
int qwil_cpu_count(void);

// Sets the pool to threads threads in all (the caller counts as one; 1
// or less = no workers), stopping or starting workers as needed. Returns
// the thread count now in use, which is smaller than asked when the
// system would not start more.
int qwil_pool_set_threads(int threads);
int qwil_pool_threads(void);

// Runs job(user, i) for every i in 0 .. count-1, spread over the pool, and
// returns when all have returned. Which thread runs which job is not fixed.
typedef void (*QwilPoolJob)(void *user, int index);
void qwil_pool_run(QwilPoolJob job, void *user, int count);

// The same with the jobs handed out in number order, to the workers
// first: the caller runs beside(beside_user) meanwhile (it may make the
// jobs' work ready as it goes, a job waiting for its own), then takes
// jobs too. Without workers: beside, then the jobs in order.
void qwil_pool_run_beside(QwilPoolJob job, void *user, int count, void (*beside)(void *user),
                          void *beside_user);

// The same with one worker following beside as it makes the jobs ready
// (qwil_pool_set_ready): the first worker runs each job in number order
// once it is ready, and the caller, once beside returns, takes every job
// the follower has not begun. For jobs too short to be worth waking a
// worker each; the follower starts a job only once it is ready, so that a
// follower kept off the processor on a busy machine holds up no more than
// the job it is running. Without workers: beside, then the jobs in order.
void qwil_pool_run_follow(QwilPoolJob job, void *user, int count, void (*beside)(void *user),
                          void *beside_user);

// A short pause for a job waiting on another thread's progress.
void qwil_pool_pause(void);

// The progress of an in-order batch: beside reports how many of the jobs
// it has made ready (the count starts at 0 with each batch and only
// grows), and a job waits for its own with qwil_pool_await_ready. The
// job next in line watches for a few microseconds, then yields; the
// others, and a watcher that has waited too long, sleep until the count
// nears their number, so that waiting workers leave the processor to the
// thread they wait for when there are fewer free processors than threads.
void qwil_pool_set_ready(int jobs_ready);
// Returns once more than index jobs are ready.
void qwil_pool_await_ready(int index);

// Stops the workers (at exit; the pool can be set up again later).
void qwil_pool_stop(void);
