/*
 * Builds small query processes, runs them as children of one host process and records what each
 * leaves behind. start_queries writes the fixtures and puts kit_setup and kit_cleanup around the
 * real query routines in pi_types; run then stores its arguments in file-level variables and
 * starts the host. The host's callback, on_child, runs the listed queries, and the same callback
 * records the dialogs and scans those queries start. Results travel back through g_results and the
 * header's inline variables, so start or start_queries has to come before run, and one run must
 * finish before the next begins.
 */
#include "proctypes/testing/qp_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "proctypes/qp.h"
#include "proctypes/testing/pt_kit.h"
#include "query/pb_drv.h"
#include "query/pb_parse.h"
#include "query/pb_susp.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace qp_kit {

namespace {

constexpr const char *kHost = "QP HOST";
// Set by run_queries just before each pi_exec and read by kit_setup, because the set-up routine
// receives only the process and its work pointer.
u8 g_option = 0xFF;
std::vector<result> g_results;

std::string name_of(const PCB *pcb) {
  // The invocation holds the name as 30 bytes padded with blanks; cutting them lets on_child
  // compare it with plain constants such as kHost.
  std::string n(pcb->inv.name, 30);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return n;
}

// A fast read that keeps the access block's record buffer.
const u8 *peek_next(arb *a, u16 options) {
  u8 *const was = a->rec.get();
  const u8 *r = fm_rdnxt_fast(a, options);
  a->rec = was;
  return r;
}

// Positions the file before the process's own records (key 0, the
// prefix as a partial key).
arb *own(PCB *pcb, const char *file) {
  // Returns null when the start fails. A successful start only sets the position: reads run on
  // past the process's own records, so callers test each one with is_own.
  arb *a = get_qfi_arb(pcb, file);
  u8 *prefix = fm_testing::buf(a->max_len);
  u8 *const was = a->rec.get();
  std::memcpy(prefix, pcb->inv.ap, 3);
  std::memcpy(prefix + 3, pcb->inv.name, 30);
  PROTO_FULL(a, 0, prefix);
  // The prefix is 3 bytes of application and 30 of name, bytes 0 to 32, so key_end points at the
  // last byte of the partial key and not one past it.
  a->key_end = prefix + 32;
  a->options = 0;
  const bool started = fm_start(a) != 0;
  a->rec = was;
  return started ? a : nullptr;
}
bool is_own(const PCB *pcb, const u8 *r) {
  return std::memcmp(r, pcb->inv.ap, 3) == 0 && std::memcmp(r + 3, pcb->inv.name, 30) == 0;
}

// The selection dialog's change: the first own record's comparand.
void change_comparand(PCB *query) {
  arb *p = own(query, "QSLCT   ");
  ASSERT_NE(p, nullptr);
  const u8 *r = peek_next(p, kAoHold);
  ASSERT_TRUE(r != nullptr && is_own(query, r)) << p->status;
  u8 *b = fm_testing::buf(qslct_rec::kLen);
  // The record read is const, so the change is made in a full-length copy, which becomes the
  // access block's record just for the rewrite.
  std::memcpy(b, r, qslct_rec::kLen);
  ut_cpy_fill(reinterpret_cast<char *>(b + qslct_rec::kName2), comparand.c_str(), 30);
  u8 *const was = p->rec.get();
  p->rec = b;
  p->rec_len = qslct_rec::kLen;
  p->options = 0;
  EXPECT_TRUE(fm_rewrite(p)) << p->status;
  p->rec = was;
}

// Set by run; run_reader copies it into the child's query name, so it has to be given whenever the
// list holds a reader or a through_query entry.
const char *g_reader_query = nullptr;
// The SORT design record's range options that become QSORT's bytes 71
// (a range heading) and 73 (a range footing).
constexpr u32 kSortHeading = 0x46, kSortFooting = 0x48;

// The reader's main routine: every record its primary stream delivers.
void reader_main(PCB *pcb) {
  // Leaves the first three bytes of each record in read, so a stream of R01 and R02 gives "R01
  // R02". End of file adds nothing, while another failing status adds "#" and its number and ends
  // the loop.
  read.clear();
  arb *s = pcb->pcf_arb.get();
  if (s == nullptr) {
    read = "no stream";
    return;
  }
  // The limit of 20 counts reads, not records, so group starts and ends use it up too; it also
  // stops a stream that never reports its end.
  for (int i = 0; i < 20; ++i) {
    s->options = i == 0 ? kAoFirst : 0;
    const u8 r = fm_rdnxt(s);
    if (!r || s->status != kPbRecord) {
      if (r && (s->status == kPbGroupStart || s->status == kPbGroupEnd)) continue;
      if (s->status != kFsEof) read += (read.empty() ? "#" : " #") + std::to_string(s->status);
      break;
    }
    read += (read.empty() ? "" : " ") + std::string(reinterpret_cast<const char *>(s->rec.get()), 3);
  }
}

// An invocation of TST's process as a child (kind 0) of the host, with
// the host's surfaces.
invoc *child_of(PCB *host, const char *name, u8 type) {
  // Starts from a copy of the current pi_invoc, so fields not set below keep its values. The end
  // status is zeroed so that an old one is not taken for this child's.
  auto *v = reinterpret_cast<invoc *>(fm_testing::buf(sizeof(invoc)));
  *v = pi_invoc;
  std::memcpy(v->ap, "TST", 3);
  std::memcpy(v->ver, "00", 2);
  ut_cpy_fill(v->name, name, 30);
  v->type = type;
  v->kind = 0;
  v->chain = 1;
  v->parent = host;
  v->surface1 = host->inv.surface1;
  v->surface2 = host->inv.surface2;
  v->end_status = 0;
  return v;
}

// Entries in through_query run under their own type and add a result in which just the status is
// filled. A kReader entry adds no result and reports through read alone, so a list of QP SEL, QP
// READER, QP FIXED returns two results, with QP FIXED at index 1.
void run_reader(PCB *host, const char *name) {
  const auto through = through_query.find(name);
  if (through != through_query.end()) {
    if (!reader_options.empty()) set_range_options(host, g_reader_query, reader_options);
    invoc *v = child_of(host, name, through->second);
    std::memcpy(v->query_ap, "TST", 3);
    ut_cpy_fill(v->query_name, g_reader_query, 30);
    pi_exec(v);
    g_results.emplace_back();
    g_results.back().status = v->end_status;
    return;
  }
  invoc *v = child_of(host, kReader, kTypeInput);
  std::memcpy(v->query_ap, "TST", 3);
  ut_cpy_fill(v->query_name, g_reader_query, 30);
  // The input type's routines are swapped for the length of this one pi_exec and put back after
  // it, so input processes started later get their own again.
  const pi_type_fns was = pi_types[kTypeInput];
  pi_types[kTypeInput] = pi_type_fns{nullptr, reader_main, nullptr, nullptr, nullptr};
  pi_exec(v);
  pi_types[kTypeInput] = was;
  // A reader that ended normally without a record leaves read empty; "ended N" appears just when
  // nothing was read and the end status is neither of the two accepted here.
  if (read.empty() && v->end_status != kEndNormal && v->end_status != kEndEnd)
    read = "ended " + std::to_string(v->end_status);
}

void run_queries(PCB *host, const std::vector<std::pair<const char *, u8>> &qs, bool auto_mode) {
  for (const auto &[name, opt] : qs) {
    if (std::strcmp(name, kReader) == 0 || through_query.count(name) != 0) {
      run_reader(host, name);
      continue;
    }
    invoc *v = child_of(host, name, kTypeQuery);
    v->auto_mode = auto_mode ? 1 : 0;
    g_option = opt;
    // kit_cleanup appends the result during pi_exec. If the size has not grown, an empty result is
    // added, so the status below cannot overwrite the previous query's and each query process
    // still has its entry.
    const size_t before = g_results.size();
    pi_exec(v);
    // A process that never reached its clean-up leaves its status alone.
    if (g_results.size() == before) g_results.emplace_back();
    g_results.back().status = v->end_status;
  }
}

// Kept at file level because on_child is handed nothing but a PCB.
std::vector<std::pair<const char *, u8>> g_queries;
bool g_auto = false;

// Serves every kit child. The host's name starts the queries; any other name is a dialog or scan
// started by a query, and is logged before anything else happens.
void on_child(PCB *pcb) {
  const std::string n = name_of(pcb);
  if (n == kHost) {
    run_queries(pcb, g_queries, g_auto);
    return;
  }
  dialogs += (dialogs.empty() ? "" : " ") + n + "/" + std::to_string(pcb->inv.query_opt);
  if (n == kScanProc && on_scan) on_scan(pcb);
  if (n != kSlctEdit) return;
  PCB *query = pcb->inv.parent.get();
  open_apps.clear();
  arb *a = qp_open_arb;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    while (const u8 *r = peek_next(a, 0)) {
      // The OPEN file can hold records of several processes; those whose stored offset is not that
      // of the dialog's parent are skipped.
      if (get_u32le(r + qp_open_rec::kPcb) != to_off(query)) continue;
      open_apps +=
          (open_apps.empty() ? "" : " ") + std::string(reinterpret_cast<const char *>(r + qp_open_rec::kAp), 3);
      if (get_u32le(r + qp_open_rec::kArb) == 0) open_apps += "!";
    }
  }
  // Done while the dialog is still running, so the change is in the file before the query goes on.
  // Clearing the text makes it a one-time change: a second dialog in the same run leaves the
  // record alone.
  if (!comparand.empty()) {
    change_comparand(query);
    comparand.clear();
  }
}

