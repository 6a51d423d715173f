// Keys, positions and ranges: moving key values between record form (each
// segment at its record offset) and stored form (segments back to back in
// key order), comparing them segment by segment, partial key lengths, and
// deciding whether a requested key or a record read lies inside the
// restriction of an access path.
//
// Comparisons work on the values in place, without conversion or
// allocation; 16- and 32-bit values are read byte-wise, so record offsets
// need no alignment. Internal errors go to the system-error routine with the
// module name FMREC.
#include <cstring>

#include "core/mark.h"
#include "fms/fms.h"
#include "fms/fms_int.h"
#include "types/pd.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMREC";

bool is_integer(u8 type) { return type != kCmpPacked && type != kCmpBytes && type >= kCmpU8 && type <= kCmpI32s; }

u8 width_of(u8 type) {
  switch (type) {
    case kCmpU8:
    case kCmpI8:
      return 1;
    case kCmpU16:
    case kCmpI16:
      return 2;
    default:
      return 4;
  }
}

// Reads an integer of n bytes (at most 4) in machine order, extended to 64
// bits with or without its sign.
// (Each width is read by a fixed-size load: a copy of a variable length
// would be a call, on every key comparison.)
inline i64 read_int(const u8 *p, u16 n, bool is_signed) {
  u32 v = 0;  // little-endian machine: the low bytes come first
  if (n >= 4) {
    std::memcpy(&v, p, 4);
  } else if (n >= 2) {
    u16 h;
    std::memcpy(&h, p, 2);
    v = n == 3 ? h | u32{p[2]} << 16 : h;
  } else if (n == 1) {
    v = p[0];
  }
  if (is_signed && n < 4 && n != 0 && (v >> (8 * n - 1)) & 1) v |= ~0u << (8 * n);
  return is_signed ? static_cast<i64>(static_cast<i32>(v)) : static_cast<i64>(v);
}

// A key of the open file: its compare segments, its descriptor, the stored
// length of the whole key, and the stream it was found through.
struct key_view {
  const SSB *segs = nullptr;
  u16 seg_cnt = 0;
  const KDB *kdb = nullptr;
  u16 full = 0;
  STRM *strm = nullptr;
};

STRM *current_stream(const arb *a) {
  const SARB *s = a->owner.get();
  return s != nullptr ? s->cur.get() : nullptr;
}

PFB *stream_pfb(const STRM *s) {
  const LFB *l = s != nullptr ? s->lfb.get() : nullptr;
  return l != nullptr ? l->pfb.get() : nullptr;
}

bool view_of(const PFB *pfb, u8 key_num, key_view *v) {
  int i = pfb_key(pfb, key_num);
  if (i < 0 || !pfb->pkb || !pfb->kdb) return false;
  const PKB &k = pfb->pkb.get()[i];
  v->segs = k.ssb.get();
  v->seg_cnt = k.cnt;
  v->kdb = &pfb->kdb.get()[i];
  v->full = 0;
  for (u16 j = 0; j < v->seg_cnt; ++j) v->full = static_cast<u16>(v->full + v->segs[j].length);
  return true;
}

// The access block's key; false, after an internal error naming who, when
// the block has no current stream or its key number is no key of the file.
bool access_key(const arb *a, const char *who, key_view *v) {
  v->strm = current_stream(a);
  if (v->strm == nullptr) {
    sys_err(kModule, __LINE__, "%s - missing current stream", who);
    return false;
  }
  if (!view_of(stream_pfb(v->strm), a->key_num, v)) {
    sys_err(kModule, __LINE__, "%s - key %u is not a key of the file", who, a->key_num);
    return false;
  }
  return true;
}

// A length limit as the transfer block takes it: the whole key is 0.
u8 limit_of(u16 len, u16 full) { return len == 0 || len >= full ? 0 : static_cast<u8>(len); }

