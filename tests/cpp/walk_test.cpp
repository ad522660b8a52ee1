// File selection: glob sets, ignore rules, the walk and its collectors.
// Trees are generated in temporary directories; real git and ripgrep serve
// as oracles for which files the ignore rules let through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "lib/select.h"
#include "walk/glob.h"
#include "walk/ignore.h"
#include "walk/walk.h"

using namespace kestro;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// A small JSON reader for the glob cases.

struct Json {
    // The tag says which field holds the value: `b` for Bool, `s` for String, `items` for Array
    // and `members` for Object; the other fields stay empty.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool b = false;
    std::string s;
    std::vector<Json> items;
    // Members keep the order they had in the text, and duplicate keys are all kept.
    std::vector<std::pair<std::string, Json>> members;

    // Looks up a key by linear search and returns the first member with that name. A missing key,
    // or any lookup on a non-object, returns one shared static Null, so chains such as
    // `c["expect"]["error"]` never fail and the caller only checks `type`.
    const Json& operator[](const std::string& key) const {
        for (const auto& [k, v] : members)
            if (k == key) return v;
        static const Json null;
        return null;
    }
};

// A recursive-descent reader over a string_view that it does not own, so the text must outlive the
// reader. `p_` is the only state; every method reads from it and advances it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : t_(text) {}

    // Skips blanks, then picks the kind of value from its first character or keyword. Anything
    // other than an object, array, string, true, false or null records a test failure and returns
    // Null.
    Json value() {
        ws();
        Json j;
        char c = t_[p_];
        if (c == '{') {
            j.type = Json::Object;
            ++p_;
            ws();
            // An empty object `{}` is consumed whole here, so the member loop below always starts
            // at a key.
            if (t_[p_] == '}') { ++p_; return j; }
            for (;;) {
                ws();
                std::string key = string();
                ws();
                // The colon is skipped without being checked.
                ++p_;  // ':'
                j.members.emplace_back(std::move(key), value());
                ws();
                // After each member the next character is consumed: `}` ends the object, and any
                // other character is taken as the separating comma.
                if (t_[p_++] == '}') return j;
            }
        }
        if (c == '[') {
            j.type = Json::Array;
            ++p_;
            ws();
            // An empty array `[]` is consumed here, so the element loop always starts at a value.
            if (t_[p_] == ']') { ++p_; return j; }
            for (;;) {
                j.items.push_back(value());
                ws();
                // Consumes the character after each element: `]` ends the array, and anything else
                // counts as a comma.
                if (t_[p_++] == ']') return j;
            }
        }
        if (c == '"') {
            j.type = Json::String;
            j.s = string();
            return j;
        }
        // `substr` clamps at the end of the text, so a short tail only fails the comparison and
        // does not throw.
        if (t_.substr(p_, 4) == "true") { p_ += 4; j.type = Json::Bool; j.b = true; return j; }
        if (t_.substr(p_, 5) == "false") { p_ += 5; j.type = Json::Bool; return j; }
        if (t_.substr(p_, 4) == "null") { p_ += 4; return j; }
        ADD_FAILURE() << "unexpected JSON at " << p_;
        // Moves to the end of the text so that no more input is consumed after the failure.
        p_ = t_.size();
        return j;
    }

private:
    void ws() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    // Reads exactly four hex digits at `p_` and moves past them. For example, "0041" gives 65.
    unsigned hex4() {
        unsigned v = std::stoul(std::string(t_.substr(p_, 4)), nullptr, 16);
        p_ += 4;
        return v;
    }
    // Appends code point `c` as UTF-8: one byte below 0x80, two below 0x800, three below 0x10000,
    // and four above that. The last continuation byte is appended once at the end for every
    // multi-byte form. Example: 0xE9 (233) gives 0xC0|3 = 0xC3, then 0x80|41 = 0xA9.
    static void utf8(std::string& out, char32_t c) {
        if (c < 0x80) { out += char(c); return; }
        if (c < 0x800) { out += char(0xC0 | (c >> 6)); }
        else if (c < 0x10000) { out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); }
        else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
        }
        out += char(0x80 | (c & 0x3F));
    }
    std::string string() {
        std::string out;
        ++p_;  // '"'
        while (t_[p_] != '"') {
            char c = t_[p_++];
            if (c != '\\') { out += c; continue; }
            char e = t_[p_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                char32_t cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(p_, 2) == "\\u") {
                    p_ += 2;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                }
                utf8(out, cp);
                break;
            }
            // Covers `\"`, `\\` and `\/`, which stand for the escaped character itself.
            default: out += e; break;
            }
        }
        ++p_;
        return out;
    }

    std::string_view t_;
    std::size_t p_ = 0;
};

// Reads a whole file as raw bytes, with no newline translation, into one string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---------------------------------------------------------------------------
// Trees on disk

class TempDir {
public:
    // `mkdtemp` rewrites the XXXXXX in place, so the template must be a writable array. If it
    // fails, a test failure is recorded and the path is left empty.
    TempDir() {
        char tmpl[] = "/tmp/kestro-walk-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        path_ = d ? d : "";
    }
    // Only the top directory gets owner permissions back. A test that locks a directory deeper in
    // the tree must unlock it itself before this runs. Errors are swallowed through `ec`.
    ~TempDir() {
        std::error_code ec;
        // Make everything removable again.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Joins with a plain "/" and does no normalisation, so `t / "a/b"` names a path under the
    // temporary root.
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

    // Creates any missing parent directories and overwrites an existing file. The default contents
    // make each generated source file non-empty.
    void write(std::string_view rel, std::string_view contents = "x = 1\n") const {
        fs::path p = *this / rel;
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << contents;
    }
    void mkdir(std::string_view rel) const { fs::create_directories(*this / rel); }

private:
    std::string path_;
};

// Runs a shell command; returns its standard output.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    // If the pipe cannot be opened, the output is empty and `*status` is left as the caller set
    // it.
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // `pclose` gives the shell's wait status, so 0 means the command exited successfully.
    int st = ::pclose(p);
    if (status) *status = st;
    return out;
}

