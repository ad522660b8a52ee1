// The code graph: plain records of classes, members, declared relations and
// imports, with the few operations every later stage relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

enum class Language : std::uint8_t { Python = 0, TypeScript = 1 };
enum class RelationKind : std::uint8_t { Inherits = 0, Implements = 1, Association = 2, Dependency = 3 };
enum class Change : std::uint8_t { Unchanged = 0, Added = 1, Removed = 2, Modified = 3 };
enum class Visibility : std::uint8_t { Public = 0, Protected = 1, Private = 2 };

// "python" / "typescript".
std::string_view language_text(Language lang);
// The language of a file path by its extension; absent for .d.ts and
// everything unsupported. Case-sensitive.
std::optional<Language> language_from_path(std::string_view path);

std::string_view relation_kind_text(RelationKind kind);
std::string_view change_text(Change change);
// "+", "#", "-".
std::string_view visibility_marker(Visibility visibility);

struct Member {
    std::string name;
    Visibility visibility = Visibility::Public;
    std::string detail;
    std::optional<std::string> returns;
    std::vector<std::string> type_refs;
    std::vector<std::string> param_names;
    bool is_method = false;
    bool is_static = false;
    bool is_abstract = false;
    Change change = Change::Unchanged;

    // "{name}|{detail}|{returns}|{is_method}|{is_static}|{is_abstract}".
    std::string signature() const;
    Member clone() const { return *this; }
};

struct Relation {
    std::string from;
    std::string to;
    RelationKind kind = RelationKind::Inherits;
};

struct Class {
    std::string name;
    std::string qualified;
    std::string module;
    std::optional<std::string> annotation;
    std::vector<Relation> relations;
    std::vector<Member> members;
    Language lang = Language::Python;
    Change change = Change::Unchanged;

    std::string fingerprint() const;
    bool is_module_box() const { return annotation && *annotation == "module"; }
    Class clone() const { return *this; }
};

struct Import {
    std::string from;
    std::string module;
    Language lang = Language::Python;

    friend bool operator==(const Import&, const Import&) = default;
};

// One source file: its path relative to the scanned root ('/' separators)
// and its whole contents as UTF-8.
struct FileEntry {
    std::string relative_path;
    std::string contents;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The files of one revision (or its manifests), in order.
using FileSet = std::vector<FileEntry>;

struct CodeGraph {
    std::vector<Class> classes;
    std::vector<Import> imports;

    // Appends the other graph's classes, then its imports, in their order.
    void merge(CodeGraph&& other);
    // Classes by qualified name (first of equals kept), imports by
    // (from, module) without duplicates.
    void normalize();
    CodeGraph without_module_boxes() const;
};

}  // namespace kestro
