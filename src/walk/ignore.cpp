/*
 * Compiles gitignore-syntax files into a GlobSet with per-rule flags, and keeps a stack of those
 * matchers that mirrors the walk's depth. IgnoreStack::for_root reads the root's parent
 * directories and the global excludes file once; the walker must then call push for the root (with
 * relative "") and for each directory it enters, and a matching pop when it leaves. is_ignored
 * scans the levels innermost first, then the parents closest first. It returns at the first
 * ".ignore" answer and otherwise keeps the innermost git and exclude answers for afterwards. The
 * mutable scratch buffers (hits, scratch) are reused by every query on the same object.
 */
#include "walk/ignore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/utf8.h"
#include "walk/fs.h"
#include "walk/glob.h"

namespace kestro::walk {

// ---------------------------------------------------------------------------
// One ignore file

struct IgnoreFile::Impl {
    // Pattern i of the set answers for rules[i]; both are filled in line order by parse.
    GlobSet set;
    struct Rule {
        bool whitelist;
        bool only_dir;
    };
    std::vector<Rule> rules;
    // Reused output of set.matches, so matched allocates only when more rules hit than ever
    // before.
    mutable std::vector<int> hits;
};

IgnoreFile::IgnoreFile() = default;
IgnoreFile::IgnoreFile(IgnoreFile&&) noexcept = default;
IgnoreFile& IgnoreFile::operator=(IgnoreFile&&) noexcept = default;
IgnoreFile::~IgnoreFile() = default;

// A parse that kept no lines leaves impl_ null, so both tests cover the no-rules case.
bool IgnoreFile::empty() const { return !impl_ || impl_->rules.empty(); }

Match IgnoreFile::matched(std::string_view path, bool is_dir) const {
    if (empty()) return Match::None;
    // hits come back ascending, so walking them in reverse meets the last line of the file first.
    // For example, "*.log" then "!keep.log" gives hits {0,1} for keep.log, and rule 1 answers
    // Whitelist.
    impl_->set.matches(path, impl_->hits);
    // The last matching rule decides; rules for directories only pass over
    // other entries.
    for (auto it = impl_->hits.rbegin(); it != impl_->hits.rend(); ++it) {
        const Impl::Rule& r = impl_->rules[static_cast<std::size_t>(*it)];
        // A file is not answered by a directory-only rule, so an earlier rule in the file may
        // still decide it.
        if (r.only_dir && !is_dir) continue;
        return r.whitelist ? Match::Whitelist : Match::Ignore;
    }
    return Match::None;
}

namespace {

// Trailing White_Space characters removed.
std::string_view trim_end(std::string_view s) {
    // keep is the byte offset just past the last non-whitespace character. For "ab  ", keep ends
    // at 2; for an all-blank line it stays 0, giving an empty view.
    std::size_t pos = 0, keep = 0;
    while (pos < s.size()) {
        char32_t c = utf8::next(s, pos);
        if (!utf8::is_whitespace(c)) keep = pos;
    }
    return s.substr(0, keep);
}

struct Compiled {
    Glob glob;
    bool whitelist = false;
    bool only_dir = false;
};

// One line of an ignore file; nullopt for blanks and comments.
std::optional<std::expected<Compiled, std::string>> compile_line(std::string_view line) {
    // The test is made before trimming, and leading blanks are never trimmed, so " #x" is a rule
    // rather than a comment.
    if (line.starts_with("#")) return std::nullopt;
    // A trailing "\ " is an escaped blank and stays.
    if (!line.ends_with("\\ ")) line = trim_end(line);
    if (line.empty()) return std::nullopt;
    // Kept for the error message: trimmed, but with any leading '!' or '/' still in place.
    const std::string_view original = line;
    Compiled c;
    bool absolute = false;
    // The backslash is dropped, so the '!' or '#' reaches the glob as a literal character and sets
    // no whitelist flag.
    if (line.starts_with("\\!") || line.starts_with("\\#")) {
        line.remove_prefix(1);
        absolute = line.starts_with("/");
    } else {
        if (line.starts_with("!")) {
            c.whitelist = true;
            line.remove_prefix(1);
        }
        if (line.starts_with("/")) {
            // Anchored to the directory of the file: a slash anywhere makes
            // the glob match whole relative paths only.
            line.remove_prefix(1);
            absolute = true;
        }
    }
    // The slash test runs on the trimmed line, so "build/" becomes the slashless "build" with
    // only_dir set. An escaping backslash before that slash is dropped too.
    if (line.ends_with("/")) {
        c.only_dir = true;
        line.remove_suffix(1);
        if (line.ends_with("\\")) line.remove_suffix(1);
    }
    std::string actual(line);
    if (!absolute && actual.find('/') == std::string::npos) {
        if (!(actual.starts_with("**/") || actual == "**")) actual = "**/" + actual;
    }
    // "dir/**" matches what is inside the directory, not the directory.
    if (actual.ends_with("/**")) actual += "/*";
    // '*' and '?' must not cross '/', as in git.
    auto glob = parse_glob(actual, GlobOptions{.literal_separator = true});
    // parse later prefixes this message with "line {n}: ".
    if (!glob) return std::unexpected(glob_error(original, glob.error()));
    c.glob = std::move(*glob);
    return c;
}

}  // namespace

IgnoreFile IgnoreFile::parse(std::string_view text, std::vector<std::string>& errors) {
    // Some editors start a UTF-8 file with a byte-order mark. git skips it
    // there, and only there: elsewhere the same bytes are part of a rule.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<Compiled> lines;
    std::size_t lineno = 0;
    while (!text.empty()) {
        // Every line is counted, including blanks and comments, so the numbers in errors match the
        // file.
        ++lineno;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // A '\r' is removed only when a newline follows it, so a last line that has no newline
        // keeps a trailing '\r'.
        if (line.ends_with("\r") && nl != std::string_view::npos) line.remove_suffix(1);
        std::string tag = "line " + std::to_string(lineno) + ": ";
        // Reading stops at the first line that is not UTF-8.
        if (!is_valid_utf8(line)) {
            errors.push_back(tag + "stream did not contain valid UTF-8");
            break;
        }
        auto compiled = compile_line(line);
        if (!compiled) continue;
        // A bad glob is reported, but the remaining lines are still compiled.
        if (!*compiled) {
            errors.push_back(tag + compiled->error());
            continue;
        }
        lines.push_back(std::move(**compiled));
    }
    IgnoreFile out;
    // With no usable line, impl_ stays null and empty() is true.
    if (lines.empty()) return out;
    std::vector<Glob> globs;
    std::vector<Impl::Rule> rules;
    globs.reserve(lines.size());
    rules.reserve(lines.size());
    // Globs and flags are pushed in the same order, which keeps the index correspondence that
    // matched relies on.
    for (Compiled& c : lines) {
        globs.push_back(std::move(c.glob));
        rules.push_back({c.whitelist, c.only_dir});
    }
    // If the set fails to compile, every rule of this file is dropped and the problem is reported
    // once.
    auto set = GlobSet::compile(globs);
    if (!set) {
        errors.push_back(set.error().to_string());
        return out;
    }
    out.impl_ = std::make_unique<Impl>(Impl{std::move(*set), std::move(rules), {}});
    return out;
}

IgnoreFile IgnoreFile::read(const std::string& path, std::vector<std::string>& errors) {
    std::string text;
    ReadStatus st = read_file(path, text);
    const std::string shown = lossy_utf8(path);
    if (st.err != 0) {
        // A file that cannot even be looked up (missing, a dangling or
        // looping link, a directory that cannot be searched) counts as absent.
        struct stat probe;
        if (!st.opened && (st.err == ENOENT || ::stat(path.c_str(), &probe) != 0)) return IgnoreFile();
        errors.push_back(shown + ": " + (st.opened ? "line 1: " : "") + os_error(st.err));
        return IgnoreFile();
    }
    std::vector<std::string> own;
    IgnoreFile out = parse(text, own);
    // Parse errors come back without the path, so each one gets the lossily decoded path here.
    for (std::string& e : own) errors.push_back(shown + ": " + e);
    return out;
}

// ---------------------------------------------------------------------------
// The stack

namespace {

// One level per push. rel_len is the length of the directory's root-relative path, used to cut
// entry paths down so they are relative to this directory.
struct Level {
    std::size_t rel_len = 0;
    IgnoreFile ignore, gitignore, exclude;
    bool has_git = false;
    // Whether this directory or one above it is in a git repository: only
    // then are its git rules ever consulted.
    bool git_active = false;
};

struct Parent {
    // The root's canonical path relative to this parent directory.
    std::string prefix;
    IgnoreFile ignore, gitignore, exclude;
    bool has_git = false;
};

// HOME wins when set and non-empty; otherwise the password database is used. If the entry does not
// fit in buf, getpwuid_r fails and the result is nullopt.
std::optional<std::string> home_dir() {
    const char* h = std::getenv("HOME");
    if (h && *h) return std::string(h);
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir)
        return std::string(res->pw_dir);
    return std::nullopt;
}

std::optional<std::string> xdg_config_home() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x) return std::string(x);
    if (auto h = home_dir()) return *h + "/.config";
    return std::nullopt;
}

