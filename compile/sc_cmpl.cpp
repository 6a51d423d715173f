// The statement compile loop: one owner's statements, group by group (one
// group per event point), each statement under its condition columns,
// with its trap record, dispatched by its verb; every group ends with END.
#include <cstring>

#include "compile/sc.h"
#include "compile/sc_ctl.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"

u8 cmpl_err = 0;
char copy_tf[5] = {' ', ' ', ' ', ' ', ' '};
u8 copy_ep = 0;
mm_pool_rec *sc_pool = nullptr;

using velt::get_u16le;
using velt::get_u32le;

namespace {

constexpr const char *kModule = "SC";
constexpr u32 kMsgUnbuilt = 101990;
constexpr u32 kMsgEnd = 101260;
constexpr u32 kMsgOpenLoop = 100910;
constexpr u32 kMsgTrap = 101800;
constexpr char kBlankTf[5] = {' ', ' ', ' ', ' ', ' '};
constexpr char kUnknownTf[5] = {'?', '?', '?', '?', '?'};

// Reads the statement file's next record into its buffer; false at the end
// of the range (a failure other than the end is a file-error report).
bool next_rec(arb *a) {
  a->options = 0;
  a->max_len = dstmt::kLen;
  if (fm_rdnxt(a)) return true;
  if (a->status != kFsEof) checkstat(a->status, "dstmt read failed", kModule, __LINE__);
  return false;
}

// Records of one group: equal owner type, owner name, the context fields
// at 32, 36, 37 and 40, and event point.
bool same_group(const u8 *a, const u8 *b) {
  using namespace dstmt;
  return std::memcmp(a, b, kCtx31) == 0 && std::memcmp(a + kCtx32, b + kCtx32, 6) == 0 &&
         std::memcmp(a + kCtx40, b + kCtx40, 5) == 0;
}

u16 verb_of(const u8 *r) { return get_u16le(r + dstmt::kVerb); }

bool is_comment_or_label(u16 verb) { return verb == 0 || verb == 1 || verb == 42; }

// copy_tf followed by as many of the statement's own leading columns as fit.
void merge_tf(u8 *cols) {
  const u32 n = ut_buflen(copy_tf, 5);
  const u32 m = ut_buflen(cols, 5);
  char merged[5];
  std::memcpy(merged, copy_tf, 5);
  for (u32 i = 0; i < m && n + i < 5; ++i) merged[n + i] = static_cast<char>(cols[i]);
  std::memcpy(cols, merged, 5);
}

// One statement of a group (the statement file's current record).
void cmpl_stmt(sc_blk *sc, u8 *r, u8 copy) {
  using namespace dstmt;
  const u16 verb = verb_of(r);
  const u32 seq = get_u32le(r + kSeq);
  // Not compiled, whatever its verb (the editor writes 105, the transfer
  // 65535).
  if (r[kTf] == 'C') {
    sc_trap_rec(sc, {0, 0}, seq);
    return;
  }
  if (verb >= kVerbs) {
    sc_err(sc, kMsgUnbuilt);
    cmpl_err = 1;
    return;
  }
  const bool inherit = !ut_is_all(copy_tf, ' ', 5);
  u8 own[5];
  if (inherit) {
    std::memcpy(own, r + kTf, 5);
    merge_tf(r + kTf);
  }
  if (!is_comment_or_label(verb)) {
    // After a comment or a label control may arrive in any state: the
    // statement always takes the branch step then.
    const bool after_unknown = std::memcmp(sc->prev_tf, kUnknownTf, 5) == 0;
    if (!after_unknown && std::memcmp(r + kTf, sc->prev_tf, 5) == 0) {
      inst_addr here{kNoPage, 0};
      if (!sc_resolve_labels(sc, &here)) velt::sys_err(kModule, __LINE__, "label resolution failure");
      if (r[kTf] == ' ') sc->shift = 10;
    } else {
      bld_br(sc, reinterpret_cast<const char *>(r + kTf));
      std::memcpy(sc->prev_tf, r + kTf, 5);
    }
  }
  if (r[kEp] != kEpRangeChecks) sc_trap_rec(sc, is_comment_or_label(verb) ? inst_addr{0, 0} : sc->cur, seq);
  if (copy) r[kEp] = copy_ep;
  sc->msg = 0;
  if (!cmpl_fns[verb](sc, r)) cmpl_err = 1;
  if (inherit) std::memcpy(r + kTf, own, 5);
}

// The end of an event point: every pending branch closed onto END, labels
// placed, loops still open reported.
void end_ep(sc_blk *sc, const u8 *last_key) {
  arb *a = sc->stmt;
  u8 *rec = a->rec.get();
  u8 saved[dstmt::kLen];
  std::memcpy(saved, rec, dstmt::kLen);
  // Errors name the group just compiled.
  std::memcpy(rec, last_key, dstmt::kKeyLen);
  bld_br(sc, kBlankTf);
  if (!bld_end(sc, 0)) {
    sc_err(sc, kMsgEnd);
    cmpl_err = 1;
  }
  if (!label_cleanup(sc)) cmpl_err = 1;
  for (sc_loop *tbl : {sc->pd_loops, sc->bin_loops}) {
    for (u16 i = 0; i < kLoopSlots; ++i) {
      if (tbl[i].first == nullptr) continue;
      pc_add_cmpl_err(sc->pc, kCeStmt, tbl[i].stmt, kMsgOpenLoop, nullptr, 0);
      cmpl_err = 1;
      // Reported once: the next event point starts with the slot empty.
      sc_loop_drop(&tbl[i]);
    }
  }
  std::memcpy(rec, saved, dstmt::kLen);
}

pc_blk *compile_of(sc_blk *sc) { return sc->pc != nullptr ? sc->pc : velt::pc_current; }

// Skips the rest of a group that cannot be compiled: true when another
// group follows, positioned on its first statement.
bool skip_group(sc_blk *sc) {
  arb *a = sc->stmt;
  u8 *rec = a->rec.get();
  u8 first[dstmt::kKeyLen];
  std::memcpy(first, rec, dstmt::kKeyLen);
  while (next_rec(a)) {
    if (same_group(rec, first)) continue;
    return verb_of(rec) != kVerbHeader || next_rec(a);
  }
  return false;
}

}  // namespace

