// Component detection, contents and dependencies.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json_reader.h"
#include "base/siphash.h"

#include "component/component.h"
#include "component/detect.h"

using namespace kestro;
using namespace kestro::component;

namespace {

// Gives each file a comment line naming its path as contents, so every file has distinct,
// non-empty contents.
FileSet files_of(std::initializer_list<const char*> paths) {
    FileSet out;
    for (const char* p : paths) out.push_back({p, std::string("// ") + p + "\n"});
    return out;
}

// Runs the component build with an optional code graph, records a test failure if the build
// returns nothing, then unwraps the result.
ComponentGraph build(const FileSet& files, const FileSet& manifests, const CodeGraph& graph = {}) {
    auto g = build_from_graph(graph, files, manifests);
    EXPECT_TRUE(g.has_value());
    return std::move(*g);
}

// Lists component paths in the graph's own order, so tests can check the order the build produces.
std::vector<std::string> paths(const ComponentGraph& g) {
    std::vector<std::string> out;
    for (const auto& c : g.components) out.push_back(c.path);
    return out;
}

// Finds a component by exact path; on a miss it records a failure and returns a shared default
// component, so the caller's expectation can still run.
const Component& by_path(const ComponentGraph& g, std::string_view path) {
    for (const auto& c : g.components)
        if (c.path == path) return c;
    ADD_FAILURE() << "no component " << path;
    static Component none;
    return none;
}

// "from -> to (weight)" with "ext:" before external targets.
std::vector<std::string> edges(const ComponentGraph& g) {
    std::vector<std::string> out;
    for (const auto& e : g.edges) {
        // An edge to the root component has an empty name, so it prints as "from ->  (n)" with two
        // spaces.
        out.push_back(e.from + " -> " + (e.to.is_external() ? "ext:" : "") + e.to.name + " (" +
                      std::to_string(e.weight) + ")");
    }
    return out;
}

// An import is the importing file, the module text and the language; these helpers fix the
// language.
Import ts(const char* from, const char* module) { return {from, module, Language::TypeScript}; }
Import py(const char* from, const char* module) { return {from, module, Language::Python}; }

}  // namespace

