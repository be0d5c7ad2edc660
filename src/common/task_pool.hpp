// A small pool of worker threads for independent jobs. Idle workers sleep on a condition
// variable (they never spin), so a pool costs nothing while the machine does other work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace df {

class TaskPool {
public:
    // `workers` threads besides the caller; 0 makes a pool that runs every job on the caller. When
    // the system cannot start them all, the pool keeps those it could start (concurrency()).
    explicit TaskPool(unsigned workers);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // The most threads one batch can use: the workers and the caller.
    unsigned concurrency() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // Runs job(i) for every i in [0, count) on at most `max_threads` threads (0: all of them),
    // the caller among them, and returns when every job has ended. Jobs start in increasing
    // order of i. When jobs throw, jobs not yet started are skipped and the exception of the
    // lowest-numbered failing job is rethrown. A call made from inside a job, or while another
    // thread's batch is running, runs its jobs on the calling thread in order.
    void run(std::size_t count, const std::function<void(std::size_t)>& job, unsigned max_threads = 0);

private:
    void worker_loop(unsigned index);
    void work_on_batch();

    std::vector<std::thread> threads_;
    std::mutex batch_mutex_;  // one batch at a time

    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stop_ = false;
    unsigned long long generation_ = 0;
    unsigned participants_ = 0;  // workers with index below this join the current batch
    unsigned active_ = 0;        // workers still inside the current batch

    // The current batch (guarded by m_ except `next_`, taken under m_ as well: jobs are coarse).
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t failed_index_ = 0;
    std::exception_ptr failure_;
};

// The number of hardware threads (at least 1).
unsigned hardware_threads();

// The process's pool, sized to the machine (one worker fewer than its hardware threads),
// created on first use.
TaskPool& shared_pool();

// The memory the system can still give to new work, in bytes (MemAvailable of /proc/meminfo;
// 0 when it cannot be read).
std::size_t available_memory_bytes();

// How many threads of the shared pool a batch may use when each running job holds
// `bytes_per_job` bytes: at most `max_threads` (0: the whole pool), at least 1, and no more
// than a sixth of the available memory allows (the rest stays with the run's own grids, the
// file cache and the other work of the machine). An unknown amount limits nothing.
unsigned threads_within_memory(std::size_t bytes_per_job, unsigned max_threads);
// The same for a given amount of available memory (what the above uses).
unsigned threads_within_memory(std::size_t bytes_per_job, unsigned max_threads, std::size_t available_bytes);

}  // namespace df
