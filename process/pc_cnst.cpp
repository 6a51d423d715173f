// Constants, scan registrations, summary references and the lookups of
// compiled frames, images and children.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"

namespace velt {
namespace {

// Adds numbered or keyed records to the module being compiled and finds records that earlier steps
// put there. Constants and summaries take their numbers from counters kept in the module, and scan
// registration walks a file's elements in the dictionary and writes a record for those that are
// keys or have a field option. The frame, image and child lookups work as a chain: the sequence
// number in a found frame leads to its images, and those of frame and image lead to the children.
// Each lookup keeps its latest hit in a static pointer shared by all callers, so pc_reset_finds
// has to run before another compile begins.
constexpr const char *kModule = kPcModule;

// The last compiled frame, image and child found in this compile.
u8 *g_cfrm = nullptr;
u8 *g_cimg = nullptr;
u8 *g_cchld = nullptr;

// A keyed lookup of a compiled object in place: found records are cached,
// a miss keeps the cache.
u8 *find(arb *a, u8 key_num, u8 *proto, u8 **cache, const char *text) {
  if (a == nullptr) return nullptr;
  u8 *r = pc_read_at(a, key_num, proto);
  if (r != nullptr) return *cache = r;
  // Not found is an ordinary answer and stays silent. Any other status goes to checkstat with the
  // caller's text.
  if (a->status != kFsNotFound) checkstat(a->status, text, kModule, __LINE__);
  return nullptr;
}

}  // namespace

// The cached pointers refer to records in place in one module's files, and a cache hit compares
// keys without looking at the module. Without this reset a new compile could be handed a record of
// the previous one with the same number.
void pc_reset_finds() { g_cfrm = g_cimg = g_cchld = nullptr; }

}  // namespace velt

using namespace velt;

// Returns the number by which the module refers to the constant, or 0 on failure. With in_com set,
// bytes must point into com and nothing is stored: the byte at offset 100 becomes 65000 + 100 =
// 65100. Otherwise the file keeps the pointer itself, so the bytes must live as long as the
// module.
u32 pc_put_cnst(em *m, const u8 *bytes, u16 len, u8 in_com) {
  if (in_com) return static_cast<u32>(bytes - reinterpret_cast<const u8 *>(com)) + kCnstCom;
  // Numbers from 65000 up address the common area: a module holds 64999
  // stored constants at most.
  if (m->cnst_cnt + 1u >= kCnstCom) {
    // The compile is marked as failed when it is the one that owns this module. A call for some
    // other module leaves the current compile alone.
    if (pc_current != nullptr && pc_current->m == m) pc_current->failed = 1;
    sys_err(kModule, __LINE__, "pc_put_cnst() - too many constants");
    return 0;
  }
  if (!pc_write(m->sub[kEmCnst].get(), bytes, len, kAoFast)) {
    sys_err(kModule, __LINE__, "pc_put_cnst() - cnst file write");
    return 0;
  }
  // The counter rises after a successful write, so a failed one uses up no number and the numbers
  // keep matching positions in the file, starting from 1.
  return ++m->cnst_cnt;
}

