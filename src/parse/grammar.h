// The grammar objects the parse frame hands to tree-sitter.
#pragma once

#include <tree_sitter/api.h>

namespace kestro::parse {

// tree-sitter-python, with its scanner's saved state kept within the size the
// runtime allows.
const TSLanguage* python_grammar();

// tree-sitter-typescript, TSX dialect.
const TSLanguage* tsx_grammar();

// tree-sitter-typescript, TypeScript dialect (angle-bracket type assertions,
// no JSX).
const TSLanguage* typescript_grammar();

}  // namespace kestro::parse
