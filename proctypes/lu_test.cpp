// Look-ups over the screens fixture whose module is given look-up records
// and look-up fields in place: a number without a record, and addresses
// that lie outside the module's data areas or the looked-up record.
#include "proctypes/lu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_img.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "proctypes/im.h"
#include "proctypes/testing/im_testing.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"

namespace {
namespace lu_test {

using namespace velt;
using namespace ii_testing;

class Lu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(fresh());
  }
  void fresh() {
    ASSERT_NO_FATAL_FAILURE(im_testing::up(&s));
    s->pdf6()[pdf::kPdfInteractivePhase] = 3;
  }
  PCB *pcb() const { return s->p.pcb; }
  em *module() const { return pcb()->module.get(); }
  // The module's last data area made a closed file's block whose
  // description gives a record of 10 bytes: its IRA index.
  u32 file_area() const {
    const u32 i = module()->dlf_cnt;
    auto *fi = static_cast<fi_blk *>(MM_ALLOC(mm_generic_pool(), sizeof(fi_blk)));
    auto *cfi = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cfi_rec::kLen));
    std::memset(fi, 0, sizeof *fi);
    std::memset(cfi, 0, cfi_rec::kLen);
    reinterpret_cast<FDB *>(cfi)->rec_len = 10;
    fi->cfi = cfi;
    pcb()->ira.get()[i] = to_off(fi);
    return i;
  }
  // A look-up file of 20-byte records keyed by their first 4 bytes, open,
  // its title given, with records "1234" and "5678" (their text at 10); a
  // buffer of its own at a further area, the key address at another.
  // The IRA indexes of the file's block, the buffer and the key address.
  struct lu_file {
    u32 area, buf, key;
    u8 *rec;
  };
  lu_file open_file(const char *title) {
    lu_file f{file_area(), module()->dlf_cnt - 1, module()->dlf_cnt - 2, nullptr};
    auto *fi = static_cast<fi_blk *>(from_off(pcb()->ira.get()[f.area]));
    static int made = 0;
    const std::string name = "LUF" + std::to_string(++made);
    FDB *fdb = fm_testing::describe(name.c_str(), 1);
    fdb->rec_len = 20;
    arb *a = fm_testing::make(fdb);
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return f;
    a->rec = fm_testing::buf(20);
    for (const char *r : {"1234      TEXT-A", "5678      TEXT-B"}) EXPECT_TRUE(fm_testing::put(a, r));
    fi->fi_arb = a;
    u8 *cfi = fi->cfi.get();
    reinterpret_cast<FDB *>(cfi)->rec_len = 20;
    ut_cpy_fill(cfi + cfi_rec::kText, title, 30);
    f.rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 20));
    std::memset(f.rec, ' ', 20);
    pcb()->ira.get()[f.buf] = to_off(f.rec);
    pcb()->ira.get()[f.key] = to_off(f.rec);
    return f;
  }
  // Look-up 1 written into the module: the record area, the buffer's
  // slot (0 none), exact.
  void put_lookup(u32 rec_area, u32 buf_slot, u8 exact = 1, u8 fail = 0, u16 num = 1, u16 first = kItmName1) {
    u8 r[cdlu_rec::kLen] = {};
    put_u16le(r + cdlu_rec::kNum, num);
    put_u32le(r + cdlu_rec::kRecArea, rec_area);
    put_u32le(r + cdlu_rec::kBuf, buf_slot != 0 ? to_off(pcb()->ira.get() + buf_slot) : 0);
    put_u32le(r + cdlu_rec::kItem, first);
    r[cdlu_rec::kExact] = exact;
    r[cdlu_rec::kFail] = fail;
    arb *a = module()->sub[kEmCdlu].get();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(pc_write(a, r, cdlu_rec::kLen)) << a->status;
  }
  // NAME (item 1) the key item of the look-up, reading, its key at the
  // IRA index; CODE (item 3) a display item of look-up 1 at the offset.
  void key_item(u16 lkp, u32 key_index) {
    u8 *k = s->item(kItmName1);
    put_u16le(k + citm_rec::kKeyLkp, lkp);
    put_u32le(k + citm_rec::kKeyAddr, key_index);
    k[citm_rec::kRead] = 1;
  }
  void display_item(u32 off) {
    u8 *d = s->item(kItmCode);
    d[citm_rec::kKind] = 2;
    put_u16le(d + citm_rec::kDsplLkp, 1);
    put_u32le(d + citm_rec::kFldOff, off);
  }
  // fp_dlu_exec under a scope frame: its end status.
  u32 run_lookups(bool *shown = nullptr, bool *ok = nullptr) {
    bool a = false, b = true;
    const u32 end = im_testing::scoped([&] { a = fp_dlu_exec(pcb(), false, &b); });
    if (shown != nullptr) *shown = a;
    if (ok != nullptr) *ok = b;
    return end;
  }
  std::unique_ptr<screen> s;
};