void pc_scan(u8 *cap, pc_blk *pc, u8 *cfi, u8 primary) {
  em *m = pc->m;
  arb *sc = m->scan.get();
  const u16 fnum = get_u16le(cfi + cfi_rec::kNum);
  // Any SCAN record of the file's number means it is registered.
  u8 probe[scan_rec::kLen] = {};
  put_u16le(probe + scan_rec::kFiNum, fnum);
  sc->rec = probe;
  sc->max_len = scan_rec::kLen;
  sc->key_num = 0;
  // key_end is the last byte compared, here the second byte of the file number, so sequence and
  // key number play no part in the match.
  sc->key_end = probe + scan_rec::kFiNum + 1;
  sc->options = kAoEqual;
  // Leaves before the blanking below, so a repeated call for a registered file does not touch
  // scan_flds even when primary is set.
  if (fm_read(sc)) return;
  if (primary) {
    // Key numbers for which the file has no element must read as spaces, not as labels left from
    // before.
    SET_BLANK(m->scan_flds, sizeof m->scan_flds);
  }
  u8 *slot = cap + cap_rec::kSlots + 4 * kSlotElement;
  arb *el = static_cast<arb *>(from_off(get_u32le(slot)));
  if (el == nullptr) el = pc_open_src(pc, cap, slot);
  if (el == nullptr) return;
  // The walk sets record, key and options on an attached path, so those of el stay as they were.
  // All ways out of the loop lead to the detach at the end.
  arb *path = FM_ATTACH(el, fm_fad, com->proc_scope);
  if (path == nullptr) {
    checkstat(el->status, "bad elem constaint ", kModule, __LINE__);
    return;
  }
  const char *file = reinterpret_cast<const char *>(cfi + cfi_rec::kFile);
  const char *ap = reinterpret_cast<const char *>(cap + cap_rec::kAp);
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, file, 8);
  e.seq_no = 0;
  path->rec = reinterpret_cast<u8 *>(&e);
  path->max_len = sizeof e;
  path->key_num = 2;
  // The key stops just before seq_no, so the sequence number takes no part in the positioning.
  path->key_end = reinterpret_cast<u8 *>(&e.seq_no) - 1;
  path->options = 0;
  if (fm_start(path)) {
    for (;;) {
      path->rec = reinterpret_cast<u8 *>(&e);
      path->options = 0;
      // Elements of one file follow each other in this key, so the first one with another file
      // name ends the walk.
      if (!fm_rdnxt(path) || std::memcmp(e.fi_name, file, 8) != 0) break;
      const bool key = e.key_type != 0xFF;
      // An element is registered if it is a key or has a field option. One with an option but no
      // key gets key number 0xFF below.
      if (!key && e.fld_opt2 == 0) continue;
      auto *r = static_cast<u8 *>(MM_ALLOC(m->pool.get(), scan_rec::kLen));
      std::memset(r, 0, scan_rec::kLen);
      put_u16le(r + scan_rec::kFiNum, fnum);
      r[scan_rec::kOpt2] = e.fld_opt2;
      put_u32le(r + scan_rec::kSeq, e.seq_no);
      r[scan_rec::kKeyNo] = key ? e.key_no : 0xFF;
      // The bound keeps the index into both arrays within 0 to 16. The label is copied as 30 bytes
      // without a terminator.
      if (primary && key && e.key_no < 17) {
        std::memcpy(m->scan_flds[e.key_no], e.label, 30);
        m->path_flags[e.key_no] = e.opt_code == '1' ? 1 : 0;
      }
      if (!pc_write(sc, r, scan_rec::kLen)) checkstat(sc->status, "Bad scan write ", kModule, __LINE__);
      pc_add_ctok(m, ap, &e);
    }
  }
  fm_detach(path);
}

// Gives the summary number of occurrence occ of an element. The first request numbers all
// occurrences in a row, from 0 for the module's first summary. If one summary exists and an
// element with three occurrences follows, those get 1, 2 and 3, a request for occurrence 2 returns
// 2, and sum_cnt ends at 4.
u16 pc_sum_ref(const char *ap, u8 *celem, u16 occ, u8 kind, pc_blk *pc) {
  em *m = pc->m;
  arb *sr = m->sum_ref.get();
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  const u32 ira = get_u32le(celem + celem_rec::kIra);
  // Search keys and stored records are built by the same code, so their key bytes agree.
  auto key_of = [&](u8 *r, u16 o) {
    std::memset(r, 0, sum_rec::kLen);
    put_u32le(r + sum_rec::kIra, ira);
    put_u16le(r + sum_rec::kOcc, o);
  };
  u8 probe[sum_rec::kLen];
  key_of(probe, occ);
  if (u8 *r = pc_read_at(sr, 0, probe, kAoHold)) {
    // The record was read with a hold in case it must be marked. If it is marked already, or the
    // request is not of kind 2, the hold is given back. The mark goes from 0 to 1 and is not taken
    // back by later requests.
    if (r[sum_rec::kKind2] == 1 || kind != 2) {
      fm_release(sr);
      return get_u16le(r + sum_rec::kNum);
    }
    r[sum_rec::kKind2] = 1;
    sr->rec = r;
    sr->rec_len = sum_rec::kLen;
    sr->options = 0;
    if (!fm_rewrite(sr)) checkstat(sr->status, "Bad sum rewrite ", kModule, __LINE__);
    return get_u16le(r + sum_rec::kNum);
  }
  if (sr->status != kFsNotFound) checkstat(sr->status, "bad sum read", kModule, __LINE__);
  const u16 occurs = e->occurs == 0 ? 1 : e->occurs;
  u16 last = 0;
  for (u16 i = 1; i <= occurs; ++i) {
    u8 r[sum_rec::kLen];
    key_of(r, i);
    last = m->sum_cnt;
    put_u16le(r + sum_rec::kNum, last);
    r[sum_rec::kKind2] = kind == 2 ? 1 : 0;
    std::memcpy(r + sum_rec::kAp, ap, 3);
    put_u32le(r + sum_rec::kAno, e->elem_no);
    // Offsets step by the element length: an element of 10 bytes at offset 0 has its occurrence 3
    // at 0 + 2 * 10 = 20.
    put_u32le(r + sum_rec::kOff, e->elem_off + static_cast<u32>(i - 1) * e->elem_len);
    if (!pc_write(sr, r, sum_rec::kLen)) checkstat(sr->status, "Bad sum write ", kModule, __LINE__);
    ++m->sum_cnt;
  }
  if (occurs == 1) return last;
  key_of(probe, occ);
  u8 *r = pc_read_at(sr, 0, probe);
  if (r == nullptr) {
    if (sr->status != kFsNotFound) checkstat(sr->status, "bad sum read", kModule, __LINE__);
    // An occ outside 1 to occurs finds no record and gets the number of the last occurrence.
    return last;
  }
  return get_u16le(r + sum_rec::kNum);
}

