// Hash maps and sets for look-ups by text that comes from the input (names,
// paths, identifiers). Their hash is SipHash-1-3 under a 128-bit key drawn
// from the operating system's random bytes once per process, so input
// chosen to share buckets cannot turn the look-ups quadratic. Their
// iteration order changes from run to run: they serve look-ups only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/siphash.h"

namespace kestro {

struct HashKey {
    std::uint64_t k0 = 0, k1 = 0;
};

// Draws a key; called once per process, by hash_key().
HashKey draw_hash_key();

inline const HashKey& hash_key() {
    static const HashKey key = draw_hash_key();
    return key;
}

// A text with the hash that SeededHash gives it, worked out beforehand: a
// look-up by it hashes nothing. Texts hashed as pieces of a longer one (its
// prefixes, say) get their hashes this way in one pass over the whole.
struct Prehashed {
    std::string_view text;
    std::size_t hash;

    friend bool operator==(const Prehashed& a, std::string_view b) { return a.text == b; }
};

// Feeds a text piece by piece; after each piece, `hash()` is the seeded hash
// of all that was fed, as SeededHash gives it for that text whole.
class StreamHash {
public:
    StreamHash() : StreamHash(hash_key()) {}
    void write(std::string_view piece) { hasher_.write(piece); }
    std::size_t hash() const { return static_cast<std::size_t>(hasher_.finish()); }

private:
    explicit StreamHash(const HashKey& k) : hasher_(k.k0, k.k1) {}
    SipHasher13 hasher_;
};

struct SeededHash {
    using is_transparent = void;  // look-ups by string_view into string keys

    // Deliberately not noexcept: the standard containers then store each
    // element's hash beside it, so a probe compares hashes before texts and
    // a rehash does not hash every key again.
    std::size_t operator()(std::string_view text) const {
        StreamHash h;
        h.write(text);
        return h.hash();
    }

    std::size_t operator()(const Prehashed& text) const { return text.hash; }

    // A number derived from the input (a pair of positions, say).
    std::size_t operator()(std::uint64_t number) const {
        StreamHash h;
        h.write(std::string_view(reinterpret_cast<const char*>(&number), sizeof number));
        return h.hash();
    }

    std::size_t operator()(const std::pair<std::string_view, std::string_view>& texts) const {
        StreamHash h;
        // The first length keeps ("ab", "c") apart from ("a", "bc").
        const std::uint64_t first = texts.first.size();
        h.write(std::string_view(reinterpret_cast<const char*>(&first), sizeof first));
        h.write(texts.first);
        h.write(texts.second);
        return h.hash();
    }
};

template <class Key, class Value>
using HashMap = std::unordered_map<Key, Value, SeededHash, std::equal_to<>>;

template <class Key>
using HashSet = std::unordered_set<Key, SeededHash, std::equal_to<>>;

}  // namespace kestro