// The option and PCFA's records are put in place before qp_setup so that it finds them there. A
// process without a primary file gets no records.
void kit_setup(PCB *pcb, void **work) {
  if (u8 *o = pi_slot(pcb, kSlotQueryOption, 1)) o[0] = g_option;
  if (pcb->pcf_arb.get() != nullptr) {
    if (put_records)
      put_records(pcb);
    else
      pt_kit::put_records(pcb, {1, 2, 3});
  }
  qp_setup(pcb, work);
}

// qp_cleanup runs first, so everything gathered below is what remains after it; its return value
// is passed on unchanged. The end status is not filled here but by run_queries, once pi_exec is
// back.
u32 kit_cleanup(PCB *pcb, void *work) {
  const u32 r = qp_cleanup(pcb, work);
  result out;
  const u8 *o = pi_slot(pcb, kSlotQueryOption, 1);
  // A missing slot also gives 0, so option 0 alone does not prove that the slot was there.
  out.option = o != nullptr ? o[0] : 0;
  std::vector<std::string> parm = own_records(pcb, "QPARM   ");
  out.qparm = parm.empty() ? "" : parm[0];
  out.qslct = own_records(pcb, "QSLCT   ");
  out.qsort = own_records(pcb, "QSORT   ");
  // The query level comes from the process in holder 7, or from this process when that is empty;
  // its pool's scope is the level, with com->level when it has no pool. range_opts finds its file
  // by the same rule.
  PCB *h = pcb->holders[7].get();
  if (h == nullptr) h = pcb;
  const u32 level = h->pool.get() != nullptr ? h->pool->scope : com->level;
  out.built = find_fqry(pcb->inv.ap, pcb->inv.name, level) != nullptr;
  FDB f;
  pb_susp_fdb(&f, pcb->inv.ap, pcb->inv.ver, pcb->module->file_stamp, level);
  // Opening the file is the test for its existence, so it is closed again at once.
  if (FM_OPEN(&f, level, kFoScopedTmp | kFoNoDict | kFoSysdirOpt, 0x0F, 0)) {
    out.suspended = true;
    FM_CLOSE(f.fi_arb.get(), 0);
  }
  arb *a = qp_open_arb;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  // Counts the records of all processes, unlike open_apps, which is limited to one query.
  if (fm_start(a))
    while (peek_next(a, 0) != nullptr) ++out.open_records;
  g_results.push_back(out);
  return r;
}

