// File-system and text helpers shared by the walk and the ignore rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro::walk {

// The operating system's text for an error number, as "{text} (os error {n})".
std::string os_error(int err);

// "{path}: IO error for operation on {path}: {os error}": how the walk
// reports a path it cannot stat or list.
std::string walk_error(std::string_view path, int err);
// The same shape with a text of the walk's own in place of the os error.
std::string walk_error(std::string_view path, std::string_view what);

struct ReadStatus {
    int err = 0;           // 0 or the error number
    bool opened = false;   // whether the error came after a successful open
    bool too_large = false;  // larger than the limit, so not read (err is EFBIG)
};

// Reads a whole file into `out`. Opening never blocks, and only regular
// files are read (a FIFO or device fails with EINVAL instead of hanging; a
// directory opens and then fails to read, with EISDIR). A regular file whose
// size is over `limit` when opened is not read at all. Memory running out
// throws std::bad_alloc, as any allocation does.
ReadStatus read_file(const std::string& path, std::string& out);
// The same, for `name` relative to an open directory.
ReadStatus read_file_at(int dir_fd, const char* name, std::string& out,
                        std::uint64_t limit = UINT64_MAX);

bool is_valid_utf8(std::string_view s);

// The text with every maximal invalid byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace kestro::walk
