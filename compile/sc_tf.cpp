// Condition columns and branches: the 10-bit mask of a statement's five
// columns, the TFC and TFU branches emitted where the condition in force
// changes, and their chain, resolved as later conditions make the targets
// known. A branch waiting in the chain holds in its target field the
// 32-bit reference of the next one.
#include <cstring>

#include "compile/sc.h"
#include "core/mark.h"

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

namespace {

constexpr u32 kAll = 0x3FF;

u8 *chain_next(const u8 *br) { return static_cast<u8 *>(velt::from_off(get_u32le(br + 4))); }
void set_next(u8 *br, const u8 *next) { put_u32le(br + 4, next != nullptr ? velt::to_off(next) : 0); }
bool is_tfc(const u8 *br) { return get_u16le(br) == static_cast<u16>(op::TFC); }
void set_target(u8 *br, inst_addr to) {
  put_u16le(br + 4, to.page);
  put_u16le(br + 6, to.off);
}

// A branch instruction linked in at the head of the chain.
u8 *emit_branch(sc_blk *sc, op code, u32 mask, inst_addr *at) {
  u8 *p = inst_alloc(12, at, sc);
  if (p == nullptr) return nullptr;
  put_u16le(p, static_cast<u16>(code));
  set_next(p, sc->tf_chain);
  put_u32le(p + 8, mask);
  sc->tf_chain = p;
  return p;
}

}  // namespace

u32 sc_tf_no(sc_blk *sc, const char *cols) {
  u32 mask = 0;
  sc->shift = 0;
  for (u32 i = 0; i < 5; ++i) {
    const char c = cols[i];
    mask = mask * 4 + (c == 'T' || c == '1' ? 1 : c == 'F' || c == '0' ? 2 : 3);
  }
  for (u32 i = 0; i < 5; ++i) {
    if (cols[i] == ' ') {
      sc->shift = static_cast<u8>(2 * (5 - i));
      break;
    }
  }
  return mask;
}

u32 sc_tf_combined(u32 a, u32 b) {
  u32 out = 0;
  for (u32 lvl = 0; lvl < 5; ++lvl) {
    const u32 sh = 2 * lvl;
    const u32 bits = (a >> sh) & 3;
    out |= (bits == 3 ? (b >> sh) & 3 : bits) << sh;
  }
  return out;
}

void bld_br(sc_blk *sc, const char *cols) {
  const u32 prev = sc_tf_no(sc, sc->prev_tf);
  const u32 now = sc_tf_no(sc, cols);
  inst_addr here{kNoPage, 0};
  u8 kind = 0;
  if ((prev | now) != now) {
    const u32 comb = sc_tf_combined(prev, now);
    if ((comb | now) == now) {
      // The new condition narrows the old one: guard what follows.
      if (emit_branch(sc, op::TFC, now, &here) != nullptr) kind = 2;
    } else {
      // It contradicts a level the old one set: the old code jumps over.
      if (emit_branch(sc, op::TFU, prev, &here) != nullptr) kind = 1;
    }
    if (kind == 0) here = {kNoPage, 0};
  }
  sc_tf_resolve(sc, now, here, kind);
}

void sc_tf_resolve(sc_blk *sc, u32 mask, inst_addr here, u8 kind) {
  // The branch just emitted is not resolved by its own statement.
  u8 *prev = kind != 0 ? sc->tf_chain : nullptr;
  u8 *cur = prev != nullptr ? chain_next(prev) : sc->tf_chain;
  inst_addr target = here.page == kNoPage ? sc->cur : here;
  while (cur != nullptr) {
    u8 *next = chain_next(cur);
    bool resolved;
    inst_addr to = target;
    if (mask == kAll) {
      // Every pending branch lands on an unconditional statement.
      resolved = true;
      to = sc->cur;
    } else {
      const u32 m = get_u32le(cur + 8);
      if (is_tfc(cur))
        resolved = (mask | m) != m;  // the statement may run where this TFC skipped
      else
        resolved = (sc_tf_combined(m, mask) | mask) == mask;  // it runs wherever the old condition did
      if (resolved && is_tfc(cur) && kind != 2) {
        // Branches that land here are tested again against the new
        // condition.
        inst_addr at;
        u8 *guard = emit_branch(sc, op::TFC, mask, &at);
        if (guard != nullptr) {
          if (prev == nullptr) prev = guard;
          target = here = to = at;
          kind = 2;
        }
      }
    }
    if (!resolved) {
      prev = cur;
      cur = next;
      continue;
    }
    if (prev == nullptr)
      sc->tf_chain = next;
    else
      set_next(prev, next);
    set_target(cur, to);
    cur = next;
  }
  if (sc->pending.first) sc_resolve_labels(sc, &here);
}

bool sc_resolve_labels(sc_blk *sc, inst_addr *here) {
  if (here->page == kNoPage) *here = sc->cur;
  const u32 addr = static_cast<u32>(here->page) | static_cast<u32>(here->off) << 16;
  while (sc->pending.first) {
    auto *l = static_cast<sc_label *>(sc->pending.first.get());
    ut_remove_from_lst(l, &l->link, &sc->pending);
    l->addr = addr;
    ut_add_to_lst(l, &l->link, &sc->labels);
  }
  return true;
}

u8 *sc_gen_if_comp(sc_blk *sc, u8 oper, u16 opcode, u16 verb, u16 len) {
  u8 *p = inst_alloc(12, nullptr, sc);
  if (p == nullptr) return nullptr;
  put_u16le(p, opcode);
  put_u32le(p + 4, sc->shift);
  put_u16le(p + 8, len);
  p[10] = oper;
  p[11] = verb == 38 ? 1 : 0;
  return p;
}

bool bld_br_cond(sc_blk *sc, u8 **at) {
  u8 *p = inst_alloc(12, nullptr, sc);
  if (p == nullptr) return false;
  put_u16le(p, static_cast<u16>(op::BR_COND));
  p[4] = 1;
  p[5] = p[6] = p[7] = 0;
  put_u32le(p + 8, 0);
  if (at != nullptr) *at = p;
  return true;
}
