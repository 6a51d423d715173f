// The record-service driver's file side: its vector and start-up, the
// per-path and per-open blocks, the key blocks built from the key
// descriptors, the file-level slots and the translation of service
// statuses into file-level statuses.
//
// Binary key fields: with typed key segments off, a binary key field is
// described to the service as a string and travels byte-reversed, so that
// the service's byte order is the number's order. The first segment on a
// field is marked kSegSwaps (it reverses the field in records), every other
// segment on the same offset kSegSwapped (its bytes in a key are reversed,
// the record's field is not reversed twice).
//
// Internal errors go to the system-error routine with the module name RMS.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "rms/rms.h"

// Connects the file layer to the RMS record service, from naming a path to opening, creating,
// closing, renaming and erasing it. vrms_init must run first, since it fills the vector and the
// default blocks that later calls copy. rms_alloc_id then binds a physical file to one shared
// block per path, and rms_alloc_fi hangs a FAB block under it for each distinct pair of access and
// sharing. Opens and closes keep use counts on the FAB blocks and an open count on the path block,
// and these decide when a file is really closed. Service failures pass through convert_into, which
// keeps the raw codes and reports a file-level status.
fms_fn vrms_fms_fn{};
// Head of the list of path blocks; rms_alloc_id searches it so that two physical files with the
// same path text share one block.
ut_list rms_id_head{};
u16 rms_seq_buf_size = 16;
u16 rms_idx_buf_cnt = 10;
u8 cisam_segreq = 0;
// Two words in region memory holding the last failure: the service status, then the stv value of
// the block that failed. A reported sub-status is the offset of this pair, so the next conversion
// overwrites what an earlier sub-status refers to.
u32 *vrms_err = nullptr;
u8 rms_contig_key[256];
// These four templates carry only the block identification set by vrms_init. New blocks start as
// copies of them, so a change here reaches every block built afterwards.
NAM rms_dflt_nam;
FAB rms_dflt_fab;
RAB rms_dflt_rab;
XAB rms_dflt_xab;

