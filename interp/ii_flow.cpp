// Control instructions: T/F prefix tests and branches, AND/OR short cuts,
// GOTO, GOSUB and RETURN, the loops, the ends of an event point or of the
// process, ON OVERFLOW, TIMEOUT and SET_ADDR_LEN.
//
// Invariants:
//   1. A relocated target operand holds the ref32 of its instruction; an
//      IRA operand the ref32 of its slot, read at every run (the slot's
//      data address changes when the process's areas are swapped in).
//   2. A loop runs between its BEG LOOP and the END LOOP that ends it, and
//      only then is its work area's loop-back address non-zero.
//   3. A failed step of a loop leaves the variable as it was.
//   4. Every GOSUB node lives in the register block's list until RETURN
//      takes it or the execution ends (the executor frees what is left).
#include "interp/ii_flow.h"

#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "interp/ii_err.h"
#include "process/em.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr u8 kTypeBin = 5;
constexpr u8 kTypeFixPd = 8;

void jump(ii_regs *r, u32 at) { r->pc = ii_ptr(r, at); }

}  // namespace

// ---- T/F levels ----

u32 tf_level(u32 mask, u32 L) { return L == 0 ? kTfBlank : (mask >> (L - 2)) & 3; }

void velt::ii_rloc(ii_call *c, ii_regs *r, std::initializer_list<u32> addrs, u32 ira) {
  for (u32 at : addrs) ii_rloc_inst(c, r, at);
  if (ira != 0) ii_rloc_ira(c, r, ira);
  ii_rloc_done(c, r);
}

void rloc_tfc(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4}); }
void inst_tfc(ii_call *, ii_regs *r) {
  const u32 prefix = ii_u32(r, 8);
  if ((r->tf_msk | prefix) != prefix) return jump(r, 4);
  PC_ADJUST(12, r);
}

void rloc_tfu(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4}); }
void inst_tfu(ii_call *, ii_regs *r) { jump(r, 4); }

void rloc_goto(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4}); }
void inst_goto(ii_call *, ii_regs *r) { jump(r, 4); }

void rloc_chk_tf(ii_call *c, ii_regs *r) {
  if (!tf_level_ok(ii_u32(r, 8))) ii_damage(c, r, "CHK_TF level");
  ii_rloc(c, r, {4});
}
void inst_chk_tf(ii_call *c, ii_regs *r) {
  const u32 L = ii_u32(r, 8);
  if (!tf_level_ok(L)) ii_damage(c, r, "CHK_TF level");
  const u32 v = tf_level(r->tf_msk, L);
  if (r->pc[12] != 0) {
    // OR: a true level needs no further test.
    if (v == kTfTrue) return jump(r, 4);
    return PC_ADJUST(16, r);
  }
  // AND: a false level stays false; only a true one is tested further.
  if (v == kTfTrue) return PC_ADJUST(16, r);
  if (v == kTfFalse) return jump(r, 4);
  err_handler(r, c, kErrAndUnset);
}

void rloc_br_cond(ii_call *c, ii_regs *r) { ii_rloc(c, r, {8}); }
void inst_br_cond(ii_call *, ii_regs *r) {
  if (static_cast<u8>(r->tf_msk >> 8) == r->pc[4]) return jump(r, 8);
  PC_ADJUST(12, r);
}

void inst_exit_cond(ii_call *c, ii_regs *r) {
  if (static_cast<u8>(r->tf_msk >> 8) != r->pc[4]) return PC_ADJUST(12, r);
  c->tf = r->tf_msk;
  ii_end_ep(c, r);
  r->done |= kIiDone;
}

// ---- GOSUB and RETURN ----

// The list's nodes in use come first; behind the last of them RETURN
// leaves up to kSpareGosubs spare nodes (no return address), which the next
// GOSUBs take again, so that a subroutine called in a loop allocates
// nothing after its first call. The end of the execution frees the whole
// list, spares included.
namespace {

constexpr int kSpareGosubs = 4;

bool is_spare(const ii_gosub *g) { return g->ret == nullptr; }
ii_gosub *prev_of(const ii_gosub *g) { return static_cast<ii_gosub *>(g->link.prev.get()); }

}  // namespace

