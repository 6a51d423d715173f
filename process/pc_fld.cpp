// Compiled fields and data locations: the sharing codes of an area, the
// data-location records and their IRA indexes, the compile of a field
// reference and of a work field.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/lit.h"

// A constant of the common area is numbered 65000 + its offset in a u16
// (CFLD's constant numbers): the shared constants lie below offset 536.
static_assert(offsetof(com_area, pow10) + sizeof(com_area::pow10) <= 536);
// 65000 + 535 is 65535, the largest u16. A constant at offset 536 would wrap to number 0, which
// pc_wrk takes for a failed conversion.
static_assert(kCnstCom + 535 == 0xFFFF);

namespace velt {
namespace {

constexpr const char *kModule = kPcModule;
constexpr u32 kStatusUnknownAp = 101910;
constexpr u32 kStatusNoElemFile = 102070;
constexpr u32 kStatusNoField = 102080;
constexpr u32 kStatusOccurs = 100930;
constexpr u32 kStatusBadNull = 100460;
constexpr u32 kStatusBadInit = 100380;

// The three tables, by s + 1 and by 5 (a + 1) + (b + 1), for -1 to 3.
u8 g_shr[5];
u8 g_priv[25];
u8 g_kind[25];

// Options outside -1 to 3 share slot 1 with option 0, so the index never leaves the tables: 4 and
// -2 both give the codes of 0.
u32 opt_index(i8 s) { return s < -1 || s > 3 ? 1 : static_cast<u32>(s + 1); }
// Row by a, column by b: (1, 0) gives 5 * 2 + 1 = 11, and the highest index is 24.
u32 pair_index(i8 a, i8 b) { return 5 * opt_index(a) + opt_index(b); }

bool blank(const char *p, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// A data location record of the area number's kind and number.
void dlf_of(u8 *d, const char *ap, u32 ano, u8 type, i32 off) {
  // Size, init, sharing codes and index stay 0 until the caller sets them, so a location without
  // sharing codes needs no further step.
  std::memset(d, 0, dlf_rec::kLen);
  // An area number is kind * 1000000 + number: 2000001 is number 1 of kind 2.
  d[dlf_rec::kKind] = static_cast<u8>(ano / 1000000);
  std::memcpy(d + dlf_rec::kAp, ap, 3);
  put_u32le(d + dlf_rec::kNum, ano % 1000000);
  put_u32le(d + dlf_rec::kOff, static_cast<u32>(off));
  d[dlf_rec::kType] = type;
}

// Writes the token group of a binary token element once; a duplicate is no
// error.
void add_ctok(em *m, const char *ap, const DELEM *e) {
  if (e->token_len == 0 || e->elem_type != ET_BIN) return;
  auto *r = static_cast<u8 *>(MM_ALLOC(m->pool.get(), ctok_rec::kLen));
  std::memset(r, 0, ctok_rec::kLen);
  std::memcpy(r + ctok_rec::kAp, ap, 3);
  // The group goes by the base name, not the element's own, so two elements with the same base
  // name give one record.
  std::memcpy(r + ctok_rec::kName, e->base_name, 22);
  pc_write(m->sub[kEmCtok].get(), r, ctok_rec::kLen);
}

}  // namespace

u8 pc_shr_code(i8 s) { return g_shr[opt_index(s)]; }
u8 pc_priv_code(i8 a, i8 b) { return g_priv[pair_index(a, b)]; }
u8 pc_ctl_kind(i8 a, i8 b) { return g_kind[pair_index(a, b)]; }

// Must run before the three lookups above: until then the tables are zero and every option gets
// code 0.
void pc_fill_area_tables() {
  for (i8 s = -1; s <= 3; ++s) g_shr[s + 1] = s >= 1 ? static_cast<u8>(0x10 << (s - 1)) : 0;
  for (i8 a = -1; a <= 3; ++a) {
    for (i8 b = -1; b <= 3; ++b) {
      const u32 i = pair_index(a, b);
      // The high half holds one bit for a, the low half one for b: (2, 3) gives 0x20 | 0x08 =
      // 0x28. Both options must be at least 1, otherwise the code is 0.
      g_priv[i] = a >= 1 && b >= 1 ? static_cast<u8>((0x10 << (a - 1)) | (1 << b)) : 0;
      // Numbers the pairs from 1 to 12, with 0 for no kind: (1, 0) gives 1 and (3, 3) gives 12.
      // Unlike the private code, b may be 0 here.
      g_kind[i] = a >= 1 && b >= 0 ? static_cast<u8>(4 * (a - 1) + b + 1) : 0;
    }
  }
}

void pc_add_ctok(em *m, const char *ap, const DELEM *e) { add_ctok(m, ap, e); }

}  // namespace velt

using namespace velt;

// Returns the index of an equal location already listed, or lists this one under the next index,
// counting from 1. For a location found again the index is only returned, not put into the
// caller's record.
u32 add_dlf(pc_blk *pc, u8 *dlf) {
  em *m = pc->m;
  arb *a = pc->tdlf;
  // The read fills its buffer with the record found, so it works on a copy and the caller's record
  // stays whole for the write.
  u8 buf[dlf_rec::kLen];
  std::memcpy(buf, dlf, dlf_rec::kLen);
  if (pc_read_key(a, 0, buf, dlf_rec::kLen)) return get_u32le(buf + dlf_rec::kIra);
  put_u32le(dlf + dlf_rec::kIra, ++m->dlf_cnt);
  if (!pc_write(a, dlf, dlf_rec::kLen)) checkstat(a->status, "bad dlf write", kModule, __LINE__);
  const char ap[4] = {static_cast<char>(dlf[dlf_rec::kAp]), static_cast<char>(dlf[dlf_rec::kAp + 1]),
                      static_cast<char>(dlf[dlf_rec::kAp + 2]), 0};
  const u8 kind = dlf[dlf_rec::kKind];
  // The maximum belongs to the application named in the record, which need not be the one being
  // compiled. The kind is checked because it indexes the table of maxima.
  if (u8 *cap = pc_ap(ap, m); cap != nullptr && kind < cap_rec::kKinds) {
    u8 *hi = cap + cap_rec::kMaxNum + 4 * kind;
    const u32 num = get_u32le(dlf + dlf_rec::kNum);
    if (num > get_u32le(hi)) put_u32le(hi, num);
  }
  return m->dlf_cnt;
}

// Looks the location up first and builds it only when it is new. Area and copy locations are
// derived from the area's record at offset 0, so pc_fld or pc_fi must have listed that area
// before; otherwise the result is 0.
u32 pc_get_ira(pc_blk *pc, const char *ap, u32 ano, u8 type, i32 off) {
  if (ano % 1000000 == 0) {
    sys_err(kModule, __LINE__, "pc_get_ira() - zero ano found");
    return 0;
  }
  u8 d[dlf_rec::kLen];
  dlf_of(d, ap, ano, type, off);
  if (pc_read_key(pc->tdlf, 0, d, dlf_rec::kLen)) return get_u32le(d + dlf_rec::kIra);
  // The failed read had d as its buffer, so the record is built afresh.
  dlf_of(d, ap, ano, type, off);
  switch (type) {
    case kLocArea:
    case kLocCopy:
    case kLocCopy2:
    case kLocLookup: {
      u8 area[dlf_rec::kLen];
      dlf_of(area, ap, ano, kLocArea, 0);
      if (!pc_read_key(pc->tdlf, 0, area, dlf_rec::kLen)) {
        checkstat(pc->tdlf->status, "must call pc_fld() first", kModule, __LINE__);
        return 0;
      }
      std::memcpy(d + dlf_rec::kSize, area + dlf_rec::kSize, 4);
      d[dlf_rec::kInit] = area[dlf_rec::kInit];
      // Copies take the area's size and init byte but no sharing codes.
      if (type == kLocArea) {
        d[dlf_rec::kShr] = area[dlf_rec::kShr];
        d[dlf_rec::kPriv] = area[dlf_rec::kPriv];
      }
      u8 whole[dlf_rec::kLen];
      std::memcpy(whole, d, dlf_rec::kLen);
      // The whole area is listed before any part of it and so gets the lower index: with three
      // locations listed, a first request for a copy at offset 4 makes the whole copy 4 and the
      // part 5.
      put_u32le(whole + dlf_rec::kOff, 0);
      const u32 first = add_dlf(pc, whole);
      return off == 0 ? first : add_dlf(pc, d);
    }
    case kLocCtl:
      // A control area's location cannot be derived here. Once pc_fi has listed it, the read above
      // finds it and this case is not reached.
      sys_err(kModule, __LINE__, "must call or pc_fi() first");
      return 0;
    case kLocRange:
    case kLocLoop:
      // These sizes do not depend on the area, so no area record has to exist.
      put_u32le(d + dlf_rec::kSize, type == kLocRange ? 16 : 28);
      return add_dlf(pc, d);
    default:
      sys_err(kModule, __LINE__, "bad dlf type");
      return 0;
  }
}

// Reads the element into celem, compiles what it belongs to (its file or the work field itself),
// then adds the location of the occurrence. A null argument is a system error; the lookup failures
// below leave their reason in m->status.
bool pc_fld(const char *ap, const char *name, u16 occ, u8 *celem, pc_blk *pc) {
  if (ap == nullptr || name == nullptr || celem == nullptr) {
    sys_err(kModule, __LINE__, "%s",
            ap == nullptr     ? "Null application id"
            : name == nullptr ? "Null field name"
                              : "Null celem pointer");
    return false;
  }
  if (occ == 0) occ = 1;
  em *m = pc->m;
  u8 *cap = pc_ap(ap, m);
  if (cap == nullptr) {
    m->status = static_cast<i32>(kStatusUnknownAp);
    return false;
  }
  u8 *slot = cap + cap_rec::kSlots + 4 * kSlotElement;
  arb *el = static_cast<arb *>(from_off(get_u32le(slot)));
  // The slot keeps the open ELEMENT file, so later fields of the application reuse it.
  if (el == nullptr) el = pc_open_src(pc, cap, slot);
  if (el == nullptr) {
    m->status = static_cast<i32>(kStatusNoElemFile);
    return false;
  }
  std::memset(celem, 0, celem_rec::kLen);
  auto *e = reinterpret_cast<DELEM *>(celem);
  // Copies 22 bytes whatever the name's length, so the caller must pass it blank-filled.
  std::memcpy(e->elem_name, name, 22);
  if (!pc_read_key(el, 0, celem, sizeof(DELEM))) {
    m->status = static_cast<i32>(kStatusNoField);
    return false;
  }
  if (occ > e->occurs) {
    m->status = static_cast<i32>(kStatusOccurs);
    return false;
  }
  const bool work = e->wrk_flag == '1';
  u8 *cfi = nullptr;
  // Has to precede the location: pc_fi lists the record area at its full length, and a field at
  // offset 0 then finds that area's index instead of listing one of its own length.
  if (work ? !pc_wrk(ap, celem, pc) : !pc_fi(cap, e->fi_name, &cfi, pc)) return false;
  // The data location of the occurrence, after the whole area of a work
  // field of several occurrences.
  if (e->elem_no % 1000000 == 0) {
    sys_err(kModule, __LINE__, "pc_fld() - zero ano found");
    return false;
  }
  u8 d[dlf_rec::kLen];
  auto loc = [&](i32 off, u32 len) {
    dlf_of(d, ap, e->elem_no, kLocArea, off);
    put_u32le(d + dlf_rec::kSize, len);
    d[dlf_rec::kInit] = work ? 2 : 1;
    d[dlf_rec::kShr] = pc_shr_code(e->shr_opt3);
    d[dlf_rec::kPriv] = pc_priv_code(e->shr_opt1, e->shr_opt2);
    return add_dlf(pc, d);
  };
  // For 3 occurrences of 10 bytes this lists 30 bytes at offset 0. Occurrence 1 then finds that
  // same location, and occurrence 2 gets its own at offset 10.
  if (work && e->occurs > 1) loc(0, static_cast<u32>(e->elem_len) * e->occurs);
  const u32 off = e->elem_off + static_cast<u32>(occ - 1) * e->elem_len;
  put_u32le(celem + celem_rec::kIra, loc(static_cast<i32>(off), e->elem_len));
  if (work) {
    celem[celem_rec::kKind] = 2;
    u8 key[cfld_rec::kLen] = {};
    std::memcpy(key + cfld_rec::kAp, ap, 3);
    std::memcpy(key + cfld_rec::kName, e->elem_name, 22);
    const u8 *fld = pc_read_at(m->sub[kEmCfld].get(), 0, key);
    put_u32le(celem + celem_rec::kNull, fld != nullptr ? get_u16le(fld + cfld_rec::kNull) : 0);
  } else {
    celem[celem_rec::kKind] = 1;
    put_u16le(celem + celem_rec::kFiNum, get_u16le(cfi + cfi_rec::kNum));
    put_u16le(celem + celem_rec::kFiOff, static_cast<u16>(off));
  }
  pc_add_ctok(m, ap, e);
  return true;
}

// Compiles a work field once per application and name; later calls find the record and return at
// once.
bool pc_wrk(const char *ap, u8 *celem, pc_blk *pc) {
  em *m = pc->m;
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  arb *fl = m->sub[kEmCfld].get();
  u8 key[cfld_rec::kLen] = {};
  std::memcpy(key + cfld_rec::kAp, ap, 3);
  std::memcpy(key + cfld_rec::kName, e->elem_name, 22);
  if (pc_read_at(fl, 0, key) != nullptr) return true;
  if (fl->status != kFsNotFound) checkstat(fl->status, "bad cfld read", kModule, __LINE__);
  auto *rec = static_cast<u8 *>(MM_ALLOC(m->pool.get(), cfld_rec::kLen));
  std::memcpy(rec, key, cfld_rec::kLen);
  put_u16le(rec + cfld_rec::kOccurs, e->occurs);
  std::memcpy(rec + cfld_rec::kStamp, e->chg_stamp, 8);
  put_u32le(rec + cfld_rec::kAno, e->elem_no);
  // The element's conversion block, from a copy under the field's own
  // application and version: a token field's group is that application's
  // (0LA's DEFAULT MODE is looked up in 0LA's TOKEN file, not in the
  // compiling application's).
  DELEM copy;
  std::memcpy(&copy, e, sizeof copy);
  cnv_blk b{};
  const u8 *cap = pc_ap(ap, m);
  const char *ver = cap != nullptr ? reinterpret_cast<const char *>(cap + cap_rec::kVer) : m->ver;
  const char fld_ap[4] = {ap[0], ap[1], ap[2], 0};
  const char fld_ver[3] = {ver[0], ver[1], 0};
  if (!cv_get_cnv(&b, &copy, fld_ap, fld_ver)) {
    sys_err(kModule, __LINE__, "pc_wrk() - bad delem");
    return false;
  }
  // Converts text into a stored constant: its number, 0 when it does not
  // convert.
  auto constant = [&](const char *text, u16 len) -> u32 {
    // Each constant starts from a fresh copy of the block, so the null text's address and length
    // do not carry over to the initial value.
    cnv_blk c = b;
    // An alpha conversion reads the whole display area (rows of the
    // field's pitch), so the text is blank-filled to it.
    const u32 area = c.rows == 0 ? 0 : (c.rows - 1) * c.pitch + c.cols;
    const u32 size = std::max<u32>(len, area);
    char *t = static_cast<char *>(MM_ALLOC(pc->pool, size));
    std::memset(t, ' ', size);
    std::memcpy(t, text, len);
    c.dspl = t;
    c.dspl_len = len;
    u8 shared = 0;
    if (!cv_get_universal(&c, 1, &shared, m->pool.get())) return 0;
    return pc_put_cnst(m, static_cast<const u8 *>(c.int_addr.get()), c.int_len, shared);
  };
  // A numeric field has a null text of its own; for other types one blank is enough, as the
  // conversion fills it to the display area.
  const u32 null_num = IS_ELEM_NUM(e->elem_type) ? constant(e->null_text, sizeof e->null_text) : constant(" ", 1);
  if (null_num == 0) {
    m->status = static_cast<i32>(kStatusBadNull);
    return false;
  }
  put_u16le(rec + cfld_rec::kNull, static_cast<u16>(null_num));
  // A blank initial value shares the null value's constant. Any other text must convert, or the
  // field fails.
  u32 init_num = null_num;
  if (!blank(e->init_val, sizeof e->init_val)) {
    init_num = constant(e->init_val, sizeof e->init_val);
    if (init_num == 0) {
      m->status = static_cast<i32>(kStatusBadInit);
      return false;
    }
  }
  put_u16le(rec + cfld_rec::kInit, static_cast<u16>(init_num));
  // Written only after both constants exist, so a field that failed leaves no record and the next
  // call tries it again instead of finding it.
  if (!pc_write(fl, rec, cfld_rec::kLen)) checkstat(fl->status, "ref-fld write failed", kModule, __LINE__);
  if (pc_read_at(fl, 0, key) == nullptr) checkstat(fl->status, "bad cfld read", kModule, __LINE__);
  return true;
}
