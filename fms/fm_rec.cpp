// The record level: read, read next, start, write, rewrite, delete and
// release on an access block's current stream, and the fast forms callers
// use around them.
//
// Stream states (STRM::state): 0 not activated; 1 active, no current
// record; 2 opened, before its first record (the first read next positions
// it at the first record); 3 on a record. Every operation but release
// activates a stream in state 0 first.
#include <cstring>

#include "core/mark.h"
#include "fms/fm.h"

namespace velt {
namespace {

bool held(u32 status) { return status == kFsHeldHere || status == kFsHeldElsewhere; }

// The current stream, activated; null with the status in the arb. Inline:
// every record operation begins with it.
[[gnu::always_inline]] inline STRM *prologue(arb *a) {
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    a->status = kFsNoStream;
    return nullptr;
  }
  if (s->state == kStrmIdle && !fm_actv(a, s)) return nullptr;
  return s;
}

// A read next that nothing around the driver's own step concerns: the
// stream on a record, no restriction but a query's alone (whose driver
// serves only records in place), no equal keys, no identifier kept, no file
// events. The driver then sees the caller's own request as it stands, and
// the record as it comes. Inline: every read next asks it first.
[[gnu::always_inline]] inline bool plain_next(const arb *a, const STRM *s) {
  if (s->state != kStrmOnRec || (a->options & (kAoEqual | kAoKeepId))) return false;
  const fscb *f = a->owner->rst.get();
  if (f != nullptr && (f->type != kRstQuery || f->next)) return false;
  // Events run only on a logical file opened with them.
  return !(s->lfb->options & kFoEvents) || !fm_has_events(s);
}

u8 rdnxt_plain(arb *a, STRM *s) {
  PFB *pfb = s->lfb->pfb.get();
  s->state = kStrmActive;
  bool retried = false;
  for (;;) {
    a->rec_len = 0;
    const u8 r = s->fn->rdnxt(a, s) && (!pfb->lang_map || decode_rec(a, s));
    if (!r && !held(a->status)) return 0;
    if (pfb->var_len) RESTORE_NULL(a, pfb);
    // A record held elsewhere for a caller who waits, or held by another
    // path of this process: once more, so that the driver waits or takes
    // the hold over.
    if (!r && !retried &&
        ((a->status == kFsHeldElsewhere && a->lock_wait == kWaitForever) ||
         (a->status == kFsHeldHere && !(a->options & kAoInRange)))) {
      retried = true;
      continue;
    }
    s->state = kStrmOnRec;
    return r;
  }
}

// Calls a write or rewrite slot with the record length the file takes:
// the access block's for a variable-length record that gives one (never
// above the file's record length: 200260), else the trimmed length, reset
// to 0 afterwards. The events run around a successful call.
u8 put(arb *a, STRM *s, u8 (*code)(arb *, STRM *), u8 op) {
  const PFB *pfb = s->lfb->pfb.get();
  if (pfb->var_len && a->rec_len > pfb->rec_len) {
    a->status = kFsRecLen;
    return 0;
  }
  const bool events = fm_has_events(s);
  if (events) pre_upd(a, op);
  u8 r;
  if (!pfb->var_len || a->rec_len != 0) {
    r = code(a, s);
  } else {
    a->rec_len = fm_trim_len(a, pfb, op == kEvRewrite);
    r = code(a, s);
    a->rec_len = 0;
  }
  if (r && events) post_upd(a, op);
  return r;
}

}  // namespace
}  // namespace velt

using namespace velt;

// Only a file with a language map has fields to translate.
u8 code_read(arb *a, STRM *s) { return s->fn->read(a, s) && (!s->lfb->pfb->lang_map || decode_rec(a, s)); }
u8 code_rdnxt(arb *a, STRM *s) { return s->fn->rdnxt(a, s) && (!s->lfb->pfb->lang_map || decode_rec(a, s)); }
u8 code_write(arb *a, STRM *s) { return s->fn->write(a, s); }
u8 code_rewrite(arb *a, STRM *s) { return s->fn->rewrite(a, s); }

u16 get_rec_len(const arb *a) {
  const STRM *s = fm_cur_strm(a);
  if (s == nullptr) return a->rec_len;
  const PFB *pfb = s->lfb->pfb.get();
  return pfb->var_len ? a->rec_len : pfb->rec_len;
}

