// Placeholder until file selection lands.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace kestro::walk {

Result<FileSet> collect_files(const std::string& root, const std::vector<std::string>& include,
                              const std::vector<std::string>& exclude,
                              const std::vector<Language>& languages);
Result<FileSet> collect_manifests(const std::string& root);

}  // namespace kestro::walk
