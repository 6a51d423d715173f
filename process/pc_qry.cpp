// Query processes: the default selection and sort of the design, checked
// and stored in the layouts of the runtime application's query files, and
// those files marked as opened with the process.
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/delem.h"
#include "types/lit.h"

namespace velt {
namespace {

constexpr const char *kModule = "PCQRY";
constexpr i32 kStatusLogic = 102310;
constexpr i32 kStatusRel = 102490;
constexpr i32 kStatusConvert = 102520;
constexpr i32 kStatusOccurs = 100930;
constexpr u16 kRejected = 0xFFFF;

// The SELECT design record (dslct, 144 bytes, key process ... sequence) as
// a query's default selection reads it.
namespace dqry {
inline constexpr u32 kLen = 144;
inline constexpr u32 kType = 0x1f;   // 1 selection type
inline constexpr u32 kSeq = 0x2c;    // i32
inline constexpr u32 kAp1 = 0x31;    // 3
inline constexpr u32 kName1 = 0x34;  // 22
inline constexpr u32 kOcc1 = 0x4a;   // u16
inline constexpr u32 kRel = 0x4c;    // 1
inline constexpr u32 kAp2 = 0x4d;    // 3 blank: a constant
inline constexpr u32 kName2 = 0x50;  // 30 field name or constant
inline constexpr u32 kOcc2 = 0x6e;   // u16
inline constexpr u32 kLog1 = 0x70;   // 1
inline constexpr u32 kLog2 = 0x71;   // 1
}  // namespace dqry
static_assert(dqry::kLen == dslct::kLen && dqry::kAp1 == dslct::kTgtAp && dqry::kName1 == dslct::kTgtName &&
              dqry::kOcc1 == dslct::kTgtOcc && dqry::kAp2 == dslct::kSrcAp && dqry::kName2 == dslct::kSrc &&
              dqry::kOcc2 == dslct::kSrcOcc);

// SORT design record, 108 bytes.
namespace dsort {
inline constexpr u32 kLen = kDsortLen;
inline constexpr u32 kFrmType = 0x1f;  // 1
inline constexpr u32 kFrmNum = 0x20;   // i32
inline constexpr u32 kSeq = 0x24;      // i32
inline constexpr u32 kLog = 0x28;      // 1
inline constexpr u32 kAp = 0x29;       // 3
inline constexpr u32 kName = 0x2c;     // 22
inline constexpr u32 kOcc = 0x42;      // u16
inline constexpr u32 kOpt = 0x44;      // 1
inline constexpr u32 kLogs = 0x45;     // 11 logic bytes 0x45 to 0x4f
}  // namespace dsort

const char *chars(const u8 *p) { return reinterpret_cast<const char *>(p); }
bool blank(const u8 *p, u32 n) { return ut_is_all(chars(p), ' ', n); }

arb *slot(pc_blk *pc, cap_slot s) {
  return pc->cap != nullptr ? static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * s))) : nullptr;
}

// Compiles a field of a design record; a failure other than an unknown
// application is a compile error of the kind with the field's name.
bool field(pc_blk *pc, u16 kind, const u8 *d, u32 ap, u32 name, u16 occ, u8 *celem, bool *known) {
  *known = pc_fld(chars(d + ap), chars(d + name), occ == 0 ? 1 : occ, celem, pc);
  if (*known || pc->m->status == static_cast<i32>(kPcUnknownAp)) return true;
  pc_add_cmpl_err(pc, kind, d, pc->m->status, chars(d + name), 22);
  return false;
}

// 2.2 The look-up file the field names, used by the process.
void lookup_file(pc_blk *pc, const u8 *celem) {
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  if (ut_is_all(e->lkp_app, ' ', 3)) return;
  char ap[4] = {e->lkp_app[0], e->lkp_app[1], e->lkp_app[2], 0};
  u8 *cap = pc_ap(ap, pc->m);
  u8 *cfi = nullptr;
  if (cap != nullptr && pc_fi(cap, e->lkp_fi, &cfi, pc) && cfi != nullptr) cfi[cfi_rec::kUse] |= 0x1;
}

