// A query's first read through a query stream: the scan of FST's PCFA
// selects records, the sort orders them (in memory or through the work
// files) into the pointer file, and the stream serves them in that order
// with the levels between neighbours; the failures of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/la_testing.h"
#include "interp/testing/ii_testing_calc.h"
#include "interp/testing/ii_testing_ld.h"
#include "native/vev.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "query/pb_qfi.h"
#include "query/pb_run.h"
#include "query/pb_susp.h"
#include "query/testing/pb_drv_testing.h"
#include "query/testing/pb_testing.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_testing_pcb.h"

namespace {

using namespace velt;

class PbSel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pb_testing::start()); }
  void TearDown() override { unsetenv("VELT_RUN_MEM"); }
};

}  // namespace

namespace pb_sel_kit {

// One PCFA record: code, group, amount, class, text.
struct row {
  std::string code, group;
  long long amount;
  std::string cls = "    ", text = "";
};

// The last system error's text.
std::string last_err() {
  char *buf = reinterpret_cast<char *>(fm_testing::buf(200));
  len_str out{200, 0, buf};
  la_xlate(kMsgLastSysErr, &out, nullptr);
  std::string t(buf, 200);
  while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
  return t;
}

// The query process of the name on FST's PCFA, compiled once per process.
pl_testing::bytes proc(const char *name) {
  static std::map<std::string, pl_testing::bytes> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  // Resident: the loader keeps it cached once its query has ended.
  using pc_procs::operator+;
  pl_testing::bytes d = pl_testing::process(
      5, name, 9200, pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kResidency, pc_procs::byte(9)}});
  pc_run::built b = pc_run::build(d);
  EXPECT_TRUE(b.ok) << b.errs;
  if (b.ok) pl_testing::seed_images(b.m);
  made[name] = d;
  return d;
}

// The query of the specification over the rows, its query process started
// one level deeper and suspended as its end leaves it; body runs there.
struct road {
  pb_testing::spec sp;
  std::vector<row> rows;
  void (*body)(road &r, rt_testing::starting &s);
  pb_testing::built *pcfa = nullptr;
  // Run before the query process's end is written, over the started process.
  void (*before)(road &r, rt_testing::starting &s) = nullptr;

  void run() {
    pl_testing::bytes d = proc(sp.name);
    struct ctx {
      road *r;
      pl_testing::bytes *d;
    } c{this, &d};
    const u32 end = pb_testing::in_scope(
        +[](void *p) {
          auto *c = static_cast<ctx *>(p);
          rt_testing::starting s(*c->d, 0);
          ASSERT_TRUE(s.load());
          ASSERT_EQ(s.bring_up(), kEndNormal);
          road &r = *c->r;
          pb_testing::built f({}, {}, 0, (std::string(r.sp.name) + "X").c_str());
          f.name = pb_testing::name30(r.sp.name);
          r.pcfa = &f;
          ASSERT_NO_FATAL_FAILURE(r.write_rows());
          pb_testing::spec sp = r.sp;
          sp.ap = "TST";
          ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(sp, com->level));
          if (r.before != nullptr) r.before(r, s);
          suspend(s.pcb);
          r.body(r, s);
          r.pcfa = nullptr;
        },
        &c);
    EXPECT_EQ(end, kEndNormal) << last_err();
  }
  void write_rows() const {
    arb *a = pcfa->pcf;
    u8 *rec = a->rec.get();
    for (const row &w : rows) {
      std::memset(rec, ' ', dd_testing::kPcfaLen);
      std::memcpy(rec, w.code.data(), w.code.size());
      std::memcpy(rec + 6, pb_testing::packed(0, 5).data(), 5);
      std::memcpy(rec + 11, w.cls.data(), 4);
      std::memcpy(rec + 57, w.text.data(), w.text.size());
      std::memcpy(rec + 107, pb_testing::packed(w.amount, 5).data(), 5);
      std::memcpy(rec + 112, w.group.data(), w.group.size());
      ASSERT_TRUE(fm_testing::write_rec(a, rec, dd_testing::kPcfaLen)) << a->status;
    }
  }
  // A query stream of the query (reuse mode 4).
  arb *stream(u8 breaks = 0, u32 *status = nullptr) const { return pcfa->stream(breaks, 4, status); }
  FQRY *query() const { return find_fqry("TST", pcfa->name.c_str(), com->level); }
};

