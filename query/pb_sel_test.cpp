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
#include <filesystem>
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
#include "interp/ii_call.h"
#include "interp/testing/ii_testing_calc.h"
#include "interp/testing/ii_testing_call.h"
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
#include "query/testing/pb_sel_testing.h"
#include "query/testing/pb_testing.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_testing_pcb.h"

namespace {
namespace pb_sel_test {

using namespace velt;

class PbSel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pb_testing::start()); }
  void TearDown() override { unsetenv("VELT_RUN_MEM"); }
};

using pb_sel_kit::road;
using pb_sel_kit::row;

bool not_mm_not_y(const row &r) { return r.group != "MM" && r.text != "Y"; }

const pb_testing::spec kSorted{.name = "QSORTED",
                               .slcts = {{1, 8, "PA GROUP", 6, "MM"}, {2, 8, "PA TEXT", 6, "Y"}},
                               .sorts = {{1, "PA GROUP"}, {2, "PA AMOUNT", '-'}}};

// The number of runs the capacity gives the selection: 1 in memory
// (exactly capacity - 1 selected), 2 (exactly capacity: a full run through
// the work files, with no empty one after it), 6 (five full runs and a
// short sixth, which needs cascade passes), then about 15, 55 and 190;
// counts between them as the selections fall; one run in memory larger
// than a block of the pointer records it keeps by reference; and runs of
// several blocks of the work files each, ending anywhere in a block.
struct runs_case {
  u32 rows, runs;
};
class PbSelRuns : public PbSel, public ::testing::WithParamInterface<runs_case> {};

TEST_P(PbSelRuns, TheSortAgreesWithTheModel) {
  static const std::vector<row> rows = pb_sel_kit::random_rows(16000, 7);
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
                         ::testing::Values(runs_case{40, 1}, runs_case{40, 2}, runs_case{60, 3}, runs_case{100, 5},
                                           runs_case{120, 6}, runs_case{150, 9}, runs_case{200, 15}, runs_case{300, 55},
                                           runs_case{700, 190}, runs_case{16000, 1}, runs_case{16000, 7}),
                         [](const auto &i) {
                           return std::to_string(i.param.rows) + "rows" + std::to_string(i.param.runs) + "runs";
                         });

// What a stream of the query serves, with the run memory that prep gives
// from the query built for it (before the first read): its codes, the
// pointer file's levels, the work files left.
struct served {
  std::string codes, levels;
  int work_left = 0;
};
served serve(const pb_testing::spec &sp, const std::vector<row> &rows, std::string (*prep)(FQRY *q)) {
  static served out;
  static std::string (*mem_of)(FQRY *);
  out = {};
  mem_of = prep;
  road r{sp, rows, [](road &r, rt_testing::starting &) {
           arb *s = r.stream();
           ASSERT_NE(s, nullptr);
           FQRY *q = r.query();
           ASSERT_NE(q, nullptr);
           setenv("VELT_RUN_MEM", mem_of(q).c_str(), 1);
           out.codes = pb_sel_kit::codes(s);
           out.levels = pb_sel_kit::levels(q);
           out.work_left = pb_sel_kit::work_files_left(q);
         }};
  r.run();
  return out;
}

// Entries of every width through the merge: slots shorter than sixteen
// bytes (the group alone), of sixteen to thirty-two (the group and the
// amount) and longer (the text, whose first sixteen bytes all agree), in
// runs of several blocks of the work files and of one entry: the order and
// the levels of the sort in memory, every key distinct.
TEST_F(PbSel, EntriesOfEveryWidthMergeAsTheyOrderInMemory) {
  static std::vector<row> rows;
  rows.clear();
  std::mt19937 g(11);
  std::vector<u32> perm(3000);
  for (u32 i = 0; i < perm.size(); ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), g);
  for (u32 i = 0; i < perm.size(); ++i) {
    char code[8], group[8], text[40];
    std::snprintf(code, sizeof code, "%06u", i);
    std::snprintf(group, sizeof group, "%04u", perm[i]);
    std::snprintf(text, sizeof text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ%04u", (perm[i] * 7u) % 3000u);
    rows.push_back({code, group, static_cast<long long>(g() % 9) - 4, "    ", text});
  }
  struct width_case {
    const char *name;
    std::vector<pb_testing::sort> sorts;
    std::vector<std::string> want;  // the codes in key order
  };
  const auto by = [](auto key) {
    std::vector<row> s = rows;
    std::sort(s.begin(), s.end(), [&](const row &a, const row &b) { return key(a) < key(b); });
    std::vector<std::string> out;
    for (const row &r : s) out.push_back(r.code);
    return out;
  };
  const std::vector<std::string> by_group = by([](const row &r) { return r.group; });
  const std::vector<std::string> by_text = by([](const row &r) { return r.text; });
  const width_case cases[] = {
      {"QWIDG", {{1, "PA GROUP"}}, by_group},
      {"QWIDGA", {{1, "PA GROUP"}, {2, "PA AMOUNT", '-'}}, by_group},
      {"QWIDT", {{1, "PA TEXT"}}, by_text},
  };
  // Runs of about 75 entries each, of one entry (the first 150 rows), and
  // the whole selection in memory.
  static u32 runs_of, all;
  for (const width_case &c : cases) {
    for (const u32 n : {3000u, 150u}) {
      SCOPED_TRACE(std::string(c.name) + " rows " + std::to_string(n));
      const std::vector<row> some(rows.begin(), rows.begin() + n);
      std::string want;
      for (const std::string &code : c.want)
        if (std::stoul(code) < n) want += code + " ";
      want += "#" + std::to_string(kPbEnd);
      runs_of = n == 150 ? 1 : 75;
      all = n + 1;
      const std::string name = std::string(c.name) + std::to_string(n);
      const served merged = serve({.name = name.c_str(), .sorts = c.sorts}, some,
                                  [](FQRY *q) { return std::to_string(runs_of * (q->key_len + q->id_len)); });
      const std::string mem_name = name + "M";
      const served in_mem = serve({.name = mem_name.c_str(), .sorts = c.sorts}, some,
                                  [](FQRY *q) { return std::to_string(all * (q->key_len + q->id_len)); });
      EXPECT_EQ(merged.codes, want);
      EXPECT_EQ(in_mem.codes, want);
      EXPECT_EQ(merged.levels, in_mem.levels);
      EXPECT_EQ(merged.work_left, 0);
    }
  }
}

