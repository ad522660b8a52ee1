/*
 * Holds one colour table for the three diff states and derives from it the Mermaid style class of
 * a change, the classDef lines a diagram needs, and CSS custom properties that also carry the
 * boundary colours. Each output walks the table in its order, so added, removed, modified is
 * always the order of its lines.
 */
#include "palette/palette.h"

#include <array>

namespace kestro::palette {

namespace {

// The text fields view string literals, which lets the table be constexpr.
struct PaletteEntry {
    Change change;
    std::string_view status;  // the text of `change`
    std::string_view style_class;
    std::string_view fill;
    std::string_view stroke;
    std::string_view extra;  // appended to the classDef line only
};

// Table order (added, removed, modified) is the order of every derived text.
constexpr std::array<PaletteEntry, 3> table = {{
    {Change::Added, "added", "kestroAdded", "#dafbe1", "#1a7f37", ""},
    {Change::Removed, "removed", "kestroRemoved", "#ffebe9", "#cf222e", ",stroke-dasharray:6 4"},
    {Change::Modified, "modified", "kestroModified", "#fff1c2", "#bf8700", ""},
}};

}  // namespace

std::optional<std::string_view> mermaid_class(Change change) {
    for (const PaletteEntry& e : table)
        if (e.change == change) return e.style_class;
    // Unchanged has no row, so it gets no style class.
    return std::nullopt;
}

std::string mermaid_classdefs() {
    std::string out;
    // For added this writes "    classDef kestroAdded
    // fill:#dafbe1,stroke:#1a7f37,stroke-width:2px,color:#1a7f37"; removed also ends with its dash
    // pattern.
    for (const PaletteEntry& e : table) {
        out += "    classDef ";
        out += e.style_class;
        out += " fill:";
        out += e.fill;
        out += ",stroke:";
        out += e.stroke;
        // The text colour is the stroke colour.
        out += ",stroke-width:2px,color:";
        out += e.stroke;
        out += e.extra;
        out += '\n';
    }
    return out;
}

std::string css_variables() {
    std::string out;
    for (const PaletteEntry& e : table) {
        out += "  --";
        out += e.status;
        out += "-fill: ";
        out += e.fill;
        out += ";\n  --";
        out += e.status;
        out += "-stroke: ";
        out += e.stroke;
        out += ";\n";
    }
    // The boundary colours are not in the table and are written once, after the three states' fill
    // and stroke pairs.
    out += "  --boundary-fill: ";
    out += boundary_fill;
    out += ";\n  --boundary-stroke: ";
    out += boundary_stroke;
    out += ";\n  --boundary-color: ";
    out += boundary_color;
    out += ";\n";
    return out;
}

}  // namespace kestro::palette
