// Open-file bookkeeping: the physical file blocks with their copied key
// descriptors and comparison lists, the logical files, streams, master and
// secondary access blocks, restriction chains, the per-scope clean-up
// entries and the two memory tables that index the live blocks.
//
// Invariants:
//  1. A PFB is in fm_pfb, in the clean-up entry of its scope level and (once
//     the table exists) in the PFB table, keyed by its identity; each of its
//     names is one LFN in the LFN table.
//  2. Every LFB is in its physical file's list and in its clean-up entry; a
//     logical file with streams is in its master's list.
//  3. Each SARB of a master has exactly one stream per logical file of the
//     master; its current stream, when set, is one of them.
//  4. The tables hold the blocks by address (fast writes), never copies;
//     while a table does not exist its operations are skipped.
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/fm_xlate.h"

// The pool behind fm_zalloc, which most helpers here use for their blocks; fm_book_init must
// create it before the first allocation.
mm_pool_rec *fm_pool_id = nullptr;
ut_list fm_pfb{};
ut_list fm_marb{};
ut_list fm_clean_lst{};
// Highest scope number that get_clean has made an entry for; it only rises there, and fm_book_init
// sets it back to 0.
u32 fm_clean_deepest = 0;
// Counter for the names alloc_lfb makes up when a file is opened with a blank name.
u32 fm_unique_id = 0;
u32 fm_recursion_lvl = 0;
fm_att_req *fm_fad = nullptr;
log_path *fm_err_path = nullptr;
// Keyed access to the PFB table. While it is null, pfb_find reports nothing found and the writes
// and deletes are skipped.
arb *fm_pfb_arb = nullptr;
arb *fm_pfb_seq_arb = nullptr;
arb *fm_lfn_arb = nullptr;
// A second access block on the LFN table, used by free_pfb to walk the names of one PFB without
// moving the position of fm_lfn_arb.
arb *fm_lfn_seq_arb = nullptr;
arb *fm_cache_arb = nullptr;
arb *fm_dsysdir_arb = nullptr;
arb *fm_dsysdflt_arb = nullptr;
arb *fm_dap_arb = nullptr;
arb *fm_ddb_arb = nullptr;

