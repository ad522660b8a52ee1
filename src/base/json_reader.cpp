/*
 * Parses strict JSON text in one forward pass over a borrowed string_view, and formats the fault
 * messages that callers show. A Reader keeps a byte index, a nesting depth and only the first
 * fault it meets. Every step returns false once a fault is raised, and the caller stops. Token
 * steps read literals, strings (escapes decoded, result checked as strict UTF-8) and numbers,
 * which come out as unsigned, negative signed or double. Container steps walk arrays and objects
 * one element at a time. read_value drives these steps with an explicit stack to build a Value
 * tree, and fault_text turns the kept fault's offset into a line and column suffix.
 */
#include "base/json_reader.h"

#include <charconv>
#include <cmath>
#include <iterator>

#include "base/utf8.h"

namespace kestro::json {

namespace {

// Exact powers of ten as the float conversion multiplies or divides by them.
constexpr double kPow10[309] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
    1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
    1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
    1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
    1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69,
    1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
    1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87, 1e88, 1e89,
    1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96, 1e97, 1e98, 1e99,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

// Code points written as \u{..} in quoted texts: control, format, surrogate,
// private-use, unassigned and separator characters (the space excepted), and
// those that extend a grapheme.
struct Range {
    // Inclusive bounds of one code point range; the search in escaped needs the included table
    // sorted ascending and without overlaps.
    std::uint32_t first, last;
};
constexpr Range kEscaped[] = {
#include "base/unicode_escapes.inc"
};

// Binary search for the first range whose last bound is not below c; c is escaped only when that
// range also starts at or before it.
bool escaped(char32_t c) {
    std::size_t lo = 0, hi = std::size(kEscaped);
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        // A range ending before c cannot hold it or anything earlier, so the search moves right;
        // otherwise that range stays a candidate.
        if (kEscaped[mid].last < c) lo = mid + 1;
        else hi = mid;
    }
    // lo equals the table size when every range ends below c.
    return lo < std::size(kEscaped) && kEscaped[lo].first <= c;
}

// All bits set: 18446744073709551615.
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// Would significand * 10 + digit overflow?
bool overflows(std::uint64_t significand, std::uint64_t digit) {
    // kU64Max / 10 is 1844674407370955161 and kU64Max % 10 is 5, so 1844674407370955161 followed
    // by the digit 5 still fits (giving the maximum) while 6 overflows; any larger significand
    // overflows with any digit.
    return significand >= kU64Max / 10 && (significand > kU64Max / 10 || digit > kU64Max % 10);
}

// hex4 relies on the -1 to mark a byte that is not a hex digit in either case.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as one to four UTF-8 bytes; its only caller passes values up to 0x10FFFF,
// with surrogates already turned away.
void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Example: 0x1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp, min;
        // The lead byte fixes the sequence length, its payload bits and the smallest code point
        // that length may encode; continuation bytes (10xxxxxx) and leads F8 to FF fall to the
        // final else.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
        else return false;
        // A sequence cut off by the end of the text is rejected before its bytes are read.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Examples: C0 80 decodes to 0, below the two-byte minimum 0x80; ED A0 80 decodes to the
        // surrogate 0xD800; F4 90 80 80 decodes to 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Names a number as an invalid-type message shows it; only the Float case leaves the switch and
// uses float_text.
std::string number_found(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: break;
    }
    return "floating point `" + float_text(n.f) + "`";
}

}  // namespace

std::string fault_text(std::string_view text, const Fault& fault) {
    // The offset is clamped to the text length, so a fault placed past the last byte still gets a
    // line and column.
    std::size_t i = fault.offset < text.size() ? fault.offset : text.size();
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < i; ++k) {
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return fault.message + " at line " + std::to_string(line) + " column " +
           std::to_string(i - line_start);
}