// Runs whose keys vary in few bits spread over many bytes (texts of A and
// B, then a number apart) and in the last bytes only: sorted in memory, in
// runs of about 75 entries merged, in the order of their texts.
TEST_F(PbSel, RunsOfKeysThatVaryInFewScatteredBitsSortByThem) {
  std::mt19937 g(5);
  const auto ab = [&](u32 i) {
    std::string t;
    for (int c = 0; c < 8; ++c) t += g() % 2 ? 'A' : 'B';
    return t + std::to_string(1000 + i);
  };
  const auto tail = [&](u32 i) { return std::string("ABCDE") + std::to_string(1000 + (i * 7u) % 2000u); };
  for (const bool scattered : {true, false}) {
    std::vector<row> rows;
    for (u32 i = 0; i < 2000; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "%06u", i);
      rows.push_back({code, "G", 0, "    ", scattered ? ab(i) : tail(i)});
    }
    std::vector<row> s = rows;
    std::sort(s.begin(), s.end(), [](const row &a, const row &b) { return a.text < b.text; });
    std::string want;
    for (const row &r : s) want += r.code + " ";
    want += "#" + std::to_string(kPbEnd);
    static u32 per_run;
    for (const u32 n : {2001u, 75u}) {
      SCOPED_TRACE(std::string(scattered ? "scattered" : "tail") + " runs of " + std::to_string(n));
      per_run = n;
      const std::string name = std::string(scattered ? "QBITS" : "QTAIL") + std::to_string(n);
      const served got = serve({.name = name.c_str(), .sorts = {{1, "PA TEXT"}}}, rows,
                               [](FQRY *q) { return std::to_string(per_run * (q->key_len + q->id_len)); });
      EXPECT_EQ(got.codes, want);
    }
  }
}

// Five runs, the fifth short or full with nothing after it, fill the
// targets (1, 1, 1, 1, 1) exactly: the final pass merges them at once, and
// work file 5, a cascade pass's first output, is never written.
TEST_F(PbSel, FiveRunsThatEndTheSelectionGoToTheFinalPassAtOnce) {
  // Records enough for five equal runs of the selection.
  static const std::vector<row> rows = [] {
    std::vector<row> all = pb_sel_kit::random_rows(200, 3);
    while (std::count_if(all.begin(), all.end(), not_mm_not_y) % 5 != 0) all.pop_back();
    return all;
  }();
  static const pb_sel_kit::model m = pb_sel_kit::sorted(rows, not_mm_not_y);
  static const u32 selected = static_cast<u32>(std::count(m.codes.begin(), m.codes.end(), ' '));
  static std::string file5;
  static bool file5_written;
  for (const u32 cap : {selected / 5 + 1, selected / 5}) {
    SCOPED_TRACE(cap);
    static u32 cur;
    cur = cap;
    file5_written = false;
    vev_write_fault_point = [](int slot, i32) {
      if (!file5.empty() && std::string(vev_handle_nam(slot)).find(file5) != std::string::npos) file5_written = true;
      return 0;
    };
    const served got =
        serve({.name = cap * 5 > selected ? "QFIVESHORT" : "QFIVEFULL", .slcts = kSorted.slcts, .sorts = kSorted.sorts},
              rows, [](FQRY *q) {
                char name[16];
                std::snprintf(name, sizeof name, "/%08X-", q->qry_id + 1 + 5);
                file5 = name;
                return std::to_string(cur * (q->key_len + q->id_len));
              });
    EXPECT_EQ(got.codes, m.codes);
    EXPECT_EQ(got.levels, m.levels);
    EXPECT_EQ(got.work_left, 0);
    vev_write_fault_point = nullptr;
    file5.clear();
    EXPECT_FALSE(file5_written);
  }
}

