// The record level inside restrictions: reads, read next and start on an
// access block whose restriction chain (key range or field match) limits
// the records it sees, and the read-by-identifier scan among equal keys;
// the null tail of short variable-length records, the trimming of the
// records written, and the translation step of reads.
#include <cstring>
#include <vector>

#include "core/mark.h"
#include "fms/fm.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMREC";
constexpr u16 kCallerHold = kAoHold | kAoHoldMode | kAoFast;

bool held(u32 status) { return status == kFsHeldHere || status == kFsHeldElsewhere; }
bool present(const len_str &v) { return v.str && v.len != 0; }
// The start flags of a range as access options (the same bits).
u16 lo_opts(const fscb *f) { return static_cast<u16>(f->range.lo_flags & (kRngSingle | kRngExcl)); }

void drv_release(arb *a, STRM *s) {
  if (s->fn->release != nullptr) s->fn->release(a, s);
}

// The identifier set aside for option 0x0400.
struct kept_id {
  std::vector<u8> bytes;
  void take(const arb *a) {
    const u8 *p = reinterpret_cast<const u8 *>(a->rec_id.str.get());
    bytes.assign(p, p + (p != nullptr ? a->rec_id.len : 0));
  }
  bool differs(const arb *a) const {
    const u8 *p = reinterpret_cast<const u8 *>(a->rec_id.str.get());
    return a->rec_id.len != bytes.size() || (p != nullptr && std::memcmp(p, bytes.data(), bytes.size()) != 0);
  }
  void put_back(arb *a) const {
    if (u8 *p = reinterpret_cast<u8 *>(a->rec_id.str.get()); p != nullptr && !bytes.empty()) {
      std::memcpy(p, bytes.data(), bytes.size());
      a->rec_id.len = static_cast<u16>(bytes.size());
    }
  }
};

// A prefix or a range on the access block's own key: the requested key is
// checked against it.
bool own_key(const arb *a, const fscb *f) {
  return f->type == kRstMatch || (f->type == kRstRange && f->range.key_num == a->key_num);
}

// The read of a record that lies after a skipped one: a read next that
// keeps to equal keys when the caller asked for them.
u8 skip_on(arb *a, STRM *s, u16 opts, const kept_id &id) {
  const len_str caller_key = a->key;
  u8 *tmp = nullptr;
  if (!(opts & kAoKeyArea) && (opts & kAoEqual)) {
    a->key = len_str{};
    const u16 n = fm_cmprs(a);
    tmp = static_cast<u8 *>(fm_zalloc(n != 0 ? n : 1));
    a->key = len_str{n, 0, reinterpret_cast<char *>(tmp)};
    fm_cmprs(a);
  }
  if (opts & kAoKeepId) id.put_back(a);
  a->options = opts;
  const u8 r = fm_rdnxt(a);
  if (!r) {
    if (opts & kAoEqual) fm_uncmprs(a);
    if (!held(a->status)) s->state = kStrmActive;
    if (a->status == kFsEof) a->status = kFsNotFound;
  }
  if (tmp != nullptr) mm_free(tmp);
  a->key = caller_key;
  return r;
}

}  // namespace

u16 fm_trim_len(const arb *a, const PFB *pfb, bool rewrite) {
  u16 len = a->max_len < pfb->rec_len ? a->max_len : pfb->rec_len;
  const u8 *rec = a->rec.get();
  const u8 *image = pfb->null_rec.get();
  const u16 fixed = pfb->key_extent;
  while (len > fixed && len > 0 && rec[len - 1] == (image != nullptr ? image[len - 1] : 0)) --len;
  if (rewrite && len == 0) len = 1;
  return len;
}

