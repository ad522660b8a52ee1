#include "base/json_writer.h"

#include <array>
#include <cassert>
#include <charconv>

namespace kestro::json {

namespace {

// For each byte: 0 when it is written as is, else the letter of its short
// escape, or 'u' for the \u00XX form.
constexpr std::array<char, 256> make_escapes() {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}

constexpr std::array<char, 256> kEscapes = make_escapes();

}  // namespace

void write_string(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t old = out.size();
    // At most six bytes per input byte (\u00XX) plus the quotes; the unused
    // tail is cut off again by the returned size.
    out.resize_and_overwrite(old + 6 * value.size() + 2, [&](char* buf, std::size_t) {
        char* p = buf + old;
        *p++ = '"';
        for (char ch : value) {
            const auto c = static_cast<unsigned char>(ch);
            const char esc = kEscapes[c];
            if (esc == 0) {
                *p++ = ch;
                continue;
            }
            *p++ = '\\';
            *p++ = esc;
            if (esc == 'u') {
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 0xF];
            }
        }
        *p++ = '"';
        return static_cast<std::size_t>(p - buf);
    });
}

void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (filled_.empty()) return;
    if (filled_.back())
        out_ += ',';
    else
        filled_.back() = true;
}

Writer& Writer::begin_object() {
    separate();
    out_ += '{';
    filled_.push_back(false);
#ifndef NDEBUG
    last_keys_.emplace_back();
#endif
    return *this;
}

Writer& Writer::end_object() {
    assert(!filled_.empty() && !after_key_);
    filled_.pop_back();
#ifndef NDEBUG
    last_keys_.pop_back();
#endif
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_ += '[';
    filled_.push_back(false);
#ifndef NDEBUG
    // Arrays hold no keys; the entry keeps the stack aligned with filled_.
    last_keys_.emplace_back();
#endif
    return *this;
}

Writer& Writer::end_array() {
    assert(!filled_.empty() && !after_key_);
    filled_.pop_back();
#ifndef NDEBUG
    last_keys_.pop_back();
#endif
    out_ += ']';
    return *this;
}

Writer& Writer::key(std::string_view name) {
    assert(!filled_.empty() && !after_key_);
#ifndef NDEBUG
    // Keys must arrive in ascending byte-wise order.
    assert(!filled_.back() || last_keys_.back() < name);
    last_keys_.back().assign(name);
#endif
    separate();
    write_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view value) {
    separate();
    write_string(out_, value);
    return *this;
}

Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}

Writer& Writer::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    return *this;
}

}  // namespace kestro::json
