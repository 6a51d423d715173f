// Query streams through the file manager: the group starts, records and
// group ends a stream reports from its query's pointer file, a second
// stream, reads by record id, updates, and the clearing of a scope
// level's queries.
#include "query/pb_drv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_rec.h"
#include "query/pb.h"
#include "query/pb_parse.h"
#include "query/testing/pb_drv_testing.h"
#include "query/testing/pb_testing.h"

namespace {
namespace pb_drv_test {

using namespace velt;
using pb_testing::built;
using pb_testing::ptr_row;

class PbDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    ASSERT_TRUE(pb_init());
  }
  void TearDown() override {
    sys_err_box_cancel_point = nullptr;
    // Every test's queries went with their scope levels.
    EXPECT_EQ(pb_testing::built_queries(), 0);
  }
};

// Runs the test's body one scope level deeper, so that the level's end
// clears what the body left.
template <class F>
u32 deeper(F &&f) {
  return pb_testing::in_scope(
      +[](void *p) { (*static_cast<F *>(p))(); }, &f);
}

TEST_F(PbDrv, AStreamReportsGroupStartsRecordsAndGroupEndsByThePointerLevels) {
  struct tcase {
    const char *what;
    std::vector<ptr_row> rows;
    u8 groups, breaks;
    std::vector<std::string> gone;
    const char *want;
    bool tag = false;
  };
  const tcase cases[] = {
      {"empty", {}, 2, 1, {}, "#200360"},
      {"one record over two groups", {{0, 0, 0}}, 2, 1, {}, "S0 S1 S2 RA E2 E1 E0 #200360"},
      {"equal in every group", {{0, 2, 0}, {2, 0, 1}}, 1, 1, {}, "S0 S1 RA RB E1 E0 #200360"},
      {"a change at each level",
       {{0, 2, 0}, {2, 1, 1}, {1, 0, 2}},
       2,
       1,
       {},
       "S0 S1 S2 RA E2 S2 RB E2 E1 S1 S2 RC E2 E1 E0 #200360"},
      {"without breaks", {{0, 2, 0}, {2, 1, 1}, {1, 0, 2}}, 2, 0, {}, "RA RB RC #200360"},
      {"without breaks, a record gone", {{0, 2, 0}, {2, 1, 1}, {1, 0, 2}}, 2, 0, {"B"}, "RA RC #200360"},
      // B alone in its group: the group is neither started nor ended.
      {"a group all gone",
       {{0, 1, 0}, {1, 1, 1}, {1, 0, 2}},
       2,
       1,
       {"B"},
       "S0 S1 S2 RA E2 E1 S1 S2 RC E2 E1 E0 #200360"},
      // The level of change is the lowest over the skipped pointers.
      {"a skip lowers the level",
       {{0, 2, 0}, {2, 1, 1}, {1, 0, 2}},
       2,
       1,
       {"B"},
       "S0 S1 S2 RA E2 E1 S1 S2 RC E2 E1 E0 #200360"},
      {"the first gone", {{0, 1, 0}, {1, 0, 1}}, 1, 1, {"A"}, "S0 S1 RB E1 E0 #200360"},
      {"the last gone", {{0, 1, 0}, {1, 0, 1}}, 1, 1, {"B"}, "S0 S1 RA E1 E0 #200360"},
      {"every record gone", {{0, 1, 0}, {1, 0, 1}}, 1, 1, {"A", "B"}, "#200360"},
      {"tag mode", {{0, 0, 0}, {0, 0, 1}}, 2, 1, {}, "RA RB #200360", true},
  };
  for (const tcase &c : cases) {
    deeper([&] {
      built b({"A", "B", "C"}, c.rows, c.groups, "Q1", c.tag);
      ASSERT_NE(b.q, nullptr) << c.what;
      for (const std::string &g : c.gone) ASSERT_NO_FATAL_FAILURE(b.remove(g));
      arb *s = b.stream(c.breaks);
      ASSERT_NE(s, nullptr) << c.what;
      EXPECT_EQ(pb_testing::reads(s), c.want) << c.what;
    });
  }
}

