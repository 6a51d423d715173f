// The primary control file through build_em: the special-role positions
// with their date blocks, the access and share, the CFLD records of the
// file and of its validating files, and the key's conversion blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "types/cnv.h"

namespace {
namespace pc_pcf_test {

using namespace velt;
using pc_procs::pcf;
using pc_procs::proc;
using pc_procs::operator+;

// Builds whole modules from process records and reads the results back from the module header and
// its CFI, CFLD and CNV subfiles, so pc_pcf is exercised through pc_run::build and not called
// directly. SetUp makes the application before each test, and a fatal failure there keeps the test
// body from running. The helpers turn fixed-length, blank-padded records into strings or typed
// pointers. The tests compare these with values that depend on the process type, the options
// patched into the record and the chosen file.
class PcPcf : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pc_procs::application()); }
};

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }
// An all-blank field gives an empty string: find_last_not_of then returns npos, and adding 1 wraps
// it to 0, so everything is erased.
std::string trimmed(const void *p, size_t n) {
  std::string s = text(p, n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The CFI record of the file in the module.
const FDB *cfi_of(const em *m, const char *file) {
  // The result points into this one string, so the next call invalidates the pointer an earlier
  // call returned. Use it up before asking for another file.
  static std::string kept;
  std::string name(file);
  // File names are compared over their full 8 bytes, so KEYED must become KEYED and three blanks
  // to match.
  name.resize(8, ' ');
  for (const std::string &r : pc_run::records(m->sub[kEmCfi].get(), cfi_rec::kLen))
    if (r.compare(cfi_rec::kFile, 8, name) == 0) return reinterpret_cast<const FDB *>((kept = r).data());
  return nullptr;
}

TEST_F(PcPcf, SpecialRolesTakeTheirHeaderOffsetsAndDateBlocks) {
  pc_run::built b = pc_run::build(proc(3, "OUTPUT", pcf("TST", "ORDERS")));
  ASSERT_EQ(b.ok, 1) << b.errs;
  const em *m = b.m;
  EXPECT_EQ(m->user_add_off, 6);
  EXPECT_EQ(m->user_chg_off, 9);
  EXPECT_EQ(m->spec_off1, 28);
  EXPECT_EQ(m->spec_off2, 29);
  // The numeric roles: offset, type, padding, length.
  EXPECT_EQ(pc_testing::hex(m->spec3, 8), "1e00000005000200");
  // 20000000 is offset 32 with the low byte first, 08 the element type, 00 the byte put_role
  // clears and does not fill, and 0400 a length of 4.
  EXPECT_EQ(pc_testing::hex(m->spec4, 8), "2000000008000400");
  // The digits expected in hi and lo are the highest and lowest that the mask uses: 8 and 5 for
  // the first, 8 and 1 for the second.
  struct {
    const u8 *blk;
    i32 off;
    u8 type;
    const char *mask;
    u8 hi, lo;
  } dates[] = {{m->date_add, 12, ET_DATE_ALP, "~8Z~7Z~6Z~5Z", 8, 5},
               {m->date_chg, 20, ET_DATE_BIN, "~8Z~7Z-~6Z-~5Z ~4Z:~3Z:~2Z.~1Z", 8, 1}};
  for (const auto &d : dates) {
    SCOPED_TRACE(d.mask);
    EXPECT_EQ(static_cast<i32>(get_u32le(d.blk + date_stamp::kOff)), d.off);
    EXPECT_EQ(d.blk[date_stamp::kType], d.type);
    EXPECT_EQ(get_u16le(d.blk + date_stamp::kLen), 8);
    // put_role hands cv_cmpl_date_msk the whole field's length and stores the length it gets back,
    // here 12 and 30 characters. The field itself stays blank-padded, hence the trimming in the
    // next check.
    EXPECT_EQ(get_u16le(d.blk + date_stamp::kMskLen), std::strlen(d.mask));
    EXPECT_EQ(trimmed(d.blk + date_stamp::kMsk, kMaskLen), d.mask);
    EXPECT_EQ(d.blk[date_stamp::kHi], d.hi);
    EXPECT_EQ(d.blk[date_stamp::kLo], d.lo);
    EXPECT_EQ(d.blk[date_stamp::kFlag1], 0) << "not Julian";
    EXPECT_EQ(d.blk[date_stamp::kFlag2], 1);
  }
  // A file without special roles: every position -1.
  pc_run::built k = pc_run::build(proc(2, "INPUT", pcf("TST", "KEYED")));
  ASSERT_EQ(k.ok, 1) << k.errs;
  // put_role stores 0xFFFFFFFF before it looks at the element sequence and returns when that is 0,
  // so an absent role reads as -1. The date and number roles are byte blocks whose first four
  // bytes are the offset.
  for (i32 v : {k.m->user_add_off, k.m->user_chg_off, k.m->spec_off1, k.m->spec_off2,
                static_cast<i32>(get_u32le(k.m->date_add)), static_cast<i32>(get_u32le(k.m->date_chg)),
                static_cast<i32>(get_u32le(k.m->spec3)), static_cast<i32>(get_u32le(k.m->spec4))})
    EXPECT_EQ(v, -1);
}

// The access values add up read 1, add 2, change 4 and delete 8: withholding only change gives 1 +
// 2 + 8 = 11. An input process gets each right unless its option is '0', while an output process
// ignores these options and stays at 1. Share keeps 15 unless kPcfOpt is '0'.
TEST_F(PcPcf, AccessAndShareOfThePrimaryFile) {
  using dproc::kAddOk, dproc::kChgOk, dproc::kDelOk, dproc::kPcfOpt;
  struct {
    const char *what;
    std::vector<u8> d;
    u8 access, share;
  } rows[] = {
      {"input, add, change and delete 1",
       proc(2, "INPUT", pcf("TST", "KEYED") + pc_procs::patch{{kAddOk, "1"}, {kChgOk, "1"}, {kDelOk, "1"}}), 15, 15},
      {"input, all three 0",
       proc(2, "INPUT", pcf("TST", "KEYED") + pc_procs::patch{{kAddOk, "0"}, {kChgOk, "0"}, {kDelOk, "0"}}), 1, 15},
      {"input, only change 0", proc(2, "INPUT", pcf("TST", "KEYED") + pc_procs::patch{{kChgOk, "0"}}), 11, 15},
      {"output", proc(3, "OUTPUT", pcf("TST", "KEYED") + pc_procs::patch{{kAddOk, "1"}, {kDelOk, "1"}}), 1, 15},
      {"output, not shared", proc(3, "OUTPUT", pcf("TST", "KEYED") + pc_procs::patch{{kPcfOpt, "0"}}), 1, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    pc_run::built b = pc_run::build(r.d);
    ASSERT_EQ(b.ok, 1) << b.errs;
    const FDB *f = cfi_of(b.m, "KEYED");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->access, r.access);
    EXPECT_EQ(f->share, r.share);
  }
}

// The CFLD records, "name/occurs/offset/option 2" each, in key order.
std::string cflds(const em *m) {
  // The two numbers after the name are kOccurs and kInit. For a file field kInit holds the
  // element's offset in the record, as put_cfld stores it.
  std::string s;
  for (const std::string &r : pc_run::records(m->sub[kEmCfld].get(), cfld_rec::kLen)) {
    const u8 *p = reinterpret_cast<const u8 *>(r.data());
    s += (s.empty() ? "" : ", ") + trimmed(p, 3) + " " + trimmed(p + cfld_rec::kName, 22) + "/" +
         std::to_string(get_u16le(p + cfld_rec::kOccurs)) + "/" + std::to_string(get_u16le(p + cfld_rec::kInit)) + "/" +
         std::to_string(p[cfld_rec::kOpt2]);
  }
  return s;
}

TEST_F(PcPcf, FieldRecordsOfTheFileAndOfItsValidatingFiles) {
  // An input process: domain fields only, no group header, group end or
  // synonym.
  pc_run::built in = pc_run::build(proc(2, "INPUT", pcf("TST", "ORDERS")));
  ASSERT_EQ(in.ok, 1) << in.errs;
  // Every module has the predefined work fields first.
  const std::string predefined = "0LA DEFAULT MODE/1/65060/0, 0LA PROCESS CODE/1/65158/0, 0LA USER ID/1/65158/0, ";
  EXPECT_EQ(
      cflds(in.m),
      predefined +
          "TST ADDED BY/1/6/0, TST ADDED ON/1/12/0, TST CHANGED BY/1/9/0, TST CHANGED ON/1/20/0, TST COUNT/1/30/0, "
          "TST COUNT3/1/32/0, TST CUSTOMER/1/36/0, TST LOGIC3/1/29/0, TST NO DELETE/1/28/0, TST ORD LINE/1/4/0, "
          "TST ORD NO/1/0/0, TST WVAL/1/40/0, TST XVAL/1/44/0");
  EXPECT_EQ(in.errs, "") << "validations are not compiled for an input process";
  // An output process: every element, the validating file's elements with
  // option 2 (PLAIN's NOTE, occurrences and offset 0), the work field
  // WTOTAL as pc_fld compiles it (its initial value constant 1), which has
  // no file: 103340. The unknown
  // application XYZ adds nothing and no error.
  pc_run::built out = pc_run::build(proc(3, "OUTPUT", pcf("TST", "ORDERS")));
  ASSERT_EQ(out.ok, 1) << out.errs;
  // The list is in key order, not in the order of writing, so NOTE from PLAIN stands between NO
  // DELETE and ORD END. Of a validating file only elements with a nonzero option 2 are taken.
  EXPECT_EQ(
      cflds(out.m),
      predefined +
          "TST ADDED BY/1/6/0, TST ADDED ON/1/12/0, TST CHANGED BY/1/9/0, TST CHANGED ON/1/20/0, TST COUNT/1/30/0, "
          "TST COUNT3/1/32/0, TST CUSTOMER/1/36/0, TST LOGIC3/1/29/0, TST NO DELETE/1/28/0, TST NOTE/0/0/2, "
          "TST ORD END/1/6/0, TST ORD KEY/1/0/0, TST ORD LINE/1/4/0, TST ORD NO/1/0/0, TST SYN NO/1/0/0, "
          "TST WTOTAL/1/1/0, TST WVAL/1/40/0, TST XVAL/1/44/0");
  // The name reported is that of the validated element, WVAL, not that of the work field it refers
  // to. The error is only recorded, so the build still returns 1.
  EXPECT_EQ(out.errs, "103340:WVAL");
  const FDB *plain = cfi_of(out.m, "PLAIN");
  ASSERT_NE(plain, nullptr);
  // validating sets the read bit through the pointer pc_fi gives it. Finding it here shows that it
  // reached the record in the CFI subfile.
  EXPECT_EQ(plain->access, 1) << "the validating file is read";
  // One record in full.
  const std::string r = pc_run::records(out.m->sub[kEmCfld].get(), cfld_rec::kLen)[3 + 6];
  const u8 *p = reinterpret_cast<const u8 *>(r.data());
  EXPECT_EQ(trimmed(p + cfld_rec::kName, 22), "CUSTOMER");
  EXPECT_EQ(get_u32le(p + cfld_rec::kStamp), 7u);
  EXPECT_EQ(get_u32le(p + cfld_rec::kStamp + 4), 14u);
  EXPECT_EQ(get_u32le(p + cfld_rec::kAno), 2000040u);
  // put_cfld clears the whole record first and does not set this field, so it must read 0.
  EXPECT_EQ(get_u16le(p + cfld_rec::kNull), 0);
}

// Blocks are made only for types 4 and 7, on a keyed file, with alog1 at 0; each empty row breaks
// one of these conditions. For ORDERS the lengths follow from the offsets: ORD NO at 0, ORD LINE
// at 4 and ORD END at 6 give 4 and 2. The group header and group end get no block.
TEST_F(PcPcf, KeyConversionsOfActionAndUpdateProcesses) {
  struct {
    const char *what;
    std::vector<u8> d;
    std::vector<u16> lens;  // the blocks' internal lengths; empty: no CNV subfile
  } rows[] = {
      {"update on a group of two fields and a group end", proc(7, "UPDATE", pcf("TST", "ORDERS")), {4, 2}},
      {"action on KEYED's group", proc(4, "ACTION", pcf("TST", "KEYED")), {4, 2}},
      {"action logging its changes",
       proc(4, "ACTION", pcf("TST", "ORDERS") + pc_procs::patch{{dproc::kAlog1, "1"}}),
       {}},
      {"update on a file without keys", proc(7, "UPDATE", pcf("TST", "PLAIN")), {}},
      {"input", proc(2, "INPUT", pcf("TST", "ORDERS")), {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    pc_run::built b = pc_run::build(r.d);
    ASSERT_EQ(b.ok, 1) << b.errs;
    // key_cnv creates the CNV file, so when it is not called the handle itself stays null; an
    // empty file would not pass.
    if (r.lens.empty()) {
      EXPECT_FALSE(b.m->cnv);
      continue;
    }
    std::vector<u16> lens;
    for (const std::string &rec : pc_run::records(b.m->cnv.get(), sizeof(cnv_blk))) {
      const auto *c = reinterpret_cast<const cnv_blk *>(rec.data());
      EXPECT_EQ(c->cnv_type, ET_ALP);
      EXPECT_EQ(c->status, 1u);
      lens.push_back(c->int_len);
    }
    // The order counts as well: put_cnv appends the blocks in the sequence order of the key's
    // fields.
    EXPECT_EQ(lens, r.lens);
  }
}

}  // namespace pc_pcf_test
}  // namespace