namespace velt {
namespace {

constexpr const char *kModule = "RMS";
// The identity's u16 part of every file of this driver.
constexpr u16 kRmsIdentity = 4;

// Logical-file options read here.
constexpr u32 kLfShareNoWrite = 0x00002000;

mm_pool_rec *pool() { return mm_generic_pool(); }

// The zero fill matters: new blocks rely on it for their counts, open flags, segment marks and
// list heads.
void *zalloc(u32 n) {
  void *p = MM_ALLOC(pool(), n);
  std::memset(p, 0, n);
  return p;
}

void free_if(void *p) {
  if (p != nullptr) mm_free(p);
}


// Swaps bit 0 with bit 1 and bit 2 with bit 3, because the two sides number these rights in a
// different order. For example 0x05 becomes 0x02 | 0x08 = 0x0A.
u8 xlate_mask(u8 mask) {
  if (mask == 0x0F) return 0x0F;
  u8 r = 0;
  if (mask & 0x01) r |= 0x02;
  if (mask & 0x02) r |= 0x01;
  if (mask & 0x04) r |= 0x08;
  if (mask & 0x08) r |= 0x04;
  return r;
}

u8 XLATE_ACC(const LFB *lfb) { return xlate_mask(lfb->access); }

// An empty share mask becomes the explicit value 0x20 rather than zero, and 0x10 is added unless
// kLfShareNoWrite is set. Without that option a share of 0 gives 0x30, and a share of 0x03 gives
// 0x13.
u8 XLATE_SHR_ACC(const LFB *lfb) {
  u8 r = lfb->share == 0 ? 0x20 : xlate_mask(lfb->share);
  if (!(lfb->options & kLfShareNoWrite)) r |= 0x10;
  return r;
}

// Data type of a segment copy; order '-' (or blank in a descending key)
// adds kDtDescending.
u8 xlate_dtp(const rms_seg &g, u8 key_dir) {
  const SDB &d = g.sdb;
  const u8 order = d.order == kKeyOrder ? key_dir : d.order;
  const u8 suffix = order == kDescending ? kDtDescending : 0;
  const u8 base = d.type & 0x7F;
  const bool is_signed = (d.type & kStSigned) != 0;
  // A marked segment travels as plain bytes, so it must be typed as a string whatever its declared
  // type. create_xabkey marks every binary and packed segment when typing is off, so the numeric
  // types below are reached only with typed segments. A one-byte binary has no byte order and also
  // sorts as a string.
  if ((g.mark & (kSegSwapped | kSegSwaps)) || base == kStAlpha || base == kStAlpha2 ||
      (base == kStBinary && d.length == 1))
    return kDtString | suffix;
  if (base == kStBinary) {
    if (d.length == 2) return (is_signed ? kDtInt16 : kDtUint16) | suffix;
    // Any binary length other than 1 or 2 is described as a 32-bit number.
    return (is_signed ? kDtInt32 : kDtUint32) | suffix;
  }
  if (base == kStPacked) return kDtPacked | suffix;
  sys_err(kModule, __LINE__, "xlate_dtp() - bad seg type");
  return kDtString | suffix;
}

// Adds one segment to a key block, merged into the previous one when it
// continues it with the same string type (and the merged size still fits
// its size byte). False when a ninth segment is needed.
bool add_seg(XAB *x, u16 pos, u8 size, u8 dtype, bool merge) {
  if (merge && x->seg_cnt != 0) {
    const int last = x->seg_cnt - 1;
    const u8 t = x->stype[last];
    // Only string segments can be joined, since two adjacent numbers do not compare like one
    // longer number. Position 0 size 4 followed by position 4 size 6 becomes position 0 size 10,
    // if both have the same direction.
    if (x->pos[last] + x->size[last] == pos && t == dtype && (t == kDtString || t == (kDtString | kDtDescending)) &&
        x->size[last] + size <= 0xFF) {
      x->size[last] = static_cast<u8>(x->size[last] + size);
      return true;
    }
  }
  if (x->seg_cnt == kXabSegs) return false;
  x->pos[x->seg_cnt] = pos;
  x->size[x->seg_cnt] = size;
  x->stype[x->seg_cnt] = dtype;
  ++x->seg_cnt;
  return true;
}

// Links the key blocks in ascending key number; the first.
XAB *sort_keys(rms_id *id) {
  XAB *order[256];
  for (u8 i = 0; i < id->xab_cnt; ++i) order[i] = &id->xabs[i];
  // Only the next links follow the sorted order. The blocks stay in descriptor order in the array,
  // so pointers and indexes into id->xabs remain good.
  std::stable_sort(order, order + id->xab_cnt, [](const XAB *a, const XAB *b) { return a->key_num < b->key_num; });
  for (u8 i = 0; i < id->xab_cnt; ++i) order[i]->next = i + 1 < id->xab_cnt ? order[i + 1] : nullptr;
  return id->xab_cnt != 0 ? order[0] : nullptr;
}

// Clears the pointers and counts as well as freeing, so it can be called again at once, and xab_of
// finds nothing until the keys are rebuilt.
void free_keys(rms_id *id) {
  free_if(id->xabs);
  free_if(id->segs);
  id->xabs = nullptr;
  id->segs = nullptr;
  id->xab_cnt = 0;
  id->seg_cnt = 0;
  id->swap_cnt = 0;
}

// The FAB of the first FAB block of a path; false with the status in the
// logical file.
bool create_fab(LFB *lfb, rms_id *id, fab_block *fb, const u8 *sysdir, const u8 *sysdflt) {
  const PFB *pfb = lfb->pfb.get();
  FAB &f = fb->fab;
  f = rms_dflt_fab;
  f.fna = id->path;
  f.fns = static_cast<u8>(id->path_len);
  f.rfm = pfb->var_len ? kRfmVar : kRfmFixed;
  switch (pfb->org) {
    case kOrgKeyed:
      f.org = kRmsOrgIdx;
      // The key blocks belong to the path block, not to this FAB. Rebuilding them frees the old
      // ones, which is sound only because rms_alloc_fi calls here while the path has no FAB block
      // pointing at them.
      if (!create_xabkey(lfb, id, sysdir, sysdflt)) return false;
      f.xab = sort_keys(id);
      break;
    case kOrgSequential:
      f.org = kRmsOrgSeq;
      break;
    default:
      f.org = kRmsOrgRel;
      break;
  }
  f.mrs = pfb->rec_len;
  u32 size = lfb->size_hint;
  // A count in the system directory entry overrides the program's size hint; it is copied bytewise
  // so that the entry needs no alignment.
  if (sysdir != nullptr) std::memcpy(&size, sysdir + 16, 4);
  // Allocation is in 512-byte blocks, rounded down: 100-byte records times 1000 is 100000 bytes,
  // giving 195. The product is formed in 64 bits and then capped, so a large file cannot wrap to a
  // small allocation.
  const u64 blocks = (static_cast<u64>(pfb->rec_len) * size) >> 9;
  f.alq = blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(blocks);
  f.fop = 0x2000020;
  f.fac = XLATE_ACC(lfb);
  f.shr = XLATE_SHR_ACC(lfb);
  if (lfb->lfn->path.kind != kPathData && pfb->org == kOrgSequential && lfb->share == 0) f.fop += 0x10000000;
  return true;
}

// Keeps the failure in vrms_err and turns it into a status pair.
void convert_into(u32 *status, u32 *sub_status, u32 code, const void *block) {
  if (vrms_err == nullptr) vrms_err = static_cast<u32 *>(region_static_alloc(2 * sizeof(u32)));
  // The first byte of a block tells a FAB from a RAB, which decides where stv is read. Any other
  // kind leaves the caller's status untouched.
  const u8 kind = *static_cast<const u8 *>(block);
  if (kind != kBlkFab && kind != kBlkRab) {
    sys_err(kModule, __LINE__, "convert_err() - invalid block type");
    return;
  }
  if (rms_ok(code)) sys_err(kModule, __LINE__, "convert_err() - trying to convert a successful status");
  vrms_err[0] = code;
  vrms_err[1] = kind == kBlkFab ? static_cast<const FAB *>(block)->stv : static_cast<const RAB *>(block)->stv;
  *status = rms_status(code);
  // For a record-length failure the sub-status keeps whatever the caller had in it.
  if (code != kRmsRecLen) *sub_status = to_off(vrms_err);
}

// Connects a stream's first record block; false with the status in the arb.
bool connect_rab1(arb *a, STRM *s) {
  rab_block *r = rab_of(s);
  // A non-zero isi means the stream is already connected, and a stream with no record block has
  // nothing to connect; both count as success.
  if (r == nullptr || r->rab1.isi != 0) return true;
  const u32 st = RMS_CONNECT(&r->rab1);
  if (rms_ok(st)) return true;
  convert_err(a, st, &r->rab1);
  return false;
}

// Must run once per successful service open, not once per stream, because open_cnt counts the open
// FAB blocks of the path and close_fab takes off one for each.
void mark_open(fab_block *fb, PFB *pfb) {
  fb->open = 1;
  ++fb->id->open_cnt;
  pfb->open = 1;
}

void close_fab(fab_block *fb, PFB *pfb) {
  // A failed close is reported, but the bookkeeping below still runs, so the block counts as
  // closed either way.
  if (!rms_ok(RMS_CLOSE(&fb->fab))) sys_err(kModule, __LINE__, "close_fab() - RMS_CLOSE failed");
  fb->open = 0;
  rms_id *id = fb->id;
  if (id->open_cnt != 0) --id->open_cnt;
  // The physical file stays marked open while another FAB block of the same path is open.
  if (id->open_cnt == 0 && pfb != nullptr) pfb->open = 0;
  for (rab_block *r = first_rab(fb); r != nullptr; r = next_rab(r)) {
    // Streams return to idle and lose their lock and held record here, so a later open connects
    // them afresh.
    if (r->strm != nullptr) r->strm->state = kStrmIdle;
    r->hold &= static_cast<u8>(~kHoldLock);
    r->held = nullptr;
    r->rab1.isi = 0;  // closing the file disconnects its streams
    r->rab2.isi = 0;
  }
}

bool first_stream(const LFB *lfb, const STRM *s) { return lfb->strms.first.get() == s; }

// A local FAB with its own name block over the path, for parse and search.
struct named_fab {
  FAB fab;
  NAM nam;
  char exp[256];
};

// Works on a copy so that parse and search leave the shared FAB alone; the copy's ifi is cleared
// so it does not refer to the open file. The name block and its buffer are linked by address
// inside n, so a filled named_fab must not be copied or moved.
void name_fab(named_fab *n, const FAB &from, const rms_id *id) {
  n->fab = from;
  n->fab.fop = 0;
  n->fab.ifi = 0;
  n->nam = rms_dflt_nam;
  std::memset(n->exp, 0, sizeof n->exp);
  std::memcpy(n->exp, id->path, std::min<size_t>(id->path_len, sizeof n->exp - 1));
  n->nam.exp_buf = n->exp;
  n->nam.exp_size = 255;
  n->nam.word = 0;
  n->fab.nam = &n->nam;
  n->fab.fna = id->path;
  n->fab.fns = static_cast<u8>(id->path_len);
}

}  // namespace

// The result points into the path block's array and is good only until the keys are freed or
// rebuilt.
XAB *xab_of(const rms_id *id, u8 key_num) {
  for (u8 i = 0; i < id->xab_cnt; ++i)
    if (id->xabs[i].key_num == key_num) return &id->xabs[i];
  return nullptr;
}

namespace {

const fms_fn kVector = {
    .type = 0,  // no driver type: selection never binds this vector
    .alloc_fi = rms_alloc_fi,
    .alloc_id = rms_alloc_id,
    .attach = rms_attach,
    .create = rms_create,
    .close = rms_close,
    .slot6 = nullptr,
    .del = rms_del,
    .detach = rms_detach,
    .slot9 = nullptr,
    .free_fi = rms_free_fi,
    .free_id = rms_free_id,
    .locate = rms_locate,
    .nam = rms_nam,
    .open = rms_open,
    .rdnxt = rms_rdnxt,
    .read = rms_read,
    .release = rms_release,
    .relocate = rms_relocate,
    .rename = rms_rename,
    .rewrite = rms_rewrite,
    .scratch = rms_scratch,
    .start = rms_start,
    .write = rms_write,
    .ctl_arb = nullptr,
    .transact = nullptr,
};

}  // namespace
}  // namespace velt

