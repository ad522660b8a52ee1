// Component flowchart, JSON document, diff and scope.
#include <gtest/gtest.h>

#include "component/component.h"
#include "lib/lib.h"
#include "mermaid/mermaid.h"
#include "parse/parse.h"
#include "walk/walk.h"
#include "support/mermaid_parser.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace kestro;
using namespace kestro::component;

namespace {

// Tests build components with only a path and a name. This helper passes them to new_component in
// the other order (name first), then sets the change and the boundary mark, which default to
// Unchanged and not a boundary.
Component comp(const char* path, const char* name, Change change = Change::Unchanged, bool boundary = false) {
    Component c = new_component(name, path);
    c.change = change;
    c.boundary = boundary;
    return c;
}

// Makes an edge to another component, named by its path. The braces fill from, target, weight and
// change in that order; weight defaults to 1, which the flowchart draws with no label.
ComponentEdge to_comp(const char* from, const char* to, std::uint64_t weight = 1, Change change = Change::Unchanged) {
    return {from, EdgeTarget::component(to), weight, change};
}

// Same as to_comp, but the target is an external name such as a package. Externals appear in the
// flowchart only when include_externals is set.
ComponentEdge to_ext(const char* from, const char* to, std::uint64_t weight = 1, Change change = Change::Unchanged) {
    return {from, EdgeTarget::external(to), weight, change};
}

// Ends every line with '\n', including the last one. This matches rendered text, whose final "%%
// kestro" summary line also ends with a newline. An empty list gives an empty string.
std::string lines(std::initializer_list<const char*> ls) {
    std::string out;
    for (const char* l : ls) {
        out += l;
        out += '\n';
    }
    return out;
}

// EXPECT_TRUE records a failed render as a test failure but lets the test go on and compare the
// text.
std::string render(const ComponentGraph& g, const ComponentRenderOptions& o = {}) {
    auto text = render_mermaid(g, o);
    EXPECT_TRUE(text.has_value());
    return *text;
}

// The classes flag decides whether placed classes and their relations are written. The component
// entries and stats are written either way, as the ComponentJson tests show.
std::string json(const ComponentGraph& g, bool classes) {
    auto text = to_json(g, classes);
    EXPECT_TRUE(text.has_value());
    return *text;
}

// Splits the qualified name at its last '.'. For example, "packages.core.db.store.Store" gives
// module "packages.core.db.store" and name "Store". With no dot, rfind returns npos: substr(0,
// npos) keeps the whole string as the module, and npos + 1 wraps to 0, so the name is the whole
// string too. TypeScript is the default language and is written as "typescript" in JSON.
Class make_class(const std::string& qualified, Language lang = Language::TypeScript) {
    Class c;
    c.qualified = qualified;
    c.module = qualified.substr(0, qualified.rfind('.'));
    c.name = qualified.substr(qualified.rfind('.') + 1);
    c.lang = lang;
    return c;
}

ComponentGraph example_one() {
    ComponentGraph g;
    g.components = {comp("apps/web", "web"), comp("packages/core", "core"), comp("packages/ui", "ui"),
                    comp("tools", "tools")};
    g.edges = {to_comp("apps/web", "packages/core", 3), to_comp("apps/web", "packages/ui", 1),
               to_ext("apps/web", "react", 2), to_comp("packages/ui", "packages/core", 2)};
    return g;
}

// A graph already in diff state. It has all four change kinds, boundary marks on web and legacy, a
// removed and an added component edge, and an added external edge. That external edge is not drawn
// unless externals are on.
ComponentGraph example_two() {
    ComponentGraph g;
    g.components = {comp("apps/web", "web", Change::Unchanged, true), comp("packages/core", "core", Change::Modified),
                    comp("packages/core/db", "db", Change::Added),
                    comp("packages/legacy", "legacy", Change::Removed, true)};
    g.edges = {to_comp("apps/web", "packages/core"), to_comp("packages/core", "packages/legacy", 1, Change::Removed),
               to_ext("packages/core", "lodash", 1, Change::Added),
               to_comp("packages/core/db", "packages/core", 1, Change::Added)};
    return g;
}

// The diff example: base and head of two revisions.
ComponentGraph diff_base() {
    // Base revision for diff. The fingerprints matter: web keeps 11 in head, so it stays
    // unchanged, while core moves from 12 to 14, so it becomes modified. legacy exists only here
    // and carries the class Old with one method. Store is placed in packages/core here but in
    // packages/core/db in head.
    ComponentGraph g;
    g.components = {comp("apps/web", "web"), comp("packages/core", "core"), comp("packages/legacy", "legacy")};
    g.components[0].fingerprint = 11;
    g.components[1].fingerprint = 12;
    g.components[2].fingerprint = 13;
    g.edges = {to_comp("apps/web", "packages/core", 3), to_ext("apps/web", "react", 2),
               to_comp("packages/core", "packages/legacy", 1)};
    Class old = make_class("packages.legacy.old.Old");
    Member m;
    m.name = "run";
    m.is_method = true;
    old.members.push_back(m);
    g.classes = {{"packages/core", make_class("packages.core.db.store.Store")}, {"packages/legacy", old}};
    return g;
}

// Head revision. It adds packages/core/db, drops legacy and raises the web→core weight from 3 to
// 5. The diff test expects weight 5 with no change, so a weight change alone does not mark an
// edge.
ComponentGraph diff_head() {
    ComponentGraph g;
    g.components = {comp("apps/web", "web"), comp("packages/core", "core"), comp("packages/core/db", "db")};
    g.components[0].fingerprint = 11;
    g.components[1].fingerprint = 14;
    g.components[2].fingerprint = 15;
    g.edges = {to_comp("apps/web", "packages/core", 5), to_ext("apps/web", "react", 2),
               to_comp("packages/core/db", "packages/core", 2)};
    g.classes = {{"packages/core/db", make_class("packages.core.db.store.Store")}};
    return g;
}

// Prints one line per component ("C path change [boundary]"), per edge ("E from [ext:]to weight
// change") and per placed class ("K component qualified change"). It follows the order of the
// graph's vectors, so comparing two descriptions also checks the order.
std::string describe(const ComponentGraph& g) {
    std::string out;
    for (const auto& c : g.components) {
        out += "C " + c.path + " " + std::string(change_text(c.change)) + (c.boundary ? " boundary" : "") + "\n";
    }
    for (const auto& e : g.edges) {
        out += "E " + e.from + " " + (e.to.is_external() ? "ext:" : "") + e.to.name + " " +
               std::to_string(e.weight) + " " + std::string(change_text(e.change)) + "\n";
    }
    for (const auto& p : g.classes) {
        out += "K " + p.component + " " + p.cls.qualified + " " + std::string(change_text(p.cls.change)) + "\n";
    }
    return out;
}

}  // namespace

