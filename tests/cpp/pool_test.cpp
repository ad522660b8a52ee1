// The worker pool: every index once, early stop, faults carried back to the
// caller, calls made from inside a task or from several threads, and the CPU
// quota that bounds its size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/pool.h"

using namespace kestro;
namespace fs = std::filesystem;

TEST(Pool, RunsEveryIndexOnce) {
    for (std::size_t n : {1u, 2u, 7u, 10000u}) {
        std::vector<std::atomic<int>> runs(n);
        pool::for_each(n, [&](std::size_t i) {
            runs[i].fetch_add(1);
            return true;
        });
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i << " of " << n;
    }
}

// Tells the lanes apart inside a task: each thread has its own.
thread_local const char lane_mark = 0;

// Nothing here depends on when the other lanes see a stop: there are far
// more indices than the lanes could run in the test's time, so only the stop
// ends a call, and each bound follows from the order of one lane's own steps.
TEST(Pool, FalseStopsFurtherIndices) {
    constexpr std::size_t n = std::size_t(1) << 40;

    // One false: every index before it still runs, its own lane starts
    // nothing after it, and the other lanes stop too.
    std::array<std::atomic<int>, 11> upto_false{};
    std::atomic<const char*> stopper{nullptr};
    std::atomic<std::size_t> later{0}, later_on_stopper{0};
    pool::for_each(n, [&](std::size_t i) {
        if (i <= 10) {
            upto_false[i].fetch_add(1);
        } else {
            later.fetch_add(1);
            if (stopper.load() == &lane_mark) later_on_stopper.fetch_add(1);
        }
        if (i != 10) return true;
        stopper.store(&lane_mark);
        return false;
    });
    for (std::size_t i = 0; i <= 10; ++i) EXPECT_EQ(upto_false[i].load(), 1) << i;
    EXPECT_EQ(later_on_stopper.load(), 0u);
    EXPECT_LT(later.load(), n);

    // Every index from 10 on false: a lane stops at its own first false, so
    // no more of them start than there are lanes.
    std::array<std::atomic<int>, 10> before{};
    std::atomic<std::size_t> falses{0};
    pool::for_each(n, [&](std::size_t i) {
        if (i < 10) return before[i].fetch_add(1), true;
        falses.fetch_add(1);
        return false;
    });
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(before[i].load(), 1) << i;
    EXPECT_GE(falses.load(), 1u);
    EXPECT_LE(falses.load(), pool::size());
}

TEST(Pool, ExceptionReachesTheCallerOnceNoTaskRuns) {
    std::atomic<int> running{0};
    std::atomic<int> running_at_catch{-1};
    try {
        pool::for_each(1000, [&](std::size_t i) {
            running.fetch_add(1);
            if (i == 3) {
                running.fetch_sub(1);
                throw std::runtime_error("task 3");
            }
            std::this_thread::yield();
            running.fetch_sub(1);
            return true;
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        running_at_catch = running.load();
        EXPECT_STREQ(e.what(), "task 3");
    }
    EXPECT_EQ(running_at_catch.load(), 0);
    // The pool serves the next call as before.
    std::atomic<std::size_t> ran{0};
    pool::for_each(50, [&](std::size_t) { return ran.fetch_add(1), true; });
    EXPECT_EQ(ran.load(), 50u);
}

TEST(Pool, CallsFromTasksAndFromSeveralThreads) {
    std::atomic<std::size_t> inner{0};
    pool::for_each(16, [&](std::size_t) {
        pool::for_each(10, [&](std::size_t) { return inner.fetch_add(1), true; });
        return true;
    });
    EXPECT_EQ(inner.load(), 160u);

    std::vector<std::size_t> sums(6, 0);
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < sums.size(); ++t)
        callers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                std::atomic<std::size_t> sum{0};
                pool::for_each(500, [&](std::size_t i) { return sum.fetch_add(i), true; });
                sums[t] += sum.load();
            }
        });
    for (std::thread& c : callers) c.join();
    for (std::size_t s : sums) EXPECT_EQ(s, 20u * (499u * 500u / 2));
}

// The quota read from cgroup files laid out under a scratch mount.
TEST(Pool, CgroupQuotaBoundsTheCpus) {
    struct Case {
        const char* name;
        std::string self_cgroup;
        std::map<std::string, std::string> cpu_max;  // directory under the mount -> cpu.max
        std::size_t cpus;
    };
    const std::vector<Case> cases = {
        {"no quota anywhere", "0::/a/b\n", {{"a/b", "max 100000\n"}, {"a", "max 100000\n"}}, 0},
        {"no cpu.max files", "0::/a/b\n", {}, 0},
        {"whole cpus", "0::/a\n", {{"a", "200000 100000\n"}}, 2},
        {"a part rounds up", "0::/a\n", {{"a", "150000 100000\n"}}, 2},
        {"less than one cpu", "0::/a\n", {{"a", "1000 100000\n"}}, 1},
        {"an ancestor's quota", "0::/a/b/c\n", {{"a/b/c", "max 100000\n"}, {"a", "300000 100000\n"}}, 3},
        {"the smallest wins", "0::/a/b\n", {{"a/b", "400000 100000\n"}, {"a", "250000 100000\n"}}, 3},
        {"at the mount itself", "0::/\n", {{"", "100000 50000\n"}}, 2},
        {"v1 lines around it", "4:memory:/x\n1:cpu:/y\n0::/a\n", {{"a", "50000 100000"}}, 1},
        {"only v1 lines", "4:memory:/a\n1:cpu,cpuacct:/a\n", {{"a", "100000 100000\n"}}, 0},
        {"outside the namespace", "0::/../a\n", {{"a", "100000 100000\n"}}, 0},
        {"unreadable texts", "0::/a/b\n", {{"a/b", "lots 100000\n"}, {"a", "100000 0\n"}}, 0},
    };
    const fs::path scratch = fs::temp_directory_path() / ("pool_cgroup_" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        for (const auto& [dir, text] : c.cpu_max) {
            fs::create_directories(scratch / dir);
            std::ofstream(scratch / dir / "cpu.max") << text;
        }
        // The mount with and without a trailing '/'.
        EXPECT_EQ(pool::cgroup_cpu_quota(c.self_cgroup, scratch.string()), c.cpus) << c.name;
        EXPECT_EQ(pool::cgroup_cpu_quota(c.self_cgroup, scratch.string() + "/"), c.cpus) << c.name;
    }
    fs::remove_all(scratch);
}