// The codes of every record the stream serves, then "#status".
std::string codes(arb *s) {
  std::string out;
  for (;;) {
    s->options = 0;
    const u8 r = fm_rdnxt(s);
    if (r && s->status == kPbRecord) {
      std::string c(reinterpret_cast<const char *>(s->rec.get()), 6);
      while (!c.empty() && c.back() == ' ') c.pop_back();
      out += c + " ";
      continue;
    }
    if (r) continue;  // a group report
    return out + "#" + std::to_string(s->status);
  }
}

// The levels of the pointer file's records, "prev/next" each.
std::string levels(FQRY *q) {
  arb *p = FM_ATTACH(q->ptr_arb.get(), fm_fad, com->level);
  if (p == nullptr) return "no pointer file";
  const u16 len = static_cast<u16>(q->id_len + kPtrExtra);
  p->rec = fm_testing::buf(len);
  p->max_len = len;
  p->key_num = 0;
  p->options = kAoFirst;
  std::string out;
  if (fm_start(p)) {
    for (;;) {
      p->options = 0;
      if (!fm_rdnxt(p)) break;
      out += std::to_string(get_u16le(p->rec.get() + kPtrPrev)) + "/" +
             std::to_string(get_u16le(p->rec.get() + kPtrNext)) + " ";
    }
  }
  fm_detach(p);
  return out;
}

// The model: the rows in primary-key order that pass keep, stably sorted
// by group, then amount descending; their codes and levels.
struct model {
  std::string codes, levels;
};
model sorted(std::vector<row> rows, bool (*keep)(const row &)) {
  std::sort(rows.begin(), rows.end(), [](const row &a, const row &b) { return a.code < b.code; });
  std::vector<row> sel;
  for (const row &r : rows)
    if (keep(r)) sel.push_back(r);
  std::stable_sort(sel.begin(), sel.end(), [](const row &a, const row &b) {
    return a.group != b.group ? a.group < b.group : a.amount > b.amount;
  });
  model m;
  u16 prev = 0;
  for (size_t i = 0; i < sel.size(); ++i) {
    m.codes += sel[i].code + " ";
    u16 next = 0;
    if (i + 1 < sel.size()) next = sel[i].group != sel[i + 1].group ? 1 : sel[i].amount != sel[i + 1].amount ? 2 : 3;
    m.levels += std::to_string(prev) + "/" + std::to_string(next) + " ";
    prev = next;
  }
  m.codes += "#" + std::to_string(kPbEnd);
  return m;
}

std::vector<row> random_rows(u32 n, u32 seed) {
  std::mt19937 g(seed);
  std::vector<row> out;
  const char *groups[] = {"AA", "AB", "B", "C", "MM", "Z"};
  for (u32 i = 0; i < n; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%06u", (i * 7919u) % 1000000u);
    out.push_back({code, groups[g() % 6], static_cast<long long>(g() % 9) - 4, "    ", g() % 2 ? "X" : "Y"});
  }
  return out;
}

// The work files of the query (the instance number + 1 to + 6) that can
// still be opened.
int work_files_left(const FQRY *q) {
  int n = 0;
  for (u32 i = 0; i < kPbWorkFiles; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", q->qry_id + 1 + i);
    FDB f;
    INIT_FDB(&f, kClassDisk, 16, 0, nullptr, 0);
    INIT_TMP_PATH(&f, "TST", "00", name, q->level);
    if (!FM_OPEN(&f, com->level, kFoScopedTmp | kFoNoDict | kFoSysdirOpt, 0x0F, 0)) continue;
    ++n;
    FM_CLOSE(f.fi_arb.get(), 0);
  }
  return n;
}

}  // namespace pb_sel_kit

