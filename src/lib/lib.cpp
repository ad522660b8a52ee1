/*
 * Chains the library's steps for each request: select files, parse them into a CodeGraph,
 * optionally diff or build components, then render or export. Each step returns a Result, and the
 * first failure is returned as it stands, so the order of the calls decides which error a caller
 * sees. The private helpers share those chains between the public entry points.
 */
#include "lib/lib.h"

#include <string_view>

#include "base/hash.h"
#include "curated/curated.h"
#include "diff/diff.h"
#include "export/export.h"
#include "parse/parse.h"
#include "walk/walk.h"

namespace kestro {
namespace {

// Language names, then the walk: a bad name wins over a missing root.
Result<FileSet> select_files(const std::string& root, const SelectOptions& select) {
    // The languages are checked before anything touches the file system.
    Result<std::vector<Language>> languages = select.languages();
    if (!languages) return fail(std::move(languages.error()));
    return walk::collect_files(root, select.include, select.exclude, *languages);
}

Result<CodeGraph> parse_dir(const std::string& root, const SelectOptions& select) {
    Result<FileSet> files = select_files(root, select);
    if (!files) return fail(std::move(files.error()));
    return parse::parse_files(*files);
}

Result<CodeGraph> diff_revisions(const FileSet& base, const FileSet& head) {
    // The base is parsed first, so if both revisions fail, the base's error is the one reported.
    Result<CodeGraph> base_graph = parse::parse_files(base);
    if (!base_graph) return fail(std::move(base_graph.error()));
    Result<CodeGraph> head_graph = parse::parse_files(head);
    if (!head_graph) return fail(std::move(head_graph.error()));
    // Both graphs are moved into diff_graphs, which leaves them empty; they are not needed after
    // this call.
    return diff::diff_graphs(std::move(*base_graph), std::move(*head_graph));
}

// One revision's component graph; its code graph is dropped on return.
Result<component::ComponentGraph> revision_components(const FileSet& files,
                                                      const FileSet& manifests) {
    Result<CodeGraph> graph = parse::parse_files(files);
    if (!graph) return fail(std::move(graph.error()));
    return component::build_from_graph(std::move(*graph), files, manifests);
}

}  // namespace

Result<std::string> json_from_dir(const std::string& root, const SelectOptions& select) {
    Result<CodeGraph> graph = parse_dir(root, select);
    if (!graph) return fail(std::move(graph.error()));
    return exports::to_json(*graph);
}

Result<std::string> diagram_from_dir(const std::string& root, const SelectOptions& select,
                                     const RenderOptions& options) {
    Result<FileSet> files = select_files(root, select);
    if (!files) return fail(std::move(files.error()));
    // Without component grouping, no manifests are walked, and the caller's component_of is used
    // as given.
    if (options.grouping != Grouping::Component) {
        Result<CodeGraph> graph = parse::parse_files(*files);
        if (!graph) return fail(std::move(graph.error()));
        return mermaid::render(*graph, options);
    }

    // The manifest walk comes before the parse: its failure is the one
    // reported when both would fail.
    Result<FileSet> manifests = walk::collect_manifests(root);
    if (!manifests) return fail(std::move(manifests.error()));
    Result<CodeGraph> graph = parse::parse_files(*files);
    if (!graph) return fail(std::move(graph.error()));
    // The graph is passed without a move because the render at the end of this function still
    // needs it.
    Result<component::ComponentGraph> components =
        component::build_from_graph(*graph, *files, *manifests);
    if (!components) return fail(std::move(components.error()));

    // Later entries replace earlier ones, for paths and for qualified names.
    HashMap<std::string_view, std::string_view> label_of_path;
    // The string_view keys and values point into `components`, which lives until this function
    // returns. When two components share a path, the later one's name wins.
    for (const component::Component& c : components->components) label_of_path[c.path] = c.name;
    RenderOptions grouped = options;
    // The caller's labels are dropped entirely, not merged, so only classes placed in a component
    // get a label.
    grouped.component_of.clear();
    for (const component::PlacedClass& placed : components->classes) {
        auto label = label_of_path.find(placed.component);
        // If no component has this path, the raw path is the label; for example, a class placed
        // under "svc/api" with no matching component is labelled "svc/api".
        grouped.component_of[placed.cls.qualified] =
            std::string(label != label_of_path.end() ? label->second : placed.component);
    }
    return mermaid::render(*graph, grouped);
}

Result<std::string> curated_from_dir(const std::string& root, const SelectOptions& select,
                                     std::string_view manifest) {
    Result<CodeGraph> graph = parse_dir(root, select);
    if (!graph) return fail(std::move(graph.error()));
    // The manifest is parsed only after the sources parse, so a bad manifest surfaces only when
    // the sources are fine.
    Result<curated::Manifest> parsed = curated::parse_manifest(manifest);
    if (!parsed) return fail(std::move(parsed.error()));
    return curated::render(*parsed, *graph);
}

Result<std::string> diff_diagram(const FileSet& base, const FileSet& head,
                                 const RenderOptions& options) {
    Result<CodeGraph> graph = diff_revisions(base, head);
    if (!graph) return fail(std::move(graph.error()));
    return mermaid::render(*graph, options);
}

Result<std::string> json_diff(const FileSet& base, const FileSet& head) {
    Result<CodeGraph> graph = diff_revisions(base, head);
    if (!graph) return fail(std::move(graph.error()));
    return exports::to_json(*graph);
}

Result<component::ComponentGraph> component_graph_from_dir(const std::string& root,
                                                           const SelectOptions& select) {
    Result<FileSet> files = select_files(root, select);
    if (!files) return fail(std::move(files.error()));
    // Manifests are collected from the whole root; the include, exclude and language filters do
    // not apply to them.
    Result<FileSet> manifests = walk::collect_manifests(root);
    if (!manifests) return fail(std::move(manifests.error()));
    Result<CodeGraph> graph = parse::parse_files(*files);
    if (!graph) return fail(std::move(graph.error()));
    // The graph is moved in because nothing here uses it afterwards.
    return component::build_from_graph(std::move(*graph), *files, *manifests);
}

Result<component::ComponentGraph> component_diff_graph(const FileSet& base_files,
                                                       const FileSet& base_manifests,
                                                       const FileSet& head_files,
                                                       const FileSet& head_manifests,
                                                       std::string_view scope) {
    // Each revision's code graph is dropped once its component graph is built, so both code graphs
    // are never held at the same time.
    Result<component::ComponentGraph> base = revision_components(base_files, base_manifests);
    if (!base) return fail(std::move(base.error()));
    Result<component::ComponentGraph> head = revision_components(head_files, head_manifests);
    if (!head) return fail(std::move(head.error()));
    // Scoping runs on the diffed graph, so that it chooses among the
    // components of both revisions.
    return component::scope(component::diff(*base, *head), scope);
}

}  // namespace kestro