// The empty path becomes "c_root", and '/' becomes '_'. A path starting with a digit, such as
// "1x", gets an extra underscore: "c__1x".
TEST(ComponentFlowchart, NodeIds) {
    EXPECT_EQ(node_id(""), "c_root");
    EXPECT_EQ(node_id("packages/core"), "c_packages_core");
    EXPECT_EQ(node_id("1x"), "c__1x");
}

// Expected layout when grouped: ungrouped components first, then one subgraph per group, then the
// edges, then the external nodes with their classDef, then the summary. Weight 1 gets no label
// even with weights on, while 3 and 2 do. The summary counts 4 dependencies, so with externals on
// the react edge is counted.
TEST(ComponentFlowchart, GroupedWeightedWithExternals) {
    ComponentRenderOptions o;
    o.weights = true;
    o.include_externals = true;
    o.title = "Deps";
    EXPECT_EQ(render(example_one(), o),
              lines({"---",
                     "title: Deps",
                     "---",
                     "flowchart LR",
                     "    c_tools[\"«component»<br/><b>tools</b>\"]",
                     "    subgraph sg_apps[\"apps\"]",
                     "        c_apps_web[\"«component»<br/><b>web</b>\"]",
                     "    end",
                     "    subgraph sg_packages[\"packages\"]",
                     "        c_packages_core[\"«component»<br/><b>core</b>\"]",
                     "        c_packages_ui[\"«component»<br/><b>ui</b>\"]",
                     "    end",
                     "    c_apps_web -. \"3\" .-> c_packages_core",
                     "    c_apps_web -.-> c_packages_ui",
                     "    c_apps_web -. \"2\" .-> ext_react",
                     "    c_packages_ui -. \"2\" .-> c_packages_core",
                     "    ext_react([\"react\"]):::kestroExternal",
                     "    classDef kestroExternal fill:#ffffff,stroke:#656d76,stroke-dasharray:4 3,color:#656d76",
                     "%% kestro: 4 components, 4 dependencies"}));
}

// Flat layout. Boundary components get the «boundary» stereotype and the boundary class. Modified
// and added components get ✱ and ✚ marks. legacy is removed but also a boundary, and it shows no
// mark and no kestroRemoved class. linkStyle indexes count drawn edges only: index 1 is the
// removed edge and index 2 the added one. The lodash external is not drawn, so 3 dependencies.
TEST(ComponentFlowchart, ScopedDiffUngrouped) {
    ComponentRenderOptions o;
    o.group = false;
    o.direction = "TB";
    const std::string expected = lines({
        "flowchart TB",
        "    c_apps_web[\"«boundary»<br/><b>web</b>\"]",
        "    c_packages_core[\"«component»<br/><b>core ✱</b>\"]",
        "    c_packages_core_db[\"«component»<br/><b>db ✚</b>\"]",
        "    c_packages_legacy[\"«boundary»<br/><b>legacy</b>\"]",
        "    c_apps_web -.-> c_packages_core",
        "    c_packages_core -. \"✖\" .-> c_packages_legacy",
        "    c_packages_core_db -. \"✚\" .-> c_packages_core",
        "    classDef kestroBoundary fill:#f6f8fa,stroke:#57606a,stroke-dasharray:4 3,color:#57606a",
        "    class c_apps_web,c_packages_legacy kestroBoundary",
        "    class c_packages_core_db kestroAdded",
        "    class c_packages_core kestroModified",
        "    classDef kestroAdded fill:#dafbe1,stroke:#1a7f37,stroke-width:2px,color:#1a7f37",
        "    classDef kestroRemoved fill:#ffebe9,stroke:#cf222e,stroke-width:2px,color:#cf222e,stroke-dasharray:6 4",
        "    classDef kestroModified fill:#fff1c2,stroke:#bf8700,stroke-width:2px,color:#bf8700",
        "    linkStyle 2 stroke:#1a7f37,stroke-width:2.5px",
        "    linkStyle 1 stroke:#cf222e,stroke-width:2.5px",
        "%% kestro: 4 components, 3 dependencies",
    });
    EXPECT_EQ(render(example_two(), o), expected);

    // Edge 3 is the added db→core edge. With weight 2 and weights on, its label carries the weight
    // first and then the change mark.
    ComponentGraph heavier = example_two();
    heavier.edges[3].weight = 2;
    o.weights = true;
    std::string with_weight = render(heavier, o);
    EXPECT_NE(with_weight.find("    c_packages_core_db -. \"2 ✚\" .-> c_packages_core\n"), std::string::npos);
}

// A missing title writes no front matter, but an empty title still writes "title: " between the
// dashes. Double quotes in a title become single quotes. A missing direction defaults to LR, while
// an empty one is written as given, leaving "flowchart ". The empty graph still gets the summary
// line with zero counts.
TEST(ComponentFlowchart, HeaderAndTitle) {
    struct Case { std::optional<std::string> title, direction; const char* text; };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "flowchart LR\n%% kestro: 0 components, 0 dependencies\n"},
        {"T", std::nullopt, "---\ntitle: T\n---\nflowchart LR\n%% kestro: 0 components, 0 dependencies\n"},
        {"", std::nullopt, "---\ntitle: \n---\nflowchart LR\n%% kestro: 0 components, 0 dependencies\n"},
        {"say \"hi\"", "TB", "---\ntitle: say 'hi'\n---\nflowchart TB\n%% kestro: 0 components, 0 dependencies\n"},
        {std::nullopt, "", "flowchart \n%% kestro: 0 components, 0 dependencies\n"},
    };
    for (const Case& c : cases) {
        ComponentRenderOptions o;
        o.title = c.title;
        o.direction = c.direction;
        EXPECT_EQ(render({}, o), c.text);
    }
}

// The root component (path "") belongs to no group and is drawn first. The group of "a\"b/x" is
// a"b, shown as a'b with id sg_a_b, because double quotes in labels turn into single quotes.
// Turning grouping off keeps the same nodes in the same order, without subgraphs.
TEST(ComponentFlowchart, GroupingAndLabels) {
    ComponentGraph g;
    g.components = {comp("", "(root)"), comp("a\"b/x", "say \"x\""), comp("b/y", "y")};
    EXPECT_EQ(render(g), lines({"flowchart LR",
                                "    c_root[\"«component»<br/><b>(root)</b>\"]",
                                "    subgraph sg_a_b[\"a'b\"]",
                                "        c_a_b_x[\"«component»<br/><b>say 'x'</b>\"]",
                                "    end",
                                "    subgraph sg_b[\"b\"]",
                                "        c_b_y[\"«component»<br/><b>y</b>\"]",
                                "    end",
                                "%% kestro: 3 components, 0 dependencies"}));
    ComponentRenderOptions flat;
    flat.group = false;
    EXPECT_EQ(render(g, flat), lines({"flowchart LR",
                                      "    c_root[\"«component»<br/><b>(root)</b>\"]",
                                      "    c_a_b_x[\"«component»<br/><b>say 'x'</b>\"]",
                                      "    c_b_y[\"«component»<br/><b>y</b>\"]",
                                      "%% kestro: 3 components, 0 dependencies"}));
}

