#include "mermaid/generics.h"

#include <algorithm>
#include <limits>
#include <memory_resource>
#include <utility>
#include <vector>

namespace kestro::mermaid {

namespace {

// A run of consecutive '~' of one text: some closers, then openers. The
// number of closers lies in [cmin, cmax].
struct TildeRun {
    std::size_t first;  // index of its first '~'
    std::size_t length;
    std::size_t cmin, cmax;
};

// The depths a text may stand at between two runs. Every depth reachable at
// one point has the parity of the number of '~' before it, and together they
// form one range of that parity.
struct Depths {
    long long lo, hi;  // hi may be kAnyDepth
    bool empty() const { return lo > hi; }
};

constexpr long long kAnyDepth = std::numeric_limits<long long>::max() / 4;

// `v`, raised by one where its parity differs from that of `like`.
long long parity_of(long long v, long long like) { return (v - like) % 2 != 0 ? v + 1 : v; }

// The depths after a run of k '~' with c closers, cl <= c <= ch, entered at
// one of `in`. The closers come first and may not take the depth below zero.
Depths after_run(Depths in, long long k, long long cl, long long ch) {
    const long long lo = parity_of(std::max(in.lo, cl), in.lo);
    if (lo > in.hi) return {1, 0};
    // Depth d leaves d + k - 2 min(ch, d) at the least: lowest for the d
    // nearest ch.
    long long d = std::clamp(ch, lo, in.hi);
    if ((d - lo) % 2 != 0) d = d + 1 <= in.hi ? d + 1 : d - 1;
    return {d + k - 2 * std::min(ch, d), in.hi + k - 2 * cl};
}

// The depths before such a run from which one of `out` is reached.
Depths before_run(Depths out, long long k, long long cl, long long ch, long long parity) {
    const long long c0 = out.hi >= kAnyDepth ? cl : std::max(cl, k - out.hi);
    if (c0 > ch) return {1, 0};
    return {parity_of(std::max({c0, out.lo - k + 2 * c0, 0LL}), parity),
            out.hi >= kAnyDepth ? kAnyDepth : out.hi - k + 2 * ch};
}

// Sets the role of each '~' of the runs that every reading of the stretch
// agrees on. A reading gives each run its number of closers, keeps the depth
// from going below zero and, unless the stretch was cut, ends at zero.
// Returns false when no reading fits.
bool read_runs(std::span<Tilde> tildes, const std::pmr::vector<TildeRun>& runs, bool cut,
               std::pmr::vector<Depths>& ahead) {
    ahead.resize(runs.size() + 1);
    ahead[0] = {0, 0};
    for (std::size_t j = 0; j < runs.size(); ++j) {
        const TildeRun& r = runs[j];
        ahead[j + 1] = after_run(ahead[j], static_cast<long long>(r.length), static_cast<long long>(r.cmin),
                                 static_cast<long long>(r.cmax));
        if (ahead[j + 1].empty()) return false;
    }
    const Depths last = ahead[runs.size()];
    if (!cut && last.lo > 0) return false;
    // From the end backwards: the depths after run j from which the rest of
    // a reading still fits, and the numbers of closers run j may have.
    Depths behind = cut ? Depths{last.lo, last.hi} : Depths{0, 0};
    for (std::size_t j = runs.size(); j-- > 0;) {
        const TildeRun& r = runs[j];
        const long long k = static_cast<long long>(r.length);
        const Depths in = ahead[j];
        long long fewest = -1, most = -1;
        for (long long c = static_cast<long long>(r.cmin); c <= static_cast<long long>(r.cmax); ++c) {
            const long long lo = parity_of(std::max({in.lo, c, behind.lo - k + 2 * c}), in.lo);
            const long long hi = std::min(in.hi, behind.hi >= kAnyDepth ? kAnyDepth : behind.hi - k + 2 * c);
            if (lo > hi) continue;
            if (fewest < 0) fewest = c;
            most = c;
        }
        if (fewest < 0) return false;
        for (std::size_t t = 0; t < r.length; ++t) {
            const long long i = static_cast<long long>(t);
            tildes[r.first + t].role = i < fewest ? Bracket::Close : i >= most ? Bracket::Open : Bracket::Unknown;
        }
        behind = before_run(behind, k, static_cast<long long>(r.cmin), static_cast<long long>(r.cmax), in.lo);
        behind.lo = std::max(behind.lo, in.lo);
        behind.hi = std::min(behind.hi, in.hi);
    }
    return true;
}

// Letters, digits, '_', '$', '.' and every byte of a multi-byte character:
// what a type name is made of.
bool name_byte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == '$' ||
           b == '.' || b >= 0x80;
}

unsigned char byte(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Where clean_type cut a long text.
constexpr std::string_view kCut = "\u2026";

// A '~' before the end of its text, or right before one of ",|&;:?[" or
// "=>", closes: nothing opens a type there. So does one before a blank and
// one of ",=?" (a '=>' or a conditional type follows; a union's or
// intersection's leading '|' or '&' may open a formatted argument list). But
// "[], " follows an opener too, in Python's Callable[[], T], and so may a
// text cut short inside it ("[]…"); and a '~' right before another '=' is a
// string's "<=" or ">=" as often as a bracket.
bool closes_at(std::string_view text, std::size_t after) {
    constexpr std::string_view right_after = ",|&;:?[", after_blank = ",=?", empty_list = "[], ";
    if (after == text.size()) return true;
    if (text[after] == '[') {
        // The cut, if it falls inside what would be "[], ".
        const std::string_view head = text.substr(after, empty_list.size() - 1 + kCut.size());
        const std::size_t cut = head.find(kCut);
        if (cut != std::string_view::npos && empty_list.starts_with(head.substr(0, cut))) return false;
        return !text.substr(after).starts_with(empty_list);
    }
    if (text[after] == '=') return text.substr(after, 2) == "=>";
    if (right_after.find(text[after]) != std::string_view::npos) return true;
    return text[after] == ' ' && after + 1 < text.size() && after_blank.find(text[after + 1]) != std::string_view::npos;
}

// Whether text[begin, at) ends with `word` and a blank, the word standing
// alone.
bool after_word(std::string_view text, std::size_t begin, std::size_t at, std::string_view word) {
    if (at == begin || text[at - 1] != ' ' || at - begin < word.size() + 1) return false;
    const std::size_t w = at - 1 - word.size();
    return text.substr(w, word.size()) == word && (w == begin || !name_byte(byte(text, w - 1)));
}

// Whether text[begin, at) ends with a keyword after which a type starts, so
// that a '~' at `at` opens (readonly ~A, B~; T extends ~never~; keyof ~A~).
bool after_keyword(std::string_view text, std::size_t begin, std::size_t at) {
    return after_word(text, begin, at, "readonly") || after_word(text, begin, at, "extends") ||
           after_word(text, begin, at, "keyof");
}

// Whether the '~' at `at` follows "extends " where the type before the
// keyword is not a tuple: there it may open a generic function type's type
// parameters (T extends ~U~val…, cut in T extends <U>(value: U) => R), where
// after a tuple it opens a tuple again (~T~ extends ~Promise~infer U~~).
bool opens_signature_after_extends(std::string_view text, std::size_t begin, std::size_t at) {
    constexpr std::string_view word = "extends";
    if (!after_word(text, begin, at, word)) return false;
    const std::size_t w = at - 1 - word.size();
    return !(w >= begin + 2 && text[w - 1] == ' ' && text[w - 2] == '~');
}

// Whether text[after, stop) starts with " extends" as a word: no type opens
// right before it, so a '~' there closes (~C~ extends ~never~).
bool before_extends(std::string_view text, std::size_t after, std::size_t stop) {
    constexpr std::string_view word = " extends";
    return stop - after >= word.size() && text.substr(after, word.size()) == word &&
           (after + word.size() == stop || text[after + word.size()] == ' ');
}

}  // namespace

void read_brackets(std::string_view row, std::size_t begin, std::size_t end, std::span<Tilde> tildes,
                   std::pmr::memory_resource* memory) {
    std::pmr::vector<TildeRun> runs(memory);
    std::pmr::vector<Depths> ahead(memory);
    // Runs that the words beside them make openers or closers. A keyword
    // tells (readonly ~A~, ~C~ extends ~B~); names make it likely (Map~K,
    // ~A~self: T). Each kind is kept where some reading fits it, else
    // dropped: the told ones first, so that what the names settle without
    // them stays settled the same way, then the likely ones.
    struct Hint {
        std::size_t run;
        bool opens;
        bool told;
        std::size_t cmin;  // the run's closers without hints
    };
    std::pmr::vector<Hint> hints(memory);
    std::size_t t = 0;
    const std::size_t t_end = tildes.size();
    while (t < t_end) {
        const std::string_view text = row.substr(0, end);
        std::size_t stop = text.find(kCut, begin);
        while (stop < tildes[t].at) {
            begin = stop + kCut.size();
            stop = text.find(kCut, begin);
        }
        const bool cut = stop < end;
        if (!cut) stop = end;
        const std::size_t stretch_begin = begin;
        runs.clear();
        hints.clear();
        std::size_t u = t;
        while (u < t_end && tildes[u].at < stop) {
            std::size_t v = u + 1;
            while (v < t_end && tildes[v].at == tildes[v - 1].at + 1) ++v;
            const std::size_t k = v - u;
            const std::size_t after = tildes[v - 1].at + 1;
            TildeRun run{u, k, 0, k};
            if (closes_at(text, after)) run.cmin = k;
            const std::size_t at = tildes[u].at;
            if (run.cmin == 0 && at > stretch_begin && name_byte(byte(row, at - 1))) {
                // The name before the run stands first in a list opened by a
                // '~' at the start or after something else than a name, or
                // after a comma there: a list of type parameters, as in
                // ~A, B~x, or a tuple. (A constraint, as in ~A extends Foo~B,
                // is a type; so is a list after a keyword, as in
                // readonly ~A, ...Array~B.)
                bool listed = false;
                bool signature = false;  // the one name after "extends ~": see below
                if (u > t && tildes[u - 1].at >= stretch_begin) {
                    const std::size_t p = tildes[u - 1].at;
                    listed = (p == stretch_begin || !name_byte(byte(row, p - 1))) &&
                             !after_keyword(text, stretch_begin, p);
                    for (std::size_t i = p + 1; listed && i < at; ++i)
                        listed = name_byte(byte(row, i)) || row[i] == ' ' || row[i] == ',' || row[i] == '=';
                    std::size_t w = at;
                    while (w > p + 1 && name_byte(byte(row, w - 1))) --w;
                    listed = listed && (w == p + 1 || row[w - 1] == ',' || (row[w - 1] == ' ' && row[w - 2] == ','));
                    signature = w == p + 1 && opens_signature_after_extends(text, stretch_begin, p);
                }
                // A name followed by ':' after the run is a parameter: the
                // run closes a generic signature's type parameters, whose
                // parameter list lost its parenthesis, as in ~A~self: T (or,
                // formatted over lines, ~A, B~ self: T).
                std::size_t e = after;
                if (listed && e < stop && row[e] == ' ') ++e;
                const std::size_t word = e;
                while (e < stop && name_byte(byte(row, e)) && row[e] != '.') ++e;
                const bool parameter =
                    e > word && e < stop && (row[e] == ':' || (row[e] == '?' && e + 1 < stop && row[e + 1] == ':'));
                // Otherwise one '~' between two names, as in Map~K, opens,
                // unless it follows a listed name; but it closes after the
                // one name of a generic function type's type parameters,
                // whose parameter list lost its parenthesis, as in
                // T extends ~U~val… (the parameter's ':' cut off).
                const bool between = after < stop && row[after] != '.' && name_byte(byte(row, after));
                if (parameter || (k == 1 && between && signature))
                    hints.push_back({runs.size(), false, false, run.cmin});
                else if (k == 1 && between && !listed) hints.push_back({runs.size(), true, false, run.cmin});
            }
            if (after_keyword(text, stretch_begin, at)) hints.push_back({runs.size(), true, true, run.cmin});
            if (before_extends(text, after, stop)) hints.push_back({runs.size(), false, true, run.cmin});
            runs.push_back(run);
            u = v;
        }
        // With every hint first; where they leave no reading, with the likely
        // ones alone, then the told ones alone, then without any.
        bool any_likely = false, any_told = false;
        for (const Hint& h : hints) (h.told ? any_told : any_likely) = true;
        constexpr std::pair<bool, bool> tiers[] = {{true, true}, {true, false}, {false, true}, {false, false}};
        bool read = false;
        for (const auto& [likely, told] : tiers) {
            // A tier that asks for a kind of hint the stretch lacks is the
            // same as a later one.
            if ((likely && !any_likely) || (told && !any_told)) continue;
            for (const Hint& h : hints) {
                runs[h.run].cmin = h.cmin;
                runs[h.run].cmax = runs[h.run].length;
            }
            for (const Hint& h : hints) {
                if (!(h.told ? told : likely)) continue;
                TildeRun& r = runs[h.run];
                if (h.opens) r.cmax = 0;
                else r.cmin = r.length;
            }
            if ((read = read_runs(tildes, runs, cut, ahead))) break;
        }
        if (!read)
            for (std::size_t i = t; i < u; ++i) tildes[i].role = Bracket::Unknown;
        t = u;
        begin = stop + (cut ? kCut.size() : 0);
    }
}

bool mermaid_agrees(std::string_view row, std::size_t begin, std::size_t end, std::span<const Tilde> tildes,
                    std::pmr::memory_resource* memory) {
    if (tildes.empty()) return true;

    // The pieces between commas and the commas themselves, in order; a piece
    // is a span of the row and the number of its '~'.
    struct Span {
        std::size_t b, e, first, count;
    };
    std::pmr::vector<Span> sets(memory);
    std::size_t u = 0;
    auto span = [&](std::size_t b, std::size_t e) {
        const std::size_t first = u;
        while (u < tildes.size() && tildes[u].at < e) ++u;
        sets.push_back({b, e, first, u - first});
    };
    for (std::size_t b = begin;;) {
        const std::size_t comma = row.substr(0, end).find(',', b);
        if (comma == std::string_view::npos) {
            span(b, end);
            break;
        }
        span(b, comma);
        span(comma, comma + 1);
        b = comma + 1;
    }

    // Mermaid's joins: a comma between two pieces of one '~' each makes one
    // piece of the three, in place of the piece already written before it.
    std::pmr::vector<Span> out(memory);
    out.reserve(sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const bool comma = i % 2 == 1;
        if (comma && i + 1 < sets.size() && sets[i - 1].count == 1 && sets[i + 1].count == 1) {
            const Span joined{sets[i - 1].b, sets[i + 1].e, sets[i - 1].first, 2};
            // The piece given up began before the pair: its text is lost.
            if (out.back().b != joined.b) return false;
            out.back() = joined;
            ++i;
            continue;
        }
        out.push_back(sets[i]);
    }

    // Each piece pairs its first '~' with its last, inwards; with an odd
    // number, a leading '~' is left alone first. A '~' the text cannot tell
    // is right only where it stays a '~': a bracket there may point the
    // wrong way.
    auto shows = [](const Tilde& tilde, char c) {
        switch (tilde.role) {
            case Bracket::Open: return c == '<';
            case Bracket::Close: return c == '>';
            case Bracket::Unknown: break;
        }
        return c == '~';
    };
    for (const Span& p : out) {
        if (p.count < 2) {
            if (p.count == 1 && !shows(tildes[p.first], '~')) return false;
            continue;
        }
        std::size_t lo = p.first, hi = p.first + p.count - 1;
        if (p.count % 2 == 1 && tildes[lo].at == p.b) {
            if (!shows(tildes[lo], '~')) return false;
            ++lo;
        }
        for (; lo < hi; ++lo, --hi)
            if (!shows(tildes[lo], '<') || !shows(tildes[hi], '>')) return false;
        if (lo == hi && !shows(tildes[lo], '~')) return false;
    }
    return true;
}

}  // namespace kestro::mermaid