u8 fm_read_rst(arb *a, STRM *s) {
  fscb *f = a->owner->rst.get();
  PFB *pfb = s->lfb->pfb.get();
  kept_id id;
  const u16 opts = a->options;
  const u32 wait = a->lock_wait;
  if (opts & kAoKeepId) id.take(a);
  a->options = static_cast<u16>(opts | kAoInRange);
  a->lock_wait = 0;
  a->rec_len = 0;
  u8 r;
  if ((opts & kAoById) || f == nullptr) {
    r = code_read(a, s);
  } else {
    s->pos_key = a->key_num;
    if (own_key(a, f)) {
      const len_str key = a->key;
      if (!(opts & kAoFirst)) {
        const u8 v = verify_pos_req(a, f);
        if (v == kPosOut) {
          r = 0;  // the check's status: past the end 200360, an equal key 200450
        } else if (v == kPosIn) {
          r = code_read(a, s);
        } else if (v == kPosLater) {
          a->options = static_cast<u16>((opts & kCallerHold) | kAoKeyArea |
                                        (f->type == kRstRange ? lo_opts(f) : kAoEqual));
          r = code_read(a, s);
        } else {
          sys_err(kModule, __LINE__, "fm_read() - bad position verification");
          r = 0;
        }
      } else {
        len_str pfx{};
        if (f->type == kRstRange && present(f->range.lo)) {
          a->key = f->range.lo;
          a->options = static_cast<u16>((opts & kCallerHold) | kAoKeyArea | lo_opts(f));
        } else if (f->type == kRstMatch && find_prefix(a, f, &pfx, a->key_num) != 0) {
          a->key = pfx;
          a->options = static_cast<u16>((opts & kCallerHold) | kAoKeyArea | kAoEqual);
        }
        r = code_read(a, s);
      }
      a->key = key;
    } else {
      r = code_read(a, s);
    }
  }
  a->options = opts;
  bool retried = false;
  for (;;) {
    a->lock_wait = wait;
    if (r || held(a->status)) {
      if (!(opts & kAoById)) s->state = kStrmOnRec;
      RESTORE_NULL(a, pfb);
      const u8 c = f != nullptr ? chk_pos(a, 0) : kPosIn;
      bool skip = c == kPosLater;
      if (c == kPosOut) {
        if (r && (opts & kAoHold)) drv_release(a, s);
        a->status = kFsNotFound;
        return 0;
      }
      if (c == kPosIn && (opts & kAoKeepId) && id.differs(a)) skip = true;
      if (c != kPosIn && c != kPosLater) {
        sys_err(kModule, __LINE__, "fm_read() - invalid chk_pos status");
        return 0;
      }
      if (skip) return skip_on(a, s, opts, id);
    }
    if (r || a->status != kFsHeldHere || (opts & kAoInRange) || retried) {
      if (r) {
        s->state = kStrmOnRec;
        if (fm_has_events(s)) return post_read(a);
      }
      return r;
    }
    // Held by another path of this process: read again so that the driver
    // takes the hold over.
    retried = true;
    a->lock_wait = 0;
    r = code_read(a, s);
    a->options = opts;
  }
}