namespace velt {
namespace {

constexpr const char *kModule = "FMFI";

// A region buffer for table keys, as long as the longest table record.
u8 *key_buf() {
  // One buffer serves every caller and is zeroed on each call, so a key must be used up before the
  // next key_buf call. Fields the caller leaves unset read as zero.
  static u8 *buf = nullptr;
  if (buf == nullptr) buf = static_cast<u8 *>(region_static_alloc(sizeof(PFB)));
  std::memset(buf, 0, sizeof(PFB));
  return buf;
}

// Reads a table by a key in record form, exact and fast: the stored block.
void *tbl_read(arb *a, u8 key_num, u8 *rec, u16 extra) {
  a->rec = rec;
  a->key_num = key_num;
  a->key_end = nullptr;
  a->options = static_cast<u16>(kAoEqual | kAoFast | extra);
  // On failure the reason stays in a->status, which tbl_delete passes on to checkstat.
  if (!fm_read(a)) return nullptr;
  return a->rec.get();
}

// Stores the address of the block, so the block must stay allocated until its record is deleted. A
// failed write is reported through checkstat and the caller goes on.
void tbl_write(arb *a, void *block, u16 len, const char *fail) {
  a->rec = static_cast<u8 *>(block);
  a->rec_len = len;
  a->options = kAoFast;
  if (!fm_write(a)) checkstat(a->status, fail, kModule, __LINE__);
}

// Deletes the table record by the key fields of the block (held read, fast
// delete: the block itself stays).
void tbl_delete(arb *a, void *block, u16 len, const char *read_fail, const char *del_fail) {
  // Only the first len bytes are copied, so len must reach past the last key field. For a PFB 8 is
  // enough: its key is 2 bytes at offset 0 and 4 bytes at offset 4.
  u8 *k = key_buf();
  std::memcpy(k, block, len);
  if (tbl_read(a, 0, k, kAoHold) == nullptr) {
    checkstat(a->status, read_fail, kModule, __LINE__);
    return;
  }
  a->options = kAoFast;
  if (!fm_del(a)) checkstat(a->status, del_fail, kModule, __LINE__);
}

LFN *lfn_find(const log_path &path) {
  if (fm_lfn_arb == nullptr) return nullptr;
  u8 *k = key_buf();
  // Key 0 of the LFN table lies wholly inside the path, so the owner field in front of it can stay
  // zero.
  std::memcpy(k + offsetof(LFN, path), &path, sizeof path);
  return static_cast<LFN *>(tbl_read(fm_lfn_arb, 0, k, 0));
}

void lfn_write(LFN *lfn) {
  if (fm_lfn_arb != nullptr) tbl_write(fm_lfn_arb, lfn, sizeof(LFN), "can't write LFN record");
}

void lfn_delete(LFN *lfn) {
  if (fm_lfn_arb != nullptr) tbl_delete(fm_lfn_arb, lfn, sizeof(LFN), "can't read lfn", "can't del lfn");
}

PFB *pfb_find(u16 id16, u32 id32) {
  if (fm_pfb_arb == nullptr) return nullptr;
  u8 *k = key_buf();
  // The two offsets must match the key given to the PF table in fm_book_init: id16 at 0 and id32
  // at 4. Bytes 2 and 3 are not part of the key.
  std::memcpy(k, &id16, 2);
  std::memcpy(k + 4, &id32, 4);
  return static_cast<PFB *>(tbl_read(fm_pfb_arb, 0, k, 0));
}

// Takes the block off the global list and its scope's clean-up entry. The table record, the names
// and the memory are left to the caller.
void pfb_unlink(PFB *pfb) {
  ut_remove_from_lst(pfb, &pfb->all_link, &fm_pfb);
  ut_remove_from_lst(pfb, &pfb->clean_link, &get_clean(pfb->scope)->pfbs);
}

// Clears the reference as well, so a second call does nothing.
void release_null_rec(PFB *pfb) {
  if (pfb->null_rec && fm_cache_free_point != nullptr) fm_cache_free_point(pfb->null_rec.get());
  pfb->null_rec = nullptr;
}

void free_fi(LFB *lfb) {
  const fms_fn *fn = lfb->pfb->fn.get();
  if (fn != nullptr && fn->free_fi != nullptr && !fn->free_fi(lfb))
    sys_err(kModule, __LINE__, "free_lfb() - fms_free_id failed");
}

// A null fn skips the driver call. alloc_lfb relies on this when it discards an idle block whose
// driver file now belongs to the new one.
void free_id(PFB *pfb) {
  const fms_fn *fn = pfb->fn.get();
  if (fn != nullptr && fn->free_id != nullptr && !fn->free_id(pfb))
    sys_err(kModule, __LINE__, "free_lfb() - fms_free_id failed");
}

// Frees a physical file block that was never linked anywhere.
void drop_pfb(PFB *pfb) {
  // The key descriptors, segments and key map share the PFB's own allocation; only the comparison
  // lists from create_pkb are separate.
  if (pfb->pkb) mm_free(pfb->pkb.get());
  mm_free(pfb);
}

// Compares up to the filler, so whatever stands in the padding cannot make two equal paths differ.
bool same_path(const log_path &a, const log_path &b) { return std::memcmp(&a, &b, offsetof(log_path, filler)) == 0; }

// Segment order with a blank taken as the key's direction.
u8 seg_order(const KDB &k, const SDB &s) { return s.order == kKeyOrder ? k.dir : s.order; }

SARB *new_sarb(MARB *marb, u32 scope, u16 rec_len) {
  // The arb sits directly behind the SARB in one allocation, so freeing the SARB frees the arb
  // too. The block is zeroed and in no list yet; the caller links it.
  auto *sarb = static_cast<SARB *>(fm_zalloc(sizeof(SARB) + sizeof(arb)));
  auto *a = reinterpret_cast<arb *>(sarb + 1);
  sarb->ap = a;
  sarb->marb = marb;
  sarb->scope = scope;
  a->owner = sarb;
  a->max_len = rec_len;
  a->rec_len = rec_len;
  return sarb;
}

// Links the stream to its logical file and its access block at once, so every failure path has to
// undo it with fm_free_strm. It does not make the stream current.
STRM *new_strm(SARB *sarb, LFB *lfb, const fms_fn *fn) {
  auto *s = static_cast<STRM *>(fm_zalloc(sizeof(STRM)));
  s->sarb = sarb;
  s->lfb = lfb;
  s->fn = const_cast<fms_fn *>(fn);
  ut_add_to_lst(s, &s->lfb_link, &lfb->strms);
  ut_add_to_lst(s, &s->sarb_link, &sarb->strms);
  return s;
}

}  // namespace

// Unlinks and frees the stream without calling the driver; a stream that is attached must go
// through detach first. If it was current, the access block is left with no current stream.
void fm_free_strm(STRM *s) {
  LFB *lfb = s->lfb.get();
  SARB *sarb = s->sarb.get();
  ut_remove_from_lst(s, &s->lfb_link, &lfb->strms);
  ut_remove_from_lst(s, &s->sarb_link, &sarb->strms);
  if (sarb->cur.get() == s) sarb->cur = nullptr;
  if (s->buf) mm_free(s->buf.get());
  mm_free(s);
}

namespace {

// A restriction chain and the copies of its values (create_fscb's).
void free_fscb(fscb *f) {
  while (f != nullptr) {
    // The link is read before the block is freed. A query restriction owns no copies, and a
    // match's ssb array lies inside the ents allocation, so neither needs a release of its own.
    fscb *n = f->next.get();
    if (f->type == kRstRange) {
      if (f->range.lo.str) mm_free(f->range.lo.str.get());
      if (f->range.hi.str) mm_free(f->range.hi.str.get());
    } else if (f->type == kRstMatch) {
      if (f->match.pfx) mm_free(f->match.pfx.get());
      if (f->match.ents) mm_free(f->match.ents.get());
      if (f->match.val) mm_free(f->match.val.get());
    }
    mm_free(f);
    f = n;
  }
}

}  // namespace

SARB *fm_failed_close_sarb = nullptr;

// Expects the streams to be gone already, since it does not look at them. It reads the master's
// list, so the master must be freed after its access blocks.
void fm_free_sarb(SARB *sarb) {
  MARB *marb = sarb->marb.get();
  free_fscb(sarb->rst.get());
  ut_remove_from_lst(sarb, &sarb->marb_link, &marb->sarbs);
  ut_remove_from_lst(sarb, &sarb->clean_link, &get_clean(sarb->scope)->sarbs);
  if (sarb == fm_failed_close_sarb) {
    // Kept, out of every list, until the next failed close.
    static SARB *kept = nullptr;
    // At most one such block is held back: the one kept earlier is freed when the next takes its
    // place.
    if (kept != nullptr) mm_free(kept);
    kept = sarb;
    fm_failed_close_sarb = nullptr;
    return;
  }
  mm_free(sarb);
}

namespace {

// Copies a value behind a restriction's fixed part.
ref32<u8> copy_val(const len_str &v) {
  // An empty or missing value gives null, which free_fscb skips.
  if (v.len == 0 || !v.str) return nullptr;
  auto *p = static_cast<u8 *>(fm_zalloc(v.len));
  std::memcpy(p, v.str.get(), v.len);
  return p;
}

}  // namespace

void *fm_zalloc(u32 size) {
  // A size of 0 is raised to 1, so that an empty array still gets a block of its own that can be
  // freed.
  void *p = MM_ALLOC(fm_pool_id, size == 0 ? 1 : size);
  std::memset(p, 0, size == 0 ? 1 : size);
  return p;
}

}  // namespace velt

using namespace velt;

// Finds the entry for a scope or creates it. Unlinking code can therefore use the result directly,
// even for a scope that had no entry.
fm_clean *get_clean(u32 scope) {
  for (auto *c = lst_first<fm_clean>(fm_clean_lst); c != nullptr; c = lst_next(c, &fm_clean::link))
    if (c->scope == scope) return c;
  auto *c = static_cast<fm_clean *>(fm_zalloc(sizeof(fm_clean)));
  c->scope = scope;
  if (scope > fm_clean_deepest) fm_clean_deepest = scope;
  ut_add_to_lst(c, &c->link, &fm_clean_lst);
  return c;
}

