// The pending-query file: a level's registrations cleared, copied with
// their suspend files and the level's specification files, written into a
// session file and read back, also from a damaged one.
#include "query/qp_pend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "query/pb.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "query/pb_parse.h"
#include "query/pb_susp.h"
#include "query/testing/pb_drv_testing.h"
#include "query/testing/pb_testing.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_susp.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing_pcb.h"
#include "runtime/testing/rt_testing_susp.h"

namespace {
namespace qp_pend_test {

using namespace velt;
using bytes = std::vector<u8>;
using texts = std::vector<std::string>;

// The options used to open a suspend file here; make_susp adds kFoCreateOpen to them, so the file
// it makes and the one susp_records looks for are opened alike.
constexpr u32 kSusp = kFoScopedTmp | kFoNoDict | kFoSysdirOpt;

// INIT_SRC_PATH builds the path from application, version and name; the scope is then overwritten.
// Two calls with one name and two levels therefore differ only in the level, which is how the
// tests tell a source file from its copy.
log_path susp_path(const char *name, u32 level) {
  FDB f;
  INIT_FDB(&f, kClassMemory, kSuspRecMax, 1, nullptr, 0);
  INIT_SRC_PATH(&f, "TST", "00", name, kPathSess);
  f.path.scope = level;
  return f.path;
}

// A suspend file of the name at the level holding the records, registered.
void make_susp(const char *name, u32 level, const texts &recs) {
  FDB f;
  INIT_FDB(&f, kClassMemory, kSuspRecMax, 1, nullptr, 0);
  f.path = susp_path(name, level);
  // kFoCreateOpen leaves the new file open, so the records go through the access block the create
  // put in the descriptor.
  ASSERT_TRUE(FM_CREATE(&f, level, 0, kSusp | kFoCreateOpen, 0x0F, 0)) << f.status;
  arb *a = f.fi_arb.get();
  for (const std::string &r : recs) {
    u8 *b = fm_testing::buf(static_cast<u32>(r.size()));
    std::memcpy(b, r.data(), r.size());
    ASSERT_TRUE(fm_testing::write_rec(a, b, static_cast<u16>(r.size())));
  }
  // Closed with 0 and not kAoCloseDel: the file has to stay for the copy, the save or susp_records
  // to open later.
  ASSERT_TRUE(FM_CLOSE(a, 0));
  // Goes through the point that SetUp filled. 0 means newly registered; a path registered before
  // would give kFsDupKey and fail here.
  ASSERT_EQ(qp_add_pend_point(&f.path), 0u);
}

// The records of the suspend file of the name at the level; {"none"}
// without one.
texts susp_records(const char *name, u32 level) {
  FDB f;
  INIT_FDB(&f, kClassMemory, kSuspRecMax, 1, nullptr, 0);
  f.path = susp_path(name, level);
  // The open runs from the current level while the path names the level searched. A missing file
  // gives {"none"}, an existing file without records an empty list, so the two cannot be confused.
  if (!FM_OPEN(&f, com->level, kSusp, 0x0F, 0)) return {"none"};
  arb *a = f.fi_arb.get();
  texts out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a))
    while (const u8 *r = fm_rdnxt_fast(a, 0)) out.emplace_back(reinterpret_cast<const char *>(r), a->rec_len);
  a->rec = nullptr;
  FM_CLOSE(a, 0);
  return out;
}

// Whether the path is registered (looked at, left as it was).
bool registered(const char *name, u32 level) {
  const log_path p = susp_path(name, level);
  // Taking deletes the registration it finds, so a hit is added again at once and the add must
  // return 0. A miss changes nothing and needs no repair.
  if (!qp_take_pend_point(&p)) return false;
  EXPECT_EQ(qp_add_pend_point(&p), 0u);
  return true;
}

