#include "base/pool.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestro::pool {
namespace {

std::size_t positive_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return 0;
    std::size_t n = 0;
    const char* end = value + std::strlen(value);
    auto [ptr, ec] = std::from_chars(value, end, n);
    if (ec != std::errc() || ptr != end || n == 0) return 0;
    return n;
}

std::size_t configured_size() {
    if (std::size_t n = positive_env("RAYON_NUM_THREADS")) return n;
    if (std::size_t n = positive_env("RAYON_RS_NUM_CPUS")) return n;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<std::size_t>(cpus) : 1;
}

struct Pool {
    std::size_t workers;
    // Collectors recurse over syntax trees; give workers room beyond the
    // small default stacks.
    tbb::global_control stack{tbb::global_control::thread_stack_size, 64u << 20};
    std::unique_ptr<tbb::global_control> parallelism;
    tbb::task_arena arena;

    explicit Pool(std::size_t n)
        : workers(n),
          parallelism(std::make_unique<tbb::global_control>(
              tbb::global_control::max_allowed_parallelism, n)),
          arena(static_cast<int>(n)) {}
};

// A child forked after the pool started has none of its worker threads, and
// the scheduler's state may have been copied mid-update: it must never touch
// the pool again.
std::atomic<bool> in_forked_child{false};

void mark_forked_child() { in_forked_child.store(true, std::memory_order_relaxed); }

Pool& instance() {
    // Never destroyed: tearing the scheduler down at exit would wait for
    // workers, which a forked child does not have.
    static Pool* pool = [] {
        pthread_atfork(nullptr, nullptr, mark_forked_child);
        return new Pool(configured_size());
    }();
    return *pool;
}

}  // namespace

std::size_t size() { return instance().workers; }

void for_each(std::size_t n, const std::function<bool(std::size_t)>& task) {
    if (n == 0) return;
    std::atomic<bool> stop{false};
    Pool& pool = instance();
    if (in_forked_child.load(std::memory_order_relaxed)) {
        for (std::size_t i = 0; i < n; ++i)
            if (!task(i)) return;
        return;
    }
    // Each lane takes the next index until none is left, so indices start in
    // order: callers put the costliest work first to keep the tail short.
    std::atomic<std::size_t> next{0};
    std::size_t lanes = std::min(n, pool.workers);
    pool.arena.execute([&] {
        tbb::parallel_for(
            std::size_t(0), lanes,
            [&](std::size_t) {
                while (!stop.load(std::memory_order_relaxed)) {
                    std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                    if (i >= n) return;
                    if (!task(i)) stop.store(true, std::memory_order_relaxed);
                }
            },
            tbb::simple_partitioner());
    });
}

}  // namespace kestro::pool
