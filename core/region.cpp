// The engine region, its static area, the heap arena and the engine thread.
#include "core/region.h"

#include <mimalloc.h>
#if defined(VELT_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velt {
namespace {

constexpr u64 kAlign = u64{64} << 20;  // the heap arena needs a 64 MiB aligned base
constexpr u64 kPage = 4096;

std::byte *&g_base = region_base_addr;
mi_arena_id_t g_arena = 0;
u64 g_static_next = kStaticStart;  // next free byte of the static area
u64 g_static_committed = kStaticStart;
pthread_t g_engine_thread;
std::atomic<bool> g_engine_running{false};  // set by the engine thread once g_engine_thread names it

thread_local mi_heap_t *t_heap = nullptr;

bool commit(u64 from, u64 to) {
  if (mprotect(g_base + from, to - from, PROT_READ | PROT_WRITE) != 0) {
    std::fprintf(stderr, "velt: cannot commit engine memory (%s)\n", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

bool region_init() {
  if (g_base != nullptr) return true;
  void *p = mmap(nullptr, kRegionSize + kAlign, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "velt: cannot reserve the engine region (%s)\n", std::strerror(errno));
    return false;
  }
  auto raw = reinterpret_cast<uintptr_t>(p);
  uintptr_t base = (raw + kAlign - 1) & ~(uintptr_t)(kAlign - 1);
  if (base > raw) munmap(p, base - raw);
  uintptr_t end = raw + kRegionSize + kAlign;
  if (end > base + kRegionSize) munmap(reinterpret_cast<void *>(base + kRegionSize), end - (base + kRegionSize));
  g_base = reinterpret_cast<std::byte *>(base);
#if defined(VELT_ASAN)
  // The leak checker does not see the engine's heap, its static area nor
  // the engine thread's stack: the blocks of the C++ heap that only the
  // region points to would be reported lost. It scans the region's
  // committed pages for pointers as it scans a thread's stack.
  __lsan_register_root_region(g_base, kRegionSize);
#endif

  // The engine thread's signal stack and stack, each above a guard page.
  if (!commit(kStackStart + kPage, kStackStart + kPage + kAltStackSize)) return false;
  if (!commit(kStackStart + 2 * kPage + kAltStackSize, kStackStart + kStackSize)) return false;

  if (!mi_manage_os_memory_ex(g_base + kHeapStart, kRegionSize - kHeapStart, /*is_committed=*/false,
                              /*is_large=*/false, /*is_zero=*/true, /*numa_node=*/-1, /*exclusive=*/true, &g_arena)) {
    std::fprintf(stderr, "velt: cannot set up the engine heap\n");
    return false;
  }
  return true;
}

void *region_static_alloc(std::size_t size, std::size_t align) {
  u64 at = (g_static_next + align - 1) & ~(u64)(align - 1);
  u64 end = at + size;
  if (end > kStaticEnd) {
    std::fprintf(stderr, "velt: engine static area exhausted\n");
    std::abort();
  }
  if (end > g_static_committed) {
    u64 to = (end + kPage - 1) & ~(kPage - 1);
    if (!commit(g_static_committed, to)) std::abort();
    g_static_committed = to;
  }
  g_static_next = end;
  std::byte *p = g_base + at;
  std::memset(p, 0, size);
  return p;
}

namespace {

struct EngineCall {
  int (*fn)(void *);
  void *ctx;
  int result = 0;
};

// The thread marks itself as the engine thread before it runs anything:
// the starting thread may not have returned from pthread_create yet.
void *engine_entry(void *arg) {
  auto *call = static_cast<EngineCall *>(arg);
  g_engine_thread = pthread_self();
  g_engine_running = true;
  call->result = call->fn(call->ctx);
  g_engine_running = false;
  return nullptr;
}

}  // namespace

int run_on_engine_thread(int (*fn)(void *), void *ctx) {
  if (!region_init()) return 70;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  const u64 lo = kStackStart + 2 * kPage + kAltStackSize;
  pthread_attr_setstack(&attr, g_base + lo, kStackSize - lo + kStackStart);
  EngineCall call{fn, ctx};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, engine_entry, &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "velt: cannot start the engine thread (%s)\n", std::strerror(rc));
    return 70;
  }
  pthread_join(thread, nullptr);
  return call.result;
}

void *engine_altstack() { return g_base + kStackStart + kPage; }

bool on_engine_thread() { return g_engine_running && pthread_equal(pthread_self(), g_engine_thread); }

}  // namespace velt

void *ss_malloc(std::size_t size) {
  if (velt::t_heap == nullptr) {
    if (!velt::region_init()) return nullptr;
    velt::t_heap = mi_heap_new_in_arena(velt::g_arena);
    if (velt::t_heap == nullptr) return nullptr;
  }
  void *p = mi_heap_malloc(velt::t_heap, size == 0 ? 1 : size);
  if (p != nullptr && !velt::in_region(p)) {
    // Memory from outside the region could not be named by a ref32.
    mi_free(p);
    return nullptr;
  }
#if defined(VELT_ASAN)
  if (p != nullptr) ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
  return p;
}

void ss_free(void *p) { mi_free(p); }
