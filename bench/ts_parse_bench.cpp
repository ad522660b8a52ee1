// parse_files on a source tree (by default the TypeScript sources of the
// `effect` package): files, MB, speed-up of the whole pool over one worker,
// and the ratio to the floor, a bare tree-sitter parse of the same files on
// the same pool (a parser per file, no extraction).
//
// usage: ts_parse_bench [ROOT] [REPEATS]   (run from the repository root;
//        ROOT defaults to node_modules/effect/src, REPEATS to 5)
//
// The pool's size is fixed per process, so the one-worker figures come from
// this program run again as a child with RAYON_NUM_THREADS=1. Files are read
// directly (every supported extension, sorted by path), not through the
// walk, so the repository's ignore rules do not hide node_modules.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tree_sitter/api.h>
#include <unistd.h>

#include "base/pool.h"
#include "model/model.h"
#include "parse/parse.h"

extern "C" const TSLanguage* tree_sitter_python(void);
extern "C" const TSLanguage* tree_sitter_tsx(void);

using namespace kestro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

FileSet load(const std::string& root) {
    FileSet files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).generic_string();
        if (!entry.is_regular_file() || !language_from_path(rel)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        files.push_back({rel, contents.str()});
    }
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) {
        return a.relative_path < b.relative_path;
    });
    return files;
}

template <class F>
double seconds(F&& run) {
    Clock::time_point start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best times of parse_files and of the floor on this process's pool.
struct Times {
    double parse = 0;
    double floor = 0;
    std::size_t classes = 0;
};

// The two are measured in turns, so that a change of load on a shared
// machine hits both alike.
Times measure(const FileSet& files, int repeats) {
    Times t{1e300, 1e300, 0};
    auto parse = [&] {
        Result<CodeGraph> graph = parse::parse_files(files);
        if (!graph) {
            std::fprintf(stderr, "parse failed: %s\n", graph.error().to_string().c_str());
            std::exit(1);
        }
        t.classes = graph->classes.size();
    };
    auto floor = [&] {
        pool::for_each(files.size(), [&](std::size_t i) {
            const FileEntry& f = files[i];
            TSParser* parser = ts_parser_new();
            ts_parser_set_language(parser, language_from_path(f.relative_path) == Language::Python
                                               ? tree_sitter_python()
                                               : tree_sitter_tsx());
            TSTree* tree = ts_parser_parse_string_encoding(
                parser, nullptr, f.contents.data(), static_cast<uint32_t>(f.contents.size()),
                TSInputEncodingUTF8);
            ts_tree_delete(tree);
            ts_parser_delete(parser);
            return true;
        });
    };
    for (int r = 0; r < repeats; ++r) {
        t.parse = std::min(t.parse, seconds(parse));
        t.floor = std::min(t.floor, seconds(floor));
    }
    return t;
}

// Runs this program on one worker and reads its two times.
bool one_worker(const std::string& root, int repeats, Times& out) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    std::string command = "RAYON_NUM_THREADS=1 '" + std::string(self) + "' --child '" + root +
                          "' " + std::to_string(repeats);
    FILE* child = popen(command.c_str(), "r");
    if (!child) return false;
    int got = std::fscanf(child, "%lf %lf %zu", &out.parse, &out.floor, &out.classes);
    return pclose(child) == 0 && got == 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0 && argc == 4) {
        Times t = measure(load(argv[2]), std::max(1, std::atoi(argv[3])));
        std::printf("%.6f %.6f %zu\n", t.parse, t.floor, t.classes);
        return 0;
    }
    std::string root = argc > 1 ? argv[1] : "node_modules/effect/src";
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!fs::is_directory(root)) {
        std::fprintf(stderr, "usage: ts_parse_bench [ROOT] [REPEATS]  (%s is not a directory)\n",
                     root.c_str());
        return 2;
    }

    FileSet files = load(root);
    std::size_t bytes = 0, lines = 0;
    for (const FileEntry& f : files) {
        bytes += f.contents.size();
        lines += std::count(f.contents.begin(), f.contents.end(), '\n');
    }
    Times one;
    if (!one_worker(root, repeats, one)) {
        std::fprintf(stderr, "the one-worker child failed\n");
        return 1;
    }
    Times all = measure(files, repeats);
    if (all.classes != one.classes) {
        std::fprintf(stderr, "1 worker and %zu workers disagree: %zu vs %zu classes\n",
                     pool::size(), one.classes, all.classes);
        return 1;
    }

    std::printf("corpus %s: %zu files, %zu lines, %.1f MB, %zu classes\n", root.c_str(),
                files.size(), lines, bytes / 1e6, all.classes);
    std::printf("parse_files: 1 worker %.3f s, %zu workers %.3f s -> speed-up %.2fx (target >= 6x)\n",
                one.parse, pool::size(), all.parse, one.parse / all.parse);
    std::printf("floor (bare tree-sitter parse): 1 worker %.3f s, %zu workers %.3f s (%.2fx)\n",
                one.floor, pool::size(), all.floor, one.floor / all.floor);
    std::printf("parse_files / floor: %.3fx on 1 worker, %.3fx on %zu workers (target <= 1.2x)\n",
                one.parse / one.floor, all.parse / all.floor, pool::size());
    std::printf("throughput on %zu workers: %.1f MB/s\n", pool::size(), bytes / 1e6 / all.parse);
    return 0;
}
