// File selection on a large tree: the walk alone (ignore rules, hidden
// entries, languages and globs, no reads) against `rg --files -j1` on the
// same root, and the whole collect_files with its reads.
//
//   walk_bench [root] [rounds]
//
// The default root is sys.prefix of the python3 first on PATH (about
// 12 000 .py files), else /usr/lib.
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "walk/walk.h"

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs rg with its output thrown away; returns the wall time, or a
// negative value when rg cannot run.
double time_rg(const std::string& root) {
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("rg", "rg", "--no-config", "--files", "-j1", root.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    return seconds(Clock::now() - start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string root = argc > 1 ? argv[1] : bench::python_prefix("/usr/lib");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::vector<std::string> include = {"**/*.py", "**/*.ts", "**/*.tsx"};
    const std::vector<std::string> exclude = {"**/node_modules/**", "**/test_*.py"};

    std::printf("root: %s\n", root.c_str());
    // Warm the page cache (directories and contents) so that every
    // measurement sees the same state.
    auto warm = walk::collect_files(root, {}, {}, {});
    if (!warm) {
        std::fprintf(stderr, "walk failed: %s\n", warm.error().to_string().c_str());
        return 1;
    }
    warm->clear();
    time_rg(root);

    std::vector<double> ours, theirs;
    std::size_t selected = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto files = walk::select_files(root, include, exclude, {});
        ours.push_back(seconds(Clock::now() - start));
        selected = files ? files->size() : 0;
        double rg = time_rg(root);
        if (rg >= 0) theirs.push_back(rg);
    }
    double walk_s = median(ours);
    std::printf("walk alone (all filters, no reads): %.1f ms, %zu files selected\n", walk_s * 1e3, selected);
    if (theirs.empty()) {
        std::printf("rg --files -j1: not available\n");
    } else {
        double rg_s = median(theirs);
        std::printf("rg --files -j1: %.1f ms\n", rg_s * 1e3);
        std::printf("ratio walk / rg: %.2fx (target <= 1.20x)\n", walk_s / rg_s);
    }

    std::vector<double> full;
    std::size_t bytes = 0, count = 0;
    for (int i = 0; i < std::max(1, rounds / 2); ++i) {
        auto start = Clock::now();
        auto files = walk::collect_files(root, {}, {}, {});
        full.push_back(seconds(Clock::now() - start));
        if (!files) continue;
        bytes = count = 0;
        for (const FileEntry& f : *files) bytes += f.contents.size();
        count = files->size();
    }
    double full_s = median(full);
    std::printf("collect_files with reads: %.1f ms, %zu files, %.1f MB, %.1f MB/s\n", full_s * 1e3, count,
                static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e6 / full_s);
    return 0;
}
