// The Mermaid class diagram of a code graph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hash.h"
#include "model/model.h"

namespace kestro::mermaid {

enum class Grouping : std::uint8_t { None = 0, Module = 1, Component = 2 };

// Exactly "none", "module" or "component"; anything else is the error
// "unknown grouping `{}`; expected none, module or component".
Result<Grouping> parse_grouping(std::string_view text);

struct RenderOptions {
    bool show_members = true;
    bool show_modules = false;
    Grouping grouping = Grouping::None;
    // Qualified class name to component label.
    HashMap<std::string, std::string> component_of;
    bool include_externals = false;
    std::optional<std::string> direction;
    std::optional<std::string> title;
};

// ASCII letters and digits kept, everything else '_', '_' before a leading digit.
std::string sanitize_id(std::string_view text);

// True for a word that Mermaid's class-diagram grammar reads as a keyword
// where a class identifier or a namespace name should stand.
bool is_keyword(std::string_view id);

// The namespace name of a group key: its identifier form, with a '_' in
// front when that is a keyword or a property name of Object.prototype (as a
// leading digit gets one). The renderer makes the names of one diagram
// distinct on top of this.
std::string namespace_name(std::string_view key);

// Where a text stands in a diagram line.
enum class Place : std::uint8_t {
    Label,     // between the double quotes of a label: a '"' becomes '\''
    Row,       // a member row or stereotype inside a class block
    Note,      // a line of its own inside a class block, which Mermaid reads
               // as a member: no '(', ')', '~' pair or closing '$' or '*' of
               // it is read as member syntax
    EdgeLabel, // after the " : " of a relation, which ':' or ';' would end
    FlowLabel, // a flowchart's node or subgraph label: as Label, and a '\\'
               // before 'n' is a code, since Mermaid draws backslash-n there
               // as a line break
    HtmlLabel  // a flowchart node's label that holds HTML of its own (<br/>,
               // <b>): as FlowLabel, but Mermaid's HTML clean-up parses such
               // a label and writes it back with the codes decoded before it
               // looks for "$$" (KaTeX) and backslash-n, so there an empty
               // element keeps the two characters apart
};

// Appends a text that comes from the input (a path, a name, a type, a
// manifest text) to a diagram so that Mermaid shows it as written and acts on
// none of it: what Mermaid's preprocessing, lexers or HTML labels would act
// on becomes one of Mermaid's entity codes ("#37;", "#lt;", ...), or in an
// HtmlLabel is split by an empty element. A text holding none of that is
// appended unchanged.
void append_text(std::string& out, std::string_view text, Place place);

// Appends the front matter "---\ntitle: {}\n---\n". The title (its '"'
// turned into '\'') is written as a YAML scalar that reads back as the same
// text: plain where it already is one, double-quoted otherwise.
void append_title(std::string& out, std::string_view title);

// One member row without indentation, its input texts passed through
// `append_text`. Mermaid reads a row as member syntax; only the row's own
// marks act as such (its method parentheses, the static '$' or abstract '*'),
// the parentheses and closing '$' or '*' of its texts are shown as written,
// and so are the '~' of a name written as a string or computed key, or of
// every name when `key_name` says the names are property keys that lost
// their quotes. The '~' of a type text show as the brackets they stand for
// ('<' or '>', where the text tells which), spelled as entity codes where
// Mermaid's own reading of them would differ. A changed field's static or
// abstract mark follows its change marker, where Mermaid still reads it.
std::string member_row(const Member& member, bool show_change, bool compact, bool key_name = false);
// The same row appended to `out`.
void append_member_row(std::string& out, const Member& member, bool show_change, bool compact,
                       bool key_name = false);

// Whether the member names of a class are property keys written without
// their quotes (a schema struct's fields), for `key_name`.
bool names_are_keys(const Class& c);

// The whole diagram. Never fails in practice.
Result<std::string> render(const CodeGraph& graph, const RenderOptions& options);

}  // namespace kestro::mermaid

namespace kestro {
using mermaid::Grouping;
using mermaid::RenderOptions;
}  // namespace kestro
