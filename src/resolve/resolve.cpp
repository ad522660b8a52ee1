#include "resolve/resolve.h"

namespace kestro::resolve {

std::vector<ResolvedRelation> resolve_all_relations(const CodeGraph&) { return {}; }
std::vector<ResolvedRelation> resolve_relations(const CodeGraph&) { return {}; }
std::vector<ResolvedRelation> resolve_member_relations(const CodeGraph&) { return {}; }
std::vector<std::string_view> type_identifiers(std::string_view) { return {}; }

}  // namespace kestro::resolve
