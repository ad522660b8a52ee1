// The process-wide pool of worker threads that parses file sets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestro::pool {

// Number of workers: RAYON_NUM_THREADS, else RAYON_RS_NUM_CPUS (each only
// when it holds a positive integer), else the number of CPUs the process may
// use: those of its CPU affinity (the online CPUs when that cannot be read),
// lowered by a cgroup v2 CPU quota.
std::size_t size();

// The CPUs a cgroup v2 quota grants: `self_cgroup` is the text of
// /proc/self/cgroup, `mount` the cgroup2 mount directory. Every cpu.max from
// the process's cgroup up to the mount is read; the smallest quota over its
// period, rounded up and at least 1, wins. 0 when none sets a quota.
std::size_t cgroup_cpu_quota(std::string_view self_cgroup, const std::string& mount);

// Runs task(i) for every i in [0, n) on the pool and waits for all of them.
// Indices are started in ascending order. Once a task returns false no
// further index is started; tasks already running finish. The pool is
// created on first use. The calling thread runs tasks too: when workers
// cannot be started, the call goes on with those it has, down to the calling
// thread alone. An exception out of a task stops the call and is rethrown
// here once no task is running.
void for_each(std::size_t n, const std::function<bool(std::size_t)>& task);

}  // namespace kestro::pool
