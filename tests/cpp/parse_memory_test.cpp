// The parse's memory: what a thread keeps between parses is given back when
// the thread ends or when memory runs short anywhere, an allocation where
// throwing is not allowed waits instead, and a parse ended by a shortage
// leaves nothing behind (run under AddressSanitizer, the leak check covers
// the C library's heap too). Shortages come from the region limit, which
// refuses memory as an address-space limit would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/pool.h"
#include "parse/memory.h"
#include "parse/parse.h"

// The runtime's allocator, as the runtime itself calls it.
extern "C" void* (*ts_current_malloc)(size_t);
extern "C" void (*ts_current_free)(void*);

using namespace kestro;
namespace memory = kestro::parse::memory;

namespace {

std::string python_source(int classes) {
    std::string out;
    for (int i = 0; i < classes; ++i) {
        const std::string n = std::to_string(i);
        out += "class C" + n + "(B):\n    def f(self, a, b):\n        return a + b * " + n + " - [a, b][0]\n";
    }
    return out;
}

std::string typescript_source(int classes) {
    std::string out;
    for (int i = 0; i < classes; ++i) {
        const std::string n = std::to_string(i);
        out += "export class C" + n + " extends B {\n  f(a: number, b: number): number { return a + b * " + n +
               "; }\n}\n";
    }
    return out;
}

// Region memory beyond `room` more than is mapped now is refused while it
// lives, also when the test fails.
class Limit {
public:
    explicit Limit(std::size_t room) { memory::detail::limit_mapped_bytes(memory::detail::mapped_bytes() + room); }
    ~Limit() { memory::detail::limit_mapped_bytes(SIZE_MAX); }
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;
};

// A thread that parses a file and then stays idle until told to end, as a
// pool worker between calls or a caller's thread between requests does.
class IdleAfterParse {
public:
    explicit IdleAfterParse(std::string source)
        : source_(std::move(source)), thread_([this] {
              ok_ = parse::parse_file("idle.py", source_).has_value();
              std::unique_lock<std::mutex> hold(lock_);
              parsed_ = true;
              changed_.notify_all();
              changed_.wait(hold, [this] { return end_; });
          }) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return parsed_; });
    }
    ~IdleAfterParse() { end(); }

    bool parsed_whole() const { return ok_; }

    void end() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            end_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::string source_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool parsed_ = false, end_ = false, ok_ = false;
    std::thread thread_;
};

}  // namespace

TEST(ParseMemory, ThreadsCacheGoesWithTheThread) {
    memory::release_caches();
    ASSERT_EQ(memory::detail::cached_bytes(), 0u);
    IdleAfterParse idle(python_source(300));
    ASSERT_TRUE(idle.parsed_whole());
    // The thread keeps chunks for its next parse while it lives...
    EXPECT_GT(memory::detail::cached_bytes(), 0u);
    // ...and not after it.
    idle.end();
    EXPECT_EQ(memory::detail::cached_bytes(), 0u);
    EXPECT_EQ(memory::detail::mapped_bytes(), 0u);
}

TEST(ParseMemory, ShortageEmptiesEveryThreadsCache) {
    memory::release_caches();
    IdleAfterParse idle(python_source(300));
    ASSERT_GT(memory::detail::cached_bytes(), 0u);
    {
        Limit none(0);
        Result<CodeGraph> graph = parse::parse_file("big.py", python_source(5000));
        ASSERT_FALSE(graph);
        EXPECT_TRUE(graph.error().is_out_of_memory());
    }
    // The idle thread's chunks went to the parse that ran short, and after
    // it nobody keeps any.
    EXPECT_EQ(memory::detail::cached_bytes(), 0u);
    EXPECT_EQ(memory::detail::mapped_bytes(), 0u);
}

