// Relocation: the numbers a module's records hold (IRA indexes, constant
// and key-descriptor record numbers, token group names) become addresses,
// once, before the module enters the cache. A module may come from a file:
// every number is checked against what it names, and one that names
// nothing leaves the module unrelocated (damaged; the loader drops it).
#include <cstring>
#include <set>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "types/cnv.h"
#include "types/delem.h"

namespace velt {
namespace {

// Rewrites the numbers in a module's records in place, so that its later users can follow them as
// addresses. pl_rloc drives the work: it makes the IRA table first, since every slot reference
// points into it, then sends one subfile after another through each, whose callback converts a
// record or returns false. The first false skips all later steps and leaves relocated at 0, with
// the records before it already converted. pl_cache_rloc also builds the file images that items
// point into, and pl_detach_images gives back the paths that the image step attached.
constexpr const char *kModule = "PL";

// A data reference: 0 stays 0, any other number must name a slot.
bool slot_or_zero(const em *m, u8 *field) { return get_u32le(field) == 0 || em_ira_slot(m, field); }

// The length of CNST record n, 0 when there is none (common-area numbers
// have no record).
u32 cnst_len(const em *m, u32 n) {
  arb *cnst = m->sub[kEmCnst].get();
  // The range is tested before MADDR sees the number, and rec_len is read only after MADDR has
  // found the record, because the arb holds the length of its current record.
  if (cnst == nullptr || n == 0 || n >= kCnstCom || n > m->cnst_cnt) return 0;
  return MADDR(cnst, n) != nullptr ? cnst->rec_len : 0;
}

u16 load_token(const char *ap, const char *ver, u8 kind, const char *name) {
  // The loader is a hook that may be unset; a token then gets id 0 and relocation goes on.
  return cv_load_token_point != nullptr ? cv_load_token_point(ap, ver, kind, name) : 0;
}

// Walks a subfile's records in key-0 order; false when one did not
// relocate.
template <class F>
bool each(arb *a, const char *start_fail, F f) {
  // A module without this kind of record has nothing to convert, so a missing subfile counts as
  // success.
  if (a == nullptr) return true;
  if (!pl_start(a)) {
    // A failed start is reported only when the caller gave a text, and it still counts as success;
    // the token group step passes nullptr and stays silent.
    if (start_fail != nullptr) checkstat(a->status, start_fail, kModule, __LINE__);
    return true;
  }
  // The callback gets the record where it lies, so what it writes is the relocation itself.
  while (u8 *r = fm_rdnxt_fast(a, 0)) {
    if (!f(r, a->rec_len)) return false;
  }
  return true;
}

bool rloc_item(em *m, const char *ver, u8 *r) {
  using namespace citm_rec;
  if (!slot_or_zero(m, r + kData) || !slot_or_zero(m, r + kAlt) || !slot_or_zero(m, r + kFirstOcc)) return false;
  // The kind says what kNull holds: with 0 it is left as it stands, with 1 it is a file number and
  // offset, with 2 a constant record number.
  switch (r[kNullKind]) {
    case 0:
      break;
    case 1:
      if (!pl_cache_rloc(m, r + kNull, kImgNull)) return false;
      break;
    case 2:
      if (!CNST_RLOC(m, r + kNull)) return false;
      break;
    default:
      sys_err(kModule, __LINE__, "bad citm NULL type");
      return false;
  }
  const u8 type = r[kElemType];
  // A nonzero kToken marks an item that has a token to load; the loaded id then replaces that
  // mark.
  if ((type == ET_ALP || type == ET_ALP_ITEM) && get_u32le(r + kToken) != 0) {
    put_u32le(r + kToken, load_token(reinterpret_cast<const char *>(r + kTokAp), ver, r[kTokKind],
                                     reinterpret_cast<const char *>(r + kTokName)));
    if (r[kXlKind] != 0) std::memcpy(r + kXlLang, m->lang, 3);
  }
  return true;
}

// A child's argument entries, in the constant that holds them.
bool rloc_child(em *m, u8 *r, std::set<u32> *done) {
  using namespace cchld_rec;
  const u32 cnt = get_u32le(r + kArgCnt);
  if (cnt == 0) return true;
  // The number is kept in arr because CNST_RLOC below overwrites kArgData with an address, while
  // the done set has to go by the number.
  const u32 arr = get_u32le(r + kArgData);
  const u32 len = cnst_len(m, arr);
  // The product is taken in 64 bits: a large count from a file could wrap in 32 bits to a small
  // value and pass the length test.
  if (len == 0 || static_cast<u64>(cnt) * kArgLen > len) return false;
  if (!CNST_RLOC(m, r + kArgs) || !CNST_RLOC(m, r + kArgData)) return false;
  // One constant may serve several children: its entries relocate once.
  if (!done->insert(arr).second) return true;
  u8 *e = static_cast<u8 *>(from_off(get_u32le(r + kArgData)));
  for (u32 i = 0; i < cnt; ++i, e += kArgLen) {
    // Argument kind 0 refers to a constant record, any other kind to a slot of the IRA table.
    const bool ok = e[kArgKind] == 0 ? CNST_RLOC(m, e + kArgRef) : em_ira_slot(m, e + kArgRef);
    if (!ok) return false;
  }
  return true;
}

// A compiled file's areas and key descriptors.
bool rloc_file(em *m, u8 *r, std::set<u32> *kdbs) {
  if (!slot_or_zero(m, r + cfi_rec::kCtlIra) || !slot_or_zero(m, r + cfi_rec::kRecIra)) return false;
  const u8 key_cnt = r[offsetof(FDB, key_cnt)];
  if (key_cnt == 0) return true;
  const u32 kdb_num = get_u32le(r + offsetof(FDB, kdb));
  arb *ka = m->sub[kEmKdb].get();
  arb *sa = m->sub[kEmSdb].get();
  // The subfile, zero and the count are tested before MADDR, so each bad number ends as a null kdb
  // and takes the one error path below.
  u8 *kdb = ka != nullptr && kdb_num != 0 && kdb_num <= m->kdb_cnt ? MADDR(ka, kdb_num) : nullptr;
  if (kdb == nullptr || ka->rec_len < key_cnt * sizeof(KDB)) {
    checkstat(ka != nullptr ? ka->status : kFsNotFound, "bad kdb read", kModule, __LINE__);
    return false;
  }
  // A KDB record belongs to one file. Its sdb numbers are replaced by addresses below, so a second
  // file that names the same record is refused.
  if (!kdbs->insert(kdb_num).second) return false;
  u32 segs = 0;
  // The segments of all keys lie one after another in a single SDB record, so the sum is needed to
  // check that record's length.
  for (u8 i = 0; i < key_cnt; ++i) segs += kdb[i * sizeof(KDB) + offsetof(KDB, seg_cnt)];
  // The first descriptor names the SDB record for all keys; it is read here because the loop below
  // overwrites the field.
  const u32 sdb_num = get_u32le(kdb + offsetof(KDB, sdb));
  u8 *sdb = nullptr;
  if (segs != 0) {
    sdb = sa != nullptr && sdb_num != 0 && sdb_num <= m->sdb_cnt ? MADDR(sa, sdb_num) : nullptr;
    if (sdb == nullptr || sa->rec_len < segs * sizeof(SDB)) {
      checkstat(sa != nullptr ? sa->status : kFsNotFound, "bad sdb read", kModule, __LINE__);
      return false;
    }
  }
  put_u32le(r + offsetof(FDB, kdb), to_off(kdb));
  u32 at = 0;
  for (u8 i = 0; i < key_cnt; ++i) {
    u8 *k = kdb + i * sizeof(KDB);
    // Each key points at its own first segment. With segment counts 3, 2, 2 and 2 the keys start
    // at segments 0, 3, 5 and 7, and at ends at 9.
    put_u32le(k + offsetof(KDB, sdb), sdb != nullptr ? to_off(sdb + at * sizeof(SDB)) : 0);
    at += k[offsetof(KDB, seg_cnt)];
  }
  return true;
}

// The paths of an image into its own items and characteristics.
bool attach_image(em *m, u8 *img) {
  const struct {
    em_sub sub;
    u32 off;
    const char *fail;
  } paths[] = {{kEmCitm, cimg_rec::kItmArb, "pl_rloc() - attach to citm_arb failed"},
               {kEmCchr, cimg_rec::kChrArb, "pl_rloc() - attach to cchr_arb failed"}};
  for (const auto &p : paths) {
    // Cleared first, so that a missing subfile or a failed attach leaves 0, which pl_detach_images
    // skips.
    put_u32le(img + p.off, 0);
    arb *a = m->sub[p.sub].get();
    if (a == nullptr) continue;
    // The path is limited to records whose key 0 begins with this image's 4-byte sequence number,
    // so a walk over it meets this image's records alone.
    arb *path = pc_attach_prefix(a, 0, img + cimg_rec::kSeq, 4, com->base_scope);
    if (path == nullptr) {
      checkstat(a->status, p.fail, kModule, __LINE__);
      continue;
    }
    put_u32le(img + p.off, to_off(path));
  }
  return true;
}

}  // namespace

void pl_detach_images(em *m) {
  arb *cimg = m->sub[kEmCimg].get();
  if (cimg == nullptr || !pl_start(cimg)) return;
  while (u8 *img = fm_rdnxt_fast(cimg, 0)) {
    for (u32 off : {cimg_rec::kItmArb, cimg_rec::kChrArb}) {
      if (u32 p = get_u32le(img + off); p != 0) {
        fm_detach(static_cast<arb *>(from_off(p)));
        // Zeroed after the detach, so a second call finds no path to detach again.
        put_u32le(img + off, 0);
      }
    }
  }
}

}  // namespace velt

