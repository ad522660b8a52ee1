#include "parse/grammar.h"

#include <cstring>

// The grammar-side definition of the language record (ABI 15).
#include "tree_sitter/parser.h"

extern "C" const TSLanguage* tree_sitter_python(void);
extern "C" const TSLanguage* tree_sitter_tsx(void);
extern "C" const TSLanguage* tree_sitter_typescript(void);

namespace kestro::parse {
namespace {

unsigned (*python_serialize)(void*, char*) = nullptr;

// The Python scanner saves two bytes per open indentation level and only
// checks the room left before each pair, so beyond about 510 nested levels it
// can write one byte past the runtime's buffer (a debug runtime aborts on the
// length). Let it write into a larger buffer and keep what fits: the state
// loader reads whole pairs only, so the odd byte was never used anyway.
unsigned bounded_serialize(void* payload, char* buffer) {
    char scratch[TREE_SITTER_SERIALIZATION_BUFFER_SIZE + 16];
    unsigned length = python_serialize(payload, scratch);
    if (length > TREE_SITTER_SERIALIZATION_BUFFER_SIZE) length = TREE_SITTER_SERIALIZATION_BUFFER_SIZE;
    std::memcpy(buffer, scratch, length);
    return length;
}

}  // namespace

const TSLanguage* python_grammar() {
    static const TSLanguage guarded = [] {
        TSLanguage copy = *tree_sitter_python();
        python_serialize = copy.external_scanner.serialize;
        copy.external_scanner.serialize = bounded_serialize;
        return copy;
    }();
    return &guarded;
}

const TSLanguage* tsx_grammar() { return tree_sitter_tsx(); }

const TSLanguage* typescript_grammar() { return tree_sitter_typescript(); }

}  // namespace kestro::parse
