#include "mermaid/mermaid.h"

namespace kestro::mermaid {

Result<Grouping> parse_grouping(std::string_view text) {
    if (text == "none") return Grouping::None;
    if (text == "module") return Grouping::Module;
    if (text == "component") return Grouping::Component;
    return fail("unknown grouping `" + std::string(text) + "`; expected none, module or component");
}

std::string sanitize_id(std::string_view) { return {}; }
std::string member_row(const Member&, bool, bool) { return {}; }
Result<std::string> render(const CodeGraph&, const RenderOptions&) { return std::string(); }

}  // namespace kestro::mermaid
