/*
 * Reads the gen:c4-code manifest from JSON text and draws a Mermaid classDiagram from it over a
 * parsed code graph. Reading is a recursive descent over one json::Reader: the manifest is a
 * record that may be an object or a positional array, its classes are records read the same way,
 * and its relations are arrays of null-or-string rows. The first fault stops every level, and the
 * enclosing sequence or record places it. Rendering indexes the graph's classes by qualified name,
 * then writes the direction, one class block per entry, realisation arrows implied by const
 * entries and the listed relations, failing on the first entry or relation it cannot complete.
 */
#include "curated/curated.h"

#include <array>

#include "base/hash.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "mermaid/mermaid.h"
#include "parse/parse.h"

namespace kestro::curated {

namespace {

// ---- reading ---------------------------------------------------------------
//
// The record readers follow the text: every fault surfaces where the reader
// stands when it is found, so which fault wins and where it points depends on
// the order of the text, not on the order of the fields.

using json::Reader;

// The order of these names is load-bearing: the indexes into seen[], the switch of
// read_entry_field and the positional array forms all follow it.
constexpr std::array<std::string_view, 3> kManifestFields = {"direction", "classes", "relations"};
constexpr std::array<std::string_view, 8> kEntryFields = {
    "id", "kind", "file", "symbol", "functions", "consts", "stereotype", "note"};

// Linear search; a key that matches no name gives -1, which read_fields reports as an unknown
// field.
template <std::size_t N>
int field_index(const std::array<std::string_view, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i] == key) return static_cast<int>(i);
    return -1;
}

template <std::size_t N>
bool unknown_field(Reader& r, const std::string& key, const std::array<std::string_view, N>& fields) {
    // The message lists every accepted name in table order, for the manifest: unknown field `x`,
    // expected one of `direction`, `classes`, `relations`.
    std::string message = "unknown field `" + key + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) message += ", ";
        message += '`';
        message += fields[i];
        message += '`';
    }
    return r.fail_unplaced(std::move(message));
}

bool read_string(Reader& r, std::string& out) {
    // A negative result means the text ended; the opening quote is consumed before parse_string
    // reads the rest.
    int c = r.skip_whitespace();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '"') return r.invalid_type("a string");
    r.eat();
    return r.parse_string(out);
}

// null, or a string.
bool read_optional_string(Reader& r, std::optional<std::string>& out) {
    // Only the first letter is peeked. After eating it, parse_ident must find "ull", so text such
    // as nil fails there instead of as a wrong type, and any other value goes to read_string.
    if (r.skip_whitespace() == 'n') {
        r.eat();
        out.reset();
        return r.parse_ident("ull");
    }
    return read_string(r, out.emplace());
}

// An array whose elements `element` reads.
template <class F>
bool read_sequence(Reader& r, F&& element) {
    int c = r.skip_whitespace();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    r.eat();
    bool first = true, more = false, ok;
    // The loop stops when next_element fails, when no element follows, or when an element fails;
    // ok records whether any step went wrong.
    while ((ok = r.next_element(first, more)) && more)
        if (!(ok = element())) break;
    r.leave();
    // The closing bracket is read even after a fault: a fault raised without
    // a place points past it.
    bool closed = r.end_array();
    if (ok && closed) return true;
    r.place_fault();
    return false;
}

bool read_strings(Reader& r, std::vector<std::string>& out) {
    return read_sequence(r, [&] { return read_string(r, out.emplace_back()); });
}

bool read_optional_strings(Reader& r, std::optional<std::vector<std::string>>& out) {
    if (r.skip_whitespace() == 'n') {
        r.eat();
        out.reset();
        return r.parse_ident("ull");
    }
    return read_strings(r, out.emplace());
}

bool read_relations(Reader& r, std::vector<RelationRow>& out) {
    // Each relation is itself an array of null-or-string items of any length; how many it needs is
    // checked only when rendering.
    return read_sequence(r, [&] {
        RelationRow& row = out.emplace_back();
        return read_sequence(r, [&] { return read_optional_string(r, row.emplace_back()); });
    });
}

