// Running the compile driver in the tests: build_em as an invocation runs
// it, and pc_cmpl on a compile block of the test's own, whose module stays
// for inspection whatever the result.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_testing.h"

namespace pc_run {

using namespace velt;

// The answer of build_em.
struct built {
  u8 ok;
  PCB *pcb;
  em *m;  // the module in the PCB, null after a failure
  std::string errs;
};
inline built build(const std::vector<u8> &d) {
  auto *rec = pc_testing::zalloc<u8>(dproc::kLen);
  std::memcpy(rec, d.data(), dproc::kLen);
  PCB *p = pc_procs::pcb_for(d);
  const u8 ok = build_em(rec, p, 0);
  std::string name(reinterpret_cast<const char *>(rec + dproc::kName), 30);
  name.erase(name.find_last_not_of(' ') + 1);
  return {ok, p, p->module.get(), pc_procs::errors(d[dproc::kType], name.c_str())};
}

// pc_cmpl on a compile block as build_em fills it; the block lives as long
// as a copy of the answer.
struct compiled {
  bool ok;
  pc_testing::compile *c;
  pc_blk *pc;
  em *m;
  std::shared_ptr<pc_testing::compile> owner;
};
inline compiled compile(const std::vector<u8> &d) {
  auto *c = new pc_testing::compile(d[dproc::kType]);
  std::memcpy(c->dproc, d.data(), dproc::kLen);
  PCB *p = pc_procs::pcb_for(d);
  std::memcpy(c->pcb, p, sizeof(PCB));
  c->pcb->module = c->m;
  c->m->pool = mm_create_pool(nullptr, com->base_scope);
  const bool ok = pc_cmpl(c->pc);
  return {ok, c, c->pc, c->m, std::shared_ptr<pc_testing::compile>(c)};
}

// The records of a subfile in key order (key key_num), each as its first
// len bytes (0: the length the read gave).
inline std::vector<std::string> records(arb *a, u16 len = 0, u8 key_num = 0) {
  std::vector<std::string> out;
  if (a == nullptr) return out;
  a->key_num = key_num;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (u8 *r = fm_rdnxt_fast(a, 0)) out.emplace_back(reinterpret_cast<const char *>(r), len != 0 ? len : a->rec_len);
  return out;
}

}  // namespace pc_run