std::string float_text(double value) {
    // NaN and the infinities have no digits to lay out and get fixed names.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    // The sign is taken off first, so -0.0 prints as "-0.0" and the layout below works on a
    // positive value.
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) return out + "0.0";
    // Shortest digits and their decimal exponent, from the scientific form.
    char buf[64];
    // to_chars without a precision gives the shortest digits that read back, as d.ddde±XX; 12.5
    // gives "1.25e+01".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // std::stoi accepts the exponent's leading '+' or '-', so "+01" reads as 1.
    int exp10 = std::stoi(std::string(sci.substr(e + 1)));
    int length = static_cast<int>(digits.size());
    int point = exp10 + 1;  // digits before the decimal point
    // Example: 1.5e300 has point 301 and prints "1.5e+300"; 1e-6 has point -5 and prints "1e-6",
    // with no leading zeros in the exponent.
    if (point > 16 || point <= -5) {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        out += std::to_string(exp10 < 0 ? -exp10 : exp10);
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= length) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string quote_text(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        // utf8::next reads one character at i and moves i past it; start keeps its first byte, so
        // characters that are not escaped are copied as their original bytes.
        char32_t c = utf8::next(text, i);
        switch (c) {
            // These escapes skip the table lookup; continue moves straight on to the next
            // character.
            case '\0': out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            default: break;
        }
        if (escaped(c)) {
            out += "\\u{";
            char digits[8];
            int n = 0;
            std::uint32_t v = c;
            do {
                digits[n++] = hex[v & 0xF];
                v >>= 4;
            } while (v);
            while (n) out += digits[--n];
            out += '}';
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

// ---- Reader ----------------------------------------------------------------

int Reader::skip_whitespace() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        // The byte goes out as unsigned char, so bytes above 0x7F stay positive and never meet the
        // -1 end marker.
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

bool Reader::fail_at(std::size_t offset, std::string message) {
    // Later faults leave the first message and place untouched, but still return false, so callers
    // can write return fail_...().
    if (!failed_) {
        failed_ = true;
        fault_.message = std::move(message);
        fault_.offset = offset;
        fault_.placed = true;
    }
    return false;
}

bool Reader::fail_here(std::string message) { return fail_at(pos_, std::move(message)); }

bool Reader::fail_next(std::string message) {
    // Points one byte past the current one, so the column lands after the offending byte; at the
    // end of the text the offset stays at the text length.
    return fail_at(pos_ < text_.size() ? pos_ + 1 : text_.size(), std::move(message));
}

bool Reader::fail_unplaced(std::string message) {
    if (!failed_) {
        failed_ = true;
        fault_.message = std::move(message);
        // The offset is left as it is until place_fault sets it.
        fault_.placed = false;
    }
    return false;
}

void Reader::place_fault() {
    // Does nothing when the kept fault already has a place, so a placed fault is never moved.
    if (failed_ && !fault_.placed) {
        fault_.offset = pos_;
        fault_.placed = true;
    }
}

bool Reader::parse_ident(std::string_view rest) {
    // Each byte is consumed before it is compared, so a mismatch is reported just past the wrong
    // byte; "nul" at the end of the text gets the EOF message instead.
    for (char expected : rest) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
        char c = text_[pos_++];
        if (c != expected) return fail_here("expected ident");
    }
    return true;
}

bool Reader::parse_string(std::string& out) {
    // start marks the first byte of the current raw run, which is copied in one piece when an
    // escape or the closing quote ends it.
    out.clear();
    std::size_t start = pos_;
    const std::size_t n = text_.size();
    for (;;) {
        while (pos_ < n) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            // Multibyte UTF-8 bytes are all 0x80 or above and pass through this scan.
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (pos_ == n) return fail_here("EOF while parsing a string");
        char c = text_[pos_];
        if (c == '"') {
            out.append(text_.substr(start, pos_ - start));
            ++pos_;
            // Validation runs once on the whole decoded string; bytes from escapes are already
            // valid UTF-8, so only raw bytes can fail here, and the fault lands after the closing
            // quote.
            if (!valid_utf8(out)) return fail_here("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            out.append(text_.substr(start, pos_ - start));
            ++pos_;
            if (!parse_escape(out)) return false;
            // The next raw run starts after the escape just decoded.
            start = pos_;
            continue;
        }
        // The control byte is consumed so the fault points just past it.
        ++pos_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool Reader::parse_escape(std::string& out) {
    // Entered just past the backslash; the escape letter is consumed before it is judged, so an
    // invalid escape is placed after that letter.
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
    char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': return parse_unicode_escape(out);
        default: return fail_here("invalid escape");
    }
}

bool Reader::hex4(std::uint32_t& out) {
    // With fewer than four bytes left, the index moves to the end, so the EOF fault points at the
    // end of the text.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    bool ok = true;
    // All four bytes are read before any is judged, and the index then moves past them, so a bad
    // digit reports the position after the whole group; d & 0xF keeps the shift defined when d is
    // -1.
    for (int k = 0; k < 4; ++k) {
        int d = hex_digit(static_cast<unsigned char>(text_[pos_ + k]));
        if (d < 0) ok = false;
        v = (v << 4) | static_cast<std::uint32_t>(d & 0xF);
    }
    pos_ += 4;
    if (!ok) return fail_here("invalid escape");
    out = v;
    return true;
}

bool Reader::parse_unicode_escape(std::string& out) {
    std::uint32_t n;
    if (!hex4(n)) return false;
    // A trailing surrogate (DC00 to DFFF) cannot start a pair.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    // Anything outside D800 to DBFF is a whole code point and is encoded directly.
    if (n < 0xD800 || n > 0xDBFF) {
        push_utf8(out, n);
        return true;
    }
    // A leading surrogate: a trailing one must follow as \uXXXX.
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
        char c = text_[pos_++];
        if (c != expected) return fail_here("unexpected end of hex escape");
    }
    std::uint32_t n2;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

bool Reader::parse_number(bool positive, Number& out) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    // The first byte is consumed before any check, so a bad first byte is placed after it.
    char first = text_[pos_++];
    std::uint64_t significand = 0;
    if (first == '0') {
        // Leading zeros are refused: "01" fails, placed after the second digit.
        int c = peek();
        if (c >= '0' && c <= '9') return fail_next("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        for (;;) {
            int c = peek();
            if (c < '0' || c > '9') break;
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Digits build up exactly in 64 bits; the first digit that would overflow goes to
            // parse_long_integer unconsumed. Example: 18446744073709551616 keeps
            // 1844674407370955161, and the final 6 becomes exponent 1.
            if (overflows(significand, digit)) {
                out.kind = Number::Kind::Float;
                return parse_long_integer(positive, significand, out.f);
            }
            ++pos_;
            significand = significand * 10 + digit;
        }
    } else {
        return fail_here("invalid number");
    }
    int c = peek();
    // A fraction or exponent makes the number a Float even when its value is whole, so "1.0" is
    // Float.
    if (c == '.') {
        out.kind = Number::Kind::Float;
        return parse_decimal(positive, significand, 0, out.f);
    }
    if (c == 'e' || c == 'E') {
        out.kind = Number::Kind::Float;
        return parse_exponent(positive, significand, 0, out.f);
    }
    if (positive) {
        out.kind = Number::Kind::Unsigned;
        out.u = significand;
    } else if (significand == 0 || significand > std::uint64_t{1} << 63) {
        // -0 and integers below the 64-bit range read as floats.
        out.kind = Number::Kind::Float;
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::Signed;
        // The bound lets through exactly 2^63, the magnitude of INT64_MIN; ~s + 1 is the two's
        // complement negation, so -9223372036854775808 becomes INT64_MIN and -5 stays -5.
        out.i = static_cast<std::int64_t>(~significand + 1);
    }
    return true;
}

bool Reader::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
    // The significand is already full; each further integer digit only raises the decimal exponent
    // by one, which stops at INT32_MAX.
    std::int32_t exponent = 0;
    for (;;) {
        int c = peek();
        if (c >= '0' && c <= '9') {
            ++pos_;
            if (exponent < INT32_MAX) ++exponent;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent, out);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent, out);
        } else {
            return from_parts(positive, significand, exponent, out);
        }
    }
}

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent,
                           double& out) {
    // Entered on the '.'; exponent carries the integer digits that did not fit.
    ++pos_;  // '.'
    // after_point drops by one for each fraction digit folded into the significand: "0.25" gives
    // significand 25 and after_point -2.
    std::int32_t after_point = 0;
    for (;;) {
        int c = peek();
        if (c < '0' || c > '9') break;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Once the significand is full, the remaining fraction digits are dropped, and after_point
        // counts only the digits kept.
        if (overflows(significand, digit)) {
            // Further digits cannot change the significand: skip them.
            while (peek() >= '0' && peek() <= '9') ++pos_;
            int e = peek();
            if (e == 'e' || e == 'E')
                return parse_exponent(positive, significand, exponent + after_point, out);
            return from_parts(positive, significand, exponent + after_point, out);
        }
        ++pos_;
        significand = significand * 10 + digit;
        --after_point;
    }
    // At least one digit must follow the point: "1.x" fails as an invalid number, and "1." at the
    // end of the text with the EOF message.
    if (after_point == 0) {
        if (pos_ < text_.size()) return fail_next("invalid number");
        return fail_next("EOF while parsing a value");
    }
    int c = peek();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent + after_point, out);
    return from_parts(positive, significand, exponent + after_point, out);
}