u8 fm_read(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  if (a->owner->rst || (a->options & kAoKeepId)) return fm_read_rst(a, s);
  PFB *pfb = s->lfb->pfb.get();
  s->state = kStrmActive;
  a->rec_len = 0;
  if (code_read(a, s)) {
    s->state = kStrmOnRec;
    RESTORE_NULL(a, pfb);
    return fm_has_events(s) ? post_read(a) : 1;
  }
  // A failed read by identifier keeps the previous record current; a held
  // record is delivered all the same.
  if (held(a->status)) {
    const u32 status = a->status;
    RESTORE_NULL(a, pfb);
    s->state = kStrmOnRec;
    if (fm_has_events(s)) post_read(a, 1);
    a->status = status;
  } else if (a->options & kAoById) {
    s->state = kStrmOnRec;
  }
  return 0;
}

u8 fm_rdnxt(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  if (s->state == kStrmActive) {
    a->status = kFsNoPosition;
    return 0;
  }
  if (plain_next(a, s)) return rdnxt_plain(a, s);
  return fm_rdnxt_loop(a, s);
}

u8 fm_start(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  if (a->owner->rst) return fm_start_rst(a, s);
  const u8 r = s->fn->start(a, s);
  s->state = r ? kStrmOnRec : kStrmActive;
  return r;
}

u8 fm_write(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  s->state = kStrmActive;
  return put(a, s, code_write, kEvWrite);
}

u32 velt::fm_rdnxt_run(arb *a, u8 *out, u32 count, u32 stride) {
  STRM *s = fm_cur_strm(a);
  if (count == 0 || s == nullptr || fm_rdnxt_run_point == nullptr || a->options != kAoFast || a->owner->rst ||
      !plain_next(a, s))
    return 0;
  const PFB *pfb = s->lfb->pfb.get();
  if (pfb->var_len || pfb->lang_map) return 0;
  const int n = fm_rdnxt_run_point(a, s, out, count, stride);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u8 velt::fm_write_run(arb *a, const u8 *recs, u32 count) {
  if (count == 0) return 1;
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  a->options = 0;
  const PFB *pfb = s->lfb->pfb.get();
  if (fm_write_run_point != nullptr && !pfb->var_len && a->rec_len == pfb->rec_len && !fm_has_events(s)) {
    s->state = kStrmActive;
    const int r = fm_write_run_point(a, s, recs, count);
    if (r >= 0) return static_cast<u8>(r);
  }
  u8 *own = a->rec.get();
  const u16 len = a->rec_len;
  for (u32 i = 0; i < count; ++i) {
    a->rec = const_cast<u8 *>(recs) + static_cast<size_t>(i) * len;
    a->rec_len = len;
    if (!fm_write(a)) {
      a->rec = own;
      return 0;
    }
  }
  a->rec = own;
  return 1;
}

u8 fm_rewrite(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  return put(a, s, code_rewrite, kEvRewrite);
}

namespace {

// The held record's delete; a file that is not keyed only when its driver
// is asked by delete-all to empty it.
u8 del_held(arb *a, bool keyed_only) {
  if (fm_cur_strm(a) == nullptr) {
    a->status = kFsNoStream;
    return 0;
  }
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  if (keyed_only && s->lfb->pfb->org != kOrgKeyed) {
    a->status = kFsNotKeyed;
    return 0;
  }
  if (!s->fn->del(a, s)) return 0;
  if (fm_has_events(s)) post_upd(a, kEvDelete);
  return 1;
}

}  // namespace

u8 fm_del(arb *a) { return del_held(a, true); }
u8 fm_del_emptying(arb *a) { return del_held(a, false); }

u8 fm_release(arb *a) {
  if (a == nullptr) {
    fms_release_all();
    return 1;
  }
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    a->status = kFsNoStream;
    return 0;
  }
  return s->fn->release(a, s);
}

// ---- Fast forms ----

u8 *fm_read_fast(arb *a, u16 options) {
  a->options = static_cast<u16>(options | kAoFast);
  return fm_read(a) ? a->rec.get() : nullptr;
}

u8 *fm_rdnxt_fast(arb *a, u16 options) {
  a->options = static_cast<u16>(options | kAoFast);
  return fm_rdnxt(a) ? a->rec.get() : nullptr;
}

u8 *MADDR(arb *a, u32 rrn) {
  a->rrn = rrn;
  return fm_read_fast(a, 0);
}

void PROTO_FULL(arb *a, u8 key_num, u8 *buffer) {
  a->key_num = key_num;
  a->rec = buffer;
  a->key_end = nullptr;
}