TEST(SipHash, PublishedVectorOfTwoFour) {
    // The reference vector of the SipHash paper: key 00..0f, message 00..0e.
    std::string key_msg;
    // The message bytes are 0 through 14, appended one char at a time; the second hasher is
    // finished with no input at all.
    for (int i = 0; i < 15; ++i) key_msg += static_cast<char>(i);
    SipHasher<2, 4> h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    h.write(key_msg);
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
    SipHasher<2, 4> empty(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
}

// Each length is hashed whole, in three-byte pieces and split at several cuts, and all three ways
// must give the same value, so the hasher must carry partial blocks across write calls.
TEST(SipHash, OneThreeWithZeroKeysAgreesWithCPython) {
    // Values of CPython's own SipHash-1-3 string hash (hash(bytes) with
    // PYTHONHASHSEED=0, which zeroes both key halves).
    struct Case { std::size_t n; std::uint64_t hash; };
    // The lengths sit around multiples of eight (7, 8, 9, 15, 16, 17, 63, 64), so the final block
    // is empty, partial or full.
    const Case cases[] = {
        {1, 0x486b06067755d7c9ULL},  {7, 0x8a715eaaf55549aaULL},  {8, 0x36c186f0aa4cdbebULL},
        {9, 0x5176191e3d24cbffULL},  {15, 0x19ed3f1b38f7e4e2ULL}, {16, 0xd1c94d62751d7b7bULL},
        {17, 0xbe5161a723042d60ULL}, {63, 0x42ed5c087e0bfe5dULL}, {64, 0x65134a36595a21fbULL},
        {100, 0xde2a45bb2a709f2aULL},
    };
    for (const Case& c : cases) {
        std::string bytes;
        // Byte i is (i * 7 + 3) mod 256, so the first three bytes are 3, 10 and 17.
        for (std::size_t i = 0; i < c.n; ++i) bytes += static_cast<char>((i * 7 + 3) % 256);
        SipHasher13 whole;
        whole.write(bytes);
        EXPECT_EQ(whole.finish(), c.hash) << c.n;
        // Fed in uneven pieces, the stream hashes the same.
        SipHasher13 pieces;
        for (std::size_t i = 0; i < bytes.size(); i += 3) pieces.write(std::string_view(bytes).substr(i, 3));
        EXPECT_EQ(pieces.finish(), c.hash) << c.n;
        // A partial block, then whole blocks and a tail in one piece.
        for (std::size_t cut : {1, 5, 7, 9, 13}) {
            // Cuts longer than the input are skipped, so the one-byte case uses only cut 1.
            if (cut > bytes.size()) continue;
            SipHasher13 split;
            split.write(std::string_view(bytes).substr(0, cut));
            split.write(std::string_view(bytes).substr(cut));
            EXPECT_EQ(split.finish(), c.hash) << c.n << " cut " << cut;
        }
    }
    // A file-style stream: each path and each contents is followed by a 0xFF byte, and the second
    // file's contents are empty, hence the two 0xFF bytes in a row at the end.
    SipHasher13 files;
    files.write("a.py");
    files.write_byte(0xFF);
    files.write("x = 1\n");
    files.write_byte(0xFF);
    files.write("b/c.ts");
    files.write_byte(0xFF);
    files.write_byte(0xFF);
    EXPECT_EQ(files.finish(), 0xe0a76c4fd28abe81ULL);
}

// The table names are passed in by the caller, so these cases pin down what counts as a header and
// what counts as a name key.
TEST(Component, TomlName) {
    struct Case { const char* text; std::optional<std::string> name; };
    const std::vector<std::string_view> project = {"project", "tool.poetry"};
    // Only an exact name key at the start of a trimmed line counts, not names, a quoted key, a
    // dotted key or a bare name. Quote characters are stripped from each end of the value without
    // pairing them, so "'core' # note" keeps its tail, while the nested quotes around x all go.
    // The first matching table in the text gives the answer, lines before any header are ignored,
    // and the multi-byte sequences before the key and after the value are trimmed too.
    const Case cases[] = {
        {"[project]\nname='core'\n", "core"},
        {"[project]\nname = 'core'\n", "core"},
        {"[project]\nname = \"core\"\n", "core"},
        {"[project]\r\n  name\t=  \"core\"  \r\n", "core"},
        {"[project]\nname = 'core' # note\n", "core' # note"},
        {"[project]\nname = ''\n", ""},
        {"[project]\nname = \"'\"x\"'\"\n", "x"},
        {"[project]\nname = ' spaced '\n", " spaced "},
        {"name = 'top'\n[project]\n", std::nullopt},
        {"[project]\nnames = 'x'\n'name' = 'x'\nname.first = 'x'\nname\n", std::nullopt},
        {"[ tool.poetry ]\nname = 'p'\n", "p"},
        {"[tool.poetry]\nname = 'a'\n[project]\nname = 'b'\n", "a"},
        {"[project.urls]\nname = 'x'\n[project]\nversion = '1'\nname = 'y'", "y"},
        {"[project] # note\nname = 'x'\n", std::nullopt},
        {"[[project]]\nname = 'x'\n", std::nullopt},
        {"[Project]\nname = 'x'\n", std::nullopt},
        {"", std::nullopt},
        {"[project]\n\xC2\xA0name = 'nbsp'\xE2\x80\x83\n", "nbsp"},
    };
    for (const Case& c : cases) EXPECT_EQ(toml_name(c.text, project), c.name) << c.text;
    // The header is compared as written after its opening bracket, so "[[bin]]" matches the name
    // "[bin", and a header with a trailing comment matches only a name that includes the comment.
    EXPECT_EQ(toml_name("[[bin]]\nname = 'x'\n", {"[bin"}), "x");
    EXPECT_EQ(toml_name("[package] # note\nname = 'x'\n", {"package] # note"}), "x");
    EXPECT_EQ(toml_name("[package]\nname = 'x'\n", {"package"}), "x");
}

// The name is the last slash-separated part of the first module line's path. A trailing slash
// gives an empty name, and the keyword must be followed by a space: a tab or nothing gives no
// name.
TEST(Component, GoModName) {
    struct Case { const char* text; std::optional<std::string> name; };
    const Case cases[] = {
        {"module lab/tools/linter\n\ngo 1.22\n", "linter"},
        {"module lab/tools/\n", ""},
        {"module single", "single"},
        {"  module   example.com/x  \r\n", "x"},
        {"// comment\nmodule a/b\nmodule c/d\n", "b"},
        {"module\n", std::nullopt},
        {"module\tx/y\n", std::nullopt},
        {"go 1.22\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(go_mod_name(c.text), c.name) << c.text;
}

// Reference answers of the package.json "name": one JSON value with only
// whitespace after it, an object, a string "name" (the last one counts).
TEST(Component, PackageJsonNames) {
    // Each line of the data file is one JSON record holding a manifest text and its expected
    // result.
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/component/pkgname.jsonl", std::ios::binary);
    ASSERT_TRUE(in) << "missing pkgname.jsonl";
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto record = json::read_value(line);
        ASSERT_TRUE(record.has_value()) << line;
        // The expected name is taken only when expect.name is a JSON string; any other kind means
        // no name.
        const std::string& text = record->find("text")->string;
        const json::Value* name = record->find("expect")->find("name");
        std::optional<std::string> expected;
        if (name->kind == json::Value::Kind::String) expected = name->string;
        EXPECT_EQ(declared_name(ManifestKind::PackageJson, text), expected) << line;

        // The same text as a component's manifest: the name, or the directory's.
        auto g = build(files_of({"pkg/a.ts"}), {{"pkg/package.json", text}});
        EXPECT_EQ(g.components[0].package, expected) << line;
        // Without a declared name, the display name falls back to the directory name, here "pkg".
        EXPECT_EQ(g.components[0].name, expected.value_or("pkg")) << line;
        ++n;
    }
    // Checks that all 74 records were read, so a truncated data file fails.
    EXPECT_EQ(n, 74);
}

// Empty segments and "." vanish, ".." pops one segment, and popping past the top gives no result.
// For example, "a/b" + "../../c/../d" pops to "", adds c, pops it and ends at "d".
TEST(Component, NormalizeJoin) {
    struct Case { const char* base; const char* rel; std::optional<std::string> out; };
    const Case cases[] = {
        {"web/src", "./util", "web/src/util"}, {"web/src", "../../lib/x", "lib/x"},
        {"web", "../../x", std::nullopt},      {"a//b", "c/./d/", "a/b/c/d"},
        {"", "", ""},                          {"", "..", std::nullopt},
        {"a", "..", ""},                       {"a/b", "../../c/../d", "d"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_join(c.base, c.rel), c.out) << c.base << " + " << c.rel;
}

// File names match exactly and case-sensitively. The enum order checked at the end is the order in
// which manifests win a shared directory in the next test.
TEST(Component, ManifestKinds) {
    EXPECT_EQ(manifest_kind("package.json"), ManifestKind::PackageJson);
    EXPECT_EQ(manifest_kind("pyproject.toml"), ManifestKind::PyProject);
    EXPECT_EQ(manifest_kind("Cargo.toml"), ManifestKind::Cargo);
    EXPECT_EQ(manifest_kind("go.mod"), ManifestKind::GoMod);
    EXPECT_EQ(manifest_kind("Package.json"), std::nullopt);
    EXPECT_EQ(manifest_kind("cargo.toml"), std::nullopt);
    EXPECT_LT(ManifestKind::PackageJson, ManifestKind::PyProject);
    EXPECT_LT(ManifestKind::PyProject, ManifestKind::Cargo);
    EXPECT_LT(ManifestKind::Cargo, ManifestKind::GoMod);
}

// The group is the parent directory of the path, empty for a top-level or root component, and a
// new component has no package name.
TEST(Component, NewComponent) {
    Component c = new_component("n", "a/b/c");
    EXPECT_EQ(c.group, "a/b");
    EXPECT_EQ(c.path, "a/b/c");
    EXPECT_FALSE(c.package);
    EXPECT_EQ(new_component("n", "top").group, "");
    EXPECT_EQ(new_component("(root)", "").group, "");
}

// Manifests in one directory rank by kind, not by list order; of two go.mod entries at the same
// path, the first listed is used.
TEST(Component, WinningManifestPerDirectory) {
    // pyproject.toml beats Cargo.toml and go.mod, whatever their order.
    auto g = build(files_of({"pkg/a.py", "lib/b.rs", "mod/c.go"}),
                   {{"pkg/go.mod", "module x/gomod\n"},
                    {"pkg/pyproject.toml", "[project]\nname = 'core'\n"},
                    {"pkg/Cargo.toml", "[package]\nname = 'cargo'\n"},
                    {"lib/Cargo.toml", "[package]\nversion = '1'\n"},
                    {"lib/go.mod", "module x/named\n"},
                    {"mod/go.mod", "module first\n"},
                    {"mod/go.mod", "module second\n"}});
    EXPECT_EQ(by_path(g, "pkg").name, "core");
    EXPECT_EQ(by_path(g, "pkg").package, "core");
    // The winner's missing name is not filled in from a losing manifest.
    EXPECT_EQ(by_path(g, "lib").name, "lib");
    EXPECT_FALSE(by_path(g, "lib").package);
    EXPECT_EQ(by_path(g, "mod").name, "first");

    // package.json wins its directory even when it names nothing.
    auto unnamed = build(files_of({"pkg/a.py"}), {{"pkg/pyproject.toml", "[project]\nname = 'core'\n"},
                                                  {"pkg/package.json", "{\"name\": 5}"}});
    // The name 5 is not a string, so the directory name is used even though the pyproject.toml
    // beside it names core.
    EXPECT_EQ(unnamed.components[0].name, "pkg");
    EXPECT_FALSE(unnamed.components[0].package);
    // A module path ending in "/" gives an empty but present name, which is kept as both name and
    // package instead of the directory name.
    auto empty_name = build(files_of({"lab/tools/x.go"}), {{"lab/tools/go.mod", "module lab/tools/\n"}});
    EXPECT_EQ(empty_name.components[0].name, "");
    EXPECT_EQ(empty_name.components[0].package, "");
}

TEST(Component, ManifestsThatCreateNothing) {
    // Root manifests, other file names and directories without files.
    auto g = build(files_of({"main.py", "x/a.py"}),
                   {{"package.json", "{}"}, {"/go.mod", "module r\n"}, {"x/setup.cfg", ""},
                    {"empty/pyproject.toml", "[project]\nname='e'\n"}});
    // A manifest makes a component only outside the root and only where files exist; x holds just
    // setup.cfg, which is not a manifest, so x is a plain top-level fallback.
    EXPECT_EQ(paths(g), (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(by_path(g, "").name, "(root)");
    EXPECT_EQ(by_path(g, "").group, "");
    EXPECT_FALSE(by_path(g, "x").package);

    // With no files there is nothing to own, so even a valid manifest yields no component.
    EXPECT_TRUE(build({}, {{"a/go.mod", "module a\n"}}).components.empty());
}

// A file belongs to the deepest manifest directory that its path continues with a '/'. Otherwise
// it falls back to a component for its first segment, or to the root component for a top-level
// file.
TEST(Component, OwnerIsTheDeepestManifestDirectory) {
    auto g = build(files_of({"apps/web/sub/x.ts", "apps/web/y.ts", "apps/z.ts", "src/a.py", "src/b/c.py",
                             "/abs/x.py", "apps/web", "apps/weben/q.ts"}),
                   {{"apps/web/package.json", "{}"}, {"apps/web/sub/go.mod", "module sub\n"}});
    // apps and src have no manifest and exist only as fallbacks for their first segments.
    EXPECT_EQ(paths(g), (std::vector<std::string>{"", "apps", "apps/web", "apps/web/sub", "src"}));
    // apps/web/sub/x.ts goes to sub, not web, because sub is the deeper manifest directory.
    EXPECT_EQ(by_path(g, "apps/web/sub").files, 1u);
    EXPECT_EQ(by_path(g, "apps/web").files, 1u);
    EXPECT_EQ(by_path(g, "apps/web").group, "apps");
    // apps/z.ts, the bare path apps/web and apps/weben/q.ts.
    EXPECT_EQ(by_path(g, "apps").files, 3u);
    EXPECT_EQ(by_path(g, "apps").group, "");
    EXPECT_EQ(by_path(g, "src").files, 2u);
    // /abs/x.py counts as a root file.
    EXPECT_EQ(by_path(g, "").files, 1u);
}

// Roots are manifest directories and top dirs are fallback directories, each registered with the
// index that owner() returns.
TEST(Component, DetectorOwner) {
    Detector d;
    d.add_root("a", 0);
    d.add_root("a/b", 1);
    d.add_root("a/", 2);
    d.add_top_dir("", 3);
    d.add_top_dir("x", 4);
    struct Case { const char* path; std::optional<std::size_t> owner; };
    // A path equal to a root is not inside it, so "a/b" falls to root "a". "a", with no slash,
    // goes to the empty top dir like "top.py", and "a//x" matches "a/" because the byte after it
    // is '/'. "/a/b" has an empty first segment and also goes to the empty top dir, while "y/z"
    // matches nothing.
    const Case cases[] = {
        {"a/b/c", 1}, {"a/bc", 0}, {"a/b", 0}, {"a", 3}, {"a//x", 2}, {"x/y", 4},
        {"y/z", std::nullopt}, {"top.py", 3}, {"", 3}, {"/a/b", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(d.owner(c.path), c.owner) << c.path;

    // Deep paths, and a manifest directory as deep as some of them.
    auto deep = [](std::string_view head, std::string_view unit, std::string_view tail) {
        std::string out(head);
        for (int i = 0; i < 4000; ++i) out += unit;
        return out + std::string(tail);
    };
    // This root is "d" and 4000 copies of "/e". Appending "e/f.ts" lengthens its last segment to
    // "ee", so that path is outside it and has no top dir either, while "/f.ts" and "/e/f.ts" stay
    // inside.
    d.add_root(deep("d", "/e", ""), 5);
    const std::pair<std::string, std::optional<std::size_t>> deep_cases[] = {
        {deep("a/b/", "c/", "f.ts"), 1},      {deep("a/", "bc/", "f.ts"), 0},
        {deep("a//", "x/", "f.ts"), 2},       {deep("x/", "y/", "f.ts"), 4},
        {deep("y/", "z/", "f.ts"), std::nullopt}, {deep("d", "/e", "/f.ts"), 5},
        {deep("d", "/e", "e/f.ts"), std::nullopt}, {deep("d", "/e", "/e/f.ts"), 5},
    };
    for (const auto& [path, owner] : deep_cases) EXPECT_EQ(d.owner(path), owner) << path.substr(0, 12);
}

// The expectations fit a two-step rule: the group is put before a shared name, and where that
// still collides the full path is used. The three "web" components differ once their groups are
// prefixed. "svc" and "tools", both "app" with empty groups, still collide and take their paths,
// while the unique "one" keeps its name.
TEST(Component, DistinctDisplayNames) {
    struct Row { const char* path; const char* name; const char* expected; };
    const Row rows[] = {
        {"apps/web", "web", "apps/web"}, {"packages/web", "web", "packages/web"}, {"web", "web", "web"},
        {"svc", "app", "svc"},           {"tools", "app", "tools"},
        {"x/lib/core", "core", "x/lib/core"}, {"y/lib/core", "core", "y/lib/core"},
        {"one", "one", "one"},
    };
    std::vector<Component> components;
    for (const Row& r : rows) components.push_back(new_component(r.name, r.path));
    make_names_distinct(components);
    for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(components[i].name, rows[i].expected) << rows[i].path;
}

TEST(Component, DisplayNamesFromManifests) {
    // A path taken as a name may equal another component's name: nothing checks again.
    auto g = build(files_of({"a/x/f.py", "b/x/f.py", "a/x2/g.py"}),
                   {{"a/x/go.mod", "module m\n"}, {"b/x/go.mod", "module m\n"}, {"a/x2/go.mod", "module x/m\n"}});
    // All three modules are named "m". With groups prefixed, a/x and a/x2 would both read "a/m",
    // so they take their paths, while b/x becomes "b/m".
    EXPECT_EQ(by_path(g, "a/x").name, "a/x");
    EXPECT_EQ(by_path(g, "b/x").name, "b/m");
    EXPECT_EQ(by_path(g, "a/x2").name, "a/x2");
}

// The seven-file example: three manifest components, a root file and a
// loose top-level directory.
TEST(Component, SevenFileExample) {
    FileSet files = files_of({"apps/web/src/main.ts", "apps/web/src/util.ts", "packages/ui/button.ts",
                              "services/api/src/api/app.py", "services/api/src/api/models.py", "setup.py",
                              "tools/gen.py"});
    FileSet manifests = {{"apps/web/package.json", "{\"name\": \"@shop/web\"}"},
                         {"packages/ui/package.json", "{\"name\": \"@shop/ui\", \"version\": \"1.0.0\"}"},
                         {"services/api/pyproject.toml", "[project]\nname = 'api'\n"}};
    // One class's module maps to a file of services/api and the other's maps to no file; only the
    // first is expected to be placed.
    CodeGraph graph;
    Class user;
    user.name = "User";
    user.module = "services.api.src.api.models";
    user.qualified = "services.api.src.api.models.User";
    graph.classes.push_back(user);
    Class loose;
    loose.name = "Loose";
    loose.module = "elsewhere.mod";
    loose.qualified = "elsewhere.mod.Loose";
    graph.classes.push_back(loose);
    // Imports within one component, such as "./util" and ".models", make no edge. @shop/ui is
    // imported by two files of apps/web, so that edge weighs 2.
    graph.imports = {ts("apps/web/src/main.ts", "./util"), ts("apps/web/src/main.ts", "@shop/ui/button"),
                     ts("apps/web/src/main.ts", "react"), ts("apps/web/src/util.ts", "@shop/ui"),
                     py("services/api/src/api/app.py", ".models"), py("services/api/src/api/app.py", "requests"),
                     py("tools/gen.py", ".."), py("tools/gen.py", "api")};
    auto g = build(files, manifests, graph);

    EXPECT_EQ(paths(g), (std::vector<std::string>{"", "apps/web", "packages/ui", "services/api", "tools"}));
    struct Expect { const char* path; const char* name; std::vector<std::string> langs; std::uint64_t files, classes; };
    const Expect expect[] = {
        {"", "(root)", {"python"}, 1, 0},
        {"apps/web", "@shop/web", {"typescript"}, 2, 0},
        {"packages/ui", "@shop/ui", {"typescript"}, 1, 0},
        {"services/api", "api", {"python"}, 2, 1},
        {"tools", "tools", {"python"}, 1, 0},
    };
    for (const Expect& e : expect) {
        const Component& c = by_path(g, e.path);
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.langs, e.langs) << e.path;
        EXPECT_EQ(c.files, e.files) << e.path;
        EXPECT_EQ(c.classes, e.classes) << e.path;
        EXPECT_FALSE(c.boundary);
        EXPECT_EQ(c.change, Change::Unchanged);
    }
    // Edges are ordered by source, with component targets before external ones. "tools ->  (1)" is
    // the ".." import from tools/gen.py reaching the root component.
    EXPECT_EQ(edges(g), (std::vector<std::string>{"apps/web -> packages/ui (2)", "apps/web -> ext:react (1)",
                                                  "services/api -> ext:requests (1)", "tools ->  (1)",
                                                  "tools -> services/api (1)"}));
    // Loose's module maps to no file, so it is absent from the placed classes.
    ASSERT_EQ(g.classes.size(), 1u);
    EXPECT_EQ(g.classes[0].component, "services/api");
    EXPECT_EQ(g.classes[0].cls.qualified, "services.api.src.api.models.User");
}

// A bare specifier matches a declared name when it equals the name or continues it with '/', and
// the longest such name wins; pyproject.toml and Cargo.toml names count too. Unmatched specifiers
// become external, keeping two segments for a scoped one such as "@types/node".
TEST(Component, TypeScriptBareImports) {
    FileSet files = files_of({"shop/a.ts", "ui/b.ts", "py/c.py", "rs/d.ts", "web/main.ts", "lib/a.ts", "lib/b.ts",
                              "dup1/x.ts", "dup2/y.ts"});
    FileSet manifests = {{"shop/package.json", "{\"name\":\"@shop\"}"},
                         {"ui/package.json", "{\"name\":\"@shop/ui\"}"},
                         {"py/pyproject.toml", "[project]\nname = 'pyname'\n"},
                         {"rs/Cargo.toml", "[package]\nname = \"rsname\"\n"},
                         {"dup1/go.mod", "module x/dup\n"},
                         {"dup2/go.mod", "module y/dup\n"}};
    struct Case { const char* module; const char* target; };
    // "dup" equals both go.mod names, and the later component, dup2, wins. "/abs/x", "../../x",
    // "../nowhere/x" and "." reach no other component, so they give no edge; "." resolves to web
    // itself.
    const Case cases[] = {
        {"@shop/ui/button", "ui"},     {"@shop/x", "shop"},         {"@shop", "shop"},
        {"@shopping", "ext:@shopping"}, {"pyname", "py"},            {"rsname/deep", "rs"},
        {"lodash/fp", "ext:lodash"},   {"@types/node/fs", "ext:@types/node"},
        {"@scope", "ext:@scope"},      {"node:fs", "ext:node:fs"},  {"dup", "dup2"},
        {"/abs/x", ""},                {"../lib/a", "lib"},         {"../../x", ""},
        {"../nowhere/x", ""},          {".", ""},
    };
    // Specifiers of about 4000 segments must still resolve by their leading name.
    std::string deep_ui = "@shop/ui", deep_rs = "rsname", deep_ext = "lodash";
    for (int i = 0; i < 4000; ++i) {
        deep_ui += "/x";
        deep_rs += "/y";
        deep_ext += "/z";
    }
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({deep_ui.c_str(), "ui"});
    all.push_back({deep_rs.c_str(), "rs"});
    all.push_back({deep_ext.c_str(), "ext:lodash"});
    for (const Case& c : all) {
        CodeGraph graph;
        graph.imports = {ts("web/main.ts", c.module)};
        auto g = build(files, manifests, graph);
        std::string got;
        // Concatenates every edge's target, so an empty result means no edge and "<root>" marks
        // the root component.
        for (const auto& e : g.edges) got += e.to.is_external() ? "ext:" + e.to.name : e.to.name.empty() ? "<root>" : e.to.name;
        EXPECT_EQ(got, c.target) << c.module;
    }
}

// The weight counts importing files per component pair. main.ts imports lib twice but counts once,
// other.ts adds one, and nowhere/x.ts is not in the file set, so its import is ignored.
TEST(Component, ImportWeightsCountFiles) {
    CodeGraph graph;
    graph.imports = {ts("web/main.ts", "../lib/a"), ts("web/main.ts", "../lib/b"), ts("web/other.ts", "../lib/a"),
                     ts("nowhere/x.ts", "../lib/a")};
    auto g = build(files_of({"web/main.ts", "web/other.ts", "lib/a.ts", "lib/b.ts"}), {}, graph);
    EXPECT_EQ(edges(g), (std::vector<std::string>{"web -> lib (2)"}));
}

TEST(Component, PythonImports) {
    // backend is a manifest component; src, pkg and a are fallback ones.
    FileSet files = files_of({"backend/src/app/main.py", "backend/tests/test_x.py", "src/pkg/mod.py", "setup.py",
                              "pkg/a.py", "pkg/sub/a.py", "a/b.py", "x/common.py", "y/common.py"});
    FileSet manifests = {{"backend/pyproject.toml", "[project]\nname = 'backend'\n"},
                         {"pkg/pyproject.toml", "[project]\nname = 'pkgname'\n"}};
    // Each case builds a graph with a single import, and an empty result means no edge. A
    // manifest's declared name does not resolve a Python import: "backend" is external, while
    // "app.x" reaches backend through backend/src/app/main.py. "os.path" becomes external by its
    // first part, and "..." from a/b.py climbs past the top and reaches nothing.
    struct Case { const char* from; const char* module; const char* target; };
    const Case cases[] = {
        {"a/b.py", "app.x", "backend"},   {"a/b.py", "tests", "backend"},
        {"a/b.py", "pkg", "src"},         {"a/b.py", "setup", "<root>"},
        {"a/b.py", "common", ""},         {"a/b.py", "os.path", "ext:os"},
        {"a/b.py", "backend", "ext:backend"},
        {"a/b.py", "...", ""},            {"a/b.py", "..", "<root>"},
        {"pkg/a.py", ".", "<root>"},            {"pkg/sub/a.py", ".", ""},
        {"pkg/sub/a.py", "..x", ""},      {"a/b.py", "..pkg.sub", "pkg"},
        {"backend/src/app/main.py", "...tests", ""},
    };
    for (const Case& c : cases) {
        CodeGraph graph;
        graph.imports = {py(c.from, c.module)};
        auto g = build(files, manifests, graph);
        std::string got;
        for (const auto& e : g.edges) got += e.to.is_external() ? "ext:" + e.to.name : e.to.name.empty() ? "<root>" : e.to.name;
        EXPECT_EQ(got, c.target) << c.from << " " << c.module;
    }

    // Without root files, "from . import x" in pkg/a.py reaches nothing; with
    // one it reaches the root component.
    CodeGraph graph;
    graph.imports = {py("pkg/a.py", ".")};
    EXPECT_TRUE(build(files_of({"pkg/a.py", "other/b.py"}), {}, graph).edges.empty());
    EXPECT_EQ(edges(build(files_of({"pkg/a.py", "main.py"}), {}, graph)), (std::vector<std::string>{"pkg ->  (1)"}));
}

// Languages come from file extensions: .tsx and .d.ts count as TypeScript, and a Markdown file
// adds no language. The fingerprint hashes each owned file's path and contents in input order,
// each followed by 0xFF.
TEST(Component, ContentsAndFingerprints) {
    FileSet files = {{"docs/README.md", "hello"}, {"docs/x.py", "x = 1\n"}, {"web/a.tsx", "a"}, {"web/b.py", "b"},
                     {"web/c.d.ts", "c"}};
    auto g = build(files, {});
    EXPECT_EQ(by_path(g, "docs").langs, (std::vector<std::string>{"python"}));
    EXPECT_EQ(by_path(g, "web").langs, (std::vector<std::string>{"python", "typescript"}));
    EXPECT_EQ(by_path(g, "web").files, 3u);

    SipHasher13 h;
    // Recomputes the docs fingerprint by hand from its two files in their given order.
    for (const auto& f : {files[0], files[1]}) {
        h.write(f.relative_path);
        h.write_byte(0xFF);
        h.write(f.contents);
        h.write_byte(0xFF);
    }
    EXPECT_EQ(by_path(g, "docs").fingerprint, h.finish());

    // A component holding only a non-source file still exists and counts the file, but lists no
    // language.
    auto only_readme = build({files[0]}, {});
    EXPECT_TRUE(by_path(only_readme, "docs").langs.empty());
    EXPECT_EQ(by_path(only_readme, "docs").files, 1u);

    // Another order, another byte, another path: another fingerprint.
    auto reordered = build({files[1], files[0], files[2], files[3], files[4]}, {});
    EXPECT_NE(by_path(reordered, "docs").fingerprint, by_path(g, "docs").fingerprint);
    // web's files keep their relative order, so its fingerprint is unchanged.
    EXPECT_EQ(by_path(reordered, "web").fingerprint, by_path(g, "web").fingerprint);
    FileSet touched = files;
    // Changing one web file's contents changes web's fingerprint and leaves docs' alone.
    touched[2].contents = "b";
    EXPECT_NE(by_path(build(touched, {}), "web").fingerprint, by_path(g, "web").fingerprint);
    EXPECT_EQ(by_path(build(touched, {}), "docs").fingerprint, by_path(g, "docs").fingerprint);
}

TEST(Component, ClassPlacementFollowsModules) {
    CodeGraph graph;
    for (const char* q : {"a.m.A", "a.pkg.B", "b.C", "zz.D"}) {
        Class c;
        std::string s = q;
        c.qualified = s;
        // The module is everything before the last dot, and the name everything after it.
        c.module = s.substr(0, s.rfind('.'));
        c.name = s.substr(s.rfind('.') + 1);
        graph.classes.push_back(c);
    }
    // The first class carries an annotation, and its placement is still expected to follow its
    // module.
    graph.classes[0].annotation = "module";
    auto g = build(files_of({"a/m.py", "a/pkg/__init__.py", "b.ts"}), {}, graph);
    ASSERT_EQ(g.classes.size(), 3u);
    EXPECT_EQ(g.classes[0].component, "");
    EXPECT_EQ(g.classes[0].cls.qualified, "b.C");
    EXPECT_EQ(g.classes[1].component, "a");
    EXPECT_EQ(g.classes[1].cls.qualified, "a.m.A");
    EXPECT_EQ(by_path(g, "a").classes, 2u);

    // Given up by the caller, the graph's classes move into the result.
    CodeGraph given = graph;
    auto moved = build_from_graph(std::move(given), files_of({"a/m.py", "a/pkg/__init__.py", "b.ts"}), {});
    ASSERT_TRUE(moved.has_value());
    ASSERT_EQ(moved->classes.size(), 3u);
    // Moving the graph in must give the same placement and class contents as the build that copies
    // it.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(moved->classes[i].component, g.classes[i].component);
        EXPECT_EQ(moved->classes[i].cls.fingerprint(), g.classes[i].cls.fingerprint());
        EXPECT_EQ(moved->classes[i].cls.qualified, g.classes[i].cls.qualified);
    }
}

// Components sort byte-wise by path, so "a/b" precedes "ab" because '/' sorts before 'b'. Edges
// sort by source, with component targets before external ones whatever their names.
TEST(Component, NormalizeOrders) {
    ComponentGraph g;
    for (const char* p : {"ab", "a/b", "", "a"}) g.components.push_back(new_component(p, p));
    g.edges = {{"a", EdgeTarget::external("b"), 1, Change::Unchanged},
               {"a", EdgeTarget::component("z"), 1, Change::Unchanged},
               {"", EdgeTarget::component("a"), 1, Change::Unchanged}};
    g.normalize();
    EXPECT_EQ(paths(g), (std::vector<std::string>{"", "a", "a/b", "ab"}));
    EXPECT_EQ(edges(g), (std::vector<std::string>{" -> a (1)", "a -> z (1)", "a -> ext:b (1)"}));
}

// The prefix-map look-up gives the answer of the plain reading: the first
// root, deepest first (equal lengths byte-wise), that the path continues
// with a '/'; then the fallback table under the first segment.
TEST(Component, DetectorMatchesTheScanOverRoots) {
    // The pieces include an empty and a dotted segment, so random paths contain "//", leading or
    // trailing slashes and near-miss prefixes such as "ab" against "a".
    const char* pieces[] = {"a", "b", "ab", "", "a.b", "x"};
    std::uint64_t seed = 12345;
    // A fixed-seed linear congruential generator keeps every run identical; next(n) takes the
    // state's high bits modulo n.
    auto next = [&](std::size_t n) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((seed >> 33) % n);
    };
    std::size_t most_parts = 4;
    auto random_path = [&] {
        std::string p;
        std::size_t parts = 1 + next(most_parts);
        for (std::size_t i = 0; i < parts; ++i) {
            if (i) p += '/';
            p += pieces[next(std::size(pieces))];
        }
        return p;
    };
    // Deeper paths in the later rounds: a look-up that misses its longest
    // prefixes hashes the rest in one pass.
    for (int round = 0; round < 400; ++round) {
        // From round 200 on, paths can have up to 16 segments.
        if (round == 200) most_parts = 16;
        std::vector<std::string> roots;
        for (std::size_t i = 0, n = next(8); i < n; ++i) {
            std::string d = random_path();
            // Empty and repeated roots are skipped.
            if (!d.empty() && std::find(roots.begin(), roots.end(), d) == roots.end()) roots.push_back(d);
        }
        std::vector<std::pair<std::string, std::size_t>> sorted;
        Detector d;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            d.add_root(roots[i], i);
            sorted.emplace_back(roots[i], i);
        }
        // The reference ranks roots longest first, and byte-wise among equal lengths.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
            return x.first.size() != y.first.size() ? x.first.size() > y.first.size() : x.first < y.first;
        });
        d.add_top_dir("", 100);
        d.add_top_dir("a", 101);
        for (int q = 0; q < 50; ++q) {
            std::string path = random_path();
            std::optional<std::size_t> expected;
            for (const auto& [dir, index] : sorted) {
                // A root owns the path only if the path is strictly longer and the byte right
                // after the root is '/'.
                if (dir.size() < path.size() && path.starts_with(dir) && path[dir.size()] == '/') {
                    expected = index;
                    break;
                }
            }
            // Without a root, the first segment picks a top dir: the empty one for paths without a
            // slash, "a" for paths under a; any other segment has no owner.
            if (!expected) {
                std::string key(first_segment(path));
                if (key.empty()) expected = 100;
                else if (key == "a") expected = 101;
            }
            ASSERT_EQ(d.owner(path), expected) << path;
        }
    }
}

// Bare TypeScript specifiers against declared names, checked against the
// plain reading: the longest declared name that equals the specifier or is
// followed in it by '/', the latest component among equal names.
TEST(Component, BareImportsMatchTheScanOverDeclaredNames) {
    // Declared names include an empty name, one ending in '/', and nested names, so prefix, tie
    // and empty cases all occur.
    const char* names[] = {"@s", "@s/ui", "ui", "ui/x", "@s/ui/x", "", "@s/", "a"};
    const char* specs[] = {"@s", "@s/ui", "@s/ui/button", "@s/uix", "ui", "ui/x/y", "ui/xy", "@s//ui", "a/b/c",
                           "b", "@s/", "@t/x/y", "@s/ui/x"};
    std::uint64_t seed = 99;
    auto next = [&](std::size_t n) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((seed >> 33) % n);
    };
    for (int round = 0; round < 100; ++round) {
        FileSet files = files_of({"main.ts"});
        FileSet manifests;
        std::vector<std::string> declared;
        // Each round has one to five package.json components d0, d1 and so on, each with one file;
        // names are drawn with repetition, so equal names are common.
        for (std::size_t i = 0, n = 1 + next(5); i < n; ++i) {
            std::string dir = "d" + std::to_string(i);
            declared.push_back(names[next(std::size(names))]);
            manifests.push_back({dir + "/package.json", "{\"name\":\"" + declared.back() + "\"}"});
            files.push_back({dir + "/x.ts", ""});
        }
        for (const char* s : specs) {
            CodeGraph graph;
            graph.imports = {ts("main.ts", s)};
            auto g = build(files, manifests, graph);
            std::string_view spec = s;
            std::optional<std::size_t> best;
            for (std::size_t i = 0; i < declared.size(); ++i) {
                const std::string& name = declared[i];
                // An empty name never matches, and ">=" lets the later component win among
                // equal-length matches, which can only be equal names.
                bool matches = !name.empty() && spec.starts_with(name) &&
                               (spec.size() == name.size() || spec[name.size()] == '/');
                if (matches && (!best || name.size() >= declared[*best].size())) best = i;
            }
            std::string expected;
            if (best) {
                expected = "d" + std::to_string(*best);
            } else {
                // The external fallback keeps the first segment or, for a name starting with "@"
                // that contains a slash, everything up to the second slash: "@t/x/y" gives "@t/x".
                std::size_t slash = spec.find('/');
                std::string_view first = spec.substr(0, slash);
                expected = "ext:" + std::string(first.starts_with("@") && slash != std::string_view::npos
                                                    ? spec.substr(0, spec.find('/', slash + 1))
                                                    : first);
            }
            // main.ts is a root file and every target is a d component or external, so each import
            // must give exactly one edge.
            ASSERT_EQ(edges(g).size(), 1u) << s;
            std::string got = g.edges[0].to.is_external() ? "ext:" + g.edges[0].to.name : g.edges[0].to.name;
            ASSERT_EQ(got, expected) << s << " round " << round;
        }
    }
}
