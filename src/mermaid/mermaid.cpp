#include "mermaid/mermaid.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "mermaid/generics.h"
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

// Words that the class-diagram lexer takes as keywords before it would take
// them as a name, in some position where an identifier or a namespace name
// stands (sorted, for the binary search).
constexpr std::array<std::string_view, 17> kKeywords = {
    "_blank", "_parent", "_self", "_top", "call",      "callback", "class", "classDef", "classDiagram",
    "click",  "cssClass", "href", "link", "namespace", "note",     "o",     "style"};
static_assert(std::is_sorted(kKeywords.begin(), kKeywords.end()));

// The own properties of Object.prototype. Mermaid keeps classes and
// namespaces in plain objects keyed by identifier, so a node or namespace of
// one of these names reads the inherited property: the renderer throws, or
// the node is lost (sorted, for the binary search).
constexpr std::array<std::string_view, 12> kObjectNames = {
    "__defineGetter__", "__defineSetter__",     "__lookupGetter__", "__lookupSetter__",
    "__proto__",        "constructor",          "hasOwnProperty",   "isPrototypeOf",
    "propertyIsEnumerable", "toLocaleString",   "toString",         "valueOf"};
static_assert(std::is_sorted(kObjectNames.begin(), kObjectNames.end()));

bool is_object_name(std::string_view id) {
    return std::binary_search(kObjectNames.begin(), kObjectNames.end(), id);
}

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `c` at `i` has the same character beside it.
bool in_run(std::string_view text, std::size_t i) {
    return (i > 0 && text[i - 1] == text[i]) || (i + 1 < text.size() && text[i + 1] == text[i]);
}

// '#' at `i` starts "#word;", which Mermaid decodes as an entity.
bool starts_entity(std::string_view text, std::size_t i) {
    std::size_t j = i + 1;
    while (j < text.size() && is_word_char(text[j])) ++j;
    return j > i + 1 && j < text.size() && text[j] == ';';
}

// The byte length of a JavaScript white space character (`\s`) that ends
// just before `end`, or 0. A multi-byte one begins with a lead byte, which
// never stands among another character's last bytes, so looking back is safe.
std::size_t js_space_before(std::string_view text, std::size_t end) {
    if (end == 0) return 0;
    const unsigned char last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) return utf8::is_js_space(last) ? 1 : 0;
    for (std::size_t n = 2; n <= 3 && n <= end; ++n) {
        std::size_t pos = end - n;
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0xC0) continue;
        const char32_t c = utf8::next(text, pos);
        if (pos == end && utf8::is_js_space(c)) return n;
    }
    return 0;
}

// "direction", white space and a direction at `i`: both lexers take a line
// holding that anywhere for a direction statement and drop the rest of it.
// Their white space is JavaScript's `\s`.
bool starts_direction(std::string_view text, std::size_t i) {
    constexpr std::string_view word = "direction";
    if (text.substr(i, word.size()) != word) return false;
    std::size_t pos = i + word.size();
    std::size_t blanks = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        if (!utf8::is_js_space(utf8::next(text, pos))) {
            pos = at;
            break;
        }
        ++blanks;
    }
    if (blanks == 0) return false;
    const std::string_view dir = text.substr(pos, 2);
    return dir == "TB" || dir == "BT" || dir == "RL" || dir == "LR" || dir == "TD";
}

// Whether a ':' stands in the current run of non-blank text (blanks being
// JavaScript's white space), read forward and only as far as asked, so that
// a text is read once however many '#' it holds.
class ColonRun {
public:
    explicit ColonRun(std::string_view text) : text_(text) {}

