// The primary file's scan control blocks a starting process gets from the
// constraint values and the query of its invocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_ld.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/testing/rt_testing_pcb.h"

namespace {
namespace pi_pdf_scb_test {

using namespace velt;
using rt_testing::starting;

// Takes exactly n bytes, blanks and zero bytes included, so fixed-width fields without a
// terminator compare in full.
std::string text(const void *p, u32 n) { return std::string(static_cast<const char *>(p), n); }

// One constraint value: its datum's text, the offset and length taken,
// whether the datum is reached through a slot, the keep flag, and its
// field-map entry's field number.
struct value {
  const char *datum;
  u16 off, len;
  bool indirect;
  // Matters in an automatic run, where the descriptor's flag decides whether the value counts; an
  // interactive run counts the value either way.
  bool keep;
  u16 field;
};

// A test calls up for a live process, pass to hang constraint values on its invocation, and then
// runs bld_pcf_scb through the process. The result is read from pcf_scb and cns_arb of the PCB.
class PiPdfScb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    pi_init();
    ASSERT_NO_FATAL_FAILURE(ii_testing::define("SCBS", {ii_ld_testing::set("A10", "A12").ep(1)}));
    dproc = pc_procs::proc(6, "SCBS");
  }
  // A process of the type brought up, PDF6's version "07".
  std::unique_ptr<starting> up(u8 type) {
    // The process is brought up as kind 2, and the type is put into the invocation afterwards.
    // That is early enough because bld_pcf_scb reads the type when it runs.
    auto s = std::make_unique<starting>(dproc, 2);
    EXPECT_TRUE(s->load());
    EXPECT_EQ(s->bring_up(), kEndNormal);
    s->pcb->inv.type = type;
    // qry_block prefers PDF6's version to the invocation's, so a query block showing "07" proves
    // where it came from.
    std::memcpy(s->pdf(pdf::PDF6) + pdf::kPdfProcessVersion, "07", 2);
    return s;
  }
  // Zeroing matters for the descriptors: an indirection byte that pass leaves alone must read as
  // 0, or cns_block would take the datum's first four bytes for an offset.
  static u8 *zeroed(u32 n) {
    auto *p = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), n));
    std::memset(p, 0, n);
    return p;
  }
  // The invocation's descriptors and field map for the values.
  static void pass(PCB *pcb, const std::vector<value> &vals, u16 cns_len) {
    u8 *desc = zeroed(static_cast<u32>(vals.size()) * kCnsDescLen);
    u8 *map = zeroed(static_cast<u32>(vals.size()) * kCnsMapLen);
    for (size_t i = 0; i < vals.size(); ++i) {
      const value &v = vals[i];
      // The descriptor holds an offset that cns_block turns back with from_off, so the text is
      // first copied to pool memory. No terminator goes with it; the descriptor's length bounds
      // the value.
      u8 *datum = zeroed(static_cast<u32>(std::strlen(v.datum)));
      std::memcpy(datum, v.datum, std::strlen(v.datum));
      u8 *d = desc + i * kCnsDescLen;
      u32 ref = to_off(datum);
      // The reference now leads to a four-byte slot holding the datum's offset, and the indicator
      // makes cns_block follow that second step.
      if (v.indirect) {
        auto *slot = reinterpret_cast<u32 *>(zeroed(4));
        *slot = ref;
        ref = to_off(slot);
        d[kCnsDescInd] = 1;
      }
      put_u32le(d + kCnsDescRef, ref);
      put_u16le(d + kCnsDescOff, v.off);
      put_u16le(d + kCnsDescLength, v.len);
      d[kCnsDescKeep] = v.keep ? 1 : 0;
      u8 *e = map + i * kCnsMapLen;
      put_u16le(e, v.field);
      // The entries get 0, 10 and 20 here, so two entries for one field differ as records while
      // their key, the field number, is the same.
      put_u16le(e + 2, static_cast<u16>(10 * i));
      put_u16le(e + 4, v.len);
    }
    pcb->inv.cns_count = static_cast<u32>(vals.size());
    pcb->inv.cns_desc = desc;
    pcb->inv.cns_map = map;
    // This is the size of the buffer cns_block allocates for the joined values, so it must be at
    // least the sum of the counted lengths.
    pcb->inv.cns_len = cns_len;
    // Made for this process's primary file.
    const em *m = pcb->module.get();
    ASSERT_NE(m, nullptr);
    // Application and file number must both match the module's primary file; otherwise bld_pcf_scb
    // adds a message and unwinds after building the blocks.
    std::memcpy(pcb->inv.cns_ap, m->pcf_ap, 3);
    pcb->inv.cns_fi = m->pcf_num;
  }
  // The field numbers the constraint table holds, in key order.
  static std::vector<u16> table(arb *a) {
    std::vector<u16> out;
    a->key_num = 0;
    a->key_end = nullptr;
    // The options field serves both calls: it asks fm_start for the first record and is cleared
    // again before each fm_rdnxt.
    a->options = kAoFirst;
    if (!fm_start(a)) return out;
    u8 rec[kCnsMapLen];
    for (;;) {
      a->rec = rec;
      a->max_len = kCnsMapLen;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.push_back(get_u16le(rec));
    }
    return out;
  }

  pl_testing::bytes dproc;
};

