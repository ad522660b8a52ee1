// A streaming writer of compact JSON text. The caller writes object keys in
// byte-wise order; the writer adds commas and colons and escapes strings
// ('"', '\\' and U+0000..U+001F only; everything else stays UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::json {

class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    Writer& string(std::string_view value);
    Writer& null();
    Writer& boolean(bool value);
    Writer& integer(std::int64_t value);
    Writer& unsigned_integer(std::uint64_t value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    void separate();

    std::string out_;
    // One entry per open container: true once it holds a value.
    std::vector<bool> filled_;
    bool after_key_ = false;
    // Debug builds check the key order: the last key of each open container.
    // Present in every build so that the layout never depends on NDEBUG.
    std::vector<std::string> last_keys_;
};

// Appends `value` as a JSON string literal, quotes included.
void write_string(std::string& out, std::string_view value);

}  // namespace kestro::json
