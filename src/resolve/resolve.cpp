#include "resolve/resolve.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/hash.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace kestro::resolve {

namespace {

constexpr std::size_t none = IndexedEdge::external;

using Names = std::pair<std::string_view, std::string_view>;

// The classes of one list have distinct qualified names, so a pair of
// positions in it names a pair of classes (and hashes faster than the names).
std::uint64_t pair_key(std::size_t from, std::size_t to) {
    return (static_cast<std::uint64_t>(from) << 32) ^ static_cast<std::uint64_t>(to);
}

bool is_word_char(char32_t c) {
    if (c < 0x80)
        return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return unicode::is_alphanumeric(c);
}

template <class F>
void for_each_identifier(std::string_view text, F&& yield) {
    auto piece = [&](std::size_t begin, std::size_t end) {
        if (begin == end) return;
        std::size_t pos = begin;
        if (unicode::is_alphabetic(utf8::next(text, pos))) yield(text.substr(begin, end - begin));
    };
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (!is_word_char(utf8::next(text, pos))) {
            piece(start, at);
            start = pos;
        }
    }
    piece(start, text.size());
}

// Answers the candidate rule with two hash probes and no walk over the
// classes that share a name: per name its count and first class, per
// (name, module) its first class and the first one after it with another
// qualified name (the fallback when the first is the asking class itself).
//
// For declared relations the module boxes of a name are left out when a
// class of that name exists: files are often named after their main type,
// and a base or an implemented type names the type, never the file. Only the
// names that both a box and another class bear need a second answer, so only
// their other classes go into the second pair of maps.
class NameIndex {
public:
    enum class Asker : bool { Member, Declared };

    explicit NameIndex(std::span<const Class* const> classes) : classes_(classes) {
        std::vector<NameEntry*> entry_of(classes.size());
        by_name_.reserve(classes.size());
        by_module_.reserve(classes.size());
        bool shared = false;
        for (std::size_t i = 0; i < classes.size(); ++i) {
            const Class& c = *classes[i];
            // Node-based map: the entry stays put while others are added.
            NameEntry& entry = by_name_.try_emplace(c.name, NameEntry{0, 0, i}).first->second;
            ++entry.count;
            if (c.is_module_box()) ++entry.boxes;
            shared = shared || (entry.boxes != 0 && entry.boxes != entry.count);
            entry_of[i] = &entry;
            add(by_module_, i);
        }
        if (!shared) return;
        for (std::size_t i = 0; i < classes.size(); ++i) {
            const NameEntry& entry = *entry_of[i];
            if (classes[i]->is_module_box() || !entry.shared()) continue;
            ++classes_by_name_.try_emplace(classes[i]->name, NameEntry{0, 0, i}).first->second.count;
            add(classes_by_module_, i);
        }
    }

    // The target of `name` for the class at `holder`, or `none`.
    std::size_t candidate(std::size_t holder, std::string_view name, Asker asker) const {
        const auto named = by_name_.find(name);
        if (named == by_name_.end()) return none;
        if (asker == Asker::Declared && named->second.shared())
            return pick(holder, name, classes_by_name_.find(name)->second, classes_by_module_);
        return pick(holder, name, named->second, by_module_);
    }

private:
    struct NameEntry {
        std::size_t count;
        std::size_t boxes;  // how many of them are module boxes
        std::size_t first;

        bool shared() const { return boxes != 0 && boxes != count; }
    };
    struct ModuleEntry {
        std::size_t first;
        std::size_t other;
    };
    using ModuleMap = HashMap<Names, ModuleEntry>;

    void add(ModuleMap& map, std::size_t i) {
        const Class& c = *classes_[i];
        auto [in_module, fresh] = map.try_emplace(Names{c.name, c.module}, ModuleEntry{i, none});
        if (!fresh && in_module->second.other == none && classes_[in_module->second.first]->qualified != c.qualified)
            in_module->second.other = i;
    }

    std::size_t pick(std::size_t holder, std::string_view name, const NameEntry& named,
                     const ModuleMap& modules) const {
        const Class& c = *classes_[holder];
        if (named.count == 1) return classes_[named.first]->qualified != c.qualified ? named.first : none;
        const auto in_module = modules.find(Names{name, c.module});
        if (in_module == modules.end()) return none;
        const std::size_t first = in_module->second.first;
        return classes_[first]->qualified != c.qualified ? first : in_module->second.other;
    }

