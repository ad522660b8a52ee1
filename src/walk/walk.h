// File selection under a root: an ignore-aware walk (hidden entries,
// ".ignore", ".gitignore", the repository's info/exclude, the user's global
// excludes file and the ignore files above the root; symbolic links are
// neither followed nor listed as files), filtered by language and by
// include/exclude globs matched against the root-relative '/' path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace kestro::walk {

// A file chosen by the walk, before it is read.
struct SelectedFile {
    std::string path;           // as walked: the root joined with the names below it
    std::string relative_path;  // '/'-separated text, U+FFFD for undecodable bytes
};

// Every regular file under `root` that passes the ignore rules, has a
// language (in `languages`, unless empty) and passes the globs, in walk
// order. Fails on a bad glob or on an error of the walk itself (a root
// that cannot be read, a directory that cannot be listed, a bad ignore
// file above the root).
Result<std::vector<SelectedFile>> select_files(std::string_view root,
                                               const std::vector<std::string>& include,
                                               const std::vector<std::string>& exclude,
                                               const std::vector<Language>& languages);

// The selected files read as UTF-8 (unreadable or undecodable files are
// left out), sorted by relative path, then contents.
Result<FileSet> collect_files(std::string_view root, const std::vector<std::string>& include,
                              const std::vector<std::string>& exclude,
                              const std::vector<Language>& languages);

// The package manifests under `root` ("package.json", "pyproject.toml",
// "Cargo.toml", "go.mod"), by the same walk, without globs or languages.
Result<FileSet> collect_manifests(std::string_view root);

}  // namespace kestro::walk