// Wraps `s` in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so "it's" gives 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The process environment for one test: a private HOME and no XDG
// configuration, so that the user's own git setup plays no part.
class Environment {
public:
    // Saves the current values before changing them, so the destructor can put back both the
    // values and whether each variable was set at all.
    explicit Environment(const std::string& home) {
        save("HOME");
        save("XDG_CONFIG_HOME");
        save("GIT_CONFIG_NOSYSTEM");
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }
    // Restores every saved variable and unsets those that were absent. This also undoes changes a
    // test makes itself, such as setting XDG_CONFIG_HOME later on.
    ~Environment() {
        for (auto& [k, v] : saved_) {
            if (v) ::setenv(k.c_str(), v->c_str(), 1);
            else ::unsetenv(k.c_str());
        }
    }

private:
    // Stores nullopt for a variable that is not set, so that "unset" stays distinct from "set to
    // empty".
    void save(const char* k) {
        const char* v = std::getenv(k);
        saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class CurrentDir {
public:
    // Changes the process-wide working directory until the object is destroyed. Nested instances
    // undo their changes in reverse order.
    explicit CurrentDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Keeps the order of the FileSet, so comparisons also check how the walk sorted its results.
std::vector<std::string> paths_of(const FileSet& files) {
    std::vector<std::string> out;
    for (const FileEntry& f : files) out.push_back(f.relative_path);
    return out;
}

// On an error, records a test failure that carries the error text and returns an empty list. The
// caller's comparison then fails as well.
std::vector<std::string> collect(const std::string& root, std::vector<std::string> include = {},
                                 std::vector<std::string> exclude = {},
                                 std::vector<Language> langs = {}) {
    auto files = walk::collect_files(root, include, exclude, langs);
    EXPECT_TRUE(files.has_value()) << (files ? "" : files.error().to_string());
    return files ? paths_of(*files) : std::vector<std::string>{};
}

// Expects the walk of `root` to fail and returns the error's text, or an empty string if it
// succeeded.
std::string error_of(const std::string& root) {
    auto files = walk::collect_files(root, {}, {}, {});
    EXPECT_FALSE(files.has_value());
    return files ? "" : files.error().to_string();
}

// True when any path segment starts with '.'. For example, ".a" and "x/.b/c" are hidden, but
// "a.b/c" is not.
bool hidden_path(std::string_view p) {
    if (p.starts_with(".")) return true;
    return p.find("/.") != std::string_view::npos;
}

// Splits NUL-separated output (git -z, rg -0).
std::vector<std::string> split0(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\0') continue;
        out.push_back(s.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

// What the walk should select according to an oracle's listing: source
// files only, nothing hidden, sorted.
std::vector<std::string> expected_from(std::vector<std::string> listed) {
    // Strips a leading "./" and drops directory entries (a trailing "/"), hidden paths and
    // anything `language_from_path` does not recognise. Sorting matches the order the walk
    // returns.
    std::vector<std::string> out;
    for (std::string& p : listed) {
        if (p.starts_with("./")) p = p.substr(2);
        if (p.ends_with("/") || hidden_path(p) || !language_from_path(p)) continue;
        out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> git_untracked(const std::string& repo) {
    // With nothing committed, untracked files not excluded by the standard ignore sources
    // (.gitignore files, info/exclude and the global excludes file) are exactly the files git
    // would let through.
    return split0(run("cd " + quote(repo) + " && git ls-files -z --others --exclude-standard"));
}

std::vector<std::string> rg_files(const std::string& root) {
    // `--no-config` keeps any ripgrep configuration file out of play. `--files` lists the files
    // ripgrep would search. Its error output is thrown away.
    return split0(run("cd " + quote(root) + " && rg --no-config --files -0 2>/dev/null"));
}

void git_init(const std::string& dir) { run("git init -q " + quote(dir)); }

}  // namespace

// ---------------------------------------------------------------------------
// Languages

TEST(Select, Languages) {
    using L = std::vector<Language>;
    // `error` is null when parsing should succeed, and otherwise it is the exact message expected.
    struct Case { std::vector<std::string> langs; L want; const char* error; };
    // Names are matched without regard to ASCII case, duplicates are kept in order, and the first
    // unsupported name is reported lowercased. Non-ASCII letters such as Ö keep their case, and
    // blanks are not trimmed.
    const Case cases[] = {
        {{}, {}, nullptr},
        {{"PY", "TypeScript"}, {Language::Python, Language::TypeScript}, nullptr},
        {{"py", "py"}, {Language::Python, Language::Python}, nullptr},
        {{"python", "ts", "tsx", "TSX"}, {Language::Python, Language::TypeScript, Language::TypeScript, Language::TypeScript}, nullptr},
        {{"python", "js", "go"}, {}, "unsupported language: js"},
        {{"JS"}, {}, "unsupported language: js"},
        {{""}, {}, "unsupported language: "},
        {{"Py "}, {}, "unsupported language: py "},
        {{"PYTHÖN"}, {}, "unsupported language: pythÖn"},
    };
    for (const Case& c : cases) {
        // Only the language list is filled in. The two glob lists stay empty.
        SelectOptions opts{{}, {}, c.langs};
        auto got = opts.languages();
        if (c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.want);
        }
    }
}

// ---------------------------------------------------------------------------
// Glob sets

TEST(Glob, ReferenceCases) {
    // KESTRO_TEST_DATA is a path prefix supplied at build time. Each non-empty line of the file is
    // one JSON case with `patterns`, `paths` and `expect`.
    std::istringstream lines(slurp(KESTRO_TEST_DATA "/walk/glob.jsonl"));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        ++n;
        Json c = JsonReader(line).value();
        std::vector<std::string> patterns;
        for (const Json& p : c["patterns"].items) patterns.push_back(p.s);
        const Json& expect = c["expect"];
        auto set = walk::build_globset(patterns);
        SCOPED_TRACE(line);
        // An error case expects a chain of exactly two messages: the outer one first, then its
        // cause.
        if (expect["error"].type == Json::Array) {
            ASSERT_FALSE(set.has_value());
            const auto& chain = set.error().chain();
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[0], expect["error"].items[0].s);
            EXPECT_EQ(chain[1], expect["error"].items[1].s);
            continue;
        }
        ASSERT_TRUE(set.has_value()) << set.error().to_string();
        // Null `matches` means the build succeeds but yields no set at all.
        if (expect["matches"].type == Json::Null) {
            EXPECT_FALSE(set->has_value());
            continue;
        }
        ASSERT_TRUE(set->has_value());
        const auto& paths = c["paths"].items;
        const auto& want = expect["matches"].items;
        // `paths` and `matches` are parallel arrays: entry i says whether path i should match.
        ASSERT_EQ(paths.size(), want.size());
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ((*set)->is_match(paths[i].s), want[i].b) << paths[i].s;
    }
    // Guards against a data file that is missing or empty, which would otherwise pass with no
    // cases run.
    EXPECT_GT(n, 100);
}

// `matches` replaces the contents of `hits` with the indices of every matching pattern, in
// ascending order. That is why the same vector can be reused, and why it ends up empty for a miss.
TEST(Glob, MatchesReportsEveryPatternInOrder) {
    std::vector<std::string> res;
    for (const char* g : {"*.py", "a/*", "**/b.py", "c.py"})
        res.push_back(*walk::glob_to_regex(g));
    auto set = walk::GlobSet::compile(res);
    ASSERT_TRUE(set.has_value());
    std::vector<int> hits;
    set->matches("a/b.py", hits);
    EXPECT_EQ(hits, (std::vector<int>{0, 1, 2}));
    set->matches("c.py", hits);
    EXPECT_EQ(hits, (std::vector<int>{0, 3}));
    set->matches("c.ts", hits);
    EXPECT_TRUE(hits.empty());
}

// With literal_separator, `*` and `?` stop at '/', but `**` still spans segments. An explicit
// class such as `[/]` can still match a slash.
TEST(Glob, LiteralSeparatorKeepsStarsInOneSegment) {
    struct Case { const char* glob; const char* path; bool match; };
    const Case cases[] = {
        {"*.py", "a.py", true},      {"*.py", "a/b.py", false}, {"a?b", "a/b", false},
        {"**/x", "a/b/x", true},     {"a/**/x", "a/x", true},   {"a/**", "a/b/c", true},
        {"[/]", "/", true},          {"a*", "ab", true},
    };
    for (const Case& c : cases) {
        auto re = walk::glob_to_regex(c.glob, walk::GlobOptions{.literal_separator = true});
        ASSERT_TRUE(re.has_value()) << c.glob;
        auto set = walk::GlobSet::compile({*re});
        ASSERT_TRUE(set.has_value());
        EXPECT_EQ(set->is_match(c.path), c.match) << c.glob << " " << c.path;
    }
}

// 10 000 unmatched '{' characters fail, and the outer message names the whole glob.
TEST(Glob, AbsurdInputFailsCleanly) {
    // Deep nesting is refused rather than translated; a long flat pattern
    // and many patterns work.
    std::string deep(10000, '{');
    auto r = walk::build_globset({deep});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain()[0], "invalid glob `" + deep + "`");

    std::string wide;
    // 2000 flat `{a,b}` groups make a 10 000-character glob with no nesting, which must still
    // compile.
    for (int i = 0; i < 2000; ++i) wide += "{a,b}";
    auto w = walk::build_globset({wide});
    ASSERT_TRUE(w.has_value()) << w.error().to_string();

    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i) many.push_back("**/file_" + std::to_string(i) + "_*.py");
    auto m = walk::build_globset(many);
    ASSERT_TRUE(m.has_value());
    // Pattern indices run from 0 to 4999, so file_4999 matches and file_5000 does not.
    EXPECT_TRUE((*m)->is_match("x/y/file_4999_z.py"));
    EXPECT_FALSE((*m)->is_match("x/y/file_5000_z.py"));
}

TEST(Glob, PlainShapesAreRecognized) {
    using K = walk::Glob::Kind;
    struct Case { const char* glob; bool literal_separator; K kind; const char* literal; };
    const Case cases[] = {
        {"src/a.py", false, K::Literal, "src/a.py"},
        {"\\*.py", true, K::Literal, "*.py"},
        {"**/a.py", true, K::Component, "a.py"},
        {"**/src/a.py", false, K::Component, "src/a.py"},
        {"**/*.py", true, K::Suffix, ".py"},
        {"**/*_test.py", false, K::Suffix, "_test.py"},
        {"*.py", false, K::Suffix, ".py"},
        {"*.py", true, K::Regex, ""},       // '*' may not cross '/'
        {"src/*", false, K::Prefix, "src/"},
        {"src/*", true, K::Regex, ""},
        {"src/**", true, K::Prefix, "src/"},
        {"**", false, K::Regex, ""},
        {"x[ab]*.py", false, K::Regex, ""},
        {"{a,b}.py", false, K::Regex, ""},
        {"**/node_modules/**", false, K::Regex, ""},
    };
    for (const Case& c : cases) {
        auto g = walk::parse_glob(c.glob, walk::GlobOptions{.literal_separator = c.literal_separator});
        ASSERT_TRUE(g.has_value()) << c.glob;
        EXPECT_EQ(g->kind, c.kind) << c.glob;
        EXPECT_EQ(g->literal, c.literal) << c.glob;
        EXPECT_EQ(g->regex, *walk::glob_to_regex(c.glob, walk::GlobOptions{.literal_separator = c.literal_separator}));
    }
}

// The seed is fixed, so every run uses the same random globs and paths. The pieces include a
// two-byte UTF-8 character and a lone 0xFF byte, so invalid UTF-8 is exercised as well.
TEST(Glob, TablesAnswerAsTheRegexesDo) {
    // Random globs and paths over a small alphabet: the set that answers
    // plain shapes from tables reports the same indices as one that runs
    // every regex.
    static const char* glob_pieces[] = {"a", "b", ".", "/", "*", "**", "**/", "/**", "?", "[ab]", "{a,b}",
                                        "\\*", ".py", "\xc3\xa9", "\xff"};
    static const char* path_pieces[] = {"a", "b", ".", "/", "py", "*", "\xc3\xa9", "\xff"};
    std::mt19937 rng(18);
    // Returns a uniform index from 0 to n - 1. `pick(5)` therefore allows empty globs and paths.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (bool literal_separator : {false, true}) {
        std::vector<walk::Glob> globs;
        std::vector<std::string> regexes;
        std::set<walk::Glob::Kind> kinds;
        while (globs.size() < 400) {
            std::string g;
            for (std::size_t n = pick(5); n > 0; --n) g += glob_pieces[pick(std::size(glob_pieces))];
            auto parsed = walk::parse_glob(g, walk::GlobOptions{.literal_separator = literal_separator});
            // Globs that fail to parse are skipped, so each mode still collects exactly 400.
            if (!parsed) continue;
            kinds.insert(parsed->kind);
            regexes.push_back(parsed->regex);
            globs.push_back(std::move(*parsed));
        }
        // Requires the sample to have hit five distinct kinds, so each table path is compared
        // against the regexes at least once.
        EXPECT_EQ(kinds.size(), 5u);
        // One set is built from parsed Globs, which may use the tables, and the other only from
        // regex strings. Their answers must agree index for index.
        auto tables = walk::GlobSet::compile(globs);
        auto plain = walk::GlobSet::compile(regexes);
        ASSERT_TRUE(tables.has_value() && plain.has_value());
        std::vector<int> got, want;
        for (int i = 0; i < 4000; ++i) {
            std::string path;
            for (std::size_t n = pick(7); n > 0; --n) path += path_pieces[pick(std::size(path_pieces))];
            tables->matches(path, got);
            plain->matches(path, want);
            ASSERT_EQ(got, want) << path;
            ASSERT_EQ(tables->is_match(path), !want.empty()) << path;
        }
    }
}

