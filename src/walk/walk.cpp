#include "walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

#include "parse/parse.h"
#include "walk/fs.h"
#include "walk/glob.h"
#include "walk/ignore.h"

namespace kestro::walk {

namespace {

enum class Kind : std::uint8_t { File, Dir, Symlink, Other };

Kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Dir;
    if (S_ISLNK(mode)) return Kind::Symlink;
    return Kind::Other;
}

// One directory's entries, read in full before any of them is visited so
// that no directory stays open while the walk goes deeper.
struct Listing {
    std::string names;  // concatenated, each followed by a NUL
    struct Item {
        std::uint32_t offset, len;
        unsigned char type;  // d_type
    };
    std::vector<Item> items;

    std::string_view name(const Item& it) const { return {names.data() + it.offset, it.len}; }
};

Result<Listing> list_dir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return fail(walk_error(path, errno));
    Listing out;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) {
            int err = errno;
            ::closedir(d);
            if (err != 0) return fail(os_error(err));
            break;
        }
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        out.items.push_back({static_cast<std::uint32_t>(out.names.size()),
                             static_cast<std::uint32_t>(n.size()), e->d_type});
        out.names.append(n);
        out.names += '\0';
    }
    return out;
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out.append(name);
    return out;
}

DirMarkers markers_of(const std::string& path, const Listing& listing) {
    DirMarkers m;
    for (const Listing::Item& it : listing.items) {
        std::string_view n = listing.name(it);
        if (n.size() < 4 || n.front() != '.') continue;
        if (n == ".ignore") {
            m.has_ignore = true;
        } else if (n == ".gitignore") {
            m.has_gitignore = true;
        } else if (n == ".git") {
            if (it.type == DT_DIR) {
                m.has_git = true;
            } else if (it.type == DT_REG) {
                m.has_git = m.git_is_file = true;
            } else {
                // A link or an unknown type: what it leads to counts.
                struct stat st;
                if (::stat(join(path, n).c_str(), &st) == 0) {
                    m.has_git = true;
                    m.git_is_file = S_ISREG(st.st_mode);
                }
            }
        }
    }
    return m;
}

// A directory descriptor opened on demand, for reading the files of one
// directory by name rather than by their whole path.
struct DirFd {
    int fd = -1;
    DirFd() = default;
    DirFd(DirFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    DirFd& operator=(DirFd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~DirFd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Visit {
    const std::string& path;
    std::string_view relative;  // raw bytes
    std::string_view name;      // NUL-terminated in place (except for a root file)
    Kind kind;
    // The entry's directory; absent when the root itself is the entry.
    const std::string* dir_path = nullptr;
    DirFd* dir_fd = nullptr;
};

// The walk: depth first in directory order, the root never filtered,
// ignored directories never entered, links never followed (only a root
// that is a link is). Non-directory entries go to `visit`, which returns
// false to end the walk there.
template <class F>
Result<void> walk_tree(std::string_view root_text, F&& visit) {
    // The system calls would read the path only up to the NUL: the walk
    // would list another directory than the one named, and every path below
    // it, cut at the same place, would list that directory again, forever.
    if (root_text.find('\0') != std::string_view::npos)
        return fail(walk_error(root_text, "file name contained an unexpected NUL byte"));
    const std::string root(root_text);
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return fail(walk_error(root, errno));
    if (!S_ISDIR(st.st_mode)) {
        std::size_t slash = root.rfind('/');
        std::string_view name = slash == std::string::npos ? std::string_view(root)
                                                           : std::string_view(root).substr(slash + 1);
        visit(Visit{root, {}, name, kind_of_mode(st.st_mode)});
        return {};
    }

    auto stack = IgnoreStack::for_root(root);
    if (!stack) return fail(std::move(stack.error()));

    struct Frame {
        std::string path;
        std::string relative;
        Listing listing;
        std::size_t next = 0;
        DirFd fd;  // open only while this is the innermost directory
    };
    std::vector<Frame> frames;
    {
        auto listing = list_dir(root);
        if (!listing) return fail(std::move(listing.error()));
        stack->push(root, "", markers_of(root, *listing));
        frames.push_back(Frame{root, "", std::move(*listing)});
    }

    std::string child, child_rel;
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next == f.listing.items.size()) {
            frames.pop_back();
            stack->pop();
            continue;
        }
        const Listing::Item& item = f.listing.items[f.next++];
        const std::string_view name = f.listing.name(item);
        child.assign(f.path);
        if (child.back() != '/') child += '/';
        child.append(name);
        child_rel.assign(f.relative);
        if (!child_rel.empty()) child_rel += '/';
        child_rel.append(name);

        Kind kind;
        switch (item.type) {
        case DT_REG: kind = Kind::File; break;
        case DT_DIR: kind = Kind::Dir; break;
        case DT_LNK: kind = Kind::Symlink; break;
        case DT_UNKNOWN: {
            struct stat lst;
            if (::lstat(child.c_str(), &lst) != 0) return fail(walk_error(child, errno));
            kind = kind_of_mode(lst.st_mode);
            break;
        }
        default: kind = Kind::Other; break;
        }

        if (stack->is_ignored(child_rel, name, kind == Kind::Dir)) continue;
        if (kind != Kind::Dir) {
            if (!visit(Visit{child, child_rel, name, kind, &f.path, &f.fd})) return {};
            continue;
        }
        f.fd.close();
        auto listing = list_dir(child);
        if (!listing) return fail(std::move(listing.error()));
        stack->push(child, child_rel, markers_of(child, *listing));
        // `f` and `name` are not used past this point: the push may move them.
        frames.push_back(Frame{child, child_rel, std::move(*listing)});
    }
    return {};
}

// The relative path as text: U+FFFD for undecodable bytes, '/' for '\'.
std::string relative_text(std::string_view raw) {
    std::string text = lossy_utf8(raw);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

void sort_files(FileSet& files) {
    std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) {
        if (a.relative_path != b.relative_path) return a.relative_path < b.relative_path;
        return a.contents < b.contents;
    });
}

