#include "export/export.h"

namespace kestro::exports {

// Stubs: filled in with the class-graph JSON export.
std::string to_json(const CodeGraph&) { return {}; }
void class_json(json::Writer&, const Class&, std::optional<std::string_view>) {}
void relation_json(json::Writer&, const ResolvedRelation&) {}

}  // namespace kestro::exports
