// A strict JSON reader (RFC 8259) whose faults carry the messages and
// positions users of the manifest reader and of package.json names see:
// "{message} at line {} column {}", columns counted in bytes.
//
// Two layers: `Reader` is the single-pass cursor with the token and container
// steps, for record readers that drive it in text order; `read_value` builds a
// generic value with it (explicit stack, nesting limit 128).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestro::json {

// A fault of the reader: its message and the byte offset it points at. A
// record reader raises faults without a place ("missing field ..."); the
// enclosing container places them where the reader then stands.
struct Fault {
    std::string message;
    std::size_t offset = 0;
    bool placed = false;
};

// "{message} at line {} column {}": the line counts from 1, the column is the
// number of bytes between the start of that line and the offset.
std::string fault_text(std::string_view text, const Fault& fault);

struct Number {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Kind::Unsigned
    std::int64_t i = 0;   // Kind::Signed (always negative)
    double f = 0;         // Kind::Float
};

// How a fault message names a float: the shortest text that reads back,
// ".0" added to whole numbers, exponent form ("1e-7", "1.5e+300") below 1e-5
// and from 1e16 up.
std::string float_text(double value);

// The text in double quotes with the escapes of fault messages: \" \\ \t \n
// \r \0, and \u{..} for other control, format, separator, private-use,
// unassigned and grapheme-extending characters.
std::string quote_text(std::string_view text);

// The cursor. Every step returns false on a fault; the first fault is kept
// (later ones are dropped) and the caller stops.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t index() const { return pos_; }
    bool failed() const { return failed_; }
    const Fault& fault() const { return fault_; }

    // Skips blanks, tabs, line feeds and carriage returns; returns the next
    // byte, or -1 at the end of the text.
    int skip_whitespace();
    void eat() { ++pos_; }

    // Faults placed at the current index, just past the next byte, or not yet.
    bool fail_here(std::string message);
    bool fail_next(std::string message);
    bool fail_unplaced(std::string message);
    // Places an unplaced fault at the current index.
    void place_fault();

    // The rest of true, false or null after its first byte.
    bool parse_ident(std::string_view rest);
    // A string after its opening quote, unescaped into `out` (cleared first).
    bool parse_string(std::string& out);
    // A number: after its '-' when `positive` is false, else at its first digit.
    bool parse_number(bool positive, Number& out);
    // Reads the value ahead and fails with "invalid type: {found}, expected
    // {expected}" (or with the value's own syntax fault).
    bool invalid_type(std::string_view expected);

    // Nesting: `enter` before eating '[' or '{', `leave` after the contents.
    bool enter();
    void leave() { --depth_; }

    // Array elements: sets `more` when an element follows (the reader then
    // stands before it). `first` is the caller's flag for this array.
    bool next_element(bool& first, bool& more);
    // Object keys: sets `more` and reads the key into `key` when one follows.
    bool next_key(bool& first, bool& more, std::string& key);
    bool object_colon();
    // The closing ']' or '}' after the contents a reader wanted.
    bool end_array();
    bool end_object();
    // Only whitespace may follow the value.
    bool end();

private:
    bool fail_at(std::size_t offset, std::string message);
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool hex4(std::uint32_t& out);
    bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
    bool from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    Fault fault_;
};

struct Value {
    struct Member;
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    Number number;
    std::string string;
    std::vector<Value> items;
    // In text order, repeated keys included.
    std::vector<Member> members;
    // Byte offset of the value's first character.
    std::size_t offset = 0;

    // The last member of that key (a later key overrides an earlier one).
    const Value* find(std::string_view key) const;
};

struct Value::Member {
    std::string key;
    Value value;
};

// One JSON value with only whitespace around it. The error holds the fault
// text with its position suffix.
Result<Value> read_value(std::string_view text);

// The top-level "name" of a package.json when the text is one JSON value, an
// object, whose last "name" member is a string.
std::optional<std::string> package_name(std::string_view text);

}  // namespace kestro::json
