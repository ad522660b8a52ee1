// Placeholder until file selection lands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace kestro::walk {

Result<FileSet> collect_files(std::string_view root, const std::vector<std::string>& include,
                              const std::vector<std::string>& exclude,
                              const std::vector<Language>& languages);
Result<FileSet> collect_manifests(std::string_view root);

}  // namespace kestro::walk
