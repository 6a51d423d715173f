// The primary control file: the access a process has to it, where its
// special-role fields lie, its scan elements, the CFLD records of its
// fields and of the files validating them, and the conversion blocks of its
// primary key.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd_elem.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/date.h"

namespace velt {
namespace {

constexpr const char *kModule = kPcModule;
constexpr u32 kStatusBadValidation = 103340;

// Access bits of a compiled file.
constexpr u8 kAccRead = 1;
constexpr u8 kAccAdd = 2;
constexpr u8 kAccChange = 4;
constexpr u8 kAccDelete = 8;

// The special-role fields the header records: FILE offset of the element
// sequence, header offset, what is stored.
enum class role : u8 { offset, date, number };
struct role_row {
  u32 file_off;
  u32 hdr_off;
  role kind;
};
constexpr role_row kRoles[] = {
    {164, offsetof(em, user_add_off), role::offset}, {168, offsetof(em, user_chg_off), role::offset},
    {156, offsetof(em, date_add), role::date},       {160, offsetof(em, date_chg), role::date},
    {140, offsetof(em, spec_off1), role::offset},    {144, offsetof(em, spec_off2), role::offset},
    {148, offsetof(em, spec3), role::number},        {152, offsetof(em, spec4), role::number},
};

// 3. One special-role field into the header.
void put_role(em *m, arb *el, const char *file, const u8 *fr, const role_row &r) {
  u8 *h = reinterpret_cast<u8 *>(m) + r.hdr_off;
  const u32 seq = get_u32le(fr + r.file_off);
  if (r.kind == role::date) std::memset(h, 0, date_stamp::kSize);
  if (r.kind == role::number) std::memset(h, 0, 8);
  put_u32le(h, 0xFFFFFFFF);
  if (seq == 0) return;
  DELEM e;
  if (!pc_read_elem_seq(el, file, seq, &e)) {
    checkstat(el->status, "Bad element read ", kModule, __LINE__);
    return;
  }
  put_u32le(h, e.elem_off);
  if (r.kind == role::number) {
    h[4] = e.elem_type;
    put_u16le(h + 6, e.elem_len);
    return;
  }
  if (r.kind != role::date) return;
  h[date_stamp::kType] = e.elem_type;
  put_u16le(h + date_stamp::kLen, e.elem_len);
  char *msk = reinterpret_cast<char *>(h + date_stamp::kMsk);
  std::memcpy(msk, e.elem_msk, kMaskLen);
  date_blk b{};
  b.msk = msk;
  b.msk_len = kMaskLen;
  b.hi = e.hi_digits;
  b.lo = e.lo_digits;
  b.type = e.elem_type;
  b.ampm = 1;
  if (cv_cmpl_date_msk(&b) == 0) sys_err(kModule, __LINE__, "pc_pcf() - bad date stamp mask");
  put_u16le(h + date_stamp::kMskLen, b.msk_len);
  h[date_stamp::kHi] = b.hi;
  h[date_stamp::kLo] = b.lo;
  h[date_stamp::kFlag1] = b.julian;
  h[date_stamp::kFlag2] = b.ampm;
}

// A CFLD record of a file field; a duplicate name is passed over.
void put_cfld(em *m, const char *ap, const DELEM &e, u16 occurs, u16 off) {
  u8 rec[cfld_rec::kLen] = {};
  std::memcpy(rec + cfld_rec::kAp, ap, 3);
  std::memcpy(rec + cfld_rec::kName, e.elem_name, 22);
  put_u16le(rec + cfld_rec::kOccurs, occurs);
  std::memcpy(rec + cfld_rec::kStamp, e.chg_stamp, 8);
  put_u32le(rec + cfld_rec::kAno, e.elem_no);
  put_u16le(rec + cfld_rec::kInit, off);
  rec[cfld_rec::kOpt2] = e.fld_opt2;
  std::memcpy(rec + cfld_rec::kLabel, e.label, 30);
  pc_write(m->sub[kEmCfld].get(), rec, cfld_rec::kLen);
}

// An access path over the file's ELEMENT records in sequence order, its
// buffer e; null after the report.
arb *elements_of(pc_blk *pc, arb *el, const char *file, DELEM *e, const char *fail) {
  arb *path = pc_attach_prefix(el, 2, reinterpret_cast<const u8 *>(file), 8, pc->level);
  if (path == nullptr) {
    checkstat(el->status, fail, kModule, __LINE__);
    return nullptr;
  }
  path->rec = reinterpret_cast<u8 *>(e);
  path->max_len = sizeof *e;
  path->key_num = 2;
  path->key_end = nullptr;
  path->options = kAoFirst;
  if (!fm_start(path)) {
    checkstat(path->status, fail, kModule, __LINE__);
    fm_detach(path);
    return nullptr;
  }
  return path;
}

bool next(arb *path) {
  path->options = 0;
  return fm_rdnxt(path) != 0;
}

// 5.1 to 5.4: the fields of the file that validates the element.
void validating(pc_blk *pc, u8 *cap, arb *el, const DELEM &e) {
  em *m = pc->m;
  auto error = [&] { pc_add_cmpl_err(pc, kCeProcess, pc->dproc, kStatusBadValidation, e.elem_name, 22); };
  u8 celem[celem_rec::kLen];
  if (!pc_fld(e.lkp_app, e.lkp_fld, 0, celem, pc)) {
    if (static_cast<u32>(m->status) != kPcUnknownAp) error();
    return;
  }
  // A work field has no file to validate against.
  const auto *v = reinterpret_cast<const DELEM *>(celem);
  u8 *vcap = pc_ap(e.lkp_app, m);
  u8 *vcfi = nullptr;
  if (v->wrk_flag == '1' || vcap == nullptr || !pc_fi(vcap, v->fi_name, &vcfi, pc)) {
    error();
    return;
  }
  reinterpret_cast<FDB *>(vcfi)->access |= kAccRead;
  arb *vel = el;
  if (std::memcmp(e.lkp_app, cap + cap_rec::kAp, 3) != 0) {
    vel = pc_src_file(pc, vcap, kSlotElement);
    if (vel == nullptr) return;
  }
  DELEM f;
  arb *path = elements_of(pc, vel, e.lkp_fi, &f, "pcf lookup delem start failed");
  if (path == nullptr) return;
  while (next(path))
    if (f.fld_opt2 != 0) put_cfld(m, e.lkp_app, f, 0, 0);
  fm_detach(path);
}

// 6.4 The conversion block of one key field, appended to CNV.
void put_cnv(pc_blk *pc, const u8 *cfi, const DELEM &e) {
  em *m = pc->m;
  const char ap[4] = {static_cast<char>(cfi[cfi_rec::kAp]), static_cast<char>(cfi[cfi_rec::kAp + 1]),
                      static_cast<char>(cfi[cfi_rec::kAp + 2]), 0};
  const auto *path = &reinterpret_cast<const FDB *>(cfi)->path;
  const char ver[3] = {path->ver[0], path->ver[1], 0};
  sitm s;
  s.row = 1;
  s.col = 1;
  cv_bld_sitm(&s, &e, nullptr, ap, ver);
  const cv_area area{1, 255};
  auto *b = static_cast<cnv_blk *>(MM_ALLOC(m->pool.get(), sizeof(cnv_blk)));
  cv_cmpl(b, &s, &area);
  if (!pc_write(m->cnv.get(), reinterpret_cast<u8 *>(b), sizeof *b))
    checkstat(m->cnv->status, "pc_pcf() - can't write cnv file", kModule, __LINE__);
}

// 6. The primary key's conversion blocks.
void key_cnv(pc_blk *pc, arb *el, const u8 *cfi, const u8 *fr) {
  em *m = pc->m;
  u8 ok = 0;
  u32 status = 0;
  FDB fdb = *pc_fdb(kPdCnv);
  INIT_UNIQUE_PATH(&fdb, "EM", "CV", 1);
  arb *cnv = CREATE_EM_FI(fdb, &ok, &status);
  if (!ok) {
    checkstat(status, "cnv file create failed", kModule, __LINE__);
    return;
  }
  m->cnv = cnv;
  const char *file = reinterpret_cast<const char *>(cfi + cfi_rec::kFile);
  DELEM key;
  if (!pc_read_elem_seq(el, file, get_u32le(fr + dfile::kKeySeq), &key)) {
    checkstat(el->status, "pc_pcf() - can't read delem file", kModule, __LINE__);
    return;
  }
  if (key.fld_class != kFcGroup) {
    put_cnv(pc, cfi, key);
    return;
  }
  // The group's members follow it in sequence order, to its last field.
  DELEM e;
  arb *path = elements_of(pc, el, file, &e, "pc_pcf() - can't read delem file");
  if (path == nullptr) return;
  while (next(path)) {
    if (e.seq_no <= key.seq_no) continue;
    if (e.fld_class == kFcDomain || e.fld_class == kFcSynonym) put_cnv(pc, cfi, e);
    if (std::memcmp(e.elem_name, key.base_name, sizeof e.elem_name) == 0) break;
  }
  fm_detach(path);
}

}  // namespace
}  // namespace velt

