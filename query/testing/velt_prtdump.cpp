// velt_prtdump: a print file's records as the print manager's reader gives
// them, page by page, each with its attribute words.
//
//   velt_prtdump FILE
//
// Output: "page N" before each page's records; a record is its line number
// and either "eject" or "+advance", the text in quotes and each column
// with a word other than 0 as "column=word" (columns from 1, words in hex).
// Exit code 0, or 2 when the file cannot be read.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "query/pm.h"

namespace {

int dump(const std::string &file) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (name.empty() || name.size() > 8) {
    std::fprintf(stderr, "velt_prtdump: %s is no print file's name (1 to 8 characters)\n", file.c_str());
    return 2;
  }
  setenv("VELT_PRT_FI_DIR", dir.c_str(), 1);
  auto *b = new (MM_ALLOC(mm_generic_pool(), sizeof(prt_blk))) prt_blk{};
  std::memset(b->name, ' ', sizeof b->name);
  std::memcpy(b->name, name.data(), name.size());
  if (!pm_open(b)) {
    std::fprintf(stderr, "velt_prtdump: %s cannot be opened\n", file.c_str());
    return 2;
  }
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), kPrtCols));
  auto *words = static_cast<u32 *>(MM_ALLOC(mm_generic_pool(), 4 * kPrtCols));
  prt_line l{};
  l.text = text;
  l.words = words;
  i32 page = -1;
  b->page = 1;
  for (u8 more = pm_read(b, &l); more; more = pm_rdnxt(b, &l)) {
    if (b->page != page) std::printf("page %d\n", page = b->page);
    if (l.control == kPrtEject) {
      std::printf("  %d eject\n", b->line);
    } else {
      std::printf("  %d +%u \"%.*s\"", b->line, l.advance, static_cast<int>(l.width), text);
      for (u32 c = 0; c < l.width; ++c)
        if (words[c] != 0) std::printf(" %u=%x", c + 1, words[c]);
      std::printf("\n");
    }
  }
  pm_close(b);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velt_prtdump FILE\n");
    return 2;
  }
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_prtdump";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    return dump(argv[1]);
  });
}
