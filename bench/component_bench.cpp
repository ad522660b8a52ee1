// Component graph build time against parse time on a large tree, with the
// tree's own manifests and with a synthetic manifest in every source
// directory (thousands of manifests stress the owner look-up); then texts of
// 256 KB that once cost time in the square of their length (a label full of
// '#', a specifier and a path with a '/' every other byte), each against a
// text of the same length without them.
//
// usage: component_bench [ROOT]   (default: sys.prefix of the python3 on PATH,
// else /usr/lib/python3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/siphash.h"
#include "component/component.h"
#include "component/detect.h"
#include "parse/parse.h"

#include "bench.h"

using namespace kestro;
namespace fs = std::filesystem;
using bench::Clock;
using bench::best_of;
using bench::median_seconds;
using bench::seconds_since;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void read_tree(const fs::path& root, FileSet& files, FileSet& manifests) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        if (!e.is_regular_file(ec)) continue;
        std::string rel = fs::relative(e.path(), root).generic_string();
        std::string name = e.path().filename().string();
        if (component::manifest_kind(name)) {
            manifests.push_back({rel, read_file(e.path())});
        } else if (language_from_path(rel)) {
            files.push_back({rel, read_file(e.path())});
        }
    }
    auto by_path = [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; };
    std::sort(files.begin(), files.end(), by_path);
    std::sort(manifests.begin(), manifests.end(), by_path);
}