using namespace velt;

// Resets the path list without freeing it, so it belongs before the first rms_alloc_id. The error
// pair is allocated only once, even if this runs again.
u8 vrms_init() {
  vrms_fms_fn = kVector;
  rms_id_head = ut_list{};
  rms_dflt_nam = NAM{};
  rms_dflt_nam.id = kNamId;
  rms_dflt_fab = FAB{};
  rms_dflt_fab.id = kFabId;
  rms_dflt_rab = RAB{};
  rms_dflt_rab.id = kRabId;
  rms_dflt_xab = XAB{};
  rms_dflt_xab.code = kXabKeyCode;
  if (vrms_err == nullptr) vrms_err = static_cast<u32 *>(region_static_alloc(2 * sizeof(u32)));
  // Only the presence of the variable counts; even an empty value turns typed key segments on for
  // every file.
  cisam_segreq = std::getenv("VELT_ISKEYSEG") != nullptr ? 1 : 0;
  return 1;
}

u8 rms_alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *sysdir, const u8 *sysdflt) {
  PFB *pfb = lfb->pfb.get();
  log_path path = lfb->lfn->path;
  // The scope is cleared in a local copy, so the logical file's own path is unchanged.
  if (!(lfb->options & kFoScopedTmp)) path.scope = 0;
  const len_str *p = ss_bld_path(&path, host, root, sysdir, sysdflt);
  if (p == nullptr || p->len == 0) {
    sys_err(kModule, __LINE__, "rms_alloc_fi() - pathname construction failed");
    lfb->status = kFsUnexpected;
    return 0;
  }
  const char *text = p->str.get();
  const u16 len = static_cast<u16>(p->len - 1);  // the length counts the NUL
  rms_id *id = first_id();
  while (id != nullptr && (id->path_len != len || std::memcmp(id->path, text, len) != 0)) id = next_id(id);
  if (id == nullptr) {
    id = static_cast<rms_id *>(zalloc(sizeof(rms_id)));
    id->path_len = len;
    // The extra zeroed byte keeps the stored path NUL-terminated, although path_len leaves the NUL
    // out.
    id->path = static_cast<char *>(zalloc(len + 1u));
    std::memcpy(id->path, text, len);
    // The record length and buffer come from the first physical file bound to the path; later ones
    // share them.
    id->rec_len = pfb->rec_len;
    id->rec_buf = static_cast<u8 *>(zalloc(pfb->rec_len != 0 ? pfb->rec_len : 1u));
    ut_add_to_lst(id, &id->link, &rms_id_head);
  }
  // Counts bound physical files. Each successful call needs a matching rms_free_id, or the path
  // block is never released.
  ++id->pfb_cnt;
  pfb->id16 = kRmsIdentity;
  pfb->id32 = to_off(id);
  return 1;
}

