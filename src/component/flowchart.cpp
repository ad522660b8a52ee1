// The Mermaid flowchart of a component graph.
#include <algorithm>
#include <map>

#include "component/component.h"
#include "component/detect.h"
#include "mermaid/mermaid.h"
#include "palette/palette.h"

namespace kestro::component {

namespace {

std::string_view marker(Change change) {
    switch (change) {
    case Change::Added: return "✚";
    case Change::Removed: return "✖";
    case Change::Modified: return "✱";
    case Change::Unchanged: break;
    }
    // Unchanged components and edges get no marker.
    return {};
}

// Hands out node ids that stay distinct within one diagram. The first claim
// of a base gets the base itself, later ones base_1, base_2, ...; a
// candidate that some other base already produced is skipped, so two
// different things never share a node.
class Ids {
public:
    // `n` is the next suffix to try for `base`, and operator[] creates it at 0 on first sight.
    // Example: claim("a") gives "a", a second claim("a") gives "a_1", and claim("a_1") then gives
    // "a_1_1" because "a_1" is already taken.
    std::string claim(std::string base) {
        std::size_t& n = counter_[base];
        if (n == 0 && !taken_.contains(base)) {
            n = 1;
            taken_.insert(base);
            return base;
        }
        std::size_t k = std::max<std::size_t>(n, 1);
        std::string id;
        while (true) {
            id = base + "_" + std::to_string(k);
            if (!taken_.contains(id)) break;
            ++k;
        }
        n = k + 1;
        taken_.insert(id);
        return id;
    }

private:
    HashSet<std::string> taken_;
    StringMap<std::size_t> counter_;
};

}  // namespace

std::string node_id(std::string_view path) {
    // The root fallback has the empty path. Any other path that yields the same id gets a suffix
    // from Ids in render_mermaid.
    if (path.empty()) return "c_root";
    return "c_" + mermaid::sanitize_id(path);
}

Result<std::string> render_mermaid(const ComponentGraph& graph, const ComponentRenderOptions& options) {
    std::string out;
    if (options.title) mermaid::append_title(out, *options.title);
    out += "flowchart ";
    out += options.direction ? std::string_view(*options.direction) : std::string_view("LR");
    out += '\n';

    auto changed = [](Change c) { return c != Change::Unchanged; };
    // Markers, status classes and link styles appear only when some component or edge has changed.
    bool diff_mode = std::any_of(graph.components.begin(), graph.components.end(),
                                 [&](const Component& c) { return changed(c.change); }) ||
                     std::any_of(graph.edges.begin(), graph.edges.end(),
                                 [&](const ComponentEdge& e) { return changed(e.change); });

    // Component ids first, in graph order, so that the earlier path keeps the
    // plain id when two paths sanitise alike.
    Ids component_ids;
    StringMap<std::string> id_of;
    std::vector<const std::string*> ids;
    ids.reserve(graph.components.size());
    // Ids are memoized per path, so edges reuse them. An edge end that is no component's path
    // still gets an id, claimed after all component ids.
    auto component_id = [&](const std::string& path) -> const std::string& {
        auto it = id_of.find(path);
        if (it == id_of.end()) it = id_of.emplace(path, component_ids.claim(node_id(path))).first;
        return it->second;
    };
    for (const Component& c : graph.components) ids.push_back(&component_id(c.path));

    std::map<std::string_view, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < graph.components.size(); ++i) {
        // An ordered map: the empty key, used by ungrouped components or when grouping is off,
        // comes first and is written without a subgraph.
        groups[options.group ? std::string_view(graph.components[i].group) : std::string_view()].push_back(i);
    }
    // Separate Ids, so two groups whose names sanitise alike still get distinct subgraph ids.
    Ids group_ids;
    for (const auto& [key, members] : groups) {
        std::string_view indent = "    ";
        if (!key.empty()) {
            out += "    subgraph ";
            out += group_ids.claim("sg_" + mermaid::sanitize_id(key));
            out += "[\"";
            mermaid::append_text(out, key, mermaid::Place::FlowLabel);
            out += "\"]\n";
            indent = "        ";
        }
        for (std::size_t i : members) {
            const Component& c = graph.components[i];
            out += indent;
            out += *ids[i];
            out += c.boundary ? "[\"«boundary»<br/><b>" : "[\"«component»<br/><b>";
            mermaid::append_text(out, c.name, mermaid::Place::HtmlLabel);
            // Boundary components never carry a change marker.
            if (diff_mode && !c.boundary && changed(c.change)) {
                out += ' ';
                out += marker(c.change);
            }
            out += "</b>\"]\n";
        }
        if (!key.empty()) out += "    end\n";
    }