// The lengths 3, 2 and 2 add up to 7, or to 5 when the unkept middle value is left out. The
// repeated field number 0x0105 gives the constraint table a duplicate key.
const std::vector<value> kValues = {
    {"ABCDEF", 1, 3, false, true, 0x0105},  // "BCD"
    {"XYZ", 0, 2, true, false, 0x0205},     // "XY": shares its first byte
    {"123456", 4, 2, false, true, 0x0105},  // "56": the same field again
};

// The block's map keeps an entry for each counted value, repeats included. The table is keyed by
// field number and cns_map accepts the duplicate-key status, so three values leave two records
// there.
TEST_F(PiPdfScb, ConstraintValuesEndToEndWithTheirFieldMap) {
  struct row {
    const char *what;
    u8 type;
    u8 auto_mode;
    std::string vals;         // none: no block
    std::vector<u16> fields;  // of the block's map
    std::vector<u16> table;   // the constraint table's records
    bool has_table;
  } rows[] = {
      {"an input process, interactive", 2, 0, "BCDXY56", {0x0105, 0x0205, 0x0105}, {0x0105, 0x0205}, true},
      {"an output process has no table", 3, 0, "BCDXY56", {0x0105, 0x0205, 0x0105}, {}, false},
      {"an automatic run keeps the kept values", 2, 1, "BCD56", {0x0105, 0x0105}, {}, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto s = up(r.type);
    PCB *p = s->pcb;
    // A buffer of 7 is filled exactly by BCD, XY and 56, which is the upper limit the length check
    // allows.
    pass(p, kValues, 7);
    p->inv.auto_mode = r.auto_mode;
    ASSERT_EQ(s->run(bld_pcf_scb), kEndNormal);
    auto *b = static_cast<pcf_scb_cns *>(p->pcf_scb.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->h.type, kPcfScbCns);
    // The invocation names no query, so the constraint block is the whole chain.
    EXPECT_EQ(b->h.next.get(), nullptr);
    EXPECT_EQ(text(b->vals.str.get(), b->vals.len), r.vals);
    ASSERT_EQ(b->count, r.fields.size());
    for (size_t i = 0; i < r.fields.size(); ++i) EXPECT_EQ(get_u16le(b->map.get() + i * kCnsMapLen), r.fields[i]);
    ASSERT_EQ(p->cns_arb.get() != nullptr, r.has_table);
    if (r.has_table) {
      EXPECT_EQ(table(p->cns_arb.get()), r.table);
    }
  }
}

// With no value counted, cns_block frees its text buffer and its block and returns null, so the
// chain stays empty although cns_count is 3.
TEST_F(PiPdfScb, AnAutomaticRunWithoutKeptValuesHasNoBlock) {
  auto s = up(2);
  std::vector<value> none = kValues;
  for (value &v : none) v.keep = false;
  pass(s->pcb, none, 7);
  s->pcb->inv.auto_mode = 1;
  ASSERT_EQ(s->run(bld_pcf_scb), kEndNormal);
  EXPECT_EQ(s->pcb->pcf_scb.get(), nullptr);
  EXPECT_EQ(s->pcb->cns_arb.get(), nullptr);
}

// The query block is built after the constraint block and linked in front of it. Types 3, 4 and 7
// set the out flag, the others here leave it 0.
TEST_F(PiPdfScb, TheQueryBlockLeadsTheChain) {
  struct row {
    u8 type;
    bool values;
    u8 out;
  } rows[] = {{3, true, 1}, {4, false, 1}, {7, false, 1}, {2, true, 0}, {5, false, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.type));
    auto s = up(r.type);
    PCB *p = s->pcb;
    if (r.values) pass(p, kValues, 7);
    // An application that is not blank is what makes bld_pcf_scb build a query block.
    std::memcpy(p->inv.query_ap, "TST", 3);
    ut_cpy_fill(p->inv.query_name, "ORDERS BY DATE", 30);
    p->inv.query_byte1 = 0x11;
    p->inv.query_byte2 = 0x22;
    ASSERT_EQ(s->run(bld_pcf_scb), kEndNormal);
    auto *q = static_cast<pcf_scb_qry *>(p->pcf_scb.get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->h.type, kPcfScbQuery);
    auto *next = static_cast<pcf_scb *>(q->h.next.get());
    EXPECT_EQ(next != nullptr && next->type == kPcfScbCns, r.values);
    if (!r.values) {
      EXPECT_EQ(next, nullptr);
    }
    EXPECT_EQ(q->scope, p->pool.get()->scope) << "the holder of category 7 is the process itself";
    // The five bytes run from ap into ver: TST comes from the invocation, 07 from PDF6.
    EXPECT_EQ(text(q->ap, 5), "TST07");
    EXPECT_EQ(text(q->name, 30), text(p->inv.query_name, 30));
    EXPECT_EQ(q->byte1, 0x11);
    EXPECT_EQ(q->byte2, 0x22);
    EXPECT_EQ(q->out, r.out);
  }
  // An automatic run takes no query.
  auto s = up(3);
  std::memcpy(s->pcb->inv.query_ap, "TST", 3);
  s->pcb->inv.auto_mode = 1;
  ASSERT_EQ(s->run(bld_pcf_scb), kEndNormal);
  EXPECT_EQ(s->pcb->pcf_scb.get(), nullptr);
}