namespace {

// The largest file runs short the first time, beside the others; the
// workers that parsed those keep chunks until their next call. When it is
// parsed again alone, what every thread keeps is noted.
std::atomic<bool> hungry_once{false};
std::atomic<std::size_t> kept_at_retry{SIZE_MAX};

Result<CodeGraph> short_once_when_crowded(std::string_view path, std::string_view source) {
    if (path == "hungry.py" && !hungry_once.exchange(true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::unexpected(Error::out_of_memory("hungry.py: Cannot allocate memory"));
    }
    if (path == "hungry.py") kept_at_retry = memory::detail::cached_bytes();
    return parse::parse_file(path, source);
}

}  // namespace

TEST(ParseMemory, CrowdedFileIsParsedAgainWithEveryCacheEmpty) {
    if (pool::size() < 2) GTEST_SKIP() << "needs two workers";
    FileSet files;
    files.push_back({"hungry.py", python_source(400)});
    for (int i = 0; i < 32; ++i) files.push_back({"f" + std::to_string(i) + ".py", python_source(200)});
    Result<CodeGraph> graph = parse::detail::parse_files_with(files, short_once_when_crowded);
    ASSERT_TRUE(graph) << graph.error().to_string();
    EXPECT_EQ(graph->classes.size(), 400u + 32u * 200u);
    EXPECT_EQ(kept_at_retry.load(), 0u);
}

TEST(ParseMemory, FreeingWaitsForMemoryWhileAParseGivesUp) {
    constexpr std::size_t kBlock = std::size_t(2) << 20;
    memory::release_caches();
    Limit none(0);
    std::atomic<bool> asked{false}, got{false}, threw{false};
    // Freeing a tree or a parser may grow the runtime's release stack.
    std::thread freeing([&] {
        memory::Scope scope;
        memory::NoThrow quiet;
        try {
            asked = true;
            void* block = ts_current_malloc(kBlock);
            got = block != nullptr;
            ts_current_free(block);
        } catch (...) {
            threw = true;
        }
    });
    while (!asked) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A parse beside it that runs short gives up: only it may end.
    bool parse_gave_up = false;
    try {
        memory::Scope scope;
        void* block = ts_current_malloc(kBlock);
        ts_current_free(block);
    } catch (const std::bad_alloc&) {
        parse_gave_up = true;
    }
    EXPECT_TRUE(parse_gave_up);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    EXPECT_FALSE(threw);
    // Memory comes back: the waiting allocation is met.
    memory::detail::limit_mapped_bytes(SIZE_MAX);
    freeing.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(threw);
}

TEST(ParseMemory, ParseEndedByAShortageLeavesNothingBehind) {
    struct Case {
        const char* path;
        std::string source;
        const char* error;
    };
    const Case cases[] = {
        {"big.py", python_source(5000),
         "tree-sitter failed to parse python source: big.py: Cannot allocate memory (os error 12)"},
        {"big.ts", typescript_source(5000),
         "tree-sitter failed to parse typescript source: big.ts: Cannot allocate memory (os error 12)"},
        {"big.tsx", typescript_source(5000),
         "tree-sitter failed to parse typescript source: big.tsx: Cannot allocate memory (os error 12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Result<CodeGraph> whole = parse::parse_file(c.path, c.source);
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->classes.size(), 5000u);
        // Room for nothing (the parser cannot be made), for the start of
        // the parse, and for more of it.
        for (std::size_t room : {std::size_t(0), std::size_t(1) << 20, std::size_t(4) << 20}) {
            SCOPED_TRACE(room);
            memory::release_caches();
            {
                Limit limit(room);
                Result<CodeGraph> graph = parse::parse_file(c.path, c.source);
                ASSERT_FALSE(graph);
                EXPECT_TRUE(graph.error().is_out_of_memory());
                EXPECT_EQ(graph.error().to_string(), c.error);
            }
            EXPECT_EQ(memory::detail::mapped_bytes(), 0u);
            Result<CodeGraph> again = parse::parse_file(c.path, c.source);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->classes.size(), 5000u);
        }
    }
}
