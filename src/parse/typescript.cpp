/*
 * Turns a TypeScript/TSX syntax tree into graph records. `collect` runs an explicit stack over
 * statement lists and descends into namespaces, ambient declarations, blocks and export
 * statements. It hands each declaration kind to an extractor. Classes, interfaces, enums, object
 * and union type aliases, and `Schema.Struct` constants become `Class` entries with members and
 * relations, and import and re-export sources become imports. Functions and typed constants become
 * module members only when they are both top-level and exported. `Walk` carries the state these
 * share, including a `DeclarationIndex` that is built on the first identifier lookup and reused
 * for the rest of the file.
 */
#include "parse/typescript.h"

#include <optional>
#include <utility>

#include "base/hash.h"
#include "base/utf8.h"
#include "parse/parse.h"

namespace kestro::parse::typescript {
namespace {

using std::string_view;

// ---------------------------------------------------------------------------
// Tree access

string_view kind(TSNode node) { return ts_node_type(node); }

bool present(TSNode node) { return !ts_node_is_null(node); }

TSNode field(TSNode node, string_view name) {
    // The length is passed explicitly, so a view that is not NUL-terminated still selects the
    // right field.
    return ts_node_child_by_field_name(node, name.data(), static_cast<uint32_t>(name.size()));
}

// The source bytes of a node, without copying.
string_view view(TSNode node, string_view source) {
    // Offsets are clamped to the source, so a node whose range runs past the text gives a shorter
    // or empty view instead of an out-of-range `substr`. For example, a node spanning 10..30 over
    // a 20-byte source yields bytes 10..20.
    std::size_t start = ts_node_start_byte(node);
    std::size_t end = ts_node_end_byte(node);
    if (start > source.size()) start = source.size();
    if (end > source.size()) end = source.size();
    if (end < start) end = start;
    return source.substr(start, end - start);
}

// Children through a cursor: indexed access walks a node's children from the
// first one on every call, which turns a file of many statements quadratic.
template <class F>
void for_each_child(TSNode node, F&& f) {
    // The cursor owns memory of its own and must be deleted on every path, which is why the walk
    // is a plain do/while with no early return.
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do f(ts_tree_cursor_current_node(&cursor));
        while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
}

std::vector<TSNode> named_children(TSNode node) {
    std::vector<TSNode> out;
    for_each_child(node, [&](TSNode child) {
        if (ts_node_is_named(child)) out.push_back(child);
    });
    return out;
}

// Named children that are part of the construct itself. The grammar hangs
// comments into the tree as named nodes wherever they stand, but a comment is
// never a type, an arm or a relation target.
std::vector<TSNode> content_children(TSNode node) {
    std::vector<TSNode> out;
    for_each_child(node, [&](TSNode child) {
        if (ts_node_is_named(child) && !is_comment(child)) out.push_back(child);
    });
    return out;
}

std::optional<TSNode> first_child_of_kind(TSNode node, string_view wanted) {
    std::optional<TSNode> found;
    for_each_child(node, [&](TSNode child) {
        // Scanning continues after a match, but `found` is set only once, so the first named child
        // of the wanted kind wins. The result is nullopt when there is none.
        if (!found && ts_node_is_named(child) && kind(child) == wanted) found = child;
    });
    return found;
}

// Joins with a single dot: module "app.models" and name "User" give "app.models.User". The reserve
// covers the exact length.
std::string qualified(const std::string& module, string_view name) {
    std::string out;
    out.reserve(module.size() + 1 + name.size());
    out += module;
    out += '.';
    out += name;
    return out;
}

// The text of a type annotation (": Promise<T>") as a cleaned type text.
std::string type_text(TSNode annotation, string_view source) {
    // The annotation node's text starts with its colon. For ": Promise<T>" the colon is dropped
    // here, and the blank before "Promise" is left for clean_type.
    std::string whole = type_source(annotation, source);
    string_view t = whole;
    while (!t.empty() && t.front() == ':') t.remove_prefix(1);
    // clean_type drops surrounding whitespace itself.
    return clean_type(t);
}

// Trims any of `chars` from both ends only, never inside. For example, "'./x'" with quote
// characters gives "./x".
string_view strip_ends(string_view t, string_view chars) {
    while (!t.empty() && chars.find(t.front()) != string_view::npos) t.remove_prefix(1);
    while (!t.empty() && chars.find(t.back()) != string_view::npos) t.remove_suffix(1);
    return t;
}

// Only the name and detail are set; visibility, flags and type_refs keep their defaults.
Member plain_member(std::string name, std::string detail = {}) {
    Member m;
    m.name = std::move(name);
    m.detail = std::move(detail);
    return m;
}

// ---------------------------------------------------------------------------
// Members

struct Parameter {
    std::string name;
    std::optional<std::string> type;
};

// The first accessibility_modifier child decides. Any text other than "protected" or "private"
// counts as Public, and so does a node with no modifier at all.
Visibility modifier_visibility(TSNode node, string_view source) {
    std::optional<Visibility> found;
    for_each_child(node, [&](TSNode child) {
        if (found || kind(child) != "accessibility_modifier") return;
        string_view t = view(child, source);
        found = t == "protected" ? Visibility::Protected
                : t == "private" ? Visibility::Private
                                 : Visibility::Public;
    });
    return found.value_or(Visibility::Public);
}

// Whether the anonymous token "static" stands before the parameter list or
// the body; named children (names, decorators, modifiers) are passed over, so
// a method called "static" is not static.
bool has_keyword(TSNode node, string_view source) {
    // For "static load() {}" the anonymous token comes first and gives true. For "static() {}" the
    // name is a named node, so it is skipped, and the scan ends at the parameter list with false.
    bool done = false, result = false;
    for_each_child(node, [&](TSNode child) {
        if (done) return;
        string_view k = kind(child);
        if (k == "formal_parameters" || k == "statement_block") {
            done = true;
        } else if (!ts_node_is_named(child) && view(child, source) == "static") {
            done = true;
            result = true;
        }
    });
    return result;
}

// A parameter with no pattern field is skipped entirely. The type stays nullopt when the parameter
// has no annotation.
std::vector<Parameter> parameters(TSNode node, string_view source) {
    std::vector<Parameter> out;
    TSNode list = field(node, "parameters");
    if (!present(list)) return out;
    for (TSNode param : named_children(list)) {
        TSNode pattern = field(param, "pattern");
        if (!present(pattern)) continue;
        Parameter p{text(pattern, source), std::nullopt};
        TSNode type = field(param, "type");
        if (present(type)) p.type = type_text(type, source);
        out.push_back(std::move(p));
    }
    return out;
}

// A constructor contributes the parameters that carry an accessibility
// modifier as their very first token, as fields.
void constructor_fields(TSNode node, string_view source, std::vector<Member>& members) {
    TSNode list = field(node, "parameters");
    if (!present(list)) return;
    for (TSNode param : named_children(list)) {
        string_view k = kind(param);
        // Only plain and optional parameters can be parameter properties; rest parameters and
        // other kinds are passed over.
        if (k != "required_parameter" && k != "optional_parameter") continue;
        if (ts_node_child_count(param) == 0) continue;
        // The modifier must be the first child. `constructor(private repo: Repo, name: string)`
        // yields one field, "repo", which is Private with detail "Repo". A parameter that starts
        // with anything else, such as a decorator, is not taken.
        if (kind(ts_node_child(param, 0)) != "accessibility_modifier") continue;
        TSNode pattern = field(param, "pattern");
        if (!present(pattern)) continue;
        Member m;
        m.name = text(pattern, source);
        m.visibility = modifier_visibility(param, source);
        TSNode type = field(param, "type");
        if (present(type)) {
            m.detail = type_text(type, source);
            m.type_refs.push_back(m.detail);
        }
        members.push_back(std::move(m));
    }
}

// A method named "constructor" adds parameter-property fields instead of itself. Otherwise the
// detail joins the parameters. `get(id: string): User` gives detail "id: string", returns "User"
// and type_refs ["string", "User"], which the resolver reads for edges.
void extract_method(TSNode node, string_view source, bool abstract, std::vector<Member>& members) {
    TSNode name_node = field(node, "name");
    if (!present(name_node)) return;
    std::string name = text(name_node, source);
    if (name == "constructor") {
        constructor_fields(node, source, members);
        return;
    }
    Member m;
    // A name starting with '#' is an ECMAScript private name and is Private whatever its modifiers
    // say.
    m.visibility = name.starts_with('#') ? Visibility::Private : modifier_visibility(node, source);
    m.name = std::move(name);
    for (Parameter& p : parameters(node, source)) {
        if (!m.detail.empty()) m.detail += ", ";
        m.detail += p.name;
        if (p.type) {
            m.detail += ": ";
            m.detail += *p.type;
            m.type_refs.push_back(std::move(*p.type));
        }
        m.param_names.push_back(std::move(p.name));
    }
    TSNode returns = field(node, "return_type");
    if (present(returns)) {
        m.returns = type_text(returns, source);
        m.type_refs.push_back(*m.returns);
    }
    m.is_method = true;
    m.is_static = has_keyword(node, source);
    m.is_abstract = abstract;
    members.push_back(std::move(m));
}

void extract_property(TSNode node, string_view source, std::vector<Member>& members) {
    TSNode name_node = field(node, "name");
    if (!present(name_node)) return;
    Member m;
    m.name = text(name_node, source);
    // The same '#' rule as for methods. The type annotation text doubles as the member's only type
    // reference.
    m.visibility = m.name.starts_with('#') ? Visibility::Private : modifier_visibility(node, source);
    TSNode type = field(node, "type");
    if (present(type)) {
        m.detail = type_text(type, source);
        m.type_refs.push_back(m.detail);
    }
    m.is_static = has_keyword(node, source);
    members.push_back(std::move(m));
}

// Method and property signatures of an interface body or an object type.
void signature_members(TSNode body, string_view source, std::vector<Member>& members) {
    // Only method and property signatures become members; other named children of the body produce
    // nothing.
    for (TSNode child : named_children(body)) {
        string_view k = kind(child);
        if (k == "method_signature") extract_method(child, source, false, members);
        else if (k == "property_signature") extract_property(child, source, members);
    }
}

// ---------------------------------------------------------------------------
// Declarations

Class new_class(const std::string& module, std::string name) {
    // The qualified name is built before `name` is moved into the class.
    Class c;
    c.qualified = qualified(module, name);
    c.name = std::move(name);
    c.module = module;
    c.lang = Language::TypeScript;
    return c;
}

// The name of an extended or implemented type. A mixin or class factory
// written as a call (`mixin(A, B)`, `Context.Tag("id")<Self, T>()`) is named
// by the function it calls, not by the arguments run together.
std::string heritage_name(TSNode target, string_view source) {
    // The target is first reduced to the called function's name when it is a call, then cut down
    // to a simple type name by bare_type_name.
    return bare_type_name(
        type_source(callee_name(target, "call_expression", "member_expression", "property"), source));
}

void extract_class(TSNode node, string_view source, const std::string& module, CodeGraph& graph) {
    TSNode name = field(node, "name");
    // Declarations without a name field produce no class.
    if (!present(name)) return;
    Class c = new_class(module, text(name, source));
    for (TSNode heritage : named_children(node)) {
        if (kind(heritage) != "class_heritage") continue;
        for (TSNode clause : named_children(heritage)) {
            RelationKind rk;
            // Each target of an extends clause becomes Inherits and each target of an implements
            // clause becomes Implements. Other clauses are skipped.
            if (kind(clause) == "extends_clause") rk = RelationKind::Inherits;
            else if (kind(clause) == "implements_clause") rk = RelationKind::Implements;
            else continue;
            for (TSNode target : content_children(clause)) {
                // Type argument lists are children of the clause next to the target and would
                // otherwise be taken as targets of their own.
                if (kind(target) == "type_arguments") continue;
                c.relations.push_back({c.qualified, heritage_name(target, source), rk});
            }
        }
    }
    TSNode body = field(node, "body");
    if (present(body)) {
        for (TSNode child : named_children(body)) {
            string_view k = kind(child);
            // Abstract method signatures go through the same extraction with the abstract flag
            // set; field definitions and property signatures become properties.
            if (k == "method_definition") extract_method(child, source, false, c.members);
            else if (k == "abstract_method_signature") extract_method(child, source, true, c.members);
            else if (k == "public_field_definition" || k == "property_signature")
                extract_property(child, source, c.members);
        }
    }
    // Abstractness is read from the declaration's node kind, not from a modifier child.
    if (kind(node) == "abstract_class_declaration") c.annotation = "abstract";
    graph.classes.push_back(std::move(c));
}

void extract_interface(TSNode node, string_view source, const std::string& module,
                       CodeGraph& graph) {
    TSNode name = field(node, "name");
    if (!present(name)) return;
    Class c = new_class(module, text(name, source));
    for (TSNode clause : named_children(node)) {
        if (kind(clause) != "extends_type_clause") continue;
        // Every extended interface becomes an Inherits relation by its bare name. Comments inside
        // the clause are excluded by content_children.
        for (TSNode target : content_children(clause))
            c.relations.push_back(
                {c.qualified, bare_type_name(type_source(target, source)), RelationKind::Inherits});
    }
    TSNode body = field(node, "body");
    if (present(body)) signature_members(body, source, c.members);
    c.annotation = "interface";
    graph.classes.push_back(std::move(c));
}

void extract_enum(TSNode node, string_view source, const std::string& module, CodeGraph& graph) {
    TSNode name = field(node, "name");
    if (!present(name)) return;
    Class c = new_class(module, text(name, source));
    TSNode body = field(node, "body");
    if (present(body)) {
        for (TSNode child : named_children(body)) {
            string_view k = kind(child);
            // Both bare members and assigned ones are kept by name, and assigned values are
            // dropped. `enum E { A, B = 2 }` gives members "A" and "B".
            if (k == "property_identifier") {
                c.members.push_back(plain_member(text(child, source)));
            } else if (k == "enum_assignment") {
                TSNode member_name = field(child, "name");
                if (present(member_name)) c.members.push_back(plain_member(text(member_name, source)));
            }
        }
    }
    c.annotation = "enumeration";
    graph.classes.push_back(std::move(c));
}

// The arms of a union type as whole cleaned texts (not cut), nested unions
// flattened in source order. The grammar nests "A | B | C" as
// ((A | B) | C), so a long union is a deep tree: walked with an explicit
// stack.
std::vector<std::string> union_arms(TSNode node, string_view source) {
    // Trace of "A | B | C": the root's children ((A | B), C) are pushed reversed, giving stack [C,
    // (A | B)]. Popping (A | B) pushes [B, A], so the pops are A, B, C, which is source order.
    std::vector<std::string> arms;
    std::vector<TSNode> stack;
    auto push_children = [&](TSNode n) {
        std::vector<TSNode> children = content_children(n);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    };
    push_children(node);
    while (!stack.empty()) {
        TSNode n = stack.back();
        stack.pop_back();
        // A nested union is expanded rather than emitted, so only non-union arms reach the result.
        if (kind(n) == "union_type") push_children(n);
        else arms.push_back(clean_type_whole(type_source(n, source)));
    }
    return arms;
}

void extract_type_alias(TSNode node, string_view source, const std::string& module,
                        CodeGraph& graph) {
    TSNode name = field(node, "name");
    TSNode value = field(node, "value");
    // A type alias needs both its name and its value. Only object and union values below produce a
    // class; any other value kind produces nothing.
    if (!present(name) || !present(value)) return;
    string_view k = kind(value);
    if (k == "object_type") {
        Class c = new_class(module, text(name, source));
        signature_members(value, source, c.members);
        c.annotation = "type";
        graph.classes.push_back(std::move(c));
    } else if (k == "union_type") {
        std::vector<std::string> arms = union_arms(value, source);
        // An empty arm list means no class is recorded for the alias.
        if (arms.empty()) return;
        Class c = new_class(module, text(name, source));
        for (std::string& arm : arms) {
            // Only arms starting with an ASCII capital letter are treated as type references.
            // `type R = User | 'none' | null` yields a Dependency on "User", while all three arms
            // still become members.
            if (!arm.empty() && arm.front() >= 'A' && arm.front() <= 'Z')
                c.relations.push_back({c.qualified, bare_type_name(arm), RelationKind::Dependency});
            c.members.push_back(plain_member(cut_type(std::move(arm))));
        }
        c.annotation = "union";
        graph.classes.push_back(std::move(c));
    }
}

void extract_import(TSNode node, string_view source, CodeGraph& graph) {
    TSNode from = field(node, "source");
    if (!present(from)) return;
    // Strips all three JavaScript quote forms from the module specifier, so `"./db"` becomes
    // "./db".
    string_view module = strip_ends(view(from, source), "\"'`");
    // Statements without a source, such as `export const x = 1`, and empty specifiers produce no
    // import.
    if (module.empty()) return;
    graph.imports.push_back(Import{"", std::string(module), Language::TypeScript});
}

// ---------------------------------------------------------------------------
// Schema structs

// Where each name is declared, as the declaration search finds it: a
// last-in-first-out walk over the whole tree that stops at the first
// declarator of the wanted name. The walk visits nodes in the same order
// whatever name it looks for, so one full walk that remembers the first
// declarator of every name answers every search of the file; searching anew
// per argument would cost a whole walk per identifier.
class DeclarationIndex {
public:
    // Pushing children in source order and popping the last first means later subtrees are
    // searched before earlier ones. Each declarator is recorded when its parent is expanded, and
    // try_emplace keeps the first record, which matches what a per-name search of the same walk
    // would stop at.
    DeclarationIndex(TSNode root, string_view source) {
        std::vector<TSNode> stack{root};
        TSTreeCursor cursor = ts_tree_cursor_new(root);
        while (!stack.empty()) {
            TSNode node = stack.back();
            stack.pop_back();
            // One cursor is reset onto each node, so the walk allocates no new cursor per node.
            ts_tree_cursor_reset(&cursor, node);
            if (!ts_tree_cursor_goto_first_child(&cursor)) continue;
            do {
                TSNode child = ts_tree_cursor_current_node(&cursor);
                if (!ts_node_is_named(child)) continue;
                if (kind(child) == "variable_declarator") {
                    TSNode name = field(child, "name");
                    if (present(name)) first_.try_emplace(view(name, source), child);
                }
                stack.push_back(child);
            } while (ts_tree_cursor_goto_next_sibling(&cursor));
        }
        ts_tree_cursor_delete(&cursor);
    }