bool Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting,
                            double& out) {
    // Entered on 'e' or 'E'; an optional sign may follow, then at least one digit must.
    ++pos_;  // 'e'
    bool positive_exp = true;
    if (peek() == '+') {
        ++pos_;
    } else if (peek() == '-') {
        ++pos_;
        positive_exp = false;
    }
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    char first = text_[pos_++];
    if (first < '0' || first > '9') return fail_here("invalid number");
    std::int32_t exp = first - '0';
    for (;;) {
        int c = peek();
        if (c < '0' || c > '9') break;
        ++pos_;
        std::int32_t digit = c - '0';
        // The same overflow test as for the significand, against INT32_MAX (2147483647).
        if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
            // An exponent beyond 32 bits: infinity is out of range, the rest is zero.
            if (significand != 0 && positive_exp) return fail_here("number out of range");
            while (peek() >= '0' && peek() <= '9') ++pos_;
            // A huge negative exponent, or a zero significand with any huge exponent, yields zero
            // with the number's sign.
            out = positive ? 0.0 : -0.0;
            return true;
        }
        exp = exp * 10 + digit;
    }
    // Adding in 64 bits and then clamping keeps starting plus exp from overflowing; a clamped
    // exponent still ends as zero or as out of range in from_parts.
    std::int64_t final_exp = positive_exp ? std::int64_t{starting} + exp : std::int64_t{starting} - exp;
    if (final_exp > INT32_MAX) final_exp = INT32_MAX;
    if (final_exp < INT32_MIN) final_exp = INT32_MIN;
    return from_parts(positive, significand, static_cast<std::int32_t>(final_exp), out);
}