// `unit` repeated to `bytes`.
std::string repeat(std::string_view unit, std::size_t bytes = 256 * 1024) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// Texts of 256 KB, each against one of the same length that lacks what the
// hostile one is full of: a component label of '#' and letters without a
// blank, a bare specifier and a file path with a '/' every other byte.
void hostile_texts() {
    auto label = [](std::string_view unit, std::size_t bytes) {
        ComponentGraph g;
        g.components.push_back(component::new_component(repeat(unit, bytes), "pkg"));
        return median_seconds(9, [&] {
            auto text = component::render_mermaid(g, {});
            if (!text || text->empty()) std::exit(1);
        });
    };
    // A file at `path` of the package in x/ that imports `specifier`, which
    // names the package "zz" in y/.
    auto imports = [](const std::string& path, const std::string& specifier) {
        FileSet files{{path, "export class A {}\n"}, {"y/g.ts", "export class B {}\n"}};
        FileSet manifests{{"x/package.json", "{\"name\": \"xx\"}"}, {"y/package.json", "{\"name\": \"zz\"}"}};
        CodeGraph graph;
        graph.imports.push_back(Import{path, specifier, Language::TypeScript});
        std::size_t edges = 0;
        const double t = median_seconds(3, [&] {
            edges = component::build_from_graph(graph, files, manifests)->edges.size();
        });
        if (edges != 1) std::exit(1);
        return t;
    };
    for (const std::size_t bytes : {128 * 1024, 256 * 1024}) {
        const double hashes = label("#a", bytes), letters = label("ba", bytes);
        std::printf("component label of %zu KB without blanks, \"#a\" against \"ba\" over and over: "
                    "%.2f ms and %.2f ms, ratio %.1f  (linear: the same at both lengths)\n",
                    bytes / 1024, hashes * 1e3, letters * 1e3, hashes / letters);
    }
    const double deep_spec = imports("x/f.ts", "zz/" + repeat("a/"));
    const double flat_spec = imports("x/f.ts", "zz/" + repeat("aa"));
    std::printf("bare specifier of 256 KB, \"a/\" against \"aa\" over and over: %.2f ms and %.2f ms, "
                "ratio %.1f  (linear: near 1)\n",
                deep_spec * 1e3, flat_spec * 1e3, deep_spec / flat_spec);
    const double deep_path = imports("x/" + repeat("a/") + "f.ts", "zz"),
                 flat_path = imports("x/" + repeat("aa") + "f.ts", "zz");
    std::printf("file path of 256 KB, \"a/\" against \"aa\" over and over: %.2f ms and %.2f ms, "
                "ratio %.1f  (linear: near 1)\n",
                deep_path * 1e3, flat_path * 1e3, deep_path / flat_path);
    // Where a manifest directory elsewhere is as deep as the path, every
    // prefix of the path is looked up before its owner x: twice the path,
    // twice the time.
    double owner[2];
    for (int i = 0; i < 2; ++i) {
        const std::size_t bytes = (i + 1) * std::size_t{256} * 1024;
        component::Detector detector;
        detector.add_root("x", 0);
        detector.add_root("y/" + repeat("a/", bytes), 1);
        const std::string path = "x/" + repeat("a/", bytes) + "f.ts";
        owner[i] = median_seconds(3, [&] {
            if (detector.owner(path) != 0u) std::exit(1);
        });
    }
    std::printf("owner of a path of 256 KB and 512 KB, \"a/\" over and over, beside a manifest directory as deep: "
                "%.2f ms and %.2f ms, ratio %.1f  (linear: near 2)\n",
                owner[0] * 1e3, owner[1] * 1e3, owner[1] / owner[0]);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(bench::python_prefix("/usr/lib/python3"));
    FileSet files, manifests;
    read_tree(root, files, manifests);
    std::printf("tree: %s\n  %zu source files, %zu manifests\n", root.c_str(), files.size(), manifests.size());
    if (files.empty()) return 1;

    CodeGraph graph;
    double parse = median_seconds(3, [&] {
        auto g = parse::parse_files(files);
        if (!g) {
            std::fprintf(stderr, "parse failed: %s\n", g.error().to_string().c_str());
            std::exit(1);
        }
        graph = std::move(*g);
    });
    std::printf("  %zu classes, %zu imports\n", graph.classes.size(), graph.imports.size());

    // A pyproject.toml in every directory that holds a source file.
    FileSet synthetic = manifests;
    std::set<std::string> dirs;
    for (const FileEntry& f : files) {
        std::size_t slash = f.relative_path.rfind('/');
        if (slash != std::string::npos) dirs.insert(f.relative_path.substr(0, slash));
    }
    for (const std::string& d : dirs) synthetic.push_back({d + "/pyproject.toml", "[project]\nname = 'p'\n"});

    auto run = [&](const char* label, const FileSet& m) {
        std::size_t components = 0, edges = 0;
        double build = median_seconds(5, [&] {
            auto g = component::build_from_graph(graph, files, m);
            components = g->components.size();
            edges = g->edges.size();
        });
        std::printf("%s: %zu manifests -> %zu components, %zu edges\n", label, m.size(), components, edges);
        std::printf("  build %.1f ms, parse %.1f ms, build/parse %.2f%%\n", build * 1e3, parse * 1e3,
                    100.0 * build / parse);
    };
    std::uint64_t sink = 0;
    std::size_t bytes = 0;
    double hashing = median_seconds(5, [&] {
        SipHasher13 h;
        bytes = 0;
        for (const FileEntry& f : files) {
            h.write(f.relative_path);
            h.write_byte(0xFF);
            h.write(f.contents);
            h.write_byte(0xFF);
            bytes += f.relative_path.size() + f.contents.size() + 2;
        }
        sink ^= h.finish();
    });
    std::printf("fingerprint input alone: %.1f MB hashed in %.1f ms (%.0f MB/s)%s\n", bytes / 1e6, hashing * 1e3,
                bytes / 1e6 / hashing, sink == 42 ? " " : "");
    {
        // The entry functions give their code graph up: classes move instead of being copied.
        std::vector<double> t;
        for (int i = 0; i < 5; ++i) {
            CodeGraph copy = graph;
            auto start = Clock::now();
            auto g = component::build_from_graph(std::move(copy), files, manifests);
            t.push_back(seconds_since(start));
        }
        std::sort(t.begin(), t.end());
        std::printf("own manifests, code graph given up: build %.1f ms, build/parse %.2f%%\n", t[2] * 1e3,
                    100.0 * t[2] / parse);
    }
    run("own manifests", manifests);
    run("manifest in every source directory", synthetic);

    // The owner look-up alone, against a scan of every manifest directory per
    // path (what a look-up without an index would cost).
    component::Detector detector;
    std::vector<std::string> roots(dirs.begin(), dirs.end());
    std::stable_sort(roots.begin(), roots.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    for (std::size_t i = 0; i < roots.size(); ++i) detector.add_root(roots[i], i);
    std::size_t hits = 0, scan_hits = 0;
    double indexed = median_seconds(5, [&] {
        hits = 0;
        for (const FileEntry& f : files) hits += detector.owner(f.relative_path).has_value();
    });
    double scanned = median_seconds(1, [&] {
        scan_hits = 0;
        for (const FileEntry& f : files) {
            std::string_view p = f.relative_path;
            for (const std::string& d : roots) {
                if (d.size() < p.size() && p.starts_with(d) && p[d.size()] == '/') {
                    ++scan_hits;
                    break;
                }
            }
        }
    });
    std::printf("owner look-up of %zu paths among %zu manifest directories: index %.2f ms, scan %.2f ms "
                "(scan/index %.0fx, same hits: %s)\n",
                files.size(), roots.size(), indexed * 1e3, scanned * 1e3, scanned / indexed,
                hits == scan_hits ? "yes" : "NO");

    hostile_texts();
    return 0;
}