using namespace velt;

u8 pl_cache_rloc(em *m, u8 *operand, u8 kind) {
  arb *cfi = m->sub[kEmCfi].get();
  u8 proto[cfi_rec::kLen] = {};
  // The operand's first two bytes are the file number and the next two an offset into its record:
  // file 1, offset 9000 is stored as 1 | 9000 << 16.
  std::memcpy(proto + cfi_rec::kNum, operand, 2);
  u8 *r = cfi != nullptr ? pc_read_at(cfi, 1, proto) : nullptr;
  if (r == nullptr) {
    checkstat(cfi != nullptr ? cfi->status : kFsNotFound, "Cannot read cfi_rec", kModule, __LINE__);
    return 0;
  }
  const u32 slot = kind == 1 ? kCfiInitImg : kCfiNullImg;
  FDB fdb;
  // fm_cache works on a copy, so clearing fi_arb does not touch the module's record.
  std::memcpy(&fdb, r, sizeof fdb);
  const u16 off = get_u16le(operand + 2);
  // Tested before the image is made; with a rec_len of 60 the last offset accepted is 59.
  if (off >= fdb.rec_len) return 0;
  if (get_u32le(r + slot) == 0) {
    fdb.fi_arb = nullptr;
    u8 *img = fm_cache(&fdb, kind == 1 ? kImgInitial : kImgNull);
    if (img == nullptr) return 0;
    // The image address is kept in the file's record, so later operands on the same file and kind
    // share one image.
    put_u32le(r + slot, to_off(img));
  }
  put_u32le(operand, get_u32le(r + slot) + off);
  return 1;
}

