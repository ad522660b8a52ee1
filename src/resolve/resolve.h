// Relation resolution: declared relations and member types become edges
// between the classes of one graph.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace kestro {

struct RelationTarget {
    enum class Kind : std::uint8_t { Class, External };
    Kind kind = Kind::Class;
    // The target's qualified name (Class) or the declared name (External).
    std::string name;

    bool is_external() const { return kind == Kind::External; }
    friend bool operator==(const RelationTarget&, const RelationTarget&) = default;
};

struct ResolvedRelation {
    std::string from;
    RelationTarget to;
    RelationKind kind = RelationKind::Inherits;

    friend bool operator==(const ResolvedRelation&, const ResolvedRelation&) = default;
};

}  // namespace kestro

namespace kestro::resolve {

// Declared edges first, then member edges.
std::vector<ResolvedRelation> resolve_all_relations(const CodeGraph& graph);
// One edge per declared relation.
std::vector<ResolvedRelation> resolve_relations(const CodeGraph& graph);
// At most one edge per ordered pair of classes, in key order.
std::vector<ResolvedRelation> resolve_member_relations(const CodeGraph& graph);
// The identifiers of one type text, in order.
std::vector<std::string_view> type_identifiers(std::string_view text);

// An edge by class positions, for callers that hold the classes in order and
// want no strings copied. `to` is `external` for an External target, whose
// name then points into the declaring relation.
struct IndexedEdge {
    static constexpr std::size_t external = static_cast<std::size_t>(-1);
    std::size_t from = 0;
    std::size_t to = external;
    std::string_view external_name;
    RelationKind kind = RelationKind::Inherits;
};

// resolve_all_relations over a list of classes given in graph order.
std::vector<IndexedEdge> resolve_indexed(std::span<const Class* const> classes);

}  // namespace kestro::resolve
