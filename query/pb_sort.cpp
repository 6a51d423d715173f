// Laying out a query's sort key.
#include "query/pb_sort.h"

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "query/pb_bind.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"
#include "types/date.h"
#include "types/delem.h"

namespace {

// Turns a query's sort statements into the layout of its sort key and settles how the selected
// records are identified. cmpl_sort drives the work: it reads the QSORT records, compiles the
// fields they name, writes them as elements to a memory file and reads that file back into one
// array. pb_lay_key makes part descriptors and a group table from the array, get_null_val adds
// null values to parts of certain key types, and cmpl_id runs last, only on success. Results go
// into the FQRY block with their data in its pool; the pb_bld behind q->bld holds the compile
// state and must be set before cmpl_sort.
constexpr const char *kModule = "PB_SORT";
// Element kinds (the field class of an element).
constexpr u8 kFcDomainKind = 1, kFcGroupKind = 2, kFcGroupEndKind = 3, kFcSubstrKind = 4, kFcSynonymKind = 5;

}  // namespace

void INIT_SORT_ELEM_FDB(FDB *fdb) {
  INIT_FDB(fdb, kClassMemory, pb_se::kLen, 0, nullptr, 0);
  // The elements are read back in sequence, so the order of writing becomes the order of the key
  // parts.
  fdb->org = kOrgSequential;
  INIT_UNIQUE_PATH(fdb, "PB", "SE", 1);
}

bool pb_sort_groups_fit(const FQRY *q, u32 groups) {
  if (groups <= kPbMaxGroups) return true;
  char text[256];
  len_str out{sizeof text - 1, 0, text};
  const u32 n = la_xlate(kPbMsgTooManySorts, &out, nullptr);
  // The message length is capped at 255, the room left in text, and is passed to the format as a
  // precision, so no terminator is needed.
  const u32 len = n < sizeof text - 1 ? n : sizeof text - 1;
  velt::sys_err(kModule, __LINE__, "%.*s: %.3s %.30s (%u)", static_cast<int>(len), text,
                reinterpret_cast<const char *>(q->qry.inv.ap), reinterpret_cast<const char *>(q->qry.inv.name), groups);
  return false;
}

// Gives the parts consecutive offsets in element order. Members of 4, 3 and 1 bytes followed by
// the closing counter get offsets 0, 4, 7 and 8, and a key length of 12. The fields of q are set
// only at the end, so a false return leaves its earlier layout in place.
bool pb_lay_key(FQRY *q, const u8 *elems, u32 n, u32 groups) {
  if (!pb_sort_groups_fit(q, groups)) return false;
  mm_pool_rec *pool = q->pool.get();
  // With n of 0 one descriptor is still allocated, so the pool is never asked for zero bytes.
  auto *parts = static_cast<pb_kpart *>(MM_ALLOC(pool, sizeof(pb_kpart) * (n == 0 ? 1 : n)));
  std::memset(parts, 0, sizeof(pb_kpart) * (n == 0 ? 1 : n));
  u32 key_len = 0;
  for (u32 i = 0; i < n; ++i) {
    const u8 *se = elems + i * pb_se::kLen;
    const auto *e = reinterpret_cast<const DELEM *>(se + pb_se::kCelem);
    pb_kpart &kp = parts[i];
    kp.group = se[pb_se::kGroup];
    kp.order = static_cast<char>(se[pb_se::kOrder]);
    kp.data = velt::get_u32le(se + pb_se::kCelem + velt::celem_rec::kIra);
    // Group 0 marks the closing element, a 4-byte counter with no field behind it. It must not
    // reach pb_part_form, which works from a field's element type.
    if (kp.group == 0) {
      kp.type = kPbKeyCount;
      kp.len = 4;
    } else if (!pb_part_form(e->elem_type, e->elem_len, &kp.type, &kp.len)) {
      velt::sys_err(kModule, __LINE__, "cmpl_sort() - unexpected case switch");
      return false;
    }
    kp.digits = e->hi_digits;
    kp.decimals = e->lo_digits;
    kp.sign = e->signed_flag == '1' ? 1 : 0;
    kp.off = key_len;
    key_len += kp.len;
    if (kp.type == kPbKeyDate) {
      auto *d = static_cast<pb_date_ctl *>(MM_ALLOC(pool, sizeof(pb_date_ctl)));
      std::memset(d, 0, sizeof *d);
      // The mask is copied before date_blk points at it, so the compile works on the part's own
      // copy, which stays in the pool with the descriptor, and not on the element record.
      std::memcpy(d->msk, e->elem_msk, sizeof d->msk);
      date_blk b{};
      b.msk = d->msk;
      b.msk_len = sizeof d->msk;
      b.hi = e->hi_digits;
      b.lo = e->lo_digits;
      b.type = e->elem_type;
      b.ampm = 1;
      // Element type 15 is accepted even when the mask compile returns 0; for other date types
      // that result ends the layout.
      if (cv_cmpl_date_msk(&b) == 0 && e->elem_type != 15) {
        velt::sys_err(kModule, __LINE__, "can't compile date mask");
        return false;
      }
      d->len = e->elem_len;
      d->hi = e->hi_digits;
      d->lo = e->lo_digits;
      d->type = e->elem_type;
      kp.date = d;
    }
  }
  auto *groups_tbl = static_cast<u8 *>(MM_ALLOC(pool, key_len == 0 ? 1 : key_len));
  // The table holds one group number per key byte, so a byte position in the key leads straight to
  // its statement. In the example above it is eight bytes of 1 and then four of 0.
  for (u32 i = 0; i < n; ++i) std::memset(groups_tbl + parts[i].off, parts[i].group, parts[i].len);
  q->parts = parts;
  q->n_parts = n;
  q->key_len = key_len;
  q->groups = groups_tbl;
  // The cast loses nothing, since the check at the top has limited groups to 254.
  q->n_groups = static_cast<u8>(groups);
  return true;
}

