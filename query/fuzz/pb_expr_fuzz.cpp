// libFuzzer target of the selection expression parser: any 800 bytes as
// an expression, with and without a QSLCT file (pb_expr_check.h).
//
//   build-fuzz/query/pb_expr_fuzz -max_total_time=600 -max_len=801 CORPUS query/fuzz/seeds
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/testing/fuzz_engine.h"
#include "fms/fm.h"
#include "query/fuzz/pb_expr_check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return fuzz_engine::start("pb_expr_fuzz", [] {
    velt::mm_bind();
    return velt::fm_book_init() != 0 && pb_fuzz::prepare();
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string finding;
  fuzz_engine::run([&] { finding = pb_fuzz::one(data, size); });
  if (!finding.empty()) {
    std::fprintf(stderr, "pb_expr_fuzz: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
