#include "lib/lib.h"

#include "diff/diff.h"
#include "export/export.h"
#include "parse/parse.h"
#include "walk/walk.h"

namespace kestro {
namespace {

// Language names, then the walk: a bad name wins over a missing root.
Result<FileSet> select_files(const std::string& root, const SelectOptions& select) {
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
    Result<CodeGraph> base_graph = parse::parse_files(base);
    if (!base_graph) return fail(std::move(base_graph.error()));
    Result<CodeGraph> head_graph = parse::parse_files(head);
    if (!head_graph) return fail(std::move(head_graph.error()));
    return diff::diff_graphs(*base_graph, *head_graph);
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
    Result<CodeGraph> graph = parse::parse_files(*files);
    if (!graph) return fail(std::move(graph.error()));
    return mermaid::render(*graph, options);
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

}  // namespace kestro
