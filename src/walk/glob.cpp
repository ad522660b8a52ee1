#include "walk/glob.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/hash.h"

namespace kestro::walk {

namespace {

// Bytes that are not part of valid UTF-8 stay single units, kept apart from
// every scalar value so that they translate back to themselves.
constexpr char32_t kRawByte = 0x110000;

// Decodes one scalar value (strictly) or one raw byte at `pos`.
char32_t decode(std::string_view s, std::size_t& pos) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = at(pos);
    if (c < 0x80) { ++pos; return c; }
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    if (len == 0 || pos + len > s.size()) { ++pos; return kRawByte + c; }
    for (std::size_t i = 1; i < len; ++i) {
        if ((at(pos + i) & 0xC0) != 0x80) { ++pos; return kRawByte + c; }
        cp = (cp << 6) | (at(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return kRawByte + c; }
    pos += len;
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    if (c >= kRawByte) { out += static_cast<char>(c - kRawByte); return; }
    if (c < 0x80) { out += static_cast<char>(c); return; }
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// Every byte but letters and digits is written as \xNN, which RE2 reads as
// that very byte in Latin-1 mode, inside classes as well as outside.
void escape_byte(std::string& re, unsigned char b) {
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
        re += static_cast<char>(b);
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    re += "\\x";
    re += hex[b >> 4];
    re += hex[b & 15];
}

void escape_char(std::string& re, char32_t c) {
    if (c < 0x80) {
        escape_byte(re, static_cast<unsigned char>(c));
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) escape_byte(re, b);
}

enum class Tok : std::uint8_t { Literal, Any, Star, RecursivePrefix, RecursiveSuffix, RecursiveZeroOrMore, Regex };

struct Token {
    Tok kind;
    char32_t ch = 0;   // Literal
    std::string re;    // Regex: a finished class or alternation
};

using Tokens = std::vector<Token>;

void tokens_to_regex(const Tokens& tokens, bool literal_separator, std::string& re) {
    for (const Token& t : tokens) {
        switch (t.kind) {
        case Tok::Literal: escape_char(re, t.ch); break;
        case Tok::Any: re += literal_separator ? "[^/]" : "."; break;
        case Tok::Star: re += literal_separator ? "[^/]*" : ".*"; break;
        case Tok::RecursivePrefix: re += "(?:/?|.*/)"; break;
        case Tok::RecursiveSuffix: re += "/.*"; break;
        case Tok::RecursiveZeroOrMore: re += "(?:/|/.*/)"; break;
        case Tok::Regex: re += t.re; break;
        }
    }
}

// Alternations nested deeper than this are refused rather than translated:
// regex engines bound their nesting too, and the translation copies each
// level once more.
constexpr std::size_t kMaxNesting = 200;

class Parser {
public:
    Parser(std::string_view glob, GlobOptions options) : glob_(glob), options_(options) {
        branches_.emplace_back();
    }

    std::expected<Tokens, std::string> run() {
        while (auto c = bump()) {
            std::optional<std::string> err;
            switch (*c) {
            case '?': err = push({Tok::Any}); break;
            case '*': err = parse_star(); break;
            case '[': err = parse_class(); break;
            case '{': err = push_alternate(); break;
            case '}': err = pop_alternate(); break;
            case ',': err = parse_comma(); break;
            case '\\': err = parse_backslash(); break;
            default: err = push({Tok::Literal, *c}); break;
            }
            if (err) return std::unexpected(std::move(*err));
        }
        if (branches_.size() > 1 || !alternates_.empty())
            return std::unexpected(std::string(
                "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"));
        return std::move(branches_.front());
    }

private:
    using Err = std::optional<std::string>;

    std::optional<char32_t> bump() {
        prev_ = cur_;
        if (pos_ >= glob_.size()) cur_.reset();
        else cur_ = decode(glob_, pos_);
        return cur_;
    }

    std::optional<char32_t> peek() const {
        if (pos_ >= glob_.size()) return std::nullopt;
        std::size_t p = pos_;
        return decode(glob_, p);
    }

    static bool is_separator(char32_t c) { return c == '/'; }

    Err push(Token t) {
        branches_.back().push_back(std::move(t));
        return std::nullopt;
    }

    Err push_alternate() {
        alternates_.push_back(branches_.size());
        branches_.emplace_back();
        if (alternates_.size() > kMaxNesting) return "alternate groups nested too deeply";
        return std::nullopt;
    }

    Err pop_alternate() {
        if (alternates_.empty())
            return "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
        std::size_t start = alternates_.back();
        alternates_.pop_back();
        std::string re;
        bool any = false;
        for (std::size_t i = start; i < branches_.size(); ++i) {
            std::string part;
            tokens_to_regex(branches_[i], options_.literal_separator, part);
            // Empty branches drop out: {a,}x matches "ax" only.
            if (part.empty()) continue;
            re += any ? "|" : "(?:";
            re += part;
            any = true;
        }
        if (any) re += ')';
        branches_.resize(start);
        // The group stays a token even when it translates to nothing: it
        // still counts as something before a following "**".
        return push({Tok::Regex, 0, std::move(re)});
    }

    Err parse_comma() {
        if (alternates_.empty()) return push({Tok::Literal, ','});
        branches_.emplace_back();
        return std::nullopt;
    }

    Err parse_backslash() {
        auto c = bump();
        if (!c) return "dangling '\\'";
        return push({Tok::Literal, *c});
    }

    Err parse_star() {
        std::optional<char32_t> prev = prev_;
        if (peek() != std::optional<char32_t>('*')) return push({Tok::Star});
        bump();
        Tokens& branch = branches_.back();
        if (branch.empty()) {
            auto next = peek();
            if (next && !is_separator(*next)) {
                push({Tok::Star});
                return push({Tok::Star});
            }
            push({Tok::RecursivePrefix});
            bump();
            return std::nullopt;
        }
        if (!(prev && is_separator(*prev))) {
            if (alternates_.empty() || (prev != std::optional<char32_t>(',') &&
                                        prev != std::optional<char32_t>('{'))) {
                push({Tok::Star});
                return push({Tok::Star});
            }
        }
        bool is_suffix = false;
        auto next = peek();
        if (!next) {
            bump();
            is_suffix = true;
        } else if ((*next == ',' || *next == '}') && !alternates_.empty()) {
            is_suffix = true;
        } else if (is_separator(*next)) {
            bump();
            is_suffix = false;
        } else {
            push({Tok::Star});
            return push({Tok::Star});
        }
        // The token before is the separator just read (or a recursive token
        // that swallowed it); it is replaced.
        Token last = std::move(branch.back());
        branch.pop_back();
        if (last.kind == Tok::RecursivePrefix || last.kind == Tok::RecursiveSuffix)
            return push(std::move(last));
        return push({is_suffix ? Tok::RecursiveSuffix : Tok::RecursiveZeroOrMore});
    }

    Err parse_class() {
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool negated = false;
        if (auto c = peek(); c && (*c == '!' || *c == '^')) {
            bump();
            negated = true;
        }
        bool first = true, in_range = false;
        for (;;) {
            auto c = bump();
            if (!c) return "unclosed character class; missing ']'";
            if (*c == ']') {
                if (!first) break;
                ranges.emplace_back(']', ']');
            } else if (*c == '-') {
                if (first) {
                    ranges.emplace_back('-', '-');
                } else if (in_range) {
                    if (auto e = extend_range(ranges.back(), '-')) return e;
                    in_range = false;
                } else {
                    in_range = true;
                }
            } else {
                if (in_range) {
                    if (auto e = extend_range(ranges.back(), *c)) return e;
                } else {
                    ranges.emplace_back(*c, *c);
                }
                in_range = false;
            }
            first = false;
        }
        if (in_range) ranges.emplace_back('-', '-');
        // Each end is written as its UTF-8 bytes, so a class matches single
        // bytes: "[é]" matches neither "é" nor "e".
        std::string re = negated ? "[^" : "[";
        for (auto [lo, hi] : ranges) {
            escape_char(re, lo);
            if (lo != hi) {
                re += '-';
                escape_char(re, hi);
            }
        }
        re += ']';
        return push({Tok::Regex, 0, std::move(re)});
    }

    static Err extend_range(std::pair<char32_t, char32_t>& r, char32_t hi) {
        r.second = hi;
        if (r.second >= r.first) return std::nullopt;
        std::string msg = "invalid range; '";
        append_utf8(msg, r.first);
        msg += "' > '";
        append_utf8(msg, r.second);
        msg += "'";
        return msg;
    }

    std::string_view glob_;
    GlobOptions options_;
    std::size_t pos_ = 0;
    std::optional<char32_t> prev_, cur_;
    std::vector<std::size_t> alternates_;
    std::vector<Tokens> branches_;
};

// The bytes of tokens [from, to) when every one of them is a literal.
std::optional<std::string> literal_of(const Tokens& tokens, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (tokens[i].kind != Tok::Literal) return std::nullopt;
        append_utf8(out, tokens[i].ch);
    }
    return out;
}

// Recognizes the shapes whose regex is equivalent to a plain comparison of
// bytes; everything else stays a regex.
void classify(const Tokens& tokens, bool literal_separator, Glob& glob) {
    const std::size_t n = tokens.size();
    auto is = [&](std::size_t i, Tok kind) { return i < n && tokens[i].kind == kind; };
    auto take = [&](Glob::Kind kind, std::size_t from, std::size_t to) {
        auto lit = literal_of(tokens, from, to);
        if (!lit) return false;
        glob.kind = kind;
        glob.literal = std::move(*lit);
        return true;
    };
    if (take(Glob::Kind::Literal, 0, n)) return;
    if (is(0, Tok::RecursivePrefix)) {
        // "(?:/?|.*/)L": L itself, or L right after some '/'.
        if (take(Glob::Kind::Component, 1, n)) return;
        // "(?:/?|.*/)[^/]*L": whatever precedes L splits into the part up
        // to its last '/' and a last segment, so only the end counts.
        if (is(1, Tok::Star)) take(Glob::Kind::Suffix, 2, n);
        return;
    }
    if (!literal_separator) {
        if (is(0, Tok::Star) && take(Glob::Kind::Suffix, 1, n)) return;
        if (n > 0 && is(n - 1, Tok::Star) && take(Glob::Kind::Prefix, 0, n - 1)) return;
    }
    if (n > 0 && is(n - 1, Tok::RecursiveSuffix) && take(Glob::Kind::Prefix, 0, n - 1)) glob.literal += '/';
}

RE2::Options re2_options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    o.set_never_capture(true);
    o.set_log_errors(false);
    o.set_max_mem(int64_t{256} << 20);
    return o;
}

}  // namespace

std::expected<Glob, std::string> parse_glob(std::string_view glob, GlobOptions options) {
    auto tokens = Parser(glob, options).run();
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    Glob out;
    if (tokens->size() == 1 && tokens->front().kind == Tok::RecursivePrefix) {
        out.regex = ".*";
        return out;
    }
    tokens_to_regex(*tokens, options.literal_separator, out.regex);
    classify(*tokens, options.literal_separator, out);
    return out;
}

std::expected<std::string, std::string> glob_to_regex(std::string_view glob, GlobOptions options) {
    auto parsed = parse_glob(glob, options);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(parsed->regex);
}

std::string glob_error(std::string_view glob, std::string_view reason) {
    std::string out = "error parsing glob '";
    out += glob;
    out += "': ";
    out += reason;
    return out;
}

namespace {

// Pattern indices by the literal that answers them. The literals come from
// ignore files and callers, so the hash is the seeded one.
using Table = HashMap<std::string, std::vector<int>>;

// Literals compared with one end of the path: one look-up per distinct
// literal length, so the cost follows the path, not the number of patterns.
struct Affixes {
    Table table;
    std::vector<std::size_t> lengths;  // distinct, ascending

