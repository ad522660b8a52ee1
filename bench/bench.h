// Timing and corpus helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of `runs` timings of f, in seconds.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// Median of `runs` timings of f. An f that returns a value reports its own
// time in seconds (to leave set-up out of the figure).
template <class F>
double median_seconds(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            t.push_back(seconds_since(start));
        } else {
            t.push_back(f());
        }
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The installation tree of the python3 first on PATH (the large corpus), or
// `fallback` when it cannot be asked.
inline std::string python_prefix(const char* fallback) {
    std::string out;
    if (FILE* p = ::popen("python3 -c 'import sys; print(sys.prefix)' 2>/dev/null", "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.empty() ? fallback : out;
}

}  // namespace bench