// A key item naming a look-up the module has no record of: the file error
// "bad get_cdlu", and the look-up skipped with nothing shown.
TEST_F(Lu, ALookupWithoutARecordIsAFileErrorAndSkipped) {
  im_testing::sys_errs errs;
  key_item(7, 1);
  bool shown = true, ok = false;
  EXPECT_EQ(run_lookups(&shown, &ok), kEndNormal);
  EXPECT_FALSE(shown);
  EXPECT_TRUE(ok);
  ASSERT_FALSE(errs.seen.empty());
  EXPECT_NE(errs.seen[0].find("bad get_cdlu"), std::string::npos) << errs.seen[0];
}

// Addresses outside the module's data areas or past the looked-up record:
// a damaged module (end status 4, the module dropped), nothing written.
TEST_F(Lu, AddressesOutsideTheAreasAreADamagedModule) {
  struct {
    const char *what;
    int rec_area;  // -1: past the table
    int key;       // -1: past the table, 1: a slot 8 bytes into the 10-byte record
    bool buf;
    u32 off;       // the display item's field offset, 0xFFFF past the record
    bool display;  // the display item shown alone, else the look-ups run
  } rows[] = {
      {"record area past the table", -1, 1, false, 0, false},
      {"key address past the table", 0, -1, false, 0, false},
      {"key address outside the looked-up record", 0, 1, true, 0, false},
      {"display field past the record", 0, 0, true, 0xFFFF, true},
  };
  bool first = true;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    if (!first) {
      ASSERT_NO_FATAL_FAILURE(fresh());
    }
    first = false;
    im_testing::sys_errs errs;
    const u32 past = module()->dlf_cnt + 1, pcf = file_area();
    ASSERT_NO_FATAL_FAILURE(put_lookup(r.rec_area < 0 ? past : pcf, r.buf ? pcf : 0));
    const u32 inside = module()->dlf_cnt - 1;
    pcb()->ira.get()[inside] = pcb()->ira.get()[pcf] + 8;
    key_item(1, r.key < 0 ? past : inside);
    u32 end = 0;
    if (r.display) {
      display_item(r.off);
      end = im_testing::scoped([&] { auto_dspl(pcb(), s->item(kItmCode)); });
    } else {
      end = run_lookups();
    }
    EXPECT_EQ(end, kEndAbort);
    EXPECT_EQ(module()->status, 6u);
  }
}

// Keys typed into NAME, looked up in the file: a found key shows the
// record (CODE from the buffer), a key left blank reads nothing, a missing
// one is silent or a message naming the file's title ("Record" when it is
// blank) with the cursor on the key; a non-exact read with
// display-after-read puts the key found into the item.
TEST_F(Lu, KeysFoundMissingAndLeftBlank) {
  struct {
    const char *what, *typed;
    u8 exact, fail;
    const char *title;
    u8 state;          // after
    bool ok;           // fp_dlu_exec's
    const char *msg;   // the text the message holds, "" none
    const char *item;  // NAME after
  } rows[] = {
      {"found", "1234", 1, 2, "Parts", 1, true, "", "1234      "},
      {"left blank", "", 1, 2, "Parts", 3, true, "", "          "},
      {"missing, silent", "9999", 1, 0, "Parts", 0, true, "", "9999      "},
      {"missing, 300630", "9999", 1, 1, "Parts", 0, false, "Parts", "9999      "},
      {"missing, 300210 untitled", "9999", 1, 2, "", 0, false, "Record", "9999      "},
      {"non-exact finds the next key", "12", 0, 2, "Parts", 1, true, "", "1234      "},
  };
  bool first = true;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    if (!first) {
      ASSERT_NO_FATAL_FAILURE(fresh());
    }
    first = false;
    const lu_file f = open_file(r.title);
    ASSERT_NE(f.rec, nullptr);
    ASSERT_NO_FATAL_FAILURE(put_lookup(f.area, f.buf, r.exact, r.fail));
    key_item(1, f.key);
    s->item(kItmName1)[citm_rec::kDsplRead] = 1;
    s->state(kItmName1)->input = 1;
    display_item(10);
    im_testing::set_value(s->item(kItmName1), r.typed);
    bool ok = !r.ok;
    EXPECT_EQ(run_lookups(nullptr, &ok), kEndNormal);
    EXPECT_EQ(ok, r.ok);
    EXPECT_EQ(get_cdlu(pcb(), 1)[cdlu_rec::kState], r.state);
    EXPECT_EQ(im_testing::value(s->item(kItmName1)), r.item);
    const std::vector<std::string> msgs = im_testing::texts(pcb()->msg_lists[0].get());
    if (*r.msg == 0) {
      EXPECT_TRUE(msgs.empty());
    } else {
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_NE(msgs[0].find(r.msg), std::string::npos) << msgs[0];
      EXPECT_EQ(s->sb()->curs.ipos.row, reinterpret_cast<itm *>(s->item(kItmName1))->row);
    }
    if (r.state == 1) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(f.rec) + 10, 6), "TEXT-A");
    }
  }
}

