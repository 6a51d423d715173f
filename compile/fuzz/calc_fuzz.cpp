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
#include "core/testing/fuzz_engine.h"

namespace {

constexpr unsigned kRenew = 4000;
// Left to the end of the process, as the synchronisation below: the
// engine thread still waits on them while the process exits.
sc_testing::harness *g_h = nullptr;
unsigned g_runs = 0;

void renew() {
  delete g_h;
  g_h = new sc_testing::harness();
  if (sc_inst_create(g_h->sc) != 1) std::abort();
}

// One input on the engine thread.
void one(const std::uint8_t *data, const char *text) {
  if (++g_runs % kRenew == 0) renew();
  sc_blk *sc = g_h->sc;
  const u32 blocks = sc_pool->blocks;
  calc_node *root = parse_calc(text);
  const bool parsed = root != nullptr;
  free_nodes(root);
  if (sc_pool->blocks != blocks) std::abort();
  u8 rec[dstmt::kLen];
  std::memset(rec, ' ', sizeof rec);
  u8 *ops = rec + dstmt::kOps;
  ops[0] = data[0];
  ops[2] = 1;
  ops[3] = 0;
  std::memcpy(ops + kCalcText, text, kCalcTextLen);
  const inst_addr before = sc->cur;
  cmpl_calc(sc, rec);
  if (!parsed && (sc->cur.page != before.page || sc->cur.off != before.off)) std::abort();
  if (sc_pool->blocks != blocks) std::abort();
}

// The engine thread lives for the whole run (a thread a run would come and
// go thousands of times): the fuzzer's thread hands it each input and
// waits.

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return fuzz_engine::start("calc_fuzz", [] {
    sc_testing::fixture_app();
    if (::testing::Test::HasFailure()) return false;
    pc_init();
    renew();
    return true;
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  // The text alone in its buffer, so that a read past it is seen.
  std::unique_ptr<char[]> text(new char[kCalcTextLen]);
  std::memset(text.get(), ' ', kCalcTextLen);
  std::memcpy(text.get(), data + 1, std::min<std::size_t>(size - 1, kCalcTextLen));
  fuzz_engine::run([&] { one(data, text.get()); });
  return 0;
}
