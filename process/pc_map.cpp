// The field map between two elements. Each side is a stream of fragments:
// a plain element is one fragment, a group the plain fields that follow its
// header in its file up to its last field. Elements are worked on in copies:
// the ELEMENT records, for the system's own design files held in memory,
// are never written.
#include "process/pc_map.h"

#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc_int.h"

namespace velt {
namespace {

constexpr const char *kModule = "PCBLD";

struct side {
  arb *path = nullptr;  // over the ELEMENT records of the group's file
  DELEM rec{};          // the record being read
  char last[22]{};      // the group's last field
  u8 more = 0;
  bool done = false;  // exhausted
  i32 off = 0;
  u16 rem = 0;
  u16 type = 0;
};

void take(side *s, const DELEM *e) {
  if (e == nullptr) {
    s->done = true;
    return;
  }
  s->off = e->elem_off;
  s->rem = e->elem_len;
  s->type = e->fld_no;
}

// The next plain field of the group, skipping nested group headers.
void next(side *s) {
  if (s->path == nullptr) {
    s->done = true;
    return;
  }
  take(s, get_nxt_frag(s->last, s->path, &s->rec, &s->more));
}

bool open_group(pc_blk *pc, side *s, const char *ap, const DELEM *g, const char *missing) {
  em *m = pc->m;
  u8 *cap = pc_ap(ap, m);
  arb *el = cap != nullptr ? pc_src_file(pc, cap, kSlotElement) : nullptr;
  if (el == nullptr) {
    checkstat(kFsNotFound, "can't open element file", kModule, __LINE__);
    return false;
  }
  s->path = pc_attach_prefix(el, 2, reinterpret_cast<const u8 *>(g->fi_name), 8, pc->level);
  if (s->path == nullptr) {
    checkstat(el->status, "can't open element file", kModule, __LINE__);
    return false;
  }
  arb *a = s->path;
  a->rec = reinterpret_cast<u8 *>(&s->rec);
  a->max_len = sizeof s->rec;
  a->key_num = 2;
  a->key_end = nullptr;
  a->options = kAoFirst;
  bool found = fm_start(a) != 0;
  a->options = 0;
  while (found) {
    if (fm_rdnxt(a) == 0)
      found = false;
    else if (s->rec.seq_no == g->seq_no && std::memcmp(s->rec.fi_name, g->fi_name, 8) == 0)
      break;
  }
  if (!found) {
    sys_err(kModule, __LINE__, "%s", missing);
    return false;
  }
  std::memcpy(s->last, g->base_name, 22);
  s->more = 1;
  next(s);
  return true;
}

bool setup(pc_blk *pc, side *s, const char *ap, const DELEM *e, const char *missing) {
  if (e->fld_class != 2) {
    take(s, e);
    return true;
  }
  return open_group(pc, s, ap, e, missing);
}

void close(side *s, const char *text) {
  if (s->path != nullptr && !fm_detach(s->path)) checkstat(s->path->status, text, kModule, __LINE__);
  s->path = nullptr;
}

void put_side(u8 *r, u32 off_at, u32 type_at, const side &s) {
  put_u32le(r + off_at, s.done ? 0xffffffffu : static_cast<u32>(s.off));
  put_u16le(r + type_at, s.done ? 0 : s.type);
}

void advance(side *s, u16 len) {
  if (s->done) return;
  s->off += len;
  s->rem = static_cast<u16>(s->rem - len);
  if (s->rem == 0) next(s);
}

}  // namespace
}  // namespace velt

using namespace velt;

const DELEM *get_nxt_frag(const char *last, arb *path, DELEM *rec, u8 *more) {
  if (*more == 0) return nullptr;
  path->rec = reinterpret_cast<u8 *>(rec);
  path->max_len = sizeof *rec;
  path->options = 0;
  // The path holds only the group's file; a record of another file ends
  // the group all the same.
  char fi[8];
  std::memcpy(fi, rec->fi_name, 8);
  for (;;) {
    if (fm_rdnxt(path) == 0 || std::memcmp(rec->fi_name, fi, 8) != 0) {
      *more = 0;
      return nullptr;
    }
    if (std::memcmp(rec->elem_name, last, 22) == 0) {
      *more = 0;
      return rec->fld_class == 3 ? nullptr : rec;
    }
    if (rec->fld_class == 2 || rec->fld_class == 3) continue;
    *more = 1;
    return rec;
  }
}

void pc_bld_map(mcc_blk *b) {
  if (b == nullptr) {
    sys_err(kModule, __LINE__, "NULL mcc_blk address");
    return;
  }
  b->frag_cnt = 0;
  side src, dst;
  if (!setup(b->pc, &src, b->src_ap, b->src, "can't find source delem") ||
      !setup(b->pc, &dst, b->dst_ap, b->dst, "can't find dst delem")) {
    close(&dst, "can't close dst elem file");
    close(&src, "can't close src elem file");
    return;
  }
  while (!src.done || !dst.done) {
    const u16 len = src.done ? dst.rem : dst.done ? src.rem : std::min(src.rem, dst.rem);
    if (len == 0) {
      sys_err(kModule, __LINE__, "oops, fragment length zero");
      break;
    }
    u8 r[map_rec::kLen] = {};
    put_side(r, map_rec::kSrcOff, map_rec::kSrcType, src);
    put_side(r, map_rec::kDstOff, map_rec::kDstType, dst);
    put_u16le(r + map_rec::kLength, len);
    if (!pc_write(b->map, r, map_rec::kLen)) {
      checkstat(b->map->status, "map write failed", kModule, __LINE__);
      break;
    }
    ++b->frag_cnt;
    advance(&src, len);
    advance(&dst, len);
  }
  close(&dst, "can't close dst elem file");
  close(&src, "can't close src elem file");
}