    void add(std::string literal, int index) {
        lengths.push_back(literal.size());
        table[std::move(literal)].push_back(index);
    }
    void finish() {
        std::sort(lengths.begin(), lengths.end());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    }
};

// The regexes are split into sets of at most this much text. RE2 walks a
// set's regexes as one tree and gives up (writing to stderr) past a million
// nodes; a byte of our regexes never makes more than two.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// One RE2 set over part of the regexes.
struct Chunk {
    std::unique_ptr<RE2::Set> set;
    std::vector<int> ids;  // position in the set -> pattern index
    std::vector<std::string> regexes;
    // Used only if the set's automaton runs out of memory on some input.
    mutable std::once_flag singles_once;
    mutable std::vector<std::unique_ptr<RE2>> singles;

    // Adds the matching pattern indices to `out` (or stops at the first
    // when there is none); whether any matched.
    bool match(std::string_view path, std::vector<int>* out) const {
        const re2::StringPiece text(path.data(), path.size());
        RE2::Set::ErrorInfo info{RE2::Set::kNoError};
        std::vector<int> hits;
        bool any = set->Match(text, out ? &hits : nullptr, &info);
        if (!any && info.kind == RE2::Set::kOutOfMemory) {
            std::call_once(singles_once, [&] {
                for (const std::string& r : regexes) singles.push_back(std::make_unique<RE2>(r, re2_options()));
            });
            for (std::size_t i = 0; i < singles.size(); ++i) {
                if (!RE2::FullMatch(text, *singles[i])) continue;
                any = true;
                if (!out) return true;
                hits.push_back(static_cast<int>(i));
            }
        }
        if (out)
            for (int h : hits) out->push_back(ids[static_cast<std::size_t>(h)]);
        return any;
    }
};

// The last segment of a path (all of it without a '/').
std::string_view basename_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A literal that is '.' and then neither '.' nor '/': a path ends with it
// exactly when its last segment's extension is that literal.
bool is_extension(std::string_view literal) {
    return literal.starts_with('.') && literal.find_first_of("./", 1) == std::string_view::npos;
}

std::string_view extension_of(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
    return path.substr(dot);
}

}  // namespace

struct GlobSet::Impl {
    std::size_t count = 0;
    Table literals;    // the whole path
    Table basenames;   // the last segment
    Table extensions;  // the last segment's extension
    Affixes prefixes, suffixes;
    std::vector<std::unique_ptr<Chunk>> chunks;

