#include "parse/typescript.h"

namespace kestro::parse::typescript {

void collect(TSNode, std::string_view, const std::string&, CodeGraph&, bool, bool,
             std::vector<Member>&) {}

}  // namespace kestro::parse::typescript
