// SipHash with c rounds per block and d finalisation rounds, 64-bit result,
// fed as a stream: feeding a byte string in pieces gives the hash of the
// pieces' concatenation.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string_view>

namespace kestro::component {

// C is the number of rounds per absorbed 8-byte block and D the number of finalisation rounds;
// SipHasher13 below uses one and three.
template <int C, int D>
class SipHasher {
public:
    // k0 and k1 are the two key halves, each mixed into two of the four state words.
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::string_view bytes) {
        std::size_t i = 0;
        // Whole blocks straight from the input while no partial block waits.
        if ((length_ & 7) == 0) {
            for (; i + 8 <= bytes.size(); i += 8) {
                block(load_le(bytes.data() + i));
            }
            length_ += i;
        }
        for (unsigned char b : bytes.substr(i)) {
            // Bytes fill the pending word little-endian at position length_ mod 8: with ten bytes
            // already fed, the next one lands in bits 16 to 23.
            tail_ |= std::uint64_t{b} << (8 * (length_ & 7));
            ++length_;
            if ((length_ & 7) == 0) {
                block(tail_);
                tail_ = 0;
            }
        }
    }

    void write_byte(unsigned char b) { write(std::string_view(reinterpret_cast<const char*>(&b), 1)); }

    std::uint64_t finish() const {
        // Finishing works on a copy, so the hasher stays usable and more bytes may still be fed
        // afterwards.
        SipHasher s = *this;
        // The last block holds the up to seven waiting bytes plus the total length in its top
        // byte, and the shift keeps only the length's low eight bits: after 13 bytes it holds
        // bytes 8 to 12 and 13 on top.
        s.block(s.tail_ | (s.length_ << 56));
        s.v2_ ^= 0xff;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static std::uint64_t load_le(const char* p) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        // Blocks are read as little-endian words on every host.
        if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
        return m;
    }

    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

    void round() {
        v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
        v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
    }

    void block(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace kestro::component
