// TypeScript/TSX extraction: classes, interfaces, enums, type aliases, schema
// structs, exported functions and constants, and imports, from a TSX tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "model/model.h"

namespace kestro::parse::typescript {

// Appends the declarations found under `root` to `graph` and the module-level
// functions and constants to `module_members`. `top_level` is true for the
// program itself; `exported` is true inside an export statement.
void collect(TSNode root, std::string_view source, const std::string& module, CodeGraph& graph,
             bool top_level, bool exported, std::vector<Member>& module_members);

// The simple name of a type text: "ns.Repository<User>" -> "Repository".
// Read from the whole text, before clean_type's cut.
std::string bare_type_name(std::string_view text);

// The type text of a schema expression: "Schema.optional(Schema.String)" ->
// "string?", "Schema.Array(X)" -> "X[]", "Schema.NullOr(X)" -> "X | null".
std::string schema_type(std::string_view text);

}  // namespace kestro::parse::typescript
