// Opening a process's files, over the interpreter kit's application FST on
// the native driver: the paths completed for the process, open and create
// with and without a report, the primary stream and its key, the range
// table from a query's sort records, the constraint values, the status-line
// update and a file process at its file events.
#include "runtime/pi_open.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_procs.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_invoc.h"

namespace {
namespace pi_open_test {

using namespace velt;
using ii_testing_fi::fst;
using ii_testing_fi::proc;

const std::vector<u8> kOpen{'1', 0};
// make_pcf stores this in pcf_num beside the name FSTKEY.
constexpr u32 kFkeyAno = 2000201;

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// The reports of starting processes: "file msg status" each; the report
// unwinds with 4 as the runtime's does.
std::vector<std::string> g_errs;
// Does not return: the unwind leaves through the MARK frame that open() sets, and its 4 becomes
// open()'s result. Code that can report has to run under such a frame.
u8 recording_fi_err(PCB *, const FDB *fdb, u32 msg, u32 status) {
  // The file name keeps its blank padding to 8, so FSTREL gives two padding blanks and the
  // separator before the message number.
  g_errs.push_back(text(fdb->path.file, 8) + " " + std::to_string(msg) + " " + std::to_string(status));
  unwind_to_frame(4);
}

// System errors, answered "continue".
std::vector<std::string> g_sys;

// The runtime reaches its reports through global function pointers. The fixture points them at
// recorders, and the tests read the outcome from g_errs, g_sys and the status that open() returns.
class PiOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
    g_errs.clear();
    g_sys.clear();
    pi_fi_err_point = recording_fi_err;
    sys_err_box_cancel_point = [](const char *, u32) {
      // The message is copied while the call runs, since ut_dbg is a shared buffer that a later
      // error may overwrite.
      g_sys.emplace_back(ut_dbg);
      return false;
    };
  }
  // The points and the access switch are globals, so a value left set here would act on the next
  // test. pb_breaks_point and pi_type_stat_point are set by single tests but cleared for all.
  void TearDown() override {
    pi_fi_err_point = nullptr;
    sys_err_box_cancel_point = nullptr;
    pb_breaks_point = nullptr;
    pi_type_stat_point = nullptr;
    access_all_files = 0;
  }

  // pi_open_fi under a scope frame: the frame's end status.
  static u32 open(proc &p) {
    // The lambda captures nothing, so the plus sign can turn it into the plain function pointer
    // MARK takes; the process block travels as the argument. The result is 1 when pi_open_fi
    // returns by itself and 4 when a report unwinds.
    return MARK(
        kMarkNested, +[](PCB *pcb) { pi_open_fi(pcb); }, p.pcb, ut_cleanup);
  }
  // Finds the module's own record by application and by file name padded with blanks to 8. Callers
  // write through the pointer, so a change stays in the module until it is undone.
  static u8 *cfi(proc &p, const char *file, const char *ap = "FST") {
    u8 key[cfi_rec::kLen];
    std::memcpy(key + cfi_rec::kAp, ap, 3);
    ut_cpy_fill(key + cfi_rec::kFile, file, 8);
    return pi_get_cfi(p.m, key);
  }
  // The CFI record begins with the file's FDB, so the same address serves for both, and a change
  // to the FDB changes the record.
  static FDB *fdb(proc &p, const char *file, const char *ap = "FST") {
    return reinterpret_cast<FDB *>(cfi(p, file, ap));
  }
  // The process's primary file: FSTKEY with default key 1.
  static void make_pcf(proc &p, u8 type) {
    std::memcpy(p.m->pcf_ap, "FST", 3);
    ut_cpy_fill(p.m->pcf_file, "FSTKEY", 8);
    p.m->pcf_num = kFkeyAno;
    // Used when the invocation's key_no is 0xFF. Being 1, it can be told from a key 0 that was
    // asked for.
    p.m->pcf_key = 1;
    // The type decides what is attached at the open: 2 gets a primary stream and the before-image
    // buffers, 3 the stream without them, 12 neither.
    p.pcb->inv.type = type;
    p.pcb->pool = mm_generic_pool();
  }
};

// The FST files of one process, each its start-up mode.
const std::vector<sc_testing::stmt> kFiles = {fst(sc_testing::kVOpen, "FSTKEY", kOpen).ep(1),
                                              fst(sc_testing::kVOpen, "FSTMEM", kOpen).ep(1),
                                              fst(sc_testing::kVOpen, "FSTREL", kOpen).ep(1)};

