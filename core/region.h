// The engine region: one 4 GiB address range reserved at start-up.
//
// Everything whose address the engine stores in a 4-byte field lives inside
// it: the heap behind the memory pools (ss_malloc), the common area, copies of
// static tables, and the stack of the engine thread. A stored address is a
// ref32, the object's offset from the region's base; 0 is null.
//
// Layout (offsets from the base; the base is aligned to 64 MiB):
//   [0, 64 KiB)              never mapped, so offset 0 and small offsets fault
//   [64 KiB, 64 MiB)         static area: fixed blocks such as the common area
//   [64 MiB, 124 MiB)        engine thread: guard page, the alternate signal
//                            stack, guard page, then the thread's stack
//   [320 MiB, 4 GiB)         heap arena served by ss_malloc
// The whole engine stack, signal stack included, stays under 64 MiB: a fault
// handler that throws from the signal stack then lets the address sanitizer
// clean the unwound frames instead of refusing to.
#pragma once

#include <type_traits>

#include "core/base.h"

namespace velt {

inline constexpr u64 kRegionSize = u64{4} << 30;
inline constexpr u64 kStaticStart = u64{64} << 10;
inline constexpr u64 kStaticEnd = u64{64} << 20;
inline constexpr u64 kStackStart = kStaticEnd;
inline constexpr u64 kAltStackSize = u64{256} << 10;
inline constexpr u64 kStackSize = u64{60} << 20;  // signal stack and guards included
inline constexpr u64 kHeapStart = u64{320} << 20;

// Reserves the region and sets up the heap arena; idempotent. Returns false
// (after a message on standard error) when the address space is refused.
bool region_init();

// Base address of the region (null before region_init). An inline variable,
// so that turning a ref32 into a pointer costs a load and an add, no call;
// only region_init writes it.
inline std::byte *region_base_addr = nullptr;
inline std::byte *region_base() { return region_base_addr; }

inline bool in_region(const void *p) {
  const std::byte *b = region_base();
  const std::byte *q = static_cast<const std::byte *>(p);
  return b != nullptr && q >= b && static_cast<u64>(q - b) < kRegionSize;
}

// Zero-filled memory from the static area, never given back. Used for blocks
// that exist once per process (the common area, copies of static tables).
void *region_static_alloc(std::size_t size, std::size_t align = 16);

// Runs fn(ctx) on the engine thread (whose stack lies inside the region)
// and waits for it; returns fn's result. The calling thread only waits.
int run_on_engine_thread(int (*fn)(void *), void *ctx);

// The same for any callable returning int, called in place: the caller
// waits until it has run, so it is neither copied nor moved.
template <class F>
int run_on_engine_thread(F &&fn) {
  using Fn = std::remove_reference_t<F>;
  return run_on_engine_thread([](void *f) -> int { return (*static_cast<Fn *>(f))(); },
                              const_cast<void *>(static_cast<const void *>(&fn)));
}

// The engine thread's alternate signal stack.
void *engine_altstack();

// True when the caller runs on the engine thread.
bool on_engine_thread();

}  // namespace velt

// The process heap: all memory of the memory pools is taken here. Memory is
// inside the engine region; ss_malloc returns null when it is exhausted.
void *ss_malloc(std::size_t size);
void ss_free(void *p);