// The code of each record of PCFA by its record id, read in key order
// through the master access block.
std::map<i32, std::string> codes_by_id(arb *a) {
  std::map<i32, std::string> out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  for (;;) {
    a->options = 0;
    a->max_len = dd_testing::kPcfaLen;
    if (!fm_rdnxt(a) || a->rec_id.len != 4) return out;
    i32 n;
    std::memcpy(&n, a->rec_id.str.get(), 4);
    out[n] = pb_sel_kit::code_of(a->rec.get());
  }
}

// The code of the next record a stream serves; false at its end.
bool next_code(arb *s, std::string *code) {
  for (;;) {
    s->options = 0;
    if (!fm_rdnxt(s)) return false;
    if (s->status != kPbRecord) continue;
    *code = pb_sel_kit::code_of(s->rec.get());
    return true;
  }
}

// How two streams of a query read it: one to its end, then the other from
// its own first read; both at once, a record each in turn; or one that a
// read of a pointer record by its number moves on, reading on from there.
enum class reading { in_turn, interleaved, moved };

// A stream reading the pointer file in order, of a run in memory or merged
// through the work files, asks the primary file's driver for each record
// some reads before it reads it, once, in its order. A stream's hints
// follow its own reads, whatever the other stream reads and wherever a
// read moves it.
TEST_F(PbSel, AStreamReadingARunInOrderHintsTheRecordsItReadsNext) {
  static std::map<const arb *, std::vector<std::string>> hinted;
  static void (*native)(const arb *, const u8 *, u32, u32);
  native = fm_read_hint_point;
  ASSERT_NE(native, nullptr);
  static std::map<i32, std::string> by_id;
  fm_read_hint_point = [](const arb *a, const u8 *ids, u32 len, u32 count) {
    for (u32 i = 0; i < count; ++i) {
      i32 n = -1;
      if (len == 4) std::memcpy(&n, ids + 4 * i, 4);
      hinted[a].push_back(by_id.count(n) != 0 ? by_id[n] : "?");
    }
    native(a, ids, len, count);
  };
  static const std::vector<row> rows = pb_sel_kit::random_rows(200, 5);
  const struct {
    const char *mem;
    reading how;
  } cases[] = {{"65280", reading::in_turn}, {"65280", reading::interleaved}, {"65280", reading::moved},
               {"1", reading::in_turn},     {"1", reading::interleaved},     {"1", reading::moved}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mem) + " " + std::to_string(static_cast<int>(c.how)));
    static const char *cur;
    static reading how;
    cur = c.mem;
    how = c.how;
    static std::string name;
    name = std::string("QHINT") + c.mem + "R" + std::to_string(static_cast<int>(c.how));
    pb_testing::spec sp = kSorted;
    sp.name = name.c_str();
    road r{sp, rows, [](road &r, rt_testing::starting &) {
             setenv("VELT_RUN_MEM", cur, 1);
             by_id = codes_by_id(r.pcfa->pcf);
             ASSERT_EQ(by_id.size(), r.rows.size());
             hinted.clear();
             arb *s[2] = {r.stream(), r.stream()};
             ASSERT_NE(s[0], nullptr);
             ASSERT_NE(s[1], nullptr);
             const arb *id[2];
             for (int i = 0; i < 2; ++i) id[i] = pb_strm(fm_cur_strm(s[i]))->id_arb.get();
             std::vector<std::string> served[2];
             std::string code;
             if (how == reading::in_turn) {
               for (int i = 0; i < 2; ++i)
                 while (next_code(s[i], &code)) served[i].push_back(code);
             } else if (how == reading::interleaved) {
               for (bool more[2] = {true, true}; more[0] || more[1];)
                 for (int i = 0; i < 2; ++i)
                   if (more[i] && (more[i] = next_code(s[i], &code))) served[i].push_back(code);
             } else {
               // Back to the tenth pointer record by its record id.
               std::vector<u8> tenth;
               for (int n = 0; n < 40 && next_code(s[0], &code); ++n) {
                 served[0].push_back(code);
                 const u8 *rid = reinterpret_cast<const u8 *>(s[0]->rec_id.str.get());
                 if (n == 9) tenth.assign(rid, rid + s[0]->rec_id.len);
               }
               hinted[id[0]].clear();
               served[0].clear();
               auto *rid = static_cast<u8 *>(fm_zalloc(static_cast<u32>(tenth.size())));
               std::memcpy(rid, tenth.data(), tenth.size());
               s[0]->rec_id.len = static_cast<u16>(tenth.size());
               s[0]->rec_id.str = reinterpret_cast<char *>(rid);
               s[0]->options = kAoById;
               const u8 read = fm_read(s[0]);
               mm_free(rid);
               ASSERT_TRUE(read) << s[0]->status;
               served[0].push_back(pb_sel_kit::code_of(s[0]->rec.get()));
               while (next_code(s[0], &code)) served[0].push_back(code);
               while (next_code(s[1], &code)) served[1].push_back(code);
             }
             for (int i = 0; i < 2; ++i) {
               SCOPED_TRACE(i);
               const std::vector<std::string> &h = hinted[id[i]];
               ASSERT_GT(served[i].size(), 50u);
               ASSERT_FALSE(h.empty());
               ASSERT_LT(h.size(), served[i].size());
               EXPECT_EQ(h, std::vector<std::string>(served[i].end() - static_cast<long>(h.size()), served[i].end()));
             }
           }};
    r.run();
  }
  fm_read_hint_point = native;
}

