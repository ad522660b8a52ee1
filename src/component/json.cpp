// The compact JSON document of a component graph.
#include <algorithm>

#include "base/json_writer.h"
#include "component/component.h"
#include "export/export.h"
#include "resolve/resolve.h"

namespace kestro::component {

// Serialises a component graph to one compact JSON object holding the arrays classRelations,
// classes, components and edges, then a stats object, and the objects written here list their keys
// in sorted order. Class data is opt-in: only with with_classes are the placed classes passed
// through clone() into a scratch CodeGraph, their relations resolved and the classes written with
// their components. Otherwise both arrays stay empty and their counts are zero. The stats diff
// flag is set when any component or edge carries a change other than Unchanged, and the writer's
// text is the result.
Result<std::string> to_json(const ComponentGraph& graph, bool with_classes) {
    std::vector<ResolvedRelation> relations;
    if (with_classes) {
        CodeGraph placed;
        placed.classes.reserve(graph.classes.size());
        // The const input graph is left as it is; the resolver works on a CodeGraph built here.
        for (const PlacedClass& p : graph.classes) placed.classes.push_back(p.cls.clone());
        relations = resolve::resolve_all_relations(placed);
        // Only relations whose target is not external are kept, and the classRelations count in
        // stats follows this filtered list.
        std::erase_if(relations, [](const ResolvedRelation& r) { return r.to.is_external(); });
    }

    json::Writer w;
    w.begin_object();
    w.key("classRelations").begin_array();
    for (const ResolvedRelation& r : relations) exports::relation_json(w, r);
    w.end_array();

    w.key("classes").begin_array();
    if (with_classes) {
        for (const PlacedClass& p : graph.classes) exports::class_json(w, p.cls, p.component);
    }
    w.end_array();

    w.key("components").begin_array();
    for (const Component& c : graph.components) {
        w.begin_object();
        w.key("boundary").boolean(c.boundary);
        w.key("change").string(change_text(c.change));
        w.key("classes").unsigned_integer(c.classes);
        w.key("files").unsigned_integer(c.files);
        w.key("group").string(c.group);
        w.key("langs").begin_array();
        for (const std::string& lang : c.langs) w.string(lang);
        w.end_array();
        w.key("name").string(c.name);
        w.key("path").string(c.path);
        w.end_object();
    }
    w.end_array();

    w.key("edges").begin_array();
    for (const ComponentEdge& e : graph.edges) {
        w.begin_object();
        w.key("change").string(change_text(e.change));
        w.key("external").boolean(e.to.is_external());
        w.key("from").string(e.from);
        w.key("to").string(e.to.name);
        w.key("weight").unsigned_integer(e.weight);
        w.end_object();
    }
    w.end_array();

    // diff becomes true as soon as one component or one edge is not Unchanged; a graph with
    // neither reports no diff.
    auto changed = [](Change c) { return c != Change::Unchanged; };
    bool diff = std::any_of(graph.components.begin(), graph.components.end(),
                            [&](const Component& c) { return changed(c.change); }) ||
                std::any_of(graph.edges.begin(), graph.edges.end(),
                            [&](const ComponentEdge& e) { return changed(e.change); });
    w.key("stats").begin_object();
    w.key("classRelations").unsigned_integer(relations.size());
    w.key("classes").unsigned_integer(with_classes ? graph.classes.size() : 0);
    w.key("components").unsigned_integer(graph.components.size());
    w.key("diff").boolean(diff);
    w.key("edges").unsigned_integer(graph.edges.size());
    w.end_object();
    w.end_object();
    return w.take();
}

}  // namespace kestro::component