namespace {

// Runs `f` with file descriptor 2 sent to a file; returns what was written.
template <class F>
std::string stderr_of(F&& f) {
    // Flushes stdio first, so earlier buffered output does not land in the capture file.
    std::fflush(stderr);
    char tmpl[] = "/tmp/kestro-stderr-XXXXXX";
    int fd = ::mkstemp(tmpl);
    // Saves the real fd 2 and then points fd 2 at the temporary file. Writes by any code to
    // descriptor 2 are captured until it is restored.
    int saved = ::dup(2);
    ::dup2(fd, 2);
    // An ASSERT inside `f` returns only from `f`, so the restore below still runs.
    f();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    std::string out = slurp(tmpl);
    ::unlink(tmpl);
    return out;
}

}  // namespace

TEST(Glob, ReferenceCasesAmongHundredThousandGlobs) {
    // 100 000 globs, literal and wildcard, then the patterns of every
    // reference case: each case still answers as it does alone, and so do
    // the globs around it; nothing is written to stderr.
    std::vector<std::string> patterns;
    for (int i = 0; i < 50000; ++i) {
        patterns.push_back("zz/" + std::to_string(i) + ".q");
        patterns.push_back("**/zz" + std::to_string(i) + "[ab]*.q");
    }
    // Indices below `fillers` (100 000) are filler patterns. Every later index belongs to a
    // reference case.
    const std::size_t fillers = patterns.size();
    // `[from, to)` is the range of pattern indices taken by one case.
    struct Range { std::size_t from, to; Json c; };
    std::vector<Range> cases;
    std::istringstream lines(slurp(KESTRO_TEST_DATA "/walk/glob.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        Json c = JsonReader(line).value();
        // Error cases and cases with no patterns are left out, because they would make the whole
        // build fail or leave a case with no index range.
        if (c["expect"]["error"].type == Json::Array || c["patterns"].items.empty()) continue;
        Range r{patterns.size(), 0, c};
        for (const Json& p : c["patterns"].items) patterns.push_back(p.s);
        r.to = patterns.size();
        cases.push_back(std::move(r));
    }
    ASSERT_GT(cases.size(), 100u);

    std::optional<Result<std::optional<walk::GlobSet>>> set;
    std::vector<int> hits;
    std::string log = stderr_of([&] {
        set.emplace(walk::build_globset(patterns));
        // A failed build or an empty set ends the lambda early, and the ASSERT after it reports
        // why.
        if (!*set || !**set) return;
        // Unwraps the optional, then the Result, then the inner optional.
        const walk::GlobSet& s = ***set;
        for (const Range& r : cases) {
            const auto& paths = r.c["paths"].items;
            const auto& want = r.c["expect"]["matches"].items;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                s.matches(paths[i].s, hits);
                // A case counts as matching when any hit lies in its own range. Fillers and other
                // cases may hit the same path too.
                bool any = std::any_of(hits.begin(), hits.end(), [&](int h) {
                    return static_cast<std::size_t>(h) >= r.from && static_cast<std::size_t>(h) < r.to;
                });
                EXPECT_EQ(any, want[i].b) << paths[i].s << " in " << line;
            }
        }
        auto fillers_hit = [&](const std::string& path) {
            s.matches(path, hits);
            std::vector<int> out;
            for (int h : hits)
                if (static_cast<std::size_t>(h) < fillers) out.push_back(h);
            return out;
        };
        // "zz/49999.q" is literal pattern 2 × 49999 = 99998. It lacks the "zz49999" text that the
        // wildcard twin needs.
        EXPECT_EQ(fillers_hit("zz/49999.q"), (std::vector<int>{99998}));
        EXPECT_EQ(fillers_hit("d/zz49999b_c.q"), (std::vector<int>{99999}));
        EXPECT_EQ(fillers_hit("zz7a.q"), (std::vector<int>{15}));
        EXPECT_EQ(fillers_hit("zz/50000.q"), (std::vector<int>{}));
        EXPECT_EQ(fillers_hit("zz50000a.q"), (std::vector<int>{}));
    });
    ASSERT_TRUE(*set) << (*set).error().to_string();
    // The set must keep one entry per pattern, so none was dropped or merged away.
    EXPECT_EQ((*set)->value().size(), patterns.size());
    EXPECT_EQ(log, "");
}

// ---------------------------------------------------------------------------
// One ignore file

