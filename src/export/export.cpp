/*
 * Turns a code graph, or a diff graph, into one JSON object holding "classes", "relations" and
 * "stats", with every object's keys in sorted order. to_json resolves the relations once,
 * estimates the text size, then streams each class through class_json and each relation through
 * relation_json into a single json::Writer. The order of the writer calls is the order of the
 * text, so each begin call must pair with its end call.
 */
#include "export/export.h"

#include <vector>

namespace kestro::exports {

namespace {

// An absent text is written as JSON null rather than "", so readers can tell a missing value from
// an empty one.
void optional_text(json::Writer& out, const std::optional<std::string>& text) {
    if (text)
        out.string(*text);
    else
        out.null();
}

void member_json(json::Writer& out, const Member& m) {
    out.begin_object();
    out.key("change").string(change_text(m.change));
    out.key("detail").string(m.detail);
    out.key("isAbstract").boolean(m.is_abstract);
    out.key("isMethod").boolean(m.is_method);
    out.key("isStatic").boolean(m.is_static);
    out.key("name").string(m.name);
    // "returns" is null for a member that has no return text.
    out.key("returns");
    optional_text(out, m.returns);
    out.key("visibility").string(visibility_marker(m.visibility));
    out.end_object();
}

}  // namespace

void class_json(json::Writer& out, const Class& cls, std::optional<std::string_view> component) {
    out.begin_object();
    out.key("annotation");
    optional_text(out, cls.annotation);
    out.key("change").string(change_text(cls.change));
    // to_json never passes a component, so its class objects have no "component" key.
    if (component) out.key("component").string(*component);
    out.key("lang").string(language_text(cls.lang));
    out.key("members").begin_array();
    for (const Member& m : cls.members) member_json(out, m);
    out.end_array();
    out.key("module").string(cls.module);
    out.key("name").string(cls.name);
    out.key("qualified").string(cls.qualified);
    out.end_object();
}

void relation_json(json::Writer& out, const ResolvedRelation& relation) {
    out.begin_object();
    // "to" is the target's name whether or not it is external.
    out.key("external").boolean(relation.to.is_external());
    out.key("from").string(relation.from);
    out.key("kind").string(relation_kind_text(relation.kind));
    out.key("to").string(relation.to.name);
    out.end_object();
}

std::string to_json(const CodeGraph& graph) {
    // The size estimate, the "relations" array and stats.relations all use this one list, so the
    // count always matches the array length.
    std::vector<ResolvedRelation> relations = resolve::resolve_all_relations(graph);
    // This is true as soon as any class is not Unchanged. An empty graph, or a diff where nothing
    // changed, gives false.
    bool diff = false;
    for (const Class& c : graph.classes) {
        if (c.change != Change::Unchanged) {
            diff = true;
            break;
        }
    }

    // A close upper estimate of the text, so that the buffer grows at most
    // once or twice on text that needs escapes.
    std::size_t estimate = 100;
    // Each class adds a fixed amount for its keys and punctuation, plus the lengths of its texts;
    // escapes are not counted. For example, name "A", qualified "m.A", module "m", no annotation
    // and no members add 140+1+3+1 = 145.
    for (const Class& c : graph.classes) {
        estimate += 140 + c.name.size() + c.qualified.size() + c.module.size() +
                    (c.annotation ? c.annotation->size() : 0);
        for (const Member& m : c.members)
            estimate += 125 + m.name.size() + m.detail.size() + (m.returns ? m.returns->size() : 0);
    }
    for (const ResolvedRelation& r : relations) estimate += 64 + r.from.size() + r.to.name.size();

    json::Writer out;
    out.reserve(estimate);
    out.begin_object();
    out.key("classes").begin_array();
    for (const Class& c : graph.classes) class_json(out, c);
    out.end_array();
    out.key("relations").begin_array();
    for (const ResolvedRelation& r : relations) relation_json(out, r);
    out.end_array();
    out.key("stats").begin_object();
    // This counts every class, unchanged ones included.
    out.key("classes").unsigned_integer(graph.classes.size());
    out.key("diff").boolean(diff);
    out.key("relations").unsigned_integer(relations.size());
    out.end_object();
    out.end_object();
    return out.take();
}

}  // namespace kestro::exports