// An unwind in the nested scope of a stream's pointer reads (here out of a
// hint to the identifier file's driver) comes back as the status of one
// read, after records served in their order; the stream is then without a
// position, as every failed read next leaves it, until a start at the
// first record, from which it serves them all again.
TEST_F(PbSel, AnUnwindAmongThePointerReadsIsAReadsStatusAndAStartServesAllAgain) {
  static void (*native)(const arb *, const u8 *, u32, u32);
  native = fm_read_hint_point;
  static int hints;
  static const std::vector<row> rows = pb_sel_kit::random_rows(200, 5);
  for (const char *mem : {"1", "65280"}) {
    SCOPED_TRACE(mem);
    static const char *cur;
    cur = mem;
    static std::string name;
    name = std::string("QUNWIND") + mem;
    pb_testing::spec sp = kSorted;
    sp.name = name.c_str();
    road r{sp, rows, [](road &r, rt_testing::starting &) {
             setenv("VELT_RUN_MEM", cur, 1);
             arb *s[2] = {r.stream(), r.stream()};
             ASSERT_NE(s[0], nullptr);
             ASSERT_NE(s[1], nullptr);
             std::vector<std::string> all, got;
             std::string code;
             while (next_code(s[0], &code)) all.push_back(code);
             ASSERT_GT(all.size(), 40u);
             hints = 0;
             fm_read_hint_point = [](const arb *, const u8 *, u32, u32) {
               if (++hints == 2) unwind_to_frame(5);
             };
             while (next_code(s[1], &code)) got.push_back(code);
             fm_read_hint_point = native;
             ASSERT_GE(hints, 2);
             EXPECT_EQ(s[1]->status, 5u);
             ASSERT_LT(got.size(), all.size());
             EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(got.size())));
             s[1]->options = 0;
             EXPECT_FALSE(fm_rdnxt(s[1]));
             EXPECT_EQ(s[1]->status, kFsNoPosition);
             s[1]->options = kAoFirst;
             ASSERT_TRUE(fm_start(s[1])) << s[1]->status;
             got.clear();
             while (next_code(s[1], &code)) got.push_back(code);
             EXPECT_EQ(s[1]->status, kPbEnd);
             EXPECT_EQ(got, all);
           }};
    r.run();
  }
  fm_read_hint_point = native;
}

// A stream reads the pointer records of a data file some at a time, ahead
// of the record it serves. A read of a pointer record (by its record id, by
// its number) or a start still finds it standing on the record served:
// the reads next go on from the record read or the start, whether the
// stream stood among the records read ahead, on the last of them, or past
// the end of the file. Run memory 1 gives the pointer file as a data file,
// 65280 as a memory file, whose read by record id leaves the reads next
// where they stood.
TEST_F(PbSel, AReadOrStartOfTheStreamAmongItsReadsAheadGoesOnFromThere) {
  static const std::vector<row> rows = pb_sel_kit::random_rows(200, 5);
  enum class back { by_id, by_number, start };
  struct back_case {
    const char *mem;
    u32 left;  // records not served before the step back
    back how;
  };
  static const back_case cases[] = {
      {"1", 0, back::by_id},     {"1", 3, back::by_id},      {"1", 60, back::by_id},        {"1", 0, back::by_number},
      {"1", 3, back::by_number}, {"1", 60, back::by_number}, {"1", 0, back::start},         {"1", 3, back::start},
      {"65280", 0, back::by_id}, {"65280", 60, back::by_id}, {"65280", 3, back::by_number}, {"65280", 3, back::start}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mem) + " " + std::to_string(c.left) + " " + std::to_string(static_cast<int>(c.how)));
    static const back_case *cur;
    cur = &c;
    static std::string name;
    name = std::string("QBACK") + c.mem;
    pb_testing::spec sp = kSorted;
    sp.name = name.c_str();
    road r{sp, rows, [](road &r, rt_testing::starting &) {
             setenv("VELT_RUN_MEM", cur->mem, 1);
             arb *s[2] = {r.stream(), r.stream()};
             ASSERT_NE(s[0], nullptr);
             ASSERT_NE(s[1], nullptr);
             std::vector<std::string> all;
             std::string code;
             while (next_code(s[0], &code)) all.push_back(code);
             ASSERT_GT(all.size(), 60u + 16u);
             std::vector<u8> tenth;
             for (size_t n = 0; n < all.size() - cur->left; ++n) {
               ASSERT_TRUE(next_code(s[1], &code));
               ASSERT_EQ(code, all[n]);
               const u8 *rid = reinterpret_cast<const u8 *>(s[1]->rec_id.str.get());
               if (n == 9) tenth.assign(rid, rid + s[1]->rec_id.len);
             }
             arb *a = s[1];
             size_t from = 10;
             if (cur->how == back::start) {
               a->options = kAoFirst;
               ASSERT_TRUE(fm_start(a)) << a->status;
               from = 0;
             } else {
               auto *rid = static_cast<u8 *>(fm_zalloc(static_cast<u32>(tenth.size())));
               std::memcpy(rid, tenth.data(), tenth.size());
               a->rec_id.len = static_cast<u16>(tenth.size());
               a->rec_id.str = reinterpret_cast<char *>(rid);
               a->rrn = 10;
               a->options = cur->how == back::by_id ? kAoById : 0;
               const u8 read = fm_read(a);
               mm_free(rid);
               ASSERT_TRUE(read) << a->status;
               EXPECT_EQ(pb_sel_kit::code_of(a->rec.get()), all[9]);
             }
             if (cur->how == back::by_id && std::string(cur->mem) != "1") from = all.size() - cur->left;
             std::vector<std::string> rest;
             while (next_code(a, &code)) rest.push_back(code);
             EXPECT_EQ(rest, std::vector<std::string>(all.begin() + static_cast<long>(from), all.end()));
           }};
    r.run();
  }
}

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