std::optional<std::string> read_text(const std::string& path) {
    std::string text;
    if (read_file(path, text).err != 0) return std::nullopt;
    return text;
}

// core.excludesFile, found the lazy way: the first line of the form
// "excludesfile = value" in any section, as the usual ignore-aware tools do.
std::optional<std::string> parse_excludes_file(const std::string& config) {
    // RE2 runs in Latin-1 so arbitrary config bytes can be scanned; UTF-8 validity is checked
    // afterwards on the captured value only.
    static const RE2::Options options = [] {
        RE2::Options o(RE2::Latin1);
        o.set_log_errors(false);
        return o;
    }();
    static const RE2 re(
        "(?im)^[\\t\\n\\x0B\\f\\r ]*excludesfile[\\t\\n\\x0B\\f\\r ]*=[\\t\\n\\x0B\\f\\r ]*\"?"
        "[\\t\\n\\x0B\\f\\r ]*([^\\t\\n\\x0B\\f\\r ]+?)[\\t\\n\\x0B\\f\\r ]*\"?[\\t\\n\\x0B\\f\\r ]*$",
        options);
    std::string value;
    if (!RE2::PartialMatch(config, re, &value)) return std::nullopt;
    if (!is_valid_utf8(value)) return std::nullopt;
    if (auto home = home_dir()) {
        std::size_t tilde = value.find('~');
        if (tilde != std::string::npos) value.replace(tilde, 1, *home);
    }
    return value;
}

