// The memory a burst of database work freed, handed back to the system once the workers are quiet.
// The engine's page caches are thousands of small blocks: a reader's cache is dropped whole each
// time another connection has written, and the rows of a long answer are freed after it is sent.
// glibc keeps all of it in its arenas, so without this the core stayed at its start-up peak.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarno {

// How long a worker waits without a request, after serving some, before it looks.
inline constexpr std::chrono::seconds kQuietBeforeMemoryReturn{2};
// Below this much free memory in the arenas nothing is handed back: the walk is not worth it.
inline constexpr std::size_t kMemoryReturnFloorBytes = 8u << 20;

// Hands the arenas' free memory back (`malloc_trim`) when they hold at least the floor; answers
// whether it did. Safe from any thread; one return runs at a time.
bool return_freed_memory();

// How many returns the process has made, for tests to wait on.
std::uint64_t freed_memory_returns();

}  // namespace tarno