    // Compiles regexes [from, to) of `pending` into one set, or, when that
    // set would exceed the memory limit, into two halves.
    Result<void> add_chunk(std::vector<std::pair<int, std::string>>& pending, std::size_t from, std::size_t to) {
        auto chunk = std::make_unique<Chunk>();
        chunk->set = std::make_unique<RE2::Set>(re2_options(), RE2::ANCHOR_BOTH);
        for (std::size_t i = from; i < to; ++i) {
            std::string error;
            if (chunk->set->Add(pending[i].second, &error) < 0) return fail("regex parse error: " + error);
        }
        if (!chunk->set->Compile()) {
            if (to - from == 1) return fail("compiled glob set exceeds the size limit");
            std::size_t mid = from + (to - from) / 2;
            if (auto r = add_chunk(pending, from, mid); !r) return r;
            return add_chunk(pending, mid, to);
        }
        for (std::size_t i = from; i < to; ++i) {
            chunk->ids.push_back(pending[i].first);
            chunk->regexes.push_back(std::move(pending[i].second));
        }
        chunks.push_back(std::move(chunk));
        return {};
    }

    bool match(std::string_view path, std::vector<int>* out) const {
        bool any = false;
        auto found = [&](const Table& table, std::string_view key) {
            auto it = table.find(key);
            if (it == table.end()) return false;
            any = true;
            if (!out) return true;
            out->insert(out->end(), it->second.begin(), it->second.end());
            return false;
        };
        if (!literals.empty() && found(literals, path)) return true;
        if (!basenames.empty() && found(basenames, basename_of(path))) return true;
        if (!extensions.empty()) {
            std::string_view ext = extension_of(path);
            if (!ext.empty() && found(extensions, ext)) return true;
        }
        for (std::size_t len : prefixes.lengths) {
            if (len > path.size()) break;
            if (found(prefixes.table, path.substr(0, len))) return true;
        }
        for (std::size_t len : suffixes.lengths) {
            if (len > path.size()) break;
            if (found(suffixes.table, path.substr(path.size() - len))) return true;
        }
        for (const auto& chunk : chunks) {
            if (!chunk->match(path, out)) continue;
            any = true;
            if (!out) return true;
        }
        return any;
    }
};

GlobSet::GlobSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;
GlobSet::~GlobSet() = default;

Result<GlobSet> GlobSet::compile(const std::vector<Glob>& globs) {
    auto impl = std::make_unique<Impl>();
    impl->count = globs.size();
    std::vector<std::pair<int, std::string>> pending;
    for (std::size_t i = 0; i < globs.size(); ++i) {
        const Glob& g = globs[i];
        const int index = static_cast<int>(i);
        switch (g.kind) {
        case Glob::Kind::Literal: impl->literals[g.literal].push_back(index); break;
        case Glob::Kind::Prefix: impl->prefixes.add(g.literal, index); break;
        case Glob::Kind::Suffix:
            if (is_extension(g.literal)) impl->extensions[g.literal].push_back(index);
            else impl->suffixes.add(g.literal, index);
            break;
        case Glob::Kind::Component:
            if (g.literal.find('/') == std::string::npos) {
                impl->basenames[g.literal].push_back(index);
            } else {
                impl->literals[g.literal].push_back(index);
                impl->suffixes.add("/" + g.literal, index);
            }
            break;
        case Glob::Kind::Regex: pending.emplace_back(index, g.regex); break;
        }
    }
    impl->prefixes.finish();
    impl->suffixes.finish();
    for (std::size_t from = 0; from < pending.size();) {
        std::size_t to = from, bytes = 0;
        while (to < pending.size() && (to == from || bytes + pending[to].second.size() <= kChunkBytes))
            bytes += pending[to++].second.size();
        if (auto r = impl->add_chunk(pending, from, to); !r) return fail(std::move(r.error()));
        from = to;
    }
    return GlobSet(std::move(impl));
}

Result<GlobSet> GlobSet::compile(const std::vector<std::string>& regexes) {
    std::vector<Glob> globs;
    globs.reserve(regexes.size());
    for (const std::string& r : regexes) globs.push_back(Glob{r, Glob::Kind::Regex, {}});
    return compile(globs);
}

bool GlobSet::is_match(std::string_view path) const { return impl_->match(path, nullptr); }

void GlobSet::matches(std::string_view path, std::vector<int>& out) const {
    out.clear();
    impl_->match(path, &out);
    std::sort(out.begin(), out.end());
}

std::size_t GlobSet::size() const { return impl_->count; }

Result<std::optional<GlobSet>> build_globset(const std::vector<std::string>& patterns) {
    if (patterns.empty()) return std::optional<GlobSet>();
    std::vector<Glob> globs;
    globs.reserve(patterns.size());
    for (const std::string& p : patterns) {
        auto glob = parse_glob(p);
        if (!glob) return fail(Error(glob_error(p, glob.error())).context("invalid glob `" + p + "`"));
        globs.push_back(std::move(*glob));
    }
    auto set = GlobSet::compile(globs);
    if (!set) return fail(std::move(set.error()));
    return std::optional<GlobSet>(std::move(*set));
}

}  // namespace kestro::walk
