// libFuzzer target of the CALC parser and compile: the first byte is the
// destination's letter, the rest the expression text in a buffer of exactly
// 59 bytes outside the engine's region. Every input is parsed; the statement
// is then compiled into a module prepared with the compiler's test kit
// (made again every few thousand runs). A failed parse that emitted code,
// or a compiler pool left with more blocks than before, aborts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "compile/sc_arith.h"
#include "compile/testing/sc_testing.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"

namespace {

constexpr unsigned kRenew = 4000;
std::unique_ptr<sc_testing::harness> g_h;
unsigned g_runs = 0;

void renew() {
  g_h = std::make_unique<sc_testing::harness>();
  if (sc_inst_create(g_h->sc) != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return velt::run_on_engine_thread([] {
    static char prog[] = "calc_fuzz";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 1;
    sc_testing::fixture_app();
    if (::testing::Test::HasFailure()) return 1;
    pc_init();
    renew();
    return 0;
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  // The text alone in its buffer, so that a read past it is seen.
  std::unique_ptr<char[]> text(new char[kCalcTextLen]);
  std::memset(text.get(), ' ', kCalcTextLen);
  std::memcpy(text.get(), data + 1, std::min<std::size_t>(size - 1, kCalcTextLen));
  velt::run_on_engine_thread([&] {
    if (++g_runs % kRenew == 0) renew();
    sc_blk *sc = g_h->sc;
    const u32 blocks = sc_pool->blocks;
    calc_node *root = parse_calc(text.get());
    const bool parsed = root != nullptr;
    free_nodes(root);
    if (sc_pool->blocks != blocks) std::abort();
    u8 rec[dstmt::kLen];
    std::memset(rec, ' ', sizeof rec);
    u8 *ops = rec + dstmt::kOps;
    ops[0] = data[0];
    ops[2] = 1;
    ops[3] = 0;
    std::memcpy(ops + kCalcText, text.get(), kCalcTextLen);
    const inst_addr before = sc->cur;
    cmpl_calc(sc, rec);
    if (!parsed && (sc->cur.page != before.page || sc->cur.off != before.off)) std::abort();
    if (sc_pool->blocks != blocks) std::abort();
    return 0;
  });
  return 0;
}