// A session stream of the id, created; its access block.
arb *new_session(const char *id) {
  FDB f;
  pi_sess_fdb(&f, "TST", "00", id);
  // Made at the base scope level rather than the current one, so that a test can write the stream
  // at one level and read it at another.
  if (!FM_CREATE(&f, com->base_scope, 0, rt_susp::kSessOpts | kFoCreateOpen, 0x0F, 0)) return nullptr;
  return f.fi_arb.get();
}

// The session stream of the id opened at its first record, with a record
// buffer as the resume gives it.
arb *old_session(const char *id) {
  FDB f;
  pi_sess_fdb(&f, "TST", "00", id);
  if (!FM_OPEN(&f, com->base_scope, rt_susp::kSessOpts, 0x0F, 0)) return nullptr;
  arb *a = f.fi_arb.get();
  // The reader needs its own record buffer, as long as the longest session record, before the
  // first read. Null comes back both when the file cannot be opened and when no first record can
  // be found.
  a->rec = fm_testing::buf(kSessRecMax);
  a->max_len = kSessRecMax;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a) ? a : nullptr;
}

bytes rec(const std::string &s) { return bytes(s.begin(), s.end()); }
// The raw bytes of the path as the session section holds them. The level is part of them, so an
// expected record must name the level that was saved.
bytes path_bytes(const char *name, u32 level) {
  const log_path p = susp_path(name, level);
  const auto *b = reinterpret_cast<const u8 *>(&p);
  return bytes(b, b + sizeof p);
}
// The count record, low byte first: count(2) is 02 00 00 00.
bytes count(u32 n) {
  bytes b(4);
  put_u32le(b.data(), n);
  return b;
}

// At namespace scope because the message hook and the bodies given to in_scope are lambdas without
// captures.
std::string g_err;

// Starts the runtime and the query builder, makes the pending-query file and fills the points
// through which the tests reach the code. Messages are gathered in g_err, where a test checks
// either that none came or that the expected one did.
class QpPend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    ASSERT_TRUE(pb_init());
    // Can run before each test, since an existing pending-query file is left as it is.
    qp_pend_init();
    qp_pend_register();
    g_err.clear();
    // The hook ignores its arguments and takes the message text from ut_dbg, one line a message,
    // so a search in g_err covers all messages since the last clear.
    sys_err_box_cancel_point = [](const char *, u32) {
      g_err += ut_dbg;
      g_err += "\n";
      return false;
    };
  }
  // The hook and the six points are global; they are emptied so that tests outside this fixture do
  // not run with them.
  void TearDown() override {
    sys_err_box_cancel_point = nullptr;
    qp_copy_pend_point = nullptr;
    qp_save_pend_point = nullptr;
    qp_load_pend_point = nullptr;
    qp_add_pend_point = nullptr;
    qp_take_pend_point = nullptr;
    qp_clr_scope_point = nullptr;
  }
};

// Levels whose key bytes sort apart from their numbers (1 and 256, 256 and
// 257) lose nothing of their neighbours.
TEST_F(QpPend, ClearingALevelRemovesOnlyItsRegistrations) {
  struct row {
    const char *name;
    u32 level;
    bool stays;
  };
  // With the low byte first, 256 is 00 01 00 00, 1 is 01 00 00 00, 257 is 01 01 00 00 and
  // 0x01000000 is 00 00 00 01. In byte order 256 thus lies between 0x01000000 and 1, and a clear
  // that starts or stops wrongly hits a neighbour. Two rows at 256 check that the clear goes on
  // after its first record.
  const row kRows[] = {{"QONE", 1, true},
                       {"QTWO", 256, false},
                       {"QTHREE", 257, true},
                       {"QFOUR", 256, false},
                       {"QFIVE", 0x01000000, true}};
  for (const row &r : kRows) {
    const log_path p = susp_path(r.name, r.level);
    ASSERT_EQ(qp_add_pend_point(&p), 0u) << r.name;
  }
  const log_path again = susp_path("QONE", 1);
  // The refused second add must leave the first registration in place; the check of QONE below
  // relies on it.
  EXPECT_EQ(qp_add_pend_point(&again), kFsDupKey);
  qp_clr_scope(256);
  for (const row &r : kRows) EXPECT_EQ(registered(r.name, r.level), r.stays) << r.name;
  // registered() puts back what it finds, so the surviving rows have to be cleared here. Level 256
  // is cleared again while empty, and once more for its second row, which must do no harm.
  for (const row &r : kRows) qp_clr_scope(r.level);
  for (const row &r : kRows) EXPECT_FALSE(registered(r.name, r.level)) << r.name;
  EXPECT_TRUE(g_err.empty()) << g_err;
}

