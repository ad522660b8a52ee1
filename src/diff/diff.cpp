#include "diff/diff.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/hash.h"

namespace kestro::diff {

namespace {

// Equal fields in equal order give equal fingerprints, without building
// them. The converse does not hold (order is not part of a fingerprint, and
// an absent text fingerprints like an empty one), so a false answer only
// means the fingerprints must be compared.
bool same_in_order(const Class& a, const Class& b) {
    if (a.lang != b.lang || a.annotation != b.annotation ||
        a.relations.size() != b.relations.size() || a.members.size() != b.members.size())
        return false;
    for (std::size_t i = 0; i < a.relations.size(); ++i)
        if (a.relations[i].to != b.relations[i].to) return false;
    for (std::size_t i = 0; i < a.members.size(); ++i) {
        const Member& x = a.members[i];
        const Member& y = b.members[i];
        if (x.name != y.name || x.detail != y.detail || x.returns != y.returns ||
            x.is_method != y.is_method || x.is_static != y.is_static ||
            x.is_abstract != y.is_abstract)
            return false;
    }
    return true;
}

bool same_fingerprint(const Class& a, const Class& b) {
    return same_in_order(a, b) || a.fingerprint() == b.fingerprint();
}

void mark(Class& c, Change change) {
    c.change = change;
    for (Member& m : c.members) m.change = change;
}

// `out` is the head class, `base` the base class of the same qualified name
// and another fingerprint: members are matched by signature first, then by
// name.
void classify_members(Class& out, const Class& base) {
    HashSet<std::string> base_signatures;
    HashSet<std::string_view> base_names;
    HashSet<std::string_view> head_names;
    base_signatures.reserve(base.members.size());
    base_names.reserve(base.members.size());
    head_names.reserve(out.members.size());
    for (const Member& m : base.members) {
        base_signatures.insert(m.signature());
        base_names.insert(m.name);
    }
    out.change = Change::Modified;
    for (Member& m : out.members) {
        head_names.insert(m.name);
        if (base_signatures.contains(m.signature()))
            m.change = Change::Unchanged;
        else if (base_names.contains(m.name))
            m.change = Change::Modified;
        else
            m.change = Change::Added;
    }
    // By name only: a base member whose name the head still uses is never
    // listed as removed, even when the base held several of that name.
    // The head's names are views into `out`: appending below may move its
    // members, so the removed ones are gathered first.
    std::vector<Member> removed;
    for (const Member& m : base.members) {
        if (head_names.contains(m.name)) continue;
        removed.push_back(m.clone());
        removed.back().change = Change::Removed;
    }
    for (Member& m : removed) out.members.push_back(std::move(m));
}

// What CodeGraph::normalize does to the classes (a stable sort by qualified
// name, the first of equals kept), in linear time when the head classes come
// sorted, as parsed graphs do: the few removed classes are sorted and merged
// in. Stability makes the result the same either way.
void normalize_classes(std::vector<Class>& classes, std::size_t head_count) {
    auto by_name = [](const Class& a, const Class& b) { return a.qualified < b.qualified; };
    auto mid = classes.begin() + static_cast<std::ptrdiff_t>(head_count);
    if (std::is_sorted(classes.begin(), mid, by_name)) {
        std::stable_sort(mid, classes.end(), by_name);
        std::inplace_merge(classes.begin(), mid, classes.end(), by_name);
    } else {
        std::stable_sort(classes.begin(), classes.end(), by_name);
    }
    auto same = [](const Class& a, const Class& b) { return a.qualified == b.qualified; };
    classes.erase(std::unique(classes.begin(), classes.end(), same), classes.end());
}

// Graph is `const CodeGraph` (classes are copied) or `CodeGraph` (head
// classes and removed base classes are moved out; base classes that the head
// matches are only read, so duplicates of one qualified name stay intact).
template <class Graph>
CodeGraph diff_impl(Graph& base, Graph& head) {
    auto take = [](auto& c) -> Class {
        if constexpr (std::is_const_v<Graph>)
            return c.clone();
        else
            return std::move(c);
    };

    // Of several base classes with one qualified name, the last is found.
    HashMap<std::string_view, const Class*> base_index;
    base_index.reserve(base.classes.size());
    for (const Class& c : base.classes) base_index[c.qualified] = &c;
    std::vector<bool> removed(base.classes.size());
    {
        // Views into the head's names: done before any head class is moved.
        HashSet<std::string_view> head_names;
        head_names.reserve(head.classes.size());
        for (const Class& c : head.classes) head_names.insert(c.qualified);
        for (std::size_t i = 0; i < base.classes.size(); ++i)
            removed[i] = !head_names.contains(base.classes[i].qualified);
    }

    CodeGraph out;
    out.classes.reserve(head.classes.size() + base.classes.size());
    for (auto& h : head.classes) {
        auto found = base_index.find(h.qualified);
        if (found == base_index.end()) {
            out.classes.push_back(take(h));
            mark(out.classes.back(), Change::Added);
        } else if (same_fingerprint(*found->second, h)) {
            // The head's member statuses stay as they are.
            out.classes.push_back(take(h));
            out.classes.back().change = Change::Unchanged;
        } else {
            out.classes.push_back(take(h));
            classify_members(out.classes.back(), *found->second);
        }
    }
    for (std::size_t i = 0; i < base.classes.size(); ++i) {
        if (!removed[i]) continue;
        out.classes.push_back(take(base.classes[i]));
        mark(out.classes.back(), Change::Removed);
    }

    // The result holds no imports, so only the classes need normalising.
    normalize_classes(out.classes, head.classes.size());
    return out;
}

}  // namespace

CodeGraph diff_graphs(const CodeGraph& base, const CodeGraph& head) {
    return diff_impl(base, head);
}

CodeGraph diff_graphs(CodeGraph&& base, CodeGraph&& head) {
    // One graph passed twice is only read: moving from it would pull the
    // classes out from under the base side.
    if (&base == &head) {
        CodeGraph out = diff_impl(std::as_const(base), std::as_const(head));
        base = CodeGraph{};
        return out;
    }
    CodeGraph out = diff_impl(base, head);
    base = CodeGraph{};
    head = CodeGraph{};
    return out;
}

}  // namespace kestro::diff
