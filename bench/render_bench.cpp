// Relation resolution and class-diagram rendering against the cost of parsing
// the same tree, plus a synthetic graph where every class bears one name.
//
// usage: render_bench [ROOT]   (default: sys.prefix of the python3 on PATH,
// else /usr/lib/python3; Python and TypeScript sources are read)
//
// Targets: resolve+render at most 10% of the parse time; the synthetic graph
// of 100 000 classes resolved and rendered in under a second; member rows of
// generics that Mermaid would misread cost time in proportion to their
// length (ten times the text, about ten times the time); so does a row full
// of '#' without a blank, against one of letters alone (the ratio of the two
// the same at 128 and 256 KB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mermaid/mermaid.h"
#include "parse/parse.h"
#include "resolve/resolve.h"

#include "bench.h"

using namespace kestro;
namespace fs = std::filesystem;
using bench::Clock;
using bench::best_of;
using bench::median_seconds;
using bench::seconds_since;

namespace {

FileSet read_tree(const fs::path& root) {
    FileSet files;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        const fs::path ext = e.path().extension();
        const bool source = ext == ".py" || ext == ".ts" || ext == ".tsx" || ext == ".mts" || ext == ".cts";
        if (!e.is_regular_file(ec) || !source || name.ends_with(".d.ts")) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        files.push_back({fs::relative(e.path(), root).generic_string(), ss.str()});
    }
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });
    return files;
}

std::size_t render_size(const CodeGraph& g, const RenderOptions& o) {
    Result<std::string> text = mermaid::render(g, o);
    return text ? text->size() : 0;
}

// n classes named Node, each with a field typed Node; in one module, or each
// in a module of its own (then the name is ambiguous for all of them).
CodeGraph one_name_graph(int n, bool one_module) {
    CodeGraph g;
    g.classes.reserve(n);
    for (int i = 0; i < n; ++i) {
        char module[32];
        std::snprintf(module, sizeof module, "pkg.m%06d", i);
        Class c;
        c.name = "Node";
        c.module = one_module ? "pkg" : module;
        c.qualified = std::string(module) + ".Node";
        Member next;
        next.name = "next";
        next.detail = "Node";
        next.type_refs = {"Node"};
        c.members.push_back(std::move(next));
        g.classes.push_back(std::move(c));
    }
    return g;
}

