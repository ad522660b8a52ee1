/*
 * Tests diff::diff_graphs, which merges a base and a head CodeGraph into one graph whose classes
 * and members carry added, removed, modified or unchanged statuses. The helpers sig, cls and graph
 * build classes from compact signature strings, and summary and full render a result as text so
 * that results can be compared as strings. diff_both_ways runs every diff twice, once from const
 * inputs and once from moved copies, and checks that both results match and that the moved copies
 * lose their classes. The tests cover a worked example, a table of edge cases, which revision's
 * statuses and relations survive, duplicate names, one graph moved in as both sides, and strings
 * long enough to leave the small-string buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/diff.h"

using namespace kestro;

namespace {

// A member from its signature "name|detail|returns|method|static|abstract";
// an empty returns field means none.
Member sig(std::string_view text) {
    // Splits at every '|'; for the last piece find returns npos, and substr then takes the rest of
    // the text.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = text.find('|', start);
        parts.emplace_back(text.substr(start, bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    // A wrong field count fails the test but still yields a Member: resize pads with empty fields
    // or drops extras, so indexes 0 to 5 stay in range.
    EXPECT_EQ(parts.size(), 6u) << text;
    parts.resize(6);
    Member m;
    m.name = parts[0];
    m.detail = parts[1];
    // An empty returns field leaves returns without a value, which the export tests write as null.
    if (!parts[2].empty()) m.returns = parts[2];
    // Only the exact text "true" sets a flag; an empty or any other field leaves it false.
    m.is_method = parts[3] == "true";
    m.is_static = parts[4] == "true";
    m.is_abstract = parts[5] == "true";
    return m;
}

// Splits at the last dot, so "pkg.mod" gives module "pkg" and name "mod"; with no dot, rfind gives
// npos and both module and name become the whole text.
Class cls(std::string qualified, std::vector<std::string_view> members = {}) {
    Class c;
    c.qualified = std::move(qualified);
    std::size_t dot = c.qualified.rfind('.');
    c.module = c.qualified.substr(0, dot);
    c.name = c.qualified.substr(dot + 1);
    for (std::string_view m : members) c.members.push_back(sig(m));
    return c;
}

CodeGraph graph(std::vector<Class> classes) {
    CodeGraph g;
    g.classes = std::move(classes);
    return g;
}

// "m.A modified: x modified, run unchanged" style summary of a diff graph.
std::string summary(const CodeGraph& g) {
    // Classes are joined by "; ", and a class's first member follows ": " while later ones follow
    // ", "; a class with no members shows only its name and status, as in "m.B added".
    std::string out;
    for (const Class& c : g.classes) {
        if (!out.empty()) out += "; ";
        out += c.qualified;
        out += ' ';
        out += change_text(c.change);
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            out += i ? ", " : ": ";
            out += c.members[i].name;
            out += ' ';
            out += change_text(c.members[i].change);
        }
    }
    return out;
}

// Everything the diff decides or copies, for comparing two results whole.
std::string full(const CodeGraph& g) {
    // One line per class with qualified name, name, module, annotation or "-", status and
    // language, then one line per relation target and per member signature with status and
    // visibility marker.
    std::string out;
    for (const Class& c : g.classes) {
        out += c.qualified + "|" + c.name + "|" + c.module + "|" + c.annotation.value_or("-") + "|" +
               std::string(change_text(c.change)) + "|" + std::string(language_text(c.lang)) + "\n";
        for (const Relation& r : c.relations) out += "  -> " + r.to + "\n";
        for (const Member& m : c.members)
            out += "  " + m.signature() + " " + std::string(change_text(m.change)) +
                   std::string(visibility_marker(m.visibility)) + "\n";
    }
    return out;
}

// Diffs by copying and by moving; both must agree.
CodeGraph diff_both_ways(const CodeGraph& base, const CodeGraph& head) {
    // The const-reference call must leave base and head as they were; WorkedExample checks this.
    CodeGraph copied = diff::diff_graphs(base, head);
    CodeGraph base_copy = base;
    CodeGraph head_copy = head;
    CodeGraph moved = diff::diff_graphs(std::move(base_copy), std::move(head_copy));
    // Both calls must produce the same graph in every field that full renders.
    EXPECT_EQ(full(moved), full(copied));
    // The result never carries the inputs' imports.
    EXPECT_TRUE(moved.imports.empty());
    // The rvalue call must take the classes out of both copies.
    EXPECT_TRUE(base_copy.classes.empty() && head_copy.classes.empty());
    return copied;
}

}  // namespace

TEST(Diff, WorkedExample) {
    // A changes x's detail from int to str and swaps old for new; B matches; C exists only in the
    // base and D only in the head.
    CodeGraph base = graph({
        cls("m.A", {"x|int||false|false|false", "run||None|true|false|false", "old|||true|false|false"}),
        cls("m.B", {"f|a||true|false|false"}),
        cls("m.C", {"g|||true|false|false"}),
    });
    CodeGraph head = graph({
        cls("m.A", {"x|str||false|false|false", "run||None|true|false|false", "new|||true|false|false"}),
        cls("m.B", {"f|a||true|false|false"}),
        cls("m.D", {"h|||true|true|false"}),
    });
    // Both sides share an import, yet the result must have none.
    base.imports = head.imports = {{"m.py", "os", Language::Python}};
    const CodeGraph before_base = base;
    const CodeGraph before_head = head;

    CodeGraph out = diff_both_ways(base, head);
    // Classes come out sorted by qualified name; within a class, head members keep head order and
    // removed base members follow.
    EXPECT_EQ(summary(out),
              "m.A modified: x modified, run unchanged, new added, old removed; "
              "m.B unchanged: f unchanged; m.C removed: g removed; m.D added: h added");
    EXPECT_TRUE(out.imports.empty());
    // x keeps the head's detail; old is the base member.
    EXPECT_EQ(out.classes[0].members[0].detail, "str");
    // old is taken from the base and renders back to the signature it was built from.
    EXPECT_EQ(out.classes[0].members[3].signature(), "old|||true|false|false");
    // The inputs are untouched.
    EXPECT_EQ(summary(base), summary(before_base));
    EXPECT_EQ(summary(head), summary(before_head));
    EXPECT_EQ(base.classes[0].members[0].detail, "int");
}

TEST(Diff, Cases) {
    // Same as a except that x is private; a change of visibility alone must not mark anything.
    auto private_x = [] {
        Class c = cls("m.A", {"x|int||false|false|false", "run||None|true|false|false"});
        c.members[0].visibility = Visibility::Private;
        return c;
    };
    // Builds m.A with one relation to target; a new relation marks the class modified, but a
    // change of kind alone does not.
    auto with_base = [](std::string target, RelationKind kind = RelationKind::Inherits) {
        Class c = cls("m.A", {"x|int||false|false|false", "run||None|true|false|false"});
        c.relations.push_back({"m.A", std::move(target), kind});
        return c;
    };
    const Class a = cls("m.A", {"x|int||false|false|false", "run||None|true|false|false"});
    // The same members in the opposite order, which must count as unchanged.
    Class a_reordered = cls("m.A", {"run||None|true|false|false", "x|int||false|false|false"});
    Class a_ts = a;
    a_ts.lang = Language::TypeScript;
    Class a_abstract = a;
    a_abstract.annotation = "abstract";

    struct Case { const char* what; std::vector<Class> base, head; const char* expected; };
    // Each case gives base classes, head classes and the expected summary; an empty string means
    // an empty result.
    const Case cases[] = {
        {"both empty", {}, {}, ""},
        {"empty base", {}, {a, cls("m.B")},
         "m.A added: x added, run added; m.B added"},
        {"empty head", {a, cls("m.B")}, {},
         "m.A removed: x removed, run removed; m.B removed"},
        {"identical", {a}, {a}, "m.A unchanged: x unchanged, run unchanged"},
        {"visibility only", {a}, {private_x()}, "m.A unchanged: x unchanged, run unchanged"},
        {"member order only", {a}, {a_reordered}, "m.A unchanged: run unchanged, x unchanged"},
        {"new base", {a}, {with_base("Base")}, "m.A modified: x unchanged, run unchanged"},
        {"relation kind only", {with_base("I")}, {with_base("I", RelationKind::Implements)},
         "m.A unchanged: x unchanged, run unchanged"},
        {"language", {a}, {a_ts}, "m.A modified: x unchanged, run unchanged"},
        {"annotation", {a}, {a_abstract}, "m.A modified: x unchanged, run unchanged"},
        {"moved to another module", {a}, {cls("n.A", {"x|int||false|false|false"})},
         "m.A removed: x removed, run removed; n.A added: x added"},
        {"parameters changed",
         {cls("m.A", {"run|a||true|false|false", "x|int||false|false|false"})},
         {cls("m.A", {"x|int||false|false|false", "run|a, b||true|false|false"})},
         "m.A modified: x unchanged, run modified"},
        {"renamed member", {cls("m.A", {"a|int||false|false|false"})}, {cls("m.A", {"b|int||false|false|false"})},
         "m.A modified: b added, a removed"},
        {"static flag", {cls("m.A", {"f|||true|false|false"})}, {cls("m.A", {"f|||true|true|false"})},
         "m.A modified: f modified"},
        // Removed members are found by name: the second "v" is not listed.
        {"overload dropped",
         {cls("m.A", {"v|int||false|false|false", "v|x||true|false|false"})},
         {cls("m.A", {"v|int||false|false|false"})},
         "m.A modified: v unchanged"},
        {"member added", {cls("m.A")}, {cls("m.A", {"f|||true|false|false"})}, "m.A modified: f added"},
        {"module box gains a function",
         {cls("pkg.mod", {"f|||true|false|false"})},
         {cls("pkg.mod", {"f|||true|false|false", "g|||true|false|false"})},
         "pkg.mod modified: f unchanged, g added"},
        // Output order is by qualified name, whatever the input order.
        {"order", {cls("z.Z"), cls("b.B")}, {cls("c.C"), cls("a.A")},
         "a.A added; b.B removed; c.C added; z.Z removed"},
    };
    // SCOPED_TRACE labels every failure inside diff_both_ways with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodeGraph out = diff_both_ways(graph(c.base), graph(c.head));
        EXPECT_EQ(summary(out), c.expected) << c.what;
        EXPECT_TRUE(out.imports.empty()) << c.what;
    }
}

// When the class is unchanged, the head member's Added status and Protected visibility are kept as
// given rather than recomputed.
TEST(Diff, UnchangedClassKeepsHeadMemberStatusesAndVisibility) {
    Class base = cls("m.A", {"x|int||false|false|false"});
    Class head = base.clone();
    head.members[0].visibility = Visibility::Protected;
    head.members[0].change = Change::Added;
    // Called directly with copies, not through diff_both_ways.
    CodeGraph out = diff::diff_graphs(graph({base}), graph({head}));
    ASSERT_EQ(out.classes.size(), 1u);
    EXPECT_EQ(out.classes[0].change, Change::Unchanged);
    EXPECT_EQ(out.classes[0].members[0].change, Change::Added);
    EXPECT_EQ(out.classes[0].members[0].visibility, Visibility::Protected);
}

// A matched class takes the head's relations and a removed class keeps the base's; m.A sorts
// before m.G.
TEST(Diff, ClassesKeepTheRelationsOfTheirOwnRevision) {
    Class base = cls("m.A");
    base.relations = {{"m.A", "Old", RelationKind::Inherits}};
    Class head = cls("m.A");
    head.relations = {{"m.A", "New", RelationKind::Inherits}};
    Class gone = cls("m.G");
    gone.relations = {{"m.G", "Base", RelationKind::Inherits}};
    CodeGraph out = diff::diff_graphs(graph({base, gone}), graph({head}));
    ASSERT_EQ(out.classes.size(), 2u);
    EXPECT_EQ(out.classes[0].relations.at(0).to, "New");
    EXPECT_EQ(out.classes[1].relations.at(0).to, "Base");
}

TEST(Diff, DuplicateQualifiedNames) {
    // Of two base classes with one name, the last is compared; the result
    // keeps one class per name.
    CodeGraph base = graph({cls("m.A", {"a|||true|false|false"}), cls("m.A", {"b|||true|false|false"})});
    CodeGraph head = graph({cls("m.A", {"b|||true|false|false"})});
    // The base holds two m.A classes and only the last, with b, is compared against the head's
    // m.A.
    EXPECT_EQ(summary(diff_both_ways(base, head)), "m.A unchanged: b unchanged");
    // Both head classes are matched against the one base class; the first
    // of the results is kept.
    EXPECT_EQ(summary(diff_both_ways(head, base)), "m.A modified: a added, b removed");
}

TEST(Diff, OneGraphMovedInAsBothSides) {
    CodeGraph g = graph({cls("m.A", {"x|int||false|false|false"}), cls("m.B")});
    // Both arguments are rvalue references to the same graph g, so the graph is compared with
    // itself and everything is unchanged.
    CodeGraph out = diff::diff_graphs(std::move(g), std::move(g));
    EXPECT_EQ(summary(out), "m.A unchanged: x unchanged; m.B unchanged");
}

TEST(Diff, LongNamesSurviveMoving) {
    // Names longer than the small-string buffer and shorter ones, so that
    // moved strings both keep and leave their storage.
    std::string long_module(40, 'p');
    // Mixes long and short module and member names across removed, modified, added and unchanged
    // classes.
    CodeGraph base = graph({cls(long_module + ".Gone", {"a_long_member_name_beyond_sso|int||false|false|false"}),
                            cls("m.A", {"a|int||false|false|false"}), cls(long_module + ".Same")});
    CodeGraph head = graph({cls("m.A", {"a|str||false|false|false", "b|||true|false|false"}),
                            cls(long_module + ".New"), cls(long_module + ".Same")});
    CodeGraph out = diff_both_ways(base, head);
    EXPECT_EQ(summary(out), "m.A modified: a modified, b added; " + long_module + ".Gone removed: "
              "a_long_member_name_beyond_sso removed; " + long_module + ".New added; " + long_module +
              ".Same unchanged");
}