// The search key of fm_search_key, with the key area given (null: the
// record buffer's key).
fm_key_value search_key(const arb *a, const len_str *area, const SSB *segs, u16 seg_cnt, u16 full) {
  if (area != nullptr) {
    if (!area->str) return fm_key_value{nullptr, 1, 0};
    return fm_key_value{reinterpret_cast<const u8 *>(area->str.get()), 1, area->len < full ? area->len : full};
  }
  if (!a->rec) return fm_key_value{nullptr, 0, 0};
  const u8 *rec = a->rec.get();
  return fm_key_value{rec, 0, a->key_end ? fm_lsb_to_len(rec, a->key_end.get(), seg_cnt, segs) : full};
}

// The requested length of a key: the key area's length when it is set
// (with kAoKeyArea for a request, always for a transfer; null: none), else
// the marked partial length, else the whole key. Never more than the whole
// key.
u16 requested_len(const arb *a, const key_view &k, const len_str *area) {
  const fm_key_value v = search_key(a, area != nullptr && area->str ? area : nullptr, k.segs, k.seg_cnt, k.full);
  return v.val != nullptr ? v.len : k.full;
}

i32 compare(const u8 *first, bool first_stored, const u8 *second, bool second_stored, u8 limit, const SSB *segs,
            u16 seg_cnt) {
  seg_xfer x{const_cast<u8 *>(first), second, first_stored, second_stored, limit, static_cast<u8>(seg_cnt), segs};
  return fm_cmp(&x);
}

bool present(const len_str &v) { return v.str && v.len != 0; }

// A range bound compared over the smaller of its own length and len (an
// empty value compares equal).
i32 cmp_bound(const u8 *value, bool stored, const len_str &bound, u16 len, const key_view &k) {
  u16 n = bound.len < len ? bound.len : len;
  if (n == 0) return 0;
  return compare(value, stored, reinterpret_cast<const u8 *>(bound.str.get()), true, limit_of(n, k.full), k.segs,
                 k.seg_cnt);
}

// Whether an equal-key read asked for the whole key.
bool whole_key_asked(const arb *a, const key_view &k) {
  if (a->options & kAoKeyArea) return a->key.str && a->key.len >= k.full;
  return !a->key_end;
}

}  // namespace
}  // namespace velt

using namespace velt;

i32 seg_cmp(u8 type, const u8 *a, const u8 *b, u16 length, u8 order) {
  i32 d = 0;
  switch (type) {
    case kCmpU8:
    case kCmpU16:
    case kCmpI32:
    case kCmpI8:
    case kCmpI16:
    case kCmpI32s: {
      u16 n = width_of(type) < length ? width_of(type) : length;
      // A 4-byte value of type 3 is signed; a shorter one is the unsigned
      // value of its bytes.
      bool is_signed = type == kCmpI8 || type == kCmpI16 || type == kCmpI32s || (type == kCmpI32 && n == 4);
      i64 va = read_int(a, n, is_signed), vb = read_int(b, n, is_signed);
      d = va < vb ? -1 : va > vb ? 1 : 0;
      break;
    }
    case kCmpPacked:
      if (length != 0) d = pd_cmp(a, length, b, length);
      break;
    case kCmpBytes:
      if (length != 0) d = std::memcmp(a, b, length);
      break;
    default:
      sys_err(kModule, __LINE__, "fmrec, seg_cmp entered default in switch");
      return 0;
  }
  d = d < 0 ? -1 : d > 0 ? 1 : 0;
  return order == kAscending ? d : -d;
}

namespace {

// Walks the segments that take part: without a limit each in full; with
// one, each with the smaller of its length and the limit left, which then
// falls by the segment's whole length. f(segment, first's bytes, second's
// bytes, bytes taking part) answers non-zero to stop the walk with it.
template <class F>
i32 walk_segs(const seg_xfer *x, F f) {
  i32 left = x->limit;
  u16 pos = 0;  // running position of a stored-form value
  for (u8 i = 0; i < x->seg_cnt; ++i) {
    const SSB &s = x->segs[i];
    u16 take = s.length;
    if (x->limit != 0) {
      if (left <= 0) break;
      if (left < take) take = static_cast<u16>(left);
      left -= s.length;
    }
    u8 *a = x->first + (x->first_stored ? pos : s.offset);
    const u8 *b = x->second + (x->second_stored ? pos : s.offset);
    pos = static_cast<u16>(pos + s.length);
    if (i32 r = f(s, a, b, take)) return r;
  }
  return 0;
}

}  // namespace