namespace {

using namespace velt;

pb_bld *bld_of(FQRY *q) { return static_cast<pb_bld *>(q->bld.get()); }

// The subfile record of the full key built in proto; null when there is
// none (or no subfile).
const u8 *read_key(arb *a, u8 key_num, u8 *proto) { return a != nullptr ? pc_read_at(a, key_num, proto) : nullptr; }

// One compiled element: written as a SORT_ELEM record.
bool put_elem(arb *se, u8 group, u8 order, const char *ap, const u8 *celem, u16 occ) {
  // Zeroing gives a fixed value to the bytes no field covers: 5 to 7, between the application id
  // and the compiled element, and the two after the occurrence.
  u8 rec[pb_se::kLen] = {};
  rec[pb_se::kGroup] = group;
  rec[pb_se::kOrder] = order;
  std::memcpy(rec + pb_se::kAp, ap, 3);
  std::memcpy(rec + pb_se::kCelem, celem, celem_rec::kLen);
  put_u16le(rec + pb_se::kOcc, occ);
  se->rec = rec;
  se->rec_len = pb_se::kLen;
  se->options = 0;
  if (!fm_write(se)) {
    checkstat(se->status, "write sort_elem", kModule, __LINE__);
    return false;
  }
  return true;
}

// The members of a group field (its compiled element), each compiled and
// given to take, in the ELEMENT file's order of record positions, up to
// the group's last member. False when the ELEMENT file does not open.
template <class Take>
bool group_members(FQRY *q, const char *ap, const char *ver, u32 options, const u8 *group, Take take) {
  const auto *g = reinterpret_cast<const DELEM *>(group);
  const char a[4] = {ap[0], ap[1], ap[2], 0};
  const char v[3] = {ver[0], ver[1], 0};
  cat_file f(INIT_DELEM_FDB, a, v);
  if (!f.open(q->level, options, 1, 0x0F)) return false;
  arb *el = f.file();
  // The copy of the group's element serves twice: first as the key value that positions the file
  // on the group, then as the buffer for the members read after it.
  DELEM e = *g;
  el->rec = reinterpret_cast<u8 *>(&e);
  el->max_len = sizeof e;
  el->key_num = 2;
  el->key_end = nullptr;
  el->options = kAoEqual;
  bool ok = fm_read(el) != 0;
  while (ok) {
    el->rec = reinterpret_cast<u8 *>(&e);
    el->max_len = sizeof e;
    el->options = 0;
    if (!fm_rdnxt(el)) {
      checkstat(el->status, "delem rd failed", kModule, __LINE__);
      break;
    }
    // Markers of nested groups are passed over but the reading goes on, so the members of an inner
    // group are taken as members of the outer one.
    if (e.fld_class != kFcGroupKind && e.fld_class != kFcGroupEndKind) {
      u8 celem[celem_rec::kLen];
      if (!pc_fld(ap, e.elem_name, 0, celem, &bld_of(q)->pc)) {
        sys_err(kModule, __LINE__, "can't compile group element %.22s", e.elem_name);
        break;
      }
      if (!take(celem)) break;
    }
    // The group's base_name holds the name of its last member. The test stands outside the class
    // check so that it also ends the loop on a record that was passed over.
    if (std::memcmp(e.elem_name, g->base_name, 22) == 0) break;
  }
  if (!f.close()) checkstat(f.status(), "can't close delem", kModule, __LINE__);
  // True says only that the file was opened: a stop by take or a failed read is not reported here,
  // so callers must detect a short result themselves.
  return true;
}

bool all_blank(const u8 *p, u32 n) { return ut_is_all(p, ' ', n); }

// The identifier of the query's selected records.
void cmpl_id(FQRY *q) {
  em *qm = q->qry.module.get();
  pb_bld *b = bld_of(q);
  // Cleared before the lookups, so an early return leaves no parts from an earlier compile.
  q->n_id_parts = 0;
  q->id_parts = nullptr;
  // The identifier file's access block comes with the query process; the
  // primary file's when the module names no identifier file.
  const bool id_file = !all_blank(reinterpret_cast<const u8 *>(qm->fi2_ap), 3);
  if (q->id_arb.get() == nullptr && !id_file) q->id_arb = q->qry.pcf_arb;
  auto rec_addr = [&] {
    arb *a = q->id_arb.get();
    // Without an access block, or with one that gives a record id length of 0, the address counts
    // as 4 bytes.
    q->id_len = a != nullptr && a->rec_id.len != 0 ? a->rec_id.len : 4;
    q->rec_addr = 1;
  };
  if (q->tag_mode) {
    u8 key[cfi_rec::kLen] = {};
    std::memcpy(key + cfi_rec::kAp, qm->pcf_ap, 3);
    std::memcpy(key + cfi_rec::kFile, qm->pcf_file, 8);
    const u8 *cfi = read_key(qm->sub[kEmCfi].get(), 0, key);
    if (cfi == nullptr) {
      sys_err(kModule, __LINE__, "cmpl_sort() - can't find the primary file's cfi_rec");
      return;
    }
    const auto *f = reinterpret_cast<const FDB *>(cfi + cfi_rec::kFdb);
    // Relative and sequential files are identified by record address even in tag mode; the rest
    // use the primary key.
    if (f->org == kOrgRelative || f->org == kOrgSequential) return rec_addr();
    u32 len = 0;
    const KDB *k = f->kdb.get();
    // The identifier is as long as key 0, the sum of its segments: 4, 2 and 1 bytes give 7.
    for (u8 i = 0; k != nullptr && i < f->key_cnt; ++i)
      if (k[i].key_num == 0)
        for (u8 s = 0; s < k[i].seg_cnt; ++s) len += k[i].sdb.get()[s].length;
    q->id_len = static_cast<u16>(len);
    q->rec_addr = 0;
    return;
  }
  if (!id_file) return rec_addr();
  // The identifier file and field the module names.
  u8 *cap = pc_ap(qm->fi2_ap, b->pc.m);
  u8 *cfi = nullptr;
  u8 celem[celem_rec::kLen];
  if (cap == nullptr || !pc_fi(cap, qm->fi2_file, &cfi, &b->pc) ||
      !pc_fld(qm->fi2_ap, qm->fld_name, 0, celem, &b->pc)) {
    sys_err(kModule, __LINE__, "cmpl_sort() - can't compile the identifier %.3s %.8s %.22s", qm->fi2_ap, qm->fi2_file,
            qm->fld_name);
    return;
  }
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  // The tests expect 0 here for a field that is the file's key 0, and 0xFF for one that is no key.
  q->id_key = e->key_no;
  std::vector<pb_id_part> parts;
  auto take = [&](const u8 *c) {
    parts.push_back({get_u32le(c + celem_rec::kIra), reinterpret_cast<const DELEM *>(c)->elem_len, 0});
    return true;
  };
  if (e->fld_class == kFcGroupKind)
    group_members(q, qm->fi2_ap, "00", 0, celem, take);
  else
    take(celem);
  // The number of members is known only after the group is read, so they gather in a vector and
  // are then copied to the pool, where they outlive this call.
  auto *ids =
      static_cast<pb_id_part *>(MM_ALLOC(q->pool.get(), sizeof(pb_id_part) * (parts.empty() ? 1 : parts.size())));
  u32 len = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    ids[i] = parts[i];
    len += parts[i].len;
  }
  q->id_parts = reinterpret_cast<u8 *>(ids);
  q->n_id_parts = static_cast<u16>(parts.size());
  q->id_len = static_cast<u16>(len);
  q->rec_addr = 0;
}

}  // namespace

