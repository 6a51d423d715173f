// The fuzz target of the statement line: any 80 characters for any verb,
// judged against the editor's fixture; a line that is accepted renders to
// a line that parses to the same record.
//
//   build/editor/velt_stmt /tmp/se_root write      (a test build)
//   VELT_STMT_ROOT=/tmp/se_root build-fuzz/editor/fuzz/se_line_fuzz -max_total_time=600
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/fuzz_engine.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "native/u_drv.h"
#include "types/cnv.h"
#include "types/num.h"

namespace {

int one_input(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  char line[kLineLen];
  std::memset(line, ' ', sizeof line);
  const std::size_t n = size - 1 < kLineLen ? size - 1 : kLineLen;
  std::memcpy(line, data + 1, n);
  // The verb: one of the language's, chosen by the first byte.
  std::memcpy(line + 6, opcode_tbl[data[0] % kVerbs], 8);
  u8 rec[dstmt::kLen] = {};
  se_ctx c{};
  c.line_len = kLineLen;
  c.line_text = line;
  u16 col = 0, from = 0;
  if (!se_degen_stmt(&c, rec, &col, &from)) return 0;
  se_gen_stmt(&c, rec, 0, false);
  u8 again[dstmt::kLen] = {};
  std::memcpy(again, rec, dstmt::kLen);
  u16 col2 = 0, from2 = 0;
  if (!se_degen_stmt(&c, again, &col2, &from2)) {
    std::fprintf(stderr, "the rendered line %.80s is refused at %u\n", line, col2);
    std::abort();
  }
  if (std::memcmp(rec + dstmt::kTf, again + dstmt::kTf, 5) != 0 ||
      std::memcmp(rec + dstmt::kVerb, again + dstmt::kVerb, 2) != 0 ||
      std::memcmp(rec + dstmt::kOps, again + dstmt::kOps, dstmt::kOpsLen) != 0) {
    std::fprintf(stderr, "the rendered line %.80s parses to another record\n", line);
    std::abort();
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *root = std::getenv("VELT_STMT_ROOT");
  if (root == nullptr) {
    std::fprintf(stderr, "se_line_fuzz: VELT_STMT_ROOT names a root that velt_stmt ROOT write made\n");
    return 2;
  }
  ::setenv("VELTPATH", root, 1);
  return fuzz_engine::drive(
      argc, argv,
      [&] {
        static char prog[] = "se_line_fuzz";
        static char *args[] = {prog, nullptr};
        velt::u_bind();
        velt::fm_init_point = [] { return fm_init() != 0; };
        if (!os_init(1, args)) return 70;
        velt::la_register();
        cv_init();
        cv_num_register();
        char lang[3] = {'0', '0', ' '};
        if (!la_slct(lang, com->base_scope)) return 71;
        se_init();
        if (velt::se_text_begin("ABC", "00") != 0) return 72;
        return 0;
      },
      one_input);
}
