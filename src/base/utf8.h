// Small UTF-8 helpers. Text is expected to be UTF-8; malformed bytes are
// tolerated, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestro::utf8 {

// Decodes the scalar value at `pos` and advances `pos` past it. A byte that
// does not start a well-formed sequence decodes as U+FFFD and is consumed
// alone, so decoding never runs past the end and agrees with `length`.
inline char32_t next(std::string_view s, std::size_t& pos) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    if (c < 0x80) { ++pos; return c; }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len == 1 || c > 0xF4 || pos + len > s.size()) { ++pos; return 0xFFFD; }
    char32_t cp = c & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(pos + i) & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
        cp = (cp << 6) | (b(pos + i) & 0x3F);
    }
    pos += len;
    return cp;
}

// The White_Space property.
inline bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// JavaScript's `\s` (its WhiteSpace and LineTerminator characters): unlike
// the White_Space property it holds U+FEFF and not U+0085.
inline bool is_js_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Number of scalar values, counted as `next` decodes them.
inline std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) next(s, pos);
    return n;
}

}  // namespace kestro::utf8
