#include "base/pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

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

// The whole of a small file; empty when it cannot be read.
std::string read_small_file(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "re")) {
        char buffer[512];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// The CPUs in the process's affinity mask; 0 when it cannot be read. The
// kernel refuses a mask shorter than its own CPU count, so the mask grows
// until it is long enough.
std::size_t affinity_cpus() {
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        const bool read = ::sched_getaffinity(0, bytes, set) == 0;
        const int fault = errno;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (read) return count > 0 ? static_cast<std::size_t>(count) : 0;
        if (fault != EINVAL) return 0;
    }
    return 0;
}

// The CPUs one cpu.max text grants ("{quota} {period}", or "max {period}"
// for none): 0 when it sets no quota.
std::size_t cpu_max_limit(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return 0;
    const std::string_view quota_text = text.substr(0, blank);
    const std::string_view period_text = text.substr(blank + 1);
    std::uint64_t quota = 0, period = 0;
    auto [quota_end, quota_ec] = std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota);
    auto [period_end, period_ec] =
        std::from_chars(period_text.data(), period_text.data() + period_text.size(), period);
    if (quota_ec != std::errc() || quota_end != quota_text.data() + quota_text.size()) return 0;
    if (period_ec != std::errc() || period_end != period_text.data() + period_text.size() || period == 0) return 0;
    const std::uint64_t cpus = quota / period + (quota % period != 0);
    return std::max<std::size_t>(cpus, 1);
}

// The CPUs the process may use; a quota below the affinity mask lowers it.
std::size_t usable_cpus() {
    std::size_t cpus = affinity_cpus();
    if (cpus == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        cpus = online > 0 ? static_cast<std::size_t>(online) : 1;
    }
    const std::size_t quota = cgroup_cpu_quota(read_small_file("/proc/self/cgroup"), "/sys/fs/cgroup");
    return quota != 0 ? std::min(cpus, quota) : cpus;
}

std::size_t configured_size() {
    if (std::size_t n = positive_env("RAYON_NUM_THREADS")) return n;
    if (std::size_t n = positive_env("RAYON_RS_NUM_CPUS")) return n;
    return usable_cpus();
}

// Neither the parser nor the collectors recurse along the nesting of the
// source: the deepest inputs of the tests touch under 16 KiB of a worker's
// stack. The calling thread runs tasks too, on whatever stack it has.
constexpr std::size_t kStackSize = std::size_t(1) << 20;

// Under an address-space limit a worker must leave room for the work: its
// stack, and for its allocations the malloc arena the C library gives each
// thread (up to 64 MiB of address space) and the trees it builds. A parse
// that runs short is given up and tried again alone, so a worker that would
// crowd the others out is better not started.
constexpr std::size_t kWorkerHeap = std::size_t(128) << 20;

// Whether the address space still holds a new worker's stack and the heaps
// of `fresh` workers (the new one and those started just before it, which
// may not have allocated anything yet). Without a limit nothing is checked.
bool room_for_worker(std::size_t fresh) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    const std::size_t room = kStackSize + fresh * kWorkerHeap;
    void* probe = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, room);
    return true;
}

// One call of for_each: every lane takes the next index until none is left,
// so indices start in order (callers put the costliest work first to keep the
// tail short).
struct Job {
    const std::function<bool(std::size_t)>& task;
    const std::size_t n;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex fault_lock;
    std::exception_ptr fault;  // the first exception a task let out

    void run_lane() {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= n) return;
                if (!task(i)) stop.store(true, std::memory_order_relaxed);
            }
        } catch (...) {
            // A worker thread must not let an exception out; the caller
            // rethrows it once every lane has stopped.
            std::lock_guard<std::mutex> hold(fault_lock);
            if (!fault) fault = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
        }
    }
};

// Workers are started when a call first needs them and then wait for the
// next call. Starting one can fail (an address-space or thread limit); the
// call then runs on the workers already there and the calling thread, and the
// next call tries again.
class Pool {
public:
    explicit Pool(std::size_t size) : size_(size) {}

    std::size_t size() const { return size_; }