// Two pending queries: both suspend files and registrations at the new
// level, the specification files once (a second copy would find the copy
// there); a level without any copies nothing.
TEST_F(QpPend, CopyingALevelCopiesBothSuspendFilesAndTheSpecificationOnce) {
  // Static because the lambdas below capture nothing and can use only objects of static storage.
  static const pb_testing::spec q{
      .name = "QPCOPY", .expr8 = "1", .slcts = {{1, 8, "PA CODE", 1, "A"}}, .sorts = {{1, "PA CODE"}}};
  const u32 end = pb_testing::in_scope(
      +[](void *) {
        const u32 src = com->level;
        // A failed ASSERT leaves only the lambda it stands in, not the whole test.
        ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(q, src));
        ASSERT_NO_FATAL_FAILURE(make_susp("QPCOPYA", src, {"HEAD A", "AREA A1"}));
        ASSERT_NO_FATAL_FAILURE(make_susp("QPCOPYB", src, {"HEAD B"}));
        // Declared and assigned apart: an initializer on a static would run only the first time
        // through.
        static u32 from;
        from = src;
        const u32 inner = pb_testing::in_scope(
            +[](void *) {
              const u32 dst = com->level;
              // The runtime's submit names the parent's level first.
              qp_copy_pend_point(from, dst);
              EXPECT_TRUE(g_err.empty()) << g_err;
              EXPECT_EQ(susp_records("QPCOPYA", dst), (texts{"HEAD A", "AREA A1"}));
              EXPECT_EQ(susp_records("QPCOPYB", dst), (texts{"HEAD B"}));
              EXPECT_TRUE(registered("QPCOPYA", dst));
              EXPECT_TRUE(registered("QPCOPYB", dst));
              EXPECT_TRUE(registered("QPCOPYA", from));
              // The specification files are looked up by names padded with blanks to 8 characters.
              for (const char *f : {"QPARM   ", "QSLCT   ", "QSORT   "}) {
                arb *a = pb_testing::spec_file(f, q, from);
                arb *b = pb_testing::spec_file(f, q, dst);
                ASSERT_NE(a, nullptr) << f;
                ASSERT_NE(b, nullptr) << f;
                const texts want = pb_testing::records(a);
                // Without this check two empty files would compare equal and hide a copy that
                // moved nothing.
                EXPECT_FALSE(want.empty()) << f;
                EXPECT_EQ(pb_testing::records(b), want) << f;
              }
              // Drops the registrations but leaves the specification files at this level, so that
              // a source with files and nothing pending is at hand for the next step.
              qp_clr_scope(dst);
              // The level without pending queries: nothing, not even QPARM.
              pb_testing::in_scope(
                  +[](void *) {
                    const u32 none = com->level;
                    // The direct call names the destination first, the reverse of the point used
                    // above. The source none - 1 is the enclosing level as long as nested levels
                    // are numbered one apart.
                    qp_copy_pend(none, none - 1);
                    FDB f;
                    KDB k;
                    SDB s[2];
                    INIT_QPARM_FDB(&f, &k, s, none);
                    EXPECT_FALSE(FM_OPEN(&f, none, kFoScopedTmp, 1, 0x0F));
                  },
                  nullptr);
            },
            nullptr);
        EXPECT_EQ(inner, kEndNormal);
        // The registrations sit in a file of the base level, so the test removes its own before
        // this level ends.
        qp_clr_scope(src);
      },
      nullptr);
  EXPECT_EQ(end, kEndNormal);
}