u8 fm_rdnxt_loop(arb *a, STRM *s) {
  fscb *f = a->owner->rst.get();
  PFB *pfb = s->lfb->pfb.get();
  if (s->state == kStrmOpen) {
    const u8 key_num = a->key_num;
    const u16 options = a->options;
    const len_str key = a->key;
    len_str pfx{};
    if (f == nullptr) {
      a->key_num = 0;
      a->options = kAoFirst;
    } else if (f->type == kRstRange) {
      a->key_num = s->pos_key;
      if (present(f->range.lo)) {
        a->key = f->range.lo;
        a->options = static_cast<u16>(lo_opts(f) | kAoKeyArea | kAoMustFind);
      } else {
        a->options = kAoFirst;
      }
    } else if (f->type == kRstMatch && find_prefix(a, f, &pfx, a->key_num) != 0) {
      a->key = pfx;
      a->options = kAoKeyArea | kAoMustFind;
    } else {
      a->options = kAoFirst;
    }
    const bool keyed = !(a->options & kAoFirst);
    const u8 r = s->fn->start(a, s);
    a->key_num = key_num;
    a->options = options;
    a->key = key;
    if (!r) {
      if (!keyed) {
        sys_err(kModule, __LINE__, "initial positioning failed");
        return 0;
      }
      s->state = kStrmActive;
      if (a->status == kFsNotFound) a->status = kFsEof;
      return 0;
    }
  }
  kept_id id;
  const u16 opts = a->options;
  const u32 wait = a->lock_wait;
  if (opts & kAoKeepId) id.take(a);
  s->state = kStrmActive;
  if ((f != nullptr && f->type != kRstQuery) || (opts & kAoEqual)) {
    a->options = static_cast<u16>(opts | kAoInRange);
    a->lock_wait = 0;
  }
  auto restore = [&] {
    a->options = opts;
    a->lock_wait = wait;
  };
  bool retried = false;
  for (;;) {
    a->rec_len = 0;
    const u8 r = code_rdnxt(a, s);
    if (!r && !held(a->status)) {
      restore();
      return 0;
    }
    RESTORE_NULL(a, pfb);
    if ((opts & kAoEqual) && fm_key_cmp(a) != 0) {
      if (r && (opts & kAoHold)) drv_release(a, s);
      restore();
      a->status = kFsEof;
      return 0;
    }
    bool skip = false;
    if (f != nullptr) {
      const u8 c = chk_pos(a, 1);
      if (c == kPosOut) {
        if (r && (opts & kAoHold)) drv_release(a, s);
        restore();
        a->status = kFsEof;
        return 0;
      }
      if (c == kPosLater) {
        skip = true;
      } else if (c != kPosIn) {
        sys_err(kModule, __LINE__, "fm_rdnxt() - bad chk_pos status");
        restore();
        return 0;
      }
    }
    if (!skip && (opts & kAoKeepId) && id.differs(a)) skip = true;
    if (skip) {
      a->options = static_cast<u16>(a->options | kAoInRange | (r ? 0 : kAoSkipHeld));
      continue;
    }
    if (fm_has_events(s) && !post_read(a, r ? 0 : 1)) {
      if (!r) {
        restore();
        return 0;
      }
      continue;
    }
    restore();
    if (!r && !retried &&
        ((a->status == kFsHeldElsewhere && wait == kWaitForever) || (a->status == kFsHeldHere && !(opts & kAoInRange)))) {
      retried = true;
      continue;
    }
    s->state = kStrmOnRec;
    return r;
  }
}

u8 fm_start_rst(arb *a, STRM *s) {
  fscb *f = a->owner->rst.get();
  s->pos_key = a->key_num;
  const u16 opts = a->options;
  const len_str key = a->key;
  u8 r;
  if (!own_key(a, f)) {
    r = s->fn->start(a, s);
  } else if (!(opts & kAoFirst)) {
    const u8 v = verify_pos_req(a, f);
    if (v == kPosOut) {
      a->key = key;
      return (opts & kAoMustFind) ? 0 : 1;
    }
    if (v == kPosLater) a->options = static_cast<u16>(kAoKeyArea | (f->type == kRstRange ? lo_opts(f) : kAoEqual));
    r = s->fn->start(a, s);
    a->key = key;
    a->options = opts;
  } else {
    len_str pfx{};
    bool moved = false;
    if (f->type == kRstRange && present(f->range.lo)) {
      a->key = f->range.lo;
      a->options = static_cast<u16>((opts & kCallerHold) | lo_opts(f) | kAoKeyArea | kAoMustFind);
      moved = true;
    } else if (f->type == kRstMatch && find_prefix(a, f, &pfx, a->key_num) != 0) {
      a->key = pfx;
      a->options = static_cast<u16>((opts & kCallerHold) | kAoKeyArea | kAoMustFind);
      moved = true;
    }
    r = s->fn->start(a, s);
    a->key = key;
    a->options = opts;
    if (!r && moved && (f->type == kRstRange || a->status == kFsNotFound || a->status == kFsEof)) {
      s->state = kStrmOpen;
      return (opts & kAoMustFind) ? 0 : 1;
    }
  }
  s->state = r ? kStrmOnRec : kStrmActive;
  return r;
}

}  // namespace velt

using namespace velt;

void RESTORE_NULL(arb *a, PFB *pfb) {
  const u8 *image = pfb->null_rec.get();
  if (!pfb->var_len || image == nullptr || (a->options & kAoFast)) return;
  const u16 end = a->max_len < pfb->rec_len ? a->max_len : pfb->rec_len;
  const u16 len = a->rec_len;
  if (len >= end) return;
  std::memcpy(a->rec.get() + len, image + len, end - len);
}