using dd_screen::byte;
using pc_procs::operator+;

void query(const char *name, u32 day, const std::vector<u8> &frames, const pc_procs::patch &p = {},
           const char *select_expr = nullptr) {
  (void)pl_testing::process(kTypeQuery, name, day, pc_procs::pcf("FST", "PCFA") + p);
  std::vector<std::vector<u8>> frms, sorts, slcts;
  // Frames are numbered from 1 in the order given, and the sort statement's owner carries the same
  // number: for QP BOTH the selection frame is 1 and the sort frame 2.
  i32 num = 0;
  for (u8 t : frames) {
    // The fixed selection's expression names its statement; the sort frame's
    // limit takes its statement.
    pc_procs::patch fp{{dfrm::kFlagA, "1"}};
    if (t == kFrmFixed) fp.push_back({dfrm::kText, "3"});
    if (t == kFrmSelect && select_expr != nullptr) fp.push_back({dfrm::kText, select_expr});
    if (t == kFrmSort) fp.push_back({dfrm::kSortLimit, pc_procs::le32(1)});
    frms.push_back(pc_procs::frame(kTypeQuery, name, t, ++num, fp));
    if (t == kFrmSort)
      sorts.push_back(
          dd_query::sort(dd_screen::owner{kTypeQuery, name, t, num, 0}, 1, "FST", "PA CODE", {{0x44, "+"}}));
    if (t == kFrmSelect) {
      slcts.push_back(dd_query::select(kTypeQuery, name, 1, "FST", "PA CODE", "R02", {{0x1f, byte(8)}}));
      slcts.push_back(
          dd_query::select(kTypeQuery, name, 2, "FST", "PA CODE", "R00", {{0x1f, byte(8)}, {0x4c, byte(3)}}));
    }
    // Statement 3 follows the selection frame's 1 and 2, which is why the fixed frame's expression
    // above is "3".
    if (t == kFrmFixed)
      slcts.push_back(dd_query::select(kTypeQuery, name, 3, "FST", "PA CODE", "R01", {{0x1f, byte(9)}}));
  }
  // Empty lists are not written: QP NONE has no frames and so skips all three puts.
  if (!frms.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", frms));
  }
  if (!slcts.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("SELECT", slcts));
  }
  if (!sorts.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("SORT", sorts));
  }
}

