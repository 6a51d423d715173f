// The build ID the linker wrote into the running program. Kept in a file of
// its own, compiled alone: the ELF headers define macros (ET_NONE among
// them) that would replace the engine's names of the same spelling in any
// file that includes them before the engine's headers.
#include "data/reader/src.h"
// After the engine's headers, for the reason above.
#include <elf.h>
#include <link.h>

#include <cstring>
#include <string>

namespace velt::src {

namespace {

int build_id_of_main(dl_phdr_info *info, size_t, void *data) {
  auto *id = static_cast<std::string *>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // Each note's name and description are padded to 4 bytes, also in a
    // segment of 8-byte alignment, where a linker may put the property
    // notes (whose sizes are multiples of 8) before the build ID's.
    const auto *at = reinterpret_cast<const u8 *>(info->dlpi_addr + ph.p_vaddr);
    for (size_t off = 0; off + sizeof(ElfW(Nhdr)) <= ph.p_memsz;) {
      ElfW(Nhdr) n;
      std::memcpy(&n, at + off, sizeof n);
      const size_t name_at = off + sizeof n;
      const size_t desc_at = name_at + ((size_t{n.n_namesz} + 3) & ~size_t{3});
      const size_t next = desc_at + ((size_t{n.n_descsz} + 3) & ~size_t{3});
      if (next > ph.p_memsz) break;
      if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(at + name_at, "GNU", 4) == 0) {
        id->assign(reinterpret_cast<const char *>(at + desc_at), n.n_descsz);
        return 1;
      }
      off = next;
    }
  }
  return 1;  // the first object is the program itself
}

}  // namespace

std::string program_build_id() {
  std::string id;
  dl_iterate_phdr(build_id_of_main, &id);
  return id;
}

}  // namespace velt::src
