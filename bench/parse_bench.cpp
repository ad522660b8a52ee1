// The parallel parse of a source tree: parse_files with one worker and with
// the whole pool, against a bare tree-sitter parse of the same files on the
// same pool (no extraction: the floor), and peak memory against source size.
//
//   parse_bench [dir] [rounds]
//
// Every file under dir with a supported extension is parsed (.py, .ts, .tsx,
// .mts, .cts). The default dir is the standard library of Debian's python3.
// The pool's size is fixed per process, so the one-worker figure and the
// memory figure come from this program re-run as a child process (with
// RAYON_NUM_THREADS=1 for the former), each on a fresh heap.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/pool.h"
#include "parse/grammar.h"
#include "parse/parse.h"

using namespace kestro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string run_output(const char* command) {
    std::string out;
    if (FILE* p = ::popen(command, "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string default_dir() {
    return run_output(
        "/usr/bin/python3 -c \"import sysconfig;print(sysconfig.get_paths()['stdlib'])\" 2>/dev/null");
}

FileSet read_sources(const std::string& root) {
    FileSet files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        std::string rel = fs::relative(it->path(), root, ec).generic_string();
        if (!language_from_path(rel)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        files.push_back({std::move(rel), text.str()});
    }
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });
    return files;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the whole process (all workers), user and system.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds of one run.
struct Timing {
    double wall;
    double cpu;
};

Timing time_parse_files(const FileSet& files) {
    auto start = Clock::now();
    double cpu = cpu_seconds();
    Result<CodeGraph> g = parse::parse_files(files);
    Timing t{seconds(Clock::now() - start), cpu_seconds() - cpu};
    if (!g) {
        std::fprintf(stderr, "parse_files failed: %s\n", g.error().to_string().c_str());
        std::exit(1);
    }
    return t;
}

// Parser, tree and nothing else, per file, on the same pool.
Timing time_bare_parse(const FileSet& files) {
    auto start = Clock::now();
    double cpu = cpu_seconds();
    // The same schedule as parse_files.
    std::vector<std::size_t> order = parse::schedule_order(files);
    pool::for_each(files.size(), [&](std::size_t k) {
        const FileEntry& f = files[order[k]];
        TSParser* parser = ts_parser_new();
        ts_parser_set_language(parser, *language_from_path(f.relative_path) == Language::Python
                                           ? parse::python_grammar()
                                           : parse::tsx_grammar());
        TSTree* tree = ts_parser_parse_string(parser, nullptr, f.contents.data(),
                                              static_cast<uint32_t>(f.contents.size()));
        ts_tree_delete(tree);
        ts_parser_delete(parser);
        return true;
    });
    return Timing{seconds(Clock::now() - start), cpu_seconds() - cpu};
}

// The least wall time and the least CPU time seen.
void keep_best(Timing& best, Timing t) {
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
}

double peak_memory_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Re-runs this program as `mode`, optionally with one worker; returns its
// single line of output.
std::string child(const char* mode, const std::string& dir, int rounds, bool one_worker) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        if (one_worker) ::setenv("RAYON_NUM_THREADS", "1", 1);
        std::string r = std::to_string(rounds);
        ::execl("/proc/self/exe", "parse_bench", mode, dir.c_str(), r.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    int arg = 1;
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) mode = argv[arg++];
    std::string dir = argc > arg ? argv[arg] : default_dir();
    int rounds = argc > arg + 1 ? std::max(1, std::atoi(argv[arg + 1])) : 3;
    if (dir.empty() || !fs::is_directory(dir)) {
        std::fprintf(stderr, "usage: parse_bench [dir] [rounds]\n");
        return 2;
    }
    FileSet files = read_sources(dir);

    if (mode == "--one-worker") {
        time_parse_files(files);  // warm-up
        Timing best = time_parse_files(files);
        for (int i = 1; i < rounds; ++i) keep_best(best, time_parse_files(files));
        std::printf("%.6f %.6f\n", best.wall, best.cpu);
        return 0;
    }
    if (mode == "--memory") {
        time_parse_files(files);
        std::printf("%.3f\n", peak_memory_mb());
        return 0;
    }

    std::size_t bytes = 0;
    for (const FileEntry& f : files) bytes += f.contents.size();
    double mb = static_cast<double>(bytes) / 1e6;
    std::printf("corpus            %s: %zu files, %.1f MB\n", dir.c_str(), files.size(), mb);

    std::size_t workers = pool::size();
    time_parse_files(files);  // warm-up: pool, page cache, allocator
    // Interleaved, so that load from elsewhere hits both alike.
    Timing bare = time_bare_parse(files);
    Timing full = time_parse_files(files);
    for (int i = 1; i < rounds; ++i) {
        keep_best(bare, time_bare_parse(files));
        keep_best(full, time_parse_files(files));
    }
    Timing one{};
    std::sscanf(child("--one-worker", dir, rounds, true).c_str(), "%lf %lf", &one.wall, &one.cpu);
    double peak = std::atof(child("--memory", dir, 1, false).c_str());

    // CPU figures are far less sensitive than wall times to other load on
    // the machine: they show the work, not the waiting.
    std::printf("parse_files       1 worker: %.3f s (cpu %.3f s); %zu workers: %.3f s (cpu %.3f s); "
                "best of %d\n",
                one.wall, one.cpu, workers, full.wall, full.cpu, rounds);
    std::printf("speed-up          %.2fx (target >= 6x on 8 cores); cpu %.2fx the one-worker cpu\n",
                one.wall / full.wall, full.cpu / one.cpu);
    std::printf("bare parse        %zu workers: %.3f s (cpu %.3f s); tree-sitter only, same pool\n",
                workers, bare.wall, bare.cpu);
    std::printf("parse_files/bare  %.2f (target <= 1.2); cpu %.2f\n", full.wall / bare.wall,
                full.cpu / bare.cpu);
    double limit = 2 * mb + 64;
    std::printf("peak memory       %.1f MB = %.2fx source; target 2x source + 64 MB = %.1f MB (%s)\n",
                peak, peak / mb, limit, peak <= limit ? "met" : "missed");
    return 0;
}