// The reader's own conversion: the significand scaled by exact powers of ten,
// one rounding per step, so the last digit can differ from a correctly rounded
// conversion for long or far-exponent numbers.
bool Reader::from_parts(bool positive, std::uint64_t significand, std::int32_t exponent,
                        double& out) {
    double f = static_cast<double>(significand);
    for (;;) {
        // The magnitude is taken through int64 so that INT32_MIN negates without overflow.
        std::uint32_t magnitude =
            exponent < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(exponent))
                         : static_cast<std::uint32_t>(exponent);
        // One multiply or divide by a table entry finishes the job; an infinite product is a range
        // fault, while a tiny quotient may round to a subnormal or zero.
        if (magnitude < 309) {
            if (exponent >= 0) {
                f *= kPow10[magnitude];
                if (std::isinf(f)) return fail_here("number out of range");
            } else {
                f /= kPow10[magnitude];
            }
            break;
        }
        // Zero stays zero for any exponent, so "0e999999" reads as 0 rather than out of range.
        if (f == 0.0) break;
        if (exponent >= 0) return fail_here("number out of range");
        // Below -308 the value is divided down in steps of 1e308: 2e-310 becomes 2e-308 with
        // exponent -2, then is divided by 1e2.
        f /= 1e308;
        exponent += 308;
    }
    out = positive ? f : -f;
    return true;
}

