// The diff palette: one table of colours for added, removed and modified
// items, as Mermaid style classes and as CSS custom properties.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/model.h"

namespace kestro::palette {

// "kestroAdded", "kestroRemoved", "kestroModified"; none for Unchanged.
std::optional<std::string_view> mermaid_class(Change change);
// The three "classDef" lines, in table order.
std::string mermaid_classdefs();
// The palette as CSS custom property declarations.
std::string css_variables();

inline constexpr std::string_view boundary_fill = "#f6f8fa";
inline constexpr std::string_view boundary_stroke = "#57606a";
inline constexpr std::string_view boundary_color = "#57606a";

}  // namespace kestro::palette