using namespace velt;

void get_null_val(FQRY *q, const u8 *se, pb_kpart *kp) {
  // Cleared first, so the early returns below all mean that the part has no null value.
  kp->null_len = 0;
  kp->null_val = nullptr;
  const u8 *celem = se + pb_se::kCelem;
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  if (IS_ELEM_NUM(e->elem_type) && e->null_text[0] == ' ') return;
  em *m = bld_of(q)->pc.m;
  const u8 *src = nullptr;
  switch (celem[celem_rec::kKind]) {
    case 0:
      return;
    case 1: {
      // The compiled file number is the module's key 1.
      u8 key[cfi_rec::kLen] = {};
      put_u16le(key + cfi_rec::kNum, get_u16le(celem + celem_rec::kFiNum));
      const u8 *cfi = read_key(m->sub[kEmCfi].get(), 1, key);
      // The file number alone is not enough: a record of another application is treated as not
      // found.
      if (cfi != nullptr && std::memcmp(cfi + cfi_rec::kAp, se + pb_se::kAp, 3) != 0) cfi = nullptr;
      if (cfi == nullptr) {
        sys_err(kModule, __LINE__, "cant' find cfi_rec");
        return;
      }
      FDB f = *reinterpret_cast<const FDB *>(cfi + cfi_rec::kFdb);
      const u8 *proto = fm_cache(&f, kImgInitial);
      if (proto == nullptr) return;
      const u16 off = get_u16le(celem + celem_rec::kFiOff);
      // The field must lie wholly inside the record: offset 10 with length 2 needs a record of at
      // least 12 bytes. Otherwise there is no null value, but the image is still released below.
      if (off + e->elem_len <= f.rec_len) src = proto + off;
      if (src != nullptr) {
        // The value is copied to the pool because the cached image is given back before returning.
        auto *v = static_cast<u8 *>(MM_ALLOC(q->pool.get(), e->elem_len));
        std::memcpy(v, src, e->elem_len);
        kp->null_val = v;
        kp->null_len = e->elem_len;
      }
      fm_uncache(const_cast<u8 *>(proto));
      return;
    }
    case 2: {
      u8 key[cfld_rec::kLen] = {};
      std::memcpy(key + cfld_rec::kAp, se + pb_se::kAp, 3);
      put_u32le(key + cfld_rec::kAno, e->elem_no);
      const u8 *fld = read_key(m->sub[kEmCfld].get(), 1, key);
      if (fld == nullptr) {
        sys_err(kModule, __LINE__, "can't find cfld_rec");
        return;
      }
      u8 op[4];
      // The 16-bit initial-value offset is widened to four bytes because CNST_RLOC relocates it in
      // place; op is read again afterwards for the final address. An offset of 0 means no
      // constant.
      put_u32le(op, get_u16le(fld + cfld_rec::kInit));
      if (get_u32le(op) == 0 || !CNST_RLOC(m, op)) return;
      src = static_cast<const u8 *>(from_off(get_u32le(op)));
      auto *v = static_cast<u8 *>(MM_ALLOC(q->pool.get(), e->elem_len));
      std::memcpy(v, src, e->elem_len);
      kp->null_val = v;
      kp->null_len = e->elem_len;
      return;
    }
    default:
      sys_err(kModule, __LINE__, "get_null_val() - unexpected case switch");
  }
}