// Turns one key segment into the form used for comparing. Character segments and those without an
// order of their own compare as bytes; packed ones have their own type; the others are chosen by
// sign and length, so an unsigned segment of 2 bytes gives kCmpU16.
void sdb_to_ssb(const KDB *kdb, const SDB *sdb, SSB *ssb) {
  ssb->offset = sdb->offset;
  ssb->length = sdb->length;
  // The top bit is masked off, so the base type is recognised whatever that bit holds.
  const u8 base = sdb->type & 0x7F;
  if (base == kStAlpha || base == kStAlpha2 || sdb->order == kKeyOrder)
    ssb->type = kCmpBytes;
  else if (base == kStPacked)
    ssb->type = kCmpPacked;
  else if (sdb->type & kStSigned)
    ssb->type = sdb->length == 1 ? kCmpI8 : sdb->length == 2 ? kCmpI16 : kCmpI32s;
  else
    ssb->type = sdb->length == 1 ? kCmpBytes : sdb->length == 2 ? kCmpU16 : kCmpI32;
  // In a descending key the segment order is turned round: kDescending becomes kAscending, and
  // anything else becomes kDescending.
  if (kdb->dir == kAscending || kdb->dir == kKeyOrder)
    ssb->order = sdb->order;
  else
    ssb->order = sdb->order == kDescending ? kAscending : kDescending;
}

// Builds one comparison list per key, all in a single allocation: the PKB array first, then the
// SSBs of every key in a row. Without keys pkb stays null.
void create_pkb(PFB *pfb) {
  if (pfb->key_cnt == 0) return;
  const KDB *kdb = pfb->kdb.get();
  // Both passes merge the same way: a byte segment that continues the
  // previous one in the same order joins it.
  auto walk = [&](const KDB &k, SSB *out) {
    u16 n = 0;
    SSB prev{};
    for (u8 j = 0; j < k.seg_cnt; ++j) {
      SSB cur;
      sdb_to_ssb(&k, &k.sdb.get()[j], &cur);
      const bool orders_agree = prev.order == cur.order || prev.order == kKeyOrder || cur.order == kKeyOrder;
      // Only adjoining byte segments merge. Character segments at offset 8 length 3 and offset 11
      // length 2, in the same order, become one comparison at offset 8 with length 5.
      if (n != 0 && prev.type == kCmpBytes && cur.type == kCmpBytes && prev.offset + prev.length == cur.offset &&
          orders_agree) {
        prev.length = static_cast<u16>(prev.length + cur.length);
        // A run that began without an order takes over the first definite one, so a later segment
        // with the opposite order starts a new entry.
        if (prev.order == kKeyOrder) prev.order = cur.order;
      } else {
        if (n != 0 && out != nullptr) out[n - 1] = prev;
        prev = cur;
        ++n;
      }
    }
    if (n != 0 && out != nullptr) out[n - 1] = prev;
    return n;
  };
  // The first pass only counts, because the array size depends on how many segments merge. The
  // second must merge identically or it would write past the block.
  u32 total = 0;
  for (u8 i = 0; i < pfb->key_cnt; ++i) total += walk(kdb[i], nullptr);
  auto *pkb = static_cast<PKB *>(fm_zalloc(pfb->key_cnt * sizeof(PKB) + total * sizeof(SSB)));
  auto *ssb = reinterpret_cast<SSB *>(pkb + pfb->key_cnt);
  for (u8 i = 0; i < pfb->key_cnt; ++i) {
    pkb[i].ssb = ssb;
    pkb[i].cnt = walk(kdb[i], ssb);
    ssb += pkb[i].cnt;
  }
  pfb->pkb = pkb;
}

// Builds a PFB with its own copies of the caller's keys and segments, so the FDB's arrays are not
// needed afterwards. On a bad key it frees the block, sets fdb->status and returns null. The
// result is in no list or table and has no identity or driver yet.
PFB *create_pfb(FDB *fdb) {
  const KDB *kdb = fdb->kdb.get();
  const u8 kc = kdb != nullptr ? fdb->key_cnt : 0;
  u32 nseg = 0;
  u16 top = 0;
  for (u8 i = 0; i < kc; ++i) {
    nseg += kdb[i].seg_cnt;
    if (kdb[i].key_num > top) top = kdb[i].key_num;
  }
  // The map is indexed by key number, so its size follows the highest number, not the count. Keys
  // numbered 0 and 2 give 3 bytes: 0, kNoKey, 1.
  const u16 map_size = kc != 0 ? static_cast<u16>(top + 1) : 0;
  auto *pfb = static_cast<PFB *>(fm_zalloc(sizeof(PFB) + kc * sizeof(KDB) + nseg * sizeof(SDB) + map_size));
  auto *kcopy = reinterpret_cast<KDB *>(pfb + 1);
  auto *scopy = reinterpret_cast<SDB *>(kcopy + kc);
  u8 *map = reinterpret_cast<u8 *>(scopy + nseg);
  pfb->key_cnt = kc;
  pfb->rec_len = fdb->rec_len;
  pfb->var_len = fdb->var_len;
  pfb->attr = fdb->attr;
  pfb->fi_class = fdb->fi_class;
  pfb->org = fdb->org;
  pfb->struct_date[0] = fdb->struct_date[0];
  pfb->struct_date[1] = fdb->struct_date[1];
  // Only scoped temporary files keep their path's scope. Others get 0, which lets free_lfb drop
  // the block along with its last logical file.
  pfb->scope = (fdb->options & kFoScopedTmp) ? fdb->path.scope : 0;
  pfb->key_extent = 1;
  for (u8 i = 0; i < kc; ++i) {
    kcopy[i] = kdb[i];
    kcopy[i].sdb = scopy;
    u32 sum = 0;
    for (u8 j = 0; j < kdb[i].seg_cnt; ++j) {
      scopy[j] = kdb[i].sdb.get()[j];
      // The copy always holds the resolved order. verify_pfb resolves the caller's segments the
      // same way before it compares them.
      scopy[j].order = seg_order(kdb[i], scopy[j]);
      const u32 end = scopy[j].offset + scopy[j].length;
      // key_extent ends up as the end of the furthest key segment, and is at least 1. Segments at
      // offset 4 length 4 and offset 29 length 1 give 30.
      if (end > pfb->key_extent) pfb->key_extent = static_cast<u16>(end);
      sum += scopy[j].length;
    }
    // A key length of 0 means the caller left it out and the sum is taken. The sum must fit the
    // one-byte key_len, hence the limit of 255.
    if ((kdb[i].key_len != 0 && kdb[i].key_len != sum) || sum > 0xFF) {
      // One free is enough here, as the comparison lists do not exist yet.
      mm_free(pfb);
      fdb->status = kFsKeyLen;
      return nullptr;
    }
    // A segment past the record would make every key comparison read
    // beyond the stored image.
    if (pfb->key_extent > fdb->rec_len) {
      mm_free(pfb);
      fdb->status = kFsSegment;
      return nullptr;
    }
    kcopy[i].key_len = static_cast<u8>(sum);
    scopy += kdb[i].seg_cnt;
  }
  if (kc != 0) {
    pfb->kdb = kcopy;
    std::memset(map, kNoKey, map_size);
    for (u8 i = 0; i < kc; ++i) map[kdb[i].key_num] = i;
    pfb->key_map = map;
    pfb->key_map_size = map_size;
  }
  create_pkb(pfb);
  return pfb;
}