    // A ':' stands before `i` with no white space between them. `i` does not
    // go back from one call to the next.
    bool before(std::size_t i) {
        while (pos_ < i) {
            const unsigned char b = static_cast<unsigned char>(text_[pos_]);
            const char32_t c = b < 0x80 ? (++pos_, b) : utf8::next(text_, pos_);
            if (utf8::is_js_space(c)) colon_ = false;
            else if (c == ':') colon_ = true;
        }
        return colon_;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool colon_ = false;
};

// A '#' of `text` has a ':' before it in its run.
bool colon_before_hash(std::string_view text) {
    ColonRun colon(text);
    for (std::size_t i = text.find('#'); i != std::string_view::npos; i = text.find('#', i + 1))
        if (colon.before(i)) return true;
    return false;
}

// Mermaid drops the last ';' of a line holding "style" or "classDef", then
// ':' and a '#' with no blank between them: it takes the line for a style
// statement and so breaks the entity that ';' closes. No ':' of the text is
// left with a '#' after it before the next white space (JavaScript's `\s`;
// right to left, because an encoded ':' brings a '#' of its own).
void guard_colons(std::string& out, std::size_t start) {
    // Whether there is such a ':' at all, left to right: most texts hold
    // none.
    if (!colon_before_hash(std::string_view(out).substr(start))) return;
    std::string tail;
    tail.reserve(out.size() - start + 16);
    bool hash_ahead = false;
    for (std::size_t i = out.size(); i-- > start;) {
        const char c = out[i];
        if (js_space_before(out, i + 1)) hash_ahead = false;
        else if (c == '#') hash_ahead = true;
        if (c == ':' && hash_ahead) tail += ";85#";  // "#58;" reversed
        else tail += c;
    }
    out.resize(start);
    out.append(tail.rbegin(), tail.rend());
}

// A title that YAML (js-yaml, JSON schema) reads back unchanged as a plain
// scalar, and that Mermaid's tag clean-up, which runs over the front matter
// too, leaves alone (no '<'). The empty title stays plain as well: it reads
// as null, which Mermaid treats as no title, as it would "".
bool plain_title(std::string_view t) {
    if (t.empty()) return true;
    constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
    const char first = t.front();
    if (indicators.find(first) != std::string_view::npos) {
        const bool may_start = first == '-' || first == '?' || first == ':';
        if (!may_start || t.size() == 1 || t[1] == ' ' || t[1] == '\t') return false;
    }
    if (first == ' ' || first == '\t' || t.back() == ' ' || t.back() == '\t' || t.back() == ':') return false;
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t at = pos;
        const char32_t c = utf8::next(t, pos);
        if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || c == '<' || c == 0x2028 || c == 0x2029 ||
            c == 0xFEFF || c == 0xFFFE || c == 0xFFFF)
            return false;
        if (c == ':' && (t[pos] == ' ' || t[pos] == '\t')) return false;  // pos < size: no trailing ':'
        if (c == '#' && at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t')) return false;
    }
    // Texts that resolve to null, a boolean or a number.
    constexpr std::array<std::string_view, 10> words = {"~",    "null", "Null",  "NULL",  "true",
                                                         "True", "TRUE", "false", "False", "FALSE"};
    if (std::find(words.begin(), words.end(), t) != words.end()) return false;
    std::string_view n = t;
    if (n.front() == '+' || n.front() == '-') n.remove_prefix(1);
    if (!n.empty() && ((n.front() >= '0' && n.front() <= '9') || n.front() == '.')) {
        const bool numeric = std::all_of(n.begin(), n.end(), [](char c) {
            return is_word_char(c) || c == '.' || c == '+' || c == '-';
        });
        if (numeric) return false;
    }
    return true;
}

// What stands for text[i] in `place`: an entity code (or a blank), or
// nothing when the byte stays.
std::string_view code_at(std::string_view text, std::size_t i, Place place) {
    switch (text[i]) {
        // Mermaid's tag clean-up turns ="..." into ='...' wherever a '<' and
        // a word open a tag, as "<<" of a stereotype does.
        case '"':
            if (place == Place::Label || place == Place::FlowLabel || place == Place::HtmlLabel) return "'";
            if (i > 0 && text[i - 1] == '=') return "#quot;";
            return {};
        // A class block's own braces.
        case '{': return place == Place::Row ? "#123;" : "";
        case '}': return place == Place::Row ? "#125;" : "";
        case ':': return place == Place::EdgeLabel ? "#58;" : "";
        case ';': return place == Place::EdgeLabel ? "#59;" : "";
        // "%%" opens a directive anywhere and a comment at a line start.
        case '%': return in_run(text, i) ? "#37;" : "";
        // "$$" encloses KaTeX math. An HtmlLabel's codes are decoded before
        // Mermaid looks for it, so there only an element between helps.
        case '$':
            if (place == Place::HtmlLabel) return i + 1 < text.size() && text[i + 1] == '$' ? "$<span></span>" : "";
            return in_run(text, i) ? "#36;" : "";
        // Backslash-n is a line break in a flowchart's labels.
        case '\\':
            if (i + 1 == text.size() || text[i + 1] != 'n') return {};
            if (place == Place::HtmlLabel) return "\\<span></span>";
            return place == Place::FlowLabel ? "#92;" : "";
        case '<': return "#lt;";
        // "=>" of a function type stays: without a '<' no tag can form.
        case '>': return i == 0 || text[i - 1] != '=' ? "#gt;" : "";
        // A line break would end the statement; shown on one line, it is a
        // blank (the flowchart's labels drop an entity for it).
        case '\r':
        case '\n': return " ";
        // An HTML character reference.
        case '&':
            return i + 1 < text.size() && (is_ascii_alpha(text[i + 1]) || text[i + 1] == '#') ? "#amp;" : "";
        case '#': return starts_entity(text, i) ? "#35;" : "";
        // A label that starts with one is Markdown.
        case '`': return "#96;";
        case 'n': return i >= 8 && starts_direction(text, i - 8) ? "#110;" : "";
        default: return {};
    }
}