// The session section: the single end record for a level without pending
// queries; for two, each path and its records; read back at another level
// as files and registrations of that level.
TEST_F(QpPend, TheSessionSectionCarriesTheSuspendFiles) {
  arb *s = new_session("QPEMPTY1");
  ASSERT_NE(s, nullptr);
  // A level far above the current one, where this test has registered nothing.
  qp_save_pend(s, com->level + 40);
  ASSERT_TRUE(FM_CLOSE(s, 0));
  EXPECT_EQ(rt_susp::records("TST", "00", "QPEMPTY1", true), (std::vector<bytes>{{1}}));

  const u32 end = pb_testing::in_scope(
      +[](void *) {
        static u32 src;
        src = com->level;
        ASSERT_NO_FATAL_FAILURE(make_susp("QPSAVEA", src, {"HEAD A", "AREA A1"}));
        ASSERT_NO_FATAL_FAILURE(make_susp("QPSAVEB", src, {"HEAD B"}));
        arb *s = new_session("QPSAVE01");
        ASSERT_NE(s, nullptr);
        qp_save_pend_point(s, src);
        ASSERT_TRUE(FM_CLOSE(s, 0));
        // Eight records: path, count 2 and two records for QPSAVEA, path, count 1 and one record
        // for QPSAVEB, then the end record. The key ends in the file name, so QPSAVEA comes first.
        const std::vector<bytes> want = {path_bytes("QPSAVEA", src), count(2), rec("HEAD A"), rec("AREA A1"),
                                         path_bytes("QPSAVEB", src), count(1), rec("HEAD B"), {1}};
        EXPECT_EQ(rt_susp::records("TST", "00", "QPSAVE01"), want);
        // Cleared before the load, so that the later check on src shows the load registers at its
        // own level although the paths in the stream name src.
        qp_clr_scope(src);
        pb_testing::in_scope(
            +[](void *) {
              const u32 dst = com->level;
              arb *s = old_session("QPSAVE01");
              ASSERT_NE(s, nullptr);
              EXPECT_EQ(qp_load_pend(s, dst), nullptr);
              // kAoCloseDel deletes the session file with the close.
              FM_CLOSE(s, kAoCloseDel);
              EXPECT_EQ(susp_records("QPSAVEA", dst), (texts{"HEAD A", "AREA A1"}));
              EXPECT_EQ(susp_records("QPSAVEB", dst), (texts{"HEAD B"}));
              EXPECT_TRUE(registered("QPSAVEA", dst));
              EXPECT_TRUE(registered("QPSAVEB", dst));
              EXPECT_FALSE(registered("QPSAVEA", src));
              qp_clr_scope(dst);
            },
            nullptr);
      },
      nullptr);
  EXPECT_EQ(end, kEndNormal);
  EXPECT_TRUE(g_err.empty()) << g_err;
}

// The query process QPND of TST over FST's PCFA, compiled once.
const pl_testing::bytes &qpnd() {
  static pl_testing::bytes d;
  // The process is stored before it is built, so a failed build is reported once and not tried
  // again; later callers get the same bytes, with no images seeded.
  if (d.empty()) {
    d = pl_testing::process(5, "QPND", 9200, pc_procs::pcf("FST", "PCFA"));
    pc_run::built b = pc_run::build(d);
    EXPECT_TRUE(b.ok) << b.errs;
    if (b.ok) pl_testing::seed_images(b.m);
  }
  return d;
}

// The level of the process's pool, or the current level while it has none. The tests look for the
// process's suspend files and registrations there.
u32 pool_level(const PCB *pcb) { return pcb->pool.get() != nullptr ? pcb->pool->scope : com->level; }

