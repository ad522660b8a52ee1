/*
 * Draws the process's hash key: sixteen bytes from getrandom, read until all have arrived and
 * packed low byte first into two 64-bit halves. If getrandom fails for any reason other than
 * interruption, the key is derived instead from clock readings, the process id and a stack
 * address.
 */
#include "base/hash.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kestro {
namespace {

// Without random bytes (a kernel or sandbox that refuses getrandom) the key
// still differs between processes and runs, though it can be guessed.
HashKey fallback_key() {
    timespec now{}, cpu{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::uint64_t parts[5] = {static_cast<std::uint64_t>(now.tv_sec),
                              static_cast<std::uint64_t>(now.tv_nsec),
                              static_cast<std::uint64_t>(cpu.tv_nsec),
                              static_cast<std::uint64_t>(::getpid()),
                              reinterpret_cast<std::uintptr_t>(&now)};
    std::string_view bytes(reinterpret_cast<const char*>(parts), sizeof parts);
    // Two hashers with different fixed keys hash the same bytes, giving two independent halves of
    // the key.
    SipHasher13 a(1, 2), b(3, 4);
    a.write(bytes);
    b.write(bytes);
    return {a.finish(), b.finish()};
}

}  // namespace

HashKey draw_hash_key() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, so each pass asks only for the bytes
        // still missing.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fallback_key();
        }
        got += static_cast<std::size_t>(n);
    }
    HashKey key;
    for (int i = 0; i < 8; ++i) {
        // Byte i fills bits 8i to 8i+7; for example, bytes[0]=0x01 and bytes[1]=0x02 make the low
        // sixteen bits of k0 0x0201.
        key.k0 |= std::uint64_t(bytes[i]) << (8 * i);
        key.k1 |= std::uint64_t(bytes[8 + i]) << (8 * i);
    }
    return key;
}

}  // namespace kestro
