#include "palette/palette.h"

namespace kestro::palette {

std::optional<std::string_view> mermaid_class(Change) { return std::nullopt; }
std::string mermaid_classdefs() { return {}; }
std::string css_variables() { return {}; }

}  // namespace kestro::palette