TEST(Ignore, LineSyntax) {
    using walk::Match;
    // `want` is the verdict for one file's rules: None when no rule matches, and otherwise the
    // kind of the last matching rule.
    struct Case { const char* rules; const char* path; bool is_dir; Match want; };
    const Case cases[] = {
        {"*.log", "a.log", false, Match::Ignore},
        {"*.log", "x/y/a.log", false, Match::Ignore},
        {"*.log\n!keep.log", "x/keep.log", false, Match::Whitelist},
        {"!keep.log\n*.log", "keep.log", false, Match::Ignore},        // the last rule wins
        {"build/", "build", true, Match::Ignore},
        {"build/", "build", false, Match::None},                       // directories only
        {"build/", "x/build", true, Match::Ignore},
        {"/top.py", "top.py", false, Match::Ignore},
        {"/top.py", "x/top.py", false, Match::None},                   // anchored
        {"a/b.py", "a/b.py", false, Match::Ignore},
        {"a/b.py", "x/a/b.py", false, Match::None},                    // a slash anchors
        {"a/*.py", "a/x/b.py", false, Match::None},                    // '*' stays in a segment
        {"a/**/b.py", "a/x/y/b.py", false, Match::Ignore},
        {"a/**", "a", true, Match::None},                              // only what is inside
        {"a/**", "a/x", false, Match::Ignore},
        {"**/gen", "x/gen", true, Match::Ignore},
        {"# comment", "# comment", false, Match::None},
        {"\\#hash", "#hash", false, Match::Ignore},
        {"\\!bang", "!bang", false, Match::Ignore},
        {"trail   ", "trail", false, Match::Ignore},                    // trailing blanks go
        {"space\\ ", "space ", false, Match::Ignore},                  // unless escaped
        {"crlf.py\r\n", "crlf.py", false, Match::Ignore},
        {"x?.py", "xa.py", false, Match::Ignore},
        {"[ab].py", "b.py", false, Match::Ignore},
        {"\n\n  \n", "anything", false, Match::None},
        {"\xEF\xBB\xBF*.log", "a.log", false, Match::Ignore},           // a byte-order mark opens the file
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF", false, Match::None},
        {"a.py\n\xEF\xBB\xBF" "b.py", "\xEF\xBB\xBF" "b.py", false, Match::Ignore},  // elsewhere it is text
        {"a.py\n\xEF\xBB\xBF" "b.py", "b.py", false, Match::None},
    };
    // Valid syntax must produce no errors. `matched` takes a root-relative path and whether it
    // names a directory.
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        auto file = walk::IgnoreFile::parse(c.rules, errors);
        EXPECT_TRUE(errors.empty()) << c.rules;
        EXPECT_EQ(file.matched(c.path, c.is_dir), c.want) << c.rules << " | " << c.path;
    }
}

TEST(Ignore, InvalidLinesAreReportedAndSkipped) {
    std::vector<std::string> errors;
    auto file = walk::IgnoreFile::parse("a[\nok.py\n{x\nb}\n[z-a]\nc\\\n!d[\n", errors);
    const std::vector<std::string> want = {
        "line 1: error parsing glob 'a[': unclosed character class; missing ']'",
        "line 3: error parsing glob '{x': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)",
        "line 4: error parsing glob 'b}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)",
        "line 5: error parsing glob '[z-a]': invalid range; 'z' > 'a'",
        "line 6: error parsing glob 'c\\': dangling '\\'",
        "line 7: error parsing glob '!d[': unclosed character class; missing ']'",
    };
    EXPECT_EQ(errors, want);
    EXPECT_EQ(file.matched("ok.py", false), walk::Match::Ignore);

    errors.clear();
    // Invalid UTF-8 stops reading at that line: earlier rules apply and later ones are lost.
    auto bad = walk::IgnoreFile::parse("one.py\nt\xffo.py\nthree.py\n", errors);
    EXPECT_EQ(errors, std::vector<std::string>{"line 2: stream did not contain valid UTF-8"});
    EXPECT_EQ(bad.matched("one.py", false), walk::Match::Ignore);
    EXPECT_EQ(bad.matched("three.py", false), walk::Match::None);  // reading stopped
}

TEST(Ignore, ThousandRules) {
    std::string rules;
    // Odd i gives the file rule "gen_i.py". Even i gives the directory-only rule "gen_i/".
    for (int i = 0; i < 1000; ++i) rules += "gen_" + std::to_string(i) + (i % 2 ? ".py\n" : "/\n");
    std::vector<std::string> errors;
    auto file = walk::IgnoreFile::parse(rules, errors);
    EXPECT_TRUE(errors.empty());
    // 999 is odd, so its rule is a file rule. It has no slash, so it matches at any depth.
    EXPECT_EQ(file.matched("x/gen_999.py", false), walk::Match::Ignore);
    EXPECT_EQ(file.matched("gen_998", true), walk::Match::Ignore);
    // 998 is even, so its rule is directory-only, and a plain file of that name is not matched.
    EXPECT_EQ(file.matched("gen_998", false), walk::Match::None);
    EXPECT_EQ(file.matched("gen_1000.py", false), walk::Match::None);
}

TEST(Ignore, LastRuleWinsAcrossShapes) {
    // Lines of every shape (extension, wildcard, name, anchored path,
    // directory) match the same paths; the last matching one decides.
    using walk::Match;
    // Traces: "x1.py" last matches "!/x1.py" (Whitelist). "a/x1.py" cannot match the anchored
    // line, so "x1.py" ignores it. "a/x12.py" last matches "!x1*.py". "src/x1.py" last matches the
    // anchored "src/x1.py". "a/src" is whitelisted by "!src/" only as a directory.
    const char* rules = "*.py\n!x1*.py\nx1.py\n!/x1.py\nsrc/x1.py\n!src/\n";
    struct Case { const char* path; bool is_dir; Match want; };
    const Case cases[] = {
        {"x1.py", false, Match::Whitelist},     {"a/x1.py", false, Match::Ignore},
        {"a/x12.py", false, Match::Whitelist},  {"b.py", false, Match::Ignore},
        {"src/x1.py", false, Match::Ignore},    {"a/src", true, Match::Whitelist},
        {"a/src", false, Match::None},
    };
    std::vector<std::string> errors;
    auto file = walk::IgnoreFile::parse(rules, errors);
    EXPECT_TRUE(errors.empty());
    for (const Case& c : cases) EXPECT_EQ(file.matched(c.path, c.is_dir), c.want) << c.path;
}

// ---------------------------------------------------------------------------
// The walk: edge cases

TEST(Walk, RelativePathsAndOrder) {
    // Markdown, config, Makefile, "types.d.ts" and "x.PY" are left out by the expectation, while
    // "x.D.ts", ".mts" and ".cts" stay. The order is byte-wise: "B.py" < "a-b/x.py" < "a.py" <
    // "a/b.py", because '-' < '.' < '/'.
    TempDir t;
    for (const char* f : {"a/x.py", "B.py", "a.py", "a/b.py", "a-b/x.py", "src/deep/er/m.ts", "z.tsx",
                          "m.mts", "c.cts", "pkg/types.d.ts", "pkg/x.D.ts", "README.md", "setup.cfg",
                          "Makefile", "src/x.PY"})
        t.write(f);
    EXPECT_EQ(collect(t.path()),
              (std::vector<std::string>{"B.py", "a-b/x.py", "a.py", "a/b.py", "a/x.py", "c.cts", "m.mts",
                                        "pkg/x.D.ts", "src/deep/er/m.ts", "z.tsx"}));
}

TEST(Walk, Filters) {
    TempDir t;
    for (const char* f : {"a/b/c.py", "src/x.py", "lib/x.py", "tests/unit/test_a.py", "tests/t.ts", "web/app.tsx"})
        t.write(f);
    struct Case {
        std::vector<std::string> include, exclude;
        std::vector<Language> langs;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{"*.py"}, {}, {}, {"a/b/c.py", "lib/x.py", "src/x.py", "tests/unit/test_a.py"}},
        {{"src/**"}, {}, {}, {"src/x.py"}},
        {{}, {"tests/*"}, {}, {"a/b/c.py", "lib/x.py", "src/x.py", "web/app.tsx"}},
        {{"./src/*"}, {}, {}, {}},
        {{t.path() + "/src/*"}, {}, {}, {}},
        {{}, {}, {Language::TypeScript}, {"tests/t.ts", "web/app.tsx"}},
        {{"tests/**"}, {"**/*.ts"}, {Language::Python}, {"tests/unit/test_a.py"}},
        {{"*.md"}, {}, {}, {}},
        {{"src/**", "lib/**"}, {"lib/*"}, {}, {"src/x.py"}},
    };
    for (const Case& c : cases) EXPECT_EQ(collect(t.path(), c.include, c.exclude, c.langs), c.want);
}

TEST(Walk, GlobErrorsComeFirst) {
    TempDir t;
    // The root does not exist, yet the include glob's error is reported. The exclude glob is only
    // reported once the include list is valid.
    auto r = walk::collect_files(t / "missing", {"a["}, {"{b"}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "invalid glob `a[`: error parsing glob 'a[': unclosed character class; missing ']'");
    r = walk::collect_files(t / "missing", {}, {"{b"}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "invalid glob `{b`: error parsing glob '{b': unclosed alternate group; missing '}' "
              "(maybe escape '{' with '[{]'?)");
}

