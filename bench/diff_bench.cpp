// Diff of two revisions of a large tree against the cost of parsing them, and
// the JSON writer's throughput on the resulting graph.
//
// usage: diff_bench [ROOT]   (default: sys.prefix of the python3 on PATH,
// else /usr/lib/python3)
//
// The head revision is the base with 5% of its files edited in memory: every
// twentieth file gains a module-level function and a class with a method.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/pool.h"
#include "diff/diff.h"
#include "export/export.h"
#include "parse/parse.h"
#include "walk/walk.h"

#include "bench.h"

using namespace kestro;
namespace fs = std::filesystem;
using bench::Clock;
using bench::best_of;
using bench::median_seconds;
using bench::seconds_since;

namespace {

// The median of `runs` timings: of `f` itself, or the seconds `f` returns.
std::size_t member_count(const CodeGraph& g) {
    std::size_t n = 0;
    for (const Class& c : g.classes) n += c.members.size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(bench::python_prefix("/usr/lib/python3"));
    auto t0 = Clock::now();
    Result<FileSet> walked = walk::collect_files(root.string(), {}, {}, {Language::Python});
    if (!walked) {
        std::fprintf(stderr, "walk failed: %s\n", walked.error().to_string().c_str());
        return 1;
    }
    FileSet base_files = std::move(*walked);
    std::printf("corpus: %s, %zu .py files (walked and read in %.2f s)\n", root.c_str(), base_files.size(),
                seconds_since(t0));
    if (base_files.empty()) return 1;

    FileSet head_files = base_files;
    std::size_t edited = 0;
    for (std::size_t i = 0; i < head_files.size(); i += 20, ++edited)
        head_files[i].contents +=
            "\n\ndef kestro_bench_added(value: int) -> str:\n    return str(value)\n"
            "\n\nclass KestroBenchAdded:\n    def run(self, n: int) -> int:\n        return n\n";

    // Process CPU time too: on a busy machine the parallel parse's wall time
    // swings far more than the work it does.
    std::clock_t cpu_start = std::clock();
    auto start = Clock::now();
    Result<CodeGraph> base = parse::parse_files(base_files);
    double parse_base = seconds_since(start);
    start = Clock::now();
    Result<CodeGraph> head = parse::parse_files(head_files);
    double parse_head = seconds_since(start);
    double parse_cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    if (!base || !head) {
        std::fprintf(stderr, "parse failed: %s\n", (!base ? base.error() : head.error()).to_string().c_str());
        return 1;
    }
    std::printf("edited files: %zu; base graph: %zu classes, %zu members; head: %zu classes, %zu members\n",
                edited, base->classes.size(), member_count(*base), head->classes.size(),
                member_count(*head));

    // Timings exclude freeing the previous result and making the copies that
    // the moving form consumes.
    CodeGraph diffed;
    double diff_copy = median_seconds(5, [&] {
        CodeGraph old = std::move(diffed);
        auto start = Clock::now();
        diffed = diff::diff_graphs(*base, *head);
        return seconds_since(start);
    });
    double diff_move = median_seconds(5, [&] {
        CodeGraph b = *base, h = *head, old = std::move(diffed);
        auto start = Clock::now();
        diffed = diff::diff_graphs(std::move(b), std::move(h));
        return seconds_since(start);
    });
    std::size_t changed = 0;
    for (const Class& c : diffed.classes) changed += c.change != Change::Unchanged;
    std::printf("diff graph: %zu classes, %zu changed\n", diffed.classes.size(), changed);
    std::printf("parse base %.3f s, parse head %.3f s (pool of %zu workers), %.3f s CPU for both\n",
                parse_base, parse_head, pool::size(), parse_cpu);
    for (auto [what, t] : {std::pair{"copying", diff_copy}, std::pair{"moving", diff_move}})
        std::printf("diff (%s) %.4f s = %.1f%% of one revision's parse, %.1f%% of both (target <= 10%%); "
                    "%.1f%% of one revision's parse CPU time\n",
                    what, t, 100.0 * t / parse_head, 100.0 * t / (parse_base + parse_head),
                    100.0 * t / (parse_cpu / 2));

    // The writer alone: every class object of the diff graph.
    std::size_t writer_bytes = 0;
    double writer_time = median_seconds(5, [&] {
        json::Writer w;
        w.begin_array();
        for (const Class& c : diffed.classes) exports::class_json(w, c);
        w.end_array();
        writer_bytes = w.text().size();
    });
    // The whole document, relation resolution included.
    std::size_t doc_bytes = 0;
    double doc_time = median_seconds(3, [&] { doc_bytes = exports::to_json(diffed).size(); });
    std::printf("JSON writer: %.1f MB in %.4f s = %.0f MB/s\n", writer_bytes / 1e6, writer_time,
                writer_bytes / 1e6 / writer_time);
    double resolve_time = median_seconds(3, [&] { (void)resolve::resolve_all_relations(diffed); });
    std::printf("to_json (with relation resolution): %.1f MB in %.4f s = %.0f MB/s, %.1f%% of one parse\n",
                doc_bytes / 1e6, doc_time, doc_bytes / 1e6 / doc_time, 100.0 * doc_time / parse_head);
    std::printf("  of which relation resolution %.4f s\n", resolve_time);
    return 0;
}