TEST_F(PbDrv, StartAtTheFirstRecordRestartsThePositionButKeepsTheState) {
  // In the group-end state: the ends are reported, then A again; in the
  // group-start state: the starts, the record read, then A again; after
  // the starts: the record read, then A again.
  const struct {
    int before;
    const char *read, *then;
  } cases[] = {{3, "S0 S1 RA", "E1 S1 RA E1 S1 RB E1 E0 #200360"},
               {1, "S0", "S1 RA E1 S1 RA E1 S1 RB E1 E0 #200360"},
               {2, "S0 S1", "RA E1 S1 RA E1 S1 RB E1 E0 #200360"}};
  for (const auto &c : cases) {
    deeper([&] {
      built b({"A", "B"}, {{0, 1, 0}, {1, 0, 1}}, 1);
      arb *s = b.stream(1);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(pb_testing::reads(s, false, c.before), c.read);
      EXPECT_EQ(pb_testing::reads(s, true), c.then) << c.read;
    });
  }
}

TEST_F(PbDrv, ASecondStreamReadsFromTheStartAndReadsByRecordIdAndUpdatesReachThePcf) {
  deeper([] {
    built b({"A", "B", "C"}, {{0, 1, 2}, {1, 1, 0}, {1, 0, 1}}, 1);
    arb *s1 = b.stream(0);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(pb_testing::reads(s1, false, 2), "RC RA");
    const std::string id(s1->rec_id.str.get(), s1->rec_id.len);
    arb *s2 = b.stream(0);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(pb_testing::reads(s2), "RC RA RB #200360");
    EXPECT_EQ(pb_testing::reads(s1), "RB #200360");
    // By the record id read next gave: A again.
    s2->rec_id.len = static_cast<u16>(id.size());
    s2->rec_id.str = reinterpret_cast<char *>(fm_testing::buf(static_cast<u32>(id.size())));
    std::memcpy(s2->rec_id.str.get(), id.data(), id.size());
    s2->options = kAoById | kAoHold;
    ASSERT_TRUE(fm_read(s2)) << s2->status;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s2->rec.get()), 1), "A");
    // A rewrite through the query stream reaches PCFA.
    std::memcpy(s2->rec.get() + 57, "CHANGED", 7);
    s2->options = 0;
    ASSERT_TRUE(fm_rewrite(s2)) << s2->status;
    u8 *rec = b.pcf->rec.get();
    std::memset(rec, ' ', 11);
    rec[0] = 'A';
    b.pcf->options = kAoEqual;
    ASSERT_TRUE(fm_read(b.pcf)) << b.pcf->status;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec + 57), 7), "CHANGED");
    // Only one pointer file: the second stream built nothing.
    EXPECT_EQ(find_fqry("TST", b.name.c_str(), b.level), b.q);
  });
}

// A read by record id between a stream's reads next leaves the pointer
// file as it was: the stream goes on where it was, and a new stream reads
// the whole order, whichever pointer record each read gave last.
TEST_F(PbDrv, AReadByRecordIdBetweenReadsNextChangesNoPointerRecord) {
  deeper([] {
    built b({"A", "B", "C", "D"}, {{0, 1, 3}, {1, 1, 2}, {1, 1, 0}, {1, 0, 1}}, 1);
    arb *s1 = b.stream(0);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(pb_testing::reads(s1, false, 1), "RD");
    const std::string first(s1->rec_id.str.get(), s1->rec_id.len);
    EXPECT_EQ(pb_testing::reads(s1, false, 2), "RC RA");
    for (int i = 0; i < 2; ++i) {
      s1->rec_id.len = static_cast<u16>(first.size());
      s1->rec_id.str = reinterpret_cast<char *>(fm_testing::buf(static_cast<u32>(first.size())));
      std::memcpy(s1->rec_id.str.get(), first.data(), first.size());
      s1->options = kAoById;
      ASSERT_TRUE(fm_read(s1)) << s1->status;
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(s1->rec.get()), 1), "D");
    }
    EXPECT_EQ(pb_testing::reads(s1), "RB #200360");
    arb *s2 = b.stream(0);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(pb_testing::reads(s2), "RD RC RA RB #200360");
  });
}