// A sort frame whose statements, one a field in order, each ask for a
// range heading and a range footing; its limit takes them all.
void break_query(const char *name, u32 day, const std::vector<const char *> &fields) {
  (void)pl_testing::process(kTypeQuery, name, day, pc_procs::pcf("FST", "PCFA"));
  // The limit equals the number of fields, so no statement falls outside it: QP BREAK2 gets limit
  // 2, with PA CODE as statement 1 and PA GROUP as statement 2.
  const pc_procs::patch fp{{dfrm::kFlagA, "1"}, {dfrm::kSortLimit, pc_procs::le32(static_cast<i32>(fields.size()))}};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {pc_procs::frame(kTypeQuery, name, kFrmSort, 1, fp)}));
  std::vector<std::vector<u8>> sorts;
  i32 seq = 0;
  for (const char *f : fields)
    sorts.push_back(dd_query::sort(dd_screen::owner{kTypeQuery, name, kFrmSort, 1, 0}, ++seq, "FST", f,
                                   {{kSortHeading, "1"}, {kSortFooting, "1"}}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("SORT", sorts));
}

// The query level's QSORT file of the reader: the range options of the
// query's records in force rewritten from opts.
void range_opts(PCB *reader, const char *query, const std::vector<std::string> &opts) {
  const PCB *h = reader->holders[7].get() != nullptr ? reader->holders[7].get() : reader;
  cat_file q(INIT_QSORT_FDB, h->pool.get() != nullptr ? h->pool->scope : com->level);
  ASSERT_EQ(q.open(com->level, 0, 1, 0x0F), 1) << q.status();
  arb *a = q.file();
  char name[30];
  ut_cpy_fill(name, query, 30);
  u8 *b = fm_testing::buf(qsort_rec::kLen);
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  size_t n = 0;
  for (;;) {
    a->rec = b;
    a->max_len = qsort_rec::kLen;
    // Set on each pass because the rewrite below resets the options to 0, and the record has to be
    // read with hold before it is rewritten.
    a->options = kAoHold;
    if (!fm_rdnxt(a)) break;
    // Records of other queries, those not marked '1' as within the limit, and those beyond the end
    // of opts stay unchanged. The closing check therefore fails when there are too few matching
    // records, not when there are more.
    if (std::memcmp(b, "TST", 3) != 0 || std::memcmp(b + qsort_rec::kName, name, 30) != 0 ||
        b[qsort_rec::kInLimit] != '1' || n >= opts.size())
      continue;
    // Copies exactly five bytes, so each string needs at least five characters. "01010" sets bytes
    // 71 and 73, heading and footing, to '1' and bytes 70, 72 and 74 to '0'.
    std::memcpy(b + qsort_rec::kLogs1, opts[n++].data(), 5);
    a->rec_len = qsort_rec::kLen;
    a->options = 0;
    ASSERT_TRUE(fm_rewrite(a)) << a->status;
  }
  EXPECT_EQ(n, opts.size()) << "sort records of " << query;
}

}  // namespace

void set_range_options(PCB *reader, const char *query, const std::vector<std::string> &opts) {
  ASSERT_NO_FATAL_FAILURE(range_opts(reader, query, opts));
}

void start() {
  ASSERT_NO_FATAL_FAILURE(pt_kit::start());
  ASSERT_NO_FATAL_FAILURE(start_queries());
}