    Ids external_ids;
    StringMap<std::string> external_id_of;
    std::map<std::string, std::string> external_nodes;
    std::size_t drawn = 0;
    std::vector<std::size_t> added_links, removed_links;
    for (const ComponentEdge& e : graph.edges) {
        if (e.to.is_external() && !options.include_externals) continue;
        std::string target;
        if (e.to.is_external()) {
            auto it = external_id_of.find(e.to.name);
            if (it == external_id_of.end()) {
                // External targets are memoized per name under their own Ids with an "ext_"
                // prefix, apart from component ids.
                it = external_id_of.emplace(e.to.name, external_ids.claim("ext_" + mermaid::sanitize_id(e.to.name)))
                         .first;
            }
            target = it->second;
            // Keyed by id, so external node declarations are written after the edges and sorted by
            // id.
            external_nodes[target] = e.to.name;
        } else {
            target = component_id(e.to.name);
        }
        std::string label;
        // The weight is shown only for 2 or more.
        if (options.weights && e.weight >= 2) label = std::to_string(e.weight);
        if (diff_mode && changed(e.change)) {
            if (!label.empty()) label += ' ';
            label += marker(e.change);
        }
        out += "    ";
        out += component_id(e.from);
        if (label.empty()) {
            out += " -.-> ";
        } else {
            out += " -. \"";
            out += label;
            out += "\" .-> ";
        }
        out += target;
        out += '\n';
        // `drawn` counts only the edges actually written. Mermaid's linkStyle numbers links in
        // output order from 0, so skipped external edges must not advance it.
        if (e.change == Change::Added) added_links.push_back(drawn);
        if (e.change == Change::Removed) removed_links.push_back(drawn);
        ++drawn;
    }

    for (const auto& [id, name] : external_nodes) {
        out += "    ";
        out += id;
        out += "([\"";
        mermaid::append_text(out, name, mermaid::Place::FlowLabel);
        out += "\"]):::kestroExternal\n";
    }
    if (!external_nodes.empty()) {
        out += "    classDef kestroExternal fill:#ffffff,stroke:#656d76,stroke-dasharray:4 3,color:#656d76\n";
    }

    // Builds a comma-separated list of the ids of matching components, in graph order.
    auto joined = [&](auto&& keep) {
        std::string list;
        for (std::size_t i = 0; i < graph.components.size(); ++i) {
            if (!keep(graph.components[i])) continue;
            if (!list.empty()) list += ',';
            list += *ids[i];
        }
        return list;
    };
    std::string boundary = joined([](const Component& c) { return c.boundary; });
    if (!boundary.empty()) {
        out += "    classDef kestroBoundary fill:";
        out += palette::boundary_fill;
        out += ",stroke:";
        out += palette::boundary_stroke;
        out += ",stroke-dasharray:4 3,color:";
        out += palette::boundary_color;
        out += "\n    class ";
        out += boundary;
        out += " kestroBoundary\n";
    }

    if (diff_mode) {
        for (Change status : {Change::Added, Change::Removed, Change::Modified}) {
            std::string list = joined([&](const Component& c) { return !c.boundary && c.change == status; });
            if (list.empty()) continue;
            out += "    class ";
            out += list;
            out += ' ';
            // A status with no mermaid class gives "" in place of a class name.
            out += palette::mermaid_class(status).value_or("");
            out += '\n';
        }
        out += palette::mermaid_classdefs();
        auto link_style = [&](const std::vector<std::size_t>& links, std::string_view stroke) {
            if (links.empty()) return;
            out += "    linkStyle ";
            for (std::size_t i = 0; i < links.size(); ++i) {
                if (i) out += ',';
                out += std::to_string(links[i]);
            }
            out += " stroke:";
            out += stroke;
            out += ",stroke-width:2.5px\n";
        };
        link_style(added_links, "#1a7f37");
        link_style(removed_links, "#cf222e");
    }

    // The trailer counts every component and only the drawn dependencies.
    out += "%% kestro: ";
    out += std::to_string(graph.components.size());
    out += " components, ";
    out += std::to_string(drawn);
    out += " dependencies\n";
    return out;
}

}  // namespace kestro::component
