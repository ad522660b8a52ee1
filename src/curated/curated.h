// Curated class diagrams: the gen:c4-code manifest that names the classes,
// module boxes and constants to show, and the diagram drawn from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace kestro::curated {

// One class block of the diagram. Texts stay exactly as read.
struct Entry {
    std::string id;
    // "external", "module", "schema" and "const" have their own rules; any
    // other text is a class-like symbol and doubles as the stereotype.
    std::string kind;
    std::optional<std::string> file;
    std::optional<std::string> symbol;
    std::optional<std::vector<std::string>> functions;
    std::optional<std::vector<std::string>> consts;
    std::optional<std::string> stereotype;
    std::optional<std::string> note;
};

// A listed relation: from, to, arrow, label, read by position.
using RelationRow = std::vector<std::optional<std::string>>;

struct Manifest {
    std::optional<std::string> direction;
    std::vector<Entry> classes;
    std::vector<RelationRow> relations;
};

// Reads the manifest (an object, or the positional array form). The error
// is "the gen:c4-code manifest is not valid JSON" over the reader's message
// with its " at line {} column {}" suffix.
Result<Manifest> parse_manifest(std::string_view text);

// The curated classDiagram of `graph`, or the first entry or relation that
// cannot be completed.
Result<std::string> render(const Manifest& manifest, const CodeGraph& graph);

// The members an entry shows: its listed consts then functions (the last
// member of a name wins), or every member when it lists none.
Result<std::vector<const Member*>> members_for(const Entry& entry, const Class& cls);

}  // namespace kestro::curated
