// Python extraction: classes, members, module-level functions and constants,
// and imports, from a tree-sitter-python syntax tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "model/model.h"

namespace kestro::parse::python {

// Appends the classes and imports found under `root` to `graph`, and the
// module-level functions and constants to `module_members`. `enclosing` is
// the scoped name of the class whose body `root` belongs to, if any.
void collect(TSNode root, std::string_view source, const std::string& module,
             const std::optional<std::string>& enclosing, CodeGraph& graph,
             std::vector<Member>& module_members);

}  // namespace kestro::parse::python