// Each case puts its section in place of a good session file's end record
// (cut: the file ends after it): the resume names the damage, ends the
// start with 4, and the file goes.
TEST_F(QpPend, ADamagedPendingSectionEndsTheResume) {
  const u32 end = pb_testing::in_scope(
      +[](void *) {
        rt_testing::starting st(qpnd(), 0);
        ASSERT_TRUE(st.load());
        ASSERT_EQ(st.bring_up(), kEndNormal);
        // MARK hands its function one pointer, so the process and the id travel together.
        // pi_write_session fills in the id, 8 characters and the terminator.
        struct call {
          PCB *p;
          char id[9];
        } c{st.pcb, {}};
        // An end raised inside the function comes back from MARK as a status, so the test goes on
        // after it.
        ASSERT_EQ(MARK(
                      kMarkNested, +[](call *c) { pi_write_session(c->p, c->id); }, &c, clean_stub),
                  kEndNormal)
            << g_err;
        const std::vector<bytes> good = rt_susp::records("TST", "00", c.id, true);
        ASSERT_GE(good.size(), 4u);
        // Fixes the layout the cases are cut from: records 0 and 1 come before the pending
        // section, record 2 is its end record as nothing is pending, and at least one record
        // follows.
        ASSERT_EQ(good[2], bytes{1});
        const u32 level = pool_level(st.pcb);
        struct row {
          const char *what;
          std::vector<bytes> section;
          bool cut;
          const char *want;
        };
        // The length decides what a record is: 28 bytes a path, 1 byte the end record. Thus 5 and
        // 600 bytes are neither, and a single 2 is an end record of the wrong value. After a path,
        // the 6-byte HEAD A stands where the 4-byte count belongs. The count of 3 with one record
        // is cut, or the session's later records could pass for the missing two.
        const row kRows[] = {
            {"a 5-byte record", {bytes(5, 'X')}, false, "neither a path"},
            {"a record longer than a path", {bytes(600, 'X')}, false, "neither a path"},
            {"an end record of another value", {{2}}, false, "another value"},
            {"a path without its count", {path_bytes("QPDMGA", 0), rec("HEAD A")}, false, "cannot be loaded"},
            {"a count past the stream", {path_bytes("QPDMGA", 0), count(3), rec("HEAD A")}, true, "cannot be loaded"},
            {"the file ends inside the section",
             {path_bytes("QPDMGA", 0), count(1), rec("HEAD A")},
             true,
             "ends before"},
        };
        int n = 0;
        for (const row &r : kRows) {
          // Keeps records 0 and 1, puts the section in place of record 2 and, unless cut, goes on
          // from record 3. The cut case with a count of 3 thus has 2 + 3 = 5 records.
          std::vector<bytes> recs(good.begin(), good.begin() + 2);
          recs.insert(recs.end(), r.section.begin(), r.section.end());
          if (!r.cut) recs.insert(recs.end(), good.begin() + 3, good.end());
          struct resume {
            PCB *p;
            char id[9];
          } d{st.pcb, {}};
          // Gives each case its own file, QPDMG000 to QPDMG005; the remainder keeps the number at
          // three digits, so the id fits its 9 bytes.
          std::snprintf(d.id, sizeof d.id, "QPDMG%03u", static_cast<unsigned>(n++) % 1000u);
          ASSERT_TRUE(rt_susp::write("TST", "00", d.id, recs)) << r.what;
          g_err.clear();
          const u32 st_end = MARK(
              kMarkNested, +[](resume *d) { pi_resume(d->p, d->id); }, &d, clean_stub);
          EXPECT_EQ(st_end, kEndAbort) << r.what;
          EXPECT_NE(g_err.find(std::string("damaged (pending queries)")), std::string::npos) << r.what << ": " << g_err;
          EXPECT_NE(g_err.find(r.want), std::string::npos) << r.what << ": " << g_err;
          EXPECT_TRUE(rt_susp::records("TST", "00", d.id).empty()) << r.what;
          // Matters most for the last case: its suspend file is complete in the stream before the
          // missing end record shows, and still neither the file nor its registration may remain
          // at the process's level.
          EXPECT_FALSE(registered("QPDMGA", level)) << r.what;
          EXPECT_EQ(susp_records("QPDMGA", level), texts{"none"}) << r.what;
        }
      },
      nullptr);
  EXPECT_EQ(end, kEndNormal);
}

