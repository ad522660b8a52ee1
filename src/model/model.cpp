/*
 * Maps the code graph's enums to fixed texts, finds a file's language from its extension, and
 * builds comparison strings for members and classes. Each member's signature feeds its class's
 * fingerprint, and both lists are sorted first so that order does not change the result.
 * CodeGraph's merge, normalize and without_module_boxes combine graphs, sort and deduplicate them,
 * and copy them without module boxes.
 */
#include "model/model.h"

#include <algorithm>
#include <iterator>

namespace kestro {

std::string_view language_text(Language lang) {
    return lang == Language::Python ? "python" : "typescript";
}

std::optional<Language> language_from_path(std::string_view path) {
    // The ".d.ts" test comes before the extension split, since rfind('.') alone would see "ts" and
    // give TypeScript; "a.d.ts" thus yields none.
    if (path.size() >= 5 && path.substr(path.size() - 5) == ".d.ts") return std::nullopt;
    std::size_t dot = path.rfind('.');
    // A path with no dot is compared whole as its extension, so a file named just "py" counts as
    // Python.
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    if (ext == "py") return Language::Python;
    if (ext == "ts" || ext == "tsx" || ext == "mts" || ext == "cts") return Language::TypeScript;
    return std::nullopt;
}

std::string_view relation_kind_text(RelationKind kind) {
    switch (kind) {
        case RelationKind::Inherits: return "inherits";
        case RelationKind::Implements: return "implements";
        case RelationKind::Association: return "association";
        case RelationKind::Dependency: return "dependency";
    }
    // Reached only for a value outside the enumerators; the functions below fall back to an empty
    // text the same way.
    return "";
}

std::string_view change_text(Change change) {
    switch (change) {
        case Change::Unchanged: return "unchanged";
        case Change::Added: return "added";
        case Change::Removed: return "removed";
        case Change::Modified: return "modified";
    }
    return "";
}

std::string_view visibility_marker(Visibility visibility) {
    switch (visibility) {
        case Visibility::Public: return "+";
        case Visibility::Protected: return "#";
        case Visibility::Private: return "-";
    }
    return "";
}

static const char* flag(bool b) { return b ? "true" : "false"; }

std::string Member::signature() const {
    std::string out;
    // The +20 covers the five '|' separators and up to three "false" flags of five characters
    // each.
    out.reserve(name.size() + detail.size() + (returns ? returns->size() : 0) + 20);
    out += name;
    out += '|';
    out += detail;
    out += '|';
    // An absent return type and an empty one give the same signature.
    if (returns) out += *returns;
    out += '|';
    out += flag(is_method);
    out += '|';
    out += flag(is_static);
    out += '|';
    out += flag(is_abstract);
    return out;
}

std::string Class::fingerprint() const {
    std::vector<std::string> sigs;
    sigs.reserve(members.size());
    for (const Member& m : members) sigs.push_back(m.signature());
    // Sorting makes the fingerprint independent of member and relation order, so two classes with
    // the same content in any order compare equal.
    std::sort(sigs.begin(), sigs.end());
    std::vector<std::string_view> targets;
    targets.reserve(relations.size());
    // Only relation targets are taken, so a class whose relations differ only in kind keeps the
    // same fingerprint.
    for (const Relation& r : relations) targets.push_back(r.to);
    std::sort(targets.begin(), targets.end());

    std::string out;
    if (annotation) out += *annotation;
    out += '|';
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i) out += ',';
        out += targets[i];
    }
    out += '|';
    for (std::size_t i = 0; i < sigs.size(); ++i) {
        if (i) out += ';';
        out += sigs[i];
    }
    out += '|';
    out += language_text(lang);
    return out;
}

void CodeGraph::merge(CodeGraph&& other) {
    classes.insert(classes.end(), std::make_move_iterator(other.classes.begin()),
                   std::make_move_iterator(other.classes.end()));
    imports.insert(imports.end(), std::make_move_iterator(other.imports.begin()),
                   std::make_move_iterator(other.imports.end()));
    // The moved-from elements are cleared so that `other` is left an empty graph.
    other.classes.clear();
    other.imports.clear();
}

void CodeGraph::normalize() {
    if (classes.size() > 1) {
        // stable_sort keeps classes of equal qualified name in their earlier order and brings them
        // together, so unique, which only drops adjacent equals, keeps the first one merged in.
        std::stable_sort(classes.begin(), classes.end(),
                         [](const Class& a, const Class& b) { return a.qualified < b.qualified; });
        auto last = std::unique(classes.begin(), classes.end(), [](const Class& a, const Class& b) {
            return a.qualified == b.qualified;
        });
        classes.erase(last, classes.end());
    }
    if (imports.size() > 1) {
        std::stable_sort(imports.begin(), imports.end(), [](const Import& a, const Import& b) {
            if (int c = a.from.compare(b.from)) return c < 0;
            return a.module < b.module;
        });
        // Equality includes lang, which the sort ignores, so imports with the same from and module
        // but different languages are both kept.
        auto last = std::unique(imports.begin(), imports.end());
        imports.erase(last, imports.end());
    }
}

CodeGraph CodeGraph::without_module_boxes() const {
    CodeGraph out;
    out.classes.reserve(classes.size());
    for (const Class& c : classes)
        if (!c.is_module_box()) out.classes.push_back(c.clone());
    out.imports = imports;
    return out;
}

}  // namespace kestro