// One class, pkg.G, holding one member.
CodeGraph one_member_graph(Member m) {
    CodeGraph g;
    Class c;
    c.name = "G";
    c.module = "pkg";
    c.qualified = "pkg.G";
    c.members.push_back(std::move(m));
    g.classes.push_back(std::move(c));
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(bench::python_prefix("/usr/lib/python3"));
    const FileSet files = read_tree(root);
    std::size_t bytes = 0;
    for (const FileEntry& f : files) bytes += f.contents.size();
    std::printf("corpus: %s\n  %zu source files, %.1f MB\n", root.c_str(), files.size(), bytes / 1e6);

    CodeGraph graph;
    const double parse = best_of(3, [&] {
        Result<CodeGraph> parsed = parse::parse_files(files);
        if (!parsed) {
            std::fprintf(stderr, "parse failed: %s\n", parsed.error().to_string().c_str());
            std::exit(1);
        }
        graph = std::move(*parsed);
    });
    std::size_t members = 0;
    for (const Class& c : graph.classes) members += c.members.size();
    std::printf("  %zu classes, %zu members\n", graph.classes.size(), members);

    std::size_t edges = 0;
    const double resolve = best_of(3, [&] { edges = resolve::resolve_all_relations(graph).size(); });

    RenderOptions flat;
    flat.include_externals = true;
    RenderOptions modules = flat;
    modules.grouping = Grouping::Module;
    modules.show_modules = true;
    std::size_t flat_size = 0;
    std::size_t modules_size = 0;
    const double render_flat = best_of(3, [&] { flat_size = render_size(graph, flat); });
    const double render_modules = best_of(3, [&] { modules_size = render_size(graph, modules); });

    std::printf("  parse_files (all workers)              %8.1f ms\n", parse * 1e3);
    std::printf("  resolve_all_relations (%zu edges)   %8.1f ms  = %5.1f%% of parse\n", edges, resolve * 1e3,
                100 * resolve / parse);
    std::printf("  render, no grouping, externals (%.1f MB) %8.1f ms  = %5.1f%% of parse  (target <= 10%%)\n",
                flat_size / 1e6, render_flat * 1e3, 100 * render_flat / parse);
    std::printf("  render, by module, module boxes (%.1f MB) %8.1f ms  = %5.1f%% of parse  (target <= 10%%)\n",
                modules_size / 1e6, render_modules * 1e3, 100 * render_modules / parse);

    constexpr int n = 100000;
    for (bool one_module : {true, false}) {
        const CodeGraph g = one_name_graph(n, one_module);
        std::size_t found = 0;
        const double r = best_of(3, [&] { found = resolve::resolve_all_relations(g).size(); });
        std::size_t size = 0;
        const double d = best_of(3, [&] { size = render_size(g, flat); });
        std::printf("synthetic: %d classes named Node, %s: %zu edges\n", n,
                    one_module ? "one module" : "a module each", found);
        std::printf("  resolve %8.1f ms, resolve+render %8.1f ms (%.1f MB)  (target < 1000 ms)\n", r * 1e3,
                    d * 1e3, size / 1e6);
    }

    // One class whose field's type is n sibling generics that Mermaid would
    // misread ("Map~K, Array~V~~, " over and over): the row is read twice,
    // by the row's own rules and by Mermaid's, and spelled out.
    auto generic_graph = [](std::size_t n) {
        Member m;
        m.name = "wide";
        for (std::size_t i = 0; i < n; ++i) m.detail += "Map~K, Array~V~~, ";
        m.detail += "X";
        return one_member_graph(std::move(m));
    };
    RenderOptions bare;
    double per_text[2];
    std::size_t sizes[2];
    const std::size_t lengths[2] = {2000, 20000};
    for (int i = 0; i < 2; ++i) {
        const CodeGraph g = generic_graph(lengths[i]);
        per_text[i] = best_of(3, [&] { sizes[i] = render_size(g, bare); });
    }
    std::printf("synthetic: one row of generics, %zu and %zu siblings (%.1f and %.1f MB)\n", lengths[0],
                lengths[1], sizes[0] / 1e6, sizes[1] / 1e6);
    std::printf("  render %8.1f ms and %8.1f ms: ratio %.1f for 10x the text  (linear: near 10)\n",
                per_text[0] * 1e3, per_text[1] * 1e3, per_text[1] / per_text[0]);

    // One row whose name (a destructuring pattern, kept uncut) is 256 KB
    // without a blank, of '#' and letters, against the same length of
    // letters alone: each '#' asks whether a ':' stands in its run. At half
    // the length the ratio is the same where the cost is linear.
    auto name_graph = [](char mark, std::size_t bytes) {
        Member m;
        m.name = "{q=";
        for (std::size_t i = 0; i < bytes / 2; ++i) m.name += {mark, 'a'};
        m.name += '}';
        m.is_method = true;
        return one_member_graph(std::move(m));
    };
    std::printf("synthetic: one row without blanks, \"#a\" against \"ba\" over and over\n");
    for (const std::size_t bytes : {128 * 1024, 256 * 1024}) {
        double row[2];
        for (int i = 0; i < 2; ++i) {
            const CodeGraph g = name_graph(i == 0 ? '#' : 'b', bytes);
            row[i] = best_of(3, [&] { sizes[i] = render_size(g, bare); });
        }
        std::printf("  %zu KB: render %8.2f ms and %8.2f ms: ratio %.1f  (linear: the same at both lengths)\n",
                    bytes / 1024, row[0] * 1e3, row[1] * 1e3, row[0] / row[1]);
    }
    return 0;
}
