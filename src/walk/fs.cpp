#include "walk/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestro::walk {

std::string os_error(int err) {
    char buf[256];
    // GNU strerror_r: returns the text, which need not be in `buf`.
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string out = text;
    out += " (os error ";
    out += std::to_string(err);
    out += ')';
    return out;
}

std::string walk_error(std::string_view path, int err) {
    return walk_error(path, os_error(err));
}

std::string walk_error(std::string_view path, std::string_view what) {
    std::string shown = lossy_utf8(path);
    std::string out = shown;
    out += ": IO error for operation on ";
    out += shown;
    out += ": ";
    out += what;
    return out;
}

ReadStatus read_file(const std::string& path, std::string& out) {
    return read_file_at(AT_FDCWD, path.c_str(), out);
}

namespace {

// Closes the descriptor on every way out, a failed allocation included.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ReadStatus read_file_at(int dir_fd, const char* name, std::string& out, std::uint64_t limit) {
    out.clear();
    OpenFile file{::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return {errno, false};
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return {errno, true};
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {EINVAL, true};
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return {EFBIG, true, true};
    // The size is a hint: the file may grow or shrink while it is read.
    std::size_t cap = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    out.resize(cap);
    std::size_t len = 0;
    for (;;) {
        if (len == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(file.fd, out.data() + len, out.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            out.clear();
            return {e, true};
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    out.resize(len);
    return {};
}

namespace {

// The valid range of the second byte of a sequence led by `lead`, and the
// sequence's length; 0 for bytes that cannot lead.
struct Lead { unsigned char lo, hi; int len; };

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {0x80, 0xBF, 2};
    if (c == 0xE0) return {0xA0, 0xBF, 3};
    if (c >= 0xE1 && c <= 0xEC) return {0x80, 0xBF, 3};
    if (c == 0xED) return {0x80, 0x9F, 3};
    if (c >= 0xEE && c <= 0xEF) return {0x80, 0xBF, 3};
    if (c == 0xF0) return {0x90, 0xBF, 4};
    if (c >= 0xF1 && c <= 0xF3) return {0x80, 0xBF, 4};
    if (c == 0xF4) return {0x80, 0x8F, 4};
    return {0, 0, 0};
}

// Length of the valid sequence at `i`, or the negated length of the
// maximal invalid prefix (at least one byte).
long sequence_at(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    Lead l = lead_of(at(i));
    if (l.len == 0) return -1;
    if (i + 1 >= s.size() || at(i + 1) < l.lo || at(i + 1) > l.hi) return -1;
    for (int k = 2; k < l.len; ++k) {
        if (i + k >= s.size() || (at(i + k) & 0xC0) != 0x80) return -k;
    }
    return l.len;
}

bool ascii_block(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        if (i + 8 <= n && ascii_block(s.data() + i)) { i += 8; continue; }
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        long len = sequence_at(s, i);
        if (len < 0) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { out += s[i++]; continue; }
        long len = sequence_at(s, i);
        if (len > 0) {
            out.append(s.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

}  // namespace kestro::walk