// The search order is ~/.gitconfig, then $XDG/git/config, then the default $XDG/git/ignore. With
// neither a home directory nor XDG_CONFIG_HOME, no file applies.
std::optional<std::string> global_excludes_path() {
    if (auto home = home_dir()) {
        if (auto text = read_text(*home + "/.gitconfig"))
            if (auto p = parse_excludes_file(*text)) return p;
    }
    auto xdg = xdg_config_home();
    if (!xdg) return std::nullopt;
    if (auto text = read_text(*xdg + "/git/config"))
        if (auto p = parse_excludes_file(*text)) return p;
    return *xdg + "/git/ignore";
}

IgnoreFile global_excludes() {
    auto path = global_excludes_path();
    if (!path) return IgnoreFile();
    struct stat st;
    // stat follows links, so a link to a regular file is read. Anything else gives no rules, and
    // read's problems are discarded.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return IgnoreFile();
    std::vector<std::string> dropped;
    return IgnoreFile::read(*path, dropped);
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The first line of a file, as the reader of ".git" files takes it.
std::optional<std::string> first_line(const std::string& path, int& err) {
    std::string text;
    ReadStatus st = read_file(path, text);
    err = st.err;
    if (st.err != 0) return std::nullopt;
    std::size_t nl = text.find('\n');
    std::string line = text.substr(0, nl);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (text.empty()) return std::nullopt;
    return line;
}

// The repository directory whose info/exclude applies to `dir`: its ".git"
// directory, or for a worktree (".git" is a file) the common directory named
// through "gitdir: ..." and its "commondir" file. nullopt when there is none.
std::optional<std::string> exclude_dir(const std::string& dir, bool git_is_file,
                                       std::vector<std::string>& errors) {
    std::string dot_git = join(dir, ".git");
    if (!git_is_file) return dot_git;
    int err = 0;
    auto line = first_line(dot_git, err);
    if (err != 0) {
        errors.push_back(lossy_utf8(dot_git) + ": " + os_error(err));
        return std::nullopt;
    }
    if (!line || !line->starts_with("gitdir: ")) return std::nullopt;
    // The 8 skips "gitdir: ". A relative target is taken relative to the directory holding the
    // ".git" file.
    std::string real = line->substr(8);
    if (!real.starts_with("/")) real = join(dir, real);
    std::string commondir_file = join(real, "commondir");
    auto common = first_line(commondir_file, err);
    // Without a readable commondir file there is no exclude directory.
    if (!common) return std::nullopt;
    if (common->starts_with(".")) return join(real, *common);
    return *common;
}

// stat follows links. is_file is written only when the path exists.
bool path_exists(const std::string& path, bool& is_file) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    is_file = S_ISREG(st.st_mode);
    return true;
}

}  // namespace