// The cases share one process and run in order: the first creates FSTKEY with mode 2, and the
// later mode 1 case with the access switch opens that same file. Moving the first case down would
// leave it nothing to open.
TEST_F(PiOpen, EachFileOpensOrIsCreatedAsItsModeAsks) {
  proc p("POPEN", kFiles);
  ASSERT_TRUE(p.loaded);
  u8 *pdf5 = p.pdf(pdf::PDF5);
  static const struct {
    const char *what, *file;
    u8 mode, access, report;
    bool all_files;
    const char *db;
    const char *expect;  // "open", "closed", or the report
  } cases[] = {
      {"create then open", "FSTKEY", 2, 0xFF, 1, false, "   ", "open"},
      {"a memory file", "FSTMEM", 2, 0xFF, 1, false, "ZZZ", "open"},
      {"a failed open, no report", "FSTREL", 1, 0xFF, 0, false, "ZZZ", "closed"},
      {"a failed open, reported", "FSTREL", 1, 0xFF, 1, false, "ZZZ", "FSTREL   300270 200490"},
      {"a failed create, whatever the report byte", "FSTREL", 2, 0xFF, 0, false, "ZZZ", "FSTREL   300270 200190"},
      {"access 0 stays closed", "FSTKEY", 1, 0, 1, false, "   ", "closed"},
      {"every file's access with the switch", "FSTKEY", 1, 0, 1, true, "   ", "open"},
      {"mode 0 leaves the file alone", "FSTREL", 0, 0xFF, 1, false, "   ", "closed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_errs.clear();
    // Every file starts without a stream and with mode 0, so the open acts on the one file the
    // case names and leaves the two others alone.
    for (const char *f : {"FSTKEY", "FSTMEM", "FSTREL"}) {
      p.fi("FST", f)->fi_arb = nullptr;
      p.fi("FST", f)->open_mode = 0;
    }
    fi_blk *fi = p.fi("FST", c.file);
    FDB *d = fdb(p, c.file);
    // The access byte lives in the module's record and would carry over into the next case, so it
    // is put back right after the open. 0xFF in the table means the file's own access is kept.
    const u8 access = d->access;
    if (c.access != 0xFF) d->access = c.access;
    // The report byte matters in mode 1: with 0 the failed open of FSTREL ends quietly with status
    // 1, with 1 it reports 300270 and ends with 4. A failed create in mode 2 reports even with 0.
    cfi(p, c.file)[116] = c.report;
    fi->open_mode = c.mode;
    access_all_files = c.all_files;
    // ZZZ is the database that makes FSTREL fail to open or be created. FSTMEM opens under it all
    // the same.
    std::memcpy(pdf5 + pdf::kPdfProcessDatabase, c.db, 3);
    const u32 end = open(p);
    d->access = access;
    // A report is looked at first, because it ends the open early and says more than a missing
    // stream does.
    const std::string got = !g_errs.empty() ? g_errs[0] : fi->fi_arb ? "open" : "closed";
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(end, g_errs.empty() ? 1u : 4u);
    // Expected whatever the outcome, so a file whose open failed has the flag on its FDB too.
    EXPECT_NE(d->options & kFoEvents, 0u);
    if (got == "open") {
      // A successful open uses up the mode, so a second pass over the files does not open or
      // create this one again.
      EXPECT_EQ(fi->open_mode, 0);
      EXPECT_EQ(fi->fi_arb->rec.get(), p.rec("FST", c.file)) << "the record buffer is the record area";
    }
    if (c.access == 0 && !c.all_files) {
      EXPECT_EQ(fi->open_mode, c.mode) << "its mode stays";
    }
  }
  // A file already open with nothing to do at start is only given its
  // record buffer.
  fi_blk *fi = p.fi("FST", "FSTMEM");
  // The first pass opens the file and sets the mode back to 0. The second then meets an open file
  // with nothing to do.
  fi->open_mode = 2;
  ASSERT_EQ(open(p), 1u);
  arb *a = fi->fi_arb.get();
  ASSERT_NE(a, nullptr);
  // Cleared so that the check below can tell the second pass set the buffer; the unchanged stream
  // address shows the file was not opened anew.
  a->rec = nullptr;
  ASSERT_EQ(open(p), 1u);
  EXPECT_EQ(fi->fi_arb.get(), a);
  EXPECT_EQ(a->rec.get(), p.rec("FST", "FSTMEM"));
}

TEST_F(PiOpen, ThePathIsCompletedForTheProcess) {
  proc p("PPATH", kFiles);
  ASSERT_TRUE(p.loaded);
  u8 *pdf5 = p.pdf(pdf::PDF5);
  std::memcpy(pdf5 + pdf::kPdfProcessDatabase, "DB5", 3);
  // Three characters of application and two of version, stored without a separator.
  std::memcpy(pdf5 + pdf::kPdfDesignApplication, "ORD07", 5);
  static const struct {
    const char *file;
    u32 options;
    const char *db;
  } cases[] = {
      {"FSTKEY", 0, "DB5"},
      {"FSTKEY", 1, "   "},  // the options' bit of value 1
      {"FSTMEM", 0, "   "},  // a memory file
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.options));
    FDB *d = fdb(p, c.file);
    // Neither a blank nor DB5, so either expected result must have been written by the open and
    // cannot be left over from the case before.
    std::memcpy(d->path.db, "XXX", 3);
    d->options = c.options;
    const u8 access = d->access;
    // With access 0 the path is still filled in, which lets the test read it without a file having
    // to exist.
    d->access = 0;  // completed, not opened
    p.fi("FST", c.file)->open_mode = 1;
    EXPECT_EQ(open(p), 1u);
    d->access = access;
    EXPECT_EQ(text(d->path.db, 3), c.db);
  }
  // A file of the design application takes the application being designed
  // as its source: a CFI record of 0AD beside FSTKEY's, on its block.
  u8 *copy = fm_testing::buf(cfi_rec::kLen);
  // The copy keeps the control fields of FSTKEY's record, so both records lead to the same file
  // block. Only the application in the key and the access differ.
  std::memcpy(copy, cfi(p, "FSTKEY"), cfi_rec::kLen);
  std::memcpy(copy + cfi_rec::kAp, "0AD", 3);
  reinterpret_cast<FDB *>(copy)->access = 0;
  ASSERT_TRUE(fm_testing::write_rec(p.m->sub[kEmCfi].get(), copy, cfi_rec::kLen));
  // Access is 0 in both records, so neither opens the shared block, and the mode set once below
  // serves for both.
  fdb(p, "FSTKEY")->access = 0;
  p.fi("FST", "FSTKEY")->open_mode = 1;
  EXPECT_EQ(open(p), 1u);
  const FDB *d = fdb(p, "FSTKEY", "0AD");
  ASSERT_NE(d, nullptr);
  // Five characters from src_app run on into the source version: application ORD, version 07.
  EXPECT_EQ(text(d->path.src_app, 5), "ORD07");
}