void fm_cpy(const seg_xfer *x) {
  u16 full = 0;
  for (u8 i = 0; i < x->seg_cnt; ++i) full = static_cast<u16>(full + x->segs[i].length);
  if (x->first_stored && x->second_stored) {
    u16 n = x->limit != 0 && x->limit < full ? x->limit : full;
    std::memmove(x->first, x->second, n);
    return;
  }
  walk_segs(x, [](const SSB &, u8 *dst, const u8 *src, u16 take) {
    std::memmove(dst, src, take);
    return 0;
  });
}

// Integer segments compare whole values. One that the limit cuts short is
// whole only where both values are in record form; a stored value holds no
// bytes beyond the limit, so there the cut segment takes no part.
i32 fm_cmp(const seg_xfer *x) {
  const bool stored = x->first_stored || x->second_stored;
  return walk_segs(x, [stored](const SSB &s, const u8 *a, const u8 *b, u16 take) {
    if (is_integer(s.type) && take < s.length) {
      if (stored) return 0;
      take = s.length;
    }
    return seg_cmp(s.type, a, b, take, s.order);
  });
}

u16 fm_lsb_to_len(const u8 *record, const u8 *lsb, u16 seg_cnt, const SSB *segs) {
  u16 sum = 0;
  for (u16 i = 0; i < seg_cnt; ++i) {
    const u8 *start = record + segs[i].offset;
    if (lsb >= start && lsb < start + segs[i].length) return static_cast<u16>(sum + (lsb - start) + 1);
    sum = static_cast<u16>(sum + segs[i].length);
  }
  return sum;
}

fm_key_value fm_search_key(const arb *a, bool from_area, const SSB *segs, u16 seg_cnt, u16 full) {
  return search_key(a, from_area ? &a->key : nullptr, segs, seg_cnt, full);
}

u16 velt::cmprs_into(const arb *a, const len_str &area) {
  key_view k;
  if (!access_key(a, "fm_cmprs()", &k)) return 0;
  if (!area.str) return requested_len(a, k, nullptr);
  u16 len = requested_len(a, k, &area);
  seg_xfer x{reinterpret_cast<u8 *>(area.str.get()),
             a->rec.get(),
             1,
             0,
             limit_of(len, k.full),
             static_cast<u8>(k.seg_cnt),
             k.segs};
  if (a->rec && len != 0) fm_cpy(&x);
  return area.len;
}

void velt::uncmprs_from(const arb *a, const len_str &area) {
  key_view k;
  if (!access_key(a, "fm_uncmprs()", &k)) return;
  u16 len = requested_len(a, k, &area);
  if (!area.str || !a->rec || len == 0) return;
  seg_xfer x{a->rec.get(),
             reinterpret_cast<const u8 *>(area.str.get()),
             0,
             1,
             limit_of(len, k.full),
             static_cast<u8>(k.seg_cnt),
             k.segs};
  fm_cpy(&x);
}

i32 velt::key_cmp_with(const arb *a, const len_str &area) {
  key_view k;
  if (!access_key(a, "fm_key_cmp()", &k)) return 0;
  u16 len = requested_len(a, k, &area);
  if (!area.str || !a->rec || len == 0) return 0;
  return compare(a->rec.get(), false, reinterpret_cast<const u8 *>(area.str.get()), true, limit_of(len, k.full), k.segs,
                 k.seg_cnt);
}

u16 fm_cmprs(arb *a) { return cmprs_into(a, a->key); }
void fm_uncmprs(arb *a) { uncmprs_from(a, a->key); }
i32 fm_key_cmp(arb *a) { return key_cmp_with(a, a->key); }