// 2.3 A constant for the field: true when it converts through the
// field's conversion (a token field's constant is its binary code).
bool converts(pc_blk *pc, const u8 *celem, const u8 *cnst) {
  em *m = pc->m;
  const char ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
  const char ver[3] = {m->ver[0], m->ver[1], 0};
  DELEM target = *reinterpret_cast<const DELEM *>(celem);
  cnv_blk b{};
  if (!cv_get_cnv(&b, &target, ap, ver)) {
    sys_err(kModule, __LINE__, "cv_get_cnv() - bad delem");
    return false;
  }
  if (IS_ELEM_ALP(b.cnv_type) && b.sec.alp.token_grp != 0 && b.sec.alp.token_text == 0) {
    DELEM num;
    const u16 width = target.elem_len;
    INIT_NUM_DELEM(&num, width, width == 1 ? 3 : width == 2 ? 5 : 10);
    b = cnv_blk{};
    cv_get_cnv(&b, &num, ap, ver);
  }
  char *copy = static_cast<char *>(MM_ALLOC(pc->pool, 30));
  std::memcpy(copy, cnst, 30);
  b.dspl = copy;
  b.dspl_len = 30;
  u8 shared = 0;
  return cv_get_universal(&b, 1, &shared, pc->pool) != 0;
}

bool verify(pc_blk *pc, bool ok, u16 kind, const u8 *d, i32 msg) {
  if (!ok) pc_add_cmpl_err(pc, kind, d, msg, nullptr, 0);
  return ok;
}

void header(const em *m, u8 *r) {
  std::memcpy(r, m->ap, 3);
  std::memcpy(r + 3, m->name, 30);
}

// A logic byte: "1", "0" or blank; else 102310 of the kind with the record.
bool VERIFY_LOG(pc_blk *pc, u8 c, u16 kind, const u8 *d) {
  return verify(pc, c == '1' || c == '0' || c == ' ', kind, d, kStatusLogic);
}

// A relation code: 1 to 7 or 0xff; else 102490.
bool VERIFY_REL(pc_blk *pc, u8 c, u16 kind, const u8 *d) {
  return verify(pc, (c >= 1 && c <= 7) || c == 0xFF, kind, d, kStatusRel);
}

// 2. One selection record: false when it is in error.
bool selection(pc_blk *pc, const u8 *d, arb *qslct) {
  using namespace qslct_rec;
  u8 celem[celem_rec::kLen];
  bool known = false;
  // 2.1
  if (!field(pc, kCeSelect, d, dqry::kAp1, dqry::kName1, get_u16le(d + dqry::kOcc1), celem, &known)) return false;
  const bool constant = blank(d + dqry::kAp2, 3);
  // 2.2 and 2.3 read the field's compiled element, which an unknown
  // application leaves unfilled.
  if (known) {
    lookup_file(pc, celem);
    if (constant) {
      const u8 *c = d + dqry::kName2;
      const bool quoted_blank = std::memcmp(c, "\" \"", 3) == 0;
      if (!quoted_blank && !blank(c, 30) && !converts(pc, celem, c)) {
        pc_add_cmpl_err(pc, kCeSelect, d, kStatusConvert, chars(c), 30);
        return false;
      }
    }
  }
  // 2.4
  bool ok = true;
  if (!constant) {
    u8 c2[celem_rec::kLen];
    ok = field(pc, kCeSelect, d, dqry::kAp2, dqry::kName2, get_u16le(d + dqry::kOcc2), c2, &known);
  }
  // 2.5
  const u8 rel = d[dqry::kRel];
  ok = VERIFY_REL(pc, rel, kCeSelect, d) && ok;
  ok = VERIFY_LOG(pc, d[dqry::kLog1], kCeSelect, d) && ok;
  ok = VERIFY_LOG(pc, d[dqry::kLog2], kCeSelect, d) && ok;
  if (!ok) return false;
  u8 r[kLen];
  std::memset(r, ' ', kLen);
  header(pc->m, r);
  r[kType] = d[dqry::kType];
  std::memcpy(r + kSeq, d + dqry::kSeq, 4);
  std::memcpy(r + kOcc1, d + dqry::kOcc1, 2);
  std::memcpy(r + kAp1, d + dqry::kAp1, 3 + 22);
  std::memcpy(r + kOcc2, d + dqry::kOcc2, 2);
  std::memcpy(r + kAp2, d + dqry::kAp2, 3 + 30);
  r[kRel] = rel;
  const bool none = rel == 0xFF || (constant && blank(d + dqry::kName2, 3));
  r[kHas2] = d[dqry::kType] != 9 && none ? '0' : '1';
  r[kZero] = '0';
  r[kLog1] = d[dqry::kLog1];
  r[kLog2] = d[dqry::kLog2];
  if (!pc_write(qslct, r, kLen)) checkstat(qslct->status, "bad qslct write", kModule, __LINE__);
  return true;
}

