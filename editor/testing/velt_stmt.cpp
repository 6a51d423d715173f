// velt_stmt: statement lines judged against an application's dictionaries,
// for trying the editor's parser by hand and for the fuzz target's root.
//
//   velt_stmt ROOT write         writes the editor's fixture (application
//                                ABC and 0LA's LIMIT and MODE) into ROOT
//   velt_stmt ROOT APP VER [-x]  reads statement lines on standard input and
//                                parses each one against APP VER's
//                                dictionaries in ROOT
//
// An accepted line prints as it renders again; a refused one prints
// "refused at column C", followed by " from S" when a range is marked. With
// -x the 64 operand bytes follow on a line of their own, in hexadecimal. It
// ends 0 when every line was accepted, 1 when one was refused, and 2 on any
// other trouble.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/testing/dd_testing.h"
#include "dict/testing/se_fixture.h"
#include "editor/se.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "native/u_drv.h"
#include "types/num.h"

namespace {

int judge(const char *app, const char *ver, bool hex) {
  if (!dd_testing::start_on_root(true)) {
    std::fprintf(stderr, "velt_stmt: the file manager does not start on %s\n", dd_testing::named_root());
    return 2;
  }
  se_init();
  if (const u8 e = velt::se_text_begin(app, ver); e != 0) {
    std::fprintf(stderr, "velt_stmt: the dictionary files of %s %s do not open (%u)\n", app, ver, e);
    return 2;
  }
  int rc = 0;
  std::string in;
  char line[kLineLen];
  u8 rec[dstmt::kLen];
  while (std::getline(std::cin, in)) {
    in.resize(kLineLen, ' ');
    std::memcpy(line, in.data(), kLineLen);
    std::memset(rec, 0, sizeof rec);
    se_ctx c{};
    c.line_len = kLineLen;
    c.line_text = line;
    u16 col = 0, from = 0;
    if (se_degen_stmt(&c, rec, &col, &from)) {
      se_gen_stmt(&c, rec, 0, false);
      std::string out(line, kLineLen);
      out.erase(out.find_last_not_of(' ') + 1);
      std::printf("%s\n", out.c_str());
    } else {
      rc = 1;
      if (from != 0)
        std::printf("refused at column %u from %u\n", col, from);
      else
        std::printf("refused at column %u\n", col);
    }
    if (hex) {
      for (u32 i = 0; i < dstmt::kOpsLen; ++i) std::printf("%02x", rec[dstmt::kOps + i]);
      std::printf("\n");
    }
  }
  velt::se_text_end();
  std::fflush(stdout);
  return rc;
}

int usage() {
  std::fprintf(stderr, "usage: velt_stmt ROOT write\n       velt_stmt ROOT APP VER [-x]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argv[1][0] == 0) return usage();
  const bool writing = std::strcmp(argv[2], "write") == 0;
  if (writing ? argc != 3 : (argc < 4 || argc > 5 || std::strlen(argv[2]) != 3 || std::strlen(argv[3]) != 2))
    return usage();
  if (argc == 5 && std::strcmp(argv[4], "-x") != 0) return usage();
  const char *root = argv[1];
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_stmt";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root);
    if (!writing) return judge(argv[2], argv[3], argc == 5);
    [] {
      ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
      dd_testing::se_application();
    }();
    return testing::Test::HasFailure() ? 2 : 0;
  });
}