void start_queries() {
  qp_register();
  // Each start: the root copied at the start holds none of them.
  {
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_child(kHost));
    for (const char *d : {kSlctEdit, kSortEdit, kScanProc}) ASSERT_NO_FATAL_FAILURE(pt_kit::define_child(d));
    ASSERT_NO_FATAL_FAILURE(query(kSel, 9301, {kFrmSelect}));
    ASSERT_NO_FATAL_FAILURE(query(kFixed, 9302, {kFrmFixed}));
    ASSERT_NO_FATAL_FAILURE(query(kSort, 9303, {kFrmSort}));
    ASSERT_NO_FATAL_FAILURE(query(kBoth, 9304, {kFrmSelect, kFrmSort}));
    ASSERT_NO_FATAL_FAILURE(query(kNone, 9305, {}));
    ASSERT_NO_FATAL_FAILURE(query(kScan, 9306, {kFrmSelect}, {{dproc::kQryOpt, "1"}}));
    ASSERT_NO_FATAL_FAILURE(query(kDflt3, 9307, {kFrmSelect}, {{dproc::kOpt109, "3"}}));
    ASSERT_NO_FATAL_FAILURE(query(kBadExpr, 9308, {kFrmSelect}, {}, "1 AND"));
    ASSERT_NO_FATAL_FAILURE(break_query(kBreak, 9311, {"PA CODE"}));
    ASSERT_NO_FATAL_FAILURE(break_query(kBreak2, 9309, {"PA CODE", "PA GROUP"}));
    (void)pl_testing::process(kTypeInput, kReader, 9310, pc_procs::pcf("FST", "PCFA"));
    // The record images of the query files, as the dictionary compile
    // leaves them.
    const pl_testing::bytes d = pl_testing::process(kTypeQuery, "QP SEED", 9300, pc_procs::pcf("FST", "PCFA"));
    // QP SEED is compiled just for its module, from which the record images and initial values are
    // written; a failed build ends the start here with its error text.
    const pc_run::built seed = pc_run::build(d);
    ASSERT_TRUE(seed.ok) << seed.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
    ASSERT_NO_FATAL_FAILURE(pl_testing::write_initials(seed.m));
  }
  // Skipped when both pointers are already set, so a repeated start keeps the existing blocks.
  if (qp_chld == nullptr || qp_open_arb == nullptr) qp_init();
  // Application, type and file are redirected to the kit's children, but the names stay as they
  // are, and on_child tells the children apart by name.
  for (qp_child *c : {&qp_chld->slct, &qp_chld->sort, &qp_chld->scan}) {
    std::memcpy(c->ap, "TST", 3);
    c->type = pt_kit::kChildType;
    std::memset(c->file, ' ', sizeof c->file);
  }
  // The wrappers call qp_setup and qp_cleanup themselves, so the real routines still run. Set
  // after qp_register, so that its registration cannot replace them.
  pi_types[kTypeQuery].setup = kit_setup;
  pi_types[kTypeQuery].cleanup = kit_cleanup;
}

std::vector<result> run(const std::vector<std::pair<const char *, u8>> &queries, bool auto_mode,
                        const char *reader_query) {
  // The callback and the variables it reads must be set before pt_kit::run, which starts the host
  // and with it the whole list.
  pt_kit::on_child = on_child;
  g_reader_query = reader_query;
  read.clear();
  g_queries = queries;
  g_auto = auto_mode;
  g_results.clear();
  dialogs.clear();
  pt_kit::ends[kHost] = {0};
  pb_register();
  // Started with each run: an earlier test's start of the file manager
  // forgot the builder's files.
  EXPECT_TRUE(pb_init() != 0);
  host_status = pt_kit::run(pt_kit::kChildType, kHost);
  // Drops a comparand that no selection dialog used, so it cannot reach the next run.
  // through_query, reader_options, put_records and on_scan are not reset here and stay in force
  // until the caller clears them; open_apps keeps its old text if no selection dialog ran.
  comparand.clear();
  return g_results;
}

std::vector<std::string> own_records(PCB *pcb, const char *file) {
  std::vector<std::string> out;
  arb *p = own(pcb, file);
  if (p == nullptr) return out;
  while (const u8 *r = peek_next(p, 0)) {
    // Key order keeps a process's records together, so the first foreign one ends the list.
    if (!is_own(pcb, r)) break;
    // Takes the full max_len bytes, so blanks and binary zeros are kept and callers can index by
    // field offset.
    out.emplace_back(reinterpret_cast<const char *>(r), p->max_len);
  }
  return out;
}

}  // namespace qp_kit