// A record written as an object (`from_object`) or as an array (`from_array`).
template <class O, class A>
bool read_record(Reader& r, std::string_view wanted, O&& from_object, A&& from_array) {
    int c = r.skip_whitespace();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '{' && c != '[') return r.invalid_type(wanted);
    if (!r.enter()) return false;
    r.eat();
    // The opening character picks both the reader and the matching closer: '{' goes with
    // from_object and end_object, '[' with from_array and end_array.
    bool ok = c == '{' ? from_object() : from_array();
    r.leave();
    bool closed = c == '{' ? r.end_object() : r.end_array();
    if (ok && closed) return true;
    r.place_fault();
    return false;
}

// Reads an object's fields in text order, refusing unknown and repeated
// keys; read_field(i) reads the value of field i. `seen` tells which came.
template <std::size_t N, class F>
bool read_fields(Reader& r, const std::array<std::string_view, N>& fields,
                 std::array<bool, N>& seen, F&& read_field) {
    bool first = true, more = false;
    std::string key;
    for (;;) {
        // When the object ends, success is returned without checking which fields came; the caller
        // checks seen.
        if (!r.next_key(first, more, key)) return false;
        if (!more) return true;
        int field = field_index(fields, key);
        if (field < 0) return unknown_field(r, key, fields);
        std::size_t index = static_cast<std::size_t>(field);
        // A repeat is refused before its value is read, so a repeated key fails even when both
        // values are valid.
        if (seen[index])
            return r.fail_unplaced("duplicate field `" + std::string(fields[index]) + "`");
        seen[index] = true;
        if (!r.object_colon() || !read_field(index)) return false;
    }
}

// The value of field `field` of an entry (in kEntryFields order).
bool read_entry_field(Reader& r, Entry& e, std::size_t field) {
    switch (field) {
        case 0: return read_string(r, e.id);
        case 1: return read_string(r, e.kind);
        case 2: return read_optional_string(r, e.file);
        case 3: return read_optional_string(r, e.symbol);
        case 4: return read_optional_strings(r, e.functions);
        case 5: return read_optional_strings(r, e.consts);
        case 6: return read_optional_string(r, e.stereotype);
        default: return read_optional_string(r, e.note);
    }
}

bool entry_from_object(Reader& r, Entry& e) {
    std::array<bool, kEntryFields.size()> seen{};
    if (!read_fields(r, kEntryFields, seen,
                     [&](std::size_t field) { return read_entry_field(r, e, field); }))
        return false;
    // Required fields are checked only after the whole object has been read, so a fault inside any
    // value wins over a missing id or kind.
    if (!seen[0]) return r.fail_unplaced("missing field `id`");
    if (!seen[1]) return r.fail_unplaced("missing field `kind`");
    return true;
}

// The positional form needs id and kind as its first two elements, so ["a"] fails with invalid
// length 1. The six optional fields follow in table order and stop wherever the array ends,
// leaving the rest absent.
bool entry_from_array(Reader& r, Entry& e) {
    bool first = true, more = false;
    if (!r.next_element(first, more)) return false;
    if (!more) return r.fail_unplaced("invalid length 0, expected struct Entry with 8 elements");
    if (!read_string(r, e.id)) return false;
    if (!r.next_element(first, more)) return false;
    if (!more) return r.fail_unplaced("invalid length 1, expected struct Entry with 8 elements");
    if (!read_string(r, e.kind)) return false;
    // The optional fields, in order, until the array ends.
    for (std::size_t field = 2; field < kEntryFields.size(); ++field) {
        if (!r.next_element(first, more)) return false;
        if (!more) return true;
        if (!read_entry_field(r, e, field)) return false;
    }
    return true;
}

bool read_entries(Reader& r, std::vector<Entry>& out) {
    return read_sequence(r, [&] {
        Entry& e = out.emplace_back();
        return read_record(r, "struct Entry", [&] { return entry_from_object(r, e); },
                           [&] { return entry_from_array(r, e); });
    });
}

bool manifest_from_object(Reader& r, Manifest& m) {
    std::array<bool, kManifestFields.size()> seen{};
    if (!read_fields(r, kManifestFields, seen, [&](std::size_t field) {
            return field == 0   ? read_optional_string(r, m.direction)
                   : field == 1 ? read_entries(r, m.classes)
                                : read_relations(r, m.relations);
        }))
        return false;
    // Only classes is required; without direction or relations those parts of the diagram are left
    // out.
    if (!seen[1]) return r.fail_unplaced("missing field `classes`");
    return true;
}

