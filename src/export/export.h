// The class-graph JSON document, and the class and relation objects that the
// component JSON document shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "model/model.h"
#include "resolve/resolve.h"

// `export` is a C++ keyword: the module's namespace is `exports`.
namespace kestro::exports {

// The whole document for one graph (or a diff graph).
std::string to_json(const CodeGraph& graph);

// The class object; with `component`, that key is written in its sorted
// place (between "change" and "lang").
void class_json(json::Writer& out, const Class& cls,
                std::optional<std::string_view> component = std::nullopt);

// The relation object: "external", "from", "kind", "to".
void relation_json(json::Writer& out, const ResolvedRelation& relation);

}  // namespace kestro::exports
