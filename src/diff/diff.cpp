#include "diff/diff.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kestro::diff {

namespace {

Class copy_marked(const Class& source, Change change) {
    Class out = source.clone();
    out.change = change;
    for (Member& m : out.members) m.change = change;
    return out;
}

// Both classes share a qualified name and differ in fingerprint: members
// are matched by signature first, then by name.
Class modified_class(const Class& base, const Class& head) {
    std::unordered_set<std::string> base_signatures;
    std::unordered_set<std::string_view> base_names;
    std::unordered_set<std::string_view> head_names;
    base_signatures.reserve(base.members.size());
    base_names.reserve(base.members.size());
    head_names.reserve(head.members.size());
    for (const Member& m : base.members) {
        base_signatures.insert(m.signature());
        base_names.insert(m.name);
    }
    for (const Member& m : head.members) head_names.insert(m.name);

    Class out = head.clone();
    out.change = Change::Modified;
    for (Member& m : out.members) {
        if (base_signatures.contains(m.signature()))
            m.change = Change::Unchanged;
        else if (base_names.contains(m.name))
            m.change = Change::Modified;
        else
            m.change = Change::Added;
    }
    // By name only: a base member whose name the head still uses is never
    // listed as removed, even when the base held several of that name.
    for (const Member& m : base.members) {
        if (head_names.contains(m.name)) continue;
        Member gone = m.clone();
        gone.change = Change::Removed;
        out.members.push_back(std::move(gone));
    }
    return out;
}

}  // namespace

CodeGraph diff_graphs(const CodeGraph& base, const CodeGraph& head) {
    // Of several base classes with one qualified name, the last is found.
    std::unordered_map<std::string_view, const Class*> base_index;
    base_index.reserve(base.classes.size());
    for (const Class& c : base.classes) base_index[c.qualified] = &c;
    std::unordered_set<std::string_view> head_names;
    head_names.reserve(head.classes.size());
    for (const Class& c : head.classes) head_names.insert(c.qualified);

    CodeGraph out;
    out.classes.reserve(head.classes.size() + base.classes.size());
    for (const Class& h : head.classes) {
        auto found = base_index.find(h.qualified);
        if (found == base_index.end()) {
            out.classes.push_back(copy_marked(h, Change::Added));
            continue;
        }
        const Class& b = *found->second;
        if (b.fingerprint() == h.fingerprint()) {
            // The head's member statuses stay as they are.
            Class same = h.clone();
            same.change = Change::Unchanged;
            out.classes.push_back(std::move(same));
        } else {
            out.classes.push_back(modified_class(b, h));
        }
    }
    for (const Class& b : base.classes)
        if (!head_names.contains(b.qualified)) out.classes.push_back(copy_marked(b, Change::Removed));

    out.normalize();
    return out;
}

}  // namespace kestro::diff