bool cmpl_sort(FQRY *q) {
  pb_bld *b = bld_of(q);
  em *qm = q->qry.module.get();
  q->n_parts = 0;
  q->key_len = 0;
  FDB fdb;
  INIT_SORT_ELEM_FDB(&fdb);
  if (!FM_CREATE(&fdb, com->level, 10, kFoCreateOpen, 0x0F, 0x0F)) {
    checkstat(fdb.status, "can't create sort_elem file", kModule, __LINE__);
    return false;
  }
  arb *se = fdb.fi_arb.get();
  arb *qs = b->files.qsort;
  qs->key_num = 0;
  qs->key_end = nullptr;
  qs->options = kAoFirst;
  if (!fm_start(qs)) checkstat(qs->status, "can't start qsort file", kModule, __LINE__);
  u32 groups = 0, n = 0;
  bool ok = true;
  while (ok) {
    const u8 *r = fm_rdnxt_fast(qs, 0);
    if (r == nullptr) break;
    using namespace velt::qsort_rec;
    // Statements not in force are skipped before the group number is raised, so numbers have no
    // gaps: with sequences 0, 1, 2 and 3, where 2 is out of force, 1 and 3 become groups 1 and 2.
    if (get_u32le(r + kSeq) == 0 || r[kInLimit] == '0') continue;
    char ap[3], name[22];
    std::memcpy(ap, r + kFldAp, 3);
    std::memcpy(name, r + kFld, 22);
    const u16 occ = get_u16le(r + kOcc);
    const u8 order = r[kOpt];
    u8 celem[celem_rec::kLen];
    if (!pc_fld(ap, name, occ, celem, &b->pc)) {
      sys_err(kModule, __LINE__, "bad sort field name");
      ok = false;
      break;
    }
    // The byte can wrap past 255, but groups keeps the full count and pb_lay_key refuses anything
    // above 254 before using the elements.
    const u8 g = static_cast<u8>(++groups);
    const u8 kind = reinterpret_cast<const DELEM *>(celem)->fld_class;
    switch (kind) {
      case kFcDomainKind:
      case kFcSubstrKind:
      case kFcSynonymKind:
        ok = put_elem(se, g, order, ap, celem, occ);
        ++n;
        break;
      case kFcGroupKind:
        if (!group_members(q, ap, qm->ver, kFoSysdirOpt, celem, [&](const u8 *c) {
              // Counted before the write, because group_members returns true even if put_elem
              // fails. A lost record then leaves got below n, and the compile fails.
              ++n;
              return put_elem(se, g, order, ap, c, 0);
            }))
          ok = false;
        break;
      case kFcGroupEndKind:
        break;
      default:
        sys_err(kModule, __LINE__, "cmpl_sort() - unexpected case switch");
        ok = false;
    }
  }
  if (ok) {
    u8 closing[celem_rec::kLen] = {};
    // Written after all fields, so the counter takes the last four bytes of the key. It also makes
    // n at least 1 for a query without sort statements.
    ok = put_elem(se, 0, '+', "   ", closing, 0);
    ++n;
  }
  if (ok) {
    auto *recs = static_cast<u8 *>(MM_ALLOC(q->pool.get(), n * pb_se::kLen));
    se->key_num = 0;
    se->key_end = nullptr;
    se->options = kAoFirst;
    u32 got = 0;
    if (fm_start(se))
      for (; got < n; ++got) {
        se->rec = recs + got * pb_se::kLen;
        se->max_len = pb_se::kLen;
        se->options = 0;
        if (!fm_rdnxt(se)) break;
      }
    ok = got == n && pb_lay_key(q, recs, n, groups);
    for (u32 i = 0; ok && i < n; ++i) {
      pb_kpart &kp = q->parts.get()[i];
      // Parts of other types, the closing counter among them, keep the null length of 0 that
      // pb_lay_key's zeroing gave them.
      if (kp.type == kPbKeyBinary || kp.type == kPbKeyPacked || kp.type == kPbKeyScaled || kp.type == kPbKeyDate)
        get_null_val(q, recs + i * pb_se::kLen, &kp);
    }
    if (ok) cmpl_id(q);
  }
  // The steps above clear ok instead of returning, so that a failed compile also comes through
  // here and the memory file is closed and deleted. A failed close does not change the result.
  if (!FM_CLOSE(se, kAoCloseDel)) checkstat(se->status, "sort_elem", kModule, __LINE__);
  return ok;
}