TEST(Walk, HiddenEntries) {
    TempDir t;
    Environment env(t / "home");
    // Hidden files and directories are skipped at every depth below the root.
    for (const char* f : {".proj/.venv/lib/site.py", ".proj/.config/x.ts", ".proj/src/.hidden.py",
                          ".proj/src/ok.py", ".proj/.top.py"})
        t.write(f);
    // A root whose own name is hidden is still walked.
    EXPECT_EQ(collect(t / ".proj"), std::vector<std::string>{"src/ok.py"});
}

TEST(Walk, WhitelistBeatsHidden) {
    TempDir t;
    Environment env(t / "home");
    // Hidden names come in only when a whitelist rule names them or their directory. ".other.py"
    // stays out.
    t.write("repo/.env.py");
    t.write("repo/.other.py");
    t.write("repo/.cfg/a.py");
    t.write("repo/.gitignore", "!.env.py\n!.cfg/\n");
    // Initialised after the files are written. Only then is repo's .gitignore a git rule.
    git_init(t / "repo");
    EXPECT_EQ(collect(t / "repo"), (std::vector<std::string>{".cfg/a.py", ".env.py"}));

    t.write("plain/.env.py");
    t.write("plain/.ignore", "!.env.py\n");
    EXPECT_EQ(collect(t / "plain"), std::vector<std::string>{".env.py"});
}

TEST(Walk, GitRulesOnlyInsideRepositories) {
    TempDir t;
    Environment env(t / "home");
    for (const char* dir : {"repo", "plain"}) {
        t.write(std::string(dir) + "/.gitignore", "gi.py\n");
        t.write(std::string(dir) + "/.ignore", "ig.py\n");
        // Both trees hold the same files and rules. Only "repo" becomes a git repository.
        for (const char* f : {"gi.py", "ig.py", "kept.py"}) t.write(std::string(dir) + "/" + f);
    }
    git_init(t / "repo");
    EXPECT_EQ(collect(t / "repo"), std::vector<std::string>{"kept.py"});
    EXPECT_EQ(collect(t / "plain"), (std::vector<std::string>{"gi.py", "kept.py"}));
}

TEST(Walk, IgnorePrecedence) {
    TempDir t;
    Environment env(t / "home");
    // The global excludes file is found under the private HOME, which is why Environment comes
    // first.
    t.write("home/.config/git/ignore", "global.py\nglobal_back.py\n");
    t.write("repo/.ignore", "!gi_back.py\nig.py\n");
    t.write("repo/.gitignore", "gi_back.py\ngi.py\n!ex_back.py\n");
    t.write("repo/sub/.gitignore", "!gi.py\n");
    for (const char* f : {"gi_back.py", "gi.py", "ig.py", "ex.py", "ex_back.py", "global.py", "global_back.py",
                          "sub/gi.py", "sub/ig.py"})
        t.write(std::string("repo/") + f);
    git_init(t / "repo");
    // Written after `git init`, which creates `.git/info`. Trace: ex_back.py is excluded there but
    // whitelisted by .gitignore; global_back.py is ignored globally but whitelisted here.
    t.write("repo/.git/info/exclude", "ex.py\nex_back.py\n!global_back.py\n");
    // .ignore beats .gitignore beats info/exclude beats the global file;
    // among .gitignore files the deeper one wins.
    EXPECT_EQ(collect(t / "repo"),
              (std::vector<std::string>{"ex_back.py", "gi_back.py", "global_back.py", "sub/gi.py"}));
}

TEST(Walk, GlobalExcludesThroughGitConfig) {
    TempDir t;
    Environment env(t / "home");
    // core.excludesFile replaces the default global file, so "other.py" survives. The "~" resolves
    // against the private HOME.
    t.write("home/.gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/my-excludes\"\n");
    t.write("home/my-excludes", "*.gen.py\n");
    t.write("home/.config/git/ignore", "other.py\n");
    for (const char* f : {"a.gen.py", "other.py", "sub/b.gen.py", "c.py"}) t.write(std::string("repo/") + f);
    git_init(t / "repo");
    EXPECT_EQ(collect(t / "repo"), (std::vector<std::string>{"c.py", "other.py"}));
    // git itself must agree on the same two files.
    EXPECT_EQ(expected_from(git_untracked(t / "repo")), (std::vector<std::string>{"c.py", "other.py"}));

    // XDG_CONFIG_HOME locates both the configuration and the default file.
    ::unlink((t / "home/.gitconfig").c_str());
    t.write("xdg/git/ignore", "c.py\n");
    ::setenv("XDG_CONFIG_HOME", (t / "xdg").c_str(), 1);
    // With no gitconfig, the global file is $XDG_CONFIG_HOME/git/ignore. It drops c.py and no
    // longer reads ~/.config/git/ignore.
    EXPECT_EQ(collect(t / "repo"), (std::vector<std::string>{"a.gen.py", "other.py", "sub/b.gen.py"}));
    // Outside a repository the global file plays no part.
    ::unlink((t / "repo/.git/HEAD").c_str());
    // With .git gone, the tree is no longer a repository, so no global file is read.
    fs::remove_all(t / "repo/.git");
    EXPECT_EQ(collect(t / "repo"), (std::vector<std::string>{"a.gen.py", "c.py", "other.py", "sub/b.gen.py"}));
}

TEST(Walk, NestedRepositoryDoesNotInheritRules) {
    TempDir t;
    Environment env(t / "home");
    t.write("outer/.gitignore", "*.gen.py\n");
    t.write("outer/.ignore", "*.ig.py\n");
    for (const char* f : {"a.gen.py", "a.py", "inner/b.gen.py", "inner/b.ig.py", "inner/b.py", "plain/c.gen.py"})
        t.write(std::string("outer/") + f);
    git_init(t / "outer");
    // The outer .gitignore stops at "inner". Its rule still drops "a.gen.py" and "plain/c.gen.py",
    // which are not in a nested repository.
    git_init(t / "outer/inner");
    // .ignore files still apply inside the nested repository.
    EXPECT_EQ(collect(t / "outer"), (std::vector<std::string>{"a.py", "inner/b.gen.py", "inner/b.py"}));
}

TEST(Walk, ParentDirectories) {
    TempDir t;
    Environment env(t / "home");
    // Rules in a parent of the root are anchored where they were written. So
    // "proj/sub/anchored.py" drops only that file, while unanchored "skipped.py" drops both
    // copies.
    t.write(".ignore", "skipped.py\nproj/sub/anchored.py\n");
    for (const char* f : {"skipped.py", "sub/skipped.py", "sub/anchored.py", "anchored.py", "kept.py"})
        t.write(std::string("proj/") + f);
    const std::vector<std::string> want = {"anchored.py", "kept.py"};
    EXPECT_EQ(collect(t / "proj"), want);
    {
        // However the root is spelled.
        CurrentDir cd(t.path());
        EXPECT_EQ(collect("proj"), want);
        EXPECT_EQ(collect("./proj/"), want);
    }
    // A parent's .gitignore counts when the parent is the repository.
    t.write("repo/.gitignore", "*.gen.py\nproj/local.py\n");
    for (const char* f : {"a.gen.py", "local.py", "sub/local.py", "b.py"}) t.write(std::string("repo/proj/") + f);
    git_init(t / "repo");
    EXPECT_EQ(collect(t / "repo/proj"), (std::vector<std::string>{"b.py", "sub/local.py"}));
}