// Keys of every length up to past the heads' sixteen bytes, in entries
// whose identifier bytes follow the key: the heads and the comparison
// order as memcmp over the key alone, the identifier never deciding.
TEST(PbSelKeys, HeadsOrderKeysByTheirKeyBytesAlone) {
  std::mt19937 g(5);
  for (u32 k = 1; k <= 20; ++k) {
    for (const u32 id : {0u, 4u, 16u}) {
      SCOPED_TRACE("key " + std::to_string(k) + " id " + std::to_string(id));
      const pb_key_form form(k, k + id);
      for (int i = 0; i < 300; ++i) {
        std::vector<u8> a(k + id), b(k + id);
        for (u8 &c : a) c = static_cast<u8>(g() % 3 == 0 ? 0xFF : g() % 3);
        b = a;
        // Equal up to some byte of the key or beyond it; then any bytes.
        for (u32 j = g() % (k + id + 1); j < b.size(); ++j) b[j] = static_cast<u8>(g() % 3 == 0 ? 0xFF : g() % 3);
        const int want = std::memcmp(a.data(), b.data(), k);
        const pb_key_head ha = form.head(a.data()), hb = form.head(b.data());
        EXPECT_EQ(pb_key_before(ha, a.data(), hb, b.data(), k), want < 0);
        EXPECT_EQ(pb_key_before(hb, b.data(), ha, a.data(), k), want > 0);
        EXPECT_EQ(pb_key_before(a.data(), b.data(), k), want < 0);
        if (k <= 16) {
          EXPECT_EQ(ha == hb, want == 0);
        }
      }
    }
  }
}

// ---- The selection and its failures through the road ----