struct IgnoreStack::Impl {
    // parents_git records whether any parent has a ".git". It seeds git_active for the root level.
    std::vector<Parent> parents;  // closest first
    bool parents_git = false;
    IgnoreFile global;
    std::vector<Level> levels;
    mutable std::string scratch;
};

IgnoreStack::IgnoreStack() : impl_(std::make_unique<Impl>()) {}
IgnoreStack::IgnoreStack(IgnoreStack&&) noexcept = default;
IgnoreStack& IgnoreStack::operator=(IgnoreStack&&) noexcept = default;
IgnoreStack::~IgnoreStack() = default;

Result<IgnoreStack> IgnoreStack::for_root(const std::string& root) {
    IgnoreStack stack;
    Impl& s = *stack.impl_;
    s.global = global_excludes();

    char* real = ::realpath(root.c_str(), nullptr);
    // Without a canonical path the parents cannot be known; the walk goes
    // on with the rules inside the tree.
    if (!real) return stack;
    std::string canonical = real;
    std::free(real);

    std::vector<std::string> dirs;  // closest parent first
    // For example, canonical "/a/b" gives cut=2 and dirs {"/a"}, then cut=0 and dirs {"/a","/"}. A
    // canonical root of "/" has no parents.
    for (std::size_t cut = canonical.rfind('/'); canonical.size() > 1;) {
        std::string parent = cut == 0 ? "/" : canonical.substr(0, cut);
        dirs.push_back(parent);
        if (cut == 0) break;
        cut = canonical.rfind('/', cut - 1);
    }

    std::vector<std::string> errors;
    // Read from the top down, so that problems are reported in that order.
    std::vector<Parent> top_down;
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        const std::string& dir = *it;
        Parent p;
        // The root as seen from dir: for "/a" it is "b", and for "/" it is "a/b".
        p.prefix = canonical.substr(dir == "/" ? 1 : dir.size() + 1);
        p.ignore = IgnoreFile::read(join(dir, ".ignore"), errors);
        p.gitignore = IgnoreFile::read(join(dir, ".gitignore"), errors);
        bool git_is_file = false;
        p.has_git = path_exists(join(dir, ".git"), git_is_file);
        if (p.has_git) {
            if (auto ex = exclude_dir(dir, git_is_file, errors))
                p.exclude = IgnoreFile::read(join(*ex, "info/exclude"), errors);
        }
        s.parents_git = s.parents_git || p.has_git;
        top_down.push_back(std::move(p));
    }
    // A single unreadable or invalid parent ignore file fails the whole stack, with every problem
    // listed.
    if (!errors.empty()) {
        std::string msg;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i) msg += '\n';
            msg += errors[i];
        }
        return fail(std::move(msg));
    }
    for (auto it = top_down.rbegin(); it != top_down.rend(); ++it) s.parents.push_back(std::move(*it));
    return stack;
}

