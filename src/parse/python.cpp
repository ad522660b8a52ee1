/*
 * Extracts classes, their members, public module functions, upper-case module constants and
 * imports from a tree-sitter-python tree. collect walks the statements with an explicit stack of
 * frames, one for each block, if or try statement and one for each class body, and hands each
 * statement to the extractors. start_class builds a class record from its bases, its decorators
 * and one pass over its body. extract_method turns a function into a method, or into a field for
 * properties, and feeds the self-assignments of __init__ and __post_init__ in as fields. Members
 * applies a first-field-wins rule across all these sources. A class is appended only after the
 * classes nested in it.
 */
#include "parse/python.h"

#include <cstring>
#include <utility>

#include "base/hash.h"
#include "parse/parse.h"

// The grammar entry point; this file uses it only to look up field ids.
extern "C" const TSLanguage* tree_sitter_python(void);

namespace kestro::parse::python {
namespace {

// Field ids of the grammar, looked up once instead of by name at every use.
struct Fields {
    // fields() fills these by position, so its braced list must keep this member order.
    TSFieldId name, superclasses, body, definition, left, type, module_name, function,
        parameters, return_type, object, attribute;
};

const Fields& fields() {
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe,
    // so concurrent callers share one table.
    static const Fields ids = [] {
        const TSLanguage* lang = tree_sitter_python();
        auto id = [lang](const char* name) {
            return ts_language_field_id_for_name(lang, name, static_cast<uint32_t>(std::strlen(name)));
        };
        return Fields{id("name"),        id("superclasses"), id("body"),     id("definition"),
                      id("left"),        id("type"),         id("module_name"), id("function"),
                      id("parameters"),  id("return_type"),  id("object"),   id("attribute")};
    }();
    return ids;
}

bool is(TSNode node, const char* kind) { return std::strcmp(ts_node_type(node), kind) == 0; }

// A missing field yields a null node.
TSNode field(TSNode node, TSFieldId id) { return ts_node_child_by_field_id(node, id); }

bool present(TSNode node) { return !ts_node_is_null(node); }

// Content children: named, and not one of the grammar's extras (comments,
// line continuations), which may sit anywhere between tokens and are never
// part of what a construct declares.
bool is_content(TSNode node) { return ts_node_is_named(node) && !ts_node_is_extra(node); }

// Calls f on every content child of `node`, in source order, until f returns
// false. A cursor keeps this linear in the number of children.
template <class F>
void each_child(TSNode node, F&& f) {
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            TSNode child = ts_tree_cursor_current_node(&cursor);
            // Non-content children are skipped without being passed to f; when f returns false the
            // walk stops, but the cursor is still deleted below.
            if (is_content(child) && !f(child)) break;
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
}

TSNode first_child(TSNode node) {
    // A zero-initialised node is the null node, so a node without content children yields one that
    // present() reports as absent.
    TSNode found{};
    each_child(node, [&](TSNode child) {
        found = child;
        return false;
    });
    return found;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Example: "__init__" and the bare "__" both qualify; "__x" does not, since it must also end in
// two underscores.
bool is_dunder(std::string_view name) {
    return name.size() >= 2 && starts_with(name, "__") && ends_with(name, "__");
}

Visibility visibility_of(std::string_view name) {
    // Order matters: "__x" matches both prefixes and must be classed Private before the
    // one-underscore test. Example: "__slots" is Private, "_cache" Protected, "name" Public.
    if (starts_with(name, "__")) return Visibility::Private;
    if (starts_with(name, "_")) return Visibility::Protected;
    return Visibility::Public;
}

std::optional<std::string> cleaned_field(TSNode node, TSFieldId id, std::string_view source) {
    TSNode type = field(node, id);
    // An absent annotation gives no value, so an unannotated member keeps no detail or type
    // reference.
    if (!present(type)) return std::nullopt;
    return clean_type(type_source(type, source));
}

// A member list with the first-field-wins rule. The set of field names keeps
// the rule linear for classes with very many fields.
struct Members {
    // Borrowed: members are appended straight into the caller's vector, which must outlive this
    // object.
    std::vector<Member>& list;
    // Names of the fields already in the list; methods are not recorded, so a field and a method
    // may share a name.
    HashSet<std::string> fields;

    // Seeding from the existing list keeps the rule when more is appended to a list that already
    // has members.
    explicit Members(std::vector<Member>& members) : list(members) {
        for (const Member& m : list)
            if (!m.is_method) fields.insert(m.name);
    }

    void push_field(std::string name, std::optional<std::string> type) {
        // A second field of the same name is dropped with its type. Example: a class body `x: int`
        // followed by `self.x = 0` in __init__ keeps the first, typed one.
        if (!fields.insert(name).second) return;
        Member m;
        m.visibility = visibility_of(name);
        m.name = std::move(name);
        if (type) {
            // The one cleaned type serves both as the shown detail and as the only type reference.
            m.detail = *type;
            m.type_refs.push_back(std::move(*type));
        }
        list.push_back(std::move(m));
    }

    // Module constants are never de-duplicated, but they do block a later
    // field (a module-level property) of the same name.
    void push_constant(Member m) {
        fields.insert(m.name);
        list.push_back(std::move(m));
    }

    // Methods are never de-duplicated, so every definition of one name appears.
    void push_method(Member m) { list.push_back(std::move(m)); }
};

using Decorators = std::vector<std::string>;

// Each decorator's expression text in source order, with a call cut to the function it calls.
// Example: `@app.route("/x")` gives "app.route" and `@property` gives "property"; the definition
// child is skipped.
Decorators decorator_names(TSNode decorated, std::string_view source) {
    Decorators names;
    each_child(decorated, [&](TSNode child) {
        if (!is(child, "decorator")) return true;
        TSNode expr = first_child(child);
        if (!present(expr)) return true;
        if (is(expr, "call")) {
            TSNode function = field(expr, fields().function);
            if (present(function)) expr = function;
        }
        names.push_back(text(expr, source));
        return true;
    });
    return names;
}

// A splat parameter carries its "*" or "**" in the name.
struct Parameter {
    std::string name;
    std::optional<std::string> type;
};

// Only a plain identifier names a typed or splat parameter; anything else
// (a typed splat, a tuple pattern) drops the parameter.
std::optional<std::string> identifier_child(TSNode node, std::string_view source) {
    TSNode first = first_child(node);
    if (!present(first) || !is(first, "identifier")) return std::nullopt;
    return text(first, source);
}

// Other kinds of child produce no name and are left out. Example: `(self, a, b: int = 3, *args,
// **kw)` gives a, b with type "int", *args and **kw.
std::vector<Parameter> parameters(TSNode node, std::string_view source) {
    std::vector<Parameter> out;
    each_child(node, [&](TSNode child) {
        // The type is read for every child and discarded for the untyped kinds, so only
        // typed_parameter and typed_default_parameter keep one.
        std::optional<std::string> type = cleaned_field(child, fields().type, source);
        std::optional<std::string> name;
        if (is(child, "identifier")) {
            name = text(child, source);
            type.reset();
        } else if (is(child, "typed_parameter")) {
            name = identifier_child(child, source);
        } else if (is(child, "list_splat_pattern")) {
            if (auto id = identifier_child(child, source)) name = "*" + *id;
            type.reset();
        } else if (is(child, "dictionary_splat_pattern")) {
            if (auto id = identifier_child(child, source)) name = "**" + *id;
            type.reset();
        } else if (is(child, "default_parameter")) {
            TSNode n = field(child, fields().name);
            if (present(n)) name = text(n, source);
            type.reset();
        } else if (is(child, "typed_default_parameter")) {
            TSNode n = field(child, fields().name);
            if (present(n)) name = text(n, source);
        }
        // self and cls are dropped wherever they stand, not only in first position.
        if (name && *name != "self" && *name != "cls")
            out.push_back(Parameter{std::move(*name), std::move(type)});
        return true;
    });
    return out;
}

// Every assignment to an attribute of self anywhere in a function body,
// except inside nested functions and classes, in pre-order. The walk uses the
// cursor's own stack, so deeply nested bodies cannot exhaust the thread's.
void extract_self_assignments(TSNode body, std::string_view source, Members& members) {
    TSTreeCursor cursor = ts_tree_cursor_new(body);
    // Counts how far the cursor is below body; when it falls back to zero the walk has climbed
    // back to body and stops.
    std::size_t depth = 0;
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        depth = 1;
        while (depth > 0) {
            TSNode node = ts_tree_cursor_current_node(&cursor);
            bool descend = false;
            if (is_content(node)) {
                if (is(node, "assignment")) {
                    TSNode left = field(node, fields().left);
                    // Only a plain self.attr target counts: in `self.a.b = 1` the object is
                    // self.a, not an identifier, and `other.x = 1` names another object.
                    if (present(left) && is(left, "attribute")) {
                        TSNode object = field(left, fields().object);
                        TSNode attribute = field(left, fields().attribute);
                        if (present(object) && is(object, "identifier") &&
                            text(object, source) == "self" && present(attribute)) {
                            // The annotation of `self.x: int = 0` becomes the field type; the
                            // assigned value is never used to infer one.
                            members.push_field(text(attribute, source),
                                               cleaned_field(node, fields().type, source));
                        }
                    }
                }
                // Nested definitions are not entered, since their self belongs to another function
                // or class; every other content node is.
                descend = !is(node, "class_definition") && !is(node, "function_definition");
            }
            if (descend && ts_tree_cursor_goto_first_child(&cursor)) {
                ++depth;
                continue;
            }
            // With no next sibling, climb until a level has one. Non-content nodes are never
            // entered but are still stepped over here.
            while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&cursor)) {
                ts_tree_cursor_goto_parent(&cursor);
                --depth;
            }
        }
    }
    ts_tree_cursor_delete(&cursor);
}

