// The change between two component graphs, and the restriction of a graph to
// one directory and its neighbours.
#include <set>
#include <utility>

#include "component/component.h"
#include "component/detect.h"
#include "diff/diff.h"

namespace kestro::component {

namespace {

using EdgeKey = std::pair<std::string_view, const EdgeTarget*>;

struct EdgeKeyLess {
    // Orders keys by source path, then by EdgeTarget's own <. The keys point into a graph's edges
    // and are valid only while that graph lives; edges with the same key collapse into one.
    bool operator()(const EdgeKey& a, const EdgeKey& b) const {
        if (int c = a.first.compare(b.first)) return c < 0;
        return *a.second < *b.second;
    }
};

std::set<EdgeKey, EdgeKeyLess> edge_keys(const ComponentGraph& graph) {
    std::set<EdgeKey, EdgeKeyLess> keys;
    for (const ComponentEdge& e : graph.edges) keys.insert({e.from, &e.to});
    return keys;
}

}  // namespace

std::vector<PlacedClass> diff_classes(const ComponentGraph& base, const ComponentGraph& head) {
    // Base is filled first and head second, so a class present in both is placed in head's
    // component.
    StringMap<std::string_view> owner;
    for (const auto* g : {&base, &head}) {
        for (const PlacedClass& p : g->classes) owner.insert_or_assign(p.cls.qualified, p.component);
    }
    auto code_graph = [](const ComponentGraph& g) {
        CodeGraph out;
        out.classes.reserve(g.classes.size());
        for (const PlacedClass& p : g.classes) out.classes.push_back(p.cls.clone());
        return out;
    };
    // Classes are cloned into fresh CodeGraphs, so the input graphs are left untouched.
    CodeGraph diffed = diff::diff_graphs(code_graph(base), code_graph(head));
    std::vector<PlacedClass> out;
    out.reserve(diffed.classes.size());
    for (Class& cls : diffed.classes) {
        auto it = owner.find(cls.qualified);
        // A diffed class whose qualified name appears in neither graph has no owner and is
        // dropped.
        if (it == owner.end()) continue;
        out.push_back(PlacedClass{std::string(it->second), std::move(cls)});
    }
    return out;
}

ComponentGraph diff(const ComponentGraph& base, const ComponentGraph& head) {
    ComponentGraph out;

    StringMap<const Component*> base_by_path;
    for (const Component& c : base.components) base_by_path.emplace(c.path, &c);
    std::set<std::string_view> head_paths;
    for (const Component& c : head.components) head_paths.insert(c.path);
    for (const Component& c : head.components) {
        Component copy = c.clone();
        auto it = base_by_path.find(c.path);
        // Components are matched by path. A path missing from base is Added; otherwise equal
        // fingerprints give Unchanged and different ones Modified.
        copy.change = it == base_by_path.end()                         ? Change::Added
                      : it->second->fingerprint == c.fingerprint ? Change::Unchanged
                                                                       : Change::Modified;
        out.components.push_back(std::move(copy));
    }
    for (const Component& c : base.components) {
        if (head_paths.contains(c.path)) continue;
        Component copy = c.clone();
        copy.change = Change::Removed;
        out.components.push_back(std::move(copy));
    }

    auto base_keys = edge_keys(base);
    auto head_keys = edge_keys(head);
    for (const ComponentEdge& e : head.edges) {
        ComponentEdge copy = e;
        // Edges are matched only by (from, to), so an edge keeps Unchanged even if its weight
        // differs; the copy carries head's weight.
        copy.change = base_keys.contains({e.from, &e.to}) ? Change::Unchanged : Change::Added;
        out.edges.push_back(std::move(copy));
    }
    for (const ComponentEdge& e : base.edges) {
        if (head_keys.contains({e.from, &e.to})) continue;
        ComponentEdge copy = e;
        copy.change = Change::Removed;
        out.edges.push_back(std::move(copy));
    }

    out.classes = diff_classes(base, head);
    // Sorting afterwards makes the result independent of the head-then-base append order.
    out.normalize();
    return out;
}

ComponentGraph scope(const ComponentGraph& graph, std::string_view dir) {
    ComponentGraph out;
    // An empty dir or "." copies the whole graph with every change and boundary flag as it was.
    if (dir.empty() || dir == ".") {
        out.components.reserve(graph.components.size());
        for (const Component& c : graph.components) out.components.push_back(c.clone());
        out.edges = graph.edges;
        out.classes.reserve(graph.classes.size());
        for (const PlacedClass& p : graph.classes) out.classes.push_back(PlacedClass{p.component, p.cls.clone()});
        return out;
    }

    auto in_scope = [&](std::string_view path) {
        // Matches dir itself or anything below "dir/": "apps/web" is in scope for "apps", but
        // "appsx" is not.
        return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
    };
    std::set<std::string_view> selected, retained;
    for (const Component& c : graph.components) {
        if (in_scope(c.path)) selected.insert(c.path);
    }
    if (selected.empty()) return out;

    retained = selected;
    // Internal neighbours one edge away in either direction are retained as well. External targets
    // are not components and are skipped.
    for (const ComponentEdge& e : graph.edges) {
        if (e.to.is_external()) continue;
        bool from = selected.contains(e.from), to = selected.contains(e.to.name);
        if (from && !to) retained.insert(e.to.name);
        if (to && !from) retained.insert(e.from);
    }

    for (const Component& c : graph.components) {
        if (!retained.contains(c.path)) continue;
        Component copy = c.clone();
        // A retained component that was not selected is a boundary. Example: for dir "apps" with
        // an edge apps/web→libs/ui, libs/ui becomes a boundary.
        copy.boundary = !selected.contains(c.path);
        out.components.push_back(std::move(copy));
    }
    for (const ComponentEdge& e : graph.edges) {
        bool from = selected.contains(e.from);
        // External edges pass only from selected components. Internal edges pass only when both
        // ends are retained and at least one end is selected, so edges between two boundaries are
        // dropped.
        bool passes = e.to.is_external()
                          ? from
                          : retained.contains(e.from) && retained.contains(e.to.name) &&
                                (from || selected.contains(e.to.name));
        if (passes) out.edges.push_back(e);
    }
    for (const PlacedClass& p : graph.classes) {
        // Classes of boundary components are kept too.
        if (retained.contains(p.component)) out.classes.push_back(PlacedClass{p.component, p.cls.clone()});
    }
    out.normalize();
    return out;
}

}  // namespace kestro::component
