#include "diff/diff.h"

namespace kestro::diff {

CodeGraph diff_graphs(const CodeGraph&, const CodeGraph& head) { return head.without_module_boxes(); }

}  // namespace kestro::diff