// A query over the rows, prepared by setup (the query block, before the
// first read) and read through a stream with breaks; what the reads give.
struct outcome {
  std::string codes, again;
  u32 selected = 0, sel_rejected = 0, ev_rejected = 0;
  bool break_left = false;  // the break request still pending after the reads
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
           out.break_left = (dbg_ctl_word & kDbgCtlBreak) != 0;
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

// CANCEL typed while a record's selection runs is taken by the yield
// inside it: with CANCEL OK "1" the scan stops at that record, before the
// record is selected and before another yield; with "0" it goes on.
u32 g_cancel_at = 0, g_polls_after = 0, g_polls = 0;
TEST_F(PbSel, CancelTakenInsideARecordsSelectionStopsTheScanAtThatRecord) {
  static char cancel_ok;
  for (const char c : {'1', '0'}) {
    SCOPED_TRACE(c);
    cancel_ok = c;
    // The scan's own yield before the first record, then its selection's.
    g_cancel_at = 2;
    g_polls = g_polls_after = 0;
    const outcome o =
        read_query(by_group(c == '1' ? "QKEY1" : "QKEY0", {{1, 8, "PA TEXT", 6, "Y"}}), some_rows(), [](FQRY *q) {
          u8 *pdf2 = pi_pdf(&q->qry, pdf::PDF2, pdf::kPdfCancelOk + 1);
          ASSERT_NE(pdf2, nullptr);
          pdf2[pdf::kPdfCancelOk] = static_cast<u8>(cancel_ok);
          tm_poll_point = [](tm_key_msg *out) {
            if (++g_polls < g_cancel_at) return 0;
            if (g_polls > g_cancel_at) {
              ++g_polls_after;
              return 0;
            }
            out->key = kKeyCancel;
            return 1;
          };
        });
    tm_poll_point = nullptr;
    EXPECT_FALSE(o.break_left);
    if (c == '1') {
      EXPECT_EQ(o.codes, "#" + std::to_string(kPbCancelled));
      EXPECT_EQ(g_polls_after, 0u);
      EXPECT_EQ(o.selected, 0u);
    } else {
      EXPECT_EQ(o.codes, "A6 A4 A3 A1 A5 #200360");
      EXPECT_EQ(o.selected, 5u);
    }
  }
}

TEST_F(PbSel, ABreakRequestEndsTheScanOnlyWhereCancelIsAllowed) {
  // With CANCEL OK "1" the first read fails with 104250, and so does a
  // later stream's: the query keeps the failure of its build. Either way
  // the scan clears the break it has seen.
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
  EXPECT_FALSE(stop.break_left);
  const outcome go_on = ask('0');
  EXPECT_EQ(go_on.codes, "A6 A2 A4 A3 A1 A5 #200360");
  EXPECT_FALSE(go_on.break_left);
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

// Long keys whose first bytes agree: the texts order by their rest, equal
// ones in the order the scan met them, sorted in one run and merged from
// runs of one entry, dealt into buckets byte by byte and by comparisons
// alone.
TEST_F(PbSel, LongKeysThatAgreeInTheirFirstBytesOrderByTheirRest) {
  const std::string k22 = "ABCDEFGHIJKLMNOPQRSTUV";
  const std::vector<row> rows = {{"B1", "A", 1, "    ", k22 + "C"},         {"B2", "A", 1, "    ", k22 + "A"},
                                 {"B3", "A", 1, "    ", k22 + "B"},         {"B4", "A", 1, "    ", k22 + "A"},
                                 {"B5", "A", 1, "    ", k22.substr(0, 16)}, {"B6", "A", 1, "    ", k22 + "AZ"}};
  const pb_testing::spec sp{.name = "QLONG", .sorts = {{1, "PA TEXT"}}};
  const u32 radix_min = pb_sort_radix_min;
  for (const u32 fewest : {radix_min, 2u, ~0u}) {
    pb_sort_radix_min = fewest;
    for (const char *mem : {"65280", "1"}) {
      SCOPED_TRACE(std::string(mem) + " buckets from " + std::to_string(fewest));
      EXPECT_EQ(read_query(sp, rows, nullptr, mem).codes, "B5 B2 B4 B6 B3 B1 #200360");
    }
  }
  pb_sort_radix_min = radix_min;
}

// The level between neighbours whose keys first differ past their first
// sixteen bytes, in a group of its own there (the text after the group
// and the amount), from memory and merged.
TEST_F(PbSel, LevelsOfKeysThatFirstDifferInTheirRestAreTheGroupThere) {
  // The texts differ in their ninth character, the key's nineteenth byte.
  const auto text = [](char c) { return std::string("ABCDEFGH") + c + "IJKLMNOPQRSTUV"; };
  static const std::vector<row> rows = {{"C1", "A", 1, "    ", text('B')},
                                        {"C2", "A", 1, "    ", text('A')},
                                        {"C3", "A", 1, "    ", text('A')},
                                        {"C4", "A", 2, "    ", text('A')},
                                        {"C5", "B", 1, "    ", text('A')}};
  for (const char *mem : {"65280", "1"}) {
    SCOPED_TRACE(mem);
    static const char *cur;
    cur = mem;
    const served got = serve({.name = mem[1] != 0 ? "QLEVMEM" : "QLEVMRG",
                              .sorts = {{1, "PA GROUP"}, {2, "PA AMOUNT", '-'}, {3, "PA TEXT"}}},
                             rows, [](FQRY *) { return std::string(cur); });
    EXPECT_EQ(got.codes, "C4 C2 C3 C1 C5 #200360");
    EXPECT_EQ(got.levels, "0/2 2/4 4/3 3/1 1/0 ");
  }
}

// Alpha selections over texts of unequal lengths: the shorter compares as
// if blank-padded to the longer, under every relation, and again with the
// conversion buffers dirtied before the query is built.
TEST_F(PbSel, AlphaSelectionsPadTheShorterTextWithBlanks) {
  const std::string k22 = "ABCDEFGHIJKLMNOPQRSTUV";
  const std::vector<row> rows = {{"A1", "MM", 1, "    ", k22},
                                 {"A2", "M", 1, "    ", k22 + "W"},
                                 {"A3", "L", 1, "    ", k22.substr(0, 21)},
                                 {"A4", "N", 1, "    ", k22 + "  X"},
                                 {"A5", "", 1, "    ", ""},
                                 {"A6", "MA", 1, "    ", k22 + "  "},
                                 {"A7", "O", 1, "    ", k22 + std::string(17, ' ') + "X"},
                                 {"A8", "P", 1, "    ", k22 + std::string(9, ' ') + "\x1F"}};
  // The codes in the order the query serves them (by group) and how each
  // record's field compares with the comparand.
  const char *const kOrder[] = {"A5", "A3", "A2", "A6", "A1", "A4", "A7", "A8"};
  const struct {
    const char *field;
    std::string comparand;
    const char *orders;
  } cases[] = {{"PA GROUP", "M", "<<=>>>>>"}, {"PA TEXT", k22, "<<>==>><"}};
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

// The query module's CALL of RT_SLEEP at the event point, the routine
// replaced by call until the guard goes.
struct sleep_calls {
  explicit sleep_calls(ii_ifn call) { ii_ifn_point(IFN_RT_SLEEP) = call; }
  ~sleep_calls() { ii_ifn_point(IFN_RT_SLEEP) = ii_ifn_bound(IFN_RT_SLEEP); }
  static void code(const char *name, std::initializer_list<u8> eps) {
    std::vector<sc_testing::stmt> all;
    for (u8 ep : eps) {
      sc_testing::stmt st = ii_testing::call(".RT_SLEEP");
      st.owner(5, name).ep(ep);
      all.push_back(sc_testing::header_of(st));
      all.push_back(st);
    }
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
  }
};

FQRY *g_building = nullptr;

TEST_F(PbSel, QueryPreAndPostExecuteRunOnceABuildAndNotForALaterStream) {
  // Each run notes how many records the scan had selected: Query
  // Pre-execute none yet, Query Post Execute all of them.
  static std::string ran;
  ran.clear();
  const sleep_calls calls([](const ii_args &) -> u32 {
    ran += std::to_string(g_building->n_selected) + " ";
    return 1;
  });
  const outcome o = read_query(
      by_group("QEXEC", {{1, 8, "PA TEXT", 6, "Y"}}), some_rows(), [](FQRY *q) { g_building = q; }, nullptr,
      [](const char *name) {
        sleep_calls::code(name, {9, 10});
      });
  EXPECT_EQ(o.codes, "A6 A4 A3 A1 A5 #200360");
  EXPECT_EQ(o.again, o.codes);
  EXPECT_EQ(ran, "0 5 ");
}

TEST_F(PbSel, AReadFailureOtherThanTheEndFailsTheFirstReadWithItsStatus) {
  // Query Post Select code of the third record positions the primary file
  // at a key it does not find: the scan's next read has no position. The
  // failure comes before the pointer file is made (one run in memory) or
  // while the runs are distributed over the work files (one entry a run);
  // a later stream fails with it too.
  static int calls;
  const sleep_calls lose_position([](const ii_args &) -> u32 {
    if (++calls != 3) return 1;
    arb *a = g_building->qry.pcf_arb.get();
    u8 *rec = a->rec.get();
    u8 *missing = fm_testing::buf(dd_testing::kPcfaLen);
    std::memset(missing, 'Z', dd_testing::kPcfaLen);
    a->rec = missing;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoMustFind;
    EXPECT_FALSE(fm_start(a));
    a->rec = rec;
    return 1;
  });
  for (const char *mem : {"65280", "1"}) {
    SCOPED_TRACE(mem);
    calls = 0;
    const outcome o = read_query(
        by_group("QLOST"), some_rows(), [](FQRY *q) { g_building = q; }, mem,
        [](const char *name) { sleep_calls::code(name, {8}); });
    EXPECT_EQ(o.codes, "#" + std::to_string(kFsNoPosition));
    EXPECT_EQ(o.again, o.codes);
  }
}

// Where the build of g_building stands at a write of the work files.
enum class phase { distribution, merge, final_pass, other };
phase build_phase() {
  const FQRY *q = g_building;
  const auto *d = q != nullptr ? static_cast<const pb_dist_blk *>(q->dist.get()) : nullptr;
  if (d == nullptr) return phase::other;
  u32 real = 0, targets = 0;
  for (u32 f = 0; f < kPbWorkFiles; ++f) {
    real += d->a[f];
    targets += d->d[f];
  }
  if (q->n_selected < 6) return targets != 0 ? phase::distribution : phase::other;
  if (targets == 0) return real != 0 ? phase::final_pass : phase::other;
  // The distributed runs go out of the work files' buffers when the files
  // are positioned for the merge, before file 5 takes its first run.
  return d->d[5] != 0 ? phase::merge : phase::distribution;
}

TEST_F(PbSel, AFailedWorkFileWriteFailsTheFirstReadAndEveryLaterOne) {
  // One entry a run, so that the six records go through the work files.
  // A write that fails while the runs are distributed ends the build with
  // the work file's status; one while they are merged ("bad merge write")
  // or while the final pass writes the pointer file ("bad pointer write")
  // is a fatal report, which ends the build whatever the answer: with 3
  // when the user cancels, with the file's status when the user goes on.
  struct bad_write {
    const char *name;
    phase at;
    bool cancel;
    u32 status;
  };
  static const bad_write cases[] = {{"QBADDIST", phase::distribution, true, kFsUnexpected},
                                    {"QBADMERGE", phase::merge, true, 3},
                                    {"QBADMERGEGO", phase::merge, false, kFsUnexpected},
                                    {"QBADPTR", phase::final_pass, true, 3},
                                    {"QBADPTRGO", phase::final_pass, false, kFsUnexpected}};
  for (const bad_write &c : cases) {
    SCOPED_TRACE(c.name);
    static const bad_write *cur;
    cur = &c;
    static bool failed;
    failed = false;
    vev_write_fault_point = [](int, i32) {
      if (failed || build_phase() != cur->at) return 0;
      failed = true;
      return EIO;
    };
    sys_err_box_cancel_point = [](const char *, u32) { return cur->cancel; };
    g_building = nullptr;
    const outcome o = read_query(
        by_group(c.name), some_rows(), [](FQRY *q) { g_building = q; }, "1");
    vev_write_fault_point = nullptr;
    sys_err_box_cancel_point = nullptr;
    g_building = nullptr;
    EXPECT_TRUE(failed);
    EXPECT_EQ(o.codes, "#" + std::to_string(c.status));
    EXPECT_EQ(o.again, o.codes);
  }
}

// Every run header of the query's work files but the first of each file,
// its marker damaged on disk.
void damage_later_headers(const FQRY *q) {
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  const std::string dir = root + "/TST/Tmpdata";
  const std::string marker = pb_testing::le_bytes(kPbRunMarker, 4);
  std::error_code ec;
  for (u32 n = 0; n < kPbWorkFiles; ++n) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", q->qry_id + 1 + n);
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string file = e.path().filename().string();
      if (file.rfind(name, 0) != 0 || e.path().extension() != ".dat") continue;
      std::FILE *f = std::fopen(e.path().c_str(), "r+b");
      ASSERT_NE(f, nullptr) << e.path();
      std::string all;
      char buf[4096];
      for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, got);
      for (size_t at = all.find(marker); at != std::string::npos;) {
        const size_t next = all.find(marker, at + 4);
        if (next == std::string::npos) break;
        std::fseek(f, static_cast<long>(next), SEEK_SET);
        std::fputc('X', f);
        at = next;
      }
      std::fclose(f);
    }
  }
}