    void run(Job& job) {
        std::unique_lock<std::mutex> owner(owner_, std::try_to_lock);
        if (!owner.owns_lock()) {
            // Another call (or a task of this one) holds the workers.
            job.run_lane();
            return;
        }
        const std::size_t helpers = start_workers(std::min(job.n, size_) - 1);
        {
            std::lock_guard<std::mutex> hold(lock_);
            job_ = &job;
            seats_ = helpers;
            running_ = helpers;
            ++round_;
        }
        if (helpers != 0) wake_.notify_all();
        job.run_lane();
        std::unique_lock<std::mutex> hold(lock_);
        finished_.wait(hold, [&] { return running_ == 0; });
        job_ = nullptr;
    }

private:
    // Starts workers until `wanted` exist or one fails to start; returns how
    // many there are.
    std::size_t start_workers(std::size_t wanted) {
        if (started_ >= wanted) return wanted;
        const std::size_t before = started_;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return started_;
        pthread_attr_setstacksize(&attr, kStackSize);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        while (started_ < wanted && room_for_worker(started_ - before + 1)) {
            pthread_t thread;
            if (pthread_create(&thread, &attr, &Pool::worker_main, this) != 0) break;
            ++started_;
        }
        pthread_attr_destroy(&attr);
        return std::min(started_, wanted);
    }

    static void* worker_main(void* self) {
        static_cast<Pool*>(self)->serve();
        return nullptr;
    }

    void serve() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return round_ != seen; });
            seen = round_;
            if (seats_ == 0) continue;
            --seats_;
            Job* job = job_;
            hold.unlock();
            job->run_lane();
            hold.lock();
            if (--running_ == 0) finished_.notify_all();
        }
    }

    const std::size_t size_;
    std::mutex owner_;      // held by the call that has the workers
    std::size_t started_ = 0;  // guarded by owner_

    std::mutex lock_;
    std::condition_variable wake_, finished_;
    std::uint64_t round_ = 0;  // one per call that hands out seats
    Job* job_ = nullptr;
    std::size_t seats_ = 0;    // workers still to join the current call
    std::size_t running_ = 0;  // workers of the current call not yet done
};

// A child forked after the pool started has none of its worker threads, and
// the pool's state may have been copied mid-update: it must never touch the
// pool again.
std::atomic<bool> in_forked_child{false};

void mark_forked_child() { in_forked_child.store(true, std::memory_order_relaxed); }

Pool& instance() {
    // Never destroyed: workers wait on it until the process ends.
    static Pool* pool = [] {
        pthread_atfork(nullptr, nullptr, mark_forked_child);
        return new Pool(configured_size());
    }();
    return *pool;
}

}  // namespace

std::size_t size() { return instance().size(); }

std::size_t cgroup_cpu_quota(std::string_view self_cgroup, const std::string& mount) {
    // The unified hierarchy's line is "0::{path}"; the v1 controllers' lines
    // name their controllers in the middle field.
    std::string_view path;
    bool found = false;
    while (!self_cgroup.empty() && !found) {
        const std::size_t end = std::min(self_cgroup.find('\n'), self_cgroup.size());
        const std::string_view line = self_cgroup.substr(0, end);
        self_cgroup.remove_prefix(std::min(end + 1, self_cgroup.size()));
        if (line.starts_with("0::")) {
            path = line.substr(3);
            found = true;
        }
    }
    if (!found || !path.starts_with('/')) return 0;
    std::string dir = mount;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    const std::size_t top = dir.size();
    while (!path.empty()) {
        const std::size_t slash = path.find('/', 1);
        const std::string_view segment = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
        // A cgroup outside the process's cgroup namespace shows as
        // "/../..": it is not under the mount.
        if (segment == "..") return 0;
        if (!segment.empty() && segment != ".") {
            dir += '/';
            dir += segment;
        }
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash);
    }
    // The quota of each ancestor bounds its descendants too.
    std::size_t least = 0;
    for (;;) {
        const std::size_t cpus = cpu_max_limit(read_small_file(dir + "/cpu.max"));
        if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
        if (dir.size() <= top) break;
        dir.resize(dir.rfind('/'));
    }
    return least;
}

void for_each(std::size_t n, const std::function<bool(std::size_t)>& task) {
    if (n == 0) return;
    Pool& pool = instance();
    Job job{task, n};
    if (in_forked_child.load(std::memory_order_relaxed)) job.run_lane();
    else pool.run(job);
    if (job.fault) std::rethrow_exception(job.fault);
}

}  // namespace kestro::pool