// Suffix matching accepts both bare and qualified spellings, such as "dataclass" and
// "dataclasses.dataclass".
bool any_suffix(const Decorators& decorators, std::string_view suffix) {
    for (const std::string& d : decorators)
        if (ends_with(d, suffix)) return true;
    return false;
}

// Turns one function definition into a method, a field or nothing. Because the self-assignments of
// __init__ are taken where __init__ stands in the body, fields declared earlier in the class win
// over them.
void extract_method(TSNode node, std::string_view source, const Decorators& decorators,
                    Members& members) {
    TSNode name_node = field(node, fields().name);
    if (!present(name_node)) return;
    std::string name = text(name_node, source);

    TSNode body = field(node, fields().body);
    if (present(body) && (name == "__init__" || name == "__post_init__"))
        extract_self_assignments(body, source, members);
    if (is_dunder(name)) return;

    bool is_property = false;
    // Any decorator ending in "property" makes the function a field, such as "property" or
    // "functools.cached_property".
    for (const std::string& d : decorators)
        if (d.size() >= 8 && ends_with(d, "property")) is_property = true;

    std::optional<std::string> returns = cleaned_field(node, fields().return_type, source);
    if (is_property) {
        // A property is a field typed by its return annotation and follows the first-field-wins
        // rule, so one named like an earlier field is dropped.
        members.push_field(std::move(name), std::move(returns));
        return;
    }

    TSNode params = field(node, fields().parameters);
    std::vector<Parameter> list;
    if (present(params)) list = parameters(params, source);

    Member m;
    m.visibility = visibility_of(name);
    m.name = std::move(name);
    // Example: a, b: int and *args give the detail "a, b: int, *args", type_refs ["int"] and
    // param_names ["a", "b", "*args"].
    for (Parameter& p : list) {
        if (!m.detail.empty()) m.detail += ", ";
        m.detail += p.name;
        if (p.type) {
            m.detail += ": ";
            m.detail += *p.type;
            m.type_refs.push_back(std::move(*p.type));
        }
        m.param_names.push_back(std::move(p.name));
    }
    // Parameter types come first in type_refs and the return type last; it is copied there before
    // being moved into returns.
    if (returns) m.type_refs.push_back(*returns);
    m.returns = std::move(returns);
    m.is_method = true;
    // Class methods are marked static just as static methods are.
    m.is_static = any_suffix(decorators, "staticmethod") || any_suffix(decorators, "classmethod");
    for (const std::string& d : decorators)
        if (d.find("abstractmethod") != std::string::npos) m.is_abstract = true;
    members.push_method(std::move(m));
}