// Needs rms_alloc_id to have run, as it starts from the path block. A logical file with the same
// access and sharing as an existing FAB block joins it and raises its use count; otherwise it gets
// its own block, so each combination is opened separately.
u8 rms_alloc_fi(LFB *lfb, const u8 *sysdir, const u8 *sysdflt) {
  rms_id *id = id_of(lfb->pfb.get());
  fab_block *fb = first_fab(id);
  if (fb == nullptr) {
    fb = static_cast<fab_block *>(zalloc(sizeof(fab_block)));
    if (!create_fab(lfb, id, fb, sysdir, sysdflt)) {
      // The block is not on the list yet, so freeing it is enough; the failing step has already
      // put the status in the logical file.
      mm_free(fb);
      return 0;
    }
  } else {
    const u8 acc = XLATE_ACC(lfb), shr = XLATE_SHR_ACC(lfb);
    fab_block *same = fb;
    while (same != nullptr && (same->fab.fac != acc || same->fab.shr != shr)) same = next_fab(same);
    if (same != nullptr) {
      ++same->use_cnt;
      lfb->drv[0] = 4;
      lfb->drv[1] = to_off(same);
      return 1;
    }
    auto *n = static_cast<fab_block *>(zalloc(sizeof(fab_block)));
    // Copying an existing FAB keeps the organisation, sizes and key chain without rebuilding the
    // keys. The ifi is cleared because the source block may be open, and that open does not belong
    // to the new block.
    n->fab = fb->fab;
    n->fab.ifi = 0;
    n->fab.fac = acc;
    n->fab.shr = shr;
    fb = n;
  }
  fb->use_cnt = 1;
  fb->id = id;
  ut_add_to_lst(fb, &fb->link, &id->fabs);
  lfb->drv[0] = 4;
  lfb->drv[1] = to_off(fb);
  return 1;
}