TEST_F(PbDrv, AHeldRecordIsDeliveredWithItsStatusAndOtherFailuresFailTheRead) {
  deeper([] {
    built b({"A", "B", "C"}, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, 0);
    // B held by another engine process.
    std::unique_ptr<built::holder> h(b.hold_elsewhere("B"));
    ASSERT_EQ(h->line, "held");
    arb *s = b.stream(0);
    ASSERT_NE(s, nullptr);
    std::string out;
    for (int i = 0; i < 5; ++i) {
      s->options = kAoHold;
      const u8 r = fm_rdnxt(s);
      out +=
          (r ? "R" : "#") + std::to_string(s->status) + ":" + std::string(1, static_cast<char>(s->rec.get()[0])) + " ";
      if (s->status == kPbEnd) break;
    }
    EXPECT_EQ(out, "R200350:A #200530:B R200350:C #200360:C ");
  });
}

TEST_F(PbDrv, ClearingALevelRemovesItsAndDeeperQueriesOnly) {
  // The table of built queries stays from its first use.
  EXPECT_EQ(find_fqry("TST", pb_testing::name30("OUTER").c_str(), com->level + 1), nullptr);
  const int files = pb_testing::leftovers().files;
  mm_pool_rec *pools[2] = {};
  deeper([&] {
    built outer({"A"}, {{0, 0, 0}}, 0, "OUTER");
    ASSERT_NE(outer.q, nullptr);
    pools[0] = outer.q->pool.get();
    arb *so = outer.stream(0);
    ASSERT_NE(so, nullptr);
    const u32 level = com->level;
    deeper([&] {
      built inner({"A"}, {{0, 0, 0}}, 0, "INNER");
      ASSERT_NE(inner.q, nullptr);
      pools[1] = inner.q->pool.get();
      arb *si = inner.stream(0);
      ASSERT_NE(si, nullptr);
      EXPECT_EQ(pb_testing::reads(si), "RA #200360");
      EXPECT_NE(find_fqry("TST", inner.name.c_str(), inner.level), nullptr);
    });
    // The inner level's end cleared its query; the outer one stays.
    EXPECT_FALSE(mm_live_pool(pools[1]));
    EXPECT_TRUE(mm_live_pool(pools[0]));
    EXPECT_EQ(find_fqry("TST", pb_testing::name30("INNER").c_str(), level + 1), nullptr);
    EXPECT_EQ(find_fqry("TST", outer.name.c_str(), level), outer.q);
    EXPECT_EQ(pb_testing::reads(so), "RA #200360");
    pb_clr_scope(level);
    EXPECT_EQ(find_fqry("TST", outer.name.c_str(), level), nullptr);
    pb_clr_scope(level);  // again: nothing left to do
  });
  EXPECT_EQ(pb_testing::leftovers().files, files);
  EXPECT_FALSE(mm_live_pool(pools[0]));
}

TEST_F(PbDrv, ReuseModeOneKeepsACompatibleQueryAndModeFourAnyQuery) {
  struct tcase {
    const char *file;
    char op;  // 0: no change
    u8 mode;
    bool kept;
    bool opens = true;
  };
  const tcase cases[] = {
      {"", 0, 1, true},
      {"QSLCT   ", 'c', 1, false},
      {"QSLCT   ", '+', 1, false},
      {"QSLCT   ", '-', 1, false},
      {"QSORT   ", '+', 1, false},
      {"QSORT   ", '-', 1, false},
      {"QSLCT   ", 'c', 4, true},
      {"", 0, 2, false},
  };
  for (const tcase &c : cases) {
    deeper([&] {
      const pb_testing::spec sp{.name = "Q1",
                                .ap = "TST",
                                .slcts = {{1, 8, "PS CODE", 1, "AAAA"}, {2, 8, "PS NAME", 1, "B"}},
                                .sorts = {{1, "PS CODE"}, {2, "PS NAME"}}};
      ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(sp, com->level));
      built b({"A"}, {{0, 0, 0}}, 0);
      ASSERT_NE(b.q, nullptr);
      pb_qfi_blk files{pb_testing::spec_file("QPARM   ", sp, com->level),
                       pb_testing::spec_file("QSORT   ", sp, com->level),
                       pb_testing::spec_file("QSLCT   ", sp, com->level), nullptr, nullptr};
      copy_specs(b.q, &files);
      EXPECT_EQ(b.q->n_qslcts, 2u);
      EXPECT_EQ(b.q->n_qsorts, 2u);
      if (c.op != 0) {
        ASSERT_NO_FATAL_FAILURE(pb_testing::change_spec(sp, c.file, c.op));
      }
      u32 st = 0;
      arb *s = b.stream(0, c.mode, &st);
      const std::string what = std::string(c.file) + (c.op != 0 ? c.op : ' ') + std::to_string(c.mode);
      EXPECT_EQ(s != nullptr, c.kept && c.opens) << what;
      if (c.kept) {
        EXPECT_EQ(find_fqry("TST", b.name.c_str(), b.level), b.q) << what;
      } else {
        // Shut down; no suspend file to build it again from.
        EXPECT_EQ(st, kPbNoQuery) << what;
        EXPECT_EQ(find_fqry("TST", b.name.c_str(), b.level), nullptr) << what;
      }
    });
  }
}