// Two look-ups chained: CODE, a display item of the first, is the key of
// the second. The first missing skips the second once (nothing read, its
// state 0 after); once the first finds its record the second reads.
TEST_F(Lu, AChainedLookupIsSkippedOnceBehindAMissingRecord) {
  const lu_file f = open_file("Parts");
  ASSERT_NE(f.rec, nullptr);
  ASSERT_NO_FATAL_FAILURE(put_lookup(f.area, f.buf, 1, 0));
  // The second look-up reads the same file into the file's own buffer,
  // its key at the buffer's start.
  arb *a = static_cast<fi_blk *>(from_off(pcb()->ira.get()[f.area]))->fi_arb.get();
  const u32 own = module()->dlf_cnt - 3;
  pcb()->ira.get()[own] = to_off(a->rec.get());
  ASSERT_NO_FATAL_FAILURE(put_lookup(f.area, 0, 1, 0, 2, kItmCode));
  key_item(1, f.key);
  display_item(10);
  u8 *code = s->item(kItmCode);
  put_u16le(code + citm_rec::kKeyLkp, 2);
  put_u32le(code + citm_rec::kKeyAddr, own);
  code[citm_rec::kRead] = 1;
  im_testing::set_value(code, "5678");
  struct {
    const char *typed;
    u8 first, second;  // the states after
  } rows[] = {{"9999", 0, 0}, {"1234", 1, 1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.typed);
    std::memset(a->rec.get(), ' ', 20);
    im_testing::set_value(s->item(kItmName1), r.typed);
    EXPECT_EQ(run_lookups(), kEndNormal);
    EXPECT_EQ(get_cdlu(pcb(), 1)[cdlu_rec::kState], r.first);
    EXPECT_EQ(get_cdlu(pcb(), 2)[cdlu_rec::kState], r.second);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a->rec.get()) + 10, 6), r.second == 1 ? "TEXT-B" : "      ");
  }
}

// A look-up at entry level 2 in the add phase reads once level 2 is open
// and not with the level below asked for; key entry asked for the level
// below runs none.
TEST_F(Lu, EntryLevelsAndPhases) {
  struct {
    u8 phase, level;
    bool prev;
    u8 state;  // after
  } rows[] = {{1, 1, false, 0}, {1, 2, true, 0}, {1, 2, false, 1}, {6, 0, true, 0}, {6, 0, false, 1}};
  bool first = true;
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "phase " << int(r.phase) << " level " << int(r.level) << " prev " << r.prev);
    if (!first) {
      ASSERT_NO_FATAL_FAILURE(fresh());
    }
    first = false;
    const lu_file f = open_file("Parts");
    ASSERT_NE(f.rec, nullptr);
    ASSERT_NO_FATAL_FAILURE(put_lookup(f.area, f.buf));
    get_cdlu(pcb(), 1)[cdlu_rec::kLevel] = r.phase == 1 ? 2 : 0;
    key_item(1, f.key);
    im_testing::set_value(s->item(kItmName1), "1234");
    s->pdf6()[pdf::kPdfInteractivePhase] = r.phase;
    s->pdf6()[pdf::kPdfEntryLevel] = r.level;
    bool ok = false;
    EXPECT_EQ(im_testing::scoped([&] { fp_dlu_exec(pcb(), r.prev, &ok); }), kEndNormal);
    EXPECT_EQ(get_cdlu(pcb(), 1)[cdlu_rec::kState], r.state);
  }
}

}  // namespace lu_test
}  // namespace