// Names, group keys and external names from the input reach the reader as
// written: nothing in them acts on Mermaid.
TEST(ComponentFlowchart, LabelsCarryNoMarkup) {
    // Each character that Mermaid would act on is written as a code. '%' becomes #37; and '<' and
    // '>' become #lt; and #gt;. The newline in the external name becomes a space. The title
    // holding a colon is wrapped in double quotes. In ids, every unsafe character becomes its own
    // '_', so "a%%{x" gives "a___x".
    ComponentGraph g;
    g.components = {comp("a%%{x/ui", "ui<img src=\"t.png\">")};
    g.edges = {{"a%%{x/ui", EdgeTarget::external("react%%{init: {}}%%\nx"), 1, Change::Unchanged}};
    ComponentRenderOptions o;
    o.include_externals = true;
    o.title = "Deps: core";
    EXPECT_EQ(render(g, o), lines({"---",
                                   "title: \"Deps: core\"",
                                   "---",
                                   "flowchart LR",
                                   "    subgraph sg_a___x[\"a#37;#37;{x\"]",
                                   "        c_a___x_ui[\"«component»<br/><b>ui#lt;img src='t.png'#gt;</b>\"]",
                                   "    end",
                                   "    c_a___x_ui -.-> ext_react___init________x",
                                   "    ext_react___init________x([\"react#37;#37;{init: {}}#37;#37; x\"]):::kestroExternal",
                                   "    classDef kestroExternal fill:#ffffff,stroke:#656d76,stroke-dasharray:4 3,color:#656d76",
                                   "%% kestro: 1 components, 1 dependencies"}));
}

// "$$" (KaTeX) and backslash-n (a line break) in each label of the
// flowchart. The component label holds HTML, whose codes Mermaid decodes
// before it looks for either, so there an empty element splits the pair; a
// subgraph or external label takes a code. A lone '$', and a '\' before
// anything but 'n', stay.
TEST(ComponentFlowchart, MathAndBackslashNAsWritten) {
    // Each case gives the text, then the expected subgraph, component and external labels. In the
    // fourth case the C++ text holds two backslashes before 'n'. Only the backslash directly
    // before 'n' is coded, so the subgraph gets "x\#92;ny" and the component gets
    // "x\\<span></span>ny". The last case holds a lone '$' and backslashes before other letters,
    // and all three labels keep it unchanged.
    struct Case { const char* text; const char* cluster; const char* component; const char* external; };
    const Case cases[] = {
        {"$$x^2$$", "#36;#36;x^2#36;#36;", "$<span></span>$x^2$<span></span>$", "#36;#36;x^2#36;#36;"},
        {"$$$", "#36;#36;#36;", "$<span></span>$<span></span>$", "#36;#36;#36;"},
        {"a\\nb", "a#92;nb", "a\\<span></span>nb", "a#92;nb"},
        {"x\\\\ny", "x\\#92;ny", "x\\\\<span></span>ny", "x\\#92;ny"},
        {"a$b c:\\tmp\\N\\", "a$b c:\\tmp\\N\\", "a$b c:\\tmp\\N\\", "a$b c:\\tmp\\N\\"},
    };
    for (const Case& c : cases) {
        ComponentGraph g;
        g.components = {comp("g/c", c.text)};
        // Setting the group explicitly makes the subgraph label carry the case text. The expected
        // ids are built with mermaid::sanitize_id, so the test follows the renderer's own id rule
        // instead of hardcoding it.
        g.components[0].group = c.text;
        g.edges = {to_ext("g/c", c.text)};
        ComponentRenderOptions o;
        o.include_externals = true;
        const std::string sg = "sg_" + mermaid::sanitize_id(c.text), ext = "ext_" + mermaid::sanitize_id(c.text);
        const std::string expected =
            "flowchart LR\n"
            "    subgraph " + sg + "[\"" + c.cluster + "\"]\n"
            "        c_g_c[\"«component»<br/><b>" + c.component + "</b>\"]\n"
            "    end\n"
            "    c_g_c -.-> " + ext + "\n"
            "    " + ext + "([\"" + c.external + "\"]):::kestroExternal\n"
            "    classDef kestroExternal fill:#ffffff,stroke:#656d76,stroke-dasharray:4 3,color:#656d76\n"
            "%% kestro: 1 components, 1 dependencies\n";
        EXPECT_EQ(render(g, o), expected) << c.text;
    }
}

// Each case gives edge weight, the weights option, edge change, whether the graph is in diff
// state, and the expected edge line. A weight shows only when weights are on and it exceeds 1. A
// change mark shows whenever the edge carries a change, after the weight when both appear.
TEST(ComponentFlowchart, EdgeLabels) {
    ComponentGraph g;
    g.components = {comp("a", "a"), comp("b", "b")};
    struct Case { std::uint64_t weight; bool weights; Change change; bool diff_mode; const char* line; };
    const Case cases[] = {
        {1, true, Change::Unchanged, false, "    c_a -.-> c_b\n"},
        {2, true, Change::Unchanged, false, "    c_a -. \"2\" .-> c_b\n"},
        {7, false, Change::Unchanged, false, "    c_a -.-> c_b\n"},
        {1, false, Change::Unchanged, true, "    c_a -.-> c_b\n"},
        {1, false, Change::Modified, true, "    c_a -. \"✱\" .-> c_b\n"},
        {3, true, Change::Removed, true, "    c_a -. \"3 ✖\" .-> c_b\n"},
    };
    for (const Case& c : cases) {
        ComponentGraph h = g;
        h.edges = {to_comp("a", "b", c.weight, c.change)};
        // For an unchanged edge in a diff-mode case, marking a component as Added makes the graph
        // hold a change without touching the edge. This checks that an unchanged edge in a diff
        // still gets no mark.
        if (c.diff_mode && c.change == Change::Unchanged) h.components[0].change = Change::Added;
        ComponentRenderOptions o;
        o.weights = c.weights;
        std::string text = render(h, o);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // A modified edge gets no linkStyle line.
        if (c.change == Change::Modified) {
            EXPECT_EQ(text.find("linkStyle"), std::string::npos);
        }
    }
}

