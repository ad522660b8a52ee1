#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/pool.h"
#include "parse/parse.h"

using namespace kestro;

TEST(ParseFrame, ModulePath) {
    // The text from the last dot of the whole path is dropped, which is why "docs.old/README"
    // gives "docs". Only one extension goes, so "index.d.ts" gives "index.d". Slashes and
    // backslashes become dots, and a final "__init__" is dropped only when something precedes it.
    const std::pair<const char*, const char*> cases[] = {
        {"src/shop/models.py", "src.shop.models"}, {"pkg/sub/__init__.py", "pkg.sub"},
        {"pkg/__init__/__init__.py", "pkg.__init__"}, {"__init__.py", "__init__"},
        {"web\\app\\main.ts", "web.app.main"},      {"a//b.py", "a..b"},
        {"./app.py", "..app"},                      {"lib.old/util.ts", "lib.old.util"},
        {"docs.old/README", "docs"},                {"Makefile", "Makefile"},
        {"index.d.ts", "index.d"},                  {".py", ""},
    };
    for (auto [path, module] : cases) EXPECT_EQ(parse::module_path(path), module) << path;
}

TEST(ParseFrame, CleanType) {
    // Square and angle brackets become '~', but "[]" stays. Parentheses, braces, quotes and
    // semicolons go. Whitespace, Unicode spaces included, is collapsed and trimmed before that
    // removal, so removed brackets can leave a leading or doubled space, as in "string,  => void".
    const std::pair<std::string, std::string> cases[] = {
        {"Optional[Dict[str,  int]]", "Optional~Dict~str, int~~"},
        {"  list[int]\n", "list~int~"},
        {"string[]", "string[]"},
        {"Array<Map<string, number>>", "Array~Map~string, number~~"},
        {"Callable[[int, str], bool]", "Callable~~int, str~, bool~"},
        {"() => void", " => void"},
        {"(a: number) => Promise<void>", "a: number => Promise~void~"},
        {"Record<string, () => void>", "Record~string,  => void~"},
        {"{ a: string; b: number }", " a: string b: number "},
        {"Map<string, Array<{ id: number; name: string; tags: string[] }>>",
         "Map~string, Array~ id: number name: str\u2026"},
        {"'a' | 'b'", "a | b"},
        {"a\u3000\u00a0b", "a b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(parse::clean_type(in), out) << in;

    std::string forty, fortytwo;
    for (int i = 0; i < 40; ++i) forty += "\u00e9";
    for (int i = 0; i < 42; ++i) fortytwo += "\u00e9";
    EXPECT_EQ(parse::clean_type(forty), forty);
    // The cut counts characters, not bytes. Forty 'é' (80 bytes) stay whole, while forty-two
    // become the first 39 (78 bytes) plus "…".
    EXPECT_EQ(parse::clean_type(fortytwo), forty.substr(0, 78) + "\u2026");

    // The whole text is the cleaned text before its cut, which names are read from.
    const std::string map = "Map<string, Array<{ id: number; name: string; tags: string[] }>>";
    // The whole text is cleaned but never cut, and cut_type applied to it gives exactly
    // clean_type.
    EXPECT_EQ(parse::clean_type_whole(map), "Map~string, Array~ id: number name: string tags: string[] ~~");
    EXPECT_EQ(parse::cut_type(parse::clean_type_whole(map)), parse::clean_type(map));
    EXPECT_EQ(parse::clean_type_whole(fortytwo), fortytwo);
}

TEST(ParseFrame, EmptyAndForeignFiles) {
    // An empty file set succeeds with an empty graph.
    auto empty = parse::parse_files({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->classes.empty());
    EXPECT_TRUE(empty->imports.empty());

    // Unsupported files, a plain ".d.ts" among them, are skipped without an error.
    auto foreign = parse::parse_files({{"README.md", "# hi"}, {"types.d.ts", "export class A {}"}});
    ASSERT_TRUE(foreign);
    EXPECT_TRUE(foreign->classes.empty());
}

TEST(ParseFrame, ModuleBoxSortedByName) {
    CodeGraph g;
    std::vector<Member> members{Member{.name = "zeta"}, Member{.name = "alpha"}};
    // The box takes the last dotted segment as its name and its members sorted by name. No members
    // means no box.
    parse::push_module_box("pkg.util", std::move(members), Language::Python, g);
    ASSERT_EQ(g.classes.size(), 1u);
    const Class& box = g.classes[0];
    EXPECT_EQ(box.name, "util");
    EXPECT_EQ(box.qualified, "pkg.util");
    EXPECT_EQ(box.annotation, "module");
    ASSERT_EQ(box.members.size(), 2u);
    EXPECT_EQ(box.members[0].name, "alpha");
    EXPECT_EQ(box.members[1].name, "zeta");

    CodeGraph none;
    parse::push_module_box("m", {}, Language::Python, none);
    EXPECT_TRUE(none.classes.empty());
}

namespace {

// A file that runs out of memory while another file is parsed beside it, as
// the parse of a large file does under an address-space limit; `alone` says
// whether it still does when nothing else runs.
std::atomic<int> beside{0};
std::atomic<bool> hungry_alone_fails{false};

// Other files raise beside and sleep 20 ms so that they overlap hungry.py. hungry.py waits up to
// about a second for one of them, then fails as out of memory if any neighbour is mid-parse or
// hungry_alone_fails is set.
Result<CodeGraph> short_when_crowded(std::string_view path, std::string_view source) {
    if (path != "hungry.py") {
        ++beside;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Result<CodeGraph> g = parse::parse_file(path, source);
        --beside;
        return g;
    }
    // Wait, within reason, for a neighbour, so that the file is crowded.
    for (int i = 0; i < 1000 && beside.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (beside.load() > 0 || hungry_alone_fails.load())
        return std::unexpected(Error::out_of_memory("hungry.py: Cannot allocate memory"));
    return parse::parse_file(path, source);
}

}  // namespace

TEST(ParseFrame, CrowdedOutOfMemoryIsParsedAgainAlone) {
    // With one worker nothing runs beside hungry.py, so there would be no shortage to retry.
    if (pool::size() < 2) GTEST_SKIP() << "needs two workers";
    FileSet files;
    for (int i = 0; i < 8; ++i)
        files.push_back({"f" + std::to_string(i) + ".py", "class C" + std::to_string(i) + ": pass\n"});
    // The largest file goes first, so that the others run beside it.
    files.insert(files.begin() + 3, {"hungry.py", "class Hungry: pass\n" + std::string(100, '#')});
    // The baseline with the real parse gives the class order that the retried run must match.
    Result<CodeGraph> expected = parse::detail::parse_files_with(files, parse::parse_file);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->classes.size(), 9u);

    hungry_alone_fails = false;
    Result<CodeGraph> retried = parse::detail::parse_files_with(files, short_when_crowded);
    ASSERT_TRUE(retried) << retried.error().to_string();
    ASSERT_EQ(retried->classes.size(), 9u);
    // The retry must not change where hungry.py's class lands in the order.
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(retried->classes[i].qualified, expected->classes[i].qualified);

    // Short of memory even alone: the file's own error, out of memory.
    hungry_alone_fails = true;
    Result<CodeGraph> failed = parse::detail::parse_files_with(files, short_when_crowded);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_out_of_memory());
    // The error is the file's own text, not wrapped.
    EXPECT_EQ(failed.error().to_string(), "hungry.py: Cannot allocate memory");

    // A file that ran short with nothing beside it is not tried again.
    FileSet one = {{"hungry.py", "class Hungry: pass\n"}};
    // hungry_alone_fails is still true here. With no neighbour, the first shortage is returned as
    // it is.
    Result<CodeGraph> lone = parse::detail::parse_files_with(one, short_when_crowded);
    ASSERT_FALSE(lone);
    EXPECT_TRUE(lone.error().is_out_of_memory());
}
