// The diff of two code graphs: every class of both revisions with its
// change status and its members' statuses.
#pragma once

#include "model/model.h"

namespace kestro::diff {

CodeGraph diff_graphs(const CodeGraph& base, const CodeGraph& head);
// The same result, built by moving the classes out of both graphs instead of
// copying them; both are left empty.
CodeGraph diff_graphs(CodeGraph&& base, CodeGraph&& head);

}  // namespace kestro::diff
