/*
 * Pins the diff palette exactly: the Mermaid style class for each change kind, the classDef lines
 * that define those classes, the CSS custom properties and the boundary colours. Any colour,
 * spacing or ordering change must update these expected strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "palette/palette.h"

using namespace kestro;

TEST(Palette, MermaidClass) {
    // Unchanged gives no style class, so unchanged nodes get no classDef.
    EXPECT_EQ(palette::mermaid_class(Change::Unchanged), std::nullopt);
    EXPECT_EQ(palette::mermaid_class(Change::Added), "kestroAdded");
    EXPECT_EQ(palette::mermaid_class(Change::Removed), "kestroRemoved");
    EXPECT_EQ(palette::mermaid_class(Change::Modified), "kestroModified");
}

TEST(Palette, ClassDefs) {
    EXPECT_EQ(palette::mermaid_classdefs(),
              "    classDef kestroAdded fill:#dafbe1,stroke:#1a7f37,stroke-width:2px,color:#1a7f37\n"
              "    classDef kestroRemoved fill:#ffebe9,stroke:#cf222e,stroke-width:2px,color:#cf222e,"
              "stroke-dasharray:6 4\n"
              "    classDef kestroModified fill:#fff1c2,stroke:#bf8700,stroke-width:2px,color:#bf8700\n");
}

TEST(Palette, EveryStyleClassIsDefinedOnce) {
    const std::string defs = palette::mermaid_classdefs();
    for (Change c : {Change::Added, Change::Removed, Change::Modified}) {
        // The prefix ends in a space so that a name cannot match a longer one. Searching again
        // from first + 1 proves each class is defined once.
        const std::string line = "    classDef " + std::string(*palette::mermaid_class(c)) + " ";
        const auto first = defs.find(line);
        ASSERT_NE(first, std::string::npos) << line;
        EXPECT_EQ(defs.find(line, first + 1), std::string::npos) << line;
    }
}

TEST(Palette, CssVariables) {
    // These are the same hex values as the classDefs, plus the three boundary colours.
    EXPECT_EQ(palette::css_variables(),
              "  --added-fill: #dafbe1;\n"
              "  --added-stroke: #1a7f37;\n"
              "  --removed-fill: #ffebe9;\n"
              "  --removed-stroke: #cf222e;\n"
              "  --modified-fill: #fff1c2;\n"
              "  --modified-stroke: #bf8700;\n"
              "  --boundary-fill: #f6f8fa;\n"
              "  --boundary-stroke: #57606a;\n"
              "  --boundary-color: #57606a;\n");
}

TEST(Palette, BoundaryColours) {
    EXPECT_EQ(palette::boundary_fill, "#f6f8fa");
    EXPECT_EQ(palette::boundary_stroke, "#57606a");
    EXPECT_EQ(palette::boundary_color, "#57606a");
}
