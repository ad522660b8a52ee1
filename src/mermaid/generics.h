// Generic brackets in member rows.
//
// A type text writes every '<', '>', '[' and ']' as '~'. Mermaid turns '~'
// back into brackets on its own terms: it splits a member's text at every
// ',', joins two neighbouring pieces that hold one '~' each (dropping the
// joined piece before them when a third such piece follows), and pairs the
// first '~' of a piece with its last, inwards. That is right for one chain
// of nested generics and wrong for siblings. So a row's own reading of its
// '~' is worked out first and set beside Mermaid's; where they differ, or
// where Mermaid would turn a '~' the reading cannot tell into a bracket, the
// row spells its brackets as entity codes, which Mermaid leaves alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

namespace kestro::mermaid {

enum class Bracket : std::uint8_t { Unknown, Open, Close };

// A '~' of a row, by its position, and what it stands for.
struct Tilde {
    std::size_t at;
    Bracket role = Bracket::Unknown;
};

// Sets the role of each of `tildes`, the '~' of one type text row[begin,
// end) in order, where the text tells it; the others are Unknown. The '~'
// of a run are closers, then openers; one before the end or before ',', '|',
// '&', ';', '?', '[' or "=>" closes ("[], " aside, and a text cut inside
// it). One after the keyword "readonly", "extends" or "keyof" opens, one
// before " extends" closes and one between two names (Map~K) opens, or
// closes after the one name that follows "extends ~" where no tuple stands
// before the keyword (T extends ~U~val…), unless that leaves no reading:
// then the keywords give way first, then the names. A reading keeps the
// depth from going below zero and ends at zero, unless the text was cut
// short with "…"; after a "…" (the next parameter of a list) the depth
// starts afresh. Where no
// reading or several fit, the '~' stay Unknown. Linear in the text.
// Working memory comes from `memory`.
void read_brackets(std::string_view row, std::size_t begin, std::size_t end, std::span<Tilde> tildes,
                   std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// Whether Mermaid, reading row[begin, end) as one text of a member (a
// field's whole text, or a method's name, parameters or return type: it
// starts where Mermaid's trimmed text does), shows every one of `tildes`
// (the '~' it sees there, in order) as its role asks, an Unknown one as a
// '~', and drops no character. Linear in the text.
bool mermaid_agrees(std::string_view row, std::size_t begin, std::size_t end, std::span<const Tilde> tildes,
                    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace kestro::mermaid
