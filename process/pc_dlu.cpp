// Compiled lookups: the items that feed the key of a lookup file are
// gathered in the compile's working file, one record per open lookup, and a
// complete lookup becomes a CDLU record.
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd_elem.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pc_scr.h"

namespace velt {
namespace {

// Turns items that feed the key of a lookup file into compiled lookup records. get_tdlu finds or
// creates the working record of a file, open_dlu fills it from the key field and the design
// options, and append_dlu gives one item the next part of the key. When the key is full,
// finish_dlu writes the CDLU record and deletes the working one, and pc_close_dlus does this for
// lookups still open at the end. The working file is keyed by the compiled file record, so a file
// has at most one open lookup at a time. Working and item records are changed in place, which is
// why the order of marking, finishing and deleting matters.
constexpr const char *kModule = "PCITM";
// Reported when an item has no key slot left to feed.
constexpr i32 kStatusNoLookup = 103340;

const DELEM *elem(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }
// The working record's key is the address of the compiled file record, kept as a 4-byte offset.
// That record must therefore stay where it is while the lookup is open.
u8 *cfi_of(const u8 *tdlu) { return static_cast<u8 *>(from_off(get_u32le(tdlu + tdlu_rec::kKey))); }
const char *ap_of(const u8 *cfi) { return reinterpret_cast<const char *>(cfi + cfi_rec::kAp); }

// The stored CITM record of the lookup's latest item, in place, or null.
u8 *last_item(pc_blk *pc, const u8 *tdlu) {
  u8 key[citm_rec::kLen] = {};
  std::memcpy(key, tdlu + tdlu_rec::kLast, 12);
  // Twelve zero bytes mean that no item has been remembered yet. open_dlu sets them so, and
  // append_dlu fills them after an item that leaves the key incomplete.
  if (ut_is_all(key, 0, 12)) return nullptr;
  u8 *r = pc_read_at(pc->m->sub[kEmCitm].get(), 0, key);
  if (r == nullptr) checkstat(pc->m->sub[kEmCitm].get()->status, "cmpl_itm - can't find citm!", kModule, __LINE__);
  return r;
}

void complete_last(pc_blk *pc, u8 *tdlu) {
  // The item record is reached in place, so this assignment changes the stored record and needs no
  // rewrite.
  if (u8 *it = last_item(pc, tdlu); it != nullptr) it[citm_rec::kLkpDone] = 1;
}

// The item feeds the key slot at the byte offset off of the lookup file's
// key area, or the data location dlf when the lookup is direct.
void feed(pc_blk *pc, u8 *citm, const u8 *tdlu, u32 dlf, i32 off) {
  put_u16le(citm + citm_rec::kLkp, get_u16le(tdlu + tdlu_rec::kNum));
  const u8 *cfi = cfi_of(tdlu);
  // A direct lookup uses the location of the data itself. Otherwise the location lies in the
  // lookup file's key area, off bytes from its start.
  const u32 loc = tdlu[tdlu_rec::kDirect] != 0
                      ? dlf
                      : pc_get_ira(pc, ap_of(cfi), get_u32le(cfi + cfi_rec::kRecAno), kLocLookup, off);
  put_u32le(citm + citm_rec::kLkpLoc, loc);
}

// The key slot after the n slots already given of a group key: the member
// element (occurrence *occ from 1) that holds it; false past the group's
// last member.
bool group_slot(pc_blk *pc, const u8 *tdlu, u32 n, DELEM *member, u16 *occ) {
  const DELEM *g = elem(tdlu + tdlu_rec::kCelem);
  u8 *cap = pc_ap(ap_of(cfi_of(tdlu)), pc->m);
  arb *el = cap != nullptr ? pc_src_file(pc, cap, kSlotElement) : nullptr;
  if (el == nullptr) return false;
  // Members follow their group in sequence order. Elements of nested groups count as slots while
  // the group elements themselves do not, and depth tells the end of a nested group from the end
  // of this one.
  u32 depth = 0;
  for (u32 seq = g->seq_no + 1;; ++seq) {
    if (!pc_read_elem_seq(el, g->fi_name, seq, member)) {
      if (el->status != kFsNotFound) checkstat(el->status, "lookup delem read failed", kModule, __LINE__);
      return false;
    }
    if (member->fld_class == kFcGroup) {
      ++depth;
      continue;
    }
    if (member->fld_class == kFcGroupEnd) {
      if (depth == 0) return false;
      --depth;
      continue;
    }
    const u32 occurs = member->occurs != 0 ? member->occurs : 1;
    // For a group of CODE A with two occurrences and then CODE B, n = 0 and n = 1 give CODE A
    // occurrences 1 and 2. With n = 2 the two are taken off, and the remaining 0 gives CODE B
    // occurrence 1.
    if (n < occurs) {
      *occ = static_cast<u16>(n + 1);
      return true;
    }
    n -= occurs;
  }
}

}  // namespace

// Opens the working record of a kind-1 item: the key field, the item that
// opened it and the design's lookup options.
void open_dlu(u8 *tdlu, const u8 *key_celem, u16 item_num, const u8 *ditm_rec) {
  // The record must come from get_tdlu, which has set its key and lookup number. Neither is
  // written here.
  std::memcpy(tdlu + tdlu_rec::kCelem, key_celem, celem_rec::kLen);
  put_u16le(tdlu + tdlu_rec::kUsed, 0);
  put_u32le(tdlu + tdlu_rec::kFirst, item_num);
  tdlu[tdlu_rec::kDirect] = ditm_rec[ditm::kLkpDirect] == '1' ? 1 : 0;
  tdlu[tdlu_rec::kFlagA] = ditm_rec[ditm::kLkpA] == '1' ? 1 : 0;
  tdlu[tdlu_rec::kOpt] = ditm_rec[ditm::kLkpOpt];
  tdlu[tdlu_rec::kHiMode] = 0;
  put_u32le(tdlu + tdlu_rec::kAccLen, 0);
  std::memset(tdlu + tdlu_rec::kLast, 0, 12);
}

}  // namespace velt