// The edge change alone makes the renderer write all three change classDefs and a linkStyle, even
// though no node uses a change class. b is removed but also a boundary, so it only gets the
// boundary class. The removed external edge is not drawn (externals are off), leaving 1 dependency
// and linkStyle index 0.
TEST(ComponentFlowchart, ChangesOnEdgesOnly) {
    ComponentGraph g;
    g.components = {comp("a", "a"), comp("b", "b", Change::Removed, true)};
    g.edges = {to_comp("a", "b", 1, Change::Added), to_ext("a", "x", 1, Change::Removed)};
    EXPECT_EQ(render(g), lines({
                             "flowchart LR",
                             "    c_a[\"«component»<br/><b>a</b>\"]",
                             "    c_b[\"«boundary»<br/><b>b</b>\"]",
                             "    c_a -. \"✚\" .-> c_b",
                             "    classDef kestroBoundary fill:#f6f8fa,stroke:#57606a,stroke-dasharray:4 3,color:#57606a",
                             "    class c_b kestroBoundary",
                             "    classDef kestroAdded fill:#dafbe1,stroke:#1a7f37,stroke-width:2px,color:#1a7f37",
                             "    classDef kestroRemoved fill:#ffebe9,stroke:#cf222e,stroke-width:2px,color:#cf222e,stroke-dasharray:6 4",
                             "    classDef kestroModified fill:#fff1c2,stroke:#bf8700,stroke-width:2px,color:#bf8700",
                             "    linkStyle 0 stroke:#1a7f37,stroke-width:2.5px",
                             "%% kestro: 2 components, 1 dependencies",
                         }));
}

// Ids that the plain rule would share stay apart: the first claimant keeps
// the plain id, later ones count on from _1 past ids already in use.
TEST(ComponentFlowchart, DistinctNodeIds) {
    // The trace of claimants: "" takes c_root, and "a-b" takes c_a_b. "a/b" also sanitises to
    // c_a_b, so it counts on to c_a_b_1. "a_b" then gets c_a_b_2. "a_b_1" would plainly be
    // c_a_b_1, which is taken, so it gets c_a_b_1_1. "root" clashes with c_root and gets c_root_1.
    // Targets with no component ("gone-1", "gone_1") and the three externals get ids by the same
    // rule, and they count as dependencies.
    ComponentGraph g;
    g.components = {comp("", "(root)"), comp("a-b", "a-b"), comp("a/b", "a/b"), comp("a_b", "a_b"),
                    comp("a_b_1", "a_b_1"), comp("root", "root")};
    g.edges = {to_comp("a_b", "a-b"), to_comp("a_b", "root"), to_ext("root", "x-y"), to_ext("root", "x.y"),
               to_ext("root", "x_y"), to_comp("root", "gone-1"), to_comp("root", "gone_1")};
    ComponentRenderOptions o;
    o.group = false;
    o.include_externals = true;
    EXPECT_EQ(render(g, o), lines({
                                "flowchart LR",
                                "    c_root[\"«component»<br/><b>(root)</b>\"]",
                                "    c_a_b[\"«component»<br/><b>a-b</b>\"]",
                                "    c_a_b_1[\"«component»<br/><b>a/b</b>\"]",
                                "    c_a_b_2[\"«component»<br/><b>a_b</b>\"]",
                                "    c_a_b_1_1[\"«component»<br/><b>a_b_1</b>\"]",
                                "    c_root_1[\"«component»<br/><b>root</b>\"]",
                                "    c_a_b_2 -.-> c_a_b",
                                "    c_a_b_2 -.-> c_root_1",
                                "    c_root_1 -.-> ext_x_y",
                                "    c_root_1 -.-> ext_x_y_1",
                                "    c_root_1 -.-> ext_x_y_2",
                                "    c_root_1 -.-> c_gone_1",
                                "    c_root_1 -.-> c_gone_1_1",
                                "    ext_x_y([\"x-y\"]):::kestroExternal",
                                "    ext_x_y_1([\"x.y\"]):::kestroExternal",
                                "    ext_x_y_2([\"x_y\"]):::kestroExternal",
                                "    classDef kestroExternal fill:#ffffff,stroke:#656d76,stroke-dasharray:4 3,color:#656d76",
                                "%% kestro: 6 components, 7 dependencies",
                            }));

    // Group keys that sanitise alike keep their own subgraphs.
    ComponentGraph groups;
    // Both group keys sanitise to a_b, so the second subgraph gets sg_a_b_1, while each keeps its
    // own label.
    groups.components = {comp("a-b/x", "x"), comp("a_b/y", "y")};
    std::string text = render(groups);
    EXPECT_NE(text.find("    subgraph sg_a_b[\"a-b\"]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    subgraph sg_a_b_1[\"a_b\"]\n"), std::string::npos) << text;
}

// With default options, no external node, edge or classDef is written. The summary counts 3
// dependencies, so the react edge is left out of the count as well.
TEST(ComponentFlowchart, ExternalsOff) {
    ComponentGraph g = example_one();
    ComponentRenderOptions o;
    std::string text = render(g, o);
    EXPECT_EQ(text.find("ext_"), std::string::npos);
    EXPECT_EQ(text.find("kestroExternal"), std::string::npos);
    EXPECT_TRUE(text.ends_with("%% kestro: 4 components, 3 dependencies\n"));
}

// Keys are written in alphabetical order at every level. The group "packages" comes from the path.
// A component's "classes" count (1 for core) is written even when the classes array is left empty.
TEST(ComponentJson, ComponentsEdgesAndClasses) {
    ComponentGraph g;
    Component core = comp("packages/core", "core");
    core.langs = {"typescript"};
    core.files = 2;
    core.classes = 1;
    Component ui = comp("packages/ui", "ui");
    ui.langs = {"typescript"};
    ui.files = 1;
    g.components = {core, ui};
    g.edges = {to_comp("packages/ui", "packages/core", 1), to_ext("packages/ui", "react", 3)};
    g.classes = {{"packages/core", make_class("packages.core.src.store.Store")}};
    const std::string components =
        R"("components":[{"boundary":false,"change":"unchanged","classes":1,"files":2,"group":"packages","langs":["typescript"],"name":"core","path":"packages/core"},{"boundary":false,"change":"unchanged","classes":0,"files":1,"group":"packages","langs":["typescript"],"name":"ui","path":"packages/ui"}],"edges":[{"change":"unchanged","external":false,"from":"packages/ui","to":"packages/core","weight":1},{"change":"unchanged","external":true,"from":"packages/ui","to":"react","weight":3}])";
    // Without classes, both class arrays are empty and stats report 0 classes. "diff" is false
    // because nothing carries a change.
    EXPECT_EQ(json(g, false),
              R"({"classRelations":[],"classes":[],)" + components +
                  R"(,"stats":{"classRelations":0,"classes":0,"components":2,"diff":false,"edges":2}})");
    EXPECT_EQ(json(g, true),
              R"({"classRelations":[],"classes":[{"annotation":null,"change":"unchanged","component":"packages/core","lang":"typescript","members":[],"module":"packages.core.src.store","name":"Store","qualified":"packages.core.src.store.Store"}],)" +
                  components +
                  R"(,"stats":{"classRelations":0,"classes":1,"components":2,"diff":false,"edges":2}})");
}