    std::span<const Class* const> classes_;
    HashMap<std::string_view, NameEntry> by_name_;
    ModuleMap by_module_;
    // The same over the classes other than boxes of the shared names.
    HashMap<std::string_view, NameEntry> classes_by_name_;
    ModuleMap classes_by_module_;
};

std::vector<IndexedEdge> declared_edges(std::span<const Class* const> classes, const NameIndex& index) {
    std::vector<IndexedEdge> out;
    for (std::size_t i = 0; i < classes.size(); ++i)
        for (const Relation& r : classes[i]->relations) {
            const std::size_t target = index.candidate(i, r.to, NameIndex::Asker::Declared);
            out.push_back({i, target, target == none ? std::string_view(r.to) : std::string_view(),
                           r.kind});
        }
    return out;
}

// One edge per ordered pair of qualified names, the smaller kind winning,
// sorted by (source, target) byte-wise.
std::vector<IndexedEdge> member_edges(std::span<const Class* const> classes, const NameIndex& index) {
    std::vector<IndexedEdge> out;
    HashMap<std::uint64_t, std::size_t> slot;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const Class& c = *classes[i];
        for (const Member& m : c.members) {
            const RelationKind kind = m.is_method ? RelationKind::Dependency : RelationKind::Association;
            for (const std::string& text : m.type_refs)
                for_each_identifier(text, [&](std::string_view name) {
                    const std::size_t target = index.candidate(i, name, NameIndex::Asker::Member);
                    if (target == none) return;
                    auto [at, fresh] = slot.try_emplace(pair_key(i, target), out.size());
                    if (fresh)
                        out.push_back({i, target, {}, kind});
                    else
                        out[at->second].kind = std::min(out[at->second].kind, kind);
                });
        }
    }
    std::sort(out.begin(), out.end(), [&](const IndexedEdge& a, const IndexedEdge& b) {
        const int by_from = classes[a.from]->qualified.compare(classes[b.from]->qualified);
        if (by_from != 0) return by_from < 0;
        return classes[a.to]->qualified < classes[b.to]->qualified;
    });
    return out;
}

std::vector<const Class*> class_list(const CodeGraph& graph) {
    std::vector<const Class*> out;
    out.reserve(graph.classes.size());
    for (const Class& c : graph.classes) out.push_back(&c);
    return out;
}

std::vector<ResolvedRelation> to_relations(std::span<const Class* const> classes,
                                           const std::vector<IndexedEdge>& edges) {
    std::vector<ResolvedRelation> out;
    out.reserve(edges.size());
    for (const IndexedEdge& e : edges) {
        ResolvedRelation r;
        r.from = classes[e.from]->qualified;
        if (e.to == none)
            r.to = RelationTarget{RelationTarget::Kind::External, std::string(e.external_name)};
        else
            r.to = RelationTarget{RelationTarget::Kind::Class, classes[e.to]->qualified};
        r.kind = e.kind;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

std::vector<IndexedEdge> resolve_indexed(std::span<const Class* const> classes) {
    const NameIndex index(classes);
    std::vector<IndexedEdge> out = declared_edges(classes, index);
    HashSet<std::uint64_t> declared;
    for (const IndexedEdge& e : out)
        if (e.to != none) declared.insert(pair_key(e.from, e.to));
    for (const IndexedEdge& e : member_edges(classes, index))
        if (!declared.contains(pair_key(e.from, e.to)))
            out.push_back(e);
    return out;
}

std::vector<ResolvedRelation> resolve_all_relations(const CodeGraph& graph) {
    const std::vector<const Class*> classes = class_list(graph);
    return to_relations(classes, resolve_indexed(classes));
}

std::vector<ResolvedRelation> resolve_relations(const CodeGraph& graph) {
    const std::vector<const Class*> classes = class_list(graph);
    return to_relations(classes,
                        declared_edges(classes, NameIndex(classes)));
}

std::vector<ResolvedRelation> resolve_member_relations(const CodeGraph& graph) {
    const std::vector<const Class*> classes = class_list(graph);
    return to_relations(classes, member_edges(classes, NameIndex(classes)));
}

std::vector<std::string_view> type_identifiers(std::string_view text) {
    std::vector<std::string_view> out;
    for_each_identifier(text, [&](std::string_view id) { out.push_back(id); });
    return out;
}

}  // namespace kestro::resolve