void extract_module_function(TSNode node, std::string_view source, const Decorators& decorators,
                             Members& module_members) {
    TSNode name = field(node, fields().name);
    if (!present(name)) return;
    // Names starting with an underscore are skipped, so dunders never reach extract_method from
    // here; a module-level property becomes a module field.
    if (starts_with(text(name, source), "_")) return;
    extract_method(node, source, decorators, module_members);
}

// True for a name with at least one ASCII capital, otherwise only digits and underscores, not
// starting with an underscore. Examples: "MAX_SIZE" and "HTTP2" pass; "Max", "_X" and "123" fail.
bool is_constant_name(std::string_view name) {
    if (name.empty() || name.front() == '_') return false;
    bool upper = false;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (!(c >= '0' && c <= '9') && c != '_')
            return false;
    }
    return upper;
}

// Takes the first assignment of a top-level expression statement and tests its whole target text,
// so a tuple target such as `A, B = 1, 2` has a comma in its text and is refused.
void extract_module_const(TSNode statement, std::string_view source, Members& module_members) {
    TSNode assignment{};
    each_child(statement, [&](TSNode child) {
        if (!is(child, "assignment")) return true;
        assignment = child;
        return false;
    });
    if (!present(assignment)) return;
    TSNode left = field(assignment, fields().left);
    if (!present(left)) return;
    std::string name = text(left, source);
    if (!is_constant_name(name)) return;
    Member m;
    m.name = std::move(name);
    // Only an annotation gives a constant a detail; unlike a field, no type reference is recorded.
    if (auto type = cleaned_field(assignment, fields().type, source)) m.detail = std::move(*type);
    module_members.push_constant(std::move(m));
}