void sc_init() { sc_pool = mm_create_pool(" SC_POOL   ", com->base_scope); }

void sc_err(sc_blk *sc, u32 msg) {
  pc_add_cmpl_err(compile_of(sc), kCeStmt, sc->stmt != nullptr ? sc->stmt->rec.get() : nullptr, static_cast<i32>(msg),
                  nullptr, 0);
}

bool sc_cmpl(sc_blk *sc, u8 copy) {
  // 1. A nested compile keeps an outer failure.
  const bool outer = copy == 1 && cmpl_err != 0;
  cmpl_err = 0;
  if (sc->pc == nullptr) sc->pc = velt::pc_current;
  arb *a = sc->stmt;
  if (a == nullptr) {
    velt::sys_err(kModule, __LINE__, "No statement file");
    return false;
  }
  // 3. The first statements of a module: its INST subfile, empty tables.
  em *m = sc->pcb->module.get();
  if (!m->sub[kEmInst]) {
    if (!sc_inst_create(sc)) return false;
    std::memset(sc->pd_loops, 0, sizeof sc->pd_loops);
    std::memset(sc->bin_loops, 0, sizeof sc->bin_loops);
    sc->labels = {};
    sc->pending = {};
    sc->tf_chain = nullptr;
    sc->beg_read = {};
  }
  // 4. The owner's event-point entries.
  if (copy == 0) {
    sc->flags &= ~kScAltImage;
    for (inst_addr &e : sc->ep) e = {kNoPage, 0};
  }
  u8 *rec = a->rec.get();
  for (;;) {
    // A group header is not compiled; one with nothing after it ends the
    // range.
    if (verb_of(rec) == kVerbHeader && !next_rec(a)) break;
    const u8 ep = rec[dstmt::kEp];
    if (ep >= kEventPoints) {
      // No entry for it: the group is skipped, one error on its first
      // statement.
      sc_err(sc, kMsgUnbuilt);
      cmpl_err = 1;
      if (copy == 1 || !skip_group(sc)) break;
      continue;
    }
    if (copy == 0) sc->ep[ep] = sc->cur;
    sc_toc_start(sc, ep, rec[dstmt::kOwnerType]);
    if (copy == 0) std::memcpy(copy_tf, kBlankTf, 5);
    const bool more = cmpl_ep(sc, copy);
    sc_toc_end(sc);
    if (!more) break;
  }
  if (outer) cmpl_err = 1;
  return cmpl_err == 0;
}

bool cmpl_ep(sc_blk *sc, u8 copy) {
  arb *a = sc->stmt;
  u8 *rec = a->rec.get();
  u8 first[dstmt::kKeyLen];
  std::memcpy(first, rec, dstmt::kKeyLen);
  if (copy == 0) {
    std::memcpy(sc->prev_tf, kBlankTf, 5);
    sc->shift = 10;
  }
  u8 last[dstmt::kKeyLen];
  bool more = false;
  for (;;) {
    cmpl_stmt(sc, rec, copy);
    std::memcpy(last, rec, dstmt::kKeyLen);
    if (!next_rec(a)) break;
    if (!same_group(rec, first)) {
      // A header with nothing after it ends the range quietly.
      more = verb_of(rec) != kVerbHeader || next_rec(a);
      break;
    }
  }
  if (copy != 0) return false;
  end_ep(sc, last);
  return more;
}

// ---- The compile routines of this file ----

bool cmpl_dummy(sc_blk *, u8 *) { return true; }

bool cmpl_comment(sc_blk *sc, u8 *) {
  std::memcpy(sc->prev_tf, kUnknownTf, 5);
  return true;
}

bool cmpl_unbuilt(sc_blk *sc, u8 *) {
  sc->msg = kMsgUnbuilt;
  sc_err(sc, sc->msg);
  return false;
}

bool cmpl_trap(sc_blk *sc, u8 *) {
  sc->msg = kMsgTrap;
  if (bld_trap(sc)) return true;
  sc_err(sc, sc->msg);
  return false;
}

namespace {

bool emit4(sc_blk *sc, op code) {
  u8 *p = inst_alloc(4, nullptr, sc);
  if (p == nullptr) return false;
  velt::put_u16le(p, static_cast<u16>(code));
  return true;
}

}  // namespace

bool bld_end(sc_blk *sc, u8 flag) { return emit4(sc, flag != 0 ? op::END_STMT : op::END); }
bool bld_nop(sc_blk *sc) { return emit4(sc, op::NOP); }
bool bld_trap(sc_blk *sc) { return emit4(sc, op::TRAP); }
