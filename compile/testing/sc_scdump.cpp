// Prints what the statement compiler makes of one owner's statements: the
// instruction pages, TOC and trap records, constants and compile errors.
//   velt_scdump --list
//   velt_scdump --fixture NAME           a named fixture in a scratch root
//   velt_scdump ROOT APP VER TYPE NAME   a process's own statements
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "native/u_drv.h"
#include "types/num.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: velt_scdump --list | --fixture NAME | ROOT APP VER TYPE NAME\n"
               "  TYPE is the process type (1 to 12); NAME the process name\n");
  return 2;
}

int compile_and_print(const char *ap, const char *ver, u8 type, const char *name) {
  sc_testing::harness h(type, name, ap, ver);
  const bool ok = h.compile(type, name);
  std::fputs(sc_testing::dump(h).c_str(), stdout);
  std::printf("RESULT %s\n", ok ? "compiled" : "failed");
  return ok ? 0 : 1;
}

int fixture(const char *name) {
  for (const sc_testing::named &f : sc_testing::fixtures()) {
    if (std::strcmp(f.name, name) != 0) continue;
    sc_testing::fixture_app();
    sc_testing::write_stmts(f.stmts());
    if (::testing::Test::HasFailure()) return 3;
    pc_init();
    return compile_and_print("TST", "00", 2, "TPROC");
  }
  std::fprintf(stderr, "velt_scdump: no fixture %s (--list names them)\n", name);
  return 2;
}

int existing(const char *root, const char *ap, const char *ver, const char *type, const char *name) {
  char *end = nullptr;
  const long t = std::strtol(type, &end, 10);
  if (*end != 0 || t < 1 || t > 12 || std::strlen(ap) != 3 || std::strlen(ver) != 2) return usage();
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(std::strlen(root) + 1)));
  std::memcpy(text, root, std::strlen(root) + 1);
  com->inst_paths[1].len = static_cast<u16>(std::strlen(root));
  com->inst_paths[1].str = text;
  velt::u_bind();
  unix_fm_init();
  if (fm_init() != 1) {
    std::fprintf(stderr, "velt_scdump: the file manager does not start on %s\n", root);
    return 3;
  }
  velt::la_register();
  cv_init();
  cv_num_register();
  pc_init();
  return compile_and_print(ap, ver, static_cast<u8>(t), name);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const sc_testing::named &f : sc_testing::fixtures()) std::printf("%-20s %s\n", f.name, f.what);
    return 0;
  }
  if (!(argc == 3 && std::strcmp(argv[1], "--fixture") == 0) && argc != 6) return usage();
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_scdump";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    if (argc == 3) return fixture(argv[2]);
    return existing(argv[1], argv[2], argv[3], argv[4], argv[5]);
  });
}
