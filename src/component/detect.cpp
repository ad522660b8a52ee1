// Detection: manifests to components, source files to their owners, and
// distinct display names.
#include "component/detect.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace kestro::component {

namespace {

// Walks code points with utf8::next; `begin` is set at the first non-whitespace code point and
// `end` just past the last one. If there is none, `begin` stays at s.size() (or 0 for empty input)
// and `end` at 0, so the empty view is returned. Example: "  ab " gives begin 2, end 4, "ab".
std::string_view trim(std::string_view s) {
    std::size_t pos = 0, begin = s.size(), end = 0;
    while (pos < s.size()) {
        std::size_t at = pos;
        char32_t c = utf8::next(s, pos);
        if (!utf8::is_whitespace(c)) {
            if (begin == s.size()) begin = at;
            end = pos;
        }
    }
    return begin >= end ? std::string_view{} : s.substr(begin, end - begin);
}

// Returns the text from the start of the first non-whitespace code point, or the empty view if
// every code point is whitespace.
std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t at = pos;
        if (!utf8::is_whitespace(utf8::next(s, pos))) return s.substr(at);
    }
    return {};
}

// substr clamps to the text's size, so a text shorter than `prefix` simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Calls `line` for every line: the text is cut after each '\n', which goes
// with a single '\r' before it; a last piece without '\n' counts unless empty.
template <class F>
void for_each_line(std::string_view text, F&& line) {
    std::size_t start = 0;
    // Empty text never calls `line`. Text ending in '\n' yields no extra empty piece, since
    // `start` then equals the size.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            line(text.substr(start));
            return;
        }
        std::string_view piece = text.substr(start, nl - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        // A callback that returns false stops the walk; toml_name and go_mod_name use this to stop
        // at their first match. The return value for the final piece without '\n' is ignored.
        if (!line(piece)) return;
        start = nl + 1;
    }
}

// Gives the whole text when there is no '/', and "" when the text ends in '/'.
std::string_view after_last_slash(std::string_view s) {
    std::size_t slash = s.rfind('/');
    return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

}  // namespace

// Example: "src/a.c" gives "src", while "a.c" and "/x" give "". Root files therefore all share the
// empty segment that Detector keeps for them.
std::string_view first_segment(std::string_view path) {
    std::size_t slash = path.find('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// Only exact, case-sensitive base names match. detect ranks the kinds by their enumerator order
// when one directory holds several manifests.
std::optional<ManifestKind> manifest_kind(std::string_view file_name) {
    if (file_name == "package.json") return ManifestKind::PackageJson;
    if (file_name == "pyproject.toml") return ManifestKind::PyProject;
    if (file_name == "Cargo.toml") return ManifestKind::Cargo;
    if (file_name == "go.mod") return ManifestKind::GoMod;
    return std::nullopt;
}

// A line-based scan, not a TOML parser. `table` follows the last "[...]" header, with one '[' and
// every trailing ']' removed and then trimmed, and it is "" before any header. The first `name =
// value` line inside a listed table wins. Example: `name = "kestro"` under "[package]" gives
// kestro; "names = x" is skipped because "s" is not '='.
std::optional<std::string> toml_name(std::string_view text, const std::vector<std::string_view>& tables) {
    std::string_view table;
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = trim(raw);
        if (starts_with(line, "[")) {
            line.remove_prefix(1);
            while (!line.empty() && line.back() == ']') line.remove_suffix(1);
            table = trim(line);
            return true;
        }
        if (std::find(tables.begin(), tables.end(), table) == tables.end()) return true;
        if (!starts_with(line, "name")) return true;
        std::string_view rest = trim_start(line.substr(4));
        if (!starts_with(rest, "=")) return true;
        std::string_view value = trim(rest.substr(1));
        // Any run of either quote kind is stripped from both ends, so mismatched quotes are also
        // removed.
        auto quote = [](char c) { return c == '"' || c == '\''; };
        while (!value.empty() && quote(value.front())) value.remove_prefix(1);
        while (!value.empty() && quote(value.back())) value.remove_suffix(1);
        found = std::string(value);
        return false;
    });
    return found;
}

