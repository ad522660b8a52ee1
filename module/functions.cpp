/*
 * Defines the eleven functions the module exposes, each as data: its positional and keyword-only
 * parameters, its summary and a body. Each body reads its converted arguments from Args by name,
 * calls the library and turns the library's Result into an Outcome. Parameter lists that several
 * functions share are built by small helpers and concatenated with join, so the names a body asks
 * Args for are the names that were declared. Library errors become MemoryError when memory ran out
 * and ValueError otherwise. The table is built once, on the first call to functions().
 */
#include "functions.h"

#include <utility>

#include "component/component.h"
#include "lib/lib.h"
#include "mermaid/mermaid.h"
#include "palette/palette.h"
#include "parse/parse.h"

namespace kestro::py {
namespace {

// The message is the error's whole context chain, outermost first and joined by ": ", so the
// Python exception carries every level of context.
Outcome library(Result<std::string>&& result) {
    if (!result) {
        PyObject* type = result.error().is_out_of_memory() ? PyExc_MemoryError : PyExc_ValueError;
        return std::unexpected(Raise{type, result.error().to_string()});
    }
    return std::move(*result);
}

// The six class-diagram parameters as render options; a bad grouping is
// refused here, before any file is read.
std::expected<RenderOptions, Raise> render_options(Args& args) {
    // The grouping text is parsed before anything else, so a bad value fails as ValueError before
    // any file is read or parsed.
    Result<Grouping> grouping = mermaid::parse_grouping(args.text("grouping"));
    if (!grouping) return std::unexpected(Raise{PyExc_ValueError, grouping.error().to_string()});
    RenderOptions options;
    options.show_members = args.flag("show_members");
    options.show_modules = args.flag("show_modules");
    options.grouping = *grouping;
    options.include_externals = args.flag("include_externals");
    // The option texts are moved out of Args. This is fine only because each body reads each name
    // once; a second read would see a moved-from value.
    options.direction = std::move(args.optional_text("direction"));
    options.title = std::move(args.optional_text("title"));
    return options;
}

SelectOptions select_options(Args& args) {
    // Moves the three lists out of Args. A second call on the same Args would hand over moved-from
    // lists instead of the caller's values.
    return {std::move(args.texts("include")), std::move(args.texts("exclude")),
            std::move(args.texts("langs"))};
}

Outcome class_diagram_from_dir(Args& args) {
    std::expected<RenderOptions, Raise> options = render_options(args);
    if (!options) return std::unexpected(std::move(options.error()));
    return library(diagram_from_dir(args.text("root"), select_options(args), *options));
}

Outcome class_diagram_from_files(Args& args) {
    std::expected<RenderOptions, Raise> options = render_options(args);
    if (!options) return std::unexpected(std::move(options.error()));
    // A parse failure goes through library as well, so it maps onto the same MemoryError or
    // ValueError choice as a render failure.
    Result<CodeGraph> graph = parse::parse_files(args.files("files"));
    if (!graph) return library(std::unexpected(std::move(graph.error())));
    return library(mermaid::render(*graph, *options));
}

Outcome class_diagram_diff(Args& args) {
    std::expected<RenderOptions, Raise> options = render_options(args);
    if (!options) return std::unexpected(std::move(options.error()));
    return library(diff_diagram(args.files("base_files"), args.files("head_files"), *options));
}

component::ComponentRenderOptions component_options(Args& args) {
    component::ComponentRenderOptions options;
    options.group = args.flag("group");
    options.weights = args.flag("weights");
    options.include_externals = args.flag("include_externals");
    options.direction = std::move(args.optional_text("direction"));
    options.title = std::move(args.optional_text("title"));
    return options;
}

// The two revisions' component diff; an absent scope keeps the whole graph.
Result<component::ComponentGraph> diffed_components(Args& args) {
    // Binds a reference into Args, so the view built from it stays valid for the call below. A
    // None scope is passed on as an empty view.
    const std::optional<std::string>& scope = args.optional_text("scope");
    return component_diff_graph(args.files("base_files"), args.files("base_manifests"),
                                args.files("head_files"), args.files("head_manifests"),
                                scope ? std::string_view(*scope) : std::string_view());
}

Outcome component_diagram_from_dir(Args& args) {
    SelectOptions select = select_options(args);
    component::ComponentRenderOptions options = component_options(args);
    Result<component::ComponentGraph> graph = component_graph_from_dir(args.text("root"), select);
    if (!graph) return library(std::unexpected(std::move(graph.error())));
    return library(component::render_mermaid(*graph, options));
}

Outcome component_json_from_dir(Args& args) {
    Result<component::ComponentGraph> graph =
        component_graph_from_dir(args.text("root"), select_options(args));
    if (!graph) return library(std::unexpected(std::move(graph.error())));
    // With `classes` left out, its default is True.
    return library(component::to_json(*graph, args.flag("classes")));
}

Outcome component_diagram_diff(Args& args) {
    component::ComponentRenderOptions options = component_options(args);
    Result<component::ComponentGraph> graph = diffed_components(args);
    if (!graph) return library(std::unexpected(std::move(graph.error())));
    return library(component::render_mermaid(*graph, options));
}

Outcome component_json_diff(Args& args) {
    Result<component::ComponentGraph> graph = diffed_components(args);
    if (!graph) return library(std::unexpected(std::move(graph.error())));
    return library(component::to_json(*graph, args.flag("classes")));
}
Outcome curated_diagram_from_dir(Args& args) {
    return library(curated_from_dir(args.text("root"), select_options(args), args.text("manifest")));
}

// Needs no arguments and has no library error to map, so the palette text goes straight into the
// Outcome.
Outcome diff_palette_css(Args&) { return palette::css_variables(); }

Outcome graph_json_from_dir(Args& args) {
    return library(json_from_dir(args.text("root"), select_options(args)));
}

Outcome graph_json_diff(Args& args) {
    return library(json_diff(args.files("base_files"), args.files("head_files")));
}

// Parameter lists that several functions share.
std::vector<Param> selection() {
    // Each list defaults to empty when the caller leaves it out.
    return {empty_list("include"), empty_list("exclude"), empty_list("langs")};
}

std::vector<Param> class_diagram() {
    // The defaults the caller sees: show_members=True, grouping "none" (which render_options then
    // parses), and direction and title None.
    return {flag_default("show_members", true),    flag_default("show_modules", false),
            text_default("grouping", "none"),      flag_default("include_externals", false),
            none_default("direction"),             none_default("title")};
}

std::vector<Param> component_diagram() {
    return {flag_default("group", true), flag_default("weights", false),
            flag_default("include_externals", false), none_default("direction"),
            none_default("title")};
}

template <class... Lists>
std::vector<Param> join(Lists&&... lists) {
    std::vector<Param> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}

std::vector<Param> revisions() {
    // All four are required and positional, in the order base files, base manifests, head files,
    // head manifests.
    return {required("base_files", Kind::FileSet), required("base_manifests", Kind::FileSet),
            required("head_files", Kind::FileSet), required("head_manifests", Kind::FileSet)};
}

std::vector<Function> make_functions() {
    // These three parameters are shared by several entries below, so each of those entries spells
    // them the same way.
    const Param root = required("root", Kind::Text);
    const Param base_files = required("base_files", Kind::FileSet);
    const Param head_files = required("head_files", Kind::FileSet);
    std::vector<Function> out;
    // For example, this entry takes `root` positionally. Its keyword-only parameters are include,
    // exclude and langs, followed by the six class-diagram options.
    out.push_back({"class_diagram_from_dir", {root}, join(selection(), class_diagram()),
                   "Render a Mermaid class diagram for all supported sources under `root`.",
                   class_diagram_from_dir});
    out.push_back({"class_diagram_from_files", {required("files", Kind::FileSet)}, class_diagram(),
                   "Render a Mermaid class diagram from `(relative_path, contents)` pairs.",
                   class_diagram_from_files});
    // Unlike the component diffs, this entry takes only the two source file sets and no manifests.
    out.push_back({"class_diagram_diff", {base_files, head_files}, class_diagram(),
                   "Render a change-highlighted diagram from base/head revisions of a file set.",
                   class_diagram_diff});
    out.push_back({"component_diagram_from_dir", {root}, join(selection(), component_diagram()),
                   "Render a Mermaid component diagram (modules + dependency edges) for `root`.",
                   component_diagram_from_dir});
    out.push_back({"component_json_from_dir", {root},
                   join(selection(), std::vector<Param>{flag_default("classes", true)}),
                   "Export the component graph under `root` as JSON (for external renderers).",
                   component_json_from_dir});
    // The keyword-only parameters are the five component-diagram options, then `scope`.
    out.push_back({"component_diagram_diff", revisions(),
                   join(component_diagram(), std::vector<Param>{none_default("scope")}),
                   "Render a change-highlighted component diagram from two full revisions.\n"
                   "Both sides take the complete source file set plus the manifest files.",
                   component_diagram_diff});
    out.push_back({"component_json_diff", revisions(),
                   {flag_default("classes", true), none_default("scope")},
                   "Export a change-annotated component graph from two full revisions as JSON.",
                   component_json_diff});
    out.push_back({"curated_diagram_from_dir", {root, required("manifest", Kind::Text)},
                   selection(),
                   "Render a curated diagram from a `gen:c4-code` manifest and the sources "
                   "under `root`.",
                   curated_diagram_from_dir});
    // The trailing true sets no_args, so core.cpp registers this entry as METH_NOARGS and the
    // interpreter rejects any argument.
    out.push_back({"diff_palette_css", {}, {},
                   "The diff palette as CSS custom properties, for inlining into an HTML page.\n"
                   "Keeps the HTML views on the same colors as the Mermaid renderer.",
                   diff_palette_css, true});
    out.push_back({"graph_json_from_dir", {root}, selection(),
                   "Export the class graph under `root` as JSON (for external renderers).",
                   graph_json_from_dir});
    // Takes no keyword-only parameters, so its signature has no "*" part.
    out.push_back({"graph_json_diff", {base_files, head_files}, {},
                   "Export a change-annotated class graph from base/head revisions as JSON.",
                   graph_json_diff});
    return out;
}

}  // namespace

const std::vector<Function>& functions() {
    // core.cpp indexes this table by position. The order here is therefore the order in which
    // attributes are added to the module and to __all__.
    static const std::vector<Function> table = make_functions();
    return table;
}

}  // namespace kestro::py
