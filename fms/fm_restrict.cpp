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

// What a read, read next or start asks the driver for in place of the
// caller's own request. The driver's slots take the request from the access
// block, so it stands there for that one call only (with_request): the
// caller's options, wait, key and key number are back in place after it,
// also when the call unwinds, and every step of this file in between sees
// the caller's own.
struct request {
  u16 options;
  u32 lock_wait;
  len_str key;
  u8 key_num;
};

request own_request(const arb *a) { return request{a->options, a->lock_wait, a->key, a->key_num}; }

class with_request {
 public:
  with_request(arb *a, const request &r) : a_(a), caller_(own_request(a)) { put(r); }
  ~with_request() { put(caller_); }
  with_request(const with_request &) = delete;
  with_request &operator=(const with_request &) = delete;

 private:
  void put(const request &r) {
    a_->options = r.options;
    a_->lock_wait = r.lock_wait;
    a_->key = r.key;
    a_->key_num = r.key_num;
  }
  arb *a_;
  request caller_;
};

u8 read_as(arb *a, STRM *s, const request &r) {
  const with_request in(a, r);
  return code_read(a, s);
}
u8 rdnxt_as(arb *a, STRM *s, const request &r) {
  const with_request in(a, r);
  return code_rdnxt(a, s);
}
u8 start_as(arb *a, STRM *s, const request &r) {
  const with_request in(a, r);
  return s->fn->start(a, s);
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
};

// A prefix or a range on the access block's own key: the requested key is
// checked against it.
bool own_key(const arb *a, const fscb *f) {
  return f->type == kRstMatch || (f->type == kRstRange && f->range.key_num == a->key_num);
}

// What a read next keeps to: the caller's options, under kAoEqual the key
// the records must equal (a key area), under kAoKeepId the identifier
// (null: the access block's, as it is after the first positioning).
struct next_req {
  u16 options;
  len_str equal;
  const kept_id *id;
};

u8 next_loop(arb *a, STRM *s, const next_req &n);

// The read of a record that lies after a skipped one: a read next that
// keeps to equal keys (those of the record skipped) when the caller asked
// for them, and to the identifier under option 0x0400.
u8 skip_on(arb *a, STRM *s, u16 opts, const kept_id &id) {
  next_req n{opts, a->key, &id};
  u8 *tmp = nullptr;
  if (!(opts & kAoKeyArea) && (opts & kAoEqual)) {
    const u16 len = cmprs_into(a, len_str{});
    tmp = static_cast<u8 *>(fm_zalloc(len != 0 ? len : 1));
    n.equal = len_str{len, 0, reinterpret_cast<char *>(tmp)};
    cmprs_into(a, n.equal);
  }
  u8 r;
  if (s->state == kStrmActive) {
    a->status = kFsNoPosition;
    r = 0;
  } else {
    r = next_loop(a, s, n);
  }
  if (!r) {
    if (opts & kAoEqual) uncmprs_from(a, n.equal);
    if (!held(a->status)) s->state = kStrmActive;
    if (a->status == kFsEof) a->status = kFsNotFound;
  }
  if (tmp != nullptr) mm_free(tmp);
  return r;
}