void push_import(std::string module, CodeGraph& graph) {
    // An empty module text adds no import.
    if (module.empty()) return;
    graph.imports.push_back(Import{std::string(), std::move(module), Language::Python});
}

void extract_imports(TSNode node, std::string_view source, CodeGraph& graph) {
    // From-imports yield only their module, never the imported names. Plain imports yield each
    // dotted name, and for an alias the imported name: `import a.b, c as d` gives "a.b" and "c".
    if (is(node, "import_from_statement")) {
        TSNode module = field(node, fields().module_name);
        if (present(module)) push_import(text(module, source), graph);
        return;
    }
    each_child(node, [&](TSNode child) {
        if (is(child, "dotted_name")) {
            push_import(text(child, source), graph);
        } else if (is(child, "aliased_import")) {
            TSNode name = field(child, fields().name);
            if (present(name)) push_import(text(name, source), graph);
        }
        return true;
    });
}

// The cleaned text a base is named by, whole (a long dotted path still ends
// in its class). A base written as a call, such as namedtuple("P", "x y")
// or six.with_metaclass(Meta, Base), is named by the function it calls
// rather than by the arguments run together.
std::string base_name(TSNode base, std::string_view source) {
    return clean_type_whole(type_source(callee_name(base, "call", "attribute", "attribute"), source));
}

