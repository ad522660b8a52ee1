#include "base/hash.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/siphash.h"

namespace kestro {
namespace {

struct Key {
    std::uint64_t k0 = 0, k1 = 0;
};

// Without random bytes (a kernel or sandbox that refuses getrandom) the key
// still differs between processes and runs, though it can be guessed.
Key fallback_key() {
    timespec now{}, cpu{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::uint64_t parts[5] = {static_cast<std::uint64_t>(now.tv_sec),
                              static_cast<std::uint64_t>(now.tv_nsec),
                              static_cast<std::uint64_t>(cpu.tv_nsec),
                              static_cast<std::uint64_t>(::getpid()),
                              reinterpret_cast<std::uintptr_t>(&now)};
    std::string_view bytes(reinterpret_cast<const char*>(parts), sizeof parts);
    SipHasher13 a(1, 2), b(3, 4);
    a.write(bytes);
    b.write(bytes);
    return {a.finish(), b.finish()};
}

Key draw_key() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fallback_key();
        }
        got += static_cast<std::size_t>(n);
    }
    Key key;
    for (int i = 0; i < 8; ++i) {
        key.k0 |= std::uint64_t(bytes[i]) << (8 * i);
        key.k1 |= std::uint64_t(bytes[8 + i]) << (8 * i);
    }
    return key;
}

const Key& key() {
    static const Key drawn = draw_key();
    return drawn;
}

}  // namespace

std::size_t SeededHash::operator()(std::string_view text) const {
    const Key& k = key();
    SipHasher13 h(k.k0, k.k1);
    h.write(text);
    return static_cast<std::size_t>(h.finish());
}

std::size_t SeededHash::operator()(const std::pair<std::string_view, std::string_view>& texts) const {
    const Key& k = key();
    SipHasher13 h(k.k0, k.k1);
    // The first length keeps ("ab", "c") apart from ("a", "bc").
    const std::uint64_t first = texts.first.size();
    h.write(std::string_view(reinterpret_cast<const char*>(&first), sizeof first));
    h.write(texts.first);
    h.write(texts.second);
    return static_cast<std::size_t>(h.finish());
}

}  // namespace kestro