// Checks that an open request describes the same file as an existing block. Returns 1 on a match,
// or 0 with the first difference in fdb->status. The structure dates, fi_class and key flags are
// not compared; alloc_lfb looks at the dates itself.
u8 verify_pfb(FDB *fdb, PFB *pfb) {
  auto fail = [&](u32 status) {
    fdb->status = status;
    return static_cast<u8>(0);
  };
  if (fdb->rec_len != pfb->rec_len) return fail(kFsRecLen);
  if (fdb->var_len != pfb->var_len) return fail(kFsVarLen);
  if (fdb->attr != pfb->attr) return fail(kFsAttr);
  if (fdb->org != pfb->org) return fail(kFsOrg);
  const u8 kc = fdb->kdb ? fdb->key_cnt : 0;
  if (kc != pfb->key_cnt) return fail(kFsKeyCount);
  const KDB *kdb = fdb->kdb.get();
  u16 top = 0;
  for (u8 i = 0; i < kc; ++i) {
    const KDB &k = kdb[i];
    // The range test must come first, as it guards the read of the map.
    if (k.key_num >= pfb->key_map_size || pfb->key_map.get()[k.key_num] == kNoKey) return fail(kFsKeyNum);
    const KDB &pk = pfb->kdb.get()[pfb->key_map.get()[k.key_num]];
    if (k.dir != pk.dir) return fail(kFsKeyDir);
    if (k.seg_cnt != pk.seg_cnt) return fail(kFsSegCount);
    for (u8 j = 0; j < k.seg_cnt; ++j) {
      const SDB &s = k.sdb.get()[j];
      const SDB &ps = pk.sdb.get()[j];
      if (s.offset != ps.offset || s.length != ps.length || s.type != ps.type || seg_order(k, s) != ps.order)
        return fail(kFsSegment);
    }
    if (k.key_num > top) top = k.key_num;
  }
  if (kc != 0) {
    // The keys must also stand in the same sequence. If the block was built with keys 0, 1 and the
    // caller lists 1, 0, key 1 maps to index 1 instead of 0 and the request is refused.
    if (top + 1 != pfb->key_map_size) return fail(kFsKeySet);
    for (u8 i = 0; i < kc; ++i)
      if (pfb->key_map.get()[kdb[i].key_num] != i) return fail(kFsKeySet);
  }
  return 1;
}

u8 is_key_seg(const PFB *pfb, u16 offset) {
  for (u8 i = 0; i < pfb->key_cnt; ++i) {
    const KDB &k = pfb->kdb.get()[i];
    for (u8 j = 0; j < k.seg_cnt; ++j) {
      const SDB &s = k.sdb.get()[j];
      // Both ends are inclusive: a segment at offset 4 with length 3 covers 4, 5 and 6.
      if (s.offset <= offset && s.offset + s.length - 1 >= offset) return 1;
    }
  }
  return 0;
}

// Copies the caller's restriction list into a chain of the same order, with its own copies of
// range bounds and match values. free_fscb releases exactly these. An empty list gives null.
fscb *create_fscb(SCB *scb, PFB *pfb) {
  fscb *first = nullptr;
  fscb *last = nullptr;
  for (; scb != nullptr; scb = scb->next.get()) {
    auto *f = static_cast<fscb *>(fm_zalloc(sizeof(fscb)));
    switch (scb->type) {
      case kScbRange:
      case kScbRangeField: {
        f->type = kRstRange;
        f->range.key_num = scb->range.key_num;
        f->range.lo_flags = scb->range.lo_flags & (kRngSingle | kRngExcl);
        len_str lo = scb->range.lo;
        len_str hi = scb->range.hi;
        if (scb->type == kScbRangeField) {
          // Field form: each bound's key fields stand at their record
          // offsets; the stored form takes the key's full length.
          const int ki = pfb_key(pfb, scb->range.key_num);
          // An unknown key number leaves no comparison list, and conv then returns an empty bound.
          const PKB *pkb = ki >= 0 ? &pfb->pkb.get()[ki] : nullptr;
          auto conv = [&](const len_str &v) {
            if (pkb == nullptr || v.len == 0 || !v.str) return len_str{};
            const u16 n = pfb->kdb.get()[ki].key_len;
            auto *out = static_cast<u8 *>(fm_zalloc(n));
            seg_xfer x{out,           reinterpret_cast<const u8 *>(v.str.get()), 1, 0, 0, static_cast<u8>(pkb->cnt),
                       pkb->ssb.get()};
            fm_cpy(&x);
            return len_str{n, 0, reinterpret_cast<char *>(out)};
          };
          lo = conv(lo);
          hi = conv(hi);
        }
        f->range.lo.len = lo.len;
        f->range.lo.str = reinterpret_cast<char *>(copy_val(lo).get());
        // Without an upper value the zeroed hi fields stay as they are, so its flags are not taken
        // over either.
        if (hi.len != 0 && hi.str) {
          f->range.hi.len = hi.len;
          f->range.hi.str = reinterpret_cast<char *>(copy_val(hi).get());
          f->range.hi_flags = scb->range.hi_flags & kRngExcl;
        }
        // conv allocated these bounds and copy_val has copied them again, so they go now. In the
        // plain range form they belong to the caller and must not be freed.
        if (scb->type == kScbRangeField) {
          if (lo.str) mm_free(lo.str.get());
          if (hi.str) mm_free(hi.str.get());
        }
        break;
      }
      case kScbQuery:
        f->type = kRstQuery;
        f->query = scb->query;
        break;
      case kScbMatch: {
        f->type = kRstMatch;
        const u16 n = scb->match.ent_cnt;
        // Entries and comparison segments share one block, with the segments behind the n entries;
        // freeing ents frees both.
        auto *ents = static_cast<fld_ent *>(fm_zalloc(n * sizeof(fld_ent) + n * sizeof(SSB)));
        auto *ssb = reinterpret_cast<SSB *>(ents + n);
        for (u16 i = 0; i < n; ++i) {
          ents[i] = scb->match.ents.get()[i];
          ssb[i] = SSB{ents[i].offset, ents[i].length, kCmpBytes, kAscending};
        }
        f->match.ent_cnt = n;
        f->match.ents = ents;
        f->match.ssb = ssb;
        f->match.val_len = scb->match.val_len;
        f->match.val = copy_val(len_str{scb->match.val_len, 0, reinterpret_cast<char *>(scb->match.val.get())});
        f->match.pfx = static_cast<u8 *>(fm_zalloc(scb->match.val_len));
        f->match.pfx_len = scb->match.val_len;
        break;
      }
      default:
        sys_err("FMFI", __LINE__, "create_fscb() - invalid SCB type");
        mm_free(f);
        // Goes on with the next SCB; the invalid one leaves no gap in the chain.
        continue;
    }
    if (last != nullptr)
      last->next = f;
    else
      first = f;
    last = f;
  }
  return first;
}