// 3. One sort record: false when it is in error or rejected.
bool sort(pc_blk *pc, const u8 *d, arb *qsort) {
  using namespace qsort_rec;
  // 3.1
  u8 *cfrm = pc_find_cfrm(pc, d[dsort::kFrmType], get_u32le(d + dsort::kFrmNum));
  if (cfrm == nullptr) return true;
  // 3.2 A rejected occurrence is listed, and the field checked as the
  // first.
  u16 occ = get_u16le(d + dsort::kOcc);
  bool ok = true;
  if (occ == kRejected) {
    pc_add_cmpl_err(pc, kCeSort, d, kStatusOccurs, chars(d + dsort::kName), 22);
    occ = 1;
    ok = false;
  }
  // 3.3
  u8 celem[celem_rec::kLen];
  bool known = false;
  ok = field(pc, kCeSort, d, dsort::kAp, dsort::kName, occ, celem, &known) && ok;
  // 3.4
  ok = VERIFY_LOG(pc, d[dsort::kLog], kCeSort, d) && ok;
  for (u32 i = 0; i < 11; ++i) ok = VERIFY_LOG(pc, d[dsort::kLogs + i], kCeSort, d) && ok;
  if (!ok) return false;
  // 3.5
  u8 r[kLen];
  std::memset(r, ' ', kLen);
  header(pc->m, r);
  std::memcpy(r + kSeq, d + dsort::kSeq, 4);
  std::memcpy(r + kFldAp, d + dsort::kAp, 3 + 22);
  r[kFld + 22] = 0;
  std::memcpy(r + kOcc, d + dsort::kOcc, 2);
  r[kOpt] = d[dsort::kOpt];
  r[kLog] = d[dsort::kLog];
  std::memcpy(r + kLogs1, d + dsort::kLogs, 5);
  if (blank(d + dsort::kName, 22)) r[kLogs1 + 1] = '1';
  std::memcpy(r + kZeros1, "000", 3);
  std::memcpy(r + kLogs2, d + dsort::kLogs + 5, 6);
  std::memcpy(r + kZeros2, "000", 3);
  const u32 limit = get_u32le(cfrm + cfrm_rec::kSortLimit);
  r[kInLimit] = limit >= get_u32le(d + dsort::kSeq) ? '1' : '0';
  r[kZero] = '0';
  std::memset(r + kZero + 1, 0, 3);
  if (!pc_write(qsort, r, kLen)) checkstat(qsort->status, "bad qsort write", kModule, __LINE__);
  return true;
}

// A SELECT record that names a child (its identifier, or an image whose
// child it is) constrains that child; the query's own selection names none.
bool names_child(const u8 *d) { return get_u32le(d + dslct::kId) != 0 || d[dslct::kImgNum] != 0; }

// Reads each record of the slot's path over the process.
template <class F>
void each(pc_blk *pc, arb *a, u16 len, F f) {
  if (a == nullptr || !pc_first(pc, a, len)) return;
  do {
    const u8 *d = a->rec.get();
    f(d);
    a->rec = const_cast<u8 *>(d);
    a->max_len = len;
    a->options = 0;
  } while (fm_rdnxt(a));
}

}  // namespace
}  // namespace velt

using namespace velt;

bool pc_qry(pc_blk *pc) {
  em *m = pc->m;
  // 1. The runtime application's query files open with the process.
  u8 *la = pc_ap("0LA", m);
  if (la == nullptr) {
    sys_err(kModule, __LINE__, "can't find FOREIGN_LANG appl");
    return false;
  }
  for (const char *file : {"QPARM", "QSLCT", "QSORT", "QTAG"}) {
    char name[9];
    ut_cpy_fill(name, file, 8);
    name[8] = 0;
    u8 *cfi = nullptr;
    if (!pc_fi(la, name, &cfi, pc) || cfi == nullptr) {
      sys_err(kModule, __LINE__, "QPARM pc_fi() failed (%d)", m->status);
      return false;
    }
    cfi[cfi_rec::kUse] |= 0xF;
  }
  bool ok = true;
  // 2.
  arb *qslct = m->sub[kEmQslct].get();
  each(pc, slot(pc, kSlotSelect), dslct::kLen, [&](const u8 *d) {
    if (!names_child(d) && !selection(pc, d, qslct)) ok = false;
  });
  // 3.
  arb *qsort = m->sub[kEmQsort].get();
  each(pc, slot(pc, kSlotSort), dsort::kLen, [&](const u8 *d) {
    if (!sort(pc, d, qsort)) ok = false;
  });
  // 4.
  return ok;
}
