// Unicode character classes beyond whitespace (see utf8.h).
#pragma once

namespace kestro::unicode {

// The Alphabetic property.
bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);

inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

}  // namespace kestro::unicode