u8 next_loop(arb *a, STRM *s, const next_req &n) {
  fscb *f = a->owner->rst.get();
  PFB *pfb = s->lfb->pfb.get();
  const u16 opts = n.options;
  if (s->state == kStrmOpen) {
    request first = own_request(a);
    first.options = opts;
    len_str pfx{};
    if (f == nullptr) {
      first.key_num = 0;
      first.options = kAoFirst;
    } else if (f->type == kRstRange) {
      first.key_num = s->pos_key;
      if (present(f->range.lo)) {
        first.key = f->range.lo;
        first.options = static_cast<u16>(lo_opts(f) | kAoKeyArea | kAoMustFind);
      } else {
        first.options = kAoFirst;
      }
    } else if (f->type == kRstMatch && find_prefix(a, f, &pfx, a->key_num) != 0) {
      first.key = pfx;
      first.options = kAoKeyArea | kAoMustFind;
    } else {
      first.options = kAoFirst;
    }
    const bool keyed = !(first.options & kAoFirst);
    if (!start_as(a, s, first)) {
      if (!keyed) {
        sys_err(kModule, __LINE__, "initial positioning failed");
        return 0;
      }
      s->state = kStrmActive;
      if (a->status == kFsNotFound) a->status = kFsEof;
      return 0;
    }
  }
  kept_id own_id;
  const kept_id *id = n.id;
  if (id == nullptr) {
    if (opts & kAoKeepId) own_id.take(a);
    id = &own_id;
  }
  s->state = kStrmActive;
  // Inside a restriction, or among equal keys, a hold is not waited for
  // and a record held here fails at once.
  request next = own_request(a);
  next.options = opts;
  if ((f != nullptr && f->type != kRstQuery) || (opts & kAoEqual)) {
    next.options = static_cast<u16>(opts | kAoInRange);
    next.lock_wait = 0;
  }
  // A query restriction alone leaves every record its driver serves in
  // place: there is no position to check.
  const bool positioned = f != nullptr && (f->type != kRstQuery || f->next);
  bool retried = false;
  for (;;) {
    a->rec_len = 0;
    const u8 r = rdnxt_as(a, s, next);
    if (!r && !held(a->status)) return 0;
    RESTORE_NULL(a, pfb);
    if ((opts & kAoEqual) && key_cmp_with(a, n.equal) != 0) {
      if (r && (opts & kAoHold)) drv_release(a, s);
      a->status = kFsEof;
      return 0;
    }
    bool skip = false;
    if (positioned) {
      const u8 c = chk_pos(a, 1);
      if (c == kPosOut) {
        if (r && (opts & kAoHold)) drv_release(a, s);
        a->status = kFsEof;
        return 0;
      }
      if (c == kPosLater) {
        skip = true;
      } else if (c != kPosIn) {
        sys_err(kModule, __LINE__, "fm_rdnxt() - bad chk_pos status");
        return 0;
      }
    }
    if (!skip && (opts & kAoKeepId) && id->differs(a)) skip = true;
    if (skip) {
      next.options = static_cast<u16>(next.options | kAoInRange | (r ? 0 : kAoSkipHeld));
      continue;
    }
    if (fm_has_events(s) && !post_read(a, r ? 0 : 1)) {
      if (!r) return 0;
      continue;
    }
    if (!r && !retried &&
        ((a->status == kFsHeldElsewhere && a->lock_wait == kWaitForever) ||
         (a->status == kFsHeldHere && !(opts & kAoInRange)))) {
      // Once more with the caller's own wait and options.
      retried = true;
      next = own_request(a);
      next.options = opts;
      continue;
    }
    s->state = kStrmOnRec;
    return r;
  }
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
  if (opts & kAoKeepId) id.take(a);
  // A hold is not waited for here, and a record held here fails at once.
  request req = own_request(a);
  req.options = static_cast<u16>(opts | kAoInRange);
  req.lock_wait = 0;
  a->rec_len = 0;
  u8 r;
  if ((opts & kAoById) || f == nullptr) {
    r = read_as(a, s, req);
  } else {
    s->pos_key = a->key_num;
    if (own_key(a, f)) {
      if (!(opts & kAoFirst)) {
        len_str start{};
        const u8 v = verify_pos_req(a, f, &start);
        if (v == kPosOut) {
          r = 0;  // the check's status: past the end 200360, an equal key 200450
        } else if (v == kPosIn) {
          r = read_as(a, s, req);
        } else if (v == kPosLater) {
          req.options =
              static_cast<u16>((opts & kCallerHold) | kAoKeyArea | (f->type == kRstRange ? lo_opts(f) : kAoEqual));
          req.key = start;
          r = read_as(a, s, req);
        } else {
          sys_err(kModule, __LINE__, "fm_read() - bad position verification");
          r = 0;
        }
      } else {
        len_str pfx{};
        if (f->type == kRstRange && present(f->range.lo)) {
          req.key = f->range.lo;
          req.options = static_cast<u16>((opts & kCallerHold) | kAoKeyArea | lo_opts(f));
        } else if (f->type == kRstMatch && find_prefix(a, f, &pfx, a->key_num) != 0) {
          req.key = pfx;
          req.options = static_cast<u16>((opts & kCallerHold) | kAoKeyArea | kAoEqual);
        }
        r = read_as(a, s, req);
      }
    } else {
      r = read_as(a, s, req);
    }
  }
  bool retried = false;
  for (;;) {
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
    request again = own_request(a);
    again.lock_wait = 0;
    r = read_as(a, s, again);
  }
}

u8 fm_rdnxt_loop(arb *a, STRM *s) { return next_loop(a, s, next_req{a->options, a->key, nullptr}); }

u8 fm_start_rst(arb *a, STRM *s) {
  fscb *f = a->owner->rst.get();
  s->pos_key = a->key_num;
  const u16 opts = a->options;
  u8 r;
  if (!own_key(a, f)) {
    r = s->fn->start(a, s);
  } else if (!(opts & kAoFirst)) {
    len_str start{};
    const u8 v = verify_pos_req(a, f, &start);
    if (v == kPosOut) return (opts & kAoMustFind) ? 0 : 1;
    request req = own_request(a);
    if (v == kPosLater) {
      req.options = static_cast<u16>(kAoKeyArea | (f->type == kRstRange ? lo_opts(f) : kAoEqual));
      req.key = start;
    }
    r = start_as(a, s, req);
  } else {
    len_str pfx{};
    bool moved = false;
    request req = own_request(a);
    if (f->type == kRstRange && present(f->range.lo)) {
      req.key = f->range.lo;
      req.options = static_cast<u16>((opts & kCallerHold) | lo_opts(f) | kAoKeyArea | kAoMustFind);
      moved = true;
    } else if (f->type == kRstMatch && find_prefix(a, f, &pfx, a->key_num) != 0) {
      req.key = pfx;
      req.options = static_cast<u16>((opts & kCallerHold) | kAoKeyArea | kAoMustFind);
      moved = true;
    }
    r = start_as(a, s, req);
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