// The bytes that may take a code, by byte value, but for ':' (a code only
// in an edge label, else harmless without a '#', which is here) and '\\' (a
// code only before 'n' in a flowchart's label; plain_text looks for that
// pair itself).
constexpr std::array<bool, 256> kRare = [] {
    std::array<bool, 256> table{};
    for (char c : std::string_view("\"{};%$<>\r\n&`#")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// "direction" followed by white space and a direction anywhere in `text`.
bool holds_direction(std::string_view text) {
    for (std::size_t at = text.find("direction"); at != std::string_view::npos; at = text.find("direction", at + 1))
        if (starts_direction(text, at)) return true;
    return false;
}

// How member_row's feed treats an input byte. kRowStop: not simply
// appended (white space, a brace, a parenthesis that is counted, a byte of a
// multi-byte character); kRowRare: may take a code (kRare); kRowD: may begin
// "direction".
constexpr unsigned kRowStop = 1, kRowRare = 2, kRowD = 4;
constexpr std::array<unsigned char, 256> kRowByte = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (b >= 0x80 || (b >= 0x09 && b <= 0x0D) || b == ' ' || c == '{' || c == '}' || c == '(' || c == ')')
            table[b] |= kRowStop;
        if (kRare[b]) table[b] |= kRowRare;
        if (c == 'd') table[b] |= kRowD;
    }
    return table;
}();

// Nothing in `text` that append_text would change: no code, and no ':' that
// guard_colons would encode. This runs over every label and row, so a byte
// that takes no code costs one look-up, the bytes up to a '#' one more read
// for a ':' that guard_colons would see, and "direction" one substring
// search.
bool plain_text(std::string_view text, Place place) {
    if (place == Place::EdgeLabel && text.find(':') != std::string_view::npos) return false;
    if ((place == Place::FlowLabel || place == Place::HtmlLabel) && text.find("\\n") != std::string_view::npos)
        return false;
    unsigned seen = 0;
    ColonRun colon(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned k = kRowByte[static_cast<unsigned char>(text[i])];
        seen |= k;
        if ((k & kRowRare) && (!code_at(text, i, place).empty() || (text[i] == '#' && colon.before(i))))
            return false;
    }
    return !(seen & kRowD) || !holds_direction(text);
}

void append_hex(std::string& out, std::string_view prefix, char32_t c, int digits) {
    constexpr char hex[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

// The double-quoted form: '\\' and what may not stand raw are escapes; '<'
// too, so that Mermaid's tag clean-up finds no tag to rewrite.
void append_quoted_title(std::string& out, std::string_view t) {
    out += '"';
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t at = pos;
        const char32_t c = utf8::next(t, pos);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F || c == '<') append_hex(out, "\\x", c, 2);
        else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
                 c == 0xFFFF)
            append_hex(out, "\\u", c, 4);
        else out.append(t, at, pos - at);
    }
    out += '"';
}

// Each ASCII byte as sanitize_id writes it.
constexpr std::array<char, 128> kIdByte = [] {
    std::array<char, 128> table{};
    for (int b = 0; b < 128; ++b) {
        const bool keep = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        table[b] = keep ? static_cast<char>(b) : '_';
    }
    return table;
}();

// sanitize_id appended to `out`. Every character becomes one byte, so the
// result is written in place and trimmed to the bytes used.
void append_sanitized(std::string& out, std::string_view text) {
    const bool lead_digit = !text.empty() && text[0] >= '0' && text[0] <= '9';
    const std::size_t start = out.size();
    out.resize(start + lead_digit + text.size());
    char* const first = out.data() + start;
    char* o = first;
    if (lead_digit) *o++ = '_';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            *o++ = kIdByte[b];
            ++pos;
        } else {
            utf8::next(text, pos);
            *o++ = '_';
        }
    }
    out.resize(start + static_cast<std::size_t>(o - first));
}

