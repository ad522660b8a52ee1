// The declared name of a package.json.
#include "component/component.h"

namespace kestro::component {

std::optional<std::string> package_json_name(std::string_view contents) {
    (void)contents;
    return std::nullopt;
}

}  // namespace kestro::component
