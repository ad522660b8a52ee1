// Memory for the tree-sitter runtime that can run out without ending the
// process. The runtime takes a failed allocation as fatal, so its allocator
// never fails: it gives back the memory that threads keep for their next
// parse, then a reserve of address space kept for this moment, marks the
// parses under way as starved (their progress callbacks then cancel them),
// and when even that leaves no room it waits for the other parses to give
// memory back. Once they all wait, an allocation inside a Scope throws
// std::bad_alloc, which ends that parse; one where throwing is not allowed
// goes on waiting. What the runtime allocates inside a Scope is given back
// to the system, all of it, when the Scope ends.
#pragma once

#include <cstddef>

namespace kestro::parse::memory {

// One file's parse on this thread, from the parser's creation to the end of
// the extraction: no parser, tree or cursor made inside it is used after it
// ends, for their memory goes with it, freed or not. It installs the allocator before the first parser exists,
// keeps the reserve, clears the thread's mark, and allows a last-resort
// std::bad_alloc out of the runtime while it lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    void* region_;
};

// Where an exception must not be thrown (freeing trees and parsers, which
// runs in destructors), a runtime allocation that cannot be met waits until
// it can: the parses beside it give up first, and their memory goes back.
class NoThrow {
public:
    NoThrow();
    ~NoThrow();
    NoThrow(const NoThrow&) = delete;
    NoThrow& operator=(const NoThrow&) = delete;

private:
    int saved_;
};

// Whether an allocation ran short, on this thread or on another, since the
// mark was cleared.
bool starved();

// Clears the thread's mark, before a parse whose fate it must tell.
void clear_starved();

// Gives back the memory that every thread keeps for its next parse, idle
// threads' included: a file parsed again alone gets all the room there is.
void release_caches();

namespace detail {

// Region memory mapped now, on every thread, in use or kept; and the part
// that is kept.
std::size_t mapped_bytes();
std::size_t cached_bytes();

// For tests: region memory beyond `bytes` in all is refused, as an
// address-space limit would refuse it (the reserve is not counted, so
// giving it up makes no room). SIZE_MAX lifts the limit.
void limit_mapped_bytes(std::size_t bytes);

}  // namespace detail

}  // namespace kestro::parse::memory
