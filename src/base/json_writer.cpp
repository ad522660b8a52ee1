#include "base/json_writer.h"

namespace kestro::json {

// Stub: filled in with the class-graph JSON export.
Writer& Writer::begin_object() { return *this; }
Writer& Writer::end_object() { return *this; }
Writer& Writer::begin_array() { return *this; }
Writer& Writer::end_array() { return *this; }
Writer& Writer::key(std::string_view) { return *this; }
Writer& Writer::string(std::string_view) { return *this; }
Writer& Writer::null() { return *this; }
Writer& Writer::boolean(bool) { return *this; }
Writer& Writer::integer(std::int64_t) { return *this; }
Writer& Writer::unsigned_integer(std::uint64_t) { return *this; }
void Writer::separate() {}
void write_string(std::string&, std::string_view) {}

}  // namespace kestro::json
