/*
 * Checks the JSON reader against case files and hand-written texts. read_value must return one of
 * two things: a value tree, with numbers split into unsigned, signed and float kinds and values
 * carrying byte offsets, or an error whose text ends in a line and column. The tests also pin
 * package_name on a case file, the fixed nesting depth, and the exact text that float_text and
 * quote_text produce. The case files are JSON Lines read through read_value itself, so a reader
 * fault surfaces first in load_lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_reader.h"

using namespace kestro;

namespace {

// Opens a file under the test-data directory in binary mode and parses each non-empty line. A line
// that fails is reported and dropped, and an unreadable file yields an empty vector, which the
// callers' size checks then catch.
std::vector<json::Value> load_lines(const std::string& name) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/" + name, std::ios::binary);
    std::vector<json::Value> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto v = json::read_value(line);
        EXPECT_TRUE(v.has_value()) << line;
        if (v) out.push_back(std::move(*v));
    }
    return out;
}

// Turns success into the word ok and a failure into its full message, so one string comparison
// covers both outcomes.
std::string read_error(std::string_view text) {
    auto v = json::read_value(text);
    return v ? std::string("ok") : v.error().to_string();
}

}  // namespace

TEST(JsonReader, PackageNameCases) {
    auto cases = load_lines("json/pkgname.jsonl");
    // Keeps an empty or truncated case file from passing with no checks.
    ASSERT_GT(cases.size(), 50u);
    for (const auto& c : cases) {
        const std::string& text = c.find("text")->string;
        const json::Value* want = c.find("expect")->find("name");
        auto got = json::package_name(text);
        // A null expected name means package_name must return no name at all, not an empty one.
        if (want->kind == json::Value::Kind::Null) {
            EXPECT_EQ(got, std::nullopt) << text;
        } else {
            EXPECT_EQ(got, std::optional<std::string>(want->string)) << text;
        }
    }
}

TEST(JsonReader, ValueFaults) {
    struct Case { std::string text; const char* error; };
    // Columns count bytes on the current line, so the empty text fails at column 0 and the blank
    // second line at column 1. Huge exponents fail only with a non-zero mantissa; zero and
    // underflow are accepted, and a leading byte-order mark is rejected as an unexpected value.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"0e99999999999", "ok"},
        {"1e-99999999999", "ok"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"{\"a\":[\n1,\n2,]}", "trailing comma at line 3 column 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(JsonReader, Values) {
    // The repeated key a is kept as a second member, and find returns the later, object-valued
    // one.
    auto v = json::read_value(R"( {"a":[1,-2,3.5,-0,"x\u00e9\ud83d\ude00",true,false,null],"a":{}} )");
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->members.size(), 2u);
    EXPECT_EQ(v->find("a")->kind, json::Value::Kind::Object);
    const auto& items = v->members[0].value.items;
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].number.kind, json::Number::Kind::Unsigned);
    EXPECT_EQ(items[0].number.u, 1u);
    EXPECT_EQ(items[1].number.kind, json::Number::Kind::Signed);
    EXPECT_EQ(items[1].number.i, -2);
    EXPECT_EQ(items[2].number.f, 3.5);
    EXPECT_EQ(items[3].number.kind, json::Number::Kind::Float);
    // Minus zero is read as a float so its sign survives; an integer kind could not hold it.
    EXPECT_TRUE(std::signbit(items[3].number.f));
    EXPECT_EQ(items[4].string, "x\xC3\xA9\xF0\x9F\x98\x80");
    // The offset is the byte index of the string's opening quote: the leading space through the
    // comma after -0 fill bytes 0 to 18, so the quote sits at 19.
    EXPECT_EQ(items[4].offset, 19u);
    EXPECT_TRUE(items[5].boolean);
    EXPECT_EQ(items[7].kind, json::Value::Kind::Null);
}

TEST(JsonReader, NestingLimit) {
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    // 127 nested arrays are accepted; the 128th opening bracket, at column 128, trips the limit.
    EXPECT_EQ(read_error(nested(127)), "ok");
    EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    // Far deeper than any stack would allow a recursive reader.
    EXPECT_EQ(read_error(nested(1000000)), "recursion limit exceeded at line 1 column 128");
    // The second brace fails as a non-string key at column 2, long before depth matters.
    EXPECT_EQ(read_error(std::string(1000000, '{')), "key must be a string at line 1 column 2");
}

TEST(JsonReader, FloatText) {
    struct Case { double value; const char* text; };
    // Pins the switch points between plain and exponent form: 1e15 prints in full with a trailing
    // .0 while 1e16 becomes 1e+16, and 0.00001 stays plain while 9e-6 uses an exponent, signed
    // with plus only when positive.
    const Case cases[] = {
        {0.0, "0.0"},          {-0.0, "-0.0"},       {100.0, "100.0"},   {1.5, "1.5"},
        {0.02, "0.02"},        {1e-5, "0.00001"},    {1e-7, "1e-7"},     {9e-6, "9e-6"},
        {1e15, "1000000000000000.0"},                {1e16, "1e+16"},    {1.5e300, "1.5e+300"},
        {-0.25, "-0.25"},      {8.000000000000001e-28, "8.000000000000001e-28"},
        {1.8446744073709552e19, "1.8446744073709552e+19"},
        {624885.8390492887, "624885.8390492887"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::float_text(c.value), c.text) << c.text;
}

TEST(JsonReader, QuoteText) {
    struct Case { std::string in; const char* out; };
    // Quotes, backslashes and common control characters take short escapes, NUL included, and the
    // single quote is left alone. Other control bytes, DEL and some non-ASCII characters become
    // brace hex escapes, while the rest pass through as raw UTF-8.
    const Case cases[] = {
        {"x", R"("x")"},
        {"a\"b\\c'd", R"("a\"b\\c'd")"},
        {std::string("\t\n\r\0", 4), R"("\t\n\r\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xC2\xAD\xC2\xA0 ", R"("\u{ad}\u{a0} ")"},
        {"\xE2\x80\xA9\xEE\x80\x81", R"("\u{2029}\u{e001}")"},
        {"e\xCC\x81", R"("e\u{301}")"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"\xF0\xB0\x80\x80\xF3\xA0\x80\x81", R"("𰀀\u{e0001}")"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::quote_text(c.in), c.out) << c.in;
}

// Every case text cut at every byte and with every byte replaced by a few
// telling ones (three per byte): the reader must answer each with a value or a placed fault.
TEST(JsonReader, MutatedCases) {
    std::vector<std::string> texts;
    for (const char* file : {"json/pkgname.jsonl", "curated/manifest.jsonl"})
        for (const auto& c : load_lines(file)) texts.push_back(c.find("text")->string);
    ASSERT_GT(texts.size(), 400u);
    // Fifteen single bytes: JSON punctuation, a digit, a sign, escape letters, a newline, NUL and
    // a byte above 0x7F.
    const char replacements[] = {'"', '\\', '[', '{', '}', ']', ',', ':', '0', '-', 'e', 'u', '\n', '\0', '\x80'};
    std::size_t faults = 0;
    // Accepts any successful parse and only requires a failure's message to carry its position. An
    // ASSERT inside this lambda returns from the lambda alone, so the loops go on.
    auto check = [&](const std::string& text) {
        auto v = json::read_value(text);
        if (v) return;
        ++faults;
        const std::string message = v.error().to_string();
        auto at = message.rfind(" at line ");
        ASSERT_NE(at, std::string::npos) << message;
    };
    for (const std::string& text : texts) {
        // Every prefix from the empty text up to one byte short of the whole.
        for (std::size_t cut = 0; cut < text.size(); ++cut) check(text.substr(0, cut));
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Three replacements per byte, rotating through the set.
            for (std::size_t k = 0; k < 3; ++k) {
                std::string mutated = text;
                // With fifteen entries, byte i gets entries 3i to 3i+2 modulo 15, so byte 5
                // repeats the three that byte 0 got.
                mutated[i] = replacements[(i * 3 + k) % sizeof replacements];
                check(mutated);
            }
        }
    }
    // Shows the mutations really reach the error paths instead of mostly staying valid.
    EXPECT_GT(faults, 1000u);
}