TEST_F(PbSel, AnInternalErrorOfTheMergeFailsTheReadsWhateverTheAnswer) {
  // One entry a run over enough records that the work files outgrow
  // their read buffers. At the first write that goes out during the merge
  // the later run headers still on disk lose their marker, and the merge
  // reads one of them: "merge file not positioned at SOR".
  static const std::vector<row> rows = pb_sel_kit::random_rows(20000, 11);
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "continue");
    static bool answer;
    answer = cancel;
    static std::vector<std::string> told;
    told.clear();
    sys_err_box_cancel_point = [](const char *, u32) {
      told.push_back(ut_dbg);
      return answer;
    };
    static bool damaged;
    damaged = false;
    vev_write_fault_point = [](int, i32) {
      if (!damaged && g_building != nullptr && g_building->n_selected == rows.size() && g_building->dist &&
          static_cast<const pb_dist_blk *>(g_building->dist.get())->d[5] != 0) {
        damaged = true;
        damage_later_headers(g_building);
      }
      return 0;
    };
    g_building = nullptr;
    const outcome o = read_query(
        by_group("QSOR"), rows, [](FQRY *q) { g_building = q; }, "1");
    vev_write_fault_point = nullptr;
    sys_err_box_cancel_point = nullptr;
    g_building = nullptr;
    EXPECT_TRUE(damaged);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(!told.empty() && told[0].find("merge file not positioned at SOR") != std::string::npos);
    EXPECT_EQ(o.codes, "#3");
    EXPECT_EQ(o.again, o.codes);
  }
}

