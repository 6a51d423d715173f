// A submitted child on PCFL constrained to one CODE, suspended and
// resumed: it comes back with the same constraint block and field map,
// and its reads still meet only its own lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "dict/testing/dd_pcf_files.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_susp.h"
#include "runtime/testing/rt_testing_pcf.h"

namespace {
namespace pi_susp_pcf_test {

using namespace velt;

// A PCFL line: code, line number, quantity.
void line(u8 *r, const char *code, u16 no) {
  std::memset(r, ' ', dd_testing::kPcflLen);
  ut_cpy_fill(r, code, 6);
  put_u16le(r + 6, no);
  std::memcpy(r + 8, "0001", 4);
}

// A PCB of PCFCH as an invocation makes it, its module loaded.
PCB *pcfch() {
  auto *p = static_cast<PCB *>(MM_ALLOC(pi_pool, sizeof(PCB)));
  std::memset(static_cast<void *>(p), 0, sizeof(PCB));
  std::memcpy(&p->inv, &pi_invoc, sizeof p->inv);
  std::memcpy(p->inv.ap, "TST", 3);
  std::memcpy(p->inv.ver, "00", 2);
  p->inv.type = kTypeInput;
  ut_cpy_fill(p->inv.name, "PCFCH", 30);
  p->inv.kind = 2;
  std::memcpy(p->language, "00 ", 3);
  p->family = pi_nxt_family++;
  p->owner = 1;
  EXPECT_EQ(pl_get(p, 0), 1) << p->inv.end_status;
  if (em *m = p->module.get()) pl_testing::seed_images(m);
  return p;
}

// pi_shr_data and the files' opening as invoc_proc runs them: 1 when
// both returned.
u32 start(PCB *p) {
  return MARK(
      kMarkNested,
      +[](PCB *p) {
        pi_shr_data(p, com->base_scope, com->base_scope);
        em *m = p->module.get();
        std::memmove(m->ira.get(), p->ira.get(), (static_cast<size_t>(m->dlf_cnt) + 1) * sizeof(u32));
        m->pcb = p;
        // The primary file is made when missing, in the kit's database,
        // as the kit's processes open it.
        arb *cfis = m->sub[kEmCfi].get();
        cfis->key_num = 0;
        cfis->key = len_str{};
        cfis->key_end = nullptr;
        cfis->options = kAoFirst;
        ASSERT_TRUE(fm_start(cfis));
        while (u8 *cfi = fm_rdnxt_fast(cfis, 0)) {
          auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(cfi + cfi_rec::kCtlIra)))));
          fi->open_mode = 2;
          fi->open_scope = fi->own_scope = com->base_scope;
        }
        if (u8 *pdf5 = pcb_pdf(p, pdf::PDF5, pdf::rec_len(pdf::PDF5)))
          std::memset(pdf5, ' ', pdf::kPdfDesignVersion + 2);
        pi_open_fi(p);
      },
      p, ut_cleanup);
}

// The type-4 block: its values, count and field map.
std::string cns_block(const PCB *p) {
  for (auto *b = static_cast<const pcf_scb *>(p->pcf_scb.get()); b != nullptr; b = b->next.get()) {
    if (b->type != kPcfScbCns) continue;
    const auto *c = reinterpret_cast<const pcf_scb_cns *>(b);
    std::string s(c->vals.str.get(), c->vals.len);
    s += "|" + std::to_string(c->count) + "|";
    const u8 *m = c->map.get();
    for (u32 i = 0; i < c->count * kCnsMapLen; ++i) s += std::to_string(m[i]) + " ";
    return s;
  }
  return "none";
}

// The codes and line numbers the process's reads meet.
std::vector<std::string> reads(PCB *p) {
  std::vector<std::string> out;
  while (pi_rdnxt(p, 0) == 1) {
    const u8 *r = p->pcf_arb->rec.get();
    out.push_back(std::string(reinterpret_cast<const char *>(r), 6) + std::to_string(get_u16le(r + 6)));
  }
  return out;
}

std::string g_errs;

TEST(PiSuspPcf, ConstrainedChildComesBackWithItsConstraints) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
  la_sys_err_point = [](const char *text, u32) { g_errs += text; };
  sys_err_box_cancel_point = [](const char *, u32) {
    g_errs += std::string(ut_dbg) + "\n";
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PCFCH", kTypeInput, "PCFL", nullptr));
  const u32 child_file = [] {
    rt_testing::pcf_proc seed("PCFCH");
    return seed.m->pcf_num;
  }();
  // The child as a parent's constraint leaves it: CODE "B" into PL CODE.
  PCB *c = pcfch();
  auto *val = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 6));
  std::memcpy(val, "B     ", 6);
  auto *d = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kCnsDescLen));
  std::memset(d, 0, kCnsDescLen);
  put_u32le(d + kCnsDescRef, to_off(val));
  put_u16le(d + kCnsDescLength, 6);
  d[kCnsDescKeep] = 1;
  auto *map = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kCnsMapLen));
  std::memset(map, 0, kCnsMapLen);
  put_u16le(map, 1);
  put_u16le(map + 4, 6);
  c->inv.cns_count = 1;
  c->inv.cns_desc = d;
  c->inv.cns_map = map;
  c->inv.cns_len = 6;
  std::memcpy(c->inv.cns_ap, "FST", 3);
  c->inv.cns_fi = child_file;
  c->inv.submit = 1;
  ASSERT_EQ(start(c), 1u) << g_errs;
  // Its lines and its neighbours', written past the constraint.
  for (const auto &[code, no] : std::vector<std::pair<const char *, u16>>{{"A", 1}, {"B", 1}, {"B", 2}, {"C", 1}}) {
    u8 *r = c->pcf_arb->rec.get();
    line(r, code, no);
    c->pcf_arb->rec_len = dd_testing::kPcflLen;
    c->pcf_arb->options = 0;
    ASSERT_EQ(fm_write(c->pcf_arb.get()), 1) << c->pcf_arb->status;
  }
  c->pcf_arb->key_num = 0;
  c->pcf_arb->key_end = nullptr;
  c->pcf_arb->options = kAoFirst;
  ASSERT_EQ(fm_start(c->pcf_arb.get()), 1);
  const std::string before = cns_block(c);
  EXPECT_EQ(before, "B     |1|1 0 0 0 6 0 ");
  EXPECT_EQ(reads(c), (std::vector<std::string>{"B     1", "B     2"}));
  struct call {
    PCB *p;
    char id[8];
  } k{c, {}};
  ASSERT_EQ(MARK(
                kMarkNested, +[](call *k) { pi_write_session(k->p, k->id); }, &k, ut_cleanup),
            1u);
  PCB *p = pcfch();
  std::memcpy(ss_session, k.id, 8);
  ASSERT_EQ(start(p), 1u) << g_errs;
  EXPECT_EQ(cns_block(p), before);
  ASSERT_NE(p->cns_arb.get(), nullptr) << "an input process's constraint table";
  EXPECT_EQ(reads(p), (std::vector<std::string>{"B     1", "B     2"}));
}

}  // namespace pi_susp_pcf_test
}  // namespace
