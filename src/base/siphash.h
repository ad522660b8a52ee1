// SipHash with c rounds per block and d finalisation rounds, 64-bit result,
// fed as a stream: feeding a byte string in pieces gives the hash of the
// pieces' concatenation.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestro {

template <int C, int D>
class SipHasher {
public:
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : state_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                 k1 ^ 0x7465646279746573ULL} {}

    void write(std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        const std::size_t fill = length_ & 7;
        length_ += n;
        // The state is worked on in locals: stores through `this` could alias
        // the input bytes and would keep it in memory.
        State s = state_;
        if (fill != 0) {
            const std::size_t take = std::min(8 - fill, n);
            for (std::size_t k = 0; k < take; ++k) tail_ |= byte(p[k]) << (8 * (fill + k));
            p += take;
            n -= take;
            if (fill + take < 8) return;
            s.block(tail_);
            tail_ = 0;
        }
        for (; n >= 8; p += 8, n -= 8) s.block(load_le(p));
        // The tail starts a block: `tail_` is empty here.
        tail_ |= load_partial(p, n);
        state_ = s;
    }

    void write_byte(unsigned char b) { write(std::string_view(reinterpret_cast<const char*>(&b), 1)); }

    std::uint64_t finish() const {
        State s = state_;
        s.block(tail_ | (length_ << 56));
        s.v2 ^= 0xff;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    }

private:
    struct State {
        std::uint64_t v0, v1, v2, v3;

        void round() {
            v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
            v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
            v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
            v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
        }

        void block(std::uint64_t m) {
            v3 ^= m;
            for (int i = 0; i < C; ++i) round();
            v0 ^= m;
        }
    };

    static std::uint64_t byte(char c) { return static_cast<unsigned char>(c); }

    static std::uint64_t load_le(const char* p) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
        return m;
    }

    // The first n < 8 bytes at p, little-endian. A jump into straight-line
    // loads: short names are most of what is hashed, and a byte loop showed.
    static std::uint64_t load_partial(const char* p, std::size_t n) {
        std::uint64_t m = 0;
        switch (n) {
            case 7: m |= byte(p[6]) << 48; [[fallthrough]];
            case 6: m |= byte(p[5]) << 40; [[fallthrough]];
            case 5: m |= byte(p[4]) << 32; [[fallthrough]];
            case 4: m |= byte(p[3]) << 24; [[fallthrough]];
            case 3: m |= byte(p[2]) << 16; [[fallthrough]];
            case 2: m |= byte(p[1]) << 8; [[fallthrough]];
            case 1: m |= byte(p[0]); break;
            default: break;
        }
        return m;
    }

    State state_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace kestro
