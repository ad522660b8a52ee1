#include "parse/python.h"

namespace kestro::parse::python {

void collect(TSNode, std::string_view, const std::string&, const std::optional<std::string>&,
             CodeGraph&, std::vector<Member>&) {}

}  // namespace kestro::parse::python
