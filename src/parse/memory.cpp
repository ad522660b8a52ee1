#include "parse/memory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include <tree_sitter/api.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KESTRO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KESTRO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KESTRO_POISON(p, n) static_cast<void>(0)
#define KESTRO_UNPOISON(p, n) static_cast<void>(0)
#endif

namespace kestro::parse::memory {
namespace {

// ---------------------------------------------------------------------------
// Regions. Every block that the runtime allocates during a Scope comes from
// the Scope's region, which is unmapped whole when the Scope ends. This
// matters twice under an address-space limit: the malloc arena of a thread
// keeps the address space of what it freed for that thread alone, so a file
// given up by a worker would leave the file's second try, alone on another
// thread, with less room than one worker has; and a parser that an exception
// left half-updated is dropped with its region, without walking it.

// Every block starts with this header, just before the address handed out.
struct Header {
    std::uint32_t kind;   // Kind
    std::uint32_t klass;  // size class of a region block
    std::uint64_t bytes;  // usable size
};
static_assert(sizeof(Header) == 16);

enum Kind : std::uint32_t { kHeap = 0x48656170, kSmall = 0x536d616c, kLarge = 0x4c617267 };

// A large block is mapped on its own, with its links in front of the header,
// so that a dropped region can find it.
struct Large {
    Large* prev;
    Large* next;
    std::uint64_t mapped;
    std::uint64_t pad;
    Header header;
};
static_assert(sizeof(Large) == 48);

// Size classes: 16-byte steps up to 4 KiB, then powers of two up to 1 MiB.
constexpr std::size_t kStepClasses = 256;
constexpr std::size_t kLargest = std::size_t(1) << 20;
constexpr std::size_t kClasses = kStepClasses + 9;  // 8 KiB ... 1 MiB

std::size_t class_of(std::size_t bytes) {
    if (bytes <= 4096) return bytes == 0 ? 0 : (bytes - 1) / 16;
    std::size_t k = kStepClasses;
    for (std::size_t cap = 8192; cap < bytes; cap <<= 1) ++k;
    return k;
}

std::size_t class_bytes(std::size_t klass) {
    if (klass < kStepClasses) return (klass + 1) * 16;
    return std::size_t(8192) << (klass - kStepClasses);
}

constexpr std::size_t kFirstChunk = std::size_t(256) << 10;
constexpr std::size_t kLastChunk = std::size_t(16) << 20;
constexpr std::size_t kPage = 4096;

struct Chunk {
    Chunk* next;
    std::size_t bytes;
};

struct Region {
    Chunk* chunks = nullptr;
    std::byte* cursor = nullptr;
    std::byte* end = nullptr;
    std::size_t next_chunk = kFirstChunk;
    Large* large = nullptr;
    void* free_lists[kClasses] = {};
};

// Region memory mapped now, on every thread, kept or in use; and the most
// that may be, which only tests lower.
std::atomic<std::size_t> region_bytes{0};
std::atomic<std::size_t> region_limit{SIZE_MAX};

void* map(std::size_t bytes) {
    const std::size_t limit = region_limit.load(std::memory_order_relaxed);
    std::size_t now = region_bytes.load(std::memory_order_relaxed);
    do {
        if (bytes > limit || now > limit - bytes) return nullptr;
    } while (!region_bytes.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) return area;
    region_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    return nullptr;
}

void unmap_bytes(void* area, std::size_t bytes) {
    ::munmap(area, bytes);
    region_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

// The shadow of a poisoned chunk outlives its mapping, and the next mapping
// at that address would inherit it.
void unmap(Chunk* chunk) {
    const std::size_t bytes = chunk->bytes;
    KESTRO_UNPOISON(chunk, bytes);
    unmap_bytes(chunk, bytes);
}

void unmap_chunks(Chunk* chunk) {
    while (chunk) {
        Chunk* next = chunk->next;
        unmap(chunk);
        chunk = next;
    }
}

std::size_t page_round(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// One region per thread at a time: Scopes on one thread nest only when a
// pool task waits on the pool, which parse does not do.
thread_local Region* t_region = nullptr;

// ---------------------------------------------------------------------------
// Chunk caches. The first chunks of a region are kept for the thread's next
// one, whose pages are then already there: most files need no more. A cache
// belongs to its thread but is listed process-wide, so that what it keeps is
// always given back: by the thread when it ends, by whichever thread runs
// short of memory (idle workers included, which would otherwise keep theirs
// until the next call), before a file is parsed again alone, and when the
// library is unloaded.
constexpr std::size_t kCacheBytes = std::size_t(4) << 20;

struct Cache {
    Chunk* chunks;
    std::size_t bytes;
    Cache* prev;
    Cache* next;
    bool listed;
    bool closed;  // the thread is ending: nothing more is kept
};

std::mutex cache_lock;  // guards every Cache and the list
Cache* caches = nullptr;
bool unloaded = false;
static_assert(std::is_trivially_destructible_v<std::mutex>,
              "the lock serves threads that outlive the library's static objects");

// Plain data: a thread's first use registers no destructor for it (that
// allocates, and memory may be short then), and it stays valid while the
// thread's end runs.
thread_local Cache t_cache{};

void end_of_thread(void* cache);

// The key whose destructor gives a thread's cache back when the thread ends.
// A thread keeps nothing unless its cache is set under the key (setting a
// key's value allocates nothing for the first keys of a process).
struct CacheKey {
    pthread_key_t key;
    bool made;
};
const CacheKey cache_key = [] {
    CacheKey k{};
    k.made = ::pthread_key_create(&k.key, end_of_thread) == 0;
    return k;
}();

// The helpers below are called with cache_lock held.

// Moves the chunks of a cache onto `out`.
void empty_into(Cache& c, Chunk*& out) {
    while (Chunk* chunk = c.chunks) {
        c.chunks = chunk->next;
        chunk->next = out;
        out = chunk;
    }
    c.bytes = 0;
}

void unlist(Cache& c) {
    if (!c.listed) return;
    if (c.prev) c.prev->next = c.next;
    else caches = c.next;
    if (c.next) c.next->prev = c.prev;
    c.prev = c.next = nullptr;
    c.listed = false;
}

// Whether the cache may keep chunks, listing it on first use.
bool listed(Cache& c) {
    if (c.listed) return true;
    if (c.closed || unloaded || !cache_key.made) return false;
    if (::pthread_setspecific(cache_key.key, &c) != 0) return false;
    c.prev = nullptr;
    c.next = caches;
    if (caches) caches->prev = &c;
    caches = &c;
    c.listed = true;
    return true;
}

void end_of_thread(void* cache) {
    Chunk* spare = nullptr;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        auto& c = *static_cast<Cache*>(cache);
        c.closed = true;
        unlist(c);
        empty_into(c, spare);
    }
    unmap_chunks(spare);
}

// Gives back what every thread keeps; whether there was anything.
bool give_back_caches() {
    Chunk* spare = nullptr;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        for (Cache* c = caches; c; c = c->next) empty_into(*c, spare);
    }
    if (!spare) return false;
    unmap_chunks(spare);
    return true;
}

// The pool's workers never end; their caches, and those of the threads
// still running, go when the library does. A cache is never kept after
// that, and no thread's end calls back into the unloaded code.
struct Unload {
    ~Unload() {
        Chunk* spare = nullptr;
        {
            std::lock_guard<std::mutex> hold(cache_lock);
            unloaded = true;
            while (Cache* c = caches) {
                unlist(*c);
                empty_into(*c, spare);
            }
        }
        if (cache_key.made) ::pthread_key_delete(cache_key.key);
        unmap_chunks(spare);
    }
};
const Unload unload;

Chunk* new_chunk(std::size_t size) {
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        Cache& c = t_cache;
        for (Chunk** link = &c.chunks; *link; link = &(*link)->next) {
            if ((*link)->bytes < size) continue;
            Chunk* chunk = *link;
            *link = chunk->next;
            c.bytes -= chunk->bytes;
            return chunk;
        }
    }
    auto* chunk = static_cast<Chunk*>(map(size));
    if (chunk) chunk->bytes = size;
    return chunk;
}

void* region_allocate(Region& r, std::size_t bytes) {
    if (bytes > kLargest) {
        if (bytes > SIZE_MAX - sizeof(Large) - kPage) return nullptr;
        const std::size_t mapped = page_round(bytes + sizeof(Large));
        auto* block = static_cast<Large*>(map(mapped));
        if (!block) return nullptr;
        block->prev = nullptr;
        block->next = r.large;
        if (r.large) r.large->prev = block;
        r.large = block;
        block->mapped = mapped;
        block->header = {kLarge, 0, mapped - sizeof(Large)};
        return block + 1;
    }
    const std::size_t klass = class_of(bytes);
    if (void* p = r.free_lists[klass]) {
        KESTRO_UNPOISON(p, class_bytes(klass));
        r.free_lists[klass] = *static_cast<void**>(p);
        return p;
    }
    const std::size_t need = sizeof(Header) + class_bytes(klass);
    if (static_cast<std::size_t>(r.end - r.cursor) < need) {
        std::size_t size = std::max(r.next_chunk, page_round(need + sizeof(Chunk) + 16));
        Chunk* chunk = new_chunk(size);
        if (!chunk) return nullptr;
        chunk->next = r.chunks;
        r.chunks = chunk;
        r.cursor = reinterpret_cast<std::byte*>(chunk) + 16;
        r.end = reinterpret_cast<std::byte*>(chunk) + chunk->bytes;
        // Under AddressSanitizer only what is handed out may be touched.
        KESTRO_POISON(r.cursor, static_cast<std::size_t>(r.end - r.cursor));
        r.next_chunk = std::min(r.next_chunk * 2, kLastChunk);
    }
    auto* header = reinterpret_cast<Header*>(r.cursor);
    KESTRO_UNPOISON(header, need);
    r.cursor += need;
    *header = {kSmall, static_cast<std::uint32_t>(klass), class_bytes(klass)};
    return header + 1;
}

Header* header_of(void* p) { return static_cast<Header*>(p) - 1; }

void release(void* p) {
    if (!p) return;
    Header* header = header_of(p);
    switch (header->kind) {
        case kSmall:
            // Freed by the thread whose region it came from, inside its Scope.
            *static_cast<void**>(p) = t_region->free_lists[header->klass];
            t_region->free_lists[header->klass] = p;
            KESTRO_POISON(p, class_bytes(header->klass));
            return;
        case kLarge: {
            auto* block = reinterpret_cast<Large*>(reinterpret_cast<std::byte*>(header) -
                                                   offsetof(Large, header));
            if (block->prev) block->prev->next = block->next;
            else t_region->large = block->next;
            if (block->next) block->next->prev = block->prev;
            unmap_bytes(block, block->mapped);
            return;
        }
        default:
            std::free(header);
    }
}

// Outside a Scope the runtime's blocks come from malloc, with the same header.
void* heap_allocate(std::size_t bytes) {
    if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
    if (!header) return nullptr;
    *header = {kHeap, 0, bytes};
    return header + 1;
}

void* try_allocate(std::size_t bytes) {
    return t_region ? region_allocate(*t_region, bytes) : heap_allocate(bytes);
}

// Gives the region's memory back; with `keep`, up to kCacheBytes of it
// stays with the thread, and without, the thread's cache goes too.
void drop(Region& r, bool keep) {
    while (Large* block = r.large) {
        r.large = block->next;
        unmap_bytes(block, block->mapped);
    }
    Chunk* spare = nullptr;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        Cache& c = t_cache;
        keep = keep && listed(c);
        if (!keep) empty_into(c, spare);
        while (Chunk* chunk = r.chunks) {
            r.chunks = chunk->next;
            if (keep && c.bytes + chunk->bytes <= kCacheBytes) {
                c.bytes += chunk->bytes;
                chunk->next = c.chunks;
                c.chunks = chunk;
            } else {
                chunk->next = spare;
                spare = chunk;
            }
        }
    }
    unmap_chunks(spare);
}