void IgnoreStack::push(const std::string& path, std::string_view relative, const DirMarkers& markers) {
    Impl& s = *impl_;
    Level l;
    l.rel_len = relative.size();
    l.has_git = markers.has_git;
    // The first push, for the root, inherits git state from the parents; deeper pushes inherit
    // from the level above.
    bool above = s.levels.empty() ? s.parents_git : s.levels.back().git_active;
    l.git_active = l.has_git || above;
    std::vector<std::string> dropped;
    if (markers.has_ignore) l.ignore = IgnoreFile::read(join(path, ".ignore"), dropped);
    // Outside any repository, ".gitignore" and info/exclude are never read.
    if (l.git_active) {
        if (markers.has_gitignore) l.gitignore = IgnoreFile::read(join(path, ".gitignore"), dropped);
        if (l.has_git) {
            if (auto ex = exclude_dir(path, markers.git_is_file, dropped))
                l.exclude = IgnoreFile::read(join(*ex, "info/exclude"), dropped);
        }
    }
    s.levels.push_back(std::move(l));
}

// Must pair with push, since is_ignored treats levels.back() as the entry's directory.
void IgnoreStack::pop() { impl_->levels.pop_back(); }

bool IgnoreStack::is_ignored(std::string_view relative, std::string_view name, bool is_dir) const {
    const Impl& s = *impl_;
    Match m_git = Match::None, m_exclude = Match::None;
    // Git rules count only when the innermost directory is inside a repository.
    const bool any_git = !s.levels.empty() && s.levels.back().git_active;
    bool saw_git = false;

    auto consult = [&](std::string_view path, const IgnoreFile& ignore, const IgnoreFile& gitignore,
                       const IgnoreFile& exclude, bool has_git) -> Match {
        if (!ignore.empty()) {
            Match m = ignore.matched(path, is_dir);
            if (m != Match::None) return m;
        }
        // Only the innermost answer of each git kind is kept. saw_git is set after a level's own
        // files are consulted, so the repository's top directory still counts, but nothing above
        // it does.
        if (any_git && !saw_git) {
            if (m_git == Match::None && !gitignore.empty()) m_git = gitignore.matched(path, is_dir);
            if (m_exclude == Match::None && !exclude.empty()) m_exclude = exclude.matched(path, is_dir);
        }
        saw_git = saw_git || has_git;
        return Match::None;
    };

    // ".ignore" rules come first whatever the depth, so the first one that
    // answers decides at once.
    Match decided = Match::None;
    for (auto it = s.levels.rbegin(); it != s.levels.rend() && decided == Match::None; ++it) {
        // For example, relative "src/lib/x.c" at a level whose relative path is "src" (rel_len 3)
        // gives "lib/x.c".
        std::string_view path = it->rel_len == 0 ? relative : relative.substr(it->rel_len + 1);
        decided = consult(path, it->ignore, it->gitignore, it->exclude, it->has_git);
    }
    for (auto it = s.parents.begin(); it != s.parents.end() && decided == Match::None; ++it) {
        // A parent with no rules is skipped, but its ".git" still closes off the git rules of
        // directories above it.
        if (it->ignore.empty() && it->gitignore.empty() && it->exclude.empty()) {
            saw_git = saw_git || it->has_git;
            continue;
        }
        // A parent's rules see the entry as prefix/relative, for example "b/src/x.c" under "/a".
        s.scratch.assign(it->prefix);
        if (!s.scratch.empty()) s.scratch += '/';
        s.scratch.append(relative);
        decided = consult(s.scratch, it->ignore, it->gitignore, it->exclude, it->has_git);
    }
    if (decided == Match::None) decided = m_git;
    if (decided == Match::None) decided = m_exclude;
    // The global file sees the root-relative path, and it applies only inside a repository.
    if (decided == Match::None && any_git) decided = s.global.matched(relative, is_dir);
    if (decided != Match::None) return decided == Match::Ignore;
    // No rule answered, so a hidden name is left out. A whitelisting rule has already returned
    // false above.
    return !name.empty() && name.front() == '.';
}

}  // namespace kestro::walk
