// Ignore rules: one ignore file (gitignore syntax) compiled into a matcher,
// and the stack of matchers a walk consults for each entry, from the
// directory of the entry up through the parents of the walk's root.
//
// Precedence, first decisive answer wins: ".ignore" files, then
// ".gitignore" files, then the repository's info/exclude, then the user's
// global excludes file; within each kind the innermost directory with a
// matching rule decides, and within one file the last matching rule. Git
// rules count only inside a git repository, and stop at the repository's
// own top directory (a nested repository does not inherit the rules of the
// one around it). Hidden names are ignored unless a rule whitelists them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestro::walk {

enum class Match : std::uint8_t { None, Ignore, Whitelist };

class IgnoreFile {
public:
    IgnoreFile();
    IgnoreFile(IgnoreFile&&) noexcept;
    IgnoreFile& operator=(IgnoreFile&&) noexcept;
    ~IgnoreFile();

    // Compiles the lines of one file; a UTF-8 byte-order mark at its very
    // start is skipped. A line that is not a valid glob is left out and
    // described in `errors` as "line {n}: error parsing glob '{line}':
    // {reason}"; the other lines still apply.
    static IgnoreFile parse(std::string_view text, std::vector<std::string>& errors);

    // Reads and compiles the file at `path`. A missing file gives no rules
    // and no error; every other problem is described in `errors`, prefixed
    // by "{path}: ".
    static IgnoreFile read(const std::string& path, std::vector<std::string>& errors);

    bool empty() const;

    // `path` is relative to the directory holding the file.
    Match matched(std::string_view path, bool is_dir) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a directory listing shows about a directory's ignore files.
struct DirMarkers {
    bool has_ignore = false;      // ".ignore"
    bool has_gitignore = false;   // ".gitignore"
    bool has_git = false;         // ".git", any kind of entry
    bool git_is_file = false;     // ".git" is a file (worktree or submodule)
};

class IgnoreStack {
public:
    IgnoreStack();
    IgnoreStack(IgnoreStack&&) noexcept;
    IgnoreStack& operator=(IgnoreStack&&) noexcept;
    ~IgnoreStack();

    // Loads the rules of the parent directories of `root` (a directory) and
    // the user's global excludes file. Fails when an ignore file above the
    // root cannot be read or holds an invalid line (several problems are
    // joined by "\n"); the global file's problems are dropped.
    static Result<IgnoreStack> for_root(const std::string& root);

    // Enters a directory: `path` as walked, `relative` to the root ("" for
    // the root itself). Problems with its ignore files are dropped.
    void push(const std::string& path, std::string_view relative, const DirMarkers& markers);
    void pop();

    // Whether an entry of the innermost directory is left out, by the rules
    // or for being hidden. `relative` is the raw path from the root.
    bool is_ignored(std::string_view relative, std::string_view name, bool is_dir) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::walk