bool Reader::invalid_type(std::string_view expected) {
    // A malformed literal, string or number fails with its own syntax message, and no invalid-type
    // fault is raised.
    std::string found;
    int c = peek();
    switch (c) {
        case 'n':
            ++pos_;
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            ++pos_;
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            std::string s;
            if (!parse_string(s)) return false;
            found = "string " + quote_text(s);
            break;
        }
        // Containers are named without being read; the reader stays at the bracket.
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            // After '-' the number is read with positive false, as parse_number expects; any other
            // byte that is not a digit is not a value.
            bool positive = c != '-';
            if (c == '-') ++pos_;
            else if (c < '0' || c > '9') return fail_next("expected value");
            Number n;
            if (!parse_number(positive, n)) return false;
            found = number_found(n);
            break;
        }
    }
    // Raised unplaced and placed at once, so the fault points at the reader's index after the
    // value ahead; if a fault is already kept, neither call changes it.
    fail_unplaced("invalid type: " + found + ", expected " + std::string(expected));
    place_fault();
    return false;
}

bool Reader::enter() {
    // A value nested 128 levels deep is refused; 127 levels read.
    if (++depth_ >= 128) return fail_next("recursion limit exceeded");
    return true;
}

bool Reader::next_element(bool& first, bool& more) {
    // Called before each element and once more when the array may end; it never consumes ']',
    // which is left to end_array.
    int c = skip_whitespace();
    more = false;
    if (c < 0) return fail_next("EOF while parsing a list");
    if (c == ']') return true;
    // The first element needs no comma; the reader stays before it.
    if (first) {
        first = false;
        more = true;
        return true;
    }
    if (c != ',') return fail_next("expected `,` or `]`");
    ++pos_;
    c = skip_whitespace();
    // A comma must be followed by an element, so "[1,]" is refused.
    if (c == ']') return fail_next("trailing comma");
    if (c < 0) return fail_next("EOF while parsing a value");
    more = true;
    return true;
}

bool Reader::next_key(bool& first, bool& more, std::string& key) {
    // Like next_element it leaves '}' for end_object; otherwise a quoted key must come, after a
    // comma unless it is the first, and the reader then stands before the colon.
    int c = skip_whitespace();
    more = false;
    if (c == '}') return true;
    if (c < 0) return fail_next("EOF while parsing an object");
    if (c == ',' && !first) {
        ++pos_;
        c = skip_whitespace();
    } else if (first) {
        first = false;
    } else {
        return fail_next("expected `,` or `}`");
    }
    if (c == '"') {
        ++pos_;
        if (!parse_string(key)) return false;
        more = true;
        return true;
    }
    // Reached only after a comma, since a '}' at the start returns above: {"a":1,} is a trailing
    // comma.
    if (c == '}') return fail_next("trailing comma");
    if (c < 0) return fail_next("EOF while parsing a value");
    return fail_next("key must be a string");
}

bool Reader::object_colon() {
    int c = skip_whitespace();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c < 0) return fail_next("EOF while parsing an object");
    return fail_next("expected `:`");
}

bool Reader::end_array() {
    // The caller has read all the elements it wanted, so a comma means either a trailing comma or
    // more elements than expected.
    int c = skip_whitespace();
    if (c == ']') {
        ++pos_;
        return true;
    }
    if (c == ',') {
        ++pos_;
        if (skip_whitespace() == ']') return fail_next("trailing comma");
        return fail_next("trailing characters");
    }
    if (c < 0) return fail_next("EOF while parsing a list");
    return fail_next("trailing characters");
}

bool Reader::end_object() {
    int c = skip_whitespace();
    if (c == '}') {
        ++pos_;
        return true;
    }
    if (c == ',') return fail_next("trailing comma");
    if (c < 0) return fail_next("EOF while parsing an object");
    return fail_next("trailing characters");
}