// Gives a logical file its streams in one of three ways. Without a request it makes a new master,
// or joins the master of lf_arb if kFoJoin is set; with a request it adds an access block to the
// existing master. On failure it undoes its own links and returns 0 with the status in the LFB.
u8 create_strm(LFB *lfb, fm_att_req *req, u32 scope) {
  PFB *pfb = lfb->pfb.get();
  const bool joined = (lfb->options & kFoJoin) && lfb->lf_arb;
  if (req == nullptr && !joined) {
    // A new open: its own master and master access block.
    auto *marb = static_cast<MARB *>(fm_zalloc(sizeof(MARB)));
    marb->scope = scope;
    SARB *sarb = new_sarb(marb, scope, pfb->rec_len);
    arb *a = sarb->ap.get();
    STRM *s = new_strm(sarb, lfb, pfb->fn.get());
    sarb->cur = s;
    ut_add_to_lst(marb, &marb->link, &fm_marb);
    ut_add_to_lst(sarb, &sarb->marb_link, &marb->sarbs);
    ut_add_to_lst(lfb, &lfb->marb_link, &marb->lfbs);
    ut_add_to_lst(sarb, &sarb->clean_link, &get_clean(scope)->sarbs);
    // The driver attaches only once all the blocks are linked. The undo goes from the inside out:
    // stream, logical file, access block, master.
    if (!s->fn->attach(a, s)) {
      lfb->status = a->status;
      lfb->sub_status = a->sub_status;
      fm_free_strm(s);
      ut_remove_from_lst(lfb, &lfb->marb_link, &marb->lfbs);
      fm_free_sarb(sarb);
      ut_remove_from_lst(marb, &marb->link, &fm_marb);
      mm_free(marb);
      return 0;
    }
    lfb->lf_arb = a;
    return 1;
  }
  if (req == nullptr) {
    // Join: one stream for every access block of the master joined.
    arb *ja = lfb->lf_arb.get();
    MARB *marb = ja->owner->marb.get();
    LFB *first = lst_first<LFB>(marb->lfbs);
    // Files under one master must agree in their structure dates; the first file stands for all of
    // them.
    if (first != nullptr &&
        (first->pfb->struct_date[0] != pfb->struct_date[0] || first->pfb->struct_date[1] != pfb->struct_date[1])) {
      lfb->status = kFsStamp;
      return 0;
    }
    // The first file has one stream on each access block of the master, so walking its streams
    // visits every access block once.
    for (STRM *fs = first != nullptr ? lst_first<STRM>(first->strms) : nullptr; fs != nullptr;
         fs = lst_next(fs, &STRM::lfb_link)) {
      SARB *sarb = fs->sarb.get();
      STRM *saved_cur = sarb->cur.get();
      STRM *s = new_strm(sarb, lfb, pfb->fn.get());
      s->state = kStrmOpen;
      sarb->cur = s;
      if (!s->fn->attach(ja, s)) {
        lfb->status = ja->status;
        lfb->sub_status = ja->sub_status;
        fm_free_strm(s);
        sarb->cur = saved_cur;
        // The streams made in earlier rounds are taken back too, and their access blocks return to
        // the first stream they have left.
        while (STRM *o = lst_first<STRM>(lfb->strms)) {
          SARB *os = o->sarb.get();
          fm_free_strm(o);
          os->cur = lst_first<STRM>(os->strms);
        }
        return 0;
      }
    }
    // The file enters the master's list only after every attach has succeeded, so the failure path
    // above has nothing to unlink there.
    ut_add_to_lst(lfb, &lfb->marb_link, &marb->lfbs);
    return 1;
  }
  // Attach: a further access block on the master of the logical file's arb.
  arb *from = lfb->lf_arb.get();
  SARB *from_sarb = from->owner.get();
  MARB *marb = from_sarb->marb.get();
  // The access block takes the higher of the two scope numbers, so it is never filed under a lower
  // scope than its master.
  const u32 sc = scope > marb->scope ? scope : marb->scope;
  SARB *sarb = new_sarb(marb, sc, pfb->rec_len);
  arb *a = sarb->ap.get();
  a->options = from->options & kAoInherit;
  std::memcpy(a->lang1, from->lang1, 3);
  std::memcpy(a->lang2, from->lang2, 3);
  sarb->rst = create_fscb(req->scb.get(), pfb);
  const fscb *r = sarb->rst.get();
  // Must be set before the loop, because each new stream copies key_num as its starting key.
  if (r != nullptr && r->type == kRstRange) a->key_num = r->range.key_num;
  ut_add_to_lst(sarb, &sarb->marb_link, &marb->sarbs);
  ut_add_to_lst(sarb, &sarb->clean_link, &get_clean(sc)->sarbs);
  bool ok = true;
  // Every logical file of the master gets a stream, not just the one asked for, which keeps
  // invariant 3. The stream of the requested file becomes current.
  for (LFB *l = lst_first<LFB>(marb->lfbs); l != nullptr && ok; l = lst_next(l, &LFB::marb_link)) {
    STRM *s = new_strm(sarb, l, l->pfb->fn.get());
    s->pos_key = a->key_num;
    if (l == lfb) sarb->cur = s;
    if (r != nullptr && r->type == kRstQuery)
      ok = pb_attach_point != nullptr && pb_attach_point(a, s, req);
    else
      ok = s->fn->attach(a, s);
  }
  if (!ok) {
    if (r != nullptr && r->type == kRstQuery && pb_attach_point == nullptr) a->status = kFsNoDriver;
    lfb->status = a->status;
    lfb->sub_status = a->sub_status;
    // The stream whose attach failed is in this list as well, so a driver's detach must cope with
    // it.
    while (STRM *s = lst_first<STRM>(sarb->strms)) {
      if (s->fn->detach != nullptr) s->fn->detach(a, s);
      fm_free_strm(s);
    }
    fm_free_sarb(sarb);
    return 0;
  }
  // Set on success only; after a failure the request's ap is left untouched.
  req->ap = a;
  return 1;
}