// The class record and what its body says about it, everything but the
// classes nested in the body.
std::optional<Class> start_class(TSNode node, std::string_view source, const std::string& module,
                                 const std::optional<std::string>& enclosing,
                                 const Decorators& decorators) {
    TSNode name_node = field(node, fields().name);
    if (!present(name_node)) return std::nullopt;
    Class c;
    c.name = text(name_node, source);
    // Nested classes are named through the enclosing class: B inside A in module m gets the name
    // "A.B" and the qualified name "m.A.B".
    if (enclosing) c.name = *enclosing + "." + c.name;
    c.qualified = module + "." + c.name;
    c.module = module;
    c.lang = Language::Python;

    TSNode bases = field(node, fields().superclasses);
    if (present(bases)) {
        each_child(bases, [&](TSNode base) {
            // Keyword arguments such as metaclass=... are not bases.
            if (is(base, "keyword_argument")) return true;
            std::string name = base_name(base, source);
            // Text from the first '~' on is dropped, then everything up to the last dot, so
            // "abc.ABC" is compared as "ABC" and an Inherits target is a bare class name.
            std::size_t tilde = name.find('~');
            if (tilde != std::string::npos) name.resize(tilde);
            std::size_t dot = name.rfind('.');
            if (dot != std::string::npos) name.erase(0, dot + 1);
            // Each known base overwrites the annotation, so the last one wins: `class C(Protocol,
            // ABC)` ends up abstract. Known bases and object add no relation.
            if (name == "ABC" || name == "ABCMeta") {
                c.annotation = "abstract";
            } else if (name == "Enum" || name == "Flag" || name == "IntEnum" ||
                       name == "StrEnum" || name == "IntFlag") {
                c.annotation = "enumeration";
            } else if (name == "Protocol") {
                c.annotation = "interface";
            } else if (name != "object") {
                c.relations.push_back(Relation{c.qualified, std::move(name), RelationKind::Inherits});
            }
            return true;
        });
    }

    // Decorators annotate only a class its bases left unannotated; dataclass is tried before
    // runtime_checkable.
    if (!c.annotation && any_suffix(decorators, "dataclass")) c.annotation = "dataclass";
    if (!c.annotation && any_suffix(decorators, "runtime_checkable")) c.annotation = "interface";

    TSNode body = field(node, fields().body);
    if (present(body)) {
        // Class fields, __init__ fields and properties share one first-wins set. Nested classes
        // are left to collect, which walks this body again through its own frame.
        Members members(c.members);
        each_child(body, [&](TSNode child) {
            if (is(child, "function_definition")) {
                extract_method(child, source, {}, members);
            } else if (is(child, "decorated_definition")) {
                TSNode def = field(child, fields().definition);
                if (present(def) && is(def, "function_definition"))
                    extract_method(def, source, decorator_names(child, source), members);
            } else if (is(child, "expression_statement")) {
                TSNode assignment = first_child(child);
                if (!present(assignment) || !is(assignment, "assignment")) return true;
                TSNode left = field(assignment, fields().left);
                // Only a plain-name target is a field: `a.b = 1` or `a, b = 1, 2` in a class body
                // is not, and dunders such as __slots__ are skipped.
                if (!present(left) || !is(left, "identifier")) return true;
                std::string name = text(left, source);
                if (is_dunder(name)) return true;
                members.push_field(std::move(name), cleaned_field(assignment, fields().type, source));
            }
            return true;
        });
    }

    // Any abstract member marks an otherwise unannotated class abstract.
    if (!c.annotation) {
        for (const Member& m : c.members)
            if (m.is_abstract) c.annotation = "abstract";
    }
    return c;
}

// One block being walked. Blocks nest as deeply as the source does, so they
// live on an explicit stack rather than the thread's.
struct Frame {
    // Owned by the frame; collect deletes it when the frame is popped.
    TSTreeCursor cursor;
    // False until next_child's first move, which goes to the first child rather than to a next
    // sibling.
    bool started = false;
    // Scoped name of the class whose body this is or lies within, passed to classes opened here.
    std::optional<std::string> enclosing;
    // Functions and constants count as module members only outside class
    // bodies; inside one they would land in a list that is thrown away.
    bool module_level = true;
    // The class whose body this is: appended once its nested classes are.
    std::optional<Class> owner;
};