TEST_F(PbDrv, ARefineThatCannotBeBuiltLeavesTheOldQueryAsItWas) {
  deeper([] {
    built b({"A", "B"}, {{0, 0, 1}, {0, 0, 0}}, 0);
    arb *s = b.stream(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(pb_testing::reads(s, false, 1), "RB");
    // No query process to build the refined query from.
    u32 st = 0;
    EXPECT_EQ(b.stream(0, 3, &st), nullptr);
    EXPECT_EQ(st, kPbNoQuery);
    EXPECT_EQ(find_fqry("TST", b.name.c_str(), b.level), b.q);
    EXPECT_EQ(pb_testing::reads(s), "RA #200360");
    arb *again = b.stream(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pb_testing::reads(again), "RB RA #200360");
  });
}

TEST_F(PbDrv, GetInfoGivesTheSelectedCountAndTheQueryProcessAreaSeventeen) {
  deeper([] {
    built b({"A", "B"}, {{0, 1, 0}, {1, 0, 1}}, 0);
    b.q->n_selected = 2;
    auto *ira = static_cast<u32 *>(MM_ALLOC(b.q->pool.get(), 18 * sizeof(u32)));
    std::memset(ira, 0, 18 * sizeof(u32));
    u8 *area = fm_testing::buf(8);
    std::memcpy(area, "WXYZrest", 8);
    ira[17] = to_off(area);
    b.q->qry.ira = ira;
    arb *s = b.stream(1);
    ASSERT_NE(s, nullptr);
    u8 out[8] = {};
    ASSERT_TRUE(pb_get_info_point != nullptr);
    EXPECT_TRUE(pb_get_info_point(s, out));
    EXPECT_EQ(get_u32le(out), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 4), 4), "WXYZ");
    // The stream was started: its reads begin at the first record.
    EXPECT_EQ(pb_testing::reads(s), "S0 RA RB E0 #200360");
  });
}

TEST_F(PbDrv, TheProgressLineIsDrawnOnItsScheduleOnlyWhileTheSwitchIsOn) {
  static std::vector<std::string> seen;
  seen.clear();
  pb_progress_seen_point = [](const char *t) { seen.emplace_back(t); };
  auto *q = reinterpret_cast<FQRY *>(fm_testing::buf(sizeof(FQRY)));
  q->level = com->level;
  for (u8 on : {0, 1}) {
    pb_show_progress = on;
    seen.clear();
    q->n_selected = q->n_sel_rejected = 0;
    for (u32 i = 1; i <= 1500; ++i) {
      // Every third record rejected by the selection.
      if (i % 3 == 0)
        ++q->n_sel_rejected;
      else
        ++q->n_selected;
      pb_upd_progress(1, q);
    }
    EXPECT_EQ(seen.size(), on ? 28u : 0u);
    if (!on) {
      EXPECT_EQ(pb_progress_win(), nullptr);
    }
    if (on) {
      EXPECT_EQ(seen[0], "Selecting record 1 of 1 processed");
      EXPECT_EQ(seen[10], "Selecting record 14 of 20 processed");
      EXPECT_EQ(seen[27], "Selecting record 667 of 1000 processed");
    }
  }
  // A phase change starts the schedule again; the end removes the line.
  seen.clear();
  q->n_output = 1;
  pb_upd_progress(3, q);
  q->n_output = 2;
  pb_upd_progress(3, q);
  pb_upd_progress(4, q);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Processing record 1 of 1000 selected", "Processing record 2 of 1000 selected"}));
  EXPECT_EQ(pb_progress_win(), nullptr);
  pb_show_progress = 0;
  pb_progress_seen_point = nullptr;
}

