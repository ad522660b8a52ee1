// Placeholder until file selection lands.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace kestro {

struct SelectOptions {
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::vector<std::string> langs;

    Result<std::vector<Language>> languages() const;
};

}  // namespace kestro