// Takes the first line that starts with "module " and keeps the segment after its last '/'.
// Example: "module example.com/tools/kestro" gives "kestro"; nullopt if no such line exists.
std::optional<std::string> go_mod_name(std::string_view text) {
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = trim(raw);
        if (!starts_with(line, "module ")) return true;
        found = std::string(after_last_slash(trim(line.substr(7))));
        return false;
    });
    return found;
}

std::optional<std::string> declared_name(ManifestKind kind, std::string_view contents) {
    switch (kind) {
    case ManifestKind::PackageJson: return package_json_name(contents);
    // Either table can supply the name; whichever has a name line first in the file wins.
    case ManifestKind::PyProject: return toml_name(contents, {"project", "tool.poetry"});
    case ManifestKind::Cargo: return toml_name(contents, {"package"});
    case ManifestKind::GoMod: return go_mod_name(contents);
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

// `group` is the directory part before the last '/': "apps/web" gets group "apps", while "web" or
// "" gets none. `path` is moved only after substr has read it.
Component new_component(std::string name, std::string path) {
    Component c;
    c.name = std::move(name);
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) c.group = path.substr(0, slash);
    c.path = std::move(path);
    return c;
}

namespace {

// `new_index` is indexed by old component number and must cover every stored value. An empty entry
// erases the key; erase returns the next iterator, so no entry is skipped.
void renumber_values(StringMap<std::size_t>& table, const std::vector<std::optional<std::size_t>>& new_index) {
    for (auto it = table.begin(); it != table.end();) {
        if (const auto& to = new_index[it->second]) {
            it->second = *to;
            ++it;
        } else {
            it = table.erase(it);
        }
    }
}

}  // namespace

// `longest_` only grows, even for a key that was already present, so it stays an upper bound on
// key length. longest_prefix relies on it to cap how much text it examines.
void PrefixMap::emplace(std::string key, std::size_t component) {
    longest_ = std::max(longest_, key.size());
    map_.emplace(std::move(key), component);
}

void PrefixMap::insert_or_assign(std::string key, std::size_t component) {
    longest_ = std::max(longest_, key.size());
    map_.insert_or_assign(std::move(key), component);
}

// `longest_` is left as it is; a bound that is too large is still valid.
void PrefixMap::renumber(const std::vector<std::optional<std::size_t>>& new_index) {
    renumber_values(map_, new_index);
}

namespace {

// The last '/' of `text` before `end` that is not its first byte, or npos.
std::size_t slash_before(std::string_view text, std::size_t end) {
    // A slash at index 0 is reported as npos, so the empty prefix is never tried. Example for
    // "a/b/c": end 5 gives 3, end 3 gives 1, and end 1 gives npos.
    const std::size_t k = end == 0 ? std::string_view::npos : text.rfind('/', end - 1);
    return k == 0 ? std::string_view::npos : k;
}

}  // namespace

// Example: keys {"apps/web"}, so longest_ is 8. For "apps/web/src/a.ts", `reach` is "apps/web/",
// and the first probe is text[0,8), which is found. Detector::owner passes whole=false, so a path
// equal to a manifest directory is not owned by it.
std::optional<std::size_t> PrefixMap::longest_prefix(std::string_view text, bool whole) const {
    if (map_.empty()) return std::nullopt;
    // Longest first, each prefix hashed on its own, as long as that has cost
    // no more than twice the text: most look-ups end at the first or second.
    const std::string_view reach = text.substr(0, longest_ + 1);  // and the '/' after the longest
    // The whole text is tried only when it could be a key, meaning it is no longer than
    // `longest_`.
    std::size_t end = whole && !text.empty() && text.size() <= longest_ ? text.size()
                                                                        : slash_before(reach, reach.size());
    for (std::size_t spent = 0; end != std::string_view::npos; end = slash_before(reach, end)) {
        // `spent` sums the lengths hashed so far, and the check runs before each probe. Example:
        // for a 100-byte text, probes of 90 and 80 bytes reach 170, but a third of 70 would reach
        // 240 > 200. The loop then breaks with text[0,70) still unprobed, and the single pass
        // below picks it up.
        if ((spent += end) > 2 * text.size()) break;
        const auto it = map_.find(text.substr(0, end));
        if (it != map_.end()) return it->second;
    }
    // npos here means every candidate was probed without a match.
    if (end == std::string_view::npos) return std::nullopt;

    // The rest, text[0, end) and its prefixes, in one pass: the hash of each
    // as fed so far, finished only where it is looked up.
    const std::string_view rest = text.substr(0, end);
    struct Prefix {
        std::size_t end;
        StreamHash hash;
    };
    std::vector<Prefix> prefixes;
    // An upper bound: slashes at index 0 add no entry.
    prefixes.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1);
    StreamHash hash;
    std::size_t fed = 0;
    auto add = [&](std::size_t to) {
        hash.write(rest.substr(fed, to - fed));
        fed = to;
        prefixes.push_back({to, hash});
    };
    for (std::size_t k = rest.find('/'); k != std::string_view::npos; k = rest.find('/', k + 1))
        if (k > 0) add(k);
    add(rest.size());
    for (auto p = prefixes.rbegin(); p != prefixes.rend(); ++p) {
        // The hash streamed in pieces must equal the map's hash of the same whole string for a
        // stored key to be found. Probing from the back tries the longest prefix first.
        const auto it = map_.find(Prehashed{rest.substr(0, p->end), p->hash.hash()});
        if (it != map_.end()) return it->second;
    }
    return std::nullopt;
}