// The targets of the distribution, raised from one run on file 0: the
// perfect cascades of five files, file 5 never given a run.
TEST(PbSelDist, TheTargetsRiseThroughThePerfectCascades) {
  pb_dist_blk d{};
  d.n = kPbWorkFiles;
  d.d[0] = d.a[0] = 1;
  const std::vector<std::vector<u32>> levels = {
      {1, 1, 1, 1, 1, 0}, {5, 4, 3, 2, 1, 0}, {15, 14, 12, 9, 5, 0}, {55, 50, 41, 29, 15, 0}};
  for (const std::vector<u32> &want : levels) {
    nxt_perfect(&d);
    EXPECT_EQ(std::vector<u32>(d.d, d.d + kPbWorkFiles), want);
    std::copy(d.d, d.d + kPbWorkFiles, d.a);
  }
}

// One selected record: one pointer record with both levels 0, from memory
// and through the work files (a capacity of one entry).
TEST_F(PbSel, OneSelectedRecordIsOnePointerRecordWithBothLevelsZero) {
  for (const char *mem : {"65280", "1"}) {
    SCOPED_TRACE(mem);
    static const char *cur;
    cur = mem;
    road r{by_group(mem[0] == '1' ? "QONEWORK" : "QONEMEM"), {{"B1", "G", 1}}, [](road &r, rt_testing::starting &) {
             arb *s = r.stream();
             ASSERT_NE(s, nullptr);
             setenv("VELT_RUN_MEM", cur, 1);
             EXPECT_EQ(pb_sel_kit::codes(s), "B1 #200360");
             EXPECT_EQ(pb_sel_kit::levels(r.query()), "0/0 ");
           }};
    r.run();
  }
}

// A query that selects nothing ends its first read at once, with no group
// report; one record gets its group starts and ends.
TEST_F(PbSel, ASelectionThatFindsNothingReportsNoGroup) {
  const struct {
    const char *name, *group, *reads;
  } cases[] = {{"QGNONE", "Q", "#200360"}, {"QGONE", "C", "S0 S1 S2 RA5 E2 E1 E0 #200360"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    static const char *want;
    want = c.reads;
    road r{by_group(c.name, {{1, 8, "PA GROUP", 1, c.group}}), some_rows(), [](road &r, rt_testing::starting &) {
             arb *s = r.stream(1);
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(pb_testing::reads(s), want);
           }};
    r.run();
  }
}

}  // namespace pb_sel_test
}  // namespace