// ---------------------------------------------------------------------------
// Running short.

// Room for a starved parse to reach its next progress check (one comes every
// hundred parser steps) and then to free its trees. The largest allocations
// on that way are a node's list of children and the stack that frees a tree,
// 8 bytes a child: a module of a million statements needs 8 MB of each.
constexpr std::size_t kReserveBytes = std::size_t(32) << 20;

std::mutex reserve_lock;
void* reserve = nullptr;              // guarded by reserve_lock
std::atomic<bool> armed{false};       // whether `reserve` is held
std::size_t stalled = 0;              // guarded by reserve_lock: threads waiting for memory
std::atomic<std::size_t> parsing{0};  // Scopes alive, on every thread
// Counts the times an allocation ran short. When one parse runs short, the
// others that run beside it are given up as well: each needs a little more
// memory to reach its next progress check, and the memory that they give
// back lets the starved one finish or fail cleanly.
std::atomic<std::uint64_t> shortages{0};

thread_local bool t_starved = false;
thread_local std::uint64_t t_shortages_seen = 0;
thread_local int t_may_throw = 0;

void arm() {
    std::lock_guard<std::mutex> hold(reserve_lock);
    if (reserve) return;
    void* area = ::mmap(nullptr, kReserveBytes, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return;
    reserve = area;
    armed.store(true, std::memory_order_relaxed);
}

// Called with reserve_lock held.
bool give_up_reserve() {
    if (!reserve) return false;
    ::munmap(reserve, kReserveBytes);
    reserve = nullptr;
    armed.store(false, std::memory_order_relaxed);
    return true;
}

// The slow path of a failed allocation: it is tried again after each way of
// making room, room that nobody uses first, and only its success returns,
// or, inside a parse, a std::bad_alloc once waiting cannot help.
void* recover(std::size_t bytes) {
    t_starved = true;
    shortages.fetch_add(1);
    const bool may_throw = t_may_throw > 0;
    {
        std::unique_lock<std::mutex> hold(reserve_lock);
        for (;;) {
            if (void* p = try_allocate(bytes)) return p;
            if (give_back_caches()) continue;
            if (give_up_reserve()) continue;
            // Another parse gives its memory back when it ends, and one
            // under way ends at its next progress check. Once every other
            // one waits as well, nobody will: an allocation that may throw
            // then ends its own parse, whose memory goes back, while one
            // that may not (freeing a tree or a parser) waits for that.
            const std::size_t others = parsing.load() - (t_region ? 1 : 0);
            if (may_throw && stalled >= others) break;
            const std::size_t counted = t_region ? 1 : 0;
            stalled += counted;
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            hold.lock();
            stalled -= counted;
        }
    }
    throw std::bad_alloc();
}

void* allocate(std::size_t bytes) {
    if (void* p = try_allocate(bytes)) return p;
    return recover(bytes);
}

void* allocate_zeroed(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return allocate(SIZE_MAX);
    const std::size_t bytes = count * size;
    void* p = allocate(bytes);
    std::memset(p, 0, bytes);
    return p;
}

void* reallocate(void* block, std::size_t bytes) {
    if (!block) return allocate(bytes);
    const std::size_t had = header_of(block)->bytes;
    if (bytes <= had) return block;
    void* moved = allocate(bytes);
    std::memcpy(moved, block, std::min(had, bytes));
    release(block);
    return moved;
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] { ts_set_allocator(allocate, allocate_zeroed, reallocate, release); });
}