// An empty graph writes the same document whether or not classes are asked for.
TEST(ComponentJson, EdgeCases) {
    const std::string empty =
        R"({"classRelations":[],"classes":[],"components":[],"edges":[],"stats":{"classRelations":0,"classes":0,"components":0,"diff":false,"edges":0}})";
    EXPECT_EQ(json({}, false), empty);
    EXPECT_EQ(json({}, true), empty);

    // Relations between placed classes only; an unknown target is not written.
    ComponentGraph g;
    g.components = {comp("", "(root)"), comp("b", "b\"\\\n")};
    Class a = make_class("a.A");
    // "B" matches the placed class b.m.B, and the relation is written with its qualified name.
    // "Missing" matches no placed class, so that relation is not written and the count is 1.
    a.relations = {{"a.A", "B", RelationKind::Inherits}, {"a.A", "Missing", RelationKind::Implements}};
    Class b = make_class("b.m.B");
    b.change = Change::Added;
    g.classes = {{"", a}, {"b", b}};
    std::string text = json(g, true);
    EXPECT_NE(text.find(R"("classRelations":[{"external":false,"from":"a.A","kind":"inherits","to":"b.m.B"}])"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"j("name":"(root)","path":"")j"), std::string::npos);
    EXPECT_NE(text.find(R"("name":"b\"\\\n")"), std::string::npos);
    // Class changes alone are no diff.
    EXPECT_NE(text.find(R"("stats":{"classRelations":1,"classes":2,"components":2,"diff":false,"edges":0})"),
              std::string::npos);
    // Without classes, the relations are dropped too, even though classes are placed.
    EXPECT_NE(json(g, false).find(R"("stats":{"classRelations":0,"classes":0,)"), std::string::npos);
}

TEST(ComponentDiff, TwoRevisionsThenScope) {
    // In the expected diff, components and edges are listed by path, with removed ones kept in
    // place. web→core takes head's weight 5 and stays unchanged. Store sits in packages/core in
    // base and packages/core/db in head, yet it is listed once, unchanged, under head's component.
    // Old is removed along with its member.
    ComponentGraph d = diff(diff_base(), diff_head());
    EXPECT_EQ(describe(d), "C apps/web unchanged\n"
                           "C packages/core modified\n"
                           "C packages/core/db added\n"
                           "C packages/legacy removed\n"
                           "E apps/web packages/core 5 unchanged\n"
                           "E apps/web ext:react 2 unchanged\n"
                           "E packages/core packages/legacy 1 removed\n"
                           "E packages/core/db packages/core 2 added\n"
                           "K packages/core/db packages.core.db.store.Store unchanged\n"
                           "K packages/legacy packages.legacy.old.Old removed\n");
    ASSERT_EQ(d.classes[1].cls.members.size(), 1u);
    EXPECT_EQ(d.classes[1].cls.members[0].change, Change::Removed);
    // The added component keeps head's fingerprint, 15.
    EXPECT_EQ(d.components[2].fingerprint, 15u);

    // Scoping to packages/core selects core and core/db, the components under it. web and legacy
    // are only linked to the selection, so they are kept as boundaries, and web's external react
    // edge is dropped.
    ComponentGraph scoped = scope(d, "packages/core");
    EXPECT_EQ(describe(scoped), "C apps/web unchanged boundary\n"
                                "C packages/core modified\n"
                                "C packages/core/db added\n"
                                "C packages/legacy removed boundary\n"
                                "E apps/web packages/core 5 unchanged\n"
                                "E packages/core packages/legacy 1 removed\n"
                                "E packages/core/db packages/core 2 added\n"
                                "K packages/core/db packages.core.db.store.Store unchanged\n"
                                "K packages/legacy packages.legacy.old.Old removed\n");
    // Scoping to "packages" also selects legacy, so legacy loses its boundary mark. web stays a
    // boundary.
    EXPECT_EQ(describe(scope(d, "packages")), "C apps/web unchanged boundary\n"
                                              "C packages/core modified\n"
                                              "C packages/core/db added\n"
                                              "C packages/legacy removed\n"
                                              "E apps/web packages/core 5 unchanged\n"
                                              "E packages/core packages/legacy 1 removed\n"
                                              "E packages/core/db packages/core 2 added\n"
                                              "K packages/core/db packages.core.db.store.Store unchanged\n"
                                              "K packages/legacy packages.legacy.old.Old removed\n");
}

// Diffing a graph with itself gives the graph unchanged. Against an empty side, every component,
// edge and class becomes added or removed, and the edges keep their weights.
TEST(ComponentDiff, EdgeCases) {
    ComponentGraph head = diff_head();
    std::string same = describe(diff(head, head));
    EXPECT_EQ(same, describe(head));

    std::string added = describe(diff({}, head));
    EXPECT_EQ(added, "C apps/web added\nC packages/core added\nC packages/core/db added\n"
                     "E apps/web packages/core 5 added\nE apps/web ext:react 2 added\n"
                     "E packages/core/db packages/core 2 added\n"
                     "K packages/core/db packages.core.db.store.Store added\n");
    EXPECT_EQ(describe(diff(head, {})), "C apps/web removed\nC packages/core removed\nC packages/core/db removed\n"
                                        "E apps/web packages/core 5 removed\nE apps/web ext:react 2 removed\n"
                                        "E packages/core/db packages/core 2 removed\n"
                                        "K packages/core/db packages.core.db.store.Store removed\n");

    // A new display name alone is no change; an external turned component is
    // one removed and one added edge.
    ComponentGraph base = head;
    // Only the display name differs, and the fingerprint is equal, so the component stays
    // unchanged.
    base.components[0].name = "old name";
    // Turns the react external edge into a component edge of the same name and weight. The diff
    // treats the two as different edges: one removed and one added.
    base.edges[1] = to_comp("apps/web", "react", 2);
    std::string text = describe(diff(base, head));
    EXPECT_NE(text.find("C apps/web unchanged\n"), std::string::npos);
    EXPECT_NE(text.find("E apps/web react 2 removed\n"), std::string::npos);
    EXPECT_NE(text.find("E apps/web ext:react 2 added\n"), std::string::npos);
}

// Components chosen to test prefix rules. apps2 starts with "apps" but is a different segment. The
// root (path "") and "lone" are isolated or unrelated. lib links both ways with apps2.
TEST(ComponentScope, Selection) {
    ComponentGraph g;
    g.components = {comp("", "(root)"), comp("apps", "apps"), comp("apps/web", "web", Change::Unchanged, true),
                    comp("apps2", "apps2"), comp("lib", "lib"), comp("lone", "lone")};
    g.edges = {to_comp("apps/web", "lib"), to_ext("apps/web", "react"), to_comp("apps2", "lib"),
               to_comp("lib", "apps2"), to_ext("lib", "lodash"), to_ext("lone", "x")};
    g.classes = {{"apps2", make_class("apps2.K")}, {"lib", make_class("lib.L")}, {"lone", make_class("lone.M")}};

    // An empty scope and "." both return the whole graph. A trailing '/' or a leading "./" is not
    // trimmed, so "apps/" and "./apps" select nothing, and neither does an unknown path.
    EXPECT_EQ(describe(scope(g, "")), describe(g));
    EXPECT_EQ(describe(scope(g, ".")), describe(g));
    EXPECT_TRUE(scope(g, "apps/").components.empty());
    EXPECT_TRUE(scope(g, "./apps").components.empty());
    EXPECT_TRUE(scope(g, "nothing").edges.empty());

    // The boundary mark of a selected component goes; neighbours bring their
    // classes but not their external edges nor the edges between them.
    EXPECT_EQ(describe(scope(g, "apps")), "C apps unchanged\n"
                                          "C apps/web unchanged\n"
                                          "C lib unchanged boundary\n"
                                          "E apps/web lib 1 unchanged\n"
                                          "E apps/web ext:react 1 unchanged\n"
                                          "K lib lib.L unchanged\n");
    // A component with no component neighbours keeps only itself, its own external edge and its
    // class.
    EXPECT_EQ(describe(scope(g, "lone")), "C lone unchanged\nE lone ext:x 1 unchanged\nK lone lone.M unchanged\n");
    EXPECT_EQ(describe(scope(g, "apps/web")), "C apps/web unchanged\nC lib unchanged boundary\n"
                                              "E apps/web lib 1 unchanged\nE apps/web ext:react 1 unchanged\n"
                                              "K lib lib.L unchanged\n");

    // Two neighbours joined by an edge are both kept, but not that edge.
    ComponentGraph tri;
    tri.components = {comp("m", "m"), comp("n1", "n1"), comp("n2", "n2")};
    tri.edges = {to_comp("m", "n1"), to_comp("n1", "n2"), to_comp("n2", "m")};
    // n1 and n2 are both neighbours of m, so they are kept as boundaries. The n1→n2 edge between
    // them is not kept.
    EXPECT_EQ(describe(scope(tri, "m")), "C m unchanged\nC n1 unchanged boundary\nC n2 unchanged boundary\n"
                                         "E m n1 1 unchanged\nE n2 m 1 unchanged\n");
}

namespace {

// One revision's inputs for build_from_graph: source files, manifests and the parsed import graph.
struct Revision {
    FileSet files, manifests;
    CodeGraph graph;
};

// A monorepo: a workspace root manifest, JavaScript packages, Python
// services, a Rust crate and loose top-level files. The head revision adds
// packages/core/db, drops apps/admin and edits packages/ui.
Revision monorepo(bool head) {
    // In head every file's contents gain " v2". This is why the diff below marks every component
    // present in both revisions as modified. Each import gets Python for a .py path and TypeScript
    // otherwise.
    Revision r;
    auto file = [&](const char* path, std::initializer_list<const char*> imports) {
        r.files.push_back({path, std::string("// ") + path + (head ? " v2" : "") + "\n"});
        for (const char* m : imports) {
            r.graph.imports.push_back({path, m, language_from_path(path) == Language::Python ? Language::Python
                                                                                            : Language::TypeScript});
        }
    };
    r.manifests = {{"package.json", R"({"name":"acme","workspaces":["apps/*","packages/*"]})"},
                   {"apps/web/package.json", R"({"name":"@acme/web"})"},
                   {"packages/core/package.json", R"({"name":"@acme/core"})"},
                   {"packages/ui/package.json", R"({"name":"@acme/ui"})"},
                   {"libs/engine/Cargo.toml", "[package]\nname = \"engine\"\n"},
                   {"services/api/pyproject.toml", "[project]\nname = \"api\"\n"},
                   {"services/worker/pyproject.toml", "[tool.poetry]\nname = 'worker'\n"}};
    if (!head) r.manifests.push_back({"apps/admin/package.json", R"({"name":"@acme/admin"})"});
    if (head) r.manifests.push_back({"packages/core/db/package.json", R"({"name":"@acme/db"})"});

    if (!head) file("apps/admin/src/main.tsx", {"@acme/ui/button", "@acme/core", "react", "react-dom/client"});
    // "@acme/core" and the subpath "@acme/core/router" below both reach packages/core, giving
    // apps/web→packages/core weight 2. "react-dom/client" is cut to the external "react-dom", and
    // "./routes" stays inside apps/web.
    file("apps/web/src/main.tsx", {"@acme/ui/button", "@acme/core", "react", "react-dom/client", "./routes"});
    // "@tanstack/router/x" is expected as the external "@tanstack/router", while "lodash/fp"
    // becomes "lodash".
    file("apps/web/src/routes.ts", {"@acme/core/router", "@tanstack/router/x", "lodash/fp"});
    file("libs/engine/src/lib.ts", {"node:fs"});
    // In base "./legacy" stays inside packages/core and yields no edge.
    file("packages/core/src/index.ts", {"./store", head ? "@acme/db" : "./legacy"});
    file("packages/core/src/store.ts", {"zod"});
    if (head) file("packages/core/db/index.ts", {"../src/store", "pg"});
    file("packages/ui/button.tsx", {"@acme/core", "react", "class-variance-authority"});
    // "worker.tasks" reaches services/worker and "pydantic.v1" becomes the external "pydantic".
    // The relative ".models" yields no edge.
    file("services/api/src/api/app.py", {".models", "worker.tasks", "fastapi", "pydantic.v1"});
    file("services/api/src/api/models.py", {"sqlalchemy.orm"});
    file("services/worker/worker/tasks.py", {"api.models", "celery"});
    // scripts has no manifest but still becomes a component. "..setup" reaches the root component,
    // written as "E scripts  1" with an empty target.
    file("scripts/deploy.py", {"..setup", "boto3"});
    // A loose top-level file belongs to the root component, which gets the setuptools external
    // edge.
    file("setup.py", {"setuptools"});
    return r;
}

// The graph is moved out of the Result, since the revision is only needed to build it.
ComponentGraph build(const Revision& r) {
    auto g = build_from_graph(r.graph, r.files, r.manifests);
    EXPECT_TRUE(g.has_value());
    return std::move(*g);
}

}  // namespace

TEST(ComponentMonorepo, BuildAndDiff) {
    // Components and edges are listed in path order. Within one source, component edges come
    // before external edges, and each target sorted by name. No classes are placed, so no "K"
    // lines follow.
    ComponentGraph base = build(monorepo(false));
    std::string text = describe(base);
    EXPECT_EQ(text, "C  unchanged\n"
                    "C apps/admin unchanged\n"
                    "C apps/web unchanged\n"
                    "C libs/engine unchanged\n"
                    "C packages/core unchanged\n"
                    "C packages/ui unchanged\n"
                    "C scripts unchanged\n"
                    "C services/api unchanged\n"
                    "C services/worker unchanged\n"
                    "E  ext:setuptools 1 unchanged\n"
                    "E apps/admin packages/core 1 unchanged\n"
                    "E apps/admin packages/ui 1 unchanged\n"
                    "E apps/admin ext:react 1 unchanged\n"
                    "E apps/admin ext:react-dom 1 unchanged\n"
                    "E apps/web packages/core 2 unchanged\n"
                    "E apps/web packages/ui 1 unchanged\n"
                    "E apps/web ext:@tanstack/router 1 unchanged\n"
                    "E apps/web ext:lodash 1 unchanged\n"
                    "E apps/web ext:react 1 unchanged\n"
                    "E apps/web ext:react-dom 1 unchanged\n"
                    "E libs/engine ext:node:fs 1 unchanged\n"
                    "E packages/core ext:zod 1 unchanged\n"
                    "E packages/ui packages/core 1 unchanged\n"
                    "E packages/ui ext:class-variance-authority 1 unchanged\n"
                    "E packages/ui ext:react 1 unchanged\n"
                    "E scripts  1 unchanged\n"
                    "E scripts ext:boto3 1 unchanged\n"
                    "E services/api services/worker 1 unchanged\n"
                    "E services/api ext:fastapi 1 unchanged\n"
                    "E services/api ext:pydantic 1 unchanged\n"
                    "E services/api ext:sqlalchemy 1 unchanged\n"
                    "E services/worker services/api 1 unchanged\n"
                    "E services/worker ext:celery 1 unchanged\n"
                    "");
    ComponentGraph head = build(monorepo(true));
    // In the diff, apps/admin is removed and packages/core/db is added. Every other component is
    // modified, because every file's contents differ between the revisions, including the root's
    // setup.py.
    ComponentGraph d = diff(base, head);
    std::string changes;
    for (const auto& c : d.components) changes += c.path + ":" + std::string(change_text(c.change)) + " ";
    EXPECT_EQ(changes, ":modified apps/admin:removed apps/web:modified libs/engine:modified packages/core:modified "
                       "packages/core/db:added packages/ui:modified scripts:modified services/api:modified "
                       "services/worker:modified ");
    // packages/core/db is selected with packages/core. apps/admin, apps/web and packages/ui import
    // packages/core and are kept as boundaries, including the removed apps/admin.
    ComponentGraph scoped = scope(d, "packages/core");
    std::string kept;
    for (const auto& c : scoped.components) kept += c.path + (c.boundary ? "(b) " : " ");
    EXPECT_EQ(kept, "apps/admin(b) apps/web(b) packages/core packages/core/db packages/ui(b) ");
}

TEST(ComponentMermaidParser, AcceptsFlowcharts) {
    // The five brace values fill ComponentRenderOptions in field order: three bools set to true,
    // then the direction, then a title containing double quotes.
    ComponentRenderOptions plain, grouped_off, weighted, externals, everything;
    grouped_off.group = false;
    weighted.weights = true;
    externals.include_externals = true;
    everything = {true, true, true, std::string("TB"), std::string("Acme \"monorepo\"")};
    ComponentRenderOptions example_one_options = everything;
    example_one_options.direction.reset();
    example_one_options.title = "Deps";
    ComponentRenderOptions example_two_options = grouped_off;
    example_two_options.direction = "TB";

    ComponentGraph base = build(monorepo(false));
    ComponentGraph diffed = diff(base, build(monorepo(true)));
    ComponentGraph clashes;
    clashes.components = {comp("", "(root)"), comp("root", "root"), comp("a-b", "a-b"), comp("a_b", "a_b")};
    clashes.edges = {to_comp("a-b", "a_b"), to_ext("root", "x-y"), to_ext("root", "x.y")};

    // Each text is rendered once and named. mermaid_verdicts returns a verdict for each name, and
    // an empty verdict means the text was accepted.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"example_one", render(example_one(), example_one_options)},
        {"example_two", render(example_two(), example_two_options)},
        {"monorepo_plain", render(base, grouped_off)},
        {"monorepo_grouped", render(base, plain)},
        {"monorepo_weighted", render(base, weighted)},
        {"monorepo_externals", render(base, externals)},
        {"monorepo_everything", render(base, everything)},
        {"monorepo_diffed", render(diffed, everything)},
        {"monorepo_diffed_flat", render(diffed, grouped_off)},
        {"monorepo_scoped", render(scope(diffed, "packages/core"), everything)},
        {"monorepo_scoped_services", render(scope(base, "services"), externals)},
        {"clashing_ids", render(clashes, externals)},
    };
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(texts)) EXPECT_EQ(verdict, "") << name;
}

// Titles that are not plain YAML scalars are quoted; the direction is written
// as given, and this test notices when Mermaid starts accepting an unknown one.
TEST(ComponentMermaidParser, TitlesAndKnownRejections) {
    // Renders a one-component graph, so only the title and direction vary between texts.
    auto with = [](std::optional<std::string> title, std::optional<std::string> direction) {
        ComponentRenderOptions o;
        o.title = std::move(title);
        o.direction = std::move(direction);
        ComponentGraph g;
        g.components = {comp("a", "a")};
        return render(g, o);
    };
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"title_with_colon", with("a: b", std::nullopt)},
        {"title_with_leading_quote", with("\"x\" y", std::nullopt)},
        {"title_with_flow_bracket", with("[x", std::nullopt)},
    };
    // A title starting with a quote has its double quotes turned into single ones and is then
    // wrapped in double quotes. The first 22 characters are exactly the front matter: "---\n",
    // "title: ", "\"'x' y\"" and "\n---".
    EXPECT_EQ(accepted[1].second.substr(0, 22), "---\ntitle: \"'x' y\"\n---");
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(accepted)) EXPECT_EQ(verdict, "") << name;

    const std::vector<std::pair<std::string, std::string>> rejected = {
        {"unknown_direction", with(std::nullopt, "XX")},
    };
    // A non-empty verdict shows the unknown direction is still rejected. The "no verdict" check
    // makes sure the checker actually produced an answer, so the rejection is not just an empty
    // run.
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(rejected)) {
        EXPECT_NE(verdict, "") << name << " is accepted now";
        EXPECT_EQ(verdict.find("no verdict"), std::string::npos) << name << ": " << verdict;
    }
}

namespace {

// The files of tests/data/component/monorepo by path: sources and manifests.
std::pair<FileSet, FileSet> fixture_tree() {
    namespace fs = std::filesystem;
    // KESTRO_TEST_DATA gives the test data directory, and the fixture sits under
    // component/monorepo in it.
    const fs::path root = fs::path(KESTRO_TEST_DATA) / "component" / "monorepo";
    FileSet files, manifests;
    // Only regular files are read, each whole and in binary mode, so the contents are passed on as
    // stored.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // generic_string gives '/'-separated paths relative to the fixture root. manifest_kind
        // then sorts each file into manifests or sources by its file name alone.
        std::string rel = fs::relative(e.path(), root).generic_string();
        (manifest_kind(e.path().filename().string()) ? manifests : files).push_back({rel, contents});
    }
    // Directory iteration order is not fixed, so both sets are sorted by relative path to keep the
    // build input stable.
    auto by_path = [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; };
    std::sort(files.begin(), files.end(), by_path);
    std::sort(manifests.begin(), manifests.end(), by_path);
    return {files, manifests};
}

}  // namespace

// The parsed fixture tree that the Python tests draw as well.
TEST(ComponentMonorepo, ParsedFixture) {
    // Unlike monorepo(), the imports here come from parsing the fixture sources with
    // parse::parse_files.
    auto [files, manifests] = fixture_tree();
    auto graph = parse::parse_files(files);
    ASSERT_TRUE(graph.has_value()) << graph.error().to_string();
    auto g = build_from_graph(*graph, files, manifests);
    ASSERT_TRUE(g.has_value());
    // Component names come from the manifests, such as "@acme/core". The flowchart draws 3
    // component edges, with externals off by default.
    EXPECT_EQ(render(*g), lines({
                              "flowchart LR",
                              "    c_root[\"«component»<br/><b>(root)</b>\"]",
                              "    c_scripts[\"«component»<br/><b>scripts</b>\"]",
                              "    subgraph sg_packages[\"packages\"]",
                              "        c_packages_core[\"«component»<br/><b>@acme/core</b>\"]",
                              "        c_packages_ui[\"«component»<br/><b>@acme/ui</b>\"]",
                              "    end",
                              "    subgraph sg_services[\"services\"]",
                              "        c_services_api[\"«component»<br/><b>api</b>\"]",
                              "    end",
                              "    c_root -.-> c_services_api",
                              "    c_packages_ui -.-> c_packages_core",
                              "    c_scripts -.-> c_services_api",
                              "%% kestro: 5 components, 3 dependencies",
                          }));
    std::string doc = json(*g, true);
    // The JSON lists all six edges, including the three external ones the flowchart leaves out, in
    // order of source path.
    EXPECT_NE(doc.find(R"("edges":[{"change":"unchanged","external":false,"from":"","to":"services/api","weight":1},)"
                       R"({"change":"unchanged","external":false,"from":"packages/ui","to":"packages/core","weight":1},)"
                       R"({"change":"unchanged","external":true,"from":"packages/ui","to":"react","weight":1},)"
                       R"({"change":"unchanged","external":false,"from":"scripts","to":"services/api","weight":1},)"
                       R"({"change":"unchanged","external":true,"from":"scripts","to":"json","weight":1},)"
                       R"({"change":"unchanged","external":true,"from":"services/api","to":"requests","weight":1}])"),
              std::string::npos)
        << doc;
    std::string placed;
    for (const auto& p : g->classes) placed += p.component + ":" + p.cls.qualified + " ";
    EXPECT_EQ(placed, "packages/core:packages.core.src.store.Store packages/ui:packages.ui.src.button.Button "
                      "services/api:services.api.src.api.app.App services/api:services.api.src.api.models.User ");
    // Each class relation links classes placed in components, written by their qualified names.
    EXPECT_NE(doc.find(R"("classRelations":[{"external":false,"from":"packages.ui.src.button.Button","kind":"association","to":"packages.core.src.store.Store"},{"external":false,"from":"services.api.src.api.app.App","kind":"association","to":"services.api.src.api.models.User"}])"),
              std::string::npos)
        << doc;
}

// The component views of a real tree, the test data of this repository,
// read with the real walk: every rendering parses.
TEST(ComponentMermaidParser, AcceptsFlowchartsOfARealTree) {
    const std::string root = KESTRO_TEST_DATA;
    // Builds the base view straight from the directory with default select options. At least four
    // components are needed, because the head revision below drops one component and edits
    // another.
    auto base = component_graph_from_dir(root, SelectOptions{});
    ASSERT_TRUE(base.has_value()) << base.error().to_string();
    ASSERT_GT(base->components.size(), 3u);

    // A head revision without the first component's files and with one file
    // of the last component edited.
    auto files = walk::collect_files(root, {}, {}, {});
    auto manifests = walk::collect_manifests(root);
    ASSERT_TRUE(files && manifests);
    // The trailing '/' keeps the prefix test at a path-segment boundary, so a sibling whose path
    // merely starts with the same text keeps its files.
    const std::string dropped = base->components[1].path + "/";
    const std::string edited = base->components.back().path + "/";
    FileSet head;
    bool edited_one = false;
    for (const FileEntry& f : *files) {
        if (f.relative_path.starts_with(dropped)) continue;
        head.push_back(f);
        // Only the first file found under the last component is edited. Appending text changes its
        // contents, so that component should come out modified.
        if (!edited_one && f.relative_path.starts_with(edited)) {
            head.back().contents += "\n# edited\n";
            edited_one = true;
        }
    }
    // Base files and manifests are compared against head files with the same manifests. The last
    // argument is a scope: "" gives the whole diff, and the second call scopes to the last
    // component.
    auto diffed = component_diff_graph(*files, *manifests, head, *manifests, "");
    ASSERT_TRUE(diffed.has_value());
    auto scoped = component_diff_graph(*files, *manifests, head, *manifests, base->components.back().path);
    ASSERT_TRUE(scoped.has_value());

    ComponentRenderOptions plain, flat, weighted, externals;
    flat.group = false;
    weighted.weights = true;
    externals = {true, true, true, std::string("TB"), std::string("test data")};
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"tree_grouped", render(*base, plain)},        {"tree_flat", render(*base, flat)},
        {"tree_weighted", render(*base, weighted)},    {"tree_externals", render(*base, externals)},
        {"tree_diffed", render(*diffed, externals)},   {"tree_diffed_flat", render(*diffed, flat)},
        {"tree_scoped", render(*scoped, externals)},
    };
    // Each rendering must stay under 150,000 characters before it is checked by the Mermaid
    // parser.
    for (const auto& [name, text] : texts) EXPECT_LT(text.size(), 150'000u) << name;
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(texts)) EXPECT_EQ(verdict, "") << name;
}