// Moves the frame's cursor to its next content child.
bool next_child(Frame& frame, TSNode& child) {
    bool moved = frame.started ? ts_tree_cursor_goto_next_sibling(&frame.cursor)
                               : ts_tree_cursor_goto_first_child(&frame.cursor);
    frame.started = true;
    // Non-content children are stepped over; the result is false once the block has no child left.
    while (moved) {
        child = ts_tree_cursor_current_node(&frame.cursor);
        if (is_content(child)) return true;
        moved = ts_tree_cursor_goto_next_sibling(&frame.cursor);
    }
    return false;
}

}  // namespace

// Visits statements in source order across nested frames. Blocks, if statements and try statements
// get a frame inheriting the current scope, a class with a body gets its own frame, and other
// statements, function bodies included, are not entered.
void collect(TSNode root, std::string_view source, const std::string& module,
             const std::optional<std::string>& enclosing, CodeGraph& graph,
             std::vector<Member>& module_members) {
    // Wrapping the caller's list seeds the first-wins set with any fields already in it.
    Members module_list(module_members);
    std::vector<Frame> stack;
    // The root frame counts as module level even when an enclosing class name is given.
    stack.push_back(Frame{ts_tree_cursor_new(root), false, enclosing, true, std::nullopt});

    // `enclosing` is taken by value: pushing a frame may move the one it came from.
    auto open_class = [&](TSNode node, std::optional<std::string> outer,
                          const Decorators& decorators) {
        std::optional<Class> c = start_class(node, source, module, outer, decorators);
        if (!c) return;
        TSNode body = field(node, fields().body);
        if (!present(body)) {
            // A class without a body has nothing nested and is appended at once.
            graph.classes.push_back(std::move(*c));
            return;
        }
        std::string scoped = c->name;
        stack.push_back(
            Frame{ts_tree_cursor_new(body), false, std::move(scoped), false, std::move(c)});
    };

    while (!stack.empty()) {
        TSNode child;
        if (!next_child(stack.back(), child)) {
            Frame done = std::move(stack.back());
            stack.pop_back();
            ts_tree_cursor_delete(&done.cursor);
            // A class is appended once its body is exhausted, after the classes nested in it: for
            // A containing B the graph gets A.B before A.
            if (done.owner) graph.classes.push_back(std::move(*done.owner));
            continue;
        }
        // Pushing may reallocate the stack: copy what the children need.
        std::size_t top = stack.size() - 1;
        // Only these three kinds are entered; definitions inside other compound statements, such
        // as for, while or with, are not collected.
        if (is(child, "block") || is(child, "if_statement") || is(child, "try_statement")) {
            Frame inner{ts_tree_cursor_new(child), false, stack[top].enclosing,
                        stack[top].module_level, std::nullopt};
            stack.push_back(std::move(inner));
        } else if (is(child, "class_definition")) {
            open_class(child, stack[top].enclosing, {});
        } else if (is(child, "function_definition")) {
            // Class frames are not module level, so their methods are left to start_class and only
            // top-level functions reach the module list.
            if (stack[top].module_level) extract_module_function(child, source, {}, module_list);
        } else if (is(child, "decorated_definition")) {
            TSNode def = field(child, fields().definition);
            // A decoration without a definition adds nothing.
            if (!present(def)) continue;
            if (is(def, "function_definition")) {
                if (stack[top].module_level)
                    extract_module_function(def, source, decorator_names(child, source),
                                            module_list);
            } else if (is(def, "class_definition")) {
                open_class(def, stack[top].enclosing, decorator_names(child, source));
            }
        } else if (is(child, "expression_statement")) {
            if (stack[top].module_level) extract_module_const(child, source, module_list);
        } else if (is(child, "import_statement") || is(child, "import_from_statement")) {
            // Imports are taken from any frame the walk reaches, class bodies included.
            extract_imports(child, source, graph);
        }
    }
}

}  // namespace kestro::parse::python