void Detector::add_root(std::string directory, std::size_t component) {
    // Through PrefixMap::emplace, so the first component given for a directory keeps it.
    roots_.emplace(std::move(directory), component);
}

void Detector::add_top_dir(std::string segment, std::size_t component) {
    // emplace keeps an existing entry for the segment.
    top_dirs_.emplace(std::move(segment), component);
}

void Detector::renumber(const std::vector<std::optional<std::size_t>>& new_index) {
    roots_.renumber(new_index);
    renumber_values(top_dirs_, new_index);
}

std::optional<std::size_t> Detector::owner(std::string_view path) const {
    // A manifest directory d owns the path when the path continues d with a
    // '/'; every such d is a prefix ending just before one of the path's
    // slashes, and the longest of them is the deepest.
    if (auto root = roots_.longest_prefix(path, false)) return root;
    // Root files look up the empty segment, which is the key of the "(root)" fallback.
    auto it = top_dirs_.find(first_segment(path));
    if (it != top_dirs_.end()) return it->second;
    return std::nullopt;
}

// Example: "web" at apps/web and libs/web becomes "apps/web" and "libs/web". For "web" at a/x/web
// and b/x/web, pass one gives "x/web" to both. Pass two produces the same "x/web", so nothing
// changes and the loop stops; the final loop then uses the paths "a/x/web" and "b/x/web".
void make_names_distinct(std::vector<Component>& components) {
    auto counts = [&] {
        StringMap<std::size_t> count;
        for (const auto& c : components) ++count[c.name];
        return count;
    };
    for (int pass = 0; pass < 2; ++pass) {
        // Counts are taken from the names at the start of the pass, so a rename made during a pass
        // does not affect that pass's checks. find always succeeds, because each name looked up
        // was counted.
        auto count = counts();
        bool changed = false;
        for (auto& c : components) {
            // Components without a group are skipped here; they can only change through the
            // fallback to path at the end.
            if (c.group.empty() || count.find(c.name)->second < 2) continue;
            std::string candidate(after_last_slash(c.group));
            candidate += '/';
            candidate += after_last_slash(c.name);
            if (candidate != c.name) {
                c.name = std::move(candidate);
                changed = true;
            }
        }
        if (!changed) break;
    }
    auto count = counts();
    for (auto& c : components) {
        if (count.find(c.name)->second >= 2) c.name = c.path;
    }
}