// Every block the runtime frees must carry a header of ours, so the allocator
// is in place before any code of the program can make a parser: when the
// program, or the module, is loaded.
const bool installed_at_load = (install(), true);

// A child forked while another thread held one of the locks would wait on
// it for ever, so no lock is held across a fork. Of the parent's threads
// only the one that forked lives on in the child, and it was not parsing.
void before_fork() {
    reserve_lock.lock();
    cache_lock.lock();
}

void after_fork_in_parent() {
    cache_lock.unlock();
    reserve_lock.unlock();
}

void after_fork_in_child() {
    parsing.store(0);
    stalled = 0;
    cache_lock.unlock();
    reserve_lock.unlock();
}

const bool fork_handled = ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;

}  // namespace

Scope::Scope() {
    install();
    region_ = new Region;
    t_region = static_cast<Region*>(region_);
    ++t_may_throw;
    clear_starved();
    parsing.fetch_add(1);
    if (!armed.load(std::memory_order_relaxed)) arm();
}

Scope::~Scope() {
    auto* region = static_cast<Region*>(region_);
    // After a shortage anywhere, nothing is kept: the room may be needed
    // by the file's second try on another thread.
    drop(*region, !starved());
    delete region;
    t_region = nullptr;
    parsing.fetch_sub(1);
    --t_may_throw;
}

NoThrow::NoThrow() : saved_(t_may_throw) { t_may_throw = 0; }

NoThrow::~NoThrow() { t_may_throw = saved_; }

void release_caches() { give_back_caches(); }

std::size_t detail::mapped_bytes() { return region_bytes.load(); }

std::size_t detail::cached_bytes() {
    std::lock_guard<std::mutex> hold(cache_lock);
    std::size_t bytes = 0;
    for (Cache* c = caches; c; c = c->next) bytes += c->bytes;
    return bytes;
}

void detail::limit_mapped_bytes(std::size_t bytes) { region_limit.store(bytes); }

bool starved() {
    return t_starved || shortages.load(std::memory_order_relaxed) != t_shortages_seen;
}

void clear_starved() {
    t_starved = false;
    t_shortages_seen = shortages.load(std::memory_order_relaxed);
}

}  // namespace kestro::parse::memory