using namespace velt;

// Kind 1 starts a new lookup on the file and returns its stored record. Other kinds return the
// open one, or null when there is none.
u8 *get_tdlu(pc_blk *pc, u8 *cfi, u8 kind) {
  arb *t = pc->tdlu;
  u8 key[tdlu_rec::kLen] = {};
  put_u32le(key + tdlu_rec::kKey, to_off(cfi));
  u8 *open = pc_read_at(t, 0, key);
  if (open == nullptr && t->status != kFsNotFound) checkstat(t->status, "bad tdlu read", kModule, __LINE__);
  if (kind != 1) return open;
  if (open != nullptr) {
    // An open lookup on the same file ends here, even with its key incomplete. Its latest item has
    // to be marked first, because finish_dlu deletes the record that names it, and that deletion
    // makes room for the new record with the same key.
    complete_last(pc, open);
    finish_dlu(pc, open);
  }
  const u16 num = ++pc->dlu_cnt;
  put_u16le(key + tdlu_rec::kNum, num);
  put_u16le(cfi + cfi_rec::kLookup, num);
  if (!pc_write(t, key, tdlu_rec::kLen)) checkstat(t->status, "bad tdlu write", kModule, __LINE__);
  // The record is read back so that the caller gets the stored copy in place, and the changes made
  // by open_dlu and append_dlu stay in the file.
  u8 *r = pc_read_at(t, 0, key);
  if (r == nullptr) checkstat(t->status, "bad tdlu read", kModule, __LINE__);
  return r;
}

void append_dlu(pc_blk *pc, u8 *citm, u8 *tdlu, const u8 *ditm_rec) {
  const DELEM *key = elem(tdlu + tdlu_rec::kCelem);
  const u8 mode = citm[citm_rec::kMode];
  if (key->fld_class != kFcGroup) {
    // A key that is no group has a single slot, so this one item feeds it and completes the lookup
    // at once.
    feed(pc, citm, tdlu, get_u32le(tdlu + tdlu_rec::kCelem + celem_rec::kIra), key->elem_off);
    citm[citm_rec::kLkpDone] = 1;
    tdlu[tdlu_rec::kHiMode] = mode;
    put_u32le(tdlu + tdlu_rec::kAccLen, key->elem_len);
    finish_dlu(pc, tdlu);
    return;
  }
  // A group key: the item gives the next occurrence of the group's members.
  const u16 used = get_u16le(tdlu + tdlu_rec::kUsed);
  DELEM member;
  u16 occ = 0;
  if (!group_slot(pc, tdlu, used, &member, &occ)) {
    pc->m->status = kStatusNoLookup;
    pc_add_cmpl_err(pc, kCeItem, ditm_rec, kStatusNoLookup, key->elem_name, 22);
    return;
  }
  u8 celem[celem_rec::kLen];
  if (!pc_fld(ap_of(cfi_of(tdlu)), member.elem_name, occ, celem, pc)) {
    pc_add_cmpl_err(pc, kCeItem, ditm_rec, pc->m->status, member.elem_name, 22);
    return;
  }
  // The lookup keeps the highest mode among its items.
  if (mode > tdlu[tdlu_rec::kHiMode]) tdlu[tdlu_rec::kHiMode] = mode;
  const u32 acc = get_u32le(tdlu + tdlu_rec::kAccLen) + member.elem_len;
  put_u32le(tdlu + tdlu_rec::kAccLen, acc);
  // The slot offset steps by occurrence: the second CODE A, with offset 0 and length 4, goes to 0
  // + 1 * 4 = 4.
  feed(pc, citm, tdlu, get_u32le(celem + celem_rec::kIra),
       member.elem_off + static_cast<i32>(occ - 1) * member.elem_len);
  // The key is complete once the member lengths add up to the length of the group. finish_dlu
  // deletes the working record, so tdlu must not be used after it.
  if (acc >= key->elem_len) {
    citm[citm_rec::kLkpDone] = 1;
    finish_dlu(pc, tdlu);
    return;
  }
  citm[citm_rec::kLkpDone] = 0;
  put_u16le(tdlu + tdlu_rec::kUsed, static_cast<u16>(used + 1));
  // The first 12 bytes are the item's key. last_item uses them to find the item if the lookup is
  // closed early, so the item must have been stored under that key by then.
  std::memcpy(tdlu + tdlu_rec::kLast, citm, 12);
}