// Closes a logical file with its streams and, if it was the last user, its master and physical
// file. Returns 0 when a driver refuses to detach; streams freed before that stay freed and the
// file remains linked.
u8 free_lfb(LFB *lfb, u8 release) {
  if (lfb->options & kFoJoin) {
    MARB *marb = lfb->lf_arb ? lfb->lf_arb->owner->marb.get() : nullptr;
    // A file flagged as joined keeps its streams and blocks; only the current stream of each
    // access block on the master is cleared.
    if (marb != nullptr)
      for (SARB *s = lst_first<SARB>(marb->sarbs); s != nullptr; s = lst_next(s, &SARB::marb_link)) s->cur = nullptr;
    return 1;
  }
  STRM *first = lst_first<STRM>(lfb->strms);
  // Fetched now, because the way to the master leads through a stream and the streams are about to
  // go.
  MARB *marb = first != nullptr ? first->sarb->marb.get() : nullptr;
  // A driver's detach may free further streams of the file (a query
  // stream's own path on it): each round takes the first one left.
  while (STRM *s = lst_first<STRM>(lfb->strms)) {
    SARB *sarb = s->sarb.get();
    if (s->fn->detach != nullptr && !s->fn->detach(sarb->ap.get(), s)) return 0;
    fm_free_strm(s);
  }
  if (marb != nullptr) {
    ut_remove_from_lst(lfb, &lfb->marb_link, &marb->lfbs);
    if (!marb->lfbs.first) {
      while (SARB *s = lst_first<SARB>(marb->sarbs)) fm_free_sarb(s);
      ut_remove_from_lst(marb, &marb->link, &fm_marb);
      mm_free(marb);
    }
  }
  ut_remove_from_lst(lfb, &lfb->clean_link, &get_clean(lfb->scope)->lfbs);
  PFB *pfb = lfb->pfb.get();
  // The driver releases its part while the file is still linked and its PFB still exists, since
  // free_fi finds the driver through lfb->pfb.
  free_fi(lfb);
  ut_remove_from_lst(lfb, &lfb->pfb_link, &pfb->lfbs);
  // A block with scope 0 goes with its last logical file. A scoped one outlives it unless release
  // is set.
  if (!pfb->lfbs.first && (pfb->scope == 0 || release)) free_pfb(pfb);
  mm_free(lfb);
  return 1;
}

void free_pfb(PFB *pfb) {
  pfb_unlink(pfb);
  // The record must be deleted while the PFB still holds its identity, so this comes before
  // free_id.
  if (fm_pfb_arb != nullptr) tbl_delete(fm_pfb_arb, pfb, 8, "read pfb", "delete pfb");
  free_id(pfb);
  release_null_rec(pfb);
  fm_free_map(static_cast<lang_map *>(pfb->lang_map.get()));
  pfb->lang_map = nullptr;
  if (arb *a = fm_lfn_seq_arb) {
    u8 *k = key_buf();
    ref32<PFB> self = pfb;
    // Key 1 of the LFN table is the 4-byte reference to the PFB at offset 0, so all names of this
    // block stand next to each other.
    std::memcpy(k, &self, 4);
    a->rec = k;
    a->key_num = 1;
    a->key_end = nullptr;
    a->options = 0;
    if (!fm_start(a)) checkstat(a->status, "can't pos LFN", "FMFI", __LINE__);
    for (;;) {
      // Set again in every round, since the delete below overwrites the options.
      a->options = kAoFast | kAoHold;
      if (!fm_rdnxt(a)) break;
      auto *lfn = reinterpret_cast<LFN *>(a->rec.get());
      // The first name of another PFB ends the run. It was read with a hold, which has to be
      // released.
      if (lfn->pfb.get() != pfb) {
        fm_release(a);
        break;
      }
      a->options = kAoFast;
      if (!fm_del(a)) checkstat(a->status, "del LFN", "FMFI", __LINE__);
      // The fast delete removes just the table entry, so the LFN block is freed here.
      mm_free(lfn);
    }
  }
  drop_pfb(pfb);
}

