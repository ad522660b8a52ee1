// The module's functions, in the order in which the module adds them.
#pragma once

#include <vector>

#include "binding.h"

namespace kestro::py {

const std::vector<Function>& functions();

}  // namespace kestro::py
