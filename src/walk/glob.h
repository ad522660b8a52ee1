// Glob patterns compiled into one set of regular expressions and matched in
// linear time. Patterns follow the usual shell-glob dialect: '*' and '?'
// (which cross '/' unless literal separators are asked for), '**' path
// segments, {a,b} alternatives (nestable), [...] / [!...] classes and
// backslash escapes. Matching works on the path's bytes.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestro::walk {

struct GlobOptions {
    // '*' and '?' stop at '/' (ignore files); include/exclude globs cross it.
    bool literal_separator = false;
};

// One pattern translated to RE2 syntax (to be compiled in Latin-1 mode).
// The error is the reason alone, e.g. "unclosed character class; missing ']'".
std::expected<std::string, std::string> glob_to_regex(std::string_view glob,
                                                      GlobOptions options = {});

// "error parsing glob '{glob}': {reason}".
std::string glob_error(std::string_view glob, std::string_view reason);

class GlobSet {
public:
    // Compiles translated patterns; fails only when the set is too large.
    static Result<GlobSet> compile(const std::vector<std::string>& regexes);

    GlobSet(GlobSet&&) noexcept;
    GlobSet& operator=(GlobSet&&) noexcept;
    ~GlobSet();

    bool is_match(std::string_view path) const;
    // Indices of every matching pattern, ascending.
    void matches(std::string_view path, std::vector<int>& out) const;
    std::size_t size() const;

private:
    struct Impl;
    explicit GlobSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The include/exclude filter of a walk: absent for an empty list. A bad
// pattern fails with "invalid glob `{}`" over the parse error.
Result<std::optional<GlobSet>> build_globset(const std::vector<std::string>& patterns);

}  // namespace kestro::walk
