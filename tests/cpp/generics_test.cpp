#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mermaid/generics.h"

using namespace kestro;
using mermaid::Bracket;
using mermaid::Tilde;

namespace {

std::vector<Tilde> tildes_of(std::string_view text) {
    std::vector<Tilde> out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '~') out.push_back({i});
    return out;
}

// The roles of a text's '~', one character each: '<', '>' or '?'.
std::string roles(std::string_view text) {
    std::vector<Tilde> t = tildes_of(text);
    mermaid::read_brackets(text, 0, text.size(), t);
    std::string out;
    for (const Tilde& x : t) out += x.role == Bracket::Open ? '<' : x.role == Bracket::Close ? '>' : '?';
    return out;
}

TEST(Generics, ReadsWhatTheTextTells) {
    struct Case {
        const char* text;
        const char* roles;
    };
    const Case cases[] = {
        {"list~int~", "<>"},
        {"Map~K, V~", "<>"},
        {"a: Map~string, number~, b: Map~string, number~", "<><>"},
        {"Array~Map~K, V~~", "<<>>"},
        {"Record~string, Array~number~~", "<<>>"},
        {"dict~str, dict~str, int~~", "<<>>"},
        {"Callable~~int, str~, bool~", "<<>>"},
        {"Array~T~[]", "<>"},
        {"a: Foo~T~[], b: X", "<>"},
        {"Callable~[], T~", "<>"},
        {"Iterable~Callable~[], typ…", "<?"},
        // Cut inside "[], ": an empty parameter list or an array, untold.
        {"tuple~Queue~KeyboardEvent~, Callable~[]…", "<<>?"},
        {"tuple~Queue~KeyboardEvent~, Callable~[…", "<<>?"},
        {"tuple~Queue~KeyboardEvent~, Callable~[],…", "<<>?"},
        {"a: Foo~T~[]…", "<?"},
        {"a: Foo~T~[] | X", "<>"},
        {"Foo~T~ | null", "<>"},
        {"Map~K, V~?", "<>"},
        // Formatted code: a blank inside the brackets.
        {"Map~ string, number ~", "<>"},
        // A generic signature, its parameter list deleted: a closer before a
        // letter.
        {"~A~ref: X => A", "<>"},
        {"~A~x: B~C~ => D", "<><>"},
        {"~A, B extends A~refinement: Refinement…", "<>"},
        {"~A~item: Arbitrary~A~, options?: ArrayO…", "<><>"},
        {"n: number: ~A~self: Iterable~A~ => Arr…", "<><>"},
        {"~A = never~ => Array~A~", "<><>"},
        {"~A~O: Order.Order~A~: self: NonEmptyRe…", "<><>"},
        {"~E, O extends Retry.Options~E~~options…", "<<??"},
        {"~E, O extends Retry.Options~E~~options: O…", "<<>>"},
        {"f: status: number => boolean: ~E, R~se…", "<?"},
        {"~A, E, R~ self: Effect~A, E, R~ => Eff…", "<><>"},
        {"x: ~A, Map~K, V~~", "<<>>"},
        // Cut short: brackets may stay open.
        {"Map~NodeIndex, Map~NodeIndex, Array~Nod…", "<<<"},
        {"Array~Nod…", "<"},
        {"Promise~Array~Nod…", "<<"},
        // After a cut, the next parameter starts afresh.
        {"a: Map~NodeIndex, Map~NodeIndex, Array~Nod…, b: Set~T~", "<<<<>"},
        // A tuple: its opener follows a blank.
        {"x: ~A, B~", "<>"},
        // Conditional types over tuples: a '~' before " extends" closes, one
        // after "extends " opens.
        {"~C~ extends ~never~ ? A : B", "<><>"},
        {"a: ~A~ extends ~B~ ? X : Y, b: Map~K, V~", "<><><>"},
        {"Context.Context~~R~ extends ~Request~in…", "<<><<"},
        {"=> A~Unify.typeSymbol~ extends Option~…", "<><"},
        {"T extends ~infer H, ...infer R~", "<>"},
        // After "extends " where no tuple stands before it, one name and a
        // '~' before a name: a generic function type's type parameters.
        {"SomeLongInputType extends ~T~callbackVa…", "<>"},
        {"T extends ~U~value: U => void ? A : B", "<>"},
        {"~Arg~ extends ~ReadonlyArray~Co…", "<><<"},
        // Readonly tuples and arrays, inside generics too, cut or not.
        {"ReadonlyArray~readonly ~number, number,…", "<<"},
        {"ReadonlyArray~ readonly ~ string, strin…", "<<"},
        {"readonly ~JsonSchema, ...Array~JsonSche…", "<<"},
        {"x: readonly ~A, B~", "<>"},
        {"keyof ~A~", "<>"},
        // A keyword inside a longer name tells nothing.
        {"x~myreadonly ~a…", "<?"},
        {"x~readonly ~a…", "<<"},
        // A keyword that leaves no reading gives way.
        {"readonly ~", "?"},
        // No reading, or several: the text cannot tell.
        {"Map~, exit: Exit~any, any~ => Effect~vo…", "????"},
        {"Literal~~, ~~", "????"},
        // A string's "<=" and ">=", with their quotes gone.
        {"= | ~ | ~= | ~ | ~=", "<?" "?>"},
        {"x: A~B~=> C", "<>"},
        {"MutableHashMap.MutableHashMap~K, Entry~…", "<?"},
        {"ClassVar~ Callable~ ~ MatchAs, AssignNa…", "<??"},
        {"a~b~c~d", "???"},
        {"a~b~c", "<>"},
        {"~", "?"},
        {"a~~b", "??"},
        {"~A~x…", "<?"},
        {"x", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(roles(c.text), c.roles) << c.text;
}

// Every reading of a text by brute force, under the same rules: each run of
// '~' gets a number of closers (all of them where a closing character
// follows, none where a name on each side asks for an opener, if any
// reading keeps those), depth never below zero, zero at the end of a text
// that was not cut.
std::string roles_by_brute_force(std::string_view text) {
    const std::string_view cut = "\u2026";
    std::vector<Tilde> all = tildes_of(text);
    std::string out(all.size(), '?');
    std::size_t begin = 0;
    std::size_t t = 0;
    while (t < all.size()) {
        std::size_t stop = text.find(cut, begin);
        while (stop < all[t].at) {
            begin = stop + cut.size();
            stop = text.find(cut, begin);
        }
        const bool is_cut = stop != std::string_view::npos;
        if (!is_cut) stop = text.size();
        struct Run {
            std::size_t first, length;
            bool forced;
            int hinted;                   // by the names beside it
            bool told_open, told_close;   // by a keyword beside it
        };
        std::vector<Run> runs;
        std::size_t u = t;
        auto name = [](unsigned char b) {
            return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' ||
                   b == '$' || b == '.' || b >= 0x80;
        };
        while (u < all.size() && all[u].at < stop) {
            std::size_t v = u + 1;
            while (v < all.size() && all[v].at == all[v - 1].at + 1) ++v;
            const std::size_t after = all[v - 1].at + 1;
            // "[", "[]" or "[]," cut short may be the start of "[], ".
            bool empty_list = text.substr(after, 4) == "[], ";
            for (const std::string_view start : {"[", "[]", "[],"}) {
                const std::string cut_short = std::string(start) + std::string(cut);
                empty_list = empty_list || text.substr(after, cut_short.size()) == cut_short;
            }
            const bool forced =
                after == text.size() || (text[after] == '[' && !empty_list) ||
                text.substr(after, 2) == "=>" ||
                (text[after] != '[' && std::string_view(",|&;:?").find(text[after]) != std::string_view::npos) ||
                (text[after] == ' ' && after + 1 < text.size() &&
                 std::string_view(",=?").find(text[after + 1]) != std::string_view::npos);
            int hinted = 0;  // 1: opens, -1: closes
            const std::size_t at = all[u].at;
            if (!forced && at > begin && name(text[at - 1])) {
                bool listed = false;
                if (u > t && all[u - 1].at >= begin) {
                    const std::size_t p = all[u - 1].at;
                    listed = p == begin || !name(text[p - 1]);
                    for (const std::string_view word : {"readonly ", "extends ", "keyof "})
                        if (p - begin >= word.size() && text.substr(p - word.size(), word.size()) == word &&
                            (p - word.size() == begin || !name(text[p - word.size() - 1])))
                            listed = false;
                    for (std::size_t i = p + 1; listed && i < at; ++i)
                        listed = name(text[i]) || text[i] == ' ' || text[i] == ',' || text[i] == '=';
                    std::size_t w = at;
                    while (w > p + 1 && name(text[w - 1])) --w;
                    listed = listed && (w == p + 1 || text[w - 1] == ',' || (text[w - 1] == ' ' && text[w - 2] == ','));
                }
                std::size_t e = after;
                if (listed && e < stop && text[e] == ' ') ++e;
                const std::size_t word = e;
                while (e < stop && name(text[e]) && text[e] != '.') ++e;
                // One name right after "extends ~" (not after a tuple's
                // " ~ extends "), then a '~' and a name: a generic function
                // type's type parameter, closed.
                bool signature = false;
                if (u > t && all[u - 1].at >= begin + 8) {
                    const std::size_t p = all[u - 1].at;
                    signature = text.substr(p - 8, 8) == "extends " &&
                                (p - 8 == begin || !name(text[p - 9])) &&
                                !(p - 8 >= begin + 2 && text.substr(p - 10, 2) == "~ ");
                    for (std::size_t i = p + 1; signature && i < at; ++i) signature = name(text[i]);
                }
                const bool between = after < stop && text[after] != '.' && name(text[after]);
                if (e > word && e < stop && (text[e] == ':' || (text[e] == '?' && e + 1 < stop && text[e + 1] == ':')))
                    hinted = -1;
                else if (v - u == 1 && between && signature)
                    hinted = -1;
                else if (v - u == 1 && after < stop && text[after] != '.' && name(text[after]) && !listed)
                    hinted = 1;
            }
            // "readonly ~", "extends ~", "keyof ~" open; "~ extends" closes.
            bool told_open = false;
            for (const std::string_view word : {"readonly ", "extends ", "keyof "}) {
                const std::size_t w = at - begin >= word.size() ? at - word.size() : std::string_view::npos;
                if (w != std::string_view::npos && text.substr(w, word.size()) == word &&
                    (w == begin || !name(text[w - 1])))
                    told_open = true;
            }
            const bool told_close = text.substr(after, 8) == " extends" &&
                                    (after + 8 == stop || (after + 8 < stop && text[after + 8] == ' '));
            runs.push_back({u, v - u, forced, hinted, told_open, told_close});
            u = v;
        }
        auto solve = [&](bool use_hints, bool use_told) {
            std::vector<std::string> readings;
            std::vector<std::size_t> c(runs.size(), 0);
            while (true) {
                bool ok = true;
                long depth = 0;
                std::string r;
                for (std::size_t j = 0; j < runs.size() && ok; ++j) {
                    if (runs[j].forced && c[j] != runs[j].length) ok = false;
                    if (use_hints && runs[j].hinted == 1 && c[j] != 0) ok = false;
                    if (use_hints && runs[j].hinted == -1 && c[j] != runs[j].length) ok = false;
                    if (use_told && runs[j].told_open && c[j] != 0) ok = false;
                    if (use_told && runs[j].told_close && c[j] != runs[j].length) ok = false;
                    depth -= static_cast<long>(c[j]);
                    if (depth < 0) ok = false;
                    depth += static_cast<long>(runs[j].length - c[j]);
                    r += std::string(c[j], '>') + std::string(runs[j].length - c[j], '<');
                }
                if (ok && (is_cut || depth == 0)) readings.push_back(r);
                std::size_t j = 0;
                while (j < runs.size() && c[j] == runs[j].length) c[j++] = 0;
                if (j == runs.size()) break;
                ++c[j];
            }
            return readings;
        };
        std::vector<std::string> readings = solve(true, true);
        if (readings.empty()) readings = solve(true, false);
        if (readings.empty()) readings = solve(false, true);
        if (readings.empty()) readings = solve(false, false);
        for (std::size_t i = 0; !readings.empty() && i < readings[0].size(); ++i) {
            bool same = true;
            for (const std::string& r : readings) same = same && r[i] == readings[0][i];
            if (same) out[t + i] = readings[0][i];
        }
        t = u;
        begin = is_cut ? stop + cut.size() : stop;
    }
    return out;
}

TEST(Generics, ReadingAgreesWithBruteForce) {
    const std::vector<std::string> alphabet = {"~", "~", "~", "a", "b", ",", " ", "|", "\u2026", ".", ":", "=", "[]",
                                               "readonly ", " extends ", "keyof", "extends", "=>", "["};
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const int length = static_cast<int>(rng() % 16);
        for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(roles(text), roles_by_brute_force(text)) << text;
    }
}

// Mermaid's own reading, as its source writes it: split at commas, join two
// neighbouring pieces of one '~' each (in place of the piece before), pair
// the first '~' of a piece with its last.
std::string mermaid_reading(const std::string& input) {
    std::vector<std::string> sets;
    std::string piece;
    for (char c : input) {
        if (c == ',') {
            sets.push_back(piece);
            sets.push_back(",");
            piece.clear();
        } else {
            piece += c;
        }
    }
    sets.push_back(piece);
    auto count = [](const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '~')); };
    auto process = [&](std::string s) {
        const std::size_t n = count(s);
        if (n <= 1) return s;
        bool starting = false;
        if (n % 2 != 0 && s.front() == '~') {
            s.erase(0, 1);
            starting = true;
        }
        std::size_t first = s.find('~'), last = s.rfind('~');
        while (first != std::string::npos && first != last) {
            s[first] = '<';
            s[last] = '>';
            first = s.find('~');
            last = s.rfind('~');
        }
        return starting ? "~" + s : s;
    };
    std::vector<std::string> out;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        std::string set = sets[i];
        if (set == "," && i > 0 && i + 1 < sets.size() && count(sets[i - 1]) == 1 && count(sets[i + 1]) == 1) {
            set = sets[i - 1] + "," + sets[i + 1];
            ++i;
            out.pop_back();
        }
        out.push_back(process(set));
    }
    std::string joined;
    for (const std::string& s : out) joined += s;
    return joined;
}

