// Element numbers: area kind x 1000000 + a number within the area kind,
// handed out lowest free first from the application's BITMAP design file
// and kept from one compile to the next while nobody else uses them.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "fms/fm.h"

namespace {

constexpr const char *kModule = "DD";
constexpr u32 kPerKind = 1000000;
constexpr u32 kUsedBytes = 50;

// Area kind by share bytes (a, b), rows a and columns b from -1 to 3.
constexpr i8 kShr[5][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 5, 6, 7, 8}, {0, 9, 10, 11, 12},
};

bool share_ok(i8 v) { return v >= -1 && v <= 3; }

// Reads block k of an area kind with a hold.
u8 read_block(arb *a, dd_bitmap *r, u32 kind, u32 k) {
  std::memset(r, 0, sizeof *r);
  r->area_kind = kind;
  r->block = k;
  a->rec = reinterpret_cast<u8 *>(r);
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  return fm_read(a);
}

u8 write_block(arb *a, dd_bitmap *r, bool rewrite) {
  a->rec = reinterpret_cast<u8 *>(r);
  a->rec_len = sizeof *r;
  a->options = 0;
  return rewrite ? fm_rewrite(a) : fm_write(a);
}

// Adds an empty block and reads it again with a hold; false after a fatal
// report.
bool add_block(arb *a, dd_bitmap *r, u32 kind, u32 k, const char *write_text, const char *read_text) {
  std::memset(r, 0, sizeof *r);
  r->area_kind = kind;
  r->block = k;
  if (!write_block(a, r, false)) {
    checkstat(a->status, write_text, kModule, __LINE__);
    return false;
  }
  if (!read_block(a, r, kind, k)) {
    checkstat(a->status, read_text, kModule, __LINE__);
    return false;
  }
  return true;
}

// The FILE record whose element-number key (1 or 2) is c belongs to another
// file; false after a fatal report.
bool other_file(dd_blk *b, u32 c, bool *taken) {
  u8 rec[kFileRecLen];
  for (u8 key = 1; key <= 2; ++key) {
    std::memset(rec, ' ', sizeof rec);
    put_u32le(rec + (key == 1 ? kFiElemNo1 : kFiElemNo2), c);
    arb *a = b->fi;
    a->rec = rec;
    a->key_num = key;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (fm_read(a)) {
      if (std::memcmp(rec, b->name, 8) != 0) *taken = true;
    } else if (a->status != kFsNotFound) {
      checkstat(a->status, "Bad file read ", kModule, __LINE__);
      return false;
    }
  }
  return true;
}

// An element that carries the number c and belongs to another file (no name)
// or has another name; false after a fatal report.
bool other_element(dd_blk *b, u32 c, const char *name, bool *taken) {
  fm_att_req req{};
  arb *s = FM_ATTACH(b->elem, &req, com->level);
  if (s == nullptr) {
    checkstat(b->elem->status, "Bad constraint", kModule, __LINE__);
    return false;
  }
  DELEM e;
  std::memset(&e, 0, sizeof e);
  e.elem_no = c;
  s->rec = reinterpret_cast<u8 *>(&e);
  s->max_len = sizeof e;
  s->key_num = 3;
  s->key_end = nullptr;
  s->options = 0;
  if (fm_start(s)) {
    for (;;) {
      s->rec = reinterpret_cast<u8 *>(&e);
      s->max_len = sizeof e;
      s->options = 0;
      if (!fm_rdnxt(s) || e.elem_no != c) break;
      const bool mine = name == nullptr ? std::memcmp(e.fi_name, b->name, 8) == 0
                                        : std::memcmp(e.elem_name, name, sizeof e.elem_name) == 0;
      if (!mine) {
        *taken = true;
        break;
      }
    }
  }
  fm_detach(s);
  return true;
}

}  // namespace

i32 shr_tbl(i8 a, i8 b) {
  if (!share_ok(a) || !share_ok(b)) return -1;
  return kShr[a + 1][b + 1];
}

bool bit_find(dd_blk *b, u32 *n, u32 g) {
  arb *a = b->bitmap;
  dd_bitmap r;
  if (!read_block(a, &r, g, 1)) {
    if (a->status != kFsNotFound) {
      checkstat(a->status, "Read bitmap fi", kModule, __LINE__);
      return false;
    }
    if (!add_block(a, &r, g, 1, "Bitmap read", "Bitmap read")) return false;
  }
  const u32 hwm = r.hwm;
  if (*n != 0 && *n <= hwm) return true;

  u32 number = 0;
  for (u32 k = 1;; ++k) {
    if (k > 1) {
      fm_release(a);
      if (!read_block(a, &r, g, k)) {
        if (a->status != kFsNotFound) {
          checkstat(a->status, "Bad bitmap read", kModule, __LINE__);
          return false;
        }
        if (!add_block(a, &r, g, k, "Bad bitmap write ", "Bad bitmap read")) return false;
      }
    }
    u32 i = 0;
    while (i < kUsedBytes && r.bits[i] == 0xFF) ++i;
    if (i == kUsedBytes) continue;
    u32 bit = 0;
    while ((r.bits[i] >> bit) & 1) ++bit;
    r.bits[i] = static_cast<u8>(r.bits[i] | (1u << bit));
    number = kBitsPerBlock * (k - 1) + 8 * i + bit + 1;
    break;
  }
  if (!write_block(a, &r, true)) {
    checkstat(a->status, "Bitmap rewrite ", kModule, __LINE__);
    return false;
  }
  if (number > hwm) {
    if (!read_block(a, &r, g, 1)) {
      checkstat(a->status, "Bad bitmap rewrite ", kModule, __LINE__);
      return false;
    }
    r.hwm = number;
    if (!write_block(a, &r, true)) {
      checkstat(a->status, "Bad bitmap rewrite ", kModule, __LINE__);
      return false;
    }
  }
  *n = number;
  return true;
}

bool proc_ano(dd_blk *b, u32 *elem_no, i8 a, i8 c, u8 kind, const char *name) {
  i32 g = shr_tbl(a, c);
  if (g < 0) {
    if (kind == kAnoWork)
      dd_err(b, 100820, kDdField, name);
    else
      dd_err(b, 100820, kDdFile, b->name);
    return false;
  }
  if ((kind == 1 || kind == 2) && g > 2) g = 2;
  const u32 area = static_cast<u32>(g);

  if (*elem_no != 0 && *elem_no / kPerKind != area) {
    const u32 old = *elem_no % kPerKind;
    dd_bitmap r;
    arb *bm = b->bitmap;
    if (old != 0 && read_block(bm, &r, *elem_no / kPerKind, (old - 1) / kBitsPerBlock + 1)) {
      const u32 m = old - kBitsPerBlock * (r.block - 1) - 1;
      r.bits[m / 8] = static_cast<u8>(r.bits[m / 8] & ~(1u << (m % 8)));
      if (!write_block(bm, &r, true)) {
        checkstat(bm->status, "Bad BITMAP write", kModule, __LINE__);
        return false;
      }
    }
    *elem_no = 0;
  }

  u32 n = *elem_no % kPerKind;
  for (;;) {
    if (!bit_find(b, &n, area)) return false;
    const u32 cand = area * kPerKind + n;
    bool taken = false;
    if (!other_file(b, cand, &taken)) return false;
    if (!taken && !other_element(b, cand, name, &taken)) return false;
    if (!taken) {
      *elem_no = cand;
      return true;
    }
    n = 0;
  }
}