TEST(Walk, InvalidIgnoreFileAboveTheRootFails) {
    TempDir t;
    Environment env(t / "home");
    t.write(".ignore", "ok.py\na[\n");
    t.write("mid/.gitignore", "{x\n");
    t.write("mid/proj/a.py");
    // Messages use the resolved path, because the temporary directory may be reached through a
    // link. One message per bad line, outermost file first, joined by newlines.
    std::string real = fs::canonical(t.path()).string();
    EXPECT_EQ(error_of(t / "mid/proj"),
              real + "/.ignore: line 2: error parsing glob 'a[': unclosed character class; missing ']'\n" + real +
                  "/mid/.gitignore: line 1: error parsing glob '{x': unclosed alternate group; missing '}' "
                  "(maybe escape '{' with '[{]'?)");
    // The same lines inside the tree are skipped without a message.
    t.write("mid/proj/.ignore", "b[\nskip.py\n");
    t.write("mid/proj/skip.py");
    ::unlink((t / ".ignore").c_str());
    ::unlink((t / "mid/.gitignore").c_str());
    EXPECT_EQ(collect(t / "mid/proj"), std::vector<std::string>{"a.py"});

    // Links to nothing or to themselves count as absent.
    ASSERT_EQ(::symlink("nowhere", (t / ".ignore").c_str()), 0);
    ASSERT_EQ(::symlink(".gitignore", (t / "mid/.gitignore").c_str()), 0);
    EXPECT_EQ(collect(t / "mid/proj"), std::vector<std::string>{"a.py"});

    // An ignore file above the root that cannot be read.
    t.mkdir("mid/.ignore");
    EXPECT_EQ(error_of(t / "mid/proj"), real + "/mid/.ignore: line 1: Is a directory (os error 21)");
}

TEST(Walk, MissingRoot) {
    TempDir t;
    CurrentDir cd(t.path());
    // The message repeats the root exactly as given, "./" and trailing slash included.
    EXPECT_EQ(error_of("missing"), "missing: IO error for operation on missing: No such file or directory (os error 2)");
    EXPECT_EQ(error_of("./missing/"),
              "./missing/: IO error for operation on ./missing/: No such file or directory (os error 2)");
    auto m = walk::collect_manifests("missing");
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().to_string(), "missing: IO error for operation on missing: No such file or directory (os error 2)");
}

TEST(Walk, RootWithNulFailsBeforeAnyRead) {
    // Cut at the NUL, each of these roots names a directory that exists.
    TempDir t;
    t.write("flat/a.py");
    t.write("flat/package.json", "{}");
    t.write("deep/a.py");
    t.write("deep/sub/b.py");
    t.write("deep/sub/package.json", "{}");
    using namespace std::string_literals;
    // Each root is cut at its NUL. The cut at `t.path() + "/"` also names an existing directory,
    // so only a check for the NUL byte itself can catch it.
    for (const std::string& root : {t / "flat" + "\0"s, t / "flat" + "\0junk"s, t / "deep" + "\0"s,
                                    t / "deep" + "\0junk/sub"s, t.path() + "/\0/deep"s}) {
        const std::string want = root + ": IO error for operation on " + root +
                                 ": file name contained an unexpected NUL byte";
        EXPECT_EQ(error_of(root), want);
        auto m = walk::collect_manifests(root);
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error().to_string(), want);
        // All three entry points must refuse it with the same message.
        auto s = walk::select_files(root, {}, {}, {});
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().to_string(), want);
    }
}

TEST(Walk, RootSpellings) {
    TempDir t;
    for (const char* f : {"proj/src/a.py", "proj/b.py", "proj/src/.h.py"}) t.write(f);
    const std::vector<std::string> want = {"b.py", "src/a.py"};
    CurrentDir cd(t.path());
    // Every spelling resolves to the same root, and the results are relative to it. Hidden ".h.py"
    // is dropped in each case.
    for (const char* root : {"proj", "proj/", "./proj", "proj//", "./proj/."}) EXPECT_EQ(collect(root), want) << root;
    EXPECT_EQ(collect(t / "proj"), want);
    // Nested inside `cd`, so the working directory returns to its earlier value in two steps.
    CurrentDir inside(t / "proj");
    EXPECT_EQ(collect("."), want);
    EXPECT_EQ(collect("./"), want);
    EXPECT_EQ(collect("../proj"), want);
}

TEST(Walk, RootIsAFile) {
    TempDir t;
    t.write("a.py");
    t.write("package.json", "{}");
    // A root that is a regular file yields no source files, even one with a .py name.
    EXPECT_TRUE(collect(t / "a.py").empty());
    auto m = walk::collect_manifests(t / "package.json");
    ASSERT_TRUE(m.has_value());
    // For a file root, the manifest list has one entry with an empty relative path and the file's
    // bytes.
    EXPECT_EQ(*m, (FileSet{{"", "{}"}}));
}

TEST(Walk, LinksAndSpecialFiles) {
    TempDir t;
    t.write("proj/real/a.py");
    t.write("outside/b.py");
    ASSERT_EQ(::symlink((t / "proj/real/a.py").c_str(), (t / "proj/link.py").c_str()), 0);
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "proj/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (t / "proj/dangling.py").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "proj/fifo.py").c_str(), 0644), 0);
    // Links to files or directories, dangling links and FIFOs inside the tree are all skipped.
    // Only the regular file remains.
    EXPECT_EQ(collect(t / "proj"), std::vector<std::string>{"real/a.py"});
    // A root that is a link is followed.
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "rootlink").c_str()), 0);
    EXPECT_EQ(collect(t / "rootlink"), std::vector<std::string>{"b.py"});
}

TEST(Walk, ContentsAndNames) {
    TempDir t;
    t.write("proj/good.py", "x = 'é'\n");
    t.write("proj/bad.py", "x = '\xff'\n");
    t.write("proj/half.py", "x = '\xe2\x82'\n");
    t.write("proj/a\xff.py", "one");
    t.write("proj/a\xfe.py", "two");
    t.write("proj/b\\c.py", "backslash");
    t.write("proj/b/c.py", "slash");
    t.write("proj/d\xe2\x82x.py", "truncated");
    // The expected set drops files whose contents are not valid UTF-8 ("bad.py", "half.py").
    // Invalid bytes in names become U+FFFD (EF BF BD), so two different names give the same path.
    // A backslash in a name reads as '/'.
    auto files = walk::collect_files(t / "proj", {}, {}, {});
    ASSERT_TRUE(files.has_value());
    const FileSet want = {
        {"a\xef\xbf\xbd.py", "one"}, {"a\xef\xbf\xbd.py", "two"}, {"b/c.py", "backslash"},
        {"b/c.py", "slash"},         {"d\xef\xbf\xbdx.py", "truncated"}, {"good.py", "x = 'é'\n"},
    };
    EXPECT_EQ(*files, want);
    // Globs see the decoded text.
    EXPECT_EQ(collect(t / "proj", {"a\xef\xbf\xbd.py"}), (std::vector<std::string>{"a\xef\xbf\xbd.py", "a\xef\xbf\xbd.py"}));
}

TEST(Walk, UnlistableDirectoryFails) {
    TempDir t;
    t.write("proj/a.py");
    if (::geteuid() == 0) {
        // Permissions do not stop root; a path too long to open does.
        std::string rel = "proj";
        int fd = ::open((t / "proj").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        const std::string seg(200, 'd');
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(::mkdirat(fd, seg.c_str(), 0755), 0);
            int next = ::openat(fd, seg.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            ASSERT_GE(fd, 0);
            rel += "/" + seg;
        }
        ::close(fd);
        std::string err = error_of(t / "proj");
        EXPECT_TRUE(err.ends_with(": File name too long (os error 36)")) << err;
        EXPECT_TRUE(err.starts_with(t.path() + "/proj/ddd")) << err;
        // Ignored, the same directory is never opened.
        t.write("proj/.ignore", seg + "/\n");
        EXPECT_EQ(collect(t / "proj"), std::vector<std::string>{"a.py"});
        fs::remove_all(t / ("proj/" + seg));  // remove_all copes with the long paths
        return;
    }
    // Mode 0 lets the directory be seen but not listed.
    ASSERT_EQ(::mkdir((t / "proj/locked").c_str(), 0), 0);
    EXPECT_EQ(error_of(t / "proj"), t.path() + "/proj/locked: IO error for operation on " + t.path() +
                                        "/proj/locked: Permission denied (os error 13)");
    ::chmod((t / "proj/locked").c_str(), 0755);
}

TEST(Walk, UnreadableFileIsSkipped) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file whatever its permissions";
    TempDir t;
    t.write("proj/a.py");
    t.write("proj/b.py");
    ::chmod((t / "proj/b.py").c_str(), 0);
    EXPECT_EQ(collect(t / "proj"), std::vector<std::string>{"a.py"});
}

