// Class names chosen to share one bucket of the standard library's fixed
// hash against ordinary names: one file of N classes, each deriving from the
// one before, parsed, resolved and drawn as a class diagram.
//
// usage: collision_bench [N]   (default 20 000; finding the names costs
// about N * N hashes, spread over the CPUs)
//
// Target: the colliding names take no longer than the ordinary ones (a
// ratio near 1); with a hash an outsider can predict, they grow
// quadratically.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mermaid/mermaid.h"
#include "parse/parse.h"

#include "bench.h"

using namespace kestro;
using bench::best_of;

namespace {

std::string name_of(std::uint64_t i) {
    std::string out = "K";
    do {
        out += static_cast<char>('a' + i % 26);
        i /= 26;
    } while (i != 0);
    return out;
}

// `n` names whose std::hash falls into bucket 0 of a table reserved for `n`
// entries, as the name index of relation resolution is.
std::vector<std::string> colliding_names(std::size_t n) {
    std::unordered_map<std::string_view, int> probe;
    probe.reserve(n);
    const std::size_t buckets = probe.bucket_count();
    const unsigned lanes = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::vector<std::string>> found(lanes);
    std::atomic<std::size_t> total{0};
    std::vector<std::thread> threads;
    for (unsigned lane = 0; lane < lanes; ++lane)
        threads.emplace_back([&, lane] {
            for (std::uint64_t i = lane; total.load(std::memory_order_relaxed) < n; i += lanes) {
                std::string name = name_of(i);
                if (std::hash<std::string_view>{}(name) % buckets != 0) continue;
                found[lane].push_back(std::move(name));
                total.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (std::thread& t : threads) t.join();
    std::vector<std::string> out;
    for (auto& names : found)
        for (std::string& name : names) out.push_back(std::move(name));
    std::sort(out.begin(), out.end());
    out.resize(n);
    return out;
}

std::vector<std::string> ordinary_names(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(name_of(i * 7919 + 13));
    return out;
}

std::string source_of(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += "class " + names[i];
        if (i != 0) out += "(" + names[i - 1] + ")";
        out += ":\n    pass\n";
    }
    return out;
}

double diagram_seconds(const std::vector<std::string>& names) {
    const FileSet files = {{"m.py", source_of(names)}};
    return best_of(3, [&] {
        Result<CodeGraph> graph = parse::parse_files(files);
        if (!graph) std::abort();
        Result<std::string> text = mermaid::render(*graph, RenderOptions{});
        if (!text) std::abort();
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const bench::Clock::time_point start = bench::Clock::now();
    const std::vector<std::string> colliding = colliding_names(n);
    std::printf("%zu colliding names found in %.1f s\n", n, bench::seconds_since(start));
    const double ordinary = diagram_seconds(ordinary_names(n));
    const double collided = diagram_seconds(colliding);
    std::printf("ordinary names:  %.3f s\ncolliding names: %.3f s\nratio: %.2f (target: near 1)\n",
                ordinary, collided, collided / ordinary);
    return 0;
}