int g_query_runs = 0;

// A query process's suspend file left before a submit reaches the resumed
// process's level through the session file, and a read through the query
// builds from it: the query process does not run again.
TEST_F(QpPend, AQueryLeftBeforeTheSessionIsBuiltAfterTheResume) {
  // The whole entry is saved and its setup replaced by a counter. It is put back after in_scope
  // returns, which a failed ASSERT in the lambda does not prevent.
  pi_type_fns saved = pi_types[kTypeQuery];
  pi_types[kTypeQuery].setup = [](PCB *, void **) { ++g_query_runs; };
  g_query_runs = 0;
  const u32 end = pb_testing::in_scope(
      +[](void *) {
        rt_testing::starting st(qpnd(), 0);
        ASSERT_TRUE(st.load());
        ASSERT_EQ(st.bring_up(), kEndNormal);
        suspend(st.pcb);
        static u32 src;
        src = pool_level(st.pcb);
        static log_path left;
        FDB f;
        // Builds the path from application, version, the process's file stamp and the level; the
        // checks below expect the suspended query to be registered under exactly this path.
        pb_susp_fdb(&f, "TST", "00", st.m->file_stamp, src);
        left = f.path;
        // Shows that the suspend registered the file, then registers it again, as the save writes
        // only what is pending.
        ASSERT_TRUE(qp_take_pend_point(&left));
        ASSERT_EQ(qp_add_pend_point(&left), 0u);
        arb *s = new_session("QPROAD01");
        ASSERT_NE(s, nullptr);
        qp_save_pend(s, src);
        ASSERT_TRUE(FM_CLOSE(s, 0));
        pb_testing::in_scope(
            +[](void *) {
              const u32 dst = com->level;
              arb *s = old_session("QPROAD01");
              ASSERT_NE(s, nullptr);
              ASSERT_EQ(qp_load_pend(s, dst), nullptr);
              FM_CLOSE(s, kAoCloseDel);
              // The same file as the load should have made it: only the level in the path changes.
              log_path moved = left;
              moved.scope = dst;
              ASSERT_TRUE(qp_take_pend_point(&moved));
              ASSERT_EQ(qp_add_pend_point(&moved), 0u);
              // A hand-made reference to the query. Its word carries the level whose suspend file
              // is wanted; application, version and name are copied at fixed lengths without a
              // terminator.
              auto *r = reinterpret_cast<fscb *>(fm_testing::buf(sizeof(fscb)));
              r->type = kRstQuery;
              r->query.word = dst;
              std::memcpy(r->query.app, "TST", 3);
              std::memcpy(r->query.ver, "00", 2);
              std::memcpy(r->query.proc, pb_testing::name30("QPND").data(), 30);
              mm_pool_rec *pool = mm_create_pool(nullptr, dst);
              // The query block starts zeroed with only its pool set, and read_suspend fills in
              // the rest.
              auto *q = static_cast<FQRY *>(MM_ALLOC(pool, sizeof(FQRY)));
              std::memset(static_cast<void *>(q), 0, sizeof *q);
              q->pool = pool;
              pcf_scb_cns *cb = nullptr;
              pcf_scb_qry *qb = nullptr;
              // Success with a run count of 0 shows that the query was built from the loaded file
              // alone.
              EXPECT_TRUE(read_suspend(q, r, &cb, &qb));
              EXPECT_EQ(g_query_runs, 0);
              // Read: no longer pending.
              EXPECT_FALSE(qp_take_pend_point(&moved));
              pb_unload(q);
            },
            nullptr);
        qp_clr_scope(src);
      },
      nullptr);
  pi_types[kTypeQuery] = saved;
  EXPECT_EQ(end, kEndNormal);
  EXPECT_TRUE(g_err.empty()) << g_err;
}

}  // namespace qp_pend_test
}  // namespace