TEST(Walk, OversizedSourceIsRefusedUnread) {
    // Sparse files: 5 GiB each by their size, hardly a block on disk.
    TempDir t;
    t.write("proj/a.py");
    for (const char* f : {"proj/big/huge.py", "proj/web/huge.ts"}) {
        t.write(f, "");
        // `off_t(5) << 30` is 5 GiB. `truncate` grows the file without writing data.
        ASSERT_EQ(::truncate((t / f).c_str(), off_t(5) << 30), 0) << f;
    }
    struct rusage before;
    ::getrusage(RUSAGE_SELF, &before);
    const struct {
        std::vector<std::string> include, exclude;
        std::string error;  // empty: no error
    } cases[] = {
        {{"big/*"}, {}, "tree-sitter failed to parse python source: big/huge.py: larger than 4 GiB"},
        {{"web/*"}, {}, "tree-sitter failed to parse typescript source: web/huge.ts: larger than 4 GiB"},
        {{}, {"*/huge.*"}, ""},
    };
    // Each include reaches one huge file and must fail with its language's message. The exclude
    // case must avoid both and succeed.
    for (const auto& c : cases) {
        auto files = walk::collect_files(t / "proj", c.include, c.exclude, {});
        if (c.error.empty()) {
            ASSERT_TRUE(files.has_value()) << files.error().to_string();
            EXPECT_EQ(paths_of(*files), std::vector<std::string>{"a.py"});
        } else {
            ASSERT_FALSE(files.has_value());
            EXPECT_EQ(files.error().to_string(), c.error);
            // A size refusal must not be reported as running out of memory.
            EXPECT_FALSE(files.error().is_out_of_memory());
        }
    }
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is counted in KiB here, so 1 << 20 is 1 GiB. A smaller rise shows that neither 5
    // GiB file was read.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1L << 20) << "peak grew in KiB";
}

