// The caller's file selection: include and exclude globs and language names.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace kestro {

struct SelectOptions {
    std::vector<std::string> include;  // empty: no include filter
    std::vector<std::string> exclude;  // empty: no exclude filter
    std::vector<std::string> langs;    // empty: every language

    // The languages named by `langs` (any ASCII letter case), in order,
    // duplicates kept; fails with "unsupported language: {}" at the first
    // unknown name, given lower-cased.
    Result<std::vector<Language>> languages() const;
};

}  // namespace kestro
