// The Mermaid class diagram of a code graph.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hash.h"
#include "model/model.h"

namespace kestro::mermaid {

enum class Grouping : std::uint8_t { None = 0, Module = 1, Component = 2 };

// Exactly "none", "module" or "component"; anything else is the error
// "unknown grouping `{}`; expected none, module or component".
Result<Grouping> parse_grouping(std::string_view text);

struct RenderOptions {
    bool show_members = true;
    bool show_modules = false;
    Grouping grouping = Grouping::None;
    // Qualified class name to component label.
    HashMap<std::string, std::string> component_of;
    bool include_externals = false;
    std::optional<std::string> direction;
    std::optional<std::string> title;
};

// ASCII letters and digits kept, everything else '_', '_' before a leading digit.
std::string sanitize_id(std::string_view text);

// One member row without indentation.
std::string member_row(const Member& member, bool show_change, bool compact);

// The whole diagram. Never fails in practice.
Result<std::string> render(const CodeGraph& graph, const RenderOptions& options);

}  // namespace kestro::mermaid

namespace kestro {
using mermaid::Grouping;
using mermaid::RenderOptions;
}  // namespace kestro