Detection detect(const FileSet& files, const FileSet& manifests) {
    Detection d;

    // The winning manifest of each directory.
    struct Entry {
        ManifestKind kind;
        std::optional<std::string> name;
    };
    // An ordered map, so manifest components are created in directory order.
    std::map<std::string, Entry, std::less<>> table;
    for (const auto& manifest : manifests) {
        std::string_view path = manifest.relative_path;
        auto kind = manifest_kind(after_last_slash(path));
        if (!kind) continue;
        std::size_t slash = path.rfind('/');
        // A manifest at the root ("package.json") or directly under a leading '/' gives no
        // component; such files fall to the "(root)" fallback instead.
        if (slash == std::string_view::npos || slash == 0) continue;
        std::string_view dir = path.substr(0, slash);
        auto it = table.find(dir);
        // The winner is decided by kind alone, so a losing manifest is never read.
        if (it != table.end() && it->second.kind <= *kind) continue;
        Entry entry{*kind, declared_name(*kind, manifest.contents)};
        if (it == table.end()) table.emplace(std::string(dir), std::move(entry));
        else it->second = std::move(entry);
    }

    // One component per manifest directory.
    for (auto& [dir, entry] : table) {
        // Without a declared name, the display name is the directory's last segment; `package`
        // keeps only a declared name.
        std::string name = entry.name ? *entry.name : std::string(after_last_slash(dir));
        Component c = new_component(std::move(name), dir);
        c.package = std::move(entry.name);
        // The index is taken before push_back, so it is the new component's position.
        d.detector.add_root(dir, d.components.size());
        d.components.push_back(std::move(c));
    }
    d.files_of.resize(d.components.size());

    // Every file to its owner, creating fallback components.
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string_view path = files[i].relative_path;
        // The first unowned file of a segment creates the fallback component and registers it as a
        // top directory. Later files of that segment are then found by owner.
        if (auto owner = d.detector.owner(path)) {
            d.files_of[*owner].push_back(i);
            continue;
        }
        std::string segment(first_segment(path));
        Component c = segment.empty() ? new_component("(root)", "") : new_component(segment, segment);
        d.detector.add_top_dir(std::move(segment), d.components.size());
        d.components.push_back(std::move(c));
        // Keeps files_of aligned with components; a fallback component always starts with one
        // file.
        d.files_of.push_back({i});
    }

    // Components without files go.
    std::vector<std::optional<std::size_t>> new_index(d.components.size());
    std::size_t kept = 0;
    // A stable in-place compaction: kept components keep their order, and `new_index` records
    // where each one moves. Only manifest components can end up without files.
    for (std::size_t i = 0; i < d.components.size(); ++i) {
        if (d.files_of[i].empty()) continue;
        new_index[i] = kept;
        if (kept != i) {
            d.components[kept] = std::move(d.components[i]);
            d.files_of[kept] = std::move(d.files_of[i]);
        }
        ++kept;
    }
    if (kept != d.components.size()) {
        d.components.resize(kept);
        d.files_of.resize(kept);
        // Renumbering is skipped when nothing was dropped, since every index then maps to itself.
        d.detector.renumber(new_index);
    }

    // Shared display names.
    make_names_distinct(d.components);
    return d;
}

void ComponentGraph::normalize() {
    // Stable sorts by path, by (from, to) and by (component, qualified name). Items with equal
    // keys keep their prior relative order.
    std::stable_sort(components.begin(), components.end(),
                     [](const Component& a, const Component& b) { return a.path < b.path; });
    std::stable_sort(edges.begin(), edges.end(), [](const ComponentEdge& a, const ComponentEdge& b) {
        if (int c = a.from.compare(b.from)) return c < 0;
        return a.to < b.to;
    });
    std::stable_sort(classes.begin(), classes.end(), [](const PlacedClass& a, const PlacedClass& b) {
        if (int c = a.component.compare(b.component)) return c < 0;
        return a.cls.qualified < b.cls.qualified;
    });
}

}  // namespace kestro::component