// The message goes to the parent's list before the unwind, so it can still be read there after the
// child's run has ended.
TEST_F(PiPdfScb, ConstraintsMadeForAnotherPrimaryFileEndTheInvocation) {
  auto parent = up(1);
  auto s = up(2);
  s->pcb->inv.parent = parent->pcb;
  pass(s->pcb, kValues, 7);
  // The application still matches; a file number off by one is enough to count as another primary
  // file.
  s->pcb->inv.cns_fi += 1;
  // The 2 is the frame number bld_pcf_scb hands to unwind_to_frame.
  EXPECT_EQ(s->run(bld_pcf_scb), 2u);
  arb *list = parent->pcb->msg_lists[0].get();
  list->key_num = 0;
  list->key_end = nullptr;
  list->options = kAoFirst;
  ASSERT_TRUE(fm_start(list));
  const u8 *m = fm_rdnxt_fast(list, 0);
  ASSERT_NE(m, nullptr);
  // The record carries the severity given to la_add_msg at offset 4, the text's length at 6 and
  // the text from 8.
  EXPECT_EQ(get_u16le(m + 4), 3) << "an error";
  EXPECT_EQ(text(m + 8, get_u16le(m + 6)), "ERROR - The constraints of a child lie in more than one record");
}

TEST_F(PiPdfScb, ValuesLongerThanTheirBufferAreADamagedModule) {
  auto s = up(2);
  // BCD and XY take 5 of the 6 bytes; adding 56 would make 7. The check comes before the copy, so
  // the third value is not written past the buffer.
  pass(s->pcb, kValues, 6);
  EXPECT_EQ(s->run(bld_pcf_scb), 4u);
}

}  // namespace pi_pdf_scb_test
}  // namespace