u16 find_prefix(arb *a, fscb *f, len_str *out, u8 key_num) {
  auto &m = f->match;
  *out = len_str{};
  if (m.cache_kdb && m.cache_kdb->key_num == key_num) {
    out->len = m.pfx_len;
    out->str = reinterpret_cast<char *>(m.pfx.get());
    return m.pfx_len;
  }
  STRM *s = current_stream(a);
  if (s == nullptr) {
    a->status = kFsNoStream;
    return 0;
  }
  PFB *pfb = stream_pfb(s);
  int ki = pfb_key(pfb, key_num);
  if (ki < 0 || !pfb->kdb) return 0;
  const KDB &kdb = pfb->kdb.get()[ki];
  const SDB *sdb = kdb.sdb.get();
  const fld_ent *ents = m.ents.get();
  const u8 *vals = m.val.get();
  u8 *pfx = m.pfx.get();
  u16 len = 0;
  for (u8 si = 0; si < kdb.seg_cnt && sdb != nullptr; ++si) {
    u16 added = 0, vpos = 0;
    for (u16 e = 0; e < m.ent_cnt; vpos = static_cast<u16>(vpos + ents[e].length), ++e) {
      if (ents[e].fld_num > sdb[si].fld_num) break;
      if (ents[e].fld_num < sdb[si].fld_num) continue;
      // The prefix buffer is as long as the values; a key naming a field
      // twice cannot take more.
      if (len + ents[e].length > m.val_len || vpos + ents[e].length > m.val_len) break;
      std::memcpy(pfx + len, vals + vpos, ents[e].length);
      len = static_cast<u16>(len + ents[e].length);
      added = static_cast<u16>(added + ents[e].length);
    }
    if (added != sdb[si].length) break;
  }
  m.cache_kdb = len != 0 ? const_cast<KDB *>(&kdb) : nullptr;
  m.pfx_len = len;
  out->len = len;
  out->str = reinterpret_cast<char *>(pfx);
  return len;
}

u8 chk_pos(arb *a, u8 next) {
  STRM *s = current_stream(a);
  if (s == nullptr) {
    sys_err(kModule, __LINE__, "chk_pos() - missing current stream");
    return kPosOut;
  }
  const PFB *pfb = stream_pfb(s);
  const u8 *rec = a->rec.get();
  u8 ans = kPosIn;
  for (fscb *f = a->owner->rst.get(); f != nullptr; f = f->next.get()) {
    switch (f->type) {
      case kRstRange: {
        const auto &r = f->range;
        key_view k;
        if (!view_of(pfb, r.key_num, &k)) {
          sys_err(kModule, __LINE__, "chk_pos() - key %u is not a key of the file", r.key_num);
          return kPosOut;
        }
        const bool single = r.lo_flags & kRngSingle;
        if (present(r.hi) || (single && present(r.lo))) {
          const len_str &upper = present(r.hi) ? r.hi : r.lo;
          i32 c = cmp_bound(rec, false, upper, upper.len, k);
          if (c > 0 || (c == 0 && (r.hi_flags & kRngExcl))) {
            if (s->pos_key == r.key_num) return kPosOut;
            ans = kPosLater;
          }
        }
        if (ans == kPosIn && present(r.lo)) {
          i32 c = cmp_bound(rec, false, r.lo, r.lo.len, k);
          if (c < 0 || (c == 0 && (r.lo_flags & kRngExcl))) ans = kPosLater;
        }
        if (!next && ans == kPosLater) {
          if (a->options & kAoById) return kPosOut;
          key_view req;
          if ((a->options & kAoEqual) && view_of(pfb, a->key_num, &req) && whole_key_asked(a, req) &&
              (!(k.kdb->flags & kKeyDups) || s->pos_key == r.key_num))
            return kPosOut;
        }
        break;
      }
      case kRstQuery:
        break;
      case kRstMatch: {
        if (ans != kPosIn) break;
        const auto &m = f->match;
        const u8 *vals = m.val.get();
        len_str pfx;
        u16 plen = find_prefix(a, f, &pfx, a->key_num);
        if (plen == 0) {
          ans = compare(rec, false, vals, true, 0, m.ssb.get(), m.ent_cnt) == 0 ? kPosIn : kPosLater;
          break;
        }
        // The prefix is a partial key in stored form: compare it over the
        // key's own segments, whose order says what lies below and above.
        key_view k;
        if (!view_of(pfb, a->key_num, &k)) return kPosOut;
        const bool whole = plen >= k.full;
        const bool dups = k.kdb->flags & kKeyDups;
        i32 c = compare(rec, false, reinterpret_cast<const u8 *>(pfx.str.get()), true, limit_of(plen, k.full), k.segs,
                        k.seg_cnt);
        if (c != 0) {
          if (whole && !dups) return kPosOut;
          if (c > 0) return kPosOut;
          ans = kPosLater;
          break;
        }
        if (compare(rec, false, vals, true, 0, m.ssb.get(), m.ent_cnt) == 0) break;
        if (dups || !whole) {
          ans = kPosLater;
          break;
        }
        return kPosOut;
      }
      default:
        sys_err(kModule, __LINE__, "chk_pos() - invalid fscb_type");
        return kPosOut;
    }
  }
  return ans;
}