// Only drops a use and does not close the file. rms_close must come first, while the count is
// still 1, for the last user's file to be closed.
u8 rms_free_fi(LFB *lfb) {
  fab_block *fb = fab_of(lfb);
  if (fb != nullptr && --fb->use_cnt == 0) {
    ut_remove_from_lst(fb, &fb->link, &fb->id->fabs);
    mm_free(fb);
  }
  lfb->drv[0] = 0;
  lfb->drv[1] = 0;
  return 1;
}

u8 rms_free_id(PFB *pfb) {
  // Read before the identity is wiped, since the path block is found through it. FAB blocks are
  // not released here, so rms_free_fi has to come earlier; it also still needs the path block.
  rms_id *id = id_of(pfb);
  pfb->id16 = 0;
  pfb->id32 = 0;
  // Two physical file blocks can be bound to one path for a moment (a new
  // one and the one it replaces); the block goes with the last.
  if (id == nullptr || --id->pfb_cnt != 0) return 1;
  ut_remove_from_lst(id, &id->link, &rms_id_head);
  free_keys(id);
  free_if(id->path);
  free_if(id->rec_buf);
  mm_free(id);
  return 1;
}

u8 create_xabkey(LFB *lfb, rms_id *id, const u8 *sysdir, const u8 *sysdflt) {
  const PFB *pfb = lfb->pfb.get();
  free_keys(id);
  const KDB *kdbs = pfb->kdb.get();
  const u8 key_cnt = static_cast<u8>(pfb->key_cnt);
  u16 total = 0;
  for (u8 i = 0; i < key_cnt; ++i) total = static_cast<u16>(total + kdbs[i].seg_cnt);
  // The extra byte keeps the request above zero when there are no keys; the segment array does the
  // same.
  id->xabs = static_cast<XAB *>(zalloc(key_cnt * static_cast<u32>(sizeof(XAB)) + 1));
  id->xab_cnt = key_cnt;
  id->segs = static_cast<rms_seg *>(zalloc(total * static_cast<u32>(sizeof(rms_seg)) + 1));
  id->seg_cnt = total;
  u16 at = 0;
  for (u8 i = 0; i < key_cnt; ++i) {
    const KDB &k = kdbs[i];
    // Segments of all keys lie in one array, and key_map gives where each key number starts. If
    // key 0 has 2 segments and key 1 has 3, key 1 starts at index 2 and has key_segs of 3.
    id->key_map[k.key_num] = at;
    id->key_segs[k.key_num] = k.seg_cnt;
    for (u8 j = 0; j < k.seg_cnt; ++j) id->segs[at++].sdb = k.sdb.get()[j];
  }

  const bool typed = iskeyseg(sysdir, sysdflt) != 0;
  if (!typed) {
    bool swaps = false;
    // Packed segments are marked before the binary pass, so that pass skips them and they are
    // described as strings.
    for (u16 i = 0; i < total; ++i)
      if ((id->segs[i].sdb.type & 0x7F) == kStPacked) id->segs[i].mark |= kSegSwapped;
    for (u16 i = 0; i < total; ++i) {
      rms_seg &g = id->segs[i];
      // A non-zero mark means an earlier segment already claimed this offset. For a binary field
      // at offset 10 in keys 0 and 1, key 0's segment gets kSegSwaps and key 1's gets kSegSwapped,
      // so the record field is reversed just once.
      if ((g.sdb.type & 0x7F) != kStBinary || g.mark != 0) continue;
      g.mark = kSegSwaps;
      swaps = true;
      for (u16 j = 0; j < total; ++j)
        if (j != i && id->segs[j].sdb.offset == g.sdb.offset && id->segs[j].mark == 0) id->segs[j].mark = kSegSwapped;
    }
    // Non-zero only if some field needs reversing, and then it covers the whole segment array
    // rather than the number of marked entries.
    if (swaps) id->swap_cnt = total;
  }

  // Drops the key blocks but leaves the segment copies, which go at the next free_keys.
  auto fail = [&](u32 status) {
    lfb->status = status;
    free_if(id->xabs);
    id->xabs = nullptr;
    id->xab_cnt = 0;
    return static_cast<u8>(0);
  };
  const KDB *primary = nullptr;
  for (u8 i = 0; i < key_cnt; ++i)
    if (kdbs[i].key_num == 0) primary = &kdbs[i];

  for (u8 i = 0; i < key_cnt; ++i) {
    const KDB &k = kdbs[i];
    XAB &x = id->xabs[i];
    x = rms_dflt_xab;
    if (typed) x.flags |= kXabTyped;
    x.next = i + 1 < key_cnt ? &id->xabs[i + 1] : nullptr;
    x.key_num = k.key_num;
    // Such a key may hold duplicates for the program, yet it is made unique for the service by
    // appending the primary key's segments, so kXabDups is not set for it.
    const bool unique_to_service = (k.flags & kKeyDups) && (k.flags & 0x10);
    if ((k.flags & kKeyDups) && !(k.flags & 0x10)) x.flags |= kXabDups;
    if (k.flags & kKeyNoNull) return fail(kFsNullKey);
    x.flags |= kXabDescr;
    if (k.key_num == 0) {
      if (!(pfb->attr & 0x01)) x.flags |= kXabPrim80;
      if (!(pfb->attr & 0x02)) x.flags |= kXabAttr40;
    } else {
      if (!(k.flags & 0x04)) x.flags |= kXabAltChg;
      if (!(pfb->attr & 0x04)) x.flags |= kXabAttr40;
    }
    u32 key_size = 0;
    auto add_run = [&](const KDB &from, bool merge) {
      // Reads the copies in id->segs rather than the descriptors, because only the copies carry
      // the swap marks that xlate_dtp needs.
      const rms_seg *run = &id->segs[id->key_map[from.key_num]];
      for (u8 j = 0; j < from.seg_cnt; ++j) {
        const SDB &d = run[j].sdb;
        if (d.length > 0xFF) return kFsKeyLen;
        if (!add_seg(&x, d.offset, static_cast<u8>(d.length), xlate_dtp(run[j], from.dir), merge)) return kFsManySegs;
        key_size += d.length;
      }
      return 0u;
    };
    u32 bad = add_run(k, !typed);
    if (bad == 0 && unique_to_service && primary != nullptr) bad = add_run(*primary, true);
    // The total includes an appended primary key and must fit the one-byte key_size: 250 bytes
    // plus a 10-byte primary key is 260 and is refused, though each part alone would fit.
    if (bad == 0 && key_size > 0xFF) bad = kFsKeyLen;
    if (bad != 0) return fail(bad);
    x.key_size = static_cast<u8>(key_size);
    // With one segment, possibly after merging, its type moves up to the key and the segment type
    // is cleared. With several, the key carries only a direction and the segments keep their own
    // types.
    if (x.seg_cnt == 1) {
      x.dtype = x.stype[0];
      x.stype[0] = 0;
    } else {
      x.dtype = k.dir == kDescending ? kDtDescending : kDtString;
    }
  }
  return 1;
}