void finish_dlu(pc_blk *pc, u8 *tdlu) {
  u8 w[tdlu_rec::kLen];
  // tdlu may point into the working file, where the record is deleted below, so the values are
  // taken from a copy.
  std::memcpy(w, tdlu, sizeof w);
  const u8 *cfi = cfi_of(w);
  const char *ap = ap_of(cfi);
  u8 r[cdlu_rec::kLen] = {};
  std::memcpy(r + cdlu_rec::kNum, w + tdlu_rec::kNum, 2);
  put_u32le(r + cdlu_rec::kRecLoc, pc_get_ira(pc, ap, get_u32le(cfi + cfi_rec::kCtlAno), kLocCtl, 0));
  put_u16le(r + cdlu_rec::kKeyNo, elem(w + tdlu_rec::kCelem)->key_no);
  r[cdlu_rec::kFlagA] = w[tdlu_rec::kFlagA];
  // A direct lookup has no key area, and its key location stays 0.
  if (w[tdlu_rec::kDirect] == 0)
    put_u32le(r + cdlu_rec::kKeyLoc, pc_get_ira(pc, ap, get_u32le(cfi + cfi_rec::kRecAno), kLocLookup, 0));
  std::memcpy(r + cdlu_rec::kFirst, w + tdlu_rec::kFirst, 4);
  r[cdlu_rec::kHiMode] = w[tdlu_rec::kHiMode];
  r[cdlu_rec::kOpt] = w[tdlu_rec::kOpt];
  arb *cdlu = pc->m->sub[kEmCdlu].get();
  if (!pc_write(cdlu, r, cdlu_rec::kLen)) checkstat(cdlu->status, "bad cdlu write", kModule, __LINE__);
  arb *t = pc->tdlu;
  t->rec = w;
  t->max_len = tdlu_rec::kLen;
  t->key_num = 0;
  t->key_end = nullptr;
  // The record is read again by its full key with a hold, which makes it the current one for the
  // delete that follows.
  t->options = kAoEqual | kAoHold;
  if (!fm_read(t)) {
    checkstat(t->status, "bad tdlu read", kModule, __LINE__);
    return;
  }
  t->options = 0;
  if (!fm_del(t)) checkstat(t->status, "bad tdlu delete", kModule, __LINE__);
}

void pc_close_dlus(pc_blk *pc) {
  arb *t = pc->tdlu;
  if (t == nullptr) return;
  // The open records are copied out before any is finished, because finish_dlu reads and deletes
  // through the same arb and would disturb the walk.
  std::vector<std::vector<u8>> open;
  t->key_num = 0;
  t->key_end = nullptr;
  t->options = kAoFirst;
  if (!fm_start(t)) {
    // With no lookup open the start fails with one of these two statuses, which is no error.
    if (t->status != kFsEof && t->status != kFsNotFound)
      checkstat(t->status, "can't start tdlu_arb", kModule, __LINE__);
    return;
  }
  while (const u8 *r = fm_rdnxt_fast(t, 0)) open.emplace_back(r, r + tdlu_rec::kLen);
  for (std::vector<u8> &w : open) {
    complete_last(pc, w.data());
    finish_dlu(pc, w.data());
  }
}
