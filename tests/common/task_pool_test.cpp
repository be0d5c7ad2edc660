/*
 * Checks that TaskPool runs each job exactly once across pool sizes, per-call thread limits and
 * batch sizes, and that it never exceeds the limit. It also checks that the lowest-indexed failure
 * is the one rethrown, that jobs after a failure are skipped, that nested and concurrent run calls
 * complete, and that the pool works again after a failed batch. threads_within_memory is checked
 * on fixed memory figures, with its result tied to shared_pool's concurrency. A forked child with
 * a capped address space checks that workers the system cannot start leave a smaller working pool
 * instead of aborting.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/task_pool.hpp"

namespace df {
namespace {

TEST(TaskPool, RunsEveryJobOnceForAnyPoolAndLimit) {
    for (unsigned workers : {0u, 1u, 3u, 7u}) {
        TaskPool pool(workers);
        // Concurrency counts the workers plus the calling thread, so a pool of 3 workers reports
        // 4.
        EXPECT_EQ(pool.concurrency(), workers + 1);
        // A limit of 0 is included; for every limit the test only requires each job to run once.
        for (unsigned limit : {0u, 1u, 2u, 16u}) {
            for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
                // Atomic counters are needed because jobs may run on several threads at once; a
                // count other than 1 means a job was skipped or repeated.
                std::vector<std::atomic<int>> hits(count);
                pool.run(
                    count, [&](std::size_t i) { hits[i].fetch_add(1); }, limit);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(hits[i].load(), 1) << workers << " workers, limit " << limit << ", job " << i;
            }
        }
    }
}

TEST(TaskPool, SpreadsJobsOverThreadsUpToTheLimit) {
    TaskPool pool(3);
    for (unsigned limit : {1u, 2u, 4u}) {
        std::mutex m;
        std::set<std::thread::id> ids;
        std::atomic<int> inside{0}, most{0};
        pool.run(
            64,
            [&](std::size_t) {
                // inside counts the jobs running at this moment. The CAS loop raises most to now:
                // a failed compare_exchange_weak reloads seen, and the loop stops once most is
                // already at least now.
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // The sleep makes jobs overlap, so a pool that ran more threads than the limit
                // would show it in most.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --inside;
                std::lock_guard<std::mutex> lock(m);
                ids.insert(std::this_thread::get_id());
            },
            limit);
        EXPECT_LE(most.load(), static_cast<int>(limit));
        EXPECT_LE(ids.size(), limit);
        // With a limit of 1, the only thread that may run jobs is the caller.
        if (limit == 1) {
            EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
        }
    }
}

// Every job from 7 up throws, and threads may hit later failures first, yet run must rethrow job
// 7's error. Twenty rounds vary the timing.
TEST(TaskPool, RethrowsTheLowestFailingJob) {
    TaskPool pool(3);
    for (int round = 0; round < 20; ++round) {
        try {
            pool.run(1000, [&](std::size_t i) {
                if (i >= 7) throw std::runtime_error("job " + std::to_string(i));
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "job 7");
        }
    }
    // The pool stays usable after a failed batch.
    std::atomic<int> after{0};
    pool.run(100, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 100);
}

TEST(TaskPool, JobsAfterAFailureAreSkipped) {
    // One thread: the order is fixed, so the skipped jobs are known exactly.
    TaskPool pool(0);
    std::vector<std::size_t> ran;
    EXPECT_THROW(pool.run(10,
                          [&](std::size_t i) {
                              ran.push_back(i);
                              if (i == 3) throw std::runtime_error("stop");
                          }),
                 std::runtime_error);
    // Job 3 throws, so jobs 4 to 9 never start.
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(TaskPool, NestedCallsRunInlineWithoutDeadlock) {
    TaskPool pool(3);
    std::atomic<int> inner{0};
    // Inner run calls come from inside jobs; 8 outer jobs times 5 inner jobs gives 40.
    pool.run(8, [&](std::size_t) { pool.run(5, [&](std::size_t) { ++inner; }); });
    EXPECT_EQ(inner.load(), 40);
}

TEST(TaskPool, BatchesFromTwoThreadsBothComplete) {
    TaskPool pool(3);
    std::atomic<int> a{0}, b{0};
    std::thread other([&] {
        for (int k = 0; k < 50; ++k) pool.run(20, [&](std::size_t) { ++b; });
    });
    // Both threads run 50 batches of 20 on the same pool, so each counter must reach 1000.
    for (int k = 0; k < 50; ++k) pool.run(20, [&](std::size_t) { ++a; });
    other.join();
    EXPECT_EQ(a.load(), 1000);
    EXPECT_EQ(b.load(), 1000);
}

TEST(ThreadsWithinMemory, TakesNoMoreJobsThanASixthOfTheAvailableMemoryHolds) {
    const unsigned pool = shared_pool().concurrency();
    const std::size_t gb = std::size_t(1) << 30;
    struct Case {
        const char* name;
        std::size_t per_job;
        unsigned max_threads;
        std::size_t available;
        unsigned expected;
    };
    // Only a sixth of the available memory is counted. Jobs of gb/64 against 6 GB leave 1 GB, room
    // for 64 jobs, so the pool decides. 12.5 GB gives about 2.08 GB, which fits two 1 GB jobs.
    // Four-gigabyte jobs against 1 GB round down to 0 but still get one thread. An available
    // figure of 0 and a zero job size each mean no limit.
    const std::vector<Case> cases = {
        {"memory for many jobs: the whole pool", gb / 64, 0, 6 * gb, pool},
        {"memory for many jobs: the given limit", gb / 64, 1, 6 * gb, 1u},
        {"a limit beyond the pool: the pool", gb / 64, pool + 5, 6 * gb, pool},
        {"memory for two jobs", gb, 0, 12 * gb + gb / 2, std::min(pool, 2u)},
        {"memory for less than one job: still one", 4 * gb, 0, 6 * gb, 1u},
        {"available memory unknown: no limit", 64 * gb, 0, 0, pool},
        {"no memory per job: no limit", 0, 0, gb, pool},
    };
    for (const Case& c : cases)
        EXPECT_EQ(threads_within_memory(c.per_job, c.max_threads, c.available), c.expected) << c.name;
}

TEST(ThreadsWithinMemory, ReadsTheAvailableMemoryOfTheMachine) {
    EXPECT_GT(available_memory_bytes(), 0u);
    // The two-argument overload reads the machine's available memory; with 1 byte per job it must
    // still allow at least one thread.
    EXPECT_GE(threads_within_memory(1, 0), 1u);
}

TEST(TaskPool, SharedPoolMatchesTheMachine) {
    EXPECT_GE(hardware_threads(), 1u);
    EXPECT_EQ(shared_pool().concurrency(), hardware_threads());
}

}  // namespace
}  // namespace df

namespace {

// The address space the process uses now, in bytes (VmSize).
std::size_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

}  // namespace

// A system without room for the workers' stacks leaves a pool of the threads it could start,
// which still runs every job (no abort).
TEST(TaskPool, ThreadsTheSystemCannotStartLeaveASmallerPool) {
    // fork confines the address-space limit to the child, so the test process and gtest keep their
    // normal limits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for a little more memory, none for an 8 MiB thread stack.
        const rlimit limit{address_space_in_use() + 4 * 1024 * 1024, RLIM_INFINITY};
        // Exit codes tell failures apart: 3 when setrlimit fails, 4 when std::terminate is reached
        // (an abort path), 1 when the pool is not smaller than 65 or fewer than 100 jobs ran.
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        std::set_terminate([] { ::_exit(4); });
        // More workers than the stacks the thread library keeps for reuse could serve.
        df::TaskPool pool(64);
        std::atomic<int> done{0};
        pool.run(100, [&](std::size_t) { ++done; });
        ::_exit(pool.concurrency() < 65 && done == 100 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal counts as a failure, and the signal number is reported.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
