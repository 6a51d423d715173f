// Sanitizer defaults for every program of the engine: fake stacks lie
// outside the engine region, and processor faults inside scope frames are
// handled by the engine's own handler. Leaks are looked for (the region is
// scanned for pointers as the leak checker scans a stack: core/region.cpp).
#if defined(VELT_ASAN)
#include <link.h>
#include <sys/mman.h>

#include <cstdint>

extern "C" const char *__asan_default_options() { return "detect_stack_use_after_return=0:allow_user_segv_handler=1"; }
// Blocks that the system's own libraries keep to the end of the process,
// which no caller can free: the PostgreSQL ODBC driver keeps a few bytes
// of a connection's settings after the driver manager unloads it, and the
// terminal library keeps its screen set-up for a later start.
extern "C" const char *__lsan_default_suppressions() { return "leak:psqlodbca.so\nleak:libtinfo.so\n"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1"; }

namespace {

#if !defined(MADV_COLLAPSE)
constexpr int MADV_COLLAPSE = 25;
#endif

// The address sanitizer's zero-filled data holds the hash table of its
// allocation stacks (4 MB): every allocation from a new call chain writes
// one word of it at a random place, so that a program start that makes a few
// thousand (a test program registering its tests) faulted in nearly all of
// its thousand pages one by one, twice each (read, then written), about a
// quarter of the start's time. The data is given huge pages before the
// program's constructors run; the runtime has touched a few of its pages by
// then, so the ranges are collapsed at once rather than left to the kernel.
// Where the kernel has no huge pages the calls fail and nothing changes.
__attribute__((no_sanitize("address", "undefined"))) bool names_runtime(const char *path) {
  static const char kName[] = "libasan.so";
  for (const char *s = path; *s != '\0'; ++s) {
    std::size_t i = 0;
    while (kName[i] != '\0' && s[i] == kName[i]) ++i;
    if (kName[i] == '\0') return true;
  }
  return false;
}

__attribute__((no_sanitize("address", "undefined"))) int huge_runtime_data(dl_phdr_info *info, std::size_t, void *) {
  if (info->dlpi_name == nullptr || !names_runtime(info->dlpi_name)) return 0;
  constexpr std::uintptr_t kPage = 4096;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || ph.p_memsz <= ph.p_filesz) continue;
    // The zero-filled part beyond the file's bytes, whole pages.
    const std::uintptr_t from = (info->dlpi_addr + ph.p_vaddr + ph.p_filesz + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) & ~(kPage - 1);
    if (to <= from) continue;
    void *at = reinterpret_cast<void *>(from);
    if (madvise(at, to - from, MADV_HUGEPAGE) == 0) madvise(at, to - from, MADV_COLLAPSE);
  }
  return 1;
}

__attribute__((no_sanitize("address", "undefined"))) void before_constructors(int, char **, char **) {
  dl_iterate_phdr(huge_runtime_data, nullptr);
}

__attribute__((section(".preinit_array"), used)) void (*const k_before_constructors)(int, char **,
                                                                                     char **) = before_constructors;

}  // namespace
#endif
