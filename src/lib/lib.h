// The library's entry functions: each one complete road from a request to
// its result. They fix the order of the steps (and so which error a caller
// sees first) and pass every error through unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "component/component.h"
#include "lib/select.h"
#include "mermaid/mermaid.h"
#include "model/model.h"

namespace kestro {

// The class-graph JSON of the sources under `root`.
Result<std::string> json_from_dir(const std::string& root, const SelectOptions& select);

// The class diagram of the sources under `root`. Grouped by component, the
// class-to-component labels come from the component graph of the same files
// and replace the caller's `component_of`.
Result<std::string> diagram_from_dir(const std::string& root, const SelectOptions& select,
                                     const RenderOptions& options);

// The curated diagram of `manifest` (JSON text) over the sources under
// `root`; the sources are parsed before the manifest is read.
Result<std::string> curated_from_dir(const std::string& root, const SelectOptions& select,
                                     std::string_view manifest);

// The change-highlighted class diagram of two revisions; the base is parsed
// (and reported) first.
Result<std::string> diff_diagram(const FileSet& base, const FileSet& head,
                                 const RenderOptions& options);

// The change-annotated class-graph JSON of two revisions.
Result<std::string> json_diff(const FileSet& base, const FileSet& head);

// The component graph of the sources under `root`; manifests are found
// under the whole root, whatever the globs and languages.
Result<component::ComponentGraph> component_graph_from_dir(const std::string& root,
                                                           const SelectOptions& select);

// The diff of two revisions' component graphs, scoped to `scope` ("" keeps
// the whole graph).
Result<component::ComponentGraph> component_diff_graph(const FileSet& base_files,
                                                       const FileSet& base_manifests,
                                                       const FileSet& head_files,
                                                       const FileSet& head_manifests,
                                                       std::string_view scope);

}  // namespace kestro
