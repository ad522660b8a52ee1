// Glob patterns compiled into a set and matched in linear time. Patterns
// follow the usual shell-glob dialect: '*' and '?' (which cross '/' unless
// literal separators are asked for), '**' path segments, {a,b} alternatives
// (nestable), [...] / [!...] classes and backslash escapes. Matching works
// on the path's bytes.
#pragma once

#include <cstdint>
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

// One pattern translated: its regex in RE2 syntax (to be compiled in
// Latin-1 mode) and, when the pattern is one of the plain shapes below, the
// literal bytes that answer it without a regex. Both say the same thing.
struct Glob {
    enum class Kind : std::uint8_t {
        Regex,
        Literal,    // the path is `literal`
        Prefix,     // the path starts with `literal`
        Suffix,     // the path ends with `literal`
        Component,  // the path is `literal` or ends with '/' + `literal`
    };
    std::string regex;
    Kind kind = Kind::Regex;
    std::string literal;
};

// The error is the reason alone, e.g. "unclosed character class; missing ']'".
std::expected<Glob, std::string> parse_glob(std::string_view glob, GlobOptions options = {});

// parse_glob's regex alone.
std::expected<std::string, std::string> glob_to_regex(std::string_view glob,
                                                      GlobOptions options = {});

// "error parsing glob '{glob}': {reason}".
std::string glob_error(std::string_view glob, std::string_view reason);

class GlobSet {
public:
    // Compiles translated patterns. Any number of them fits; only a single
    // pattern whose regex alone exceeds the memory limit fails.
    static Result<GlobSet> compile(const std::vector<Glob>& globs);
    // The same for bare regexes, each answered by its regex.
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
