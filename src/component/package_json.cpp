// The declared name of a package.json.
#include "base/json_reader.h"
#include "component/component.h"

namespace kestro::component {

std::optional<std::string> package_json_name(std::string_view contents) { return json::package_name(contents); }

}  // namespace kestro::component