// Hands out the namespace names and node identifiers of one diagram. A
// wanted name that is already taken (by an earlier claim of the same base, by
// a suffixed name of another base that happens to spell it, or reserved) is
// passed over: the count goes on until a free one is found, so no two
// namespaces or nodes ever share one, and none is a keyword or a property
// name of Object.prototype.
//
// The identifiers handed out are views into the pool's own storage, valid
// while the pool lives: one diagram holds tens of thousands of them, and a
// string (and its allocation) each would cost more than the look-ups.
class Identifiers {
public:
    explicit Identifiers(std::size_t expected) {
        slots_.reserve(expected + kKeywords.size() + kObjectNames.size());
        // Static storage, so the keys need no copy.
        for (std::string_view k : kKeywords) slots_[k].taken = true;
        for (std::string_view k : kObjectNames) slots_[k].taken = true;
    }

    std::string_view claim(std::string_view wanted) {
        const auto at = find_or_add_entry(wanted);
        const std::string_view base = at->first;  // stored: `wanted` may be the caller's scratch
        Slot& slot = at->second;                   // node-based map: survives the insertions below
        if (slot.claims == 0 && !slot.taken) {
            slot.claims = 1;
            slot.taken = true;
            return base;
        }
        std::size_t n = std::max<std::size_t>(slot.claims, 1);
        while (true) {
            const auto other = find_or_add_entry(suffixed(base, n));
            if (!other->second.taken) {
                other->second.taken = true;
                slot.claims = n + 1;
                return other->first;
            }
            ++n;
        }
    }

private:
    struct Slot {
        std::size_t claims = 0;  // times claimed as a base
        bool taken = false;      // handed out as an identifier
    };
    using Slots = HashMap<std::string_view, Slot>;

    // The entry of `id`, added when missing; its key is a copy in the pool's
    // storage. The copy is made first and given back when the entry exists
    // already, so the text is hashed once.
    Slots::iterator find_or_add_entry(std::string_view id) {
        const std::string_view stored = store(id);
        const auto [at, fresh] = slots_.try_emplace(stored);
        if (!fresh) used_ -= stored.size();  // the last text stored
        return at;
    }

    std::string_view suffixed(std::string_view base, std::size_t n) {
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
        scratch_.assign(base);
        scratch_ += '_';
        scratch_.append(digits, end);
        return scratch_;
    }

    // Appends `text` to the current block, or to a new one where it does not
    // fit; blocks never move.
    std::string_view store(std::string_view text) {
        if (blocks_.empty() || block_size_ - used_ < text.size()) {
            block_size_ = std::max(kBlockSize, text.size());
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
            used_ = 0;
        }
        char* const at = blocks_.back().get() + used_;
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }

    static constexpr std::size_t kBlockSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_size_ = 0;
    std::size_t used_ = 0;
    std::string scratch_;
    Slots slots_;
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
    append_sanitized(out, text);
    return out;
}

bool is_keyword(std::string_view id) {
    return std::binary_search(kKeywords.begin(), kKeywords.end(), id);
}

std::string namespace_name(std::string_view key) {
    std::string name = sanitize_id(key);
    if (is_keyword(name) || is_object_name(name)) name.insert(name.begin(), '_');
    return name;
}

namespace {

// `text` appended with code(i) in place of each byte i that takes one.
template <class Code>
void append_coded(std::string& out, std::string_view text, Code&& code) {
    const std::size_t start = out.size();
    bool hash = false;  // a '#' was written: see guard_colons
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view c = code(i);
        if (c.empty()) {
            hash = hash || text[i] == '#';
            out += text[i];
        } else {
            hash = hash || c.front() == '#';
            out += c;
        }
    }
    if (hash) guard_colons(out, start);
}

// append_text for a text that plain_text found not plain.
void append_encoded(std::string& out, std::string_view text, Place place) {
    append_coded(out, text, [&](std::size_t i) { return code_at(text, i, place); });
}

constexpr std::size_t npos = std::string_view::npos;

// What Mermaid's member parser reads in a line of a class block: a ')'
// makes it a method, whose parameters follow the last '(' before the last
// ')'; a pair of '~' encloses a generic's arguments; a closing '$' or '*'
// (of the trimmed line, or after a method's ')') is its classifier. The
// line's own marks are given by position and stay; every other parenthesis,
// every '~' in [tilde_begin, tilde_end) and a '$' or '*' at `last` are text.
struct RowSyntax {
    std::size_t open = npos, close = npos, classifier = npos;
    std::size_t tilde_begin = 0, tilde_end = 0;
    std::size_t last = npos;
};