// The positional form is [direction, classes, relations]: ["TB", []] is complete with no
// relations, while ["TB"] fails because classes is missing.
bool manifest_from_array(Reader& r, Manifest& m) {
    bool first = true, more = false;
    if (!r.next_element(first, more)) return false;
    if (more && !read_optional_string(r, m.direction)) return false;
    if (more && !r.next_element(first, more)) return false;
    if (!more) return r.fail_unplaced("invalid length 1, expected struct Manifest with 3 elements");
    if (!read_entries(r, m.classes)) return false;
    if (!r.next_element(first, more)) return false;
    if (more && !read_relations(r, m.relations)) return false;
    return true;
}

// ---- rendering ---------------------------------------------------------------

// The text before the first '~' or '<', without surrounding white space.
std::string_view const_target(std::string_view detail) {
    // The head is trimmed by walking UTF-8 code points: begin marks the first non-white-space
    // character and end the end of the last one. For " Handler <Req>" the result is "Handler"; an
    // all-blank head gives an empty view.
    std::string_view head = detail.substr(0, detail.find_first_of("~<"));
    std::size_t begin = head.size(), end = 0, pos = 0;
    while (pos < head.size()) {
        std::size_t start = pos;
        char32_t c = utf8::next(head, pos);
        if (utf8::is_whitespace(c)) continue;
        if (begin == head.size()) begin = start;
        end = pos;
    }
    return begin < end ? head.substr(begin, end - begin) : std::string_view{};
}

std::string after_last_slash(std::string_view path) {
    // For "src/app/main.ts" this gives "main.ts"; a path without a slash is returned whole.
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
    Reader r(text);
    Manifest manifest;
    // After the record, r.end() must also succeed; on any fault the reader's fault text for this
    // input becomes the error.
    bool ok = read_record(r, "struct Manifest", [&] { return manifest_from_object(r, manifest); },
                          [&] { return manifest_from_array(r, manifest); }) &&
              r.end();
    if (!ok)
        return fail(Error(json::fault_text(text, r.fault()))
                        .context("the gen:c4-code manifest is not valid JSON"));
    return manifest;
}

Result<std::vector<const Member*>> members_for(const Entry& entry, const Class& cls) {
    // Names are gathered consts first, then functions, which is also the order of the rows; when
    // both lists are absent or empty, every member is shown in class order.
    std::vector<const std::string*> names;
    if (entry.consts)
        for (const std::string& n : *entry.consts) names.push_back(&n);
    if (entry.functions)
        for (const std::string& n : *entry.functions) names.push_back(&n);
    std::vector<const Member*> chosen;
    if (names.empty()) {
        chosen.reserve(cls.members.size());
        for (const Member& m : cls.members) chosen.push_back(&m);
        return chosen;
    }
    HashMap<std::string_view, const Member*> by_name;
    for (const Member& m : cls.members) by_name[m.name] = &m;
    chosen.reserve(names.size());
    for (const std::string* name : names) {
        auto it = by_name.find(*name);
        // The first listed name missing from the class stops the lookup with an error naming the
        // entry, the name and the class.
        if (it == by_name.end())
            return fail("entry `" + entry.id + "`: `" + *name + "` is not a public member of " +
                        cls.qualified);
        chosen.push_back(it->second);
    }
    return chosen;
}