void rloc_gosub(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4, 8}); }
void inst_gosub(ii_call *, ii_regs *r) {
  // The first spare behind the nodes in use, else a new node at the end.
  ii_gosub *n = static_cast<ii_gosub *>(r->gosub.last.get());
  if (n != nullptr && is_spare(n)) {
    for (ii_gosub *p; (p = prev_of(n)) != nullptr && is_spare(p);) n = p;
  } else {
    n = static_cast<ii_gosub *>(MM_ALLOC(ii_pool, sizeof(ii_gosub)));
    ut_add_to_lst(n, &n->link, &r->gosub);
  }
  n->ret = ii_ptr(r, 8);
  n->tf = r->tf_msk;
  r->tf_msk = kTfBlank;
  jump(r, 4);
}

void inst_return(ii_call *c, ii_regs *r) {
  // The last node in use, behind it the spares.
  auto *n = static_cast<ii_gosub *>(r->gosub.last.get());
  int spares = 0;
  for (; n != nullptr && is_spare(n); n = prev_of(n)) ++spares;
  if (n == nullptr) {
    err_handler(r, c, kErrNoGosub);
    return;
  }
  r->tf_msk = n->tf;
  u8 *to = n->ret;
  if (spares < kSpareGosubs) {
    n->ret = nullptr;
  } else {
    ut_remove_from_lst(n, &n->link, &r->gosub);
    mm_free(n);
  }
  r->pc = to;
}

// ---- Ends ----

void inst_end(ii_call *c, ii_regs *r) {
  c->tf = r->tf_msk;
  ii_end_ep(c, r);
  r->done |= kIiDone;
}

void inst_exit(ii_call *c, ii_regs *r) {
  ii_end_ep(c, r);
  unwind_to_frame(c->pcb->inv.kind == 0 ? 3 : 2);
}

void inst_end_proc(ii_call *c, ii_regs *r) {
  ii_end_ep(c, r);
  unwind_to_frame(2);
}

void inst_logout(ii_call *c, ii_regs *r) {
  const u8 variant = r->pc[4];
  ii_end_ep(c, r);
  unwind_to_frame(variant != 0 ? 25 : 24);
}

// ---- ON OVERFLOW, TIMEOUT, SET_ADDR_LEN ----

void rloc_overflow(ii_call *c, ii_regs *r) {
  // A cleared target (page 0xFFFF) is no address: it becomes 0.
  ii_rloc_inst(c, r, 4, true);
  ii_rloc_done(c, r);
}
void inst_overflow(ii_call *, ii_regs *r) {
  r->overflow = static_cast<u8 *>(from_off(ii_u32(r, 4)));
  PC_ADJUST(8, r);
}

void rloc_timeout(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4}); }
void inst_timeout(ii_call *, ii_regs *r) {
  const u8 *pc = r->pc;
  r->timeout = ii_ptr(r, 4);
  const u8 type = pc[8], len = pc[9];
  const u8 *v = ii_reg(r, 0);
  i64 secs = 0;
  if (type == kTypeBin) {
    const bool sgn = ii_signed(pc[10]);
    if (len == 1)
      secs = sgn ? static_cast<i8>(v[0]) : v[0];
    else if (len == 2)
      secs = sgn ? static_cast<i16>(get_u16le(v)) : get_u16le(v);
    else
      secs = sgn ? static_cast<i32>(get_u32le(v)) : static_cast<i64>(get_u32le(v));
  } else {
    // A work variable carries its decimals behind its packed bytes; a
    // fixed packed value has none of its own.
    u8 t[16];
    const u32 n = type == kTypeFixPd ? len : len != 0 ? len - 1u : 0u;
    const i8 dec = type == kTypeFixPd || len == 0 ? 0 : static_cast<i8>(v[len - 1]);
    if (n != 0 && n <= 16 && pd_set(t, 16, v, n) && (dec <= 0 || pd_shftn(t, 16, -dec)) &&
        (dec >= 0 || pd_shft(t, 16, -dec)))
      secs = pd_cvb(t, 16);
    else
      secs = INT32_MAX;
  }
  r->lock_wait = static_cast<i32>(std::clamp<i64>(secs, 0, INT32_MAX));
  PC_ADJUST(12, r);
}

void inst_timeout_clr(ii_call *, ii_regs *r) {
  r->timeout = nullptr;
  r->lock_wait = -1;
  PC_ADJUST(4, r);
}

void inst_set_addr_len(ii_call *, ii_regs *r) {
  const u8 n = r->pc[4];
  r->l[n >= 1 && n <= 3 ? n - 1 : 3] = r->pc[5];
  PC_ADJUST(8, r);
}