bool Reader::end() {
    // Any byte other than whitespace after the top-level value is refused.
    if (skip_whitespace() >= 0) return fail_next("trailing characters");
    return true;
}

// ---- generic values ----------------------------------------------------------

const Value* Value::find(std::string_view key) const {
    // Searching from the back makes the last of repeated keys win.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

namespace {

// Reads a scalar into `v`, or opens a container (the caller pushes it).
bool read_start(Reader& r, Value& v, bool& opened) {
    // Each value gets the offset of its first byte that is not blank. Literals, strings and
    // numbers are read whole; for '[' and '{' only the bracket is eaten after enter, and opened
    // tells the caller to push a frame.
    opened = false;
    int c = r.skip_whitespace();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    v.offset = r.index();
    switch (c) {
        case 'n': r.eat(); v.kind = Value::Kind::Null; return r.parse_ident("ull");
        case 't': r.eat(); v.kind = Value::Kind::Bool; v.boolean = true; return r.parse_ident("rue");
        case 'f': r.eat(); v.kind = Value::Kind::Bool; return r.parse_ident("alse");
        case '"': r.eat(); v.kind = Value::Kind::String; return r.parse_string(v.string);
        case '[':
        case '{':
            if (!r.enter()) return false;
            r.eat();
            v.kind = c == '[' ? Value::Kind::Array : Value::Kind::Object;
            opened = true;
            return true;
        case '-':
            r.eat();
            v.kind = Value::Kind::Number;
            return r.parse_number(false, v.number);
        default:
            if (c >= '0' && c <= '9') {
                v.kind = Value::Kind::Number;
                return r.parse_number(true, v.number);
            }
            return r.fail_next("expected value");
    }
}

// One open container: the value being filled, and whether its first element or key is still to
// come.
struct Frame {
    Value* value;
    bool first = true;
};

}  // namespace

Result<Value> read_value(std::string_view text) {
    Reader r(text);
    Value root;
    // Only the container on top of the stack gains children, and each deeper frame is popped
    // before its parent grows again, so the pointers that frames hold stay valid when a vector
    // reallocates.
    std::vector<Frame> stack;
    bool opened = false;
    bool ok = read_start(r, root, opened);
    if (ok && opened) stack.push_back({&root});
    std::string key;
    // Each pass takes one step in the innermost open container: it either starts the next child or
    // closes the container.
    while (ok && !stack.empty()) {
        Frame& top = stack.back();
        bool more = false;
        Value* child = nullptr;
        if (top.value->kind == Value::Kind::Array) {
            ok = r.next_element(top.first, more);
            if (ok && more) child = &top.value->items.emplace_back();
        } else {
            // The colon is required only when a key was read.
            ok = r.next_key(top.first, more, key) && (!more || r.object_colon());
            // key is moved into the member; parse_string clears it before the next key is read.
            if (ok && more) child = &top.value->members.emplace_back(Value::Member{std::move(key), Value{}}).value;
        }
        if (!ok) break;
        if (!more) {
            // Closing eats the bracket, lowers the depth and resumes the parent container on the
            // next pass.
            ok = top.value->kind == Value::Kind::Array ? r.end_array() : r.end_object();
            r.leave();
            stack.pop_back();
            continue;
        }
        ok = read_start(r, *child, opened);
        // A nested container becomes the new top; a scalar is complete once read_start returns.
        if (ok && opened) stack.push_back({child});
    }
    // Also runs after a scalar root, for which the loop never starts.
    if (ok) ok = r.end();
    // Every fault raised on this path has a place, so fault_text gets a real line and column.
    if (!ok) return fail(fault_text(text, r.fault()));
    return root;
}

std::optional<std::string> package_name(std::string_view text) {
    auto value = read_value(text);
    // Any parse failure, or a root that is not an object, gives no name.
    if (!value || value->kind != Value::Kind::Object) return std::nullopt;
    const Value* name = value->find("name");
    if (!name || name->kind != Value::Kind::String) return std::nullopt;
    return name->string;
}

}  // namespace kestro::json
