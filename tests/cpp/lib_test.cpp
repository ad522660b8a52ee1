// The entry functions: the order of their steps and the component labels of
// class diagrams grouped by component.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/lib.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// A scratch tree under the system's temporary directory, outside any git
// repository, removed afterwards.
class Tree {
public:
    // mkdtemp fills in the XXXXXX suffix in place, giving a fresh directory. Each file path is
    // relative to it, with parent directories created first and the text written in binary mode.
    explicit Tree(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string pattern = (fs::temp_directory_path() / "kestro-lib-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        for (const auto& [path, text] : files) {
            fs::create_directories((root_ / path).parent_path());
            std::ofstream(root_ / path, std::ios::binary) << text;
        }
    }
    // Removes the whole tree, files included, when the test's Tree goes out of scope.
    ~Tree() { fs::remove_all(root_); }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

// Collects the diagram lines that open a namespace at four-space indent, one per component group.
std::vector<std::string> namespace_lines(const std::string& diagram) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < diagram.size()) {
        std::size_t end = diagram.find('\n', start);
        std::string line = diagram.substr(start, end - start);
        if (line.starts_with("    namespace ")) out.push_back(line);
        start = end + 1;
    }
    return out;
}

TEST(DiagramFromDir, ComponentLabelsReplaceTheCallersMap) {
    Tree tree({{"api/pyproject.toml", "[project]\nname = \"service\"\n"},
               {"api/x.py", "class X:\n    pass\n"},
               {"tools/y.py", "class Y:\n    pass\n"},
               {"top.py", "class T:\n    pass\n"}});
    RenderOptions options;
    options.grouping = Grouping::Component;
    // One label names a real class, the other a class that does not exist; the expected namespaces
    // show that both are ignored when the diagram is read from a directory.
    options.component_of = {{"api.x.X", "elsewhere"}, {"nothing.Here", "ghost"}};
    Result<std::string> diagram = diagram_from_dir(tree.root(), {}, options);
    ASSERT_TRUE(diagram) << diagram.error().to_string();
    // Named by the manifest, by the top-level directory, and the root.
    EXPECT_EQ(namespace_lines(*diagram),
              (std::vector<std::string>{"    namespace _root_ {", "    namespace service {",
                                        "    namespace tools {"}));
    EXPECT_EQ(diagram->find("elsewhere"), std::string::npos);
    EXPECT_EQ(diagram->find("ghost"), std::string::npos);
}

TEST(EntryFunctions, LanguageNamesComeFirst) {
    SelectOptions select;
    select.langs = {"py", "JS"};
    select.include = {"["};
    const std::string missing = "/nonexistent/kestro-lib-test";
    // Every entry point gets a bad include glob and a nonexistent directory, and the curated call
    // also gets an unfinished JSON text. All of them still report the language first, lowercased
    // from JS.
    for (Result<std::string> result :
         {json_from_dir(missing, select), diagram_from_dir(missing, select, {}),
          curated_from_dir(missing, select, "{")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "unsupported language: js");
    }
    Result<component::ComponentGraph> graph = component_graph_from_dir(missing, select);
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error().to_string(), "unsupported language: js");
}

TEST(EntryFunctions, GlobsBeforeTheWalk) {
    SelectOptions select;
    select.exclude = {"a["};
    // The nonexistent directory is never reached: the invalid exclude glob fails first, with the
    // glob parser's message as the second link of the error chain.
    Result<std::string> result = json_from_dir("/nonexistent/kestro-lib-test", select);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              (std::vector<std::string>{"invalid glob `a[`",
                                        "error parsing glob 'a[': unclosed character class; "
                                        "missing ']'"}));
}

TEST(EntryFunctions, TwoRevisions) {
    FileSet head = {{"m.py", "class A:\n    x: int\n"}, {"n.py", "class B(A):\n    pass\n"}};
    // Identical revisions report diff false and leave out the added key; a diff from an empty
    // revision leaves out unchanged instead.
    Result<std::string> same = json_diff(head, head);
    ASSERT_TRUE(same);
    EXPECT_NE(same->find("\"diff\":false"), std::string::npos);
    EXPECT_EQ(same->find("\"added\""), std::string::npos);
    Result<std::string> added = json_diff({}, head);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->find("\"unchanged\""), std::string::npos);

    // With files only in head, the single component is marked Added; a final argument of . also
    // gives one component.
    Result<component::ComponentGraph> whole = component_diff_graph({}, {}, head, {}, "");
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->components.size(), 1u);
    EXPECT_EQ(whole->components[0].change, Change::Added);
    Result<component::ComponentGraph> dot = component_diff_graph({}, {}, head, {}, ".");
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->components.size(), 1u);
}

}  // namespace
}  // namespace kestro