// Besides the file's own stream, the open makes a second one for the primary file. That stream has
// its own key number but shares the record area with the first.
TEST_F(PiOpen, ThePrimaryStreamTakesItsKeyAndTheRecordArea) {
  proc p("PPCF", kFiles);
  ASSERT_TRUE(p.loaded);
  // key_no 0xFF stands for the module's default key, here 1; 0 and 0xFE are taken as they are. For
  // type 12 the key column is not looked at, as there is no stream to carry it.
  static const struct {
    u8 type, key_no, key;
    bool stream, before_image;
  } cases[] = {
      {2, 0xFF, 1, true, true},  // the module's default key; an input process's buffers
      {2, 0, 0, true, true},     // key 0
      {3, 0xFE, 0xFE, true, false},
      {12, 0xFF, 0, false, false},  // a file process attaches none
  };
  fi_blk *fi = p.fi("FST", "FSTKEY");
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.key_no));
    make_pcf(p, c.type);
    // What the last case attached is dropped, so a stream or buffer found after the open was made
    // by this case.
    p.pcb->pcf_blk = nullptr;
    p.pcb->pcf_arb = nullptr;
    p.pcb->before_img = nullptr;
    p.pcb->rec2 = nullptr;
    p.pcb->inv.key_no = c.key_no;
    fi->fi_arb = nullptr;
    fi->open_mode = 2;
    ASSERT_EQ(open(p), 1u) << (g_errs.empty() ? "" : g_errs[0]);
    // Holds for the file process too: it knows its primary file's block although no stream is
    // attached.
    EXPECT_EQ(p.pcb->pcf_blk.get(), fi);
    arb *s = p.pcb->pcf_arb.get();
    ASSERT_EQ(s != nullptr, c.stream);
    if (s != nullptr) {
      EXPECT_NE(s, fi->fi_arb.get());
      EXPECT_EQ(s->key_num, c.key);
      EXPECT_EQ(s->rec.get(), p.rec("FST", "FSTKEY"));
    }
    EXPECT_EQ(p.pcb->before_img.get() != nullptr, c.before_image);
    EXPECT_EQ(p.pcb->rec2.get() != nullptr, c.before_image);
  }
}

// ---- The range table ----

void put_sort(arb *q, const char *query, u32 seq, const char *elem, u16 level, const char *flags, char in_range) {
  // Fields not set here stay blank. The flags string must have at least 5 characters, as 5 are
  // copied whatever its length.
  u8 *r = fm_testing::buf(qsort_rec::kLen);
  std::memset(r, ' ', qsort_rec::kLen);
  std::memcpy(r + qsort_rec::kAp, "FST", 3);
  ut_cpy_fill(r + qsort_rec::kName, query, 30);
  put_u32le(r + qsort_rec::kSeq, seq);
  std::memcpy(r + qsort_rec::kFldAp, "FST", 3);
  ut_cpy_fill(r + qsort_rec::kFld, elem, 22);
  put_u16le(r + qsort_rec::kOcc, level);
  // The five characters fill offsets 70 to 74, while the range table takes them as 70, 71, 73, 72,
  // 74. So 10101 comes out as 10011 and 01100 as 01010.
  std::memcpy(r + qsort_rec::kLogs1, flags, 5);
  r[qsort_rec::kInLimit] = static_cast<u8>(in_range);
  // A fatal failure leaves only this helper, which is why the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(fm_testing::write_rec(q, r, qsort_rec::kLen)) << q->status;
}

// Writes a table entry as one line to compare. The table holds its flags as the numbers 0 and 1,
// where the sort record has them as characters, so each is turned back into a digit.
std::string entry(const rng_ent &e) {
  std::string s =
      text(e.ap, 3) + "|" + text(e.elem, 22) + "|" + std::to_string(e.level) + "|" + text(e.label, 30) + "|";
  for (u8 f : e.flags) s += static_cast<char>('0' + f);
  return s;
}
// Fills with blanks up to n; a longer text would be cut to n.
std::string pad(const char *t, size_t n) {
  std::string s(t);
  s.resize(n, ' ');
  return s;
}

