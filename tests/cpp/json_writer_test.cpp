/*
 * Checks the JSON writer: write_string, which emits one quoted string literal into a buffer, and
 * the Writer builder. The builder's chained calls open and close objects and arrays and add keys
 * and scalars, and the compact text comes back through text() or take(). Keys within one object
 * must come in strictly ascending byte order, which debug builds enforce by aborting.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json_writer.h"

using namespace kestro;

namespace {

// Starts from an empty buffer so each case compares the whole literal, quotes included.
std::string literal(std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

}  // namespace

TEST(JsonWriter, StringEscapes) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a\bb", R"("a\bb")"},
        {"a\tb", R"("a\tb")"},
        {"a\nb", R"("a\nb")"},
        {"a\fb", R"("a\fb")"},
        {"a\rb", R"("a\rb")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x01", R"("\u0001")"},
        {"\x0b", R"("\u000b")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"\x1f", R"("\u001f")"},
        // Not escaped: the slash, DEL, and every non-ASCII character.
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"Größe", "\"Größe\""},
        {"\u2028\u2029", "\"\u2028\u2029\""},
        {"→ ✚ 😀", "\"→ ✚ 😀\""},
        {"\"\\\n", R"("\"\\\n")"},
    };
    for (const Case& c : cases) EXPECT_EQ(literal(c.in), c.out) << c.in;
}

TEST(JsonWriter, EveryControlCharacter) {
    for (int c = 0; c < 0x20; ++c) {
        std::string expected;
        switch (c) {
            case 0x08: expected = "\\b"; break;
            case 0x09: expected = "\\t"; break;
            case 0x0A: expected = "\\n"; break;
            case 0x0C: expected = "\\f"; break;
            case 0x0D: expected = "\\r"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                expected = buf;
            }
        }
        EXPECT_EQ(literal(std::string(1, static_cast<char>(c))), "\"" + expected + "\"") << c;
    }
    // Every other byte from 0x20 to 0xFF, DEL and lone bytes above 0x7F included, is copied
    // unchanged.
    for (int c = 0x20; c < 0x100; ++c) {
        if (c == '"' || c == '\\') continue;
        std::string one(1, static_cast<char>(c));
        EXPECT_EQ(literal(one), "\"" + one + "\"") << c;
    }
}

TEST(JsonWriter, CompactStructure) {
    json::Writer w;
    w.begin_object();
    w.key("a").begin_array().end_array();
    w.key("b").begin_object().end_object();
    w.key("c").begin_array();
    w.integer(0).unsigned_integer(7).boolean(true).boolean(false).null().string("x");
    w.begin_object().key("k").integer(1).end_object();
    w.begin_array().begin_array().end_array().end_array();
    w.end_array();
    w.key("d").string("");
    w.end_object();
    // No whitespace anywhere, and commas appear only between siblings, around nested empty
    // containers too.
    EXPECT_EQ(w.text(), R"({"a":[],"b":{},"c":[0,7,true,false,null,"x",{"k":1},[[]]],"d":""})");
}

TEST(JsonWriter, Integers) {
    struct Case { std::int64_t value; const char* out; };
    // The int64 minimum has no positive int64 counterpart, so it checks the sign path; the uint64
    // maximum needs unsigned_integer.
    const Case cases[] = {
        {0, "0"}, {7, "7"}, {1000000, "1000000"}, {-3, "-3"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        json::Writer w;
        w.integer(c.value);
        EXPECT_EQ(w.text(), c.out);
    }
    json::Writer w;
    w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(w.text(), "18446744073709551615");
}

TEST(JsonWriter, KeysAreEscapedLikeStrings) {
    json::Writer w;
    // Byte-wise order: the tab (0x09) sorts before the quote (0x22).
    w.begin_object().key("a\tb").integer(1).key("a\"b").integer(2).end_object();
    // Order is judged on the raw keys: compared as escaped text the tab's t would sort after the
    // quote, and debug builds would abort.
    EXPECT_EQ(w.take(), R"({"a\tb":1,"a\"b":2})");
}

TEST(JsonWriterDeathTest, DebugBuildsRejectKeysOutOfOrder) {
    auto write = [](std::string_view first, std::string_view second) {
        json::Writer w;
        w.begin_object().key(first).integer(1).key(second).integer(2).end_object();
        return w.take();
    };
    EXPECT_EQ(write("isAbstract", "isMethod"), R"({"isAbstract":1,"isMethod":2})");
    EXPECT_EQ(write("name", "names"), R"({"name":1,"names":2})");
    // A prefix sorts first, while a reversed pair or a repeated key aborts in debug builds; in
    // other builds EXPECT_DEBUG_DEATH only runs the write.
    EXPECT_DEBUG_DEATH(write("b", "a"), "");
    EXPECT_DEBUG_DEATH(write("a", "a"), "");
}

TEST(JsonWriter, TopLevelScalarsAndTake) {
    json::Writer w;
    w.string("only");
    std::string text = w.take();
    EXPECT_EQ(text, R"("only")");
    EXPECT_EQ(text.back(), '"');  // no trailing newline
}
