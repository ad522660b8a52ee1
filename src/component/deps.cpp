// Contents of the components (languages, counts, fingerprints, classes) and
// their import dependencies.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/siphash.h"
#include "component/detect.h"
#include "parse/parse.h"

namespace kestro::component {

namespace {

// The directory part of a path: "a/b/c.py" gives "a/b", and a file at the root gives "", which
// callers treat as the root directory.
std::string_view before_last_slash(std::string_view s) {
    std::size_t slash = s.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : s.substr(0, slash);
}

// The text after the last '.', searched over the whole path: "pkg/mod.py" gives "py", and a path
// without any dot comes back whole.
std::string_view extension(std::string_view path) {
    std::size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// The top-level Python name a file of the component at `component_path`
// provides: its first segment below the component (after an optional
// "src/"), without ".py".
std::string_view top_level_name(std::string_view file_path, std::string_view component_path) {
    // Example: component "lib" and file "lib/src/foo/bar.py" lose "lib/" and then "src/", leaving
    // "foo"; a file "lib/util.py" gives "util". The min keeps remove_prefix within the string.
    std::string_view rel = file_path;
    if (!component_path.empty()) rel.remove_prefix(std::min(rel.size(), component_path.size() + 1));
    if (rel.starts_with("src/")) rel.remove_prefix(4);
    rel = rel.substr(0, rel.find('/'));
    if (rel.ends_with(".py")) rel.remove_suffix(3);
    return rel;
}

// The external package of a bare TypeScript specifier: its first segment, or
// its first two for a scoped "@scope/name".
std::string external_package(std::string_view s) {
    // Examples: "react/jsx-runtime" gives "react", "@scope/name/sub" gives "@scope/name", and
    // "@scope/name" or a bare "@scope" comes back whole because the second find yields npos.
    std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::string(s);
    std::string_view first = s.substr(0, slash);
    if (!first.starts_with("@")) return std::string(first);
    std::size_t second = s.find('/', slash + 1);
    return std::string(s.substr(0, second));
}

// Turns one import into an edge target; an empty optional means the import yields no edge.
struct Resolver {
    const Detection& d;
    // Package name to component; the later component of a shared name wins.
    PrefixMap declared;
    // Top-level Python name to component; absent when ambiguous.
    StringMap<std::optional<std::size_t>> top_pkgs;

    std::optional<EdgeTarget> typescript(const Import& imp) const {
        std::string_view s = imp.module;
        if (s.starts_with("/")) return std::nullopt;
        // A relative specifier is resolved against the importing file's directory, then mapped to
        // the component owning the result.
        if (s.starts_with(".")) return owned(before_last_slash(imp.from), s);
        // The longest declared name that equals s or is followed in s by '/'.
        if (auto owner = declared.longest_prefix(s, true)) return component(*owner);
        return EdgeTarget::external(external_package(s));
    }

    std::optional<EdgeTarget> python(const Import& imp) const {
        std::string_view m = imp.module;
        // Counts leading dots: "..pkg.mod" gives 2, an absolute "pkg.mod" gives 0, and a module of
        // only dots gives its whole length, leaving an empty rest.
        std::size_t dots = m.find_first_not_of('.');
        if (dots == std::string_view::npos) dots = m.size();
        // Absolute import: only the first dotted segment is looked up. An unknown name becomes an
        // external package, and a name provided by two components is dropped.
        if (dots == 0) {
            std::string_view top = m.substr(0, m.find('.'));
            auto it = top_pkgs.find(top);
            if (it == top_pkgs.end()) return EdgeTarget::external(std::string(top));
            if (!it->second) return std::nullopt;
            return component(*it->second);
        }
        std::string_view base = before_last_slash(imp.from);
        // The first dot means the importing file's own directory; each further dot climbs one
        // more. Example: "..x" from "a/b/m.py" starts at "a/b" and climbs to "a". Climbing past
        // the root drops the import.
        for (std::size_t level = 1; level < dots; ++level) {
            if (base.empty()) return std::nullopt;
            base = before_last_slash(base);
        }
        // "pkg.mod" becomes the path "pkg/mod", which is then joined to the base.
        std::string rest(m.substr(dots));
        for (char& c : rest)
            if (c == '.') c = '/';
        return owned(base, rest);
    }

    // Empty when the join climbs above the root or when no component owns the resulting path.
    std::optional<EdgeTarget> owned(std::string_view base, std::string_view rel) const {
        auto target = normalize_join(base, rel);
        if (!target) return std::nullopt;
        auto owner = d.detector.owner(*target);
        if (!owner) return std::nullopt;
        return component(*owner);
    }

    EdgeTarget component(std::size_t index) const { return EdgeTarget::component(d.components[index].path); }
};

}  // namespace

// Segments of `base` are kept as they are, and only those of `rel` are resolved. Example: base
// "a/b" with rel "../c/./d" gives "a/c/d", base "a" with ".." gives "", and "../.." from "a"
// fails.
std::optional<std::string> normalize_join(std::string_view base, std::string_view rel) {
    std::vector<std::string_view> parts;
    // Calls `piece` for every segment between slashes, empty ones included, and returns false as
    // soon as `piece` does.
    auto split = [](std::string_view text, auto&& piece) {
        std::size_t start = 0;
        while (true) {
            std::size_t slash = text.find('/', start);
            if (!piece(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
                return false;
            if (slash == std::string_view::npos) return true;
            start = slash + 1;
        }
    };
    split(base, [&](std::string_view p) {
        if (!p.empty()) parts.push_back(p);
        return true;
    });
    bool ok = split(rel, [&](std::string_view p) {
        if (p.empty() || p == ".") return true;
        if (p == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            return true;
        }
        parts.push_back(p);
        return true;
    });
    if (!ok) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

namespace {

// The build; with `owned` (the same graph, given up by the caller) the placed
// classes are moved out of it instead of copied.
ComponentGraph build(const CodeGraph& graph, CodeGraph* owned, const FileSet& files, const FileSet& manifests) {
    Detection d = detect(files, manifests);
    // The lookup maps start empty: top_pkgs is filled in the file pass and declared after it.
    Resolver resolve{d, {}, {}};

    // Languages, counts and fingerprints, in one pass over the files.
    StringMap<std::size_t> module_of;
    module_of.reserve(files.size());
    for (std::size_t ci = 0; ci < d.components.size(); ++ci) {
        Component& c = d.components[ci];
        bool python = false, typescript = false;
        SipHasher13 hasher;
        for (std::size_t fi : d.files_of[ci]) {
            const FileEntry& file = files[fi];
            if (auto lang = language_from_path(file.relative_path)) {
                (*lang == Language::Python ? python : typescript) = true;
            }
            // The 0xFF after each field marks its end; that byte never occurs in well-formed
            // UTF-8. The fingerprint also depends on the order of files_of.
            hasher.write(file.relative_path);
            hasher.write_byte(0xFF);
            hasher.write(file.contents);
            hasher.write_byte(0xFF);
            // When two files share a module path, the later component overwrites the earlier one.
            module_of.insert_or_assign(parse::module_path(file.relative_path), ci);
            if (extension(file.relative_path) == "py") {
                std::string_view name = top_level_name(file.relative_path, c.path);
                if (name.empty()) continue;
                // The first component providing a name claims it. A different component turns it
                // into nullopt, and it stays nullopt because later try_emplace calls find the
                // existing entry.
                auto [it, inserted] = resolve.top_pkgs.try_emplace(std::string(name), ci);
                if (!inserted && it->second != ci) it->second = std::nullopt;
            }
        }
        if (python) c.langs.emplace_back(language_text(Language::Python));
        if (typescript) c.langs.emplace_back(language_text(Language::TypeScript));
        c.files = d.files_of[ci].size();
        c.fingerprint = hasher.finish();
    }

    // Classes go to the component that owns their module.
    std::vector<PlacedClass> placed;
    // Classes whose module belongs to no component's file are left out and not counted.
    for (std::size_t i = 0; i < graph.classes.size(); ++i) {
        auto it = module_of.find(graph.classes[i].module);
        if (it == module_of.end()) continue;
        Component& c = d.components[it->second];
        ++c.classes;
        // With `owned`, the class is moved out by its index; otherwise it is cloned.
        placed.push_back(PlacedClass{c.path, owned ? std::move(owned->classes[i]) : graph.classes[i].clone()});
    }

    // Imports to (source, target) with their importing files.
    for (std::size_t ci = 0; ci < d.components.size(); ++ci) {
        if (d.components[ci].package) resolve.declared.insert_or_assign(*d.components[ci].package, ci);
    }
    // The set holds views into graph.imports' `from` strings, which stay valid because only
    // classes are moved. Repeated imports from one file count once.
    std::map<std::pair<std::size_t, EdgeTarget>, std::set<std::string_view>> table;
    for (const Import& imp : graph.imports) {
        auto source = d.detector.owner(imp.from);
        if (!source) continue;
        auto target = imp.lang == Language::TypeScript ? resolve.typescript(imp) : resolve.python(imp);
        if (!target) continue;
        // Imports that resolve to the importing component itself make no edge.
        if (!target->is_external() && target->name == d.components[*source].path) continue;
        table[{*source, std::move(*target)}].insert(imp.from);
    }

    // One edge per (source, target), weighted by its importing files.
    ComponentGraph out;
    out.edges.reserve(table.size());
    for (auto& [key, importers] : table) {
        // The map iterates by source index, not by path; normalize puts the edges into (from, to)
        // order afterwards.
        out.edges.push_back(ComponentEdge{d.components[key.first].path, key.second, importers.size(), Change::Unchanged});
    }
    out.components = std::move(d.components);
    out.classes = std::move(placed);
    out.normalize();
    return out;
}

}  // namespace

Result<ComponentGraph> build_from_graph(const CodeGraph& graph, const FileSet& files, const FileSet& manifests) {
    return build(graph, nullptr, files, manifests);
}

Result<ComponentGraph> build_from_graph(CodeGraph&& graph, const FileSet& files, const FileSet& manifests) {
    // The same graph is passed as the read-only view and as the owner; build moves only its
    // classes and reads everything else.
    return build(graph, &graph, files, manifests);
}

}  // namespace kestro::component