TEST_F(PiOpen, TheRangeTableComesFromTheQuerysSortRecords) {
  proc p("PRANGE", kFiles);
  ASSERT_TRUE(p.loaded);
  make_pcf(p, 3);
  // The same version the element labels are written under further down.
  std::memcpy(p.pdf(pdf::PDF6) + pdf::kPdfProcessVersion, "00", 2);
  std::memcpy(p.pcb->inv.query_ap, "FST", 3);
  auto query = [&](const char *name) { ut_cpy_fill(p.pcb->inv.query_name, name, 30); };
  query("QRANGE");
  pb_breaks_point = [](arb *) { return true; };
  // No QSORT file: no table and no message.
  bld_rng(p.pcb);
  EXPECT_EQ(p.pcb->rng.get(), nullptr);
  EXPECT_TRUE(g_sys.empty());

  // The elements' labels.
  {
    cat_file el(INIT_DELEM_FDB, "FST", "00");
    ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
    for (const auto &[name, label] : {std::pair{"RG ONE", "First label"}, std::pair{"RG TWO", "Second label"}}) {
      auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
      *e = dd_testing::elem_rec({.name = name, .ano = 4000300, .len = 2, .label = label, .wrk = '1'});
      ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
    }
  }
  // Created only now, because the first bld_rng call had to find the file missing.
  cat_file q(INIT_QSORT_FDB, mm_generic_pool()->scope);
  ASSERT_TRUE(q.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << q.status();
  ASSERT_NO_FATAL_FAILURE(put_sort(q.file(), "QRANGE", 3, "RG ONE", 0, "10101", '1'));
  // In-range byte 0: this record gives no entry, so the table goes from sequence 3 to sequence 5
  // without a gap.
  ASSERT_NO_FATAL_FAILURE(put_sort(q.file(), "QRANGE", 4, "FS CODE", 0, "11111", '0'));
  ASSERT_NO_FATAL_FAILURE(put_sort(q.file(), "QRANGE", 5, "RG TWO", 2, "01100", '1'));
  // No element of this name was written. The entry is still expected, with a blank label, and the
  // missing element is reported once.
  ASSERT_NO_FATAL_FAILURE(put_sort(q.file(), "QRANGE", 6, "RG NONE", 1, "00000", '1'));
  // The name continues QRANGE by one character, so a search that compared less than the padded
  // name would mix the two queries. Its sequence starts at 0, and no blank entry goes in front.
  ASSERT_NO_FATAL_FAILURE(put_sort(q.file(), "QRANGE0", 0, "RG TWO", 0, "00001", '1'));
  ASSERT_NO_FATAL_FAILURE(put_sort(q.file(), "QNONE", 1, "RG ONE", 0, "11111", '0'));

  // Without the breaks flag: none.
  pb_breaks_point = nullptr;
  bld_rng(p.pcb);
  EXPECT_EQ(p.pcb->rng.get(), nullptr);
  pb_breaks_point = [](arb *) { return true; };

  static const struct {
    const char *query;
    std::vector<std::string> entries;
  } cases[] = {
      // Sequence 3 first: a blank entry 0; flags in the order 70, 71, 73,
      // 72, 74; level 0 counts as 1; a missing element a blank label.
      {"QRANGE",
       {"   |" + pad("", 22) + "|0|" + pad("", 30) + "|00000",
        "FST|" + pad("RG ONE", 22) + "|1|" + pad("First label", 30) + "|10011",
        "FST|" + pad("RG TWO", 22) + "|2|" + pad("Second label", 30) + "|01010",
        "FST|" + pad("RG NONE", 22) + "|1|" + pad("", 30) + "|00000"}},
      {"QRANGE0", {"FST|" + pad("RG TWO", 22) + "|1|" + pad("Second label", 30) + "|00001"}},
      {"QNONE", {}},
  };
  // The table is not cleared between cases: each bld_rng call has to replace what the last one
  // left, and QNONE, whose one record is out of range, must end with no entries.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    g_sys.clear();
    query(c.query);
    bld_rng(p.pcb);
    std::vector<std::string> got;
    const auto *t = static_cast<const rng_ent *>(p.pcb->rng.get());
    for (u32 i = 0; t != nullptr && i < p.pcb->rng_cnt; ++i) got.push_back(entry(t[i]));
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(g_sys.size(), std::string(c.query) == "QRANGE" ? 1u : 0u) << "the missing element is reported";
  }
  // Started from the query, an output process gets the table when it opens
  // its files; without a query, none.
  query("QRANGE0");
  p.fi("FST", "FSTKEY")->open_mode = 2;
  ASSERT_EQ(open(p), 1u);
  EXPECT_EQ(p.pcb->rng_cnt, 1);
  // A blank query name has to take away the one-entry table of the open before, count included,
  // and not just skip building a new one.
  query("");
  p.fi("FST", "FSTKEY")->open_mode = 2;
  ASSERT_EQ(open(p), 1u);
  EXPECT_EQ(p.pcb->rng.get(), nullptr);
  EXPECT_EQ(p.pcb->rng_cnt, 0);
}

// ---- Constraint values ----

