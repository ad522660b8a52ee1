// Working state of the component builder, shared by its two halves: the
// detection of components and the resolution of their dependencies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "component/component.h"

namespace kestro::component {

template <class V>
using StringMap = HashMap<std::string, V>;

// Texts ('/'-separated names: directories, package names) to components,
// looked up by the longest of a text's '/'-prefixes that is a key.
class PrefixMap {
public:
    // Adds `key` unless it is there already.
    void emplace(std::string key, std::size_t component);
    // Adds `key`, or gives it the new component.
    void insert_or_assign(std::string key, std::size_t component);
    // Drops the keys of removed components and renumbers the others, as
    // Detector::renumber.
    void renumber(const std::vector<std::optional<std::size_t>>& new_index);

    // The component under the longest prefix of `text` that ends right before
    // one of its '/' (the empty prefix aside), or with `whole` under `text`
    // itself first. Only prefixes as long as the longest key are tried, the
    // first few hashed each on its own and the rest in one pass, so a
    // look-up costs a few times the text's length at most, however many '/'
    // it holds.
    std::optional<std::size_t> longest_prefix(std::string_view text, bool whole) const;

private:
    StringMap<std::size_t> map_;
    std::size_t longest_ = 0;  // no longer prefix is a key
};

// Which component owns a path. A manifest directory owns every path below it
// (the deepest one wins); otherwise the fallback component of the path's
// first segment ("" for root files) does, if there is one.
class Detector {
public:
    void add_root(std::string directory, std::size_t component);
    void add_top_dir(std::string segment, std::size_t component);
    // Drops the entries of removed components and renumbers the others;
    // `new_index[i]` is the new index of component i, or absent.
    void renumber(const std::vector<std::optional<std::size_t>>& new_index);

    std::optional<std::size_t> owner(std::string_view path) const;

private:
    // Manifest directory to component. The deepest owner is found by trying
    // the path's prefixes that end before a '/', longest first, so a look-up
    // costs one probe per '/' whatever the number of manifests.
    PrefixMap roots_;
    StringMap<std::size_t> top_dirs_;
};

// The first half of the build: components with their files and names.
struct Detection {
    std::vector<Component> components;
    // Per component, the indices of its files in the file set, in input order.
    std::vector<std::vector<std::size_t>> files_of;
    Detector detector;
};

Detection detect(const FileSet& files, const FileSet& manifests);

// Shared display names replaced by group/name (two passes at most), then by path.
void make_names_distinct(std::vector<Component>& components);

// The text before the first '/', "" without one.
std::string_view first_segment(std::string_view path);

}  // namespace kestro::component
