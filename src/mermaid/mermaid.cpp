#include "mermaid/mermaid.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "palette/palette.h"
#include "resolve/resolve.h"

namespace kestro::mermaid {

namespace {

std::string_view change_marker(Change change) {
    switch (change) {
        case Change::Added: return " ✚";
        case Change::Removed: return " ✖";
        case Change::Modified: return " ✱";
        case Change::Unchanged: break;
    }
    return "";
}

std::string_view arrow(RelationKind kind) {
    switch (kind) {
        case RelationKind::Inherits: return "--|>";
        case RelationKind::Implements: return "..|>";
        case RelationKind::Association: return "-->";
        case RelationKind::Dependency: return "..>";
    }
    return "-->";
}

void append_unquoted(std::string& out, std::string_view text) {
    for (char c : text) out += c == '"' ? '\'' : c;
}

// Hands out the node identifiers of one diagram. A wanted identifier that is
// already taken (by an earlier claim of the same base, or by a suffixed
// identifier of another base that happens to spell it) is passed over: the
// count goes on until a free one is found, so no two nodes ever share one.
class Identifiers {
public:
    explicit Identifiers(std::size_t expected) { slots_.reserve(expected); }

    std::string claim(std::string base) {
        // Node-based map: `slot` survives the insertions below.
        Slot& slot = slots_[base];
        if (slot.claims == 0 && !slot.taken) {
            slot.claims = 1;
            slot.taken = true;
            return base;
        }
        std::size_t n = std::max<std::size_t>(slot.claims, 1);
        std::string id = suffixed(base, n);
        while (true) {
            Slot& other = slots_[id];
            if (!other.taken) {
                other.taken = true;
                break;
            }
            id = suffixed(base, ++n);
        }
        slot.claims = n + 1;
        return id;
    }

private:
    struct Slot {
        std::size_t claims = 0;  // times claimed as a base
        bool taken = false;      // handed out as an identifier
    };

    static std::string suffixed(const std::string& base, std::size_t n) {
        return base + "_" + std::to_string(n);
    }

    HashMap<std::string, Slot> slots_;
};

}  // namespace

Result<Grouping> parse_grouping(std::string_view text) {
    if (text == "none") return Grouping::None;
    if (text == "module") return Grouping::Module;
    if (text == "component") return Grouping::Component;
    return fail("unknown grouping `" + std::string(text) + "`; expected none, module or component");
}

std::string sanitize_id(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        out += keep ? static_cast<char>(c) : '_';
    }
    if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    return out;
}

std::string member_row(const Member& member, bool show_change, bool compact) {
    // The raw row is fed piece by piece into one output string. Whitespace
    // runs become one blank, judged on the text with its braces still in
    // place; the braces themselves are dropped, so a brace that stood between
    // blanks leaves both blanks behind.
    std::string out;
    bool gap = false;
    bool started = false;
    std::size_t open = 0;
    std::size_t close = 0;
    auto feed = [&](std::string_view piece) {
        std::size_t pos = 0;
        while (pos < piece.size()) {
            const std::size_t at = pos;
            const char32_t c = utf8::next(piece, pos);
            if (utf8::is_whitespace(c)) {
                gap = true;
                continue;
            }
            if (gap && started) out += ' ';
            gap = false;
            started = true;
            if (c == '{' || c == '}') continue;
            open += c == '(';
            close += c == ')';
            out.append(piece, at, pos - at);
        }
    };

    const std::string_view classifier = member.is_abstract ? "*" : member.is_static ? "$" : "";
    out.reserve(member.name.size() + member.detail.size() + 16);
    feed(visibility_marker(member.visibility));
    feed(member.name);
    if (member.is_method) {
        feed("(");
        if (compact) {
            for (std::size_t i = 0; i < member.param_names.size(); ++i) {
                if (i) feed(", ");
                feed(member.param_names[i]);
            }
        } else {
            feed(member.detail);
        }
        feed(")");
        feed(classifier);
        if (member.returns) {
            feed(" ");
            feed(*member.returns);
        }
    } else {
        if (!member.detail.empty()) {
            feed(" : ");
            feed(member.detail);
        }
        feed(classifier);
    }

    if (open != close) std::erase_if(out, [](char c) { return c == '(' || c == ')'; });
    if (show_change) out += change_marker(member.change);
    return out;
}