TEST_F(PiOpen, ConstraintValuesAreCopiedIntoTheRecord) {
  // pi_set_cns takes its values from the invocation or from the chain block, chosen by auto_mode.
  // The two helpers build the same kind of map for either source.
  proc p("PCNS", kFiles);
  ASSERT_TRUE(p.loaded);
  make_pcf(p, 2);
  invoc &inv = p.pcb->inv;
  // Descriptors {value offset, length, keep} and map entries {record
  // offset, length}.
  struct desc {
    u16 from, len;
    u8 keep;
  };
  struct ent {
    u16 to, len;
  };
  // Descriptor i and map entry i belong together. The loop runs over the descriptors, so es needs
  // at least as many entries as ds.
  auto set_auto = [&](std::vector<desc> ds, std::vector<ent> es, const char *vals) {
    auto *d = fm_testing::buf(static_cast<u32>(ds.size()) * cns_rec::kCdbLen);
    auto *m = fm_testing::buf(static_cast<u32>(es.size()) * cns_rec::kMapLen);
    std::memset(d, 0, ds.size() * cns_rec::kCdbLen);
    for (size_t i = 0; i < ds.size(); ++i) {
      put_u16le(d + i * cns_rec::kCdbLen + cns_rec::kCdbDataOff, ds[i].from);
      put_u16le(d + i * cns_rec::kCdbLen + cns_rec::kCdbLength, ds[i].len);
      d[i * cns_rec::kCdbLen + cns_rec::kCdbFlag] = ds[i].keep;
      put_u16le(m + i * cns_rec::kMapLen + cns_rec::kMapOff, es[i].to);
      put_u16le(m + i * cns_rec::kMapLen + cns_rec::kMapLength, es[i].len);
    }
    auto *v = fm_testing::buf(static_cast<u32>(std::strlen(vals)) + 1);
    std::memcpy(v, vals, std::strlen(vals));
    inv.auto_mode = 1;
    inv.cns_count = static_cast<u32>(ds.size());
    inv.cns_desc = d;
    inv.cns_map = m;
    inv.cns_vals = v;
    // The length leaves out the spare byte of the buffer and is what a descriptor is held against:
    // offset 8 with length 3 ends at 11, past the 9 bytes of AAAABBCCC.
    inv.cns_len = static_cast<u16>(std::strlen(vals));
  };
  // The scan control chain's first block: constraint values (type 4) or
  // a query (3).
  auto set_chain = [&](u8 type, std::vector<ent> es, const char *vals) {
    // Laid out by hand: type at 0, length of the values at 8, their address at 12, number of map
    // entries at 16 and the map's address at 20, which ends the block at 24.
    auto *b = fm_testing::buf(24);
    std::memset(b, 0, 24);
    b[0] = type;
    auto *v = fm_testing::buf(static_cast<u32>(std::strlen(vals)) + 1);
    std::memcpy(v, vals, std::strlen(vals));
    put_u16le(b + 8, static_cast<u16>(std::strlen(vals)));
    // Addresses inside the block are 32-bit offsets, not pointers.
    put_u32le(b + 12, to_off(v));
    put_u16le(b + 16, static_cast<u16>(es.size()));
    auto *m = fm_testing::buf(static_cast<u32>(es.size()) * cns_rec::kMapLen + 1);
    for (size_t i = 0; i < es.size(); ++i) {
      put_u16le(m + i * cns_rec::kMapLen + cns_rec::kMapOff, es[i].to);
      put_u16le(m + i * cns_rec::kMapLen + cns_rec::kMapLength, es[i].len);
    }
    put_u32le(b + 20, to_off(m));
    // An automatic case may have run before; with its flag still set the chain would not be what
    // is tested.
    inv.auto_mode = 0;
    p.pcb->pcf_scb = b;
  };
  const std::string blank(32, '.');
  // Each damaged case breaks one bound. In the record of 32, offset 30 with length 4 ends at 34
  // and with length 3 at 33; in the chain, lengths 2 and 3 need 5 bytes of the 4 in XYZW. A map
  // entry of offset 31 and length 1 just fits.
  static const struct {
    const char *what;
    int kind;  // 0 automatic, 1 chain, 3 a query block first
    std::vector<desc> descs;
    std::vector<ent> ents;
    const char *vals;
    std::string expect;  // the 32-byte record; "" damaged: unchanged
  } cases[] = {
      {"automatic: only the kept ones",
       0,
       {{0, 4, 1}, {4, 2, 0}, {6, 3, 1}},
       {{10, 4}, {0, 2}, {20, 3}},
       "AAAABBCCC",
       "..........AAAA......CCC........."},
      {"the chain's values end to end", 1, {}, {{5, 3}, {31, 1}}, "XYZW", ".....XYZ.......................W"},
      {"a query block leaves the record", 3, {}, {{5, 3}}, "XYZ", ""},
      {"automatic: a value past the values", 0, {{0, 2, 1}, {8, 3, 1}}, {{0, 2}, {4, 3}}, "AAAABBCCC", ""},
      {"automatic: a value past the record", 0, {{0, 4, 1}}, {{30, 4}}, "AAAA", ""},
      {"the chain: past the record", 1, {}, {{30, 3}}, "XYZ", ""},
      {"the chain: past its values", 1, {}, {{0, 2}, {4, 3}}, "XYZW", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_sys.clear();
    // A damaged case leaves 6 here, which would otherwise be read as the result of the next one.
    p.m->status = 0;
    p.pcb->pcf_scb = nullptr;
    if (c.kind == 0)
      set_auto(c.descs, c.ents, c.vals);
    else
      set_chain(c.kind == 1 ? 4 : 3, c.ents, c.vals);
    std::string rec = blank;
    pi_set_cns(p.pcb, reinterpret_cast<u8 *>(rec.data()));
    // The query block also has an empty expectation, but its record is left alone without any
    // error, so it is told apart by its kind.
    const bool damaged = c.expect.empty() && c.kind != 3;
    // Damage must leave the whole record as it was, even where an earlier entry was good: AA for
    // offset 0 may not appear when the second value is out of bounds.
    EXPECT_EQ(rec, c.expect.empty() ? blank : c.expect);
    EXPECT_EQ(g_sys.size(), damaged ? 1u : 0u);
    EXPECT_EQ(p.m->status, damaged ? 6 : 0) << "a damaged module leaves the cache";
  }
}

// ---- The status line and the system record ----

// A process of application ap whose module's PDF3, PDF5 and PDF6 records
// are areas of their own.
struct stat_proc {
  PCB *pcb;
  u8 *rec[pdf::kRecCount] = {};
  stat_proc(const char *ap, u8 type, PCB *parent = nullptr) {
    pcb = static_cast<PCB *>(fm_zalloc(sizeof(PCB)));
    std::memcpy(pcb->inv.ap, ap, 3);
    pcb->inv.type = type;
    pcb->inv.parent = parent;
    auto *m = static_cast<em *>(fm_zalloc(sizeof(em)));
    // Slots and locations are counted from 1, so 17 of them take arrays of 18 with element 0
    // unused.
    m->dlf_cnt = 17;
    auto *ira = static_cast<u32 *>(fm_zalloc(18 * sizeof(u32)));
    auto *dlf = static_cast<u8 *>(fm_zalloc(18 * dlf_rec::kLen));
    u32 i = 1;
    for (pdf::rec r : {pdf::PDF3, pdf::PDF5, pdf::PDF6}) {
      rec[r] = static_cast<u8 *>(fm_zalloc(pdf::rec_len(r)));
      std::memset(rec[r], ' ', pdf::rec_len(r));
      // Record r has its area's offset in slot 2r+1. The location entry names that slot and the
      // area's size, and the two have to agree for the record to be found.
      ira[2 * r + 1] = to_off(rec[r]);
      put_u32le(dlf + i * dlf_rec::kLen + dlf_rec::kIra, 2 * r + 1);
      put_u32le(dlf + i * dlf_rec::kLen + dlf_rec::kSize, pdf::rec_len(r));
      ++i;
    }
    m->ira = ira;
    m->dlf = dlf;
    pcb->module = m;
    // Each record gets its own values, so the status line shows where a part came from: DB3 from
    // PDF3, DSN09 from PDF5, 04 from PDF6.
    std::memcpy(rec[pdf::PDF3] + pdf::kPdfSelectedDatabase, "DB3", 3);
    std::memcpy(rec[pdf::PDF5] + pdf::kPdfDesignApplication, "DSN09", 5);
    std::memcpy(rec[pdf::PDF6] + pdf::kPdfProcessApplication, ap, 3);
    std::memcpy(rec[pdf::PDF6] + pdf::kPdfProcessVersion, "04", 2);
  }
};

TEST_F(PiOpen, TheStatusLineShowsTheFirstProcessUpTheParentsThatIsNotTheRuntimes) {
  stat_proc ord("ORD", 3), zla_of_ord("0LA", 2, ord.pcb), zla("0LA", 1), zad("0AD", 4), zsa("0SA", 5), zdb("0DB", 6),
      odd("ORD", 11);
  // Static, so that the lambda can set it without a capture and still convert to a function
  // pointer.
  static PCB *refreshed = nullptr;
  pi_type_stat_point = [](PCB *pcb) { refreshed = pcb; };
  static const struct {
    stat_proc *p;
    const char *run;  // database, application, version
    bool refresh;
    bool bad_type;
  } cases[] = {
      {&ord, "DB3ORD04", false, false}, {&zla_of_ord, "DB3ORD04", true, false}, {&zla, "        ", true, false},
      {&zad, "   DSN09", false, false}, {&zsa, "   0SA04", false, false},       {&zdb, "   0DB04", false, false},
      {&odd, "DB3ORD04", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(text(c.p->pcb->inv.ap, 3) + " " + std::to_string(c.p->pcb->inv.type));
    // Filled beforehand so that an expected blank proves the field was written and not merely
    // skipped.
    std::memcpy(com->db_id, "XXX", 3);
    std::memcpy(com->app_id, "XXX", 3);
    std::memcpy(com->app_ver, "XX", 2);
    refreshed = nullptr;
    g_sys.clear();
    pi_upd_stat(c.p->pcb);
    EXPECT_EQ(text(com->db_id, 3) + text(com->app_id, 3) + text(com->app_ver, 2), c.run);
    // The refresh gets the process the call was made for, not the parent whose database and
    // application are shown.
    EXPECT_EQ(refreshed, c.refresh ? c.p->pcb : nullptr);
    EXPECT_EQ(g_sys.size(), c.bad_type ? 1u : 0u);
  }
}

TEST_F(PiOpen, AFileProcessTakesItsFilesPathAndModeInItsSystemRecord) {
  stat_proc fp("FST", 12);
  // The block's own data addresses: another PDF5 area than the module's.
  auto *own = static_cast<u32 *>(fm_zalloc(18 * sizeof(u32)));
  // Both tables agree except for PDF5, so the text found in pdf5 afterwards shows that the block's
  // own table was followed.
  std::memcpy(own, fp.pcb->module->ira.get(), 18 * sizeof(u32));
  auto *pdf5 = static_cast<u8 *>(fm_zalloc(pdf::rec_len(pdf::PDF5)));
  own[2 * pdf::PDF5 + 1] = to_off(pdf5);
  fp.pcb->ira = own;
  log_path path{};
  std::memcpy(path.db, "DBX", 3);
  std::memcpy(path.src_app, "SRC", 3);
  std::memcpy(path.src_ver, "05", 2);
  pi_set_sys(fp.pcb, &path);
  em *m = fp.pcb->module.get();
  EXPECT_EQ(m->pcb.get(), fp.pcb);
  // pi_set_sys gives the module the block's addresses. PDF6 has the same slot value in both
  // tables, so fp.rec still names the area pi_set_mode writes to.
  EXPECT_EQ(std::memcmp(m->ira.get(), own, 18 * sizeof(u32)), 0);
  EXPECT_EQ(text(pdf5 + pdf::kPdfProcessDatabase, 3) + text(pdf5 + pdf::kPdfDesignApplication, 5), "DBXSRC05");
  pi_set_mode(fp.pcb, 7, 7, "FILE");
  const u8 *pdf6 = fp.rec[pdf::PDF6];
  EXPECT_EQ(pdf6[pdf::kPdfMode], 7);
  EXPECT_EQ(pdf6[pdf::kPdfInteractivePhase], 7);
  EXPECT_EQ(text(pdf6 + pdf::kPdfInvocationCode, 4), "FILE");
}

// ---- A file process ----

// The file process's data areas as the family data areas make them: a
// zeroed area per data location, its file blocks on the process's level,
// FSTMEM to be created and opened at its start, PDF5 marked.
u32 fproc_data(void *v, u32, u32) {
  // Runs as the data point when the file process starts. The slots have to be filled before the
  // file scan, which finds each file block through them.
  auto *pcb = static_cast<PCB *>(v);
  em *m = pcb->module.get();
  auto *slots = static_cast<u32 *>(fm_zalloc((m->dlf_cnt + 1) * sizeof(u32)));
  for (u32 i = 0; i <= m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    const u32 slot = get_u32le(d + dlf_rec::kIra), size = get_u32le(d + dlf_rec::kSize);
    // Locations may share a slot: the first with a size allocates the area and the rest use it.
    // Slot 0, a slot beyond the count and an empty location get none.
    if (slot != 0 && slot <= m->dlf_cnt && size != 0 && slots[slot] == 0) slots[slot] = to_off(fm_zalloc(size));
  }
  pcb->ira = slots;
  std::memcpy(m->ira.get(), slots, (m->dlf_cnt + 1) * sizeof(u32));
  arb *cfis = m->sub[kEmCfi].get();
  cfis->key_num = 0;
  cfis->key_end = nullptr;
  cfis->options = kAoFirst;
  if (fm_start(cfis)) {
    while (u8 *c = fm_rdnxt_fast(cfis, 0)) {
      // Two steps: the record holds the offset of a slot, and the slot the offset of the file
      // block. A slot still 0 gives null, and that file is skipped.
      auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(c + cfi_rec::kCtlIra)))));
      if (fi == nullptr) continue;
      fi->cfi = c;
      fi->open_scope = fi->own_scope = com->base_scope;
      fi->open_mode = std::memcmp(c + cfi_rec::kFile, "FSTMEM  ", 8) == 0 ? 2 : 0;
    }
  }
  if (u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::rec_len(pdf::PDF5))) std::memset(pdf5, 'X', pdf::rec_len(pdf::PDF5));
  return 0;
}