namespace {

using pb_sel_kit::road;
using pb_sel_kit::row;

bool not_mm_not_y(const row &r) { return r.group != "MM" && r.text != "Y"; }

const pb_testing::spec kSorted{.name = "QSORTED",
                               .slcts = {{1, 8, "PA GROUP", 6, "MM"}, {2, 8, "PA TEXT", 6, "Y"}},
                               .sorts = {{1, "PA GROUP"}, {2, "PA AMOUNT", '-'}}};

// The number of runs the capacity gives the selection: 1 in memory
// (exactly capacity - 1 selected), 2 (exactly capacity: a full run and an
// empty one), 6 (five full runs and a short sixth, which needs cascade
// passes), then about 15, 55 and 190; counts between them as the
// selections fall.
struct runs_case {
  u32 rows, runs;
};
class PbSelRuns : public PbSel, public ::testing::WithParamInterface<runs_case> {};

TEST_P(PbSelRuns, TheSortAgreesWithTheModel) {
  static const std::vector<row> rows = pb_sel_kit::random_rows(700, 7);
  static runs_case cur;
  cur = GetParam();
  // A query process of its own per case.
  static std::string name;
  name = "QSORT" + std::to_string(cur.rows) + "R" + std::to_string(cur.runs);
  pb_testing::spec sp = kSorted;
  sp.name = name.c_str();
  road r{
      sp, std::vector<row>(rows.begin(), rows.begin() + cur.rows), [](road &r, rt_testing::starting &) {
        arb *s = r.stream();
        ASSERT_NE(s, nullptr);
        FQRY *q = r.query();
        ASSERT_NE(q, nullptr);
        const pb_sel_kit::model m = pb_sel_kit::sorted(r.rows, not_mm_not_y);
        const u32 selected = static_cast<u32>(std::count(m.codes.begin(), m.codes.end(), ' '));
        const u32 runs = cur.runs;
        const u32 cap = runs == 1 ? selected + 1 : runs == 2 ? selected : std::max(1u, 2 * selected / (2 * runs - 1));
        setenv("VELT_RUN_MEM", std::to_string(cap * (q->key_len + q->id_len)).c_str(), 1);
        EXPECT_EQ(pb_sel_kit::codes(s), m.codes);
        EXPECT_EQ(pb_sel_kit::levels(q), m.levels);
        EXPECT_EQ(q->n_selected, selected);
        EXPECT_EQ(pb_sel_kit::work_files_left(q), 0);
      }};
  r.run();
}
INSTANTIATE_TEST_SUITE_P(Runs, PbSelRuns,
                         ::testing::Values(runs_case{40, 1}, runs_case{40, 2}, runs_case{60, 3}, runs_case{120, 6},
                                           runs_case{150, 9}, runs_case{200, 15}, runs_case{300, 55},
                                           runs_case{700, 190}),
                         [](const auto &i) {
                           return std::to_string(i.param.rows) + "rows" + std::to_string(i.param.runs) + "runs";
                         });

// ---- run_mem ----

TEST_F(PbSel, RunMemIsTheDecimalTextBoundedToAGibibyte) {
  const struct {
    const char *text;
    u32 bytes;
  } cases[] = {{"65280", 65280},
               {"  +1000", 1000},
               {"12abc", 12},
               {"0", 0},
               {"none", 0},
               {"-7", 0},
               {"-", 0},
               {"1073741824", kPbRunMemMax},
               {"99999999999999999999", kPbRunMemMax}};
  for (const auto &c : cases) EXPECT_EQ(pb_parse_run_mem(c.text), c.bytes) << c.text;
}

TEST_F(PbSel, Memcmp2GivesTheFirstDifferingBytesDifferenceAndPosition) {
  const struct {
    const char *a, *b;
    u32 n;
    int diff;
    u32 pos;
  } cases[] = {{"abcdefghijk", "abcdefghijk", 11, 0, 0},
               {"Abcdefghijk", "abcdefghijk", 11, 'A' - 'a', 0},
               {"abcdefghiXk", "abcdefghijk", 11, 'X' - 'j', 9},
               {"abcdefghijk", "abcdefghijY", 11, 'k' - 'Y', 10},
               {"abcdefgh\x80", "abcdefgh\x01", 9, 0x7F, 8},
               {"abcdefgX", "abcdefgY", 8, 'X' - 'Y', 7},
               {"abcX", "abcY", 3, 0, 0}};
  for (const auto &c : cases) {
    u32 pos = 99;
    EXPECT_EQ(memcmp2(reinterpret_cast<const u8 *>(c.a), reinterpret_cast<const u8 *>(c.b), c.n, &pos), c.diff) << c.a;
    EXPECT_EQ(pos, c.pos) << c.a;
  }
}

// ---- The selection and its failures through the road ----

// A query over the rows, prepared by setup (the query block, before the
// first read) and read through a stream with breaks; what the reads give.
struct outcome {
  std::string codes, again;
  u32 selected = 0, sel_rejected = 0, ev_rejected = 0;
};
outcome read_query(const pb_testing::spec &sp, const std::vector<row> &rows, void (*setup)(FQRY *q),
                   const char *run_mem = nullptr, void (*code)(const char *name) = nullptr,
                   void (*done)(road &r) = nullptr) {
  static outcome out;
  static void (*prep)(FQRY *);
  static void (*after)(road &);
  static const char *mem;
  out = {};
  prep = setup;
  after = done;
  mem = run_mem;
  // Each query a query process of its own.
  static std::deque<std::string> names;
  static int made = 0;
  names.push_back(std::string(sp.name) + std::to_string(++made));
  pb_testing::spec own = sp;
  own.name = names.back().c_str();
  if (code != nullptr) code(own.name);
  road r{own, rows, [](road &r, rt_testing::starting &) {
           arb *s = r.stream(1);
           ASSERT_NE(s, nullptr);
           FQRY *q = r.query();
           ASSERT_NE(q, nullptr);
           if (mem != nullptr) setenv("VELT_RUN_MEM", mem, 1);
           if (prep != nullptr) prep(q);
           out.codes = pb_sel_kit::codes(s);
           if (after != nullptr) after(r);
           // A later stream of the query: the pointer file as built, or
           // the build's failure again.
           arb *again = r.stream(0);
           ASSERT_NE(again, nullptr);
           out.again = pb_sel_kit::codes(again);
           out.selected = q->n_selected;
           out.sel_rejected = q->n_sel_rejected;
           out.ev_rejected = q->n_ev_rejected;
           dbg_ctl_word &= ~kDbgCtlBreak;
         }};
  r.run();
  return out;
}

std::vector<row> some_rows() {
  return {{"A1", "B", 3, "    ", "X"}, {"A2", "A", 1, "0012", "Y"}, {"A3", "B", 5, "0013", "X"},
          {"A4", "A", 1, "    ", "X"}, {"A5", "C", 2, "9999", "X"}, {"A6", "A", 2, "0012", "X"}};
}

pb_testing::spec by_group(const char *name, std::vector<pb_testing::slct> slcts = {}) {
  return {.name = name, .slcts = std::move(slcts), .sorts = {{1, "PA GROUP"}, {2, "PA AMOUNT", '-'}}};
}

TEST_F(PbSel, RunMemWithoutRoomForOneEntryStillSortsOneEntryARun) {
  // 0, a negative value, text without digits and fewer bytes than one
  // entry each leave a capacity of one entry: every record a run.
  for (const char *mem : {"0", "-7", "none", "3"}) {
    SCOPED_TRACE(mem);
    const outcome o = read_query(by_group("QNOROOM"), some_rows(), nullptr, mem);
    EXPECT_EQ(o.codes, "A6 A2 A4 A3 A1 A5 #200360");
    EXPECT_EQ(o.again, o.codes);
  }
}

TEST_F(PbSel, WithoutSelectionEveryRecordIsSelectedAndTheCountersAgree) {
  const outcome all = read_query(by_group("QALL"), some_rows(), nullptr);
  EXPECT_EQ(all.codes, "A6 A2 A4 A3 A1 A5 #200360");
  EXPECT_EQ(all.selected, 6u);
  const outcome some = read_query(by_group("QSOME", {{1, 8, "PA TEXT", 6, "Y"}}), some_rows(), nullptr);
  EXPECT_EQ(some.codes, "A6 A4 A3 A1 A5 #200360");
  EXPECT_EQ(some.selected, 5u);
  EXPECT_EQ(some.sel_rejected, 1u);
  EXPECT_EQ(some.ev_rejected, 0u);
}

TEST_F(PbSel, ASelectionThatFindsNothingEndsTheFirstReadWithoutAGroupReport) {
  const outcome o = read_query(by_group("QNONE", {{1, 8, "PA GROUP", 1, "Q"}}), some_rows(), nullptr);
  EXPECT_EQ(o.codes, "#200360");
  EXPECT_EQ(o.again, "#200360");
  EXPECT_EQ(o.sel_rejected, 6u);
}

TEST_F(PbSel, RecordsOfAClassTheProfileLacksAreNeitherSelectedNorCounted) {
  // Class 12 allowed; 13 and 9999 not; a blank class unrestricted.
  const outcome o = read_query(by_group("QSECR"), some_rows(), [](FQRY *q) {
    u8 *prof = fm_testing::buf(kProfLen);
    prof[kProfClasses + 12 / 8] = 1u << (12 % 8);
    q->qry.prof = prof;
  });
  EXPECT_EQ(o.codes, "A6 A2 A4 A1 #200360");
  EXPECT_EQ(o.selected, 4u);
  EXPECT_EQ(o.sel_rejected + o.ev_rejected, 0u);
}

TEST_F(PbSel, ABreakRequestEndsTheScanOnlyWhereCancelIsAllowed) {
  // With CANCEL OK "1" the first read fails with 104250, and so does a
  // later stream's: the query keeps the failure of its build.
  auto ask = [](char cancel) {
    static char c;
    c = cancel;
    return read_query(by_group(cancel == '1' ? "QBRK1" : "QBRK0"), some_rows(), [](FQRY *q) {
      u8 *pdf2 = pi_pdf(&q->qry, pdf::PDF2, pdf::kPdfCancelOk + 1);
      ASSERT_NE(pdf2, nullptr);
      pdf2[pdf::kPdfCancelOk] = static_cast<u8>(c);
      dbg_ctl_word |= kDbgCtlBreak;
    });
  };
  const outcome stop = ask('1');
  EXPECT_EQ(stop.codes, "#" + std::to_string(kPbCancelled));
  EXPECT_EQ(stop.again, stop.codes);
  const outcome go_on = ask('0');
  EXPECT_EQ(go_on.codes, "A6 A2 A4 A3 A1 A5 #200360");
}

TEST_F(PbSel, EntriesWhoseKeyBytesLookLikeARunHeaderAreMergedAsEntries) {
  // The key is PA TEXT: bytes 8 to 11 of every entry hold the run marker.
  std::vector<row> rows;
  std::string marker = "........";
  for (int i = 0; i < 4; ++i) marker += static_cast<char>((kPbRunMarker >> (8 * i)) & 0xFF);
  for (int i = 0; i < 12; ++i) {
    const std::string code = "M" + std::to_string(10 + (i * 5) % 12);
    rows.push_back({code, "G", 0, "    ", marker + static_cast<char>('z' - i)});
  }
  const pb_testing::spec sp{.name = "QMARK", .sorts = {{1, "PA TEXT"}}};
  const outcome o = read_query(sp, rows, nullptr, "1");
  std::string want;
  for (int i = 11; i >= 0; --i) want += "M" + std::to_string(10 + (i * 5) % 12) + " ";
  EXPECT_EQ(o.codes, want + "#200360");
}

// A write of the work files or of the pointer file that fails where the
// gathered records go out (before the merge reads them, before the pointer
// file is read) fails the build as the write would have at once, and every
// later read with it.
TEST_F(PbSel, AWorkOrPointerFileWriteThatFailsToGoOutFailsTheBuild) {
  static std::string failing;  // the start of the file name whose writes fail
  velt::vev_write_fault_point = [](int slot, i32) {
    return !failing.empty() && std::string(vev_handle_nam(slot)).find(failing) != std::string::npos ? EIO : 0;
  };
  // Work files 0 and 2 in the distribution: its status; the pointer file
  // (a fatal error): the cancel of the system error.
  const struct {
    u32 file;
    u32 status;
  } cases[] = {{1, kFsUnexpected}, {3, kFsUnexpected}, {0, kEndCancel}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    static u32 which;
    which = c.file;
    const outcome o = read_query(
        by_group("QWFAIL"), some_rows(),
        [](FQRY *q) {
          char name[16];
          std::snprintf(name, sizeof name, "/%08X-", q->qry_id + which);
          failing = name;
        },
        "50", nullptr, [](road &) { failing.clear(); });
    EXPECT_EQ(o.codes, "#" + std::to_string(c.status));
    EXPECT_EQ(o.again, o.codes);
  }
  velt::vev_write_fault_point = nullptr;
}

TEST_F(PbSel, IncludeRecordOfTheEventCodeDecidesAroundTheSelection) {
  // Query Pre-select: group A "1" (no selection), group C "0"; the
  // selection: PA TEXT "Y"; Query Post Select: A6 "0".
  auto code = [](const char *name) {
    using sc_testing::stmt;
    constexpr u16 kVIf = 38;
    auto mine = [&](stmt st, u8 ep) {
      st.owner(5, name).ep(ep);
      return st;
    };
    auto when = [&](u8 ep, const char *field, const char *value, const char *include) {
      return std::vector<stmt>{
          mine(stmt(kVIf).ref(0, "FST", field).lit(30, value).raw(60, {1}), ep),
          mine(stmt(ii_ld_testing::kVSet, "T    ").ref(0, "0LA", "INCLUDE RECORD").lit(30, include), ep)};
    };
    std::vector<stmt> all;
    for (u8 ep : {7, 8}) {
      std::vector<stmt> g = ep == 7 ? when(7, "PA GROUP", "A", "1") : when(8, "PA CODE", "A6", "0");
      if (ep == 7)
        for (const stmt &st : when(7, "PA GROUP", "C", "0")) g.push_back(st);
      all.push_back(sc_testing::header_of(g[0]));
      for (const stmt &st : g) all.push_back(st);
    }
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
  };
  const outcome o = read_query(by_group("QEVENT", {{1, 8, "PA TEXT", 1, "Y"}}), some_rows(), nullptr, nullptr, code);
  EXPECT_EQ(o.codes, "A2 A4 #200360");
  EXPECT_EQ(o.selected, 2u);
  EXPECT_EQ(o.ev_rejected, 2u);
  EXPECT_EQ(o.sel_rejected, 2u);
  EXPECT_EQ(o.again, o.codes);
}

// The records a scan tagged for the query process: PCFA primary keys in
// the order of their sequence numbers.
void tag(const char *name, const std::vector<std::pair<u32, std::string>> &tags) {
  cat_file f(INIT_QTAG_FDB, com->level);
  ASSERT_TRUE(f.create(com->level, 10, kFoScopedTmp | kFoCreateOpen, 1, 0x0F)) << f.status();
  arb *a = f.file();
  for (const auto &[seq, code] : tags) {
    u8 *rec = fm_testing::buf(qtag_rec::kMax);
    std::memset(rec, ' ', qtag_rec::kId);
    std::memcpy(rec + qtag_rec::kAp, "TST", 3);
    std::memcpy(rec + qtag_rec::kName, pb_testing::name30(name).data(), 30);
    put_u32le(rec + qtag_rec::kSeq, seq);
    std::memset(rec + qtag_rec::kId, ' ', 6);
    std::memcpy(rec + qtag_rec::kId, code.data(), code.size());
    std::memcpy(rec + qtag_rec::kId + 6, pb_testing::packed(0, 5).data(), 5);
    ASSERT_TRUE(fm_testing::write_rec(a, rec, qtag_rec::kId + 11)) << a->status;
  }
  (void)f.release();
}

u32 tags_left(const char *name) {
  arb *a = open_qfi(com->level, com->level, "QTAG    ", "TST", pb_testing::name30(name).c_str());
  if (a == nullptr) return 0;
  return static_cast<u32>(pb_testing::records(a).size());
}

TEST_F(PbSel, TagModeDeliversTheTaggedRecordsInTheirOrderWithoutBreaksAndConsumesTheTags) {
  road r{{.name = "QTAGGED", .sorts = {{1, "PA GROUP"}}}, some_rows(), [](road &r, rt_testing::starting &s) {
           arb *a = r.stream(1);
           ASSERT_NE(a, nullptr);
           EXPECT_EQ(pb_testing::reads(a), "RA5 RA2 RA4 #200360");
           FQRY *q = r.query();
           ASSERT_NE(q, nullptr);
           EXPECT_EQ(pb_sel_kit::levels(q), "65535/65535 65535/65535 65535/65535 ");
           EXPECT_EQ(pb_testing::reads(r.stream(0)), "RA5 RA2 RA4 #200360");
           EXPECT_EQ(tags_left("QTAGGED"), 0u);
           // Built again (reuse mode 2): no tags are left.
           suspend(s.pcb);
           arb *again = r.pcfa->stream(1, 2);
           ASSERT_NE(again, nullptr);
           EXPECT_EQ(pb_testing::reads(again), "#200360");
         }};
  r.before = [](road &, rt_testing::starting &s) {
    s.m->qry_opt = '1';
    ASSERT_NO_FATAL_FAILURE(tag("QTAGGED", {{0, "A5"}, {1, "A2"}, {2, "A4"}}));
  };
  r.run();
}

TEST_F(PbSel, AlphaKeysCollateByMessage524000OrTheByteOrderWhereTheMessageIsNoTable) {
  // The language's table is the byte order itself.
  u8 *text = fm_testing::buf(256);
  len_str out{256, 0, reinterpret_cast<char *>(text)};
  i32 cls = -1;
  EXPECT_EQ(la_xlate(kPbMsgCollate, &out, &cls), 256u);
  EXPECT_EQ(cls, 0);
  for (u32 i = 0; i < 256; ++i) ASSERT_EQ(text[i], i) << i;
  // A language whose message is short, and one without it: the byte order,
  // not the text, orders the groups.
  static bool made = false;
  if (!made) {
    ASSERT_NO_FATAL_FAILURE(la_testing::make_lang("XS", {{kPbMsgCollate, "ZYX"}}));
    ASSERT_NO_FATAL_FAILURE(la_testing::make_lang("XN", {{1, "one"}}));
    made = true;
  }
  for (const char *lang : {"XS ", "XN "}) {
    SCOPED_TRACE(lang);
    static char sel[4];
    std::memcpy(sel, lang, 4);
    // The language back to "00" before its level ends.
    const outcome o = read_query(
        by_group("QCOLL"), some_rows(), [](FQRY *) { ASSERT_TRUE(la_slct(sel, com->level)); }, nullptr, nullptr,
        [](road &) {
          char base[4] = "00 ";
          EXPECT_TRUE(la_slct(base, com->level));
        });
    EXPECT_EQ(o.codes, "A6 A2 A4 A3 A1 A5 #200360");
  }
}

// Alpha selections over texts of unequal lengths: the shorter compares as
// if blank-padded to the longer, under every relation, and again with the
// conversion buffers dirtied before the query is built.
TEST_F(PbSel, AlphaSelectionsPadTheShorterTextWithBlanks) {
  const std::string k22 = "ABCDEFGHIJKLMNOPQRSTUV";
  const std::vector<row> rows = {
      {"A1", "MM", 1, "    ", k22},        {"A2", "M", 1, "    ", k22 + "W"}, {"A3", "L", 1, "    ", k22.substr(0, 21)},
      {"A4", "N", 1, "    ", k22 + "  X"}, {"A5", "", 1, "    ", ""},         {"A6", "MA", 1, "    ", k22 + "  "}};
  // The codes in the order the query serves them (by group) and how each
  // record's field compares with the comparand.
  const char *const kOrder[] = {"A5", "A3", "A2", "A6", "A1", "A4"};
  const struct {
    const char *field;
    std::string comparand;
    const char *orders;
  } cases[] = {{"PA GROUP", "M", "<<=>>>"}, {"PA TEXT", k22, "<<>==>"}};
  // EQ GE GT LE LT NE: the orders each lets through.
  const char *const kPasses[] = {"=", "=>", ">", "<=", "<", "<>"};
  for (int round = 0; round < 2; ++round) {
    for (const auto &c : cases) {
      for (u8 rel = 1; rel <= 6; ++rel) {
        SCOPED_TRACE(std::string(c.field) + " rel " + std::to_string(rel) + " round " + std::to_string(round));
        std::string want;
        for (size_t i = 0; i < std::size(kOrder); ++i)
          if (std::strchr(kPasses[rel - 1], c.orders[i]) != nullptr) want += std::string(kOrder[i]) + " ";
        ii_testing::dirty_work_buffers();
        const outcome o = read_query(by_group("QPAD", {{1, 8, c.field, rel, c.comparand.c_str()}}), rows, nullptr);
        EXPECT_EQ(o.codes, want + "#200360");
      }
    }
  }
}

}  // namespace