using namespace velt;

u8 pc_pcf(u8 *cap, u8 *cfi, pc_blk *pc) {
  em *m = pc->m;
  const u8 *d = pc->dproc;
  const u8 type = d[dproc::kType];
  auto *fdb = reinterpret_cast<FDB *>(cfi);
  const char *file = reinterpret_cast<const char *>(cfi + cfi_rec::kFile);
  const char *ap = reinterpret_cast<const char *>(cap + cap_rec::kAp);
  // 1. Access and share.
  if (d[dproc::kPcfOpt] == '0') fdb->share = 0;
  fdb->access |= kAccRead;
  if (type == 2) {
    if (d[dproc::kAddOk] != '0') fdb->access |= kAccAdd;
    if (d[dproc::kDelOk] != '0') fdb->access |= kAccDelete;
    if (d[dproc::kChgOk] != '0') fdb->access |= kAccChange;
  }
  // 2. The FILE record and the ELEMENT file.
  u8 fr[dfile::kLen];
  arb *el = pc_file_src(pc, m, cap, file, fr);
  if (el == nullptr) return 0;
  // 3. The special-role fields.
  for (const role_row &r : kRoles) put_role(m, el, file, fr, r);
  // 4. The scan elements.
  pc_scan(cap, pc, cfi, 1);
  // 5. CFLD records of the fields, and of the validating files' fields.
  if (type == 2 || type == 3 || type == 9) {
    DELEM e;
    if (arb *path = elements_of(pc, el, file, &e, "pcf delem start failed"); path != nullptr) {
      while (next(path)) {
        if (type == 2 && e.fld_class != kFcDomain) continue;
        put_cfld(m, ap, e, e.occurs, e.elem_off);
        if (type != 2 && !ut_is_all(e.lkp_app, ' ', 3)) validating(pc, cap, el, e);
      }
      fm_detach(path);
    }
  }
  // 6. The primary key's conversions, for action and update processes.
  if ((type == 4 || type == 7) && fdb->org == kOrgKeyed && m->alog1 == 0) key_cnv(pc, el, cfi, fr);
  return 1;
}