u8 iskeyseg(const u8 *sysdir, const u8 *sysdflt) {
  if (cisam_segreq) return 1;
  static constexpr char kWord[] = "ISKEYSEG";
  auto has = [](const u8 *text) {
    // Searches a fixed kCatPathLen bytes, so the text needs no terminator and the word may stand
    // anywhere in it.
    return text != nullptr && memmem(text, kCatPathLen, kWord, sizeof kWord - 1) != nullptr;
  };
  return has(sysdir != nullptr ? sysdir + kSysdirCtlOff : nullptr) ||
                 has(sysdflt != nullptr ? sysdflt + kSysdfltCtlOff : nullptr)
             ? 1
             : 0;
}

u8 rms_open(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  fab_block *fb = fab_of(lfb);
  const u32 options = lfb->options;
  // The two options act on this open only, so they are cleared in the logical file and tested in
  // the saved copy.
  lfb->options &= ~(kFoDriver | kFoNoActivate);
  bool opened = false;
  if (!fb->open) {
    if (options & kFoNoActivate) {
      if (!first_stream(lfb, s)) sys_err(kModule, __LINE__, "rms_open() - defer requested for non-master STRM");
      // Success without an open: neither the FAB block nor the stream is marked open, so a later
      // call without the option does the real open. An optional file that fails to open ends the
      // same way below.
      return 1;
    }
    fb->fab.ifi = 0;
    const u32 st = RMS_OPEN(&fb->fab);
    if (!rms_ok(st)) {
      if (options & kFoDriver) {
        if (!first_stream(lfb, s)) sys_err(kModule, __LINE__, "rms_open() - 'not required' for non-master STRM");
        return 1;
      }
      convert_err(a, st, &fb->fab);
      return 0;
    }
    opened = true;
  }
  if (!connect_rab1(a, s)) {
    // Undoes only an open made by this call; a file that was already open is in use by others and
    // stays open.
    if (opened) RMS_CLOSE(&fb->fab);
    return 0;
  }
  if (opened) mark_open(fb, lfb->pfb.get());
  s->state = kStrmOpen;
  return 1;
}