TEST(Walk, DeepNesting) {
    // Nearly as deep as paths can go; the walk keeps its own stack.
    TempDir t;
    t.mkdir("proj");
    int fd = ::open((t / "proj").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each level is made with mkdirat/openat relative to the previous one, so no full-length path
    // is passed to the kernel.
    for (int i = 0; i < 1900; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    int file = ::openat(fd, "deep.py", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
    auto got = collect(t / "proj");
    ASSERT_EQ(got.size(), 1u);
    // "d/" repeated 1900 times (3800 characters) plus "deep.py" (7).
    EXPECT_EQ(got[0].size(), 1900u * 2 + 7);
    EXPECT_TRUE(got[0].ends_with("d/d/deep.py"));
}

TEST(Walk, HundredThousandFiles) {
    TempDir t;
    for (int d = 0; d < 100; ++d) {
        std::string dir = t / ("proj/d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 1000; ++f) {
            // Every tenth name is .md, so each directory has 900 source files among its 1000.
            std::string name = dir + "/f" + std::to_string(f) + (f % 10 == 0 ? ".md" : ".py");
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    auto files = walk::collect_files(t / "proj", {}, {"d9*/**"}, {});
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->size(), 89u * 900u);
    EXPECT_TRUE(std::is_sorted(files->begin(), files->end(),
                               [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; }));
}

// ---------------------------------------------------------------------------
// Manifests

TEST(Walk, Manifests) {
    TempDir t;
    Environment env(t / "home");
    // Only exact-case names are manifests here. "go.sum", "Package.json" and "cargo.toml" are left
    // out, and so are the hidden and ignored directories, while node_modules gets no special
    // treatment. Each file's contents are its own path.
    for (const char* f : {"package.json", "web/package.json", "node_modules/x/package.json", "py/pyproject.toml",
                          "rs/Cargo.toml", "go/go.mod", "go/go.sum", "x/Package.json", ".hidden/package.json",
                          "ignored/package.json", "cargo.toml"})
        t.write(std::string("proj/") + f, f);
    // A manifest whose contents are not valid UTF-8 is left out.
    t.write("proj/bad/package.json", "\xff");
    t.write("proj/.ignore", "ignored/\n");
    auto m = walk::collect_manifests(t / "proj");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(paths_of(*m), (std::vector<std::string>{"go/go.mod", "node_modules/x/package.json", "package.json",
                                                      "py/pyproject.toml", "rs/Cargo.toml", "web/package.json"}));
    // The first entry in sort order holds its own path as contents, which shows that contents are
    // read per file.
    EXPECT_EQ((*m)[0].contents, "go/go.mod");
}

// ---------------------------------------------------------------------------
// Oracles

namespace {

struct TreeShape {
    std::vector<std::string> files;
    // Keys are paths relative to the tree's root, e.g. "a/.gitignore" or ".git/info/exclude".
    std::map<std::string, std::string> ignore_files;  // path -> contents
};

// A random tree of source and other files, with ignore files drawn from a
// pool of rules that covers negation, anchoring, directory rules, '**',
// classes and wildcards.
TreeShape random_tree(std::mt19937& rng, const char* ignore_name, bool allow_exclude) {
    // "x y" checks names with a space. "pkg.py" is a directory named like a source file.
    static const char* dirs[] = {"a", "b", "src", "build", "gen", "lib", "keep", "x y", "deep", "pkg.py"};
    static const char* files[] = {"m.py", "n.ts", "o.tsx", "keep.py", "gen.py", "x1.py", "a.py", "b.py",
                                  "README.md", "t.d.ts", "util.mts", "z.cts", "build.py", "ab.py", "pkg.py"};
    // Includes a comment line, an empty line, and rules that only match directories, only
    // root-level entries or single characters.
    static const char* rules[] = {"*.ts", "build/", "/m.py", "a/*.py", "!keep.py", "b/**/x1.py", "**/gen",
                                  "src", "deep/", "!deep/", "x?.py", "[ab].py", "!a.py", "lib/**", "*.tsx",
                                  "/src/", "keep/", "!keep/", "gen.py", "**/b/*.py", "#comment", "", "a/",
                                  "!b.py", "*.py", "!*.ts", "deep/**/m.py", "x y/", "util.*", "!/src/n.ts",
                                  "pkg.py/", "!pkg.py/", "**/pkg.py/m.py", "a/**", "*/", "/*.py",
                                  "**/*.py", "a/**/", "[!a]*.py", "!**/m.py", "*/m.py", "deep/*",
                                  "!gen/", "?", "*.p[y]", "b/", "!b/keep.py", "**/src/**"};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    TreeShape t;
    std::vector<std::string> all_dirs = {""};
    // Twelve attempts, each adding a child under a random existing directory. A parent already
    // three slashes deep is skipped, and duplicates are dropped, so there are at most 13
    // directories counting the root.
    for (int i = 0; i < 12; ++i) {
        std::string parent = all_dirs[pick(all_dirs.size())];
        if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
        std::string d = (parent.empty() ? "" : parent + "/") + dirs[pick(std::size(dirs))];
        if (std::find(all_dirs.begin(), all_dirs.end(), d) == all_dirs.end()) all_dirs.push_back(d);
    }
    std::set<std::string> seen;
    for (const std::string& d : all_dirs) {
        for (int i = 0; i < 5; ++i) {
            std::string f = (d.empty() ? "" : d + "/") + files[pick(std::size(files))];
            // A file whose path equals a directory's path is skipped, so "pkg.py" cannot be both.
            bool is_dir = std::find(all_dirs.begin(), all_dirs.end(), f) != all_dirs.end();
            if (!is_dir && seen.insert(f).second) t.files.push_back(f);
        }
        // The root always gets an ignore file and every other directory gets one a third of the
        // time. Each holds 1 to 5 rules drawn from the pool.
        if (pick(3) == 0 || d.empty()) {
            std::string text;
            std::size_t n = 1 + pick(5);
            for (std::size_t i = 0; i < n; ++i) text += std::string(rules[pick(std::size(rules))]) + "\n";
            t.ignore_files[(d.empty() ? "" : d + "/") + ignore_name] = text;
        }
    }
    // When allowed, half of the trees also get one info/exclude rule.
    if (allow_exclude && pick(2) == 0) t.ignore_files[".git/info/exclude"] = std::string(rules[pick(std::size(rules))]) + "\n";
    return t;
}

void materialize(const TempDir& t, const std::string& root, const TreeShape& shape) {
    // Writes only the files. Ignore files are written by the caller, after `git init` creates
    // `.git/info`.
    for (const std::string& f : shape.files) t.write(root + "/" + f);
}

std::string describe(const TreeShape& shape) {
    std::string out;
    // Lists every ignore file with its text, so a failure shows the rules that produced it.
    for (const auto& [p, text] : shape.ignore_files) out += "--- " + p + "\n" + text;
    return out;
}

}  // namespace

TEST(WalkOracle, GitLsFiles) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 40; ++round) {
        TempDir t;
        Environment env(t / "home");
        TreeShape shape = random_tree(rng, ".gitignore", true);
        materialize(t, "repo", shape);
        git_init(t / "repo");
        for (const auto& [p, text] : shape.ignore_files) t.write("repo/" + p, text);
        // Every fourth round also adds a global excludes file under the private HOME.
        if (round % 4 == 0) t.write("home/.config/git/ignore", "*.cts\n!z.cts\nlib/\n");
        auto want = expected_from(git_untracked(t / "repo"));
        EXPECT_EQ(collect(t / "repo"), want) << describe(shape);
        // Walking a subdirectory: the rules of the directories above it
        // still apply, anchored where they were written.
        for (const char* sub : {"a", "b", "src", "deep"}) {
            if (!fs::is_directory(t / ("repo/" + std::string(sub)))) continue;
            int status = 0;
            // Exit status 0 means git considers the directory itself ignored.
            run("cd " + quote(t / "repo") + " && git check-ignore -q " + sub + "/", &status);
            if (status == 0) continue;  // ignored itself: git lists nothing there
            // Run inside the subdirectory, git lists paths relative to it, the same base the walk
            // uses for that root.
            EXPECT_EQ(collect(t / ("repo/" + std::string(sub))), expected_from(git_untracked(t / ("repo/" + std::string(sub)))))
                << sub << "\n" << describe(shape);
        }
    }
}

TEST(WalkOracle, GitNestedRepositories) {
    std::mt19937 rng(7);
    for (int round = 0; round < 10; ++round) {
        TempDir t;
        Environment env(t / "home");
        TreeShape outer = random_tree(rng, ".gitignore", false);
        TreeShape inner = random_tree(rng, ".gitignore", false);
        materialize(t, "repo", outer);
        materialize(t, "repo/nested", inner);
        git_init(t / "repo");
        git_init(t / "repo/nested");
        for (const auto& [p, text] : outer.ignore_files) t.write("repo/" + p, text);
        for (const auto& [p, text] : inner.ignore_files) t.write("repo/nested/" + p, text);
        // git lists the nested repository as one entry; its files are what
        // git lists inside it.
        auto listed = git_untracked(t / "repo");
        // An untracked nested repository appears in the outer listing as one "nested/" entry. If
        // outer rules ignore it, it is absent and none of its files are expected.
        bool nested_listed = std::find(listed.begin(), listed.end(), "nested/") != listed.end();
        if (nested_listed)
            for (const std::string& p : git_untracked(t / "repo/nested")) listed.push_back("nested/" + p);
        EXPECT_EQ(collect(t / "repo"), expected_from(listed)) << describe(outer) << "=== nested\n" << describe(inner);
    }
}

TEST(WalkOracle, GitThousandRuleGitignore) {
    TempDir t;
    Environment env(t / "home");
    std::string rules;
    for (int i = 0; i < 1000; ++i) {
        // Case 0 ignores gen_i.py. Case 1 ignores an anchored d(i%40)/f<i>.py. Case 2 whitelists
        // the gen file from case 0 two lines earlier. Case 3 ignores the directory d(i%50).
        switch (i % 4) {
        case 0: rules += "gen_" + std::to_string(i) + ".py\n"; break;
        case 1: rules += "/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".py\n"; break;
        case 2: rules += "!gen_" + std::to_string(i - 2) + ".py\n"; break;
        default: rules += "d" + std::to_string(i % 50) + "/\n"; break;
        }
    }
    for (int i = 0; i < 2000; ++i) {
        t.write("repo/gen_" + std::to_string(i) + ".py");
        // Files go into d0–d59, so some directories are named by directory rules and some by
        // anchored file rules.
        t.write("repo/d" + std::to_string(i % 60) + "/f" + std::to_string(i) + ".py");
    }
    t.write("repo/.gitignore", rules);
    git_init(t / "repo");
    auto want = expected_from(git_untracked(t / "repo"));
    EXPECT_GT(want.size(), 1000u);
    EXPECT_EQ(collect(t / "repo"), want);
}

TEST(WalkOracle, HundredThousandLineGitignore) {
    // 100 000 lines of literal names or of wildcards, with whitelist lines
    // before and after them: the walk selects what git selects.
    for (bool wildcard : {false, true}) {
        SCOPED_TRACE(wildcard ? "wildcards" : "literal names");
        TempDir t;
        Environment env(t / "home");
        const std::string tail = wildcard ? "[ab]*.py\n" : ".py\n";
        // The leading whitelists are overridden by the later ignore lines for the same names,
        // because the last match wins. The trailing ones (x7, x42b_z.py) restore those files.
        std::string rules = "!x3" + tail + "!x0a.py\n";
        for (int i = 0; i < 99996; ++i) rules += "x" + std::to_string(i) + tail;
        rules += "!x7" + tail + "!x42b_z.py\n";
        for (int i : {0, 1, 3, 7, 42, 63, 99995, 99996, 100000}) {
            std::string n = "x" + std::to_string(i);
            // Nine names × four suffixes × two directories make 72 files. With ".py" only the bare
            // name is ignored; with "[ab]*.py" only the "a" and "b_z" forms are.
            for (const char* suffix : {".py", "a.py", "b_z.py", "c.py"}) {
                t.write("repo/" + n + suffix);
                t.write("repo/sub/" + n + suffix);
            }
        }
        t.write("repo/.gitignore", rules);
        git_init(t / "repo");
        auto want = expected_from(git_untracked(t / "repo"));
        EXPECT_GT(want.size(), 20u);
        EXPECT_LT(want.size(), 72u);
        std::string log = stderr_of([&] { EXPECT_EQ(collect(t / "repo"), want); });
        EXPECT_EQ(log, "");
        // ripgrep tries each wildcard line in turn on every file (tens of
        // seconds here), so it is asked about the literal names only.
        if (!wildcard) {
            EXPECT_EQ(expected_from(rg_files(t / "repo")), want);
        }
    }
}

TEST(WalkOracle, ByteOrderMarkAtTheStartOfIgnoreFiles) {
    // Each kind of ignore file, saved with a byte-order mark: its first rule
    // applies, and the same bytes at the start of a later line stay part of
    // that line's rule. git does not read .ignore files; they are read
    // alike.
    const char* const where[] = {"repo/.gitignore", "repo/.git/info/exclude", "home/.config/git/ignore",
                                 "home/my-excludes", "repo/.ignore"};
    for (const char* file : where) {
        SCOPED_TRACE(file);
        TempDir t;
        Environment env(t / "home");
        for (const char* f : {"a.py", "b.py", "c.py", "sub/a.py"}) t.write(std::string("repo/") + f);
        git_init(t / "repo");
        // Only this case needs a gitconfig that points at the file.
        if (std::string_view(file) == "home/my-excludes")
            t.write("home/.gitconfig", "[core]\n\texcludesFile = ~/my-excludes\n");
        t.write(file, "\xEF\xBB\xBF" "a.py\n\xEF\xBB\xBF" "b.py\n");
        // "a.py" is ignored everywhere, because the mark before the first rule is dropped. The
        // marked second line cannot match "b.py", so b.py stays.
        const std::vector<std::string> want = {"b.py", "c.py"};
        EXPECT_EQ(collect(t / "repo"), want);
        if (std::string_view(file) != "repo/.ignore") {
            EXPECT_EQ(expected_from(git_untracked(t / "repo")), want);
        }
    }
}

TEST(WalkOracle, RipgrepIgnoreFiles) {
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        TempDir t;
        Environment env(t / "home");
        // Outside a repository: .ignore files apply, .gitignore files do not.
        TreeShape shape = random_tree(rng, round % 2 ? ".ignore" : ".gitignore", false);
        materialize(t, "tree", shape);
        for (const auto& [p, text] : shape.ignore_files) t.write("tree/" + p, text);
        // Every third round adds an .ignore above the root. It drops .mts files other than
        // util.mts.
        if (round % 3 == 0) t.write(".ignore", "*.mts\n!util.mts\n");
        auto want = expected_from(rg_files(t / "tree"));
        EXPECT_EQ(collect(t / "tree"), want) << describe(shape);
    }
}
