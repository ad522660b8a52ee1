// The component view of a source tree: directories grouped into components by
// their package manifests and top-level directories, joined by import
// dependencies weighted by the number of importing files. Built from a parsed
// code graph, drawn as a Mermaid flowchart or written as JSON, diffed between
// two revisions and scoped to one directory and its neighbours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace kestro::component {

struct Component {
    // Display label; shared labels are made distinct (as far as the rule
    // reaches) when the graph is built.
    std::string name;
    // The name the manifest declares; present-and-empty differs from absent.
    std::optional<std::string> package;
    // Directory relative to the scan root, "" for the root component. The
    // identity of a component everywhere.
    std::string path;
    // `path` up to its last '/', "" without one.
    std::string group;
    // Language texts of the files, byte-wise sorted.
    std::vector<std::string> langs;
    std::uint64_t files = 0;
    std::uint64_t classes = 0;
    // Content hash of the component's files; only ever compared.
    std::uint64_t fingerprint = 0;
    bool boundary = false;
    Change change = Change::Unchanged;

    Component clone() const { return *this; }
};

// Components order before externals; within a variant, by text byte-wise.
struct EdgeTarget {
    enum class Kind : std::uint8_t { Component = 0, External = 1 };
    Kind kind = Kind::Component;
    // A component path, or an external package or module name.
    std::string name;

    bool is_external() const { return kind == Kind::External; }
    static EdgeTarget component(std::string path) { return {Kind::Component, std::move(path)}; }
    static EdgeTarget external(std::string name) { return {Kind::External, std::move(name)}; }

    friend bool operator==(const EdgeTarget&, const EdgeTarget&) = default;
    friend auto operator<=>(const EdgeTarget& a, const EdgeTarget& b) {
        if (a.kind != b.kind) return a.kind <=> b.kind;
        return a.name.compare(b.name) <=> 0;
    }
};

struct ComponentEdge {
    std::string from;
    EdgeTarget to;
    // Distinct importing files of `from` whose imports reach `to`.
    std::uint64_t weight = 0;
    // Never Modified.
    Change change = Change::Unchanged;
};

struct PlacedClass {
    // The path of the owning component.
    std::string component;
    Class cls;
};

struct ComponentGraph {
    std::vector<Component> components;
    std::vector<ComponentEdge> edges;
    std::vector<PlacedClass> classes;

    // Stable sorts: components by path; edges by (from, to); classes by
    // (component, qualified name).
    void normalize();
};

// Manifest file names; the value is the priority within one directory
// (smaller wins).
enum class ManifestKind : std::uint8_t { PackageJson = 0, PyProject = 1, Cargo = 2, GoMod = 3 };

// By exact, case-sensitive file name.
std::optional<ManifestKind> manifest_kind(std::string_view file_name);

// The name a manifest declares, by its kind.
std::optional<std::string> declared_name(ManifestKind kind, std::string_view contents);

// The top-level "name" string of a package.json text; absent unless the text
// is one valid JSON object whose "name" is a string.
std::optional<std::string> package_json_name(std::string_view contents);

// The first `name = ...` line inside one of `tables`, quotes stripped. A line
// scanner, not a TOML reader.
std::optional<std::string> toml_name(std::string_view text, const std::vector<std::string_view>& tables);

// The last path segment of the first "module " line.
std::optional<std::string> go_mod_name(std::string_view text);

Component new_component(std::string name, std::string path);

// `base` joined with the relative path `rel`, "." and ".." resolved; absent
// when `rel` climbs above the root.
std::optional<std::string> normalize_join(std::string_view base, std::string_view rel);

// The component graph of one revision: `files` are its source files,
// `manifests` its package manifests, both used in the order given. Never
// fails.
Result<ComponentGraph> build_from_graph(const CodeGraph& graph, const FileSet& files,
                                        const FileSet& manifests);
// The same, moving the placed classes out of a graph the caller gives up.
Result<ComponentGraph> build_from_graph(CodeGraph&& graph, const FileSet& files, const FileSet& manifests);

struct ComponentRenderOptions {
    // One subgraph per non-empty component group.
    bool group = true;
    // Edge labels show weights of 2 or more.
    bool weights = false;
    // Draw edges to external packages, and a node per external name.
    bool include_externals = false;
    // "LR" when absent.
    std::optional<std::string> direction;
    std::optional<std::string> title;
};

// "c_root" for "", else "c_" + the sanitised path.
std::string node_id(std::string_view path);

// The Mermaid flowchart of a graph. Never fails.
Result<std::string> render_mermaid(const ComponentGraph& graph, const ComponentRenderOptions& options);

// The compact JSON document; placed classes and their relations only when
// `with_classes`. Never fails.
Result<std::string> to_json(const ComponentGraph& graph, bool with_classes);

// One graph holding both revisions, each component, edge and class marked
// with its change.
ComponentGraph diff(const ComponentGraph& base, const ComponentGraph& head);

// The placed classes of the diff graph.
std::vector<PlacedClass> diff_classes(const ComponentGraph& base, const ComponentGraph& head);

// The components at or below `scope` plus their direct neighbours (marked as
// boundary). "" and "." keep the whole graph.
ComponentGraph scope(const ComponentGraph& graph, std::string_view scope);

}  // namespace kestro::component

namespace kestro {
using component::Component;
using component::ComponentEdge;
using component::ComponentGraph;
using component::ComponentRenderOptions;
using component::EdgeTarget;
using component::ManifestKind;
using component::PlacedClass;
}  // namespace kestro