// What each event point of the file process found when it ran.
struct seen {
  u16 point;
  bool mem_open;
  std::string area, mode;
};
std::vector<seen> g_seen;
// Runs no statements: it notes the state at each event point and returns 1, so the test can check
// afterwards what was ready when.
u32 fproc_exec(void *v, void *, u16 point) {
  auto *pcb = static_cast<PCB *>(v);
  seen s{point, false, "", ""};
  em *m = pcb->module.get();
  u8 key[cfi_rec::kLen];
  std::memcpy(key + cfi_rec::kAp, "FST", 3);
  std::memcpy(key + cfi_rec::kFile, "FSTMEM  ", 8);
  if (const u8 *c = pi_get_cfi(m, key)) {
    const auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(c + cfi_rec::kCtlIra)))));
    // Both are needed: a stream, and the mode used up by the open.
    s.mem_open = fi->fi_arb && fi->open_mode == 0;
  }
  if (const u8 *area = pi_find_rec(pcb, "FST", "FSTONE  ")) s.area = text(area, 10);
  if (const u8 *pdf6 = pcb_pdf(pcb, pdf::PDF6, pdf::rec_len(pdf::PDF6)))
    s.mode = std::to_string(pdf6[pdf::kPdfMode]) + "/" + std::to_string(pdf6[pdf::kPdfInteractivePhase]) + "/" +
             text(pdf6 + pdf::kPdfInvocationCode, 4);
  g_seen.push_back(s);
  return 1;
}

