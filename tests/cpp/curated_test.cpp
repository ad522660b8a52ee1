/*
 * Tests reading curated manifests and drawing them as Mermaid class diagrams.
 * curated::parse_manifest turns JSON text (an object, or a positional array) into a Manifest or a
 * positioned fault whose message starts with kContext. parse_result reduces either outcome to one
 * string: the fault text, or the record written with sorted keys by manifest_json. Reference
 * records from manifest.jsonl go through write_value, which sorts keys the same way, so the two
 * strings can be compared directly. The diagram tests pair manifests with a small hand-built
 * CodeGraph, call curated::render, and compare the diagram text or its "error: " message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "curated/curated.h"
#include "support/mermaid_parser.h"

using namespace kestro;

namespace {

// Prefix every parse fault message carries; the reference data and the Faults table hold only the
// part after it, so the tests prepend it.
const std::string kContext = "the gen:c4-code manifest is not valid JSON: ";

// Reads one JSON case per non-empty line. A line that fails to parse is reported with its text and
// skipped. An unopenable file yields an empty vector, which the size check in ReferenceCases
// catches.
std::vector<json::Value> load_cases() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/curated/manifest.jsonl", std::ios::binary);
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

// Compact JSON with keys sorted, for comparing records.
void write_value(json::Writer& w, const json::Value& v) {
    switch (v.kind) {
        case json::Value::Kind::Null: w.null(); break;
        case json::Value::Kind::Bool: w.boolean(v.boolean); break;
        case json::Value::Kind::Number: w.unsigned_integer(v.number.u); break;
        case json::Value::Kind::String: w.string(v.string); break;
        case json::Value::Kind::Array:
            w.begin_array();
            for (const auto& item : v.items) write_value(w, item);
            w.end_array();
            break;
        case json::Value::Kind::Object: {
            // Sorts pointers to the members rather than copies; stable_sort keeps repeated keys in
            // their input order.
            std::vector<const json::Value::Member*> members;
            for (const auto& m : v.members) members.push_back(&m);
            std::stable_sort(members.begin(), members.end(),
                             [](auto* a, auto* b) { return a->key < b->key; });
            w.begin_object();
            for (auto* m : members) {
                w.key(m->key);
                write_value(w, m->value);
            }
            w.end_object();
            break;
        }
    }
}

// An absent string is written as null, so a field left out of the input and one given as null
// produce the same record.
void write_optional(json::Writer& w, const std::optional<std::string>& s) {
    if (s) w.string(*s);
    else w.null();
}

// Keeps an absent list (null) apart from an empty one ([]); the Reads cases depend on this
// distinction.
void write_list(json::Writer& w, const std::optional<std::vector<std::string>>& list) {
    if (!list) {
        w.null();
        return;
    }
    w.begin_array();
    for (const auto& s : *list) w.string(s);
    w.end_array();
}

// Keys are written by hand in alphabetical order at both levels, "classes", "direction",
// "relations" and then "consts" through "symbol" inside each entry. This matches write_value's
// sorted output byte for byte. Changing the order here breaks every ok-case comparison.
std::string manifest_json(const curated::Manifest& m) {
    json::Writer w;
    w.begin_object().key("classes").begin_array();
    for (const curated::Entry& e : m.classes) {
        w.begin_object();
        w.key("consts"); write_list(w, e.consts);
        w.key("file"); write_optional(w, e.file);
        w.key("functions"); write_list(w, e.functions);
        w.key("id").string(e.id);
        w.key("kind").string(e.kind);
        w.key("note"); write_optional(w, e.note);
        w.key("stereotype"); write_optional(w, e.stereotype);
        w.key("symbol"); write_optional(w, e.symbol);
        w.end_object();
    }
    w.end_array().key("direction");
    write_optional(w, m.direction);
    w.key("relations").begin_array();
    // Each relation row is an array of optional strings; a null inside a row stays null.
    for (const auto& row : m.relations) {
        w.begin_array();
        for (const auto& s : row) write_optional(w, s);
        w.end_array();
    }
    w.end_array().end_object();
    return w.take();
}

// Gives one comparable string for both outcomes: the record JSON on success, the fault text
// otherwise.
std::string parse_result(std::string_view text) {
    auto m = curated::parse_manifest(text);
    return m ? manifest_json(*m) : m.error().to_string();
}

}  // namespace

// Every reference case: the record read, or the message with its position.
TEST(CuratedManifest, ReferenceCases) {
    auto cases = load_cases();
    // Keeps the loop from passing without checking anything when the data file is missing or cut
    // short.
    ASSERT_GT(cases.size(), 400u);
    for (const auto& c : cases) {
        const std::string& text = c.find("text")->string;
        const json::Value& expect = *c.find("expect");
        std::string want;
        // A case expects either an "ok" record, normalized through write_value, or an "error"
        // message tail.
        if (const json::Value* ok = expect.find("ok")) {
            json::Writer w;
            write_value(w, *ok);
            want = w.take();
        } else {
            want = kContext + expect.find("error")->string;
        }
        EXPECT_EQ(parse_result(text), want) << text;
    }
}

TEST(CuratedManifest, Faults) {
    // Positions are 1-based lines and columns of the byte where reading stopped. For example, in
    // {"classes":[{"id":"A"}]} the entry's closing brace is byte 22, so the missing `kind` is
    // reported at column 22. The empty text reports column 0.
    struct Case { std::string text; const char* error; };
    // The prefix is 37 bytes, so a value appended after it is located from column 38. For example,
    // "file":1.50 ends the number at column 48, the reported position.
    const std::string entry = R"({"classes":[{"id":"A","kind":"class",)";
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `classes` at line 1 column 2"},
        {R"({"classes":[{"id":"A"}]})", "missing field `kind` at line 1 column 22"},
        {R"({"classes":[{"kind":"k"}]})", "missing field `id` at line 1 column 24"},
        {R"({"classes":[{}]})", "missing field `id` at line 1 column 14"},
        {R"({"classes":[],"extra":1})",
         "unknown field `extra`, expected one of `direction`, `classes`, `relations` at line 1 column 21"},
        {R"({"classes":[],"Classes":[]})",
         "unknown field `Classes`, expected one of `direction`, `classes`, `relations` at line 1 column 23"},
        {R"({"classes":[{"id":"A","Kind" :1}]})",
         "unknown field `Kind`, expected one of `id`, `kind`, `file`, `symbol`, `functions`, `consts`, "
         "`stereotype`, `note` at line 1 column 29"},
        {R"({"classes":[],"classes":[]})", "duplicate field `classes` at line 1 column 23"},
        {entry + R"("note":null,"note":null}]})", "duplicate field `note` at line 1 column 55"},
        {"classes", "expected value at line 1 column 1"},
        {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
        {"-7 ", "invalid type: integer `-7`, expected struct Manifest at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},
        {R"({"classes":null})", "invalid type: null, expected a sequence at line 1 column 15"},
        {R"({"classes":[],"relations":null})", "invalid type: null, expected a sequence at line 1 column 30"},
        {R"({"classes":[],"relations":[["a",1]]})", "invalid type: integer `1`, expected a string at line 1 column 33"},
        {R"({"classes":[],"relations":["a"]})", "invalid type: string \"a\", expected a sequence at line 1 column 30"},
        {R"({"classes":[7]})", "invalid type: integer `7`, expected struct Entry at line 1 column 13"},
        {R"({"classes":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {R"({"direction":[],"classes":[]})", "invalid type: sequence, expected a string at line 1 column 13"},
        {R"({"classes":[{"id":null,"kind":"class"}]})", "invalid type: null, expected a string at line 1 column 22"},
        {entry + R"("functions":[null]}]})", "invalid type: null, expected a string at line 1 column 54"},
        {entry + R"("consts":"x"}]})", "invalid type: string \"x\", expected a sequence at line 1 column 49"},
        {entry + R"("file":1.50}]})", "invalid type: floating point `1.5`, expected a string at line 1 column 48"},
        {entry + R"("file":-0}]})", "invalid type: floating point `-0.0`, expected a string at line 1 column 46"},
        {entry + R"("note":1e16}]})", "invalid type: floating point `1e+16`, expected a string at line 1 column 48"},
        {entry + R"("note":18446744073709551616}]})",
         "invalid type: floating point `1.8446744073709552e+19`, expected a string at line 1 column 64"},
        {entry + R"("consts":"a\u0007é\u00ad"}]})",
         "invalid type: string \"a\\u{7}é\\u{ad}\", expected a sequence at line 1 column 63"},
        {"[]", "invalid length 1, expected struct Manifest with 3 elements at line 1 column 2"},
        {"[null]", "invalid length 1, expected struct Manifest with 3 elements at line 1 column 6"},
        {R"({"classes":[[]]})", "invalid length 0, expected struct Entry with 8 elements at line 1 column 14"},
        {R"({"classes":[["A"]]})", "invalid length 1, expected struct Entry with 8 elements at line 1 column 17"},
        {R"({"classes":[["A","k",null,null,null,null,null,null,null]]})", "trailing characters at line 1 column 52"},
        {R"({"classes":[["A","k",null,null,null,null,null,null,]]})", "trailing comma at line 1 column 52"},
        {"[null,[],[],1]", "trailing characters at line 1 column 13"},
        {"[null,[],[],]", "trailing comma at line 1 column 13"},
        {R"({"classes":[]} x)", "trailing characters at line 1 column 16"},
        {"{\n  \"classes\": [\n    {\"id\": \"A\"}\n  ]\n}", "missing field `kind` at line 3 column 15"},
        {"{\"classes\":[],\n\"relations\":[[\"a\",\n\"b\",]]}", "trailing comma at line 3 column 5"},
    };
    // Every fault also carries the kContext prefix.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_result(c.text), kContext + c.error) << c.text;
    }
}

TEST(CuratedManifest, Reads) {
    struct Case { std::string text; const char* record; };
    const Case cases[] = {
        {R"({"classes":[]})", R"({"classes":[],"direction":null,"relations":[]})"},
        {R"({"direction":null,"classes":[],"relations":[]})", R"({"classes":[],"direction":null,"relations":[]})"},
        {"[null,[]]", R"({"classes":[],"direction":null,"relations":[]})"},
        {" \t\r\n[\"LR\",[],[[\"a\",null,\"\"]]]\n",
         R"({"classes":[],"direction":"LR","relations":[["a",null,""]]})"},
        {R"({"classes":[{"id":"A","kind":"class","functions":null}]})",
         R"({"classes":[{"consts":null,"file":null,"functions":null,"id":"A","kind":"class","note":null,"stereotype":null,"symbol":null}],"direction":null,"relations":[]})"},
        {R"({"classes":[["A","class"]]})",
         R"({"classes":[{"consts":null,"file":null,"functions":null,"id":"A","kind":"class","note":null,"stereotype":null,"symbol":null}],"direction":null,"relations":[]})"},
        {R"({"relations":[[]],"classes":[{"note":"n","kind":"","id":"","functions":null,"consts":[]}]})",
         R"({"classes":[{"consts":[],"file":null,"functions":null,"id":"","kind":"","note":"n","stereotype":null,"symbol":null}],"direction":null,"relations":[[]]})"},
        {R"({"classes":[{"id":"\u0041\n","kind":"k"}]})",
         R"({"classes":[{"consts":null,"file":null,"functions":null,"id":"A\n","kind":"k","note":null,"stereotype":null,"symbol":null}],"direction":null,"relations":[]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_result(c.text), c.record) << c.text;
}

// Every case text cut at every byte and with bytes replaced: the reader
// answers each with a record or a positioned fault.
TEST(CuratedManifest, MutatedCases) {
    auto cases = load_cases();
    // JSON structural characters, starts of literals and numbers, a newline, a NUL byte, and 0xC3,
    // which begins a two-byte UTF-8 sequence and so leaves a broken sequence wherever it is
    // placed.
    const char replacements[] = {'"', '\\', '[', '{', '}', ']', ',', ':', 'n', '1', '-', '\n', '\0', '\xC3'};
    std::size_t faults = 0;
    // A successful read is accepted as is. A fault must start with kContext and name a position. A
    // failed ASSERT here only leaves the lambda, so the loops go on with the remaining texts.
    auto check = [&](const std::string& text) {
        auto m = curated::parse_manifest(text);
        if (m) return;
        ++faults;
        const std::string message = m.error().to_string();
        ASSERT_EQ(message.rfind(kContext, 0), 0u) << message;
        ASSERT_NE(message.rfind(" at line "), std::string::npos) << message;
    };
    for (const auto& c : cases) {
        const std::string& text = c.find("text")->string;
        // Checks every proper prefix, from empty up to one byte short; the whole text is already
        // checked by ReferenceCases.
        for (std::size_t cut = 0; cut < text.size(); ++cut) check(text.substr(0, cut));
        for (std::size_t i = 0; i < text.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                std::string mutated = text;
                // Three consecutive table slots per position, shifted by three at each byte. For
                // example, i=5 gives slots 15, 16 and 17, which modulo 14 are 1, 2 and 3:
                // backslash, '[' and '{'.
                mutated[i] = replacements[(i * 3 + k) % sizeof replacements];
                check(mutated);
            }
        }
    }
    // Ensures the mutations actually reach the fault path often, not just valid reads.
    EXPECT_GT(faults, 1000u);
}

namespace {

Member field(std::string name, std::string detail) {
    Member m;
    m.name = std::move(name);
    m.detail = std::move(detail);
    return m;
}

// Joins the parameters into detail with ", ", so {"user"} gives "user" and {"a","b"} gives "a, b".
// The names are also kept separately in param_names.
Member method(std::string name, std::vector<std::string> params, std::optional<std::string> returns,
              Visibility visibility = Visibility::Public) {
    Member m;
    m.name = std::move(name);
    m.is_method = true;
    for (std::size_t i = 0; i < params.size(); ++i) m.detail += (i ? ", " : "") + params[i];
    m.param_names = std::move(params);
    m.returns = std::move(returns);
    m.visibility = visibility;
    return m;
}

// qualified is module + "." + name; for example, ("shop.models", "Order.Line") gives
// "shop.models.Order.Line".
Class make_class(std::string module, std::string name, std::vector<Member> members,
                 std::optional<std::string> annotation = std::nullopt) {
    Class c;
    c.name = name;
    c.qualified = module + "." + name;
    // module is moved only after the line above has used it to build qualified; swapping the two
    // lines would build qualified from a moved-from string.
    c.module = std::move(module);
    c.members = std::move(members);
    c.annotation = std::move(annotation);
    return c;
}

// shop.models.Order and the module box of shop/config.py.
CodeGraph shop_graph() {
    // Holds three classes: the module box for shop/config.py, whose fields hold module-level
    // names; Order, with one public field, one public method and one private method; and the
    // nested Order.Line.
    CodeGraph g;
    g.classes.push_back(make_class("shop", "config",
                                   {field("DEFAULT_CURRENCY", "str"), field("PRICING", "PricingPolicy~Order~")},
                                   "module"));
    // The module box's module is set to its own dotted path "shop.config". A module entry with
    // file shop/config.py is looked up under that path.
    g.classes.back().qualified = "shop.config";
    g.classes.back().module = "shop.config";
    g.classes.push_back(make_class("shop.models", "Order",
                                   {field("id", "int"), method("total", {}, "Decimal"),
                                    method("_audit", {"user"}, std::nullopt, Visibility::Private)}));
    Class inner = make_class("shop.models", "Order.Line", {field("qty", "int")});
    g.classes.push_back(inner);
    return g;
}

// Builds an entry with only id, kind and, optionally, file and symbol; functions, consts,
// stereotype and note stay absent.
curated::Entry entry(std::string id, std::string kind, std::optional<std::string> file = std::nullopt,
                     std::optional<std::string> symbol = std::nullopt) {
    curated::Entry e;
    e.id = std::move(id);
    e.kind = std::move(kind);
    e.file = std::move(file);
    e.symbol = std::move(symbol);
    return e;
}

// One entry of each of the four kinds. The first relation gives arrow and label; the second gives
// only [from, to], which is drawn with the default arrow.
curated::Manifest shop_manifest() {
    curated::Manifest m;
    m.direction = "LR";
    curated::Entry order = entry("Order", "class", "shop/models.py", "Order");
    order.functions = std::vector<std::string>{"total"};
    order.note = "aggregate root";
    curated::Entry policy = entry("policy", "external", std::nullopt, "PricingPolicy");
    policy.stereotype = "interface";
    m.classes = {order, policy, entry("pricing", "const", "shop/config.py", "PRICING"),
                 entry("cfg", "module", "shop/config.py")};
    m.relations = {{"Order", "policy", "..>", "uses"}, {"Order", "pricing"}};
    return m;
}

// Errors come back as "error: " plus the message, so each test compares a single string.
std::string render_text(const curated::Manifest& m) {
    auto out = curated::render(m, shop_graph());
    return out ? *out : "error: " + out.error().to_string();
}

}  // namespace

// Shows how an entry is drawn. The stereotype field overrides the kind. A module shows its file's
// base name, and with nothing listed it shows every member of its module box. Constants and fields
// print as "+name : detail", methods as "+name(params) return", and the note comes last. The const
// PRICING has type PricingPolicy~Order~; its name before '~' matches the policy entry's symbol, so
// the derived "pricing ..|> policy" edge is drawn before the manifest's own relations.
TEST(CuratedDiagram, WorkedExample) {
    EXPECT_EQ(render_text(shop_manifest()),
              "classDiagram\n"
              "  direction LR\n"
              "\n"
              "  class Order {\n"
              "    <<class>>\n"
              "    +total() Decimal\n"
              "    aggregate root\n"
              "  }\n"
              "\n"
              "  class policy {\n"
              "    <<interface>>\n"
              "  }\n"
              "\n"
              "  class pricing {\n"
              "    <<const>>\n"
              "  }\n"
              "\n"
              "  class cfg {\n"
              "    <<module config.py>>\n"
              "    +DEFAULT_CURRENCY : str\n"
              "    +PRICING : PricingPolicy~Order~\n"
              "  }\n"
              "\n"
              "  pricing ..|> policy\n"
              "  Order ..> policy : uses\n"
              "  Order --> pricing\n");
}

// One entry of the worked example changed, and the block (or error) it gives.
TEST(CuratedDiagram, EntryVariations) {
    using Change = std::function<void(curated::Entry&)>;
    // Each case changes the Order entry, and the diagram holds only that entry. There are no
    // relations or direction, so the expected block follows "classDiagram" directly.
    struct Case { const char* name; Change change; const char* block; };
    auto list = [](std::vector<std::string> v) { return std::optional<std::vector<std::string>>(std::move(v)); };
    // Listed consts are drawn before listed functions whatever their order. A private member
    // appears, marked '-', only when listed. An absent or empty list shows every member, and a
    // name listed twice is drawn twice. An external entry needs no file or symbol and gets no
    // stereotype line. The note and stereotype are entity-coded; the id is written as given.
    const Case cases[] = {
        {"consts before functions", [&](auto& e) { e.consts = list({"id"}); },
         "  class Order {\n    <<class>>\n    +id : int\n    +total() Decimal\n    aggregate root\n  }\n\n"},
        {"private member listed", [&](auto& e) { e.functions = list({"_audit"}); },
         "  class Order {\n    <<class>>\n    -_audit(user)\n    aggregate root\n  }\n\n"},
        {"nothing listed", [&](auto& e) { e.functions.reset(); },
         "  class Order {\n    <<class>>\n    +id : int\n    +total() Decimal\n    -_audit(user)\n    aggregate root\n  }\n\n"},
        {"empty lists", [&](auto& e) { e.functions = list({}); e.consts = list({}); },
         "  class Order {\n    <<class>>\n    +id : int\n    +total() Decimal\n    -_audit(user)\n    aggregate root\n  }\n\n"},
        {"listed twice", [&](auto& e) { e.functions = list({"total", "total"}); e.note.reset(); },
         "  class Order {\n    <<class>>\n    +total() Decimal\n    +total() Decimal\n  }\n\n"},
        {"empty stereotype", [&](auto& e) { e.stereotype = ""; },
         "  class Order {\n    <<>>\n    +total() Decimal\n    aggregate root\n  }\n\n"},
        {"empty kind", [&](auto& e) { e.kind = ""; },
         "  class Order {\n    <<>>\n    +total() Decimal\n    aggregate root\n  }\n\n"},
        {"schema kind", [&](auto& e) { e.kind = "schema"; },
         "  class Order {\n    <<Effect Schema struct>>\n    +total() Decimal\n    aggregate root\n  }\n\n"},
        {"nested symbol", [&](auto& e) { e.symbol = "Order.Line"; e.functions.reset(); e.note.reset(); },
         "  class Order {\n    <<class>>\n    +qty : int\n  }\n\n"},
        {"unknown member", [&](auto& e) { e.functions = list({"nope"}); },
         "error: entry `Order`: `nope` is not a public member of shop.models.Order"},
        {"missing symbol in graph", [&](auto& e) { e.id = "X"; e.symbol = "Missing"; },
         "error: entry `X` resolves to `shop.models.Missing`, which is not in the parsed graph \u2014 was it "
         "renamed, or is `shop/models.py` outside the scanned tree?"},
        {"no file", [&](auto& e) { e.id = "X"; e.file.reset(); },
         "error: entry `X` of kind `class` needs a `file`"},
        {"no symbol", [&](auto& e) { e.id = "X"; e.symbol.reset(); }, "error: entry `X` needs a `symbol`"},
        {"no file nor symbol", [&](auto& e) { e.id = "X"; e.file.reset(); e.symbol.reset(); },
         "error: entry `X` of kind `class` needs a `file`"},
        {"external needs nothing", [&](auto& e) { e.kind = "external"; e.file.reset(); e.symbol.reset(); },
         "  class Order {\n    aggregate root\n  }\n\n"},
        {"blanks and quotes unchanged", [&](auto& e) { e.id = "a \"b\""; e.note = "x\"y"; e.functions.reset(); e.kind = "external"; },
         "  class a \"b\" {\n    x\"y\n  }\n\n"},
        // Manifest texts shown to the reader act on nothing; ids are written as given.
        {"note and stereotype carry no markup",
         [&](auto& e) { e.note = "a%%{x}\n<b>"; e.stereotype = "x=\"1\" {y}"; e.functions.reset(); e.kind = "external"; },
         "  class Order {\n    <<x=#quot;1\" #123;y#125;>>\n    a#37;#37;#123;x#125; #lt;b#gt;\n  }\n\n"},
    };
    for (const Case& c : cases) {
        curated::Manifest m;
        m.classes = {shop_manifest().classes[0]};
        c.change(m.classes[0]);
        std::string want = c.block;
        // Error cases are compared bare; diagram blocks get the header prepended.
        if (want.rfind("error: ", 0) != 0) want = "classDiagram\n" + want;
        EXPECT_EQ(render_text(m), want) << c.name;
    }
}

TEST(CuratedDiagram, ModuleAndConstEntries) {
    struct Case { const char* name; std::vector<curated::Entry> entries; const char* out; };
    // For a module, the listed consts pick the members and the symbol is ignored.
    curated::Entry listed = entry("cfg", "module", "shop/config.py", "Ignored");
    listed.consts = std::vector<std::string>{"PRICING"};
    // A const whose id equals its own type name produces an edge from the entry to itself.
    curated::Entry self = entry("PricingPolicy", "const", "shop/config.py", "PRICING");
    // The const edge goes to the first entry in manifest order whose id or symbol matches the type
    // name: `a` wins over the later PricingPolicy entry. A const with no file, or one outside the
    // graph, draws no edge and raises no error. Entries sharing one id are each drawn.
    const Case cases[] = {
        {"module without file", {entry("cfg", "module")}, "error: entry `cfg` of kind `module` needs a `file`"},
        {"module names listed, symbol ignored", {listed},
         "classDiagram\n  class cfg {\n    <<module config.py>>\n    +PRICING : PricingPolicy~Order~\n  }\n\n"},
        {"module of a flat file", {entry("m", "module", "config.py")},
         "error: entry `m` resolves to `config`, which is not in the parsed graph \u2014 was it renamed, or is "
         "`config.py` outside the scanned tree?"},
        {"const without file", {entry("c", "const")}, "classDiagram\n  class c {\n    <<const>>\n  }\n\n"},
        {"const edge to itself", {self},
         "classDiagram\n  class PricingPolicy {\n    <<const>>\n  }\n\n  PricingPolicy ..|> PricingPolicy\n"},
        {"const edge found by symbol, first match",
         {entry("p", "const", "shop/config.py", "PRICING"), entry("a", "external", std::nullopt, "PricingPolicy"),
          entry("PricingPolicy", "external")},
         "classDiagram\n  class p {\n    <<const>>\n  }\n\n  class a {\n  }\n\n  class PricingPolicy {\n  }\n\n"
         "  p ..|> a\n"},
        {"const of a plain type names no entry",
         {entry("c", "const", "shop/config.py", "DEFAULT_CURRENCY"), entry("x", "external", std::nullopt, "int")},
         "classDiagram\n  class c {\n    <<const>>\n  }\n\n  class x {\n  }\n\n"},
        {"const outside the graph", {entry("c", "const", "other.py", "PRICING"), entry("PricingPolicy", "external")},
         "classDiagram\n  class c {\n    <<const>>\n  }\n\n  class PricingPolicy {\n  }\n\n"},
        {"two entries with one id", {entry("c", "const"), entry("c", "const")},
         "classDiagram\n  class c {\n    <<const>>\n  }\n\n  class c {\n    <<const>>\n  }\n\n"},
    };
    for (const Case& c : cases) {
        curated::Manifest m;
        m.classes = c.entries;
        EXPECT_EQ(render_text(m), c.out) << c.name;
    }
}

TEST(CuratedDiagram, Relations) {
    using Row = curated::RelationRow;
    struct Case { std::vector<Row> rows; const char* out; };
    // Elements past the fourth are ignored, labels are entity-coded, and an empty arrow is written
    // as is, leaving two spaces. A row shorter than two, or with a null from or to, is an error
    // even when it follows a valid row.
    const Case cases[] = {
        // Nothing to draw: Mermaid's default direction keeps it a diagram.
        {{}, "classDiagram\n  direction TB\n"},
        {{{"A", "B", std::nullopt, std::nullopt}}, "classDiagram\n  A --> B\n"},
        {{{"A", "B", "<|--", "x", "y"}}, "classDiagram\n  A <|-- B : x\n"},
        {{{"A", "B", std::nullopt, "l"}}, "classDiagram\n  A --> B : l\n"},
        {{{"A", "B", std::nullopt, "uses: a; <b>"}}, "classDiagram\n  A --> B : uses#58; a#59; #lt;b#gt;\n"},
        {{{"A", "B", ""}}, "classDiagram\n  A  B\n"},
        {{{"A"}}, "error: a relation needs at least [from, to]"},
        {{{"A", std::nullopt, "-->"}}, "error: a relation needs at least [from, to]"},
        {{{std::nullopt, "B"}}, "error: a relation needs at least [from, to]"},
        {{{"A", "B"}, {}}, "error: a relation needs at least [from, to]"},
    };
    for (const Case& c : cases) {
        curated::Manifest m;
        m.relations = c.rows;
        EXPECT_EQ(render_text(m), c.out);
    }
    // With a direction but no classes or relations, the direction line is followed by a blank
    // line.
    curated::Manifest direction;
    direction.direction = "LR";
    EXPECT_EQ(render_text(direction), "classDiagram\n  direction LR\n\n");
}

// Entries are drawn before relations are checked, so the entry's fault wins.
TEST(CuratedDiagram, FirstFaultWins) {
    // Y also lacks a symbol and the relation is too short, but X is the first faulty entry and the
    // only fault reported.
    curated::Manifest m;
    m.classes = {entry("ok", "external"), entry("X", "class"), entry("Y", "class", "a.py")};
    m.relations = {{"A"}};
    EXPECT_EQ(render_text(m), "error: entry `X` of kind `class` needs a `file`");
}

TEST(CuratedDiagram, FromManifestText) {
    // Reads a positional entry (id, kind, file, symbol, functions) and draws it against
    // shop_graph, so Order's total resolves to "+total() Decimal".
    auto m = curated::parse_manifest(R"({"direction":"TB","classes":[["O","class","shop/models.py","Order",["total"]]],
        "relations":[["O","O","..>"]]})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(render_text(*m),
              "classDiagram\n  direction TB\n\n  class O {\n    <<class>>\n    +total() Decimal\n  }\n\n  O ..> O\n");
}

// The real Mermaid parser accepts curated diagrams of ordinary manifests (an
// empty manifest's bare "classDiagram" line is not among them: Mermaid
// rejects a class diagram without statements).
TEST(CuratedDiagram, MermaidAcceptsDiagrams) {
    // The second diagram adds schema and dataclass kinds, a nested symbol, composition and
    // inheritance arrows and consts, and has no direction line.
    std::vector<std::pair<std::string, std::string>> diagrams;
    diagrams.emplace_back("worked_example", render_text(shop_manifest()));
    curated::Manifest all = shop_manifest();
    all.direction.reset();
    all.classes[0].functions.reset();
    all.classes[0].consts = std::vector<std::string>{"id"};
    curated::Entry schema = entry("OrderSchema", "schema", "shop/models.py", "Order");
    schema.note = "validated at the edge";
    all.classes.push_back(schema);
    all.classes.push_back(entry("Line", "dataclass", "shop/models.py", "Order.Line"));
    all.relations.push_back({"Line", "Order", "--*", "lines"});
    all.relations.push_back({"OrderSchema", "Order", "<|--", std::nullopt});
    diagrams.emplace_back("every_kind", render_text(all));
    for (const auto& [name, text] : diagrams) ASSERT_EQ(text.rfind("classDiagram\n", 0), 0u) << text;
    // An empty verdict for a diagram means the Mermaid parser accepted it.
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(diagrams))
        EXPECT_EQ(verdict, "") << name;
}