u8 rms_create(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  fab_block *fb = fab_of(lfb);
  rms_id *id = fb->id;
  fb->fab.fop |= 0x2200000;
  fb->fab.ifi = 0;
  std::snprintf(ut_dbg, sizeof ut_dbg, "Creating file %.*s", static_cast<int>(fb->fab.fns), fb->fab.fna);
  TRACE();
  u32 st = RMS_CREATE(&fb->fab);
  // A missing directory: make every directory of the name and try again.
  if (st == kRmsNoDir && ss_make_path(id->path)) st = RMS_CREATE(&fb->fab);
  if (!rms_ok(st)) {
    convert_err(a, st, &fb->fab);
    return 0;
  }
  // Any success code other than kRmsCreated sets kFsExisted while the call still returns 1, so
  // callers must look at the status as well as the result.
  a->status = st == kRmsCreated ? 0 : kFsExisted;
  // Without this option the file is only made: it is closed again and nothing is marked open.
  if (!(lfb->options & kFoCreateOpen)) {
    st = RMS_CLOSE(&fb->fab);
    if (!rms_ok(st)) {
      convert_err(a, st, &fb->fab);
      return 0;
    }
    return 1;
  }
  const u32 status = a->status;
  if (!connect_rab1(a, s)) return 0;
  a->status = status;
  mark_open(fb, lfb->pfb.get());
  s->state = kStrmOpen;
  lfb->options &= ~(kFoDriver | kFoNoActivate);
  return 1;
}

u8 rms_close(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  fab_block *fb = fab_of(lfb);
  rms_id *id = fb->id;
  const u16 options = a->options;
  // With neither option the file closes only for the last user of its FAB block. kAoKeepId closes
  // every open FAB block of the path whatever its use count, and kAoCloseOnly alone closes nothing
  // here.
  if (!(options & kAoKeepId) && !(options & kAoCloseOnly)) {
    if (fb->open && fb->use_cnt == 1) close_fab(fb, pfb);
  } else if (options & kAoKeepId) {
    for (fab_block *f = first_fab(id); f != nullptr; f = next_fab(f))
      if (f->open) close_fab(f, pfb);
  }
  // Deletion waits until no FAB block of the path is open, as rms_scratch refuses an open file.
  if ((options & kAoCloseDel) && id->open_cnt == 0) return rms_scratch(a, s);
  return 1;
}

u8 rms_locate(arb *a, STRM *s) {
  fab_block *fb = fab_of(s->lfb.get());
  rms_id *id = fb->id;
  // An open file plainly exists, so the service is not asked.
  if (id->open_cnt != 0) return 1;
  named_fab n;
  name_fab(&n, rms_dflt_fab, id);
  u32 st = RMS_PARSE(&n.fab);
  // The search works from the name block that the parse fills, so the parse must succeed first.
  if (rms_ok(st)) st = RMS_SEARCH(&n.fab);
  if (rms_ok(st)) return 1;
  convert_err(a, st, &n.fab);
  return 0;
}

u8 rms_nam(arb *, STRM *copy) {
  len_str name{0, 0, nullptr};
  const LFB *lfb = copy->lfb.get();
  const PFB *pfb = lfb != nullptr ? lfb->pfb.get() : nullptr;
  const rms_id *id = pfb != nullptr ? id_of(pfb) : nullptr;
  // The name refers to the path block's own text, so it is good only while that block lives. Its
  // length leaves out the NUL.
  if (id != nullptr) name = len_str{id->path_len, 0, id->path};
  std::memcpy(&copy->name_word, &name, sizeof name);
  return id != nullptr ? 1 : 0;
}