u8 pl_rloc(PCB *pcb) {
  em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  if (m == nullptr) {
    sys_err(kModule, __LINE__, "pl_rloc() - got a NULL em pointer");
    return 0;
  }
  // A second pass would take the addresses for numbers, so a relocated module returns at once.
  if (m->relocated) return 1;
  const char *ver = pcb->inv.ver;
  // 1. The IRA table and the PCF's two record references.
  if (m->dlf_cnt != 0 && !m->ira) {
    // Indexes start at 1 and 0 means no reference, hence one entry more than the count: 3
    // locations need 4 entries, 16 bytes.
    const u32 size = (m->dlf_cnt + 1) * 4;
    auto *ira = static_cast<u32 *>(MM_ALLOC(pl_pool(), size));
    std::memset(ira, 0, size);
    m->ira = ira;
  }
  u8 *hdr = reinterpret_cast<u8 *>(m);
  if (!slot_or_zero(m, hdr + offsetof(em, pcf_rec)) || !slot_or_zero(m, hdr + offsetof(em, pcf_save))) return 0;
  // 2. Token groups.
  bool ok = each(m->sub[kEmCtok].get(), nullptr, [&](u8 *r, u16) {
    put_u16le(r + ctok_rec::kId, load_token(reinterpret_cast<const char *>(r + ctok_rec::kAp), ver, r[3],
                                            reinterpret_cast<const char *>(r + ctok_rec::kName)));
    return true;
  });
  // 3. Items.
  ok = ok && each(m->sub[kEmCitm].get(), "CITM start failed", [&](u8 *r, u16) { return rloc_item(m, ver, r); });
  // 4. Lookups.
  ok = ok && each(m->sub[kEmCdlu].get(), "pl_rloc() - CDLU start failed",
                  [&](u8 *r, u16) { return slot_or_zero(m, r + cdlu_rec::kKeyLoc); });
  // 5. Frames.
  ok = ok && each(m->sub[kEmCfrm].get(), "pl_rloc() - CFRM start failed", [&](u8 *r, u16) {
         // With a text length of 0 the kText field is not looked at and keeps its value.
         return get_u16le(r + cfrm_rec::kTextLen) == 0 || CNST_RLOC(m, r + cfrm_rec::kText);
       });
  // 6. Images.
  if (ok && (m->sub[kEmCitm] || m->sub[kEmCchr]))
    ok = each(m->sub[kEmCimg].get(), "pl_rloc() - CIMG start failed", [&](u8 *r, u16) { return attach_image(m, r); });
  // 7. Children.
  std::set<u32> args;
  ok =
      ok && each(m->sub[kEmCchld].get(), "can't start cchld file", [&](u8 *r, u16) { return rloc_child(m, r, &args); });
  // 8. Files.
  std::set<u32> kdbs;
  ok = ok &&
       each(m->sub[kEmCfi].get(), "pl_rloc() - CFI start failed", [&](u8 *r, u16) { return rloc_file(m, r, &kdbs); });
  if (!ok) return 0;
  // Set only after every step succeeded.
  m->relocated = 1;
  return 1;
}