// Opens a logical file: fixes up the path, then tries the master to be joined, the name table and
// the physical identity in turn, and builds a new PFB last. On failure it returns null with the
// reason in the FDB.
LFB *alloc_lfb(FDB *fdb, u32 scope) {
  log_path &path = fdb->path;
  if ((fdb->options & kFoScopedTmp) && scope < path.scope) sys_err("FMFI", __LINE__, "alloc_lfb() - bad open scope");
  if (ut_is_all(path.file, ' ', 8)) {
    char name[9];
    // Written into the FDB's own path, so the caller sees the name. A counter of 26 gives
    // "0000001A".
    std::snprintf(name, sizeof name, "%08lX", static_cast<unsigned long>(fm_unique_id++));
    std::memcpy(path.file, name, 8);
    fdb->options |= kFoSysdirOpt | kFoNoDict;
  }
  if (is_ap(path.src_app, "0DO") || is_ap(path.src_app, "0DN")) {
    fdb->options |= kFoSysdirOpt;
    fdb->fi_class = kClassMemory;
  }
  if (is_ap(path.app, "0DN") || is_ap(path.app, "0DO")) fdb->options |= kFoSysdirOpt;

  const bool want_join = fdb->options & kFoJoin;
  // If the master already has this file, its block is reused: its streams become current and no
  // new LFB, stream or clean-up entry is made.
  if (want_join && fdb->fi_arb) {
    MARB *marb = fdb->fi_arb->owner->marb.get();
    for (LFB *l = lst_first<LFB>(marb->lfbs); l != nullptr; l = lst_next(l, &LFB::marb_link)) {
      if (l->pfb->fi_class != fdb->fi_class || !same_path(l->lfn->path, path)) continue;
      for (STRM *s = lst_first<STRM>(l->strms); s != nullptr; s = lst_next(s, &STRM::lfb_link)) s->sarb->cur = s;
      l->lf_arb = fdb->fi_arb;
      // kFoNoActivate is taken afresh from this request, while kFoCreateOpen is only ever added.
      l->options = (l->options & ~kFoNoActivate) | (fdb->options & (kFoNoActivate | kFoCreateOpen)) | kFoJoin;
      return l;
    }
  }

  auto *lfb = static_cast<LFB *>(fm_zalloc(sizeof(LFB)));
  lfb->scope = scope;
  lfb->access = fdb->access;
  lfb->share = fdb->share;
  // The join flag is held back until the driver has accepted the file; create_strm reads it after
  // that.
  lfb->options = fdb->options & ~kFoJoin;
  lfb->size_hint = fdb->size_hint;
  lfb->lf_arb = fdb->fi_arb;
  auto done = [&](LFB *l) {
    if (!want_join) l->options &= ~kFoJoin;
    // The clean-up entry is made only for an open that succeeded, so the failure paths need not
    // remove it.
    ut_add_to_lst(l, &l->clean_link, &get_clean(l->scope)->lfbs);
    return l;
  };
  auto fail = [&](u32 status, u32 sub) {
    fdb->status = status;
    fdb->sub_status = sub;
    mm_free(lfb);
    return static_cast<LFB *>(nullptr);
  };
  auto date_differs = [&](const PFB *p) {
    // A first date word of 0 means the caller states no structure date, and then nothing differs.
    return fdb->struct_date[0] != 0 &&
           (fdb->struct_date[0] != p->struct_date[0] || fdb->struct_date[1] != p->struct_date[1]);
  };

  // The name is known, so its PFB is shared and no driver selection is needed. Differing dates do
  // not refuse the open; they set kFoVerify.
  if (LFN *lfn = lfn_find(path)) {
    PFB *pfb = lfn->pfb.get();
    if (!IS_ZOZ_AP(path.app)) {
      if (!verify_pfb(fdb, pfb)) {
        mm_free(lfb);
        return nullptr;
      }
      if (date_differs(pfb)) lfb->options |= kFoVerify;
    }
    lfb->pfb = pfb;
    lfb->lfn = lfn;
    ut_add_to_lst(lfb, &lfb->pfb_link, &pfb->lfbs);
    if (!pfb->fn->alloc_fi(lfb, nullptr, nullptr)) {
      ut_remove_from_lst(lfb, &lfb->pfb_link, &pfb->lfbs);
      return fail(lfb->status, lfb->sub_status);
    }
    lfb->options |= kFoJoin & fdb->options;
    if (!create_strm(lfb, nullptr, scope)) {
      free_fi(lfb);
      ut_remove_from_lst(lfb, &lfb->pfb_link, &pfb->lfbs);
      return fail(lfb->status, lfb->sub_status);
    }
    return done(lfb);
  }

  PFB *pfb = create_pfb(fdb);
  if (pfb == nullptr) {
    mm_free(lfb);
    return nullptr;
  }
  auto *lfn = static_cast<LFN *>(fm_zalloc(sizeof(LFN)));
  lfn->pfb = pfb;
  lfn->path = path;
  lfb->pfb = pfb;
  lfb->lfn = lfn;
  auto *dflt_buf = static_cast<u8 *>(fm_zalloc(kSysdfltLen));
  auto *dir_buf = static_cast<u8 *>(fm_zalloc(kSysdirLen));
  // The drivers get these pointers, which slct_fms may change or set to null. free_bufs therefore
  // frees the two original buffers.
  u8 *sysdflt = dflt_buf;
  u8 *sysdir = dir_buf;
  auto free_bufs = [&] {
    mm_free(dflt_buf);
    mm_free(dir_buf);
  };
  auto fail_new = [&](PFB *p) {
    free_bufs();
    mm_free(lfn);
    drop_pfb(p);
    return fail(lfb->status, lfb->sub_status);
  };
  if (!slct_fms(lfb, &sysdflt, &sysdir)) return fail_new(pfb);
  if (!pfb->fn->alloc_id(lfb, &com->inst_paths[0], &com->inst_paths[1], sysdir, sysdflt)) return fail_new(pfb);

  // The identity is known only after alloc_id. A hit means the same physical file was opened under
  // another name, so the existing block is used and just the name is new.
  if (PFB *old = pfb_find(pfb->id16, pfb->id32)) {
    if (verify_pfb(fdb, old)) {
      if (date_differs(old)) lfb->options |= kFoVerify;
      drop_pfb(pfb);
      lfb->pfb = old;
      lfn->pfb = old;
      if (!old->fn->alloc_fi(lfb, sysdir, sysdflt)) {
        free_bufs();
        mm_free(lfn);
        return fail(lfb->status, lfb->sub_status);
      }
      free_bufs();
      ut_add_to_lst(lfb, &lfb->pfb_link, &old->lfbs);
      lfb->options |= kFoJoin & fdb->options;
      if (!create_strm(lfb, nullptr, scope)) {
        free_fi(lfb);
        ut_remove_from_lst(lfb, &lfb->pfb_link, &old->lfbs);
        mm_free(lfn);
        return fail(lfb->status, lfb->sub_status);
      }
      // The name enters the table last, so the failures above can simply free the LFN.
      lfn_write(lfn);
      return done(lfb);
    }
    if (old->open || old->lfbs.first) {
      // The new block's identity is the open file's: only the block goes.
      const u32 status = fdb->status;
      free_bufs();
      mm_free(lfn);
      drop_pfb(pfb);
      mm_free(lfb);
      fdb->status = status;
      return nullptr;
    }
    // The new block has the idle one's identity: the driver's file is the
    // new block's now, and only the idle block goes.
    old->fn = nullptr;
    // This must happen before the new PFB is written to the table, because both have the same key
    // and the delete would otherwise meet the wrong record.
    free_pfb(old);
    // Clears the status left by the failed verify_pfb, as the open now goes on.
    fdb->status = 0;
  }

  ut_add_to_lst(pfb, &pfb->all_link, &fm_pfb);
  ut_add_to_lst(pfb, &pfb->clean_link, &get_clean(pfb->scope)->pfbs);
  if (fm_pfb_arb != nullptr) tbl_write(fm_pfb_arb, pfb, sizeof(PFB), "can't write pfb");
  ut_add_to_lst(lfb, &lfb->pfb_link, &pfb->lfbs);
  lfn_write(lfn);

  const u8 kind = path.kind;
  if ((kind == kPathData || kind == kPathNewdata) && fm_cache_point != nullptr) {
    // A null record is fetched for variable-length files, for keyed files with a kKeyNoNull key,
    // and for the three SQL driver types.
    bool want = pfb->var_len != 0;
    for (u8 i = 0; i < pfb->key_cnt && !want && pfb->org == kOrgKeyed; ++i)
      if (pfb->kdb.get()[i].flags & kKeyNoNull) want = true;
    if (sysdir != nullptr) {
      u16 type;
      std::memcpy(&type, sysdir + 20, 2);
      if (type == kDrvSql || type == kDrvOracle || type == kDrvOdbc) want = true;
    }
    if (want) pfb->null_rec = fm_cache_point(fdb, 2);
  }

  u8 ok = pfb->fn->alloc_fi(lfb, sysdir, sysdflt);
  free_bufs();
  if (ok) {
    lfb->options |= kFoJoin & fdb->options;
    ok = create_strm(lfb, nullptr, scope);
    // free_fi answers alloc_fi, so it runs only when that succeeded and the stream failed.
    if (!ok) free_fi(lfb);
  }
  if (!ok) {
    // Saved before the clean-up calls below, which may reach the driver.
    const u32 status = lfb->status, sub = lfb->sub_status;
    // The table record goes by the identity, which free_id clears.
    release_null_rec(pfb);
    pfb_unlink(pfb);
    if (fm_pfb_arb != nullptr) tbl_delete(fm_pfb_arb, pfb, 8, "can't read pfb", "can't delete pfb");
    free_id(pfb);
    ut_remove_from_lst(lfb, &lfb->pfb_link, &pfb->lfbs);
    drop_pfb(pfb);
    lfn_delete(lfn);
    mm_free(lfn);
    return fail(status, sub);
  }
  return done(lfb);
}

