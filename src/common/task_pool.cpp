/*
 * Runs batches of indexed jobs on the caller plus a fixed set of worker threads. run() publishes a
 * batch under m_ and bumps generation_. The woken workers below participants_ and the caller then
 * all take indices from next_ in work_on_batch, and the caller waits on done_ until active_
 * reaches zero. The thread_local current_pool makes a nested run on the same pool execute inline.
 * The memory helpers cap a batch's threads by a sixth of MemAvailable.
 */
#include "common/task_pool.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace df {

namespace {
// The pool whose job the current thread is running, if any (nested calls run inline).
thread_local const TaskPool* current_pool = nullptr;
}  // namespace

TaskPool::TaskPool(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back([this, i] { worker_loop(i); });
        } catch (const std::system_error&) {
            // The system has no room for another thread (memory or thread limit): the pool works
            // with the threads it has.
            break;
        }
    }
}

TaskPool::~TaskPool() {
    {
        // Setting stop_ under m_ means a worker between its predicate check and its wait cannot
        // miss it; each worker returns at its next wake instead of taking another batch.
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::work_on_batch() {
    // The previous pool is restored at the end, so a job that runs another pool's batch leaves
    // this thread marked correctly once it returns.
    const TaskPool* outer = current_pool;
    current_pool = this;
    std::unique_lock<std::mutex> lock(m_);
    while (next_ < count_) {
        const std::size_t i = next_++;
        lock.unlock();
        std::exception_ptr err;
        try {
            (*job_)(i);
        } catch (...) {
            err = std::current_exception();
        }
        lock.lock();
        if (err) {
            // Only the lowest failing index is kept: if job 5 fails first and job 2 fails later on
            // another thread, job 2's exception is the one rethrown.
            if (!failure_ || i < failed_index_) {
                failure_ = err;
                failed_index_ = i;
            }
            next_ = count_;  // jobs not yet started are skipped
        }
    }
    current_pool = outer;
}

void TaskPool::worker_loop(unsigned index) {
    // seen holds the last generation this worker has taken, so each batch starts the worker at
    // most once and a spurious wake with an unchanged generation sleeps again.
    unsigned long long seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        // A non-participant still records the generation, so it never joins this batch late;
        // active_ counts participants only.
        if (index >= participants_) continue;
        lock.unlock();
        work_on_batch();
        lock.lock();
        // The last participant to leave wakes run(), which waits on done_ for this.
        if (--active_ == 0) done_.notify_one();
    }
}

void TaskPool::run(std::size_t count, const std::function<void(std::size_t)>& job, unsigned max_threads) {
    if (count == 0) return;
    unsigned threads = concurrency();
    // Example: a pool of concurrency 8 with max_threads 3 and count 2 uses 2 threads, the caller
    // and one worker.
    if (max_threads != 0 && max_threads < threads) threads = max_threads;
    if (threads > count) threads = static_cast<unsigned>(count);

    std::unique_lock<std::mutex> batch(batch_mutex_, std::defer_lock);
    // batch_mutex_ is only tried, never waited for, so a busy pool or a nested call runs the jobs
    // inline; the first exception then propagates directly.
    if (threads <= 1 || current_pool == this || !batch.try_lock()) {
        for (std::size_t i = 0; i < count; ++i) job(i);
        return;
    }

    {
        std::lock_guard<std::mutex> lock(m_);
        job_ = &job;
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        failed_index_ = 0;
        // The caller is one of the threads, so threads - 1 workers take part.
        participants_ = threads - 1;
        active_ = threads - 1;
        ++generation_;
    }
    wake_.notify_all();
    work_on_batch();

    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(m_);
        // After active_ reaches zero no worker still uses job_, which points at the caller's
        // function.
        done_.wait(lock, [&] { return active_ == 0; });
        failure = failure_;
        failure_ = nullptr;
        job_ = nullptr;
        count_ = 0;
    }
    if (failure) std::rethrow_exception(failure);
}

unsigned hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when unknown; taking 1 then gives shared_pool no workers.
    return n == 0 ? 1 : n;
}

TaskPool& shared_pool() {
    static TaskPool pool(hardware_threads() - 1);
    return pool;
}

std::size_t available_memory_bytes() {
    std::ifstream f("/proc/meminfo");
    std::string key, unit;
    unsigned long long value = 0;
    // Each line is a key, a number and the rest of the line (the unit); a missing file or key
    // yields 0.
    while (f >> key >> value) {
        std::getline(f, unit);
        if (key == "MemAvailable:") return static_cast<std::size_t>(value) * 1024;  // the file counts kB
    }
    return 0;
}

unsigned threads_within_memory(std::size_t bytes_per_job, unsigned max_threads, std::size_t available_bytes) {
    const unsigned pool = shared_pool().concurrency();
    unsigned threads = max_threads == 0 ? pool : std::min(max_threads, pool);
    if (available_bytes > 0 && bytes_per_job > 0) {
        // Example: 6144 MiB available and 512 MiB per job allow 6144 / 6 / 512 = 2 threads; a fit
        // of 0 still allows 1.
        const std::size_t fit = available_bytes / 6 / bytes_per_job;
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(fit, 1)));
    }
    return std::max(threads, 1u);
}

unsigned threads_within_memory(std::size_t bytes_per_job, unsigned max_threads) {
    return threads_within_memory(bytes_per_job, max_threads, available_memory_bytes());
}

}  // namespace df