// A message's text, trailing blanks dropped.
std::string text_of(u32 number) {
  char *buf = reinterpret_cast<char *>(fm_testing::buf(200));
  len_str out{200, 0, buf};
  la_xlate(number, &out, nullptr);
  std::string t(buf, 200);
  while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
  return t;
}

TEST_F(PbDrv, AStreamOfAQueryShutDownUnderItFailsItsReads) {
  // Before its first read, between a group's starts, between its ends.
  const struct {
    int before;
    const char *read;
  } cases[] = {{0, ""}, {1, "S0"}, {3, "S0 S1 RA"}};
  for (const auto &c : cases) {
    deeper([&] {
      built b({"A"}, {{0, 0, 0}}, 1);
      arb *s1 = b.stream(1);
      ASSERT_NE(s1, nullptr);
      EXPECT_EQ(pb_testing::reads(s1, false, c.before), c.read);
      // Mode 2 shuts the query down (and cannot build it again).
      EXPECT_EQ(b.stream(0, 2), nullptr);
      EXPECT_EQ(pb_testing::reads(s1), "#200650") << c.read;
      EXPECT_TRUE(fm_detach(s1));
    });
  }
}

TEST_F(PbDrv, CleanupShutsDownTheQueryOfTheNameAtTheFamilyHeadsPoolLevel) {
  deeper([] {
    built q1({"A"}, {{0, 0, 0}}, 0, "Q1");
    built q2({"A"}, {{0, 0, 0}}, 0, "Q2");
    auto *head = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
    head->owner = 1;
    head->pool = mm_create_pool(nullptr, com->level);
    auto *child = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
    child->inv.parent = head;
    child->pool = mm_create_pool(nullptr, com->level + 5);
    pb_cleanup(child, "TST", q1.name.c_str());
    EXPECT_EQ(find_fqry("TST", q1.name.c_str(), q1.level), nullptr);
    EXPECT_EQ(find_fqry("TST", q2.name.c_str(), q2.level), q2.q);
    pb_cleanup(child, "TST", q1.name.c_str());  // none: nothing
    EXPECT_EQ(find_fqry("TST", q2.name.c_str(), q2.level), q2.q);
  });
}

TEST_F(PbDrv, AnAttachWithoutAQueryOrOverAForeignBlockFailsWith200650) {
  deeper([] {
    built b({"A"}, {{0, 0, 0}}, 0);
    u32 st = 0;
    built other({"B"}, {}, 0, "Q2");
    // No query of that name at the level, and none can be built.
    b.name = pb_testing::name30("NONE");
    EXPECT_EQ(b.stream(0, 4, &st), nullptr);
    EXPECT_EQ(st, kPbNoQuery);
    // 200650's text shows the cause.
    EXPECT_EQ(text_of(kPbNoQuery), "ERROR - *query TST NONE: no query process");
    // A query not built yet whose build cannot select (no primary file)
    // fails its first read, and a later stream's with the same status.
    other.q->built = 0;
    other.q->ptr_arb = nullptr;
    other.q->qry.pcf_arb = nullptr;
    arb *unbuilt = other.stream(1);
    ASSERT_NE(unbuilt, nullptr);
    EXPECT_EQ(pb_testing::reads(unbuilt), "#200650");
    EXPECT_EQ(text_of(kPbNoQuery), "ERROR - *query TST Q2: the query has no primary file to select from");
    EXPECT_EQ(pb_testing::reads(other.stream(1)), "#200650");
    // A stream whose restriction is no query restriction, the user going on.
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
    auto *scb = static_cast<SCB *>(fm_zalloc(sizeof(SCB)));
    scb->type = kScbMatch;
    arb *plain = FM_ATTACH(b.pcf, fm_fad, b.level);
    ASSERT_NE(plain, nullptr);
    STRM *s = fm_cur_strm(plain);
    EXPECT_FALSE(pb_attach(plain, s, nullptr));
    EXPECT_EQ(plain->status, kPbNoQuery);
    EXPECT_NE(s->fn.get(), pb_fms_fn);
  });
}

}  // namespace pb_drv_test
}  // namespace
