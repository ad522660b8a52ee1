// The floor under class_diagram_from_dir: the same walk, then a bare
// tree-sitter parse of every selected file on the same worker pool (a parser
// per file, as the real parse makes), with no extraction and no rendering.
//
// usage: parse_floor ROOT [REPEATS]
// prints: files, bytes, nodes, workers, walk_seconds and floor_seconds (each
// time the best of REPEATS runs after one untimed warm-up run)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tree_sitter/api.h>

#include "base/pool.h"
#include "model/model.h"
#include "parse/parse.h"
#include "walk/walk.h"

extern "C" const TSLanguage* tree_sitter_python(void);
extern "C" const TSLanguage* tree_sitter_tsx(void);

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

// Walks and parses once; returns the number of nodes seen so that the work
// cannot be optimised away.
std::size_t walk_and_parse(const std::string& root, std::size_t& files, std::size_t& bytes,
                           double& walk_seconds) {
    Clock::time_point start = Clock::now();
    Result<FileSet> set = walk::collect_files(root, {}, {}, {});
    walk_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!set) {
        std::fprintf(stderr, "walk failed: %s\n", set.error().to_string().c_str());
        std::exit(1);
    }
    files = set->size();
    bytes = 0;
    for (const FileEntry& f : *set) bytes += f.contents.size();
    std::atomic<std::size_t> nodes{0};
    // The same schedule as parse_files.
    std::vector<std::size_t> order = parse::schedule_order(*set);
    pool::for_each(set->size(), [&](std::size_t k) {
        const FileEntry& f = (*set)[order[k]];
        std::optional<Language> lang = language_from_path(f.relative_path);
        TSParser* parser = ts_parser_new();
        ts_parser_set_language(parser, lang == Language::Python ? tree_sitter_python()
                                                                : tree_sitter_tsx());
        TSTree* tree = ts_parser_parse_string_encoding(parser, nullptr, f.contents.data(),
                                                       static_cast<uint32_t>(f.contents.size()),
                                                       TSInputEncodingUTF8);
        nodes += ts_node_child_count(ts_tree_root_node(tree));
        ts_tree_delete(tree);
        ts_parser_delete(parser);
        return true;
    });
    return nodes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: parse_floor ROOT [REPEATS]\n");
        return 2;
    }
    std::string root = argv[1];
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    double best = 1e300, best_walk = 1e300;
    std::size_t files = 0, bytes = 0, nodes = 0;
    // An untimed round first: it starts the pool and warms the caches.
    double warm_walk = 0;
    nodes += walk_and_parse(root, files, bytes, warm_walk);
    for (int r = 0; r < repeats; ++r) {
        Clock::time_point start = Clock::now();
        double walk_seconds = 0;
        nodes += walk_and_parse(root, files, bytes, walk_seconds);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        best_walk = std::min(best_walk, walk_seconds);
    }
    std::printf("files %zu\nbytes %zu\nnodes %zu\nworkers %zu\nwalk_seconds %.6f\nfloor_seconds %.6f\n",
                files, bytes, nodes, pool::size(), best_walk, best);
    return 0;
}