u8 rms_relocate(arb *a, STRM *s) {
  const rms_id *id = id_of(s->lfb->pfb.get());
  u8 *rec = a->rec.get();
  // The driver text is 256 characters: a longer path would name another file.
  if (rec == nullptr || a->max_len < kSysdirPathOff + kCatPathLen || id->path_len > kCatPathLen) {
    a->status = kFsUnexpected;
    return 0;
  }
  // Copies just the path, with no terminator or padding; bytes after it in the record keep their
  // old content.
  std::memcpy(rec + kSysdirPathOff, id->path, id->path_len);
  return 1;
}

u8 rms_rename(LFB *old_lfb, LFB *new_lfb, void *) {
  named_fab first, second;
  name_fab(&first, fab_of(old_lfb)->fab, id_of(old_lfb->pfb.get()));
  name_fab(&second, fab_of(new_lfb)->fab, id_of(new_lfb->pfb.get()));
  // The new name is parsed first, and each parse failure is reported in the logical file whose
  // name caused it.
  u32 st = RMS_PARSE(&second.fab);
  if (!rms_ok(st)) {
    convert_into(&new_lfb->status, &new_lfb->sub_status, st, &second.fab);
    return 0;
  }
  st = RMS_PARSE(&first.fab);
  if (!rms_ok(st)) {
    convert_into(&old_lfb->status, &old_lfb->sub_status, st, &first.fab);
    return 0;
  }
  // Both names must agree in this parsed part for a rename to be tried; otherwise kFsCopyOnly
  // tells the caller to copy instead.
  if (first.nam.part_len != second.nam.part_len ||
      std::memcmp(first.nam.part, second.nam.part, first.nam.part_len) != 0) {
    old_lfb->status = kFsCopyOnly;
    return 0;
  }
  st = RMS_RENAME(&second.fab, &first.fab);
  if (!rms_ok(st)) {
    // Both logical files receive the status, but their sub-statuses share one error pair, which
    // ends up holding the stv of the second block.
    convert_into(&old_lfb->status, &old_lfb->sub_status, st, &first.fab);
    convert_into(&new_lfb->status, &new_lfb->sub_status, st, &second.fab);
    return 0;
  }
  return 1;
}

u8 rms_scratch(arb *a, STRM *s) {
  fab_block *fb = fab_of(s->lfb.get());
  if (fb->id->open_cnt != 0) {
    a->status = kFsKeySet;
    return 0;
  }
  // Erases through a copy with ifi cleared, so the shared FAB block is left unchanged.
  FAB f = fb->fab;
  f.ifi = 0;
  const u32 st = RMS_ERASE(&f);
  if (rms_ok(st)) {
    a->status = 0;
    return 1;
  }
  convert_err(a, st, &f);
  // A file that is already gone counts as erased, though its status stays in the arb.
  return a->status == kFsNoFile ? 1 : 0;
}

void convert_err(arb *a, u32 status, const void *block) { convert_into(&a->status, &a->sub_status, status, block); }

u32 rms_status(u32 status) {
  static constexpr struct {
    u32 code;
    u32 status;
  } kTable[] = {
      {0x181A0, 200580}, {0x181A8, 200590}, {0x1841C, 200590}, {0x185D4, 200590}, {0x181B0, 200660},
      {0x18262, 200450}, {0x182B2, 200450}, {0x185CC, 200450}, {0x1865C, 200450}, {0x18272, 200700},
      {0x1827A, 200360}, {0x18282, 200160}, {0x1828A, 200390}, {0x18292, 200340}, {0x184C4, 200340},
      {0x184CC, 200340}, {0x184F4, 200340}, {0x1C04A, 200340}, {0x1829A, 200560}, {0x182AA, 200530},
      {0x182BA, 200710}, {0x1849C, 200290}, {0x184B4, 200540}, {0x184EC, 200170}, {0x1852C, 200210},
      {0x185BC, 200210}, {0x185F4, 200210}, {0x186D4, 200210}, {0x18544, 200380}, {0x1859C, 200230},
      {0x185A4, 200410}, {0x186A4, 200260}, {0x187D4, 200320},
  };
  // Codes are compared whole, and several may give one status: 0x18262 and 0x182B2 both become
  // 200450. A code not in the table becomes kFsUnexpected, and the raw value can still be read
  // through the error pair.
  for (const auto &row : kTable)
    if (row.code == status) return row.status;
  return kFsUnexpected;
}