// The bytes that may take a code in a row: those of code_at and the
// member syntax.
constexpr std::array<bool, 256> kRowCodable = [] {
    std::array<bool, 256> table{};
    for (char c : std::string_view("\"{}:;%$<>\r\n&#`n\\()~*")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

std::string_view row_code_at(std::string_view row, std::size_t i, const RowSyntax& s) {
    if (!kRowCodable[static_cast<unsigned char>(row[i])]) return {};
    if (i == s.open || i == s.close || i == s.classifier) return {};
    switch (row[i]) {
        case '(': return "#40;";
        case ')': return "#41;";
        case '~':
            if (i >= s.tilde_begin && i < s.tilde_end) return "#126;";
            break;
        case '$':
            if (i == s.last) return "#36;";
            break;
        case '*':
            if (i == s.last) return "#42;";
            break;
        default: break;
    }
    return code_at(row, i, Place::Row);
}

// The position of a closing '$' or '*' of `line` once Mermaid has trimmed
// it (JavaScript's white space), or npos.
std::size_t closing_classifier(std::string_view line) {
    std::size_t end = line.size();
    while (const std::size_t n = js_space_before(line, end)) end -= n;
    return end > 0 && (line[end - 1] == '$' || line[end - 1] == '*') ? end - 1 : npos;
}

// A '~' or a closing '$' or '*' takes a code.
bool reads_syntax(const RowSyntax& s) { return s.tilde_end > s.tilde_begin || s.last != npos; }

}  // namespace

void append_text(std::string& out, std::string_view text, Place place) {
    if (place == Place::Note) {
        RowSyntax s;
        if (std::count(text.begin(), text.end(), '~') >= 2) s.tilde_end = text.size();
        s.last = closing_classifier(text);
        if (text.find_first_of("()") == std::string_view::npos && !reads_syntax(s) && plain_text(text, Place::Row))
            out += text;
        else append_coded(out, text, [&](std::size_t i) { return row_code_at(text, i, s); });
        return;
    }
    if (plain_text(text, place)) out += text;
    else append_encoded(out, text, place);
}

void append_title(std::string& out, std::string_view title) {
    std::string t(title);
    std::replace(t.begin(), t.end(), '"', '\'');
    out += "---\ntitle: ";
    if (plain_title(t)) out += t;
    else append_quoted_title(out, t);
    out += "\n---\n";
}

namespace {

// What a piece of a raw row is: the row's own text or one of its marks,
// the member's name, or another of its texts.
enum class Piece : std::uint8_t { Own, Open, Close, Classifier, Name, Text };

// The static '$' or abstract '*' mark of a member, or the empty text.
std::string_view classifier_of(const Member& member) { return member.is_abstract ? "*" : member.is_static ? "$" : ""; }

// A changed field's row ends with its change marker. Mermaid takes a '$' or
// '*' for the field's mark only as the row's last character, so there the
// mark follows the marker; a method's mark stands after its parentheses.
bool mark_after_marker(const Member& member, bool show_change) {
    return show_change && !member.is_method && member.change != Change::Unchanged && !classifier_of(member).empty();
}

// Calls f with each piece of a member's raw row and its kind, in order; a
// field's mark only when `with_mark` is true.
template <class F>
void for_each_piece(const Member& member, bool compact, bool with_mark, F&& f) {
    const std::string_view classifier = classifier_of(member);
    f(visibility_marker(member.visibility), Piece::Own);
    f(member.name, Piece::Name);
    if (member.is_method) {
        f("(", Piece::Open);
        if (compact) {
            for (std::size_t i = 0; i < member.param_names.size(); ++i) {
                if (i) f(", ", Piece::Own);
                f(member.param_names[i], Piece::Text);
            }
        } else {
            f(member.detail, Piece::Text);
        }
        f(")", Piece::Close);
        f(classifier, Piece::Classifier);
        if (member.returns) {
            f(" ", Piece::Own);
            f(*member.returns, Piece::Text);
        }
    } else {
        if (!member.detail.empty()) {
            f(" : ", Piece::Own);
            f(member.detail, Piece::Text);
        }
        if (with_mark) f(classifier, Piece::Classifier);
    }
}

// A name written as a string or computed key keeps its '~' as written; in
// other names (a union arm is named by its type text) a pair of '~' is a
// generic's brackets, as in types.
bool literal_name(std::string_view name) {
    return !name.empty() && (name.front() == '"' || name.front() == '\'' || name.front() == '`' || name.front() == '[');
}

}  // namespace

namespace {

// Past the JavaScript white space at the start of row[begin, end).
std::size_t skip_js_space(std::string_view row, std::size_t begin, std::size_t end) {
    while (begin < end) {
        std::size_t pos = begin;
        if (!utf8::is_js_space(utf8::next(row, pos))) break;
        begin = pos;
    }
    return begin;
}

// Where Mermaid's text of a name starts: a name that starts with a blank
// keeps one.
std::size_t name_start(std::string_view row, std::size_t begin, std::size_t end) {
    return begin < end && row[begin] == ' ' ? begin : skip_js_space(row, begin, end);
}

// The '~' that Mermaid would see in a row and that it would read otherwise
// than the row's texts tell, with what each stands for; none when Mermaid's
// reading shows them all as they are. `typed` lists the spans of the texts
// whose '~' are a type's brackets; every other '~' stands for itself.
std::pmr::vector<Tilde> misread_brackets(std::string_view row, bool method, const RowSyntax& syntax,
                                         std::span<const std::pair<std::size_t, std::size_t>> typed,
                                         std::pmr::memory_resource* memory) {
    std::pmr::vector<Tilde> tildes(memory);
    for (std::size_t i = row.find('~'); i != std::string_view::npos; i = row.find('~', i + 1))
        if (i < syntax.tilde_begin || i >= syntax.tilde_end) tildes.push_back({i});
    // The '~' of row[begin, end), which start at or after tildes[from].
    auto within = [&](std::size_t from, std::size_t begin, std::size_t end) {
        while (from < tildes.size() && tildes[from].at < begin) ++from;
        std::size_t to = from;
        while (to < tildes.size() && tildes[to].at < end) ++to;
        return std::span<Tilde>(tildes).subspan(from, to - from);
    };
    std::size_t t = 0;
    for (const auto& [begin, end] : typed) {
        const std::span<Tilde> these = within(t, begin, end);
        read_brackets(row, begin, end, these, memory);
        t = static_cast<std::size_t>(these.data() - tildes.data()) + these.size();
    }

    // The texts Mermaid reads apart: a field's whole text after its
    // visibility and before its mark; a method's name, its parameters and
    // its return type.
    auto agrees = [&](std::size_t begin, std::size_t end) {
        return mermaid_agrees(row, begin, end, within(0, begin, end), memory);
    };
    bool same;
    if (!method) {
        const std::size_t end = syntax.classifier != npos ? syntax.classifier : row.size();
        same = agrees(name_start(row, 1, end), end);
    } else {
        const std::size_t returns = syntax.close + 1 + (syntax.classifier == syntax.close + 1);
        same = agrees(name_start(row, 1, syntax.open), syntax.open) &&
               agrees(skip_js_space(row, syntax.open + 1, syntax.close), syntax.close) &&
               agrees(skip_js_space(row, returns, row.size()), row.size());
    }
    if (same) tildes.clear();
    return tildes;
}

// A bracket as an entity code.
std::string_view spelled(Bracket role) {
    switch (role) {
        case Bracket::Open: return "#60;";
        case Bracket::Close: return "#62;";
        case Bracket::Unknown: break;
    }
    return "#126;";
}

}  // namespace

void append_member_row(std::string& out, const Member& member, bool show_change, bool compact, bool key_name) {
    // The raw row is fed piece by piece onto the end of `out`. Whitespace
    // runs become one blank, judged on the text with its braces still in
    // place; the braces themselves are dropped, so a brace that stood between
    // blanks leaves both blanks behind.
    //
    // A blank stands for at least one white space byte that is dropped, so
    // the row is never longer than its pieces: room for them is made once and
    // the row is written straight into it.
    const bool with_mark = !mark_after_marker(member, show_change);
    const std::size_t start = out.size();
    std::size_t room = 0;
    for_each_piece(member, compact, with_mark, [&](std::string_view piece, Piece) { room += piece.size(); });
    out.resize(start + room);
    char* const first = out.data() + start;
    char* o = first;
    bool gap = false;
    bool started = false;
    unsigned seen = 0;  // kRowRare and kRowD of the bytes written
    std::size_t parens = 0;
    bool literal = false;  // the name is written as a string or key
    bool tilde_in_name = false;
    RowSyntax syntax;
    // Rows are short: the working memory of their brackets starts on the
    // stack.
    std::array<std::byte, 2048> stack;
    std::pmr::monotonic_buffer_resource memory(stack.data(), stack.size());
    // The texts whose '~' are a type's brackets, as spans of the row: the
    // name unless it is literal, the detail or parameter names, the return
    // type. Only those holding a '~' are kept.
    std::pmr::vector<std::pair<std::size_t, std::size_t>> typed(&memory);
    for_each_piece(member, compact, with_mark, [&](std::string_view piece, Piece kind) {
        const std::size_t begin = static_cast<std::size_t>(o - first);
        if (kind == Piece::Name) {
            syntax.tilde_begin = begin;
            literal = key_name || literal_name(piece);
            tilde_in_name = literal && piece.find('~') != std::string_view::npos;
        }
        const char* const p = piece.data();
        const std::size_t n = piece.size();
        std::size_t pos = 0;
        while (pos < n) {
            // A run of bytes that are kept as they are goes in whole.
            std::size_t end = pos;
            unsigned flags = 0;
            for (unsigned k; end < n && !((k = kRowByte[static_cast<unsigned char>(p[end])]) & kRowStop); ++end)
                flags |= k;
            if (end > pos) {
                if (gap && started) *o++ = ' ';
                gap = false;
                started = true;
                seen |= flags;
                std::memcpy(o, p + pos, end - pos);
                o += end - pos;
                pos = end;
                if (pos == n) break;
            }
            const std::size_t at = pos;
            const unsigned char b = static_cast<unsigned char>(p[at]);
            const char32_t c = b < 0x80 ? (++pos, b) : utf8::next(piece, pos);
            if (utf8::is_whitespace(c)) {
                gap = true;
                continue;
            }
            if (gap && started) *o++ = ' ';
            gap = false;
            started = true;
            if (c == '{' || c == '}') continue;
            parens += c == '(' || c == ')';
            seen |= kRowByte[b] & (kRowRare | kRowD);
            for (std::size_t i = at; i < pos; ++i) *o++ = p[i];
        }
        // The marks are one byte each, never dropped.
        const std::size_t end = static_cast<std::size_t>(o - first);
        if (kind == Piece::Name) syntax.tilde_end = end;
        else if (kind == Piece::Open) syntax.open = end - 1;
        else if (kind == Piece::Close) syntax.close = end - 1;
        else if (kind == Piece::Classifier && !piece.empty()) syntax.classifier = end - 1;
        if (((kind == Piece::Name && !literal) || kind == Piece::Text) && piece.find('~') != std::string_view::npos)
            typed.emplace_back(begin, end);
    });

    const std::string_view row(first, static_cast<std::size_t>(o - first));
    // Mermaid's member syntax in the texts: parentheses besides the row's
    // own, a name's '~' pair, a closing '$' or '*' where the row has no
    // classifier and no change marker follows.
    if (!tilde_in_name || std::count(row.begin(), row.end(), '~') < 2) syntax.tilde_begin = syntax.tilde_end = 0;
    if (syntax.classifier == npos && !(show_change && member.change != Change::Unchanged))
        syntax.last = closing_classifier(row);
    // A type's brackets that Mermaid would read otherwise than the text
    // tells are spelled out.
    std::pmr::vector<Tilde> brackets(&memory);
    if (!typed.empty()) brackets = misread_brackets(row, member.is_method, syntax, typed, &memory);
    const std::size_t own_parens = member.is_method ? 2 : 0;
    // The row is built already: only a row holding a rare byte, the word
    // "direction" or member syntax is looked at again.
    if (parens > own_parens || reads_syntax(syntax) || !brackets.empty() ||
        (((seen & kRowRare) || ((seen & kRowD) && row.find("direction") != std::string_view::npos)) &&
         !plain_text(row, Place::Row))) {
        const std::pmr::string raw(row, &memory);
        out.resize(start);
        std::size_t next = 0;  // the next of `brackets`
        append_coded(out, raw, [&](std::size_t i) {
            if (next < brackets.size() && brackets[next].at == i) return spelled(brackets[next++].role);
            return row_code_at(raw, i, syntax);
        });
    } else {
        out.resize(start + row.size());
    }
    if (show_change) out += change_marker(member.change);
    if (!with_mark) out += classifier_of(member);
}

bool names_are_keys(const Class& c) { return c.annotation && *c.annotation == "schema"; }

std::string member_row(const Member& member, bool show_change, bool compact, bool key_name) {
    std::string out;
    out.reserve(member.name.size() + member.detail.size() + 16);
    append_member_row(out, member, show_change, compact, key_name);
    return out;
}

Result<std::string> render(const CodeGraph& graph, const RenderOptions& options) {
    // 1. The classes drawn: module boxes only on request. A view, not a copy.
    std::vector<const Class*> classes;
    classes.reserve(graph.classes.size());
    for (const Class& c : graph.classes)
        if (options.show_modules || !c.is_module_box()) classes.push_back(&c);

    std::string out;
    // 2-4. Front matter, header, direction. A diagram without a statement is
    // rejected, so an empty one gets Mermaid's default direction.
    if (options.title) append_title(out, *options.title);
    out += "classDiagram\n";
    if (options.direction) {
        out += "    direction ";
        out += *options.direction;
        out += '\n';
    } else if (classes.empty()) {
        out += "    direction TB\n";
    }

    // 6. Member changes alone do not make a diff.
    const bool diff_mode =
        std::any_of(classes.begin(), classes.end(), [](const Class* c) { return c->change != Change::Unchanged; });

    // 7. Groups by key; the empty key (no namespace) sorts first. The classes
    // of one module stand together in the graph, so a key like the last one
    // goes to the last group without a look-up.
    std::map<std::string_view, std::vector<std::size_t>> groups;
    std::vector<std::size_t>* last_group = nullptr;  // map nodes stay put
    std::string_view last_key;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        std::string_view key;
        if (options.grouping == Grouping::Module) {
            key = classes[i]->module;
        } else if (options.grouping == Grouping::Component) {
            const auto found = options.component_of.find(classes[i]->qualified);
            if (found != options.component_of.end()) key = found->second;
        }
        if (!last_group || key != last_key) {
            last_group = &groups[key];
            last_key = key;
        }
        last_group->push_back(i);
    }

    // 5. Identifiers, in graph order, after the groups: namespace names are
    // claimed first. A node named like its namespace makes the renderer
    // fail ("would create a cycle"), so the class gives way and the
    // namespace keeps its name. Two keys that sanitise alike would be merged
    // into one namespace, so the later one takes the next free name.
    Identifiers identifiers(classes.size() + groups.size() + 16);
    std::vector<std::string_view> namespaces;
    namespaces.reserve(groups.size());
    for (const auto& group : groups)
        namespaces.push_back(group.first.empty() ? std::string_view() : identifiers.claim(namespace_name(group.first)));
    std::vector<std::string_view> ids;
    ids.reserve(classes.size());
    std::string wanted;
    for (const Class* c : classes) {
        wanted.clear();
        append_sanitized(wanted, c->qualified);
        ids.push_back(identifiers.claim(wanted));
    }

    // 8. Classes.
    std::size_t group_index = 0;
    for (const auto& [key, members] : groups) {
        const std::string_view namespace_id = namespaces[group_index++];
        const std::string_view ind = key.empty() ? "    " : "        ";
        if (!key.empty()) {
            out += "    namespace ";
            out += namespace_id;
            out += " {\n";
        }
        for (std::size_t i : members) {
            const Class& c = *classes[i];
            out += ind;
            out += "class ";
            out += ids[i];
            out += "[\"";
            append_text(out, options.grouping == Grouping::None ? c.qualified : c.name, Place::Label);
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
                append_text(out, *c.annotation, Place::Row);
                out += ">>\n";
            }
            const bool keys = names_are_keys(c);
            if (options.show_members)
                for (const Member& m : c.members) {
                    out += ind;
                    out += "    ";
                    append_member_row(out, m, diff_mode, false, keys);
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
    HashMap<std::string_view, std::string_view> external_ids;
    std::vector<std::pair<std::string_view, std::string_view>> externals;  // (identifier, name), once each
    for (const resolve::IndexedEdge& e : edges) {
        std::string_view target;
        if (e.to != resolve::IndexedEdge::external) {
            target = ids[e.to];
        } else {
            if (!options.include_externals) continue;
            auto [at, fresh] = external_ids.try_emplace(e.external_name);
            if (fresh) {
                wanted.assign("ext_");
                append_sanitized(wanted, e.external_name);
                at->second = identifiers.claim(wanted);
                externals.emplace_back(at->second, e.external_name);
            }
            target = at->second;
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
    for (const auto& [id, name] : externals) {
        out += "    class ";
        out += id;
        out += "[\"";
        append_text(out, name, Place::Label);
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
