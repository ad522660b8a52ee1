/*
 * Checks the code-graph model by hand-built values and exact results. It covers which paths name a
 * language, the text signature of a member and fingerprint of a class, how a graph's normalize
 * sorts and deduplicates classes and imports, and how without_module_boxes filters a copy of the
 * graph.
 */
#include <gtest/gtest.h>

#include "model/model.h"

using namespace kestro;

TEST(Model, LanguageFromPath) {
    struct Case { const char* path; std::optional<Language> lang; };
    // Only lowercase extensions count. Plain ".d.ts" declaration files give no language, while
    // ".D.ts" and ".d.mts" do. A bare "py" with no dot still maps to Python, and a dot inside a
    // directory name gives no extension.
    const Case cases[] = {
        {"a/b.py", Language::Python},       {"a/b.tsx", Language::TypeScript},
        {"a/b.mts", Language::TypeScript},  {"a/b.cts", Language::TypeScript},
        {"a/b.ts", Language::TypeScript},   {"types.d.ts", std::nullopt},
        {".d.ts", std::nullopt},            {"a/B.PY", std::nullopt},
        {"a/b.TS", std::nullopt},           {"a/b.D.ts", Language::TypeScript},
        {"a/b.", std::nullopt},             {"Makefile", std::nullopt},
        {"py", Language::Python},           {"docs.old/README", std::nullopt},
        {"x.d.mts", Language::TypeScript},
    };
    for (const Case& c : cases) EXPECT_EQ(language_from_path(c.path), c.lang) << c.path;
}

TEST(Model, Fingerprint) {
    Class c;
    c.name = "C";
    c.relations.push_back({"m.C", "Base", RelationKind::Inherits});
    Member x;
    x.name = "x";
    x.detail = "int";
    Member run;
    run.name = "run";
    run.detail = "n: int";
    run.returns = "str";
    run.is_method = true;
    c.members = {x, run};
    EXPECT_EQ(x.signature(), "x|int||false|false|false");
    EXPECT_EQ(run.signature(), "run|n: int|str|true|false|false");
    // The relation target "Base" sits between the leading and second bars. Member signatures
    // follow, sorted ("run" before "x") and joined by ';'. The language name comes last and is
    // python by default.
    EXPECT_EQ(c.fingerprint(), "|Base|run|n: int|str|true|false|false;x|int||false|false|false|python");

    // Order and visibility play no part; duplicates count.
    Class d = c.clone();
    std::swap(d.members[0], d.members[1]);
    // Swapping members and changing visibility must leave the fingerprint equal.
    d.members[0].visibility = Visibility::Private;
    EXPECT_EQ(d.fingerprint(), c.fingerprint());

    Class empty;
    empty.lang = Language::TypeScript;
    // With no relations and no members, only the separators and the language remain.
    EXPECT_EQ(empty.fingerprint(), "|||typescript");

    Class twice;
    twice.members = {x, x};
    // Equal members are both kept, so a duplicated member changes the fingerprint.
    EXPECT_EQ(twice.fingerprint(), "||x|int||false|false|false;x|int||false|false|false|python");
}

TEST(Model, NormalizeKeepsFirstOfEqualAndSortsBytewise) {
    CodeGraph g;
    auto cls = [](std::string q, std::string member) {
        Class c;
        c.qualified = std::move(q);
        c.members.push_back(Member{.name = std::move(member)});
        return c;
    };
    g.classes = {cls("pkg.mod.Thing", "first"), cls("a.b", "lower"), cls("a.B", "upper"),
                 cls("pkg.mod.Thing", "second")};
    g.imports = {{"b.py", "os", Language::Python}, {"a.py", "sys", Language::Python},
                 {"a.py", "os", Language::Python}, {"a.py", "os", Language::Python},
                 {"a.py", "os", Language::TypeScript}};
    // Classes sort bytewise on qualified, so "a.B" ('B' is 0x42) precedes "a.b". Of the two
    // "pkg.mod.Thing" entries, the first one kept is "first". Imports sort by from, then module,
    // then language, Python before TypeScript. Only the exact repeat is dropped, so five become
    // four.
    g.normalize();
    ASSERT_EQ(g.classes.size(), 3u);
    EXPECT_EQ(g.classes[0].qualified, "a.B");
    EXPECT_EQ(g.classes[1].qualified, "a.b");
    EXPECT_EQ(g.classes[2].members[0].name, "first");
    ASSERT_EQ(g.imports.size(), 4u);
    EXPECT_EQ(g.imports[0].module, "os");
    EXPECT_EQ(g.imports[1].lang, Language::TypeScript);
    EXPECT_EQ(g.imports[2].module, "sys");
    EXPECT_EQ(g.imports[3].from, "b.py");
}

TEST(Model, WithoutModuleBoxes) {
    CodeGraph g;
    Class box;
    box.qualified = "m";
    box.annotation = "module";
    Class other;
    other.qualified = "m.Module";
    other.annotation = "Module";
    g.classes = {box, other};
    g.imports = {{"m.py", "os", Language::Python}};
    // Only the exact annotation "module" is dropped and "Module" stays. Imports pass through, and
    // g itself keeps both classes.
    CodeGraph out = g.without_module_boxes();
    ASSERT_EQ(out.classes.size(), 1u);
    EXPECT_EQ(out.classes[0].qualified, "m.Module");
    EXPECT_EQ(out.imports.size(), 1u);
    EXPECT_EQ(g.classes.size(), 2u);
}
