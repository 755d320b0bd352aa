#pragma once
// Gives the allocator's free memory back to the system after a large request.
//
// A loopback server that has just handled a body of megabytes (a 32 MiB model request, an OTLP
// export naming thousands of models) frees it all, but the allocator keeps the freed pages of its
// arenas for later: the process's resident memory stays at its peak. After such a request the
// server asks for a trim; one thread of the process trims the heaps (malloc_trim) a moment after
// the last ask, once for a burst of them, off the threads that serve requests.

#include <cstddef>

namespace vantrel::runtime {

// Bodies of at least this many bytes ask for a trim.
inline constexpr std::size_t large_body_bytes = 1024 * 1024;

// Trims the heaps about 200 ms from now (later asks in the meantime move it back). Never blocks.
void trim_heap_soon();

}  // namespace vantrel::runtime