TEST_F(PiOpen, AFileProcessOpensItsFilesAtTheOpenEventAndSeesItsRecords) {
  // FSTONE's file process, which names FSTMEM.
  pc_procs::patch stamps{{dproc::kSave, "1"},
                         {dproc::kFileStamp, pc_procs::le32(9100) + pc_procs::le32(1)},
                         {dproc::kModStamp, pc_procs::le32(9100) + pc_procs::le32(2)}};
  for (const char *f : {"CHILD", "SELECT"}) ASSERT_NO_FATAL_FAILURE(pc_procs::put(f, {}, "FST"));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "PROCESS", {pc_procs::proc(kProcFile, "FSTONE", pc_procs::operator+(stamps, pc_procs::pcf("FST", "FSTONE")))},
      "FST"));
  sc_testing::stmt s = fst(sc_testing::kVOpen, "FSTMEM", kOpen).ep(2);
  s.owner(kProcFile, "FSTONE");
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(s), s}, "FST", "00"));
  // The data file, made by a process's CREATE.
  proc maker("PMAKER", {fst(sc_testing::kVCreate, "FSTONE", kOpen).ep(1)});
  ASSERT_TRUE(maker.loaded);
  ASSERT_EQ(maker.ep(1), 1u);
  ASSERT_EQ(maker.tf(), 'T') << maker.status();
  // The maker lets go of the file before it is opened again below, this time with its events.
  ASSERT_TRUE(FM_CLOSE(maker.fi("FST", "FSTONE")->fi_arb.get(), kAoKeepId));
  FDB fdb;
  // The FDB is copied off the front of the CFI record, so blanking the database here does not
  // touch the maker's module.
  std::memcpy(&fdb, maker.fi("FST", "FSTONE")->cfi.get(), sizeof fdb);
  std::memset(fdb.path.db, ' ', 3);
  fdb.struct_date[0] = fdb.struct_date[1] = kDateUnknown;

  // pl_get answers with a success flag, while the point has to give the module or null, so the
  // lambda translates.
  pl_get_point = [](void *pcb, u32 mode) -> void * {
    const u8 ok = pl_get(static_cast<PCB *>(pcb), static_cast<u8>(mode));
    return ok ? static_cast<PCB *>(pcb)->module.get() : nullptr;
  };
  pi_shr_data_point = fproc_data;
  ii_proc_exec_point = fproc_exec;
  pi_fill_invoc();
  pi_invoc_point = reinterpret_cast<const u8 *>(&pi_invoc);
  pi_open_register();
  g_seen.clear();
  // The result is kept and not asserted at once: a fatal failure here would leave the test with
  // the global points still set. The same goes for the write and the read.
  const bool opened = FM_OPEN(&fdb, com->base_scope, kFoEvents, 0x0F, 0x0F) != 0;
  arb *a = fdb.fi_arb.get();
  // The record event: the area holds the record the read gives.
  u8 *rec = fm_testing::buf(10);
  bool read = false;
  if (opened) {
    std::memcpy(rec, "HELLOWORLD", 10);
    a->rec = rec;
    a->rec_len = 10;
    a->rrn = 1;
    a->options = 0;
    const bool wrote = fm_write(a) != 0;
    EXPECT_TRUE(wrote) << a->status;
    // Blanked between write and read, so HELLOWORLD can reach the event's record area only by way
    // of the file.
    std::memset(rec, ' ', 10);
    a->rrn = 1;
    a->options = 0;
    read = fm_read(a) != 0;
  }
  PCB *fp = opened ? static_cast<PCB *>(fm_cur_strm(a)->lfb->pfb->fproc.get()) : nullptr;
  // Cleared before the first ASSERT, as TearDown does not reset these three.
  pl_get_point = nullptr;
  pi_shr_data_point = nullptr;
  ii_proc_exec_point = nullptr;
  ASSERT_TRUE(opened) << fdb.status;
  ASSERT_TRUE(read) << a->status;
  ASSERT_NE(fp, nullptr);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].point, 1);
  EXPECT_TRUE(g_seen[0].mem_open) << "its files are open before its open event point";
  // The last entry is from the read, the final access to the file: event point 3, with mode and
  // phase both 3 and a blank invocation code.
  const seen &last = g_seen.back();
  EXPECT_EQ(last.point, 3);
  EXPECT_EQ(last.area, "HELLOWORLD");
  EXPECT_EQ(last.mode, "3/3/    ");
  const u8 *pdf5 = pcb_pdf(fp, pdf::PDF5, pdf::rec_len(pdf::PDF5));
  ASSERT_NE(pdf5, nullptr);
  const log_path *path = fm_path(a);
  ASSERT_NE(path, nullptr);
  // fproc_data filled PDF5 with X, so a match with the open file's path shows that database,
  // application and version were written at the start.
  EXPECT_EQ(text(pdf5, 3) + "|" + text(pdf5 + pdf::kPdfDesignApplication, 5),
            text(path->db, 3) + "|" + text(path->src_app, 3) + text(path->src_ver, 2))
      << "the file's database and source";
}

}  // namespace pi_open_test
}  // namespace