TEST(Generics, MermaidsReadingAsItsSourceWritesIt) {
    const std::vector<std::string> alphabet = {"~", "~", "~", "a", ","};
    std::mt19937 rng(11);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const int length = static_cast<int>(rng() % 14);
        for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        std::vector<Tilde> t = tildes_of(text);
        for (Tilde& x : t) x.role = static_cast<Bracket>(rng() % 3);
        const std::string shown = mermaid_reading(text);
        bool expected = shown.size() == text.size();
        // A '~' the text cannot tell is shown right only as a '~'.
        for (const Tilde& x : t)
            if (expected)
                expected = shown[x.at] == (x.role == Bracket::Open ? '<' : x.role == Bracket::Close ? '>' : '~');
        ASSERT_EQ(mermaid::mermaid_agrees(text, 0, text.size(), t), expected) << text;
    }
}

// The reading stays linear: a text of a million '~' pairs is read at once.
TEST(Generics, LongTextsAreReadInOnePass) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "Map~K, Array~V~~, ";
    text += "x";
    std::vector<Tilde> t = tildes_of(text);
    mermaid::read_brackets(text, 0, text.size(), t);
    EXPECT_EQ(t.front().role, Bracket::Open);
    EXPECT_EQ(t.back().role, Bracket::Close);
    EXPECT_FALSE(mermaid::mermaid_agrees(text, 0, text.size(), t));
}

}  // namespace