Result<std::string> render(const CodeGraph& graph, const RenderOptions& options) {
    // 1. The classes drawn: module boxes only on request. A view, not a copy.
    std::vector<const Class*> classes;
    classes.reserve(graph.classes.size());
    for (const Class& c : graph.classes)
        if (options.show_modules || !c.is_module_box()) classes.push_back(&c);

    std::string out;
    // 2-4. Front matter, header, direction.
    if (options.title) {
        out += "---\ntitle: ";
        append_unquoted(out, *options.title);
        out += "\n---\n";
    }
    out += "classDiagram\n";
    if (options.direction) {
        out += "    direction ";
        out += *options.direction;
        out += '\n';
    }

    // 5. Identifiers, in graph order.
    Identifiers identifiers(classes.size() + 16);
    std::vector<std::string> ids;
    ids.reserve(classes.size());
    for (const Class* c : classes) ids.push_back(identifiers.claim(sanitize_id(c->qualified)));

    // 6. Member changes alone do not make a diff.
    const bool diff_mode =
        std::any_of(classes.begin(), classes.end(), [](const Class* c) { return c->change != Change::Unchanged; });

    // 7. Groups by key; the empty key (no namespace) sorts first.
    std::map<std::string_view, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        std::string_view key;
        if (options.grouping == Grouping::Module) {
            key = classes[i]->module;
        } else if (options.grouping == Grouping::Component) {
            const auto found = options.component_of.find(classes[i]->qualified);
            if (found != options.component_of.end()) key = found->second;
        }
        groups[key].push_back(i);
    }

    // 8. Classes.
    for (const auto& [key, members] : groups) {
        const std::string_view ind = key.empty() ? "    " : "        ";
        if (!key.empty()) {
            out += "    namespace ";
            out += sanitize_id(key);
            out += " {\n";
        }
        for (std::size_t i : members) {
            const Class& c = *classes[i];
            out += ind;
            out += "class ";
            out += ids[i];
            out += "[\"";
            append_unquoted(out, options.grouping == Grouping::None ? c.qualified : c.name);
            if (diff_mode) out += change_marker(c.change);
            out += "\"]";
            const bool block = c.annotation || (options.show_members && !c.members.empty());
            if (!block) {
                out += '\n';
                continue;
            }
            out += " {\n";
            if (c.annotation) {
                out += ind;
                out += "    <<";
                out += *c.annotation;
                out += ">>\n";
            }
            if (options.show_members)
                for (const Member& m : c.members) {
                    out += ind;
                    out += "    ";
                    out += member_row(m, diff_mode, false);
                    out += '\n';
                }
            out += ind;
            out += "}\n";
        }
        if (!key.empty()) out += "    }\n";
    }

    // 9. Arrows. External names get their identifiers from the same pool as
    // classes, one per distinct name.
    const std::vector<resolve::IndexedEdge> edges = resolve::resolve_indexed(classes);
    HashMap<std::string_view, std::string> external_ids;
    std::vector<std::pair<std::string_view, std::string_view>> externals;  // (identifier, name)
    for (const resolve::IndexedEdge& e : edges) {
        std::string_view target;
        if (e.to != resolve::IndexedEdge::external) {
            target = ids[e.to];
        } else {
            if (!options.include_externals) continue;
            auto [at, fresh] = external_ids.try_emplace(e.external_name);
            if (fresh) at->second = identifiers.claim("ext_" + sanitize_id(e.external_name));
            target = at->second;
            externals.emplace_back(at->second, e.external_name);
        }
        out += "    ";
        out += ids[e.from];
        out += ' ';
        out += arrow(e.kind);
        out += ' ';
        out += target;
        out += '\n';
    }

    // 10. External nodes, once each, after every arrow.
    std::sort(externals.begin(), externals.end());
    externals.erase(std::unique(externals.begin(), externals.end()), externals.end());
    for (const auto& [id, name] : externals) {
        out += "    class ";
        out += id;
        out += "[\"";
        append_unquoted(out, name);
        out += "\"]\n    <<external>> ";
        out += id;
        out += '\n';
    }

    // 11. Diff styling.
    if (diff_mode) {
        for (Change status : {Change::Added, Change::Removed, Change::Modified}) {
            std::string list;
            for (std::size_t i = 0; i < classes.size(); ++i)
                if (classes[i]->change == status) {
                    if (!list.empty()) list += ',';
                    list += ids[i];
                }
            if (list.empty()) continue;
            out += "    cssClass \"";
            out += list;
            out += "\" ";
            out += *palette::mermaid_class(status);
            out += '\n';
        }
        out += palette::mermaid_classdefs();
    }

    // 12. The count covers every resolved edge, drawn or not.
    out += "%% kestro: ";
    out += std::to_string(classes.size());
    out += " classes, ";
    out += std::to_string(edges.size());
    out += " relations\n";
    return out;
}

}  // namespace kestro::mermaid