    std::optional<TSNode> find(string_view name) const {
        auto it = first_.find(name);
        if (it == first_.end()) return std::nullopt;
        return it->second;
    }

private:
    // Keys are views into the source text, so the source must outlive the index.
    HashMap<string_view, TSNode> first_;
};

// It holds references to the caller's graph, module name and member list, so it is only valid
// during one `collect` call.
struct Walk {
    string_view source;
    const std::string& module;
    CodeGraph& graph;
    std::vector<Member>& module_members;
    std::optional<DeclarationIndex> declarations;  // built on the first search
};

// The object literal bound to `name`: the first declaration the search meets
// decides, even when it holds no object.
std::optional<TSNode> declared_object(Walk& walk, TSNode anywhere, string_view name) {
    // The index covers the whole tree that `anywhere` belongs to and is built once, however many
    // identifiers are looked up.
    if (!walk.declarations) walk.declarations.emplace(ts_tree_root_node(anywhere.tree), walk.source);
    std::optional<TSNode> declarator = walk.declarations->find(name);
    if (!declarator) return std::nullopt;
    TSNode value = field(*declarator, "value");
    if (!present(value)) return std::nullopt;
    if (kind(value) == "object") return value;
    // Covers `const fields = { ... } as const`, where the object is a child of the cast. Any other
    // value kind gives nothing.
    if (kind(value) == "as_expression") return first_child_of_kind(value, "object");
    return std::nullopt;
}

std::vector<Member> schema_fields(TSNode object, string_view source) {
    std::vector<Member> fields;
    for (TSNode child : named_children(object)) {
        // Only key/value pairs count; shorthand properties and spreads are skipped.
        if (kind(child) != "pair") continue;
        TSNode key = field(child, "key");
        TSNode value = field(child, "value");
        if (!present(key) || !present(value)) continue;
        Member m;
        // Quoted keys lose their quotes, so "'user-id'" becomes "user-id".
        m.name = std::string(strip_ends(view(key, source), "\"'"));
        m.detail = schema_type(view(value, source));
        m.type_refs.push_back(m.detail);
        fields.push_back(std::move(m));
    }
    return fields;
}

bool extract_schema_struct(Walk& walk, TSNode declaration) {
    string_view source = walk.source;
    // Only the declaration's first declarator is examined.
    std::optional<TSNode> declarator = first_child_of_kind(declaration, "variable_declarator");
    if (!declarator) return false;
    TSNode name = field(*declarator, "name");
    TSNode value = field(*declarator, "value");
    if (!present(name) || !present(value) || kind(value) != "call_expression") return false;
    TSNode callee = field(value, "function");
    // The callee's source text must be exactly "Schema.Struct"; an aliased or spaced form does not
    // match.
    if (!present(callee) || view(callee, source) != "Schema.Struct") return false;
    TSNode arguments = field(value, "arguments");
    if (!present(arguments)) return false;

    std::optional<TSNode> object;
    for (TSNode argument : named_children(arguments)) {
        string_view k = kind(argument);
        if (k == "object") object = argument;
        else if (k == "identifier") object = declared_object(walk, argument, view(argument, source));
        // An identifier that does not resolve to an object leaves `object` empty, and the search
        // moves on to the next argument.
        if (object) break;
    }
    if (!object) return false;

    Class c = new_class(walk.module, text(name, source));
    c.annotation = "schema";
    c.members = schema_fields(*object, source);
    walk.graph.classes.push_back(std::move(c));
    // Returning true tells extract_lexical that the declaration is consumed, so it is not also
    // recorded as a typed constant.
    return true;
}

// ---------------------------------------------------------------------------
// Module members

void extract_function(Walk& walk, TSNode node) {
    TSNode name = field(node, "name");
    if (!present(name)) return;
    std::vector<Member> scratch;
    // Method extraction is reused for the parameters, return type and static flag. The last member
    // it appends is taken as the function.
    extract_method(node, walk.source, false, scratch);
    if (scratch.empty()) return;
    Member m = std::move(scratch.back());
    m.name = text(name, walk.source);
    walk.module_members.push_back(std::move(m));
}

void extract_lexical(Walk& walk, TSNode node) {
    if (extract_schema_struct(walk, node)) return;
    for (TSNode declarator : named_children(node)) {
        if (kind(declarator) != "variable_declarator") continue;
        TSNode name = field(declarator, "name");
        TSNode type = field(declarator, "type");
        // Only declarators with an explicit type annotation become members. `export const x:
        // Config = load()` gives "x" with detail "Config", while `export const y = 1` is skipped.
        if (!present(name) || !present(type)) continue;
        walk.module_members.push_back(
            plain_member(text(name, walk.source), type_text(type, walk.source)));
    }
}

}  // namespace

std::string bare_type_name(string_view input) {
    std::string cleaned = clean_type_whole(input);
    string_view t = cleaned;
    // Everything from the first '~' of the cleaned text on is dropped; a text without '~' is kept
    // whole.
    t = t.substr(0, t.find('~'));
    std::size_t dot = t.rfind('.');
    // Only the part after the last dot remains, so "a.b.C" gives "C".
    if (dot != string_view::npos) t.remove_prefix(dot + 1);
    // Only blanks are left as whitespace after cleaning.
    return std::string(strip_ends(t, " "));
}

// Trace of "Schema.optional(Schema.Array(Schema.String))": optional is peeled, giving suffixes
// ["?"]. Array is peeled next, giving ["?", "[]"]. The core "Schema.String" maps to "string".
// Appending the suffixes in reverse then gives "string[]?".
std::string schema_type(string_view input) {
    struct Wrapper {
        string_view prefix;
        string_view suffix;
    };
    static constexpr Wrapper wrappers[] = {
        {"Schema.optional(", "?"},
        {"Schema.Array(", "[]"},
        {"Schema.NullOr(", " | null"},
    };
    static constexpr std::pair<string_view, string_view> names[] = {
        {"Schema.String", "string"}, {"Schema.Number", "number"}, {"Schema.Boolean", "boolean"},
        {"Schema.Unknown", "unknown"}, {"Schema.Any", "any"},
    };

    // Each wrapper only appends its suffix to the type of its inner text, so
    // the nesting is peeled off in a loop and the suffixes are added
    // innermost first. An inner text is a slice of normalised text: trimming
    // its blanks normalises it again.
    std::string normalised = collapse_whitespace(input);
    string_view current = normalised;
    std::vector<string_view> suffixes;
    std::string result;
    for (;;) {
        current = strip_ends(current, " ");
        bool peeled = false;
        for (const auto& [whole, type] : names) {
            if (current == whole) {
                result = type;
                peeled = true;
                break;
            }
        }
        if (peeled) break;
        for (const Wrapper& w : wrappers) {
            // The size check requires at least the closing parenthesis after the prefix, and the
            // text must end with ')' to be peeled.
            if (current.size() > w.prefix.size() && current.starts_with(w.prefix) &&
                current.ends_with(')')) {
                suffixes.push_back(w.suffix);
                current = current.substr(w.prefix.size(), current.size() - w.prefix.size() - 1);
                peeled = true;
                break;
            }
        }
        // A core text that is neither a known name nor a wrapper, such as a reference to another
        // schema, is kept as a cleaned type text.
        if (!peeled) {
            result = clean_type(current);
            break;
        }
    }
    for (auto it = suffixes.rbegin(); it != suffixes.rend(); ++it) result += *it;
    return result;
}

void collect(TSNode root, string_view source, const std::string& module, CodeGraph& graph,
             bool top_level, bool exported, std::vector<Member>& module_members) {
    // The walk starts with no declaration index; it is built only if a `Schema.Struct` argument
    // names a variable.
    Walk walk{source, module, graph, module_members, std::nullopt};

    // Namespaces and blocks nest without limit and this runs on a worker
    // thread: an explicit stack of open nodes instead of recursion.
    struct Frame {
        // The named children of an open node, the position of the next one to handle, and the
        // context flags in force inside it.
        std::vector<TSNode> children;
        std::size_t next;
        bool top_level;
        bool exported;
    };
    std::vector<Frame> stack;
    stack.push_back({named_children(root), 0, top_level, exported});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // An exhausted frame is popped, and its parent resumes at its own `next`.
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before any push, so the parent later resumes after this child and
        // does not visit it again.
        TSNode child = frame.children[frame.next++];
        bool top = frame.top_level, exp = frame.exported;  // `frame` dies on push
        bool both = top && exp;
        string_view k = kind(child);
        // Namespaces and ambient `declare` blocks keep the enclosing flags, so an exported
        // namespace's functions count as top-level and exported.
        if (k == "module" || k == "internal_module" || k == "ambient_declaration") {
            stack.push_back({named_children(child), 0, top, exp});
        } else if (k == "expression_statement") {
            // The grammar reads a namespace that is not exported as an
            // expression: `namespace N { ... }` stands in a statement of its own.
            std::vector<TSNode> inner = content_children(child);
            if (inner.size() == 1 && kind(inner.front()) == "internal_module")
                stack.push_back({named_children(inner.front()), 0, top, exp});
        } else if (k == "statement_block") {
            // Declarations inside a block are no longer top-level, so their functions and
            // constants are skipped, though their classes and types are still extracted.
            stack.push_back({named_children(child), 0, false, exp});
        } else if (k == "export_statement") {
            // An export may carry a source, as in `export { a } from "./m"`, which counts as an
            // import. Its children are then visited as exported.
            extract_import(child, source, graph);
            stack.push_back({named_children(child), 0, top, true});
        } else if (k == "import_statement") {
            extract_import(child, source, graph);
        } else if (k == "class_declaration" || k == "abstract_class_declaration") {
            // Classes and types are extracted at any depth the walk reaches, whatever the
            // top-level and export flags are.
            extract_class(child, source, module, graph);
        } else if (k == "interface_declaration") {
            extract_interface(child, source, module, graph);
        } else if (k == "enum_declaration") {
            extract_enum(child, source, module, graph);
        } else if (k == "type_alias_declaration") {
            extract_type_alias(child, source, module, graph);
        } else if (k == "function_declaration" || k == "function_signature") {
            // Functions and constants need both flags, so a non-exported top-level `function f()`
            // is not a module member.
            if (both) extract_function(walk, child);
        } else if (k == "lexical_declaration") {
            if (both) extract_lexical(walk, child);
        }
    }
}

}  // namespace kestro::parse::typescript