u8 *pc_find_cfrm(pc_blk *pc, u8 type, u32 num) {
  if (pc == nullptr) {
    sys_err(kModule, __LINE__, "NULL pc pointer - pc_find_cfrm()");
    return nullptr;
  }
  if (g_cfrm != nullptr && g_cfrm[cfrm_rec::kType] == type && get_u32le(g_cfrm + cfrm_rec::kNum) == num) return g_cfrm;
  u8 proto[cfrm_rec::kSeq + 4] = {};
  proto[cfrm_rec::kType] = type;
  put_u32le(proto + cfrm_rec::kNum, num);
  return find(pc->m->sub[kEmCfrm].get(), 1, proto, &g_cfrm, "bad compiled frame read");
}

u8 *pc_find_cimg(pc_blk *pc, u8 *cfrm, u8 num) {
  if (pc == nullptr) {
    sys_err(kModule, __LINE__, "NULL pc pointer - pc_find_cimg()");
    return nullptr;
  }
  if (cfrm == nullptr) return nullptr;
  const u32 fseq = get_u32le(cfrm + cfrm_rec::kSeq);
  // Images are matched by the frame's sequence number, not the frame's own number, together with
  // the image number.
  if (g_cimg != nullptr && get_u32le(g_cimg + cimg_rec::kFrmSeq) == fseq && g_cimg[cimg_rec::kNum] == num)
    return g_cimg;
  u8 proto[cimg_rec::kSeq + 4] = {};
  put_u32le(proto + cimg_rec::kFrmSeq, fseq);
  proto[cimg_rec::kNum] = num;
  return find(pc->m->sub[kEmCimg].get(), 1, proto, &g_cimg, "bad compiled image read");
}

// Works in two forms. Without an image it finds the frame's child by id and ignores img_chld. With
// an image it finds the child by img_chld and ignores id. Both forms share one cache.
u8 *pc_find_cchld(pc_blk *pc, u8 *cfrm, u8 *cimg, u32 id, u8 img_chld) {
  if (pc == nullptr) {
    sys_err(kModule, __LINE__, "NULL pc pointer - pc_find_cchld()");
    return nullptr;
  }
  if (cfrm == nullptr) return nullptr;
  const u32 fseq = get_u32le(cfrm + cfrm_rec::kSeq);
  u8 *c = g_cchld;
  u8 proto[cchld_rec::kImgChld + 1] = {};
  put_u32le(proto + cchld_rec::kFrmSeq, fseq);
  if (cimg == nullptr) {
    // Image sequence and img_chld must be 0 here, or a child of an image that the other form
    // cached could be returned for the same id.
    if (c != nullptr && get_u32le(c + cchld_rec::kFrmSeq) == fseq && get_u32le(c + cchld_rec::kImgSeq) == 0 &&
        get_u32le(c + cchld_rec::kId) == id && c[cchld_rec::kImgChld] == 0)
      return c;
    put_u32le(proto + cchld_rec::kId, id);
    return find(pc->m->sub[kEmCchld].get(), 1, proto, &g_cchld, "bad compiled child read");
  }
  const u32 iseq = get_u32le(cimg + cimg_rec::kSeq);
  if (c != nullptr && get_u32le(c + cchld_rec::kFrmSeq) == fseq && get_u32le(c + cchld_rec::kImgSeq) == iseq &&
      c[cchld_rec::kImgChld] == img_chld)
    return c;
  put_u32le(proto + cchld_rec::kImgSeq, iseq);
  proto[cchld_rec::kImgChld] = img_chld;
  return find(pc->m->sub[kEmCchld].get(), 2, proto, &g_cchld, "bad compiled child read");
}
