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

constexpr const char *kModule = "FMREC";

bool held(u32 status) { return status == kFsHeldHere || status == kFsHeldElsewhere; }

// The current stream, activated; null with the status in the arb.
STRM *prologue(arb *a) {
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    a->status = kFsNoStream;
    return nullptr;
  }
  if (s->state == kStrmIdle && !fm_actv(a, s)) return nullptr;
  return s;
}

// Calls a write or rewrite slot with the record length the file takes:
// the access block's for a variable-length record that gives one, else the
// file's (bounded by the buffer), reset to 0 afterwards.
u8 put(arb *a, STRM *s, u8 (*code)(arb *, STRM *)) {
  const PFB *pfb = s->lfb->pfb.get();
  if (!pfb->var_len || a->rec_len != 0) return code(a, s);
  a->rec_len = a->max_len < pfb->rec_len ? a->max_len : pfb->rec_len;
  const u8 r = code(a, s);
  a->rec_len = 0;
  return r;
}

}  // namespace
}  // namespace velt

using namespace velt;

u8 code_read(arb *a, STRM *s) { return s->fn->read(a, s); }
u8 code_rdnxt(arb *a, STRM *s) { return s->fn->rdnxt(a, s); }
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
  s->state = kStrmActive;
  a->rec_len = 0;
  if (code_read(a, s)) {
    s->state = kStrmOnRec;
    return 1;
  }
  // A failed read by identifier keeps the previous record current; a held
  // record is delivered all the same.
  if ((a->options & kAoById) || held(a->status)) s->state = kStrmOnRec;
  return 0;
}

u8 fm_rdnxt(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  if (s->state == kStrmActive) {
    a->status = kFsNoPosition;
    return 0;
  }
  if (s->state == kStrmOpen) {
    const u8 key_num = a->key_num;
    const u16 options = a->options;
    const len_str key = a->key;
    a->key_num = 0;
    a->options = kAoFirst;
    const u8 r = s->fn->start(a, s);
    a->key_num = key_num;
    a->options = options;
    a->key = key;
    if (!r) {
      sys_err(kModule, __LINE__, "initial positioning failed");
      return 0;
    }
  }
  s->state = kStrmActive;
  a->rec_len = 0;
  if (!code_rdnxt(a, s)) {
    if (held(a->status)) s->state = kStrmOnRec;
    return 0;
  }
  if ((a->options & kAoEqual) && fm_key_cmp(a) != 0) {
    if ((a->options & kAoHold) && s->fn->release != nullptr) s->fn->release(a, s);
    a->status = kFsEof;
    return 0;
  }
  s->state = kStrmOnRec;
  return 1;
}

u8 fm_start(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  const u8 r = s->fn->start(a, s);
  s->state = r ? kStrmOnRec : kStrmActive;
  return r;
}

u8 fm_write(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  s->state = kStrmActive;
  return put(a, s, code_write);
}

u8 fm_rewrite(arb *a) {
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  return put(a, s, code_rewrite);
}

u8 fm_del(arb *a) {
  if (fm_cur_strm(a) == nullptr) {
    a->status = kFsNoStream;
    return 0;
  }
  STRM *s = prologue(a);
  if (s == nullptr) return 0;
  if (s->lfb->pfb->org != kOrgKeyed) {
    a->status = kFsNotKeyed;
    return 0;
  }
  return s->fn->del(a, s);
}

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