struct TextRead {
    std::optional<std::string> text;  // absent when unreadable, undecodable or too large
    bool too_large = false;           // over the limit, and so never read
    std::optional<Error> starved;     // memory ran out: the walk ends with this
};

// The whole file as UTF-8 text.
TextRead read_text(const Visit& v, std::uint64_t limit = UINT64_MAX) {
    std::string contents;
    ReadStatus st;
    try {
        if (v.dir_fd && v.dir_fd->fd < 0)
            v.dir_fd->fd = ::open(v.dir_path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (v.dir_fd && v.dir_fd->fd >= 0) st = read_file_at(v.dir_fd->fd, v.name.data(), contents, limit);
        else st = read_file_at(AT_FDCWD, v.path.c_str(), contents, limit);
    } catch (const std::bad_alloc&) {
        return {std::nullopt, false, Error::out_of_memory(walk_error(v.path, ENOMEM))};
    }
    if (st.err != 0 || !is_valid_utf8(contents)) return {std::nullopt, st.too_large, std::nullopt};
    return {std::move(contents), false, std::nullopt};
}

constexpr std::array<std::string_view, 4> kManifestNames = {"package.json", "pyproject.toml",
                                                           "Cargo.toml", "go.mod"};

}  // namespace

namespace {

// The walk with every filter of a source-file selection; `on_selected`
// gets each chosen entry, its relative path as text and its language, and
// returns false to end the walk.
template <class F>
Result<void> select_each(std::string_view root, const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude, const std::vector<Language>& languages,
                         F&& on_selected) {
    auto include_set = build_globset(include);
    if (!include_set) return fail(std::move(include_set.error()));
    auto exclude_set = build_globset(exclude);
    if (!exclude_set) return fail(std::move(exclude_set.error()));

    return walk_tree(root, [&](const Visit& v) {
        if (v.kind != Kind::File) return true;
        // Undecodable bytes and backslashes never make or break an
        // extension, so the raw path can reject most files without a copy.
        if (!language_from_path(v.relative)) return true;
        std::string text = relative_text(v.relative);
        auto lang = language_from_path(text);
        if (!lang) return true;
        if (!languages.empty() && std::find(languages.begin(), languages.end(), *lang) == languages.end())
            return true;
        if (*include_set && !(*include_set)->is_match(text)) return true;
        if (*exclude_set && (*exclude_set)->is_match(text)) return true;
        return on_selected(v, std::move(text), *lang);
    });
}

}  // namespace

Result<std::vector<SelectedFile>> select_files(std::string_view root,
                                               const std::vector<std::string>& include,
                                               const std::vector<std::string>& exclude,
                                               const std::vector<Language>& languages) {
    std::vector<SelectedFile> out;
    auto walked = select_each(root, include, exclude, languages,
                              [&](const Visit& v, std::string&& text, Language) {
        out.push_back(SelectedFile{v.path, std::move(text)});
        return true;
    });
    if (!walked) return fail(std::move(walked.error()));
    return out;
}

Result<FileSet> collect_files(std::string_view root, const std::vector<std::string>& include,
                              const std::vector<std::string>& exclude,
                              const std::vector<Language>& languages) {
    FileSet files;
    std::optional<Error> refused;  // the first source too large to parse
    std::optional<Error> starved;
    auto walked = select_each(root, include, exclude, languages,
                              [&](const Visit& v, std::string&& text, Language lang) {
        // Once a source is refused the call fails: the walk goes on only so
        // that an error of its own, which comes first, is still reported.
        if (refused) return true;
        TextRead read = read_text(v, parse::kMaxSourceBytes);
        if (read.starved) {
            starved = std::move(read.starved);
            return false;
        }
        if (read.too_large) refused = parse::oversized_source(text, lang);
        if (read.text) files.push_back(FileEntry{std::move(text), std::move(*read.text)});
        return true;
    });
    if (starved) return fail(std::move(*starved));
    if (!walked) return fail(std::move(walked.error()));
    if (refused) return fail(std::move(*refused));
    sort_files(files);
    return files;
}

Result<FileSet> collect_manifests(std::string_view root) {
    FileSet files;
    std::optional<Error> starved;
    auto walked = walk_tree(root, [&](const Visit& v) {
        if (v.kind != Kind::File) return true;
        if (std::find(kManifestNames.begin(), kManifestNames.end(), v.name) == kManifestNames.end())
            return true;
        TextRead read = read_text(v);
        if (read.starved) {
            starved = std::move(read.starved);
            return false;
        }
        if (read.text) files.push_back(FileEntry{relative_text(v.relative), std::move(*read.text)});
        return true;
    });
    if (starved) return fail(std::move(*starved));
    if (!walked) return fail(std::move(walked.error()));
    sort_files(files);
    return files;
}

}  // namespace kestro::walk
