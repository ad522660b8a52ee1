/*
 * Tests the JSON writers of the exports namespace: to_json renders a whole CodeGraph, while
 * class_json and relation_json each write one object into a json::Writer. The expected texts show
 * object keys in sorted order, enum values as lower-case words, visibility as the markers "+", "-"
 * and "#", and absent optional values as null. A document holds classes, then the resolved
 * relations, then a stats object with the class count, relation count and a diff flag. The
 * models_graph fixture and the kBase and kUser texts are shared by several tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "export/export.h"

using namespace kestro;

namespace {

// A member with only name and detail set; its defaults export as unchanged, public ("+"), not a
// method, with returns null.
Member field(std::string name, std::string detail) {
    Member m;
    m.name = std::move(name);
    m.detail = std::move(detail);
    return m;
}

// qualified is built from module and name before module is moved, so the order of these lines
// matters.
Class python_class(std::string module, std::string name) {
    Class c;
    c.name = name;
    c.qualified = module + "." + name;
    c.module = std::move(module);
    return c;
}

// Base and User of app.models, User declaring the bases Base and Mixin.
CodeGraph models_graph() {
    Class base = python_class("app.models", "Base");
    Class user = python_class("app.models", "User");
    user.annotation = "dataclass";
    user.relations = {{"app.models.User", "Base", RelationKind::Inherits},
                      {"app.models.User", "Mixin", RelationKind::Inherits}};
    // A private method whose return type is set, exported with visibility "-" and returns "str".
    Member greet;
    greet.name = "_greet";
    greet.visibility = Visibility::Private;
    greet.detail = "other: User";
    greet.returns = "str";
    greet.is_method = true;
    user.members = {field("name", "str"), greet};
    CodeGraph g;
    g.classes = {base, user};
    return g;
}

// Writes one class into a fresh Writer and returns the text; a given component, even an empty one,
// adds a "component" key.
std::string class_text(const Class& c, std::optional<std::string_view> component = std::nullopt) {
    json::Writer w;
    exports::class_json(w, c, component);
    return w.take();
}

std::string relation_text(const ResolvedRelation& r) {
    json::Writer w;
    exports::relation_json(w, r);
    return w.take();
}

// A class with default fields: null annotation, unchanged, python, no members.
const char* const kBase =
    R"({"annotation":null,"change":"unchanged","lang":"python","members":[],"module":"app.models","name":"Base","qualified":"app.models.Base"})";
const char* const kUser =
    R"({"annotation":"dataclass","change":"unchanged","lang":"python","members":[{"change":"unchanged","detail":"str","isAbstract":false,"isMethod":false,"isStatic":false,"name":"name","returns":null,"visibility":"+"},{"change":"unchanged","detail":"other: User","isAbstract":false,"isMethod":true,"isStatic":false,"name":"_greet","returns":"str","visibility":"-"}],"module":"app.models","name":"User","qualified":"app.models.User"})";

}  // namespace

// An empty graph still writes all three keys, with zero counts and diff false.
TEST(Export, EmptyGraph) {
    EXPECT_EQ(exports::to_json(CodeGraph{}),
              R"({"classes":[],"relations":[],"stats":{"classes":0,"diff":false,"relations":0}})");
}

TEST(Export, SmallGraphDocument) {
    // Base resolves to its class; Mixin names no class and stays external.
    EXPECT_EQ(exports::to_json(models_graph()),
              std::string(R"({"classes":[)") + kBase + "," + kUser +
                  R"(],"relations":[{"external":false,"from":"app.models.User","kind":"inherits","to":"app.models.Base"},{"external":true,"from":"app.models.User","kind":"inherits","to":"Mixin"}],"stats":{"classes":2,"diff":false,"relations":2}})");
}

TEST(Export, ClassObjects) {
    CodeGraph g = models_graph();
    // class_json alone writes the same objects that the whole document embeds.
    EXPECT_EQ(class_text(g.classes[0]), kBase);
    EXPECT_EQ(class_text(g.classes[1]), kUser);
}

TEST(Export, RelationObjects) {
    // The target's kind alone sets "external", and each RelationKind is written as its lower-case
    // name.
    EXPECT_EQ(relation_text({"app.models.User", {RelationTarget::Kind::Class, "app.models.Base"},
                             RelationKind::Inherits}),
              R"({"external":false,"from":"app.models.User","kind":"inherits","to":"app.models.Base"})");
    EXPECT_EQ(relation_text({"app.models.User", {RelationTarget::Kind::External, "Mixin"},
                             RelationKind::Inherits}),
              R"({"external":true,"from":"app.models.User","kind":"inherits","to":"Mixin"})");
    EXPECT_EQ(relation_text({"a.B", {RelationTarget::Kind::Class, "a.I"}, RelationKind::Implements}),
              R"({"external":false,"from":"a.B","kind":"implements","to":"a.I"})");
    EXPECT_EQ(relation_text({"a.B", {RelationTarget::Kind::Class, "a.C"}, RelationKind::Association}),
              R"({"external":false,"from":"a.B","kind":"association","to":"a.C"})");
    EXPECT_EQ(relation_text({"a.B", {RelationTarget::Kind::Class, "a.C"}, RelationKind::Dependency}),
              R"({"external":false,"from":"a.B","kind":"dependency","to":"a.C"})");
}

TEST(Export, ComponentKeyInItsSortedPlace) {
    Class c = python_class("m", "C");
    c.lang = Language::TypeScript;
    c.change = Change::Added;
    // "component" sorts between "change" and "lang".
    EXPECT_EQ(class_text(c, "web/ui"),
              R"({"annotation":null,"change":"added","component":"web/ui","lang":"typescript","members":[],"module":"m","name":"C","qualified":"m.C"})");
    // An empty component is still written, as "".
    EXPECT_EQ(class_text(c, ""),
              R"({"annotation":null,"change":"added","component":"","lang":"typescript","members":[],"module":"m","name":"C","qualified":"m.C"})");
}

TEST(Export, MemberTexts) {
    struct Case { Member member; const char* out; };
    // Non-ASCII text passes through unescaped.
    Member umlaut = field("Größe", "");
    Member tabbed = field("a\tb", "x\x01y");
    tabbed.returns = "";
    Member flags;
    flags.name = "run";
    flags.visibility = Visibility::Protected;
    // All three flags set, together with Protected ("#") and Modified, to show every non-default
    // value.
    flags.is_method = flags.is_static = flags.is_abstract = true;
    flags.change = Change::Modified;
    const Case cases[] = {
        {umlaut,
         R"({"change":"unchanged","detail":"","isAbstract":false,"isMethod":false,"isStatic":false,"name":"Größe","returns":null,"visibility":"+"})"},
        {tabbed,
         R"({"change":"unchanged","detail":"x\u0001y","isAbstract":false,"isMethod":false,"isStatic":false,"name":"a\tb","returns":"","visibility":"+"})"},
        {flags,
         R"({"change":"modified","detail":"","isAbstract":true,"isMethod":true,"isStatic":true,"name":"run","returns":null,"visibility":"#"})"},
    };
    for (const Case& c : cases) {
        Class cls = python_class("m", "C");
        cls.members = {c.member};
        std::string text = class_text(cls);
        // Each member is wrapped in an otherwise default class so the whole object can be
        // compared.
        std::string expected = std::string(R"({"annotation":null,"change":"unchanged","lang":"python","members":[)") +
                               c.out + R"(],"module":"m","name":"C","qualified":"m.C"})";
        EXPECT_EQ(text, expected);
    }
}

TEST(Export, EmptyAnnotationIsText) {
    Class c = python_class("m", "C");
    // An empty annotation is written as "", unlike an unset one, which is written as null.
    c.annotation = "";
    EXPECT_EQ(class_text(c),
              R"({"annotation":"","change":"unchanged","lang":"python","members":[],"module":"m","name":"C","qualified":"m.C"})");
}

TEST(Export, StatsCountAndDiffFlag) {
    Class box = python_class("pkg", "mod");
    // A module box: qualified name and module are both "pkg.mod", annotated "module".
    box.qualified = box.module = "pkg.mod";
    box.annotation = "module";
    Class plain = python_class("pkg.mod", "A");
    Class removed = plain.clone();
    removed.change = Change::Removed;
    Class member_only = plain.clone();
    member_only.members = {field("x", "int")};
    member_only.members[0].change = Change::Added;

    struct Case { std::vector<Class> classes; const char* stats; };
    const Case cases[] = {
        {{box, plain}, R"("stats":{"classes":2,"diff":false,"relations":0}})"},
        {{box, removed}, R"("stats":{"classes":2,"diff":true,"relations":0}})"},
        // Member statuses alone do not make a diff.
        {{member_only}, R"("stats":{"classes":1,"diff":false,"relations":0}})"},
    };
    for (const Case& c : cases) {
        CodeGraph g;
        g.classes = c.classes;
        std::string text = exports::to_json(g);
        // stats is the last key, so each case checks only the document's end.
        EXPECT_TRUE(text.ends_with(c.stats)) << text;
        // Every case starts with the first class's annotation key.
        EXPECT_TRUE(text.starts_with(R"({"classes":[{"annotation":)")) << text;
    }
}

TEST(Export, ImportsAreNotWritten) {
    CodeGraph g;
    // Imports on the graph leave the document the same as for an empty graph.
    g.imports = {{"a.py", "os", Language::Python}};
    EXPECT_EQ(exports::to_json(g),
              R"({"classes":[],"relations":[],"stats":{"classes":0,"diff":false,"relations":0}})");
}

TEST(Export, DeclaredRelationsFirstThenMemberRelations) {
    // A field typed by another class adds an association after the declared
    // edge; the document counts both.
    Class a = python_class("m", "A");
    Class b = python_class("m", "B");
    b.relations = {{"m.B", "A", RelationKind::Inherits}};
    Class c = python_class("m", "C");
    Member ref = field("a", "A");
    // The type reference "A" yields an association from m.C to m.A, listed after B's inheritance.
    ref.type_refs = {"A"};
    c.members = {ref};
    // Marking C modified is what makes diff true in the expected stats.
    c.change = Change::Modified;
    CodeGraph g;
    g.classes = {a, b, c};
    std::string text = exports::to_json(g);
    EXPECT_NE(text.find(R"("relations":[{"external":false,"from":"m.B","kind":"inherits","to":"m.A"},{"external":false,"from":"m.C","kind":"association","to":"m.A"}],"stats":{"classes":3,"diff":true,"relations":2}})"),
              std::string::npos)
        << text;
}