Result<std::string> render(const Manifest& manifest, const CodeGraph& graph) {
    HashMap<std::string_view, const Class*> classes;
    classes.reserve(graph.classes.size());
    for (const Class& c : graph.classes) classes[c.qualified] = &c;

    std::string out = "classDiagram\n";
    if (manifest.direction) {
        out += "  direction ";
        out += *manifest.direction;
        out += "\n\n";
    } else if (manifest.classes.empty() && manifest.relations.empty()) {
        // A diagram without a statement is rejected: Mermaid's default.
        out += "  direction TB\n";
    }

    for (const Entry& entry : manifest.classes) {
        out += "  class ";
        out += entry.id;
        out += " {\n";

        // An explicit stereotype wins. Otherwise a module shows "module " plus the last segment of
        // its file, so "src/app/main.ts" gives "module main.ts", a schema shows a fixed text, an
        // external shows none, and every other kind, const included, shows itself.
        std::optional<std::string> stereotype = entry.stereotype;
        if (!stereotype) {
            if (entry.kind == "module") stereotype = "module " + after_last_slash(entry.file.value_or(""));
            else if (entry.kind == "schema") stereotype = "Effect Schema struct";
            else if (entry.kind != "external") stereotype = entry.kind;
        }
        if (stereotype) {
            out += "    <<";
            mermaid::append_text(out, *stereotype, mermaid::Place::Row);
            out += ">>\n";
        }

        // External and const entries get no member rows. Every other kind needs a file: a module
        // resolves to the module path of that file alone, any other kind to that path plus "." and
        // its symbol, and the result must name a class in the graph.
        if (entry.kind != "external" && entry.kind != "const") {
            if (!entry.file)
                return fail("entry `" + entry.id + "` of kind `" + entry.kind + "` needs a `file`");
            std::string qualified = parse::module_path(*entry.file);
            if (entry.kind != "module") {
                if (!entry.symbol) return fail("entry `" + entry.id + "` needs a `symbol`");
                qualified += '.';
                qualified += *entry.symbol;
            }
            auto found = classes.find(qualified);
            if (found == classes.end())
                return fail("entry `" + entry.id + "` resolves to `" + qualified +
                            "`, which is not in the parsed graph \u2014 was it renamed, or is `" +
                            *entry.file + "` outside the scanned tree?");
            auto members = members_for(entry, *found->second);
            if (!members) return fail(std::move(members.error()));
            const bool keys = mermaid::names_are_keys(*found->second);
            for (const Member* m : *members) {
                out += "    ";
                mermaid::append_member_row(out, *m, false, true, keys);
                out += '\n';
            }
        }

        if (entry.note) {
            out += "    ";
            mermaid::append_text(out, *entry.note, mermaid::Place::Note);
            out += '\n';
        }
        out += "  }\n\n";
    }

    // A constant typed by an entry's class implies that it realises it.
    for (const Entry& entry : manifest.classes) {
        // For a const entry with a file and a symbol, the module box of that file is looked up and
        // its first member with that name is taken. The type in that member's detail, such as
        // Handler from "Handler<Req>", is matched against each entry's id or symbol, and the first
        // match gets one "..|>" arrow from the const. A step that finds nothing skips the entry
        // silently.
        if (entry.kind != "const" || !entry.file || !entry.symbol) continue;
        auto box = classes.find(parse::module_path(*entry.file));
        if (box == classes.end()) continue;
        const Member* member = nullptr;
        for (const Member& m : box->second->members) {
            if (m.name == *entry.symbol) {
                member = &m;
                break;
            }
        }
        if (!member) continue;
        std::string_view target = const_target(member->detail);
        if (target.empty()) continue;
        for (const Entry& other : manifest.classes) {
            if (other.id == target || (other.symbol && *other.symbol == target)) {
                out += "  ";
                out += entry.id;
                out += " ..|> ";
                out += other.id;
                out += '\n';
                break;
            }
        }
    }

    for (const RelationRow& row : manifest.relations) {
        // Each row needs non-null from and to. The arrow defaults to "-->" when absent or null,
        // and the label is written only when a fourth item is present and non-null, so ["A", "B",
        // null, "uses"] gives "  A --> B : uses". Items after the fourth are ignored.
        if (row.size() < 2 || !row[0] || !row[1]) return fail("a relation needs at least [from, to]");
        out += "  ";
        out += *row[0];
        out += ' ';
        out += row.size() > 2 && row[2] ? *row[2] : std::string("-->");
        out += ' ';
        out += *row[1];
        if (row.size() > 3 && row[3]) {
            out += " : ";
            mermaid::append_text(out, *row[3], mermaid::Place::EdgeLabel);
        }
        out += '\n';
    }
    return out;
}

}  // namespace kestro::curated