// ---- Start-up of the working tables ----

namespace velt {
namespace {

// Creates one working table open at the given scope; its arb or null.
arb *create_table(const char *code, u16 rec_len, u32 scope, u32 size_hint,
                  std::initializer_list<std::initializer_list<SDB>> keys, bool second_dups) {
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  const u8 kc = static_cast<u8>(keys.size());
  auto *kdb = static_cast<KDB *>(fm_zalloc(kc * sizeof(KDB)));
  u8 i = 0;
  for (const auto &k : keys) {
    auto *sdb = static_cast<SDB *>(fm_zalloc(static_cast<u32>(k.size() * sizeof(SDB))));
    u8 j = 0;
    for (const SDB &s : k) sdb[j++] = s;
    // Keys are numbered by their place in the list. Only key 1 can allow duplicates, as the LFN
    // table needs when one PFB has several names.
    INIT_KDB(&kdb[i], i, kAscending, i == 1 && second_dups ? kKeyDups : 0, sdb, j);
    ++i;
  }
  INIT_FDB(fdb, kClassMemory, rec_len, 0, kdb, kc);
  INIT_UNIQUE_PATH(fdb, "FM", code, kPathData);
  if (!FM_CREATE(fdb, scope, size_hint, kFoCreateOpen, 0x0F, 0)) return nullptr;
  return fdb->fi_arb.get();
}

// Leaves the order blank, so create_pfb fills in the key's direction.
SDB bin(u16 off, u16 len) { return SDB{0, off, len, kStBinary, kKeyOrder}; }
SDB alpha(u16 off, u16 len) { return SDB{0, off, len, kStAlpha, kKeyOrder}; }

}  // namespace

// Sets up the pool, the lists and the working tables, and returns 1 only if every table and access
// block was obtained. It resets the globals without freeing what they held.
u8 fm_book_init() {
  fm_pool_id = mm_create_pool(" FM        ", com->base_scope);
  fm_pfb = ut_list{};
  fm_marb = ut_list{};
  fm_clean_lst = ut_list{};
  fm_clean_deepest = 0;
  // With these null the table helpers do nothing, so the tables can be created before there is a
  // table to record them in.
  fm_pfb_arb = fm_pfb_seq_arb = fm_lfn_arb = fm_lfn_seq_arb = fm_cache_arb = nullptr;
  fm_dsysdir_arb = fm_dsysdflt_arb = fm_dap_arb = fm_ddb_arb = nullptr;
  fm_recursion_lvl = 0;
  fm_fill_templates();
  fm_fad = static_cast<fm_att_req *>(fm_zalloc(sizeof(fm_att_req)));
  const u32 base = com->base_scope;
  arb *pf = create_table("PF", sizeof(PFB), base, 500, {{bin(0, 2), bin(4, 4)}}, false);
  if (pf == nullptr) return 0;
  // Set before the next table is created, so that PFBs made from here on can be recorded.
  fm_pfb_arb = pf;
  fm_pfb_seq_arb = FM_ATTACH(pf, fm_fad, base);
  // The first key covers the path fields from offset 4 to 29, and the second the PFB reference at
  // offset 0. These offsets must follow the layout of LFN.
  arb *lf = create_table(
      "LF", sizeof(LFN), base, 500,
      {{bin(4, 4), alpha(8, 3), alpha(11, 2), alpha(13, 8), alpha(21, 3), alpha(24, 3), alpha(27, 2), bin(29, 1)},
       {bin(0, 4)}},
      true);
  if (lf == nullptr) return 0;
  fm_lfn_arb = lf;
  fm_lfn_seq_arb = FM_ATTACH(lf, fm_fad, base);
  fm_cache_arb = create_table("ST", kDateCacheLen, 0, 40, {{alpha(0, 3), alpha(3, 2), alpha(5, 8)}}, false);
  return fm_pfb_seq_arb != nullptr && fm_lfn_seq_arb != nullptr && fm_cache_arb != nullptr ? 1 : 0;
}

}  // namespace velt
