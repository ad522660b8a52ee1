/*
 * Pins down the Mermaid class-diagram renderer by comparing its exact text output. Small builders
 * (cls, field, method, declare, graph_of) assemble CodeGraph values in memory. draw renders them
 * through mermaid::render, and lines and join turn the text into line lists or back. Table tests
 * call the text helpers one at a time: sanitize_id, member_row, append_text, append_title and
 * namespace_name. Whole-diagram tests compare every line of the output, down to the closing '%%
 * kestro' count comment. The last tests send rendered text to mermaid_check::mermaid_verdicts and
 * require an empty verdict for each diagram; the sources are hand-built graphs, parsed fixtures
 * and packages of the local Python standard library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mermaid/mermaid.h"
#include "parse/parse.h"
#include "support/files.h"
#include "palette/palette.h"
#include "support/mermaid_parser.h"

using namespace kestro;

namespace {

// Builds a class whose qualified name defaults to module + "." + name, so cls("shop.models",
// "Order") gives "shop.models.Order". Passing a qualified name lets a test build a module box,
// whose qualified name equals its module, or spell names that clash once sanitised.
Class cls(std::string module, std::string name, std::string qualified = "") {
    Class c;
    // The default reads module and name, so it must run before either is moved from.
    c.qualified = qualified.empty() ? module + "." + name : std::move(qualified);
    c.name = std::move(name);
    c.module = std::move(module);
    return c;
}

// A field member: detail is the type text after " : ", and refs fill type_refs, the names the type
// mentions.
Member field(std::string name, std::string detail, std::vector<std::string> refs = {}) {
    return Member{.name = std::move(name), .detail = std::move(detail), .type_refs = std::move(refs)};
}

// A method member: detail is the parameter text placed between the parentheses, and returns is
// written after them. For example, method("total", "tax: float", "float") renders as "+total(tax:
// float) float".
Member method(std::string name, std::string detail, std::optional<std::string> returns = std::nullopt,
              std::vector<std::string> refs = {}) {
    return Member{.name = std::move(name),
                  .detail = std::move(detail),
                  .returns = std::move(returns),
                  .type_refs = std::move(refs),
                  .is_method = true};
}

// The relation starts at c's own qualified name, so that name must be set before the call. The
// kind defaults to inheritance, which the expected outputs draw as --|>.
void declare(Class& c, std::string to, RelationKind kind = RelationKind::Inherits) {
    c.relations.push_back({c.qualified, std::move(to), kind});
}

// Keeps the classes in the given order; identifier suffixes and output order in several tests
// depend on it.
CodeGraph graph_of(std::vector<Class> classes) {
    CodeGraph g;
    g.classes = std::move(classes);
    return g;
}

// An error from render becomes a non-fatal test failure, and the empty string returned with it
// makes the caller's comparison fail as well.
std::string draw(const CodeGraph& g, const RenderOptions& o = {}) {
    Result<std::string> r = mermaid::render(g, o);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::string();
}

// Splits on '\n' only and drops nothing else: "a\nb\n" gives {"a", "b"}, an empty text gives no
// lines, and a '\r' stays inside its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Without another newline, the rest of the text is the last line.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        // Moves past the newline; when end was text.size(), this ends the loop without adding an
        // empty line.
        start = end + 1;
    }
    return out;
}

// Gives every line its '\n' back, so join(lines(t)) equals t whenever t ends in a newline, as
// every expected render does here.
std::string join(const std::vector<std::string>& ls) {
    std::string out;
    for (const std::string& l : ls) out += l + "\n";
    return out;
}

// The graph of the first worked example: no grouping, externals.
CodeGraph shop_graph() {
    // Item has no members, so it renders as a one-line class.
    Class item = cls("shop.items", "Item");
    Class base = cls("shop.models", "Base");
    base.members = {field("id", "int", {"int"})};
    Class order = cls("shop.models", "Order");
    order.annotation = "dataclass";
    // Base is in the graph and Auditable is not, so the second relation points at an external node
    // when externals are included.
    declare(order, "Base");
    declare(order, "Auditable");
    Member audit = method("_audit", "");
    // Private visibility gives the row its '-' sign.
    audit.visibility = Visibility::Private;
    // The expected output has an Order --> Item edge that only the items field's type ref can
    // account for; total's float refs give no edge.
    order.members = {field("items", "list~Item~", {"list~Item~"}),
                     method("total", "tax: float", "float", {"float", "float"}), audit};
    return graph_of({item, base, order});

}

// The graph of the second worked example: a diff, grouped by module.
CodeGraph app_diff_graph() {
    // Each change kind appears once (Handler added, Engine modified, Old removed, Part unchanged),
    // spread over the modules app.api and app.core.
    Class handler = cls("app.api", "Handler");
    handler.change = Change::Added;
    // The method's ref to Engine shows up as the dependency edge Handler ..> Engine, and the
    // method's own Added change gives its row a marker.
    Member handle = method("handle", "req", std::nullopt, {"Engine"});
    handle.change = Change::Added;
    handler.members = {handle};
    Class engine = cls("app.core", "Engine");
    engine.change = Change::Modified;
    engine.annotation = "abstract";
    // A modified field with no type refs: it gets a marker but adds no edge.
    Member speed = field("speed", "int");
    speed.change = Change::Modified;
    engine.members = {speed, method("start", "")};
    Class old = cls("app.core", "Old");
    old.change = Change::Removed;
    return graph_of({handler, engine, old, cls("app.core", "Part")});

}

// The palette's classDef lines, split so that diff tests can append them after their cssClass
// statements; they are expected only when some class carries a change.
const std::vector<std::string> classdef_lines = lines(palette::mermaid_classdefs());

}  // namespace

// Only the three exact lower-case words parse.
TEST(Mermaid, ParseGrouping) {
    EXPECT_EQ(mermaid::parse_grouping("none").value(), Grouping::None);
    EXPECT_EQ(mermaid::parse_grouping("module").value(), Grouping::Module);
    EXPECT_EQ(mermaid::parse_grouping("component").value(), Grouping::Component);
    // A capitalised word, a leading blank, a plural or the empty string all fail with one message
    // that quotes the bad text in backquotes.
    for (const char* bad : {"None", " none", "modules", ""}) {
        Result<Grouping> r = mermaid::parse_grouping(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().to_string(),
                  "unknown grouping `" + std::string(bad) + "`; expected none, module or component");
    }
}

TEST(Mermaid, SanitizeId) {
    struct Case {
        const char* text;
        const char* id;
    };
    // The expected ids replace each code point outside ASCII letters, digits and '_' with one '_'.
    // So "Größe" gives "Gr__e", and the four-byte emoji in "a😀b" gives a single '_'. A leading
    // digit gets a '_' prefix ("0" gives "_0"), and the empty text stays empty.
    const Case cases[] = {
        {"shop.models.Order", "shop_models_Order"},
        {"9lives.Cat", "_9lives_Cat"},
        {"app.Größe", "app_Gr__e"},
        {"my-pkg/sub dir", "my_pkg_sub_dir"},
        {"", ""},
        {"_x", "_x"},
        {"0", "_0"},
        {"a😀b", "a_b"},
        {"(root)", "_root_"},
    };
    // The input text is the failure message, so a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(mermaid::sanitize_id(c.text), c.id) << c.text;
}

// A row starts with the visibility sign: '+' public, '-' private, '#' protected. A field with a
// detail adds " : " and its type; a method adds its parameters in parentheses and then an optional
// return type.
TEST(Mermaid, MemberRow) {
    // Edits a copy of the member and returns it, so a case can set flags that the builders do not
    // take.
    auto with = [](Member m, auto edit) {
        edit(m);
        return m;
    };
    struct Case {
        Member member;
        bool show_change;
        bool compact;
        const char* row;
    };
    // A static mark '$' or abstract mark '*' goes after the field text or after a method's ')',
    // ahead of its return type; with both flags only '*' is written. Compact rows swap the
    // parameter text for param_names joined by ", ", giving "()" when there are none. A change
    // marker follows a space only when show_change is true, and a field with an empty detail has
    // no " : ".
    const Case cases[] = {
        {field("count", "int"), false, false, "+count : int"},
        {with(field("cache", ""), [](Member& m) { m.visibility = Visibility::Private; m.is_static = true; }),
         false, false, "-cache$"},
        {method("total", "tax: float", "float"), false, false, "+total(tax: float) float"},
        {with(method("load", ""), [](Member& m) { m.visibility = Visibility::Protected; m.is_abstract = true; }),
         false, false, "#load()*"},
        {with(method("of", "x", "Point"), [](Member& m) { m.is_static = true; }), false, false, "+of(x)$ Point"},
        {with(method("move", "self, x: int"), [](Member& m) { m.param_names = {"self", "x"}; }), false, true,
         "+move(self, x)"},
        {with(method("move", "self, x: int"), [](Member& m) { m.param_names = {"self", "x"}; }), false, false,
         "+move(self, x: int)"},
        {with(method("run", "a"), [](Member& m) { m.is_static = true; m.is_abstract = true; }), false, false,
         "+run(a)*"},
        {with(method("none", "anything"), [](Member&) {}), false, true, "+none()"},
        // Compact only changes method parameters.
        {field("count", "int"), false, true, "+count : int"},
        // Whitespace: runs collapse, ends go, Unicode blanks count.
        {field("x", "  dict~str,\n\t  int~ "), false, false, "+x : dict~str, int~"},
        {field("x", "a\u3000\u00A0b"), false, false, "+x : a b"},
        // Braces go after the blanks are joined, keeping both blanks.
        {field("shape", "{ a: int }"), false, false, "+shape :  a: int "},
        {field("shape", "{a}"), false, false, "+shape : a"},
        // A text's parentheses are text: only the row's own pair makes a
        // method, whether or not the text's are balanced.
        {method("f", "cb: (x"), false, false, "+f(cb: #40;x)"},
        {method("f", "a)"), false, false, "+f(a#41;)"},
        {method("f", "cb: (x) => y"), false, false, "+f(cb: #40;x#41; => y)"},
        // Change markers only when asked for.
        {with(field("speed", "int"), [](Member& m) { m.change = Change::Modified; }), true, false,
         "+speed : int ✱"},
        {with(field("speed", "int"), [](Member& m) { m.change = Change::Modified; }), false, false,
         "+speed : int"},
        {with(method("handle", "req"), [](Member& m) { m.change = Change::Added; }), true, false,
         "+handle(req) ✚"},
        {with(field("old", ""), [](Member& m) { m.change = Change::Removed; }), true, false, "+old ✖"},
        {field("same", ""), true, false, "+same"},
    };
    // The expected row doubles as the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(mermaid::member_row(c.member, c.show_change, c.compact), c.row) << c.row;
}

// Mermaid reads a row's parentheses, '~' pairs and closing '$' or '*' as
// member syntax: only the row's own marks may act so.
TEST(Mermaid, MemberRowSyntaxIsTheModels) {
    auto with = [](Member m, auto edit) {
        edit(m);
        return m;
    };
    // Shared edit for the cases that mark the member static.
    auto is_static = [](Member& m) { m.is_static = true; };
    struct Case {
        Member member;
        bool show_change;
        const char* row;
    };
    // A '$' or '*' that ends the row but comes from the text is entity-coded, so only a classifier
    // the member sets stays bare. A trailing U+FEFF does not stop the '$' before it from counting
    // as closing. A '$' followed by a change marker, or one at the start as in "$a", stays.
    // Parentheses in names or types are always coded. A '~' in a quoted or computed name is coded
    // only when the row holds a pair, so "\"a~\"" keeps its single tilde.
    const Case cases[] = {
        // A closing '$' or '*' of a text, where the row has no classifier.
        {with(field("destroy$", ""), [](Member& m) { m.visibility = Visibility::Private; }), false, "-destroy#36;"},
        {field("x", "HttpMethod | *"), false, "+x : HttpMethod | #42;"},
        {field("*", ""), false, "+#42;"},
        {method("f", "", "T$"), false, "+f() T#36;"},
        {field("n$\uFEFF", ""), false, "+n#36;\uFEFF"},
        // The row's own classifier stays; a '$' beside it is text.
        {with(field("n$", ""), is_static), false, "+n#36;$"},
        {with(field("x*", ""), [](Member& m) { m.is_abstract = true; }), false, "+x**"},
        {with(method("f", "", "T$"), is_static), false, "+f()$ T$"},
        {field("$a", ""), false, "+$a"},
        // Not closing: a change marker follows.
        {with(field("x$", ""), [](Member& m) { m.change = Change::Added; }), true, "+x$ ✚"},
        // Parentheses in a name or a field's type.
        {field("\"f(x)\"", "number"), false, "+\"f#40;x#41;\" : number"},
        {field("\"g(\"", "number"), false, "+\"g#40;\" : number"},
        {field("'on (default)'", ""), false, "+'on #40;default#41;'"},
        // '~' in a name written as a string or computed key, when the row
        // holds a pair; a type's '~' pairs are generics.
        {field("\"a~b~\"", "number"), false, "+\"a#126;b#126;\" : number"},
        {field("\"~A\"", "Covariant~A~"), false, "+\"#126;A\" : Covariant~A~"},
        {field("[`~x~`]", ""), false, "+[#96;#126;x#126;#96;]"},
        {field("\"a~\"", "int"), false, "+\"a~\" : int"},
        {field("Bar~number~", ""), false, "+Bar~number~"},
        {method("get", "k: Map~K, V~", "V"), false, "+get(k: Map~K, V~) V"},
    };
    // These cases all use full, non-compact rows.
    for (const Case& c : cases)
        EXPECT_EQ(mermaid::member_row(c.member, c.show_change, false), c.row) << c.row;

    // Compact rows: parameter names are texts too.
    Member m = method("m", "");
    m.param_names = {"{ a = f() }", "b"};
    // In compact form each parameter name passes through the same text rules: the braces go but
    // their inner blanks stay, and the call's parentheses are coded.
    EXPECT_EQ(mermaid::member_row(m, false, true), "+m( a = f#40;#41; , b)");
}

namespace {

// A member changed by `edit`.
template <class F>
Member with(Member m, F edit) {
    // The member arrives as a copy, so the caller's value is left unchanged.
    edit(m);
    return m;
}

}  // namespace

// A type's '~' show as the brackets they stand for. Where Mermaid's own
// reading of them (pieces between commas, first '~' paired with the last)
// shows exactly that, the row is written as it always was; elsewhere the
// brackets are spelled as entity codes ('~' the text cannot tell as "#126;").
TEST(Mermaid, MemberRowGenerics) {
    // Shared edit that marks the member modified, for the change-marker cases.
    auto changed = [](Member& m) { m.change = Change::Modified; };
    struct Case {
        Member member;
        bool show_change;
        bool compact;
        const char* row;
    };
    // Four groups of cases. In the first, Mermaid's own reading of '~' pairs is right, so the row
    // is written as given. In the second, nesting next to a comma would pair the wrong tildes, so
    // every bracket is coded. Cut rows ending in '…' code the brackets that are still open. A '~'
    // that cannot be read as opening or closing is coded as a plain tilde, or left alone where
    // Mermaid would keep it anyway, as in "a~b".
    const Case cases[] = {
        // Mermaid reads these right: written as before.
        {field("flat", "Map~K, V~"), false, false, "+flat : Map~K, V~"},
        {field("l", "list~int~"), false, false, "+l : list~int~"},
        {field("chain", "list~list~int~~"), false, false, "+chain : list~list~int~~"},
        {method("two", "a: Promise~T~, b: Set~U~", "void"), false, false, "+two(a: Promise~T~, b: Set~U~) void"},
        {field("sig", "~A~ref: X => A"), false, false, "+sig : ~A~ref: X => A"},
        {field("fmt", "Map~ string, number ~"), false, false, "+fmt : Map~ string, number ~"},
        {method("get", "k: Map~K, V~", "V"), false, false, "+get(k: Map~K, V~) V"},
        // Siblings and nesting beside a comma.
        {method("merge", "a: Map~string, number~, b: Map~string, number~", "void"), false, false,
         "+merge(a: Map#60;string, number#62;, b: Map#60;string, number#62;) void"},
        {field("nest", "Array~Map~K, V~~"), false, false, "+nest : Array#60;Map#60;K, V#62;#62;"},
        {field("rec", "Record~string, Array~number~~"), false, false,
         "+rec : Record#60;string, Array#60;number#62;#62;"},
        {field("d", "dict~str, dict~str, int~~"), false, false, "+d : dict#60;str, dict#60;str, int#62;#62;"},
        // Cut at 40 characters: the brackets still open are shown.
        {field("paths", "Map~NodeIndex, Map~NodeIndex, Array~Nod\u2026"), false, false,
         "+paths : Map#60;NodeIndex, Map#60;NodeIndex, Array#60;Nod\u2026"},
        {field("cut", "Array~Nod\u2026"), false, false, "+cut : Array#60;Nod\u2026"},
        // A generic signature with generic parameters.
        {field("sig2", "~A~x: B~C~ => D"), false, false, "+sig2 : #60;A#62;x: B#60;C#62; => D"},
        // Return types and names are read apart.
        {method("m", "", "Map~K, Map~K, V~~"), false, false, "+m() Map#60;K, Map#60;K, V#62;#62;"},
        {field("Map~K, Array~V~~", ""), false, false, "+Map#60;K, Array#60;V#62;#62;"},
        // What the text cannot tell, where Mermaid would lose text.
        {field("x", "a~b~c~d, e~f~g, h~"), false, false, "+x : a#60;b#126;c#126;d, e#126;f#126;g, h#62;"},
        // A '~' the text cannot tell, where Mermaid would show a bracket
        // that may point the wrong way, shows as '~'; one Mermaid leaves a
        // '~' keeps the row as it was.
        {field("map", "MutableHashMap.MutableHashMap~K, Entry~\u2026"), false, false,
         "+map : MutableHashMap.MutableHashMap#60;K, Entry#126;\u2026"},
        {field("fin", "Map~, exit: Exit~any, any~ => Effect~vo\u2026"), false, false,
         "+fin : Map#126;, exit: Exit#126;any, any#126; => Effect#126;vo\u2026"},
        {field("lits", "Literal~~, ~~"), false, false, "+lits : Literal#126;#126;, #126;#126;"},
        {field("op", "= | ~ | ~= | ~ | ~="), false, false, "+op : = | #60; | #126;= | #126; | #62;="},
        {field("cv", "ClassVar~ Callable~ ~ MatchAs, AssignNa\u2026"), false, false,
         "+cv : ClassVar#60; Callable#126; #126; MatchAs, AssignNa\u2026"},
        {field("one", "Array~Nod~\u2026"), false, false, "+one : Array#60;Nod#126;\u2026"},
        {field("lone", "a~b"), false, false, "+lone : a~b"},
        // Cut right inside "[], ": an empty parameter list or an array.
        {field("kb", "tuple~Queue~KeyboardEvent~, Callable~[]\u2026"), false, false,
         "+kb : tuple#60;Queue#60;KeyboardEvent#62;, Callable#126;[]\u2026"},
        // A generic function type after "extends ", cut in its parameters.
        {field("x", "SomeLongInputType extends ~T~callbackVa\u2026"), false, false,
         "+x : SomeLongInputType extends ~T~callbackVa\u2026"},
        // Keywords tell: a conditional type over tuples, readonly tuples.
        {field("lay2", "~C~ extends ~never~ ? A : B"), false, false,
         "+lay2 : #60;C#62; extends #60;never#62; ? A : B"},
        {method("pick", "a: ~A~ extends ~B~ ? X : Y, b: Map~K, V~", "void"), false, false,
         "+pick(a: #60;A#62; extends #60;B#62; ? X : Y, b: Map#60;K, V#62;) void"},
        {field("q", "ReadonlyArray~readonly ~number, number,\u2026"), false, false,
         "+q : ReadonlyArray#60;readonly #60;number, number,\u2026"},
        {field("t", "readonly ~A, B~"), false, false, "+t : readonly ~A, B~"},
        // A name written as a string keeps its '~'.
        {field("\"~A\"", "Map~K, Array~V~~"), false, false, "+\"#126;A\" : Map#60;K, Array#60;V#62;#62;"},
        // Change markers and marks.
        {with(field("nest", "Array~Map~K, V~~"), changed), true, false, "+nest : Array#60;Map#60;K, V#62;#62; \u2731"},
        {with(method("merge", "a: Map~K, V~, b: Map~K, V~", "void"), [](Member& m) { m.is_static = true; }), false,
         false, "+merge(a: Map#60;K, V#62;, b: Map#60;K, V#62;)$ void"},
        {with(field("lay2", "~C~ extends ~never~ ? A : B"), changed), true, false,
         "+lay2 : #60;C#62; extends #60;never#62; ? A : B \u2731"},
        // Compact rows: parameter names only.
        {with(method("m", "a: Map~K, V~, b: Map~K, V~"), [](Member& m) { m.param_names = {"a", "b"}; }), false, true,
         "+m(a, b)"},
    };
    // Each case sets its own show_change and compact flags.
    for (const Case& c : cases)
        EXPECT_EQ(mermaid::member_row(c.member, c.show_change, c.compact), c.row) << c.row;
}

// A changed field's static or abstract mark follows its change marker, the
// place where Mermaid still reads it; methods keep theirs after ')'.
TEST(Mermaid, ChangedFieldKeepsItsMark) {
    struct Case {
        Member member;
        bool show_change;
        const char* row;
    };
    // For a changed field with markers shown, the '$' or '*' moves after the marker, as in "+n :
    // number ✱$". A name's own '$' is left uncoded there because it no longer ends the row. A
    // method keeps its mark after ')' and puts the marker last.
    const Case cases[] = {
        {with(field("n", "number"), [](Member& m) { m.is_static = true; m.change = Change::Modified; }), true,
         "+n : number \u2731$"},
        {with(field("n", ""), [](Member& m) { m.is_abstract = true; m.change = Change::Added; }), true,
         "+n \u271a*"},
        {with(field("n$", ""), [](Member& m) { m.is_static = true; m.change = Change::Removed; }), true,
         "+n$ \u2716$"},
        // Unchanged, or no markers shown: as before.
        {with(field("n", "number"), [](Member& m) { m.is_static = true; }), true, "+n : number$"},
        {with(field("n", "number"), [](Member& m) { m.is_static = true; m.change = Change::Modified; }), false,
         "+n : number$"},
        {with(method("f", "", "T"), [](Member& m) { m.is_static = true; m.change = Change::Modified; }), true,
         "+f()$ T \u2731"},
    };
    // All rows here are non-compact.
    for (const Case& c : cases) EXPECT_EQ(mermaid::member_row(c.member, c.show_change, false), c.row) << c.row;
}

// A schema struct's field names are property keys without their quotes.
TEST(Mermaid, KeyNamesKeepTheirTildes) {
    // The fourth argument treats names as property keys: their '~' are coded even when they form a
    // pair. Without it, "~A~" passes as a generic pair. Type text is unaffected either way, as the
    // Map~K, V~ row shows.
    EXPECT_EQ(mermaid::member_row(field("~A~", "string"), false, false, true), "+#126;A#126; : string");
    EXPECT_EQ(mermaid::member_row(field("~A~", "string"), false, false, false), "+~A~ : string");
    EXPECT_EQ(mermaid::member_row(field("plain", "Map~K, V~"), false, false, true), "+plain : Map~K, V~");
    // names_are_keys is decided here by the annotation alone: "schema" yes, "interface" no.
    Class c = cls("m", "S");
    c.annotation = "schema";
    EXPECT_TRUE(mermaid::names_are_keys(c));
    c.annotation = "interface";
    EXPECT_FALSE(mermaid::names_are_keys(c));
}

TEST(MermaidText, NotesAreNoMemberSyntax) {
    using mermaid::Place;
    struct Case { const char* text; const char* out; };
    const Case cases[] = {
        {"aggregate root", "aggregate root"},
        {"Retries (max 3) $", "Retries #40;max 3#41; #36;"},
        {"x*", "x#42;"},
        {"a)", "a#41;"},
        {"a~b~", "a#126;b#126;"},
        {"a~b", "a~b"},
        {"$ x * y", "$ x * y"},
        {"n$\uFEFF", "n#36;\uFEFF"},
        {"n$\u0085", "n$\u0085"},
        // The rules of rows still hold.
        {"{x} %%", "#123;x#125; #37;#37;"},
        {"cost $$", "cost #36;#36;"},
    };
    for (const Case& c : cases) {
        // out starts with '[' to show that append_text appends instead of overwriting.
        std::string out = "[";
        mermaid::append_text(out, c.text, Place::Note);
        EXPECT_EQ(out, std::string("[") + c.out) << c.text;
    }
}

// Mermaid's lexers read white space as JavaScript's `\s`.
TEST(MermaidText, WhiteSpaceIsJavaScripts) {
    using mermaid::Place;
    // A sample of the characters in JavaScript's \s class: the ASCII controls from tab to carriage
    // return, the space, several Unicode space separators, the line and paragraph separators, and
    // the byte-order mark.
    const char* const js_spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u00A0", "\u1680", "\u2000", "\u2005",
                                     "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF"};
    for (const char* w : js_spaces) {
        // A newline or carriage return is written as a space because it would end the statement;
        // every other blank is kept as it is.
        const std::string shown = std::string(w) == "\n" || std::string(w) == "\r" ? " " : w;
        // In every place, a text that reads as a direction statement has the keyword's last letter
        // replaced by an entity code, so Mermaid no longer sees the keyword.
        for (Place place :
             {Place::Label, Place::Row, Place::Note, Place::EdgeLabel, Place::FlowLabel, Place::HtmlLabel}) {
            std::string out;
            mermaid::append_text(out, std::string("direction") + w + "LR", place);
            EXPECT_EQ(out, "directio#110;" + shown + "LR") << w;
        }
        // A ':' with white space before a '#' is no style statement's.
        std::string out;
        // A JavaScript blank between ':' and '#' leaves the ':' as it is.
        mermaid::append_text(out, std::string("a:") + w + "#x", Place::Label);
        EXPECT_EQ(out, "a:" + shown + "#x") << w;
    }
    // Not JavaScript's: U+0085, U+180E, U+200B.
    for (const char* w : {"\u0085", "\u180E", "\u200B"}) {
        std::string out;
        mermaid::append_text(out, std::string("direction") + w + "LR", Place::Label);
        EXPECT_EQ(out, std::string("direction") + w + "LR") << w;
        // Cleared because append_text appends.
        out.clear();
        mermaid::append_text(out, std::string("a:") + w + "#x", Place::Label);
        EXPECT_EQ(out, std::string("a#58;") + w + "#x") << w;
    }
}

// Without grouping, labels are full qualified names, and the title's double quotes are written as
// single quotes.
TEST(Mermaid, WorkedExampleNoGroupingWithExternals) {
    const CodeGraph g = shop_graph();

    RenderOptions o;
    o.include_externals = true;
    o.direction = "LR";
    o.title = "Shop \"core\"";
    // Output order: front matter, classDiagram, direction, classes in graph order, relations,
    // external declarations, then the count comment. The count covers graph classes and all three
    // relations, including the association from the items field.
    const std::vector<std::string> expected = {
        "---",
        "title: Shop 'core'",
        "---",
        "classDiagram",
        "    direction LR",
        "    class shop_items_Item[\"shop.items.Item\"]",
        "    class shop_models_Base[\"shop.models.Base\"] {",
        "        +id : int",
        "    }",
        "    class shop_models_Order[\"shop.models.Order\"] {",
        "        <<dataclass>>",
        "        +items : list~Item~",
        "        +total(tax: float) float",
        "        -_audit()",
        "    }",
        "    shop_models_Order --|> shop_models_Base",
        "    shop_models_Order --|> ext_Auditable",
        "    shop_models_Order --> shop_items_Item",
        "    class ext_Auditable[\"Auditable\"]",
        "    <<external>> ext_Auditable",
        "%% kestro: 3 classes, 3 relations",
    };
    // Comparing line lists gives a readable failure, and comparing with join also checks the final
    // newline.
    EXPECT_EQ(lines(draw(g, o)), expected);
    EXPECT_EQ(draw(g, o), join(expected));

    o.include_externals = false;
    std::vector<std::string> without = expected;
    // Erasing 18 and 19 first leaves index 16 still pointing at the Auditable edge; the other
    // order would shift it. The count comment still says 3 relations once externals are off.
    without.erase(without.begin() + 18, without.begin() + 20);
    without.erase(without.begin() + 16);
    EXPECT_EQ(draw(g, o), join(without));
}

TEST(Mermaid, WorkedExampleModulesDiff) {
    const CodeGraph g = app_diff_graph();

    RenderOptions o;
    o.grouping = Grouping::Module;
    // Grouped by module, each namespace takes its sanitised module name, and labels are short
    // names with the class's change marker. cssClass lines follow the relations in the order
    // added, removed, modified.
    std::vector<std::string> expected = {
        "classDiagram",
        "    namespace app_api {",
        "        class app_api_Handler[\"Handler ✚\"] {",
        "            +handle(req) ✚",
        "        }",
        "    }",
        "    namespace app_core {",
        "        class app_core_Engine[\"Engine ✱\"] {",
        "            <<abstract>>",
        "            +speed : int ✱",
        "            +start()",
        "        }",
        "        class app_core_Old[\"Old ✖\"]",
        "        class app_core_Part[\"Part\"]",
        "    }",
        "    app_api_Handler ..> app_core_Engine",
        "    cssClass \"app_api_Handler\" kestroAdded",
        "    cssClass \"app_core_Old\" kestroRemoved",
        "    cssClass \"app_core_Engine\" kestroModified",
    };
    // The classDef lines come after the cssClass lines and before the count comment.
    expected.insert(expected.end(), classdef_lines.begin(), classdef_lines.end());
    expected.push_back("%% kestro: 4 classes, 1 relations");
    EXPECT_EQ(lines(draw(g, o)), expected);
    EXPECT_EQ(draw(g, o), join(expected));
}

TEST(Mermaid, EmptyGraph) {
    // Mermaid rejects a diagram without a statement: its default direction
    // stands in when no direction is given.
    EXPECT_EQ(draw({}), "classDiagram\n    direction TB\n%% kestro: 0 classes, 0 relations\n");
    // An explicit empty title still writes front matter, with nothing after "title: ".
    RenderOptions o;
    o.title = "";
    o.direction = "TB";
    EXPECT_EQ(draw({}, o), "---\ntitle: \n---\nclassDiagram\n    direction TB\n%% kestro: 0 classes, 0 relations\n");
}

TEST(MermaidText, EncodesWhatMermaidActsOn) {
    using mermaid::Place;
    // Each case pairs a text and the place it is written with the expected output.
    struct Case { const char* text; Place place; const char* out; };
    // A label turns double quotes into single quotes. A row keeps them, except a quote right after
    // '=' is coded, as in a tag attribute. '%%' is coded everywhere, and each line break becomes a
    // space, so "\r\n" gives two. Angle brackets are written as Mermaid's #lt; and #gt;. A '&' is
    // coded only where it starts a reference such as "&lt;" or "x&y", never a lone one as in "a &
    // b". A '#' that starts a Mermaid entity, such as "#lt;", is coded too.
    const Case cases[] = {
        // Nothing to encode: unchanged, member-row "~" and "=>" included.
        {"shop.models.Order", Place::Label, "shop.models.Order"},
        {"+cb : x: number => void", Place::Row, "+cb : x: number => void"},
        {"+of(x)$ dict~str, Any~", Place::Row, "+of(x)$ dict~str, Any~"},
        {"100% $1 #load() a & b {x}", Place::Label, "100% $1 #load() a & b {x}"},
        // Double quotes: a label's end, or a tag attribute's.
        {"say \"hi\"", Place::Label, "say 'hi'"},
        {"say \"hi\"", Place::Row, "say \"hi\""},
        {"x=\"1\"", Place::Row, "x=#quot;1\""},
        // Directives and comments.
        {"a%%{init: {}}%%b", Place::Label, "a#37;#37;{init: {}}#37;#37;b"},
        {"%%{x", Place::Row, "#37;#37;#123;x"},
        {"%%%", Place::Label, "#37;#37;#37;"},
        // Line breaks end a statement.
        {"x\n%% y\r\nz", Place::Label, "x #37;#37; y  z"},
        // HTML: tags, character references, Mermaid's own entities.
        {"ui<img src=\"t.png\">", Place::Label, "ui#lt;img src='t.png'#gt;"},
        {"<a href=\"x\">", Place::Row, "#lt;a href=#quot;x\"#gt;"},
        {"&lt; &#60; x&y a & b", Place::Label, "#amp;lt; #amp;#35;60; x#amp;y a & b"},
        {"#lt; #x #_1;", Place::Label, "#35;lt; #x #35;_1;"},
        // Markdown strings, KaTeX.
        {"`md`", Place::Label, "#96;md#96;"},
        {"$$x$$", Place::Label, "#36;#36;x#36;#36;"},
        {"$$x$$", Place::HtmlLabel, "$<span></span>$x$<span></span>$"},
        // Backslash-n breaks a flowchart's label only.
        {"a\\nb", Place::Label, "a\\nb"},
        {"a\\nb \\N", Place::FlowLabel, "a#92;nb \\N"},
        {"a\\nb \\N", Place::HtmlLabel, "a\\<span></span>nb \\N"},
        // A line with a direction statement in it is one.
        {"a direction TB", Place::Label, "a directio#110; TB"},
        {"direction\tLR", Place::Row, "directio#110;\tLR"},
        {"+direction : Direction", Place::Row, "+direction : Direction"},
        // A style-like line loses its last ';': no ':' before a '#'.
        {"style:%%", Place::Label, "style#58;#37;#37;"},
        {"a:b:<c", Place::Label, "a#58;b#58;#lt;c"},
        {"a: <b", Place::Label, "a: #lt;b"},
        // A class block's braces; a relation label's ':' and ';'.
        {"{x}", Place::Row, "#123;x#125;"},
        {"uses: a; b", Place::EdgeLabel, "uses#58; a#59; b"},
    };
    // Backquotes and '$$' are coded in labels, while an HTML label splits '$$' with an empty span.
    // A backslash before 'n' is coded only in a flowchart label, and split with a span in an HTML
    // label.
    for (const Case& c : cases) {
        std::string out = "[";
        mermaid::append_text(out, c.text, c.place);
        EXPECT_EQ(out, std::string("[") + c.out) << c.text;
    }
}

// A long text without blanks full of '#': kept as it is, but for a ':'
// that a '#' follows in the same run.
TEST(MermaidText, LongRunsOfHashes) {
    std::string run;
    // 32768 repeats give a 65536-character run with a '#' at every other position and no blank.
    for (int i = 0; i < 32768; ++i) run += "#a";
    // The braces around the parameter text go, and the quoted run comes back unchanged.
    EXPECT_EQ(mermaid::member_row(method("m", "{q = \"" + run + "\"}: T"), false, false),
              "+m(q = \"" + run + "\": T)");
    std::string out;
    mermaid::append_text(out, run, mermaid::Place::HtmlLabel);
    EXPECT_EQ(out, run);
    out.clear();
    // The ':' in "a:b " is kept because no '#' follows it; the ':' between the two runs sits right
    // before a '#' and is coded.
    mermaid::append_text(out, "a:b " + run + ":" + run, mermaid::Place::Label);
    EXPECT_EQ(out, "a:b " + run + "#58;" + run);
}

TEST(MermaidText, TitlesReadBackUnchanged) {
    struct Case { const char* title; const char* line; };
    // Plain titles are written bare, including ones with a '#' or ':' not preceded or followed by
    // a blank. A title is double-quoted when it holds ": " or " #", ends in ':', or starts with a
    // bracket, quote, dash or blank. So is a title that reads as null, a boolean or a number.
    // Double quotes inside become single quotes first. Quoted titles escape control characters,
    // backslashes, '<' and U+2028.
    const Case cases[] = {
        {"Shop", "Shop"},
        {"Shop \"core\"", "Shop 'core'"},
        {"", ""},
        {"2024 roadmap", "2024 roadmap"},
        {"a#b -x ?y :z", "a#b -x ?y :z"},
        {"back\\slash", "back\\slash"},
        {"Shop: core", "\"Shop: core\""},
        {"x:", "\"x:\""},
        {"a #b", "\"a #b\""},
        {"[x", "\"[x\""},
        {"'x' y", "\"'x' y\""},
        {"\"x\" y", "\"'x' y\""},
        {"-", "\"-\""},
        {"- x", "\"- x\""},
        {" lead", "\" lead\""},
        {"null", "\"null\""},
        {"True", "\"True\""},
        {"1.5", "\"1.5\""},
        {"-0x1F", "\"-0x1F\""},
        {"a\nconfig: x", "\"a\\nconfig: x\""},
        {"x\r\t\x01y\\: ", "\"x\\r\\t\\x01y\\\\: \""},
        {"<b>", "\"\\x3Cb>\""},
        {"a\u2028b", "\"a\\u2028b\""},
    };
    // append_title writes the whole front-matter block, from the opening dashes to the closing
    // newline.
    for (const Case& c : cases) {
        std::string out;
        mermaid::append_title(out, c.title);
        EXPECT_EQ(out, std::string("---\ntitle: ") + c.line + "\n---\n") << c.title;
    }
}

TEST(Mermaid, NamespaceNames) {
    // Keys are sanitised as ids are, then prefixed with '_' when the whole key matches a reserved
    // word exactly as written. So "Note" and "ValueOf" pass, "a.note" and "a.toString" are only
    // sanitised, and "9x" gets '_' for its leading digit.
    const std::pair<const char*, const char*> cases[] = {
        {"shop.models", "shop_models"}, {"note", "_note"}, {"a.note", "a_note"}, {"o", "_o"},
        {"_self", "__self"},            {"class", "_class"}, {"Note", "Note"},  {"9x", "_9x"},
        // Property names of Object.prototype, as written only.
        {"__proto__", "___proto__"},    {"constructor", "_constructor"}, {"a.toString", "a_toString"},
        {"valueOf", "_valueOf"},        {"ValueOf", "ValueOf"},          {"__lookupSetter__", "___lookupSetter__"},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(mermaid::namespace_name(key), name) << key;
}

// A node named like a namespace or a keyword takes the next free identifier;
// the namespace keeps its name.
TEST(Mermaid, IdentifiersAvoidNamespacesAndKeywords) {
    // A module box: its qualified name equals its module and it is annotated "module". With
    // show_modules it is drawn inside its own namespace.
    Class box = cls("pkg.mod", "mod", "pkg.mod");
    box.annotation = "module";
    Class a = cls("pkg.mod", "A");
    // The parent "mod" names the box, and the expected edge points at the box's identifier
    // pkg_mod_1.
    declare(a, "mod");
    Class note = cls("note", "note", "note");
    note.annotation = "module";
    // Module "link" gives the namespace "_link", while the class id link_X is kept because only a
    // whole word is reserved.
    Class link = cls("link", "X");
    RenderOptions o;
    o.show_modules = true;
    o.grouping = Grouping::Module;
    o.include_externals = true;
    // Both boxes want an id that is already taken: "note" is reserved and "pkg_mod" is a namespace
    // name. So each takes suffix _1, and the namespaces keep their names.
    EXPECT_EQ(draw(graph_of({link, note, box, a}), o),
              "classDiagram\n"
              "    namespace _link {\n"
              "        class link_X[\"X\"]\n"
              "    }\n"
              "    namespace _note {\n"
              "        class note_1[\"note\"] {\n"
              "            <<module>>\n"
              "        }\n"
              "    }\n"
              "    namespace pkg_mod {\n"
              "        class pkg_mod_1[\"mod\"] {\n"
              "            <<module>>\n"
              "        }\n"
              "        class pkg_mod_A[\"A\"]\n"
              "    }\n"
              "    pkg_mod_A --|> pkg_mod_1\n"
              "%% kestro: 4 classes, 1 relations\n");
    // Without grouping there is no namespace at all, yet the box still avoids the reserved word
    // and becomes note_1.
    o.grouping = Grouping::None;
    EXPECT_EQ(lines(draw(graph_of({note}), o))[1], "    class note_1[\"note\"] {");
}

// A node named like a property of Object.prototype takes the next free
// identifier, as a keyword does; a name that only contains one is kept.
TEST(Mermaid, IdentifiersAvoidObjectPrototypeNames) {
    // The property names of Object.prototype, each of which must be avoided as an identifier.
    const char* names[] = {"__proto__",       "constructor",      "toString",         "toLocaleString",
                           "valueOf",         "hasOwnProperty",   "isPrototypeOf",    "propertyIsEnumerable",
                           "__defineGetter__", "__defineSetter__", "__lookupGetter__", "__lookupSetter__"};
    RenderOptions o;
    o.show_modules = true;
    for (const char* name : names) {
        // Qualified name, module and name are all the bare property name, so the wanted id is the
        // name itself.
        Class box = cls(name, name, name);
        box.annotation = "module";
        declare(box, "B", RelationKind::Dependency);
        // Each is expected to fall back to name + "_1".
        const std::string id = std::string(name) + "_1";
        // The third class's qualified name is the property name plus "s", and it keeps that as its
        // id. B, qualified just "B", keeps "B", and the dependency draws as ..>.
        EXPECT_EQ(draw(graph_of({box, cls("m", "B", "B"), cls("m", "C", std::string(name) + "s")}), o),
                  "classDiagram\n"
                  "    class " + id + "[\"" + name + "\"] {\n"
                  "        <<module>>\n"
                  "    }\n"
                  "    class B[\"B\"]\n"
                  "    class " + name + "s[\"" + name + "s\"]\n"
                  "    " + id + " ..> B\n"
                  "%% kestro: 3 classes, 1 relations\n")
            << name;
    }
}

// Group keys that sanitise alike get distinct namespaces: the first in key
// order keeps the name, later ones take the next free one; a class named
// like any of them still gives way.
TEST(Mermaid, NamespaceNamesStayDistinct) {
    // A module box whose qualified name already has the shape of a suffixed id.
    Class box = cls("a_b_1", "a_b_1", "a_b_1");
    box.annotation = "module";
    // B sits in module "a_b" and inherits "A", which the expected edge resolves to the class in
    // "a.b".
    Class b = cls("a_b", "B");
    declare(b, "A");
    RenderOptions o;
    o.show_modules = true;
    o.grouping = Grouping::Module;
    // Keys sort by byte as "a.b", "a/b", "a_b", "a_b_1", all sanitising toward a_b. They get a_b,
    // a_b_1, a_b_2, and then a_b_1_1 because a_b_1 is taken. The box wants a_b_1, and a_b_1_1 is a
    // namespace too, so it lands on a_b_1_2.
    EXPECT_EQ(draw(graph_of({cls("a.b", "A"), cls("a/b", "C"), box, b}), o),
              "classDiagram\n"
              "    namespace a_b {\n"
              "        class a_b_A[\"A\"]\n"
              "    }\n"
              "    namespace a_b_1 {\n"
              "        class a_b_C[\"C\"]\n"
              "    }\n"
              "    namespace a_b_2 {\n"
              "        class a_b_B[\"B\"]\n"
              "    }\n"
              "    namespace a_b_1_1 {\n"
              "        class a_b_1_2[\"a_b_1\"] {\n"
              "            <<module>>\n"
              "        }\n"
              "    }\n"
              "    a_b_B --|> a_b_A\n"
              "%% kestro: 4 classes, 1 relations\n");

    // By component: labels that sanitise alike, and keyword forms.
    o.grouping = Grouping::Component;
    // Labels sort as "_note", "a-b", "a.b", "note". "_note" keeps its name, the next two become
    // a_b and a_b_1, and "note" becomes "_note" after the reserved-word prefix, which is taken, so
    // it ends as _note_1.
    o.component_of = {{"m.X", "a-b"}, {"m.Y", "a.b"}, {"m.Z", "note"}, {"m.W", "_note"}};
    const std::vector<std::string> out =
        lines(draw(graph_of({cls("m", "W"), cls("m", "X"), cls("m", "Y"), cls("m", "Z")}), o));
    std::vector<std::string> namespaces;
    for (const std::string& l : out)
        if (l.starts_with("    namespace ")) namespaces.push_back(l);
    // Only namespace lines are compared; the class lines inside them are not checked here.
    EXPECT_EQ(namespaces, (std::vector<std::string>{"    namespace _note {", "    namespace a_b {",
                                                    "    namespace a_b_1 {", "    namespace _note_1 {"}));
}

// The box has a method whose type ref names Item, and A inherits from "util", the box's short
// name.
TEST(Mermaid, ModuleBoxes) {
    Class box = cls("pkg.util", "util", "pkg.util");
    box.annotation = "module";
    box.members = {method("helper", "x", std::nullopt, {"Item"})};
    Class item = cls("pkg.util", "Item");
    Class a = cls("pkg.app", "A");
    declare(a, "util");
    const CodeGraph g = graph_of({a, box, item});

    RenderOptions o;
    o.include_externals = true;
    // Without show_modules the box is left out: its row and its dependency vanish, the count drops
    // to 2 classes, and A's parent "util" is drawn as an external.
    EXPECT_EQ(draw(g, o),
              "classDiagram\n"
              "    class pkg_app_A[\"pkg.app.A\"]\n"
              "    class pkg_util_Item[\"pkg.util.Item\"]\n"
              "    pkg_app_A --|> ext_util\n"
              "    class ext_util[\"util\"]\n"
              "    <<external>> ext_util\n"
              "%% kestro: 2 classes, 1 relations\n");
    // With show_modules the box is labelled by its qualified name, A's edge points at it, and
    // helper's ref to Item gives a ..> edge.
    o.show_modules = true;
    EXPECT_EQ(draw(g, o),
              "classDiagram\n"
              "    class pkg_app_A[\"pkg.app.A\"]\n"
              "    class pkg_util[\"pkg.util\"] {\n"
              "        <<module>>\n"
              "        +helper(x)\n"
              "    }\n"
              "    class pkg_util_Item[\"pkg.util.Item\"]\n"
              "    pkg_app_A --|> pkg_util\n"
              "    pkg_util ..> pkg_util_Item\n"
              "%% kestro: 3 classes, 2 relations\n");
}

TEST(Mermaid, BlocksAndOneLiners) {
    Class annotated = cls("m", "E");
    annotated.annotation = "enumeration";
    annotated.members = {field("RED", "")};
    Class plain = cls("m", "P");
    plain.members = {field("x", "int")};
    const Class empty = cls("m", "Q");
    const CodeGraph g = graph_of({annotated, plain, empty});

    // A class gets a brace block only when it has an annotation or a member to show; Q has
    // neither, so it is a one-liner.
    EXPECT_EQ(draw(g),
              "classDiagram\n"
              "    class m_E[\"m.E\"] {\n"
              "        <<enumeration>>\n"
              "        +RED\n"
              "    }\n"
              "    class m_P[\"m.P\"] {\n"
              "        +x : int\n"
              "    }\n"
              "    class m_Q[\"m.Q\"]\n"
              "%% kestro: 3 classes, 0 relations\n");
    // With members hidden, the annotated class keeps a block holding only its annotation, and P
    // becomes a one-liner.
    RenderOptions o;
    o.show_members = false;
    EXPECT_EQ(draw(g, o),
              "classDiagram\n"
              "    class m_E[\"m.E\"] {\n"
              "        <<enumeration>>\n"
              "    }\n"
              "    class m_P[\"m.P\"]\n"
              "    class m_Q[\"m.Q\"]\n"
              "%% kestro: 3 classes, 0 relations\n");
}

TEST(Mermaid, ComponentGrouping) {
    const CodeGraph g = graph_of({cls("a", "X"), cls("b", "Y"), cls("c", "Z"), cls("d", "W")});
    RenderOptions o;
    o.grouping = Grouping::Component;
    // Without a component_of map, nothing goes in a namespace, yet labels are already short names
    // rather than qualified ones.
    EXPECT_EQ(draw(g, o),
              "classDiagram\n"
              "    class a_X[\"X\"]\n"
              "    class b_Y[\"Y\"]\n"
              "    class c_Z[\"Z\"]\n"
              "    class d_W[\"W\"]\n"
              "%% kestro: 4 classes, 0 relations\n");
    // Classes without a component come first, outside any namespace. Namespaces follow in label
    // order ("core" before "web/app"), each holding its classes in graph order.
    o.component_of = {{"a.X", "web/app"}, {"c.Z", "core"}, {"d.W", "web/app"}};
    EXPECT_EQ(draw(g, o),
              "classDiagram\n"
              "    class b_Y[\"Y\"]\n"
              "    namespace core {\n"
              "        class c_Z[\"Z\"]\n"
              "    }\n"
              "    namespace web_app {\n"
              "        class a_X[\"X\"]\n"
              "        class d_W[\"W\"]\n"
              "    }\n"
              "%% kestro: 4 classes, 0 relations\n");
}

TEST(Mermaid, ExternalsOncePerNameSortedByIdentifier) {
    Class a = cls("m", "A");
    declare(a, "Zed");
    declare(a, "Alpha", RelationKind::Implements);
    Class b = cls("m", "B");
    declare(b, "Zed");
    const CodeGraph g = graph_of({a, b});
    RenderOptions o;
    o.include_externals = true;
    // Zed is named twice but declared once. External declarations come after all relations, sorted
    // by identifier, so ext_Alpha comes before ext_Zed. Implements draws as ..|>.
    EXPECT_EQ(draw(g, o),
              "classDiagram\n"
              "    class m_A[\"m.A\"]\n"
              "    class m_B[\"m.B\"]\n"
              "    m_A --|> ext_Zed\n"
              "    m_A ..|> ext_Alpha\n"
              "    m_B --|> ext_Zed\n"
              "    class ext_Alpha[\"Alpha\"]\n"
              "    <<external>> ext_Alpha\n"
              "    class ext_Zed[\"Zed\"]\n"
              "    <<external>> ext_Zed\n"
              "%% kestro: 2 classes, 3 relations\n");
    // Without externals, every relation here points outside the graph and none is drawn, but the
    // count still says 3.
    o.include_externals = false;
    EXPECT_EQ(draw(g, o),
              "classDiagram\n"
              "    class m_A[\"m.A\"]\n"
              "    class m_B[\"m.B\"]\n"
              "%% kestro: 2 classes, 3 relations\n");
}

TEST(Mermaid, DiffModeNeedsAChangedClass) {
    Class a = cls("m", "A");
    Member x = field("x", "int");
    x.change = Change::Added;
    a.members = {x};
    const CodeGraph unchanged = graph_of({a});
    // Member changes alone: no markers, no styling.
    EXPECT_EQ(draw(unchanged),
              "classDiagram\n"
              "    class m_A[\"m.A\"] {\n"
              "        +x : int\n"
              "    }\n"
              "%% kestro: 1 classes, 0 relations\n");

    Class b = cls("m", "B");
    b.change = Change::Removed;
    Class c = cls("m", "C");
    c.change = Change::Removed;
    // Once B and C are removed, A's added member shows its marker. The two removed ids share one
    // cssClass line, joined by a comma.
    std::vector<std::string> expected = {
        "classDiagram",
        "    class m_A[\"m.A\"] {",
        "        +x : int ✚",
        "    }",
        "    class m_B[\"m.B ✖\"]",
        "    class m_C[\"m.C ✖\"]",
        "    cssClass \"m_B,m_C\" kestroRemoved",
    };
    expected.insert(expected.end(), classdef_lines.begin(), classdef_lines.end());
    expected.push_back("%% kestro: 3 classes, 0 relations");
    EXPECT_EQ(draw(graph_of({a, b, c})), join(expected));
}

TEST(Mermaid, QuotesAndUncheckedTexts) {
    Class a = cls("m", "Say\"Hi\"", "m.Say\"Hi\"");
    a.annotation = "weird x";
    Class b = cls("m", "B");
    declare(b, "Ext\"q\"");
    RenderOptions o;
    o.include_externals = true;
    o.direction = "sideways \"really\"";
    // Direction and annotation are written exactly as given, quotes and all. Labels and external
    // names have their double quotes turned into single quotes, and ids have them sanitised to
    // '_'.
    EXPECT_EQ(draw(graph_of({a, b}), o),
              "classDiagram\n"
              "    direction sideways \"really\"\n"
              "    class m_Say_Hi_[\"m.Say'Hi'\"] {\n"
              "        <<weird x>>\n"
              "    }\n"
              "    class m_B[\"m.B\"]\n"
              "    m_B --|> ext_Ext_q_\n"
              "    class ext_Ext_q_[\"Ext'q'\"]\n"
              "    <<external>> ext_Ext_q_\n"
              "%% kestro: 2 classes, 1 relations\n");
}

// Identifiers: the base, then base_1, base_2, ... in graph order; a wanted
// identifier that some other node already holds is passed over.
TEST(Mermaid, IdentifiersStayDistinct) {
    struct Case {
        const char* what;
        std::vector<std::string> qualified;
        std::vector<std::string> ids;
    };
    // In "suffixed id spelled by another class", x.Foo_1 keeps x_Foo_1, so x_Foo passes over it
    // and takes x_Foo_2. In the last case, a_b.1 wants a_b_1, which the suffix of a_b already
    // holds, so it takes a_b_1_1, and a_b_1 then moves on to a_b_1_2.
    const Case cases[] = {
        {"no clash", {"a.Foo", "b.Foo"}, {"a_Foo", "b_Foo"}},
        {"three alike", {"x.Foo", "x/Foo", "x_Foo"}, {"x_Foo", "x_Foo_1", "x_Foo_2"}},
        {"suffixed id spelled by another class",
         {"x.Foo", "x.Foo_1", "x_Foo"},
         {"x_Foo", "x_Foo_1", "x_Foo_2"}},
        {"base spelled by an earlier suffix",
         {"a.b", "a_b", "a_b.1", "a_b_1"},
         {"a_b", "a_b_1", "a_b_1_1", "a_b_1_2"}},
    };
    for (const Case& c : cases) {
        std::vector<Class> classes;
        // Every class shares module "m" and name "C", so only the qualified names differ, and
        // those are also the labels in ungrouped output.
        for (const std::string& q : c.qualified) classes.push_back(cls("m", "C", q));
        const std::string text = draw(graph_of(classes));
        std::string expected = "classDiagram\n";
        for (std::size_t i = 0; i < c.ids.size(); ++i)
            expected += "    class " + c.ids[i] + "[\"" + c.qualified[i] + "\"]\n";
        expected += "%% kestro: " + std::to_string(c.ids.size()) + " classes, 0 relations\n";
        EXPECT_EQ(text, expected) << c.what;
    }
}

TEST(Mermaid, ExternalIdentifiersStayDistinct) {
    // Two names that sanitise alike; a third whose identifier a class holds.
    Class a = cls("m", "A");
    declare(a, "a.b");
    declare(a, "a-b");
    declare(a, "a.b");
    Class b = cls("m", "B");
    declare(b, "ext.Q");
    const Class spelled = cls("x", "Y", "ext_ext.Q");
    RenderOptions o;
    o.include_externals = true;
    // External ids are "ext_" plus the sanitised name. "a-b" collides with "a.b" and takes
    // ext_a_b_1, while the repeated "a.b" reuses ext_a_b. "ext.Q" wants ext_ext_Q, which the class
    // qualified "ext_ext.Q" already holds, so it takes ext_ext_Q_1. The count is 4 relations, the
    // repeat included.
    EXPECT_EQ(draw(graph_of({spelled, a, b}), o),
              "classDiagram\n"
              "    class ext_ext_Q[\"ext_ext.Q\"]\n"
              "    class m_A[\"m.A\"]\n"
              "    class m_B[\"m.B\"]\n"
              "    m_A --|> ext_a_b\n"
              "    m_A --|> ext_a_b_1\n"
              "    m_A --|> ext_a_b\n"
              "    m_B --|> ext_ext_Q_1\n"
              "    class ext_a_b[\"a.b\"]\n"
              "    <<external>> ext_a_b\n"
              "    class ext_a_b_1[\"a-b\"]\n"
              "    <<external>> ext_a_b_1\n"
              "    class ext_ext_Q_1[\"ext.Q\"]\n"
              "    <<external>> ext_ext_Q_1\n"
              "%% kestro: 3 classes, 4 relations\n");
}

namespace {

// A named graph and option set for the parser check; the name labels its verdict.
struct Drawing {
    std::string name;
    CodeGraph graph;
    RenderOptions options;
};

// Graphs that exercise every kind of line the renderer writes.
std::vector<Drawing> drawings() {
    // The cases cover the worked examples under several option sets, every member row form, a
    // module box inside its namespace, clashing identifiers and component groups.
    std::vector<Drawing> out;
    RenderOptions plain;
    RenderOptions externals;
    externals.include_externals = true;
    RenderOptions by_module;
    by_module.grouping = Grouping::Module;

    RenderOptions example1 = externals;
    example1.direction = "LR";
    example1.title = "Shop \"core\"";
    out.push_back({"example1", shop_graph(), example1});
    out.push_back({"example1_no_externals", shop_graph(), plain});
    out.push_back({"example1_by_module", shop_graph(), by_module});
    out.push_back({"example2", app_diff_graph(), by_module});
    out.push_back({"example2_flat", app_diff_graph(), plain});

    RenderOptions no_members = externals;
    no_members.show_members = false;
    out.push_back({"example1_no_members", shop_graph(), no_members});

    // The empty graph with an empty title and an explicit direction, which gives front matter with
    // a blank title.
    RenderOptions empty_titled;
    empty_titled.title = "";
    empty_titled.direction = "TB";
    out.push_back({"empty_with_direction", {}, empty_titled});

    // Every member row form, with quotes, unions, generics, splats.
    Class rows = cls("m", "Rows");
    Member abstract_method = method("load", "self, path: str = \"x\"", "None");
    abstract_method.visibility = Visibility::Protected;
    abstract_method.is_abstract = true;
    Member static_field = field("cache", "");
    static_field.visibility = Visibility::Private;
    static_field.is_static = true;
    Member static_method = method("of", "*args, **kwargs", "dict~str, Any~");
    static_method.is_static = true;
    // Rows mixing quoted defaults, unions, arrow types, arrays, braces, a dangling parenthesis,
    // splats, a '#' name and a '%' type.
    rows.members = {field("x", "str | None"),       field("cb", "x: number => void"),
                     field("arr", "int[]"),           field("shape", "{ a: int }"),
                     method("f", "cb: (x"),           abstract_method,
                     static_field,                    static_method,
                     field("#secret", "number"),      field("pct", "100%")};
    out.push_back({"member_rows", graph_of({rows}), plain});

    // Module boxes kept, grouped by module: a namespace and its box share a name.
    Class box = cls("pkg.util", "util", "pkg.util");
    // With module grouping, the box and its namespace share the name pkg_util.
    box.annotation = "module";
    box.members = {method("helper", "x", std::nullopt, {"Item"})};
    RenderOptions modules = by_module;
    modules.show_modules = true;
    out.push_back({"module_boxes", graph_of({box, cls("pkg.util", "Item")}), modules});

    // Clashing identifiers and externals that sanitise alike.
    Class a = cls("x", "Foo");
    // The external names "a.b" and "a-b" sanitise alike, next to classes whose ids clash.
    declare(a, "a.b");
    declare(a, "a-b");
    out.push_back({"identifier_clashes",
                   graph_of({a, cls("x", "Foo_1", "x.Foo_1"), cls("x", "Foo", "x_Foo")}), externals});

    RenderOptions components;
    components.grouping = Grouping::Component;
    // The "(root)" component label sanitises to "_root_" for its namespace.
    components.component_of = {{"a.X", "web/app"}, {"c.Z", "(root)"}};
    out.push_back({"components", graph_of({cls("a", "X"), cls("b", "Y"), cls("c", "Z")}), components});
    return out;
}

}  // namespace

TEST(MermaidParser, AcceptsRenderedDiagrams) {
    std::vector<std::pair<std::string, std::string>> texts;
    // Each drawing's name travels with its text, so a failing verdict names the drawing Mermaid
    // refused.
    for (const Drawing& d : drawings()) texts.emplace_back(d.name, draw(d.graph, d.options));
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(texts))
        EXPECT_EQ(verdict, "") << name;
}

// Diagrams that Mermaid used to reject: a class diagram without a statement,
// a title that is not a plain YAML scalar, identifiers and namespaces named
// after keywords, a module box named like its namespace.
TEST(MermaidParser, AcceptsEmptyDiagramsTitlesAndKeywords) {
    // A module box named "note", a reserved word, with no members.
    Class note = cls("note", "note", "note");
    note.annotation = "module";
    Class box = cls("pkg.mod", "mod", "pkg.mod");
    box.annotation = "module";
    box.members = {method("f", "")};
    RenderOptions modules;
    modules.show_modules = true;
    RenderOptions by_module = modules;
    by_module.grouping = Grouping::Module;

    std::vector<std::pair<std::string, std::string>> texts = {
        {"empty", draw({})},
        {"keyword_identifier", draw(graph_of({note}), modules)},
        {"keyword_namespace", draw(graph_of({cls("link", "A"), cls("o", "B"), note}), by_module)},
        {"box_in_its_namespace", draw(graph_of({box, cls("pkg.mod", "A")}), by_module)},
    };
    // Titles that start with YAML indicators, hold ": " or " #", read as null or a number, contain
    // a newline or tab, or are a bare dash.
    const char* titles[] = {"Shop: core", "[x", "{x", "&x", "*x", "!x", "|x", ">x", "%x", "@x", "'x' y",
                            "\"x\" y", "a #b", "null", "1.5", "a\nconfig: x", "-", "x:", "tab\tin"};
    // The diagrams are named title_0, title_1 and so on, in array order.
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        RenderOptions o;
        o.title = titles[i];
        texts.emplace_back("title_" + std::to_string(i), draw(graph_of({cls("m", "A")}), o));
    }
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(texts)) EXPECT_EQ(verdict, "") << name;
}

namespace {

using test_support::read_file;

// Files under tests/data/<dir>, named by their paths below it.
CodeGraph parse_fixtures(const std::vector<std::string>& paths, const std::string& dir = "python") {
    // Files are named by their path below the data directory and parsed together as one set.
    FileSet files;
    for (const std::string& p : paths)
        files.push_back({p, read_file(std::filesystem::path(KESTRO_TEST_DATA) / dir / p)});
    Result<CodeGraph> g = parse::parse_files(files);
    // A parse error is put in the failure message, and the empty graph returned with it makes the
    // later comparison fail.
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().to_string());
    return g ? std::move(*g) : CodeGraph{};
}

// The standard library of Debian's python3.
std::filesystem::path stdlib_dir() {
    // Reads the interpreter's standard output through a pipe, with stderr discarded.
    std::string out;
    if (FILE* p = popen("/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_paths()[\"stdlib\"])' "
                        "2>/dev/null",
                        "r")) {
        char buf[4096];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // An interpreter that fails or prints nothing gives an empty path, which the caller's
    // is_directory assertion rejects.
    return out;
}

// The .py files of one package, paths relative to the library root.
FileSet stdlib_package(const std::filesystem::path& root, const std::string& package) {
    namespace fs = std::filesystem;
    // Walks the package tree and keeps regular .py files.
    FileSet files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / package)) {
        if (!e.is_regular_file() || e.path().extension() != ".py") continue;
        const std::string rel = fs::relative(e.path(), root).generic_string();
        // Any relative path containing "/test" is skipped, which also drops "/tests" and
        // "/testing".
        if (rel.find("/test") != std::string::npos) continue;
        files.push_back({rel, read_file(e.path())});
    }
    // Sorting by relative path makes the file order, and with it the rendered text, independent of
    // directory iteration order.
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });
    return files;
}

}  // namespace

// A nested class is qualified through its outer class, giving shop_models_Item_Meta, and the '*'
// on total marks it abstract. External ids are sorted by byte, so ext_Entity and ext_Generic come
// before ext_str.
TEST(Mermaid, RendersParsedFixture) {
    RenderOptions o;
    o.include_externals = true;
    EXPECT_EQ(draw(parse_fixtures({"shop/models.py"}), o),
              "classDiagram\n"
              "    class shop_models_Color[\"shop.models.Color\"] {\n"
              "        <<enumeration>>\n"
              "        +RED\n"
              "    }\n"
              "    class shop_models_Item[\"shop.models.Item\"] {\n"
              "        <<dataclass>>\n"
              "        +name : str\n"
              "        +qty : int\n"
              "        +total(rate: float)* Decimal\n"
              "    }\n"
              "    class shop_models_Item_Meta[\"shop.models.Item.Meta\"] {\n"
              "        +ordering\n"
              "    }\n"
              "    class shop_models_Priced[\"shop.models.Priced\"] {\n"
              "        <<interface>>\n"
              "        +price() float\n"
              "    }\n"
              "    shop_models_Color --|> ext_str\n"
              "    shop_models_Item --|> ext_Entity\n"
              "    shop_models_Item --|> ext_Generic\n"
              "    class ext_Entity[\"Entity\"]\n"
              "    <<external>> ext_Entity\n"
              "    class ext_Generic[\"Generic\"]\n"
              "    <<external>> ext_Generic\n"
              "    class ext_str[\"str\"]\n"
              "    <<external>> ext_str\n"
              "%% kestro: 4 classes, 3 relations\n");
}

TEST(MermaidParser, AcceptsParsedFixturesAndStdlibPackages) {
    RenderOptions everything;  // flat, members, externals, module boxes
    everything.include_externals = true;
    everything.show_modules = true;
    RenderOptions modules;  // namespaces, members and module boxes, no externals
    modules.grouping = Grouping::Module;
    modules.show_modules = true;
    RenderOptions outline;  // namespaces only
    outline.grouping = Grouping::Module;
    outline.show_members = false;
    RenderOptions flat;  // members, no module boxes, no externals
    flat.direction = "LR";
    flat.title = "logging";

    // The Python fixtures are parsed from the default directory, the TypeScript ones from
    // "typescript".
    const CodeGraph fixtures = parse_fixtures({"bank/account.py", "shop/models.py"});
    const CodeGraph typescript =
        parse_fixtures({"api.ts", "models.ts", "svc.ts", "user.ts"}, "typescript");
    std::vector<std::pair<std::string, std::string>> texts = {
        {"fixtures_everything", draw(fixtures, everything)},
        {"fixtures_modules", draw(fixtures, modules)},
        {"typescript_everything", draw(typescript, everything)},
        {"typescript_modules", draw(typescript, modules)},
    };

    const std::filesystem::path root = stdlib_dir();
    // Stops here, naming the path it found, when no standard library is present, instead of
    // failing later on unreadable packages.
    ASSERT_TRUE(std::filesystem::is_directory(root / "asyncio")) << "no standard library at '" << root << "'";
    const std::pair<const char*, const RenderOptions*> packages[] = {
        {"asyncio", &everything}, {"email", &modules}, {"xml", &outline}, {"logging", &flat}};
    for (const auto& [package, options] : packages) {
        Result<CodeGraph> g = parse::parse_files(stdlib_package(root, package));
        ASSERT_TRUE(g.has_value()) << package;
        // More than 10 classes are required, so an almost empty parse cannot pass the parser check
        // by producing a trivial diagram.
        ASSERT_GT(g->classes.size(), 10u) << package;
        texts.emplace_back(std::string("stdlib_") + package, draw(*g, *options));
        // Mermaid's parse time grows faster than the text.
        EXPECT_LT(texts.back().second.size(), 150'000u) << package;
    }
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(texts)) EXPECT_EQ(verdict, "") << name;
}
