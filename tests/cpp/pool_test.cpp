// The worker pool: every index once, early stop, faults carried back to the
// caller, and calls made from inside a task or from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/pool.h"

using namespace kestro;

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

TEST(Pool, FalseStopsFurtherIndices) {
    std::atomic<std::size_t> ran{0};
    pool::for_each(100000, [&](std::size_t i) {
        ran.fetch_add(1);
        return i != 10;
    });
    // Lanes that had already taken an index finish it: at most one each.
    EXPECT_GE(ran.load(), 11u);
    EXPECT_LE(ran.load(), 11u + pool::size());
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