u8 verify_pos_req(arb *a, fscb *f, len_str *start) {
  key_view k;
  if (!access_key(a, "verify_pos_req()", &k)) {
    a->status = kFsNoStream;
    return kPosOut;
  }
  const fm_key_value asked = fm_search_key(a, a->options & kAoKeyArea, k.segs, k.seg_cnt, k.full);
  if (asked.val == nullptr) return kPosIn;  // no key to check; the driver reports it
  const bool stored = asked.stored;
  const u8 *req = asked.val;
  const u16 len = asked.len;
  const u32 miss = (a->options & kAoEqual) ? kFsNotFound : kFsEof;
  switch (f->type) {
    case kRstRange: {
      const auto &r = f->range;
      const bool single = r.lo_flags & kRngSingle;
      if (present(r.hi) || (single && present(r.lo))) {
        const len_str &upper = present(r.hi) ? r.hi : r.lo;
        i32 c = cmp_bound(req, stored, upper, len, k);
        // A partial key equal to the first bytes of an excluded end lies
        // before it: only a key as long as the end can be the end itself.
        if (c > 0 || (c == 0 && (r.hi_flags & kRngExcl) && len >= upper.len)) {
          k.strm->state = kStrmActive;
          a->status = miss;
          return kPosOut;
        }
      }
      if (present(r.lo)) {
        switch (cmp_bound(req, stored, r.lo, len, k)) {
          case -1:
            if (single) {
              k.strm->state = kStrmActive;
              a->status = miss;
              return kPosOut;
            }
            *start = r.lo;
            return kPosLater;
          case 0:
            if (r.lo_flags & kRngExcl) {
              *start = r.lo;
              return kPosLater;
            }
            return kPosIn;
          case 1:
            return kPosIn;
          default:
            sys_err(kModule, __LINE__, "fmrec, verify_pos_req entered default in switch");
            return kPosOut;
        }
      }
      return kPosIn;
    }
    case kRstMatch: {
      len_str pfx;
      u16 plen = find_prefix(a, f, &pfx, a->key_num);
      if (plen == 0) return kPosIn;
      // A requested key shorter than the prefix is compared over its own
      // length; equal there, it lies at or before the prefix.
      u16 n = plen < len ? plen : len;
      i32 c = n == 0 ? 0
                     : compare(req, stored, reinterpret_cast<const u8 *>(pfx.str.get()), true, limit_of(n, k.full),
                               k.segs, k.seg_cnt);
      if (c == 0 && len < plen) c = -1;
      switch (c) {
        case -1:
          *start = pfx;
          return kPosLater;
        case 0:
          return kPosIn;
        case 1:
          a->status = kFsNotFound;
          return kPosOut;
        default:
          sys_err(kModule, __LINE__, "fmrec, verify_pos_req entered default in switch");
          return kPosOut;
      }
    }
    default:
      sys_err(kModule, __LINE__, "verify_pos_req() we should never get here!!!");
      return kPosOut;
  }
}
